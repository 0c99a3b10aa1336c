"""The raw Ethernet path as a peer on the wire meets it: frames reach the
test application's handlers at high and low priority, the receive queue of 4
drops what does not fit, and what the device sends arrives byte-exact, the
real-time frames before the low ones."""
import os
import re
import time

PEER = os.path.join(os.path.dirname(__file__), "eth_peer.py")
DEV_MAC = bytes.fromhex("020000000001")
BCAST = b"\xff" * 6


def mac_of(netns):
    out = netns.run_ctl("cat", f"/sys/class/net/{netns.peer}/address").stdout.strip()
    return bytes.fromhex(out.replace(":", ""))


def frame(src, ethertype, payload, vlan=None):
    hdr = BCAST + src
    if vlan is not None:
        hdr += (0x8100).to_bytes(2, "big") + vlan.to_bytes(2, "big")
    body = hdr + ethertype.to_bytes(2, "big") + payload
    return body + bytes(max(0, 60 - len(body)))


def seq(cmd, n):
    return bytes([cmd]) + n.to_bytes(2, "big")


def send(netns, *frames):
    args = [f.hex() if isinstance(f, bytes) else f"{f[0].hex()},{f[1]}" for f in frames]
    netns.run_ctl("/usr/bin/python3", PEER, netns.peer, "send", *args)


def started(device_factory):
    dev = device_factory()
    dev.wait_for("test application: main loop running")
    return dev


def wait_lines(dev, pattern, count, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = re.findall(pattern, dev.output())
        if len(found) >= count:
            return found
        time.sleep(0.05)
    return re.findall(pattern, dev.output())


def test_frames_reach_high_and_low_handlers(device_factory, netns):
    dev = started(device_factory)
    src = mac_of(netns)
    send(netns,
         frame(src, 0x88B5, seq(1, 7)),            # high: on the receive thread
         frame(src, 0x88B6, seq(0, 8)),            # low: from the main loop
         frame(src, 0x88B6, seq(0, 9), vlan=5),    # low, behind a VLAN tag
         frame(src, 0x88B8, seq(0, 10)),           # nobody's: dropped
         frame(src, 0x88B6, seq(0, 11)))
    assert wait_lines(dev, r"appl: high frame 7 len 60\n", 1)
    lows = wait_lines(dev, r"appl: low frame (\d+) len (\d+) vlan (\d)\n", 3)
    # The kernel takes the VLAN tag off before the raw socket sees the frame
    # (4 bytes shorter); the frame still reaches the handler of its EtherType.
    assert lows == [("8", "60", "0"), ("9", "56", "0"), ("11", "60", "0")]
    assert "target halted" not in dev.output()


def test_receive_queue_of_four_drops_the_rest(device_factory, netns):
    dev = started(device_factory)
    src = mac_of(netns)
    # Frame 100 holds the main loop for 500 ms; the next ten arrive meanwhile.
    burst = [frame(src, 0x88B6, seq(0, n)) for n in range(101, 111)]
    send(netns, (frame(src, 0x88B6, seq(1, 100)), 0.15), *burst)
    assert len(wait_lines(dev, r"appl: low frame (\d+) ", 5)) >= 5, dev.output()
    # Room again afterwards; frame 200 comes after whatever else the queue held.
    send(netns, frame(src, 0x88B6, seq(0, 200)))
    assert wait_lines(dev, r"appl: low frame 200 ", 1), dev.output()
    lows = [int(n) for n in re.findall(r"appl: low frame (\d+) ", dev.output())]
    assert lows == [100, 101, 102, 103, 104, 200]


def test_sent_frames_are_byte_exact_real_time_first(device_factory, netns):
    dev = started(device_factory)
    src = mac_of(netns)
    cmd = frame(src, 0x88B5, seq(2, 0))
    res = netns.run_ctl("/usr/bin/python3", PEER, netns.peer, "exchange", cmd.hex(), "88b7", "10", "4")
    got = [bytes.fromhex(line) for line in res.stdout.split()]

    def out(tag, n):
        return src + DEV_MAC + (0x88B7).to_bytes(2, "big") + tag.encode() + bytes([n]) + bytes(44)

    assert got == [out("H", 1), out("H", 2), out("L", 1), out("L", 2)]
    # The third real-time frame found the high queue (2) full and was refused.
    assert wait_lines(dev, r"appl: burst sent: 0 0 0 0 8000007a\n", 1)


def test_a_frame_longer_than_the_receive_buffer_is_dropped_and_counted(device_factory, netns):
    # With a larger MTU on both ends the kernel delivers frames longer than
    # the device's 1536-byte buffer.
    netns.run_dev("ip", "link", "set", "eth1", "mtu", "2000")
    netns.run_ctl("ip", "link", "set", netns.peer, "mtu", "2000")
    dev = started(device_factory)
    src = mac_of(netns)
    rx_errors = int(netns.run_dev("cat", "/sys/class/net/eth1/statistics/rx_errors").stdout)

    def sized(n, length):
        f = frame(src, 0x88B5, seq(1, n))
        return f + bytes(length - len(f))

    send(netns, sized(20, 1537), sized(21, 1536), sized(22, 1900), frame(src, 0x88B5, seq(1, 23)))
    assert wait_lines(dev, r"appl: high frame 23 ", 1)
    # Never cut to the buffer and passed on as if whole.
    assert re.findall(r"appl: high frame (\d+) len (\d+)\n", dev.output()) == [("21", "1536"), ("23", "60")]
    # Counted as input errors, beside what the kernel counts.
    send(netns, frame(src, 0x88B8, bytes([5]) + bytes(6)))
    assert wait_lines(dev, r"appl: counter rx_errors ", 1)
    assert f"appl: counter rx_errors {rx_errors + 2} res 0\n" in dev.output()
