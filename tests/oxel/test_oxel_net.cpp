// Network channels over the real socket driver: the framework runs in a
// network namespace of the test's own, its main loop polls the sockets, and
// the test talks to the channels through UDP and TCP sockets on loopback.
#include "oxel_includes.h"
#include "oxel_net.h"
#include "oxel_queue.h"
#include "oxel_mi_eth.h"
#include "oxel_target_net.h"
#include "oxel_test_netns.h"
#include "oxel_test_support.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/tcp.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Text conversions: no framework needed.

TEST(OxelNetText, AsciiToIp)
{
    // The first number goes into the top byte, and numbers that are missing count as 0: "10.1"
    // gives 0x0A010000 and "1..2" gives 0x01000200. The field len is the most characters that may
    // be read, not the length of the text.
    struct Case {
        const char* text;
        uint32_t len;
        OXEL_STATUS_T res;
        uint32_t addr;
    } cases[] = {
        {"1.2.3.4", 100, OXEL_OK, 0x01020304},
        {"192.168.0.100", 100, OXEL_OK, 0xC0A80064},
        {"255.255.255.255", 100, OXEL_OK, 0xFFFFFFFF},
        {"10.1", 100, OXEL_OK, 0x0A010000},
        {"1..2", 100, OXEL_OK, 0x01000200},
        {"1.2.3.", 100, OXEL_OK, 0x01020300},
        {"", 100, OXEL_OK, 0},
        {"007.0.0.1", 100, OXEL_OK, 0x07000001},
        // The text ends after strLen characters.
        {"1.2.3.4xyz", 7, OXEL_OK, 0x01020304},
        {"192.168.0.256", 100, OXEL_ERROR, 0},
        {"1.2.3.4.5", 100, OXEL_ERROR, 0},
        {"1.2.3.4x", 100, OXEL_ERROR, 0},
        {"a.b.c.d", 100, OXEL_ERROR, 0},
        {"-1.2.3.4", 100, OXEL_ERROR, 0},
        // A run of digits whose value would wrap a 32-bit accumulator back
        // into range (4294967297 = 2^32 + 1) must not pass as 1.
        {"4294967297.0.0.1", 100, OXEL_ERROR, 0},
        {"1.2.3.00000000000000000000000256", 100, OXEL_ERROR, 0},
    };
    for (const Case& c : cases) {
        // Preset to a value no case expects, so a call that reports success without writing the
        // address fails the check.
        uint32_t addr = 0xdeadbeef;
        EXPECT_EQ(oxel_netAsciiToIp(c.text, c.len, &addr), c.res) << c.text;
        if (c.res == OXEL_OK) {
            EXPECT_EQ(addr, c.addr) << c.text;
        }
    }
    // A missing text or a missing result pointer is an error and not a crash.
    uint32_t addr = 0;
    EXPECT_EQ(oxel_netAsciiToIp(nullptr, 4, &addr), OXEL_ERROR);
    EXPECT_EQ(oxel_netAsciiToIp("1.2.3.4", 7, nullptr), OXEL_ERROR);
}

TEST(OxelNetText, IpToAsciiReturnsWhatItWroteAndTerminates)
{
    // bufLen counts the terminator, the returned length does not. The longest address text has 15
    // characters and needs 16 bytes; with 15 bytes, 14 characters and the terminator are left.
    struct Case {
        uint32_t addr;
        uint32_t bufLen;
        const char* text;
        uint32_t len;
    } cases[] = {
        {0xC0A80064, 16, "192.168.0.100", 13},
        {0xFFFFFFFF, 16, "255.255.255.255", 15},
        {0, 16, "0.0.0.0", 7},
        // Too short: cut, terminated, and the count is what is there.
        {0xFFFFFFFF, 15, "255.255.255.25", 14},
        {0xC0A80064, 4, "192", 3},
        {0xC0A80064, 1, "", 0},
    };
    for (const Case& c : cases) {
        // Larger than the largest bufLen of 16, so the byte right behind the allowed range can be
        // read; it must still be 'Z'.
        char buf[32];
        std::memset(buf, 'Z', sizeof(buf));
        EXPECT_EQ(oxel_netIpToAscii(c.addr, buf, c.bufLen), c.len) << c.text;
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[c.bufLen], 'Z') << "wrote past the buffer: " << c.text;
    }
    // With a length of 0 there is no room even for the terminator, so nothing may be written.
    char one = 'Z';
    EXPECT_EQ(oxel_netIpToAscii(0x01020304, &one, 0), 0u);
    EXPECT_EQ(one, 'Z');
    EXPECT_EQ(oxel_netIpToAscii(0x01020304, nullptr, 16), 0u);
}

TEST(OxelNetUninitialised, EveryOperationRefusesWithItsOwnError)
{
    // Stays null through all calls, so they have to fail before they touch the channel.
    OXEL_NET_CHAN_T* pChan = nullptr;
    OXEL_NET_ADDR_T addr{};
    uint32_t val = 1;
    EXPECT_EQ(oxel_netOpen(&pChan, &addr, OXEL_NET_UDP_SERVER, nullptr), OXEL_ERR_NET_OPEN);
    EXPECT_EQ(oxel_netOpenTunnel(&pChan, pChan, nullptr, nullptr, nullptr), OXEL_ERR_NET_OPEN);
    EXPECT_EQ(oxel_netActivate(pChan), OXEL_ERR_NET_ACTIVATE);
    EXPECT_EQ(oxel_netSetOption(pChan, OXEL_NET_OPTION_NONBLOCK, &val), OXEL_ERR_NET_OPTION);
    EXPECT_EQ(oxel_netSend(pChan, nullptr), OXEL_ERR_NET_SEND);
    EXPECT_EQ(oxel_netGetRemoteAddr(pChan, &addr), OXEL_ERR_NET_ADDRESS);
    EXPECT_EQ(oxel_netClose(pChan), OXEL_ERR_NET_CLOSE);
    EXPECT_EQ(oxel_netSetCallback(pChan, nullptr), OXEL_ERR_NET_CALLBACK);
    EXPECT_EQ(oxel_netReopen(), OXEL_ERR_NET_REOPEN);
    EXPECT_EQ(oxel_netCloseTgt(pChan), OXEL_ERR_NET_CLOSE);
    EXPECT_EQ(oxel_netOpenTgt(pChan, OXEL_NET_TCP, &addr), OXEL_ERR_NET_OPEN);
    EXPECT_EQ(oxel_targetNetAvail(), OXEL_FALSE);
}

// ---------------------------------------------------------------------------
// Channels on a running framework.

struct Event {
    OXEL_NET_CB_TYPE_T type;
    OXEL_NET_CHAN_T* pChan;
    std::string data;
    // The channel's active flag as it was inside the callback; when the test looks, the channel
    // may have changed.
    OXEL_BOOL_T activeAtEvent;
};

// Guards gEvents, which the main loop fills from the callbacks while the test thread reads it.
std::mutex gMtx;
std::vector<Event> gEvents;

void recordCb(OXEL_NET_CB_TYPE_T type, OXEL_NET_CHAN_T* pChan, OXEL_BUFFER_T* pBuf)
{
    Event ev{type, pChan, "", pChan->active.load()};
    // An event may come without a buffer; its data stays empty then. Data is copied, because the
    // test reads it after the callback has returned.
    if (pBuf != nullptr) {
        ev.data.assign(reinterpret_cast<const char*>(pBuf->ptrData), pBuf->dataLen);
    }
    std::lock_guard<std::mutex> lock(gMtx);
    gEvents.push_back(ev);
}

// Records and answers every datagram with "echo:" and its data.
void echoCb(OXEL_NET_CB_TYPE_T type, OXEL_NET_CHAN_T* pChan, OXEL_BUFFER_T* pBuf)
{
    recordCb(type, pChan, pBuf);
    if (type != OXEL_NET_CB_NEW_DATA) {
        return;
    }
    OXEL_BUFFER_T* pAns = nullptr;
    // A failed ASSERT just leaves the callback, so nothing is sent from a missing buffer.
    ASSERT_EQ(oxel_ethGetNetBuf(&pAns), OXEL_OK);
    const std::string ans = "echo:" + std::string(reinterpret_cast<const char*>(pBuf->ptrData), pBuf->dataLen);
    std::memcpy(pAns->ptrData, ans.data(), ans.size());
    pAns->dataLen = static_cast<uint16_t>(ans.size());
    EXPECT_EQ(oxel_netSend(pChan, pAns), OXEL_OK);
    // Sending does not take the buffer over: the caller releases it whether or not the send
    // worked.
    oxel_queueReleaseBuf(&pAns);
}

// Returns copies, so the caller can examine the events without holding gMtx.
std::vector<Event> eventsOf(OXEL_NET_CHAN_T* pChan, OXEL_NET_CB_TYPE_T type)
{
    std::lock_guard<std::mutex> lock(gMtx);
    std::vector<Event> out;
    for (const Event& ev : gEvents) {
        if (ev.pChan == pChan && ev.type == type) {
            out.push_back(ev);
        }
    }
    return out;
}

// Waits until the main loop has delivered `cnt` events of a kind.
bool waitEvents(OXEL_NET_CHAN_T* pChan, OXEL_NET_CB_TYPE_T type, size_t cnt, int timeoutMs = 3000)
{
    // The steady clock keeps the time limit right when the system time is changed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        // More events than asked for are enough too. A test that needs an exact number has to
        // compare the size itself afterwards.
        if (eventsOf(pChan, type).size() >= cnt) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Reads the socket number out of the driver's own handle behind pData. Tests that need the number
// after a close fetch it before.
int descOf(OXEL_NET_CHAN_T* pChan)
{
    return *static_cast<OXEL_TARGET_NET_HANDLE_T*>(pChan->pData)->pDesc;
}

class NetChannels : public testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the framework starts, since the start-up sets the address of the
        // network interface.
        OXEL_TEST_NETNS_ENTER();
        ASSERT_TRUE(oxel_testFrameworkStart());
    }

    // Opens a UDP channel on loopback unless told otherwise. With activate set to false it stays
    // open but inactive, for tests that fill slots, set a bad option or put a tunnel on top.
    // EXPECT is used because the function returns a value, so callers that go on to use the
    // channel check for null themselves.
    OXEL_NET_CHAN_T* udpOpen(uint16_t port, OXEL_NET_CB_T cb = echoCb, bool activate = true,
                             uint32_t ip = OXEL_NET_IPV4(127, 0, 0, 1))
    {
        OXEL_NET_ADDR_T addr{};
        addr.localIp = ip;
        addr.localPort = port;
        OXEL_NET_CHAN_T* pChan = nullptr;
        EXPECT_EQ(oxel_netOpen(&pChan, &addr, OXEL_NET_UDP_SERVER, cb), OXEL_OK);
        if (pChan != nullptr && activate) {
            // The option is set while the channel is still inactive, so the socket is non-blocking
            // before the main loop polls it.
            uint32_t one = 1;
            EXPECT_EQ(oxel_netSetOption(pChan, OXEL_NET_OPTION_NONBLOCK, &one), OXEL_OK);
            EXPECT_EQ(oxel_netActivate(pChan), OXEL_OK);
        }
        return pChan;
    }
};

TEST_F(NetChannels, UdpAnswerGoesToTheSenderOfTheLastDatagram)
{
    const uint16_t port = oxel_testFreeUdpPort();
    OXEL_NET_CHAN_T* pChan = udpOpen(port);
    ASSERT_NE(pChan, nullptr);
    OxelTestUdpPeer a;
    OxelTestUdpPeer b;
    for (int round = 0; round < 3; round++) {
        // The two peers take turns, so an answer sent to a remembered first sender would miss the
        // other one.
        for (OxelTestUdpPeer* p : {&a, &b}) {
            const std::string msg = "hello " + std::to_string(round) + " from " + std::to_string(p->port());
            ASSERT_TRUE(p->sendTo(msg, "127.0.0.1", port));
            std::string got;
            // Once the answer is here, the datagram has been handled, and the remote address read
            // below belongs to this peer.
            ASSERT_TRUE(p->recv(&got));
            EXPECT_EQ(got, "echo:" + msg);
            OXEL_NET_ADDR_T addr{};
            ASSERT_EQ(oxel_netGetRemoteAddr(pChan, &addr), OXEL_OK);
            EXPECT_EQ(addr.remoteIp, OXEL_NET_IPV4(127, 0, 0, 1));
            EXPECT_EQ(addr.remotePort, p->port());
            EXPECT_EQ(addr.localPort, port);
        }
    }
    // An empty datagram is a datagram too.
    ASSERT_TRUE(a.sendTo("", "127.0.0.1", port));
    std::string got;
    ASSERT_TRUE(a.recv(&got));
    // The data length is 0, so just the prefix added by echoCb() comes back.
    EXPECT_EQ(got, "echo:");
}

TEST_F(NetChannels, SlotRules)
{
    OXEL_NET_ADDR_T addr{};
    addr.localIp = OXEL_NET_IPV4(127, 0, 0, 1);
    OXEL_NET_CHAN_T* pChan = nullptr;
    // The plain TCP type is no valid way to open a channel: it is refused as a parameter, while
    // the client type fails as an open.
    EXPECT_EQ(oxel_netOpen(&pChan, &addr, OXEL_NET_TCP, recordCb), OXEL_ERR_PARAM);
    EXPECT_EQ(oxel_netOpen(&pChan, &addr, OXEL_NET_TCP_CLIENT, recordCb), OXEL_ERR_NET_OPEN);

    addr.localPort = oxel_testFreeUdpPort();
    OXEL_NET_CHAN_T* pListen = nullptr;
    ASSERT_EQ(oxel_netOpen(&pListen, &addr, OXEL_NET_TCP_LISTENER, recordCb), OXEL_OK);
    // A listener is stored as a plain TCP channel.
    EXPECT_EQ(pListen->type.load(), OXEL_NET_TCP);

    std::vector<OXEL_NET_CHAN_T*> udp;
    // The listener and three UDP channels fill all four slots, so the next open has none left.
    for (int i = 0; i < 3; i++) {
        udp.push_back(udpOpen(oxel_testFreeUdpPort(), recordCb, false));
    }
    addr.localPort = oxel_testFreeUdpPort();
    EXPECT_EQ(oxel_netOpen(&pChan, &addr, OXEL_NET_UDP_SERVER, recordCb), OXEL_ERR_ALLOC);

    // A UDP channel's slot is free again after its close, a TCP one's not.
    EXPECT_EQ(oxel_netClose(udp[1]), OXEL_OK);
    EXPECT_EQ(udp[1]->used.load(), OXEL_FALSE);
    ASSERT_EQ(oxel_netOpen(&pChan, &addr, OXEL_NET_UDP_SERVER, recordCb), OXEL_OK);
    // The open after the close gets the very slot that was freed.
    EXPECT_EQ(pChan, udp[1]);
    EXPECT_EQ(oxel_netClose(pListen), OXEL_OK);
    // Closing the TCP channel ends its activity but keeps the slot taken.
    EXPECT_EQ(pListen->used.load(), OXEL_TRUE);
    EXPECT_EQ(pListen->active.load(), OXEL_FALSE);

    OXEL_NET_CHAN_T* pTable = nullptr;
    uint32_t cnt = 0;
    ASSERT_EQ(oxel_netChanDataGet(&pTable, &cnt), OXEL_OK);
    EXPECT_EQ(cnt, 4u);
    // The listener was opened first and so sits at the start of the table.
    EXPECT_EQ(pTable, pListen);
}

TEST_F(NetChannels, ChannelWhoseActivationFailedCanBeClosed)
{
    OXEL_NET_CHAN_T* pChan = udpOpen(oxel_testFreeUdpPort(), recordCb, false);
    ASSERT_NE(pChan, nullptr);
    // A bad option makes the activation fail.
    uint32_t ifaceBad = OXEL_NET_IPV4(203, 0, 113, 9);
    // Setting the option merely stores it. The address belongs to no interface here, so the error
    // comes when the activation applies it.
    ASSERT_EQ(oxel_netSetOption(pChan, OXEL_NET_OPTION_MCAST_IF, &ifaceBad), OXEL_OK);
    EXPECT_EQ(oxel_netActivate(pChan), OXEL_ERR_NET_OPTION);
    EXPECT_EQ(pChan->active.load(), OXEL_FALSE);
    // Read before the close. A valid number shows that the socket already existed when the
    // activation failed, so the close has something to release.
    const int desc = descOf(pChan);
    ASSERT_GE(desc, 0);
    EXPECT_EQ(oxel_netClose(pChan), OXEL_OK);
    EXPECT_EQ(pChan->used.load(), OXEL_FALSE);
    // fcntl() fails on a number that is not open.
    EXPECT_EQ(fcntl(desc, F_GETFD), -1) << "socket left open";
}

TEST_F(NetChannels, ClosedSocketIsNeverClosedAgain)
{
    OXEL_NET_CHAN_T* pChan = udpOpen(oxel_testFreeUdpPort(), recordCb);
    ASSERT_NE(pChan, nullptr);
    // Kept from before the close, to call the driver again with a handle that is already closed.
    void* pHandle = pChan->pData;
    const int desc = descOf(pChan);
    ASSERT_EQ(oxel_netClose(pChan), OXEL_OK);
    // The number is free now; the next socket of the process gets it.
    OxelTestUdpPeer other;
    // POSIX hands out the lowest free number, so the new socket gets the one just released. The
    // test depends on that to see a second close of the same number.
    ASSERT_EQ(other.desc(), desc);
    EXPECT_EQ(oxel_netClose(pChan), OXEL_ERR_NET_CLOSE);
    // The driver reports success for a handle that is already closed, but it must not close the
    // number again.
    EXPECT_EQ(oxel_targetNetClose(pHandle, OXEL_NET_UDP_SERVER), OXEL_OK);
    EXPECT_NE(fcntl(other.desc(), F_GETFD), -1) << "another socket was closed";
}

TEST_F(NetChannels, DatagramLargerThanTheBufferIsDroppedNotCut)
{
    const uint16_t port = oxel_testFreeUdpPort();
    OXEL_NET_CHAN_T* pChan = udpOpen(port, recordCb);
    ASSERT_NE(pChan, nullptr);
    OxelTestUdpPeer peer;
    const uint32_t mtu = oxel_miEthMtuGet();
    // One byte more than fits. A shortened datagram would arrive as the first event, before the
    // one of exactly the MTU size.
    ASSERT_TRUE(peer.sendTo(std::string(mtu + 1, 'L'), "127.0.0.1", port));
    ASSERT_TRUE(peer.sendTo(std::string(mtu, 'F'), "127.0.0.1", port));
    ASSERT_TRUE(peer.sendTo("after", "127.0.0.1", port));
    ASSERT_TRUE(waitEvents(pChan, OXEL_NET_CB_NEW_DATA, 2));
    // Two events are already there; the pause gives an unwanted third one time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<Event> evs = eventsOf(pChan, OXEL_NET_CB_NEW_DATA);
    ASSERT_EQ(evs.size(), 2u);
    EXPECT_EQ(evs[0].data, std::string(mtu, 'F'));
    EXPECT_EQ(evs[1].data, "after");
}

TEST_F(NetChannels, StaleDescriptorDoesNotStopReceptionOnOtherChannels)
{
    OXEL_NET_CHAN_T* pA = udpOpen(oxel_testFreeUdpPort(), recordCb);
    const uint16_t portB = oxel_testFreeUdpPort();
    OXEL_NET_CHAN_T* pB = udpOpen(portB, recordCb);
    ASSERT_NE(pA, nullptr);
    ASSERT_NE(pB, nullptr);
    // Somebody closes A's descriptor behind the driver's back.
    ASSERT_EQ(close(descOf(pA)), 0);
    OxelTestUdpPeer peer;
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(peer.sendTo("b" + std::to_string(i), "127.0.0.1", portB));
    }
    // All three datagrams have to arrive although the driver still has channel A with its closed
    // descriptor in its list.
    EXPECT_TRUE(waitEvents(pB, OXEL_NET_CB_NEW_DATA, 3));
}

TEST_F(NetChannels, DescriptorsBeyondTheSelectLimitWork)
{
    // Room for more than 1024 descriptors, the fixed size of the set that select() can handle.
    struct rlimit lim {4096, 4096};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    // Push the next descriptor numbers past 1024.
    std::vector<int> fillers;
    while (true) {
        // dup() returns the lowest free number, so the loop fills all gaps until it is past 1100,
        // and sockets opened next lie above that.
        const int d = dup(0);
        ASSERT_GE(d, 0);
        fillers.push_back(d);
        if (d > 1100) {
            break;
        }
    }
    const uint16_t port = oxel_testFreeUdpPort();
    OXEL_NET_CHAN_T* pChan = udpOpen(port);
    ASSERT_NE(pChan, nullptr);
    // Makes sure that the channel really got a high number, as the test would prove nothing
    // otherwise.
    EXPECT_GT(descOf(pChan), 1024);
    OxelTestUdpPeer peer;
    ASSERT_TRUE(peer.sendTo("high", "127.0.0.1", port));
    std::string got;
    ASSERT_TRUE(peer.recv(&got));
    EXPECT_EQ(got, "echo:high");
    for (int d : fillers) {
        close(d);
    }
}

TEST_F(NetChannels, DeviceSocketsAreCloseOnExec)
{
    OXEL_NET_CHAN_T* pChan = udpOpen(oxel_testFreeUdpPort(), recordCb);
    ASSERT_NE(pChan, nullptr);
    const int flags = fcntl(descOf(pChan), F_GETFD);
    // Checked on its own, because -1 has all bits set and would pass the flag test below.
    ASSERT_NE(flags, -1);
    // Without the flag, a program started by the process would inherit the socket.
    EXPECT_NE(flags & FD_CLOEXEC, 0);
}

TEST_F(NetChannels, FailedReopenTellsTheApplicationBeforeTheChannelGoes)
{
    ASSERT_EQ(oxel_testRun({"ip", "addr", "add", "10.9.9.2/24", "dev", "eth1"}).status, 0);
    // Bound to the extra address, while the second channel is bound to loopback and survives the
    // reopen.
    OXEL_NET_CHAN_T* pGone = udpOpen(oxel_testFreeUdpPort(), recordCb, true, OXEL_NET_IPV4(10, 9, 9, 2));
    const uint16_t portKept = oxel_testFreeUdpPort();
    OXEL_NET_CHAN_T* pKept = udpOpen(portKept);
    ASSERT_NE(pGone, nullptr);
    ASSERT_NE(pKept, nullptr);
    // Its address goes away, so its socket cannot be bound again.
    ASSERT_EQ(oxel_testRun({"ip", "addr", "del", "10.9.9.2/24", "dev", "eth1"}).status, 0);
    // One channel that cannot be bound again makes the whole call fail, even though the others are
    // open again.
    EXPECT_EQ(oxel_netReopen(), OXEL_ERR_NET_REOPEN);

    // No waiting needed: the closing event has been delivered by the time the reopen returns.
    const std::vector<Event> closing = eventsOf(pGone, OXEL_NET_CB_CLOSING);
    ASSERT_EQ(closing.size(), 1u);
    // The application hears of the closing while the channel is still active; used and active are
    // cleared after that.
    EXPECT_EQ(closing[0].activeAtEvent, OXEL_TRUE);
    EXPECT_EQ(pGone->used.load(), OXEL_FALSE);
    EXPECT_EQ(pGone->active.load(), OXEL_FALSE);
    EXPECT_TRUE(eventsOf(pKept, OXEL_NET_CB_CLOSING).empty());

    OxelTestUdpPeer peer;
    ASSERT_TRUE(peer.sendTo("still", "127.0.0.1", portKept));
    std::string got;
    ASSERT_TRUE(peer.recv(&got));
    EXPECT_EQ(got, "echo:still");

    // The freed slot opens again.
    EXPECT_NE(udpOpen(oxel_testFreeUdpPort(), recordCb), nullptr);
}

TEST_F(NetChannels, TcpConnectionsComeFromTheListenerAndCloseOnce)
{
    OXEL_NET_ADDR_T addr{};
    addr.localIp = OXEL_NET_IPV4(127, 0, 0, 1);
    addr.localPort = oxel_testFreeUdpPort();
    OXEL_NET_CHAN_T* pChan = nullptr;
    ASSERT_EQ(oxel_netOpen(&pChan, &addr, OXEL_NET_TCP_LISTENER, recordCb), OXEL_OK);
    EXPECT_EQ(oxel_netActivate(pChan), OXEL_OK);

    // Two connections one after the other on the same channel: the end of the first must leave it
    // listening. The events add up, so round 2 waits for the second event of a kind.
    for (int conn = 1; conn <= 2; conn++) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa = OxelTestUdpPeer::addr("127.0.0.1", addr.localPort);
        ASSERT_EQ(connect(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)), 0);
        ASSERT_TRUE(waitEvents(pChan, OXEL_NET_CB_NEW_SOCKET, conn));
        EXPECT_EQ(pChan->active.load(), OXEL_TRUE);
        ASSERT_EQ(send(s, "abc", 3, 0), 3);
        ASSERT_TRUE(waitEvents(pChan, OXEL_NET_CB_NEW_DATA, conn));
        EXPECT_EQ(eventsOf(pChan, OXEL_NET_CB_NEW_DATA).back().data, "abc");
        close(s);
        ASSERT_TRUE(waitEvents(pChan, OXEL_NET_CB_CLOSING, conn));
        // Gives a repeated closing event time to arrive, since there must be exactly one per
        // connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(eventsOf(pChan, OXEL_NET_CB_CLOSING).size(), static_cast<size_t>(conn));
        // The slot stays taken between connections; only active goes back to false until the next
        // one.
        EXPECT_EQ(pChan->used.load(), OXEL_TRUE);
        EXPECT_EQ(pChan->active.load(), OXEL_FALSE);
    }
}

// A tunnel stacked on a UDP channel: its send function wraps what goes out,
// its callback unwraps what comes in and hands it up.
OXEL_NET_CHAN_T* gpTunnel = nullptr;
// Counts the calls instead of setting a flag, so closing twice would be noticed.
int gTunnelClosed = 0;

OXEL_STATUS_T tunnelSend(OXEL_NET_CHAN_T* pLower, OXEL_BUFFER_T* pBuf)
{
    // Source and target overlap, hence memmove. The buffer needs one spare byte: "down" with 4
    // bytes becomes "Tdown" with 5.
    std::memmove(pBuf->ptrData + 1, pBuf->ptrData, pBuf->dataLen);
    pBuf->ptrData[0] = 'T';
    pBuf->dataLen++;
    return oxel_netSend(pLower, pBuf);
}

// Leaves the lower channel alone; closing the tunnel with oxel_netClose() closes that one as well.
OXEL_STATUS_T tunnelClose(OXEL_NET_CHAN_T*)
{
    gTunnelClosed++;
    return OXEL_OK;
}

void tunnelLowerCb(OXEL_NET_CB_TYPE_T type, OXEL_NET_CHAN_T*, OXEL_BUFFER_T* pBuf)
{
    // The length is checked before the first byte is read. Data without the 'T' in front is
    // ignored.
    if (type == OXEL_NET_CB_NEW_DATA && pBuf->dataLen > 0 && pBuf->ptrData[0] == 'T') {
        // Moves the rest forward over the marker, so "Tup" goes up as "up" with a length of 2.
        std::memmove(pBuf->ptrData, pBuf->ptrData + 1, pBuf->dataLen - 1);
        pBuf->dataLen--;
        (void)oxel_netRecvTunnel(gpTunnel, pBuf);
    }
}

TEST_F(NetChannels, TunnelWrapsWhatItSendsAndHandsUpWhatItReceives)
{
    const uint16_t port = oxel_testFreeUdpPort();
    // Opened without a callback and left inactive: opening the tunnel supplies tunnelLowerCb, and
    // activating the tunnel activates this channel.
    OXEL_NET_CHAN_T* pLower = udpOpen(port, nullptr, false);
    ASSERT_NE(pLower, nullptr);
    ASSERT_EQ(oxel_netOpenTunnel(&gpTunnel, pLower, tunnelLowerCb, tunnelSend, tunnelClose), OXEL_OK);
    EXPECT_EQ(gpTunnel->type.load(), OXEL_NET_INTERNAL);
    EXPECT_EQ(oxel_netSetCallback(gpTunnel, recordCb), OXEL_OK);
    // The upper callback can be set once; a second attempt is refused even with the same function.
    EXPECT_EQ(oxel_netSetCallback(gpTunnel, recordCb), OXEL_ERR_NET_CALLBACK);
    // Activating the tunnel activates the socket below it.
    ASSERT_EQ(oxel_netActivate(gpTunnel), OXEL_OK);
    EXPECT_EQ(pLower->active.load(), OXEL_TRUE);

    OxelTestUdpPeer peer;
    // Has to come before the send below, because the lower channel learns from it where an answer
    // goes.
    ASSERT_TRUE(peer.sendTo("Tup", "127.0.0.1", port));
    ASSERT_TRUE(waitEvents(gpTunnel, OXEL_NET_CB_NEW_DATA, 1));
    EXPECT_EQ(eventsOf(gpTunnel, OXEL_NET_CB_NEW_DATA)[0].data, "up");

    OXEL_BUFFER_T* pBuf = nullptr;
    ASSERT_EQ(oxel_ethGetNetBuf(&pBuf), OXEL_OK);
    std::memcpy(pBuf->ptrData, "down", 4);
    pBuf->dataLen = 4;
    // The answer goes to the sender of the last datagram.
    EXPECT_EQ(oxel_netSend(gpTunnel, pBuf), OXEL_OK);
    oxel_queueReleaseBuf(&pBuf);
    std::string got;
    ASSERT_TRUE(peer.recv(&got));
    EXPECT_EQ(got, "Tdown");

    OXEL_NET_ADDR_T addr{};
    ASSERT_EQ(oxel_netGetRemoteAddr(gpTunnel, &addr), OXEL_OK);
    // The tunnel reports the remote address of the channel below it.
    EXPECT_EQ(addr.remotePort, peer.port());
    EXPECT_EQ(oxel_netClose(gpTunnel), OXEL_OK);
    // The tunnel's close function runs once, and both slots are free afterwards.
    EXPECT_EQ(gTunnelClosed, 1);
    EXPECT_EQ(gpTunnel->used.load(), OXEL_FALSE);
    EXPECT_EQ(pLower->used.load(), OXEL_FALSE);
    ASSERT_EQ(oxel_ethGetNetBuf(&pBuf), OXEL_OK);
    pBuf->dataLen = 0;
    // gpTunnel still points to the freed slot; sending on it is refused, and the buffer remains
    // with the caller.
    EXPECT_EQ(oxel_netSend(gpTunnel, pBuf), OXEL_ERR_NET_SEND_CHAN_DISABLED);
    oxel_queueReleaseBuf(&pBuf);
}

TEST_F(NetChannels, DataForUnknownOrInactiveChannelsReachesNoCallback)
{
    OXEL_NET_CHAN_T* pChan = udpOpen(oxel_testFreeUdpPort(), recordCb, false);
    ASSERT_NE(pChan, nullptr);
    OXEL_BUFFER_T* pBuf = nullptr;
    ASSERT_EQ(oxel_ethGetNetBuf(&pBuf), OXEL_OK);
    pBuf->dataLen = 0;
    OXEL_NET_ADDR_T from{};
    from.remoteIp = OXEL_NET_IPV4(192, 168, 0, 10);
    from.remotePort = 49153;
    // A handle block of the driver's size that belongs to no channel.
    alignas(8) uint8_t unknown[16] = {};
    // The block has to cover a whole driver handle, so that reading one from it stays inside the
    // array.
    ASSERT_LE(oxel_targetNetGetHandleSize(), sizeof(unknown));
    EXPECT_EQ(oxel_netRecv(unknown, &from, pBuf), OXEL_ERR_OUT_OF_RANGE);
    // The handle is known here, but the channel was never activated.
    EXPECT_EQ(oxel_netRecv(pChan->pData, &from, pBuf), OXEL_ERR_WRONG_STATE);
    EXPECT_TRUE(eventsOf(pChan, OXEL_NET_CB_NEW_DATA).empty());

    // Active: delivered, and the sender becomes the remote address.
    pChan->active.store(OXEL_TRUE);
    EXPECT_EQ(oxel_netRecv(pChan->pData, &from, pBuf), OXEL_OK);
    // The callback runs inside oxel_netRecv(), so the event is there without waiting.
    EXPECT_EQ(eventsOf(pChan, OXEL_NET_CB_NEW_DATA).size(), 1u);
    OXEL_NET_ADDR_T addr{};
    ASSERT_EQ(oxel_netGetRemoteAddr(pChan, &addr), OXEL_OK);
    EXPECT_EQ(addr.remoteIp, OXEL_NET_IPV4(192, 168, 0, 10));
    EXPECT_EQ(addr.remotePort, 49153);
    EXPECT_EQ(addr.localIp, OXEL_NET_IPV4(127, 0, 0, 1));
    // Puts the channel back as it was, because its socket was never activated.
    pChan->active.store(OXEL_FALSE);
    oxel_queueReleaseBuf(&pBuf);
}

} // namespace
