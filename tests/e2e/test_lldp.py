"""LLDP as a neighbour sees it: the sample device in the device namespace
sends its identity on the veth, tshark dissects every frame; scapy plays a
neighbour from the controller namespace, which the device tracks, ages out
and matches in a DCP Identify by alias."""
import os

import dcputil as d
import lldputil as l
from netutil import Image
# The sample device started as the DCP tests start it, and its MAC address.
from test_dcp import dev_mac, start


def assert_lldp_clean(pcap, count):
    problems, verbose = d.tshark_problems(pcap)
    assert problems == [], verbose
    assert l.dissected_lldp_count(verbose) == count, verbose
    return verbose


def test_identity_frames_go_every_interval_decode_cleanly_and_follow_changes(device_factory, netns, tmp_path):
    # A first life stores the image (a DCP Set saves it); the interval of
    # 2 s is then written into it, as a stored setting.
    dev = start(device_factory, tmp_path)
    mac = dev_mac(netns)
    got = d.exchange(netns, mac, [d.dcp_set(d.set_block(2, 2, 1, b"plc-lldp"))], str(tmp_path / "n.pcap"),
                     answers=1)
    assert len(got) == 1
    dev.stop()
    path = os.path.join(str(tmp_path), "oxel_cm_nvs.bin")
    with open(path, "rb") as f:
        img = Image(f.read())
    rec = img.record(27, 23)
    img.put32(rec["ofs"] + 16, 2)
    img.put32(rec["ofs"] + 24, 2)
    with open(path, "wb") as f:
        f.write(img.reseal())

    dev = start(device_factory, tmp_path)
    assert "01:80:c2:00:00:0e" in netns.run_dev("ip", "maddr", "show", "dev", "eth1").stdout
    pcap = str(tmp_path / "lldp.pcap")
    change = d.dcp_set(d.set_block(2, 2, 0, b"plc-two") + d.set_block(1, 2, 0, d.ip_value("192.168.77.2",
                                                                                       "255.255.255.0")))
    frames = l.run(netns, pcap, ["lldp:2:10", "send:" + l.dcp_frame(mac, *change).hex(), "lldp:4:10"])
    lldp = l.lldp_frames(frames)
    assert len(lldp) >= 4, dev.output()
    verbose = assert_lldp_clean(pcap, len(lldp))
    # PROFINET and IEEE 802.3 TLVs are dissected too.
    assert "PROFINET" in verbose and "IEEE 802.3" in verbose, verbose

    gaps = [b[0] - a[0] for a, b in zip(lldp, lldp[1:])]
    assert all(1.5 < g < 3.5 for g in gaps), gaps

    mac_bytes = bytes.fromhex(mac.replace(":", ""))
    low = (int.from_bytes(mac_bytes[3:], "big") + 1) & 0xFFFFFF
    src = mac_bytes[:3] + low.to_bytes(3, "big")
    for _, raw in lldp:
        assert raw[:6] == bytes.fromhex("0180c200000e") and raw[6:12] == src and raw[12:14] == b"\x88\xcc"
        t = l.tlvs(raw)
        assert [x[0] for x in t] == [1, 2, 3, 4, 5, 6, 7, 8, 127, 127, 127], t
        assert t[1][1] == b"\x07port-001"
        assert t[2][1] == b"\x00\x08"  # 4 x 2 s
        # The veth reports 10 Gbit/s: outside the MAU table, unknown (0).
        assert t[10][1][:4] == b"\x00\x12\x0f\x01" and t[10][1][7:9] == b"\x00\x00"
    first, last = l.tlvs(lldp[0][1]), l.tlvs(lldp[-1][1])
    assert first[0][1] == b"\x07plc-lldp"
    assert first[7][1][2:6] == bytes(4)
    assert last[0][1] == b"\x07plc-two"
    assert last[7][1][2:6] == bytes([192, 168, 77, 2])
    fields = l.tshark_lldp_fields(pcap, "lldp.chassis.id", "lldp.port.id", "lldp.time_to_live")
    # A locally assigned chassis ID is shown as its bytes.
    assert fields[0] == [b"plc-lldp".hex(), "port-001", "8"], fields
    assert fields[-1] == [b"plc-two".hex(), "port-001", "8"], fields
    assert dev.alive()


def test_neighbour_is_tracked_ages_out_and_matches_an_identify_by_alias(device_factory, netns, tmp_path):
    dev = start(device_factory, tmp_path)

    def identify(alias, xid):
        return "send:" + l.dcp_frame(d.DCP_MC, *d.identify(d.block(2, 6, alias), xid=xid)).hex()

    def lldp(chassis, port, ttl):
        return "send:" + l.neighbour(chassis, port, ttl).hex()

    steps = [
        identify(b"port-003.switch1", 0x10),                  # no neighbour yet
        lldp(b"switch1", b"port-003", 2), "sleep:0.3",
        identify(b"port-003.switch1", 0x11),                  # plain port ID: port ID, '.', chassis ID
        identify(b"port-003.switch2", 0x12),
        "sleep:2.2",
        identify(b"port-003.switch1", 0x13),                  # aged out
        lldp(b"switch1", b"port-003", 120), "sleep:0.3",
        identify(b"port-003.switch1", 0x14),
        lldp(b"switch1", b"port-003", 0), "sleep:0.3",
        identify(b"port-003.switch1", 0x15),                  # TTL 0: forgotten
        lldp(b"annotation of the neighbour", b"port-002.switch1", 120), "sleep:0.3",
        identify(b"port-002.switch1", 0x16),                  # multiple-interface port ID
        lldp(b"annotation of the neighbour", b"port-002-00001.switch1", 120), "sleep:0.3",
        identify(b"port-002-00001.switch1", 0x17),
        identify(b"port-002-00001.switch1.annotation of the neighbour", 0x18),
        "dcp:4:10",
    ]
    pcap = str(tmp_path / "alias.pcap")
    l.run(netns, pcap, steps)
    answers = [a for a in d.parse_pcap(pcap) if a["service"] == 5]
    assert sorted(a["xid"] for a in answers) == [0x11, 0x14, 0x16, 0x17], answers
    # The matched alias leads the answer.
    by_xid = {a["xid"]: dict(a["blocks"]) for a in answers}
    assert by_xid[0x11][(2, 6)][2:] == b"port-003.switch1"
    assert by_xid[0x16][(2, 6)][2:] == b"port-002.switch1"
    problems, verbose = d.tshark_problems(pcap)
    assert problems == [], verbose
    assert dev.alive()
    assert "target halted" not in dev.output()
