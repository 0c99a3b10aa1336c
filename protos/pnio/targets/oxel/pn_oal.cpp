#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <cstring>

// Stand-in until the binding to the Ethernet interface is built: no
// handlers are registered, and the device MAC address reads as zeros.
IOD_STATUS_T OAL_init(void)
{
    return IOD_OK;
}

void OAL_shutdown(void) {}

void OAL_halt(void)
{
    oxel_targetHalt();
}

IOD_STATUS_T OAL_getMacAddr(uint32_t, uint8_t* pAddrMac)
{
    memset(pAddrMac, 0, 6);
    return IOD_OK;
}
