#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_lldp.h"
#include "pn_oal.h"
#include "pn_pnio.h"

namespace {

constexpr uint8_t macLldp[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};

} // namespace

void PN_lldpMgmtAddr(PN_INSTANCE_T* pPnio, const uint32_t* pIPAddr)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pIPAddr);
    pPnio->lldp.addrMgmt = *pIPAddr;
    pPnio->lldp.flgMgmtAddr = OXEL_TRUE;
}

IOD_STATUS_T PN_lldpEthUp(void)
{
    return OAL_ethMulticastAdd(OXEL_FALSE, macLldp);
}

IOD_STATUS_T PN_lldpEthDown(void)
{
    return OAL_ethMulticastDel(macLldp);
}

IOD_STATUS_T PN_lldpGetPeer(PN_INSTANCE_T*, uint32_t, uint32_t*, const uint8_t**, uint32_t*, const uint8_t**,
                            uint32_t*, const uint8_t**)
{
    return IOD_NOT_FOUND;
}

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

IOD_STATUS_T PN_lldpSetPortDesc(PN_INSTANCE_T*, const char*, unsigned)
{
    return IOD_NOT_SUPPORTED;
}

IOD_STATUS_T PN_lldpSetSystemDesc(PN_INSTANCE_T*, const char*, unsigned)
{
    return IOD_NOT_SUPPORTED;
}
