// Start-up engine: pre-init table, stages 1 to 39, main-loop registry and
// passes, module-callback registry, shutdown after a failed start-up.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"

// Declares the numbered start-up steps and the linked records through which modules attach their
// work to these steps, to the main loop and to callback lists. A module registers a stage handler
// under a stage id and a direction, as oxel_netInitPre does for OXEL_STAGE_NET_PRE. Callbacks are
// filed by idMod and then by idCb, and are stored under one no-argument function type whatever
// their real signature. The two FOREACH macros walk these lists without a lock and cast each
// function back to the type their user names, so that type must be the one the function really
// has.
enum OXEL_STAGES_T : uint32_t {
    OXEL_STAGE_MIN = 0,
    OXEL_STAGE_TARGET_PRE = 1,
    OXEL_STAGE_TARGET = 2,
    OXEL_STAGE_BOARD_PRE = 3,
    OXEL_STAGE_BOARD = 4,
    OXEL_STAGE_LOG_EARLY = 5,
    OXEL_STAGE_MEM_PRE = 6,
    OXEL_STAGE_MEM = 7,
    OXEL_STAGE_LOCK_PRE = 8,
    OXEL_STAGE_LOCK = 9,
    OXEL_STAGE_LOG_PRE = 10,
    OXEL_STAGE_LOG = 11,
    OXEL_STAGE_TIMER_PRE = 12,
    OXEL_STAGE_TIMER = 13,
    OXEL_STAGE_CM_MOD_REG = 14,
    OXEL_STAGE_CM_INIT = 15,
    OXEL_STAGE_CM_NVS_PRE = 16,
    OXEL_STAGE_CM_MOD_ADD = 17,
    OXEL_STAGE_CM_NVS = 18,
    OXEL_STAGE_CM = 19,
    OXEL_STAGE_STAT_PRE = 20,
    OXEL_STAGE_STAT = 21,
    OXEL_STAGE_QUEUE_PRE = 22,
    OXEL_STAGE_QUEUE = 23,
    OXEL_STAGE_TASK_PRE = 24,
    OXEL_STAGE_TASK = 25,
    OXEL_STAGE_ETH_PRE = 26,
    OXEL_STAGE_ETH = 27,
    OXEL_STAGE_NET_PRE = 28,
    OXEL_STAGE_NET = 29,
    OXEL_STAGE_UTIL_PRE = 30,
    OXEL_STAGE_UTIL = 31,
    OXEL_STAGE_CLI_PRE = 32,
    OXEL_STAGE_CLI = 33,
    OXEL_STAGE_DUX_PRE = 34,
    OXEL_STAGE_DUX = 35,
    OXEL_STAGE_MODULES_PRE = 36,
    OXEL_STAGE_MODULES = 37,
    OXEL_STAGE_OXEL_PRE = 38,
    OXEL_STAGE_OXEL = 39,
    // Exclusive bound, one above the last stage, so a valid stage id lies strictly between
    // OXEL_STAGE_MIN and this value.
    OXEL_STAGE_MAX = 40,
};

// One stage id can carry handlers for both directions: the network module registers its init and
// its shutdown handler under the same id, and dir tells them apart.
enum OXEL_STAGE_DIR_T : uint32_t { OXEL_STAGE_INIT = 0, OXEL_STAGE_SHUTDOWN = 1 };

// Belongs to the registering module (a static of it); linked, never copied.
struct OXEL_STAGE_HANDLER_T {
    OXEL_STAGES_T id;
    OXEL_STAGE_DIR_T dir;
    OXEL_BOOL_T flgSucceed;
    OXEL_FUNC_RET_NOARG_T func;     // handler without argument
    OXEL_FUNC_RET_T funcArg;        // handler with argument (registered with one)
    void* pArgFunc;
    // The link is part of the record, so a record can sit in one list position at a time; a module
    // that registers three handlers needs three records.
    OXEL_STAGE_HANDLER_T* next;
};

struct OXEL_MAIN_LOOP_T {
    // When flgParam is set, the pointer has to be cast back to OXEL_FUNC_NORET_T before the call,
    // because calling a function through the wrong type is undefined behaviour.
    OXEL_FUNC_NORET_NOARG_T pFunc;  // holds an OXEL_FUNC_NORET_T when flgParam is set
    void* pParam;
    OXEL_BOOL_T flgExec;
    OXEL_BOOL_T flgParam;
    OXEL_MAIN_LOOP_T* pNext;
};

// Callback lists are appended during start-up while other threads may already
// raise them, so their links are published atomically.
struct OXEL_MAIN_CB_T {
    // An appender must fill in idCb and func before it stores this link with release order: the
    // FOREACH macros load it with acquire and then read both fields at once.
    std::atomic<OXEL_MAIN_CB_T*> pNext;
    uint32_t idCb;
    OXEL_FUNC_RET_NOARG_T func;
};

struct OXEL_MAIN_CB_MOD_T {
    std::atomic<OXEL_MAIN_CB_MOD_T*> pNext;
    uint32_t idMod;
    // Head of this module's callbacks. Null means that none is registered yet, and the FOREACH
    // macros then pass on to the next module.
    std::atomic<OXEL_MAIN_CB_T*> pCbs;
};

extern std::atomic<OXEL_BOOL_T> OXEL_flagShutdown;

OXEL_STATUS_T oxel_init(void);
OXEL_BOOL_T oxel_isInitialized(void);
void oxel_shutdown(void);
OXEL_STATUS_T oxel_mainStageReg(OXEL_STAGES_T id, OXEL_STAGE_HANDLER_T* pStage, OXEL_STAGE_DIR_T dir,
                                OXEL_FUNC_RET_NOARG_T func);
OXEL_STATUS_T oxel_mainStageArgReg(OXEL_STAGES_T id, OXEL_STAGE_HANDLER_T* pStage, OXEL_STAGE_DIR_T dir,
                                   OXEL_FUNC_RET_T func, void* pArgFunc);
OXEL_STATUS_T oxel_mainStageProcess(OXEL_STAGE_DIR_T dir, OXEL_STAGES_T id);
OXEL_STATUS_T oxel_mainLoopInit(void);
OXEL_STATUS_T oxel_mainLoopReg(OXEL_FUNC_NORET_NOARG_T pFunc);
OXEL_STATUS_T oxel_mainLoopParamReg(OXEL_FUNC_NORET_T pFunc, void* pParam);
void oxel_loop(void);
OXEL_STATUS_T oxel_mainCbListReg(OXEL_MAIN_CB_MOD_T** ppCbMod, uint32_t idMod);
OXEL_STATUS_T oxel_mainCbReg(uint32_t idMod, uint32_t idCb, OXEL_FUNC_RET_NOARG_T func);
// Both FOREACH macros start from this head; a null head makes them do nothing. The arguments given
// to a macro are evaluated anew for each matching callback, so with two matches an argument such
// as i++ would run twice.
OXEL_MAIN_CB_MOD_T* oxel_mainCbListGet(void);
uint32_t oxel_mainStageGet(void);
OXEL_STATUS_T oxel_globInit(void);

// Application hooks; the framework's defaults do nothing.
OXEL_STATUS_T appl_init(void);
OXEL_STATUS_T appl_setup(void);
void appl_loop(void);

// Calls every callback registered under (idMod, idCb), in registration order.
#define OXEL_MAIN_CB_FOREACH(idMod_, idCb_, type, ...)                                                 \
    do {                                                                                               \
        for (OXEL_MAIN_CB_MOD_T* pMod_ = oxel_mainCbListGet(); pMod_ != nullptr;                       \
             pMod_ = pMod_->pNext.load(std::memory_order_acquire)) {                                   \
            if (pMod_->idMod != static_cast<uint32_t>(idMod_)) continue;                               \
            for (OXEL_MAIN_CB_T* pCb_ = pMod_->pCbs.load(std::memory_order_acquire); pCb_ != nullptr;  \
                 pCb_ = pCb_->pNext.load(std::memory_order_acquire)) {                                 \
                if (pCb_->idCb == static_cast<uint32_t>(idCb_)) {                                      \
                    (void)OXEL_FUNC_CAST<type>(pCb_->func)(__VA_ARGS__);                             \
                }                                                                                      \
            }                                                                                          \
        }                                                                                              \
    } while (0)

// As above, but each result goes to the caller's `res`; stops at the first
// error and does not start when `res` already holds one.
#define OXEL_MAIN_CB_FOREACH_RES(idMod_, idCb_, type, ...)                                             \
    do {                                                                                               \
        for (OXEL_MAIN_CB_MOD_T* pMod_ = oxel_mainCbListGet(); pMod_ != nullptr && OXEL_RES_OK(res);   \
             pMod_ = pMod_->pNext.load(std::memory_order_acquire)) {                                   \
            if (pMod_->idMod != static_cast<uint32_t>(idMod_)) continue;                               \
            for (OXEL_MAIN_CB_T* pCb_ = pMod_->pCbs.load(std::memory_order_acquire);                   \
                 pCb_ != nullptr && OXEL_RES_OK(res); pCb_ = pCb_->pNext.load(std::memory_order_acquire)) { \
                if (pCb_->idCb == static_cast<uint32_t>(idCb_)) {                                      \
                    res = OXEL_FUNC_CAST<type>(pCb_->func)(__VA_ARGS__);                             \
                }                                                                                      \
            }                                                                                          \
        }                                                                                              \
    } while (0)
