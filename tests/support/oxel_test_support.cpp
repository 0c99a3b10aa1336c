#include "oxel_test_support.h"

#include "oxel_includes.h"
#include "oxel_lm_emit.h"

#include <cstdio>
#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// A halt in a test ends the process with a known code instead of blocking the
// thread forever; death tests expect it, other tests fail on it.
void testHaltHook()
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", OXEL_TEST_HALT_TEXT);
    _exit(OXEL_TEST_HALT_EXIT);
}

} // namespace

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
    return RUN_ALL_TESTS();
}
