// IP configuration of the stack: restores or clears the address at start-up,
// judges every new configuration, and after a change restarts the services
// that depend on the address, saves what the stack itself changed and tells
// the application.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

IOD_STATUS_T PN_netInit(PN_INSTANCE_T* pPnio);

// Addresses in host order, a.b.c.d with a in the most significant byte.
OXEL_BOOL_T PN_netIpIsAddrValid(uint32_t ip, uint32_t netmask);
OXEL_BOOL_T PN_netIpIsNetmaskValid(uint32_t netmask);

// Framework callbacks. Verify: OXEL_OK lets the change go on;
// OXEL_ERR_NET_IP_SET refuses it. Set: runs after the framework applied
// and stored a new configuration.
OXEL_STATUS_T PN_netCbIpSetVerify(uint32_t addrIp, uint32_t addrNm, uint32_t addrGw);
OXEL_STATUS_T PN_netCbIpSet(uint32_t addrIp, uint32_t addrNm, uint32_t addrGw, OXEL_BOOL_T flgTemp);

// For DCP, the endpoint mapper and the records. The results are framework
// statuses.
OXEL_STATUS_T PN_netIpClear(PN_INSTANCE_T* pPnio);
OXEL_STATUS_T PN_netIpGet(PN_INSTANCE_T* pPnio, uint32_t* pIp, uint32_t* pNetmask, uint32_t* pGateway);
// True while the address is temporary or there is none.
OXEL_BOOL_T PN_netIpIsTemp(PN_INSTANCE_T* pPnio);

// Services that follow the address: LLDP's management address and
// reception, DCP's multicast reception.
OXEL_STATUS_T PN_netEthUp(PN_INSTANCE_T* pPnio);
void PN_netEthDown(void);
