"""Alarms as a controller sees them, on the relation the sample device's test
build opens through its hook (tests/e2e/pn_test_ar_hook.cpp; RTATimeoutFactor
1, RTARetries 3). The controller namespace keeps the relation alive with
output frames and speaks the alarm protocol (tests/e2e/alarm_peer.py);
tshark dissects the recording.
"""
import os
import subprocess

from dcputil import tshark_problems
from test_pn_crt import SAMPLE_AR_BIN, mac_of, open_ar, tshark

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
