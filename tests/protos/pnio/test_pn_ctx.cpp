// The context manager on a running stack with the sample's model: Connect
// requests from a controller in its own network namespace through the
// device's real RPC sockets, answered byte for byte or refused with their
// statuses; single and multiple writes; control and release blocks against
// their check table; the device's ApplicationReady call and the answers it
// takes; the activity and ApplicationReady timeouts on a clock the test moves.
#include "pn_test_ar.h"
#include "pn_test_rec.h"

#include "oxel_timer.h"
#include "pn_ctx.h"
#include "pn_exp.h"
#include "pn_oal.h"
#include "pn_rpc.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A control or release block, field by field.
struct CtxCtrl {
    uint16_t type = 0x0110;
    uint16_t len = 28;
    uint8_t verHigh = 1;
    uint8_t verLow = 0;
    uint16_t reserved1 = 0;
    uint8_t uuidFirst = 0xA1;
    uint16_t sessionKey = 1;
    uint16_t reserved2 = 0;
    uint16_t cmd = 1;
    uint16_t prop = 0;
    int extra = 0;             // bytes appended behind the block
};

PnBytes ctxCtrlBlock(const CtxCtrl& c)
{
    PnBytes b = pnTestBlockHeader(c.type, c.len, c.verHigh, c.verLow);
    pnTestPut16(b, c.reserved1);
    const PnBytes u = pnTestArUuid(c.uuidFirst);
    b.insert(b.end(), u.begin(), u.end());
    pnTestPut16(b, c.sessionKey);
    pnTestPut16(b, c.reserved2);
    pnTestPut16(b, c.cmd);
    pnTestPut16(b, c.prop);
    b.resize(b.size() + static_cast<size_t>(c.extra), 0);
    return b;
}

PnBytes ctxDone(uint16_t type, uint8_t uuidFirst, uint16_t sessionKey, uint16_t reserved2 = 0)
{
    return ctxCtrlBlock({.type = type, .uuidFirst = uuidFirst, .sessionKey = sessionKey, .reserved2 = reserved2,
                         .cmd = 8});
}

std::string ctxHex(const PnBytes& b)
{
    std::string s;
    char buf[4];
    for (uint8_t v : b) {
        snprintf(buf, sizeof(buf), "%02x", v);
        s += buf;
    }
    return s;
}

class PnCtxTest : public PnRecTest {
protected:
    void SetUp() override
    {
        PnCbRecorder::clear();
        PnRecTest::SetUp();
    }
    void TearDown() override
    {
        PnRecTest::TearDown();
        PnCbRecorder::clear();
    }

    void up()
    {
        ASSERT_EQ(PN_new(mpPnio, PnCbRecorder::cb), OXEL_OK);
        ASSERT_TRUE(recTestSampleModel(mpPnio));
        mPeer.up({PN_RPC_SRV_PORT});
        (void)PnTestEth::sent();
        ASSERT_EQ(OAL_getMacAddr(OXEL_ETH_PORT_HOST, mMac), IOD_OK);
    }

    // The sample's whole Connect: AR, input and output CR, alarm CR, expected configuration.
    PnBytes connectBlocks(const PnArReq& ar = {}, uint32_t module1 = 0x30)
    {
        return pnTestCat({pnTestArBlock(ar), pnTestIocrBlock(pnTestIocrInput()), pnTestIocrBlock(pnTestIocrOutput()),
                          pnTestAlarmCrBlock(), recTestExpectedSample(module1)});
    }
    RecAns connect(const PnBytes& blocks, uint8_t act = 1) { return xchg(req(PN_RPC_CONNECT, blocks, act)); }
    // The sample's Connect with that activity timeout factor: its relation (NULL when refused).
    AR_T* connectWithTimeout(uint16_t tout)
    {
        PnArReq ar;
        ar.tout = tout;
        EXPECT_EQ(connect(connectBlocks(ar)).status, 0u);
        return arOf(0xA1);
    }
    RecAns control(const CtxCtrl& c, uint8_t act = 2)
    {
        return xchg(req(c.type == 0x0114 ? PN_RPC_RELEASE : PN_RPC_CONTROL, ctxCtrlBlock(c), act));
    }
    // The clock moves on; the main loop's timers, the RPC upkeep and the AR teardown run.
    std::vector<RpcSeen> after(OXEL_TIMESTAMP_T ms, size_t want = 0)
    {
        recTest().now.fetch_add(ms);
        oxel_timerRunSoft();
        PN_rpcLoop(mpPnio, recTest().now.load());
        return pump(want, want == 0 ? 20 : 500);
    }
    // The application writes every record it is handed at once.
    static void acceptWrites()
    {
        PnCbRecorder::answer(IOD_CB_WRITE_RECORD, IOD_INDEX_SUPPORTED_OK);
        PnCbRecorder::onEvent = [](PN_INSTANCE_T* pPnio, const PnCbEvent& e) {
            if (e.id == IOD_CB_WRITE_RECORD) {
                EXPECT_EQ(IOD_finishWriteRecord(pPnio, e.data.data[8].u32, nullptr,
                                                static_cast<uint16_t>(e.data.data[10].u32)),
                          IOD_OK);
            }
        };
    }
    AR_T* arOf(uint8_t uuidFirst) { return AR_findAR(mpPnio, pnTestArUuid(uuidFirst).data()); }
    IO_EP_T* outputEp(AR_T* pAR)
    {
        IO_EP_T* p = nullptr;
        EXPECT_EQ(PN_arGetEpByType(mpPnio, pAR, IO_CR_TYPE_OUTPUT, &p), IOD_OK);
        return p;
    }
    static bool watchdogRuns(const IO_EP_T* pEP) { return pEP->pTmr->state.load() == OXEL_TIMER_STATE_ACTIVE; }
    // The device's address on its interface, taken away (every datagram it
    // sends fails: no route) or given back.
    static void deviceAddress(bool present)
    {
        ASSERT_EQ(oxel_testRun({"ip", "addr", present ? "add" : "del", std::string(PnTestRpcPeer::kDevIp) + "/24",
                                "dev", "eth1"})
                      .status,
                  0);
    }
    // The relation ends by its activity timeout ms from now, not before,
    // with that reason and log line.
    void expectTimeoutIn(AR_T* pAR, OXEL_TIMESTAMP_T ms, uint8_t reason, const std::string& text)
    {
        pnTestLogStart();
        (void)after(ms - 1);
        EXPECT_NE(pAR->deleteFlag, OXEL_TRUE);
        (void)after(2);
        EXPECT_EQ(pAR->deleteFlag, OXEL_TRUE);
        EXPECT_EQ(pAR->errCode2, reason);
        const std::vector<PnLogLine> log = pnTestLogTake();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const PnLogLine& l) { return l.text == text; }));
    }
    void expectNoAnswerEnd(AR_T* pAR, OXEL_TIMESTAMP_T ms)
    {
        expectTimeoutIn(pAR, ms, ERR_CODE2_INSTANCE_CLOSED, "no answer to application ready");
    }
    void expectSilenceEnd(AR_T* pAR, OXEL_TIMESTAMP_T ms)
    {
        expectTimeoutIn(pAR, ms, ERR_CODE2_AR_CMI_TIMEOUT, "activity detection timeout during connection procedure");
    }
    // A record write of two bytes to slot 1's submodule in the relation:
    // the request data, and its exchange.
    static RpcBytes slot1Write(const PnBytes& uuid, uint16_t index = 0x0001)
    {
        RecHdr h = recWriteHdr(index, 2, uuid);
        h.slot = 1;
        h.subslot = 1;
        return pnTestCat({h.bytes(), {1, 2}});
    }
    RecAns writeSlot1(uint8_t uuidFirst, uint8_t act)
    {
        return xchg(req(PN_RPC_WRITE, slot1Write(pnTestArUuid(uuidFirst)), act));
    }
    // A Read of index 1 of slot 1's submodule: the application's to answer.
    static RecHdr slot1Read(const PnBytes& uuid)
    {
        RecHdr h;
        h.arUuid = uuid;
        h.slot = 1;
        h.subslot = 1;
        h.index = 0x0001;
        return h;
    }
    // A read and a write of slot 1's submodule, both the application's to answer.
    struct Slot1Call {
        const char* name;
        uint16_t op;
        RpcBytes data;
        IOD_CALLBACK_ID_T cb;
    };
    static std::vector<Slot1Call> slot1Calls(const PnBytes& uuid)
    {
        return {
            {"read", PN_RPC_READ, slot1Read(uuid).bytes(), IOD_CB_READ_RECORD},
            {"write", PN_RPC_WRITE, slot1Write(uuid), IOD_CB_WRITE_RECORD},
        };
    }
    // A record read of I&M0 in the relation.
    RecAns readIm0(uint8_t uuidFirst, uint8_t act)
    {
        RecHdr h;
        h.arUuid = pnTestArUuid(uuidFirst);
        return xchg(req(PN_RPC_READ, h.bytes(), act));
    }
    AR_T& rec(unsigned i) { return mpPnio->ar.pAr[i]; }
    // The application finishes a record it held: a write with that status,
    // a read with that record.
    IOD_STATUS_T finishHeld(const PnCbEvent& e, const ERROR_STATUS_T* pStatus = nullptr, const RpcBytes& rec = {7, 7})
    {
        const bool write = e.id == IOD_CB_WRITE_RECORD;
        const uint32_t hdl = e.data.data[8].u32;
        const uint16_t seq = static_cast<uint16_t>(e.data.data[write ? 10 : 9].u32);
        return write ? IOD_finishWriteRecord(mpPnio, hdl, pStatus, seq)
                     : IOD_finishReadRecord(mpPnio, hdl, pStatus, rec.data(), static_cast<uint32_t>(rec.size()), seq);
    }
    // The application's finish of a held record that owes nobody an answer
    // any more: refused as stale with that warning, nothing sent.
    void expectStaleFinish(const PnCbEvent& e, const std::string& warning)
    {
        pnTestLogStart();
        EXPECT_EQ(finishHeld(e), IOD_RECORD_BUSY_ERR);
        EXPECT_TRUE(pump(1, 100).empty());
        const std::vector<PnLogLine> log = pnTestLogTake();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const PnLogLine& l) { return l.text == warning; }));
    }
    // The application's finish of a held record that owes its call an
    // answer: accepted, and that call alone is answered, once and without error.
    void expectFinishAnswers(const PnCbEvent& e, const RpcPdu& call)
    {
        ASSERT_EQ(finishHeld(e), IOD_OK);
        const std::vector<RpcSeen> got = pump(2, 300);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].act(), actOf(call));
        EXPECT_EQ(got[0].seq(), call.seq);
        EXPECT_EQ(recAnsOf(got[0]).status, 0u);
    }
    // The activity UUID of a call, as it stands in its header.
    static RpcBytes actOf(const RpcPdu& call)
    {
        const RpcBytes pdu = call.bytes();
        return RpcBytes(pdu.begin() + 40, pdu.begin() + 56);
    }
    // What the controller got for a call it sent (again).
    std::vector<RpcSeen> sendCall(const RpcPdu& call, int ms = 500)
    {
        mPeer.send(call.bytes());
        return pump(1, ms);
    }
    // The packet type of the answer to a PING for that call (0xFF: none came).
    uint8_t pingAnswer(const RpcPdu& call)
    {
        RpcPdu ping = call;
        ping.ptype = PN_RPC_PING;
        ping.body.clear();
        mPeer.send(ping.bytes());
        const std::vector<RpcSeen> got = pump(1, 500);
        return got.empty() ? 0xFF : got[0].ptype();
    }
    bool idle() const
    {
        return mpPnio->ctx.connReq.state == PN_CTX_CONN_REQ_STATE_INIT && mpPnio->ctx.connReq.pSession == nullptr;
    }

    // A connected AR past its end of parameterisation, its ApplicationReady
    // call received by the controller: that call.
    RpcSeen toApplReady(const PnArReq& ar = {})
    {
        const RecAns a = connect(connectBlocks(ar));
        EXPECT_EQ(a.status, 0u);
        EXPECT_EQ(control({.uuidFirst = ar.uuidFirst, .sessionKey = ar.sessionKey}).status, 0u);
        const std::vector<RpcSeen> got = after(PN_RPC_APPL_READY_DELAY, 1);
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? RpcSeen{} : got[0];
    }
    // The controller's answer to the device's call: a RESPONSE with the
    // call's activity and an IOXControlRes.
    void answerCall(const RpcSeen& call, const PnBytes& block)
    {
        RpcPdu a;
        a.ptype = PN_RPC_RESPONSE;
        a.flags1 = PN_RPC_LASTFRAG | PN_RPC_NOFACK;
        a.little = call.little();
        a.seq = call.seq();
        a.opnum = PN_RPC_CONTROL;
        a.body = rpcNdrResp(a.little, 0, static_cast<uint32_t>(block.size()), static_cast<uint32_t>(block.size()),
                            block);
        RpcBytes raw = a.bytes();
        memcpy(raw.data() + 40, call.raw.data() + 40, 16);
        mPeer.send(raw, PN_RPC_RSP_PORT);
        (void)pump(0, 30);
    }

    uint8_t mMac[6] = {};
};

// ---------------------------------------------------------------------------
// Connect

TEST_F(PnCtxTest, ConnectIsAnsweredWithItsBlocksInRequestOrder)
{
    up();
    const RecAns a = connect(connectBlocks());
    ASSERT_TRUE(a.got);
    EXPECT_EQ(a.status, 0u);
    // ARBlockRes, input and output IOCRBlockRes, AlarmCRBlockRes; nothing differs: no ModuleDiffBlock.
    PnBytes want = pnTestBlockHeader(0x8101, 30);
    pnTestPut16(want, 1);
    const PnBytes uuid = pnTestArUuid(0xA1);
    want.insert(want.end(), uuid.begin(), uuid.end());
    pnTestPut16(want, 1);
    want.insert(want.end(), mMac, mMac + 6);
    pnTestPut16(want, 0x8892);
    want = pnTestCat({want, pnTestBlockHeader(0x8102, 8)});
    pnTestPut16(want, 1);
    pnTestPut16(want, 1);
    pnTestPut16(want, 0xC000);
    want = pnTestCat({want, pnTestBlockHeader(0x8102, 8)});
    pnTestPut16(want, 2);
    pnTestPut16(want, 2);
    pnTestPut16(want, 0xC010);
    want = pnTestCat({want, pnTestBlockHeader(0x8103, 8)});
    pnTestPut16(want, 1);
    pnTestPut16(want, 0);
    pnTestPut16(want, 200);
    EXPECT_EQ(ctxHex(PnBytes(a.data.begin(), a.data.end())), ctxHex(want));

    AR_T* pAR = arOf(0xA1);
    ASSERT_NE(pAR, nullptr);
    EXPECT_EQ(pAR->state, CMDEV_W_PIND);
    EXPECT_NE(pAR->pAlarmEP, nullptr);
    EXPECT_EQ(pAR->ioEPCount, 2u);
    EXPECT_TRUE(idle());
    std::vector<IOD_CALLBACK_ID_T> ids;
    for (const PnCbEvent& e : PnCbRecorder::snapshot()) {
        if (e.id == IOD_CB_CONNECT_REQUEST || e.id == IOD_CB_NEW_AR || e.id == IOD_CB_CONNECT_REQUEST_EXP_START ||
            e.id == IOD_CB_CONNECT_REQUEST_EXP_FINISH || e.id == IOD_CB_CONNECT_FINISH) {
            ids.push_back(e.id);
        }
    }
    EXPECT_EQ(ids, (std::vector<IOD_CALLBACK_ID_T>{IOD_CB_CONNECT_REQUEST, IOD_CB_NEW_AR,
                                                   IOD_CB_CONNECT_REQUEST_EXP_START,
                                                   IOD_CB_CONNECT_REQUEST_EXP_FINISH, IOD_CB_CONNECT_FINISH}));
}

TEST_F(PnCtxTest, ConnectAnswerCarriesModuleDiffAndServerBlocks)
{
    up();
    // Slot 1 expects another module, and the AR asks for the advanced start-up.
    PnArReq ar;
    ar.props = 1 | PN_AR_PROP_STARTUP_MODE;
    ASSERT_EQ(PN_devSetDeviceName(mpPnio, "dev-a", 5, OXEL_FALSE, OXEL_FALSE), IOD_OK);
    const RecAns a = connect(connectBlocks(ar, 0x99));
    ASSERT_EQ(a.status, 0u);
    // The blocks behind ARBlockRes (34), two IOCRBlockRes (12 each) and AlarmCRBlockRes (12).
    ASSERT_GT(a.data.size(), 70u);
    const PnBytes tail(a.data.begin() + 70, a.data.end());
    ASSERT_GE(tail.size(), 6u);
    EXPECT_EQ(recBe16(tail, 0), 0x8104);
    const size_t mdbSize = recBe16(tail, 2) + 4u;
    ASSERT_GE(tail.size(), mdbSize);
    // ARServerBlock: the station name, padded to a multiple of 4.
    PnBytes server = pnTestBlockHeader(0x8106, 12);
    pnTestPut16(server, 5);
    const PnBytes name = pnTestText("dev-a");
    server.insert(server.end(), name.begin(), name.end());
    server.resize(16, 0);
    EXPECT_EQ(ctxHex(PnBytes(tail.begin() + static_cast<long>(mdbSize), tail.end())), ctxHex(server));
}

struct ConnCase {
    const char* name;
    std::function<PnBytes()> blocks;
    uint32_t status;
    bool arMarked;       // the AR of the request is marked for deletion
    std::function<void()> prepare = nullptr;
};

TEST_F(PnCtxTest, RefusedConnectsCarryTheirStatusAndNoBlocks)
{
    up();
    const PnBytes arBlk = pnTestArBlock({});
    const PnBytes in = pnTestIocrBlock(pnTestIocrInput());
    PnIocrReq badIocr = pnTestIocrInput();
    badIocr.verHigh = 2;
    PnArReq badAr;
    badAr.verHigh = 2;
    PnBytes badExp = recTestExpectedSample(0x30);
    badExp[4] = 2;
    // The sample's Connect with these CRs in place of its input and output CR.
    const auto withCrs = [&](const std::vector<PnIocrReq>& crs) {
        PnBytes b = arBlk;
        for (const PnIocrReq& q : crs) {
            b = pnTestCat({b, pnTestIocrBlock(q)});
        }
        return pnTestCat({b, pnTestAlarmCrBlock(), recTestExpectedSample(0x30)});
    };
    PnIocrReq in2 = pnTestIocrInput();
    in2.ref = 3;
    in2.frameID = 0xC001;
    PnIocrReq out2 = pnTestIocrOutput();
    out2.ref = 3;
    const std::vector<ConnCase> cases = {
        {"block longer than the rest", [&] { return pnTestCat({arBlk, PnBytes(in.begin(), in.end() - 2)}); },
         recStatus(0xDB, 0x81, 0x14, 0x01), true},
        {"rest shorter than a header", [&] { return pnTestCat({arBlk, {0x01, 0x02, 0x00}}); },
         recStatus(0xDB, 0x81, 0x14, 0x01), true},
        {"BlockLength below 2", [&] { return pnTestCat({arBlk, pnTestBlockHeader(0x0102, 0)}); },
         recStatus(0xDB, 0x81, 0x14, 0x01), true},
        {"faulty ARBlockReq", [&] { return pnTestArBlock(badAr); }, recStatus(0xDB, 0x81, 0x01, 0x02),
         false},
        {"ARBlockReq shorter than its fixed part", [&] { return pnTestCat({pnTestBlockHeader(0x0101, 10), PnBytes(8, 0)}); },
         recStatus(0xDB, 0x81, 0x01, 0x01), false},
        {"faulty IOCRBlockReq", [&] { return pnTestCat({arBlk, pnTestIocrBlock(badIocr)}); },
         recStatus(0xDB, 0x81, 0x02, 0x02), true},
        {"faulty AlarmCRBlockReq",
         [&] { return pnTestCat({arBlk, in, pnTestAlarmCrBlock({.verHigh = 2})}); },
         recStatus(0xDB, 0x81, 0x04, 0x02), true},
        {"faulty ExpectedSubmoduleBlockReq", [&] { return pnTestCat({arBlk, badExp}); },
         recStatus(0xDB, 0x81, 0x03, 0x02), true},
        {"no IOCR", [&] { return withCrs({}); }, recStatus(0xDB, 0x81, 0x40, 0x02), true},
        {"input CR only", [&] { return withCrs({pnTestIocrInput()}); }, recStatus(0xDB, 0x81, 0x40, 0x02), true},
        {"output CR only", [&] { return withCrs({pnTestIocrOutput()}); }, recStatus(0xDB, 0x81, 0x40, 0x02), true},
        {"two input CRs", [&] { return withCrs({pnTestIocrInput(), in2, pnTestIocrOutput()}); },
         recStatus(0xDB, 0x81, 0x02, 0x04), true},
        {"two output CRs", [&] { return withCrs({pnTestIocrInput(), pnTestIocrOutput(), out2}); },
         recStatus(0xDB, 0x81, 0x02, 0x04), true},
        {"too many IOCRBlockReqs",
         [&] {
             PnBytes b = arBlk;
             for (unsigned i = 0; i <= mpPnio->pCfg->numIocrBlocksMax; i++) {
                 b = pnTestCat({b, in});
             }
             return b;
         },
         recStatus(0xDB, 0x81, 0x40, 0x07), true},
        {"no ARBlockReq", [&] { return in; }, recStatus(0xDB, 0x81, 0x40, 0x01), false},
        {"ExpectedSubmoduleBlockReq before the ARBlockReq",
         [&] { return pnTestCat({recTestExpectedSample(0x30), arBlk}); },
         recStatus(0xDB, 0x81, 0x40, 0x01), false},
        {"unknown block", [&] { return pnTestCat({arBlk, pnTestBlockHeader(0x0199, 2)}); },
         recStatus(0xDB, 0x81, 0x40, 0x01), true},
        {"MCRBlockReq", [&] { return pnTestCat({arBlk, pnTestBlockHeader(0x0106, 2)}); },
         recStatus(0xDB, 0x81, 0x40, 0x07), true},
        {"second ARBlockReq", [&] { return pnTestCat({arBlk, pnTestArBlock({.uuidFirst = 0x51})}); },
         recStatus(0xDB, 0x81, 0x40, 0x01), true},
        {"application refuses without a status", [&] { return connectBlocks(); },
         recStatus(0xDB, 0x81, 0x40, 0x07), true,
         [] { PnCbRecorder::answer(IOD_CB_CONNECT_FINISH, IOD_GEN_ERR); }},
        {"application refuses with its status", [&] { return connectBlocks(); },
         recStatus(0xDB, 0x81, 0x3F, 0x02), true,
         [] {
             PnCbRecorder::onEvent = [](PN_INSTANCE_T*, const PnCbEvent& e) {
                 if (e.id == IOD_CB_CONNECT_FINISH) {
                     *e.data.data[1].pErrStat = {0, 0x81, 0x3F, 0x02};
                 }
             };
         }},
        {"application delays the connect finish", [&] { return connectBlocks(); },
         recStatus(0xDB, 0x81, 0x40, 0x07), true,
         [] { PnCbRecorder::answer(IOD_CB_CONNECT_FINISH, PN_OK_DELAYED); }},
        {"application delays an expected submodule", [&] { return connectBlocks(); },
         recStatus(0xDB, 0x81, 0x40, 0x07), true,
         [] { PnCbRecorder::answer(IOD_CB_EXP_SUBMOD, PN_OK_DELAYED); }},
    };
    uint8_t act = 0x10;
    for (const ConnCase& c : cases) {
        SCOPED_TRACE(c.name);
        PnCbRecorder::clear();
        if (c.prepare) {
            c.prepare();
        }
        const RecAns a = connect(c.blocks(), act++);
        ASSERT_TRUE(a.got);
        EXPECT_EQ(a.status, c.status);
        EXPECT_TRUE(a.data.empty());
        EXPECT_TRUE(idle());
        EXPECT_EQ(arOf(0xA1), nullptr);
        EXPECT_EQ(rec(0).deleteFlag == OXEL_TRUE, c.arMarked);
        PnCbRecorder::clear();
        PN_arDeleteARLoop(mpPnio);
        EXPECT_EQ(IOD_getARCount(mpPnio), 0u);
        // The walk ended whole: the next Connect is taken.
        const RecAns good = connect(connectBlocks(), act++);
        EXPECT_EQ(good.status, 0u);
        ASSERT_NE(arOf(0xA1), nullptr);
        AR_deleteAR(mpPnio, arOf(0xA1), 0, OXEL_TRUE);
        PN_arDeleteARLoop(mpPnio);
    }
}

TEST_F(PnCtxTest, RelationRefusalsReachTheController)
{
    up();
    ASSERT_EQ(connect(connectBlocks()).status, 0u);
    AR_T* pFirst = arOf(0xA1);
    ASSERT_NE(pFirst, nullptr);
    // A second controller relation: no AR resources.
    PnArReq other;
    other.uuidFirst = 0x51;
    RecAns a = connect(connectBlocks(other), 2);
    EXPECT_EQ(a.status, recStatus(0xDB, 0x81, 0x40, 0x04));
    EXPECT_TRUE(a.data.empty());
    EXPECT_EQ(pFirst->deleteFlag, OXEL_FALSE);
    // The UUID of a relation in use: refused, and the old relation ends.
    a = connect(connectBlocks(), 3);
    EXPECT_EQ(a.status, recStatus(0xDB, 0x81, 0x3D, 0x00));
    EXPECT_EQ(pFirst->deleteFlag, OXEL_TRUE);
    EXPECT_EQ(pFirst->errCode2, ERR_CODE2_AR_RE_RUN_ABORTS_EXISTING);
    EXPECT_TRUE(idle());
}

TEST_F(PnCtxTest, ConnectWhileOneIsWalkedIsRefusedAtOnce)
{
    up();
    mpPnio->ctx.connReq.state = PN_CTX_CONN_REQ_STATE_PROCESS;
    const RecAns a = connect(connectBlocks());
    mpPnio->ctx.connReq.state = PN_CTX_CONN_REQ_STATE_INIT;
    EXPECT_EQ(a.status, recStatus(0xDB, 0x81, 0x40, 0x07));
    EXPECT_TRUE(a.data.empty());
    EXPECT_TRUE(PnCbRecorder::of(IOD_CB_CONNECT_REQUEST).empty());
    EXPECT_EQ(connect(connectBlocks(), 2).status, 0u);
}

TEST_F(PnCtxTest, TwoAlarmCrBlocksUseTheLaterOne)
{
    up();
    const RecAns a = connect(pnTestCat({pnTestArBlock({}), pnTestIocrBlock(pnTestIocrInput()),
                                        pnTestIocrBlock(pnTestIocrOutput()), pnTestAlarmCrBlock({.verHigh = 2}),
                                        pnTestAlarmCrBlock({.maxLen = 300})}));
    ASSERT_EQ(a.status, 0u);
    ASSERT_EQ(a.data.size(), 34u + 12 + 12 + 12);
    EXPECT_EQ(recBe16(a.data, 58), 0x8103);
    EXPECT_EQ(recBe16(a.data, 68), 300);
}

// ---------------------------------------------------------------------------
// Activity timer and timeouts

// Until the end of the parameterisation the activity timeout measures the
// controller's silence: right after the Connect, or after a Write (its
// endpoints active, no output frame yet) and a Read, the relation is
// aborted one activity timeout after the last request.
TEST_F(PnCtxTest, SilentControllerIsAbortedAfterItsActivityTimeout)
{
    up();
    acceptWrites();
    for (const bool requests : {false, true}) {
        SCOPED_TRACE(requests ? "after a Write and a Read" : "after the Connect");
        PnArReq ar;
        ar.tout = 1;
        ASSERT_EQ(connect(connectBlocks(ar)).status, 0u);
        AR_T* pAR = arOf(0xA1);
        ASSERT_NE(pAR, nullptr);
        if (requests) {
            (void)after(60);
            ASSERT_TRUE(writeSlot1(0xA1, 3).got);
            EXPECT_EQ(pAR->state, CMDEV_W_PIND_IOACT);
            (void)after(60);
            ASSERT_TRUE(readIm0(0xA1, 4).got);
        }
        expectSilenceEnd(pAR, 100);
        PN_arDeleteARLoop(mpPnio);
    }
}

TEST_F(PnCtxTest, DeviceAccessReadsAndWritesRearmTheTimer)
{
    up();
    PnArReq ar;
    ar.type = AR_IOSAR;
    ar.props = 1 | PN_AR_PROP_DEVICE_ACCESS;
    ar.tout = 100;
    ASSERT_EQ(connect(pnTestArBlock(ar)).status, 0u);
    AR_T* pAR = arOf(0xA1);
    ASSERT_NE(pAR, nullptr);
    (void)after(9000);
    ASSERT_TRUE(writeSlot1(0xA1, 3).got);
    (void)after(9000);
    EXPECT_NE(pAR->deleteFlag, OXEL_TRUE);
    // Control leaves it alone (one refused before it acts): the timer of the write runs out.
    EXPECT_EQ(control({.sessionKey = 2}, 4).status, recStatus(0xDD, 0x81, 0x14, 0x06));
    (void)after(1100);
    EXPECT_EQ(pAR->deleteFlag, OXEL_TRUE);
    EXPECT_EQ(pAR->errCode2, ERR_CODE2_AR_CMI_TIMEOUT);
}

// A record answer the application gives later is owed by the device, not
// awaited from the controller: however long it takes (here past the
// activity timeout after every request, a Read answered at once among
// them), the relation stays, and its activity timeout runs again from the
// answer. For a Read, a Write and a multiple write of two held records.
TEST_F(PnCtxTest, RecordAnswerGivenLaterHoldsTheActivityTimeout)
{
    up();
    const PnBytes uuid = pnTestArUuid(0xA1);
    const struct {
        const char* name;
        uint16_t op;
        RpcBytes data;
        size_t held;
    } cases[] = {
        {"write", PN_RPC_WRITE, slot1Write(uuid), 1},
        {"read", PN_RPC_READ, slot1Read(uuid).bytes(), 1},
        {"multiple write", PN_RPC_WRITE, pnTestCat({recWriteHdr(0xE040, 0, uuid).bytes(), slot1Write(uuid, 1), {0, 0},
                                                    slot1Write(uuid, 2)}),
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PnCbRecorder::clear();
        PnCbRecorder::answer(IOD_CB_WRITE_RECORD, IOD_INDEX_SUPPORTED_OK);
        PnCbRecorder::answer(IOD_CB_READ_RECORD, IOD_INDEX_SUPPORTED_OK);
        AR_T* pAR = connectWithTimeout(10);
        ASSERT_NE(pAR, nullptr);
        (void)after(500);
        mPeer.send(req(c.op, c.data, 3).bytes());
        EXPECT_TRUE(pump(1, 50).empty());
        const bool write = c.op == PN_RPC_WRITE;
        const std::vector<PnCbEvent> held = PnCbRecorder::of(write ? IOD_CB_WRITE_RECORD : IOD_CB_READ_RECORD);
        ASSERT_EQ(held.size(), c.held);
        (void)after(600);
        ASSERT_EQ(readIm0(0xA1, 4).status, 0u);
        (void)after(1500);
        EXPECT_NE(pAR->deleteFlag, OXEL_TRUE);
        for (size_t i = 0; i < held.size(); i++) {
            ASSERT_EQ(finishHeld(held[i]), IOD_OK);
            EXPECT_EQ(pump(1, (i + 1 < held.size()) ? 30 : 500).size(), (i + 1 < held.size()) ? 0u : 1u) << i;
        }
        expectSilenceEnd(pAR, 1000);
        PN_arDeleteARLoop(mpPnio);
    }
}

// A socket poll that the application's record callback runs: the
// controller's copy of the call and a PING for it arrive, and the poll
// takes them while the call is still being carried out.
struct NestedCopy {
    const PnTestRpcPeer* pPeer = nullptr;
    RpcPdu call;
    uint8_t act = 0;
    bool finishInCallback = false;
    bool ran = false;
    std::vector<RpcSeen> got;       // what the controller got in the pass
    unsigned sessions = 0;          // the call's activity's sessions after it
};

NestedCopy gNested;

void nestedCopyPass(PN_INSTANCE_T* pPnio, const PnCbEvent& e)
{
    NestedCopy& n = gNested;
    if ((e.id != IOD_CB_READ_RECORD && e.id != IOD_CB_WRITE_RECORD) || n.ran) {
        return;
    }
    n.ran = true;
    RpcPdu ping = n.call;
    ping.ptype = PN_RPC_PING;
    ping.body.clear();
    n.pPeer->send(n.call.bytes());
    n.pPeer->send(ping.bytes());
    // Read in order: whatever the copy gets comes before the PING's answer.
    n.got = rpcPump(*n.pPeer, 1, 500);
    n.sessions = static_cast<unsigned>(rpcSessionsOf(pPnio, n.act).size());
    if (n.finishInCallback) {
        const bool write = e.id == IOD_CB_WRITE_RECORD;
        const uint32_t hdl = e.data.data[8].u32;
        const uint16_t seq = static_cast<uint16_t>(e.data.data[write ? 10 : 9].u32);
        const RpcBytes rec = {7, 7};
        EXPECT_EQ(write ? IOD_finishWriteRecord(pPnio, hdl, nullptr, seq)
                        : IOD_finishReadRecord(pPnio, hdl, nullptr, rec.data(), 2, seq),
                  IOD_OK);
    }
}

// A controller repeats a call the device is still carrying out, and the
// copy is read by a socket poll inside the call itself (in the
// application's record callback). A datagram of the call being carried out
// is its repetition: the record is handed to the application once, the
// activity keeps one session, a PING for the call gets WORKING, and the
// call is answered once, whether the application finishes it later or in
// its callback.
TEST_F(PnCtxTest, CopyOfACallInItsOwnNestedPassIsNotCarriedOutAgain)
{
    up();
    ASSERT_NE(connectWithTimeout(600), nullptr);
    uint8_t act = 3;
    for (const Slot1Call& c : slot1Calls(pnTestArUuid(0xA1))) {
        for (const bool inCallback : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (inCallback ? ", finished in its callback" : ", finished later"));
            PnCbRecorder::clear();
            PnCbRecorder::answer(c.cb, IOD_INDEX_SUPPORTED_OK);
            const RpcPdu call = req(c.op, c.data, act);
            gNested = NestedCopy{};
            gNested.pPeer = &mPeer;
            gNested.call = call;
            gNested.act = act++;
            gNested.finishInCallback = inCallback;
            PnCbRecorder::onEvent = nestedCopyPass;
            std::vector<RpcSeen> got = sendCall(call, 50);
            PnCbRecorder::onEvent = nullptr;
            ASSERT_TRUE(gNested.ran);
            ASSERT_EQ(gNested.got.size(), 1u);
            EXPECT_EQ(gNested.got[0].ptype(), PN_RPC_WORKING);
            EXPECT_EQ(gNested.sessions, 1u);
            const std::vector<PnCbEvent> held = PnCbRecorder::of(c.cb);
            ASSERT_EQ(held.size(), 1u);
            if (!inCallback) {
                EXPECT_TRUE(got.empty());
                ASSERT_EQ(finishHeld(held[0]), IOD_OK);
            }
            const std::vector<RpcSeen> rest = pump(2, 100);
            got.insert(got.end(), rest.begin(), rest.end());
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].ptype(), PN_RPC_RESPONSE);
            EXPECT_EQ(got[0].act(), actOf(call));
            EXPECT_EQ(got[0].seq(), call.seq);
            EXPECT_EQ(recAnsOf(got[0]).status, 0u);
            EXPECT_EQ(PnCbRecorder::of(c.cb).size(), 1u);
        }
    }
}

// A controller repeats a request it has had no answer to. A repetition of a
// call whose answer the application gives later changes nothing: its
// records are handed over once, and the one answer carries every result
// and the call's status exactly as without the repetition. The repetition
// comes between the two finishes of a multiple write, before the finish of
// a Read.
TEST_F(PnCtxTest, RepetitionOfACallAnsweredLaterLeavesItsAnswerAlone)
{
    up();
    ASSERT_EQ(connect(connectBlocks()).status, 0u);
    const PnBytes uuid = pnTestArUuid(0xA1);
    const ERROR_STATUS_T refused = {0xDF, 0x80, 0xB6, 0x00};
    const struct {
        const char* name;
        uint16_t op;
        RpcBytes data;
        size_t held;
        size_t repeatBefore;   // the finish the repetition comes before
    } cases[] = {
        {"multiple write", PN_RPC_WRITE,
         pnTestCat({recWriteHdr(0xE040, 0, uuid).bytes(), slot1Write(uuid, 1), {0, 0}, slot1Write(uuid, 2)}), 2, 1},
        {"read", PN_RPC_READ, slot1Read(uuid).bytes(), 1, 0},
    };
    for (const auto& c : cases) {
        const bool write = c.op == PN_RPC_WRITE;
        const IOD_CALLBACK_ID_T cbId = write ? IOD_CB_WRITE_RECORD : IOD_CB_READ_RECORD;
        RecAns plain;
        for (const bool repeat : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (repeat ? ", repeated" : ""));
            PnCbRecorder::clear();
            PnCbRecorder::answer(cbId, IOD_INDEX_SUPPORTED_OK);
            const RpcBytes pdu = req(c.op, c.data, 3).bytes();
            mPeer.send(pdu);
            EXPECT_TRUE(pump(1, 50).empty());
            const std::vector<PnCbEvent> held = PnCbRecorder::of(cbId);
            ASSERT_EQ(held.size(), c.held);
            std::vector<RpcSeen> got;
            for (size_t i = 0; i < held.size(); i++) {
                if (repeat && i == c.repeatBefore) {
                    mPeer.send(pdu);
                    const std::vector<RpcSeen> now = pump(1, 50);
                    got.insert(got.end(), now.begin(), now.end());
                }
                ASSERT_EQ(finishHeld(held[i], (write && i == 0) ? &refused : nullptr), IOD_OK);
                const std::vector<RpcSeen> now = pump(1, (i + 1 < held.size()) ? 30 : 500);
                got.insert(got.end(), now.begin(), now.end());
            }
            EXPECT_EQ(PnCbRecorder::of(cbId).size(), c.held);
            ASSERT_EQ(got.size(), 1u);
            const RecAns a = recAnsOf(got[0]);
            if (!repeat) {
                plain = a;
                continue;
            }
            EXPECT_EQ(a.status, plain.status);
            EXPECT_EQ(ctxHex(PnBytes(a.data.begin(), a.data.end())),
                      ctxHex(PnBytes(plain.data.begin(), plain.data.end())));
        }
        if (write) {
            ASSERT_EQ(plain.data.size(), 64u * 3);
            EXPECT_EQ(recBe32(plain.data, 64 + 44), 0xDF80B600u);
            EXPECT_EQ(recBe16(plain.data, 128 + 34), 2u);
            EXPECT_EQ(recBe32(plain.data, 128 + 44), 0u);
        } else {
            EXPECT_EQ(plain.record(), RpcBytes({7, 7}));
        }
    }
}

// A controller that lost an answer repeats its call byte for byte. The
// repeated Connect gets its answer again and the relation stays; the
// PrmEnd repeated after the ApplicationReady has gone out gets its answer
// again and changes nothing: no second end of parameterisation, no second
// ApplicationReady, the relation waits for the answer to the first. A PING
// for an answered call gets NOCALL. A Connect in a new call naming the live
// relation still ends it.
TEST_F(PnCtxTest, RepeatedConnectAndPrmEndGetTheirAnswersAgain)
{
    up();
    const RpcPdu conn = req(PN_RPC_CONNECT, connectBlocks(), 1);
    const std::vector<RpcSeen> connFirst = sendCall(conn);
    ASSERT_EQ(connFirst.size(), 1u);
    ASSERT_EQ(recAnsOf(connFirst[0]).status, 0u);
    AR_T* pAR = arOf(0xA1);
    ASSERT_NE(pAR, nullptr);
    (void)after(PN_RPC_TIMEOUT_IDLE - 100);
    const std::vector<RpcSeen> connAgain = sendCall(conn);
    ASSERT_EQ(connAgain.size(), 1u);
    EXPECT_EQ(connAgain[0].raw, connFirst[0].raw);
    EXPECT_EQ(arOf(0xA1), pAR);
    EXPECT_NE(pAR->deleteFlag, OXEL_TRUE);
    EXPECT_EQ(pAR->state, CMDEV_W_PIND);
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_CONNECT_REQUEST).size(), 1u);
    EXPECT_EQ(pingAnswer(conn), PN_RPC_NOCALL);

    const RpcPdu prm = req(PN_RPC_CONTROL, ctxCtrlBlock({}), 1);
    const std::vector<RpcSeen> prmFirst = sendCall(prm);
    ASSERT_EQ(prmFirst.size(), 1u);
    ASSERT_EQ(recAnsOf(prmFirst[0]).status, 0u);
    const std::vector<RpcSeen> call = after(PN_RPC_APPL_READY_DELAY, 1);
    ASSERT_EQ(call.size(), 1u);
    ASSERT_EQ(pAR->state, CMDEV_W_RDYC);
    const std::vector<RpcSeen> prmAgain = sendCall(prm);
    ASSERT_EQ(prmAgain.size(), 1u);
    EXPECT_EQ(prmAgain[0].raw, prmFirst[0].raw);
    EXPECT_EQ(pAR->state, CMDEV_W_RDYC);
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_END_OF_PARAM).size(), 1u);
    EXPECT_TRUE(after(PN_RPC_APPL_READY_DELAY + 10).empty());
    EXPECT_EQ(pingAnswer(prm), PN_RPC_NOCALL);
    answerCall(call[0], ctxDone(0x8112, 0xA1, 1));
    EXPECT_EQ(pAR->flgAppReady, OXEL_TRUE);
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_APPL_READY).size(), 1u);

    const RecAns rerun = xchg(req(PN_RPC_CONNECT, connectBlocks(), 1));
    EXPECT_EQ(rerun.status, recStatus(0xDB, 0x81, 0x3D, 0x00));
    EXPECT_EQ(pAR->deleteFlag, OXEL_TRUE);
    EXPECT_EQ(pAR->errCode2, ERR_CODE2_AR_RE_RUN_ABORTS_EXISTING);
}

// A record call repeated after its answer gets that answer again, byte for
// byte, and the application sees the call once: a Write answered at once, a
// Write and a Read answered later, a Read answered later in fragments
// (repeated while they go out, and after). A PING for it gets NOCALL.
TEST_F(PnCtxTest, RepeatedRecordCallGetsItsAnswerAgain)
{
    up();
    ASSERT_EQ(connect(connectBlocks()).status, 0u);
    const PnBytes uuid = pnTestArUuid(0xA1);
    const struct {
        const char* name;
        uint16_t op;
        RpcBytes data;
        bool later;
        uint32_t recLen;   // a Read's record
    } cases[] = {
        {"write answered at once", PN_RPC_WRITE, slot1Write(uuid), false, 0},
        {"write answered later", PN_RPC_WRITE, slot1Write(uuid), true, 0},
        {"read answered later", PN_RPC_READ, slot1Read(uuid).bytes(), true, 2},
        {"read answered later in fragments", PN_RPC_READ, slot1Read(uuid).bytes(), true, 2000},
    };
    uint8_t act = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PnCbRecorder::clear();
        const bool write = c.op == PN_RPC_WRITE;
        const IOD_CALLBACK_ID_T cbId = write ? IOD_CB_WRITE_RECORD : IOD_CB_READ_RECORD;
        if (c.later) {
            PnCbRecorder::answer(cbId, IOD_INDEX_SUPPORTED_OK);
        } else {
            acceptWrites();
        }
        const RpcPdu call = req(c.op, c.data, act);
        std::vector<RpcSeen> first = sendCall(call, c.later ? 50 : 500);
        if (c.later) {
            ASSERT_TRUE(first.empty());
            const std::vector<PnCbEvent> held = PnCbRecorder::of(cbId);
            ASSERT_EQ(held.size(), 1u);
            ASSERT_EQ(finishHeld(held[0], nullptr, rpcPattern(c.recLen)), IOD_OK);
            first = pump(1, 500);
        }
        ASSERT_EQ(first.size(), 1u);
        if (c.recLen > PN_RPC_MAX_DATA_LEN) {
            EXPECT_EQ(first[0].flags1(), PN_RPC_FRAGM);
            const std::vector<RpcSeen> during = sendCall(call);
            ASSERT_EQ(during.size(), 1u);
            EXPECT_EQ(during[0].raw, first[0].raw);
            RpcPdu fack = call;
            fack.ptype = PN_RPC_FACK;
            fack.body = rpcFackBody(true, 0);
            mPeer.send(fack.bytes(), PN_RPC_RSP_PORT);
            const std::vector<RpcSeen> last = pump(1, 500);
            ASSERT_EQ(last.size(), 1u);
            EXPECT_EQ(last[0].flags1(), PN_RPC_LASTFRAG | PN_RPC_FRAGM | PN_RPC_NOFACK);
            EXPECT_TRUE(after(PN_RPC_TIMEOUT_FRAG).empty());
        }
        const std::vector<RpcSeen> again = sendCall(call);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].raw, first[0].raw);
        EXPECT_EQ(PnCbRecorder::of(cbId).size(), 1u);
        EXPECT_EQ(pingAnswer(call), PN_RPC_NOCALL);
        act++;
    }
}

// An answer that never comes does not hold the relation for good: it ends
// CM_ANSWER_OWED_MS after its activity timeout, however often the
// controller repeats the call. The end drops the owed answer: the call's
// session goes one idle time later, a PING for the call gets NOCALL at once,
// the entry serves the next call at once under another handle, and the
// application's answer after that is refused as stale and sends nothing.
TEST_F(PnCtxTest, OwedRecordAnswerThatNeverComesEndsTheRelation)
{
    up();
    PnCbRecorder::answer(IOD_CB_WRITE_RECORD, IOD_INDEX_SUPPORTED_OK);
    AR_T* pAR = connectWithTimeout(10);
    ASSERT_NE(pAR, nullptr);
    const RpcPdu write = req(PN_RPC_WRITE, slot1Write(pnTestArUuid(0xA1)), 3);
    for (int i = 0; i < 3; i++) {
        (void)after(300);
        EXPECT_FALSE(xchg(write, 50).got) << i;
    }
    const std::vector<PnCbEvent> held = PnCbRecorder::of(IOD_CB_WRITE_RECORD);
    ASSERT_EQ(held.size(), 1u);
    const uint32_t hdl = held[0].data.data[8].u32;
    BUSY_RECORD_REQ_T* pEntry = nullptr;
    ASSERT_EQ(PN_recBusyGet(mpPnio, hdl, &pEntry), IOD_OK);
    RPC_SESSION_INFO_T* pSes = rpcSessionOf(mpPnio, 3);
    ASSERT_NE(pSes, nullptr);
    EXPECT_EQ(pingAnswer(write), PN_RPC_WORKING);
    expectSilenceEnd(pAR, 1000 + CM_ANSWER_OWED_MS - 600);
    PN_arDeleteARLoop(mpPnio);
    EXPECT_EQ(arOf(0xA1), nullptr);
    EXPECT_EQ(pSes->keep, OXEL_FALSE);
    EXPECT_EQ(pingAnswer(write), PN_RPC_NOCALL);
    (void)after(PN_RPC_TIMEOUT_IDLE);
    EXPECT_EQ(rpcSessionOf(mpPnio, 3), nullptr);
    EXPECT_EQ(pingAnswer(write), PN_RPC_NOCALL);

    // The next relation's held write takes the dropped record's entry, under a handle of its own.
    PnCbRecorder::clear();
    PnCbRecorder::answer(IOD_CB_WRITE_RECORD, IOD_INDEX_SUPPORTED_OK);
    ASSERT_NE(connectWithTimeout(10), nullptr);
    mPeer.send(req(PN_RPC_WRITE, slot1Write(pnTestArUuid(0xA1)), 4).bytes());
    EXPECT_TRUE(pump(1, 50).empty());
    const std::vector<PnCbEvent> next = PnCbRecorder::of(IOD_CB_WRITE_RECORD);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_NE(next[0].data.data[8].u32, hdl);
    BUSY_RECORD_REQ_T* pNext = nullptr;
    ASSERT_EQ(PN_recBusyGet(mpPnio, next[0].data.data[8].u32, &pNext), IOD_OK);
    EXPECT_EQ(pNext, pEntry);

    expectStaleFinish(held[0], "relation of the record has ended, dropping response");
    // The next relation's write is still owed and answered.
    EXPECT_EQ(finishHeld(next[0]), IOD_OK);
    EXPECT_EQ(pump(1, 500).size(), 1u);
}

// Kept answers never keep a new caller out: twice as many fresh activities
// as sessions, each with one call answered at once, are all answered while
// every answer is within its idle time (the clock stands still), with
// success in a relation and with an error naming no relation. A call whose
// answer the application owes keeps its session through both bursts and its
// answer still goes out; the relation, whose Connect's kept answer was taken
// over, goes on to its end of parameterisation; the answers not taken over
// go again byte for byte when repeated.
TEST_F(PnCtxTest, BurstOfNewActivitiesIsAnsweredEveryOne)
{
    up();
    ASSERT_EQ(connect(connectBlocks()).status, 0u);
    PnCbRecorder::answer(IOD_CB_WRITE_RECORD, IOD_INDEX_SUPPORTED_OK);
    const RpcPdu owed = req(PN_RPC_WRITE, slot1Write(pnTestArUuid(0xA1)), 2);
    EXPECT_TRUE(sendCall(owed, 50).empty());
    const std::vector<PnCbEvent> held = PnCbRecorder::of(IOD_CB_WRITE_RECORD);
    ASSERT_EQ(held.size(), 1u);
    const unsigned n = 2 * mpPnio->pCfg->numRpcSessions;
    const struct {
        const char* name;
        uint8_t uuidFirst;
        uint32_t status;
    } cases[] = {
        {"success in the relation", 0xA1, 0},
        {"an error naming no relation", 0xB7, recStatus(0xDE, 0x81, 0x08, 0x05)},
    };
    uint8_t act = 0x10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RpcPdu> calls;
        std::vector<RpcSeen> first;
        for (unsigned i = 0; i < n; i++) {
            RecHdr h;
            h.arUuid = pnTestArUuid(c.uuidFirst);
            calls.push_back(req(PN_RPC_READ, h.bytes(), act++));
            const std::vector<RpcSeen> got = sendCall(calls.back());
            ASSERT_EQ(got.size(), 1u) << i;
            EXPECT_EQ(recAnsOf(got[0]).status, c.status) << i;
            first.push_back(got[0]);
        }
        for (unsigned i = n - 3; i < n; i++) {
            const std::vector<RpcSeen> again = sendCall(calls[i]);
            ASSERT_EQ(again.size(), 1u) << i;
            EXPECT_EQ(again[0].raw, first[i].raw) << i;
        }
    }
    ASSERT_EQ(finishHeld(held[0]), IOD_OK);
    const std::vector<RpcSeen> ans = pump(1, 500);
    ASSERT_EQ(ans.size(), 1u);
    EXPECT_EQ(ans[0].act(), actOf(owed));
    EXPECT_EQ(ans[0].seq(), owed.seq);
    EXPECT_EQ(recAnsOf(ans[0]).status, 0u);
    EXPECT_EQ(control({}, 1).status, 0u);
    EXPECT_EQ(arOf(0xA1)->state, CMDEV_W_ARDY);
}

// A pending record belongs to its call. Activity X's record call is held by
// the application; X makes its next call; the idle time frees the session;
// another activity's first call takes it, with the same call number. The
// application's late finish of X's call is refused as stale and sends
// nothing, and the other activity's repetition still gets its own answer.
TEST_F(PnCtxTest, LateRecordAnswerReachesOnlyItsOwnCall)
{
    up();
    ASSERT_NE(connectWithTimeout(600), nullptr);
    (void)after(PN_RPC_TIMEOUT_IDLE);
    const PnBytes uuid = pnTestArUuid(0xA1);
    const std::vector<Slot1Call> cases = slot1Calls(uuid);
    uint8_t x = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PnCbRecorder::clear();
        PnCbRecorder::answer(c.cb, IOD_INDEX_SUPPORTED_OK);
        const RpcPdu xCall = req(c.op, c.data, x);
        EXPECT_TRUE(sendCall(xCall, 50).empty());
        const std::vector<PnCbEvent> held = PnCbRecorder::of(c.cb);
        ASSERT_EQ(held.size(), 1u);
        RPC_SESSION_INFO_T* pSes = rpcSessionOf(mpPnio, x);
        ASSERT_NE(pSes, nullptr);
        ASSERT_EQ(readIm0(0xA1, x).status, 0u);
        (void)after(PN_RPC_TIMEOUT_IDLE);
        ASSERT_EQ(rpcSessionOf(mpPnio, x), nullptr);

        const uint8_t y = static_cast<uint8_t>(x + 1);
        RecHdr h;
        h.arUuid = uuid;
        const RpcPdu yCall = req(PN_RPC_READ, h.bytes(), y);
        ASSERT_EQ(yCall.seq, xCall.seq);
        const std::vector<RpcSeen> yFirst = sendCall(yCall);
        ASSERT_EQ(yFirst.size(), 1u);
        EXPECT_EQ(rpcSessionOf(mpPnio, y), pSes);

        expectStaleFinish(held[0], "wrong sequence number, dropping response");
        const std::vector<RpcSeen> yAgain = sendCall(yCall);
        ASSERT_EQ(yAgain.size(), 1u);
        EXPECT_EQ(yAgain[0].raw, yFirst[0].raw);
        (void)after(PN_RPC_TIMEOUT_IDLE);
        x = static_cast<uint8_t>(x + 2);
    }
}

// A handle names one record. X's record is given up (X moves on to its next
// call, its bound passes, its relation ends): its entry serves the next call
// at once. Fresh callers whose first calls carry X's number fill every
// entry; X's late finish, with its handle and its number, is refused with
// its cause and sends nothing, before and after each of them is answered
// with its own record.
TEST_F(PnCtxTest, GivenUpRecordsHandleNamesNoLaterRecord)
{
    up();
    const unsigned cnt = mpPnio->pCfg->cntRecDataBusyBufsize;
    const struct {
        const char* name;
        uint16_t op;   // X's call
        const char* warning;
    } cases[] = {
        {"its caller moves on", PN_RPC_READIMPLICIT, "wrong sequence number, dropping response"},
        {"its bound passes", PN_RPC_READIMPLICIT, "record answer not given in time, dropping response"},
        {"its relation ends", PN_RPC_READ, "relation of the record has ended, dropping response"},
    };
    uint8_t act = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PnCbRecorder::clear();
        PnCbRecorder::answer(IOD_CB_READ_RECORD, IOD_INDEX_SUPPORTED_OK);
        const PnBytes uuid = pnTestArUuid((c.op == PN_RPC_READ) ? 0xA1 : 0);
        if (c.op == PN_RPC_READ) {
            ASSERT_NE(connectWithTimeout(600), nullptr);
        }
        const uint8_t x = act++;
        const RpcPdu xCall = req(c.op, slot1Read(uuid).bytes(), x);
        EXPECT_TRUE(sendCall(xCall, 50).empty());
        ASSERT_EQ(PnCbRecorder::of(IOD_CB_READ_RECORD).size(), 1u);
        const PnCbEvent xHeld = PnCbRecorder::of(IOD_CB_READ_RECORD)[0];
        if (c.op == PN_RPC_READ) {
            AR_deleteAR(mpPnio, arOf(0xA1), ERR_CODE2_AR_RELEASE_IND_RECEIVED, OXEL_TRUE);
            PN_arDeleteARLoop(mpPnio);
        } else if (std::string(c.name) == "its bound passes") {
            (void)after(CM_ANSWER_OWED_MS);
        } else {
            RecHdr im0;
            ASSERT_EQ(xchg(req(PN_RPC_READIMPLICIT, im0.bytes(), x)).status, 0u);
        }
        for (int round = 0; round < 2; round++) {
            std::vector<std::pair<RpcPdu, PnCbEvent>> fresh;
            for (unsigned i = 0; i < cnt; i++) {
                const RpcPdu call = req(PN_RPC_READIMPLICIT, slot1Read(PnBytes(16, 0)).bytes(), act++);
                ASSERT_EQ(call.seq, xCall.seq);
                EXPECT_TRUE(sendCall(call, 50).empty()) << round << " " << i;
                const std::vector<PnCbEvent> held = PnCbRecorder::of(IOD_CB_READ_RECORD);
                ASSERT_EQ(held.size(), 2 + round * cnt + i) << round << " " << i;
                fresh.emplace_back(call, held.back());
            }
            expectStaleFinish(xHeld, c.warning);
            for (unsigned i = 0; i < cnt; i++) {
                const RpcBytes own(3, static_cast<uint8_t>(0x40 + round * cnt + i));
                ASSERT_EQ(finishHeld(fresh[i].second, nullptr, own), IOD_OK);
                const std::vector<RpcSeen> got = pump(1, 500);
                ASSERT_EQ(got.size(), 1u);
                EXPECT_EQ(got[0].act(), actOf(fresh[i].first));
                EXPECT_EQ(got[0].seq(), fresh[i].first.seq);
                EXPECT_EQ(recAnsOf(got[0]).record(), own);
            }
            expectStaleFinish(xHeld, c.warning);
        }
        (void)after(PN_RPC_TIMEOUT_IDLE);
    }
}

// A relation can end in a main-loop pass that its own record call runs (a
// storage save in the application's record callback runs such passes). The
// record is left to that call and given up once the call returns: its
// session is no longer kept (a PING gets NOCALL) and its entry serves the
// next call. With both entries caught that way, by a read and by a write, a
// later relation's read and write both reach the application and are
// answered; the caught records' late finishes are refused and send nothing.
TEST_F(PnCtxTest, RecordWhoseRelationEndsInItsOwnCallIsGivenUpWhenItReturns)
{
    up();
    ASSERT_EQ(mpPnio->pCfg->cntRecDataBusyBufsize, 2u);
    const PnBytes uuid = pnTestArUuid(0xA1);
    const std::vector<Slot1Call> cases = slot1Calls(uuid);
    auto holdAll = [] {
        PnCbRecorder::clear();
        PnCbRecorder::answer(IOD_CB_READ_RECORD, IOD_INDEX_SUPPORTED_OK);
        PnCbRecorder::answer(IOD_CB_WRITE_RECORD, IOD_INDEX_SUPPORTED_OK);
    };
    uint8_t act = 3;
    std::vector<PnCbEvent> caught;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        holdAll();
        ASSERT_NE(connectWithTimeout(600), nullptr);
        // In the callback the relation ends, torn down in a nested pass of the stack's step.
        PnCbRecorder::onEvent = [](PN_INSTANCE_T* pPnio, const PnCbEvent& e) {
            if (e.id == IOD_CB_READ_RECORD || e.id == IOD_CB_WRITE_RECORD) {
                AR_deleteAR(pPnio, e.data.data[1].pAR, ERR_CODE2_AR_RELEASE_IND_RECEIVED, OXEL_TRUE);
                PN_pnioLoop();
            }
        };
        const RpcPdu call = req(c.op, c.data, act++);
        EXPECT_TRUE(sendCall(call, 50).empty());
        EXPECT_EQ(arOf(0xA1), nullptr);
        const std::vector<PnCbEvent> held = PnCbRecorder::of(c.cb);
        ASSERT_EQ(held.size(), 1u);
        caught.push_back(held[0]);
        EXPECT_EQ(pingAnswer(call), PN_RPC_NOCALL);
    }

    holdAll();
    ASSERT_NE(connectWithTimeout(600), nullptr);
    std::vector<std::pair<RpcPdu, PnCbEvent>> later;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RpcPdu call = req(c.op, c.data, act++);
        EXPECT_TRUE(sendCall(call, 50).empty());
        const std::vector<PnCbEvent> held = PnCbRecorder::of(c.cb);
        ASSERT_EQ(held.size(), 1u);
        later.emplace_back(call, held[0]);
    }
    for (const PnCbEvent& e : caught) {
        expectStaleFinish(e, "relation of the record has ended, dropping response");
    }
    for (const auto& [call, e] : later) {
        expectFinishAnswers(e, call);
    }
    AR_deleteAR(mpPnio, arOf(0xA1), ERR_CODE2_AR_RELEASE_IND_RECEIVED, OXEL_TRUE);
    PN_arDeleteARLoop(mpPnio);
}

// Fresh callers' first calls all carry the same number. Rounds of implicit
// reads that the application never answers, one per entry: each round's
// records are given up at their bound, so each next round's still reach the
// application rather than being answered busy; every late finish is refused
// and sends nothing.
TEST_F(PnCtxTest, EveryRoundOfUnansweredImplicitReadsReachesTheApplication)
{
    up();
    PnCbRecorder::answer(IOD_CB_READ_RECORD, IOD_INDEX_SUPPORTED_OK);
    const unsigned cnt = mpPnio->pCfg->cntRecDataBusyBufsize;
    uint8_t act = 3;
    for (unsigned round = 0; round < 3; round++) {
        for (unsigned i = 0; i < cnt; i++) {
            const RpcPdu call = req(PN_RPC_READIMPLICIT, slot1Read(PnBytes(16, 0)).bytes(), act++);
            ASSERT_EQ(call.seq, 1u);
            EXPECT_TRUE(sendCall(call, 50).empty()) << round << " " << i;
        }
        ASSERT_EQ(PnCbRecorder::of(IOD_CB_READ_RECORD).size(), (round + 1) * cnt) << round;
        (void)after(CM_ANSWER_OWED_MS);
    }
    for (const PnCbEvent& e : PnCbRecorder::of(IOD_CB_READ_RECORD)) {
        expectStaleFinish(e, "record answer not given in time, dropping response");
    }
}

// An activity makes one call at a time and its numbers only go up. Call
// N-1 is a write the application answers at once; while it owes the read of
// call N, a stray datagram of call N-1 (also across the wrap of the 32-bit
// number) is dropped: no answer, the write not handed over again. The owed
// read is then answered once, to call N.
TEST_F(PnCtxTest, StrayOfAnEarlierCallLeavesTheOwedRecordAlone)
{
    up();
    ASSERT_NE(connectWithTimeout(600), nullptr);
    const PnBytes uuid = pnTestArUuid(0xA1);
    const struct {
        const char* name;
        uint32_t seqPrev;   // call N-1's number
        uint8_t ptype;
        uint8_t flags1;
    } cases[] = {
        {"a delayed copy of the request", 7, PN_RPC_REQUEST, PN_RPC_IDEMPOT},
        {"a delayed fragment of the request", 7, PN_RPC_REQUEST, PN_RPC_IDEMPOT | PN_RPC_FRAGM},
        {"an acknowledgement", 7, PN_RPC_ACK, 0},
        {"a ping", 7, PN_RPC_PING, 0},
        {"a delayed copy of the request across the wrap", 0xFFFFFFFF, PN_RPC_REQUEST, PN_RPC_IDEMPOT},
        {"an acknowledgement across the wrap", 0xFFFFFFFF, PN_RPC_ACK, 0},
    };
    uint8_t act = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PnCbRecorder::clear();
        PnCbRecorder::answer(IOD_CB_READ_RECORD, IOD_INDEX_SUPPORTED_OK);
        mSeq[act] = c.seqPrev - 1;
        const RpcPdu prev = req(PN_RPC_WRITE, slot1Write(uuid), act);
        ASSERT_TRUE(xchg(prev).got);
        ASSERT_EQ(PnCbRecorder::of(IOD_CB_WRITE_RECORD).size(), 1u);
        const RpcPdu owed = req(PN_RPC_READ, slot1Read(uuid).bytes(), act);
        EXPECT_TRUE(sendCall(owed, 50).empty());
        const std::vector<PnCbEvent> held = PnCbRecorder::of(IOD_CB_READ_RECORD);
        ASSERT_EQ(held.size(), 1u);

        RpcPdu stray = prev;
        stray.ptype = c.ptype;
        stray.flags1 = c.flags1;
        if (c.ptype != PN_RPC_REQUEST) {
            stray.body.clear();
        } else if ((c.flags1 & PN_RPC_FRAGM) != 0) {
            stray.fragnum = 1;
            stray.body = RpcBytes(8, 0x11);
        }
        EXPECT_TRUE(sendCall(stray, 100).empty());
        EXPECT_EQ(PnCbRecorder::of(IOD_CB_WRITE_RECORD).size(), 1u);
        EXPECT_EQ(PnCbRecorder::of(IOD_CB_READ_RECORD).size(), 1u);

        expectFinishAnswers(held[0], owed);
        act++;
    }
    AR_deleteAR(mpPnio, arOf(0xA1), ERR_CODE2_AR_RELEASE_IND_RECEIVED, OXEL_TRUE);
    PN_arDeleteARLoop(mpPnio);
}

// A record answer the application never gives does not hold its session
// for good where no relation in parameterisation bounds the wait: an
// implicit read's, or a read's in a device-access relation, is dropped
// CM_ANSWER_OWED_MS after its call. Until then its session is kept past its
// idle time and a PING gets WORKING; then a PING gets NOCALL, the idle time
// frees the session, and the late finish is refused and sends nothing. The
// device-access relation's activity timeout runs again from the drop.
TEST_F(PnCtxTest, RecordAnswerNeverGivenIsDroppedAfterItsBound)
{
    up();
    const struct {
        const char* name;
        bool devAcc;
    } cases[] = {
        {"implicit read", false},
        {"read in a device-access relation", true},
    };
    uint8_t act = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PnCbRecorder::clear();
        PnCbRecorder::answer(IOD_CB_READ_RECORD, IOD_INDEX_SUPPORTED_OK);
        AR_T* pAR = nullptr;
        RecHdr h = slot1Read(PnBytes(16, 0));
        uint16_t op = PN_RPC_READIMPLICIT;
        if (c.devAcc) {
            PnArReq ar;
            ar.type = AR_IOSAR;
            ar.props = 1 | PN_AR_PROP_DEVICE_ACCESS;
            ar.tout = 100;
            ASSERT_EQ(connect(pnTestArBlock(ar)).status, 0u);
            pAR = arOf(0xA1);
            ASSERT_NE(pAR, nullptr);
            h = slot1Read(pnTestArUuid(0xA1));
            op = PN_RPC_READ;
        }
        const RpcPdu call = req(op, h.bytes(), act);
        EXPECT_TRUE(sendCall(call, 50).empty());
        const std::vector<PnCbEvent> held = PnCbRecorder::of(IOD_CB_READ_RECORD);
        ASSERT_EQ(held.size(), 1u);
        (void)after(2 * PN_RPC_TIMEOUT_IDLE);
        EXPECT_NE(rpcSessionOf(mpPnio, act), nullptr);
        (void)after(CM_ANSWER_OWED_MS - 2 * PN_RPC_TIMEOUT_IDLE - 1);
        EXPECT_EQ(pingAnswer(call), PN_RPC_WORKING);
        (void)after(1);
        EXPECT_EQ(pingAnswer(call), PN_RPC_NOCALL);
        (void)after(PN_RPC_TIMEOUT_IDLE);
        EXPECT_EQ(rpcSessionOf(mpPnio, act), nullptr);
        expectStaleFinish(held[0], "record answer not given in time, dropping response");
        if (pAR != nullptr) {
            expectSilenceEnd(pAR, 10000 - PN_RPC_TIMEOUT_IDLE);
            PN_arDeleteARLoop(mpPnio);
        }
        act++;
    }
}

// An end of parameterisation the application refuses sends no
// ApplicationReady; before the data exchange the relation then ends by its
// activity timeout, counted from the refusal. In the data exchange (a plug
// end) the output watchdog guards it and the AR timer stays stopped.
TEST_F(PnCtxTest, RefusedEndOfParameterisationEndsByTheActivityTimeout)
{
    up();
    const struct {
        const char* name;
        CtxCtrl block;
        IOD_CALLBACK_ID_T cb;
    } cases[] = {
        {"end of parameterisation", {}, IOD_CB_END_OF_PARAM},
        {"plug end", {.type = 0x0111, .reserved2 = 3}, IOD_CB_END_OF_PARAM_PLUG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PnCbRecorder::clear();
        PnCbRecorder::answer(c.cb, IOD_NOT_SUPPORTED);
        AR_T* pAR = connectWithTimeout(10);
        ASSERT_NE(pAR, nullptr);
        EXPECT_EQ(control(c.block).status, 0u);
        EXPECT_EQ(pAR->state, CMDEV_W_ARDY);
        EXPECT_EQ(PnCbRecorder::of(c.cb).size(), 1u);
        EXPECT_TRUE(after(PN_RPC_APPL_READY_DELAY + 10).empty());
        expectSilenceEnd(pAR, 1000 - PN_RPC_APPL_READY_DELAY - 10);
        PN_arDeleteARLoop(mpPnio);
    }
    PnCbRecorder::clear();
    const RpcSeen call = toApplReady();
    answerCall(call, ctxDone(0x8112, 0xA1, 1));
    AR_T* pAR = arOf(0xA1);
    ASSERT_NE(pAR, nullptr);
    ASSERT_EQ(pAR->flgAppReady, OXEL_TRUE);
    PnCbRecorder::answer(IOD_CB_END_OF_PARAM_PLUG, IOD_NOT_SUPPORTED);
    EXPECT_EQ(control({.type = 0x0111, .reserved2 = 3}, 5).status, 0u);
    EXPECT_NE(pAR->pTmr->state.load(), OXEL_TIMER_STATE_ACTIVE);
}

// After a refused end of parameterisation the controller may go on asking
// (diagnosis, the logbook, records written again before a second PrmEnd):
// each of its requests restarts the activity timeout, so the relation
// outlasts several activity times while they go on and ends one activity
// time after the last. A second PrmEnd that is accepted goes on to the
// ApplicationReady and the data exchange.
TEST_F(PnCtxTest, RequestsAfterARefusedEndOfParameterisationKeepTheRelation)
{
    up();
    for (const bool retry : {false, true}) {
        SCOPED_TRACE(retry ? "an accepted PrmEnd then" : "then silence");
        PnCbRecorder::clear();
        PnCbRecorder::answer(IOD_CB_END_OF_PARAM, IOD_NOT_SUPPORTED);
        AR_T* pAR = connectWithTimeout(10);
        ASSERT_NE(pAR, nullptr);
        EXPECT_EQ(control({}).status, 0u);
        ASSERT_EQ(pAR->state, CMDEV_W_ARDY);
        // 4 s of requests, 400 ms apart: Reads, and Writes (refused in this state).
        for (int i = 0; i < 10; i++) {
            (void)after(400);
            ASSERT_NE(pAR->deleteFlag, OXEL_TRUE) << i;
            ASSERT_TRUE((i % 2 == 0) ? readIm0(0xA1, 4).got : writeSlot1(0xA1, 4).got) << i;
        }
        if (!retry) {
            expectSilenceEnd(pAR, 1000);
            PN_arDeleteARLoop(mpPnio);
            continue;
        }
        PnCbRecorder::answer(IOD_CB_END_OF_PARAM, IOD_OK);
        (void)after(400);
        EXPECT_EQ(control({}, 5).status, 0u);
        const std::vector<RpcSeen> call = after(PN_RPC_APPL_READY_DELAY, 1);
        ASSERT_EQ(call.size(), 1u);
        EXPECT_EQ(pAR->state, CMDEV_W_RDYC);
        answerCall(call[0], ctxDone(0x8112, 0xA1, 1));
        EXPECT_EQ(pAR->flgAppReady, OXEL_TRUE);
        EXPECT_EQ(PnCbRecorder::of(IOD_CB_APPL_READY).size(), 1u);
        EXPECT_TRUE(watchdogRuns(outputEp(pAR)));
        EXPECT_NE(pAR->pTmr->state.load(), OXEL_TIMER_STATE_ACTIVE);
        AR_deleteAR(mpPnio, pAR, 0, OXEL_TRUE);
        PN_arDeleteARLoop(mpPnio);
    }
}

// ---------------------------------------------------------------------------
// Writes

TEST_F(PnCtxTest, MultipleWriteAnswersEverySubWriteInItsSlot)
{
    up();
    ASSERT_EQ(connect(connectBlocks()).status, 0u);
    acceptWrites();
    const PnBytes uuid = pnTestArUuid(0xA1);
    RecHdr outer = recWriteHdr(0xE040, 0, uuid);
    RpcBytes w = outer.bytes();
    const std::vector<std::vector<uint8_t>> recs = {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6, 7, 8}, {9, 9, 9}};
    uint16_t idx = 1;
    for (const auto& r : recs) {
        RecHdr h = recWriteHdr(idx++, static_cast<uint32_t>(r.size()), uuid);
        h.slot = 1;
        h.subslot = 1;
        const RpcBytes hb = h.bytes();
        w.insert(w.end(), hb.begin(), hb.end());
        w.insert(w.end(), r.begin(), r.end());
        w.resize((w.size() + 3) & ~size_t{3}, 0);
    }
    w.resize(w.size() - 1);   // the last record needs no padding
    const RecAns a = xchg(req(PN_RPC_WRITE, w, 3));
    ASSERT_TRUE(a.got);
    EXPECT_EQ(a.status, 0u);
    ASSERT_EQ(a.data.size(), 64u * 4);
    EXPECT_EQ(recBe16(a.data, 0), 0x8008);
    EXPECT_EQ(recBe16(a.data, 34), 0xE040);
    EXPECT_EQ(recBe32(a.data, 36), 192u);
    for (unsigned i = 0; i < 3; i++) {
        EXPECT_EQ(recBe16(a.data, 64 * (i + 1)), 0x8008) << i;
        EXPECT_EQ(recBe16(a.data, 64 * (i + 1) + 34), i + 1) << i;
        EXPECT_EQ(recBe32(a.data, 64 * (i + 1) + 44), 0u) << i;
    }
    const auto writes = PnCbRecorder::of(IOD_CB_WRITE_RECORD);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(arOf(0xA1)->state, CMDEV_W_PIND_IOACT);
}

struct WriteCase {
    const char* name;
    std::function<RpcBytes(const PnBytes& uuid)> data;
    uint32_t status;           // the call's
    std::vector<uint32_t> sub; // each answer block's status
};

TEST_F(PnCtxTest, FaultyWritesAreFinishedWithTheirStatus)
{
    up();
    ASSERT_EQ(connect(connectBlocks()).status, 0u);
    acceptWrites();
    auto sub = [](uint16_t index, uint32_t len, const PnBytes& uuid) {
        RecHdr h = recWriteHdr(index, len, uuid);
        h.slot = 1;
        h.subslot = 1;
        return h.bytes();
    };
    const uint32_t bad = recStatus(0xDF, 0x81, 0x08, 0x01);
    const std::vector<WriteCase> cases = {
        {"single write shorter than its header",
         [&](const PnBytes& u) {
             const RpcBytes h = sub(1, 0, u);
             return RpcBytes(h.begin(), h.begin() + 40);
         },
         bad, {bad}},
        {"record data past the request", [&](const PnBytes& u) { return pnTestCat({sub(1, 9, u), {1, 2}}); }, bad, {bad}},
        {"unknown AR", [&](const PnBytes&) { return pnTestCat({sub(1, 2, pnTestArUuid(0x51)), {1, 2}}); },
         recStatus(0xDF, 0x81, 0x40, 0x05), {recStatus(0xDF, 0x81, 0x40, 0x05)}},
        {"sub-write past the request ends the walk",
         [&](const PnBytes& u) {
             return pnTestCat({recWriteHdr(0xE040, 0, u).bytes(), sub(1, 4, u), {1, 2, 3, 4}, sub(2, 40, u), {1}});
         },
         0u, {0u, bad}},
        {"sub-header with another BlockLength ends the walk",
         [&](const PnBytes& u) {
             RpcBytes s2 = sub(2, 0, u);
             s2[3] = 62;
             return pnTestCat({recWriteHdr(0xE040, 0, u).bytes(), sub(1, 4, u), {1, 2, 3, 4}, s2, sub(3, 0, u)});
         },
         0u, {0u, bad}},
    };
    uint8_t act = 0x20;
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RecAns a = xchg(req(PN_RPC_WRITE, c.data(pnTestArUuid(0xA1)), act++));
        ASSERT_TRUE(a.got);
        EXPECT_EQ(a.status, c.status);
        const size_t first = (c.sub.size() > 1) ? 64 : 0;
        ASSERT_EQ(a.data.size(), first + 64 * c.sub.size());
        if (first != 0) {
            EXPECT_EQ(recBe32(a.data, 36), 64u * c.sub.size());
        }
        for (size_t i = 0; i < c.sub.size(); i++) {
            EXPECT_EQ(recBe32(a.data, first + 64 * i + 44), c.sub[i]) << i;
        }
    }
}

TEST_F(PnCtxTest, WriteBeyondTheBusyTableIsAnsweredBusy)
{
    const unsigned keep = PN_cfg.cntRecDataBusyBufsize;
    PN_cfg.cntRecDataBusyBufsize = 1;
    up();
    PN_cfg.cntRecDataBusyBufsize = keep;
    ASSERT_EQ(connect(connectBlocks()).status, 0u);
    // The first write waits for the application, which holds the only entry.
    PnCbRecorder::answer(IOD_CB_WRITE_RECORD, IOD_INDEX_SUPPORTED_OK);
    const PnBytes u = pnTestArUuid(0xA1);
    RecHdr h = recWriteHdr(1, 0, u);
    h.slot = 1;
    h.subslot = 1;
    const RpcBytes w = h.bytes();
    mPeer.send(req(PN_RPC_WRITE, w, 5).bytes());
    EXPECT_TRUE(pump(1, 100).empty());
    const RecAns b = xchg(req(PN_RPC_WRITE, w, 6));
    ASSERT_TRUE(b.got);
    EXPECT_EQ(b.status, recStatus(0xDF, 0x80, 0xC2, 0x00));
}

// ---------------------------------------------------------------------------
// Control and release

struct CtrlCase {
    const char* name;
    CtxCtrl block;
    uint32_t status;
    bool doneBlock;             // the answer carries the DONE block
    CMDEV_STATE_T state;        // the AR's state afterwards
};

TEST_F(PnCtxTest, ControlBlocksAgainstTheCheckTable)
{
    up();
    const std::vector<CtrlCase> cases = {
        {"BlockLength 30", {.len = 30, .extra = 2}, recStatus(0xDD, 0x81, 0x14, 0x01), false, CMDEV_W_PIND},
        {"length not BlockLength + 4", {.extra = 2}, recStatus(0xDD, 0x81, 0x14, 0x01), false, CMDEV_W_PIND},
        {"version high", {.verHigh = 2}, recStatus(0xDD, 0x81, 0x14, 0x02), false, CMDEV_W_PIND},
        {"version low", {.verLow = 1}, recStatus(0xDD, 0x81, 0x14, 0x03), false, CMDEV_W_PIND},
        {"reserved1", {.reserved1 = 1}, recStatus(0xDD, 0x81, 0x14, 0x04), false, CMDEV_W_PIND},
        {"unknown AR", {.uuidFirst = 0x51}, recStatus(0xDD, 0x81, 0x40, 0x05), false, CMDEV_W_PIND},
        {"session key", {.sessionKey = 2}, recStatus(0xDD, 0x81, 0x14, 0x06), false, CMDEV_W_PIND},
        {"reserved2", {.reserved2 = 1}, recStatus(0xDD, 0x81, 0x14, 0x07), false, CMDEV_W_PIND},
        {"command", {.cmd = 2}, recStatus(0xDD, 0x81, 0x14, 0x08), false, CMDEV_W_PIND},
        {"unknown block type", {.type = 0x0120}, recStatus(0xDD, 0x81, 0x40, 0x01), false, CMDEV_W_PIND},
        {"plug handle above 0x7FF", {.type = 0x0111, .reserved2 = 0x800}, recStatus(0xDD, 0x81, 0x14, 0x08), false,
         CMDEV_W_PIND},
        {"plug command", {.type = 0x0111, .reserved2 = 3, .cmd = 4}, recStatus(0xDD, 0x81, 0x14, 0x09), false,
         CMDEV_W_PIND},
        {"block property: carried out all the same", {.prop = 1}, recStatus(0xDD, 0x81, 0x14, 0x09), true,
         CMDEV_W_ARDY},
    };
    for (const CtrlCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(connect(connectBlocks()).status, 0u);
        PnCbRecorder::clear();
        const RecAns a = control(c.block);
        ASSERT_TRUE(a.got);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(ctxHex(PnBytes(a.data.begin(), a.data.end())), c.doneBlock ? ctxHex(ctxDone(0x8110, 0xA1, 1)) : "");
        AR_T* pAR = arOf(0xA1);
        ASSERT_NE(pAR, nullptr);
        EXPECT_EQ(pAR->state, c.state);
        EXPECT_EQ(PnCbRecorder::of(IOD_CB_END_OF_PARAM).size(), c.doneBlock ? 1u : 0u);
        AR_deleteAR(mpPnio, pAR, 0, OXEL_TRUE);
        PN_arDeleteARLoop(mpPnio);
    }
    // A short request: nothing behind the header is read.
    const RecAns a = xchg(req(PN_RPC_CONTROL, {0x01, 0x10}, 2));
    EXPECT_EQ(a.status, recStatus(0xDD, 0x81, 0x14, 0x01));
}

TEST_F(PnCtxTest, EndOfParameterisationStartsTheDataAndArmsApplicationReady)
{
    up();
    ASSERT_EQ(connect(connectBlocks()).status, 0u);
    const RecAns a = control({});
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(ctxHex(PnBytes(a.data.begin(), a.data.end())), ctxHex(ctxDone(0x8110, 0xA1, 1)));
    AR_T* pAR = arOf(0xA1);
    ASSERT_NE(pAR, nullptr);
    EXPECT_EQ(pAR->state, CMDEV_W_ARDY);
    // 500 ms later the ApplicationReady goes out, not before.
    EXPECT_TRUE(after(PN_RPC_APPL_READY_DELAY - 10).empty());
    const std::vector<RpcSeen> got = after(10, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ptype(), PN_RPC_REQUEST);
    EXPECT_EQ(got[0].opnum(), PN_RPC_CONTROL);
    EXPECT_EQ(got[0].srcPort, PN_RPC_RSP_PORT);
    const RpcBytes body = got[0].body();
    ASSERT_EQ(body.size(), 20u + 32);
    EXPECT_EQ(ctxHex(PnBytes(body.begin() + 20, body.end())),
              ctxHex(ctxCtrlBlock({.type = 0x0112, .cmd = 2})));
    EXPECT_EQ(pAR->state, CMDEV_W_RDYC);
    EXPECT_EQ(pAR->flgAlarmFreeze, OXEL_TRUE);
}

TEST_F(PnCtxTest, ApplicationReadyCarriesTheModuleDiffBlock)
{
    up();
    ASSERT_EQ(connect(connectBlocks({}, 0x99)).status, 0u);
    ASSERT_EQ(control({}).status, 0u);
    const std::vector<RpcSeen> got = after(PN_RPC_APPL_READY_DELAY, 1);
    ASSERT_EQ(got.size(), 1u);
    const RpcBytes body = got[0].body();
    ASSERT_GT(body.size(), 20u + 32 + 6);
    EXPECT_EQ(recBe16(body, 52), 0x8104);
    EXPECT_EQ(body.size(), 52u + recBe16(body, 54) + 4);
}

TEST_F(PnCtxTest, OnlyTheAnswerToItsOwnCallIsTaken)
{
    up();
    const RpcSeen call = toApplReady();
    AR_T* pAR = arOf(0xA1);
    ASSERT_NE(pAR, nullptr);
    PnCbRecorder::clear();
    // Another session key, then another activity: ignored.
    answerCall(call, ctxDone(0x8112, 0xA1, 2));
    RpcSeen other = call;
    other.raw[47] ^= 0x5A;
    answerCall(other, ctxDone(0x8112, 0xA1, 1));
    // From another address: the client session as RPC hands such an answer over.
    RPC_SESSION_INFO_T* pClient = mpPnio->rpc.PN_rpcVarSesClient;
    pClient->rspActivityUUID = mpPnio->ctx.pApplReadyCall[pAR->id].activityUUID;
    const OXEL_NET_ADDR_T keep = pClient->netAddr;
    pClient->netAddr.remoteIp = kRpcPeerIp + 1;
    const PnBytes done = ctxDone(0x8112, 0xA1, 1);
    EXPECT_EQ(CM_processServReqPDU(mpPnio, PN_RPC_CONTROL, pClient, done.data(), static_cast<uint16_t>(done.size()),
                                   nullptr, nullptr, reinterpret_cast<ERROR_STATUS_T*>(pClient->pPdu + 80)),
              IOD_OK);
    pClient->netAddr = keep;
    EXPECT_EQ(pAR->flgAppReady, OXEL_FALSE);
    EXPECT_TRUE(PnCbRecorder::of(IOD_CB_APPL_READY).empty());
    // Its own answer.
    answerCall(call, ctxDone(0x8112, 0xA1, 1));
    EXPECT_EQ(pAR->flgAppReady, OXEL_TRUE);
    EXPECT_EQ(pAR->flgAlarmFreeze, OXEL_FALSE);
    EXPECT_EQ(pAR->state, CMDEV_W_RDYC);
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_APPL_READY).size(), 1u);
    // The timer stopped: no abort however long the clock runs.
    (void)after(static_cast<OXEL_TIMESTAMP_T>(pAR->cmInitActToutFact) * 100 + 10);
    EXPECT_NE(pAR->deleteFlag, OXEL_TRUE);
}

TEST_F(PnCtxTest, UnansweredApplicationReadyAbortsTheAr)
{
    up();
    (void)toApplReady();
    AR_T* pAR = arOf(0xA1);
    ASSERT_NE(pAR, nullptr);
    // Asked again while waiting for the answer: a state conflict stops the repetition.
    EXPECT_EQ(IOD_sendApplReady(mpPnio, pAR, 0, 0), IOD_STATE_CONFLICT_ERR);
    expectNoAnswerEnd(pAR, static_cast<OXEL_TIMESTAMP_T>(pAR->cmInitActToutFact) * 100);
}

// The output watchdog waits for the controller's first output frame or its
// answer to the ApplicationReady: legacy start-up activates the output
// endpoint at the end of the parameterisation, advanced start-up at the
// answer; in both the answer starts the watchdog.
TEST_F(PnCtxTest, AnswerToTheApplicationReadyStartsTheOutputWatchdog)
{
    up();
    const struct {
        const char* name;
        uint32_t props;
        uint32_t stateBefore;   // the output endpoint's, until the answer
    } cases[] = {
        {"legacy", 1, IOD_EP_ACTIVE},
        {"advanced", 1 | PN_AR_PROP_STARTUP_MODE, IOD_EP_READY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PnArReq ar;
        ar.props = c.props;
        const RpcSeen call = toApplReady(ar);
        AR_T* pAR = arOf(0xA1);
        ASSERT_NE(pAR, nullptr);
        IO_EP_T* pOut = outputEp(pAR);
        ASSERT_NE(pOut, nullptr);
        // Half a second past the end of the parameterisation, far beyond the 96 ms data-hold time.
        EXPECT_EQ(pOut->base.state, c.stateBefore);
        EXPECT_FALSE(watchdogRuns(pOut));
        answerCall(call, ctxDone(0x8112, 0xA1, 1));
        EXPECT_EQ(pAR->flgAppReady, OXEL_TRUE);
        EXPECT_EQ(pOut->base.state, IOD_EP_ACTIVE);
        EXPECT_TRUE(watchdogRuns(pOut));
        EXPECT_EQ(pOut->pTmr->period, pOut->timerVal);
        AR_deleteAR(mpPnio, pAR, 0, OXEL_TRUE);
        PN_arDeleteARLoop(mpPnio);
    }
}

// A request while the ApplicationReady waits for its answer is no answer:
// the timeout of the call runs on.
TEST_F(PnCtxTest, RequestsLeaveTheTimeoutOfTheApplicationReady)
{
    up();
    PnArReq ar;
    ar.tout = 10;
    (void)toApplReady(ar);
    AR_T* pAR = arOf(0xA1);
    ASSERT_NE(pAR, nullptr);
    (void)after(500);
    EXPECT_EQ(readIm0(0xA1, 3).status, 0u);
    expectNoAnswerEnd(pAR, 500);
}

// An end of parameterisation answered with an error status still gets its
// ApplicationReady, and one left unanswered ends the relation by its
// activity timeout.
TEST_F(PnCtxTest, PrmEndAnsweredWithAnErrorStillGetsItsApplicationReady)
{
    up();
    ASSERT_EQ(connect(connectBlocks()).status, 0u);
    AR_T* pAR = arOf(0xA1);
    ASSERT_NE(pAR, nullptr);
    (void)after(PN_RPC_TIMEOUT_IDLE);
    EXPECT_EQ(control({.prop = 1}).status, recStatus(0xDD, 0x81, 0x14, 0x09));
    (void)after(1);
    EXPECT_TRUE(after(PN_RPC_APPL_READY_DELAY - 2).empty());
    const std::vector<RpcSeen> got = after(1, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].opnum(), PN_RPC_CONTROL);
    EXPECT_EQ(pAR->state, CMDEV_W_RDYC);
    expectNoAnswerEnd(pAR, static_cast<OXEL_TIMESTAMP_T>(pAR->cmInitActToutFact) * 100);
}

// An ApplicationReady whose send fails is tried again at every upkeep, also
// once every session is gone: it goes out when the way is back, and one
// that never gets out ends the relation one activity timeout after it was
// due, as an unanswered one does.
TEST_F(PnCtxTest, ApplicationReadyWhoseSendFailsIsRepeatedWithoutASession)
{
    up();
    for (const bool back : {true, false}) {
        SCOPED_TRACE(back ? "the way back" : "never");
        PnArReq ar;
        ar.tout = 50;
        ASSERT_EQ(connect(connectBlocks(ar)).status, 0u);
        ASSERT_EQ(control({}).status, 0u);
        AR_T* pAR = arOf(0xA1);
        ASSERT_NE(pAR, nullptr);
        deviceAddress(false);
        (void)after(PN_RPC_APPL_READY_DELAY);
        (void)after(PN_RPC_TIMEOUT_IDLE);
        EXPECT_EQ(mpPnio->rpc.sessionCount, 0u);
        EXPECT_EQ(pAR->state, CMDEV_W_ARDY);
        if (back) {
            deviceAddress(true);
            const std::vector<RpcSeen> got = after(10, 1);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].opnum(), PN_RPC_CONTROL);
            EXPECT_EQ(pAR->state, CMDEV_W_RDYC);
            EXPECT_NE(pAR->deleteFlag, OXEL_TRUE);
        } else {
            expectNoAnswerEnd(pAR, 5000 - PN_RPC_TIMEOUT_IDLE);
            EXPECT_EQ(pAR->state, CMDEV_W_ARDY);
            deviceAddress(true);
        }
        AR_deleteAR(mpPnio, pAR, 0, OXEL_TRUE);
        PN_arDeleteARLoop(mpPnio);
    }
}

TEST_F(PnCtxTest, ReleaseAgainstTheCheckTable)
{
    up();
    const struct {
        const char* name;
        CtxCtrl block;
        uint32_t status;
        bool released;
    } cases[] = {
        {"good", {.type = 0x0114, .cmd = 4}, 0u, true},
        {"session key", {.type = 0x0114, .sessionKey = 2, .cmd = 4}, recStatus(0xDC, 0x81, 0x14, 0x06), false},
        {"command: released all the same", {.type = 0x0114, .cmd = 1}, recStatus(0xDC, 0x81, 0x14, 0x08), true},
        {"reserved2: released all the same", {.type = 0x0114, .reserved2 = 1, .cmd = 4},
         recStatus(0xDC, 0x81, 0x14, 0x07), true},
        {"length", {.type = 0x0114, .cmd = 4, .extra = 4}, recStatus(0xDC, 0x81, 0x14, 0x01), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(connect(connectBlocks()).status, 0u);
        AR_T* pAR = arOf(0xA1);
        const RecAns a = control(c.block);
        ASSERT_TRUE(a.got);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(ctxHex(PnBytes(a.data.begin(), a.data.end())), c.released ? ctxHex(ctxDone(0x8114, 0xA1, 1)) : "");
        EXPECT_EQ(pAR->deleteFlag == OXEL_TRUE, c.released);
        if (c.released) {
            EXPECT_EQ(pAR->errCode2, ERR_CODE2_AR_RELEASE_IND_RECEIVED);
        } else {
            AR_deleteAR(mpPnio, pAR, 0, OXEL_TRUE);
        }
        PN_arDeleteARLoop(mpPnio);
    }
}

TEST_F(PnCtxTest, NothingIsServedBeforeTheStackHasStarted)
{
    up();
    // As while IOD_Init still starts the records, diagnosis and expected configuration.
    mpPnio->pdev.IOD_InitDone.store(OXEL_FALSE);
    const RecAns early = connect(connectBlocks(), 1);
    mpPnio->pdev.IOD_InitDone.store(OXEL_TRUE);
    EXPECT_FALSE(early.got);
    EXPECT_EQ(mpPnio->rpc.sessionCount, 0u);
    EXPECT_TRUE(PnCbRecorder::of(IOD_CB_CONNECT_REQUEST).empty());
    // The controller repeats.
    EXPECT_EQ(connect(connectBlocks(), 1).status, 0u);
}

TEST_F(PnCtxTest, DispatcherRefusesAnUnknownOperation)
{
    up();
    RPC_SESSION_INFO_T* pSes = &mpPnio->rpc.pSessionsArray[0];
    uint8_t out[64];
    uint16_t outLen = 0;
    ERROR_STATUS_T st{};
    const uint8_t in[32] = {};
    EXPECT_EQ(CM_processServReqPDU(mpPnio, 6, pSes, in, sizeof(in), out, &outLen, &st), IOD_NOT_SUPPORTED);
    EXPECT_EQ(outLen, 0u);
    EXPECT_EQ(st, kPnNoError);
}

} // namespace
