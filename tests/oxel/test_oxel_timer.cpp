/*
 * Drives software timers with a clock that the tests move by hand, so expiry can be checked to the
 * millisecond without waiting. The fixture initialises locks and timers and then hooks in fakeNow;
 * passAt sets the time and runs one pass, which calls timerCb for timers that are due. Each timer
 * reports into its own Ctx, which can also carry an action to run inside the first callback.
 * Deleting a timer clears the owner's handle but keeps the record, so a test can go on looking at
 * it through a raw copy. The last two tests return to the real clock.
 */
#include "oxel_includes.h"
#include "oxel_timer.h"
#include "oxel_test_support.h"

#include <chrono>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// The clock the timers see; tests move it by hand.
std::atomic<OXEL_TIMESTAMP_T> gNow{1000};
OXEL_TIMESTAMP_T fakeNow()
{
    return gNow.load();
}

// One timer with what its callbacks saw.
struct Ctx {
    OXEL_TIMER_T* pTmr = nullptr;   // the owner's handle
    OXEL_TIMER_T* pRaw = nullptr;   // a copy that survives the deletion
    int calls = 0;
    std::vector<std::string> trace;
    std::function<OXEL_STATUS_T(Ctx&)> inFirst;   // run inside the first callback
    OXEL_STATUS_T inFirstRes = OXEL_ERROR;
};

// Marks entry and return separately, so a test can tell whether a stop callback ran inside this
// callback or after it.
void timerCb(void* pArg)
{
    Ctx& c = *static_cast<Ctx*>(pArg);
    c.calls++;
    c.trace.push_back("cb");
    // The action is limited to the first call, so a restarted timer shows its normal behaviour on
    // the next one. Its result is kept for the test, since the callback itself returns nothing.
    if (c.calls == 1 && c.inFirst) {
        c.inFirstRes = c.inFirst(c);
    }
    c.trace.push_back("ret");
}

void stoppedCb(void* pArg)
{
    static_cast<Ctx*>(pArg)->trace.push_back("stopped");
}

class OxelTimer : public testing::Test {
protected:
    void SetUp() override
    {
        // Locks come first because each timer carries one. The fake clock is hooked in last,
        // before any timer is created.
        ASSERT_EQ(oxel_lockInit(), OXEL_OK);
        ASSERT_EQ(oxel_timerInit(), OXEL_OK);
        oxel_targetTimestampHookSet(fakeNow);
    }
    // A null hook brings the real clock back, so the next user does not see a time that stands
    // still.
    void TearDown() override { oxel_targetTimestampHookSet(nullptr); }

    // One main-loop check at the given time.
    static void passAt(OXEL_TIMESTAMP_T t)
    {
        // The time has to be set before the pass, which decides by it what is due.
        gNow.store(t);
        oxel_timerRunSoft();
    }

    // The timer is created but not set up, so it is still in state UNKNOWN. pRaw can be copied
    // only after creation has filled pTmr.
    Ctx& make(OXEL_TIMER_PRIO_T prio = OXEL_TIMER_LOW)
    {
        Ctx& c = mCtxs.emplace_back();
        EXPECT_EQ(oxel_timerCreate(&c.pTmr, prio), OXEL_OK);
        c.pRaw = c.pTmr;
        return c;
    }

    // Sets up and arms in one call, so the timer is due at the current fake time plus period. With
    // the clock at 1000 and a period of 100 that is 1100.
    Ctx& started(OXEL_TIMER_TYPE_T type, OXEL_TIMESTAMP_T period)
    {
        Ctx& c = make();
        EXPECT_EQ(oxel_timerSetup(c.pTmr, type, period, timerCb, &c, OXEL_TRUE), OXEL_OK);
        return c;
    }

    // Appending to a deque does not move existing elements, whereas a vector could and would leave
    // timers with dangling arguments.
    std::deque<Ctx> mCtxs;   // stable addresses: timers keep pointers to them
};

using Trace = std::vector<std::string>;

// What a callback may do to its own timer, and what the timer does then.
TEST_F(OxelTimer, ControlFromInsideTheCallback)
{
    // after is the state right after the pass in which the callback ran. firesAgain says whether
    // later passes call it once more.
    struct Case {
        const char* name;
        OXEL_TIMER_TYPE_T type;
        std::function<OXEL_STATUS_T(Ctx&)> action;
        OXEL_STATUS_T res;
        OXEL_TIMER_STATE_T after;
        bool firesAgain;
        Trace trace;
    };
    const auto S = OXEL_TIMER_SINGLE;
    const auto P = OXEL_TIMER_PERIODIC;
    // A stop from inside returns OXEL_OK_TIMER_RUN, as the callback has yet to finish, and its
    // stop callback waits for that: "stopped" follows "ret". A plain start from inside is refused
    // because the timer still counts as started.
    const Case cases[] = {
        {"single, nothing", S, nullptr, OXEL_ERROR, OXEL_TIMER_STATE_SETUP, false, {"cb", "ret"}},
        {"periodic, nothing", P, nullptr, OXEL_ERROR, OXEL_TIMER_STATE_ACTIVE, true, {"cb", "ret"}},
        {"periodic, stop", P, [](Ctx& c) { return oxel_timerStop(c.pTmr); }, OXEL_OK_TIMER_RUN,
         OXEL_TIMER_STATE_SETUP, false, {"cb", "ret"}},
        {"periodic, stop with callback", P, [](Ctx& c) { return oxel_timerStopCb(c.pTmr, stoppedCb, &c); },
         OXEL_OK_TIMER_RUN, OXEL_TIMER_STATE_SETUP, false, {"cb", "ret", "stopped"}},
        {"single, setup", S,
         [](Ctx& c) { return oxel_timerSetup(c.pTmr, OXEL_TIMER_SINGLE, 100, timerCb, &c, OXEL_FALSE); }, OXEL_OK,
         OXEL_TIMER_STATE_SETUP, false, {"cb", "ret"}},
        {"single, setup with start", S,
         [](Ctx& c) { return oxel_timerSetup(c.pTmr, OXEL_TIMER_SINGLE, 100, timerCb, &c, OXEL_TRUE); }, OXEL_OK,
         OXEL_TIMER_STATE_ACTIVE, true, {"cb", "ret"}},
        {"single, start", S, [](Ctx& c) { return oxel_timerStart(c.pTmr); }, OXEL_ERR_TIMER_STARTED,
         OXEL_TIMER_STATE_SETUP, false, {"cb", "ret"}},
        {"periodic, stop then start", P,
         [](Ctx& c) {
             // The stop makes the difference to the row above: after it, a start is accepted and
             // the periodic timer goes on.
             EXPECT_EQ(oxel_timerStop(c.pTmr), OXEL_OK_TIMER_RUN);
             return oxel_timerStart(c.pTmr);
         },
         OXEL_OK, OXEL_TIMER_STATE_ACTIVE, true, {"cb", "ret"}},
        {"single, setup with start then stop", S,
         [](Ctx& c) {
             // The last request wins: the stop cancels the restart, so the timer ends in SETUP and
             // not in ACTIVE.
             EXPECT_EQ(oxel_timerSetup(c.pTmr, OXEL_TIMER_SINGLE, 100, timerCb, &c, OXEL_TRUE), OXEL_OK);
             return oxel_timerStop(c.pTmr);
         },
         OXEL_OK_TIMER_RUN, OXEL_TIMER_STATE_SETUP, false, {"cb", "ret"}},
        {"periodic, delete", P, [](Ctx& c) { return oxel_timerDelete(&c.pTmr); }, OXEL_OK,
         OXEL_TIMER_STATE_DELETE, false, {"cb", "ret"}},
        // A stale handle reaches the timer whose deletion is pending.
        {"periodic, delete then stop", P,
         [](Ctx& c) {
             // Deletion clears pTmr, so the stop has to go through pRaw. It is accepted but must
             // not turn the pending deletion back into a plain stop.
             EXPECT_EQ(oxel_timerDelete(&c.pTmr), OXEL_OK);
             return oxel_timerStop(c.pRaw);
         },
         OXEL_OK_TIMER_RUN, OXEL_TIMER_STATE_DELETE, false, {"cb", "ret"}},
        {"periodic, delete then setup with start", P,
         [](Ctx& c) {
             // A timer marked for deletion cannot be revived. Setup answers with a wrong state
             // here, while the plain start of the next row has its own error.
             EXPECT_EQ(oxel_timerDelete(&c.pTmr), OXEL_OK);
             return oxel_timerSetup(c.pRaw, OXEL_TIMER_PERIODIC, 100, timerCb, &c, OXEL_TRUE);
         },
         OXEL_ERR_WRONG_STATE, OXEL_TIMER_STATE_DELETE, false, {"cb", "ret"}},
        {"periodic, delete then start", P,
         [](Ctx& c) {
             EXPECT_EQ(oxel_timerDelete(&c.pTmr), OXEL_OK);
             return oxel_timerStart(c.pRaw);
         },
         OXEL_ERR_TIMER_START, OXEL_TIMER_STATE_DELETE, false, {"cb", "ret"}},
        {"periodic, stop with callback then delete", P,
         [](Ctx& c) {
             // The deletion must not swallow the stop callback asked for earlier; it still runs
             // once the timer callback has returned.
             EXPECT_EQ(oxel_timerStopCb(c.pTmr, stoppedCb, &c), OXEL_OK_TIMER_RUN);
             return oxel_timerDelete(&c.pTmr);
         },
         OXEL_OK, OXEL_TIMER_STATE_DELETE, false, {"cb", "ret", "stopped"}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Each case starts 10000 after the last time used, so the clock only moves forward and
        // cases do not overlap.
        const OXEL_TIMESTAMP_T base = gNow.load() + 10000;
        gNow.store(base);
        Ctx& c = started(tc.type, 100);
        c.inFirst = tc.action;
        passAt(base + 99);
        EXPECT_EQ(c.calls, 0);
        passAt(base + 100);
        ASSERT_EQ(c.calls, 1);
        // Without an action inFirstRes just keeps its initial value, so there is nothing to
        // compare.
        if (tc.action) {
            EXPECT_EQ(c.inFirstRes, tc.res);
        }
        EXPECT_EQ(c.pRaw->state.load(), tc.after);
        EXPECT_EQ(c.trace, tc.trace);
        // The owner's handle is null exactly in the cases that deleted the timer.
        EXPECT_EQ(c.pTmr == nullptr, tc.after == OXEL_TIMER_STATE_DELETE);
        // A timer armed again at base + 100 is due at base + 200, so this pass one millisecond
        // earlier must be quiet.
        passAt(base + 199);
        EXPECT_EQ(c.calls, 1);
        passAt(base + 200);
        // A pass far in the future would also catch a timer that was wrongly left armed with a
        // later expiry.
        passAt(base + 5000);
        EXPECT_EQ(c.calls > 1, tc.firesAgain);
        // Timers of earlier cases remain in the module, and a periodic one would keep firing
        // during the following cases.
        if (c.pTmr != nullptr) {
            (void)oxel_timerStop(c.pTmr);
        }
    }
}

TEST_F(OxelTimer, SingleShotFiresOnceInTheFirstPassAfterItsPeriod)
{
    Ctx& c = started(OXEL_TIMER_SINGLE, 100);
    passAt(1099);
    EXPECT_EQ(c.calls, 0);
    // Due at 1100, the timer fires in the first pass that comes later, here at 1117, and drops
    // back to SETUP.
    passAt(1117);
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(c.pTmr->state.load(), OXEL_TIMER_STATE_SETUP);
    passAt(9000);
    EXPECT_EQ(c.calls, 1);
}

// The period is counted again from the pass that ran it, so lateness adds up.
TEST_F(OxelTimer, PeriodicLowTimerCountsFromThePass)
{
    Ctx& c = started(OXEL_TIMER_PERIODIC, 100);
    passAt(1130);
    EXPECT_EQ(c.calls, 1);
    // 1130 + 100 gives 1230. Counted from the due time 1100 it would be 1200, and the pass at 1229
    // would already fire.
    EXPECT_EQ(c.pTmr->expire.load(), 1230u);
    passAt(1229);
    EXPECT_EQ(c.calls, 1);
    passAt(1230);
    EXPECT_EQ(c.calls, 2);
}

TEST_F(OxelTimer, RestartFromTheCallbackCountsFromTheCall)
{
    Ctx& c = started(OXEL_TIMER_SINGLE, 100);
    c.inFirst = [](Ctx& self) {
        // Moves the clock from 1100 to 1130 inside the callback, so the restart expires at 1230.
        // Counting from the start of the pass would give 1200 and fire at 1229.
        gNow.store(gNow.load() + 30);   // the callback took 30 ms so far
        return oxel_timerSetup(self.pTmr, OXEL_TIMER_SINGLE, 100, timerCb, &self, OXEL_TRUE);
    };
    passAt(1100);
    EXPECT_EQ(c.inFirstRes, OXEL_OK);
    passAt(1229);
    EXPECT_EQ(c.calls, 1);
    passAt(1230);
    EXPECT_EQ(c.calls, 2);
    EXPECT_EQ(c.pTmr->state.load(), OXEL_TIMER_STATE_SETUP);
}

TEST_F(OxelTimer, StartingAnArmedTimerIsRefused)
{
    Ctx& c = started(OXEL_TIMER_SINGLE, 100);
    gNow.store(1050);
    EXPECT_EQ(oxel_timerStart(c.pTmr), OXEL_ERR_TIMER_STARTED);
    // The refused start leaves the old expiry in place; a restart at 1050 would have moved it to
    // 1150.
    EXPECT_EQ(c.pTmr->expire.load(), 1100u);
    EXPECT_EQ(c.pTmr->state.load(), OXEL_TIMER_STATE_ACTIVE);
}

TEST_F(OxelTimer, SetupChecksItsArguments)
{
    Ctx& c = make();
    struct Case {
        const char* name;
        OXEL_TIMER_T* pTmr;
        uint32_t type;
        OXEL_TIMESTAMP_T period;
        OXEL_TIMER_CB_T pFunc;
        OXEL_STATUS_T res;
    };
    const Case cases[] = {
        {"no timer", nullptr, OXEL_TIMER_SINGLE, 10, timerCb, OXEL_ERR_NULL_POINTER},
        {"no callback", c.pTmr, OXEL_TIMER_SINGLE, 10, nullptr, OXEL_ERR_NULL_POINTER},
        {"periodic without period", c.pTmr, OXEL_TIMER_PERIODIC, 0, timerCb, OXEL_ERR_PARAM},
        {"unknown type", c.pTmr, 7, 10, timerCb, OXEL_ERR_PARAM},
        {"single without delay", c.pTmr, OXEL_TIMER_SINGLE, 0, timerCb, OXEL_OK},
        {"above the warning limit", c.pTmr, OXEL_TIMER_PERIODIC, OXEL_TIMER_PERIOD_WARN + 1, timerCb, OXEL_OK},
    };
    for (const Case& tc : cases) {
        // Taken from c even for the row with a null timer. A refused setup must leave the state
        // alone, whatever the rows before have made of it.
        const OXEL_TIMER_STATE_T before = c.pTmr->state.load();
        EXPECT_EQ(oxel_timerSetup(tc.pTmr, static_cast<OXEL_TIMER_TYPE_T>(tc.type), tc.period, tc.pFunc, &c,
                                  OXEL_FALSE),
                  tc.res)
            << tc.name;
        EXPECT_EQ(c.pTmr->state.load(), tc.res == OXEL_OK ? OXEL_TIMER_STATE_SETUP : before) << tc.name;
    }
    // The last row exceeds the warning limit, yet it is accepted and its period is stored
    // unchanged.
    EXPECT_EQ(c.pTmr->period, OXEL_TIMER_PERIOD_WARN + 1);
}

TEST_F(OxelTimer, SingleShotWithoutDelayFiresInTheNextPass)
{
    Ctx& c = make();
    ASSERT_EQ(oxel_timerSetup(c.pTmr, OXEL_TIMER_SINGLE, 0, timerCb, &c, OXEL_TRUE), OXEL_OK);
    // The expiry equals the current time of 1000, so a timer is due as soon as the two are equal.
    passAt(1000);
    EXPECT_EQ(c.calls, 1);
}

TEST_F(OxelTimer, NullHandlesAreRefused)
{
    EXPECT_EQ(oxel_timerStart(nullptr), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_timerStop(nullptr), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_timerStopCb(nullptr, stoppedCb, nullptr), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_timerDelete(nullptr), OXEL_ERR_PARAM);
    // Deletion takes the address of the handle, so a null address and a null handle are separate
    // cases with the same answer.
    OXEL_TIMER_T* pNull = nullptr;
    EXPECT_EQ(oxel_timerDelete(&pNull), OXEL_ERR_PARAM);
    EXPECT_EQ(oxel_timerCreate(nullptr, OXEL_TIMER_LOW), OXEL_ERR_PARAM);
    Ctx& c = make();
    OXEL_TIMER_T* const pKept = c.pTmr;
    // Creation demands an empty handle. Overwriting a live one would lose the only way to reach
    // its timer.
    EXPECT_EQ(oxel_timerCreate(&c.pTmr, OXEL_TIMER_LOW), OXEL_ERR_PARAM);
    EXPECT_EQ(c.pTmr, pKept);
    OXEL_TIMER_T* pBadPrio = nullptr;
    EXPECT_EQ(oxel_timerCreate(&pBadPrio, static_cast<OXEL_TIMER_PRIO_T>(5)), OXEL_ERR_PARAM);
    EXPECT_EQ(pBadPrio, nullptr);
}

// Uses no fixture, because its SetUp would initialise the module. The test needs a process in
// which that has not happened yet.
TEST(OxelTimerInit, CreateBeforeInitIsRefused)
{
    OXEL_TIMER_T* pTmr = nullptr;
    EXPECT_EQ(oxel_timerCreate(&pTmr, OXEL_TIMER_LOW), OXEL_ERR_INIT);
    EXPECT_EQ(pTmr, nullptr);
}

TEST_F(OxelTimer, NeverSetUpTimer)
{
    Ctx& c = make();
    EXPECT_EQ(c.pTmr->state.load(), OXEL_TIMER_STATE_UNKNOWN);
    EXPECT_EQ(oxel_timerStart(c.pTmr), OXEL_ERR_TIMER_START);
    // Stopping a timer that was never set up succeeds but does not lift it to SETUP, so a later
    // start would still lack a callback.
    EXPECT_EQ(oxel_timerStop(c.pTmr), OXEL_OK);
    EXPECT_EQ(c.pTmr->state.load(), OXEL_TIMER_STATE_UNKNOWN);
    EXPECT_EQ(oxel_timerDelete(&c.pTmr), OXEL_OK);
    EXPECT_EQ(c.pTmr, nullptr);
    EXPECT_EQ(c.pRaw->state.load(), OXEL_TIMER_STATE_DELETE);
}

TEST_F(OxelTimer, StopCallbackOfAStoppedTimerRunsAtOnce)
{
    Ctx& c = make();
    ASSERT_EQ(oxel_timerSetup(c.pTmr, OXEL_TIMER_SINGLE, 100, timerCb, &c, OXEL_FALSE), OXEL_OK);
    // No callback is running, so there is nothing to wait for: stoppedCb has already run when the
    // call returns.
    EXPECT_EQ(oxel_timerStopCb(c.pTmr, stoppedCb, &c), OXEL_OK);
    EXPECT_EQ(c.trace, Trace{"stopped"});
    // An armed, not running timer: stopped and told at once as well.
    ASSERT_EQ(oxel_timerStart(c.pTmr), OXEL_OK);
    EXPECT_EQ(oxel_timerStopCb(c.pTmr, stoppedCb, &c), OXEL_OK);
    EXPECT_EQ(c.trace, (Trace{"stopped", "stopped"}));
    // Well past the due time of 1100, which shows that the second stop really disarmed the timer.
    passAt(5000);
    EXPECT_EQ(c.calls, 0);
}

// An armed timer that is deleted is gone at once: its callback never runs
// again, although its record stays.
TEST_F(OxelTimer, DeletingAnArmedTimerDisarmsIt)
{
    Ctx& c = started(OXEL_TIMER_PERIODIC, 100);
    passAt(1100);
    ASSERT_EQ(c.calls, 1);
    EXPECT_EQ(oxel_timerDelete(&c.pTmr), OXEL_OK);
    EXPECT_EQ(c.pTmr, nullptr);
    EXPECT_EQ(c.pRaw->state.load(), OXEL_TIMER_STATE_DELETE);
    passAt(1200);
    passAt(9000);
    EXPECT_EQ(c.calls, 1);
    // The deleted timer's lock is still there for a late expiry.
    EXPECT_EQ(c.pRaw->pLock->active.load(), OXEL_TRUE);
    // Hands the deleted record straight to the expiry function, as a late expiry would. The DELETE
    // state has to keep the callback from running.
    oxel_timerExec(c.pRaw);
    EXPECT_EQ(c.calls, 1);
}

// Timers run in creation order; deletions during the walk neither stop it
// nor let a deleted timer run.
TEST_F(OxelTimer, WalkGoesOnPastDeletedTimers)
{
    Ctx& t1 = started(OXEL_TIMER_PERIODIC, 100);
    Ctx& t2 = started(OXEL_TIMER_PERIODIC, 100);
    Ctx& t3 = started(OXEL_TIMER_PERIODIC, 100);
    Ctx& t4 = started(OXEL_TIMER_PERIODIC, 100);
    Trace order;
    // Builds an action that only adds a name to order. It is needed for the timers that delete
    // nothing, so their place in the walk can be seen.
    auto note = [&order](const char* name) {
        return [&order, name](Ctx&) {
            order.push_back(name);
            return OXEL_OK;
        };
    };
    // Deletes the timer that the walk would visit next, while it is armed and due. The walk must
    // skip it and still get to t3.
    t1.inFirst = [&](Ctx&) {
        order.push_back("t1");
        return oxel_timerDelete(&t2.pTmr);   // the next one, armed
    };
    t2.inFirst = note("t2");
    t3.inFirst = [&](Ctx& self) {
        order.push_back("t3");
        return oxel_timerDelete(&self.pTmr);   // itself, while running
    };
    t4.inFirst = note("t4");
    passAt(1100);
    // t2 is missing although it was due in the same pass, and t4 follows t3 although t3 deleted
    // itself while running.
    EXPECT_EQ(order, (Trace{"t1", "t3", "t4"}));
    // In this second pass the actions no longer run, so only the call counts tell who fired: t1
    // and t4 reach 2.
    passAt(1200);
    EXPECT_EQ(t1.calls, 2);
    EXPECT_EQ(t2.calls, 0);
    EXPECT_EQ(t3.calls, 1);
    EXPECT_EQ(t4.calls, 2);
}

// The timer thread's path: an expiry that comes before the stored expire is
// left over from an earlier arming and is skipped.
TEST_F(OxelTimer, ExpiryBeforeTheStoredExpireIsSkipped)
{
    Ctx& c = started(OXEL_TIMER_SINGLE, 100);
    // Calling at 1050 for an expiry of 1100 must leave the timer armed; otherwise the proper
    // expiry at 1100 would find nothing to run.
    gNow.store(1050);
    oxel_timerExec(c.pTmr);
    EXPECT_EQ(c.calls, 0);
    EXPECT_EQ(c.pTmr->state.load(), OXEL_TIMER_STATE_ACTIVE);
    gNow.store(1100);
    oxel_timerExec(c.pTmr);
    EXPECT_EQ(c.calls, 1);
}

TEST_F(OxelTimer, ExecTouchesOnlyTimersOfOurs)
{
    OXEL_TIMER_T foreign{};   // no lock: using it would halt
    foreign.state.store(OXEL_TIMER_STATE_ACTIVE);
    oxel_timerExec(nullptr);
    oxel_timerExec(&foreign);
    // No object lives at this address, so the pointer has to be compared with the known timers
    // before anything is read through it.
    oxel_timerExec(reinterpret_cast<OXEL_TIMER_T*>(0x10));
    Ctx& c = started(OXEL_TIMER_SINGLE, 0);
    oxel_timerExec(c.pTmr);
    EXPECT_EQ(c.calls, 1);
}

TEST_F(OxelTimer, SleepWaitsOnTheRealClock)
{
    oxel_targetTimestampHookSet(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(oxel_timerSleep(20), OXEL_OK);
    // Measured with a clock independent of the timers, and with one millisecond of tolerance below
    // the 20 requested.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(19));
}

TEST_F(OxelTimer, LoadMeasurement)
{
    oxel_targetTimestampHookSet(nullptr);
    EXPECT_EQ(oxel_timerLoadAvg(), 0u);   // no samples yet
    std::thread load([] { (void)oxel_timerLoadThread(nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    // Ends the loop in the load thread; without the flag the join below would wait for ever.
    OXEL_flagShutdown.store(OXEL_TRUE);
    load.join();
    // The measured load depends on the machine, so only the upper bound of the percentage is
    // checked.
    EXPECT_LE(oxel_timerLoadAvg(), 100u);
}

} // namespace
