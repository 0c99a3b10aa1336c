"""DCE RPC as a controller meets it: the stack's test program in the device
namespace gets its address by DCP, then PDUs built with scapy's DceRpc4 go to
its UDP ports from the controller namespace. Its context manager is still a
stand-in, scripted by the test program: it answers with the data it is sent
and, when asked, calls the controller back with an ApplicationReady. tshark
dissects everything the device sends."""
import struct

from conftest import STACK_TEST_BIN
import rpcutil as r
from netutil import DEV_IP


def start(device_factory, netns, tmp_path):
    dev = device_factory(binary=STACK_TEST_BIN)
    dev.wait_for("stack test application ready")
    dev.wait_for("opened RPC UDP port: 34964")
    dev.wait_for("opened RPC UDP port: 49152")
    dev.wait_for("opened RAW channel for Ethertype: ETH_P_ALL")
    r.address_by_dcp(netns, tmp_path, dev)
    return dev


def assert_clean(pcap):
    problems, verbose = r.tshark_problems(pcap, DEV_IP)
    assert problems == [], verbose
    return verbose


def test_ping_cancel_requests_and_bad_datagrams(device_factory, netns, tmp_path):
    dev = start(device_factory, netns, tmp_path)
    answer = r.read_res(bytes(range(16)))
    bad = [
        bytes(40),                                                   # shorter than a header
        r.pdu(r.PING)[:79],                                          # one byte short
        r.pdu(r.REQUEST, r.ndr_req(b"\x00\x00", amax=64))[:-1],      # len past the datagram
        r.pdu(r.REQUEST, struct.pack("<IIIII", 64, 9, 64, 0, 9)),    # args length past the body
    ] + [r.pdu(t, bytes(24), act_id=r.act(20 + t)) for t in (r.FAULT, r.WORKING, r.NOCALL, r.REJECT, r.CANCELACK)]
    steps = [
        {"send": r.pdu(r.PING, act_id=r.act(1), seqnum=3, serial_lo=5)},
        {"send": r.pdu(r.PING, le=False, act_id=r.act(2), seqnum=4)},
        {"send": r.request(answer, opnum=2, act_id=r.act(3), seqnum=1)},
        {"send": r.request(answer, le=False, opnum=2, act_id=r.act(4), seqnum=1)},
        {"send": r.pdu(r.CANCEL, struct.pack("<II", 0, 0x01020304), act_id=r.act(5), seqnum=1)},
        {"send": r.pdu(11, act_id=r.act(6))},
        {"send": r.pdu(31, act_id=r.act(7))},
    ] + [{"send": b, "wait": 0.2} for b in bad] + [
        {"send": r.pdu(r.PING, act_id=r.act(8))},
    ]
    pcap = str(tmp_path / "rpc.pcap")
    got = r.exchange(netns, DEV_IP, steps, pcap)
    by = [r.of_step(got, i) for i in range(len(steps))]

    nocall = by[0][0]
    assert (nocall["ptype"], nocall["size"], nocall["le"], nocall["seq"], nocall["serial"]) == (r.NOCALL, 80, True, 3, 5)
    assert nocall["port"] == r.RSP_PORT and nocall["act"] == r.act(1).bytes_le
    assert (by[1][0]["ptype"], by[1][0]["le"]) == (r.NOCALL, False)
    for i, le in ((2, True), (3, False)):
        a = by[i][0]
        assert (a["ptype"], a["flags1"], a["le"], a["opnum"]) == (r.RESPONSE, 0x0A, le, 2), a
        assert r.body_u32(a, 0) == 0 and r.body_u32(a, 4) == len(answer)
        assert a["body"][20:] == answer
    cancelack = by[4][0]
    assert (cancelack["ptype"], cancelack["size"]) == (r.CANCELACK, 89)
    assert cancelack["body"] == bytes(4) + struct.pack("<I", 0x01020304) + b"\x00"
    for i in (5, 6):
        rej = by[i][0]
        assert (rej["ptype"], rej["size"], r.body_u32(rej, 0)) == (r.REJECT, 104, 0x1c010017)
    for i in range(7, 7 + len(bad)):
        assert by[i] == [], (i, by[i])
    assert by[-1][0]["ptype"] == r.NOCALL
    assert len(got) == 8
    assert_clean(pcap)
    assert dev.alive()


def test_mapper_lookups_towers_and_the_one_handle(device_factory, netns, tmp_path):
    start(device_factory, netns, tmp_path)
    pcap = str(tmp_path / "epm.pcap")
    # A first lookup gets the mapper's own endpoint and the handle.
    got = r.exchange(netns, DEV_IP, [{"send": r.lookup(act_id=r.act(1), seqnum=0)}], pcap)
    assert len(got) == 1
    handle = got[0]["body"][4:20]
    steps = [
        {"send": r.lookup(handle, act_id=r.act(1), seqnum=1)},
        {"send": r.lookup(handle, act_id=r.act(1), seqnum=2)},
        {"send": r.lookup(le=False, act_id=r.act(2), seqnum=0)},
        {"send": r.lookup(le=False, act_id=r.act(3), seqnum=0), "sock": "b"},
    ]
    pcap2 = str(tmp_path / "epm2.pcap")
    more = r.exchange(netns, DEV_IP, steps, pcap2)
    by = [r.of_step(more, i) for i in range(len(steps))]
    first, second, third = got[0], by[0][0], by[1][0]
    for a in (first, second, third):
        assert a["port"] == r.SRV_PORT and a["ptype"] == r.RESPONSE and a["opnum"] == 2
    assert len(first["body"]) == 216 and len(second["body"]) == 216 and len(third["body"]) == 40
    # Entry object, floor 1 interface and version, floor 4 port, floor 5 address.
    tower = first["body"][136:211]
    assert first["body"][36:52] == bytes(16)
    assert tower[5:21] == r.IF_EPM.bytes_le and tower[21:23] == b"\x03\x00"
    assert tower[-16:-9] == b"\x01\x00\x08\x02\x00\x88\x94"
    assert tower[-9:] == b"\x01\x00\x09\x04\x00" + bytes(int(x) for x in DEV_IP.split("."))
    tower = second["body"][136:211]
    assert second["body"][36:52] == r.OBJ.bytes_le
    assert tower[5:21] == r.IF_PNIO.bytes_le and tower[21:23] == b"\x01\x00"
    assert tower[-16:-9] == b"\x01\x00\x08\x02\x00\xc0\x00"
    assert third["body"][4:20] == bytes(16) and r.body_u32(third, 36) == 0x16C9A0D6
    # The annotation: device type, order id, revisions, NUL.
    assert second["body"][64:128].endswith(b"\x00") and second["body"][64:73] == b"Yelt GmbH"
    # The handle is free again: a big-endian client gets a new one; while
    # that lives, another client's nil lookup gets nothing.
    assert r.body_u32(by[2][0], 32) == 1 and not by[2][0]["le"]
    assert len(by[3][0]["body"]) == 40 and r.body_u32(by[3][0], 36) == 0x16C9A0D6
    # Its free: answered with the nil handle; a second free gets nothing.
    live = by[2][0]["body"][4:20]
    frees = r.exchange(netns, DEV_IP, [
        {"send": r.lookup_free(live, le=False, act_id=r.act(2), seqnum=1)},
        {"send": r.lookup_free(live, le=False, act_id=r.act(2), seqnum=2), "wait": 1.0},
    ], str(tmp_path / "free.pcap"))
    assert [(f["step"], f["size"], f["body"]) for f in frees] == [(0, 104, bytes(24))]
    for p in (pcap, pcap2):
        verbose = assert_clean(p)
        assert "DCE/RPC Endpoint Mapper" in verbose, verbose
    assert "UDP Port: 49152" in assert_clean(pcap2)


def test_fragmented_request_and_fragmented_answer(device_factory, netns, tmp_path):
    dev = start(device_factory, netns, tmp_path)
    answer = r.read_res(bytes(i % 251 for i in range(2600)))
    ndr = r.ndr_req(b"\x00\x00" + answer)
    chunks = [ndr[i:i + 1000] for i in range(0, len(ndr), 1000)]
    body = len(answer) + 20
    sizes = [1280] * (body // 1200) + [80 + body % 1200]
    steps = []
    for n, c in enumerate(chunks):
        last = n == len(chunks) - 1
        flags = r.IDEMPOTENT | r.FRAG | (r.LASTFRAG if last else 0)
        steps.append({"send": r.pdu(r.REQUEST, c, flags1=flags, opnum=2, act_id=r.act(9), seqnum=7, fragnum=n,
                                    serial_lo=n), "fack": True})
        if last:
            # Its FACK and the answer's fragments; then time for a fragment sent twice.
            steps[-1].update(answers=1 + len(sizes), settle=1.0)
    pcap = str(tmp_path / "frag.pcap")
    got = r.exchange(netns, DEV_IP, steps, pcap)
    facks = [g for g in got if g["ptype"] == r.FACK]
    assert [f["fragnum"] for f in facks] == list(range(len(chunks))), got
    frags = [g for g in got if g["ptype"] == r.RESPONSE]
    assert [f["size"] for f in frags] == sizes, [f["size"] for f in frags]
    assert [f["flags1"] for f in frags] == [0x04] * (len(sizes) - 1) + [0x0E]
    assert [f["fragnum"] for f in frags] == list(range(len(sizes)))
    assert [f["serial"] for f in frags] == list(range(len(sizes)))
    assert all(f["seq"] == 7 and f["port"] == r.RSP_PORT for f in frags)
    assert b"".join(f["body"] for f in frags)[20:] == answer
    # Each fragment went once: every one was acknowledged in time.
    assert len(frags) == len(sizes)
    assert_clean(pcap)
    assert dev.alive()


def test_device_calls_the_controller_back(device_factory, netns, tmp_path):
    dev = start(device_factory, netns, tmp_path)
    control = r.request(b"", flags=1, opnum=4, act_id=r.act(11), seqnum=1)
    pcap = str(tmp_path / "call.pcap")
    # The answer and the device's call; then time for a call made twice.
    got = r.exchange(netns, DEV_IP, [{"send": control, "answers": 2, "settle": 1.0, "answer_call": True}], pcap)
    assert got[0]["ptype"] == r.RESPONSE and got[0]["opnum"] == 4
    calls = [g for g in got if g["ptype"] == r.REQUEST]
    assert len(calls) == 1, got
    call = calls[0]
    # From port 49152 to the controller's port 34964, the controller's interface, Control.
    assert call["port"] == r.RSP_PORT and call["sock"] == "a"
    assert call["if_id"] == r.IF_CTRL.bytes_le and call["opnum"] == 4 and call["flags1"] == 0x20
    assert call["object"][8:] == bytes([0x82, 0x71, 0x00, 0x01, 0x00, 0x01, 0x00, 0x2A])
    assert r.body_u32(call, 4) == 32 and call["body"][20:22] == b"\x01\x12"
    dev.wait_for("stack test application: response to the call, operation 4, 32 bytes")
    assert_clean(pcap)
