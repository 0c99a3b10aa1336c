// Backs each module lock with a recursive, priority-inheriting pthread mutex. Create allocates it
// and stores its address in pLock->pTgt; get, put and delete cast that pointer back, so create has
// to succeed first. A failed lock or unlock is not left to the caller: it is printed and
// oxel_targetHalt is called.
#define OXEL_ID OXEL_ID_TGT
#include "oxel_includes.h"

#include <cstdio>
#include <pthread.h>

OXEL_STATUS_T oxel_targetLockInit(void)
{
    return OXEL_OK;
}

OXEL_STATUS_T oxel_targetLockShutdown(void)
{
    return OXEL_OK;
}

// The set-up steps are chained through err: the first failure skips the rest, and pTgt is set only
// once the mutex is initialised.
OXEL_STATUS_T oxel_targetLockCreate(OXEL_LOCK_TYPE_T lockType, OXEL_LOCK_T* pLock, uint32_t valInit, uint32_t valMax)
{
    UNUSEDARG(lockType);
    UNUSEDARG(valMax);
    OXEL_ASSERT(0 == valInit);
    pthread_mutex_t* pMtx = nullptr;
    const OXEL_STATUS_T res = oxel_memCalloc(&pMtx, sizeof(pthread_mutex_t));
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to allocate target data");
        return res;
    }
    pthread_mutexattr_t attr;
    int err = pthread_mutexattr_init(&attr);
    if (err == 0) {
        // A thread that holds the lock may take it again, and must then put it once per get before
        // another thread gets in.
        err = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    }
    if (err == 0) {
        // The main thread (10) shares locks with the 97..99 threads: a
        // preempted holder must inherit their priority or the cyclic data
        // stalls.
        err = pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    }
    if (err == 0) {
        err = pthread_mutex_init(pMtx, &attr);
    }
    pthread_mutexattr_destroy(&attr);
    if (err != 0) {
        oxel_logErr("failed to initialize target lock: %i", err);
        return OXEL_ERR_INIT;
    }
    pLock->pTgt = pMtx;
    oxel_logDbg("target lock for module ID %u created", static_cast<unsigned>(pLock->usage));
    return OXEL_OK;
}

OXEL_STATUS_T oxel_targetLockGet(OXEL_LOCK_T* pLock, uint32_t timeout)
{
    OXEL_ASSERT(0 == timeout);
    const int err = pthread_mutex_lock(static_cast<pthread_mutex_t*>(pLock->pTgt));
    if (err != 0) {
        std::fprintf(stderr, "error, mutex lock failed: %i\n", err);
        oxel_targetHalt();
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_targetLockPut(OXEL_LOCK_T* pLock)
{
    const int err = pthread_mutex_unlock(static_cast<pthread_mutex_t*>(pLock->pTgt));
    // A recursive mutex refuses an unlock by a thread that does not own it, so an unbalanced put
    // ends here.
    if (err != 0) {
        std::fprintf(stderr, "error, mutex unlock failed: %i\n", err);
        oxel_targetHalt();
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_targetLockDelete(OXEL_LOCK_T* pLock)
{
    pthread_mutex_destroy(static_cast<pthread_mutex_t*>(pLock->pTgt));
    oxel_logDbg("target lock for module ID %u deleted", static_cast<unsigned>(pLock->usage));
    return OXEL_OK;
}
