/*
 * Feeds ExpectedSubmoduleBlockReq blocks to the expected-configuration code and checks what it
 * records, which callbacks it makes and which slot and subslot states result. From that state the
 * tests then request the ModuleDiffBlock and the ExpectedIdentificationData and compare them byte
 * by byte. The fixture builds a fresh instance for each test and routes callbacks and the
 * diagnosis query to fakes. These fakes work on file-level variables, which renew and TearDown
 * clear, so a test that renews its instance must set its callback or diagnosis afterwards. The
 * parameterised suites run one table row per test and name the test after the row.
 */
#include "pn_includes.h"
#include "pn_ar.h"
#include "pn_diag.h"
#include "pn_exp.h"

#include "pn_test_exp.h"

#include <cctype>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Found by argument-dependent lookup: the status is a global type.
static bool operator==(const ERROR_STATUS_T& a, const ERROR_STATUS_T& b)
{
    // One memcmp covers the error code, the decode byte and both detail codes, so a test fails on
    // a difference in any of them.
    return memcmp(&a, &b, sizeof(a)) == 0;
}

// gtest looks this up through the argument's type when an EXPECT_EQ fails, which is why it sits
// beside the global type and not in the unnamed namespace.
[[maybe_unused]] static void PrintTo(const ERROR_STATUS_T& s, std::ostream* os)
{
    char buf[32];
    // Four two-digit bytes, three blanks and the terminator need 12 characters, well within the
    // buffer.
    snprintf(buf, sizeof(buf), "%02X %02X %02X %02X", s.errorCode, s.errorDecode, s.errorCode1, s.errorCode2);
    *os << buf;
}

namespace {

// One IOD_CB_EXP_SUBMOD as the application sees its elements.
struct CbRec {
    AR_T* pAR;
    uint32_t api;
    uint16_t slot;
    uint16_t subslot;
    uint32_t mod;
    uint32_t sub;
    // Tells the two kinds of announcement apart: IND_MOD for a module, with subslot and sub 0, or
    // IND_SUBMOD for a submodule, with the module's ident repeated in mod.
    uint32_t ind;
    bool operator==(const CbRec&) const = default;
};
// In call order. The tests compare the whole list, because a module has to be announced before its
// submodules.
std::vector<CbRec> gCbs;
std::vector<IOD_CALLBACK_ID_T> gOtherCbs;
// The application's answer to an announcement. Left empty, the answer is IOD_OK.
std::function<IOD_STATUS_T(PN_INSTANCE_T*, const CbRec&)> gOnCb;

IOD_STATUS_T recordCb(PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* pData)
{
    // Callbacks of other kinds are kept apart, so that a test can show there were none without
    // disturbing the list of announcements.
    if (id != IOD_CB_EXP_SUBMOD) {
        gOtherCbs.push_back(id);
        return IOD_OK;
    }
    const CbRec r{pData->data[0].pAR, pData->data[1].u32, pData->data[2].u16, pData->data[3].u16,
                  pData->data[4].u32, pData->data[5].u32, pData->data[6].expMod};
    // Recorded before gOnCb runs, so an announcement that is answered with a delay is still in the
    // list.
    gCbs.push_back(r);
    return gOnCb ? gOnCb(pPnio, r) : IOD_OK;
}

// The diagnosis a test gives one subslot.
struct FakeDiag {
    uint32_t api;
    uint16_t slot;
    uint16_t subslot;
    // Diagnosis bits as they reach the submodule state: 0x0040 on a wrong submodule, 0x9000, is
    // expected to read 0x9040.
    uint16_t state;
};
std::vector<FakeDiag> gDiag;

// Stands in for the instance's diagnosis lookup. The first match counts, and without a match
// *pState is left as it was.
IOD_STATUS_T fakeDiagAvail(PN_INSTANCE_T*, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t* pState)
{
    for (const FakeDiag& d : gDiag) {
        if (d.api == api && d.slot == slot && d.subslot == subSlot) {
            *pState = d.state;
            return IOD_DIAG_AVAIL;
        }
    }
    return IOD_OK;
}

using Bytes = std::vector<uint8_t>;

// ModuleDiffBlock, field by field, as a controller reads it.
struct MdSub {
    uint16_t subslot;
    uint32_t ident;
    uint16_t state;
};
// The ident and state of what is plugged now, not of what was expected. A slot without a module is
// written with ident 0 and state 0.
struct MdMod {
    uint16_t slot;
    uint32_t ident;
    uint16_t state;
    std::vector<MdSub> subs;
};
struct MdApi {
    uint32_t api;
    std::vector<MdMod> mods;
};

// Writes the wanted block independently of the code under test, from the same nested lists the
// tables use. The counts come from the list sizes, so a row cannot contradict itself.
Bytes modDiffBytes(const std::vector<MdApi>& apis)
{
    Bytes b;
    pnTestPut16(b, 0x8104);
    // BlockLength is unknown until the end; these two bytes are filled in below.
    pnTestPut16(b, 0);
    b.push_back(1);
    b.push_back(0);
    pnTestPut16(b, static_cast<uint16_t>(apis.size()));
    for (const MdApi& a : apis) {
        pnTestPut32(b, a.api);
        pnTestPut16(b, static_cast<uint16_t>(a.mods.size()));
        for (const MdMod& m : a.mods) {
            pnTestPut16(b, m.slot);
            pnTestPut32(b, m.ident);
            pnTestPut16(b, m.state);
            pnTestPut16(b, static_cast<uint16_t>(m.subs.size()));
            for (const MdSub& s : m.subs) {
                pnTestPut16(b, s.subslot);
                pnTestPut32(b, s.ident);
                pnTestPut16(b, s.state);
            }
        }
    }
    // BlockLength leaves out the type and the length field itself, 4 bytes together. A block of 32
    // bytes has 28, written 00 1C.
    b[2] = static_cast<uint8_t>((b.size() - 4) >> 8);
    b[3] = static_cast<uint8_t>(b.size() - 4);
    return b;
}

constexpr ERROR_STATUS_T kNoError = {0, 0, 0, 0};

// The status of a refused ExpectedSubmoduleBlockReq. Only the last byte varies, and it names the
// field at fault: 1 is the block length, 6 the slot, 10 the subslot.
ERROR_STATUS_T expErr(uint8_t code2)
{
    return {0xDB, 0x81, 3, code2};
}

// A stack instance with the sample's device model; relations a test makes
// live go into the relation table.
class PnExp : public testing::Test {
public:
    void SetUp() override
    {
        pnTestFrameworkUp();
        renew(nullptr);
    }
    void TearDown() override
    {
        gCbs.clear();
        gOtherCbs.clear();
        gOnCb = nullptr;
        gDiag.clear();
    }

    // A new instance (the framework stays up), settings changed by tweak.
    void renew(void (*tweak)(PN_INSTANCE_CFG_T&))
    {
        // Clears the recordings, the callback answer and the fake diagnosis. A test that renews
        // halfway starts from empty lists, and a gOnCb set before the call is gone.
        TearDown();
        if (tweak != nullptr) {
            // PN_cfg is global. The limits are changed just while the instance is created and put
            // back before the ASSERT below, so even a failed creation leaves the defaults for the
            // next test.
            PN_INSTANCE_CFG_T saved = PN_cfg;
            tweak(PN_cfg);
            mpPnio = pnTestExpNew(recordCb, false);
            PN_cfg = saved;
        } else {
            mpPnio = pnTestExpNew(recordCb, false);
        }
        ASSERT_NE(mpPnio, nullptr);
        // Set after creation on every path, since a new instance brings its own lookup function.
        mpPnio->diag.pFuncAvail = fakeDiagAvail;
    }

    // A second controller's relation, live in the table at index 1.
    AR_T* other(uint32_t properties = 0)
    {
        AR_T& rec = mpPnio->ar.pAr[1];
        pnTestExpArSet(rec, 1, 0xC1);
        rec.properties = properties;
        return &rec;
    }

    // Runs one block for mAr unless another relation is given. The status goes to a local variable
    // when the test does not ask for it.
    IOD_STATUS_T process(const Bytes& block, ERROR_STATUS_T* pSt = nullptr, AR_T* pAR = nullptr)
    {
        ERROR_STATUS_T st = kNoError;
        const IOD_STATUS_T res =
            PD_processExpSubModBlock(mpPnio, (pAR != nullptr) ? pAR : &mAr, block, (pSt != nullptr) ? pSt : &st);
        return res;
    }

    Bytes modDiff(AR_T* pAR, size_t room = 1500, ERROR_STATUS_T* pSt = nullptr)
    {
        // The filler makes a byte the code counts but does not write show up in the comparison.
        // The size of the buffer is the room the code is given.
        Bytes buf(room, 0xEE);
        ERROR_STATUS_T st = kNoError;
        const uint16_t len = PD_createModDiffBlock(mpPnio, pAR, buf, (pSt != nullptr) ? pSt : &st);
        // Cut to the returned length, so an empty result means that no block was made, either
        // because there is nothing to report or because of an error in *pSt.
        buf.resize(len);
        return buf;
    }

    // Same scheme as modDiff, but always for mAr. This call has no status, so a refusal shows only
    // as an empty result.
    Bytes expIdent(uint32_t api, uint16_t slot, uint16_t subslot, uint16_t index, size_t room = 1500)
    {
        Bytes buf(room, 0xEE);
        const uint16_t len = PD_createExpIdentDataBlock(mpPnio, &mAr, api, slot, subslot, index, buf);
        buf.resize(len);
        return buf;
    }

    uint32_t found(const AR_T* pAR, uint32_t api, uint16_t slot, uint16_t subslot, PN_EXP_LEVEL_T level)
    {
        // A start value no test expects, so a search that leaves the count unwritten cannot pass
        // for 0 or 1. The four index pointers may be null.
        uint32_t cnt = 99;
        EXPECT_EQ(PD_expSearchByIdentifier(mpPnio, pAR, api, slot, subslot, level, nullptr, nullptr, nullptr, nullptr,
                                           &cnt),
                  IOD_OK);
        return cnt;
    }

    // Gives null after a failed lookup. The EXPECT records the failure but does not stop the test,
    // so ask only for slots the model has.
    SLOT_T* slot(uint32_t api, uint16_t nr)
    {
        SLOT_T* p = nullptr;
        EXPECT_EQ(PD_getSlot(mpPnio, api, nr, &p), IOD_OK);
        return p;
    }
    SUBSLOT_T* sub(uint32_t api, uint16_t s, uint16_t nr)
    {
        SUBSLOT_T* p = nullptr;
        EXPECT_EQ(PD_getSubSlot(mpPnio, api, s, nr, &p), IOD_OK);
        return p;
    }

    CbRec modCb(uint16_t slotNr, uint32_t ident, AR_T* pAR = nullptr) const
    {
        // The announcement of a module in API 0. The const_cast is needed because the method is
        // const while CbRec holds the plain pointer that the callback delivers.
        return {(pAR != nullptr) ? pAR : const_cast<AR_T*>(&mAr), 0, slotNr, 0, ident, 0, IND_MOD};
    }
    CbRec subCb(uint16_t slotNr, uint16_t subNr, uint32_t mod, uint32_t ident) const
    {
        return {const_cast<AR_T*>(&mAr), 0, slotNr, subNr, mod, ident, IND_SUBMOD};
    }

    // The sample's second input submodule, plugged in subslot 2 of slot 1.
    void secondSubslot()
    {
        ASSERT_EQ(IOD_devNewSubModule(mpPnio, 0x30, 2, PN_INPUT, 4, 0, MANU_GEN), IOD_OK);
        ASSERT_EQ(IOD_devNewSubSlot(mpPnio, 0, 1, 2, MANU_GEN), IOD_OK);
        ASSERT_EQ(IOD_plugSubModule(mpPnio, 0, 1, 2, 0x30, 2), IOD_OK);
    }

    PN_INSTANCE_T* mpPnio = nullptr;
    AR_T mAr = pnTestExpAr(0, 0xA1);
};

// The sample's configuration with one change.
std::vector<PnExpMod> sampleWith(const std::function<void(std::vector<PnExpMod>&)>& change)
{
    // A fresh copy for each change, so the table rows do not affect one another.
    std::vector<PnExpMod> mods = pnTestExpSample();
    change(mods);
    return mods;
}

// ---------------------------------------------------------------------------
// ExpectedSubmoduleBlockReq

TEST_F(PnExp, SampleConfigurationIsRecordedAnnouncedAndGood)
{
    ERROR_STATUS_T st = kNoError;
    pnTestLogStart();
    // The plugged model is the sample itself, so this is the reference for the tests that change
    // one thing.
    ASSERT_EQ(process(pnTestExpBlock(pnTestExpSample()), &st), IOD_OK);
    EXPECT_EQ(st, kNoError);
    // Per module, then per submodule, in entry order.
    const std::vector<CbRec> want = {
        modCb(0, 1),        subCb(0, 1, 1, 1), subCb(0, 0x8000, 1, 0x8000), subCb(0, 0x8001, 1, 0x8001),
        modCb(1, 0x30),     subCb(1, 1, 0x30, 1),
        modCb(2, 0x31),     subCb(2, 1, 0x31, 1),
    };
    EXPECT_EQ(gCbs, want);
    EXPECT_TRUE(gOtherCbs.empty());
    for (uint16_t s : {0, 1, 2}) {
        EXPECT_EQ(slot(0, s)->state, SLOT_GOOD) << s;
        EXPECT_EQ(slot(0, s)->pAR, &mAr) << s;
    }
    for (SUBSLOT_T* p : {sub(0, 0, 1), sub(0, 0, 0x8000), sub(0, 0, 0x8001), sub(0, 1, 1), sub(0, 2, 1)}) {
        EXPECT_EQ(p->state, SUB_GOOD) << p->number;
        EXPECT_EQ(p->pAR, &mAr) << p->number;
    }
    EXPECT_EQ(found(&mAr, 0, 0, 0x8001, PN_EXP_LEVEL_SUBSLOT), 1u);
    EXPECT_EQ(found(&mAr, 0, 2, 0, PN_EXP_LEVEL_SLOT), 1u);
    // A matching configuration must pass without a warning or an error in the log, since the fault
    // tests rely on the warning as a sign of refusal.
    for (const PnLogLine& l : pnTestLogTake()) {
        EXPECT_NE(l.level, 'W') << l.text;
        EXPECT_NE(l.level, 'E') << l.text;
    }
    // Nothing differs: no ModuleDiffBlock.
    EXPECT_EQ(modDiff(&mAr).size(), 0u);
}

// Faulty blocks: the first failing field in the order of the checks, and
// nothing recorded or announced.
struct VerifyCase {
    const char* name;
    Bytes block;
    // The field expected in the last status byte, also the second number in the warning.
    uint8_t code2;
    std::function<void(PnExp&)> setup = nullptr;
};
// Gives gtest a readable row in place of the raw bytes of the structure.
void PrintTo(const VerifyCase& c, std::ostream* os)
{
    pnTestPrintRow(c, os);
}
class PnExpVerify : public PnExp, public testing::WithParamInterface<VerifyCase> {};

// Bytes after the block, where the next block of the request would start.
Bytes withTail(Bytes b, size_t n)
{
    // Needed where BlockLength is raised by one: without the extra byte the block would also end
    // too early, and the row could not show that the missing API is reported before the wrong
    // length.
    b.insert(b.end(), n, 0);
    return b;
}

using Mods = std::vector<PnExpMod>&;
// Most rows change one field of the sample and expect that field's number. The rows with two
// faults fix the order of the checks: a bad version or a missing API is reported ahead of a wrong
// block length.
const VerifyCase kVerifyCases[] = {
    {"version high", pnTestExpBlock(pnTestExpSample(), {.verHigh = 2}), 2},
    {"version low before a wrong length", pnTestExpBlock(pnTestExpSample(), {.verLow = 1, .lenDelta = 3}), 3},
    {"no API", pnTestExpBlock({}), 4},
    {"no API before a wrong length", withTail(pnTestExpBlock({}, {.lenDelta = 1}), 1), 4},
    {"API absent", pnTestExpBlock(sampleWith([](Mods m) { m[1].api = 1; })), 5},
    {"slot absent", pnTestExpBlock(sampleWith([](Mods m) { m[2].slot = 9; })), 6},
    {"slot 0x8000", pnTestExpBlock(sampleWith([](Mods m) { m[2].slot = 0x8000; })), 6},
    {"module ident 0", pnTestExpBlock(sampleWith([](Mods m) { m[1].ident = 0; })), 7},
    {"module properties", pnTestExpBlock(sampleWith([](Mods m) { m[1].props = 1; })), 8},
    {"no submodule", pnTestExpBlock(sampleWith([](Mods m) { m[1].subs.clear(); })), 9},
    {"subslot absent", pnTestExpBlock(sampleWith([](Mods m) { m[1].subs[0].subslot = 2; })), 10},
    {"interface subslot in API 1", pnTestExpBlock({{1, 1, 0x30, {{0x8001, 1, 1, {{1, 64}}}}}}), 10,
     [](PnExp& t) { ASSERT_EQ(IOD_devNewSubSlot(t.mpPnio, 1, 1, 0x8001, AUTO_GEN), IOD_OK); }},
    {"length 1440", pnTestExpBlock(sampleWith([](Mods m) { m[1].subs[0].descs[0].len = 1440; })), 14},
    {"input length differs", pnTestExpBlock(sampleWith([](Mods m) { m[1].subs[0].descs[0].len = 32; })), 14},
    {"output length differs", pnTestExpBlock(sampleWith([](Mods m) { m[2].subs[0].descs[0].len = 63; })), 14},
    {"IOPS length", pnTestExpBlock(sampleWith([](Mods m) { m[1].subs[0].descs[0].lenIops = 0; })), 15},
    {"IOCS length", pnTestExpBlock(sampleWith([](Mods m) { m[1].subs[0].descs[0].lenIocs = 2; })), 16},
    {"IOPS before IOCS", pnTestExpBlock(sampleWith([](Mods m) {
         // Both lengths are wrong, and 15, the IOPS length, has to win over 16, the IOCS length.
         m[1].subs[0].descs[0].lenIocs = 2;
         m[1].subs[0].descs[0].lenIops = 2;
     })),
     15},
    {"first fault wins", pnTestExpBlock(sampleWith([](Mods m) {
         // Within one entry the slot, 6, comes before the module ident, 7. Here the bad ident is
         // in the second entry and the bad slot in the third, so 7 is expected: the entries are
         // checked one after the other.
         m[1].ident = 0;
         m[2].slot = 9;
     })),
     7},
    {"length one more", pnTestExpBlock(pnTestExpSample(), {.lenDelta = 1}), 1},
    {"length one less", pnTestExpBlock(pnTestExpSample(), {.lenDelta = -1}), 1},
    {"length below the versions", pnTestExpBlock(pnTestExpSample(), {.lenDelta = -85}), 1},
    {"more APIs than entries", pnTestExpBlock(pnTestExpSample(), {.cntApis = 4}), 1},
    {"more submodules than entries", pnTestExpBlock(sampleWith([](Mods m) { m[2].cntSubs = 2; })), 1},
    {"second data description missing", pnTestExpBlock(sampleWith([](Mods m) { m[2].subs[0].props = 3; })), 1},
};

TEST_P(PnExpVerify, FirstFieldReportedNothingRecorded)
{
    const VerifyCase& c = GetParam();
    // Some faults need a changed device model, such as the subslot created in API 1. This has to
    // happen before the block is processed.
    if (c.setup) {
        c.setup(*this);
    }
    ERROR_STATUS_T st = kNoError;
    pnTestLogStart();
    EXPECT_EQ(process(c.block, &st), IOD_ERROR_SET);
    EXPECT_EQ(st, expErr(c.code2));
    EXPECT_TRUE(gCbs.empty());
    // A search at relation level finds nothing, so not even the entry for the controller was
    // taken. The block is judged as a whole before anything is recorded.
    EXPECT_EQ(found(&mAr, 0, 0, 0, PN_EXP_LEVEL_AR), 0u);
    EXPECT_EQ(slot(0, 1)->pAR, nullptr);
    const std::vector<PnLogLine> log = pnTestLogTake();
    ASSERT_FALSE(log.empty());
    // The refusal is the last line logged. For code2 7 it ends in "3, 7".
    EXPECT_EQ(log.back().level, 'W');
    EXPECT_EQ(log.back().text, "Error in ExpectedSubmoduleBlockReq: 3, " + std::to_string(c.code2));
}
INSTANTIATE_TEST_SUITE_P(Blocks, PnExpVerify, testing::ValuesIn(kVerifyCases), pnTestRowName<VerifyCase>);

// Lengths the verify pass does not compare.
TEST_F(PnExp, LengthsAreComparedOnlyWithAPluggedSubmoduleOfThatDirection)
{
    // Creates subslot 2 but plugs nothing into it, so its expected 32 bytes have no real length to
    // be compared with. In slot 2 the plugged submodule has output alone: the input length 7 goes
    // unchecked, while the output length 64 has to fit.
    ASSERT_EQ(IOD_devNewSubSlot(mpPnio, 0, 1, 2, MANU_GEN), IOD_OK);
    // An empty subslot after a plugged one; an output description for an input submodule.
    const Bytes block = pnTestExpBlock({{0, 1, 0x30, {{1, 1, 1, {{1, 64}}}, {2, 1, 1, {{1, 32}}}}},
                                        {0, 2, 0x31, {{1, 1, 3, {{1, 7}, {2, 64}}}}}});
    ERROR_STATUS_T st = kNoError;
    EXPECT_EQ(process(block, &st), IOD_OK);
    EXPECT_EQ(st, kNoError);
    // The block is accepted, and the empty subslot shows in the states instead: the subslot has no
    // submodule, and the slot drops from good to proper module.
    EXPECT_EQ(sub(0, 1, 2)->state, SUB_NO_SUBMODULE);
    EXPECT_EQ(slot(0, 1)->state, SLOT_PROPER_MODULE);
}

// Every block cut short, at every byte: with BlockLength telling the cut
// and with BlockLength running past the bytes there are.
TEST_F(PnExp, TruncationAnywhereIsABlockLengthFault)
{
    const Bytes whole = pnTestExpBlock(pnTestExpSample());
    // Stops one byte short of the whole, so no pass through the loop offers a complete block.
    for (size_t cut = 0; cut < whole.size(); cut++) {
        for (bool lenTellsCut : {true, false}) {
            SCOPED_TRACE(std::to_string(cut) + (lenTellsCut ? " length of the cut" : " length of the whole"));
            // An exact copy: a read past it is caught by the sanitizers.
            Bytes block(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            // The length field occupies bytes 2 and 3. Cuts below 4 do not contain it whole, so
            // both variants offer the same bytes there. A cut at 10 writes a BlockLength of 6.
            if (lenTellsCut && cut >= 4) {
                block[2] = static_cast<uint8_t>((cut - 4) >> 8);
                block[3] = static_cast<uint8_t>(cut - 4);
            }
            ERROR_STATUS_T st = kNoError;
            EXPECT_EQ(process(block, &st), IOD_ERROR_SET);
            EXPECT_EQ(st, expErr(1));
            EXPECT_TRUE(gCbs.empty());
        }
    }
    // One search after the loop is enough: had any of the cuts recorded something, the relation
    // would still be there.
    EXPECT_EQ(found(&mAr, 0, 0, 0, PN_EXP_LEVEL_AR), 0u);
    // Bytes after the block belong to the next one.
    Bytes more = whole;
    more.insert(more.end(), {0x01, 0x02, 0x00, 0x10});
    EXPECT_EQ(process(more), IOD_OK);
}

TEST_F(PnExp, NoRelationIsRefusedBeforeAnythingIsRead)
{
    ERROR_STATUS_T st = kNoError;
    // The block itself is good, so the error can come only from the missing relation. The status
    // stays untouched, because there is nothing in the block to blame.
    EXPECT_EQ(PD_processExpSubModBlock(mpPnio, nullptr, pnTestExpBlock(pnTestExpSample()), &st), IOD_NULLPTR_ERR);
    EXPECT_EQ(st, kNoError);
    EXPECT_TRUE(gCbs.empty());
    // The flag is read directly, since a search needs a relation and could not show an entry taken
    // for none.
    EXPECT_EQ(mpPnio->pdev.pExpectedARs[0].used, OXEL_FALSE);
    EXPECT_EQ(PD_expAddElementByIdentifier(mpPnio, nullptr, 0, 1, 0, 0x30, 0, PN_EXP_LEVEL_SLOT), IOD_NULLPTR_ERR);
    EXPECT_EQ(mpPnio->pdev.pExpectedARs[0].used, OXEL_FALSE);
}

// The state pass: a submodule of a matching module is judged by its own
// ident; after a failed module comparison none of its submodules is good.
struct StateCase {
    const char* name;
    std::vector<PnExpSub> subs;  // expected in slot 1
    uint32_t modIdent;
    // What the application declared for subslot 1 beforehand. It matters only when the plugged
    // submodule is not the expected one: on a matching one the subslot stays good.
    bool substAppl1;             // application state SUBST for subslot 1
    bool pullSlot;               // slot 1 empty
    // The state kept in the slot, which is not always the one sent: another module without any
    // substitute is SLOT_SUBSTITUTE here but goes out as wrong module, 1, in the ModuleDiffBlock.
    SLOT_STATE_T slotState;
    SUBSLOT_STATE_T sub1;
    SUBSLOT_STATE_T sub2;
};
void PrintTo(const StateCase& c, std::ostream* os)
{
    pnTestPrintRow(c, os);
}
class PnExpState : public PnExp, public testing::WithParamInterface<StateCase> {};

// The four differ in the ident but name the lengths of the plugged submodules, 64 bytes in subslot
// 1 and 4 in subslot 2. Another length would be refused with 14 before the state pass runs.
const PnExpSub kWrong1 = {1, 2, 1, {{1, 64}}};   // plugged: submodule 1
const PnExpSub kRight1 = {1, 1, 1, {{1, 64}}};
const PnExpSub kRight2 = {2, 2, 1, {{1, 4}}};
const PnExpSub kWrong2 = {2, 1, 1, {{1, 4}}};
// The rows with a wrong and a right submodule come in both orders, so a result carried over from
// one submodule to the next would show. With another module, even a submodule with the right ident
// is wrong.
const StateCase kStateCases[] = {
    {"all good", {kRight1, kRight2}, 0x30, false, false, SLOT_GOOD, SUB_GOOD, SUB_GOOD},
    {"wrong then correct", {kWrong1, kRight2}, 0x30, false, false, SLOT_PROPER_MODULE, SUB_WRONG_SUBMODULE,
     SUB_GOOD},
    {"correct then wrong", {kRight1, kWrong2}, 0x30, false, false, SLOT_PROPER_MODULE, SUB_GOOD,
     SUB_WRONG_SUBMODULE},
    {"substituted then correct", {kWrong1, kRight2}, 0x30, true, false, SLOT_SUBSTITUTE, SUB_SUBSTITUTE, SUB_GOOD},
    {"substitute state on a good one", {kRight1, kRight2}, 0x30, true, false, SLOT_GOOD, SUB_GOOD, SUB_GOOD},
    {"other module", {kRight1, kRight2}, 0x32, false, false, SLOT_SUBSTITUTE, SUB_WRONG_SUBMODULE,
     SUB_WRONG_SUBMODULE},
    {"other module substituted", {kRight1, kRight2}, 0x32, true, false, SLOT_SUBSTITUTE, SUB_SUBSTITUTE,
     SUB_WRONG_SUBMODULE},
    {"empty slot", {kRight1, kRight2}, 0x30, false, true, SLOT_NO_MODULE, SUB_NO_SUBMODULE, SUB_NO_SUBMODULE},
};

TEST_P(PnExpState, SubmoduleOfAMatchingModuleJudgedByItsOwnIdent)
{
    const StateCase& c = GetParam();
    // Before the pull below, so that in the empty-slot row both subslots exist and both end up
    // without a submodule.
    secondSubslot();
    // Set before the block, because the state pass reads it while it judges the submodule.
    sub(0, 1, 1)->stateAppl = c.substAppl1 ? SUB_SUBSTITUTE : SUB_GOOD;
    if (c.pullSlot) {
        ASSERT_EQ(IOD_pullModule(mpPnio, 0, 1), IOD_OK);
    }
    ERROR_STATUS_T st = kNoError;
    ASSERT_EQ(process(pnTestExpBlock({{0, 1, c.modIdent, c.subs}}), &st), IOD_OK);
    EXPECT_EQ(slot(0, 1)->state, c.slotState);
    EXPECT_EQ(sub(0, 1, 1)->state, c.sub1);
    EXPECT_EQ(sub(0, 1, 2)->state, c.sub2);
}
INSTANTIATE_TEST_SUITE_P(Slots, PnExpState, testing::ValuesIn(kStateCases), pnTestRowName<StateCase>);

TEST_F(PnExp, ModuleMismatchIsLoggedWithSlotAndIdents)
{
    pnTestLogStart();
    // Module 0x32 is expected with input and output while the plugged 0x30 has input alone, so the
    // verify pass compares one length and the mismatch is left to the state pass. That is a
    // warning and not a refusal.
    ASSERT_EQ(process(pnTestExpBlock({{0, 1, 0x32, {{1, 1, 3, {{1, 64}, {2, 64}}}}}})), IOD_OK);
    bool seen = false;
    for (const PnLogLine& l : pnTestLogTake()) {
        seen = seen || (l.level == 'W' && l.text == "module doesn't match slot: 1, actual: 0x30, target: 0x32");
    }
    EXPECT_TRUE(seen);
}

// The application may plug what the controller expects while it is told.
TEST_F(PnExp, CallbackMayPlugTheExpectedModule)
{
    gOnCb = [](PN_INSTANCE_T* p, const CbRec& r) {
        // Reacts to the module's announcement, which comes before any comparison. The plugged 0x30
        // is replaced by 0x32 here, and the later state pass finds a match.
        if (r.ind == IND_MOD && r.slot == 1 && r.mod == 0x32) {
            // EXPECT and not ASSERT, since ASSERT needs a function returning void and this one
            // returns the answer.
            EXPECT_EQ(IOD_pullModule(p, 0, 1), IOD_OK);
            EXPECT_EQ(IOD_plugSubModule(p, 0, 1, 1, 0x32, 1), IOD_OK);
        }
        return IOD_OK;
    };
    ASSERT_EQ(process(pnTestExpBlock({{0, 1, 0x32, {{1, 1, 3, {{1, 64}, {2, 64}}}}}})), IOD_OK);
    EXPECT_EQ(slot(0, 1)->state, SLOT_GOOD);
    EXPECT_EQ(sub(0, 1, 1)->state, SUB_GOOD);
    EXPECT_EQ(modDiff(&mAr).size(), 0u);
}

// A delayed answer stops the walk at its entry; the state pass does not run,
// and the relation's removal frees what was recorded.
TEST_F(PnExp, DelayedAnswerStopsTheWalk)
{
    gOnCb = [](PN_INSTANCE_T*, const CbRec& r) {
        return (r.ind == IND_SUBMOD && r.slot == 1) ? PN_OK_DELAYED : IOD_OK;
    };
    ERROR_STATUS_T st = kNoError;
    const Bytes block = pnTestExpBlock(sampleWith([](std::vector<PnExpMod>& m) {
        // The plugged module is still 0x30. This mismatch is what makes it visible whether the
        // state pass ran.
        m[1].ident = 0x32;
        m[1].subs[0] = {1, 1, 3, {{1, 64}, {2, 64}}};
    }));
    EXPECT_EQ(process(block, &st), PN_OK_DELAYED);
    EXPECT_EQ(st, kNoError);
    // The head module with its three submodules, then module and submodule of slot 1. The delayed
    // answer is to the sixth, and slot 2 is not announced.
    ASSERT_EQ(gCbs.size(), 6u);
    EXPECT_EQ(gCbs.back(), subCb(1, 1, 0x32, 1));
    // A state pass would have found 0x32 expected against 0x30 plugged and changed this state.
    EXPECT_EQ(slot(0, 1)->state, SLOT_GOOD);  // no state pass
    EXPECT_EQ(found(&mAr, 0, 2, 0, PN_EXP_LEVEL_SLOT), 0u);
    EXPECT_EQ(PD_expRemoveAR(mpPnio, &mAr), IOD_OK);
    EXPECT_EQ(found(&mAr, 0, 0, 0, PN_EXP_LEVEL_AR), 0u);

    // A delayed answer to an entry that failed to be recorded is no delay.
    renew([](PN_INSTANCE_CFG_T& c) { c.numSlotMax = 1; });
    gOnCb = [](PN_INSTANCE_T*, const CbRec&) { return PN_OK_DELAYED; };
    EXPECT_EQ(process(pnTestExpBlock({{0, 1, 0x30, {{1, 1, 1, {{1, 64}}}}}, {0, 2, 0x31, {{1, 1, 2, {{2, 64}}}}}}),
                      &st),
              PN_OK_DELAYED);
    // Just the module of slot 1: the delay it was answered with ends the walk before its submodule
    // and before slot 2.
    ASSERT_EQ(gCbs.size(), 1u);
}

// Configure and state faults leave what was recorded before them.
TEST_F(PnExp, ConfigureAndStateFaultsKeepWhatWasRecorded)
{
    // Every relation entry held by others: the module is announced, then refused.
    for (uint8_t a = 0; a < mpPnio->pCfg->numArMax; a++) {
        AR_T x = mAr;
        // Relations are told apart by their UUID. 0x10 and upwards stay clear of the 0xA1 that
        // begins the one under test, so with the default of two entries both go to strangers.
        x.arUUID[0] = static_cast<uint8_t>(0x10 + a);
        ASSERT_EQ(PD_expAddElementByIdentifier(mpPnio, &x, 0, 0, 0, 0, 0, PN_EXP_LEVEL_AR), IOD_OK);
    }
    ERROR_STATUS_T st = kNoError;
    EXPECT_EQ(process(pnTestExpBlock(pnTestExpSample()), &st), IOD_ERROR_SET);
    // The fault is reported on the slot field: the relation entry is taken together with the first
    // module, after that module was announced.
    EXPECT_EQ(st, expErr(6));
    EXPECT_EQ(gCbs, std::vector<CbRec>{modCb(0, 1)});

    // No free subslot entry: the third head submodule is refused unannounced.
    renew([](PN_INSTANCE_CFG_T& c) { c.numSubslotMax = 2; });
    st = kNoError;
    EXPECT_EQ(process(pnTestExpBlock(pnTestExpSample()), &st), IOD_ERROR_SET);
    // For a submodule the entry is taken before the announcement, the reverse of a module. The
    // refused third one therefore does not appear in the list below.
    EXPECT_EQ(st, expErr(10));
    EXPECT_EQ(gCbs, (std::vector<CbRec>{modCb(0, 1), subCb(0, 1, 1, 1), subCb(0, 0x8000, 1, 0x8000)}));
    EXPECT_EQ(found(&mAr, 0, 0, 0x8000, PN_EXP_LEVEL_SUBSLOT), 1u);
    EXPECT_EQ(sub(0, 0, 0x8000)->pAR, &mAr);

    // No free slot entry: the third module is announced, then refused.
    renew([](PN_INSTANCE_CFG_T& c) { c.numSlotMax = 2; });
    st = kNoError;
    EXPECT_EQ(process(pnTestExpBlock(pnTestExpSample()), &st), IOD_ERROR_SET);
    EXPECT_EQ(st, expErr(6));
    // Four for the head, two for slot 1 and one for the module of slot 2. A module is announced
    // first and recorded afterwards, so the refused one is in the list.
    ASSERT_EQ(gCbs.size(), 7u);
    EXPECT_EQ(gCbs.back(), modCb(2, 0x31));
    EXPECT_EQ(found(&mAr, 0, 1, 1, PN_EXP_LEVEL_SUBSLOT), 1u);

    // Shared input while another controller forbids takeover: the state pass refuses it.
    renew(nullptr);
    AR_T* pOther = other();
    ASSERT_EQ(process(pnTestExpBlock({{0, 2, 0x31, {{1, 1, 2, {{2, 64}}}}}}), nullptr, pOther), IOD_OK);
    // Drops the announcements made for the other controller, so the count below covers this block
    // alone.
    gCbs.clear();
    st = kNoError;
    // The other relation holds slot 2 and this block asks for slot 1, so the refusal comes from
    // the relation itself and not from a shared subslot.
    EXPECT_EQ(process(pnTestExpBlock({{0, 1, 0x30, {{1, 1, 5, {{1, 64}}}}}}), &st), IOD_ERROR_SET);
    EXPECT_EQ(st, expErr(12));
    // Module and submodule were announced and recorded before the state pass refused the input,
    // and both stay recorded.
    EXPECT_EQ(gCbs.size(), 2u);
    EXPECT_EQ(found(&mAr, 0, 1, 1, PN_EXP_LEVEL_SUBSLOT), 1u);
    // Allowed takeover: shared input is fine.
    renew(nullptr);
    pOther = other(PN_AR_PROP_SUPERVISOR_TO_ALLOW);
    ASSERT_EQ(process(pnTestExpBlock({{0, 2, 0x31, {{1, 1, 2, {{2, 64}}}}}}), nullptr, pOther), IOD_OK);
    EXPECT_EQ(process(pnTestExpBlock({{0, 1, 0x30, {{1, 1, 5, {{1, 64}}}}}})), IOD_OK);
}

// Slots and subslots another controller holds locked keep their owner.
TEST_F(PnExp, LockedElementsKeepTheirOwner)
{
    AR_T* pOther = other();
    // The other controller connects first and owns slot 1. The second connect is accepted all the
    // same and takes over just what is not locked.
    ASSERT_EQ(process(pnTestExpBlock({{0, 1, 0x30, {{1, 1, 1, {{1, 64}}}}}}), nullptr, pOther), IOD_OK);
    ASSERT_EQ(process(pnTestExpBlock(pnTestExpSample())), IOD_OK);
    EXPECT_EQ(slot(0, 1)->pAR, pOther);
    EXPECT_EQ(sub(0, 1, 1)->pAR, pOther);
    EXPECT_EQ(slot(0, 2)->pAR, &mAr);
}

// ---------------------------------------------------------------------------
// Searching, adding, locks and removal

TEST_F(PnExp, AddKeepsWhatExistsAndReportsWhatIsFull)
{
    EXPECT_EQ(PD_expAddElementByIdentifier(mpPnio, &mAr, 0, 1, 1, 0x30, 1, PN_EXP_LEVEL_SUBSLOT), IOD_OK);
    // An add at subslot level creates the levels above it as well. For elements that exist it
    // succeeds but keeps the old idents: 0x99 and 9 are dropped.
    EXPECT_EQ(PD_expAddElementByIdentifier(mpPnio, &mAr, 0, 1, 1, 0x99, 9, PN_EXP_LEVEL_SUBSLOT), IOD_OK);
    const PN_EXP_SLOT_T& s = mpPnio->pdev.pExpectedARs[0].pApi[0].pSlot[0];
    EXPECT_EQ(s.identNumber, 0x30u);
    EXPECT_EQ(s.pSubslot[0].identNumber, 1u);
    EXPECT_EQ(s.pSubslot[1].used, OXEL_FALSE);

    // Defaults: 1 API, 3 slots, 6 subslots, 2 relations.
    EXPECT_EQ(PD_expAddElementByIdentifier(mpPnio, &mAr, 1, 0, 0, 0, 0, PN_EXP_LEVEL_API), IOD_EXP_NO_FREE_API);
    EXPECT_EQ(PD_expAddElementByIdentifier(mpPnio, &mAr, 0, 2, 0, 1, 0, PN_EXP_LEVEL_SLOT), IOD_OK);
    EXPECT_EQ(PD_expAddElementByIdentifier(mpPnio, &mAr, 0, 3, 0, 1, 0, PN_EXP_LEVEL_SLOT), IOD_OK);
    EXPECT_EQ(PD_expAddElementByIdentifier(mpPnio, &mAr, 0, 4, 0, 1, 0, PN_EXP_LEVEL_SLOT), IOD_EXP_NO_FREE_SLOT);
    // Subslot 1 is there already, so 2 to 6 fill the six entries of this slot and 7 is refused.
    // Slots work the same way: 1, 2 and 3 fit, 4 does not.
    for (uint16_t n = 2; n <= 6; n++) {
        EXPECT_EQ(PD_expAddElementByIdentifier(mpPnio, &mAr, 0, 1, n, 0x30, 1, PN_EXP_LEVEL_SUBSLOT), IOD_OK);
    }
    EXPECT_EQ(PD_expAddElementByIdentifier(mpPnio, &mAr, 0, 1, 7, 0x30, 1, PN_EXP_LEVEL_SUBSLOT),
              IOD_EXP_NO_FREE_SUBSLOT);
    AR_T x = mAr;
    x.arUUID[0] = 1;
    EXPECT_EQ(PD_expAddElementByIdentifier(mpPnio, &x, 0, 0, 0, 0, 0, PN_EXP_LEVEL_AR), IOD_OK);
    // mAr holds the first relation entry and the UUID beginning with 1 the second, so this third
    // one finds none.
    x.arUUID[0] = 2;
    EXPECT_EQ(PD_expAddElementByIdentifier(mpPnio, &x, 0, 0, 0, 0, 0, PN_EXP_LEVEL_AR), IOD_EXP_NO_FREE_AR);
}

TEST_F(PnExp, SearchWritesIndicesOfTheLevelsThatMatched)
{
    ASSERT_EQ(PD_expAddElementByIdentifier(mpPnio, &mAr, 0, 1, 1, 0x30, 1, PN_EXP_LEVEL_SUBSLOT), IOD_OK);
    ASSERT_EQ(PD_expAddElementByIdentifier(mpPnio, &mAr, 0, 2, 4, 0x31, 1, PN_EXP_LEVEL_SUBSLOT), IOD_OK);
    // The start values show which indices a search wrote.
    uint32_t idx[4] = {77, 77, 77, 77};
    uint32_t cnt = 99;
    EXPECT_EQ(PD_expSearchByIdentifier(mpPnio, &mAr, 0, 2, 4, PN_EXP_LEVEL_SUBSLOT, &idx[0], &idx[1], &idx[2],
                                       &idx[3], &cnt),
              IOD_OK);
    EXPECT_EQ(cnt, 1u);
    // Relation, API, slot and subslot entry. These are positions in the tables and not the numbers
    // searched for: slot 2 was added second and is at index 1, its subslot 4 is at index 0.
    EXPECT_EQ(std::vector<uint32_t>(idx, idx + 4), (std::vector<uint32_t>{0, 0, 1, 0}));
    // Slot found, subslot not: the subslot index stays as it was.
    idx[3] = 77;
    EXPECT_EQ(PD_expSearchByIdentifier(mpPnio, &mAr, 0, 2, 5, PN_EXP_LEVEL_SUBSLOT, &idx[0], &idx[1], &idx[2],
                                       &idx[3], &cnt),
              IOD_OK);
    // Not finding the element is still IOD_OK, so a caller has to look at the count. The indices
    // of the upper levels are written even so.
    EXPECT_EQ(cnt, 0u);
    EXPECT_EQ(idx[2], 1u);
    EXPECT_EQ(idx[3], 77u);
    EXPECT_EQ(found(nullptr, 0, 0, 0, PN_EXP_LEVEL_AR), 0u);
    EXPECT_EQ(found(&mAr, 1, 0, 0, PN_EXP_LEVEL_API), 0u);
    EXPECT_EQ(found(&mAr, 0, 0, 0, PN_EXP_LEVEL_API), 1u);
}

TEST_F(PnExp, LockedOnlyByAnotherLiveRelationThatForbidsTakeover)
{
    // Its subslot is recorded first, because a lock needs both a live relation and an element that
    // it expects.
    AR_T* pOther = other();
    ASSERT_EQ(PD_expAddElementByIdentifier(mpPnio, pOther, 0, 1, 1, 0x30, 1, PN_EXP_LEVEL_SUBSLOT), IOD_OK);
    struct Case {
        const char* name;
        std::function<void(AR_T&)> change;
        bool locked;
    };
    const Case cases[] = {
        {"live, takeover forbidden", [](AR_T&) {}, true},
        {"takeover allowed", [](AR_T& a) { a.properties = PN_AR_PROP_SUPERVISOR_TO_ALLOW; }, false},
        {"not yet connected", [](AR_T& a) { a.state = CMDEV_W_CIND; }, false},
        {"marked for removal", [](AR_T& a) { a.deleteFlag = OXEL_TRUE; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows change the relation in the table itself. It is copied back after the checks so
        // that each row starts from a live relation forbidding takeover.
        AR_T saved = *pOther;
        c.change(*pOther);
        const OXEL_BOOL_T want = c.locked ? OXEL_TRUE : OXEL_FALSE;
        EXPECT_EQ(PD_expIsElementLocked(mpPnio, &mAr, 0, 1, 1, PN_EXP_LEVEL_SUBSLOT), want);
        EXPECT_EQ(PD_expIsElementLocked(mpPnio, &mAr, 0, 1, 0, PN_EXP_LEVEL_SLOT), want);
        // At relation level the other controller locks as a whole, whatever the element. A subslot
        // or slot that it does not expect, as in the two checks after this, is free.
        EXPECT_EQ(PD_expIsElementLocked(mpPnio, &mAr, 0, 0, 0, PN_EXP_LEVEL_AR), want);
        EXPECT_EQ(PD_expIsElementLocked(mpPnio, &mAr, 0, 1, 2, PN_EXP_LEVEL_SUBSLOT), OXEL_FALSE);
        EXPECT_EQ(PD_expIsElementLocked(mpPnio, &mAr, 0, 2, 0, PN_EXP_LEVEL_SLOT), OXEL_FALSE);
        // A relation never locks itself.
        EXPECT_EQ(PD_expIsElementLocked(mpPnio, pOther, 0, 1, 1, PN_EXP_LEVEL_SUBSLOT), OXEL_FALSE);
        *pOther = saved;
    }
}

TEST_F(PnExp, RemovalFreesTheEntryAndAReusedEntryStartsEmpty)
{
    ASSERT_EQ(PD_expAddElementByIdentifier(mpPnio, &mAr, 0, 1, 1, 0x30, 1, PN_EXP_LEVEL_SUBSLOT), IOD_OK);
    EXPECT_EQ(PD_expRemoveAR(mpPnio, &mAr), IOD_OK);
    EXPECT_EQ(found(&mAr, 0, 0, 0, PN_EXP_LEVEL_AR), 0u);
    pnTestLogStart();
    // A second removal finds nothing, which reports an error and logs the UUID in hex.
    EXPECT_EQ(PD_expRemoveAR(mpPnio, &mAr), IOD_EXP_AR_NOT_FOUND);
    const std::vector<PnLogLine> log = pnTestLogTake();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].level, 'E');
    EXPECT_EQ(log[0].text, "AR [a1a2a3a4a5a6a7a8a9aaabacadaeafb0] not in expected list (not removed)");

    AR_T x = mAr;
    // Differs from the first relation in the last byte of the UUID alone, so a comparison that
    // stops early would take the two for the same.
    x.arUUID[15] = 0;
    ASSERT_EQ(PD_expAddElementByIdentifier(mpPnio, &x, 0, 2, 0, 0x31, 0, PN_EXP_LEVEL_SLOT), IOD_OK);
    // The freed entry held slot 1 with subslot 1. The new relation, which records slot 2, must not
    // find those remains.
    EXPECT_EQ(found(&x, 0, 1, 1, PN_EXP_LEVEL_SUBSLOT), 0u);
    EXPECT_EQ(found(&x, 0, 1, 0, PN_EXP_LEVEL_SLOT), 0u);
    EXPECT_EQ(found(&x, 0, 2, 0, PN_EXP_LEVEL_SLOT), 1u);
}

// ---------------------------------------------------------------------------
// ModuleDiffBlock

TEST_F(PnExp, ModuleDiffOfAnIoModuleExpectedInTheInputSlot)
{
    // The input module 0x30 is plugged. The block names that one with its real submodule, not the
    // 0x32 that was expected, so the controller learns what is there.
    ASSERT_EQ(process(pnTestExpBlock(sampleWith([](std::vector<PnExpMod>& m) {
                  m[1].ident = 0x32;
                  m[1].subs[0] = {1, 1, 3, {{1, 64}, {2, 64}}};
              }))),
              IOD_OK);
    const Bytes want = {
        0x81, 0x04, 0x00, 0x1C, 0x01, 0x00,        // header, BlockLength 28
        0x00, 0x01,                                // one API
        0x00, 0x00, 0x00, 0x00, 0x00, 0x01,        // API 0, one module
        0x00, 0x01, 0x00, 0x00, 0x00, 0x30,        // slot 1, plugged module 0x30
        0x00, 0x01, 0x00, 0x01,                    // wrong module, one submodule
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x90, 0x00,  // subslot 1, submodule 1, wrong
    };
    EXPECT_EQ(modDiff(&mAr), want);
    // Room for exactly the block; anything less is refused, never cut.
    EXPECT_EQ(modDiff(&mAr, want.size()), want);
    // Runs through sizes 0 to 31 for a block of 32 bytes. Cut short, the block would carry a
    // BlockLength and counts that do not fit its content.
    for (size_t room = 0; room < want.size(); room++) {
        ERROR_STATUS_T st = kNoError;
        EXPECT_EQ(modDiff(&mAr, room, &st).size(), 0u) << room;
        EXPECT_EQ(st, (ERROR_STATUS_T{0xDB, 0x81, 0x40, 0x07})) << room;
    }
}

// One row per state a controller can see; the walk sets the states.
struct ModDiffCase {
    const char* name;
    // Runs on the fresh instance, after the setup has cleared the fake diagnosis and before the
    // block sets the states. It is empty where the sample model will do.
    std::function<void(PnExp&)> before;  // model changes before the connect
    std::vector<PnExpMod> mods;
    std::vector<MdApi> want;              // empty: no block
};
void PrintTo(const ModDiffCase& c, std::ostream* os)
{
    pnTestPrintRow(c, os);
}
class PnExpModDiff : public PnExp, public testing::WithParamInterface<ModDiffCase> {};

// Good elements are left out unless their slot counts as substitute or wrong. The rows show the
// module states: 0 none, 1 wrong, 2 proper, 3 substitute. A submodule's state adds up from its
// parts: 0x8000 with diagnosis 0x0060 reads 0x8060.
const ModDiffCase kModDiffCases[] = {
    {"wrong submodule in a good slot", nullptr, sampleWith([](Mods m) { m[2].subs[0].ident = 2; }),
     {{0, {{2, 0x31, 2, {{1, 1, 0x9000}}}}}}},
    {"substituted submodule", [](PnExp& t) { t.sub(0, 2, 1)->stateAppl = SUB_SUBSTITUTE; },
     sampleWith([](Mods m) { m[2].subs[0].ident = 2; }), {{0, {{2, 0x31, 3, {{1, 1, 0x8800}}}}}}},
    {"empty expected slot", [](PnExp& t) { ASSERT_EQ(IOD_pullModule(t.mpPnio, 0, 2), IOD_OK); }, pnTestExpSample(),
     {{0, {{2, 0, 0, {}}}}}},
    {"expected subslot empty", [](PnExp& t) { ASSERT_EQ(IOD_devNewSubSlot(t.mpPnio, 0, 1, 2, MANU_GEN), IOD_OK); },
     sampleWith([](Mods m) { m[1].subs.push_back({2, 2, 1, {{1, 4}}}); }),
     {{0, {{1, 0x30, 2, {{2, 0, 0x9800}}}}}}},
    {"substitute slot reports its good subslots too",
     [](PnExp& t) {
         // Subslot 2 matches, but the substitute in subslot 1 makes the whole slot a substitute.
         // The slot then lists both, the good one as 0x8000.
         t.secondSubslot();
         t.sub(0, 1, 1)->stateAppl = SUB_SUBSTITUTE;
     },
     sampleWith([](Mods m) {
         m[1].subs[0].ident = 2;
         m[1].subs.push_back({2, 2, 1, {{1, 4}}});
     }),
     {{0, {{1, 0x30, 3, {{1, 1, 0x8800}, {2, 2, 0x8000}}}}}}},
    {"other module", nullptr, sampleWith([](Mods m) { m[1].ident = 0x32; }),
     {{0, {{1, 0x30, 1, {{1, 1, 0x9000}}}}}}},
    {"other module substituted", [](PnExp& t) { t.sub(0, 1, 1)->stateAppl = SUB_SUBSTITUTE; },
     sampleWith([](Mods m) { m[1].ident = 0x32; }), {{0, {{1, 0x30, 3, {{1, 1, 0x8800}}}}}}},
    {"other module, one of two submodules substituted",
     [](PnExp& t) {
         // One substitute does not cover the module. With subslot 2 still wrong, the module is
         // reported as wrong, 1, and not as substitute, 3.
         t.secondSubslot();
         t.sub(0, 1, 1)->stateAppl = SUB_SUBSTITUTE;
     },
     sampleWith([](Mods m) {
         m[1].ident = 0x32;
         m[1].subs.push_back({2, 2, 1, {{1, 4}}});
     }),
     {{0, {{1, 0x30, 1, {{1, 1, 0x8800}, {2, 2, 0x9000}}}}}}},
    {"other module with a diagnosis", [](PnExp&) { gDiag = {{0, 1, 1, 0x0040}}; },
     sampleWith([](Mods m) { m[1].ident = 0x32; }), {{0, {{1, 0x30, 1, {{1, 1, 0x9040}}}}}}},
    {"channel diagnosis with maintenance", [](PnExp&) { gDiag = {{0, 1, 1, 0x0060}}; }, pnTestExpSample(),
     {{0, {{1, 0x30, 2, {{1, 1, 0x8060}}}}}}},
    {"diagnosis on an empty subslot",
     [](PnExp& t) {
         // The diagnosis is set for a subslot that has just been emptied. The row expects 0x9800
         // and not 0x9840: without a submodule the diagnosis bits stay out.
         ASSERT_EQ(IOD_pullSubModule(t.mpPnio, 0, 2, 1), IOD_OK);
         gDiag = {{0, 2, 1, 0x0040}};
     },
     pnTestExpSample(), {{0, {{2, 0x31, 2, {{1, 0, 0x9800}}}}}}},
};

TEST_P(PnExpModDiff, BlockAsTheControllerSeesIt)
{
    const ModDiffCase& c = GetParam();
    if (c.before) {
        c.before(*this);
    }
    ASSERT_EQ(process(pnTestExpBlock(c.mods)), IOD_OK);
    EXPECT_EQ(modDiff(&mAr), c.want.empty() ? Bytes{} : modDiffBytes(c.want));
}
INSTANTIATE_TEST_SUITE_P(States, PnExpModDiff, testing::ValuesIn(kModDiffCases), pnTestRowName<ModDiffCase>);

// The output module 0x31 in slot 1, where the relation expects 0x30, is
// reported the same whether it was plugged before the connect or after it:
// its submodule wrong, or a substitute where the application marked it one.
struct OtherModuleCase {
    const char* name;
    bool afterConnect;
    bool substAppl;
    std::vector<MdApi> want;
};
void PrintTo(const OtherModuleCase& c, std::ostream* os)
{
    pnTestPrintRow(c, os);
}
class PnExpOtherModule : public PnExp, public testing::WithParamInterface<OtherModuleCase> {
public:
    // Replaces the input module by 0x31, with submodule 1 in the same subslot. The submodule ident
    // is the expected one, so the difference lies in the module alone. The slot has to be emptied
    // before it can take the other module.
    void plugOther()
    {
        ASSERT_EQ(IOD_pullModule(mpPnio, 0, 1), IOD_OK);
        ASSERT_EQ(IOD_plugSubModule(mpPnio, 0, 1, 1, 0x31, 1), IOD_OK);
    }
};

const OtherModuleCase kOtherModuleCases[] = {
    {"plugged before the connect", false, false, {{0, {{1, 0x31, 1, {{1, 1, 0x9000}}}}}}},
    {"plugged after the connect", true, false, {{0, {{1, 0x31, 1, {{1, 1, 0x9000}}}}}}},
    {"substitute plugged before the connect", false, true, {{0, {{1, 0x31, 3, {{1, 1, 0x8800}}}}}}},
    {"substitute plugged after the connect", true, true, {{0, {{1, 0x31, 3, {{1, 1, 0x8800}}}}}}},
};

TEST_P(PnExpOtherModule, ReportedAsAtTheConnect)
{
    const OtherModuleCase& c = GetParam();
    if (c.substAppl) {
        // Marked before the swap, so in these rows the mark has to outlast the pull and the new
        // plug.
        sub(0, 1, 1)->stateAppl = SUB_SUBSTITUTE;
    }
    if (!c.afterConnect) {
        plugOther();
    }
    // Succeeds in both orders. With 0x31 already plugged there is no input submodule whose length
    // could contradict the block.
    ASSERT_EQ(process(pnTestExpBlock(pnTestExpSample())), IOD_OK);
    if (c.afterConnect) {
        // Shows that nothing differed at the connect. Whatever the later checks find then comes
        // from the plug itself, which has to judge the slot anew without a second block.
        EXPECT_EQ(modDiff(&mAr).size(), 0u);
        plugOther();
    }
    EXPECT_EQ(slot(0, 1)->state, SLOT_SUBSTITUTE);
    EXPECT_EQ(sub(0, 1, 1)->state, c.substAppl ? SUB_SUBSTITUTE : SUB_WRONG_SUBMODULE);
    EXPECT_EQ(modDiff(&mAr), modDiffBytes(c.want));
}
INSTANTIATE_TEST_SUITE_P(States, PnExpOtherModule, testing::ValuesIn(kOtherModuleCases),
                         pnTestRowName<OtherModuleCase>);

// A second controller that forbids takeover locks its own subslots (ARInfo 3)
// and, as a relation, every other one (ARInfo 2).
TEST_F(PnExp, ModuleDiffOfSubslotsLockedByAnotherController)
{
    AR_T* pOther = other();
    // The other controller connects first, so that it owns slot 1 when the full sample arrives.
    ASSERT_EQ(process(pnTestExpBlock({{0, 1, 0x30, {{1, 1, 1, {{1, 64}}}}}}), nullptr, pOther), IOD_OK);
    ASSERT_EQ(process(pnTestExpBlock(pnTestExpSample())), IOD_OK);
    // Each element matches and is listed for its lock alone. ARInfo counts in steps of 0x80: 2
    // gives 0x8100, and 3 gives 0x8180, to which the other controller's own subslot adds a 1.
    const std::vector<MdApi> want = {{0,
                                      {{0, 1, 2, {{1, 1, 0x8100}, {0x8000, 0x8000, 0x8100}, {0x8001, 0x8001, 0x8100}}},
                                       {1, 0x30, 2, {{1, 1, 0x8181}}},
                                       {2, 0x31, 2, {{1, 1, 0x8100}}}}}};
    EXPECT_EQ(modDiff(&mAr), modDiffBytes(want));
    // The other controller expects what it has and nothing locks it.
    EXPECT_EQ(modDiff(pOther).size(), 0u);
    // Takeover allowed: nothing is locked.
    pOther->properties = PN_AR_PROP_SUPERVISOR_TO_ALLOW;
    // No new block was processed in between: the locks are worked out when the ModuleDiffBlock is
    // made, not kept from the connect.
    EXPECT_EQ(modDiff(&mAr).size(), 0u);
}

TEST_F(PnExp, ModuleDiffWithoutExpectedConfiguration)
{
    // Not the no-error value, so the check below shows that all the remaining bytes are written.
    ERROR_STATUS_T st = {0xDB, 0, 0, 0};
    pnTestLogStart();
    EXPECT_EQ(modDiff(&mAr, 100, &st).size(), 0u);
    EXPECT_EQ(st, (ERROR_STATUS_T{0xDB, 0x81, 0x40, 0x05}));
    const std::vector<PnLogLine> log = pnTestLogTake();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, "could not found AR in expected list");
    // Nothing to report needs no room.
    ASSERT_EQ(process(pnTestExpBlock(pnTestExpSample())), IOD_OK);
    st = kNoError;
    // With a matching configuration a buffer of no size is accepted. The lack of room is an error
    // only when there is a block to write.
    EXPECT_EQ(modDiff(&mAr, 0, &st).size(), 0u);
    EXPECT_EQ(st, kNoError);
}

// An API that reports nothing is left out; the block is omitted only when
// no API reports anything.
struct ApisCase {
    const char* name;
    // The module ident expected in slot 1 of API 0, and below it the one for API 1. Both slots
    // hold 0x30, so 0x32 makes that API differ.
    uint32_t ident0;
    uint32_t ident1;
    std::vector<MdApi> want;
};
void PrintTo(const ApisCase& c, std::ostream* os)
{
    pnTestPrintRow(c, os);
}
class PnExpApis : public PnExp, public testing::WithParamInterface<ApisCase> {};

// A wrong module and its wrong submodule. The definition after this one is the same for API 1, so
// a row can put the two together in API order.
const MdApi kApi0Differs = {0, {{1, 0x30, 1, {{1, 1, 0x9000}}}}};
const MdApi kApi1Differs = {1, {{1, 0x30, 1, {{1, 1, 0x9000}}}}};
const ApisCase kApisCases[] = {
    {"both match", 0x30, 0x30, {}},
    {"first differs", 0x32, 0x30, {kApi0Differs}},
    {"last differs", 0x30, 0x32, {kApi1Differs}},
    {"both differ", 0x32, 0x32, {kApi0Differs, kApi1Differs}},
};

TEST_P(PnExpApis, ModuleDiffOverTwoApis)
{
    const ApisCase& c = GetParam();
    // One API is the default, and recording the second would fail. The renewal comes first,
    // because the new instance loses changes to the old model.
    renew([](PN_INSTANCE_CFG_T& cfg) { cfg.numApiMax = 2; });
    // API 1 is not part of the sample model. AUTO_GEN lets this call create the missing levels
    // above the subslot as well.
    ASSERT_EQ(IOD_devNewSubSlot(mpPnio, 1, 1, 1, AUTO_GEN), IOD_OK);
    ASSERT_EQ(IOD_plugSubModule(mpPnio, 1, 1, 1, 0x30, 1), IOD_OK);
    ASSERT_EQ(process(pnTestExpBlock({{0, 1, c.ident0, {{1, 1, 1, {{1, 64}}}}},
                                      {1, 1, c.ident1, {{1, 1, 1, {{1, 64}}}}}})),
              IOD_OK);
    EXPECT_EQ(modDiff(&mAr), c.want.empty() ? Bytes{} : modDiffBytes(c.want));
}
INSTANTIATE_TEST_SUITE_P(Apis, PnExpApis, testing::ValuesIn(kApisCases), pnTestRowName<ApisCase>);

// ---------------------------------------------------------------------------
// ExpectedIdentificationData

TEST_F(PnExp, ExpectedIdentificationDataByIndex)
{
    // The data comes from what this block recorded, so without it every index below would give
    // nothing.
    ASSERT_EQ(process(pnTestExpBlock(pnTestExpSample())), IOD_OK);
    const Bytes subslot = {
        0x00, 0x12, 0x00, 0x18, 0x01, 0x01,        // header, BlockLength 24, version 1.1
        0x00, 0x01, 0x00, 0x00, 0x00, 0x00,        // one API: 0
        0x00, 0x01,                                // one slot
        0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01,  // slot 0, module 1, one subslot
        0x80, 0x00, 0x00, 0x00, 0x80, 0x00,        // subslot 0x8000, submodule 0x8000
    };
    // The index picks the scope: 0x8000 one subslot, 0xC000 one slot with its subslots, 0xE000 the
    // whole API.
    EXPECT_EQ(expIdent(0, 0, 0x8000, 0x8000), subslot);
    // 14 bytes up to the slot count, 8 for the slot and 6 for each of three subslots make 40.
    // BlockLength leaves out the first 4 and is 36, or 0x24.
    const Bytes slotHead = {
        0x00, 0x12, 0x00, 0x24, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03,  // slot 0, module 1, three subslots
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
        0x80, 0x00, 0x00, 0x00, 0x80, 0x00,
        0x80, 0x01, 0x00, 0x00, 0x80, 0x01,
    };
    EXPECT_EQ(expIdent(0, 0, 0, 0xC000), slotHead);
    Bytes relation = {0x00, 0x12, 0x00, 0x40, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
    // Skips the 14 bytes of header, API and slot count, which belong to a block of its own, and
    // takes the slot data. With two slots of 14 bytes after it the whole is 14 + 26 + 14 + 14 = 68
    // bytes, hence the BlockLength of 0x40.
    relation.insert(relation.end(), slotHead.begin() + 14, slotHead.end());
    relation.insert(relation.end(), {0x00, 0x01, 0x00, 0x00, 0x00, 0x30, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
                                     0x01});
    relation.insert(relation.end(), {0x00, 0x02, 0x00, 0x00, 0x00, 0x31, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
                                     0x01});
    // Slot 7 and subslot 7 are not expected anywhere; for this index they are ignored.
    EXPECT_EQ(expIdent(0, 7, 7, 0xE000), relation);

    EXPECT_EQ(expIdent(0, 0, 0x8000, 0x8000, subslot.size()), subslot);
    // One byte too few yields nothing at all and not a shortened block.
    EXPECT_EQ(expIdent(0, 0, 0x8000, 0x8000, subslot.size() - 1).size(), 0u);
    // Nothing for another index, an element not expected, another API.
    EXPECT_EQ(expIdent(0, 0, 0x8000, 0x8001).size(), 0u);
    EXPECT_EQ(expIdent(0, 0, 0x8000, 0xF000).size(), 0u);
    EXPECT_EQ(expIdent(0, 1, 2, 0x8000).size(), 0u);
    EXPECT_EQ(expIdent(0, 5, 0, 0xC000).size(), 0u);
    EXPECT_EQ(expIdent(1, 0, 0, 0xE000).size(), 0u);
    Bytes buf(100);
    AR_T x = mAr;
    // A different UUID makes this a relation without a recorded configuration, even though the one
    // beside it has one.
    x.arUUID[0] = 0;
    EXPECT_EQ(PD_createExpIdentDataBlock(mpPnio, &x, 0, 0, 0, 0xE000, buf), 0u);
}

} // namespace
