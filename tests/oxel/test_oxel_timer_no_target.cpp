// The timers on a target without timers of its own: this program gives the
// framework only a clock (the seam where the platform meets the framework),
// so the Linux target's timer file is not linked and the timer module's
// default target functions stand in.
#include "oxel_includes.h"
#include "oxel_timer.h"

#include <atomic>
#include <gtest/gtest.h>

namespace {

std::atomic<OXEL_TIMESTAMP_T> gNow{1000};

int gLowRuns = 0;
int gHighRuns = 0;
void lowCb(void*)
{
    gLowRuns++;
}
void highCb(void*)
{
    gHighRuns++;
}

} // namespace

// The target's clock, as a target without timers still has one.
OXEL_TIMESTAMP_T oxel_targetGetTimestamp(void)
{
    return gNow.load();
}
uint32_t oxel_targetGetTicks(void)
{
    return 0;
}
void oxel_targetTimestampHookSet(OXEL_TGT_TIMESTAMP_HOOK_T) {}

namespace {

TEST(OxelTimerNoTarget, DefaultTargetFunctionsDoNothingAndSucceed)
{
    OXEL_TIMER_T tmr{};
    EXPECT_EQ(oxel_targetTimerInit(), OXEL_OK);
    EXPECT_EQ(oxel_targetTimerCreate(&tmr), OXEL_OK);
    EXPECT_EQ(tmr.pTgt, nullptr);
    EXPECT_EQ(oxel_targetTimerStart(&tmr), OXEL_OK);
    EXPECT_EQ(oxel_targetTimerStop(&tmr), OXEL_OK);
    EXPECT_EQ(oxel_targetTimerDelete(&tmr), OXEL_OK);
    EXPECT_EQ(tmr.pTgt, nullptr);
}

// The framework starts on such a target: low timers run from the main loop;
// a high timer can be handled but, with nothing to arm it, never fires.
TEST(OxelTimerNoTarget, FrameworkTimersWithoutTargetTimers)
{
    ASSERT_EQ(oxel_lockInit(), OXEL_OK);
    ASSERT_EQ(oxel_timerInit(), OXEL_OK);

    OXEL_TIMER_T* pHigh = nullptr;
    ASSERT_EQ(oxel_timerCreate(&pHigh, OXEL_TIMER_HIGH), OXEL_OK);
    EXPECT_EQ(oxel_timerSetup(pHigh, OXEL_TIMER_PERIODIC, 10, highCb, nullptr, OXEL_TRUE), OXEL_OK);
    EXPECT_EQ(pHigh->state.load(), OXEL_TIMER_STATE_ACTIVE);

    OXEL_TIMER_T* pLow = nullptr;
    ASSERT_EQ(oxel_timerCreate(&pLow, OXEL_TIMER_LOW), OXEL_OK);
    ASSERT_EQ(oxel_timerSetup(pLow, OXEL_TIMER_SINGLE, 100, lowCb, nullptr, OXEL_TRUE), OXEL_OK);
    gNow.store(1099);
    oxel_timerRunSoft();
    EXPECT_EQ(gLowRuns, 0);
    gNow.store(1100);
    oxel_timerRunSoft();
    EXPECT_EQ(gLowRuns, 1);
    EXPECT_EQ(pLow->state.load(), OXEL_TIMER_STATE_SETUP);

    EXPECT_EQ(gHighRuns, 0);
    EXPECT_EQ(oxel_timerStop(pHigh), OXEL_OK);
    EXPECT_EQ(pHigh->state.load(), OXEL_TIMER_STATE_SETUP);
    (void)oxel_timerDelete(&pHigh);
    EXPECT_EQ(pHigh, nullptr);
}

} // namespace
