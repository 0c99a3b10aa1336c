#include "oxel_includes.h"
#include "oxel_mi_eth.h"

// Stand-in until the module is built: registers nothing.
OXEL_STATUS_T oxel_ethInitPre(void)
{
    return OXEL_OK;
}

uint32_t oxel_miEthMtuGet(void)
{
    return OXEL_ETH_MTU_SIZE_DFL;
}

// No interface yet, so no address.
OXEL_STATUS_T oxel_ethMacAddrGet(OXEL_ETH_PORT_T port, OXEL_ETH_MAC_ADDR_T* pMac)
{
    UNUSEDARG(port);
    UNUSEDARG(pMac);
    return OXEL_ERR_NOT_FOUND;
}
