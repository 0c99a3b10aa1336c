// Deletion marks from the timer thread racing the main loop's teardown and
// the reuse of the record: a watchdog thread marks the relation its
// endpoint names, as the output watchdog does (captured under the endpoint
// lock, marked after releasing it), while the main thread tears the
// relation down and connects the next one into the same record.
#include "pn_includes.h"
#include "pn_ar.h"
#include "pn_crt.h"
#include "pn_iocr.h"

#include "pn_test_ar.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using PnArThreads = PnArFixture;

// In every other round the watchdog holds its mark back, once it has read
// the relation, until the main thread has torn that relation down and
// connected the next one: that late mark comes every time. In the others
// it marks at once and meets the teardown wherever the threads happen to
// be.
TEST_F(PnArThreads, LateWatchdogMarkNeverEndsTheNextRelation)
{
    IO_EP_T* pEp = &mpPnio->crt.arrEP[0];
    std::atomic<bool> stop{false};
    std::atomic<unsigned> marks{0};
    std::atomic<unsigned> passes{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> waiting{false};
    std::atomic<bool> go{false};
    std::thread watchdog([&] {
        while (!stop.load()) {
            oxel_lockGet(pEp->pMutex, OXEL_LOCK_INFINITE);
            AR_T* pAR = pEp->pAR;
            const uint32_t gen = pEp->arGeneration;
            oxel_lockPut(pEp->pMutex);
            if (pAR != nullptr) {
                if (hold.load()) {
                    waiting.store(true);
                    (void)pnTestWaitFor([&] { return go.load() || stop.load(); });
                }
                AR_deleteAR(mpPnio, pAR, ERR_CODE2_AR_CONSUMER_DHT_WDT_EXPIRED, OXEL_FALSE, gen);
                marks.fetch_add(1);
            } else {
                // An expiry comes now and then, as the timer thread's would.
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
            passes.fetch_add(1);
        }
    });

    PnTestThreadJoiner joiner{stop, watchdog};

    constexpr unsigned kRounds = 300;
    unsigned withCr = 0;
    for (unsigned round = 0; round < kRounds; round++) {
        const bool held = round % 2 == 1;
        hold.store(held);
        waiting.store(false);
        go.store(false);
        // A relation with an input endpoint the watchdog sees.
        AR_T* pAR = connect({.uuidFirst = static_cast<uint8_t>(1 + (round % 200))});
        ASSERT_EQ(pAR, &rec(0));
        ERROR_STATUS_T st;
        ASSERT_EQ(iocr(pAR, pnTestIocrBlock(pnTestIocrInput()), &st), IOD_OK);
        withCr++;
        if (held) {
            ASSERT_TRUE(pnTestWaitFor([&] { return waiting.load(); })) << round;
        }
        // Sometimes the watchdog gets there first: any reason may stand then.
        AR_deleteAR(mpPnio, pAR, ERR_CODE2_AR_RELEASE_IND_RECEIVED, OXEL_FALSE);
        PN_arDeleteARLoop(mpPnio);
        ASSERT_EQ(rec(0).pPnio, nullptr);

        // The next relation in the same record, without endpoint: only a
        // late mark of the old one can reach it, and it must be ignored.
        AR_T* pNext = connect({.type = AR_IOSAR, .uuidFirst = 0xF1});
        ASSERT_EQ(pNext, &rec(0));
        // The watchdog's pass under way, with any mark it read before the
        // teardown, has ended.
        ASSERT_TRUE(pnTestTwoPassesMore(passes, [&] { go.store(true); })) << round;
        oxel_lockGet(mpPnio->ar.pLock, OXEL_LOCK_INFINITE);
        const OXEL_BOOL_T marked = pNext->deleteFlag;
        oxel_lockPut(mpPnio->ar.pLock);
        ASSERT_EQ(marked, OXEL_FALSE) << round;
        AR_deleteAR(mpPnio, pNext, 0, OXEL_TRUE);
        PN_arDeleteARLoop(mpPnio);
    }
    EXPECT_EQ(withCr, kRounds);
    EXPECT_GE(marks.load(), kRounds / 2);
    EXPECT_EQ(released(), 2 * kRounds);
}

} // namespace
