#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <bit>
#include <cstring>

#include "oxel_main.h"
#include "oxel_task.h"
#include "oxel_wire.h"
#include "pn_ar.h"
#include "pn_ctx.h"
#include "pn_dev.h"
#include "pn_exp.h"
#include "pn_im.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"
#include "pn_rec.h"
#include "pn_rec_diag.h"
#include "pn_rec_ident.h"
#include "pn_rec_log.h"
#include "pn_rec_subst.h"
#include "pn_rpc.h"
#include "pn_util.h"

namespace {

constexpr uint8_t ERR_DECODE_PNIO = 0x81;
// ErrorCode1 of ErrorDecode PNIO: a faulty record request, and the CMRPC class.
constexpr uint8_t PN_REC_ERR1_FAULTY_RECORD = 0x08;
constexpr uint8_t ERR_CODE1_CMRPC = 0x40;
// ErrorCode2 of a faulty record request: the header's fields, the relation.
constexpr uint8_t PN_REC_ERR2_BLOCK_LENGTH = 1;
constexpr uint8_t PN_REC_ERR2_ARUUID = 5;
constexpr uint8_t PN_REC_ERR2_TARGET_ARUUID = 0x0C;

constexpr uint8_t PN_REC_BLK_VER_HIGH = 1;
constexpr uint8_t PN_REC_BLK_VER_LOW = 0;
// The answer's head that is cleared before the request's head is copied in.
constexpr size_t PN_REC_RES_CLEAR_LEN = 130;
constexpr size_t PN_REC_IOD_HEADER_LEN = sizeof(IOD_HEADER_T);

constexpr uint16_t PN_REC_IDX_CMSM = 0xFBFF;
constexpr uint16_t PN_REC_IDX_PDEVDATA = 0xF831;
constexpr uint16_t PN_REC_IDX_LOGBOOKDATA = 0xF830;
constexpr uint16_t PN_REC_IDX_PDPORTDATAREAL = 0x802A;
constexpr uint16_t PN_REC_IDX_PDINTERFACEFSUDATAADJUST = 0x8090;
constexpr uint16_t PN_REC_IDX_PDREALDATA = 0xF841;
constexpr uint16_t PN_REC_IDX_DIAG_DEVICE = 0xF80C;
// Indices from here on carry a block whose type chooses the writer.
constexpr uint16_t PN_REC_IDX_BLOCK_WRITES = 0x8000;

// Written block types the stack serves itself.
constexpr uint16_t PN_REC_BLK_TYPE_PDPORTDATACHECK = 0x0200;
constexpr uint16_t PN_REC_BLK_TYPE_PDPORTDATAADJUST = 0x0202;
constexpr uint16_t PN_REC_BLK_TYPE_PDINTERFACEADJUST = 0x0250;
constexpr uint16_t PN_REC_BLK_TYPE_PDINTERFACEFSUDATAADJUST = 0x0608;
constexpr uint16_t PN_REC_BLK_TYPE_PDNCDATACHECK = 0x0230;

// The smallest BlockLength of a written block.
constexpr uint16_t PN_REC_WRITE_BLOCK_LEN_MIN = 3;

// Location flags of PD_checkLocation.
constexpr uint8_t LOC_API = 1;
constexpr uint8_t LOC_SLOT = 2;
constexpr uint8_t LOC_SUBSLOT = 4;

const char* const PN_REC_MAIN_TASK = "OXEL Main";

// In row order; searched up to the end row.
constexpr PN_REC_TABLE_READ_T PN_recTableRead[] = {
    {PN_REC_IDX_CMSM, OXEL_TRUE, PN_recRdCmsm},
    {PN_REC_IDX_ARDATA_API, OXEL_FALSE, PN_recRdArData},
    {PN_REC_IDX_ARDATA, OXEL_FALSE, PN_recRdArData},
    {0x802B, OXEL_FALSE, PN_recRdPdPortDataCheck},
    {0x802F, OXEL_FALSE, PN_recRdPdPortDataAdjust},
    {0x8071, OXEL_TRUE, PN_recRdPdInterfaceAdjust},
    {0x8072, OXEL_FALSE, PN_recRdPdPortStatistic},
    {0x8080, OXEL_FALSE, PN_recRdPdInterfaceDataReal},
    {PN_REC_IDX_SUBST_VALUE, OXEL_TRUE, PN_recRdRecSubstValue},
    {PN_REC_IDX_REC_INP_DATA_OBJ, OXEL_TRUE, PN_recRdRecInpDataObjElem},
    {PN_REC_IDX_REC_OUT_DATA_OBJ, OXEL_TRUE, PN_recRdRecOutDataObjElem},
    {PN_REC_IDX_PDEVDATA, OXEL_FALSE, PN_recRdRecPdevData},
    {0xF842, OXEL_FALSE, PN_recRdRecPdExpData},
    {0, OXEL_FALSE, nullptr},
};
static_assert(sizeof(PN_recTableRead) / sizeof(PN_recTableRead[0]) == 14);

const PN_REC_TABLE_READ_T* tableRow(uint16_t index)
{
    for (const PN_REC_TABLE_READ_T& row : PN_recTableRead) {
        if (row.func == nullptr) {
            break;
        }
        if (row.index == index) {
            return &row;
        }
    }
    return nullptr;
}

bool isNilUuid(const uint8_t* pUuid)
{
    static constexpr uint8_t nil[16] = {};
    return memcmp(pUuid, nil, sizeof(nil)) == 0;
}

void faultyRecord(ERROR_STATUS_T* pStatus, uint8_t code, uint8_t code2)
{
    *pStatus = {code, ERR_DECODE_PNIO, PN_REC_ERR1_FAULTY_RECORD, code2};
}

IOD_STATUS_T recCallback(PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* pData)
{
    const PNA_CALLBACK_FUNC cb = pPnio->pdev.PNA_callback.load();
    return (cb != nullptr) ? cb(pPnio, id, pData) : IOD_OK;
}

// Elements 1 to 5 of a record event: the relation and where the record is.
void recCallbackData(IOD_CALLBACK_T* pCb, AR_T* pAR, const PN_REC_REQ_HDR_T& h)
{
    memset(pCb, 0, sizeof(*pCb));
    pCb->data[1].pAR = pAR;
    pCb->data[2].u32 = h.api;
    pCb->data[3].u16 = h.slot;
    pCb->data[4].u16 = h.subSlot;
    pCb->data[5].u16 = h.index;
}

// The diagnosis, maintenance and qualified status indices of every depth.
bool isDiagIndex(uint16_t index)
{
    if (index == PN_REC_IDX_DIAG_DEVICE) {
        return true;
    }
    const uint16_t high = index & 0xFF00;
    const uint16_t low = index & 0x00FF;
    const bool depth = high == 0x8000 || high == 0xC000 || high == 0xE000 || high == 0xF000;
    return depth && ((low >= 0x0A && low <= 0x0C) || (low >= 0x10 && low <= 0x13));
}

// The answer's head as the read service sends it: the request's head with
// type 0x8009, block length 60, version 1.0 and recordDataLength recLen.
void resHeadWrite(std::span<uint8_t> res, uint32_t recLen)
{
    OXEL_WIRE_WRITER_T w(res.first(PN_REC_HDR_LEN));
    w.be16(PN_REC_BLK_TYPE_READ_RES);
    w.be16(PN_REC_HDR_BLOCK_LEN);
    w.u8(PN_REC_BLK_VER_HIGH);
    w.u8(PN_REC_BLK_VER_LOW);
    w.advance(offsetof(IOD_HEADER_T, recordDataLength) - sizeof(BLOCK_HEADER_T));
    w.be32(recLen);
}

void resLenSet(std::span<uint8_t> res, uint16_t recLen, uint16_t* pOutDataLen)
{
    resHeadWrite(res, recLen);
    *pOutDataLen = static_cast<uint16_t>(PN_REC_HDR_LEN + recLen);
}

// The table has no lock: only the main loop may touch it; a thread that is
// not a task may until start-up has ended (start-up, a test's own loop).
bool onMainLoop()
{
    OXEL_TASK_T* pSelf = nullptr;
    if (OXEL_RES_OK(oxel_taskSelf(&pSelf)) && pSelf != nullptr) {
        return pSelf->pName != nullptr && strcmp(pSelf->pName, PN_REC_MAIN_TASK) == 0;
    }
    return oxel_isInitialized() != OXEL_TRUE;
}

// A handle: the entry's index in the fewest low bits that hold every index
// with a value to spare (the spare entry's included; no handle is then
// PN_BUSY_INDEX_UNDEFINED), the entry's generation in every bit above. A
// handle comes again only after 2^(32 - index bits) records of its entry.
constexpr unsigned PN_BUSY_INDEX_BITS_MAX = 16;

unsigned indexBits(const PN_INSTANCE_T* pPnio)
{
    return static_cast<unsigned>(std::bit_width(pPnio->pCfg->cntRecDataBusyBufsize + 1u));
}

uint32_t indexOf(const PN_INSTANCE_T* pPnio, uint32_t handle)
{
    return handle & ((1u << indexBits(pPnio)) - 1);
}

// The generation a handle carries. An entry's own counts on through all 32
// bits; of it a handle holds the low ones, those above its index.
uint32_t genOf(const PN_INSTANCE_T* pPnio, uint32_t handle)
{
    return handle >> indexBits(pPnio);
}

uint32_t genMask(const PN_INSTANCE_T* pPnio)
{
    return OXEL_MAX_U32 >> indexBits(pPnio);
}

uint32_t handleOf(const PN_INSTANCE_T* pPnio, uint32_t idx, uint32_t gen)
{
    return idx | (gen << indexBits(pPnio));
}

// The entry a handle's index names (the spare one included), NULL past it.
BUSY_RECORD_REQ_T* entryAt(PN_INSTANCE_T* pPnio, uint32_t handle)
{
    const uint32_t idx = indexOf(pPnio, handle);
    if (pPnio->rec.pBusyRecordRequests == nullptr || idx > pPnio->pCfg->cntRecDataBusyBufsize) {
        return nullptr;
    }
    return &pPnio->rec.pBusyRecordRequests[idx];
}

// The pending record a handle names, NULL when it names none any more.
BUSY_RECORD_REQ_T* recordOf(PN_INSTANCE_T* pPnio, uint32_t handle)
{
    BUSY_RECORD_REQ_T* pEntry = entryAt(pPnio, handle);
    return (pEntry != nullptr && pEntry->used == OXEL_TRUE &&
            handleOf(pPnio, indexOf(pPnio, handle), pEntry->gen) == handle)
               ? pEntry
               : nullptr;
}

// The record in the entry has ended: the entry is free, and the record's
// handle names nothing any more. What is known of its last records stays.
void entryFree(BUSY_RECORD_REQ_T* pEntry)
{
    const uint32_t gen = pEntry->gen + 1;
    PN_REC_DROPPED_T why[PN_REC_DROPPED_KEPT];
    memcpy(why, pEntry->whyDropped, sizeof(why));
    memset(pEntry, 0, sizeof(*pEntry));
    pEntry->gen = gen;
    memcpy(pEntry->whyDropped, why, sizeof(why));
    pEntry->whyDropped[gen % PN_REC_DROPPED_KEPT] = PN_REC_DROPPED_T::NONE;
}

// Why the record a handle named was given up; NONE when it was answered,
// or is too old to tell.
PN_REC_DROPPED_T droppedWhy(const PN_INSTANCE_T* pPnio, const BUSY_RECORD_REQ_T& e, uint32_t handle)
{
    const uint32_t gen = genOf(pPnio, handle);
    const uint32_t age = (e.gen - gen) & genMask(pPnio);
    return (age != 0 && age < PN_REC_DROPPED_KEPT) ? e.whyDropped[gen % PN_REC_DROPPED_KEPT]
                                                   : PN_REC_DROPPED_T::NONE;
}

// TRUE when a taken entry of the pending table (the spare one included)
// matches.
template <typename MATCH_T>
bool busyAny(PN_INSTANCE_T* pPnio, MATCH_T match)
{
    const BUSY_RECORD_REQ_T* pTable = pPnio->rec.pBusyRecordRequests;
    const uint32_t cnt = pPnio->pCfg->cntRecDataBusyBufsize + 1;
    for (uint32_t i = 0; pTable != nullptr && i < cnt; i++) {
        if (pTable[i].used == OXEL_TRUE && match(pTable[i])) {
            return true;
        }
    }
    return false;
}

// A dropped answer leaves its session to the idle upkeep, unless another
// pending record still answers through it.
void keepReleaseIfLast(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes)
{
    if (!busyAny(pPnio, [pSes](const BUSY_RECORD_REQ_T& e) { return e.sessionId == pSes; })) {
        PN_rpcSesCtrlKeep(pSes, OXEL_FALSE);
    }
}

// What the log says when a record is dropped, and when its finish comes after.
struct DROP_TEXT_T {
    const char* pDropped;
    const char* pFinish;
};

DROP_TEXT_T dropText(PN_REC_DROPPED_T why)
{
    switch (why) {
    case PN_REC_DROPPED_T::RELATION_ENDED:
        return {"its relation has ended", "relation of the record has ended, dropping response"};
    case PN_REC_DROPPED_T::NOT_IN_TIME:
        return {"not given in time", "record answer not given in time, dropping response"};
    case PN_REC_DROPPED_T::CALL_ENDED:
    case PN_REC_DROPPED_T::NONE:
        break;
    }
    return {"its call has ended", "wrong sequence number, dropping response"};
}

// TRUE when the finish of a pending record is refused as stale: it names
// another call than the record's, or (the entry freed then) the session
// has moved on to another call: the answer would answer the wrong call.
bool staleRefused(PN_INSTANCE_T* pPnio, BUSY_RECORD_REQ_T* pEntry, uint16_t numSeq)
{
    if (numSeq != pEntry->seqCall) {
        oxel_logWarn("wrong sequence number, dropping response");
        return true;
    }
    RPC_SESSION_INFO_T* pSes = pEntry->sessionId;
    if (numSeq == static_cast<uint16_t>(pSes->sequenceNumber)) {
        return false;
    }
    entryFree(pEntry);
    oxel_logWarn("wrong sequence number, dropping response");
    keepReleaseIfLast(pPnio, pSes);
    return true;
}

// The entry of a finish call's handle; refused (and logged) when it may not
// be finished, and dropped when its session has moved on.
IOD_STATUS_T finishEntry(PN_INSTANCE_T* pPnio, uint32_t handle, uint16_t numSeq, const char* pWhat,
                         BUSY_RECORD_REQ_T** ppEntry)
{
    if (!onMainLoop()) {
        oxel_logErr("%s finish outside the main loop refused", pWhat);
        return IOD_WRONG_STATE;
    }
    BUSY_RECORD_REQ_T* pEntry = entryAt(pPnio, handle);
    if (pEntry == nullptr) {
        oxel_logErr("invalid busy handle");
        return IOD_RECORD_BUSY_ERR;
    }
    if (recordOf(pPnio, handle) == nullptr) {
        // Answered already, or given up: the entry, whatever it serves now, is not this finish's.
        const PN_REC_DROPPED_T why = droppedWhy(pPnio, *pEntry, handle);
        oxel_logWarn("%s", (why != PN_REC_DROPPED_T::NONE) ? dropText(why).pFinish : "busy handle not active");
        return IOD_RECORD_BUSY_ERR;
    }
    if (staleRefused(pPnio, pEntry, numSeq)) {
        return IOD_RECORD_BUSY_ERR;
    }
    *ppEntry = pEntry;
    return IOD_OK;
}

// What a finish keeps of its entry, which is free again once its answer is built.
struct FINISHED_T {
    RPC_SESSION_INFO_T* pSes;
    ERROR_STATUS_T status;
    uint8_t arUUID[16];
};

FINISHED_T entryRelease(BUSY_RECORD_REQ_T* pEntry, const ERROR_STATUS_T* pStatusPnio)
{
    FINISHED_T f{pEntry->sessionId, (pStatusPnio != nullptr) ? *pStatusPnio : pEntry->statusPnio, {}};
    memcpy(f.arUUID, pEntry->arUUID, sizeof(f.arUUID));
    entryFree(pEntry);
    return f;
}

// The activity timer runs again after an answer: a device-access
// relation's after each, another's while it is parameterised. The relation
// is looked up now, it may be gone.
void actMonitorRearm(PN_INSTANCE_T* pPnio, const uint8_t* pArUuid)
{
    AR_T* pAR = AR_findAR(pPnio, pArUuid);
    if (pAR == nullptr) {
        return;
    }
    if ((pAR->properties & PN_AR_PROP_DEVICE_ACCESS) != 0) {
        (void)PN_ctxActMonitor(pAR);
    } else {
        PN_ctxActRestart(pPnio, pAR);
    }
}

// The answer head of a finished record, from its entry.
void finishHeadWrite(OXEL_WIRE_WRITER_T& w, const BUSY_RECORD_REQ_T& e, uint16_t type, uint32_t recLen)
{
    w.be16(type);
    w.be16(PN_REC_HDR_BLOCK_LEN);
    w.u8(PN_REC_BLK_VER_HIGH);
    w.u8(PN_REC_BLK_VER_LOW);
    w.be16(e.seqNumber);
    w.bytes(e.arUUID, sizeof(e.arUUID));
    w.be32(e.api);
    w.be16(e.slot);
    w.be16(e.subSlot);
    w.be16(0);
    w.be16(e.index);
    w.be32(recLen);
    w.be16(0);   // additionalVal1
    w.be16(0);   // additionalVal2
}

// ---------------------------------------------------------------------------
// Read

// What the dispatch found for one read.
struct RD_READ_T {
    PN_REC_REQ_HDR_T hdr;
    uint8_t targetARUUID[16];
    OXEL_BOOL_T flgReadImpl;
    AR_T* pAR;          // explicit read: by ARUUID; ReadImplicit: by targetARUUID
    uint8_t loc;        // PD_checkLocation
};

// Application records: answered later through the pending table.
IOD_STATUS_T readAppl(PN_INSTANCE_T* pPnio, const RD_READ_T& rd, std::span<const uint8_t> reqHdr,
                      std::span<uint8_t> readRes, ERROR_STATUS_T* pErrorStatus, uint16_t* pOutDataLen,
                      RPC_SESSION_INFO_T* pSes)
{
    AR_T* pAR = (rd.flgReadImpl == OXEL_TRUE) ? nullptr : rd.pAR;
    // The finish builds 64 + data bytes where the answer stands.
    const uint32_t room = static_cast<uint32_t>(readRes.size()) - PN_REC_HDR_LEN;
    const uint32_t maxData = (rd.hdr.recordDataLength < room) ? rd.hdr.recordDataLength : room;
    const uint16_t seq = static_cast<uint16_t>(pSes->sequenceNumber);
    uint32_t hdl = PN_BUSY_INDEX_UNDEFINED;
    const IOD_STATUS_T res = PN_recSaveBusyRecordReq(pPnio, &hdl, reqHdr, pSes, pAR, readRes, maxData);
    ERROR_STATUS_T st{};
    if (res == IOD_FULL_ERR) {
        *pOutDataLen = PN_LEN_SEND_NO_RESPONSE;
        PN_recStatusSet(&st, ERR_CODE_IOD_READ_RES, PN_REC_ERR1_BUSY, 0);
        (void)IOD_finishReadRecord(pPnio, hdl, &st, nullptr, 0, seq);
        return IOD_FULL_ERR;
    }
    if (res != IOD_OK) {
        // No entry at all (the spare one is taken too): answered here.
        PN_recStatusSet(pErrorStatus, ERR_CODE_IOD_READ_RES, PN_REC_ERR1_BUSY, 0);
        resLenSet(readRes, 0, pOutDataLen);
        return IOD_ERROR_SET;
    }
    *pOutDataLen = PN_LEN_SEND_NO_RESPONSE;
    *pErrorStatus = {};
    PN_rpcSesCtrlKeep(pSes, OXEL_TRUE);
    IOD_CALLBACK_T cb;
    recCallbackData(&cb, pAR, rd.hdr);
    cb.data[7].u32 = maxData;
    cb.data[8].u32 = hdl;
    cb.data[9].u32 = pSes->sequenceNumber;
    const IOD_STATUS_T resCb = recCallback(pPnio, IOD_CB_READ_RECORD, &cb);
    if (resCb == IOD_INDEX_SUPPORTED_OK) {
        return IOD_OK;
    }
    // Answered now; an application that already finished the entry in its
    // callback has sent its answer, and this finish finds the entry free.
    // The status goes through the call, not through the answer area.
    if (resCb == IOD_OK) {
        PN_recStatusSet(&st, ERR_CODE_IOD_READ_RES, PN_REC_ERR1_INDEX, 0x0A);
    } else {
        PN_recStatusSet(&st, ERR_CODE_IOD_READ_RES, PN_REC_ERR1_APPL_READ, 0);
    }
    (void)IOD_finishReadRecord(pPnio, hdl, &st, nullptr, 0, seq);
    return IOD_OK;
}

enum class RdRoute { DONE, TABLE, APPL };

// The built-in handlers by index. *pRoute says whether the table or the
// application takes the index instead.
IOD_STATUS_T readBuiltIn(PN_INSTANCE_T* pPnio, const RD_READ_T& rd, std::span<uint8_t> room, uint16_t* pRecLen,
                         ERROR_STATUS_T* pStatus, RdRoute* pRoute)
{
    const PN_INSTANCE_CFG_T& cfg = *pPnio->pCfg;
    const PN_REC_REQ_HDR_T& h = rd.hdr;
    const uint16_t index = h.index;
    *pRoute = RdRoute::DONE;
    switch (index) {
    case PN_REC_IDX_EXP_IDENT_SUBSLOT:
    case PN_REC_IDX_EXP_IDENT_SLOT:
    case PN_REC_IDX_EXP_IDENT_AR:
        return genReadRespExpIdentData(pPnio, rd.pAR, &h, room, pRecLen, pStatus);
    case PN_REC_IDX_REAL_IDENT_SUBSLOT:
    case PN_REC_IDX_REAL_IDENT_SLOT:
    case PN_REC_IDX_REAL_IDENT_AR:
    case PN_REC_IDX_REAL_IDENT_API:
        return genReadRespRealIdentData(pPnio, rd.pAR, &h, room, pRecLen, pStatus);
    case PN_REC_IDX_PDPORTDATAREAL:
        return genReadRespPDPortDataReal(pPnio, h.api, h.slot, h.subSlot, room, pRecLen, pStatus);
    case PN_REC_IDX_PDINTERFACEFSUDATAADJUST:
        return genReadRespPdInterfaceFsuDataAdjust(pPnio, h.api, h.slot, h.subSlot, room, pRecLen, pStatus);
    case PN_REC_IDX_MOD_DIFF:
        return genReadRespModuleDiffBlock(pPnio, rd.pAR, room, pRecLen, pStatus);
    case PN_REC_IDX_API_DATA:
        return genReadRespAPIData(room, pRecLen, pStatus);
    case PN_REC_IDX_LOGBOOKDATA:
        return PN_recRdLogBookData(pPnio, room, pRecLen, pStatus);
    case PN_REC_IDX_PDREALDATA:
        return PN_recRdPdRealData(pPnio, h.api, h.slot, h.subSlot, room, pRecLen, pStatus);
    case PN_REC_IDX_PDEVDATA:
        if (PN_devConfClassGet(pPnio) == PN_DEV_CC_A) {
            PN_recStatusSet(pStatus, ERR_CODE_IOD_READ_RES, PN_REC_ERR1_INDEX, 0x0A);
            return IOD_ERROR_SET;
        }
        *pRoute = RdRoute::TABLE;
        return IOD_OK;
    case PN_REC_IDX_IM0_FILTER_DATA:
        if (cfg.flgIm0FilterCb == OXEL_TRUE) {
            *pRoute = RdRoute::APPL;
            return IOD_OK;
        }
        if (rd.loc != 0) {
            // A nonzero API that exists: no other rule names it.
            if (rd.loc == LOC_API && PD_getAPI(pPnio, h.api, nullptr) == IOD_OK) {
                PN_recStatusSet(pStatus, ERR_CODE_IOD_READ_RES, PN_REC_ERR1_AREA, 0x06);
            }
            return IOD_PARAM_ERR;
        }
        return genReadRespIM0FilterData(pPnio, room, pRecLen, pStatus);
    default:
        break;
    }
    if (index >= PN_REC_IDX_IM0 && index <= PN_REC_IDX_IM4) {
        const uint16_t imRecord = static_cast<uint16_t>(index - PN_REC_IDX_IM0);
        const bool builtIn = (imRecord == 0) ? cfg.flgIm0Cb != OXEL_TRUE
                                             : cfg.flgIm14Support == OXEL_TRUE && cfg.flgIm14Cb != OXEL_TRUE;
        if (!builtIn) {
            *pRoute = RdRoute::APPL;
            return IOD_OK;
        }
        return genReadRespIMData(pPnio, h.api, h.slot, h.subSlot, room, imRecord, pRecLen, pStatus);
    }
    if (isDiagIndex(index)) {
        const uint8_t* pUuid = (rd.flgReadImpl == OXEL_TRUE) ? rd.targetARUUID : h.arUUID;
        return PN_recGenReadRespDiagMaintQualStatus(pPnio, pUuid, h.api, h.slot, h.subSlot, index, room, pRecLen,
                                                    pStatus);
    }
    *pRoute = (tableRow(index) != nullptr) ? RdRoute::TABLE : RdRoute::APPL;
    return IOD_OK;
}

// The status of a failed read, by the first rule that applies.
IOD_STATUS_T readFailure(const RD_READ_T& rd, bool apiKnown, bool padding, IOD_STATUS_T res,
                         ERROR_STATUS_T* pStatus)
{
    const uint8_t de = ERR_CODE_IOD_READ_RES;
    if (pStatus->errorCode != 0) {
        return IOD_ERROR_SET;
    }
    if (!apiKnown) {
        PN_recStatusSet(pStatus, de, PN_REC_ERR1_AREA, 0x06);
        return IOD_API_ERR;
    }
    if ((rd.loc & LOC_SLOT) != 0) {
        PN_recStatusSet(pStatus, de, PN_REC_ERR1_SLOT, 0x07);
        return IOD_SLOT_ERR;
    }
    if ((rd.loc & LOC_SUBSLOT) != 0) {
        PN_recStatusSet(pStatus, de, PN_REC_ERR1_SLOT, 0x08);
        return IOD_SUBSLOT_ERR;
    }
    if (padding) {
        PN_recStatusSet(pStatus, de, PN_REC_ERR1_RANGE, 0x09);
        return IOD_PADDING_ERR;
    }
    if (res == IOD_WRONG_TYPE_ERR || res == IOD_INDEX_NOT_FOUND) {
        PN_recStatusSet(pStatus, de, PN_REC_ERR1_INDEX, 0);
        return IOD_INDEX_ERR;
    }
    if (res == IOD_AR_UUID_NOT_FOUND) {
        PN_recStatusSet(pStatus, de, PN_REC_ERR1_PARAM, 0x0C);
        return IOD_INDEX_ERR;
    }
    if (res == IOD_READ_IMPL_AR_NOT_ZERO_ERR) {
        faultyRecord(pStatus, de, PN_REC_ERR2_ARUUID);
        return IOD_INDEX_ERR;
    }
    // A failure must not reach the controller as a good answer.
    oxel_logErr("Unhandled error");
    PN_recStatusSet(pStatus, de, PN_REC_ERR1_APPL_READ, 0);
    return IOD_FRAME_ERR;
}

// ---------------------------------------------------------------------------
// Write

// The fixed part of each written block the stack serves itself.
uint32_t writeFixedLen(uint16_t type)
{
    switch (type) {
    case PN_BLOCK_TYPE_IM1:
        return sizeof(IM1_DATA_T);
    case PN_BLOCK_TYPE_IM2:
        return sizeof(IM2_DATA_T);
    case PN_BLOCK_TYPE_IM3:
        return sizeof(IM3_DATA_T);
    case PN_BLOCK_TYPE_IM4:
        return sizeof(IM4_DATA_T);
    case PN_REC_BLK_TYPE_SUBSTITUTEVALUE:
        return PN_REC_SUBST_VALUE_FIXED_LEN;
    case PN_REC_BLK_TYPE_PDPORTDATACHECK:
    case PN_REC_BLK_TYPE_PDPORTDATAADJUST:
    case PN_REC_BLK_TYPE_PDINTERFACEADJUST:
        return 12;
    case PN_REC_BLK_TYPE_PDINTERFACEFSUDATAADJUST:
        return 32;
    default:
        return sizeof(BLOCK_HEADER_T) + PN_REC_WRITE_BLOCK_LEN_MIN - 2;
    }
}

// A built-in writer by block type; NULL for one the application takes.
using RD_WRITE_FUNC_T = IOD_STATUS_T (*)(PN_INSTANCE_T* pPnio, std::span<const uint8_t> block,
                                         const PN_REC_REQ_HDR_T& h);

IOD_STATUS_T wrPdPortData(PN_INSTANCE_T* pPnio, std::span<const uint8_t> block, const PN_REC_REQ_HDR_T& h)
{
    return PN_recWritePDPortData(pPnio, block, h.api);
}

IOD_STATUS_T wrSubstVal(PN_INSTANCE_T* pPnio, std::span<const uint8_t> block, const PN_REC_REQ_HDR_T& h)
{
    return PN_recWrSubstVal(pPnio, block, h.api, h.slot, h.subSlot);
}

IOD_STATUS_T wrPdInterfaceAdjust(PN_INSTANCE_T* pPnio, std::span<const uint8_t> block, const PN_REC_REQ_HDR_T& h)
{
    return PN_recWrPdInterfaceAdjust(pPnio, block, h.api, h.slot, h.subSlot);
}

IOD_STATUS_T wrPdInterfaceFsu(PN_INSTANCE_T* pPnio, std::span<const uint8_t> block, const PN_REC_REQ_HDR_T& h)
{
    return PN_recWrPdInterfaceFsuDataAdjust(pPnio, block, h.api, h.slot, h.subSlot);
}

RD_WRITE_FUNC_T writerOf(uint16_t type)
{
    switch (type) {
    case PN_REC_BLK_TYPE_PDPORTDATACHECK:
    case PN_REC_BLK_TYPE_PDPORTDATAADJUST:
        return wrPdPortData;
    case PN_REC_BLK_TYPE_SUBSTITUTEVALUE:
        return wrSubstVal;
    case PN_REC_BLK_TYPE_PDINTERFACEADJUST:
        return wrPdInterfaceAdjust;
    case PN_REC_BLK_TYPE_PDINTERFACEFSUDATAADJUST:
        return wrPdInterfaceFsu;
    default:
        return nullptr;
    }
}

// The written block inside the record data, or an empty span when its
// BlockLength + 4 runs past them or it is shorter than its fixed part.
std::span<const uint8_t> writeBlock(std::span<const uint8_t> data, uint16_t type, uint16_t blockLen)
{
    const uint32_t size = static_cast<uint32_t>(blockLen) + PN_BLOCK_HEADER_TYPE_LEN_SIZE;
    if (size > data.size() || size < writeFixedLen(type)) {
        oxel_logErr("written block 0x%04x of %u bytes in a record of %u bytes", type, static_cast<unsigned>(size),
                    static_cast<unsigned>(data.size()));
        return {};
    }
    return data.first(size);
}

IOD_STATUS_T writeAppl(PN_INSTANCE_T* pPnio, uint32_t idxRec, BUSY_RECORD_REQ_T* pEntry, const PN_REC_REQ_HDR_T& h,
                       AR_T* pAR, std::span<const uint8_t> data)
{
    const uint8_t df = ERR_CODE_IOD_WRITE_RES;
    if (PD_getSlotSubSlot(pPnio, h.api, h.slot, h.subSlot, nullptr, nullptr) != IOD_OK) {
        PN_recStatusSet(&pEntry->statusPnio, df, PN_REC_ERR1_INDEX, 0x0A);
        return IOD_INDEX_ERR;
    }
    const OXEL_BOOL_T locked = PD_expIsElementLocked(pPnio, pAR, h.api, h.slot, h.subSlot, PN_EXP_LEVEL_SUBSLOT);
    RPC_SESSION_INFO_T* pSes = pEntry->sessionId;
    PN_rpcSesCtrlKeep(pSes, OXEL_TRUE);
    IOD_CALLBACK_T cb;
    recCallbackData(&cb, pAR, h);
    cb.data[6].pcu8 = data.data();
    cb.data[7].u32 = static_cast<uint32_t>(data.size());
    cb.data[8].u32 = idxRec;
    cb.data[9].boolVal = locked;
    cb.data[10].u32 = pSes->sequenceNumber;
    const IOD_STATUS_T res = recCallback(pPnio, IOD_CB_WRITE_RECORD, &cb);
    if (res == IOD_INDEX_SUPPORTED_OK) {
        return res;
    }
    // A record the application already finished in its callback keeps no status.
    if (recordOf(pPnio, idxRec) == pEntry) {
        PN_recStatusSet(&pEntry->statusPnio, df, (res == IOD_OK) ? PN_REC_ERR1_INDEX : PN_REC_ERR1_APPL_WRITE,
                        (res == IOD_OK) ? 0x0A : 0);
    }
    return res;
}

} // namespace

// ---------------------------------------------------------------------------
// Headers

bool PN_recReqHdrRead(std::span<const uint8_t> hdr, PN_REC_REQ_HDR_T* pHdr)
{
    OXEL_WIRE_READER_T r(hdr);
    pHdr->blockType = r.be16();
    pHdr->blockLength = r.be16();
    pHdr->verHigh = r.u8();
    pHdr->verLow = r.u8();
    pHdr->seqNumber = r.be16();
    r.copy(pHdr->arUUID, sizeof(pHdr->arUUID));
    pHdr->api = r.be32();
    pHdr->slot = r.be16();
    pHdr->subSlot = r.be16();
    pHdr->padding1 = r.be16();
    pHdr->index = r.be16();
    pHdr->recordDataLength = r.be32();
    return r.ok();
}

void getHeaderData(const PN_REC_REQ_HDR_T* pIodReq, uint32_t* pApi, uint16_t* pSlot, uint16_t* pSubSlot,
                   uint16_t* pIndex, uint32_t* pLen)
{
    *pApi = pIodReq->api;
    *pSlot = pIodReq->slot;
    *pSubSlot = pIodReq->subSlot;
    *pIndex = pIodReq->index;
    *pLen = pIodReq->recordDataLength;
}

IOD_STATUS_T checkHeader(const PN_REC_REQ_HDR_T* pBlockHeader, uint16_t blockType, uint16_t blockLength,
                         uint8_t blockVersionHi, uint8_t blockVersionLo, uint8_t* pErrCode2)
{
    uint8_t code2 = 0;
    if (pBlockHeader->blockType != blockType) {
        code2 = 0;
    } else if (pBlockHeader->blockLength != blockLength) {
        code2 = 1;
    } else if (pBlockHeader->verHigh != blockVersionHi) {
        code2 = 2;
    } else if (pBlockHeader->verLow != blockVersionLo) {
        code2 = 3;
    } else {
        return IOD_OK;
    }
    *pErrCode2 = code2;
    return IOD_ERROR_SET;
}

uint8_t checkPadding(const PN_REC_REQ_HDR_T* pIodReq)
{
    return (pIodReq->padding1 != 0) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Start-up

IOD_STATUS_T RD_init(PN_INSTANCE_T* pPnio)
{
    PN_INSTANCE_RECDATA_T& rec = pPnio->rec;
    const uint64_t size =
        (static_cast<uint64_t>(pPnio->pCfg->cntRecDataBusyBufsize) + 1) * sizeof(BUSY_RECORD_REQ_T);
    // The index leaves the generation at least as many bits as it takes.
    if (indexBits(pPnio) > PN_BUSY_INDEX_BITS_MAX || size > OXEL_MAX_U32 ||
        OXEL_RES_ERR(oxel_memCalloc(&rec.pBusyRecordRequests, static_cast<uint32_t>(size)))) {
        oxel_logErr("failed to allocate record request storage");
        return IOD_ALLOC_ERR;
    }
    IOD_STATUS_T res = PN_recRdLogBookDataInit(pPnio);
    if (res != IOD_OK) {
        oxel_logErr("failed to initialize LogBook data");
        return res;
    }
    // The stored port data become the current set and are applied.
    return PN_recPDPortDataLoad(pPnio);
}

// ---------------------------------------------------------------------------
// Read

IOD_STATUS_T PN_recProcessRecRead(PN_INSTANCE_T* pPnio, std::span<const uint8_t> readReq, std::span<uint8_t> readRes,
                                  ERROR_STATUS_T* pErrorStatus, uint16_t* pOutDataLen,
                                  RPC_SESSION_INFO_T* pRpcSessionId, OXEL_BOOL_T flgReadImpl)
{
    if (pErrorStatus == nullptr || pOutDataLen == nullptr || pRpcSessionId == nullptr ||
        readRes.size() < PN_REC_HDR_LEN || pPnio->rec.pBusyRecordRequests == nullptr) {
        oxel_logErr("Unhandled error");
        return IOD_FRAME_ERR;
    }
    *pErrorStatus = {};
    // Nothing is read of a request that is not all there.
    if (readReq.size() < sizeof(IOD_READ_REQ_T)) {
        faultyRecord(pErrorStatus, ERR_CODE_IOD_READ_RES, PN_REC_ERR2_BLOCK_LENGTH);
        return IOD_FRAME_ERR;
    }
    // An assembled request lies where the answer is built: a copy first.
    uint8_t req[sizeof(IOD_READ_REQ_T)];
    memcpy(req, readReq.data(), sizeof(req));
    // The answer area is the session's; its size fits the 16-bit lengths.
    if (readRes.size() > OXEL_MAX_U16) {
        readRes = readRes.first(OXEL_MAX_U16);
    }

    RD_READ_T rd{};
    (void)PN_recReqHdrRead(req, &rd.hdr);
    OXEL_WIRE_READER_T target(req, sizeof(req));
    target.skip(offsetof(IOD_READ_REQ_T, targetARUUID));
    (void)target.copy(rd.targetARUUID, sizeof(rd.targetARUUID));
    rd.flgReadImpl = flgReadImpl;
    const size_t clear = (readRes.size() < PN_REC_RES_CLEAR_LEN) ? readRes.size() : PN_REC_RES_CLEAR_LEN;
    memset(readRes.data(), 0, clear);
    // The answer repeats the request's head; type, length, version and
    // record length are the answer's own (resHeadWrite).
    memcpy(readRes.data(), req, PN_REC_IOD_HEADER_LEN);

    if (flgReadImpl != OXEL_TRUE) {
        rd.pAR = AR_findAR(pPnio, rd.hdr.arUUID);
        if (rd.pAR == nullptr) {
            faultyRecord(pErrorStatus, ERR_CODE_IOD_READ_RES, PN_REC_ERR2_ARUUID);
            resLenSet(readRes, 0, pOutDataLen);
            return IOD_AR_UUID_NOT_FOUND;
        }
    } else {
        rd.pAR = AR_findAR(pPnio, rd.targetARUUID);
    }
    const bool apiKnown = PD_getAPI(pPnio, rd.hdr.api, nullptr) == IOD_OK;
    uint8_t code2 = 0;
    if (checkHeader(&rd.hdr, PN_REC_BLK_TYPE_READ_REQ, PN_REC_HDR_BLOCK_LEN, PN_REC_BLK_VER_HIGH, PN_REC_BLK_VER_LOW,
                    &code2) != IOD_OK) {
        faultyRecord(pErrorStatus, ERR_CODE_IOD_READ_RES, code2);
        return IOD_FRAME_ERR;
    }
    rd.loc = PD_checkLocation(pPnio, rd.hdr.api, rd.hdr.slot, rd.hdr.subSlot);
    const bool padding = checkPadding(&rd.hdr) != 0;

    IOD_STATUS_T res = IOD_OK;
    if (!padding) {
        std::span<uint8_t> room = readRes.subspan(PN_REC_HDR_LEN);
        uint16_t recLen = 0;
        RdRoute route = RdRoute::DONE;
        res = readBuiltIn(pPnio, rd, room, &recLen, pErrorStatus, &route);
        if (route == RdRoute::APPL) {
            return readAppl(pPnio, rd, std::span<const uint8_t>(req, PN_REC_IOD_HEADER_LEN), readRes, pErrorStatus,
                            pOutDataLen, pRpcSessionId);
        }
        if (route == RdRoute::TABLE) {
            res = PN_recRd(pPnio, &rd.hdr, rd.targetARUUID, flgReadImpl, readRes, pOutDataLen, pErrorStatus);
        } else if (res == IOD_OK) {
            resLenSet(readRes, recLen, pOutDataLen);
        }
        if (res == IOD_OK) {
            return IOD_OK;
        }
    }
    resLenSet(readRes, 0, pOutDataLen);
    return readFailure(rd, apiKnown, padding, res, pErrorStatus);
}

IOD_STATUS_T PN_recRd(PN_INSTANCE_T* pPnio, const PN_REC_REQ_HDR_T* pReq, const uint8_t* pTargetArUuid,
                      OXEL_BOOL_T flgReadImpl, std::span<uint8_t> readRes, uint16_t* pDataLen,
                      ERROR_STATUS_T* pErrorStatus)
{
    const PN_REC_TABLE_READ_T* pRow = tableRow(pReq->index);
    if (pRow == nullptr) {
        return IOD_INDEX_NOT_FOUND;
    }
    AR_T* pAR = nullptr;
    if (flgReadImpl == OXEL_TRUE) {
        if (!isNilUuid(pReq->arUUID)) {
            faultyRecord(pErrorStatus, ERR_CODE_IOD_READ_RES, PN_REC_ERR2_ARUUID);
            return IOD_STATE_CONFLICT_ERR;
        }
        pAR = AR_findAR(pPnio, pTargetArUuid);
        if (pAR == nullptr && pRow->targetArUuid == OXEL_TRUE) {
            faultyRecord(pErrorStatus, ERR_CODE_IOD_READ_RES, PN_REC_ERR2_TARGET_ARUUID);
            return IOD_STATE_CONFLICT_ERR;
        }
    } else {
        pAR = AR_findAR(pPnio, pReq->arUUID);
        if (pAR == nullptr) {
            faultyRecord(pErrorStatus, ERR_CODE_IOD_READ_RES, PN_REC_ERR2_ARUUID);
            return IOD_STATE_CONFLICT_ERR;
        }
    }
    uint16_t recLen = 0;
    const IOD_STATUS_T res = pRow->func(pPnio, readRes.subspan(PN_REC_HDR_LEN), &recLen, pErrorStatus, pAR,
                                        pReq->api, pReq->slot, pReq->subSlot, pReq->index);
    if (res != IOD_OK) {
        return res;
    }
    resLenSet(readRes, recLen, pDataLen);
    return IOD_OK;
}

IOD_STATUS_T PN_recRdRecPdevData(PN_INSTANCE_T*, std::span<uint8_t> room, uint16_t* pRecLen, ERROR_STATUS_T* pStatus,
                                 AR_T*, uint32_t, uint16_t, uint16_t, uint16_t)
{
    OXEL_WIRE_WRITER_T w(room);
    const size_t mark = PN_blockBegin(w, PN_REC_BLK_TYPE_PDEVDATA, PN_REC_BLK_VER_HIGH, PN_REC_BLK_VER_LOW);
    w.be16(0);
    PN_blockEnd(w, mark);
    if (!w.ok()) {
        PN_recStatusSet(pStatus, ERR_CODE_IOD_READ_RES, PN_REC_ERR1_RANGE, 0);
        return IOD_ERROR_SET;
    }
    *pRecLen = static_cast<uint16_t>(w.pos());
    return IOD_OK;
}

IOD_STATUS_T PN_recRdCmsm(PN_INSTANCE_T*, std::span<uint8_t>, uint16_t* pRecLen, ERROR_STATUS_T*, AR_T*, uint32_t,
                          uint16_t, uint16_t, uint16_t)
{
    *pRecLen = 0;
    return IOD_OK;
}

// ---------------------------------------------------------------------------
// Pending records

IOD_STATUS_T PN_recSaveBusyRecordReq(PN_INSTANCE_T* pPnio, uint32_t* pHdl, std::span<const uint8_t> reqHdr,
                                     RPC_SESSION_INFO_T* pSessionId, AR_T* pAR, std::span<uint8_t> resp,
                                     uint32_t recordDataLen)
{
    *pHdl = PN_BUSY_INDEX_UNDEFINED;
    PN_REC_REQ_HDR_T h{};
    BUSY_RECORD_REQ_T* pTable = pPnio->rec.pBusyRecordRequests;
    if (pTable == nullptr || pSessionId == nullptr || !PN_recReqHdrRead(reqHdr, &h) ||
        resp.size() < static_cast<uint64_t>(PN_REC_HDR_LEN) + recordDataLen) {
        oxel_logErr("record request not taken");
        return IOD_PARAM_ERR;
    }
    const uint32_t cnt = pPnio->pCfg->cntRecDataBusyBufsize;
    uint32_t idx = 0;
    while (idx < cnt && pTable[idx].used == OXEL_TRUE) {
        idx++;
    }
    if (idx == cnt && pTable[cnt].used == OXEL_TRUE) {
        oxel_logErr("no record request entry left");
        return IOD_RECORD_BUSY_ERR;
    }
    // A free entry holds nothing of its last record but its generation.
    BUSY_RECORD_REQ_T& e = pTable[idx];
    e.sessionId = pSessionId;
    if (pAR != nullptr) {
        memcpy(e.arUUID, pAR->arUUID, sizeof(e.arUUID));
    }
    e.pResponse = resp.data();
    e.lenResponse = static_cast<uint32_t>(resp.size());
    e.seqNumber = h.seqNumber;
    e.api = h.api;
    e.slot = h.slot;
    e.subSlot = h.subSlot;
    e.index = h.index;
    e.maxDataSize = recordDataLen;
    e.seqCall = static_cast<uint16_t>(pSessionId->sequenceNumber);
    e.tsGiveUp = oxel_timerTsGet() + CM_ANSWER_OWED_MS;
    e.used = OXEL_TRUE;
    *pHdl = handleOf(pPnio, idx, e.gen);
    return (idx == cnt) ? IOD_FULL_ERR : IOD_OK;
}

IOD_STATUS_T PN_recBusyGet(PN_INSTANCE_T* pPnio, uint32_t handle, BUSY_RECORD_REQ_T** pRec)
{
    *pRec = nullptr;
    if (pPnio->rec.pBusyRecordRequests == nullptr || indexOf(pPnio, handle) >= pPnio->pCfg->cntRecDataBusyBufsize) {
        return IOD_INDEX_ERR;
    }
    *pRec = recordOf(pPnio, handle);
    return (*pRec != nullptr) ? IOD_OK : IOD_NOT_FOUND;
}

namespace {

// Each pending record for which match holds.
template <typename MATCH_T>
void pendingEach(PN_INSTANCE_T* pPnio, MATCH_T match)
{
    BUSY_RECORD_REQ_T* pTable = pPnio->rec.pBusyRecordRequests;
    const uint32_t cnt = pPnio->pCfg->cntRecDataBusyBufsize + 1;
    for (uint32_t i = 0; pTable != nullptr && i < cnt; i++) {
        if (pTable[i].used == OXEL_TRUE) {
            match(i, pTable[i]);
        }
    }
}

// A call on the session is being carried out (the relation ended, or the
// bound passed, in a main-loop pass it runs).
bool sessionBusy(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSes)
{
    if (PN_rpcSesLock(pPnio, pSes) != IOD_OK) {
        return true;
    }
    (void)PN_rpcSesUnlock(pPnio, pSes);
    return false;
}

// Entry i's record answers nobody any more: its session is no longer held
// for it, the entry serves the next call, its late finish is told why.
void pendingGiveUp(PN_INSTANCE_T* pPnio, uint32_t i, PN_REC_DROPPED_T why)
{
    BUSY_RECORD_REQ_T& e = pPnio->rec.pBusyRecordRequests[i];
    RPC_SESSION_INFO_T* pSes = e.sessionId;
    uint8_t arUuid[sizeof(e.arUUID)];
    memcpy(arUuid, e.arUUID, sizeof(arUuid));
    const uint32_t gen = e.gen;
    entryFree(&e);
    e.whyDropped[gen % PN_REC_DROPPED_KEPT] = why;
    oxel_logWarn("record answer %u dropped, %s", i, dropText(why).pDropped);
    keepReleaseIfLast(pPnio, pSes);
    if (why == PN_REC_DROPPED_T::NOT_IN_TIME) {
        // Given up as a finish would give it: a device-access relation's
        // activity timer counts again.
        actMonitorRearm(pPnio, arUuid);
    }
}

// While its own call is being carried out the record is left to that call
// (it may still be finished in it) and given up when it returns.
void pendingGiveUpAfterCall(PN_INSTANCE_T* pPnio, uint32_t i, PN_REC_DROPPED_T why)
{
    BUSY_RECORD_REQ_T& e = pPnio->rec.pBusyRecordRequests[i];
    if (!sessionBusy(pPnio, e.sessionId)) {
        pendingGiveUp(pPnio, i, why);
    } else if (e.dropped == PN_REC_DROPPED_T::NONE) {
        e.dropped = why;
    }
}

} // namespace

void PN_recPendingDrop(PN_INSTANCE_T* pPnio, const uint8_t* pArUuid)
{
    if (pArUuid == nullptr) {
        return;
    }
    pendingEach(pPnio, [&](uint32_t i, BUSY_RECORD_REQ_T& e) {
        if (memcmp(e.arUUID, pArUuid, sizeof(e.arUUID)) == 0) {
            pendingGiveUpAfterCall(pPnio, i, PN_REC_DROPPED_T::RELATION_ENDED);
        }
    });
}

void PN_recPendingDropSession(PN_INSTANCE_T* pPnio, const RPC_SESSION_INFO_T* pSes)
{
    pendingEach(pPnio, [&](uint32_t i, BUSY_RECORD_REQ_T& e) {
        if (e.sessionId == pSes) {
            pendingGiveUp(pPnio, i, PN_REC_DROPPED_T::CALL_ENDED);
        }
    });
}

void PN_recPendingDropLate(PN_INSTANCE_T* pPnio, OXEL_TIMESTAMP_T ts)
{
    pendingEach(pPnio, [&](uint32_t i, BUSY_RECORD_REQ_T& e) {
        if (ts < e.tsGiveUp || e.dropped != PN_REC_DROPPED_T::NONE) {
            return;
        }
        // A relation in parameterisation bounds the wait by its activity
        // timeout; one marked for its teardown (found no more) drops its records there.
        static constexpr uint8_t kNoRelation[sizeof(e.arUUID)] = {};
        if (memcmp(e.arUUID, kNoRelation, sizeof(e.arUUID)) != 0) {
            AR_T* pAR = AR_findAR(pPnio, e.arUUID);
            if (pAR == nullptr || PN_ctxAwaitsController(pAR) == OXEL_TRUE) {
                return;
            }
        }
        pendingGiveUpAfterCall(pPnio, i, PN_REC_DROPPED_T::NOT_IN_TIME);
    });
}

void PN_recPendingCallDone(PN_INSTANCE_T* pPnio, const RPC_SESSION_INFO_T* pSes)
{
    pendingEach(pPnio, [&](uint32_t i, BUSY_RECORD_REQ_T& e) {
        if (e.sessionId == pSes && e.dropped != PN_REC_DROPPED_T::NONE) {
            pendingGiveUp(pPnio, i, e.dropped);
        }
    });
}

OXEL_BOOL_T PN_recAnswerOwed(PN_INSTANCE_T* pPnio, const uint8_t* pArUuid)
{
    // A controller that moved on to its next call waits no more.
    const bool owed = pArUuid != nullptr && busyAny(pPnio, [pArUuid](const BUSY_RECORD_REQ_T& e) {
        return e.sessionId->keep == OXEL_TRUE && memcmp(e.arUUID, pArUuid, sizeof(e.arUUID)) == 0;
    });
    return owed ? OXEL_TRUE : OXEL_FALSE;
}

IOD_STATUS_T IOD_finishReadRecord(PN_INSTANCE_T* pPnio, uint32_t handle, const ERROR_STATUS_T* pStatusPnio,
                                  const uint8_t* pRecordData, uint32_t recordLength, uint16_t numSeq)
{
    BUSY_RECORD_REQ_T* pEntry = nullptr;
    const IOD_STATUS_T res = finishEntry(pPnio, handle, numSeq, "read", &pEntry);
    if (res != IOD_OK) {
        return res;
    }
    const uint32_t len = (pRecordData != nullptr) ? recordLength : 0;
    if (len > pEntry->maxDataSize) {
        oxel_logErr("data length %u larger than max %u", len, pEntry->maxDataSize);
        return IOD_OVERFLOW_ERR;
    }
    // The entry was taken with room for 64 + maxDataSize bytes.
    OXEL_WIRE_WRITER_T w(pEntry->pResponse, pEntry->lenResponse);
    finishHeadWrite(w, *pEntry, PN_REC_BLK_TYPE_READ_RES, len);
    w.zeros(sizeof(IOD_READ_RES_T::padding));
    if (len != 0) {
        uint8_t* pDst = w.reserve(len);
        if (pDst != nullptr) {
            memmove(pDst, pRecordData, len);
        }
    }
    const FINISHED_T f = entryRelease(pEntry, pStatusPnio);
    PN_rpcNdrDataRespPnioStatusSet(f.pSes, &f.status);
    PN_rpcSesCtrlKeep(f.pSes, OXEL_FALSE);
    actMonitorRearm(pPnio, f.arUUID);
    (void)RPC_sendResponse(pPnio, f.pSes, static_cast<uint16_t>(PN_REC_HDR_LEN + len));
    return IOD_OK;
}

IOD_STATUS_T IOD_finishWriteRecord(PN_INSTANCE_T* pPnio, uint32_t handle, const ERROR_STATUS_T* pStatusPnio,
                                   uint16_t numSeq)
{
    BUSY_RECORD_REQ_T* pEntry = nullptr;
    const IOD_STATUS_T res = finishEntry(pPnio, handle, numSeq, "write", &pEntry);
    if (res != IOD_OK) {
        return res;
    }
    OXEL_WIRE_WRITER_T w(pEntry->pResponse, pEntry->lenResponse);
    finishHeadWrite(w, *pEntry, PN_REC_BLK_TYPE_WRITE_RES, 0);
    const FINISHED_T f = entryRelease(pEntry, pStatusPnio);
    w.bytes(&f.status, sizeof(f.status));
    w.zeros(sizeof(IOD_WRITE_RES_T::padding));
    RPC_SESSION_INFO_T* pSes = f.pSes;
    pSes->lenRpc = static_cast<uint16_t>(pSes->lenRpc + PN_REC_HDR_LEN);
    if (pSes->cntMultiWrite != 0) {
        pSes->cntMultiWrite--;
    }
    if (pSes->flgLastIndex == OXEL_TRUE && pSes->cntMultiWrite == 0) {
        // The first answer block's status (a multiple write's outer one) is the call's.
        OXEL_WIRE_READER_T pdu(PN_rpcSesPdu(pPnio, pSes));
        pdu.skip(PN_RPC_DATA_OFF + offsetof(IOD_WRITE_RES_T, errorStatus));
        ERROR_STATUS_T first{};
        (void)pdu.copy(&first, sizeof(first));
        PN_rpcNdrDataRespPnioStatusSet(pSes, &first);
        PN_rpcSesCtrlKeep(pSes, OXEL_FALSE);
        actMonitorRearm(pPnio, f.arUUID);
        const uint16_t lenRpc = pSes->lenRpc;
        pSes->lenRpc = 0;
        pSes->flgLastIndex = OXEL_FALSE;
        (void)RPC_sendResponse(pPnio, pSes, lenRpc);
    }
    return IOD_OK;
}

// ---------------------------------------------------------------------------
// Write

IOD_STATUS_T RD_processRecWrite(PN_INSTANCE_T* pPnio, uint32_t idxRec, std::span<const uint8_t> pWriteReqHdr,
                                std::span<const uint8_t> pWriteReqBody)
{
    BUSY_RECORD_REQ_T* pEntry = recordOf(pPnio, idxRec);
    if (pEntry == nullptr) {
        oxel_logErr("invalid busy handle");
        return IOD_RECORD_BUSY_ERR;
    }
    ERROR_STATUS_T* pStatus = &pEntry->statusPnio;
    const uint8_t df = ERR_CODE_IOD_WRITE_RES;
    PN_REC_REQ_HDR_T h{};
    if (pWriteReqHdr.size() < PN_REC_HDR_LEN || !PN_recReqHdrRead(pWriteReqHdr, &h)) {
        faultyRecord(pStatus, df, PN_REC_ERR2_BLOCK_LENGTH);
        return IOD_FRAME_ERR;
    }
    if (PD_getAPI(pPnio, h.api, nullptr) != IOD_OK) {
        PN_recStatusSet(pStatus, df, PN_REC_ERR1_AREA, 0x06);
        return IOD_API_ERR;
    }
    uint8_t code2 = 0;
    if (checkHeader(&h, PN_REC_BLK_TYPE_WRITE_REQ, PN_REC_HDR_BLOCK_LEN, PN_REC_BLK_VER_HIGH, PN_REC_BLK_VER_LOW,
                    &code2) != IOD_OK) {
        faultyRecord(pStatus, df, code2);
        return IOD_FRAME_ERR;
    }
    AR_T* pAR = AR_findAR(pPnio, h.arUUID);
    if (pAR == nullptr) {
        *pStatus = {df, ERR_DECODE_PNIO, ERR_CODE1_CMRPC, PN_REC_ERR2_ARUUID};
        return IOD_AR_ERR;
    }
    if (pAR->state == CMDEV_W_ARDY) {
        PN_recStatusSet(pStatus, df, PN_REC_ERR1_STATE, 0);
        return IOD_NOT_SUPPORTED;
    }
    if (checkPadding(&h) != 0) {
        PN_recStatusSet(pStatus, df, PN_REC_ERR1_RANGE, 0x09);
        return IOD_PADDING_ERR;
    }
    // Only the record's own bytes, as RecordDataLength gives them.
    const std::span<const uint8_t> data =
        pWriteReqBody.first((h.recordDataLength < pWriteReqBody.size()) ? h.recordDataLength : pWriteReqBody.size());
    if (h.index < PN_REC_IDX_BLOCK_WRITES) {
        return writeAppl(pPnio, idxRec, pEntry, h, pAR, data);
    }
    OXEL_WIRE_READER_T r(data);
    PN_BLOCK_HDR_T blk{};
    blk.type = r.be16();
    blk.length = r.be16();
    if (!r.ok() || blk.length < PN_REC_WRITE_BLOCK_LEN_MIN) {
        faultyRecord(pStatus, df, 0);
        return IOD_FRAME_ERR;
    }
    const PN_INSTANCE_CFG_T& cfg = *pPnio->pCfg;
    if (blk.type >= PN_BLOCK_TYPE_IM1 && blk.type <= PN_BLOCK_TYPE_IM4 && cfg.flgIm14Support == OXEL_TRUE &&
        cfg.flgIm14Cb != OXEL_TRUE) {
        const std::span<const uint8_t> block = writeBlock(data, blk.type, blk.length);
        // The save inside runs further main-loop passes: nothing of the
        // relation is used after it, the entry is already complete.
        if (block.empty() || PD_setIMDescr(pPnio, static_cast<uint16_t>(blk.type - PN_BLOCK_TYPE_IM0), block.data(),
                                           static_cast<uint32_t>(block.size())) != IOD_OK) {
            PN_recStatusSet(pStatus, df, PN_REC_ERR1_TYPE, 0x0D);
            return IOD_PARAM_ERR;
        }
        return IOD_OK;
    }
    if (blk.type == PN_BLOCK_TYPE_IM0) {
        PN_recStatusSet(pStatus, df, PN_REC_ERR1_ACCESS, 0x0D);
        return IOD_FRAME_ERR;
    }
    const RD_WRITE_FUNC_T writer = writerOf(blk.type);
    if (writer == nullptr && blk.type != PN_REC_BLK_TYPE_PDNCDATACHECK) {
        return writeAppl(pPnio, idxRec, pEntry, h, pAR, data);
    }
    const std::span<const uint8_t> block = writeBlock(data, blk.type, blk.length);
    if (block.empty()) {
        PN_recStatusSet(pStatus, df, PN_REC_ERR1_INDEX, 0x0A);
        return IOD_INDEX_ERR;
    }
    if (writer == nullptr) {
        // PDNCDataCheck: the location is checked, the record accepted and ignored.
        const uint8_t loc = PD_checkLocation(pPnio, h.api, h.slot, h.subSlot);
        if ((loc & LOC_SLOT) != 0) {
            PN_recStatusSet(pStatus, df, PN_REC_ERR1_SLOT, 0x07);
            return IOD_SLOT_ERR;
        }
        if ((loc & LOC_SUBSLOT) != 0) {
            PN_recStatusSet(pStatus, df, PN_REC_ERR1_SLOT, 0x08);
            return IOD_SUBSLOT_ERR;
        }
        return IOD_FRAME_ERR;
    }
    if (writer(pPnio, block, h) != IOD_OK) {
        PN_recStatusSet(pStatus, df, PN_REC_ERR1_INDEX, 0x0A);
        return IOD_INDEX_ERR;
    }
    return IOD_OK;
}
