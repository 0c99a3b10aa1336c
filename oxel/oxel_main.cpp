// Starts the system in numbered stages and then provides its main loop. oxel_init calls the
// functions of preInitTable, which can register stage handlers in one linked list, processes the
// stages from 1 up to OXEL_STAGE_OXEL, and finally runs the application's setup. oxel_loop walks a
// second list and calls the functions in it, possibly from several threads at once. A third
// structure keeps callbacks grouped by module id; its links are atomic, so it can be walked
// without a lock.
#define OXEL_ID OXEL_ID_MAIN
#include "oxel_includes.h"
#include "oxel_lm_emit.h"
#include "oxel_queue.h"
#include "oxel_task.h"
#include "oxel_timer.h"
#include "oxel_cm.h"
#include "oxel_util.h"
#include "oxel_net.h"
#include "oxel_mi_eth.h"

// Lock order: mpLockLoop is never held while a main-loop function runs.

std::atomic<OXEL_BOOL_T> OXEL_flagShutdown{OXEL_FALSE};

namespace {

// Touched by the process thread only (pre-init and stages).
OXEL_STAGE_HANDLER_T* pStageHandler = nullptr;
// 0 before the first stage, the number of the running stage during oxel_init, and OXEL_STAGE_MAX
// once all stages succeeded.
std::atomic<uint32_t> mStage{0};
std::atomic<OXEL_BOOL_T> oxel_flgInit{OXEL_FALSE};

// Walked by every thread that runs a pass; linked under mpLockLoop.
OXEL_MAIN_LOOP_T* pMainLoop = nullptr;
OXEL_LOCK_T* mpLockLoop = nullptr;

std::atomic<OXEL_MAIN_CB_MOD_T*> mpCbMod{nullptr};

OXEL_STAGE_HANDLER_T mStageMainLoopInit;

// Handlers of the same stage run in the order they were linked, so the order of this table also
// settles the order inside a stage.
const OXEL_FUNC_RET_NOARG_T preInitTable[] = {
    oxel_targetInitPre,  oxel_lockInitPre,      oxel_logInitPre,  oxel_lmInitPre,  oxel_lmEmitInitPre,
    oxel_memInitPre,     oxel_timerInitPre,     oxel_cmInitPre,   oxel_queuePoolInitPre, oxel_taskInitPre,
    oxel_ethInitPre,     oxel_netInitPre,       oxel_utilInitPre, oxel_globInit,
};
static_assert(ARRAY_ELEMENTS(preInitTable) == 14);

bool stageLinked(const OXEL_STAGE_HANDLER_T* pStage)
{
    for (const OXEL_STAGE_HANDLER_T* p = pStageHandler; p != nullptr; p = p->next) {
        if (p == pStage) {
            return true;
        }
    }
    return false;
}

// Links the caller's own record instead of a copy, so the record must stay in place while the list
// is in use. A handler needs a later stage than the running one: during stage 4, 5 is accepted and
// 4 is refused, and after a complete start every stage is refused.
OXEL_STATUS_T stageRegister(OXEL_STAGES_T id, OXEL_STAGE_HANDLER_T* pStage, OXEL_STAGE_DIR_T dir,
                            OXEL_FUNC_RET_NOARG_T func, OXEL_FUNC_RET_T funcArg, void* pArgFunc)
{
    if (pStage == nullptr || (func == nullptr && funcArg == nullptr)) {
        return OXEL_ERR_PARAM;
    }
    if (id <= mStage.load()) {
        oxel_logErr("trying to register stage handler for stage before current stage");
        return OXEL_ERR_WRONG_STATE;
    }
    if (id >= OXEL_STAGE_MAX) {
        return OXEL_ERR_PARAM;
    }
    // Linking a record twice would make the list a cycle.
    if (stageLinked(pStage)) {
        return OXEL_ERR_ALREADY_USED;
    }
    *pStage = OXEL_STAGE_HANDLER_T{};
    // The record is cleared only after the linked test: clearing one already in the list would
    // wipe its next pointer and lose the handlers behind it.
    pStage->id = id;
    pStage->dir = dir;
    pStage->func = func;
    pStage->funcArg = funcArg;
    pStage->pArgFunc = pArgFunc;
    LL_APPEND2(pStageHandler, pStage, next);
    return OXEL_OK;
}

OXEL_STATUS_T stageCall(OXEL_STAGE_HANDLER_T* pStage)
{
    if (pStage->funcArg != nullptr) {
        return pStage->funcArg(pStage->pArgFunc);
    }
    return pStage->func();
}

// A loop function may register another one during a pass, because oxel_loop gives mpLockLoop back
// before each call.
OXEL_STATUS_T mainLoopRegister(OXEL_MAIN_LOOP_T* pElem)
{
    // Before stage 9 no lock exists and no pass runs yet.
    if (mpLockLoop != nullptr) {
        OXEL_LOCK_GUARD_T guard(mpLockLoop);
        OXEL_LL_APPEND(pMainLoop, pElem);
    } else {
        OXEL_LL_APPEND(pMainLoop, pElem);
    }
    return OXEL_OK;
}

} // namespace

OXEL_STATUS_T oxel_init(void)
{
    OXEL_STATUS_T res = oxel_mainStageReg(OXEL_STAGE_LOCK, &mStageMainLoopInit, OXEL_STAGE_INIT, oxel_mainLoopInit);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // Runs ahead of preInitTable, so handlers the application registers here come before those of
    // the table in the same stage.
    res = appl_init();
    if (OXEL_RES_ERR(res)) {
        oxel_shutdown();
        return res;
    }
    for (OXEL_FUNC_RET_NOARG_T fn : preInitTable) {
        res = fn();
        if (OXEL_RES_ERR(res)) {
            return res;
        }
    }
    for (uint32_t stage = 1; OXEL_RES_OK(res) && stage <= OXEL_STAGE_OXEL; stage++) {
        mStage.store(stage);
        res = oxel_mainStageProcess(OXEL_STAGE_INIT, static_cast<OXEL_STAGES_T>(stage));
    }
    if (OXEL_RES_ERR(res)) {
        oxel_shutdown();
        return res;
    }
    mStage.store(OXEL_STAGE_MAX);
    oxel_lmLog(OXEL_ID_MAIN, 143, 143, 0, 0, OXEL_LOG_SEV_INFO, "OXEL initialized");

    res = appl_setup();
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_MAIN, 146, 146, 0, 0, OXEL_LOG_SEV_ERROR, "application setup failed");
        return res;
    }
    // Registered only after appl_setup succeeded, so a pass on another thread does not call
    // appl_loop too early.
    res = oxel_mainLoopReg(appl_loop);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_MAIN, 147, 147, 0, 0, OXEL_LOG_SEV_ERROR, "registering application loop failed");
        return res;
    }
    oxel_memInitDone();
    oxel_flgInit.store(OXEL_TRUE);
    return OXEL_OK;
}

OXEL_BOOL_T oxel_isInitialized(void)
{
    return oxel_flgInit.load();
}

uint32_t oxel_mainStageGet(void)
{
    return mStage.load();
}

// The log is dumped before OXEL_flagShutdown is raised. The stages are then visited from the
// highest down to 1, and the first error ends the walk.
void oxel_shutdown(void)
{
    oxel_lmEmitLogDump();
    OXEL_flagShutdown.store(OXEL_TRUE);
    OXEL_STATUS_T res = OXEL_OK;
    for (uint32_t stage = OXEL_STAGE_OXEL; stage >= 1 && OXEL_RES_OK(res); stage--) {
        res = oxel_mainStageProcess(OXEL_STAGE_SHUTDOWN, static_cast<OXEL_STAGES_T>(stage));
    }
}

OXEL_STATUS_T oxel_mainStageReg(OXEL_STAGES_T id, OXEL_STAGE_HANDLER_T* pStage, OXEL_STAGE_DIR_T dir,
                                OXEL_FUNC_RET_NOARG_T func)
{
    return stageRegister(id, pStage, dir, func, nullptr, nullptr);
}

OXEL_STATUS_T oxel_mainStageArgReg(OXEL_STAGES_T id, OXEL_STAGE_HANDLER_T* pStage, OXEL_STAGE_DIR_T dir,
                                   OXEL_FUNC_RET_T func, void* pArgFunc)
{
    return stageRegister(id, pStage, dir, nullptr, func, pArgFunc);
}

OXEL_STATUS_T oxel_mainStageProcess(OXEL_STAGE_DIR_T dir, OXEL_STAGES_T id)
{
    // next is read after the handler returns, so records it appended are still passed by this
    // walk; their later stage number keeps them from running now.
    for (OXEL_STAGE_HANDLER_T* p = pStageHandler; p != nullptr; p = p->next) {
        if (p->id != id || p->dir != dir) {
            continue;
        }
        if (dir == OXEL_STAGE_INIT) {
            const OXEL_STATUS_T res = stageCall(p);
            if (OXEL_RES_ERR(res)) {
                return res;
            }
            p->flgSucceed = OXEL_TRUE;
        } else if (p->flgSucceed == OXEL_TRUE) {
            const OXEL_STATUS_T res = stageCall(p);
            if (OXEL_RES_ERR(res)) {
                return res;
            }
        }
    }
    return OXEL_OK;
}

// Until this handler has run, oxel_loop returns at once and registrations go into the list without
// a lock.
OXEL_STATUS_T oxel_mainLoopInit(void)
{
    return oxel_lockCreate(OXEL_LOCK_BINARY, &mpLockLoop, 0, 1, OXEL_ID_MAIN);
}

OXEL_STATUS_T oxel_mainLoopReg(OXEL_FUNC_NORET_NOARG_T pFunc)
{
    OXEL_MAIN_LOOP_T* pElem = nullptr;
    const OXEL_STATUS_T res = oxel_memCalloc(&pElem, sizeof(OXEL_MAIN_LOOP_T));
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_MAIN, 148, 148, 0, 0, OXEL_LOG_SEV_ERROR, "failed to allocate main loop element");
        return res;
    }
    pElem->pFunc = pFunc;
    return mainLoopRegister(pElem);
}

OXEL_STATUS_T oxel_mainLoopParamReg(OXEL_FUNC_NORET_T pFunc, void* pParam)
{
    OXEL_MAIN_LOOP_T* pElem = nullptr;
    const OXEL_STATUS_T res = oxel_memCalloc(&pElem, sizeof(OXEL_MAIN_LOOP_T));
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_MAIN, 149, 149, 0, 0, OXEL_LOG_SEV_ERROR, "failed to allocate main loop element");
        return res;
    }
    // Converted back to its own type before the call.
    pElem->pFunc = OXEL_FUNC_CAST<OXEL_FUNC_NORET_NOARG_T>(pFunc);
    // pParam is handed over again on later passes, so what it points to must outlive the loop.
    pElem->pParam = pParam;
    pElem->flgParam = OXEL_TRUE;
    return mainLoopRegister(pElem);
}

// Several threads may run passes together. flgExec keeps an element from being entered twice:
// while thread A is inside the first function, thread B finds its flag set and moves on to the
// second. The flag belongs to the element, so a function registered twice can still overlap with
// itself.
void oxel_loop(void)
{
    if (mpLockLoop == nullptr) {
        return;
    }
    if (OXEL_RES_ERR(oxel_lockGet(mpLockLoop, OXEL_LOCK_INFINITE))) {
        return;
    }
    OXEL_MAIN_LOOP_T* pElem = pMainLoop;
    while (pElem != nullptr) {
        // Held here: links and flags of the list are read under the lock only.
        if (pElem->flgExec == OXEL_TRUE) {
            pElem = pElem->pNext;
            continue;
        }
        pElem->flgExec = OXEL_TRUE;
        oxel_lockPut(mpLockLoop);
        if (pElem->flgParam == OXEL_TRUE) {
            OXEL_FUNC_CAST<OXEL_FUNC_NORET_T>(pElem->pFunc)(pElem->pParam);
        } else {
            pElem->pFunc();
        }
        if (OXEL_RES_ERR(oxel_lockGet(mpLockLoop, OXEL_LOCK_INFINITE))) {
            return;
        }
        pElem->flgExec = OXEL_FALSE;
        pElem = pElem->pNext;
    }
    oxel_lockPut(mpLockLoop);
}

// Finds or creates the node of a module. OXEL_OK_EXISTS has to pass the error check in
// oxel_mainCbReg, or a module could hold only one callback. Appending takes no lock, so
// registrations must not overlap.
OXEL_STATUS_T oxel_mainCbListReg(OXEL_MAIN_CB_MOD_T** ppCbMod, uint32_t idMod)
{
    if (ppCbMod == nullptr) {
        return OXEL_ERR_PARAM;
    }
    OXEL_MAIN_CB_MOD_T* pLast = nullptr;
    for (OXEL_MAIN_CB_MOD_T* p = mpCbMod.load(); p != nullptr; p = p->pNext.load()) {
        if (p->idMod == idMod) {
            *ppCbMod = p;
            return OXEL_OK_EXISTS;
        }
        pLast = p;
    }
    OXEL_MAIN_CB_MOD_T* pNew = nullptr;
    const OXEL_STATUS_T res = oxel_memCalloc(&pNew, sizeof(OXEL_MAIN_CB_MOD_T));
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_MAIN, 155, 155, 0, 0, OXEL_LOG_SEV_ERROR, "failed to allocate callback module data");
        return res;
    }
    pNew->idMod = idMod;
    // Published complete: a raising thread sees it whole or not at all.
    if (pLast == nullptr) {
        mpCbMod.store(pNew, std::memory_order_release);
    } else {
        pLast->pNext.store(pNew, std::memory_order_release);
    }
    *ppCbMod = pNew;
    return OXEL_OK;
}

// Repeated ids are not searched for: registering the same idCb twice keeps two entries, in
// registration order.
OXEL_STATUS_T oxel_mainCbReg(uint32_t idMod, uint32_t idCb, OXEL_FUNC_RET_NOARG_T func)
{
    OXEL_MAIN_CB_MOD_T* pMod = nullptr;
    OXEL_STATUS_T res = oxel_mainCbListReg(&pMod, idMod);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to create or get callback list");
        return res;
    }
    OXEL_MAIN_CB_T* pCb = nullptr;
    res = oxel_memCalloc(&pCb, sizeof(OXEL_MAIN_CB_T));
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_MAIN, 157, 157, 0, 0, OXEL_LOG_SEV_ERROR, "failed to allocate callback data");
        return res;
    }
    pCb->idCb = idCb;
    pCb->func = func;
    OXEL_MAIN_CB_T* pLast = pMod->pCbs.load();
    if (pLast == nullptr) {
        pMod->pCbs.store(pCb, std::memory_order_release);
        return OXEL_OK;
    }
    while (pLast->pNext.load() != nullptr) {
        pLast = pLast->pNext.load();
    }
    pLast->pNext.store(pCb, std::memory_order_release);
    return OXEL_OK;
}

OXEL_MAIN_CB_MOD_T* oxel_mainCbListGet(void)
{
    // Pairs with the release store of the list head in oxel_mainCbListReg; null means that no
    // module has registered yet.
    return mpCbMod.load(std::memory_order_acquire);
}
