// The set-up the fuzz targets share: as the test programs do, the timer
// thread alone receives SIGRTMIN and a halt (a broken invariant) ends the
// run as a crash; then one stack instance on the framework with the fake
// Ethernet adapter of the unit tests, created once per process; the
// sample's relation on it. The stopped clock, timer firing and pool count
// are the unit tests' (pn_test_crt.h).
#pragma once

#include "oxel_target.h"

#include "../protos/pnio/pn_test_crt.h"
#include "../protos/pnio/pn_test_instance.h"

#include "pn_iocr.h"

#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <vector>

// A broken invariant of a target ends the run as a crash.
inline void require(bool ok)
{
    if (!ok) {
        std::abort();
    }
}

// The application that accepts everything.
inline IOD_STATUS_T fuzzCbOk(PN_INSTANCE_T*, IOD_CALLBACK_ID_T, IOD_CALLBACK_T*)
{
    return IOD_OK;
}

inline void fuzzHalt()
{
    std::abort();
}

inline void fuzzProcessInit()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGRTMIN);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    oxel_targetHaltHookSet(fuzzHalt);
}

// Before the stack exists; the clock may be the target's own fake.
inline void fuzzFrameworkUp(OXEL_TGT_TIMESTAMP_HOOK_T clock = nullptr)
{
    fuzzProcessInit();
    PnTestEth::reg();
    pnTestStackUp();
    oxel_targetTimestampHookSet(clock);
    PnTestEth::up();
}

// A link at 100 Mbit/s full duplex, as the port checks read it.
inline void fuzzLinkUp()
{
    PnTestEth::reads[{OXEL_ETH_CMD_SPEED, 0}] = OXEL_ETH_SPEED_100;
    PnTestEth::reads[{OXEL_ETH_CMD_DUPLEX, 0}] = OXEL_ETH_DUPLEX_FULL;
    PnTestEth::reads[{OXEL_ETH_CMD_PORT_STATE, 0}] = OXEL_ETH_STATE_UP;
    PnTestEth::reads[{OXEL_ETH_CMD_LINK_STATE, 0}] = OXEL_ETH_STATE_UP;
}

inline PN_INSTANCE_T* fuzzStackNew(PNA_CALLBACK_FUNC cb)
{
    PnTestInstance inst;
    if (pnTestInstanceNew(&inst) != OXEL_OK || PN_new(inst.pPnio, cb) != OXEL_OK) {
        std::abort();
    }
    oxel_logSetLevel(0);
    return inst.pPnio;
}

// The sample's relation as a Connect leaves it: its expected configuration,
// with its two CRs (cyclic data started, the input endpoint's timer
// stopped, the watchdog running as after the answer to the ApplicationReady)
// when asked, and an alarm endpoint.
inline AR_T* fuzzArOpen(PN_INSTANCE_T* pPnio, bool flgCrs)
{
    std::vector<uint8_t> res(64);
    ERROR_STATUS_T st = {};
    uint16_t len = 0;
    AR_T* pAR = nullptr;
    require(AR_processArBlock(pPnio, pnTestArBlock({}), res, &st, &len, &pAR) == IOD_OK && pAR != nullptr);
    pAR->state = CMDEV_W_PIND;
    require(PD_processExpSubModBlock(pPnio, pAR, pnTestExpBlock(pnTestExpSample()), &st) == IOD_OK);
    if (flgCrs) {
        for (const PnIocrReq& q : {pnTestIocrInput(), pnTestIocrOutput()}) {
            require(IO_processIOCRBlock(pPnio, pAR, pnTestIocrBlock(q), res, &st, &len) == IOD_OK);
        }
    }
    require(PN_alarmOpenEp(pPnio, pAR, pAR->cmInitiatorMAC, pnTestAlarmCrBlock(), &len, res, &st) == IOD_OK);
    if (flgCrs) {
        IO_EP_T* pIn = nullptr;
        require(PN_arGetEpByType(pPnio, pAR, IO_CR_TYPE_INPUT, &pIn) == IOD_OK &&
                oxel_targetTimerStop(pIn->pTmr) == OXEL_OK);
        IO_startCyclicComm(pAR);
        IO_startWatchdogs(pAR);
    }
    return pAR;
}

// The stack on the expected-configuration tests' instance, its link layer
// up, on the stopped clock.
inline PN_INSTANCE_T* fuzzExpStackUp(PNA_CALLBACK_FUNC cb)
{
    PnTestEth::reg();
    pnTestFrameworkUp();
    PnTestClock::install();
    PnTestEth::up();
    PN_INSTANCE_T* pPnio = pnTestExpNew(cb);
    require(pPnio != nullptr && LM_init(pPnio) == IOD_OK);
    return pPnio;
}
