"""A controller connects to the sample device, as a plant's controller does:
DCP gives the device its name and address, then the scripted controller of
tests/e2e/pnio_ctl.py (in the controller namespace) sends the Connect,
parameter writes (one single, one multiple), the end of parameterisation,
answers the device's ApplicationReady on its UDP port 34964, exchanges
cyclic data for a few seconds and releases the relation. tshark dissects
every frame the device sent."""
import json
import os
import struct
import subprocess
import time
import uuid

import pytest

from conftest import SAMPLE_BIN
from test_pn_crt import SAMPLE_AR_BIN, input_frames
import dcputil
from netutil import mac_of
import rpcutil
import pnio_ctl as ctl

CTL = os.path.join(os.path.dirname(__file__), "pnio_ctl.py")
NAME = b"dev-e2e"


def start(device_factory, netns, tmp_path, binary=SAMPLE_BIN):
    dev = device_factory(binary=binary)
    dev.wait_for("PROFINET ready")
    dev.wait_for("opened RPC UDP port: 49152")
    rpcutil.address_by_dcp(netns, tmp_path, dev)
    mac = mac_of(netns, netns.dev, "eth1")
    got = dcputil.exchange(netns, mac, [dcputil.dcp_set(dcputil.set_block(2, 2, 0, NAME))],
                           str(tmp_path / "name.pcap"), answers=1)
    assert [a["blocks"] for a in got] == [[((5, 4), b"\x02\x02\x00")]], dev.output()
    return dev, mac


def run_ctl(netns, tmp_path, dev_mac, **scenario):
    sc = {"iface": netns.peer, "dev_ip": rpcutil.netutil.DEV_IP, "dev_mac": dev_mac,
          "pcap": str(tmp_path / "ctl.pcap")}
    sc.update(scenario)
    path = tmp_path / "scenario.json"
    path.write_text(json.dumps(sc))
    res = netns.run_ctl("/usr/bin/python3", CTL, str(path), timeout=120)
    return json.loads(res.stdout.strip().splitlines()[-1]), sc["pcap"]


def im_write(index, body, seq=1):
    rec = ctl.blk(0x0020 + (index - 0xAFF0), body)
    return ctl.write_hdr(index, len(rec), seq) + rec


IM1 = (0xAFF1, b"fn".ljust(32) + b"loc".ljust(22))
IM2 = (0xAFF2, b"2026-12-16 06:00".ljust(16))
IM3 = (0xAFF3, b"descr".ljust(54))


def writes():
    multi = ctl.multiple_write([(i, 0, 1, ctl.blk(0x0020 + (i - 0xAFF0), b)) for i, b in (IM1, IM2, IM3)])
    return [im_write(*IM1).hex(), multi.hex()]


def tshark_fields(pcap, display, *fields):
    args = ["tshark", "-r", pcap, "-Y", display, "-T", "fields", "-E", "separator=,"]
    for f in fields:
        args += ["-e", f]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    return [line.split(",") for line in out.splitlines() if line]


@pytest.mark.parametrize("rt_class,advanced", [(1, False), (2, True)], ids=["rt1-legacy", "rt2-advanced"])
def test_controller_connects_parameterises_exchanges_and_releases(device_factory, netns, tmp_path, rt_class,
                                                                    advanced):
    dev, mac = start(device_factory, netns, tmp_path)
    out, pcap = run_ctl(netns, tmp_path, mac, rt_class=rt_class, advanced=advanced, writes=writes(), cyclic=3.0)
    assert out["connect"]["status"] == 0, (out, dev.output())
    types = [t for t, _b in out["connect"]["blocks"]]
    assert types == [0x8101, 0x8102, 0x8102, 0x8103] + ([0x8106] if advanced else []), out
    if advanced:
        server = bytes.fromhex(out["connect"]["blocks"][-1][1])
        assert server[6:8] == struct.pack(">H", len(NAME)) and server[8:8 + len(NAME)] == NAME
    single, multi = out["writes"]
    assert single["status"] == 0 and len(bytes.fromhex(single["answer"])) == 64, out
    m = bytes.fromhex(multi["answer"])
    assert multi["status"] == 0 and len(m) == 64 * 4 and struct.unpack(">I", m[36:40])[0] == 192, out
    assert [struct.unpack(">H", m[64 * i + 34:64 * i + 36])[0] for i in (1, 2, 3)] == [0xAFF1, 0xAFF2, 0xAFF3]
    prm = bytes.fromhex(out["prm_end"]["answer"])
    assert out["prm_end"]["status"] == 0 and prm[:2] == b"\x81\x10" and prm[28:30] == b"\x00\x08", out
    ready = out["appready"]
    assert ready is not None, dev.output()
    assert ready["port"] == rpcutil.RSP_PORT and ready["opnum"] == ctl.CONTROL
    assert ready["after_prm_end"] >= 0.45, ready
    data = bytes.fromhex(ready["data"])
    assert data[:2] == b"\x01\x12" and data[28:30] == b"\x00\x02" and len(data) == 32, ready
    assert "Sending application ready" in dev.output()
    cyc = out["cyclic"]
    # The sample copies the outputs into the inputs once a second.
    assert cyc["looped_after"] is not None and cyc["looped_after"] < 2.0, cyc
    assert cyc["apdu_status"] == 0x35, cyc
    rel = bytes.fromhex(out["release"]["answer"])
    assert out["release"]["status"] == 0 and rel[:2] == b"\x81\x14" and rel[28:30] == b"\x00\x08", out
    assert any(e.endswith("cf81fd0f") for e in out["err_rta"]), out
    dev.wait_for("closing AR: 0")

    problems, verbose = dcputil.tshark_problems(pcap)
    assert problems == [], problems
    # Every answer and the ApplicationReady call are dissected as PNIO.
    ops = tshark_fields(pcap, "dcerpc && pn_io.block_type", "dcerpc.opnum", "dcerpc.pkt_type")
    seen = {(int(o), int(p)) for o, p in ops if o and p}
    assert seen >= {(0, 2), (3, 2), (4, 2), (1, 2), (4, 0)}, ops
    assert tshark_fields(pcap, "pn_rt.frame_id == 0xfe01 && pn_io.error_code2 == 15", "frame.number")
    assert "target halted" not in dev.output()


def test_silent_controller_is_aborted_after_its_activity_timeout(device_factory, netns, tmp_path):
    dev, mac = start(device_factory, netns, tmp_path)
    out, _pcap = run_ctl(netns, tmp_path, mac, tout=1, prm_end=False, call_wait=0.6)
    assert out["connect"]["status"] == 0, out
    assert out["appready"] is None
    dev.wait_for("activity detection timeout during connection procedure", timeout=2)
    dev.wait_for("closing AR: 0")


def rec_hook(dev, command):
    """The test build's record hook (tests/e2e/pn_test_rec_hook.cpp) takes its next command."""
    path = os.path.join(dev.workdir, "pn_test_rec")
    with open(path + ".tmp", "w") as f:
        f.write(command + "\n")
    os.rename(path + ".tmp", path)
    dev.wait_for("test hook: record hook armed")


def test_write_answered_after_the_activity_timeout_keeps_the_relation(device_factory, netns, tmp_path):
    """The application answers a Write 1.5 s later, half a second past the
    activity timeout of 1 s: the controller only waited, so the relation
    goes on to PrmEnd, ApplicationReady, data exchange and Release."""
    dev, mac = start(device_factory, netns, tmp_path, SAMPLE_AR_BIN)
    rec_hook(dev, "write_later 1500")
    write = ctl.write_hdr(0x0001, 2, slot=1, subslot=1) + b"\x01\x02"
    out, _pcap = run_ctl(netns, tmp_path, mac, tout=10, writes=[write.hex()], cyclic=3.0,
                         until_looped=True)
    assert "test hook: write answered 0" in dev.output(), dev.output()
    (w,) = out["writes"]
    answer = bytes.fromhex(w["answer"])
    assert w["status"] == 0 and len(answer) == 64 and answer[44:48] == bytes(4), out
    assert out["prm_end"]["status"] == 0, (out, dev.output())
    assert out["appready"] is not None, dev.output()
    assert out["cyclic"]["looped_after"] is not None, out
    assert out["release"]["status"] == 0, out
    assert "activity detection timeout during connection procedure" not in dev.output()


def test_refused_end_of_parameterisation_ends_by_the_activity_timeout(device_factory, netns, tmp_path):
    """The application refuses the end of parameterisation: no
    ApplicationReady comes, the relation ends one activity timeout (1 s)
    later, and the device takes the controller's next relation."""
    dev, mac = start(device_factory, netns, tmp_path, SAMPLE_AR_BIN)
    rec_hook(dev, "refuse_prm_end")
    out, _pcap = run_ctl(netns, tmp_path, mac, tout=10, call_wait=1.5)
    assert out["prm_end"]["status"] == 0 and out["appready"] is None, (out, dev.output())
    assert "test hook: end of parameterisation refused" in dev.output()
    dev.wait_for("activity detection timeout during connection procedure", timeout=3)
    dev.wait_for("closing AR: 0")
    out, _pcap = run_ctl(netns, tmp_path, mac, cyclic=3.0, until_looped=True)
    assert out["connect"]["status"] == 0 and out["appready"] is not None, (out, dev.output())
    assert out["release"]["status"] == 0, out


def test_requests_after_a_refused_end_of_parameterisation_keep_the_relation(device_factory, netns, tmp_path):
    """The application refuses the first end of parameterisation. The
    controller then reads I&M0 and writes a record (refused in this state)
    every 0.4 s for 4 s, four activity timeouts of 1 s: each request
    restarts the timeout, so the relation stays, and its second PrmEnd is
    accepted and goes on to ApplicationReady, data exchange and Release."""
    dev, mac = start(device_factory, netns, tmp_path, SAMPLE_AR_BIN)
    rec_hook(dev, "refuse_prm_end")
    im0 = ctl.read_hdr(0xAFF0, 0, 1).hex()
    write = (ctl.write_hdr(0x0001, 2, slot=1, subslot=1) + b"\x01\x02").hex()
    requests = [[ctl.READ, im0] if i % 2 == 0 else [ctl.WRITE, write] for i in range(10)]
    out, _pcap = run_ctl(netns, tmp_path, mac, tout=10, refused_then={"requests": requests, "every": 0.4},
                         cyclic=3.0, until_looped=True)
    assert "test hook: end of parameterisation refused" in dev.output()
    assert out["prm_end"]["status"] == 0, out
    reads, writes_ = out["after_refusal"][0::2], out["after_refusal"][1::2]
    assert [r["status"] for r in reads] == [0] * 5, (out, dev.output())
    assert all(w["status"] is not None and w["status"] != 0 for w in writes_), out
    assert out["prm_end_again"]["status"] == 0, (out, dev.output())
    assert out["appready"] is not None, dev.output()
    assert out["cyclic"]["looped_after"] is not None, out
    assert out["release"]["status"] == 0, out
    assert "activity detection timeout during connection procedure" not in dev.output()


def test_unanswered_application_ready_aborts_and_foreign_answers_are_ignored(device_factory, netns, tmp_path):
    dev, mac = start(device_factory, netns, tmp_path)
    netns.run_ctl("ip", "addr", "add", "192.168.77.3/24", "dev", netns.peer)
    # Factor 20: 2 s for the answer; answers of another activity and from
    # another address change nothing, and none of ours comes.
    out, _pcap = run_ctl(netns, tmp_path, mac, tout=20, bad_answers=["activity", "address"],
                         other_ip="192.168.77.3", answer=False, silent=2.5)
    assert out["appready"] is not None, dev.output()
    text = dev.output()
    assert text.count("not its outstanding call") == 2, text
    dev.wait_for("no answer to application ready", timeout=2)
    dev.wait_for("closing AR: 0")


def test_connect_beside_a_device_access_relation(device_factory, netns, tmp_path):
    dev, mac = start(device_factory, netns, tmp_path)
    out, _pcap = run_ctl(netns, tmp_path, mac, devacc_first=True, cyclic=2.0)
    assert out["devacc"]["status"] == 0 and [t for t, _b in out["devacc"]["blocks"]] == [0x8101], out
    assert out["connect"]["status"] == 0, (out, dev.output())
    assert out["cyclic"]["looped_after"] is not None, out
    assert out["release"]["status"] == 0


def input_data(pcap):
    """The bytes behind the FrameID of every input frame the device sent (tagged, as it sends them)."""
    return [f[20:] for _t, f in input_frames(pcap)]


def module_diff(blocks):
    """{slot: (ModuleState, [SubmoduleState])} of the ModuleDiffBlock among the answer's blocks."""
    diff = [bytes.fromhex(b) for t, b in blocks if t == 0x8104]
    if not diff:
        return {}
    b, pos, seen = diff[0], 8, {}
    for _api in range(struct.unpack(">H", b[6:8])[0]):
        mods = struct.unpack(">H", b[pos + 4:pos + 6])[0]
        pos += 6
        for _mod in range(mods):
            slot, _ident, state, subs = struct.unpack(">HIHH", b[pos:pos + 10])
            pos += 10
            seen[slot] = (state, [struct.unpack(">H", b[pos + 8 * i + 6:pos + 8 * i + 8])[0] for i in range(subs)])
            pos += 8 * subs
    return seen


def test_a_wrong_module_sends_bad_status_bytes_until_the_right_one_is_expected(device_factory, netns, tmp_path):
    dev, mac = start(device_factory, netns, tmp_path)
    # The controller expects the input/output module 0x32 in slot 1, where
    # the sample has its input module.
    out, pcap = run_ctl(netns, tmp_path, mac, module1=0x32, slot1_io=True, cyclic=3.0)
    assert out["connect"]["status"] == 0, (out, dev.output())
    # Slot 1 reported a wrong module (1) with its submodule wrong; slot 2 in order.
    assert module_diff(out["connect"]["blocks"]) == {1: (1, [0x9000])}, out
    assert out["appready"] is not None, dev.output()
    frames = input_data(pcap)
    assert len(frames) > 50, len(frames)
    assert all(len(d) >= ctl.IO1_INPUT_LEN for d in frames)
    # Slot 1's IOPS and IOCS BAD in every input frame, from the Connect on;
    # slot 2's IOCS GOOD, its output data copied into slot 1's input data.
    assert all(d[ctl.INPUT_IOPS] == 0 and d[ctl.INPUT_IOCS_SLOT1] == 0 for d in frames)
    assert all(d[ctl.INPUT_IOCS_SLOT2] == 0x80 for d in frames)
    assert frames[-1][ctl.INPUT_DATA] == bytes([0x5A] * 64)
    assert out["cyclic"]["looped_after"] is None, out
    assert out["release"]["status"] == 0, out

    # The next Connect expects what is plugged: GOOD again, data looped back.
    connect_right_modules(dev, netns, tmp_path, mac)


def connect_right_modules(dev, netns, tmp_path, mac):
    """A Connect that expects what the sample plugs exchanges data: no
    ModuleDiffBlock, IOPS and IOCS GOOD, the outputs looped back."""
    out, pcap = run_ctl(netns, tmp_path, mac, pcap=str(tmp_path / "right.pcap"), fill=0x3C, cyclic=3.0)
    assert out["connect"]["status"] == 0, (out, dev.output())
    assert module_diff(out["connect"]["blocks"]) == {}, out
    assert out["cyclic"]["looped_after"] is not None, out
    frames = input_data(pcap)
    assert frames and all(d[ctl.INPUT_IOPS] == 0x80 and d[ctl.INPUT_IOCS_SLOT2] == 0x80 for d in frames)
    assert "target halted" not in dev.output()


def test_a_wrong_module_of_another_length_is_refused_at_the_connect(device_factory, netns, tmp_path):
    dev, mac = start(device_factory, netns, tmp_path)
    # Module 0x32 with 8 input bytes expected in slot 1, where the sample
    # plugs its input module of 64: refused, the data length the faulty field.
    out, _pcap = run_ctl(netns, tmp_path, mac, module1=0x32, slot1_in_len=8, after_refused_connect="prm_end")
    assert out["connect"]["status"] == 0xDB81030E, (out, dev.output())
    assert out["connect"]["blocks"] == [], out
    # No relation is left: a PrmEnd naming its ARUUID is refused as for an
    # unknown relation (faulty ARUUID), where a relation still there would
    # take it with status 0; and the right Connect is taken.
    assert out["prm_end_after_refusal"]["status"] == 0xDD814005, (out, dev.output())
    connect_right_modules(dev, netns, tmp_path, mac)


def test_a_cycle_the_device_cannot_send_is_refused_at_the_connect(device_factory, netns, tmp_path):
    dev, mac = start(device_factory, netns, tmp_path)
    # 0.25 ms (SendClockFactor 8, ReductionRatio 1): the device sends in
    # whole milliseconds only; refused, the ReductionRatio the faulty field.
    out, _pcap = run_ctl(netns, tmp_path, mac, scf=8, rr=1)
    assert out["connect"]["status"] == 0xDB81020B, (out, dev.output())
    assert out["connect"]["blocks"] == [], out
    # The sample's cycle is taken and its data exchanged.
    connect_right_modules(dev, netns, tmp_path, mac)


def test_a_connect_and_a_prm_end_repeated_after_their_answers_are_answered_again(device_factory, netns, tmp_path):
    """A controller that missed an answer sends the same request again. It
    repeats its Connect right after the answer and its PrmEnd once the
    device's ApplicationReady has come, and gets each first answer again,
    byte for byte. Neither is carried out again: one ApplicationReady only,
    the relation stays, its outputs come back in the inputs and the Release
    is done."""
    dev, mac = start(device_factory, netns, tmp_path)
    # The full 3 s of data exchange: time for a second ApplicationReady to show.
    out, _pcap = run_ctl(netns, tmp_path, mac, repeat=["connect", "prm_end"], cyclic=3.0)
    assert out["connect"]["status"] == 0, (out, dev.output())
    again = out["connect_repeated"]
    assert again["status"] == 0 and again["same"], (out, dev.output())
    assert out["prm_end"]["status"] == 0, (out, dev.output())
    assert out["appready"] is not None, dev.output()
    again = out["prm_end_repeated"]
    assert again["status"] == 0 and again["same"], (out, dev.output())
    assert out["device_calls"] == 1, (out, dev.output())
    assert out["cyclic"]["looped_after"] is not None, out
    rel = bytes.fromhex(out["release"]["answer"])
    assert out["release"]["status"] == 0 and rel[28:30] == b"\x00\x08", out
    assert "already exists" not in dev.output()
    assert "target halted" not in dev.output()


def unknown_relation_read(n):
    """A Read of I&M0 naming a relation that does not exist, as the first call of activity n."""
    read = ctl.read_hdr(0xAFF0, 0, 1, ar_uuid=uuid.UUID(int=0xB7 << 120))
    return rpcutil.pdu(rpcutil.REQUEST, rpcutil.ndr_req(read), opnum=ctl.READ, act_id=rpcutil.act(n), seqnum=1)


def test_a_burst_of_new_callers_is_answered_every_one(device_factory, netns, tmp_path):
    """32 callers, each with its first call, back to back, while the device
    keeps every answer 3 s for its repetition in one of its 8 sessions: each
    is answered, a faulty ARUUID for a relation that does not exist."""
    dev, _mac = start(device_factory, netns, tmp_path)
    acts = range(100, 132)
    steps = [{"send": unknown_relation_read(n), "wait": 0} for n in acts]
    steps[-1] = {"send": steps[-1]["send"], "answers": len(acts)}
    got = rpcutil.exchange(netns, rpcutil.netutil.DEV_IP, steps, str(tmp_path / "burst.pcap"))
    answers = [g for g in got if g.get("ptype") == rpcutil.RESPONSE]
    assert sorted(g["act"] for g in answers) == sorted(rpcutil.act(n).bytes_le for n in acts), dev.output()
    assert {rpcutil.body_u32(g, 0) for g in answers} == {0xDE810805}
    assert "out of free sessions" not in dev.output()


# Runs in the controller namespace on a port of its own: a peer without a
# relation that sends its calls, then repeats them every `every` seconds
# until it is killed. At the end of each round it prints how many of its
# calls were answered and when (the monotonic clock, in seconds).
_REPEATER = r'''
import json, select, socket, sys, time
dev, every, calls = sys.argv[1], float(sys.argv[2]), [bytes.fromhex(c) for c in json.loads(sys.argv[3])]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 0))
while True:
    end = time.monotonic() + every
    for c in calls:
        s.sendto(c, (dev, 34964))
    answered = set()
    while time.monotonic() < end:
        ready, _, _ = select.select([s], [], [], max(end - time.monotonic(), 0))
        if ready:
            raw = s.recv(65536)
            if len(raw) >= 80 and raw[1] & 0x1F == 2:
                answered.add(raw[40:56])
    print(len(answered), time.monotonic(), flush=True)
'''


def test_a_peer_repeating_answered_calls_keeps_no_controller_out(device_factory, netns, tmp_path):
    """A peer without a relation repeats 8 answered calls every 2 s, so that
    their answers would fill all 8 sessions for as long as it goes on. A
    controller meanwhile connects, parameterises, exchanges data for 3 s
    and releases; every round of the peer's repetitions is answered too."""
    dev, mac = start(device_factory, netns, tmp_path)
    calls = [unknown_relation_read(n).hex() for n in range(200, 208)]
    peer = subprocess.Popen(["ip", "netns", "exec", netns.ctl, "/usr/bin/python3", "-c", _REPEATER,
                             rpcutil.netutil.DEV_IP, "2.0", json.dumps(calls)],
                            stdout=subprocess.PIPE, text=True)
    rounds = []
    try:
        def next_round():
            answered, at = peer.stdout.readline().split()
            rounds.append(int(answered))
            return float(at)
        next_round()
        out, _pcap = run_ctl(netns, tmp_path, mac, writes=writes(), cyclic=3.0)
        # Up to the round that ends after the controller's Release.
        done = time.monotonic()
        while next_round() < done:
            pass
    finally:
        peer.kill()
        peer.wait()
    assert out["connect"]["status"] == 0, (out, dev.output())
    assert [w["status"] for w in out["writes"]] == [0, 0], out
    assert out["prm_end"]["status"] == 0, out
    assert out["appready"] is not None, dev.output()
    assert out["cyclic"]["looped_after"] is not None, out
    assert out["release"]["status"] == 0, out
    assert len(rounds) >= 3 and set(rounds) == {8}, rounds
    assert "out of free sessions" not in dev.output()
    assert "target halted" not in dev.output()
