/*
 * Tests the start-up stages, the whole initialisation, the main loop and the module callbacks by
 * the order in which functions run. Handlers and loop functions append a word to gTrace, and the
 * tests compare the list. The application entry points that the framework calls are defined here
 * and forward to gApplInit and gApplSetup, which a test replaces before it starts the framework.
 * Nothing resets the trace, the hooks or the stage records between tests, so a test counts on a
 * fresh process.
 */
#include "oxel_includes.h"
#include "oxel_cm.h"
#include "oxel_test_netns.h"
#include "oxel_test_support.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> gTrace;
// Both hooks succeed unless a test puts its own function in.
std::function<OXEL_STATUS_T()> gApplInit = [] { return OXEL_OK; };
std::function<OXEL_STATUS_T()> gApplSetup = [] { return OXEL_OK; };

} // namespace

// Outside the unnamed namespace, because the framework has to find the application's entry points
// at link time.
OXEL_STATUS_T appl_init(void)
{
    return gApplInit();
}

OXEL_STATUS_T appl_setup(void)
{
    return gApplSetup();
}

void appl_loop(void) {}

namespace {

// Registration links these records into the stage lists by address, so they have to outlive the
// test body that registers them.
OXEL_STAGE_HANDLER_T sA, sB, sC, sD, sLate;

OXEL_STATUS_T handlerA() { gTrace.push_back("A"); return OXEL_OK; }
OXEL_STATUS_T handlerB() { gTrace.push_back("B"); return OXEL_OK; }
// Leaves its mark before it returns the error, so the trace shows that it ran.
OXEL_STATUS_T handlerFail() { gTrace.push_back("fail"); return OXEL_ERR_PARAM; }
OXEL_STATUS_T handlerArg(void* p) { gTrace.push_back(std::string("arg:") + static_cast<const char*>(p)); return OXEL_OK; }
OXEL_STATUS_T handlerLate() { gTrace.push_back("late"); return OXEL_OK; }

// Registers for its own stage (refused) and a later one (accepted).
OXEL_STATUS_T handlerRegisters()
{
    gTrace.push_back("reg");
    // Both calls use sLate, so the refused one must leave the record unlinked for the second to
    // succeed.
    EXPECT_EQ(oxel_mainStageReg(OXEL_STAGE_LOG_PRE, &sLate, OXEL_STAGE_INIT, handlerLate), OXEL_ERR_WRONG_STATE);
    EXPECT_EQ(oxel_mainStageReg(OXEL_STAGE_CM_MOD_REG, &sLate, OXEL_STAGE_INIT, handlerLate), OXEL_OK);
    return OXEL_OK;
}

TEST(OxelMainStages, HandlersRunInStageThenRegistrationOrder)
{
    static char arg[] = "x";
    // The registration order is A, arg, B, but the target stage comes before the modules stage, so
    // "arg:x" has to be first in the trace. A and B share a stage and keep their order.
    ASSERT_EQ(oxel_mainStageReg(OXEL_STAGE_MODULES, &sA, OXEL_STAGE_INIT, handlerA), OXEL_OK);
    ASSERT_EQ(oxel_mainStageArgReg(OXEL_STAGE_TARGET, &sB, OXEL_STAGE_INIT, handlerArg, arg), OXEL_OK);
    ASSERT_EQ(oxel_mainStageReg(OXEL_STAGE_MODULES, &sC, OXEL_STAGE_INIT, handlerB), OXEL_OK);
    ASSERT_EQ(oxel_mainStageReg(OXEL_STAGE_MODULES, &sD, OXEL_STAGE_SHUTDOWN, handlerFail), OXEL_OK);
    for (uint32_t s = 1; s < OXEL_STAGE_MAX; s++) {
        ASSERT_EQ(oxel_mainStageProcess(OXEL_STAGE_INIT, static_cast<OXEL_STAGES_T>(s)), OXEL_OK);
    }
    EXPECT_EQ(gTrace, (std::vector<std::string>{"arg:x", "A", "B"}));
    EXPECT_EQ(sA.flgSucceed, OXEL_TRUE);
    // Shutdown records are never marked succeeded, so their handlers never run.
    EXPECT_EQ(oxel_mainStageProcess(OXEL_STAGE_SHUTDOWN, OXEL_STAGE_MODULES), OXEL_OK);
    // handlerFail would have added a fourth entry.
    EXPECT_EQ(gTrace.size(), 3u);
}

TEST(OxelMainStages, RegistrationIsCheckedBeforeLinking)
{
    EXPECT_EQ(oxel_mainStageReg(OXEL_STAGE_MIN, &sA, OXEL_STAGE_INIT, handlerA), OXEL_ERR_WRONG_STATE);
    EXPECT_EQ(oxel_mainStageReg(static_cast<OXEL_STAGES_T>(40), &sA, OXEL_STAGE_INIT, handlerA), OXEL_ERR_PARAM);
    EXPECT_EQ(oxel_mainStageReg(static_cast<OXEL_STAGES_T>(200), &sA, OXEL_STAGE_INIT, handlerA), OXEL_ERR_PARAM);
    // The refused calls above used sA as well; that it can be registered now proves they did not
    // link it.
    ASSERT_EQ(oxel_mainStageReg(OXEL_STAGE_OXEL, &sA, OXEL_STAGE_INIT, handlerA), OXEL_OK);
    ASSERT_EQ(oxel_mainStageReg(OXEL_STAGE_OXEL, &sB, OXEL_STAGE_INIT, handlerB), OXEL_OK);
    // The same record again would turn the list into a cycle.
    EXPECT_EQ(oxel_mainStageReg(OXEL_STAGE_OXEL, &sA, OXEL_STAGE_INIT, handlerA), OXEL_ERR_ALREADY_USED);
    EXPECT_EQ(oxel_mainStageReg(OXEL_STAGE_OXEL, &sB, OXEL_STAGE_INIT, handlerB), OXEL_ERR_ALREADY_USED);
    // With a cycle in the list this call would not come to an end.
    EXPECT_EQ(oxel_mainStageProcess(OXEL_STAGE_INIT, OXEL_STAGE_OXEL), OXEL_OK);
    EXPECT_EQ(gTrace, (std::vector<std::string>{"A", "B"}));
}

TEST(OxelMainInit, FirstFailingHandlerEndsStartUp)
{
    // Uses EXPECT and not ASSERT, since a failed ASSERT returns without a value and the hook must
    // return a status.
    gApplInit = [] {
        EXPECT_EQ(oxel_mainStageReg(OXEL_STAGE_LOG_EARLY, &sA, OXEL_STAGE_INIT, handlerFail), OXEL_OK);
        EXPECT_EQ(oxel_mainStageReg(OXEL_STAGE_LOG_EARLY, &sB, OXEL_STAGE_INIT, handlerB), OXEL_OK);
        EXPECT_EQ(oxel_mainStageReg(OXEL_STAGE_MEM_PRE, &sC, OXEL_STAGE_INIT, handlerA), OXEL_OK);
        return OXEL_OK;
    };
    bool setupCalled = false;
    // Holds a reference to the local setupCalled, so the hook must not be called after this test
    // has returned.
    gApplSetup = [&] { setupCalled = true; return OXEL_OK; };
    EXPECT_EQ(oxel_init(), OXEL_ERR_PARAM);
    // Neither the second handler of the same stage nor the one of the later stage has run after
    // the failure.
    EXPECT_EQ(gTrace, (std::vector<std::string>{"fail"}));
    EXPECT_EQ(OXEL_flagShutdown.load(), OXEL_TRUE);
    EXPECT_FALSE(setupCalled);
    EXPECT_EQ(oxel_isInitialized(), OXEL_FALSE);
}

TEST(OxelMainInit, FailingApplInitShutsDownWithoutCrash)
{
    gApplInit = [] { return OXEL_ERR_INIT; };
    EXPECT_EQ(oxel_init(), OXEL_ERR_INIT);
    EXPECT_EQ(OXEL_flagShutdown.load(), OXEL_TRUE);
    // The stage is still 0 because appl_init() failed before the first stage.
    EXPECT_EQ(oxel_mainStageGet(), 0u);
}

// The start-ups that run through the network stages set the interface's
// address: in a network namespace of their own.
TEST(OxelMainInit, FailingApplSetupReturnsWithoutShutdown)
{
    OXEL_TEST_NETNS_ENTER();
    gApplSetup = [] { return OXEL_ERR_INIT; };
    EXPECT_EQ(oxel_testFrameworkInit(), OXEL_ERR_INIT);
    // Unlike a failing appl_init(), a failing appl_setup() hands back its error without raising
    // the shutdown flag.
    EXPECT_EQ(OXEL_flagShutdown.load(), OXEL_FALSE);
    EXPECT_EQ(oxel_isInitialized(), OXEL_FALSE);
    // The area stays open: registration still works.
    EXPECT_EQ(oxel_mainLoopReg(appl_loop), OXEL_OK);
}

TEST(OxelMainInit, FullStartUpRunsEveryStageAndClosesTheArea)
{
    OXEL_TEST_NETNS_ENTER();
    gApplInit = [] {
        EXPECT_EQ(oxel_mainStageReg(OXEL_STAGE_LOG_PRE, &sA, OXEL_STAGE_INIT, handlerRegisters), OXEL_OK);
        EXPECT_EQ(oxel_mainStageReg(OXEL_STAGE_CM_MOD_REG, &sB, OXEL_STAGE_INIT, handlerA), OXEL_OK);
        return OXEL_OK;
    };
    gApplSetup = [] {
        // appl_setup() is called when the stages are through, with the stage at its end value.
        EXPECT_EQ(oxel_mainStageGet(), static_cast<uint32_t>(OXEL_STAGE_MAX));
        gTrace.push_back("setup");
        return OXEL_OK;
    };
    EXPECT_EQ(oxel_testFrameworkInit(), OXEL_OK);
    // The late handler runs in stage 14 after the one registered earlier.
    EXPECT_EQ(gTrace, (std::vector<std::string>{"reg", "A", "late", "setup"}));
    EXPECT_EQ(oxel_isInitialized(), OXEL_TRUE);
    // After a successful start-up both kinds of registration are refused, each with its own error.
    EXPECT_EQ(oxel_mainLoopReg(appl_loop), OXEL_ERR_ACCESS);
    EXPECT_EQ(oxel_mainStageReg(OXEL_STAGE_OXEL, &sC, OXEL_STAGE_INIT, handlerA), OXEL_ERR_WRONG_STATE);
    OXEL_flagShutdown.store(OXEL_TRUE);
}

// ---------------------------------------------------------------------------
// Main loop

void loopF1() { gTrace.push_back("f1"); }
void loopF3() { gTrace.push_back("f3"); }
// Runs a complete main loop pass from inside a loop function.
void loopNested()
{
    gTrace.push_back("nested-begin");
    oxel_loop();
    gTrace.push_back("nested-end");
}
void loopParam(void* p) { gTrace.push_back(static_cast<const char*>(p)); }

TEST(OxelMainLoop, NestedPassSkipsTheRunningFunction)
{
    ASSERT_EQ(oxel_mainLoopInit(), OXEL_OK);
    static char param[] = "param";
    ASSERT_EQ(oxel_mainLoopReg(loopF1), OXEL_OK);
    ASSERT_EQ(oxel_mainLoopReg(loopNested), OXEL_OK);
    ASSERT_EQ(oxel_mainLoopParamReg(loopParam, param), OXEL_OK);
    ASSERT_EQ(oxel_mainLoopReg(loopF3), OXEL_OK);
    oxel_loop();
    // The outer pass gives "f1" and enters the nested function. The inner pass runs "f1", "param"
    // and "f3" but leaves out the function that is still running. The outer pass then goes on with
    // "param" and "f3", which makes 8 entries.
    EXPECT_EQ(gTrace, (std::vector<std::string>{"f1", "nested-begin", "f1", "param", "f3", "nested-end", "param",
                                                "f3"}));
    gTrace.clear();
    oxel_loop();
    EXPECT_EQ(gTrace.size(), 8u) << "flags left set after a pass";
}

void loopRegistersMore()
{
    gTrace.push_back("registrar");
    // The entry just added is the only one in the first call, so loopF3 is registered once and not
    // in each pass.
    if (gTrace.size() == 1) {
        EXPECT_EQ(oxel_mainLoopReg(loopF3), OXEL_OK);
    }
}

TEST(OxelMainLoop, FunctionRegisteredDuringPassRunsInThatPass)
{
    ASSERT_EQ(oxel_mainLoopInit(), OXEL_OK);
    ASSERT_EQ(oxel_mainLoopReg(loopRegistersMore), OXEL_OK);
    oxel_loop();
    // The pass picks up functions appended behind the one that is running.
    EXPECT_EQ(gTrace, (std::vector<std::string>{"registrar", "f3"}));
}

// ---------------------------------------------------------------------------
// Module callbacks

std::vector<int> gCbSeen;
// The three callbacks scale the value by 1, 10 and 100, so a recorded number tells which one ran.
OXEL_STATUS_T cbOne(int v) { gCbSeen.push_back(v); return OXEL_OK; }
OXEL_STATUS_T cbTwo(int v) { gCbSeen.push_back(v * 10); return OXEL_ERR_BUSY; }
OXEL_STATUS_T cbThree(int v) { gCbSeen.push_back(v * 100); return OXEL_OK; }
using CB_T = OXEL_STATUS_T (*)(int);

TEST(OxelMainCallbacks, RegisteredInOrderPerModule)
{
    // Callbacks are stored under a function type without arguments. Whoever calls them must name
    // the real type again, as CB_T does below.
    ASSERT_EQ(oxel_mainCbReg(OXEL_ID_NET, 0, OXEL_FUNC_CAST<OXEL_FUNC_RET_NOARG_T>(cbOne)), OXEL_OK);
    ASSERT_EQ(oxel_mainCbReg(OXEL_ID_ETH, 0, OXEL_FUNC_CAST<OXEL_FUNC_RET_NOARG_T>(cbThree)), OXEL_OK);
    ASSERT_EQ(oxel_mainCbReg(OXEL_ID_NET, 0, OXEL_FUNC_CAST<OXEL_FUNC_RET_NOARG_T>(cbTwo)), OXEL_OK);
    ASSERT_EQ(oxel_mainCbReg(OXEL_ID_NET, 1, OXEL_FUNC_CAST<OXEL_FUNC_RET_NOARG_T>(cbThree)), OXEL_OK);
    ASSERT_EQ(oxel_mainCbReg(OXEL_ID_NET, 0, OXEL_FUNC_CAST<OXEL_FUNC_RET_NOARG_T>(cbThree)), OXEL_OK);

    int modules = 0;
    // Five registrations for two modules: the list holds one entry per module, not one per
    // callback.
    for (OXEL_MAIN_CB_MOD_T* p = oxel_mainCbListGet(); p != nullptr; p = p->pNext.load()) {
        modules++;
    }
    EXPECT_EQ(modules, 2);
    OXEL_MAIN_CB_MOD_T* pMod = nullptr;
    EXPECT_EQ(oxel_mainCbListReg(&pMod, OXEL_ID_NET), OXEL_OK_EXISTS);
    // The lookup returns the existing entry, and the module registered first is at the head of the
    // list.
    EXPECT_EQ(pMod, oxel_mainCbListGet());

    // This form ignores the results: cbTwo reports an error, and cbThree still runs.
    OXEL_MAIN_CB_FOREACH(OXEL_ID_NET, 0, CB_T, 2);
    EXPECT_EQ(gCbSeen, (std::vector<int>{2, 20, 200}));

    gCbSeen.clear();
    // The macro below uses a variable called res from the calling scope without naming it as an
    // argument, so the name has to stay.
    OXEL_STATUS_T res = OXEL_OK;
    OXEL_MAIN_CB_FOREACH_RES(OXEL_ID_NET, 0, CB_T, 3);
    EXPECT_EQ(res, OXEL_ERR_BUSY);
    EXPECT_EQ(gCbSeen, (std::vector<int>{3, 30})) << "stops at the first error";

    gCbSeen.clear();
    // res still holds OXEL_ERR_BUSY from the loop before.
    OXEL_MAIN_CB_FOREACH_RES(OXEL_ID_NET, 0, CB_T, 4);
    EXPECT_TRUE(gCbSeen.empty()) << "does not start with an error in res";
}

} // namespace
