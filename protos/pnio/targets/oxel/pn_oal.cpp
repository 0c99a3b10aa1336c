#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "oxel_mi_eth.h"

// Stand-in until the binding to the Ethernet interface is built: no
// handlers are registered; the MAC address comes from the media interface.
IOD_STATUS_T OAL_init(void)
{
    return IOD_OK;
}

void OAL_shutdown(void) {}

void OAL_halt(void)
{
    oxel_targetHalt();
}

IOD_STATUS_T OAL_getMacAddr(uint32_t portIdx, uint8_t* pAddrMac)
{
    return PN_statusOxelToIod(oxel_ethMacAddrGet(portIdx, reinterpret_cast<OXEL_ETH_MAC_ADDR_T*>(pAddrMac)));
}
