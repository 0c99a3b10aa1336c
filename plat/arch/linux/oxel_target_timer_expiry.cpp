/*
 * Tracks in a thread-local flag whether the calling thread is inside a timer expiry, and runs one
 * process-wide hook when it leaves.
 */
#include "oxel_target_timer.h"

#include <atomic>

namespace {

std::atomic<OXEL_TGT_TIMER_DONE_HOOK_T> mpExpiryDoneHook{nullptr};
thread_local bool tlsInExpiry = false;

} // namespace

OXEL_BOOL_T oxel_tgtTimerInExpiry(void)
{
    return tlsInExpiry ? OXEL_TRUE : OXEL_FALSE;
}

void oxel_tgtTimerExpiryDoneHookSet(OXEL_TGT_TIMER_DONE_HOOK_T pHook)
{
    mpExpiryDoneHook.store(pHook);
}

void oxel_tgtTimerExpiryBegin(void)
{
    tlsInExpiry = true;
}

void oxel_tgtTimerExpiryEnd(void)
{
    // Cleared first, so the hook sees itself outside the expiry.
    tlsInExpiry = false;
    const OXEL_TGT_TIMER_DONE_HOOK_T pHook = mpExpiryDoneHook.load();
    if (pHook != nullptr) {
        pHook();
    }
}
