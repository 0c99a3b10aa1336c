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
exchange and Release. A capture in the device's namespace ("--capture
IFACE STOPFILE") times the frames where the device sends and receives them:
its input frames after the controller's ERR-RTA-PDU came in.

The frame, as recorded from a controller: to the device's MAC, EtherType
0x8892, FrameID 0xFE01, DestinationEndpoint the device's alarm reference
(its AlarmCRBlockRes), SourceEndpoint the controller's (its
AlarmCRBlockReq), PDUType 0x14 (ERR, version 1), AddFlags 0x11, SendSeqNum
0xFFFF, AckSeqNum 0xFFFE, VarPartLen 4, PNIO status CF 81 FD 14; or, from a
controller that adds vendor data, VarPartLen 8 with VendorID and DeviceID
behind the status.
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
# The same status with a controller's VendorID and DeviceID behind it.
REMOVED_VENDOR = REMOVED + bytes.fromhex("002a" "0101")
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
        got = c.wait_call()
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
        out["mac"] = own.hex()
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
        self.c.raw.send(err_rta(dev, own, ref, CTL_REF, bytes.fromhex(self.sc["status"])))
        end = time.monotonic() + 3
        while not [r for r in self.rta_since(t_err) if r[3] == ERR] and time.monotonic() < end:
            time.sleep(0.005)
        self.c.stop_outputs()
        time.sleep(0.5)
        out["err"] = {"t": t_err, "device": [r for r in self.rta_since(t_err) if r[3] == ERR]}
        # The same ARUUID again, to data exchange and its Release.
        self.relation()
        self.c.stop_outputs()
        out["release"] = self.c.release()[0]
        return out


# -- The capture: runs in the device namespace ------------------------------------

def capture_main(iface, stop_path):
    """What passes the device's interface until STOP_PATH exists, with the
    kernel's times there: the ERR-RTA-PDUs it receives and sends, and the
    input frames it sends. A line "ready" once it reads, then one JSON line."""
    sock = rawsock.open_raw(iface)
    print("ready", flush=True)
    out = {"err_in": [], "err_out": [], "inputs": []}
    while not os.path.exists(stop_path):
        got = rawsock.receive(sock)
        if got is None:
            continue
        data, addr, sec, nsec = got
        ofs = 16 if data[12:14] == b"\x81\x00" else 12
        if data[ofs:ofs + 2] != b"\x88\x92" or len(data) < ofs + 4:
            continue
        fid, d, t = int.from_bytes(data[ofs + 2:ofs + 4], "big"), data[ofs + 4:], sec + nsec / 1e9
        outgoing = addr[2] == rawsock.PACKET_OUTGOING
        if fid == ctl.RT1_INPUT_FRAME_ID and outgoing:
            out["inputs"].append(t)
        elif fid in (0xFC01, 0xFE01) and len(d) >= 12 and d[4] == ERR:
            dst, src = struct.unpack(">HH", d[:4])
            out["err_out" if outgoing else "err_in"].append((t, data[6:12].hex(), dst, src))
    out["dropped"] = rawsock.dropped(sock)
    print(json.dumps(out), flush=True)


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
    elif sys.argv[1] == "--capture":
        capture_main(sys.argv[2], sys.argv[3])
    sys.exit(0)


# -- The test ----------------------------------------------------------------------

import subprocess  # noqa: E402

import pytest  # noqa: E402

import netutil  # noqa: E402
from test_pnio_connect import start  # noqa: E402


@pytest.mark.parametrize("status", [REMOVED, REMOVED_VENDOR], ids=["status", "status_and_vendor_data"])
def test_controller_err_rta_ends_its_relation_and_the_same_aruuid_connects_again(device_factory, netns, tmp_path,
                                                                                 status):
    dev, mac = start(device_factory, netns, tmp_path)
    path = tmp_path / "peer.json"
    path.write_text(json.dumps({"iface": netns.peer, "dev_ip": netutil.DEV_IP, "dev_mac": mac, "tmp": str(tmp_path),
                                "status": status.hex()}))
    # The device's side of the wire, read in its own namespace: what the
    # device sent after the frame reached its interface.
    stop = tmp_path / "capture.stop"
    cap = subprocess.Popen(["ip", "netns", "exec", netns.dev, "/usr/bin/python3", os.path.abspath(__file__),
                            "--capture", "eth1", str(stop)], stdout=subprocess.PIPE, text=True)
    try:
        assert cap.stdout.readline().strip() == "ready"
        res = netns.run_ctl("chrt", "-f", "10", "/usr/bin/python3", os.path.abspath(__file__), "--peer", str(path),
                            timeout=120)
    finally:
        stop.write_text("")
        try:
            cap_out = cap.communicate(timeout=30)[0]
        finally:
            if cap.poll() is None:
                cap.kill()
                cap.wait()
    seen = json.loads(cap_out.strip().splitlines()[-1])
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
    # controller's endpoint (reason 11). The outputs ran on, so no watchdog
    # stands in for it; the bound is wide for this VM's stalls (the main loop
    # sends it within its 10 ms pass).
    err = out["err"]
    assert len(err["device"]) == 1, err
    t_dev, dst, src, _pdu, var = err["device"][0]
    assert (dst, src, var) == (CTL_REF, ref, "cf81fd0b"), err
    assert t_dev - err["t"] < 0.5, err

    # The inputs stop within a cycle of the frame's arrival at the device's
    # interface, before the main loop takes the relation down. At most 3:
    # the frame on its way out as the ERR-RTA-PDU came in, one cycle for the
    # receive thread to act, and one for a stall of the whole VM, after which
    # the timer thread may run first (it sends once per expiry, it does not
    # catch up). A stall of the receive thread alone while the timer thread
    # sends on is not allowed for: a bound that wide would pass a device
    # that stops its inputs only in the main loop's pass (5 to 8 frames here).
    # None follows the device's own ERR-RTA-PDU. The next Connect comes
    # 0.5 s after that one, so a window of 0.4 s holds this relation's
    # frames only.
    assert seen["dropped"] == 0, seen["dropped"]
    own = [e for e in seen["err_in"] if e[1:] == [out["mac"], ref, CTL_REF]]
    assert len(own) == 1, seen["err_in"]
    t_in = own[0][0]
    dev_errs = [e for e in seen["err_out"] if t_in < e[0] < t_in + 0.4]
    assert len(dev_errs) == 1, seen["err_out"]
    after = [t for t in seen["inputs"] if t_in < t < t_in + 0.4]
    assert len(after) <= 3, [round((t - t_in) * 1e3, 2) for t in after]
    assert not after or after[-1] < dev_errs[0][0], (after, dev_errs)
    print(f"ERR-RTA-PDU to the device's own after {(dev_errs[0][0] - t_in) * 1e3:.1f} ms, "
          f"{len(after)} input frames after it")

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
