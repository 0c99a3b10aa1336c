"""IPv4 settings and UDP channels as the peer namespace sees them.

Program: the test application (appl/oxel_test, built as oxel_device). It
opens a UDP echo channel (port 7777) and a control channel (port 7778) and,
like the framework alone, keeps the address that eth1 has at start-up as a
temporary one. (The PROFINET stack, once it runs, clears every non-permanent
address at start-up instead; its own tests expect that.)
"""
from netutil import (CTRL_PORT, DEV_IP, ECHO_PORT, PEER_IP, PREFIX, dev_ipv4, dev_routes, peer_address,
                     query)


def start_with_address(netns, device_factory, gateway=None):
    netns.run_dev("ip", "addr", "add", f"{DEV_IP}/{PREFIX}", "dev", "eth1")
    if gateway:
        netns.run_dev("ip", "route", "add", "default", "via", gateway, "dev", "eth1")
    peer_address(netns)
    dev = device_factory()
    dev.wait_for("test application ready")
    return dev


def test_without_an_address_the_device_comes_up_with_the_temporary_default(netns, device_factory):
    dev = device_factory()
    dev.wait_for("test application ready")
    assert "inet 192.168.0.100/24 " in dev_ipv4(netns)
    assert "default" not in dev_routes(netns)
    peer_address(netns, "192.168.0.1")
    assert query(netns, "192.168.0.100", CTRL_PORT, "ip?") == "ip 192.168.0.100 255.255.255.0 0.0.0.0 temp"


def test_address_and_gateway_of_eth1_are_kept_as_temporary(netns, device_factory):
    start_with_address(netns, device_factory, gateway=PEER_IP)
    assert f"inet {DEV_IP}/{PREFIX} " in dev_ipv4(netns)
    assert f"default via {PEER_IP} dev eth1" in dev_routes(netns)
    assert query(netns, DEV_IP, CTRL_PORT, "ip?") == f"ip {DEV_IP} 255.255.255.0 {PEER_IP} temp"


def test_udp_echo_answers_the_peer_and_drops_what_does_not_fit(netns, device_factory):
    dev = start_with_address(netns, device_factory)
    for msg in ("hello", "a b c", "*1472"):
        expected = ("x" * int(msg[1:])) if msg.startswith("*") else msg
        assert query(netns, DEV_IP, ECHO_PORT, msg) == expected
    # Larger than the device's 1536-byte buffers: dropped, never echoed cut.
    assert query(netns, DEV_IP, ECHO_PORT, "*2000", tries=2, timeout=1.0) is None
    assert query(netns, DEV_IP, ECHO_PORT, "after") == "after"
    assert dev.alive()


def test_control_channel_survives_garbage(netns, device_factory):
    dev = start_with_address(netns, device_factory)
    for junk in ("", "ipset", "ipset 1.2.3", "ipset 300.1.1.1 255.255.255.0 0.0.0.0 perm", "*1400", "set " + "y" * 60):
        answer = query(netns, DEV_IP, CTRL_PORT, junk)
        assert answer is not None and answer.startswith("error"), (junk, answer)
    assert query(netns, DEV_IP, CTRL_PORT, "ip?").startswith(f"ip {DEV_IP} ")
    assert dev.alive()


def test_permanent_address_set_over_the_network_survives_a_restart(netns, device_factory):
    dev = start_with_address(netns, device_factory)
    new_ip = "192.168.77.5"
    assert query(netns, DEV_IP, CTRL_PORT, f"ipset {new_ip} 255.255.255.0 {PEER_IP} perm") == "ok"
    addrs = dev_ipv4(netns)
    assert f"inet {new_ip}/24 " in addrs and DEV_IP + "/" not in addrs
    assert f"default via {PEER_IP} dev eth1" in dev_routes(netns)
    dev.stop()

    dev = device_factory()
    dev.wait_for("test application ready")
    assert query(netns, new_ip, CTRL_PORT, "ip?") == f"ip {new_ip} 255.255.255.0 {PEER_IP} perm"
    assert f"inet {new_ip}/24 " in dev_ipv4(netns)


def test_settings_the_system_refuses_are_reported_and_not_stored(netns, device_factory):
    start_with_address(netns, device_factory)
    answer = query(netns, DEV_IP, CTRL_PORT, "ipset 192.168.77.9 255.0.255.0 0.0.0.0 perm")
    assert answer is not None and answer.startswith("error")
    # The interface is back on the settings it last accepted.
    assert query(netns, DEV_IP, CTRL_PORT, "ip?") == f"ip {DEV_IP} 255.255.255.0 0.0.0.0 temp"
    assert f"inet {DEV_IP}/{PREFIX} " in dev_ipv4(netns)
