#define OXEL_ID OXEL_ID_TGT
#include "oxel_includes.h"
#include "oxel_task.h"
#include "oxel_timer.h"
#include "oxel_target_timer.h"

#include <csignal>
#include <cerrno>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

// High-priority timers are POSIX timers on the monotonic clock. Each sends
// SIGRTMIN with its timer's address directly to the timer thread
// (SIGEV_THREAD_ID): SIGRTMIN is blocked in every thread from main on, so
// no other thread takes a timer expiry.
//
// The clock lives in this file too, and the timer module needs it: so this
// file is always linked, and its timer functions replace the timer module's
// do-nothing defaults.

namespace {

// The timer thread's Linux thread id, -1 until that thread runs.
std::atomic<pid_t> tidTimer{-1};
OXEL_TASK_T* mpTaskTimer = nullptr;
std::atomic<OXEL_TGT_TIMESTAMP_HOOK_T> mpTimestampHook{nullptr};

constexpr long OXEL_TGT_TIMER_WAIT_NS = 100;
// Bounds the start-up wait for the timer thread, so start-up fails instead
// of hanging when the thread never runs.
constexpr uint64_t OXEL_TGT_TIMER_WAIT_MAX_NS = 5000000000ull;
// How often the timer thread looks at the shutdown flag.
constexpr long OXEL_TGT_TIMER_POLL_NS = 100000000;

// The target part of a high timer. A POSIX timer id may be 0, so pTgt
// points to the id instead of holding it: NULL then means "no timer".
struct OXEL_TGT_TIMER_T {
    timer_t id;
};

uint64_t monoNs(void)
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

timer_t timerId(const OXEL_TIMER_T* pTmr)
{
    return static_cast<const OXEL_TGT_TIMER_T*>(pTmr->pTgt)->id;
}

struct timespec msToTs(OXEL_TIMESTAMP_T ms)
{
    // A period beyond the range of time_t (a 32-bit board) is cut to it.
    constexpr OXEL_TIMESTAMP_T maxSec = static_cast<OXEL_TIMESTAMP_T>(INT32_MAX);
    OXEL_TIMESTAMP_T sec = ms / 1000u;
    if (sec > maxSec) {
        sec = maxSec;
    }
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
    return ts;
}

uint16_t usageOf(const OXEL_TIMER_T* pTmr)
{
    return (pTmr->pLock != nullptr) ? pTmr->pLock->usage : OXEL_ID_TMR;
}

} // namespace

OXEL_STATUS_T oxel_targetTimerInit(void)
{
    const OXEL_STATUS_T res = oxel_taskCreate(&mpTaskTimer, "OXEL Timer", oxel_targetTimerThread, nullptr,
                                              OXEL_TASK_PRIO_HIGHEST, OXEL_TASK_STACK_DEFAULT, OXEL_TRUE);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    const uint64_t start = monoNs();
    while (tidTimer.load() < 0) {
        if (monoNs() - start > OXEL_TGT_TIMER_WAIT_MAX_NS) {
            oxel_logErr("timer thread did not start");
            return OXEL_ERR_TIMER_INIT;
        }
        struct timespec ts {0, OXEL_TGT_TIMER_WAIT_NS};
        nanosleep(&ts, nullptr);
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_targetTimerThread(void* pArg)
{
    UNUSEDARG(pArg);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGRTMIN);
    // Blocked before the id is published: no expiry can reach a handler.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    tidTimer.store(gettid());
    while (OXEL_flagShutdown.load() != OXEL_TRUE) {
        siginfo_t info {};
        const struct timespec timeout {0, OXEL_TGT_TIMER_POLL_NS};
        if (sigtimedwait(&set, &info, &timeout) != SIGRTMIN) {
            continue;
        }
        // Only a POSIX timer carries a timer; a SIGRTMIN sent to the process
        // by anyone else has no timer in its value.
        if (info.si_code != SI_TIMER) {
            continue;
        }
        // A periodic timer whose signal was still pending at its next
        // expiry sends no second one: the kernel counts it in si_overrun.
        const uint32_t missed = (info.si_overrun > 0) ? static_cast<uint32_t>(info.si_overrun) : 0;
        oxel_tgtTimerExpiryBegin();
        oxel_timerExecMissed(static_cast<OXEL_TIMER_T*>(info.si_value.sival_ptr), missed);
        oxel_tgtTimerExpiryEnd();
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_targetTimerCreate(OXEL_TIMER_T* pTmr)
{
    OXEL_ASSERT(NULL == pTmr->pTgt);
    const pid_t tid = tidTimer.load();
    if (tid < 0) {
        return OXEL_ERR_TIMER_CREATE;
    }
    struct sigevent sev {};
    sev.sigev_notify = SIGEV_THREAD_ID;
    sev.sigev_signo = SIGRTMIN;
    sev.sigev_value.sival_ptr = pTmr;
#ifdef sigev_notify_thread_id
    sev.sigev_notify_thread_id = tid;
#else
    sev._sigev_un._tid = tid;
#endif
    OXEL_TGT_TIMER_T* pTgt = nullptr;
    if (OXEL_RES_ERR(oxel_memCalloc(&pTgt, sizeof(OXEL_TGT_TIMER_T)))) {
        oxel_logErr("failed to allocate target data");
        return OXEL_ERR_TIMER_CREATE;
    }
    if (timer_create(CLOCK_MONOTONIC, &sev, &pTgt->id) != 0) {
        oxel_logErr("timer_create failed: %i", errno);
        return OXEL_ERR_TIMER_CREATE;
    }
    pTmr->pTgt = pTgt;
    oxel_logDbg("target timer for module ID %u created", static_cast<unsigned>(usageOf(pTmr)));
    return OXEL_OK;
}

OXEL_STATUS_T oxel_targetTimerStart(OXEL_TIMER_T* pTmr)
{
    if (pTmr->pTgt == nullptr) {
        return OXEL_ERR_TIMER_START;
    }
    struct itimerspec its {};
    its.it_value = msToTs(pTmr->period);
    if (pTmr->type == OXEL_TIMER_PERIODIC) {
        // An interval of 0 would make a single-shot timer of it.
        if (pTmr->period == 0) {
            return OXEL_ERR_TIMER_START;
        }
        its.it_interval = its.it_value;
    }
    // An all-zero first expiry disarms; a delay of 0 means "at once".
    if (its.it_value.tv_sec == 0 && its.it_value.tv_nsec == 0) {
        its.it_value.tv_nsec = 1;
    }
    if (timer_settime(timerId(pTmr), 0, &its, nullptr) != 0) {
        return OXEL_ERR_TIMER_START;
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_targetTimerStop(OXEL_TIMER_T* pTmr)
{
    if (pTmr->pTgt == nullptr) {
        return OXEL_ERR_TIMER_STOP;
    }
    const struct itimerspec its {};
    if (timer_settime(timerId(pTmr), 0, &its, nullptr) != 0) {
        return OXEL_ERR_TIMER_STOP;
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_targetTimerDelete(OXEL_TIMER_T* pTmr)
{
    if (pTmr->pTgt == nullptr) {
        return OXEL_ERR_TIMER_DELETE;
    }
    const OXEL_STATUS_T res = oxel_targetTimerStop(pTmr);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    if (timer_delete(timerId(pTmr)) != 0) {
        return OXEL_ERR_TIMER_DELETE;
    }
    pTmr->pTgt = nullptr;
    oxel_logDbg("target timer for module ID %u deleted", static_cast<unsigned>(usageOf(pTmr)));
    return OXEL_OK;
}

OXEL_TIMESTAMP_T oxel_targetGetTimestamp(void)
{
    const OXEL_TGT_TIMESTAMP_HOOK_T pHook = mpTimestampHook.load();
    if (pHook != nullptr) {
        return pHook();
    }
    return monoNs() / 1000000ull;
}

uint32_t oxel_targetGetTicks(void)
{
    return 0;
}

void oxel_targetTimestampHookSet(OXEL_TGT_TIMESTAMP_HOOK_T pHook)
{
    mpTimestampHook.store(pHook);
}
