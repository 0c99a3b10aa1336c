/*
 * Checks the small helpers the PROFINET stack shares: block headers, UUID swapping and comparing,
 * the request block check, the Fletcher-32 checksum, text checks, statistics counters and the
 * texts used in log lines. The groups are independent of each other, and most run a table of
 * inputs through one function. Output buffers are often filled with a marker such as 0xAA or 0xEE
 * first, so that a byte the function should leave alone can be told from one it wrote. Tests that
 * provoke log lines or a halt bring the test framework up beforehand.
 */
#include "pn_includes.h"
#include "pn_log.h"
#include "pn_pnio.h"
#include "pn_stat.h"
#include "pn_util.h"

#include "oxel_test_support.h"
#include "pn_test_blocks.h"
#include "pn_test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(PnUtilBlockHeader, WritersGiveTheWireBytes)
{
    uint8_t buf[8];
    memset(buf, 0xAA, sizeof(buf));
    auto* pHdr = reinterpret_cast<BLOCK_HEADER_T*>(buf);
    PN_recHeaderPrepare(pHdr, 0x0020, 1, 0);
    // The length is left for the writer to fill once the body is known.
    EXPECT_EQ(pnTestBytes(buf, 6), (Bytes{0x00, 0x20, 0xAA, 0xAA, 0x01, 0x00}));
    // The argument is the size of the whole block, but the field leaves out the type and the
    // length itself: 60 - 4 = 56 = 0x38.
    PN_recHeaderLength(pHdr, 60);
    EXPECT_EQ(pnTestBytes(buf, 8), (Bytes{0x00, 0x20, 0x00, 0x38, 0x01, 0x00, 0xAA, 0xAA}));

    PN_REC_MULTIPLE_BLK_HDR_T mbh;
    memset(&mbh, 0xAA, sizeof(mbh));
    // The return value is the size of the header, so a caller can go on writing right behind it.
    EXPECT_EQ(PN_recMultipleBlockHeaderPrepare(&mbh, 0, 0, 0x8001), 16);
    EXPECT_EQ(pnTestBytes(&mbh, 16),
              (Bytes{0x04, 0x00, 0xAA, 0xAA, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x01}));
    PN_recMultipleBlockHeaderPrepare(&mbh, 0x01020304, 0x0506, 0x0708);
    // The same rule as for a plain block: 16 + 60 = 76 bytes in total, less 4, gives 72 = 0x48.
    // The two bytes after the version are zero padding that brings the 32-bit field to offset 8.
    PN_recMultipleBlockHeaderLength(&mbh, 16 + 60);
    EXPECT_EQ(pnTestBytes(&mbh, 16),
              (Bytes{0x04, 0x00, 0x00, 0x48, 0x01, 0x00, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
}

TEST(PnUtilBlockHeader, BlockBeginEndAndReadRoundTrip)
{
    uint8_t buf[16];
    memset(buf, 0xAA, sizeof(buf));
    OXEL_WIRE_WRITER_T w(buf, 12);
    // The mark remembers where the block starts, and PN_blockEnd needs it to fill in the length.
    // Here that is 2 version bytes + 4 body bytes = 6.
    size_t mark = PN_blockBegin(w, 0x8101, 1, 0);
    w.be32(0x01020304);
    PN_blockEnd(w, mark);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(pnTestBytes(buf, 10), (Bytes{0x81, 0x01, 0x00, 0x06, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04}));

    struct Case {
        const char* name;
        Bytes data;
        bool bodyOk;
        size_t bodyLen;
    };
    // The length counts the two version bytes, so 2 is the smallest valid value and means an empty
    // body. A smaller one, or one reaching past the input, gives a failed reader with nothing left
    // in it.
    const Case cases[] = {
        {"whole", {0x81, 0x01, 0x00, 0x06, 0x01, 0x00, 1, 2, 3, 4}, true, 4},
        {"header only, length 2", {0x81, 0x01, 0x00, 0x02, 0x01, 0x00}, true, 0},
        {"length below 2", {0x81, 0x01, 0x00, 0x01, 0x01, 0x00, 1}, false, 0},
        {"body one short", {0x81, 0x01, 0x00, 0x06, 0x01, 0x00, 1, 2, 3}, false, 0},
        {"header cut", {0x81, 0x01, 0x00}, false, 0},
    };
    for (const Case& c : cases) {
        OXEL_WIRE_READER_T r(c.data.data(), c.data.size());
        PN_BLOCK_HDR_T hdr{};
        OXEL_WIRE_READER_T body = PN_blockRead(r, &hdr);
        EXPECT_EQ(body.ok(), c.bodyOk) << c.name;
        EXPECT_EQ(body.left(), c.bodyLen) << c.name;
        // The header fields are filled in even when the body is refused, as long as all six header
        // bytes are there. The cut header has three, so its fields are not compared.
        if (c.data.size() >= 6) {
            EXPECT_EQ(hdr.type, 0x8101) << c.name;
            EXPECT_EQ(hdr.verHigh, 1) << c.name;
        }
    }
    // A block that does not fit its room fails the writer.
    uint8_t small[7];
    // Six header bytes and two of body need 8, one more than the room. The failure is still
    // visible after PN_blockEnd, so a caller can check once at the end.
    OXEL_WIRE_WRITER_T ws(small, sizeof(small));
    size_t m = PN_blockBegin(ws, 1, 1, 0);
    ws.be16(0);
    PN_blockEnd(ws, m);
    EXPECT_FALSE(ws.ok());
}

TEST(PnUtilUuid, SwapAndCompareAcrossByteOrders)
{
    // Sixteen different byte values, so a byte that ends up in the wrong place shows. The swap
    // reverses the first three fields and leaves data4 alone.
    const UUID_T orig = {{1, 2, 3, 4}, {5, 6}, {7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}};
    UUID_T u = orig;
    swapUUID(&u);
    EXPECT_EQ(pnTestBytes(&u, 16), (Bytes{4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16}));
    swapUUID(&u);
    EXPECT_EQ(memcmp(&u, &orig, sizeof(u)), 0);

    UUID_T swapped = orig;
    swapUUID(&swapped);
    const UUID_T swappedCopy = swapped;
    EXPECT_EQ(PN_utilUuidCmp(&orig, OXEL_ENDIAN_BIG, &swapped, OXEL_ENDIAN_LITTLE), OXEL_TRUE);
    // Only the difference between the two orders counts, so exchanging both labels gives the same
    // result.
    EXPECT_EQ(PN_utilUuidCmp(&orig, OXEL_ENDIAN_LITTLE, &swapped, OXEL_ENDIAN_BIG), OXEL_TRUE);
    EXPECT_EQ(PN_utilUuidCmp(&orig, OXEL_ENDIAN_BIG, &swapped, OXEL_ENDIAN_BIG), OXEL_FALSE);
    EXPECT_EQ(PN_utilUuidCmp(&orig, OXEL_ENDIAN_LITTLE, &orig, OXEL_ENDIAN_LITTLE), OXEL_TRUE);
    // The second UUID is compared through a copy.
    EXPECT_EQ(memcmp(&swapped, &swappedCopy, sizeof(swapped)), 0);
    // A single bit in the very last byte, to show that the comparison reaches the end of data4.
    UUID_T other = orig;
    other.data4[7] ^= 1;
    EXPECT_EQ(PN_utilUuidCmp(&orig, OXEL_ENDIAN_BIG, &other, OXEL_ENDIAN_BIG), OXEL_FALSE);
}

// The tests' own block and UUID builders say what the stack's writers and
// checks say, so later tests can build requests with them.
TEST(PnUtilBlockHeader, TestBuildersAgreeWithTheStack)
{
    pnTestFrameworkUp();
    // The builder works out the length: 2 version bytes + 2 + 4 + 8 = 16 = 0x10, in a block of 20
    // bytes.
    const Bytes block = PnTestBlock(0x0102).u16(0x0304).u32(0x05060708).text("abcdefgh").bytes();
    EXPECT_EQ(block, (Bytes{0x01, 0x02, 0x00, 0x10, 0x01, 0x00, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 'a', 'b', 'c', 'd',
                            'e', 'f', 'g', 'h'}));
    ERROR_STATUS_T err = {};
    // The check takes the value of the length field, 16, while PN_recHeaderLength below takes the
    // size of the whole block, 20.
    EXPECT_EQ(PN_utilVerifyReqBlock(reinterpret_cast<const BLOCK_HEADER_T*>(block.data()), 0x0102, 16, &err), IOD_OK);
    uint8_t buf[20];
    auto* pHdr = reinterpret_cast<BLOCK_HEADER_T*>(buf);
    PN_recHeaderPrepare(pHdr, 0x0102, 1, 0);
    PN_recHeaderLength(pHdr, 20);
    EXPECT_EQ(pnTestBytes(buf, 6), pnTestBlockHeader(0x0102, 16));
    // Six header bytes and one of data make 7. Padding to a multiple of 4 adds a zero byte, and
    // the length counts it: 2 + 1 + 1 = 4.
    EXPECT_EQ(PnTestBlock(0x0020).u8(1).pad(4).bytes(), pnTestCat({pnTestBlockHeader(0x0020, 4), {0x01, 0x00}}));

    const std::string text = "01020304-0506-0708-090a-0b0c0d0e0f10";
    const Bytes big = pnTestUuid(text);
    EXPECT_EQ(big, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    UUID_T uBig;
    UUID_T uLittle;
    memcpy(&uBig, big.data(), sizeof(uBig));
    // The temporary vector lives until the end of the full expression, so its data is still valid
    // while memcpy runs.
    memcpy(&uLittle, pnTestUuid(text, true).data(), sizeof(uLittle));
    EXPECT_EQ(PN_utilUuidCmp(&uBig, OXEL_ENDIAN_BIG, &uLittle, OXEL_ENDIAN_LITTLE), OXEL_TRUE);
    // The dash between the last two groups is missing.
    EXPECT_THROW(pnTestUuid("01020304-0506-0708-090a0b0c0d0e0f10"), std::invalid_argument);
}

TEST(PnUtilVerifyReqBlock, FirstFailingFieldWinsInHeaderOrder)
{
    pnTestFrameworkUp();
    struct Case {
        const char* name;
        Bytes hdr;
        IOD_STATUS_T expected;
        uint8_t errorCode2;
        const char* text;
    };
    // The fields are checked as high version, low version, type, length. The failing rows before
    // the last also have wrong values in the fields checked later, so a change of order changes
    // the result. ErrorCode2 instead numbers the fields by their place in the header: type 0,
    // length 1, high version 2, low version 3.
    const Case cases[] = {
        {"good", {0x01, 0x02, 0x00, 0x10, 1, 0}, IOD_OK, 0xEE, nullptr},
        {"version 2.1 reports the high byte", {0x09, 0x09, 0x00, 0x99, 2, 1}, IOD_BLOCKVERH_ERR, 2,
         "Invalid block version high: 2 expected: 1"},
        {"version 1.1", {0x09, 0x09, 0x00, 0x99, 1, 1}, IOD_BLOCKVERL_ERR, 3,
         "Invalid block version low: 1 expected: 0"},
        {"type before length", {0x01, 0x03, 0x00, 0x99, 1, 0}, IOD_BLOCKTYPE_ERR, 0,
         "Invalid block type: 259 expected: 258"},
        {"length", {0x01, 0x02, 0x00, 0x11, 1, 0}, IOD_BLOCKLEN_ERR, 1, "Invalid block len: 17 expected: 16"},
    };
    for (const Case& c : cases) {
        // The marker also covers the good case, where ErrorCode2 has to stay 0xEE.
        ERROR_STATUS_T err = {0xEE, 0xEE, 0xEE, 0xEE};
        pnTestLogStart();
        const IOD_STATUS_T res =
            PN_utilVerifyReqBlock(reinterpret_cast<const BLOCK_HEADER_T*>(c.hdr.data()), 0x0102, 16, &err);
        const auto lines = pnTestLogTake();
        EXPECT_EQ(res, c.expected) << c.name;
        EXPECT_EQ(err.errorCode2, c.errorCode2) << c.name;
        // Only ErrorCode2 is the check's to set.
        EXPECT_EQ(err.errorCode, 0xEE) << c.name;
        EXPECT_EQ(err.errorCode1, 0xEE) << c.name;
        if (c.text == nullptr) {
            EXPECT_TRUE(lines.empty()) << c.name;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_EQ(lines[0].level, 'E');
            EXPECT_EQ(lines[0].text, c.text) << c.name;
        }
    }
    ERROR_STATUS_T err = {0xEE, 0xEE, 0xEE, 0xEE};
    // A null block is reported by its own status, and here ErrorCode2 does become 0.
    EXPECT_EQ(PN_utilVerifyReqBlock(nullptr, 0x0102, 16, &err), IOD_NULLPTR_ERR);
    EXPECT_EQ(err.errorCode2, 0);
}

// Straightforward Fletcher-32 (sums modulo 65535) as the reference.
uint32_t fletcherRef(const std::vector<uint16_t>& w)
{
    // Both sums start at zero and are reduced at each step, so they cannot overflow 32 bits. The
    // words 1 and 2 give s1 = 1, s2 = 1, then s1 = 3, s2 = 4, and the result 0x00040003.
    uint32_t s1 = 0;
    uint32_t s2 = 0;
    for (uint16_t v : w) {
        s1 = (s1 + v) % 65535;
        s2 = (s2 + s1) % 65535;
    }
    return (s2 << 16) | s1;
}

std::vector<uint16_t> wordsOf(const std::string& s)
{
    // An odd length is rounded up and the missing byte is zero. The bytes are read in host order,
    // so the known values hold for a little-endian host: "abcde" becomes 0x6261, 0x6463, 0x0065,
    // whose sum 0xC729 is the low half expected below.
    std::vector<uint16_t> w((s.size() + 1) / 2, 0);
    memcpy(w.data(), s.data(), s.size());
    return w;
}

TEST(PnUtilFletcher32, KnownValuesAndLongInputs)
{
    // Without input both halves are 0xFFFF, which is zero modulo 65535.
    EXPECT_EQ(PN_utilCrcFletcher32(nullptr, 0), 0xFFFFFFFFu);
    const struct {
        const char* text;
        uint32_t expected;
    } known[] = {{"abcde", 0xF04FC729u}, {"abcdef", 0x56502D2Au}, {"abcdefgh", 0xEBE19591u}};
    for (const auto& k : known) {
        const auto w = wordsOf(k.text);
        EXPECT_EQ(PN_utilCrcFletcher32(w.data(), static_cast<uint32_t>(w.size())), k.expected) << k.text;
    }
    // Past the 359-word folding blocks, with large words that make the sums overflow 16 bits.
    for (uint32_t n : {358u, 359u, 360u, 718u, 5000u}) {
        std::vector<uint16_t> w(n);
        for (uint32_t i = 0; i < n; i++) {
            // Even at i = 4999 this is 65535 - 34993 = 30542, so the words stay large and do not
            // wrap.
            w[i] = static_cast<uint16_t>(0xFFFF - i * 7);
        }
        const uint32_t r = PN_utilCrcFletcher32(w.data(), n);
        const uint32_t ref = fletcherRef(w);
        // The function may return 0xFFFF for a half where the reference has 0. Reducing it once
        // more makes the two comparable.
        EXPECT_EQ((r & 0xFFFF) % 65535, ref & 0xFFFF) << n;
        EXPECT_EQ((r >> 16) % 65535, ref >> 16) << n;
    }
}

TEST(PnUtilText, PaddingDigitsAndVisibleStrings)
{
    uint8_t buf[8];
    memset(buf, 'x', sizeof(buf));
    PN_utilPadWithBlanks(buf, 3, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), "xxx   xx");
    // When the text already fills the field, or is longer than it as in 7 against 2, nothing may
    // be written. The buffer is compared again to show that.
    PN_utilPadWithBlanks(buf, 6, 6);
    PN_utilPadWithBlanks(buf, 7, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), "xxx   xx");

    // '/' and ':' are the ASCII neighbours of '0' and '9'. "12a" passes with length 2 because
    // bytes past the length do not count, and an empty row passes too.
    const struct {
        const char* text;
        unsigned len;
        OXEL_BOOL_T expected;
    } digits[] = {{"", 0, OXEL_TRUE}, {"0123456789", 10, OXEL_TRUE}, {"12a", 3, OXEL_FALSE},
                  {"12a", 2, OXEL_TRUE},  {"/:", 1, OXEL_FALSE},          {":", 1, OXEL_FALSE}};
    for (const auto& d : digits) {
        EXPECT_EQ(PN_utilIsDigitRow(d.text, d.len), d.expected) << d.text << "/" << d.len;
    }

    // Visible means 0x20 to 0x7E inclusive, and the table has the values on both sides of each
    // limit.
    const struct {
        uint8_t byte;
        OXEL_BOOL_T expected;
    } visible[] = {{0x00, OXEL_FALSE}, {0x09, OXEL_FALSE}, {0x1F, OXEL_FALSE}, {0x20, OXEL_TRUE}, {0x7E, OXEL_TRUE},
                   {0x7F, OXEL_FALSE}, {0x80, OXEL_FALSE}, {0xFF, OXEL_FALSE}};
    for (const auto& v : visible) {
        // The byte under test stands between two good ones, so checking just the first or last
        // byte would not be enough.
        const uint8_t s[3] = {'a', v.byte, 'b'};
        EXPECT_EQ(PN_utilIsVisibleString(s, 3), v.expected) << int(v.byte);
    }
    EXPECT_EQ(PN_utilIsVisibleString(nullptr, 0), OXEL_TRUE);
}

TEST(PnUtilText, Im2DateAndTime)
{
    // At least 16 bytes are needed: a 10-character date, a blank, and then either hh:mm or five
    // blanks. A time that is partly blank is refused. "2026-1-15" is filled up to 16 bytes so that
    // it fails on its form and not on its length.
    const struct {
        std::string text;
        OXEL_BOOL_T expected;
    } cases[] = {
        {"2026-12-15 20:14", OXEL_TRUE},
        {"2026-12-15      ", OXEL_TRUE},
        {"2026-12-15 20:14xyz", OXEL_TRUE},       // nothing after the minutes is looked at
        {"2026-12-15       ", OXEL_TRUE},
        {"2026-12-15 20:1", OXEL_FALSE},          // 15 bytes
        {"2026-1-15       ", OXEL_FALSE},         // one-digit month
        {"2026/12/15 20:14", OXEL_FALSE},
        {"2026-12-15T20:14", OXEL_FALSE},
        {"2026-12-15 20-14", OXEL_FALSE},
        {"2026-12-15 2    ", OXEL_FALSE},         // one digit, then blanks
        {"2026-12-15 20:1x", OXEL_FALSE},
        {"2026-12-15     x", OXEL_FALSE},
        {"2026-12-15 20:14\x7F", OXEL_FALSE},     // every byte must be visible
        {"20a6-12-15 20:14", OXEL_FALSE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PN_utilIsIm2DateTime(reinterpret_cast<const uint8_t*>(c.text.data()),
                                       static_cast<unsigned>(c.text.size())),
                  c.expected)
            << "'" << c.text << "'";
    }
}

TEST(PnUtilStats, CountsEachCounterAndHaltsBeyondTheLast)
{
    static PN_INSTANCE_T inst{};
    PN_statInc(&inst, PN_STAT_CRT_INPUT_OOM);
    PN_statInc(&inst, PN_STAT_CRT_INPUT_OOM);
    PN_statInc(&inst, PN_STAT_OAL_RX_OOM);
    EXPECT_EQ(inst.stats.gStats[PN_STAT_CRT_INPUT_OOM].load(), 2u);
    EXPECT_EQ(inst.stats.gStats[PN_STAT_OAL_RX_OOM].load(), 1u);
    EXPECT_EQ(inst.stats.gStats[PN_STAT_MEM_OUT_OF_MEM_NET].load(), 0u);
    // A counter at its maximum wraps to 0; it does not stay at 0xFFFFFFFF.
    inst.stats.gStats[PN_STAT_LLDP_BUF_OOM].store(0xFFFFFFFFu);
    PN_statInc(&inst, PN_STAT_LLDP_BUF_OOM);
    EXPECT_EQ(inst.stats.gStats[PN_STAT_LLDP_BUF_OOM].load(), 0u);

    pnTestFrameworkUp();
    // EXPECT_EXIT runs the call in a child process, so the halt ends that process and the
    // remaining tests go on.
    EXPECT_EXIT(PN_statInc(&inst, PN_STAT_END_MARKER), testing::ExitedWithCode(OXEL_TEST_HALT_EXIT),
                OXEL_TEST_HALT_TEXT);
}

TEST(PnUtilLogResolvers, KeysAndValuesAsTexts)
{
    static PN_INSTANCE_T inst{};
    // An id without an entry gives a text with the id in hex, so 14 shows as 0xe and 25 as 0x19. A
    // resolver type that is not known, such as 9, ends in the same text.
    const struct {
        LOG_resType type;
        uint32_t id;
        const char* expected;
    } keys[] = {
        {PN_LOG_RES_TYPE_APP_CALLBACK, IOD_CB_END_OF_PARAM, "IOD_CB_END_OF_PARAM"},
        {PN_LOG_RES_TYPE_APP_CALLBACK, IOD_CB_ALARM_ACK_TIMEOUT, "IOD_CB_ALARM_ACK_TIMEOUT"},
        {PN_LOG_RES_TYPE_APP_CALLBACK, IOD_CB_CONNECT_REQUEST_EXP_START, "IOD_CB_CONNECT_REQUEST_EXP_START"},
        {PN_LOG_RES_TYPE_APP_CALLBACK, IOD_CB_NET_IP_SET, "[ID 0xe not found]"},
        {PN_LOG_RES_TYPE_APP_CALLBACK, IOD_CB_INIT, "[ID 0x19 not found]"},
        {PN_LOG_RES_TYPE_MEM_QUEUES, 0, "MM_QID_SMALL"},
        {PN_LOG_RES_TYPE_MEM_QUEUES, 1, "MM_QID_NET"},
        {PN_LOG_RES_TYPE_MEM_QUEUES, 2, "[ID 0x2 not found]"},
        {PN_LOG_RES_TYPE_USAGE_TYPES, 47, "PN_USAGE_CRT_EP"},
        {PN_LOG_RES_TYPE_USAGE_TYPES, 56, "PN_USAGE_RPC_LOCK"},
        {static_cast<LOG_resType>(9), 0, "[ID 0x0 not found]"},
    };
    int dummy = 0;
    for (const auto& k : keys) {
        EXPECT_STREQ(LOG_resKeyVal(&inst, k.type, k.id, &dummy), k.expected) << k.id;
    }
    EXPECT_STREQ(resIdNotFound(&inst, 0xABCDEF01u), "[ID 0xabcdef01 not found]");

    // An empty string gets a visible placeholder, so it can be noticed in a log line.
    EXPECT_STREQ(LOG_convStr(""), "<empty>");
    EXPECT_STREQ(LOG_convStr("x"), "x");
    const uint32_t ip = OXEL_NET_IPV4(192, 168, 0, 255);
    EXPECT_STREQ(LOG_convIPv4(&ip), "192.168.0.255");
    // The longest address text, 15 characters and the NUL.
    const uint32_t ipMax = 0xFFFFFFFFu;
    EXPECT_STREQ(LOG_convIPv4(&ipMax), "255.255.255.255");
    const uint8_t mac[6] = {0x00, 0x0E, 0xCF, 0xAB, 0x01, 0xFF};
    EXPECT_STREQ(LOG_convMAC(mac), "00:0e:cf:ab:01:ff");
    // The last entry of each table is the text for values out of range. The loop runs to 5, one
    // past the last known slot state, and the other tables are clamped to their last entry. Slot
    // and subslot states count differently: 0 is "empty" for a slot but "good" for a subslot.
    const char* dirs[] = {"none", "input", "output", "in/out", "unknown"};
    const char* slots[] = {"empty", "wrong", "proper", "compat", "good", "unknown"};
    const char* subslots[] = {"good", "compat", "wrong", "empty", "unknown"};
    const char* crs[] = {"none", "input", "output", "unknown"};
    for (uint32_t i = 0; i < 6; i++) {
        EXPECT_STREQ(LOG_convSlotState(static_cast<SLOT_STATE_T>(i)), slots[i]);
        EXPECT_STREQ(LOG_convDataDir(static_cast<DATA_DIR_T>(i)), dirs[i < 4 ? i : 4]);
        EXPECT_STREQ(LOG_convSubslotState(static_cast<SUBSLOT_STATE_T>(i)), subslots[i < 4 ? i : 4]);
        EXPECT_STREQ(LOG_convIoCrType(static_cast<IO_CR_TYPE_T>(i)), crs[i < 3 ? i : 3]);
    }
    // Read as a signed number this would be -1 and slip under a check of the upper limit alone.
    EXPECT_STREQ(LOG_convSlotState(static_cast<SLOT_STATE_T>(0xFFFFFFFFu)), "unknown");
}

} // namespace
