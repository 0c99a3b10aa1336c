// Creates, takes, releases and deletes locks on top of the target layer, and halts the device on
// failures that callers could not handle. A hard lock has its own target object, while a soft lock
// is only a record that lockResolve turns into the shared mpLockSoft. oxel_lockInit creates that
// shared lock, so it has to run before a soft lock is used. The conditional takes are built on
// oxel_lockGet and oxel_lockPut and follow the same rules.
#define OXEL_ID OXEL_ID_LOCK
#include "oxel_includes.h"

namespace {

// The one lock that every soft lock stands for.
OXEL_LOCK_T* mpLockSoft = nullptr;
OXEL_STAGE_HANDLER_T mStageLockInit;
OXEL_STAGE_HANDLER_T mStageLockShutdown;

// Two soft locks resolve to the same target lock, so they exclude each other, and a thread that
// holds one and takes another asks for the same lock again.
OXEL_LOCK_T* lockResolve(OXEL_LOCK_T* pLock)
{
    OXEL_HALT_IF_INACTIVE(pLock);
    if (pLock->type == OXEL_LOCK_BINARY_SOFT) {
        OXEL_HALT_IF_INACTIVE(mpLockSoft);
        return mpLockSoft;
    }
    return pLock;
}

} // namespace

OXEL_STATUS_T oxel_lockInitPre(void)
{
    OXEL_STATUS_T res = oxel_mainStageReg(OXEL_STAGE_LOCK_PRE, &mStageLockInit, OXEL_STAGE_INIT, oxel_lockInit);
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_LOG_PRE, &mStageLockShutdown, OXEL_STAGE_SHUTDOWN, oxel_lockShutdown);
    }
    return res;
}

OXEL_STATUS_T oxel_lockInit(void)
{
    // The target layer comes first because creating mpLockSoft already calls
    // oxel_targetLockCreate.
    OXEL_RES_ERR_RET(oxel_targetLockInit(), "oxel_targetLockInit");
    OXEL_RES_ERR_RET(oxel_lockCreate(OXEL_LOCK_BINARY, &mpLockSoft, 0, 1, OXEL_ID_LOCK), "oxel_lockCreate");
    return OXEL_OK;
}

OXEL_STATUS_T oxel_lockShutdown(void)
{
    return oxel_targetLockShutdown();
}

OXEL_STATUS_T oxel_lockCreate(OXEL_LOCK_TYPE_T lockType, OXEL_LOCK_T** ppLock, uint32_t valInit, uint32_t valMax,
                              OXEL_ID_T usage)
{
    OXEL_HALT_IF_NULL(ppLock);
    OXEL_ASSERT(NULL == *ppLock);
    // Binary types ignore the caller's counts: passing 5 and 9 still gives 0 and 1.
    if (lockType == OXEL_LOCK_BINARY || lockType == OXEL_LOCK_BINARY_SOFT) {
        valInit = 0;
        valMax = 1;
    }
    OXEL_STATUS_T res = oxel_memCalloc(ppLock, sizeof(OXEL_LOCK_T));
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_LOCK, 135, 135, 0, 0, OXEL_LOG_SEV_ERROR, "allocating lock structure failed");
        return res;
    }
    OXEL_LOCK_T* pLock = *ppLock;
    pLock->type = lockType;
    pLock->usage = usage;
    if (lockType != OXEL_LOCK_BINARY_SOFT) {
        res = oxel_targetLockCreate(lockType, pLock, valInit, valMax);
        if (OXEL_RES_ERR(res)) {
            oxel_lmLog(OXEL_ID_LOCK, 136, 136, 0, 0, OXEL_LOG_SEV_ERROR, "failed to create lock on target");
            return res;
        }
    }
    // Set last, so the active checks accept a lock only once its creation has succeeded.
    pLock->active.store(OXEL_TRUE);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_lockGet(OXEL_LOCK_T* pLock, uint32_t timeout)
{
    pLock = lockResolve(pLock);
    const OXEL_STATUS_T res = oxel_targetLockGet(pLock, timeout);
    if (OXEL_RES_OK(res)) {
        return OXEL_OK;
    }
    // Only a finite wait may time out. The debug line takes oxel_logMtx with OXEL_LOCK_INFINITE,
    // so that nested take cannot come back into this branch.
    if (res == OXEL_ERR_LOCK_GET_TIMEOUT && timeout != OXEL_LOCK_INFINITE) {
        oxel_logDbg("Lock timeout");
        return res;
    }
    oxel_lmLog(OXEL_ID_LOCK, 137, 137, 0, 0, OXEL_LOG_SEV_ERROR, "Could not get lock, halting device.");
    oxel_targetHalt();
}

void oxel_lockPut(OXEL_LOCK_T* pLock)
{
    pLock = lockResolve(pLock);
    if (OXEL_RES_ERR(oxel_targetLockPut(pLock))) {
        oxel_lmLog(OXEL_ID_LOCK, 138, 138, 0, 0, OXEL_LOG_SEV_ERROR, "Could not release lock, halting device.");
        oxel_targetHalt();
    }
}

void oxel_lockDelete(OXEL_LOCK_T* pLock)
{
    OXEL_HALT_IF_INACTIVE(pLock);
    if (pLock->type != OXEL_LOCK_BINARY_SOFT) {
        if (OXEL_RES_ERR(oxel_targetLockDelete(pLock))) {
            oxel_lmLog(OXEL_ID_LOCK, 139, 139, 0, 0, OXEL_LOG_SEV_ERROR, "Lock could not be deleted - halt");
            oxel_targetHalt();
        }
    }
    pLock->active.store(OXEL_FALSE);
}

namespace {

// A null pVal, an unwanted value and a failed or timed-out take all give
// OXEL_ERR_LOCK_WRONG_STATE; the caller holds the lock only after OXEL_OK.
OXEL_STATUS_T lockGetIf(OXEL_LOCK_T* pLock, uint32_t timeout, const std::atomic<OXEL_BOOL_T>* pVal, bool wantTrue)
{
    // Any value other than OXEL_FALSE counts as set for the false test.
    auto matches = [&]() {
        const OXEL_BOOL_T val = pVal->load();
        return wantTrue ? (val == OXEL_TRUE) : (val == OXEL_FALSE);
    };
    if (pVal == nullptr || !matches()) {
        return OXEL_ERR_LOCK_WRONG_STATE;
    }
    if (OXEL_RES_ERR(oxel_lockGet(pLock, timeout))) {
        return OXEL_ERR_LOCK_WRONG_STATE;
    }
    // The value may have changed while this thread waited, so it is tested again under the lock,
    // which is given back on a mismatch.
    if (!matches()) {
        oxel_lockPut(pLock);
        return OXEL_ERR_LOCK_WRONG_STATE;
    }
    return OXEL_OK;
}

} // namespace

OXEL_STATUS_T oxel_lockGetIfTrue(OXEL_LOCK_T* pLock, uint32_t timeout, const std::atomic<OXEL_BOOL_T>* pVal)
{
    return lockGetIf(pLock, timeout, pVal, true);
}

OXEL_STATUS_T oxel_lockGetIfFalse(OXEL_LOCK_T* pLock, uint32_t timeout, const std::atomic<OXEL_BOOL_T>* pVal)
{
    return lockGetIf(pLock, timeout, pVal, false);
}
