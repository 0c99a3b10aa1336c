// Application relations (ARs): the table of numArMax records, the checks of
// a Connect's ARBlockReq with its ARBlockRes, creation, the lookups other
// modules use, and deferred deletion: any thread marks an AR, the main loop
// tears marked ARs down in a fixed order.
//
// Threads: "OXEL Main" for everything; "OXEL Timer" and "OXEL Eth RX" only
// mark ARs (AR_deleteAR from the output watchdog, the alarm retransmission
// and the controller's ERR-RTA-PDU), with the generation they captured under
// an endpoint lock. Lock order: ctx.pLock -> ar.pLock -> an endpoint lock ->
// the RPC locks; those threads release their endpoint lock before they mark
// an AR.
#pragma once

#include <atomic>
#include <span>

#include "oxel_types.h"
#include "oxel_lock.h"
#include "oxel_net.h"
#include "oxel_timer.h"
#include "pn_status.h"
#include "pn_types.h"
#include "pn_def.h"

struct PN_INSTANCE_T;
struct PN_ALARM_EP_T;
struct RPC_SESSION_INFO_T;
struct IO_EP_T;

// Connection states; a relation is in use once it has left CMDEV_W_CIND.
enum CMDEV_STATE_T : uint32_t {
    CMDEV_W_CIND = 0,
    CMDEV_W_PIND = 1,
    CMDEV_W_PIND_IOACT = 2,
    CMDEV_W_ARDY = 3,
    CMDEV_W_RDYC = 4,
    CMDEV_DATA = 5,
};

// ARType.
constexpr uint16_t AR_CAR_SINGLE = 0x0001;
constexpr uint16_t AR_IOSAR = 0x0006;

// ARProperties.
constexpr uint32_t PN_AR_PROP_STATE = 0x00000007;
// Another relation (a supervisor) may take over the submodules.
constexpr uint32_t PN_AR_PROP_SUPERVISOR_TO_ALLOW = 0x00000008;
constexpr uint32_t PN_AR_PROP_DEVICE_ACCESS = 0x00000100;
constexpr uint32_t PN_AR_PROP_STARTUP_MODE = 0x40000000;

// CMInitiatorActivityTimeoutFactor limits, in units of 100 ms.
constexpr uint16_t PN_AR_ACT_TOUT_DEFAULT = 1;
constexpr uint16_t PN_AR_ACT_TOUT_DEVACC = 100;
constexpr uint16_t PN_AR_ACT_TOUT_MAX = 1000;

// The longest CMInitiatorStationName an ARBlockReq may carry; the record
// holds all of it.
constexpr uint16_t PN_AR_NAME_LEN_MAX = 240;

// CMInitiatorUDPRTPort 0 stands for the PROFINET EtherType's port.
constexpr uint16_t PN_AR_UDP_RT_PORT = 0x8892;

// Abort reasons: ErrorCode2 of a deletion mark, sent in the ERR-RTA-PDU.
constexpr uint8_t ERR_CODE2_INSTANCE_CLOSED = 2;
constexpr uint8_t ERR_CODE2_AR_CONSUMER_DHT_WDT_EXPIRED = 5;
constexpr uint8_t ERR_CODE2_AR_CMI_TIMEOUT = 6;
constexpr uint8_t ERR_CODE2_AR_ALARM_SEND_CONFIRM = 8;
constexpr uint8_t ERR_CODE2_AR_ALARM_IND_ERR = 11;
constexpr uint8_t ERR_CODE2_AR_RE_RUN_ABORTS_EXISTING = 14;
constexpr uint8_t ERR_CODE2_AR_RELEASE_IND_RECEIVED = 15;
constexpr uint8_t ERR_CODE2_AR_PROTOCOL_VIOLATION = 18;
constexpr uint8_t ERR_CODE2_DCP_STATION_NAME_CHANGED = 31;
constexpr uint8_t ERR_CODE2_DCP_RESET_TO_FACTORY_SETTINGS = 32;
constexpr uint8_t ERR_CODE2_PDEV_NO_SPEED_DUPLEX = 36;

// ARBlockReq (0x0101) and ARBlockRes (0x8101), big-endian; read and written
// only through the wire reader and writer, their sizes are the wire sizes.
struct AR_BLOCK_REQ_T {
    BLOCK_HEADER_T blockHeader;
    uint8_t arType[2];
    uint8_t arUUID[16];
    uint8_t sessionKey[2];
    uint8_t cmInitiatorMacAdd[6];
    uint8_t cmInitiatorObjectUUID[16];
    uint8_t arProperties[4];
    uint8_t cmInitiatorActivityTimeoutFactor[2];
    uint8_t cmInitiatorUDPRTPort[2];
    uint8_t stationNameLength[2];
};
struct AR_BLOCK_RES_T {
    BLOCK_HEADER_T blockHeader;
    uint8_t arType[2];
    uint8_t arUUID[16];
    uint8_t sessionKey[2];
    uint8_t cmResponderMacAdd[6];
    uint8_t cmResponderUDPRTPort[2];
};
static_assert(sizeof(AR_BLOCK_REQ_T) == 58 && sizeof(AR_BLOCK_RES_T) == 34);

constexpr uint16_t CM_AR_BLOCK_REQ = 0x0101;
constexpr uint16_t CM_AR_BLOCK_RES = 0x8101;

// The controller's address, copied from the Connect's RPC session when the
// connect attaches it: the session's slot serves other activities later, so
// the ApplicationReady and plug ready calls take this copy, and the teardown
// removes the session only while it still is the Connect's.
struct PN_AR_PEER_T {
    OXEL_BOOL_T valid;
    int32_t netChan;               // stack channel of the Connect
    uint8_t drep0;                 // data representation byte (RPC header byte 4)
    OXEL_NET_ADDR_T netAddr;
    OXEL_ENDIAN_T endian;
    UUID_T activityUUID;           // of the Connect, as in the session
};

// Every field but ppIoEP, pTmr and generation is zero while a record is
// free. Fields are written on "OXEL Main"; deleteFlag, errCode2, noAlarm and
// generation are also read and written by the timer and receive threads'
// marks, always under ar.pLock.
struct AR_T {
    PN_INSTANCE_T* pPnio;          // set while the record holds a relation
    int32_t id;                    // index in the table, the application's AR id
    CMDEV_STATE_T state;
    uint16_t type;                 // ARType
    uint8_t arUUID[16];            // as on the wire
    uint16_t sessionKey;
    uint8_t cmInitiatorMAC[6];
    UUID_T cmInitObjUUID;          // as on the wire (big-endian fields)
    uint16_t cmInitActToutFact;    // units of 100 ms
    uint16_t initiatorUDPport;     // 0 in the request is stored as 0x8892
    char cmInitiatorName[PN_AR_NAME_LEN_MAX];   // not terminated
    uint16_t nameLength;           // never above sizeof(cmInitiatorName)
    PN_ALARM_EP_T* pAlarmEP;
    RPC_SESSION_INFO_T* rpcSessionId;
    PN_AR_PEER_T rpcPeer;
    uint16_t ioEPCount;
    IO_EP_T** ppIoEP;              // numCrMax entries, in IOCRBlockReq order
    OXEL_TIMER_T* pTmr;            // low priority, single shot when armed
    uint32_t properties;
    OXEL_BOOL_T flgAppReady;
    OXEL_BOOL_T deleteFlag;
    OXEL_BOOL_T flgAlarmFreeze;
    // An end of parameterisation was refused before the data exchange: the
    // controller's requests restart the activity timeout until the next PrmEnd.
    OXEL_BOOL_T flgPrmEndRefused;
    uint8_t errCode2;              // abort reason of the deletion mark
    int noAlarm;                   // no ERR-RTA-PDU at teardown
    // Raised at every creation and kept across teardown: a mark carrying an
    // older generation was meant for an earlier relation of this record.
    uint32_t generation;
};

// A mark that names no generation: the caller holds the AR it marks (main thread).
constexpr uint32_t PN_AR_GEN_ANY = 0;

struct PN_INSTANCE_AR_T {
    AR_T* pAr;                              // numArMax records, allocated by AR_init
    std::atomic<OXEL_BOOL_T> flgDelete;     // some AR is marked; set and cleared under pLock
    OXEL_LOCK_T* pLock;
    OXEL_BOOL_T flgTearingDown;             // "OXEL Main": PN_arDeleteARLoop is running
};

IOD_STATUS_T AR_init(PN_INSTANCE_T* pPnio);

// Checks the ARBlockReq in arBlockReq (from its BlockType on; the span may
// run on past the block), creates the AR and writes the 34-byte ARBlockRes
// into arBlockRes: IOD_OK, *pRespLen = 34, *ppAR = the AR. Else
// IOD_ERROR_SET with DB 81 <code1> <code2> in *pErrorResp; *ppAR is the AR
// only when it was created and then refused by the application (it is
// marked for deletion already), else NULL.
IOD_STATUS_T AR_processArBlock(PN_INSTANCE_T* pPnio, std::span<const uint8_t> arBlockReq,
                               std::span<uint8_t> arBlockRes, ERROR_STATUS_T* pErrorResp, uint16_t* pRespLen,
                               AR_T** ppAR);
// Takes the first free record (CMDEV_W_CIND and not marked) and fills it;
// the state stays CMDEV_W_CIND. IOD_NO_RESOURCES when none is free (*ppAR
// NULL); else the result of IOD_CB_NEW_AR, with *ppAR the record.
// nameLength above PN_AR_NAME_LEN_MAX is stored cut to it.
IOD_STATUS_T AR_createAR(PN_INSTANCE_T* pPnio, uint16_t type, const uint8_t* pArUUID, uint16_t sessionKey,
                         const uint8_t* pCmInitiatorMAC, const UUID_T* pCmInitObjUUID, uint16_t intiatorUDPport,
                         const char* pCmInitiatorName, uint16_t nameLength, uint16_t actTimeoutFactor, AR_T** ppAR,
                         uint32_t properties);

// Where the connect stores the Connect's session in the new AR: sets
// rpcSessionId and takes the copy of the controller's address.
void PN_arSessionSet(PN_INSTANCE_T* pPnio, AR_T* pAR, RPC_SESSION_INFO_T* pSession);
// Gives the client session the AR's copy of the controller's address
// (channel, data representation, addresses, byte order) for a call to the
// controller; IOD_NOT_FOUND when the AR has no copy.
IOD_STATUS_T PN_arPeerToSession(PN_INSTANCE_T* pPnio, const AR_T* pAR, RPC_SESSION_INFO_T* pSession);

// The AR in use, not marked for removal, with that UUID; NULL for none and
// for the nil UUID.
AR_T* AR_findAR(PN_INSTANCE_T* pPnio, const uint8_t* arUUID);
// The AR that owns the subslot, or NULL; and that AR's alarm endpoint.
AR_T* AR_getAR(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr);
PN_ALARM_EP_T* AR_getAlarmEP(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subslotNr);
// IOD_OK with the AR in use and not marked whose id it is; IOD_NOT_FOUND
// (*ppAr NULL) for any other id, a free or a marked record.
IOD_STATUS_T PN_arGetById(PN_INSTANCE_T* pPnio, uint32_t id, AR_T** ppAr);
// The AR's first endpoint of that type (IO_CR_TYPE_INPUT or _OUTPUT);
// IOD_NOT_FOUND with *ppEp NULL for none, no AR or a marked AR.
IOD_STATUS_T PN_arGetEpByType(PN_INSTANCE_T* pPnio, AR_T* pAr, uint32_t type, IO_EP_T** ppEp);
// Records in use, marked ones included.
uint32_t IOD_getARCount(PN_INSTANCE_T* pPnio);
// TRUE while an IOCARSingle AR is in use and not marked.
OXEL_BOOL_T IOD_getControllerAR(PN_INSTANCE_T* pPnio);
// TRUE while any AR is in use and not marked for removal.
OXEL_BOOL_T PN_arCheckActive(PN_INSTANCE_T* pPnio);

// Marks the AR for deletion; the first mark's reason stays. A mark with a
// generation (the timer thread's) is ignored when the record was torn down
// and perhaps reused since; a mark of a free record is always ignored.
void AR_deleteAR(PN_INSTANCE_T* pPnio, AR_T* pAR, uint8_t errCode2, int noAlarm,
                 uint32_t generation = PN_AR_GEN_ANY);
// Marks every AR in use with errCode2.
void AR_deleteAll(PN_INSTANCE_T* pPnio, uint8_t errCode2);
// Main-loop step: tears down every marked AR.
void PN_arDeleteARLoop(PN_INSTANCE_T* pPnio);

// Raises a stack callback event; IOD_OK when the instance has no callback.
IOD_STATUS_T PN_arCallback(PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* pData);
