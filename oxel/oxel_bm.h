// Bit-map allocator: hands out numbered bits round-robin. No lock: callers
// serialise.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"

// Bit n is bit n mod 8 (least significant first) of byte n / 8; set = taken.
struct OXEL_BM_T {
    uint32_t numBits;
    uint32_t pos;      // where the next search starts
    uint8_t* pBits;    // ceil(numBits / 8) bytes
};

// A map of 0 bits is refused (OXEL_ERR_PARAM).
OXEL_STATUS_T oxel_bmAlloc(OXEL_BM_T** ppBm, uint32_t numBits);
OXEL_STATUS_T oxel_bmBitReq(OXEL_BM_T* pBm, uint32_t* pNumBit);
// Bit numbers from numBits up are refused (OXEL_ERR_PARAM).
OXEL_STATUS_T oxel_bmBitReqSpec(OXEL_BM_T* pBm, uint32_t numBit);
OXEL_STATUS_T oxel_bmBitRel(OXEL_BM_T* pBm, uint32_t numBit);
