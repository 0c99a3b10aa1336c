#define OXEL_ID OXEL_ID_MEM
#include "oxel_includes.h"

#include <cstring>

namespace {

OXEL_MEM_AREA_T memArea;
OXEL_BOOL_T memFlgLock = OXEL_FALSE;
// Read by every allocating thread; written once by the process thread.
std::atomic<OXEL_BOOL_T> memFlgDeny{OXEL_FALSE};
std::atomic<uint32_t> memBmDenyDelay{0};
uint32_t memBmDenyDelayCnt = 0;
OXEL_STAGE_HANDLER_T mStageMemInit;

constexpr uintptr_t alignUp(uintptr_t v, uintptr_t a) { return (v + a - 1) & ~(a - 1); }

} // namespace

OXEL_STATUS_T oxel_memAllocAlignImpl(OXEL_ID_T id, void* pMem, uint32_t memLen, uint32_t align)
{
    UNUSEDARG(id);
    if (memFlgDeny.load() == OXEL_TRUE && memBmDenyDelay.load() == 0) {
        oxel_lmLog(OXEL_ID_MEM, 73, 73, 0, 0, OXEL_LOG_SEV_ERROR, "OXEL fully initialized -> alloc denied");
        return OXEL_ERR_ACCESS;
    }
    if (memLen == 0) {
        void* pNull = nullptr;
        std::memcpy(pMem, &pNull, sizeof(pNull));
        return OXEL_OK;
    }
    if (memFlgLock == OXEL_TRUE) {
        oxel_lockGet(memArea.pLock, OXEL_LOCK_INFINITE);
    }

    // Offsets within the area, so a huge length cannot wrap an address.
    const uintptr_t base = reinterpret_cast<uintptr_t>(memArea.area);
    const uintptr_t firstFree = base + memArea.used;
    uintptr_t start = alignUp(firstFree, 4);
    if (align == 2) {
        start += 2;
    } else if (align != 4) {
        start = alignUp(start, 8);
    }
    const uint64_t startOff = start - base;
    const uint64_t endOff = startOff + memLen;
    if (endOff > OXEL_CONFIG_HEAP_SIZE) {
        const uint64_t gross = endOff - memArea.used;
        if (memFlgLock == OXEL_TRUE) {
            oxel_lockPut(memArea.pLock);
        }
        oxel_lmLog(OXEL_ID_MEM, 74, 74, 4, 4, OXEL_LOG_SEV_ERROR,
                   "could not allocate $1 bytes (gross:$2bytes), out of memory");
        oxel_lmLogParamUINT32(memLen);
        oxel_lmLogParamUINT32(static_cast<uint32_t>(gross > OXEL_MAX_U32 ? OXEL_MAX_U32 : gross));
        oxel_lmLogFinish();
        return OXEL_ERR_ALLOC;
    }
    void* pBlock = reinterpret_cast<void*>(start);
    std::memcpy(pMem, &pBlock, sizeof(pBlock));
    memArea.used = static_cast<uint32_t>(endOff);
    memArea.cnt++;
    if (memFlgLock == OXEL_TRUE) {
        oxel_lockPut(memArea.pLock);
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_memAllocImpl(OXEL_ID_T id, void* pMem, uint32_t memLen)
{
    return oxel_memAllocAlignImpl(id, pMem, memLen, 4);
}

OXEL_STATUS_T oxel_memCallocAlignImpl(OXEL_ID_T id, void* pMem, uint32_t memLen, uint32_t align)
{
    const OXEL_STATUS_T res = oxel_memAllocAlignImpl(id, pMem, memLen, align);
    if (OXEL_RES_OK(res) && memLen != 0) {
        void* pBlock = nullptr;
        std::memcpy(&pBlock, pMem, sizeof(pBlock));
        std::memset(pBlock, 0, memLen);
    }
    return res;
}

OXEL_STATUS_T oxel_memCallocImpl(OXEL_ID_T id, void* pMem, uint32_t memLen)
{
    return oxel_memCallocAlignImpl(id, pMem, memLen, 4);
}

OXEL_STATUS_T oxel_memFree(void* pMem)
{
    if (pMem != nullptr) {
        void* pNull = nullptr;
        std::memcpy(pMem, &pNull, sizeof(pNull));
    }
    oxel_logDbg("memory free not implemented");
    return OXEL_OK;
}

OXEL_STATUS_T oxel_memInitPre(void)
{
    return oxel_mainStageReg(OXEL_STAGE_LOCK, &mStageMemInit, OXEL_STAGE_INIT, oxel_memInit);
}

OXEL_STATUS_T oxel_memInit(void)
{
    const OXEL_STATUS_T res = oxel_lockCreate(OXEL_LOCK_BINARY, &memArea.pLock, 0, 1, OXEL_ID_MEM_POOL);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_MEM, 70, 70, 0, 0, OXEL_LOG_SEV_ERROR, "failed to create memory area lock");
        return res;
    }
    memFlgLock = OXEL_TRUE;
    return OXEL_OK;
}

void oxel_memInitDone(void)
{
    memFlgDeny.store(OXEL_TRUE);
    const uint32_t used = memArea.used;
    oxel_lmLog(OXEL_ID_MEM, 71, 71, 4, 4, OXEL_LOG_SEV_INFO, "fixed memory usage: $1/$2 bytes");
    oxel_lmLogParamUINT32(used);
    oxel_lmLogParamUINT32(OXEL_CONFIG_HEAP_SIZE);
    oxel_lmLogFinish();
    const uint32_t freePercent = static_cast<uint32_t>(
        (static_cast<uint64_t>(OXEL_CONFIG_HEAP_SIZE - used) * 100u) / OXEL_CONFIG_HEAP_SIZE);
    oxel_lmLog(OXEL_ID_MEM, 72, 72, 4, 0, OXEL_LOG_SEV_INFO, "fixed memory usage: ($1%)");
    oxel_lmLogParamUINT32(100u - freePercent);
    oxel_lmLogFinish();
}

OXEL_STATUS_T oxel_memDenyDelayHandleGet(OXEL_MEM_DENY_HANDLE_T* pHdl)
{
    if (pHdl == nullptr) {
        return OXEL_ERR_PARAM;
    }
    if (memFlgDeny.load() == OXEL_TRUE) {
        return OXEL_ERR_WRONG_STATE;
    }
    if (memBmDenyDelayCnt >= 32) {
        return OXEL_ERR_FULL;
    }
    *pHdl = memBmDenyDelayCnt++;
    memBmDenyDelay.fetch_or(1u << *pHdl);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_memDenyDelayHandleRelease(OXEL_MEM_DENY_HANDLE_T hdl)
{
    if (hdl < 32) {
        memBmDenyDelay.fetch_and(~(1u << hdl));
    }
    return OXEL_OK;
}

const OXEL_MEM_AREA_T* oxel_memAreaGet(void)
{
    return &memArea;
}
