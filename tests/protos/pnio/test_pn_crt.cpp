// Cyclic real-time endpoints: input frames and their cycle, the output
// take-over and its watchdog, buffer ownership, data access at the
// endpoint, the station problem indicator and the new-data callback, on a
// stopped clock with timers the test fires and a fake Ethernet adapter
// that captures the frames.
#include "pn_includes.h"
#include "pn_oxel.h"
#include "pn_pnio.h"

#include "pn_test_crt.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// What the sample's input frame carries before the application wrote
// anything: its status bytes good, its data zero.
PnBytes sampleInputFrame(uint16_t counter, uint8_t dataStatus = 0x35)
{
    PnBytes f(kPnTestCtrlMac.begin(), kPnTestCtrlMac.end());
    f.insert(f.end(), PnTestEth::kMac, PnTestEth::kMac + 6);
    f.insert(f.end(), {0x81, 0x00, 0xC0, 0x00, 0x88, 0x92, 0xC0, 0x00});
    f.insert(f.end(), {0x80, 0x80, 0x80});    // the head module's three submodules
    f.insert(f.end(), 64, 0x00);              // slot 1's data
    f.insert(f.end(), {0x80, 0x80});          // its IOPS, slot 2's IOCS
    pnTestPut16(f, counter);
    f.insert(f.end(), {dataStatus, 0x00});
    return f;
}

// The sample's output data in a frame: 64 bytes of slot 2, its IOPS, the
// controller's four IOCS.
PnBytes sampleOutputData(uint8_t fill, uint8_t iops = 0x80)
{
    PnBytes d(64, fill);
    d.insert(d.end(), {iops, 0x80, 0x80, 0x80, 0x80});
    return d;
}

bool logged(const std::vector<PnLogLine>& log, const std::string& text)
{
    for (const PnLogLine& l : log) {
        if (l.text == text) {
            return true;
        }
    }
    return false;
}

using PnCrt = PnCrtFixture;

TEST_F(PnCrt, InputFramesFromTheConnectOn)
{
    pnTestLogStart();
    AR_T* pAR = open();
    ASSERT_NE(pAR, nullptr);
    EXPECT_TRUE(logged(pnTestLogTake(), "input EP period: 32 ms (scf: 32, rr: 32, ph: 1)"));
    IO_EP_T* pIn = ep(pAR, IO_CR_TYPE_INPUT);
    EXPECT_EQ(pIn->base.state, IOD_EP_ACTIVE);
    EXPECT_EQ(pIn->pTmr->state.load(), OXEL_TIMER_STATE_ACTIVE);
    EXPECT_EQ(pIn->pTmr->period, 32u);
    EXPECT_EQ(pIn->pTmr->type, OXEL_TIMER_PERIODIC);

    // DataLength + 24 bytes; the counter advances by SCF x RR per frame.
    EXPECT_EQ(cycle(pIn), std::vector<PnBytes>{sampleInputFrame(0x0400)});
    EXPECT_EQ(cycle(pIn), std::vector<PnBytes>{sampleInputFrame(0x0800)});
    EXPECT_EQ(mpPnio->stats.gStats[PN_STAT_CRT_INPUT_TX_DROP].load(), 0u);
}

struct PeriodCase {
    const char* name;
    uint16_t scf;
    uint16_t rr;
    uint32_t periodMs;      // 0: refused
    uint16_t step;
};
void PrintTo(const PeriodCase& c, std::ostream* os)
{
    pnTestPrintRow(c, os);
}

class PnCrtPeriod : public PnCrtFixture, public testing::WithParamInterface<PeriodCase> {};

// The device's timers count milliseconds: a cycle of a whole number of
// them from 1 ms on is sent at the period asked, the counter counting
// 31.25 us; any other is refused at the Connect, in either direction, with
// the ReductionRatio named, and opens no endpoint.
TEST_P(PnCrtPeriod, PeriodAndCounterStep)
{
    const PeriodCase& c = GetParam();
    PnIocrReq in = pnTestIocrInput();
    in.scf = c.scf;
    in.rr = c.rr;
    in.phase = 1;
    if (c.periodMs == 0) {
        PnIocrReq out = pnTestIocrOutput();
        out.scf = c.scf;
        out.rr = c.rr;
        out.phase = 1;
        AR_T* pAR = connect();
        ASSERT_NE(pAR, nullptr);
        for (const PnIocrReq& q : {in, out}) {
            ERROR_STATUS_T st = kPnNoError;
            EXPECT_EQ(iocr(pAR, pnTestIocrBlock(q), &st), IOD_ERROR_SET) << q.type;
            EXPECT_EQ(st, (ERROR_STATUS_T{0xDB, 0x81, 0x02, 0x0B})) << q.type;
        }
        EXPECT_EQ(pAR->ioEPCount, 0);
        return;
    }
    AR_T* pAR = open({in}, false);
    ASSERT_NE(pAR, nullptr);
    IO_EP_T* pIn = ep(pAR, IO_CR_TYPE_INPUT);
    EXPECT_EQ(pIn->pTmr->period, c.periodMs);
    uint16_t expected = 0;
    for (int i = 0; i < 130; i++) {
        const std::vector<PnBytes> f = cycle(pIn);
        ASSERT_EQ(f.size(), 1u);
        expected = static_cast<uint16_t>(expected + c.step);
        ASSERT_EQ((f[0][89] << 8) | f[0][90], expected) << i;
    }
}
const PeriodCase kPeriods[] = {
    {"scf32_rr1", 32, 1, 1, 32},
    {"scf32_rr16", 32, 16, 16, 512},        // wraps after 128 frames
    {"scf128_rr1", 128, 1, 4, 128},
    {"scf64_rr256", 64, 256, 512, 16384},
    {"scf8_rr4", 8, 4, 1, 32},
    {"scf16_rr2", 16, 2, 1, 32},
    {"scf24_rr4", 24, 4, 3, 96},
    {"scf1_rr32", 1, 32, 1, 32},
    {"scf8_rr1_quarter_ms", 8, 1, 0, 0},
    {"scf1_rr1", 1, 1, 0, 0},
    {"scf16_rr1", 16, 1, 0, 0},
    {"scf8_rr3", 8, 3, 0, 0},
    {"scf24_rr1", 24, 1, 0, 0},              // 0.75 ms
    {"scf48_rr1", 48, 1, 0, 0},              // 1.5 ms
    {"scf24_rr2", 24, 2, 0, 0},              // 1.5 ms
};
INSTANTIATE_TEST_SUITE_P(Cycles, PnCrtPeriod, testing::ValuesIn(kPeriods), pnTestRowName<PeriodCase>);

TEST_F(PnCrt, CounterWrapsModulo65536)
{
    PnIocrReq in = pnTestIocrInput();
    in.rr = 16;
    AR_T* pAR = open({in}, false);
    IO_EP_T* pIn = ep(pAR, IO_CR_TYPE_INPUT);
    for (int i = 1; i < 128; i++) {
        (void)cycle(pIn);
    }
    const std::vector<PnBytes> f = cycle(pIn);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0][89], 0);
    EXPECT_EQ(f[0][90], 0);
}

struct WatchdogCase {
    const char* name;
    uint16_t dhf;
    uint16_t scf;
    uint16_t rr;
    uint32_t timeoutMs;
    uint32_t periodMs;
};
void PrintTo(const WatchdogCase& c, std::ostream* os)
{
    pnTestPrintRow(c, os);
}

class PnCrtWatchdog : public PnCrtFixture, public testing::WithParamInterface<WatchdogCase> {};

// An active endpoint takes frames, but its watchdog waits for the first
// of them: no silence before it ends the relation, however long. Then each
// accepted frame restarts it, the answer to the ApplicationReady leaves it
// as it runs, and it ends the relation DataHoldFactor cycles after the last
// frame: reason 5, the application told, input frames stopped, an
// ERR-RTA-PDU sent.
TEST_P(PnCrtWatchdog, FromTheFirstFrameToTheAbort)
{
    const WatchdogCase& c = GetParam();
    PnIocrReq out = pnTestIocrOutput();
    out.dhf = c.dhf;
    out.wdf = c.dhf;
    out.scf = c.scf;
    out.rr = c.rr;
    AR_T* pAR = open({pnTestIocrInput(), out});
    ASSERT_NE(pAR, nullptr);
    IO_EP_T* pOut = ep(pAR, IO_CR_TYPE_OUTPUT);
    IO_EP_T* pIn = ep(pAR, IO_CR_TYPE_INPUT);
    EXPECT_EQ(pOut->base.state, IOD_EP_READY);
    EXPECT_NE(pOut->pTmr->state.load(), OXEL_TIMER_STATE_ACTIVE);
    // Not active yet: frames are not taken.
    EXPECT_FALSE(rx(pnTestOutFrame({.data = sampleOutputData(0x11)})));

    pnTestLogStart();
    IO_startCyclicComm(pAR);
    EXPECT_TRUE(logged(pnTestLogTake(), "output EP period: " + std::to_string(c.periodMs) +
                                            " ms, timeout: " + std::to_string(c.timeoutMs) + " ms"));
    EXPECT_EQ(pOut->base.state, IOD_EP_ACTIVE);
    EXPECT_EQ(pIn->base.state, IOD_EP_ACTIVE);
    EXPECT_NE(pOut->pTmr->state.load(), OXEL_TIMER_STATE_ACTIVE);
    PnTestClock::now += 100 * c.timeoutMs;
    crtTimerRecvCB(pOut);   // a run of no arming
    EXPECT_EQ(pOut->base.state, IOD_EP_ACTIVE);
    EXPECT_EQ(pAR->deleteFlag, OXEL_FALSE);

    EXPECT_TRUE(rx(pnTestOutFrame({.data = sampleOutputData(0x11)})));
    EXPECT_EQ(pOut->pTmr->state.load(), OXEL_TIMER_STATE_ACTIVE);
    EXPECT_EQ(pOut->pTmr->type, OXEL_TIMER_SINGLE);
    EXPECT_EQ(pOut->pTmr->period, c.timeoutMs);
    const OXEL_TIMESTAMP_T due = PnTestClock::now.load() + c.timeoutMs;
    EXPECT_EQ(pOut->pTmr->expire.load(), due);

    // Short of the timeout: past it, the watchdog's own target timer may
    // find it due and end the relation before the frame arrives.
    const OXEL_TIMESTAMP_T step = std::min<OXEL_TIMESTAMP_T>(5, c.timeoutMs - 1);
    PnTestClock::now += step;
    IO_startWatchdogs(pAR);
    EXPECT_EQ(pOut->pTmr->expire.load(), due);
    EXPECT_TRUE(rx(pnTestOutFrame({.data = sampleOutputData(0x11), .counter = 2})));
    EXPECT_EQ(pOut->pTmr->expire.load(), PnTestClock::now.load() + c.timeoutMs);

    PnCbRecorder::clearEvents();
    pnTestLogStart();
    pnTestFire(pOut->pTmr);
    EXPECT_EQ(pOut->base.state, IOD_EP_TIMEOUT);
    EXPECT_TRUE(logged(pnTestLogTake(), "RX watchdog timeout for AR: 0"));
    const std::vector<PnCbEvent> tout = PnCbRecorder::of(IOD_CB_IO_DATA_TIMEOUT);
    ASSERT_EQ(tout.size(), 1u);
    EXPECT_EQ(tout[0].data.data[0].pIoCrEp, &pOut->base);
    EXPECT_EQ(pAR->deleteFlag, OXEL_TRUE);
    EXPECT_EQ(pAR->errCode2, ERR_CODE2_AR_CONSUMER_DHT_WDT_EXPIRED);
    EXPECT_EQ(pAR->noAlarm, OXEL_FALSE);
    // A frame after the timeout changes nothing.
    EXPECT_FALSE(rx(pnTestOutFrame({.data = sampleOutputData(0x22), .counter = 3})));

    loop();
    const std::vector<PnBytes> sent = PnTestEth::sent();
    const std::vector<PnBytes> err = pnTestFramesWithId(sent, 0xFE01);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(PnBytes(err[0].begin() + 28, err[0].end()), (PnBytes{0xCF, 0x81, 0xFD, 0x05}));
    EXPECT_EQ(pIn->base.state, IOD_EP_CLOSED);
    pnTestFire(pIn->pTmr);
    EXPECT_TRUE(PnTestEth::sent().empty());
}
const WatchdogCase kWatchdogs[] = {
    {"dhf3_scf32_rr32", 3, 32, 32, 96, 32},
    {"dhf3_scf8_rr4", 3, 8, 4, 3, 1},
    {"dhf5_scf24_rr4", 5, 24, 4, 15, 3},
    {"dhf10_scf32_rr4", 10, 32, 4, 40, 4},
    {"dhf24_scf32_rr8", 24, 32, 8, 192, 8},
};
INSTANTIATE_TEST_SUITE_P(Timeouts, PnCrtWatchdog, testing::ValuesIn(kWatchdogs), pnTestRowName<WatchdogCase>);

// A controller that sends its outputs only once it has answered the
// ApplicationReady: the answer starts the watchdog, once; an endpoint not
// yet active, one timed out or closed, and the input endpoint's send timer
// are left as they are.
TEST_F(PnCrt, AnswerToTheApplicationReadyStartsTheWatchdog)
{
    AR_T* pAR = open();
    IO_EP_T* pOut = ep(pAR, IO_CR_TYPE_OUTPUT);
    IO_EP_T* pIn = ep(pAR, IO_CR_TYPE_INPUT);
    IO_startWatchdogs(pAR);
    EXPECT_EQ(pOut->base.state, IOD_EP_READY);
    EXPECT_NE(pOut->pTmr->state.load(), OXEL_TIMER_STATE_ACTIVE);

    IO_startCyclicComm(pAR);
    const uint32_t periodIn = pIn->pTmr->period;
    PnTestClock::now += 500;
    IO_startWatchdogs(pAR);
    const OXEL_TIMESTAMP_T due = PnTestClock::now.load() + pOut->timerVal;
    EXPECT_EQ(pOut->pTmr->state.load(), OXEL_TIMER_STATE_ACTIVE);
    EXPECT_EQ(pOut->pTmr->expire.load(), due);
    EXPECT_EQ(pIn->pTmr->type, OXEL_TIMER_PERIODIC);
    EXPECT_EQ(pIn->pTmr->period, periodIn);
    // Running already: a second start does not put it off.
    PnTestClock::now += 5;
    IO_startWatchdogs(pAR);
    EXPECT_EQ(pOut->pTmr->expire.load(), due);

    // No frame follows: DataHoldFactor cycles after the answer the relation ends.
    pnTestFire(pOut->pTmr);
    EXPECT_EQ(pOut->base.state, IOD_EP_TIMEOUT);
    EXPECT_EQ(pAR->errCode2, ERR_CODE2_AR_CONSUMER_DHT_WDT_EXPIRED);
    IO_startWatchdogs(pAR);
    EXPECT_NE(pOut->pTmr->state.load(), OXEL_TIMER_STATE_ACTIVE);
    loop();
    EXPECT_EQ(pOut->base.state, IOD_EP_CLOSED);
    CD_startWatchdog(pOut);
    EXPECT_NE(pOut->pTmr->state.load(), OXEL_TIMER_STATE_ACTIVE);
}

// A watchdog run that comes late marks nothing: after the close, after a
// reopen, while a frame re-armed it, or when the record holds another
// relation than the one its endpoint was opened for.
TEST_F(PnCrt, LateAndStaleWatchdogsMarkNothing)
{
    AR_T* pAR = open();
    IO_EP_T* pOut = ep(pAR, IO_CR_TYPE_OUTPUT);
    IO_startCyclicComm(pAR);
    IO_startWatchdogs(pAR);

    // Re-armed by a frame while the run waited for the lock.
    const OXEL_TIMESTAMP_T due = pOut->pTmr->expire.load();
    PnTestClock::now += 50;
    ASSERT_TRUE(rx(pnTestOutFrame({.data = sampleOutputData(0x11)})));
    const OXEL_TIMESTAMP_T before = PnTestClock::now.load();
    PnTestClock::now.store(due);
    crtTimerRecvCB(pOut);
    PnTestClock::now.store(before);
    EXPECT_EQ(pOut->base.state, IOD_EP_ACTIVE);
    EXPECT_EQ(pAR->deleteFlag, OXEL_FALSE);

    // The record was torn down and reused since the endpoint's opening.
    pAR->generation++;
    pnTestFire(pOut->pTmr);
    EXPECT_EQ(pOut->base.state, IOD_EP_TIMEOUT);
    EXPECT_EQ(pAR->deleteFlag, OXEL_FALSE);

    // After the close: nothing to time out.
    AR_deleteAR(mpPnio, pAR, 0, OXEL_FALSE);
    loop();
    PnCbRecorder::clearEvents();
    crtTimerRecvCB(pOut);
    EXPECT_TRUE(PnCbRecorder::of(IOD_CB_IO_DATA_TIMEOUT).empty());

    // After a reopen with the next relation of the record, activated: a
    // run of the old arming finds the new one's watchdog not running, then
    // not due.
    AR_T* pNew = open({pnTestIocrInput(), pnTestIocrOutput()}, true, {.uuidFirst = 0x41});
    ASSERT_EQ(pNew, pAR);
    ASSERT_EQ(ep(pNew, IO_CR_TYPE_OUTPUT), pOut);
    IO_startCyclicComm(pNew);
    crtTimerRecvCB(pOut);
    EXPECT_EQ(pOut->base.state, IOD_EP_ACTIVE);
    IO_startWatchdogs(pNew);
    crtTimerRecvCB(pOut);
    EXPECT_EQ(pOut->base.state, IOD_EP_ACTIVE);
    EXPECT_EQ(pNew->deleteFlag, OXEL_FALSE);
    EXPECT_TRUE(PnCbRecorder::of(IOD_CB_IO_DATA_TIMEOUT).empty());
}

// A Release taken while the watchdog runs: the controller may stop its
// outputs with the answer, before the main loop's teardown. The watchdog
// expiring then, one already waiting for the endpoint lock, or one that a
// last frame after the Release would arm, tell the application nothing and
// log nothing: the relation ends for the Release (also one whose command
// is wrong, released all the same). The endpoint's next relation is watched
// again.
TEST_F(PnCrt, ReleasedRelationIsNotEndedByItsWatchdog)
{
    const struct {
        const char* name;
        uint16_t cmd;
        ERROR_STATUS_T status;
    } cases[] = {
        {"release", 0x0004, kPnNoError},
        {"command wrong, released all the same", 0x0001, {0xDC, 0x81, 0x14, 0x08}},
    };
    uint8_t uuidFirst = 0x11;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AR_T* pAR = open({pnTestIocrInput(), pnTestIocrOutput()}, true, {.uuidFirst = uuidFirst});
        ASSERT_NE(pAR, nullptr);
        IO_EP_T* pOut = ep(pAR, IO_CR_TYPE_OUTPUT);
        IO_startCyclicComm(pAR);
        ASSERT_TRUE(rx(pnTestOutFrame({.data = sampleOutputData(0x11)})));
        const OXEL_TIMESTAMP_T due = pOut->pTmr->expire.load();
        ASSERT_GT(due, PnTestClock::now.load());
        PnCbRecorder::clearEvents();
        pnTestLogStart();

        const PnReleaseAns a = pnTestRelease(mpPnio, uuidFirst, c.cmd);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.block, pnTestReleaseBlock(0x8114, uuidFirst, 0x0008));
        ASSERT_EQ(pAR->deleteFlag, OXEL_TRUE);
        EXPECT_NE(pOut->pTmr->state.load(), OXEL_TIMER_STATE_ACTIVE);

        // Due now: the expiry as the timer thread runs it, and one that waited for the lock.
        PnTestClock::now.store(due);
        oxel_timerExec(pOut->pTmr);
        crtTimerRecvCB(pOut);
        // The controller's last frames: taken, yet they arm nothing.
        EXPECT_TRUE(rx(pnTestOutFrame({.data = sampleOutputData(0x22), .counter = 2})));
        EXPECT_NE(pOut->pTmr->state.load(), OXEL_TIMER_STATE_ACTIVE);
        PnTestClock::now.store(due + 10 * pOut->timerVal);
        crtTimerRecvCB(pOut);
        EXPECT_EQ(pOut->base.state, IOD_EP_ACTIVE);
        EXPECT_EQ(pAR->errCode2, ERR_CODE2_AR_RELEASE_IND_RECEIVED);

        loop();
        EXPECT_TRUE(PnCbRecorder::of(IOD_CB_IO_DATA_TIMEOUT).empty());
        EXPECT_EQ(released(), 1u);
        for (const PnLogLine& l : pnTestLogTake()) {
            EXPECT_EQ(l.text.find("RX watchdog timeout"), std::string::npos) << l.text;
        }
        const std::vector<PnBytes> err = pnTestFramesWithId(PnTestEth::sent(), 0xFE01);
        ASSERT_EQ(err.size(), 1u);
        EXPECT_EQ(PnBytes(err[0].begin() + 28, err[0].end()), (PnBytes{0xCF, 0x81, 0xFD, 0x0F}));
        EXPECT_EQ(pOut->base.state, IOD_EP_CLOSED);
        uuidFirst = static_cast<uint8_t>(uuidFirst + 0x20);
    }

    // The endpoint's next relation: its outputs are watched again.
    AR_T* pNext = open({pnTestIocrInput(), pnTestIocrOutput()}, true, {.uuidFirst = uuidFirst});
    ASSERT_NE(pNext, nullptr);
    IO_EP_T* pOut = ep(pNext, IO_CR_TYPE_OUTPUT);
    IO_startCyclicComm(pNext);
    ASSERT_TRUE(rx(pnTestOutFrame({.data = sampleOutputData(0x33)})));
    PnCbRecorder::clearEvents();
    pnTestFire(pOut->pTmr);
    EXPECT_EQ(pOut->base.state, IOD_EP_TIMEOUT);
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_IO_DATA_TIMEOUT).size(), 1u);
    EXPECT_EQ(pNext->errCode2, ERR_CODE2_AR_CONSUMER_DHT_WDT_EXPIRED);
}

// What the Release got that came while the application heard of the timeout.
PnReleaseAns gReleaseInTimeout;

// The watchdog expired just before the Release came: between its expiry
// and its mark (while the application hears of the timeout) the relation
// has ended by it. The Release finds no relation, and the watchdog's mark
// ends it: one timeout, its line, the ERR-RTA of reason 5.
TEST_F(PnCrt, ReleaseJustAfterTheWatchdogExpiredFindsNoRelation)
{
    AR_T* pAR = open();
    ASSERT_NE(pAR, nullptr);
    IO_EP_T* pOut = ep(pAR, IO_CR_TYPE_OUTPUT);
    IO_startCyclicComm(pAR);
    ASSERT_TRUE(rx(pnTestOutFrame({.data = sampleOutputData(0x11)})));
    gReleaseInTimeout = {};
    PnCbRecorder::onEvent = [](PN_INSTANCE_T* pPnio, const PnCbEvent& e) {
        if (e.id == IOD_CB_IO_DATA_TIMEOUT) {
            gReleaseInTimeout = pnTestRelease(pPnio, 0xA1);
        }
    };
    PnCbRecorder::clearEvents();
    pnTestLogStart();
    pnTestFire(pOut->pTmr);
    PnCbRecorder::onEvent = nullptr;
    EXPECT_EQ(gReleaseInTimeout.status, (ERROR_STATUS_T{0xDC, 0x81, 0x40, 0x05}));
    EXPECT_TRUE(gReleaseInTimeout.block.empty());
    EXPECT_EQ(pAR->errCode2, ERR_CODE2_AR_CONSUMER_DHT_WDT_EXPIRED);

    loop();
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_IO_DATA_TIMEOUT).size(), 1u);
    EXPECT_EQ(released(), 1u);
    const std::vector<PnLogLine> log = pnTestLogTake();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const PnLogLine& l) { return l.text == "RX watchdog timeout for AR: 0"; }),
              1);
    const std::vector<PnBytes> err = pnTestFramesWithId(PnTestEth::sent(), 0xFE01);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(PnBytes(err[0].begin() + 28, err[0].end()), (PnBytes{0xCF, 0x81, 0xFD, 0x05}));
}

// The output frame is swapped in, not copied; its APDU status is kept
// (also behind a VLAN tag) and the application reads it in host order.
TEST_F(PnCrt, OutputTakeOverAndApduStatus)
{
    AR_T* pAR = open();
    IO_EP_T* pOut = ep(pAR, IO_CR_TYPE_OUTPUT);
    IO_startCyclicComm(pAR);
    PN_APDU_STATUS_T st{};
    EXPECT_EQ(PN_crtGetApduStatus(mpPnio, 0, &st), IOD_OK);
    EXPECT_EQ(st.dataStatus, 0);

    OXEL_BUFFER_T* pBuf = nullptr;
    ASSERT_EQ(oxel_ethGetNetBuf(&pBuf), OXEL_OK);
    OXEL_BUFFER_T* pOld = pOut->pBuf;
    const PnBytes f = pnTestOutFrame({.data = sampleOutputData(0x33), .counter = 0x1234});
    memcpy(pBuf->ptrData, f.data(), f.size());
    pBuf->dataLen = static_cast<uint16_t>(f.size());
    OXEL_BUFFER_T* pRx = pBuf;
    ASSERT_EQ(LM_handleCyclic(mpPnio, &pRx), IOD_OK);
    EXPECT_EQ(pOut->pBuf, pBuf);
    EXPECT_EQ(pRx, pOld);
    (void)oxel_queueReleaseBuf(&pRx);
    EXPECT_EQ(PN_crtGetApduStatus(mpPnio, 0, &st), IOD_OK);
    EXPECT_EQ(pnTestBytes(&st, 4), (PnBytes{0x12, 0x34, 0x35, 0x00}));
    OXEL_PNIO_T hdl{};
    hdl.pInstLocal = mpPnio;
    OXEL_PNIO_APDU_STATUS_T app{};
    EXPECT_EQ(oxel_pnioApduStatusGet(&hdl, 0, &app), OXEL_OK);
    EXPECT_EQ(app.cntCycle, 0x1234);
    EXPECT_EQ(app.statusData, 0x35);
    EXPECT_TRUE(OXEL_RES_ERR(oxel_pnioApduStatusGet(&hdl, 1, &app)));

    ASSERT_TRUE(rx(pnTestOutFrame({.data = sampleOutputData(0x44), .counter = 0x1300, .dataStatus = 0x25,
                                   .tagged = true})));
    EXPECT_EQ(PN_crtGetApduStatus(mpPnio, 0, &st), IOD_OK);
    EXPECT_EQ(pnTestBytes(&st, 4), (PnBytes{0x13, 0x00, 0x25, 0x00}));
    uint8_t data[64] = {};
    EXPECT_EQ(CD_getData(pOut, 0, data, sizeof(data)), IOD_OK);
    EXPECT_EQ(pnTestBytes(data, 64), PnBytes(64, 0x44));
    EXPECT_EQ(PN_crtGetApduStatus(mpPnio, 1, &st), IOD_NOT_FOUND);
}

// A frame in a buffer of another size cannot be swapped in: dropped,
// counted, and the watchdog goes on as if it never came: it neither starts
// nor restarts it.
TEST_F(PnCrt, OutputBufferOfAnotherSizeIsDroppedAndCounted)
{
    AR_T* pAR = open();
    IO_EP_T* pOut = ep(pAR, IO_CR_TYPE_OUTPUT);
    IO_startCyclicComm(pAR);
    OXEL_QUEUE_T* pSmall = nullptr;
    ASSERT_EQ(oxel_queueInit(&pSmall, 2, 2, 512), OXEL_OK);
    OXEL_BUFFER_T* apBuf[2] = {};
    for (OXEL_BUFFER_T*& p : apBuf) {
        ASSERT_EQ(oxel_queueGetNewBuf(&p, pSmall, OXEL_ID_ETH_RECV), OXEL_OK);
    }
    OXEL_BUFFER_T* pKept = pOut->pBuf;
    EXPECT_FALSE(rx(pnTestOutFrame({.data = sampleOutputData(0x55)}), apBuf[0]));
    EXPECT_NE(pOut->pTmr->state.load(), OXEL_TIMER_STATE_ACTIVE);
    IO_startWatchdogs(pAR);
    const OXEL_TIMESTAMP_T due = pOut->pTmr->expire.load();
    PnTestClock::now += 10;
    EXPECT_FALSE(rx(pnTestOutFrame({.data = sampleOutputData(0x55), .counter = 2}), apBuf[1]));
    EXPECT_EQ(mpPnio->crt.cntOutputSizeDrop.load(), 2u);
    EXPECT_EQ(pOut->pBuf, pKept);
    EXPECT_EQ(pOut->pTmr->expire.load(), due);
    PN_APDU_STATUS_T st{};
    EXPECT_EQ(PN_crtGetApduStatus(mpPnio, 0, &st), IOD_OK);
    EXPECT_EQ(st.dataStatus, 0);
    pnTestFire(pOut->pTmr);
    EXPECT_EQ(pOut->base.state, IOD_EP_TIMEOUT);
}

// Over 10^5 cycles, with frames sent, failed by the driver, refused by a
// full transmit queue, or still in flight at the next cycle, the input
// endpoint keeps exactly its two buffers and the pool loses none; every
// cycle is sent (late when its spare was away) or, once more were owed than
// the DataHoldFactor, skipped, and the counter counts them all.
TEST_F(PnCrt, BufferOwnershipOverManyCyclesAndFailingSends)
{
    AR_T* pAR = open({pnTestIocrInput()}, false);
    IO_EP_T* pIn = ep(pAR, IO_CR_TYPE_INPUT);
    const unsigned poolFree = pnTestPoolFree();
    std::mt19937 rng(20);
    unsigned frames = 0;
    uint16_t lastCounter = 0;
    // The frames that left, failed or not: the input frames among them counted.
    auto take = [&](bool done) {
        for (const PnBytes& f : PnTestEth::sent(done)) {
            if (f.size() == sampleInputFrame(0).size()) {
                frames++;
                lastCounter = static_cast<uint16_t>((f[89] << 8) | f[90]);
            }
        }
    };
    for (int i = 0; i < 100000; i++) {
        const unsigned action = rng() % 5;
        if (action == 3) {
            // Two frames of somebody else fill the high transmit queue.
            take(true);
            for (int k = 0; k < 2; k++) {
                OXEL_BUFFER_T* p = nullptr;
                ASSERT_EQ(oxel_ethGetNetBuf(&p), OXEL_OK);
                p->dataLen = 60;
                ASSERT_EQ(oxel_ethSend(reinterpret_cast<void**>(&p), OXEL_NET_TX_RT), OXEL_OK);
            }
        }
        pnTestFire(pIn->pTmr);
        switch (action) {
        case 0:
        case 3:
            take(true);
            break;
        case 1:
            take(false);
            break;
        default:
            break;   // still in flight
        }
        if (action != 2 && action != 4) {
            ASSERT_EQ(pIn->pQueue->cnt, 1u) << i;
            ASSERT_EQ(pnTestPoolFree(), poolFree) << i;
        }
        // A frame back hands the owed ones over; one the full queue refused
        // waits for the next cycle.
        if (action == 0 || action == 1) {
            ASSERT_EQ(pIn->cntCyclesOwed, 0u) << i;
        }
        ASSERT_LE(pIn->cntCyclesOwed, 3u) << i;   // the DataHoldFactor
    }
    take(true);
    EXPECT_EQ(pIn->pQueue->cnt, 1u);
    EXPECT_EQ(pnTestPoolFree(), poolFree);
    EXPECT_EQ(pIn->cntCycles, 100000u);
    EXPECT_EQ(frames + pIn->cntCyclesSkipped, 100000u);
    EXPECT_EQ(mpPnio->stats.gStats[PN_STAT_CRT_INPUT_TX_DROP].load(), pIn->cntCyclesSkipped);
    EXPECT_GT(pIn->cntCyclesLate, 10000u);
    // 1024 per cycle: wrapped, the counter of the last frame tells them all.
    EXPECT_EQ(lastCounter, static_cast<uint16_t>(100000u * 1024u));

    AR_deleteAR(mpPnio, pAR, 0, OXEL_TRUE);
    loop();
    EXPECT_EQ(pnTestPoolFree(), poolFree + 2);
}

struct LateCase {
    const char* name;
    // Per step: the expiries the timer thread was late for (-1: no
    // expiry), and whether the frames in flight come back after it.
    std::vector<std::pair<int, bool>> steps;
    std::vector<uint16_t> counters;   // of the frames, in cycles since the opening
    uint32_t late;
    uint32_t skipped;
};
void PrintTo(const LateCase& c, std::ostream* os)
{
    *os << c.name;
}

class PnCrtLate : public PnCrtFixture, public testing::WithParamInterface<LateCase> {};

// A cycle whose spare is still in flight, or whose expiry came late, is
// sent late, with its own counter value; what the endpoint owes beyond
// the DataHoldFactor (3) is skipped, and the counter passes over it.
TEST_P(PnCrtLate, CyclesSentLateOrSkippedKeepTheirCounters)
{
    const LateCase& c = GetParam();
    pnTestLogStart();
    AR_T* pAR = open({pnTestIocrInput()}, false);
    IO_EP_T* pIn = ep(pAR, IO_CR_TYPE_INPUT);
    std::vector<uint16_t> counters;
    for (const auto& [missed, back] : c.steps) {
        if (missed >= 0) {
            pnTestFire(pIn->pTmr, static_cast<uint32_t>(missed));
        }
        if (back) {
            for (const PnBytes& f : PnTestEth::sent()) {
                counters.push_back(static_cast<uint16_t>(((f[89] << 8) | f[90]) / 1024));
            }
        }
    }
    EXPECT_EQ(counters, c.counters);
    EXPECT_EQ(pIn->cntCyclesLate, c.late);
    EXPECT_EQ(pIn->cntCyclesSkipped, c.skipped);
    EXPECT_EQ(mpPnio->stats.gStats[PN_STAT_CRT_INPUT_TX_DROP].load(), c.skipped);
    uint32_t cycles = 0;
    for (const auto& step : c.steps) {
        cycles += (step.first >= 0) ? 1 + static_cast<uint32_t>(step.first) : 0;
    }
    AR_deleteAR(mpPnio, pAR, 0, OXEL_TRUE);
    loop();
    EXPECT_TRUE(logged(pnTestLogTake(), "input EP cycles: " + std::to_string(cycles) + ", sent late: " +
                                            std::to_string(c.late) + ", skipped: " + std::to_string(c.skipped)));
}
const LateCase kLate[] = {
    {"each frame back in time", {{0, true}, {0, true}, {0, true}}, {1, 2, 3}, 0, 0},
    {"spare away for one cycle", {{0, false}, {0, true}, {0, true}}, {1, 2, 3}, 1, 0},
    {"spare away for three cycles", {{0, false}, {0, false}, {0, false}, {0, true}}, {1, 2, 3, 4}, 3, 0},
    {"spare away beyond the data hold", {{0, false}, {0, false}, {0, false}, {0, false}, {0, false}, {-1, true}},
     {1, 3, 4, 5}, 3, 1},
    {"timer late by two cycles", {{0, true}, {2, true}, {0, true}}, {1, 2, 3, 4, 5}, 3, 0},
    {"timer late beyond the data hold", {{0, true}, {10, true}, {0, true}}, {1, 10, 11, 12, 13}, 3, 8},
    {"late while the spare is away", {{0, false}, {1, true}}, {1, 2, 3}, 2, 0},
};
INSTANTIATE_TEST_SUITE_P(Cycles, PnCrtLate, testing::ValuesIn(kLate), pnTestRowName<LateCase>);

// Once its controller has ended the relation, a cycle that waited for the
// spare in flight does not leave when the spare comes back.
TEST_F(PnCrt, StoppedInputsSendNoCycleThatWaitedForTheSpare)
{
    AR_T* pAR = open({pnTestIocrInput()}, false);
    IO_EP_T* pIn = ep(pAR, IO_CR_TYPE_INPUT);
    pnTestFire(pIn->pTmr);
    pnTestFire(pIn->pTmr);
    ASSERT_EQ(pIn->cntCyclesOwed, 1u);
    CD_stopInputs(mpPnio, pAR, pAR->generation);
    EXPECT_EQ(PnTestEth::sent().size(), 1u);
    EXPECT_TRUE(PnTestEth::sent().empty());
    AR_deleteAR(mpPnio, pAR, 0, OXEL_TRUE);
    loop();
}

// A template no frame can carry (empty, or longer than a spare) drops the
// cycles owed, quietly: nothing sent, the spare back in the transmit queue
// and none lost to the pool; with a sound template again the next cycle
// leaves as before.
TEST_F(PnCrt, TemplateNoFrameCanCarryDropsTheOwedCycles)
{
    AR_T* pAR = open({pnTestIocrInput()}, false);
    IO_EP_T* pIn = ep(pAR, IO_CR_TYPE_INPUT);
    const uint16_t lenFrame = pIn->pBuf->dataLen;
    const unsigned poolFree = pnTestPoolFree();
    struct Case {
        const char* what;
        uint16_t dataLen;
    };
    const Case cases[] = {
        {"empty", 0},
        {"longer than a spare", static_cast<uint16_t>(pIn->pBuf->bufSize + 1u)},
    };
    for (const Case& c : cases) {
        {
            OXEL_LOCK_GUARD_T guard(pIn->pMutex);
            pIn->pBuf->dataLen = c.dataLen;
        }
        pnTestFire(pIn->pTmr, 1);   // two cycles owed
        EXPECT_TRUE(PnTestEth::sent().empty()) << c.what;
        EXPECT_EQ(pIn->cntCyclesOwed, 0u) << c.what;
        EXPECT_EQ(pIn->pQueue->cnt, 1u) << c.what;
        EXPECT_EQ(pnTestPoolFree(), poolFree) << c.what;
        {
            OXEL_LOCK_GUARD_T guard(pIn->pMutex);
            pIn->pBuf->dataLen = lenFrame;
        }
        const std::vector<PnBytes> f = cycle(pIn);
        ASSERT_EQ(f.size(), 1u) << c.what;
        EXPECT_EQ(f[0].size(), lenFrame) << c.what;
        EXPECT_EQ(pIn->pQueue->cnt, 1u) << c.what;
    }
    AR_deleteAR(mpPnio, pAR, 0, OXEL_TRUE);
    loop();
    EXPECT_EQ(pnTestPoolFree(), poolFree + 2);
}

// A frame still in transmission when its endpoint closes goes to the pool
// when it comes back, not to the endpoint reopened meanwhile.
TEST_F(PnCrt, FrameInFlightAtCloseGoesToThePool)
{
    const unsigned poolFree = pnTestPoolFree();
    AR_T* pAR = open({pnTestIocrInput()}, false);
    IO_EP_T* pIn = ep(pAR, IO_CR_TYPE_INPUT);
    pnTestFire(pIn->pTmr);
    AR_deleteAR(mpPnio, pAR, 0, OXEL_TRUE);
    loop();
    EXPECT_EQ(pnTestPoolFree(), poolFree - 1);

    AR_T* pNew = open({pnTestIocrInput()}, false, {.uuidFirst = 0x41});
    ASSERT_EQ(ep(pNew, IO_CR_TYPE_INPUT), pIn);
    // open() drained the old frame: it came back to the pool, and the
    // endpoint holds its two new ones.
    EXPECT_EQ(pnTestPoolFree(), poolFree - 2);
    EXPECT_EQ(pIn->pQueue->cnt, 1u);
    pnTestFire(pIn->pTmr);
    EXPECT_EQ(PnTestEth::sent().size(), 1u);
    EXPECT_EQ(pIn->pQueue->cnt, 1u);
    AR_deleteAR(mpPnio, pNew, 0, OXEL_TRUE);
    loop();
    EXPECT_EQ(pnTestPoolFree(), poolFree);
}

// Each input endpoint has its own transmit queue: closing one leaves the
// other's spare, and its frames go on.
TEST_F(PnCrt, ClosingOneInputEndpointLeavesTheOthersFrames)
{
    AR_T* pFirst = open({pnTestIocrInput()}, false);
    AR_T* pSecond = connect({.type = AR_IOSAR, .uuidFirst = 0x21, .props = 0x101});
    ASSERT_NE(pSecond, nullptr);
    PnIocrReq in = pnTestIocrInput();
    in.frameID = 0xC001;
    in.apis = {{0, {{0, 1, 0}}, {}}};
    ASSERT_EQ(iocr(pSecond, pnTestIocrBlock(in)), IOD_OK);
    IO_EP_T* pIn2 = ep(pSecond, IO_CR_TYPE_INPUT);
    pnTestQuiet(pIn2->pTmr);
    (void)PnTestEth::sent();
    ASSERT_NE(pIn2, ep(pFirst, IO_CR_TYPE_INPUT));

    AR_deleteAR(mpPnio, pFirst, 0, OXEL_TRUE);
    loop();
    EXPECT_EQ(pIn2->pQueue->cnt, 1u);
    for (int i = 0; i < 3; i++) {
        const std::vector<PnBytes> f = cycle(pIn2);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0][18], 0xC0);
        EXPECT_EQ(f[0][19], 0x01);
    }
}

TEST_F(PnCrt, StationProblemIndicatorInTheDataStatus)
{
    // After the Connect: its return-of-submodule requests let the diagnosis
    // recompute the indicator from its (empty) table.
    AR_T* pAR = open();
    IO_EP_T* pIn = ep(pAR, IO_CR_TYPE_INPUT);
    PN_crtStationProblemIndicatorSet(mpPnio, OXEL_TRUE);
    EXPECT_EQ(PN_crtStationProblemIndicatorGet(mpPnio), OXEL_TRUE);
    EXPECT_EQ(cycle(pIn), std::vector<PnBytes>{sampleInputFrame(0x0400, 0x15)});
    PN_crtStationProblemIndicatorSet(mpPnio, OXEL_FALSE);
    EXPECT_EQ(PN_crtStationProblemIndicatorGet(mpPnio), OXEL_FALSE);
    EXPECT_EQ(cycle(pIn), std::vector<PnBytes>{sampleInputFrame(0x0800, 0x35)});
    // The output endpoint's received status is the controller's.
    EXPECT_EQ(ep(pAR, IO_CR_TYPE_OUTPUT)->apduStatus.dataStatus, 0);
}

TEST_F(PnCrt, DataAccessByStateAndRange)
{
    AR_T* pAR = open();
    IO_EP_T* pIn = ep(pAR, IO_CR_TYPE_INPUT);
    IO_EP_T* pOut = ep(pAR, IO_CR_TYPE_OUTPUT);
    uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* what;
        IO_EP_T* pEp;
        uint16_t ofs;
        uint16_t len;
        IOD_STATUS_T get;
        IOD_STATUS_T set;
    };
    const Case cases[] = {
        {"input, exact fit", pIn, 65, 4, IOD_OK, IOD_OK},
        {"input, one behind", pIn, 66, 4, IOD_PARAM_ERR, IOD_EP_OFFSET_OVERFLOW},
        {"output READY", pOut, 0, 8, IOD_OK, IOD_OK},
        {"output, far behind", pOut, 0xFFFF, 8, IOD_PARAM_ERR, IOD_EP_OFFSET_OVERFLOW},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CD_getData(c.pEp, c.ofs, b, c.len), c.get) << c.what;
        if (c.pEp == pIn) {
            EXPECT_EQ(CD_setData(mpPnio, c.pEp, c.ofs, b, c.len), c.set) << c.what;
        }
    }
    const uint8_t w[4] = {1, 2, 3, 4};
    EXPECT_EQ(CD_setData(mpPnio, pIn, 65, w, 4), IOD_OK);
    std::vector<PnBytes> f = cycle(pIn);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(PnBytes(f[0].begin() + 20 + 65, f[0].begin() + 20 + 69), (PnBytes{1, 2, 3, 4}));

    IO_startCyclicComm(pAR);
    IO_startWatchdogs(pAR);
    pnTestFire(pOut->pTmr);
    EXPECT_EQ(CD_getData(pOut, 0, b, 8), IOD_EPWRONGSTATE_ERR);
    AR_deleteAR(mpPnio, pAR, 0, OXEL_TRUE);
    loop();
    EXPECT_EQ(CD_getData(pIn, 0, b, 8), IOD_EPWRONGSTATE_ERR);
    EXPECT_EQ(CD_setData(mpPnio, pIn, 0, b, 8), IOD_EPWRONGSTATE_ERR);
    EXPECT_EQ(CD_closeEP(mpPnio, pIn), IOD_PARAM_ERR);
}

std::vector<std::vector<uint8_t>> gNewData;
uint16_t gNewDataId = 0;
OXEL_STATUS_T applNewData(OXEL_PNIO_T*, OXEL_PNIO_CB_ID_T id, OXEL_PNIO_CB_DATA_T* pCb)
{
    if (id == OXEL_PNIO_CB_ID_NEW_IO_DATA) {
        gNewDataId = pCb->data[0].u16;
        gNewData.emplace_back(pCb->data[2].pU8, pCb->data[2].pU8 + pCb->data[1].u16);
    }
    return OXEL_OK;
}

// With the setting on, each accepted frame is announced on the receive
// thread; the application interface passes frame ID, length and a copy.
TEST_F(PnCrt, NewIoDataReachesTheApplicationAsACopy)
{
    mpPnio->pCfg->flgCbNewIoData = OXEL_TRUE;
    AR_T* pAR = open();
    IO_EP_T* pOut = ep(pAR, IO_CR_TYPE_OUTPUT);
    IO_startCyclicComm(pAR);
    ASSERT_TRUE(rx(pnTestOutFrame({.data = sampleOutputData(0x66)})));
    const std::vector<PnCbEvent> ev = PnCbRecorder::of(IOD_CB_NEW_IO_DATA);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].data.data[0].pIoCrEp, &pOut->base);
    EXPECT_EQ(ev[0].data.data[1].pIoEp, pOut);

    OXEL_PNIO_T hdl{};
    hdl.pInstLocal = mpPnio;
    mpPnio->oxel.pInstOxelPnio = &hdl;
    mpPnio->oxel.oxel_pnioCb = applNewData;
    mpPnio->pdev.PNA_callback.store(oxel_pnioCbWrap);
    const unsigned poolFree = pnTestPoolFree();
    ASSERT_TRUE(rx(pnTestOutFrame({.data = sampleOutputData(0x77), .counter = 2})));
    EXPECT_TRUE(gNewData.empty());
    mpPnio->oxel.varFlgCyclic.store(OXEL_TRUE);
    ASSERT_TRUE(rx(pnTestOutFrame({.data = sampleOutputData(0x88), .counter = 3})));
    ASSERT_EQ(gNewData.size(), 1u);
    EXPECT_EQ(gNewDataId, 0xC010);
    EXPECT_EQ(gNewData[0], sampleOutputData(0x88));
    EXPECT_EQ(pnTestPoolFree(), poolFree);
}

} // namespace
