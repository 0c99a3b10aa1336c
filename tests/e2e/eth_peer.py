"""Controller side of the raw Ethernet tests, run inside the controller
namespace: sends frames on the interface and captures what the device sends.

  eth_peer.py IFACE send HEX[,SLEEP] ...   send frames (optional pause after each)
  eth_peer.py IFACE exchange HEX ETHERTYPE SECONDS [COUNT]
                                           send one frame, then print every received
                                           frame of ETHERTYPE as hex, one per line,
                                           for SECONDS; with COUNT, until SETTLE
                                           seconds after the COUNT-th such frame
"""
import socket
import sys
import time

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4
# Seconds the capture goes on after the frames it waits for: one beyond them still shows.
SETTLE = 0.5


def open_sock(iface):
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.bind((iface, 0))
    return s


def main():
    iface, mode = sys.argv[1], sys.argv[2]
    s = open_sock(iface)
    if mode == "send":
        for arg in sys.argv[3:]:
            frame, _, pause = arg.partition(",")
            s.send(bytes.fromhex(frame))
            if pause:
                time.sleep(float(pause))
    elif mode == "exchange":
        frame, ethertype, seconds = bytes.fromhex(sys.argv[3]), int(sys.argv[4], 16), float(sys.argv[5])
        count = int(sys.argv[6]) if len(sys.argv) > 6 else None
        s.settimeout(0.1)
        s.send(frame)
        deadline = time.monotonic() + seconds
        seen = 0
        while time.monotonic() < deadline:
            try:
                data, addr = s.recvfrom(2048)
            except socket.timeout:
                continue
            if addr[2] == PACKET_OUTGOING or len(data) < 14:
                continue
            if int.from_bytes(data[12:14], "big") == ethertype:
                print(data.hex(), flush=True)
                seen += 1
                if seen == count:
                    deadline = min(deadline, time.monotonic() + SETTLE)
    s.close()


if __name__ == "__main__":
    main()
