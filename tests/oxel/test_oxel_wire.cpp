/*
 * Checks a reader and a writer that move a position through a bounded buffer. Both keep a failure
 * once it happens: later reads give 0, later writes change nothing and left() is 0, so a caller
 * can do a run of steps and ask ok() once at the end. The table tests run one lambda per case on a
 * fresh object, with lengths that fit, miss by one or would wrap. Calls without an order in their
 * name follow the object's byte order, while the be and le calls ignore it.
 */
#include "oxel_wire.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

// Each read in its own reader over a buffer of `size` bytes starting at `at`:
// it fits exactly, or misses by one, or asks for a length that would wrap
// the position arithmetic.
TEST(OxelWireReader, ReadsAtZeroExactFitOnePastAndWrapping)
{
    const std::vector<uint8_t> data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    struct Case {
        const char* name;
        // Often less than the nine bytes in data, so a read beyond the view would show up as a
        // wrong value and not go unnoticed.
        size_t size;        // bytes the reader sees
        size_t at;          // bytes skipped first
        std::function<uint64_t(OXEL_WIRE_READER_T&)> read;
        bool ok;
        uint64_t value;
    };
    // In the wrapping cases position plus length overflows: 1 plus the maximum is 0, and 3 plus
    // the maximum less 1 is 1. A check that adds first would let both through; the length has to
    // be compared with what is left.
    const Case cases[] = {
        {"u8 of empty", 0, 0, [](auto& r) { return r.u8(); }, false, 0},
        {"u8 exact", 1, 0, [](auto& r) { return r.u8(); }, true, 0x01},
        {"be16 exact", 2, 0, [](auto& r) { return r.be16(); }, true, 0x0102},
        {"be16 one short", 1, 0, [](auto& r) { return r.be16(); }, false, 0},
        {"le16 exact", 2, 0, [](auto& r) { return r.le16(); }, true, 0x0201},
        {"be24 exact", 3, 0, [](auto& r) { return r.be24(); }, true, 0x010203},
        {"be32 exact after skip", 6, 2, [](auto& r) { return r.be32(); }, true, 0x03040506},
        {"be32 one short after skip", 5, 2, [](auto& r) { return r.be32(); }, false, 0},
        {"le32 exact", 4, 0, [](auto& r) { return r.le32(); }, true, 0x04030201},
        {"be64 exact", 8, 0, [](auto& r) { return r.be64(); }, true, 0x0102030405060708ull},
        {"le64 one short", 7, 0, [](auto& r) { return r.le64(); }, false, 0},
        {"skip past end", 4, 5, [](auto& r) { return r.u8(); }, false, 0},
        {"bytes wrapping", 9, 1,
         [](auto& r) { return r.bytes(std::numeric_limits<size_t>::max()).size(); }, false, 0},
        {"sub wrapping", 9, 3,
         [](auto& r) { return r.sub(std::numeric_limits<size_t>::max() - 1).left(); }, false, 0},
        {"sub exact", 9, 3, [](auto& r) { return r.sub(6).be16(); }, true, 0x0405},
    };
    for (const Case& c : cases) {
        OXEL_WIRE_READER_T r(std::span<const uint8_t>(data.data(), c.size));
        // The skip can fail by itself, as when 5 of 4 bytes are skipped, and the read after it
        // must then fail too.
        r.skip(c.at);
        uint64_t v = c.read(r);
        EXPECT_EQ(r.ok(), c.ok) << c.name;
        EXPECT_EQ(v, c.value) << c.name;
        // Holds even when bytes remain unread: "be16 one short" still has one byte in front of it.
        if (!c.ok) {
            EXPECT_EQ(r.left(), 0u) << c.name;
        }
    }
}

TEST(OxelWireReader, FailsOnceAndStaysFailed)
{
    const uint8_t data[] = {0xAA, 0xBB, 0xCC};
    OXEL_WIRE_READER_T r(data, sizeof(data));
    EXPECT_EQ(r.u8(), 0xAA);
    EXPECT_EQ(r.be32(), 0u);       // does not fit: fails at offset 1
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.failPos(), 1u);
    EXPECT_EQ(r.u8(), 0u);         // a byte is there, but the reader failed
    EXPECT_EQ(r.pos(), 1u);
    EXPECT_EQ(r.failPos(), 1u);    // the first failure is kept
    uint8_t dst[2] = {0x11, 0x22};
    // The preset 0x11 shows that a refused copy leaves the destination alone.
    EXPECT_FALSE(r.copy(dst, 1));
    EXPECT_EQ(dst[0], 0x11);
    EXPECT_TRUE(r.rest().empty());
}

TEST(OxelWireReader, ByteOrderFollowsTheReader)
{
    const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    OXEL_WIRE_READER_T be(data, sizeof(data), OXEL_ENDIAN_BIG);
    EXPECT_EQ(be.u16(), 0x1234);
    EXPECT_EQ(be.u32(), 0x56789ABCu);
    OXEL_WIRE_READER_T le(data, sizeof(data), OXEL_ENDIAN_LITTLE);
    EXPECT_EQ(le.u16(), 0x3412);
    EXPECT_EQ(le.u32(), 0xBC9A7856u);
    // A sub-reader keeps the order; a forced read ignores it.
    OXEL_WIRE_READER_T sub = le.sub(2);
    // The outer reader has taken 2 + 4 bytes, so the sub-reader holds the last two, 0xDE and 0xF0,
    // and reads them low byte first.
    EXPECT_EQ(sub.u16(), 0xF0DE);
    OXEL_WIRE_READER_T le2(data, sizeof(data), OXEL_ENDIAN_LITTLE);
    EXPECT_EQ(le2.be16(), 0x1234);
}

TEST(OxelWireReader, SubReaderIsBoundedAndAdvancesTheOuter)
{
    // A big-endian length of 3, the three bytes it covers, and one byte that belongs to the outer
    // reader.
    const uint8_t data[] = {0, 3, 0xA1, 0xA2, 0xA3, 0xEE};
    OXEL_WIRE_READER_T r(data, sizeof(data));
    uint16_t len = r.be16();
    OXEL_WIRE_READER_T body = r.sub(len);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(body.be16(), 0xA1A2);
    EXPECT_EQ(body.be16(), 0u);   // past the body, though the outer has more
    EXPECT_FALSE(body.ok());
    // The failure stays inside the body. The outer reader moved past all three bytes when sub was
    // called, so its next byte is 0xEE however much of the body was read.
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.u8(), 0xEE);
    EXPECT_EQ(r.left(), 0u);
    // A failed outer reader gives a failed sub-reader, even of length 0.
    r.u8();
    // Zero bytes would fit anywhere, so only the failure left by the read past the end can refuse
    // this.
    EXPECT_FALSE(r.sub(0).ok());
}

TEST(OxelWireReader, AlignSkipsToTheBoundary)
{
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8};
    OXEL_WIRE_READER_T r(data, sizeof(data));
    r.u8();
    // Boundaries count from the start of the data: position 1 moves to 4, where the byte 5 stands.
    r.align(4);
    EXPECT_EQ(r.u8(), 5);
    // The position is now 5, so offset 2 is the last byte, at index 7, and offset 3 is just
    // outside.
    EXPECT_EQ(r.peek8(2), 8);
    EXPECT_EQ(r.peek8(3), 0);    // outside: nothing read, no failure
    EXPECT_TRUE(r.ok());
    r.align(4);
    EXPECT_EQ(r.left(), 0u);
    OXEL_WIRE_READER_T empty;
    EXPECT_EQ(empty.u8(), 0);
    EXPECT_FALSE(empty.ok());
}

TEST(OxelWireWriter, WritesAtZeroExactFitOnePastAndWrapping)
{
    struct Case {
        const char* name;
        size_t size;
        std::function<void(OXEL_WIRE_WRITER_T&)> write;
        bool ok;
        std::vector<uint8_t> expected;   // the whole buffer afterwards
    };
    // A write happens whole or not at all: three bytes into two free ones leave both at 0xFF. In
    // "failure stays" the single byte would fit, but the failed zeros(5) before it blocks it.
    const Case cases[] = {
        {"u8 into empty", 0, [](auto& w) { w.u8(1); }, false, {}},
        {"be16 exact", 2, [](auto& w) { w.be16(0x0102); }, true, {1, 2}},
        {"be16 one short", 1, [](auto& w) { w.be16(0x0102); }, false, {0xFF}},
        {"le32 exact", 4, [](auto& w) { w.le32(0x01020304); }, true, {4, 3, 2, 1}},
        {"be24 exact", 3, [](auto& w) { w.be24(0x0A0B0C); }, true, {0x0A, 0x0B, 0x0C}},
        {"be64 one short", 7, [](auto& w) { w.be64(1); }, false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"bytes exact after u8", 3,
         [](auto& w) { const uint8_t b[] = {7, 8}; w.u8(6); w.bytes(b, 2); }, true, {6, 7, 8}},
        {"bytes one past after u8 writes nothing", 3,
         [](auto& w) { const uint8_t b[] = {7, 8, 9}; w.u8(6); w.bytes(b, 3); }, false, {6, 0xFF, 0xFF}},
        {"zeros wrapping", 4,
         [](auto& w) { w.u8(1); w.zeros(std::numeric_limits<size_t>::max()); }, false, {1, 0xFF, 0xFF, 0xFF}},
        {"reserve wrapping", 4,
         [](auto& w) { w.u8(1); EXPECT_EQ(w.reserve(std::numeric_limits<size_t>::max()), nullptr); }, false,
         {1, 0xFF, 0xFF, 0xFF}},
        {"nothing after a failure", 4, [](auto& w) { w.be32(1); w.u8(2); w.u8(3); }, false, {0, 0, 0, 1}},
        {"failure stays", 4, [](auto& w) { w.zeros(5); w.u8(2); }, false, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        // The 0xFF filling makes untouched bytes visible. For size 0 data() may be null, so the
        // writer must cope with an empty buffer without an address.
        std::vector<uint8_t> buf(c.size, 0xFF);
        OXEL_WIRE_WRITER_T w(buf.data(), buf.size());
        c.write(w);
        EXPECT_EQ(w.ok(), c.ok) << c.name;
        EXPECT_EQ(buf, c.expected) << c.name;
        if (!w.ok()) {
            EXPECT_EQ(w.left(), 0u) << c.name;
        }
    }
}

TEST(OxelWireWriter, MarkAndPatchFollowTheOrderAndStayInsideWhatWasWritten)
{
    uint8_t buf[8] = {};
    OXEL_WIRE_WRITER_T w(buf, sizeof(buf), OXEL_ENDIAN_LITTLE);
    size_t len = w.mark16();
    w.u16(0x1234);
    // The mark returned the offset of its two bytes. The position is now 4, so the patched length
    // counts the length field itself and reads 4, 0 in little-endian order.
    w.patch16(len, static_cast<uint16_t>(w.pos()));
    const uint8_t expLe[] = {4, 0, 0x34, 0x12};
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), std::vector<uint8_t>(expLe, expLe + 4));
    w.patchBe16(len, 0x0A0B);
    EXPECT_EQ(buf[0], 0x0A);
    EXPECT_EQ(buf[1], 0x0B);
    // Offsets outside what was written are ignored.
    w.patch32(3, 0xFFFFFFFF);
    // The maximum plus 2 wraps to 1, which looks like a place inside the four written bytes. The
    // patch32 before it would cover bytes 3 to 6, only partly written, and is dropped as a whole.
    w.patch16(std::numeric_limits<size_t>::max(), 0xFFFF);
    EXPECT_EQ(buf[4], 0);
    // Patching never moves the position, so the written length is unchanged.
    EXPECT_EQ(w.written().size(), 4u);
    size_t l32 = w.mark32();
    w.setOrder(OXEL_ENDIAN_BIG);
    // The order in force at the patch counts, not the one at the mark: marked as little-endian,
    // the value is still stored as 1, 2, 3, 4.
    w.patch32(l32, 0x01020304);
    EXPECT_EQ(buf[4], 1);
    EXPECT_EQ(buf[7], 4);
    // Neither the ignored patches nor filling the buffer to its last byte counts as a failure.
    EXPECT_TRUE(w.ok());
    // A mark that does not fit fails the writer.
    EXPECT_EQ(w.left(), 0u);
    w.mark16();
    EXPECT_FALSE(w.ok());
}

TEST(OxelWireWriter, RoomAdvanceAndAlign)
{
    uint8_t buf[8];
    std::memset(buf, 0xFF, sizeof(buf));
    OXEL_WIRE_WRITER_T w(buf, sizeof(buf));
    w.u8(9);
    w.align(4);
    EXPECT_EQ(w.pos(), 4u);
    EXPECT_EQ(buf[3], 0);
    // Gives the unwritten rest for direct access. Bytes placed there count as written only after
    // advance has been told how many there are.
    std::span<uint8_t> room = w.room();
    ASSERT_EQ(room.size(), 4u);
    room[0] = 0x55;
    w.advance(1);
    EXPECT_EQ(w.pos(), 5u);
    // Three bytes are left at position 5, so claiming four fails the writer; the byte stored
    // earlier stays in the buffer.
    w.advance(4);
    EXPECT_FALSE(w.ok());
    EXPECT_TRUE(w.room().empty());
    EXPECT_EQ(buf[4], 0x55);
}

}  // namespace
