"""DCE RPC as a controller speaks it: PDUs built with scapy's DceRpc4 layer,
sent from the controller namespace over UDP, the device's datagrams
collected (answer fragments acknowledged, the device's own call answered)
and the traffic captured for tshark."""
import json
import re
import struct
import subprocess
import time
import uuid

from scapy.layers.dcerpc import DceRpc4

import dcputil
import netutil

IF_PNIO = uuid.UUID("dea00001-6c97-11d1-8271-00a02442df7d")
IF_CTRL = uuid.UUID("dea00002-6c97-11d1-8271-00a02442df7d")
IF_EPM = uuid.UUID("e1af8308-5d1f-11c9-91a4-08002b14a0fa")
NIL = uuid.UUID(int=0)
# Interface subslot 0x8000, instance 1, device 1, vendor 0xFEED.
OBJ = uuid.UUID("dea00000-6c97-11d1-8271-00010001feed")

SRV_PORT = 34964
RSP_PORT = 49152

REQUEST, PING, RESPONSE, FAULT, WORKING, NOCALL, REJECT, ACK, CANCEL, FACK, CANCELACK = range(11)
IDEMPOTENT, FRAG, LASTFRAG, NOFACK = 0x20, 0x04, 0x02, 0x08


def address_by_dcp(netns, tmp_path, dev, gw="0.0.0.0"):
    """Gives the device its address (and the gateway, where given) by DCP,
    as a controller does, and waits until the kernel has them."""
    netutil.peer_address(netns)
    mac = netutil.mac_of(netns, netns.dev, "eth1")
    req = dcputil.dcp_set(dcputil.set_block(1, 2, 0, dcputil.ip_value(netutil.DEV_IP, "255.255.255.0", gw)))
    got = dcputil.exchange(netns, mac, [req], str(tmp_path / "dcp.pcap"), answers=1)
    assert [a["blocks"] for a in got] == [[((5, 4), b"\x01\x02\x00")]], dev.output()
    route = f"default via {gw} dev eth1" if gw != "0.0.0.0" else ""
    deadline = time.monotonic() + 5
    while not (f"{netutil.DEV_IP}/24" in netutil.dev_ipv4(netns)
               and netutil.dev_route_default(netns).startswith(route)):
        assert time.monotonic() < deadline, (netutil.dev_ipv4(netns), netutil.dev_route_default(netns))
        time.sleep(0.1)


def act(n):
    return uuid.UUID(int=(0x5500 + n) << 64 | 0x0123456789AB)


def pdu(ptype, body=b"", le=True, **fields):
    """A PDU as scapy writes it; `len` follows the body."""
    f = dict(ptype=ptype, endian=1 if le else 0, flags1=IDEMPOTENT if ptype == REQUEST else 0,
             object=OBJ, if_id=IF_PNIO, act_id=act(1))
    f.update(fields)
    return bytes(DceRpc4(**f) / body)


def u32(v, le):
    return struct.pack("<I" if le else ">I", v)


def ndr_req(data, le=True, amax=4096):
    return b"".join(u32(v, le) for v in (amax, len(data), amax, 0, len(data))) + data


def read_res(record, index=0x1000):
    """An IODReadResHeader with its record data: what a Read answer carries."""
    hdr = struct.pack(">HHBBH", 0x8009, 60, 1, 0, 1) + bytes(16)
    hdr += struct.pack(">IHH2xHIHH", 0, 1, 1, index, len(record), 0, 0) + bytes(20)
    assert len(hdr) == 64
    return hdr + record


def request(data, flags=0, le=True, **fields):
    """A PROFINET request to the stack test program: two flag bytes (bit 0:
    call back with ApplicationReady), then the data it answers with."""
    return pdu(REQUEST, ndr_req(struct.pack(">H", flags) + data, le), le, **fields)


def lookup_body(handle=bytes(16), le=True):
    return (u32(0, le) + u32(1, le) + bytes(16) + u32(1, le) + IF_PNIO.bytes_le
            + struct.pack("<HH" if le else ">HH", 1, 0) + u32(1, le) + u32(0, le) + handle + u32(1, le))


def lookup(handle=bytes(16), le=True, **fields):
    f = dict(object=NIL, if_id=IF_EPM, if_vers=3, opnum=2)
    f.update(fields)
    return pdu(REQUEST, lookup_body(handle, le), le, **f)


def lookup_free(handle, le=True, **fields):
    f = dict(object=NIL, if_id=IF_EPM, if_vers=3, opnum=4)
    f.update(fields)
    return pdu(REQUEST, u32(0, le) + handle, le, **f)


def parse(raw):
    """The header fields of a datagram the device sent."""
    le = bool(raw[4] & 0x10)
    e = "<" if le else ">"
    seq, = struct.unpack(e + "I", raw[64:68])
    opnum, = struct.unpack(e + "H", raw[68:70])
    length, fragnum = struct.unpack(e + "HH", raw[74:78])
    return {"ptype": raw[1], "flags1": raw[2], "le": le, "seq": seq, "opnum": opnum, "len": length,
            "fragnum": fragnum, "serial": raw[7] << 8 | raw[79], "act": raw[40:56], "if_id": raw[24:40],
            "object": raw[8:24], "body": raw[80:], "size": len(raw)}


def body_u32(seen, off):
    return struct.unpack("<I" if seen["le"] else ">I", seen["body"][off:off + 4])[0]


# Runs in the controller namespace: socket "a" on the controller's RPC port
# 34964, socket "b" on a port of its own (another client). Each step sends
# one datagram and collects what comes back: for `wait` seconds where the
# step gives one, else until `answers` datagrams (1 unless given) came, at
# the latest `deadline` seconds, and then for its "settle" seconds; after
# the last step it collects `settle` seconds more. With "fack" every answer
# fragment that asks for it is acknowledged, with "answer_call" the device's
# own request is answered (an IOXControlRes, Done).
_TOOL = r'''
import json, select, socket, struct, sys, time
from scapy.all import wrpcap
''' + netutil.CAPTURE + r'''
dev, iface, pcap, steps = sys.argv[1], sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
deadline, settle = float(sys.argv[5]), float(sys.argv[6])
socks = {}
for name, port in (("a", 34964), ("b", 0)):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", port))
    socks[name] = s
# The datagrams of the device's the capture holds: the recording is written
# once it has every one the sockets took.
captured = [0]
def count(p):
    if len(bytes(p)) > 26 and bytes(p)[26:30] == socket.inet_aton(dev):
        captured[0] += 1
sn = capture(iface=iface, filter="udp", store=True, prn=count)

def hdr_for(raw, ptype, flags1, length, fragnum=None):
    le = raw[4] & 0x10
    h = bytearray(raw[:80])
    h[1], h[2] = ptype, flags1
    h[74:76] = struct.pack("<H" if le else ">H", length)
    if fragnum is not None:
        h[76:78] = struct.pack("<H" if le else ">H", fragnum)
    return bytes(h), le

def fack_for(raw):
    serial = raw[7] << 8 | raw[79]
    e = "<" if raw[4] & 0x10 else ">"
    body = struct.pack(e + "BBHIIHH", 0, 0, 0, 1300, 1300, serial, 0)
    h, _ = hdr_for(raw, 9, 0, len(body))
    return h + body

def answer_for(raw):
    e = "<" if raw[4] & 0x10 else ">"
    block = struct.pack(">HHBBH", 0x8112, 28, 1, 0, 0) + raw[108:124] + struct.pack(">HHHH", 1, 0, 8, 0)
    body = struct.pack(e + "IIIII", 0, len(block), len(block), 0, len(block)) + block
    h, _ = hdr_for(raw, 2, 0x0A, len(body))
    return h + body

out = []

def collect(i, st, seconds, answers=None):
    """What comes for that long, or until that many datagrams came."""
    end = time.monotonic() + seconds
    got = 0
    while answers is None or got < answers:
        left = end - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select(list(socks.values()), [], [], left)
        for s in ready:
            raw, addr = s.recvfrom(65536)
            got += 1
            name = [k for k, v in socks.items() if v is s][0]
            out.append({"step": i, "sock": name, "port": addr[1], "data": raw.hex()})
            if len(raw) < 80:
                continue
            ptype, flags1 = raw[1] & 0x1F, raw[2]
            if st.get("fack") and ptype == 2 and flags1 & 0x04 and not flags1 & 0x08:
                s.sendto(fack_for(raw), addr)
            if st.get("answer_call") and ptype == 0:
                s.sendto(answer_for(raw), addr)

for i, st in enumerate(steps):
    socks[st.get("sock", "a")].sendto(bytes.fromhex(st["send"]), (dev, st.get("port", 34964)))
    if "wait" in st:
        collect(i, st, st["wait"])
    else:
        collect(i, st, deadline, st.get("answers", 1))
        collect(i, st, st.get("settle", 0))
if steps:
    collect(len(steps) - 1, steps[-1], settle)
end = time.monotonic() + deadline
while captured[0] < len(out) and time.monotonic() < end:
    time.sleep(0.02)
sn.stop()
wrpcap(pcap, sn.results)
print(json.dumps(out))
'''

# Seconds an answer may take on a busy machine.
ANSWER_WAIT = 10.0
# Seconds the last step goes on collecting after its answers: one beyond them still shows.
SETTLE = 0.3


def exchange(netns, dev_ip, steps, pcap):
    """Runs the steps from the controller namespace; returns what the device
    sent, as dicts with the step index, socket, source port and fields.

    A step with "wait" collects for that many seconds (for datagrams that
    must not come, or a count of them); one without it ends at its answer,
    or at its "answers" datagrams, at the latest after ANSWER_WAIT seconds,
    and then collects for its "settle" seconds (a datagram that must not
    follow them)."""
    for st in steps:
        st["send"] = st["send"].hex()
    res = netns.run_ctl("/usr/bin/python3", "-c", _TOOL, dev_ip, netns.peer, pcap, json.dumps(steps),
                        str(ANSWER_WAIT), str(SETTLE))
    got = []
    for d in json.loads(res.stdout.strip().splitlines()[-1]):
        raw = bytes.fromhex(d["data"])
        seen = parse(raw) if len(raw) >= 80 else {"size": len(raw)}
        seen.update(step=d["step"], sock=d["sock"], port=d["port"], raw=raw)
        got.append(seen)
    return got


def of_step(got, i):
    return [g for g in got if g["step"] == i]


def tshark_problems(pcap, src):
    """Malformed packets and expert warnings or errors in what src sent."""
    verbose = subprocess.run(["tshark", "-r", pcap, "-2", "-Y", f"ip.src=={src}", "-V"],
                             capture_output=True, text=True).stdout
    problems = [l for l in verbose.splitlines()
                if "Malformed" in l or re.search(r"\[Expert Info \((Warning|Error)", l)]
    return problems, verbose
