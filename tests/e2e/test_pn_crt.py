"""Cyclic data and the relation's abort, as a controller sees them.

The sample device is started in its test build, whose hook opens a
relation the way a Connect, the end of parameterisation and the
ApplicationReady do (tests/e2e/pn_test_ar_hook.cpp): input CR every 4 ms,
output CR every 8 ms, watchdog 24 cycles (192 ms). The controller namespace
sends output frames with scapy-free raw sockets and records what the device
sends (tests/e2e/crt_peer.py); tshark dissects the recording.
"""
import os
import subprocess
import time

from conftest import DEVICE_BIN
from crt_peer import read_pcap
from dcputil import tshark_problems
from netutil import mac_of

SAMPLE_AR_BIN = os.environ.get(
    "OXEL_SAMPLE_AR_BIN", os.path.join(os.path.dirname(DEVICE_BIN), "tests", "oxel_sample_device_test_ar"))
PEER = os.path.join(os.path.dirname(__file__), "crt_peer.py")
INPUT_FRAME_ID = 0xC000
# The sample's input frame: 18-byte tagged header, FrameID, 69 data bytes
# (slot 1's 64 at offset 3, its IOPS at 67), the APDU status.
INPUT_LEN = 69 + 24
SLOT1 = slice(20 + 3, 20 + 67)


def open_ar(dev, ctl_mac, uuid=0xA1):
    before = dev.output().count("test hook: AR 0 opened")
    with open(os.path.join(dev.workdir, "pn_test_ar_open.tmp"), "w") as f:
        f.write(f"mac {ctl_mac}\nuuid {uuid}\nin_rr 4\nout_rr 8\nscf 32\ndhf 24\n")
    os.rename(os.path.join(dev.workdir, "pn_test_ar_open.tmp"), os.path.join(dev.workdir, "pn_test_ar_open"))
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and dev.output().count("test hook: AR 0 opened") == before:
        assert "test hook: AR refused" not in dev.output(), dev.output()
        time.sleep(0.05)
    assert dev.output().count("test hook: AR 0 opened") == before + 1, dev.output()


def exchange(netns, dev_mac, pcap, *phases, period=0.01, then=None):
    """Runs the controller side; then() is called once it records and sends.
    A relation opened there finds output frames already flowing: a slow start
    of Python on a loaded machine cannot outlast the watchdog."""
    peer = subprocess.Popen(["ip", "netns", "exec", netns.ctl, "/usr/bin/python3", PEER, netns.peer, dev_mac,
                             str(pcap), str(period), *phases], stdout=subprocess.PIPE, text=True)
    try:
        first = peer.stdout.readline()
        assert first.strip() == "sending", first
        if then is not None:
            then()
        out, _err = peer.communicate(timeout=120)
    finally:
        if peer.poll() is None:
            peer.kill()
            peer.wait()
    assert peer.returncode == 0
    return dict(line.split() for line in out.splitlines())


def tshark(pcap, display, *fields):
    args = ["tshark", "-r", str(pcap), "-Y", display, "-T", "fields", "-E", "separator=,"]
    for field in fields:
        args += ["-e", field]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    return [line.split(",") for line in out.splitlines() if line]


def cyclic(pcap):
    """The input frames as tshark reads them: (time, counter, DataStatus, TransferStatus, length)."""
    rows = tshark(pcap, f"pn_rt.frame_id == {INPUT_FRAME_ID:#06x}", "frame.time_epoch", "pn_rt.cycle_counter",
                  "pn_rt.ds", "pn_rt.transfer_status", "frame.len", "vlan.priority", "vlan.id")
    return [(float(t), int(c, 0), int(ds, 0), int(ts, 0), int(ln), int(prio), int(vid))
            for t, c, ds, ts, ln, prio, vid in rows]


def input_frames(pcap):
    return [(t, f) for t, f in read_pcap(pcap)
            if len(f) >= 20 and f[12:14] == b"\x81\x00" and int.from_bytes(f[18:20], "big") == INPUT_FRAME_ID]


def test_input_frames_carry_the_copied_output_data(device_factory, netns, tmp_path):
    dev = device_factory(binary=SAMPLE_AR_BIN)
    dev.wait_for("PROFINET ready")
    ctl_mac = mac_of(netns, netns.ctl, netns.peer)
    dev_mac = mac_of(netns, netns.dev, "eth1")
    pcap = tmp_path / "exchange.pcap"
    sent = exchange(netns, dev_mac, pcap, "good,3.5,0x5a", then=lambda: open_ar(dev, ctl_mac))
    assert int(sent["good"]) > 100

    out = dev.output()
    assert "input EP period: 4 ms (scf: 32, rr: 4, ph: 1)" in out
    assert "output EP period: 8 ms, timeout: 192 ms" in out
    rows = cyclic(pcap)
    # Every 4 ms for 3.5 s (wide bound: a loaded machine delays frames).
    assert len(rows) > 300, rows[:5]
    assert all(ds == 0x35 and ts == 0 and ln == INPUT_LEN and prio == 6 and vid == 0
               for _t, _c, ds, ts, ln, prio, vid in rows)
    steps = [(b[1] - a[1]) % 65536 for a, b in zip(rows, rows[1:])]
    # SendClockFactor 32 x ReductionRatio 4 per frame; a cycle dropped for
    # want of a free buffer skips one step.
    assert all(s > 0 and s % 128 == 0 for s in steps), steps
    assert steps.count(128) >= 0.9 * len(steps)

    frames = input_frames(pcap)
    assert frames[-1][1][SLOT1] == bytes([0x5A] * 64)
    assert frames[-1][1][20 + 67] == 0x80
    # The frame's destination is the controller, its source the device.
    assert frames[-1][1][:6].hex(":") == ctl_mac
    assert frames[-1][1][6:12].hex(":") == dev_mac
    assert "target halted" not in dev.output()


def test_frames_it_must_not_take_change_nothing_and_the_watchdog_aborts(device_factory, netns, tmp_path):
    dev = device_factory(binary=SAMPLE_AR_BIN)
    dev.wait_for("PROFINET ready")
    ctl_mac = mac_of(netns, netns.ctl, netns.peer)
    dev_mac = mac_of(netns, netns.dev, "eth1")
    pcap = tmp_path / "abort.pcap"
    # Good frames, then only frames from another MAC, too short or of a
    # wrong size: they feed no watchdog and reach no data.
    exchange(netns, dev_mac, pcap, "good,2.2,0x11", "bad,1.0,0x22", "quiet,0.3",
             then=lambda: open_ar(dev, ctl_mac))
    out = dev.output()
    assert "RX watchdog timeout for AR: 0" in out, out
    assert "closing AR: 0" in out

    frames = input_frames(pcap)
    assert frames
    assert any(f[SLOT1] == bytes([0x11] * 64) for _t, f in frames)
    assert all(f[SLOT1] in (bytes(64), bytes([0x11] * 64)) for _t, f in frames)

    # One ERR-RTA-PDU on the low alarm FrameID: CF 81 FD 05, after the last input frame.
    err = tshark(pcap, "pn_rt.frame_id == 0xfe01", "frame.time_epoch", "eth.dst", "pn_io.pdu_type.type",
                 "pn_io.error_code", "pn_io.error_decode", "pn_io.error_code1", "pn_io.error_code2",
                 "pn_io.var_part_len")
    assert len(err) == 1, err
    t_err, dst, pdu, code, decode, code1, code2, var_len = err[0]
    assert dst == ctl_mac
    assert int(pdu, 0) == 4
    assert [int(v, 0) for v in (code, decode, code1, code2)] == [0xCF, 0x81, 0xFD, 0x05]
    assert int(var_len, 0) == 4
    assert max(t for t, _f in frames) < float(t_err)
    problems, _verbose = tshark_problems(str(pcap))
    assert problems == []

    # The next relation exchanges again, its counter from the start.
    pcap2 = tmp_path / "again.pcap"
    exchange(netns, dev_mac, pcap2, "good,1.0,0x33", then=lambda: open_ar(dev, ctl_mac, uuid=0xB1))
    rows = cyclic(pcap2)
    assert len(rows) > 50
    assert rows[0][1] % 128 == 0
    assert dev.alive() and "target halted" not in dev.output()
