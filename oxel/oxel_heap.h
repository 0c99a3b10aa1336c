// First-fit heap over one memory region that the caller provides, for
// drivers and applications that return what they take. No lock: callers
// serialise.
//
// Payloads are 4-aligned on every host, also where pointers are 8 bytes: a
// caller that keeps 8-byte values in a payload copies them with memcpy.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"

constexpr uint32_t OXEL_HEAP_MIN_BLOCK_SIZE = 64;

struct OXEL_HEAP_REGION_T {
    uint8_t* pStartAdress;
    size_t heapRegionSize;  // bytes
};

// The header in front of every block, 12 bytes on every host: the links are
// offsets from the region's start, not pointers. Offset 0 never names a block
// (the first one starts 8 bytes in), so it stands for "none".
struct OXEL_HEAP_BLOCK_T {
    uint32_t pNextBlock;     // next free block in address order; 0 while allocated
    OXEL_ID_T id;            // not filled
    uint16_t reserved;
    uint32_t heapBlockSize;  // payload bytes, without the header
};
static_assert(sizeof(OXEL_HEAP_BLOCK_T) == 12);

// Filled from the running counters at each oxel_heapStatusGet.
struct OXEL_HEAP_STATUS_T {
    uint32_t mTotalHeapSize;  // free plus allocated, headers of allocated blocks included
    uint32_t mHeapSizeUsed;   // allocated payloads and their headers
    uint8_t mCntBlocksUsed;   // allocated blocks, saturating at 255
};

OXEL_STATUS_T oxel_heapRegionsDefine(OXEL_HEAP_REGION_T* pHeapRegion);
OXEL_STATUS_T oxel_heapAlloc(OXEL_ID_T id, void** ppRetBlock, size_t wantedSize);
OXEL_STATUS_T oxel_heapFree(void* pBlock);
OXEL_STATUS_T oxel_heapStatusGet(OXEL_HEAP_STATUS_T** ppStatus);
