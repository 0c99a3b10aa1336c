/*
 * Runs low and high priority timers on real threads and checks where their callbacks run, how
 * often, and that they end after a stop or a delete. The fixture brings up locks, main loop and
 * timer module; each test then hands a Hits record to hitCb, which counts the call and can delete
 * or re-arm its own timer. The test thread polls the count, then sleeps and compares it again to
 * show that nothing more ran. The records are static, so a late callback still finds valid memory
 * after a test returns.
 */
#include "oxel_includes.h"
#include "oxel_timer.h"
#include "oxel_test_support.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Shared by the test thread and the callback. The plain fields have no lock: set them before the
// start, and read what the callback wrote only after calls has shown that the call is through.
struct Hits {
    std::atomic<int> calls{0};
    // Sixteen bytes is the Linux limit for a thread name with its terminator; pthread_getname_np
    // refuses a smaller buffer.
    char thread[16] = {};          // written by the first call only
    OXEL_TIMER_T* pTmr = nullptr;  // the owner's handle
    int deleteAt = 0;              // delete itself in this call (0: never)
    int rearmUntil = 0;            // single shot: set up again while calls < this
};

// Works with n, the number of this call, from the start but publishes it only at the end. The
// separate load and store would lose a count if two calls for one record overlapped.
void hitCb(void* pArg)
{
    auto* pHits = static_cast<Hits*>(pArg);
    const int n = pHits->calls.load() + 1;
    if (n == 1) {
        pthread_getname_np(pthread_self(), pHits->thread, sizeof(pHits->thread));
    }
    if (n == pHits->deleteAt) {
        EXPECT_EQ(oxel_timerDelete(&pHits->pTmr), OXEL_OK);
    }
    // With rearmUntil 5, calls 1 to 4 arm the timer again and call 5 does not, which makes five
    // calls in all.
    if (n < pHits->rearmUntil) {
        EXPECT_EQ(oxel_timerSetup(pHits->pTmr, OXEL_TIMER_SINGLE, 1, hitCb, pHits, OXEL_TRUE), OXEL_OK);
    }
    // Must stay last: a test that sees n here also sees what call n wrote to thread and pTmr.
    pHits->calls.store(n);
}

class OxelTimerThreads : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(oxel_lockInit(), OXEL_OK);
        ASSERT_EQ(oxel_mainLoopInit(), OXEL_OK);
        ASSERT_EQ(oxel_timerInit(), OXEL_OK);
    }

    // Only the address of hits goes to the timer, so the record must outlive it. The returned
    // pointer lets a test look at the timer's state after a delete has cleared hits.pTmr.
    static OXEL_TIMER_T* started(Hits& hits, OXEL_TIMER_PRIO_T prio, OXEL_TIMER_TYPE_T type, OXEL_TIMESTAMP_T period)
    {
        EXPECT_EQ(oxel_timerCreate(&hits.pTmr, prio), OXEL_OK);
        // Read before the start: a callback may clear the handle at once.
        OXEL_TIMER_T* const pTmr = hits.pTmr;
        EXPECT_EQ(oxel_timerSetup(pTmr, type, period, hitCb, &hits, OXEL_TRUE), OXEL_OK);
        return pTmr;
    }
};

TEST_F(OxelTimerThreads, LowTimersRunInTheMainLoopHighOnTheTimerThread)
{
    // The fixture only prepares the main loop; this starts the thread on which the low callback is
    // expected.
    ASSERT_EQ(oxel_targetMainThreadInit(), OXEL_OK);
    static Hits low;
    static Hits high;
    started(low, OXEL_TIMER_LOW, OXEL_TIMER_SINGLE, 20);
    started(high, OXEL_TIMER_HIGH, OXEL_TIMER_SINGLE, 20);
    ASSERT_TRUE(oxel_testWaitFor([] { return low.calls.load() == 1 && high.calls.load() == 1; }));
    EXPECT_STREQ(low.thread, "OXEL Main");
    EXPECT_STREQ(high.thread, "OXEL Timer");
    // More than two further periods of 20 ms, so a single shot that wrongly repeats would show in
    // the counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(low.calls.load(), 1);
    EXPECT_EQ(high.calls.load(), 1);
}

TEST_F(OxelTimerThreads, HighPeriodicTimerRepeatsUntilStopped)
{
    static Hits hits;
    OXEL_TIMER_T* pTmr = started(hits, OXEL_TIMER_HIGH, OXEL_TIMER_PERIODIC, 2);
    ASSERT_TRUE(oxel_testWaitFor([] { return hits.calls.load() >= 5; }));
    // The stop races with the timer thread, so either success code is right here.
    const OXEL_STATUS_T res = oxel_timerStop(pTmr);
    EXPECT_TRUE(res == OXEL_OK || res == OXEL_OK_TIMER_RUN);
    // A call that was running when the stop came may still finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int calls = hits.calls.load();
    // At a period of 2 ms, a timer still running would add about 25 calls in this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(hits.calls.load(), calls);
    EXPECT_EQ(pTmr->state.load(), OXEL_TIMER_STATE_SETUP);
}

// Arming a POSIX timer with a first expiry of 0 would disarm it.
TEST_F(OxelTimerThreads, HighSingleShotWithoutDelayFiresAtOnce)
{
    static Hits hits;
    started(hits, OXEL_TIMER_HIGH, OXEL_TIMER_SINGLE, 0);
    EXPECT_TRUE(oxel_testWaitFor([] { return hits.calls.load() == 1; }));
    EXPECT_STREQ(hits.thread, "OXEL Timer");
    // A period of 0 is accepted for the single shot above but refused for a periodic timer.
    EXPECT_EQ(oxel_timerSetup(hits.pTmr, OXEL_TIMER_PERIODIC, 0, hitCb, &hits, OXEL_TRUE), OXEL_ERR_PARAM);
}

TEST_F(OxelTimerThreads, DeletedHighTimersDoNotFireAgain)
{
    static Hits armed;
    static Hits running;
    started(armed, OXEL_TIMER_HIGH, OXEL_TIMER_SINGLE, 30);
    // Deleted well before its 30 ms are over; the sleeps below last 80 ms, so a missed delete
    // would show as a call.
    EXPECT_EQ(oxel_timerDelete(&armed.pTmr), OXEL_OK);
    OXEL_TIMER_T* pRunning = started(running, OXEL_TIMER_HIGH, OXEL_TIMER_PERIODIC, 1);
    ASSERT_TRUE(oxel_testWaitFor([] { return running.calls.load() >= 3; }));
    EXPECT_EQ(oxel_timerDelete(&running.pTmr), OXEL_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int calls = running.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(armed.calls.load(), 0);
    EXPECT_EQ(running.calls.load(), calls);
    EXPECT_EQ(pRunning->state.load(), OXEL_TIMER_STATE_DELETE);
    OXEL_LOCK_GUARD_T guard(pRunning->pLock);   // kept by the deleted timer
    EXPECT_EQ(pRunning->pTgt, nullptr);
}

TEST_F(OxelTimerThreads, HighTimerDeletesItselfFromItsCallback)
{
    static Hits hits;
    hits.deleteAt = 3;
    OXEL_TIMER_T* pTmr = started(hits, OXEL_TIMER_HIGH, OXEL_TIMER_PERIODIC, 1);
    ASSERT_TRUE(oxel_testWaitFor([&] { return pTmr->state.load() == OXEL_TIMER_STATE_DELETE; }));
    // The state can change while call 3 is still running and has not stored its count. The sleep
    // lets that call finish and leaves about 30 periods in which a fourth one would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(hits.calls.load(), 3);
    EXPECT_EQ(hits.pTmr, nullptr);
}

// A single-shot timer is armed again only by a setup with start.
TEST_F(OxelTimerThreads, HighSingleShotRearmsFromItsCallback)
{
    static Hits hits;
    hits.rearmUntil = 5;
    started(hits, OXEL_TIMER_HIGH, OXEL_TIMER_SINGLE, 1);
    ASSERT_TRUE(oxel_testWaitFor([] { return hits.calls.load() == 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(hits.calls.load(), 5);
    EXPECT_EQ(hits.pTmr->state.load(), OXEL_TIMER_STATE_SETUP);
}

// Setup, start, stop and delete from other threads while the main loop and
// the timer thread run the callbacks: no halt, no race, and nothing runs
// after the deletion.
TEST_F(OxelTimerThreads, ControlFromOtherThreadsWhileTimersRun)
{
    ASSERT_EQ(oxel_targetMainThreadInit(), OXEL_OK);
    static Hits low;
    static Hits high;
    OXEL_TIMER_T* pLow = started(low, OXEL_TIMER_LOW, OXEL_TIMER_PERIODIC, 1);
    OXEL_TIMER_T* pHigh = started(high, OXEL_TIMER_HIGH, OXEL_TIMER_PERIODIC, 1);
    static std::atomic<int> stopped{0};
    // At least 1500 steps each, and on until the timer's callback and a
    // stop's callback have run, however late its thread gets the core.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto control = [end](OXEL_TIMER_T* pTmr, Hits* pHits, unsigned seed) {
        // The deadline turns a callback that never comes into a failed check at the end instead of
        // a hang.
        auto pending = [&] {
            return (pHits->calls.load() == 0 || stopped.load() == 0) && std::chrono::steady_clock::now() < end;
        };
        for (int i = 0; i < 1500 || pending(); i++) {
            // Unsigned arithmetic wraps, and each seed gives its own fixed order of calls. Seed 1
            // first becomes 1103527590; its upper half is 16838, and 16838 % 5 = 3 picks
            // oxel_timerStopCb.
            seed = seed * 1103515245u + 12345u;
            switch ((seed >> 16) % 5) {
            // Results are dropped on purpose: what a call finds depends on what the other threads
            // did just before.
            case 0: (void)oxel_timerSetup(pTmr, OXEL_TIMER_PERIODIC, 1, hitCb, pHits, OXEL_TRUE); break;
            case 1: (void)oxel_timerStop(pTmr); break;
            case 2: (void)oxel_timerStart(pTmr); break;
            case 3: (void)oxel_timerStopCb(pTmr, [](void*) { stopped++; }, nullptr); break;
            default: (void)oxel_timerSetup(pTmr, OXEL_TIMER_SINGLE, 0, hitCb, pHits, OXEL_TRUE); break;
            }
            // In 1500 steps this pauses 94 times, at least 18.8 ms in total, so timers with a 1 ms
            // period get time to fire between the calls.
            if (i % 16 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(control, pLow, &low, 1u);
    threads.emplace_back(control, pLow, &low, 2u);
    threads.emplace_back(control, pHigh, &high, 3u);
    threads.emplace_back(control, pHigh, &high, 4u);
    // Join before the deletes, or a control thread could still set up or start a timer that is
    // already deleted.
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_GT(low.calls.load(), 0);
    EXPECT_GT(high.calls.load(), 0);
    EXPECT_GT(stopped.load(), 0);
    EXPECT_EQ(oxel_timerDelete(&low.pTmr), OXEL_OK);
    EXPECT_EQ(oxel_timerDelete(&high.pTmr), OXEL_OK);
    ASSERT_TRUE(oxel_testWaitFor([&] {
        return pLow->state.load() == OXEL_TIMER_STATE_DELETE && pHigh->state.load() == OXEL_TIMER_STATE_DELETE;
    }));
    // Taken only once both timers show DELETE; from here the counts must stand still.
    const int lowCalls = low.calls.load();
    const int highCalls = high.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(low.calls.load(), lowCalls);
    EXPECT_EQ(high.calls.load(), highCalls);
}

} // namespace
