"""Controller side of the cyclic data tests, run inside the controller
namespace: sends the sample's output frames and records every PROFINET
frame the device sends, with kernel timestamps, into a pcap file.

  crt_peer.py IFACE DEVMAC PCAP PERIOD PHASE...

PERIOD: seconds between two output frames. PHASE: good,SECONDS,FILL (output
frames whose 64 data bytes are FILL, IOPS good), bad,SECONDS,FILL (frames
the device must not take: from another MAC, too short, of a wrong size,
all carrying FILL), quiet,SECONDS (nothing sent). A VLAN tag that the kernel
took off a received frame is put back, so the file holds the frames as they
were on the wire. Prints "sending" once it records and is about to send,
then the number of frames sent per phase.
"""
import struct
import sys
import threading
import time

from rawsock import PACKET_OUTGOING, open_raw, pcap_open, pcap_write, receive

OTHER_MAC = bytes.fromhex("020000000099")
OUTPUT_FRAME_ID = 0xC010
# The sample's output CR: 64 data bytes, slot 2's IOPS, four IOCS.
DATA_LEN = 69


def mac_bytes(text):
    return bytes.fromhex(text.replace(":", ""))


def output_frame(dst, src, counter, fill, data_len=DATA_LEN, status=0x35):
    data = bytes([fill] * 64 + [0x80] * 5)[:data_len]
    return (dst + src + b"\x88\x92" + OUTPUT_FRAME_ID.to_bytes(2, "big") + data
            + struct.pack(">HBB", counter & 0xFFFF, status, 0))


class Recorder:
    def __init__(self, sock, path):
        self.sock = sock
        self.out = pcap_open(path)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        while not self.stop.is_set():
            got = receive(self.sock)
            if got is None:
                continue
            data, addr, sec, nsec = got
            if addr[2] == PACKET_OUTGOING or len(data) < 14:
                continue
            ethertype = int.from_bytes(data[12:14], "big")
            if ethertype == 0x8100 and len(data) >= 18:
                ethertype = int.from_bytes(data[16:18], "big")
            if ethertype != 0x8892:
                continue
            pcap_write(self.out, sec, nsec, data)

    def close(self):
        self.stop.set()
        self.thread.join()
        self.out.close()


def read_pcap(path):
    """(timestamp, bytes) of every frame of a recording."""
    frames = []
    with open(path, "rb") as f:
        f.read(24)
        while hdr := f.read(16):
            sec, nsec, incl, _orig = struct.unpack("<IIII", hdr)
            frames.append((sec + nsec / 1e9, f.read(incl)))
    return frames


def main():
    iface, dev, pcap, period = sys.argv[1], mac_bytes(sys.argv[2]), sys.argv[3], float(sys.argv[4])
    s = open_raw(iface)
    own = s.getsockname()[4]
    rec = Recorder(s, pcap)
    rec.thread.start()
    print("sending", flush=True)
    counter = 0
    try:
        for phase in sys.argv[5:]:
            kind, seconds, *rest = phase.split(",")
            fill = int(rest[0], 0) if rest else 0
            end = time.monotonic() + float(seconds)
            sent = 0
            while time.monotonic() < end:
                if kind != "quiet":
                    counter += 256          # SendClockFactor 32 x ReductionRatio 8
                    if kind == "good":
                        frames = [output_frame(dev, own, counter, fill)]
                    else:
                        frames = [output_frame(dev, OTHER_MAC, counter, fill),
                                  output_frame(dev, own, counter + 1, fill)[:14 + 2 + 20],
                                  output_frame(dev, own, counter + 2, fill, data_len=40)]
                    for f in frames:
                        s.send(f)
                        sent += 1
                time.sleep(period)
            print(f"{kind} {sent}", flush=True)
    finally:
        rec.close()
        s.close()


if __name__ == "__main__":
    main()
