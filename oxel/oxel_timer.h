// Timers: single-shot and periodic software timers with a callback. Low
// timers are checked and run by the main loop, high timers by the timer
// thread when their target timer expires.
#pragma once

#include "oxel_types.h"

struct OXEL_LOCK_T;

enum OXEL_TIMER_STATE_T : uint32_t {
    OXEL_TIMER_STATE_UNKNOWN = 0,   // created, never set up
    OXEL_TIMER_STATE_SETUP = 1,     // configured, not running
    OXEL_TIMER_STATE_ACTIVE = 2,    // armed
    OXEL_TIMER_STATE_RUN = 3,       // its callback is executing
    OXEL_TIMER_STATE_DELETE = 4,
};

constexpr OXEL_TIMESTAMP_T OXEL_TIMER_PERIOD_WARN = 120000;
constexpr uint32_t OXEL_TIMER_LOAD_CNT = 10;

// Every field is read and written under pLock, except what the main loop's
// walk and the timer thread read without it: the links, state and expire.
// The record is never freed, and a deleted timer keeps its lock, so an expiry
// that is still on its way finds a valid (deleted) timer.
struct OXEL_TIMER_T {
    OXEL_TIMER_T* pPrev;                    // changed under the module lock only
    std::atomic<OXEL_TIMER_T*> pNext;
    std::atomic<OXEL_TIMER_STATE_T> state;
    OXEL_TIMER_STATE_T stateNext;           // UNKNOWN: no request while the callback runs
    OXEL_TIMER_CB_T pFunc;
    void* pArg;
    std::atomic<OXEL_TIMESTAMP_T> expire;   // 64 bits: atomic also on a 32-bit board
    OXEL_TIMESTAMP_T period;
    OXEL_TIMER_TYPE_T type;
    OXEL_FUNC_NORET_T pCbFunc;              // one-shot "stopped" callback
    void* pCbArg;
    OXEL_TIMER_PRIO_T prio;
    OXEL_LOCK_T* pLock;
    void* pTgt;
    // Expiries of a high periodic timer that passed while the timer thread
    // was late, before the one being executed (the target timer's overrun).
    std::atomic<uint32_t> cntMissed;
};

OXEL_STATUS_T oxel_timerInitPre(void);
OXEL_STATUS_T oxel_timerInit(void);
OXEL_STATUS_T oxel_timerCreate(OXEL_TIMER_T** ppTmr, OXEL_TIMER_PRIO_T prio);
// A periodic timer needs a period above 0; a single-shot one with 0 expires
// at once. A single-shot timer is re-armed only by a setup with startFlag.
OXEL_STATUS_T oxel_timerSetup(OXEL_TIMER_T* pTmr, OXEL_TIMER_TYPE_T type, OXEL_TIMESTAMP_T period,
                              OXEL_TIMER_CB_T pFunc, void* pArg, OXEL_BOOL_T startFlag);
OXEL_STATUS_T oxel_timerStart(OXEL_TIMER_T* pTmr);
OXEL_STATUS_T oxel_timerStop(OXEL_TIMER_T* pTmr);
OXEL_STATUS_T oxel_timerStopCb(OXEL_TIMER_T* pTmr, OXEL_FUNC_NORET_T pFunc, void* pArg);
// Sets the caller's handle to NULL at once; a timer whose callback is running
// is deleted when the callback returns.
OXEL_STATUS_T oxel_timerDelete(OXEL_TIMER_T** ppTmr);
OXEL_TIMESTAMP_T oxel_timerTsGet(void);
OXEL_STATUS_T oxel_timerSleep(OXEL_TIMESTAMP_T delay);
void oxel_timerRunSoft(void);
void oxel_timerRun(OXEL_BOOL_T flgPrioHard);
void oxel_timerExec(OXEL_TIMER_T* pTmr);
// One execution that stands for cntMissed earlier expiries as well; the
// callback reads the count with oxel_timerMissedGet.
void oxel_timerExecMissed(OXEL_TIMER_T* pTmr, uint32_t cntMissed);
uint32_t oxel_timerMissedGet(const OXEL_TIMER_T* pTmr);
// Optional load measurement; the body fits a task.
OXEL_STATUS_T oxel_timerLoadThread(void* pArg);
uint32_t oxel_timerLoadAvg(void);
