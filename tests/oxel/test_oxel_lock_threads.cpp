#include "oxel_includes.h"
#include "oxel_test_support.h"

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class OxelLockThreads : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(oxel_lockInit(), OXEL_OK); }
};

// Plain (not atomic) on purpose: only the locks keep the updates apart.
uint64_t gShared = 0;

void hammer(OXEL_LOCK_T* pLock, int rounds)
{
    for (int i = 0; i < rounds; i++) {
        OXEL_LOCK_GUARD_T guard(pLock);
        gShared++;
    }
}

TEST_F(OxelLockThreads, BinaryLockExcludes)
{
    OXEL_LOCK_T* pLock = nullptr;
    ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_BINARY, &pLock, 0, 1, OXEL_ID_APPL), OXEL_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back(hammer, pLock, 25000);
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(gShared, 100000u);
}

// Soft locks of different modules are one lock.
TEST_F(OxelLockThreads, SoftLocksOfDifferentModulesExcludeEachOther)
{
    OXEL_LOCK_T* pSoftA = nullptr;
    OXEL_LOCK_T* pSoftB = nullptr;
    ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_BINARY_SOFT, &pSoftA, 0, 1, OXEL_ID_APPL), OXEL_OK);
    ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_BINARY_SOFT, &pSoftB, 0, 1, OXEL_ID_ETH), OXEL_OK);
    std::thread a(hammer, pSoftA, 50000);
    std::thread b(hammer, pSoftB, 50000);
    a.join();
    b.join();
    EXPECT_EQ(gShared, 100000u);
}

TEST_F(OxelLockThreads, GetIfReturnsAtOnceForAnUnwantedFlagWhileHeld)
{
    OXEL_LOCK_T* pLock = nullptr;
    ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_BINARY, &pLock, 0, 1, OXEL_ID_APPL), OXEL_OK);
    oxel_lockGet(pLock, OXEL_LOCK_INFINITE);
    std::atomic<OXEL_BOOL_T> flag{OXEL_FALSE};
    OXEL_STATUS_T resTrue = OXEL_OK;
    OXEL_STATUS_T resFalse = OXEL_OK;
    flag.store(OXEL_FALSE);
    std::thread([&] { resTrue = oxel_lockGetIfTrue(pLock, OXEL_LOCK_INFINITE, &flag); }).join();
    flag.store(OXEL_TRUE);
    std::thread([&] { resFalse = oxel_lockGetIfFalse(pLock, OXEL_LOCK_INFINITE, &flag); }).join();
    EXPECT_EQ(resTrue, OXEL_ERR_LOCK_WRONG_STATE);
    EXPECT_EQ(resFalse, OXEL_ERR_LOCK_WRONG_STATE);
    oxel_lockPut(pLock);
}

// Whether a thread sleeps in the kernel on the futex at pWord: /proc names
// the system call a blocked thread is in, with its arguments.
bool sleepsOn(pid_t tid, const void* pWord)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    std::string addr;
    if (!(in >> nr >> addr)) {
        return false;  // "running"
    }
#ifdef SYS_futex_time64
    const bool futex = (nr == SYS_futex || nr == SYS_futex_time64);
#else
    const bool futex = (nr == SYS_futex);
#endif
    return futex && std::strtoull(addr.c_str(), nullptr, 16) == reinterpret_cast<uintptr_t>(pWord);
}

// The flag changes while the caller waits for the lock: it gets the lock
// and gives it back at once.
TEST_F(OxelLockThreads, GetIfGivesTheLockBackWhenTheFlagChangedMeanwhile)
{
    OXEL_LOCK_T* pLock = nullptr;
    ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_BINARY, &pLock, 0, 1, OXEL_ID_APPL), OXEL_OK);
    std::atomic<OXEL_BOOL_T> flag{OXEL_TRUE};
    oxel_lockGet(pLock, OXEL_LOCK_INFINITE);
    std::atomic<pid_t> tid{0};
    OXEL_STATUS_T res = OXEL_OK;
    std::thread waiter([&] {
        tid.store(gettid());
        res = oxel_lockGetIfTrue(pLock, OXEL_LOCK_INFINITE, &flag);
    });
    // Once it sleeps on the lock, the waiter is past its first look at the flag.
    auto* pMtx = static_cast<pthread_mutex_t*>(pLock->pTgt);
    const bool blocked = oxel_testWaitFor([&] { return tid.load() != 0 && sleepsOn(tid.load(), pMtx); }, 30000);
    flag.store(OXEL_FALSE);
    oxel_lockPut(pLock);
    waiter.join();
    ASSERT_TRUE(blocked) << "the waiter never slept on the lock";
    EXPECT_EQ(res, OXEL_ERR_LOCK_WRONG_STATE);
    // Not kept by the waiter: another thread takes it at once.
    std::thread([&] {
        EXPECT_EQ(pthread_mutex_trylock(pMtx), 0);
        pthread_mutex_unlock(pMtx);
    }).join();
}

// Effective priority of a thread as the scheduler sees it: -1 - rt priority
// for a real-time thread, boosts by priority inheritance included.
int kernelPrio(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 18 && (rest >> field); i++) {
    }
    return std::stoi(field);
}

bool startFifo(pthread_t* pThread, int prio, void* (*fn)(void*), void* pArg)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    sched_param param{};
    param.sched_priority = prio;
    pthread_attr_setschedparam(&attr, &param);
    const int err = pthread_create(pThread, &attr, fn, pArg);
    pthread_attr_destroy(&attr);
    return err == 0;
}

struct PiState {
    OXEL_LOCK_T* pLock = nullptr;
    std::atomic<pid_t> tidLow{0};
    std::atomic<bool> held{false};
    std::mutex mtx;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> highGot{false};
};

// The holder (FIFO 10, like "OXEL Main") waits without spinning while a FIFO
// 60 thread wants its lock: with priority inheritance it runs at 60 meanwhile,
// so a thread in between cannot hold up the one that waits.
TEST_F(OxelLockThreads, HolderInheritsThePriorityOfAWaiter)
{
    static PiState st;
    ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_BINARY, &st.pLock, 0, 1, OXEL_ID_MAIN), OXEL_OK);
    auto low = [](void*) -> void* {
        st.tidLow.store(gettid());
        oxel_lockGet(st.pLock, OXEL_LOCK_INFINITE);
        st.held.store(true);
        std::unique_lock<std::mutex> lk(st.mtx);
        st.cv.wait(lk, [] { return st.release; });
        lk.unlock();
        oxel_lockPut(st.pLock);
        return nullptr;
    };
    auto high = [](void*) -> void* {
        oxel_lockGet(st.pLock, OXEL_LOCK_INFINITE);
        st.highGot.store(true);
        oxel_lockPut(st.pLock);
        return nullptr;
    };
    pthread_t thLow;
    pthread_t thHigh;
    if (!startFifo(&thLow, 10, low, nullptr)) {
        GTEST_SKIP() << "no real-time scheduling here";
    }
    ASSERT_TRUE(oxel_testWaitFor([] { return st.held.load(); }, 30000));
    EXPECT_EQ(kernelPrio(st.tidLow.load()), -11);
    ASSERT_TRUE(startFifo(&thHigh, 60, high, nullptr));
    int seen = 0;
    EXPECT_TRUE(oxel_testWaitFor([&] { return (seen = kernelPrio(st.tidLow.load())) == -61; }, 30000)) << seen;
    EXPECT_FALSE(st.highGot.load());
    {
        std::lock_guard<std::mutex> lk(st.mtx);
        st.release = true;
    }
    st.cv.notify_all();
    pthread_join(thLow, nullptr);
    pthread_join(thHigh, nullptr);
    EXPECT_TRUE(st.highGot.load());
}

} // namespace
