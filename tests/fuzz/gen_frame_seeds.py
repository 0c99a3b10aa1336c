#!/usr/bin/env python3
"""Writes the seeds of fuzz_frame that carry more than one frame: an LLDP
neighbour, then the records a controller reads of it (PDPortDataReal,
PDRealData), and the peer check of a PDPortDataCheck compared with it by
the diagnosis read. Frames of one input are separated by the marker of
fuzz_frame.cpp (kSplit). Run from anywhere; it writes into corpus_frame/
next to this file.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus_frame")

SPLIT = b"#next-frame#"
DEV_MAC = bytes.fromhex("02005e102030")        # the fake adapter's address
CTRL_MAC = bytes.fromhex("000ecf010203")
PEER_MAC = bytes.fromhex("0a0b0c0d0e01")       # the neighbour's port
LLDP_MAC = bytes.fromhex("0180c200000e")
# The sample's relation in fuzz_frame: ARUUID A1 A2 .. B0.
AR_UUID = bytes(range(0xA1, 0xB1))
NIL_UUID = bytes(16)
# Object (DEA00000-6C97-11D1-8271-0001-0001FEED: instance 1, device 1,
# vendor 0xFEED) and PNIO device interface UUID, little-endian as drep 0x10 sends them.
OBJ_UUID = bytes.fromhex("0000a0de976cd111827100010001feed")
IF_UUID = bytes.fromhex("0100a0de976cd111827100a02442df7d")
OP_READ, OP_WRITE, OP_READ_IMPLICIT = 2, 3, 5
PORT_SUBSLOT = 0x8001


def tlv(kind, value):
    return struct.pack(">H", (kind << 9) | len(value)) + value


def lldp(chassis, port_id, ttl=20):
    """A neighbour's LLDP frame: chassis and port id as locally assigned names."""
    body = (tlv(1, b"\x07" + chassis) + tlv(2, b"\x07" + port_id) + tlv(3, struct.pack(">H", ttl)) + tlv(0, b""))
    f = LLDP_MAC + PEER_MAC + struct.pack(">H", 0x88CC) + body
    return f + bytes(max(0, 60 - len(f)))


def ip_checksum(hdr):
    s = sum(struct.unpack(">10H", hdr))
    s = (s & 0xFFFF) + (s >> 16)
    s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def udp_frame(payload, port=0x8894):
    udp = struct.pack(">HHHH", port, port, 8 + len(payload), 0) + payload
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0,
                     bytes([192, 168, 0, 1]), bytes([192, 168, 0, 10]))
    ip = ip[:10] + struct.pack(">H", ip_checksum(ip)) + ip[12:]
    return DEV_MAC + CTRL_MAC + struct.pack(">H", 0x0800) + ip + udp


def rpc_request(op, act, data):
    """A little-endian connectionless request with the NDR header of a PNIO call."""
    ndr = struct.pack("<5I", 4096, len(data), 4096, 0, len(data)) + data
    act_uuid = struct.pack("<I", act) + b"\x77" * 12
    hdr = (bytes([4, 0, 0x20, 0, 0x10, 0, 0, 0]) + OBJ_UUID + IF_UUID + act_uuid +
           struct.pack("<IIIHHHHHBB", 0, 1, 1, op, 0xFFFF, 0xFFFF, len(ndr), 0, 0, 0))
    return udp_frame(hdr + ndr)


def block(kind, body, ver=(1, 0)):
    return struct.pack(">HH", kind, 2 + len(body)) + bytes(ver) + body


def read_req(index, slot=0, subslot=PORT_SUBSLOT, ar=NIL_UUID, implicit=True, seq=1):
    head = ar + struct.pack(">IHHHHI", 0, slot, subslot, 0, index, 4096)
    head += (NIL_UUID + bytes(8)) if implicit else bytes(24)
    return block(0x0009, struct.pack(">H", seq) + head)


def write_req(index, record, slot=0, subslot=PORT_SUBSLOT, ar=AR_UUID, seq=1):
    head = ar + struct.pack(">IHHHHI", 0, slot, subslot, 0, index, len(record)) + bytes(24)
    return block(0x0008, struct.pack(">H", seq) + head) + record


def check_peers(port, station):
    """CheckPeers for one peer; its padding to whole 32-bit words counts in BlockLength."""
    body = bytes([1, len(port)]) + port + bytes([len(station)]) + station
    return block(0x020A, body + bytes(-(6 + len(body)) % 4))


def pd_port_data_check(*subs):
    return block(0x0200, bytes(2) + struct.pack(">HH", 0, PORT_SUBSLOT) + b"".join(subs))


def frames(*fs):
    return SPLIT.join(fs)


def read_implicit(act, index, subslot=PORT_SUBSLOT):
    return rpc_request(OP_READ_IMPLICIT, act, read_req(index, subslot=subslot))


def check_write(act, port, station):
    rec = pd_port_data_check(check_peers(port, station))
    return rpc_request(OP_WRITE, act, write_req(0x802B, rec))


SEEDS = {
    # PortID "port.station" is split at its first dot; the chassis is not used then.
    "frames_lldp_dotted_port_then_port_data_real":
        frames(lldp(b"chassis-x", b"port-001.dev-a"), read_implicit(0x201, 0x802A)),
    # A PortID without a dot: the station is the chassis id, dots and all.
    "frames_lldp_plain_port_then_pd_real_data":
        frames(lldp(b"plc-b.line-2", b"port-002"), read_implicit(0x202, 0xF841, subslot=0)),
    # The station name keeps every dot after the first.
    "frames_lldp_check_peers_match_then_diag":
        frames(lldp(b"chassis-x", b"port-001.plc-a.cell-1"), check_write(0x203, b"port-001", b"plc-a.cell-1"),
               read_implicit(0x204, 0xF80C, subslot=0)),
    # Same lengths, other bytes: both names differ.
    "frames_lldp_check_peers_other_names_then_diag":
        frames(lldp(b"chassis-x", b"port-002.plc-a.cell-2"), check_write(0x205, b"port-001", b"plc-a.cell-1"),
               read_implicit(0x206, 0xF80C, subslot=0)),
    # Other lengths, and the port's real data read after the check.
    "frames_lldp_check_peers_other_lengths_then_diag":
        frames(lldp(b"plc", b"port-1"), check_write(0x207, b"port-001", b"plc-a"),
               read_implicit(0x208, 0xF80C, subslot=0), read_implicit(0x209, 0x802A)),
}


def main():
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
