#!/usr/bin/env python3
"""DCP Identify benchmark (run as root).

Starts the sample device (or the program given) in a device namespace on a veth named eth1,
then from the peer namespace sends Identify All requests with ResponseDelay 0
(the smallest delay DCP allows: 1 ms) to the DCP multicast address, one at a
time, and measures:
  - the response time: from the peer's send to the device's answer, median
    and p99 over the requests;
  - the device's CPU time per request: the CPU time of all its threads
    (/proc/<pid>/task/*/schedstat) over the run, minus the same over an idle
    period of equal length, divided by the requests.

  sudo /usr/bin/python3 bench/bench_dcp_identify.py [build/oxel_sample_device] [requests]
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import conftest  # noqa: E402  (namespaces and the device runner)
from benchutil import busy_run, cpu_line, device_in_namespace, latency_line  # noqa: E402

PEER_CODE = r"""
import socket, struct, sys, time
iface, n = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3)); s.bind((iface, 0))
src = bytes.fromhex(open(f"/sys/class/net/{iface}/address").read().strip().replace(":", ""))
lat = []
for k in range(n):
    xid = 0x10000 + k
    dcp = bytes([5, 0]) + struct.pack(">IHH", xid, 0, 4) + b"\xff\xff\x00\x00"
    f = bytes.fromhex("010ecf000000") + src + b"\x88\x92\xfe\xfe" + dcp
    f += bytes(max(0, 60 - len(f)))
    s.settimeout(1.0)
    t = time.perf_counter(); s.send(f)
    while True:
        try: d, a = s.recvfrom(2048)
        except socket.timeout: break
        # The kernel hands the answer over without its VLAN tag (it is in the
        # packet's metadata); either way FrameID 0xFEFF, then our Xid.
        if a[2] == 4:
            continue
        if d[12:14] == b"\x81\x00":
            d = d[:12] + d[16:]
        if d[12:14] == b"\x88\x92" and d[14:16] == b"\xfe\xff" and d[18:22] == struct.pack(">I", xid):
            lat.append((time.perf_counter() - t) * 1e6); break
    time.sleep(0.01)
print(" ".join(f"{x:.0f}" for x in lat))
"""


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else conftest.SAMPLE_BIN
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    with device_in_namespace(binary) as (ns, dev):
        time.sleep(0.5)
        res, busy, idle = busy_run(dev.proc.pid,
                                   lambda: ns.run_ctl("/usr/bin/python3", "-c", PEER_CODE, ns.peer, str(n)))
        lat = [float(x) for x in res.stdout.split()]
        if not lat:
            print("no answers")
            return
        print(latency_line("Identify response time", lat, n))
        print(cpu_line(busy, idle, n))


if __name__ == "__main__":
    main()
