#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_lldp.h"

IOD_STATUS_T PN_lldpInit(PN_INSTANCE_T*)
{
    return IOD_OK;
}

void PN_lldpSendIdentityAll(PN_INSTANCE_T*)
{
}

void PN_lldpShutdown(PN_INSTANCE_T*)
{
}

OXEL_STATUS_T PN_lldpVarChanged(uint32_t, uint32_t, OXEL_CM_VAR_T*)
{
    return OXEL_OK;
}

IOD_STATUS_T PN_lldpRecv(PN_INSTANCE_T*, OXEL_BUFFER_T*)
{
    return IOD_OK;
}
