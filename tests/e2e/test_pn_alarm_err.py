"""The controller's ERR-RTA-PDU, as a controller sends it when it removes its
relation, during data exchange at 1 ms with the sample device.

The controller is the scripted one of pnio_ctl.py, run by this file itself
as a program in the controller namespace ("--peer SCENARIO.json", one JSON
line of results). It reads the device's frames on a socket of its own that
skips what its namespace sends and judges them by their kernel timestamps.
Its steps: Connect, PrmEnd and the answer to the ApplicationReady, outputs
every millisecond; ERR-RTA-PDUs that are not its relation's (another
station's MAC, another endpoint of its own, another endpoint of the
device's); then its own, the outputs still running, so only the ERR-RTA-PDU
can end the relation; then a new Connect with the same ARUUID, data
exchange and Release.

The frame, as recorded from a controller: to the device's MAC, EtherType
0x8892, FrameID 0xFE01, DestinationEndpoint the device's alarm reference
(its AlarmCRBlockRes), SourceEndpoint the controller's (its
AlarmCRBlockReq), PDUType 0x14 (ERR, version 1), AddFlags 0x11, SendSeqNum
0xFFFF, AckSeqNum 0xFFFE, VarPartLen 4, PNIO status CF 81 FD 14.
"""
import json
import os
import select
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import pnio_ctl as ctl  # noqa: E402
import rawsock  # noqa: E402

HOLD = ctl.HOLD_1MS
PERIOD = 0.001
STRANGER = bytes.fromhex("02000000" "0bad")
# The controller's LocalAlarmReference in pnio_ctl's AlarmCRBlockReq.
CTL_REF = 3
REMOVED = bytes.fromhex("cf81fd14")
ERR = 0x14


def err_rta(dev, src_mac, dst_ref, src_ref, status=REMOVED):
    f = (dev + src_mac + struct.pack(">HH", ctl.ETH_P_PN, 0xFE01)
         + struct.pack(">HHBBHHH", dst_ref, src_ref, ERR, 0x11, 0xFFFF, 0xFFFE, len(status)) + status)
    return f + bytes(max(0, 60 - len(f)))


# -- The controller: runs in the controller namespace ----------------------------

class Peer:
    def __init__(self, sc):
        self.sc = sc
        self.dev_mac = bytes.fromhex(sc["dev_mac"].replace(":", ""))
        self.lock = threading.Lock()
        self.inputs = []   # kernel times of the input frames
        self.rta = []      # (kernel time, DestinationEndpoint, SourceEndpoint, PDUType, VarPart) of the device's
        self.sock = rawsock.open_pn_input(sc["iface"])
        self.stop = threading.Event()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        self.c = ctl.Controller(sc["iface"], sc["dev_ip"], sc["dev_mac"], os.path.join(sc["tmp"], "ctl.pcap"),
                                rr=1, wdf=HOLD, dhf=HOLD)
        # The device's frames are read by this peer's own socket.
        self.c.rec.close()

    def read(self):
        while not self.stop.is_set():
            ready, _, _ = select.select([self.sock], [], [], 0.05)
            if not ready:
                continue
            data, anc, _flags, _addr = self.sock.recvmsg(2048, 256)
            if data[6:12] != self.dev_mac or data[12:14] != b"\x88\x92" or len(data) < 16:
                continue
            fid, d, t = int.from_bytes(data[14:16], "big"), data[16:], rawsock.kernel_time(anc, time.time())
            with self.lock:
                if fid == ctl.RT1_INPUT_FRAME_ID:
                    self.inputs.append(t)
                elif fid == 0xFE01 and len(d) >= 12:
                    dst, src, pdu, _flags, _s, _a, var_len = struct.unpack(">HHBBHHH", d[:12])
                    self.rta.append((t, dst, src, pdu, d[12:12 + var_len].hex()))

    def inputs_since(self, since):
        with self.lock:
            return [t for t in self.inputs if t >= since]

    def rta_since(self, since):
        with self.lock:
            return [r for r in self.rta if r[0] >= since]

    def relation(self):
        """Connect to data exchange; the device's alarm reference."""
        c = self.c
        status, blocks = c.connect()
        assert status == 0, f"Connect answered {status}"
        ref = [struct.unpack(">H", b[8:10])[0] for t, b in blocks if t == 0x8103][0]
        c.start_outputs(0x5A, PERIOD)
        assert c.prm_end()[0] == 0
        got = c.wait_call(3.0)
        assert got is not None, "no ApplicationReady"
        c.answer_call(got[1], got[2])
        t_ready = time.time()
        end = time.monotonic() + 5
        while len(self.inputs_since(t_ready)) < 100:
            assert time.monotonic() < end, "no input frames"
            time.sleep(0.02)
        return ref

    def gap_max(self, since, until):
        ts = [since] + [t for t in self.inputs_since(since) if t <= until] + [until]
        return max(b - a for a, b in zip(ts, ts[1:]))

    def run(self):
        out = {}
        ref = out["ref"] = self.relation()
        dev, own = self.dev_mac, self.c.mac
        # Not the relation's: another station, another endpoint of the
        # controller's, another of the device's.
        t_others = time.time()
        for frame in (err_rta(dev, STRANGER, ref, CTL_REF), err_rta(dev, own, ref, CTL_REF + 1),
                      err_rta(dev, own, ref + 1, CTL_REF)):
            self.c.raw.send(frame)
            time.sleep(0.2)
        now = time.time()
        out["others"] = {"rta": self.rta_since(t_others), "gap_max": self.gap_max(t_others, now),
                         "inputs": len(self.inputs_since(t_others))}
        # Its own, the outputs still running: the data-hold watchdog stays quiet.
        t_err = time.time()
        self.c.raw.send(err_rta(dev, own, ref, CTL_REF))
        end = time.monotonic() + 3
        while not [r for r in self.rta_since(t_err) if r[3] == ERR] and time.monotonic() < end:
            time.sleep(0.005)
        self.c.stop_outputs()
        time.sleep(0.5)
        errs = [r for r in self.rta_since(t_err) if r[3] == ERR]
        after = self.inputs_since(t_err)
        out["err"] = {"t": t_err, "device": errs, "inputs_after": len(after), "last_input": after[-1] if after else None,
                      "inputs_late": len(self.inputs_since(time.time() - 0.3))}
        # The same ARUUID again, to data exchange and its Release.
        self.relation()
        self.c.stop_outputs()
        out["release"] = self.c.release()[0]
        return out


def peer_main(path):
    # The sender thread must not wait the default 5 ms for the interpreter
    # lock while the reader takes frames.
    sys.setswitchinterval(0.0002)
    with open(path) as f:
        peer = Peer(json.load(f))
    try:
        out = peer.run()
    except AssertionError as e:
        out = {"error": str(e)}
    finally:
        peer.c.close()
        peer.stop.set()
    print(json.dumps(out), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "--peer":
        peer_main(sys.argv[2])
    sys.exit(0)


# -- The test ----------------------------------------------------------------------

import netutil  # noqa: E402
from test_pnio_connect import start  # noqa: E402


def test_controller_err_rta_ends_its_relation_and_the_same_aruuid_connects_again(device_factory, netns, tmp_path):
    dev, mac = start(device_factory, netns, tmp_path)
    path = tmp_path / "peer.json"
    path.write_text(json.dumps({"iface": netns.peer, "dev_ip": netutil.DEV_IP, "dev_mac": mac, "tmp": str(tmp_path)}))
    res = netns.run_ctl("chrt", "-f", "10", "/usr/bin/python3", os.path.abspath(__file__), "--peer", str(path),
                        timeout=120)
    out = json.loads(res.stdout.strip().splitlines()[-1])
    log = dev.output()
    assert "error" not in out, (out, res.stderr, log[-3000:])

    # The others change nothing: no alarm frame, the inputs go on.
    others = out["others"]
    assert others["rta"] == [] and others["inputs"] > 0 and others["gap_max"] < HOLD / 1e3, others
    ref = out["ref"]
    assert log.count("MAC: 02:00:00:00:0b:ad") == 1, log[-3000:]
    assert f"Alarm endpoint not found: {ref + 1}, MAC: " in log

    # Its own ends the relation at once: the device's ERR-RTA-PDU to the
    # controller's endpoint (reason 11), no input frame after it. The outputs
    # ran on, so no watchdog stands in for it; the bound is wide for this
    # VM's stalls (the main loop takes the frame within its 10 ms pass).
    err = out["err"]
    assert len(err["device"]) == 1, err
    t_dev, dst, src, _pdu, var = err["device"][0]
    assert (dst, src, var) == (CTL_REF, ref, "cf81fd0b"), err
    assert t_dev - err["t"] < 0.5, err
    assert err["last_input"] is None or err["last_input"] < t_dev, err
    assert err["inputs_late"] == 0, err
    print(f"ERR-RTA-PDU to the device's own after {(t_dev - err['t']) * 1e3:.1f} ms, "
          f"{err['inputs_after']} input frames after it")

    # Once torn down (one "closing AR" between the ERR-RTA-PDU and the next
    # relation), and only for the controller's own; the next Connect with
    # the same ARUUID is accepted and its relation lasts until its Release.
    assert log.count("received ERR-RTA-PDU") == 2, log[-3000:]
    last_err = log.rindex("received ERR-RTA-PDU")
    second = log.index("new AR [", last_err)
    assert log[:last_err].count("closing AR: ") == 0, log[-3000:]
    assert log[last_err:second].count("closing AR: ") == 1, log[last_err:second]
    assert "RX watchdog timeout" not in log and "already exists" not in log, log[-3000:]
    assert out["release"] == 0, out
    assert "target halted" not in log
