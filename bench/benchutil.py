"""Shared pieces of the network benchmarks: the device program in a
namespace pair, its CPU time measured over a run and over an idle period of
the same length, and the latency summary."""
import contextlib
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import conftest  # noqa: E402  (namespaces and the device runner)


@contextlib.contextmanager
def device_in_namespace(binary):
    """The device program (with -e) in a device namespace, its Ethernet up;
    yields the namespace pair and the device, removes both afterwards."""
    ns = conftest.Netns()
    ns.up()
    work = tempfile.mkdtemp(prefix="oxel-bench-")
    dev = conftest.Device(ns, work, ["-e"], binary).start()
    try:
        # Both the sample and the stack test program log this line.
        dev.wait_for("PROFINET stack ready")
        dev.wait_for("opened RAW channel for Ethertype: ETH_P_ALL")
        yield ns, dev
    finally:
        dev.stop()
        ns.down()
        shutil.rmtree(work, ignore_errors=True)


def cpu_ns(pid):
    """CPU time of every thread of the process, in ns (scheduler statistics)."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def busy_run(pid, run):
    """Runs run(); returns its result, the device's CPU time during it and
    over an idle period just as long afterwards (both in ns)."""
    c0, t0 = cpu_ns(pid), time.monotonic()
    res = run()
    c1, t1 = cpu_ns(pid), time.monotonic()
    time.sleep(t1 - t0)
    c2 = cpu_ns(pid)
    return res, c1 - c0, c2 - c1


def latency_line(what, lat, n):
    """Median, p99 and maximum of the latencies (us), and how many came."""
    lat = sorted(lat)
    if not lat:
        return f"{what}: no answers"
    p99 = lat[min(len(lat) - 1, int(len(lat) * 0.99))]
    return (f"{what} (us): median {statistics.median(lat):.0f}, p99 {p99:.0f}, "
            f"max {lat[-1]:.0f} ({len(lat)}/{n} answered)")


def cpu_line(busy, idle, n):
    return (f"device CPU time per request: {max(busy - idle, 0) / n / 1e3:.0f} us "
            f"(all threads: {busy / 1e6:.1f} ms during the run, {idle / 1e6:.1f} ms idle "
            f"over the same time)")
