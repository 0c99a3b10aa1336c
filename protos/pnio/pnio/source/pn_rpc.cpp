#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <array>
#include <cstring>

#include "oxel_alloc.h"
#include "oxel_inst.h"
#include "oxel_lock.h"
#include "oxel_queue.h"
#include "oxel_timer.h"
#include "pn_ctx.h"
#include "pn_log.h"
#include "pn_oxel.h"
#include "pn_pnio.h"
#include "pn_rec.h"
#include "pn_rpc.h"
#include "pn_rpc_epm.h"
#include "pn_util.h"

namespace {

// A UUID in little-endian layout (data1, data2 and data3 least significant byte first).
constexpr UUID_T uuidLe(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4)
{
    UUID_T u{};
    for (unsigned i = 0; i < 4; i++) {
        u.data1[i] = static_cast<uint8_t>(d1 >> (8 * i));
    }
    u.data2[0] = static_cast<uint8_t>(d2);
    u.data2[1] = static_cast<uint8_t>(d2 >> 8);
    u.data3[0] = static_cast<uint8_t>(d3);
    u.data3[1] = static_cast<uint8_t>(d3 >> 8);
    for (unsigned i = 0; i < 8; i++) {
        u.data4[i] = d4[i];
    }
    return u;
}

// The object UUID of the PDUs the device builds; its data4 follows the
// latest PROFINET request (and acknowledged request fragment).
UUID_T mObjectId = uuidLe(0xDEA00000, 0x6C97, 0x11D1, {0x82, 0x71, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});

// Offsets of the header and NDR fields the device writes after the header is built.
constexpr size_t OFS_PTYPE = offsetof(PN_RPC_HDR_T, ptype);
constexpr size_t OFS_FLAGS1 = offsetof(PN_RPC_HDR_T, flags1);
constexpr size_t OFS_DREP = offsetof(PN_RPC_HDR_T, drep);
constexpr size_t OFS_SERIAL_HI = offsetof(PN_RPC_HDR_T, serial_hi);
constexpr size_t OFS_OBJECT = offsetof(PN_RPC_HDR_T, object);
constexpr size_t OFS_IF_ID = offsetof(PN_RPC_HDR_T, if_id);
constexpr size_t OFS_ACT_ID = offsetof(PN_RPC_HDR_T, act_id);
constexpr size_t OFS_IF_VERS = offsetof(PN_RPC_HDR_T, if_vers);
constexpr size_t OFS_LEN = offsetof(PN_RPC_HDR_T, len);
constexpr size_t OFS_FRAGNUM = offsetof(PN_RPC_HDR_T, fragnum);
constexpr size_t OFS_SERIAL_LO = offsetof(PN_RPC_HDR_T, serial_lo);
constexpr size_t OFS_DATA4 = OFS_OBJECT + offsetof(UUID_T, data4);

// The session buffer.
uint32_t pduSize(const PN_INSTANCE_T* pPnio)
{
    return pPnio->pCfg->sizeRpcFragMaxReqLen + PN_RPC_DATA_OFF;
}

bool fragSupport(const PN_INSTANCE_T* pPnio)
{
    return pPnio->pCfg->flgRpcFragSupport == OXEL_TRUE;
}

// A 16- or 32-bit field at off, in the given byte order.
void put16(std::span<uint8_t> buf, size_t off, uint16_t v, OXEL_ENDIAN_T order)
{
    OXEL_WIRE_WRITER_T w(buf.subspan(off), order);
    w.u16(v);
}

void put32(std::span<uint8_t> buf, size_t off, uint32_t v, OXEL_ENDIAN_T order)
{
    OXEL_WIRE_WRITER_T w(buf.subspan(off), order);
    w.u32(v);
}

void putSerial(std::span<uint8_t> buf, uint16_t serial)
{
    buf[OFS_SERIAL_HI] = static_cast<uint8_t>(serial >> 8);
    buf[OFS_SERIAL_LO] = static_cast<uint8_t>(serial);
}

const char* stateName(PN_RPC_STATE_T st)
{
    switch (st) {
    case PN_RPC_ST_WFReq:
        return "WFReq";
    case PN_RPC_ST_WFFrg:
        return "WFFrg";
    case PN_RPC_ST_WFRsp:
        return "WFRsp";
    }
    return "?";
}

// Every change of a session's call state goes through here.
void RPC_sesSetState(RPC_SESSION_INFO_T* pSes, PN_RPC_STATE_T st)
{
    if (pSes->state != st) {
        oxel_logDbg("session %p: %s -> %s", static_cast<void*>(pSes), stateName(pSes->state), stateName(st));
        pSes->state = st;
    }
}

bool isEpmInterface(const PN_RPC_HDR_INFO_T& h)
{
    return PN_utilUuidCmp(&PN_RPC_interface_id_epmv4, OXEL_ENDIAN_LITTLE, &h.if_id, h.endian) == OXEL_TRUE;
}

bool isNil(const UUID_T& u)
{
    return std::memcmp(&u, &null_id, sizeof(UUID_T)) == 0;
}

// a comes before b on a 32-bit count that wraps (sequence numbers, uses).
bool countBefore(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) < 0;
}

// A use of a table session: its idle time starts again, and it is the one
// used most recently.
void sessionUsed(RPC_SESSION_INFO_T* pSes)
{
    pSes->timeout = oxel_timerTsGet() + PN_RPC_TIMEOUT_IDLE;
    pSes->useOrder = ++pSes->pPnio->rpc.cntUse;
}

// The header of a PDU of `type` into out (80 bytes, and the NDR words when
// out reaches past 100 bytes), from the session's fields. The PNIO status at
// offset 80 is reversed for a little-endian client only when flgSwapStatus:
// once per answer.
void buildHeader(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes, uint8_t type, uint16_t dataLen,
                 std::span<uint8_t> out, bool flgSwapStatus)
{
    const OXEL_ENDIAN_T order = pSes->endian;
    const uint8_t drep0 = pSes->pPdu[OFS_DREP];
    UUID_T obj = mObjectId;
    UUID_T ifId = PN_RPC_interface_id_pnio;
    uint8_t flags1 = PN_RPC_LASTFRAG | PN_RPC_NOFACK;
    uint32_t boot = pPnio->rpc.iServerBootTime;
    uint16_t len = static_cast<uint16_t>(dataLen + PN_RPC_NDR_HDR_SIZE);
    if (type == PN_RPC_REQUEST) {
        flags1 = PN_RPC_IDEMPOT;
        ifId.data1[0] = 2;   // the controller's interface, DEA00002-...
        boot = pSes->valServerBootTime;
    } else if (type == PN_RPC_NOCALL) {
        flags1 = 0;
        len = 0;
        obj = null_id;
        ifId = PN_RPC_interface_id_epmv4;
    }
    if (order == OXEL_ENDIAN_BIG) {
        swapUUID(&obj);
        swapUUID(&ifId);
    }
    OXEL_WIRE_WRITER_T w(out, order);
    w.u8(PN_RPC_VER);
    w.u8(type);
    w.u8(flags1);
    w.u8(0);
    w.u8(drep0);
    w.u8(0);
    w.u8(0);
    w.u8(static_cast<uint8_t>(pSes->serialNumber >> 8));
    w.bytes(&obj, sizeof(obj));
    w.bytes(&ifId, sizeof(ifId));
    w.bytes(&pSes->activityUUID, sizeof(UUID_T));
    w.u32(boot);
    w.u32(PN_RPC_IF_VER);
    w.u32(pSes->sequenceNumber);
    w.u16(pSes->opNum);
    w.u16(PN_RPC_UUIDHINT_NO);
    w.u16(PN_RPC_UUIDHINT_NO);
    w.u16(len);
    w.u16(0);
    w.u8(PN_RPC_AUTH_NO);
    w.u8(static_cast<uint8_t>(pSes->serialNumber));
    if (out.size() < PN_RPC_DATA_OFF || type == PN_RPC_NOCALL) {
        return;
    }
    if (type == PN_RPC_REQUEST) {
        w.u32(PN_RPC_MAX_DATA_LEN);
    } else if (flgSwapStatus && order == OXEL_ENDIAN_LITTLE) {
        // The status is one number, errorCode most significant, as written.
        OXEL_WIRE_READER_T st(out.subspan(PN_RPC_NDR_OFF, sizeof(ERROR_STATUS_T)));
        w.le32(st.be32());
    } else {
        w.advance(sizeof(ERROR_STATUS_T));
    }
    w.u32(dataLen);
    w.u32(type == PN_RPC_REQUEST ? PN_RPC_MAX_DATA_LEN : pSes->maxCount);
    w.u32(0);
    w.u32(dataLen);
}

// A REJECT or FAULT PDU of 104 bytes with status into out.
uint16_t buildFault(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes, uint8_t type, uint32_t status,
                    std::span<uint8_t> out)
{
    buildHeader(pPnio, pSes, type, 4, out.first(PN_RPC_FAULT_PDU_LEN), false);
    put32(out, PN_RPC_NDR_OFF, status, pSes->endian);
    std::memset(out.data() + PN_RPC_DATA_OFF, 0, PN_RPC_FAULT_PDU_LEN - PN_RPC_DATA_OFF);
    return PN_RPC_FAULT_PDU_LEN;
}

// The answer to the current call from the data at offset 100 and the status
// at offset 80: a RESPONSE, or a FAULT when the data are longer than the
// buffer holds. Returns the PDU length.
uint16_t answerBuild(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes, uint16_t dataLen)
{
    uint16_t pduLen = 0;
    if (dataLen > pPnio->pCfg->sizeRpcFragMaxReqLen) {
        oxel_logWarn("response too large, current: %u bytes, max: %u bytes", dataLen,
                     pPnio->pCfg->sizeRpcFragMaxReqLen);
        pduLen = buildFault(pPnio, pSes, PN_RPC_FAULT, PN_RPC_ST_RESPTOOBIG, PN_rpcSesPdu(pPnio, pSes));
    } else {
        buildHeader(pPnio, pSes, PN_RPC_RESPONSE, dataLen, PN_rpcSesPdu(pPnio, pSes), true);
        pduLen = static_cast<uint16_t>(PN_RPC_DATA_OFF + dataLen);
    }
    RPC_sesSetState(pSes, PN_RPC_ST_WFReq);
    return pduLen;
}

IOD_STATUS_T sendPdu(RPC_SESSION_INFO_T* pSes, int32_t chan, const uint8_t* pPdu, uint16_t len)
{
    return OAL_udpSend(chan, &pSes->netAddr, pPdu, len);
}

// The channel the session's answers leave through: the mapper's through its port.
int32_t answerChan(const PN_INSTANCE_T* pPnio, const RPC_SESSION_INFO_T* pSes)
{
    return (pSes->flgEpm == OXEL_TRUE) ? pPnio->rpc.PN_RPC_socket_rx : pPnio->rpc.PN_RPC_socket_tx;
}

std::span<uint8_t> fragPdu(PN_INSTANCE_T* pPnio)
{
    return std::span<uint8_t>(pPnio->rpc.pFragPdu, PN_RPC_HDR_SIZE + PN_RPC_MAX_DATA_LEN);
}

// The answer of pduLen bytes in the session buffer answers the current call.
void answerKeep(RPC_SESSION_INFO_T* pSes, PN_RPC_ANSWER_KEPT_T kind, uint16_t pduLen)
{
    pSes->answerKept = kind;
    pSes->seqAnswer = pSes->sequenceNumber;
    pSes->lenAnswer = pduLen;
}

// Fragment fragNum of the answer in the session buffer, into the fragment
// buffer: the answer's header, and its body from 1200 * fragNum on. Returns
// the PDU length, 0 past the end of the answer.
uint16_t fragBuild(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes, uint8_t fragNum)
{
    const uint32_t ofs = static_cast<uint32_t>(fragNum) * PN_RPC_MAX_DATA_LEN;
    if (ofs >= pSes->reqLen) {
        return 0;
    }
    const uint32_t rest = pSes->reqLen - ofs;
    const uint16_t bodyLen = static_cast<uint16_t>((rest < PN_RPC_MAX_DATA_LEN) ? rest : PN_RPC_MAX_DATA_LEN);
    OXEL_WIRE_READER_T ans(PN_rpcSesPdu(pPnio, pSes));
    const std::span<uint8_t> out = fragPdu(pPnio);
    OXEL_WIRE_WRITER_T w(out);
    w.bytes(ans.bytes(PN_RPC_HDR_SIZE));
    ans.skip(ofs);
    w.bytes(ans.bytes(bodyLen));
    if (!ans.ok() || !w.ok()) {
        return 0;
    }
    putSerial(out, pSes->serialNumber);
    put16(out, OFS_FRAGNUM, fragNum, pSes->endian);
    put16(out, OFS_LEN, bodyLen, pSes->endian);
    out[OFS_FLAGS1] = (bodyLen == rest) ? (PN_RPC_LASTFRAG | PN_RPC_FRAGM | PN_RPC_NOFACK) : PN_RPC_FRAGM;
    return static_cast<uint16_t>(w.pos());
}

// Ends a running fragmented answer: its timer, its hold and its keep mark.
void fragAnswerStop(RPC_SESSION_INFO_T* pSes)
{
    if (pSes->pTmrFAck != nullptr) {
        (void)oxel_timerStop(pSes->pTmrFAck);
    }
    if (pSes->flgFragRun == OXEL_TRUE) {
        pSes->flgFragRun = OXEL_FALSE;
        PN_rpcSesCtrlKeep(pSes, OXEL_FALSE);
    }
}

void RPC_clearCallInfo(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes)
{
    RPC_sesSetState(pSes, PN_RPC_ST_WFReq);
    pSes->responseAck = 0;
    pSes->opNum = 0xFFFF;
    if (fragSupport(pPnio)) {
        fragAnswerStop(pSes);
        pSes->requestAck = 0;
        pSes->lastFragNum = 0;
        pSes->reqLen = 0;
        pSes->retxCount = PN_RPC_MAX_NUM_RETX;
    }
}

// The answer has gone out (or was given up): as the repetition timer ends it.
void fragAnswerEnd(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes)
{
    PN_rpcSesCtrlKeep(pSes, OXEL_FALSE);
    pSes->sequenceNumber++;
    RPC_checkAutoAnswers(pPnio);
    RPC_clearCallInfo(pPnio, pSes);
}

// Sends the answer PDU of pduLen bytes in the session buffer as fragments
// from the first, which it builds; the session is held until the last has gone.
uint16_t fragAnswerRun(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes, uint16_t pduLen)
{
    pSes->serialNumber = 0;
    pSes->lastFragNum = 0;
    pSes->fragOffset = 0;
    pSes->retxCount = PN_RPC_MAX_NUM_RETX;
    pSes->reqLen = static_cast<uint16_t>(pduLen - PN_RPC_HDR_SIZE);
    pSes->flgFragRun = OXEL_TRUE;
    PN_rpcSesCtrlKeep(pSes, OXEL_TRUE);
    return RPC_prepareNextFragment(pPnio, pSes);
}

// A new answer cut into fragments. Its header is the first fragment's, once
// per answer: the PNIO status keeps the order it was given, the NDR header
// gives the data length of the whole answer.
uint16_t fragAnswerStart(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes, uint16_t pduLen)
{
    const uint16_t dataLen = static_cast<uint16_t>(pduLen - PN_RPC_DATA_OFF);
    buildHeader(pPnio, pSes, PN_RPC_RESPONSE, dataLen, PN_rpcSesPdu(pPnio, pSes), false);
    answerKeep(pSes, PN_RPC_ANSWER_FRAGMENTED, pduLen);
    return fragAnswerRun(pPnio, pSes, pduLen);
}

// With fragmentation off, an answer the send buffer cannot hold becomes a
// FAULT: it would be refused by the send and the client would wait in vain.
uint16_t wholeOrFault(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes, uint16_t pduLen)
{
    oxel_logWarn("Response too big [%d bytes] fragmentation not supported", pduLen);
    if (pduLen <= OAL_udpSendLenMax()) {
        return pduLen;
    }
    return buildFault(pPnio, pSes, PN_RPC_FAULT, PN_RPC_ST_RESPTOOBIG, PN_rpcSesPdu(pPnio, pSes));
}

IOD_STATUS_T PN_rpcSessionByUUID(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T** ppSesInfo, const UUID_T* pActUUID,
                                 OXEL_ENDIAN_T endian, OXEL_BOOL_T flgLock, const RPC_SESSION_INFO_T* pExclude)
{
    for (unsigned i = 0; i < pPnio->pCfg->numRpcSessions; i++) {
        RPC_SESSION_INFO_T* p = &pPnio->rpc.pSessionsArray[i];
        if (p == pExclude || p->used != OXEL_TRUE) {
            continue;
        }
        if (flgLock == OXEL_TRUE && PN_rpcSesLock(pPnio, p) != IOD_OK) {
            continue;
        }
        const bool match = std::memcmp(&p->activityUUID, pActUUID, sizeof(UUID_T)) == 0 ||
                           (p->endian != endian &&
                            PN_utilUuidCmp(&p->activityUUID, p->endian, pActUUID, endian) == OXEL_TRUE);
        if (match) {
            *ppSesInfo = p;
            return IOD_OK;
        }
        if (flgLock == OXEL_TRUE) {
            (void)PN_rpcSesUnlock(pPnio, p);
        }
    }
    return IOD_RPC_SESSION_NOT_FOUND;
}

// The session is kept for an answer that is still being built later (not
// for fragments of one already cut): its buffer holds that answer.
bool answerOwed(const RPC_SESSION_INFO_T* pSes)
{
    return pSes->keep == OXEL_TRUE && pSes->flgFragRun != OXEL_TRUE;
}

// What a used session would lose to a new activity, least first.
enum class RPC_HOLD_T {
    ANSWER,    // only an answer kept for a repetition (or nothing)
    IN_HAND,   // a request arriving in fragments, or an answer going out in them: its client repeats
    OWED,      // an answer still owed: never taken over
};

RPC_HOLD_T holdOf(const RPC_SESSION_INFO_T* p)
{
    if (answerOwed(p)) {
        return RPC_HOLD_T::OWED;
    }
    if (p->flgFragRun == OXEL_TRUE || p->state == PN_RPC_ST_WFFrg) {
        return RPC_HOLD_T::IN_HAND;
    }
    return RPC_HOLD_T::ANSWER;
}

// Everything a session holds of its activity's calls goes: at its removal,
// and when a new activity takes it over.
void sessionClear(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* p)
{
    p->activityUUID = null_id;
    RPC_clearCallInfo(pPnio, p);
    p->answerKept = PN_RPC_ANSWER_NONE;
    PN_recPendingDropSession(pPnio, p);
}

// Every session owes an answer: the datagram is lost. A flood of new
// callers does not flood the log: a line at most every PN_RPC_LOG_QUIET_MS,
// counting those lost without one.
void noSessionLog(PN_INSTANCE_T* pPnio)
{
    PN_INSTANCE_RPC_T& rpc = pPnio->rpc;
    const PN_TIMESTAMP_T now = oxel_timerTsGet();
    if (now < rpc.tsNoSessionLog) {
        rpc.cntNoSessionQuiet++;
        return;
    }
    if (rpc.cntNoSessionQuiet == 0) {
        oxel_logWarn("out of free sessions, limit reached: %u", pPnio->pCfg->numRpcSessions);
    } else {
        oxel_logWarn("out of free sessions, limit reached: %u (%u more since the last report)",
                     pPnio->pCfg->numRpcSessions, rpc.cntNoSessionQuiet);
    }
    rpc.cntNoSessionQuiet = 0;
    rpc.tsNoSessionLog = now + PN_RPC_LOG_QUIET_MS;
}

// A kept answer serves a repetition; it never keeps a new activity out. With
// no session unused, the new one takes over the session that holds least,
// among equals the one used least recently (a kept answer is then the one
// kept longest). Only an owed answer keeps its session, and its wait is bounded.
IOD_STATUS_T PN_rpcSessionFindFree(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T** ppSesInfo)
{
    RPC_SESSION_INFO_T* pFree = nullptr;
    RPC_SESSION_INFO_T* pOver = nullptr;
    for (unsigned i = 0; i < pPnio->pCfg->numRpcSessions; i++) {
        RPC_SESSION_INFO_T* p = &pPnio->rpc.pSessionsArray[i];
        if (PN_rpcSesLock(pPnio, p) != IOD_OK) {
            continue;
        }
        if (p->used != OXEL_TRUE) {
            pFree = p;
            break;
        }
        const RPC_HOLD_T hold = holdOf(p);
        if (hold != RPC_HOLD_T::OWED &&
            (pOver == nullptr || hold < holdOf(pOver) ||
             (hold == holdOf(pOver) && countBefore(p->useOrder, pOver->useOrder)))) {
            pOver = p;
        }
        (void)PN_rpcSesUnlock(pPnio, p);
    }
    RPC_SESSION_INFO_T* p = pFree;
    if (p != nullptr) {
        p->used = OXEL_TRUE;
        OXEL_LOCK_GUARD_T guard(pPnio->rpc.pRpcMutex);
        pPnio->rpc.sessionCount++;
    } else if (pOver != nullptr && PN_rpcSesLock(pPnio, pOver) == IOD_OK) {
        // Normal work when callers come and go: no line per datagram at the default level.
        oxel_logDbg("session %p taken over by a new activity", static_cast<void*>(pOver));
        sessionClear(pPnio, pOver);
        p = pOver;
    } else {
        noSessionLog(pPnio);
        return IOD_RPC_SESSION_NOT_AVAIL;
    }
    p->keep = OXEL_FALSE;
    // Nothing of the slot's last activity shows in the new one's answers.
    p->serialNumber = 0;
    p->maxCount = 0;
    p->answerKept = PN_RPC_ANSWER_NONE;
    *ppSesInfo = p;
    return IOD_OK;
}

// The session's call is being carried out: the receive path holds its busy
// mark, and this datagram was read by a socket poll inside that call.
bool callRunning(PN_INSTANCE_T* pPnio, const RPC_SESSION_INFO_T* pSes)
{
    OXEL_LOCK_GUARD_T guard(pPnio->rpc.pRpcMutex);
    return pSes->locked == OXEL_TRUE;
}

// The call seq is in hand: its request is still arriving, it is being
// carried out, or its answer is still owed. An answered call is not, nor
// one whose answer was dropped.
bool callInHand(PN_INSTANCE_T* pPnio, const RPC_SESSION_INFO_T* pSes, uint32_t seq)
{
    return pSes->sequenceNumber == seq &&
           (answerOwed(pSes) || pSes->state == PN_RPC_ST_WFFrg || callRunning(pPnio, pSes));
}

// What a datagram on a known activity is.
enum class RPC_REPEAT_T {
    NONE,       // a call of its own, or a datagram of the current call
    OWED,       // a request of the call whose answer is still owed: nothing to do
    ANSWERED,   // a request of the call already answered: its answer goes again
    STRAY,      // of an earlier call (a delayed copy): dropped, the session untouched
    RUNNING,    // of the call being carried out (a copy): dropped, the session untouched
};

RPC_REPEAT_T repeatOf(const RPC_SESSION_INFO_T* p, const PN_RPC_HDR_INFO_T& h)
{
    const bool answered = p->answerKept != PN_RPC_ANSWER_NONE && h.seqnum == p->seqAnswer;
    if (h.ptype == PN_RPC_REQUEST) {
        if (h.seqnum == p->sequenceNumber && answerOwed(p)) {
            return RPC_REPEAT_T::OWED;
        }
        // The answer is kept in the byte order of the call it answers.
        if (answered && h.endian == p->endian) {
            return RPC_REPEAT_T::ANSWERED;
        }
    }
    // An activity makes one call at a time and its numbers only go up. The
    // call whose answer is kept is not an earlier one: the end of a
    // fragmented answer counts the session's number on past it.
    if (countBefore(h.seqnum, p->sequenceNumber) && !answered) {
        return RPC_REPEAT_T::STRAY;
    }
    return RPC_REPEAT_T::NONE;
}

// *pRepeat: what the datagram repeats. A repetition changes nothing of the
// call (its information, its answer in the session buffer); it only moves
// the idle deadline of an answered call on, as every datagram of an
// activity does. A stray changes nothing at all. flgNew (a PING): a fresh
// session, once the datagram is known to be no stray.
RPC_SESSION_INFO_T* RPC_getSession(PN_INSTANCE_T* pPnio, const PN_RPC_HDR_INFO_T& h, int32_t chan,
                                   const OAL_UDP_ADDR_T* pAddr, OXEL_BOOL_T flgNew, RPC_REPEAT_T* pRepeat)
{
    *pRepeat = RPC_REPEAT_T::NONE;
    RPC_SESSION_INFO_T* p = nullptr;
    bool found = PN_rpcSessionByUUID(pPnio, &p, &h.act_id, h.endian, OXEL_TRUE, nullptr) == IOD_OK;
    if (found) {
        *pRepeat = repeatOf(p, h);
    } else if (PN_rpcSessionByUUID(pPnio, &p, &h.act_id, h.endian, OXEL_FALSE, nullptr) == IOD_OK) {
        // The activity's session is marked: its call is being carried out
        // and this datagram was read by a socket poll inside it. It takes no
        // second session and touches nothing of the call; only a PING is
        // answered, on a fresh session of its own (WORKING for this call).
        if (countBefore(h.seqnum, p->sequenceNumber)) {
            *pRepeat = RPC_REPEAT_T::STRAY;
        } else if (h.ptype != PN_RPC_PING) {
            if (h.seqnum == p->sequenceNumber) {
                oxel_logDbg("datagram of call %u ignored, the call is being carried out", h.seqnum);
                *pRepeat = RPC_REPEAT_T::RUNNING;
            }
            // Of a later call: the receive path finds the session marked and drops it.
            return p;
        } else {
            p = nullptr;
        }
    }
    if (*pRepeat == RPC_REPEAT_T::STRAY) {
        oxel_logDbg("datagram of call %u dropped, its activity is at call %u", h.seqnum, p->sequenceNumber);
        if (found) {
            (void)PN_rpcSesUnlock(pPnio, p);
        }
        return p;
    }
    if (*pRepeat == RPC_REPEAT_T::OWED) {
        oxel_logDbg("repetition of call %u ignored, its answer is still owed", h.seqnum);
        (void)PN_rpcSesUnlock(pPnio, p);
        return p;
    }
    if (*pRepeat == RPC_REPEAT_T::ANSWERED) {
        sessionUsed(p);
        (void)PN_rpcSesUnlock(pPnio, p);
        return p;
    }
    if (found && flgNew == OXEL_TRUE) {
        (void)PN_rpcSesUnlock(pPnio, p);
        found = false;
    }
    if (!found) {
        if (PN_rpcSessionFindFree(pPnio, &p) != IOD_OK) {
            return nullptr;
        }
        p->endian = (h.endian == OXEL_ENDIAN_BIG) ? OXEL_ENDIAN_LITTLE : OXEL_ENDIAN_BIG;
    } else if (h.ptype == PN_RPC_REQUEST) {
        // A new call: its answer takes the buffer.
        p->answerKept = PN_RPC_ANSWER_NONE;
        // A new call first ends what the old one still holds, so its
        // repetition timer cannot end the new call later, nor a record
        // still pending for it answer the new one.
        if (h.seqnum != p->sequenceNumber) {
            fragAnswerStop(p);
            PN_rpcSesCtrlKeep(p, OXEL_FALSE);
            PN_recPendingDropSession(pPnio, p);
        }
        // FACK, CANCEL and ACK carry the running call's number; only a
        // request that is not the next fragment of its call starts afresh.
        const bool nextFrag = (h.flags1 & PN_RPC_FRAGM) != 0 && h.fragnum != 0;
        const uint32_t expected = nextFrag ? p->sequenceNumber : p->sequenceNumber + 1;
        if (h.seqnum != expected) {
            RPC_clearCallInfo(pPnio, p);
        }
    }
    if (p->endian != h.endian) {
        p->netChan = chan;
        p->pPdu[OFS_DREP] = h.drep0;
        p->activityUUID = h.act_id;
        p->netAddr = *pAddr;
        p->opNum = h.opnum;
        p->endian = h.endian;
        p->flgEpm = OXEL_FALSE;
    }
    p->sequenceNumber = h.seqnum;
    p->pPnio = pPnio;
    sessionUsed(p);
    (void)PN_rpcSesUnlock(pPnio, p);
    p->lenRpc = 0;
    return p;
}

// The complete request, or an empty span while fragments are missing.
std::span<const uint8_t> RPC_getRequest(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes, const PN_RPC_HDR_INFO_T& h,
                                        std::span<const uint8_t> pdu)
{
    pSes->opNum = h.opnum;
    OXEL_WIRE_READER_T ndr(pdu.subspan(PN_RPC_HDR_SIZE), h.endian);
    if ((h.flags1 & PN_RPC_FRAGM) == 0) {
        const uint32_t amax = ndr.u32();
        const uint32_t alen = ndr.u32();
        pSes->reqLen = (alen <= 0xFFFFu - PN_RPC_DATA_OFF) ? static_cast<uint16_t>(alen + PN_RPC_DATA_OFF) : 0;
        pSes->maxCount = amax;
        return pdu;
    }
    if (!fragSupport(pPnio)) {
        oxel_logWarn("fragmented request received but fragmentation isn't enabled");
        return {};
    }
    RPC_sesSetState(pSes, PN_RPC_ST_WFFrg);
    if (h.fragnum > PN_RPC_MAX_FRAG_NUM) {
        oxel_logWarn("Received fragment number too high: %d!", h.fragnum);
        RPC_sendFault(pPnio, pSes, PN_RPC_ST_UNSPEC);
        return {};
    }
    std::span<uint8_t> buf = PN_rpcSesPdu(pPnio, pSes);
    bool take = true;
    if (h.fragnum == 0) {
        std::memcpy(buf.data(), pdu.data(), PN_RPC_HDR_SIZE);
        pSes->reqLen = PN_RPC_HDR_SIZE;
        pSes->lastFragNum = 0;
        pSes->maxCount = ndr.u32();
    } else if (pSes->reqLen < PN_RPC_HDR_SIZE) {
        // Without fragment 0 of this call there is nothing to append to.
        oxel_logDbg("fragment %u before fragment 0 dropped", h.fragnum);
        take = false;
    } else if (h.fragnum != pSes->lastFragNum + 1u) {
        oxel_logDbg("fragment %u dropped, expected %u", h.fragnum, pSes->lastFragNum + 1u);
        take = false;
    } else {
        pSes->lastFragNum++;
    }
    bool complete = false;
    if (take) {
        if (static_cast<uint32_t>(pSes->reqLen) + h.len > buf.size()) {
            oxel_logWarn("Request too long: %d + %d", pSes->reqLen, h.len);
            RPC_sendFault(pPnio, pSes, PN_RPC_ST_UNSPEC);
            return {};
        }
        OXEL_WIRE_WRITER_T w(buf.subspan(pSes->reqLen));
        w.bytes(pdu.subspan(PN_RPC_HDR_SIZE, h.len));
        pSes->reqLen = static_cast<uint16_t>(pSes->reqLen + h.len);
        pSes->serialNumber = h.serial;
        if ((h.flags1 & PN_RPC_LASTFRAG) != 0) {
            put16(buf, OFS_LEN, pSes->reqLen, h.endian);
            pSes->requestAck = 0;
            complete = true;
        }
    }
    if (pSes->reqLen != 0 && (h.flags1 & PN_RPC_NOFACK) == 0) {
        RPC_sendFAck(pPnio, pSes, h.fragnum);
    }
    return complete ? std::span<const uint8_t>(buf.data(), pSes->reqLen) : std::span<const uint8_t>{};
}

uint16_t RPC_handleUnknown(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes, std::span<uint8_t> out)
{
    const uint16_t len = buildFault(pPnio, pSes, PN_RPC_REJECT, PN_RPC_ST_UNSUPPORTED, out);
    RPC_sesSetState(pSes, PN_RPC_ST_WFReq);
    return len;
}

uint16_t RPC_handleReq(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes, std::span<const uint8_t> req)
{
    OXEL_WIRE_READER_T r(req);
    PN_RPC_HDR_INFO_T h{};
    if (!PN_rpcHdrRead(r, &h)) {
        return 0;
    }
    const uint16_t dataLen = (pSes->reqLen >= PN_RPC_DATA_OFF) ? static_cast<uint16_t>(pSes->reqLen - PN_RPC_DATA_OFF) : 0;
    if (fragSupport(pPnio)) {
        pSes->reqLen = 0;
    }
    if (!isNil(h.object)) {
        const uint8_t ifaceObj = (h.object.data4[2] & PN_RPC_IFACE_MASK_OBJECT) >> PN_RPC_IFACE_SHIFT_OBJECT;
        const uint8_t ifaceSub = static_cast<uint8_t>((pPnio->pCfg->idSubslotIf & PN_RPC_IFACE_MASK_SUBSLOT) >>
                                                      PN_RPC_IFACE_SHIFT_SUBSLOT);
        if (h.object.data4[3] != PN_RPC_INSTANCE || ifaceObj != ifaceSub) {
            oxel_logWarn("object UUID of another interface or instance");
            RPC_sendFault(pPnio, pSes, PN_RPC_ST_NCA_UNK_IF);
            pSes->timeout = 0;
            return 0;
        }
    }
    // Only the mapper's answers leave through its port.
    pSes->flgEpm = OXEL_FALSE;
    if (isEpmInterface(h)) {
        if (h.opnum == PN_RPC_EPMLOOKUP) {
            pSes->flgEpm = OXEL_TRUE;
            return PN_rpcEpmReq(pPnio, pSes, req);
        }
        if (h.opnum == PN_RPC_EPMFREE) {
            pSes->flgEpm = OXEL_TRUE;
            return PN_rpcEpmReqFree(pPnio, pSes, req);
        }
        oxel_logWarn("Unknown operation number: %d", h.opnum);
        return RPC_handleUnknown(pPnio, pSes, PN_rpcSesPdu(pPnio, pSes));
    }
    if (h.opnum >= PN_RPC_SERV_ARR_SIZE) {
        oxel_logWarn("Unknown operation number: %d", h.opnum);
        return RPC_handleUnknown(pPnio, pSes, PN_rpcSesPdu(pPnio, pSes));
    }
    std::memcpy(mObjectId.data4, h.object.data4, sizeof(mObjectId.data4));
    if (h.opnum == PN_RPC_CONNECT) {
        oxel_logInfo("connect request: %s", LOG_convIPv4(&pSes->netAddr.remoteIp));
    }
    // The data lie inside what was received: an unfragmented request's args
    // length was checked against its body, an assembled one is what was taken.
    OXEL_WIRE_READER_T rd(req);
    rd.skip(PN_RPC_DATA_OFF);
    const std::span<const uint8_t> data = rd.bytes(dataLen);
    if (!rd.ok()) {
        oxel_logDbg("request data of %u bytes not received", dataLen);
        return 0;
    }
    std::span<uint8_t> buf = PN_rpcSesPdu(pPnio, pSes);
    ERROR_STATUS_T* pStatus = reinterpret_cast<ERROR_STATUS_T*>(buf.data() + PN_RPC_NDR_OFF);
    uint16_t outLen = 0;
    const IOD_STATUS_T res = CM_processServReqPDU(pPnio, static_cast<uint8_t>(h.opnum), pSes, data.data(), dataLen,
                                                  buf.data() + PN_RPC_DATA_OFF, &outLen, pStatus);
    if (res == IOD_ERROR_SET) {
        oxel_logDbg("PNIO status: 0x%x, 0x%x, 0x%x, 0x%x", pStatus->errorCode, pStatus->errorDecode,
                    pStatus->errorCode1, pStatus->errorCode2);
    }
    if (outLen == PN_LEN_SEND_NO_RESPONSE) {
        return 0;
    }
    return answerBuild(pPnio, pSes, outLen);
}

uint16_t RPC_handleResp(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes, const PN_RPC_HDR_INFO_T& h,
                        OXEL_WIRE_READER_T body)
{
    if (pSes->state != PN_RPC_ST_WFRsp) {
        // No call of ours is outstanding: nothing to hand on.
        oxel_logWarn("Unexpected session state:%d", pSes->state);
        return 0;
    }
    OXEL_WIRE_READER_T st = body;
    st.setOrder(pSes->endian);
    const uint32_t statusPnio = st.u32();
    if (statusPnio != 0) {
        oxel_logWarn("Error returned by server: %04x", statusPnio);
        return 0;
    }
    oxel_logDbg("Operation %d completed successfully", pSes->opNum);
    if (pSes->opNum >= PN_RPC_SERV_ARR_SIZE) {
        return 0;
    }
    pSes->rspActivityUUID = h.act_id;
    if (h.endian != pSes->endian) {
        swapUUID(&pSes->rspActivityUUID);
    }
    body.skip(PN_RPC_NDR_HDR_SIZE);
    const std::span<const uint8_t> data = body.rest();
    ERROR_STATUS_T* pStatus = reinterpret_cast<ERROR_STATUS_T*>(pSes->pPdu + PN_RPC_NDR_OFF);
    const IOD_STATUS_T res = CM_processServReqPDU(pPnio, static_cast<uint8_t>(pSes->opNum), pSes, data.data(),
                                                  static_cast<uint16_t>(data.size()), nullptr, nullptr, pStatus);
    if (res != IOD_OK) {
        oxel_logWarn("Response handler for operation: %d failed with error: 0x%x", pSes->opNum, res);
    }
    return 0;
}

uint16_t RPC_handlePing(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes, const PN_RPC_HDR_INFO_T& h,
                        std::span<const uint8_t> pdu)
{
    pSes->serialNumber = h.serial;
    std::span<uint8_t> buf = PN_rpcSesPdu(pPnio, pSes);
    buildHeader(pPnio, pSes, PN_RPC_NOCALL, 0, buf.first(PN_RPC_HDR_SIZE), false);
    // The PING's own object, interface and interface version, as sent.
    static_assert(OFS_IF_ID == OFS_OBJECT + sizeof(UUID_T));
    for (const auto& [ofs, len] : {std::pair<size_t, size_t>{OFS_OBJECT, 2 * sizeof(UUID_T)}, {OFS_IF_VERS, 4}}) {
        OXEL_WIRE_READER_T r(pdu);
        r.skip(ofs);
        OXEL_WIRE_WRITER_T w(buf);
        w.advance(ofs);
        w.bytes(r.bytes(len));
    }
    RPC_SESSION_INFO_T* pOther = nullptr;
    if (PN_rpcSessionByUUID(pPnio, &pOther, &h.act_id, h.endian, OXEL_FALSE, pSes) == IOD_OK &&
        callInHand(pPnio, pOther, h.seqnum)) {
        buf[OFS_PTYPE] = PN_RPC_WORKING;
    }
    return PN_RPC_HDR_SIZE;
}

uint16_t RPC_handleCancel(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes, const PN_RPC_HDR_INFO_T& h,
                          OXEL_WIRE_READER_T body, std::span<uint8_t> buf)
{
    pSes->serialNumber = h.serial;
    buildHeader(pPnio, pSes, PN_RPC_CANCELACK, 0, buf, false);
    body.skip(4);
    OXEL_WIRE_WRITER_T w(buf.subspan(PN_RPC_NDR_OFF), pSes->endian);
    w.u32(0);                  // version
    w.bytes(body.bytes(4));    // the cancel id, as sent
    w.u8(0);                   // not accepting cancels
    put16(buf, OFS_LEN, PN_RPC_CANCEL_ACK_LEN, pSes->endian);
    RPC_sesSetState(pSes, PN_RPC_ST_WFReq);
    return PN_RPC_HDR_SIZE + PN_RPC_CANCEL_ACK_LEN;
}

// A FACK of request fragment fragNum with that serial.
void fackSend(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes, uint16_t fragNum, uint16_t serial)
{
    // Built apart from the session buffer, which holds the request being assembled.
    std::array<uint8_t, PN_RPC_HDR_SIZE> pdu{};
    buildHeader(pPnio, pSes, PN_RPC_FACK, 0, pdu, false);
    putSerial(pdu, serial);
    put16(pdu, OFS_LEN, 0, pSes->endian);
    put16(pdu, OFS_FRAGNUM, fragNum, pSes->endian);
    (void)sendPdu(pSes, pPnio->rpc.PN_RPC_socket_tx, pdu.data(), static_cast<uint16_t>(pdu.size()));
}

// A repetition of the answered call (its answer was lost): the answer goes
// again as it went, from the session buffer. A repetition in fragments is
// acknowledged as the call was and answered at its last fragment.
void answerRepeat(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes, const PN_RPC_HDR_INFO_T& h)
{
    const bool frag = (h.flags1 & PN_RPC_FRAGM) != 0;
    if (frag && (h.flags1 & PN_RPC_NOFACK) == 0) {
        fackSend(pPnio, pSes, h.fragnum, h.serial);
    }
    if (frag && (h.flags1 & PN_RPC_LASTFRAG) == 0) {
        return;
    }
    oxel_logDbg("repetition of call %u answered again", h.seqnum);
    const uint8_t* pOut = pPnio->rpc.pFragPdu;
    uint16_t len = 0;
    if (pSes->flgFragRun == OXEL_TRUE) {
        // Its fragments are still going out: the one not yet acknowledged
        // once more; its own repetitions run on as they were.
        len = fragBuild(pPnio, pSes, pSes->lastFragNum);
    } else if (pSes->answerKept == PN_RPC_ANSWER_FRAGMENTED) {
        len = fragAnswerRun(pPnio, pSes, pSes->lenAnswer);
    } else {
        pOut = pSes->pPdu;
        len = pSes->lenAnswer;
    }
    if (len != 0) {
        (void)sendPdu(pSes, answerChan(pPnio, pSes), pOut, len);
    }
}

// Lengths of the bodies the handlers read, checked before a session is
// taken: a PDU that claims more than it carries is dropped without answer.
const char* pduRefusal(const PN_RPC_HDR_INFO_T& h, OXEL_WIRE_READER_T body)
{
    switch (h.ptype) {
    case PN_RPC_FAULT:
    case PN_RPC_WORKING:
    case PN_RPC_NOCALL:
    case PN_RPC_REJECT:
    case PN_RPC_CANCELACK:
        // Answers a client receives: a REJECT for them could ping-pong between two peers.
        return "a client's packet type";
    case PN_RPC_REQUEST:
        if ((h.flags1 & PN_RPC_FRAGM) != 0) {
            return (h.fragnum == 0 && h.len < PN_RPC_NDR_HDR_SIZE) ? "fragment 0 shorter than its NDR header" : nullptr;
        }
        if (isEpmInterface(h)) {
            if (h.opnum == PN_RPC_EPMLOOKUP && h.len < sizeof(PN_RPC_EPM_REQ_T)) {
                return "lookup body too short";
            }
            if (h.opnum == PN_RPC_EPMFREE && h.len < PN_RPC_EPM_FREE_REQ_LEN) {
                return "lookup handle free body too short";
            }
            return nullptr;
        }
        if (h.opnum < PN_RPC_SERV_ARR_SIZE) {
            if (h.len < PN_RPC_NDR_HDR_SIZE) {
                return "request shorter than its NDR header";
            }
            body.skip(4);
            if (body.u32() > static_cast<uint32_t>(h.len - PN_RPC_NDR_HDR_SIZE)) {
                return "args length beyond the body";
            }
        }
        return nullptr;
    case PN_RPC_RESPONSE:
        return (h.len < PN_RPC_NDR_HDR_SIZE) ? "response shorter than its NDR header" : nullptr;
    case PN_RPC_CANCEL:
        return (h.len < 8) ? "cancel body too short" : nullptr;
    case PN_RPC_FACK:
        return (h.len < offsetof(RPC_FACK_BODY_T, serial_num) + 2) ? "fack body too short" : nullptr;
    default:
        return nullptr;
    }
}

PN_INSTANCE_T* rpcInstance()
{
    OXEL_PNIO_T* pHandle = nullptr;
    if (OXEL_RES_ERR(oxel_instGetById(&pHandle, OXEL_ID_PNIO, 0)) || pHandle == nullptr) {
        return nullptr;
    }
    return pHandle->pInstLocal.load();
}

OXEL_STATUS_T sessionInit(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes)
{
    const OXEL_STATUS_T res = oxel_memCalloc(&pSes->pPdu, pduSize(pPnio));
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    pSes->pPduHdr = reinterpret_cast<PN_RPC_PDU_HDR_T*>(pSes->pPdu);
    pSes->pPnio = pPnio;
    pSes->state = PN_RPC_ST_WFReq;
    pSes->opNum = 0xFFFF;
    pSes->netChan = -1;
    pSes->retxCount = PN_RPC_MAX_NUM_RETX;
    return OXEL_OK;
}

} // namespace

const UUID_T PN_RPC_interface_id_pnio =
    uuidLe(0xDEA00001, 0x6C97, 0x11D1, {0x82, 0x71, 0x00, 0xA0, 0x24, 0x42, 0xDF, 0x7D});
const UUID_T PN_RPC_interface_id_epmv4 =
    uuidLe(0xE1AF8308, 0x5D1F, 0x11C9, {0x91, 0xA4, 0x08, 0x00, 0x2B, 0x14, 0xA0, 0xFA});
const UUID_T null_id = {};

bool PN_rpcHdrRead(OXEL_WIRE_READER_T& r, PN_RPC_HDR_INFO_T* pHdr)
{
    if (r.left() < PN_RPC_HDR_SIZE) {
        r.fail();
        return false;
    }
    pHdr->rpc_vers = r.u8();
    pHdr->ptype = r.u8() & PN_RPC_PCKT_TYPE_MASK;
    pHdr->flags1 = r.u8();
    r.skip(1);
    pHdr->drep0 = r.u8();
    r.skip(2);
    const uint8_t serialHi = r.u8();
    pHdr->endian = ((pHdr->drep0 & PN_RPC_LITTLE_ENDIAN) != 0) ? OXEL_ENDIAN_LITTLE : OXEL_ENDIAN_BIG;
    r.setOrder(pHdr->endian);
    r.copy(&pHdr->object, sizeof(UUID_T));
    r.copy(&pHdr->if_id, sizeof(UUID_T));
    r.copy(&pHdr->act_id, sizeof(UUID_T));
    pHdr->server_boot = r.u32();
    pHdr->if_vers = r.u32();
    pHdr->seqnum = r.u32();
    pHdr->opnum = r.u16();
    r.skip(4);   // ihint, ahint
    pHdr->len = r.u16();
    pHdr->fragnum = r.u16();
    r.skip(1);   // auth_proto
    pHdr->serial = static_cast<uint16_t>((serialHi << 8) | r.u8());
    return r.ok();
}

std::span<uint8_t> PN_rpcSesPdu(const PN_INSTANCE_T* pPnio, const RPC_SESSION_INFO_T* pSession)
{
    return std::span<uint8_t>(pSession->pPdu, pPnio->pCfg->sizeRpcFragMaxReqLen + PN_RPC_DATA_OFF);
}

IOD_STATUS_T PN_rpcSesLock(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSession)
{
    // Once shutdown has begun the RPC lock is gone: nothing is marked any more.
    if (pPnio->rpc.PN_rpcFlagInit.load() != OXEL_TRUE) {
        return IOD_RPC_SESSION_LOCK_FAILED;
    }
    OXEL_LOCK_GUARD_T guard(pPnio->rpc.pRpcMutex);
    if (pSession->locked == OXEL_TRUE) {
        return IOD_RPC_SESSION_LOCK_FAILED;
    }
    pSession->locked = OXEL_TRUE;
    return IOD_OK;
}

IOD_STATUS_T PN_rpcSesUnlock(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSession)
{
    OXEL_LOCK_GUARD_T guard(pPnio->rpc.pRpcMutex);
    if (pSession->locked != OXEL_TRUE) {
        oxel_logErr("session not locked");
        return IOD_RPC_SESSION_UNLOCK_FAILED;
    }
    pSession->locked = OXEL_FALSE;
    return IOD_OK;
}

void PN_rpcSesCtrlKeep(RPC_SESSION_INFO_T* pSession, OXEL_BOOL_T flag)
{
    pSession->keep = flag;
    if (flag != OXEL_TRUE) {
        sessionUsed(pSession);
    }
}

void PN_rpcNdrDataRespPnioStatusSet(RPC_SESSION_INFO_T* pSesInfo, const ERROR_STATUS_T* pStatusPnio)
{
    std::memcpy(pSesInfo->pPdu + PN_RPC_NDR_OFF, pStatusPnio, sizeof(ERROR_STATUS_T));
}

void RPC_prepareBaseHeader(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo, uint8_t type, uint16_t dataLen)
{
    buildHeader(pPnio, pSesInfo, type, dataLen, PN_rpcSesPdu(pPnio, pSesInfo), true);
}

IOD_STATUS_T RPC_removeSession(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSession)
{
    // The client session lives outside the table and is never counted.
    if (pSession == nullptr || pSession == pPnio->rpc.PN_rpcVarSesClient) {
        return IOD_OK;
    }
    const IOD_STATUS_T res = PN_rpcSesLock(pPnio, pSession);
    if (res != IOD_OK) {
        return res;
    }
    if (pSession->used == OXEL_TRUE && pSession->keep != OXEL_TRUE && pSession->flgFragRun != OXEL_TRUE) {
        sessionClear(pPnio, pSession);
        pSession->used = OXEL_FALSE;
        oxel_logDbg("removed session: %p", static_cast<void*>(pSession));
        OXEL_LOCK_GUARD_T guard(pPnio->rpc.pRpcMutex);
        OAL_ASSERT(0 != pPnio->rpc.sessionCount);
        pPnio->rpc.sessionCount--;
    }
    return PN_rpcSesUnlock(pPnio, pSession);
}

void RPC_receive(OXEL_NET_CB_TYPE_T, OXEL_NET_CHAN_T* pChan, OXEL_BUFFER_T* pBuf)
{
    PN_INSTANCE_T* pPnio = rpcInstance();
    if (pPnio == nullptr) {
        oxel_logErr("failed to retrieve PROFINET instance %u", 0u);
        return;
    }
    // Until the sessions stand and the stack's start-up is complete (records,
    // diagnosis and the expected configuration start after RPC), and again
    // once shutdown has begun, nothing is served; the client repeats.
    if (pPnio->rpc.PN_rpcFlagInit.load() != OXEL_TRUE || IOD_isStackInitialized(pPnio) != OXEL_TRUE ||
        pBuf == nullptr || pBuf->ptrData == nullptr) {
        return;
    }
    OAL_UDP_ADDR_T addr{};
    if (OXEL_RES_ERR(oxel_netGetRemoteAddr(pChan, &addr))) {
        oxel_logErr("Failed to get Remote Address for socket %p", static_cast<void*>(pChan));
        return;
    }
    int32_t chan = -1;
    if (OXEL_RES_ERR(PN_netChanOxelToPnio(pChan, &chan))) {
        oxel_logErr("Did not find PNIO net channel descriptor belongig to OXEL net channel");
        return;
    }
    const std::span<const uint8_t> dgram(pBuf->ptrData, pBuf->dataLen);
    OXEL_WIRE_READER_T r(dgram);
    PN_RPC_HDR_INFO_T h{};
    if (!PN_rpcHdrRead(r, &h)) {
        oxel_logDbg("datagram of %u bytes is shorter than the RPC header", static_cast<unsigned>(dgram.size()));
        return;
    }
    if (h.len > r.left()) {
        oxel_logDbg("body length %u beyond the datagram of %u bytes", h.len, static_cast<unsigned>(dgram.size()));
        return;
    }
    const std::span<const uint8_t> pdu = dgram.first(PN_RPC_HDR_SIZE + static_cast<size_t>(h.len));
    const OXEL_WIRE_READER_T body = r.sub(h.len);
    if (const char* pWhy = pduRefusal(h, body); pWhy != nullptr) {
        oxel_logDbg("packet type %u dropped: %s", h.ptype, pWhy);
        return;
    }

    RPC_SESSION_INFO_T* pSes = nullptr;
    RPC_REPEAT_T repeat = RPC_REPEAT_T::NONE;
    {
        OXEL_LOCK_GUARD_T guard(pPnio->rpc.pRpcMutex);
        pSes = (h.ptype == PN_RPC_RESPONSE)
                   ? pPnio->rpc.PN_rpcVarSesClient
                   : RPC_getSession(pPnio, h, chan, &addr, (h.ptype == PN_RPC_PING) ? OXEL_TRUE : OXEL_FALSE, &repeat);
    }
    if (pSes == nullptr) {
        oxel_logDbg("no session found or could be created");
        return;
    }
    if (repeat == RPC_REPEAT_T::OWED || repeat == RPC_REPEAT_T::STRAY || repeat == RPC_REPEAT_T::RUNNING) {
        return;
    }
    if (PN_rpcSesLock(pPnio, pSes) != IOD_OK) {
        oxel_logWarn("failed to handle RPC frame, session already locked");
        return;
    }
    oxel_logDbg("new message received type: %i bytes", h.ptype);
    pSes->netChan = chan;
    pSes->netAddr = addr;
    if (repeat == RPC_REPEAT_T::ANSWERED) {
        answerRepeat(pPnio, pSes, h);
        (void)PN_rpcSesUnlock(pPnio, pSes);
        RPC_checkAutoAnswers(pPnio);
        return;
    }

    // CANCEL and REJECT PDUs are built apart: the session buffer may hold
    // an answer that goes again, or one going out in fragments.
    std::array<uint8_t, PN_RPC_FAULT_PDU_LEN> ctl{};
    const uint8_t* pOut = pSes->pPdu;
    uint16_t len = 0;
    switch (h.ptype) {
    case PN_RPC_REQUEST:
        if (pSes->state == PN_RPC_ST_WFReq || pSes->state == PN_RPC_ST_WFFrg) {
            const std::span<const uint8_t> req = RPC_getRequest(pPnio, pSes, h, pdu);
            if (!req.empty()) {
                len = RPC_handleReq(pPnio, pSes, req);
            }
        }
        break;
    case PN_RPC_PING:
        len = RPC_handlePing(pPnio, pSes, h, pdu);
        break;
    case PN_RPC_RESPONSE:
        len = RPC_handleResp(pPnio, pSes, h, body);
        break;
    case PN_RPC_ACK:
        len = RPC_handleAck(pPnio, pSes);
        break;
    case PN_RPC_CANCEL:
        len = RPC_handleCancel(pPnio, pSes, h, body, ctl);
        pOut = ctl.data();
        break;
    case PN_RPC_FACK:
        if (fragSupport(pPnio)) {
            len = RPC_handleFAck(pPnio, pSes, body);
            pOut = pPnio->rpc.pFragPdu;
        }
        break;
    default:
        len = RPC_handleUnknown(pPnio, pSes, ctl);
        pOut = ctl.data();
        break;
    }
    oxel_logDbg("response length: %d", len);

    bool fragStarted = false;
    if (len > pduSize(pPnio)) {
        oxel_logWarn("Response too big [%d bytes]", len);
        len = 0;
    } else if (len > PN_RPC_ANSWER_WHOLE_MAX) {
        if (fragSupport(pPnio)) {
            len = fragAnswerStart(pPnio, pSes, len);
            pOut = pPnio->rpc.pFragPdu;
            fragStarted = true;
        } else {
            len = wholeOrFault(pPnio, pSes, len);
        }
    }
    if (h.ptype == PN_RPC_REQUEST && len != 0 && !fragStarted) {
        answerKeep(pSes, PN_RPC_ANSWER_WHOLE, len);
    }
    if (len != 0) {
        (void)sendPdu(pSes, answerChan(pPnio, pSes), pOut, len);
    }
    (void)PN_rpcSesUnlock(pPnio, pSes);
    // Records given up while the call ran (in a main-loop pass it runs) go now.
    PN_recPendingCallDone(pPnio, pSes);
    if (pSes->opNum == PN_RPC_RELEASE || pSes->opNum == PN_RPC_READIMPLICIT || h.ptype == PN_RPC_PING) {
        (void)RPC_removeSession(pPnio, pSes);
    } else if (!fragStarted) {
        RPC_checkAutoAnswers(pPnio);
    }
}

void PN_rpcLoop(PN_INSTANCE_T* pPnio, OXEL_TIMESTAMP_T ts)
{
    if (pPnio->rpc.PN_rpcFlagInit.load() != OXEL_TRUE) {
        return;
    }
    // A record answer the application never gives does not hold its session for good.
    PN_recPendingDropLate(pPnio, ts);
    for (unsigned i = 0; i < pPnio->pCfg->numRpcSessions && pPnio->rpc.sessionCount != 0; i++) {
        RPC_SESSION_INFO_T* p = &pPnio->rpc.pSessionsArray[i];
        if (p->used == OXEL_TRUE && ts >= p->timeout) {
            (void)RPC_removeSession(pPnio, p);
        }
    }
    // Once per pass, session or none: the session that ended the
    // parameterisation may be gone (an answer with an error status, a send
    // that kept failing) while its ApplicationReady is still to go out.
    RPC_checkAutoAnswers(pPnio);
}

IOD_STATUS_T RPC_init(PN_INSTANCE_T* pPnio)
{
    PN_INSTANCE_RPC_T& rpc = pPnio->rpc;
    const PN_INSTANCE_CFG_T* pCfg = pPnio->pCfg;
    rpc.PN_RPC_socket_rx = -1;
    rpc.PN_RPC_socket_tx = -1;
    const OXEL_TIMESTAMP_T secs = oxel_timerTsGet() / 1000;
    rpc.iServerBootTime = (secs == 0) ? 1 : static_cast<uint32_t>(secs);
    if (pduSize(pPnio) > 0xFFFFu || pCfg->numRpcSessions == 0) {
        oxel_logErr("invalid RPC session settings");
        return IOD_PARAM_ERR;
    }
    // Lock and sessions exist before the ports open: "OXEL Main" polls them at once.
    if (OXEL_RES_ERR(oxel_lockCreate(OXEL_LOCK_BINARY, &rpc.pRpcMutex, 0, 1, OXEL_ID_PNIO_RPC_LOCK))) {
        oxel_logErr("failed to create RPC lock");
        return IOD_LOCK_CREATE_FAILED;
    }
    const uint64_t sizeTable = static_cast<uint64_t>(pCfg->numRpcSessions) * sizeof(RPC_SESSION_INFO_T);
    if (sizeTable > OXEL_MAX_U32 ||
        OXEL_RES_ERR(oxel_memCalloc(&rpc.pSessionsArray, static_cast<uint32_t>(sizeTable)))) {
        oxel_logErr("failed to allocate session array");
        return IOD_ALLOC_ERR;
    }
    if (OXEL_RES_ERR(oxel_memCalloc(&rpc.PN_rpcVarSesClient, sizeof(RPC_SESSION_INFO_T)))) {
        oxel_logErr("failed to allocate session data for client requests");
        return IOD_ALLOC_ERR;
    }
    if (OXEL_RES_ERR(sessionInit(pPnio, rpc.PN_rpcVarSesClient))) {
        oxel_logErr("failed to allocate message buffer for session data for client requests");
        return IOD_ALLOC_ERR;
    }
    for (unsigned i = 0; i < pCfg->numRpcSessions; i++) {
        RPC_SESSION_INFO_T* p = &rpc.pSessionsArray[i];
        if (OXEL_RES_ERR(sessionInit(pPnio, p))) {
            oxel_logErr("failed to allocate message buffer for session array element");
            return IOD_ALLOC_ERR;
        }
        if (fragSupport(pPnio) && OXEL_RES_ERR(oxel_timerCreate(&p->pTmrFAck, OXEL_TIMER_LOW))) {
            oxel_logErr("could not allocate fack timer for session info");
            return IOD_TIMER_CREATE_FAILED;
        }
    }
    if (fragSupport(pPnio) &&
        OXEL_RES_ERR(oxel_memCalloc(&rpc.pFragPdu, static_cast<uint32_t>(PN_RPC_HDR_SIZE + PN_RPC_MAX_DATA_LEN)))) {
        oxel_logErr("failed to allocate fragment buffer");
        return IOD_ALLOC_ERR;
    }
    const uint64_t sizeReady = static_cast<uint64_t>(pCfg->numArMax) * sizeof(RPC_APPL_READY_T);
    if (pCfg->numArMax != 0 && (sizeReady > OXEL_MAX_U32 ||
                                OXEL_RES_ERR(oxel_memCalloc(&rpc.pAutoAppReady, static_cast<uint32_t>(sizeReady))))) {
        oxel_logErr("failed to allocate application ready table");
        return IOD_ALLOC_ERR;
    }
    IOD_STATUS_T res = PN_rpcEpmInit(pPnio);
    if (res != IOD_OK) {
        return res;
    }
    const struct {
        int32_t* pIdx;
        uint16_t port;
        int type;
    } ports[] = {
        {&rpc.PN_RPC_socket_rx, PN_RPC_SRV_PORT, PN_RPC_EPM_TYPE_EPMV4},
        {&rpc.PN_RPC_socket_tx, PN_RPC_RSP_PORT, PN_RPC_EPM_TYPE_PNIO},
    };
    for (const auto& p : ports) {
        res = OAL_udpOpen(p.pIdx, p.port, RPC_receive);
        if (res != IOD_OK) {
            oxel_logErr("failed to open RPC UDP port: %d", p.port);
            return res;
        }
        oxel_logInfo("opened RPC UDP port: %d", p.port);
        res = PN_rpcEpmReg(pPnio, p.type, p.port);
        if (res != IOD_OK) {
            oxel_logErr("failed to register RPC UDP port: %d", p.port);
            return res;
        }
    }
    rpc.PN_rpcFlagInit.store(OXEL_TRUE);
    return IOD_OK;
}

void RPC_shutdown(PN_INSTANCE_T* pPnio)
{
    if (pPnio->rpc.PN_rpcFlagInit.exchange(OXEL_FALSE) != OXEL_TRUE) {
        return;
    }
    oxel_logInfo("RPC shutdown");
    (void)OAL_udpClose(&pPnio->rpc.PN_RPC_socket_rx);
    (void)OAL_udpClose(&pPnio->rpc.PN_RPC_socket_tx);
    oxel_lockDelete(pPnio->rpc.pRpcMutex);
    pPnio->rpc.pRpcMutex = nullptr;
}

// ---------------------------------------------------------------------------
// Fragments, acknowledgements, answers and client calls

uint16_t RPC_prepareNextFragment(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo)
{
    RPC_SESSION_INFO_T* p = pSesInfo;
    if (p->retxCount == 0 || p->fragOffset >= p->reqLen) {
        return 0;
    }
    // While fragments are left, fragOffset is 1200 times the fragment number.
    const uint16_t len = fragBuild(pPnio, p, p->lastFragNum);
    if (len == 0) {
        return 0;
    }
    // A setup with start: starting an armed timer is refused.
    if (OXEL_RES_ERR(oxel_timerSetup(p->pTmrFAck, OXEL_TIMER_SINGLE, PN_RPC_TIMEOUT_FRAG, RPC_fackTimerFunc, p,
                                     OXEL_TRUE))) {
        oxel_logErr("error starting RPC FACK timer");
    }
    if (p->fragOffset + static_cast<uint32_t>(len - PN_RPC_HDR_SIZE) >= p->reqLen) {
        p->fragOffset = p->reqLen;
        p->retxCount = 0;
    } else {
        p->retxCount--;
    }
    return len;
}

uint16_t RPC_handleFAck(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo, OXEL_WIRE_READER_T body)
{
    RPC_SESSION_INFO_T* p = pSesInfo;
    if (p->flgFragRun != OXEL_TRUE) {
        // Nothing of ours to acknowledge: a stray FACK must not end a call.
        oxel_logDbg("FACK without a fragmented answer ignored");
        return 0;
    }
    body.skip(offsetof(RPC_FACK_BODY_T, serial_num));
    const uint16_t serial = body.u16();
    if (!body.ok() || serial != p->serialNumber) {
        oxel_logDbg("FACK for serial %u ignored, expected %u", serial, p->serialNumber);
        return 0;
    }
    p->serialNumber++;
    p->fragOffset = static_cast<uint16_t>(p->fragOffset + PN_RPC_MAX_DATA_LEN);
    p->retxCount = PN_RPC_MAX_NUM_RETX;
    if (p->fragOffset < p->reqLen) {
        p->lastFragNum++;
        return RPC_prepareNextFragment(pPnio, p);
    }
    // The last fragment acknowledged: the answer has ended.
    fragAnswerEnd(pPnio, p);
    return 0;
}

uint16_t RPC_handleAck(PN_INSTANCE_T*, RPC_SESSION_INFO_T*)
{
    return 0;
}

void RPC_fackTimerFunc(void* pArg)
{
    if (pArg == nullptr) {
        oxel_logErr("session information is NULL");
        return;
    }
    RPC_SESSION_INFO_T* p = static_cast<RPC_SESSION_INFO_T*>(pArg);
    PN_INSTANCE_T* pPnio = p->pPnio;
    oxel_logDbg("session: %p serial num: %d", pArg, p->serialNumber);
    (void)oxel_timerStop(p->pTmrFAck);
    const uint16_t len = RPC_prepareNextFragment(pPnio, p);
    if (len != 0) {
        (void)sendPdu(p, pPnio->rpc.PN_RPC_socket_tx, pPnio->rpc.pFragPdu, len);
        return;
    }
    fragAnswerEnd(pPnio, p);
}

void RPC_sendFAck(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo, uint16_t fragNum)
{
    std::memcpy(mObjectId.data4, pSesInfo->pPdu + OFS_DATA4, sizeof(mObjectId.data4));
    fackSend(pPnio, pSesInfo, fragNum, pSesInfo->serialNumber);
}

void RPC_sendFault(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo, uint32_t status)
{
    std::array<uint8_t, PN_RPC_FAULT_PDU_LEN> pdu{};
    const uint16_t len = buildFault(pPnio, pSesInfo, PN_RPC_REJECT, status, pdu);
    (void)sendPdu(pSesInfo, pPnio->rpc.PN_RPC_socket_tx, pdu.data(), len);
}

IOD_STATUS_T RPC_sendResponse(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo, uint16_t respLen)
{
    if (pSesInfo == nullptr) {
        return IOD_NULLPTR_ERR;
    }
    uint16_t pduLen = answerBuild(pPnio, pSesInfo, respLen);
    const uint8_t* pOut = pSesInfo->pPdu;
    if (pduLen > PN_RPC_RESPONSE_WHOLE_MAX && fragSupport(pPnio)) {
        pduLen = fragAnswerStart(pPnio, pSesInfo, pduLen);
        pOut = pPnio->rpc.pFragPdu;
    } else {
        if (pduLen > PN_RPC_RESPONSE_WHOLE_MAX) {
            pduLen = wholeOrFault(pPnio, pSesInfo, pduLen);
        }
        answerKeep(pSesInfo, PN_RPC_ANSWER_WHOLE, pduLen);
    }
    const IOD_STATUS_T res = sendPdu(pSesInfo, pPnio->rpc.PN_RPC_socket_tx, pOut, pduLen);
    // Kept for its idle time from now, so a lost answer can go again; a
    // Release or ReadImplicit changes nothing when carried out again.
    sessionUsed(pSesInfo);
    if (pSesInfo->opNum == PN_RPC_RELEASE || pSesInfo->opNum == PN_RPC_READIMPLICIT) {
        (void)RPC_removeSession(pPnio, pSesInfo);
    }
    return res;
}

IOD_STATUS_T RPC_call(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo, const UUID_T* pObjectID, uint16_t servNum,
                      const uint8_t* pData, uint16_t iDataLen)
{
    if (iDataLen > PN_RPC_MAX_DATA_LEN) {
        oxel_logErr("Invalid data length: %d", iDataLen);
        return IOD_PARAM_ERR;
    }
    IOD_STATUS_T res = PN_rpcSesLock(pPnio, pSesInfo);
    if (res != IOD_OK) {
        oxel_logErr("failed to send response, session already locked");
        return res;
    }
    pSesInfo->serialNumber = 0;
    pSesInfo->sequenceNumber = 0;
    pSesInfo->opNum = servNum & 0xFF;
    std::span<uint8_t> buf = PN_rpcSesPdu(pPnio, pSesInfo);
    buildHeader(pPnio, pSesInfo, PN_RPC_REQUEST, iDataLen, buf, false);
    if (pObjectID != nullptr) {
        std::memcpy(buf.data() + OFS_DATA4, pObjectID->data4, sizeof(pObjectID->data4));
    }
    std::memcpy(buf.data() + OFS_ACT_ID, &pSesInfo->activityUUID, sizeof(UUID_T));
    RPC_sesSetState(pSesInfo, PN_RPC_ST_WFRsp);
    pSesInfo->netAddr.remotePort = PN_RPC_SRV_PORT;
    if (iDataLen != 0) {
        std::memcpy(buf.data() + PN_RPC_DATA_OFF, pData, iDataLen);
    }
    res = sendPdu(pSesInfo, pPnio->rpc.PN_RPC_socket_tx, buf.data(),
                  static_cast<uint16_t>(PN_RPC_DATA_OFF + iDataLen));
    pSesInfo->timeout = oxel_timerTsGet() + PN_RPC_TIMEOUT_IDLE;
    (void)PN_rpcSesUnlock(pPnio, pSesInfo);
    return res;
}

void RPC_setAppReadyData(PN_INSTANCE_T* pPnio, AR_T* pAR, uint16_t type, uint16_t plugHandle)
{
    RPC_APPL_READY_T* pFree = nullptr;
    RPC_APPL_READY_T* pRec = nullptr;
    for (unsigned i = 0; i < pPnio->pCfg->numArMax; i++) {
        RPC_APPL_READY_T* p = &pPnio->rpc.pAutoAppReady[i];
        if (p->auto_appReady == OXEL_TRUE && p->auto_appReadyAR == pAR) {
            pRec = p;
            break;
        }
        if (pFree == nullptr && p->auto_appReady != OXEL_TRUE) {
            pFree = p;
        }
    }
    if (pRec == nullptr) {
        pRec = pFree;
    }
    if (pRec == nullptr) {
        oxel_logErr("no room to arm an application ready");
        return;
    }
    pRec->auto_appReadyTout = oxel_timerTsGet() + PN_RPC_APPL_READY_DELAY;
    pRec->auto_appReadyAR = pAR;
    pRec->auto_appReadyType = type;
    pRec->auto_appReadyHandle = plugHandle;
    pRec->auto_appReady = OXEL_TRUE;
}

void RPC_clearAppReadyData(PN_INSTANCE_T* pPnio, const AR_T* pAR)
{
    for (unsigned i = 0; i < pPnio->pCfg->numArMax; i++) {
        RPC_APPL_READY_T* p = &pPnio->rpc.pAutoAppReady[i];
        if (p->auto_appReadyAR == pAR) {
            p->auto_appReady = OXEL_FALSE;
            p->auto_appReadyAR = nullptr;
        }
    }
}

void RPC_checkAutoAnswers(PN_INSTANCE_T* pPnio)
{
    const OXEL_TIMESTAMP_T now = oxel_timerTsGet();
    for (unsigned i = 0; i < pPnio->pCfg->numArMax; i++) {
        RPC_APPL_READY_T* p = &pPnio->rpc.pAutoAppReady[i];
        if (p->auto_appReady != OXEL_TRUE || now < p->auto_appReadyTout) {
            continue;
        }
        oxel_logInfo("Sending application ready");
        AR_T* pAr = p->auto_appReadyAR;
        const PN_TIMESTAMP_T tout = p->auto_appReadyTout;
        const IOD_STATUS_T res = IOD_sendApplReady(pPnio, pAr, p->auto_appReadyType, p->auto_appReadyHandle);
        if (res != IOD_OK) {
            oxel_logErr("Error while sending application ready");
        }
        // Disarmed only if the record was not armed again meanwhile.
        if ((res == IOD_OK || res == IOD_STATE_CONFLICT_ERR) && p->auto_appReadyAR == pAr &&
            p->auto_appReadyTout == tout) {
            p->auto_appReady = OXEL_FALSE;
        }
    }
    if (pPnio->rpc.auto_paramEndSync == OXEL_TRUE) {
        pPnio->rpc.auto_paramEndSync = OXEL_FALSE;
        (void)PN_recPDPortDataParamEnd(pPnio);
    }
}
