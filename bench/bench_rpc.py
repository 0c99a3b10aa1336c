#!/usr/bin/env python3
"""DCE RPC benchmark (run as root).

Starts the sample device (or the program given) in a device namespace on a
veth named eth1, gives it an address by DCP, then from the peer namespace
sends, one at a time and 10 to 20 ms apart (a random phase against the
device's 10 ms main-loop pass, which polls the sockets):
  - PINGs of new activities (answered NOCALL);
  - endpoint-mapper lookups, in pairs: a nil handle (the mapper's own entry
    and a handle), then that handle (the PROFINET entry; the handle is freed);
  - ReadImplicit requests of record I&M0 (0xAFF0) on new activities
    (answered with the 60-byte record from port 49152);
and measures for each kind:
  - the answer time: from the peer's send to the device's answer, median and
    p99 over the requests;
  - the device's CPU time per request: the CPU time of all its threads over
    the run, minus the same over an idle period of equal length.

  sudo /usr/bin/python3 bench/bench_rpc.py [build/oxel_sample_device] [requests]
"""
import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import conftest  # noqa: E402  (namespaces and the device runner)
import dcputil  # noqa: E402
import netutil  # noqa: E402
from benchutil import busy_run, cpu_line, device_in_namespace, latency_line  # noqa: E402

PEER_CODE = r"""
import random, socket, struct, sys, time, uuid
from scapy.layers.dcerpc import DceRpc4
dev, kind, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
EPM = uuid.UUID("e1af8308-5d1f-11c9-91a4-08002b14a0fa")
PNIO = uuid.UUID("dea00001-6c97-11d1-8271-00a02442df7d")
OBJ = uuid.UUID("dea00000-6c97-11d1-8271-00010001feed")
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 0))
s.settimeout(1.0)
def body(handle):
    return (struct.pack("<II", 0, 1) + bytes(16) + struct.pack("<I", 1) + bytes(16)
            + struct.pack("<HHII", 1, 0, 1, 0) + handle + struct.pack("<I", 1))
lat = []
handle = bytes(16)
for k in range(n):
    act = uuid.UUID(int=(0x77 << 96) | k)
    if kind == "ping":
        pdu = bytes(DceRpc4(ptype=1, endian=1, act_id=act))
    elif kind == "im0":
        act = uuid.UUID(int=(0x79 << 96) | k)
        req = (struct.pack(">HHBBH", 9, 60, 1, 0, k & 0xFFFF) + bytes(16)
               + struct.pack(">IHHHHI", 0, 0, 1, 0, 0xAFF0, 4096) + bytes(24))
        ndr = struct.pack("<IIIII", 4096, len(req), 4096, 0, len(req))
        pdu = bytes(DceRpc4(ptype=0, endian=1, flags1=0x20, if_id=PNIO, if_vers=1, opnum=5, object=OBJ,
                            act_id=act) / (ndr + req))
    else:
        pair = k // 2
        act = uuid.UUID(int=(0x78 << 96) | pair)
        pdu = bytes(DceRpc4(ptype=0, endian=1, flags1=0x20, if_id=EPM, if_vers=3, opnum=2, act_id=act,
                            seqnum=k % 2) / body(handle))
    t = time.perf_counter()
    s.sendto(pdu, (dev, 34964))
    try:
        d, _ = s.recvfrom(2048)
        # An I&M0 answer counts only when it is the whole record, status good.
        if kind != "im0" or (len(d) == 224 and d[80:84] == bytes(4)):
            lat.append((time.perf_counter() - t) * 1e6)
        if kind == "lookup":
            handle = d[84:100] if k % 2 == 0 else bytes(16)
    except socket.timeout:
        handle = bytes(16)
    # A random phase against the device's 10 ms main-loop pass.
    time.sleep(0.01 + random.random() * 0.01)
print(" ".join(f"{x:.0f}" for x in lat))
"""


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else conftest.SAMPLE_BIN
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    with device_in_namespace(binary) as (ns, dev):
        netutil.peer_address(ns)
        mac = re.search(r"link/ether ([0-9a-f:]{17})", ns.run_dev("ip", "link", "show", "eth1").stdout).group(1)
        req = dcputil.dcp_set(dcputil.set_block(1, 2, 0, dcputil.ip_value(netutil.DEV_IP, "255.255.255.0")))
        with tempfile.TemporaryDirectory() as tmp:
            dcputil.exchange(ns, mac, [req], os.path.join(tmp, "dcp.pcap"))
        while f"{netutil.DEV_IP}/24" not in netutil.dev_ipv4(ns):
            time.sleep(0.1)
        time.sleep(0.5)
        for kind, what in (("ping", "PING answer time"), ("lookup", "lookup answer time"),
                           ("im0", "ReadImplicit I&M0 answer time")):
            res, busy, idle = busy_run(dev.proc.pid, lambda: ns.run_ctl(
                "/usr/bin/python3", "-c", PEER_CODE, netutil.DEV_IP, kind, str(n)))
            print(latency_line(what, [float(x) for x in res.stdout.split()], n))
            print(cpu_line(busy, idle, n))


if __name__ == "__main__":
    main()
