// Ethernet media interface: what the framework and the stack see of
// Ethernet. Protocol handlers by EtherType or destination MAC, high priority
// ones run on the driver's receive thread, low priority ones from the main
// loop through a receive queue of 4; frames leave through a high (2) and a
// low (4) transmit queue, the high one first.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"
#include "oxel_queue.h"
#include "oxel_inst.h"

#include <atomic>

struct OXEL_MA_ETH_T;

// ---------------------------------------------------------------------------
// Addresses, ports, frame layout
using OXEL_ETH_MAC_ADDR_T = uint8_t[6];
static_assert(sizeof(OXEL_ETH_MAC_ADDR_T) == 6);
inline constexpr uint8_t OXEL_ETH_MAC_ADDR_ANY[6] = {0, 0, 0, 0, 0, 0};
inline constexpr uint8_t OXEL_ETH_MAC_ADDR[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

using OXEL_ETH_PORT_T = uint32_t;
constexpr OXEL_ETH_PORT_T OXEL_ETH_PORT_HOST = 1u << 30;
constexpr OXEL_ETH_PORT_T OXEL_ETH_PORT_MASK = 1u << 31;
constexpr OXEL_ETH_PORT_T OXEL_ETH_PORT_BIT(uint32_t x) { return (1u << x) | OXEL_ETH_PORT_MASK; }
constexpr OXEL_ETH_PORT_T OXEL_ETH_PORT(uint32_t x) { return x & ~OXEL_ETH_PORT_MASK; }
constexpr uint32_t OXEL_TARGET_ETH_PORT_COUNT = 1;
constexpr uint32_t OXEL_ETH_PORT_HOST_CNT = 1;

constexpr uint32_t MAC_ADDR_LEN = 6;
constexpr uint32_t VLAN_TAG_LEN = 4;
constexpr uint32_t OXEL_ETH_DST_MAC_OFFSET = 0;
constexpr uint32_t OXEL_ETH_SRC_MAC_OFFSET = 6;
constexpr uint32_t OXEL_ETH_ETHTYPE_OFFSET = 12;
constexpr uint32_t OXEL_ETH_NOVLAN_DATA_OFFSET = 14;
constexpr uint32_t OXEL_ETH_VLAN_DATA_OFFSET = 18;

constexpr uint16_t OXEL_ETH_ETHERTYPE_ANY = 0x0000;
constexpr uint16_t OXEL_ETH_ETHERTYPE_IPV4 = 0x0800;
constexpr uint16_t OXEL_ETH_ETHERTYPE_ARP = 0x0806;
constexpr uint16_t OXEL_ETH_ETHERTYPE_VLAN = 0x8100;
constexpr uint16_t OXEL_ETH_ETHERTYPE_MRP = 0x88E3;

constexpr uint32_t OXEL_ETH_MTU_SIZE_DFL = 1536;
constexpr uint32_t OXEL_ETH_RX_LOW_QUEUE_NUM = 4;
constexpr uint32_t OXEL_ETH_TX_LOW_QUEUE_NUM = 4;
constexpr uint32_t OXEL_ETH_TX_HIGH_QUEUE_NUM = 2;

// Payload of a received frame, behind the VLAN tag when it has one.
inline uint8_t* OXEL_ETH_DATA_PTR(OXEL_BUFFER_T* pFrame)
{
    return pFrame->ptrData + (((pFrame->flags & OXEL_QUEUE_FLG_VLAN) != 0) ? OXEL_ETH_VLAN_DATA_OFFSET
                                                                           : OXEL_ETH_NOVLAN_DATA_OFFSET);
}

// ---------------------------------------------------------------------------
// Commands (the control part of the interface builds on these)
enum OXEL_ETH_CMD_T : uint32_t {
    OXEL_ETH_CMD_NONE = 0,
    OXEL_ETH_CMD_AUTONEG_PROGRESS = 1,
    OXEL_ETH_CMD_AUTONEG = 2,
    OXEL_ETH_CMD_AUTONEG_RESTART = 3,
    OXEL_ETH_CMD_DUPLEX = 4,
    OXEL_ETH_CMD_SPEED = 6,
    OXEL_ETH_CMD_SPEED_MAX = 7,
    OXEL_ETH_CMD_LINK_STATE = 8,
    OXEL_ETH_CMD_PORT_STATE = 9,
    OXEL_ETH_CMD_LINK_CAPABILITIES = 10,
    OXEL_ETH_CMD_AUTONEG_ADVERTISEMENT = 11,
    OXEL_ETH_CMD_PORT_COUNT = 14,
    OXEL_ETH_CMD_MAC_ADDR = 26,
    OXEL_ETH_CMD_MAC_MULTI_FLUSH = 27,
    OXEL_ETH_CMD_MAC_UNI_FLUSH = 28,
    OXEL_ETH_CMD_MACTAB_SET = 32,
    OXEL_ETH_CMD_MACTAB_GET = 33,
    OXEL_ETH_CMD_BPDU = 57,
    OXEL_ETH_CMD_RAW_INIT = 63,
    OXEL_ETH_CMD_QUEUES_PER_PORT = 67,
    OXEL_ETH_CMD_RX_PORT_RES_ADD = 68,
    OXEL_ETH_CMD_RX_PORT_RES_CLR = 69,
    OXEL_ETH_CMD_MDI_MODE = 77,
    OXEL_ETH_CMD_MDI_STATE = 78,
    OXEL_ETH_CMD_END = 79,
};

constexpr uint32_t OXEL_ETH_CMD_PORT_HOST = 1u << 0;
constexpr uint32_t OXEL_ETH_CMD_PORT_EXT = 1u << 1;
constexpr uint32_t OXEL_ETH_DEFAULT_QUEUES_PER_PORT = 1;

struct OXEL_ETH_IFACE_T;

// One command call, built by the interface; data points at the caller's value.
struct OXEL_ETH_CMD_DATA_T {
    OXEL_ETH_IFACE_T* pIface;
    OXEL_ETH_CMD_T cmd;
    OXEL_BOOL_T flgSet;
    OXEL_ETH_PORT_T port;
    union {
        void* pArg;
        uint32_t* pStateLink;
        uint32_t* pCapa;
        uint32_t* pStatePort;
        uint32_t* pModeDuplex;
        uint32_t* pSpeed;
        uint32_t* pStateAutoNeg;
        uint32_t* pStateAutoNegProgress;
        uint32_t* pModeAdv;
        uint32_t* pCntPorts;
        OXEL_ETH_MAC_ADDR_T* ppAddrMac;
        void* pMacTab;
        uint32_t* pModeMdi;
        uint32_t* pStateMdi;
    } data;
};

using OXEL_ETH_CMD_FUNC_T = OXEL_STATUS_T (*)(OXEL_ETH_CMD_DATA_T* pCmd);

struct OXEL_ETH_FUNCTION_ENTRY_T {
    OXEL_ETH_CMD_T cmd;
    OXEL_ETH_CMD_FUNC_T func;
    uint32_t param;
};

// ---------------------------------------------------------------------------
// Protocol handlers
using OXEL_ETH_BUF_FUNC_T = OXEL_STATUS_T (*)(OXEL_BUFFER_T** ppBuf);

// Lists are read by the receive thread and the main loop while set-up code
// still appends: every record is complete before the one release store that
// links it.
struct OXEL_ETH_BUF_HANDLER_T {
    union {
        uint16_t etherType;
        uint8_t* pAddrMac;  // private 6-byte copy
    } type;
    OXEL_ETH_BUF_FUNC_T pFunc;
    std::atomic<OXEL_ETH_BUF_HANDLER_T*> pNext;
};

// One interface: instance of type OXEL_ID_ETH.
struct OXEL_MI_ETH_T {
    OXEL_INSTANCE_HEADER(hdr);
    OXEL_MA_ETH_T* pMaEth;
    OXEL_QUEUE_T* pEthRxLowQueue;
    OXEL_QUEUE_T* pEthTxLowQueue;
    OXEL_QUEUE_T* pEthTxHighQueue;
    std::atomic<OXEL_ETH_BUF_HANDLER_T*> pHandlerLow;
    std::atomic<OXEL_ETH_BUF_HANDLER_T*> pHandlerHigh;
    std::atomic<OXEL_ETH_BUF_HANDLER_T*> pHandlerMacLow;
    std::atomic<OXEL_ETH_BUF_HANDLER_T*> pHandlerMacHigh;
    std::atomic<OXEL_ETH_FUNCTION_ENTRY_T*> pEthTableCmd;
};

// ---------------------------------------------------------------------------
// Start-up
OXEL_STATUS_T oxel_ethInitPre(void);
OXEL_STATUS_T oxel_miEthReg(void);
OXEL_STATUS_T oxel_miEthInit(void);
OXEL_STATUS_T oxel_miEthOpenReg(void);
OXEL_STATUS_T oxel_miEthOpen(uint32_t idMi, uint32_t idMa);
OXEL_STATUS_T oxel_miEthMaReg(uint32_t idMa, OXEL_MI_ETH_T* pMiEthHdl);
OXEL_STATUS_T oxel_miEthShutdown(void);

// Handlers and frame path
OXEL_STATUS_T oxel_miEthProtoAddPos(OXEL_MI_ETH_T* pMiEthHdl, OXEL_BOOL_T highPrio, uint16_t etherType,
                                    const OXEL_ETH_MAC_ADDR_T* pAddrMac, OXEL_ETH_BUF_FUNC_T pFunc,
                                    OXEL_BOOL_T beforeSame);
void oxel_miEthRecv(OXEL_MA_ETH_T* pMaEthHdl, uint32_t portIdx, OXEL_BUFFER_T** ppBuf);
OXEL_STATUS_T oxel_miEthSend(OXEL_MI_ETH_T* pMiEthHdl, OXEL_NET_TX_TYPE_T type, void** ppBuf);
OXEL_STATUS_T oxel_miEthSendFrameGet(OXEL_MA_ETH_T* pMaEthHdl, OXEL_BUFFER_T** ppBuf);
void oxel_miEthSendDone(OXEL_MA_ETH_T* pMaEthHdl, OXEL_BUFFER_T** ppBuf, OXEL_BOOL_T doneFlag);
void oxel_miEthLoop(void);
uint32_t oxel_miEthMtuGet(void);

// Command entry (first the adapter, then the driver's table) and the table.
OXEL_STATUS_T oxel_miEthCmd(OXEL_MI_ETH_T* pMiInst, OXEL_ETH_CMD_T cmd, OXEL_BOOL_T wrFlag, uint32_t port,
                            void* pArg);
OXEL_STATUS_T oxel_miEthCmdTable(OXEL_MI_ETH_T* pMiInst, OXEL_ETH_CMD_T cmd, OXEL_ETH_FUNCTION_ENTRY_T* pTableFunc,
                                 OXEL_BOOL_T wrFlag, uint32_t port, void* pArg);
OXEL_STATUS_T oxel_miEthTableReg(OXEL_MI_ETH_T* pMiEthHdl, OXEL_ETH_FUNCTION_ENTRY_T* pEthTableCmd);
OXEL_STATUS_T oxel_miEthPortsGet(OXEL_MI_ETH_T* pMiEthHdl, uint32_t* pPorts);
OXEL_STATUS_T oxel_ethRegCmVars(void);
OXEL_STATUS_T oxel_miEthCmVarsInit(void);
void oxel_miEthPortStateUpdate(OXEL_MI_ETH_T* pMiInst);

// Software counters, used only where no driver provides them.
struct OXEL_STAT_T;
OXEL_STATUS_T oxel_miEthStatGet(uint64_t* pVal, OXEL_STAT_T* pStat);
OXEL_STATUS_T oxel_miEthStatReset(uint64_t* pVal, OXEL_STAT_T* pStat);

// ---------------------------------------------------------------------------
// Wrappers on interface 0
inline OXEL_STATUS_T oxel_ethGetNetBuf(OXEL_BUFFER_T** ppBuf)
{
    return oxel_queuePoolGetBuf(ppBuf, oxel_miEthMtuGet(), OXEL_ID_ETH_RECV);
}
inline OXEL_STATUS_T oxel_ethSend(void** ppBuf, OXEL_NET_TX_TYPE_T type)
{
    return oxel_miEthSend(nullptr, type, ppBuf);
}
inline OXEL_STATUS_T oxel_ethProtoAdd(OXEL_BOOL_T highPrio, uint16_t etherType, const OXEL_ETH_MAC_ADDR_T* pAddrMac,
                                      OXEL_ETH_BUF_FUNC_T pFunc)
{
    return oxel_miEthProtoAddPos(nullptr, highPrio, etherType, pAddrMac, pFunc, OXEL_FALSE);
}
inline OXEL_STATUS_T oxel_ethProtoAddPos(OXEL_BOOL_T highPrio, uint16_t etherType,
                                         const OXEL_ETH_MAC_ADDR_T* pAddrMac, OXEL_ETH_BUF_FUNC_T pFunc,
                                         OXEL_BOOL_T beforeSame)
{
    return oxel_miEthProtoAddPos(nullptr, highPrio, etherType, pAddrMac, pFunc, beforeSame);
}
inline OXEL_STATUS_T oxel_ethCmd(OXEL_ETH_CMD_T cmd, OXEL_BOOL_T wrFlag, uint32_t port, void* pArg)
{
    return oxel_miEthCmd(nullptr, cmd, wrFlag, port, pArg);
}
// The interface's MAC address, through the driver's command table.
OXEL_STATUS_T oxel_ethMacAddrGet(OXEL_ETH_PORT_T port, OXEL_ETH_MAC_ADDR_T* pMac);
inline OXEL_STATUS_T oxel_ethPortsGet(uint32_t* pPorts)
{
    return oxel_miEthPortsGet(nullptr, pPorts);
}
