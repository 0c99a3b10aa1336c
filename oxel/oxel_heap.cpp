#define OXEL_ID OXEL_ID_MEM
#include "oxel_includes.h"
#include "oxel_heap.h"

#include <cstring>

// The blocks tile the region without gaps, from the first block up to the
// end block; the free ones are also linked in address order, from the start
// marker (outside the region) to the end block. Two free blocks are never
// neighbours: a freed block merges with both.

namespace {

constexpr uint32_t HDR = sizeof(OXEL_HEAP_BLOCK_T);
// The first block starts this far into the region.
constexpr uint32_t FIRST_OFFSET = 8;
// As a link: no block. As a predecessor: the start marker.
constexpr uint32_t NONE = 0;

uint8_t* mpRegion = nullptr;
uint32_t mOffFirst = 0;
OXEL_HEAP_BLOCK_T mStartBlock{};
uint32_t mpEndBlock = 0;         // offset of the end block
uint32_t mpFirstFreeBlock = 0;   // offset; NONE after a split-less allocation
uint32_t mFreeHeapSize = 0;
uint32_t mAllocHeapSize = 0;
uint32_t mCntAllocBlocks = 0;
OXEL_HEAP_STATUS_T mStat{};

// Headers are copied in and out: the region is the caller's bytes.
OXEL_HEAP_BLOCK_T hdrGet(uint32_t off)
{
    OXEL_HEAP_BLOCK_T h;
    std::memcpy(&h, mpRegion + off, HDR);
    return h;
}

void hdrPut(uint32_t off, const OXEL_HEAP_BLOCK_T& h)
{
    std::memcpy(mpRegion + off, &h, HDR);
}

uint32_t nextOf(uint32_t prev)
{
    return (prev == NONE) ? mStartBlock.pNextBlock : hdrGet(prev).pNextBlock;
}

void nextSet(uint32_t prev, uint32_t next)
{
    if (prev == NONE) {
        mStartBlock.pNextBlock = next;
        return;
    }
    OXEL_HEAP_BLOCK_T h = hdrGet(prev);
    h.pNextBlock = next;
    hdrPut(prev, h);
}

// The free block (or the start marker) after which a block at off belongs.
uint32_t freePredecessor(uint32_t off)
{
    uint32_t prev = NONE;
    uint32_t cur = mStartBlock.pNextBlock;
    while (cur != mpEndBlock && cur != NONE && cur < off) {
        prev = cur;
        cur = nextOf(cur);
    }
    return prev;
}

// True when off is the start of a block of the tiling.
bool isBlockStart(uint32_t off)
{
    uint64_t cur = mOffFirst;
    while (cur < off) {
        cur += HDR + hdrGet(static_cast<uint32_t>(cur)).heapBlockSize;
    }
    return cur == off;
}

OXEL_STATUS_T oxel_heapBlockInsert(uint32_t offBlock)
{
    if (offBlock == NONE) {
        oxel_logErr("block to insert is null");
        return OXEL_ERR_NULL_POINTER;
    }
    const uint32_t prev = freePredecessor(offBlock);
    OXEL_HEAP_BLOCK_T h = hdrGet(offBlock);
    h.pNextBlock = nextOf(prev);
    hdrPut(offBlock, h);
    nextSet(prev, offBlock);
    if (mpFirstFreeBlock == NONE || mpFirstFreeBlock >= offBlock) {
        mpFirstFreeBlock = offBlock;
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_heapBlockMerge(uint32_t offBlock)
{
    if (offBlock == NONE) {
        oxel_logErr("block to merge is null");
        return OXEL_ERR_NULL_POINTER;
    }
    uint32_t off = offBlock;
    OXEL_HEAP_BLOCK_T h = hdrGet(off);
    // The start marker lies outside the region: never a neighbour.
    const uint32_t prev = freePredecessor(off);
    if (prev != NONE) {
        OXEL_HEAP_BLOCK_T hp = hdrGet(prev);
        if (prev + HDR + hp.heapBlockSize == off) {
            hp.heapBlockSize += h.heapBlockSize + HDR;
            hp.pNextBlock = h.pNextBlock;
            hdrPut(prev, hp);
            if (mpFirstFreeBlock == off) {
                mpFirstFreeBlock = prev;
            }
            off = prev;
            h = hp;
        }
    }
    const uint32_t succ = h.pNextBlock;
    if (succ != mpEndBlock && off + HDR + h.heapBlockSize == succ) {
        const OXEL_HEAP_BLOCK_T hs = hdrGet(succ);
        h.heapBlockSize += hs.heapBlockSize + HDR;
        h.pNextBlock = hs.pNextBlock;
        hdrPut(off, h);
        if (mpFirstFreeBlock == succ) {
            mpFirstFreeBlock = off;
        }
    }
    return OXEL_OK;
}

} // namespace

OXEL_STATUS_T oxel_heapRegionsDefine(OXEL_HEAP_REGION_T* pHeapRegion)
{
    if (pHeapRegion == nullptr || pHeapRegion->pStartAdress == nullptr) {
        oxel_logErr("heap regions not defined");
        return OXEL_ERR_NULL_POINTER;
    }
    const uintptr_t addrFirst = reinterpret_cast<uintptr_t>(pHeapRegion->pStartAdress) + FIRST_OFFSET;
    const uint32_t skip = static_cast<uint32_t>((4 - addrFirst % 4) % 4);
    const size_t size = pHeapRegion->heapRegionSize;
    // Links are 32-bit offsets; the region must hold the lead-in, one block
    // that can serve a request, and the end block.
    if (size > OXEL_MAX_U32) {
        oxel_logErr("heap region too large: %zu bytes", size);
        return OXEL_ERR_PARAM;
    }
    if (size < FIRST_OFFSET + skip + 2 * HDR + OXEL_HEAP_MIN_BLOCK_SIZE) {
        oxel_logErr("heap region too small: %zu bytes", size);
        return OXEL_ERR_PARAM;
    }
    const uint32_t usable = static_cast<uint32_t>(size) - FIRST_OFFSET - skip;
    mpRegion = pHeapRegion->pStartAdress;
    mOffFirst = FIRST_OFFSET + skip;
    mpEndBlock = mOffFirst + usable - HDR;
    hdrPut(mpEndBlock, OXEL_HEAP_BLOCK_T{NONE, 0, 0, 0});
    const uint32_t payload = usable - 2 * HDR;
    hdrPut(mOffFirst, OXEL_HEAP_BLOCK_T{mpEndBlock, 0, 0, payload});
    mStartBlock = OXEL_HEAP_BLOCK_T{mOffFirst, 0, 0, 0};
    mpFirstFreeBlock = mOffFirst;
    mFreeHeapSize = payload;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_heapAlloc(OXEL_ID_T id, void** ppRetBlock, size_t wantedSize)
{
    UNUSEDARG(id);
    if (ppRetBlock == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    // Bounded by the usable size first, so the sum below cannot wrap.
    const bool flgFits = mpRegion != nullptr && wantedSize <= mpEndBlock - mOffFirst;
    const uint64_t reserve =
        (wantedSize < OXEL_HEAP_MIN_BLOCK_SIZE) ? OXEL_HEAP_MIN_BLOCK_SIZE : ((wantedSize + HDR + 3) & ~uint64_t{3});
    uint32_t prev = NONE;
    uint32_t cur = flgFits ? mStartBlock.pNextBlock : mpEndBlock;
    OXEL_HEAP_BLOCK_T h{};
    while (cur != mpEndBlock && cur != NONE) {
        h = hdrGet(cur);
        if (h.heapBlockSize >= reserve) {
            break;
        }
        prev = cur;
        cur = h.pNextBlock;
    }
    if (cur == mpEndBlock || cur == NONE) {
        oxel_logErr("can't allocate any more heap memory");
        return OXEL_ERROR;
    }
    const uint32_t res32 = static_cast<uint32_t>(reserve);
    if (h.heapBlockSize - res32 > OXEL_HEAP_MIN_BLOCK_SIZE) {
        const uint32_t offSplit = cur + HDR + res32;
        hdrPut(offSplit, OXEL_HEAP_BLOCK_T{h.pNextBlock, 0, 0, h.heapBlockSize - res32 - HDR});
        nextSet(prev, offSplit);
        mpFirstFreeBlock = offSplit;
        h.heapBlockSize = res32;
    } else {
        nextSet(prev, h.pNextBlock);
        mpFirstFreeBlock = NONE;
    }
    h.pNextBlock = NONE;
    hdrPut(cur, h);
    mAllocHeapSize += h.heapBlockSize + HDR;
    mFreeHeapSize -= h.heapBlockSize + HDR;
    mCntAllocBlocks++;
    oxel_logDbg("allocated: %u Byte in %u Blocks, free: %u Byte", static_cast<unsigned>(mAllocHeapSize),
                static_cast<unsigned>(mCntAllocBlocks), static_cast<unsigned>(mFreeHeapSize));
    *ppRetBlock = mpRegion + cur + HDR;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_heapFree(void* pBlock)
{
    if (pBlock == nullptr) {
        oxel_logWarn("block to free is null");
        return OXEL_OK;
    }
    // Checked before a header is touched: a foreign pointer or a second free
    // would otherwise corrupt the free list.
    const uintptr_t addr = reinterpret_cast<uintptr_t>(pBlock);
    const uintptr_t base = reinterpret_cast<uintptr_t>(mpRegion);
    if (mpRegion == nullptr || addr < base + mOffFirst + HDR || addr >= base + mpEndBlock ||
        !isBlockStart(static_cast<uint32_t>(addr - base) - HDR)) {
        oxel_logErr("block to free is not a heap block");
        return OXEL_ERR_PARAM;
    }
    const uint32_t off = static_cast<uint32_t>(addr - base) - HDR;
    const OXEL_HEAP_BLOCK_T h = hdrGet(off);
    if (h.pNextBlock != NONE) {
        oxel_logErr("block to free is already free");
        return OXEL_ERR_PARAM;
    }
    mAllocHeapSize -= h.heapBlockSize + HDR;
    mFreeHeapSize += h.heapBlockSize + HDR;
    mCntAllocBlocks--;
    oxel_logDbg("allocated: %u Byte, free: %u Byte", static_cast<unsigned>(mAllocHeapSize),
                static_cast<unsigned>(mFreeHeapSize));
    const OXEL_STATUS_T res = oxel_heapBlockInsert(off);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    return oxel_heapBlockMerge(off);
}

OXEL_STATUS_T oxel_heapStatusGet(OXEL_HEAP_STATUS_T** ppStatus)
{
    if (ppStatus == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    mStat.mTotalHeapSize = mFreeHeapSize + mAllocHeapSize;
    mStat.mHeapSizeUsed = mAllocHeapSize;
    mStat.mCntBlocksUsed = static_cast<uint8_t>(mCntAllocBlocks > 255 ? 255 : mCntAllocBlocks);
    *ppStatus = &mStat;
    return OXEL_OK;
}
