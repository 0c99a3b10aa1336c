"""Output frames of a controller from processes of their own, run inside the
controller namespace: the senders of test_device_start.py.

  out_sender.py IFACE DEVMAC CPU

Pinned to processor CPU, it reads commands on standard input, one a line:
"go FRAMEID FILL RR PERIOD" sends the sample's output frames (64 data bytes
FILL, IOPS and IOCS good) every PERIOD seconds, "stop" ends that; the end of
standard input ends the program. A frame's cycle counter is the clock's
(31.25 us units, whole cycles of SendClockFactor 32 x RR), so that several
senders give one cycle the same counter: the device takes the first frame
of each cycle and finds the others stale. It imports only what it needs, so
that it is up at once.
"""
import os
import select
import socket
import struct
import sys
import time

ETH_P_PN = 0x8892


def frame(head, step):
    counter = (int(time.monotonic() / 31.25e-6) // step * step) & 0xFFFF
    return head + struct.pack(">HBB", counter, 0x35, 0)


class Commands:
    """Lines of standard input, read unbuffered so that select sees every one."""

    def __init__(self):
        self.fd, self.buf, self.eof = sys.stdin.fileno(), b"", False

    def waiting(self):
        return b"\n" in self.buf or self.eof or bool(select.select([self.fd], [], [], 0)[0])

    def next(self):
        while b"\n" not in self.buf and not self.eof:
            got = os.read(self.fd, 4096)
            self.eof = not got
            self.buf += got
        if b"\n" not in self.buf:
            return None
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode().split()


def main():
    iface, dev_mac, cpu = sys.argv[1], bytes.fromhex(sys.argv[2].replace(":", "")), int(sys.argv[3])
    os.sched_setaffinity(0, {cpu})
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_PN))
    s.bind((iface, 0))
    own = s.getsockname()[4]
    cmds = Commands()
    while (cmd := cmds.next()) is not None:
        if not cmd or cmd[0] != "go":
            continue
        frame_id, fill, rr, period = int(cmd[1]), int(cmd[2]), int(cmd[3]), float(cmd[4])
        head = dev_mac + own + struct.pack(">HH", ETH_P_PN, frame_id) + bytes([fill] * 64) + b"\x80" * 5
        due = time.monotonic()
        while not cmds.waiting():
            now = time.monotonic()
            s.send(frame(head, 32 * rr))
            due += period
            # After a stall the schedule moves on rather than sending a burst.
            if due < now - period:
                due = now
            time.sleep(max(due - time.monotonic(), 0))


if __name__ == "__main__":
    main()
