#define OXEL_ID OXEL_ID_TGT
#include "oxel_includes.h"

#include <pthread.h>
#include <time.h>

// Stand-in until tasks are built: "OXEL Main" as a plain thread.

namespace {
pthread_t mMainThread;
void* mainThreadEntry(void* pArg)
{
    (void)oxel_targetMainThread(pArg);
    return nullptr;
}
} // namespace

OXEL_STATUS_T oxel_targetMainThreadInit(void)
{
    if (pthread_create(&mMainThread, nullptr, mainThreadEntry, nullptr) != 0) {
        oxel_logErr("failed to create main thread");
        return OXEL_ERR_TASK_CREATE;
    }
    pthread_setname_np(mMainThread, "OXEL Main");
    return OXEL_OK;
}

OXEL_STATUS_T oxel_targetMainThread(void* pArg)
{
    UNUSEDARG(pArg);
    while (OXEL_flagShutdown.load() != OXEL_TRUE) {
        oxel_loop();
        struct timespec ts {0, 10000000};
        nanosleep(&ts, nullptr);
    }
    return OXEL_OK;
}
