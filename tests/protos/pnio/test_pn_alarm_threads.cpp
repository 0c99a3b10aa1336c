// The alarm machines under ThreadSanitizer: the retransmission timer runs
// on a thread of its own (as "OXEL Timer" would) while the main thread sends
// notifications, takes the controller's acknowledgements and closes the
// endpoint.
#include "pn_includes.h"
#include "pn_pnio.h"

#include "pn_test_crt.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

PnBytes rtaAck(uint8_t pduType, uint16_t sendSeq, uint16_t ackSeq, const PnBytes& var = {})
{
    return pnTestRtaPdu(pduType, 0x11, sendSeq, ackSeq, var);
}

PnBytes alarmAck(uint16_t seq)
{
    return pnTestAlarmAckPdu(0x8002, 2, seq);
}

// Callbacks counted race-free: the timer thread raises its own.
std::atomic<unsigned> gCntAck{0};
std::atomic<unsigned> gCntTimeout{0};
IOD_STATUS_T countCb(PN_INSTANCE_T*, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T*)
{
    if (id == IOD_CB_ALARM_NOTIFY_ACK) {
        gCntAck++;
    } else if (id == IOD_CB_ALARM_ACK_TIMEOUT) {
        gCntTimeout++;
    }
    return IOD_OK;
}

PnBytes notification(uint16_t seq)
{
    return pnTestAlarmNotifyPdu(0x0002, 2, seq);
}

// During an alarm callback a second thread (the application's own, sending
// an alarm of its own) tries the endpoint's lock: the events during which it
// got it, within a wide bound.
std::thread gProbe;
std::vector<IOD_CALLBACK_ID_T> gLockFree;
IOD_STATUS_T probeCb(PN_INSTANCE_T*, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* pData)
{
    if (id != IOD_CB_ALARM_NOTIFY && id != IOD_CB_ALARM_NOTIFY_ACK) {
        return IOD_OK;
    }
    PN_ALARM_EP_T* pEp = pData->data[0].pAR->pAlarmEP;
    auto took = std::make_shared<std::atomic<bool>>(false);
    gProbe = std::thread([pEp, took] {
        OXEL_LOCK_GUARD_T guard(pEp->pMtx);
        took->store(true);
    });
    if (oxel_testWaitFor([took] { return took->load(); }, 10000)) {
        gLockFree.push_back(id);
    }
    return IOD_OK;
}

class PnAlarmThreads : public PnCrtFixture {
public:
    AR_T* openCounted()
    {
        AR_T* pAr = open();
        gCntAck = 0;
        gCntTimeout = 0;
        mpPnio->pdev.PNA_callback.store(countCb);
        return pAr;
    }

    void recv(const PnBytes& f)
    {
        (void)PN_alarmRecv(mpPnio, f.data(), static_cast<uint32_t>(f.size()), 0xFE01, kPnTestCtrlMac.data());
    }
};

TEST_F(PnAlarmThreads, RepetitionsRaceAcknowledgementsAndClose)
{
    AR_T* pAr = openCounted();
    ASSERT_NE(pAr, nullptr);
    PN_ALARM_EP_T* pEp = pAr->pAlarmEP;
    ASSERT_NE(pEp, nullptr);
    {
        OXEL_LOCK_GUARD_T guard(pEp->pMtx);
        pEp->rtaRetries = 0xFFFF;   // repetitions only: no abort in this test
    }
    OXEL_TIMER_T* pTmr = pEp->apmx[PN_ALARM_PRIO_LOW].pTmrApms;
    std::atomic<bool> stop{false};
    // The timer thread repeats, a transmit thread takes what is sent.
    std::thread timer([&] {
        while (!stop.load()) {
            pnTestFire(pTmr);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread tx([&] {
        while (!stop.load()) {
            (void)PnTestEth::sent();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    uint16_t ctrlSeq = 0xFFFF;
    for (unsigned i = 0; i < 200; i++) {
        PN_ALARM_NOTIFY_T n{};
        n.alarmType = 2;
        n.slot = 1;
        n.subSlot = 1;
        uint16_t seq = 0;
        uint16_t sendSeq = 0;
        // The previous DATA may still be on its way out (the transmit
        // thread has not taken it): the send is refused until it has.
        IOD_STATUS_T res = IOD_WRONG_STATE;
        (void)pnTestWaitFor([&] {
            OXEL_LOCK_GUARD_T guard(pEp->pMtx);
            res = PN_alarmSendNotify(pAr, PN_ALARM_PRIO_LOW, &n, &seq);
            sendSeq = pEp->apmx[PN_ALARM_PRIO_LOW].sendSeqCount;
            return res != IOD_WRONG_STATE;
        });
        EXPECT_EQ(res, IOD_OK) << i;
        if (res != IOD_OK) {
            break;
        }
        recv(rtaAck(0x13, 0xFFFE, sendSeq));
        recv(rtaAck(0x11, ctrlSeq, sendSeq, alarmAck(seq)));
        ctrlSeq = static_cast<uint16_t>((ctrlSeq + 1) & 0x7FFF);
    }
    // One left outstanding, then the endpoint closes under the repetitions.
    EXPECT_TRUE(pnTestWaitFor([&] {
        OXEL_LOCK_GUARD_T guard(pEp->pMtx);
        PN_ALARM_NOTIFY_T n{};
        return PN_alarmSendNotify(pAr, PN_ALARM_PRIO_LOW, &n, nullptr) != IOD_WRONG_STATE;
    }));
    {
        OXEL_LOCK_GUARD_T guard(pEp->pMtx);
        EXPECT_EQ(PN_alarmCloseEp(pEp), IOD_OK);
    }
    stop.store(true);
    timer.join();
    tx.join();
    (void)PnTestEth::sent();
    // A repetition that found the frame still queued may have marked the
    // relation (each such time, as nothing tears it down here); every
    // AlarmAck was still taken.
    EXPECT_EQ(pEp->apmx[PN_ALARM_PRIO_LOW].apmsState, PN_ALARM_APMS_STATE_CLOSED);
    EXPECT_EQ(gCntAck.load(), 200u);
    EXPECT_EQ(gCntTimeout.load() > 0, pAr->deleteFlag == OXEL_TRUE);
}

// The controller's notifications while the transmit queue is full each
// time: the ACK and the AlarmAck are offered again by the transmit timer on
// a thread of its own (as "OXEL Timer" runs it) while the main thread
// receives, the transmitter takes frames, and the endpoint finally closes.
TEST_F(PnAlarmThreads, RefusedFramesOfferedWhileReceivingAndClosing)
{
    AR_T* pAr = openCounted();
    ASSERT_NE(pAr, nullptr);
    PN_ALARM_EP_T* pEp = pAr->pAlarmEP;
    PN_ALARM_APMX_T& low = pEp->apmx[PN_ALARM_PRIO_LOW];
    std::atomic<bool> stop{false};
    std::thread timer([&] {
        while (!stop.load()) {
            pnTestFire(low.pTmrTx);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    const unsigned poolFree = pnTestPoolFree();
    unsigned cntAlarmAck = 0;
    uint16_t ctrlSeq = 0xFFFF;
    for (uint16_t i = 0; i < 200; i++) {
        pnTestTxHighFill();
        uint16_t ackSeq = 0;
        {
            OXEL_LOCK_GUARD_T guard(pEp->pMtx);
            ackSeq = low.sendSeqCountO;
        }
        recv(rtaAck(0x11, ctrlSeq, ackSeq, notification(i)));
        ctrlSeq = static_cast<uint16_t>((ctrlSeq + 1) & 0x7FFF);
        // The transmitter takes what is queued until the AlarmAck was among it.
        bool seen = false;
        (void)pnTestWaitFor([&] {
            for (const PnBytes& f : pnTestFramesWithId(PnTestEth::sent(), 0xFE01)) {
                seen = seen || (f.size() >= 30 && f[20] == 0x11 && f[28] == 0x80 && f[29] == 0x02);
            }
            return seen;
        });
        EXPECT_TRUE(seen) << i;
        if (!seen) {
            break;
        }
        cntAlarmAck++;
        uint16_t dataSeq = 0;
        {
            OXEL_LOCK_GUARD_T guard(pEp->pMtx);
            dataSeq = low.sendSeqCount;
        }
        // Its confirmation: ALPMR ready for the next one.
        recv(rtaAck(0x13, 0xFFFE, dataSeq));
    }
    {
        OXEL_LOCK_GUARD_T guard(pEp->pMtx);
        EXPECT_EQ(PN_alarmCloseEp(pEp), IOD_OK);
    }
    stop.store(true);
    timer.join();
    (void)PnTestEth::sent();
    EXPECT_EQ(cntAlarmAck, 200u);
    EXPECT_EQ(pAr->deleteFlag, OXEL_FALSE);
    EXPECT_EQ(pnTestPoolFree(), poolFree + PN_ALARM_EP_BUF_NUM);
}

TEST_F(PnAlarmThreads, ApplicationIsToldWithoutTheEndpointLock)
{
    AR_T* pAr = open();
    ASSERT_NE(pAr, nullptr);
    PN_ALARM_EP_T* pEp = pAr->pAlarmEP;
    gLockFree.clear();
    mpPnio->pdev.PNA_callback.store(probeCb);
    uint16_t seq = 0;
    uint16_t sendSeq = 0;
    {
        OXEL_LOCK_GUARD_T guard(pEp->pMtx);
        PN_ALARM_NOTIFY_T n{};
        ASSERT_EQ(PN_alarmSendNotify(pAr, PN_ALARM_PRIO_LOW, &n, &seq), IOD_OK);
        sendSeq = pEp->apmx[PN_ALARM_PRIO_LOW].sendSeqCount;
    }
    (void)PnTestEth::sent();
    // The controller's AlarmAck of the device's notification, then a
    // notification of its own, acknowledged automatically.
    recv(rtaAck(0x11, 0xFFFF, sendSeq, alarmAck(seq)));
    if (gProbe.joinable()) {
        gProbe.join();
    }
    (void)PnTestEth::sent();
    recv(rtaAck(0x11, 0x0000, sendSeq, notification(0)));
    if (gProbe.joinable()) {
        gProbe.join();
    }
    EXPECT_EQ(gLockFree, (std::vector<IOD_CALLBACK_ID_T>{IOD_CB_ALARM_NOTIFY_ACK, IOD_CB_ALARM_NOTIFY}));
    EXPECT_EQ(pEp->alpmx[PN_ALARM_PRIO_LOW].alpmrState, PN_ALARM_ALPMR_STATE_WTACK);
    (void)PnTestEth::sent();
}

TEST_F(PnAlarmThreads, TimeoutRacesTheAcknowledgement)
{
    AR_T* pAr = openCounted();
    ASSERT_NE(pAr, nullptr);
    PN_ALARM_EP_T* pEp = pAr->pAlarmEP;
    {
        OXEL_LOCK_GUARD_T guard(pEp->pMtx);
        pEp->rtaRetries = 0;
        PN_ALARM_NOTIFY_T n{};
        ASSERT_EQ(PN_alarmSendNotify(pAr, PN_ALARM_PRIO_LOW, &n, nullptr), IOD_OK);
    }
    std::thread timer([&] { pnTestFire(pEp->apmx[PN_ALARM_PRIO_LOW].pTmrApms); });
    recv(rtaAck(0x13, 0xFFFE, 0xFFFF));
    timer.join();
    // Either the acknowledgement came first, or the relation is marked with reason 8.
    const unsigned cntTimeout = gCntTimeout.load();
    EXPECT_LE(cntTimeout, 1u);
    OXEL_LOCK_GUARD_T guard(mpPnio->ar.pLock);
    EXPECT_EQ(pAr->deleteFlag == OXEL_TRUE, cntTimeout == 1);
    if (cntTimeout == 1) {
        EXPECT_EQ(pAr->errCode2, 8);
    }
}

} // namespace
