/*
 * Lets several threads allocate from the one area at the same time, each filling its blocks with
 * its own number and noting their address and length. After all have joined, the main thread
 * checks contents, overlap and the area's counters.
 */
#include "oxel_includes.h"
#include "oxel_test_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

// From stage 9 threads started during start-up may allocate beside the
// process thread: no two blocks may overlap.
TEST(OxelMemAllocThreads, ConcurrentAllocationsNeverOverlap)
{
    ASSERT_EQ(oxel_lockInit(), OXEL_OK);
    ASSERT_EQ(oxel_memInit(), OXEL_OK);
    const uint32_t cntBefore = oxel_memAreaGet()->cnt;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    // Sized before the threads start, so each appends only to its own inner vector and needs no
    // lock.
    std::vector<std::vector<std::pair<uintptr_t, uint32_t>>> blocks(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t, &blocks] {
            for (int i = 0; i < kPerThread; i++) {
                // Lengths run from 1 to 13; with at most 7 bytes of padding the 8000 blocks need
                // no more than 160000 bytes.
                const uint32_t len = 1 + static_cast<uint32_t>((i * 7 + t) % 13);
                const uint32_t align = (i % 3 == 0) ? 8 : ((i % 3 == 1) ? 4 : 2);
                uint8_t* p = nullptr;
                ASSERT_EQ(oxel_memAllocAlign(&p, len, align), OXEL_OK);
                std::fill(p, p + len, static_cast<uint8_t>(t));
                blocks[t].emplace_back(reinterpret_cast<uintptr_t>(p), len);
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    std::vector<std::pair<uintptr_t, uint32_t>> all;
    for (int t = 0; t < kThreads; t++) {
        for (const auto& b : blocks[t]) {
            // Nobody else wrote into this thread's blocks.
            const uint8_t* p = reinterpret_cast<const uint8_t*>(b.first);
            EXPECT_TRUE(std::all_of(p, p + b.second, [t](uint8_t v) { return v == t; }));
        }
        all.insert(all.end(), blocks[t].begin(), blocks[t].end());
    }
    std::sort(all.begin(), all.end());
    // Sorted by address, comparing neighbours is enough; blocks may touch.
    for (size_t i = 1; i < all.size(); i++) {
        ASSERT_LE(all[i - 1].first + all[i - 1].second, all[i].first) << i;
    }
    const OXEL_MEM_AREA_T* pArea = oxel_memAreaGet();
    // An increment lost between threads would leave the count short.
    EXPECT_EQ(pArea->cnt, cntBefore + kThreads * kPerThread);
    EXPECT_LE(all.back().first + all.back().second, reinterpret_cast<uintptr_t>(pArea->area) + pArea->used);
}

} // namespace
