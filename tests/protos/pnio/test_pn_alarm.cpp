// Alarm endpoints and alarm frames: the AlarmCRBlockReq checks and the
// AlarmCRBlockRes, the endpoint pool and its buffers, reception by
// endpoint and MAC, the ERR-RTA-PDU, and the release of the endpoint's
// buffers while one is still in transmission.
#include "pn_includes.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"

#include "pn_test_crt.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

ERROR_STATUS_T alarmErr(uint8_t code2)
{
    return {0xDB, 0x81, 0x04, code2};
}

struct VerifyCase {
    const char* name;
    PnBytes block;
    IOD_STATUS_T res;
    ERROR_STATUS_T status;
};
void PrintTo(const VerifyCase& c, std::ostream* os)
{
    pnTestPrintRow(c, os);
}

PnBytes crWith(void (*edit)(PnAlarmCrReq&))
{
    PnAlarmCrReq q;
    edit(q);
    return pnTestAlarmCrBlock(q);
}

PnBytes cut(size_t n)
{
    PnBytes b = pnTestAlarmCrBlock();
    b.resize(n);
    return b;
}

const VerifyCase kVerifyCases[] = {
    {"accepted", pnTestAlarmCrBlock(), IOD_OK, kPnNoError},
    {"retries 2", crWith([](PnAlarmCrReq& q) { q.retries = 2; }), IOD_ALRETRY_ERR, alarmErr(8)},
    {"retries 3", crWith([](PnAlarmCrReq& q) { q.retries = 3; }), IOD_OK, kPnNoError},
    {"retries 15", crWith([](PnAlarmCrReq& q) { q.retries = 15; }), IOD_OK, kPnNoError},
    {"retries 16", crWith([](PnAlarmCrReq& q) { q.retries = 16; }), IOD_ALRETRY_ERR, alarmErr(8)},
    {"max data 199", crWith([](PnAlarmCrReq& q) { q.maxLen = 199; }), IOD_ALDATALEN_ERR, alarmErr(10)},
    {"max data 1432", crWith([](PnAlarmCrReq& q) { q.maxLen = 1432; }), IOD_OK, kPnNoError},
    {"max data 1433", crWith([](PnAlarmCrReq& q) { q.maxLen = 1433; }), IOD_ALDATALEN_ERR, alarmErr(10)},
    {"high priority 5", crWith([](PnAlarmCrReq& q) { q.tagHigh = 0xA000; }), IOD_ALPRIO_ERR, alarmErr(11)},
    {"low priority 6", crWith([](PnAlarmCrReq& q) { q.tagLow = 0xC000; }), IOD_ALPRIO_ERR, alarmErr(12)},
    {"UDP transport", crWith([](PnAlarmCrReq& q) { q.props = 2; q.lt = 0x0800; }), IOD_OK, kPnNoError},
    {"UDP bit with LT 0x8892", crWith([](PnAlarmCrReq& q) { q.props = 2; }), IOD_ALFRAMETYPE_ERR, alarmErr(5)},
    {"LT 0x0800 without UDP bit", crWith([](PnAlarmCrReq& q) { q.lt = 0x0800; }), IOD_ALFRAMETYPE_ERR, alarmErr(5)},
    {"timeout factor 0", crWith([](PnAlarmCrReq& q) { q.tout = 0; }), IOD_ALTIMEOUT_ERR, alarmErr(7)},
    {"alarm CR type 2", crWith([](PnAlarmCrReq& q) { q.type = 2; }), IOD_ALTYPE_ERR, alarmErr(4)},
    {"version high 2", crWith([](PnAlarmCrReq& q) { q.verHigh = 2; }), IOD_BLOCKVERH_ERR, alarmErr(2)},
    {"version low 1", crWith([](PnAlarmCrReq& q) { q.verLow = 1; }), IOD_BLOCKVERL_ERR, alarmErr(3)},
    // The versions are checked before the type and the length.
    {"type and version", crWith([](PnAlarmCrReq& q) { q.blockType = 0x0104; q.verLow = 1; }), IOD_BLOCKVERL_ERR,
     alarmErr(3)},
    {"block type 0x0104", crWith([](PnAlarmCrReq& q) { q.blockType = 0x0104; }), IOD_BLOCKTYPE_ERR, alarmErr(0)},
    {"block length 21", crWith([](PnAlarmCrReq& q) { q.lenDelta = -1; }), IOD_BLOCKLEN_ERR, alarmErr(1)},
    {"block length 23", crWith([](PnAlarmCrReq& q) { q.lenDelta = 1; }), IOD_BLOCKLEN_ERR, alarmErr(1)},
    {"block cut after 25 bytes", cut(25), IOD_BLOCKLEN_ERR, alarmErr(1)},
    {"header only", cut(6), IOD_BLOCKLEN_ERR, alarmErr(1)},
    {"header cut", cut(5), IOD_BLOCKLEN_ERR, alarmErr(1)},
    {"no block", {}, IOD_NULLPTR_ERR, alarmErr(0)},
};

class PnAlarmVerify : public PnCrtFixture, public testing::WithParamInterface<VerifyCase> {};

TEST_P(PnAlarmVerify, RefusedWithTheFieldsCode)
{
    const VerifyCase& c = GetParam();
    ERROR_STATUS_T st = kPnNoError;
    pnTestLogStart();
    EXPECT_EQ(PN_alarmOpenEpVerify(c.block, &st), c.res);
    EXPECT_EQ(st, c.status);
    if (c.res != IOD_OK) {
        const std::vector<PnLogLine> log = pnTestLogTake();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().text, "CHECK_PAR failed. errCode2: " + std::to_string(c.status.errorCode2));
    }
    // Opening refuses the same and takes nothing.
    AR_T* pAR = connect();
    const unsigned poolFree = pnTestPoolFree();
    PnBytes res(12, 0xEE);
    uint16_t len = 0xEEEE;
    st = kPnNoError;
    EXPECT_EQ(PN_alarmOpenEp(mpPnio, pAR, pAR->cmInitiatorMAC, c.block, &len, res, &st), c.res);
    EXPECT_EQ(st, c.status);
    EXPECT_EQ(len, c.res == IOD_OK ? 12u : 0u);
    EXPECT_EQ(pnTestPoolFree(), poolFree - (c.res == IOD_OK ? 5u : 0u));
    EXPECT_EQ(pAR->pAlarmEP != nullptr, c.res == IOD_OK);
}
INSTANTIATE_TEST_SUITE_P(Blocks, PnAlarmVerify, testing::ValuesIn(kVerifyCases), pnTestRowName<VerifyCase>);

using PnAlarm = PnCrtFixture;

TEST_F(PnAlarm, OpenAnswersAndKeepsFiveBuffers)
{
    AR_T* pAR = connect();
    const unsigned poolFree = pnTestPoolFree();
    PnBytes res(16, 0xEE);
    uint16_t len = 0;
    ERROR_STATUS_T st = kPnNoError;
    pnTestLogStart();
    PnAlarmCrReq q;
    q.tout = 656;
    q.maxLen = 1432;
    ASSERT_EQ(PN_alarmOpenEp(mpPnio, pAR, pAR->cmInitiatorMAC, pnTestAlarmCrBlock(q), &len, res, &st), IOD_OK);
    EXPECT_EQ(len, 12u);
    EXPECT_EQ(PnBytes(res.begin(), res.begin() + 12),
              (PnBytes{0x81, 0x03, 0x00, 0x08, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x05, 0x98}));
    const std::vector<PnLogLine> log = pnTestLogTake();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().text, "Alarm EP: local: 0, remote: 7, timeout: 65600 ms, retries: 3, remote: 00:0e:cf:01:02:03");
    PN_ALARM_EP_T* pEp = pAR->pAlarmEP;
    ASSERT_EQ(pEp, &mpPnio->alarm.pAlarmEps.load()[0]);
    EXPECT_EQ(pEp->used.load(), OXEL_TRUE);
    EXPECT_EQ(pEp->pAr, pAR);
    EXPECT_EQ(pEp->arGeneration, pAR->generation);
    // 656 x 100 ms: beyond 16 bits.
    EXPECT_EQ(pEp->rtaTimeoutFactor_ms, 65600u);
    EXPECT_EQ(pnTestPoolFree(), poolFree - 5);
    for (unsigned p = 0; p < PN_ALARM_PRIO_MAX; p++) {
        const PN_ALARM_APMX_T& a = pEp->apmx[p];
        EXPECT_EQ(a.pTmrApms->period, 65600u);
        EXPECT_EQ(a.pTmrApms->state.load(), OXEL_TIMER_STATE_SETUP);
        EXPECT_EQ(a.apmsState, PN_ALARM_APMS_STATE_OPEN);
        EXPECT_EQ(a.apmrState, PN_ALARM_APMR_STATE_OPEN);
        EXPECT_EQ(a.sendSeqCount, 0xFFFF);
        EXPECT_EQ(a.expectedSeqCountO, 0xFFFE);
        EXPECT_EQ(pEp->alpmx[p].alpmiState, PN_ALARM_ALPMI_STATE_WALARM);
        EXPECT_EQ(pEp->alpmx[p].alpmrState, PN_ALARM_ALPMR_STATE_WNOTIFY);
        for (OXEL_BUFFER_T* pBuf : {a.pDataBuf, a.pAckBuf}) {
            EXPECT_EQ(oxel_queueFlagsGet(pBuf, OXEL_QUEUE_FLG_NO_RELEASE | OXEL_QUEUE_FLG_KEEP_CONTENT), OXEL_TRUE);
        }
    }
    // The endpoint's lock is free again: another thread takes it at once.
    std::thread other([&] {
        EXPECT_EQ(oxel_lockGet(pEp->pMtx, 0), OXEL_OK);
        oxel_lockPut(pEp->pMtx);
    });
    other.join();
}

TEST_F(PnAlarm, ShortagesRefuseWithOutOfResources)
{
    const ERROR_STATUS_T outOfRes = {0xDB, 0x81, 0x40, 0x07};
    AR_T* pFirst = connect();
    AR_T* pSecond = connect({.type = AR_IOSAR, .uuidFirst = 0x21, .props = 0x101});
    PnBytes res(12);
    uint16_t len = 0;
    ERROR_STATUS_T st = kPnNoError;
    // No room for the answer.
    PnBytes small(11);
    EXPECT_EQ(PN_alarmOpenEp(mpPnio, pFirst, pFirst->cmInitiatorMAC, pnTestAlarmCrBlock(), &len, small, &st),
              IOD_ALLOC_ERR);
    EXPECT_EQ(st, outOfRes);

    // Four buffers left: the taken ones go back, the endpoint stays free.
    std::vector<OXEL_BUFFER_T*> held;
    while (pnTestPoolFree() > 4) {
        OXEL_BUFFER_T* p = nullptr;
        ASSERT_EQ(oxel_ethGetNetBuf(&p), OXEL_OK);
        held.push_back(p);
    }
    pnTestLogStart();
    st = kPnNoError;
    EXPECT_EQ(PN_alarmOpenEp(mpPnio, pFirst, pFirst->cmInitiatorMAC, pnTestAlarmCrBlock(), &len, res, &st),
              IOD_ALLOC_ERR);
    EXPECT_EQ(st, outOfRes);
    const std::vector<PnLogLine> log = pnTestLogTake();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].text, "failed to allocate acknowledge buffer");
    EXPECT_EQ(log.back().text, "failed to allocate alarm resources");
    EXPECT_EQ(pnTestPoolFree(), 4u);
    EXPECT_EQ(mpPnio->alarm.pAlarmEps.load()[0].used.load(), OXEL_FALSE);
    EXPECT_EQ(pFirst->pAlarmEP, nullptr);
    for (OXEL_BUFFER_T* p : held) {
        (void)oxel_queueReleaseBuf(&p);
    }

    // numArMax endpoints, then none.
    ASSERT_EQ(PN_alarmOpenEp(mpPnio, pFirst, pFirst->cmInitiatorMAC, pnTestAlarmCrBlock(), &len, res, &st), IOD_OK);
    ASSERT_EQ(PN_alarmOpenEp(mpPnio, pSecond, pSecond->cmInitiatorMAC, pnTestAlarmCrBlock(), &len, res, &st),
              IOD_OK);
    EXPECT_EQ(pSecond->pAlarmEP->localAlarmEndpoint, 1);
    pnTestLogStart();
    st = kPnNoError;
    EXPECT_EQ(PN_alarmOpenEp(mpPnio, pSecond, pSecond->cmInitiatorMAC, pnTestAlarmCrBlock(), &len, res, &st),
              IOD_ALLOC_ERR);
    EXPECT_EQ(st, outOfRes);
    const std::vector<PnLogLine> log2 = pnTestLogTake();
    ASSERT_GE(log2.size(), 2u);
    EXPECT_EQ(log2[0].text, "out of alarm endpoints");
}

// The warnings logged since pnTestLogStart.
std::vector<std::string> warningsLogged()
{
    std::vector<std::string> out;
    for (const PnLogLine& l : pnTestLogTake()) {
        if (l.level == 'W') {
            out.push_back(l.text);
        }
    }
    return out;
}

// An RTA frame behind its FrameID, from the controller's endpoint src.
PnBytes rta(uint16_t dst, uint8_t pduType, uint16_t varPartLen, const PnBytes& var = {}, uint16_t src = 7)
{
    PnBytes f;
    pnTestPut16(f, dst);
    pnTestPut16(f, src);
    f.push_back(pduType);
    f.push_back(0x11);
    pnTestPut16(f, 0xFFFF);
    pnTestPut16(f, 0xFFFE);
    pnTestPut16(f, varPartLen);
    f.insert(f.end(), var.begin(), var.end());
    return f;
}

TEST_F(PnAlarm, ReceptionByEndpointAndMac)
{
    AR_T* pAR = open({}, true);
    ASSERT_NE(pAR->pAlarmEP, nullptr);
    const uint8_t* ctrl = kPnTestCtrlMac.data();
    const uint8_t other[6] = {0x00, 0x0E, 0xCF, 0x09, 0x09, 0x09};
    struct Case {
        const char* what;
        PnBytes frame;
        const uint8_t* pMac;
        IOD_STATUS_T res;
        const char* warning;    // nullptr: none
    };
    const Case cases[] = {
        {"shorter than the header", PnBytes(11, 0), ctrl, IOD_FRAME_ERR, nullptr},
        {"var part beyond the frame", rta(0, 0x11, 5, {1, 2, 3, 4}), ctrl, IOD_FRAME_ERR, nullptr},
        {"unknown endpoint", rta(5, 0x11, 0), ctrl, IOD_NOT_FOUND, "Alarm endpoint not found: 5, MAC: 00:0e:cf:01:02:03"},
        {"another MAC", rta(0, 0x11, 0), other, IOD_NOT_FOUND, "Alarm endpoint not found: 0, MAC: 00:0e:cf:09:09:09"},
        {"version 2", rta(0, 0x21, 0), ctrl, IOD_FRAME_ERR, "PDUType.Version != 1"},
        {"ERR-RTA-PDU with vendor data", rta(0, 0x14, 8, {0xCF, 0x81, 0xFD, 0x05, 0, 0x2A, 0, 1}), ctrl, IOD_OK,
         "received ERR-RTA-PDU"},
        {"ERR-RTA-PDU short of its status", rta(0, 0x14, 3, {0xCF, 0x81, 0xFD}), ctrl, IOD_OK,
         "ERR-RTA-PDU with VarPartLen < 4"},
        {"ACK, padded", rta(0, 0x13, 0, {0, 0, 0, 0, 0, 0}), ctrl, IOD_OK, nullptr},
    };
    for (const Case& c : cases) {
        pnTestLogStart();
        EXPECT_EQ(PN_alarmRecv(mpPnio, c.frame.data(), static_cast<uint32_t>(c.frame.size()), 0xFE01, c.pMac), c.res)
            << c.what;
        const std::vector<std::string> warnings = warningsLogged();
        EXPECT_EQ(warnings, (c.warning == nullptr) ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
            << c.what;
    }
    // Nothing changed, and the lock is free.
    EXPECT_EQ(pAR->pAlarmEP->used.load(), OXEL_TRUE);
    EXPECT_EQ(pAR->deleteFlag, OXEL_FALSE);
    std::thread t([&] {
        EXPECT_EQ(oxel_lockGet(pAR->pAlarmEP->pMtx, 0), OXEL_OK);
        oxel_lockPut(pAR->pAlarmEP->pMtx);
    });
    t.join();
    EXPECT_TRUE(PnTestEth::sent().empty());
}

// An RTA frame as it arrives: to the device's MAC from pMac, tagged or
// not, with its FrameID and the PDU behind it.
PnBytes rtaFrame(const uint8_t* pMac, bool tagged, uint16_t frameId, const PnBytes& pdu)
{
    PnBytes f(PnTestEth::kMac, PnTestEth::kMac + 6);
    f.insert(f.end(), pMac, pMac + 6);
    if (tagged) {
        f.insert(f.end(), {0x81, 0x00, 0xA0, 0x00});
    }
    f.insert(f.end(), {0x88, 0x92});
    pnTestPut16(f, frameId);
    f.insert(f.end(), pdu.begin(), pdu.end());
    return f;
}

// The device's path for a received frame: the receive thread's, and the
// main loop's for a frame the receive thread queues. IOD_OK when the
// receive thread consumed it.
IOD_STATUS_T deliver(PN_INSTANCE_T* pPnio, const PnBytes& f)
{
    OXEL_BUFFER_T* pBuf = nullptr;
    EXPECT_EQ(oxel_ethGetNetBuf(&pBuf), OXEL_OK);
    if (pBuf == nullptr) {
        return IOD_GEN_ERR;
    }
    memcpy(pBuf->ptrData, f.data(), f.size());
    pBuf->dataLen = static_cast<uint16_t>(f.size());
    const IOD_STATUS_T res = LM_handleCyclic(pPnio, &pBuf);
    if (res == IOD_OK_FRAME_TYPE_NOT_PNIO) {
        (void)LM_handleNonCyclic(pPnio, pBuf);
    }
    (void)oxel_queueReleaseBuf(&pBuf);
    return res;
}

// The controller's ERR-RTA-PDU as a controller sends it when it removes the
// relation: to the device's endpoint 0 from its own 7, PDUType ERR version
// 1, AddFlags 0x11, SendSeqNum 0xFFFF, AckSeqNum 0xFFFE, VarPartLen 4 and
// its PNIO status, or a longer var part with vendor data behind the status.
// From the relation's controller, on either priority, tagged or not and
// whatever its reason, the receive thread takes it: the
// inputs send nothing more before any main-loop pass (neither the next
// cycle nor one that already waited for the endpoint lock), and the
// relation is marked. The main loop's teardown then sends the device's own
// ERR-RTA-PDU (reason 11) as on every abort, with one release, and the
// ARUUID is free for the next Connect. From another station, between other
// endpoints, or not quite an ERR-RTA-PDU, it goes on to the main loop and
// changes nothing.
TEST_F(PnAlarm, ControllerErrRtaEndsItsRelationAtOnce)
{
    const uint8_t* ctrl = kPnTestCtrlMac.data();
    const uint8_t stranger[6] = {0x02, 0x00, 0x00, 0x00, 0x0B, 0xAD};
    const PnBytes removed = {0xCF, 0x81, 0xFD, 0x14};
    struct Case {
        const char* what;
        uint16_t frameId;
        const uint8_t* pMac;
        bool tagged;
        PnBytes pdu;
        bool ends;
        const char* warning;
    };
    const Case cases[] = {
        {"its controller, low priority", 0xFE01, ctrl, false, rta(0, 0x14, 4, removed, 7), true,
         "received ERR-RTA-PDU"},
        {"its controller, high priority, tagged", 0xFC01, ctrl, true, rta(0, 0x14, 4, removed, 7), true,
         "received ERR-RTA-PDU"},
        {"its controller, another reason", 0xFE01, ctrl, false, rta(0, 0x14, 4, {0xCF, 0x81, 0xFD, 0x05}, 7), true,
         "received ERR-RTA-PDU"},
        {"another station", 0xFE01, stranger, false, rta(0, 0x14, 4, removed, 7), false,
         "Alarm endpoint not found: 0, MAC: 02:00:00:00:0b:ad"},
        {"from another controller endpoint", 0xFE01, ctrl, false, rta(0, 0x14, 4, removed, 8), false,
         "received ERR-RTA-PDU"},
        {"to another device endpoint", 0xFE01, ctrl, false, rta(1, 0x14, 4, removed, 7), false,
         "Alarm endpoint not found: 1, MAC: 00:0e:cf:01:02:03"},
        {"its controller, with vendor data", 0xFE01, ctrl, false,
         rta(0, 0x14, 8, {0xCF, 0x81, 0xFD, 0x14, 0, 0x2A, 0, 1}, 7), true, "received ERR-RTA-PDU"},
        {"VarPartLen 3", 0xFE01, ctrl, false, rta(0, 0x14, 3, {0xCF, 0x81, 0xFD, 0x14}, 7), false,
         "ERR-RTA-PDU with VarPartLen < 4"},
        {"VarPartLen beyond the frame", 0xFE01, ctrl, false, rta(0, 0x14, 12, {0xCF, 0x81, 0xFD, 0x14, 0, 0x2A, 0, 1}, 7),
         false, nullptr},
        {"PDUType version 2", 0xFE01, ctrl, false, rta(0, 0x24, 4, removed, 7), false, "PDUType.Version != 1"},
        {"var part cut short", 0xFE01, ctrl, false, rta(0, 0x14, 4, {0xCF, 0x81}, 7), false, nullptr},
    };
    for (const Case& c : cases) {
        AR_T* pAR = open();
        ASSERT_NE(pAR, nullptr) << c.what;
        PN_ALARM_EP_T* pEp = pAR->pAlarmEP;
        IO_EP_T* pIn = ep(pAR, IO_CR_TYPE_INPUT);
        IO_startCyclicComm(pAR);
        ASSERT_EQ(pnTestFramesWithId(cycle(pIn), 0xC000).size(), 1u) << c.what;
        PnCbRecorder::clearEvents();
        pnTestLogStart();
        EXPECT_EQ(deliver(mpPnio, rtaFrame(c.pMac, c.tagged, c.frameId, c.pdu)),
                  c.ends ? IOD_OK : IOD_OK_FRAME_TYPE_NOT_PNIO)
            << c.what;
        EXPECT_EQ(warningsLogged(),
                  (c.warning == nullptr) ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
            << c.what;
        // Before any main-loop pass: the next cycle, and one that had
        // expired already and waited for the endpoint lock.
        const size_t cycles = c.ends ? 0u : 1u;
        EXPECT_EQ(pnTestFramesWithId(cycle(pIn), 0xC000).size(), cycles) << c.what;
        crtTimerSendCB(pIn);
        EXPECT_EQ(pnTestFramesWithId(PnTestEth::sent(), 0xC000).size(), cycles) << c.what;
        EXPECT_EQ(pAR->deleteFlag, c.ends ? OXEL_TRUE : OXEL_FALSE) << c.what;
        loop();
        const std::vector<PnBytes> sent = PnTestEth::sent();
        if (!c.ends) {
            EXPECT_TRUE(sent.empty()) << c.what;
            EXPECT_EQ(released(), 0u) << c.what;
            EXPECT_EQ(pEp->used.load(), OXEL_TRUE) << c.what;
            EXPECT_EQ(pnTestFramesWithId(cycle(pIn), 0xC000).size(), 1u) << c.what;
            AR_deleteAR(mpPnio, pAR, 0, OXEL_TRUE);
            loop();
            (void)PnTestEth::sent();
            continue;
        }
        PnBytes want(kPnTestCtrlMac.begin(), kPnTestCtrlMac.end());
        want.insert(want.end(), PnTestEth::kMac, PnTestEth::kMac + 6);
        want.insert(want.end(), {0x88, 0x92, 0xFE, 0x01, 0x00, 0x07, 0x00, 0x00, 0x14, 0x01, 0xFF, 0xFF, 0xFF, 0xFE,
                                 0x00, 0x04, 0xCF, 0x81, 0xFD, ERR_CODE2_AR_ALARM_IND_ERR});
        EXPECT_EQ(sent, std::vector<PnBytes>{want}) << c.what;
        EXPECT_EQ(released(), 1u) << c.what;
        EXPECT_EQ(pEp->used.load(), OXEL_FALSE) << c.what;
        EXPECT_EQ(pIn->base.state, IOD_EP_CLOSED) << c.what;
        EXPECT_TRUE(cycle(pIn).empty()) << c.what;
        // The controller's next Connect with the same ARUUID is accepted.
        AR_T* pNext = nullptr;
        ERROR_STATUS_T st = kPnNoError;
        EXPECT_EQ(arBlock(pnTestArBlock({}), &st, &pNext), IOD_OK) << c.what;
        EXPECT_EQ(st, kPnNoError) << c.what;
        AR_deleteAR(mpPnio, pNext, 0, OXEL_TRUE);
        loop();
    }
}

// Once the relation has gone, its controller's ERR-RTA-PDU finds no
// endpoint; one still queued for the main loop when a reconnect opened the
// endpoint again with the same references does not end the new relation,
// nor does a receive thread that read the earlier relation's endpoint just
// before its teardown and acts only now.
TEST_F(PnAlarm, ControllerErrRtaOfAnEarlierRelationEndsNothing)
{
    const PnBytes f = rtaFrame(kPnTestCtrlMac.data(), false, 0xFE01, rta(0, 0x14, 4, {0xCF, 0x81, 0xFD, 0x14}, 7));
    AR_T* pAR = open();
    ASSERT_NE(pAR, nullptr);
    const uint32_t generation = pAR->generation;
    AR_deleteAR(mpPnio, pAR, ERR_CODE2_AR_RELEASE_IND_RECEIVED, OXEL_FALSE);
    loop();
    (void)PnTestEth::sent();
    EXPECT_EQ(deliver(mpPnio, f), IOD_OK_FRAME_TYPE_NOT_PNIO);

    AR_T* pNext = open({pnTestIocrInput(), pnTestIocrOutput()}, true, {.uuidFirst = 0x41});
    ASSERT_NE(pNext, nullptr);
    ASSERT_EQ(pNext->pAlarmEP->localAlarmEndpoint, 0);
    IO_EP_T* pIn = ep(pNext, IO_CR_TYPE_INPUT);
    IO_startCyclicComm(pNext);
    // The main loop's part of the frame the receive thread queued.
    pnTestLogStart();
    EXPECT_EQ(PN_alarmRecv(mpPnio, f.data() + 16, static_cast<uint32_t>(f.size() - 16), 0xFE01, kPnTestCtrlMac.data()),
              IOD_OK);
    EXPECT_EQ(pnTestLogTake().back().text, "received ERR-RTA-PDU");
    // The receive thread's late part, with what it read of the earlier one.
    ASSERT_EQ(pNext, pAR);
    CD_stopInputs(mpPnio, pAR, generation);
    AR_deleteAR(mpPnio, pAR, ERR_CODE2_AR_ALARM_IND_ERR, 0, generation);
    EXPECT_EQ(pNext->deleteFlag, OXEL_FALSE);
    EXPECT_EQ(pnTestFramesWithId(cycle(pIn), 0xC000).size(), 1u);
    AR_deleteAR(mpPnio, pNext, 0, OXEL_TRUE);
    loop();
}

TEST_F(PnAlarm, ErrRtaPduBytes)
{
    AR_T* pAR = open({}, true);
    PN_ALARM_EP_T* pEp = pAR->pAlarmEP;
    PnBytes head(kPnTestCtrlMac.begin(), kPnTestCtrlMac.end());
    head.insert(head.end(), PnTestEth::kMac, PnTestEth::kMac + 6);
    head.insert(head.end(), {0x88, 0x92, 0xFE, 0x01, 0x00, 0x07, 0x00, 0x00, 0x14, 0x01, 0xFF, 0xFF, 0xFF, 0xFE});
    {
        OXEL_LOCK_GUARD_T guard(pEp->pMtx);
        const uint8_t ven[2] = {0xAB, 0xCD};
        EXPECT_EQ(PN_alarmErrSend(mpPnio, pEp, 0x12, ven, sizeof(ven)), IOD_OK);
        pnTestLogStart();
        EXPECT_EQ(PN_alarmErrSend(mpPnio, pEp, 0x12, nullptr, 0), IOD_WRONG_STATE);
        EXPECT_EQ(pnTestLogTake().back().text, "warning, APMS state is CLOSED");
    }
    PnBytes want = head;
    want.insert(want.end(), {0x00, 0x0A, 0xCF, 0x81, 0xFD, 0x12});
    pnTestPut16(want, PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_VENDOR_ID));
    pnTestPut16(want, PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_DEVICE_ID));
    want.insert(want.end(), {0xAB, 0xCD});
    EXPECT_EQ(PnTestEth::sent(), std::vector<PnBytes>{want});
    EXPECT_EQ(pEp->used.load(), OXEL_FALSE);

    // The teardown's: 32 bytes, the abort reason last.
    AR_deleteAR(mpPnio, pAR, ERR_CODE2_AR_CMI_TIMEOUT, OXEL_FALSE);
    loop();
    AR_T* pNext = open({}, true, {.uuidFirst = 0x41});
    (void)pNext;
    AR_deleteAR(mpPnio, pNext, ERR_CODE2_AR_CMI_TIMEOUT, OXEL_FALSE);
    loop();
    want = head;
    want.insert(want.end(), {0x00, 0x04, 0xCF, 0x81, 0xFD, 0x06});
    EXPECT_EQ(pnTestFramesWithId(PnTestEth::sent(), 0xFE01), std::vector<PnBytes>{want});
}

// The endpoint's buffers reach the pool exactly once, whether the ERR-RTA
// frame is still in transmission when the endpoint closes or was sent (or
// failed) before.
TEST_F(PnAlarm, CloseWithABufferInTransmissionReleasesItOnce)
{
    struct Case {
        const char* what;
        bool doneBeforeClose;
        bool sendOk;
    };
    for (const Case& c : {Case{"in transmission at close", false, true}, Case{"sent before the close", true, true},
                          Case{"failed before the close", true, false}, Case{"failing after the close", false, false}}) {
        const unsigned poolFree = pnTestPoolFree();
        AR_T* pAR = connect();
        PnBytes res(12);
        uint16_t len = 0;
        ERROR_STATUS_T st = kPnNoError;
        ASSERT_EQ(PN_alarmOpenEp(mpPnio, pAR, pAR->cmInitiatorMAC, pnTestAlarmCrBlock(), &len, res, &st), IOD_OK);
        PN_ALARM_EP_T* pEp = pAR->pAlarmEP;
        OXEL_BUFFER_T* pErr = pEp->pErrBuf;
        pnTestLogStart();
        {
            OXEL_LOCK_GUARD_T guard(pEp->pMtx);
            // A frame of the error buffer on its way (as the teardown's own is).
            uint16_t lenHdr = 0;
            PN_alarmFramePrepare(pEp, pErr, PN_ALARM_PDU_TYPE_ERR, 0, PN_ALARM_PRIO_LOW, 0, 0, 0, &lenHdr);
            OXEL_BUFFER_T* pSend = pErr;
            ASSERT_EQ(PN_netEthSend(&pSend, PN_NET_TX_RT), IOD_OK);
            if (c.doneBeforeClose) {
                EXPECT_EQ(PnTestEth::sent(c.sendOk).size(), 1u) << c.what;
                // Kept: it stays the endpoint's.
                EXPECT_EQ(pnTestPoolFree(), poolFree - 5) << c.what;
            }
            EXPECT_EQ(PN_alarmErrSend(mpPnio, pEp, 5, nullptr, 0), IOD_OK) << c.what;
        }
        // In transmission, the teardown's ERR-RTA-PDU is not sent again; the endpoint closes all the same.
        const std::vector<PnBytes> after = PnTestEth::sent(c.sendOk);
        EXPECT_EQ(after.size(), 1u) << c.what;
        EXPECT_EQ(pEp->used.load(), OXEL_FALSE) << c.what;
        EXPECT_EQ(pnTestPoolFree(), poolFree) << c.what;
        bool inTx = false;
        for (const PnLogLine& l : pnTestLogTake()) {
            EXPECT_NE(l.text, "error releasing alarm error buffer") << c.what;
            EXPECT_NE(l.text, "failed to release buffer to queue") << c.what;
            inTx = inTx || l.text == "error, alarm error buffer still in transmit state";
        }
        EXPECT_EQ(inTx, !c.doneBeforeClose) << c.what;
        AR_deleteAR(mpPnio, pAR, 0, OXEL_TRUE);
        loop();
        EXPECT_EQ(pnTestPoolFree(), poolFree) << c.what;
    }
}

} // namespace
