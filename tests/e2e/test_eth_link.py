"""Link state, multicast filter and counters of the device's interface as
the system around it sees them: a veth whose peer goes down and up, the
kernel's multicast membership, and the interface counters in sysfs."""
import os
import re
import time

from conftest import SAMPLE_BIN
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


def create_again(netns, dev):
    """Removes the device's interface and creates it again, up, with its peer."""
    netns.run_dev("ip", "link", "del", "eth1")
    dev.wait_for("Ethernet interface eth1 is gone")
    netns.run_dev("ip", "link", "add", "eth1", "type", "veth", "peer", "name", netns.peer, "netns", netns.ctl)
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
