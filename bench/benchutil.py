"""Shared pieces of the network benchmarks: the device program in a
namespace pair, the Identify prober that plays the controller, the device's
CPU time measured over a run and over an idle period of the same length, and
the latency summary."""
import contextlib
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import conftest  # noqa: E402  (namespaces and the device runner)

# Runs in the controller namespace:
#   IFACE N TIMEOUT PERIOD NAME DEVMAC
# sends N Identify requests (ResponseDelay 0, the smallest delay DCP allows:
# 1 ms) to the DCP multicast address: Identify All when NAME is "-", else
# Identify by NAME; with a DEVMAC (not "-") the name is first given to that
# device with a temporary DCP Set. Requests start PERIOD seconds apart (0: 10 ms after the
# previous answer); each waits up to TIMEOUT for its answer. Prints the
# response times in us on one line, then the number of requests sent.
PROBE_CODE = r"""
import socket, struct, sys, time
iface, n, timeout, period, name, devmac = sys.argv[1:7]
n, timeout, period = int(n), float(timeout), float(period)
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
# What this namespace sends (a flood among it) is not ours to read.
s.setsockopt(263, 23, 1)  # SOL_PACKET, PACKET_IGNORE_OUTGOING
s.bind((iface, 0))
src = bytes.fromhex(open(f"/sys/class/net/{iface}/address").read().strip().replace(":", ""))

def block(opt, sub, value):
    b = struct.pack(">BBH", opt, sub, len(value)) + value
    return b + (b"\x00" if len(value) % 2 else b"")

def send(dst, fid, service, xid, blocks):
    f = dst + src + b"\x88\x92" + struct.pack(">HBBIHH", fid, service, 0, xid, 0, len(blocks)) + blocks
    s.send(f + bytes(max(0, 60 - len(f))))

def answer(fid, service, xid, until):
    while True:
        left = until - time.perf_counter()
        if left <= 0:
            return False
        s.settimeout(left)
        try: d, a = s.recvfrom(2048)
        except socket.timeout: return False
        if a[2] == 4:
            continue
        # The kernel hands the answer over without its VLAN tag (it is in the
        # packet's metadata); either way the FrameID, then the Xid.
        if d[12:14] == b"\x81\x00":
            d = d[:12] + d[16:]
        if d[12:14] == b"\x88\x92" and d[14:16] == struct.pack(">H", fid) and d[16] == service \
                and d[18:22] == struct.pack(">I", xid):
            return True

mc = bytes.fromhex("010ecf000000")
filt = block(0xFF, 0xFF, b"") if name == "-" else block(2, 2, name.encode())
if devmac != "-":
    send(bytes.fromhex(devmac.replace(":", "")), 0xFEFD, 4, 0xFFFF, block(2, 2, b"\x00\x00" + name.encode()))
    if not answer(0xFEFD, 4, 0xFFFF, time.perf_counter() + 2.0):
        sys.exit("the device did not answer the Set of its name")
lat = []
t0 = time.perf_counter()
for k in range(n):
    if period > 0:
        while time.perf_counter() < t0 + k * period:
            time.sleep(0.001)
    xid = 0x10000 + k
    t = time.perf_counter()
    send(mc, 0xFEFE, 5, xid, filt)
    if answer(0xFEFF, 5, xid, t + timeout):
        lat.append((time.perf_counter() - t) * 1e6)
    if period <= 0:
        time.sleep(0.01)
print(" ".join(f"{x:.0f}" for x in lat))
print(n)
"""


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


@contextlib.contextmanager
def sample_device(binary=None, prefix=None):
    """The device program (the sample by default) started with -e in a
    fresh namespace pair and working directory, ready for DCP; prefix is
    put before it (taskset, for one). Yields (namespaces, device)."""
    ns = conftest.Netns()
    ns.up()
    work = tempfile.mkdtemp(prefix="oxel-bench-")
    dev = conftest.Device(ns, work, ["-e"], binary or conftest.SAMPLE_BIN)
    if prefix:
        dev.binary, dev.args = prefix[0], list(prefix[1:]) + [dev.binary] + dev.args
    try:
        dev.start()
        # Both the sample and the stack test program log this line.
        dev.wait_for("PROFINET stack ready")
        dev.wait_for("opened RAW channel for Ethertype: ETH_P_ALL")
        time.sleep(0.5)
        yield ns, dev
    finally:
        dev.stop()
        ns.down()
        shutil.rmtree(work, ignore_errors=True)


# The device program in a namespace pair, for the benchmarks of other protocols.
device_in_namespace = sample_device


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
    return (f"{what} (us): median {statistics.median(lat):.0f}, p99 {percentile(lat, 0.99):.0f}, "
            f"max {lat[-1]:.0f} ({len(lat)}/{n} answered)")


def cpu_line(busy, idle, n):
    return (f"device CPU time per request: {max(busy - idle, 0) / n / 1e3:.0f} us "
            f"(all threads: {busy / 1e6:.1f} ms during the run, {idle / 1e6:.1f} ms idle "
            f"over the same time)")


def device_mac(ns):
    return ns.run_dev("cat", "/sys/class/net/eth1/address").stdout.strip()


def probe(ns, n, timeout, period, name="-", prefix=(), set_name=False):
    """Runs the prober in the controller namespace (set_name: the device is
    given the name first); returns the sorted response times (us) and the
    number of requests sent."""
    res = ns.run_ctl(*prefix, "/usr/bin/python3", "-c", PROBE_CODE, ns.peer, str(n), str(timeout), str(period),
                     name, device_mac(ns) if set_name else "-", check=False)
    if res.returncode != 0:
        raise RuntimeError(res.stderr)
    lines = res.stdout.splitlines()
    return sorted(float(x) for x in lines[0].split()), int(lines[1])


def percentile(sorted_vals, q):
    return sorted_vals[min(len(sorted_vals) - 1, int(len(sorted_vals) * q))]
