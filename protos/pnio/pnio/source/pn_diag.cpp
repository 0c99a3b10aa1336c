#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_diag.h"
#include "pn_pnio.h"

IOD_STATUS_T PN_diagInit(PN_INSTANCE_T* pPnio)
{
    PN_diagPdInit(pPnio);
    return IOD_OK;
}

IOD_STATUS_T PN_diagAvail(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t* pState)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pState);
    *pState = 0;
    if (pPnio->diag.pFuncAvail != nullptr) {
        return pPnio->diag.pFuncAvail(pPnio, api, slot, subSlot, pState);
    }
    return IOD_OK;
}

IOD_STATUS_T PN_diagTriggerAlarm(PN_INSTANCE_T*)
{
    return IOD_OK;
}

IOD_STATUS_T PN_diagSendModuleAlarmHelper(PN_INSTANCE_T*, uint32_t, uint16_t, uint16_t, uint32_t)
{
    return IOD_OK_ALARM_DROPPED;
}

IOD_STATUS_T PN_diagSendIoxsAlarmHelper(PN_INSTANCE_T* pPnio, uint32_t, uint16_t, uint16_t)
{
    OXEL_HALT_IF_NULL(pPnio);
    pPnio->diag.cntIoxsAlarm.fetch_add(1, std::memory_order_relaxed);
    return IOD_OK_ALARM_DROPPED;
}

IOD_STATUS_T PN_diagSendProcessAlarm(PN_INSTANCE_T* pPnio, uint32_t, uint16_t, uint16_t, uint16_t, uint16_t dataLen,
                                     const uint8_t*)
{
    OXEL_HALT_IF_NULL(pPnio);
    // The first 16 bytes of an entry's payload carry the alarm's own fields.
    const unsigned sizeMax = pPnio->pCfg->numDiagDataSizeMax;
    if (sizeMax < 16 || dataLen > sizeMax - 16) {
        oxel_logErr("process alarm data larger than buffer");
        return IOD_OVERFLOW_ERR;
    }
    return IOD_OK_ALARM_DROPPED;
}

int32_t PN_diagChanDiagAdd(PN_INSTANCE_T*, uint32_t, uint16_t, uint16_t, uint16_t, uint16_t, OXEL_BOOL_T, OXEL_BOOL_T,
                           OXEL_BOOL_T)
{
    return -1;
}

int32_t PN_diagExtChanDiagAdd(PN_INSTANCE_T*, uint32_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint32_t,
                              OXEL_BOOL_T, OXEL_BOOL_T, OXEL_BOOL_T, uint16_t)
{
    return -1;
}

IOD_STATUS_T PN_diagChanDiagRemove(PN_INSTANCE_T*, uint16_t, OXEL_BOOL_T)
{
    return IOD_NOT_SUPPORTED;
}
