#include "oxel_test_support.h"

#include "oxel_includes.h"
#include "oxel_lm_emit.h"
#include "oxel_target.h"
#include "oxel_task.h"

#include <cstdio>
#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

// Weak: a test program built without the Linux target's timers has no timer
// thread, and a reference from here must not link one in.
__attribute__((weak)) OXEL_STATUS_T oxel_targetTimerThread(void* pArg);
__attribute__((weak)) OXEL_STATUS_T oxel_targetMainThread(void* pArg);

namespace {

// A halt in a test ends the process with a known code instead of blocking the
// thread forever; death tests expect it, other tests fail on it.
void testHaltHook()
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", OXEL_TEST_HALT_TEXT);
    _exit(OXEL_TEST_HALT_EXIT);
}

// The threads whose work reaches a test's callbacks and state; known by their
// bodies, since a test may give its own tasks the same names.
bool stoppedAtEnd(const OXEL_TASK_T* pTask)
{
    return pTask->func == oxel_targetTimerThread || pTask->func == oxel_targetMainThread;
}

// At the program's end, before static objects are destroyed.
class ThreadsStopAtEnd : public testing::EmptyTestEventListener {
    void OnTestProgramEnd(const testing::UnitTest&) override
    {
        if (!oxel_testThreadsStop()) {
            std::fflush(stdout);
            _exit(1);
        }
    }
};

} // namespace

bool oxel_testThreadsStop(void)
{
    OXEL_flagShutdown.store(OXEL_TRUE);
    bool ended = true;
    for (OXEL_TASK_T* p = oxel_taskListGet(); p != nullptr; p = p->pNext.load(std::memory_order_acquire)) {
        if (!stoppedAtEnd(p) || p->state.load() != OXEL_TASK_STATE_RUN) {
            continue;
        }
        // A timer thread waits for its signal up to a tenth of a second before
        // it looks at the flag: a signal sent to the process (blocked in every
        // thread) reaches only such a wait and ends it at once.
        if (p->func == oxel_targetTimerThread) {
            (void)kill(getpid(), SIGRTMIN);
        }
        if (!oxel_testWaitFor([p] { return p->state.load() != OXEL_TASK_STATE_RUN; })) {
            std::fprintf(stderr, "oxel test: thread \"%s\" did not end\n", p->pName);
            ended = false;
        }
    }
    return ended;
}

std::vector<std::string> oxel_testLogDumpLines(const std::string& strText)
{
    testing::internal::CaptureStdout();
    (void)oxel_lmEmitLogDump();
    const std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    for (size_t p = out.find(strText); p != std::string::npos; p = out.find(strText, p + 1)) {
        lines.push_back(out.substr(p, out.find('\n', p) - p));
    }
    return lines;
}

void oxel_testLogConsoleInit(void)
{
    if (OXEL_RES_ERR(oxel_lmInit()) || OXEL_RES_ERR(oxel_lmEmitInitPre()) ||
        OXEL_RES_ERR(oxel_lmEmitEmitterReg(nullptr, nullptr, nullptr, oxel_targetLmEmitData, oxel_targetLmEmitEnd,
                                           nullptr, nullptr))) {
        std::fprintf(stderr, "oxel test: log set-up failed\n");
        _exit(1);
    }
}

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGRTMIN);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    oxel_targetHaltHookSet(testHaltHook);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ThreadsStopAtEnd);
    return RUN_ALL_TESTS();
}
