/*
 * Checks the Fletcher checksums, the random generator and the hex dump against known results. The
 * checksum tests combine fixed vectors with a slow reference that reduces after every word. The
 * random tests each expect the generator in its initial state, so they cannot simply follow one
 * another on the same state. The hex dump is observed through a callback that gathers its lines.
 */
#include "oxel_includes.h"
#include "oxel_util.h"
#include "oxel_test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<uint8_t> bytesOf(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(OxelUtilFletcher, KnownVectors)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        uint32_t f32;  // over data.size() / 2 words
    };
    std::vector<uint8_t> ramp;
    for (int r = 0; r < 4; r++) {
        for (int i = 0; i < 256; i++) {
            ramp.push_back(static_cast<uint8_t>(i));
        }
    }
    // The length 6 given for "abcde" takes in the string's terminator, which serves as the zero
    // byte that fills the third word.
    const Case cases[] = {
        {"empty", {}, 0xFFFFFFFF},
        {"zero word", {0, 0}, 0xFFFFFFFF},
        {"abcde padded", bytesOf(std::string("abcde", 6)), 0xF04FC729},
        {"abcdef", bytesOf("abcdef"), 0x56502D2A},
        {"abcdefgh", bytesOf("abcdefgh"), 0xEBE19591},
        // 512 words: more than one block before the sums are folded.
        {"ramp", ramp, 0x1615FF00},
    };
    for (const Case& c : cases) {
        // The length counts 16-bit words, not bytes: the ramp has 1024 bytes and passes 512.
        EXPECT_EQ(oxel_utilCrcFletcher32(c.data.data(), static_cast<uint32_t>(c.data.size() / 2)), c.f32) << c.name;
    }
    EXPECT_EQ(oxel_utilCrcFletcher16("abcde", 5), 0xC8F0);
    EXPECT_EQ(oxel_utilCrcFletcher16("abcdef", 6), 0x2057);
    EXPECT_EQ(oxel_utilCrcFletcher16("abcdefgh", 8), 0x0627);
    // Empty input gives 0 here, whereas the 32-bit sum of nothing is all ones.
    EXPECT_EQ(oxel_utilCrcFletcher16("", 0), 0x0000);
}

TEST(OxelUtilFletcher, SingleByteFletcher16IsItsResidueTimes257)
{
    // After one byte both sums equal b % 255, and the same value in the high and low byte is that
    // value times 257. So 1 gives 0x0101, 254 gives 0xFEFE, and 255 falls back to 0.
    for (int b = 0; b < 256; b++) {
        const uint8_t byte = static_cast<uint8_t>(b);
        EXPECT_EQ(oxel_utilCrcFletcher16(&byte, 1), (b % 255) * 257) << b;
    }
}

// Plain modular Fletcher-32: the folded sums stand for the same residues,
// with residue 0 shown as 0xffff.
uint32_t fletcher32Reference(const std::vector<uint8_t>& data)
{
    uint64_t s1 = 0;
    uint64_t s2 = 0;
    // Writing i + 1 < size avoids a subtraction that would wrap for empty data. The first byte of
    // each pair is the low one.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        s1 = (s1 + (data[i] | (data[i + 1] << 8))) % 65535;
        s2 = (s2 + s1) % 65535;
    }
    // A single word 0xffff leaves residue 0 in both sums and so yields 0xFFFFFFFF, the same as the
    // zero word in the known vectors.
    if (s1 == 0) s1 = 0xffff;
    if (s2 == 0) s2 = 0xffff;
    return static_cast<uint32_t>((s2 << 16) | s1);
}

TEST(OxelUtilFletcher, Fletcher32MatchesModularSumsAtBlockEdgesAndWorstCase)
{
    // The counts lie on both sides of 359 and of twice 359, with 1 and 2000 as a short and a long
    // run.
    for (uint32_t words : {1u, 358u, 359u, 360u, 718u, 719u, 2000u}) {
        // All ones is the largest input: the sums must not overflow.
        std::vector<uint8_t> ones(words * 2, 0xff);
        EXPECT_EQ(oxel_utilCrcFletcher32(ones.data(), words), fletcher32Reference(ones)) << words;
        std::vector<uint8_t> mixed(words * 2);
        for (size_t i = 0; i < mixed.size(); i++) {
            mixed[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        EXPECT_EQ(oxel_utilCrcFletcher32(mixed.data(), words), fletcher32Reference(mixed)) << words;
    }
}

TEST(OxelUtilFletcher, Fletcher32ReadsUnalignedWordsLittleEndian)
{
    alignas(4) uint8_t buf[9] = {0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // The same eight letters as in the known vectors, read from an odd address, must give the same
    // sum.
    EXPECT_EQ(oxel_utilCrcFletcher32(buf + 1, 4), 0xEBE19591u);
}

TEST(OxelUtilRand, SequenceFromTheInitialState)
{
    EXPECT_EQ(oxel_utilRand(), 0x8CD2CD33u);
    EXPECT_EQ(oxel_utilRand(), 0x90E9EFFAu);
    EXPECT_EQ(oxel_utilRand(), 0x424CE093u);
}

TEST(OxelUtilRand, SeedIsXoredIntoTheState)
{
    // A MAC address ending in 00:00:00:01.
    oxel_utilRandInit(1);
    EXPECT_EQ(oxel_utilRand(), 0x48C9715Fu);
    EXPECT_EQ(oxel_utilRand(), 0xFBE7A7FBu);
}

TEST(OxelUtilRand, InitWithoutMacAddressKeepsTheInitialState)
{
    EXPECT_EQ(oxel_utilInit(), OXEL_OK);
    // Equal to the first value of the plain sequence, so the init has neither seeded nor advanced
    // the generator.
    EXPECT_EQ(oxel_utilRand(), 0x8CD2CD33u);
}

TEST(OxelUtilRand, StreamFillsWholeWordsOnly)
{
    uint8_t buf[11];
    std::memset(buf, 0xAA, sizeof(buf));
    // Unaligned start, 10 bytes: two words, two bytes left alone.
    oxel_utilRandStream(buf + 1, 10);
    uint32_t w0 = 0;
    uint32_t w1 = 0;
    // Copied out because buf + 1 is not aligned for a uint32_t.
    std::memcpy(&w0, buf + 1, 4);
    std::memcpy(&w1, buf + 5, 4);
    EXPECT_EQ(w0, 0x8CD2CD33u);
    EXPECT_EQ(w1, 0x90E9EFFAu);
    EXPECT_EQ(buf[0], 0xAA);
    EXPECT_EQ(buf[9], 0xAA);
    EXPECT_EQ(buf[10], 0xAA);
    // The third value of the sequence comes next, so the two leftover bytes used up no random
    // word.
    EXPECT_EQ(oxel_utilRand(), 0x424CE093u);
}

using Lines = std::vector<std::pair<std::string, bool>>;

// Building a std::string copies the text during the call, so the dump may reuse its line buffer
// afterwards.
void collect(const char* strLine, OXEL_BOOL_T flgLast, void* pArg)
{
    static_cast<Lines*>(pArg)->emplace_back(strLine, flgLast == OXEL_TRUE);
}

TEST(OxelUtilHexdump, LinesOfEightBytesThenThePartialOne)
{
    const uint8_t data[17] = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xff, 0x10,
                              0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x09};
    const std::string full1 = "0x00 0x01 0x7f 0x80 0xab 0xcd 0xef 0xff ";
    const std::string full2 = "0x10 0x20 0x30 0x40 0x50 0x60 0x70 0x80 ";
    struct Case {
        uint32_t len;
        Lines expected;
    };
    // The last line is flagged and holds what is left over, even if that is nothing: 8 bytes give
    // one full line and then an empty last one.
    const Case cases[] = {
        {0, {{"", true}}},
        {1, {{"0x00 ", true}}},
        {8, {{full1, false}, {"", true}}},
        {9, {{full1, false}, {"0x10 ", true}}},
        {16, {{full1, false}, {full2, false}, {"", true}}},
        {17, {{full1, false}, {full2, false}, {"0x09 ", true}}},
    };
    for (const Case& c : cases) {
        Lines got;
        oxel_utilHexdumpLines(data, c.len, collect, &got);
        EXPECT_EQ(got, c.expected) << c.len;
    }
    // Eight bytes at five characters each make 40, and the terminator makes 41.
    EXPECT_EQ(full1.size() + 1, OXEL_UTIL_HEXDUMP_LINE_SIZE);
}

TEST(OxelUtilHexdump, LogsWithoutTouchingTheArea)
{
    const uint8_t data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    oxel_utilHexdump(data, sizeof(data));
    // With length 0 the null pointer must not be read.
    oxel_utilHexdump(nullptr, 0);
}

} // namespace
