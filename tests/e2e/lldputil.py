"""LLDP as a neighbour on the controller side meets it: frames built with
scapy's LLDP layers, sent from the controller namespace between the steps of
a script, and what the device sends there (LLDP and DCP answers) captured
into a pcap file, parsed here and dissected with tshark."""
import re
import struct
import subprocess

import dcputil
import netutil

LLDP_MC = "01:80:c2:00:00:0e"

# Runs steps on the peer while it captures every frame the device sends:
#   send:HEX       one whole Ethernet frame
#   sleep:S        seconds
#   lldp:N:S       waits until N LLDP frames were captured, at most S seconds
#   dcp:N:S        waits until N DCP answers were captured, at most S seconds
_TOOL = r'''
import sys, time
from scapy.all import Ether, Raw, get_if_hwaddr, sendp, wrpcap
''' + netutil.CAPTURE + dcputil.ANSWER_TEST + r'''
iface, pcap = sys.argv[1], sys.argv[2]
own = get_if_hwaddr(iface)
# The sniffer's results are there only once it stopped: LLDP frames and DCP
# answers are counted as they come.
seen = {"lldp": 0, "dcp": 0}
def count(p):
    raw = bytes(p)
    if raw[12:14] == b"\x88\xcc":
        seen["lldp"] += 1
    elif is_dcp_answer(raw):
        seen["dcp"] += 1
sn = capture(iface=iface, store=True, prn=count,
             lfilter=lambda p: p.haslayer(Ether) and p[Ether].src != own
             and bytes(p)[12:14] in (b"\x81\x00", b"\x88\x92", b"\x88\xcc"))
for step in sys.argv[3:]:
    kind, _, arg = step.partition(":")
    if kind == "send":
        raw = bytes.fromhex(arg)
        # The peer's own source address in place of the placeholder.
        if raw[6:12] == b"\x00" * 6:
            raw = raw[:6] + bytes.fromhex(own.replace(":", "")) + raw[12:]
        sendp(Raw(raw), iface=iface, verbose=False)
    elif kind == "sleep":
        time.sleep(float(arg))
    elif kind in seen:
        n, limit = arg.split(":")
        end = time.monotonic() + float(limit)
        while seen[kind] < int(n) and time.monotonic() < end:
            time.sleep(0.05)
time.sleep(0.3)
sn.stop()
wrpcap(pcap, sn.results)
'''


def neighbour(chassis, port, ttl, chassis_subtype=7, port_subtype=7, src="00:00:00:00:00:00"):
    """An LLDP frame of a neighbour, as scapy's LLDP layers build it (the
    placeholder source becomes the peer's own address)."""
    from scapy.all import Ether
    from scapy.contrib.lldp import (LLDPDUChassisID, LLDPDUEndOfLLDPDU, LLDPDUPortID, LLDPDUTimeToLive)
    frame = (Ether(dst=LLDP_MC, src=src, type=0x88CC)
             / LLDPDUChassisID(subtype=chassis_subtype, id=chassis)
             / LLDPDUPortID(subtype=port_subtype, id=port)
             / LLDPDUTimeToLive(ttl=ttl)
             / LLDPDUEndOfLLDPDU())
    return bytes(frame)


def dcp_frame(dst_mac, fid, data):
    """A whole untagged DCP frame from the peer (placeholder source)."""
    raw = bytes.fromhex(dst_mac.replace(":", "")) + bytes(6) + b"\x88\x92" + bytes.fromhex(fid) + data
    return raw + bytes(max(0, 60 - len(raw)))


def run(netns, pcap, steps):
    """Runs the steps on the peer; returns the frames the device sent, as
    (time, raw bytes)."""
    netns.run_ctl("/usr/bin/python3", "-c", _TOOL, netns.peer, pcap, *steps)
    from scapy.all import rdpcap
    return [(float(p.time), bytes(p)) for p in rdpcap(pcap)]


def lldp_frames(frames):
    return [(t, raw) for t, raw in frames if raw[12:14] == b"\x88\xcc"]


def tlvs(raw):
    """The TLVs after the Ethernet header, as (type, value) up to End."""
    out = []
    ofs = 14
    while ofs + 2 <= len(raw):
        hdr = struct.unpack(">H", raw[ofs:ofs + 2])[0]
        typ, length = hdr >> 9, hdr & 0x1FF
        if typ == 0:
            break
        out.append((typ, raw[ofs + 2:ofs + 2 + length]))
        ofs += 2 + length
    return out


def dissected_lldp_count(verbose):
    return len(re.findall(r"^Link Layer Discovery Protocol", verbose, re.M))


def tshark_lldp_fields(pcap, *fields):
    """One line per LLDP frame with the given tshark fields, tab-separated."""
    args = ["tshark", "-r", pcap, "-Y", "lldp", "-T", "fields"]
    for f in fields:
        args += ["-e", f]
    out = subprocess.run(args, capture_output=True, text=True).stdout
    return [line.split("\t") for line in out.splitlines()]
