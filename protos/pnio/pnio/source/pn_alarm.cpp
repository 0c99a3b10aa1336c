#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <cstring>

#include "oxel_mi_eth.h"
#include "oxel_wire.h"
#include "pn_alarm.h"
#include "pn_ar.h"
#include "pn_diag.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"

// Lock order: ar.pLock -> an endpoint's pMtx -> buffer and queue locks; a
// diagnosis alarm sent under pMtx may then take a cyclic endpoint's lock
// (station problem indicator). A relation found faulty while a frame is
// received is marked, the application told and pending diagnosis alarms
// triggered after pMtx was released.

namespace {

constexpr uint8_t ERR_CODE_IOD_CONNECT_RES = 0xDB;
constexpr uint8_t ERR_DECODE_PNIO = 0x81;
constexpr uint8_t ERR_CODE1_FAU_ALARM_CR_BLOCK_REQ = 4;
constexpr uint8_t ERR_CODE1_CMRPC = 0x40;
constexpr uint8_t ERR_CODE2_OUT_OF_RESOURCES = 7;

// ErrorCode2 of a faulty AlarmCRBlockReq: the field numbers of the block.
constexpr uint8_t ERR_CODE2_BLOCK_TYPE = 0;
constexpr uint8_t ERR_CODE2_BLOCK_LENGTH = 1;
constexpr uint8_t ERR_CODE2_BLOCK_VERSION_HIGH = 2;
constexpr uint8_t ERR_CODE2_BLOCK_VERSION_LOW = 3;
constexpr uint8_t ERR_CODE2_ALARM_CR_TYPE = 4;
constexpr uint8_t ERR_CODE2_TRANSPORT_TYPE = 5;
constexpr uint8_t ERR_CODE2_RTA_TIMEOUT_FACTOR = 7;
constexpr uint8_t ERR_CODE2_RTA_RETRIES = 8;
constexpr uint8_t ERR_CODE2_MAX_ALARM_DATA_LENGTH = 10;
constexpr uint8_t ERR_CODE2_ALARM_CR_PRIO_HIGH = 11;
constexpr uint8_t ERR_CODE2_ALARM_CR_PRIO_LOW = 12;

constexpr uint8_t PN_ALARM_BLOCK_VER_HIGH = 1;
constexpr uint8_t PN_ALARM_BLOCK_VER_LOW = 0;
constexpr uint16_t PN_ALARM_RETRIES_MIN = 3;
constexpr uint16_t PN_ALARM_RETRIES_MAX = 15;
constexpr uint16_t PN_ALARM_DATA_LEN_MIN = 200;
constexpr uint16_t PN_ALARM_DATA_LEN_MAX = 1432;
constexpr uint32_t PN_ALARM_TIMEOUT_UNIT_MS = 100;
constexpr unsigned PN_ALARM_TAG_PRIO_SHIFT = 13;
constexpr uint8_t PN_ALARM_PDU_TYPE_MASK = 0x0F;
constexpr unsigned PN_ALARM_PDU_VER_SHIFT = 4;

// The AlarmCRBlockReq's fields behind its header, host order.
struct ALARM_CR_REQ_T {
    uint16_t type;
    uint16_t lt;
    uint32_t props;
    uint16_t timeoutFactor;
    uint16_t retries;
    uint16_t localRef;
    uint16_t maxDataLen;
    uint16_t tagHigh;
    uint16_t tagLow;
};

ALARM_CR_REQ_T readCrReq(OXEL_WIRE_READER_T& body)
{
    ALARM_CR_REQ_T q{};
    q.type = body.be16();
    q.lt = body.be16();
    q.props = body.be32();
    q.timeoutFactor = body.be16();
    q.retries = body.be16();
    q.localRef = body.be16();
    q.maxDataLen = body.be16();
    q.tagHigh = body.be16();
    q.tagLow = body.be16();
    return q;
}

IOD_STATUS_T verifyFail(ERROR_STATUS_T* pErrStatus, uint8_t code2, IOD_STATUS_T res)
{
    oxel_logErr("CHECK_PAR failed. errCode2: %d", code2);
    *pErrStatus = {ERR_CODE_IOD_CONNECT_RES, ERR_DECODE_PNIO, ERR_CODE1_FAU_ALARM_CR_BLOCK_REQ, code2};
    return res;
}

// The fields behind the header, in wire order; the first failing one's code
// (0: all good, with IOD_OK).
IOD_STATUS_T verifyFields(const ALARM_CR_REQ_T& q, uint8_t* pCode2)
{
    if (q.type != PN_ALARM_TYPE) {
        oxel_logErr("Invalid alarm type: %d", q.type);
        *pCode2 = ERR_CODE2_ALARM_CR_TYPE;
        return IOD_ALTYPE_ERR;
    }
    const uint16_t lt = ((q.props & PN_ALARM_TRTYPE) != 0) ? PN_ALARM_LT_UDP : PN_ALARM_LT_RT;
    if (q.lt != lt) {
        oxel_logErr("Invalid frame/transport type: %d", q.lt);
        *pCode2 = ERR_CODE2_TRANSPORT_TYPE;
        return IOD_ALFRAMETYPE_ERR;
    }
    // A factor 0 would make the retransmission timers periodic with period 0.
    if (q.timeoutFactor == 0) {
        oxel_logErr("Invalid timeout factor: %d", q.timeoutFactor);
        *pCode2 = ERR_CODE2_RTA_TIMEOUT_FACTOR;
        return IOD_ALTIMEOUT_ERR;
    }
    if (q.retries < PN_ALARM_RETRIES_MIN || q.retries > PN_ALARM_RETRIES_MAX) {
        oxel_logErr("Invalid number of retries: %d", q.retries);
        *pCode2 = ERR_CODE2_RTA_RETRIES;
        return IOD_ALRETRY_ERR;
    }
    if (q.maxDataLen < PN_ALARM_DATA_LEN_MIN || q.maxDataLen > PN_ALARM_DATA_LEN_MAX) {
        oxel_logErr("Invalid max data length: %d", q.maxDataLen);
        *pCode2 = ERR_CODE2_MAX_ALARM_DATA_LENGTH;
        return IOD_ALDATALEN_ERR;
    }
    if ((q.tagHigh >> PN_ALARM_TAG_PRIO_SHIFT) != PN_ALARM_PRIOH) {
        oxel_logErr("Invalid alarm high priority: %d", q.tagHigh >> PN_ALARM_TAG_PRIO_SHIFT);
        *pCode2 = ERR_CODE2_ALARM_CR_PRIO_HIGH;
        return IOD_ALPRIO_ERR;
    }
    if ((q.tagLow >> PN_ALARM_TAG_PRIO_SHIFT) != PN_ALARM_PRIOL) {
        oxel_logErr("Invalid alarm low priority: %d", q.tagLow >> PN_ALARM_TAG_PRIO_SHIFT);
        *pCode2 = ERR_CODE2_ALARM_CR_PRIO_LOW;
        return IOD_ALPRIO_ERR;
    }
    return IOD_OK;
}

// The header is checked first; the fields are read only when the block's
// 26 bytes are all there.
IOD_STATUS_T verifyBlock(std::span<const uint8_t> block, ALARM_CR_REQ_T* pReq, ERROR_STATUS_T* pErrStatus)
{
    if (block.data() == nullptr || block.empty()) {
        return verifyFail(pErrStatus, ERR_CODE2_BLOCK_TYPE, IOD_NULLPTR_ERR);
    }
    OXEL_WIRE_READER_T r(block);
    const uint16_t type = r.be16();
    const uint16_t len = r.be16();
    const uint8_t verHigh = r.u8();
    const uint8_t verLow = r.u8();
    if (!r.ok()) {
        oxel_logErr("Invalid block len: %d expected: %d", static_cast<int>(block.size()), PN_ALARM_BLOCK_LEN);
        return verifyFail(pErrStatus, ERR_CODE2_BLOCK_LENGTH, IOD_BLOCKLEN_ERR);
    }
    if (verHigh != PN_ALARM_BLOCK_VER_HIGH) {
        oxel_logErr("Invalid block version high: %d expected: %d", verHigh, PN_ALARM_BLOCK_VER_HIGH);
        return verifyFail(pErrStatus, ERR_CODE2_BLOCK_VERSION_HIGH, IOD_BLOCKVERH_ERR);
    }
    if (verLow != PN_ALARM_BLOCK_VER_LOW) {
        oxel_logErr("Invalid block version low: %d expected: %d", verLow, PN_ALARM_BLOCK_VER_LOW);
        return verifyFail(pErrStatus, ERR_CODE2_BLOCK_VERSION_LOW, IOD_BLOCKVERL_ERR);
    }
    if (type != PN_ALARM_BLOCK_TYPE) {
        oxel_logErr("Invalid block type: %d expected: %d", type, PN_ALARM_BLOCK_TYPE);
        return verifyFail(pErrStatus, ERR_CODE2_BLOCK_TYPE, IOD_BLOCKTYPE_ERR);
    }
    // BlockLength counts the versions: the body behind them is 20 bytes.
    OXEL_WIRE_READER_T body = r.sub(PN_ALARM_BLOCK_LEN - 2u);
    if (len != PN_ALARM_BLOCK_LEN || !body.ok()) {
        oxel_logErr("Invalid block len: %d expected: %d", len, PN_ALARM_BLOCK_LEN);
        return verifyFail(pErrStatus, ERR_CODE2_BLOCK_LENGTH, IOD_BLOCKLEN_ERR);
    }
    *pReq = readCrReq(body);
    uint8_t code2 = 0;
    const IOD_STATUS_T res = verifyFields(*pReq, &code2);
    return (res == IOD_OK) ? IOD_OK : verifyFail(pErrStatus, code2, res);
}

// The pool, empty until PN_alarmInit has published it: a frame may reach
// the receive thread while the stack starts, and the acquire lets it see
// the endpoints' locks created before the pool was published.
std::span<PN_ALARM_EP_T> eps(PN_INSTANCE_T* pPnio)
{
    PN_ALARM_EP_T* pEps = pPnio->alarm.pAlarmEps.load(std::memory_order_acquire);
    return (pEps == nullptr) ? std::span<PN_ALARM_EP_T>{} : std::span<PN_ALARM_EP_T>(pEps, pPnio->pCfg->numArMax);
}

// The fields of a received RTA header that choose the endpoint and the
// machine; ok is false when the frame cannot hold the header and its var part.
struct RTA_HDR_T {
    uint16_t dst;
    uint16_t src;
    uint8_t pduType;
    uint16_t varPartLen;
    bool ok;
};

RTA_HDR_T readRtaHdr(const uint8_t* pData, uint32_t dataLen)
{
    OXEL_WIRE_READER_T r(pData, dataLen);
    RTA_HDR_T h{};
    h.dst = r.be16();
    h.src = r.be16();
    h.pduType = r.u8();
    r.skip(1 + 2 + 2);    // AddFlags, SendSeqNum, AckSeqNum
    h.varPartLen = r.be16();
    h.ok = r.ok() && h.varPartLen <= r.left();
    return h;
}

// The endpoint a received frame is for: the device's reference and the
// controller's MAC; the caller holds pMtx.
bool epFor(const PN_ALARM_EP_T& ep, uint16_t dst, const uint8_t* pRemoteMac)
{
    return ep.localAlarmEndpoint == dst && memcmp(ep.remoteMac, pRemoteMac, sizeof(ep.remoteMac)) == 0;
}

// A buffer the endpoint keeps, back to its pool: flags cleared and
// released in one step, so a transmission finishing meanwhile and this
// release return it exactly once between them.
void releaseKept(OXEL_BUFFER_T** ppBuf, const char* pErrText)
{
    if (*ppBuf == nullptr) {
        return;
    }
    const OXEL_STATUS_T res = oxel_queueFlagsClrRelease(ppBuf, OXEL_QUEUE_FLG_NO_RELEASE | OXEL_QUEUE_FLG_KEEP_CONTENT);
    // Still in transmission: the transmitter's release brings it home.
    if (OXEL_RES_ERR(res) && res != OXEL_ERR_FRAME_IN_TRANSMISSION) {
        oxel_logErr("%s", pErrText);
    }
}

// The five buffers of an opening, or the first that could not be taken.
bool takeBuffers(PN_ALARM_EP_T* pEp)
{
    if (OXEL_RES_ERR(oxel_ethGetNetBuf(&pEp->pErrBuf)) || pEp->pErrBuf == nullptr) {
        oxel_logErr("failed to allocate error buffer");
        return false;
    }
    for (PN_ALARM_APMX_T& apmx : pEp->apmx) {
        if (OXEL_RES_ERR(oxel_ethGetNetBuf(&apmx.pDataBuf)) || apmx.pDataBuf == nullptr) {
            oxel_logErr("failed to allocate data buffer");
            return false;
        }
        if (OXEL_RES_ERR(oxel_ethGetNetBuf(&apmx.pAckBuf)) || apmx.pAckBuf == nullptr) {
            oxel_logErr("failed to allocate acknowledge buffer");
            return false;
        }
    }
    return true;
}

void buffersFor(PN_ALARM_EP_T* pEp, void (*fn)(OXEL_BUFFER_T** ppBuf))
{
    fn(&pEp->pErrBuf);
    for (PN_ALARM_APMX_T& apmx : pEp->apmx) {
        fn(&apmx.pDataBuf);
        fn(&apmx.pAckBuf);
    }
}

void openPriorities(PN_ALARM_EP_T* pEp)
{
    for (unsigned p = 0; p < PN_ALARM_PRIO_MAX; p++) {
        PN_ALARM_APMX_T& apmx = pEp->apmx[p];
        apmx.apmsState = PN_ALARM_APMS_STATE_OPEN;
        apmx.apmrState = PN_ALARM_APMR_STATE_OPEN;
        apmx.rtaRetries = pEp->rtaRetries;
        apmx.sendSeqCount = PN_ALARM_APMX_SEQ_INIT;
        apmx.expectedSeqCount = PN_ALARM_APMX_SEQ_INIT;
        apmx.sendSeqCountO = PN_ALARM_SENDSEQNUM_INIT;
        apmx.expectedSeqCountO = PN_ALARM_ACKSEQNUM_INIT;
        apmx.flgTxWaitData = OXEL_FALSE;
        apmx.flgTxWaitAck = OXEL_FALSE;
        apmx.flgDataBufBusy = OXEL_FALSE;
        PN_ALARM_ALPMX_T& alpmx = pEp->alpmx[p];
        alpmx = PN_ALARM_ALPMX_T{};
        alpmx.alpmiState = PN_ALARM_ALPMI_STATE_WALARM;
        alpmx.alpmrState = PN_ALARM_ALPMR_STATE_WNOTIFY;
        alpmx.alpmiSequenceNumber = PN_ALARM_ALPMX_SEQ_INIT;
        alpmx.alpmrSequenceNumberCheck = OXEL_FALSE;
    }
}

// Steps 3 to 6 of the opening, with the endpoint lock held; false on a shortage.
bool openLocked(PN_INSTANCE_T* pPnio, PN_ALARM_EP_T* pEp, AR_T* pAR, const uint8_t* pCtrlMacAddr,
                const ALARM_CR_REQ_T& q)
{
    pEp->pAr = pAR;
    pEp->localAlarmEndpoint = static_cast<uint16_t>(pEp - eps(pPnio).data());
    if (!takeBuffers(pEp)) {
        return false;
    }
    memcpy(pEp->remoteMac, pCtrlMacAddr, sizeof(pEp->remoteMac));
    pEp->alarmCrProperties = q.props;
    pEp->rtaTimeoutFactor_ms = static_cast<uint32_t>(q.timeoutFactor) * PN_ALARM_TIMEOUT_UNIT_MS;
    pEp->rtaRetries = q.retries;
    pEp->remoteAlarmEndpoint = q.localRef;
    pEp->maxAlarmDataLength = q.maxDataLen;
    pEp->alarmCrTagHeaderHigh = q.tagHigh;
    pEp->alarmCrTagHeaderLow = q.tagLow;
    for (unsigned p = 0; p < PN_ALARM_PRIO_MAX; p++) {
        PN_ALARM_APMX_T& apmx = pEp->apmx[p];
        const OXEL_STATUS_T res = oxel_timerSetup(apmx.pTmrApms, OXEL_TIMER_PERIODIC, pEp->rtaTimeoutFactor_ms,
                                                  PN_alarmApmsTimer, &apmx, OXEL_FALSE);
        if (OXEL_RES_ERR(res)) {
            oxel_logErr("failed to start timer: 0x%x, prio: %u", res, p);
            return false;
        }
    }
    // They stay with the endpoint after being sent.
    buffersFor(pEp, [](OXEL_BUFFER_T** ppBuf) {
        oxel_queueFlagsSet(*ppBuf, OXEL_QUEUE_FLG_NO_RELEASE | OXEL_QUEUE_FLG_KEEP_CONTENT);
    });
    openPriorities(pEp);
    pEp->arGeneration = pAR->generation;
    return true;
}

// The AlarmAck kept for the priority, sent when it can leave (machines below).
void ackPendingSend(PN_ALARM_EP_T* pEp, uint32_t prio);

// An abort found on "OXEL Main" while the endpoint lock is held: marked by
// PN_alarmRecv once it released the lock (ar.pLock comes before pMtx).
void abortLater(PN_ALARM_EP_T* pEp, uint8_t errCode2)
{
    if (pEp->errCode2Abort == 0) {
        pEp->errCode2Abort = errCode2;
    }
}

// The application's part of a received frame, pMtx released: an AlarmAck
// of the device's notification, or the controller's notification, which is
// acknowledged at once when the application accepts it. The relation may
// have gone meanwhile: then nothing is acknowledged on its endpoint.
void indicate(PN_INSTANCE_T* pPnio, PN_ALARM_EP_T* pEp, AR_T* pAr, uint32_t generation,
              PN_ALARM_APM_STATE_T& state)
{
    IOD_CALLBACK_T cb{};
    cb.data[0].pAR = pAr;
    cb.data[1].u32 = state.prio;
    if (state.flgAckInd == OXEL_TRUE) {
        cb.data[2].pAlarmNotifyAck = &state.ackInd;
        (void)PN_arCallback(pPnio, IOD_CB_ALARM_NOTIFY_ACK, &cb);
    }
    if (state.flgNotifyInd != OXEL_TRUE) {
        return;
    }
    cb.data[2].pAlarmNotify = &state.notifyInd;
    if (PN_arCallback(pPnio, IOD_CB_ALARM_NOTIFY, &cb) != IOD_OK) {
        return;
    }
    OXEL_LOCK_GUARD_T guard(pEp->pMtx);
    if (pEp->pAr == pAr && pEp->arGeneration == generation) {
        const ERROR_STATUS_T ok{};
        (void)PN_alarmSendNotifyAck(pAr, state.prio, &state.notifyInd, &ok);
    }
}

} // namespace

IOD_STATUS_T PN_alarmInit(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    PN_INSTANCE_ALARM_T& alarm = pPnio->alarm;
    const unsigned cnt = pPnio->pCfg->numArMax;
    const uint64_t size = static_cast<uint64_t>(cnt) * sizeof(PN_ALARM_EP_T);
    PN_ALARM_EP_T* pEps = nullptr;
    if (size > OXEL_MAX_U32 || OXEL_RES_ERR(oxel_memCalloc(&pEps, static_cast<uint32_t>(size)))) {
        oxel_logErr("failed to allocate alarm endpoints");
        return IOD_ALLOC_ERR;
    }
    if (OXEL_RES_ERR(oxel_lockCreate(OXEL_LOCK_BINARY, &alarm.PN_alarmMtx, 0, 1, OXEL_ID_PNIO_ALARM_ERR))) {
        oxel_logErr("failed to create alarm lock");
        return IOD_LOCK_CREATE_FAILED;
    }
    for (unsigned i = 0; i < cnt; i++) {
        PN_ALARM_EP_T& ep = pEps[i];
        ep.used.store(OXEL_FALSE);
        ep.localAlarmEndpoint = static_cast<uint16_t>(i);
        for (PN_ALARM_APMX_T& apmx : ep.apmx) {
            apmx.pPnio = pPnio;
            apmx.pEp = &ep;
            if (OXEL_RES_ERR(oxel_timerCreate(&apmx.pTmrApms, OXEL_TIMER_HIGH)) ||
                OXEL_RES_ERR(oxel_timerCreate(&apmx.pTmrTx, OXEL_TIMER_HIGH))) {
                oxel_logErr("failed to create alarm timer");
                return IOD_TIMER_CREATE_FAILED;
            }
        }
        if (OXEL_RES_ERR(oxel_lockCreate(OXEL_LOCK_BINARY, &ep.pMtx, 0, 1, OXEL_ID_PNIO_ALARM_ERR))) {
            oxel_logErr("failed to create alarm endpoint lock");
            return IOD_LOCK_CREATE_FAILED;
        }
    }
    alarm.pAlarmEps.store(pEps, std::memory_order_release);
    return IOD_OK;
}

IOD_STATUS_T PN_alarmOpenEpVerify(std::span<const uint8_t> alarmReqBlock, ERROR_STATUS_T* pErrStatus)
{
    OXEL_HALT_IF_NULL(pErrStatus);
    ALARM_CR_REQ_T q{};
    return verifyBlock(alarmReqBlock, &q, pErrStatus);
}

IOD_STATUS_T PN_alarmOpenEp(PN_INSTANCE_T* pPnio, AR_T* pAR, const uint8_t* pCtrlMacAddr,
                            std::span<const uint8_t> alarmReqBlock, uint16_t* pResLen,
                            std::span<uint8_t> alarmResBlock, ERROR_STATUS_T* pErrStatus)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pAR);
    OXEL_HALT_IF_NULL(pCtrlMacAddr);
    OXEL_HALT_IF_NULL(pResLen);
    OXEL_HALT_IF_NULL(pErrStatus);
    *pResLen = 0;
    ALARM_CR_REQ_T q{};
    const IOD_STATUS_T res = verifyBlock(alarmReqBlock, &q, pErrStatus);
    if (res != IOD_OK) {
        return res;
    }

    PN_ALARM_EP_T* pEp = nullptr;
    // No room for the answer counts as a shortage, found before anything is taken.
    if (alarmResBlock.size() >= sizeof(PN_ALARM_CR_BLOCK_RES_T)) {
        const std::span<PN_ALARM_EP_T> pool = eps(pPnio);
        for (unsigned i = 0; i < pool.size() && pEp == nullptr; i++) {
            PN_ALARM_EP_T& ep = pool[i];
            if (OXEL_RES_OK(oxel_lockGetIfFalse(ep.pMtx, OXEL_LOCK_INFINITE, &ep.used))) {
                pEp = &ep;
            }
        }
        if (pEp == nullptr) {
            oxel_logWarn("out of alarm endpoints");
        }
    }
    if (pEp == nullptr || !openLocked(pPnio, pEp, pAR, pCtrlMacAddr, q)) {
        if (pEp != nullptr) {
            buffersFor(pEp, [](OXEL_BUFFER_T** ppBuf) {
                if (*ppBuf != nullptr) {
                    (void)oxel_queueReleaseBuf(ppBuf);
                }
            });
            pEp->pAr = nullptr;
            oxel_lockPut(pEp->pMtx);
        }
        oxel_logWarn("failed to allocate alarm resources");
        *pErrStatus = {ERR_CODE_IOD_CONNECT_RES, ERR_DECODE_PNIO, ERR_CODE1_CMRPC, ERR_CODE2_OUT_OF_RESOURCES};
        return IOD_ALLOC_ERR;
    }
    pEp->used.store(OXEL_TRUE);
    OXEL_WIRE_WRITER_T w(alarmResBlock);
    const size_t mark = PN_blockBegin(w, PN_ALARM_BLOCK_TYPE_RES, PN_ALARM_BLOCK_VER_HIGH, PN_ALARM_BLOCK_VER_LOW);
    w.be16(q.type);
    w.be16(pEp->localAlarmEndpoint);
    w.be16(q.maxDataLen);
    PN_blockEnd(w, mark);
    *pResLen = static_cast<uint16_t>(w.pos());
    const uint8_t* m = pEp->remoteMac;
    oxel_logInfo("Alarm EP: local: %u, remote: %u, timeout: %u ms, retries: %u, "
                 "remote: %02hhx:%02hhx:%02hhx:%02hhx:%02hhx:%02hhx",
                 pEp->localAlarmEndpoint, pEp->remoteAlarmEndpoint, pEp->rtaTimeoutFactor_ms, pEp->rtaRetries, m[0],
                 m[1], m[2], m[3], m[4], m[5]);
    oxel_lockPut(pEp->pMtx);
    pAR->pAlarmEP = pEp;
    return IOD_OK;
}

IOD_STATUS_T PN_alarmCloseEp(PN_ALARM_EP_T* pEp)
{
    OXEL_HALT_IF_NULL(pEp);
    for (unsigned p = 0; p < PN_ALARM_PRIO_MAX; p++) {
        PN_ALARM_APMX_T& apmx = pEp->apmx[p];
        apmx.apmsState = PN_ALARM_APMS_STATE_CLOSED;
        apmx.apmrState = PN_ALARM_APMR_STATE_CLOSED;
        pEp->alpmx[p].alpmiState = PN_ALARM_ALPMI_STATE_WSTART;
        pEp->alpmx[p].alpmrState = PN_ALARM_ALPMR_STATE_WSTART;
        for (OXEL_TIMER_T* pTmr : {apmx.pTmrApms, apmx.pTmrTx}) {
            if (pTmr != nullptr && OXEL_RES_ERR(oxel_timerStop(pTmr))) {
                oxel_logErr("error while stopping alarm timer");
            }
        }
        apmx.flgTxWaitData = OXEL_FALSE;
        apmx.flgTxWaitAck = OXEL_FALSE;
        apmx.flgDataBufBusy = OXEL_FALSE;
        releaseKept(&apmx.pDataBuf, "error releasing alarm data buffer");
        releaseKept(&apmx.pAckBuf, "error releasing alarm ACK buffer");
    }
    releaseKept(&pEp->pErrBuf, "error releasing alarm error buffer");
    pEp->pAr = nullptr;
    pEp->arGeneration = 0;
    pEp->used.store(OXEL_FALSE);
    return IOD_OK;
}

IOD_STATUS_T PN_alarmRecv(PN_INSTANCE_T* pPnio, const uint8_t* pData, uint32_t dataLen, uint16_t pnioId,
                          const uint8_t* pRemoteMac)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pRemoteMac);
    const RTA_HDR_T hdr = readRtaHdr(pData, dataLen);
    // No machine sees a frame that cannot hold its header and its var part.
    if (!hdr.ok) {
        oxel_logDbg("RTA frame shorter than its header or var part: %u bytes", dataLen);
        return IOD_FRAME_ERR;
    }

    PN_ALARM_EP_T* pEp = nullptr;
    const std::span<PN_ALARM_EP_T> pool = eps(pPnio);
    for (unsigned i = 0; i < pool.size() && pEp == nullptr; i++) {
        PN_ALARM_EP_T& ep = pool[i];
        if (OXEL_RES_ERR(oxel_lockGetIfTrue(ep.pMtx, OXEL_LOCK_INFINITE, &ep.used))) {
            continue;
        }
        if (epFor(ep, hdr.dst, pRemoteMac)) {
            pEp = &ep;
        } else {
            oxel_lockPut(ep.pMtx);
        }
    }
    if (pEp == nullptr) {
        oxel_logWarn("Alarm endpoint not found: %u, MAC: %02hhx:%02hhx:%02hhx:%02hhx:%02hhx:%02hhx", hdr.dst,
                     pRemoteMac[0], pRemoteMac[1], pRemoteMac[2], pRemoteMac[3], pRemoteMac[4], pRemoteMac[5]);
        return IOD_NOT_FOUND;
    }
    IOD_STATUS_T res = IOD_OK;
    pEp->errCode2Abort = 0;
    PN_ALARM_APM_STATE_T state{};
    if ((hdr.pduType >> PN_ALARM_PDU_VER_SHIFT) != PN_ALARM_PDU_VER) {
        oxel_logWarn("PDUType.Version != 1");
        res = IOD_FRAME_ERR;
    } else {
        state.pEp = pEp;
        state.prio = (pnioId == PN_ALARM_FRAME_ID_HIGH) ? PN_ALARM_PRIO_HIGH : PN_ALARM_PRIO_LOW;
        state.pduType = static_cast<uint16_t>(hdr.pduType & PN_ALARM_PDU_TYPE_MASK);
        state.varPartLen = hdr.varPartLen;
        const std::span<const uint8_t> frame(pData, static_cast<size_t>(PN_ALARM_HDR_SIZE) + hdr.varPartLen);
        if (PN_alarmErrRecv(frame, dataLen, &state) != IOD_OK) {
            (void)PN_alarmApmsRecv(frame, dataLen, &state);
            (void)PN_alarmApmrRecv(pPnio, frame, dataLen, &state);
        }
    }
    const uint8_t errCode2 = pEp->errCode2Abort;
    AR_T* const pAr = pEp->pAr;
    const uint32_t generation = pEp->arGeneration;
    pEp->errCode2Abort = 0;
    oxel_lockPut(pEp->pMtx);
    if (errCode2 != 0 && pAr != nullptr) {
        AR_deleteAR(pPnio, pAr, errCode2, 0, generation);
    } else if (pAr != nullptr) {
        // An aborted relation's application hears of the abort, not of alarms.
        indicate(pPnio, pEp, pAr, generation, state);
    }
    if (state.flgDiagTrigger == OXEL_TRUE) {
        PN_diagTriggerAlarm(pPnio);
    }
    return res;
}

void PN_alarmLoop(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    bool trigger = false;
    for (PN_ALARM_EP_T& ep : eps(pPnio)) {
        if (OXEL_RES_ERR(oxel_lockGetIfTrue(ep.pMtx, OXEL_LOCK_INFINITE, &ep.used))) {
            continue;
        }
        for (uint32_t p = 0; p < PN_ALARM_PRIO_MAX; p++) {
            PN_ALARM_APMX_T& apmx = ep.apmx[p];
            if (apmx.flgDataBufBusy == OXEL_TRUE && oxel_queueFlagsGet(apmx.pDataBuf, OXEL_QUEUE_FLG_TX) != OXEL_TRUE) {
                apmx.flgDataBufBusy = OXEL_FALSE;
                // The AlarmAck owed to the controller first; a diagnosis
                // alarm of the priority then waits for its acknowledgement.
                ackPendingSend(&ep, p);
                trigger = true;
            }
        }
        oxel_lockPut(ep.pMtx);
    }
    // One alarm at a time, lowest handle first, as after an acknowledgement.
    if (trigger) {
        PN_diagTriggerAlarm(pPnio);
    }
}

bool PN_alarmErrRecvRx(PN_INSTANCE_T* pPnio, const uint8_t* pData, uint32_t dataLen, const uint8_t* pRemoteMac)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pRemoteMac);
    const RTA_HDR_T hdr = readRtaHdr(pData, dataLen);
    constexpr uint8_t pduErr = (PN_ALARM_PDU_VER << PN_ALARM_PDU_VER_SHIFT) | PN_ALARM_PDU_TYPE_ERR;
    // The PNIO status, and any vendor data a controller puts behind it.
    if (!hdr.ok || hdr.pduType != pduErr || hdr.varPartLen < PN_ALARM_VARPARTLEN_ERR_RTA) {
        return false;
    }
    // The controller has ended the relation: the device aborts it at once,
    // rather than sending inputs until its data-hold watchdog expires, and a
    // new Connect with the same ARUUID finds no relation in its way. The
    // references are read under pMtx and acted on once it is released
    // (ar.pLock comes before pMtx); the generation tells whether the
    // relation found is still the one there by then.
    AR_T* pAr = nullptr;
    uint32_t generation = 0;
    const std::span<PN_ALARM_EP_T> pool = eps(pPnio);
    for (unsigned i = 0; i < pool.size() && pAr == nullptr; i++) {
        PN_ALARM_EP_T& ep = pool[i];
        if (OXEL_RES_ERR(oxel_lockGetIfTrue(ep.pMtx, OXEL_LOCK_INFINITE, &ep.used))) {
            continue;
        }
        if (epFor(ep, hdr.dst, pRemoteMac) && hdr.src == ep.remoteAlarmEndpoint) {
            pAr = ep.pAr;
            generation = ep.arGeneration;
        }
        oxel_lockPut(ep.pMtx);
    }
    if (pAr == nullptr) {
        return false;
    }
    CD_stopInputs(pPnio, pAr, generation);
    oxel_logWarn("received ERR-RTA-PDU");
    AR_deleteAR(pPnio, pAr, ERR_CODE2_AR_ALARM_IND_ERR, 0, generation);
    return true;
}

IOD_STATUS_T PN_alarmErrRecv(std::span<const uint8_t>, uint32_t, PN_ALARM_APM_STATE_T* pState)
{
    OXEL_HALT_IF_NULL(pState);
    if (pState->pduType != PN_ALARM_PDU_TYPE_ERR) {
        return IOD_NOT_FOUND;
    }
    if (pState->varPartLen < PN_ALARM_VARPARTLEN_ERR_RTA) {
        oxel_logWarn("ERR-RTA-PDU with VarPartLen < 4");
        return IOD_NOT_FOUND;
    }
    // Only logged: the receive thread took the relation's controller's own
    // (PN_alarmErrRecvRx). One that reaches the main loop comes from another
    // endpoint of the controller's, or was sent before this relation
    // existed: the controller learns the device's reference only from the
    // Connect's answer, and a frame queued behind a reconnect must not end
    // the new relation.
    oxel_logWarn("received ERR-RTA-PDU");
    return IOD_OK;
}

IOD_STATUS_T PN_alarmErrSend(PN_INSTANCE_T* pPnio, PN_ALARM_EP_T* pEp, uint8_t errCode2, const uint8_t* pVenData,
                             uint16_t venDataLen)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pEp);
    PN_ALARM_APMX_T& low = pEp->apmx[PN_ALARM_PRIO_LOW];
    if (low.apmsState == PN_ALARM_APMS_STATE_CLOSED) {
        oxel_logWarn("warning, APMS state is CLOSED");
        return IOD_WRONG_STATE;
    }
    OXEL_BUFFER_T* pBuf = pEp->pErrBuf;
    if (pBuf == nullptr || oxel_queueFlagsGet(pBuf, OXEL_QUEUE_FLG_TX) == OXEL_TRUE) {
        oxel_logErr("error, alarm error buffer still in transmit state");
    } else {
        const bool vendor = pVenData != nullptr && venDataLen != 0;
        const uint32_t varPartLen = vendor ? sizeof(PN_ALARM_VENDEVERRINF_T) + static_cast<uint32_t>(venDataLen)
                                           : PN_ALARM_VARPARTLEN_ERR_RTA;
        uint16_t lenHdr = 0;
        PN_alarmFramePrepare(pEp, pBuf, PN_ALARM_PDU_TYPE_ERR, 0, PN_ALARM_PRIO_LOW,
                             static_cast<uint16_t>(varPartLen), low.sendSeqCount, low.expectedSeqCountO, &lenHdr);
        OXEL_WIRE_WRITER_T w(pBuf->ptrData, pBuf->bufSize);
        w.advance(lenHdr);
        w.u8(ERR_CODE_RTA_ERROR);
        w.u8(ERR_DECODE_RTA);
        w.u8(ERR_CODE1_RTA_ERR_CLS_PROTOCOL);
        w.u8(errCode2);
        if (vendor) {
            w.be16(PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_VENDOR_ID));
            w.be16(PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_DEVICE_ID));
            w.bytes(pVenData, venDataLen);
        }
        if (w.ok() && lenHdr == PN_ALARM_FRAME_HDR_SIZE) {
            pBuf->dataLen = static_cast<uint16_t>(w.pos());
            // A copy of the pointer: the send clears what it is given, the endpoint keeps the buffer.
            OXEL_BUFFER_T* pSend = pBuf;
            (void)PN_netEthSend(&pSend, PN_NET_TX_RT);
        } else {
            oxel_logErr("ERR-RTA-PDU does not fit its buffer");
        }
    }
    return PN_alarmCloseEp(pEp);
}

void PN_alarmFramePrepare(PN_ALARM_EP_T* pEp, OXEL_BUFFER_T* pBuf, uint8_t pduType, uint8_t tack, uint32_t prio,
                          uint16_t varPartLen, uint16_t sendSeqNum, uint16_t ackSeqNum, uint16_t* pLen)
{
    OXEL_HALT_IF_NULL(pEp);
    OXEL_HALT_IF_NULL(pBuf);
    OXEL_HALT_IF_NULL(pLen);
    uint8_t mac[MAC_ADDR_LEN] = {};
    (void)OAL_getMacAddr(OXEL_ETH_PORT_HOST, mac);
    OXEL_WIRE_WRITER_T w(pBuf->ptrData, pBuf->bufSize);
    w.bytes(pEp->remoteMac, sizeof(pEp->remoteMac));
    w.bytes(mac, sizeof(mac));
    w.be16(PN_ETHERTYPE_PNIO);
    w.be16((prio == PN_ALARM_PRIO_HIGH) ? PN_ALARM_FRAME_ID_HIGH : PN_ALARM_FRAME_ID_LOW);
    w.be16(pEp->remoteAlarmEndpoint);
    w.be16(pEp->localAlarmEndpoint);
    w.u8(static_cast<uint8_t>((PN_ALARM_PDU_VER << PN_ALARM_PDU_VER_SHIFT) | (pduType & PN_ALARM_PDU_TYPE_MASK)));
    w.u8(static_cast<uint8_t>(PN_ALARM_ADDFLAGS_WINDOWSIZE | ((tack != 0) ? PN_ALARM_ADDFLAGS_TACK_IMM_TRUE : 0)));
    w.be16(sendSeqNum);
    w.be16(ackSeqNum);
    w.be16(varPartLen);
    *pLen = w.ok() ? static_cast<uint16_t>(w.pos()) : 0;
    if (w.ok()) {
        pBuf->dataLen = static_cast<uint16_t>(w.pos());
    }
}

// ---------------------------------------------------------------------------
// The alarm protocol machines. Every function below runs with the endpoint
// lock held; the retransmission timer takes it itself.

namespace {

constexpr uint16_t PN_ALARM_BLOCK_TYPE_NOTIFY_HIGH = 0x0001;
constexpr uint16_t PN_ALARM_BLOCK_TYPE_NOTIFY_LOW = 0x0002;
constexpr uint16_t PN_ALARM_BLOCK_TYPE_ACK_HIGH = 0x8001;
constexpr uint16_t PN_ALARM_BLOCK_TYPE_ACK_LOW = 0x8002;
constexpr uint16_t PN_ALARM_NOTIFY_PDU_LEN = sizeof(PN_ALARM_NOTIFY_PDU_T);
constexpr uint16_t PN_ALARM_NOTIFY_ACK_PDU_LEN = sizeof(PN_ALARM_NOTIFY_ACK_PDU_T);
constexpr uint16_t PN_ALARM_BLOCK_HDR_LEN = PN_BLOCK_HEADER_LEN;
constexpr uint16_t PN_ALARM_SPEC_SEQ_MASK = PN_ALARM_ALPMX_SEQ_MASK;
constexpr uint16_t PN_ALARM_SPEC_BITS_MASK = static_cast<uint16_t>(~PN_ALARM_ALPMX_SEQ_MASK);
constexpr uint8_t PN_ALARM_ADDFLAGS_WINDOWSIZE_MASK = 0x0F;

const char* const kApmsNames[] = {"CLOSED", "OPEN", "WTACK"};
const char* const kApmrNames[] = {"CLOSED", "OPEN", "WCNF"};
const char* const kAlpmiNames[] = {"WSTART", "WALARM", "WACK"};
const char* const kAlpmrNames[] = {"WSTART", "WNOTIFY", "WUSERACK", "WTACK"};

// One transition of a machine, logged by name.
template <typename S, size_t N> void setState(const char* pMachine, const char* const (&names)[N], S& cur, S s)
{
    auto name = [&](S v) { return (static_cast<uint32_t>(v) < N) ? names[v] : "?"; };
    if (cur != s) {
        oxel_logDbg("%s: %s => %s", pMachine, name(cur), name(s));
    }
    cur = s;
}

void apmsSetState(PN_ALARM_APMX_T& apmx, PN_ALARM_APMS_STATE_T s)
{
    setState("APMS", kApmsNames, apmx.apmsState, s);
}

void apmrSetState(PN_ALARM_APMX_T& apmx, PN_ALARM_APMR_STATE_T s)
{
    setState("APMR", kApmrNames, apmx.apmrState, s);
}

void alpmiSetState(PN_ALARM_ALPMX_T& alpmx, PN_ALARM_ALPMI_STATE_T s)
{
    setState("ALPMI", kAlpmiNames, alpmx.alpmiState, s);
}

void alpmrSetState(PN_ALARM_ALPMX_T& alpmx, PN_ALARM_ALPMR_STATE_T s)
{
    setState("ALPMR", kAlpmrNames, alpmx.alpmrState, s);
}

const char* prioName(uint32_t prio)
{
    return (prio == PN_ALARM_PRIO_HIGH) ? "high" : "low";
}

uint16_t seqNext(uint16_t v)
{
    return static_cast<uint16_t>((v + 1) & PN_ALARM_APMX_SEQ_MASK);
}

void txTimer(void* pArg);

// The frame in pBuf (header and var part written) to the high transmit
// queue; the endpoint keeps the buffer. One the queue refuses stays in the
// buffer and waits (*pFlgWait) for the priority's transmit timer, rather
// than for the retransmission a whole RTA interval later; the refusal is
// returned. A refused buffer is not the transmitter's: the send-done
// cleared its TX flag and kept it (NO_RELEASE).
IOD_STATUS_T frameSend(PN_ALARM_APMX_T& apmx, OXEL_BUFFER_T* pBuf, OXEL_BOOL_T* pFlgWait)
{
    OXEL_BUFFER_T* pSend = pBuf;
    const IOD_STATUS_T res = PN_netEthSend(&pSend, PN_NET_TX_RT);
    // Queued, also when only the transmitter's wake-up failed.
    if (res == IOD_OK || oxel_queueFlagsGet(pBuf, OXEL_QUEUE_FLG_TX) == OXEL_TRUE) {
        *pFlgWait = OXEL_FALSE;
        return IOD_OK;
    }
    // The first frame to wait arms the timer; while one waits it is armed
    // or running and sees this one too.
    if (apmx.flgTxWaitData != OXEL_TRUE && apmx.flgTxWaitAck != OXEL_TRUE) {
        apmx.txRetries = apmx.pEp->rtaTimeoutFactor_ms / PN_ALARM_TX_RETRY_MS;
        const OXEL_STATUS_T resTmr =
            oxel_timerSetup(apmx.pTmrTx, OXEL_TIMER_SINGLE, PN_ALARM_TX_RETRY_MS, txTimer, &apmx, OXEL_TRUE);
        if (OXEL_RES_ERR(resTmr)) {
            oxel_logErr("failed to start timer: 0x%x", resTmr);
            return res;
        }
    }
    *pFlgWait = OXEL_TRUE;
    return res;
}

// A waiting frame offered again, unless its buffer is on its way already.
void txOffer(PN_ALARM_APMX_T& apmx, OXEL_BUFFER_T* pBuf, OXEL_BOOL_T* pFlgWait)
{
    if (*pFlgWait != OXEL_TRUE) {
        return;
    }
    if (oxel_queueFlagsGet(pBuf, OXEL_QUEUE_FLG_TX) == OXEL_TRUE) {
        *pFlgWait = OXEL_FALSE;
        return;
    }
    (void)frameSend(apmx, pBuf, pFlgWait);
}

// The transmit timer ("OXEL Timer"): the waiting ACK and DATA frames of its
// priority, in that order, offered again; armed again while one still
// waits, until one RTA interval has passed. Then the retransmission timer
// (DATA) or the controller's repetition (ACK) takes over.
void txTimer(void* pArg)
{
    PN_ALARM_APMX_T* pApmx = static_cast<PN_ALARM_APMX_T*>(pArg);
    OXEL_HALT_IF_NULL(pApmx);
    PN_ALARM_APMX_T& apmx = *pApmx;
    OXEL_LOCK_GUARD_T guard(apmx.pEp->pMtx);
    // Closed meanwhile; a DATA PDU acknowledged meanwhile needs no sending.
    if (apmx.apmsState == PN_ALARM_APMS_STATE_CLOSED) {
        return;
    }
    if (apmx.apmsState != PN_ALARM_APMS_STATE_WTACK) {
        apmx.flgTxWaitData = OXEL_FALSE;
    }
    txOffer(apmx, apmx.pAckBuf, &apmx.flgTxWaitAck);
    txOffer(apmx, apmx.pDataBuf, &apmx.flgTxWaitData);
    if (apmx.flgTxWaitData != OXEL_TRUE && apmx.flgTxWaitAck != OXEL_TRUE) {
        return;
    }
    if (apmx.txRetries <= 1) {
        apmx.flgTxWaitData = OXEL_FALSE;
        apmx.flgTxWaitAck = OXEL_FALSE;
        return;
    }
    apmx.txRetries--;
    const OXEL_STATUS_T res =
        oxel_timerSetup(apmx.pTmrTx, OXEL_TIMER_SINGLE, PN_ALARM_TX_RETRY_MS, txTimer, &apmx, OXEL_TRUE);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to start timer: 0x%x", res);
    }
}

// An AlarmAck that cannot leave yet: kept, and sent by ackPendingSend.
IOD_STATUS_T ackKeep(PN_ALARM_ALPMX_T& alpmx, const PN_ALARM_NOTIFY_ACK_T& ack)
{
    alpmx.ackPending = ack;
    alpmx.flgAckPending = OXEL_TRUE;
    return IOD_OK;
}

// The kept AlarmAck once APMS is OPEN; a data buffer still on its way keeps
// it again.
void ackPendingSend(PN_ALARM_EP_T* pEp, uint32_t prio)
{
    PN_ALARM_ALPMX_T& alpmx = pEp->alpmx[prio];
    if (alpmx.flgAckPending != OXEL_TRUE || pEp->apmx[prio].apmsState != PN_ALARM_APMS_STATE_OPEN) {
        return;
    }
    alpmx.flgAckPending = OXEL_FALSE;
    const PN_ALARM_NOTIFY_ACK_T ack = alpmx.ackPending;
    (void)PN_alarmAlpmrAlarmAck(pEp->pAr, prio, &ack);
}

} // namespace

IOD_STATUS_T PN_alarmApmsSend(PN_ALARM_EP_T* pEp, uint32_t prio, uint8_t pduType, uint8_t tack,
                              const uint8_t* pVarPartData, uint16_t varPartLen, const uint8_t* pDataAdd,
                              uint16_t dataAddLen)
{
    OXEL_ASSERT(PN_ALARM_PRIO_MAX > prio);
    OXEL_ASSERT(pEp);
    PN_ALARM_APMX_T& apmx = pEp->apmx[prio];
    if (apmx.apmsState != PN_ALARM_APMS_STATE_OPEN) {
        oxel_logWarn("warning, APMS state isn't OPEN, current state: %u", static_cast<unsigned>(apmx.apmsState));
        return IOD_WRONG_STATE;
    }
    OXEL_BUFFER_T* pBuf = apmx.pDataBuf;
    if (pBuf == nullptr || oxel_queueFlagsGet(pBuf, OXEL_QUEUE_FLG_TX) == OXEL_TRUE) {
        oxel_logErr("error, alarm buffer still in transmit state");
        if (pBuf != nullptr) {
            apmx.flgDataBufBusy = OXEL_TRUE;
        }
        return IOD_WRONG_STATE;
    }
    const uint32_t lenVar = static_cast<uint32_t>(varPartLen) + dataAddLen;
    if (lenVar > 0xFFFF) {
        return IOD_OVERFLOW_ERR;
    }
    uint16_t lenHdr = 0;
    PN_alarmFramePrepare(pEp, pBuf, pduType, tack, prio, static_cast<uint16_t>(lenVar), apmx.sendSeqCount,
                         apmx.expectedSeqCountO, &lenHdr);
    OXEL_WIRE_WRITER_T w(pBuf->ptrData, pBuf->bufSize);
    w.advance(lenHdr);
    w.bytes(pVarPartData, varPartLen);
    w.bytes(pDataAdd, dataAddLen);
    if (lenHdr != PN_ALARM_FRAME_HDR_SIZE || !w.ok()) {
        oxel_logErr("alarm PDU does not fit its buffer");
        return IOD_OVERFLOW_ERR;
    }
    pBuf->dataLen = static_cast<uint16_t>(w.pos());
    // A refused frame waits for the transmit timer: APMS waits for its
    // acknowledgement all the same.
    (void)frameSend(apmx, pBuf, &apmx.flgTxWaitData);
    apmsSetState(apmx, PN_ALARM_APMS_STATE_WTACK);
    apmx.rtaRetries = pEp->rtaRetries;
    const OXEL_STATUS_T res = oxel_timerStart(apmx.pTmrApms);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to start timer: 0x%x", res);
        return PN_statusOxelToIod(res);
    }
    return IOD_OK;
}

void PN_alarmApmsTimer(void* pArg)
{
    PN_ALARM_APMX_T* pApmx = static_cast<PN_ALARM_APMX_T*>(pArg);
    OXEL_HALT_IF_NULL(pApmx);
    PN_ALARM_EP_T* pEp = pApmx->pEp;
    if (OXEL_RES_ERR(oxel_lockGet(pEp->pMtx, OXEL_LOCK_INFINITE))) {
        oxel_logErr("aquiring endpoint mutex failed");
        return;
    }
    // After a close it may fire once more: it finds no WTACK and stops.
    if (pApmx->apmsState != PN_ALARM_APMS_STATE_WTACK) {
        (void)oxel_timerStop(pApmx->pTmrApms);
        oxel_lockPut(pEp->pMtx);
        return;
    }
    const bool inTx = oxel_queueFlagsGet(pApmx->pDataBuf, OXEL_QUEUE_FLG_TX) == OXEL_TRUE;
    if (pApmx->rtaRetries > 0 && !inTx) {
        (void)frameSend(*pApmx, pApmx->pDataBuf, &pApmx->flgTxWaitData);
        pApmx->rtaRetries--;
        oxel_lockPut(pEp->pMtx);
        return;
    }
    if (inTx) {
        oxel_logErr("error, alarm data buffer still in transmit state");
    } else {
        oxel_logWarn("timeout waiting for alarm acknowledge, closing connection");
    }
    (void)oxel_timerStop(pApmx->pTmrApms);
    // What the mark and the callback need, captured before the lock goes:
    // the timer thread takes no relation lock while it holds pMtx.
    AR_T* const pAr = pEp->pAr;
    const uint32_t generation = pEp->arGeneration;
    const uint16_t seq = pApmx->sendSeqCount;
    PN_INSTANCE_T* const pPnio = pApmx->pPnio;
    oxel_lockPut(pEp->pMtx);
    if (pAr == nullptr) {
        return;
    }
    AR_deleteAR(pPnio, pAr, ERR_CODE2_AR_ALARM_SEND_CONFIRM, 0, generation);
    IOD_CALLBACK_T cb{};
    cb.data[0].pAR = pAr;
    cb.data[1].u16 = seq;
    (void)PN_arCallback(pPnio, IOD_CB_ALARM_ACK_TIMEOUT, &cb);
}

IOD_STATUS_T PN_alarmApmsRecv(std::span<const uint8_t> frame, uint32_t, PN_ALARM_APM_STATE_T* pState)
{
    OXEL_HALT_IF_NULL(pState);
    PN_ALARM_EP_T* pEp = pState->pEp;
    PN_ALARM_APMX_T& apmx = pEp->apmx[pState->prio];
    if (apmx.apmsState != PN_ALARM_APMS_STATE_WTACK ||
        (pState->pduType != PN_ALARM_PDU_TYPE_DATA && pState->pduType != PN_ALARM_PDU_TYPE_ACK)) {
        return IOD_OK;
    }
    OXEL_WIRE_READER_T r(frame);
    r.skip(2 + 2 + 1 + 1 + 2);   // endpoints, PDUType, AddFlags, SendSeqNum
    const uint16_t ackSeq = r.be16();
    if (!r.ok() || ackSeq != apmx.sendSeqCount) {
        return IOD_OK;
    }
    apmx.sendSeqCountO = apmx.sendSeqCount;
    apmx.sendSeqCount = seqNext(apmx.sendSeqCount);
    apmsSetState(apmx, PN_ALARM_APMS_STATE_OPEN);
    if (OXEL_RES_ERR(oxel_timerStop(apmx.pTmrApms))) {
        oxel_logErr("failed to stop timer for prio: %u", static_cast<unsigned>(pState->prio));
    }
    // ALPMR in WTACK means the PDU just confirmed was its AlarmAck, whether
    // an ACK or the controller's next DATA carried the confirmation.
    PN_alarmAlpmrAlarmAckConf(pEp, pState->prio);
    ackPendingSend(pEp, pState->prio);
    // A DATA PDU lets the diagnosis go on after APMR took it; an ACK alone
    // would leave a pending alarm waiting for the controller's next DATA.
    if (pState->pduType == PN_ALARM_PDU_TYPE_ACK) {
        pState->flgDiagTrigger = OXEL_TRUE;
    }
    return IOD_OK;
}

IOD_STATUS_T PN_alarmApmrSend(PN_ALARM_APM_STATE_T* pState, uint8_t pduType)
{
    OXEL_ASSERT(pState);
    OXEL_ASSERT(pState->pEp);
    OXEL_ASSERT(PN_ALARM_PRIO_MAX > pState->prio);
    OXEL_ASSERT((pduType == PN_ALARM_PDU_TYPE_ACK) || (pduType == PN_ALARM_PDU_TYPE_NACK));
    PN_ALARM_EP_T* pEp = pState->pEp;
    PN_ALARM_APMX_T& apmx = pEp->apmx[pState->prio];
    OXEL_BUFFER_T* pBuf = apmx.pAckBuf;
    if (pBuf == nullptr || oxel_queueFlagsGet(pBuf, OXEL_QUEUE_FLG_TX) == OXEL_TRUE) {
        oxel_logErr("error, alarm ACK buffer still in transmit state");
        return IOD_WRONG_STATE;
    }
    uint16_t lenHdr = 0;
    PN_alarmFramePrepare(pEp, pBuf, pduType, 0, pState->prio, 0, apmx.sendSeqCountO, apmx.expectedSeqCountO, &lenHdr);
    if (lenHdr != PN_ALARM_FRAME_HDR_SIZE) {
        return IOD_OVERFLOW_ERR;
    }
    // A refused ACK waits for the transmit timer.
    (void)frameSend(apmx, pBuf, &apmx.flgTxWaitAck);
    return IOD_OK;
}

IOD_STATUS_T PN_alarmApmrRecv(PN_INSTANCE_T* pPnio, std::span<const uint8_t> frame, uint32_t,
                              PN_ALARM_APM_STATE_T* pState)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pState);
    PN_ALARM_EP_T* pEp = pState->pEp;
    const uint32_t prio = pState->prio;
    PN_ALARM_APMX_T& apmx = pEp->apmx[prio];
    if (pState->pduType != PN_ALARM_PDU_TYPE_DATA || apmx.apmrState != PN_ALARM_APMR_STATE_OPEN) {
        return IOD_OK;
    }
    OXEL_WIRE_READER_T r(frame);
    r.skip(2 + 2 + 1);   // endpoints, PDUType
    const uint8_t addFlags = r.u8();
    const uint16_t sendSeq = r.be16();
    r.skip(2 + 2);       // AckSeqNum, VarPartLen
    // The RTA-SDU: exactly VarPartLen bytes, nothing read past them.
    OXEL_WIRE_READER_T sdu = r.sub(pState->varPartLen);
    if (!r.ok()) {
        return IOD_FRAME_ERR;
    }
    if ((addFlags & PN_ALARM_ADDFLAGS_TACK_IMM_TRUE) == 0) {
        oxel_logDbg("Ignoring: AddFlags.TACK == 0x00");
        return IOD_OK;
    }
    if ((addFlags & PN_ALARM_ADDFLAGS_WINDOWSIZE_MASK) != PN_ALARM_ADDFLAGS_WINDOWSIZE) {
        oxel_logDbg("Ignoring: AddFlags.WindowSize != 0x01");
        return IOD_OK;
    }
    if (pState->varPartLen == 0) {
        oxel_logDbg("Ignoring: PDU.VarPartLen == 0x00");
        return IOD_OK;
    }
    const std::span<const uint8_t> rtaSdu = sdu.rest();
    OXEL_WIRE_READER_T hdr(rtaSdu);
    const uint16_t blockType = hdr.be16();
    const uint16_t blockLen = hdr.be16();
    // A var part without room for a block header is as faulty as a wrong length.
    if (rtaSdu.size() < PN_ALARM_BLOCK_HDR_LEN || static_cast<uint32_t>(blockLen) > pState->varPartLen + 4u) {
        oxel_logErr("wrong blockheader length, closing AR");
        abortLater(pEp, ERR_CODE2_AR_ALARM_IND_ERR);
        return IOD_FRAME_ERR;
    }
    if (sendSeq != apmx.expectedSeqCount) {
        // A repetition is acknowledged again, anything else refused. The
        // controller still waits: an AlarmAck owed to it leaves now if it can.
        const bool repeated = sendSeq == apmx.expectedSeqCountO;
        (void)PN_alarmApmrSend(pState, repeated ? PN_ALARM_PDU_TYPE_ACK : PN_ALARM_PDU_TYPE_NACK);
        if (repeated) {
            ackPendingSend(pEp, prio);
        }
        return IOD_OK;
    }
    apmx.expectedSeqCountO = apmx.expectedSeqCount;
    apmx.expectedSeqCount = seqNext(apmx.expectedSeqCount);
    apmrSetState(apmx, PN_ALARM_APMR_STATE_WCNF);

    IOD_STATUS_T res = IOD_OK;
    if (blockType == PN_ALARM_BLOCK_TYPE_NOTIFY_HIGH || blockType == PN_ALARM_BLOCK_TYPE_NOTIFY_LOW) {
        if (rtaSdu.size() < PN_ALARM_NOTIFY_PDU_LEN) {
            oxel_logErr("wrong blockheader length, closing AR");
            abortLater(pEp, ERR_CODE2_AR_ALARM_IND_ERR);
            return IOD_FRAME_ERR;
        }
        res = PN_alarmAlpmrRecv(pPnio, pEp, prio, blockType, rtaSdu, pState->varPartLen);
        if (res == IOD_WRONG_STATE) {
            return res;
        }
        if (res == IOD_OK) {
            PN_ALARM_ALPMX_T& alpmx = pEp->alpmx[prio];
            pState->notifyInd = alpmx.alarmNotify;
            pState->flgNotifyInd = OXEL_TRUE;
            // The user data lie in the received frame: the endpoint keeps no pointer into it.
            alpmx.alarmNotify.pUserData = nullptr;
            alpmx.alarmNotify.userDataLen = 0;
        }
    } else if (blockType == PN_ALARM_BLOCK_TYPE_ACK_HIGH || blockType == PN_ALARM_BLOCK_TYPE_ACK_LOW) {
        if (rtaSdu.size() < PN_ALARM_NOTIFY_ACK_PDU_LEN) {
            oxel_logErr("wrong blockheader length, closing AR");
            abortLater(pEp, ERR_CODE2_AR_ALARM_IND_ERR);
            return IOD_FRAME_ERR;
        }
        res = PN_alarmAlpmiRecv(pPnio, pEp, prio, blockType, rtaSdu, &pState->ackInd);
        pState->flgAckInd = (res == IOD_OK) ? OXEL_TRUE : OXEL_FALSE;
    } else {
        oxel_logErr("block type isn't AlarmNotification-PDU or AlarmAck-PDU");
        abortLater(pEp, ERR_CODE2_AR_ALARM_IND_ERR);
        return IOD_FRAME_ERR;
    }
    // The PDU was taken whatever the answer's fate: a repetition finds
    // APMR OPEN and is acknowledged again.
    (void)PN_alarmApmrSend(pState, (res == IOD_OK) ? PN_ALARM_PDU_TYPE_ACK : PN_ALARM_PDU_TYPE_NACK);
    apmrSetState(apmx, PN_ALARM_APMR_STATE_OPEN);
    pState->flgDiagTrigger = OXEL_TRUE;
    return IOD_OK;
}

IOD_STATUS_T PN_alarmSendNotify(AR_T* pAr, uint32_t prio, const PN_ALARM_NOTIFY_T* pAlarmNotify,
                                uint16_t* pAlarmSeqNr)
{
    OXEL_ASSERT(pAr);
    OXEL_ASSERT(PN_ALARM_PRIO_MAX > prio);
    OXEL_ASSERT(pAlarmNotify);
    oxel_logDbg("sending AlarmNotification");
    PN_ALARM_EP_T* pEp = pAr->pAlarmEP;
    if (pEp == nullptr) {
        return IOD_NOT_FOUND;
    }
    PN_ALARM_ALPMX_T& alpmx = pEp->alpmx[prio];
    if (alpmx.alpmiState != PN_ALARM_ALPMI_STATE_WALARM) {
        oxel_logDbg("ALPMI not in state WALARM");
        return IOD_WRONG_STATE;
    }
    const uint16_t lenUser = pAlarmNotify->userDataLen;
    // The relation's limit (1432 at most) keeps the frame inside its buffer.
    if (PN_ALARM_NOTIFY_PDU_LEN + static_cast<uint32_t>(lenUser) > pEp->maxAlarmDataLength) {
        oxel_logErr("alarm data of %u bytes exceed the relation's %u", static_cast<unsigned>(lenUser),
                    static_cast<unsigned>(pEp->maxAlarmDataLength));
        return IOD_OVERFLOW_ERR;
    }
    if (lenUser != 0 && pAlarmNotify->pUserData == nullptr) {
        return IOD_NULLPTR_ERR;
    }
    const uint16_t seq = alpmx.alpmiSequenceNumber;
    uint8_t pdu[PN_ALARM_NOTIFY_PDU_LEN];
    OXEL_WIRE_WRITER_T w(pdu, sizeof(pdu));
    w.be16((prio == PN_ALARM_PRIO_HIGH) ? PN_ALARM_BLOCK_TYPE_NOTIFY_HIGH : PN_ALARM_BLOCK_TYPE_NOTIFY_LOW);
    w.be16(static_cast<uint16_t>(PN_ALARM_NOTIFY_PDU_LEN - 4 + lenUser));
    w.u8(1);
    w.u8(0);
    w.be16(pAlarmNotify->alarmType);
    w.be32(pAlarmNotify->api);
    w.be16(pAlarmNotify->slot);
    w.be16(pAlarmNotify->subSlot);
    w.be32(pAlarmNotify->modId);
    w.be32(pAlarmNotify->subModId);
    // The caller's bits never reach the sequence number.
    w.be16(static_cast<uint16_t>((pAlarmNotify->alarmSpec & PN_ALARM_SPEC_BITS_MASK) | seq));
    const IOD_STATUS_T res = PN_alarmApmsSend(pEp, prio, PN_ALARM_PDU_TYPE_DATA, PN_ALARM_ADDFLAGS_TACK_IMM_TRUE, pdu,
                                              PN_ALARM_NOTIFY_PDU_LEN, pAlarmNotify->pUserData, lenUser);
    if (res != IOD_OK) {
        oxel_logErr("error while sending AlarmNotification");
        return res;
    }
    if (pAlarmSeqNr != nullptr) {
        *pAlarmSeqNr = seq;
    }
    alpmx.alpmiSequenceNumberCur = seq;
    alpmx.alpmiSequenceNumber = static_cast<uint16_t>((seq + 1) & PN_ALARM_ALPMX_SEQ_MASK);
    alpmiSetState(alpmx, PN_ALARM_ALPMI_STATE_WACK);
    oxel_logDbg("ALPMI: AlarmNotification sent, state: WALARM => WACK");
    return IOD_OK;
}

IOD_STATUS_T PN_alarmAlpmiRecv(PN_INSTANCE_T*, PN_ALARM_EP_T* pEp, uint32_t prio, uint16_t blockType,
                               std::span<const uint8_t> rtaSdu, PN_ALARM_NOTIFY_ACK_T* pAck)
{
    OXEL_HALT_IF_NULL(pEp);
    OXEL_HALT_IF_NULL(pAck);
    PN_ALARM_ALPMX_T& alpmx = pEp->alpmx[prio];
    if (alpmx.alpmiState != PN_ALARM_ALPMI_STATE_WACK) {
        oxel_logErr("ALPMI not in state W-ACK");
        return IOD_WRONG_STATE;
    }
    const uint16_t want = (prio == PN_ALARM_PRIO_HIGH) ? PN_ALARM_BLOCK_TYPE_ACK_HIGH : PN_ALARM_BLOCK_TYPE_ACK_LOW;
    if (blockType != want) {
        oxel_logErr("block type doesn't match priority %s", prioName(prio));
        alpmiSetState(alpmx, PN_ALARM_ALPMI_STATE_WALARM);
        return IOD_FRAME_IGNORED;
    }
    OXEL_WIRE_READER_T r(rtaSdu);
    r.skip(PN_ALARM_BLOCK_HDR_LEN);
    PN_ALARM_NOTIFY_ACK_T ack{};
    ack.alarmType = r.be16();
    ack.api = r.be32();
    ack.slot = r.be16();
    ack.subSlot = r.be16();
    ack.alarmSpec = r.be16();
    (void)r.copy(&ack.pnioStatus, sizeof(ack.pnioStatus));
    ack.seqNr = static_cast<uint16_t>(ack.alarmSpec & PN_ALARM_SPEC_SEQ_MASK);
    if (!r.ok()) {
        return IOD_FRAME_ERR;
    }
    if (ack.seqNr != alpmx.alpmiSequenceNumberCur) {
        oxel_logErr("SequenceNumber mismatch");
        alpmiSetState(alpmx, PN_ALARM_ALPMI_STATE_WALARM);
        return IOD_FRAME_IGNORED;
    }
    alpmiSetState(alpmx, PN_ALARM_ALPMI_STATE_WALARM);
    *pAck = ack;
    return IOD_OK;
}

IOD_STATUS_T PN_alarmAlpmrRecv(PN_INSTANCE_T*, PN_ALARM_EP_T* pEp, uint32_t prio, uint16_t blockType,
                               std::span<const uint8_t> rtaSdu, uint16_t dataLen)
{
    OXEL_HALT_IF_NULL(pEp);
    PN_ALARM_ALPMX_T& alpmx = pEp->alpmx[prio];
    if (alpmx.alpmrState != PN_ALARM_ALPMR_STATE_WNOTIFY) {
        oxel_logErr("ALPMR: state not WNOTIFY");
        abortLater(pEp, ERR_CODE2_AR_PROTOCOL_VIOLATION);
        return IOD_WRONG_STATE;
    }
    const uint16_t want =
        (prio == PN_ALARM_PRIO_HIGH) ? PN_ALARM_BLOCK_TYPE_NOTIFY_HIGH : PN_ALARM_BLOCK_TYPE_NOTIFY_LOW;
    if (blockType != want) {
        oxel_logErr("block type doesn't match priority %s", prioName(prio));
        return IOD_FRAME_IGNORED;
    }
    OXEL_WIRE_READER_T r(rtaSdu.first((dataLen < rtaSdu.size()) ? dataLen : rtaSdu.size()));
    r.skip(PN_ALARM_BLOCK_HDR_LEN);
    PN_ALARM_NOTIFY_T n{};
    n.alarmType = r.be16();
    n.api = r.be32();
    n.slot = r.be16();
    n.subSlot = r.be16();
    n.modId = r.be32();
    n.subModId = r.be32();
    n.alarmSpec = r.be16();
    if (!r.ok()) {
        return IOD_FRAME_ERR;
    }
    const uint16_t seq = static_cast<uint16_t>(n.alarmSpec & PN_ALARM_SPEC_SEQ_MASK);
    if (alpmx.alpmrSequenceNumberCheck == OXEL_TRUE) {
        const uint16_t diff = static_cast<uint16_t>((seq - alpmx.alpmrSequenceNumber) & PN_ALARM_ALPMX_SEQ_MASK);
        if (diff < PN_ALARM_ALPMX_SEQ_DIFF_MIN || diff > PN_ALARM_ALPMX_SEQ_DIFF_MAX) {
            oxel_logErr("SequenceNumber Difference %u not in range 0x%04x and 0x%04x", static_cast<unsigned>(diff),
                        static_cast<unsigned>(PN_ALARM_ALPMX_SEQ_DIFF_MIN),
                        static_cast<unsigned>(PN_ALARM_ALPMX_SEQ_DIFF_MAX));
            return IOD_FRAME_IGNORED;
        }
    }
    alpmrSetState(alpmx, PN_ALARM_ALPMR_STATE_WUSERACK);
    oxel_logDbg("ALPMR: AlarmNotification-PDU received, state: WNOTIFY => WUSERACK");
    n.seqNr = seq;
    const std::span<const uint8_t> user = r.rest();
    n.userDataLen = static_cast<uint16_t>(user.size());
    n.pUserData = user.empty() ? nullptr : user.data();
    alpmx.alarmNotify = n;
    alpmx.alpmrSequenceNumber = seq;
    return IOD_OK;
}

IOD_STATUS_T PN_alarmSendNotifyAck(AR_T* pAr, uint32_t prio, const PN_ALARM_NOTIFY_T* pNotify,
                                   const ERROR_STATUS_T* pPnioStatus)
{
    OXEL_HALT_IF_NULL(pNotify);
    OXEL_HALT_IF_NULL(pPnioStatus);
    PN_ALARM_NOTIFY_ACK_T ack{};
    ack.alarmType = pNotify->alarmType;
    ack.api = pNotify->api;
    ack.slot = pNotify->slot;
    ack.subSlot = pNotify->subSlot;
    ack.alarmSpec = pNotify->alarmSpec;
    ack.pnioStatus = *pPnioStatus;
    return PN_alarmAlpmrAlarmAck(pAr, prio, &ack);
}

IOD_STATUS_T PN_alarmAlpmrAlarmAck(AR_T* pAr, uint32_t prio, const PN_ALARM_NOTIFY_ACK_T* pAlarmAck)
{
    OXEL_ASSERT(pAr);
    OXEL_ASSERT(PN_ALARM_PRIO_MAX > prio);
    OXEL_ASSERT(pAlarmAck);
    // A relation without alarm endpoint (a Connect without AlarmCRBlockReq).
    PN_ALARM_EP_T* pEp = pAr->pAlarmEP;
    if (pEp == nullptr) {
        return IOD_NOT_FOUND;
    }
    PN_ALARM_ALPMX_T& alpmx = pEp->alpmx[prio];
    if (alpmx.alpmrState != PN_ALARM_ALPMR_STATE_WUSERACK || alpmx.flgAckPending == OXEL_TRUE) {
        oxel_logErr("ALPMR: state != W-User-ACK");
        return IOD_WRONG_STATE;
    }
    // APMS still waits for the acknowledgement of the device's own
    // notification: the AlarmAck is kept and goes out once APMS is OPEN.
    if (pEp->apmx[prio].apmsState == PN_ALARM_APMS_STATE_WTACK) {
        return ackKeep(alpmx, *pAlarmAck);
    }
    uint8_t pdu[PN_ALARM_NOTIFY_ACK_PDU_LEN];
    OXEL_WIRE_WRITER_T w(pdu, sizeof(pdu));
    w.be16((prio == PN_ALARM_PRIO_HIGH) ? PN_ALARM_BLOCK_TYPE_ACK_HIGH : PN_ALARM_BLOCK_TYPE_ACK_LOW);
    w.be16(PN_ALARM_NOTIFY_ACK_PDU_LEN - 4);
    w.u8(1);
    w.u8(0);
    w.be16(pAlarmAck->alarmType);
    w.be32(pAlarmAck->api);
    w.be16(pAlarmAck->slot);
    w.be16(pAlarmAck->subSlot);
    w.be16(static_cast<uint16_t>((pAlarmAck->alarmSpec & PN_ALARM_SPEC_BITS_MASK) | alpmx.alpmrSequenceNumber));
    w.bytes(&pAlarmAck->pnioStatus, sizeof(pAlarmAck->pnioStatus));
    const IOD_STATUS_T res = PN_alarmApmsSend(pEp, prio, PN_ALARM_PDU_TYPE_DATA, PN_ALARM_ADDFLAGS_TACK_IMM_TRUE, pdu,
                                              PN_ALARM_NOTIFY_ACK_PDU_LEN, nullptr, 0);
    // The data buffer still on its way (the notification met the queued
    // repetition of the device's own, which it acknowledged): kept, and sent
    // at the main loop's pass that finds the buffer back (PN_alarmLoop).
    if (res == IOD_WRONG_STATE && pEp->apmx[prio].flgDataBufBusy == OXEL_TRUE) {
        return ackKeep(alpmx, *pAlarmAck);
    }
    if (res != IOD_OK) {
        oxel_logErr("ALPMR: failed to send AlarmAck");
        return res;
    }
    alpmrSetState(alpmx, PN_ALARM_ALPMR_STATE_WTACK);
    oxel_logDbg("ALPMR: AlarmAck sent, state: WUSERACK => WTACK");
    return IOD_OK;
}

void PN_alarmAlpmrAlarmAckConf(PN_ALARM_EP_T* pEp, uint32_t prio)
{
    OXEL_HALT_IF_NULL(pEp);
    PN_ALARM_ALPMX_T& alpmx = pEp->alpmx[prio];
    if (alpmx.alpmrState != PN_ALARM_ALPMR_STATE_WTACK) {
        oxel_logDbg("ALPMR: state not WTACK");
        return;
    }
    alpmrSetState(alpmx, PN_ALARM_ALPMR_STATE_WNOTIFY);
    oxel_logDbg("ALPMR: AlarmAck Ack received, state: WTACK => WNOTIFY");
}
