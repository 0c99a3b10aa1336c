// The receive thread's cyclic path while the main loop schedules,
// unschedules and deactivates the output endpoint.
#include "pn_includes.h"
#include "oxel_inst.h"
#include "pn_crt.h"
#include "pn_lmpm.h"
#include "pn_oxel.h"
#include "pn_pnio.h"

#include "pn_test_cm.h"
#include "pn_test_eth.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace {

const uint8_t kCtrlMac[6] = {0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03};

TEST(PnLmpmThreads, CyclicPathRacesWithTheScheduler)
{
    PnTestEth::reg();
    pnTestStackUp();
    PnTestEth::up();
    PN_INSTANCE_T* pPnio = nullptr;
    ASSERT_EQ(oxel_memCalloc(&pPnio, sizeof(PN_INSTANCE_T)), OXEL_OK);
    ASSERT_EQ(LM_init(pPnio), IOD_OK);
    IO_EP_T ep{};
    ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_BINARY, &ep.pMutex, 0, 1, OXEL_ID_PNIO), OXEL_OK);
    ep.base.frameID = 0xC001;
    ep.base.state = IOD_EP_ACTIVE;
    memcpy(ep.base.remoteMac, kCtrlMac, 6);
    ep.apduStatusOfs = 16 + 8;
    ep.flgCycleRemValid = OXEL_TRUE;
    // What an accepted frame restarts: a watchdog that never expires in a test.
    ep.pPnio = pPnio;
    ASSERT_EQ(oxel_timerCreate(&ep.pTmr, OXEL_TIMER_HIGH), OXEL_OK);
    ep.timerVal = 100000;
    ASSERT_EQ(oxel_memCalloc(&pPnio->pCfg, sizeof(PN_INSTANCE_CFG_T)), OXEL_OK);
    ASSERT_EQ(oxel_ethGetNetBuf(&ep.pBuf), OXEL_OK);

    OXEL_BUFFER_T* pBuf = nullptr;
    ASSERT_EQ(oxel_ethGetNetBuf(&pBuf), OXEL_OK);
    std::atomic<bool> stop{false};
    std::atomic<unsigned> taken{0};
    std::atomic<unsigned> passes{0};
    std::thread rx([&] {
        OXEL_BUFFER_T* p = pBuf;
        for (uint16_t counter = 1; !stop.load(); counter++) {
            uint8_t* d = p->ptrData;
            memcpy(d, PnTestEth::kMac, 6);
            memcpy(d + 6, kCtrlMac, 6);
            const uint8_t hdr[4] = {0x88, 0x92, 0xC0, 0x01};
            memcpy(d + 12, hdr, 4);
            memset(d + 16, 0x5A, 8);
            d[24] = static_cast<uint8_t>(counter >> 8);
            d[25] = static_cast<uint8_t>(counter);
            d[26] = 0x35;
            d[27] = 0;
            p->dataLen = 28;
            OXEL_BUFFER_T* before = p;
            EXPECT_EQ(LM_handleCyclic(pPnio, &p), IOD_OK);
            ASSERT_NE(p, nullptr);
            if (p != before) {
                taken++;
            }
            passes++;
        }
        pBuf = p;
    });
    // The rounds end early on a failure; the thread is joined either way.
    auto rounds = [&] {
        for (int i = 0; i < 2000; i++) {
            ASSERT_EQ(LM_schedule(pPnio, &ep), IOD_OK);
            // The receive thread meets the scheduled endpoint: two passes more,
            // the second begun after the schedule.
            ASSERT_TRUE(pnTestTwoPassesMore(passes)) << i;
            {
                OXEL_LOCK_GUARD_T guard(ep.pMutex);
                ep.base.state = (i % 2 == 0) ? 0u : static_cast<uint32_t>(IOD_EP_ACTIVE);
                ep.flgCycleRemValid = OXEL_TRUE;
            }
            ASSERT_EQ(LM_unschedule(pPnio, &ep), IOD_OK);
        }
        ASSERT_EQ(LM_schedule(pPnio, &ep), IOD_OK);
        {
            OXEL_LOCK_GUARD_T guard(ep.pMutex);
            ep.base.state = IOD_EP_ACTIVE;
        }
        // The receive side takes at least one frame once active.
        EXPECT_TRUE(pnTestWaitFor([&] { return taken.load() > 0; }));
    };
    rounds();
    stop.store(true);
    rx.join();
    EXPECT_GT(taken.load(), 0u);
    (void)oxel_queueReleaseBuf(&pBuf);
}

} // namespace
