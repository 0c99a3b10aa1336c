#include "oxel_includes.h"
#include "oxel_timer.h"
#include "oxel_test_support.h"

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

// Linux thread id of the thread with this name, 0 if there is none.
pid_t threadByName(const std::string& wanted)
{
    pid_t found = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(in, name);
        if (name == wanted) {
            found = static_cast<pid_t>(std::stoi(e->d_name));
        }
    }
    closedir(dir);
    return found;
}

std::atomic<int> gCalls[8];

void countCb(void* pArg)
{
    gCalls[reinterpret_cast<uintptr_t>(pArg)]++;
}

class OxelTargetTimer : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(oxel_lockInit(), OXEL_OK);
        ASSERT_EQ(oxel_timerInit(), OXEL_OK);
    }

    static OXEL_TIMER_T* timer(OXEL_TIMER_PRIO_T prio, OXEL_TIMER_TYPE_T type, OXEL_TIMESTAMP_T period, uintptr_t slot,
                               OXEL_BOOL_T start = OXEL_TRUE)
    {
        OXEL_TIMER_T* pTmr = nullptr;
        EXPECT_EQ(oxel_timerCreate(&pTmr, prio), OXEL_OK);
        EXPECT_EQ(oxel_timerSetup(pTmr, type, period, countCb, reinterpret_cast<void*>(slot), start), OXEL_OK);
        return pTmr;
    }

    static itimerspec armed(const OXEL_TIMER_T* pTmr)
    {
        // The target part of a high timer starts with its POSIX timer id.
        struct Tgt {
            timer_t id;
        };
        itimerspec its{};
        timer_gettime(static_cast<const Tgt*>(pTmr->pTgt)->id, &its);
        return its;
    }
};

int64_t ns(const timespec& ts)
{
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

TEST_F(OxelTargetTimer, ArmsThePosixTimerWithThePeriod)
{
    struct Case {
        OXEL_TIMER_TYPE_T type;
        OXEL_TIMESTAMP_T period;
        timespec interval;
    };
    const Case cases[] = {
        {OXEL_TIMER_SINGLE, 1500, {0, 0}},
        {OXEL_TIMER_PERIODIC, 1500, {1, 500000000}},
        {OXEL_TIMER_PERIODIC, 1, {0, 1000000}},
        {OXEL_TIMER_PERIODIC, 120001, {120, 1000000}},
    };
    for (const Case& c : cases) {
        OXEL_TIMER_T* pTmr = timer(OXEL_TIMER_HIGH, c.type, c.period, 0);
        const itimerspec its = armed(pTmr);
        EXPECT_EQ(its.it_interval.tv_sec, c.interval.tv_sec) << c.period;
        EXPECT_EQ(its.it_interval.tv_nsec, c.interval.tv_nsec) << c.period;
        if (c.type == OXEL_TIMER_SINGLE) {
            EXPECT_LE(ns(its.it_value), static_cast<int64_t>(c.period) * 1000000) << c.period;
            EXPECT_GT(ns(its.it_value), static_cast<int64_t>(c.period - 500) * 1000000) << c.period;
        }
        ASSERT_EQ(oxel_timerStop(pTmr), OXEL_OK);
        EXPECT_EQ(ns(armed(pTmr).it_value), 0) << c.period;
        ASSERT_EQ(oxel_timerDelete(&pTmr), OXEL_OK);
    }
}

// Expiries that reach the timer thread for a timer that must not run: a
// deleted one, one that was stopped and armed again (a stale expiry), one
// that does not come from a POSIX timer, one that names no timer of ours.
TEST_F(OxelTargetTimer, TimerThreadSkipsExpiriesThatDoNotApply)
{
    const pid_t tid = threadByName("OXEL Timer");
    ASSERT_GT(tid, 0);
    auto inject = [tid](int code, void* ptr) {
        siginfo_t si{};
        si.si_signo = SIGRTMIN;
        si.si_code = code;
        si.si_value.sival_ptr = ptr;
        return syscall(SYS_rt_tgsigqueueinfo, getpid(), tid, SIGRTMIN, &si) == 0;
    };
    // A low timer that is due: nothing runs it but an expiry on the timer
    // thread, so it shows whether an injected expiry was taken.
    auto due = [](uintptr_t slot) { return timer(OXEL_TIMER_LOW, OXEL_TIMER_SINGLE, 0, slot); };

    OXEL_TIMER_T* pDeleted = timer(OXEL_TIMER_HIGH, OXEL_TIMER_PERIODIC, 10000, 1);
    OXEL_TIMER_T* pDeletedRaw = pDeleted;
    ASSERT_EQ(oxel_timerDelete(&pDeleted), OXEL_OK);
    OXEL_TIMER_T* pRearmed = timer(OXEL_TIMER_HIGH, OXEL_TIMER_SINGLE, 10000, 2);
    ASSERT_EQ(oxel_timerStop(pRearmed), OXEL_OK);
    ASSERT_EQ(oxel_timerSetup(pRearmed, OXEL_TIMER_SINGLE, 10000, countCb, reinterpret_cast<void*>(2), OXEL_TRUE),
              OXEL_OK);
    OXEL_TIMER_T* pDueForQueue = due(3);
    int notATimer = 0;

    ASSERT_TRUE(inject(SI_TIMER, pDeletedRaw));
    ASSERT_TRUE(inject(SI_TIMER, pRearmed));
    ASSERT_TRUE(inject(SI_QUEUE, pDueForQueue));
    ASSERT_TRUE(inject(SI_TIMER, &notATimer));
    ASSERT_TRUE(inject(SI_TIMER, nullptr));
    // Signals of one number are taken in order: once this one ran, every one
    // before it was handled.
    OXEL_TIMER_T* pControl = due(4);
    ASSERT_TRUE(inject(SI_TIMER, pControl));
    ASSERT_TRUE(oxel_testWaitFor([] { return gCalls[4].load() == 1; }));
    EXPECT_EQ(gCalls[1].load(), 0);
    EXPECT_EQ(gCalls[2].load(), 0);
    EXPECT_EQ(gCalls[3].load(), 0);
    EXPECT_EQ(pRearmed->state.load(), OXEL_TIMER_STATE_ACTIVE);
    EXPECT_EQ(pDueForQueue->state.load(), OXEL_TIMER_STATE_ACTIVE);
}

// Another thread waiting for SIGRTMIN never gets a timer's expiry: the
// timers signal the timer thread only. It waits until more than 10 expiries
// have run (bounded in time), and 300 ms more.
TEST_F(OxelTargetTimer, ExpiriesGoToTheTimerThreadOnly)
{
    std::atomic<bool> waiting{false};
    int taken = 0;
    std::thread other([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGRTMIN);
        waiting.store(true);
        const timespec limit{0, 50000000};
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool ran = false;
        while (std::chrono::steady_clock::now() < end) {
            // Taken, or the wait cut short by it: an expiry reached this thread.
            const int sig = sigtimedwait(&set, nullptr, &limit);
            if (sig == SIGRTMIN || (sig < 0 && errno == EINTR)) {
                taken++;
            }
            if (!ran && gCalls[5].load() > 10) {
                ran = true;
                end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            }
        }
    });
    ASSERT_TRUE(oxel_testWaitFor([&] { return waiting.load(); }));
    OXEL_TIMER_T* pTmr = timer(OXEL_TIMER_HIGH, OXEL_TIMER_PERIODIC, 1, 5);
    other.join();
    (void)oxel_timerStop(pTmr);
    EXPECT_EQ(taken, 0);
    EXPECT_GT(gCalls[5].load(), 10);
}

// A 1 ms periodic timer whose callback holds the timer thread for 20 ms
// once: the expiries that passed meanwhile reach the next run as missed.
TEST_F(OxelTargetTimer, ExpiriesMissedWhileTheThreadWasLateAreCounted)
{
    static std::atomic<int> runs{0};
    static std::atomic<uint32_t> missedAfterStall{0};
    static std::atomic<uint32_t> missedTotal{0};
    static OXEL_TIMER_T* pTmr = nullptr;
    auto cb = [](void*) {
        const int n = ++runs;
        const uint32_t missed = oxel_timerMissedGet(pTmr);
        missedTotal += missed;
        if (n == 3) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (n == 4) {
            missedAfterStall.store(missed);
        }
    };
    ASSERT_EQ(oxel_timerCreate(&pTmr, OXEL_TIMER_HIGH), OXEL_OK);
    ASSERT_EQ(oxel_timerSetup(pTmr, OXEL_TIMER_PERIODIC, 1, cb, nullptr, OXEL_TRUE), OXEL_OK);
    ASSERT_TRUE(oxel_testWaitFor([] { return runs.load() >= 30; }));
    (void)oxel_timerStop(pTmr);
    // At least 15 of the 20 (a shared machine may add to them, never take).
    EXPECT_GE(missedAfterStall.load(), 15u);
    EXPECT_GE(missedTotal.load(), missedAfterStall.load());
}

TEST_F(OxelTargetTimer, TimerThreadEndsAtShutdown)
{
    ASSERT_GT(threadByName("OXEL Timer"), 0);
    OXEL_flagShutdown.store(OXEL_TRUE);
    EXPECT_TRUE(oxel_testWaitFor([] { return threadByName("OXEL Timer") == 0; }));
}

} // namespace
