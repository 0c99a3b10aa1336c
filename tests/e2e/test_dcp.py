"""DCP as a controller-side tool meets it: the sample device in the device
namespace is searched, read and configured with frames sent by scapy from the
controller namespace; tshark dissects every DCP frame it answers."""
import os
import re
import time

from conftest import SAMPLE_BIN, led_folder
import dcputil as d
from netutil import Image


def dev_mac(netns):
    out = netns.run_dev("ip", "link", "show", "eth1").stdout
    return re.search(r"link/ether ([0-9a-f:]{17})", out).group(1)


def dev_ipv4(netns):
    return netns.run_dev("ip", "-4", "-o", "addr", "show", "dev", "eth1").stdout


def start(device_factory, tmp_path):
    # Its LED is a folder of the test: a signal must not reach a LED of the machine.
    dev = device_factory(binary=SAMPLE_BIN, leds=str(led_folder(tmp_path / "sysclass")))
    dev.wait_for("PROFINET ready")
    dev.wait_for("opened RAW channel for Ethertype: ETH_P_ALL")
    return dev


def assert_clean(pcap, count):
    problems, verbose = d.tshark_problems(pcap)
    assert problems == [], verbose
    assert d.dissected_dcp_count(verbose) == count, verbose


def blocks_of(answer):
    return dict(answer["blocks"])


def wait_ip(netns, text, present=True, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if (text in dev_ipv4(netns)) == present:
            return
        time.sleep(0.1)
    raise AssertionError(f"address {text} {'missing' if present else 'still there'}: {dev_ipv4(netns)}")


def test_identify_is_answered_and_dissected_cleanly(device_factory, netns, tmp_path):
    dev = start(device_factory, tmp_path)
    # The Identify multicast address is joined on the interface.
    assert "01:0e:cf:00:00:00" in netns.run_dev("ip", "maddr", "show", "dev", "eth1").stdout
    pcap = str(tmp_path / "identify.pcap")
    got = d.exchange(netns, d.DCP_MC, [d.identify(), d.identify(d.block(2, 2, b"other-station"), xid=0x1002)], pcap,
                     answers=1)
    assert len(got) == 1, got
    ans = got[0]
    assert ans["fid"] == 0xFEFF and ans["service"] == 5 and ans["xid"] == 0x1001
    assert ans["tci"] == 0
    assert [b[0] for b in ans["blocks"]] == [(2, 2), (1, 2), (2, 3), (2, 1), (2, 5), (2, 4)]
    assert blocks_of(ans)[(2, 1)][2:] == b"Yelt GmbH"
    assert_clean(pcap, 1)
    assert dev.alive()


def test_set_name_and_ip_permanent_survives_a_restart_until_factory_reset(device_factory, netns, tmp_path):
    dev = start(device_factory, tmp_path)
    mac = dev_mac(netns)
    pcap = str(tmp_path / "set.pcap")
    req = d.dcp_set(d.set_block(2, 2, 1, b"plc-e2e") + d.set_block(1, 2, 1, d.ip_value("192.168.77.2", "255.255.255.0")))
    got = d.exchange(netns, mac, [req, d.get([0xFFFF], xid=0x2002)], pcap, answers=2)
    assert [a["service"] for a in got] == [4, 3], got
    assert got[0]["blocks"] == [((5, 4), b"\x02\x02\x00"), ((5, 4), b"\x01\x02\x00")]
    get_all = blocks_of(got[1])
    assert get_all[(2, 2)][2:] == b"plc-e2e"
    assert get_all[(1, 2)] == b"\x00\x01" + d.ip_value("192.168.77.2", "255.255.255.0")
    assert_clean(pcap, 2)
    wait_ip(netns, "192.168.77.2/24")

    # Permanent: both are back after the program restarts.
    dev.stop()
    dev = start(device_factory, tmp_path)
    wait_ip(netns, "192.168.77.2/24")
    pcap2 = str(tmp_path / "identify-name.pcap")
    got = d.exchange(netns, d.DCP_MC, [d.identify(d.block(2, 2, b"plc-e2e"))], pcap2, answers=1)
    assert len(got) == 1, dev.output()
    assert_clean(pcap2, 1)

    # Factory reset: answered first, then name and address are gone.
    pcap3 = str(tmp_path / "reset.pcap")
    got = d.exchange(netns, mac, [d.dcp_set(d.set_block(5, 5, 0))], pcap3, answers=1)
    assert [a["blocks"] for a in got] == [[((5, 4), b"\x05\x05\x00")]]
    assert_clean(pcap3, 1)
    wait_ip(netns, "192.168.77.2", present=False)
    dev.stop()
    dev = start(device_factory, tmp_path)
    time.sleep(0.5)
    assert "192.168.77.2" not in dev_ipv4(netns)
    got = d.exchange(netns, d.DCP_MC, [d.identify()], str(tmp_path / "after-reset.pcap"), answers=1)
    assert len(got) == 1
    assert blocks_of(got[0])[(2, 2)] == b"\x00\x00"


def test_temporary_address_vanishes_with_a_restart(device_factory, netns, tmp_path):
    dev = start(device_factory, tmp_path)
    mac = dev_mac(netns)
    pcap = str(tmp_path / "temp.pcap")
    got = d.exchange(netns, mac, [d.dcp_set(d.set_block(1, 2, 0, d.ip_value("192.168.77.9", "255.255.255.0")))], pcap,
                     answers=1)
    assert [a["blocks"] for a in got] == [[((5, 4), b"\x01\x02\x00")]]
    assert_clean(pcap, 1)
    wait_ip(netns, "192.168.77.9/24")
    dev.stop()
    start(device_factory, tmp_path)
    time.sleep(0.5)
    assert "192.168.77.9" not in dev_ipv4(netns)


def test_bad_requests_are_ignored_and_the_device_keeps_answering(device_factory, netns, tmp_path):
    dev = start(device_factory, tmp_path)
    mac = dev_mac(netns)
    pcap = str(tmp_path / "bad.pcap")
    bad = [
        ("fefd", bytes([4, 0, 0, 0, 0, 1, 0, 0, 0, 0x40]) + d.set_block(2, 2, 1, b"x")),  # length past the frame
        ("fefd", d.dcp(4, b"\x02\x02\x00\x30" + b"y" * 8)),                               # block past DCPDataLength
        ("fefe", b"\x05\x00\x00"),                                                         # shorter than the header
        ("fefd", d.dcp(4, d.set_block(2, 2, 1, b"Bad_Name"))),                            # refused name
    ]
    got = d.exchange(netns, mac, bad + [d.get([0x0202], xid=0x2009)], pcap, answers=2)
    assert [(a["service"], a["xid"]) for a in got] == [(4, 0x1234), (3, 0x2009)], got
    assert got[0]["blocks"] == [((5, 4), b"\x02\x02\x03")]
    assert_clean(pcap, 2)
    assert dev.alive()
    assert "target halted" not in dev.output()


def test_fast_start_up_hellos_follow_the_link_coming_up(device_factory, netns, tmp_path):
    # A first run stores the image; fast start-up mode ON with two retries
    # 100 ms apart is then written into it, as an FSHelloBlock would leave it.
    dev = start(device_factory, tmp_path)
    got = d.exchange(netns, dev_mac(netns), [d.dcp_set(d.set_block(2, 2, 1, b"plc-fsu"))], str(tmp_path / "n.pcap"),
                     answers=1)
    assert len(got) == 1
    dev.stop()
    path = os.path.join(str(tmp_path), "oxel_cm_nvs.bin")
    with open(path, "rb") as f:
        img = Image(f.read())
    for var, value in ((28, 1), (29, 100), (30, 2)):
        rec = img.record(27, var)
        img.put32(rec["ofs"] + 16, 4)
        img.put32(rec["ofs"] + 24, value)
    with open(path, "wb") as f:
        f.write(img.reseal())

    start(device_factory, tmp_path)
    time.sleep(0.5)
    # The link goes down and comes back: the hellos follow the link coming up.
    pcap = str(tmp_path / "hello.pcap")
    netns.run_ctl("/usr/bin/python3", "-c", _LINK_FLAP, netns.peer, pcap, "3")
    hellos = [a for a in d.parse_pcap(pcap) if a["fid"] == 0xFEFC]
    assert [h["xid"] for h in hellos] == [0, 1, 2], hellos
    assert all(h["dst"] == bytes.fromhex("010ecf000001") for h in hellos)
    assert [b[0] for b in hellos[0]["blocks"]] == [(2, 2), (1, 2), (2, 3), (2, 4), (6, 1)]
    assert dict(hellos[0]["blocks"])[(6, 1)] == b"\x00\x00\x00\x01"
    assert_clean(pcap, 3)


# Captures on the peer while its link goes down for a moment and comes
# back: a plain packet socket bound while the link is down (scapy's sniffer
# does not outlive a link going down), written as a pcap file; the tag is
# put back from the kernel's auxiliary data where it reports one. It ends
# half a second after the given number of hellos (a hello beyond them still
# shows), at the latest 10 s after the link came up.
_LINK_FLAP = r'''
import socket, struct, subprocess, sys, time
iface, pcap, hellos = sys.argv[1], sys.argv[2], int(sys.argv[3])
subprocess.run(["ip", "link", "set", iface, "down"], check=True)
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x8892))
s.bind((iface, 0))
s.setsockopt(263, 8, 1)  # SOL_PACKET, PACKET_AUXDATA
time.sleep(0.3)
subprocess.run(["ip", "link", "set", iface, "up"], check=True)
frames = []
end = time.monotonic() + 10.0
while time.monotonic() < end:
    s.settimeout(max(0.01, end - time.monotonic()))
    try:
        data, anc, _, addr = s.recvmsg(2048, socket.CMSG_SPACE(20))
    except (socket.timeout, OSError):
        continue
    if addr[2] == socket.PACKET_OUTGOING:
        continue
    for level, kind, aux in anc:
        if level == 263 and kind == 8 and len(aux) >= 20:
            status, _, _, _, _, tci, tpid = struct.unpack("<IIIHHHH", aux[:20])
            if status & 0x10:
                data = data[:12] + struct.pack(">HH", tpid or 0x8100, tci) + data[12:]
    frames.append((time.time(), data))
    if data[12:14] == b"\x81\x00":
        data = data[:12] + data[16:]
    if data[12:16] == b"\x88\x92\xfe\xfc":
        hellos -= 1
        if hellos == 0:
            end = min(end, time.monotonic() + 0.5)
with open(pcap, "wb") as f:
    f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
    for t, data in frames:
        f.write(struct.pack("<IIII", int(t), int((t % 1) * 1e6), len(data), len(data)) + data)
'''


def test_identify_is_answered_right_after_a_burst_of_frames_nobody_takes(device_factory, netns, tmp_path):
    start(device_factory, tmp_path)
    pcap = str(tmp_path / "burst.pcap")
    # Back to back, within one pass of the main loop: without the receive
    # thread's FrameID check these would fill the receive queue of four.
    junk = d.burst("fe00", bytes(40), 50)
    got = d.exchange(netns, d.DCP_MC, [junk, d.identify(xid=0x1003), junk, d.identify(xid=0x1004)], pcap,
                     answers=2)
    assert [a["xid"] for a in got] == [0x1003, 0x1004], got
    assert_clean(pcap, 2)


# Asks for the station name with an Identify All and prints it, then sends
# the given frame (no scapy: each round of the test starts this anew).
_NAME_THEN_SEND = r'''
import socket, struct, sys, time
iface, frame = sys.argv[1], bytes.fromhex(sys.argv[2])
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
s.setsockopt(263, 23, 1)  # SOL_PACKET, PACKET_IGNORE_OUTGOING
s.bind((iface, 0))
src = frame[6:12]
s.send(bytes.fromhex("010ecf000000") + src + bytes.fromhex("8892fefe05000000777700000004ffff0000"))
end = time.monotonic() + 2.0
while time.monotonic() < end:
    s.settimeout(end - time.monotonic())
    try:
        d, _ = s.recvfrom(2048)
    except socket.timeout:
        break
    if d[12:14] == b"\x81\x00":
        d = d[:12] + d[16:]
    if d[12:16] == b"\x88\x92\xfe\xff" and d[18:22] == b"\x00\x00\x77\x77":
        ofs, end_blocks = 26, 26 + struct.unpack(">H", d[24:26])[0]
        while ofs + 4 <= end_blocks:
            opt, sub, length = d[ofs], d[ofs + 1], struct.unpack(">H", d[ofs + 2:ofs + 4])[0]
            if (opt, sub) == (2, 2):
                print(d[ofs + 6:ofs + 4 + length].decode())
            ofs += 4 + length + (length % 2)
        break
s.send(frame)
'''


def test_killed_during_permanent_name_sets_it_keeps_the_old_or_the_new_name(device_factory, netns, tmp_path):
    src = bytes.fromhex(netns.run_ctl("cat", f"/sys/class/net/{netns.peer}/address").stdout.strip().replace(":", ""))
    old = ""
    for rnd in range(8):
        dev = start(device_factory, tmp_path)
        assert "DONT match" not in dev.output(), dev.output()
        # The permanent Set of a new name, and a kill -9 a few milliseconds
        # later: before, during or after the save.
        fid, data = d.dcp_set(d.set_block(2, 2, 1, f"plc-k{rnd}".encode()), xid=0x4000 + rnd)
        frame = bytes.fromhex(dev_mac(netns).replace(":", "")) + src + b"\x88\x92" + bytes.fromhex(fid) + data
        out = netns.run_ctl("/usr/bin/python3", "-c", _NAME_THEN_SEND, netns.peer, frame.hex()).stdout
        time.sleep(0.0005 * rnd)
        dev.stop()
        # What the last life stored: the name before its Set, or the new one.
        names = out.splitlines()
        assert len(names) == 1 and names[0] in (old, f"plc-k{rnd - 1}"), (rnd, out, old)
        old = names[0]
