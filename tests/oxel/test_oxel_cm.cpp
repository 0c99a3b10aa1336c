/*
 * Checks how the configuration manager lays out tables of variables in one image, finds them, and
 * writes, reads and compares their values. Tests mostly start with bringUp, which registers the
 * tables, sizes the image and then adds the modules, because registration is refused once the size
 * is fixed. The validator, the hook and the callbacks append to the shared gTrace, so a test can
 * compare which of them ran and in what order. Checked writes go through those functions, while
 * the typed macros change the record directly.
 */
#include "oxel_includes.h"
#include "oxel_cm.h"
#include "oxel_test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The expected traces spell this number out, as in "hook 100/3", so a new value has to be carried
// into those strings.
constexpr uint32_t kMod = 100;
constexpr uint32_t kMod12 = 12;

// The fixture does not empty this list. A test that has already made traced calls clears it before
// it compares.
std::vector<std::string> gTrace;
OXEL_STATUS_T gHookResult = OXEL_OK;

// Judges the first byte only: {3, 3, 3} is refused, {2, 4, 6} passes. The length is tested first,
// so an empty write never reads pData, which may then be null. The trace entry comes before the
// verdict, so refused writes show up too.
OXEL_STATUS_T refuseOdd(uint32_t, uint32_t, OXEL_CM_VAR_T*, void* pData, uint32_t len)
{
    gTrace.push_back("validate");
    return (len > 0 && (static_cast<const uint8_t*>(pData)[0] & 1) != 0) ? OXEL_ERR_PARAM : OXEL_OK;
}

// Records the size as it stands during the call. The first write to V_U32 raises it from 0 to 4
// and the trace shows 4, so the value is stored before the hook runs.
OXEL_STATUS_T hook(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar)
{
    gTrace.push_back("hook " + std::to_string(modId) + "/" + std::to_string(varId) + " size " +
                     std::to_string(pVar->curSize));
    return gHookResult;
}

OXEL_STATUS_T cbA(uint32_t, uint32_t, OXEL_CM_VAR_T*)
{
    gTrace.push_back("cbA");
    return OXEL_ERR_IO;  // ignored
}

OXEL_STATUS_T cbB(uint32_t, uint32_t, OXEL_CM_VAR_T*)
{
    gTrace.push_back("cbB");
    return OXEL_OK;
}

// These ids are also used as indexes into gTable, so their order must stay the order of the rows
// below.
enum : uint32_t { V_U8, V_U16, V_GEN6, V_U32 };
// Each row gives id, type, capacity in bytes, validator and change hook. Only V_GEN6 has a
// validator and only V_U32 a hook, which lets a trace tell which variable was touched.
#define TEST_VARS(ROW)                                                                                 \
    ROW(V_U8, OXEL_CM_UINT8, 1, nullptr, nullptr)                                                      \
    ROW(V_U16, OXEL_CM_UINT16, 2, nullptr, nullptr)                                                    \
    ROW(V_GEN6, OXEL_CM_GENERIC, 6, refuseOdd, nullptr)                                                \
    ROW(V_U32, OXEL_CM_UINT32, 4, nullptr, hook)
OXEL_CM_VARLIST(gTable, TEST_VARS);

// A module with nine rows, like the network module.
#define NINE_VARS(ROW)                                                                                 \
    ROW(0, OXEL_CM_IPV4, 4, nullptr, nullptr) ROW(1, OXEL_CM_IPV4, 4, nullptr, nullptr)                \
    ROW(2, OXEL_CM_IPV4, 4, nullptr, nullptr) ROW(3, OXEL_CM_UINT8, 1, nullptr, nullptr)               \
    ROW(4, OXEL_CM_UINT8, 1, nullptr, nullptr) ROW(5, OXEL_CM_UINT8, 1, nullptr, nullptr)              \
    ROW(6, OXEL_CM_STRING, 64, nullptr, nullptr) ROW(7, OXEL_CM_UINT8, 1, nullptr, nullptr)            \
    ROW(8, OXEL_CM_STRING, 32, nullptr, nullptr)
OXEL_CM_VARLIST(gNine, NINE_VARS);

#define NO_VARS(ROW)
// NO_VARS expands to nothing, so this table contributes no variable at all.
OXEL_CM_VARLIST(gEmpty, NO_VARS);

struct Mod {
    uint32_t id;
    OXEL_CM_VARENTRY_T* table;
};

// Sets up just the locks, so that each test can choose its own tables and also try registrations
// and additions in unusual orders.
class OxelCm : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(oxel_lockInit(), OXEL_OK);
        ASSERT_EQ(oxel_cmInitLock(), OXEL_OK);
    }

    // Stages 14, 15 and 17 for the given modules.
    void bringUp(const std::vector<Mod>& mods)
    {
        // All tables are registered before the image is sized and added afterwards in the same
        // order. A fatal assertion in here leaves only this helper; the test body that called it
        // runs on.
        for (const Mod& m : mods) {
            ASSERT_EQ(oxel_cmRegModule(m.table), OXEL_OK);
        }
        ASSERT_EQ(oxel_cmInit(), OXEL_OK);
        for (const Mod& m : mods) {
            OXEL_CM_MODDEF_T def{m.id};
            // With no hooks given, the module gets defaults, such as oxel_cmTmpSet for tmpset.
            ASSERT_EQ(oxel_cmAddModule(&def, m.table, nullptr, nullptr, nullptr), OXEL_OK);
        }
    }

    // Returns nullptr after recording a failure when the variable is not found, so a caller that
    // wants to go on after a miss has to test the pointer.
    OXEL_CM_VAR_T* var(uint32_t modId, uint32_t varId)
    {
        OXEL_CM_VAR_T* p = nullptr;
        EXPECT_EQ(oxel_cmGetVarById(modId, varId, &p), OXEL_OK) << modId << "/" << varId;
        return p;
    }

    // Copies the full capacity rather than the current size, so that bytes behind a short value
    // can be checked as well.
    static std::vector<uint8_t> value(const OXEL_CM_VAR_T* p)
    {
        return std::vector<uint8_t>(oxel_cmVarData(p), oxel_cmVarData(p) + p->totalSize);
    }
};

TEST_F(OxelCm, TablesAreLaidOutPaddedOneAfterTheOther)
{
    bringUp({{kMod, gTable}, {kMod12, gNine}});
    // 28 + 28 + 32 + 28 for the test table, 6 * 28 + 88 + 28 + 56 for the nine rows.
    EXPECT_EQ(oxel_cmGetConfigSize(), 16u + 116u + 340u);
    EXPECT_EQ(oxel_cmModGetCnt(), 2u);
    // Four rows and nine rows; the end markers are not counted.
    EXPECT_EQ(oxel_cmGetVariablesCnt(), 13u);

    const uint8_t* pImage = oxel_cmStateGet()->pConfigDataBuffer;
    struct Row {
        uint32_t modId, varId, type, size, offset;
    };
    // The last row is worked out from the end: its record is 24 + 32 = 56 bytes long, so it starts
    // 56 bytes before the end of the image, at 416 of 472.
    const Row rows[] = {
        {kMod, V_U8, OXEL_CM_UINT8, 1, 16},
        {kMod, V_U16, OXEL_CM_UINT16, 2, 16 + 28},
        {kMod, V_GEN6, OXEL_CM_GENERIC, 6, 16 + 56},
        {kMod, V_U32, OXEL_CM_UINT32, 4, 16 + 88},
        {kMod12, 0, OXEL_CM_IPV4, 4, 16 + 116},
        {kMod12, 8, OXEL_CM_STRING, 32, 16 + 116 + 340 - 56},
    };
    for (const Row& r : rows) {
        OXEL_CM_VAR_T* p = var(r.modId, r.varId);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(p) - pImage, r.offset) << r.modId << "/" << r.varId;
        // The stored record: six little-endian words, flags and size still 0.
        const uint8_t* b = pImage + r.offset;
        // The words are read from raw bytes instead of through the struct, so the byte order of
        // the image is checked along with the values.
        EXPECT_EQ(OXEL_get_le32_ua(b + 0), r.modId);
        EXPECT_EQ(OXEL_get_le32_ua(b + 4), r.varId);
        EXPECT_EQ(OXEL_get_le32_ua(b + 8), 0u);
        EXPECT_EQ(OXEL_get_le32_ua(b + 12), r.type);
        EXPECT_EQ(OXEL_get_le32_ua(b + 16), 0u);
        EXPECT_EQ(OXEL_get_le32_ua(b + 20), r.size);
    }
    // Adding the module stored the address of each record in its table row.
    EXPECT_EQ(gTable[V_GEN6].var, var(kMod, V_GEN6));
}

TEST_F(OxelCm, AnEmptyTableLeavesItsSlotFreeForTheNextModule)
{
    ASSERT_EQ(oxel_cmRegModule(gEmpty), OXEL_OK);
    ASSERT_EQ(oxel_cmRegModule(gTable), OXEL_OK);
    ASSERT_EQ(oxel_cmInit(), OXEL_OK);
    // The empty table adds no bytes, although it was registered first.
    EXPECT_EQ(oxel_cmGetConfigSize(), 16u + 116u);
    OXEL_CM_MODDEF_T defEmpty{50};
    OXEL_CM_MODDEF_T def{kMod};
    ASSERT_EQ(oxel_cmAddModule(&defEmpty, gEmpty, nullptr, nullptr, nullptr), OXEL_OK);
    ASSERT_EQ(oxel_cmAddModule(&def, gTable, nullptr, nullptr, nullptr), OXEL_OK);
    uint32_t id = 0;
    // Two tables were registered, so index 0 and 1 are valid and 2 is not. The empty module was
    // added first but took no slot, which puts kMod at index 0 and leaves index 1 with the id 0.
    ASSERT_EQ(oxel_cmGetModuleId(0, &id), OXEL_OK);
    EXPECT_EQ(id, kMod);
    ASSERT_EQ(oxel_cmGetModuleId(1, &id), OXEL_OK);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(oxel_cmGetModuleId(2, &id), OXEL_ERR_PARAM);
    EXPECT_EQ(oxel_cmGetModuleId(0, nullptr), OXEL_ERR_NULL_POINTER);
}

TEST_F(OxelCm, AModuleWithoutRowsReachesOnlyItsVirtualVariables)
{
    bringUp({{50, gEmpty}});
    ASSERT_EQ(oxel_cmRegVarVirtual(50, 1000, OXEL_CM_UINT8, 1, nullptr, hook), OXEL_OK);
    // No table row: id 0 must not be taken for one.
    EXPECT_EQ(oxel_cmSetVarValue(50, 0, "x", 1, OXEL_FALSE, nullptr), OXEL_ERR_ACCESS);
    OXEL_CM_VAR_T* p = nullptr;
    // A missing variable gives OXEL_ERR_PARAM on lookup but OXEL_ERR_ACCESS on a checked write.
    EXPECT_EQ(oxel_cmGetVarById(50, 0, &p), OXEL_ERR_PARAM);
    EXPECT_EQ(oxel_cmSetVarValue(50, 1000, "x", 1, OXEL_FALSE, nullptr), OXEL_OK);
    EXPECT_EQ(gTrace, (std::vector<std::string>{"hook 50/1000 size 1"}));
}

TEST_F(OxelCm, AddingMoreThanTheImageHoldsFailsWithoutWritingPastIt)
{
    static OXEL_CM_VARENTRY_T big[] = {
        OXEL_CM_VAR(0, OXEL_CM_UINT8, 1, nullptr, nullptr)
        // Its size plus the header wraps 32 bits.
        OXEL_CM_VAR(1, OXEL_CM_GENERIC, 0xFFFFFFF0u, nullptr, nullptr)
        OXEL_CM_VAR_END,
    };
    static OXEL_CM_VARENTRY_T small[] = {OXEL_CM_VAR(0, OXEL_CM_UINT8, 1, nullptr, nullptr) OXEL_CM_VAR_END};
    // Registering the small table twice reserves two slots and 2 * 28 = 56 bytes. The big table is
    // never registered, so the image was not sized for it.
    ASSERT_EQ(oxel_cmRegModule(small), OXEL_OK);
    ASSERT_EQ(oxel_cmRegModule(small), OXEL_OK);
    ASSERT_EQ(oxel_cmInit(), OXEL_OK);
    OXEL_CM_MODDEF_T def{kMod};
    // The first row takes 28 of the 56 bytes. For the second, 0xFFFFFFF0 + 24 wraps to 8 in 32
    // bits, which would seem to fit into the 28 bytes left.
    EXPECT_EQ(oxel_cmAddModule(&def, big, nullptr, nullptr, nullptr), OXEL_ERR_ALLOC);
    // The row laid out before the failure stays.
    OXEL_CM_VAR_T* p = var(kMod, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->totalSize, 1u);
    // A row that could not be laid out has no record.
    EXPECT_EQ(big[1].var, nullptr);
    EXPECT_EQ(oxel_cmStateGet()->remSize, 28u);
    OXEL_CM_MODDEF_T def2{kMod12};
    // The failed module kept its slot and one record, so this one gets the second slot and the
    // last 28 bytes. The next attempt finds no slot and fails with OXEL_ERR_NOT_FOUND, not for
    // lack of bytes.
    EXPECT_EQ(oxel_cmAddModule(&def2, small, nullptr, nullptr, nullptr), OXEL_OK);
    EXPECT_EQ(oxel_cmStateGet()->remSize, 0u);
    EXPECT_EQ(oxel_cmAddModule(&def2, small, nullptr, nullptr, nullptr), OXEL_ERR_NOT_FOUND);
}

TEST_F(OxelCm, HooksOfAModuleWithoutSlotAreNotStored)
{
    bringUp({{kMod, gTable}});
    OXEL_CM_MODDEF_T def{kMod12};
    // This is a copy, while the later "after" is a reference into the live pool, so the comparison
    // really sets the old state against the new one.
    const OXEL_CM_MODULE_T before = oxel_cmStateGet()->cmModulesPool[0];
    // One registered table means one slot, and kMod holds it. The refused module must not leave
    // its id or hooks there.
    EXPECT_EQ(oxel_cmAddModule(&def, gNine, nullptr, nullptr, nullptr), OXEL_ERR_NOT_FOUND);
    const OXEL_CM_MODULE_T& after = oxel_cmStateGet()->cmModulesPool[0];
    EXPECT_EQ(after.modId, before.modId);
    EXPECT_EQ(after.tmpset, before.tmpset);
    EXPECT_EQ(after.tmpset, oxel_cmTmpSet);
}

TEST_F(OxelCm, ModulesCannotBeRegisteredOnceTheImageIsSized)
{
    bringUp({{kMod, gTable}});
    const uint32_t size = oxel_cmGetConfigSize();
    EXPECT_EQ(oxel_cmRegModule(gNine), OXEL_ERR_WRONG_STATE);
    EXPECT_EQ(oxel_cmGetConfigSize(), size);
    EXPECT_EQ(oxel_cmModGetCnt(), 1u);
    // Sizing the image a second time is refused as well.
    EXPECT_EQ(oxel_cmInit(), OXEL_ERR_WRONG_STATE);
}

TEST_F(OxelCm, LookupResolvesRowsThenVirtualVariables)
{
    bringUp({{kMod, gTable}, {kMod12, gNine}});
    // Both modules use id 1000 with different sizes, so a lookup that ignored the module would
    // return the wrong size.
    ASSERT_EQ(oxel_cmRegVarVirtual(kMod12, 1000, OXEL_CM_UINT8, 1, nullptr, nullptr), OXEL_OK);
    ASSERT_EQ(oxel_cmRegVarVirtual(kMod, 1000, OXEL_CM_UINT16, 2, nullptr, nullptr), OXEL_OK);
    struct Case {
        uint32_t modId, varId;
        OXEL_STATUS_T expected;
        uint32_t totalSize;
    };
    // Id 9 is one past the last row of gNine, where the end marker stands; it must not be taken
    // for a variable. An unknown module has an error of its own, apart from an unknown variable.
    const Case cases[] = {
        {kMod12, 1000, OXEL_OK, 1},  // past the nine rows: the virtual commit variable
        {kMod12, 8, OXEL_OK, 32},
        {kMod12, 9, OXEL_ERR_PARAM, 0},
        {kMod, 1000, OXEL_OK, 2},
        {kMod, 1001, OXEL_ERR_PARAM, 0},
        {77, 0, OXEL_ERR_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        OXEL_CM_VARENTRY_T* pEntry = nullptr;
        EXPECT_EQ(oxel_cmGetVarEntryById(c.modId, c.varId, &pEntry), c.expected) << c.modId << "/" << c.varId;
        if (c.expected == OXEL_OK) {
            ASSERT_NE(pEntry, nullptr);
            EXPECT_EQ(pEntry->var->modId, c.modId);
            EXPECT_EQ(pEntry->var->varId, c.varId);
            EXPECT_EQ(pEntry->var->totalSize, c.totalSize);
        }
        EXPECT_EQ(oxel_cmLockVar(c.modId, c.varId), c.expected);
        // The unlock is asked for even where the lock was refused, and has to report the same
        // refusal.
        EXPECT_EQ(oxel_cmUnlockVar(c.modId, c.varId), c.expected);
    }
}

TEST_F(OxelCm, VirtualVariablesStartFullAndZeroedAndTheLastOneWins)
{
    bringUp({{kMod, gTable}});
    ASSERT_EQ(oxel_cmRegVarVirtual(kMod, 1000, OXEL_CM_GENERIC, 128, nullptr, nullptr), OXEL_OK);
    ASSERT_EQ(oxel_cmRegVarVirtual(kMod, 1001, OXEL_CM_UINT16, 2, nullptr, nullptr), OXEL_OK);
    ASSERT_EQ(oxel_cmRegVarVirtual(kMod12, 1000, OXEL_CM_UINT8, 1, nullptr, nullptr), OXEL_OK);
    ASSERT_EQ(oxel_cmRegVarVirtual(kMod, 1000, OXEL_CM_UINT32, 4, nullptr, nullptr), OXEL_OK);
    // Registering id 1000 again does not replace the first entry: both count, and the other
    // module's entry makes four.
    EXPECT_EQ(oxel_cmGetVirtualCnt(), 4u);
    OXEL_CM_VAR_T* p = var(kMod, 1001);
    // A virtual variable has its full size from the start, while a record from a table begins with
    // size 0.
    EXPECT_EQ(p->curSize, 2u);
    EXPECT_EQ(value(p), (std::vector<uint8_t>{0, 0}));
    // Lookup finds the later of the two registrations, 4 bytes instead of 128.
    EXPECT_EQ(var(kMod, 1000)->totalSize, 4u);

    // Iteration in registration order, within the module.
    std::vector<uint32_t> sizes;
    // Unlike lookup, the iteration still returns the superseded entry. It skips the one of kMod12,
    // which was registered in between.
    for (OXEL_CM_VARENTRY_T* e = oxel_cmModuleGetFirstVirtualVarEntry(kMod); e != nullptr;
         e = oxel_cmModuleGetNextVirtualVarEntry(e)) {
        sizes.push_back(e->maxSize);
    }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{128, 2, 4}));
    EXPECT_EQ(oxel_cmModuleGetFirstVirtualVarEntry(kMod12)->maxSize, 1u);
    EXPECT_EQ(oxel_cmModuleGetFirstVirtualVarEntry(77), nullptr);
    // A table row is no member of the virtual list, so it has no successor there.
    EXPECT_EQ(oxel_cmModuleGetNextVirtualVarEntry(&gTable[0]), nullptr);
    EXPECT_EQ(oxel_cmModuleGetNextVirtualVarEntry(nullptr), nullptr);
}

TEST_F(OxelCm, TableIterationEndsWithTheEndMarker)
{
    bringUp({{kMod, gTable}});
    OXEL_CM_VARENTRY_T* e = oxel_cmModuleGetFirstVarEntry(kMod);
    ASSERT_EQ(e, gTable);
    // The step after the last row returns the end marker itself and not nullptr. A loop over a
    // table must therefore compare varId with OXEL_VM_VAR_EOL before it uses the entry.
    e = oxel_cmModuleGetNextVarEntry(&gTable[V_U32]);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->varId, OXEL_VM_VAR_EOL);
    EXPECT_EQ(oxel_cmModuleGetNextVarEntry(e), nullptr);
    EXPECT_EQ(oxel_cmModuleGetNextVarEntry(nullptr), nullptr);
    EXPECT_EQ(oxel_cmModuleGetFirstVarEntry(kMod12), nullptr);
}

TEST_F(OxelCm, CheckedWriteZeroesTheValueAreaAndMarksOnlyChanges)
{
    bringUp({{kMod, gTable}});
    OXEL_CM_VAR_T* p = var(kMod, V_GEN6);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        OXEL_BOOL_T temp;
        bool modified;  // flag expected after this write, cleared before it
        std::vector<uint8_t> value;
    };
    // The rows build on each other: each write meets the value left by the one before. Going from
    // 3 to 4 bytes changes no byte of the area, yet the new length alone counts as a change. All
    // first bytes are even so that refuseOdd lets them pass.
    const Case cases[] = {
        {"full", {2, 4, 6, 8, 10, 12}, OXEL_FALSE, true, {2, 4, 6, 8, 10, 12}},
        {"shorter zeroes the rest", {2, 4, 6}, OXEL_TRUE, true, {2, 4, 6, 0, 0, 0}},
        {"same value and length", {2, 4, 6}, OXEL_FALSE, false, {2, 4, 6, 0, 0, 0}},
        {"same bytes, longer", {2, 4, 6, 0}, OXEL_FALSE, true, {2, 4, 6, 0, 0, 0}},
        {"empty", {}, OXEL_FALSE, true, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Without this the flag set by one case would still be there in the next, and "same value
        // and length" could not be told from a change.
        p->flags &= ~OXEL_CM_FLAGS_MODIFIED;
        ASSERT_EQ(oxel_cmSetVarValue(kMod, V_GEN6, c.data.data(), static_cast<uint32_t>(c.data.size()), c.temp,
                                     nullptr),
                  OXEL_OK)
            << c.name;
        EXPECT_EQ((p->flags & OXEL_CM_FLAGS_MODIFIED) != 0, c.modified) << c.name;
        // The temporary flag follows the latest write: the second case sets it and the third
        // clears it, although that one changes no byte.
        EXPECT_EQ((p->flags & OXEL_CM_FLAGS_TEMP) != 0, c.temp == OXEL_TRUE) << c.name;
        EXPECT_EQ(p->curSize, c.data.size()) << c.name;
        EXPECT_EQ(value(p), c.value) << c.name;
    }
}

TEST_F(OxelCm, RefusedWritesLeaveValueSizeAndFlags)
{
    bringUp({{kMod, gTable}});
    OXEL_CM_VAR_T* pGen = var(kMod, V_GEN6);
    const uint8_t init[] = {2, 2};
    // Stored as temporary on purpose. The refused writes below pass OXEL_FALSE, so one that
    // touched the flags before it was refused would be noticed.
    ASSERT_EQ(oxel_cmSetVarValue(kMod, V_GEN6, init, 2, OXEL_TRUE, nullptr), OXEL_OK);
    const uint32_t flags = pGen->flags;
    // The write above has already left a "validate" entry.
    gTrace.clear();

    const uint8_t odd[] = {3, 3, 3};
    const uint8_t tooLong[7] = {};
    struct Case {
        const char* name;
        uint32_t modId, varId;
        const void* data;
        uint32_t size;
        OXEL_STATUS_T expected;
    };
    const Case cases[] = {
        {"validator refuses", kMod, V_GEN6, odd, 3, OXEL_ERR_PARAM},
        {"longer than the variable", kMod, V_GEN6, tooLong, 7, OXEL_ERR_PARAM},
        {"no data", kMod, V_GEN6, nullptr, 2, OXEL_ERR_PARAM},
        {"unknown variable", kMod, 9, init, 2, OXEL_ERR_ACCESS},
        {"unknown module", 77, 0, init, 2, OXEL_ERR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oxel_cmSetVarValue(c.modId, c.varId, c.data, c.size, OXEL_FALSE, nullptr), c.expected) << c.name;
        EXPECT_EQ(pGen->curSize, 2u) << c.name;
        EXPECT_EQ(pGen->flags, flags) << c.name;
        EXPECT_EQ(value(pGen), (std::vector<uint8_t>{2, 2, 0, 0, 0, 0})) << c.name;
    }
    // Only the first case got as far as the validator. Length, null data and unknown ids are
    // refused before it is called.
    EXPECT_EQ(gTrace, (std::vector<std::string>{"validate"}));

    // A locked variable refuses before its validator is asked.
    ASSERT_EQ(OXEL_CM_SETFLAG(kMod, V_GEN6, OXEL_CM_FLAGS_LOCK, OXEL_TRUE), OXEL_OK);
    EXPECT_EQ(oxel_cmSetVarValue(kMod, V_GEN6, init, 2, OXEL_FALSE, nullptr), OXEL_ERR_ACCESS);
    EXPECT_EQ(gTrace.size(), 1u);
    OXEL_BOOL_T locked = OXEL_FALSE;
    // The mask names two flags and this test set only the lock: one match is enough for OXEL_TRUE.
    ASSERT_EQ(oxel_cmGetVarFlag(kMod, V_GEN6, OXEL_CM_FLAGS_LOCK | OXEL_CM_FLAGS_ARCHIVE, &locked), OXEL_OK);
    EXPECT_EQ(locked, OXEL_TRUE);
    ASSERT_EQ(OXEL_CM_SETFLAG(kMod, V_GEN6, OXEL_CM_FLAGS_LOCK, OXEL_FALSE), OXEL_OK);
    ASSERT_EQ(oxel_cmGetVarFlag(kMod, V_GEN6, OXEL_CM_FLAGS_LOCK, &locked), OXEL_OK);
    EXPECT_EQ(locked, OXEL_FALSE);
    // The same write that was refused under the lock passes once the lock is off.
    EXPECT_EQ(oxel_cmSetVarValue(kMod, V_GEN6, init, 2, OXEL_FALSE, nullptr), OXEL_OK);
}

TEST_F(OxelCm, CheckedWriteRunsHookThenCallbacksExceptTheExcludedOne)
{
    bringUp({{kMod, gTable}});
    ASSERT_EQ(oxel_cmAddCallback(kMod, V_U32, cbA), OXEL_OK);
    ASSERT_EQ(oxel_cmAddCallback(kMod, V_U32, cbB), OXEL_OK);
    EXPECT_EQ(oxel_cmAddCallback(kMod, 9, cbB), OXEL_ERR_PARAM);
    // Each case writes this same value, so after the first write nothing changes any more. The
    // hook and the callbacks still run: they follow the write, not the modified flag.
    const uint32_t v = 7;
    struct Case {
        const char* name;
        oxel_cm_changed exclude;
        OXEL_STATUS_T hookResult;
        std::vector<std::string> trace;
    };
    const Case cases[] = {
        {"all", nullptr, OXEL_OK, {"hook 100/3 size 4", "cbA", "cbB"}},
        {"hook fails, callbacks still run", nullptr, OXEL_ERR_IO, {"hook 100/3 size 4", "cbA", "cbB"}},
        {"hook excluded", hook, OXEL_ERR_IO, {"cbA", "cbB"}},
        {"callback excluded", cbA, OXEL_OK, {"hook 100/3 size 4", "cbB"}},
    };
    for (const Case& c : cases) {
        gTrace.clear();
        gHookResult = c.hookResult;
        // An excluded hook cannot pass on its error, so OXEL_OK is expected even with gHookResult
        // set to OXEL_ERR_IO. The error that cbA returns does not show up in any case.
        const OXEL_STATUS_T expected = (c.exclude == hook) ? OXEL_OK : c.hookResult;
        EXPECT_EQ(oxel_cmSetVarValue(kMod, V_U32, &v, 4, OXEL_FALSE, c.exclude), expected) << c.name;
        EXPECT_EQ(gTrace, c.trace) << c.name;
        gTrace.clear();
        // A trigger has to run the same functions in the same order as the write, with the same
        // exclusion and the same result.
        EXPECT_EQ(oxel_cmTriggerChange(kMod, V_U32, c.exclude), expected) << c.name;
        EXPECT_EQ(gTrace, c.trace) << c.name;
    }
}

TEST_F(OxelCm, TriggerWritesNothingAndRespectsTheLock)
{
    bringUp({{kMod, gTable}});
    OXEL_CM_VAR_T* p = var(kMod, V_U32);
    OXEL_CM_SETVAR_UINT32(p, 5);
    const uint32_t flags = p->flags;
    gTrace.clear();
    EXPECT_EQ(oxel_cmTriggerChange(kMod, V_U32, nullptr), OXEL_OK);
    EXPECT_EQ(gTrace, (std::vector<std::string>{"hook 100/3 size 4"}));
    EXPECT_EQ(OXEL_CM_VAR_UINT32(p), 5u);
    // A trigger announces a change without marking one.
    EXPECT_EQ(p->flags, flags);

    ASSERT_EQ(OXEL_CM_SETFLAG(kMod, V_U32, OXEL_CM_FLAGS_LOCK, OXEL_TRUE), OXEL_OK);
    EXPECT_EQ(oxel_cmTriggerChange(kMod, V_U32, nullptr), OXEL_ERR_ACCESS);
    // A locked variable and an unknown one give the same error here; only an unknown module is
    // told apart.
    EXPECT_EQ(oxel_cmTriggerChange(kMod, 9, nullptr), OXEL_ERR_ACCESS);
    EXPECT_EQ(oxel_cmTriggerChange(77, 0, nullptr), OXEL_ERR_NOT_FOUND);
    // None of the three refused triggers reached the hook.
    EXPECT_EQ(gTrace.size(), 1u);
}

TEST_F(OxelCm, TypedMacrosMarkOnlyChangesAndSetTheSize)
{
    bringUp({{kMod, gTable}});
    OXEL_CM_VAR_T* p16 = var(kMod, V_U16);
    OXEL_CM_VAR_T* pGen = var(kMod, V_GEN6);

    // Zero into an empty variable: the value is unchanged, the size is set.
    OXEL_CM_SETVAR_UINT16(p16, 0);
    EXPECT_EQ(p16->flags & OXEL_CM_FLAGS_MODIFIED, 0u);
    EXPECT_EQ(p16->curSize, 2u);
    OXEL_CM_SETVAR_UINT16(p16, 0x1234);
    EXPECT_NE(p16->flags & OXEL_CM_FLAGS_MODIFIED, 0u);
    uint16_t v16 = 0;
    OXEL_CM_GETVAR_UINT16(p16, v16);
    EXPECT_EQ(v16, 0x1234);
    EXPECT_EQ(OXEL_CM_VAR_UINT16(p16), 0x1234);
    // The stored image is little-endian.
    EXPECT_EQ(value(p16), (std::vector<uint8_t>{0x34, 0x12}));

    const uint8_t six[] = {1, 2, 3, 4, 5, 6};
    const uint8_t three[] = {9, 9, 9};
    OXEL_CM_SETVAR_GENERIC(pGen, six, 6);
    // With the flags cleared, writing the same six bytes again must not set any.
    pGen->flags = 0;
    OXEL_CM_SETVAR_GENERIC(pGen, six, 6);
    EXPECT_EQ(pGen->flags, 0u);
    // Unlike the checked write, bytes past the new length stay.
    OXEL_CM_SETVAR_GENERIC(pGen, three, 3);
    EXPECT_EQ(pGen->flags, OXEL_CM_FLAGS_MODIFIED);
    EXPECT_EQ(pGen->curSize, 3u);
    EXPECT_EQ(value(pGen), (std::vector<uint8_t>{9, 9, 9, 4, 5, 6}));
    pGen->flags = 0;
    // The length stays 3 and only the bytes differ, from 9, 9, 9 to 1, 2, 3. That is enough to
    // mark a change.
    OXEL_CM_SETVAR_GENERIC(pGen, six, 3);
    EXPECT_EQ(pGen->flags, OXEL_CM_FLAGS_MODIFIED);

    uint32_t len = 0;
    OXEL_CM_GETVARLEN_CURR(pGen, len);
    EXPECT_EQ(len, 3u);
    OXEL_CM_GETVARLEN_MAX(pGen, len);
    EXPECT_EQ(len, 6u);

    pGen->flags = 0;
    // The last argument chooses the resulting size: OXEL_TRUE gives the full 6 bytes, OXEL_FALSE
    // gives 0. The fill byte goes over the whole capacity either way.
    OXEL_CM_CLEARVAR_GENERIC(pGen, 'x', OXEL_TRUE);
    EXPECT_EQ(pGen->curSize, 6u);
    EXPECT_EQ(pGen->flags, OXEL_CM_FLAGS_MODIFIED);
    EXPECT_EQ(value(pGen), std::vector<uint8_t>(6, 'x'));
    OXEL_CM_CLEARVAR_GENERIC(pGen, 0, OXEL_FALSE);
    EXPECT_EQ(pGen->curSize, 0u);
    EXPECT_EQ(value(pGen), std::vector<uint8_t>(6, 0));
}

TEST_F(OxelCm, MacrosRunNoHooks)
{
    bringUp({{kMod, gTable}});
    ASSERT_EQ(oxel_cmAddCallback(kMod, V_U32, cbA), OXEL_OK);
    gTrace.clear();
    OXEL_CM_SETVAR_UINT32(var(kMod, V_U32), 0xdeadbeef);
    // refuseOdd would turn this value down, so the empty trace shows that the macro goes round the
    // validator as well as the hook and cbA.
    const uint8_t odd[] = {1};
    OXEL_CM_SETVAR_GENERIC(var(kMod, V_GEN6), odd, 1);
    EXPECT_TRUE(gTrace.empty());
}

TEST_F(OxelCm, GenericReadsAreBoundedByTheDestination)
{
    bringUp({{kMod, gTable}});
    OXEL_CM_VAR_T* pGen = var(kMod, V_GEN6);
    const uint8_t six[] = {1, 2, 3, 4, 5, 6};
    OXEL_CM_SETVAR_GENERIC(pGen, six, 6);

    // The guard lies directly behind dst, so a copy of all six bytes would overwrite two of its
    // 0xEE bytes.
    struct {
        uint8_t dst[4];
        uint8_t guard[4];
    } small;
    std::memset(&small, 0xEE, sizeof(small));
    uint32_t got = 0;
    // The smaller of current size and destination size wins: 6 bytes stored and room for 4 give 4.
    OXEL_CM_GETVARLEN_GENERIC(pGen, small.dst, got);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::vector<uint8_t>(small.dst, small.dst + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<uint8_t>(small.guard, small.guard + 4), std::vector<uint8_t>(4, 0xEE));

    uint8_t big[16] = {};
    OXEL_CM_GETVARLEN_GENERIC(pGen, big, got);
    EXPECT_EQ(got, 6u);
    std::vector<uint8_t> buf(10, 0);
    // The limit is the length of the span, 2, and not that of the ten-byte vector behind it.
    OXEL_CM_GETVARLEN_GENERIC(pGen, std::span<uint8_t>(buf.data(), 2), got);
    EXPECT_EQ(got, 2u);
    OXEL_CM_GETVAR_GENERIC(pGen, big);
    EXPECT_EQ(big[5], 6);

    // A number wider than its variable reads only the variable.
    uint32_t wide = 0xFFFFFFFF;
    // Starting from all ones shows that the three upper bytes are cleared and not left as they
    // were. The variable has one byte, still 0.
    OXEL_CM_GETVAR_UINT32(var(kMod, V_U8), wide);
    EXPECT_EQ(wide, 0u);
}

TEST_F(OxelCm, CompareMatchesValueAndLength)
{
    bringUp({{kMod, gTable}});
    OXEL_CM_VAR_T* pGen = var(kMod, V_GEN6);
    const uint8_t name[] = {'p', 'l', 'c'};
    OXEL_CM_SETVAR_GENERIC(pGen, name, 3);
    struct Case {
        const char* data;
        uint32_t len;
        OXEL_BOOL_T match;
    };
    // A shorter prefix does not match, and neither does a longer input whose extra byte is zero.
    for (const Case& c : {Case{"plc", 3, OXEL_TRUE}, Case{"pl", 2, OXEL_FALSE}, Case{"plx", 3, OXEL_FALSE},
                          Case{"plc\0", 4, OXEL_FALSE}}) {
        OXEL_BOOL_T match = OXEL_FALSE;
        EXPECT_EQ(oxel_cmCompare(pGen, c.data, c.len, &match), OXEL_OK) << c.data;
        EXPECT_EQ(match, c.match) << c.data;
    }
    // Preset to OXEL_TRUE, because a failing comparison must still write OXEL_FALSE whenever it
    // has somewhere to write it.
    OXEL_BOOL_T match = OXEL_TRUE;
    EXPECT_EQ(oxel_cmCompare(nullptr, "plc", 3, &match), OXEL_ERR_PARAM);
    EXPECT_EQ(match, OXEL_FALSE);
    match = OXEL_TRUE;
    EXPECT_EQ(oxel_cmCompare(pGen, nullptr, 3, &match), OXEL_ERR_PARAM);
    EXPECT_EQ(match, OXEL_FALSE);
    EXPECT_EQ(oxel_cmCompare(pGen, "plc", 3, nullptr), OXEL_ERR_PARAM);
}

using OxelCmDeathTest = OxelCm;

// EXPECT_EXIT runs its statement in a child process, so a halt ends only that child and the next
// case starts from the state built here. GoogleTest runs suites whose name ends in DeathTest ahead
// of the others.
TEST_F(OxelCmDeathTest, MacroMisuseHalts)
{
    bringUp({{kMod, gTable}});
    OXEL_CM_VAR_T* pNull = nullptr;
    const uint8_t seven[7] = {};
    EXPECT_EXIT(OXEL_CM_SETVAR_UINT16(pNull, 1), testing::ExitedWithCode(OXEL_TEST_HALT_EXIT), OXEL_TEST_HALT_TEXT);
    // Four bytes into a variable with a capacity of two.
    EXPECT_EXIT(OXEL_CM_SETVAR_UINT32(var(kMod, V_U16), 1), testing::ExitedWithCode(OXEL_TEST_HALT_EXIT),
                OXEL_TEST_HALT_TEXT);
    // An 8-bit set into a variable without room would overwrite the next record.
    static OXEL_CM_VAR_T zeroSized{kMod, 99, 0, OXEL_CM_UINT8, 0, 0};
    EXPECT_EXIT(OXEL_CM_SETVAR_UINT8(&zeroSized, 1), testing::ExitedWithCode(OXEL_TEST_HALT_EXIT),
                OXEL_TEST_HALT_TEXT);
    EXPECT_EXIT(OXEL_CM_SETVAR_GENERIC(var(kMod, V_GEN6), seven, 7), testing::ExitedWithCode(OXEL_TEST_HALT_EXIT),
                OXEL_TEST_HALT_TEXT);
    uint8_t dst[2];
    EXPECT_EXIT(OXEL_CM_GETVAR_GENERIC(pNull, dst), testing::ExitedWithCode(OXEL_TEST_HALT_EXIT),
                OXEL_TEST_HALT_TEXT);
    // The save hook needs its variable too, so a null one halts as it does in the macros.
    EXPECT_EXIT(oxel_cmCmSave(OXEL_ID_CM, CM_CM_VAR_SAVE, nullptr), testing::ExitedWithCode(OXEL_TEST_HALT_EXIT),
                OXEL_TEST_HALT_TEXT);
}

// The manager's own module through the start-up stages.
TEST_F(OxelCm, OwnModuleStartsWithTheVersionAndSavesOnWrite)
{
    ASSERT_EQ(oxel_cmInitPre(), OXEL_OK);
    // The stages run in their numeric order, from the registration of the manager's module to its
    // storage stage, and the loop stops at the first one that fails.
    for (uint32_t s = OXEL_STAGE_CM_MOD_REG; s <= OXEL_STAGE_CM_NVS; s++) {
        ASSERT_EQ(oxel_mainStageProcess(OXEL_STAGE_INIT, static_cast<OXEL_STAGES_T>(s)), OXEL_OK) << s;
    }
    // There is a single record of 28 bytes, the version. The save variable is not part of the
    // image.
    EXPECT_EQ(oxel_cmGetConfigSize(), 16u + 28u);
    OXEL_CM_VAR_T* pVersion = var(OXEL_ID_CM, CM_CM_VAR_VERSION);
    EXPECT_EQ(OXEL_CM_VAR_UINT32(pVersion), OXEL_CM_VERSION);
    EXPECT_EQ(pVersion->curSize, 4u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(pVersion) - oxel_cmStateGet()->pConfigDataBuffer, 16);
    // Nothing was loaded, so the modules put in their own defaults.
    EXPECT_EQ(oxel_cmVarIsDefault(OXEL_ID_QUEUE), OXEL_TRUE);

    OXEL_CM_VAR_T* pSave = var(OXEL_ID_CM, CM_CM_VAR_SAVE);
    EXPECT_EQ(pSave->curSize, 1u);
    const uint8_t one = 1;
    // The write goes through and its result is the save's; the value is not kept.
    const OXEL_STATUS_T res = oxel_cmSetVarValue(OXEL_ID_CM, CM_CM_VAR_SAVE, &one, 1, OXEL_FALSE, nullptr);
    // The outcome depends on the storage below, so the test only rules out the two errors with
    // which a write itself is refused.
    EXPECT_NE(res, OXEL_ERR_ACCESS);
    EXPECT_NE(res, OXEL_ERR_PARAM);
    // The written 1 is gone again while the size stays 1, so the variable is ready for the next
    // request.
    EXPECT_EQ(OXEL_CM_VAR_UINT8(pSave), 0);
    EXPECT_EQ(pSave->curSize, 1u);
    EXPECT_EQ(oxel_cmPrintVarList(), OXEL_OK);
}

TEST_F(OxelCm, DefaultTempHookEmptiesTheValue)
{
    bringUp({{kMod, gTable}});
    OXEL_CM_VAR_T* pGen = var(kMod, V_GEN6);
    const uint8_t six[] = {1, 2, 3, 4, 5, 6};
    OXEL_CM_SETVAR_GENERIC(pGen, six, 6);
    // The hook gets the size through a pointer and changes it there, so it works on a copy here.
    uint32_t size = pGen->curSize;
    // Only one module was brought up, so it sits in slot 0. The hook must clear all six bytes, not
    // just report size 0.
    EXPECT_EQ(oxel_cmStateGet()->cmModulesPool[0].tmpset(kMod, V_GEN6, pGen, &size), OXEL_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(value(pGen), std::vector<uint8_t>(6, 0));
}

} // namespace
