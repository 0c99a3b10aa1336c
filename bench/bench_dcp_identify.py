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
import statistics
import sys
import time

import benchutil


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else None
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    with benchutil.sample_device(binary) as (ns, dev):
        pid = dev.proc.pid
        c0, t0 = benchutil.cpu_ns(pid), time.monotonic()
        lat, _ = benchutil.probe(ns, n, 1.0, 0)
        c1, t1 = benchutil.cpu_ns(pid), time.monotonic()
        time.sleep(t1 - t0)
        c2 = benchutil.cpu_ns(pid)
        if not lat:
            print("no answers")
            return
        print(f"Identify response time (us): median {statistics.median(lat):.0f}, "
              f"p99 {benchutil.percentile(lat, 0.99):.0f}, max {lat[-1]:.0f} ({len(lat)}/{n} answered)")
        busy = (c1 - c0) - (c2 - c1)
        print(f"device CPU time per request: {max(busy, 0) / n / 1e3:.0f} us "
              f"(all threads: {(c1 - c0) / 1e6:.1f} ms during the run, {(c2 - c1) / 1e6:.1f} ms idle "
              f"over the same time)")


if __name__ == "__main__":
    main()
