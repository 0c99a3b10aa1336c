#!/usr/bin/env python3
"""Cyclic data benchmark (run as root).

Starts the sample device's test build (the hook that opens a relation, see
tests/e2e/pn_test_ar_hook.cpp) in a device namespace on a veth named eth1;
the peer namespace records what the device sends and sends output frames
every PERIOD ms (tests/e2e/crt_peer.py); once it does, a relation with
input and output CRs of SendClockFactor 32 and ReductionRatio 1 (1 ms
frames) opens, for SECONDS. It measures:
  - the input period deviation: the gaps between the device's input frames
    as the peer's kernel timestamps them, against 1 ms: mean, p99 and
    maximum of |gap - 1 ms|, and the frames seen against those expected;
  - the device's CPU time per second of the exchange (all threads), and per
    second of an idle period just as long afterwards (the relation ended by
    its watchdog).

  sudo /usr/bin/python3 bench/bench_crt.py [build/tests/oxel_sample_device_test_ar] [seconds] [period-ms]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import benchutil

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from crt_peer import read_pcap  # noqa: E402

PEER = os.path.join(os.path.dirname(__file__), "..", "tests", "e2e", "crt_peer.py")
INPUT_FRAME_ID = 0xC000


def open_ar(dev, ctl_mac):
    trigger = os.path.join(dev.workdir, "pn_test_ar_open")
    with open(trigger + ".tmp", "w") as f:
        # Watchdog 200 ms: Python's output frames on a loaded machine have gaps.
        f.write(f"mac {ctl_mac}\nuuid 161\nin_rr 1\nout_rr 1\nscf 32\ndhf 200\n")
    os.rename(trigger + ".tmp", trigger)
    deadline = time.monotonic() + 10
    while "test hook: AR 0 opened" not in dev.output():
        if time.monotonic() > deadline or "test hook: AR refused" in dev.output():
            raise RuntimeError(dev.output()[-2000:])
        time.sleep(0.01)


def main():
    root = os.path.join(os.path.dirname(__file__), "..")
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "tests", "oxel_sample_device_test_ar")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    period_ms = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
    with benchutil.sample_device(binary) as (ns, dev):
        pid = dev.proc.pid
        ctl_mac = ns.run_ctl("cat", f"/sys/class/net/{ns.peer}/address").stdout.strip()
        pcap = tempfile.mktemp(suffix=".pcap", prefix="oxel-bench-crt-")

        def run():
            peer = subprocess.Popen(["ip", "netns", "exec", ns.ctl, "/usr/bin/python3", PEER, ns.peer,
                                     benchutil.device_mac(ns), pcap, str(period_ms / 1000), f"good,{seconds},0x5a"],
                                    stdout=subprocess.PIPE, text=True)
            assert peer.stdout.readline().strip() == "sending"
            open_ar(dev, ctl_mac)
            out, _ = peer.communicate(timeout=seconds + 60)
            return out

        out, busy, idle = benchutil.busy_run(pid, run)
        frames = [t for t, f in read_pcap(pcap)
                  if len(f) >= 20 and f[12:14] == b"\x81\x00" and int.from_bytes(f[18:20], "big") == INPUT_FRAME_ID]
        os.unlink(pcap)
    gaps = [(b - a) * 1e6 for a, b in zip(frames, frames[1:])]
    dev_us = sorted(abs(g - 1000.0) for g in gaps)
    if not dev_us:
        print("no input frames recorded")
        return 1
    span = frames[-1] - frames[0]
    print(f"input frames: {len(frames)} in {span:.2f} s ({len(frames) / span:.0f}/s, expected 1000/s); "
          f"output frames sent: {out.split()[-1]}")
    print(f"input period deviation from 1 ms (us): mean {statistics.mean(dev_us):.0f}, "
          f"p99 {benchutil.percentile(dev_us, 0.99):.0f}, max {dev_us[-1]:.0f}; "
          f"mean gap {statistics.mean(gaps):.0f} us")
    print(f"device CPU time per second: {busy / seconds / 1e6:.1f} ms during the exchange, "
          f"{idle / seconds / 1e6:.1f} ms idle afterwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
