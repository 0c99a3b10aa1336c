// The frame firewall's pass and drop decisions on a running framework with
// real channels, in a network namespace of the test's own.
#include "oxel_includes.h"
#include "oxel_fw.h"
#include "oxel_net.h"
#include "oxel_queue.h"
#include "oxel_mi_eth.h"
#include "oxel_fw_test_frames.h"
#include "oxel_test_netns.h"
#include "oxel_test_support.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Checks which frames the firewall handlers let through and which they consume. The fixture enters
// a network namespace, starts the framework, sets the device address and opens one UDP and one TCP
// channel. The tests then build frames and mostly pass them through judge, which puts each into a
// driver buffer and returns the handler's status. That status depends on the channels and address
// in force at the time, so the order of steps within a test matters.
constexpr uint32_t kOwnIp = OXEL_NET_IPV4(10, 9, 9, 2);
constexpr uint16_t kUdpOpen = 34964;
// Differs from the UDP port so that a frame of one protocol sent to the other's port shows that
// the protocol is compared too.
constexpr uint16_t kTcpOpen = 34965;
// A handler answers OXEL_OK for a frame it drops and OXEL_ERR_MISMATCH for one it leaves to
// others, so OK here does not mean accepted.
constexpr OXEL_STATUS_T DROP = OXEL_OK;
constexpr OXEL_STATUS_T PASS = OXEL_ERR_MISMATCH;

// Runs one handler on one frame in a fresh driver buffer and returns its decision. The frame must
// fit into bufSize, as the copy does not check it. The buffer goes back here whatever the
// decision, which relies on the handler leaving pBuf alone.
OXEL_STATUS_T judge(OXEL_STATUS_T (*handler)(OXEL_BUFFER_T**), const Bytes& frame, bool tagged)
{
    OXEL_BUFFER_T* pBuf = nullptr;
    EXPECT_EQ(oxel_ethGetNetBuf(&pBuf), OXEL_OK);
    // Old bytes behind the frame must not matter.
    std::memset(pBuf->ptrData, 0xEE, pBuf->bufSize);
    std::memcpy(pBuf->ptrData, frame.data(), frame.size());
    pBuf->dataLen = static_cast<uint16_t>(frame.size());
    if (tagged) {
        oxel_queueFlagsSet(pBuf, OXEL_QUEUE_FLG_VLAN);
    }
    OXEL_BUFFER_T* pBefore = pBuf;
    const OXEL_STATUS_T res = handler(&pBuf);
    EXPECT_EQ(pBuf, pBefore) << "the handler must keep the driver's buffer";
    // Cleared before the release so that the VLAN mark does not go back with the buffer.
    oxel_queueFlagsClr(pBuf, OXEL_QUEUE_FLG_VLAN);
    oxel_queueReleaseBuf(&pBuf);
    return res;
}

} // namespace

// The firewall starts while the application sets up, as the stack starts it.
OXEL_STATUS_T appl_setup(void)
{
    return oxel_fwInit();
}

namespace {

class Firewall : public testing::Test {
protected:
    void SetUp() override
    {
        OXEL_TEST_NETNS_ENTER();
        ASSERT_TRUE(oxel_testFrameworkStart());
        ASSERT_EQ(oxel_netIpSet(kOwnIp, OXEL_NET_IPV4(255, 255, 255, 0), 0, OXEL_TRUE), OXEL_OK);
        // Started once; a second start changes nothing.
        EXPECT_EQ(oxel_fwInit(), OXEL_OK);
        OXEL_NET_ADDR_T addr{};
        addr.localPort = kUdpOpen;
        ASSERT_EQ(oxel_netOpen(&mpUdp, &addr, OXEL_NET_UDP_SERVER, nullptr), OXEL_OK);
        // The same struct is reused: the UDP channel was opened with local address 0, the listener
        // gets 127.0.0.1.
        addr.localIp = OXEL_NET_IPV4(127, 0, 0, 1);
        addr.localPort = kTcpOpen;
        ASSERT_EQ(oxel_netOpen(&mpTcp, &addr, OXEL_NET_TCP_LISTENER, nullptr), OXEL_OK);
    }
    OXEL_NET_CHAN_T* mpUdp = nullptr;
    OXEL_NET_CHAN_T* mpTcp = nullptr;
};

// The cut rows sit on the length limits. An untagged IPv4 frame needs 14 + 20 = 34 bytes to be
// looked at: 33 pass, while 34 are dropped because the UDP header is missing. With a tag the limit
// is 38, so 37 pass. A short ARP body passes, but a cut UDP or TCP header is dropped even for an
// open port.
TEST_F(Firewall, DecisionsForATableOfFrames)
{
    const uint32_t other = OXEL_NET_IPV4(10, 9, 9, 77);
    struct Case {
        const char* name;
        OXEL_STATUS_T (*handler)(OXEL_BUFFER_T**);
        Bytes frame;
        // Must agree with the tagged argument given to the frame builder: this one sets the
        // buffer's flag, that one inserts the tag bytes.
        bool tagged;
        OXEL_STATUS_T expected;
    } cases[] = {
        {"ARP request for the device", oxel_fwArp, arp(1, kOwnIp), false, PASS},
        {"ARP request for another host", oxel_fwArp, arp(1, other), false, DROP},
        {"ARP reply for another host", oxel_fwArp, arp(2, other), false, PASS},
        {"ARP request for 0.0.0.0", oxel_fwArp, arp(1, 0), false, PASS},
        {"ARP request, not Ethernet", oxel_fwArp, arp(1, other, false, 6), false, PASS},
        {"ARP body one byte short", oxel_fwArp, cut(arp(1, other), 14 + 27), false, PASS},
        {"tagged ARP request for another host", oxel_fwArp, arp(1, other, true), true, DROP},
        {"tagged ARP request for the device", oxel_fwArp, arp(1, kOwnIp, true), true, PASS},
        {"tagged ARP too short for the tag", oxel_fwArp, cut(arp(1, other, true), 18 + 27), true, PASS},
        {"UDP to the open port", oxel_fwIpv4, udp(kUdpOpen), false, PASS},
        {"UDP to a closed port", oxel_fwIpv4, udp(9999), false, DROP},
        {"UDP to the port of a TCP channel", oxel_fwIpv4, udp(kTcpOpen), false, DROP},
        {"UDP header cut after 6 bytes", oxel_fwIpv4, cut(udp(kUdpOpen), 34 + 6), false, DROP},
        {"UDP header complete, no data", oxel_fwIpv4, udp(kUdpOpen, false, 0), false, PASS},
        {"TCP to the listener's port", oxel_fwIpv4, tcp(kTcpOpen), false, PASS},
        {"TCP to the port of a UDP channel", oxel_fwIpv4, tcp(kUdpOpen), false, DROP},
        {"TCP header cut", oxel_fwIpv4, cut(tcp(kTcpOpen), 34 + 19), false, DROP},
        {"ICMP echo request", oxel_fwIpv4, icmpEcho(), false, PASS},
        {"33 bytes, not looked at", oxel_fwIpv4, cut(udp(9999), 33), false, PASS},
        {"34 bytes, no UDP header", oxel_fwIpv4, cut(udp(9999), 34), false, DROP},
        {"tagged UDP to the open port", oxel_fwIpv4, udp(kUdpOpen, true), true, PASS},
        {"tagged UDP to a closed port", oxel_fwIpv4, udp(9999, true), true, DROP},
        {"tagged, too short for the tag", oxel_fwIpv4, cut(udp(9999, true), 37), true, PASS},
        {"tagged UDP header cut", oxel_fwIpv4, cut(udp(kUdpOpen, true), 38 + 7), true, DROP},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(judge(c.handler, c.frame, c.tagged), c.expected) << c.name;
    }
}

TEST_F(Firewall, FollowsChannelsAndAddressChanges)
{
    EXPECT_EQ(judge(oxel_fwIpv4, udp(kUdpOpen), false), PASS);
    ASSERT_EQ(oxel_netClose(mpUdp), OXEL_OK);
    EXPECT_EQ(judge(oxel_fwIpv4, udp(kUdpOpen), false), DROP);

    const uint32_t newIp = OXEL_NET_IPV4(10, 9, 9, 3);
    ASSERT_EQ(oxel_netIpSet(newIp, OXEL_NET_IPV4(255, 255, 255, 0), 0, OXEL_TRUE), OXEL_OK);
    EXPECT_EQ(judge(oxel_fwArp, arp(1, newIp), false), PASS);
    EXPECT_EQ(judge(oxel_fwArp, arp(1, kOwnIp), false), DROP);
}

// The length claims 100 bytes more than the buffer holds. The decisions are discarded, since only
// the handlers' memory accesses matter here.
TEST_F(Firewall, LengthBeyondTheBufferIsNotTrusted)
{
    OXEL_BUFFER_T* pBuf = nullptr;
    ASSERT_EQ(oxel_ethGetNetBuf(&pBuf), OXEL_OK);
    const Bytes frame = arp(1, OXEL_NET_IPV4(10, 9, 9, 77));
    std::memcpy(pBuf->ptrData + pBuf->bufSize - 20, frame.data(), 20);
    pBuf->dataLen = static_cast<uint16_t>(pBuf->bufSize + 100);
    // Judged within bufSize only (ASan reports any read beyond it).
    (void)oxel_fwArp(&pBuf);
    (void)oxel_fwIpv4(&pBuf);
    // The false length must not go back with the buffer.
    pBuf->dataLen = 0;
    oxel_queueReleaseBuf(&pBuf);
}

} // namespace
