#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <algorithm>
#include <cstring>

#include "oxel_wire.h"
#include "pn_ar.h"
#include "pn_crt.h"
#include "pn_dev.h"
#include "pn_exp.h"
#include "pn_io.h"
#include "pn_iocr.h"
#include "pn_lmpm.h"
#include "pn_pnio.h"

namespace {

constexpr uint8_t ERR_CODE_IOD_CONNECT_RES = 0xDB;
constexpr uint8_t ERR_DECODE_PNIO = 0x81;
constexpr uint8_t ERR_CODE1_FAU_IOCR_BLOCK_REQ = 2;
constexpr uint8_t ERR_CODE1_CMRPC = 0x40;
constexpr uint8_t ERR_CODE2_IOCR_MISSING = 2;
constexpr uint8_t ERR_CODE2_OUT_OF_RESOURCES = 7;

// ErrorCode2 of a faulty IOCRBlockReq: the field numbers of the block.
enum IOCR_FIELD_T : uint8_t {
    IOCR_FIELD_NONE = 0,
    ERR_CODE2_PARAM_BLOCK_LENGTH = 1,
    IOCR_FIELD_VERSION_HIGH = 2,
    IOCR_FIELD_VERSION_LOW = 3,
    IOCR_FIELD_TYPE = 4,
    IOCR_FIELD_LT = 6,
    IOCR_FIELD_PROPERTIES = 7,
    ERR_CODE2_DATALEN_ERROR = 8,
    IOCR_FIELD_FRAME_ID = 9,
    ERR_CODE2_SENDCLOCKFACTOR_ERROR = 10,
    ERR_CODE2_REDRATIO_ERR = 11,
    IOCR_FIELD_PHASE = 12,
    IOCR_FIELD_FRAME_SEND_OFFSET = 14,
    ERR_CODE2_DHF_LEGACY_ERROR = 15,
    ERR_CODE2_DHF_ERROR = 16,
    IOCR_FIELD_NUMBER_OF_APIS = 19,
    ERR_CODE2_API_CONFIG_WRONG = 20,
    ERR_CODE2_SLOT_CONFIG_WRONG = 22,
    ERR_CODE2_SUBSLOT_CONFIG_WRONG = 23,
    ERR_CODE2_WRONG_IO_DATA_OBJECT_FRAME_OFFSET = 24,
    ERR_CODE2_WRONG_NUMBER_OF_IOCS = 25,
    ERR_CODE2_SLOT_CONFIG_WRONG_2 = 26,
    ERR_CODE2_SUBSLOT_CONFIG_WRONG_2 = 27,
    ERR_CODE2_WRONG_IOCS_FRAME_OFFSET = 28,
    IOCR_FIELD_IOCS_DUPLICATE = 29,
};

constexpr uint8_t IOCR_BLOCK_VER_HIGH = 1;
constexpr uint8_t IOCR_BLOCK_VER_LOW = 0;
constexpr uint16_t IOCR_LT = 0x8892;
constexpr uint8_t IOCR_RT_CLASS_1 = 1;
constexpr uint8_t IOCR_RT_CLASS_2 = 2;
constexpr uint16_t IOCR_RT1_FRAME_ID_MIN = 0xC000;
constexpr uint16_t IOCR_RT1_FRAME_ID_MAX = 0xF7FF;
constexpr uint16_t IOCR_RT2_FRAME_ID_MIN = 0x8000;
constexpr uint16_t IOCR_RT2_FRAME_ID_MAX = 0xBBFF;
constexpr uint16_t IOCR_SCF_MAX = 128;
constexpr uint16_t IOCR_RR_MAX = 512;
constexpr uint16_t IOCR_RR_LONG = 256;          // from here SendClockFactor at most 64
constexpr uint16_t IOCR_SCF_MAX_RR_LONG = 64;
constexpr uint16_t IOCR_SCF_MAX_RR_MAX = 32;
constexpr uint32_t IOCR_FSO_MAX = 3999999;
constexpr uint32_t IOCR_FSO_BEST_EFFORT = 0xFFFFFFFF;
constexpr uint16_t IOCR_DHF_MAX = 0x1E00;
// SendClockFactor x ReductionRatio counts 31.25 us: this many make the
// millisecond that the device's timers count. A cycle it sends (or watches)
// is a whole number of them, or it would go out at another period.
constexpr uint32_t IOCR_CYCLE_MS_UNITS = 32;
// DataHoldFactor x ReductionRatio x SendClockFactor x 31.25 us at most 1.92 s.
constexpr uint64_t IOCR_DHF_TIME_UNIT = 3125;
constexpr uint64_t IOCR_DHF_TIME_MAX = 192000000;
// The fixed part of the block before its API entries counts this much of BlockLength.
constexpr uint16_t IOCR_FIXED_BLOCK_LENGTH = sizeof(IOCR_BLOCK_REQ_T) - PN_BLOCK_HEADER_TYPE_LEN_SIZE;
// A status byte's offset in a frame without VLAN tag: Ethernet header and FrameID first.
constexpr uint16_t IOXS_FRAME_OFS = 16;
// CD_verifyIOCRBlock marks an offset this far into its scratch area.
constexpr uint16_t VERIFY_MARK_OFS = 20;


// One API entry: its IO data objects and IOCS entries stay wire bytes.
struct IOCR_API_ENTRY_T {
    uint32_t api;
    uint16_t cntObj;
    std::span<const uint8_t> objs;
    uint16_t cntIocs;
    std::span<const uint8_t> iocs;
    uint32_t size;
};

// An IO data object or IOCS entry, host order.
struct IOCR_OBJ_T {
    uint16_t slot;
    uint16_t subslot;
    uint16_t frameOffset;
};

} // namespace

IOCR_REQ_T IO_readIocrReq(std::span<const uint8_t> block)
{
    OXEL_WIRE_READER_T r(block);
    r.skip(PN_BLOCK_HEADER_LEN);
    IOCR_REQ_T q{};
    q.type = r.be16();
    q.ref = r.be16();
    q.lt = r.be16();
    q.props = r.be32();
    q.dataLen = r.be16();
    q.frameID = r.be16();
    q.scf = r.be16();
    q.rr = r.be16();
    q.phase = r.be16();
    r.skip(2);            // Sequence
    q.fso = r.be32();
    q.wdf = r.be16();
    q.dhf = r.be16();
    r.skip(2 + 6);        // IOCRTagHeader, IOCRMulticastMACAdd
    q.numApis = r.be16();
    return q;
}

namespace {

// Reads the next API entry; FALSE when it runs past the block.
bool readApiEntry(OXEL_WIRE_READER_T& r, IOCR_API_ENTRY_T* pEntry)
{
    pEntry->api = r.be32();
    pEntry->cntObj = r.be16();
    pEntry->objs = r.bytes(static_cast<size_t>(pEntry->cntObj) * sizeof(IOCRREQ_IOD_OBJ_T));
    pEntry->cntIocs = r.be16();
    pEntry->iocs = r.bytes(static_cast<size_t>(pEntry->cntIocs) * sizeof(IOCRREQ_IOD_OBJ_T));
    pEntry->size = IOCRREQ_API_FIXED_LEN + (static_cast<uint32_t>(pEntry->cntObj) + pEntry->cntIocs) *
                                               static_cast<uint32_t>(sizeof(IOCRREQ_IOD_OBJ_T));
    return r.ok();
}

IOCR_OBJ_T objAt(std::span<const uint8_t> objs, uint16_t idx)
{
    OXEL_WIRE_READER_T r(objs);
    r.skip(static_cast<size_t>(idx) * sizeof(IOCRREQ_IOD_OBJ_T));
    IOCR_OBJ_T o{};
    o.slot = r.be16();
    o.subslot = r.be16();
    o.frameOffset = r.be16();
    return o;
}

// The reader over the API entries behind the fixed part; failed when the
// fixed part is not all there.
OXEL_WIRE_READER_T apiEntries(std::span<const uint8_t> block)
{
    if (block.size() < sizeof(IOCR_BLOCK_REQ_T)) {
        OXEL_WIRE_READER_T failed;
        failed.fail();
        return failed;
    }
    return OXEL_WIRE_READER_T(block.subspan(sizeof(IOCR_BLOCK_REQ_T)));
}

// Check 1: the API entries, walked inside the block, fill it exactly.
bool blockLengthOk(std::span<const uint8_t> block, uint16_t blockLength, uint16_t numApis)
{
    OXEL_WIRE_READER_T r = apiEntries(block);
    if (!r.ok()) {
        return false;
    }
    uint32_t sum = 0;
    for (uint16_t i = 0; i < numApis && sum + IOCR_FIXED_BLOCK_LENGTH < blockLength; i++) {
        IOCR_API_ENTRY_T e;
        if (!readApiEntry(r, &e)) {
            return false;
        }
        sum += e.size;
    }
    return sum + IOCR_FIXED_BLOCK_LENGTH == blockLength;
}

// Checks 3 to 12, in wire order; the first failing field's code. typeTaken:
// the relation has a CR of this type already.
uint8_t checkFields(const IOCR_REQ_T& q, bool typeTaken)
{
    if (q.type != IO_INPUT_CR && q.type != IO_OUTPUT_CR) {
        return IOCR_FIELD_TYPE;
    }
    if (typeTaken) {
        oxel_logErr("IOCR type %u: the relation has one already", q.type);
        return IOCR_FIELD_TYPE;
    }
    if (q.lt != IOCR_LT) {
        return IOCR_FIELD_LT;
    }
    if ((q.props & (IOCR_PROP_RESERVED | IOCR_PROP_MEDIA_RED)) != 0) {
        return IOCR_FIELD_PROPERTIES;
    }
    if (q.dataLen < PN_IOCR_DATA_LEN_MIN || q.dataLen > PN_IOCR_DATA_LEN_MAX) {
        oxel_logErr("IOCR DataLength not in range (%u - %u)", PN_IOCR_DATA_LEN_MIN, PN_IOCR_DATA_LEN_MAX);
        return ERR_CODE2_DATALEN_ERROR;
    }
    // The controller picks the input CR's FrameID; the device picks the output CR's.
    const uint8_t rtClass = static_cast<uint8_t>(q.props & IOCR_PROP_RTCLASS);
    if (rtClass == IOCR_RT_CLASS_1) {
        if (q.type == IO_INPUT_CR && (q.frameID < IOCR_RT1_FRAME_ID_MIN || q.frameID > IOCR_RT1_FRAME_ID_MAX)) {
            return IOCR_FIELD_FRAME_ID;
        }
    } else if (rtClass == IOCR_RT_CLASS_2) {
        if (q.type == IO_INPUT_CR && (q.frameID < IOCR_RT2_FRAME_ID_MIN || q.frameID > IOCR_RT2_FRAME_ID_MAX)) {
            return IOCR_FIELD_FRAME_ID;
        }
    } else {
        return IOCR_FIELD_PROPERTIES;
    }
    if (q.scf == 0 || q.scf > IOCR_SCF_MAX) {
        return ERR_CODE2_SENDCLOCKFACTOR_ERROR;
    }
    if (q.rr == 0 || q.rr > IOCR_RR_MAX || (q.rr >= IOCR_RR_LONG && q.scf > IOCR_SCF_MAX_RR_LONG) ||
        (q.rr == IOCR_RR_MAX && q.scf > IOCR_SCF_MAX_RR_MAX)) {
        return ERR_CODE2_REDRATIO_ERR;
    }
    // Under 1 ms, or not a whole number of ms. The reduction ratio is named:
    // with any send clock some ratio gives a cycle the device serves.
    if ((static_cast<uint32_t>(q.scf) * q.rr) % IOCR_CYCLE_MS_UNITS != 0) {
        oxel_logErr("IOCR cycle %u x 31.25 us (scf: %u, rr: %u) not a whole number of ms", q.scf * q.rr, q.scf, q.rr);
        return ERR_CODE2_REDRATIO_ERR;
    }
    if (q.phase == 0 || q.phase > q.rr) {
        return IOCR_FIELD_PHASE;
    }
    if (q.fso > IOCR_FSO_MAX && q.fso != IOCR_FSO_BEST_EFFORT) {
        return IOCR_FIELD_FRAME_SEND_OFFSET;
    }
    if (q.wdf != q.dhf) {
        return ERR_CODE2_DHF_LEGACY_ERROR;
    }
    const uint64_t time = static_cast<uint64_t>(q.dhf) * q.rr * q.scf * IOCR_DHF_TIME_UNIT;
    if (q.dhf == 0 || q.dhf > IOCR_DHF_MAX || time > IOCR_DHF_TIME_MAX) {
        return ERR_CODE2_DHF_ERROR;
    }
    return IOCR_FIELD_NONE;
}

void setStatus(ERROR_STATUS_T* pStatus, uint8_t code1, uint8_t code2)
{
    pStatus->errorCode1 = code1;
    pStatus->errorCode2 = code2;
}

// A relation that exchanges IO data (every one but a device-access relation)
// has exactly one input and one output CR, what the device's two endpoints
// serve: a second of one direction would share the device's FrameID, and
// without an output CR no watchdog would ever end the relation.
bool exchangesIoData(const AR_T* pAR)
{
    return (pAR->properties & PN_AR_PROP_DEVICE_ACCESS) == 0;
}

bool hasCr(PN_INSTANCE_T* pPnio, AR_T* pAR, uint32_t type)
{
    IO_EP_T* pEp = nullptr;
    return PN_arGetEpByType(pPnio, pAR, type, &pEp) == IOD_OK;
}

bool sameLocation(std::span<const uint8_t> objs, uint16_t cnt, uint16_t idx)
{
    const IOCR_OBJ_T o = objAt(objs, idx);
    for (uint16_t j = static_cast<uint16_t>(idx + 1); j < cnt; j++) {
        const IOCR_OBJ_T other = objAt(objs, j);
        if (other.slot == o.slot && other.subslot == o.subslot) {
            return true;
        }
    }
    return false;
}

uint8_t locationCode(PN_INSTANCE_T* pPnio, uint32_t api, const IOCR_OBJ_T& o, uint8_t slotCode, uint8_t subslotCode)
{
    switch (PD_getSlotSubSlot(pPnio, api, o.slot, o.subslot, nullptr, nullptr)) {
    case IOD_OK:
        return IOCR_FIELD_NONE;
    case IOD_API_NOT_FOUND:
        return ERR_CODE2_API_CONFIG_WRONG;
    case IOD_SLOT_NOT_FOUND:
        return slotCode;
    default:
        return subslotCode;
    }
}

// The ErrorCode2 of one API entry (0: good) and its size (0 after a failure).
uint8_t checkApiBlock(PN_INSTANCE_T* pPnio, uint32_t api, const IOCR_API_ENTRY_T& entry, uint32_t* pApiBlockLen,
                      ERROR_STATUS_T* pErrorStatus)
{
    *pApiBlockLen = 0;
    for (uint16_t i = 0; i < entry.cntObj; i++) {
        const IOCR_OBJ_T o = objAt(entry.objs, i);
        if (sameLocation(entry.objs, entry.cntObj, i)) {
            oxel_logErr("IOCR (%u, %u, %u) has multiple entries", api, o.slot, o.subslot);
            setStatus(pErrorStatus, ERR_CODE1_FAU_IOCR_BLOCK_REQ, ERR_CODE2_SUBSLOT_CONFIG_WRONG);
            return ERR_CODE2_SUBSLOT_CONFIG_WRONG;
        }
        const uint8_t code = locationCode(pPnio, api, o, ERR_CODE2_SLOT_CONFIG_WRONG, ERR_CODE2_SUBSLOT_CONFIG_WRONG);
        if (code != IOCR_FIELD_NONE) {
            return code;
        }
    }
    if (entry.cntObj == 0 && entry.cntIocs == 0) {
        return ERR_CODE2_WRONG_NUMBER_OF_IOCS;
    }
    for (uint16_t i = 0; i < entry.cntIocs; i++) {
        const IOCR_OBJ_T o = objAt(entry.iocs, i);
        if (sameLocation(entry.iocs, entry.cntIocs, i)) {
            oxel_logErr("IOCS (%u, %u, %u) has multiple entries", api, o.slot, o.subslot);
            return IOCR_FIELD_IOCS_DUPLICATE;
        }
        const uint8_t code =
            locationCode(pPnio, api, o, ERR_CODE2_SLOT_CONFIG_WRONG_2, ERR_CODE2_SUBSLOT_CONFIG_WRONG_2);
        if (code != IOCR_FIELD_NONE) {
            return code;
        }
    }
    *pApiBlockLen = entry.size;
    return IOCR_FIELD_NONE;
}

// Binds one API entry: its IO data objects, then its IOCS entries; the first failure ends it.
IOD_STATUS_T processApiBlock(PN_INSTANCE_T* pPnio, AR_T* pAR, uint32_t api, const IOCR_API_ENTRY_T& entry,
                             IO_EP_T* pIoEp, IO_CR_TYPE_T ioCrTypeFF, uint16_t lenIocrData)
{
    for (uint16_t i = 0; i < entry.cntObj; i++) {
        const IOCR_OBJ_T o = objAt(entry.objs, i);
        const IOD_STATUS_T res =
            IO_createIODataObj(pPnio, pAR, api, o.slot, o.subslot, o.frameOffset, pIoEp, ioCrTypeFF, lenIocrData);
        if (res != IOD_OK) {
            return res;
        }
        IOD_CALLBACK_T cb;
        memset(&cb, 0, sizeof(cb));
        cb.data[0].pAR = pAR;
        cb.data[1].u32 = api;
        cb.data[2].u16 = o.slot;
        cb.data[3].u16 = o.subslot;
        cb.data[4].u16 = o.frameOffset;
        cb.data[5].pIoEp = pIoEp;
        cb.data[6].ioCrType = ioCrTypeFF;
        // The event has no application id: the adapter answers IOD_NOT_FOUND for it.
        (void)PN_arCallback(pPnio, IOD_CB_NEW_IO_DATA_OBJ, &cb);
    }
    for (uint16_t i = 0; i < entry.cntIocs; i++) {
        const IOCR_OBJ_T o = objAt(entry.iocs, i);
        const IOD_STATUS_T res = IO_createIOCS(pPnio, pAR, api, o.slot, o.subslot, o.frameOffset, pIoEp, ioCrTypeFF);
        if (res != IOD_OK) {
            return res;
        }
    }
    return IOD_OK;
}

// Opens the endpoint of the block and binds its API entries; the ErrorCode2 (0: success).
uint8_t processIOCRApis(PN_INSTANCE_T* pPnio, AR_T* pAR, std::span<const uint8_t> block, const IOCR_REQ_T& q,
                        uint16_t* pFrameID, ERROR_STATUS_T* pErrorStatus, uint16_t lenIocrData)
{
    if (q.numApis == 0) {
        return IOCR_FIELD_NUMBER_OF_APIS;
    }
    {
        OXEL_WIRE_READER_T r = apiEntries(block);
        for (uint16_t i = 0; i < q.numApis; i++) {
            IOCR_API_ENTRY_T e;
            if (!readApiEntry(r, &e)) {
                // NumberOfAPIs names more entries than the block holds.
                return ERR_CODE2_PARAM_BLOCK_LENGTH;
            }
            uint32_t len = 0;
            const uint8_t code = checkApiBlock(pPnio, e.api, e, &len, pErrorStatus);
            if (code != IOCR_FIELD_NONE) {
                return code;
            }
        }
    }

    IO_EP_T* pEp = nullptr;
    IOD_STATUS_T res = IOD_OK;
    if (pAR->ppIoEP == nullptr || pAR->ioEPCount >= pPnio->pCfg->numCrMax) {
        oxel_logErr("AR [%d] holds no further IO endpoint", pAR->id);
        res = IOD_NO_RESOURCES;
    } else {
        res = CD_openEP(pPnio, pAR, pAR->cmInitiatorMAC, block, &pEp, pErrorStatus);
    }
    if (res == IOD_OK) {
        pAR->ppIoEP[pAR->ioEPCount] = pEp;
        pAR->ioEPCount++;
        (void)PN_lmpmEpIdGet(pFrameID, pEp);
        const IO_CR_TYPE_T ioCrTypeFF =
            (q.type == IO_INPUT_CR) ? IO_CR_TYPE_INPUT : ((q.type == IO_OUTPUT_CR) ? IO_CR_TYPE_OUTPUT : IO_CR_TYPE_NONE);
        OXEL_WIRE_READER_T r = apiEntries(block);
        for (uint16_t i = 0; i < q.numApis && res == IOD_OK; i++) {
            IOCR_API_ENTRY_T e;
            (void)readApiEntry(r, &e);   // read once already
            res = processApiBlock(pPnio, pAR, e.api, e, pEp, ioCrTypeFF, lenIocrData);
        }
    }
    if (res == IOD_OK) {
        IOD_CALLBACK_T cb;
        memset(&cb, 0, sizeof(cb));
        cb.data[0].pAR = pAR;
        cb.data[1].ioCrType = q.type;
        cb.data[2].pIoEp = pEp;
        // The event has no application id: the adapter answers IOD_NOT_FOUND for it.
        (void)PN_arCallback(pPnio, IOD_CB_NEW_IO_CR, &cb);
        return IOCR_FIELD_NONE;
    }
    // An endpoint opened for a failing block stays with the AR; the AR's deletion closes it.
    if (pErrorStatus->errorCode1 == 0) {
        setStatus(pErrorStatus, ERR_CODE1_FAU_IOCR_BLOCK_REQ,
                  (res == IOD_EP_OFFSET_OVERFLOW) ? ERR_CODE2_WRONG_IOCS_FRAME_OFFSET
                                                  : ERR_CODE2_WRONG_IO_DATA_OBJECT_FRAME_OFFSET);
    } else if (pErrorStatus->errorCode2 == 0) {
        // A refusal must never read as success.
        pErrorStatus->errorCode2 = ERR_CODE2_WRONG_IO_DATA_OBJECT_FRAME_OFFSET;
    }
    return pErrorStatus->errorCode2;
}

// The subslot an IO data object or IOCS entry binds to; NULL with the
// lookup's status when there is none. *pLocked: another relation's expected
// configuration locks it.
SUBSLOT_T* bindTarget(PN_INSTANCE_T* pPnio, AR_T* pAR, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                      IOD_STATUS_T* pRes, bool* pLocked)
{
    SUBSLOT_T* pSub = nullptr;
    *pLocked = false;
    *pRes = PD_getSlotSubSlot(pPnio, api, slotNr, subSlotNr, nullptr, &pSub);
    if (*pRes != IOD_OK || pSub == nullptr) {
        oxel_logErr("SubSlot not found");
        if (*pRes == IOD_OK) {
            *pRes = IOD_NOT_FOUND;
        }
        return nullptr;
    }
    if (PD_expIsElementLocked(pPnio, pAR, 0, 0, 0, PN_EXP_LEVEL_AR) == OXEL_TRUE) {
        oxel_logErr("SubSlot (%u:%u:%u) is locked by AR, can't assign IO data object", api, slotNr, subSlotNr);
        *pLocked = true;
    }
    return pSub;
}

void clearXs(PN_IO_XS_T& xs, const IO_EP_T* pEP)
{
    if (xs.pEpIo == pEP) {
        xs.pEpIo = nullptr;
        xs.ofs = 0;
    }
}

void clearObj(IO_DATA_OBJ_T& obj, const IO_EP_T* pEP)
{
    if (obj.pIOEP == pEP) {
        obj.pIOEP = nullptr;
        obj.frameOffset = 0;
        obj.dataLen = 0;
    }
}

} // namespace

IOD_STATUS_T IO_processIOCRBlock(PN_INSTANCE_T* pPnio, AR_T* pAR, std::span<const uint8_t> block,
                                 std::span<uint8_t> res, ERROR_STATUS_T* pErrorResp, uint16_t* pRespLen)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pAR);
    OXEL_HALT_IF_NULL(pErrorResp);
    OXEL_HALT_IF_NULL(pRespLen);
    memset(pErrorResp, 0, sizeof(*pErrorResp));
    *pRespLen = 0;
    if (res.size() < sizeof(IOCR_BLOCK_RES_T)) {
        oxel_logErr("no room for the IOCRBlockRes");
        *pErrorResp = {ERR_CODE_IOD_CONNECT_RES, ERR_DECODE_PNIO, ERR_CODE1_CMRPC, ERR_CODE2_OUT_OF_RESOURCES};
        return IOD_ERROR_SET;
    }

    OXEL_WIRE_READER_T hdr(block);
    (void)hdr.be16();
    const uint16_t blockLength = hdr.be16();
    const uint8_t verHigh = hdr.u8();
    const uint8_t verLow = hdr.u8();
    uint8_t code = IOCR_FIELD_NONE;
    std::span<const uint8_t> whole;
    IOCR_REQ_T q{};
    if (!hdr.ok() || block.size() - PN_BLOCK_HEADER_TYPE_LEN_SIZE < blockLength) {
        code = ERR_CODE2_PARAM_BLOCK_LENGTH;
    } else {
        // Nothing past BlockLength + 4 is read from here on.
        whole = block.first(static_cast<size_t>(blockLength) + PN_BLOCK_HEADER_TYPE_LEN_SIZE);
        q = IO_readIocrReq(whole);
        if (!blockLengthOk(whole, blockLength, q.numApis)) {
            code = ERR_CODE2_PARAM_BLOCK_LENGTH;
        }
    }
    if (hdr.ok()) {
        // The version check runs whatever the length check found, and its code replaces that one's.
        if (verHigh != IOCR_BLOCK_VER_HIGH) {
            code = IOCR_FIELD_VERSION_HIGH;
        } else if (verLow != IOCR_BLOCK_VER_LOW) {
            code = IOCR_FIELD_VERSION_LOW;
        }
    }
    if (code == IOCR_FIELD_NONE) {
        // A type the relation has no endpoint of (also a faulty one) is not taken.
        const bool typeTaken = exchangesIoData(pAR) && hasCr(pPnio, pAR, q.type);
        code = checkFields(q, typeTaken);
    }
    uint16_t frameID = 0;
    if (code == IOCR_FIELD_NONE) {
        code = processIOCRApis(pPnio, pAR, whole, q, &frameID, pErrorResp, q.dataLen);
    }
    if (code != IOCR_FIELD_NONE) {
        oxel_logErr("CHECK_PAR failed. errCode2: %d", code);
        pErrorResp->errorCode = ERR_CODE_IOD_CONNECT_RES;
        pErrorResp->errorDecode = ERR_DECODE_PNIO;
        if (pErrorResp->errorCode1 == 0) {
            setStatus(pErrorResp, ERR_CODE1_FAU_IOCR_BLOCK_REQ, code);
        }
        oxel_logErr("Error Response: 0x%x, 0x%x, 0x%x, 0x%x", pErrorResp->errorCode, pErrorResp->errorDecode,
                    pErrorResp->errorCode1, pErrorResp->errorCode2);
        return IOD_ERROR_SET;
    }

    OXEL_WIRE_WRITER_T w(res);
    const size_t mark = PN_blockBegin(w, CM_IOCR_BLOCK_RES, IOCR_BLOCK_VER_HIGH, IOCR_BLOCK_VER_LOW);
    w.be16(q.type);
    w.be16(q.ref);
    w.be16(frameID);
    PN_blockEnd(w, mark);
    *pRespLen = static_cast<uint16_t>(w.pos());
    return IOD_OK;
}

IOD_STATUS_T IO_checkArCrs(PN_INSTANCE_T* pPnio, AR_T* pAR, ERROR_STATUS_T* pErrorStatus)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pAR);
    OXEL_HALT_IF_NULL(pErrorStatus);
    if (!exchangesIoData(pAR) || (hasCr(pPnio, pAR, IO_CR_TYPE_INPUT) && hasCr(pPnio, pAR, IO_CR_TYPE_OUTPUT))) {
        return IOD_OK;
    }
    oxel_logErr("AR [%d] without an input and an output IOCR", pAR->id);
    // A surplus CR was refused at its own block: here one is missing.
    *pErrorStatus = {ERR_CODE_IOD_CONNECT_RES, ERR_DECODE_PNIO, ERR_CODE1_CMRPC, ERR_CODE2_IOCR_MISSING};
    return IOD_ERROR_SET;
}

uint16_t IO_objDataLen(PN_INSTANCE_T* pPnio, const AR_T* pAR, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                       bool input)
{
    OXEL_HALT_IF_NULL(pPnio);
    const PN_EXP_SUBSLOT_T* pExp = PD_expSubslotGet(pPnio, pAR, api, slotNr, subSlotNr);
    if (pExp != nullptr) {
        return input ? pExp->lenIn : pExp->lenOut;
    }
    // The model changes only on "OXEL Main", the Connect's thread.
    SUBSLOT_T* pSub = nullptr;
    if (PD_getSlotSubSlot(pPnio, api, slotNr, subSlotNr, nullptr, &pSub) != IOD_OK || pSub == nullptr ||
        pSub->pSubMod == nullptr) {
        return 0;
    }
    return input ? pSub->pSubMod->inDataLength : pSub->pSubMod->outDataLength;
}

IOD_STATUS_T IO_createIODataObj(PN_INSTANCE_T* pPnio, AR_T* pAR, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                                uint16_t frameOffset, IO_EP_T* pIOEP, IO_CR_TYPE_T ioCrType, uint16_t lenIocrData)
{
    OXEL_HALT_IF_NULL(pPnio);
    IOD_STATUS_T res = IOD_OK;
    bool locked = false;
    SUBSLOT_T* pSub = bindTarget(pPnio, pAR, api, slotNr, subSlotNr, &res, &locked);
    if (pSub == nullptr) {
        return IOD_NOT_FOUND;
    }
    if (locked) {
        return IOD_OK;
    }
    const bool input = ioCrType == IO_CR_TYPE_INPUT;
    const uint16_t len = IO_objDataLen(pPnio, pAR, api, slotNr, subSlotNr, input);
    {
        // The data calls of other threads read the binding under the subslot lock.
        OXEL_LOCK_GUARD_T guard(pSub->pLock);
        IO_DATA_OBJ_T& obj = input ? pSub->inDataObj : pSub->outDataObj;
        obj.ioCrType = input ? IO_CR_TYPE_INPUT : IO_CR_TYPE_OUTPUT;
        obj.pIOEP = pIOEP;
        obj.frameOffset = frameOffset;
        obj.dataLen = len;

        const uint32_t end = static_cast<uint32_t>(frameOffset) + len;
        if (end >= PN_IOCR_DATA_LEN_MAX) {
            oxel_logErr("offset (%u) + data length (%u) of Submodule exceed max frame length", frameOffset, len);
            return IOD_NOT_FOUND;
        }
        if (end >= lenIocrData) {
            oxel_logErr("offset (%u) + data length (%u) + IOPS length (%u) exceed max output IOCR data length (%u)",
                        frameOffset, len, IOPS_LEN, lenIocrData);
            return IOD_NOT_FOUND;
        }
        // The provider status sits right behind the data.
        PN_IO_XS_T& iops = input ? pSub->inIops : pSub->outIops;
        iops.ofs = static_cast<uint16_t>(end + IOXS_FRAME_OFS);
        iops.pEpIo = pIOEP;
        // The endpoint keeps the last good data of each output object.
        if (!input && len != 0) {
            res = CD_addOutputObj(pIOEP, frameOffset, len);
            if (res != IOD_OK) {
                return res;
            }
        }
    }
    // A wrong or missing submodule's byte stays BAD: that is the binding's intent too.
    (void)PN_ioSetIoxsDirect(pPnio, api, slotNr, subSlotNr, pSub, input ? IO_CR_TYPE_INPUT : IO_CR_TYPE_OUTPUT,
                             OXEL_FALSE, PN_IOXS_GOOD);
    return IOD_OK;
}

IOD_STATUS_T IO_createIOCS(PN_INSTANCE_T* pPnio, AR_T* pAR, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                           uint16_t frameOffset, IO_EP_T* pIOEP, IO_CR_TYPE_T ioCrType)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pIOEP);
    uint16_t lenEp = 0;
    (void)PN_lmpmEpDataLenGet(&lenEp, pIOEP);
    if (frameOffset >= lenEp) {
        oxel_logErr("IOCS offset behind EP data length");
        return IOD_EP_OFFSET_OVERFLOW;
    }
    IOD_STATUS_T res = IOD_OK;
    bool locked = false;
    SUBSLOT_T* pSub = bindTarget(pPnio, pAR, api, slotNr, subSlotNr, &res, &locked);
    if (pSub == nullptr) {
        return res;
    }
    if (locked) {
        return IOD_NO_RESOURCES;
    }
    // The input CR carries the device's consumer status of output data; the
    // output CR the controller's of input data.
    const bool input = ioCrType == IO_CR_TYPE_INPUT;
    {
        OXEL_LOCK_GUARD_T guard(pSub->pLock);
        PN_IO_XS_T& iocs = input ? pSub->inIocs : pSub->outIocs;
        iocs.ofs = static_cast<uint16_t>(frameOffset + IOXS_FRAME_OFS);
        iocs.pEpIo = pIOEP;
    }
    (void)PN_ioSetIoxsDirect(pPnio, api, slotNr, subSlotNr, pSub, input ? IO_CR_TYPE_OUTPUT : IO_CR_TYPE_INPUT,
                             OXEL_TRUE, PN_IOXS_GOOD);
    return IOD_OK;
}

namespace {

// The bytes an entry of the block occupies in the frame: an IO data object
// its data (as it binds them) and its IOPS, an IOCS entry its one byte. No
// subslot lock is taken (nor allowed: the caller holds the endpoint lock).
uint32_t entryBytes(PN_INSTANCE_T* pPnio, const AR_T* pAR, uint32_t api, const IOCR_OBJ_T& o, bool dataObj,
                    bool input)
{
    if (!dataObj) {
        return IOCS_LEN;
    }
    return static_cast<uint32_t>(IO_objDataLen(pPnio, pAR, api, o.slot, o.subslot, input)) + IOPS_LEN;
}

} // namespace

IOD_STATUS_T CD_verifyIOCRBlock(PN_INSTANCE_T* pPnio, const AR_T* pAR, std::span<const uint8_t> block,
                                std::span<uint8_t> scratch, uint16_t dataLen, ERROR_STATUS_T* pErrorStatus)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pErrorStatus);
    const IOCR_REQ_T q = IO_readIocrReq(block);
    const bool input = q.type == IO_INPUT_CR;
    OXEL_WIRE_READER_T r = apiEntries(block);
    const size_t marks = std::min(scratch.size(), static_cast<size_t>(VERIFY_MARK_OFS) + dataLen);
    IOD_STATUS_T res = IOD_OK;
    // The FrameOffset error of the failing entry's kind.
    uint8_t code = ERR_CODE2_WRONG_IO_DATA_OBJECT_FRAME_OFFSET;
    for (uint16_t a = 0; a < q.numApis && res == IOD_OK; a++) {
        IOCR_API_ENTRY_T e;
        if (!readApiEntry(r, &e)) {
            oxel_logErr("API entry %u past the block", a);
            res = IOD_FRAME_ERR;
            break;
        }
        for (const bool dataObj : {true, false}) {
            const std::span<const uint8_t> list = dataObj ? e.objs : e.iocs;
            const uint16_t cnt = static_cast<uint16_t>(list.size() / sizeof(IOCRREQ_IOD_OBJ_T));
            for (uint16_t i = 0; i < cnt && res == IOD_OK; i++) {
                const IOCR_OBJ_T o = objAt(list, i);
                const size_t at = static_cast<size_t>(VERIFY_MARK_OFS) + o.frameOffset;
                const size_t end = at + entryBytes(pPnio, pAR, e.api, o, dataObj, input);
                const uint8_t kind =
                    dataObj ? ERR_CODE2_WRONG_IO_DATA_OBJECT_FRAME_OFFSET : ERR_CODE2_WRONG_IOCS_FRAME_OFFSET;
                // A mark that would not fit the scratch area counts as too large.
                if (end > marks) {
                    oxel_logErr("Offset: %d greater than frame data length: %d", o.frameOffset, dataLen);
                    res = IOD_FRAME_ERR;
                    code = kind;
                    break;
                }
                const std::span<uint8_t> bytes = scratch.subspan(at, end - at);
                if (std::any_of(bytes.begin(), bytes.end(), [](uint8_t m) { return m != 0; })) {
                    // Every byte counts: data inside another object's data,
                    // or an IOCS on another object's IOPS, would overwrite it.
                    oxel_logErr("Offset: %d used more than once", o.frameOffset);
                    res = IOD_FRAME_ERR;
                    code = kind;
                } else {
                    std::fill(bytes.begin(), bytes.end(), uint8_t{1});
                }
            }
        }
    }
    // The scratch area is the endpoint's frame: no mark may stay in it.
    std::fill(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(marks), uint8_t{0});
    if (res != IOD_OK) {
        setStatus(pErrorStatus, ERR_CODE1_FAU_IOCR_BLOCK_REQ, code);
    }
    return res;
}

void IO_clearEpBindings(PN_INSTANCE_T* pPnio, const IO_EP_T* pEP)
{
    OXEL_HALT_IF_NULL(pPnio);
    if (pEP == nullptr) {
        return;
    }
    for (AP_T* pAp = pPnio->dev.pApis; pAp != nullptr; pAp = pAp->pNext) {
        for (SLOT_T* pSlot = pAp->pSlots; pSlot != nullptr; pSlot = pSlot->pNext) {
            for (SUBSLOT_T* pSub = pSlot->pSubslots; pSub != nullptr; pSub = pSub->pNext) {
                // A data call of another thread holds the lock from its checks to
                // its use of the binding: it sees the whole binding or none.
                OXEL_LOCK_GUARD_T guard(pSub->pLock);
                if (pSub->outDataObj.pIOEP == pEP) {
                    // What the relation's controller set for the subslot
                    // ends with it: the next relation starts with zeros.
                    pSub->modeSubst = OXEL_PNIO_SUBSLOT_SUBST_MODE_ZERO;
                    pSub->valSubstIocs = 0;
                }
                clearObj(pSub->inDataObj, pEP);
                clearObj(pSub->outDataObj, pEP);
                clearXs(pSub->inIops, pEP);
                clearXs(pSub->inIocs, pEP);
                clearXs(pSub->outIops, pEP);
                clearXs(pSub->outIocs, pEP);
            }
        }
    }
}
