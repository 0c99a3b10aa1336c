"""A small scripted PROFINET IO controller for the end-to-end tests.

Runs inside the controller namespace as its own program (the namespace pair
is set up by the test, see conftest.py):

  pnio_ctl.py SCENARIO.json

and prints one JSON object with what the device answered at each step. The
scenario names the interface, the device's IP and MAC address, the start-up
mode and the steps; every frame the device sends is recorded into the pcap
file the scenario names, for tshark. The block builders and the Controller
class are also imported by other end-to-end tests.

What it speaks: Connect (ARBlockReq, input and output IOCRBlockReq of the
sample application, AlarmCRBlockReq, ExpectedSubmoduleBlockReq), Write
(single and multiple), Control (PrmEnd), the answer to the device's
ApplicationReady call on UDP port 34964, cyclic output frames and the
reading of input frames on a raw socket, and Release; any request once
more, byte for byte, as a controller repeats a call whose answer it missed.
"""
import json
import os
import random
import select
import socket
import struct
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rpcutil  # noqa: E402
from rawsock import PACKET_OUTGOING, dropped, open_raw, pcap_open, pcap_write, receive  # noqa: E402

ETH_P_PN = 0x8892

CONNECT, RELEASE, READ, WRITE, CONTROL, READ_IMPLICIT = range(6)
AR_UUID = uuid.UUID("a1a2a3a4-a5a6-a7a8-a9aa-abacadaeafb0")
DEVACC_UUID = uuid.UUID("d1d2d3d4-d5d6-d7d8-d9da-dbdcdddedfe0")
DEVICE_ACCESS = 0x00000100
CM_OBJ_UUID = uuid.UUID("dea00000-6c97-11d1-8271-0001000103e8")
STARTUP_MODE = 0x40000000
SESSION_KEY = 1
# Watchdog and data-hold factor, in 1 ms cycles, of the relations that must
# outlast this shared VM's stalls: it stops a process, or one virtual CPU and
# the threads on it, for 3 to 30 ms often and for over 100 ms at times (the
# soak saw 101 ms, a CI run 131 ms of no input frames while the device's
# receive path ran on). 200 ms is above those and still far below the second
# after which a lost relation would show.
HOLD_1MS = 200
# The sample's model: slot 0 the head module (module 1, subslots 1, 0x8000,
# 0x8001), slot 1 the input module (0x30, 64 bytes), slot 2 the output module (0x31, 64 bytes).
DATA_LEN = 69
INPUT_DATA = slice(3, 67)
INPUT_IOPS = 67
# Slot 1 as a controller lays out an input/output module there (slot1_io;
# the sample's input module is then the wrong one): its IOCS behind slot 2's
# in the input CR, its 64 output bytes and IOPS behind the output CR's IOCS.
IO1_INPUT_LEN, IO1_OUTPUT_LEN = DATA_LEN + 1, DATA_LEN + 65
INPUT_IOCS_SLOT2, INPUT_IOCS_SLOT1 = 68, 69
RT1_INPUT_FRAME_ID, RT2_INPUT_FRAME_ID = 0xC000, 0x8000
# Seconds an answer or the device's own call may take on a busy machine: a
# Write may store, a Connect set up its relation first. The waits end at
# the answer.
ANSWER_WAIT = 10.0


def blk(btype, body, high=1, low=0):
    return struct.pack(">HHBB", btype, len(body) + 2, high, low) + body


def ar_block(ctl_mac, props=1, tout=300, ar_uuid=AR_UUID, name=b"plc", session_key=SESSION_KEY, ar_type=1):
    return blk(0x0101, struct.pack(">H", ar_type) + ar_uuid.bytes + struct.pack(">H", session_key) + ctl_mac
               + CM_OBJ_UUID.bytes + struct.pack(">IHHH", props, tout, 0x8892, len(name)) + name)


def iocr_block(cr_type, ref, frame_id, objs, iocs, rt_class=1, rr=32, wdf=10, dhf=10, data_len=DATA_LEN, scf=32):
    body = struct.pack(">HHHIHHHHHHIHHH", cr_type, ref, 0x8892, rt_class, data_len, frame_id, scf, rr, 1, 0,
                       0xFFFFFFFF, wdf, dhf, 0xC000) + bytes.fromhex("010ecf000000")
    body += struct.pack(">HI", 1, 0) + struct.pack(">H", len(objs))
    body += b"".join(struct.pack(">HHH", *o) for o in objs)
    body += struct.pack(">H", len(iocs)) + b"".join(struct.pack(">HHH", *o) for o in iocs)
    return blk(0x0102, body)


def input_cr(rt_class=1, rr=32, wdf=10, dhf=10, slot1_io=False, scf=32):
    fid = RT1_INPUT_FRAME_ID if rt_class == 1 else RT2_INPUT_FRAME_ID
    iocs = [(2, 1, INPUT_IOCS_SLOT2)] + ([(1, 1, INPUT_IOCS_SLOT1)] if slot1_io else [])
    return iocr_block(1, 1, fid, [(0, 1, 0), (0, 0x8000, 1), (0, 0x8001, 2), (1, 1, 3)], iocs, rt_class,
                      rr, wdf, dhf, IO1_INPUT_LEN if slot1_io else DATA_LEN, scf)


def output_cr(rt_class=1, rr=32, wdf=10, dhf=10, slot1_io=False, scf=32):
    objs = [(2, 1, 0)] + ([(1, 1, DATA_LEN)] if slot1_io else [])
    return iocr_block(2, 2, 0xFFFF, objs, [(0, 1, 65), (0, 0x8000, 66), (0, 0x8001, 67), (1, 1, 68)],
                      rt_class, rr, wdf, dhf, IO1_OUTPUT_LEN if slot1_io else DATA_LEN, scf)


def alarm_cr_block(local_ref=3, max_len=200):
    return blk(0x0103, struct.pack(">HHIHHHHHH", 1, 0x8892, 0, 1, 3, local_ref, max_len, 0xC000, 0xA000))


def expected_block(module1=0x30, slot1_io=False, slot1_in_len=64):
    """slot1_in_len: the input length expected of slot 1 (the sample's is 64)."""
    def sub(nr, ident, desc):
        return struct.pack(">HIH", nr, ident, desc[0]) + b"".join(struct.pack(">HHBB", *d) for d in desc[1:])
    dap = struct.pack(">IHIHH", 0, 0, 1, 0, 3) + b"".join(sub(s, s, (0, (0, 0, 1, 1))) for s in (1, 0x8000, 0x8001))
    slot1 = (3, (1, slot1_in_len, 1, 1), (2, 64, 1, 1)) if slot1_io else (1, (1, slot1_in_len, 1, 1))
    inp = struct.pack(">IHIHH", 0, 1, module1, 0, 1) + sub(1, 1, slot1)
    out = struct.pack(">IHIHH", 0, 2, 0x31, 0, 1) + sub(1, 1, (2, (2, 64, 1, 1)))
    return blk(0x0104, struct.pack(">H", 3) + dap + inp + out)


def connect_blocks(ctl_mac, rt_class=1, advanced=False, tout=300, module1=0x30, rr=32, wdf=10, dhf=10,
                   slot1_io=False, slot1_in_len=64, scf=32):
    """scf, rr, wdf, dhf: both CRs' SendClockFactor, ReductionRatio, watchdog and data-hold factors."""
    props = 1 | (STARTUP_MODE if advanced else 0)
    return (ar_block(ctl_mac, props, tout) + input_cr(rt_class, rr, wdf, dhf, slot1_io, scf)
            + output_cr(rt_class, rr, wdf, dhf, slot1_io, scf) + alarm_cr_block()
            + expected_block(module1, slot1_io, slot1_in_len))


def ctrl_block(btype, cmd, ar_uuid=AR_UUID, session_key=SESSION_KEY, reserved2=0, props=0):
    """props: ControlBlockProperties."""
    return blk(btype, struct.pack(">H", 0) + ar_uuid.bytes + struct.pack(">HHHH", session_key, reserved2, cmd, props))


def rec_hdr(btype, index, length, seq=1, slot=0, subslot=1, ar_uuid=AR_UUID):
    """IODWriteReqHeader (0x0008) or IODReadReqHeader (0x0009) of a record in the relation."""
    return blk(btype, struct.pack(">H", seq) + ar_uuid.bytes + struct.pack(">IHHHHI", 0, slot, subslot, 0, index,
                                                                             length) + bytes(24))


def write_hdr(index, length, seq=1, slot=0, subslot=1, ar_uuid=AR_UUID):
    return rec_hdr(0x0008, index, length, seq, slot, subslot, ar_uuid)


def read_hdr(index, slot, subslot, ar_uuid=AR_UUID, seq=1, length=4096):
    return rec_hdr(0x0009, index, length, seq, slot, subslot, ar_uuid)


def multiple_write(records, seq=1):
    """(index, slot, subslot, data) records in one write of index 0xE040."""
    body = b""
    for index, slot, subslot, data in records:
        body += bytes((-len(body)) % 4) + write_hdr(index, len(data), seq, slot, subslot) + data
    return write_hdr(0xE040, len(body), seq) + body


def blocks_of(data):
    """(BlockType, block bytes) of a row of blocks."""
    out, off = [], 0
    while off + 4 <= len(data):
        btype, blen = struct.unpack(">HH", data[off:off + 4])
        out.append((btype, data[off:off + 4 + blen]))
        off += 4 + blen
    return out


class Recorder:
    """Every frame the device sends, into a pcap file, from a raw socket of its own.

    requests: also the datagrams this side sends, so that tshark finds the
    request of each answer."""

    def __init__(self, iface, dev_mac, path, requests=False):
        self.sock = open_raw(iface)
        self.dev_mac = dev_mac
        self.requests = requests
        self.out = pcap_open(path)
        self.frames = []
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            got = receive(self.sock)
            if got is None:
                continue
            data, addr, sec, nsec = got
            if addr[2] == PACKET_OUTGOING:
                # IPv4 carrying UDP.
                if not (self.requests and data[12:14] == b"\x08\x00" and len(data) > 23 and data[23] == 17):
                    continue
            elif data[6:12] != self.dev_mac:
                continue
            pcap_write(self.out, sec, nsec, data)
            with self.lock:
                self.frames.append((time.monotonic(), data))

    def pn_frames(self, since=0.0):
        """(time, FrameID, data behind the FrameID) of the PROFINET frames seen since then."""
        out = []
        with self.lock:
            frames = list(self.frames)
        for t, f in frames:
            off = 18 if f[12:14] == b"\x81\x00" else 14
            if t >= since and f[off - 2:off] == b"\x88\x92" and len(f) >= off + 2:
                out.append((t, int.from_bytes(f[off:off + 2], "big"), f[off + 2:]))
        return out

    def close(self):
        if self.stop.is_set():
            return
        self.stop.set()
        self.thread.join()
        # Frames the recording lost for want of buffer room, not on the wire.
        self.drops = dropped(self.sock)
        self.out.close()
        self.sock.close()


class Controller:
    def __init__(self, iface, dev_ip, dev_mac, pcap, rt_class=1, advanced=False, tout=300, rr=32, wdf=10, dhf=10,
                 requests=False, slot1_io=False, scf=32):
        """requests: the recording also holds the datagrams sent from this side (see Recorder).
        slot1_io: the CRs and outputs laid out for an input/output module in slot 1."""
        self.iface, self.dev_ip, self.dev_mac = iface, dev_ip, bytes.fromhex(dev_mac.replace(":", ""))
        self.rt_class, self.advanced, self.tout, self.slot1_io = rt_class, advanced, tout, slot1_io
        self.scf, self.rr, self.wdf, self.dhf = scf, rr, wdf, dhf
        self.rec = Recorder(iface, self.dev_mac, pcap, requests)
        self.raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_PN))
        self.raw.bind((iface, 0))
        self.mac = self.raw.getsockname()[4]
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("0.0.0.0", rpcutil.SRV_PORT))
        self.seq = 0
        # A controller starting anew takes activities of its own: the device
        # drops a call numbered below the one it last took on an activity.
        self.act_tag = random.getrandbits(32)
        self.out_frame_id = None
        self.counter = 0
        self.calls = []
        self.device_calls = 0

    def close(self):
        self.stop_outputs()
        time.sleep(0.2)
        self.rec.close()
        self.raw.close()
        self.udp.close()

    # -- RPC -------------------------------------------------------------
    def call(self, opnum, data, act=1, wait=ANSWER_WAIT):
        """One request; the device's answer as (PNIO status, answer data), (None, b"") without one.
        The request stays in last_request, the answer's datagram in last_answer (None without one)."""
        self.seq += 1
        self.last_request = rpcutil.pdu(rpcutil.REQUEST, rpcutil.ndr_req(data, le=False), le=False, opnum=opnum,
                                        act_id=uuid.UUID(int=rpcutil.act(act).int ^ self.act_tag), seqnum=self.seq,
                                        if_vers=1)
        self.last_answer, status, answer = self.send_request(self.last_request, wait)
        return status, answer

    def call_again(self, wait=ANSWER_WAIT):
        """The last request once more, byte for byte, as a controller repeats
        a call whose answer it missed: (answer datagram, PNIO status, answer
        data), (None, None, b"") without one. last_answer stays the first answer."""
        return self.send_request(self.last_request, wait)

    def send_request(self, pdu, wait):
        seq = rpcutil.parse(pdu)["seq"]
        self.udp.sendto(pdu, (self.dev_ip, rpcutil.SRV_PORT))
        end = time.monotonic() + wait
        while time.monotonic() < end:
            raw = self.recv(end - time.monotonic())
            if raw is None:
                break
            seen = rpcutil.parse(raw)
            if seen["ptype"] == rpcutil.RESPONSE and seen["seq"] == seq:
                body = seen["body"]
                status, args = struct.unpack(">II", body[:8])
                return raw, status, body[20:20 + args]
        return None, None, b""

    def recv(self, timeout):
        """One datagram; a request of the device (its own call) is kept in
        self.calls and counted in self.device_calls."""
        while True:
            ready, _, _ = select.select([self.udp], [], [], max(timeout, 0))
            if not ready:
                return None
            raw, addr = self.udp.recvfrom(65536)
            if len(raw) >= 80 and raw[1] & 0x1F == rpcutil.REQUEST:
                self.calls.append((time.monotonic(), raw, addr))
                self.device_calls += 1
                continue
            return raw

    def wait_call(self, timeout=ANSWER_WAIT):
        end = time.monotonic() + timeout
        while not self.calls and time.monotonic() < end:
            self.recv(min(0.05, end - time.monotonic()))
        return self.calls.pop(0) if self.calls else None

    def answer_call(self, raw, addr, act_flip=False, session_key=SESSION_KEY, src=None):
        """The response to the device's ApplicationReady: an IOXControlRes, Done."""
        le = raw[4] & 0x10
        e = "<" if le else ">"
        block = ctrl_block(0x8112, 8, uuid.UUID(bytes=raw[108:124]), session_key)
        body = struct.pack(e + "IIIII", 0, len(block), len(block), 0, len(block)) + block
        hdr = bytearray(raw[:80])
        hdr[1], hdr[2] = rpcutil.RESPONSE, 0x0A
        hdr[74:76] = struct.pack(e + "H", len(body))
        if act_flip:
            hdr[55] ^= 0x5A
        (src or self.udp).sendto(bytes(hdr) + body, addr)

    # -- Services --------------------------------------------------------
    def connect(self, module1=0x30, slot1_in_len=64):
        status, data = self.call(CONNECT, connect_blocks(self.mac, self.rt_class, self.advanced, self.tout, module1,
                                                         self.rr, self.wdf, self.dhf, self.slot1_io, slot1_in_len,
                                                         self.scf))
        blocks = blocks_of(data)
        for btype, b in blocks:
            if btype == 0x8102 and struct.unpack(">H", b[6:8])[0] == 2:
                self.out_frame_id = struct.unpack(">H", b[10:12])[0]
        return status, blocks

    def write(self, data, wait=ANSWER_WAIT):
        return self.call(WRITE, data, wait=wait)

    def prm_end(self, props=0):
        return self.call(CONTROL, ctrl_block(0x0110, 1, props=props))

    def release(self):
        return self.call(RELEASE, ctrl_block(0x0114, 4))

    # -- Cyclic data -------------------------------------------------------
    def send_output(self, fill, iops=0x80):
        """fill: one byte value for all 64 data bytes, or the 64 bytes themselves."""
        # One step per frame in 31.25 us units: SendClockFactor x ReductionRatio.
        self.counter = (self.counter + self.scf * self.rr) & 0xFFFF
        data = (fill if isinstance(fill, bytes) else bytes([fill] * 64)) + bytes([iops]) + bytes([0x80] * 4)
        if self.slot1_io:
            data += bytes(64) + bytes([iops])
        frame = (self.dev_mac + self.mac + struct.pack(">HH", ETH_P_PN, self.out_frame_id) + data
                 + struct.pack(">HBB", self.counter, 0x35, 0))
        self.raw.send(frame)

    def start_outputs(self, fill, period=0.01):
        """Output frames every period from now on, as a controller sends them from its Connect on."""
        self.fill = fill
        self.sending = threading.Event()
        self.sending.set()

        def run():
            # Paced by the clock, not by the sleeps; after a stall of more
            # than a period the schedule moves on rather than sending a burst.
            due = time.monotonic()
            while self.sending.is_set():
                self.send_output(self.fill)
                due += period
                now = time.monotonic()
                if due < now - period:
                    due = now
                time.sleep(max(due - now, 0))
        self.sender = threading.Thread(target=run, daemon=True)
        self.sender.start()

    def stop_outputs(self):
        if getattr(self, "sender", None) is not None:
            self.sending.clear()
            self.sender.join()
            self.sender = None

    def cyclic(self, seconds, fill, period=0.01, until_looped=False):
        """Output frames for that long (or until the inputs carry them); when
        the inputs first carried fill with IOPS good, after the start and as
        a time of the monotonic clock."""
        start = time.monotonic()
        in_fid = RT1_INPUT_FRAME_ID if self.rt_class == 1 else RT2_INPUT_FRAME_ID
        looped = None
        if getattr(self, "sender", None) is None:
            self.start_outputs(fill, period)
        self.fill = fill
        while time.monotonic() - start < seconds:
            time.sleep(period)
            if looped is None:
                for t, fid, d in self.rec.pn_frames(start):
                    if fid == in_fid and len(d) >= DATA_LEN and d[INPUT_DATA] == bytes([fill] * 64) \
                            and d[INPUT_IOPS] == 0x80:
                        looped = t - start
                        break
                if looped is not None and until_looped:
                    break
        inputs = [d for t, fid, d in self.rec.pn_frames(start) if fid == in_fid]
        return {"looped_after": looped, "looped_at": None if looped is None else start + looped, "inputs": len(inputs),
                "apdu_status": inputs[-1][DATA_LEN + 2] if inputs else None}


def run(sc):
    ctl = Controller(sc["iface"], sc["dev_ip"], sc["dev_mac"], sc["pcap"], sc.get("rt_class", 1),
                     sc.get("advanced", False), sc.get("tout", 300), sc.get("rr", 32), slot1_io=sc.get("slot1_io", False),
                     scf=sc.get("scf", 32))
    out = {}
    repeat = sc.get("repeat", [])

    def again():
        """The last request repeated unchanged; same: its answer byte for byte the first one."""
        first = ctl.last_answer
        raw, st, ans = ctl.call_again()
        return {"status": st, "answer": ans.hex(), "same": raw is not None and raw == first}
    try:
        if sc.get("devacc_first"):
            # A supervisor's device-access relation: an ARBlockReq alone.
            st, data = ctl.call(CONNECT, ar_block(ctl.mac, 1 | DEVICE_ACCESS, 100, DEVACC_UUID, ar_type=6), act=2)
            out["devacc"] = {"status": st, "blocks": [[t, b.hex()] for t, b in blocks_of(data)]}
        out["t_connect"] = time.monotonic()
        status, blocks = ctl.connect(sc.get("module1", 0x30), sc.get("slot1_in_len", 64))
        out["connect"] = {"status": status, "blocks": [[t, b.hex()] for t, b in blocks]}
        if status != 0:
            if sc.get("after_refused_connect") == "prm_end":
                # A PrmEnd naming the refused relation's ARUUID.
                st, ans = ctl.prm_end()
                out["prm_end_after_refusal"] = {"status": st, "answer": ans.hex()}
            return out
        if "connect" in repeat:
            out["connect_repeated"] = again()
        if sc.get("outputs", True):
            ctl.start_outputs(sc.get("fill", 0x5A))
        out["writes"] = []
        for w in sc.get("writes", []):
            data = bytes.fromhex(w)
            st, ans = ctl.write(data, sc.get("write_wait", ANSWER_WAIT))
            out["writes"].append({"status": st, "answer": ans.hex()})
        if sc.get("prm_end", True):
            t_prm_end = time.monotonic()
            st, ans = ctl.prm_end(sc.get("prm_end_props", 0))
            out["prm_end"] = {"status": st, "answer": ans.hex(), "time": t_prm_end}
        retry = sc.get("refused_then")
        if retry:
            # The PrmEnd was refused: the controller asks and writes again
            # (requests: [opnum, data hex]), every so often, then ends the
            # parameterisation once more.
            out["after_refusal"] = []
            # Paced by the clock: an answer that is late does not push the
            # next request past the activity timeout.
            due = time.monotonic()
            for op, req in retry["requests"]:
                due += retry["every"]
                time.sleep(max(0.0, due - time.monotonic()))
                st, ans = ctl.call(op, bytes.fromhex(req))
                out["after_refusal"].append({"status": st, "answer": ans.hex()})
            time.sleep(max(0.0, due + retry["every"] - time.monotonic()))
            t_prm_end = time.monotonic()
            st, ans = ctl.prm_end(sc.get("prm_end_props", 0))
            out["prm_end_again"] = {"status": st, "answer": ans.hex(), "time": t_prm_end}
        got = ctl.wait_call(sc.get("call_wait", ANSWER_WAIT))
        if got is None:
            out["appready"] = None
            return out
        t, raw, addr = got
        seen = rpcutil.parse(raw)
        out["appready"] = {"after_prm_end": t - out.get("prm_end", {}).get("time", t), "port": addr[1],
                           "opnum": seen["opnum"], "data": seen["body"][20:].hex()}
        if "prm_end" in repeat:
            # The device's call is there, not answered yet; the last request was the PrmEnd.
            out["prm_end_repeated"] = again()
        for bad in sc.get("bad_answers", []):
            if bad == "activity":
                ctl.answer_call(raw, addr, act_flip=True)
            elif bad == "address":
                other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                other.bind((sc["other_ip"], 0))
                ctl.answer_call(raw, addr, src=other)
                other.close()
            time.sleep(0.2)
        if not sc.get("answer", True):
            time.sleep(sc.get("silent", 0))
            return out
        ctl.answer_call(raw, addr)
        out["cyclic"] = ctl.cyclic(sc.get("cyclic", 3.0), sc.get("fill", 0x5A), until_looped=sc.get("until_looped", False))
        if sc.get("release", True):
            ctl.stop_outputs()
            # Before the request: the ERR-RTA-PDU may arrive before the answer is read.
            t_release = time.monotonic()
            st, ans = ctl.release()
            out["release"] = {"status": st, "answer": ans.hex(), "time": t_release}
            # The relation ends in a later main-loop pass; a loaded machine may take a while.
            end = time.monotonic() + ANSWER_WAIT
            while True:
                errs = [d[:16].hex() for t, fid, d in ctl.rec.pn_frames(out["release"]["time"]) if fid == 0xFE01]
                if errs or time.monotonic() > end:
                    break
                time.sleep(0.05)
            out["err_rta"] = errs
    finally:
        # The device's calls still queued count too.
        while ctl.recv(0) is not None:
            pass
        out["device_calls"] = ctl.device_calls
        ctl.close()
        print(json.dumps(out), flush=True)
    return out


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        run(json.load(f))
