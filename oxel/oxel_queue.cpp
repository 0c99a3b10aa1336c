// Logs as the memory module: the catalogue keeps the pool messages there.
#define OXEL_ID OXEL_ID_MEM
#include "oxel_includes.h"
#include "oxel_queue.h"
#include "oxel_mi_eth.h"

// Lock order: a buffer's pMtx before its queue's pMutex; a pool request
// holds the pool queue's lock while the allocator takes its own.

namespace {

// The searches below walk from index 0 upwards, so a request gets the smallest fitting pool only
// while the sizes ascend. sizeBuf selects the pool; the buffers in it may be smaller, since
// oxel_queuePoolBufsReq adds them in the requested size.
OXEL_QUEUE_POOL_DESC_T poolDesc[OXEL_QUEUE_POOL_NUM] = {
    {OXEL_QUEUE_POOL_SMALL, 0, OXEL_QUEUE_SMALL_SIZE, 0, 0},
    {OXEL_QUEUE_POOL_MED, 0, OXEL_QUEUE_MED_SIZE, 0, 0},
    {OXEL_QUEUE_POOL_BIG, 0, OXEL_QUEUE_BIG_SIZE, 0, 0},
};
// Filled in stage 22, before any thread that takes buffers exists.
OXEL_QUEUE_T* pPoolQueues[OXEL_QUEUE_POOL_NUM] = {};

// Registered by address, so it needs static storage.
OXEL_STAGE_HANDLER_T mStageQueuePoolInit;

// Called with the queue's lock held.
void queueFlagsUpdate(OXEL_QUEUE_T* pQueue)
{
    // The flags are atomics because oxel_queueIsEmpty, oxel_queueIsFull and the first check in
    // oxel_queueGetElem read them without the lock. A change to cnt or size must be followed by
    // this call. With size 0 and cnt 0 both flags are set.
    pQueue->flagEmpty.store((pQueue->cnt == 0) ? 1 : 0);
    pQueue->flagFull.store((pQueue->cnt >= pQueue->size) ? 1 : 0);
}

OXEL_STATUS_T bufferCreate(OXEL_BUFFER_T** ppBuf, OXEL_QUEUE_T* pQueue, uint16_t bufSize)
{
    OXEL_BUFFER_T* pBuf = nullptr;
    OXEL_STATUS_T res = oxel_memCallocAlign(&pBuf, sizeof(OXEL_BUFFER_T), alignof(OXEL_BUFFER_T));
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    res = oxel_lockCreate(OXEL_LOCK_BINARY, &pBuf->pMtx, 0, 1, OXEL_ID_MEM_POOL);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_MEM, 230, 230, 0, 0, OXEL_LOG_SEV_ERROR, "failed to create queue element lock");
        oxel_lmLogFinish();
        return res;
    }
    // Last: its size may leave the area unaligned for what follows.
    res = oxel_memCallocAlign(&pBuf->ptrData, bufSize, OXEL_TARGET_MEM_ALIGN_NET);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    pBuf->bufSize = bufSize;
    // pOrigQueue remembers the home queue for oxel_queueReleaseBufToOrigQueue, while pQueue is the
    // target of the next release and changes during use.
    pBuf->pOrigQueue = pQueue;
    pBuf->pQueue = pQueue;
    *ppBuf = pBuf;
    return OXEL_OK;
}

// Entered with the buffer's lock held; releases it on every path.
OXEL_STATUS_T releaseLocked(OXEL_BUFFER_T* pBuf)
{
    // The order of the checks matters: a buffer in transmission is left alone even if it also has
    // a callback or the no-release flag. A pQueue set by the caller beforehand is kept, so the
    // later release goes to that queue.
    const uint32_t flags = pBuf->flags.load();
    if ((flags & OXEL_QUEUE_FLG_TX) != 0) {
        // The transmitting driver clears the flag and releases it when done.
        oxel_logDbg("ignoring buffer that is marked with TX flag");
        oxel_lockPut(pBuf->pMtx);
        return OXEL_ERR_FRAME_IN_TRANSMISSION;
    }
    if ((flags & OXEL_QUEUE_FLG_NO_RELEASE) != 0) {
        oxel_logDbg("buffer marked as no-release");
        oxel_lockPut(pBuf->pMtx);
        return OXEL_OK;
    }
    if (pBuf->relCb != nullptr) {
        const OXEL_QUEUE_CB_REL_T relCb = pBuf->relCb;
        void* pArg = pBuf->pArg;
        // Cleared before the call, so that a release from inside the callback goes on to the queue
        // instead of calling it again, and so that the callback may register another one.
        pBuf->relCb = nullptr;
        // Without the lock: the callback owns the buffer and may release it.
        oxel_lockPut(pBuf->pMtx);
        return relCb(pBuf, pArg);
    }
    // Other flags stay set while the buffer is queued; oxel_queueGetNewBuf overwrites them when it
    // hands the buffer out.
    pBuf->flags.fetch_and(~OXEL_QUEUE_FLG_USED);
    OXEL_STATUS_T res = OXEL_OK;
    // Without a target queue the buffer is linked nowhere and the release still succeeds.
    if (pBuf->pQueue != nullptr) {
        res = oxel_queueAddElem(pBuf->pQueue, pBuf);
        if (OXEL_RES_ERR(res)) {
            oxel_lmLog(OXEL_ID_MEM, 229, 229, 0, 0, OXEL_LOG_SEV_ERROR, "failed to release buffer to queue");
            oxel_lmLogFinish();
        }
        // Must happen before the buffer's lock is released. Another thread may already have taken
        // the buffer from the queue; it waits for this lock in oxel_queueGetNewBuf before it
        // stores its own pQueue, which this line would otherwise wipe out.
        pBuf->pQueue = nullptr;
    }
    oxel_lockPut(pBuf->pMtx);
    return res;
}

// The caller's pointer is cleared in every case.
OXEL_BUFFER_T* releaseTake(OXEL_BUFFER_T** ppBuf)
{
    // An already released pointer is null and stops here, because a release clears the caller's
    // variable.
    OXEL_ASSERT(NULL != ppBuf);
    OXEL_ASSERT(NULL != *ppBuf);
    OXEL_BUFFER_T* pBuf = *ppBuf;
    *ppBuf = nullptr;
    oxel_lockGet(pBuf->pMtx, OXEL_LOCK_INFINITE);
    return pBuf;
}

int16_t varInt16(OXEL_CM_VAR_T* pVar)
{
    uint16_t raw = 0;
    OXEL_CM_GETVAR_UINT16(pVar, raw);
    // The macro delivers the raw 16 bits; the cast gives them back their sign, so 0xFFFF becomes
    // -1.
    return static_cast<int16_t>(raw);
}

} // namespace

// ---------------------------------------------------------------------------
// Start-up

OXEL_STATUS_T oxel_queuePoolInitPre(void)
{
    OXEL_STATUS_T res = oxel_queueRegCmVars();
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_MEM, 221, 221, 0, 0, OXEL_LOG_SEV_ERROR, "Failed to register CM variables.");
        oxel_lmLogFinish();
        return res;
    }
    // The pools are built later, when the stage runs oxel_queuePoolInit, which looks up the
    // variables registered above.
    return oxel_mainStageReg(OXEL_STAGE_QUEUE_PRE, &mStageQueuePoolInit, OXEL_STAGE_INIT, oxel_queuePoolInit);
}

OXEL_STATUS_T oxel_queueCmVarsInit(void)
{
    OXEL_CM_VAR_T* pVarQueueSize[OXEL_QUEUE_POOL_NUM] = {};
    OXEL_CM_VAR_T* pVarQueueNum[OXEL_QUEUE_POOL_NUM] = {};
    // The ids are computed, not listed: size and number alternate in pool order, so pool 1 uses
    // the small ids plus 2 and pool 2 those plus 4. The order of the variable table must not
    // change.
    for (uint32_t i = 0; i < OXEL_QUEUE_POOL_NUM; i++) {
        (void)oxel_cmGetVarById(OXEL_ID_QUEUE, QUEUE_CM_VAR_SMALLBUFSIZE + 2 * i, &pVarQueueSize[i]);
        (void)oxel_cmGetVarById(OXEL_ID_QUEUE, QUEUE_CM_VAR_SMALLBUFNUM + 2 * i, &pVarQueueNum[i]);
        // The lookup results are dropped above; a variable that was not found shows as a null
        // pointer here.
        OXEL_ASSERT(NULL != pVarQueueSize[i]);
        OXEL_ASSERT(NULL != pVarQueueNum[i]);
        OXEL_ASSERT(pVarQueueSize[i]->totalSize >= sizeof(uint16_t));
        OXEL_ASSERT(pVarQueueNum[i]->totalSize >= sizeof(uint16_t));
    }
    // Configured values are kept; the built-in defaults are written only while the module still
    // reports default values.
    if (oxel_cmVarIsDefault(OXEL_ID_QUEUE) != OXEL_TRUE) {
        oxel_lmLog(OXEL_ID_MEM, 224, 224, 0, 0, OXEL_LOG_SEV_INFO,
                   "Use config manager variables for buffer number and sizes instead of default value defines");
        oxel_lmLogFinish();
        return OXEL_OK;
    }
    const uint16_t sizes[OXEL_QUEUE_POOL_NUM] = {OXEL_QUEUE_SMALL_SIZE, OXEL_QUEUE_MED_SIZE, OXEL_QUEUE_BIG_SIZE};
    const uint16_t nums[OXEL_QUEUE_POOL_NUM] = {OXEL_QUEUE_SMALL_NUM, OXEL_QUEUE_MED_NUM, OXEL_QUEUE_BIG_NUM};
    for (uint32_t i = 0; i < OXEL_QUEUE_POOL_NUM; i++) {
        OXEL_CM_SETVAR_UINT16(pVarQueueSize[i], sizes[i]);
        OXEL_CM_SETVAR_UINT16(pVarQueueNum[i], nums[i]);
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_queuePoolInit(void)
{
    OXEL_STATUS_T res = oxel_queueCmVarsInit();
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_MEM, 222, 222, 0, 0, OXEL_LOG_SEV_ERROR, "Could not initialize CM variables.");
        oxel_lmLogFinish();
        return res;
    }
    const uint32_t mtu = oxel_miEthMtuGet();
    // The largest pool must be selectable for a full frame. The limit is only ever raised, and it
    // is capped at 16 bits: an MTU of 70000 gives 65535.
    if (mtu > poolDesc[OXEL_QUEUE_POOL_BIG].sizeBuf) {
        poolDesc[OXEL_QUEUE_POOL_BIG].sizeBuf = static_cast<uint16_t>((mtu > OXEL_MAX_U16) ? OXEL_MAX_U16 : mtu);
    }
    for (uint32_t i = 0; i < OXEL_QUEUE_POOL_NUM; i++) {
        OXEL_CM_VAR_T* pSize = nullptr;
        OXEL_CM_VAR_T* pNum = nullptr;
        (void)oxel_cmGetVarById(OXEL_ID_QUEUE, QUEUE_CM_VAR_SMALLBUFSIZE + 2 * i, &pSize);
        (void)oxel_cmGetVarById(OXEL_ID_QUEUE, QUEUE_CM_VAR_SMALLBUFNUM + 2 * i, &pNum);
        // Both signed 16-bit; a stored negative value means none.
        oxel_cmLockVarEntry(nullptr);
        // Size and number are read in one hold, so they belong to the same configuration.
        const int16_t size = varInt16(pSize);
        const int16_t num = varInt16(pNum);
        oxel_cmUnlockVarEntry(nullptr);
        // A stored -5 becomes 0 here; without this step the cast would turn it into 65531.
        const uint16_t sizeBuf = static_cast<uint16_t>((size > 0) ? size : 0);
        const uint16_t numBuf = static_cast<uint16_t>((num > 0) ? num : 0);
        res = oxel_queueInit(&pPoolQueues[i], numBuf, numBuf, sizeBuf);
        if (OXEL_RES_ERR(res)) {
            oxel_lmLog(OXEL_ID_MEM, 223, 223, 4, 0, OXEL_LOG_SEV_ERROR, "Could not initialize queue no $1");
            oxel_lmLogParamUINT32(i);
            oxel_lmLogFinish();
            // This pool and the ones after it keep a null queue, since oxel_queueInit sets the
            // pointer only on success. oxel_queuePoolGetBuf skips such pools and
            // oxel_queuePoolBufsReq returns an error.
            return res;
        }
        poolDesc[i].cntBuf = numBuf;
    }
    return OXEL_OK;
}

// ---------------------------------------------------------------------------
// Pools

OXEL_STATUS_T oxel_queuePoolBufsReq(OXEL_ID_T usageId, uint32_t bufSize, uint16_t numBufFixed, uint16_t numBufTemp)
{
    uint32_t pool = 0;
    // Stops at the first pool that fits. From here on bufSize is not above the pool's 16-bit size,
    // so the casts below lose nothing.
    while (pool < OXEL_QUEUE_POOL_NUM && poolDesc[pool].sizeBuf < bufSize) {
        pool++;
    }
    if (pool == OXEL_QUEUE_POOL_NUM) {
        return OXEL_ERR_NOT_FOUND;
    }
    OXEL_QUEUE_T* pQueue = pPoolQueues[pool];
    if (pQueue == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_QUEUE_POOL_DESC_T& desc = poolDesc[pool];
    oxel_logDbg("ID(%u) requests buffers[%d]", static_cast<unsigned>(usageId), static_cast<int>(bufSize));
    oxel_logDbg("ID(%u) fixed = %d", static_cast<unsigned>(usageId), static_cast<int>(numBufFixed));
    oxel_logDbg("ID(%u) temp = %d", static_cast<unsigned>(usageId), static_cast<int>(numBufTemp));

    OXEL_LOCK_GUARD_T guard(pQueue->pMutex);
    // Only the excess over the largest request so far is added: requests for 3, 5 and 4 temporary
    // buffers add 3, 2 and 0.
    const uint16_t numTempAdd = (desc.reqBufCntTemp < numBufTemp) ? (numBufTemp - desc.reqBufCntTemp) : 0;
    // Summed in 32 bits and checked before anything is allocated, so that the 16-bit counter
    // cannot wrap.
    if (static_cast<uint32_t>(desc.reqBufCntFixed) + numBufFixed > OXEL_MAX_U16) {
        return OXEL_ERR_PARAM;
    }
    OXEL_STATUS_T res = oxel_queuePoolBufferAdd(pQueue, static_cast<uint16_t>(bufSize), numBufFixed);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    desc.reqBufCntFixed = static_cast<uint16_t>(desc.reqBufCntFixed + numBufFixed);
    desc.cntBuf = static_cast<uint16_t>(desc.cntBuf + numBufFixed);
    if (numTempAdd > 0) {
        res = oxel_queuePoolBufferAdd(pQueue, static_cast<uint16_t>(bufSize), numTempAdd);
        if (OXEL_RES_ERR(res)) {
            // The fixed buffers added above stay in the pool and stay counted.
            return res;
        }
        desc.reqBufCntTemp = numBufTemp;
        desc.cntBuf = static_cast<uint16_t>(desc.cntBuf + numTempAdd);
    }
    return OXEL_OK;
}

// Tries the pools from the first one up and takes the first buffer that is large enough. *ppBuf
// must be null on entry, as oxel_queueGetNewBuf asserts it.
OXEL_STATUS_T oxel_queuePoolGetBuf(OXEL_BUFFER_T** ppBuf, uint32_t sizeMin, OXEL_ID_T usage)
{
    OXEL_HALT_IF_NULL(ppBuf);
    for (uint32_t pool = 0; pool < OXEL_QUEUE_POOL_NUM; pool++) {
        OXEL_QUEUE_T* pQueue = pPoolQueues[pool];
        // The empty flag is read without the lock and is just a hint: another thread can take the
        // last buffer before the call below, which then fails and leads to the next pool.
        if (pQueue == nullptr || pQueue->flagEmpty.load() != 0 || poolDesc[pool].sizeBuf < sizeMin) {
            continue;
        }
        if (OXEL_RES_ERR(oxel_queueGetNewBuf(ppBuf, pQueue, usage))) {
            oxel_logDbg("failed to get queue element, try next queue");
            continue;
        }
        // The pool's size does not guarantee the buffer's, because buffers added on request have
        // the requested size. One that is too small goes back to the tail of its queue, and the
        // search moves on to the next pool.
        if ((*ppBuf)->bufSize >= sizeMin) {
            return OXEL_OK;
        }
        // Also clears *ppBuf, which the next round needs.
        if (OXEL_RES_ERR(oxel_queueReleaseBuf(ppBuf))) {
            oxel_lmLog(OXEL_ID_MEM, 225, 225, 0, 0, OXEL_LOG_SEV_ERROR, "error during buffer release");
            oxel_lmLogFinish();
        }
    }
    oxel_logDbg("no buffer of size %u or bigger available", static_cast<unsigned>(sizeMin));
    return OXEL_ERR_NOT_FOUND;
}

const OXEL_QUEUE_POOL_DESC_T* oxel_queuePoolDescGet(uint32_t pool)
{
    // Points at the live entry, so its counts change with later requests.
    return (pool < OXEL_QUEUE_POOL_NUM) ? &poolDesc[pool] : nullptr;
}

OXEL_QUEUE_T* oxel_queuePoolQueueGet(uint32_t pool)
{
    // Also null for a valid index while that pool's queue has not been set up.
    return (pool < OXEL_QUEUE_POOL_NUM) ? pPoolQueues[pool] : nullptr;
}

// ---------------------------------------------------------------------------
// Queues

OXEL_STATUS_T oxel_queueInit(OXEL_QUEUE_T** ppQueue, uint16_t numElemMax, uint16_t numElem, uint16_t bufSize)
{
    OXEL_ASSERT(NULL != ppQueue);
    OXEL_QUEUE_T* pQueue = nullptr;
    OXEL_STATUS_T res = oxel_memCallocAlign(&pQueue, sizeof(OXEL_QUEUE_T), alignof(OXEL_QUEUE_T));
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    res = oxel_lockCreate(OXEL_LOCK_BINARY, &pQueue->pMutex, 0, 1, OXEL_ID_MEM_POOL);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_MEM, 226, 226, 0, 0, OXEL_LOG_SEV_ERROR, "failed to create queue lock");
        oxel_lmLogFinish();
        return res;
    }
    pQueue->size = numElemMax;
    // A freshly zeroed flagEmpty would mean "not empty", so the flags are computed before the
    // queue is used.
    queueFlagsUpdate(pQueue);
    res = oxel_queuePoolBufferAdd(pQueue, bufSize, numElem);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    *ppQueue = pQueue;
    return OXEL_OK;
}

// Creates the buffers and links them one at a time. The first failure ends the loop and is
// returned, but the buffers linked so far stay usable: if the fourth of 10 fails, the queue has
// grown by 3.
OXEL_STATUS_T oxel_queuePoolBufferAdd(OXEL_QUEUE_T* pQueue, uint16_t bufSize, uint16_t numElem)
{
    OXEL_ASSERT(NULL != pQueue);
    if (static_cast<uint32_t>(pQueue->size) + numElem > OXEL_MAX_U16) {
        return OXEL_ERR_PARAM;
    }
    OXEL_STATUS_T res = OXEL_OK;
    uint16_t added = 0;
    for (; added < numElem; added++) {
        OXEL_BUFFER_T* pBuf = nullptr;
        res = bufferCreate(&pBuf, pQueue, bufSize);
        if (OXEL_RES_OK(res)) {
            res = oxel_queueAddElem(pQueue, pBuf);
        }
        if (OXEL_RES_ERR(res)) {
            break;
        }
    }
    OXEL_LOCK_GUARD_T guard(pQueue->pMutex);
    // Grows by what was really linked, not by numElem. The flags follow because the threshold for
    // full has moved.
    pQueue->size = static_cast<uint16_t>(pQueue->size + added);
    queueFlagsUpdate(pQueue);
    return res;
}

// Appends at the tail, while oxel_queueGetElem takes from the head, so buffers leave in the order
// they came. pQueueLinked records the queue a buffer is linked in at the moment, unlike pQueue,
// which names where it is to go.
OXEL_STATUS_T oxel_queueAddElem(OXEL_QUEUE_T* pQueue, OXEL_BUFFER_T* pElem)
{
    OXEL_ASSERT(NULL != pQueue);
    OXEL_ASSERT(NULL != pElem);
    OXEL_LOCK_GUARD_T guard(pQueue->pMutex);
    OXEL_QUEUE_T* pLinked = pElem->pQueueLinked.load();
    // A buffer that is already in this queue is refused, because linking it twice would corrupt
    // the list. The count is checked against its 16-bit limit and not against size, which only
    // drives flagFull.
    if (pLinked == pQueue || pQueue->cnt == OXEL_MAX_U16) {
        return OXEL_ERR_QUEUE_FULL;
    }
    // Linking it here would cut it and its followers out of the other queue.
    OXEL_ASSERT(NULL == pLinked);
    pElem->pNext = nullptr;
    // A null tail means an empty list, so the element becomes the head as well.
    if (pQueue->pBufTail == nullptr) {
        pQueue->pBufList = pElem;
    } else {
        pQueue->pBufTail->pNext = pElem;
    }
    pQueue->pBufTail = pElem;
    pElem->pQueueLinked.store(pQueue);
    pQueue->cnt++;
    queueFlagsUpdate(pQueue);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_queueGetElem(OXEL_QUEUE_T* pQueue, OXEL_BUFFER_T** pMem)
{
    OXEL_ASSERT(NULL != pQueue);
    OXEL_ASSERT(NULL != pMem);
    *pMem = nullptr;
    // Spares the lock when there is nothing to take. The flag can change before the lock is held,
    // hence the second check below.
    if (pQueue->flagEmpty.load() != 0) {
        return OXEL_ERR_QUEUE_EMPTY;
    }
    OXEL_LOCK_GUARD_T guard(pQueue->pMutex);
    if (pQueue->flagEmpty.load() != 0) {
        oxel_logDbg("queue empty: %p", static_cast<void*>(pQueue));
        return OXEL_ERR_QUEUE_EMPTY;
    }
    OXEL_BUFFER_T* pBuf = pQueue->pBufList;
    OXEL_ASSERT(NULL != pBuf);
    pQueue->pBufList = pBuf->pNext;
    // Without this the next append would hang its element on the buffer just removed and leave the
    // head null.
    if (pQueue->pBufList == nullptr) {
        pQueue->pBufTail = nullptr;
    }
    pBuf->pNext = nullptr;
    // The mark must go with the link; otherwise oxel_queueAddElem would refuse the buffer or stop
    // at its assertion.
    pBuf->pQueueLinked.store(nullptr);
    pQueue->cnt--;
    queueFlagsUpdate(pQueue);
    *pMem = pBuf;
    return OXEL_OK;
}

OXEL_BOOL_T oxel_queueIsFull(OXEL_QUEUE_T* pQueue)
{
    OXEL_ASSERT(NULL != pQueue);
    // A snapshot taken without the lock; it may be out of date by the time the caller acts on it.
    return (pQueue->flagFull.load() != 0) ? OXEL_TRUE : OXEL_FALSE;
}

OXEL_BOOL_T oxel_queueIsEmpty(OXEL_QUEUE_T* pQueue)
{
    OXEL_ASSERT(NULL != pQueue);
    return (pQueue->flagEmpty.load() != 0) ? OXEL_TRUE : OXEL_FALSE;
}

// ---------------------------------------------------------------------------
// Buffers

OXEL_STATUS_T oxel_queueGetNewBuf(OXEL_BUFFER_T** ppBuf, OXEL_QUEUE_T* pQueue, OXEL_ID_T usage)
{
    OXEL_ASSERT(NULL != ppBuf);
    // A pointer that still holds a buffer would be overwritten and that buffer lost.
    OXEL_ASSERT(NULL == *ppBuf);
    OXEL_ASSERT(NULL != pQueue);
    OXEL_BUFFER_T* pBuf = nullptr;
    if (OXEL_RES_ERR(oxel_queueGetElem(pQueue, &pBuf))) {
        oxel_lmLog(OXEL_ID_MEM, 227, 227, 8, 0, OXEL_LOG_SEV_WARNING, "Failed to get the buffer from the queue: $1");
        oxel_lmLogParamPTR(pQueue);
        oxel_lmLogFinish();
        return OXEL_ERR_BUFF_GET;
    }
    // The buffer may have come from a release on another thread that has linked it but not
    // finished; this waits until that thread has cleared pQueue.
    OXEL_LOCK_GUARD_T guard(pBuf->pMtx);
    // A plain store, so flags left over from the previous use disappear as well.
    pBuf->flags.store(OXEL_QUEUE_FLG_USED);
    pBuf->dataLen = 0;
    pBuf->usage = usage;
    pBuf->netPort = OXEL_ETH_PORT_HOST;
    pBuf->relCb = nullptr;
    // A plain release returns the buffer to the queue it was taken from, even if that is not the
    // one it was created for.
    pBuf->pQueue = pQueue;
    pBuf->pEthBufHdlr = nullptr;
    *ppBuf = pBuf;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_queueReleaseBuf(OXEL_BUFFER_T** ppBuf)
{
    return releaseLocked(releaseTake(ppBuf));
}

OXEL_STATUS_T oxel_queueReleaseBufToNewQueue(OXEL_QUEUE_T* pQueue, OXEL_BUFFER_T** ppBuf)
{
    OXEL_ASSERT(NULL != pQueue);
    OXEL_BUFFER_T* pBuf = releaseTake(ppBuf);
    // Set before the release checks: if transmission or a callback delays the release, the later
    // one still goes to the new queue.
    pBuf->pQueue = pQueue;
    return releaseLocked(pBuf);
}

OXEL_STATUS_T oxel_queueReleaseBufToOrigQueue(OXEL_BUFFER_T** ppBuf)
{
    OXEL_BUFFER_T* pBuf = releaseTake(ppBuf);
    pBuf->pQueue = pBuf->pOrigQueue;
    return releaseLocked(pBuf);
}

// Clears the flags and releases in one hold of the lock. With the TX flag this is how a driver
// finishes a transmission: while the flag was set, other releases were turned away, so the buffer
// would not return to a queue without this call.
OXEL_STATUS_T oxel_queueFlagsClrRelease(OXEL_BUFFER_T** ppBuf, uint32_t flags)
{
    OXEL_BUFFER_T* pBuf = releaseTake(ppBuf);
    pBuf->flags.fetch_and(~flags);
    return releaseLocked(pBuf);
}

void oxel_queueSetReleaseCallback(OXEL_BUFFER_T* pBuf, OXEL_QUEUE_CB_REL_T relCb, void* pArg)
{
    OXEL_ASSERT(NULL != pBuf);
    OXEL_LOCK_GUARD_T guard(pBuf->pMtx);
    // There is room for one callback, and it is used up by the release that calls it; taking the
    // buffer anew also clears it.
    OXEL_ASSERT(NULL == pBuf->relCb);
    pBuf->relCb = relCb;
    pBuf->pArg = pArg;
}

void oxel_queueFlagsSet(OXEL_BUFFER_T* pBuf, uint32_t flags)
{
    OXEL_ASSERT(NULL != pBuf);
    // The flags are atomic, but the lock keeps a change from falling between the checks of a
    // running release and its queueing.
    OXEL_LOCK_GUARD_T guard(pBuf->pMtx);
    pBuf->flags.fetch_or(flags);
}

void oxel_queueFlagsClr(OXEL_BUFFER_T* pBuf, uint32_t flags)
{
    OXEL_ASSERT(NULL != pBuf);
    OXEL_LOCK_GUARD_T guard(pBuf->pMtx);
    pBuf->flags.fetch_and(~flags);
}

OXEL_BOOL_T oxel_queueFlagsGet(OXEL_BUFFER_T* pBuf, uint32_t flags)
{
    OXEL_ASSERT(NULL != pBuf);
    // TRUE only if each requested bit is set: asking for 0x3 when the buffer has 0x1 gives FALSE.
    // Asking for 0 gives TRUE.
    return ((pBuf->flags.load() & flags) == flags) ? OXEL_TRUE : OXEL_FALSE;
}
