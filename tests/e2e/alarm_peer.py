"""Controller side of the alarm tests, run inside the controller namespace:
keeps the sample's relation alive with output frames every 8 ms, records
every PROFINET frame the device sends (crt_peer's recorder), and speaks the
alarm protocol on the low priority (FrameID 0xFE01, the controller's alarm
endpoint 7, the device's 0).

  alarm_peer.py IFACE DEVMAC PCAP COUNT
  alarm_peer.py IFACE DEVMAC PCAP device IGNORE [SECONDS]

With COUNT: once the device's input frames come (the relation is open) it sends a DATA
PDU out of sequence (the device must NACK it), then COUNT AlarmNotifications
in sequence, the first one twice (a repetition: ACKed again, not handed on
twice); each must get the transport ACK and then the device's AlarmAck,
whose own DATA it acknowledges. Prints "sending" once it records, then
"nack N", "acks N", "alarm_acks N", "repeat_acks N" and the time from a
notification to its AlarmAck: "median_ms X", "p99_ms Y", "max_ms Z" and which notification took longest,
"max_at I".

With "device": once the input frames come it prints "ready", then answers
the device's own AlarmNotifications as a controller does (transport ACK,
then its AlarmAck), printing "alarm N TIME TYPE SPECIFIER SENDSEQ ACKSEQ
DATA" for each (N counting from 1, TIME the kernel's receive time, DATA the
user data in hex); the IGNORE-th it leaves unanswered, printing "repeat" for
each repetition, and it ends at the ERR-RTA-PDU ("err VARPART") or after
SECONDS (60 unless given; IGNORE 0 answers every one).
"""
import queue
import statistics
import struct
import sys
import threading
import time

from crt_peer import Recorder, mac_bytes, output_frame
from rawsock import open_raw

FE01 = 0xFE01
INPUT_FRAME_ID = 0xC000
DATA, NACK, ACK = 0x11, 0x12, 0x13


class AlarmRecorder(Recorder):
    """Also hands every alarm frame (with its kernel time) to the dialogue."""

    def __init__(self, sock, path):
        super().__init__(sock, path)
        self.alarms = queue.Queue()
        self.cyclic = threading.Event()
        self.out = _Tap(self.out, self)


class _Tap:
    """The recording file, seeing every frame written to it."""

    def __init__(self, out, rec):
        self.f = out
        self.rec = rec

    def write(self, b):
        if len(b) > 16 + 16:
            sec, nsec = struct.unpack("<II", b[:8])
            data = b[16:]
            ofs = 18 if data[12:14] == b"\x81\x00" else 14
            fid = int.from_bytes(data[ofs:ofs + 2], "big")
            if fid == INPUT_FRAME_ID:
                self.rec.cyclic.set()
            elif fid == FE01:
                self.rec.alarms.put((sec + nsec / 1e9, data[ofs + 2:]))
        return self.f.write(b)

    def close(self):
        self.f.close()


def rta(dev, own, pdu, send_seq, ack_seq, var=b"", tack=True):
    return (dev + own + b"\x88\x92" + FE01.to_bytes(2, "big")
            + struct.pack(">HHBBHHH", 0, 7, pdu, 0x11 if tack else 0x01, send_seq, ack_seq, len(var)) + var)


def notification(seq):
    # Low priority: block 0x0002, AlarmType 2, API 0, slot 1, subslot 1,
    # module 0x30, submodule 1, specifier: the sequence number; 2 bytes of data.
    return struct.pack(">HHBBHIHHIIH", 0x0002, 24, 1, 0, 2, 0, 1, 1, 0x30, 1, seq & 0x7FF) + b"\xBE\xEF"


def next_alarm(rec, timeout=10.0):
    try:
        t, rtah = rec.alarms.get(timeout=timeout)
    except queue.Empty:
        return None
    _dst, _src, pdu, _flags, send_seq, ack_seq, var_len = struct.unpack(">HHBBHHH", rtah[:12])
    return t, pdu, send_seq, ack_seq, rtah[12:12 + var_len]


def alarm_ack(blockType, alarmType, slot, subslot, specifier):
    return struct.pack(">HHBBHIHHH", blockType, 18, 1, 0, alarmType, 0, slot, subslot, specifier) + bytes(4)


def device_side(rec, s, dev, own, ignore, seconds):
    print("ready", flush=True)
    n = 0
    ctrl_seq = 0xFFFF
    ignored_seq = None
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        a = next_alarm(rec, 0.5)
        if a is None:
            continue
        t, pdu, d_send, d_ack, var = a
        if pdu == 0x14:
            print("err", var.hex(), flush=True)
            return
        if pdu != DATA or len(var) < 26 or var[:2] not in (b"\x00\x01", b"\x00\x02"):
            continue
        if d_send == ignored_seq:
            print("repeat", flush=True)
            continue
        n += 1
        block, _len, _vh, _vl, atype, _api, slot, subslot, _mod, _sub, specifier = struct.unpack(">HHBBHIHHIIH", var[:26])
        print("alarm", n, f"{t:.6f}", hex(atype), hex(specifier), hex(d_send), hex(d_ack), var[26:].hex() or "-",
              flush=True)
        if n == ignore:
            ignored_seq = d_send
            continue
        s.send(rta(dev, own, ACK, (ctrl_seq - 1) & 0xFFFF, d_send, tack=False))
        s.send(rta(dev, own, DATA, ctrl_seq, d_send, alarm_ack(block | 0x8000, atype, slot, subslot, specifier & 0x7FF)))
        ctrl_seq = (ctrl_seq + 1) & 0x7FFF


def main():
    iface, dev, pcap = sys.argv[1], mac_bytes(sys.argv[2]), sys.argv[3]
    s = open_raw(iface)
    own = s.getsockname()[4]
    rec = AlarmRecorder(s, pcap)
    rec.thread.start()
    stop = threading.Event()

    def keep_alive():
        counter = 0
        while not stop.is_set():
            counter += 256
            s.send(output_frame(dev, own, counter, 0x5A))
            time.sleep(0.008)

    sender = threading.Thread(target=keep_alive)
    sender.start()
    print("sending", flush=True)
    seen = {"nack": 0, "acks": 0, "alarm_acks": 0, "repeat_acks": 0}
    lat = []
    try:
        if not rec.cyclic.wait(15):
            raise SystemExit("no input frames: the relation did not open")
        if sys.argv[4] == "device":
            device_side(rec, s, dev, own, int(sys.argv[5]), float(sys.argv[6]) if len(sys.argv) > 6 else 60)
            return
        count = int(sys.argv[4])
        # Out of sequence: the device expects 0xFFFF first.
        s.send(rta(dev, own, DATA, 5, 0xFFFE, notification(0)))
        a = next_alarm(rec)
        if a is not None and a[1] == NACK:
            seen["nack"] += 1
        send_seq, dev_seq = 0xFFFF, 0xFFFE
        for i in range(count):
            frame = rta(dev, own, DATA, send_seq, dev_seq, notification(i))
            t0 = time.time()
            s.send(frame)
            got_ack = got_alarm_ack = None
            while got_ack is None or got_alarm_ack is None:
                a = next_alarm(rec)
                if a is None:
                    raise SystemExit(f"alarm {i}: no answer")
                t, pdu, d_send, d_ack, var = a
                if pdu == ACK and d_ack == send_seq:
                    got_ack = t
                elif pdu == DATA and var[:2] == b"\x80\x02" and (int.from_bytes(var[16:18], "big") & 0x7FF) == i & 0x7FF:
                    got_alarm_ack = t
                    dev_seq = d_send
            seen["acks"] += 1
            seen["alarm_acks"] += 1
            lat.append((got_alarm_ack - t0) * 1000)
            # The device's AlarmAck DATA is acknowledged.
            s.send(rta(dev, own, ACK, send_seq, dev_seq, tack=False))
            if i == 0:
                # A repetition: ACKed again, not handed on a second time.
                s.send(frame)
                a = next_alarm(rec)
                if a is not None and a[1] == ACK and a[3] == send_seq:
                    seen["repeat_acks"] += 1
                if next_alarm(rec, 1.0) is not None:
                    raise SystemExit("a repetition was answered twice")
            send_seq = (send_seq + 1) & 0x7FFF
        time.sleep(0.2)
    finally:
        stop.set()
        sender.join()
        rec.close()
        s.close()
    if sys.argv[4] == "device":
        return
    for k, v in seen.items():
        print(k, v)
    print("max_at", max(range(len(lat)), key=lat.__getitem__))
    lat.sort()
    print("median_ms", f"{statistics.median(lat):.2f}")
    print("p99_ms", f"{lat[min(len(lat) - 1, int(len(lat) * 0.99))]:.2f}")
    print("max_ms", f"{lat[-1]:.2f}")


if __name__ == "__main__":
    main()
