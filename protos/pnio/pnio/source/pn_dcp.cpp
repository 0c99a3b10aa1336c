#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_dcp.h"

IOD_STATUS_T PN_dcpInit(PN_INSTANCE_T*)
{
    return IOD_OK;
}

IOD_STATUS_T PN_devSetVendorName(PN_INSTANCE_T*, const char*, unsigned)
{
    return IOD_OK;
}

IOD_STATUS_T PN_dcpRecv(PN_INSTANCE_T*, const uint8_t*, const uint8_t*, const uint8_t*, uint32_t)
{
    return IOD_OK;
}
