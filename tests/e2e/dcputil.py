"""DCP as a controller-side tool speaks it: frames built and sent with scapy
from the controller namespace, the device's answers captured into a pcap
file, parsed here and dissected with tshark."""
import re
import struct
import subprocess

import netutil

DCP_MC = "01:0e:cf:00:00:00"

# For the capture tools: whether a frame the device sent is a DCP answer
# (Get, Set or Identify FrameID, ServiceType response), tagged or not.
ANSWER_TEST = r'''
def is_dcp_answer(raw):
    if raw[12:14] == b"\x81\x00":
        raw = raw[:12] + raw[16:]
    return raw[14:16] in (b"\xfe\xfd", b"\xfe\xff") and len(raw) > 17 and raw[17] == 1
'''

# Sends the given DCP frames (FrameID, DCP data as hex, and a count: that
# many copies back to back, with no pause before the next frame) to dst and
# captures every PROFINET frame the peer receives. With `answers` 0 the
# capture ends `wait` seconds after the last frame; otherwise once that many
# DCP answers came and SETTLE seconds more passed (an answer beyond them
# still shows), or at the latest `wait` seconds after the last frame.
_TOOL = r'''
import socket, sys, threading, time
from scapy.all import Ether, Raw, get_if_hwaddr, wrpcap
''' + netutil.CAPTURE + ANSWER_TEST + r'''
iface, dst, pcap = sys.argv[1], sys.argv[2], sys.argv[3]
wait, answers, settle = float(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
reqs = [r.split(":") for r in sys.argv[7:]]
own = get_if_hwaddr(iface)
out = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, 0)
out.bind((iface, 0))
seen = [0]
enough = threading.Event()
def count(p):
    if is_dcp_answer(bytes(p)):
        seen[0] += 1
        if answers and seen[0] >= answers:
            enough.set()
# Only what the device sends: PROFINET, tagged or not, not our own frames.
sn = capture(iface=iface, store=True, prn=count,
             lfilter=lambda p: p.haslayer(Ether) and p[Ether].src != own
             and bytes(p)[12:14] in (b"\x81\x00", b"\x88\x92"))
for fid, data, count_ in reqs:
    f = bytes(Ether(dst=dst, src=own, type=0x8892) / Raw(bytes.fromhex(fid + data)))
    for _ in range(int(count_)):
        out.send(f)
    if int(count_) == 1:
        time.sleep(0.05)
if answers:
    if enough.wait(wait):
        time.sleep(settle)
else:
    time.sleep(wait)
sn.stop()
wrpcap(pcap, sn.results)
'''

# Seconds an answer may take on a busy machine: a permanent Set flushes the
# address and stores the settings before it answers.
ANSWER_WAIT = 10.0
# Seconds the capture goes on after the answers it waits for.
SETTLE = 0.3


def be16(v):
    return struct.pack(">H", v)


def block(opt, sub, value=b""):
    b = bytes([opt, sub]) + be16(len(value)) + value
    return b + (b"\x00" if len(value) % 2 else b"")


def set_block(opt, sub, qual, value=b""):
    return block(opt, sub, be16(qual) + value)


def ip_value(ip, mask, gw="0.0.0.0"):
    return b"".join(bytes(int(x) for x in a.split(".")) for a in (ip, mask, gw))


def dcp(service, blocks, xid=0x1234, delay=1):
    return bytes([service, 0]) + struct.pack(">IHH", xid, delay, len(blocks)) + blocks


def identify(blocks=None, xid=0x1001, delay=1):
    return ("fefe", dcp(5, blocks if blocks is not None else block(0xFF, 0xFF), xid, delay))


def get(ids, xid=0x2001):
    return ("fefd", dcp(3, b"".join(be16(i) for i in ids), xid, 0))


def dcp_set(blocks, xid=0x3001):
    return ("fefd", dcp(4, blocks, xid, 0))


def burst(fid, data, count):
    """count copies of one frame, sent back to back before the next request."""
    return (fid, data, count)


def exchange(netns, dst, reqs, pcap, wait=None, answers=None):
    """Sends reqs from the controller namespace; returns the DCP frames the
    device sent back, as (frame id, service, type, xid, blocks).

    answers: the number of answers the requests get; the capture ends
    shortly after they came, or wait (ANSWER_WAIT unless given) seconds
    after the last request. Without it the capture lasts wait (1 s unless
    given) seconds after the last request: for answers that must not come."""
    if answers is None:
        answers, wait = 0, 1.0 if wait is None else wait
    elif wait is None:
        wait = ANSWER_WAIT
    args = [f"{r[0]}:{r[1].hex()}:{r[2] if len(r) > 2 else 1}" for r in reqs]
    netns.run_ctl("/usr/bin/python3", "-c", _TOOL, netns.peer, dst, pcap, str(wait), str(answers), str(SETTLE), *args)
    return parse_pcap(pcap)


def parse_pcap(pcap):
    from scapy.all import rdpcap
    out = []
    for p in rdpcap(pcap):
        raw = bytes(p)
        if raw[12:14] == b"\x81\x00":
            tci = struct.unpack(">H", raw[14:16])[0]
            raw = raw[:12] + raw[16:]
        else:
            tci = None
        if raw[12:14] != b"\x88\x92":
            continue
        fid = struct.unpack(">H", raw[14:16])[0]
        if fid not in (0xFEFC, 0xFEFD, 0xFEFF):
            continue
        hdr = raw[16:26]
        service, stype = hdr[0], hdr[1]
        xid, _, length = struct.unpack(">IHH", hdr[2:10])
        if stype != 1 and fid != 0xFEFC:
            continue
        blocks = parse_blocks(raw[26:26 + length])
        out.append({"fid": fid, "service": service, "type": stype, "xid": xid, "tci": tci,
                    "blocks": blocks, "dst": raw[0:6]})
    return out


def parse_blocks(data):
    blocks = []
    ofs = 0
    while ofs + 4 <= len(data):
        opt, sub, length = data[ofs], data[ofs + 1], struct.unpack(">H", data[ofs + 2:ofs + 4])[0]
        blocks.append(((opt, sub), data[ofs + 4:ofs + 4 + length]))
        ofs += 4 + length + (length % 2)
    return blocks


def tshark_problems(pcap):
    """Malformed packets and expert warnings or errors tshark finds in pcap."""
    verbose = subprocess.run(["tshark", "-r", pcap, "-V"], capture_output=True, text=True).stdout
    problems = [l for l in verbose.splitlines() if "Malformed" in l or re.search(r"\[Expert Info \((Warning|Error)", l)]
    expert = subprocess.run(["tshark", "-r", pcap, "-q", "-z", "expert"], capture_output=True, text=True).stdout
    for sect in ("Errors", "Warnings"):
        m = re.search(rf"^{sect} \((\d+)\)", expert, re.M)
        if m and int(m.group(1)) > 0:
            problems.append(f"{sect}: {m.group(1)}")
    return problems, verbose


def dissected_dcp_count(verbose):
    return len(re.findall(r"^PROFINET DCP", verbose, re.M))
