/*
 * Checks the basic macros and helpers against literal results: status codes, byte order access at
 * unaligned addresses, narrowing conversions, bits and masks, padding, linked lists and the module
 * list. The tests share no state and can run in any order. Some expected values hold only on a
 * little-endian host.
 */
#include "oxel_includes.h"

#include <gtest/gtest.h>
#include <vector>

TEST(OxelTypes, StatusCodesAndTests)
{
    EXPECT_EQ(OXEL_ERR_PARAM, 0x80000078u);
    EXPECT_EQ(OXEL_ERR_NULL_POINTER, 0x80000067u);
    EXPECT_EQ(OXEL_ERR_WRONG_DIRECTION, 0x800000C4u);
    // Success is more than one value: these codes differ from OXEL_OK in name yet pass as good, so
    // results should be tested with the macros and not compared with OXEL_OK alone.
    EXPECT_TRUE(OXEL_RES_OK(OXEL_OK_DELAYED));
    EXPECT_TRUE(OXEL_RES_OK(OXEL_OK_AVAILABLE));
    EXPECT_FALSE(OXEL_RES_ERR(OXEL_OK_EXISTS));
    EXPECT_TRUE(OXEL_RES_ERR(OXEL_ERR_PARAM));
    EXPECT_TRUE(OXEL_RES_ERR(OXEL_ERROR));
    EXPECT_EQ(sizeof(OXEL_BOOL_T), 4u);
}

TEST(OxelTypes, UnalignedReadsAtEveryOffset)
{
    // The alignment makes off the true misalignment of p. At offset 7 the eight bytes end at index
    // 14, still inside the buffer.
    alignas(8) uint8_t buf[16] = {};
    for (int off = 0; off < 8; off++) {
        uint8_t* p = buf + off;
        p[0] = 0x12; p[1] = 0x34; p[2] = 0x56; p[3] = 0x78;
        p[4] = 0x9a; p[5] = 0xbc; p[6] = 0xde; p[7] = 0xf0;
        EXPECT_EQ(OXEL_get_be16_ua(p), 0x1234) << off;
        EXPECT_EQ(OXEL_get_le16_ua(p), 0x3412) << off;
        EXPECT_EQ(OXEL_get_be24_ua(p), 0x123456u) << off;
        EXPECT_EQ(OXEL_get_be32_ua(p), 0x12345678u) << off;
        EXPECT_EQ(OXEL_get_le32_ua(p), 0x78563412u) << off;
        EXPECT_EQ(OXEL_be64toh_p(p), 0x123456789abcdef0ull) << off;
        EXPECT_EQ(OXEL_le64toh_p(p), 0xf0debc9a78563412ull) << off;
    }
}

TEST(OxelTypes, WritersProduceWireOrder)
{
    struct Case {
        const char* name;
        void (*write)(uint8_t*);
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"be16", [](uint8_t* p) { OXEL_set_be16_ua(p, 0x0102); }, {1, 2}},
        {"le16", [](uint8_t* p) { OXEL_set_le16_ua(p, 0x0102); }, {2, 1}},
        {"be24", [](uint8_t* p) { OXEL_htobe24_p(p, 0x010203); }, {1, 2, 3}},
        {"be32", [](uint8_t* p) { OXEL_set_be32_ua(p, 0x01020304); }, {1, 2, 3, 4}},
        {"le32", [](uint8_t* p) { OXEL_set_le32_ua(p, 0x01020304); }, {4, 3, 2, 1}},
        {"be64", [](uint8_t* p) { OXEL_set_be64_ua(p, 0x0102030405060708ull); }, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"le64", [](uint8_t* p) { OXEL_htole64_p(p, 0x0102030405060708ull); }, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"en32 big", [](uint8_t* p) { OXEL_htoen32_p(p, 0x01020304, OXEL_ENDIAN_BIG); }, {1, 2, 3, 4}},
        {"en32 little", [](uint8_t* p) { OXEL_htoen32_p(p, 0x01020304, OXEL_ENDIAN_LITTLE); }, {4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        // The longest write covers indexes 1 to 8, so index 9 is its guard byte and 12 bytes are
        // enough for each case.
        uint8_t buf[12] = {};
        c.write(buf + 1); // odd address
        EXPECT_EQ(std::vector<uint8_t>(buf + 1, buf + 1 + c.bytes.size()), c.bytes) << c.name;
        EXPECT_EQ(buf[0], 0) << c.name;
        EXPECT_EQ(buf[1 + c.bytes.size()], 0) << c.name << ": wrote past its width";
    }
    uint8_t be[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    EXPECT_EQ(OXEL_en32toh_p(be, OXEL_ENDIAN_BIG), 0xAABBCCDDu);
    EXPECT_EQ(OXEL_en32toh_p(be, OXEL_ENDIAN_LITTLE), 0xDDCCBBAAu);
    // These two fix the host as little-endian: converting from big-endian swaps the bytes,
    // converting to little-endian changes nothing.
    EXPECT_EQ(OXEL_be16toh(0x1234), 0x3412);
    EXPECT_EQ(OXEL_htole32(0x12345678u), 0x12345678u);
}

// A value that does not fit becomes 0; it is neither cut nor clamped. The cases -5 and 0x8000
// prove it, since cutting -5 to 16 bits would give 0xFFFB, while 0x10000 would be 0 either way.
TEST(OxelTypes, RangeConversionsAndHelpers)
{
    EXPECT_EQ(OXEL_UINT2U16(0u), 0);
    EXPECT_EQ(OXEL_UINT2U16(0x10000u), 0);
    EXPECT_EQ(OXEL_UINT2U16(0xffffu), 0xffff);
    EXPECT_EQ(OXEL_INT2U16(-5), 0);
    EXPECT_EQ(OXEL_INT2U16(77), 77);
    EXPECT_EQ(OXEL_UINT2I16(0x8000u), 0);
    EXPECT_EQ(OXEL_UINT2I16(0x7fffu), 0x7fff);
    EXPECT_EQ(OXEL_UINT2U32(0x100000000ull), 0u);
    EXPECT_EQ(OXEL_NET_IPV4(192, 168, 0, 1), 0xC0A80001u);

    uint32_t v = 0;
    OXEL_BIT_SET(v, 3);
    EXPECT_TRUE(OXEL_BIT_IS_SET(v, 3));
    OXEL_MASK_SET(v, 0x30u);
    EXPECT_TRUE(OXEL_MASK_IS_SET(v, 0x38u));
    // Before this v is 0x08 | 0x30 = 0x38. Clearing bit 3 leaves 0x30, which still shares bits
    // with the mask 0x38, yet the check must fail: a mask counts as set only when all of its bits
    // are.
    OXEL_BIT_CLR(v, 3);
    EXPECT_FALSE(OXEL_MASK_IS_SET(v, 0x38u));

    uint8_t buf[8];
    std::fill(std::begin(buf), std::end(buf), 0xEE);
    // Padding from 1 to the next multiple of 4 zeroes bytes 1 to 3 and leaves byte 4 at 0xEE. A
    // position already aligned stays where it is.
    unsigned pos = 1;
    OXEL_align32(buf, pos);
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(buf[3], 0);
    EXPECT_EQ(buf[4], 0xEE);
    OXEL_align32(buf, pos);
    EXPECT_EQ(pos, 4u);
}

namespace {
// The list helpers get only the head and an element, so they rely on the link being called pNext.
struct Elem {
    int val;
    Elem* pNext;
};
} // namespace

TEST(OxelTypes, ListHelpersAppendAtTail)
{
    Elem a{1, nullptr}, b{2, nullptr}, c{3, nullptr}, d{4, nullptr}, stray{9, nullptr};
    Elem* list = nullptr;
    OXEL_LL_APPEND(list, &a);
    EXPECT_EQ(list, &a);
    OXEL_LL_APPEND(list, &b);
    OXEL_LL_APPEND(list, &c);
    // Moves the head itself, so 4 comes before the three appended elements.
    OXEL_LL_PREPEND(list, &d);
    std::vector<int> seen;
    Elem* it = nullptr;
    OXEL_LL_FOREACH(list, it) { seen.push_back(it->val); }
    EXPECT_EQ(seen, (std::vector<int>{4, 1, 2, 3}));
    OXEL_LL_DELETE(list, &b);
    OXEL_LL_DELETE(list, &stray); // not in the list: unchanged
    seen.clear();
    OXEL_LL_FOREACH(list, it) { seen.push_back(it->val); }
    EXPECT_EQ(seen, (std::vector<int>{4, 1, 3}));
}

TEST(OxelTypes, ModuleList)
{
    // The literal count makes this fail when a module is added or removed, and the loop requires
    // each entry to equal its own index.
    EXPECT_EQ(ARRAY_ELEMENTS(OXEL_MODULES_ARRAY), 138u);
    for (uint32_t i = 0; i < 138; i++) {
        EXPECT_EQ(OXEL_MODULES_ARRAY[i], i);
    }
}
