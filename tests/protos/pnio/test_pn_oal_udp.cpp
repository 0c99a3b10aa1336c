// The binding's UDP channels over the real socket driver, in a network
// namespace of the test's own.
#include "pn_includes.h"
#include "oxel_net.h"
#include "oxel_test_netns.h"
#include "oxel_test_support.h"
#include "pn_oal.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The test receives nothing through the stack's channels, so their events can be dropped.
void ignoreCb(OXEL_NET_CB_TYPE_T, OXEL_NET_CHAN_T*, OXEL_BUFFER_T*) {}

class PnOalUdp : public testing::Test {
protected:
    // The namespace is entered before the framework starts, so that the sockets opened afterwards
    // belong to it and the fixed port numbers cannot collide with those of the host.
    void SetUp() override
    {
        OXEL_TEST_NETNS_ENTER();
        ASSERT_TRUE(oxel_testFrameworkStart());
    }
};

TEST_F(PnOalUdp, ChannelTableOpenSendClose)
{
    int32_t idx0 = -1;
    int32_t idx1 = -1;
    int32_t idx2 = -1;
    ASSERT_EQ(OAL_udpOpen(&idx0, 34964, ignoreCb), IOD_OK);
    ASSERT_EQ(OAL_udpOpen(&idx1, 49152, ignoreCb), IOD_OK);
    EXPECT_EQ(idx0, 0);
    EXPECT_EQ(idx1, 1);
    // A third does not fit; its channel is closed again, so its port is free.
    EXPECT_EQ(OAL_udpOpen(&idx2, 40000, ignoreCb), IOD_UDP_OPEN_FAILED);
    EXPECT_EQ(idx2, -1);
    // A plain socket can bind port 40000 only if the refused open left no socket on it.
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(40000);
    EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    close(probe);

    OXEL_NET_CHAN_T* pChan = nullptr;
    EXPECT_EQ(PN_netChanPnioToOxel(1, &pChan), OXEL_OK);
    int32_t back = -1;
    EXPECT_EQ(PN_netChanOxelToPnio(pChan, &back), OXEL_OK);
    EXPECT_EQ(back, 1);
    // Two channels fill the table, so index 2 lies just past its end.
    EXPECT_EQ(PN_netChanPnioToOxel(2, &pChan), OXEL_ERROR);
    EXPECT_EQ(PN_netChanOxelToPnio(nullptr, &back), OXEL_ERR_NULL_POINTER);

    // A datagram reaches the peer from the stack's port.
    const int peer = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(peer, 0);
    sockaddr_in p{};
    p.sin_family = AF_INET;
    p.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    p.sin_port = htons(45000);
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&p), sizeof(p)), 0);
    // A lost datagram ends the wait after five seconds; recvfrom then returns -1 and the
    // comparison sees an empty text instead of hanging.
    timeval tv{5, 0};
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    OAL_UDP_ADDR_T to{};
    // Address and port are given in host byte order, unlike in the sockaddr_in above: 0x7F000001
    // is 127.0.0.1.
    to.remoteIp = 0x7F000001;
    to.remotePort = 45000;
    const std::string msg = "datagram";
    EXPECT_EQ(OAL_udpSend(0, &to, reinterpret_cast<const uint8_t*>(msg.data()),
                          static_cast<uint16_t>(msg.size())),
              IOD_OK);
    char got[64] = {};
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    const ssize_t n = recvfrom(peer, got, sizeof(got), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), msg);
    EXPECT_EQ(ntohs(from.sin_port), 34964);
    close(peer);

    std::vector<uint8_t> big(2000, 1);
    EXPECT_EQ(OAL_udpSend(0, &to, big.data(), static_cast<uint16_t>(big.size())), IOD_UDP_SEND_FAILED);
    // One byte is a harmless length, so this refusal comes from index 5, which names no channel.
    EXPECT_EQ(OAL_udpSend(5, &to, big.data(), 1), IOD_UDP_SEND_FAILED);

    // Closing resets the caller's index to -1, which is why the second close with the same
    // variable fails.
    EXPECT_EQ(OAL_udpClose(&idx1), IOD_OK);
    EXPECT_EQ(idx1, -1);
    EXPECT_EQ(OAL_udpClose(&idx1), IOD_UDP_CLOSE_FAILED);
}

} // namespace
