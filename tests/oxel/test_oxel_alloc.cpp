/*
 * Checks an allocator that places blocks one behind the other in a single area and takes nothing
 * back on free. The tests compare the result code, the returned pointer and the area's own
 * counters after each step, so the expected offsets and totals hold only if a test starts on an
 * open, empty area. Allocation ends once oxel_memInitDone has been called and no deny-delay handle
 * is still held.
 */
#include "oxel_includes.h"
#include "oxel_test_support.h"

#include <gtest/gtest.h>

namespace {

const OXEL_MEM_AREA_T& area()
{
    return *oxel_memAreaGet();
}

size_t offsetOf(const void* p)
{
    return static_cast<size_t>(static_cast<const uint8_t*>(p) - area().area);
}

TEST(OxelMemAlloc, ZeroLengthYieldsNullAndConsumesNothing)
{
    // Starts as a non-null address, so the null seen afterwards must have been written by the
    // call.
    void* p = &p;
    EXPECT_EQ(oxel_memCalloc(&p, 0), OXEL_OK);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(area().used, 0u);
    EXPECT_EQ(area().cnt, 0u);
}

// Each row continues from the previous one: where a block lands depends on
// what the area used before it.
TEST(OxelMemAlloc, BlocksArePlacedByTheirAlignment)
{
    struct Case {
        uint32_t len;
        uint32_t align;
        size_t start;
        // Padding in front of a block counts as used, padding behind it does not: 3 bytes at
        // alignment 8 after 20 start at 24 and leave 27.
        uint32_t usedAfter;
    };
    const Case cases[] = {
        {1, 4, 0, 1},   {1, 4, 4, 5},    {4, 4, 8, 12},  // 1, 1 and 4 bytes: 12 used
        {1, 2, 14, 15},                                 // 2 more than a multiple of 4
        {2, 2, 18, 20},                                 // from 15: up to 16, then 2 more
        {3, 8, 24, 27},  {1, 16, 32, 33}, {5, 1, 40, 45}, // any other alignment: 8
        {4, 4, 48, 52},
    };
    uint32_t cnt = 0;
    for (const Case& c : cases) {
        void* p = nullptr;
        ASSERT_EQ(oxel_memCallocAlign(&p, c.len, c.align), OXEL_OK) << c.len << "/" << c.align;
        EXPECT_EQ(offsetOf(p), c.start) << c.len << "/" << c.align;
        // Alignment 2 puts blocks at offsets such as 14 and 18, so only even addresses can be
        // asked of it; rows with 4 get their exact place from the offset check.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % ((c.align == 4 || c.align == 2) ? 2 : 8), 0u);
        EXPECT_EQ(area().used, c.usedAfter) << c.len << "/" << c.align;
        EXPECT_EQ(area().cnt, ++cnt);
    }
    void* p = nullptr;
    ASSERT_EQ(oxel_memAllocAlign(&p, 3, 4), OXEL_OK);
    EXPECT_EQ(offsetOf(p), 52u);
    // The plain allocations keep records with pointers naturally aligned on
    // this host (8 on 64-bit), and are exactly the area's 4 on the board.
    ASSERT_EQ(oxel_memAlloc(&p, 1), OXEL_OK);
    EXPECT_EQ(offsetOf(p), 56u);
    EXPECT_EQ(offsetOf(p) % OXEL_MEM_ALIGN_DEFAULT, 0u);
}

TEST(OxelMemAlloc, AreaEndsExactlyAtItsSize)
{
    void* p = nullptr;
    ASSERT_EQ(oxel_memCallocAlign(&p, 10, 4), OXEL_OK);
    const uint32_t rest = OXEL_CONFIG_HEAP_SIZE - 12;   // the next block starts at 12

    void* sentinel = &p;
    void* q = sentinel;
    // One byte too many must leave pointer and counter alone: used stays 10, not rounded up to 12,
    // and the exact fit below still succeeds.
    EXPECT_EQ(oxel_memCallocAlign(&q, rest + 1, 4), OXEL_ERR_ALLOC);
    EXPECT_EQ(q, sentinel);
    EXPECT_EQ(area().used, 10u);

    ASSERT_EQ(oxel_memCallocAlign(&q, rest, 4), OXEL_OK);
    EXPECT_EQ(offsetOf(q), 12u);
    EXPECT_EQ(area().used, OXEL_CONFIG_HEAP_SIZE);

    q = sentinel;
    EXPECT_EQ(oxel_memCalloc(&q, 1), OXEL_ERR_ALLOC);
    EXPECT_EQ(q, sentinel);
    EXPECT_EQ(area().used, OXEL_CONFIG_HEAP_SIZE);
}

// Lengths near 2^32 must be compared with what is left, not added to an
// address or offset that then wraps to a small value.
TEST(OxelMemAlloc, HugeLengthsFailWithoutWrapping)
{
    void* p = nullptr;
    ASSERT_EQ(oxel_memAllocAlign(&p, 100, 4), OXEL_OK);
    // With 100 bytes used, 100 + 0xffffff9d wraps to 1 in 32 bits and would seem to fit. The full
    // heap size does not wrap, but fits only an empty area.
    for (uint32_t len : {0xffffffffu, 0xfffffffcu, 0xffffff9du, 0x80000000u, OXEL_CONFIG_HEAP_SIZE}) {
        for (uint32_t align : {2u, 4u, 8u}) {
            void* q = &p;
            EXPECT_EQ(oxel_memAllocAlign(&q, len, align), OXEL_ERR_ALLOC) << len << "/" << align;
            EXPECT_EQ(q, &p);
            EXPECT_EQ(area().used, 100u);
        }
    }
    ASSERT_EQ(oxel_memAllocAlign(&p, 4, 4), OXEL_OK);
    EXPECT_EQ(offsetOf(p), 100u);
}

TEST(OxelMemAlloc, CallocClearsTheBlock)
{
    uint8_t* p = nullptr;
    ASSERT_EQ(oxel_memCalloc(&p, 64), OXEL_OK);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(p[i], 0) << i;
    }
}

TEST(OxelMemAlloc, FreeReturnsNothing)
{
    void* p = nullptr;
    ASSERT_EQ(oxel_memAlloc(&p, 40), OXEL_OK);
    EXPECT_EQ(oxel_memFree(&p), OXEL_OK);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(area().used, 40u);
}

TEST(OxelMemAlloc, ClosedAreaDeniesEveryAllocation)
{
    void* p = nullptr;
    ASSERT_EQ(oxel_memAlloc(&p, 8), OXEL_OK);
    oxel_memInitDone();
    void* q = &p;
    EXPECT_EQ(oxel_memCalloc(&q, 8), OXEL_ERR_ACCESS);
    // Zero length succeeds while the area is open, so this shows that the closed state is checked
    // first.
    EXPECT_EQ(oxel_memCalloc(&q, 0), OXEL_ERR_ACCESS);
    EXPECT_EQ(q, &p);
    EXPECT_EQ(area().used, 8u);
    OXEL_MEM_DENY_HANDLE_T hdl = 99;
    EXPECT_EQ(oxel_memDenyDelayHandleGet(&hdl), OXEL_ERR_WRONG_STATE);
}

TEST(OxelMemAlloc, DenyDelayHandlesKeepTheAreaOpen)
{
    OXEL_MEM_DENY_HANDLE_T hdls[32];
    for (uint32_t i = 0; i < 32; i++) {
        ASSERT_EQ(oxel_memDenyDelayHandleGet(&hdls[i]), OXEL_OK);
        EXPECT_EQ(hdls[i], i);
    }
    OXEL_MEM_DENY_HANDLE_T extra = 0;
    EXPECT_EQ(oxel_memDenyDelayHandleGet(&extra), OXEL_ERR_FULL);
    // Released numbers are not handed out again.
    EXPECT_EQ(oxel_memDenyDelayHandleRelease(hdls[5]), OXEL_OK);
    EXPECT_EQ(oxel_memDenyDelayHandleGet(&extra), OXEL_ERR_FULL);

    // With handles outstanding this call does not close the area yet; the last release in the loop
    // does.
    oxel_memInitDone();
    void* p = nullptr;
    for (uint32_t i = 0; i < 32; i++) {
        // Handle 5 is released a second time here. That must not count twice: a plain counter
        // would reach zero after i = 30 and the allocation at i = 31 would fail.
        EXPECT_EQ(oxel_memAlloc(&p, 4), OXEL_OK) << "handles left from " << i;
        (void)oxel_memDenyDelayHandleRelease(hdls[i]);
    }
    EXPECT_EQ(oxel_memAlloc(&p, 4), OXEL_ERR_ACCESS);
}

TEST(OxelMemAlloc, UsagePercentOfTheClosingReport)
{
    struct Case {
        uint32_t used;
        uint32_t percent;
    };
    // Percentages round up: of 262144 bytes, 2621 are just under 1 % and give 1, 2622 are just
    // over and give 2.
    const Case cases[] = {
        {0, 0}, {1, 1}, {2621, 1}, {2622, 2}, {131072, 50}, {262143, 100}, {OXEL_CONFIG_HEAP_SIZE, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oxel_memUsedPercent(c.used), c.percent) << c.used;
    }
}

} // namespace
