/*
 * Exercises a registry of counters in which list, entry and id together form the key. oxel_statNew
 * stores a get function, an optional reset function and a private pointer under a key, and the
 * value and reset calls lead back to those functions. The providers here work on a local variable
 * of the test through that pointer, so a registration is usable only while its test body runs.
 * Several tests register the same key and expect it to be free, so each needs to start with an
 * empty registry.
 */
#include "oxel_includes.h"
#include "oxel_stat.h"
#include "oxel_test_support.h"

#include <gtest/gtest.h>

namespace {

// Shared by all tests of the file, so a test that checks it has to set it to 0 first.
int gGetCalls = 0;

// Each provider reports its private value, so a test sees whose function ran.
OXEL_STATUS_T getPriv(uint64_t* pVal, OXEL_STAT_T* pStat)
{
    gGetCalls++;
    *pVal = *static_cast<uint64_t*>(pStat->pPriv);
    return OXEL_OK;
}

// Reports the value it cleared.
OXEL_STATUS_T resetPriv(uint64_t* pVal, OXEL_STAT_T* pStat)
{
    // The old value is copied out before the counter is cleared; in the other order the report
    // would be 0.
    uint64_t* pCounter = static_cast<uint64_t*>(pStat->pPriv);
    *pVal = *pCounter;
    *pCounter = 0;
    return OXEL_OK;
}

// Writes 99 and then fails, so a caller that passes the value on in spite of the error is caught.
// The counter stays as it was.
OXEL_STATUS_T resetFails(uint64_t* pVal, OXEL_STAT_T*)
{
    *pVal = 99;
    return OXEL_ERR_IO;
}

constexpr uint32_t kPort = 0;
constexpr uint32_t kHost = 1u << 30;

TEST(OxelStat, WeakRegistrationIsTakenOverOnceThenRefused)
{
    uint64_t generic = 1;
    uint64_t driver = 2;
    uint64_t third = 3;
    EXPECT_EQ(oxel_statIsUnused(OXEL_ID_ETH, kPort, OXEL_STAT_ID_ETH_IFINOCTETS), OXEL_OK_AVAILABLE);
    OXEL_STAT_T* pWeak = nullptr;
    ASSERT_EQ(oxel_statNew(&pWeak, OXEL_ID_ETH, kPort, OXEL_STAT_ID_ETH_IFINOCTETS, OXEL_TRUE, getPriv, nullptr,
                           &generic),
              OXEL_OK);
    // A weak registration already counts as occupying the key, although a strong one may still
    // replace it.
    EXPECT_EQ(oxel_statIsUnused(OXEL_ID_ETH, kPort, OXEL_STAT_ID_ETH_IFINOCTETS), OXEL_ERR_EXISTS);

    OXEL_STAT_T* pStrong = nullptr;
    // OXEL_FALSE makes this registration strong. It replaces the weak one, so the value read
    // changes from 1 to 2 and the lookup returns the new handle.
    ASSERT_EQ(oxel_statNew(&pStrong, OXEL_ID_ETH, kPort, OXEL_STAT_ID_ETH_IFINOCTETS, OXEL_FALSE, getPriv,
                           resetPriv, &driver),
              OXEL_OK);
    uint64_t val = 0;
    ASSERT_EQ(oxel_statValGetById(&val, OXEL_ID_ETH, kPort, OXEL_STAT_ID_ETH_IFINOCTETS), OXEL_OK);
    EXPECT_EQ(val, 2u);
    OXEL_STAT_T* pFound = nullptr;
    ASSERT_EQ(oxel_statGetById(&pFound, OXEL_ID_ETH, kPort, OXEL_STAT_ID_ETH_IFINOCTETS), OXEL_OK);
    EXPECT_EQ(pFound, pStrong);

    // The key now has a strong owner, so a weak latecomer is refused and the value stays 2, not 3.
    // Passing nullptr for the handle is allowed.
    EXPECT_EQ(oxel_statNew(nullptr, OXEL_ID_ETH, kPort, OXEL_STAT_ID_ETH_IFINOCTETS, OXEL_TRUE, getPriv, nullptr,
                           &third),
              OXEL_ERR_EXISTS);
    ASSERT_EQ(oxel_statValGetById(&val, OXEL_ID_ETH, kPort, OXEL_STAT_ID_ETH_IFINOCTETS), OXEL_OK);
    EXPECT_EQ(val, 2u);
}

TEST(OxelStat, TakeOverKeepsTheNeighbours)
{
    uint64_t a = 10, b = 20, c = 30, b2 = 21;
    ASSERT_EQ(oxel_statNew(nullptr, OXEL_ID_ETH, kHost, 13, OXEL_FALSE, getPriv, nullptr, &a), OXEL_OK);
    ASSERT_EQ(oxel_statNew(nullptr, OXEL_ID_ETH, kHost, 14, OXEL_TRUE, getPriv, nullptr, &b), OXEL_OK);
    ASSERT_EQ(oxel_statNew(nullptr, OXEL_ID_ETH, kHost, 17, OXEL_FALSE, getPriv, nullptr, &c), OXEL_OK);
    // Replaces the weak entry that lies between 13 and 17. A mistake in relinking would lose one
    // of those two, or leave 20 under id 14 instead of 21.
    ASSERT_EQ(oxel_statNew(nullptr, OXEL_ID_ETH, kHost, 14, OXEL_FALSE, getPriv, nullptr, &b2), OXEL_OK);
    struct Case {
        uint32_t id;
        uint64_t expected;
    };
    for (const Case& cs : {Case{13, 10}, Case{14, 21}, Case{17, 30}}) {
        uint64_t val = 0;
        ASSERT_EQ(oxel_statValGetById(&val, OXEL_ID_ETH, kHost, cs.id), OXEL_OK) << cs.id;
        EXPECT_EQ(val, cs.expected) << cs.id;
    }
}

TEST(OxelStat, LookupsOfUnknownListsEntriesAndIdsCallNothing)
{
    uint64_t v = 5;
    ASSERT_EQ(oxel_statNew(nullptr, OXEL_ID_ETH, kPort, 13, OXEL_FALSE, getPriv, nullptr, &v), OXEL_OK);
    gGetCalls = 0;
    struct Case {
        OXEL_ID_T list;
        uint32_t entry;
        uint32_t id;
    };
    // Each case differs from the registered key in exactly one part: the list, the entry or the
    // id. All three parts must therefore match, and val must keep its 77.
    for (const Case& c : {Case{OXEL_ID_PNIO, kPort, 13}, Case{OXEL_ID_ETH, kHost, 13}, Case{OXEL_ID_ETH, kPort, 14}}) {
        uint64_t val = 77;
        EXPECT_EQ(oxel_statValGetById(&val, c.list, c.entry, c.id), OXEL_ERR_NOT_FOUND);
        EXPECT_EQ(val, 77u);
        EXPECT_EQ(oxel_statResetById(c.list, c.entry, c.id), OXEL_ERR_NOT_FOUND);
        EXPECT_EQ(oxel_statIsUnused(c.list, c.entry, c.id), OXEL_OK_AVAILABLE);
    }
    EXPECT_EQ(gGetCalls, 0);
}

TEST(OxelStat, RegistrationWithoutGetFunctionIsRefused)
{
    EXPECT_EQ(oxel_statNew(nullptr, OXEL_ID_ETH, kPort, 13, OXEL_FALSE, nullptr, resetPriv, nullptr), OXEL_ERR_PARAM);
    // The refused call leaves no entry behind, so the key is still free.
    EXPECT_EQ(oxel_statIsUnused(OXEL_ID_ETH, kPort, 13), OXEL_OK_AVAILABLE);
}

TEST(OxelStat, ResetReportsTheClearedValueOnlyOnSuccess)
{
    uint64_t counter = 42;
    OXEL_STAT_T* pWithReset = nullptr;
    OXEL_STAT_T* pNoReset = nullptr;
    OXEL_STAT_T* pFailing = nullptr;
    // All three registrations share one counter and differ only in the reset function: one that
    // works, none, and one that fails.
    ASSERT_EQ(oxel_statNew(&pWithReset, OXEL_ID_ETH, kPort, 13, OXEL_FALSE, getPriv, resetPriv, &counter), OXEL_OK);
    ASSERT_EQ(oxel_statNew(&pNoReset, OXEL_ID_ETH, kPort, 14, OXEL_FALSE, getPriv, nullptr, &counter), OXEL_OK);
    ASSERT_EQ(oxel_statNew(&pFailing, OXEL_ID_ETH, kPort, 17, OXEL_FALSE, getPriv, resetFails, &counter), OXEL_OK);

    uint64_t val = 0;
    EXPECT_EQ(oxel_statReset(&val, pWithReset), OXEL_OK);
    EXPECT_EQ(val, 42u);
    EXPECT_EQ(counter, 0u);

    // With 7 preset, a missing reset function counts as success but stores nothing. The failing
    // one writes 99 to the pointer it gets, yet the caller must still see 7.
    val = 7;
    EXPECT_EQ(oxel_statReset(&val, pNoReset), OXEL_OK);
    EXPECT_EQ(val, 7u);
    EXPECT_EQ(oxel_statReset(&val, pFailing), OXEL_ERR_IO);
    EXPECT_EQ(val, 7u);
    // resetPriv writes through its pointer without a check, so a null result pointer must not be
    // handed on to it.
    EXPECT_EQ(oxel_statReset(nullptr, pWithReset), OXEL_OK);
}

TEST(OxelStat, ResetByListResetsEveryEntryOfTheModule)
{
    uint64_t c0 = 1, c1 = 2, c2 = 3, other = 4;
    ASSERT_EQ(oxel_statNew(nullptr, OXEL_ID_ETH, kPort, 13, OXEL_FALSE, getPriv, resetPriv, &c0), OXEL_OK);
    ASSERT_EQ(oxel_statNew(nullptr, OXEL_ID_ETH, kPort, 14, OXEL_FALSE, getPriv, resetFails, &c1), OXEL_OK);
    ASSERT_EQ(oxel_statNew(nullptr, OXEL_ID_ETH, kHost, 13, OXEL_FALSE, getPriv, resetPriv, &c2), OXEL_OK);
    ASSERT_EQ(oxel_statNew(nullptr, OXEL_ID_PNIO, kPort, 13, OXEL_FALSE, getPriv, resetPriv, &other), OXEL_OK);
    // The failing reset between the two good ones neither stops the walk nor changes the result:
    // c1 stays 2 while c2 is still cleared. The counter of the other list is left alone.
    EXPECT_EQ(oxel_statResetByListId(OXEL_ID_ETH), OXEL_OK);
    EXPECT_EQ(c0, 0u);
    EXPECT_EQ(c1, 2u);
    EXPECT_EQ(c2, 0u);
    EXPECT_EQ(other, 4u);
    // A list without any registration is no error.
    EXPECT_EQ(oxel_statResetByListId(OXEL_ID_NET), OXEL_OK);
}

} // namespace
