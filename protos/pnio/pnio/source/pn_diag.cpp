#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_diag.h"

IOD_STATUS_T PN_diagInit(PN_INSTANCE_T*)
{
    return IOD_OK;
}

void PN_diagPdPortData(PN_INSTANCE_T*)
{
}

IOD_STATUS_T PN_diagSendModuleAlarmHelper(PN_INSTANCE_T*, uint32_t, uint16_t, uint16_t, uint32_t)
{
    return IOD_OK_ALARM_DROPPED;
}
