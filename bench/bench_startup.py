#!/usr/bin/env python3
"""Start-up benchmark of the sample device (run as root).

Starts the device program N times in a device namespace on a veth named eth1,
each time in a fresh working directory (no stored configuration), and reports:
  - the time from starting the process to its log line "PROFINET ready"
    (median and maximum; the log is printed by the main loop, so a line shows
    up to one pass, 10 ms, after it was written);
  - its resident memory (VmRSS of /proc/PID/status) once start-up is over;
  - the "fixed memory usage" that the framework's static area logs when
    start-up ends.

  sudo /usr/bin/python3 bench/bench_startup.py [build/oxel_sample_device] [-n N]
"""
import argparse
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import conftest  # noqa: E402  (namespaces and the device runner)

READY = "PROFINET ready"
FIXED = re.compile(r"fixed memory usage: (\d+)/(\d+) bytes")


def vm_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_run(ns, binary):
    work = tempfile.mkdtemp(prefix="oxel-bench-")
    dev = conftest.Device(ns, work, ["-e"], binary)
    try:
        t0 = time.monotonic()
        dev.start()
        while READY not in dev.output():
            if not dev.alive() or time.monotonic() - t0 > 30:
                raise RuntimeError(f"device never got ready:\n{dev.output()}")
            time.sleep(0.001)
        ready = time.monotonic() - t0
        dev.wait_for("fixed memory usage: (")
        # Let the first passes of the main loop run before reading the memory.
        time.sleep(0.5)
        rss = vm_rss_kib(dev.proc.pid)
        fixed = FIXED.search(dev.output())
        return ready, rss, (int(fixed.group(1)), int(fixed.group(2))) if fixed else None
    finally:
        dev.stop()
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default=conftest.SAMPLE_BIN)
    ap.add_argument("-n", type=int, default=10, help="number of starts")
    args = ap.parse_args()
    ns = conftest.Netns()
    ns.up()
    try:
        runs = [one_run(ns, args.binary) for _ in range(args.n)]
    finally:
        ns.down()
    times = [r[0] * 1000 for r in runs]
    rss = [r[1] for r in runs]
    fixed = runs[-1][2]
    print(f"starts: {len(runs)}")
    print(f"start to \"{READY}\": median {statistics.median(times):.0f} ms, max {max(times):.0f} ms")
    print(f"VmRSS after start-up: median {statistics.median(rss):.0f} KiB, max {max(rss)} KiB")
    if fixed:
        print(f"fixed memory usage: {fixed[0]}/{fixed[1]} bytes ({round(100 * fixed[0] / fixed[1])}%)")


if __name__ == "__main__":
    main()
