#define OXEL_ID OXEL_ID_LM
#include "oxel_includes.h"
#include "oxel_lm_emit.h"
#include "oxel_lm_db.h"
#include "oxel_mi_eth.h"
#include "oxel_queue.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// One pass at a time uses the two buffers: the main-loop pass and a dump
// take the emitter's busy mark, never waiting for it (a halting thread may
// hold the log manager's reader lock that a running pass needs).

namespace {

uint8_t* pMessageBuf = nullptr;
char* pEmitterBuf = nullptr;

// Linked during pre-init; the head is swapped by a halt on any thread.
std::atomic<OXEL_LM_EMIT_EMITTER_T*> pListEmitter{nullptr};
std::atomic<OXEL_LM_EMIT_EMITTER_T*> mpEmitEmergency{nullptr};
std::atomic<bool> mEmergencyOn{false};
uint32_t mCntEmitter = 0;

std::atomic<OXEL_LM_READER_T*> pReaderEmit{nullptr};
std::atomic<OXEL_BOOL_T> flgUpdate{OXEL_FALSE};
std::atomic<OXEL_BOOL_T> flgInit{OXEL_FALSE};

std::atomic<bool> mBusy{false};
thread_local uint32_t tBusyDepth = 0;

OXEL_STAGE_HANDLER_T mStageInitPost;

constexpr char SEV_LETTERS[] = "-DI-W---E-------X";
static_assert(sizeof(SEV_LETTERS) == 17 + 1);
constexpr uint32_t HDR_LEN = sizeof(OXEL_LM_LOG_ENTRY_T);
// Text lines of the text log carry their own prefix.
constexpr uint32_t ID_TEXT_FIRST = 17;
constexpr uint32_t ID_TEXT_LAST = 20;
// A dump stops after this many messages even while other threads keep
// logging, so a halting thread always reaches its last line.
constexpr uint32_t DUMP_MSG_MAX = 1024;

// Re-entrant on the owning thread: a halt inside a pass dumps on top of it.
bool busyTake()
{
    if (tBusyDepth != 0) {
        tBusyDepth++;
        return true;
    }
    bool expected = false;
    if (!mBusy.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
        return false;
    }
    tBusyDepth = 1;
    return true;
}

void busyGive()
{
    if (--tBusyDepth == 0) {
        mBusy.store(false, std::memory_order_release);
    }
}

void emitData(OXEL_LM_EMIT_EMITTER_T* pList, const char* strData, uint32_t len)
{
    for (OXEL_LM_EMIT_EMITTER_T* p = pList; p != nullptr; p = p->pNext) {
        (void)p->fnctData(p, strData, len);
    }
}

// Formats one piece into the piece buffer; record contents only ever enter
// as arguments.
__attribute__((format(printf, 2, 3))) void emitFormatted(OXEL_LM_EMIT_EMITTER_T* pList, const char* strFormat, ...)
{
    va_list args;
    va_start(args, strFormat);
    const int n = std::vsnprintf(pEmitterBuf, OXEL_LM_EMIT_EB_SIZE, strFormat, args);
    va_end(args);
    const uint32_t len = n < 0 ? 0 : (static_cast<uint32_t>(n) < OXEL_LM_EMIT_EB_SIZE ? static_cast<uint32_t>(n)
                                                                                      : OXEL_LM_EMIT_EB_SIZE - 1);
    emitData(pList, pEmitterBuf, len);
}

void emitStart(OXEL_LM_EMIT_EMITTER_T* pList, const uint8_t* pRaw, uint32_t lenRaw, const OXEL_LM_DB_ENTRY_T* pRow)
{
    for (OXEL_LM_EMIT_EMITTER_T* p = pList; p != nullptr; p = p->pNext) {
        p->pLogRaw = pRaw;
        p->lenLogRaw = lenRaw;
        p->pDbEntry = pRow;
        if (p->fnctStart != nullptr) {
            (void)p->fnctStart(p);
        }
    }
}

void emitEnd(OXEL_LM_EMIT_EMITTER_T* pList)
{
    for (OXEL_LM_EMIT_EMITTER_T* p = pList; p != nullptr; p = p->pNext) {
        (void)p->fnctEnd(p);
    }
}

struct PARAM_T {
    const uint8_t* pValue;
    uint16_t len;
};

// Parameter idx (0 or 1) of a record, only where its bytes lie within lenRec.
bool paramGet(const uint8_t* pRec, uint32_t lenRec, uint32_t idx, PARAM_T* pParam)
{
    if (pRec == nullptr || lenRec < HDR_LEN || idx > 1) {
        return false;
    }
    OXEL_LM_LOG_ENTRY_T hdr;
    std::memcpy(&hdr, pRec, HDR_LEN);
    if (hdr.paramsLength == 0) {
        return false;
    }
    uint32_t off = HDR_LEN + hdr.nameLength;
    for (uint32_t i = 0;; i++) {
        if (off + 2 > lenRec) {
            return false;
        }
        const uint16_t len = OXEL_get_le16_ua(pRec + off);
        if (off + 2 + len > lenRec) {
            return false;
        }
        if (i == idx) {
            *pParam = PARAM_T{pRec + off + 2, len};
            return true;
        }
        // A second parameter exists only when the first does not carry all.
        if (len >= hdr.paramsLength) {
            return false;
        }
        off += 2 + len;
    }
}

void render(OXEL_LM_EMIT_EMITTER_T* pList, const uint8_t* pRec, uint32_t lenRec)
{
    OXEL_LM_LOG_ENTRY_T hdr;
    std::memcpy(&hdr, pRec, HDR_LEN);
    const OXEL_LM_DB_ENTRY_T* pRow = oxel_lmDbEntryGet(hdr.logId);
    emitStart(pList, pRec, lenRec, pRow);
    const int nameLen = static_cast<int>(hdr.nameLength <= lenRec - HDR_LEN ? hdr.nameLength : lenRec - HDR_LEN);
    const char* strName = reinterpret_cast<const char*>(pRec + HDR_LEN);
    const unsigned line = hdr.lineNumber;
    if (pRow == nullptr) {
        emitFormatted(pList, "[?|%.*s:%u] unknown log message %u", nameLen, strName, line,
                      static_cast<unsigned>(hdr.logId));
        emitEnd(pList);
        return;
    }
    if (hdr.logId < ID_TEXT_FIRST || hdr.logId > ID_TEXT_LAST) {
        const char* strCore = (hdr.flags & OXEL_LM_FLAG_EXT) != 0 ? "AC_" : "";
        const char letter = pRow->severity < sizeof(SEV_LETTERS) - 1 ? SEV_LETTERS[pRow->severity] : '-';
        emitFormatted(pList, "[%s%c|%.*s:%u] ", strCore, letter, nameLen, strName, line);
    }
    for (uint32_t i = 0; i < 3; i++) {
        emitFormatted(pList, "%.*s", static_cast<int>(pRow->seg[i].length), pRow->text + pRow->seg[i].offset);
        if (i < 2) {
            (void)oxel_lmEmitParameter(pRow, i, pRec, lenRec);
        }
    }
    emitEnd(pList);
}

void noticeTooLarge(OXEL_LM_EMIT_EMITTER_T* pList, uint16_t lenRec)
{
    emitStart(pList, nullptr, 0, nullptr);
    emitFormatted(pList, "[W|oxel_lmEmitLoop:%u] log message of %u bytes too large to print, skipped",
                  static_cast<unsigned>(__LINE__), static_cast<unsigned>(lenRec));
    emitEnd(pList);
}

// One pass of at most OXEL_CONFIG_LM_EMIT_LIMITER + 1 messages; returns how
// many it delivered. The flag is taken before reading, so a message stored
// meanwhile sets it again and is not left waiting.
uint32_t emitPass()
{
    if (flgUpdate.exchange(OXEL_FALSE) != OXEL_TRUE) {
        return 0;
    }
    OXEL_LM_READER_T* pReader = pReaderEmit.load();
    uint32_t delivered = 0;
    for (uint32_t cycle = 0; cycle <= OXEL_CONFIG_LM_EMIT_LIMITER; cycle++) {
        if (pMessageBuf == nullptr || pEmitterBuf == nullptr) {
            return delivered;
        }
        if (OXEL_RES_ERR(oxel_lmEmitAllIdle())) {
            flgUpdate.store(OXEL_TRUE);
            return delivered;
        }
        OXEL_LM_EMIT_EMITTER_T* pList = pListEmitter.load(std::memory_order_acquire);
        uint16_t len = 0;
        const OXEL_STATUS_T res = oxel_lmBufferMsgGet(pReader, pMessageBuf, OXEL_LM_EMIT_MB_SIZE, &len);
        if (res == OXEL_ERR_OVERFLOW) {
            // Left in place it would hold back every later message.
            uint16_t lenSkipped = 0;
            if (OXEL_RES_OK(oxel_lmBufferMsgSkip(pReader, OXEL_LM_EMIT_MB_SIZE, &lenSkipped))) {
                noticeTooLarge(pList, lenSkipped);
            }
            delivered++;
            continue;
        }
        if (OXEL_RES_ERR(res) || len < HDR_LEN) {
            return delivered;
        }
        render(pList, pMessageBuf, len);
        delivered++;
    }
    flgUpdate.store(OXEL_TRUE);
    return delivered;
}

// Passes until the log is empty or a pass delivers nothing.
void drain()
{
    flgUpdate.store(OXEL_TRUE);
    uint32_t total = 0;
    while (total < DUMP_MSG_MAX) {
        const uint32_t delivered = emitPass();
        total += delivered;
        if (delivered == 0 || flgUpdate.load() != OXEL_TRUE) {
            break;
        }
    }
}

OXEL_STATUS_T readerRegister()
{
    if (pReaderEmit.load() != nullptr) {
        return OXEL_OK;
    }
    OXEL_LM_READER_T* pReader = nullptr;
    const OXEL_STATUS_T res = oxel_lmReaderReg(&pReader, oxel_lmEmitReaderCb);
    if (OXEL_RES_OK(res)) {
        pReaderEmit.store(pReader);
        // It starts at the oldest message: what start-up logged is printed
        // without waiting for the next message.
        flgUpdate.store(OXEL_TRUE);
    }
    return res;
}

} // namespace

OXEL_STATUS_T oxel_lmEmitInitPre(void)
{
    OXEL_STATUS_T res = oxel_memCalloc(&pMessageBuf, OXEL_LM_EMIT_MB_SIZE);
    if (OXEL_RES_OK(res)) {
        res = oxel_memCalloc(&pEmitterBuf, OXEL_LM_EMIT_EB_SIZE);
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_QUEUE, &mStageInitPost, OXEL_STAGE_INIT, oxel_lmEmitInitPost);
    }
    return res;
}

OXEL_STATUS_T oxel_lmEmitInitPost(void)
{
    OXEL_STATUS_T res = OXEL_OK;
    // Busy only while a dump runs on another thread, and that dump registers it.
    if (busyTake()) {
        res = readerRegister();
        busyGive();
    }
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    res = oxel_queuePoolBufsReq(OXEL_ID_LM, oxel_miEthMtuGet(), 2, 0);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    if (pListEmitter.load() != nullptr) {
        res = oxel_mainLoopReg(oxel_lmEmitLoop);
        if (OXEL_RES_ERR(res)) {
            return res;
        }
    }
    flgInit.store(OXEL_TRUE);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_lmEmitEmitterReg(OXEL_LM_EMIT_EMITTER_T** ppHdlEmitter, OXEL_LM_EMIT_FUNC_T fnctOpen,
                                    OXEL_LM_EMIT_FUNC_T fnctStart, OXEL_LM_EMIT_DATA_FUNC_T fnctData,
                                    OXEL_LM_EMIT_FUNC_T fnctEnd, OXEL_LM_EMIT_FUNC_T fnctIdle, void* pData)
{
    if (fnctData == nullptr || fnctEnd == nullptr) {
        return OXEL_ERR_PARAM;
    }
    // An emitter of the application replaces the early one that also serves halts.
    if (mpEmitEmergency.load() != nullptr) {
        pListEmitter.store(nullptr);
        mpEmitEmergency.store(nullptr);
    }
    OXEL_LM_EMIT_EMITTER_T* pEmit = nullptr;
    OXEL_STATUS_T res = oxel_memCalloc(&pEmit, sizeof(OXEL_LM_EMIT_EMITTER_T));
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    pEmit->id = ++mCntEmitter;
    pEmit->flgEnabled = OXEL_FALSE;
    pEmit->fnctOpen = fnctOpen;
    pEmit->fnctStart = fnctStart;
    pEmit->fnctData = fnctData;
    pEmit->fnctEnd = fnctEnd;
    pEmit->fnctIdle = fnctIdle;
    pEmit->pData = pData;
    if (fnctOpen != nullptr) {
        res = fnctOpen(pEmit);
        if (OXEL_RES_ERR(res)) {
            return res;
        }
    }
    OXEL_LM_EMIT_EMITTER_T* pLast = pListEmitter.load();
    if (pLast == nullptr) {
        pListEmitter.store(pEmit, std::memory_order_release);
    } else {
        while (pLast->pNext != nullptr) {
            pLast = pLast->pNext;
        }
        pLast->pNext = pEmit;
    }
    if (ppHdlEmitter != nullptr) {
        *ppHdlEmitter = pEmit;
    }
    return OXEL_OK;
}

void oxel_lmEmitEmergencySet(OXEL_LM_EMIT_EMITTER_T* pEmit)
{
    if (pEmit != nullptr) {
        pEmit->flgEnabled = OXEL_TRUE;
    }
    mpEmitEmergency.store(pEmit);
}

void oxel_lmEmitEmergencyEnable(void)
{
    // Once only: a second halt swapping back would hand the dump to the
    // emitters that the first one switched away from. Without an emergency
    // emitter the list stays, rather than silencing the dump.
    OXEL_LM_EMIT_EMITTER_T* pEmergency = mpEmitEmergency.load();
    if (pEmergency == nullptr || mEmergencyOn.exchange(true)) {
        return;
    }
    mpEmitEmergency.store(pListEmitter.exchange(pEmergency, std::memory_order_acq_rel));
}

OXEL_STATUS_T oxel_lmEmitReaderCb(OXEL_LM_READER_T* pHdlReader)
{
    UNUSEDARG(pHdlReader);
    flgUpdate.store(OXEL_TRUE);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_lmEmitAllIdle(void)
{
    OXEL_STATUS_T resFirst = OXEL_OK;
    for (OXEL_LM_EMIT_EMITTER_T* p = pListEmitter.load(std::memory_order_acquire); p != nullptr; p = p->pNext) {
        if (p->fnctIdle == nullptr) {
            continue;
        }
        const OXEL_STATUS_T res = p->fnctIdle(p);
        if (OXEL_RES_ERR(res) && OXEL_RES_OK(resFirst)) {
            resFirst = res;
        }
    }
    return resFirst;
}

OXEL_STATUS_T oxel_lmEmitParameter(const OXEL_LM_DB_ENTRY_T* dbEntry, uint32_t pCnt, const uint8_t* pLmEntry,
                                   uint32_t lenLmEntry)
{
    PARAM_T prm{};
    if (dbEntry == nullptr || pEmitterBuf == nullptr || !paramGet(pLmEntry, lenLmEntry, pCnt, &prm)) {
        return OXEL_ERR_NOT_FOUND;
    }
    OXEL_LM_EMIT_EMITTER_T* pList = pListEmitter.load(std::memory_order_acquire);
    const uint8_t type = pCnt == 0 ? dbEntry->p1Type : dbEntry->p2Type;
    // Only the bytes really stored; a shorter value reads as zero-extended.
    uint8_t v[8] = {};
    std::memcpy(v, prm.pValue, prm.len < sizeof(v) ? prm.len : sizeof(v));
    float f = 0;
    std::memcpy(&f, v, sizeof(f));
    switch (type) {
    case LM_INT8:
        emitFormatted(pList, "%d", static_cast<int>(static_cast<int8_t>(v[0])));
        break;
    case LM_INT16:
        emitFormatted(pList, "%d", static_cast<int>(static_cast<int16_t>(OXEL_get_le16_ua(v))));
        break;
    case LM_UINT8:
        emitFormatted(pList, "%u", static_cast<unsigned>(v[0]));
        break;
    case LM_UINT16:
        emitFormatted(pList, "%u", static_cast<unsigned>(OXEL_get_le16_ua(v)));
        break;
    case LM_UINT32:
        emitFormatted(pList, "%u", static_cast<unsigned>(OXEL_get_le32_ua(v)));
        break;
    case LM_INT32:
        emitFormatted(pList, "%i", static_cast<int>(static_cast<int32_t>(OXEL_get_le32_ua(v))));
        break;
    case LM_MAC:
        emitFormatted(pList, "%02hhx:%02hhx:%02hhx:%02hhx:%02hhx:%02hhx", v[0], v[1], v[2], v[3], v[4], v[5]);
        break;
    case LM_IPV4: {
        const uint32_t ip = OXEL_get_le32_ua(v);
        emitFormatted(pList, "%u.%u.%u.%u", static_cast<unsigned>(ip >> 24), static_cast<unsigned>((ip >> 16) & 0xff),
                      static_cast<unsigned>((ip >> 8) & 0xff), static_cast<unsigned>(ip & 0xff));
        break;
    }
    case LM_FLOAT:
        emitFormatted(pList, "%f", static_cast<double>(f));
        break;
    case LM_PTR:
    case LM_PTRDIFF:
        emitFormatted(pList, "%llx", static_cast<unsigned long long>(OXEL_get_le64_ua(v)));
        break;
    case LM_INT64:
        emitFormatted(pList, "%lli", static_cast<long long>(OXEL_get_le64_ua(v)));
        break;
    case LM_UINT64:
        emitFormatted(pList, "%llu", static_cast<unsigned long long>(OXEL_get_le64_ua(v)));
        break;
    case LM_BOOLEAN:
        emitFormatted(pList, "%s", v[0] != 0 ? "true" : "false");
        break;
    default:
        if (type >= 1 && type <= LM_TYPE_LAST) {
            emitFormatted(pList, "%.*s", static_cast<int>(prm.len), reinterpret_cast<const char*>(prm.pValue));
        } else {
            emitData(pList, pEmitterBuf, 0);
        }
        break;
    }
    return OXEL_OK;
}

void oxel_lmEmitLoop(void)
{
    if (!busyTake()) {
        return;
    }
    (void)emitPass();
    busyGive();
}

OXEL_STATUS_T oxel_lmEmitLogDump(void)
{
    if (oxel_lmIsInitDone() != OXEL_TRUE) {
        return OXEL_ERR_NOT_INITIALIZED;
    }
    if (!busyTake()) {
        return OXEL_ERR_BUSY;
    }
    // Before stage 23 (a halt during start-up) the reader is made here; it
    // starts at the oldest message, so every message still stored is printed.
    const OXEL_STATUS_T res = readerRegister();
    if (OXEL_RES_OK(res)) {
        drain();
    }
    busyGive();
    return res;
}

OXEL_STATUS_T oxel_lmEmitEarly(void)
{
    if (flgInit.load() != OXEL_TRUE) {
        return OXEL_ERR_NOT_INITIALIZED;
    }
    if (!busyTake()) {
        return OXEL_ERR_BUSY;
    }
    drain();
    busyGive();
    return OXEL_OK;
}
