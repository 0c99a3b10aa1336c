// Carries the connection management of a PROFINET device: CM_processServReqPDU takes each RPC
// service request, or the controller's answer to our own call, and dispatches it by service
// number. A Connect is copied into the one context ctx.connReq, walked block by block, turned into
// an answer inside the session's PDU and sent by connEnd. A relation then moves from CMDEV_W_PIND
// over CMDEV_W_ARDY to CMDEV_W_RDYC as parameters end, IOD_sendApplReady calls the controller and
// ctrlAnswer takes its reply. One timer per relation, armed with a different callback per phase,
// deletes it when that progress stops. CM_init must run before any request.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "oxel_cm.h"
#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "oxel_timer.h"
#include "oxel_wire.h"
#include "pn_alarm.h"
#include "pn_ar.h"
#include "pn_ctx.h"
#include "pn_diag.h"
#include "pn_exp.h"
#include "pn_io.h"
#include "pn_iocr.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"
#include "pn_rec.h"
#include "pn_rec_log.h"
#include "pn_rpc.h"
#include "pn_util.h"

namespace {

// Null selects the built-in path. Each user loads its hook once into a local, so the test for null
// and the call see the same pointer even if another thread stores in between.
std::atomic<CM_SERV_REQ_HOOK_T> mpServReqHook{nullptr};
std::atomic<IOD_APPL_READY_HOOK_T> mpApplReadyHook{nullptr};
std::atomic<CM_ACT_MONITOR_HOOK_T> mpActMonitorHook{nullptr};

// First byte of the four-byte status, one value per service, so that the controller can tell which
// service refused.
constexpr uint8_t ERR_CODE_IOD_CONNECT_RES = 0xDB;
constexpr uint8_t ERR_CODE_IOD_RELEASE_RES = 0xDC;
constexpr uint8_t ERR_CODE_IODX_CONTROL_RES = 0xDD;
constexpr uint8_t ERR_DECODE_PNIO = 0x81;
// Also read back in PN_ctxConnReqProcess: a Connect refused with this value deletes its relation
// with the last argument of AR_deleteAR set to TRUE.
constexpr uint8_t ERR_CODE1_FAU_AR_BLOCK_REQ = 1;
constexpr uint8_t ERR_CODE1_FAU_CTRL_BLOCK_CONNECT = 0x14;
constexpr uint8_t ERR_CODE1_CMRPC = 0x40;
constexpr uint8_t ERR_CODE1_FAU_RECORD = 0x08;
constexpr uint8_t ERR_CODE2_PARAM_BLOCK_LENGTH = 1;
// With ErrorCode1 0x40: a block the service does not take here (unknown,
// or one that needs a relation where none exists).
constexpr uint8_t ERR_CODE2_UNKNOWN_BLOCKS = 1;
constexpr uint8_t ERR_CODE2_OUT_OF_RESOURCES = 7;

constexpr uint8_t CM_BLOCK_VER_HIGH = 1;
constexpr uint8_t CM_BLOCK_VER_LOW = 0;
// Multiple write: the Index of the outer IODWriteReqHeader.
constexpr uint16_t PN_REC_IDX_MULTIPLE_WRITE = 0xE040;
// RecordDataLength counted from the start of the header: block header 6, sequence number 2, ARUUID
// 16, API 4, slot 2, subslot 2, padding 2 and index 2 make 36.
constexpr size_t PN_REC_HDR_OFS_REC_LEN = 36;
// Six bytes of block header and a two-byte field stand ahead of the ARUUID, in record headers as
// in control and release blocks.
constexpr size_t CM_ARUUID_OFS = 8;
// Room the ApplicationReady request has in the client call.
constexpr uint16_t CM_APPL_READY_ROOM = PN_RPC_MAX_DATA_LEN;
// Unit of cmInitActToutFact: a factor of 600 is a timeout of 60000 ms.
constexpr OXEL_TIMESTAMP_T CM_ACT_TOUT_UNIT_MS = 100;

// The fields of a control or release block, host order.
struct CTRL_BLOCK_T {
    // The fields add up to 32 bytes on the wire. BlockLength does not count the type and itself,
    // so a whole block carries 28.
    uint16_t type;
    uint16_t length;
    uint8_t verHigh;
    uint8_t verLow;
    uint16_t reserved1;
    uint8_t arUUID[16];
    uint16_t sessionKey;
    // In a plug request this is the plug handle, which the answer repeats; in the other two
    // requests it must be 0.
    uint16_t reserved2;
    uint16_t controlCmd;
    // Tested in processBlockReq after the request has been carried out, unlike the other fields.
    uint16_t cntrlBlockProp;
};

// Reads a whole 32-byte block; false when fewer bytes are there.
bool ctrlBlockRead(std::span<const uint8_t> in, CTRL_BLOCK_T* pBlk)
{
    // A read past the end makes the reader fail for good, so the single ok() at the end covers
    // every field. On false the block may be partly filled and must not be used.
    OXEL_WIRE_READER_T r(in);
    pBlk->type = r.be16();
    pBlk->length = r.be16();
    pBlk->verHigh = r.u8();
    pBlk->verLow = r.u8();
    pBlk->reserved1 = r.be16();
    (void)r.copy(pBlk->arUUID, sizeof(pBlk->arUUID));
    pBlk->sessionKey = r.be16();
    pBlk->reserved2 = r.be16();
    pBlk->controlCmd = r.be16();
    pBlk->cntrlBlockProp = r.be16();
    return r.ok();
}

// ErrorDecode is the same for every status built here; callers choose the other three bytes.
void statusSet(ERROR_STATUS_T* pStatus, uint8_t code, uint8_t code1, uint8_t code2)
{
    *pStatus = {code, ERR_DECODE_PNIO, code1, code2};
}

// The status as one word for the log, ErrorCode on top: 0xDB, 0x81, 0x40 and 7 give 0xDB814007.
uint32_t statusU32(const ERROR_STATUS_T& s)
{
    return (static_cast<uint32_t>(s.errorCode) << 24) | (static_cast<uint32_t>(s.errorDecode) << 16) |
           (static_cast<uint32_t>(s.errorCode1) << 8) | s.errorCode2;
}

// The relation always travels in data[0] and the event's own argument in data[1]. The remaining
// bytes are cleared so that a handler never sees stack contents. pAR must not be used blindly by a
// handler when it is NULL.
IOD_STATUS_T raise(PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T id, AR_T* pAR, IOD_CALLBACK_DATA_T el1 = {})
{
    IOD_CALLBACK_T cb;
    memset(&cb, 0, sizeof(cb));
    cb.data[0].pAR = pAR;
    cb.data[1] = el1;
    return PN_arCallback(pPnio, id, &cb);
}

// Every arming of the AR timer is a setup with start: the callback differs
// between the phases, and an armed timer refuses a plain start. extraMs
// comes on top of the activity timeout.
// The activity time and extraMs on top; the extra never carries the period
// past the timer's longest (the activity time alone stays below it).
IOD_STATUS_T arTimerArm(AR_T* pAR, OXEL_TIMER_CB_T pFunc, OXEL_TIMESTAMP_T extraMs = 0)
{
    // The subtraction is made only when the base lies below the limit, so the unsigned value
    // cannot wrap. With a factor of 600 the base is 60000 ms, and extraMs is cut to what is left
    // up to OXEL_TIMER_PERIOD_WARN.
    const OXEL_TIMESTAMP_T base = static_cast<OXEL_TIMESTAMP_T>(pAR->cmInitActToutFact) * CM_ACT_TOUT_UNIT_MS;
    const OXEL_TIMESTAMP_T room = (base < OXEL_TIMER_PERIOD_WARN) ? OXEL_TIMER_PERIOD_WARN - base : 0;
    const OXEL_TIMESTAMP_T period = base + std::min(extraMs, room);
    return PN_statusOxelToIod(oxel_timerSetup(pAR->pTmr, OXEL_TIMER_SINGLE, period, pFunc, pAR, OXEL_TRUE));
}

// A relation without a timer counts as stopped, so callers log real failures only.
bool arTimerStop(AR_T* pAR)
{
    return pAR->pTmr == nullptr || OXEL_RES_OK(oxel_timerStop(pAR->pTmr));
}

// True when at least one bit of prop is set, not when all are: CM_processServReqPDU passes two
// properties at once and means either.
bool hasProp(const AR_T* pAR, uint32_t prop)
{
    return (pAR->properties & prop) != 0;
}

// Connected, its parameterisation not yet ended, or its end refused: the
// controller's next request is awaited (a second PrmEnd among them).
bool inParameterisation(const AR_T* pAR)
{
    return pAR->state == CMDEV_W_PIND || pAR->state == CMDEV_W_PIND_IOACT ||
           (pAR->state == CMDEV_W_ARDY && pAR->flgPrmEndRefused == OXEL_TRUE);
}

// Until the end of its parameterisation the activity timeout measures the
// controller's silence: nothing else would end a relation whose controller
// stopped half-way, before any output frame came. While a record answer is
// owed to the controller it is the device that is silent.
void silenceArm(PN_INSTANCE_T* pPnio, AR_T* pAR)
{
    // Judged at the moment of arming: an answer that becomes owed later gains the extra time only
    // when the timer is armed again.
    const OXEL_TIMESTAMP_T extra = (PN_recAnswerOwed(pPnio, pAR->arUUID) == OXEL_TRUE) ? CM_ANSWER_OWED_MS : 0;
    if (arTimerArm(pAR, cmiToutCB_wrReq, extra) != IOD_OK) {
        oxel_logErr("error starting timer for CMI timeout callback");
    }
}

// The answer area of a session: its PDU behind the RPC and NDR headers.
std::span<uint8_t> answerArea(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes)
{
    return PN_rpcSesPdu(pPnio, pSes).subspan(PN_RPC_DATA_OFF);
}

// The one place the connect request's state changes, so the log shows each transition.
void connSetState(PN_INSTANCE_CTX_CONN_REQ_T& cr, PN_CTX_CONN_REQ_STATE_T st)
{
    // Indexed by the state's value, so the order here must follow PN_CTX_CONN_REQ_STATE_T; a value
    // above FIN is logged as a question mark.
    static const char* const names[] = {"INIT", "PROCESS", "FIN"};
    const auto name = [](PN_CTX_CONN_REQ_STATE_T v) { return (v <= PN_CTX_CONN_REQ_STATE_FIN) ? names[v] : "?"; };
    oxel_logDbg("connect request: %s -> %s", name(cr.state), name(st));
    cr.state = st;
}

// ---------------------------------------------------------------------------
// Write

// One IODWriteReqHeader as the walk found it: exactly 64 bytes, zeros where
// the request ended early, and its head as read from them; ok when the
// header (BlockLength 60) and its record data lie inside the request.
struct WRITE_HDR_T {
    // A copy, always 64 bytes long, so that the record functions can be given a full header even
    // when the request broke off inside it.
    uint8_t hdr[PN_REC_HDR_LEN];
    PN_REC_REQ_HDR_T head;
    // A view into the request, not a copy; empty unless all 64 header bytes were there.
    std::span<const uint8_t> data;
    bool ok;
};

WRITE_HDR_T writeHdrAt(std::span<const uint8_t> in, uint64_t ofs)
{
    // Everything starts at zero, so an offset at or past the end returns a header of zeros that is
    // not ok, and the caller can still answer it.
    WRITE_HDR_T h{};
    if (ofs >= in.size()) {
        return h;
    }
    OXEL_WIRE_READER_T r(in.subspan(static_cast<size_t>(ofs)));
    const size_t cnt = (r.left() < sizeof(h.hdr)) ? r.left() : sizeof(h.hdr);
    (void)r.copy(h.hdr, cnt);
    (void)PN_recReqHdrRead(h.hdr, &h.head);
    // The data length is trusted only when it comes from a whole header. A header at offset 64
    // with 10 data bytes needs a request of at least 138 bytes; with fewer, bytes() fails and ok
    // stays false.
    if (cnt == sizeof(h.hdr)) {
        h.data = r.bytes(h.head.recordDataLength);
        h.ok = h.head.blockLength == PN_REC_HDR_BLOCK_LEN && r.ok();
    }
    return h;
}

// A call whose every write is answered goes out with what it holds.
void writeCallEnd(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes, const ERROR_STATUS_T& status)
{
    // The status is set and the length taken over before the send; the counters are already
    // cleared when the answer goes out, so the session carries nothing into its next call.
    PN_rpcNdrDataRespPnioStatusSet(pSes, &status);
    PN_rpcSesCtrlKeep(pSes, OXEL_FALSE);
    const uint16_t len = pSes->lenRpc;
    pSes->lenRpc = 0;
    pSes->flgLastIndex = OXEL_FALSE;
    (void)RPC_sendResponse(pPnio, pSes, len);
}

// Handles a single write and a multiple write in one loop. Each write gets an entry in the busy
// table and a 64-byte slot of the answer, which is filled when IOD_finishWriteRecord closes it,
// here or later. The finish of the write marked last lets the answer go, so this function sends
// one itself only when no write is left open.
void writeServ(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes, AR_T* pAR, std::span<const uint8_t> in,
               std::span<uint8_t> out)
{
    // The first write of a relation without the startup-mode property starts its cyclic data. The
    // change of state makes this happen once; a relation that gets no write is started by prmEnd
    // instead.
    if (pAR != nullptr && pAR->state == CMDEV_W_PIND && !hasProp(pAR, PN_AR_PROP_STARTUP_MODE)) {
        pAR->state = CMDEV_W_PIND_IOACT;
        IO_startCyclicComm(pAR);
    }
    const uint16_t seq = static_cast<uint16_t>(pSes->sequenceNumber);
    // Read ahead of the loop because its index decides between single and multiple. A broken outer
    // header counts as a single write and is refused as such below.
    const WRITE_HDR_T outer = writeHdrAt(in, 0);
    const bool multi = outer.ok && outer.head.index == PN_REC_IDX_MULTIPLE_WRITE;
    OXEL_WIRE_WRITER_T ans(out);
    pSes->lenRpc = 0;
    pSes->cntMultiWrite = 0;
    pSes->flgLastIndex = OXEL_FALSE;
    uint64_t ofs = 0;
    size_t slot = 0;
    // The answer opens with the outer header turned into a response: type 0x0008 becomes 0x8008,
    // the other 62 bytes are repeated. The slots of the inner writes and the inner headers of the
    // request both begin behind these 64 bytes.
    if (multi) {
        // From the copy: an assembled request lies where the answer goes.
        ans.be16(static_cast<uint16_t>(outer.head.blockType | 0x8000));
        ans.bytes(outer.hdr + 2, PN_REC_HDR_LEN - 2);
        pSes->lenRpc = PN_REC_HDR_LEN;
        PN_rpcSesCtrlKeep(pSes, OXEL_TRUE);
        ofs = PN_REC_HDR_LEN;
        slot = PN_REC_HDR_LEN;
    }
    // Leaves through the returns below; cnt is the number of the current write, from 1.
    for (uint32_t cnt = 1;; cnt++) {
        const WRITE_HDR_T h = (ofs == 0) ? outer : writeHdrAt(in, ofs);
        // The next header starts on a multiple of four from the start of the request: offset 64
        // with 5 data bytes ends at 133, and the next one is at 136. In 64 bits a record length
        // near the 32-bit maximum cannot wrap the sum back into the request.
        const uint64_t next = (ofs + PN_REC_HDR_LEN + h.head.recordDataLength + 3) & ~uint64_t{3};
        // No slot past the answer area: a write whose successor's would not fit is the last.
        const bool last = !multi || !h.ok || next >= in.size() || slot + 2 * PN_REC_HDR_LEN > out.size();
        // Counted before the write is handed on, because it may be finished inside the calls
        // below.
        pSes->cntMultiWrite++;
        if (last) {
            pSes->flgLastIndex = OXEL_TRUE;
            // The outer response's length counts the slots behind it, not the record data: three
            // writes give 192. Up to here it held the request's value, copied with the header.
            if (multi) {
                // Before the last one: its finish sends the answer.
                ans.patch32(PN_REC_HDR_OFS_REC_LEN, PN_REC_HDR_LEN * cnt);
            }
        }
        const std::span<const uint8_t> hdr(h.hdr, sizeof(h.hdr));
        // Taken from this write's own header, not from the outer one; NULL for an unknown relation
        // is passed on for the record code to judge.
        AR_T* pArSub = AR_findAR(pPnio, h.head.arUUID);
        uint32_t hdl = PN_BUSY_INDEX_UNDEFINED;
        const IOD_STATUS_T res =
            PN_recSaveBusyRecordReq(pPnio, &hdl, hdr, pSes, pArSub, out.subspan(slot, PN_REC_HDR_LEN), 0);
        if (res == IOD_RECORD_BUSY_ERR || res == IOD_PARAM_ERR) {
            // Not even the spare entry: what this call holds goes out as it is.
            pSes->cntMultiWrite--;
            pSes->flgLastIndex = OXEL_TRUE;
            // With no write of this call counted any more, no later finish would send the answer,
            // so it goes out here as busy. Otherwise the writes still open send it, the last-flag
            // being set above.
            if (pSes->cntMultiWrite == 0) {
                ERROR_STATUS_T busy;
                PN_recStatusSet(&busy, ERR_CODE_IOD_WRITE_RES, PN_REC_ERR1_BUSY, 0);
                writeCallEnd(pPnio, pSes, busy);
            }
            return;
        }
        // Unlike the case above, an entry was given here, so this one write is refused as busy
        // through the normal finish and the walk goes on.
        if (res == IOD_FULL_ERR) {
            ERROR_STATUS_T busy;
            PN_recStatusSet(&busy, ERR_CODE_IOD_WRITE_RES, PN_REC_ERR1_BUSY, 0);
            (void)IOD_finishWriteRecord(pPnio, hdl, &busy, seq);
        } else if (!h.ok) {
            // The bad header has its entry and slot like any other, so the controller gets the
            // refusal in the right place. It is also the last write, since no next offset can be
            // derived from it.
            const ERROR_STATUS_T bad = {ERR_CODE_IOD_WRITE_RES, ERR_DECODE_PNIO, ERR_CODE1_FAU_RECORD,
                                        ERR_CODE2_PARAM_BLOCK_LENGTH};
            (void)IOD_finishWriteRecord(pPnio, hdl, &bad, seq);
        } else {
            // With IOD_INDEX_SUPPORTED_OK the finish belongs to the record's handler, now or
            // later; any other result is finished here, or the call would never be answered.
            if (RD_processRecWrite(pPnio, hdl, hdr, h.data) != IOD_INDEX_SUPPORTED_OK) {
                (void)IOD_finishWriteRecord(pPnio, hdl, nullptr, seq);
            }
        }
        // Nothing of the session is touched after the last write: its finish may have sent the
        // answer already.
        if (last) {
            return;
        }
        // Slots advance by 64 bytes whatever the record lengths are, so the n-th inner write of a
        // multiple write is answered at offset 64 * n.
        slot += PN_REC_HDR_LEN;
        ofs = next;
    }
}

// ---------------------------------------------------------------------------
// Connect

// Step 10 of the walk and every other way out: INIT, the answer, keep
// cleared, the lock released. The session keeps the answer for its idle
// time: a controller that lost it repeats the Connect and gets it again,
// where carrying it out again would end the relation just set up.
IOD_STATUS_T connEnd(PN_INSTANCE_T* pPnio, uint16_t answerLen, bool locked)
{
    PN_INSTANCE_CTX_CONN_REQ_T& cr = pPnio->ctx.connReq;
    RPC_SESSION_INFO_T* pSes = cr.pSession;
    // The session was fetched above because the context gives it up here. With the lock held, a
    // waiting Connect sees the INIT state only after the answer has been handed to
    // RPC_sendResponse.
    connSetState(cr, PN_CTX_CONN_REQ_STATE_INIT);
    cr.pSession = nullptr;
    IOD_STATUS_T res = IOD_OK;
    if (pSes != nullptr) {
        res = RPC_sendResponse(pPnio, pSes, answerLen);
        if (res != IOD_OK) {
            oxel_logErr("failed to send error status response");
        }
        PN_rpcSesCtrlKeep(pSes, OXEL_FALSE);
    }
    // False on the one path where the lock could not be taken: putting it there would release a
    // lock held by someone else.
    if (locked) {
        oxel_lockPut(pPnio->ctx.pLock);
    }
    return res;
}

// The walk over the blocks of the request copy; IOD_OK when every block was taken.
IOD_STATUS_T connWalk(PN_INSTANCE_T* pPnio, std::span<uint8_t> area)
{
    PN_INSTANCE_CTX_T& ctx = pPnio->ctx;
    PN_INSTANCE_CTX_CONN_REQ_T& cr = ctx.connReq;
    ERROR_STATUS_T* pStatus = cr.pStatus;
    // idxReq grows by what lenReq shrinks, so the rest always ends at the end of the copy. AR and
    // expected submodule blocks are carried out at once; IOCR and alarm blocks are noted and left
    // to connBuild, which makes their order among the other blocks irrelevant.
    while (cr.lenReq > 0) {
        const std::span<const uint8_t> rest(cr.pReq + cr.idxReq, cr.lenReq);
        OXEL_WIRE_READER_T r(rest);
        PN_BLOCK_HDR_T hdr{};
        // A header cut short, a BlockLength below 2 (the walk could not
        // advance) or a block longer than the rest.
        if (!PN_blockRead(r, &hdr).ok()) {
            statusSet(pStatus, ERR_CODE_IOD_CONNECT_RES, ERR_CODE1_FAU_CTRL_BLOCK_CONNECT, ERR_CODE2_PARAM_BLOCK_LENGTH);
            return IOD_OVERFLOW_ERR;
        }
        const uint16_t type = hdr.type;
        // BlockLength leaves out the type and itself: 28 means a block of 32 bytes. PN_blockRead
        // has made sure that so many are there.
        const uint32_t size = hdr.length + PN_BLOCK_HEADER_TYPE_LEN_SIZE;
        const std::span<const uint8_t> block = rest.first(size);
        IOD_STATUS_T res = IOD_OK;
        switch (type) {
        case CM_AR_BLOCK_REQ: {
            if (cr.pAr != nullptr) {
                // A second relation in one request would be lost to its walk.
                oxel_logErr("second ARBlockReq in one connect request");
                statusSet(pStatus, ERR_CODE_IOD_CONNECT_RES, ERR_CODE1_CMRPC, ERR_CODE2_UNKNOWN_BLOCKS);
                res = IOD_ERROR_SET;
                break;
            }
            uint16_t len = 0;
            AR_T* pAR = nullptr;
            res = AR_processArBlock(pPnio, block, area.subspan(cr.idxRes), pStatus, &len, &pAR);
            // Kept even when the block was refused, so that PN_ctxConnReqProcess can delete a
            // relation that was set up half-way.
            cr.pAr = pAR;
            if (res != IOD_OK) {
                res = IOD_ERROR_SET;
            } else {
                cr.idxRes += len;
                PN_arSessionSet(pPnio, pAR, cr.pSession);
            }
            break;
        }
        case CM_IOCR_BLOCK_REQ:
            // The table was allocated with exactly numIocrBlocksMax entries, so one block more
            // must be refused before it is stored.
            if (cr.cntBlockIocr >= pPnio->pCfg->numIocrBlocksMax) {
                oxel_logErr("more than %u IOCR blocks", pPnio->pCfg->numIocrBlocksMax);
                statusSet(pStatus, ERR_CODE_IOD_CONNECT_RES, ERR_CODE1_CMRPC, ERR_CODE2_OUT_OF_RESOURCES);
                res = IOD_ERROR_SET;
            } else {
                // Points into the context's own copy of the request, which stays in place until
                // the next Connect overwrites it. The size is not kept: connBuild bounds each
                // block by the end of the copy.
                ctx.ppIOCRBlockReq[cr.cntBlockIocr++] = block.data();
            }
            break;
        case CM_ALARM_CR_BLOCK_REQ:
            // An index and not a pointer; the alarm endpoint is opened in connBuild, after the
            // IOCRs.
            cr.idxAlarmCr = cr.idxReq;
            cr.flgAlarmCr = OXEL_TRUE;
            break;
        case CM_EXPSUB_BLOCK_REQ:
            // Expected submodules are stored for a relation, so the ARBlockReq must stand ahead of
            // them in the request.
            if (cr.pAr == nullptr) {
                oxel_logErr("ExpectedSubmoduleBlockReq without AR");
                statusSet(pStatus, ERR_CODE_IOD_CONNECT_RES, ERR_CODE1_CMRPC, ERR_CODE2_UNKNOWN_BLOCKS);
                res = IOD_ERROR_SET;
                break;
            }
            // Several such blocks may follow one another; the flag set below lets the start event
            // out once, ahead of the first.
            if (cr.flgBlkExp != OXEL_TRUE) {
                (void)raise(pPnio, IOD_CB_CONNECT_REQUEST_EXP_START, cr.pAr);
            }
            res = PD_processExpSubModBlock(pPnio, cr.pAr, block, pStatus);
            cr.flgBlkExp = OXEL_TRUE;
            if (res == PN_OK_DELAYED) {
                // No resume exists: the walk ends here like any refusal.
                oxel_logErr("delayed expected submodule answer refused");
                statusSet(pStatus, ERR_CODE_IOD_CONNECT_RES, ERR_CODE1_CMRPC, ERR_CODE2_OUT_OF_RESOURCES);
                res = IOD_ERROR_SET;
            } else if (res != IOD_OK) {
                res = IOD_ERROR_SET;
            }
            break;
        case CM_MCR_BLOCK_REQ:
            // A known type that is not served: reported as lack of resources, not as an unknown
            // block.
            statusSet(pStatus, ERR_CODE_IOD_CONNECT_RES, ERR_CODE1_CMRPC, ERR_CODE2_OUT_OF_RESOURCES);
            res = IOD_ERROR_SET;
            break;
        default:
            oxel_logErr("Unsupported block type: 0x%x", type);
            statusSet(pStatus, ERR_CODE_IOD_CONNECT_RES, ERR_CODE1_CMRPC, ERR_CODE2_UNKNOWN_BLOCKS);
            res = IOD_NOT_SUPPORTED;
            break;
        }
        // The first refusal ends the walk. What was already written to the answer is dropped,
        // since a refused Connect is sent with length 0.
        if (res != IOD_OK) {
            return res;
        }
        // Cannot go below zero, because the block was checked to fit into the rest; a size of at
        // least 6 bytes makes each round advance.
        cr.lenReq = static_cast<uint16_t>(cr.lenReq - size);
        cr.idxReq += size;
    }
    return IOD_OK;
}

// Steps 3 to 8: the blocks processed after the walk; *pPending the
// ModuleDiffBlock's length not yet added.
IOD_STATUS_T connBuild(PN_INSTANCE_T* pPnio, std::span<uint8_t> area, uint16_t* pPending)
{
    PN_INSTANCE_CTX_T& ctx = pPnio->ctx;
    PN_INSTANCE_CTX_CONN_REQ_T& cr = ctx.connReq;
    ERROR_STATUS_T* pStatus = cr.pStatus;
    *pPending = 0;
    connSetState(cr, PN_CTX_CONN_REQ_STATE_FIN);
    // The walk sets flgBlkExp only with a relation present, so the event carries one although the
    // test for NULL comes after it.
    if (cr.flgBlkExp == OXEL_TRUE) {
        (void)raise(pPnio, IOD_CB_CONNECT_REQUEST_EXP_FINISH, cr.pAr);
    }
    AR_T* pAR = cr.pAr;
    if (pAR == nullptr) {
        // A positive answer without a relation would report a failure as success.
        oxel_logErr("connect request without ARBlockReq");
        statusSet(pStatus, ERR_CODE_IOD_CONNECT_RES, ERR_CODE1_CMRPC, ERR_CODE2_UNKNOWN_BLOCKS);
        return IOD_ERROR_SET;
    }
    // From lenCopy, not lenReq: the walk has counted lenReq down to zero.
    const uint8_t* pEnd = cr.pReq + cr.lenCopy;
    // Each call appends its answer block at idxRes and reports the length, so the answers stand in
    // the order of the requests.
    for (unsigned i = 0; i < cr.cntBlockIocr; i++) {
        const uint8_t* pBlk = ctx.ppIOCRBlockReq[i];
        uint16_t len = 0;
        if (IO_processIOCRBlock(pPnio, pAR, std::span<const uint8_t>(pBlk, static_cast<size_t>(pEnd - pBlk)),
                                area.subspan(cr.idxRes), pStatus, &len) != IOD_OK) {
            return IOD_ERROR_SET;
        }
        cr.idxRes += len;
    }
    if (cr.flgAlarmCr == OXEL_TRUE) {
        uint16_t len = 0;
        const std::span<const uint8_t> blk(cr.pReq + cr.idxAlarmCr, cr.lenCopy - cr.idxAlarmCr);
        if (PN_alarmOpenEp(pPnio, pAR, pAR->cmInitiatorMAC, blk, &len, area.subspan(cr.idxRes), pStatus) != IOD_OK) {
            return IOD_ERROR_SET;
        }
        cr.idxRes += len;
    }
    // Without its output CR a relation would have no watchdog to end it.
    if (IO_checkArCrs(pPnio, pAR, pStatus) != IOD_OK) {
        return IOD_ERROR_SET;
    }
    // The block is written at idxRes at once, but its length is handed back apart from idxRes. The
    // returned length does not tell a failure; the status does.
    if (cr.flgBlkExp == OXEL_TRUE) {
        *pPending = PD_createModDiffBlock(pPnio, pAR, area.subspan(cr.idxRes), pStatus);
        if (pStatus->errorCode1 != 0) {
            return IOD_ERROR_SET;
        }
    }
    // In this startup mode another block follows, so the ModuleDiffBlock has to be counted now, or
    // the ARServerBlock would be written over it.
    if (hasProp(pAR, PN_AR_PROP_STARTUP_MODE)) {
        cr.idxRes += *pPending;
        *pPending = 0;
        const uint16_t len = PN_ctxArServerBlkRes(area.subspan(cr.idxRes));
        if (len == 0) {
            statusSet(pStatus, ERR_CODE_IOD_CONNECT_RES, ERR_CODE1_CMRPC, ERR_CODE2_OUT_OF_RESOURCES);
            return IOD_ERROR_SET;
        }
        cr.idxRes += len;
    }
    // The handler finds an empty status and may fill it. An ErrorCode1 it sets refuses the Connect
    // even when it returns IOD_OK, since PN_ctxConnReqProcess looks at both.
    memset(pStatus, 0, sizeof(*pStatus));
    IOD_CALLBACK_DATA_T el1{};
    el1.pErrStat = pStatus;
    const IOD_STATUS_T resCb = raise(pPnio, IOD_CB_CONNECT_FINISH, pAR, el1);
    if (resCb == PN_OK_DELAYED) {
        oxel_logErr("delayed connect finish refused");
        statusSet(pStatus, ERR_CODE_IOD_CONNECT_RES, ERR_CODE1_CMRPC, ERR_CODE2_OUT_OF_RESOURCES);
        return IOD_ERROR_SET;
    }
    // Results that are not errors count as agreement, not just IOD_OK.
    return PN_RES_ERR(resCb) ? IOD_ERROR_SET : IOD_OK;
}

// ---------------------------------------------------------------------------
// Control and release

// The controller's answer to the device's ApplicationReady (0x8112) or plug
// ready (0x8113) call: taken only for an AR waiting for it, with its session
// key, from its controller, on the activity of its own call.
IOD_STATUS_T ctrlAnswer(PN_INSTANCE_T* pPnio, const RPC_SESSION_INFO_T* pSes, const CTRL_BLOCK_T& b)
{
    const bool plug = b.type == CM_IOX_CTRLBLK_PLUG_RES;
    AR_T* pAR = AR_findAR(pPnio, b.arUUID);
    if (pAR == nullptr) {
        if (plug) {
            oxel_logErr("PlugReady.rsp received for unknown AR UUID");
        } else {
            oxel_logErr("AppReady.rep received for unknown AR UUID");
        }
        return IOD_OK;
    }
    // One entry per relation, indexed by its id and written by IOD_sendApplReady.
    PN_CTX_APPL_READY_CALL_T& call = pPnio->ctx.pApplReadyCall[pAR->id];
    // The generation rules out a call made for an earlier relation in the same entry, the activity
    // UUID an earlier call of this one, and the address an answer from another station. The order
    // matters: pSes is tested for NULL before it is used.
    const bool ours = pSes != nullptr && call.outstanding == OXEL_TRUE && call.generation == pAR->generation &&
                      memcmp(&call.activityUUID, &pSes->rspActivityUUID, sizeof(UUID_T)) == 0 &&
                      pAR->rpcPeer.valid == OXEL_TRUE && pSes->netAddr.remoteIp == pAR->rpcPeer.netAddr.remoteIp;
    // An answer that does not match is dropped with IOD_OK and changes nothing; the timer keeps
    // running for the right one.
    if (pAR->state != CMDEV_W_RDYC || b.sessionKey != pAR->sessionKey || !ours) {
        oxel_logWarn("answer 0x%x for AR [%d] ignored: not its outstanding call", b.type, pAR->id);
        return IOD_OK;
    }
    // Cleared before anything else happens, so a repeated answer no longer matches and cannot
    // raise the event twice.
    call.outstanding = OXEL_FALSE;
    // Left running, the timer would end in cmiToutCB_appReady and delete the relation although its
    // controller has answered.
    if (!arTimerStop(pAR)) {
        oxel_logWarn("AR Timer failed to stop");
    }
    IOD_STATUS_T res = IOD_OK;
    if (!plug) {
        // From now on prmEndRefused leaves the supervision to the output watchdog.
        pAR->flgAppReady = OXEL_TRUE;
        // In this startup mode the cyclic data begin only now. It has to come before the
        // watchdogs, because a watchdog starts only on an endpoint that is already ACTIVE.
        if (hasProp(pAR, PN_AR_PROP_STARTUP_MODE)) {
            IO_startCyclicComm(pAR);
        }
        // From here on the controller is expected to send its outputs.
        IO_startWatchdogs(pAR);
        res = raise(pPnio, IOD_CB_APPL_READY, pAR);
    } else {
        res = raise(pPnio, IOD_CB_PLUG_READY, pAR);
    }
    // Ends the freeze that IOD_sendApplReady began, and does so before PN_diagTriggerAlarm, so
    // that the alarms triggered there find it lifted.
    pAR->flgAlarmFreeze = OXEL_FALSE;
    if (!plug) {
        (void)PN_diagTriggerAlarm(pPnio);
    }
    return res;
}

// The ApplicationReady (type 0) or plug ready (type 1) armed, and the
// activity timeout guarding it from now on, counted from when the call is
// due: nothing else ends a relation whose call cannot be sent, nor one
// whose controller holds its outputs until it has answered.
void applReadyArm(PN_INSTANCE_T* pPnio, AR_T* pAR, uint16_t type, uint16_t plugHandle)
{
    RPC_setAppReadyData(pPnio, pAR, type, plugHandle);
    // The delay until the call is due is added to the activity time. IOD_sendApplReady arms the
    // timer again, without the extra, once the call is out.
    if (arTimerArm(pAR, cmiToutCB_appReady, PN_RPC_APPL_READY_DELAY) != IOD_OK) {
        oxel_logErr("error starting timer for CMI timout callback");
    }
}

// The end of a (plug) parameterisation, steps 2.1 to 2.4.
void prmEnd(AR_T* pAR)
{
    if (!arTimerStop(pAR)) {
        oxel_logErr("AR Timer stop failed");
    }
    // Remembered before the state is overwritten: CMDEV_W_PIND means that no write has started the
    // cyclic data yet, while in CMDEV_W_PIND_IOACT they run already and must not be started twice.
    const bool start = pAR->state == CMDEV_W_PIND;
    pAR->state = CMDEV_W_ARDY;
    // A new end of parameterisation clears an earlier refusal; the application's answer to this
    // one decides afresh.
    pAR->flgPrmEndRefused = OXEL_FALSE;
    if (start && !hasProp(pAR, PN_AR_PROP_STARTUP_MODE)) {
        IO_startCyclicComm(pAR);
    }
}

// An end of parameterisation the application refused sends no
// ApplicationReady. Before the data exchange the output watchdog waits for a
// first output frame, so only the activity timeout ends the relation if its
// controller then goes away, and each of its requests restarts it as during
// the parameterisation; in the data exchange the watchdog does.
void prmEndRefused(AR_T* pAR)
{
    if (pAR->flgAppReady == OXEL_TRUE) {
        return;
    }
    // Makes inParameterisation true although the state is CMDEV_W_ARDY, and through it lets each
    // further request restart the timer.
    pAR->flgPrmEndRefused = OXEL_TRUE;
    if (arTimerArm(pAR, cmiToutCB_wrReq) != IOD_OK) {
        oxel_logErr("error starting timer for CMI timeout callback");
    }
}

// The length test of control and release: the request is exactly one block.
bool lengthOk(std::span<const uint8_t> in, CTRL_BLOCK_T* pBlk)
{
    // Sets the type alone and leaves the other fields as they were. A BlockLength of 28 passes
    // only with 32 bytes of input: trailing bytes are refused as well as missing ones.
    OXEL_WIRE_READER_T r(in);
    pBlk->type = r.be16();
    const uint32_t blockLen = r.be16();
    return r.ok() && blockLen + PN_BLOCK_HEADER_TYPE_LEN_SIZE == in.size();
}

// A Control or Release request: exactly one block of one of the service's
// two types, carried out by processBlockReq; refusals carry errorCode.
IOD_STATUS_T blockServ(PN_INSTANCE_T* pPnio, const char* pService, std::span<const uint8_t> in, uint16_t type1,
                       uint16_t type2, uint8_t errorCode, std::span<uint8_t> res, uint16_t* pOutDataLen,
                       ERROR_STATUS_T* pErrorStatus)
{
    CTRL_BLOCK_T b{};
    if (!lengthOk(in, &b)) {
        statusSet(pErrorStatus, errorCode, ERR_CODE1_FAU_CTRL_BLOCK_CONNECT, ERR_CODE2_PARAM_BLOCK_LENGTH);
        return IOD_ERROR_SET;
    }
    // A service with a single request type passes it twice.
    if (b.type != type1 && b.type != type2) {
        oxel_logErr("unsupported %s block type: 0x%x", pService, b.type);
        statusSet(pErrorStatus, errorCode, ERR_CODE1_CMRPC, ERR_CODE2_UNKNOWN_BLOCKS);
        return IOD_ERROR_SET;
    }
    const IOD_STATUS_T result = processBlockReq(pPnio, in, res, pOutDataLen, pErrorStatus);
    // processBlockReq fills the other three bytes; it does not know which service called it.
    if (result == IOD_ERROR_SET) {
        pErrorStatus->errorCode = errorCode;
    }
    return result;
}

} // namespace

// ---------------------------------------------------------------------------

IOD_STATUS_T CM_init(PN_INSTANCE_T* pPnio)
{
    PN_INSTANCE_CTX_T& ctx = pPnio->ctx;
    const PN_INSTANCE_CFG_T* pCfg = pPnio->pCfg;
    // Multiplied in 64 bits so that a large setting is refused rather than wrapped. Zero is
    // refused too: a relation needs its IOCRs.
    const uint64_t sizeIocr = static_cast<uint64_t>(pCfg->numIocrBlocksMax) * sizeof(ctx.ppIOCRBlockReq[0]);
    if (sizeIocr == 0 || sizeIocr > OXEL_MAX_U32 ||
        OXEL_RES_ERR(oxel_memCalloc(&ctx.ppIOCRBlockReq, static_cast<uint32_t>(sizeIocr)))) {
        oxel_logErr("failed to allocate IOCR block storage");
        return IOD_ALLOC_ERR;
    }
    if (OXEL_RES_ERR(oxel_lockCreate(OXEL_LOCK_BINARY, &ctx.pLock, 0, 1, OXEL_ID_PNIO_CTX))) {
        oxel_logErr("failed to create context lock");
        return IOD_LOCK_CREATE_FAILED;
    }
    // PN_ctxConnReqInit bounds the request by the same sum; the two must stay equal, or the copy
    // could run past this buffer. The limit of 65536 fits the 16-bit lengths used for requests.
    const uint64_t sizeMirror = static_cast<uint64_t>(pCfg->sizeRpcFragMaxReqLen) + PN_RPC_DATA_OFF;
    if (sizeMirror > OXEL_MAX_U16 + 1ull ||
        OXEL_RES_ERR(oxel_memCalloc(&ctx.connReq.pReq, static_cast<uint32_t>(sizeMirror)))) {
        oxel_logErr("failed to allocate connect request mirror buffer");
        return IOD_ALLOC_ERR;
    }
    // Indexed by the relation's id, hence one entry for each of numArMax; with no relations
    // configured nothing is allocated.
    const uint64_t sizeCalls = static_cast<uint64_t>(pCfg->numArMax) * sizeof(PN_CTX_APPL_READY_CALL_T);
    if (pCfg->numArMax != 0 && (sizeCalls > OXEL_MAX_U32 ||
                                OXEL_RES_ERR(oxel_memCalloc(&ctx.pApplReadyCall, static_cast<uint32_t>(sizeCalls))))) {
        oxel_logErr("failed to allocate application ready calls");
        return IOD_ALLOC_ERR;
    }
    ctx.connReq.state = PN_CTX_CONN_REQ_STATE_INIT;
    // Comes last, when the storage the services work on exists.
    return RPC_init(pPnio);
}

// Entry for both directions: pOutDataLen is NULL when the PDU is the controller's answer to a call
// of ours. For Read and Write pOutData must have room for sizeRpcFragMaxReqLen bytes, for Control
// and Release for one control block. A length of PN_LEN_SEND_NO_RESPONSE tells the caller that the
// answer is sent elsewhere.
IOD_STATUS_T CM_processServReqPDU(PN_INSTANCE_T* pPnio, uint8_t serviceNum, RPC_SESSION_INFO_T* pSessionId,
                                  const uint8_t* pInData, uint16_t inDataLen, uint8_t* pOutData,
                                  uint16_t* pOutDataLen, ERROR_STATUS_T* pErrorStatus)
{
    const CM_SERV_REQ_HOOK_T hook = mpServReqHook.load();
    if (hook != nullptr) {
        return hook(pPnio, serviceNum, pSessionId, pInData, inDataLen, pOutData, pOutDataLen, pErrorStatus);
    }
    OXEL_HALT_IF_NULL(pErrorStatus);
    memset(pErrorStatus, 0, sizeof(*pErrorStatus));
    // A NULL pointer becomes an empty input whatever the length says, and the length tests of the
    // services refuse it.
    const std::span<const uint8_t> in(pInData, (pInData == nullptr) ? 0 : inDataLen);
    const bool response = pOutDataLen == nullptr;
    if (pOutDataLen != nullptr) {
        *pOutDataLen = 0;
    }
    // A response is judged by its own checks first: one that is not the
    // answer to our call must change nothing, the AR timer included.
    AR_T* pAR = nullptr;
    // Fewer than 24 bytes hold no whole ARUUID: the reader fails, no relation is looked up, and no
    // timer is touched.
    OXEL_WIRE_READER_T r(in);
    r.skip(CM_ARUUID_OFS);
    const std::span<const uint8_t> arUuid = r.bytes(sizeof(UUID_T));
    if (serviceNum != PN_RPC_CONNECT && !response && r.ok()) {
        pAR = AR_findAR(pPnio, arUuid.data());
        // For a relation with either property only a Read or Write stops the timer; for any other
        // relation each service does. It is armed again behind the switch.
        const bool special = pAR != nullptr && hasProp(pAR, PN_AR_PROP_DEVICE_ACCESS | PN_AR_PROP_STARTUP_MODE);
        // Past the parameterisation the timer waits for the ApplicationReady
        // to go out and be answered: only that answer (or the teardown) ends it.
        if (pAR != nullptr && (!special || serviceNum == PN_RPC_READ || serviceNum == PN_RPC_WRITE) &&
            (hasProp(pAR, PN_AR_PROP_DEVICE_ACCESS) || inParameterisation(pAR)) && !arTimerStop(pAR)) {
            oxel_logWarn("AR Timer failed to stop");
        }
    }
    pPnio->ctx.activeServNum = serviceNum;
    IOD_STATUS_T res = IOD_OK;
    switch (serviceNum) {
    case PN_RPC_CONNECT:
        if (response || pSessionId == nullptr) {
            return IOD_NOT_SUPPORTED;
        }
        // Sends its own answer in every case, so the caller is told to send none. pErrorStatus is
        // used only when the request cannot be taken up.
        PN_ctxConnReqInit(pPnio, pSessionId, in.data(), static_cast<uint16_t>(in.size()), pErrorStatus);
        *pOutDataLen = PN_LEN_SEND_NO_RESPONSE;
        return IOD_OK;
    case PN_RPC_RELEASE:
        if (response) {
            return IOD_OK;
        }
        res = processReleaseServ(pPnio, in.data(), static_cast<uint16_t>(in.size()), pOutData, pOutDataLen,
                                 pErrorStatus);
        break;
    case PN_RPC_READ:
    case PN_RPC_READIMPLICIT:
        if (response) {
            return IOD_OK;
        }
        res = PN_recProcessRecRead(pPnio, in, std::span<uint8_t>(pOutData, pPnio->pCfg->sizeRpcFragMaxReqLen),
                                   pErrorStatus, pOutDataLen, pSessionId,
                                   (serviceNum == PN_RPC_READIMPLICIT) ? OXEL_TRUE : OXEL_FALSE);
        // Folded into the one value that keeps the status bytes further down; any other result
        // would have them cleared.
        if (res != IOD_OK && *pOutDataLen != PN_LEN_SEND_NO_RESPONSE) {
            res = IOD_ERROR_SET;
        }
        break;
    case PN_RPC_WRITE:
        if (response || pSessionId == nullptr) {
            return IOD_OK;
        }
        // The answer goes out when the last write is finished, which may be long after this
        // return.
        writeServ(pPnio, pSessionId, pAR, in, std::span<uint8_t>(pOutData, pPnio->pCfg->sizeRpcFragMaxReqLen));
        *pOutDataLen = PN_LEN_SEND_NO_RESPONSE;
        break;
    case PN_RPC_CONTROL:
        // The one service that accepts an answer: processControlServ tells the two directions
        // apart by pOutDataLen.
        res = processControlServ(pPnio, pSessionId, in.data(), static_cast<uint16_t>(in.size()), pOutData,
                                 pOutDataLen, pErrorStatus);
        break;
    default:
        oxel_logErr("unsupported RPC request: %u", serviceNum);
        res = IOD_NOT_SUPPORTED;
        break;
    }
    // The service may have deleted the relation, as a Release does. The timer is restarted only if
    // the UUID still leads to the same entry.
    if (pAR != nullptr && AR_findAR(pPnio, pAR->arUUID) == pAR) {
        PN_ctxActRestart(pPnio, pAR);
    }
    if (response) {
        return res;
    }
    // An answer already sent (or sent later) owns its status bytes.
    if (*pOutDataLen == PN_LEN_SEND_NO_RESPONSE) {
        return res;
    }
    // IOD_ERROR_SET alone says that the status bytes hold a refusal; with any other result,
    // whatever a service left there is cleared.
    if (res != IOD_ERROR_SET) {
        memset(pErrorStatus, 0, sizeof(*pErrorStatus));
    }
    // PN_ctxActRestart passes over device-access relations, so their timer, stopped above, is
    // armed again here.
    if (pAR != nullptr && hasProp(pAR, PN_AR_PROP_DEVICE_ACCESS) &&
        (serviceNum == PN_RPC_READ || serviceNum == PN_RPC_WRITE) && AR_findAR(pPnio, pAR->arUUID) == pAR) {
        (void)PN_ctxActMonitor(pAR);
    }
    return res;
}

// Claims the single connect context, copies the request into it and processes it before returning.
// Exactly one Connect can be in work: one that arrives meanwhile, or is too long, is refused at
// once and leaves the context untouched.
void PN_ctxConnReqInit(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSession, const uint8_t* pInData,
                       uint16_t inDataLen, ERROR_STATUS_T* pErrorStatus)
{
    PN_INSTANCE_CTX_T& ctx = pPnio->ctx;
    PN_INSTANCE_CTX_CONN_REQ_T& cr = ctx.connReq;
    bool accepted = false;
    if (OXEL_RES_ERR(oxel_lockGet(ctx.pLock, OXEL_LOCK_INFINITE))) {
        oxel_logErr("failed to aquire context lock");
    } else {
        const size_t room = static_cast<size_t>(pPnio->pCfg->sizeRpcFragMaxReqLen) + PN_RPC_DATA_OFF;
        if (cr.state != PN_CTX_CONN_REQ_STATE_INIT) {
            oxel_logDbg("only one connect request can be actively processed");
        } else if (inDataLen > room) {
            oxel_logDbg("connect request larger than max RPC fragmentation len");
        } else {
            // Saved across the reset below, which would otherwise lose the buffer allocated in
            // CM_init.
            uint8_t* pReq = cr.pReq;
            cr = PN_INSTANCE_CTX_CONN_REQ_T{};
            cr.pReq = pReq;
            connSetState(cr, PN_CTX_CONN_REQ_STATE_PROCESS);
            cr.pSession = pSession;
            if (inDataLen != 0) {
                // Copied because the answer is built in the session's PDU, where an assembled
                // request may lie; the walk must not read what the answer has overwritten.
                memcpy(cr.pReq, pInData, inDataLen);
            }
            cr.lenReq = inDataLen;
            cr.lenCopy = inDataLen;
            const std::span<uint8_t> pdu = PN_rpcSesPdu(pPnio, pSession);
            // Points straight at the status place in the PDU, so a refusal written during the walk
            // goes out with the answer and needs no copying.
            cr.pStatus = reinterpret_cast<ERROR_STATUS_T*>(pdu.data() + PN_RPC_NDR_OFF);
            cr.pResData = pdu.data() + PN_RPC_DATA_OFF;
            // Holds the session while the context points to it; connEnd lets it go.
            PN_rpcSesCtrlKeep(pSession, OXEL_TRUE);
            accepted = true;
        }
        // Released before the event is raised and taken again in PN_ctxConnReqProcess. In between,
        // the PROCESS state keeps other requests out.
        oxel_lockPut(ctx.pLock);
    }
    if (!accepted) {
        statusSet(pErrorStatus, ERR_CODE_IOD_CONNECT_RES, ERR_CODE1_CMRPC, ERR_CODE2_OUT_OF_RESOURCES);
        if (RPC_sendResponse(pPnio, pSession, 0) != IOD_OK) {
            oxel_logErr("failed to send error status response");
        }
        return;
    }
    // Raised without a relation: none exists before the walk reaches the ARBlockReq.
    IOD_CALLBACK_T cb;
    memset(&cb, 0, sizeof(cb));
    (void)PN_arCallback(pPnio, IOD_CB_CONNECT_REQUEST, &cb);
    (void)PN_ctxConnReqProcess(pPnio);
}

// Runs the walk and the build under the context lock, then either deletes the relation and answers
// with a status, or sets its state and answers with the blocks. Needs the PROCESS state left by
// PN_ctxConnReqInit. Once past the state check, each way out goes through connEnd, or the context
// would stay occupied.
IOD_STATUS_T PN_ctxConnReqProcess(PN_INSTANCE_T* pPnio)
{
    PN_INSTANCE_CTX_T& ctx = pPnio->ctx;
    PN_INSTANCE_CTX_CONN_REQ_T& cr = ctx.connReq;
    if (OXEL_RES_ERR(oxel_lockGet(ctx.pLock, OXEL_LOCK_INFINITE))) {
        oxel_logErr("failed to aquire context lock");
        if (cr.state != PN_CTX_CONN_REQ_STATE_PROCESS) {
            return IOD_WRONG_STATE;
        }
        if (cr.pAr != nullptr) {
            AR_deleteAR(pPnio, cr.pAr, 0, OXEL_FALSE);
        }
        // Also without the lock the controller gets a refusal, and the context goes back to INIT.
        statusSet(cr.pStatus, ERR_CODE_IOD_CONNECT_RES, ERR_CODE1_CMRPC, ERR_CODE2_OUT_OF_RESOURCES);
        return connEnd(pPnio, 0, false);
    }
    if (cr.state != PN_CTX_CONN_REQ_STATE_PROCESS || cr.pSession == nullptr) {
        oxel_logWarn("called in wrong state");
        oxel_lockPut(ctx.pLock);
        return IOD_WRONG_STATE;
    }
    const std::span<uint8_t> area = answerArea(pPnio, cr.pSession);
    ERROR_STATUS_T* pStatus = cr.pStatus;
    IOD_STATUS_T res = connWalk(pPnio, area);
    uint16_t pending = 0;
    if (res == IOD_OK) {
        res = connBuild(pPnio, area, &pending);
    }
    AR_T* pAR = cr.pAr;
    uint16_t answerLen = 0;
    IOD_STATUS_T resFinal = IOD_OK;
    // Two signs of a refusal: a result, or an ErrorCode1 that a handler set while returning
    // IOD_OK.
    if (res != IOD_OK || pStatus->errorCode1 != 0) {
        if (pStatus->errorCode1 == 0 && pStatus->errorCode2 == 0) {
            // A refusal that named no cause is still a refusal.
            statusSet(pStatus, ERR_CODE_IOD_CONNECT_RES, ERR_CODE1_CMRPC, ERR_CODE2_OUT_OF_RESOURCES);
        }
        if (pAR != nullptr) {
            const int noAlarm = (pStatus->errorCode1 == ERR_CODE1_FAU_AR_BLOCK_REQ) ? OXEL_TRUE : OXEL_FALSE;
            AR_deleteAR(pPnio, pAR, 0, noAlarm);
            oxel_logErr("AR_deleteAR([%s], %x, %u)", uuidToString(pAR->arUUID), 0u, static_cast<unsigned>(noAlarm));
        }
        // Set for every refusal, because the blocks' own checks may have filled in ErrorCode1 and
        // ErrorCode2 alone.
        pStatus->errorCode = ERR_CODE_IOD_CONNECT_RES;
        pStatus->errorDecode = ERR_DECODE_PNIO;
        oxel_logErr("status: 0x%x", statusU32(*pStatus));
        // Only a malformed block is reported to the caller as an error of its own; for other
        // refusals the result is that of sending the answer.
        if (res == IOD_OVERFLOW_ERR) {
            resFinal = IOD_OVERFLOW_ERR;
        }
    } else {
        // The ModuleDiffBlock already stands behind idxRes and is just added: 100 bytes of blocks
        // and 40 pending make an answer of 140. After the startup-mode branch pending is 0.
        answerLen = static_cast<uint16_t>(cr.idxRes + pending);
        pAR->state = CMDEV_W_PIND;
        // Armed before the answer is sent, so the controller's silence is measured from the start.
        resFinal = arTimerArm(pAR, cmiToutCB_wrReq);
        if (resFinal != IOD_OK) {
            oxel_logErr("error starting timer for CMI timeout callback");
        }
        (void)PN_recPDPortDataParamStartAr(pPnio, pAR);
    }
    // The relation's error outranks one from sending, as the later of the two would hide it.
    const IOD_STATUS_T resSend = connEnd(pPnio, answerLen, true);
    return (resFinal != IOD_OK) ? resFinal : resSend;
}

uint16_t PN_ctxArServerBlkRes(std::span<uint8_t> room)
{
    OXEL_WIRE_WRITER_T w(room);
    // The length is not known yet; PN_blockEnd fills it in at the mark.
    const size_t mark = PN_blockBegin(w, CM_AR_SERVER_BLOCK_RES, CM_BLOCK_VER_HIGH, CM_BLOCK_VER_LOW);
    OXEL_CM_VAR_T* pVar = nullptr;
    if (OXEL_RES_ERR(oxel_cmGetVarById(PN_OXEL_CM_MOD_ID, PN_OXEL_CM_VAR_STATION_NAME, &pVar)) || pVar == nullptr) {
        // Without a station name the block is still complete, with a name length of 0.
        w.be16(0);
    } else {
        (void)oxel_cmLockVar(PN_OXEL_CM_MOD_ID, PN_OXEL_CM_VAR_STATION_NAME);
        // Size and bytes are read under the variable's lock, so they belong to the same name. A
        // size beyond 16 bits is written as an empty name.
        const uint32_t len = (pVar->curSize > OXEL_MAX_U16) ? 0 : pVar->curSize;
        w.be16(static_cast<uint16_t>(len));
        w.bytes(oxel_cmVarData(pVar), len);
        (void)oxel_cmUnlockVar(PN_OXEL_CM_MOD_ID, PN_OXEL_CM_VAR_STATION_NAME);
    }
    // Before PN_blockEnd, so that the padding counts in BlockLength: a name of 5 bytes ends at 6 +
    // 2 + 5 = 13, is filled up to 16, and BlockLength becomes 12.
    w.align(4);
    PN_blockEnd(w, mark);
    // Zero means that the block did not fit; connBuild turns it into a refusal.
    return w.ok() ? static_cast<uint16_t>(w.pos()) : 0;
}

IOD_STATUS_T PN_ctxActMonitor(AR_T* pAr)
{
    const CM_ACT_MONITOR_HOOK_T hook = mpActMonitorHook.load();
    if (hook != nullptr) {
        return hook(pAr);
    }
    if (pAr == nullptr || pAr->pTmr == nullptr) {
        return IOD_NULLPTR_ERR;
    }
    // Without the extra time that silenceArm grants while a record answer is owed.
    return arTimerArm(pAr, cmiToutCB_wrReq);
}

// Device-access relations are left out: they are watched through PN_ctxActMonitor after an
// answered request.
OXEL_BOOL_T PN_ctxAwaitsController(const AR_T* pAR)
{
    return (!hasProp(pAR, PN_AR_PROP_DEVICE_ACCESS) && inParameterisation(pAR)) ? OXEL_TRUE : OXEL_FALSE;
}

void PN_ctxActRestart(PN_INSTANCE_T* pPnio, AR_T* pAR)
{
    if (PN_ctxAwaitsController(pAR) == OXEL_TRUE) {
        silenceArm(pPnio, pAR);
    }
}

IOD_STATUS_T processControlServ(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSession, const uint8_t* pInData,
                                uint16_t inDataLen, uint8_t* pOutData, uint16_t* pOutDataLen,
                                ERROR_STATUS_T* pErrorStatus)
{
    const std::span<const uint8_t> in(pInData, (pInData == nullptr) ? 0 : inDataLen);
    // With a place for an answer length this is a request of the controller; without one it is the
    // reply to our own call, to which nothing is answered.
    if (pOutDataLen != nullptr) {
        return blockServ(pPnio, "control", in, CM_IOD_CTRLBLK_CONN_REQ, CM_IOD_CTRLBLK_PLUG_REQ,
                         ERR_CODE_IODX_CONTROL_RES, std::span<uint8_t>(pOutData, CM_CTRL_BLOCK_SIZE), pOutDataLen,
                         pErrorStatus);
    }
    CTRL_BLOCK_T b{};
    if (!lengthOk(in, &b)) {
        oxel_logWarn("answer of %u bytes to our call ignored", inDataLen);
        return IOD_ARGSLEN_INVALID;
    }
    // The type is tested first, then the whole block is read, then its length compared, so
    // ctrlAnswer gets a completely filled block.
    if ((b.type != CM_IOX_CTRLBLK_APP_READY_RES && b.type != CM_IOX_CTRLBLK_PLUG_RES) || !ctrlBlockRead(in, &b) ||
        b.length != CM_CTRL_BLOCK_LEN) {
        oxel_logWarn("answer block 0x%x to our call ignored", b.type);
        return IOD_NOT_SUPPORTED;
    }
    return ctrlAnswer(pPnio, pSession, b);
}

IOD_STATUS_T processReleaseServ(PN_INSTANCE_T* pPnio, const uint8_t* pInData, uint16_t inDataLen,
                                uint8_t* pOutData, uint16_t* pOutDataLen, ERROR_STATUS_T* pErrorStatus)
{
    const std::span<const uint8_t> in(pInData, (pInData == nullptr) ? 0 : inDataLen);
    return blockServ(pPnio, "release", in, CM_IOD_RELEASE_BLK_REQ, CM_IOD_RELEASE_BLK_REQ,
                     ERR_CODE_IOD_RELEASE_RES, std::span<uint8_t>(pOutData, CM_CTRL_BLOCK_SIZE), pOutDataLen,
                     pErrorStatus);
}

// Checks the block field by field, carries the request out and writes the 32-byte response. The
// variable check holds the ErrorCode2 of the failing field, 0 while none has failed. blockServ
// adds the ErrorCode.
IOD_STATUS_T processBlockReq(PN_INSTANCE_T* pPnio, std::span<const uint8_t> req, std::span<uint8_t> res,
                             uint16_t* pOutLen, ERROR_STATUS_T* pErrorStatus)
{
    OXEL_HALT_IF_NULL(pOutLen);
    *pOutLen = 0;
    CTRL_BLOCK_T b{};
    uint8_t check = 0;
    // BlockLength first: nothing behind it is read unless the block is whole.
    OXEL_WIRE_READER_T hdr(req);
    b.type = hdr.be16();
    b.length = hdr.be16();
    if (!hdr.ok() || b.length != CM_CTRL_BLOCK_LEN || !ctrlBlockRead(req, &b)) {
        check = 1;
    } else if (b.verHigh != CM_BLOCK_VER_HIGH) {
        check = 2;
    } else if (b.verLow != CM_BLOCK_VER_LOW) {
        check = 3;
    } else if (b.reserved1 != 0) {
        check = 4;
    }
    AR_T* pAR = nullptr;
    if (check == 0) {
        // Existence comes before the session key: an unknown relation is 5, a wrong key for a
        // known one is 6.
        pAR = AR_findAR(pPnio, b.arUUID);
        if (pAR == nullptr) {
            oxel_logWarn("AR [%s] not found", uuidToString(b.arUUID));
            check = 5;
        } else if (b.sessionKey != pAR->sessionKey) {
            check = 6;
        }
    }
    // Says that the request was carried out and a response block is due; it can be true together
    // with a failed check.
    bool done = false;
    uint16_t resType = 0;
    uint16_t resReserved2 = 0;
    if (check == 0) {
        switch (b.type) {
        case CM_IOD_CTRLBLK_CONN_REQ:
            resType = CM_IOD_CTRLBLK_CONN_RES;
            if (b.reserved2 != 0) {
                check = 7;
            } else if (b.controlCmd != CM_CNTRLCMD_PRM_END) {
                check = 8;
            } else {
                // Ahead of the event, so the handler finds the relation in CMDEV_W_ARDY with its
                // timer stopped.
                prmEnd(pAR);
                PN_recRdLogBookAddEntry(pPnio, b.arUUID, pErrorStatus, 0);
                // The application's refusal does not change the answer to the controller; it
                // decides whether an ApplicationReady will follow.
                if (raise(pPnio, IOD_CB_END_OF_PARAM, pAR) == IOD_OK) {
                    applReadyArm(pPnio, pAR, 0, 0);
                } else {
                    prmEndRefused(pAR);
                }
                pPnio->rpc.auto_paramEndSync = OXEL_TRUE;
                done = true;
            }
            break;
        case CM_IOD_RELEASE_BLK_REQ:
            resType = CM_IOD_RELEASE_BLK_RES;
            // The controller may stop its outputs with the answer, before the
            // teardown: from here on the relation ends for the Release, not
            // its watchdog. One whose watchdog expired just before has ended
            // by it, its mark on the way: as if not found.
            if (!IO_stopWatchdogs(pAR)) {
                oxel_logWarn("AR [%s] not found", uuidToString(b.arUUID));
                check = 5;
                break;
            }
            // Carried out whatever checks 7 and 8 find.
            if (b.reserved2 != 0) {
                check = 7;
            } else if (b.controlCmd != CM_CNTRLCMD_RELEASE) {
                check = 8;
            }
            // The relation must not be used past this call; the log entry and the response take
            // the UUID and key from b.
            AR_deleteAR(pPnio, pAR, ERR_CODE2_AR_RELEASE_IND_RECEIVED, OXEL_FALSE);
            PN_recRdLogBookAddEntry(pPnio, b.arUUID, pErrorStatus, 0);
            done = true;
            break;
        case CM_IOD_CTRLBLK_PLUG_REQ: {
            resType = CM_IOD_CTRLBLK_PLUG_RES;
            resReserved2 = b.reserved2;
            // The plug request reports a bad handle as 8 and a bad command as 9, where the other
            // two requests use 7 and 8.
            if (b.reserved2 > CM_PLUG_HANDLE_MAX) {
                check = 8;
            } else if (b.controlCmd != CM_CNTRLCMD_PRM_END) {
                check = 9;
            } else {
                prmEnd(pAR);
                IOD_CALLBACK_DATA_T el1{};
                el1.u16 = b.reserved2;
                if (raise(pPnio, IOD_CB_END_OF_PARAM_PLUG, pAR, el1) == IOD_OK) {
                    applReadyArm(pPnio, pAR, 1, b.reserved2);
                } else {
                    prmEndRefused(pAR);
                }
                done = true;
            }
            break;
        }
        default:
            check = 1;
            break;
        }
    }
    if (done) {
        // An earlier finding is kept and not replaced.
        if (check == 0 && b.cntrlBlockProp != 0) {
            check = 9;
        }
        // The same layout as the request, with the command replaced by CM_CNTRLCMD_DONE. A
        // response that does not fit into res gives length 0.
        OXEL_WIRE_WRITER_T w(res);
        const size_t mark = PN_blockBegin(w, resType, CM_BLOCK_VER_HIGH, CM_BLOCK_VER_LOW);
        w.be16(0);
        w.bytes(b.arUUID, sizeof(b.arUUID));
        w.be16(b.sessionKey);
        w.be16(resReserved2);
        w.be16(CM_CNTRLCMD_DONE);
        w.be16(0);
        PN_blockEnd(w, mark);
        *pOutLen = w.ok() ? static_cast<uint16_t>(w.pos()) : 0;
    }
    if (check != 0) {
        oxel_logErr("CHECK_PAR failed. errCode2: %d", check);
        pErrorStatus->errorDecode = ERR_DECODE_PNIO;
        // An unknown relation has its own class: a Release for one is answered with 0xDC, 0x81,
        // 0x40, 5, while a wrong session key gives 0xDC, 0x81, 0x14, 6.
        pErrorStatus->errorCode1 = (check == 5) ? ERR_CODE1_CMRPC : ERR_CODE1_FAU_CTRL_BLOCK_CONNECT;
        pErrorStatus->errorCode2 = check;
        return IOD_ERROR_SET;
    }
    return IOD_OK;
}

// Builds the control block, appends the ModuleDiffBlock for type 0, calls the controller and moves
// the relation to CMDEV_W_RDYC. Called when the readiness armed by applReadyArm is due. On a
// failed call the state stays CMDEV_W_ARDY, so another attempt passes the state check.
IOD_STATUS_T IOD_sendApplReady(PN_INSTANCE_T* pPnio, AR_T* pAR, uint16_t type, uint16_t plugHandle)
{
    const IOD_APPL_READY_HOOK_T hook = mpApplReadyHook.load();
    if (hook != nullptr) {
        return hook(pPnio, pAR, type, plugHandle);
    }
    if (pAR == nullptr) {
        oxel_logErr("AR UUID not found");
        return IOD_AR_UUID_NOT_FOUND;
    }
    if (pAR->state != CMDEV_W_ARDY) {
        oxel_logErr("Invalid AR[%p] state:%d expected:%d", static_cast<void*>(pAR), pAR->state, CMDEV_W_ARDY);
        return IOD_STATE_CONFLICT_ERR;
    }
    OXEL_BUFFER_T* pBuf = nullptr;
    const OXEL_STATUS_T resBuf = oxel_ethGetNetBuf(&pBuf);
    if (OXEL_RES_ERR(resBuf) || pBuf == nullptr) {
        oxel_logErr("failed to get application ready buffer");
        return PN_statusOxelToIod(OXEL_RES_ERR(resBuf) ? resBuf : OXEL_ERR_ALLOC);
    }
    // The smaller of the buffer and what the client call can carry, so the writer stops at
    // whichever ends first.
    const size_t room = (pBuf->bufSize < CM_APPL_READY_ROOM) ? pBuf->bufSize : CM_APPL_READY_ROOM;
    OXEL_WIRE_WRITER_T w(pBuf->ptrData, room);
    const size_t mark = PN_blockBegin(w, (type == 0) ? CM_IOX_CTRLBLK_CONN_REQ : CM_IOX_CTRLBLK_PLUG_REQ,
                                      CM_BLOCK_VER_HIGH, CM_BLOCK_VER_LOW);
    w.be16(0);
    w.bytes(pAR->arUUID, sizeof(pAR->arUUID));
    w.be16(pAR->sessionKey);
    w.be16((type == 0) ? 0 : plugHandle);
    w.be16(CM_CNTRLCMD_APPL_READY);
    w.be16(0);
    PN_blockEnd(w, mark);
    // Lasts until ctrlAnswer takes the controller's reply.
    pAR->flgAlarmFreeze = OXEL_TRUE;
    IOD_STATUS_T res = IOD_OK;
    if (type == 0) {
        ERROR_STATUS_T st{};
        // Written into the room behind the finished control block; advance() below makes it part
        // of the request.
        const uint16_t len = PD_createModDiffBlock(pPnio, pAR, w.room(), &st);
        if (st.errorCode1 == ERR_CODE1_CMRPC && st.errorCode2 == ERR_CODE2_OUT_OF_RESOURCES) {
            // Retrying would never make it fit.
            oxel_logErr("ModuleDiffBlock does not fit the application ready request");
            AR_deleteAR(pPnio, pAR, ERR_CODE2_INSTANCE_CLOSED, OXEL_FALSE);
            res = IOD_STATE_CONFLICT_ERR;
        } else {
            w.advance(len);
        }
    }
    // One client session serves the calls to every controller, so the peer's address is set anew
    // for each call.
    RPC_SESSION_INFO_T* pClient = pPnio->rpc.PN_rpcVarSesClient;
    if (res == IOD_OK && PN_arPeerToSession(pPnio, pAR, pClient) != IOD_OK) {
        oxel_logErr("AR [%d] has no controller address", pAR->id);
        res = IOD_STATE_CONFLICT_ERR;
    }
    if (res == IOD_OK) {
        // A fresh activity for each call; ctrlAnswer uses it to tell this call's answer from that
        // of an earlier one.
        PN_utilRandStream(pPnio, reinterpret_cast<uint8_t*>(&pClient->activityUUID), sizeof(UUID_T));
        const IOD_STATUS_T resCall = RPC_call(pPnio, pClient, &pAR->cmInitObjUUID, PN_RPC_CONTROL, pBuf->ptrData,
                                              static_cast<uint16_t>(w.pos()));
        if (resCall != IOD_OK) {
            oxel_logErr("RPC_call failed with error code: 0x%x", resCall);
            res = IOD_RPC_ERR;
        } else {
            // Noted only for a call that went out; without it ctrlAnswer would drop the reply.
            PN_CTX_APPL_READY_CALL_T& call = pPnio->ctx.pApplReadyCall[pAR->id];
            call.activityUUID = pClient->activityUUID;
            call.generation = pAR->generation;
            call.outstanding = OXEL_TRUE;
        }
    }
    (void)oxel_queueReleaseBuf(&pBuf);
    if (res != IOD_OK) {
        return res;
    }
    // Replaces the longer period set by applReadyArm: from here on the controller has the plain
    // activity time to answer.
    res = arTimerArm(pAR, cmiToutCB_appReady);
    if (res != IOD_OK) {
        oxel_logErr("error starting timer for CMI timout callback");
        return res;
    }
    // The only state in which ctrlAnswer accepts the reply; entered once the timer guards the
    // wait.
    pAR->state = CMDEV_W_RDYC;
    return IOD_OK;
}

// Ends a relation whose controller sent nothing more during the parameterisation. Timer callback,
// its argument the relation.
void cmiToutCB_wrReq(void* pArg)
{
    AR_T* pAR = static_cast<AR_T*>(pArg);
    if (pAR == nullptr || pAR->pPnio == nullptr) {
        return;
    }
    // Changes the log only: the extra time was already in the period, so the relation ends either
    // way.
    if (PN_recAnswerOwed(pAR->pPnio, pAR->arUUID) == OXEL_TRUE) {
        oxel_logWarn("record answer owed to the controller not given in time");
    }
    oxel_logWarn("activity detection timeout during connection procedure");
    AR_deleteAR(pAR->pPnio, pAR, ERR_CODE2_AR_CMI_TIMEOUT, OXEL_FALSE);
}

// Ends a relation whose readiness call was not answered, or never went out, since applReadyArm
// installs it before the call is sent.
void cmiToutCB_appReady(void* pArg)
{
    AR_T* pAR = static_cast<AR_T*>(pArg);
    if (pAR == nullptr || pAR->pPnio == nullptr) {
        return;
    }
    oxel_logWarn("no answer to application ready");
    AR_deleteAR(pAR->pPnio, pAR, ERR_CODE2_INSTANCE_CLOSED, OXEL_FALSE);
}

// Replaces the whole of PN_ctxActMonitor, its NULL checks included; NULL brings the built-in code
// back.
void CM_testActMonitorHookSet(CM_ACT_MONITOR_HOOK_T hook)
{
    mpActMonitorHook.store(hook);
}

// Replaces the dispatch before the status is cleared, so the hook must fill pErrorStatus and
// pOutDataLen itself.
void CM_testServReqHookSet(CM_SERV_REQ_HOOK_T hook)
{
    mpServReqHook.store(hook);
}

// Taken ahead of the checks for NULL and state, so the hook may see a relation that the built-in
// code would refuse.
void IOD_testApplReadyHookSet(IOD_APPL_READY_HOOK_T hook)
{
    mpApplReadyHook.store(hook);
}

// Calls the station behind a received session with arbitrary control data, borrowing that
// session's channel, address and byte order. It uses the shared client session and notes no
// outstanding call, so ctrlAnswer does not take the reply as an ApplicationReady answer.
IOD_STATUS_T CM_testCallPeer(PN_INSTANCE_T* pPnio, const RPC_SESSION_INFO_T* pSesPeer, const UUID_T* pObjectID,
                             const uint8_t* pData, uint16_t len)
{
    RPC_SESSION_INFO_T* pClient = pPnio->rpc.PN_rpcVarSesClient;
    pClient->netChan = pSesPeer->netChan;
    // The byte order stands in the PDU header as well as in the session's field; both are copied
    // so that they agree.
    pClient->pPdu[offsetof(PN_RPC_HDR_T, drep)] = pSesPeer->pPdu[offsetof(PN_RPC_HDR_T, drep)];
    pClient->netAddr = pSesPeer->netAddr;
    pClient->endian = pSesPeer->endian;
    PN_utilRandStream(pPnio, reinterpret_cast<uint8_t*>(&pClient->activityUUID), sizeof(UUID_T));
    return RPC_call(pPnio, pClient, pObjectID, PN_RPC_CONTROL, pData, len);
}
