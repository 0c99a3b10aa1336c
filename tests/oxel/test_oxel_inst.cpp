/*
 * Checks the registry that keeps instances in one list per type, found by type and id. Instances
 * are created through oxel_instNew and then looked up singly or by walking a type's list, which
 * shows both the order and what a refused call left behind. The tests reuse the same types and
 * ids, and some expect a type not to exist yet, so each one needs to start from an empty registry.
 */
#include "oxel_includes.h"
#include "oxel_inst.h"
#include "oxel_test_support.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// The payload behind the header lets a test see whether the record is cleared beyond the header.
struct TEST_INST_T {
    OXEL_INSTANCE_HEADER(hdr);
    uint32_t payload[4];
};

std::vector<uint32_t> idsOf(uint32_t idType)
{
    std::vector<uint32_t> ids;
    OXEL_INSTANCE_LIST_T* pList = nullptr;
    // A type without a list gives an empty result, the same as a list without instances.
    if (OXEL_RES_ERR(oxel_instListGetByType(&pList, idType))) {
        return ids;
    }
    OXEL_INSTANCE_T* pInst = nullptr;
    OXEL_INSTANCE_FOREACH(pList, pInst) {
        ids.push_back(pInst->idInst);
    }
    return ids;
}

TEST(OxelInst, InstancesAreUniquePerTypeAndKeptInCreationOrder)
{
    TEST_INST_T* p0 = nullptr;
    TEST_INST_T* p1 = nullptr;
    TEST_INST_T* pAgain = nullptr;
    TEST_INST_T* pEth = nullptr;
    ASSERT_EQ(oxel_instNew(&p0, sizeof(TEST_INST_T), OXEL_ID_PNIO, 0, "stack 0"), OXEL_OK);
    // The pair of type and id is the key; a different description does not make it a new instance.
    EXPECT_EQ(oxel_instNew(&pAgain, sizeof(TEST_INST_T), OXEL_ID_PNIO, 0, "stack 0 again"), OXEL_ERR_ALREADY_USED);
    EXPECT_EQ(pAgain, nullptr);
    ASSERT_EQ(oxel_instNew(&p1, sizeof(TEST_INST_T), OXEL_ID_PNIO, 1, "stack 1"), OXEL_OK);
    // The same id under another type is another instance.
    ASSERT_EQ(oxel_instNew(&pEth, sizeof(TEST_INST_T), OXEL_ID_ETH, 0, "eth"), OXEL_OK);

    EXPECT_EQ(idsOf(OXEL_ID_PNIO), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(idsOf(OXEL_ID_ETH), (std::vector<uint32_t>{0}));
    EXPECT_STREQ(p1->hdr.strInstDesc, "stack 1");
    // The whole record is zero-filled, not only the header.
    for (uint32_t v : p1->payload) {
        EXPECT_EQ(v, 0u);
    }
    EXPECT_NE(static_cast<void*>(p0), static_cast<void*>(pEth));

    TEST_INST_T* pFound = nullptr;
    ASSERT_EQ(oxel_instGetById(&pFound, OXEL_ID_PNIO, 1), OXEL_OK);
    EXPECT_EQ(pFound, p1);
    ASSERT_EQ(oxel_instGetById(&pFound, OXEL_ID_ETH, 0), OXEL_OK);
    EXPECT_EQ(pFound, pEth);
}

TEST(OxelInst, ListNewReturnsTheExistingList)
{
    OXEL_INSTANCE_LIST_T* pFirst = nullptr;
    OXEL_INSTANCE_LIST_T* pSecond = nullptr;
    ASSERT_EQ(oxel_instListNew(&pFirst, OXEL_ID_MA_ETH), OXEL_OK);
    ASSERT_EQ(oxel_instListNew(&pSecond, OXEL_ID_MA_ETH), OXEL_OK_EXISTS);
    EXPECT_EQ(pFirst, pSecond);
    EXPECT_EQ(pFirst->idType, OXEL_ID_MA_ETH);
    // Creating a list creates no instance, so its head is null.
    EXPECT_EQ(pFirst->pInst.load(), nullptr);
}

TEST(OxelInst, LookupsOfMissingTypesAndIdsFail)
{
    TEST_INST_T* p = nullptr;
    OXEL_INSTANCE_LIST_T* pList = nullptr;
    EXPECT_EQ(oxel_instGetById(&p, OXEL_ID_PNIO, 0), OXEL_ERR_NOT_FOUND);
    EXPECT_EQ(oxel_instListGetByType(&pList, OXEL_ID_PNIO), OXEL_ERR_NOT_FOUND);
    ASSERT_EQ(oxel_instNew(&p, sizeof(TEST_INST_T), OXEL_ID_PNIO, 0, nullptr), OXEL_OK);
    // A fresh pointer, since p already holds instance 0. The type now has a list, so this lookup
    // fails on the id and not on the type.
    TEST_INST_T* pOther = nullptr;
    EXPECT_EQ(oxel_instGetById(&pOther, OXEL_ID_PNIO, 7), OXEL_ERR_NOT_FOUND);
    EXPECT_EQ(pOther, nullptr);
}

TEST(OxelInst, RecordSizesBelowTheHeaderAreRefused)
{
    struct Case {
        uint32_t size;
        OXEL_STATUS_T expected;
    };
    const Case cases[] = {
        {0, OXEL_ERR_PARAM},
        {sizeof(OXEL_INSTANCE_T) - 1, OXEL_ERR_PARAM},
        {sizeof(OXEL_INSTANCE_T), OXEL_OK},
        // Larger than the whole area: the allocator's error comes back.
        {OXEL_CONFIG_HEAP_SIZE + 1, OXEL_ERR_ALLOC},
    };
    uint32_t id = 0;
    for (const Case& c : cases) {
        OXEL_INSTANCE_T* p = nullptr;
        // The id advances for refused sizes too, so the one accepted record, the third case, has
        // id 2. The list check below then proves that the others left no entry.
        EXPECT_EQ(oxel_instNew(&p, c.size, OXEL_ID_APPL, id++, "x"), c.expected) << c.size;
        EXPECT_EQ(p != nullptr, c.expected == OXEL_OK) << c.size;
    }
    EXPECT_EQ(idsOf(OXEL_ID_APPL), (std::vector<uint32_t>{2}));
}

TEST(OxelInst, FreeClearsOnlyTheCallersPointer)
{
    TEST_INST_T* p = nullptr;
    ASSERT_EQ(oxel_instNew(&p, sizeof(TEST_INST_T), OXEL_ID_ETH, 3, "eth"), OXEL_OK);
    // Kept because the call sets p to null; the lookup must still find the record at this address,
    // so it stays registered.
    TEST_INST_T* pKeep = p;
    EXPECT_EQ(oxel_instFree(&p), OXEL_OK);
    EXPECT_EQ(p, nullptr);
    TEST_INST_T* pFound = nullptr;
    ASSERT_EQ(oxel_instGetById(&pFound, OXEL_ID_ETH, 3), OXEL_OK);
    EXPECT_EQ(pFound, pKeep);
}

TEST(OxelInst, CreationFailsOnceTheAreaIsClosed)
{
    // Closes the area before the first creation, so even a type's first instance is refused and
    // the caller's pointer stays null.
    oxel_memInitDone();
    TEST_INST_T* p = nullptr;
    EXPECT_EQ(oxel_instNew(&p, sizeof(TEST_INST_T), OXEL_ID_PNIO, 0, "late"), OXEL_ERR_ACCESS);
    EXPECT_EQ(p, nullptr);
}

} // namespace
