// LLDP: the identity frame the device sends on its port (built once into a
// buffer of its own, rebuilt when an input changes, per-port parts patched
// at each send), the settings in configuration variables 19 to 26 of module
// 27, and the record of the neighbour that last sent the device a frame,
// with the getters that read it.
//
// Threads: reception, the send step, the neighbour record and its getters
// run on "OXEL Main"; start-up on the process thread. A rebuild runs where
// a setting changes (a configuration write, a station-name or IP change),
// so the frame, its build state and the local port ID text are guarded by
// the configuration variables' lock, which the change hooks already hold.
// The transmit thread owns the frame while OXEL_QUEUE_FLG_TX is set; a
// rebuild meanwhile is left pending for the send step.
#pragma once

#include <atomic>
#include <cstdint>

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;
struct OXEL_CM_VAR_T;
struct OXEL_BUFFER_T;
struct OXEL_TIMER_T;

using PN_TIMESTAMP_T = OXEL_TIMESTAMP_T;

// Frame.
inline constexpr uint8_t MAC_ADDR_LLDP[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
constexpr uint16_t ETH_P_LLDP = 0x88CC;
constexpr uint32_t LLDP_ETH_HDR_LEN = 14;

// TLV types; the header is type (upper 7 bits) and length (lower 9 bits).
constexpr uint8_t LLDP_END_TYPE = 0;
constexpr uint8_t LLDP_CHASSISID_TYPE = 1;
constexpr uint8_t LLDP_PORTID_TYPE = 2;
constexpr uint8_t LLDP_TTL_TYPE = 3;
constexpr uint8_t LLDP_PORTDESC_TYPE = 4;
constexpr uint8_t LLDP_SYSNAME_TYPE = 5;
constexpr uint8_t LLDP_SYSDESC_TYPE = 6;
constexpr uint8_t LLDP_SYSCAP_TYPE = 7;
constexpr uint8_t LLDP_MANADDR_TYPE = 8;
constexpr uint8_t LLDP_OS_EXT = 127;
constexpr uint32_t LLDP_TLV_HDR_LEN = 2;
constexpr uint32_t LLDP_TLV_LEN_MAX = 511;
// Chassis and port IDs, texts and organisation-specific values kept.
constexpr uint32_t LLDP_TLV_DATA_MAX = 255;

// ID subtypes.
constexpr uint8_t LLDP_SUBTYPE_MAC = 4;
constexpr uint8_t LLDP_SUBTYPE_LOCAL = 7;

// Organisation-specific TLVs: OUI and subtype after the header.
constexpr uint32_t LLDP_OUID_PNIO = 0x000ECF;
constexpr uint32_t LLDP_OUID_8023 = 0x00120F;
constexpr uint32_t LLDP_OUID_8021 = 0x0080C2;
constexpr uint32_t LLDP_ORG_HDR_LEN = 4;
constexpr uint8_t LLDP_ORGEXT_PHY_STATUS = 1;
constexpr uint8_t LLDP_ORGEXT_MAX_FRAME_SIZE = 4;
constexpr uint8_t LLDP_ORGEXT_PORT_VLAN = 1;
constexpr uint8_t LLDP_ORGEXT_PNIO_PORT_STATUS = 2;
constexpr uint8_t LLDP_ORGEXT_PNIO_MAC_ADDRESS = 5;

// Settings.
constexpr uint16_t LLDP_HOLDFCT = 4;
constexpr uint16_t LLDP_TXINTERV = 5;
constexpr uint32_t LLDP_SYSCAP_STATION = 0x800080;
constexpr uint32_t LLDP_SYSCAP_BRIDGE = 0x040004;
constexpr uint32_t PN_LLDP_IF_SUBTYPE = 2;
constexpr uint8_t PN_LLDP_MANADDR_SUBTYPE_IPV4 = 1;
constexpr uint8_t PN_LLDP_AUTONEG_SUPPORTED = 1u << 0;
constexpr uint8_t PN_LLDP_AUTONEG_ENABLED = 1u << 1;
inline constexpr uint8_t PN_LLDP_DEF_OBJECT_ID[8] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xC0, 0x6E};
#define PN_LLDP_MAC_ADDR_STR_FORMAT "%02X-%02X-%02X-%02X-%02X-%02X"
constexpr uint32_t PN_LLDP_MAC_ADDR_STR_LEN = 17;
// "port-%03u": the local port ID text without a station name.
constexpr uint32_t PN_LLDP_LOC_PORT_ID_LEN = 8;
// The LLDP limit of an ID, and the size of the local port ID text.
constexpr uint32_t PN_LLDP_PORT_ID_MAX = 255;
// Address string length (subtype and address) and OID of a management address.
constexpr uint32_t LLDP_MANADDR_STR_MIN = 2;
constexpr uint32_t LLDP_MANADDR_STR_MAX = 32;
constexpr uint32_t LLDP_MANADDR_OID_MAX = 128;

// Entries kept per organisation.
constexpr uint32_t LLDP_80C2_SUBTYPES_MAX = 4;
constexpr uint32_t LLDP_120F_SUBTYPES_MAX = 4;
constexpr uint32_t LLDP_0ECF_SUBTYPES_MAX = 6;

// One TLV as kept: the ID subtype (chassis and port ID), the TLV type (time
// to live) or the organisation's subtype, the value bytes, and the value as
// a number where one is derived (time to live, maximum frame size, port VLAN).
struct LLDP_SUBTYPE_T {
    uint16_t subType;
    uint16_t dataLen;
    uint32_t value;
    uint8_t data[LLDP_TLV_DATA_MAX];
};

struct LLDP_MANADDR_T {
    uint8_t manAddrLen;
    uint8_t manAddrSubtype;
    uint8_t manAddr[LLDP_MANADDR_STR_MAX - 1];
    uint8_t manAddrIfSubtype;
    uint32_t manAddrIfNumber;
    uint8_t manAddrOidLen;
    uint8_t manAddrOid[LLDP_MANADDR_OID_MAX];
};

struct LLDP_80C2_EXT_T {
    uint8_t numSubTypes;
    LLDP_SUBTYPE_T arrSubTypes[LLDP_80C2_SUBTYPES_MAX];
};
struct LLDP_120F_EXT_T {
    uint8_t numSubTypes;
    LLDP_SUBTYPE_T arrSubTypes[LLDP_120F_SUBTYPES_MAX];
};
struct LLDP_0ECF_EXT_T {
    uint8_t numSubTypes;
    LLDP_SUBTYPE_T arrSubTypes[LLDP_0ECF_SUBTYPES_MAX];
};

// The neighbour of one port. Everything a getter hands out lives here: the
// frame it came from is released after reception.
struct LLDP_REMOTE_T {
    OXEL_BOOL_T active;
    PN_TIMESTAMP_T timeout;
    LLDP_SUBTYPE_T chassisID;
    LLDP_SUBTYPE_T portID;
    LLDP_SUBTYPE_T timeToLive;
    uint8_t MACAddress[6];
    uint32_t remoteIdx;
    uint8_t portDesc[LLDP_TLV_DATA_MAX];
    uint8_t portDescLen;
    uint8_t systemName[LLDP_TLV_DATA_MAX];
    uint8_t systemNameLen;
    uint8_t systemDesc[LLDP_TLV_DATA_MAX];
    uint8_t systemDescLen;
    uint32_t systemCap;
    LLDP_MANADDR_T manAddr;
    uint8_t objectId[8];
    OXEL_BOOL_T autoNegSupport;
    OXEL_BOOL_T autoNegEnable;
    uint16_t advertisedCap;
    uint16_t operMauType;
    LLDP_80C2_EXT_T orgExt80C2;
    LLDP_120F_EXT_T orgExt120F;
    LLDP_0ECF_EXT_T orgExt0ECF;
    char peerPortID[LLDP_TLV_DATA_MAX];
    char peerChassisID[LLDP_TLV_DATA_MAX];
    char peerManAddr[LLDP_TLV_DATA_MAX];
    uint8_t peerMAC[6];
    char strPeerMAC[PN_LLDP_MAC_ADDR_STR_LEN + 1];
    const char* pNameOfStation;
    uint32_t lenNameOfStation;
};

enum PN_LLDP_REMOTE_DATA_STATUS_T : uint32_t {
    PN_LLDP_REMOTE_DATA_NEW = 0,
    PN_LLDP_REMOTE_DATA_OLD = 1,
    PN_LLDP_REMOTE_DATA_UPDATE = 2,
};
using PN_LLDP_REMOTE_CB_T = void (*)(LLDP_REMOTE_T* pRemote, uint32_t portIdx, uint32_t sysUpTime,
                                     PN_LLDP_REMOTE_DATA_STATUS_T status);

struct LLDP_LOC_PORT_T {
    uint8_t portNum;
    uint8_t idSubtype;
};

struct PNIO_PORT_STATUS_T {
    uint16_t rtClass2PortStatus;
    uint16_t rtClass3PortStatus;
};

struct LLDP_PHY_IF_T {
    uint8_t autoNegState;
    uint16_t speedBits;
    uint16_t mauType;
};
inline constexpr LLDP_PHY_IF_T PN_LLDP_DEF_PHY_IF = {3, 0x0C00, 0x0010};

struct LLDP_CONFIG_T {
    uint32_t systemCap;
    uint8_t objectId[8];
    PNIO_PORT_STATUS_T portStatus;
    LLDP_PHY_IF_T phyIf;
};

constexpr uint32_t PN_LLDP_PORT_CNT = 1;

struct PN_INSTANCE_LLDP_T {
    OXEL_TIMER_T* mpTmrSend;
    char strLocalPortID[PN_LLDP_PORT_ID_MAX];
    std::atomic<OXEL_BOOL_T> PN_lldpFlagInit;
    std::atomic<OXEL_BOOL_T> PN_lldpDisableTx[PN_LLDP_PORT_CNT];
    LLDP_LOC_PORT_T PN_lldpLocPort[PN_LLDP_PORT_CNT];
    LLDP_REMOTE_T remoteDev[PN_LLDP_PORT_CNT];
    OXEL_BUFFER_T* pLldpBuf;
    // Inside the frame: the Port ID TLV, and the auto-negotiation byte of
    // the IEEE 802.3 MAC/PHY TLV (NULL when that TLV is not built).
    uint8_t* pPortId;
    uint8_t* pPortAutoneg;
    uint32_t agentUpStartTime;
    PN_LLDP_REMOTE_CB_T remoteDataRecvCallback;
    std::atomic<OXEL_BOOL_T> flgIdentSend;
    LLDP_CONFIG_T lldpCfg;
    // A rebuild found the frame in transmission: the send step rebuilds it
    // once the transmit thread has let go.
    std::atomic<OXEL_BOOL_T> flgRebuild;
    // The device MAC the frame names (PROFINET chassis MAC, chassis ID
    // without a station name), guarded as the frame: an adapter that
    // replaced the interface has another, and the frame is built again.
    uint8_t macFrame[6];
    // The port the next send request goes to (round robin).
    uint32_t portNext;
    // The management address given before LLDP was initialised: LLDP's
    // start-up takes it into variable 24 and its first frame.
    uint32_t addrMgmt;
    OXEL_BOOL_T flgMgmtAddr;
};

// Start-up, shutdown, the send timer and the main-loop step.
IOD_STATUS_T PN_lldpInit(PN_INSTANCE_T* pPnio);
void PN_lldpShutdown(PN_INSTANCE_T* pPnio);
void PN_lldpPrepareIdentity(PN_INSTANCE_T* pPnio);
void PN_lldpSendIdentity(void* pArg);
void PN_lldpSendIdentityAll(PN_INSTANCE_T* pPnio);
IOD_STATUS_T PN_lldpSendIdentityPort(PN_INSTANCE_T* pPnio, uint32_t portIdx);
IOD_STATUS_T PN_lldpRestartSndTimer(PN_INSTANCE_T* pPnio, uint16_t tmrIval);
IOD_STATUS_T PN_lldpGenMacAddr(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint8_t* pMac);

// Settings: the change hook of variables 19 to 26 (and change callback of
// variable 0), and the validator of variables 19 and 23, which refuses 0.
OXEL_STATUS_T PN_lldpVarChanged(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar);
OXEL_STATUS_T PN_lldpVarValidate(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar, void* pData, uint32_t len);
IOD_STATUS_T PN_lldpSetPortDesc(PN_INSTANCE_T* pPnio, const char* portDesc, unsigned len);
IOD_STATUS_T PN_lldpSetSystemDesc(PN_INSTANCE_T* pPnio, const char* pSysDesc, unsigned len);
IOD_STATUS_T PN_lldpSetSystemName(PN_INSTANCE_T* pPnio, const char* strSysName, unsigned len);
IOD_STATUS_T PN_lldpSetTxInterval(PN_INSTANCE_T* pPnio, uint16_t valTxInterval);
IOD_STATUS_T PN_lldpSetTxHoldMult(PN_INSTANCE_T* pPnio, uint16_t valTxHoldMult);

// Management address (host order), taken before and after LLDP's start-up.
void PN_lldpMgmtAddr(PN_INSTANCE_T* pPnio, const uint32_t* pIPAddr);
// Reception of the LLDP multicast address on the host port.
IOD_STATUS_T PN_lldpEthUp(void);
IOD_STATUS_T PN_lldpEthDown(void);
// The local management address, most significant byte first.
IOD_STATUS_T PN_lldpMgtmtAddrGet(uint8_t* pSubtype, uint8_t* pManAddr, uint32_t* pSize, uint32_t bufSize);
IOD_STATUS_T PN_lldpMgtmtIfSubtypeGet(uint32_t* pIfSubtype);

// Local port.
IOD_STATUS_T PN_lldpSetStateTx(PN_INSTANCE_T* pPnio, uint32_t portIdx, OXEL_BOOL_T enable, OXEL_BOOL_T setFlag);
IOD_STATUS_T PN_lldpGetStateTx(PN_INSTANCE_T* pPnio, uint32_t portIdx, OXEL_BOOL_T* pEnable);
IOD_STATUS_T PN_lldpSetStateAutoneg(PN_INSTANCE_T* pPnio, OXEL_BOOL_T flgSupported, OXEL_BOOL_T flgEnabled);
IOD_STATUS_T PN_lldpGetLocAutoNegSupport(PN_INSTANCE_T* pPnio, OXEL_BOOL_T* pAutoNeg);
IOD_STATUS_T PN_lldpGetLocAutoNegEnable(PN_INSTANCE_T* pPnio, OXEL_BOOL_T* pAutoNeg);
IOD_STATUS_T PN_lldpGetLocOperMauType(PN_INSTANCE_T* pPnio, uint16_t* pOperMauType);
// The text stays in strLocalPortID until the next call.
IOD_STATUS_T PN_lldpGetLocPortId(PN_INSTANCE_T* pPnio, uint32_t portIdx, const char** ppStrId, uint32_t* pLen);
IOD_STATUS_T PN_lldpGetLocPort(PN_INSTANCE_T* pPnio, uint32_t portIdx, LLDP_LOC_PORT_T** ppPort);

// What the port parameters (PDInterfaceAdjust, PDPortDataAdjust) say:
// multiple-interface mode, and a MAU type forced on the port.
OXEL_BOOL_T PN_lldpMultiIfMode(PN_INSTANCE_T* pPnio);
OXEL_BOOL_T PN_lldpMauTypeForced(PN_INSTANCE_T* pPnio, uint32_t portIdx);

// Reception; the caller releases the buffer.
IOD_STATUS_T PN_lldpRecv(PN_INSTANCE_T* pPnio, OXEL_BUFFER_T* pBuf);
// Parses the TLVs after the Ethernet header into the port's record.
void LLDP_handleRx(PN_INSTANCE_T* pPnio, uint32_t portIdx, const uint8_t* ptr, uint32_t frameLen);
void PN_lldpStoreRemote(PN_INSTANCE_T* pPnio, uint32_t portIdx);

// The neighbour. *pPeerIdx is an iterator: only 0 yields the neighbour,
// and raises it by one. Every other output may be absent.
IOD_STATUS_T PN_lldpGetPeer(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint32_t* pPeerIdx, const uint8_t** ppPortId,
                            uint32_t* pPortIdLen, const uint8_t** ppChassisId, uint32_t* pChassisIdLen,
                            const uint8_t** ppMac);
IOD_STATUS_T PN_lldpGetPeerExt(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint32_t* pPeerIdx, const uint8_t** ppSysName,
                               uint32_t* pSysNameLen, const uint8_t** ppSysDesc, uint32_t* pSysDescLen,
                               uint32_t* pSysCaps, uint16_t* pChassisIdSubtype, uint16_t* pPortIdSubtype);
IOD_STATUS_T PN_lldpGetPeerId(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint32_t* pPeerIdx, uint32_t* pRemoteIdx);
IOD_STATUS_T PN_lldpGetPeerManAddr(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint32_t* pPeerIdx, uint8_t* pManAddrLen,
                                   uint8_t* pManAddrSubtype, const char** ppStrManAddr);
IOD_STATUS_T PN_lldpGetPeerManAddrIf(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint32_t* pPeerIdx,
                                     uint8_t* pManAddrIfSubtype, uint32_t* pManAddrIfNumber);
// Without ageing: the stored values, zero before any frame.
IOD_STATUS_T PN_lldpGetAutoNegSupport(PN_INSTANCE_T* pPnio, uint32_t portIdx, OXEL_BOOL_T* pAutoNeg);
IOD_STATUS_T PN_lldpGetAutoNegEnable(PN_INSTANCE_T* pPnio, uint32_t portIdx, OXEL_BOOL_T* pAutoNeg);
IOD_STATUS_T PN_lldpGetAdvertisedCap(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint16_t* pAdvertisedCap);
IOD_STATUS_T PN_lldpGetOperMauType(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint16_t* pOperMauType);
IOD_STATUS_T PN_lldpGetNameOfStation(PN_INSTANCE_T* pPnio, uint32_t portIdx, const char** pStrNameofStation,
                                     uint32_t* pLenNameOfStation);

// System up time in hundredths of a second, and the remote-data callback.
void PN_lldpStoreAgentUpStartTime(PN_INSTANCE_T* pPnio);
IOD_STATUS_T PN_lldpGetSysUptime(PN_INSTANCE_T* pPnio, uint32_t* pTimeMark);
IOD_STATUS_T PN_lldpRegRemoteDataRecvCb(PN_LLDP_REMOTE_CB_T cb);
