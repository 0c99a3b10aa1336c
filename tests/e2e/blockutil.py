"""Shared pieces of the end-to-end checks of answer blocks: a program of the
stack (tests/e2e/pn_*_blocks.cpp) turns request blocks into answer blocks,
which go beside scapy's requests into a capture file for tshark."""
import subprocess

from scapy.all import IP, UDP, Ether
from scapy.layers.dcerpc import DceRpc4

AR_UUID = "a1a2a3a4-a5a6-a7a8-a9aa-abacadaeafb0"
PNIO_DEVICE_IF = "dea00001-6c97-11d1-8271-00a02442df7d"
OBJECT_UUID = "dea00000-6c97-11d1-8271-000102030405"


def stack_blocks(binary, tmp_path, req_blocks, check=True, args=()):
    """The program's lines "<name> <hex>" for the request blocks: {name: bytes}."""
    req = tmp_path / "req.bin"
    req.write_bytes(req_blocks)
    out = subprocess.run([binary, str(req), *args], capture_output=True, text=True, check=check).stdout
    return {name: bytes.fromhex(hexed) for name, hexed in
            (line.split(" ", 1) if " " in line else (line, "") for line in out.splitlines())}


def rpc(ptype, opnum, act, seqnum, pdu):
    return DceRpc4(ptype=ptype, flags1=0x20, opnum=opnum, if_id=PNIO_DEVICE_IF, act_id=act, object=OBJECT_UUID,
                   seqnum=seqnum, if_vers=1) / pdu


def udp(src, dst, payload):
    return Ether() / IP(src=src, dst=dst) / UDP(sport=34964, dport=34964) / payload
