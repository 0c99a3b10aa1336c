// Keeps track of which numbers are taken, one bit each. An open request searches from the stored
// position to the end and then once from the start; a release moves the position back, so the
// freed number is the first one tried next. Maps come from the start-up allocator and are not
// given back.
#define OXEL_ID OXEL_ID_BM
#include "oxel_includes.h"
#include "oxel_bm.h"

namespace {

bool bitTaken(const OXEL_BM_T* pBm, uint32_t n)
{
    return (pBm->pBits[n / 8] & (1u << (n % 8))) != 0;
}

void bitTake(OXEL_BM_T* pBm, uint32_t n)
{
    pBm->pBits[n / 8] = static_cast<uint8_t>(pBm->pBits[n / 8] | (1u << (n % 8)));
}

// The common refusals of a bit number.
OXEL_STATUS_T bitNumCheck(const OXEL_BM_T* pBm, uint32_t numBit)
{
    if (pBm == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    return (numBit < pBm->numBits) ? OXEL_OK : OXEL_ERR_PARAM;
}

// First free bit in [from, to); to when none.
uint32_t bitFindFree(const OXEL_BM_T* pBm, uint32_t from, uint32_t to)
{
    for (uint32_t n = from; n < to; n++) {
        if (!bitTaken(pBm, n)) {
            return n;
        }
    }
    return to;
}

} // namespace

OXEL_STATUS_T oxel_bmAlloc(OXEL_BM_T** ppBm, uint32_t numBits)
{
    if (ppBm == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    // An empty map would make every search endless and pos mod 0 undefined.
    if (numBits == 0) {
        return OXEL_ERR_PARAM;
    }
    OXEL_BM_T* pBm = nullptr;
    OXEL_STATUS_T res = oxel_memCalloc(&pBm, sizeof(OXEL_BM_T));
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_BM, 84, 84, 0, 0, OXEL_LOG_SEV_ERROR, "failed to allocate bitmap structure");
        oxel_lmLogFinish();
        return res;
    }
    // Rounded up without numBits + 7, which wraps near the top.
    const uint32_t cntBytes = numBits / 8 + ((numBits % 8 != 0) ? 1 : 0);
    // 10 bits need 1 + 1 = 2 bytes. Zeroed memory means that each bit starts free.
    res = oxel_memCalloc(&pBm->pBits, cntBytes);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_BM, 85, 85, 4, 0, OXEL_LOG_SEV_ERROR, "failed to allocate $1 bytes");
        oxel_lmLogParamUINT32(cntBytes);
        oxel_lmLogFinish();
        return res;
    }
    // Filled in before the pointer is handed over, so on failure the caller's variable stays
    // untouched.
    pBm->numBits = numBits;
    pBm->pos = 0;
    *ppBm = pBm;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_bmBitReq(OXEL_BM_T* pBm, uint32_t* pNumBit)
{
    if (pBm == nullptr || pNumBit == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    const uint32_t pos = (pBm->pos < pBm->numBits) ? pBm->pos : 0;
    uint32_t n = bitFindFree(pBm, pos, pBm->numBits);
    // Nothing free from pos on, so the part before it is tried. With 8 bits and pos 6 that is bits
    // 0 to 5; with pos 0 the range is empty, the search returns 0 and the map is full.
    if (n == pBm->numBits) {
        n = bitFindFree(pBm, 0, pos);
        if (n == pos) {
            return OXEL_ERR_ALLOC;
        }
    }
    bitTake(pBm, n);
    // Wraps after the last bit: with 8 bits, taking bit 7 puts the next search at 0.
    pBm->pos = (n + 1) % pBm->numBits;
    *pNumBit = n;
    return OXEL_OK;
}

// Leaves pos alone, so asking for a given bit does not disturb the round-robin order.
OXEL_STATUS_T oxel_bmBitReqSpec(OXEL_BM_T* pBm, uint32_t numBit)
{
    const OXEL_STATUS_T res = bitNumCheck(pBm, numBit);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    if (bitTaken(pBm, numBit)) {
        return OXEL_ERR_ALLOC;
    }
    bitTake(pBm, numBit);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_bmBitRel(OXEL_BM_T* pBm, uint32_t numBit)
{
    const OXEL_STATUS_T res = bitNumCheck(pBm, numBit);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // A second release is refused before pos is touched, so it cannot steer the next search.
    if (!bitTaken(pBm, numBit)) {
        oxel_lmLog(OXEL_ID_BM, 86, 86, 0, 0, OXEL_LOG_SEV_ERROR, "bit already released");
        oxel_lmLogFinish();
        return OXEL_ERR_PARAM;
    }
    pBm->pBits[numBit / 8] = static_cast<uint8_t>(pBm->pBits[numBit / 8] & ~(1u << (numBit % 8)));
    pBm->pos = numBit;
    return OXEL_OK;
}
