/*
 * Checks how the module 27 variables lie in the configuration image and how the setters change
 * them. A test first brings up the configuration memory, then writes through the stack's own
 * setters, the application calls or the start-up defaults. It then looks at the variable itself:
 * value, size in use and modified flag. The two ways in differ on a text that is too long: the
 * application calls return an error and keep the old value, while the stack's setter halts.
 */
#include "pn_includes.h"
#include "pn_cfg.h"
#include "pn_oxel.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"

#include "oxel_test_support.h"
#include "pn_test_cm.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A record of the configuration image as a peer reading the stored file sees it.
struct Record {
    // The fields stand in stored order, because parseRecords fills them by position. curSize
    // counts the bytes in use, totalSize the room reserved for the value.
    uint32_t modId, varId, flags, type, curSize, totalSize;
};

uint32_t le32(const uint8_t* p)
{
    // The top byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would
    // not fit a signed int. The bytes 1B 00 00 00 give 27.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads count records starting at p: six little-endian u32, the value, padding to 4.
std::vector<Record> parseRecords(const uint8_t* p, size_t count, size_t* pBytes)
{
    std::vector<Record> out;
    size_t pos = 0;
    for (size_t i = 0; i < count; i++) {
        // Nothing here knows where the image ends, so the caller must pass a count that the memory
        // at p really holds.
        const uint8_t* r = p + pos;
        Record rec{le32(r), le32(r + 4), le32(r + 8), le32(r + 12), le32(r + 16), le32(r + 20)};
        out.push_back(rec);
        // The step uses totalSize, not curSize, so an empty variable still takes its full room. A
        // size of 255 is padded to 256 and moves 280 bytes on, a size of 2 is padded to 4 and
        // moves 28.
        pos += 24 + ((rec.totalSize + 3) & ~3u);
    }
    *pBytes = pos;
    return out;
}

TEST(PnOxelCm, ModuleTwentySevenLayoutIsTheStoredFormat)
{
    pnTestCmUp();
    struct Expected {
        uint32_t type;
        uint32_t size;
    };
    // The position in this table is the variable's ID, so a row inserted or moved here shifts the
    // expectation for each one after it.
    const Expected expected[32] = {
        {OXEL_CM_GENERIC, 255}, {OXEL_CM_UINT16, 2},   {OXEL_CM_UINT16, 2},   {OXEL_CM_GENERIC, 255},
        {OXEL_CM_UINT16, 2},    {OXEL_CM_UINT8, 1},    {OXEL_CM_UINT8, 1},    {OXEL_CM_UINT8, 1},
        {OXEL_CM_UINT8, 1},     {OXEL_CM_UINT16, 2},   {OXEL_CM_UINT16, 2},   {OXEL_CM_UINT16, 2},
        {OXEL_CM_GENERIC, 21},  {OXEL_CM_GENERIC, 17}, {OXEL_CM_GENERIC, 32}, {OXEL_CM_GENERIC, 22},
        {OXEL_CM_GENERIC, 16},  {OXEL_CM_GENERIC, 54}, {OXEL_CM_GENERIC, 54}, {OXEL_CM_UINT16, 2},
        {OXEL_CM_UINT32, 4},    {OXEL_CM_GENERIC, 255}, {OXEL_CM_GENERIC, 255}, {OXEL_CM_UINT16, 2},
        {OXEL_CM_UINT32, 4},    {OXEL_CM_STRING, 255}, {OXEL_CM_UINT32, 4},   {OXEL_CM_GENERIC, 318},
        {OXEL_CM_UINT32, 4},    {OXEL_CM_UINT32, 4},   {OXEL_CM_UINT32, 4},   {OXEL_CM_UINT32, 4},
    };
    // Module 27 is the first module added, so its records open the image.
    const uint8_t* pFirst = reinterpret_cast<const uint8_t*>(pnTestVar(PN_OXEL_CM_VAR_STATION_NAME));
    size_t bytes = 0;
    const auto recs = parseRecords(pFirst, 32, &bytes);
    for (uint32_t i = 0; i < 32; i++) {
        EXPECT_EQ(recs[i].modId, 27u) << i;
        EXPECT_EQ(recs[i].varId, i) << i;
        EXPECT_EQ(recs[i].type, expected[i].type) << i;
        EXPECT_EQ(recs[i].totalSize, expected[i].size) << i;
        EXPECT_EQ(recs[i].curSize, 0u) << i;
        EXPECT_EQ(recs[i].flags, 0u) << i;
    }
    // The headers take 32 x 24 = 768 bytes and the padded values 1904, of which the five variables
    // of 255 bytes account for 1280.
    EXPECT_EQ(bytes, 2672u);
    // The change hooks of the LLDP rows, none elsewhere; validators only on
    // the hold multiplier and the interval.
    for (uint32_t i = 0; i < 32; i++) {
        EXPECT_EQ(PN_oxelCmVars[i].changed != nullptr, i >= 19 && i <= 26) << i;
        EXPECT_EQ(PN_oxelCmVars[i].validate != nullptr, i == 19 || i == 23) << i;
    }
    // The end marker sits right behind row 31, so the table has exactly the 32 rows checked above.
    EXPECT_EQ(PN_oxelCmVars[32].varId, OXEL_VM_VAR_EOL);
}

TEST(PnOxelCm, IdentitySettersWriteTheirVariablesAndLog)
{
    pnTestCmUp();
    static PN_INSTANCE_T inst{};
    pnTestLogStart();
    PN_devSetVendorId(&inst, 0x1234);
    PN_devSetDeviceId(&inst, 0x0042);
    PN_devSetHwRev(&inst, 0x0003);
    PN_devSetSwRev(&inst, 'V', 0x01, 0x02, 0x03, 0x0405);
    PN_devSetProfileId(&inst, 0x3A00, 0x0101);
    PN_devSetOrderId(&inst, "6ES7 123", 8);
    PN_devSetSerialNr(&inst, "S-1", 3);
    // The seven calls give twelve lines, because the software revision logs five parts and the
    // profile two.
    const auto lines = pnTestLogTake();
    std::vector<std::string> texts;
    for (const auto& l : lines) {
        EXPECT_EQ(l.level, 'I');
        texts.push_back(l.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"new vendor ID: 0x1234", "new device ID: 0x0042", "new hw rev: 0x0003",
                                              "new rev prefix: V", "new rev enh: 0x01", "new rev bugfix: 0x02",
                                              "new rev int chg: 0x03", "new rev cnt: 0x0405", "new profile ID: 0x3a00",
                                              "new profile type 0x0101", "new order ID: 6ES7 123",
                                              "new serial nr: S-1"}));
    const struct {
        uint32_t varId;
        uint32_t val;
        uint32_t size;
    } nums[] = {{PN_OXEL_CM_VAR_VENDOR_ID, 0x1234, 2},   {PN_OXEL_CM_VAR_DEVICE_ID, 0x0042, 2},
                {PN_OXEL_CM_VAR_IM0HWREV, 0x0003, 2},    {PN_OXEL_CM_VAR_IM0SWREVPREF, 'V', 1},
                {PN_OXEL_CM_VAR_IM0SWREVENH, 0x01, 1},   {PN_OXEL_CM_VAR_IM0SWREVBUGFIX, 0x02, 1},
                {PN_OXEL_CM_VAR_IM0SWREVINTCHG, 0x03, 1}, {PN_OXEL_CM_VAR_IM0SWREVCNT, 0x0405, 2},
                {PN_OXEL_CM_VAR_IM0PROFILEID, 0x3A00, 2}, {PN_OXEL_CM_VAR_IM0PROFILETYPE, 0x0101, 2}};
    for (const auto& n : nums) {
        OXEL_CM_VAR_T* pVar = pnTestVar(n.varId);
        // Cleared first because the copy below fills only n.size bytes. On a little-endian machine
        // they land in the low end, so 05 04 reads as 0x0405 with zeros above it.
        uint32_t val = 0;
        // The value starts directly behind the variable's header.
        memcpy(&val, reinterpret_cast<uint8_t*>(pVar) + sizeof(OXEL_CM_VAR_T), n.size);
        EXPECT_EQ(val, n.val) << n.varId;
        EXPECT_EQ(pVar->curSize, n.size) << n.varId;
        EXPECT_NE(pVar->flags & OXEL_CM_FLAGS_MODIFIED, 0u) << n.varId;
    }
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM0ORDERID), "6ES7 123");
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM0SERIALNR), "S-1");
}

TEST(PnOxelCm, SameValueLeavesTheModifiedFlagAlone)
{
    pnTestCmUp();
    static PN_INSTANCE_T inst{};
    OXEL_CM_VAR_T* pVar = pnTestVar(PN_OXEL_CM_VAR_VENDOR_ID);
    PN_devSetVendorId(&inst, 0x00AB);
    // Without this the flag from the first write would still be set, and the check after the
    // repeated write could not tell whether that write had set it again.
    pVar->flags &= ~OXEL_CM_FLAGS_MODIFIED;   // as a save leaves it
    PN_devSetVendorId(&inst, 0x00AB);
    EXPECT_EQ(pVar->flags & OXEL_CM_FLAGS_MODIFIED, 0u);
    PN_devSetVendorId(&inst, 0x00AC);
    EXPECT_NE(pVar->flags & OXEL_CM_FLAGS_MODIFIED, 0u);

    OXEL_CM_VAR_T* pOrder = pnTestVar(PN_OXEL_CM_VAR_IM0ORDERID);
    PN_devSetOrderId(&inst, "ABC", 3);
    pOrder->flags &= ~OXEL_CM_FLAGS_MODIFIED;
    PN_devSetOrderId(&inst, "ABC", 3);
    EXPECT_EQ(pOrder->flags & OXEL_CM_FLAGS_MODIFIED, 0u);
    // The same bytes with another length are a change.
    PN_devSetOrderId(&inst, "AB", 2);
    EXPECT_NE(pOrder->flags & OXEL_CM_FLAGS_MODIFIED, 0u);
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM0ORDERID), "AB");
}

TEST(PnOxelCm, ImDefaultsArePaddedNeverLeftWithNulBytes)
{
    pnTestCmUp();
    static PN_INSTANCE_T inst{};
    // A copy, so the strings written further down do not reach PN_cfg and the tests that start
    // from it.
    static PN_INSTANCE_CFG_T cfg = PN_cfg;
    inst.pCfg = &cfg;
    // The defaults come from the settings behind inst.pCfg, so the pointer has to be set before
    // this call.
    ASSERT_EQ(PN_pdInitNVS(&inst), IOD_OK);
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM1TAGFUNC), std::string(32, ' '));
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM1TAGLOC), std::string(22, ' '));
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM2DATA), std::string(16, ' '));
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM3DESC), std::string(54, ' '));
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM4SIG), std::string(54, ' '));

    // Shorter settings: I&M1 to I&M3 stay visible strings, I&M4 gets zeros.
    strcpy(cfg.strIm1TagFunc, "pump");
    strcpy(cfg.strIm2Date, "2026-12-15");
    strcpy(cfg.strIm4Sig, "sig");
    ASSERT_EQ(PN_pdInitNVS(&inst), IOD_OK);
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM1TAGFUNC), "pump" + std::string(28, ' '));
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM2DATA), "2026-12-15" + std::string(6, ' '));
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM4SIG), "sig" + std::string(51, '\0'));
}

TEST(PnOxelCm, ImDefaultsLeftAloneWhenTheApplicationServesThem)
{
    pnTestCmUp();
    static PN_INSTANCE_T inst{};
    static PN_INSTANCE_CFG_T cfg = PN_cfg;
    inst.pCfg = &cfg;
    cfg.flgIm14Cb = OXEL_TRUE;
    ASSERT_EQ(PN_pdInitNVS(&inst), IOD_OK);
    // The second case: no callback, but the support flag is off as well. Nothing is reset between
    // the two calls, so a write by either one would show in the loop below.
    cfg.flgIm14Cb = OXEL_FALSE;
    cfg.flgIm14Support = OXEL_FALSE;
    ASSERT_EQ(PN_pdInitNVS(&inst), IOD_OK);
    // The loop relies on the I&M1 to I&M4 variables having consecutive IDs.
    for (uint32_t id = PN_OXEL_CM_VAR_IM1TAGFUNC; id <= PN_OXEL_CM_VAR_IM4SIG; id++) {
        EXPECT_EQ(pnTestVar(id)->curSize, 0u) << id;
        EXPECT_EQ(pnTestVar(id)->flags, 0u) << id;
    }
}

TEST(PnOxelCm, ApplicationTextsAreRefusedInsteadOfHalting)
{
    pnTestCmUp();
    static PN_INSTANCE_T inst{};
    static OXEL_PNIO_T handle{};
    // The application calls take the handle and reach the stack instance through this pointer.
    handle.pInstLocal = &inst;
    // 21 bytes is exactly the order ID's room, so this is the longest text accepted and the 22
    // characters below are the first length refused.
    const std::string order21(21, '1');
    EXPECT_EQ(oxel_pnioOrderIdSet(&handle, order21.c_str(), 21), OXEL_OK);
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM0ORDERID), order21);
    EXPECT_EQ(oxel_pnioOrderIdSet(&handle, "0123456789012345678901", 22), OXEL_ERR_OUT_OF_RANGE);
    // A null text is reported as such even with length 0, so it does not count as an empty order
    // ID.
    EXPECT_EQ(oxel_pnioOrderIdSet(&handle, nullptr, 0), OXEL_ERR_NULL_POINTER);
    // Both refused calls left the earlier text whole, with no part of the longer one copied.
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM0ORDERID), order21);

    EXPECT_EQ(oxel_pnioSerialNumSet(&handle, "12345678901234567", 17), OXEL_OK);
    EXPECT_EQ(oxel_pnioSerialNumSet(&handle, "123456789012345678", 18), OXEL_ERR_OUT_OF_RANGE);
    EXPECT_EQ(oxel_pnioSerialNumSet(&handle, nullptr, 3), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM0SERIALNR), "12345678901234567");

    EXPECT_EQ(oxel_pnioVendorIdSet(&handle, 0x0102), OXEL_OK);
    EXPECT_EQ(oxel_pnioHwRevSet(&handle, 7), OXEL_OK);

    // The stack's own callers are held to the variable's size.
    EXPECT_EXIT(PN_devSetOrderId(&inst, "0123456789012345678901", 22), testing::ExitedWithCode(OXEL_TEST_HALT_EXIT),
                OXEL_TEST_HALT_TEXT);
}

TEST(PnOxelCm, MissingVariableIsABuildFaultAndHalts)
{
    // Only the framework is brought up here, not the configuration memory the other tests use, so
    // the setters find no variable to write.
    pnTestFrameworkUp();
    static PN_INSTANCE_T inst{};
    static OXEL_PNIO_T handle{};
    handle.pInstLocal = &inst;
    EXPECT_EXIT(PN_devSetVendorId(&inst, 1), testing::ExitedWithCode(OXEL_TEST_HALT_EXIT), OXEL_TEST_HALT_TEXT);
    // The length is valid here, so the call gets past the checks that return an error and halts on
    // the missing variable.
    EXPECT_EXIT(oxel_pnioSerialNumSet(&handle, "1", 1), testing::ExitedWithCode(OXEL_TEST_HALT_EXIT),
                OXEL_TEST_HALT_TEXT);
}

} // namespace
