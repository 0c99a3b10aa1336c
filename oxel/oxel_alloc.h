// The framework's only allocator: a bump allocator over one static area that
// is closed when start-up ends.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"

constexpr uint32_t OXEL_CONFIG_HEAP_SIZE = 262144;

struct OXEL_LOCK_T;

// Blocks are handed out by offset, so the area's own alignment (8) is what
// an alignment request relies on.
struct OXEL_MEM_AREA_T {
    uint32_t used;
    uint32_t cnt;
    OXEL_LOCK_T* pLock;
    alignas(8) uint8_t area[OXEL_CONFIG_HEAP_SIZE];
};

using OXEL_MEM_DENY_HANDLE_T = uint32_t;

// The alignment of the plain allocations: 4 on the 32-bit board; on a 64-bit
// host the records hold 8-byte pointers, which must not sit at 4 mod 8.
constexpr uint32_t OXEL_MEM_ALIGN_DEFAULT = (sizeof(void*) > 4) ? 8 : 4;

// pMem is the address of the caller's pointer variable.
OXEL_STATUS_T oxel_memAllocAlignImpl(OXEL_ID_T id, void* pMem, uint32_t memLen, uint32_t align);
OXEL_STATUS_T oxel_memAllocImpl(OXEL_ID_T id, void* pMem, uint32_t memLen);
OXEL_STATUS_T oxel_memCallocImpl(OXEL_ID_T id, void* pMem, uint32_t memLen);
OXEL_STATUS_T oxel_memCallocAlignImpl(OXEL_ID_T id, void* pMem, uint32_t memLen, uint32_t align);

#define oxel_memAlloc(ptr, len) oxel_memAllocImpl(OXEL_ID_MEM, (ptr), (len))
#define oxel_memCalloc(ptr, len) oxel_memCallocImpl(OXEL_ID_MEM, (ptr), (len))
#define oxel_memAllocAlign(ptr, len, align) oxel_memAllocAlignImpl(OXEL_ID_MEM, (ptr), (len), (align))
#define oxel_memCallocAlign(ptr, len, align) oxel_memCallocAlignImpl(OXEL_ID_MEM, (ptr), (len), (align))

OXEL_STATUS_T oxel_memFree(void* pMem);
OXEL_STATUS_T oxel_memInitPre(void);
OXEL_STATUS_T oxel_memInit(void);
void oxel_memInitDone(void);
OXEL_STATUS_T oxel_memDenyDelayHandleGet(OXEL_MEM_DENY_HANDLE_T* pHdl);
OXEL_STATUS_T oxel_memDenyDelayHandleRelease(OXEL_MEM_DENY_HANDLE_T hdl);

// Read-only view of the area's figures (start-up report, tests).
const OXEL_MEM_AREA_T* oxel_memAreaGet(void);
// The closing report's usage figure: 100 minus the whole percent still free.
uint32_t oxel_memUsedPercent(uint32_t used);
