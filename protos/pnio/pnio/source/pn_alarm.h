// Alarm endpoints and alarm frames: the pool of numArMax endpoints, the
// AlarmCRBlockReq checks with the AlarmCRBlockRes, opening and closing, the
// RTA frame layout, the reception of RTA frames and the ERR-RTA-PDU that
// tells the controller an AR was aborted. Each endpoint holds the transport
// state of both priorities and the protocol machines that run inside it
// (APMS, APMR, ALPMI, ALPMR): they see every received frame that is not a
// consumed ERR-RTA-PDU. The controller's own ERR-RTA-PDU ends the relation,
// taken on the receive thread before it is queued.
//
// Threads: "OXEL Main" opens, receives and closes (the AR teardown), and
// watches refused data buffers (PN_alarmLoop);
// "OXEL Timer" runs the retransmission timers and the transmit timers
// that offer refused frames again; "OXEL Eth RX" reads an endpoint's
// references for the controller's ERR-RTA-PDU (PN_alarmErrRecvRx). Lock
// order: ar.pLock -> an endpoint's pMtx -> buffer and queue locks; the
// timer and receive threads release pMtx before they mark an AR, and mark
// with the generation they captured under pMtx (arGeneration).
#pragma once

#include <atomic>
#include <span>

#include "oxel_types.h"
#include "oxel_lock.h"
#include "oxel_queue.h"
#include "oxel_timer.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;
struct AR_T;
struct PN_ALARM_EP_T;

enum PN_ALARM_PRIO_T : uint32_t { PN_ALARM_PRIO_HIGH = 0, PN_ALARM_PRIO_LOW = 1 };
constexpr unsigned PN_ALARM_PRIO_MAX = 2;
// MTU buffers an open endpoint holds: the ERR-RTA-PDU's, and per priority
// the DATA and the ACK PDU's.
constexpr unsigned PN_ALARM_EP_BUF_NUM = 1 + 2 * PN_ALARM_PRIO_MAX;

// RTA frames: EtherType 0x8892, FrameID, then the 12-byte RTA header.
constexpr uint16_t PN_ALARM_FRAME_ID_HIGH = 0xFC01;
constexpr uint16_t PN_ALARM_FRAME_ID_LOW = 0xFE01;
constexpr uint16_t PN_ALARM_HDR_SIZE = 12;
// MAC header, EtherType and FrameID before the RTA header of a sent frame.
constexpr uint16_t PN_ALARM_ETH_HDR_SIZE = 16;
constexpr uint16_t PN_ALARM_FRAME_HDR_SIZE = PN_ALARM_ETH_HDR_SIZE + PN_ALARM_HDR_SIZE;

constexpr uint8_t PN_ALARM_PDU_TYPE_DATA = 1;
constexpr uint8_t PN_ALARM_PDU_TYPE_NACK = 2;
constexpr uint8_t PN_ALARM_PDU_TYPE_ACK = 3;
constexpr uint8_t PN_ALARM_PDU_TYPE_ERR = 4;
constexpr uint8_t PN_ALARM_PDU_VER = 1;
constexpr uint8_t PN_ALARM_ADDFLAGS_WINDOWSIZE = 0x01;
constexpr uint8_t PN_ALARM_ADDFLAGS_TACK_IMM_TRUE = 0x10;

// The RTA header as received behind the FrameID, and as sent behind the
// Ethernet header; big-endian, read and written through the wire reader
// and writer only.
struct PN_ALARM_FRAME_T {
    uint8_t dstEndpoint[2];
    uint8_t srcEndpoint[2];
    uint8_t pduType;
    uint8_t addFlags;
    uint8_t sendSeqNum[2];
    uint8_t ackSeqNum[2];
    uint8_t varPartLen[2];
};
static_assert(sizeof(PN_ALARM_FRAME_T) == PN_ALARM_HDR_SIZE);

// ERR-RTA-PDU: PNIO status CF 81 FD <abort reason>; with vendor data the
// status, VendorID and DeviceID, then the vendor bytes.
constexpr uint8_t ERR_CODE_RTA_ERROR = 0xCF;
constexpr uint8_t ERR_DECODE_RTA = 0x81;
constexpr uint8_t ERR_CODE1_RTA_ERR_CLS_PROTOCOL = 0xFD;
constexpr uint16_t PN_ALARM_VARPARTLEN_ERR_RTA = 4;
struct PN_ALARM_VENDEVERRINF_T {
    ERROR_STATUS_T status;
    uint8_t vendorId[2];
    uint8_t deviceId[2];
};
static_assert(sizeof(PN_ALARM_VENDEVERRINF_T) == 8);

// AlarmCRBlockReq (26 bytes) and AlarmCRBlockRes (12 bytes).
constexpr uint16_t PN_ALARM_BLOCK_TYPE = 0x0103;
constexpr uint16_t PN_ALARM_BLOCK_TYPE_RES = 0x8103;
constexpr uint16_t PN_ALARM_BLOCK_LEN = 22;
constexpr uint16_t PN_ALARM_BLOCK_LEN_RES = 8;
constexpr uint16_t PN_ALARM_TYPE = 1;
constexpr uint32_t PN_ALARM_TRTYPE = 0x00000002;   // AlarmCRProperties: transport over UDP
constexpr uint16_t PN_ALARM_LT_RT = 0x8892;
constexpr uint16_t PN_ALARM_LT_UDP = 0x0800;
constexpr uint16_t PN_ALARM_PRIOH = 6;             // priority of AlarmCRTagHeaderHigh
constexpr uint16_t PN_ALARM_PRIOL = 5;             // and of AlarmCRTagHeaderLow
struct PN_ALARM_CR_BLOCK_REQ_T {
    BLOCK_HEADER_T blockHeader;
    uint8_t alarmCRType[2];
    uint8_t lt[2];
    uint8_t alarmCRProperties[4];
    uint8_t rtaTimeoutFactor[2];
    uint8_t rtaRetries[2];
    uint8_t localAlarmReference[2];
    uint8_t maxAlarmDataLength[2];
    uint8_t alarmCRTagHeaderHigh[2];
    uint8_t alarmCRTagHeaderLow[2];
};
struct PN_ALARM_CR_BLOCK_RES_T {
    BLOCK_HEADER_T blockHeader;
    uint8_t alarmCRType[2];
    uint8_t localAlarmReference[2];
    uint8_t maxAlarmDataLength[2];
};
static_assert(sizeof(PN_ALARM_CR_BLOCK_REQ_T) == 26 && sizeof(PN_ALARM_CR_BLOCK_RES_T) == 12);

// The machines' states and sequence counters at opening.
enum PN_ALARM_APMS_STATE_T : uint32_t {
    PN_ALARM_APMS_STATE_CLOSED = 0,
    PN_ALARM_APMS_STATE_OPEN = 1,
    PN_ALARM_APMS_STATE_WTACK = 2,
};
enum PN_ALARM_APMR_STATE_T : uint32_t {
    PN_ALARM_APMR_STATE_CLOSED = 0,
    PN_ALARM_APMR_STATE_OPEN = 1,
    PN_ALARM_APMR_STATE_WCNF = 2,
};
enum PN_ALARM_ALPMI_STATE_T : uint32_t {
    PN_ALARM_ALPMI_STATE_WSTART = 0,
    PN_ALARM_ALPMI_STATE_WALARM = 1,
    PN_ALARM_ALPMI_STATE_WACK = 2,
};
enum PN_ALARM_ALPMR_STATE_T : uint32_t {
    PN_ALARM_ALPMR_STATE_WSTART = 0,
    PN_ALARM_ALPMR_STATE_WNOTIFY = 1,
    PN_ALARM_ALPMR_STATE_WUSERACK = 2,
    PN_ALARM_ALPMR_STATE_WTACK = 3,
};
// Interval of the offers of a refused frame: one cycle at the fastest rate.
constexpr uint32_t PN_ALARM_TX_RETRY_MS = 1;
constexpr uint16_t PN_ALARM_APMX_SEQ_INIT = 0xFFFF;
constexpr uint16_t PN_ALARM_SENDSEQNUM_INIT = 0xFFFE;
constexpr uint16_t PN_ALARM_ACKSEQNUM_INIT = 0xFFFE;
constexpr uint16_t PN_ALARM_APMX_SEQ_MASK = 0x7FFF;
constexpr uint16_t PN_ALARM_ALPMX_SEQ_INIT = 0;
constexpr uint16_t PN_ALARM_ALPMX_SEQ_MASK = 0x07FF;
constexpr uint16_t PN_ALARM_ALPMX_SEQ_MAX = 0x0800;
// The window of a received notification's sequence number, when checked.
constexpr uint16_t PN_ALARM_ALPMX_SEQ_DIFF_MIN = 1;
constexpr uint16_t PN_ALARM_ALPMX_SEQ_DIFF_MAX = 0x0780;

// AlarmTypes the device sends.
constexpr uint16_t PN_ALARM_TYPE_DIAG = 0x0001;
constexpr uint16_t PN_ALARM_TYPE_PROCESS = 0x0002;
constexpr uint16_t PN_ALARM_TYPE_PULL = 0x0003;
constexpr uint16_t PN_ALARM_TYPE_PLUG = 0x0004;
constexpr uint16_t PN_ALARM_TYPE_RETURN_OF_SUBMODULE = 0x000B;
constexpr uint16_t PN_ALARM_TYPE_DIAG_DISAPPEAR = 0x000C;
constexpr uint16_t PN_ALARM_TYPE_PD_CHG_NOTIFY = 0x000E;
// Marks a disappearing port-data entry; sent as PN_ALARM_TYPE_PD_CHG_NOTIFY.
constexpr uint16_t PN_ALARM_TYPE_PD_CHG_NOTIFY_DISAPPEAR = 0x100E;

// AlarmNotification-PDU (26 bytes before the user data) and AlarmAck-PDU
// (22 bytes), big-endian; read and written through the wire reader and
// writer only.
struct PN_ALARM_NOTIFY_PDU_T {
    BLOCK_HEADER_T blockHeader;     // 0x0001 high, 0x0002 low
    uint8_t alarmType[2];
    uint8_t api[4];
    uint8_t slotNumber[2];
    uint8_t subslotNumber[2];
    uint8_t moduleIdentNumber[4];
    uint8_t submoduleIdentNumber[4];
    uint8_t alarmSpecifier[2];
};
struct PN_ALARM_NOTIFY_ACK_PDU_T {
    BLOCK_HEADER_T blockHeader;     // 0x8001 high, 0x8002 low
    uint8_t alarmType[2];
    uint8_t api[4];
    uint8_t slotNumber[2];
    uint8_t subslotNumber[2];
    uint8_t alarmSpecifier[2];
    ERROR_STATUS_T pnioStatus;
};
static_assert(sizeof(PN_ALARM_NOTIFY_PDU_T) == 26 && sizeof(PN_ALARM_NOTIFY_ACK_PDU_T) == 22);

struct PN_ALARM_NOTIFY_T {
    uint16_t alarmType;
    uint32_t api;
    uint16_t slot;
    uint16_t subSlot;
    uint32_t modId;
    uint32_t subModId;
    uint16_t alarmSpec;
    uint16_t seqNr;
    uint16_t userDataLen;
    const uint8_t* pUserData;
};

struct PN_ALARM_NOTIFY_ACK_T {
    uint16_t alarmType;
    uint32_t api;
    uint16_t slot;
    uint16_t subSlot;
    uint16_t alarmSpec;
    uint16_t seqNr;
    ERROR_STATUS_T pnioStatus;
};

// Transport state of one priority; under the endpoint's pMtx.
struct PN_ALARM_APMX_T {
    PN_INSTANCE_T* pPnio;
    PN_ALARM_EP_T* pEp;
    PN_ALARM_APMS_STATE_T apmsState;
    PN_ALARM_APMR_STATE_T apmrState;
    OXEL_TIMER_T* pTmrApms;          // retransmission: high priority, periodic, rtaTimeoutFactor_ms
    uint16_t rtaRetries;             // retransmissions left for the outstanding PDU
    OXEL_BUFFER_T* pDataBuf;         // DATA PDUs
    OXEL_BUFFER_T* pAckBuf;          // ACK and NACK PDUs
    uint16_t sendSeqCount;
    uint16_t sendSeqCountO;
    uint16_t expectedSeqCount;
    uint16_t expectedSeqCountO;
    // A frame the transmit queue refused (full: the transmitter is behind)
    // waits in its buffer; the transmit timer (high priority, single shot,
    // PN_ALARM_TX_RETRY_MS) offers it again until the queue takes it, for
    // one retransmission interval at most (txRetries offers left).
    OXEL_TIMER_T* pTmrTx;
    OXEL_BOOL_T flgTxWaitData;
    OXEL_BOOL_T flgTxWaitAck;
    uint32_t txRetries;
    // A DATA PDU refused while pDataBuf was still in transmission (the
    // controller's AlarmAck or notification met the queued repetition of the
    // device's own): no acknowledgement will come to send the kept AlarmAck
    // or let the diagnosis go on, so PN_alarmLoop does once the buffer is back.
    OXEL_BOOL_T flgDataBufBusy;
};

// Alarm protocol state of one priority; under the endpoint's pMtx.
struct PN_ALARM_ALPMX_T {
    PN_ALARM_ALPMI_STATE_T alpmiState;
    PN_ALARM_ALPMR_STATE_T alpmrState;
    PN_ALARM_NOTIFY_T alarmNotify;
    uint16_t alpmiSequenceNumber;
    uint16_t alpmiSequenceNumberCur;
    uint16_t alpmrSequenceNumber;
    OXEL_BOOL_T alpmrSequenceNumberCheck;
    // An AlarmAck that found APMS waiting for the acknowledgement of the
    // device's own DATA, or its data buffer still in transmission: sent once
    // APMS is OPEN again, respectively the buffer is back, or at the
    // controller's repetition, whichever comes first; so it is not lost.
    OXEL_BOOL_T flgAckPending;
    PN_ALARM_NOTIFY_ACK_T ackPending;
};

// Every field but used is read and written under pMtx; used is also read
// without it (the search takes pMtx only while used reads as it wants).
struct PN_ALARM_EP_T {
    std::atomic<OXEL_BOOL_T> used;
    OXEL_LOCK_T* pMtx;
    AR_T* pAr;
    OXEL_BUFFER_T* pErrBuf;
    uint16_t localAlarmEndpoint;     // the index in the pool
    uint16_t remoteAlarmEndpoint;    // the controller's LocalAlarmReference
    uint8_t remoteMac[6];
    uint32_t alarmCrProperties;
    // RTATimeoutFactor x 100: factor 656 gives 65600 ms, which 16 bits would cut.
    uint32_t rtaTimeoutFactor_ms;
    uint16_t rtaRetries;
    uint16_t maxAlarmDataLength;
    uint16_t alarmCrTagHeaderHigh;
    uint16_t alarmCrTagHeaderLow;
    PN_ALARM_APMX_T apmx[PN_ALARM_PRIO_MAX];
    PN_ALARM_ALPMX_T alpmx[PN_ALARM_PRIO_MAX];
    // The owner's generation at opening: a mark made on the timer thread carries it.
    uint32_t arGeneration;
    // An abort reason the machines found while a frame was received (0:
    // none); PN_alarmRecv marks the AR with it once it released pMtx.
    uint8_t errCode2Abort;
};

// The context of one received frame.
struct PN_ALARM_APM_STATE_T {
    PN_ALARM_EP_T* pEp;
    PN_ALARM_PRIO_T prio;
    uint16_t pduType;
    uint16_t varPartLen;
    // What the machines found for the application and the diagnosis:
    // PN_alarmRecv passes it on once pMtx is released, since a callback may
    // take locks in another order. The notification's user data lie in the
    // received frame.
    OXEL_BOOL_T flgNotifyInd;
    PN_ALARM_NOTIFY_T notifyInd;
    OXEL_BOOL_T flgAckInd;
    PN_ALARM_NOTIFY_ACK_T ackInd;
    OXEL_BOOL_T flgDiagTrigger;
};

struct PN_INSTANCE_ALARM_T {
    // numArMax endpoints; published once complete, for the receive thread
    std::atomic<PN_ALARM_EP_T*> pAlarmEps;
    OXEL_LOCK_T* PN_alarmMtx;        // created at start-up, taken by nothing
};

IOD_STATUS_T PN_alarmInit(PN_INSTANCE_T* pPnio);

// Checks the AlarmCRBlockReq (from its BlockType on; the span may run on
// past the block); a failure sets DB 81 04 <field>.
IOD_STATUS_T PN_alarmOpenEpVerify(std::span<const uint8_t> alarmReqBlock, ERROR_STATUS_T* pErrStatus);
// Checks the block, opens the first free endpoint for the AR and writes the
// 12-byte AlarmCRBlockRes into alarmResBlock (*pResLen = 12); the AR's
// pAlarmEP is the endpoint. A shortage of endpoints, buffers or timers:
// DB 81 40 07 and IOD_ALLOC_ERR.
IOD_STATUS_T PN_alarmOpenEp(PN_INSTANCE_T* pPnio, AR_T* pAR, const uint8_t* pCtrlMacAddr,
                            std::span<const uint8_t> alarmReqBlock, uint16_t* pResLen,
                            std::span<uint8_t> alarmResBlock, ERROR_STATUS_T* pErrStatus);
// The caller holds the endpoint lock. The endpoint's buffers go back to the
// pool, one still in transmission once its transmission is done.
IOD_STATUS_T PN_alarmCloseEp(PN_ALARM_EP_T* pEp);

// A received RTA frame on "OXEL Main": the data behind the FrameID, the
// FrameID and the source MAC.
IOD_STATUS_T PN_alarmRecv(PN_INSTANCE_T* pPnio, const uint8_t* pData, uint32_t dataLen, uint16_t pnioId,
                          const uint8_t* pRemoteMac);
// On "OXEL Eth RX", before an RTA frame is queued for the main loop: the
// ERR-RTA-PDU of a relation's own controller (its MAC, the device's
// reference, the controller's reference; a var part of the PNIO status,
// vendor data after it or not) stops that relation's inputs at
// once and marks it with ERR_CODE2_AR_ALARM_IND_ERR; true when it did, and
// the frame is then consumed. Any other frame: false, it goes on as before.
bool PN_alarmErrRecvRx(PN_INSTANCE_T* pPnio, const uint8_t* pData, uint32_t dataLen, const uint8_t* pRemoteMac);
// On "OXEL Main", once per pass: when a data buffer that refused a DATA PDU
// is back from the transmitter (flgDataBufBusy), the AlarmAck kept for its
// priority is sent and the diagnosis offers its pending alarm again.
void PN_alarmLoop(PN_INSTANCE_T* pPnio);
// IOD_OK when it consumed an ERR-RTA-PDU (logged only: the relation's
// controller's own never comes this far), else IOD_NOT_FOUND.
IOD_STATUS_T PN_alarmErrRecv(std::span<const uint8_t> frame, uint32_t dataLen, PN_ALARM_APM_STATE_T* pState);
// Sends the ERR-RTA-PDU with the abort reason on the low priority, then
// closes the endpoint; the caller holds the endpoint lock.
IOD_STATUS_T PN_alarmErrSend(PN_INSTANCE_T* pPnio, PN_ALARM_EP_T* pEp, uint8_t errCode2, const uint8_t* pVenData,
                             uint16_t venDataLen);
// Writes the 28-byte header of an RTA frame into pBuf; *pLen = 28.
void PN_alarmFramePrepare(PN_ALARM_EP_T* pEp, OXEL_BUFFER_T* pBuf, uint8_t pduType, uint8_t tack, uint32_t prio,
                          uint16_t varPartLen, uint16_t sendSeqNum, uint16_t ackSeqNum, uint16_t* pLen);

// The alarm protocol machines: every function runs with the endpoint lock
// held (the retransmission timer takes it itself). The frame spans the RTA
// header and its VarPartLen bytes.
IOD_STATUS_T PN_alarmApmsRecv(std::span<const uint8_t> frame, uint32_t dataLen, PN_ALARM_APM_STATE_T* pState);
IOD_STATUS_T PN_alarmApmrRecv(PN_INSTANCE_T* pPnio, std::span<const uint8_t> frame, uint32_t dataLen,
                              PN_ALARM_APM_STATE_T* pState);
// Retransmission timer on "OXEL Timer", argument the priority's PN_ALARM_APMX_T.
void PN_alarmApmsTimer(void* pArg);
// A DATA PDU whose var part is pVarPartData followed by pDataAdd;
// IOD_WRONG_STATE while one waits for its acknowledgement.
IOD_STATUS_T PN_alarmApmsSend(PN_ALARM_EP_T* pEp, uint32_t prio, uint8_t pduType, uint8_t tack,
                              const uint8_t* pVarPartData, uint16_t varPartLen, const uint8_t* pDataAdd,
                              uint16_t dataAddLen);
// ACK or NACK of the received DATA PDU.
IOD_STATUS_T PN_alarmApmrSend(PN_ALARM_APM_STATE_T* pState, uint8_t pduType);

// Sends an AlarmNotification (its specifier's low 11 bits become the
// sequence number, *pAlarmSeqNr when given): IOD_WRONG_STATE while the
// previous one of the priority waits for its AlarmAck, IOD_OVERFLOW_ERR when
// 26 + user data exceed the relation's MaxAlarmDataLength, IOD_NOT_FOUND for
// an AR without alarm endpoint.
IOD_STATUS_T PN_alarmSendNotify(AR_T* pAr, uint32_t prio, const PN_ALARM_NOTIFY_T* pAlarmNotify,
                                uint16_t* pAlarmSeqNr);
// IOD_OK with *pAck the AlarmAck the application is to be told of.
IOD_STATUS_T PN_alarmAlpmiRecv(PN_INSTANCE_T* pPnio, PN_ALARM_EP_T* pEp, uint32_t prio, uint16_t blockType,
                               std::span<const uint8_t> rtaSdu, PN_ALARM_NOTIFY_ACK_T* pAck);
IOD_STATUS_T PN_alarmAlpmrRecv(PN_INSTANCE_T* pPnio, PN_ALARM_EP_T* pEp, uint32_t prio, uint16_t blockType,
                               std::span<const uint8_t> rtaSdu, uint16_t dataLen);
// Acknowledges a received notification (automatically, or for the
// application) with the given PNIO status; IOD_NOT_FOUND for an AR without
// alarm endpoint.
IOD_STATUS_T PN_alarmSendNotifyAck(AR_T* pAr, uint32_t prio, const PN_ALARM_NOTIFY_T* pNotify,
                                   const ERROR_STATUS_T* pPnioStatus);
IOD_STATUS_T PN_alarmAlpmrAlarmAck(AR_T* pAr, uint32_t prio, const PN_ALARM_NOTIFY_ACK_T* pAlarmAck);
// The controller confirmed the device's AlarmAck.
void PN_alarmAlpmrAlarmAckConf(PN_ALARM_EP_T* pEp, uint32_t prio);
