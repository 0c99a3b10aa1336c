// Helpers of the cyclic-endpoint, IO data and alarm-endpoint tests: a
// stopped clock and high timers that a test fires itself, the sample's
// relation opened with the Connect's blocks in the Connect's order
// (expected configuration, IOCRs, alarm CR), output frames as a controller
// sends them, and the pool's free buffers.
#pragma once

#include "pn_test_ar.h"

#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "oxel_target.h"
#include "oxel_timer.h"
#include "pn_alarm.h"
#include "pn_crt.h"
#include "pn_ctx.h"
#include "pn_io.h"
#include "pn_lmpm.h"
#include "pn_oxel_cm.h"

#include <atomic>

// The clock the framework reads while installed. It stands still, so a
// target timer that expires on its own finds its timer not yet due and
// does nothing; only pnTestFire runs a timer.
struct PnTestClock {
    static inline std::atomic<OXEL_TIMESTAMP_T> now{1000000};
    static OXEL_TIMESTAMP_T get() { return now.load(); }
    static void install() { oxel_targetTimestampHookSet(get); }
    static void remove() { oxel_targetTimestampHookSet(nullptr); }
};

// One expiry of a high timer, as the timer thread runs it: the clock is set
// to the expiry for the run and back afterwards. A target expiry arriving
// in that moment runs the same callback instead (once either way); the
// wait lets it finish. missed: expiries the timer thread was late for, as
// the kernel counts them for a periodic timer.
inline void pnTestFire(OXEL_TIMER_T* pTmr, uint32_t missed = 0)
{
    const OXEL_TIMESTAMP_T before = PnTestClock::now.load();
    PnTestClock::now.store(pTmr->expire.load());
    oxel_timerExecMissed(pTmr, missed);
    EXPECT_TRUE(pnTestWaitFor([pTmr] { return pTmr->state.load() != OXEL_TIMER_STATE_RUN; }));
    PnTestClock::now.store(before);
}

// A periodic high timer's target timer is stopped, the timer stays armed:
// its interval expiries cannot reach a test that fires it itself.
inline void pnTestQuiet(OXEL_TIMER_T* pTmr)
{
    ASSERT_EQ(oxel_targetTimerStop(pTmr), OXEL_OK);
}

// Free buffers of the MTU pool.
inline unsigned pnTestPoolFree()
{
    OXEL_QUEUE_T* pPool = oxel_queuePoolQueueGet(OXEL_QUEUE_POOL_BIG);
    OXEL_LOCK_GUARD_T guard(pPool->pMutex);
    return pPool->cnt;
}

// The high transmit queue's two places taken by frames the transmitter
// (PnTestEth::sent) has not taken yet: an RTA frame queued now is refused.
// One of them is refused itself if the queue held a frame already.
inline void pnTestTxHighFill()
{
    for (int i = 0; i < 2; i++) {
        OXEL_BUFFER_T* pBuf = nullptr;
        ASSERT_EQ(oxel_ethGetNetBuf(&pBuf), OXEL_OK);
        pBuf->dataLen = 60;
        (void)PN_netEthSend(&pBuf, PN_NET_TX_RT);
    }
}

// The receive thread's path for one frame (into pBuf, else a fresh pool
// buffer): TRUE when an endpoint took it.
inline bool pnTestRxCyclic(PN_INSTANCE_T* pPnio, const PnBytes& f, OXEL_BUFFER_T* pBuf = nullptr)
{
    if (pBuf == nullptr) {
        EXPECT_EQ(oxel_ethGetNetBuf(&pBuf), OXEL_OK);
        if (pBuf == nullptr) {
            return false;
        }
    }
    memcpy(pBuf->ptrData, f.data(), f.size());
    pBuf->dataLen = static_cast<uint16_t>(f.size());
    OXEL_BUFFER_T* pOrig = pBuf;
    EXPECT_EQ(LM_handleCyclic(pPnio, &pBuf), IOD_OK);
    const bool taken = pBuf != pOrig;
    if (pBuf != nullptr) {
        (void)oxel_queueReleaseBuf(&pBuf);
    }
    return taken;
}

// An output frame of the controller: device MAC, source MAC, optional tag,
// EtherType, FrameID, DataLength bytes of data and the APDU status.
struct PnOutFrame {
    uint16_t frameID = 0xC010;
    PnBytes data;                  // DataLength bytes
    uint16_t counter = 1;
    uint8_t dataStatus = 0x35;
    uint8_t transferStatus = 0;
    bool tagged = false;
    std::array<uint8_t, 6> src = kPnTestCtrlMac;
};

inline PnBytes pnTestOutFrame(const PnOutFrame& o)
{
    PnBytes f(PnTestEth::kMac, PnTestEth::kMac + 6);
    f.insert(f.end(), o.src.begin(), o.src.end());
    if (o.tagged) {
        f.insert(f.end(), {0x81, 0x00, 0xC0, 0x00});
    }
    f.insert(f.end(), {0x88, 0x92});
    pnTestPut16(f, o.frameID);
    f.insert(f.end(), o.data.begin(), o.data.end());
    pnTestPut16(f, o.counter);
    f.push_back(o.dataStatus);
    f.push_back(o.transferStatus);
    return f;
}

// An RTA PDU behind its FrameID, as the controller (endpoint 7) sends it to
// the device's endpoint 0.
inline PnBytes pnTestRtaPdu(uint8_t pduType, uint8_t addFlags, uint16_t sendSeq, uint16_t ackSeq,
                            const PnBytes& var = {})
{
    PnBytes f;
    pnTestPut16(f, 0);
    pnTestPut16(f, 7);
    f.push_back(pduType);
    f.push_back(addFlags);
    pnTestPut16(f, sendSeq);
    pnTestPut16(f, ackSeq);
    pnTestPut16(f, static_cast<uint16_t>(var.size()));
    f.insert(f.end(), var.begin(), var.end());
    return f;
}

// What both alarm PDUs begin with: the block header, AlarmType, API 0,
// slot and subslot.
inline PnBytes pnTestAlarmPduHead(uint16_t blockType, uint16_t blockLen, uint16_t alarmType, uint16_t slot,
                                  uint16_t subslot)
{
    PnBytes b = pnTestBlockHeader(blockType, blockLen);
    pnTestPut16(b, alarmType);
    pnTestPut32(b, 0);
    pnTestPut16(b, slot);
    pnTestPut16(b, subslot);
    return b;
}

// AlarmNotification-PDU (26 bytes and the user data).
inline PnBytes pnTestAlarmNotifyPdu(uint16_t blockType, uint16_t alarmType, uint16_t specifier,
                                    const PnBytes& user = {}, uint16_t slot = 1, uint16_t subslot = 1)
{
    PnBytes b = pnTestAlarmPduHead(blockType, static_cast<uint16_t>(22 + user.size()), alarmType, slot, subslot);
    pnTestPut32(b, 0x30);
    pnTestPut32(b, 1);
    pnTestPut16(b, specifier);
    b.insert(b.end(), user.begin(), user.end());
    return b;
}

// AlarmAck-PDU (22 bytes).
inline PnBytes pnTestAlarmAckPdu(uint16_t blockType, uint16_t alarmType, uint16_t specifier, uint16_t slot = 1,
                                 uint16_t subslot = 1, ERROR_STATUS_T st = kPnNoError)
{
    PnBytes b = pnTestAlarmPduHead(blockType, 18, alarmType, slot, subslot);
    pnTestPut16(b, specifier);
    b.insert(b.end(), {st.errorCode, st.errorDecode, st.errorCode1, st.errorCode2});
    return b;
}

// A release block of the relation with that ARUUID (session key 1), or its answer.
inline PnBytes pnTestReleaseBlock(uint16_t type, uint8_t uuidFirst, uint16_t cmd)
{
    PnBytes b = pnTestBlockHeader(type, 28);
    pnTestPut16(b, 0);
    const PnBytes uuid = pnTestArUuid(uuidFirst);
    b.insert(b.end(), uuid.begin(), uuid.end());
    pnTestPut16(b, 1);
    pnTestPut16(b, 0);
    pnTestPut16(b, cmd);
    pnTestPut16(b, 0);
    return b;
}

// What the Release service gave: its status and its answer block.
struct PnReleaseAns {
    ERROR_STATUS_T status;
    PnBytes block;
};
inline PnReleaseAns pnTestRelease(PN_INSTANCE_T* pPnio, uint8_t uuidFirst, uint16_t cmd = 0x0004)
{
    const PnBytes rel = pnTestReleaseBlock(0x0114, uuidFirst, cmd);
    PnReleaseAns a{kPnNoError, PnBytes(32, 0xEE)};
    uint16_t len = 0;
    (void)processReleaseServ(pPnio, rel.data(), static_cast<uint16_t>(rel.size()), a.block.data(), &len, &a.status);
    a.block.resize(len);
    return a;
}

// The sample's relation on the stopped clock.
class PnCrtFixture : public PnArFixture {
public:
    void SetUp() override
    {
        PnTestClock::install();
        // The stack's configuration variables (VendorID and DeviceID of an ERR-RTA-PDU).
        ASSERT_EQ(PN_oxelCmInitPre(), OXEL_OK);
        PnArFixture::SetUp();
    }
    void TearDown() override
    {
        PnArFixture::TearDown();
        PnTestClock::remove();
    }

    // A connected relation with the expected configuration exp (the
    // sample's unless given), the given CRs and, when asked, an alarm
    // endpoint; the input endpoints' send timers are the test's to fire
    // (unless quiet is false), and nothing sent so far is kept.
    AR_T* open(const std::vector<PnIocrReq>& crs = {pnTestIocrInput(), pnTestIocrOutput()}, bool alarm = true,
               const PnArReq& q = {}, bool quiet = true, const std::vector<PnExpMod>& exp = pnTestExpSample())
    {
        AR_T* pAR = connect(q);
        EXPECT_NE(pAR, nullptr);
        if (pAR == nullptr) {
            return nullptr;
        }
        ERROR_STATUS_T st = kPnNoError;
        EXPECT_EQ(PD_processExpSubModBlock(mpPnio, pAR, pnTestExpBlock(exp), &st), IOD_OK);
        for (const PnIocrReq& cr : crs) {
            EXPECT_EQ(iocr(pAR, pnTestIocrBlock(cr), &st), IOD_OK);
        }
        if (alarm) {
            PnBytes res(12);
            uint16_t len = 0;
            EXPECT_EQ(PN_alarmOpenEp(mpPnio, pAR, pAR->cmInitiatorMAC, pnTestAlarmCrBlock(), &len, res, &st), IOD_OK);
        }
        for (uint16_t i = 0; i < pAR->ioEPCount && quiet; i++) {
            if (pAR->ppIoEP[i]->base.type == IO_CR_TYPE_INPUT) {
                pnTestQuiet(pAR->ppIoEP[i]->pTmr);
            }
        }
        (void)PnTestEth::sent();
        return pAR;
    }

    IO_EP_T* ep(AR_T* pAR, uint32_t type)
    {
        IO_EP_T* p = nullptr;
        EXPECT_EQ(PN_arGetEpByType(mpPnio, pAR, type, &p), IOD_OK);
        return p;
    }

    // The receive thread's path for one frame: TRUE when the endpoint took it.
    bool rx(const PnBytes& f, OXEL_BUFFER_T* pBuf = nullptr) { return pnTestRxCyclic(mpPnio, f, pBuf); }

    // One cycle of an input endpoint: its frame, as it went on the wire.
    std::vector<PnBytes> cycle(IO_EP_T* pIn)
    {
        pnTestFire(pIn->pTmr);
        return PnTestEth::sent();
    }
};
