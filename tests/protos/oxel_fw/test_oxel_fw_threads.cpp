// The firewall judges frames on a receive-like thread while channels open
// and close and the address changes on another: run under ThreadSanitizer
// too. Every decision must be one of the two a consistent table allows.
#include "oxel_includes.h"
#include "oxel_fw.h"
#include "oxel_net.h"
#include "oxel_queue.h"
#include "oxel_mi_eth.h"
#include "oxel_fw_test_frames.h"
#include "oxel_test_netns.h"
#include "oxel_test_support.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

OXEL_STATUS_T appl_setup(void)
{
    return oxel_fwInit();
}

namespace {

TEST(FirewallThreads, JudgingWhileChannelsAndTheAddressChange)
{
    OXEL_TEST_NETNS_ENTER();
    ASSERT_TRUE(oxel_testFrameworkStart());

    const uint32_t ipA = OXEL_NET_IPV4(10, 9, 9, 2);
    const uint32_t ipB = OXEL_NET_IPV4(10, 9, 9, 3);
    const uint16_t port = 40001;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> judged{0};
    std::atomic<uint32_t> wrong{0};

    std::thread rx([&] {
        OXEL_BUFFER_T* pBuf = nullptr;
        ASSERT_EQ(oxel_ethGetNetBuf(&pBuf), OXEL_OK);
        const Bytes frames[] = {udp(port), arp(1, ipA), arp(1, ipB), arp(1, OXEL_NET_IPV4(10, 9, 9, 99))};
        while (!stop.load()) {
            for (size_t i = 0; i < 4; i++) {
                std::memcpy(pBuf->ptrData, frames[i].data(), frames[i].size());
                pBuf->dataLen = static_cast<uint16_t>(frames[i].size());
                const OXEL_STATUS_T res = (i == 0) ? oxel_fwIpv4(&pBuf) : oxel_fwArp(&pBuf);
                // A host the device never is: always dropped.
                if (i == 3 && res != OXEL_OK) {
                    wrong.fetch_add(1);
                }
                if (res != OXEL_OK && res != OXEL_ERR_MISMATCH) {
                    wrong.fetch_add(1);
                }
                judged.fetch_add(1);
            }
        }
        oxel_queueReleaseBuf(&pBuf);
    });

    for (int i = 0; i < 20; i++) {
        OXEL_NET_ADDR_T addr{};
        addr.localIp = OXEL_NET_IPV4(127, 0, 0, 1);
        addr.localPort = port;
        OXEL_NET_CHAN_T* pChan = nullptr;
        ASSERT_EQ(oxel_netOpen(&pChan, &addr, OXEL_NET_UDP_SERVER, nullptr), OXEL_OK);
        ASSERT_EQ(oxel_netIpSet((i % 2 == 0) ? ipA : ipB, OXEL_NET_IPV4(255, 255, 255, 0), 0, OXEL_TRUE), OXEL_OK);
        ASSERT_EQ(oxel_netClose(pChan), OXEL_OK);
    }
    stop.store(true);
    rx.join();
    EXPECT_GT(judged.load(), 0u);
    EXPECT_EQ(wrong.load(), 0u);
}

} // namespace
