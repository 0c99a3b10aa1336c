#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_alarm.h"

IOD_STATUS_T PN_alarmInit(PN_INSTANCE_T*)
{
    return IOD_OK;
}

IOD_STATUS_T PN_alarmRecv(PN_INSTANCE_T*, const uint8_t*, uint32_t, uint16_t, const uint8_t*)
{
    return IOD_OK;
}

IOD_STATUS_T PN_alarmCloseEp(PN_ALARM_EP_T* pEp)
{
    OXEL_HALT_IF_NULL(pEp);
    pEp->cntClose++;
    return IOD_OK;
}

IOD_STATUS_T PN_alarmErrSend(PN_INSTANCE_T*, PN_ALARM_EP_T* pEp, uint8_t errCode2, const uint8_t*, uint16_t)
{
    OXEL_HALT_IF_NULL(pEp);
    pEp->cntErrSend++;
    pEp->errCode2Sent = errCode2;
    return PN_alarmCloseEp(pEp);
}

IOD_STATUS_T PN_alarmSendNotify(AR_T*, uint32_t, const PN_ALARM_NOTIFY_T*, uint16_t*)
{
    return IOD_WRONG_STATE;
}

IOD_STATUS_T PN_alarmSendNotifyAck(AR_T*, uint32_t, const PN_ALARM_NOTIFY_T*, const ERROR_STATUS_T*)
{
    return IOD_WRONG_STATE;
}
