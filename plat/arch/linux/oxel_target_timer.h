// The Linux target's timer thread "OXEL Timer", as the target's drivers see
// it: whether the calling thread is inside an expiry, and one hook that runs
// on that thread after each expiry, once its callbacks have returned. In a
// file of its own (oxel_target_timer_expiry.cpp), so a driver that asks does
// not link the timer thread and the clock with it.
#pragma once

#include "oxel_types.h"

// TRUE on the timer thread while it runs an expiry's callbacks, which may
// hold their own locks.
OXEL_BOOL_T oxel_tgtTimerInExpiry(void);

// Runs on the timer thread after each expiry, outside its callbacks (NULL:
// nothing runs).
using OXEL_TGT_TIMER_DONE_HOOK_T = void (*)(void);
void oxel_tgtTimerExpiryDoneHookSet(OXEL_TGT_TIMER_DONE_HOOK_T pHook);

// The timer thread's side, around the execution of one expiry; the end
// runs the hook.
void oxel_tgtTimerExpiryBegin(void);
void oxel_tgtTimerExpiryEnd(void);
