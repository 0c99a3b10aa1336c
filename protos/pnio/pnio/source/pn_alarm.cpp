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
