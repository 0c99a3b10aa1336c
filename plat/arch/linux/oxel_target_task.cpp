// Runs framework tasks as pthreads. oxel_tgtTaskCreate builds the attributes, takes policy and
// priority from the board's table or a formula, prepares the suspend data and starts
// oxel_tgtTaskWrapper, with normal scheduling as the second try. The wrapper polls pTask->state,
// so the thread exists before its task is started. Suspend and resume meet on flgSuspend under the
// task's own mutex. The main loop is itself such a task and calls oxel_loop until
// OXEL_flagShutdown is set.
#define OXEL_ID OXEL_ID_TGT
#include "oxel_includes.h"
#include "oxel_task.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <time.h>

// Tasks are detached POSIX threads with explicit scheduling. The thread waits
// in the wrapper until the framework marks the task RUN, then calls the body
// again and again.

namespace {

// Reached through pTask->pTgt. pthread_create fills in hdlTask; suspendInit prepares the other
// fields before that.
struct OXEL_TGT_TASK_T {
    pthread_t hdlTask;
    pthread_mutex_t lockSuspend;
    pthread_cond_t condSuspend;
    OXEL_BOOL_T flgSuspend;     // guarded by lockSuspend
};

// Set by the board during start-up, read by whichever thread creates a task.
pthread_mutex_t mMapMtx = PTHREAD_MUTEX_INITIALIZER;
// Only the pointer is kept, so the rows must stay valid for as long as tasks are created. mMapMtx
// guards it together with the count.
const OXEL_TGT_TASK_MAP_T* mpTaskMap = nullptr;
uint32_t mCntTaskMap = 0;

OXEL_TASK_T* mpTaskMain = nullptr;

constexpr size_t OXEL_TGT_TASK_NAME_LEN = 16;   // pthread names, NUL included
constexpr long OXEL_TGT_DELAY_WAIT_NS = 1000000;

// Scales a priority of 0 to 100 linearly onto the target's range, rounding down: 0 gives the
// lowest value, 100 the highest. A table row with the task's exact name replaces both results, and
// its priority is used unscaled. The button simulator asks for 50, for instance, but its row on
// the generic board makes that FIFO 11.
void schedFor(const OXEL_TASK_T* pTask, int* pPolicy, int* pPrio)
{
    // Above 100 the formula would leave the valid range of FIFO priorities.
    const uint32_t prio = (pTask->prio > OXEL_TASK_PRIO_HIGHEST) ? OXEL_TASK_PRIO_HIGHEST : pTask->prio;
    *pPolicy = OXEL_TGT_TASK_SCHEDPOLICY_DEFAULT;
    *pPrio = OXEL_TGT_TASK_PRIO_LOWEST +
             static_cast<int>(((OXEL_TGT_TASK_PRIO_HIGHEST - OXEL_TGT_TASK_PRIO_LOWEST) * prio) / 100u);
    pthread_mutex_lock(&mMapMtx);
    for (uint32_t i = 0; i < mCntTaskMap; i++) {
        const OXEL_TGT_TASK_MAP_T& row = mpTaskMap[i];
        if (row.strName != nullptr && std::strcmp(row.strName, pTask->pName) == 0) {
            *pPolicy = row.policy;
            *pPrio = row.sched_priority;
            // The first matching row wins; a later one with the same name has no effect.
            break;
        }
    }
    pthread_mutex_unlock(&mMapMtx);
}

// *pInit tells whether *pAttr needs a destroy, whatever the result.
OXEL_STATUS_T attrPrepare(pthread_attr_t* pAttr, const OXEL_TASK_T* pTask, bool* pInit)
{
    int err = pthread_attr_init(pAttr);
    *pInit = (err == 0);
    if (err != 0) {
        oxel_logErr("error in pthread_attr_init: %i", err);
        return OXEL_ERR_TASK_CREATE;
    }
    // Nobody joins a task: its resources go when it ends.
    pthread_attr_setdetachstate(pAttr, PTHREAD_CREATE_DETACHED);
    // The default leaves the size that pthread_attr_init chose. Any other value is in bytes, and
    // one below PTHREAD_STACK_MIN is refused, which fails the create.
    if (pTask->stack != OXEL_TASK_STACK_DEFAULT) {
        err = pthread_attr_setstacksize(pAttr, pTask->stack);
        if (err != 0) {
            oxel_logErr("error in pthread_attr_setstacksize: %i", err);
            return OXEL_ERR_TASK_CREATE;
        }
    }
    // Read back from the attributes, so the log shows the real size for a default stack too.
    size_t stackSize = 0;
    err = pthread_attr_getstacksize(pAttr, &stackSize);
    if (err != 0) {
        oxel_logErr("error in pthread_attr_getstacksize: %i", err);
        return OXEL_ERR_TASK_CREATE;
    }
    oxel_logInfo("task stack size: %zd byte", static_cast<ssize_t>(stackSize));
    return OXEL_OK;
}

OXEL_STATUS_T attrSched(pthread_attr_t* pAttr, const OXEL_TASK_T* pTask)
{
    // Without explicit scheduling the new thread would inherit its creator's policy and priority,
    // and the values set below would be ignored.
    if (pthread_attr_setinheritsched(pAttr, PTHREAD_EXPLICIT_SCHED) != 0) {
        oxel_logErr("failed to set scheduler to explicit scheduling policy for task '%s'", pTask->pName);
        return OXEL_ERR_TASK_CREATE;
    }
    int policy = 0;
    struct sched_param param {};
    schedFor(pTask, &policy, &param.sched_priority);
    // The policy goes in before the priority: glibc checks a priority against the policy already
    // in the attributes, and the initial SCHED_OTHER accepts only 0.
    if (pthread_attr_setschedpolicy(pAttr, policy) != 0) {
        oxel_logErr("failed to set scheduler policy for task '%s'", pTask->pName);
        return OXEL_ERR_TASK_CREATE;
    }
    if (pthread_attr_setschedparam(pAttr, &param) != 0) {
        oxel_logErr("failed to set scheduler priority for task '%s'", pTask->pName);
        return OXEL_ERR_TASK_CREATE;
    }
    oxel_logInfo("task scheduler priority: %d", param.sched_priority);
    return OXEL_OK;
}

// Normal scheduling, explicitly: a creator that runs at real-time priority
// must not hand its own on to the fallback thread.
OXEL_STATUS_T attrFallback(pthread_attr_t* pAttr, const OXEL_TASK_T* pTask, bool* pInit)
{
    *pInit = (pthread_attr_init(pAttr) == 0);
    if (!*pInit) {
        return OXEL_ERR_TASK_CREATE;
    }
    pthread_attr_setdetachstate(pAttr, PTHREAD_CREATE_DETACHED);
    // The requested stack size still holds in the fallback; only the scheduling is given up.
    if (pTask->stack != OXEL_TASK_STACK_DEFAULT && pthread_attr_setstacksize(pAttr, pTask->stack) != 0) {
        return OXEL_ERR_TASK_CREATE;
    }
    // Zeroed because 0 is the only priority SCHED_OTHER accepts.
    struct sched_param param {};
    if (pthread_attr_setinheritsched(pAttr, PTHREAD_EXPLICIT_SCHED) != 0 ||
        pthread_attr_setschedpolicy(pAttr, SCHED_OTHER) != 0 || pthread_attr_setschedparam(pAttr, &param) != 0) {
        return OXEL_ERR_TASK_CREATE;
    }
    return OXEL_OK;
}

OXEL_STATUS_T suspendInit(OXEL_TGT_TASK_T* pTgt)
{
    if (pthread_mutex_init(&pTgt->lockSuspend, nullptr) != 0) {
        oxel_logErr("failed to initialize suspend mutex");
        return OXEL_ERR_TASK_CREATE;
    }
    if (pthread_cond_init(&pTgt->condSuspend, nullptr) != 0) {
        oxel_logErr("failed to initialize suspend condition");
        return OXEL_ERR_TASK_CREATE;
    }
    pTgt->flgSuspend = OXEL_FALSE;
    return OXEL_OK;
}

// ns must stay below 1000000000, or nanosleep refuses it and returns at once. A signal may cut the
// sleep short, so callers have to check their condition again.
void sleepNs(long ns)
{
    struct timespec ts {0, ns};
    nanosleep(&ts, nullptr);
}

// Gives null for a null task as well as for one without target data, so callers need a single
// check.
OXEL_TGT_TASK_T* tgtOf(OXEL_TASK_T* pTask)
{
    return (pTask != nullptr) ? static_cast<OXEL_TGT_TASK_T*>(pTask->pTgt) : nullptr;
}

} // namespace

// Each step runs only while res is good, and a failure before the thread exists leaves through one
// exit that destroys the attributes if they were initialised. OXEL_OK means that a thread exists,
// perhaps with normal scheduling, not that the body has begun.
OXEL_STATUS_T oxel_tgtTaskCreate(OXEL_TASK_T* pTask)
{
    if (pTask == nullptr || pTask->pName == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    pthread_attr_t attr;
    bool attrInit = false;
    OXEL_STATUS_T res = attrPrepare(&attr, pTask, &attrInit);
    if (OXEL_RES_OK(res)) {
        res = attrSched(&attr, pTask);
    }
    OXEL_TGT_TASK_T* pTgt = nullptr;
    if (OXEL_RES_OK(res) && OXEL_RES_ERR(oxel_memCalloc(&pTgt, sizeof(OXEL_TGT_TASK_T)))) {
        oxel_logErr("failed to allocate target task data");
        res = OXEL_ERR_TASK_CREATE;
    }
    // Ready before the thread exists: the task may suspend itself at once.
    if (OXEL_RES_OK(res)) {
        res = suspendInit(pTgt);
    }
    if (OXEL_RES_ERR(res)) {
        if (attrInit) {
            pthread_attr_destroy(&attr);
        }
        return res;
    }
    // Stored before pthread_create, because the new thread finds its suspend data through this
    // pointer.
    pTask->pTgt = pTgt;

    int err = pthread_create(&pTgt->hdlTask, &attr, oxel_tgtTaskWrapper, pTask);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        // Usually no right to real-time scheduling (a container, no root):
        // run on with normal scheduling rather than fail to start.
        const char* strErr = strerrordesc_np(err);
        oxel_logErr("pthread_create with attributes failed - are you root? (%u, %s)", static_cast<unsigned>(err),
                    (strErr != nullptr) ? strErr : "?");
        // Remains the error if attrFallback fails, so that case takes the same exit as a failed
        // second create. attrFallback initialises attr anew, which is allowed because it was
        // destroyed above, and sets attrInit again to match.
        err = EINVAL;
        if (OXEL_RES_OK(attrFallback(&attr, pTask, &attrInit))) {
            err = pthread_create(&pTgt->hdlTask, &attr, oxel_tgtTaskWrapper, pTask);
        }
        if (attrInit) {
            pthread_attr_destroy(&attr);
        }
        if (err != 0) {
            oxel_logErr("pthread_create fallback failed, exiting");
            return OXEL_ERR_TASK_CREATE;
        }
    }

    char name[OXEL_TGT_TASK_NAME_LEN] = {};
    // Linux refuses thread names of more than 15 characters, so longer ones are cut. The zeroed
    // buffer's last byte is never written, which keeps the name terminated. "OXEL Button Sim" has
    // exactly 15 and fits whole.
    std::strncpy(name, pTask->pName, sizeof(name) - 1);
    pthread_setname_np(pTgt->hdlTask, name);
    return OXEL_OK;
}

// Nothing to do here: the wrapper polls pTask->state and goes on by itself once it reads RUN.
OXEL_STATUS_T oxel_tgtTaskStart(OXEL_TASK_T* pTask)
{
    UNUSEDARG(pTask);
    return OXEL_OK;
}

// A shutdown during the wait ends the thread with the state still at WAIT. Leaving WAIT for
// anything but RUN skips the body and goes straight to EXIT.
void* oxel_tgtTaskWrapper(void* pArg)
{
    OXEL_TASK_T* pTask = static_cast<OXEL_TASK_T*>(pArg);
    while (pTask->state.load(std::memory_order_acquire) == OXEL_TASK_STATE_WAIT) {
        if (OXEL_flagShutdown.load() == OXEL_TRUE) {
            return nullptr;
        }
        sleepNs(OXEL_TGT_DELAY_WAIT_NS);
    }
    // The shutdown flag is checked after the call, so a task that reached RUN executes its body at
    // least once.
    while (pTask->state.load(std::memory_order_acquire) == OXEL_TASK_STATE_RUN) {
        (void)pTask->func(pTask->pArg);
        // A body that returns at once after the flag would otherwise spin,
        // at real-time priority.
        if (OXEL_flagShutdown.load() == OXEL_TRUE) {
            break;
        }
    }
    pTask->state.store(OXEL_TASK_STATE_EXIT);
    return nullptr;
}

// Does not return: the thread unwinds from here, so the wrapper neither calls the body again nor
// stores EXIT.
void oxel_tgtTaskExit(void)
{
    pthread_exit(nullptr);
}

// Splits the time for nanosleep: 1500 ms become 1 s and 500000000 ns. *pMsRem is written only when
// a signal interrupts the sleep; 1200000 ns left are then reported as 2 ms.
OXEL_STATUS_T oxel_tgtTaskMsSleep(uint32_t msReq, uint32_t* pMsRem)
{
    struct timespec req {static_cast<time_t>(msReq / 1000u), static_cast<long>(msReq % 1000u) * 1000000L};
    struct timespec rem {};
    if (nanosleep(&req, &rem) == 0) {
        return OXEL_OK;
    }
    if (errno == EINTR) {
        if (pMsRem != nullptr) {
            // Rounded up: time is left even when it is less than a millisecond.
            // The kernel's remainder includes the timer slack and can exceed
            // the request by a few microseconds; never report more than asked.
            const uint32_t msRem =
                static_cast<uint32_t>(rem.tv_sec) * 1000u + static_cast<uint32_t>((rem.tv_nsec + 999999L) / 1000000L);
            *pMsRem = (msRem < msReq) ? msRem : msReq;
        }
        return OXEL_ERR_TASK_SLEEP_INT;
    }
    return OXEL_ERR_TASK_SLEEP;
}

// OXEL_OK means that the caller runs on this task's thread. A null task or one without target data
// gives the same error as a foreign thread.
OXEL_STATUS_T oxel_tgtTaskTestSelf(OXEL_TASK_T* pTask)
{
    const OXEL_TGT_TASK_T* pTgt = tgtOf(pTask);
    if (pTgt != nullptr && pthread_equal(pthread_self(), pTgt->hdlTask) != 0) {
        return OXEL_OK;
    }
    return OXEL_ERR_TASK_SELF;
}

// Not supported on this target: it reports failure and leaves *pPrio untouched.
OXEL_STATUS_T oxel_tgtTaskPrioGet(OXEL_TASK_T* pTask, uint32_t* pPrio)
{
    UNUSEDARG(pTask);
    UNUSEDARG(pPrio);
    return OXEL_ERR_TASK_PRIORITY_GET;
}

// Refused: the thread keeps the scheduling it was created with.
OXEL_STATUS_T oxel_tgtTaskPrioSet(OXEL_TASK_T* pTask, uint32_t prio)
{
    UNUSEDARG(pTask);
    UNUSEDARG(prio);
    return OXEL_ERR_TASK_PRIORITY_SET;
}

// Blocks the calling thread, whichever task is passed, until oxel_tgtTaskResume clears that task's
// flag. A task therefore suspends itself by passing its own handle.
OXEL_STATUS_T oxel_tgtTaskSuspend(OXEL_TASK_T* pTask)
{
    OXEL_TGT_TASK_T* pTgt = tgtOf(pTask);
    if (pTgt == nullptr) {
        return OXEL_ERR_TASK_SUSPEND;
    }
    if (pthread_mutex_lock(&pTgt->lockSuspend) != 0) {
        oxel_logErr("failed to aquire suspend lock");
        return OXEL_ERR_TASK_SUSPEND;
    }
    OXEL_STATUS_T res = OXEL_OK;
    // Set here, not by a resume: a resume given earlier does not count.
    pTgt->flgSuspend = OXEL_TRUE;
    // pthread_cond_wait may return without a signal, so the flag decides. The wait releases the
    // mutex while it sleeps, which is what lets a resume in.
    while (pTgt->flgSuspend == OXEL_TRUE) {
        if (pthread_cond_wait(&pTgt->condSuspend, &pTgt->lockSuspend) != 0) {
            oxel_logErr("failed to wait for suspend condition");
            res = OXEL_ERR_TASK_SUSPEND;
            break;
        }
    }
    if (pthread_mutex_unlock(&pTgt->lockSuspend) != 0) {
        oxel_logErr("failed to release suspend lock");
        res = OXEL_ERR_TASK_SUSPEND;
    }
    return res;
}

OXEL_STATUS_T oxel_tgtTaskResume(OXEL_TASK_T* pTask)
{
    OXEL_TGT_TASK_T* pTgt = tgtOf(pTask);
    if (pTgt == nullptr) {
        return OXEL_ERR_TASK_RESUME;
    }
    if (pthread_mutex_lock(&pTgt->lockSuspend) != 0) {
        oxel_logErr("failed to aquire suspend lock");
        return OXEL_ERR_TASK_RESUME;
    }
    OXEL_STATUS_T res = OXEL_OK;
    // Cleared under the mutex the waiter holds while testing the flag, so the signal cannot fall
    // between its test and its wait.
    pTgt->flgSuspend = OXEL_FALSE;
    if (pthread_cond_signal(&pTgt->condSuspend) != 0) {
        oxel_logErr("failed to wake up task");
        res = OXEL_ERR_TASK_RESUME;
    }
    if (pthread_mutex_unlock(&pTgt->lockSuspend) != 0) {
        oxel_logErr("failed to release suspend lock");
        res = OXEL_ERR_TASK_RESUME;
    }
    return res;
}

// Threads that already run keep their scheduling, so the table has to be set before the tasks it
// names are created. A null table forces the count to 0, which keeps the loop in schedFor from
// touching it.
OXEL_STATUS_T oxel_tgtTaskMapSet(const OXEL_TGT_TASK_MAP_T* pTaskMap, uint32_t cntTaskMap)
{
    pthread_mutex_lock(&mMapMtx);
    mpTaskMap = pTaskMap;
    mCntTaskMap = (pTaskMap != nullptr) ? cntTaskMap : 0;
    pthread_mutex_unlock(&mMapMtx);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_targetMainThreadInit(void)
{
    // The lowest priority counts only without a matching table row; the generic board maps "OXEL
    // Main" to FIFO 10.
    const OXEL_STATUS_T res = oxel_taskCreate(&mpTaskMain, "OXEL Main", oxel_targetMainThread, nullptr,
                                              OXEL_TASK_PRIO_LOWEST, OXEL_TASK_STACK_DEFAULT, OXEL_TRUE);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to create main thread");
    }
    return res;
}

OXEL_STATUS_T oxel_targetMainThread(void* pArg)
{
    UNUSEDARG(pArg);
    while (OXEL_flagShutdown.load() != OXEL_TRUE) {
        oxel_loop();
        // This pause lets lower-priority threads run; a FIFO thread that never blocks would keep
        // them off its core.
        struct timespec ts {0, static_cast<long>(OXEL_TGT_DELAY_MAIN_NS)};
        // An interrupted sleep only shortens one pause. After any other error the wrapper discards
        // the result and calls this body again while the task is in RUN and no shutdown is set.
        if (nanosleep(&ts, nullptr) != 0 && errno != EINTR) {
            return OXEL_ERROR;
        }
    }
    return OXEL_OK;
}
