#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_net.h"

IOD_STATUS_T PN_netInit(PN_INSTANCE_T*)
{
    return IOD_OK;
}

OXEL_BOOL_T PN_netIpIsAddrValid(uint32_t ip, uint32_t netmask)
{
    const uint32_t first = ip >> 24;
    const uint32_t last = ip & 0xFFu;
    const uint32_t host = ~netmask;
    // Multicast and reserved ranges.
    if (ip > 0xDFFFFFFFu) {
        return OXEL_FALSE;
    }
    if (ip != 0 && (first == 0 || last == 0)) {
        return OXEL_FALSE;
    }
    if (first == 127) {
        return OXEL_FALSE;
    }
    // Host part all ones: the broadcast address of the subnet.
    if ((ip & host) == host) {
        return OXEL_FALSE;
    }
    if (ip == netmask && ip != 0) {
        return OXEL_FALSE;
    }
    return OXEL_TRUE;
}

OXEL_BOOL_T PN_netIpIsNetmaskValid(uint32_t netmask)
{
    // The ones must run contiguously from the most significant bit.
    const uint32_t inv = ~netmask;
    return ((inv & (inv + 1u)) == 0) ? OXEL_TRUE : OXEL_FALSE;
}

OXEL_STATUS_T PN_netCbIpSetVerify(uint32_t addrIp, uint32_t addrNm, uint32_t addrGw)
{
    if (!PN_netIpIsAddrValid(addrIp, addrNm)) {
        oxel_logErr("IP address is invalid");
        return OXEL_ERR_NET_IP_SET;
    }
    if (!PN_netIpIsAddrValid(addrGw, addrNm)) {
        oxel_logErr("gateway address is invalid");
        return OXEL_ERR_NET_IP_SET;
    }
    if (!PN_netIpIsNetmaskValid(addrNm)) {
        oxel_logErr("netmask is invalid");
        return OXEL_ERR_NET_IP_SET;
    }
    return OXEL_OK;
}
