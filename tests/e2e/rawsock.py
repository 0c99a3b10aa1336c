"""The raw packet socket the controller-side recorders read the device's
frames from: every frame of the interface, with its kernel timestamp and
with the VLAN tag the kernel took off put back, so a recording holds the
frames as they were on the wire."""
import socket
import struct

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4
SOL_PACKET = 263
PACKET_AUXDATA = 8
SO_TIMESTAMPNS = 35
SO_RCVBUFFORCE = 33
PACKET_STATISTICS = 6
CAPTURE_BUFFER = 16 << 20
PACKET_IGNORE_OUTGOING = 23
ETH_P_PN = 0x8892
TP_STATUS_VLAN_VALID = 1 << 4


def capture_room(s):
    """A receive buffer that holds seconds of 1 ms frames while the reader
    waits for a core, past net.core.rmem_max (the tests run as root); a
    buffer that overflowed would read as frames the device never sent."""
    try:
        s.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, CAPTURE_BUFFER)
    except PermissionError:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, CAPTURE_BUFFER)


def dropped(s):
    """The frames the kernel dropped for want of room in the socket's buffer
    since the last call."""
    _packets, drops = struct.unpack("II", s.getsockopt(SOL_PACKET, PACKET_STATISTICS, 8))
    return drops


def open_raw(iface, timeout=0.05):
    """A socket on every EtherType of IFACE, timestamps and tag data on."""
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    capture_room(s)
    s.bind((iface, 0))
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    s.setsockopt(SOL_PACKET, PACKET_AUXDATA, 1)
    s.settimeout(timeout)
    return s


def open_pn_input(iface):
    """A socket on the PROFINET EtherType of IFACE for a reader that keeps
    up with 1 ms frames: kernel timestamps, a large buffer, and nothing of
    what this namespace sends itself (outputs, floods, bad frames)."""
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_PN))
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    s.setsockopt(SOL_PACKET, PACKET_IGNORE_OUTGOING, 1)
    capture_room(s)
    s.bind((iface, 0))
    return s


def kernel_time(anc, default=0.0):
    """The kernel's receive time (seconds, real-time clock) in a recvmsg's
    ancillary data; default without one."""
    for level, kind, value in anc:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
            sec, nsec = struct.unpack("qq", value[:16])
            return sec + nsec / 1e9
    return default


def receive(sock):
    """(data, addr, sec, nsec) of the next frame, its tag back in place;
    None when the socket's timeout passed first."""
    try:
        data, anc, _flags, addr = sock.recvmsg(2048, 1024)
    except socket.timeout:
        return None
    sec, nsec = 0, 0
    for level, kind, value in anc:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
            sec, nsec = struct.unpack("qq", value[:16])
        elif level == SOL_PACKET and kind == PACKET_AUXDATA:
            status, _len, _snap, _mac, _net, tci, tpid = struct.unpack("IIIHHHH", value[:20])
            if status & TP_STATUS_VLAN_VALID:
                data = data[:12] + struct.pack(">HH", tpid or 0x8100, tci) + data[12:]
    return data, addr, sec, nsec


def pcap_open(path):
    """A pcap file with nanosecond timestamps and Ethernet frames, its
    header written."""
    out = open(path, "wb")
    out.write(struct.pack("<IHHiIII", 0xA1B23C4D, 2, 4, 0, 0, 65535, 1))
    return out


def pcap_write(out, sec, nsec, data):
    out.write(struct.pack("<IIII", sec, nsec, len(data), len(data)) + data)
