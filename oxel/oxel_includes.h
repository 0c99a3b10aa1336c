// Everything a framework, platform or stack source file needs, plus the
// assertion and halt macros. Define OXEL_ID before including it.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"
#include "oxel_target.h"
#include "oxel_alloc.h"
#include "oxel_lock.h"
#include "oxel_log.h"
#include "oxel_lm.h"
#include "oxel_main.h"

// Stays active in every build, as no build switch surrounds it, and evaluates x exactly once. The
// failed expression is logged as source text before the halt. The do/while (0) makes the macro a
// single statement, so it can stand before an else.
#define OXEL_ASSERT(x)                                                                                 \
    do {                                                                                               \
        if (!(x)) {                                                                                    \
            oxel_logErr("Assert: %s", #x);                                                             \
            oxel_targetHalt();                                                                         \
        }                                                                                              \
    } while (0)

// Halts without logging, unlike OXEL_ASSERT, so nothing tells which pointer was null.
#define OXEL_HALT_IF_NULL(x)                                                                           \
    do {                                                                                               \
        if ((x) == nullptr) {                                                                          \
            oxel_targetHalt();                                                                         \
        }                                                                                              \
    } while (0)

// NULL is tested before the object is read: both halt.
#define OXEL_HALT_IF_INACTIVE(x)                                                                       \
    do {                                                                                               \
        if ((x) == nullptr || (x)->active != OXEL_TRUE) {                                              \
            oxel_targetHalt();                                                                         \
        }                                                                                              \
    } while (0)

// Returns from the function that uses it, so that function has to return OXEL_STATUS_T. x is
// evaluated once, into a local, which allows a call to be passed directly. On an error, lock
// guards in scope are released by their destructors, but memory held through plain pointers is not
// freed. A result that is not an error, such as a success code, is dropped and execution goes on.
#define OXEL_RES_ERR_RET(x, str)                                                                       \
    do {                                                                                               \
        const OXEL_STATUS_T resErrRet_ = (x);                                                          \
        if (OXEL_RES_ERR(resErrRet_)) {                                                                \
            oxel_logErr("'%s' failed with error 0x%x", (str), static_cast<unsigned>(resErrRet_));      \
            return resErrRet_;                                                                         \
        }                                                                                              \
    } while (0)
