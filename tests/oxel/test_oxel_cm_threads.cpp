/*
 * Races four threads on one registered module: one keeps adding callbacks to variable 1, one fires
 * its change trigger, one writes both variables and one reads them back. Each written value
 * carries a pattern that lets the reader notice a mixed or out-of-date result. Once all threads
 * have joined, a last trigger on the quiet list must reach every callback that was added.
 */
#include "oxel_includes.h"
#include "oxel_cm.h"
#include "oxel_test_support.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace {

constexpr uint32_t kMod = 100;
constexpr uint32_t kCallbacks = 2000;
constexpr uint32_t kWrites = 100000;

std::atomic<uint32_t> gCalls{0};

OXEL_STATUS_T counted(uint32_t, uint32_t, OXEL_CM_VAR_T*)
{
    gCalls.fetch_add(1, std::memory_order_relaxed);
    return OXEL_OK;
}

#define THREAD_VARS(ROW) ROW(0, OXEL_CM_GENERIC, 8, nullptr, nullptr) ROW(1, OXEL_CM_UINT32, 4, nullptr, nullptr)
OXEL_CM_VARLIST(gTable, THREAD_VARS);

// Callbacks are added while another thread runs them, and checked writes
// race typed reads: every read sees one whole value, every trigger a
// complete list.
TEST(OxelCmThreads, WritesReadsTriggersAndNewCallbacksRace)
{
    ASSERT_EQ(oxel_lockInit(), OXEL_OK);
    ASSERT_EQ(oxel_cmInitLock(), OXEL_OK);
    ASSERT_EQ(oxel_cmRegModule(gTable), OXEL_OK);
    ASSERT_EQ(oxel_cmInit(), OXEL_OK);
    OXEL_CM_MODDEF_T def{kMod};
    ASSERT_EQ(oxel_cmAddModule(&def, gTable, nullptr, nullptr, nullptr), OXEL_OK);
    OXEL_CM_VAR_T* pGen = gTable[0].var;
    OXEL_CM_VAR_T* pNum = gTable[1].var;

    std::atomic<bool> done{false};
    std::thread adder([&] {
        for (uint32_t i = 0; i < kCallbacks; i++) {
            ASSERT_EQ(oxel_cmAddCallback(kMod, 1, counted), OXEL_OK);
        }
    });
    std::thread trigger([&] {
        while (!done.load()) {
            ASSERT_EQ(oxel_cmTriggerChange(kMod, 1, nullptr), OXEL_OK);
        }
    });
    std::thread writer([&] {
        for (uint32_t i = 0; i < kWrites; i++) {
            uint8_t v[8];
            // All bytes of one write are equal, so a mix of two writes shows. For i = 258 this
            // stores three bytes of value 2.
            std::memset(v, static_cast<int>(i & 0xff), sizeof(v));
            ASSERT_EQ(oxel_cmSetVarValue(kMod, 0, v, 1 + (i % 8), OXEL_FALSE, nullptr), OXEL_OK);
            OXEL_CM_SETVAR_UINT32(pNum, i);
        }
    });
    std::thread reader([&] {
        uint32_t last = 0;
        for (uint32_t i = 0; i < kWrites; i++) {
            uint8_t v[8] = {};
            uint32_t len = 0;
            OXEL_CM_GETVARLEN_GENERIC(pGen, v, len);
            for (uint32_t b = 1; b < len; b++) {
                ASSERT_EQ(v[b], v[0]) << "torn value";
            }
            uint32_t n = 0;
            OXEL_CM_GETVAR_UINT32(pNum, n);
            // The single writer only counts up, so a smaller number than the last would be a stale
            // read.
            ASSERT_GE(n, last);
            last = n;
        }
    });
    adder.join();
    writer.join();
    reader.join();
    // Set only after the other three have joined, so triggers keep running for as long as
    // callbacks are being added.
    done.store(true);
    trigger.join();

    // Drops the calls counted during the race; one more trigger must then give exactly 2000.
    gCalls.store(0);
    ASSERT_EQ(oxel_cmTriggerChange(kMod, 1, nullptr), OXEL_OK);
    EXPECT_EQ(gCalls.load(), kCallbacks);
}

} // namespace
