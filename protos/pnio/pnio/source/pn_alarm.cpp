#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_alarm.h"

IOD_STATUS_T PN_alarmInit(PN_INSTANCE_T*)
{
    return IOD_OK;
}
