/*
 * Runs real threads through the task functions and watches them from outside. oxel_taskCreate
 * starts a thread that waits until its state is RUN and then calls the body again and again, until
 * the task exits or shutdown is flagged. Tests poll atomics through oxel_testWaitFor and read
 * thread names from the Linux /proc tree. State that bodies use is static, as a thread can outlive
 * the test function. Some tests compare the complete task list, so they need to start without
 * tasks.
 */
#include "oxel_includes.h"
#include "oxel_task.h"
#include "oxel_test_support.h"

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Names of all threads of this process, duplicates kept. Linux cuts a thread name to 15
// characters, so a name that a test searches for must not be longer; "until shutdown" has 14.
std::multiset<std::string> threadNames()
{
    std::multiset<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        // A thread may end between the directory read and this open. The name then stays empty,
        // which matches none of those searched for.
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(in, name);
        names.insert(name);
    }
    closedir(dir);
    return names;
}

// For use in the child of a death test, which matches its pattern against stderr only. Log output
// on stdout would be missed without the redirection.
void logToStderr()
{
    // Text still buffered has to go to the old target before the descriptor is replaced.
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    (void)oxel_lockInit();
    (void)oxel_logInit();
    oxel_testLogConsoleInit();
}

// The pause keeps the repeated calls from taking up a whole processor.
OXEL_STATUS_T sleepBody(void*)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return OXEL_OK;
}

TEST(OxelTask, CreateChecksTheHandle)
{
    EXPECT_EXIT(
        {
            logToStderr();
            (void)oxel_taskCreate(nullptr, "t", sleepBody, nullptr, 0, 0, OXEL_TRUE);
        },
        testing::ExitedWithCode(OXEL_TEST_HALT_EXIT), "Assert: NULL != ppTask");
    OXEL_TASK_T* pTask = nullptr;
    ASSERT_EQ(oxel_taskCreate(&pTask, "t", sleepBody, nullptr, 0, 0, OXEL_TRUE), OXEL_OK);
    // pTask is set from the successful call above, so a second creation into it must halt before
    // the first handle is overwritten. The pattern escapes the asterisk because it is a regular
    // expression.
    EXPECT_EXIT(
        {
            logToStderr();
            (void)oxel_taskCreate(&pTask, "t", sleepBody, nullptr, 0, 0, OXEL_TRUE);
        },
        testing::ExitedWithCode(OXEL_TEST_HALT_EXIT), "Assert: NULL == \\*ppTask");
}

TEST(OxelTask, WaitingTaskRunsOnlyOnceMarkedRun)
{
    static std::atomic<int> calls{0};
    auto body = [](void*) -> OXEL_STATUS_T {
        calls++;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return OXEL_OK;
    };
    OXEL_TASK_T* pTask = nullptr;
    ASSERT_EQ(oxel_taskCreate(&pTask, "waiting", body, nullptr, 0, 0, OXEL_FALSE), OXEL_OK);
    ASSERT_NE(pTask, nullptr);
    EXPECT_EQ(oxel_taskListGet(), pTask);
    // A body call takes about 1 ms, so a task that ran by mistake would have counted by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(pTask->state.load(), OXEL_TASK_STATE_WAIT);
    pTask->state.store(OXEL_TASK_STATE_RUN);
    // Three calls, not one, show that the body is repeated after each return.
    EXPECT_TRUE(oxel_testWaitFor([] { return calls.load() >= 3; }));
}

struct SelfSlot {
    // Stored last, so once the test reads true, res and pSelf are complete although they are not
    // atomic themselves.
    std::atomic<bool> done{false};
    OXEL_STATUS_T res = OXEL_ERROR;
    OXEL_TASK_T* pSelf = nullptr;
};

OXEL_STATUS_T selfBody(void* pArg)
{
    auto* pSlot = static_cast<SelfSlot*>(pArg);
    // Only the first call records. Later ones would write the plain fields while the test reads
    // them.
    if (!pSlot->done.load()) {
        pSlot->res = oxel_taskSelf(&pSlot->pSelf);
        pSlot->done.store(true);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return OXEL_OK;
}

TEST(OxelTask, SelfFindsTheCallingTaskInCreationOrder)
{
    static SelfSlot slots[3];
    const char* names[3] = {"first", "second", "third"};
    OXEL_TASK_T* tasks[3] = {};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(oxel_taskCreate(&tasks[i], names[i], selfBody, &slots[i], 50, 0, OXEL_TRUE), OXEL_OK);
    }
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(oxel_testWaitFor([i] { return slots[i].done.load(); }));
        EXPECT_EQ(slots[i].res, OXEL_OK);
        EXPECT_EQ(slots[i].pSelf, tasks[i]);
    }
    int i = 0;
    for (OXEL_TASK_T* p = oxel_taskListGet(); p != nullptr; p = p->pNext.load(), i++) {
        // Stops the walk before a surplus list element would index past the arrays.
        ASSERT_LT(i, 3);
        EXPECT_EQ(p, tasks[i]);
        EXPECT_STREQ(p->pName, names[i]);
    }
    EXPECT_EQ(i, 3);

    // The process thread is no task.
    OXEL_TASK_T* pSelf = tasks[0];
    // pSelf starts with a valid task, so the check after this call shows that a failed lookup
    // clears it.
    EXPECT_EQ(oxel_taskSelf(&pSelf), OXEL_ERR_TASK_SELF);
    EXPECT_EQ(pSelf, nullptr);
    EXPECT_EQ(oxel_taskExit(), OXEL_ERR_TASK_SELF);
}

TEST(OxelTask, ExitEndsTheCallingThread)
{
    static std::atomic<int> calls{0};
    auto body = [](void*) -> OXEL_STATUS_T {
        calls++;
        (void)oxel_taskExit();
        return OXEL_ERROR;   // not reached
    };
    OXEL_TASK_T* pTask = nullptr;
    ASSERT_EQ(oxel_taskCreate(&pTask, "exiting", body, nullptr, 0, 0, OXEL_TRUE), OXEL_OK);
    // The count has to be part of the condition: before the thread has started, its name is absent
    // as well.
    EXPECT_TRUE(oxel_testWaitFor([] { return threadNames().count("exiting") == 0 && calls.load() > 0; }));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(pTask->state.load(), OXEL_TASK_STATE_EXIT);
}

// Like the timer thread's body, this one returns at once once the flag is
// set: the wrapper must end the thread, not call it again and again.
TEST(OxelTask, ShutdownEndsATaskWhoseBodyReturns)
{
    static std::atomic<int> calls{0};
    auto body = [](void*) -> OXEL_STATUS_T {
        calls++;
        // Holding the body here keeps calls at 1 until shutdown, so any further call is visible at
        // the end.
        while (OXEL_flagShutdown.load() != OXEL_TRUE) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return OXEL_OK;
    };
    OXEL_TASK_T* pTask = nullptr;
    ASSERT_EQ(oxel_taskCreate(&pTask, "until shutdown", body, nullptr, 0, 0, OXEL_TRUE), OXEL_OK);
    OXEL_TASK_T* pWaiting = nullptr;
    // This task is still waiting when the flag is set. It must end too, without running the body,
    // which would raise the shared counter to 2.
    ASSERT_EQ(oxel_taskCreate(&pWaiting, "never started", body, nullptr, 0, 0, OXEL_FALSE), OXEL_OK);
    ASSERT_TRUE(oxel_testWaitFor([] { return calls.load() == 1; }));
    OXEL_flagShutdown.store(OXEL_TRUE);
    EXPECT_TRUE(oxel_testWaitFor([&] { return pTask->state.load() == OXEL_TASK_STATE_EXIT; }));
    // The EXIT state alone does not prove that the thread has gone, so the names are polled as
    // well.
    EXPECT_TRUE(oxel_testWaitFor([] {
        const auto names = threadNames();
        return names.count("until shutdown") == 0 && names.count("never started") == 0;
    }));
    EXPECT_EQ(calls.load(), 1);
}

TEST(OxelTask, PriorityCannotBeReadOrChanged)
{
    uint32_t prio = 7;
    EXPECT_EQ(oxel_taskPrioGet(nullptr, &prio), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_taskPrioSet(nullptr, 1), OXEL_ERR_NULL_POINTER);
    OXEL_TASK_T* pTask = nullptr;
    ASSERT_EQ(oxel_taskCreate(&pTask, "prio", sleepBody, nullptr, 0, 0, OXEL_TRUE), OXEL_OK);
    // A valid task gets an error of its own for each direction, different from that for a null
    // handle, and prio keeps its 7.
    EXPECT_EQ(oxel_taskPrioGet(pTask, &prio), OXEL_ERR_TASK_PRIORITY_GET);
    EXPECT_EQ(oxel_taskPrioSet(pTask, 1), OXEL_ERR_TASK_PRIORITY_SET);
    EXPECT_EQ(prio, 7u);
}

// A failing thread creation leaves the caller's handle NULL.
TEST(OxelTask, FailedCreationLeavesTheHandleNull)
{
    OXEL_TASK_T* pTask = nullptr;
    // The 1 in place of the 0 that other tests pass makes the creation fail. The empty list
    // afterwards shows that the failed task was not left linked.
    EXPECT_EQ(oxel_taskCreate(&pTask, "tiny stack", sleepBody, nullptr, 0, 1, OXEL_TRUE), OXEL_ERR_TASK_CREATE);
    EXPECT_EQ(pTask, nullptr);
    EXPECT_EQ(oxel_taskListGet(), nullptr);
}

} // namespace
