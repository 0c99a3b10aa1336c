// Maps named storage regions onto a storage adapter and carries out erases and writes as a state
// machine that moves one step per call. Registration builds a list of instances with their
// regions, and a second list of the BUFFERED ones. Writes and erases fill a region's wrDesc, which
// oxel_miNvsRegionProcess then advances: a synchronous caller steps it in a loop of its own, while
// a BUFFERED write only updates the RAM copy and leaves the stepping to oxel_miNvsLoop. An init
// stage loads the RAM copies through oxel_miNvsBufferInitialize, so regions must be registered
// before it runs.
#define OXEL_ID OXEL_ID_MI_NVS
#include "oxel_includes.h"
#include "oxel_mi_nvs.h"
#include "oxel_task.h"

#include <cstring>
#include <mutex>

// Nothing here takes a framework lock: the lists are built at board set-up,
// before locks exist. Only the BUFFERED regions are touched by two threads
// (a writer and the main loop), so they alone are guarded, by mMtxBuffered.

namespace {

OXEL_MI_NVS_T* mpListMiNvs = nullptr;
OXEL_MI_NVS_BUFFERED_REGION_LIST_T* mpListBuffered = nullptr;
OXEL_STAGE_HANDLER_T mStageBufferInit;
std::mutex mMtxBuffered;

// Compared with the running task's pName, so it must match the name the main-loop task is created
// with, or synchronous writes and erases are refused there.
constexpr const char* kMainTaskName = "OXEL Main";

bool regionUsable(const OXEL_MI_NVS_REGION_T* pRegion)
{
    return pRegion != nullptr && pRegion->pMiNvs != nullptr && pRegion->pMiNvs->pMaNvs != nullptr;
}

// A synchronous operation runs main-loop passes once start-up has ended; on
// the receive or timer thread those passes would run main-loop work (and
// storage writes) on a thread that must never block on them.
bool callerMayWriteSync(void)
{
    OXEL_TASK_T* pTask = nullptr;
    const bool isTask = OXEL_RES_OK(oxel_taskSelf(&pTask)) && pTask != nullptr;
    if (isTask) {
        // A task is judged by name alone, so any other task is refused even during start-up.
        return pTask->pName != nullptr && std::strcmp(pTask->pName, kMainTaskName) == 0;
    }
    // Not a task: the start-up thread, allowed until start-up has ended.
    return oxel_isInitialized() != OXEL_TRUE;
}

// Steps an operation already set up in wrDesc until it is IDLE, by completion or through
// stepFailed. With untilWriteStart an erase also ends at WRITE_START. BUFFERED regions don't come
// through here, as this loop takes no lock.
OXEL_STATUS_T runSync(OXEL_MI_NVS_REGION_T* pRegion, bool untilWriteStart)
{
    OXEL_MI_NVS_REGION_WRDESC_T& desc = pRegion->wrDesc;
    for (;;) {
        const OXEL_MI_FLASH_STATE_T st = desc.nvsState;
        if (st == OXEL_MI_FLASH_STATE_IDLE || (untilWriteStart && st == OXEL_MI_FLASH_STATE_WRITE_START)) {
            break;
        }
        (void)oxel_miNvsRegionProcess(pRegion);
        if (oxel_isInitialized() == OXEL_TRUE) {
            oxel_loop();
        }
    }
    return desc.res;
}

bool adapterBusy(OXEL_MA_NVS_T* pMa)
{
    OXEL_BOOL_T busy = OXEL_FALSE;
    (void)oxel_maNvsBusy(pMa, &busy);
    return busy == OXEL_TRUE;
}

// Ends the operation on an adapter error; the bytes done so far stay done.
void stepFailed(OXEL_MI_NVS_REGION_WRDESC_T& desc, OXEL_STATUS_T res)
{
    if (OXEL_RES_OK(desc.res)) {
        desc.res = res;
    }
    desc.nvsState = OXEL_MI_FLASH_STATE_IDLE;
}

// Erases one unit and moves on to ERASE_WAIT. With a 4096-byte unit and len 10000, pos goes 4096,
// 8192, 10000: the last call still erases a full unit, though only 1808 bytes were left.
void stepErase(OXEL_MA_NVS_T* pMa, OXEL_MI_NVS_REGION_WRDESC_T& desc)
{
    // Without an erase unit the rest is erased at once, so the loop ends.
    const uint32_t left = desc.len - desc.pos;
    const uint32_t step = (pMa->infoFlash.sizeErase != 0) ? pMa->infoFlash.sizeErase : left;
    const OXEL_STATUS_T res = oxel_maNvsErase(pMa, desc.offset + desc.pos, step);
    if (OXEL_RES_ERR(res)) {
        stepFailed(desc, res);
        return;
    }
    // Comparing with left first caps pos at len and avoids computing a sum beyond it.
    desc.pos = (step >= left) ? desc.len : desc.pos + step;
    desc.nvsState = OXEL_MI_FLASH_STATE_ERASE_WAIT;
}

// Programs one piece and moves on to WRITE_WAIT. With a program size of 256 and len 600 the pieces
// are 256, 256 and 88 bytes, at pos 0, 256 and 512.
void stepWrite(OXEL_MA_NVS_T* pMa, OXEL_MI_NVS_REGION_WRDESC_T& desc)
{
    // A program size of 0 means no limit: one write of the rest.
    const uint32_t left = desc.len - desc.pos;
    const uint32_t prog = pMa->infoFlash.sizeProgram;
    const uint32_t step = (prog != 0 && prog < left) ? prog : left;
    const OXEL_STATUS_T res = oxel_maNvsWrite(pMa, desc.offset + desc.pos, desc.pBuffer + desc.pos, step);
    if (OXEL_RES_ERR(res)) {
        stepFailed(desc, res);
        return;
    }
    desc.pos += step;
    desc.nvsState = OXEL_MI_FLASH_STATE_WRITE_WAIT;
}

} // namespace

OXEL_STATUS_T oxel_miNvsReg(OXEL_MI_NVS_T** ppMiNvs, OXEL_ID_T maId, const OXEL_MI_NVS_REGION_LIST_T* pNvsRegionList,
                            int cntRegions)
{
    OXEL_MA_NVS_T* pMa = nullptr;
    OXEL_STATUS_T res = oxel_maNvsGetById(&pMa, maId);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_MI_NVS, 316, 316, 0, 0, OXEL_LOG_SEV_ERROR, "failed to allocate NVS MI handle");
        oxel_lmLogFinish();
        return res;
    }
    OXEL_MI_NVS_T* pMi = nullptr;
    res = oxel_memCalloc(&pMi, sizeof(OXEL_MI_NVS_T));
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_MI_NVS, 316, 316, 0, 0, OXEL_LOG_SEV_ERROR, "failed to allocate NVS MI handle");
        oxel_lmLogFinish();
        return res;
    }
    pMi->pMaNvs = pMa;
    // Taken before the append, since the list is never empty after it. The loop and stage handlers
    // serve the buffered regions of all instances, so they are registered with the first one only.
    const bool first = (mpListMiNvs == nullptr);
    OXEL_LL_APPEND(mpListMiNvs, pMi);
    if (ppMiNvs != nullptr) {
        *ppMiNvs = pMi;
    }
    if (first) {
        res = oxel_mainLoopReg(oxel_miNvsLoop);
        if (OXEL_RES_OK(res)) {
            res = oxel_mainStageReg(OXEL_STAGE_CM_MOD_ADD, &mStageBufferInit, OXEL_STAGE_INIT,
                                    oxel_miNvsBufferInitialize);
        }
        if (OXEL_RES_ERR(res)) {
            return res;
        }
    }
    for (int i = 0; pNvsRegionList != nullptr && i < cntRegions; i++) {
        const OXEL_MI_NVS_REGION_LIST_T& row = pNvsRegionList[i];
        res = oxel_miNvsRegRegion(nullptr, pMi, pMa, row.posStart, row.length, row.strName, row.id, row.mode,
                                  row.access);
        if (OXEL_RES_ERR(res)) {
            oxel_lmLog(OXEL_ID_MI_NVS, 317, 317, 0, 0, OXEL_LOG_SEV_ERROR, "Could not register region");
            oxel_lmLogFinish();
            return res;
        }
    }
    return OXEL_OK;
}

// Adds one region to pMiNvs. strName is kept as a pointer, not copied, so the string must live as
// long as the region. Duplicate ids are not rejected.
OXEL_STATUS_T oxel_miNvsRegRegion(OXEL_MI_NVS_REGION_T** ppRegion, OXEL_MI_NVS_T* pMiNvs, OXEL_MA_NVS_T* pMaNvs,
                                  uint32_t offset, uint32_t len, const char* strName, unsigned id,
                                  OXEL_MI_NVS_REGION_MODE_T mode, OXEL_MI_NVS_REGION_ACCESS_T access)
{
    if (pMiNvs == nullptr || pMaNvs == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    // Device offsets are region offset plus an offset inside the region: a
    // region that wraps the 32-bit range could never be addressed safely.
    if (offset > OXEL_MAX_U32 - len) {
        return OXEL_ERR_OVERFLOW;
    }
    OXEL_MI_NVS_REGION_T* pRegion = nullptr;
    OXEL_STATUS_T res = oxel_memCalloc(&pRegion, sizeof(OXEL_MI_NVS_REGION_T));
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_MI_NVS, 318, 318, 0, 0, OXEL_LOG_SEV_ERROR, "failed to allocate NVS MI region handle");
        oxel_lmLogFinish();
        return res;
    }
    const OXEL_MA_NVS_INFO_T& info = pMaNvs->infoFlash;
    if (info.sizeFlash != 0 && !oxel_maNvsInBounds(offset, len, info.sizeFlash)) {
        oxel_lmLog(OXEL_ID_MI_NVS, 321, 321, 4, 0, OXEL_LOG_SEV_WARNING, "Region at offset $1 exceeds flash size");
        oxel_lmLogParamUINT32(offset);
        oxel_lmLogFinish();
    }
    // Erase steps start at the region's offset and advance by whole units, so only an aligned
    // start keeps them on unit boundaries. With 4096, offset 8192 passes and 10000 is refused.
    if (info.sizeErase != 0 && (offset % info.sizeErase) != 0) {
        oxel_lmLog(OXEL_ID_MI_NVS, 319, 319, 4, 4, OXEL_LOG_SEV_WARNING,
                   "Region starting at $1 unaligned to sector size of $2");
        oxel_lmLogParamUINT32(offset);
        oxel_lmLogParamUINT32(info.sizeErase);
        oxel_lmLogFinish();
        return OXEL_ERR_UNALIGNED;
    }
    pRegion->pMiNvs = pMiNvs;
    pRegion->offset = offset;
    pRegion->length = len;
    pRegion->strName = strName;
    pRegion->id = id;
    pRegion->mode = mode;
    pRegion->access = access;
    pRegion->wrDesc.nvsState = OXEL_MI_FLASH_STATE_IDLE;
    if (mode == OXEL_MI_NVS_REGION_MODE_BUFFERED) {
        res = oxel_memCalloc(&pRegion->pBufRam, len);
        if (OXEL_RES_ERR(res)) {
            oxel_lmLog(OXEL_ID_MI_NVS, 322, 322, 0, 0, OXEL_LOG_SEV_ERROR, "failed to allocate buffer for nvs region");
            oxel_lmLogFinish();
            return OXEL_ERR_ALLOC_INIT;
        }
        pRegion->wrDesc.pBuffer = pRegion->pBufRam;
        OXEL_MI_NVS_BUFFERED_REGION_LIST_T* pNode = nullptr;
        // Without its node the region still works, but the main loop never writes it.
        if (OXEL_RES_OK(oxel_memCalloc(&pNode, sizeof(OXEL_MI_NVS_BUFFERED_REGION_LIST_T)))) {
            pNode->pNvsRegion = pRegion;
            std::lock_guard<std::mutex> guard(mMtxBuffered);
            OXEL_LL_APPEND(mpListBuffered, pNode);
        }
    }
    OXEL_LL_APPEND(pMiNvs->pRegionList, pRegion);
    pMiNvs->cntRegions++;
    if (ppRegion != nullptr) {
        *ppRegion = pRegion;
    }
    return OXEL_OK;
}

// Searches instances and their regions in list order; with duplicate ids the first match wins.
// *ppRegion is null when nothing is found.
OXEL_STATUS_T oxel_miNvsRegionGetById(OXEL_MI_NVS_REGION_T** ppRegion, unsigned id)
{
    if (ppRegion == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    *ppRegion = nullptr;
    OXEL_MI_NVS_T* pMi = nullptr;
    OXEL_LL_FOREACH(mpListMiNvs, pMi) {
        OXEL_MI_NVS_REGION_T* pRegion = nullptr;
        OXEL_LL_FOREACH(pMi->pRegionList, pRegion) {
            if (pRegion->id == id) {
                *ppRegion = pRegion;
                return OXEL_OK;
            }
        }
    }
    return OXEL_ERR_NOT_FOUND;
}

OXEL_STATUS_T oxel_miNvsRegionOpen(OXEL_MI_NVS_REGION_T* pRegion)
{
    if (!regionUsable(pRegion)) {
        return OXEL_ERR_NULL_POINTER;
    }
    const OXEL_STATUS_T res = oxel_maNvsOpen(pRegion->pMiNvs->pMaNvs);
    // Regions of one instance share its adapter, so finding it open already counts as success.
    return (res == OXEL_ERR_ALREADY_USED) ? OXEL_OK : res;
}

// For COMPLETE and STREAM this returns once the write is over. For BUFFERED, OXEL_OK only means
// that the RAM copy holds the data; a later storage error shows in wrDesc.res alone. The checks
// come before any change to wrDesc, so a refused call leaves a running operation as it is.
OXEL_STATUS_T oxel_miNvsWrite(OXEL_MI_NVS_REGION_T* pRegion, const uint8_t* pData, uint32_t offset, uint32_t len)
{
    if (!regionUsable(pRegion) || pData == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    if (pRegion->access != OXEL_MI_NVS_REGION_ACCESS_WRITE) {
        return OXEL_ERR_NVS_WRITE;
    }
    if (!oxel_maNvsInBounds(offset, len, pRegion->length)) {
        return OXEL_ERR_OVERFLOW;
    }
    if (pRegion->mode != OXEL_MI_NVS_REGION_MODE_STREAM && offset != 0) {
        oxel_logErr("region isn't in stream mode but offset is set");
        return OXEL_ERR_NVS_WRITE;
    }
    OXEL_MI_NVS_REGION_WRDESC_T& desc = pRegion->wrDesc;
    if (pRegion->mode == OXEL_MI_NVS_REGION_MODE_BUFFERED) {
        std::lock_guard<std::mutex> guard(mMtxBuffered);
        // Data equal to the RAM copy starts no new operation. Only the first len bytes are
        // compared and, below, replaced; the rest of the copy stays.
        if (std::memcmp(pRegion->pBufRam, pData, len) == 0) {
            oxel_lmLog(OXEL_ID_MI_NVS, 324, 324, static_cast<uint16_t>(std::strlen(pRegion->strName)), 0,
                       OXEL_LOG_SEV_INFO, "flash region $1 is up to date");
            oxel_lmLogParamSTRING0(pRegion->strName);
            oxel_lmLogFinish();
            return OXEL_OK;
        }
        oxel_lmLog(OXEL_ID_MI_NVS, 323, 323, static_cast<uint16_t>(std::strlen(pRegion->strName)), 0,
                   OXEL_LOG_SEV_INFO, "update changed flash region $1");
        oxel_lmLogParamSTRING0(pRegion->strName);
        oxel_lmLogFinish();
        std::memcpy(pRegion->pBufRam, pData, len);
        desc.pBuffer = pRegion->pBufRam;
        desc.offset = pRegion->offset;
        desc.len = len;
        desc.nvsTriggerWrite = OXEL_TRUE;
        // Back in IDLE, the next pass picks up the trigger and starts over at pos 0, so a write
        // still in progress doesn't go on with a mix of old and new data.
        desc.nvsState = OXEL_MI_FLASH_STATE_IDLE;
        return OXEL_OK;
    }
    if (!callerMayWriteSync()) {
        oxel_logErr("storage write refused: not on the main loop's thread");
        return OXEL_ERR_WRONG_STATE;
    }
    desc.pBuffer = pData;
    desc.offset = pRegion->offset + offset;
    desc.pos = 0;
    desc.len = len;
    desc.res = OXEL_OK;
    desc.nvsTriggerWrite = OXEL_TRUE;
    // Starts past the erase states: this path erases nothing, so storage that needs it must be
    // erased with oxel_miNvsErase first.
    desc.nvsState = OXEL_MI_FLASH_STATE_WRITE_START;
    return runSync(pRegion, false);
}

// STREAM and COMPLETE regions are read straight from the adapter. A BUFFERED region is served from
// RAM at any offset within bounds, so the data may not have reached the storage yet.
OXEL_STATUS_T oxel_miNvsRead(OXEL_MI_NVS_REGION_T* pRegion, uint8_t* pData, uint32_t offset, uint32_t len)
{
    if (!regionUsable(pRegion) || pRegion->pMiNvs->pMaNvs->funcRead == nullptr || pData == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    if (!oxel_maNvsInBounds(offset, len, pRegion->length)) {
        return OXEL_ERR_OVERFLOW;
    }
    OXEL_MA_NVS_T* pMa = pRegion->pMiNvs->pMaNvs;
    switch (pRegion->mode) {
    case OXEL_MI_NVS_REGION_MODE_STREAM:
        return oxel_maNvsRead(pMa, pRegion->offset + offset, pData, len);
    case OXEL_MI_NVS_REGION_MODE_BUFFERED: {
        std::lock_guard<std::mutex> guard(mMtxBuffered);
        std::memcpy(pData, pRegion->pBufRam + offset, len);
        return OXEL_OK;
    }
    case OXEL_MI_NVS_REGION_MODE_COMPLETE:
    default:
        if (offset != 0) {
            oxel_logErr("region isn't in stream mode but offset is set");
            return OXEL_ERR_NVS_READ;
        }
        return oxel_maNvsRead(pMa, pRegion->offset, pData, len);
    }
}

OXEL_STATUS_T oxel_miNvsErase(OXEL_MI_NVS_REGION_T* pRegion)
{
    if (!regionUsable(pRegion)) {
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_MA_NVS_T* pMa = pRegion->pMiNvs->pMaNvs;
    if (pMa->infoFlash.sizeErase == 0) {
        return OXEL_OK;
    }
    if (!callerMayWriteSync()) {
        oxel_logErr("storage erase refused: not on the main loop's thread");
        return OXEL_ERR_WRONG_STATE;
    }
    const bool buffered = (pRegion->mode == OXEL_MI_NVS_REGION_MODE_BUFFERED);
    // Deferred, because only BUFFERED regions are shared with a writer on another thread.
    std::unique_lock<std::mutex> guard(mMtxBuffered, std::defer_lock);
    if (buffered) {
        guard.lock();
    }
    OXEL_MI_NVS_REGION_WRDESC_T& desc = pRegion->wrDesc;
    desc.offset = pRegion->offset;
    desc.pos = 0;
    desc.len = pRegion->length;
    desc.res = OXEL_OK;
    desc.nvsTriggerWrite = OXEL_TRUE;
    desc.nvsState = OXEL_MI_FLASH_STATE_ERASE_START;
    if (buffered) {
        // The RAM copy is written back from the main loop afterwards.
        desc.pBuffer = pRegion->pBufRam;
        guard.unlock();
        OXEL_STATUS_T res = OXEL_OK;
        for (;;) {
            {
                // The lock is held for one step at a time and dropped before oxel_loop, because
                // that runs oxel_miNvsLoop, which locks the same non-recursive mutex and would
                // deadlock.
                std::lock_guard<std::mutex> g(mMtxBuffered);
                const OXEL_MI_FLASH_STATE_T st = desc.nvsState;
                if (st == OXEL_MI_FLASH_STATE_IDLE || st == OXEL_MI_FLASH_STATE_WRITE_START) {
                    res = desc.res;
                    break;
                }
                (void)oxel_miNvsRegionProcess(pRegion);
            }
            if (oxel_isInitialized() == OXEL_TRUE) {
                oxel_loop();
            }
        }
        return res;
    }
    // Stopping at WRITE_START keeps an erase from running on into the write states with whatever
    // pBuffer was set last.
    return runSync(pRegion, true);
}

// Advances the operation by at most one state; a busy adapter leaves the state unchanged. It takes
// no lock, so for a BUFFERED region the caller must hold mMtxBuffered. OXEL_OK means no error so
// far, not that the work is finished: nvsState tells that. Erasing 8192 bytes in units of 4096
// goes ERASE_START, ERASE_WAIT, ERASE, ERASE_WAIT, WRITE_START.
OXEL_STATUS_T oxel_miNvsRegionProcess(OXEL_MI_NVS_REGION_T* pRegion)
{
    if (!regionUsable(pRegion)) {
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_MA_NVS_T* pMa = pRegion->pMiNvs->pMaNvs;
    OXEL_MI_NVS_REGION_WRDESC_T& desc = pRegion->wrDesc;
    switch (desc.nvsState) {
    case OXEL_MI_FLASH_STATE_IDLE:
        if (desc.nvsTriggerWrite == OXEL_TRUE) {
            // Cleared on starting, otherwise the same write would begin again each time it reached
            // IDLE.
            desc.nvsTriggerWrite = OXEL_FALSE;
            desc.pos = 0;
            desc.res = OXEL_OK;
            desc.nvsState = ((pMa->infoFlash.flags & OXEL_MA_NVS_FLAG_ERASE_REQUIRED) != 0)
                                ? OXEL_MI_FLASH_STATE_ERASE_START
                                : OXEL_MI_FLASH_STATE_WRITE_START;
        }
        break;
    case OXEL_MI_FLASH_STATE_ERASE_START:
        if (adapterBusy(pMa)) {
            break;
        }
        desc.pos = 0;
        // stepErase would erase a full unit even with nothing left to do, so a zero length skips
        // it.
        if (desc.len == 0) {
            desc.nvsState = OXEL_MI_FLASH_STATE_WRITE_START;
            break;
        }
        stepErase(pMa, desc);
        break;
    case OXEL_MI_FLASH_STATE_ERASE:
        // Needs no busy check: ERASE is entered only from ERASE_WAIT, once the adapter was found
        // free. WRITE relies on WRITE_START and WRITE_WAIT in the same way.
        stepErase(pMa, desc);
        break;
    case OXEL_MI_FLASH_STATE_ERASE_WAIT:
        if (adapterBusy(pMa)) {
            break;
        }
        desc.nvsState = (desc.pos < desc.len) ? OXEL_MI_FLASH_STATE_ERASE : OXEL_MI_FLASH_STATE_WRITE_START;
        break;
    case OXEL_MI_FLASH_STATE_WRITE_START:
        if (adapterBusy(pMa)) {
            break;
        }
        // The erase steps have counted pos up to len; the write needs it from 0 again.
        desc.pos = 0;
        desc.nvsState = OXEL_MI_FLASH_STATE_WRITE;
        break;
    case OXEL_MI_FLASH_STATE_WRITE:
        stepWrite(pMa, desc);
        break;
    case OXEL_MI_FLASH_STATE_WRITE_WAIT:
        if (adapterBusy(pMa)) {
            break;
        }
        desc.nvsState = (desc.pos < desc.len) ? OXEL_MI_FLASH_STATE_WRITE : OXEL_MI_FLASH_STATE_IDLE;
        break;
    default:
        // An unknown value goes back to IDLE, so that runSync can't loop on it forever.
        desc.nvsState = OXEL_MI_FLASH_STATE_IDLE;
        break;
    }
    return desc.res;
}

void oxel_miNvsLoop(void)
{
    // Held for one step per region, so a writer waits for one pass at most and never changes a
    // descriptor in mid-step.
    std::lock_guard<std::mutex> guard(mMtxBuffered);
    OXEL_MI_NVS_BUFFERED_REGION_LIST_T* pNode = nullptr;
    OXEL_LL_FOREACH(mpListBuffered, pNode) {
        (void)oxel_miNvsRegionProcess(pNode->pNvsRegion);
    }
}

// Fills the RAM copies, so that reads and the comparison in oxel_miNvsWrite start from what is
// stored. The first failed read ends it with that error, and regions further down the list are not
// loaded.
OXEL_STATUS_T oxel_miNvsBufferInitialize(void)
{
    std::lock_guard<std::mutex> guard(mMtxBuffered);
    OXEL_MI_NVS_BUFFERED_REGION_LIST_T* pNode = nullptr;
    OXEL_LL_FOREACH(mpListBuffered, pNode) {
        OXEL_MI_NVS_REGION_T* pRegion = pNode->pNvsRegion;
        if (!regionUsable(pRegion)) {
            continue;
        }
        const OXEL_STATUS_T res =
            oxel_maNvsRead(pRegion->pMiNvs->pMaNvs, pRegion->offset, pRegion->pBufRam, pRegion->length);
        if (OXEL_RES_ERR(res)) {
            return res;
        }
    }
    return OXEL_OK;
}
