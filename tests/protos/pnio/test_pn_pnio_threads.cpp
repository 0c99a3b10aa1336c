#include "pn_includes.h"
#include "oxel_inst.h"
#include "pn_pnio.h"

#include "pn_test_instance.h"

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
// must not serve it before it is ready. The main loop runs on one thread
// only, as on the device: its per-pass state (the port checks') has no lock.
TEST(PnPnioThreads, InstanceIsWatchedWhileItStarts)
{
    PnTestInstance inst;
    ASSERT_EQ(pnTestInstanceUp(&inst), OXEL_OK);
    PN_INSTANCE_T* pPnio = inst.pPnio;

    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread watcher([&] {
        while (!stop.load()) {
            PN_pnioLoop();
            passes++;
            (void)IOD_isStackInitialized(pPnio);
            (void)pPnio->pdev.PN_pdevGlobalDisable.load();
            (void)pPnio->pdev.PN_flagShutdown.load();
            PN_statInc(pPnio, PN_STAT_OAL_RX_OOM);
        }
    });
    pnTestLogStart();
    const OXEL_STATUS_T res = PN_new(pPnio, countInit);
    (void)pnTestLogTake();
    // The loop goes on serving the ready instance while this thread counts.
    const int passesReady = passes.load();
    for (int i = 0; i < 1000; i++) {
        PN_statInc(pPnio, PN_STAT_OAL_RX_OOM);
    }
    while (passes.load() < passesReady + 1000) {
        std::this_thread::yield();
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
