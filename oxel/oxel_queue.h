// Network buffers, pools and queues. Every frame and datagram lives in an
// OXEL_BUFFER_T from one of three pools (128, 512, 1536 bytes), created
// during start-up and never freed. One queue type serves as pool and as
// hand-over queue between threads.
//
// Whoever holds a buffer owns it. A taken buffer keeps the old content of
// its data area: a writer of a frame or datagram writes every byte up to
// dataLen, reserved fields and padding included, so no stale bytes go on
// the wire.
//
// Lock order: a buffer's lock before its queue's lock.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"
#include "oxel_cm.h"

struct OXEL_LOCK_T;
struct OXEL_QUEUE_T;
struct OXEL_BUFFER_T;
struct OXEL_ETH_BUF_HANDLER_T;

constexpr uint32_t OXEL_QUEUE_FLG_NONE = 0;
constexpr uint32_t OXEL_QUEUE_FLG_TX = 1;            // with a driver for transmission: releases refused
constexpr uint32_t OXEL_QUEUE_FLG_NO_RELEASE = 2;    // releases ignored, the keeper keeps it
constexpr uint32_t OXEL_QUEUE_FLG_VLAN = 4;          // the frame carried a VLAN tag
constexpr uint32_t OXEL_QUEUE_FLG_KEEP_CONTENT = 8;
constexpr uint32_t OXEL_QUEUE_FLG_USED = 0x10;       // taken from its pool
constexpr uint32_t OXEL_QUEUE_FLG_TIMESTAMP = 0x20;

// One-shot: cleared before it is called; the callback then owns the buffer.
using OXEL_QUEUE_CB_REL_T = OXEL_STATUS_T (*)(OXEL_BUFFER_T* pBuf, void* pArg);

struct OXEL_BUFFER_T {
    OXEL_BUFFER_T* pNext;          // link while in a queue (queue lock)
    OXEL_LOCK_T* pMtx;             // guards flags, pQueue, relCb, pArg
    uint16_t bufSize;
    uint16_t dataLen;
    std::atomic<uint32_t> flags;   // also read without the lock
    uint8_t* ptrData;              // aligned to 4; NULL when bufSize is 0
    OXEL_QUEUE_T* pOrigQueue;      // the pool that created it
    OXEL_QUEUE_T* pQueue;          // where a release puts it
    OXEL_ID_T usage;
    uint32_t netPort;
    uint16_t etherType;
    OXEL_ETH_BUF_HANDLER_T* pEthBufHdlr;
    OXEL_QUEUE_CB_REL_T relCb;
    void* pArg;
    uint64_t tsSec;
    uint32_t tsNsec;
    // The queue the buffer is linked in now (NULL: none), so appending a
    // buffer that still lies in a queue is caught before a list is broken.
    std::atomic<OXEL_QUEUE_T*> pQueueLinked;
};

struct OXEL_QUEUE_T {
    OXEL_LOCK_T* pMutex;
    uint16_t cnt;
    uint16_t size;
    std::atomic<uint8_t> flagEmpty;  // read without the lock
    std::atomic<uint8_t> flagFull;   // cnt >= size
    OXEL_BUFFER_T* pBufList;         // head, first in first out
    OXEL_BUFFER_T* pBufTail;         // so an append does not walk the list
};

enum OXEL_QUEUE_POOL_T : uint8_t {
    OXEL_QUEUE_POOL_SMALL = 0,
    OXEL_QUEUE_POOL_MED = 1,
    OXEL_QUEUE_POOL_BIG = 2,
};
constexpr uint32_t OXEL_QUEUE_POOL_NUM = 3;
constexpr uint16_t OXEL_QUEUE_SMALL_SIZE = 128;
constexpr uint16_t OXEL_QUEUE_MED_SIZE = 512;
constexpr uint16_t OXEL_QUEUE_BIG_SIZE = 1536;
constexpr uint16_t OXEL_QUEUE_SMALL_NUM = 0;
constexpr uint16_t OXEL_QUEUE_MED_NUM = 0;
constexpr uint16_t OXEL_QUEUE_BIG_NUM = 0;

struct OXEL_QUEUE_POOL_DESC_T {
    uint8_t pool;
    uint16_t cntBuf;          // buffers created for the pool
    uint16_t sizeBuf;         // nominal buffer size
    uint16_t reqBufCntFixed;  // sum of the fixed requests
    uint16_t reqBufCntTemp;   // largest temporary request
};

// Configuration module 42: sizes and numbers of the buffers created for the
// pools at start-up.
#define OXEL_QUEUE_CM_VARS(ROW)                                                                        \
    ROW(QUEUE_CM_VAR_SMALLBUFSIZE, OXEL_CM_INT16, 2, nullptr, nullptr)                                 \
    ROW(QUEUE_CM_VAR_SMALLBUFNUM, OXEL_CM_INT16, 2, nullptr, nullptr)                                  \
    ROW(QUEUE_CM_VAR_MEDBUFSIZE, OXEL_CM_INT16, 2, nullptr, nullptr)                                   \
    ROW(QUEUE_CM_VAR_MEDBUFNUM, OXEL_CM_INT16, 2, nullptr, nullptr)                                    \
    ROW(QUEUE_CM_VAR_BIGBUFSIZE, OXEL_CM_INT16, 2, nullptr, nullptr)                                   \
    ROW(QUEUE_CM_VAR_BIGBUFNUM, OXEL_CM_INT16, 2, nullptr, nullptr)
OXEL_CM_VARIDS(OXEL_QUEUE_CM_VAR_ID_T, OXEL_QUEUE_CM_VARS);

// Start-up.
OXEL_STATUS_T oxel_queuePoolInitPre(void);
OXEL_STATUS_T oxel_queueRegCmVars(void);
OXEL_STATUS_T oxel_queueCmModReg(void);
OXEL_STATUS_T oxel_queueCmModAdd(void);
OXEL_STATUS_T oxel_queueCmVarsInit(void);
OXEL_STATUS_T oxel_queuePoolInit(void);

// Pools.
OXEL_STATUS_T oxel_queuePoolBufsReq(OXEL_ID_T usageId, uint32_t bufSize, uint16_t numBufFixed, uint16_t numBufTemp);
OXEL_STATUS_T oxel_queuePoolGetBuf(OXEL_BUFFER_T** ppBuf, uint32_t sizeMin, OXEL_ID_T usage);
// Read-only view of a pool (start-up report, tests); NULL for a bad index.
const OXEL_QUEUE_POOL_DESC_T* oxel_queuePoolDescGet(uint32_t pool);
OXEL_QUEUE_T* oxel_queuePoolQueueGet(uint32_t pool);

// Queues.
OXEL_STATUS_T oxel_queueInit(OXEL_QUEUE_T** ppQueue, uint16_t numElemMax, uint16_t numElem, uint16_t bufSize);
OXEL_STATUS_T oxel_queuePoolBufferAdd(OXEL_QUEUE_T* pQueue, uint16_t bufSize, uint16_t numElem);
OXEL_STATUS_T oxel_queueAddElem(OXEL_QUEUE_T* pQueue, OXEL_BUFFER_T* pElem);
OXEL_STATUS_T oxel_queueGetElem(OXEL_QUEUE_T* pQueue, OXEL_BUFFER_T** pMem);
OXEL_BOOL_T oxel_queueIsFull(OXEL_QUEUE_T* pQueue);
OXEL_BOOL_T oxel_queueIsEmpty(OXEL_QUEUE_T* pQueue);

// Buffers.
OXEL_STATUS_T oxel_queueGetNewBuf(OXEL_BUFFER_T** ppBuf, OXEL_QUEUE_T* pQueue, OXEL_ID_T usage);
OXEL_STATUS_T oxel_queueReleaseBuf(OXEL_BUFFER_T** ppBuf);
OXEL_STATUS_T oxel_queueReleaseBufToNewQueue(OXEL_QUEUE_T* pQueue, OXEL_BUFFER_T** ppBuf);
OXEL_STATUS_T oxel_queueReleaseBufToOrigQueue(OXEL_BUFFER_T** ppBuf);
// Clears flags and releases in one step under the buffer's lock: a keeper
// that clears NO_RELEASE and a transmitter that clears TX may both do so at
// the same moment, and exactly one of them then returns the buffer.
OXEL_STATUS_T oxel_queueFlagsClrRelease(OXEL_BUFFER_T** ppBuf, uint32_t flags);
void oxel_queueSetReleaseCallback(OXEL_BUFFER_T* pBuf, OXEL_QUEUE_CB_REL_T relCb, void* pArg);
void oxel_queueFlagsSet(OXEL_BUFFER_T* pBuf, uint32_t flags);
void oxel_queueFlagsClr(OXEL_BUFFER_T* pBuf, uint32_t flags);
OXEL_BOOL_T oxel_queueFlagsGet(OXEL_BUFFER_T* pBuf, uint32_t flags);
