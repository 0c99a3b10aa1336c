// Answers the reads that tell what the device consists of and which relations it holds. Most
// handlers wrap the given room in a writer, open a block, reserve the counts they can't know yet,
// walk the slots or relations and patch the counts afterwards. They end in one of three ways: a
// record with its length, success with length 0 where there is nothing to tell, or an error. Bytes
// already in the room mean nothing unless a length is reported, which is why a started block can
// simply be abandoned.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <cstring>

#include "pn_ar.h"
#include "pn_crt.h"
#include "pn_lmpm.h"
#include "pn_dev.h"
#include "pn_exp.h"
#include "pn_im.h"
#include "pn_pnio.h"
#include "pn_rec.h"
#include "pn_rec_ident.h"
#include "pn_util.h"

namespace {

// The ModuleDiffBlock builder's status for a block without room: xx 81 40 07.
constexpr uint8_t MODDIFF_ERR_DECODE = 0x81;
constexpr uint8_t MODDIFF_ERR_CODE1 = 0x40;
constexpr uint8_t MODDIFF_ERR_CODE2_NO_ROOM = 7;

// A record that does not fit the room, or is longer than requested.
IOD_STATUS_T tooLong(ERROR_STATUS_T* pStatus)
{
    PN_recStatusSet(pStatus, ERR_CODE_IOD_READ_RES, PN_REC_ERR1_RANGE, 0);
    return IOD_ERROR_SET;
}

// The record written by w, or DE 80 B7 00 when it did not fit.
IOD_STATUS_T recordDone(const OXEL_WIRE_WRITER_T& w, uint16_t* pRecLen, ERROR_STATUS_T* pStatus)
{
    // The handlers write without testing each step; this one test stands for all of them. On
    // refusal *pRecLen is left as it was.
    if (!w.ok()) {
        return tooLong(pStatus);
    }
    *pRecLen = static_cast<uint16_t>(w.pos());
    return IOD_OK;
}

// One I&M0FilterData block naming the head submodule.
void im0FilterBlock(OXEL_WIRE_WRITER_T& w, uint16_t type, uint32_t api, uint16_t slot, uint32_t modIdent,
                    uint16_t subslot, uint32_t subIdent)
{
    const size_t mark = PN_blockBegin(w, type, 1, 0);
    // Three counts of 1 (API, slot, subslot) frame the single submodule, which makes a body of 22
    // bytes.
    w.be16(1);
    w.be32(api);
    w.be16(1);
    w.be16(slot);
    w.be32(modIdent);
    w.be16(1);
    w.be16(subslot);
    w.be32(subIdent);
    PN_blockEnd(w, mark);
}

// The level of an ExpectedIdentificationData index, as its builder searches it.
PN_EXP_LEVEL_T expIdentLevel(uint16_t index)
{
    // Must agree with the level the block builder uses, because the search made with it explains
    // an empty result. Every index not named here counts as API level.
    switch (index) {
    case PN_REC_IDX_EXP_IDENT_SUBSLOT:
        return PN_EXP_LEVEL_SUBSLOT;
    case PN_REC_IDX_EXP_IDENT_SLOT:
        return PN_EXP_LEVEL_SLOT;
    default:
        return PN_EXP_LEVEL_API;
    }
}

// The APDU status as the endpoint keeps it (input: the one it sends;
// output: the last received), under its lock against the cyclic threads.
void arDataApduStatus(const IO_EP_T* pEp, PN_APDU_STATUS_T* pApdu)
{
    // The copy is made whole under the lock, so its bytes belong to one moment.
    OXEL_LOCK_GUARD_T guard(pEp->pMutex);
    *pApdu = pEp->apduStatus;
}

} // namespace

// imRecord is the number of the I&M record, 0 to 4, not the record index: 2 stands for I&M2 with
// 22 bytes.
IOD_STATUS_T genReadRespIMData(PN_INSTANCE_T* pPnio, uint32_t, uint16_t, uint16_t, std::span<uint8_t> room,
                               uint16_t imRecord, uint16_t* pRecLen, ERROR_STATUS_T* pStatus)
{
    // Tested before the table is indexed; 5 and above have no size.
    if (imRecord >= sizeof(imDataSizes) / sizeof(imDataSizes[0])) {
        return IOD_INDEX_NOT_FOUND;
    }
    // The data are the device's: API, slot and subslot do not choose them.
    const uint16_t size = imDataSizes[imRecord];
    // PD_getIMDescr gets a bare pointer without a size, so the room has to be proven large enough
    // first.
    if (room.size() < size) {
        return tooLong(pStatus);
    }
    (void)PD_getIMDescr(pPnio, imRecord, room.data());
    *pRecLen = size;
    return IOD_OK;
}

// The head submodule is reported twice with the same content, once under each block type. API and
// subslot come from the configuration, while the slot has to be asked for and may fail.
IOD_STATUS_T genReadRespIM0FilterData(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                      ERROR_STATUS_T* pStatus)
{
    uint16_t slotDap = 0;
    const IOD_STATUS_T res = IOD_devDapSlotGet(pPnio, &slotDap);
    if (res != IOD_OK) {
        oxel_logErr("failed to retrieve DAP slot");
        return res;
    }
    const PN_INSTANCE_CFG_T& cfg = *pPnio->pCfg;
    const uint32_t modIdent = PD_getSlotIdentNumber(pPnio, cfg.idDevDapApi, slotDap);
    const uint32_t subIdent = PD_getSubSlotIdentNumber(pPnio, cfg.idDevDapApi, slotDap, cfg.idDevDapSubslot);
    OXEL_WIRE_WRITER_T w(room);
    for (uint16_t type : {PN_REC_BLK_TYPE_IM0_FILTER_SUBMODULE, PN_REC_BLK_TYPE_IM0_FILTER_DEVICE}) {
        im0FilterBlock(w, type, cfg.idDevDapApi, slotDap, modIdent, cfg.idDevDapSubslot, subIdent);
    }
    return recordDone(w, pRecLen, pStatus);
}

uint16_t PN_recRealIdentDataAddSlot(OXEL_WIRE_WRITER_T& w, uint16_t slot, uint32_t ident, uint16_t nrOfSubSlots)
{
    w.be16(slot);
    w.be32(ident);
    w.be16(nrOfSubSlots);
    // 2 + 4 + 2 bytes, returned whether or not they fitted; the writer's state tells that.
    return 8;
}

uint16_t PN_recRealIdentDataAddSubSlot(OXEL_WIRE_WRITER_T& w, uint16_t subSlot, uint32_t ident)
{
    w.be16(subSlot);
    w.be32(ident);
    return 6;
}

// The index sets how far the walk goes: one subslot, one slot with its subslots, the slots of an
// API owned by pAR, or all slots of the API. An unknown API is answered with an empty record, an
// unknown slot with the error of its lookup.
IOD_STATUS_T genReadRespRealIdentData(PN_INSTANCE_T* pPnio, AR_T* pAR, const PN_REC_REQ_HDR_T* pReq,
                                      std::span<uint8_t> room, uint16_t* pRecLen, ERROR_STATUS_T* pStatus)
{
    const uint16_t index = pReq->index;
    *pRecLen = 0;
    // Only the relation variant needs pAR; the other indices do not look at it.
    if (index == PN_REC_IDX_REAL_IDENT_AR && pAR == nullptr) {
        return IOD_AR_UUID_NOT_FOUND;
    }
    AP_T* pAp = nullptr;
    if (PD_getAPI(pPnio, pReq->api, &pAp) != IOD_OK) {
        return IOD_OK;
    }
    const bool oneSlot = index == PN_REC_IDX_REAL_IDENT_SUBSLOT || index == PN_REC_IDX_REAL_IDENT_SLOT;
    SLOT_T* pFirst = pAp->pSlots;
    if (oneSlot) {
        const IOD_STATUS_T res = PD_getSlot(pPnio, pReq->api, pReq->slot, &pFirst);
        if (res != IOD_OK) {
            return res;
        }
    }
    OXEL_WIRE_WRITER_T w(room);
    const size_t mark = PN_blockBegin(w, PN_REC_BLK_TYPE_REAL_IDENT_DATA, 1, 1);
    // Number of APIs in the record.
    w.be16(1);
    // The API walked: the one requested.
    w.be32(pReq->api);
    const size_t markSlots = w.mark16();
    uint16_t cntSlots = 0;
    // With a single slot the walk stops after one pass and does not follow the list.
    for (SLOT_T* pSlot = pFirst; pSlot != nullptr; pSlot = oneSlot ? nullptr : pSlot->pNext) {
        // A slot without a module has no identification to report. For the relation variant the
        // slot itself must belong to pAR, before its subslots are looked at.
        if ((index == PN_REC_IDX_REAL_IDENT_AR && pSlot->pAR != pAR) || pSlot->pModule == nullptr) {
            continue;
        }
        // The subslot count follows the slot number (2 bytes) and the ident number (4 bytes) of
        // the entry written next.
        const size_t markSubs = w.pos() + 6;
        (void)PN_recRealIdentDataAddSlot(w, pSlot->number, pSlot->pModule->id, 0);
        SUBSLOT_T* pSubFirst = pSlot->pSubslots;
        if (index == PN_REC_IDX_REAL_IDENT_SUBSLOT) {
            // Reached only for a slot with a module. A failure here leaves *pRecLen at 0, so the
            // half-written block is not sent.
            const IOD_STATUS_T res = PD_getSubSlot(pPnio, pReq->api, pReq->slot, pReq->subSlot, &pSubFirst);
            if (res != IOD_OK) {
                return res;
            }
        }
        uint16_t cntSubs = 0;
        for (SUBSLOT_T* pSub = pSubFirst; pSub != nullptr;
             pSub = (index == PN_REC_IDX_REAL_IDENT_SUBSLOT) ? nullptr : pSub->pNext) {
            if ((index == PN_REC_IDX_REAL_IDENT_AR && pSub->pAR != pAR) || pSub->pSubMod == nullptr) {
                continue;
            }
            (void)PN_recRealIdentDataAddSubSlot(w, pSub->number, pSub->pSubMod->id);
            cntSubs++;
        }
        // A slot whose subslots were all skipped stays in the record with a count of 0.
        w.patch16(markSubs, cntSubs);
        cntSlots++;
    }
    if (cntSlots == 0) {
        return IOD_OK;
    }
    w.patch16(markSlots, cntSlots);
    PN_blockEnd(w, mark);
    // Two limits apply, the room and the length the reader asked for. One slot with two subslots
    // takes 6 + 2 + 4 + 2 + 8 + 12 = 34 bytes and is refused when 32 were requested.
    if (!w.ok() || w.pos() > pReq->recordDataLength) {
        return tooLong(pStatus);
    }
    *pRecLen = static_cast<uint16_t>(w.pos());
    return IOD_OK;
}

IOD_STATUS_T genReadRespExpIdentData(PN_INSTANCE_T* pPnio, AR_T* pAR, const PN_REC_REQ_HDR_T* pReq,
                                     std::span<uint8_t> room, uint16_t* pRecLen, ERROR_STATUS_T* pStatus)
{
    if (pAR == nullptr) {
        return IOD_AR_UUID_NOT_FOUND;
    }
    *pRecLen = PD_createExpIdentDataBlock(pPnio, pAR, pReq->api, pReq->slot, pReq->subSlot, pReq->index, room);
    if (*pRecLen != 0) {
        return IOD_OK;
    }
    // Nothing written: the element is not expected, or its block did not fit.
    uint32_t idx[4] = {};
    // The builder returns 0 in both cases, so the element is searched once more to tell them
    // apart.
    uint32_t cntFound = 0;
    (void)PD_expSearchByIdentifier(pPnio, pAR, pReq->api, pReq->slot, pReq->subSlot, expIdentLevel(pReq->index),
                                   &idx[0], &idx[1], &idx[2], &idx[3], &cntFound);
    // Exactly one hit means the element is expected and the room was short; otherwise the answer
    // is an empty record.
    return (cntFound == 1) ? tooLong(pStatus) : IOD_OK;
}

IOD_STATUS_T genReadRespModuleDiffBlock(PN_INSTANCE_T* pPnio, AR_T* pAR, std::span<uint8_t> room,
                                        uint16_t* pRecLen, ERROR_STATUS_T* pStatus)
{
    if (pAR == nullptr) {
        return IOD_AR_UUID_NOT_FOUND;
    }
    // The builder's status is its own: only a block without room is reported.
    ERROR_STATUS_T st{};
    *pRecLen = PD_createModDiffBlock(pPnio, pAR, room, &st);
    // The first status byte is left out of the comparison. Any other empty result is passed on as
    // an empty record.
    if (*pRecLen == 0 && st.errorDecode == MODDIFF_ERR_DECODE && st.errorCode1 == MODDIFF_ERR_CODE1 &&
        st.errorCode2 == MODDIFF_ERR_CODE2_NO_ROOM) {
        return tooLong(pStatus);
    }
    return IOD_OK;
}

IOD_STATUS_T genReadRespAPIData(std::span<uint8_t> room, uint16_t* pRecLen, ERROR_STATUS_T* pStatus)
{
    OXEL_WIRE_WRITER_T w(room);
    const size_t mark = PN_blockBegin(w, BLOCK_TYPE_API_DATA, 1, 0);
    // One API, number 0: a fixed record of 12 bytes.
    w.be16(1);
    w.be32(0);
    PN_blockEnd(w, mark);
    return recordDone(w, pRecLen, pStatus);
}

// Appends one relation's entry. An error can leave part of an entry in w, so the caller has to
// drop the whole record.
IOD_STATUS_T PN_recRdArDataDetail(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, AR_T* pAR)
{
    // A device access relation is shown without IO and alarm relations: its counts and its alarm
    // type become 0.
    const bool devAccess = (pAR->properties & PN_AR_PROP_DEVICE_ACCESS) != 0;
    const uint16_t cntIocr = devAccess ? 0 : pAR->ioEPCount;
    // Checked before the loop below walks ppIoEP; a count above the configured maximum is not
    // believed.
    if (pAR->ioEPCount > pPnio->pCfg->numCrMax || (cntIocr != 0 && pAR->ppIoEP == nullptr)) {
        return IOD_GEN_ERR;
    }
    // Every padding counts from the entry's start.
    const size_t start = w.pos();
    // The ok() test ends the loop when the writer has failed and its position may no longer move.
    // 66 bytes precede the station name, so a name of 5 bytes ends at 71 and gets one zero.
    const auto pad = [&] {
        while (w.ok() && (w.pos() - start) % 4 != 0) {
            w.u8(0);
        }
    };
    w.bytes(pAR->arUUID, sizeof(pAR->arUUID));
    w.bytes(&pAR->cmInitObjUUID, sizeof(pAR->cmInitObjUUID));
    w.zeros(sizeof(UUID_T));   // ParameterServerObjectUUID
    w.be32(pAR->properties);
    w.be16(pAR->type);
    w.be16(devAccess ? 0 : 1);   // AlarmCRType
    w.be16(0);                   // LocalAlarmReference
    w.be16(0);                   // RemoteAlarmReference
    w.be16(pAR->initiatorUDPport);
    w.be16(pAR->initiatorUDPport);
    // At most what the record holds of the name.
    const uint16_t lenName =
        (pAR->nameLength < sizeof(pAR->cmInitiatorName)) ? pAR->nameLength : sizeof(pAR->cmInitiatorName);
    w.be16(lenName);
    w.bytes(pAR->cmInitiatorName, lenName);
    pad();
    w.be16(0);   // ParameterServer station name length
    pad();
    w.be16(cntIocr);
    pad();
    for (uint16_t i = 0; i < cntIocr; i++) {
        const IO_EP_T* pEp = pAR->ppIoEP[i];
        // A gap in the endpoint table fails the read instead of giving fewer entries than the
        // count already written.
        if (pEp == nullptr) {
            return IOD_GEN_ERR;
        }
        w.be32(PN_REC_ARDATA_IOCR_PROPERTIES);
        w.be16(pEp->base.type);
        w.be16(pEp->base.frameID);
        PN_APDU_STATUS_T apdu{};
        arDataApduStatus(pEp, &apdu);
        w.bytes(&apdu, sizeof(apdu));
    }
    // Number of 4-byte elements that follow: one, all zero, or none for device access.
    w.be16(devAccess ? 0 : 1);
    pad();
    if (!devAccess) {
        w.zeros(4);
    }
    w.be16(0);
    pad();
    return IOD_OK;
}

// Collects an entry for each relation found in the table. pAR does not choose the entries; it only
// makes the API variant empty when the reader is a device access relation.
IOD_STATUS_T PN_recRdArData(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                            ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t, uint16_t, uint16_t index)
{
    *pRecLen = 0;
    if (index == PN_REC_IDX_ARDATA_API && pAR != nullptr && (pAR->properties & PN_AR_PROP_DEVICE_ACCESS) != 0) {
        return IOD_OK;
    }
    OXEL_WIRE_WRITER_T w(room);
    const size_t mark = PN_blockBegin(w, PN_REC_BLK_TYPE_ARDATA, 1, 1);
    const size_t markCnt = w.mark16();
    uint16_t cnt = 0;
    // Every record of the table: a free one may lie before one in use.
    for (uint32_t id = 0; id < pPnio->pCfg->numArMax; id++) {
        AR_T* pEntry = nullptr;
        // The relations are listed under API 0 only, so for another API every one is skipped and
        // the record stays empty.
        if (PN_arGetById(pPnio, id, &pEntry) != IOD_OK || (index == PN_REC_IDX_ARDATA_API && api != 0)) {
            continue;
        }
        const IOD_STATUS_T res = PN_recRdArDataDetail(pPnio, w, pEntry);
        if (res != IOD_OK) {
            return res;
        }
        cnt++;
    }
    if (cnt == 0) {
        return IOD_OK;
    }
    w.patch16(markCnt, cnt);
    PN_blockEnd(w, mark);
    return recordDone(w, pRecLen, pStatus);
}
