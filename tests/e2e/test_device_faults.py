"""Faults, bad input and floods while the sample device exchanges data with
a controller at 1 ms.

The device is the sample program in the device namespace; the controller is
the scripted controller of pnio_ctl.py, run by this file itself as a program
in the controller namespace ("--peer"): it takes commands from the test on
its standard input (connect, wait for the data, for their loss, fall
silent, Identify, Read, release) and answers each with one JSON line. Its
output frames come from pnio_ctl's raw-socket sender thread; it reads the
device's frames on a socket of its own that skips what its namespace sends,
so the floods and bad frames sent beside it cost it nothing, and it judges
the input frames by their kernel timestamps.

Each case runs during a relation exchanging data at 1 ms (SendClockFactor
32, ReductionRatio 1):
  - the link taken down and up again on the controller's end;
  - the device killed and started again in the same working directory;
  - the controller falling silent;
  - malformed DCP, RPC, Connect, Write, Read and Control, alarm and LLDP
    frames from a second address, one every millisecond;
  - a flood of broadcasts and of PROFINET frames of unknown FrameIDs at
    50,000 frames/s.
"""
import json
import os
import queue
import random
import select
import socket
import struct
import subprocess
import sys
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import dcputil  # noqa: E402
import netutil  # noqa: E402
import pnio_ctl as ctl  # noqa: E402
import rawsock  # noqa: E402

# Watchdog and data-hold factor of both CRs, in 1 ms cycles: short enough
# that the loss of the data is seen at once.
HOLD = ctl.HOLD_1MS
PERIOD = 0.001
NAME = b"dev-faults"
# The second station on the controller's side, a macvlan on its interface.
BAD_MAC = "02:00:00:00:0b:ad"
BAD_IP = "192.168.77.5"
FLOOD_RATE = 50000
FLOOD_SECONDS = 10.0
ETH_P_PN = 0x8892
DCP_MC = bytes.fromhex("010ecf000000")


# -- The controller: runs in the controller namespace ----------------------------

class Peer:
    """The controller's side: its relations one after another, and what the
    device sent, read as it comes."""

    def __init__(self, sc):
        self.pc = ctl
        self.iface, self.dev_ip, self.dev_mac_text = sc["iface"], sc["dev_ip"], sc["dev_mac"]
        self.dev_mac = bytes.fromhex(sc["dev_mac"].replace(":", ""))
        self.tmp = sc["tmp"]
        self.ctl = None
        self.seq = 0
        self.relations = 0
        self.last_out = 0.0
        self.lock = threading.Lock()
        self.inputs = []            # (kernel time, first data byte, IOPS) of each input frame
        self.rta = []               # (kernel time, FrameID, PDU type, VarPart) of the device's alarm frames
        self.dcp = queue.Queue()    # (kernel time, frame) of the device's DCP answers
        # What this namespace sends (floods, bad frames, our outputs) is not ours to read.
        self.sock = rawsock.open_pn_input(self.iface)
        self.own_mac = self.sock.getsockname()[4]
        self.drops = 0
        self.stop = threading.Event()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        while not self.stop.is_set():
            try:
                ready, _, _ = select.select([self.sock], [], [], 0.05)
                if not ready:
                    continue
                data, anc, _flags, _addr = self.sock.recvmsg(2048, 256)
            except OSError:
                # The link went down under the socket: it reports that once.
                time.sleep(0.01)
                continue
            if data[6:12] != self.dev_mac:
                continue
            off = 18 if data[12:14] == b"\x81\x00" else 14
            if data[off - 2:off] != b"\x88\x92" or len(data) < off + 2:
                continue
            fid, d, t = int.from_bytes(data[off:off + 2], "big"), data[off + 2:], rawsock.kernel_time(anc, time.time())
            if fid == self.pc.RT1_INPUT_FRAME_ID and len(d) >= self.pc.DATA_LEN:
                with self.lock:
                    self.inputs.append((t, d[self.pc.INPUT_DATA.start], d[self.pc.INPUT_IOPS]))
            elif fid in (0xFC01, 0xFE01) and len(d) >= 12:
                var_len = int.from_bytes(d[10:12], "big")
                with self.lock:
                    self.rta.append((t, fid, d[4], d[12:12 + var_len].hex()))
            elif fid in (0xFEFD, 0xFEFF):
                self.dcp.put((t, data))

    def inputs_since(self, since):
        with self.lock:
            return [x for x in self.inputs if x[0] >= since]

    def last_input(self):
        with self.lock:
            return self.inputs[-1][0] if self.inputs else 0.0

    def controller(self, hold):
        peer = self

        class Ctl(self.pc.Controller):
            def send_output(self, fill, iops=0x80):
                try:
                    super().send_output(fill, iops)
                except OSError:
                    # The link is down: a controller keeps its schedule.
                    pass
                peer.last_out = time.time()

        self.relations += 1
        c = Ctl(self.iface, self.dev_ip, self.dev_mac_text, os.path.join(self.tmp, f"ctl{self.relations}.pcap"),
                rr=1, wdf=hold, dhf=hold)
        # The device's frames are read by this peer's own socket.
        c.rec.close()
        # One activity for every relation, as one controller has: its numbers go on rising.
        c.seq = self.seq
        return c

    def drop(self):
        if self.ctl is not None:
            self.seq = self.ctl.seq
            self.ctl.close()
            self.ctl = None

    # -- Commands ----------------------------------------------------------
    def do_connect(self, hold=HOLD, fill=0x5A, tries=1, interval=0.3, writes=()):
        """Connect, outputs from then on, the writes (hex), PrmEnd,
        ApplicationReady answered; with tries, again after interval until
        the device is there."""
        why = None
        for k in range(tries):
            self.drop()
            c = self.ctl = self.controller(hold)
            t0 = time.time()
            status, _blocks = c.connect()
            if status != 0:
                why = "no Connect answer" if status is None else f"Connect answered 0x{status:08x}"
                self.drop()
                time.sleep(interval)
                continue
            c.start_outputs(fill, PERIOD)
            written = [c.write(bytes.fromhex(w))[0] for w in writes]
            st, _ = c.prm_end()
            got = c.wait_call() if st == 0 else None
            if got is None:
                why = f"PrmEnd answered {st}" if st != 0 else "no ApplicationReady"
                self.drop()
                time.sleep(interval)
                continue
            c.answer_call(got[1], got[2])
            return {"status": 0, "tries": k + 1, "t_connect": t0, "t_ready": time.time(), "writes": written}
        return {"status": None, "why": why}

    def do_wait_flow(self, fill, since, timeout=4.0):
        """Waits until the inputs carry fill with IOPS good (the sample
        copies its outputs once a second)."""
        self.ctl.fill = fill
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for t, v, iops in self.inputs_since(since):
                if v == fill and iops == 0x80:
                    return {"looped": True, "at": t}
            time.sleep(0.02)
        return {"looped": False, "inputs": len(self.inputs_since(since))}

    def do_stats(self, since, until=None):
        """The input frames between since and until (kernel times): how many,
        and their gaps longer than the data-hold time."""
        ts = [t for t, _v, _i in self.inputs_since(since) if until is None or t <= until]
        # Up to now: frames that stopped are the longest gap of all.
        gaps = [(b - a) * 1e3 for a, b in zip([since] + ts, ts + [until or time.time()])]
        with self.lock:
            rta = [list(r) for r in self.rta if r[0] >= since]
        # Frames the reader's buffer lost would read as a gap of the device's.
        self.drops += rawsock.dropped(self.sock)
        return {"frames": len(ts), "gap_max_ms": max(gaps, default=0.0), "span": ts[-1] - ts[0] if ts else 0.0,
                "rta": rta, "drops": self.drops}

    def do_wait_lost(self, hold=HOLD, timeout=5.0):
        """The controller's watchdog: no input frame for the data-hold time
        ends its relation (its outputs stop, its sockets close)."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            last = self.last_input()
            now = time.time()
            if now - last > hold / 1e3:
                self.drop()
                return {"lost": True, "last_input": last, "seen_at": now}
            time.sleep(0.002)
        return {"lost": False}

    def do_silence(self):
        """Outputs stop, nothing else."""
        self.ctl.stop_outputs()
        return {"last_out": self.last_out}

    def do_wait_quiet(self, quiet=1.0, timeout=10.0):
        """Waits until no input frame came for quiet seconds."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            last = self.last_input()
            if time.time() - last > quiet:
                return {"quiet": True, "last_input": last}
            time.sleep(0.05)
        return {"quiet": False}

    def identify(self, name, xid, timeout):
        req = dcputil.dcp(5, dcputil.block(2, 2, name), xid, 1)
        frame = DCP_MC + self.own_mac + struct.pack(">HH", ETH_P_PN, 0xFEFE) + req
        t0 = time.time()
        self.sock.send(frame + bytes(max(0, 60 - len(frame))))
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            try:
                t, data = self.dcp.get(timeout=left)
            except queue.Empty:
                return None
            off = 18 if data[12:14] == b"\x81\x00" else 14
            d = data[off:]
            if d[:2] == b"\xfe\xff" and d[2] == 5 and d[3] == 1 and struct.unpack(">I", d[4:8])[0] == xid:
                length = struct.unpack(">H", d[10:12])[0]
                blocks = dcputil.parse_blocks(d[12:12 + length])
                return {"ms": (t - t0) * 1e3, "blocks": [[o, s, v.hex()] for (o, s), v in blocks]}

    def do_identify(self, name, seconds=0.0, every=0.5, timeout=5.0):
        """Identify by name, once or every `every` seconds for that long: the
        answers (None for one that did not come in time)."""
        out, k = [], 0
        end = time.monotonic() + seconds
        while True:
            k += 1
            t = time.monotonic()
            out.append(self.identify(name.encode(), 0x7000 + k, timeout))
            if time.monotonic() >= end:
                return {"answers": out}
            time.sleep(max(0.0, t + every - time.monotonic()))

    def do_read_im0(self, within=1.0):
        """A Read of I&M0 in the relation, sent again each second without an
        answer (as a controller repeats a call) until within seconds passed."""
        hdr = self.pc.read_hdr(0xAFF0, 0, 1, seq=7)
        t0, tries = time.monotonic(), 0
        while True:
            tries += 1
            status, data = self.ctl.call(self.pc.READ, hdr, wait=1.0)
            if status is not None or time.monotonic() - t0 >= within:
                return {"status": status, "data": data.hex(), "tries": tries, "after": time.monotonic() - t0}

    def do_release(self):
        self.ctl.stop_outputs()
        status, ans = self.ctl.release()
        self.drop()
        return {"status": status, "answer": ans.hex()}

    def do_quit(self):
        self.drop()
        self.stop.set()
        return {}


def peer_main(path):
    # The sender thread must not wait the default 5 ms for the interpreter
    # lock while the reader takes frames.
    sys.setswitchinterval(0.0002)
    with open(path) as f:
        peer = Peer(json.load(f))
    print(json.dumps({"ready": True}), flush=True)
    for line in sys.stdin:
        req = json.loads(line)
        cmd = req.pop("cmd")
        try:
            res = getattr(peer, "do_" + cmd)(**req)
        except Exception as e:  # reported to the test, which fails with it
            res = {"error": repr(e)}
        print(json.dumps(res), flush=True)
        if cmd == "quit":
            break


# -- Senders of bad frames and floods: run in the controller namespace ------------

def bad_main(path):
    """Sends the inputs of the file one per millisecond, round and round,
    for the given seconds: whole frames on the second station's interface,
    datagrams from its address. Prints the number sent and the time taken."""
    with open(path) as f:
        sc = json.load(f)
    raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, 0)
    raw.bind((sc["iface"], 0))
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, sc["iface"].encode())
    udp.bind((sc["ip"], 0))
    items = [(kind, bytes.fromhex(data)) for kind, data in sc["items"]]
    n, t0 = 0, time.monotonic()
    end = t0 + sc["seconds"]
    while True:
        now = time.monotonic()
        if now >= end:
            break
        # Paced by the clock: after a stall, the ones due go out at once.
        for _ in range(int((now - t0) / PERIOD) + 1 - n):
            kind, data = items[n % len(items)]
            try:
                if kind == "eth":
                    raw.send(data)
                else:
                    udp.sendto(data, (sc["dev_ip"], int(kind)))
            except OSError:
                pass
            n += 1
        time.sleep(PERIOD / 2)
    print(n, time.monotonic() - t0, flush=True)


def flood_main(iface, dev_mac, rate, seconds):
    """Minimum-size frames at rate per second: broadcasts of EtherType
    0x88B5 and PROFINET frames of FrameIDs nobody handles (reserved, class 2
    and class 1 ones without a relation, reserved acyclic) to the device and
    to the DCP multicast address, in turn. Sent in bursts of the frames due
    each half millisecond; prints the number sent and the time taken."""
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, 0)
    s.bind((iface, 0))
    src = s.getsockname()[4]
    dev = bytes.fromhex(dev_mac.replace(":", ""))
    frames = []
    for i, fid in enumerate((0x0100, 0x8123, 0xC123, 0xFE00)):
        frames.append(b"\xff" * 6 + src + b"\x88\xb5" + bytes([i]))
        frames.append((dev if i % 2 else DCP_MC) + src + struct.pack(">HH", ETH_P_PN, fid))
    frames = [f + bytes(60 - len(f)) for f in frames]
    send, now, gap = s.send, time.monotonic, 1.0 / rate
    n, t0 = 0, now()
    end = t0 + seconds
    while True:
        t = now()
        if t >= end:
            break
        due = int((t - t0) / gap) + 1
        while n < due:
            try:
                send(frames[n & 7])
            except OSError:
                pass
            n += 1
        time.sleep(0.0005)
    print(n, now() - t0, flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "--peer":
        peer_main(sys.argv[2])
    elif sys.argv[1] == "--bad":
        bad_main(sys.argv[2])
    elif sys.argv[1] == "--flood":
        flood_main(sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5]))
    sys.exit(0)


# -- The tests ------------------------------------------------------------------------

import pytest  # noqa: E402

from conftest import SAMPLE_BIN  # noqa: E402


class PeerProc:
    """The controller program in the controller namespace, at a real-time
    priority below the device's threads, as a controller's sender runs."""

    def __init__(self, netns, tmp_path, dev_mac):
        path = tmp_path / "peer.json"
        path.write_text(json.dumps({"iface": netns.peer, "dev_ip": netutil.DEV_IP, "dev_mac": dev_mac,
                                    "tmp": str(tmp_path)}))
        self.err = open(tmp_path / "peer.err", "w")
        self.p = subprocess.Popen(["ip", "netns", "exec", netns.ctl, "chrt", "-f", "10", "/usr/bin/python3",
                                   os.path.abspath(__file__), "--peer", str(path)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.err, text=True)
        self.err_path = tmp_path / "peer.err"
        self.reply(20)

    def reply(self, timeout):
        ready, _, _ = select.select([self.p.stdout], [], [], timeout)
        line = self.p.stdout.readline() if ready else ""
        if not line:
            raise AssertionError(f"the controller did not answer; its errors:\n{self.err_path.read_text()}")
        res = json.loads(line)
        assert "error" not in res, (res, self.err_path.read_text())
        return res

    def __call__(self, cmd, reply_within=30.0, **args):
        self.p.stdin.write(json.dumps(dict(cmd=cmd, **args)) + "\n")
        self.p.stdin.flush()
        return self.reply(reply_within)

    def close(self):
        try:
            if self.p.poll() is None:
                self("quit", reply_within=10)
        except (AssertionError, OSError, ValueError):
            pass
        finally:
            if self.p.poll() is None:
                self.p.kill()
            self.p.wait(timeout=10)
            self.err.close()


def wait_log(dev, text, since=0, timeout=5.0):
    """Waits until the device's output after offset since holds text."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if text in dev.output()[since:]:
            return
        time.sleep(0.02)
    raise AssertionError(f"device never printed {text!r}; output:\n{dev.output()[since:][-3000:]}")


def ip_block(ip):
    return bytes(int(x) for x in ip.split("."))


@pytest.fixture
def rig(device_factory, netns, tmp_path):
    """The sample device with its name and address stored (permanent DCP
    Sets), and the controller program ready beside it."""
    dev = device_factory(binary=SAMPLE_BIN)
    dev.wait_for("PROFINET ready")
    dev.wait_for("opened RPC UDP port: 49152")
    netutil.peer_address(netns)
    mac = netutil.mac_of(netns, netns.dev, "eth1")
    sets = [dcputil.dcp_set(dcputil.set_block(1, 2, 1, dcputil.ip_value(netutil.DEV_IP, "255.255.255.0")), 0x3001),
            dcputil.dcp_set(dcputil.set_block(2, 2, 1, NAME), 0x3002)]
    got = dcputil.exchange(netns, mac, sets, str(tmp_path / "sets.pcap"), answers=2)
    assert sorted(a["blocks"][0][1] for a in got) == [b"\x01\x02\x00", b"\x02\x02\x00"], (got, dev.output())
    deadline = time.monotonic() + 5
    while f"{netutil.DEV_IP}/24" not in netutil.dev_ipv4(netns):
        assert time.monotonic() < deadline, netutil.dev_ipv4(netns)
        time.sleep(0.05)
    peer = PeerProc(netns, tmp_path, mac)
    try:
        yield dev, mac, peer
    finally:
        peer.close()


def established(peer, dev, fill=0x5A, **kw):
    res = peer("connect", fill=fill, **kw)
    assert res["status"] == 0, (res, dev.output()[-3000:])
    flow = peer("wait_flow", fill=fill, since=res["t_connect"])
    assert flow["looped"], (flow, dev.output()[-3000:])
    return res


def assert_kept(peer, dev, since, log_from):
    """The relation exchanged data all along: no input gap beyond the
    data-hold time, no watchdog and no relation ended on the device."""
    st = peer("stats", since=since)
    assert st["drops"] == 0, f"the reader lost {st['drops']} frames"
    assert st["frames"] > 0 and st["gap_max_ms"] < HOLD, st
    log = dev.output()[log_from:]
    # (A device-access relation a bad Connect opened may end: not the controller's, 0.)
    assert "RX watchdog timeout" not in log and "closing AR: 0" not in log, log[-3000:]
    assert dev.alive(), dev.output()[-3000:]


def assert_identified(answer):
    assert answer is not None
    blocks = {(o, s): bytes.fromhex(v) for o, s, v in answer["blocks"]}
    assert blocks[(2, 2)][2:] == NAME, answer
    assert blocks[(1, 2)][2:14] == ip_block(netutil.DEV_IP) + ip_block("255.255.255.0") + bytes(4), answer


def check_link_state_up():
    """A PDPortDataCheck of the port with CheckLinkState up: the port is
    to be watched for its link."""
    rec = ctl.blk(0x0200, struct.pack(">HHH", 0, 0, 0x8001) + ctl.blk(0x021C, struct.pack(">H", 1)))
    return (ctl.write_hdr(0x802B, len(rec), 2, 0, 0x8001) + rec).hex()


@pytest.mark.parametrize("checked", [False, True], ids=["unchecked", "link-checked"])
def test_link_down_and_up_ends_the_relation_and_the_controller_connects_again(rig, netns, checked):
    dev, _mac, peer = rig
    first = established(peer, dev, writes=[check_link_state_up()] if checked else [])
    assert first["writes"] == ([0] if checked else []), first
    log0 = len(dev.output())
    netns.run_ctl("ip", "link", "set", netns.peer, "down")
    try:
        lost = peer("wait_lost")
        assert lost["lost"], lost
        # No frame reaches the device: its data-hold watchdog ends the
        # relation (reason 5; the ERR-RTA-PDU that carries it cannot leave).
        wait_log(dev, "RX watchdog timeout for AR: 0", log0)
        wait_log(dev, "closing AR: 0", log0)
        if checked:
            # The port watched for its link reports the loss once it lasted
            # 250 ms: a diagnosis on the port, with no relation to alarm.
            wait_log(dev, "added diagnosis: 0:0:32769, link state mismatch", log0)
    finally:
        netns.run_ctl("ip", "link", "set", netns.peer, "up")
    if checked:
        wait_log(dev, "removed diagnosis: 0:0:32769, link state mismatch", log0)
    log1 = len(dev.output())
    res = established(peer, dev, fill=0x3C, tries=30)
    # The new relation gets no alarm for a loss that is over (and without
    # the check nothing was reported at all).
    time.sleep(1.0)
    st = peer("stats", since=res["t_ready"])
    assert [r for r in st["rta"] if (r[2] & 0x0F) == 1] == [], st["rta"]
    assert checked or "added diagnosis" not in dev.output()[log0:]
    assert_kept(peer, dev, res["t_ready"], log1)
    rel = peer("release")
    assert rel["status"] == 0, rel


def test_killed_device_is_lost_by_the_watchdog_and_keeps_its_name_and_address(rig, netns):
    dev, _mac, peer = rig
    established(peer, dev)
    dev.stop()
    os.rename(dev.out_path, dev.out_path + ".killed")
    lost = peer("wait_lost")
    assert lost["lost"], lost
    # Seen within the data-hold time and a few of this VM's stalls.
    assert lost["seen_at"] - lost["last_input"] < HOLD / 1e3 + 0.5, lost
    dev.start()
    dev.wait_for("PROFINET ready")
    dev.wait_for("opened RPC UDP port: 49152")
    # Found by its stored name, with its stored address, without a new Set.
    assert_identified(peer("identify", name=NAME.decode())["answers"][0])
    res = established(peer, dev, fill=0x3C, tries=30)
    time.sleep(0.5)
    assert_kept(peer, dev, res["t_ready"], 0)
    assert peer("release")["status"] == 0


def test_silent_controller_is_aborted_after_the_watchdog_time(rig):
    dev, _mac, peer = rig
    # The common factor: short enough an abort to wait for, and long enough
    # that no stall of the controller's stands in for silence.
    established(peer, dev)
    log0 = len(dev.output())
    last_out = peer("silence")["last_out"]
    quiet = peer("wait_quiet", quiet=1.0)
    assert quiet["quiet"], quiet
    wait_log(dev, "RX watchdog timeout for AR: 0", log0)
    wait_log(dev, "closing AR: 0", log0)
    # The watchdog time after the last output frame, give or take this
    # VM's stalls; then the device's input frames stop.
    after = quiet["last_input"] - last_out
    assert HOLD / 2e3 <= after <= HOLD / 1e3 + 2.0, after
    st = peer("stats", since=last_out)
    errs = [r for r in st["rta"] if r[1] == 0xFE01 and (r[2] & 0x0F) == 4]
    assert [r[3][:8] for r in errs] == ["cf81fd05"], st["rta"]


# -- Bad input ---------------------------------------------------------------------

def corpus(name):
    folder = os.path.join(HERE, "..", "fuzz", f"corpus_{name}")
    return [open(os.path.join(folder, f), "rb").read() for f in sorted(os.listdir(folder))]


def mutations(data, rnd, keep=0):
    """Cuts and bit flips of data past its first keep bytes."""
    out = [data[:n] for n in sorted({rnd.randrange(0, len(data) + 1) for _ in range(3)})]
    for _ in range(3):
        b = bytearray(data)
        for _ in range(1 + len(b) // 40):
            if len(b) > keep:
                b[rnd.randrange(keep, len(b))] ^= 1 << rnd.randrange(8)
        out.append(bytes(b))
    return out


def bad_inputs(dev_mac):
    """(kind, bytes) to send: "eth" a whole frame, else the UDP port of a
    datagram. None is valid enough to change the device's settings or touch
    the controller's relation: no DCP Set that parses, no request with the
    controller's activity, and its ARUUID only in blocks that are malformed."""
    import rpcutil
    rnd = random.Random(28)
    dev = bytes.fromhex(dev_mac.replace(":", ""))
    src = bytes.fromhex(BAD_MAC.replace(":", ""))
    items = []

    def eth(dst, ethertype, payload):
        f = dst + src + struct.pack(">H", ethertype) + payload
        items.append(("eth", f + bytes(max(0, 60 - len(f)))))

    # DCP: the corpus' requests, Sets made Gets (a Set that parses would
    # rightly rename the device or end the relation), cut and flipped; and
    # Sets whose first block runs past the frame.
    for d in corpus("dcp"):
        body = bytearray(d[1:])
        if body and body[0] == 4:
            body[0] = 3
        for m in [bytes(body)] + mutations(bytes(body), rnd):
            if m and m[0] == 4:
                continue
            fid, dst = {5: (0xFEFE, DCP_MC), 6: (0xFEFC, DCP_MC)}.get(m[0] if m else 0, (0xFEFD, dev))
            eth(dst, ETH_P_PN, struct.pack(">H", fid) + m)
    for blocks in (struct.pack(">BBH", 2, 2, 0xFFFF) + b"\x00\x01x", struct.pack(">BBH", 1, 2, 13) + bytes(4),
                   struct.pack(">BBH", 5, 6, 1)):
        eth(dev, ETH_P_PN, b"\xfe\xfd" + dcputil.dcp(4, blocks, 0x4001, 0))
    eth(dev, ETH_P_PN, b"\xfe\xfd" + dcputil.dcp(4, b"", 0x4002, 0)[:8] + b"\x00\x40")

    def rpc_acts(datagram, k):
        # Four activities of the second station's: a handful of sessions, not the controller's.
        b = bytearray(datagram)
        if len(b) >= 56:
            b[40:56] = rpcutil.act(0x40 + k % 4).bytes_le if b[4] & 0x10 else rpcutil.act(0x40 + k % 4).bytes
        return bytes(b)

    k = 0
    # RPC: the corpus' datagrams, cut and flipped past the activity.
    for d in corpus("rpc"):
        port = rpcutil.RSP_PORT if d[0] & 1 else rpcutil.SRV_PORT
        for m in [d[1:]] + mutations(d[1:], rnd, 56):
            k += 1
            items.append((str(port), rpc_acts(m, k)))
    # Headers cut short, and fragments out of order, of a wrong number or
    # whose length disagrees with the datagram.
    good = rpcutil.pdu(rpcutil.PING, b"", act_id=rpcutil.act(0x44))
    for n in (0, 1, 16, 40, 79):
        items.append((str(rpcutil.SRV_PORT), good[:n]))
    # (Of another relation: whole enough, a Connect naming the controller's
    # ARUUID rightly ends its relation.)
    other = uuid.UUID("b1b2b3b4-b5b6-b7b8-b9ba-bbbcbdbebfc0")
    body = rpcutil.ndr_req(ctl.connect_blocks(bytes(6), tout=100)[:300].replace(ctl.AR_UUID.bytes, other.bytes),
                           le=False)
    for fragnum, flags, cut in ((1, rpcutil.FRAG, None), (0xFFFF, rpcutil.FRAG | rpcutil.LASTFRAG, None),
                                (0, rpcutil.FRAG, 10), (3, rpcutil.LASTFRAG, None), (0, 0, 100)):
        pdu = bytearray(rpcutil.pdu(rpcutil.REQUEST, body, le=False, opnum=0, act_id=rpcutil.act(0x45), seqnum=9,
                                    fragnum=fragnum, flags1=rpcutil.IDEMPOTENT | flags))
        items.append((str(rpcutil.SRV_PORT), bytes(pdu[:cut] if cut else pdu)))
    for length in (0, 1, 0xFFFF, len(body) + 1):
        pdu = bytearray(rpcutil.pdu(rpcutil.REQUEST, body, le=False, opnum=0, act_id=rpcutil.act(0x46), seqnum=9))
        pdu[74:76] = struct.pack(">H", length)
        items.append((str(rpcutil.SRV_PORT), bytes(pdu)))

    # Connect, Release, Read, Write and Control bodies: the corpora's (their
    # relations' UUIDs are not the controller's), cut and flipped, and the
    # controller's own blocks made malformed: BlockLength, version, counts.
    ops = {0: ctl.CONNECT, 1: ctl.RELEASE, 2: ctl.CONTROL, 3: ctl.WRITE, 5: ctl.READ, 6: ctl.READ_IMPLICIT,
           7: ctl.CONNECT}
    bodies = []
    for d in corpus("ctx"):
        if d[0] & 7 in ops:
            bodies += [(ops[d[0] & 7], m) for m in [d[1:]] + mutations(d[1:], rnd)]
    for d in corpus("rec"):
        op = (ctl.READ, ctl.READ_IMPLICIT, ctl.WRITE, ctl.READ_IMPLICIT)[d[0] & 3]
        bodies += [(op, m) for m in [d[1:]] + mutations(d[1:], rnd)]
    for d in corpus("ar"):
        d = d.replace(ctl.AR_UUID.bytes, other.bytes)
        bodies += [(ctl.CONNECT, m) for m in [d] + mutations(d, rnd)]
    full = ctl.ar_block(src, ar_uuid=other) + ctl.connect_blocks(src)[len(ctl.ar_block(src)):]
    bodies += [(ctl.CONNECT, m) for m in mutations(full, rnd, 60)]
    for btype, cmd in ((0x0110, 1), (0x0114, 4)):
        c = bytearray(ctl.ctrl_block(btype, cmd))
        bodies.append((ctl.CONTROL if cmd == 1 else ctl.RELEASE, bytes(c[:4]) + b"\x02\x00" + bytes(c[6:])))
        bodies.append((ctl.CONTROL if cmd == 1 else ctl.RELEASE, bytes(c[:2]) + b"\x00\x10" + bytes(c[4:])))
        bodies.append((ctl.CONTROL if cmd == 1 else ctl.RELEASE, bytes(c[:20])))
    w = bytearray(ctl.write_hdr(0xAFF1, 54) + bytes(10))
    bodies.append((ctl.WRITE, bytes(w)))
    w[2:4] = b"\x00\x08"
    bodies.append((ctl.WRITE, bytes(w)))
    r = bytearray(ctl.write_hdr(0xAFF0, 4096))
    r[0:2] = b"\x00\x09"
    bodies.append((ctl.READ, bytes(r[:30])))
    bodies.append((ctl.READ, bytes(r[:2]) + b"\x01\x00" + bytes(r[4:])))
    for op, b in bodies:
        k += 1
        assert ctl.AR_UUID.bytes not in b or op != ctl.CONNECT
        items.append((str(rpcutil.SRV_PORT),
                      rpcutil.pdu(rpcutil.REQUEST, rpcutil.ndr_req(b, le=False), le=False, opnum=op,
                                  act_id=rpcutil.act(0x40 + k % 4), seqnum=k, if_vers=1)))

    # Alarm frames: the corpus' RTA frames (low and high priority), cut and
    # flipped, and VarPartLen above what follows; from a station that has
    # no relation.
    for d in corpus("alarm"):
        ofs = 1
        while ofs + 2 <= len(d):
            n, prio = d[ofs], d[ofs + 1]
            frame = d[ofs + 2:ofs + 2 + n]
            ofs += 2 + n
            fid = 0xFC01 if prio & 1 else 0xFE01
            for m in [frame] + mutations(frame, rnd):
                eth(dev, ETH_P_PN, struct.pack(">H", fid) + m)
    for fid in (0xFC01, 0xFE01):
        eth(dev, ETH_P_PN, struct.pack(">HHHBBHHH", fid, 0, 7, 0x11, 0x11, 0xFFFF, 0xFFFE, 1400) + bytes(8))
        eth(dev, ETH_P_PN, struct.pack(">HHH", fid, 0, 7))

    # LLDP: the corpus' frames from the second station, cut and flipped, and
    # TLVs whose length runs past the frame.
    lldp_mc = bytes.fromhex("0180c200000e")
    for d in corpus("lldp"):
        tail = d[1 + 6 + 2:]
        for m in [tail] + mutations(tail, rnd):
            f = lldp_mc + src + b"\x88\xcc" + m
            items.append(("eth", f + bytes(max(0, 60 - len(f)))))
    for tlvs in (struct.pack(">H", 1 << 9 | 511) + b"\x04abc", struct.pack(">HB", 1 << 9 | 1, 4) + b"\x00\x00",
                 struct.pack(">H", 2 << 9 | 3) + b"\x07p"):
        f = lldp_mc + src + b"\x88\xcc" + tlvs
        items.append(("eth", f + bytes(max(0, 60 - len(f)))))
    rnd.shuffle(items)
    assert not [d for kind, d in items if kind == str(rpcutil.SRV_PORT) and len(d) > 80 and d[69] == ctl.CONNECT
                and ctl.AR_UUID.bytes in d]
    return items


def test_bad_input_from_a_second_station_leaves_the_relation_and_the_services(rig, netns, tmp_path):
    dev, mac, peer = rig
    netns.run_ctl("ip", "link", "add", "bad0", "link", netns.peer, "address", BAD_MAC, "type", "macvlan",
                  "mode", "bridge")
    netns.run_ctl("ip", "addr", "add", f"{BAD_IP}/24", "dev", "bad0")
    netns.run_ctl("ip", "link", "set", "bad0", "up")
    items = bad_inputs(mac)
    res = established(peer, dev)
    log0 = len(dev.output())
    seconds = 4.0
    path = tmp_path / "bad.json"
    path.write_text(json.dumps({"iface": "bad0", "ip": BAD_IP, "dev_ip": netutil.DEV_IP, "seconds": seconds,
                                "items": [[k, d.hex()] for k, d in items]}))
    t_bad = time.time()
    out = netns.run_ctl("/usr/bin/python3", os.path.abspath(__file__), "--bad", str(path), timeout=60).stdout.split()
    sent, took = int(out[0]), float(out[1])
    assert sent >= 0.8 * seconds / PERIOD and took < seconds + 1.0, out
    # Late answers and timeouts of what was sent have their time.
    time.sleep(0.5)
    assert_kept(peer, dev, res["t_ready"], log0)
    st = peer("stats", since=t_bad)
    assert st["span"] >= seconds, st
    assert_identified(peer("identify", name=NAME.decode())["answers"][0])
    # The device reads one datagram per socket and main-loop pass (10 ms):
    # what the second station sent still queues before the controller's
    # call, for up to what the socket's receive buffer holds.
    im0 = peer("read_im0", within=8.0)
    data = bytes.fromhex(im0["data"])
    assert im0["status"] == 0 and data[:2] == b"\x80\x09" and data[64:66] == b"\x00\x20", im0
    assert peer("release")["status"] == 0


def test_flood_of_broadcasts_and_unknown_frame_ids_keeps_the_exchange_and_identify(rig, netns):
    dev, mac, peer = rig
    res = established(peer, dev)
    log0 = len(dev.output())
    t_flood = time.time()
    flood = subprocess.Popen(["ip", "netns", "exec", netns.ctl, "/usr/bin/python3", os.path.abspath(__file__),
                              "--flood", netns.peer, mac, str(FLOOD_RATE), str(FLOOD_SECONDS)],
                             stdout=subprocess.PIPE, text=True)
    try:
        time.sleep(0.5)
        probes = peer("identify", name=NAME.decode(), seconds=FLOOD_SECONDS - 1.5, every=0.5, timeout=1.0)["answers"]
        out = flood.communicate(timeout=FLOOD_SECONDS + 30)[0].split()
    finally:
        if flood.poll() is None:
            flood.kill()
            flood.wait()
    sent, took = int(out[0]), float(out[1])
    # Most of the rate asked for, even with the device and the controller on the same cores.
    assert sent / took >= 0.8 * FLOOD_RATE and took >= FLOOD_SECONDS - 0.5, out
    assert len(probes) >= 10 and None not in probes, probes
    for p in probes:
        assert_identified(p)
    assert_kept(peer, dev, res["t_ready"], log0)
    st = peer("stats", since=t_flood)
    assert st["span"] >= FLOOD_SECONDS, st
    assert peer("release")["status"] == 0

