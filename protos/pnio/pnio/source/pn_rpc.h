// Connectionless DCE RPC (version 4) over UDP: the two RPC channels, the
// session table (one session per activity of a remote client), the 80-byte
// PDU header in either byte order, the NDR headers of PROFINET requests and
// responses, the reassembly of fragmented requests, the dispatch of complete
// requests, fragmented answers with their acknowledgements, REJECT and FAULT
// PDUs, answers completed later, the device's own client call and the
// delayed ApplicationReady.
//
// Threads: everything runs on "OXEL Main", except RPC_init and RPC_shutdown
// on the process thread. RPC_init builds the lock and the sessions before it
// opens the ports, and RPC_receive serves nothing until PN_rpcFlagInit is
// set, since the main loop polls the sockets as soon as they exist.
// Lock order: pRpcMutex is taken only around busy marks, the session count
// and the session lookup, never while another stack lock is taken from here.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>

#include "oxel_types.h"
#include "oxel_net.h"
#include "oxel_wire.h"
#include "pn_oal.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;
struct OXEL_TIMER_T;
struct OXEL_LOCK_T;
struct OXEL_BUFFER_T;
struct AR_T;

using PN_TIMESTAMP_T = OXEL_TIMESTAMP_T;

// UDP ports: requests and the endpoint mapper; answers and the client call.
constexpr uint16_t PN_RPC_SRV_PORT = 0x8894;
constexpr uint16_t PN_RPC_RSP_PORT = 0xC000;

// PDU layout.
constexpr uint8_t PN_RPC_VER = 4;
constexpr uint8_t PN_RPC_PCKT_TYPE_MASK = 0x1F;
constexpr uint8_t PN_RPC_LASTFRAG = 0x02;
constexpr uint8_t PN_RPC_FRAGM = 0x04;
constexpr uint8_t PN_RPC_NOFACK = 0x08;
constexpr uint8_t PN_RPC_IDEMPOT = 0x20;
constexpr uint8_t PN_RPC_LITTLE_ENDIAN = 0x10;   // drep byte 0
constexpr uint32_t PN_RPC_IF_VER = 1;
constexpr uint16_t PN_RPC_UUIDHINT_NO = 0xFFFF;
constexpr uint8_t PN_RPC_AUTH_NO = 0;
constexpr uint16_t PN_RPC_HDR_SIZE = 80;
constexpr uint16_t PN_RPC_NDR_OFF = 80;
constexpr uint16_t PN_RPC_NDR_HDR_SIZE = 20;
constexpr uint16_t PN_RPC_DATA_OFF = 100;

// Packet types.
constexpr uint8_t PN_RPC_REQUEST = 0;
constexpr uint8_t PN_RPC_PING = 1;
constexpr uint8_t PN_RPC_RESPONSE = 2;
constexpr uint8_t PN_RPC_FAULT = 3;
constexpr uint8_t PN_RPC_WORKING = 4;
constexpr uint8_t PN_RPC_NOCALL = 5;
constexpr uint8_t PN_RPC_REJECT = 6;
constexpr uint8_t PN_RPC_ACK = 7;
constexpr uint8_t PN_RPC_CANCEL = 8;
constexpr uint8_t PN_RPC_FACK = 9;
constexpr uint8_t PN_RPC_CANCELACK = 10;

// Operations of the PROFINET IO device interface and of the endpoint mapper.
constexpr uint16_t PN_RPC_CONNECT = 0;
constexpr uint16_t PN_RPC_RELEASE = 1;
constexpr uint16_t PN_RPC_READ = 2;
constexpr uint16_t PN_RPC_WRITE = 3;
constexpr uint16_t PN_RPC_CONTROL = 4;
constexpr uint16_t PN_RPC_READIMPLICIT = 5;
constexpr uint16_t PN_RPC_SERV_ARR_SIZE = 6;
constexpr uint16_t PN_RPC_EPMLOOKUP = 2;
constexpr uint16_t PN_RPC_EPMFREE = 4;

// Call state of a session.
enum PN_RPC_STATE_T : uint8_t {
    PN_RPC_ST_WFReq = 0,   // waiting for a request
    PN_RPC_ST_WFFrg = 1,   // collecting the fragments of a request
    PN_RPC_ST_WFRsp = 3,   // client session: waiting for the response
};

constexpr PN_TIMESTAMP_T PN_RPC_TIMEOUT_IDLE = 3000;
constexpr uint16_t PN_RPC_MAX_FRAG_NUM = 0x3f;
constexpr uint8_t PN_RPC_INSTANCE = 1;
constexpr uint16_t PN_RPC_IFACE_MASK_SUBSLOT = 0x0f00;
constexpr unsigned PN_RPC_IFACE_SHIFT_SUBSLOT = 8;
constexpr uint8_t PN_RPC_IFACE_MASK_OBJECT = 0xf0;
constexpr unsigned PN_RPC_IFACE_SHIFT_OBJECT = 4;
constexpr uint16_t PN_LEN_SEND_NO_RESPONSE = 0xFFFF;
constexpr PN_TIMESTAMP_T PN_RPC_LOG_QUIET_MS = 5000;

// Fragmented answers and the client call.
constexpr uint16_t PN_RPC_MAX_DATA_LEN = 1200;         // fragment body; largest client request data
constexpr PN_TIMESTAMP_T PN_RPC_TIMEOUT_FRAG = 500;    // repetition period
constexpr uint8_t PN_RPC_MAX_NUM_RETX = 4;             // transmissions per fragment
constexpr PN_TIMESTAMP_T PN_RPC_APPL_READY_DELAY = 500;
// Longest PDU the receive path sends whole, and an answer completed later.
constexpr uint16_t PN_RPC_ANSWER_WHOLE_MAX = 1300;
constexpr uint16_t PN_RPC_RESPONSE_WHOLE_MAX = 1280;
constexpr uint16_t PN_RPC_CANCEL_ACK_LEN = 9;
// A REJECT or FAULT PDU: the header for 4 data bytes and a 24-byte body.
constexpr uint16_t PN_RPC_FAULT_PDU_LEN = 104;

// DCE status codes of REJECT and FAULT PDUs.
constexpr uint32_t PN_RPC_ST_UNSPEC = 0x1c000009;
constexpr uint32_t PN_RPC_ST_NCA_UNK_IF = 0x1c010003;
constexpr uint32_t PN_RPC_ST_RESPTOOBIG = 0x1c010013;
constexpr uint32_t PN_RPC_ST_UNSUPPORTED = 0x1c010017;

// The 80-byte header; integers in the byte order drep announces. Byte
// arrays, so the layout is the same on every host; the fields are read and
// written through the wire reader and writer at these offsets.
struct PN_RPC_HDR_T {
    uint8_t rpc_vers;
    uint8_t ptype;
    uint8_t flags1;
    uint8_t flags2;
    uint8_t drep[3];
    uint8_t serial_hi;
    UUID_T object;
    UUID_T if_id;
    UUID_T act_id;
    uint8_t server_boot[4];
    uint8_t if_vers[4];
    uint8_t seqnum[4];
    uint8_t opnum[2];
    uint8_t ihint[2];
    uint8_t ahint[2];
    uint8_t len[2];
    uint8_t fragnum[2];
    uint8_t auth_proto;
    uint8_t serial_lo;
};
static_assert(sizeof(PN_RPC_HDR_T) == PN_RPC_HDR_SIZE);
static_assert(offsetof(PN_RPC_HDR_T, drep) == 4);
static_assert(offsetof(PN_RPC_HDR_T, object) == 8);
static_assert(offsetof(PN_RPC_HDR_T, act_id) == 40);
static_assert(offsetof(PN_RPC_HDR_T, server_boot) == 56);
static_assert(offsetof(PN_RPC_HDR_T, seqnum) == 64);
static_assert(offsetof(PN_RPC_HDR_T, len) == 74);
static_assert(offsetof(PN_RPC_HDR_T, serial_lo) == 79);

// NDR header of a PROFINET request.
struct PN_NDR_HDR_T {
    uint8_t amax[4];
    uint8_t alen[4];
    uint8_t mcnt[4];
    uint8_t offset[4];
    uint8_t acnt[4];
};
static_assert(sizeof(PN_NDR_HDR_T) == PN_RPC_NDR_HDR_SIZE);

// NDR header of a PROFINET response.
struct PN_NDR_DATA_RESP_T {
    ERROR_STATUS_T statusPnio;
    uint8_t lenArgs_en[4];
    uint8_t cntMax_en[4];
    uint8_t ofs_en[4];
    uint8_t cntAct_en[4];
};
static_assert(sizeof(PN_NDR_DATA_RESP_T) == PN_RPC_NDR_HDR_SIZE);

struct PN_RPC_PDU_HDR_T {
    PN_RPC_HDR_T hdr;
    PN_NDR_HDR_T ndr;
};
static_assert(sizeof(PN_RPC_PDU_HDR_T) == PN_RPC_DATA_OFF);

// FACK body from offset 80, in the sender's byte order; only serial_num is read.
struct RPC_FACK_BODY_T {
    uint8_t ver;
    uint8_t pad1;
    uint8_t window_size[2];
    uint8_t max_tsdu[4];
    uint8_t max_frag_size[4];
    uint8_t serial_num[2];
    uint8_t selack_len[2];
    uint8_t selack[4];
};
static_assert(offsetof(RPC_FACK_BODY_T, serial_num) == 12);
static_assert(sizeof(RPC_FACK_BODY_T) == 20);

// A received header, read through the wire reader; UUIDs stay as received.
struct PN_RPC_HDR_INFO_T {
    uint8_t rpc_vers;
    uint8_t ptype;   // the low 5 bits
    uint8_t flags1;
    uint8_t drep0;
    OXEL_ENDIAN_T endian;
    UUID_T object;
    UUID_T if_id;
    UUID_T act_id;
    uint32_t server_boot;
    uint32_t if_vers;
    uint32_t seqnum;
    uint16_t opnum;
    uint16_t len;
    uint16_t fragnum;
    uint16_t serial;   // serial_hi << 8 | serial_lo
};

// Reads the header of pdu; false (and nothing usable) when fewer than 80
// bytes are there. The reader is left at the body, in the PDU's byte order.
bool PN_rpcHdrRead(OXEL_WIRE_READER_T& r, PN_RPC_HDR_INFO_T* pHdr);

// What a session holds of the answer to its call seqAnswer.
enum PN_RPC_ANSWER_KEPT_T : uint8_t {
    PN_RPC_ANSWER_NONE = 0,
    PN_RPC_ANSWER_WHOLE = 1,        // sent as one PDU
    PN_RPC_ANSWER_FRAGMENTED = 2,   // cut into fragments
};

// One RPC activity.
struct RPC_SESSION_INFO_T {
    PN_INSTANCE_T* pPnio;
    OXEL_BOOL_T used;
    OXEL_BOOL_T locked;                // busy mark, set and tested under pRpcMutex
    OXEL_BOOL_T keep;                  // an answer is still pending
    PN_TIMESTAMP_T timeout;            // idle deadline
    OXEL_ENDIAN_T endian;              // byte order of the client
    UUID_T activityUUID;               // as received
    uint32_t responseAck;
    uint32_t maxCount;                 // amax of the current request
    uint32_t sequenceNumber;
    uint32_t valServerBootTime;        // written into the client session's requests
    PN_RPC_PDU_HDR_T* pPduHdr;         // the PDU buffer, as header
    uint8_t* pPdu;                     // and as bytes: sizeRpcFragMaxReqLen + 100
    uint16_t serialNumber;
    uint16_t opNum;                    // 0xFFFF when cleared
    PN_RPC_STATE_T state;
    int32_t netChan;                   // stack channel of the last datagram
    OAL_UDP_ADDR_T netAddr;            // addresses of the last datagram
    uint32_t requestAck;
    OXEL_TIMER_T* pTmrFAck;            // repetition of answer fragments
    uint16_t reqLen;                   // assembled request; answer body still to cut
    uint16_t fragOffset;
    uint8_t lastFragNum;
    uint8_t retxCount;
    OXEL_BOOL_T flgEpm;                // the current request is an endpoint-mapper operation
    OXEL_BOOL_T flgLastIndex;          // record services
    uint16_t cntMultiWrite;            // record services
    uint16_t lenRpc;
    // A fragmented answer is under way: the session is held until it ends,
    // whatever the keep mark says.
    OXEL_BOOL_T flgFragRun;
    // Client session: the activity UUID of the RESPONSE just handed to the
    // context manager, in the layout of activityUUID (its source address is
    // netAddr), for the context manager to match the call it made.
    UUID_T rspActivityUUID;
    // The answer to call seqAnswer stands whole in the PDU buffer
    // (lenAnswer bytes): a client that lost it and repeats the call gets it
    // again; the call is not carried out again.
    PN_RPC_ANSWER_KEPT_T answerKept;
    uint32_t seqAnswer;
    uint16_t lenAnswer;
    // The instance's count of uses at the session's last use (when its idle
    // time started again): of sessions that hold as much, the one used least
    // recently gives way to a new activity.
    uint32_t useOrder;
};

// One armed ApplicationReady (or plug ready) request, per AR.
struct RPC_APPL_READY_T {
    OXEL_BOOL_T auto_appReady;
    PN_TIMESTAMP_T auto_appReadyTout;
    AR_T* auto_appReadyAR;
    uint16_t auto_appReadyType;        // 0 ApplicationReady, 1 plug ready
    uint16_t auto_appReadyHandle;      // plug handle
};

// Part `rpc` of the instance.
struct PN_INSTANCE_RPC_T {
    RPC_SESSION_INFO_T* PN_rpcVarSesClient;   // the one client session, outside the table
    int32_t PN_RPC_socket_rx;                 // channel of UDP 34964
    int32_t PN_RPC_socket_tx;                 // channel of UDP 49152
    RPC_SESSION_INFO_T* pSessionsArray;       // numRpcSessions
    uint32_t sessionCount;
    OXEL_LOCK_T* pRpcMutex;
    uint32_t iServerBootTime;
    std::atomic<OXEL_BOOL_T> PN_rpcFlagInit;
    RPC_APPL_READY_T* pAutoAppReady;          // numArMax records, one per AR
    // Fragments of an answer are built here, so the answer stays whole in
    // its session buffer; 80 + 1200 bytes, with fragmentation enabled.
    uint8_t* pFragPdu;
    OXEL_BOOL_T auto_paramEndSync;            // a PDPortData end of parameterisation is pending
    uint32_t cntUse;                          // uses of the table's sessions, counted on
    // A datagram lost for want of a session is logged at most every
    // PN_RPC_LOG_QUIET_MS: the next line then, and those lost meanwhile.
    PN_TIMESTAMP_T tsNoSessionLog;
    uint32_t cntNoSessionQuiet;
};

// UUIDs in little-endian layout.
extern const UUID_T PN_RPC_interface_id_pnio;
extern const UUID_T PN_RPC_interface_id_epmv4;
extern const UUID_T null_id;

// Start-up, shutdown, reception and upkeep.
IOD_STATUS_T RPC_init(PN_INSTANCE_T* pPnio);
void RPC_shutdown(PN_INSTANCE_T* pPnio);
void RPC_receive(OXEL_NET_CB_TYPE_T cbType, OXEL_NET_CHAN_T* pChan, OXEL_BUFFER_T* pBuf);
void PN_rpcLoop(PN_INSTANCE_T* pPnio, OXEL_TIMESTAMP_T ts);

// Sessions. The busy mark refuses every session once shutdown has begun.
IOD_STATUS_T RPC_removeSession(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSession);
IOD_STATUS_T PN_rpcSesLock(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSession);
IOD_STATUS_T PN_rpcSesUnlock(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSession);
void PN_rpcSesCtrlKeep(RPC_SESSION_INFO_T* pSession, OXEL_BOOL_T flag);
void PN_rpcNdrDataRespPnioStatusSet(RPC_SESSION_INFO_T* pSesInfo, const ERROR_STATUS_T* pStatusPnio);
// The session's PDU buffer, sizeRpcFragMaxReqLen + 100 bytes.
std::span<uint8_t> PN_rpcSesPdu(const PN_INSTANCE_T* pPnio, const RPC_SESSION_INFO_T* pSession);

// Builds the header (and the NDR words) of a PDU of `type` for dataLen
// bytes of data into the session's buffer.
void RPC_prepareBaseHeader(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo, uint8_t type, uint16_t dataLen);

// Answers. RPC_sendResponse: the answer data (respLen bytes) stand at
// offset 100 of the session buffer, the PNIO status at offset 80; the result
// is the send's (IOD_OK or IOD_UDP_SEND_FAILED). The session keeps the answer
// for its idle time (a Release's or ReadImplicit's goes at once).
IOD_STATUS_T RPC_sendResponse(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo, uint16_t respLen);
void RPC_sendFault(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo, uint32_t status);
void RPC_sendFAck(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo, uint16_t fragNum);
// The fragment PDU is built in the instance's fragment buffer (pFragPdu).
uint16_t RPC_prepareNextFragment(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo);
uint16_t RPC_handleFAck(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo, OXEL_WIRE_READER_T body);
uint16_t RPC_handleAck(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo);
void RPC_fackTimerFunc(void* pArg);

// The device as client: a request on the client session (see its fields).
IOD_STATUS_T RPC_call(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo, const UUID_T* pObjectID, uint16_t servNum,
                      const uint8_t* pData, uint16_t iDataLen);

// Delayed actions. Arming again replaces the AR's own record; the AR's
// teardown disarms it with RPC_clearAppReadyData.
void RPC_setAppReadyData(PN_INSTANCE_T* pPnio, AR_T* pAR, uint16_t type, uint16_t plugHandle);
void RPC_clearAppReadyData(PN_INSTANCE_T* pPnio, const AR_T* pAR);
void RPC_checkAutoAnswers(PN_INSTANCE_T* pPnio);
