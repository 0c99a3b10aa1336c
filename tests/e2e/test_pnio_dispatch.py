"""The stack's frame dispatcher, as a controller's frames meet it.

Runs the stack's test program (appl/oxel_test_stack: one stack instance on the
framework, debug text on), injects PROFINET frames from the controller
namespace and reads in the device's log where each frame id was sent.
"""
import re
import time

from conftest import STACK_TEST_BIN

INJECT = r'''
import sys
import time
from scapy.all import Dot1Q, Ether, Raw, sendp
iface, dev = sys.argv[1], sys.argv[2]
def pn(dst, fid, tagged=False):
    body = Raw(fid.to_bytes(2, "big") + bytes(40))
    if tagged:
        return Ether(dst=dst, type=0x8100) / Dot1Q(prio=6, vlan=0, type=0x8892) / body
    return Ether(dst=dst, type=0x8892) / body
frames = [
    pn("01:0e:cf:00:00:00", 0xFEFE),              # DCP identify, multicast
    pn(dev, 0xFEFD),                              # DCP get/set
    pn(dev, 0xFEFF, tagged=True),                 # DCP, VLAN tagged
    pn(dev, 0xFC01),                              # alarm, high
    pn(dev, 0xFE01),                              # alarm, low
    pn(dev, 0x8000),                              # cyclic, no relation yet
    pn(dev, 0x0001),                              # outside every range
    Ether(dst=dev, type=0x8892) / Raw(b"\xfe"),   # shorter than a frame id
    Ether(dst=dev, type=0x8892),                  # header only (padded by the kernel)
]
# Spaced out: frames for the main loop wait in a receive queue of four, which
# drops what arrives while it is full (a pass runs every 10 ms).
for f in frames:
    sendp(f, iface=iface, verbose=False)
    time.sleep(0.05)
'''


def dev_mac(netns):
    out = netns.run_dev("ip", "link", "show", "eth1").stdout
    return re.search(r"link/ether ([0-9a-f:]{17})", out).group(1)


def test_frames_are_dispatched_by_frame_id(device_factory, netns):
    dev = device_factory(binary=STACK_TEST_BIN)
    dev.wait_for("stack test application ready")
    dev.wait_for("opened RAW channel for Ethertype: ETH_P_ALL")
    netns.run_ctl("/usr/bin/python3", "-c", INJECT, netns.peer, dev_mac(netns))

    expected = [
        "frame 0xfefe to DCP",
        "frame 0xfefd to DCP",
        "frame 0xfeff to DCP",
        "frame 0xfc01 to the alarms",
        "frame 0xfe01 to the alarms",
        "cyclic frame 0x8000 without an output endpoint",
        "frame 0x0001 not handled",
    ]
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not all(e in dev.output() for e in expected):
        time.sleep(0.1)
    out = dev.output()
    for line in expected:
        assert line in out, f"{line!r} missing; output:\n{out}"
    # The short frames reached no handler and harmed nothing.
    assert out.count(" to DCP") == 3
    assert "target halted" not in out
    assert dev.alive()
