#include "pn_includes.h"
#include "oxel_inst.h"
#include "pn_pnio.h"

#include "pn_test_instance.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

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
    EXPECT_TRUE(pnTestWaitFor([&] { return passes.load() >= passesReady + 1000; }));
    stop.store(true);
    watcher.join();
    EXPECT_EQ(res, OXEL_OK);
    EXPECT_EQ(gInitCalls.load(), 1);
    EXPECT_EQ(IOD_isStackInitialized(pPnio), OXEL_TRUE);
    EXPECT_GE(pPnio->stats.gStats[PN_STAT_OAL_RX_OOM].load(), 1000u);
    IOD_shutdown(pPnio);
    EXPECT_EQ(pPnio->pdev.PN_flagShutdown.load(), 1);
}

// Frames reach the receive thread's path from the moment the stack binds to
// Ethernet, long before the instance is complete: a controller's ERR-RTA-PDU
// (the receive thread looks for its relation in the alarm endpoints) and an
// output frame (it looks for its output endpoint). What the receive thread
// reads of the instance must be published to it complete, and neither
// frame finds anything to act on.
TEST(PnPnioThreads, FramesReachTheReceivePathWhileTheInstanceStarts)
{
    PnTestInstance inst;
    ASSERT_EQ(pnTestInstanceUp(&inst), OXEL_OK);
    PN_INSTANCE_T* pPnio = inst.pPnio;
    const uint8_t ctrl[6] = {0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03};
    auto frame = [&](uint16_t idFrame, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> f(PnTestEth::kMac, PnTestEth::kMac + 6);
        f.insert(f.end(), ctrl, ctrl + 6);
        f.insert(f.end(), {0x88, 0x92, static_cast<uint8_t>(idFrame >> 8), static_cast<uint8_t>(idFrame)});
        f.insert(f.end(), body.begin(), body.end());
        f.resize(std::max<size_t>(f.size(), 60));
        return f;
    };
    const std::vector<uint8_t> frames[] = {
        // To the device's endpoint 0 from the controller's 7: ERR, VarPartLen 4, its status.
        frame(0xFE01, {0x00, 0x00, 0x00, 0x07, 0x14, 0x11, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x04, 0xCF, 0x81, 0xFD, 0x14}),
        frame(0xC010, std::vector<uint8_t>(40, 0x80)),
    };

    std::atomic<bool> stop{false};
    std::atomic<unsigned> delivered{0};
    std::thread rx([&] {
        OXEL_BUFFER_T* pBuf = nullptr;
        ASSERT_EQ(oxel_ethGetNetBuf(&pBuf), OXEL_OK);
        for (unsigned i = 0; !stop.load(); i++) {
            const std::vector<uint8_t>& f = frames[i % 2];
            memcpy(pBuf->ptrData, f.data(), f.size());
            pBuf->dataLen = static_cast<uint16_t>(f.size());
            // A frame queued for the main loop leaves a fresh buffer in its place.
            oxel_miEthRecv(PnTestEth::pMa, 0, &pBuf);
            ASSERT_NE(pBuf, nullptr);
            delivered++;
        }
        (void)oxel_queueReleaseBuf(&pBuf);
    });
    pnTestLogStart();
    const OXEL_STATUS_T res = PN_new(pPnio, countInit);
    (void)pnTestLogTake();
    // And on, with the instance complete.
    const unsigned deliveredReady = delivered.load();
    EXPECT_TRUE(pnTestWaitFor([&] { return delivered.load() >= deliveredReady + 1000; }));
    stop.store(true);
    rx.join();
    EXPECT_EQ(res, OXEL_OK);
    EXPECT_EQ(IOD_isStackInitialized(pPnio), OXEL_TRUE);
    EXPECT_EQ(pPnio->ar.flgDelete.load(), OXEL_FALSE);
    IOD_shutdown(pPnio);
}

} // namespace
