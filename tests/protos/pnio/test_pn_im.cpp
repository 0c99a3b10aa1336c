/*
 * Checks how the stack builds, stores, clears and logs the I&M0 to I&M4 blocks, comparing them
 * byte for byte. The fixture gives each test an instance with a known identity. Its read() and
 * write() go through PD_getIMDescr and PD_setIMDescr, and the expected blocks are put together
 * from header(), text() and untouched(). I&M0 comes from the identity in the instance, while I&M1
 * to 4 live in variables that the tests also set or inspect directly.
 */
#include "pn_includes.h"
#include "pn_cfg.h"
#include "pn_im.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"

#include "pn_test_cm.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The left operand is taken by value, so a chain of + grows a copy and leaves its operands alone.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Six bytes, high byte first: type, length, version 1.0. The length counts what follows its own
// field, so 56 is 2 version bytes plus 54 of data, a block of 60 in all; 18 likewise gives 22.
Bytes header(uint16_t type, uint16_t len)
{
    return Bytes{static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(len >> 8),
                 static_cast<uint8_t>(len), 0x01, 0x00};
}

// The device as start-up leaves it: identity from the settings, I&M1-4 defaults.
class PnIm : public testing::Test {
protected:
    void SetUp() override
    {
        pnTestCmUp();
        // A private copy: the instance keeps its address, so a test can flip a flag in mCfg
        // between two calls without changing the global settings.
        mCfg = PN_cfg;
        mInst.pCfg = &mCfg;
        ASSERT_EQ(PN_pdInitNVS(&mInst), IOD_OK);
        PN_devSetVendorId(&mInst, 0x1A2B);
        PN_devSetOrderId(&mInst, "00210", 5);
        PN_devSetSerialNr(&mInst, "20074", 5);
        PN_devSetHwRev(&mInst, 0x0001);
        PN_devSetSwRev(&mInst, 'P', 0x50, 0x03, 0x18, 0x0000);
    }

    Bytes read(uint16_t imNr, IOD_STATUS_T expected = IOD_OK)
    {
        // Four bytes more than the longest block of 60. The 0xAA fill shows which bytes the call
        // left alone, also behind the block's end.
        uint8_t buf[64];
        memset(buf, 0xAA, sizeof(buf));
        EXPECT_EQ(PD_getIMDescr(&mInst, imNr, buf), expected) << imNr;
        return Bytes(buf, buf + 64);
    }

    IOD_STATUS_T write(uint16_t imNr, const Bytes& block) { return PD_setIMDescr(&mInst, imNr, block.data(), block.size()); }

    // The tail of read()'s buffer from offset from on; untouched(0) means that nothing was written
    // at all.
    static Bytes untouched(size_t from) { return Bytes(64 - from, 0xAA); }

    PN_INSTANCE_CFG_T mCfg{};
    PN_INSTANCE_T mInst{};
};

TEST_F(PnIm, Im0IsTheIdentityByteForByte)
{
    // The last two bytes, 0x001E, have bits 1 to 4 set, one each for I&M1 to 4; they turn to zero
    // below once flgIm14Support is off.
    const Bytes expected = header(0x0020, 56) + Bytes{0x1A, 0x2B} + text("00210" + std::string(15, ' ')) +
                           text("20074" + std::string(11, ' ')) +
                           Bytes{0x00, 0x01, 'P', 0x50, 0x03, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01,
                                 0x00, 0x1E} +
                           untouched(60);
    EXPECT_EQ(read(0), expected);

    PN_devSetProfileId(&mInst, 0x3A00, 0x0102);
    PN_devSetOrderId(&mInst, "ABCDEFGHIJKLMNOPQRSTU", 21);
    mCfg.flgIm14Support = OXEL_FALSE;
    const Bytes im0 = read(0);
    // A 21-byte order id shows its first 20 bytes.
    EXPECT_EQ(Bytes(im0.begin() + 8, im0.begin() + 28), text("ABCDEFGHIJKLMNOPQRST"));
    // Bytes 52 to 59: profile id, profile type, the version 1.1 and the support bits. The extra
    // parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(Bytes(im0.begin() + 52, im0.begin() + 60), (Bytes{0x3A, 0x00, 0x01, 0x02, 0x01, 0x01, 0x00, 0x00}));

    mCfg.flgIm0Cb = OXEL_TRUE;
    // The call still returns IOD_OK, so only the unchanged buffer tells that the block was not
    // filled in.
    EXPECT_EQ(read(0), untouched(0));
}

TEST_F(PnIm, Im1To4ReadTheirVariablesPadded)
{
    // I&M1 joins two variables, 32 bytes of function and 22 of location, into its 54 data bytes.
    EXPECT_EQ(read(1), header(0x0021, 56) + text(std::string(54, ' ')) + untouched(60));
    EXPECT_EQ(read(2), header(0x0022, 18) + text(std::string(16, ' ')) + untouched(22));
    EXPECT_EQ(read(3), header(0x0023, 56) + text(std::string(54, ' ')) + untouched(60));
    EXPECT_EQ(read(4), header(0x0024, 56) + text(std::string(54, ' ')) + untouched(60));

    // A short variable (an image written with other settings) leaves no stale byte.
    PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_IM1TAGFUNC, "ab", 2);
    PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_IM4SIG, "\x01\x02", 2);
    // The 52 blanks are 30 that pad the function tag and the 22 of the untouched location. I&M4 is
    // padded with zeros instead, as it holds bytes and not text.
    EXPECT_EQ(read(1), header(0x0021, 56) + text("ab" + std::string(52, ' ')) + untouched(60));
    EXPECT_EQ(read(4), (header(0x0024, 56) + Bytes{1, 2} + Bytes(52, 0) + untouched(60)));

    pnTestLogStart();
    read(5, IOD_INDEX_NOT_FOUND);
    const auto lines = pnTestLogTake();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "I&M index wrong");

    // Served by the application, or not at all: nothing is written.
    mCfg.flgIm14Cb = OXEL_TRUE;
    EXPECT_EQ(read(1), untouched(0));
    mCfg.flgIm14Cb = OXEL_FALSE;
    mCfg.flgIm14Support = OXEL_FALSE;
    EXPECT_EQ(read(3), untouched(0));
}

TEST_F(PnIm, WritesAreCheckedBeforeAnythingIsStored)
{
    // Padded to the full field widths: 18 + 14 = 32 and 6 + 16 = 22.
    const std::string func = "Pump station north" + std::string(14, ' ');
    const std::string loc = "Hall 3" + std::string(16, ' ');
    struct Case {
        const char* name;
        uint16_t imNr;
        Bytes block;
        IOD_STATUS_T expected;
        uint32_t varId;
        Bytes stored;   // the variable afterwards
    };
    Bytes locTab = text(loc);
    locTab[3] = '\t';
    Bytes desc8 = text(std::string(54, 'd'));
    desc8[10] = 0x80;
    Bytes sig(54, 0);
    sig[0] = 0xFF;
    // The order matters, as the cases share the variables: a refused write must leave what the
    // last accepted one stored. The first case has its fault in the location but looks at the
    // function tag, which shows that a block is not stored in part.
    const Case cases[] = {
        {"I&M1 tab in the location tag", 1, header(0x0021, 56) + text(func) + locTab, IOD_WRONG_TYPE_ERR,
         PN_OXEL_CM_VAR_IM1TAGFUNC, text(std::string(32, ' '))},
        {"I&M1", 1, header(0x0021, 56) + text(func) + text(loc), IOD_OK, PN_OXEL_CM_VAR_IM1TAGLOC, text(loc)},
        {"I&M2 date and time", 2, header(0x0022, 18) + text("2026-12-15 20:14"), IOD_OK, PN_OXEL_CM_VAR_IM2DATA,
         text("2026-12-15 20:14")},
        {"I&M2 date alone", 2, header(0x0022, 18) + text("2026-12-16      "), IOD_OK, PN_OXEL_CM_VAR_IM2DATA,
         text("2026-12-16      ")},
        {"I&M2 one-digit month", 2, header(0x0022, 18) + text("2026-1-16       "), IOD_WRONG_TYPE_ERR,
         PN_OXEL_CM_VAR_IM2DATA, text("2026-12-16      ")},
        {"I&M3 byte above 0x7E", 3, header(0x0023, 56) + desc8, IOD_WRONG_TYPE_ERR, PN_OXEL_CM_VAR_IM3DESC,
         text(std::string(54, ' '))},
        {"I&M4 any bytes", 4, header(0x0024, 56) + sig, IOD_OK, PN_OXEL_CM_VAR_IM4SIG, sig},
        {"I&M3 one byte short of its block", 3, header(0x0023, 56) + text(std::string(53, 'x')), IOD_BLOCKLEN_ERR,
         PN_OXEL_CM_VAR_IM3DESC, text(std::string(54, ' '))},
        {"I&M2 header only", 2, header(0x0022, 18), IOD_BLOCKLEN_ERR, PN_OXEL_CM_VAR_IM2DATA,
         text("2026-12-16      ")},
        {"I&M0 is not written", 0, header(0x0020, 56) + Bytes(54, ' '), IOD_INDEX_NOT_FOUND,
         PN_OXEL_CM_VAR_IM1TAGFUNC, text(func)},
        {"no I&M5", 5, header(0x0025, 56) + Bytes(54, ' '), IOD_INDEX_NOT_FOUND, PN_OXEL_CM_VAR_IM1TAGFUNC,
         text(func)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write(c.imNr, c.block), c.expected) << c.name;
        EXPECT_EQ(text(pnTestVarText(c.varId)), c.stored) << c.name;
    }
    EXPECT_EQ(read(1), header(0x0021, 56) + text(func) + text(loc) + untouched(60));
    EXPECT_EQ(read(4), header(0x0024, 56) + sig + untouched(60));
    // A null block is refused even though its length of 60 is the right one.
    EXPECT_EQ(PD_setIMDescr(&mInst, 4, nullptr, 60), IOD_BLOCKLEN_ERR);
}

TEST_F(PnIm, FactoryResetClearsToBlanksAndZeros)
{
    ASSERT_EQ(write(1, header(0x0021, 56) + text(std::string(54, 'x'))), IOD_OK);
    ASSERT_EQ(write(4, header(0x0024, 56) + text(std::string(54, 's'))), IOD_OK);
    // Clears the flags that the writes above may have set, so a modified flag found later comes
    // from the reset. Both loops rely on the variable ids running without a gap from IM1TAGFUNC to
    // IM4SIG.
    for (uint32_t id = PN_OXEL_CM_VAR_IM1TAGFUNC; id <= PN_OXEL_CM_VAR_IM4SIG; id++) {
        pnTestVar(id)->flags = 0;
    }
    pnTestLogStart();
    PN_pdClearIM(&mInst);
    const auto lines = pnTestLogTake();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "clearing I&M 1-4 data");
    EXPECT_EQ(read(1), header(0x0021, 56) + text(std::string(54, ' ')) + untouched(60));
    EXPECT_EQ(read(2), header(0x0022, 18) + text(std::string(16, ' ')) + untouched(22));
    EXPECT_EQ(read(3), header(0x0023, 56) + text(std::string(54, ' ')) + untouched(60));
    EXPECT_EQ(read(4), header(0x0024, 56) + Bytes(54, 0) + untouched(60));
    for (uint32_t id = PN_OXEL_CM_VAR_IM1TAGFUNC; id <= PN_OXEL_CM_VAR_IM4SIG; id++) {
        EXPECT_NE(pnTestVar(id)->flags & OXEL_CM_FLAGS_MODIFIED, 0u) << id;
        // The blanks and zeros are stored at full length, not merely padded in when read.
        EXPECT_EQ(pnTestVar(id)->curSize, pnTestVar(id)->totalSize) << id;
    }
}

TEST_F(PnIm, DebugDumpShowsTheTexts)
{
    ASSERT_EQ(write(2, header(0x0022, 18) + text("2026-12-15 20:14")), IOD_OK);
    // Raised only after the ASSERT above, which would otherwise leave the test early with the
    // level still up.
    oxel_logSetLevel(OXEL_DBG_ALL);
    pnTestLogStart();
    PN_pdevImDump(&mInst, 0x1E);
    const auto lines = pnTestLogTake();
    std::vector<std::string> texts;
    for (const auto& l : lines) {
        EXPECT_EQ(l.level, 'D');
        texts.push_back(l.text);
    }
    // The comparison also fixes the order and number of lines. The signature may hold any bytes,
    // so a fixed text stands in its place.
    EXPECT_EQ(texts, (std::vector<std::string>{"I&M1: func: '" + std::string(32, ' ') + "'",
                                              "I&M1: loc: '" + std::string(22, ' ') + "'",
                                              "I&M2: date: '2026-12-15 20:14'",
                                              "I&M3: desc: '" + std::string(54, ' ') + "'",
                                              "I&M4: sig: <manufacturer specific>"}));
    // Off at the default level.
    oxel_logSetLevel(OXEL_DBG_DEFAULT);
    pnTestLogStart();
    PN_pdevImDump(&mInst, 0x1E);
    EXPECT_TRUE(pnTestLogTake().empty());
}

} // namespace
