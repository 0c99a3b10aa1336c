// Ethernet media interface.
#pragma once

#include "oxel_types.h"

// Port selector: a port index, the host port, or a port mask.
using OXEL_ETH_PORT_T = uint32_t;
constexpr OXEL_ETH_PORT_T OXEL_ETH_PORT_HOST = 1u << 30;
constexpr uint32_t OXEL_ETH_MTU_SIZE_DFL = 1536;

using OXEL_ETH_MAC_ADDR_T = uint8_t[6];
struct OXEL_ETH_BUF_HANDLER_T;

OXEL_STATUS_T oxel_ethInitPre(void);
uint32_t oxel_miEthMtuGet(void);
OXEL_STATUS_T oxel_ethMacAddrGet(OXEL_ETH_PORT_T port, OXEL_ETH_MAC_ADDR_T* pMac);
