// Process entry of the device program.
#include "oxel_includes.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>

int main(int argc, char** argv)
{
    // Standard output is a pipe under tests and service managers, and the
    // process ends by being killed: flush at every line end.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Blocked before any thread exists, so every thread inherits the mask and
    // a timer or wake-up signal is only taken by the thread it is sent to.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGRTMIN);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return oxel_targetLibInit(argc, argv);
}
