"""The stored configuration "oxel_cm_nvs.bin" across restarts of the program.

Program: the test application (appl/oxel_test, built as oxel_device), whose
control channel (UDP port 7778) stores a test setting ("set"), a temporary
one ("settmp") and reads them back ("get"); each write saves the image. The
file is read and damaged by the tests' own parser (netutil.Image).
"""
import os

import pytest

from netutil import CTRL_PORT, DEV_IP, PREFIX, Image, peer_address, query

ID_APPL = 36
ID_NET = 12
FILE = "oxel_cm_nvs.bin"


def start(netns, device_factory, first=True):
    if first:
        netns.run_dev("ip", "addr", "add", f"{DEV_IP}/{PREFIX}", "dev", "eth1")
        peer_address(netns)
    dev = device_factory()
    dev.wait_for("test application ready")
    return dev


def stored_file(tmp_path):
    with open(os.path.join(tmp_path, FILE), "rb") as f:
        return f.read()


def test_setting_survives_a_restart_and_a_temporary_one_does_not(netns, device_factory, tmp_path):
    dev = start(netns, device_factory)
    assert query(netns, DEV_IP, CTRL_PORT, "get") == "setting= tmp="
    assert query(netns, DEV_IP, CTRL_PORT, "set kept-value") == "ok"
    assert query(netns, DEV_IP, CTRL_PORT, "settmp gone-value") == "ok"
    img = Image(stored_file(tmp_path))
    rec = img.record(ID_APPL, 0)
    assert rec["value"] == b"kept-value" and rec["type"] == 8 and rec["total"] == 32
    tmp = img.record(ID_APPL, 1)
    assert tmp["value"] == b"gone-value" and tmp["flags"] & 2
    dev.stop()

    dev = start(netns, device_factory, first=False)
    assert query(netns, DEV_IP, CTRL_PORT, "get") == "setting=kept-value tmp="
    assert "Checksums" in dev.output() and "match!" in dev.output()


def test_saving_the_same_value_again_leaves_the_file_alone(netns, device_factory, tmp_path):
    start(netns, device_factory)
    assert query(netns, DEV_IP, CTRL_PORT, "set same") == "ok"
    path = os.path.join(tmp_path, FILE)
    os.remove(path)
    assert query(netns, DEV_IP, CTRL_PORT, "set same") == "ok"
    assert not os.path.exists(path)


def test_a_write_cut_by_a_power_cut_is_removed_and_reported_at_start_up(netns, device_factory, tmp_path):
    dev = start(netns, device_factory)
    assert query(netns, DEV_IP, CTRL_PORT, "set kept-value") == "ok"
    dev.stop()
    # What a store cut short leaves beside the file: a torn temporary copy.
    tmp = os.path.join(tmp_path, FILE + ".tmp")
    with open(tmp, "wb") as f:
        f.write(stored_file(tmp_path)[:100])

    dev = start(netns, device_factory, first=False)
    dev.wait_for(f"removed unfinished write: {FILE}.tmp")
    assert not os.path.exists(tmp)
    assert query(netns, DEV_IP, CTRL_PORT, "get") == "setting=kept-value tmp="


def _damage(kind, img):
    ip = img.record(ID_NET, 0)["ofs"]
    if kind == "magic":
        img.raw[0:4] = b"Yelp"
    elif kind == "version":
        img.put32(4, 0x1000)
    elif kind == "size":
        img.put32(8, img.size + 2)
    elif kind == "checksum":
        img.put32(12, (img.chksum + 1) & 0xFFFFFFFF)
        return bytes(img.raw)
    elif kind == "type":
        img.put32(ip + 12, 3)
    elif kind == "current size":
        img.put32(ip + 16, 9)
    elif kind == "capacity":
        img.put32(ip + 20, 0x7FFFFFFF)
    elif kind == "unknown variable":
        img.put32(ip + 4, 9)
    return img.reseal() if kind not in ("magic", "version", "size") else bytes(img.raw)


@pytest.mark.parametrize("kind, message", [
    ("magic", None),
    ("version", "Versions DO NOT match (found"),
    ("size", "Config sizes DO NOT match ("),
    ("checksum", "DONT match!"),
    ("type", "DOES NOT match ("),
    ("current size", None),
    ("capacity", None),
    ("unknown variable", "NOT found (searched at"),
])
def test_damaged_file_falls_back_to_defaults(netns, device_factory, tmp_path, kind, message):
    dev = start(netns, device_factory)
    assert query(netns, DEV_IP, CTRL_PORT, "set before") == "ok"
    dev.stop()
    damaged = _damage(kind, Image(stored_file(tmp_path)))
    with open(os.path.join(tmp_path, FILE), "wb") as f:
        f.write(damaged)

    dev = start(netns, device_factory, first=False)
    assert query(netns, DEV_IP, CTRL_PORT, "get") == "setting= tmp="
    if message:
        assert message in dev.output(), dev.output()
    assert dev.alive()
    # The next save writes a sound image again.
    assert query(netns, DEV_IP, CTRL_PORT, "set after") == "ok"
    assert Image(stored_file(tmp_path)).record(ID_APPL, 0)["value"] == b"after"
