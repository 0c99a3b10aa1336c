"""Physical device records as a controller reads them without a relation:
the sample device gets its address by DCP, a neighbour on the controller
side sends it an LLDP frame, then ReadImplicit requests from the controller
namespace read the port and interface data. The veth reports no link modes
(10 Gbit/s with "-e"): the MAU type reads 0, the link state follows the
peer. Nothing has been written, so the check, adjust and fast start-up
records are empty. tshark's pn_io dissects every answer."""
import re
import struct
import time

import lldputil as l
import rpcutil as r
from netutil import DEV_IP
from test_records import answer, assert_clean, blk, read_implicit, res_header, start


def mac_of(text):
    return bytes.fromhex(re.search(r"link/ether ([0-9a-f:]{17})", text).group(1).replace(":", ""))


def pad4(b, start=0):
    return b + bytes((4 - (len(b) - start) % 4) % 4)


def port_data_real(peer=None, mau=0, link=1):
    """PDPortDataReal of port subslot 0x8001; peer is (port, station, mac)."""
    body = struct.pack(">HHH", 0, 0, 0x8001) + b"\x08port-001"
    body += bytes([0 if peer is None else 1])
    # Paddings count from the block's start: the header's 6 bytes are ahead.
    if peer is not None:
        port, station, mac = peer
        body = pad4(body, -6) + bytes([len(port)]) + port + bytes([len(station)]) + station
        body = pad4(body, -6) + struct.pack(">I", 0) + mac
    body = pad4(body, -6) + struct.pack(">H", mau)
    body = pad4(body, -6) + struct.pack(">IIH", 0, 0, link)
    body = pad4(body, -6) + struct.pack(">I", 1)
    return blk(0x020F, body)


def interface_data_real(mac):
    body = pad4(b"\x00", -6) + mac + b"\x00\x00"
    body += bytes([192, 168, 77, 2]) + bytes([255, 255, 255, 0]) + bytes(4)
    return blk(0x0240, body)


def test_port_and_interface_data_with_a_neighbour_and_the_link(device_factory, netns, tmp_path):
    dev = start(device_factory, netns, tmp_path)
    dev_mac = mac_of(netns.run_dev("ip", "link", "show", "eth1").stdout)
    peer_mac = mac_of(netns.run_ctl("ip", "link", "show", netns.peer).stdout)
    # A neighbour whose port ID names its station after a dot.
    l.run(netns, str(tmp_path / "lldp.pcap"),
          ["send:" + l.neighbour(b"switch-x", b"port-003.switch-a", 120).hex(), "sleep:0.3"])

    steps = [
        {"send": read_implicit(1, 0x802A, subslot=0x8001)},
        {"send": read_implicit(2, 0x8080, subslot=0x8000)},
        {"send": read_implicit(3, 0x8072, subslot=0x8001)},
        {"send": read_implicit(4, 0xF841, subslot=0x8000)},
        {"send": read_implicit(5, 0x802B, subslot=0x8001)},
        {"send": read_implicit(6, 0x802F, subslot=0x8001)},
        {"send": read_implicit(7, 0x8071, subslot=0x8000)},
        {"send": read_implicit(8, 0xF842, subslot=0x8000)},
        {"send": read_implicit(9, 0x8090, subslot=0x8000)},
        {"send": read_implicit(10, 0x8072, subslot=0x8002)},    # no such subslot kind
        {"send": read_implicit(11, 0x8080, subslot=0x8001)},    # the port is no interface
        {"send": read_implicit(12, 0x802A, subslot=0x8002)},
    ]
    pcap = str(tmp_path / "pd.pcap")
    got = r.exchange(netns, DEV_IP, steps, pcap)
    by = [r.of_step(got, i) for i in range(len(steps))]
    for i in range(len(steps)):
        assert len(by[i]) == 1, (i, by[i], dev.output())

    real = port_data_real((b"port-003", b"switch-a", peer_mac))
    assert answer(by[0][0]) == (0, res_header(1, 0x802A, len(real), subslot=0x8001) + real)
    iface = interface_data_real(dev_mac)
    assert answer(by[1][0]) == (0, res_header(2, 0x8080, len(iface), subslot=0x8000) + iface)

    status, data = answer(by[2][0])
    assert status == 0
    stat = data[64:]
    assert len(stat) == 32 and stat[:8] == bytes([0x02, 0x51, 0x00, 0x1C, 0x01, 0x00, 0x00, 0x00])
    in_octets, out_octets = struct.unpack(">II", stat[8:16])
    assert in_octets > 0 and out_octets > 0   # the DCP and LLDP frames, the requests

    status, data = answer(by[3][0])
    assert status == 0
    rec = data[64:]
    # Two sections: the interface and the port, each closed by its statistic.
    assert rec[:2] == b"\x04\x00" and rec[14:16] == b"\x80\x00"
    assert rec[16:16 + len(iface)] == iface
    port_sec = 16 + len(iface) + 32
    assert rec[port_sec:port_sec + 2] == b"\x04\x00" and rec[port_sec + 14:port_sec + 16] == b"\x80\x01"
    assert rec[port_sec + 16:port_sec + 16 + len(real)] == real
    assert len(rec) == port_sec + 16 + len(real) + 32

    for i, (index, sub) in enumerate([(0x802B, 0x8001), (0x802F, 0x8001), (0x8071, 0x8000), (0xF842, 0x8000),
                                      (0x8090, 0x8000)]):
        # PDInterfaceAdjust is read within a relation only: ReadImplicit names none.
        status = 0xDE81080C if index == 0x8071 else 0
        assert answer(by[4 + i][0]) == (status, res_header(5 + i, index, 0, subslot=sub)), hex(index)
    assert answer(by[9][0]) == (0xDE80B000, res_header(10, 0x8072, 0, subslot=0x8002))
    assert answer(by[10][0]) == (0xDE80B000, res_header(11, 0x8080, 0, subslot=0x8001))
    # A subslot that does not exist: its location status comes first.
    assert answer(by[11][0]) == (0xDE80B208, res_header(12, 0x802A, 0, subslot=0x8002))

    verbose = assert_clean(pcap)
    for text in ["BlockType: PDPortDataReal (0x020f)", "BlockType: PDInterfaceDataReal (0x0240)",
                 "BlockType: PDPortStatistic (0x0251)", "BlockType: MultipleBlockHeader (0x0400)",
                 "OwnPortID: port-001", "PeerPortID: port-003", "PeerChassisID: switch-a",
                 "MAUType: Unknown (0x0000)", "LinkState.Link: up (0x01)", "MediaType: Copper cable"]:
        assert text in verbose, text

    # The cable out and in again: the neighbour is forgotten, the link up.
    netns.run_ctl("ip", "link", "set", netns.peer, "down")
    time.sleep(1.5)
    netns.run_ctl("ip", "link", "set", netns.peer, "up")
    deadline = time.monotonic() + 10
    while True:
        got = r.exchange(netns, DEV_IP, [{"send": read_implicit(20, 0x802A, subslot=0x8001)}],
                         str(tmp_path / "again.pcap"))
        if got or time.monotonic() > deadline:
            break
    assert len(got) == 1, dev.output()
    plain = port_data_real()
    assert answer(got[0]) == (0, res_header(20, 0x802A, len(plain), subslot=0x8001) + plain)
    assert dev.alive() and "target halted" not in dev.output()
