/*
 * Exercises the PROFINET device model: building APIs, slots, subslots and the module catalogue,
 * plugging and pulling, and the states that result. The fixture allocates a zeroed instance with
 * its own settings; a test then either lets DEV_init build the head module or fills the model
 * through sampleModel(). Plug and pull calls work on that model by API, slot and subslot number.
 * Once a slot's pAR points to mAr, its states are judged against the expected configuration that
 * expect() hangs below pdev.pExpectedARs. The order inside a test matters, because each call
 * starts from the model the previous one left.
 */
#include "pn_includes.h"
#include "pn_cfg.h"
#include "pn_crt.h"
#include "pn_dev.h"
#include "pn_diag.h"
#include "pn_pnio.h"

#include "pn_test_cm.h"
#include "pn_test_exp.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A stack instance with the default settings and an expected configuration
// of one relation, but no start-up: the model is built by the test.
class PnDev : public testing::Test {
protected:
    void SetUp() override
    {
        pnTestStackUp();
        ASSERT_EQ(oxel_memCalloc(&mpPnio, sizeof(PN_INSTANCE_T)), OXEL_OK);
        ASSERT_EQ(oxel_memCalloc(&mpPnio->pCfg, sizeof(PN_INSTANCE_CFG_T)), OXEL_OK);
        *mpPnio->pCfg = PN_cfg;
        // The instance holds its own copy of PN_cfg, so a test can change settings through this
        // pointer before DEV_init while the fields of PN_cfg keep their values.
        mCfg = mpPnio->pCfg;
        // The diagnosis recomputes the station problem indicator in the cyclic endpoints.
        ASSERT_EQ(CD_init(mpPnio), IOD_OK);
        ASSERT_EQ(PN_diagInit(mpPnio), IOD_OK);
    }

    // One expected relation, API 0, one slot with the given subslots.
    void expect(uint16_t slot, uint32_t modIdent, const std::vector<std::pair<uint16_t, uint32_t>>& subs)
    {
        // Each level is allocated at its configured maximum and zeroed, so entries that are not
        // filled in below count as unused when the tables are walked. A failed ASSERT here leaves
        // only this helper; the calling test goes on.
        ASSERT_EQ(oxel_memCalloc(&mpPnio->pdev.pExpectedARs, sizeof(EXP_AR_T) * mCfg->numArMax), OXEL_OK);
        EXP_AR_T& ar = mpPnio->pdev.pExpectedARs[0];
        ar.used = OXEL_TRUE;
        // The UUID ties this entry to mAr: slots whose pAR is &mAr are compared with what follows.
        memcpy(ar.AR, mAr.arUUID, sizeof(ar.AR));
        ASSERT_EQ(oxel_memCalloc(&ar.pApi, sizeof(PN_EXP_API_T) * mCfg->numApiMax), OXEL_OK);
        ar.pApi[0].used = OXEL_TRUE;
        ASSERT_EQ(oxel_memCalloc(&ar.pApi[0].pSlot, sizeof(PN_EXP_SLOT_T) * mCfg->numSlotMax), OXEL_OK);
        PN_EXP_SLOT_T& s = ar.pApi[0].pSlot[0];
        s.used = OXEL_TRUE;
        s.number = slot;
        s.identNumber = modIdent;
        ASSERT_EQ(oxel_memCalloc(&s.pSubslot, sizeof(PN_EXP_SUBSLOT_T) * mCfg->numSubslotMax), OXEL_OK);
        // subs may hold at most numSubslotMax pairs of subslot number and submodule ident, the
        // size of the table just allocated.
        for (size_t i = 0; i < subs.size(); i++) {
            s.pSubslot[i] = {OXEL_TRUE, subs[i].first, subs[i].second, 0, 0};
        }
    }

    // Looks in API 0. A miss is recorded as a failure but does not end the test and may hand back
    // nullptr, so ask only for slots the model has.
    SLOT_T* slot(uint16_t nr)
    {
        SLOT_T* p = nullptr;
        EXPECT_EQ(PD_getSlot(mpPnio, 0, nr, &p), IOD_OK);
        return p;
    }
    // Same rule as slot(): API 0 only, and the subslot has to exist already.
    SUBSLOT_T* sub(uint16_t s, uint16_t nr)
    {
        SUBSLOT_T* p = nullptr;
        EXPECT_EQ(PD_getSubSlot(mpPnio, 0, s, nr, &p), IOD_OK);
        return p;
    }

    // Module 0x30 (input, two submodules) and 0x31 (output) in the catalogue, slots 1 and 2.
    void sampleModel()
    {
        // AUTO_GEN creates the missing parents on the way, here module 0x30 and below API 0 with
        // its slots. MANU_GEN needs them to exist, so the two MANU_GEN calls must follow the
        // AUTO_GEN call for the same module or slot.
        ASSERT_EQ(IOD_devNewSubModule(mpPnio, 0x30, 1, PN_INPUT, 64, 0, AUTO_GEN), IOD_OK);
        ASSERT_EQ(IOD_devNewSubModule(mpPnio, 0x30, 2, PN_IO, 4, 4, MANU_GEN), IOD_OK);
        ASSERT_EQ(IOD_devNewSubModule(mpPnio, 0x31, 1, PN_OUTPUT, 0, 64, AUTO_GEN), IOD_OK);
        ASSERT_EQ(IOD_devNewSubSlot(mpPnio, 0, 1, 1, AUTO_GEN), IOD_OK);
        ASSERT_EQ(IOD_devNewSubSlot(mpPnio, 0, 1, 2, MANU_GEN), IOD_OK);
        ASSERT_EQ(IOD_devNewSubSlot(mpPnio, 0, 2, 1, AUTO_GEN), IOD_OK);
    }

    PN_INSTANCE_T* mpPnio = nullptr;
    PN_INSTANCE_CFG_T* mCfg = nullptr;
    // Stands for the owning relation. A test makes it the owner by setting pAR of a slot or
    // subslot; until then nothing is compared with an expected configuration.
    AR_T mAr = pnTestExpAr(0, 0xA1);
};

TEST_F(PnDev, HeadModuleIsBuiltAndPluggedFromTheSettings)
{
    ASSERT_EQ(DEV_init(mpPnio), IOD_OK);
    EXPECT_EQ(mpPnio->dev.devInit, OXEL_TRUE);
    EXPECT_EQ(PN_devConfClassGet(mpPnio), PN_DEV_CC_A);
    EXPECT_EQ(mpPnio->dev.cntApis, 1u);
    EXPECT_EQ(mpPnio->dev.cntMod, 1u);
    SLOT_T* pSlot = slot(0);
    ASSERT_NE(pSlot, nullptr);
    EXPECT_EQ(pSlot->state, SLOT_GOOD);
    ASSERT_NE(pSlot->pModule, nullptr);
    EXPECT_EQ(pSlot->pModule->id, 1u);
    std::vector<std::pair<uint16_t, uint32_t>> got;
    // Follows the subslot list in its own order, so the comparison below checks the sequence and
    // the number of subslots as well as their contents.
    for (SUBSLOT_T* p = pSlot->pSubslots; p != nullptr; p = p->pNext) {
        ASSERT_NE(p->pSubMod, nullptr);
        EXPECT_EQ(p->state, SUB_GOOD);
        EXPECT_EQ(p->inDataObj.ioCrType, IO_CR_TYPE_INPUT);
        EXPECT_EQ(p->outDataObj.ioCrType, IO_CR_TYPE_NONE);
        got.emplace_back(p->number, p->pSubMod->id);
    }
    const std::vector<std::pair<uint16_t, uint32_t>> want = {{1, 1}, {0x8000, 0x8000}, {0x8001, 0x8001}};
    EXPECT_EQ(got, want);
    // Preset to a value other than the expected 0, so that the test notices when the call writes
    // nothing.
    uint16_t dap = 0xFFFF;
    EXPECT_EQ(IOD_devDapSlotGet(mpPnio, &dap), IOD_OK);
    EXPECT_EQ(dap, 0);
    // Once only.
    EXPECT_EQ(DEV_init(mpPnio), IOD_OK);
    // Modules with an ident already in the catalogue are added again (see CreatorsAndLookups), so
    // a second build would show here as a count of 2.
    EXPECT_EQ(mpPnio->dev.cntMod, 1u);
}

TEST_F(PnDev, WithoutSimpleHeadModuleTheModelStartsEmpty)
{
    mCfg->flgDevDapSimple = OXEL_FALSE;
    // A slot number other than 0 shows that the setting is not taken over when the simple head
    // module is off: devNrDapSlot stays at the 0 of the cleared instance.
    mCfg->idDevDapSlot = 7;
    EXPECT_EQ(DEV_init(mpPnio), IOD_OK);
    EXPECT_EQ(mpPnio->dev.pApis, nullptr);
    EXPECT_EQ(mpPnio->dev.devNrDapSlot, 0);
}

TEST_F(PnDev, HeadModuleFailureReportsTheFirstCodeNotAnOr)
{
    // Head subslot and interface subslot share a number: the second submodule
    // cannot be plugged; the result is the plug failure code itself.
    mCfg->idDevDapSubslot = 0x8000;
    EXPECT_EQ(DEV_init(mpPnio), IOD_PDEV_PLUG_FAILED);
}

TEST_F(PnDev, CreatorsAndLookups)
{
    sampleModel();
    struct Case {
        const char* what;
        IOD_STATUS_T res;
        IOD_STATUS_T want;
    };
    // The calls run while the array is filled, from top to bottom, and the loop below only
    // compares their results. Lookups with a nullptr target ask for the status alone.
    const Case cases[] = {
        {"existing api", IOD_devNewAP(mpPnio, 0), IOD_OK},
        {"existing slot", IOD_devNewSlot(mpPnio, 0, 1, MANU_GEN), IOD_OK},
        {"existing subslot", IOD_devNewSubSlot(mpPnio, 0, 1, 1, MANU_GEN), IOD_OK},
        {"slot of missing api", IOD_devNewSlot(mpPnio, 5, 1, MANU_GEN), IOD_API_NOT_FOUND},
        {"subslot of missing api", IOD_devNewSubSlot(mpPnio, 6, 1, 1, MANU_GEN), IOD_API_NOT_FOUND},
        {"subslot of missing slot", IOD_devNewSubSlot(mpPnio, 0, 9, 1, MANU_GEN), IOD_SLOT_NOT_FOUND},
        {"submodule of missing module", IOD_devNewSubModule(mpPnio, 0x99, 1, PN_INPUT, 1, 0, MANU_GEN),
         IOD_MODULE_NOT_FOUND},
        {"auto api, slot, subslot", IOD_devNewSubSlot(mpPnio, 7, 3, 4, AUTO_GEN), IOD_OK},
        {"lookup missing api", PD_getAPI(mpPnio, 8, nullptr), IOD_API_NOT_FOUND},
        {"lookup missing slot", PD_getSlot(mpPnio, 0, 8, nullptr), IOD_SLOT_NOT_FOUND},
        {"lookup missing subslot", PD_getSubSlot(mpPnio, 0, 1, 8, nullptr), IOD_SUBSLOT_NOT_FOUND},
        {"lookup subslot of missing api", PD_getSubSlot(mpPnio, 8, 1, 1, nullptr), IOD_API_NOT_FOUND},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.res, c.want) << c.what;
    }
    // API 0 of the sample model and API 7 from the AUTO_GEN row. The refused MANU_GEN calls for
    // APIs 5 and 6 have left nothing behind.
    EXPECT_EQ(mpPnio->dev.cntApis, 2u);
    // Creating subslot 1:1 again returned IOD_OK but added no second entry.
    EXPECT_EQ(slot(1)->cntSubslots, 2u);
    EXPECT_EQ(sub(1, 1)->state, SUB_NO_SUBMODULE);

    // A second module with the same ident is added but never found.
    MODULE_T* pFirst = nullptr;
    ASSERT_EQ(PD_getModuleByIdentNr(mpPnio, 0x30, &pFirst), IOD_OK);
    ASSERT_EQ(IOD_devNewModule(mpPnio, 0x30), IOD_OK);
    MODULE_T* pFound = nullptr;
    ASSERT_EQ(PD_getModuleByIdentNr(mpPnio, 0x30, &pFound), IOD_OK);
    EXPECT_EQ(pFound, pFirst);
    // A pointer that is not null and must never be followed: it proves that a failed lookup resets
    // the target to nullptr.
    SUBMOD_T* pSub = reinterpret_cast<SUBMOD_T*>(1);
    EXPECT_EQ(PD_getSubModuleByIdentNr(mpPnio, 0x30, 9, &pSub), IOD_SUBMODULE_NOT_FOUND);
    EXPECT_EQ(pSub, nullptr);
    ASSERT_EQ(PD_getSubModuleByIdentNr(mpPnio, 0x30, 2, &pSub), IOD_OK);
    EXPECT_EQ(pSub->dataDirection, PN_IO);
    EXPECT_EQ(pSub->outDataLength, 4);
}

// The result is a set of bits: 1 for the API, 2 for the slot, 4 for the subslot. 1:1:1 fails at
// the API and everything below it and gives 7, 0:9:1 gives 2 + 4 = 6, and 0:9:0 gives only 2,
// because subslot 0 is not judged.
TEST_F(PnDev, CheckLocationFlags)
{
    sampleModel();
    // Created on purpose: 0:1:0x9000 is still flagged with 4 although it exists, so the number
    // itself is what is refused.
    ASSERT_EQ(IOD_devNewSubSlot(mpPnio, 0, 1, 0x9000, MANU_GEN), IOD_OK);
    struct Case {
        uint32_t api;
        uint16_t slot;
        uint16_t subslot;
        uint8_t want;
    };
    // 0:0:0x8001 gives no flag although neither sampleModel() nor this test creates slot 0.
    const Case cases[] = {
        {0, 1, 0, 0}, {0, 1, 1, 0}, {0, 1, 3, 4}, {0, 1, 0x9000, 4}, {0, 9, 0, 2},
        {0, 9, 1, 6}, {0, 0x8000, 0, 2}, {1, 1, 1, 7}, {0, 0, 0x8001, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PD_checkLocation(mpPnio, c.api, c.slot, c.subslot), c.want)
            << c.api << ":" << c.slot << ":" << c.subslot;
    }
}

TEST_F(PnDev, ConformanceClass)
{
    ASSERT_EQ(DEV_init(mpPnio), IOD_OK);
    EXPECT_EQ(PN_devConfClassSet(mpPnio, PN_DEV_CC_B), IOD_OK);
    // A refused class must leave the stored one alone, which the following get confirms.
    EXPECT_EQ(PN_devConfClassSet(mpPnio, 2), IOD_NOT_SUPPORTED);
    EXPECT_EQ(PN_devConfClassGet(mpPnio), PN_DEV_CC_B);
}

TEST_F(PnDev, SubstituteValuesNeverWritePastTheDestination)
{
    sampleModel();
    ASSERT_EQ(IOD_plugSubModule(mpPnio, 0, 2, 1, 0x31, 1), IOD_OK);
    SUBSLOT_T* pSub = sub(2, 1);
    pSub->modeSubst = OXEL_PNIO_SUBSLOT_SUBST_MODE_REPLACE;
    pSub->valSubstIocs = 0x80;
    // Longer than the 64 output bytes of submodule 0x31:1 and filled with a pattern, so that a
    // write beyond the submodule's length shows.
    std::vector<uint8_t> buf(80, 0xEE);
    uint16_t mode = 9;
    uint8_t iocs = 0;
    EXPECT_EQ(PN_devSubslotSubstGet(pSub, &mode, &iocs, buf.data(), 63), IOD_SIZE_OVERFLOW);
    // With 63 bytes of room for 64 the call fails before it writes; a partial copy would already
    // have changed the pattern.
    EXPECT_EQ(buf, std::vector<uint8_t>(80, 0xEE));
    EXPECT_EQ(PN_devSubslotSubstGet(pSub, &mode, &iocs, buf.data(), 64), IOD_OK);
    // The mode set on the subslot is REPLACE and the variable was preset to 9, so this 0 comes
    // from the call.
    EXPECT_EQ(mode, 0);  // no endpoint bound
    EXPECT_EQ(iocs, 0x80);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 64), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(buf[64], 0xEE);
    EXPECT_EQ(PN_devSubslotSubstGet(nullptr, &mode, &iocs, buf.data(), 64), IOD_NULLPTR_ERR);
    // Nothing plugged: nothing written.
    std::vector<uint8_t> other(8, 0xEE);
    EXPECT_EQ(PN_devSubslotSubstGet(sub(1, 2), &mode, &iocs, other.data(), 0), IOD_OK);
    EXPECT_EQ(other, std::vector<uint8_t>(8, 0xEE));
}

TEST_F(PnDev, PlugAndPullResultsAndStates)
{
    sampleModel();
    // The steps build on each other and cannot be reordered: a refused plug has to leave what the
    // step before it plugged.
    struct Step {
        const char* what;
        IOD_STATUS_T res;
        IOD_STATUS_T want;
        SLOT_STATE_T slotState;
        SUBSLOT_STATE_T subState;  // of subslot 1:1
    };
    auto s1 = [&] { return slot(1)->state; };
    auto ss = [&] { return sub(1, 1)->state; };
    std::vector<Step> steps;
    // The plug or pull is an argument of this lambda, so it has already run when the body reads
    // the slot and subslot states.
    auto step = [&](const char* what, IOD_STATUS_T res, IOD_STATUS_T want) {
        steps.push_back({what, res, want, s1(), ss()});
    };
    step("plug missing module", IOD_plugModule(mpPnio, 0, 1, 0x77), IOD_MODULE_NOT_FOUND);
    EXPECT_EQ(s1(), SLOT_NO_MODULE);
    step("plug into missing slot", IOD_plugModule(mpPnio, 0, 9, 0x30), IOD_SLOT_NOT_FOUND);
    step("plug module", IOD_plugModule(mpPnio, 0, 1, 0x30), IOD_OK);
    EXPECT_EQ(s1(), SLOT_GOOD);
    step("plug module again", IOD_plugModule(mpPnio, 0, 1, 0x30), IOD_OK_MOD_ALREADY_PLUGGED);
    // An occupied slot accepts only the ident it already holds; another module has to wait for a
    // pull.
    step("plug other module", IOD_plugModule(mpPnio, 0, 1, 0x31), IOD_MODULE_IDENT_MISMATCH_ERR);
    // The module is checked as well: the slot holds 0x30, so a submodule of 0x31 is refused and
    // the subslot stays empty.
    step("plug submodule of other module", IOD_plugSubModule(mpPnio, 0, 1, 1, 0x31, 1), IOD_MODULE_IDENT_MISMATCH_ERR);
    EXPECT_EQ(ss(), SUB_NO_SUBMODULE);
    step("plug into missing subslot", IOD_plugSubModule(mpPnio, 0, 1, 5, 0x30, 1), IOD_SUBSLOT_NOT_FOUND);
    step("plug missing submodule", IOD_plugSubModule(mpPnio, 0, 1, 1, 0x30, 9), IOD_SUBMODULE_NOT_FOUND);
    step("plug submodule", IOD_plugSubModule(mpPnio, 0, 1, 1, 0x30, 1), IOD_OK);
    EXPECT_EQ(ss(), SUB_GOOD);
    step("plug submodule again", IOD_plugSubModule(mpPnio, 0, 1, 1, 0x30, 1), IOD_OK_SUBMODULE_ALREADY_PLUGGED);
    step("plug other ident", IOD_plugSubModule(mpPnio, 0, 1, 1, 0x30, 2), IOD_SUBMODULE_IDENT_MISMATCH_ERR);
    step("pull missing subslot", IOD_pullSubModule(mpPnio, 0, 1, 5), IOD_SUBSLOT_NOT_FOUND);
    step("pull empty subslot", IOD_pullSubModule(mpPnio, 0, 1, 2), IOD_OK_SUBMODULE_ALREADY_PULLED);
    step("pull missing slot", IOD_pullModule(mpPnio, 0, 9), IOD_SLOT_NOT_FOUND);
    // Last subslot 1:2 was empty: its result is the module's.
    step("pull module", IOD_pullModule(mpPnio, 0, 1), IOD_OK_SUBMODULE_ALREADY_PULLED);
    // The slot is emptied in spite of the "already pulled" result, so a caller must not read that
    // code as "nothing was done".
    EXPECT_EQ(s1(), SLOT_NO_MODULE);
    EXPECT_EQ(ss(), SUB_NO_SUBMODULE);
    EXPECT_EQ(slot(1)->pModule, nullptr);
    step("pull empty slot", IOD_pullModule(mpPnio, 0, 1), IOD_OK_MOD_ALREADY_PULLED);
    // The comma operator creates slot 4 first and drops that result; only the pull is judged.
    step("pull slot without subslots", (IOD_devNewSlot(mpPnio, 0, 4, MANU_GEN), IOD_pullModule(mpPnio, 0, 4)),
         IOD_OK_MOD_ALREADY_PULLED);
    for (const Step& s : steps) {
        EXPECT_EQ(s.res, s.want) << s.what;
    }
    // Pulling keeps the data objects' relation types.
    ASSERT_EQ(IOD_plugSubModule(mpPnio, 0, 1, 2, 0x30, 2), IOD_OK);
    // Slot 1 was empty after the pull above, and the submodule was still accepted without a
    // separate IOD_plugModule.
    EXPECT_EQ(sub(1, 2)->inDataObj.ioCrType, IO_CR_TYPE_INPUT);
    EXPECT_EQ(sub(1, 2)->outDataObj.ioCrType, IO_CR_TYPE_OUTPUT);
    ASSERT_EQ(IOD_pullSubModule(mpPnio, 0, 1, 2), IOD_OK);
    EXPECT_EQ(sub(1, 2)->outDataObj.ioCrType, IO_CR_TYPE_OUTPUT);
}

TEST_F(PnDev, PlugAfterStartUpSucceedsWhileAlarmsCannotBeSent)
{
    sampleModel();
    // From this flag on, plugging and pulling try to raise an alarm. Subslot 1:1 has no owner, so
    // the alarm is dropped, while the model is changed all the same.
    mpPnio->pdev.IOD_InitDone.store(OXEL_TRUE);
    EXPECT_EQ(IOD_plugSubModule(mpPnio, 0, 1, 1, 0x30, 1), IOD_OK_ALARM_DROPPED);
    EXPECT_EQ(sub(1, 1)->state, SUB_GOOD);
    // The repeated plug changes nothing and reports just that, without the code for a dropped
    // alarm.
    EXPECT_EQ(IOD_plugSubModule(mpPnio, 0, 1, 1, 0x30, 1), IOD_OK_SUBMODULE_ALREADY_PLUGGED);
    EXPECT_EQ(IOD_pullSubModule(mpPnio, 0, 1, 1), IOD_OK_ALARM_DROPPED);
    EXPECT_EQ(sub(1, 1)->pSubMod, nullptr);
}

TEST_F(PnDev, StatesAgainstTheOwningRelation)
{
    sampleModel();
    ASSERT_EQ(IOD_plugSubModule(mpPnio, 0, 1, 1, 0x30, 1), IOD_OK);
    ASSERT_EQ(IOD_plugSubModule(mpPnio, 0, 1, 2, 0x30, 2), IOD_OK);

    // Owned but the relation is not in the expected list.
    slot(1)->pAR = &mAr;
    EXPECT_EQ(PD_updateSlotSubslotState(mpPnio, 0, 1), IOD_EXP_AR_NOT_FOUND);
    // The state update has its own code for a missing slot, unlike the IOD_SLOT_NOT_FOUND of the
    // lookups.
    EXPECT_EQ(PD_updateSlotSubslotState(mpPnio, 0, 9), IOD_SLOT_NOT_EXIST);

    // Expected: subslot 1 with submodule 2 (wrong), subslot 2 not expected at all.
    expect(1, 0x30, {{1, 2}});
    // Set by hand as a marker, so that an update that touches the subslot would show.
    sub(1, 2)->state = SUB_SUBSTITUTE;
    EXPECT_EQ(PD_updateSlotSubslotState(mpPnio, 0, 1), IOD_OK);
    EXPECT_EQ(sub(1, 1)->state, SUB_WRONG_SUBMODULE);
    EXPECT_EQ(sub(1, 2)->state, SUB_SUBSTITUTE);  // unexpected: keeps its state
    // Module 0x30 is the expected one, but subslot 1 holds submodule 1 instead of 2; the slot
    // becomes SLOT_GOOD only when both levels match.
    EXPECT_EQ(slot(1)->state, SLOT_PROPER_MODULE);

    // Re-plugging another ident is refused until pulled; then it is compared.
    EXPECT_EQ(IOD_plugSubModule(mpPnio, 0, 1, 1, 0x30, 2), IOD_SUBMODULE_IDENT_MISMATCH_ERR);
    EXPECT_EQ(IOD_pullSubModule(mpPnio, 0, 1, 1), IOD_OK);
    EXPECT_EQ(sub(1, 1)->state, SUB_NO_SUBMODULE);
    // An expected but empty subslot keeps the slot from being good, just as a wrong submodule
    // does.
    EXPECT_EQ(slot(1)->state, SLOT_PROPER_MODULE);
    EXPECT_EQ(IOD_plugSubModule(mpPnio, 0, 1, 1, 0x30, 2), IOD_OK);
    // No update call is needed here: plugging judges the subslot and its slot again.
    EXPECT_EQ(sub(1, 1)->state, SUB_GOOD);
    EXPECT_EQ(slot(1)->state, SLOT_GOOD);

    // Another module ident expected: the slot a substitute, no expected
    // submodule of it good (wrong, or a substitute where the application
    // says so), an unexpected one as it was.
    mpPnio->pdev.pExpectedARs[0].pApi[0].pSlot[0].identNumber = 0x31;
    sub(1, 2)->state = SUB_GOOD;
    EXPECT_EQ(PD_updateSlotSubslotState(mpPnio, 0, 1), IOD_OK);
    EXPECT_EQ(slot(1)->state, SLOT_SUBSTITUTE);
    EXPECT_EQ(sub(1, 1)->state, SUB_WRONG_SUBMODULE);
    EXPECT_EQ(sub(1, 2)->state, SUB_GOOD);
    sub(1, 1)->stateAppl = SUB_SUBSTITUTE;
    EXPECT_EQ(PD_updateSlotSubslotState(mpPnio, 0, 1), IOD_OK);
    EXPECT_EQ(sub(1, 1)->state, SUB_SUBSTITUTE);
    EXPECT_EQ(IOD_pullSubModule(mpPnio, 0, 1, 1), IOD_OK);
    // An empty subslot reports just that; stateAppl counts only while a submodule is plugged.
    EXPECT_EQ(sub(1, 1)->state, SUB_NO_SUBMODULE);
    EXPECT_EQ(slot(1)->state, SLOT_SUBSTITUTE);
    EXPECT_EQ(IOD_plugSubModule(mpPnio, 0, 1, 1, 0x30, 2), IOD_OK);
    // stateAppl has survived the pull, so it applies to the newly plugged submodule too.
    EXPECT_EQ(sub(1, 1)->state, SUB_SUBSTITUTE);
    sub(1, 1)->stateAppl = SUB_GOOD;

    // An owned slot the relation does not expect keeps its state.
    ASSERT_EQ(IOD_plugSubModule(mpPnio, 0, 2, 1, 0x31, 1), IOD_OK);
    slot(2)->pAR = &mAr;
    slot(2)->state = SLOT_WRONG_MODULE;
    EXPECT_EQ(PD_updateSlotSubslotState(mpPnio, 0, 2), IOD_OK);
    EXPECT_EQ(slot(2)->state, SLOT_WRONG_MODULE);

    sub(1, 1)->pAR = &mAr;
    // Slots and subslots each hold their own pointer to the relation, so both levels have to be
    // cleared.
    EXPECT_EQ(PD_clearAR(mpPnio, &mAr), IOD_OK);
    EXPECT_EQ(slot(1)->pAR, nullptr);
    EXPECT_EQ(slot(2)->pAR, nullptr);
    EXPECT_EQ(sub(1, 1)->pAR, nullptr);
}

TEST_F(PnDev, PlugMessagesNameTheLocation)
{
    sampleModel();
    // Started after the model is built, so that messages from sampleModel() stay out of the
    // comparison.
    pnTestLogStart();
    (void)IOD_plugModule(mpPnio, 0, 9, 0x30);
    (void)IOD_plugSubModule(mpPnio, 0, 1, 1, 0x30, 9);
    (void)IOD_devNewSubModule(mpPnio, 0x99, 1, PN_INPUT, 1, 0, MANU_GEN);
    std::vector<std::string> got;
    for (const PnLogLine& l : pnTestLogTake()) {
        if (l.level != 'D') {
            got.push_back(std::string(1, l.level) + " " + l.text);
        }
    }
    // The plug into slot 9 alone writes its line twice; the other two calls write one line each.
    const std::vector<std::string> want = {
        "E slot 0:9 doesn't exist",
        "E slot 0:9 doesn't exist",
        "W submodule 0x30:0x9 not found",
        "E Module 0x99 doesn't exist",
    };
    EXPECT_EQ(got, want);
}

} // namespace
