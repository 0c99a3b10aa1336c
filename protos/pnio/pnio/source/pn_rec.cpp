#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_rec.h"

IOD_STATUS_T PN_recPDPortDataReset(PN_INSTANCE_T*)
{
    return IOD_OK;
}

IOD_STATUS_T RD_init(PN_INSTANCE_T*)
{
    return IOD_OK;
}
