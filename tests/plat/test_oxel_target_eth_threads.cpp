// The Linux driver's transmitter on a real raw socket, in a network
// namespace of the test's own (eth1, its peer peer1): frames queued by
// several threads at once all leave, each thread's in its order, and a
// thread that outranks the transmit thread writes its frame itself while
// the transmit thread sleeps, the timer thread only once its expiry's
// callback has returned. Run under ThreadSanitizer too.
#include "oxel_includes.h"
#include "oxel_mi_eth.h"
#include "oxel_target_eth.h"
#include "oxel_net.h"
#include "oxel_queue.h"
#include "oxel_timer.h"
#include "oxel_test_netns.h"
#include "oxel_test_support.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <map>
#include <mutex>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint16_t kEtherType = 0x88B5;   // local experimental
constexpr uint8_t kDst[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};

// Frames of kEtherType the device received. The raw socket must be open:
// the first handler registration opens it.
std::atomic<uint32_t> gRxFrames{0};
OXEL_STATUS_T ignoreFrame(OXEL_BUFFER_T**)
{
    gRxFrames++;
    return OXEL_ERROR;
}

// Timers are made during start-up, before the memory area closes.
OXEL_TIMER_T* gpTmrExpiry = nullptr;

} // namespace

OXEL_STATUS_T appl_setup(void)
{
    OXEL_STATUS_T res = oxel_timerCreate(&gpTmrExpiry, OXEL_TIMER_HIGH);
    if (OXEL_RES_OK(res)) {
        res = oxel_mainLoopReg(oxel_testMainLoopStep);
    }
    return OXEL_RES_OK(res) ? oxel_ethProtoAdd(OXEL_FALSE, kEtherType, nullptr, ignoreFrame) : res;
}

namespace {

// What arrives at peer1: per sender, the sequence numbers in arrival order.
class PeerCapture {
public:
    PeerCapture()
    {
        mSock = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kEtherType));
        const int big = 4 << 20;
        setsockopt(mSock, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
        struct sockaddr_ll sll {};
        sll.sll_family = AF_PACKET;
        sll.sll_protocol = htons(kEtherType);
        sll.sll_ifindex = static_cast<int>(if_nametoindex("peer1"));
        bind(mSock, reinterpret_cast<struct sockaddr*>(&sll), sizeof(sll));
        mThread = std::thread([this] { run(); });
    }
    ~PeerCapture()
    {
        mStop.store(true);
        mThread.join();
        close(mSock);
    }
    std::map<uint8_t, std::vector<uint32_t>> seen()
    {
        std::lock_guard<std::mutex> lock(mMtx);
        return mSeen;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mMtx);
        size_t n = 0;
        for (const auto& [id, v] : mSeen) {
            n += v.size();
        }
        return n;
    }

private:
    void run()
    {
        uint8_t buf[2048];
        while (!mStop.load()) {
            struct pollfd pfd {mSock, POLLIN, 0};
            if (poll(&pfd, 1, 20) != 1) {
                continue;
            }
            const ssize_t n = recv(mSock, buf, sizeof(buf), 0);
            if (n < 19 || std::memcmp(buf, kDst, 6) != 0) {
                continue;
            }
            uint32_t seq = 0;
            std::memcpy(&seq, buf + 15, sizeof(seq));
            std::lock_guard<std::mutex> lock(mMtx);
            mSeen[buf[14]].push_back(seq);
        }
    }
    int mSock = -1;
    std::atomic<bool> mStop{false};
    std::mutex mMtx;
    std::map<uint8_t, std::vector<uint32_t>> mSeen;
    std::thread mThread;
};

// A minimum-size frame of sender id with its sequence number.
void fillNumbered(OXEL_BUFFER_T* pBuf, uint8_t id, uint32_t seq)
{
    uint8_t* p = pBuf->ptrData;
    std::memcpy(p, kDst, 6);
    std::memset(p + 6, 0x02, 6);
    p[12] = kEtherType >> 8;
    p[13] = kEtherType & 0xFF;
    p[14] = id;
    std::memcpy(p + 15, &seq, sizeof(seq));
    std::memset(p + 19, 0, 41);
    pBuf->dataLen = 60;
}

// One frame of sender id with its sequence number; a full queue refuses
// it (and releases it), so it is tried again with a fresh buffer. Between
// the tries the sender sleeps: it may outrank the thread that makes room.
void sendNumbered(uint8_t id, uint32_t seq, OXEL_NET_TX_TYPE_T type)
{
    for (;;) {
        OXEL_BUFFER_T* pBuf = nullptr;
        ASSERT_EQ(oxel_ethGetNetBuf(&pBuf), OXEL_OK);
        fillNumbered(pBuf, id, seq);
        if (OXEL_RES_OK(oxel_ethSend(reinterpret_cast<void**>(&pBuf), type))) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// FIFO 99, above the transmit thread's 98, where the machine allows it.
bool outrankTransmitter()
{
    struct sched_param param {};
    param.sched_priority = 99;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// The id of this process's thread of that name, -1 without one.
pid_t threadNamed(const std::string& want)
{
    DIR* dir = opendir("/proc/self/task");
    pid_t tid = -1;
    while (dirent* e = readdir(dir)) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == want) {
            tid = static_cast<pid_t>(std::stol(e->d_name));
        }
    }
    closedir(dir);
    return tid;
}

// The real-time priority of a thread, -1 when it runs without one.
int rtPrioOf(pid_t tid)
{
    const int policy = sched_getscheduler(tid);
    struct sched_param param {};
    if ((policy != SCHED_FIFO && policy != SCHED_RR) || sched_getparam(tid, &param) != 0) {
        return -1;
    }
    return param.sched_priority;
}

// Times the thread named "OXEL Eth TX" went to sleep so far.
long transmitterSleeps()
{
    const pid_t tid = threadNamed("OXEL Eth TX");
    long n = -1;
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (tid >= 0 && std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            n = std::stol(line.substr(24));
        }
    }
    return n;
}

// A timer callback that sends one numbered frame per expiry, as the cyclic
// input does under its endpoint lock, and what the frames' release
// callback saw.
struct ExpirySends {
    std::atomic<pid_t> tidTimer{-1};
    std::atomic<bool> inCallback{false};
    std::atomic<uint32_t> sent{0};
    std::atomic<uint32_t> refused{0};
    std::atomic<uint32_t> released{0};
    std::atomic<uint32_t> releasedInside{0};
    std::atomic<uint32_t> releasedAfter{0};   // on the timer thread, once the callback returned
};
ExpirySends gExpiry;

OXEL_STATUS_T expiryFrameReleased(OXEL_BUFFER_T* pBuf, void*)
{
    if (gettid() == gExpiry.tidTimer.load()) {
        (gExpiry.inCallback.load() ? gExpiry.releasedInside : gExpiry.releasedAfter)++;
    }
    gExpiry.released++;
    return oxel_queueReleaseBufToOrigQueue(&pBuf);
}

void expirySend(void*)
{
    gExpiry.tidTimer = gettid();
    gExpiry.inCallback = true;
    OXEL_BUFFER_T* pBuf = nullptr;
    if (OXEL_RES_OK(oxel_ethGetNetBuf(&pBuf))) {
        fillNumbered(pBuf, 9, gExpiry.sent.load());
        oxel_queueSetReleaseCallback(pBuf, expiryFrameReleased, nullptr);
        // A refused frame is released inside the send, as it must be.
        if (OXEL_RES_OK(oxel_ethSend(reinterpret_cast<void**>(&pBuf), OXEL_NET_TX_RT))) {
            gExpiry.sent++;
        } else {
            gExpiry.refused++;
        }
    }
    gExpiry.inCallback = false;
}

class EthTransmit : public testing::Test {
protected:
    void SetUp() override
    {
        OXEL_TEST_NETNS_ENTER();
        ASSERT_TRUE(oxel_testFrameworkStart());
    }
};

TEST_F(EthTransmit, FramesOfManyThreadsAllLeaveEachInItsOrder)
{
    PeerCapture peer;
    // A sender that waits for room sleeps, so even under a sanitizer on a
    // busy machine this takes seconds; the sending stops after 20 s all
    // the same, and what was sent is checked.
    constexpr uint32_t kFrames = 2000;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Two real-time senders, two low ones; one of each outranks the transmit thread if it may.
    const std::vector<std::pair<OXEL_NET_TX_TYPE_T, bool>> senders = {
        {OXEL_NET_TX_RT, true}, {OXEL_NET_TX_RT, false}, {OXEL_NET_TX_LOW, true}, {OXEL_NET_TX_LOW, false}};
    std::vector<uint32_t> sent(senders.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < senders.size(); i++) {
        threads.emplace_back([i, &senders, &sent, end] {
            if (senders[i].second) {
                (void)outrankTransmitter();
            }
            for (uint32_t k = 0; k < kFrames && std::chrono::steady_clock::now() < end; k++) {
                sendNumbered(static_cast<uint8_t>(i), k, senders[i].first);
                sent[i] = k + 1;
                if (k % 16 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    size_t total = 0;
    for (size_t i = 0; i < senders.size(); i++) {
        EXPECT_GE(sent[i], 100u) << "sender " << i;
        total += sent[i];
    }
    ASSERT_TRUE(oxel_testWaitFor([&] { return peer.count() >= total; })) << peer.count() << " of " << total;
    const auto seen = peer.seen();
    for (size_t i = 0; i < senders.size(); i++) {
        std::vector<uint32_t> want(sent[i]);
        for (uint32_t k = 0; k < sent[i]; k++) {
            want[k] = k;
        }
        EXPECT_EQ(seen.at(static_cast<uint8_t>(i)), want) << "sender " << i;
    }
}

TEST_F(EthTransmit, AThreadAboveTheTransmitterSendsWithoutWakingIt)
{
    PeerCapture peer;
    long before = 0;
    long after = 0;
    bool ranked = false;
    std::thread sender([&] {
        ranked = outrankTransmitter();
        // Let the transmit thread fall asleep first.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        before = transmitterSleeps();
        for (uint32_t k = 0; k < 200; k++) {
            sendNumbered(7, k, OXEL_NET_TX_RT);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        after = transmitterSleeps();
    });
    sender.join();
    if (!ranked) {
        GTEST_SKIP() << "no real-time priority for the test thread";
    }
    ASSERT_TRUE(oxel_testWaitFor([&] { return peer.count() >= 200; })) << peer.count();
    ASSERT_GE(before, 0);
    // 200 frames; a frame of the main loop may still wake it now and then.
    EXPECT_LT(after - before, 20);

    // A thread below it hands its frames over: the transmit thread wakes for them.
    before = transmitterSleeps();
    for (uint32_t k = 0; k < 50; k++) {
        sendNumbered(8, k, OXEL_NET_TX_RT);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(oxel_testWaitFor([&] { return peer.count() >= 250; })) << peer.count();
    EXPECT_GE(transmitterSleeps() - before, 25);
}

TEST_F(EthTransmit, TheFrameOfATimerExpiryIsReleasedAfterItsCallback)
{
    // Only a timer thread that outranks the transmit thread writes its
    // frames itself; otherwise the transmit thread does, and nothing here
    // would be tested.
    const int prioTx = rtPrioOf(threadNamed("OXEL Eth TX"));
    if (prioTx < 0 || rtPrioOf(threadNamed("OXEL Timer")) <= prioTx) {
        GTEST_SKIP() << "no real-time priority above the transmit thread's for the timer thread";
    }
    PeerCapture peer;
    OXEL_TIMER_T* pTmr = gpTmrExpiry;
    ASSERT_EQ(oxel_timerSetup(pTmr, OXEL_TIMER_PERIODIC, 1, expirySend, nullptr, OXEL_TRUE), OXEL_OK);
    ASSERT_TRUE(oxel_testWaitFor([&] { return peer.count() >= 100; })) << peer.count();
    // A stop that meets the 1 ms callback running says so (OXEL_OK_TIMER_RUN):
    // that expiry still ends, and its frames are waited for below.
    const OXEL_STATUS_T resStop = oxel_timerStop(pTmr);
    ASSERT_TRUE(resStop == OXEL_OK || resStop == OXEL_OK_TIMER_RUN) << resStop;
    ASSERT_TRUE(oxel_testWaitFor([&] { return gExpiry.released.load() == gExpiry.sent + gExpiry.refused; }));
    // Its callback may hold the locks of what sent it: none of the frames
    // it handed over came back while it ran.
    EXPECT_EQ(gExpiry.releasedInside.load(), gExpiry.refused.load());
    // It wrote them itself, after the expiry; the transmit thread may take
    // one that it found while it was awake.
    EXPECT_GE(gExpiry.releasedAfter.load() * 2, gExpiry.sent.load())
        << gExpiry.releasedAfter.load() << " of " << gExpiry.sent.load();
    std::vector<uint32_t> want(gExpiry.sent.load());
    for (uint32_t k = 0; k < want.size(); k++) {
        want[k] = k;
    }
    ASSERT_TRUE(oxel_testWaitFor([&] { return peer.seen()[9].size() >= want.size(); }));
    EXPECT_EQ(peer.seen().at(9), want);
}

// Standard output, where the device logs, goes to a file while it lives;
// the test's own failures with it, so a failed test prints the file. Only
// the device's log lines ("[W|file:line] text") are counted: a failure
// message that quotes a text does not count as a line of it.
class StdoutToFile {
public:
    explicit StdoutToFile(const char* strPath) : mPath(strPath)
    {
        std::fflush(stdout);
        mSaved = dup(STDOUT_FILENO);
        const int fd = open(strPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    ~StdoutToFile()
    {
        std::fflush(stdout);
        dup2(mSaved, STDOUT_FILENO);
        close(mSaved);
        if (testing::Test::HasFailure()) {
            std::printf("%s", text().c_str());
        }
    }
    std::string text() const
    {
        std::fflush(stdout);
        std::ifstream f(mPath);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    size_t count(const std::string& what) const
    {
        std::istringstream in(text());
        size_t n = 0;
        for (std::string line; std::getline(in, line);) {
            const size_t bar = line.find('|');
            const size_t end = line.find("] ");
            if (line.rfind('[', 0) != 0 || bar == std::string::npos || end == std::string::npos || bar > end ||
                line.find(' ') < end) {
                continue;
            }
            for (size_t p = line.find(what, end); p != std::string::npos; p = line.find(what, p + 1)) {
                n++;
            }
        }
        return n;
    }

private:
    std::string mPath;
    int mSaved = -1;
};

// Buffers in each pool, as the pool holds them now.
std::vector<uint32_t> poolFill()
{
    std::vector<uint32_t> fill;
    for (uint32_t pool = 0; pool < OXEL_QUEUE_POOL_NUM; pool++) {
        OXEL_QUEUE_T* pQueue = oxel_queuePoolQueueGet(pool);
        OXEL_LOCK_GUARD_T guard(pQueue->pMutex);
        fill.push_back(pQueue->cnt);
    }
    return fill;
}

// A frame of kEtherType from peer1 to every station.
void peerSend()
{
    const int sock = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kEtherType));
    struct sockaddr_ll sll {};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(kEtherType);
    sll.sll_ifindex = static_cast<int>(if_nametoindex("peer1"));
    uint8_t frame[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01,
                         kEtherType >> 8, kEtherType & 0xFF};
    (void)sendto(sock, frame, sizeof(frame), 0, reinterpret_cast<struct sockaddr*>(&sll), sizeof(sll));
    close(sock);
}

std::string maddrs() { return oxel_testRun({"ip", "maddr", "show", "dev", "eth1"}).out; }

// The interface removed (a driver unloaded, an adapter pulled) and created
// again under its name: once it is back the device receives and sends on it
// again, with its multicast filter, without a restart.
// Frames sent meanwhile go back to their pools; the absence is logged once,
// the failed sends a bounded number of times.
TEST_F(EthTransmit, AnInterfaceCreatedAgainIsServedAgain)
{
    StdoutToFile log("eth.log");
    OXEL_ETH_MAC_ADDR_T mcast = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
    ASSERT_EQ(oxel_miEthMcastAdd(nullptr, 0xFFFFFFFFu, &mcast), OXEL_OK);
    ASSERT_NE(maddrs().find("01:0e:cf:00:00:00"), std::string::npos) << maddrs();
    const std::vector<uint32_t> fill = poolFill();
    {
        PeerCapture peer;
        sendNumbered(1, 0, OXEL_NET_TX_LOW);
        ASSERT_TRUE(oxel_testWaitFor([&] { return peer.count() >= 1; }));
        peerSend();
        ASSERT_TRUE(oxel_testWaitFor([] { return gRxFrames.load() >= 1; }));
    }

    // Sends fail from here until the interface is back: a line of theirs
    // comes again at most every 5 s (the driver's and the media interface's
    // period), so a slow machine may see one more per period.
    const auto tsGone = std::chrono::steady_clock::now();
    ASSERT_EQ(oxel_testRun({"ip", "link", "del", "eth1"}).status, 0);
    EXPECT_TRUE(oxel_testWaitFor([&] { return log.count("Ethernet interface eth1 is gone") != 0; }, 20000));
    constexpr uint32_t kLost = 200;
    for (uint32_t k = 0; k < kLost; k++) {
        sendNumbered(2, k, (k % 2 == 0) ? OXEL_NET_TX_RT : OXEL_NET_TX_LOW);
    }
    ASSERT_TRUE(oxel_testWaitFor([&] { return poolFill() == fill; })) << "buffers not back in their pools";

    ASSERT_EQ(oxel_testRun({"ip", "link", "add", "eth1", "type", "veth", "peer", "name", "peer1"}).status, 0);
    ASSERT_EQ(oxel_testRun({"ip", "link", "set", "eth1", "up"}).status, 0);
    ASSERT_EQ(oxel_testRun({"ip", "link", "set", "peer1", "up"}).status, 0);
    PeerCapture peer;
    uint32_t probes = 0;
    ASSERT_TRUE(oxel_testWaitFor([&] {
        sendNumbered(4, probes++, OXEL_NET_TX_LOW);
        return peer.seen().count(4) != 0;
    })) << "nothing sent on the interface created again";
    constexpr uint32_t kFrames = 100;
    for (uint32_t k = 0; k < kFrames; k++) {
        sendNumbered(3, k, OXEL_NET_TX_LOW);
    }
    ASSERT_TRUE(oxel_testWaitFor([&] { return peer.seen()[3].size() >= kFrames; })) << peer.count();
    std::vector<uint32_t> want(kFrames);
    for (uint32_t k = 0; k < kFrames; k++) {
        want[k] = k;
    }
    EXPECT_EQ(peer.seen().at(3), want);
    EXPECT_EQ(peer.seen().count(2), 0u);
    const uint32_t rxBefore = gRxFrames.load();
    peerSend();
    EXPECT_TRUE(oxel_testWaitFor([&] { return gRxFrames.load() > rxBefore; }));

    EXPECT_NE(maddrs().find("01:0e:cf:00:00:00"), std::string::npos) << maddrs();
    EXPECT_TRUE(oxel_testWaitFor([&] { return poolFill() == fill; })) << "buffers not back in their pools";
    static_assert(OXEL_TGT_ETH_LOG_QUIET_MS == 5000);
    const size_t periods =
        static_cast<size_t>((std::chrono::steady_clock::now() - tsGone) / std::chrono::milliseconds(5000));
    // One line when the failures start and one per change of their cause.
    EXPECT_GE(log.count("sendto failed"), 1u);
    EXPECT_LE(log.count("sendto failed"), 3u + periods);
    // The log reaches the file at the log manager's next pass, after the frames may have.
    EXPECT_TRUE(oxel_testWaitFor([&] {
        return log.count("failed to send Ethernet frame") != 0 && log.count("Ethernet interface eth1 is back") != 0;
    }));
    EXPECT_GE(log.count("failed to send Ethernet frame"), 1u);
    EXPECT_LE(log.count("failed to send Ethernet frame"), 1u + periods) << periods << " periods of 5 s passed";
    EXPECT_EQ(log.count("Ethernet interface eth1 is gone"), 1u);
    EXPECT_EQ(log.count("Ethernet interface eth1 is back"), 1u);
}

// An interface created again comes without an address: the device's IPv4
// settings, as it answers them, are put back on it once it is up (a gateway
// route needs an interface that is up), address, netmask and gateway. A
// device without an address puts nothing on it and takes nothing off.
TEST_F(EthTransmit, AnInterfaceCreatedAgainGetsTheDeviceAddressBack)
{
    StdoutToFile log("eth.log");
    struct Case {
        const char* name;
        uint32_t ip;
        uint32_t mask;
        uint32_t gw;
        const char* addrWant;   // the interface's addresses, as ip shows them
        const char* routeWant;  // its default route
    };
    const Case cases[] = {
        {"with a gateway", OXEL_NET_IPV4(10, 9, 9, 2), OXEL_NET_IPV4(255, 255, 255, 0), OXEL_NET_IPV4(10, 9, 9, 1),
         "10.9.9.2/24", "default via 10.9.9.1 dev eth1"},
        {"without a gateway", OXEL_NET_IPV4(172, 16, 5, 9), OXEL_NET_IPV4(255, 255, 0, 0), 0, "172.16.5.9/16", ""},
        // The interface keeps the address the test gives it.
        {"without an address", 0, 0, 0, "10.7.7.7/24", ""},
    };
    auto addrs = [] {
        std::string out;
        const std::string text = oxel_testRun({"ip", "-4", "-o", "addr", "show", "dev", "eth1"}).out;
        for (size_t p = text.find("inet "); p != std::string::npos; p = text.find("inet ", p + 1)) {
            out += (out.empty() ? "" : " ") + text.substr(p + 5, text.find(' ', p + 5) - p - 5);
        }
        return out;
    };
    auto routeDefault = [] {
        const std::string out = oxel_testRun({"ip", "-4", "route", "show", "default"}).out;
        return out.substr(0, out.find_last_not_of(" \n") + 1);
    };
    // Passes of the main loop that began after now: the first sees the
    // interface as it is, the next runs what that one started.
    auto onMainPasses = [] {
        for (int pass = 0; pass < 3; pass++) {
            ASSERT_EQ(oxel_testOnMain([] { return OXEL_OK; }), OXEL_OK);
        }
    };
    size_t putBack = 0;
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(oxel_testOnMain([&] { return oxel_netCmIpSet(c.ip, c.mask, c.gw, OXEL_FALSE); }), OXEL_OK);
        ASSERT_EQ(oxel_testRun({"ip", "link", "del", "eth1"}).status, 0);
        ASSERT_TRUE(oxel_testWaitFor([&] { return log.count("Ethernet interface eth1 is gone") == i + 1; }));
        // Bound again while still down: the settings wait until it is up.
        ASSERT_EQ(oxel_testRun({"ip", "link", "add", "eth1", "type", "veth", "peer", "name", "peer1"}).status, 0);
        ASSERT_TRUE(oxel_testWaitFor([&] { return log.count("Ethernet interface eth1 is back") == i + 1; }));
        onMainPasses();
        if (c.ip == 0) {
            ASSERT_EQ(oxel_testRun({"ip", "addr", "add", "10.7.7.7/24", "dev", "eth1"}).status, 0);
        }
        ASSERT_EQ(oxel_testRun({"ip", "link", "set", "eth1", "up"}).status, 0);
        ASSERT_EQ(oxel_testRun({"ip", "link", "set", "peer1", "up"}).status, 0);
        if (c.ip != 0) {
            putBack++;
            ASSERT_TRUE(oxel_testWaitFor([&] { return log.count("put back on Ethernet interface eth1") == putBack; }));
        } else {
            onMainPasses();
        }
        EXPECT_EQ(addrs(), c.addrWant);
        EXPECT_EQ(routeDefault(), c.routeWant);
    }
    EXPECT_EQ(log.count("put back on Ethernet interface eth1"), putBack);
    EXPECT_EQ(log.count("refused the IPv4 address"), 0u);
}

} // namespace
