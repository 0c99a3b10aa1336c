// What every fuzz target's process needs before its set-up.
#pragma once

#include "oxel_target.h"

#include <csignal>
#include <cstdlib>
#include <pthread.h>

// A halt is a broken invariant: the fuzzer reports it as a crash.
inline void fuzzHalt()
{
    std::abort();
}

// As the test programs do: the timer thread alone receives SIGRTMIN; and a
// halt aborts.
inline void fuzzProcessInit()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGRTMIN);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    oxel_targetHaltHookSet(fuzzHalt);
}
