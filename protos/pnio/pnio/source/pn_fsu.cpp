#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_fsu.h"

IOD_STATUS_T PN_fsuInit(PN_INSTANCE_T*)
{
    return IOD_OK;
}

void PN_fsuSmDcpHello(PN_INSTANCE_T*)
{
}
