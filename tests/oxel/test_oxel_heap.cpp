// Heap over a test-owned region: the block figures as allocate and free
// sequences, the refusals, and a random sequence against a model of the
// tiling. The blocks are read back from the region (12-byte headers: link,
// id, payload size), so every step checks the free list's links as well.
#include "oxel_includes.h"
#include "oxel_heap.h"
#include "oxel_test_support.h"
#include "../protos/lm_emit/oxel_lm_capture.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t HDR = 12;

// One block as read from the region or kept by the model. The defaulted comparison lets whole
// tilings be compared in one check.
struct Tile {
    uint32_t off;   // header offset from the region start
    uint32_t size;  // payload
    bool free;
    bool operator==(const Tile&) const = default;
};

class Region {
public:
    explicit Region(size_t size, size_t misalign = 0) : mBuf(size + misalign + 8), mSize(size)
    {
        // The vector's storage is at least 8-aligned.
        mpStart = mBuf.data() + misalign;
        // The first header follows the 8 start bytes, moved up to the next multiple of 4. With
        // misalign 1 the address after the start bytes is 1 past a multiple of 4, so 3 is added
        // and the first header lies at offset 11.
        mFirst = 8 + static_cast<uint32_t>((4 - (reinterpret_cast<uintptr_t>(mpStart) + 8) % 4) % 4);
    }
    OXEL_STATUS_T define()
    {
        OXEL_HEAP_REGION_T r{mpStart, mSize};
        return oxel_heapRegionsDefine(&r);
    }
    uint8_t* start() const { return mpStart; }
    uint32_t first() const { return mFirst; }
    // The end block is a bare header in the last 12 bytes, at offset 1012 for a region of 1024. A
    // size below 12 wraps around, so use this only once define() has accepted the region.
    uint32_t end() const { return static_cast<uint32_t>(mSize) - HDR; }
    uint32_t offOf(const void* p) const { return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - mpStart); }

    OXEL_HEAP_BLOCK_T hdr(uint32_t off) const
    {
        OXEL_HEAP_BLOCK_T h;
        // Copied rather than read through a cast pointer, because a header need not be aligned:
        // with misalign 1 and size 1024 the end block's header lies at an odd address. The result
        // is a snapshot that later heap calls do not change.
        std::memcpy(&h, mpStart + off, HDR);
        return h;
    }

    // The tiling from the first block to the end block; fails the test when
    // a free block's link does not name the next free block (or the end
    // block) or an allocated block carries a link.
    std::vector<Tile> tiles() const
    {
        std::vector<Tile> v;
        uint32_t off = mFirst;
        while (off < end()) {
            const OXEL_HEAP_BLOCK_T h = hdr(off);
            // A link of 0 marks an allocated block. A free block never has 0, since the last one
            // links to the end block, whose offset is not 0.
            v.push_back({off, h.heapBlockSize, h.pNextBlock != 0});
            off += HDR + h.heapBlockSize;
        }
        EXPECT_EQ(off, end()) << "blocks do not end at the end block";
        const OXEL_HEAP_BLOCK_T e = hdr(end());
        EXPECT_EQ(e.pNextBlock, 0u);
        EXPECT_EQ(e.heapBlockSize, 0u);
        // Walks backwards so that the expected link is already known at each free block: the end
        // block for the highest one, then the free block just passed. Allocated blocks in between
        // are skipped. A mismatch fails the test but the tiling is still returned.
        uint32_t nextFree = end();
        for (auto it = v.rbegin(); it != v.rend(); ++it) {
            const OXEL_HEAP_BLOCK_T h = hdr(it->off);
            if (it->free) {
                EXPECT_EQ(h.pNextBlock, nextFree) << "free block at " << it->off;
                nextFree = it->off;
            }
        }
        return v;
    }

    std::vector<uint32_t> freeSizes() const
    {
        std::vector<uint32_t> v;
        for (const Tile& t : tiles()) {
            if (t.free) {
                v.push_back(t.size);
            }
        }
        return v;
    }

private:
    std::vector<uint8_t> mBuf;
    size_t mSize;
    uint8_t* mpStart;
    uint32_t mFirst;
};

// Returns a copy, so a figure taken before some heap calls can be compared with one taken after
// them. If the call yields no pointer, the test fails and all figures are zero.
OXEL_HEAP_STATUS_T status()
{
    OXEL_HEAP_STATUS_T* p = nullptr;
    EXPECT_EQ(oxel_heapStatusGet(&p), OXEL_OK);
    return (p != nullptr) ? *p : OXEL_HEAP_STATUS_T{};
}

// A refused request fails the test without ending it and gives null, so a caller about to use the
// block has to check for that itself.
void* alloc(size_t n)
{
    void* p = nullptr;
    EXPECT_EQ(oxel_heapAlloc(OXEL_ID_APPL, &p, n), OXEL_OK) << n;
    return p;
}

// 1024 bytes less 8 start bytes and two headers of 12 leave 992. Allocation figures carry over
// from one region to the next, so the zeros also require that nothing was allocated before this
// test.
TEST(OxelHeap, FreshRegionOfOneFreeBlock)
{
    Region r(1024);
    ASSERT_EQ(r.define(), OXEL_OK);
    EXPECT_EQ(r.tiles(), (std::vector<Tile>{{8, 992, true}}));
    const OXEL_HEAP_STATUS_T s = status();
    EXPECT_EQ(s.mTotalHeapSize, 992u);
    EXPECT_EQ(s.mHeapSizeUsed, 0u);
    EXPECT_EQ(s.mCntBlocksUsed, 0u);
}

// Each case on a fresh 1024-byte aligned region (one free block of 992):
// 'a' n allocates n bytes, 'f' i frees the i-th allocation.
struct Op {
    char kind;
    // For 'f' this counts allocations, not operations: in a, a, f 0, a the last one is allocation
    // 2.
    size_t arg;
};
struct SeqCase {
    const char* name;
    std::vector<Op> ops;
    std::vector<uint32_t> takenSizes;  // payload of each allocation, in order
    std::vector<uint32_t> freeSizes;   // free list afterwards, by address
};

TEST(OxelHeap, AllocateAndFreeSequences)
{
    // Requests below 64 reserve 64; others reserve n + 12 rounded up to 4, so 65 gives 77 and then
    // 80. The block is split only if more than 64 bytes would be left, and the new header comes
    // out of that rest: 912 reserves 924, leaves 68 and so a free block of 56, while 916 reserves
    // 928, leaves 64 and gets all 992. In the predecessor case a third allocation fills the
    // region, so the second block has no free successor when it is freed.
    const SeqCase cases[] = {
        {"1 byte reserves 64", {{'a', 1}}, {64}, {992 - 64 - HDR}},
        {"0 bytes reserve 64", {{'a', 0}}, {64}, {916}},
        {"63 bytes reserve 64", {{'a', 63}}, {64}, {916}},
        {"64 bytes reserve 76", {{'a', 64}}, {76}, {992 - 76 - HDR}},
        {"65 bytes reserve 80 (rounded to 4)", {{'a', 65}}, {80}, {992 - 80 - HDR}},
        {"100 bytes take 112 and leave 868", {{'a', 100}}, {112}, {868}},
        {"freeing the 112 merges back to 992", {{'a', 100}, {'f', 0}}, {112}, {992}},
        {"exact fit takes the block whole", {{'a', 980}}, {992}, {}},
        {"a rest of exactly 64 is not split off", {{'a', 916}}, {992}, {}},
        {"a rest of 68 is split off", {{'a', 912}}, {924}, {56}},
        {"first fit splits the lower hole",
         {{'a', 200}, {'a', 100}, {'f', 0}, {'a', 1}},
         {212, 112, 64},
         {212 - 64 - HDR, 992 - 224 - 124}},
        {"a hole with too little over is taken whole",
         {{'a', 100}, {'a', 100}, {'f', 0}, {'a', 1}},
         {112, 112, 112},
         {992 - 2 * 124}},
        {"a hole too small is passed over",
         {{'a', 1}, {'a', 1}, {'f', 0}, {'a', 100}},
         {64, 64, 112},
         {64, 992 - 2 * 76 - 124}},
        {"a freed lowest block stays apart from its allocated neighbour",
         {{'a', 100}, {'a', 100}, {'f', 0}},
         {112, 112},
         {112, 992 - 2 * 124}},
        {"merge with the successor only",
         {{'a', 100}, {'a', 100}, {'f', 1}},
         {112, 112},
         {992 - 124}},
        {"merge with the predecessor only",
         {{'a', 100}, {'a', 100}, {'a', 992 - 2 * 124 - HDR}, {'f', 0}, {'f', 1}},
         {112, 112, 992 - 2 * 124},
         {2 * 112 + HDR}},
        {"merge on both sides",
         {{'a', 100}, {'a', 100}, {'a', 100}, {'f', 0}, {'f', 2}, {'f', 1}},
         {112, 112, 112},
         {992}},
    };
    for (const SeqCase& c : cases) {
        SCOPED_TRACE(c.name);
        Region r(1024);
        ASSERT_EQ(r.define(), OXEL_OK);
        // Blocks left allocated by earlier cases still count in the status, so each case is
        // measured against its own starting figures.
        const OXEL_HEAP_STATUS_T s0 = status();
        std::vector<void*> taken;
        std::vector<uint32_t> sizes;
        uint32_t used = 0;
        for (const Op& op : c.ops) {
            if (op.kind == 'a') {
                void* p = alloc(op.arg);
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
                // The payload starts right behind its 12-byte header. The size comes from there
                // and not from the request, as a block taken whole is larger than what was
                // reserved.
                const uint32_t size = r.hdr(r.offOf(p) - HDR).heapBlockSize;
                sizes.push_back(size);
                taken.push_back(p);
                used += size + HDR;
            } else {
                // Read before the free, because merging can rewrite this header: freeing the 112
                // in front of the free 868 turns it into 112 + 12 + 868 = 992.
                const uint32_t size = r.hdr(r.offOf(taken[op.arg]) - HDR).heapBlockSize;
                ASSERT_EQ(oxel_heapFree(taken[op.arg]), OXEL_OK);
                used -= size + HDR;
            }
        }
        EXPECT_EQ(sizes, c.takenSizes);
        EXPECT_EQ(r.freeSizes(), c.freeSizes);
        const OXEL_HEAP_STATUS_T s = status();
        EXPECT_EQ(s.mHeapSizeUsed - s0.mHeapSizeUsed, used);
        EXPECT_EQ(s.mTotalHeapSize - s0.mTotalHeapSize, 0u);
    }
}

TEST(OxelHeap, RequestsThatCannotFitFailWithoutChange)
{
    Region r(1024);
    ASSERT_EQ(r.define(), OXEL_OK);
    const auto before = r.tiles();
    // 980 is the largest request that fits, as 980 + 12 = 992; 981 rounds up to 996. The huge
    // values catch overflow in that sum: SIZE_MAX - 11 wraps to 0 when 12 is added, SIZE_MAX - 14
    // only when the 3 for rounding follows, and 1 << 32 becomes 0 if cut to 32 bits.
    const size_t cases[] = {981, 1016, 1017, SIZE_MAX, SIZE_MAX - 11, SIZE_MAX - 14, uint64_t{1} << 32};
    for (size_t n : cases) {
        // A marker that no allocation returns, to show that a refused request leaves the caller's
        // pointer as it was.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(oxel_heapAlloc(OXEL_ID_APPL, &p, n), OXEL_ERROR) << n;
        EXPECT_EQ(p, reinterpret_cast<void*>(1)) << n;
    }
    EXPECT_EQ(r.tiles(), before);
    EXPECT_EQ(status().mHeapSizeUsed, 0u);
    // Full: the next one fails as well.
    (void)alloc(980);
    void* p = nullptr;
    EXPECT_EQ(oxel_heapAlloc(OXEL_ID_APPL, &p, 1), OXEL_ERROR);
    EXPECT_EQ(oxel_heapAlloc(OXEL_ID_APPL, nullptr, 1), OXEL_ERR_NULL_POINTER);
}

// Needs a heap for which no region has been defined yet; a successful define() earlier in the same
// state would let the first allocation through.
TEST(OxelHeap, NothingBeforeARegion)
{
    void* p = nullptr;
    EXPECT_EQ(oxel_heapAlloc(OXEL_ID_APPL, &p, 1), OXEL_ERROR);
    uint8_t other[64];
    EXPECT_EQ(oxel_heapFree(other + 12), OXEL_ERR_PARAM);
    EXPECT_EQ(oxel_heapRegionsDefine(nullptr), OXEL_ERR_NULL_POINTER);
    OXEL_HEAP_REGION_T noStart{nullptr, 1024};
    EXPECT_EQ(oxel_heapRegionsDefine(&noStart), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_heapStatusGet(nullptr), OXEL_ERR_NULL_POINTER);
}

TEST(OxelHeap, RegionSizeLimits)
{
    struct Case {
        const char* name;
        size_t size;
        size_t misalign;
        OXEL_STATUS_T expected;
        uint32_t payload;
    };
    // The fixed cost is 8 start bytes and two headers, 24 in all for the headers, so 96 bytes is
    // the smallest region that holds a block of 64. Misaligned by 1, the same 96 bytes lose 3 more
    // to alignment, which leaves 61 and is refused.
    const Case cases[] = {
        {"no room for one block", 8 + 24 + 63, 0, OXEL_ERR_PARAM, 0},
        {"start, one block of 64 and the end block", 8 + 24 + 64, 0, OXEL_OK, 64},
        {"too small once aligned", 8 + 24 + 64, 1, OXEL_ERR_PARAM, 0},
        {"aligned up by 3", 1024, 1, OXEL_OK, 1024 - 8 - 3 - 24},
        {"aligned up by 2", 1024, 2, OXEL_OK, 1024 - 8 - 2 - 24},
        {"empty", 0, 0, OXEL_ERR_PARAM, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Region r(c.size, c.misalign);
        ASSERT_EQ(r.define(), c.expected);
        // A refused region has no blocks to walk. For the empty one end() would wrap to almost 4
        // GiB and the walk would run out of the buffer.
        if (c.expected != OXEL_OK) {
            continue;
        }
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r.start() + r.first()) % 4, 0u);
        EXPECT_EQ(r.freeSizes(), std::vector<uint32_t>{c.payload});
        void* p = alloc(1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
        EXPECT_EQ(oxel_heapFree(p), OXEL_OK);
        // Whether the block was split or, as with the 64-byte one, taken whole, freeing it has to
        // restore the single block.
        EXPECT_EQ(r.freeSizes(), std::vector<uint32_t>{c.payload});
    }
    // Links are 32-bit offsets: a larger region is refused before it is touched.
    uint8_t small[128];
    // The size claims 4 GiB over an array of 128 bytes, so writing an end block for it would land
    // far outside the array.
    OXEL_HEAP_REGION_T huge{small, size_t{1} << 32};
    EXPECT_EQ(oxel_heapRegionsDefine(&huge), OXEL_ERR_PARAM);
}

TEST(OxelHeap, FreeRefusesWhatIsNotAnAllocatedBlock)
{
    Region r(1024);
    ASSERT_EQ(r.define(), OXEL_OK);
    uint8_t* a = static_cast<uint8_t*>(alloc(100));
    uint8_t* b = static_cast<uint8_t*>(alloc(100));
    ASSERT_EQ(oxel_heapFree(a), OXEL_OK);
    const auto before = r.tiles();
    const OXEL_HEAP_STATUS_T s0 = status();
    uint8_t outside[16];
    struct Case {
        const char* name;
        void* p;
    };
    // Headers lie at 8 for a, 132 for b and 256 for the free rest. The pointer b + 112 + 12 is
    // therefore offset 268, the payload of a real block that is free. The end block's payload is
    // offset 1024, one past the region.
    const Case cases[] = {
        {"already free", a},
        {"inside a payload", b + 4},
        {"the header of a block", b - HDR},
        {"the region's start", r.start()},
        {"the end block's payload", r.start() + r.end() + HDR},
        {"another object", outside + 12},
        {"the split-off free block", b + 112 + HDR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oxel_heapFree(c.p), OXEL_ERR_PARAM) << c.name;
    }
    EXPECT_EQ(r.tiles(), before);
    const OXEL_HEAP_STATUS_T s = status();
    EXPECT_EQ(s.mHeapSizeUsed, s0.mHeapSizeUsed);
    EXPECT_EQ(s.mCntBlocksUsed, s0.mCntBlocksUsed);
    EXPECT_EQ(oxel_heapFree(nullptr), OXEL_OK);
    EXPECT_EQ(oxel_heapFree(b), OXEL_OK);
    // Freeing b joins the free block below and the rest above, 112 + 12 + 112 + 12 + 744 = 992,
    // which also shows that the refused calls left the links usable.
    EXPECT_EQ(r.freeSizes(), std::vector<uint32_t>{992});
}

// The three lines match the three calls after define() in order, so a successful define() adds
// none. Freeing null returns OK and still logs a warning.
TEST(OxelHeap, MessagesOfRefusals)
{
    lmTestEmitInit();
    Region r(1024);
    ASSERT_EQ(r.define(), OXEL_OK);
    void* p = nullptr;
    EXPECT_EQ(oxel_heapAlloc(OXEL_ID_APPL, &p, 2000), OXEL_ERROR);
    EXPECT_EQ(oxel_heapFree(nullptr), OXEL_OK);
    EXPECT_EQ(oxel_heapRegionsDefine(nullptr), OXEL_ERR_NULL_POINTER);
    // Text lines: the catalogue's text messages 20 (error) and 19 (warning).
    EXPECT_EQ(lmTestMessages(), (std::vector<LmMessage>{{20, 'E', "can't allocate any more heap memory"},
                                                        {19, 'W', "block to free is null"},
                                                        {20, 'E', "heap regions not defined"}}));
}

TEST(OxelHeap, CountersSurviveARedefinitionAndTheCountSaturates)
{
    Region r(32768);
    ASSERT_EQ(r.define(), OXEL_OK);
    std::vector<void*> taken;
    for (int i = 0; i < 300; i++) {
        taken.push_back(alloc(1));
    }
    OXEL_HEAP_STATUS_T s = status();
    // The reported count stops at 255 while the size goes on to 300 * 76 = 22800.
    EXPECT_EQ(s.mCntBlocksUsed, 255u);
    EXPECT_EQ(s.mHeapSizeUsed, 300u * 76);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(oxel_heapFree(taken[i]), OXEL_OK);
    }
    s = status();
    // 300 - 100 = 200: the heap keeps the true count behind the capped figure. Counting down from
    // 255 would give 155.
    EXPECT_EQ(s.mCntBlocksUsed, 200u);
    EXPECT_EQ(s.mHeapSizeUsed, 200u * 76);

    // A new region: the allocation figures carry over, the free figure is the new block's.
    Region r2(1024);
    ASSERT_EQ(r2.define(), OXEL_OK);
    s = status();
    EXPECT_EQ(s.mCntBlocksUsed, 200u);
    EXPECT_EQ(s.mHeapSizeUsed, 200u * 76);
    // The 200 blocks of the old region still count as used, so the total is 992 + 15200 = 16192,
    // more than the new region holds.
    EXPECT_EQ(s.mTotalHeapSize, 992u + 200u * 76);
}

// The model: the same tiling rules, written as plainly as possible.
struct Model {
    std::vector<Tile> tiles;
    uint32_t used = 0;
    uint32_t cnt = 0;

    // Header offset of the taken block, or 0 when nothing fits.
    uint32_t alloc(size_t n)
    {
        const uint64_t reserve = (n < 64) ? 64 : ((n + HDR + 3) / 4 * 4);
        for (size_t i = 0; i < tiles.size(); i++) {
            Tile& t = tiles[i];
            if (!t.free || t.size < reserve) {
                continue;
            }
            t.free = false;
            // The subtraction cannot wrap, since smaller tiles were skipped above. A rest of 68
            // becomes a free tile of 56 behind its own header; with 64 or less the tile keeps its
            // full size.
            if (t.size - reserve > 64) {
                const Tile rest{static_cast<uint32_t>(t.off + HDR + reserve),
                                static_cast<uint32_t>(t.size - reserve - HDR), true};
                t.size = static_cast<uint32_t>(reserve);
                tiles.insert(tiles.begin() + static_cast<long>(i) + 1, rest);
            }
            // Indexed again instead of going through t, because the insert may move the vector's
            // storage and leave t dangling. For the same reason t.size is set before the insert.
            used += tiles[i].size + HDR;
            cnt++;
            return tiles[i].off;
        }
        return 0;
    }
    void free(uint32_t off)
    {
        auto it = std::find_if(tiles.begin(), tiles.end(), [&](const Tile& t) { return t.off == off; });
        ASSERT_NE(it, tiles.end());
        used -= it->size + HDR;
        cnt--;
        it->free = true;
        // The successor is merged first, so that the predecessor then takes in the grown tile. One
        // merge on each side is enough, because two free tiles never lie next to each other.
        if (it + 1 != tiles.end() && (it + 1)->free) {
            it->size += HDR + (it + 1)->size;
            tiles.erase(it + 1);
        }
        if (it != tiles.begin() && (it - 1)->free) {
            (it - 1)->size += HDR + it->size;
            tiles.erase(it);
        }
    }
};

// Runs each step on the model and on the heap, then compares the whole tiling and the figures, so
// a difference shows at the step that caused it.
TEST(OxelHeap, RandomSequenceFollowsTheModel)
{
    Region r(4096);
    ASSERT_EQ(r.define(), OXEL_OK);
    Model m;
    m.tiles = r.tiles();
    const uint32_t total = status().mTotalHeapSize;
    // The fixed seed repeats the same sequence on every run, so a failing step number can be
    // reproduced.
    std::mt19937 rng(26);
    std::vector<void*> live;
    for (int step = 0; step < 3000; step++) {
        SCOPED_TRACE(step);
        if (live.empty() || rng() % 100 < 55) {
            const uint32_t pick = rng() % 100;
            // 5 in 100 requests ask for 5000, more than the region holds; 25 stay below 64 and get
            // the minimum; the others range from 0 to 399.
            const size_t n = (pick < 5) ? 5000 : (pick < 30) ? rng() % 64 : rng() % 400;
            const uint32_t want = m.alloc(n);
            void* p = nullptr;
            const OXEL_STATUS_T res = oxel_heapAlloc(OXEL_ID_APPL, &p, n);
            if (want == 0) {
                ASSERT_EQ(res, OXEL_ERROR);
            } else {
                ASSERT_EQ(res, OXEL_OK);
                ASSERT_EQ(r.offOf(p), want + HDR);
                live.push_back(p);
            }
        } else {
            const size_t i = rng() % live.size();
            m.free(r.offOf(live[i]) - HDR);
            ASSERT_EQ(oxel_heapFree(live[i]), OXEL_OK);
            live.erase(live.begin() + static_cast<long>(i));
        }
        ASSERT_EQ(r.tiles(), m.tiles);
        const OXEL_HEAP_STATUS_T s = status();
        ASSERT_EQ(s.mHeapSizeUsed, m.used);
        // The model's count has no cap, which is fine here: a block takes at least 76 bytes, so at
        // most 53 fit and 255 is never reached.
        ASSERT_EQ(s.mCntBlocksUsed, m.cnt);
        ASSERT_EQ(s.mTotalHeapSize, total);
    }
}

} // namespace
