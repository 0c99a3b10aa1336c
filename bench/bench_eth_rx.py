#!/usr/bin/env python3
"""Receive-path benchmark of the raw Ethernet path (run as root).

Starts the device program in a device namespace on a veth named eth1, then
from the peer namespace:
  - sends bursts of high-priority frames (EtherType 0x88B5, command 1) at
    rising rates and reports the highest rate at which every frame reached
    the receive-thread handler (counted from its log lines);
  - measures the receive-to-handler round trip: one command-2 frame per
    sample makes the receive-thread handler send a burst, and the time from
    the peer's send to the first answer frame is an upper bound of the
    receive-to-handler latency (plus one transmit).

  sudo /usr/bin/python3 bench/bench_eth_rx.py [build/oxel_device]
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import conftest  # noqa: E402  (namespaces and the device runner)

PEER_CODE = r"""
import socket, sys, time
iface, mode, n, rate = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3)); s.bind((iface, 0))
src = open(f"/sys/class/net/{iface}/address").read().strip().replace(":", "")
def frame(cmd, k, t=0x88B5):
    b = bytes.fromhex("ffffffffffff" + src) + t.to_bytes(2, "big") + bytes([cmd]) + k.to_bytes(2, "big")
    return b + bytes(60 - len(b))
if mode == "flood":
    gap = 1.0 / rate; t0 = time.perf_counter()
    for k in range(n):
        while time.perf_counter() < t0 + k * gap: pass
        s.send(frame(1, k & 0xffff))
else:
    s.settimeout(1.0); lat = []
    for k in range(n):
        t = time.perf_counter(); s.send(frame(2, k))
        while True:
            try: d, a = s.recvfrom(2048)
            except socket.timeout: break
            if a[2] != 4 and d[12:14] == b"\x88\xb7":
                lat.append((time.perf_counter() - t) * 1e6); break
        time.sleep(0.02)
        while True:  # drain the rest of the burst
            s.settimeout(0.05)
            try: s.recvfrom(2048)
            except socket.timeout: break
        s.settimeout(1.0)
    print(" ".join(f"{x:.0f}" for x in lat))
"""


def main():
    if len(sys.argv) > 1:
        conftest.DEVICE_BIN = sys.argv[1]
    ns = conftest.Netns()
    ns.up()
    work = tempfile.mkdtemp(prefix="oxel-bench-")
    dev = conftest.Device(ns, work, ["-e"]).start()
    try:
        dev.wait_for("test application: main loop running")
        best = 0
        for rate in (1000, 2000, 5000, 10000, 20000, 50000):
            n = min(int(rate), 20000)
            before = dev.output().count("appl: high frame")
            ns.run_ctl("/usr/bin/python3", "-c", PEER_CODE, ns.peer, "flood", str(n), str(rate))
            time.sleep(1.0)
            got = dev.output().count("appl: high frame") - before
            print(f"rate {rate:6d} frames/s: {got}/{n} handled")
            if got < n:
                break
            best = rate
        print(f"highest rate without drops: {best} frames/s")
        res = ns.run_ctl("/usr/bin/python3", "-c", PEER_CODE, ns.peer, "rtt", "200", "0")
        lat = [float(x) for x in res.stdout.split()]
        if lat:
            lat.sort()
            print(f"receive-to-handler-to-wire (us): median {statistics.median(lat):.0f}, "
                  f"p99 {lat[int(len(lat) * 0.99) - 1]:.0f}, max {lat[-1]:.0f} ({len(lat)} samples)")
    finally:
        dev.stop()
        ns.down()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
