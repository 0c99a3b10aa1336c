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
#include "oxel_cm.h"

#include <atomic>

// A forward declaration is enough because the adapter appears here only as a pointer. Code that
// needs its fields has to bring in the full definition.
struct OXEL_MA_ETH_T;

// ---------------------------------------------------------------------------
// Addresses, ports, frame layout
using OXEL_ETH_MAC_ADDR_T = uint8_t[6];
// OXEL_ETH_MAC_ADDR_T is an array type, so the functions below take a pointer to the whole array.
// That keeps the length in the type: passing a plain uint8_t* or an array of another size does not
// compile.
static_assert(sizeof(OXEL_ETH_MAC_ADDR_T) == 6);
inline constexpr uint8_t OXEL_ETH_MAC_ADDR_ANY[6] = {0, 0, 0, 0, 0, 0};
// The first octet 0x02 has the locally administered bit set and the group bit clear, so this is a
// unicast address outside the vendor-assigned ranges.
inline constexpr uint8_t OXEL_ETH_MAC_ADDR[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

using OXEL_ETH_PORT_T = uint32_t;
// A port value is either a plain index or a bit mask. Bit 31 marks the mask form and bit 30 stands
// for the host port, which leaves bits 0 to 29 for external ports in a mask.
constexpr OXEL_ETH_PORT_T OXEL_ETH_PORT_HOST = 1u << 30;
constexpr OXEL_ETH_PORT_T OXEL_ETH_PORT_MASK = 1u << 31;
// Turns an index into the mask form: x = 0 gives 0x80000001, x = 2 gives 0x80000004. x must stay
// below 30, since 30 yields the host bit, 31 the marker itself, and 32 or more is an undefined
// shift.
constexpr OXEL_ETH_PORT_T OXEL_ETH_PORT_BIT(uint32_t x) { return (1u << x) | OXEL_ETH_PORT_MASK; }
// Removes only the marker, it does not turn a mask back into an index: 0x80000004 becomes 4, the
// bit of port 2. A plain index passes through unchanged.
constexpr OXEL_ETH_PORT_T OXEL_ETH_PORT(uint32_t x) { return x & ~OXEL_ETH_PORT_MASK; }
constexpr uint32_t OXEL_TARGET_ETH_PORT_COUNT = 1;
constexpr uint32_t OXEL_ETH_PORT_HOST_CNT = 1;

constexpr uint32_t MAC_ADDR_LEN = 6;
constexpr uint32_t VLAN_TAG_LEN = 4;
constexpr uint32_t OXEL_ETH_DST_MAC_OFFSET = 0;
constexpr uint32_t OXEL_ETH_SRC_MAC_OFFSET = 6;
// Two 6-byte addresses put the EtherType at 12, and its 2 bytes put the payload at 14. A VLAN tag
// pushes in 4 more bytes, hence 18; offset 12 then holds 0x8100 and the EtherType of the payload
// sits at 16.
constexpr uint32_t OXEL_ETH_ETHTYPE_OFFSET = 12;
constexpr uint32_t OXEL_ETH_NOVLAN_DATA_OFFSET = 14;
constexpr uint32_t OXEL_ETH_VLAN_DATA_OFFSET = 18;

// Usable as a wildcard because no real protocol has this number: in Ethernet, values below 0x0600
// in this field are not EtherTypes. The constants are plain numbers, while the frame carries them
// high byte first, so a raw 16-bit load on a little-endian CPU needs a swap before comparing.
constexpr uint16_t OXEL_ETH_ETHERTYPE_ANY = 0x0000;
constexpr uint16_t OXEL_ETH_ETHERTYPE_IPV4 = 0x0800;
constexpr uint16_t OXEL_ETH_ETHERTYPE_ARP = 0x0806;
constexpr uint16_t OXEL_ETH_ETHERTYPE_VLAN = 0x8100;
constexpr uint16_t OXEL_ETH_ETHERTYPE_MRP = 0x88E3;

// A full 1500-byte payload with its 14-byte header and one VLAN tag takes 1518 bytes, so it fits
// with 18 to spare.
constexpr uint32_t OXEL_ETH_MTU_SIZE_DFL = 1536;
constexpr uint32_t OXEL_ETH_RX_LOW_QUEUE_NUM = 4;
constexpr uint32_t OXEL_ETH_TX_LOW_QUEUE_NUM = 4;
constexpr uint32_t OXEL_ETH_TX_HIGH_QUEUE_NUM = 2;

// Payload of a received frame, behind the VLAN tag when it has one.
inline uint8_t* OXEL_ETH_DATA_PTR(OXEL_BUFFER_T* pFrame)
{
    // The choice rests on the buffer flag alone, the frame bytes are not looked at.
    // OXEL_QUEUE_FLG_VLAN must therefore be set before this is called on a tagged frame, or the
    // result points at the tag instead of the payload. The length is not looked at either, so the
    // caller must know that the frame reaches past the header.
    return pFrame->ptrData + (((pFrame->flags & OXEL_QUEUE_FLG_VLAN) != 0) ? OXEL_ETH_VLAN_DATA_OFFSET
                                                                           : OXEL_ETH_NOVLAN_DATA_OFFSET);
}

// ---------------------------------------------------------------------------
// Commands (the control part of the interface builds on these)
enum OXEL_ETH_CMD_T : uint32_t {
    // The numbers are explicit and have gaps, so a command can be added without shifting the
    // others.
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
    // One above the highest command, 78. A command added at the tail has to move this value up as
    // well.
    OXEL_ETH_CMD_END = 79,
};

// These are bits that can be combined. They are a different encoding from OXEL_ETH_PORT_HOST,
// which is bit 30 of a port value, and the two must not be mixed.
constexpr uint32_t OXEL_ETH_CMD_PORT_HOST = 1u << 0;
constexpr uint32_t OXEL_ETH_CMD_PORT_EXT = 1u << 1;
constexpr uint32_t OXEL_ETH_DEFAULT_QUEUES_PER_PORT = 1;

struct OXEL_ETH_IFACE_T;

// Link value families, passed unchanged between the driver and callers.
constexpr uint32_t OXEL_ETH_STATE_DEFAULT = 0;
// Link state, duplex, autonegotiation, MDI mode and MDI state share one scheme: 0 is default, 1 is
// unknown, and actual values start at 2. The same number thus means different things per family,
// and as all are uint32_t the compiler cannot catch a mix-up.
constexpr uint32_t OXEL_ETH_STATE_UNKNOWN = 1;
constexpr uint32_t OXEL_ETH_STATE_DOWN = 2;
constexpr uint32_t OXEL_ETH_STATE_UP = 3;

constexpr uint32_t OXEL_ETH_DUPLEX_DEFAULT = 0;
constexpr uint32_t OXEL_ETH_DUPLEX_UNKNOWN = 1;
constexpr uint32_t OXEL_ETH_DUPLEX_HALF = 2;
constexpr uint32_t OXEL_ETH_DUPLEX_FULL = 3;

constexpr uint32_t OXEL_ETH_SPEED_DEFAULT = 0;
constexpr uint32_t OXEL_ETH_SPEED_UNKNOWN = 1;
// Actual speeds are the plain Mbit/s figure, which leaves 0 and 1 free for default and unknown as
// in the other families.
constexpr uint32_t OXEL_ETH_SPEED_10 = 10;
constexpr uint32_t OXEL_ETH_SPEED_100 = 100;
constexpr uint32_t OXEL_ETH_SPEED_1000 = 1000;

constexpr uint32_t OXEL_ETH_AUTONEG_DEFAULT = 0;
constexpr uint32_t OXEL_ETH_AUTONEG_UNKNOWN = 1;
constexpr uint32_t OXEL_ETH_AUTONEG_OFF = 2;
constexpr uint32_t OXEL_ETH_AUTONEG_ON = 3;

// This family does not follow the default/unknown scheme: a zeroed progress value reads as in
// progress, and 1 is a failure rather than unknown.
constexpr uint32_t OXEL_ETH_AUTONEG_INPROGRESS = 0;
constexpr uint32_t OXEL_ETH_AUTONEG_FAIL_ALL = 1;
constexpr uint32_t OXEL_ETH_AUTONEG_FAIL_DUPLEX = 2;
constexpr uint32_t OXEL_ETH_AUTONEG_DONE = 3;
constexpr uint32_t OXEL_ETH_AUTONEG_SKIPPED = 4;

constexpr uint32_t OXEL_ETH_MDI_MODE_DEFAULT = 0;
constexpr uint32_t OXEL_ETH_MDI_MODE_UNKNOWN = 1;
constexpr uint32_t OXEL_ETH_MDI_MODE_AUTO = 2;
constexpr uint32_t OXEL_ETH_MDI_MODE_MANUAL = 3;
constexpr uint32_t OXEL_ETH_MDI_STATE_DEFAULT = 0;
constexpr uint32_t OXEL_ETH_MDI_STATE_UNKNOWN = 1;
constexpr uint32_t OXEL_ETH_MDI_STATE_UNCROSSED = 2;
constexpr uint32_t OXEL_ETH_MDI_STATE_CROSSED = 3;

// Capability and advertisement bits share the bit numbers of the ethtool
// link modes 10/100/1000baseT half and full.
constexpr uint32_t OXEL_ETH_CAPABL_10HD = 1u << 0;
constexpr uint32_t OXEL_ETH_CAPABL_10FD = 1u << 1;
constexpr uint32_t OXEL_ETH_CAPABL_100HD = 1u << 2;
constexpr uint32_t OXEL_ETH_CAPABL_100FD = 1u << 3;
constexpr uint32_t OXEL_ETH_CAPABL_1000HD = 1u << 4;
constexpr uint32_t OXEL_ETH_CAPABL_1000FD = 1u << 5;
// Advertisement bits sit at the same positions as the capability bits, so the two masks can be
// combined directly. All six modes give 0x3F; ANDed with 0x0F, only the 10 and 100 Mbit/s modes
// remain.
constexpr uint32_t OXEL_ETH_AUTONEG_AD_10_HD = 1u << 0;
constexpr uint32_t OXEL_ETH_AUTONEG_AD_10_FD = 1u << 1;
constexpr uint32_t OXEL_ETH_AUTONEG_AD_100_HD = 1u << 2;
constexpr uint32_t OXEL_ETH_AUTONEG_AD_100_FD = 1u << 3;
constexpr uint32_t OXEL_ETH_AUTONEG_AD_1000_HD = 1u << 4;
constexpr uint32_t OXEL_ETH_AUTONEG_AD_1000_FD = 1u << 5;

// One MAC table (multicast filter) entry; portmask in the form of a port mask.
struct OXEL_ETH_MACTAB_ENTRY_T {
    // The entry only points at the address, so the address must stay valid for as long as the
    // entry is in use.
    OXEL_ETH_MAC_ADDR_T* addr;
    uint32_t portmask;
    uint32_t priority;
};

// One command call, built by the interface; data points at the caller's value.
struct OXEL_ETH_CMD_DATA_T {
    OXEL_ETH_IFACE_T* pIface;
    OXEL_ETH_CMD_T cmd;
    // One function serves both directions: on a set the value is read through data, on a get it is
    // written there.
    OXEL_BOOL_T flgSet;
    OXEL_ETH_PORT_T port;
    // All members are pointers in the same storage, and cmd is what tells which one applies. A
    // function that picks the wrong one misreads the caller's memory, for instance 6 address bytes
    // as a uint32_t.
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
        OXEL_ETH_MACTAB_ENTRY_T* pMacTab;
        uint32_t* pModeMdi;
        uint32_t* pStateMdi;
    } data;
};

using OXEL_ETH_CMD_FUNC_T = OXEL_STATUS_T (*)(OXEL_ETH_CMD_DATA_T* pCmd);

// Ties a command number to the function that carries it out. The function receives only the
// OXEL_ETH_CMD_DATA_T, which has no place for param.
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
    // The record has no tag saying which member is valid. That follows from the list it is linked
    // on, so an EtherType record must not end up on a MAC list, where its number would be taken
    // for a pointer.
    union {
        uint16_t etherType;
        uint8_t* pAddrMac;  // private 6-byte copy
    } type;
    // The double pointer lets a handler change the caller's buffer pointer, so a caller must look
    // at it again after the call.
    OXEL_ETH_BUF_FUNC_T pFunc;
    // To insert B between A and C, B.pNext is set to C first and only then A.pNext to B, with
    // release order; readers need an acquire load to see B's fields. A reader may be standing on a
    // linked record at any moment, so it must not be freed while those threads run.
    std::atomic<OXEL_ETH_BUF_HANDLER_T*> pNext;
};

// One interface: instance of type OXEL_ID_ETH.
struct OXEL_MI_ETH_T {
    OXEL_INSTANCE_HEADER(hdr);
    OXEL_MA_ETH_T* pMaEth;
    OXEL_QUEUE_T* pEthRxLowQueue;
    OXEL_QUEUE_T* pEthTxLowQueue;
    OXEL_QUEUE_T* pEthTxHighQueue;
    // The heads are atomic for the same reason as pNext: the first record of a list is published
    // by storing it here. Separate lists per priority let each thread walk only the handlers it
    // may run.
    std::atomic<OXEL_ETH_BUF_HANDLER_T*> pHandlerLow;
    std::atomic<OXEL_ETH_BUF_HANDLER_T*> pHandlerHigh;
    std::atomic<OXEL_ETH_BUF_HANDLER_T*> pHandlerMacLow;
    std::atomic<OXEL_ETH_BUF_HANDLER_T*> pHandlerMacHigh;
    // Only a pointer is held, so the table behind it must be completely filled before it is
    // published and stay alive as long as the interface can take commands.
    std::atomic<OXEL_ETH_FUNCTION_ENTRY_T*> pEthTableCmd;
};

// ---------------------------------------------------------------------------
// Start-up
OXEL_STATUS_T oxel_ethInitPre(void);
OXEL_STATUS_T oxel_miEthReg(void);
OXEL_STATUS_T oxel_miEthInit(void);
OXEL_STATUS_T oxel_miEthOpenReg(void);
// An address given to oxel_miEthCfgMacAddr has to be set before this call to take effect on the
// interface.
OXEL_STATUS_T oxel_miEthOpen(uint32_t idMi, uint32_t idMa);
OXEL_STATUS_T oxel_miEthMaReg(uint32_t idMa, OXEL_MI_ETH_T* pMiEthHdl);
OXEL_STATUS_T oxel_miEthShutdown(void);

// Handlers and frame path
OXEL_STATUS_T oxel_miEthProtoAddPos(OXEL_MI_ETH_T* pMiEthHdl, OXEL_BOOL_T highPrio, uint16_t etherType,
                                    const OXEL_ETH_MAC_ADDR_T* pAddrMac, OXEL_ETH_BUF_FUNC_T pFunc,
                                    OXEL_BOOL_T beforeSame);
// Returns no status, so the driver can learn the fate of the buffer only from *ppBuf.
void oxel_miEthRecv(OXEL_MA_ETH_T* pMaEthHdl, uint32_t portIdx, OXEL_BUFFER_T** ppBuf);
// ppBuf is untyped, and type is the only description of what it refers to, so the two have to
// agree.
OXEL_STATUS_T oxel_miEthSend(OXEL_MI_ETH_T* pMiEthHdl, OXEL_NET_TX_TYPE_T type, void** ppBuf);
// Transmission is a pull: oxel_miEthSend works on the interface, while the driver fetches the next
// frame here through its adapter and reports it back with oxel_miEthSendDone.
OXEL_STATUS_T oxel_miEthSendFrameGet(OXEL_MA_ETH_T* pMaEthHdl, OXEL_BUFFER_T** ppBuf);
void oxel_miEthSendDone(OXEL_MA_ETH_T* pMaEthHdl, OXEL_BUFFER_T** ppBuf, OXEL_BOOL_T doneFlag);
// Low priority handlers get their frames only when this runs, and no more than four frames can
// wait in between, so the main loop must come round often enough.
void oxel_miEthLoop(void);
uint32_t oxel_miEthMtuGet(void);

// Command entry (first the adapter, then the driver's table) and the table.
OXEL_STATUS_T oxel_miEthCmd(OXEL_MI_ETH_T* pMiInst, OXEL_ETH_CMD_T cmd, OXEL_BOOL_T wrFlag, uint32_t port,
                            void* pArg);
OXEL_STATUS_T oxel_miEthCmdTable(OXEL_MI_ETH_T* pMiInst, OXEL_ETH_CMD_T cmd, OXEL_ETH_FUNCTION_ENTRY_T* pTableFunc,
                                 OXEL_BOOL_T wrFlag, uint32_t port, void* pArg);
OXEL_STATUS_T oxel_miEthTableReg(OXEL_MI_ETH_T* pMiEthHdl, OXEL_ETH_FUNCTION_ENTRY_T* pEthTableCmd);
OXEL_STATUS_T oxel_miEthCmdExist(OXEL_MI_ETH_T* pMiInst, OXEL_ETH_CMD_T cmd);
OXEL_STATUS_T oxel_miEthCmdExistTable(OXEL_MI_ETH_T* pMiInst, OXEL_ETH_CMD_T cmd,
                                      OXEL_ETH_FUNCTION_ENTRY_T* pTableFunc);
// There is no interface parameter, so pIface has to be filled in separately before the data
// reaches a command function.
void oxel_miEthCmdData(OXEL_ETH_CMD_DATA_T* pDataCmd, OXEL_ETH_CMD_T cmd, OXEL_BOOL_T flgSet, uint32_t port,
                       void* pArg);
OXEL_STATUS_T oxel_miEthPortsGet(OXEL_MI_ETH_T* pMiEthHdl, uint32_t* pPorts);

// Typed getters and setters (interface NULL = interface 0).
OXEL_STATUS_T oxel_miEthLinkStateGet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t* pState);
OXEL_STATUS_T oxel_miEthPortStateGet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t* pState);
OXEL_STATUS_T oxel_miEthPortStateSet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t state);
OXEL_STATUS_T oxel_miEthMacAddrGet(OXEL_MI_ETH_T* pMiInst, uint32_t port, OXEL_ETH_MAC_ADDR_T* pMac);
OXEL_STATUS_T oxel_miEthMacAddrSet(OXEL_MI_ETH_T* pMiInst, uint32_t port, OXEL_ETH_MAC_ADDR_T* pMac);
OXEL_STATUS_T oxel_miEthMacUniFlush(OXEL_MI_ETH_T* pMiInst, uint32_t port);
OXEL_STATUS_T oxel_miEthMacMultiFlush(OXEL_MI_ETH_T* pMiInst, uint32_t port);
OXEL_STATUS_T oxel_miEthLinkSpeedGet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t* pSpeed);
OXEL_STATUS_T oxel_miEthLinkSpeedSet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t speed);
OXEL_STATUS_T oxel_miEthLinkDuplexGet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t* pDuplex);
OXEL_STATUS_T oxel_miEthLinkDuplexSet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t duplex);
OXEL_STATUS_T oxel_miEthMdiModeGet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t* pModeMdi);
OXEL_STATUS_T oxel_miEthMdiModeSet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t modeMdi);
OXEL_STATUS_T oxel_miEthMdiStateGet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t* pStateMdi);
OXEL_STATUS_T oxel_miEthMdiStateSet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t stateMdi);
OXEL_STATUS_T oxel_miEthAutonegGet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t* pAutoneg);
OXEL_STATUS_T oxel_miEthAutonegSet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t autoneg);
OXEL_STATUS_T oxel_miEthAutonegProgressGet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t* pAutoneg);

// Configured MAC address, taken by an interface opened afterwards.
OXEL_STATUS_T oxel_miEthCfgMacAddrImpl(uint32_t port, uint32_t idMa, OXEL_ETH_MAC_ADDR_T* pMac);
#define oxel_miEthCfgMacAddr(port, idMa, pMac) oxel_miEthCfgMacAddrImpl((port), (idMa), (pMac))

// Multicast filter; port is a port mask.
OXEL_STATUS_T oxel_miEthMcastAdd(OXEL_MI_ETH_T* pMiInst, OXEL_ETH_PORT_T port, OXEL_ETH_MAC_ADDR_T* pMac);
// Port 0 is passed as OXEL_ETH_PORT_BIT(0), that is 0x80000001, and not as 0.
OXEL_STATUS_T oxel_miEthMcastDel(OXEL_MI_ETH_T* pMiInst, OXEL_ETH_PORT_T port, OXEL_ETH_MAC_ADDR_T* pMac);

// ---------------------------------------------------------------------------
// Port state: last values read per port, callbacks on change.
constexpr uint32_t OXEL_ETH_PORT_STATE_LINK = 1u << 0;
constexpr uint32_t OXEL_ETH_PORT_STATE_DUPLEX = 1u << 1;
constexpr uint32_t OXEL_ETH_PORT_STATE_SPEED = 1u << 2;
constexpr uint32_t OXEL_ETH_PORT_STATE_AUTONEG = 1u << 3;
constexpr uint32_t OXEL_ETH_PORT_STATE_AUTONEG_PROGRESS = 1u << 4;
// The sum of the five bits above, 1 + 2 + 4 + 8 + 16. A sixth bit would need 0x3F here.
constexpr uint32_t OXEL_ETH_PORT_STATE_ALL = 0x1F;

// Declared early because the callback type names the state, while the state in turn holds the list
// of callbacks.
struct OXEL_ETH_PORT_STATE_T;
using OXEL_ETH_PORT_STATE_CB_FUNC_T = void (*)(OXEL_ETH_PORT_T port, uint32_t maskChg,
                                               OXEL_ETH_PORT_STATE_T* pState);
// Unlike in the handler lists, pNext is an ordinary pointer, so registering a callback and walking
// the list must not overlap.
struct OXEL_ETH_PORT_STATE_CB_T {
    OXEL_ETH_PORT_STATE_CB_FUNC_T pFunc;
    OXEL_ETH_PORT_STATE_CB_T* pNext;
};
// A callback gets this whole record plus a mask of what changed: if link and speed changed
// together, maskChg is 0x01 | 0x04 = 0x05.
struct OXEL_ETH_PORT_STATE_T {
    uint32_t stateLink;
    uint32_t modeDuplex;
    uint32_t speed;
    uint32_t stateAutoNeg;
    uint32_t stateAutoNegProgress;
    OXEL_ETH_PORT_STATE_CB_T* pCb;
};

OXEL_STATUS_T oxel_miEthPortStateCbReg(OXEL_MI_ETH_T* pMiInst, uint32_t id, OXEL_ETH_PORT_STATE_CB_FUNC_T pFunc);
// Changes are found by comparing with the last values read, so a link that drops and returns
// between two calls goes unnoticed.
void oxel_miEthPortStateUpdate(OXEL_MI_ETH_T* pMiInst);

// ---------------------------------------------------------------------------
// Configuration module 4: the stored MAC and the read-only link variables.
#define OXEL_ETH_CM_VARS(ROW) ROW(ETH_CM_VAR_MAC, OXEL_CM_GENERIC, 6, nullptr, nullptr)
// The variables are listed once as ROW entries, so the ids generated here stay in step with any
// other expansion of the same list.
OXEL_CM_VARIDS(OXEL_ETH_CM_VAR_ID_T, OXEL_ETH_CM_VARS);
// Starting at 1000 keeps these ids well apart from the ones generated from the row list.
enum OXEL_ETH_CM_VAR_VIRT_ID_T : uint32_t {
    ETH_CM_VAR_LINK = 1000,
    ETH_CM_VAR_SPEED = 1001,
    ETH_CM_VAR_DUPLEX = 1002,
    ETH_CM_VAR_PORTCNT = 1003,
};
// Mask and size describe the same field and must change together: 2 bits give (1 << 2) - 1 = 3.
// The link and duplex values 0 to 3 fit unchanged.
constexpr uint32_t OXEL_ETH_CM_LINK_MASK = 3;
constexpr uint32_t OXEL_ETH_CM_LINK_MASK_SIZE = 2;
constexpr uint32_t OXEL_ETH_CM_DUPLEX_MASK = 3;
constexpr uint32_t OXEL_ETH_CM_DUPLEX_MASK_SIZE = 2;
constexpr uint32_t OXEL_ETH_CM_SPEED_MASK = 7;
constexpr uint32_t OXEL_ETH_CM_SPEED_MASK_SIZE = 3;
// 10, 100 and 1000 do not fit into 3 bits, so speeds have their own codes here: 1000 Mbit/s is 4.
// Codes 0 and 1 stay free and match the default and unknown speeds.
constexpr uint32_t OXEL_ETH_CM_SPEED_10 = 2;
constexpr uint32_t OXEL_ETH_CM_SPEED_100 = 3;
constexpr uint32_t OXEL_ETH_CM_SPEED_1000 = 4;

OXEL_STATUS_T oxel_ethRegCmVars(void);
OXEL_STATUS_T oxel_ethCmModReg(void);
OXEL_STATUS_T oxel_ethCmModAdd(void);
OXEL_STATUS_T oxel_miEthCmVarsInit(void);
void oxel_miEthCmLinkStateSet(uint32_t port, uint32_t state);
void oxel_miEthCmDuplexSet(uint32_t port, uint32_t mode);
void oxel_miEthCmSpeedSet(uint32_t port, uint32_t speed);

// Software counters, used only where no driver provides them.
struct OXEL_STAT_T;
OXEL_STATUS_T oxel_miEthStatGet(uint64_t* pVal, OXEL_STAT_T* pStat);
OXEL_STATUS_T oxel_miEthStatReset(uint64_t* pVal, OXEL_STAT_T* pStat);

// ---------------------------------------------------------------------------
// Wrappers on interface 0
inline OXEL_STATUS_T oxel_ethGetNetBuf(OXEL_BUFFER_T** ppBuf)
{
    // The buffer is requested with the full MTU size and under the receive id, whatever the caller
    // then uses it for.
    return oxel_queuePoolGetBuf(ppBuf, oxel_miEthMtuGet(), OXEL_ID_ETH_RECV);
}
inline OXEL_STATUS_T oxel_ethSend(void** ppBuf, OXEL_NET_TX_TYPE_T type)
{
    // The argument order differs: the wrapper takes the buffer first, oxel_miEthSend takes the
    // type first.
    return oxel_miEthSend(nullptr, type, ppBuf);
}
inline OXEL_STATUS_T oxel_ethProtoAdd(OXEL_BOOL_T highPrio, uint16_t etherType, const OXEL_ETH_MAC_ADDR_T* pAddrMac,
                                      OXEL_ETH_BUF_FUNC_T pFunc)
{
    // beforeSame is false, so the new handler does not go ahead of those already registered for
    // the same type. Use oxel_ethProtoAddPos where it must.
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
inline OXEL_STATUS_T oxel_ethMcastAdd(OXEL_ETH_PORT_T port, OXEL_ETH_MAC_ADDR_T* pMac)
{
    return oxel_miEthMcastAdd(nullptr, port, pMac);
}
inline OXEL_STATUS_T oxel_ethMcastDel(OXEL_ETH_PORT_T port, OXEL_ETH_MAC_ADDR_T* pMac)
{
    return oxel_miEthMcastDel(nullptr, port, pMac);
}
inline OXEL_STATUS_T oxel_ethPortStateGet(uint32_t port, uint32_t* pState)
{
    return oxel_miEthPortStateGet(nullptr, port, pState);
}
inline OXEL_STATUS_T oxel_ethPortStateSet(uint32_t port, uint32_t state)
{
    return oxel_miEthPortStateSet(nullptr, port, state);
}
inline OXEL_STATUS_T oxel_ethLinkStateGet(uint32_t port, uint32_t* pState)
{
    // Link state and port state are separate commands, 8 and 9, though both use the same set of
    // values.
    return oxel_miEthLinkStateGet(nullptr, port, pState);
}
inline OXEL_STATUS_T oxel_ethLinkSpeedGet(uint32_t port, uint32_t* pSpeed)
{
    return oxel_miEthLinkSpeedGet(nullptr, port, pSpeed);
}
inline OXEL_STATUS_T oxel_ethLinkSpeedSet(uint32_t port, uint32_t speed)
{
    // Expects an OXEL_ETH_SPEED_ value, so 100 for 100 Mbit/s, and not the configuration code 3.
    return oxel_miEthLinkSpeedSet(nullptr, port, speed);
}
inline OXEL_STATUS_T oxel_ethLinkDuplexGet(uint32_t port, uint32_t* pDuplex)
{
    return oxel_miEthLinkDuplexGet(nullptr, port, pDuplex);
}
inline OXEL_STATUS_T oxel_ethLinkDuplexSet(uint32_t port, uint32_t duplex)
{
    return oxel_miEthLinkDuplexSet(nullptr, port, duplex);
}
inline OXEL_STATUS_T oxel_ethMdiModeSet(uint32_t port, uint32_t modeMdi)
{
    return oxel_miEthMdiModeSet(nullptr, port, modeMdi);
}
inline OXEL_STATUS_T oxel_ethMdiStateSet(uint32_t port, uint32_t stateMdi)
{
    // MDI mode and MDI state use the same numbers: 3 is manual as a mode but crossed as a state,
    // so calling the wrong setter compiles without complaint.
    return oxel_miEthMdiStateSet(nullptr, port, stateMdi);
}
inline OXEL_STATUS_T oxel_ethAutonegSet(uint32_t id, uint32_t autoneg)
{
    // Despite its name, id is passed on as the port.
    return oxel_miEthAutonegSet(nullptr, id, autoneg);
}
inline OXEL_STATUS_T oxel_ethPortStateCbReg(uint32_t id, OXEL_ETH_PORT_STATE_CB_FUNC_T pFunc)
{
    return oxel_miEthPortStateCbReg(nullptr, id, pFunc);
}
