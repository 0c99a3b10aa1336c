// Port-state callbacks registered on one thread while the main loop's poll
// reports changes on another: the list and the state record stay whole, and
// no callback runs under the interface's locks.
#include "oxel_includes.h"
#include "oxel_ma_eth.h"
#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "oxel_cm.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

OXEL_STATUS_T fakeInit(OXEL_MA_ETH_T*) { return OXEL_OK; }
OXEL_STATUS_T fakeOpen(OXEL_MA_ETH_T*) { return OXEL_OK; }
void fakeSend(OXEL_MA_ETH_T*) {}
OXEL_STATUS_T fakeMaCmd(OXEL_MA_ETH_T*, uint32_t, OXEL_BOOL_T, uint32_t, void*) { return OXEL_ERR_UNSUPPORTED; }

// Runs under the interface's access lock: the link flaps on every read.
uint32_t mReads = 0;
OXEL_STATUS_T drvLink(OXEL_ETH_CMD_DATA_T* p)
{
    *p->data.pStateLink = ((mReads++ & 1) != 0) ? OXEL_ETH_STATE_UP : OXEL_ETH_STATE_DOWN;
    return OXEL_OK;
}
OXEL_ETH_FUNCTION_ENTRY_T gTable[] = {
    {OXEL_ETH_CMD_LINK_STATE, drvLink, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_END, nullptr, 0},
};

std::atomic<uint32_t> gCalls{0};
std::atomic<uint32_t> gFirstCalls{0};
std::atomic<uint32_t> gBadState{0};
void cb(OXEL_ETH_PORT_T, uint32_t mask, OXEL_ETH_PORT_STATE_T* pState)
{
    gCalls++;
    if (mask == OXEL_ETH_PORT_STATE_ALL) {
        gFirstCalls++;
    }
    if (pState->stateLink > OXEL_ETH_STATE_UP) {
        gBadState++;
    }
}

// The media interface through stage 26 on the fake adapter, with the table
// whose link flaps.
void interfaceUp()
{
    OXEL_MA_ETH_T* pMa = nullptr;
    ASSERT_EQ(oxel_maEthDrvReg(0, &pMa, fakeInit, fakeOpen, fakeSend, fakeMaCmd, nullptr), OXEL_OK);
    ASSERT_EQ(oxel_cmInitPre(), OXEL_OK);
    ASSERT_EQ(oxel_queuePoolInitPre(), OXEL_OK);
    ASSERT_EQ(oxel_miEthReg(), OXEL_OK);
    for (uint32_t s : {9u, 14u, 15u, 17u, 18u, 22u, 26u}) {
        ASSERT_EQ(oxel_mainStageProcess(OXEL_STAGE_INIT, static_cast<OXEL_STAGES_T>(s)), OXEL_OK) << s;
    }
    OXEL_MI_ETH_T* pMi = nullptr;
    ASSERT_EQ(oxel_instGetById(reinterpret_cast<OXEL_INSTANCE_T**>(&pMi), OXEL_ID_ETH, 0), OXEL_OK);
    ASSERT_EQ(oxel_miEthTableReg(pMi, gTable), OXEL_OK);
}

TEST(OxelMiEthCtrlThreads, CallbacksRegisteredWhileThePollRuns)
{
    interfaceUp();

    constexpr uint32_t kCbs = 50;
    std::atomic<bool> done{false};
    std::thread poll([&] {
        while (!done.load()) {
            oxel_miEthPortStateUpdate(nullptr);
        }
    });
    for (uint32_t i = 0; i < kCbs; i++) {
        ASSERT_EQ(oxel_miEthPortStateCbReg(nullptr, 0, cb), OXEL_OK);
    }
    done = true;
    poll.join();
    const uint32_t before = gCalls.load();
    oxel_miEthPortStateUpdate(nullptr);
    // Each registration saw its first call; afterwards every callback hears each flap.
    EXPECT_EQ(gFirstCalls.load(), kCbs);
    EXPECT_EQ(gCalls.load() - before, kCbs);
    EXPECT_EQ(gBadState.load(), 0u);
}

// A callback that waits for another thread which needs the port-state and
// access locks, as a stack's callback waits for a thread holding one of its
// own locks: done at once when no lock is held over the call, a deadlock
// when one is.
std::vector<std::future<OXEL_STATUS_T>> gOthers;
std::atomic<uint32_t> gOtherDone{0};
std::atomic<uint32_t> gOtherLate{0};
void cbNoop(OXEL_ETH_PORT_T, uint32_t, OXEL_ETH_PORT_STATE_T*) {}
void cbWaitsForAnotherThread(OXEL_ETH_PORT_T, uint32_t, OXEL_ETH_PORT_STATE_T*)
{
    gOthers.push_back(std::async(std::launch::async, [] {
        uint32_t link = 0;
        (void)oxel_miEthLinkStateGet(nullptr, 0, &link);
        return oxel_miEthPortStateCbReg(nullptr, 0, cbNoop);
    }));
    // Kept beyond the call: a future's end would wait for the thread.
    if (gOthers.back().wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
        gOtherDone++;
    } else {
        gOtherLate++;
    }
}

TEST(OxelMiEthCtrlThreads, CallbacksRunWithNoLockOfTheInterfaceHeld)
{
    interfaceUp();
    ASSERT_EQ(oxel_miEthPortStateCbReg(nullptr, 0, cbWaitsForAnotherThread), OXEL_OK);
    oxel_miEthPortStateUpdate(nullptr);
    oxel_miEthPortStateUpdate(nullptr);
    for (auto& f : gOthers) {
        EXPECT_EQ(f.get(), OXEL_OK);
    }
    // The first call of the registration, and at least the first poll's.
    EXPECT_GE(gOthers.size(), 2u);
    EXPECT_EQ(gOtherDone.load(), gOthers.size());
    EXPECT_EQ(gOtherLate.load(), 0u);
}

} // namespace
