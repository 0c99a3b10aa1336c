#define OXEL_ID OXEL_ID_TMR
#include "oxel_includes.h"
#include "oxel_task.h"
#include "oxel_timer.h"

// Lock order: a timer's lock before gMtxTimer (the lists). No timer lock is
// held while a timer callback or a stop callback runs.
//
// The lists are walked without a lock (the main loop's check, the timer
// thread's look-up) and changed under gMtxTimer. Records are never freed and
// an unlinked timer keeps its pNext, so a walk standing on a timer that is
// being deleted still finds its way on.

namespace {

std::atomic<OXEL_BOOL_T> gTimerInit{OXEL_FALSE};
OXEL_LOCK_T* gMtxTimer = nullptr;
std::atomic<OXEL_TIMER_T*> gListTmrSoft{nullptr};
std::atomic<OXEL_TIMER_T*> gListTmrHard{nullptr};

// Written by the load thread, read by oxel_timerLoadAvg on any thread.
std::atomic<uint32_t> mLoadSamples[OXEL_TIMER_LOAD_CNT];
std::atomic<uint32_t> mLoadRef{0};
uint32_t mLoadIdx = 0;

OXEL_STAGE_HANDLER_T mStageTimerInit;

std::atomic<OXEL_TIMER_T*>& listOf(const OXEL_TIMER_T* pTmr)
{
    return (pTmr->prio == OXEL_TIMER_HIGH) ? gListTmrHard : gListTmrSoft;
}

// The link is the last store: a concurrent walk sees the timer whole or not.
void listAppend(OXEL_TIMER_T* pTmr)
{
    OXEL_LOCK_GUARD_T guard(gMtxTimer);
    std::atomic<OXEL_TIMER_T*>& head = listOf(pTmr);
    OXEL_TIMER_T* pLast = head.load();
    if (pLast == nullptr) {
        pTmr->pPrev = nullptr;
        head.store(pTmr, std::memory_order_release);
        return;
    }
    while (pLast->pNext.load() != nullptr) {
        pLast = pLast->pNext.load();
    }
    pTmr->pPrev = pLast;
    pLast->pNext.store(pTmr, std::memory_order_release);
}

void listUnlink(OXEL_TIMER_T* pTmr)
{
    OXEL_LOCK_GUARD_T guard(gMtxTimer);
    OXEL_TIMER_T* pNext = pTmr->pNext.load();
    if (pTmr->pPrev != nullptr) {
        pTmr->pPrev->pNext.store(pNext, std::memory_order_release);
    } else {
        listOf(pTmr).store(pNext, std::memory_order_release);
    }
    if (pNext != nullptr) {
        pNext->pPrev = pTmr->pPrev;
    }
}

bool listHas(const std::atomic<OXEL_TIMER_T*>& head, const OXEL_TIMER_T* pTmr)
{
    for (OXEL_TIMER_T* p = head.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (p == pTmr) {
            return true;
        }
    }
    return false;
}

// Under the timer's lock. Marked deleted before the target timer goes, so an
// expiry still on its way is skipped; the lock stays for that expiry.
void deleteLocked(OXEL_TIMER_T* pTmr)
{
    pTmr->state.store(OXEL_TIMER_STATE_DELETE);
    pTmr->stateNext = OXEL_TIMER_STATE_UNKNOWN;
    listUnlink(pTmr);
    if (pTmr->prio == OXEL_TIMER_HIGH && pTmr->pTgt != nullptr) {
        if (OXEL_RES_ERR(oxel_targetTimerDelete(pTmr))) {
            oxel_lmLog(OXEL_ID_TMR, 253, 253, 0, 0, OXEL_LOG_SEV_ERROR, "timer could not be deleted in target");
            oxel_lmLogFinish();
        }
    }
}

bool deletePending(const OXEL_TIMER_T* pTmr)
{
    const OXEL_TIMER_STATE_T st = pTmr->state.load();
    return st == OXEL_TIMER_STATE_DELETE ||
           (st == OXEL_TIMER_STATE_RUN && pTmr->stateNext == OXEL_TIMER_STATE_DELETE);
}

// Under the timer's lock.
OXEL_STATUS_T stopLocked(OXEL_TIMER_T* pTmr)
{
    const OXEL_TIMER_STATE_T st = pTmr->state.load();
    if (st == OXEL_TIMER_STATE_DELETE) {
        return OXEL_OK;
    }
    OXEL_STATUS_T res = OXEL_OK;
    if (st == OXEL_TIMER_STATE_RUN) {
        // A pending deletion stays: the stop must not bring the timer back.
        if (pTmr->stateNext != OXEL_TIMER_STATE_DELETE) {
            pTmr->stateNext = OXEL_TIMER_STATE_SETUP;
        }
        res = OXEL_OK_TIMER_RUN;
    } else if (st != OXEL_TIMER_STATE_UNKNOWN) {
        pTmr->state.store(OXEL_TIMER_STATE_SETUP);
    }
    if (pTmr->prio == OXEL_TIMER_HIGH) {
        const OXEL_STATUS_T resTgt = oxel_targetTimerStop(pTmr);
        if (OXEL_RES_ERR(resTgt)) {
            return resTgt;
        }
    }
    return res;
}

// A timer that is due is marked RUN under its lock and its callback handed
// out; false when it is not active or the expiry is stale (from an arming
// that was stopped or replaced since: `now` comes before the stored expire).
bool execBegin(OXEL_TIMER_T* pTmr, OXEL_TIMESTAMP_T now, OXEL_TIMER_CB_T* ppFunc, void** ppArg)
{
    OXEL_LOCK_GUARD_T guard(pTmr->pLock);
    if (pTmr->state.load() != OXEL_TIMER_STATE_ACTIVE || now < pTmr->expire.load()) {
        return false;
    }
    pTmr->state.store(OXEL_TIMER_STATE_RUN);
    *ppFunc = pTmr->pFunc;
    *ppArg = pTmr->pArg;
    return true;
}

// After the callback, under the timer's lock: the next state, and the stop
// callback when the timer is stopped for good now (cleared, so it runs once).
OXEL_FUNC_NORET_T execEnd(OXEL_TIMER_T* pTmr, OXEL_TIMESTAMP_T now, void** ppCbArg)
{
    OXEL_LOCK_GUARD_T guard(pTmr->pLock);
    OXEL_FUNC_NORET_T pCbFunc = nullptr;
    OXEL_TIMER_STATE_T next = pTmr->stateNext;
    pTmr->stateNext = OXEL_TIMER_STATE_UNKNOWN;
    if (next == OXEL_TIMER_STATE_UNKNOWN) {
        next = (pTmr->type == OXEL_TIMER_PERIODIC) ? OXEL_TIMER_STATE_ACTIVE : OXEL_TIMER_STATE_SETUP;
        // A low timer's period counts from the pass that ran it; a high
        // timer is re-armed by its interval timer. One started again by its
        // callback keeps the expire that its start set.
        if (next == OXEL_TIMER_STATE_ACTIVE && pTmr->prio == OXEL_TIMER_LOW) {
            pTmr->expire.store(now + pTmr->period);
        }
    }
    if (next == OXEL_TIMER_STATE_DELETE || next == OXEL_TIMER_STATE_SETUP) {
        pCbFunc = pTmr->pCbFunc;
        *ppCbArg = pTmr->pCbArg;
        pTmr->pCbFunc = nullptr;
        pTmr->pCbArg = nullptr;
    }
    if (next == OXEL_TIMER_STATE_DELETE) {
        deleteLocked(pTmr);
    } else {
        pTmr->state.store(next);
    }
    return pCbFunc;
}

// One expiry; neither callback runs under the timer's lock.
void execOne(OXEL_TIMER_T* pTmr, OXEL_TIMESTAMP_T now)
{
    OXEL_TIMER_CB_T pFunc = nullptr;
    void* pArg = nullptr;
    if (!execBegin(pTmr, now, &pFunc, &pArg)) {
        return;
    }
    pFunc(pArg);
    void* pCbArg = nullptr;
    const OXEL_FUNC_NORET_T pCbFunc = execEnd(pTmr, now, &pCbArg);
    if (pCbFunc != nullptr) {
        pCbFunc(pCbArg);
    }
}

} // namespace

OXEL_STATUS_T oxel_timerInitPre(void)
{
    return oxel_mainStageReg(OXEL_STAGE_TIMER_PRE, &mStageTimerInit, OXEL_STAGE_INIT, oxel_timerInit);
}

OXEL_STATUS_T oxel_timerInit(void)
{
    OXEL_STATUS_T res = oxel_lockCreate(OXEL_LOCK_BINARY, &gMtxTimer, 0, 1, OXEL_ID_TMR);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_TMR, 239, 239, 0, 0, OXEL_LOG_SEV_ERROR, "failed to create timer lock");
        oxel_lmLogFinish();
        return res;
    }
    for (std::atomic<uint32_t>& sample : mLoadSamples) {
        sample.store(0);
    }
    mLoadRef.store(0);
    res = oxel_targetTimerInit();
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    res = oxel_mainLoopReg(oxel_timerRunSoft);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    gTimerInit.store(OXEL_TRUE);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_timerCreate(OXEL_TIMER_T** ppTmr, OXEL_TIMER_PRIO_T prio)
{
    if (gTimerInit.load() != OXEL_TRUE) {
        oxel_lmLog(OXEL_ID_TMR, 240, 240, 0, 0, OXEL_LOG_SEV_ERROR, "timer not initialized");
        oxel_lmLogFinish();
        return OXEL_ERR_INIT;
    }
    if (ppTmr == nullptr || *ppTmr != nullptr || (prio != OXEL_TIMER_LOW && prio != OXEL_TIMER_HIGH)) {
        oxel_lmLog(OXEL_ID_TMR, 241, 241, 0, 0, OXEL_LOG_SEV_ERROR, "timer pointer not properly initialized");
        oxel_lmLogFinish();
        return OXEL_ERR_PARAM;
    }
    OXEL_TIMER_T* pTmr = nullptr;
    OXEL_STATUS_T res = oxel_memCalloc(&pTmr, sizeof(OXEL_TIMER_T));
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_TMR, 242, 242, 0, 0, OXEL_LOG_SEV_ERROR, "failed to allocate timer");
        oxel_lmLogFinish();
        return res;
    }
    res = oxel_lockCreate(OXEL_LOCK_BINARY, &pTmr->pLock, 0, 1, OXEL_ID_TMR);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_TMR, 243, 243, 0, 0, OXEL_LOG_SEV_ERROR, "failed to create timer lock");
        oxel_lmLogFinish();
        return res;
    }
    pTmr->prio = prio;
    if (prio == OXEL_TIMER_HIGH) {
        res = oxel_targetTimerCreate(pTmr);
        if (OXEL_RES_ERR(res)) {
            oxel_lmLog(OXEL_ID_TMR, 244, 244, 0, 0, OXEL_LOG_SEV_ERROR, "failed to create target timer");
            oxel_lmLogFinish();
            return res;
        }
    }
    listAppend(pTmr);
    *ppTmr = pTmr;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_timerSetup(OXEL_TIMER_T* pTmr, OXEL_TIMER_TYPE_T type, OXEL_TIMESTAMP_T period,
                              OXEL_TIMER_CB_T pFunc, void* pArg, OXEL_BOOL_T startFlag)
{
    if (pTmr == nullptr) {
        oxel_lmLog(OXEL_ID_TMR, 245, 245, 0, 0, OXEL_LOG_SEV_ERROR, "timer is null");
        oxel_lmLogFinish();
        return OXEL_ERR_NULL_POINTER;
    }
    if (period > OXEL_TIMER_PERIOD_WARN) {
        oxel_lmLog(OXEL_ID_TMR, 246, 246, 4, 0, OXEL_LOG_SEV_WARNING, "timer period larger than $1");
        oxel_lmLogParamUINT32(static_cast<uint32_t>(OXEL_TIMER_PERIOD_WARN));
        oxel_lmLogFinish();
    }
    if (pFunc == nullptr) {
        oxel_lmLog(OXEL_ID_TMR, 247, 247, 0, 0, OXEL_LOG_SEV_ERROR, "timer callback not set");
        oxel_lmLogFinish();
        return OXEL_ERR_NULL_POINTER;
    }
    // An interval of 0 would disarm a POSIX timer, or expire in every pass.
    if ((type != OXEL_TIMER_SINGLE && type != OXEL_TIMER_PERIODIC) || (type == OXEL_TIMER_PERIODIC && period == 0)) {
        oxel_logErr("invalid timer type %u or period 0 of a periodic timer", static_cast<unsigned>(type));
        return OXEL_ERR_PARAM;
    }
    OXEL_LOCK_GUARD_T guard(pTmr->pLock);
    if (deletePending(pTmr)) {
        return OXEL_ERR_WRONG_STATE;
    }
    if (pTmr->state.load() == OXEL_TIMER_STATE_RUN) {
        pTmr->stateNext = OXEL_TIMER_STATE_SETUP;
    } else {
        pTmr->state.store(OXEL_TIMER_STATE_SETUP);
    }
    pTmr->expire.store(0);
    pTmr->period = period;
    pTmr->type = type;
    pTmr->pArg = pArg;
    pTmr->pFunc = pFunc;
    pTmr->pCbFunc = nullptr;
    pTmr->pCbArg = nullptr;
    if (startFlag == OXEL_TRUE) {
        return oxel_timerStart(pTmr);
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_timerStart(OXEL_TIMER_T* pTmr)
{
    if (pTmr == nullptr) {
        oxel_lmLog(OXEL_ID_TMR, 248, 248, 0, 0, OXEL_LOG_SEV_ERROR, "timer is null");
        oxel_lmLogFinish();
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_LOCK_GUARD_T guard(pTmr->pLock);
    const OXEL_TIMER_STATE_T st = pTmr->state.load();
    if (st == OXEL_TIMER_STATE_UNKNOWN || deletePending(pTmr)) {
        return OXEL_ERR_TIMER_START;
    }
    bool toNext = false;
    if (st == OXEL_TIMER_STATE_SETUP) {
        toNext = false;
    } else if (pTmr->stateNext == OXEL_TIMER_STATE_SETUP) {
        // Set up again from its own callback: armed when the callback returns.
        toNext = true;
    } else {
        oxel_lmLog(OXEL_ID_TMR, 249, 249, 0, 0, OXEL_LOG_SEV_ERROR, "timer already started");
        oxel_lmLogFinish();
        return OXEL_ERR_TIMER_STARTED;
    }
    // expire before state: the main loop's check reads them without the lock.
    pTmr->expire.store(oxel_timerTsGet() + pTmr->period);
    if (toNext) {
        pTmr->stateNext = OXEL_TIMER_STATE_ACTIVE;
    } else {
        pTmr->state.store(OXEL_TIMER_STATE_ACTIVE);
    }
    if (pTmr->prio == OXEL_TIMER_HIGH) {
        return oxel_targetTimerStart(pTmr);
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_timerStop(OXEL_TIMER_T* pTmr)
{
    if (pTmr == nullptr) {
        oxel_lmLog(OXEL_ID_TMR, 250, 250, 0, 0, OXEL_LOG_SEV_ERROR, "timer is null");
        oxel_lmLogFinish();
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_LOCK_GUARD_T guard(pTmr->pLock);
    return stopLocked(pTmr);
}

OXEL_STATUS_T oxel_timerStopCb(OXEL_TIMER_T* pTmr, OXEL_FUNC_NORET_T pFunc, void* pArg)
{
    if (pTmr == nullptr) {
        oxel_lmLog(OXEL_ID_TMR, 251, 251, 0, 0, OXEL_LOG_SEV_ERROR, "timer is null");
        oxel_lmLogFinish();
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_STATUS_T res = OXEL_OK;
    {
        OXEL_LOCK_GUARD_T guard(pTmr->pLock);
        res = stopLocked(pTmr);
        if (res == OXEL_OK_TIMER_RUN) {
            // Called by the executing thread once the callback has returned.
            pTmr->pCbFunc = pFunc;
            pTmr->pCbArg = pArg;
            return res;
        }
    }
    // Not running: no expiry can call the callback any more.
    if (pFunc != nullptr) {
        pFunc(pArg);
    }
    return res;
}

OXEL_STATUS_T oxel_timerDelete(OXEL_TIMER_T** ppTmr)
{
    if (ppTmr == nullptr || *ppTmr == nullptr) {
        oxel_lmLog(OXEL_ID_TMR, 252, 252, 0, 0, OXEL_LOG_SEV_ERROR, "timer not properly created");
        oxel_lmLogFinish();
        return OXEL_ERR_PARAM;
    }
    OXEL_TIMER_T* pTmr = *ppTmr;
    *ppTmr = nullptr;
    OXEL_LOCK_GUARD_T guard(pTmr->pLock);
    const OXEL_TIMER_STATE_T st = pTmr->state.load();
    if (st == OXEL_TIMER_STATE_DELETE) {
        return OXEL_OK;
    }
    if (st == OXEL_TIMER_STATE_RUN) {
        // Completed by the executing thread when the callback returns; the
        // target timer must not fire again meanwhile.
        pTmr->stateNext = OXEL_TIMER_STATE_DELETE;
        if (pTmr->prio == OXEL_TIMER_HIGH) {
            (void)oxel_targetTimerStop(pTmr);
        }
        return OXEL_OK;
    }
    // Not running, an armed timer included: disarmed and gone at once, so
    // its callback never runs again.
    deleteLocked(pTmr);
    return OXEL_OK;
}

OXEL_TIMESTAMP_T oxel_timerTsGet(void)
{
    return oxel_targetGetTimestamp();
}

OXEL_STATUS_T oxel_timerSleep(OXEL_TIMESTAMP_T delay)
{
    const OXEL_TIMESTAMP_T start = oxel_timerTsGet();
    while (oxel_timerTsGet() - start < delay) {
    }
    return OXEL_OK;
}

void oxel_timerRunSoft(void)
{
    if (gListTmrSoft.load(std::memory_order_acquire) != nullptr) {
        oxel_timerRun(OXEL_FALSE);
    }
}

void oxel_timerRun(OXEL_BOOL_T flgPrioHard)
{
    if (gTimerInit.load() != OXEL_TRUE) {
        return;
    }
    const OXEL_TIMESTAMP_T now = oxel_timerTsGet();
    const std::atomic<OXEL_TIMER_T*>& head = (flgPrioHard == OXEL_TRUE) ? gListTmrHard : gListTmrSoft;
    for (OXEL_TIMER_T* p = head.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (p->state.load() == OXEL_TIMER_STATE_ACTIVE && p->expire.load() <= now) {
            execOne(p, now);
        }
    }
}

void oxel_timerExec(OXEL_TIMER_T* pTmr)
{
    oxel_timerExecMissed(pTmr, 0);
}

void oxel_timerExecMissed(OXEL_TIMER_T* pTmr, uint32_t cntMissed)
{
    // Only a timer of ours is touched: the pointer comes with a signal.
    if (pTmr == nullptr || (!listHas(gListTmrHard, pTmr) && !listHas(gListTmrSoft, pTmr))) {
        return;
    }
    pTmr->cntMissed.store(cntMissed, std::memory_order_relaxed);
    execOne(pTmr, oxel_timerTsGet());
}

uint32_t oxel_timerMissedGet(const OXEL_TIMER_T* pTmr)
{
    return (pTmr != nullptr) ? pTmr->cntMissed.load(std::memory_order_relaxed) : 0;
}

OXEL_STATUS_T oxel_timerLoadThread(void* pArg)
{
    UNUSEDARG(pArg);
    auto running = [] { return OXEL_flagShutdown.load() != OXEL_TRUE; };
    while (gTimerInit.load() != OXEL_TRUE && running()) {
        (void)oxel_taskMsSleep(1, nullptr);
    }
    while (running()) {
        // Count busy iterations over one whole millisecond of the clock.
        const OXEL_TIMESTAMP_T t0 = oxel_timerTsGet();
        while (oxel_timerTsGet() == t0 && running()) {
        }
        const OXEL_TIMESTAMP_T t1 = oxel_timerTsGet();
        uint32_t cnt = 0;
        while (oxel_timerTsGet() == t1 && running()) {
            cnt++;
        }
        if (cnt > mLoadRef.load()) {
            mLoadRef.store(cnt);
        }
        mLoadSamples[mLoadIdx].store(cnt);
        mLoadIdx = (mLoadIdx + 1) % OXEL_TIMER_LOAD_CNT;
        (void)oxel_taskMsSleep(0, nullptr);
    }
    return OXEL_OK;
}

uint32_t oxel_timerLoadAvg(void)
{
    // Without a sample or a reference there is nothing to compare: 0 %.
    const uint64_t ref = mLoadRef.load();
    uint64_t sum = 0;
    uint64_t cnt = 0;
    for (const std::atomic<uint32_t>& sample : mLoadSamples) {
        const uint32_t v = sample.load();
        if (v != 0) {
            sum += v;
            cnt++;
        }
    }
    if (ref == 0 || cnt == 0) {
        return 0;
    }
    const uint64_t avgPercent = ((sum / cnt) * 100u) / ref;
    return (avgPercent >= 100u) ? 0u : static_cast<uint32_t>(100u - avgPercent);
}

// ---------------------------------------------------------------------------
// Target timers of a target without timers: nothing to arm, so a high timer
// never fires. A target with timers (Linux) defines its own, which replace
// these at link time.

__attribute__((weak)) OXEL_STATUS_T oxel_targetTimerInit(void)
{
    return OXEL_OK;
}

__attribute__((weak)) OXEL_STATUS_T oxel_targetTimerCreate(OXEL_TIMER_T* pTmr)
{
    UNUSEDARG(pTmr);
    return OXEL_OK;
}

__attribute__((weak)) OXEL_STATUS_T oxel_targetTimerStart(OXEL_TIMER_T* pTmr)
{
    UNUSEDARG(pTmr);
    return OXEL_OK;
}

__attribute__((weak)) OXEL_STATUS_T oxel_targetTimerStop(OXEL_TIMER_T* pTmr)
{
    UNUSEDARG(pTmr);
    return OXEL_OK;
}

__attribute__((weak)) OXEL_STATUS_T oxel_targetTimerDelete(OXEL_TIMER_T* pTmr)
{
    UNUSEDARG(pTmr);
    return OXEL_OK;
}
