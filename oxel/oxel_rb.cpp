// Keeps a byte ring whose write position advances under the ring's lock, while registered readers
// copy bytes out under locks of their own. A write copies its data first and publishes the write
// position after it; a reader copies first and then publishes its read position, which the next
// write checks before it overwrites anything. Where the two positions are equal, calls that take a
// bare position see a full ring, but a registered reader sees an empty one. With no reader
// registered, new data replaces the oldest unchecked.
#define OXEL_ID OXEL_ID_LOG
#include "oxel_includes.h"
#include "oxel_rb.h"

#include <cstring>

// Lock order: the ring's lock before a reader's lock (only a flush holds both).

namespace {

// Bytes from readPointer up to wp; a position equal to wp counts as the full ring.
uint16_t cntAvail(const OXEL_RB_T* pRb, uint16_t readPointer)
{
    const uint16_t wp = pRb->wp.load(std::memory_order_acquire);
    readPointer = static_cast<uint16_t>(readPointer % pRb->size);
    if (readPointer < wp) {
        return static_cast<uint16_t>(wp - readPointer);
    }
    // With size 8, wp 2 and readPointer 6 this gives 2 + 8 - 6 = 4: offsets 6, 7, 0 and 1.
    return static_cast<uint16_t>(wp + pRb->size - readPointer);
}

// A write of [wp, wpEnd) must never let wp reach or pass a position not yet read.
bool writeAllowed(uint16_t wp, uint16_t wpEnd, uint16_t readPointer)
{
    // Ending exactly on a read position is refused too, as that reader would then take its unread
    // bytes for an empty ring. With size 8, wp 6 and 4 bytes, wpEnd is 2: readers at 3 to 6 let
    // the write through, those at 2 or 7 block it.
    if (wp < wpEnd) {
        return readPointer <= wp || wpEnd < readPointer;
    }
    return wpEnd < readPointer && readPointer <= wp;
}

} // namespace

OXEL_STATUS_T oxel_rbInit(OXEL_RB_T** ppRb, uint16_t size)
{
    if (ppRb == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    // Positions are taken modulo size, so a size of 0 would divide by zero.
    if (size == 0) {
        return OXEL_ERR_PARAM;
    }
    OXEL_RB_T* pRb = nullptr;
    OXEL_STATUS_T res = oxel_memCalloc(&pRb, sizeof(OXEL_RB_T));
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_RB, 231, 231, 0, 0, OXEL_LOG_SEV_ERROR, "failed to allocate rb handle");
        oxel_lmLogFinish();
        return res;
    }
    res = oxel_lockCreate(OXEL_LOCK_BINARY, &pRb->pMtx, 0, 1, OXEL_ID_LOG);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    res = oxel_memCalloc(&pRb->pBuffer, size);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_RB, 232, 232, 0, 0, OXEL_LOG_SEV_ERROR, "failed to allocate logging buffer");
        oxel_lmLogFinish();
        return res;
    }
    pRb->size = size;
    *ppRb = pRb;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_rbShutdown(OXEL_RB_T** ppRb)
{
    if (ppRb == nullptr || *ppRb == nullptr) {
        return OXEL_OK;
    }
    if ((*ppRb)->pMtx != nullptr) {
        oxel_lockDelete((*ppRb)->pMtx);
    }
    *ppRb = nullptr;
    return OXEL_OK;
}

// With flgLockKeep set to OXEL_TRUE the lock stays held on return, even when the write failed, so
// that further pieces can follow through oxel_rbPutFast. The caller must end such a sequence with
// oxel_rbPutFastFinish.
OXEL_STATUS_T oxel_rbPut(OXEL_RB_T* pRb, const void* pData, uint16_t size, OXEL_BOOL_T flgLockKeep)
{
    if (pRb == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    if (pRb->pMtx != nullptr) {
        oxel_lockGet(pRb->pMtx, OXEL_LOCK_INFINITE);
    }
    const OXEL_STATUS_T res = oxel_rbPutFast(pRb, pData, size);
    if (flgLockKeep != OXEL_TRUE) {
        oxel_rbPutFastFinish(pRb);
    }
    return res;
}

// The caller must hold the ring's lock. A piece is written whole or not at all, and each piece
// becomes visible to readers as soon as its own call returns.
OXEL_STATUS_T oxel_rbPutFast(OXEL_RB_T* pRb, const void* pMessageData, uint16_t messageSize)
{
    if (pRb == nullptr || (pMessageData == nullptr && messageSize != 0)) {
        return OXEL_ERR_NULL_POINTER;
    }
    // A write of size bytes would bring wp back to where it started, so size - 1 is the longest
    // piece.
    if (messageSize >= pRb->size) {
        return OXEL_ERR_OVERFLOW;
    }
    // Nothing to write; a zero-length write would otherwise count as a full wrap.
    if (messageSize == 0) {
        return OXEL_OK;
    }
    const uint16_t wp = pRb->wp.load(std::memory_order_relaxed);
    const uint16_t wpEnd = static_cast<uint16_t>((wp + messageSize) % pRb->size);
    // Before the first write wp and the positions of all readers are 0, so there is nothing unread
    // to protect.
    if (pRb->flgTouched.load(std::memory_order_relaxed) == OXEL_TRUE) {
        for (const OXEL_RB_READER_T* p = pRb->pListReader; p != nullptr; p = p->pNext) {
            if (!writeAllowed(wp, wpEnd, p->readPointer.load(std::memory_order_acquire))) {
                return OXEL_ERR_OVERFLOW;
            }
        }
    }
    const uint8_t* pSrc = static_cast<const uint8_t*>(pMessageData);
    // With size 8, wp 6 and 4 bytes, first is 2: two bytes go to offsets 6 and 7, the other two to
    // offsets 0 and 1, and wp becomes 2.
    const uint16_t first = static_cast<uint16_t>(pRb->size - wp) < messageSize
                               ? static_cast<uint16_t>(pRb->size - wp)
                               : messageSize;
    std::memcpy(pRb->pBuffer + wp, pSrc, first);
    std::memcpy(pRb->pBuffer, pSrc + first, messageSize - first);
    pRb->flgTouched.store(OXEL_TRUE, std::memory_order_relaxed);
    // Published last, with release order, so a reader that sees the new wp also sees the bytes
    // before it.
    pRb->wp.store(wpEnd, std::memory_order_release);
    return OXEL_OK;
}

void oxel_rbPutFastFinish(OXEL_RB_T* pRb)
{
    if (pRb == nullptr || pRb->pMtx == nullptr) {
        return;
    }
    oxel_lockPut(pRb->pMtx);
}

// Copies from a position the caller keeps and moves no registered reader. The position after the
// copied bytes comes back in pReturn, ready for the next call. Starting at wp yields up to the
// whole ring: with size 8 and wp 3, offsets 3 to 7 and then 0 to 2.
OXEL_STATUS_T oxel_rbGet(OXEL_RB_T* pRb, void* pDestBuffer, uint16_t destBufferSize, uint16_t readPointer,
                         uint16_t* pReturn)
{
    if (pRb == nullptr || (pDestBuffer == nullptr && destBufferSize != 0)) {
        return OXEL_ERR_NULL_POINTER;
    }
    readPointer = static_cast<uint16_t>(readPointer % pRb->size);
    const uint16_t avail = cntAvail(pRb, readPointer);
    const uint16_t cnt = avail < destBufferSize ? avail : destBufferSize;
    const uint16_t first = static_cast<uint16_t>(pRb->size - readPointer) < cnt
                               ? static_cast<uint16_t>(pRb->size - readPointer)
                               : cnt;
    uint8_t* pDest = static_cast<uint8_t*>(pDestBuffer);
    if (cnt != 0) {
        std::memcpy(pDest, pRb->pBuffer + readPointer, first);
        std::memcpy(pDest + first, pRb->pBuffer, cnt - first);
    }
    if (pReturn != nullptr) {
        *pReturn = static_cast<uint16_t>((readPointer + cnt) % pRb->size);
    }
    return OXEL_OK;
}

// The result runs from 1 to size and is never 0, so it cannot tell a caller that nothing is left;
// comparing the position with wp can.
OXEL_STATUS_T oxel_rbCntGet(OXEL_RB_T* pRb, uint16_t readPointer, uint16_t* pResult)
{
    if (pRb == nullptr || pResult == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    *pResult = cntAvail(pRb, readPointer);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_rbWpGet(OXEL_RB_T* pRb, uint16_t* pWp)
{
    // A NULL ring reports success and leaves *pWp as it was, so the caller should preset it.
    if (pRb == nullptr) {
        return OXEL_OK;
    }
    if (pWp == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    // Waiting for the lock keeps the result from falling between the pieces of a message written
    // with the lock kept.
    if (pRb->pMtx != nullptr) {
        OXEL_LOCK_GUARD_T guard(pRb->pMtx);
        *pWp = pRb->wp.load();
    } else {
        *pWp = pRb->wp.load();
    }
    return OXEL_OK;
}

// Turns true with the first write of at least one byte and stays so, even after a flush. It
// distinguishes a ring never written from a full one, which have the same counts.
OXEL_BOOL_T oxel_rbTouched(OXEL_RB_T* pRb)
{
    if (pRb == nullptr) {
        return OXEL_FALSE;
    }
    return pRb->flgTouched.load();
}

OXEL_STATUS_T oxel_rbReaderReg(OXEL_RB_READER_T** ppReader, OXEL_RB_T* pRb, OXEL_RB_READER_CB fnctCb)
{
    if (ppReader == nullptr || pRb == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_RB_READER_T* pReader = nullptr;
    OXEL_STATUS_T res = oxel_memCalloc(&pReader, sizeof(OXEL_RB_READER_T));
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    res = oxel_lockCreate(OXEL_LOCK_BINARY, &pReader->pMtx, 0, 1, OXEL_ID_LM);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // The record is filled before it is linked, as writers may look at it from then on. Its
    // position starts at 0, wherever wp stands, and from here on a slow reader can make writes
    // fail.
    pReader->pRb = pRb;
    pReader->fnctCb = fnctCb;
    // Writers walk the list under the ring's lock.
    if (pRb->pMtx != nullptr) {
        OXEL_LOCK_GUARD_T guard(pRb->pMtx);
        OXEL_LL_APPEND(pRb->pListReader, pReader);
    } else {
        OXEL_LL_APPEND(pRb->pListReader, pReader);
    }
    *ppReader = pReader;
    return OXEL_OK;
}

// On entry *pBufferSize is the room in pBuffer, on return the bytes delivered; it stays unchanged
// when the ring is empty.
OXEL_STATUS_T oxel_rbReaderGet(OXEL_RB_READER_T* pHdlReader, void* pBuffer, uint16_t* pBufferSize)
{
    if (pHdlReader == nullptr || pHdlReader->pRb == nullptr || pBuffer == nullptr || pBufferSize == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_RB_T* pRb = pHdlReader->pRb;
    OXEL_LOCK_GUARD_T guard(pHdlReader->pMtx);
    const uint16_t pos = pHdlReader->readPointer.load();
    // Must come before cntAvail, which would count equal positions as a full ring of data.
    if (pos == pRb->wp.load(std::memory_order_acquire)) {
        return OXEL_ERR_EMPTY;
    }
    const uint16_t avail = cntAvail(pRb, pos);
    if (*pBufferSize > avail) {
        *pBufferSize = avail;
    }
    uint16_t posNew = pos;
    oxel_rbGet(pRb, pBuffer, *pBufferSize, pos, &posNew);
    // Stored only after the copy: this frees the bytes for writers, which could otherwise
    // overwrite them while they are being read.
    pHdlReader->readPointer.store(posNew, std::memory_order_release);
    return OXEL_OK;
}

// Drops what this reader has not read by moving wp back to its position. The bytes are lost to the
// other readers as well.
OXEL_STATUS_T oxel_rbFlush(OXEL_RB_READER_T* pHdlReader)
{
    if (pHdlReader == nullptr || pHdlReader->pRb == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_RB_T* pRb = pHdlReader->pRb;
    if (pRb->pMtx != nullptr) {
        oxel_lockGet(pRb->pMtx, OXEL_LOCK_INFINITE);
    }
    const uint16_t wpOld = pRb->wp.load();
    const uint16_t wpNew = pHdlReader->readPointer.load();
    // Number of bytes dropped. With size 8, wpOld 2 and wpNew 6 it is 4.
    const uint16_t span = static_cast<uint16_t>((wpOld + pRb->size - wpNew) % pRb->size);
    pRb->wp.store(wpNew, std::memory_order_release);
    // Readers that had read into the discarded bytes would otherwise find the
    // whole ring of stale bytes in front of them.
    for (OXEL_RB_READER_T* p = pRb->pListReader; p != nullptr; p = p->pNext) {
        OXEL_LOCK_GUARD_T guard(p->pMtx);
        const uint16_t pos = p->readPointer.load();
        const uint16_t dist = static_cast<uint16_t>((pos + pRb->size - wpNew) % pRb->size);
        // Continuing that example, a reader at 1 has dist 3 and is pulled back to 6, as is one
        // that had caught up at 2 (dist 4). A reader at 5 has dist 7, lies behind the dropped
        // bytes and keeps its position and its one unread byte.
        if (dist != 0 && dist <= span) {
            p->readPointer.store(wpNew, std::memory_order_release);
        }
    }
    oxel_rbPutFastFinish(pRb);
    return OXEL_OK;
}
