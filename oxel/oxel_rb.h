// Byte ring buffer with one write position and its own lock; optional readers
// keep read positions of their own. The log manager keeps its message ring in
// one and writes a message in pieces while it holds the ring's lock.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"

struct OXEL_LOCK_T;
struct OXEL_RB_READER_T;

// Stored for the reader's user; the ring never calls it.
using OXEL_RB_READER_CB = OXEL_STATUS_T (*)(OXEL_RB_READER_T* pHdlReader);

struct OXEL_RB_T {
    uint8_t* pBuffer;
    uint16_t size;
    // Read by readers without the ring's lock.
    std::atomic<uint16_t> wp;
    std::atomic<OXEL_BOOL_T> flgTouched;
    OXEL_LOCK_T* pMtx;
    OXEL_RB_READER_T* pListReader;
};

struct OXEL_RB_READER_T {
    OXEL_RB_READER_T* pNext;
    OXEL_RB_T* pRb;
    OXEL_RB_READER_CB fnctCb;
    // Moved by the reader under its own lock, checked by writers under the ring's.
    std::atomic<uint16_t> readPointer;
    OXEL_LOCK_T* pMtx;
};

OXEL_STATUS_T oxel_rbInit(OXEL_RB_T** ppRb, uint16_t size);
OXEL_STATUS_T oxel_rbShutdown(OXEL_RB_T** ppRb);
OXEL_STATUS_T oxel_rbPut(OXEL_RB_T* pRb, const void* pData, uint16_t size, OXEL_BOOL_T flgLockKeep);
OXEL_STATUS_T oxel_rbPutFast(OXEL_RB_T* pRb, const void* pMessageData, uint16_t messageSize);
void oxel_rbPutFastFinish(OXEL_RB_T* pRb);
OXEL_STATUS_T oxel_rbGet(OXEL_RB_T* pRb, void* pDestBuffer, uint16_t destBufferSize, uint16_t readPointer,
                         uint16_t* pReturn);
OXEL_STATUS_T oxel_rbCntGet(OXEL_RB_T* pRb, uint16_t readPointer, uint16_t* pResult);
OXEL_STATUS_T oxel_rbWpGet(OXEL_RB_T* pRb, uint16_t* pWp);
OXEL_BOOL_T oxel_rbTouched(OXEL_RB_T* pRb);
OXEL_STATUS_T oxel_rbReaderReg(OXEL_RB_READER_T** ppReader, OXEL_RB_T* pRb, OXEL_RB_READER_CB fnctCb);
OXEL_STATUS_T oxel_rbReaderGet(OXEL_RB_READER_T* pHdlReader, void* pBuffer, uint16_t* pBufferSize);
OXEL_STATUS_T oxel_rbFlush(OXEL_RB_READER_T* pHdlReader);
