"""Records as a controller reads them without a relation: the sample device
gets its address by DCP, then ReadImplicit requests built with scapy's
pnio_rpc go to its UDP port 34964 from the controller namespace. The device
answers each from port 49152 with an IODReadRes, byte for byte as the
records are defined; a record it leaves to the sample application, which
serves none, is "invalid index"; short or malformed requests get their
status and no answer block. tshark's pn_io dissects every answer and record."""
import struct

from scapy.contrib.pnio_rpc import IODReadReq, PNIOServiceReqPDU
from scapy.layers.dcerpc import DceRpc4
from scapy.packet import Raw

from conftest import SAMPLE_BIN
import rpcutil as r
from netutil import DEV_IP


def start(device_factory, netns, tmp_path):
    dev = device_factory(binary=SAMPLE_BIN)
    dev.wait_for("PROFINET ready")
    dev.wait_for("opened RPC UDP port: 49152")
    r.address_by_dcp(netns, tmp_path, dev)
    return dev


def read_implicit(n, index, api=0, slot=0, subslot=1, length=4096, le=False, block=None):
    """A ReadImplicit PDU on activity n; block replaces the IODReadReq."""
    if block is None:
        block = IODReadReq(seqNum=n, API=api, slotNumber=slot, subslotNumber=subslot, index=index,
                           recordDataLength=length)
    return bytes(DceRpc4(ptype="request", flags1=r.IDEMPOTENT, opnum=5, if_id=str(r.IF_PNIO), object=str(r.OBJ),
                         act_id=str(r.act(n)), seqnum=1, if_vers=1, endian=1 if le else 0)
                 / PNIOServiceReqPDU(args_max=4096, blocks=[block]))


def res_header(n, index, reclen, api=0, slot=0, subslot=1):
    """The IODReadRes header the device answers with (no relation: nil ARUUID)."""
    return (struct.pack(">HHBBH", 0x8009, 60, 1, 0, n) + bytes(16)
            + struct.pack(">IHHHHI", api, slot, subslot, 0, index, reclen) + bytes(24))


def blk(btype, body, high=1, low=0):
    return struct.pack(">HHBB", btype, len(body) + 2, high, low) + body


IM0 = blk(0x0020, struct.pack(">H", 0xFEED) + b"00210".ljust(20) + b"20074".ljust(16)
          + bytes([0x00, 0x01, ord("P"), 0x50, 0x03, 0x18, 0, 0, 0, 0, 0, 0, 1, 1, 0x00, 0x1E]))
REAL_IDENT = blk(0x0013, struct.pack(">HIH", 1, 0, 3)
                 + struct.pack(">HIH", 0, 1, 3) + struct.pack(">HIHIHI", 1, 1, 0x8000, 0x8000, 0x8001, 0x8001)
                 + struct.pack(">HIH", 1, 0x30, 1) + struct.pack(">HI", 1, 1)
                 + struct.pack(">HIH", 2, 0x31, 1) + struct.pack(">HI", 1, 1), 1, 1)
FILTER = b"".join(blk(t, struct.pack(">HIHHIHHI", 1, 0, 1, 0, 1, 1, 1, 1)) for t in (0x0030, 0x0032))

# (index, record) of every record served without a relation.
RECORDS = [
    (0xAFF0, IM0),
    (0xAFF1, blk(0x0021, b" " * 54)),
    (0xAFF2, blk(0x0022, b" " * 16)),
    (0xAFF3, blk(0x0023, b" " * 54)),
    (0xAFF4, blk(0x0024, b" " * 54)),
    (0xF821, blk(0x001A, struct.pack(">HI", 1, 0))),
    (0xF000, REAL_IDENT),
    (0xF840, FILTER),
]


def answer(seen):
    """(PNIO status, answer data) of a response the device sent."""
    e = "<" if seen["le"] else ">"
    status, args = struct.unpack(e + "II", seen["body"][:8])
    return status, seen["body"][20:20 + args]


def assert_clean(pcap):
    problems, verbose = r.tshark_problems(pcap, DEV_IP)
    assert problems == [], verbose
    return verbose


def test_records_without_relation(device_factory, netns, tmp_path):
    dev = start(device_factory, netns, tmp_path)
    steps = [{"send": read_implicit(i + 1, index)} for i, (index, _) in enumerate(RECORDS)]
    n = len(steps) + 1
    steps += [
        {"send": read_implicit(n, 0xF831)},                      # conformance class A: no PDevData
        {"send": read_implicit(n + 1, 0xAFF0, le=True)},          # the other byte order
        {"send": read_implicit(n + 2, 0xF000, length=20)},        # longer than requested
        {"send": read_implicit(n + 3, 0xC001, slot=7)},           # a slot that does not exist
        {"send": read_implicit(n + 4, 0x1000, slot=1)},           # the application's, which it does not serve
    ]
    pcap = str(tmp_path / "records.pcap")
    got = r.exchange(netns, DEV_IP, steps, pcap)
    by = [r.of_step(got, i) for i in range(len(steps))]
    for i, (index, record) in enumerate(RECORDS):
        assert len(by[i]) == 1, (hex(index), by[i], dev.output())
        a = by[i][0]
        assert (a["ptype"], a["port"], a["opnum"]) == (r.RESPONSE, r.RSP_PORT, 5), hex(index)
        assert answer(a) == (0, res_header(i + 1, index, len(record)) + record), hex(index)
    expected = [
        (0xDE80B00A, res_header(n, 0xF831, 0)),
        (0, res_header(n + 1, 0xAFF0, 60) + IM0),
        (0xDE80B700, res_header(n + 2, 0xF000, 0)),
        (0xDE80B207, res_header(n + 3, 0xC001, 0, slot=7)),
        (0xDE80B00A, res_header(n + 4, 0x1000, 0, slot=1)),
    ]
    for j, want in enumerate(expected):
        seen = by[len(RECORDS) + j]
        assert len(seen) == 1, (j, seen)
        assert answer(seen[0]) == want, j
    assert by[len(RECORDS) + 1][0]["le"]

    verbose = assert_clean(pcap)
    # Each record was understood, down to its fields.
    for text in ["BlockType: I&M%d (0x002%d)" % (i, i) for i in range(5)] + [
            "BlockType: APIData (0x001a)", "BlockType: RealIdentificationData (0x0013)",
            "BlockType: I&M0FilterDataSubmodul (0x0030)", "BlockType: I&M0FilterDataDevice (0x0032)",
            "IM_Supported: 0x001e", "NumberOfSlots: 3", "SubmoduleIdentNumber: 0x00008001",
            'Status: Error: "IODReadRes", "PNIORW", "access: invalid index", "(0xa)"']:
        assert text in verbose, text
    assert "failed" not in dev.output() and "target halted" not in dev.output()


def test_short_and_malformed_requests_get_their_status_only(device_factory, netns, tmp_path):
    dev = start(device_factory, netns, tmp_path)
    full = bytes(IODReadReq(seqNum=1, index=0xAFF0, recordDataLength=4096))
    steps = [
        {"send": read_implicit(1, 0, block=Raw(full[:40]))},                           # 40 of 64 bytes
        {"send": read_implicit(2, 0, block=Raw(b""))},                                 # no block at all
        {"send": read_implicit(3, 0, block=Raw(b"\x00\x08" + full[2:]))},             # a write's type
        {"send": read_implicit(4, 0, block=Raw(full[:32] + b"\x00\x01" + full[34:]))},  # padding not zero
        {"send": read_implicit(5, 0, block=Raw(full[:4] + b"\x01\x01" + full[6:]))},  # version 1.1
        {"send": read_implicit(6, 0xAFF0)},                                             # and still serving
    ]
    pcap = str(tmp_path / "bad.pcap")
    got = r.exchange(netns, DEV_IP, steps, pcap)
    by = [r.of_step(got, i) for i in range(len(steps))]
    padded = bytearray(res_header(1, 0xAFF0, 0, subslot=0))
    padded[33] = 1
    want = [(0xDE810801, b""), (0xDE810801, b""), (0xDE810800, b""), (0xDE80B709, bytes(padded)),
            (0xDE810803, b"")]
    for i, w in enumerate(want):
        assert len(by[i]) == 1, (i, by[i], dev.output())
        assert answer(by[i][0]) == w, i
    assert answer(by[5][0]) == (0, res_header(6, 0xAFF0, 60) + IM0)
    assert_clean(pcap)
