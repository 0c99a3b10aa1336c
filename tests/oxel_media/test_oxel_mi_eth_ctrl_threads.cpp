// Port-state callbacks registered on one thread while the main loop's poll
// reports changes on another: the list and the state record stay whole.
#include "oxel_includes.h"
#include "oxel_ma_eth.h"
#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "oxel_cm.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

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

TEST(OxelMiEthCtrlThreads, CallbacksRegisteredWhileThePollRuns)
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

} // namespace
