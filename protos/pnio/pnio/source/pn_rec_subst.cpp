#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <algorithm>
#include <cstring>

#include "oxel_lock.h"
#include "pn_ar.h"
#include "pn_crt.h"
#include "pn_dev.h"
#include "pn_io.h"
#include "pn_iocr.h"
#include "pn_pnio.h"
#include "pn_rec.h"
#include "pn_rec_subst.h"
#include "pn_util.h"

namespace {

constexpr uint8_t PN_REC_BLK_VER_HIGH = 1;
constexpr uint8_t PN_REC_BLK_VER_LOW = 0;
constexpr uint8_t PN_REC_LEN_IOXS = 1;
constexpr uint8_t PN_REC_IOXS_GOOD = 0x80;
constexpr uint16_t PN_REC_SUBST_ACTIVE = 1;
constexpr uint16_t PN_REC_SUBST_OPERATION = 0;

// A status byte the controller sends (its IOPS of output data with type
// output, its IOCS of input data with type input and iocs TRUE), read from
// its current output frame.
uint8_t ctrlIoxs(PN_INSTANCE_T* pPnio, SUBSLOT_T* pSub, uint32_t type, OXEL_BOOL_T iocs)
{
    uint8_t val = 0;
    (void)PN_ioGetIoxsDirect(pPnio, pSub, type, iocs, &val);
    return val;
}

bool devAccess(const AR_T* pAR)
{
    return pAR != nullptr && (pAR->properties & PN_AR_PROP_DEVICE_ACCESS) != 0;
}

IOD_STATUS_T recStatus(ERROR_STATUS_T* pStatus, uint8_t code1, IOD_STATUS_T res)
{
    PN_recStatusSet(pStatus, ERR_CODE_IOD_READ_RES, code1, 0);
    return res;
}

uint16_t outLenOf(const SUBSLOT_T* pSub)
{
    return (pSub->pSubMod != nullptr) ? pSub->pSubMod->outDataLength : 0;
}

// Of len bytes of a data object, those inside the data the Connect laid
// out for it; a longer submodule plugged later has zeros past them.
uint16_t placedOf(const IO_DATA_OBJ_T& obj, uint16_t len)
{
    return std::min(len, obj.dataLen);
}

// One SubstituteValue block, as the SubstituteValue read writes it; the
// data valid flag follows the controller's IOPS given.
IOD_STATUS_T substValueBlock(OXEL_WIRE_WRITER_T& w, SUBSLOT_T* pSub, uint8_t iopsCtrl)
{
    const uint16_t len = outLenOf(pSub);
    const size_t mark = PN_blockBegin(w, PN_REC_BLK_TYPE_SUBSTITUTEVALUE, PN_REC_BLK_VER_HIGH, PN_REC_BLK_VER_LOW);
    const size_t markMode = w.mark16();
    uint8_t* pIocs = w.reserve(1);
    uint8_t* pData = w.reserve(len);
    w.u8(((iopsCtrl & PN_REC_IOXS_GOOD) == 0) ? PN_REC_SUBST_DATA_VALID_TRUE : PN_REC_SUBST_DATA_VALID_FALSE);
    PN_blockEnd(w, mark);
    if (!w.ok()) {
        return IOD_ERROR_SET;
    }
    uint16_t mode = 0;
    const IOD_STATUS_T res = PN_devSubslotSubstGet(pSub, &mode, pIocs, pData, len);
    if (res != IOD_OK) {
        oxel_logErr("Failed to get SubstitutionValue for subslot.");
        return res;
    }
    w.patch16(markMode, mode);
    return IOD_OK;
}

// The record written by w, or DE 80 B7 00 when it did not fit.
IOD_STATUS_T recordDone(const OXEL_WIRE_WRITER_T& w, uint16_t* pRecLen, ERROR_STATUS_T* pStatus)
{
    if (!w.ok()) {
        return recStatus(pStatus, PN_REC_ERR1_RANGE, IOD_ERROR_SET);
    }
    *pRecLen = static_cast<uint16_t>(w.pos());
    return IOD_OK;
}

} // namespace

IOD_STATUS_T PN_recWrSubstVal(PN_INSTANCE_T* pPnio, std::span<const uint8_t> block, uint32_t api, uint16_t slot,
                              uint16_t subslot)
{
    if (pPnio->rec.PN_recPDPortDataActive != OXEL_TRUE) {
        return IOD_NOT_SUPPORTED;
    }
    SUBSLOT_T* pSub = nullptr;
    const IOD_STATUS_T res = PD_getSubSlot(pPnio, api, slot, subslot, &pSub);
    if (res != IOD_OK) {
        return res;
    }
    OXEL_LOCK_GUARD_T guardSub(pSub->pLock);
    IO_EP_T* pEp = pSub->outDataObj.pIOEP;
    if (pEp == nullptr || pSub->outDataObj.ioCrType != IO_CR_TYPE_OUTPUT) {
        return IOD_NOT_FOUND;
    }
    OXEL_WIRE_READER_T r(block);
    r.skip(sizeof(BLOCK_HEADER_T));
    const uint16_t mode = r.be16();
    const uint8_t iocs = r.u8();
    if (!r.ok()) {
        return IOD_PARAM_ERR;
    }
    const char* pWhat = (mode == PN_REC_SUBMODE_LAST_VALUE)          ? "last value"
                        : (mode == PN_REC_SUBMODE_REPLACEMENT_VALUE) ? "replacement value"
                                                                     : "zero";
    oxel_logInfo("SubstitutionValue for 0x%x:0x%x:0x%x: %s", api, slot, subslot, pWhat);
    const bool replace = mode == PN_REC_SUBMODE_REPLACEMENT_VALUE;
    // The values and where they come from change in one step against the
    // receive thread's take of the last good data.
    OXEL_LOCK_GUARD_T guardEp(pEp->pMutex);
    if (replace) {
        // The values and the data valid byte behind them are in the block,
        // and go where the data object lies in the endpoint's frames.
        const uint16_t len = outLenOf(pSub);
        const std::span<const uint8_t> values = r.bytes(len);
        if (!r.ok() || r.left() < 1 || placedOf(pSub->outDataObj, len) != len ||
            CD_setSubstData(pEp, pSub->outDataObj.frameOffset, values.data(), len) != IOD_OK) {
            oxel_logErr("SubstitutionValue for 0x%x:0x%x:0x%x: %u bytes do not fit", api, slot, subslot, len);
            return IOD_PARAM_ERR;
        }
    }
    // Replacement values stay where they are; in any other mode the
    // endpoint keeps the last good data there. An object without data has
    // no entry.
    (void)CD_setSubstSource(pEp, pSub->outDataObj.frameOffset, !replace);
    pSub->valSubstIocs = iocs;
    pSub->modeSubst = mode;
    return IOD_OK;
}

IOD_STATUS_T PN_recRdRecSubstValue(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                   ERROR_STATUS_T* pStatus, AR_T*, uint32_t api, uint16_t slot, uint16_t subSlot,
                                   uint16_t)
{
    SUBSLOT_T* pSub = nullptr;
    if (PD_getSubSlot(pPnio, api, slot, subSlot, &pSub) != IOD_OK) {
        oxel_logErr("Failed to get Subslot handle.");
        return recStatus(pStatus, PN_REC_ERR1_INDEX, IOD_INDEX_NOT_FOUND);
    }
    const SUBMOD_T* pMod = pSub->pSubMod;
    if (pMod == nullptr || pMod->outDataLength == 0 || pMod->inDataLength != 0 || pMod->dataDirection != PN_OUTPUT) {
        return recStatus(pStatus, PN_REC_ERR1_INDEX, IOD_INDEX_NOT_FOUND);
    }
    OXEL_WIRE_WRITER_T w(room);
    const IOD_STATUS_T res = substValueBlock(w, pSub, ctrlIoxs(pPnio, pSub, IO_CR_TYPE_OUTPUT, OXEL_FALSE));
    return (res == IOD_OK || res == IOD_ERROR_SET) ? recordDone(w, pRecLen, pStatus) : res;
}

IOD_STATUS_T PN_recRdRecInpDataObjElem(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                       ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot,
                                       uint16_t subSlot, uint16_t)
{
    SUBSLOT_T* pSub = nullptr;
    if (PD_getSubSlot(pPnio, api, slot, subSlot, &pSub) != IOD_OK) {
        return recStatus(pStatus, PN_REC_ERR1_SLOT, IOD_SUBSLOT_NOT_FOUND);
    }
    OXEL_LOCK_GUARD_T guard(pSub->pLock);
    const IO_DATA_OBJ_T& obj = pSub->inDataObj;
    if (obj.ioCrType != IO_CR_TYPE_INPUT) {
        return recStatus(pStatus, PN_REC_ERR1_INDEX, IOD_SUBSLOT_NOT_FOUND);
    }
    const uint16_t len = (pSub->pSubMod != nullptr) ? pSub->pSubMod->inDataLength : 0;
    OXEL_WIRE_WRITER_T w(room);
    const size_t mark = PN_blockBegin(w, PN_REC_BLK_TYPE_RECINPDATAOBJELEM, PN_REC_BLK_VER_HIGH, PN_REC_BLK_VER_LOW);
    w.u8(PN_REC_LEN_IOXS);
    w.u8(devAccess(pAR) ? 0 : ctrlIoxs(pPnio, pSub, IO_CR_TYPE_INPUT, OXEL_TRUE));
    w.u8(PN_REC_LEN_IOXS);
    w.u8(pSub->inIops.val);
    w.be16(len);
    uint8_t* pData = w.reserve(len);
    PN_blockEnd(w, mark);
    if (!w.ok()) {
        return recordDone(w, pRecLen, pStatus);
    }
    if (len != 0) {
        memset(pData, 0, len);
        // An endpoint that is not running gives zeros.
        const IOD_STATUS_T res = (obj.pIOEP != nullptr)
                                     ? CD_getData(obj.pIOEP, obj.frameOffset, pData, placedOf(obj, len))
                                     : IOD_EPWRONGSTATE_ERR;
        if (res != IOD_OK && res != IOD_EPWRONGSTATE_ERR) {
            return IOD_WRONG_TYPE_ERR;
        }
    }
    return recordDone(w, pRecLen, pStatus);
}

IOD_STATUS_T PN_recRdRecOutDataObjElem(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                       ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot,
                                       uint16_t subSlot, uint16_t)
{
    SUBSLOT_T* pSub = nullptr;
    if (PD_getSubSlot(pPnio, api, slot, subSlot, &pSub) != IOD_OK) {
        return recStatus(pStatus, PN_REC_ERR1_SLOT, IOD_SUBSLOT_NOT_FOUND);
    }
    OXEL_LOCK_GUARD_T guard(pSub->pLock);
    const IO_DATA_OBJ_T& obj = pSub->outDataObj;
    if (obj.ioCrType != IO_CR_TYPE_OUTPUT) {
        return recStatus(pStatus, PN_REC_ERR1_INDEX, IOD_SUBSLOT_NOT_FOUND);
    }
    const uint16_t len = outLenOf(pSub);
    // A device-access relation has no output data of its own: substituted.
    const uint8_t iops = devAccess(pAR) ? 0 : ctrlIoxs(pPnio, pSub, IO_CR_TYPE_OUTPUT, OXEL_FALSE);
    OXEL_WIRE_WRITER_T w(room);
    const size_t mark = PN_blockBegin(w, PN_REC_BLK_TYPE_RECOUTDATAOBJELEM, PN_REC_BLK_VER_HIGH, PN_REC_BLK_VER_LOW);
    w.be16(((iops & PN_REC_IOXS_GOOD) == 0) ? PN_REC_SUBST_ACTIVE : PN_REC_SUBST_OPERATION);
    w.u8(PN_REC_LEN_IOXS);
    w.u8(PN_REC_LEN_IOXS);
    w.be16(len);
    w.u8(pSub->inIocs.val);
    uint8_t* pData = w.reserve(len);
    w.u8(iops);
    if (pData != nullptr && len != 0) {
        memset(pData, 0, len);
        if (obj.pIOEP != nullptr && CD_getData(obj.pIOEP, obj.frameOffset, pData, placedOf(obj, len)) != IOD_OK) {
            memset(pData, 0, len);
        }
    }
    const IOD_STATUS_T res = substValueBlock(w, pSub, iops);
    if (res != IOD_OK && res != IOD_ERROR_SET) {
        return res;
    }
    PN_blockEnd(w, mark);
    return recordDone(w, pRecLen, pStatus);
}
