// Keeps a linked list of storage adapters and forwards open, read, write, erase and busy calls to
// the driver functions held in each entry. A device is registered, looked up by id and then
// opened, which marks it as used until it is closed. Read, write and erase compare the requested
// range with infoFlash.sizeFlash before the driver sees it, so the driver has to fill in the
// geometry first. An absent driver function is an error for read and write, but counts as success
// for open and erase and as idle for busy.
#define OXEL_ID OXEL_ID_MA_NVS
#include "oxel_includes.h"
#include "oxel_ma_nvs.h"

namespace {

// Registration order; written at board set-up only.
OXEL_MA_NVS_T* mpListNvs = nullptr;

} // namespace

OXEL_STATUS_T oxel_maNvsReg(OXEL_ID_T id, OXEL_MA_NVS_T** ppNvs, OXEL_MA_NVS_FUNC_OPEN_T funcOpen,
                            OXEL_MA_NVS_FUNC_READ_T funcRead, OXEL_MA_NVS_FUNC_WRITE_T funcWrite,
                            OXEL_MA_NVS_FUNC_ERASE_T funcErase, OXEL_MA_NVS_FUNC_BUSY_T funcBusy, void* pData)
{
    OXEL_MA_NVS_T* pNvs = nullptr;
    const OXEL_STATUS_T res = oxel_memCalloc(&pNvs, sizeof(OXEL_MA_NVS_T));
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_MA_NVS, 261, 261, 0, 0, OXEL_LOG_SEV_ERROR, "failed to allocate NVS handle");
        oxel_lmLogFinish();
        return res;
    }
    pNvs->id = id;
    pNvs->funcOpen = funcOpen;
    pNvs->funcRead = funcRead;
    pNvs->funcWrite = funcWrite;
    pNvs->funcErase = funcErase;
    pNvs->funcBusy = funcBusy;
    pNvs->pData = pData;
    // The entry is linked last, when its id and functions are set. The used flag and the geometry
    // are not set here and start from the zeroed allocation.
    OXEL_LL_APPEND(mpListNvs, pNvs);
    if (ppNvs != nullptr) {
        *ppNvs = pNvs;
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_maNvsGetById(OXEL_MA_NVS_T** ppHdlMa, OXEL_ID_T id)
{
    if (ppHdlMa == nullptr) {
        oxel_lmLog(OXEL_ID_MA_NVS, 262, 262, 0, 0, OXEL_LOG_SEV_ERROR, "MA reference is NULL");
        oxel_lmLogFinish();
        return OXEL_ERR_NULL_POINTER;
    }
    // Ids are not unique: the last registered one wins.
    OXEL_MA_NVS_T* pFound = nullptr;
    OXEL_MA_NVS_T* pIt = nullptr;
    OXEL_LL_FOREACH(mpListNvs, pIt) {
        if (pIt->id == id) {
            pFound = pIt;
        }
    }
    *ppHdlMa = pFound;
    return (pFound != nullptr) ? OXEL_OK : OXEL_ERR_NOT_FOUND;
}

OXEL_STATUS_T oxel_maNvsOpen(OXEL_MA_NVS_T* pNvs)
{
    if (pNvs == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    if (pNvs->flgUsed == OXEL_TRUE) {
        return OXEL_ERR_ALREADY_USED;
    }
    pNvs->flgUsed = OXEL_TRUE;
    // The open function is optional; without one, setting the flag is all there is to opening.
    return (pNvs->funcOpen != nullptr) ? pNvs->funcOpen(pNvs) : OXEL_OK;
}

// Gives up the used flag so that the adapter can be opened again. No driver function is involved,
// and closing an adapter that is not open is an error.
OXEL_STATUS_T oxel_maNvsClose(OXEL_MA_NVS_T* pNvs)
{
    if (pNvs == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    if (pNvs->flgUsed != OXEL_TRUE) {
        return OXEL_ERR_WRONG_STATE;
    }
    pNvs->flgUsed = OXEL_FALSE;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_maNvsRead(OXEL_MA_NVS_T* pNvs, uint32_t offset, uint8_t* pData, uint32_t len)
{
    if (pNvs == nullptr || pData == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    if (pNvs->funcRead == nullptr) {
        return OXEL_ERR_UNSUPPORTED;
    }
    // With a size of 0x1000, offset 0xFF0 and len 0x20 fail because 0xFF0 is above 0x1000 - 0x20 =
    // 0xFE0. Offset 0xFFFFFFF0 fails the same way, although offset + len would wrap round to 0x10.
    if (!oxel_maNvsInBounds(offset, len, pNvs->infoFlash.sizeFlash)) {
        oxel_logErr("flash read beyond flash size");
        return OXEL_ERR_OVERFLOW;
    }
    return pNvs->funcRead(pNvs, offset, pData, len);
}

OXEL_STATUS_T oxel_maNvsWrite(OXEL_MA_NVS_T* pNvs, uint32_t offset, const uint8_t* pData, uint32_t len)
{
    if (pNvs == nullptr || pData == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    if (pNvs->funcWrite == nullptr) {
        return OXEL_ERR_UNSUPPORTED;
    }
    if (!oxel_maNvsInBounds(offset, len, pNvs->infoFlash.sizeFlash)) {
        oxel_logErr("flash write beyond flash size");
        return OXEL_ERR_OVERFLOW;
    }
    return pNvs->funcWrite(pNvs, offset, pData, len);
}

OXEL_STATUS_T oxel_maNvsErase(OXEL_MA_NVS_T* pNvs, uint32_t offset, uint32_t len)
{
    if (pNvs == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    // Devices that need no erase report success, so callers can erase before writing without
    // asking first. This is decided before the range is looked at.
    if (pNvs->funcErase == nullptr) {
        return OXEL_OK;
    }
    if (!oxel_maNvsInBounds(offset, len, pNvs->infoFlash.sizeFlash)) {
        oxel_logErr("flash erase beyond flash size");
        return OXEL_ERR_OVERFLOW;
    }
    return pNvs->funcErase(pNvs, offset, len);
}

OXEL_STATUS_T oxel_maNvsBusy(OXEL_MA_NVS_T* pNvs, OXEL_BOOL_T* pStatus)
{
    if (pNvs == nullptr || pStatus == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    *pStatus = OXEL_FALSE;
    if (pNvs->funcBusy != nullptr) {
        // The driver's result is not passed on; a failed query reads as idle.
        (void)pNvs->funcBusy(pNvs, pStatus);
    }
    return OXEL_OK;
}
