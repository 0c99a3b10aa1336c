// IP configuration of the stack. The address rules and the verification of
// a new configuration are built; start-up still leaves the configuration as
// the framework has it, and changes are not yet followed by the stack.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

IOD_STATUS_T PN_netInit(PN_INSTANCE_T* pPnio);

// Addresses in host order, a.b.c.d with a in the most significant byte.
OXEL_BOOL_T PN_netIpIsAddrValid(uint32_t ip, uint32_t netmask);
OXEL_BOOL_T PN_netIpIsNetmaskValid(uint32_t netmask);

// OXEL_OK lets the change go on; OXEL_ERR_NET_IP_SET refuses it.
OXEL_STATUS_T PN_netCbIpSetVerify(uint32_t addrIp, uint32_t addrNm, uint32_t addrGw);
