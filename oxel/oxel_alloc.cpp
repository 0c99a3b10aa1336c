// Hands out memory by moving a fill mark through one static area; blocks are not given back. The
// plain and zeroing variants end in oxel_memAllocAlignImpl, which is the one place that moves the
// mark. Before oxel_memInit has made the lock, allocation runs without one. After oxel_memInitDone
// requests are refused unless a deny-delay handle is still held.
#define OXEL_ID OXEL_ID_MEM
#include "oxel_includes.h"

#include <cstring>

namespace {

OXEL_MEM_AREA_T memArea;
// Written once by the process thread, read by every allocating thread.
std::atomic<OXEL_BOOL_T> memFlgLock{OXEL_FALSE};
std::atomic<OXEL_BOOL_T> memFlgDeny{OXEL_FALSE};
// One bit per handle still held; while it is non-zero, allocation stays open after start-up.
std::atomic<uint32_t> memBmDenyDelay{0};
std::atomic<uint32_t> memBmDenyDelayCnt{0};
OXEL_STAGE_HANDLER_T mStageMemInit;

constexpr uint32_t OXEL_MEM_DENY_HANDLES = 32;

// The area itself is aligned to 8, so offsets carry the alignment of the
// addresses; working on offsets keeps the arithmetic inside 64 bits whatever
// the pointer size.
constexpr uint64_t alignUp(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }
static_assert(alignof(OXEL_MEM_AREA_T) >= 8);

// Copied as bytes because the caller's variable may be a pointer of another type, which must not
// be written through a void**.
void storePtr(void* pMem, void* pVal)
{
    std::memcpy(pMem, &pVal, sizeof(pVal));
}

// Scoped allocator lock, taken only once the lock exists (from stage 9).
class MemAreaGuard {
public:
    MemAreaGuard() : mLocked(memFlgLock.load() == OXEL_TRUE)
    {
        if (mLocked) {
            oxel_lockGet(memArea.pLock, OXEL_LOCK_INFINITE);
        }
    }
    ~MemAreaGuard()
    {
        if (mLocked) {
            oxel_lockPut(memArea.pLock);
        }
    }
    MemAreaGuard(const MemAreaGuard&) = delete;
    MemAreaGuard& operator=(const MemAreaGuard&) = delete;

private:
    // Remembered from construction: if the lock comes into being while a guard is alive, its
    // destructor must not release what it never took.
    bool mLocked;
};

} // namespace

OXEL_STATUS_T oxel_memAllocAlignImpl(OXEL_ID_T id, void* pMem, uint32_t memLen, uint32_t align)
{
    UNUSEDARG(id);
    if (pMem == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    if (memFlgDeny.load() == OXEL_TRUE && memBmDenyDelay.load() == 0) {
        oxel_lmLog(OXEL_ID_MEM, 73, 73, 0, 0, OXEL_LOG_SEV_ERROR, "OXEL fully initialized -> alloc denied");
        oxel_lmLogFinish();
        return OXEL_ERR_ACCESS;
    }
    // A zero length succeeds with a null pointer and leaves the figures alone.
    if (memLen == 0) {
        storePtr(pMem, nullptr);
        return OXEL_OK;
    }

    // Block plus alignment padding, kept outside the guard's scope so that the failure is logged
    // after the lock is released.
    uint64_t gross = 0;
    {
        MemAreaGuard guard;
        const uint64_t firstFree = memArea.used;
        uint64_t start = alignUp(firstFree, 4);
        // With 5 bytes used, start is 8 for alignment 4, 10 for alignment 2 (so 2 mod 4) and 8 for
        // any other value; with 9 used these are 12, 14 and 16.
        if (align == 2) {
            start += 2;
        } else if (align != 4) {
            start = alignUp(start, 8);
        }
        // A 64-bit sum, so a length near the 32-bit limit cannot wrap and pass the check below.
        const uint64_t end = start + memLen;
        gross = end - firstFree;
        // Compared against what is left before anything is placed.
        if (end <= OXEL_CONFIG_HEAP_SIZE) {
            storePtr(pMem, &memArea.area[start]);
            memArea.used = static_cast<uint32_t>(end);
            memArea.cnt++;
            return OXEL_OK;
        }
    }
    oxel_lmLog(OXEL_ID_MEM, 74, 74, 4, 4, OXEL_LOG_SEV_ERROR,
               "could not allocate $1 bytes (gross:$2bytes), out of memory");
    oxel_lmLogParamUINT32(memLen);
    oxel_lmLogParamUINT32(static_cast<uint32_t>(gross > OXEL_MAX_U32 ? OXEL_MAX_U32 : gross));
    oxel_lmLogFinish();
    return OXEL_ERR_ALLOC;
}

OXEL_STATUS_T oxel_memAllocImpl(OXEL_ID_T id, void* pMem, uint32_t memLen)
{
    return oxel_memAllocAlignImpl(id, pMem, memLen, OXEL_MEM_ALIGN_DEFAULT);
}

OXEL_STATUS_T oxel_memCallocAlignImpl(OXEL_ID_T id, void* pMem, uint32_t memLen, uint32_t align)
{
    const OXEL_STATUS_T res = oxel_memAllocAlignImpl(id, pMem, memLen, align);
    // A zero length has given a null pointer, so there is nothing to clear.
    if (OXEL_RES_OK(res) && memLen != 0) {
        void* pBlock = nullptr;
        std::memcpy(&pBlock, pMem, sizeof(pBlock));
        std::memset(pBlock, 0, memLen);
    }
    return res;
}

OXEL_STATUS_T oxel_memCallocImpl(OXEL_ID_T id, void* pMem, uint32_t memLen)
{
    return oxel_memCallocAlignImpl(id, pMem, memLen, OXEL_MEM_ALIGN_DEFAULT);
}

// Only clears the caller's pointer; the block stays in use.
OXEL_STATUS_T oxel_memFree(void* pMem)
{
    if (pMem != nullptr) {
        storePtr(pMem, nullptr);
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
        oxel_lmLogFinish();
        return res;
    }
    // Set after the lock exists, since a guard uses pLock as soon as it sees the flag.
    memFlgLock.store(OXEL_TRUE);
    return OXEL_OK;
}

void oxel_memInitDone(void)
{
    // Closed before the mark is read, so the reported figure can only be outgrown by handle
    // holders and by requests already past the check.
    memFlgDeny.store(OXEL_TRUE);
    uint32_t used = 0;
    {
        // Threads started during start-up may still be allocating.
        MemAreaGuard guard;
        used = memArea.used;
    }
    oxel_lmLog(OXEL_ID_MEM, 71, 71, 4, 4, OXEL_LOG_SEV_INFO, "fixed memory usage: $1/$2 bytes");
    oxel_lmLogParamUINT32(used);
    oxel_lmLogParamUINT32(OXEL_CONFIG_HEAP_SIZE);
    oxel_lmLogFinish();
    oxel_lmLog(OXEL_ID_MEM, 72, 72, 4, 0, OXEL_LOG_SEV_INFO, "fixed memory usage: ($1%)");
    oxel_lmLogParamUINT32(oxel_memUsedPercent(used));
    oxel_lmLogFinish();
}

uint32_t oxel_memUsedPercent(uint32_t used)
{
    if (used > OXEL_CONFIG_HEAP_SIZE) {
        used = OXEL_CONFIG_HEAP_SIZE;
    }
    // The free share is rounded down, so the used share is rounded up: 1 byte used gives 99 % free
    // and reports 1 %.
    const uint64_t freePercent = (static_cast<uint64_t>(OXEL_CONFIG_HEAP_SIZE - used) * 100u) / OXEL_CONFIG_HEAP_SIZE;
    return 100u - static_cast<uint32_t>(freePercent);
}

OXEL_STATUS_T oxel_memDenyDelayHandleGet(OXEL_MEM_DENY_HANDLE_T* pHdl)
{
    if (pHdl == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    if (memFlgDeny.load() == OXEL_TRUE) {
        return OXEL_ERR_WRONG_STATE;
    }
    // Numbers are handed out in order and never reused.
    uint32_t hdl = memBmDenyDelayCnt.load();
    // A failed exchange reloads hdl, so the limit is tested again each time; the count stops at
    // 32, which keeps the shift below within the word.
    do {
        if (hdl >= OXEL_MEM_DENY_HANDLES) {
            return OXEL_ERR_FULL;
        }
    } while (!memBmDenyDelayCnt.compare_exchange_weak(hdl, hdl + 1));
    memBmDenyDelay.fetch_or(1u << hdl);
    *pHdl = hdl;
    return OXEL_OK;
}

// Clearing a bit twice changes nothing, and numbers out of range are ignored. Once start-up is
// over, releasing the last handle closes the allocator.
OXEL_STATUS_T oxel_memDenyDelayHandleRelease(OXEL_MEM_DENY_HANDLE_T hdl)
{
    if (hdl < OXEL_MEM_DENY_HANDLES) {
        memBmDenyDelay.fetch_and(~(1u << hdl));
    }
    return OXEL_OK;
}

const OXEL_MEM_AREA_T* oxel_memAreaGet(void)
{
    return &memArea;
}
