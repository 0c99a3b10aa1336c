// Context manager: the device side of the connection services. RPC hands
// it every PNIO request (operations 0 to 5) and every response to the
// device's own call; it finds the relation the request names and
// dispatches: Connect (the block walk and its answer), Release, Read and
// ReadImplicit (the record read service), Write (single and multiple
// writes), Control (end of parameterisation, plug end, and the
// controller's answers to ApplicationReady). It also sends the device's
// ApplicationReady and owns the relation's activity timer callbacks.
//
// Threads: everything runs on "OXEL Main" (RPC datagrams are read by the
// main loop's socket poll, the AR timer is a low-priority timer); CM_init
// runs on the process thread. Lock order: ctx.pLock -> ar.pLock -> an
// endpoint lock -> the RPC locks; ctx.pLock is held over the whole Connect
// walk and its answer, the other locks are taken by the called functions.
#pragma once

#include <cstdint>
#include <span>

#include "oxel_types.h"
#include "oxel_lock.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;
struct RPC_SESSION_INFO_T;
struct AR_T;

// Connect block types (BlockType of a block header, big-endian).
constexpr uint16_t CM_ALARM_CR_BLOCK_REQ = 0x0103;
constexpr uint16_t CM_EXPSUB_BLOCK_REQ = 0x0104;
constexpr uint16_t CM_MODDIFF_BLOCK = 0x8104;
constexpr uint16_t CM_MCR_BLOCK_REQ = 0x0106;
constexpr uint16_t CM_AR_SERVER_BLOCK_RES = 0x8106;

// Control and release blocks.
constexpr uint16_t CM_IOD_CTRLBLK_CONN_REQ = 0x0110;
constexpr uint16_t CM_IOD_CTRLBLK_CONN_RES = 0x8110;
constexpr uint16_t CM_IOD_CTRLBLK_PLUG_REQ = 0x0111;
constexpr uint16_t CM_IOD_CTRLBLK_PLUG_RES = 0x8111;
constexpr uint16_t CM_IOX_CTRLBLK_CONN_REQ = 0x0112;
constexpr uint16_t CM_IOX_CTRLBLK_APP_READY_RES = 0x8112;
constexpr uint16_t CM_IOX_CTRLBLK_PLUG_REQ = 0x0113;
constexpr uint16_t CM_IOX_CTRLBLK_PLUG_RES = 0x8113;
constexpr uint16_t CM_IOD_RELEASE_BLK_REQ = 0x0114;
constexpr uint16_t CM_IOD_RELEASE_BLK_RES = 0x8114;

constexpr uint16_t CM_CNTRLCMD_PRM_END = 0x0001;
constexpr uint16_t CM_CNTRLCMD_APPL_READY = 0x0002;
constexpr uint16_t CM_CNTRLCMD_RELEASE = 0x0004;
constexpr uint16_t CM_CNTRLCMD_DONE = 0x0008;

// The largest plug handle (the plug alarm's sequence number).
constexpr uint16_t CM_PLUG_HANDLE_MAX = 0x07FF;

// The IOD control and release block (IODControlReq/Res, IOXControlReq/Res,
// ReleaseBlock): 32 bytes, big-endian, read and written through the wire
// reader and writer only.
struct IOD_BLOCK_REQ_T {
    BLOCK_HEADER_T blockHeader;
    uint8_t reserved1[2];
    uint8_t arUUID[16];
    uint8_t sessionKey[2];
    uint8_t reserved2[2];          // the plug handle in 0x0111, 0x8111, 0x0113
    uint8_t controlCmd[2];
    uint8_t cntrlBlockProp[2];
};
using IOD_BLOCK_RES_T = IOD_BLOCK_REQ_T;
using IOX_BLOCK_REQ_T = IOD_BLOCK_REQ_T;
static_assert(sizeof(IOD_BLOCK_REQ_T) == 32 && offsetof(IOD_BLOCK_REQ_T, arUUID) == 8 &&
              offsetof(IOD_BLOCK_REQ_T, controlCmd) == 28);
constexpr uint16_t CM_CTRL_BLOCK_LEN = 28;
constexpr uint16_t CM_CTRL_BLOCK_SIZE = 32;

enum PN_CTX_CONN_REQ_STATE_T : uint32_t {
    PN_CTX_CONN_REQ_STATE_INIT = 0,      // idle
    PN_CTX_CONN_REQ_STATE_PROCESS = 1,   // block walk under way
    PN_CTX_CONN_REQ_STATE_FIN = 2,       // walk done, answer being built
};

// The Connect in hand, under ctx.pLock.
struct PN_INSTANCE_CTX_CONN_REQ_T {
    PN_CTX_CONN_REQ_STATE_T state;
    RPC_SESSION_INFO_T* pSession;
    uint8_t* pReq;                 // mirror of sizeRpcFragMaxReqLen + 100 bytes
    uint16_t lenReq;               // bytes not yet walked
    uint16_t lenCopy;              // bytes of the request held in pReq
    unsigned idxReq;               // offset of the next block in pReq
    uint8_t* pResData;             // answer blocks: the session's PDU at offset 100
    unsigned idxRes;               // answer bytes written
    ERROR_STATUS_T* pStatus;       // the answer's PNIO status: the PDU at offset 80
    AR_T* pAr;
    unsigned cntBlockIocr;
    unsigned idxAlarmCr;           // offset of the AlarmCRBlockReq, when flgAlarmCr
    OXEL_BOOL_T flgAlarmCr;        // an AlarmCRBlockReq was seen (it may stand at offset 0)
    OXEL_BOOL_T flgBlkExp;
};

// The device's outstanding ApplicationReady (or plug ready) call of one AR,
// by AR id: its activity, so that only the answer to that call is taken.
struct PN_CTX_APPL_READY_CALL_T {
    OXEL_BOOL_T outstanding;
    uint32_t generation;           // of the AR when the call left
    UUID_T activityUUID;           // the client session's, as it sent it
};

// The instance's `ctx` member.
struct PN_INSTANCE_CTX_T {
    uint8_t activeServNum;
    const uint8_t** ppIOCRBlockReq;   // numIocrBlocksMax entries, pointers into connReq.pReq
    OXEL_LOCK_T* pLock;
    PN_INSTANCE_CTX_CONN_REQ_T connReq;
    PN_CTX_APPL_READY_CALL_T* pApplReadyCall;   // numArMax entries
};

IOD_STATUS_T CM_init(PN_INSTANCE_T* pPnio);

// A PROFINET request (operations 0 to 5) or, with pOutData and pOutDataLen
// NULL, the response to the device's own client call (pSessionId is then the
// client session: its netAddr is the response's source, its
// rspActivityUUID the response's activity). *pOutDataLen receives the answer
// data length, or PN_LEN_SEND_NO_RESPONSE when the answer went (or goes)
// out through RPC_sendResponse; the status bytes then belong to that answer.
// Note: an assembled (fragmented) request lies in the session buffer, where
// the answer is built too.
IOD_STATUS_T CM_processServReqPDU(PN_INSTANCE_T* pPnio, uint8_t serviceNum, RPC_SESSION_INFO_T* pSessionId,
                                  const uint8_t* pInData, uint16_t inDataLen, uint8_t* pOutData,
                                  uint16_t* pOutDataLen, ERROR_STATUS_T* pErrorStatus);

// The Connect: accepted (or refused at once) and walked; both answer by themselves.
void PN_ctxConnReqInit(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSession, const uint8_t* pInData,
                       uint16_t inDataLen, ERROR_STATUS_T* pErrorStatus);
IOD_STATUS_T PN_ctxConnReqProcess(PN_INSTANCE_T* pPnio);
// Writes the ARServerBlock into room and returns its size; 0 when it does not fit.
uint16_t PN_ctxArServerBlkRes(std::span<uint8_t> room);

// (Re)arms the AR's activity timer: single shot, cmInitActToutFact x 100 ms,
// cmiToutCB_wrReq. Every arming is a setup with start.
IOD_STATUS_T PN_ctxActMonitor(AR_T* pAr);

// How much longer than its activity timeout a relation in parameterisation
// waits while the application owes its controller a record answer: the
// controller only waits then, yet an answer that never comes must not hold
// the relation for good. The whole wait stays within the timer's longest
// period (OXEL_TIMER_PERIOD_WARN), so a long activity timeout gets less.
// Any other record answer (an implicit read's, one in the data exchange or
// in a device-access relation) is waited for this long from its call.
constexpr uint32_t CM_ANSWER_OWED_MS = 60000;

// TRUE while the relation's activity timeout measures its controller's
// silence (in parameterisation, not device access): it then also bounds a
// record answer owed to that controller.
OXEL_BOOL_T PN_ctxAwaitsController(const AR_T* pAR);

// After a request of its controller, or a record answer given later, a
// relation in parameterisation (not device access) restarts its activity
// timeout; while a record answer is still owed to the controller it
// waits CM_ANSWER_OWED_MS longer. Other relations are left alone.
void PN_ctxActRestart(PN_INSTANCE_T* pPnio, AR_T* pAR);

// Control (also the controller's answers: pOutData and pOutDataLen NULL,
// pSession the client session) and Release.
IOD_STATUS_T processControlServ(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSession, const uint8_t* pInData,
                                uint16_t inDataLen, uint8_t* pOutData, uint16_t* pOutDataLen,
                                ERROR_STATUS_T* pErrorStatus);
IOD_STATUS_T processReleaseServ(PN_INSTANCE_T* pPnio, const uint8_t* pInData, uint16_t inDataLen,
                                uint8_t* pOutData, uint16_t* pOutDataLen, ERROR_STATUS_T* pErrorStatus);
// Checks and carries out one 0x0110, 0x0111 or 0x0114 block (32 bytes, its
// BlockLength 28 already checked by the caller's length test) and writes its
// answer into res (room for 32 bytes). ErrorCode is left to the caller.
IOD_STATUS_T processBlockReq(PN_INSTANCE_T* pPnio, std::span<const uint8_t> req, std::span<uint8_t> res,
                             uint16_t* pOutLen, ERROR_STATUS_T* pErrorStatus);

// Sends the ApplicationReady (type 0, 0x0112) or plug ready (type 1, 0x0113)
// request of an AR in CMDEV_W_ARDY.
IOD_STATUS_T IOD_sendApplReady(PN_INSTANCE_T* pPnio, AR_T* pAR, uint16_t type, uint16_t plugHandle);

// AR timer callbacks, argument the AR.
void cmiToutCB_wrReq(void* pArg);
void cmiToutCB_appReady(void* pArg);

// Test hooks: when set, the call is handed to the hook instead (the RPC
// and record tests drive RPC through them).
using CM_SERV_REQ_HOOK_T = IOD_STATUS_T (*)(PN_INSTANCE_T* pPnio, uint8_t serviceNum, RPC_SESSION_INFO_T* pSessionId,
                                            const uint8_t* pInData, uint16_t inDataLen, uint8_t* pOutData,
                                            uint16_t* pOutDataLen, ERROR_STATUS_T* pErrorStatus);
using IOD_APPL_READY_HOOK_T = IOD_STATUS_T (*)(PN_INSTANCE_T* pPnio, AR_T* pAR, uint16_t type, uint16_t plugHandle);
using CM_ACT_MONITOR_HOOK_T = IOD_STATUS_T (*)(AR_T* pAr);
void CM_testServReqHookSet(CM_SERV_REQ_HOOK_T hook);
void CM_testActMonitorHookSet(CM_ACT_MONITOR_HOOK_T hook);
void IOD_testApplReadyHookSet(IOD_APPL_READY_HOOK_T hook);

// What IOD_sendApplReady does on the wire, for the hooks: the client session
// takes the peer of pSesPeer (channel, data representation, addresses, byte
// order) and a new random activity, then one Control call carries pData.
IOD_STATUS_T CM_testCallPeer(PN_INSTANCE_T* pPnio, const RPC_SESSION_INFO_T* pSesPeer, const UUID_T* pObjectID,
                             const uint8_t* pData, uint16_t len);
