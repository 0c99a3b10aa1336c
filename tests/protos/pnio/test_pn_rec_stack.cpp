// The record services on a running framework and stack instance, with
// "OXEL Main" driving them and a controller in a network namespace of its
// own: an I&M1 write saves the configuration while further main-loop passes
// run (the application finishes another record, the writing relation is
// torn down), the write is still answered from its entry, and the written
// record is there after a restart. The stack's callback is the test's.
#include "pn_test_rec.h"

#include "oxel_main.h"
#include "oxel_test_netns.h"
#include "oxel_test_support.h"

#include <gtest/gtest.h>

namespace {

PN_INSTANCE_T* stack()
{
    OXEL_PNIO_T* pPnio = nullptr;
    EXPECT_EQ(oxel_pnioInstGetById(&pPnio, 0), OXEL_OK);
    return (pPnio != nullptr) ? pPnio->pInstLocal.load() : nullptr;
}

// Written and read on "OXEL Main"; the test thread reads them after it saw
// the answers go out.
std::atomic<uint32_t> gHeldHdl{PN_BUSY_INDEX_UNDEFINED};
std::atomic<uint16_t> gHeldSeq{0};
std::atomic<bool> gInWrite{false};
std::atomic<bool> gNestedDone{false};
std::atomic<IOD_STATUS_T> gNestedFinish{0};
std::atomic<unsigned> gActMonitor{0};
// The relation under test: record 0 of the stack's table.
AR_T* gpAr = nullptr;

IOD_STATUS_T stackCb(PN_INSTANCE_T*, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* pData)
{
    if (id != IOD_CB_READ_RECORD) {
        return IOD_OK;
    }
    gHeldHdl.store(pData->data[8].u32);
    gHeldSeq.store(static_cast<uint16_t>(pData->data[9].u32));
    return IOD_INDEX_SUPPORTED_OK;
}

// The context manager's own service, marked while it runs.
IOD_STATUS_T writeServ(PN_INSTANCE_T* pPnio, uint8_t op, RPC_SESSION_INFO_T* pSes, const uint8_t* pIn,
                       uint16_t inLen, uint8_t* pOut, uint16_t* pOutLen, ERROR_STATUS_T* pStatus)
{
    gInWrite.store(true);
    CM_testServReqHookSet(nullptr);
    const IOD_STATUS_T res = CM_processServReqPDU(pPnio, op, pSes, pIn, inLen, pOut, pOutLen, pStatus);
    CM_testServReqHookSet(writeServ);
    gInWrite.store(false);
    return res;
}

IOD_STATUS_T countActMonitor(AR_T*)
{
    gActMonitor++;
    return IOD_OK;
}

class PnRecStack : public testing::Test {
protected:
    void SetUp() override { OXEL_TEST_NETNS_ENTER(); }
    void TearDown() override
    {
        CM_testServReqHookSet(nullptr);
        CM_testActMonitorHookSet(nullptr);
    }

    // The framework, the stack with the test's callback, a device-access
    // relation (UUID 10 11 .. 1F) and the controller.
    void start()
    {
        ASSERT_TRUE(oxel_testFrameworkStart());
        ASSERT_EQ(oxel_testOnMain([] {
                      PN_INSTANCE_T* pPnio = stack();
                      PN_callbackSet(pPnio, stackCb);
                      gpAr = &pPnio->ar.pAr[0];
                      gpAr->pPnio = pPnio;
                      gpAr->state = CMDEV_W_PIND;
                      gpAr->properties = PN_AR_PROP_DEVICE_ACCESS;
                      const PnTestBytes u = recUuid(0x10);
                      std::memcpy(gpAr->arUUID, u.data(), u.size());
                      CM_testActMonitorHookSet(countActMonitor);
                      return OXEL_OK;
                  }),
                  OXEL_OK);
        mPeer.up({PN_RPC_SRV_PORT});
    }
    // "OXEL Main" polls the sockets.
    std::vector<RpcSeen> pump(size_t want, int ms) { return rpcPump(mPeer, want, ms, 0, false); }

    PnTestRpcPeer mPeer;
};

const PnTestBytes kIm1 = PnTestBlock(0x0021).text("conveyor 7").raw(PnTestBytes(22, ' ')).text("bay 12")
                             .raw(PnTestBytes(16, ' ')).bytes();

PnTestBytes readOf1000()
{
    RecHdr h;
    h.index = 0x1000;
    return h.bytes();
}

RecHdr im1Write()
{
    return recWriteHdr(0xAFF1, static_cast<uint32_t>(kIm1.size()), recUuid(0x10));
}

} // namespace

OXEL_STATUS_T appl_init(void)
{
    return oxel_pnioInit();
}

OXEL_STATUS_T appl_setup(void)
{
    OXEL_STATUS_T res = oxel_mainLoopReg(oxel_testMainLoopStep);
    OXEL_PNIO_T* pPnio = nullptr;
    return OXEL_RES_OK(res) ? oxel_pnioNew(&pPnio, 0, nullptr) : res;
}

// In the passes the write's save runs: the application finishes the read it
// holds, and the writing relation goes (as the stack step's teardown would).
void appl_loop(void)
{
    if (!gInWrite.load() || gNestedDone.load() || gHeldHdl.load() == PN_BUSY_INDEX_UNDEFINED) {
        return;
    }
    gNestedFinish.store(IOD_finishReadRecord(stack(), gHeldHdl.load(), nullptr, nullptr, 0, gHeldSeq.load()));
    AR_deleteAR(stack(), gpAr, ERR_CODE2_AR_RELEASE_IND_RECEIVED, OXEL_TRUE);
    gNestedDone.store(true);
}

namespace {

TEST_F(PnRecStack, WriteSaveRunsTheLoopAroundItsEntry)
{
    start();
    mPeer.send(rpcReq(true, PN_RPC_READIMPLICIT, 1, readOf1000(), 0x21).bytes());
    ASSERT_TRUE(oxel_testWaitFor([] { return gHeldHdl.load() != PN_BUSY_INDEX_UNDEFINED; }));
    CM_testServReqHookSet(writeServ);
    const RecHdr h = im1Write();
    mPeer.send(rpcReq(true, PN_RPC_WRITE, 1, pnTestCat({h.bytes(), kIm1}), 0x22).bytes());
    const std::vector<RpcSeen> got = pump(2, 5000);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(gNestedDone.load());
    EXPECT_EQ(gNestedFinish.load(), IOD_OK);
    // The read's answer left in the passes, the write's after the save.
    EXPECT_EQ(got[0].opnum(), PN_RPC_READIMPLICIT);
    EXPECT_EQ(recAnsOf(got[0]).status, 0u);
    EXPECT_EQ(got[1].opnum(), PN_RPC_WRITE);
    const RecAns w = recAnsOf(got[1]);
    EXPECT_EQ(w.status, 0u);
    ASSERT_EQ(w.data.size(), 64u);
    // It still names its relation, which is gone: nothing was re-armed.
    EXPECT_EQ(PnTestBytes(w.data.begin() + 8, w.data.begin() + 24), recUuid(0x10));
    EXPECT_EQ(recBe16(w.data, 0), PN_REC_BLK_TYPE_WRITE_RES);
    EXPECT_EQ(gActMonitor.load(), 0u);
    std::string func;
    ASSERT_EQ(oxel_testOnMain([&] {
                  func = pnTestVarText(PN_OXEL_CM_VAR_IM1TAGFUNC);
                  return OXEL_OK;
              }),
              OXEL_OK);
    EXPECT_EQ(func, "conveyor 7" + std::string(22, ' '));
    // Outside "OXEL Main", once start-up has ended, a finish is refused.
    EXPECT_EQ(IOD_finishReadRecord(stack(), 0, nullptr, nullptr, 0, 0), IOD_WRONG_STATE);
}

// A controller on the device's own loopback: one request, its answer.
bool localXchg(const RpcBytes& pdu, RecAns* pAns)
{
    OxelTestUdpPeer ctl("127.0.0.1");
    std::string got;
    if (!ctl.sendTo(std::string(pdu.begin(), pdu.end()), "127.0.0.1", PN_RPC_SRV_PORT) || !ctl.recv(&got, 5000)) {
        return false;
    }
    RpcSeen seen;
    seen.raw.assign(got.begin(), got.end());
    *pAns = recAnsOf(seen);
    return true;
}

TEST_F(PnRecStack, WrittenIm1IsReadAfterARestart)
{
    ASSERT_EQ(oxel_testInChild([] {
                  if (!oxel_testFrameworkStart() || oxel_testOnMain([] {
                                                        AR_T& ar = stack()->ar.pAr[0];
                                                        ar.state = CMDEV_W_PIND;
                                                        std::memcpy(ar.arUUID, recUuid(0x10).data(), 16);
                                                        return OXEL_OK;
                                                    }) != OXEL_OK) {
                      return 1;
                  }
                  const RecHdr h = im1Write();
                  RecAns a;
                  const bool ok = localXchg(rpcReq(true, PN_RPC_WRITE, 1, pnTestCat({h.bytes(), kIm1}), 0x23).bytes(), &a);
                  return (ok && a.status == 0) ? 0 : 2;
              }),
              0);
    // The next life, on the same working directory.
    ASSERT_TRUE(oxel_testFrameworkStart());
    RecHdr r;
    r.index = 0xAFF1;
    RecAns a;
    ASSERT_TRUE(localXchg(rpcReq(true, PN_RPC_READIMPLICIT, 1, r.bytes(), 0x24).bytes(), &a));
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.record(), kIm1);
}

} // namespace
