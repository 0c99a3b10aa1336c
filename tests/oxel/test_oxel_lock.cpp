/*
 * Drives the lock API through creation, recursion, conditional taking and misuse. The fixture
 * brings up the lock and log modules before a test, so that a halt can print its assert text.
 * Halting calls run in the child process of EXPECT_EXIT, which leaves the locks and handles of the
 * test itself untouched. Whether a lock is really held is judged from a second thread on the
 * pthread mutex behind pTgt, because its holder could simply take it again.
 */
#include "oxel_includes.h"
#include "oxel_test_support.h"

#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

class OxelLock : public testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs on modules that
        // did not come up.
        ASSERT_EQ(oxel_lockInit(), OXEL_OK);
        ASSERT_EQ(oxel_logInit(), OXEL_OK);
        oxel_testLogConsoleInit();
    }
};

// The log goes to standard output; a death test only sees standard error.
void logToStderr()
{
    // Flushed before the switch: bytes still buffered for standard output would otherwise come out
    // on standard error and mix with the text that is matched.
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

// Whether another thread could take the lock now (it is not held).
bool freeForOthers(OXEL_LOCK_T* pLock)
{
    // A plain bool is enough, since join() orders the thread's write before the return.
    bool free = false;
    std::thread([&] {
        // Needs a lock with a target object. A soft lock has a null pTgt and cannot be checked
        // this way.
        auto* pMtx = static_cast<pthread_mutex_t*>(pLock->pTgt);
        if (pthread_mutex_trylock(pMtx) == 0) {
            free = true;
            pthread_mutex_unlock(pMtx);
        }
    }).join();
    return free;
}

TEST_F(OxelLock, CreateChecksTheHandle)
{
    EXPECT_EXIT({ (void)oxel_lockCreate(OXEL_LOCK_BINARY, nullptr, 0, 1, OXEL_ID_APPL); },
                testing::ExitedWithCode(OXEL_TEST_HALT_EXIT), OXEL_TEST_HALT_TEXT);
    // The handle must be NULL before a create. The first call fills pLock, so the second one with
    // the same variable halts on that check.
    OXEL_LOCK_T* pLock = nullptr;
    ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_BINARY, &pLock, 0, 1, OXEL_ID_APPL), OXEL_OK);
    EXPECT_EXIT(
        {
            logToStderr();
            (void)oxel_lockCreate(OXEL_LOCK_BINARY, &pLock, 0, 1, OXEL_ID_APPL);
        },
        testing::ExitedWithCode(OXEL_TEST_HALT_EXIT), "Assert: NULL == \\*ppLock");
}

TEST_F(OxelLock, InitialValuesByType)
{
    // A binary lock ignores the values; the target refuses any other start
    // value than 0, so a counting lock with 5 halts.
    struct Case {
        OXEL_LOCK_TYPE_T type;
        bool pTgt;
    };
    for (const Case& c : {Case{OXEL_LOCK_BINARY, true}, Case{OXEL_LOCK_BINARY_SOFT, false}}) {
        OXEL_LOCK_T* pLock = nullptr;
        ASSERT_EQ(oxel_lockCreate(c.type, &pLock, 5, 7, OXEL_ID_APPL), OXEL_OK) << c.type;
        EXPECT_EQ(pLock->active.load(), OXEL_TRUE);
        EXPECT_EQ(pLock->type, c.type);
        EXPECT_EQ(pLock->usage, OXEL_ID_APPL);
        // Only the binary lock has a target object of its own; for the soft lock the get and put
        // below are the whole check.
        EXPECT_EQ(pLock->pTgt != nullptr, c.pTgt);
        oxel_lockGet(pLock, OXEL_LOCK_INFINITE);
        oxel_lockPut(pLock);
    }
    OXEL_LOCK_T* pCount = nullptr;
    ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_COUNT, &pCount, 0, 7, OXEL_ID_APPL), OXEL_OK);
    // A separate handle that is still NULL, so the halt comes from the start value 5 and not from
    // the check of *ppLock.
    OXEL_LOCK_T* pCount5 = nullptr;
    EXPECT_EXIT(
        {
            logToStderr();
            (void)oxel_lockCreate(OXEL_LOCK_COUNT, &pCount5, 5, 7, OXEL_ID_APPL);
        },
        testing::ExitedWithCode(OXEL_TEST_HALT_EXIT), "Assert: 0 == valInit");
}

// The depth goes from 1 after the get to 2 inside the guard, back to 1 at the end of the guard's
// scope and to 0 after the put. Other threads can take the lock only at 0.
TEST_F(OxelLock, RecursiveForItsHolder)
{
    OXEL_LOCK_T* pLock = nullptr;
    ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_BINARY, &pLock, 0, 1, OXEL_ID_APPL), OXEL_OK);
    EXPECT_EQ(oxel_lockGet(pLock, OXEL_LOCK_INFINITE), OXEL_OK);
    {
        OXEL_LOCK_GUARD_T guard(pLock);
        EXPECT_FALSE(freeForOthers(pLock));
    }
    EXPECT_FALSE(freeForOthers(pLock));
    oxel_lockPut(pLock);
    EXPECT_TRUE(freeForOthers(pLock));
}

// Every misuse halts; none is reported to the caller.
TEST_F(OxelLock, MisuseHalts)
{
    OXEL_LOCK_T* pDeleted = nullptr;
    OXEL_LOCK_T* pSoftDeleted = nullptr;
    OXEL_LOCK_T* pUnheld = nullptr;
    ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_BINARY, &pDeleted, 0, 1, OXEL_ID_APPL), OXEL_OK);
    ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_BINARY_SOFT, &pSoftDeleted, 0, 1, OXEL_ID_APPL), OXEL_OK);
    ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_BINARY, &pUnheld, 0, 1, OXEL_ID_APPL), OXEL_OK);
    oxel_lockDelete(pDeleted);
    oxel_lockDelete(pSoftDeleted);
    // The lock structure can still be read after the delete, and its cleared active flag is what
    // marks the handle as stale.
    EXPECT_EQ(pDeleted->active.load(), OXEL_FALSE);

    struct Case {
        const char* name;
        // std::function lets operations with and without captures share one table.
        std::function<void()> op;
        const char* text;
    };
    const Case cases[] = {
        {"get NULL", [] { (void)oxel_lockGet(nullptr, OXEL_LOCK_INFINITE); }, OXEL_TEST_HALT_TEXT},
        {"put NULL", [] { oxel_lockPut(nullptr); }, OXEL_TEST_HALT_TEXT},
        {"delete NULL", [] { oxel_lockDelete(nullptr); }, OXEL_TEST_HALT_TEXT},
        {"get deleted", [&] { (void)oxel_lockGet(pDeleted, OXEL_LOCK_INFINITE); }, OXEL_TEST_HALT_TEXT},
        {"put deleted", [&] { oxel_lockPut(pDeleted); }, OXEL_TEST_HALT_TEXT},
        {"delete deleted", [&] { oxel_lockDelete(pDeleted); }, OXEL_TEST_HALT_TEXT},
        {"get deleted soft", [&] { (void)oxel_lockGet(pSoftDeleted, OXEL_LOCK_INFINITE); }, OXEL_TEST_HALT_TEXT},
        {"get with a time limit", [&] { (void)oxel_lockGet(pUnheld, 5); }, "Assert: 0 == timeout"},
        {"put without get", [&] { oxel_lockPut(pUnheld); }, "error, mutex unlock failed"},
    };
    for (const Case& c : cases) {
        // A child process runs the operation, so a case cannot disturb the three locks for the
        // next one.
        EXPECT_EXIT(
            {
                logToStderr();
                c.op();
            },
            testing::ExitedWithCode(OXEL_TEST_HALT_EXIT), c.text)
            << c.name;
    }
}

// Goes without the fixture on purpose: it needs a process in which oxel_lockInit() has not run.
// Creating a soft lock works there already, taking it does not.
TEST(OxelLockSoft, SoftLockBeforeInitHalts)
{
    OXEL_LOCK_T* pSoft = nullptr;
    ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_BINARY_SOFT, &pSoft, 0, 1, OXEL_ID_APPL), OXEL_OK);
    EXPECT_EXIT({ (void)oxel_lockGet(pSoft, OXEL_LOCK_INFINITE); }, testing::ExitedWithCode(OXEL_TEST_HALT_EXIT),
                OXEL_TEST_HALT_TEXT);
}

TEST_F(OxelLock, GetIfTakesTheLockOnlyForTheWantedFlag)
{
    OXEL_LOCK_T* pLock = nullptr;
    ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_BINARY, &pLock, 0, 1, OXEL_ID_APPL), OXEL_OK);
    struct Case {
        bool ifTrue;
        uint32_t flag;
        OXEL_STATUS_T res;
    };
    // The value 2 is refused by both calls: the one for true accepts just OXEL_TRUE, the one for
    // false just OXEL_FALSE.
    const Case cases[] = {
        {true, OXEL_TRUE, OXEL_OK},   {true, OXEL_FALSE, OXEL_ERR_LOCK_WRONG_STATE},
        {true, 2, OXEL_ERR_LOCK_WRONG_STATE},
        {false, OXEL_FALSE, OXEL_OK}, {false, OXEL_TRUE, OXEL_ERR_LOCK_WRONG_STATE},
        {false, 2, OXEL_ERR_LOCK_WRONG_STATE},   // any value but 0 counts as set
    };
    for (const Case& c : cases) {
        std::atomic<OXEL_BOOL_T> flag{static_cast<OXEL_BOOL_T>(c.flag)};
        const OXEL_STATUS_T res = c.ifTrue ? oxel_lockGetIfTrue(pLock, OXEL_LOCK_INFINITE, &flag)
                                           : oxel_lockGetIfFalse(pLock, OXEL_LOCK_INFINITE, &flag);
        EXPECT_EQ(res, c.res) << c.ifTrue << "/" << c.flag;
        // The lock must be held exactly when the call reports success, so after a refusal there is
        // nothing to give back.
        EXPECT_EQ(freeForOthers(pLock), res != OXEL_OK) << c.ifTrue << "/" << c.flag;
        // A put without a get halts, and a lock kept here would look taken in the next round.
        if (res == OXEL_OK) {
            oxel_lockPut(pLock);
        }
    }
}

} // namespace
