/*
 * Runs the statistics counter and the log's text resolvers from several threads at once, then
 * checks after the joins that no increment is missing and no thread saw another's text.
 */
#include "pn_includes.h"
#include "pn_log.h"
#include "pn_pnio.h"
#include "pn_stat.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(PnUtilThreads, NoCounterIncrementIsLost)
{
    // Static storage lets the lambda below use inst without a capture.
    static PN_INSTANCE_T inst{};
    constexpr int threads = 4;
    constexpr int perThread = 200000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([] {
            for (int i = 0; i < perThread; i++) {
                PN_statInc(&inst, PN_STAT_CRT_INPUT_TX_DROP);
            }
        });
    }
    for (auto& th : pool) {
        th.join();
    }
    // Expects 4 * 200000 = 800000; two increments that overlapped without being atomic would leave
    // the total short.
    EXPECT_EQ(inst.stats.gStats[PN_STAT_CRT_INPUT_TX_DROP].load(), static_cast<uint32_t>(threads * perThread));
}

// Each thread's text stays its own while other threads resolve other keys.
TEST(PnUtilThreads, ResolverTextsArePerThread)
{
    static PN_INSTANCE_T inst{};
    std::atomic<int> mismatches{0};
    auto worker = [&](uint32_t id, uint32_t ip, const char* expName, const char* expIp) {
        for (int i = 0; i < 20000; i++) {
            const char* name = LOG_resKeyVal(&inst, PN_LOG_RES_TYPE_APP_CALLBACK, id, nullptr);
            const char* ipText = LOG_convIPv4(&ip);
            // Compared only after both calls, so one resolver overwriting the other's text also
            // counts as a mismatch.
            if (std::string(name) != expName || std::string(ipText) != expIp) {
                mismatches++;
            }
        }
    };
    std::thread a(worker, IOD_CB_NEW_AR, OXEL_NET_IPV4(10, 0, 0, 1), "IOD_CB_NEW_AR", "10.0.0.1");
    // Id 14 is expected to resolve to no name, so its text must carry the number, 0xe.
    std::thread b(worker, 14u, OXEL_NET_IPV4(192, 168, 100, 200), "[ID 0xe not found]", "192.168.100.200");
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
