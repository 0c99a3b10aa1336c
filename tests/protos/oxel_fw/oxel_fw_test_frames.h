// Frame builders for the firewall tests: they read like the protocols.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Builds raw frames as byte vectors in network byte order, for tests to copy into a driver buffer.
// The builders stack: udp, tcp and icmpEcho append to ipv4, and ipv4 and arp append to eth. A
// tagged argument is handed down to eth, where the VLAN tag moves everything behind it by four
// bytes.
inline void be16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

inline void ip4(Bytes& b, uint32_t a)
{
    for (int s = 24; s >= 0; s -= 8) {
        b.push_back(static_cast<uint8_t>(a >> s));
    }
}

// Destination, source, an optional VLAN tag, the EtherType.
inline Bytes eth(uint16_t etherType, bool tagged = false)
{
    Bytes b = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
    if (tagged) {
        be16(b, 0x8100);
        be16(b, 0x0005);
    }
    be16(b, etherType);
    return b;
}

// The ARP body is 28 bytes, so a whole frame has 42 bytes, or 46 with the tag.
inline Bytes arp(uint16_t opcode, uint32_t targetIp, bool tagged = false, uint16_t hwType = 1)
{
    Bytes b = eth(0x0806, tagged);
    be16(b, hwType);
    be16(b, 0x0800);
    b.push_back(6);
    b.push_back(4);
    be16(b, opcode);
    b.insert(b.end(), {0x02, 0x00, 0x00, 0x00, 0x00, 0x99});
    ip4(b, 0x0A090901);
    b.insert(b.end(), {0, 0, 0, 0, 0, 0});
    ip4(b, targetIp);
    return b;
}

inline Bytes ipv4(uint8_t proto, bool tagged = false)
{
    Bytes b = eth(0x0800, tagged);
    // Total length and checksum stay zero; only the version, header length, protocol and addresses
    // carry meaning.
    b.insert(b.end(), {0x45, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 64, proto, 0x00, 0x00});
    ip4(b, 0x0A090901);
    ip4(b, 0x0A090902);
    return b;
}

inline Bytes udp(uint16_t dstPort, bool tagged = false, size_t payload = 4)
{
    Bytes b = ipv4(0x11, tagged);
    be16(b, 40000);
    be16(b, dstPort);
    be16(b, static_cast<uint16_t>(8 + payload));
    be16(b, 0);
    b.insert(b.end(), payload, 0xAB);
    return b;
}

inline Bytes tcp(uint16_t dstPort, bool tagged = false)
{
    Bytes b = ipv4(0x06, tagged);
    be16(b, 40000);
    be16(b, dstPort);
    b.insert(b.end(), 16, 0);
    return b;
}

inline Bytes icmpEcho()
{
    Bytes b = ipv4(0x01);
    b.insert(b.end(), {8, 0, 0, 0, 0, 1, 0, 1});
    return b;
}

// Shortens its own copy; a len above the frame's size would append zeros instead.
inline Bytes cut(Bytes b, size_t len)
{
    b.resize(len);
    return b;
}
