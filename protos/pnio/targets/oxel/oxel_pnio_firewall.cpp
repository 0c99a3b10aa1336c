#define OXEL_ID OXEL_ID_PNIO
#include "oxel_includes.h"

#include <atomic>
#include <cstring>

#include "oxel_cm.h"
#include "oxel_lock.h"
#include "oxel_pnio_firewall.h"
#include "oxel_wire.h"
#include "pn_oxel_cm.h"
#include "pn_util.h"

namespace {

constexpr uint8_t FW_DCP_SERVICE_IDENTIFY = 5;
constexpr uint8_t FW_DCP_TYPE_REQUEST = 0;
constexpr uint32_t FW_DCP_HDR_REST_LEN = 8;  // Xid, ResponseDelay, DCPDataLength
constexpr uint8_t FW_DCP_OPT_ALL = 0xFF;
constexpr uint8_t FW_DCP_SUB_ALL = 0xFF;
constexpr uint8_t FW_DCP_OPT_DEVICE = 2;
constexpr uint8_t FW_DCP_SUB_NAME = 2;

// The copy of the station name. The receive thread must not wait for the
// configuration-variable lock (a save holds it across main-loop passes), so
// name and length are a pair guarded by a lock of their own, held only
// while one of them is copied or compared.
uint8_t* mStrName = nullptr;
uint32_t mSizeName = 0;
uint32_t mLenName = 0;
OXEL_LOCK_T* mpLockName = nullptr;
std::atomic<bool> mReady{false};
// The stack's setting: with mixed-case names accepted, every spelling of
// the stored (lower-case) name passes.
std::atomic<bool> mMixCase{false};

} // namespace

OXEL_STATUS_T oxel_pnioFwInit(OXEL_BOOL_T flgMixCase)
{
    mMixCase.store(flgMixCase == OXEL_TRUE);
    OXEL_CM_VAR_T* pVar = nullptr;
    const OXEL_STATUS_T resVar = oxel_cmGetVarById(OXEL_ID_PNIO, PN_OXEL_CM_VAR_STATION_NAME, &pVar);
    OXEL_ASSERT(OXEL_RES_OK(resVar) && pVar != nullptr);
    if (mReady.load()) {
        return oxel_pnioFwNosUpdate(OXEL_ID_PNIO, PN_OXEL_CM_VAR_STATION_NAME, pVar);
    }
    OXEL_STATUS_T res = oxel_memCalloc(&mStrName, pVar->totalSize);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    res = oxel_lockCreate(OXEL_LOCK_BINARY, &mpLockName, 0, 1, OXEL_ID_PNIO);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    mSizeName = pVar->totalSize;
    mReady.store(true);
    res = oxel_pnioFwNosUpdate(OXEL_ID_PNIO, PN_OXEL_CM_VAR_STATION_NAME, pVar);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    return oxel_cmAddCallback(OXEL_ID_PNIO, PN_OXEL_CM_VAR_STATION_NAME, oxel_pnioFwNosUpdate);
}

OXEL_STATUS_T oxel_pnioFwNosUpdate(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar)
{
    OXEL_ASSERT(pVar != nullptr);
    if (!mReady.load()) {
        return OXEL_OK;
    }
    (void)oxel_cmLockVar(modId, varId);
    {
        OXEL_LOCK_GUARD_T guard(mpLockName);
        const uint32_t len = (pVar->curSize < mSizeName) ? pVar->curSize : mSizeName;
        memcpy(mStrName, oxel_cmVarData(pVar), len);
        mLenName = len;
    }
    (void)oxel_cmUnlockVar(modId, varId);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioFw(const uint8_t* pData, uint32_t lenData, uint16_t idPnio)
{
    if (idPnio >= 0xFEFD && idPnio <= 0xFEFF) {
        return oxel_pnioFwDcp(pData, lenData);
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioFwDcp(const uint8_t* pData, uint32_t lenData)
{
    OXEL_WIRE_READER_T r(pData, lenData);
    const uint8_t service = r.u8();
    const uint8_t type = r.u8();
    r.skip(FW_DCP_HDR_REST_LEN);
    const uint8_t opt = r.u8();
    const uint8_t sub = r.u8();
    const uint16_t lenBlock = r.be16();
    // Anything too short to judge is left to the DCP module.
    if (!r.ok()) {
        return OXEL_OK;
    }
    if (service != FW_DCP_SERVICE_IDENTIFY || type != FW_DCP_TYPE_REQUEST) {
        return OXEL_OK;
    }
    if ((opt == FW_DCP_OPT_ALL && sub == FW_DCP_SUB_ALL) || opt != FW_DCP_OPT_DEVICE || sub != FW_DCP_SUB_NAME) {
        return OXEL_OK;
    }
    // No name copy yet (before the stack's filter start): nothing to compare with.
    if (!mReady.load()) {
        return OXEL_OK;
    }
    OXEL_LOCK_GUARD_T guard(mpLockName);
    if (lenBlock != mLenName) {
        return OXEL_ERR_MISMATCH;
    }
    const std::span<const uint8_t> name = r.bytes(lenBlock);
    if (!r.ok()) {
        return OXEL_OK;
    }
    const bool equal = mMixCase.load() ? PN_utilEqualsNoCase(name.data(), mStrName, lenBlock) == OXEL_TRUE
                                       : memcmp(name.data(), mStrName, lenBlock) == 0;
    if (!equal) {
        return OXEL_ERR_MISMATCH;
    }
    return OXEL_OK;
}
