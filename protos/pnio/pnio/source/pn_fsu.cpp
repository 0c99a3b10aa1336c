// Sends DCP Hello requests step by step from a single-shot timer. PN_fsuInit creates the timer,
// loads the parameters and picks the first state; PN_fsuSmDcpHello then does one step per call and
// re-arms the timer while hellos remain. The retry counter is used up on the way, so once the end
// state is reached further calls send nothing until PN_fsuInit loads it again.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "oxel_timer.h"
#include "pn_dcp.h"
#include "pn_fsu.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"

namespace {

uint32_t varU32(uint32_t varId)
{
    // Starts at 0 so that bytes the getter doesn't fill read as zero.
    uint32_t val = 0;
    (void)PN_oxelCmVarGetBytes(varId, &val, sizeof(val));
    return val;
}

void timerArm(PN_INSTANCE_T* pPnio, uint32_t ms)
{
    if (OXEL_RES_ERR(oxel_timerSetup(pPnio->fsu.pTmr, OXEL_TIMER_SINGLE, ms, PN_fsuSmDcpHello, pPnio, OXEL_TRUE))) {
        oxel_logDbg("failed to setup timer for DCP Hello");
    }
}

} // namespace

IOD_STATUS_T PN_fsuInit(PN_INSTANCE_T* pPnio)
{
    PN_INSTANCE_FSU_T* pFsu = &pPnio->fsu;
    if (pFsu->pTmr == nullptr) {
        const OXEL_STATUS_T res = oxel_timerCreate(&pFsu->pTmr, OXEL_TIMER_LOW);
        if (OXEL_RES_ERR(res)) {
            return PN_statusOxelToIod(res);
        }
    }
    pFsu->helloMode = varU32(PN_OXEL_CM_VAR_FS_HELLO_MODE);
    switch (pFsu->helloMode) {
    case PN_FS_HELLO_MODE_ON:
        pFsu->helloInterval = varU32(PN_OXEL_CM_VAR_FS_HELLO_INTERVAL);
        pFsu->helloRetry = varU32(PN_OXEL_CM_VAR_FS_HELLO_RETRY);
        pFsu->state = PN_FSU_SM_SEND;
        break;
    case PN_FS_HELLO_MODE_OFF:
        pFsu->state = PN_FSU_SM_END;
        break;
    case PN_FS_HELLO_MODE_ON_DELAY:
        pFsu->helloInterval = varU32(PN_OXEL_CM_VAR_FS_HELLO_INTERVAL);
        pFsu->helloRetry = varU32(PN_OXEL_CM_VAR_FS_HELLO_RETRY);
        pFsu->helloDelay = varU32(PN_OXEL_CM_VAR_FS_HELLO_DELAY);
        pFsu->state = PN_FSU_SM_DELAY;
        break;
    default:
        oxel_logErr("invalid PNIO FSU mode %u detected", static_cast<unsigned>(pFsu->helloMode));
        return IOD_INIT_ERR;
    }
    // Set last, so on a first init no step runs on half-loaded parameters.
    pFsu->flgInit = OXEL_TRUE;
    return IOD_OK;
}

void PN_fsuSmDcpHello(void* pArg)
{
    PN_INSTANCE_T* pPnio = static_cast<PN_INSTANCE_T*>(pArg);
    PN_INSTANCE_FSU_T* pFsu = &pPnio->fsu;
    if (pFsu->flgInit != OXEL_TRUE) {
        return;
    }
    // The state moves on before the timer is armed, so the timer's call sends instead of waiting
    // again. A delay of 0 falls through and sends at once.
    if (pFsu->state == PN_FSU_SM_DELAY && pFsu->helloDelay != 0) {
        pFsu->state = PN_FSU_SM_SEND;
        timerArm(pPnio, pFsu->helloDelay);
        return;
    }
    if (pFsu->state == PN_FSU_SM_SEND || pFsu->state == PN_FSU_SM_DELAY) {
        pFsu->state = PN_FSU_SM_SEND;
        (void)PN_dcpSendHello(pPnio);
        // With helloRetry 2, three calls see 2, 1 and 0: three hellos go out, and the last arms no
        // timer.
        if (pFsu->helloRetry == 0) {
            pFsu->state = PN_FSU_SM_END;
            return;
        }
        pFsu->helloRetry--;
        timerArm(pPnio, pFsu->helloInterval);
    }
}
