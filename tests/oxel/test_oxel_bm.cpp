// Bit-map allocator: round-robin order, explicit requests, releases, and the
// refusals of empty maps and bit numbers outside the map.
#include "oxel_includes.h"
#include "oxel_bm.h"
#include "oxel_test_support.h"
#include "../protos/lm_emit/oxel_lm_capture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A refused allocation is recorded but does not stop the helper, so the caller can get nullptr
// back.
OXEL_BM_T* makeMap(uint32_t numBits)
{
    OXEL_BM_T* pBm = nullptr;
    EXPECT_EQ(oxel_bmAlloc(&pBm, numBits), OXEL_OK);
    return pBm;
}

// The preset 0xffffffff is no bit of the ten-bit maps used here, so a request that leaves n
// unwritten cannot pass for a valid number.
uint32_t take(OXEL_BM_T* pBm)
{
    uint32_t n = 0xffffffffu;
    EXPECT_EQ(oxel_bmBitReq(pBm, &n), OXEL_OK);
    return n;
}

TEST(OxelBm, AllocSizesTheMap)
{
    struct Case {
        uint32_t numBits;
        uint32_t bytes;
    };
    // Bytes are the bits divided by 8, rounded up: 17 bits need 3. For 0xfffffff9 the answer is
    // 0x20000000, but adding 7 in 32 bits first would wrap to 0.
    const Case cases[] = {{1, 1}, {8, 1}, {9, 2}, {10, 2}, {16, 2}, {17, 3}, {0xfffffff9u, 0x20000000u}};
    for (const Case& c : cases) {
        OXEL_BM_T* pBm = nullptr;
        if (c.bytes > 4096) {
            // Far beyond the static area: refused with the byte count, not wrapped to a small map.
            EXPECT_EQ(oxel_bmAlloc(&pBm, c.numBits), OXEL_ERR_ALLOC);
            EXPECT_EQ(pBm, nullptr);
            continue;
        }
        pBm = makeMap(c.numBits);
        ASSERT_NE(pBm, nullptr);
        EXPECT_EQ(pBm->numBits, c.numBits);
        EXPECT_EQ(pBm->pos, 0u);
        EXPECT_EQ(std::vector<uint8_t>(pBm->pBits, pBm->pBits + c.bytes), std::vector<uint8_t>(c.bytes, 0));
    }
    OXEL_BM_T* pBm = nullptr;
    EXPECT_EQ(oxel_bmAlloc(&pBm, 0), OXEL_ERR_PARAM);
    EXPECT_EQ(pBm, nullptr);
    EXPECT_EQ(oxel_bmAlloc(nullptr, 8), OXEL_ERR_NULL_POINTER);
}

TEST(OxelBm, RoundRobin)
{
    OXEL_BM_T* pBm = makeMap(10);
    for (uint32_t i = 0; i < 10; i++) {
        EXPECT_EQ(take(pBm), i);
    }
    // Ten taken bits fill the first byte and the two low bits of the second; the six spare bits
    // stay clear.
    EXPECT_EQ(pBm->pBits[0], 0xff);
    EXPECT_EQ(pBm->pBits[1], 0x03);
    // The 77 shows that a refused request leaves the output alone.
    uint32_t n = 77;
    EXPECT_EQ(oxel_bmBitReq(pBm, &n), OXEL_ERR_ALLOC);
    EXPECT_EQ(n, 77u);
    EXPECT_EQ(pBm->pos, 0u);

    ASSERT_EQ(oxel_bmBitRel(pBm, 4), OXEL_OK);
    EXPECT_EQ(pBm->pBits[0], 0xef);
    EXPECT_EQ(take(pBm), 4u);
    EXPECT_EQ(pBm->pos, 5u);
    // The search starts after the last one handed out, then wraps.
    ASSERT_EQ(oxel_bmBitRel(pBm, 2), OXEL_OK);
    ASSERT_EQ(oxel_bmBitRel(pBm, 7), OXEL_OK);
    // The last release set pos to the bit it freed. The next request therefore takes 7, and the
    // one after passes the taken 8 and 9 and wraps to 2.
    EXPECT_EQ(pBm->pos, 7u);
    EXPECT_EQ(take(pBm), 7u);
    EXPECT_EQ(take(pBm), 2u);
    EXPECT_EQ(pBm->pos, 3u);
    // The last bit wraps pos to 0.
    ASSERT_EQ(oxel_bmBitRel(pBm, 9), OXEL_OK);
    EXPECT_EQ(take(pBm), 9u);
    EXPECT_EQ(pBm->pos, 0u);
}

TEST(OxelBm, SpecificRequestsAndReleases)
{
    OXEL_BM_T* pBm = makeMap(10);
    EXPECT_EQ(oxel_bmBitReqSpec(pBm, 0), OXEL_OK);
    EXPECT_EQ(oxel_bmBitReqSpec(pBm, 9), OXEL_OK);
    EXPECT_EQ(oxel_bmBitReqSpec(pBm, 9), OXEL_ERR_ALLOC);
    // Explicit requests do not move pos. The search starts at the taken bit 0 and yields 1.
    EXPECT_EQ(pBm->pos, 0u);
    EXPECT_EQ(take(pBm), 1u);

    struct Case {
        const char* name;
        uint32_t bit;
    };
    // Bit 15 lies inside the map's second byte, so a check by whole bytes would let it through.
    const Case outside[] = {{"numBits", 10}, {"the rest of the last byte", 15}, {"far outside", 0xffffffffu}};
    for (const Case& c : outside) {
        EXPECT_EQ(oxel_bmBitReqSpec(pBm, c.bit), OXEL_ERR_PARAM) << c.name;
        EXPECT_EQ(oxel_bmBitRel(pBm, c.bit), OXEL_ERR_PARAM) << c.name;
    }
    // Only bit 9 is set here, so the refused calls changed nothing.
    EXPECT_EQ(pBm->pBits[1], 0x02);
    EXPECT_EQ(oxel_bmBitReq(nullptr, nullptr), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_bmBitReqSpec(nullptr, 0), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_bmBitRel(nullptr, 0), OXEL_ERR_NULL_POINTER);
}

TEST(OxelBm, ReleasingAFreeBitIsLogged)
{
    lmTestEmitInit();
    OXEL_BM_T* pBm = makeMap(10);
    EXPECT_EQ(oxel_bmBitRel(pBm, 3), OXEL_ERR_PARAM);
    EXPECT_EQ(pBm->pos, 0u);
    // The whole list is compared, so a second message would fail too.
    EXPECT_EQ(lmTestMessages(), (std::vector<LmMessage>{{86, 'E', "bit already released"}}));
}

} // namespace
