#!/usr/bin/env python3
"""Port-data checks benchmark (run as root).

Runs the sample device (or the program given) with -e in a device namespace
on a veth named eth1 and measures its CPU time per second of an idle run:
the thread "OXEL Main" (where the checks run, every 10 ms pass) and all
threads (/proc/<pid>/task/*/schedstat). It alternates runs without port
checks and runs restarted on a stored port-data set (variable 27/27 of
"oxel_cm_nvs.bin") that checks the MAU type, the link state and the
neighbour, so that every pass reads the link for them; the medians of both
are printed. No relation is made.

  sudo /usr/bin/python3 bench/bench_pd_checks.py [build/oxel_sample_device] [seconds per run] [pairs]
"""
import os
import shutil
import statistics
import struct
import sys
import tempfile
import time

import benchutil
import dcputil
from benchutil import conftest
from netutil import Image

FILE = "oxel_cm_nvs.bin"
ID_PNIO = 27
VAR_PDPORTDATA = 27
SET_LEN = 318


def checks_image():
    """The stored set: CheckMAUType 16, CheckLinkState up, CheckPeers of one
    neighbour plc-1 / port-001; nothing adjusted."""
    def sub(flag, val):
        return struct.pack("<IH", flag, val)
    port, station = b"port-001", b"plc-1"
    peers = struct.pack("<IBB", 1, 1, len(port)) + port.ljust(14, b"\0") + bytes([len(station)]) + \
        station.ljust(255, b"\0")
    img = sub(0, 0) + sub(1, 16) + sub(1, 1) + peers + sub(0, 0) * 4
    assert len(img) == SET_LEN
    return img


def thread_ns(pid, name=None):
    """CPU time (ns) of the process's threads, or of the one called name."""
    if name is None:
        return benchutil.cpu_ns(pid)
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().strip() != name:
                    continue
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                return int(f.read().split()[0])
        except OSError:
            pass
    raise RuntimeError(f"no thread {name}")


def cpu_per_second(dev, seconds):
    """ms of CPU per second: (OXEL Main, all threads)."""
    pid = dev.proc.pid
    m0, a0, t0 = thread_ns(pid, "OXEL Main"), thread_ns(pid), time.monotonic()
    time.sleep(seconds)
    m1, a1, t1 = thread_ns(pid, "OXEL Main"), thread_ns(pid), time.monotonic()
    return (m1 - m0) / 1e6 / (t1 - t0), (a1 - a0) / 1e6 / (t1 - t0)


def start(ns, work, binary):
    dev = conftest.Device(ns, work, ["-e"], binary)
    dev.start()
    dev.wait_for("PROFINET stack ready")
    dev.wait_for("opened RAW channel for Ethertype: ETH_P_ALL")
    time.sleep(1.0)
    return dev


def stored_set(path, value):
    with open(path, "rb") as f:
        img = Image(f.read())
    rec = img.record(ID_PNIO, VAR_PDPORTDATA)
    if rec["total"] < SET_LEN:
        raise RuntimeError(f"variable 27/27 holds {rec['total']} bytes")
    img.raw[rec["ofs"] + 24:rec["ofs"] + 24 + SET_LEN] = value
    img.put32(rec["ofs"] + 16, SET_LEN)
    with open(path, "wb") as f:
        f.write(img.reseal())


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else conftest.SAMPLE_BIN
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    pairs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    ns = conftest.Netns()
    ns.up()
    work = tempfile.mkdtemp(prefix="oxel-bench-")
    path = os.path.join(work, FILE)
    dev = None
    try:
        # A permanent station name makes the device save its configuration,
        # into which the sets are then written.
        dev = start(ns, work, binary)
        req = dcputil.dcp_set(dcputil.set_block(2, 2, 1, b"bench-pd"))
        dcputil.exchange(ns, benchutil.device_mac(ns), [req], os.path.join(work, "dcp.pcap"))
        deadline = time.monotonic() + 5
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise RuntimeError(f"no {FILE} after a permanent DCP Set:\n{dev.output()}")
            time.sleep(0.1)
        time.sleep(0.5)
        dev.stop()

        runs = {False: [], True: []}
        for _ in range(pairs):
            for checks in (False, True):
                stored_set(path, checks_image() if checks else bytes(SET_LEN))
                dev = start(ns, work, binary)
                if checks:
                    # The MAU type (0 on a veth) differs from 16: the checks run.
                    dev.wait_for("MAU type mismatch")
                runs[checks].append(cpu_per_second(dev, seconds))
                dev.stop()
        for checks in (False, True):
            main_ms = statistics.median(r[0] for r in runs[checks])
            all_ms = statistics.median(r[1] for r in runs[checks])
            what = "MAU type, link state and neighbour checked" if checks else "no port checks"
            print(f"{what}: CPU per second, median of {pairs} runs of {seconds:.0f} s: "
                  f"OXEL Main {main_ms:.2f} ms, all threads {all_ms:.2f} ms")
    finally:
        if dev is not None:
            dev.stop()
        ns.down()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
