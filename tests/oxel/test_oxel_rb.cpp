/*
 * Checks a byte ring in which one write position serves several readers, each with a read position
 * of its own. Writes move the write position and wrap at the end, but are refused when they would
 * reach a registered reader's unread bytes. A reader whose position equals the write position is
 * empty, so one write can fill at most size - 1 bytes. The raw read by position has no such notion
 * and takes equal positions as a whole ring. The tests work with small rings so that each position
 * can be followed by hand.
 */
#include "oxel_includes.h"
#include "oxel_rb.h"
#include "oxel_test_support.h"

#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace {

// A failed init marks the test failed but does not stop it, so the result may be null.
OXEL_RB_T* makeRing(uint16_t size)
{
    OXEL_RB_T* pRb = nullptr;
    EXPECT_EQ(oxel_rbInit(&pRb, size), OXEL_OK);
    return pRb;
}

// Counts upward from first, so a byte in the wrong place shows in a comparison.
std::vector<uint8_t> bytes(size_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Starts at 0xffff, which lies outside the rings used here, so a position that was not written
// cannot pass for a real one.
uint16_t wpOf(OXEL_RB_T* pRb)
{
    uint16_t wp = 0xffff;
    EXPECT_EQ(oxel_rbWpGet(pRb, &wp), OXEL_OK);
    return wp;
}

TEST(OxelRb, FreshRingIsEmptyAndUntouched)
{
    OXEL_RB_T* pRb = makeRing(8);
    ASSERT_NE(pRb, nullptr);
    EXPECT_EQ(pRb->size, 8);
    EXPECT_EQ(wpOf(pRb), 0);
    EXPECT_EQ(oxel_rbTouched(pRb), OXEL_FALSE);
    OXEL_RB_READER_T* pReader = nullptr;
    ASSERT_EQ(oxel_rbReaderReg(&pReader, pRb, nullptr), OXEL_OK);
    uint8_t buf[8];
    // Goes in as the room in buf and comes back as the number of bytes read, so it must be set
    // again before each read.
    uint16_t len = sizeof(buf);
    EXPECT_EQ(oxel_rbReaderGet(pReader, buf, &len), OXEL_ERR_EMPTY);
}

TEST(OxelRb, PutSizeLimits)
{
    OXEL_RB_T* pRb = makeRing(8);
    const auto data = bytes(8, 1);
    // Eight bytes would bring the write position back to 0, where the ring would look empty. The
    // refusal leaves both the position and the touched mark alone.
    EXPECT_EQ(oxel_rbPut(pRb, data.data(), 8, OXEL_FALSE), OXEL_ERR_OVERFLOW);
    EXPECT_EQ(wpOf(pRb), 0);
    EXPECT_EQ(oxel_rbTouched(pRb), OXEL_FALSE);
    EXPECT_EQ(oxel_rbPut(pRb, data.data(), 7, OXEL_FALSE), OXEL_OK);
    EXPECT_EQ(wpOf(pRb), 7);
    EXPECT_EQ(oxel_rbTouched(pRb), OXEL_TRUE);
    EXPECT_EQ(std::vector<uint8_t>(pRb->pBuffer, pRb->pBuffer + 7), bytes(7, 1));
}

TEST(OxelRb, PutWrapsAtTheEnd)
{
    OXEL_RB_T* pRb = makeRing(8);
    const auto first = bytes(6, 0x10);
    ASSERT_EQ(oxel_rbPut(pRb, first.data(), 6, OXEL_FALSE), OXEL_OK);
    const auto second = bytes(4, 0xa0);
    // 6 + 4 = 10 wraps to position 2, with two bytes at the end and two at the start. No reader is
    // registered, so overwriting the old bytes is allowed; position 2 still holds 0x12 from the
    // first write.
    ASSERT_EQ(oxel_rbPut(pRb, second.data(), 4, OXEL_FALSE), OXEL_OK);
    EXPECT_EQ(wpOf(pRb), 2);
    EXPECT_EQ(pRb->pBuffer[6], 0xa0);
    EXPECT_EQ(pRb->pBuffer[7], 0xa1);
    EXPECT_EQ(pRb->pBuffer[0], 0xa2);
    EXPECT_EQ(pRb->pBuffer[1], 0xa3);
    EXPECT_EQ(pRb->pBuffer[2], 0x12);
}

TEST(OxelRb, WriteNeverReachesAnUnreadPosition)
{
    OXEL_RB_T* pRb = makeRing(8);
    OXEL_RB_READER_T* pReader = nullptr;
    ASSERT_EQ(oxel_rbReaderReg(&pReader, pRb, nullptr), OXEL_OK);
    const auto data = bytes(7, 0);
    ASSERT_EQ(oxel_rbPut(pRb, data.data(), 3, OXEL_FALSE), OXEL_OK);
    uint8_t buf[8];
    uint16_t len = 3;
    ASSERT_EQ(oxel_rbReaderGet(pReader, buf, &len), OXEL_OK);
    ASSERT_EQ(pReader->readPointer.load(), 3);
    // Wraps from 3 to 1, stopping short of the reader at 3.
    ASSERT_EQ(oxel_rbPut(pRb, data.data(), 6, OXEL_FALSE), OXEL_OK);
    ASSERT_EQ(wpOf(pRb), 1);

    // From 1, two bytes would end at 3, level with the reader, and its unread data would look like
    // none. One byte ends at 2 and is the last that fits.
    EXPECT_EQ(oxel_rbPut(pRb, data.data(), 2, OXEL_FALSE), OXEL_ERR_OVERFLOW);
    EXPECT_EQ(wpOf(pRb), 1);
    EXPECT_EQ(oxel_rbPut(pRb, data.data(), 1, OXEL_FALSE), OXEL_OK);
    EXPECT_EQ(wpOf(pRb), 2);
    // A write that would pass the reader is refused as well.
    EXPECT_EQ(oxel_rbPut(pRb, data.data(), 5, OXEL_FALSE), OXEL_ERR_OVERFLOW);
}

TEST(OxelRb, GetWrapsAndReturnsTheNewPosition)
{
    // In these cases expCnt is also the number of bytes available from readPointer, so the count
    // query below can be checked against it.
    struct Case {
        const char* name;
        uint16_t wpAfterFill;  // where the writes stop
        uint16_t readPointer;
        uint16_t dest;
        uint16_t expCnt;
        uint16_t expPos;
    };
    // Third row traced: from 6 to a write position of 2 there are (2 - 6) mod 8 = 4 bytes, at 6,
    // 7, 0 and 1, and the new position is 2.
    const Case cases[] = {
        {"four bytes up to the end", 0, 4, 4, 4, 0},
        {"more asked than available", 6, 2, 8, 4, 6},
        {"read across the end", 2, 6, 8, 4, 2},
        {"position equal to wp counts as the whole ring", 3, 3, 8, 8, 3},
    };
    for (const Case& c : cases) {
        OXEL_RB_T* pRb = makeRing(8);
        // Fill the whole ring with 0..7 in two writes, then place wp.
        const auto data = bytes(8, 0);
        // Two writes are needed because a single one of 8 is refused. Afterwards the write
        // position is back at 0 with each cell filled.
        ASSERT_EQ(oxel_rbPut(pRb, data.data(), 4, OXEL_FALSE), OXEL_OK);
        ASSERT_EQ(oxel_rbPut(pRb, data.data() + 4, 4, OXEL_FALSE), OXEL_OK);
        const uint16_t toWp = c.wpAfterFill;
        if (toWp != 0) {
            ASSERT_EQ(oxel_rbPut(pRb, data.data(), toWp, OXEL_FALSE), OXEL_OK);
        }
        // 0xee does not occur in the data, so a byte written past the expected count is noticed.
        std::vector<uint8_t> out(c.dest, 0xee);
        uint16_t pos = 0xffff;
        ASSERT_EQ(oxel_rbGet(pRb, out.data(), c.dest, c.readPointer, &pos), OXEL_OK) << c.name;
        EXPECT_EQ(pos, c.expPos) << c.name;
        for (uint16_t i = 0; i < c.dest; i++) {
            if (i < c.expCnt) {
                // Compared with the ring itself, since placing the write position has overwritten
                // some of the first cells.
                EXPECT_EQ(out[i], pRb->pBuffer[(c.readPointer + i) % 8]) << c.name << " byte " << i;
            } else {
                EXPECT_EQ(out[i], 0xee) << c.name << " byte " << i;
            }
        }
        uint16_t cnt = 0;
        ASSERT_EQ(oxel_rbCntGet(pRb, c.readPointer, &cnt), OXEL_OK);
        EXPECT_EQ(cnt, c.readPointer == wpOf(pRb) ? 8 : c.expCnt) << c.name;
    }
}

TEST(OxelRb, ReaderGetLowersTheSizeAndAdvances)
{
    OXEL_RB_T* pRb = makeRing(16);
    OXEL_RB_READER_T* pReader = nullptr;
    ASSERT_EQ(oxel_rbReaderReg(&pReader, pRb, nullptr), OXEL_OK);
    const auto data = bytes(5, 0x30);
    ASSERT_EQ(oxel_rbPut(pRb, data.data(), 5, OXEL_FALSE), OXEL_OK);
    uint8_t buf[16] = {};
    // Smaller than the 5 bytes waiting, so the rest must stay for the next read, which asks for 16
    // and gets 3.
    uint16_t len = 2;
    ASSERT_EQ(oxel_rbReaderGet(pReader, buf, &len), OXEL_OK);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(buf[0], 0x30);
    len = sizeof(buf);
    ASSERT_EQ(oxel_rbReaderGet(pReader, buf, &len), OXEL_OK);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 3), (std::vector<uint8_t>{0x32, 0x33, 0x34}));
    len = sizeof(buf);
    EXPECT_EQ(oxel_rbReaderGet(pReader, buf, &len), OXEL_ERR_EMPTY);
}

TEST(OxelRb, FlushDiscardsUnreadBytesForEveryReader)
{
    OXEL_RB_T* pRb = makeRing(16);
    OXEL_RB_READER_T* pSlow = nullptr;
    OXEL_RB_READER_T* pFast = nullptr;
    ASSERT_EQ(oxel_rbReaderReg(&pSlow, pRb, nullptr), OXEL_OK);
    ASSERT_EQ(oxel_rbReaderReg(&pFast, pRb, nullptr), OXEL_OK);
    const auto data = bytes(6, 0);
    ASSERT_EQ(oxel_rbPut(pRb, data.data(), 6, OXEL_FALSE), OXEL_OK);
    uint8_t buf[16];
    uint16_t len = 2;
    ASSERT_EQ(oxel_rbReaderGet(pSlow, buf, &len), OXEL_OK);
    len = 6;
    ASSERT_EQ(oxel_rbReaderGet(pFast, buf, &len), OXEL_OK);

    // Flushing through one reader pulls the write position back to where that reader stands, here
    // from 6 to 2. Bytes the other reader has not read yet would go as well.
    ASSERT_EQ(oxel_rbFlush(pSlow), OXEL_OK);
    EXPECT_EQ(wpOf(pRb), 2);
    // The fast reader had read past the new end: it is empty, not 14 bytes behind.
    EXPECT_EQ(pFast->readPointer.load(), 2);
    len = sizeof(buf);
    EXPECT_EQ(oxel_rbReaderGet(pFast, buf, &len), OXEL_ERR_EMPTY);
    EXPECT_EQ(oxel_rbReaderGet(pSlow, buf, &len), OXEL_ERR_EMPTY);
}

// Null handling differs by call: most report an error, while asking for the position and shutting
// down count as success.
TEST(OxelRb, NullArgumentsAndShutdown)
{
    uint16_t v = 0;
    uint8_t buf[4];
    EXPECT_EQ(oxel_rbInit(nullptr, 8), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_rbPut(nullptr, buf, 1, OXEL_FALSE), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_rbPutFast(nullptr, buf, 1), OXEL_ERR_NULL_POINTER);
    // Returns nothing, so the check is simply that a null ring does not crash.
    oxel_rbPutFastFinish(nullptr);
    EXPECT_EQ(oxel_rbGet(nullptr, buf, 1, 0, &v), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_rbCntGet(nullptr, 0, &v), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_rbWpGet(nullptr, &v), OXEL_OK);
    EXPECT_EQ(oxel_rbTouched(nullptr), OXEL_FALSE);
    EXPECT_EQ(oxel_rbReaderGet(nullptr, buf, &v), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_rbFlush(nullptr), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_rbShutdown(nullptr), OXEL_OK);

    OXEL_RB_T* pRb = makeRing(8);
    EXPECT_EQ(oxel_rbCntGet(pRb, 0, nullptr), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_rbPutFast(pRb, nullptr, 1), OXEL_ERR_NULL_POINTER);
    // Takes the address of the pointer and nulls it, so the caller is not left with a ring that is
    // gone.
    EXPECT_EQ(oxel_rbShutdown(&pRb), OXEL_OK);
    EXPECT_EQ(pRb, nullptr);
}

TEST(OxelRb, LockKeptAcrossPiecesUntilFinish)
{
    OXEL_RB_T* pRb = makeRing(32);
    const auto data = bytes(4, 1);
    // OXEL_TRUE keeps the lock after the write. The fast put then adds its piece under that lock,
    // and the finish call must follow to give it back, or later users of the ring would wait.
    ASSERT_EQ(oxel_rbPut(pRb, data.data(), 2, OXEL_TRUE), OXEL_OK);
    ASSERT_EQ(oxel_rbPutFast(pRb, data.data() + 2, 2), OXEL_OK);
    oxel_rbPutFastFinish(pRb);
    EXPECT_EQ(wpOf(pRb), 4);
    EXPECT_EQ(std::vector<uint8_t>(pRb->pBuffer, pRb->pBuffer + 4), data);
}

} // namespace
