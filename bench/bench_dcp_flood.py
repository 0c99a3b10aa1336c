#!/usr/bin/env python3
"""DCP under a flood (run as root).

Starts the sample device (or the program given) in a device namespace on a
veth named eth1. From the peer namespace an Identify by name is sent every
200 ms while a second process floods the device with minimum-size frames at a
fixed rate, one run per kind of flood:
  - none: the Identify alone;
  - frameid: EtherType 0x8892 with FrameID 0xFE00, which no handler takes,
    to the DCP multicast address 01-0E-CF-00-00-00;
  - broadcast: EtherType 0x88B5 to ff-ff-ff-ff-ff-ff.
For each run: the Identify requests answered, their response time (median,
p99, max), the flood rate reached and the device's CPU load.

  sudo /usr/bin/python3 bench/bench_dcp_flood.py [--binary build/oxel_sample_device]
      [--rate 50000] [--probes 50] [--kinds none,frameid,broadcast]
      [--cpus-device 2,3 --cpus-flood 4 --cpus-probe 5]

The --cpus-* options pin the device, the flood and the prober (taskset).
"""
import argparse
import statistics
import subprocess
import time

import benchutil

PERIOD = 0.2
TIMEOUT = 0.19
NAME = "bench-dev"

# Runs in the controller namespace: IFACE KIND RATE SECONDS. Sends frames
# RATE per second for SECONDS on a socket that receives nothing; prints the
# number sent and the time it took.
FLOOD_CODE = r"""
import socket, sys, time
iface, kind, rate, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, 0)
s.bind((iface, 0))
src = bytes.fromhex(open(f"/sys/class/net/{iface}/address").read().strip().replace(":", ""))
if kind == "frameid":
    f = bytes.fromhex("010ecf000000") + src + b"\x88\x92\xfe\x00"
else:
    f = b"\xff" * 6 + src + b"\x88\xb5"
f += bytes(60 - len(f))
n, gap = int(rate * seconds), 1.0 / rate
send, now = s.send, time.perf_counter
t0 = now()
for k in range(n):
    while now() < t0 + k * gap:
        pass
    send(f)
print(n, now() - t0)
"""


def taskset(cpus):
    return ["taskset", "-c", cpus] if cpus else []


def one_run(ns, dev, kind, rate, probes, args):
    pid = dev.proc.pid
    seconds = probes * PERIOD + 1.0
    flood = None
    if kind != "none":
        flood = subprocess.Popen(
            ["ip", "netns", "exec", ns.ctl, *taskset(args.cpus_flood), "/usr/bin/python3", "-c", FLOOD_CODE,
             ns.peer, kind, str(rate), str(seconds)],
            stdout=subprocess.PIPE, text=True)
        time.sleep(0.5)
    c0, t0 = benchutil.cpu_ns(pid), time.monotonic()
    try:
        lat, sent = benchutil.probe(ns, probes, TIMEOUT, PERIOD, NAME, taskset(args.cpus_probe))
    finally:
        c1, t1 = benchutil.cpu_ns(pid), time.monotonic()
        out = flood.communicate()[0].split() if flood else None
    load = (c1 - c0) / 1e9 / (t1 - t0) * 100
    line = f"{kind:9s}: {len(lat)}/{sent} Identify answered"
    if lat:
        line += (f", response time (us) median {statistics.median(lat):.0f}, "
                 f"p99 {benchutil.percentile(lat, 0.99):.0f}, max {lat[-1]:.0f}")
    if out:
        line += f"; flood {int(out[0]) / float(out[1]):.0f} frames/s"
    line += f"; device CPU {load:.0f} % of one core"
    print(line, flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary")
    ap.add_argument("--rate", type=float, default=50000)
    ap.add_argument("--probes", type=int, default=50)
    ap.add_argument("--kinds", default="none,frameid,broadcast")
    ap.add_argument("--cpus-device")
    ap.add_argument("--cpus-flood")
    ap.add_argument("--cpus-probe")
    args = ap.parse_args()
    with benchutil.sample_device(args.binary, taskset(args.cpus_device)) as (ns, dev):
        benchutil.probe(ns, 0, TIMEOUT, PERIOD, NAME, set_name=True)
        for kind in args.kinds.split(","):
            one_run(ns, dev, kind, args.rate, args.probes, args)
        assert dev.alive(), dev.output()


if __name__ == "__main__":
    main()
