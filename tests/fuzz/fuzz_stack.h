// The set-up the stack's fuzz targets share: one stack instance on the
// framework with a fake Ethernet adapter, as in the unit tests, created once
// per process; a halt is a broken invariant and ends the run as a crash.
#pragma once

#include "pn_includes.h"
#include "oxel_inst.h"
#include "oxel_target.h"
#include "pn_oxel.h"
#include "pn_pnio.h"

#include "../protos/pnio/pn_test_cm.h"
#include "../protos/pnio/pn_test_eth.h"

#include <csignal>
#include <cstdlib>
#include <pthread.h>

inline void fuzzHalt()
{
    std::abort();
}

// Before the stack exists: as the test programs do, the timer thread alone
// receives SIGRTMIN; the clock may be the target's own fake.
inline void fuzzFrameworkUp(OXEL_TGT_TIMESTAMP_HOOK_T clock = nullptr)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGRTMIN);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    oxel_targetHaltHookSet(fuzzHalt);
    PnTestEth::reg();
    pnTestStackUp();
    oxel_targetTimestampHookSet(clock);
    PnTestEth::up();
}

inline PN_INSTANCE_T* fuzzStackNew(PNA_CALLBACK_FUNC cb)
{
    PN_INSTANCE_T* pPnio = nullptr;
    OXEL_INSTANCE_LIST_T* pList = nullptr;
    OXEL_PNIO_T* pHandle = nullptr;
    if (OXEL_RES_ERR(oxel_instListNew(&pList, OXEL_ID_PNIO)) ||
        oxel_instNew(&pHandle, sizeof(OXEL_PNIO_T), OXEL_ID_PNIO, 0, "PROFINET Device Stack") != OXEL_OK ||
        oxel_memCalloc(&pPnio, sizeof(PN_INSTANCE_T)) != OXEL_OK) {
        std::abort();
    }
    pHandle->pInstLocal = pPnio;
    if (PN_new(pPnio, cb) != OXEL_OK) {
        std::abort();
    }
    oxel_logSetLevel(0);
    return pPnio;
}
