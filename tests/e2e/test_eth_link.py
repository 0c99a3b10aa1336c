"""Link state, multicast filter and counters of the device's interface as
the system around it sees them: a veth whose peer goes down and up, the
kernel's multicast membership, and the interface counters in sysfs; and the
interface changed under the running device: taken down and up, renamed,
removed and created again, with another MAC."""
import os
import re
import subprocess
import time

import pytest

from conftest import SAMPLE_BIN
import dcputil
import lldputil
import netutil
import rpcutil

PEER = os.path.join(os.path.dirname(__file__), "eth_peer.py")
BCAST = b"\xff" * 6
TYPE_LINK = 0x88B8
STATE = re.compile(r"appl: port 0 state 0x([0-9a-f]+) link (\d+) duplex (\d+) speed (\d+) autoneg (\d+) "
                   r"progress (\d+) vars link (\d+) speed (\d+) duplex (\d+) ports (\d+)")


def send_cmd(netns, cmd, mac=b"\x00" * 6):
    src = bytes.fromhex(netns.run_ctl("cat", f"/sys/class/net/{netns.peer}/address")
                        .stdout.strip().replace(":", ""))
    body = BCAST + src + TYPE_LINK.to_bytes(2, "big") + bytes([cmd]) + mac
    netns.run_ctl("/usr/bin/python3", PEER, netns.peer, "send", (body + bytes(60 - len(body))).hex())


def states(dev):
    return [tuple(int(g, 16) if i == 0 else int(g) for i, g in enumerate(m.groups()))
            for m in STATE.finditer(dev.output())]


def wait_until(what, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = what()
        if result:
            return result
        time.sleep(0.05)
    return what()


def started(device_factory):
    dev = device_factory()
    dev.wait_for("test application: main loop running")
    return dev


def test_link_flap_reaches_callbacks_and_variables(netns, device_factory):
    dev = started(device_factory)
    # Registration reports every value as changed (the poll may not have run yet).
    assert states(dev)[0][0] == 0x1F
    # The veth is up at full duplex, in the callbacks and in the variables.
    assert wait_until(lambda: any(s[1] == 3 and s[2] == 3 and s[6] == 3 and s[8] == 3 and s[9] == 1
                                  for s in states(dev))), dev.output()
    # A veth reports 10000 Mbit/s: after the one-second filter it reads as unknown (1).
    assert wait_until(lambda: any(s[3] == 1 and s[7] == 1 for s in states(dev)), 5.0), dev.output()

    netns.run_ctl("ip", "link", "set", netns.peer, "down")
    down = wait_until(lambda: [i for i, s in enumerate(states(dev)) if s[0] & 1 and s[1] == 2])
    assert down, dev.output()
    assert states(dev)[down[0]][6] == 2  # ETH_CM_VAR_LINK bits 0-1

    netns.run_ctl("ip", "link", "set", netns.peer, "up")
    up = wait_until(lambda: [s for s in states(dev)[down[0] + 1:] if s[0] & 1 and s[1] == 3])
    assert up, dev.output()
    assert up[0][6] == 3


def test_link_settings_of_a_veth(netns, device_factory):
    dev = started(device_factory)
    # Past the one-second speed filter: the veth's 10000 Mbit/s reads as unknown (1).
    assert wait_until(lambda: any(s[3] == 1 and s[7] == 1 for s in states(dev))), dev.output()
    send_cmd(netns, 6)
    dev.wait_for("appl: set speed")
    out = dev.output()
    link = re.search(r"appl: link (\d+)/0 speed (\d+)/0 duplex (\d+)/0 autoneg (\d+)/0 progress (\d+)/0 "
                     r"caps (\d+)/0 mdi (\d+)/0 port (\d+)/0", out)
    assert link, out
    # Up, speed unknown (10000), full duplex, no auto-negotiation, no link modes, port up.
    assert [int(g) for g in link.groups()] == [3, 1, 3, 2, 4, 0, 1, 3]
    mac = netns.run_dev("cat", "/sys/class/net/eth1/address").stdout.strip()
    assert f"appl: mac {mac}/0" in out
    # A veth refuses link-setting writes.
    m = re.search(r"appl: set speed ([0-9a-f]+) duplex ([0-9a-f]+) autoneg ([0-9a-f]+)", out)
    assert all(int(g, 16) & 0x80000000 for g in m.groups()), out


def maddrs(netns):
    return netns.run_dev("ip", "maddr", "show", "dev", "eth1").stdout


def test_multicast_add_and_delete_show_in_ip_maddr(netns, device_factory):
    dev = started(device_factory)
    mac = bytes.fromhex("010ecf000000")
    assert "01:0e:cf:00:00:00" not in maddrs(netns)
    send_cmd(netns, 3, mac)
    dev.wait_for("appl: mcast add 0")
    assert "01:0e:cf:00:00:00" in maddrs(netns)
    send_cmd(netns, 4, mac)
    dev.wait_for("appl: mcast del 0")
    assert "01:0e:cf:00:00:00" not in maddrs(netns)
    # Removing an address the filter no longer has succeeds.
    send_cmd(netns, 4, mac)
    assert wait_until(lambda: dev.output().count("appl: mcast del 0") == 2), dev.output()


def sysfs(netns, name):
    return int(netns.run_dev("cat", f"/sys/class/net/eth1/statistics/{name}").stdout)


def test_counters_match_sysfs(netns, device_factory):
    dev = started(device_factory)
    names = ["rx_bytes", "tx_bytes", "rx_dropped", "tx_dropped", "rx_errors", "tx_errors"]
    before = {n: sysfs(netns, n) for n in names}
    send_cmd(netns, 5)
    dev.wait_for("appl: counter tx_errors")
    after = {n: sysfs(netns, n) for n in names}
    out = dev.output()
    for n in names:
        m = re.search(rf"appl: counter {n} (\d+) res 0\n", out)
        assert m, out
        # The device read the file between the two looks of the test.
        assert before[n] <= int(m.group(1)) <= after[n], (n, before[n], m.group(1), after[n])
    assert after["rx_bytes"] >= before["rx_bytes"] + 60


def create_again(netns, dev, address=None):
    """Removes the device's interface and creates it again, up, with its peer
    (and the MAC address given, as a new adapter has one of its own)."""
    netns.run_dev("ip", "link", "del", "eth1")
    dev.wait_for("Ethernet interface eth1 is gone")
    mac = ["address", address] if address else []
    netns.run_dev("ip", "link", "add", "eth1", *mac, "type", "veth", "peer", "name", netns.peer, "netns", netns.ctl)
    netns.run_dev("ip", "link", "set", "eth1", "up")
    netns.run_ctl("ip", "link", "set", netns.peer, "up")
    dev.wait_for("Ethernet interface eth1 is back")


def test_an_interface_created_again_is_served_again(netns, device_factory):
    """The device's interface removed (a driver unloaded, an adapter pulled)
    and created again under its name: without a restart the device receives
    and sends on it again, with its multicast filter and the new interface's
    counters."""
    dev = started(device_factory)
    mac = bytes.fromhex("010ecf000000")
    send_cmd(netns, 3, mac)
    dev.wait_for("appl: mcast add 0")
    create_again(netns, dev)
    assert "01:0e:cf:00:00:00" in maddrs(netns)
    # A command frame is received; its answers are the new interface's counters.
    send_cmd(netns, 5)
    dev.wait_for("appl: counter tx_errors")
    out = dev.output()
    m = re.search(r"appl: counter rx_bytes (\d+) res 0\n", out)
    assert m, out
    assert 60 <= int(m.group(1)) <= sysfs(netns, "rx_bytes"), out
    assert out.count("Ethernet interface eth1 is gone") == 1, out


def test_a_controller_reaches_the_device_over_an_interface_created_again(netns, device_factory, tmp_path):
    """The address a controller gave the sample device by DCP is put back on
    its interface created again: the controller's RPC reaches the device
    without a restart."""
    dev = device_factory(binary=SAMPLE_BIN)
    dev.wait_for("PROFINET ready")
    dev.wait_for("opened RPC UDP port: 49152")
    rpcutil.address_by_dcp(netns, tmp_path, dev)
    create_again(netns, dev)
    netutil.peer_address(netns)  # the controller's went with the old peer
    assert wait_until(lambda: f"{netutil.DEV_IP}/24" in netutil.dev_ipv4(netns)), dev.output()
    got = rpcutil.exchange(netns, netutil.DEV_IP, [{"send": rpcutil.lookup()}], str(tmp_path / "epm.pcap"))
    assert [(g["ptype"], g["port"]) for g in got] == [(rpcutil.RESPONSE, rpcutil.SRV_PORT)], dev.output()
    assert f"IPv4 address {netutil.DEV_IP} put back on Ethernet interface eth1" in dev.output()


# ---------------------------------------------------------------------------
# The interface changed under the running device: its link taken down and up,
# its name, its adapter.

def started_sample(device_factory):
    dev = device_factory(binary=SAMPLE_BIN)
    dev.wait_for("PROFINET ready")
    dev.wait_for("opened RPC UDP port: 49152")
    return dev


def link_down_up(netns, how):
    """The device's link down and up: its own interface (the kernel drops its
    routes; "quick" in one ip run, well within a main-loop pass), or only the
    carrier (the peer, routes kept)."""
    if how == "quick":
        netns.run_dev("ip", "-b", "-", input="link set eth1 down\nlink set eth1 up\n")
    elif how == "admin":
        netns.run_dev("ip", "link", "set", "eth1", "down")
        netns.run_dev("ip", "link", "set", "eth1", "up")
    else:
        netns.run_ctl("ip", "link", "set", netns.peer, "down")
        netns.run_ctl("ip", "link", "set", netns.peer, "up")


def rename(netns, old, new):
    # An interface is renamed while down.
    netns.run_dev("ip", "link", "set", old, "down")
    netns.run_dev("ip", "link", "set", old, "name", new)
    netns.run_dev("ip", "link", "set", new, "up")


def identify_sources(netns, tmp_path):
    """The source MACs of the device's answers to a DCP Identify."""
    from scapy.all import rdpcap
    pcap = str(tmp_path / "ident.pcap")
    got = dcputil.exchange(netns, dcputil.DCP_MC, [dcputil.identify()], pcap, answers=1)
    assert all(a["service"] == 5 for a in got), got
    return [bytes(p)[6:12] for p in rdpcap(pcap)]


def mac_bytes(mac):
    return bytes.fromhex(mac.replace(":", ""))


def test_a_renamed_interface_is_not_gone_and_its_deletion_is(netns, device_factory, tmp_path):
    """Renamed, the interface is still the one the device is bound to and
    serves; renamed back, it is the device's again under its name. After
    renames, downs and ups a deletion logs "is gone" once, the interface's
    return "is back" once, and nothing else claims it gone."""
    dev = started_sample(device_factory)
    mac = mac_bytes(netutil.mac_of(netns, netns.dev, "eth1"))
    rename(netns, "eth1", "eth9")
    dev.wait_for("Ethernet interface eth1 is renamed eth9: the device stays bound to it")
    # Served under its new name: answered, from its own MAC.
    assert identify_sources(netns, tmp_path) == [mac], dev.output()
    rename(netns, "eth9", "eth1")
    dev.wait_for("Ethernet interface eth1 has its name again")
    link_down_up(netns, "admin")
    assert identify_sources(netns, tmp_path) == [mac], dev.output()
    assert "is gone" not in dev.output(), dev.output()

    create_again(netns, dev)
    mac = mac_bytes(netutil.mac_of(netns, netns.dev, "eth1"))
    assert wait_until(lambda: identify_sources(netns, tmp_path) == [mac]), dev.output()
    out = dev.output()
    assert out.count("Ethernet interface eth1 is gone") == 1, out
    assert out.count("Ethernet interface eth1 is back") == 1, out
    assert out.count("is renamed") == 1 and out.count("has its name again") == 1, out


GW = netutil.PEER_IP          # the controller side routes for the device
BEYOND_IP = "10.77.5.5"       # a controller beyond that gateway


def lookup_from(netns, src, tries=3):
    """The packet type of the device's answer to an endpoint-mapper lookup
    sent from src, or None when it gave none."""
    ans = netutil.datagram(netns, netutil.DEV_IP, rpcutil.SRV_PORT, rpcutil.lookup(), tries, 2.0, src)
    return None if ans is None else rpcutil.parse(ans)["ptype"]


class AddrEvents:
    """The kernel's IPv4 address events in the device namespace while it runs."""

    def __init__(self, netns):
        self.proc = subprocess.Popen(["ip", "-n", netns.dev, "-4", "monitor", "address"],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def stop(self):
        self.proc.terminate()
        return self.proc.communicate(timeout=10)[0]


def test_a_gateway_lost_with_the_link_is_put_back(netns, device_factory, tmp_path):
    """A link taken down and up loses the default route in the kernel (the
    address stays): once it is up again the device puts back the gateway it
    answers, and a controller beyond the gateway reaches it again."""
    dev = started_sample(device_factory)
    netns.run_ctl("ip", "addr", "add", f"{BEYOND_IP}/24", "dev", netns.peer)
    rpcutil.address_by_dcp(netns, tmp_path, dev, GW)
    assert lookup_from(netns, BEYOND_IP) == rpcutil.RESPONSE, dev.output()
    route = netutil.dev_route_default(netns)
    for n, how in enumerate(("admin", "quick"), start=1):
        events = AddrEvents(netns)
        link_down_up(netns, how)
        back = wait_until(lambda: netutil.dev_route_default(netns) == route, 10.0)
        lines = events.stop()
        assert back, (how, netutil.dev_route_default(netns), dev.output())
        # Only the route: the address the kernel kept was not taken off.
        assert "Deleted" not in lines, (how, lines)
        assert f"{netutil.DEV_IP}/24" in netutil.dev_ipv4(netns)
        assert wait_until(lambda: dev.output().count(f"IPv4 gateway {GW} put back on Ethernet interface eth1") == n)
        assert lookup_from(netns, BEYOND_IP) == rpcutil.RESPONSE, (how, dev.output())
    out = dev.output()
    assert "put back on Ethernet interface eth1" not in out.replace(f"IPv4 gateway {GW} put back", ""), out
    assert "refused" not in out and "failed to send UDP data" not in out, out


@pytest.mark.parametrize("gw,how", [(GW, "carrier"), ("0.0.0.0", "admin")], ids=["route-kept", "no-gateway"])
def test_a_link_down_and_up_that_lost_nothing_changes_nothing(netns, device_factory, tmp_path, gw, how):
    """A carrier loss keeps the routes, and an interface without a gateway
    has none to lose: the device changes nothing on it and logs nothing."""
    dev = started_sample(device_factory)
    rpcutil.address_by_dcp(netns, tmp_path, dev, gw)
    addrs, route = netutil.dev_ipv4(netns), netutil.dev_route_default(netns)
    mark = len(dev.output())
    events = AddrEvents(netns)
    link_down_up(netns, how)
    # Answering again, the device has seen the link up; then time to act wrongly.
    assert wait_until(lambda: identify_sources(netns, tmp_path), 30.0), dev.output()
    time.sleep(2.0)
    lines = events.stop()
    assert "Deleted" not in lines and netutil.DEV_IP not in lines, lines
    assert (netutil.dev_ipv4(netns), netutil.dev_route_default(netns)) == (addrs, route)
    assert "put back" not in dev.output()[mark:], dev.output()


def mac_plus(mac, n):
    """The MAC with n added to its low 24 bits (where LLDP sends from)."""
    b = mac_bytes(mac)
    return b[:3] + ((int.from_bytes(b[3:], "big") + n) & 0xFFFFFF).to_bytes(3, "big")


def test_frames_name_the_mac_of_an_adapter_that_replaced_the_interface(netns, device_factory, tmp_path):
    """The interface deleted and created again with another MAC (a new
    adapter under the same name): LLDP's chassis MAC and its source, and the
    DCP answers, name the MAC it has now."""
    dev = started_sample(device_factory)
    old = netutil.mac_of(netns, netns.dev, "eth1")
    new = "02:5a:11:22:33:44" if old != "02:5a:11:22:33:44" else "02:5a:11:22:33:55"
    create_again(netns, dev, new)

    # The identity goes every 5 s: two of them after the swap.
    lldp = lldputil.lldp_frames(lldputil.run(netns, str(tmp_path / "lldp.pcap"), ["lldp:2:15"]))
    assert len(lldp) >= 2, dev.output()
    want = mac_bytes(new)
    for _, raw in lldp:
        assert raw[6:12] == mac_plus(new, 1), raw.hex()
        t = lldputil.tlvs(raw)
        pn_mac = [v[4:] for typ, v in t if typ == 127 and v[:4] == b"\x00\x0e\xcf\x05"]
        assert pn_mac == [want], t
        # Without a station name the chassis ID is the MAC too.
        if t[0][1][:1] == b"\x04":
            assert t[0][1][1:] == want, t
    assert identify_sources(netns, tmp_path) == [want], dev.output()
