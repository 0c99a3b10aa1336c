/*
 * Checks the global configuration record PN_cfg, first as it stands at program start and then
 * through the setter functions that write to it. The tests share this one record and do not
 * restore it, so the defaults can only be checked before a setter has run in the same process. The
 * text setters are driven from a table that pairs each function with the field it fills; the
 * numeric ones are called one by one, with the log captured where a message is expected.
 */
#include "pn_includes.h"
#include "pn_cfg.h"
#include "pn_oxel_cfg.h"

#include "pn_test_support.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

// Stops at the first zero byte or after n bytes, so a field filled to its end without a terminator
// is not read past.
std::string field(const char* f, size_t n)
{
    return std::string(f, strnlen(f, n));
}

TEST(PnCfgDefaults, RecordStartsWithTheDefaults)
{
    // A reference, not a copy: the checks read the live record, and a setter called earlier in the
    // process would show up here.
    const PN_INSTANCE_CFG_T& c = PN_cfg;
    EXPECT_EQ(c.idVendor, OXEL_PNIO_CFG_VENDOR_ID);
    EXPECT_EQ(c.idDevice, 0x0001);
    EXPECT_EQ(field(c.strVendor, sizeof(c.strVendor)), "Yelt GmbH");
    EXPECT_EQ(field(c.strDescPort, sizeof(c.strDescPort)), "TestPort");
    EXPECT_EQ(field(c.strSystem, sizeof(c.strSystem)), "PROFINET System");
    EXPECT_EQ(field(c.strIdOrder, sizeof(c.strIdOrder)), "00210");
    EXPECT_EQ(field(c.strNumSerial, sizeof(c.strNumSerial)), "20074");
    // The I&M texts start as blanks over their whole length, not as empty strings; a field of zero
    // bytes would give an empty text and fail the comparison.
    EXPECT_EQ(field(c.strIm1TagFunc, sizeof(c.strIm1TagFunc)), std::string(32, ' '));
    EXPECT_EQ(field(c.strIm1TagLoc, sizeof(c.strIm1TagLoc)), std::string(22, ' '));
    EXPECT_EQ(field(c.strIm2Date, sizeof(c.strIm2Date)), std::string(16, ' '));
    EXPECT_EQ(field(c.strIm3Desc, sizeof(c.strIm3Desc)), std::string(54, ' '));
    EXPECT_EQ(field(c.strIm4Sig, sizeof(c.strIm4Sig)), std::string(54, ' '));
    EXPECT_EQ(c.idRevHw, 1);
    EXPECT_EQ(c.chrRevSwPrefix, 'P');
    EXPECT_EQ(c.idRevSwFuncEnh, 0x50);
    EXPECT_EQ(c.idRevSwBugfix, 0x03);
    EXPECT_EQ(c.idRevSwIntChg, 0x18);
    EXPECT_EQ(c.idRevSwRevCnt, 0);
    EXPECT_EQ(c.flgDevDapSimple, OXEL_TRUE);
    EXPECT_EQ(c.idDevDapSubslot, 1);
    EXPECT_EQ(c.idDevDapMod, 1u);
    EXPECT_EQ(c.flgIm14Support, OXEL_TRUE);
    EXPECT_EQ(c.flgIm14Cb, OXEL_FALSE);
    EXPECT_EQ(c.flgIm0Cb, OXEL_FALSE);
    EXPECT_EQ(c.flgCbNewIoData, OXEL_FALSE);
    EXPECT_EQ(c.flgLldpOrgExt, OXEL_TRUE);
    EXPECT_EQ(c.cntRecDataBusyBufsize, 2u);
    EXPECT_EQ(c.sizeRpcFragMaxReqLen, 4068u);
    EXPECT_EQ(c.numRpcSessions, 8u);
    EXPECT_EQ(c.numDiagBufMax, 20u);
    EXPECT_EQ(c.numDiagDataSizeMax, 28u);
    EXPECT_EQ(c.numIocrBlocksMax, 10u);
    EXPECT_EQ(c.numCrMax, 10u);
    EXPECT_EQ(c.numArMax, 2u);
    EXPECT_EQ(c.numApiMax, 1u);
    EXPECT_EQ(c.numSlotMax, 3u);
    EXPECT_EQ(c.numSubslotMax, 6u);
    EXPECT_EQ(c.idSubslotIf, 0x8000);
    EXPECT_EQ(c.idSubslotPort, 0x8001);
    EXPECT_EQ(c.numProcAlBuf, 10);
    EXPECT_EQ(c.idSnmp, 0xFFFFFFFFu);
    EXPECT_EQ(c.flgMrpCfg, OXEL_FALSE);
}

TEST(PnCfgSetters, TextsUpToTheirLimitAreKeptTerminated)
{
    struct Case {
        const char* name;
        std::function<OXEL_STATUS_T(const char*)> set;
        // Points into PN_cfg itself, so the effect of a setter is visible through it at once.
        const char* field;
        size_t size;
        // The longest accepted text, without the terminator. The field must hold at least one byte
        // more, as the test reads field[maxLen].
        size_t maxLen;
    };
    // The port description and port name setters write the same field, so the later of the two
    // calls wins.
    const Case cases[] = {
        {"vendor", [](const char* s) { return oxel_pnioCfgVendorNameSet(s); }, PN_cfg.strVendor,
         sizeof(PN_cfg.strVendor), 254},
        {"port", [](const char* s) { return oxel_pnioCfgPortDescSet(s); }, PN_cfg.strDescPort,
         sizeof(PN_cfg.strDescPort), 254},
        {"port name", [](const char* s) { return oxel_pnioCfgPortNameSet(s); }, PN_cfg.strDescPort,
         sizeof(PN_cfg.strDescPort), 254},
        {"system", [](const char* s) { return oxel_pnioCfgSystemDescSet(s); }, PN_cfg.strSystem,
         sizeof(PN_cfg.strSystem), 254},
        {"order", [](const char* s) { return oxel_pnioCfgOrderIdSet(s); }, PN_cfg.strIdOrder,
         sizeof(PN_cfg.strIdOrder), 20},
        {"serial", [](const char* s) { return oxel_pnioCfgSerialNumSet(s); }, PN_cfg.strNumSerial,
         sizeof(PN_cfg.strNumSerial), 16},
        {"im1 func", [](const char* s) { return oxel_pnioCfgIm1TagFuncSet(s); }, PN_cfg.strIm1TagFunc,
         sizeof(PN_cfg.strIm1TagFunc), 32},
        {"im1 loc", [](const char* s) { return oxel_pnioCfgIm1TagLocSet(s); }, PN_cfg.strIm1TagLoc,
         sizeof(PN_cfg.strIm1TagLoc), 22},
        {"im2", [](const char* s) { return oxel_pnioCfgIm2DateSet(s); }, PN_cfg.strIm2Date,
         sizeof(PN_cfg.strIm2Date), 16},
        {"im3", [](const char* s) { return oxel_pnioCfgIm3DescSet(s); }, PN_cfg.strIm3Desc,
         sizeof(PN_cfg.strIm3Desc), 54},
        {"im4", [](const char* s) { return oxel_pnioCfgIm4SigSet(s); }, PN_cfg.strIm4Sig, sizeof(PN_cfg.strIm4Sig),
         54},
    };
    for (const Case& c : cases) {
        // A text of exactly the limit has to fit uncut; for the serial number that is 16
        // characters, with the terminator at index 16.
        const std::string full(c.maxLen, 'a');
        ASSERT_EQ(c.set(full.c_str()), OXEL_OK) << c.name;
        EXPECT_EQ(std::string(c.field, c.maxLen), full) << c.name;
        EXPECT_EQ(c.field[c.maxLen], '\0') << c.name;

        // A shorter text leaves no byte of the longer one behind.
        ASSERT_EQ(c.set("xy"), OXEL_OK) << c.name;
        // Building the string with an explicit size takes in the zero bytes as well, so the whole
        // field is compared. In a field of 17 bytes, "xy" must be followed by 15 zeros.
        EXPECT_EQ(std::string(c.field, c.size), std::string("xy") + std::string(c.size - 2, '\0')) << c.name;

        // Refused texts leave the field as it was.
        const std::string tooLong(c.maxLen + 1, 'b');
        // One character over the limit is refused as a whole rather than cut, unlike the numbers
        // in the next test. A null pointer has its own error code.
        EXPECT_EQ(c.set(tooLong.c_str()), OXEL_ERR_OUT_OF_RANGE) << c.name;
        EXPECT_EQ(c.set(nullptr), OXEL_ERR_NULL_POINTER) << c.name;
        EXPECT_EQ(field(c.field, c.size), "xy") << c.name;
    }
}

TEST(PnCfgSetters, NumbersAreCutToTheirFieldAndChecked)
{
    pnTestFrameworkUp();
    // Values wider than the field are accepted and lose their upper bits: 0x12345 keeps its low 16
    // bits, 0x2345. The software revision below keeps only 8, so 0x1FF becomes 0xFF.
    EXPECT_EQ(oxel_pnioCfgVendorIdSet(0x12345u), OXEL_OK);
    EXPECT_EQ(PN_cfg.idVendor, 0x2345);
    EXPECT_EQ(oxel_pnioCfgDeviceIdSet(0xABCDEu), OXEL_OK);
    EXPECT_EQ(PN_cfg.idDevice, 0xBCDE);
    EXPECT_EQ(oxel_pnioCfgSwRevFuncEnhSet(0x1FFu), OXEL_OK);
    EXPECT_EQ(PN_cfg.idRevSwFuncEnh, 0xFF);
    // The setter takes an enumeration value, but the record stores the letter that belongs to it.
    EXPECT_EQ(oxel_pnioCfgSwRevPrefixSet(OXEL_PNIO_SWREV_OFFICIAL), OXEL_OK);
    EXPECT_EQ(PN_cfg.chrRevSwPrefix, 'V');
    EXPECT_EQ(oxel_pnioCfgDevDapModuleSet(0x12345678u), OXEL_OK);
    EXPECT_EQ(PN_cfg.idDevDapMod, 0x12345678u);
    EXPECT_EQ(oxel_pnioCfgIm14SupportSet(OXEL_FALSE), OXEL_OK);
    EXPECT_EQ(PN_cfg.flgIm14Support, OXEL_FALSE);
    EXPECT_EQ(oxel_pnioCfgArMaxCntSet(5u), OXEL_OK);
    EXPECT_EQ(PN_cfg.numArMax, 5u);

    // Capturing starts right before the call, so that the single expected line can only come from
    // it.
    pnTestLogStart();
    EXPECT_EQ(oxel_pnioCfgDiagBufMaxDataSizeSet(27u), OXEL_ERR_PARAM);
    auto lines = pnTestLogTake();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 'E');
    EXPECT_EQ(lines[0].text, "diagnosis data size must be at least 28 bytes");
    // The refused 27 leaves the default in place. The limit itself, 28, is accepted next.
    EXPECT_EQ(PN_cfg.numDiagDataSizeMax, 28u);
    EXPECT_EQ(oxel_pnioCfgDiagBufMaxDataSizeSet(28u), OXEL_OK);
    EXPECT_EQ(oxel_pnioCfgDiagBufMaxDataSizeSet(64u), OXEL_OK);
    EXPECT_EQ(PN_cfg.numDiagDataSizeMax, 64u);

    // The process-alarm ring keeps one entry free: fewer than two hold nothing.
    for (uint32_t bad : {0u, 1u, 256u, 257u}) {
        EXPECT_EQ(oxel_pnioCfgNumProcAlBufSet(bad), OXEL_ERR_PARAM) << bad;
        EXPECT_EQ(PN_cfg.numProcAlBuf, 10) << bad;
    }
    // The smallest ring that is accepted: with one entry kept free, it holds one alarm.
    EXPECT_EQ(oxel_pnioCfgNumProcAlBufSet(2u), OXEL_OK);
    EXPECT_EQ(PN_cfg.numProcAlBuf, 2);

    pnTestLogStart();
    // The obsolete setter still reports success, so existing callers keep working and only get a
    // warning in the log.
    EXPECT_EQ(oxel_pnioCfgRpcFragMaxCntSet(7u), OXEL_OK);
    lines = pnTestLogTake();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 'W');
    EXPECT_EQ(lines[0].text, "obsolete function called");

    // Switching this flag on is refused with an error, and the record keeps its default.
    EXPECT_EQ(oxel_pnioCfgFlgMrpCfgSet(OXEL_TRUE), OXEL_ERR_UNSUPPORTED);
    EXPECT_EQ(PN_cfg.flgMrpCfg, OXEL_FALSE);
}

} // namespace
