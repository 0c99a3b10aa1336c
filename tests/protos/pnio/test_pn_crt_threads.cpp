// The cyclic endpoints on their real threads: the timer thread sends input
// frames every millisecond and runs the watchdog, a receive thread hands in
// output frames, a transmit thread completes (and fails) sends, and the
// main thread reads and writes data, opens and closes relations. Run under
// ThreadSanitizer; every buffer must be back in the pool at the end.
#include "pn_includes.h"
#include "pn_pnio.h"

#include "pn_test_crt.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::atomic<unsigned> gTimeouts{0};

// Events arrive on the timer and receive threads too: only counted here.
IOD_STATUS_T countingCb(PN_INSTANCE_T*, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T*)
{
    if (id == IOD_CB_IO_DATA_TIMEOUT) {
        gTimeouts.fetch_add(1);
    }
    return IOD_OK;
}

class PnCrtThreads : public PnCrtFixture {
public:
    void SetUp() override
    {
        PnCrtFixture::SetUp();
        PnTestClock::remove();
        mpPnio->pdev.PNA_callback.store(countingCb);
        mpPnio->pCfg->flgCbNewIoData = OXEL_TRUE;
    }

    // Both CRs at 1 ms, the watchdog after watchdogCycles of them; the
    // alarm endpoint for the controller's reference alarmRef.
    AR_T* openFast(uint16_t watchdogCycles, uint8_t uuidFirst, uint16_t alarmRef = 7)
    {
        PnIocrReq in = pnTestIocrInput();
        PnIocrReq out = pnTestIocrOutput();
        for (PnIocrReq* q : {&in, &out}) {
            q->rr = 1;
        }
        out.dhf = watchdogCycles;
        out.wdf = watchdogCycles;
        AR_T* pAR = open({in, out}, false, {.uuidFirst = uuidFirst}, false);
        if (pAR != nullptr) {
            PnBytes res(12);
            uint16_t len = 0;
            ERROR_STATUS_T st = kPnNoError;
            EXPECT_EQ(PN_alarmOpenEp(mpPnio, pAR, pAR->cmInitiatorMAC, pnTestAlarmCrBlock({.localRef = alarmRef}), &len,
                                     res, &st),
                      IOD_OK);
            IO_startCyclicComm(pAR);
        }
        return pAR;
    }

    bool marked(AR_T* pAR)
    {
        // Marks are made under the lock, also on the timer and receive threads.
        OXEL_LOCK_GUARD_T guard(mpPnio->ar.pLock);
        return pAR->deleteFlag == OXEL_TRUE;
    }

    void startThreads()
    {
        mStop.store(false);
        mTx = std::thread([this] {
            for (unsigned n = 0; !mStop.load(); n++) {
                const std::vector<PnBytes> sent = PnTestEth::sent(n % 7 != 0);
                mSent += static_cast<unsigned>(sent.size());
                mInputs += static_cast<unsigned>(pnTestFramesWithId(sent, 0xC000).size());
                mTxPasses++;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        mRx = std::thread([this] {
            uint16_t counter = 0;
            while (!mStop.load()) {
                if (mFeed.load()) {
                    PnBytes d(64, static_cast<uint8_t>(counter));
                    d.insert(d.end(), {0x80, 0x80, 0x80, 0x80, 0x80});
                    OXEL_BUFFER_T* p = nullptr;
                    if (OXEL_RES_OK(oxel_ethGetNetBuf(&p)) && p != nullptr) {
                        const PnBytes f = pnTestOutFrame({.data = d, .counter = ++counter});
                        memcpy(p->ptrData, f.data(), f.size());
                        p->dataLen = static_cast<uint16_t>(f.size());
                        (void)LM_handleCyclic(mpPnio, &p);
                        (void)oxel_queueReleaseBuf(&p);
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }

    void stopThreads()
    {
        mStop.store(true);
        mTx.join();
        mRx.join();
        (void)PnTestEth::sent();
    }

    // The application's part on the main thread for a while.
    void exchange(std::chrono::milliseconds d)
    {
        const auto end = std::chrono::steady_clock::now() + d;
        uint8_t data[64] = {};
        for (unsigned n = 0; std::chrono::steady_clock::now() < end; n++) {
            uint8_t iops = 0;
            (void)IOD_GetOutputData(mpPnio, 0, 2, 1, data, sizeof(data), &iops);
            (void)IOD_SetInputData(mpPnio, 0, 1, 1, data, sizeof(data), (n % 3 == 0) ? 0x00 : 0x80);
            (void)PN_ioGetIocs(mpPnio, 0, 1, 1, &iops);
            PN_APDU_STATUS_T st{};
            (void)PN_crtGetApduStatus(mpPnio, 0, &st);
            PN_crtStationProblemIndicatorSet(mpPnio, (n % 5 == 0) ? OXEL_TRUE : OXEL_FALSE);
            loop();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    std::atomic<bool> mStop{false};
    std::atomic<bool> mFeed{true};
    std::atomic<unsigned> mSent{0};
    std::atomic<unsigned> mInputs{0};
    std::atomic<unsigned> mTxPasses{0};
    std::thread mTx;
    std::thread mRx;
};

TEST_F(PnCrtThreads, ExchangeCloseAndReopenLoseNoBuffer)
{
    const unsigned poolFree = pnTestPoolFree();
    startThreads();
    for (uint8_t round = 0; round < 4; round++) {
        AR_T* pAR = openFast(1000, static_cast<uint8_t>(0x40 + round * 0x10));
        ASSERT_NE(pAR, nullptr);
        exchange(std::chrono::milliseconds(80));
        // Closed while frames are in flight and arriving.
        AR_deleteAR(mpPnio, pAR, ERR_CODE2_AR_RELEASE_IND_RECEIVED, OXEL_FALSE);
        loop();
        ASSERT_EQ(pAR->pPnio, nullptr);
    }
    stopThreads();
    EXPECT_GT(mSent.load(), 100u);
    EXPECT_EQ(gTimeouts.load(), 0u);
    EXPECT_EQ(pnTestPoolFree(), poolFree);
}

// Output frames stop: the watchdog on the timer thread ends the relation;
// the next relation of the record, opened at once, is not ended by a late
// or stale run of the old one.
TEST_F(PnCrtThreads, WatchdogEndsOnlyTheRelationItWatched)
{
    const unsigned poolFree = pnTestPoolFree();
    startThreads();
    // The rounds end early on a failure; the threads are joined either way.
    auto rounds = [&] {
        for (uint8_t round = 0; round < 6; round++) {
            mFeed.store(true);
            AR_T* pAR = openFast(3, static_cast<uint8_t>(0x40 + round * 0x10));
            ASSERT_NE(pAR, nullptr);
            exchange(std::chrono::milliseconds(20));
            mFeed.store(false);
            // The 3 ms watchdog on the timer thread marks it, a main-loop pass tears it down.
            ASSERT_TRUE(oxel_testWaitFor(
                [&] {
                    loop();
                    return pAR->pPnio == nullptr;
                },
                kPnTestWaitMs))
                << int(round);
        }
        const unsigned timeouts = gTimeouts.load();
        EXPECT_GE(timeouts, 6u);
        // A relation fed on: it lives.
        mFeed.store(true);
        AR_T* pAR = openFast(200, 0xF0);
        ASSERT_NE(pAR, nullptr);
        exchange(std::chrono::milliseconds(100));
        EXPECT_NE(pAR->pPnio, nullptr);
        EXPECT_FALSE(marked(pAR));
        AR_deleteAR(mpPnio, pAR, 0, OXEL_TRUE);
        loop();
    };
    rounds();
    stopThreads();
    EXPECT_EQ(pnTestPoolFree(), poolFree);
}

// The controller stops its outputs and releases the relation, a little
// before or after the watchdog on the timer thread expires: the relation
// ends once, for one of them. A Release taken is answered Done and no
// timeout reaches the application, however long the teardown waits; one
// that comes after the expiry finds no relation, and the watchdog ends it.
TEST_F(PnCrtThreads, ReleaseOrWatchdogEndsTheRelationNeverBoth)
{
    const unsigned poolFree = pnTestPoolFree();
    startThreads();
    unsigned taken = 0;
    // The rounds end early on a failure; the threads are joined either way.
    auto rounds = [&] {
        for (uint8_t round = 0; round < 16; round++) {
            SCOPED_TRACE(int(round));
            const uint8_t uuidFirst = static_cast<uint8_t>(0x40 + round * 8);
            const unsigned before = gTimeouts.load();
            mFeed.store(true);
            AR_T* pAR = openFast(3, uuidFirst);
            ASSERT_NE(pAR, nullptr);
            // Outputs flow; no main-loop pass tears the relation down before the checks.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            mFeed.store(false);
            // From at once to past the 3 ms watchdog.
            std::this_thread::sleep_for(std::chrono::microseconds(500 * (round % 8)));
            const PnReleaseAns a = pnTestRelease(mpPnio, uuidFirst);
            if (a.status == kPnNoError) {
                taken++;
                EXPECT_EQ(a.block, pnTestReleaseBlock(0x8114, uuidFirst, 0x0008));
                // Many watchdog times before the teardown.
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
                EXPECT_EQ(gTimeouts.load(), before);
                OXEL_LOCK_GUARD_T guard(mpPnio->ar.pLock);
                EXPECT_EQ(pAR->errCode2, ERR_CODE2_AR_RELEASE_IND_RECEIVED);
            } else {
                EXPECT_EQ(a.status, (ERROR_STATUS_T{0xDC, 0x81, 0x40, 0x05}));
                // The watchdog's mark follows its expiry at once.
                EXPECT_TRUE(pnTestWaitFor([&] { return marked(pAR); }));
                EXPECT_EQ(gTimeouts.load(), before + 1);
                OXEL_LOCK_GUARD_T guard(mpPnio->ar.pLock);
                EXPECT_EQ(pAR->errCode2, ERR_CODE2_AR_CONSUMER_DHT_WDT_EXPIRED);
            }
            loop();
            ASSERT_EQ(pAR->pPnio, nullptr);
        }
    };
    rounds();
    stopThreads();
    // Those released at once, at least, come before the watchdog.
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(pnTestPoolFree(), poolFree);
}

// The controller's ERR-RTA-PDU (to the device's endpoint 0 from its own 7)
// again and again on a receive thread of its own, while the timer thread
// sends inputs every millisecond and the main thread runs the application's
// part and the main loop. The relation it is for sends no input once it is
// marked, before the main loop tears it down. The next relation, opened at
// once on the same records for the controller's endpoint 8, is never
// stopped or marked by the frames still arriving, also not by one whose
// endpoint the receive thread read just before the teardown.
TEST_F(PnCrtThreads, ControllerErrRtaStopsOnlyItsRelationsInputs)
{
    const unsigned poolFree = pnTestPoolFree();
    startThreads();
    std::atomic<bool> errOn{false};
    std::atomic<bool> errStop{false};
    std::atomic<unsigned> errPasses{0};
    std::thread err([&] {
        PnBytes f(PnTestEth::kMac, PnTestEth::kMac + 6);
        f.insert(f.end(), kPnTestCtrlMac.begin(), kPnTestCtrlMac.end());
        f.insert(f.end(), {0x88, 0x92, 0xFE, 0x01});
        const PnBytes pdu = pnTestRtaPdu(0x14, 0x11, 0xFFFF, 0xFFFE, {0xCF, 0x81, 0xFD, 0x14});
        f.insert(f.end(), pdu.begin(), pdu.end());
        while (!errStop.load()) {
            OXEL_BUFFER_T* p = nullptr;
            if (errOn.load() && OXEL_RES_OK(oxel_ethGetNetBuf(&p)) && p != nullptr) {
                memcpy(p->ptrData, f.data(), f.size());
                p->dataLen = static_cast<uint16_t>(f.size());
                // One that goes on would be the main loop's: not taken here.
                (void)LM_handleCyclic(mpPnio, &p);
                (void)oxel_queueReleaseBuf(&p);
            }
            errPasses++;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    // The rounds end early on a failure; the threads are joined either way.
    auto rounds = [&] {
        for (uint8_t round = 0; round < 8; round++) {
            AR_T* pAR = openFast(1000, static_cast<uint8_t>(0x40 + round * 0x10));
            ASSERT_NE(pAR, nullptr);
            exchange(std::chrono::milliseconds(20));
            errOn.store(true);
            // The error thread's next frame marks it.
            ASSERT_TRUE(pnTestWaitFor([&] { return marked(pAR); })) << int(round);
            {
                OXEL_LOCK_GUARD_T guard(mpPnio->ar.pLock);
                EXPECT_EQ(pAR->errCode2, ERR_CODE2_AR_ALARM_IND_ERR);
            }
            if (round % 2 == 0) {
                // Not torn down yet: what was sent before the mark reaches the
                // transmitter, then no input frame follows.
                ASSERT_TRUE(pnTestTwoPassesMore(mTxPasses));
                const unsigned before = mInputs.load();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                EXPECT_EQ(mInputs.load(), before) << int(round);
            }
            loop();
            ASSERT_EQ(pAR->pPnio, nullptr) << int(round);
            AR_T* pNext = openFast(1000, static_cast<uint8_t>(0x48 + round * 0x10), 8);
            ASSERT_EQ(pNext, pAR) << int(round);
            const unsigned before = mInputs.load();
            exchange(std::chrono::milliseconds(30));
            // Still there: a main-loop pass of the exchange would have torn down a marked one.
            ASSERT_EQ(pNext->pPnio, mpPnio) << int(round);
            EXPECT_FALSE(marked(pNext)) << int(round);
            ASSERT_TRUE(pnTestWaitFor([&] { return mInputs.load() > before; })) << int(round);
            // The controller has stopped before the next round's relation
            // has its endpoint 7 again: a frame still on its way would end it.
            errOn.store(false);
            ASSERT_TRUE(pnTestTwoPassesMore(errPasses));
            AR_deleteAR(mpPnio, pNext, ERR_CODE2_AR_RELEASE_IND_RECEIVED, OXEL_FALSE);
            loop();
        }
    };
    rounds();
    errStop.store(true);
    err.join();
    stopThreads();
    EXPECT_EQ(gTimeouts.load(), 0u);
    EXPECT_EQ(pnTestPoolFree(), poolFree);
}

// The teardown's ERR-RTA-PDU is nearly always still in transmission when
// its endpoint closes: with the transmit thread completing sends meanwhile,
// every round gives all five buffers back exactly once.
TEST_F(PnCrtThreads, AlarmEndpointClosedDuringTransmission)
{
    const unsigned poolFree = pnTestPoolFree();
    mFeed.store(false);
    startThreads();
    for (int round = 0; round < 500; round++) {
        AR_T* pAR = open({}, true, {.uuidFirst = static_cast<uint8_t>(0x10 + round % 0x80)}, false);
        ASSERT_NE(pAR, nullptr);
        ASSERT_NE(pAR->pAlarmEP, nullptr);
        AR_deleteAR(mpPnio, pAR, ERR_CODE2_AR_RELEASE_IND_RECEIVED, OXEL_FALSE);
        loop();
    }
    stopThreads();
    EXPECT_GT(mSent.load(), 0u);
    EXPECT_EQ(pnTestPoolFree(), poolFree);
}

} // namespace
