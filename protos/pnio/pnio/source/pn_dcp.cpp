#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_dcp.h"
#include "pn_oal.h"

namespace {

constexpr uint8_t macMC[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};

} // namespace

IOD_STATUS_T PN_dcpEthUp(void)
{
    return OAL_ethMulticastAdd(OXEL_TRUE, macMC);
}

IOD_STATUS_T PN_dcpEthDown(void)
{
    return OAL_ethMulticastDel(macMC);
}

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
