// Binding of the stack to the framework: the stack's Ethernet handlers,
// frame send, MAC address, MAU type and port state, status translation,
// halt.
//
// Threads: PN_oalEthRtRecv runs on "OXEL Eth RX", the other handlers and
// functions on "OXEL Main" (OAL_init on the process thread).
#pragma once

#include "oxel_types.h"
#include "oxel_queue.h"
#include "oxel_net.h"
#include "oxel_mi_eth.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

enum PN_NET_TX_T : uint32_t { PN_NET_TX_LOW = 0, PN_NET_TX_LLDP = 1, PN_NET_TX_RT = 2 };

constexpr uint32_t PNIO_LINKSTATE_RESERVED = 0;
constexpr uint32_t PNIO_LINKSTATE_UP = 1;
constexpr uint32_t PNIO_LINKSTATE_DOWN = 2;
constexpr uint32_t PNIO_LINKSTATE_UNKNOWN = 4;

constexpr uint16_t PNIO_MAUTYPE_RESERVED = 0x0000;
constexpr uint16_t PNIO_MAUTYPE_10BASETXHD = 0x000A;
constexpr uint16_t PNIO_MAUTYPE_10BASETXFD = 0x000B;
constexpr uint16_t PNIO_MAUTYPE_100BASETXHD = 0x000F;
constexpr uint16_t PNIO_MAUTYPE_100BASETXFD = 0x0010;
constexpr uint16_t PNIO_MAUTYPE_1000BASETXHD = 0x001D;
constexpr uint16_t PNIO_MAUTYPE_1000BASETXFD = 0x001E;

IOD_STATUS_T OAL_init(void);
void OAL_shutdown(void);
[[noreturn]] void OAL_halt(void);
IOD_STATUS_T OAL_getMacAddr(uint32_t portIdx, uint8_t* pAddrMac);

IOD_STATUS_T OAL_ethSendAndRelease(OXEL_BUFFER_T** ppOAL, PN_NET_TX_T type);
IOD_STATUS_T PN_netEthSend(OXEL_BUFFER_T** ppBuf, PN_NET_TX_T prio);

IOD_STATUS_T OAL_ethMAUType(uint32_t portIdx, uint16_t* pMAUType);
IOD_STATUS_T OAL_ethMAUTypeSet(uint32_t portIdx, uint16_t mauType, OXEL_BOOL_T setFlag);
IOD_STATUS_T OAL_ethPortState(uint32_t portIdx, uint32_t* portState);
IOD_STATUS_T OAL_ethPortStateSet(uint32_t portIdx, uint32_t portState, OXEL_BOOL_T setFlag);

IOD_STATUS_T OAL_ethMulticastAdd(OXEL_BOOL_T extFlag, const uint8_t* pMac);
IOD_STATUS_T OAL_ethMulticastDel(const uint8_t* pMac);
void OAL_ethPortStateCb(OXEL_ETH_PORT_T id, uint32_t maskChg, OXEL_ETH_PORT_STATE_T* pState);

// UDP: the stack's channel numbers 0 and 1 map to framework channels.
constexpr uint32_t PN_NET_CHAN_MAX = 2;
using OAL_UDP_ADDR_T = OXEL_NET_ADDR_T;
IOD_STATUS_T OAL_udpOpen(int32_t* pSockIdx, uint32_t port, OXEL_NET_CB_T callback);
IOD_STATUS_T OAL_udpReopen(void);
IOD_STATUS_T OAL_udpClose(int32_t* pSockIdx);
IOD_STATUS_T OAL_udpSend(int32_t chan, const OAL_UDP_ADDR_T* pAddr, const uint8_t* pBuf, uint16_t bufLen);
// The longest datagram OAL_udpSend takes (the buffer it copies into).
uint16_t OAL_udpSendLenMax(void);
IOD_STATUS_T PN_netChanCreateEntry(OXEL_NET_CHAN_T* pChan, int32_t* pIdx);
OXEL_STATUS_T PN_netChanOxelToPnio(const OXEL_NET_CHAN_T* pChan, int32_t* pIdx);
OXEL_STATUS_T PN_netChanPnioToOxel(int32_t idx, OXEL_NET_CHAN_T** ppChan);

// The stack's Ethernet protocol handlers.
OXEL_STATUS_T PN_oalEthRtRecv(OXEL_BUFFER_T** ppBuf);
OXEL_STATUS_T PN_oalEthNrtRecv(OXEL_BUFFER_T** ppBuf);
OXEL_STATUS_T PN_oalEthLldpRecv(OXEL_BUFFER_T** ppBuf);

// Framework status to stack status: every error is IOD_GEN_ERR.
constexpr IOD_STATUS_T PN_statusOxelToIod(OXEL_STATUS_T status)
{
    return OXEL_RES_ERR(status) ? IOD_GEN_ERR : IOD_OK;
}

// Stack status to framework status, in the stack's result range.
constexpr OXEL_STATUS_T PN_statusIodToOxel(IOD_STATUS_T status)
{
    if (status == IOD_OK) {
        return OXEL_OK;
    }
    OXEL_STATUS_T res = (status & 0xFFFFu) | 0x00300000u;
    if (status >= IOD_OK_END_MARKER) {
        res |= OXEL_ERROR;
    }
    return res;
}

const char* uuidToString(const uint8_t* uuid);

// A broken invariant of our own code halts the device.
#define OAL_ASSERT(x)                                                                                  \
    do {                                                                                               \
        if (!(x)) {                                                                                    \
            oxel_logErr("Assert: %s", #x);                                                             \
            OAL_halt();                                                                                \
        }                                                                                              \
    } while (0)
