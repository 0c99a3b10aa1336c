// The process-alarm queue under two application threads adding at once to
// an idle queue, on the sample's relation in data exchange: one alarm goes
// out and the other waits for its acknowledgement, in every round.
#include "pn_includes.h"
#include "pn_cfg.h"
#include "pn_diag.h"
#include "pn_oxel.h"
#include "pn_pnio.h"

#include "pn_test_crt.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace {

// Where the main thread and the two adders meet, twice a round. A thread
// waiting here blocks: std::barrier yields in a loop first, and on a busy
// core every yield hands the core away for a whole time slice.
class Meeting {
public:
    explicit Meeting(unsigned cnt) : mCnt(cnt) {}
    void arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(mMtx);
        const unsigned round = mRound;
        if (++mArrived == mCnt) {
            mArrived = 0;
            mRound++;
            mCv.notify_all();
            return;
        }
        mCv.wait(lock, [&] { return mRound != round; });
    }

private:
    std::mutex mMtx;
    std::condition_variable mCv;
    const unsigned mCnt;
    unsigned mArrived = 0;
    unsigned mRound = 0;
};

class OxelPnioAlarmThreads : public PnCrtFixture {};

TEST_F(OxelPnioAlarmThreads, TwoAddsAtOnceSendOneAlarm)
{
    PN_cfg.numProcAlBuf = 10;
    OXEL_PROC_ALARM_BUF_TYPE_T* pQueue = nullptr;
    ASSERT_EQ(oxel_pnioAlarmProcessQueueInit(&pQueue), OXEL_OK);
    AR_T* pAr = open();
    ASSERT_NE(pAr, nullptr);
    pAr->flgAppReady = OXEL_TRUE;
    PN_ALARM_EP_T* pEp = pAr->pAlarmEP;
    OXEL_PNIO_T handle{};
    handle.pInstLocal.store(mpPnio);
    const uint8_t data[4] = {1, 2, 3, 4};
    uint16_t ctrlSeq = 0xFFFF;
    constexpr unsigned kRounds = 3000;
    // The second adder comes in the moment the first one's add lets the
    // queue's lock go: it spins on the Linux target's mutex until it finds
    // it taken and then free again (or the first add over), and adds while
    // it holds it. An add that looks at the state after releasing the lock
    // finds the queue idle then. Should the first adder not run within a
    // moment (a busy machine), the second sleeps between its looks instead
    // of keeping the core from it.
    pthread_mutex_t* pMutex = static_cast<pthread_mutex_t*>(pQueue->lockProcAl->pTgt);
    Meeting sync(3);
    std::atomic<bool> stop{false};
    std::atomic<bool> firstDone{false};
    auto add = [&] {
        EXPECT_TRUE(OXEL_RES_OK(oxel_pnioAlarmProcessQueueAdd(pQueue, &handle, 0, 1, 1, 0x100, 4, data)));
    };
    auto adder = [&](bool second) {
        for (;;) {
            sync.arriveAndWait();
            if (stop.load()) {
                return;
            }
            if (!second) {
                add();
                firstDone.store(true);
            } else {
                bool sawTaken = false;
                const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
                for (;;) {
                    if (pthread_mutex_trylock(pMutex) != 0) {
                        sawTaken = true;
                    } else if (sawTaken || firstDone.load()) {
                        break;
                    } else {
                        pthread_mutex_unlock(pMutex);
                        if (std::chrono::steady_clock::now() > spinEnd) {
                            std::this_thread::sleep_for(std::chrono::microseconds(50));
                        }
                    }
                }
                add();
                pthread_mutex_unlock(pMutex);
            }
            sync.arriveAndWait();
        }
    };
    std::thread first(adder, false);
    std::thread second(adder, true);
    for (unsigned round = 0; round < kRounds; round++) {
        EXPECT_EQ(oxel_pnioAlarmProcessQueueReset(pQueue), OXEL_OK);
        firstDone.store(false);
        sync.arriveAndWait();
        sync.arriveAndWait();
        // One sent and waiting for its acknowledgement, one still queued;
        // none handed to the diagnosis to wait there.
        const unsigned queued = (pQueue->procAlarmBufWrite + 10u - pQueue->procAlarmBufRead) % 10u;
        EXPECT_EQ(queued, 1u) << round;
        EXPECT_EQ(pQueue->state.load(), OXEL_PROC_ALARM_BUF_STATE_WTACK) << round;
        EXPECT_EQ(PN_diagGetFirstEntry(mpPnio), PN_DIAG_HANDLE_ERR) << round;
        EXPECT_EQ(pnTestFramesWithId(PnTestEth::sent(), 0xFC01).size(), 1u) << round;
        if (queued != 1) {
            break;
        }
        // The controller acknowledges it: transport and AlarmAck, for the next round.
        const PN_ALARM_APMX_T& high = pEp->apmx[PN_ALARM_PRIO_HIGH];
        const uint16_t specifier = pEp->alpmx[PN_ALARM_PRIO_HIGH].alpmiSequenceNumberCur;
        const PnBytes ack =
            pnTestRtaPdu(0x11, 0x11, ctrlSeq, high.sendSeqCount, pnTestAlarmAckPdu(0x8001, 2, specifier));
        EXPECT_EQ(PN_alarmRecv(mpPnio, ack.data(), static_cast<uint32_t>(ack.size()), 0xFC01, kPnTestCtrlMac.data()),
                  IOD_OK);
        ctrlSeq = static_cast<uint16_t>((ctrlSeq + 1) & 0x7FFF);
        (void)PnTestEth::sent();
        EXPECT_EQ(pEp->alpmx[PN_ALARM_PRIO_HIGH].alpmiState, PN_ALARM_ALPMI_STATE_WALARM) << round;
    }
    stop.store(true);
    sync.arriveAndWait();
    first.join();
    second.join();
}

} // namespace
