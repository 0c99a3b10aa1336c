// Frame dispatcher, output scheduler and identify name filter, and the
// binding's Ethernet side, over a fake Ethernet adapter.
#include "pn_includes.h"
#include "oxel_cm.h"
#include "oxel_inst.h"
#include "oxel_pnio_firewall.h"
#include "pn_crt.h"
#include "pn_lmpm.h"
#include "pn_oxel.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"

#include "pn_test_instance.h"
#include "oxel_test_support.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// kCtrlMac is the controller the fixture's endpoint listens to. kOtherMac serves as a stranger in
// the drop test and as the second controller where two share a FrameID.
const uint8_t kCtrlMac[6] = {0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03};
const uint8_t kOtherMac[6] = {0x00, 0x0E, 0xCF, 0x09, 0x09, 0x09};

// A PROFINET frame: MAC header, optional tag, EtherType, FrameID, data.
Bytes frame(uint16_t id, const Bytes& data, bool tagged = false, const uint8_t* pSrc = kCtrlMac,
            uint16_t etherType = 0x8892)
{
    // The destination is the fake adapter's own address. A tag adds four bytes, so the FrameID
    // sits at offset 14 without it and at 18 with it. Tag value 0xC000 is priority 6 with VLAN ID
    // 0.
    Bytes f(PnTestEth::kMac, PnTestEth::kMac + 6);
    f.insert(f.end(), pSrc, pSrc + 6);
    if (tagged) {
        f.insert(f.end(), {0x81, 0x00, 0xC0, 0x00});
    }
    f.insert(f.end(), {static_cast<uint8_t>(etherType >> 8), static_cast<uint8_t>(etherType)});
    f.insert(f.end(), {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)});
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// n must not exceed the size of f, as the range is not checked.
Bytes prefix(const Bytes& f, size_t n)
{
    return Bytes(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n));
}

// Cyclic data of 8 bytes and the APDU status.
Bytes cyclic(uint16_t counter, uint8_t dataStatus = 0x35, uint8_t transfer = 0)
{
    // The counter is big-endian and directly follows the data. In an untagged frame the data
    // starts at 16 and the counter at 24, and the whole frame is 28 bytes long.
    Bytes d(8, 0x5A);
    d.insert(d.end(), {static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter), dataStatus, transfer});
    return d;
}

// DCP Identify request with one first block.
Bytes identify(uint8_t opt, uint8_t sub, const std::string& value)
{
    // The ten bytes up to the block length come before the first block. That length counts the
    // block's own four header bytes too: for "dev-1" it is 4 + 5 = 9, while the block's length
    // field says 5.
    Bytes d = {0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
    const uint16_t lenBlocks = static_cast<uint16_t>(4 + value.size());
    d.insert(d.end(), {static_cast<uint8_t>(lenBlocks >> 8), static_cast<uint8_t>(lenBlocks)});
    d.insert(d.end(), {opt, sub, static_cast<uint8_t>(value.size() >> 8), static_cast<uint8_t>(value.size())});
    d.insert(d.end(), value.begin(), value.end());
    return d;
}

// SetUp prepares one endpoint, mEp, but does not schedule it: a test that wants cyclic frames
// accepted calls LM_schedule first. rx() and rxNrt() then drive the receive-thread path and the
// main-loop path directly, without the queue between them.
class PnLmpm : public testing::Test {
protected:
    void SetUp() override
    {
        PnTestInstance inst;
        ASSERT_EQ(pnTestInstanceUp(&inst), OXEL_OK);
        mpPnio = inst.pPnio;
        ASSERT_EQ(LM_init(mpPnio), IOD_OK);
        ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_BINARY, &mEp.pMutex, 0, 1, OXEL_ID_PNIO), OXEL_OK);
        mEp.base.frameID = 0xC001;
        mEp.base.state = IOD_EP_ACTIVE;
        memcpy(mEp.base.remoteMac, kCtrlMac, 6);
        // 16 bytes of addresses, EtherType and FrameID, then 8 bytes of data. The offset is that
        // of an untagged frame and must match what cyclic() builds.
        mEp.apduStatusOfs = 16 + 8;
        mEp.flgCycleRemValid = OXEL_TRUE;
        // What an accepted frame restarts: a watchdog that never expires in a test.
        mEp.pPnio = mpPnio;
        ASSERT_EQ(oxel_timerCreate(&mEp.pTmr, OXEL_TIMER_HIGH), OXEL_OK);
        mEp.timerVal = 100000;
        ASSERT_EQ(oxel_memCalloc(&mpPnio->pCfg, sizeof(PN_INSTANCE_CFG_T)), OXEL_OK);
        ASSERT_EQ(oxel_ethGetNetBuf(&mEp.pBuf), OXEL_OK);
        // Kept because an accepted frame replaces mEp.pBuf; a test can then tell that the driver
        // was given exactly this buffer in exchange.
        mpEpBuf = mEp.pBuf;
    }

    // The caller owns the returned buffer and has to release it or pass it on, as the test pool is
    // small. The frame must fit into the buffer, since the copy is not limited.
    OXEL_BUFFER_T* buf(const Bytes& f)
    {
        OXEL_BUFFER_T* p = nullptr;
        EXPECT_EQ(oxel_ethGetNetBuf(&p), OXEL_OK);
        memcpy(p->ptrData, f.data(), f.size());
        p->dataLen = static_cast<uint16_t>(f.size());
        return p;
    }

    // Result of the receive-thread path and whether the frame went into the endpoint.
    IOD_STATUS_T rx(const Bytes& f, bool* pTaken = nullptr)
    {
        OXEL_BUFFER_T* p = buf(f);
        OXEL_BUFFER_T* pOrig = p;
        // The handler gets the address of the pointer because it swaps buffers: an accepted frame
        // stays in the endpoint and p comes back as the endpoint's former buffer. Whatever p holds
        // afterwards is released here, so a result of 3 queues nothing in this helper.
        const IOD_STATUS_T res = LM_handleCyclic(mpPnio, &p);
        if (pTaken != nullptr) {
            *pTaken = (mEp.pBuf == pOrig);
        }
        if (p != nullptr) {
            (void)oxel_queueReleaseBuf(&p);
        }
        return res;
    }

    IOD_STATUS_T rxNrt(const Bytes& f)
    {
        OXEL_BUFFER_T* p = buf(f);
        // Passed by value, so ownership stays here and the buffer is released whatever the result.
        const IOD_STATUS_T res = LM_handleNonCyclic(mpPnio, p);
        (void)oxel_queueReleaseBuf(&p);
        return res;
    }

    void setName(const std::string& name)
    {
        ASSERT_EQ(oxel_cmSetVarValue(OXEL_ID_PNIO, PN_OXEL_CM_VAR_STATION_NAME, name.data(),
                                     static_cast<uint32_t>(name.size()), OXEL_FALSE, nullptr),
                  OXEL_OK);
    }

    PN_INSTANCE_T* mpPnio = nullptr;
    IO_EP_T mEp{};
    OXEL_BUFFER_T* mpEpBuf = nullptr;
};

TEST_F(PnLmpm, DispatchByEtherTypeAndFrameId)
{
    const Bytes small = {0x01, 0x02};
    // Every frame goes down both paths, although a frame dropped on the receive thread would not
    // reach the main loop in operation. This pins the main loop's own check as well.
    struct Case {
        const char* what;
        Bytes f;
        IOD_STATUS_T cyclic;     // receive thread: 3 queues the frame for the main loop
        IOD_STATUS_T nonCyclic;  // main loop
        bool counted = false;    // dropped on the receive thread for its FrameID
    };
    // 0x0100 to 0xFBFF is the cyclic range: without an endpoint such a frame is dropped but not
    // counted. 0x00FF and 0xFC00 lie just outside and are counted. The cut frames show where
    // parsing gives up: 14 or 15 bytes end before a full FrameID, as do 19 bytes with a tag, and
    // all are dropped uncounted. A tagged frame cut to 16 bytes has no inner EtherType, so it is
    // not taken for PROFINET and gets 3 on both paths.
    const Case cases[] = {
        {"other EtherType", frame(0xC001, small, false, kCtrlMac, 0x0800), 3, 3},
        {"tagged other EtherType", frame(0xC001, small, true, kCtrlMac, 0x88CC), 3, 3},
        {"only MAC header and EtherType", prefix(frame(0xC001, {}), 14),
         IOD_OK, IOD_NOT_FOUND},
        {"half a FrameID", prefix(frame(0xC001, {}), 15), IOD_OK, IOD_NOT_FOUND},
        {"tagged, no FrameID", prefix(frame(0xFEFE, {}, true), 19), IOD_OK,
         IOD_NOT_FOUND},
        {"tag cut short", prefix(frame(0xFEFE, {}, true), 16), 3, 3},
        {"below cyclic 0x00FF", frame(0x00FF, small), IOD_OK, IOD_NOT_FOUND, true},
        {"FrameID 0", frame(0x0000, small), IOD_OK, IOD_NOT_FOUND, true},
        {"cyclic 0x0100, no endpoint", frame(0x0100, small), IOD_OK, IOD_NOT_FOUND},
        {"cyclic 0x7FFF", frame(0x7FFF, small), IOD_OK, IOD_NOT_FOUND},
        {"cyclic 0x8000 tagged", frame(0x8000, small, true), IOD_OK, IOD_NOT_FOUND},
        {"cyclic 0xBFFF", frame(0xBFFF, small), IOD_OK, IOD_NOT_FOUND},
        {"cyclic 0xC000", frame(0xC000, small), IOD_OK, IOD_NOT_FOUND},
        {"cyclic 0xFBFF", frame(0xFBFF, small), IOD_OK, IOD_NOT_FOUND},
        {"cyclic, FrameID only", frame(0xC000, {}), IOD_OK, IOD_NOT_FOUND},
        {"0xFC00", frame(0xFC00, small), IOD_OK, IOD_NOT_FOUND, true},
        {"alarm high", frame(0xFC01, small), 3, IOD_OK},
        {"0xFC02", frame(0xFC02, small), IOD_OK, IOD_NOT_FOUND, true},
        {"0xFE00 to the DCP address", frame(0xFE00, small), IOD_OK, IOD_NOT_FOUND, true},
        {"alarm low tagged", frame(0xFE01, small, true), 3, IOD_OK},
        {"0xFE02 tagged", frame(0xFE02, small, true), IOD_OK, IOD_NOT_FOUND, true},
        {"0xFEFB", frame(0xFEFB, small), IOD_OK, IOD_NOT_FOUND, true},
        {"hello not taken", frame(0xFEFC, small), 3, IOD_NOT_FOUND},
        {"DCP get/set", frame(0xFEFD, small), 3, IOD_OK},
        {"DCP identify request", frame(0xFEFE, identify(0xFF, 0xFF, "")), 3, IOD_OK},
        {"DCP identify response", frame(0xFEFF, small, true), 3, IOD_OK},
        {"0xFFFF", frame(0xFFFF, small), IOD_OK, IOD_NOT_FOUND, true},
    };
    for (const Case& c : cases) {
        // The counter runs on over all cases, so only the difference counts. It is checked before
        // rxNrt() so that it covers the receive thread alone.
        const uint32_t before = mpPnio->lmpm.cntFrameIdDropped.load();
        EXPECT_EQ(rx(c.f), c.cyclic) << c.what;
        EXPECT_EQ(mpPnio->lmpm.cntFrameIdDropped.load() - before, c.counted ? 1u : 0u) << c.what;
        EXPECT_EQ(rxNrt(c.f), c.nonCyclic) << c.what;
    }
    // The same identify request was accepted by the main loop in the table above; now the global
    // disable alone makes it refused.
    mpPnio->pdev.PN_pdevGlobalDisable.store(OXEL_TRUE);
    EXPECT_EQ(rxNrt(frame(0xFEFE, identify(0xFF, 0xFF, ""))), IOD_NOT_FOUND);
}

TEST_F(PnLmpm, FrameIdAndTagFlag)
{
    OXEL_BUFFER_T* p = buf(frame(0xFEFE, {1, 2}, true));
    uint16_t id = 0;
    // The result is the EtherType behind the tag, not 0x8100.
    EXPECT_EQ(PN_netRawGetFrameID(p, &id), 0x8892);
    EXPECT_EQ(id, 0xFEFE);
    EXPECT_NE(p->flags.load() & OXEL_QUEUE_FLG_VLAN, 0u);
    // The same buffer is used again on purpose: the VLAN flag of the tagged frame must be cleared,
    // not just left unset. The bytes behind the EtherType are 0x0806 too, yet the id must read 0,
    // because only a PROFINET frame has a FrameID.
    const Bytes untagged = frame(0x0806, {}, false, kCtrlMac, 0x0806);
    memcpy(p->ptrData, untagged.data(), untagged.size());
    p->dataLen = static_cast<uint16_t>(untagged.size());
    EXPECT_EQ(PN_netRawGetFrameID(p, &id), 0x0806);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(p->flags.load() & OXEL_QUEUE_FLG_VLAN, 0u);
    EXPECT_EQ(p->etherType, 0x0806);
    (void)oxel_queueReleaseBuf(&p);
}

TEST_F(PnLmpm, CycleCounterAcceptance)
{
    ASSERT_EQ(LM_schedule(mpPnio, &mEp), IOD_OK);
    struct Step {
        uint16_t counter;
        bool taken;
    };
    // First frame always; then last accepted 0x1000.
    const Step steps[] = {
        {0x1000, true},  {0x1000, false}, {0x0FFF, false}, {0x0001, false},
        {0x0000, true},  {0x0000, false}, {0x1000, true},  {0x1001, true},
        {0xFFFF, true},  {0x0000, true},  {0xF001, false}, {0xF000, true},
    };
    for (const Step& s : steps) {
        bool taken = false;
        EXPECT_EQ(rx(frame(0xC001, cyclic(s.counter)), &taken), IOD_OK);
        EXPECT_EQ(taken, s.taken) << std::hex << s.counter;
        if (taken) {
            EXPECT_EQ(mEp.valCycleRem, s.counter);
        }
    }
    // A tagged frame: the APDU status is behind the tag.
    bool taken = false;
    // 0xF010 is only 0x10 ahead of the last accepted 0xF000, so a rejection here could come only
    // from reading the status at the untagged offset.
    EXPECT_EQ(rx(frame(0xC001, cyclic(0xF010), true), &taken), IOD_OK);
    EXPECT_TRUE(taken);
}

TEST_F(PnLmpm, CyclicFramesThatAreDropped)
{
    ASSERT_EQ(LM_schedule(mpPnio, &mEp), IOD_OK);
    bool taken = false;
    // An accepted frame sets the reference to 0x0100. The cases below carry 0x0200, which the
    // counter rule would accept, so each is dropped for its own defect and valCycleRem must stay
    // at 0x0100.
    ASSERT_EQ(rx(frame(0xC001, cyclic(0x0100)), &taken), IOD_OK);
    ASSERT_TRUE(taken);
    struct Case {
        const char* what;
        Bytes f;
    };
    // One byte short: the data, the counter and the data status are there, the transfer status is
    // missing.
    Bytes cut = frame(0xC001, cyclic(0x0200));
    cut.resize(cut.size() - 1);
    const Case cases[] = {
        {"DataValid clear", frame(0xC001, cyclic(0x0200, 0x31))},
        {"TransferStatus set", frame(0xC001, cyclic(0x0200, 0x35, 1))},
        {"APDU status cut off", cut},
        {"other controller", frame(0xC001, cyclic(0x0200), false, kOtherMac)},
        {"other frame id", frame(0xC002, cyclic(0x0200))},
    };
    for (const Case& c : cases) {
        // A dropped cyclic frame still reports IOD_OK, not 3: it is finished on the receive thread
        // and must not be offered to the main loop.
        EXPECT_EQ(rx(c.f, &taken), IOD_OK) << c.what;
        EXPECT_FALSE(taken) << c.what;
        EXPECT_EQ(mEp.valCycleRem, 0x0100) << c.what;
    }
    // The frame is now valid in every respect, so only the endpoint's state can keep it out.
    mEp.base.state = 0;
    EXPECT_EQ(rx(frame(0xC001, cyclic(0x0200)), &taken), IOD_OK);
    EXPECT_FALSE(taken);
    // The endpoint's lock is free again after every path.
    EXPECT_EQ(oxel_lockGet(mEp.pMutex, 0), OXEL_OK);
    oxel_lockPut(mEp.pMutex);
}

// Two relations of class 1 share the output FrameID: each controller's
// frames reach its own endpoint, whichever is scheduled first.
TEST_F(PnLmpm, SameFrameIdFromTwoControllers)
{
    IO_EP_T other{};
    ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_BINARY, &other.pMutex, 0, 1, OXEL_ID_PNIO), OXEL_OK);
    other.base.frameID = mEp.base.frameID;
    other.base.state = IOD_EP_ACTIVE;
    memcpy(other.base.remoteMac, kOtherMac, 6);
    other.apduStatusOfs = mEp.apduStatusOfs;
    other.flgCycleRemValid = OXEL_TRUE;
    other.pPnio = mpPnio;
    other.timerVal = 100000;
    ASSERT_EQ(oxel_timerCreate(&other.pTmr, OXEL_TIMER_HIGH), OXEL_OK);
    ASSERT_EQ(oxel_ethGetNetBuf(&other.pBuf), OXEL_OK);
    // mEp goes in first, so a lookup by FrameID alone would hand the other controller's frame to
    // it.
    ASSERT_EQ(LM_schedule(mpPnio, &mEp), IOD_OK);
    ASSERT_EQ(LM_schedule(mpPnio, &other), IOD_OK);

    OXEL_BUFFER_T* p = buf(frame(0xC001, cyclic(0x0100), false, kOtherMac));
    OXEL_BUFFER_T* const pOrig = p;
    // Called directly instead of through rx(), whose pTaken looks only at mEp.
    EXPECT_EQ(LM_handleCyclic(mpPnio, &p), IOD_OK);
    EXPECT_EQ(other.pBuf, pOrig);
    EXPECT_EQ(other.valCycleRem, 0x0100);
    EXPECT_NE(mEp.pBuf, pOrig);
    (void)oxel_queueReleaseBuf(&p);

    bool taken = false;
    EXPECT_EQ(rx(frame(0xC001, cyclic(0x0200)), &taken), IOD_OK);
    EXPECT_TRUE(taken);
    // Each endpoint keeps its own counter: 0x0200 from the first controller must not move this
    // one.
    EXPECT_EQ(other.valCycleRem, 0x0100);
    (void)oxel_timerStop(other.pTmr);
    // other lives on this test's stack, so its timer is stopped and it leaves the schedule table
    // before it goes out of scope.
    EXPECT_EQ(LM_unschedule(mpPnio, &other), IOD_OK);
}

TEST_F(PnLmpm, ScheduleTable)
{
    // One endpoint more than the table holds: the last one first meets a full table and later
    // takes a freed slot. The vector must not grow, since the table refers to its elements by
    // address.
    std::vector<IO_EP_T> eps(LMPM_MAX_OUTPUTS + 1);
    for (unsigned i = 0; i < LMPM_MAX_OUTPUTS; i++) {
        ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_BINARY, &eps[i].pMutex, 0, 1, OXEL_ID_PNIO), OXEL_OK);
        eps[i].base.frameID = static_cast<uint16_t>(0xC100 + i);
        eps[i].base.state = IOD_EP_ACTIVE;
        EXPECT_EQ(LM_schedule(mpPnio, &eps[i]), IOD_OK);
    }
    EXPECT_EQ(LM_schedule(mpPnio, &eps[LMPM_MAX_OUTPUTS]), IOD_FULL_ERR);
    IO_EP_T* pFound = nullptr;
    EXPECT_EQ(PN_lmpmEpById(mpPnio, &pFound, 0xC103), IOD_OK);
    EXPECT_EQ(pFound, &eps[3]);
    EXPECT_EQ(LM_unschedule(mpPnio, &eps[3]), IOD_OK);
    EXPECT_EQ(PN_lmpmEpById(mpPnio, &pFound, 0xC103), IOD_NOT_FOUND);
    // A second removal finds nothing and must not disturb the other entries.
    EXPECT_EQ(LM_unschedule(mpPnio, &eps[3]), IOD_NOT_FOUND);
    // Succeeds only because removing eps[3] freed a slot.
    EXPECT_EQ(LM_schedule(mpPnio, &eps[LMPM_MAX_OUTPUTS]), IOD_OK);
    uint16_t id = 0;
    EXPECT_EQ(PN_lmpmEpIdGet(&id, &eps[5]), IOD_OK);
    EXPECT_EQ(id, 0xC105);
    EXPECT_EQ(PN_lmpmEpIdGet(&id, nullptr), IOD_NOT_FOUND);
    // A null endpoint halts the process. EXPECT_EXIT runs the call in a child process, so the test
    // itself goes on.
    EXPECT_EXIT(LM_schedule(mpPnio, nullptr), testing::ExitedWithCode(OXEL_TEST_HALT_EXIT), OXEL_TEST_HALT_TEXT);
}

TEST_F(PnLmpm, IdentifyNameFilter)
{
    // Before the filter starts there is no name to compare with: all pass.
    EXPECT_EQ(rx(frame(0xFEFE, identify(2, 2, "other"))), 3);

    setName("dev-1");
    // Started after the name is set, with mixed-case names not accepted, so the spelling has to
    // match exactly.
    ASSERT_EQ(oxel_pnioFwInit(OXEL_FALSE), OXEL_OK);
    Bytes nameSecond = identify(2, 1, "x");
    // The first block is no name block and the second holds a foreign name: such a request passes,
    // as only a name in the first block may lead to a drop.
    nameSecond.insert(nameSecond.end(), {2, 2, 0, 5, 'd', 'e', 'v', '-', '9'});
    Bytes cut = identify(2, 2, "dev-1");
    // The block still announces five characters but only "dev" is left.
    cut.resize(cut.size() - 2);
    struct Case {
        const char* what;
        Bytes data;
        uint16_t id;
        IOD_STATUS_T want;  // IOD_OK: dropped on the receive thread
    };
    // The filter drops only what it can be sure of: an identify request whose first block holds a
    // complete name that differs. Anything doubtful gets 3 and is left to the main loop. "dev-10"
    // begins with "dev-1" and is still dropped, so the length is compared too. The 12 bytes of
    // "header only" end after option and suboption, before the block's length.
    const Case cases[] = {
        {"own name", identify(2, 2, "dev-1"), 0xFEFE, 3},
        {"other name", identify(2, 2, "dev-9"), 0xFEFE, IOD_OK},
        {"other case", identify(2, 2, "DEV-1"), 0xFEFE, IOD_OK},
        {"longer name", identify(2, 2, "dev-10"), 0xFEFE, IOD_OK},
        {"all selector first", identify(0xFF, 0xFF, ""), 0xFEFE, 3},
        {"name second", nameSecond, 0xFEFE, 3},
        {"name cut short", cut, 0xFEFE, 3},
        {"header only", prefix(identify(2, 2, "dev-9"), 12), 0xFEFE, 3},
        {"response, not request", [] { Bytes d = identify(2, 2, "dev-9"); d[1] = 1; return d; }(), 0xFEFF, 3},
        {"get, not identify", [] { Bytes d = identify(2, 2, "dev-9"); d[0] = 3; return d; }(), 0xFEFD, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rx(frame(c.id, c.data)), c.want) << c.what;
    }
    // The copy follows the variable.
    setName("dev-9");
    // The filter is not started again after the change, and the two names swap their results.
    EXPECT_EQ(rx(frame(0xFEFE, identify(2, 2, "dev-9"))), 3);
    EXPECT_EQ(rx(frame(0xFEFE, identify(2, 2, "dev-1"))), IOD_OK);
    // With mixed-case names accepted (stored lower case) every spelling passes.
    ASSERT_EQ(oxel_pnioFwInit(OXEL_TRUE), OXEL_OK);
    for (const char* spelling : {"dev-9", "DEV-9", "Dev-9"}) {
        EXPECT_EQ(rx(frame(0xFEFE, identify(2, 2, spelling))), 3) << spelling;
    }
    // Ignoring case must not turn the filter off: a different name is still dropped.
    EXPECT_EQ(rx(frame(0xFEFE, identify(2, 2, "DEV-1"))), IOD_OK);
}

TEST_F(PnLmpm, SentFrameHeader)
{
    IOD_CREP_T ep{};
    memcpy(ep.remoteMac, kCtrlMac, 6);
    OXEL_BUFFER_T* p = nullptr;
    ASSERT_EQ(oxel_ethGetNetBuf(&p), OXEL_OK);
    const Bytes body = {0xFE, 0xFF, 0x05, 0x01};
    // The body goes behind the space reserved for the MAC header, and dataLen counts only the
    // body. Sending fills in the header in front, so 4 bytes become a frame of 22.
    memcpy(p->ptrData + PNIO_DATA_OFF, body.data(), body.size());
    p->dataLen = static_cast<uint16_t>(body.size());
    ASSERT_EQ(LM_submitART(mpPnio, &ep, &p), IOD_OK);
    // A vlanID of 0 still produces a tag, 81 00 00 00, in front of the EtherType.
    const Bytes dcp = {0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03, 0x02, 0x00, 0x5E, 0x10, 0x20, 0x30,
                       0x81, 0x00, 0x00, 0x00, 0x88, 0x92, 0xFE, 0xFF, 0x05, 0x01};
    EXPECT_EQ(PnTestEth::sent(), std::vector<Bytes>{dcp});

    // vlanID is the whole tag value, not just the ID: 0xC00A is priority 6 and VLAN 10, and it
    // goes into the header unchanged.
    ep.vlanID = 0xC00A;
    uint8_t hdr[PNIO_DATA_OFF] = {};
    EXPECT_EQ(LM_fillMacHdr(&ep, hdr), PNIO_DATA_OFF);
    EXPECT_EQ(Bytes(hdr + 12, hdr + 18), (Bytes{0x81, 0x00, 0xC0, 0x0A, 0x88, 0x92}));
}

// Through the media interface: the binding's handlers take PROFINET frames
// on the receive thread or queue them for the main loop.
TEST_F(PnLmpm, BindingHandlersThroughTheMediaInterface)
{
    ASSERT_EQ(OAL_init(), IOD_OK);
    ASSERT_EQ(LM_schedule(mpPnio, &mEp), IOD_OK);
    const auto& w = PnTestEth::writes;
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(std::get<0>(w[0]), OXEL_ETH_CMD_RX_PORT_RES_ADD);
    EXPECT_EQ(std::get<1>(w[0]), OXEL_ETH_PORT_HOST);
    EXPECT_EQ(std::get<2>(w[0]), 0x00C28001u);  // 01-80-C2-00 in memory order
    EXPECT_EQ(w[1], std::make_tuple(uint32_t{OXEL_ETH_CMD_BPDU}, OXEL_ETH_PORT_HOST, 3u));

    // A cyclic frame is consumed on the receive thread: the driver gets the
    // endpoint's old buffer back.
    OXEL_BUFFER_T* p = buf(frame(0xC001, cyclic(7)));
    OXEL_BUFFER_T* pOrig = p;
    oxel_miEthRecv(PnTestEth::pMa, 0, &p);
    EXPECT_EQ(mEp.pBuf, pOrig);
    EXPECT_EQ(p, mpEpBuf);
    (void)oxel_queueReleaseBuf(&p);

    // A DCP frame is queued (the driver gets a fresh buffer); the main loop
    // hands it to the binding, which releases it.
    ASSERT_EQ(LM_unschedule(mpPnio, &mEp), IOD_OK);
    (void)oxel_queueReleaseBuf(&mEp.pBuf);
    p = buf(frame(0xFEFE, identify(0xFF, 0xFF, "")));
    // pSent is kept only to compare addresses. Once the frame is queued the buffer belongs to the
    // queue, and the test must not release it.
    OXEL_BUFFER_T* pSent = p;
    oxel_miEthRecv(PnTestEth::pMa, 0, &p);
    EXPECT_NE(p, pSent);
    (void)oxel_queueReleaseBuf(&p);
    // Until this pass the queue holds pSent; the search of the pool below can find it only after
    // the binding has let it go.
    oxel_miEthLoop();
    // Every buffer is back: as many can be taken as before.
    std::vector<OXEL_BUFFER_T*> all;
    // Empties the pool by taking buffers until none is left. q is reset on each round so that an
    // old pointer is not mistaken for a new buffer.
    for (OXEL_BUFFER_T* q = nullptr; OXEL_RES_OK(oxel_ethGetNetBuf(&q)) && q != nullptr; q = nullptr) {
        all.push_back(q);
    }
    EXPECT_GE(all.size(), 2u);
    EXPECT_TRUE(std::find(all.begin(), all.end(), pSent) != all.end());
    for (OXEL_BUFFER_T* q : all) {
        (void)oxel_queueReleaseBuf(&q);
    }
}

// A flood of frames whose FrameID nobody takes is dropped on the receive
// thread: it takes none of the receive queue's few slots, which stay free
// for DCP.
TEST_F(PnLmpm, FramesNobodyTakesLeaveTheReceiveQueueToDcp)
{
    ASSERT_EQ(OAL_init(), IOD_OK);
    // The test's pool is small: the endpoint's buffer is needed for the queue.
    (void)oxel_queueReleaseBuf(&mEp.pBuf);
    // Tells from the pointer swap whether the frame was queued. Either way the buffer the driver
    // would keep is released, so the small pool does not run dry over the loop.
    auto queued = [&](const Bytes& f) {
        OXEL_BUFFER_T* p = buf(f);
        OXEL_BUFFER_T* pOrig = p;
        oxel_miEthRecv(PnTestEth::pMa, 0, &p);
        // A queued frame leaves the driver a fresh buffer.
        const bool fresh = (p != pOrig);
        (void)oxel_queueReleaseBuf(&p);
        return fresh;
    };
    // Three times the queue's size: if these frames took slots, the queue would be full long
    // before the DCP request arrives.
    for (int i = 0; i < 3 * static_cast<int>(OXEL_ETH_RX_LOW_QUEUE_NUM); i++) {
        EXPECT_FALSE(queued(frame(0xFE00, {1, 2}))) << i;
    }
    EXPECT_EQ(mpPnio->lmpm.cntFrameIdDropped.load(), 3 * OXEL_ETH_RX_LOW_QUEUE_NUM);
    EXPECT_TRUE(queued(frame(0xFEFE, identify(0xFF, 0xFF, ""))));
    // Empties the queue and returns its buffer, so the alarm frame below does not depend on what
    // the DCP request used.
    oxel_miEthLoop();
    EXPECT_TRUE(queued(frame(0xFC01, {1, 2})));
    oxel_miEthLoop();
}

TEST_F(PnLmpm, MauTypeAndPortStateAgainstTheEthernetSeam)
{
    // The fake adapter answers a read from this map, keyed by command and port. Only port 0 gets
    // entries, which is why port 1 is refused below.
    auto& r = PnTestEth::reads;
    struct Case {
        uint32_t speed;
        uint32_t duplex;
        uint16_t mau;
    };
    // A MAU type needs both a known speed and a known duplex value. 10000 with 3 and 100 with 0
    // have no entry: they give type 0, yet the call still succeeds.
    const Case cases[] = {{10, 2, 0x0A},  {10, 3, 0x0B},    {100, 2, 0x0F}, {100, 3, 0x10},
                          {1000, 2, 0x1D}, {1000, 3, 0x1E}, {10000, 3, 0},  {100, 0, 0}};
    for (const Case& c : cases) {
        r[{OXEL_ETH_CMD_SPEED, 0}] = c.speed;
        r[{OXEL_ETH_CMD_DUPLEX, 0}] = c.duplex;
        // Preset to a value no case expects, so a result of 0 is known to have been written.
        uint16_t mau = 0xFFFF;
        EXPECT_EQ(OAL_ethMAUType(0, &mau), IOD_OK);
        EXPECT_EQ(mau, c.mau) << c.speed << "/" << c.duplex;
    }
    uint16_t mau = 0x1234;
    EXPECT_EQ(OAL_ethMAUType(1, &mau), IOD_NOT_SUPPORTED);
    // A refused read leaves the caller's value alone.
    EXPECT_EQ(mau, 0x1234);

    struct PortCase {
        uint32_t admin;
        uint32_t link;
        uint32_t want;
    };
    // The link state counts only while the admin state is 3: link 3, 2, 1 and 0 then give 1, 2, 4
    // and 0. With any other admin state listed here the result is 2, even with link 3.
    const PortCase ports[] = {{3, 3, 1}, {3, 2, 2}, {3, 1, 4}, {3, 0, 0}, {2, 3, 2}, {0, 3, 2}};
    for (const PortCase& c : ports) {
        r[{OXEL_ETH_CMD_PORT_STATE, 0}] = c.admin;
        r[{OXEL_ETH_CMD_LINK_STATE, 0}] = c.link;
        uint32_t st = 99;
        EXPECT_EQ(OAL_ethPortState(0, &st), IOD_OK);
        EXPECT_EQ(st, c.want) << c.admin << "/" << c.link;
    }

    using W = std::tuple<uint32_t, uint32_t, uint32_t>;
    PnTestEth::writes.clear();
    EXPECT_EQ(OAL_ethMAUTypeSet(0, 0x10, OXEL_TRUE), IOD_OK);
    // This board has no port 1: the interface refuses it, which is only warned.
    pnTestLogStart();
    EXPECT_EQ(OAL_ethMAUTypeSet(1, 0x10, OXEL_TRUE), IOD_OK);
    bool crossed = false;
    for (const PnLogLine& l : pnTestLogTake()) {
        crossed = crossed || l.text == "setting MDI state to crossed interface 1";
    }
    EXPECT_TRUE(crossed);
    EXPECT_EQ(OAL_ethMAUTypeSet(0, 0, OXEL_FALSE), IOD_OK);
    // Four writes for each of the two calls on port 0, in this order. Setting type 0x10 writes
    // speed 100 and duplex 3, the pair that reads back as 0x10 above; the call with OXEL_FALSE
    // writes 0 for both. The refused call on port 1 leaves no entry.
    const std::vector<W> want = {
        {OXEL_ETH_CMD_SPEED, 0, 100}, {OXEL_ETH_CMD_DUPLEX, 0, 3}, {OXEL_ETH_CMD_AUTONEG, 0, 2},
        {OXEL_ETH_CMD_MDI_STATE, 0, 2}, {OXEL_ETH_CMD_SPEED, 0, 0},
        {OXEL_ETH_CMD_DUPLEX, 0, 0}, {OXEL_ETH_CMD_AUTONEG, 0, 3}, {OXEL_ETH_CMD_MDI_MODE, 0, 2},
    };
    EXPECT_EQ(PnTestEth::writes, want);
    PnTestEth::writes.clear();
    // An unsupported type is refused before the first write, so the port is not left half
    // configured.
    EXPECT_EQ(OAL_ethMAUTypeSet(0, 0x11, OXEL_TRUE), IOD_NOT_SUPPORTED);
    EXPECT_TRUE(PnTestEth::writes.empty());

    EXPECT_EQ(OAL_ethPortStateSet(0, 1, OXEL_TRUE), IOD_OK);
    EXPECT_EQ(OAL_ethPortStateSet(0, 2, OXEL_TRUE), IOD_OK);
    EXPECT_EQ(OAL_ethPortStateSet(0, 0, OXEL_FALSE), IOD_OK);
    // State 1 is written as 3 and state 2 as 2. With OXEL_FALSE the value written is 0.
    EXPECT_EQ(PnTestEth::writes, (std::vector<W>{{OXEL_ETH_CMD_PORT_STATE, 0, 3},
                                                  {OXEL_ETH_CMD_PORT_STATE, 0, 2},
                                                  {OXEL_ETH_CMD_PORT_STATE, 0, 0}}));
    PnTestEth::writesFail = true;
    // Here a refused write reaches the caller, unlike in OAL_ethMAUTypeSet, which only logs it.
    EXPECT_EQ(OAL_ethPortStateSet(0, 1, OXEL_TRUE), IOD_NOT_SUPPORTED);
}

TEST(PnOal, StatusTranslation)
{
    struct Case {
        IOD_STATUS_T iod;
        OXEL_STATUS_T oxel;
    };
    // The code stays in the low half under 0x0030. Codes 5 and 11 leave the top bit clear and 12
    // sets it, so 11 becomes 0x0030000B but 12 becomes 0x8030000C.
    const Case cases[] = {{IOD_OK, OXEL_OK}, {5, 0x00300005u}, {11, 0x0030000Bu},
                          {12, 0x8030000Cu}, {IOD_NOT_SUPPORTED, 0x8030007Eu}};
    for (const Case& c : cases) {
        EXPECT_EQ(PN_statusIodToOxel(c.iod), c.oxel) << c.iod;
    }
    EXPECT_EQ(PN_statusOxelToIod(OXEL_OK), IOD_OK);
    EXPECT_EQ(PN_statusOxelToIod(OXEL_OK_DELAYED), IOD_OK);
    // The way back loses detail: "not found" becomes the general error, not IOD_NOT_FOUND, so a
    // status does not survive a round trip.
    EXPECT_EQ(PN_statusOxelToIod(OXEL_ERR_NOT_FOUND), IOD_GEN_ERR);
    const uint8_t uuid[16] = {0xDE, 0xA0, 0, 0, 0x6C, 0x97, 0x11, 0xD1, 0x82, 0x71, 0, 0xA0, 0x24, 0x42, 0xDF, 0x7D};
    // The 16 bytes are printed in memory order as 32 lower-case digits, with leading zeros and
    // without dashes.
    EXPECT_STREQ(uuidToString(uuid), "dea000006c9711d1827100a02442df7d");
}

} // namespace
