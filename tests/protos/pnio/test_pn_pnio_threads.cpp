#include "pn_includes.h"
#include "oxel_inst.h"
#include "pn_pnio.h"

#include "pn_test_cm.h"
#include "pn_test_eth.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

std::atomic<int> gInitCalls{0};

IOD_STATUS_T countInit(PN_INSTANCE_T*, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T*)
{
    if (id == IOD_CB_INIT) {
        gInitCalls++;
    }
    return IOD_OK;
}

// The main loop and the receive thread look at the instance while the
// process thread creates it: what they read must be race-free, and they
// must not serve it before it is ready.
TEST(PnPnioThreads, InstanceIsWatchedWhileItStarts)
{
    // The stack binds to an Ethernet interface first thing.
    PnTestEth::reg();
    pnTestStackUp();
    PnTestEth::up();
    OXEL_INSTANCE_LIST_T* pList = nullptr;
    ASSERT_TRUE(OXEL_RES_OK(oxel_instListNew(&pList, OXEL_ID_PNIO)));
    OXEL_PNIO_T* pHandle = nullptr;
    ASSERT_EQ(oxel_instNew(&pHandle, sizeof(OXEL_PNIO_T), OXEL_ID_PNIO, 0, "PROFINET Device Stack"), OXEL_OK);
    PN_INSTANCE_T* pPnio = nullptr;
    ASSERT_EQ(oxel_memCalloc(&pPnio, sizeof(PN_INSTANCE_T)), OXEL_OK);
    pHandle->pInstLocal = pPnio;

    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        while (!stop.load()) {
            PN_pnioLoop();
            (void)IOD_isStackInitialized(pPnio);
            (void)pPnio->pdev.PN_pdevGlobalDisable.load();
            (void)pPnio->pdev.PN_flagShutdown.load();
            PN_statInc(pPnio, PN_STAT_OAL_RX_OOM);
        }
    });
    pnTestLogStart();
    const OXEL_STATUS_T res = PN_new(pPnio, countInit);
    (void)pnTestLogTake();
    for (int i = 0; i < 1000; i++) {
        PN_pnioLoop();
        PN_statInc(pPnio, PN_STAT_OAL_RX_OOM);
    }
    stop.store(true);
    watcher.join();
    EXPECT_EQ(res, OXEL_OK);
    EXPECT_EQ(gInitCalls.load(), 1);
    EXPECT_EQ(IOD_isStackInitialized(pPnio), OXEL_TRUE);
    EXPECT_GE(pPnio->stats.gStats[PN_STAT_OAL_RX_OOM].load(), 1000u);
    IOD_shutdown(pPnio);
    EXPECT_EQ(pPnio->pdev.PN_flagShutdown.load(), 1);
}

} // namespace
