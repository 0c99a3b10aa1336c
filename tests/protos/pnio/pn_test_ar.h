// Helpers of the relation and IO communication relation tests: builders of
// ARBlockReq and IOCRBlockReq blocks that read like the blocks, the sample
// application's input and output CRs, and a recorder of the stack's
// callback events.
#pragma once

#include "pn_test_eth.h"
#include "pn_test_exp.h"

#include "pn_ar.h"
#include "pn_crt.h"
#include "pn_iocr.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using PnBytes = std::vector<uint8_t>;

inline PnBytes pnTestArUuid(uint8_t first)
{
    PnBytes u(16, 0);
    if (first != 0) {
        for (uint8_t i = 0; i < 16; i++) {
            u[i] = static_cast<uint8_t>(first + i);
        }
    }
    return u;
}

constexpr std::array<uint8_t, 6> kPnTestCtrlMac = {0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03};
constexpr std::array<uint8_t, 16> kPnTestObjUuid = {0xDE, 0xA0, 0x00, 0x00, 0x6C, 0x97, 0x11, 0xD1,
                                                     0x82, 0x71, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};

// ARBlockReq, field by field.
struct PnArReq {
    uint16_t type = AR_CAR_SINGLE;
    uint8_t uuidFirst = 0xA1;    // the ARUUID counts up from here; 0 is the nil UUID
    uint16_t sessionKey = 1;
    std::array<uint8_t, 6> mac = kPnTestCtrlMac;
    uint32_t props = 1;
    uint16_t tout = 100;
    uint16_t udpPort = 0x8892;
    std::string name = "plc";
    uint8_t verHigh = 1;
    uint8_t verLow = 0;
    int lenDelta = 0;            // added to the right BlockLength
    int nameLen = -1;            // StationNameLength as written; -1: the name's length
};

inline PnBytes pnTestArBlock(const PnArReq& q)
{
    PnBytes b;
    pnTestPut16(b, CM_AR_BLOCK_REQ);
    pnTestPut16(b, static_cast<uint16_t>(54 + static_cast<int>(q.name.size()) + q.lenDelta));
    b.push_back(q.verHigh);
    b.push_back(q.verLow);
    pnTestPut16(b, q.type);
    const PnBytes uuid = pnTestArUuid(q.uuidFirst);
    b.insert(b.end(), uuid.begin(), uuid.end());
    pnTestPut16(b, q.sessionKey);
    b.insert(b.end(), q.mac.begin(), q.mac.end());
    b.insert(b.end(), kPnTestObjUuid.begin(), kPnTestObjUuid.end());
    pnTestPut32(b, q.props);
    pnTestPut16(b, q.tout);
    pnTestPut16(b, q.udpPort);
    pnTestPut16(b, static_cast<uint16_t>(q.nameLen < 0 ? q.name.size() : static_cast<size_t>(q.nameLen)));
    b.insert(b.end(), q.name.begin(), q.name.end());
    return b;
}

// IOCRBlockReq, field by field.
struct PnIocrObj {
    uint16_t slot;
    uint16_t subslot;
    uint16_t ofs;
};
struct PnIocrApi {
    uint32_t api;
    std::vector<PnIocrObj> objs;
    std::vector<PnIocrObj> iocs;
    int cntObjs = -1;            // NumberOfIODataObjects as written; -1: objs.size()
    int cntIocs = -1;
};
struct PnIocrReq {
    uint16_t type = IO_INPUT_CR;
    uint16_t ref = 1;
    uint16_t lt = 0x8892;
    uint32_t props = 1;          // RT class 1
    uint16_t dataLen = 69;
    uint16_t frameID = 0xC000;
    uint16_t scf = 32;
    uint16_t rr = 32;
    uint16_t phase = 1;
    uint32_t fso = 0xFFFFFFFF;
    uint16_t wdf = 3;
    uint16_t dhf = 3;
    std::vector<PnIocrApi> apis;
    int cntApis = -1;            // NumberOfAPIs as written; -1: apis.size()
    uint8_t verHigh = 1;
    uint8_t verLow = 0;
    int lenDelta = 0;            // added to the right BlockLength
};

inline void pnTestPutObjs(PnBytes& b, const std::vector<PnIocrObj>& objs, int cnt)
{
    pnTestPut16(b, static_cast<uint16_t>(cnt < 0 ? objs.size() : static_cast<size_t>(cnt)));
    for (const PnIocrObj& o : objs) {
        pnTestPut16(b, o.slot);
        pnTestPut16(b, o.subslot);
        pnTestPut16(b, o.ofs);
    }
}

inline PnBytes pnTestIocrBlock(const PnIocrReq& q)
{
    PnBytes b;
    pnTestPut16(b, CM_IOCR_BLOCK_REQ);
    pnTestPut16(b, 0);
    b.push_back(q.verHigh);
    b.push_back(q.verLow);
    pnTestPut16(b, q.type);
    pnTestPut16(b, q.ref);
    pnTestPut16(b, q.lt);
    pnTestPut32(b, q.props);
    pnTestPut16(b, q.dataLen);
    pnTestPut16(b, q.frameID);
    pnTestPut16(b, q.scf);
    pnTestPut16(b, q.rr);
    pnTestPut16(b, q.phase);
    pnTestPut16(b, 0);                 // Sequence
    pnTestPut32(b, q.fso);
    pnTestPut16(b, q.wdf);
    pnTestPut16(b, q.dhf);
    pnTestPut16(b, 0xC000);            // IOCRTagHeader
    b.insert(b.end(), {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00});
    pnTestPut16(b, static_cast<uint16_t>(q.cntApis < 0 ? q.apis.size() : static_cast<size_t>(q.cntApis)));
    for (const PnIocrApi& a : q.apis) {
        pnTestPut32(b, a.api);
        pnTestPutObjs(b, a.objs, a.cntObjs);
        pnTestPutObjs(b, a.iocs, a.cntIocs);
    }
    const int len = static_cast<int>(b.size()) - 4 + q.lenDelta;
    b[2] = static_cast<uint8_t>(len >> 8);
    b[3] = static_cast<uint8_t>(len);
    return b;
}

// AlarmCRBlockReq, field by field.
struct PnAlarmCrReq {
    uint16_t blockType = 0x0103;
    int lenDelta = 0;            // added to BlockLength 22
    uint8_t verHigh = 1;
    uint8_t verLow = 0;
    uint16_t type = 1;
    uint16_t lt = 0x8892;
    uint32_t props = 0;
    uint16_t tout = 1;           // units of 100 ms
    uint16_t retries = 3;
    uint16_t localRef = 7;       // the controller's endpoint
    uint16_t maxLen = 200;
    uint16_t tagHigh = 0xC000;   // priority 6
    uint16_t tagLow = 0xA000;    // priority 5
};

inline PnBytes pnTestAlarmCrBlock(const PnAlarmCrReq& q = {})
{
    PnBytes b;
    pnTestPut16(b, q.blockType);
    pnTestPut16(b, static_cast<uint16_t>(22 + q.lenDelta));
    b.push_back(q.verHigh);
    b.push_back(q.verLow);
    pnTestPut16(b, q.type);
    pnTestPut16(b, q.lt);
    pnTestPut32(b, q.props);
    pnTestPut16(b, q.tout);
    pnTestPut16(b, q.retries);
    pnTestPut16(b, q.localRef);
    pnTestPut16(b, q.maxLen);
    pnTestPut16(b, q.tagHigh);
    pnTestPut16(b, q.tagLow);
    return b;
}

// The frames sent with a FrameID (after the 12-byte MAC header and an
// optional tag), taken from what the fake adapter queued.
inline std::vector<PnBytes> pnTestFramesWithId(const std::vector<PnBytes>& frames, uint16_t idFrame)
{
    std::vector<PnBytes> out;
    for (const PnBytes& f : frames) {
        const size_t ofs = (f.size() > 13 && f[12] == 0x81 && f[13] == 0x00) ? 18 : 14;
        if (f.size() >= ofs + 2 && f[ofs - 2] == 0x88 && f[ofs - 1] == 0x92 &&
            ((f[ofs] << 8) | f[ofs + 1]) == idFrame) {
            out.push_back(f);
        }
    }
    return out;
}

// The sample's input CR: the head module's three submodules (no data) and
// the input module's 64 bytes with their provider statuses, and the
// device's consumer status of the output module.
inline PnIocrReq pnTestIocrInput()
{
    PnIocrReq q;
    q.apis = {{0, {{0, 1, 0}, {0, 0x8000, 1}, {0, 0x8001, 2}, {1, 1, 3}}, {{2, 1, 68}}}};
    return q;
}

// The sample's output CR: the output module's 64 bytes and its provider
// status, and the controller's consumer statuses of the input side.
inline PnIocrReq pnTestIocrOutput()
{
    PnIocrReq q;
    q.type = IO_OUTPUT_CR;
    q.ref = 2;
    q.frameID = 0xFFFF;
    q.apis = {{0, {{2, 1, 0}}, {{0, 1, 65}, {0, 0x8000, 66}, {0, 0x8001, 67}, {1, 1, 68}}}};
    return q;
}

// TRUE while any subslot keeps a binding (data object or status byte) to an endpoint.
inline bool pnTestAnyBinding(PN_INSTANCE_T* pPnio)
{
    for (AP_T* pAp = pPnio->dev.pApis; pAp != nullptr; pAp = pAp->pNext) {
        for (SLOT_T* pSlot = pAp->pSlots; pSlot != nullptr; pSlot = pSlot->pNext) {
            for (SUBSLOT_T* p = pSlot->pSubslots; p != nullptr; p = p->pNext) {
                if (p->inDataObj.pIOEP != nullptr || p->outDataObj.pIOEP != nullptr || p->inIops.pEpIo != nullptr ||
                    p->inIocs.pEpIo != nullptr || p->outIops.pEpIo != nullptr || p->outIocs.pEpIo != nullptr) {
                    return true;
                }
            }
        }
    }
    return false;
}

// One stack callback event as a test looks at it.
struct PnCbEvent {
    IOD_CALLBACK_ID_T id;
    IOD_CALLBACK_T data;
};

// Records every event; answers as a test set it (IOD_OK for an event it set
// nothing for). The stack calls it from any of its threads (the output
// watchdog's timeout comes from the timer thread): what it keeps is behind
// its lock, and a test reads copies. The lock is held only while its
// containers are touched, never across onEvent nor while the answer goes
// back: onEvent calls back into the stack and runs nested passes that call
// the recorder again.
struct PnCbRecorder {
    static inline std::atomic<void (*)(PN_INSTANCE_T*, const PnCbEvent&)> onEvent{nullptr};

    static IOD_STATUS_T cb(PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* pData)
    {
        PnCbEvent e{id, {}};
        if (pData != nullptr) {
            e.data = *pData;
        }
        {
            std::lock_guard<std::mutex> guard(mMtx);
            mEvents.push_back(e);
        }
        const auto pOnEvent = onEvent.load();
        if (pOnEvent != nullptr) {
            pOnEvent(pPnio, e);
        }
        std::lock_guard<std::mutex> guard(mMtx);
        const auto it = mResults.find(id);
        return (it == mResults.end()) ? IOD_OK : it->second;
    }
    // What the callback returns for id from now on.
    static void answer(IOD_CALLBACK_ID_T id, IOD_STATUS_T res)
    {
        std::lock_guard<std::mutex> guard(mMtx);
        mResults[id] = res;
    }
    static void clear()
    {
        std::lock_guard<std::mutex> guard(mMtx);
        mEvents.clear();
        mResults.clear();
        onEvent.store(nullptr);
    }
    // The events only; the answers and onEvent stay.
    static void clearEvents()
    {
        std::lock_guard<std::mutex> guard(mMtx);
        mEvents.clear();
    }
    static std::vector<PnCbEvent> snapshot()
    {
        std::lock_guard<std::mutex> guard(mMtx);
        return mEvents;
    }
    static std::vector<PnCbEvent> of(IOD_CALLBACK_ID_T id)
    {
        std::vector<PnCbEvent> v;
        for (const PnCbEvent& e : snapshot()) {
            if (e.id == id) {
                v.push_back(e);
            }
        }
        return v;
    }

private:
    static inline std::mutex mMtx;
    static inline std::vector<PnCbEvent> mEvents;
    static inline std::map<IOD_CALLBACK_ID_T, IOD_STATUS_T> mResults;
};

// Found by argument-dependent lookup: the status is a global type.
inline bool operator==(const ERROR_STATUS_T& a, const ERROR_STATUS_T& b)
{
    return memcmp(&a, &b, sizeof(a)) == 0;
}

inline void PrintTo(const ERROR_STATUS_T& s, std::ostream* os)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "%02X %02X %02X %02X", s.errorCode, s.errorDecode, s.errorCode1, s.errorCode2);
    *os << buf;
}

constexpr ERROR_STATUS_T kPnNoError = {0, 0, 0, 0};

// A stack instance with the sample's model, the relation table and the
// endpoint stand-ins; its MAC address comes from a fake Ethernet adapter.
class PnArFixture : public testing::Test {
public:
    void SetUp() override
    {
        PnCbRecorder::clear();
        PnTestEth::reg();
        pnTestFrameworkUp();
        PnTestEth::up();
        mpPnio = pnTestExpNew(PnCbRecorder::cb);
        ASSERT_NE(mpPnio, nullptr);
    }
    void TearDown() override
    {
        EXPECT_TRUE(oxel_testThreadsStop());
        PnCbRecorder::clear();
    }

    IOD_STATUS_T arBlock(const PnBytes& block, ERROR_STATUS_T* pSt = nullptr, AR_T** ppAR = nullptr,
                         PnBytes* pRes = nullptr)
    {
        PnBytes res(64, 0xEE);
        ERROR_STATUS_T st = {0xEE, 0xEE, 0xEE, 0xEE};
        AR_T* pAR = reinterpret_cast<AR_T*>(&st);   // must be overwritten
        uint16_t len = 0xEEEE;
        const IOD_STATUS_T r = AR_processArBlock(mpPnio, block, res, &st, &len, &pAR);
        EXPECT_EQ(len, r == IOD_OK ? 34u : 0u);
        res.resize(r == IOD_OK ? len : 0);
        if (pSt != nullptr) {
            *pSt = st;
        }
        if (ppAR != nullptr) {
            *ppAR = pAR;
        }
        if (pRes != nullptr) {
            *pRes = res;
        }
        return r;
    }

    // A connected relation, as the connect's positive answer leaves it.
    AR_T* connect(const PnArReq& q = {})
    {
        AR_T* pAR = nullptr;
        ERROR_STATUS_T st = kPnNoError;
        EXPECT_EQ(arBlock(pnTestArBlock(q), &st, &pAR), IOD_OK);
        EXPECT_EQ(st, kPnNoError);
        if (pAR != nullptr) {
            pAR->state = CMDEV_W_PIND;
        }
        return pAR;
    }

    IOD_STATUS_T iocr(AR_T* pAR, const PnBytes& block, ERROR_STATUS_T* pSt = nullptr, PnBytes* pRes = nullptr)
    {
        PnBytes res(32, 0xEE);
        ERROR_STATUS_T st = {0xEE, 0xEE, 0xEE, 0xEE};
        uint16_t len = 0xEEEE;
        const IOD_STATUS_T r = IO_processIOCRBlock(mpPnio, pAR, block, res, &st, &len);
        EXPECT_EQ(len, r == IOD_OK ? 12u : 0u);
        res.resize(r == IOD_OK ? len : 0);
        if (pSt != nullptr) {
            *pSt = st;
        }
        if (pRes != nullptr) {
            *pRes = res;
        }
        return r;
    }

    AR_T& rec(unsigned i) { return mpPnio->ar.pAr[i]; }
    void loop() { PN_arDeleteARLoop(mpPnio); }
    size_t released() const { return PnCbRecorder::of(IOD_CB_RELEASE_AR).size(); }

    uint32_t expected(const AR_T* pAR)
    {
        uint32_t cnt = 0;
        EXPECT_EQ(PD_expSearchByIdentifier(mpPnio, pAR, 0, 0, 0, PN_EXP_LEVEL_AR, nullptr, nullptr, nullptr, nullptr,
                                           &cnt),
                  IOD_OK);
        return cnt;
    }

    PN_INSTANCE_T* mpPnio = nullptr;
};

