"""Alarms as a controller sees them, on the relation the sample device's test
build opens through its hook (tests/e2e/pn_test_ar_hook.cpp; RTATimeoutFactor
1, RTARetries 3). The controller namespace keeps the relation alive with
output frames and speaks the alarm protocol (tests/e2e/alarm_peer.py);
tshark dissects the recording. The device's own alarms come from the
diagnosis hook of the same test build (tests/e2e/pn_test_diag_hook.cpp),
which plays an application raising and clearing a channel diagnosis.
"""
import os
import queue
import statistics
import struct
import subprocess
import threading
import time

import rpcutil as r
from dcputil import tshark_problems
from netutil import DEV_IP
import pnio_ctl as ctl
from test_pn_crt import SAMPLE_AR_BIN, SLOT1, input_frames, mac_of, open_ar, tshark
from test_pnio_connect import run_ctl, start as connect_start
from test_records import answer, read_implicit, res_header

PEER = os.path.join(os.path.dirname(__file__), "alarm_peer.py")
COUNT = 100


def dialogue(netns, dev, ctl_mac, dev_mac, pcap, count):
    peer = subprocess.Popen(["ip", "netns", "exec", netns.ctl, "/usr/bin/python3", PEER, netns.peer, dev_mac,
                             str(pcap), str(count)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first = peer.stdout.readline()
        assert first.strip() == "sending", first
        open_ar(dev, ctl_mac)
        out, err = peer.communicate(timeout=180)
    finally:
        if peer.poll() is None:
            peer.kill()
            peer.wait()
    assert peer.returncode == 0, (out, err, dev.output()[-3000:])
    return dict(line.split() for line in out.splitlines())


def test_controller_notifications_are_acknowledged_and_answered(device_factory, netns, tmp_path):
    dev = device_factory(binary=SAMPLE_AR_BIN)
    dev.wait_for("PROFINET ready")
    ctl_mac = mac_of(netns, netns.ctl, netns.peer)
    dev_mac = mac_of(netns, netns.dev, "eth1")
    pcap = tmp_path / "alarms.pcap"
    seen = dialogue(netns, dev, ctl_mac, dev_mac, pcap, COUNT)

    # The first DATA out of sequence is NACKed; every notification gets its
    # transport ACK and the device's AlarmAck, a repetition its ACK only.
    assert int(seen["nack"]) == 1
    assert int(seen["acks"]) == COUNT
    assert int(seen["alarm_acks"]) == COUNT
    assert int(seen["repeat_acks"]) == 1
    print(f"notification to AlarmAck over {COUNT}: median {seen['median_ms']} ms, p99 {seen['p99_ms']} ms, "
          f"max {seen['max_ms']} ms (notification {seen['max_at']})")

    # tshark's pn_rt and pn_io decode what the device sent on FE01.
    rows = tshark(pcap, "pn_rt.frame_id == 0xfe01", "pn_io.pdu_type.type", "pn_io.send_seq_num",
                  "pn_io.ack_seq_num", "pn_io.block_type", "pn_io.alarm_type", "pn_io.alarm_specifier.sequence")
    types = [int(r[0], 0) for r in rows]
    assert types.count(2) == 1            # the NACK
    assert types.count(3) >= COUNT + 1    # the ACKs, the repetition's included
    acks = [r for r in rows if int(r[0], 0) == 1]
    assert len(acks) >= COUNT
    # The device's DATA PDUs count from 0xFFFF, then 0, 1, ...
    sends = sorted({int(r[1], 0) for r in acks})
    assert 0xFFFF in sends and 0 in sends and COUNT - 2 in sends
    assert all(int(r[3], 0) == 0x8002 and int(r[4], 0) == 2 for r in acks), acks[:3]
    problems, _verbose = tshark_problems(str(pcap))
    assert not problems, problems[:10]
    out = dev.output()
    assert "target halted" not in out
    # No alarm fault ended the relation (its watchdog does once the peer stops).
    for fault in ("timeout waiting for alarm acknowledge", "wrong blockheader length", "ALPMR: state not WNOTIFY",
                  "block type isn't AlarmNotification-PDU"):
        assert fault not in out, out[-2000:]


def diag(dev, command, reply, before):
    """Hands the diagnosis hook one command; the hook's line that answers it."""
    with open(os.path.join(dev.workdir, "pn_test_diag.tmp"), "w") as f:
        f.write(command + "\n")
    os.rename(os.path.join(dev.workdir, "pn_test_diag.tmp"), os.path.join(dev.workdir, "pn_test_diag"))
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        lines = [l for l in dev.output().splitlines() if l.startswith("test hook: diag")]
        if len(lines) > before:
            assert lines[before].startswith(reply), lines[before]
            return lines[before]
        time.sleep(0.005)
    raise AssertionError(f"no answer to {command}: {dev.output()[-2000:]}")


class Lines:
    """The peer's output lines as they come."""

    def __init__(self, stream):
        self.q = queue.Queue()
        self.t = threading.Thread(target=lambda: [self.q.put(l.strip()) for l in stream], daemon=True)
        self.t.start()

    def next(self, timeout=10):
        try:
            return self.q.get(timeout=timeout)
        except queue.Empty:
            return "(nothing)"


def test_diagnosis_alarms_reach_the_controller_and_the_last_times_out(device_factory, netns, tmp_path):
    dev = device_factory(binary=SAMPLE_AR_BIN)
    dev.wait_for("PROFINET ready")
    dev.wait_for("opened RPC UDP port: 49152")
    r.address_by_dcp(netns, tmp_path, dev)
    ctl_mac = mac_of(netns, netns.ctl, netns.peer)
    dev_mac = mac_of(netns, netns.dev, "eth1")
    pcap = tmp_path / "diag.pcap"
    pairs = COUNT // 2
    # The peer answers every alarm but the last: add, remove, ..., add.
    peer = subprocess.Popen(["ip", "netns", "exec", netns.ctl, "/usr/bin/python3", PEER, netns.peer, dev_mac,
                             str(pcap), "device", str(2 * pairs + 1)], stdout=subprocess.PIPE, text=True)
    try:
        out = Lines(peer.stdout)
        assert out.next(20) == "sending"
        open_ar(dev, ctl_mac)
        assert out.next(20) == "ready"
        hooks = 0
        lat = []
        for i in range(pairs):
            t0 = time.time()
            line = diag(dev, "add 1 1 3 17", "test hook: diag added", hooks)
            hooks += 1
            hdl = int(line.split()[-1])
            _a, _n, t, atype, specifier, _send, _ack, data = out.next().split()
            lat.append((float(t) - t0) * 1000)
            # Channel diagnosis: AlarmType 1, channel, submodule and AR
            # diagnosis with the sequence number, USI 0x8000 and channel 3,
            # ChannelProperties 0x2807 (input, appears), error 17.
            assert int(atype, 0) == 1
            assert int(specifier, 0) == 0xA800 | ((2 * i) & 0x7FF)
            assert data == "8000" + "0003" + "2807" + "0011"
            if i == 0:
                # The diagnosis shows in the device's and the subslot's records.
                steps = [{"send": read_implicit(1, 0xF80C)}, {"send": read_implicit(2, 0x800A, slot=1, subslot=1)},
                         {"send": read_implicit(3, 0xF830)}]
                got = r.exchange(netns, DEV_IP, steps, str(tmp_path / "records.pcap"))
                block = (struct.pack(">HHBBIHHHHH", 0x0010, 22, 1, 1, 0, 1, 1, 0x8000, 0x0800, 0x8000)
                         + struct.pack(">HHH", 3, 0x2807, 17))
                for n, index, slot in ((0, 0xF80C, 0), (1, 0x800A, 1)):
                    seen = r.of_step(got, n)
                    assert len(seen) == 1, seen
                    assert answer(seen[0]) == (0, res_header(n + 1, index, len(block), slot=slot) + block), hex(index)
                # The logbook: its block, no entries without the context manager's control blocks.
                seen = r.of_step(got, 2)
                status, data_rec = answer(seen[0])
                assert status == 0
                assert data_rec[64:70] == struct.pack(">HHBB", 0x0019, 12, 1, 0)
                assert data_rec[78:80] == b"\x00\x00"
            t0 = time.time()
            diag(dev, f"remove {hdl}", "test hook: diag removed 0", hooks)
            hooks += 1
            _a, _n, t, atype, specifier, _send, _ack, data = out.next().split()
            lat.append((float(t) - t0) * 1000)
            # Diagnosis disappears: AlarmType 12, no diagnosis left, specifier disappears.
            assert int(atype, 0) == 12
            assert int(specifier, 0) == (2 * i + 1) & 0x7FF
            assert data == "8000" + "0003" + "3007" + "0011"
        # The last one is never acknowledged: 1 + RTARetries sendings, then the ERR-RTA-PDU.
        diag(dev, "add 1 1 3 17", "test hook: diag added", hooks)
        last = out.next()
        assert last.startswith("alarm "), last
        assert [out.next() for _ in range(3)] == ["repeat"] * 3
        assert out.next() == "err " + "cf81fd08"
        peer.wait(timeout=30)
    finally:
        if peer.poll() is None:
            peer.kill()
            peer.wait()
    lat.sort()
    print(f"diagnosis add or removal to the DATA frame at the peer over {len(lat)}: median {statistics.median(lat):.2f} ms, "
          f"p99 {lat[min(len(lat) - 1, int(len(lat) * 0.99))]:.2f} ms")
    out_dev = dev.output()
    assert "timeout waiting for alarm acknowledge, closing connection" in out_dev
    assert "target halted" not in out_dev
    rows = tshark(pcap, "pn_rt.frame_id == 0xfe01 && pn_io.pdu_type.type == 1", "pn_io.alarm_type",
                  "pn_io.alarm_specifier.channel", "pn_io.alarm_specifier.submodule",
                  "pn_io.alarm_specifier.ardiagnosis")
    assert rows and rows[0][0] in ("1", "0x0001"), rows[:2]
    problems, _verbose = tshark_problems(str(pcap))
    assert not problems, problems[:10]


def test_submodule_plugged_later_sends_its_inputs_where_the_connect_placed_them(device_factory, netns, tmp_path):
    """Slot 1's input submodule is pulled before the relation opens (it
    expects 64 input bytes there); the application plugs it while the
    relation runs. The controller gets the plug alarm and then reads slot
    1's inputs (the sample's copy of its outputs) with IOPS GOOD at its own
    offsets: the data at 3, the IOPS at 67."""
    dev = device_factory(binary=SAMPLE_AR_BIN)
    dev.wait_for("PROFINET ready")
    # The application interface answers success variants too; an error has bit 31 set.
    assert int(diag(dev, "pull 1 1", "test hook: diag pulled", 0).split()[-1]) >= 0
    ctl_mac = mac_of(netns, netns.ctl, netns.peer)
    dev_mac = mac_of(netns, netns.dev, "eth1")
    pcap = tmp_path / "plug.pcap"
    # Every alarm answered; the peer ends 2.5 s after the relation opened.
    peer = subprocess.Popen(["ip", "netns", "exec", netns.ctl, "/usr/bin/python3", PEER, netns.peer, dev_mac,
                             str(pcap), "device", "0", "2.5"], stdout=subprocess.PIPE, text=True)
    try:
        out = Lines(peer.stdout)
        assert out.next(20) == "sending"
        open_ar(dev, ctl_mac)
        assert out.next(20) == "ready"
        t_plug = time.time()
        assert int(diag(dev, "plug 1 1 30 1", "test hook: diag plugged", 1).split()[-1]) >= 0
        first = out.next().split()
        assert first[:1] == ["alarm"], (first, dev.output()[-2000:])
        peer.wait(timeout=30)
    finally:
        if peer.poll() is None:
            peer.kill()
            peer.wait()
    rows = tshark(pcap, "pn_rt.frame_id == 0xfe01 && pn_io.pdu_type.type == 1", "pn_io.alarm_type",
                  "pn_io.slot_nr", "pn_io.subslot_nr")
    assert rows and [int(v, 0) for v in rows[0]] == [0x0004, 1, 1], rows[:3]   # Plug, slot 1, subslot 1
    t_alarm = float(first[2])
    frames = input_frames(pcap)
    before = [f for t, f in frames if t < t_plug]
    after = [f for t, f in frames if t > t_alarm]
    # Missing, the submodule's IOPS went out BAD where the controller reads it.
    assert before and all(f[20 + 67] == 0x00 for f in before), before[-1][20:20 + 69].hex()
    assert after and after[-1][20 + 67] == 0x80, after[-1][20:20 + 69].hex()
    assert after[-1][SLOT1] == bytes([0x5A] * 64), after[-1][20:20 + 69].hex()
    assert "target halted" not in dev.output()


def test_logbook_lists_the_end_of_parameterisation_and_the_release(device_factory, netns, tmp_path):
    """The connect issue's scripted controller connects, parameterises,
    exchanges and releases; a ReadImplicit of 0xF830 then lists both events
    with the relation's UUID and their zero PNIO status."""
    dev, mac = connect_start(device_factory, netns, tmp_path)
    out, _pcap = run_ctl(netns, tmp_path, mac, cyclic=1.0)
    assert out["prm_end"]["status"] == 0 and out["release"]["status"] == 0, out
    got = r.exchange(netns, DEV_IP, [{"send": read_implicit(1, 0xF830)}], str(tmp_path / "logbook.pcap"))
    seen = r.of_step(got, 0)
    assert len(seen) == 1, (seen, dev.output()[-2000:])
    status, data = answer(seen[0])
    assert status == 0
    record = data[64:]
    # LogBookData: block 0x0019, 16 + 2 x 32 bytes, the device's time, two entries.
    assert record[:6] == struct.pack(">HHBB", 0x0019, 16 + 2 * 32 - 4, 1, 0), record.hex()
    now = struct.unpack(">Q", record[6:14])[0]
    assert struct.unpack(">H", record[14:16])[0] == 2
    stamps = []
    for i in range(2):
        entry = record[16 + 32 * i:16 + 32 * (i + 1)]
        stamps.append(struct.unpack(">Q", entry[:8])[0])
        assert entry[8:24] == ctl.AR_UUID.bytes, entry.hex()
        assert entry[24:32] == bytes(8), entry.hex()   # PNIO status 0, entry detail 0
    # PrmEnd first, the release after it, both before the read.
    assert stamps[0] <= stamps[1] <= now
    problems, _verbose = r.tshark_problems(str(tmp_path / "logbook.pcap"), DEV_IP)
    assert problems == [], problems
