"""The start of data exchange with the sample device, end to end, as
controllers do it: the scripted controller of pnio_ctl.py in the peer
namespace (this file run as a program there, with a scenario) connects,
ends the parameterisation, answers the device's ApplicationReady and
exchanges cyclic data until its Release.

A controller may hold its output frames until it has answered the
ApplicationReady, which the device sends half a second after the end of
the parameterisation: with a data-hold time far below that (1 ms cycles,
data-hold factor 3) relation after relation reaches data exchange and ends
at its Release. So does one that sends its outputs from the Connect on, and
one in advanced start-up. A controller that answers and then sends nothing
is ended by the device's data-hold watchdog. An end of parameterisation
answered with an error status still gets its ApplicationReady.

This VM stops the threads of a process, or of the whole machine, for 3 ms
and more a few times a second: longer than a 3 ms data-hold time, after
which the device must end a relation. So a relation lost to the device's
watchdog between its answer and its Release is counted and another one
follows, within a small budget; a relation that gets no ApplicationReady,
or that ends in any other way, fails the test.

  test_device_start.py SCENARIO.json     (the peer side, in the peer namespace)
"""
import json
import os
import struct
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import netutil  # noqa: E402
import out_sender  # noqa: E402
import pnio_ctl as ctl  # noqa: E402

HERE = os.path.abspath(__file__)
SENDER = os.path.join(os.path.dirname(HERE), "out_sender.py")
PERIOD = 0.001          # SendClockFactor 32 x ReductionRatio 1: one cycle
# Output frames between the answer and the Release: a handful of data-hold
# times, short enough that this VM's stalls seldom fall into them.
EXCHANGE = 0.02
ERR_RTA_RELEASE = "cf81fd0f"     # ERR-RTA-PDU status, reason 15: Release
ERR_RTA_WATCHDOG = "cf81fd05"    # reason 5: the device's data-hold watchdog


# -- The peer side: runs in the peer namespace ---------------------------------

class Senders:
    """The output frames from two processes on two processors (out_sender.py),
    up before the first relation.

    This VM stalls a thread for more than the 3 ms data-hold time a few
    times a second; it seldom stalls two processors at once. Both give a
    cycle the same counter: the device takes its first frame and finds the
    other stale. The controller's first frame leaves right behind its
    answer, from the thread that sent it."""

    def __init__(self, sc):
        cpus = sorted(os.sched_getaffinity(0))
        self.sc = sc
        self.procs = [subprocess.Popen([sys.executable, SENDER, sc["iface"], sc["dev_mac"], str(cpu)],
                                       stdin=subprocess.PIPE) for cpu in sorted({cpus[0], cpus[-1]})]

    def command(self, text):
        for p in self.procs:
            p.stdin.write(text.encode() + b"\n")
            p.stdin.flush()

    def go(self, c, fill, first=False):
        if first:
            head = (c.dev_mac + c.mac + struct.pack(">HH", ctl.ETH_P_PN, c.out_frame_id) + bytes([fill] * 64)
                    + b"\x80" * 5)
            c.raw.send(out_sender.frame(head, 32 * self.sc["rr"]))
        self.command(f"go {c.out_frame_id} {fill} {self.sc['rr']} {self.sc['period']}")

    def stop(self):
        self.command("stop")

    def close(self):
        for p in self.procs:
            p.stdin.close()
        for p in self.procs:
            p.wait(timeout=10)


def err_rtas(c, since):
    """The PNIO status of each ERR-RTA-PDU the device sent since then, as hex."""
    return [d[12:16].hex() for _t, fid, d in c.rec.pn_frames(since) if fid == 0xFE01 and len(d) >= 16]


def wait_err_rta(c, since, seconds=10.0):
    end = time.monotonic() + seconds
    while not err_rtas(c, since) and time.monotonic() < end:
        time.sleep(0.01)
    return err_rtas(c, since)


def relation(c, senders, k, sc, silent=False):
    """One relation from its Connect to its Release, or with silent to its
    end by the device after an answer and no output frame; what the device
    answered."""
    r = {}
    fill = 0x10 + k
    st, _blocks = c.connect()
    r["connect"] = st
    if st != 0:
        return r
    try:
        if sc["outputs_from"] == "connect" and not silent:
            senders.go(c, fill)
        t_prm_end = time.monotonic()
        r["prm_end"] = c.prm_end()[0]
        got = c.wait_call()
        r["appready"] = got is not None
        if got is None:
            return r
        t, raw, addr = got
        r["appready_after"] = t - t_prm_end
        c.answer_call(raw, addr)
        t_answer = time.monotonic()
        if silent:
            r["err_rta"] = wait_err_rta(c, t_answer)
            ends = [t for t, fid, _d in c.rec.pn_frames(t_answer) if fid == 0xFE01]
            r["ended_after"] = ends[0] - t_answer if ends else None
            return r
        if sc["outputs_from"] == "answer":
            senders.go(c, fill, first=True)
        time.sleep(sc["exchange"])
        # The device takes one datagram a socket and main-loop pass: the
        # answer to a Read sent after the ApplicationReady's answer shows
        # that one taken, so the Release cannot overtake it.
        r["read"] = c.call(ctl.READ, ctl.read_hdr(0xAFF0, 0, 1))[0]
        t_release = time.monotonic()
        # The outputs go on until the answer: the Release, not a stall of
        # this side, is to end the relation.
        st, ans = c.release()
    finally:
        senders.stop()
    r["release"] = st
    r["release_answer"] = ans.hex()
    wait_err_rta(c, t_release)
    r["err_rta"] = err_rtas(c, t_prm_end)
    return r


def peer(sc):
    # The answer and the first output frame leave together: the main thread
    # must not wait the default 5 ms for the interpreter lock while the
    # recording thread holds it.
    sys.setswitchinterval(0.0002)
    c = ctl.Controller(sc["iface"], sc["dev_ip"], sc["dev_mac"], sc["pcap"], advanced=sc["advanced"], rr=sc["rr"],
                       wdf=sc["dhf"], dhf=sc["dhf"])
    senders = Senders(sc)
    out = {"relations": []}
    try:
        released = 0
        for k in range(sc["count"] + sc["lost_max"]):
            r = relation(c, senders, k, sc)
            out["relations"].append(r)
            if not r.get("appready"):
                break
            released += r["err_rta"] == [ERR_RTA_RELEASE]
            if released == sc["count"]:
                break
        out["silent"] = relation(c, senders, 0xEF, sc, silent=True)
    finally:
        senders.close()
        c.close()
        print(json.dumps(out), flush=True)


# -- The test side -----------------------------------------------------------------

def run_peer(netns, tmp_path, dev_mac, **scenario):
    sc = {"iface": netns.peer, "dev_ip": netutil.DEV_IP, "dev_mac": dev_mac, "pcap": str(tmp_path / "ctl.pcap"),
          "advanced": False, "exchange": EXCHANGE}
    sc.update(scenario)
    # One output frame per cycle.
    sc["period"] = sc["rr"] * PERIOD
    path = tmp_path / "scenario.json"
    path.write_text(json.dumps(sc))
    # A controller sends from a real-time thread; so does this one, below the
    # device's own real-time threads.
    res = netns.run_ctl("chrt", "-f", "10", "/usr/bin/python3", HERE, str(path), timeout=120)
    return json.loads(res.stdout.strip().splitlines()[-1])


def commissioned(device_factory, netns, tmp_path):
    """The sample device with its name and address, as a controller finds it; its MAC."""
    from test_pnio_connect import start
    return start(device_factory, netns, tmp_path)


# outputs_from: "answer" (only after the ApplicationReady's answer) or
# "connect"; count: relations that must end at their Release; lost_max: how
# many may be lost to this VM's stalls on the way.
CASES = [
    pytest.param(dict(outputs_from="answer", rr=1, dhf=3, count=10, lost_max=10),
                 id="legacy-1ms-dhf3-outputs-after-the-answer"),
    pytest.param(dict(outputs_from="connect", rr=32, dhf=3, count=3, lost_max=0),
                 id="legacy-32ms-dhf3-outputs-from-the-connect"),
    pytest.param(dict(outputs_from="answer", rr=1, dhf=3, count=3, lost_max=5, advanced=True),
                 id="advanced-1ms-dhf3-outputs-after-the-answer"),
]


def lost_to_the_watchdog(r):
    """Ended by the device's data-hold watchdog after its answer, before its Release was taken."""
    return r["err_rta"] == [ERR_RTA_WATCHDOG] and r["release"] != 0


@pytest.mark.parametrize("case", CASES)
def test_relations_reach_data_exchange_and_end_at_their_release(device_factory, netns, tmp_path, case):
    dev, mac = commissioned(device_factory, netns, tmp_path)
    out = run_peer(netns, tmp_path, mac, **case)
    log = dev.output()
    rels = out["relations"]
    released = 0
    for k, r in enumerate(rels):
        # Every one lives to its ApplicationReady, half a second after its
        # end of parameterisation, some hundred data-hold times.
        assert r["connect"] == 0 and r["prm_end"] == 0, (k, r)
        assert r["appready"], (k, r, log[-4000:])
        assert r["appready_after"] >= 0.45, (k, r)
        if lost_to_the_watchdog(r):
            continue
        # The relation was still there at its Release, and only the Release ended it.
        ans = bytes.fromhex(r["release_answer"])
        assert r["release"] == 0 and ans[:2] == b"\x81\x14" and ans[28:30] == b"\x00\x08", (k, r, log[-4000:])
        assert r["err_rta"] == [ERR_RTA_RELEASE], (k, r)
        released += 1
    lost = len(rels) - released
    print(f"{case}: {released} relations ended at their Release, {lost} lost to stalls")
    assert released == case["count"] and lost <= case["lost_max"], (rels, log[-4000:])
    # Answered, and not a frame after it: the watchdog runs from the answer.
    silent = out["silent"]
    assert silent["appready"] and silent["err_rta"] == [ERR_RTA_WATCHDOG], (silent, log[-4000:])
    assert 0 < silent["ended_after"] < 2.0, silent
    assert log.count("RX watchdog timeout for AR: 0") == lost + 1, log[-4000:]
    assert log.count("closing AR: ") == len(rels) + 1, log[-4000:]
    hold = "1 ms, timeout: 3 ms" if case["rr"] == 1 else "32 ms, timeout: 96 ms"
    assert log.count(f"output EP period: {hold}") == len(rels) + 1, log[-4000:]
    assert "target halted" not in log


def test_prm_end_answered_with_an_error_still_gets_its_application_ready(device_factory, netns, tmp_path):
    from test_pnio_connect import run_ctl
    dev, mac = commissioned(device_factory, netns, tmp_path)
    # ControlBlockProperties 1: carried out, answered 0xDD 0x81 0x14 0x09;
    # the session of that answer goes, the ApplicationReady does not.
    out, _pcap = run_ctl(netns, tmp_path, mac, prm_end_props=1, cyclic=1.0)
    assert out["prm_end"]["status"] == 0xDD811409, out
    assert out["appready"] is not None, dev.output()
    assert out["appready"]["after_prm_end"] >= 0.45, out["appready"]
    assert out["release"]["status"] == 0, out
    assert any(e.endswith(ERR_RTA_RELEASE) for e in out["err_rta"]), out
    assert "target halted" not in dev.output()


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        peer(json.load(f))
