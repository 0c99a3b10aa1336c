// Helpers of the record tests: the IODReadReq and IODWriteReq headers a
// controller writes, the answers read back out of the RPC responses, and a
// fixture with the stack on the framework, the sample application's device
// model, a callback the test scripts, relations the test places, and a
// controller in a network namespace of its own that reaches the device's
// real RPC sockets. Reads, ReadImplicits and Writes take the context
// manager's way to the record services.
#pragma once

#include "pn_test_blocks.h"
#include "pn_test_instance.h"
#include "pn_test_rpc.h"

#include "pn_ar.h"
#include "pn_ctx.h"
#include "pn_dev.h"
#include "pn_rec.h"

#include <functional>
#include <map>

// An IODReadReq or IODWriteReq header (64 bytes), field by field.
struct RecHdr {
    uint16_t type = PN_REC_BLK_TYPE_READ_REQ;
    uint16_t len = 60;
    uint8_t verHigh = 1;
    uint8_t verLow = 0;
    uint16_t seq = 0x0102;
    PnTestBytes arUuid = PnTestBytes(16, 0);
    uint32_t api = 0;
    uint16_t slot = 0;
    uint16_t subslot = 1;
    uint16_t padding = 0;
    uint16_t index = 0xAFF0;
    uint32_t recLen = 4096;
    PnTestBytes target = PnTestBytes(16, 0);

    PnTestBytes bytes() const
    {
        PnTestBytes b = pnTestBlockHeader(type, len, verHigh, verLow);
        pnTestPut16(b, seq);
        b.insert(b.end(), arUuid.begin(), arUuid.end());
        pnTestPut32(b, api);
        pnTestPut16(b, slot);
        pnTestPut16(b, subslot);
        pnTestPut16(b, padding);
        pnTestPut16(b, index);
        pnTestPut32(b, recLen);
        b.insert(b.end(), target.begin(), target.end());
        b.resize(64, 0);
        return b;
    }
};

inline RecHdr recWriteHdr(uint16_t index, uint32_t recLen, const PnTestBytes& arUuid)
{
    RecHdr h;
    h.type = PN_REC_BLK_TYPE_WRITE_REQ;
    h.index = index;
    h.recLen = recLen;
    h.arUuid = arUuid;
    return h;
}

// A relation's UUID: 16 bytes counting up from first.
inline PnTestBytes recUuid(uint8_t first)
{
    PnTestBytes u(16);
    for (size_t i = 0; i < u.size(); i++) {
        u[i] = static_cast<uint8_t>(first + i);
    }
    return u;
}

// A PNIO status as the tests write it: ErrorCode most significant.
constexpr uint32_t recStatus(uint8_t code, uint8_t decode, uint8_t code1, uint8_t code2)
{
    return (static_cast<uint32_t>(code) << 24) | (static_cast<uint32_t>(decode) << 16) |
           (static_cast<uint32_t>(code1) << 8) | code2;
}

inline uint32_t recBe32(const RpcBytes& b, size_t off)
{
    return (static_cast<uint32_t>(b.at(off)) << 24) | (static_cast<uint32_t>(b.at(off + 1)) << 16) |
           (static_cast<uint32_t>(b.at(off + 2)) << 8) | b.at(off + 3);
}

inline uint16_t recBe16(const RpcBytes& b, size_t off)
{
    return static_cast<uint16_t>((b.at(off) << 8) | b.at(off + 1));
}

// What a controller reads out of a response: the PNIO status of the NDR
// header and the answer data behind it (ArgsLength bytes).
struct RecAns {
    bool got = false;
    uint32_t status = 0;
    RpcBytes data;
    RpcSeen seen;

    // The IODReadRes record behind its 64-byte header.
    RpcBytes record() const { return data.size() > 64 ? RpcBytes(data.begin() + 64, data.end()) : RpcBytes{}; }
    uint32_t recordDataLength() const { return recBe32(data, 36); }
};

inline RecAns recAnsOf(const RpcSeen& s)
{
    RecAns a;
    a.got = true;
    a.seen = s;
    const RpcBytes body = s.body();
    if (body.size() < 20) {
        return a;
    }
    a.status = s.rd(80, 4);
    const uint32_t argsLen = s.rd(84, 4);
    a.data.assign(body.begin() + 20, body.begin() + 20 + std::min<size_t>(argsLen, body.size() - 20));
    return a;
}

// ---------------------------------------------------------------------------
// The fixture's shared state: what reached the callback, and how it answers.

struct RecEvent {
    IOD_CALLBACK_ID_T id;
    IOD_CALLBACK_T data;
    RpcBytes recData;   // a write's record data, copied
};

struct RecTestState {
    std::atomic<OXEL_TIMESTAMP_T> now{1000};
    std::vector<RecEvent> events;
    // Answers IOD_CB_READ_RECORD and IOD_CB_WRITE_RECORD; unset: IOD_OK.
    std::function<IOD_STATUS_T(IOD_CALLBACK_ID_T, IOD_CALLBACK_T*)> onRecord;
    std::vector<AR_T*> actMonitor;
};

inline RecTestState& recTest()
{
    static RecTestState s;
    return s;
}

inline OXEL_TIMESTAMP_T recTestNow()
{
    return recTest().now.load();
}

inline IOD_STATUS_T recTestCb(PN_INSTANCE_T*, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* pData)
{
    RecTestState& t = recTest();
    if (id != IOD_CB_READ_RECORD && id != IOD_CB_WRITE_RECORD) {
        return IOD_OK;
    }
    RecEvent ev{id, *pData, {}};
    if (id == IOD_CB_WRITE_RECORD) {
        ev.recData.assign(pData->data[6].pcu8, pData->data[6].pcu8 + pData->data[7].u32);
    }
    t.events.push_back(ev);
    return t.onRecord ? t.onRecord(id, pData) : IOD_OK;
}

inline IOD_STATUS_T recTestActMonitor(AR_T* pAr)
{
    recTest().actMonitor.push_back(pAr);
    return IOD_OK;
}

// An ExpectedSubmoduleBlockReq of the sample's configuration, slot 1 expecting module1.
inline PnTestBytes recTestExpectedSample(uint32_t module1)
{
    PnTestBlock b(0x0104);
    b.u16(3);
    // API, slot, module, properties, then per submodule: subslot, ident, properties, descriptions.
    b.u32(0).u16(0).u32(1).u16(0).u16(3);
    for (uint16_t sub : {1, 0x8000, 0x8001}) {
        b.u16(sub).u32(sub).u16(0).u16(1).u16(0).u8(1).u8(1);
    }
    b.u32(0).u16(1).u32(module1).u16(0).u16(1).u16(1).u32(1).u16(1).u16(1).u16(64).u8(1).u8(1);
    b.u32(0).u16(2).u32(0x31).u16(0).u16(1).u16(1).u32(1).u16(2).u16(2).u16(64).u8(1).u8(1);
    return b.bytes();
}

// The sample application's model on a stack instance.
inline bool recTestSampleModel(PN_INSTANCE_T* pPnio)
{
    bool ok = IOD_devNewSubSlot(pPnio, 0, 1, 1, AUTO_GEN) == IOD_OK;
    ok = ok && IOD_devNewSubSlot(pPnio, 0, 2, 1, AUTO_GEN) == IOD_OK;
    ok = ok && IOD_devNewSubModule(pPnio, 0x30, 1, PN_INPUT, 64, 0, AUTO_GEN) == IOD_OK;
    ok = ok && IOD_devNewSubModule(pPnio, 0x31, 1, PN_OUTPUT, 0, 64, AUTO_GEN) == IOD_OK;
    ok = ok && IOD_devNewSubModule(pPnio, 0x32, 1, PN_IO, 64, 64, AUTO_GEN) == IOD_OK;
    ok = ok && PN_RES_OK(IOD_plugSubModule(pPnio, 0, 1, 1, 0x30, 1));
    return ok && PN_RES_OK(IOD_plugSubModule(pPnio, 0, 2, 1, 0x31, 1));
}

// The stack with the sample's model, a controller, and relations to place.
class PnRecTest : public testing::Test {
protected:
    void SetUp() override
    {
        RecTestState& t = recTest();
        t.now.store(1000);
        t.events.clear();
        t.onRecord = nullptr;
        t.actMonitor.clear();
        PnTestInstance inst;
        ASSERT_EQ(pnTestInstanceUp(&inst), OXEL_OK);
        oxel_targetTimestampHookSet(recTestNow);
        mpHandle = inst.pHandle;
        mpPnio = inst.pPnio;
    }
    void TearDown() override
    {
        EXPECT_TRUE(oxel_testThreadsStop());
        CM_testServReqHookSet(nullptr);
        CM_testActMonitorHookSet(nullptr);
        oxel_targetTimestampHookSet(nullptr);
        recTest().onRecord = nullptr;
    }

    // The stack (settings as the test left PN_cfg), the sample's model, the controller.
    void create()
    {
        ASSERT_EQ(PN_new(mpPnio, recTestCb), OXEL_OK);
        ASSERT_TRUE(recTestSampleModel(mpPnio));
        CM_testActMonitorHookSet(recTestActMonitor);
        mPeer.up({PN_RPC_SRV_PORT});
        (void)PnTestEth::sent();
    }

    // A relation in record idx of the stack's relation table, in use.
    AR_T* ar(unsigned idx, uint8_t uuidFirst, uint32_t properties = 0, CMDEV_STATE_T state = CMDEV_W_PIND)
    {
        AR_T* p = &mpPnio->ar.pAr[idx];
        p->pPnio = mpPnio;
        p->id = static_cast<int32_t>(idx);
        p->state = state;
        p->properties = properties;
        p->deleteFlag = OXEL_FALSE;
        const PnTestBytes u = recUuid(uuidFirst);
        std::memcpy(p->arUUID, u.data(), u.size());
        return p;
    }

    // A request on activity act with that activity's next sequence number.
    RpcPdu req(uint16_t op, const RpcBytes& data, uint8_t act, uint32_t amax = 4096)
    {
        return rpcReq(true, op, ++mSeq[act], data, act, amax);
    }
    std::vector<RpcSeen> pump(size_t want, int ms) { return rpcPump(mPeer, want, ms); }
    // Sends the request and returns its answer (got false when none came).
    RecAns xchg(const RpcPdu& pdu, int ms = 500)
    {
        mPeer.send(pdu.bytes());
        const std::vector<RpcSeen> got = pump(1, ms);
        return got.empty() ? RecAns{} : recAnsOf(got[0]);
    }
    // A ReadImplicit (or with op 2 a Read) of h, on a fresh activity.
    RecAns read(const RecHdr& h, uint16_t op = PN_RPC_READIMPLICIT, int ms = 500)
    {
        return xchg(req(op, h.bytes(), mNextAct++), ms);
    }
    // What the controller got meanwhile, without sending.
    std::vector<RpcSeen> collect(int ms = 50) { return pump(1000, ms); }

    OXEL_PNIO_T* mpHandle = nullptr;
    PN_INSTANCE_T* mpPnio = nullptr;
    PnTestRpcPeer mPeer;
    std::map<uint8_t, uint32_t> mSeq;
    uint8_t mNextAct = 0x40;
};
