/*
 * Checks how tasks turn into Linux threads: their scheduling, name and stack, how they suspend,
 * resume and sleep, and how the main loop is paced and ended. The scheduling tests start tasks on
 * schedBody, which records what its thread sees in a SchedSlot, sets done last and suspends
 * itself; the test polls done and then reads the slot. Those tasks outlive the test body, so what
 * they point to is static. The priority map and the shutdown flag hold for the whole process and
 * are not put back here, so a test that expects them unset has to start from a fresh state.
 */
#include "oxel_includes.h"
#include "oxel_lm_emit.h"
#include "oxel_task.h"
#include "oxel_test_support.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Finds out by trying: starts a thread with the lowest real-time priority and reports whether the
// system allowed it. Tests that expect real-time values skip themselves otherwise.
bool rtAllowed()
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // By default a new thread inherits its creator's scheduling and the policy set here is
    // ignored; the probe would then succeed without any rights.
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    sched_param param{};
    param.sched_priority = 1;
    pthread_attr_setschedparam(&attr, &param);
    pthread_t th;
    const int err = pthread_create(&th, &attr, [](void*) -> void* { return nullptr; }, nullptr);
    pthread_attr_destroy(&attr);
    // After a failed create th holds no thread, so there is nothing to join.
    if (err == 0) {
        pthread_join(th, nullptr);
    }
    return err == 0;
}

// What a task's thread finds out about itself in its first call.
struct SchedSlot {
    // Guards the plain fields below: the task writes them before setting it, and a test may read
    // them once it has seen true.
    std::atomic<bool> done{false};
    // Not 0, which is SCHED_OTHER: a slot that was not filled in cannot pass for a normally
    // scheduled thread.
    int policy = -1;
    int prio = -1;
    char name[16] = {};
    size_t stack = 0;
};

OXEL_STATUS_T schedBody(void* pArg)
{
    auto* pSlot = static_cast<SchedSlot*>(pArg);
    // If the body is entered again, the slot stays as it is, because the test may be reading it by
    // then.
    if (!pSlot->done.load()) {
        sched_param param{};
        pthread_getschedparam(pthread_self(), &pSlot->policy, &param);
        pSlot->prio = param.sched_priority;
        pthread_getname_np(pthread_self(), pSlot->name, sizeof(pSlot->name));
        pthread_attr_t attr;
        // Fills attr with the running thread's actual values, including the real stack size, and
        // allocates what the destroy below releases.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &pSlot->stack);
        pthread_attr_destroy(&attr);
        pSlot->done.store(true);
    }
    // Blocks for good: nobody resumes it.
    OXEL_TASK_T* pSelf = nullptr;
    if (OXEL_RES_OK(oxel_taskSelf(&pSelf))) {
        (void)oxel_taskSuspend(pSelf);
    }
    return OXEL_OK;
}

TEST(OxelTargetTask, PriorityFromTheMapOrTheFormula)
{
    if (!rtAllowed()) {
        GTEST_SKIP() << "no real-time scheduling here";
    }
    // Rows match by name alone: "OXEL Main" gets 10 whether its task priority is 100 or 0.
    static const OXEL_TGT_TASK_MAP_T map[] = {
        {"OXEL Main", SCHED_FIFO, 10},
        {"OXEL Main", SCHED_FIFO, 77},   // the first matching row wins
        {"Round robin", SCHED_RR, 33},
    };
    ASSERT_EQ(oxel_tgtTaskMapSet(map, 3), OXEL_OK);
    struct Case {
        const char* name;
        uint32_t prio;
        int policy;
        int rtPrio;
    };
    // Names without a row fit 10 + prio * 89 / 100 in whole numbers: 50 gives 10 + 44 = 54, 99
    // gives 10 + 88 = 98, and 1 still gives 10.
    const Case cases[] = {
        {"OXEL Main", 100, SCHED_FIFO, 10}, {"OXEL Main", 0, SCHED_FIFO, 10}, {"Round robin", 50, SCHED_RR, 33},
        {"oxel main", 50, SCHED_FIFO, 54},  // exact, case-sensitive names
        {"other", 100, SCHED_FIFO, 99},     {"other", 0, SCHED_FIFO, 10},   {"other", 50, SCHED_FIFO, 54},
        {"other", 1, SCHED_FIFO, 10},       {"other", 99, SCHED_FIFO, 98},
        {"other", 250, SCHED_FIFO, 99},     // above the range: the highest
    };
    static SchedSlot slots[ARRAY_ELEMENTS(cases)];
    for (size_t i = 0; i < ARRAY_ELEMENTS(cases); i++) {
        OXEL_TASK_T* pTask = nullptr;
        ASSERT_EQ(oxel_taskCreate(&pTask, cases[i].name, schedBody, &slots[i], cases[i].prio, 0, OXEL_TRUE),
                  OXEL_OK);
    }
    for (size_t i = 0; i < ARRAY_ELEMENTS(cases); i++) {
        // Has to be an ASSERT: reading the slot of a task that is not done would race with its
        // writes.
        ASSERT_TRUE(oxel_testWaitFor([i] { return slots[i].done.load(); })) << i;
        EXPECT_EQ(slots[i].policy, cases[i].policy) << cases[i].name << " " << cases[i].prio;
        EXPECT_EQ(slots[i].prio, cases[i].rtPrio) << cases[i].name << " " << cases[i].prio;
        EXPECT_STREQ(slots[i].name, cases[i].name);
    }
}

TEST(OxelTargetTask, WithoutAMapTheFormulaHolds)
{
    if (!rtAllowed()) {
        GTEST_SKIP() << "no real-time scheduling here";
    }
    static SchedSlot slot;
    OXEL_TASK_T* pTask = nullptr;
    // The name that has a row in the map test. With no map set, priority 100 goes through the
    // formula and gives 99.
    ASSERT_EQ(oxel_taskCreate(&pTask, "OXEL Main", schedBody, &slot, 100, 0, OXEL_TRUE), OXEL_OK);
    ASSERT_TRUE(oxel_testWaitFor([] { return slot.done.load(); }));
    EXPECT_EQ(slot.policy, SCHED_FIFO);
    EXPECT_EQ(slot.prio, 99);
}

TEST(OxelTargetTask, NameAndStackOfTheThread)
{
    static SchedSlot slots[2];
    OXEL_TASK_T* pTask = nullptr;
    ASSERT_EQ(oxel_taskCreate(&pTask, "OXEL Button Simulator", schedBody, &slots[0], 50, 262144, OXEL_TRUE),
              OXEL_OK);
    pTask = nullptr;
    ASSERT_EQ(oxel_taskCreate(&pTask, "default stack", schedBody, &slots[1], 50, 0, OXEL_TRUE), OXEL_OK);
    ASSERT_TRUE(oxel_testWaitFor([] { return slots[0].done.load() && slots[1].done.load(); }));
    // Thread names hold 15 characters.
    EXPECT_STREQ(slots[0].name, "OXEL Button Sim");
    // At least what was asked for (a sanitizer adds its own share).
    EXPECT_GE(slots[0].stack, 262144u);
    // A size of 0 selects the default, which is larger than 256 KiB here. Had the requested size
    // been ignored, both stacks would be equal.
    EXPECT_LT(slots[0].stack, slots[1].stack);
}

// Drops the right to real-time scheduling, as in a container that refuses it.
void dropRtRights()
{
    // Linux grants real-time scheduling through this limit or through CAP_SYS_NICE, so both have
    // to go. The hard limit is lowered too.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    // Reads the current sets first, so that clearing one bit leaves the other capabilities alone.
    syscall(SYS_capget, &hdr, data);
    data[0].effective &= ~(1u << CAP_SYS_NICE);
    data[0].permitted &= ~(1u << CAP_SYS_NICE);
    data[0].inheritable &= ~(1u << CAP_SYS_NICE);
    // Affects the calling thread; threads it creates afterwards inherit the reduced set. It
    // therefore has to run before the task is created.
    syscall(SYS_capset, &hdr, data);
}

TEST(OxelTargetTask, WithoutRealTimeRightsTasksRunNormally)
{
    // Runs in a child process, so the dropped rights do not reach other tests. The pattern is
    // matched against stderr, hence the dup2, and the log is dumped before the result line because
    // the pattern expects that order. Policy 0 is SCHED_OTHER. The child leaves with _exit while
    // its task is still suspended.
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            (void)oxel_lockInit();
            (void)oxel_logInit();
            oxel_testLogConsoleInit();
            dropRtRights();
            static SchedSlot slot;
            OXEL_TASK_T* pTask = nullptr;
            const OXEL_STATUS_T res =
                oxel_taskCreate(&pTask, "OXEL Timer", schedBody, &slot, OXEL_TASK_PRIO_HIGHEST, 0, OXEL_TRUE);
            const bool ran = oxel_testWaitFor([] { return slot.done.load(); });
            (void)oxel_lmEmitLogDump();
            std::fprintf(stderr, "res=%u ran=%d policy=%d\n", res, ran, slot.policy);
            std::fflush(stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0), "are you root(.|\n)*res=0 ran=1 policy=0");
}

TEST(OxelTargetTask, SuspendWaitsForAResumeGivenLater)
{
    // Keeps the task running, short of its suspend, until the early resume has been given.
    static std::atomic<bool> gate{false};
    static std::atomic<int> resumed{0};
    auto body = [](void*) -> OXEL_STATUS_T {
        while (!gate.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        OXEL_TASK_T* pSelf = nullptr;
        EXPECT_EQ(oxel_taskSelf(&pSelf), OXEL_OK);
        EXPECT_EQ(oxel_taskSuspend(pSelf), OXEL_OK);
        resumed++;
        return OXEL_OK;
    };
    OXEL_TASK_T* pTask = nullptr;
    ASSERT_EQ(oxel_taskCreate(&pTask, "suspending", body, nullptr, 0, 0, OXEL_TRUE), OXEL_OK);
    // Given while the task still runs: it does not count for the suspend.
    EXPECT_EQ(oxel_taskResume(pTask), OXEL_OK);
    gate.store(true);
    // Time for the task to reach its suspend and, had the early resume counted, to pass it and
    // raise the counter.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(resumed.load(), 0);
    // Repeated, since a resume that comes before the task waits is lost.
    EXPECT_TRUE(oxel_testWaitFor([&] {
        (void)oxel_taskResume(pTask);
        // At least one, not exactly one: the body may run again after returning, and a further
        // resume can then wake it once more.
        return resumed.load() >= 1;
    }));
}

// Empty but needed: the default action of SIGUSR1 ends the process, and an ignored signal would
// not interrupt the sleep.
void onSignal(int) {}

TEST(OxelTargetTask, SleepAndItsInterruption)
{
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(oxel_taskMsSleep(20, nullptr), OXEL_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));

    struct sigaction sa {};
    sa.sa_handler = onSignal;   // no SA_RESTART: the sleep is interrupted
    sigaction(SIGUSR1, &sa, nullptr);
    std::atomic<bool> done{false};
    OXEL_STATUS_T res = OXEL_OK;
    uint32_t rem = 0;
    std::thread sleeper([&] {
        res = oxel_taskMsSleep(10000, &rem);
        done.store(true);
    });
    // Signals again every 10 ms, since one that arrives before the sleep has begun interrupts
    // nothing.
    EXPECT_TRUE(oxel_testWaitFor([&] {
        pthread_kill(sleeper.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done.load();
    }));
    // res and rem are plain variables written by the other thread; the join makes them readable
    // here.
    sleeper.join();
    EXPECT_EQ(res, OXEL_ERR_TASK_SLEEP_INT);
    EXPECT_GT(rem, 0u);
    EXPECT_LE(rem, 10000u);
}

// Written by the main thread only; read once gPasses shows the entry.
std::atomic<int> gPasses{0};
std::chrono::steady_clock::time_point gPassTimes[64];
char gPassThread[16];

void countPass()
{
    // Load and store suffice instead of an atomic increment, as one thread does all the writing.
    // The store comes last, so whoever sees the count n + 1 also sees entry n.
    const int n = gPasses.load();
    if (n == 0) {
        pthread_getname_np(pthread_self(), gPassThread, sizeof(gPassThread));
    }
    // Later passes are still counted but no longer timed, which keeps the index inside the array.
    if (n < 64) {
        gPassTimes[n] = std::chrono::steady_clock::now();
    }
    gPasses.store(n + 1);
}

TEST(OxelTargetTask, MainThreadPassesTheLoopEvery10ms)
{
    ASSERT_EQ(oxel_lockInit(), OXEL_OK);
    ASSERT_EQ(oxel_mainLoopInit(), OXEL_OK);
    ASSERT_EQ(oxel_mainLoopReg(countPass), OXEL_OK);
    ASSERT_EQ(oxel_targetMainThreadInit(), OXEL_OK);
    // 21 passes enclose 20 sleeps, the span measured below from entry 0 to entry 20.
    ASSERT_TRUE(oxel_testWaitFor([] { return gPasses.load() >= 21; }));
    OXEL_flagShutdown.store(OXEL_TRUE);
    // The loop ends with the flag: its thread's body returns.
    const OXEL_TASK_T* pMain = nullptr;
    // The task was created inside oxel_targetMainThreadInit, which returns no handle, so it is
    // looked up in the task list by its function.
    for (const OXEL_TASK_T* p = oxel_taskListGet(); p != nullptr; p = p->pNext.load()) {
        if (p->func == oxel_targetMainThread) {
            pMain = p;
        }
    }
    ASSERT_NE(pMain, nullptr);
    EXPECT_TRUE(oxel_testWaitFor([pMain] { return pMain->state.load() == OXEL_TASK_STATE_EXIT; }, 20000));
    const int passes = gPasses.load();
    EXPECT_STREQ(gPassThread, "OXEL Main");
    // 10 ms of sleep after every pass; a busy machine only makes it longer.
    const auto span = gPassTimes[20] - gPassTimes[0];
    // 20 sleeps of 10 ms add up to 200 ms; the upper bound leaves ten times that for a loaded
    // machine.
    EXPECT_GE(span, std::chrono::milliseconds(200));
    EXPECT_LT(span, std::chrono::milliseconds(2000));
    // No pass after that: its thread is gone.
    EXPECT_EQ(gPasses.load(), passes);
}

} // namespace
