#include "oxel_includes.h"
#include "oxel_lm_db.h"
#include "oxel_test_support.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string piece(const OXEL_LM_DB_ENTRY_T& row, int i)
{
    return std::string(row.text + row.seg[i].offset, static_cast<size_t>(row.seg[i].length));
}

TEST(OxelLmDb, EveryRowFollowsFromItsText)
{
    ASSERT_EQ(oxel_lm_db.size(), 487u);
    uint32_t listed = 0;
    for (uint32_t i = 0; i < oxel_lm_db.size(); i++) {
        const OXEL_LM_DB_ENTRY_T& row = oxel_lm_db[i];
        ASSERT_EQ(row.id, i + 1);
        if (row.severity == 0) {
            EXPECT_EQ(oxel_lmDbEntryGet(row.id), nullptr) << row.id;
            continue;
        }
        listed++;
        EXPECT_EQ(oxel_lmDbEntryGet(row.id), &row);
        const std::string text = row.text;
        std::string rebuilt = piece(row, 0);
        if (row.p1Pos >= 0) {
            EXPECT_EQ(text.substr(static_cast<size_t>(row.p1Pos), 2), "$1") << row.id;
            EXPECT_NE(row.p1Type, LM_None) << row.id;
            rebuilt += "$1" + piece(row, 1);
        } else {
            EXPECT_EQ(row.p1Type, LM_None) << row.id;
            EXPECT_EQ(row.seg[1].length, 0) << row.id;
        }
        if (row.p2Pos >= 0) {
            EXPECT_EQ(text.substr(static_cast<size_t>(row.p2Pos), 2), "$2") << row.id;
            EXPECT_NE(row.p2Type, LM_None) << row.id;
            rebuilt += "$2" + piece(row, 2);
        } else {
            EXPECT_EQ(row.p2Type, LM_None) << row.id;
            EXPECT_EQ(row.seg[2].length, 0) << row.id;
        }
        EXPECT_EQ(rebuilt, text) << row.id;
        EXPECT_TRUE(row.severity == OXEL_LOG_SEV_DEBUG || row.severity == OXEL_LOG_SEV_INFO ||
                    row.severity == OXEL_LOG_SEV_WARNING || row.severity == OXEL_LOG_SEV_ERROR)
            << row.id;
    }
    EXPECT_EQ(listed, 171u);
}

TEST(OxelLmDb, SelectedRows)
{
    struct Case {
        uint32_t id;
        uint32_t modId;
        uint8_t severity;
        uint8_t p1Type;
        uint8_t p2Type;
        const char* text;
        int32_t p1Pos;
        int32_t p2Pos;
        OXEL_LM_DB_SEG_T seg[3];
    };
    const Case cases[] = {
        {17, 35, OXEL_LOG_SEV_DEBUG, LM_GENERIC, LM_None, "$1", 0, -1, {{0, 0}, {2, 0}, {0, 0}}},
        {20, 35, OXEL_LOG_SEV_ERROR, LM_GENERIC, LM_None, "$1", 0, -1, {{0, 0}, {2, 0}, {0, 0}}},
        {26, 4, OXEL_LOG_SEV_INFO, LM_MAC, LM_None, "added multicast address: $1", 25, -1, {{0, 25}, {27, 0}, {0, 0}}},
        {72, 9, OXEL_LOG_SEV_INFO, LM_UINT32, LM_None, "fixed memory usage: ($1%)", 21, -1, {{0, 21}, {23, 2}, {0, 0}}},
        {74, 9, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_UINT32, "could not allocate $1 bytes (gross:$2bytes), out of memory",
         19, 35, {{0, 19}, {21, 14}, {37, 21}}},
        {99, 2, OXEL_LOG_SEV_ERROR, LM_PTRDIFF, LM_None, "    : NOT found (searched at $1)!", 29, -1,
         {{0, 29}, {31, 2}, {0, 0}}},
        {104, 2, OXEL_LOG_SEV_INFO, LM_UINT32, LM_UINT32, "$1-$2: ", 0, 3, {{0, 0}, {2, 1}, {5, 2}}},
        {117, 4, OXEL_LOG_SEV_WARNING, LM_None, LM_None, "failed to send Ethernet frame", -1, -1,
         {{0, 29}, {0, 0}, {0, 0}}},
        {227, 9, OXEL_LOG_SEV_WARNING, LM_PTR, LM_None, "Failed to get the buffer from the queue: $1", 41, -1,
         {{0, 41}, {43, 0}, {0, 0}}},
        {37, 12, OXEL_LOG_SEV_INFO, LM_BOOLEAN, LM_None, "IP valid flag: $1", 15, -1, {{0, 15}, {17, 0}, {0, 0}}},
        {324, 77, OXEL_LOG_SEV_INFO, LM_STRING0, LM_None, "flash region $1 is up to date", 13, -1,
         {{0, 13}, {15, 14}, {0, 0}}},
    };
    for (const Case& c : cases) {
        const OXEL_LM_DB_ENTRY_T* pRow = oxel_lmDbEntryGet(c.id);
        ASSERT_NE(pRow, nullptr) << c.id;
        EXPECT_EQ(pRow->modId, c.modId) << c.id;
        EXPECT_EQ(pRow->severity, c.severity) << c.id;
        EXPECT_EQ(pRow->p1Type, c.p1Type) << c.id;
        EXPECT_EQ(pRow->p2Type, c.p2Type) << c.id;
        EXPECT_STREQ(pRow->text, c.text);
        EXPECT_EQ(pRow->p1Pos, c.p1Pos) << c.id;
        EXPECT_EQ(pRow->p2Pos, c.p2Pos) << c.id;
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(pRow->seg[i].offset, c.seg[i].offset) << c.id << " piece " << i;
            EXPECT_EQ(pRow->seg[i].length, c.seg[i].length) << c.id << " piece " << i;
        }
    }
}

TEST(OxelLmDb, TextIdsAreSharedBySameTexts)
{
    EXPECT_EQ(oxel_lmDbEntryGet(30)->textId, 30u);
    EXPECT_EQ(oxel_lmDbEntryGet(34)->textId, 30u);
    EXPECT_EQ(oxel_lmDbEntryGet(149)->textId, 148u);
    EXPECT_EQ(oxel_lmDbEntryGet(181)->textId, 178u);
    EXPECT_EQ(oxel_lmDbEntryGet(17)->textId, 17u);
    EXPECT_EQ(oxel_lmDbEntryGet(20)->textId, 17u);
    EXPECT_EQ(oxel_lmDbEntryGet(74)->textId, 74u);
}

TEST(OxelLmDb, LookupIsBounded)
{
    for (uint32_t id : {0u, 1u, 16u, 21u, 325u, 487u, 488u, 0xffffffffu}) {
        EXPECT_EQ(oxel_lmDbEntryGet(id), nullptr) << id;
    }
}

} // namespace
