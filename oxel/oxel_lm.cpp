#define OXEL_ID OXEL_ID_LOG
#include "oxel_includes.h"
#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "oxel_rb.h"

#include <cstring>

// Lock order: oxel_logMtx (text logging) before pLockReader before the ring's
// lock. A message is written under both of ours from its beginning to its
// end, so nothing that holds pLockReader may log text or wait for anything.

namespace {

constexpr uint16_t RB_SIZE = static_cast<uint16_t>(OXEL_LM_BUFFER_SIZE);
constexpr uint16_t HDR_LEN = sizeof(OXEL_LM_LOG_ENTRY_T);
constexpr uint16_t FUNC_NAME_MAX = 255;
constexpr uint16_t LEN_FIELD = 2;

OXEL_RB_T* pLmRb = nullptr;
OXEL_LOCK_T* pLockReader = nullptr;
std::atomic<OXEL_BOOL_T> oxel_lmInitDone{OXEL_FALSE};

// Guarded by pLockReader.
uint16_t rbHead = 0;
OXEL_LM_READER_T* pListReader = nullptr;
uint16_t mCntReaders = 0;

// Counted under pLockReader, reported and reset by the main loop.
std::atomic<uint32_t> cntMsgOverwritten{0};
std::atomic<OXEL_TIMESTAMP_T> mTimeReport{0};
std::atomic<bool> mWarnedTooLarge{false};

OXEL_LM_READER_T* pReaderCm = nullptr;
// The rest of the message being read out through the configuration
// variables; used under the configuration-variable lock (the hook's caller).
uint16_t mCmFragOff = 0;
uint16_t mCmFragLen = 0;

OXEL_STAGE_HANDLER_T mStageInit;
OXEL_STAGE_HANDLER_T mStageInitPost;
OXEL_STAGE_HANDLER_T mStageShutdown;

// The message this thread is writing; its locks are held while open.
struct MSG_STATE_T {
    bool open;
    bool pad;
    uint8_t cntSlots;   // announced parameters that are not empty
    uint8_t written;    // parameters appended so far
    uint16_t lens[2];   // their lengths, in storage order
};
thread_local MSG_STATE_T tMsg{};
// Messages begun while this thread's message is open (a parameter expression
// that logs) are dropped; their parameters and finish calls must not reach
// the open one. Callers of messages without parameters may or may not call
// finish, so a skipped message's pending finish is forgotten at the next
// parameter of the open message.
thread_local uint32_t tSkipMsgs = 0;
thread_local uint32_t tSkipParams = 0;
thread_local uint32_t tReaderDepth = 0;

const uint8_t zeros[64] = {};

void readerLock()
{
    oxel_lockGet(pLockReader, OXEL_LOCK_INFINITE);
    tReaderDepth++;
}

void readerUnlock()
{
    tReaderDepth--;
    oxel_lockPut(pLockReader);
}

class READER_GUARD_T {
public:
    READER_GUARD_T() { readerLock(); }
    ~READER_GUARD_T() { readerUnlock(); }
    READER_GUARD_T(const READER_GUARD_T&) = delete;
    READER_GUARD_T& operator=(const READER_GUARD_T&) = delete;
};

uint16_t ringWp()
{
    return pLmRb->wp.load(std::memory_order_acquire);
}

// Distance forward from one ring position to another.
uint16_t distTo(uint16_t from, uint16_t to)
{
    return static_cast<uint16_t>((to + RB_SIZE - from) % RB_SIZE);
}

// Reads len bytes at pos + off, only if they lie within the avail stored bytes.
bool ringRead(uint16_t pos, uint16_t off, void* pDst, uint16_t len, uint16_t avail)
{
    if (static_cast<uint32_t>(off) + len > avail) {
        return false;
    }
    oxel_rbGet(pLmRb, pDst, len, static_cast<uint16_t>((pos + off) % RB_SIZE), nullptr);
    return true;
}

enum class REC_T { OK, INCOMPLETE, BAD };

// Length of a record from its header and first length field, checked for
// consistency; pGet reads `len` bytes at offset `off` of the record, failing
// beyond the bytes that exist.
template <typename GET>
REC_T recordLength(GET pGet, uint32_t avail, uint16_t* pLen)
{
    OXEL_LM_LOG_ENTRY_T hdr;
    if (!pGet(0, &hdr, HDR_LEN)) {
        return REC_T::INCOMPLETE;
    }
    uint32_t total = HDR_LEN + hdr.nameLength;
    if (hdr.paramsLength != 0) {
        uint8_t raw[LEN_FIELD];
        if (!pGet(total, raw, LEN_FIELD)) {
            return REC_T::INCOMPLETE;
        }
        const uint16_t len1 = OXEL_get_le16_ua(raw);
        if (len1 == 0 || len1 > hdr.paramsLength) {
            return REC_T::BAD;
        }
        total += LEN_FIELD + len1;
        if (len1 != hdr.paramsLength) {
            if (!pGet(total, raw, LEN_FIELD)) {
                return REC_T::INCOMPLETE;
            }
            if (OXEL_get_le16_ua(raw) != hdr.paramsLength - len1) {
                return REC_T::BAD;
            }
            total += LEN_FIELD + (hdr.paramsLength - len1);
        }
    }
    const bool padFlag = (hdr.flags & OXEL_LM_FLAG_PAD) != 0;
    if (padFlag != ((total % 2) != 0)) {
        return REC_T::BAD;
    }
    total += padFlag ? 1 : 0;
    if (total >= OXEL_LM_BUFFER_SIZE) {
        return REC_T::BAD;
    }
    if (total > avail) {
        return REC_T::INCOMPLETE;
    }
    *pLen = static_cast<uint16_t>(total);
    return REC_T::OK;
}

// The record stored at pos (pos is not the write position).
REC_T ringRecordLength(uint16_t pos, uint16_t* pLen)
{
    const uint16_t avail = distTo(pos, ringWp());
    auto get = [pos, avail](uint32_t off, void* pDst, uint16_t len) {
        return off <= 0xffff && ringRead(pos, static_cast<uint16_t>(off), pDst, len, avail);
    };
    return recordLength(get, avail, pLen);
}

bool inHalfOpen(uint16_t x, uint16_t start, uint16_t end)
{
    return distTo(start, x) < distTo(start, end);
}

// Puts a reader whose position is not a record start (set from outside, or
// left in dropped bytes) on the first record at or after it.
void readerResync(OXEL_LM_READER_T* pReader)
{
    const uint16_t wp = ringWp();
    const uint16_t live = distTo(rbHead, wp);
    if (distTo(rbHead, pReader->readPointer) >= live) {
        pReader->readPointer = rbHead;
        return;
    }
    uint16_t pos = rbHead;
    while (pos != wp && distTo(rbHead, pos) < distTo(rbHead, pReader->readPointer)) {
        uint16_t len = 0;
        if (ringRecordLength(pos, &len) != REC_T::OK) {
            pos = wp;
            break;
        }
        pos = static_cast<uint16_t>((pos + len) % RB_SIZE);
    }
    pReader->readPointer = pos;
}

// The record at the reader's position, resynchronising the reader once when
// its position holds no valid record. Called with pLockReader held.
OXEL_STATUS_T readerRecord(OXEL_LM_READER_T* pReader, uint16_t* pLen)
{
    // Shut down meanwhile: the ring is gone.
    if (oxel_lmInitDone.load() != OXEL_TRUE) {
        return OXEL_ERR_NOT_INITIALIZED;
    }
    for (int attempt = 0; attempt < 3; attempt++) {
        if (pReader->readPointer == ringWp()) {
            return OXEL_ERR_EMPTY;
        }
        // Outside the stored messages: what lies there is stale.
        if (distTo(rbHead, pReader->readPointer) >= distTo(rbHead, ringWp())) {
            pReader->readPointer = rbHead;
            continue;
        }
        switch (ringRecordLength(pReader->readPointer, pLen)) {
        case REC_T::OK:
            return OXEL_OK;
        case REC_T::INCOMPLETE:
            // Only this thread's own open message can be incomplete here (a
            // halt in the middle of it): the message ends the readable log.
            if (tMsg.open) {
                return OXEL_ERR_EMPTY;
            }
            readerResync(pReader);
            break;
        case REC_T::BAD:
            readerResync(pReader);
            break;
        }
    }
    return OXEL_ERR_EMPTY;
}

// Drops the oldest records until a message of msgLen bytes fits in front of
// the head, moving readers out of dropped records. Called with pLockReader held.
void makeRoom(uint16_t msgLen)
{
    if (oxel_rbTouched(pLmRb) != OXEL_TRUE) {
        return;
    }
    const uint16_t wp = ringWp();
    // The end is included: a head right behind the new message would make
    // the ring look empty.
    while (rbHead != wp && distTo(wp, rbHead) <= msgLen) {
        uint16_t len = 0;
        uint16_t headNew = wp;
        if (ringRecordLength(rbHead, &len) == REC_T::OK) {
            headNew = static_cast<uint16_t>((rbHead + len) % RB_SIZE);
        }
        uint16_t cntMoved = 0;
        for (OXEL_LM_READER_T* p = pListReader; p != nullptr; p = p->pNext) {
            if (inHalfOpen(p->readPointer, rbHead, headNew)) {
                p->readPointer = headNew;
                cntMoved++;
            }
        }
        if (cntMoved == mCntReaders) {
            cntMsgOverwritten.fetch_add(1, std::memory_order_relaxed);
        }
        rbHead = headNew;
    }
}

void ringPut(const void* pData, uint16_t len)
{
    if (len != 0) {
        (void)oxel_rbPutFast(pLmRb, pData, len);
    }
}

void ringPutZeros(uint32_t len)
{
    while (len > 0) {
        const uint16_t n = static_cast<uint16_t>(len < sizeof(zeros) ? len : sizeof(zeros));
        ringPut(zeros, n);
        len -= n;
    }
}

// Announced length of the next parameter of this thread's open message, or
// -1 when the parameter is to be ignored.
int32_t paramNext()
{
    if (!tMsg.open) {
        return -1;
    }
    if (tSkipParams > 0) {
        tSkipParams--;
        return -1;
    }
    tSkipMsgs = 0;
    if (tMsg.written >= tMsg.cntSlots) {
        return -1;
    }
    return tMsg.lens[tMsg.written];
}

// Stores the next parameter with exactly its announced length: what the
// source has (at most that many bytes), then zeros.
void paramStore(const void* pSrc, size_t srcLen)
{
    const uint16_t len = tMsg.lens[tMsg.written++];
    uint8_t raw[LEN_FIELD];
    OXEL_set_le16_ua(raw, len);
    ringPut(raw, LEN_FIELD);
    const uint16_t cnt = pSrc == nullptr ? 0 : static_cast<uint16_t>(srcLen < len ? srcLen : len);
    ringPut(pSrc, cnt);
    ringPutZeros(len - cnt);
}

// Ends this thread's open message: parameters announced but never appended
// are stored as zeros, so the record always has the length its header
// promises; then the pad byte, and the locks are released.
void msgClose()
{
    while (tMsg.written < tMsg.cntSlots) {
        paramStore(nullptr, 0);
    }
    if (tMsg.pad) {
        ringPut(zeros, 1);
    }
    tMsg.open = false;
    tSkipMsgs = 0;
    tSkipParams = 0;
    oxel_rbPutFastFinish(pLmRb);
    oxel_lmReadersInform();
    readerUnlock();
}

// The last announced parameter ends the message: the locks are not held
// longer than needed, and a finish call that never comes cannot keep them.
void paramDone()
{
    if (tMsg.written >= tMsg.cntSlots) {
        msgClose();
    }
}

void paramAppend(const void* pSrc, size_t srcLen)
{
    if (paramNext() < 0) {
        return;
    }
    paramStore(pSrc, srcLen);
    paramDone();
}

template <typename T> void paramValue(T v)
{
    paramAppend(&v, sizeof(v));
}

} // namespace

OXEL_BOOL_T oxel_lmLockHeldByThread(void)
{
    return tReaderDepth != 0 ? OXEL_TRUE : OXEL_FALSE;
}

OXEL_STATUS_T oxel_lmInitPre(void)
{
    OXEL_STATUS_T res = oxel_mainStageReg(OXEL_STAGE_LOG_PRE, &mStageInit, OXEL_STAGE_INIT, oxel_lmInit);
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_QUEUE, &mStageInitPost, OXEL_STAGE_INIT, oxel_lmInitPost);
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_LOG_PRE, &mStageShutdown, OXEL_STAGE_SHUTDOWN, oxel_lmShutdown);
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_mainLoopReg(oxel_lmLoop);
    }
    mTimeReport.store(oxel_targetGetTimestamp() + OXEL_LM_LOOP_TIMEOUT);
    return res;
}

OXEL_STATUS_T oxel_lmInit(void)
{
    OXEL_STATUS_T res = oxel_lmRegCmVars();
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    res = oxel_rbInit(&pLmRb, RB_SIZE);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_LM, 134, 134, 4, 0, OXEL_LOG_SEV_ERROR,
                   "failed to allocate logging buffer of size: $1 bytes");
        oxel_lmLogParamUINT32(OXEL_LM_BUFFER_SIZE);
        oxel_lmLogFinish();
        return res;
    }
    oxel_logDbg("logging buffer size: %u bytes", static_cast<unsigned>(OXEL_LM_BUFFER_SIZE));
    if (pLockReader == nullptr) {
        res = oxel_lockCreate(OXEL_LOCK_BINARY, &pLockReader, 0, 1, OXEL_ID_LM);
        if (OXEL_RES_ERR(res)) {
            return res;
        }
    }
    {
        READER_GUARD_T guard;
        rbHead = 0;
        for (OXEL_LM_READER_T* p = pListReader; p != nullptr; p = p->pNext) {
            p->readPointer = 0;
        }
        oxel_lmInitDone.store(OXEL_TRUE, std::memory_order_release);
    }
    if (pReaderCm == nullptr) {
        res = oxel_lmReaderReg(&pReaderCm, nullptr);
    }
    return res;
}

OXEL_STATUS_T oxel_lmInitPost(void)
{
    // The buffer that the read-out through the variables keeps.
    return oxel_queuePoolBufsReq(OXEL_ID_LM, oxel_miEthMtuGet(), 1, 0);
}

OXEL_STATUS_T oxel_lmShutdown(void)
{
    if (pLockReader == nullptr) {
        return OXEL_OK;
    }
    // Under the reader lock, so no writer or reader is inside the ring.
    READER_GUARD_T guard;
    oxel_lmInitDone.store(OXEL_FALSE);
    return oxel_rbShutdown(&pLmRb);
}

OXEL_BOOL_T oxel_lmIsInitDone(void)
{
    return oxel_lmInitDone.load(std::memory_order_acquire);
}

void oxel_lmLoop(void)
{
    const OXEL_TIMESTAMP_T now = oxel_targetGetTimestamp();
    if (now < mTimeReport.load()) {
        return;
    }
    const uint32_t cnt = cntMsgOverwritten.exchange(0);
    if (cnt != 0) {
        oxel_logWarn("Attention: %u log messages dropped, consider increasing logging buffer (OXEL_LM_BUFFER_SIZE)",
                     static_cast<unsigned>(cnt));
    }
    mTimeReport.store(now + OXEL_LM_LOOP_TIMEOUT);
}

OXEL_STATUS_T oxel_lmBufferMsgPut(const void* pBuffer, uint16_t msgLen, uint16_t msgLenToWrite,
                                  OXEL_BOOL_T flgLockKeep)
{
    if (pBuffer == nullptr || msgLen == 0 || msgLenToWrite == 0) {
        return OXEL_ERR_PARAM;
    }
    if (msgLen >= OXEL_LM_BUFFER_SIZE || msgLenToWrite > msgLen) {
        return OXEL_ERR_OVERFLOW;
    }
    if (oxel_lmInitDone.load(std::memory_order_acquire) != OXEL_TRUE) {
        return OXEL_ERR_NOT_INITIALIZED;
    }
    readerLock();
    // Shut down meanwhile: the ring is gone.
    if (oxel_lmInitDone.load() != OXEL_TRUE) {
        readerUnlock();
        return OXEL_ERR_NOT_INITIALIZED;
    }
    makeRoom(msgLen);
    const OXEL_STATUS_T res = oxel_rbPut(pLmRb, pBuffer, msgLenToWrite, flgLockKeep);
    if (OXEL_RES_ERR(res)) {
        if (flgLockKeep == OXEL_TRUE) {
            oxel_rbPutFastFinish(pLmRb);
        }
        readerUnlock();
        return res;
    }
    if (flgLockKeep != OXEL_TRUE) {
        oxel_lmReadersInform();
        readerUnlock();
    }
    return OXEL_OK;
}

void oxel_lmLogInternal(uint32_t logId, uint16_t param1Length, uint16_t param2Length, uint16_t lineNumber,
                        const char* strNameFunc)
{
    // A message begun while this thread writes one (a parameter expression
    // that logs, a reader callback, a halt) would land inside the open record.
    if (tMsg.open || tReaderDepth != 0) {
        oxel_lmLogSkipped(param1Length, param2Length);
        return;
    }
    if (oxel_lmInitDone.load(std::memory_order_acquire) != OXEL_TRUE) {
        return;
    }
    const size_t nameLen = strNameFunc == nullptr ? 0 : strnlen(strNameFunc, FUNC_NAME_MAX);
    uint32_t total = HDR_LEN + static_cast<uint32_t>(nameLen);
    total += param1Length != 0 ? LEN_FIELD + param1Length : 0;
    total += param2Length != 0 ? LEN_FIELD + param2Length : 0;
    const bool pad = (total % 2) != 0;
    total += pad ? 1 : 0;
    if (total >= OXEL_LM_BUFFER_SIZE) {
        return;
    }
    OXEL_LM_LOG_ENTRY_T hdr{};
    hdr.logId = logId;
    hdr.timestamp = static_cast<uint32_t>(oxel_targetGetTimestamp() / OXEL_TIMER_SEC);
    hdr.paramsLength = static_cast<uint16_t>(param1Length + param2Length);
    hdr.lineNumber = lineNumber;
    hdr.nameLength = static_cast<uint8_t>(nameLen);
    hdr.flags = pad ? OXEL_LM_FLAG_PAD : 0;
    if (OXEL_RES_ERR(oxel_lmBufferMsgPut(&hdr, static_cast<uint16_t>(total), HDR_LEN, OXEL_TRUE))) {
        return;
    }
    ringPut(strNameFunc, static_cast<uint16_t>(nameLen));
    tMsg = MSG_STATE_T{};
    tMsg.open = true;
    tMsg.pad = pad;
    if (param1Length != 0) {
        tMsg.lens[tMsg.cntSlots++] = param1Length;
    }
    if (param2Length != 0) {
        tMsg.lens[tMsg.cntSlots++] = param2Length;
    }
    if (tMsg.cntSlots == 0) {
        msgClose();
    }
}

void oxel_lmLogSkipped(uint16_t param1Length, uint16_t param2Length)
{
    if (tMsg.open) {
        tSkipMsgs++;
        tSkipParams += (param1Length != 0 ? 1u : 0u) + (param2Length != 0 ? 1u : 0u);
    }
}

void oxel_lmLogParamINT8Impl(int8_t v) { paramValue(v); }
void oxel_lmLogParamUINT8Impl(uint8_t v) { paramValue(v); }
void oxel_lmLogParamINT16Impl(int16_t v) { paramValue(v); }
void oxel_lmLogParamUINT16Impl(uint16_t v) { paramValue(v); }
void oxel_lmLogParamINT32Impl(int32_t v) { paramValue(v); }
void oxel_lmLogParamUINT32Impl(uint32_t v) { paramValue(v); }
void oxel_lmLogParamIPV4Impl(uint32_t v) { paramValue(v); }
void oxel_lmLogParamMACImpl(const uint8_t* pMac) { paramAppend(pMac, 6); }
void oxel_lmLogParamPTRImpl(const void* p) { paramValue(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p))); }
void oxel_lmLogParamPTRDIFFImpl(int64_t v) { paramValue(v); }
void oxel_lmLogParamBOOLEANImpl(uint8_t v) { paramValue(v); }
void oxel_lmLogParamINT64Impl(int64_t v) { paramValue(v); }
void oxel_lmLogParamUINT64Impl(uint64_t v) { paramValue(v); }
void oxel_lmLogParamFLOATImpl(float v) { paramValue(v); }

void oxel_lmLogParamSTRING0Impl(const char* str)
{
    const int32_t len = paramNext();
    if (len < 0) {
        return;
    }
    // Never read past the string's end nor past the announced length.
    paramStore(str, str == nullptr ? 0 : strnlen(str, static_cast<size_t>(len)));
    paramDone();
}

void oxel_lmLogParamGENERICImpl(const void* p)
{
    const int32_t len = paramNext();
    if (len < 0) {
        return;
    }
    paramStore(p, static_cast<size_t>(len));
    paramDone();
}

// The pad byte goes in when the message closes, behind any parameter the
// caller left out.
void oxel_lmLogPad(void)
{
    if (tMsg.open && tSkipMsgs == 0) {
        msgClose();
    }
}

void oxel_lmLogFinishInternal(void)
{
    if (!tMsg.open) {
        return;
    }
    if (tSkipMsgs > 0) {
        if (--tSkipMsgs == 0) {
            tSkipParams = 0;
        }
        return;
    }
    msgClose();
}

void oxel_lmLogLegacy(uint8_t level, const char* strLog, uint32_t len)
{
    uint32_t logId = 18;
    if (level == OXEL_DBG_ERR) {
        logId = 20;
    } else if (level == OXEL_DBG_WARN) {
        logId = 19;
    } else if (level == OXEL_DBG_DBG) {
        logId = 17;
    }
    // A longer line cannot be stored anyway; the begin refuses it.
    const uint16_t len16 = static_cast<uint16_t>(len < OXEL_LM_BUFFER_SIZE ? len : OXEL_LM_BUFFER_SIZE);
    oxel_lmLogInternal(logId, len16, 0, static_cast<uint16_t>(__LINE__), "oxel_lmLogLegacy");
    paramAppend(strLog, len16);
    oxel_lmLogFinish();
}

OXEL_STATUS_T oxel_lmReaderReg(OXEL_LM_READER_T** ppHdlReader, OXEL_LM_READER_CB fnctCb)
{
    if (ppHdlReader == nullptr) {
        return OXEL_ERR_PARAM;
    }
    if (pLockReader == nullptr) {
        return OXEL_ERR_NOT_INITIALIZED;
    }
    OXEL_LM_READER_T* pReader = nullptr;
    const OXEL_STATUS_T res = oxel_memCalloc(&pReader, sizeof(OXEL_LM_READER_T));
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    pReader->fnctCb = fnctCb;
    READER_GUARD_T guard;
    pReader->readPointer = rbHead;
    OXEL_LL_APPEND(pListReader, pReader);
    mCntReaders++;
    pListReader->cntReaders = mCntReaders;
    *ppHdlReader = pReader;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_lmReaderReset(OXEL_LM_READER_T* pHdlReader)
{
    if (pHdlReader == nullptr || pLockReader == nullptr) {
        return OXEL_ERR_NOT_INITIALIZED;
    }
    READER_GUARD_T guard;
    pHdlReader->readPointer = rbHead;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_lmReaderPosGet(OXEL_LM_READER_T* pHdlReader, uint16_t* pReadPointer)
{
    if (pHdlReader == nullptr || pReadPointer == nullptr || pLockReader == nullptr) {
        return OXEL_ERR_NOT_INITIALIZED;
    }
    READER_GUARD_T guard;
    *pReadPointer = pHdlReader->readPointer;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_lmReaderPosSet(OXEL_LM_READER_T* pHdlReader, uint16_t readPointer)
{
    if (pHdlReader == nullptr || pLockReader == nullptr) {
        return OXEL_ERR_NOT_INITIALIZED;
    }
    READER_GUARD_T guard;
    pHdlReader->readPointer = static_cast<uint16_t>(readPointer % RB_SIZE);
    // A position inside a record would be read as a header: the reader goes
    // to the first record that starts there or after it.
    if (pLmRb != nullptr && pHdlReader->readPointer != ringWp()) {
        readerResync(pHdlReader);
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_lmBufferMsgGet(OXEL_LM_READER_T* pReader, void* pBuffer, uint16_t bufferSize,
                                  uint16_t* pMsgLen)
{
    if (pBuffer == nullptr || pMsgLen == nullptr || pReader == nullptr) {
        return OXEL_ERR_PARAM;
    }
    if (oxel_lmInitDone.load(std::memory_order_acquire) != OXEL_TRUE) {
        return OXEL_ERR_NOT_INITIALIZED;
    }
    bool warn = false;
    OXEL_STATUS_T res = OXEL_OK;
    {
        READER_GUARD_T guard;
        uint16_t len = 0;
        res = readerRecord(pReader, &len);
        if (OXEL_RES_OK(res)) {
            if (len > bufferSize) {
                warn = !mWarnedTooLarge.exchange(true);
                res = OXEL_ERR_OVERFLOW;
            } else {
                oxel_rbGet(pLmRb, pBuffer, len, pReader->readPointer, &pReader->readPointer);
                *pMsgLen = len;
            }
        }
    }
    // Text logging waits for the reader lock while it holds the log lock:
    // logging with the reader lock held could deadlock.
    if (warn) {
        oxel_logWarn("message larger than log buffer");
    }
    return res;
}

OXEL_STATUS_T oxel_lmBufferMsgPeek(OXEL_LM_READER_T* pReader, uint16_t* pMsgSize)
{
    if (pReader == nullptr || pMsgSize == nullptr) {
        return OXEL_ERR_PARAM;
    }
    if (oxel_lmInitDone.load(std::memory_order_acquire) != OXEL_TRUE) {
        return OXEL_ERR_NOT_INITIALIZED;
    }
    READER_GUARD_T guard;
    return readerRecord(pReader, pMsgSize);
}

OXEL_STATUS_T oxel_lmBufferMsgSkip(OXEL_LM_READER_T* pReader, uint16_t bufferSize, uint16_t* pMsgLen)
{
    if (pReader == nullptr || pMsgLen == nullptr) {
        return OXEL_ERR_PARAM;
    }
    if (oxel_lmInitDone.load(std::memory_order_acquire) != OXEL_TRUE) {
        return OXEL_ERR_NOT_INITIALIZED;
    }
    READER_GUARD_T guard;
    uint16_t len = 0;
    const OXEL_STATUS_T res = readerRecord(pReader, &len);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    if (len <= bufferSize) {
        return OXEL_ERR_WRONG_STATE;
    }
    pReader->readPointer = static_cast<uint16_t>((pReader->readPointer + len) % RB_SIZE);
    *pMsgLen = len;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_lmBufferGet(OXEL_LM_READER_T* pHdlReader, void* pBuffer, uint16_t bufferSize, uint16_t* pCopied)
{
    if (pHdlReader == nullptr || pBuffer == nullptr) {
        return OXEL_ERR_PARAM;
    }
    if (pCopied != nullptr) {
        *pCopied = 0;
    }
    if (oxel_lmInitDone.load(std::memory_order_acquire) != OXEL_TRUE) {
        return OXEL_ERR_NOT_INITIALIZED;
    }
    READER_GUARD_T guard;
    if (oxel_lmInitDone.load() != OXEL_TRUE) {
        return OXEL_ERR_NOT_INITIALIZED;
    }
    // At the write position the ring counts as full, not empty.
    if (pHdlReader->readPointer == ringWp()) {
        return OXEL_ERR_EMPTY;
    }
    const uint16_t avail = distTo(pHdlReader->readPointer, ringWp());
    const uint16_t cnt = avail < bufferSize ? avail : bufferSize;
    oxel_rbGet(pLmRb, pBuffer, cnt, pHdlReader->readPointer, &pHdlReader->readPointer);
    if (pCopied != nullptr) {
        *pCopied = cnt;
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_lmBufferTailNotReached(OXEL_LM_READER_T* pReader)
{
    if (pReader == nullptr || oxel_lmInitDone.load(std::memory_order_acquire) != OXEL_TRUE) {
        return OXEL_ERR_EMPTY;
    }
    READER_GUARD_T guard;
    if (oxel_lmInitDone.load() != OXEL_TRUE) {
        return OXEL_ERR_EMPTY;
    }
    return pReader->readPointer != ringWp() ? OXEL_OK : OXEL_ERR_EMPTY;
}

OXEL_STATUS_T oxel_lmBufferHead(uint16_t* pBufferHead)
{
    if (pBufferHead == nullptr) {
        return OXEL_ERR_PARAM;
    }
    if (pLockReader == nullptr) {
        return OXEL_ERR_NOT_INITIALIZED;
    }
    READER_GUARD_T guard;
    *pBufferHead = rbHead;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_lmMsgParamLengths(const uint8_t* pLmEntry, const uint8_t** ppP1Len, const uint8_t** ppP1Value,
                                     const uint8_t** ppP2Len, const uint8_t** ppP2Value)
{
    const uint8_t** outs[] = {ppP1Len, ppP1Value, ppP2Len, ppP2Value};
    for (const uint8_t** pp : outs) {
        if (pp != nullptr) {
            *pp = nullptr;
        }
    }
    if (pLmEntry == nullptr) {
        return OXEL_ERR_PARAM;
    }
    OXEL_LM_LOG_ENTRY_T hdr;
    std::memcpy(&hdr, pLmEntry, HDR_LEN);
    if (hdr.paramsLength == 0) {
        return OXEL_ERR_NOT_FOUND;
    }
    const uint8_t* p = pLmEntry + HDR_LEN + hdr.nameLength;
    const uint16_t len1 = OXEL_get_le16_ua(p);
    if (ppP1Len != nullptr) {
        *ppP1Len = p;
    }
    if (ppP1Value != nullptr) {
        *ppP1Value = p + LEN_FIELD;
    }
    if (len1 < hdr.paramsLength) {
        p += LEN_FIELD + len1;
        if (ppP2Len != nullptr) {
            *ppP2Len = p;
        }
        if (ppP2Value != nullptr) {
            *ppP2Value = p + LEN_FIELD;
        }
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_lmMsgLength(const uint8_t* pLmEntry, uint16_t* pLen)
{
    if (pLmEntry == nullptr || pLen == nullptr) {
        return OXEL_ERR_PARAM;
    }
    *pLen = 0;
    // A record copied out is complete, so every read lies inside it as long
    // as the header is consistent; recordLength checks that.
    auto get = [pLmEntry](uint32_t off, void* pDst, uint16_t len) {
        std::memcpy(pDst, pLmEntry + off, len);
        return true;
    };
    return recordLength(get, OXEL_LM_BUFFER_SIZE, pLen) == REC_T::OK ? OXEL_OK : OXEL_ERR_INVALID_FRAME;
}

void oxel_lmReadersInform(void)
{
    if (pLockReader == nullptr) {
        return;
    }
    READER_GUARD_T guard;
    for (OXEL_LM_READER_T* p = pListReader; p != nullptr; p = p->pNext) {
        if (p->fnctCb != nullptr) {
            (void)p->fnctCb(p);
        }
    }
}

OXEL_LM_READER_T* oxel_lmCmReaderGet(void)
{
    return pReaderCm;
}

OXEL_STATUS_T oxel_lmReadPiece(uint16_t cmd, uint8_t* pKeep, uint16_t keepSize, uint8_t* pDest,
                               uint16_t destSize, uint16_t* pCnt)
{
    if (pKeep == nullptr || pDest == nullptr || pCnt == nullptr) {
        return OXEL_ERR_PARAM;
    }
    *pCnt = 0;
    if (cmd == LM_READ_RESTART) {
        mCmFragLen = 0;
        return oxel_lmReaderReset(pReaderCm);
    }
    if (cmd != LM_READ_NEXT) {
        return OXEL_OK;
    }
    if (mCmFragLen == 0) {
        uint16_t len = 0;
        // A message larger than the kept buffer is passed over, or the read
        // out would end at it for good.
        OXEL_STATUS_T res = OXEL_OK;
        for (uint32_t i = 0; i < OXEL_LM_BUFFER_SIZE; i++) {
            res = oxel_lmBufferMsgGet(pReaderCm, pKeep, keepSize, &len);
            if (res != OXEL_ERR_OVERFLOW) {
                break;
            }
            uint16_t lenSkipped = 0;
            (void)oxel_lmBufferMsgSkip(pReaderCm, keepSize, &lenSkipped);
        }
        // No message left is no error: nothing is delivered.
        if (OXEL_RES_ERR(res)) {
            return OXEL_OK;
        }
        mCmFragOff = 0;
        mCmFragLen = len;
    }
    const uint16_t cnt = mCmFragLen < destSize ? mCmFragLen : destSize;
    std::memcpy(pDest, pKeep + mCmFragOff, cnt);
    mCmFragOff = static_cast<uint16_t>(mCmFragOff + cnt);
    mCmFragLen = static_cast<uint16_t>(mCmFragLen - cnt);
    *pCnt = cnt;
    return OXEL_OK;
}
