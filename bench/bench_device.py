#!/usr/bin/env python3
"""The sample device exchanging data at 1 ms for minutes (run as root).

Starts the sample device in a device namespace on a veth named eth1, gives
it its name and address by DCP, then plays the controller from the peer
namespace with the scripted controller of tests/e2e/pnio_ctl.py: Connect
with SendClockFactor 32 and ReductionRatio 1 (1 ms frames) both ways and the
given watchdog and data-hold factors, PrmEnd, the answer to the device's
ApplicationReady, then output frames every 1 ms from a raw-socket loop on a
thread of its own, their data changed every 100 ms, for the whole run. The
peer reads the device's input frames with kernel timestamps as they come.
Should the relation end (no input frame for a second), it is counted and
the controller connects again.

It reports:
  - AR aborts: relations the peer lost, and "closing AR" lines the device
    logged during the exchange;
  - gaps in the input frames' cycle counter, and between their capture
    timestamps, longer than the data-hold time;
  - the device's own count of input cycles, those it sent late and those it
    skipped, which it logs when a relation ends;
  - the input-period deviation: |gap - 1 ms| between consecutive input
    frames as the peer's kernel timestamps them: mean, p99, max;
  - the output data seen back: changes that came back in the input data
    (the sample copies its outputs once a second, so about one in ten), the
    time from a change to its first input frame, and input data that match
    no value sent;
  - the device's CPU time over the exchange in % of one core, for the whole
    process and per thread (/proc scheduler statistics), RSS total and
    anonymous at start and end (and the largest seen), and its threads.

  sudo /usr/bin/python3 bench/bench_device.py --minutes 10
  sudo /usr/bin/python3 bench/bench_device.py --seconds 30 [--hold 10] [--binary build/oxel_sample_device]
"""
import argparse
import array
import json
import os
import pathlib
import re
import select
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

PERIOD = 0.001
CHANGE = 0.1
LOST_AFTER = 1.0
CYCLES_RE = r"input EP cycles: (\d+), sent late: (\d+), skipped: (\d+)"


# -- Peer side: runs in the controller namespace -------------------------------

def establish(pnio_ctl, sc, pcap, sends, tries=3):
    """Connect, PrmEnd and the ApplicationReady answered, outputs running; the
    controller, or None with the reason of the last try. The time of every
    output frame sent goes into sends."""
    for _ in range(tries):
        c, why = establish_once(pnio_ctl, sc, pcap, sends)
        if c is not None:
            return c, None
        time.sleep(0.5)
    return None, why


def establish_once(pnio_ctl, sc, pcap, sends):
    c = pnio_ctl.Controller(sc["iface"], sc["dev_ip"], sc["dev_mac"], pcap, rr=1, wdf=sc["hold"], dhf=sc["hold"])
    send = c.send_output
    prio = threading.local()

    def timed(fill, iops=0x80):
        if not getattr(prio, "set", False):
            prio.set = True
            # Above the process's other threads (all SCHED_FIFO 10): the main
            # thread reading input frames must not hold the sender's CPU.
            try:
                os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(11))
            except OSError:
                pass
        sends.append(time.time())
        send(fill, iops)
    c.send_output = timed
    status, _ = c.connect()
    if status != 0:
        c.close()
        return None, f"Connect answered 0x{status or 0:08x}" if status is not None else "no Connect answer"
    c.start_outputs(1, PERIOD)
    status, _ = c.prm_end()
    got = c.wait_call(3.0) if status == 0 else None
    if got is None:
        c.close()
        return None, "no ApplicationReady" if status == 0 else f"PrmEnd answered {status}"
    c.answer_call(got[1], got[2])
    # The exchange reads the input frames itself, on the fly.
    c.rec.close()
    return c, None


def peer(sc):
    import pnio_ctl
    import rawsock
    # The sender thread must not wait the default 5 ms for the interpreter
    # lock while the main thread reads input frames.
    sys.setswitchinterval(0.0002)
    tmp = tempfile.mkdtemp(prefix="oxel-bench-dev-")
    pcap = os.path.join(tmp, "setup.pcap")
    dev_mac = bytes.fromhex(sc["dev_mac"].replace(":", ""))
    ts = array.array("d")           # capture time of each input frame
    cc = array.array("H")           # its cycle counter
    losses, setup_fail = [], None
    sent_at = {}                    # output fill -> when it was last set (capture clock)
    seen, ages, foreign = 0, [], 0
    last_in, fresh = None, True
    sends = array.array("d")
    ctl, why = establish(pnio_ctl, sc, pcap, sends)
    if ctl is None:
        print(json.dumps({"error": why}), flush=True)
        return
    s = rawsock.open_pn_input(sc["iface"])
    print("exchanging", flush=True)
    t_end = time.monotonic() + sc["seconds"]
    k, next_change = 0, time.monotonic()
    last_frame = time.monotonic()
    while time.monotonic() < t_end:
        now = time.monotonic()
        if now >= next_change:
            k += 1
            fill = 1 + k % 255
            sent_at[fill] = time.time()
            ctl.fill = fill
            next_change += CHANGE
        if now - last_frame > LOST_AFTER:
            # Whose stall it was: the controller's largest gap between output
            # frames in the 100 ms before the last input frame.
            # On the capture clock: the last input frame may have been read
            # well after it came (a reconnect leaves a backlog).
            t_last = ts[-1] if ts else time.time()
            near = [t for t in sends[-3000:] if t_last - 0.1 <= t <= t_last + 0.02]
            losses.append(max(((b - a) * 1e3 for a, b in zip(near, near[1:])), default=0.0))
            ctl.close()
            sends.append(float("nan"))
            ctl, why = establish(pnio_ctl, sc, pcap, sends)
            if ctl is None:
                setup_fail = why
                break
            last_frame, fresh = time.monotonic(), True
            continue
        ready, _, _ = select.select([s], [], [], 0.01)
        if not ready:
            continue
        data, anc, _flags, _addr = s.recvmsg(2048, 256)
        if data[6:12] != dev_mac:
            continue
        off = 18 if data[12:14] == b"\x81\x00" else 14
        if data[off - 2:off] != b"\x88\x92" or len(data) < off + 2 + pnio_ctl.DATA_LEN + 4:
            continue
        d = data[off + 2:]
        if int.from_bytes(data[off:off + 2], "big") != pnio_ctl.RT1_INPUT_FRAME_ID:
            continue
        last_frame = time.monotonic()
        t = rawsock.kernel_time(anc)
        ts.append(t)
        cc.append(int.from_bytes(d[pnio_ctl.DATA_LEN:pnio_ctl.DATA_LEN + 2], "big"))
        v = d[pnio_ctl.INPUT_DATA.start]
        if v != last_in:
            last_in = v
            if fresh:
                # What a new relation shows first is the previous one's last copy.
                fresh = False
            elif d[pnio_ctl.INPUT_DATA] != bytes([v]) * 64 or v not in sent_at or t - sent_at[v] > 2.0:
                # Before the first copy the inputs are the sample's zeros.
                foreign += v != 0
            else:
                seen += 1
                ages.append((t - sent_at[v]) * 1e3)
    print("releasing", flush=True)
    if ctl is not None:
        # Outputs until the relation is gone, or the device's watchdog ends it first.
        ctl.release()
        ctl.close()
    s.close()
    # Within each relation: a reconnect leaves a NaN between them.
    send_gaps = [(b - a) * 1e3 for a, b in zip(sends, sends[1:]) if a == a and b == b]
    print(json.dumps({"send_late": sum(1 for g in send_gaps if g > sc["hold"]), "send_gap_max": max(send_gaps, default=0),
                      "ts": ts.tobytes().hex(), "cc": cc.tobytes().hex(), "losses": losses, "setup_fail": setup_fail,
                      "changes": k, "seen": seen, "ages": ages, "foreign": foreign}), flush=True)


# -- Device side ----------------------------------------------------------------

def proc_status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, val = line.partition(":")
            if key in ("VmRSS", "RssAnon", "Threads"):
                out[key] = int(val.split()[0])
    return out


def thread_cpu(pid):
    """CPU time (ns) and times run (wake-ups) of each thread of the process,
    by thread id: (name, ns, runs)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                fields = f.read().split()
                out[tid] = (name, int(fields[0]), int(fields[2]))
        except OSError:
            pass
    return out


def summary(ts, cc, hold_ms):
    from benchutil import percentile
    gaps = [(b - a) * 1e6 for a, b in zip(ts, ts[1:])]
    dev_us = sorted(abs(g - PERIOD * 1e6) for g in gaps)
    steps = [((b - a) & 0xFFFF) * 31.25 for a, b in zip(cc, cc[1:])]
    return {
        "frames": len(ts), "span": ts[-1] - ts[0] if ts else 0.0,
        "dev_mean": statistics.mean(dev_us) if dev_us else None,
        "dev_p99": percentile(dev_us, 0.99) if dev_us else None,
        "dev_max": dev_us[-1] if dev_us else None,
        # A cycle the device did not send shows as a step of two cycles or more.
        "skipped": sum(round(x / (PERIOD * 1e6)) - 1 for x in steps if x >= 1.5 * PERIOD * 1e6),
        "counter_gaps": sum(1 for x in steps if x > hold_ms * 1000),
        "counter_gap_max": max(steps, default=0) / 1000,
        "capture_gaps": sum(1 for g in gaps if g > hold_ms * 1000),
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--minutes", type=float)
    ap.add_argument("--seconds", type=float)
    ap.add_argument("--hold", type=int, default=10, help="watchdog and data-hold factor (1 ms cycles), 10 or more")
    ap.add_argument("--binary", default=None)
    ap.add_argument("--peer", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.peer:
        with open(args.peer) as f:
            peer(json.load(f))
        return 0
    seconds = args.seconds if args.seconds is not None else (args.minutes or 1.0) * 60
    if args.hold < 10:
        ap.error("--hold: 10 or more (this VM stalls for 3 to 30 ms at times)")

    import benchutil
    import dcputil
    import netutil
    import rpcutil
    with benchutil.sample_device(args.binary) as (ns, dev), tempfile.TemporaryDirectory() as tmp:
        dev.wait_for("PROFINET ready")
        pid = dev.proc.pid
        rpcutil.address_by_dcp(ns, pathlib.Path(tmp), dev)
        mac = benchutil.device_mac(ns)
        got = dcputil.exchange(ns, mac, [dcputil.dcp_set(dcputil.set_block(2, 2, 0, b"bench-dev"))],
                               os.path.join(tmp, "name.pcap"))
        if [a["blocks"] for a in got] != [[((5, 4), b"\x02\x02\x00")]]:
            print("the device did not take its name:", got)
            return 1
        sc = {"iface": ns.peer, "dev_ip": netutil.DEV_IP, "dev_mac": mac, "seconds": seconds, "hold": args.hold}
        path = os.path.join(tmp, "peer.json")
        with open(path, "w") as f:
            json.dump(sc, f)
        # A controller sends from a real-time thread; so does this one (SCHED_FIFO),
        # below the device's own real-time threads.
        p = subprocess.Popen(["ip", "netns", "exec", ns.ctl, "chrt", "-f", "10", "/usr/bin/python3", os.path.abspath(__file__),
                              "--peer", path], stdout=subprocess.PIPE, text=True)
        first = p.stdout.readline().strip()
        if first != "exchanging":
            print("no exchange:", first, dev.output()[-2000:])
            p.wait()
            return 1
        log0 = len(dev.output())
        st0, cpu0, t0 = proc_status(pid), thread_cpu(pid), time.monotonic()
        rss_max = st0["VmRSS"]
        lines = []
        releasing = threading.Event()

        def read():
            for line in p.stdout:
                lines.append(line)
                if line.strip() == "releasing":
                    releasing.set()
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        while p.poll() is None and not releasing.is_set():
            releasing.wait(1.0)
            rss_max = max(rss_max, proc_status(pid)["VmRSS"])
        st1, cpu1, t1 = proc_status(pid), thread_cpu(pid), time.monotonic()
        log = dev.output()[log0:]
        p.wait(timeout=seconds + 120)
        reader.join()
        res = json.loads(lines[-1])
        # Each input endpoint reports its cycles when its relation ends (the release above).
        deadline = time.monotonic() + 5.0
        while time.monotonic() < deadline and len(re.findall(CYCLES_RE, dev.output()[log0:])) < len(res["losses"]) + 1:
            time.sleep(0.1)
        cycles = [tuple(int(x) for x in m) for m in re.findall(CYCLES_RE, dev.output()[log0:])]
    if "error" in res:
        print("no exchange:", res["error"])
        return 1
    ts = array.array("d", bytes.fromhex(res["ts"]))
    cc = array.array("H", bytes.fromhex(res["cc"]))
    s = summary(ts, cc, args.hold)
    wall = t1 - t0
    total = sum(c[1] for c in cpu1.values()) - sum(c[1] for c in cpu0.values())
    per = sorted(((cpu1[t][0], (cpu1[t][1] - cpu0.get(t, ("", 0, 0))[1]) / wall / 1e7,
                   (cpu1[t][2] - cpu0.get(t, ("", 0, 0))[2]) / wall) for t in cpu1), key=lambda x: -x[1])
    closes = len(re.findall(r"closing AR", log))
    lines_log = log.splitlines()
    why = [" | ".join(lines_log[max(0, i - 3):i + 1]) for i, line in enumerate(lines_log) if "closing AR" in line]
    print(f"exchange: {wall:.0f} s at 1 ms, watchdog and data-hold {args.hold} ms; "
          f"input frames {s['frames']} in {s['span']:.1f} s ({s['frames'] / max(s['span'], 1e-9):.0f}/s)")
    print(f"AR aborts: {len(res['losses'])} lost by the controller, {closes} \"closing AR\" logged by the device"
          + ("; the controller's largest output gap in the 100 ms before each loss (ms): "
             + ", ".join(f"{g:.1f}" for g in res["losses"]) if res["losses"] else "")
          + (f"; reconnect failed: {res['setup_fail']}" if res["setup_fail"] else ""))
    print(f"controller's output frames more than {args.hold} ms apart: {res['send_late']} "
          f"(largest gap {res['send_gap_max']:.1f} ms)")
    for w in why:
        print(f"  device log before it: {w}")
    print(f"gaps longer than {args.hold} ms: {s['counter_gaps']} in the cycle counter "
          f"(largest step {s['counter_gap_max']:.1f} ms), {s['capture_gaps']} between capture timestamps")
    if s["dev_mean"] is not None:
        print(f"input period deviation from 1 ms (us): mean {s['dev_mean']:.0f}, p99 {s['dev_p99']:.0f}, "
              f"max {s['dev_max']:.0f}; cycles skipped (cycle counter): {s['skipped']} "
              f"({100 * s['skipped'] / max(s['frames'] + s['skipped'], 1):.1f} %)")
    if cycles:
        print(f"device's input cycles (its own count, {len(cycles)} relation(s)): {sum(c[0] for c in cycles)}, "
              f"sent late {sum(c[1] for c in cycles)}, skipped {sum(c[2] for c in cycles)}")
    else:
        print("device's input cycles: not reported")
    ages = sorted(res["ages"])
    print(f"outputs seen back: {res['seen']} of {res['changes']} changes (the sample copies once a second)"
          + (f", change to input frame median {statistics.median(ages):.0f} ms, max {ages[-1]:.0f} ms" if ages else "")
          + f"; input data matching no output sent: {res['foreign']}")
    print(f"device CPU: {total / wall / 1e7:.1f} % of one core; per thread (% of a core, wake-ups/s, CPU per "
          f"wake-up): " + ", ".join(f"{n} {pc:.1f} % {r:.0f}/s {pc * 1e4 / r:.0f} us" for n, pc, r in per
                                    if pc >= 0.05 and r > 0))
    print(f"RSS (KiB): start {st0['VmRSS']} (anonymous {st0['RssAnon']}), end {st1['VmRSS']} "
          f"(anonymous {st1['RssAnon']}), largest {rss_max}; threads {st1['Threads']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
