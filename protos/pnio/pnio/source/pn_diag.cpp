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
