#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_ar.h"

IOD_STATUS_T AR_init(PN_INSTANCE_T*)
{
    return IOD_OK;
}

void PN_arDeleteARLoop(PN_INSTANCE_T*)
{
}
