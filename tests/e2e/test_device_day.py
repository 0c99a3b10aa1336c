"""A plant's day with the sample device, end to end: the sample program is
the device in the device namespace, the scripted controller of pnio_ctl.py
plays the controller from the peer namespace (this file run as a program
there, with a scenario).

The controller's day, with legacy start-up and RT class 1, then with
advanced start-up and RT class 2: DCP Identify, name and address; the
endpoint mapper's lookup; Connect with the sample's full expected
configuration, parameter writes, PrmEnd, the ApplicationReady answered;
output frames every 1 ms for 30 s from a raw-socket loop on a thread of its
own, their data changed every 100 ms and seen back in the input data (the
sample copies its outputs to its inputs once a second); I&M0 and the
diagnosis records read during the exchange; Release. tshark dissects every
frame and datagram the device sent; its input frames never stopped.

Two relations at once: the controller's IO relation exchanging data at 1 ms
while a second station (its own MAC and IP in the peer namespace) holds a
device-access relation and reads records; a third Connect (an IO relation
or a supervisor's) is refused for lack of a relation, and takes nothing: once
the supervisor released its relation, the next one gets the room; the first
relation's inputs never stop and keep looping its outputs.

  test_device_day.py SCENARIO.json     (the peer side, in the peer namespace)
"""
import json
import os
import random
import re
import socket
import struct
import subprocess
import sys
import time
import uuid

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import crt_peer  # noqa: E402
import dcputil  # noqa: E402
import netutil  # noqa: E402
import pnio_ctl as ctl  # noqa: E402
import rpcutil  # noqa: E402
from test_records import IM0, REAL_IDENT  # noqa: E402

HERE = os.path.abspath(__file__)
NAME = b"dev-day"
PERIOD = 0.001          # SendClockFactor 32 x ReductionRatio 1
CHANGE = 0.1            # the output data change this often
# Watchdog and data-hold factor of both CRs, in 1 ms cycles.
HOLD = ctl.HOLD_1MS
HOLD_S = HOLD * PERIOD
DAY_SECONDS = 30.0
TWO_AR_SECONDS = 10.0
# Records a controller reads during the exchange: I&M0, then the diagnosis
# of the input submodule, its slot, the relation, the API and the device.
DAY_READS = [(0xAFF0, 0, 1), (0x800C, 1, 1), (0xC00C, 1, 1), (0xE00C, 0, 0), (0xF00C, 0, 0), (0xF80C, 0, 0)]
NO_AR_RESOURCE = 0xDB814004     # IODConnectRes, CMRPC, out of AR resources
STATION_IP = "192.168.77.3"
STATION_IF = "st2"
IO2_UUID = uuid.UUID("b1b2b3b4-b5b6-b7b8-b9ba-bbbcbdbebfc0")
DEVACC2_UUID = uuid.UUID("e1e2e3e4-e5e6-e7e8-e9ea-ebecedeeeff0")
SO_BINDTODEVICE = 25


def pattern(k):
    """The output data of change k: its number, then bytes that differ by change and position."""
    return struct.pack(">H", k) + bytes((k * 7 + i) & 0xFF for i in range(62))


# -- The peer side: runs in the peer namespace ---------------------------------

class Station:
    """A second station on its own interface and address: RPC only."""

    call = ctl.Controller.call
    send_request = ctl.Controller.send_request
    recv = ctl.Controller.recv

    def __init__(self, iface, ip, dev_ip):
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.setsockopt(socket.SOL_SOCKET, SO_BINDTODEVICE, iface.encode())
        self.udp.bind((ip, 0))
        with open(f"/sys/class/net/{iface}/address") as f:
            self.mac = bytes.fromhex(f.read().strip().replace(":", ""))
        self.dev_ip, self.seq, self.calls, self.device_calls = dev_ip, 0, [], 0
        self.act_tag = random.getrandbits(32)

    def close(self):
        self.udp.close()


def epm_lookup(c):
    """The mapper's lookup as a controller asks it: its own entry and a
    handle first, then the next entry with that handle. Both answer bodies."""
    bodies, handle = [], bytes(16)
    for n in range(2):
        c.udp.sendto(rpcutil.lookup(handle, act_id=rpcutil.act(40), seqnum=n), (c.dev_ip, rpcutil.SRV_PORT))
        raw = c.recv(ctl.ANSWER_WAIT)
        seen = rpcutil.parse(raw) if raw is not None else None
        bodies.append(None if seen is None else {"body": seen["body"].hex(), "ptype": seen["ptype"]})
        if seen is None:
            break
        handle = seen["body"][4:20]
    return bodies


def read(c, index, slot, subslot, ar_uuid, seq, act=1):
    st, ans = c.call(ctl.READ, ctl.read_hdr(index, slot, subslot, ar_uuid, seq), act=act)
    return {"index": index, "status": st, "answer": ans.hex(), "time": time.time()}


def set_up(c, sc, out):
    """Connect, writes, PrmEnd, the ApplicationReady answered, outputs running; False when a step failed."""
    status, blocks = c.connect()
    out["connect"] = {"status": status, "blocks": [[t, b.hex()] for t, b in blocks]}
    if status != 0:
        return False
    c.start_outputs(pattern(0), PERIOD)
    out["writes"] = []
    for w in sc.get("writes", []):
        st, ans = c.write(bytes.fromhex(w))
        out["writes"].append({"status": st, "answer": ans.hex()})
    st, ans = c.prm_end()
    out["prm_end"] = {"status": st, "answer": ans.hex()}
    got = c.wait_call()
    if got is None:
        out["appready"] = None
        return False
    t, raw, addr = got
    seen = rpcutil.parse(raw)
    out["appready"] = {"port": addr[1], "opnum": seen["opnum"], "data": seen["body"][20:].hex()}
    c.answer_call(raw, addr)
    return True


def exchange(c, seconds, actions):
    """The output data changed every 100 ms for that long; actions: (after
    seconds, function) run once when their time comes. The changes as
    (wall-clock time, change number)."""
    t0 = time.monotonic()
    sent = [(time.time(), 0)]
    k, next_change = 0, t0 + CHANGE
    todo = sorted(actions, key=lambda a: a[0])
    while True:
        now = time.monotonic()
        if now >= t0 + seconds:
            break
        if now >= next_change:
            k += 1
            sent.append((time.time(), k))
            c.fill = pattern(k)
            next_change += CHANGE
            # After a stall the schedule moves on rather than changing in a burst.
            if next_change < now:
                next_change = now + CHANGE
        if todo and now >= t0 + todo[0][0]:
            todo.pop(0)[1]()
            continue
        time.sleep(max(0.0, min(next_change - time.monotonic(), 0.01)))
    return sent


def release(c, out):
    # Outputs go on until the answer, so no stall of this side can end the
    # relation before its release does.
    out["t_stop"] = time.time()
    st, ans = c.release()
    out["release"] = {"status": st, "answer": ans.hex()}
    c.stop_outputs()


def day(c, sc, out):
    out["epm"] = epm_lookup(c)
    if not set_up(c, sc, out):
        return
    reads = []

    def read_all():
        for index, slot, subslot in DAY_READS:
            reads.append(read(c, index, slot, subslot, ctl.AR_UUID, 10 + len(reads)))
    out["t_start"] = time.time()
    out["sent"] = exchange(c, sc["seconds"], [(5.0, read_all), (sc["seconds"] - 5.0, read_all)])
    out["reads"] = reads
    release(c, out)


def two_ars(c, sc, out):
    if not set_up(c, sc, out):
        return
    st2 = Station(sc["station_if"], sc["station_ip"], c.dev_ip)
    events = []

    def devacc():
        st, data = st2.call(ctl.CONNECT, ctl.ar_block(st2.mac, 1 | ctl.DEVICE_ACCESS, 100, ctl.DEVACC_UUID,
                                                     name=b"supervisor", ar_type=6), act=2)
        events.append({"what": "devacc", "status": st, "blocks": [t for t, _b in ctl.blocks_of(data)]})

    def station_reads():
        for index, slot, subslot in DAY_READS[:2] + [(0xF000, 0, 0)]:
            r = read(st2, index, slot, subslot, ctl.DEVACC_UUID, 20 + len(events), act=2)
            r["what"] = "read"
            events.append(r)

    def third():
        # Another controller's IO relation and another supervisor: no room for either.
        crs = ctl.connect_blocks(st2.mac)[len(ctl.ar_block(st2.mac)):]
        st, _ = st2.call(ctl.CONNECT, ctl.ar_block(st2.mac, ar_uuid=IO2_UUID) + crs, act=3)
        events.append({"what": "third-io", "status": st})
        st, _ = st2.call(ctl.CONNECT, ctl.ar_block(st2.mac, 1 | ctl.DEVICE_ACCESS, 100, DEVACC2_UUID, ar_type=6),
                         act=4)
        events.append({"what": "third-devacc", "status": st})

    def devacc_release(ar_uuid=ctl.DEVACC_UUID, act=2):
        st, ans = st2.call(ctl.RELEASE, ctl.ctrl_block(0x0114, 4, ar_uuid=ar_uuid), act=act)
        events.append({"what": "devacc-release", "status": st, "answer": ans.hex()})

    def again():
        # The refusals took nothing: the released relation's room takes the next one.
        st, _ = st2.call(ctl.CONNECT, ctl.ar_block(st2.mac, 1 | ctl.DEVICE_ACCESS, 100, DEVACC2_UUID, ar_type=6),
                         act=5)
        events.append({"what": "again", "status": st})
        if st == 0:
            devacc_release(DEVACC2_UUID, 5)

    actions = ([(1.0, devacc)] + [(1.5 + 0.5 * i, station_reads) for i in range(12)]
               + [(3.2, third), (8.0, devacc_release), (8.5, again)])
    out["t_start"] = time.time()
    try:
        out["sent"] = exchange(c, sc["seconds"], actions)
    finally:
        st2.close()
    out["events"] = events
    release(c, out)


def peer(sc):
    # The sender thread must not wait the default 5 ms for the interpreter
    # lock while the main thread reads records.
    sys.setswitchinterval(0.0002)
    c = ctl.Controller(sc["iface"], sc["dev_ip"], sc["dev_mac"], sc["pcap"], sc["rt_class"], sc["advanced"],
                       rr=1, wdf=HOLD, dhf=HOLD, requests=True)
    out = {}
    try:
        {"day": day, "two": two_ars}[sc["kind"]](c, sc, out)
    finally:
        c.close()
        out["capture_drops"] = c.rec.drops
        print(json.dumps(out), flush=True)


# -- The test side -----------------------------------------------------------------

def run_peer(netns, tmp_path, dev_mac, **scenario):
    sc = {"iface": netns.peer, "dev_ip": netutil.DEV_IP, "dev_mac": dev_mac, "pcap": str(tmp_path / "ctl.pcap"),
          "rt_class": 1, "advanced": False}
    sc.update(scenario)
    path = tmp_path / "scenario.json"
    path.write_text(json.dumps(sc))
    # A controller sends from a real-time thread; so does this one, below the
    # device's own real-time threads.
    res = netns.run_ctl("chrt", "-f", "10", "/usr/bin/python3", HERE, str(path), timeout=sc.get("seconds", 0) + 90)
    return json.loads(res.stdout.strip().splitlines()[-1]), sc["pcap"]


def start(device_factory, netns, tmp_path):
    from conftest import SAMPLE_BIN
    dev = device_factory(binary=SAMPLE_BIN)
    dev.wait_for("PROFINET ready")
    dev.wait_for("opened RPC UDP port: 49152")
    return dev


def dcp_commission(netns, tmp_path, dev):
    """Identify, then name and address as a commissioning tool gives them; the pcaps of both."""
    mac = netutil.mac_of(netns, netns.dev, "eth1")
    pcaps = [str(tmp_path / "identify.pcap"), str(tmp_path / "set.pcap")]
    got = dcputil.exchange(netns, dcputil.DCP_MC, [dcputil.identify()], pcaps[0], answers=1)
    assert len(got) == 1 and got[0]["fid"] == 0xFEFF and got[0]["service"] == 5, (got, dev.output())
    assert got[0]["dst"] == bytes.fromhex(netutil.mac_of(netns, netns.ctl, netns.peer).replace(":", ""))
    netutil.peer_address(netns)
    ip = dcputil.ip_value(netutil.DEV_IP, "255.255.255.0")
    req = dcputil.dcp_set(dcputil.set_block(2, 2, 0, NAME) + dcputil.set_block(1, 2, 0, ip))
    got = dcputil.exchange(netns, mac, [req, dcputil.get([0x0202, 0x0102], xid=0x2002)], pcaps[1], answers=2)
    assert [a["service"] for a in got] == [4, 3], (got, dev.output())
    assert got[0]["blocks"] == [((5, 4), b"\x02\x02\x00"), ((5, 4), b"\x01\x02\x00")], got
    held = dict(got[1]["blocks"])
    assert held[(2, 2)][2:] == NAME and held[(1, 2)][2:] == ip, got[1]
    deadline = time.monotonic() + 5
    while f"{netutil.DEV_IP}/24" not in netutil.dev_ipv4(netns):
        assert time.monotonic() < deadline, netutil.dev_ipv4(netns)
        time.sleep(0.05)
    return mac, pcaps


def input_frames(pcap, frame_id):
    """(capture time, cycle counter, data, IOPS, data status) of the device's input frames."""
    out = []
    for t, f in crt_peer.read_pcap(pcap):
        off = 18 if f[12:14] == b"\x81\x00" else 14
        if f[off - 2:off] != b"\x88\x92" or int.from_bytes(f[off:off + 2], "big") != frame_id:
            continue
        d = f[off + 2:]
        if len(d) < ctl.DATA_LEN + 4:
            continue
        cc = int.from_bytes(d[ctl.DATA_LEN:ctl.DATA_LEN + 2], "big")
        out.append((t, cc, d[ctl.INPUT_DATA], d[ctl.INPUT_IOPS], d[ctl.DATA_LEN + 2]))
    return out


def assert_never_stopped(frames, out):
    """No gap longer than the data-hold time, in the capture timestamps or
    the cycle counter, during the exchange. The longest gap, in seconds."""
    t_from, t_to = out["t_start"], out["t_stop"]
    # A recording that lost frames cannot tell where the device's stopped.
    assert out["capture_drops"] == 0, f"the recording lost {out['capture_drops']} frames"
    ts = [t_from] + [f[0] for f in frames if t_from <= f[0] <= t_to] + [t_to]
    assert len(ts) > 2, "no input frame in the exchange"
    worst = max(b - a for a, b in zip(ts, ts[1:]))
    # Where the long ones fall (seconds into the exchange, milliseconds) tells
    # a machine's stall from something of the exchange, such as the reads.
    long_gaps = [(round(a - t_from, 3), round((b - a) * 1e3)) for a, b in zip(ts, ts[1:]) if b - a > HOLD_S / 4]
    print(f"input gaps over {HOLD / 4:.0f} ms (s into the exchange, ms): {long_gaps}")
    assert worst <= HOLD_S, f"input frames stopped for {worst * 1e3:.0f} ms; gaps over {HOLD / 4:.0f} ms: {long_gaps}"
    cc = [f[1] for f in frames if t_from <= f[0] <= t_to]
    # The counter counts 31.25 us units; a cycle is 32 of them.
    steps = [((b - a) & 0xFFFF) * 31.25e-6 for a, b in zip(cc, cc[1:])]
    assert steps and max(steps) <= HOLD_S, f"cycle counter jumped {max(steps) * 1e3:.0f} ms"
    # Wide bounds: about one frame a millisecond on the whole.
    assert 0.5 / PERIOD <= len(cc) / (t_to - t_from) <= 1.5 / PERIOD, len(cc)
    return worst


def assert_outputs_loop(frames, sent, t_from, t_to):
    """The input data carry output data that were sent, in the order sent,
    about one change a second; their status is good. The number of changes seen."""
    when = {k: t for t, k in sent}
    seen, last = [], None
    for t, _cc, data, iops, status in frames:
        if not t_from <= t <= t_to or data == last:
            continue
        last = data
        if data == bytes(64) and not seen:
            continue    # the sample's inputs before its first copy
        k = struct.unpack(">H", data[:2])[0]
        assert data == pattern(k) and k in when, f"input data that were never sent: {data.hex()}"
        # Copied within a second of its change, whatever the schedule; wide bounds.
        assert -0.01 <= t - when[k] <= 2.0, (k, t - when[k])
        assert iops == 0x80 and status & 0x35 == 0x35, (k, hex(iops), hex(status))
        seen.append(k)
    assert seen == sorted(set(seen)), f"changes out of order: {seen}"
    seconds = t_to - t_from
    assert seconds / 2 <= len(seen) <= seconds * 2 + 2, (len(seen), seen)
    return seen


# Expert severities of tshark: note and above.
PI_NOTE = 0x400000
# The device answers PROFINET requests from port 49152, not from the port
# they were sent to, as it must; tshark pairs answers by port, so those
# answers carry this note.
EXPECTED_NOTE = ("49152", "No request to this DCE/RPC call found")


def tshark_findings(pcap, dev_mac):
    """Malformed packets and expert notes, warnings and errors in what the
    device sent, but the expected note: (frame number, UDP source port,
    severity, message) each."""
    res = subprocess.run(["tshark", "-r", pcap, "-2", "-Y", f"eth.src == {dev_mac} && (_ws.expert || _ws.malformed)",
                          "-T", "fields", "-E", "separator=|", "-E", "aggregator=;", "-e", "frame.number",
                          "-e", "udp.srcport", "-e", "frame.protocols", "-e", "_ws.expert.severity",
                          "-e", "_ws.expert.message"], capture_output=True, text=True, check=True)
    found = []
    for line in res.stdout.splitlines():
        number, port, protocols, severities, messages = line.split("|")
        if "_ws.malformed" in protocols.split(":"):
            found.append((number, port, "malformed", protocols))
        for sev, msg in zip(severities.split(";"), messages.split(";")):
            if sev and int(sev) >= PI_NOTE and (port, msg) != EXPECTED_NOTE:
                found.append((number, port, hex(int(sev)), msg))
    return found


def pnio_services(pcap, dev_mac):
    """(operation, packet type) of the device's datagrams that tshark dissected down to a PNIO block."""
    res = subprocess.run(["tshark", "-r", pcap, "-2", "-Y", f"eth.src == {dev_mac} && pn_io.block_type", "-T", "fields",
                          "-E", "separator=,", "-e", "dcerpc.opnum", "-e", "dcerpc.pkt_type"],
                         capture_output=True, text=True, check=True)
    return {tuple(int(x) for x in line.split(",")) for line in res.stdout.splitlines() if line}


def im_writes():
    """One single write (I&M1) and one multiple write (I&M1 to I&M3), as a controller parameterises."""
    im = [(0xAFF1, b"day-fn".ljust(32) + b"day-loc".ljust(22)), (0xAFF2, b"2026-12-16 08:00".ljust(16)),
          (0xAFF3, b"a day at the plant".ljust(54))]
    rec = ctl.blk(0x0021, im[0][1])
    single = ctl.write_hdr(0xAFF1, len(rec)) + rec
    multi = ctl.multiple_write([(i, 0, 1, ctl.blk(0x0020 + (i - 0xAFF0), b)) for i, b in im], seq=2)
    return [single.hex(), multi.hex()]


@pytest.mark.parametrize("rt_class,advanced", [(1, False), (2, True)], ids=["rt1-legacy", "rt2-advanced"])
def test_controllers_day(device_factory, netns, tmp_path, rt_class, advanced):
    dev = start(device_factory, netns, tmp_path)
    mac, dcp_pcaps = dcp_commission(netns, tmp_path, dev)
    out, pcap = run_peer(netns, tmp_path, mac, kind="day", rt_class=rt_class, advanced=advanced,
                         seconds=DAY_SECONDS, writes=im_writes())
    log = dev.output()

    # The mapper: its own entry with a handle, then with that handle the
    # PROFINET IO interface's, reached on UDP port 49152 at the address DCP gave.
    assert [e and e["ptype"] for e in out["epm"]] == [rpcutil.RESPONSE] * 2, (out["epm"], log)
    first, second = (bytes.fromhex(e["body"]) for e in out["epm"])
    assert len(first) == len(second) == 216 and first[4:20] == second[4:20] != bytes(16), (first.hex(), second.hex())
    address = b"\x01\x00\x09\x04\x00" + socket.inet_aton(netutil.DEV_IP)
    for body, obj, interface, port in ((first, rpcutil.NIL, rpcutil.IF_EPM, rpcutil.SRV_PORT),
                                       (second, rpcutil.OBJ, rpcutil.IF_PNIO, rpcutil.RSP_PORT)):
        tower = body[136:211]
        assert body[36:52] == obj.bytes_le and tower[5:21] == interface.bytes_le, body.hex()
        assert tower[-16:] == b"\x01\x00\x08\x02\x00" + struct.pack(">H", port) + address, tower.hex()
        assert body[64:73] == b"Yelt GmbH", body.hex()

    # The full expected configuration: no ModuleDiffBlock.
    assert out["connect"]["status"] == 0, (out, log)
    types = [t for t, _b in out["connect"]["blocks"]]
    assert types == [0x8101, 0x8102, 0x8102, 0x8103] + ([0x8106] if advanced else []), out["connect"]
    assert [w["status"] for w in out["writes"]] == [0, 0], out["writes"]
    prm = bytes.fromhex(out["prm_end"]["answer"])
    assert out["prm_end"]["status"] == 0 and prm[:2] == b"\x81\x10" and prm[28:30] == b"\x00\x08", out["prm_end"]
    ready = out["appready"]
    assert ready is not None and ready["port"] == rpcutil.RSP_PORT and ready["opnum"] == ctl.CONTROL, (ready, log)
    assert bytes.fromhex(ready["data"])[28:30] == b"\x00\x02", ready

    # The records, both times: I&M0 as the device defines it, the diagnosis
    # records answered (the sample has no diagnosis).
    reads = out["reads"]
    assert len(reads) == 2 * len(DAY_READS), reads
    for r in reads:
        ans = bytes.fromhex(r["answer"])
        assert r["status"] == 0 and ans[:2] == b"\x80\x09" and ans[8:24] == ctl.AR_UUID.bytes, r
        assert struct.unpack(">H", ans[34:36])[0] == r["index"], r
        record = ans[64:]
        assert struct.unpack(">I", ans[36:40])[0] == len(record), r
        if r["index"] == 0xAFF0:
            assert record == IM0, record.hex()
        else:
            assert record == b"", (hex(r["index"]), record.hex())

    rel = bytes.fromhex(out["release"]["answer"])
    assert out["release"]["status"] == 0 and rel[:2] == b"\x81\x14" and rel[28:30] == b"\x00\x08", out["release"]
    dev.wait_for("closing AR: 0")
    # One relation, ended by the release only.
    assert dev.output().count("closing AR") == 1, dev.output()
    assert "target halted" not in dev.output()

    frames = input_frames(pcap, ctl.RT1_INPUT_FRAME_ID if rt_class == 1 else ctl.RT2_INPUT_FRAME_ID)
    worst = assert_never_stopped(frames, out)
    seen = assert_outputs_loop(frames, out["sent"], out["t_start"], out["t_stop"])
    print(f"RT class {rt_class}: {len(seen)} of {len(out['sent'])} changes seen back, longest input gap "
          f"{worst * 1e3:.1f} ms")

    for p in dcp_pcaps + [pcap]:
        assert tshark_findings(p, mac) == [], p
    # Connect, Read, Write, Control and Release answered; the ApplicationReady call.
    assert pnio_services(pcap, mac) >= {(0, 2), (2, 2), (3, 2), (4, 2), (1, 2), (4, 0)}


def test_two_relations_at_once(device_factory, netns, tmp_path):
    dev = start(device_factory, netns, tmp_path)
    mac, _pcaps = dcp_commission(netns, tmp_path, dev)
    # The second station: its own MAC (a macvlan on the peer's end) and address;
    # each interface answers ARP for its own address only.
    netns.run_ctl("ip", "link", "add", STATION_IF, "link", netns.peer, "type", "macvlan", "mode", "bridge")
    netns.run_ctl("ip", "addr", "add", f"{STATION_IP}/24", "dev", STATION_IF)
    netns.run_ctl("ip", "link", "set", STATION_IF, "up")
    netns.run_ctl("sysctl", "-q", "-w", "net.ipv4.conf.all.arp_ignore=1")
    out, pcap = run_peer(netns, tmp_path, mac, kind="two", seconds=TWO_AR_SECONDS, station_if=STATION_IF,
                         station_ip=STATION_IP)
    log = dev.output()
    assert out["connect"]["status"] == 0 and out["appready"] is not None, (out, log)
    events = out["events"]
    what = [e["what"] for e in events]
    devacc = events[what.index("devacc")]
    assert devacc["status"] == 0 and devacc["blocks"] == [0x8101], (devacc, log)
    assert [e["status"] for e in events if e["what"].startswith("third")] == [NO_AR_RESOURCE] * 2, events
    # The supervisor read records before the refusals and after them.
    reads = [e for e in events if e["what"] == "read"]
    assert len(reads) == 12 * 3, what
    for r in reads:
        ans = bytes.fromhex(r["answer"])
        assert r["status"] == 0 and ans[8:24] == ctl.DEVACC_UUID.bytes, r
        if r["index"] == 0xAFF0:
            assert ans[64:] == IM0
        elif r["index"] == 0xF000:
            assert ans[64:] == REAL_IDENT
    assert what[-3:] == ["devacc-release", "again", "devacc-release"], what
    assert [e["status"] for e in events[-3:]] == [0, 0, 0], events[-3:]
    assert out["release"]["status"] == 0, out["release"]
    dev.wait_for("closing AR: 0")
    # Each relation ended once, at its own release: the supervisors' first.
    closed = re.findall(r"closing AR: (\d+)", dev.output())
    assert closed == ["1", "1", "0"], dev.output()

    frames = input_frames(pcap, ctl.RT1_INPUT_FRAME_ID)
    worst = assert_never_stopped(frames, out)
    seen = assert_outputs_loop(frames, out["sent"], out["t_start"], out["t_stop"])
    print(f"two relations: {len(seen)} of {len(out['sent'])} changes seen back, longest input gap "
          f"{worst * 1e3:.1f} ms")
    assert "target halted" not in dev.output()
    assert tshark_findings(pcap, mac) == []
    assert pnio_services(pcap, mac) >= {(0, 2), (2, 2), (1, 2)}


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        peer(json.load(f))
