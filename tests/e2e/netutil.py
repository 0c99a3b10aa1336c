"""Helpers for the end-to-end tests of the network channels and the stored
configuration: UDP queries from the controller namespace, the addresses of
the namespace pair, and a reader of "oxel_cm_nvs.bin" of the tests' own."""
import re
import subprocess
import struct

# Inside the namespace pair only.
PEER_IP = "192.168.77.1"
DEV_IP = "192.168.77.2"
PREFIX = 24
ECHO_PORT = 7777
CTRL_PORT = 7778

# One datagram (hex) from the controller namespace, from address src
# ("" for any), sent again after each timeout; the answer as hex, exit code
# 3 when none came.
_DATAGRAM = r'''
import socket, sys
host, port, data, tries, timeout, src = (sys.argv[1], int(sys.argv[2]), bytes.fromhex(sys.argv[3]),
                                         int(sys.argv[4]), float(sys.argv[5]), sys.argv[6])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
if src:
    s.bind((src, 0))
s.settimeout(timeout)
for _ in range(tries):
    s.sendto(data, (host, port))
    try:
        ans, _ = s.recvfrom(65536)
    except socket.timeout:
        continue
    sys.stdout.write(ans.hex())
    sys.exit(0)
sys.exit(3)
'''


# For the capture tools run in the controller namespace: a scapy sniffer
# started and capturing, so what is sent from then on is in it.
CAPTURE = r'''
def capture(**kw):
    import threading
    from scapy.all import AsyncSniffer
    started = threading.Event()
    sn = AsyncSniffer(started_callback=started.set, **kw)
    sn.start()
    if not started.wait(30):
        sys.exit("the capture did not start")
    return sn
'''


def datagram(netns, host, port, data, tries=5, timeout=1.0, src=""):
    """Sends one datagram from the controller namespace (from address src
    where given); the answer's bytes, or None when none came."""
    res = netns.run_ctl("/usr/bin/python3", "-c", _DATAGRAM, host, str(port), data.hex(), str(tries), str(timeout),
                        src, check=False)
    return bytes.fromhex(res.stdout) if res.returncode == 0 else None


def query(netns, host, port, msg, tries=5, timeout=1.0):
    """Sends one text datagram ("*N": N bytes of "x") from the controller
    namespace; the answer text, or None when none came."""
    data = (b"x" * int(msg[1:])) if msg.startswith("*") else msg.encode()
    ans = datagram(netns, host, port, data, tries, timeout)
    return None if ans is None else ans.decode(errors="replace")


def mac_of(netns, ns, ifname):
    """The MAC address (aa:bb:...) of interface IFNAME in namespace NS."""
    out = subprocess.run(["ip", "-n", ns, "link", "show", ifname], capture_output=True, text=True,
                         check=True).stdout
    return re.search(r"link/ether ([0-9a-f:]{17})", out).group(1)


def peer_address(netns, ip=PEER_IP):
    netns.run_ctl("ip", "addr", "add", f"{ip}/{PREFIX}", "dev", netns.peer)


def dev_ipv4(netns):
    return netns.run_dev("ip", "-4", "-o", "addr", "show", "dev", "eth1").stdout


def dev_routes(netns):
    return netns.run_dev("ip", "-4", "route", "show").stdout


def dev_route_default(netns):
    return netns.run_dev("ip", "-4", "route", "show", "default").stdout.strip()


# ---------------------------------------------------------------------------
# The stored configuration image: header "Yelt", version 0x1001, record
# bytes, Fletcher-32 over them as little-endian 16-bit words; then records of
# six u32 (module, variable, flags, type, current size, capacity), the value
# and padding to 4.

def fletcher32(data):
    s1 = s2 = 0xFFFF
    words = [data[i] | (data[i + 1] << 8) for i in range(0, len(data) - 1, 2)]
    for i in range(0, len(words), 359):
        for w in words[i:i + 359]:
            s1 += w
            s2 += s1
        s1 = (s1 & 0xFFFF) + (s1 >> 16)
        s2 = (s2 & 0xFFFF) + (s2 >> 16)
    s1 = (s1 & 0xFFFF) + (s1 >> 16)
    s2 = (s2 & 0xFFFF) + (s2 >> 16)
    return (s2 << 16) | s1


class Image:
    def __init__(self, raw):
        if len(raw) < 16 or raw[:4] != b"Yelt":
            raise ValueError("magic")
        self.version, self.size, self.chksum = struct.unpack_from("<III", raw, 4)
        if self.version != 0x1001:
            raise ValueError("version")
        if self.size % 2 or 16 + self.size > len(raw):
            raise ValueError("size")
        if fletcher32(raw[16:16 + self.size]) != self.chksum:
            raise ValueError("checksum")
        self.raw = bytearray(raw)
        self.records = []
        pos, end = 16, 16 + self.size
        while pos < end:
            if end - pos < 24:
                raise ValueError("record header")
            mod, var, flags, typ, cur, total = struct.unpack_from("<6I", raw, pos)
            step = 24 + ((total + 3) & ~3)
            if step > end - pos or cur > total or flags & 1:
                raise ValueError("record")
            self.records.append(dict(mod=mod, var=var, flags=flags, type=typ, cur=cur, total=total, ofs=pos,
                                     value=bytes(raw[pos + 24:pos + 24 + cur])))
            pos += step

    def record(self, mod, var):
        return next(r for r in self.records if r["mod"] == mod and r["var"] == var)

    def put32(self, ofs, value):
        struct.pack_into("<I", self.raw, ofs, value)

    def reseal(self):
        self.put32(12, fletcher32(self.raw[16:16 + self.size]))
        return bytes(self.raw)
