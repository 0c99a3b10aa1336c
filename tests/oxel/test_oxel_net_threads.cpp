// Channels opened and activated on one thread while the main loop polls and
// answers on others: run under ThreadSanitizer too.
#include "oxel_includes.h"
#include "oxel_net.h"
#include "oxel_queue.h"
#include "oxel_mi_eth.h"
#include "oxel_test_netns.h"
#include "oxel_test_support.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

std::atomic<uint32_t> gDelivered{0};

void echoCb(OXEL_NET_CB_TYPE_T type, OXEL_NET_CHAN_T* pChan, OXEL_BUFFER_T* pBuf)
{
    if (type == OXEL_NET_CB_NEW_DATA) {
        gDelivered.fetch_add(1);
        (void)oxel_netSend(pChan, pBuf);
    }
}

TEST(OxelNetThreads, OpeningWhileTheMainLoopPollsAndAnswers)
{
    OXEL_TEST_NETNS_ENTER();
    ASSERT_TRUE(oxel_testFrameworkStart());

    // The first channel is busy answering while the others are opened.
    std::vector<uint16_t> ports;
    std::vector<OXEL_NET_CHAN_T*> chans;
    auto open = [&](uint16_t port) {
        OXEL_NET_ADDR_T addr{};
        addr.localIp = OXEL_NET_IPV4(127, 0, 0, 1);
        addr.localPort = port;
        OXEL_NET_CHAN_T* pChan = nullptr;
        ASSERT_EQ(oxel_netOpen(&pChan, &addr, OXEL_NET_UDP_SERVER, echoCb), OXEL_OK);
        uint32_t one = 1;
        ASSERT_EQ(oxel_netSetOption(pChan, OXEL_NET_OPTION_NONBLOCK, &one), OXEL_OK);
        ASSERT_EQ(oxel_netActivate(pChan), OXEL_OK);
        chans.push_back(pChan);
        ports.push_back(port);
    };
    open(oxel_testFreeUdpPort());

    std::atomic<bool> stop{false};
    std::atomic<uint32_t> answered{0};
    const uint16_t portBusy = ports[0];
    std::thread sender([&stop, &answered, portBusy] {
        OxelTestUdpPeer peer;
        const uint16_t port = portBusy;
        while (!stop.load()) {
            peer.sendTo("ping", "127.0.0.1", port);
            std::string got;
            if (peer.recv(&got, 200) && got == "ping") {
                answered.fetch_add(1);
            }
        }
    });
    for (int i = 0; i < 3; i++) {
        open(oxel_testFreeUdpPort());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Every channel opened meanwhile answers.
    for (size_t i = 1; i < ports.size(); i++) {
        OxelTestUdpPeer peer;
        ASSERT_TRUE(peer.sendTo("x", "127.0.0.1", ports[i]));
        std::string got;
        ASSERT_TRUE(peer.recv(&got)) << "channel " << i;
        EXPECT_EQ(got, "x");
    }
    // And one is closed and opened again while the poll goes on.
    EXPECT_EQ(oxel_netClose(chans[3]), OXEL_OK);
    chans.pop_back();
    ports.pop_back();
    open(oxel_testFreeUdpPort());
    // The busy channel answered meanwhile too.
    EXPECT_TRUE(oxel_testWaitFor([&] { return answered.load() > 0; }, 30000));
    stop.store(true);
    sender.join();
}

} // namespace
