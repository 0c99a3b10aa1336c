#include "oxel_includes.h"
#include "oxel_test_support.h"
#include "../protos/lm_emit/oxel_lm_capture.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

OXEL_LM_READER_T* reader()
{
    OXEL_LM_READER_T* pReader = nullptr;
    EXPECT_EQ(oxel_lmReaderReg(&pReader, nullptr), OXEL_OK);
    return pReader;
}

// Every record from the reader's position on, as stored.
std::vector<Bytes> readAll(OXEL_LM_READER_T* pReader)
{
    std::vector<Bytes> out;
    Bytes buf(OXEL_LM_BUFFER_SIZE);
    uint16_t len = 0;
    OXEL_STATUS_T res;
    while ((res = oxel_lmBufferMsgGet(pReader, buf.data(), static_cast<uint16_t>(buf.size()), &len)) == OXEL_OK) {
        out.emplace_back(buf.begin(), buf.begin() + len);
    }
    EXPECT_EQ(res, OXEL_ERR_EMPTY);
    return out;
}

OXEL_LM_LOG_ENTRY_T header(const Bytes& rec)
{
    OXEL_LM_LOG_ENTRY_T hdr{};
    EXPECT_GE(rec.size(), sizeof(hdr));
    std::memcpy(&hdr, rec.data(), sizeof(hdr));
    return hdr;
}

// The stored parameters of a record, walked by their length fields.
std::vector<Bytes> params(const Bytes& rec)
{
    const OXEL_LM_LOG_ENTRY_T hdr = header(rec);
    std::vector<Bytes> out;
    size_t off = sizeof(hdr) + hdr.nameLength;
    uint32_t seen = 0;
    while (seen < hdr.paramsLength) {
        const uint16_t len = OXEL_get_le16_ua(&rec.at(off));
        out.emplace_back(rec.begin() + static_cast<long>(off) + 2, rec.begin() + static_cast<long>(off) + 2 + len);
        off += 2u + len;
        seen += len;
    }
    EXPECT_EQ(off + ((hdr.flags & OXEL_LM_FLAG_PAD) ? 1 : 0), rec.size());
    return out;
}

std::string nameOf(const Bytes& rec)
{
    return std::string(reinterpret_cast<const char*>(rec.data()) + sizeof(OXEL_LM_LOG_ENTRY_T), header(rec).nameLength);
}

void f()
{
    oxel_lmLog(OXEL_ID_MEM, 71, 71, 4, 4, OXEL_LOG_SEV_INFO, "fixed memory usage: $1/$2 bytes");
    oxel_lmLogParamUINT32(0x11223344);
    oxel_lmLogParamUINT32(7);
    oxel_lmLogFinish();
}

TEST(OxelLm, RecordLayoutWithPad)
{
    lmTestLogInit();
    OXEL_LM_READER_T* pReader = reader();
    f();
    const auto recs = readAll(pReader);
    ASSERT_EQ(recs.size(), 1u);
    const Bytes& rec = recs[0];
    // 14 + 1 + 6 + 6 = 27, padded to 28.
    ASSERT_EQ(rec.size(), 28u);
    const OXEL_LM_LOG_ENTRY_T hdr = header(rec);
    EXPECT_EQ(hdr.logId, 71u);
    EXPECT_EQ(hdr.paramsLength, 8);
    EXPECT_EQ(hdr.nameLength, 1);
    EXPECT_EQ(hdr.flags, OXEL_LM_FLAG_PAD);
    EXPECT_NEAR(hdr.timestamp, oxel_targetGetTimestamp() / 1000, 1.0);
    const Bytes tail(rec.begin() + 14, rec.begin() + 27);
    EXPECT_EQ(tail, (Bytes{'f', 4, 0, 0x44, 0x33, 0x22, 0x11, 4, 0, 7, 0, 0, 0}));
    uint16_t len = 0;
    EXPECT_EQ(oxel_lmMsgLength(rec.data(), &len), OXEL_OK);
    EXPECT_EQ(len, 28);
    const uint8_t *p1Len, *p1Val, *p2Len, *p2Val;
    ASSERT_EQ(oxel_lmMsgParamLengths(rec.data(), &p1Len, &p1Val, &p2Len, &p2Val), OXEL_OK);
    EXPECT_EQ(p1Len, rec.data() + 15);
    EXPECT_EQ(p1Val, rec.data() + 17);
    EXPECT_EQ(p2Len, rec.data() + 21);
    EXPECT_EQ(p2Val, rec.data() + 23);
}

void onlySecond()
{
    oxel_lmLog(OXEL_ID_LM, 134, 134, 0, 4, OXEL_LOG_SEV_ERROR, "x");
    oxel_lmLogParamUINT32(5120);
    oxel_lmLogFinish();
}

void noParams()
{
    oxel_lmLog(OXEL_ID_MAIN, 143, 143, 0, 0, OXEL_LOG_SEV_INFO, "OXEL initialized");
    oxel_lmLogFinish();
}

TEST(OxelLm, LengthsAgreeForEveryShape)
{
    lmTestLogInit();
    OXEL_LM_READER_T* pReader = reader();
    onlySecond();
    noParams();
    uint16_t peek = 0;
    ASSERT_EQ(oxel_lmBufferMsgPeek(pReader, &peek), OXEL_OK);
    const auto recs = readAll(pReader);
    ASSERT_EQ(recs.size(), 2u);
    // One length field for the only parameter.
    EXPECT_EQ(recs[0].size(), 14u + 10 + 2 + 4);
    EXPECT_EQ(peek, recs[0].size());
    EXPECT_EQ(params(recs[0]), (std::vector<Bytes>{{0x00, 0x14, 0, 0}}));
    const uint8_t *p1Len, *p1Val, *p2Len, *p2Val;
    ASSERT_EQ(oxel_lmMsgParamLengths(recs[0].data(), &p1Len, &p1Val, &p2Len, &p2Val), OXEL_OK);
    EXPECT_EQ(p2Len, nullptr);
    EXPECT_EQ(p2Val, nullptr);
    // 14 + 8, no parameter: its length is known all the same.
    EXPECT_EQ(recs[1].size(), 22u);
    EXPECT_EQ(oxel_lmMsgParamLengths(recs[1].data(), &p1Len, &p1Val, &p2Len, &p2Val), OXEL_ERR_NOT_FOUND);
    for (const Bytes& rec : recs) {
        uint16_t len = 0;
        EXPECT_EQ(oxel_lmMsgLength(rec.data(), &len), OXEL_OK);
        EXPECT_EQ(len, rec.size());
    }
}

TEST(OxelLm, ParameterEncodings)
{
    lmTestLogInit();
    OXEL_LM_READER_T* pReader = reader();
    const uint8_t mac[6] = {0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xcc};
    const uint8_t generic[4] = {9, 8, 7, 6};
    int local = 0;
    const uint64_t ptr = reinterpret_cast<uintptr_t>(&local);
    struct Case {
        const char* name;
        uint16_t len;
        void (*append)();
        Bytes stored;
    };
    static const uint8_t* sMac = mac;
    static const uint8_t* sGeneric = generic;
    static const void* sPtr = &local;
    Bytes ptrBytes(8);
    std::memcpy(ptrBytes.data(), &ptr, 8);
    const Case cases[] = {
        {"INT8", 1, [] { oxel_lmLogParamINT8(-5); }, {0xfb}},
        {"UINT8", 1, [] { oxel_lmLogParamUINT8(200); }, {200}},
        {"INT16", 2, [] { oxel_lmLogParamINT16(-2); }, {0xfe, 0xff}},
        {"UINT16", 2, [] { oxel_lmLogParamUINT16(0x1234); }, {0x34, 0x12}},
        {"INT32", 4, [] { oxel_lmLogParamINT32(-1); }, {0xff, 0xff, 0xff, 0xff}},
        {"UINT32", 4, [] { oxel_lmLogParamUINT32(0xa1b2c3d4); }, {0xd4, 0xc3, 0xb2, 0xa1}},
        {"IPV4", 4, [] { oxel_lmLogParamIPV4(OXEL_NET_IPV4(192, 168, 0, 1)); }, {1, 0, 168, 192}},
        {"FLOAT", 4, [] { oxel_lmLogParamFLOAT(1.5f); }, {0, 0, 0xc0, 0x3f}},
        {"MAC", 6, [] { oxel_lmLogParamMAC(sMac); }, {0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xcc}},
        {"MAC NULL", 6, [] { oxel_lmLogParamMAC(nullptr); }, Bytes(6, 0)},
        {"PTR", 8, [] { oxel_lmLogParamPTR(sPtr); }, ptrBytes},
        {"PTRDIFF", 8, [] { oxel_lmLogParamPTRDIFF(-2); }, {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {"INT64", 8, [] { oxel_lmLogParamINT64(1); }, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"UINT64", 8, [] { oxel_lmLogParamUINT64(0x0102030405060708ull); }, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"BOOLEAN", 1, [] { oxel_lmLogParamBOOLEAN(2); }, {2}},
        {"STRING0 shorter: zero-padded", 5, [] { oxel_lmLogParamSTRING0("abc"); }, {'a', 'b', 'c', 0, 0}},
        {"STRING0 longer: cut at the length", 3, [] { oxel_lmLogParamSTRING0("abcdef"); }, {'a', 'b', 'c'}},
        {"STRING0 NULL", 2, [] { oxel_lmLogParamSTRING0(nullptr); }, {0, 0}},
        {"GENERIC", 4, [] { oxel_lmLogParamGENERIC(sGeneric); }, {9, 8, 7, 6}},
    };
    for (const Case& c : cases) {
        oxel_lmLog(OXEL_ID_LM, 236, 236, c.len, 0, OXEL_LOG_SEV_INFO, "x");
        c.append();
        oxel_lmLogFinish();
        const auto recs = readAll(pReader);
        ASSERT_EQ(recs.size(), 1u) << c.name;
        EXPECT_EQ(params(recs[0]), std::vector<Bytes>{c.stored}) << c.name;
    }
}

// A malformed call sequence never leaves a record shorter or longer than its
// header says, and never touches locks it does not hold.
TEST(OxelLm, OpenStateGuardsEveryCallSequence)
{
    lmTestLogInit();
    OXEL_LM_READER_T* pReader = reader();
    // Refused (5120 bytes or more): nothing stored, the rest are no-ops.
    oxel_lmLog(OXEL_ID_LM, 236, 236, 5200, 0, OXEL_LOG_SEV_INFO, "x");
    oxel_lmLogParamSTRING0("refused");
    oxel_lmLogFinish();
    oxel_lmLogFinish();
    EXPECT_TRUE(readAll(pReader).empty());

    // Finished at once (no parameter): a later parameter and finish do nothing.
    oxel_lmLog(OXEL_ID_MAIN, 143, 143, 0, 0, OXEL_LOG_SEV_INFO, "OXEL initialized");
    oxel_lmLogParamUINT32(1);
    oxel_lmLogFinish();
    // One parameter missing, one too many.
    oxel_lmLog(OXEL_ID_MEM, 71, 71, 4, 4, OXEL_LOG_SEV_INFO, "fixed memory usage: $1/$2 bytes");
    oxel_lmLogParamUINT32(3);
    oxel_lmLogFinish();
    oxel_lmLog(OXEL_ID_MEM, 72, 72, 4, 0, OXEL_LOG_SEV_INFO, "fixed memory usage: ($1%)");
    oxel_lmLogParamUINT32(4);
    oxel_lmLogParamUINT32(5);
    oxel_lmLogFinish();
    // Finish without any begin.
    oxel_lmLogFinish();

    const auto recs = readAll(pReader);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_TRUE(params(recs[0]).empty());
    EXPECT_EQ(params(recs[1]), (std::vector<Bytes>{{3, 0, 0, 0}, {0, 0, 0, 0}}));
    EXPECT_EQ(params(recs[2]), (std::vector<Bytes>{{4, 0, 0, 0}}));

    // The locks are free: another thread can log.
    std::thread other([] { f(); });
    other.join();
    EXPECT_EQ(readAll(pReader).size(), 1u);
}

TEST(OxelLm, LongFunctionNameIsClamped)
{
    lmTestLogInit();
    OXEL_LM_READER_T* pReader = reader();
    const std::string name(300, 'n');
    oxel_lmLogInternal(143, 0, 0, 9, name.c_str());
    oxel_lmLogFinish();
    oxel_lmLogInternal(143, 0, 0, 9, nullptr);
    const auto recs = readAll(pReader);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(header(recs[0]).nameLength, 255);
    EXPECT_EQ(nameOf(recs[0]), name.substr(0, 255));
    EXPECT_EQ(recs[0].size(), 14u + 255 + 1);
    EXPECT_EQ(header(recs[1]).nameLength, 0);
}

uint32_t valueThatLogs()
{
    oxel_logErr("nested text");
    oxel_lmLog(OXEL_ID_MEM, 72, 72, 4, 0, OXEL_LOG_SEV_INFO, "fixed memory usage: ($1%)");
    oxel_lmLogParamUINT32(99);
    oxel_lmLogFinish();
    oxel_lmLog(OXEL_ID_MAIN, 143, 143, 0, 0, OXEL_LOG_SEV_INFO, "OXEL initialized");
    oxel_lmLogFinish();
    return 100;
}

// Messages logged while a parameter is being computed would land inside the
// open record; they are dropped and the open message stays whole.
TEST(OxelLm, MessagesFromParameterExpressionsAreDropped)
{
    lmTestEmitInit();
    oxel_lmLog(OXEL_ID_MEM, 74, 74, 4, 4, OXEL_LOG_SEV_ERROR,
               "could not allocate $1 bytes (gross:$2bytes), out of memory");
    oxel_lmLogParamUINT32(valueThatLogs());
    oxel_lmLogParamUINT32(104);
    oxel_lmLogFinish();
    oxel_logErr("after");
    const auto lines = lmTestDrain();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("] could not allocate 100 bytes (gross:104bytes), out of memory"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("] after"), std::string::npos);
}

void seq(uint32_t n)
{
    oxel_lmLog(OXEL_ID_MEM, 72, 72, 4, 0, OXEL_LOG_SEV_INFO, "fixed memory usage: ($1%)");
    oxel_lmLogParamUINT32(n);
    oxel_lmLogFinish();
}

uint32_t seqOf(const Bytes& rec)
{
    return OXEL_get_le32_ua(params(rec).at(0).data());
}

// The drop report of the main loop, as the readers see it.
std::vector<std::string> reports(OXEL_LM_READER_T* pReader)
{
    std::vector<std::string> out;
    for (const Bytes& rec : readAll(pReader)) {
        if (header(rec).logId == 19) {
            const Bytes text = params(rec).at(0);
            out.emplace_back(text.begin(), text.end());
        }
    }
    return out;
}

TEST(OxelLm, OldestMessagesAreDroppedAndCountedOnce)
{
    lmTestLogInit();
    OXEL_LM_READER_T* pReader = reader();
    constexpr uint32_t total = 400;
    for (uint32_t i = 0; i < total; i++) {
        seq(i);
    }
    uint16_t head = 0, pos = 0;
    ASSERT_EQ(oxel_lmBufferHead(&head), OXEL_OK);
    ASSERT_EQ(oxel_lmReaderPosGet(pReader, &pos), OXEL_OK);
    EXPECT_EQ(pos, head);
    const auto recs = readAll(pReader);
    ASSERT_FALSE(recs.empty());
    const uint32_t dropped = seqOf(recs[0]);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(dropped + recs.size(), total);
    for (size_t i = 0; i < recs.size(); i++) {
        EXPECT_EQ(seqOf(recs[i]), dropped + i);
    }
    // The ring holds as many records as fit short of a full ring.
    EXPECT_LT(recs.size() * recs[0].size(), OXEL_LM_BUFFER_SIZE);
    EXPECT_GE((recs.size() + 1) * recs[0].size(), OXEL_LM_BUFFER_SIZE);

}

TEST(OxelLm, DropReportText)
{
    lmTestLogInit();
    OXEL_LM_READER_T* pReader = reader();
    for (uint32_t i = 0; i < 400; i++) {
        seq(i);
    }
    const uint32_t dropped = seqOf(readAll(pReader).at(0));
    // No report armed by pre-init here, so the first pass reports at once.
    oxel_lmLoop();
    const auto first = reports(pReader);
    ASSERT_EQ(first.size(), 1u);
    const std::string text = first[0].substr(first[0].find("] ") + 2);
    EXPECT_EQ(text, "Attention: " + std::to_string(dropped) +
                        " log messages dropped, consider increasing logging buffer (OXEL_LM_BUFFER_SIZE)");
    EXPECT_EQ(first[0].rfind("[W|oxel_lmLoop:", 0), 0u);
    // Counted again, but not reported before a second has passed.
    for (uint32_t i = 0; i < 400; i++) {
        seq(i);
    }
    oxel_lmLoop();
    EXPECT_TRUE(reports(pReader).empty());
}

// Under a flood that drops messages all the time the report comes once a
// second, never more often.
TEST(OxelLm, DropReportAtMostOncePerSecondUnderAFlood)
{
    lmTestLogInit();
    OXEL_LM_READER_T* pReader = reader();
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> before, after;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(2500);
    uint32_t n = 0;
    while (Clock::now() < end) {
        for (int i = 0; i < 400; i++) {
            seq(n++);
        }
        const Clock::time_point t0 = Clock::now();
        oxel_lmLoop();
        const Clock::time_point t1 = Clock::now();
        for (const std::string& r : reports(pReader)) {
            EXPECT_NE(r.find("] Attention: "), std::string::npos) << r;
            EXPECT_EQ(r.find("Attention: 0 "), std::string::npos) << r;
            before.push_back(t0);
            after.push_back(t1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // At 0 s (nothing armed it), then each second: 3 within 2.5 s, 2 when
    // the machine stalls for long.
    EXPECT_GE(before.size(), 2u);
    EXPECT_LE(before.size(), 3u);
    for (size_t i = 1; i < before.size(); i++) {
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(after[i] - before[i - 1]).count(), 999);
    }
}

TEST(OxelLm, DropNotCountedWhenOneReaderSawIt)
{
    lmTestLogInit();
    OXEL_LM_READER_T* pSlow = reader();
    OXEL_LM_READER_T* pFast = reader();
    for (uint32_t i = 0; i < 400; i++) {
        seq(i);
        ASSERT_EQ(readAll(pFast).size(), 1u);
    }
    uint16_t head = 0, pos = 0;
    ASSERT_EQ(oxel_lmBufferHead(&head), OXEL_OK);
    ASSERT_EQ(oxel_lmReaderPosGet(pSlow, &pos), OXEL_OK);
    EXPECT_EQ(pos, head);
    EXPECT_GT(seqOf(readAll(pSlow).at(0)), 0u);
    oxel_lmLoop();
    EXPECT_TRUE(reports(pFast).empty());
}

TEST(OxelLm, TooSmallBufferLeavesTheReaderAndWarnsOnce)
{
    lmTestLogInit();
    OXEL_LM_READER_T* pReader = reader();
    OXEL_LM_READER_T* pWatch = reader();
    f();
    uint8_t small[10];
    uint16_t len = 0;
    EXPECT_EQ(oxel_lmBufferMsgGet(pReader, small, sizeof(small), &len), OXEL_ERR_OVERFLOW);
    EXPECT_EQ(oxel_lmBufferMsgGet(pReader, small, sizeof(small), &len), OXEL_ERR_OVERFLOW);
    // The warning is logged after the reader lock is released (inside it
    // would be dropped): it follows the record, once.
    const auto watched = readAll(pWatch);
    ASSERT_EQ(watched.size(), 2u);
    EXPECT_EQ(header(watched[1]).logId, 19u);
    const Bytes text = params(watched[1]).at(0);
    EXPECT_NE(std::string(text.begin(), text.end()).find("] message larger than log buffer"), std::string::npos);
    const auto recs = readAll(pReader);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(header(recs[0]).logId, 71u);
}

TEST(OxelLm, ReaderPositionsAndEmptyRing)
{
    EXPECT_EQ(oxel_lmReaderReset(nullptr), OXEL_ERR_NOT_INITIALIZED);
    lmTestLogInit();
    OXEL_LM_READER_T* pReader = reader();
    uint8_t buf[64];
    uint16_t len = 0;
    EXPECT_EQ(oxel_lmBufferMsgGet(pReader, buf, sizeof(buf), &len), OXEL_ERR_EMPTY);
    EXPECT_EQ(oxel_lmBufferMsgGet(pReader, nullptr, sizeof(buf), &len), OXEL_ERR_PARAM);
    EXPECT_EQ(oxel_lmBufferMsgGet(pReader, buf, sizeof(buf), nullptr), OXEL_ERR_PARAM);
    EXPECT_EQ(oxel_lmBufferTailNotReached(pReader), OXEL_ERR_EMPTY);
    // At the write position the ring holds nothing, not everything.
    EXPECT_EQ(oxel_lmBufferGet(pReader, buf, sizeof(buf), &len), OXEL_ERR_EMPTY);
    EXPECT_EQ(oxel_lmReaderPosGet(pReader, nullptr), OXEL_ERR_NOT_INITIALIZED);
    EXPECT_EQ(oxel_lmReaderPosSet(nullptr, 0), OXEL_ERR_NOT_INITIALIZED);

    f();
    EXPECT_EQ(oxel_lmBufferTailNotReached(pReader), OXEL_OK);
    ASSERT_EQ(oxel_lmBufferGet(pReader, buf, 10, &len), OXEL_OK);
    EXPECT_EQ(len, 10);
    uint16_t pos = 0;
    ASSERT_EQ(oxel_lmReaderPosGet(pReader, &pos), OXEL_OK);
    EXPECT_EQ(pos, 10);
    ASSERT_EQ(oxel_lmBufferGet(pReader, buf, sizeof(buf), &len), OXEL_OK);
    EXPECT_EQ(len, 18);
    EXPECT_EQ(oxel_lmBufferTailNotReached(pReader), OXEL_ERR_EMPTY);
    ASSERT_EQ(oxel_lmReaderReset(pReader), OXEL_OK);
    ASSERT_EQ(oxel_lmReaderPosGet(pReader, &pos), OXEL_OK);
    EXPECT_EQ(pos, 0);
    f();
    // Taken modulo the ring size; inside a record it moves to the next one.
    ASSERT_EQ(oxel_lmReaderPosSet(pReader, OXEL_LM_BUFFER_SIZE + 28), OXEL_OK);
    ASSERT_EQ(oxel_lmReaderPosGet(pReader, &pos), OXEL_OK);
    EXPECT_EQ(pos, 28);
    ASSERT_EQ(oxel_lmReaderPosSet(pReader, 3), OXEL_OK);
    ASSERT_EQ(oxel_lmReaderPosGet(pReader, &pos), OXEL_OK);
    EXPECT_EQ(pos, 28);
}

// A reader set into the middle of a record is put on the next whole record,
// never fed the bytes in between as a header.
TEST(OxelLm, ReaderOffARecordStartResynchronises)
{
    lmTestLogInit();
    OXEL_LM_READER_T* pReader = reader();
    seq(1);
    seq(2);
    seq(3);
    ASSERT_EQ(oxel_lmReaderPosSet(pReader, 5), OXEL_OK);
    const auto recs = readAll(pReader);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(seqOf(recs[0]), 2u);
    EXPECT_EQ(seqOf(recs[1]), 3u);
    // In the free part of the ring: back to the oldest record.
    ASSERT_EQ(oxel_lmReaderPosSet(pReader, 4000), OXEL_OK);
    EXPECT_EQ(readAll(pReader).size(), 3u);
}

void big(uint16_t len, uint8_t fill)
{
    const std::vector<uint8_t> data(len, fill);
    oxel_lmLog(OXEL_ID_LM, 17, 17, len, 0, OXEL_LOG_SEV_DEBUG, "$1");
    oxel_lmLogParamGENERIC(data.data());
    oxel_lmLogFinish();
}

// A message that needs nearly the whole ring drops everything before it;
// dropping stops at the write position instead of reading stale bytes there.
TEST(OxelLm, MessageAsLargeAsTheRingReplacesAllOthers)
{
    lmTestLogInit();
    OXEL_LM_READER_T* pReader = reader();
    for (uint32_t round = 0; round < 4; round++) {
        seq(round);
        seq(round + 100);
        big(5090, static_cast<uint8_t>(0xa0 + round));
        const auto recs = readAll(pReader);
        ASSERT_EQ(recs.size(), 1u) << round;
        EXPECT_EQ(params(recs[0]), std::vector<Bytes>{Bytes(5090, static_cast<uint8_t>(0xa0 + round))});
    }
    // Still a working ring: small messages around the wrap.
    for (uint32_t i = 0; i < 50; i++) {
        seq(i);
    }
    EXPECT_EQ(readAll(pReader).size(), 50u);
}

// Records of every length wrap around the end of the ring intact.
TEST(OxelLm, RecordsSurviveTheWrap)
{
    lmTestLogInit();
    OXEL_LM_READER_T* pReader = reader();
    uint32_t n = 0;
    for (uint32_t len = 1; len < 300; len++) {
        big(static_cast<uint16_t>(len), static_cast<uint8_t>(len));
        seq(n++);
        const auto recs = readAll(pReader);
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ(params(recs[0]), std::vector<Bytes>{Bytes(len, static_cast<uint8_t>(len))});
        EXPECT_EQ(seqOf(recs[1]), n - 1);
    }
}

TEST(OxelLm, NothingStoredBeforeInit)
{
    oxel_lmLogInternal(143, 0, 0, 1, "early");
    oxel_lmLogLegacy(OXEL_DBG_ERR, "early", 5);
    uint16_t head = 0;
    EXPECT_EQ(oxel_lmBufferHead(&head), OXEL_ERR_NOT_INITIALIZED);
    lmTestLogInit();
    EXPECT_TRUE(readAll(reader()).empty());
}

} // namespace

namespace {

// The read-out through the configuration variables, piece by piece.
TEST(OxelLm, ReadOutInPieces)
{
    lmTestLogInit();
    big(181, 0x5a);  // 14 + 3 + 2 + 181 = 200 bytes
    seq(7);
    std::vector<uint8_t> keep(1536);
    uint8_t piece[128];
    uint16_t cnt = 0xffff;
    auto next = [&] {
        EXPECT_EQ(oxel_lmReadPiece(LM_READ_NEXT, keep.data(), static_cast<uint16_t>(keep.size()), piece,
                                   sizeof(piece), &cnt),
                  OXEL_OK);
        return cnt;
    };
    EXPECT_EQ(next(), 128);
    EXPECT_EQ(OXEL_get_le32_ua(piece), 17u);
    EXPECT_EQ(next(), 72);
    EXPECT_EQ(piece[71], 0x5a);
    EXPECT_EQ(next(), 24);
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(next(), 0);
    // Any other value does nothing; 0 starts again at the oldest message.
    EXPECT_EQ(oxel_lmReadPiece(5, keep.data(), 1536, piece, sizeof(piece), &cnt), OXEL_OK);
    EXPECT_EQ(cnt, 0);
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(oxel_lmReadPiece(LM_READ_NEXT, keep.data(), 1536, piece, sizeof(piece), &cnt), OXEL_OK);
    ASSERT_EQ(oxel_lmReadPiece(LM_READ_RESTART, keep.data(), 1536, piece, sizeof(piece), &cnt), OXEL_OK);
    EXPECT_EQ(next(), 128);
    // A restart forgets the rest of the message being read.
    ASSERT_EQ(oxel_lmReadPiece(LM_READ_RESTART, keep.data(), 1536, piece, sizeof(piece), &cnt), OXEL_OK);
    EXPECT_EQ(next(), 128);
    // A message larger than the kept buffer is passed over; the warning
    // about it comes next.
    big(2000, 1);
    EXPECT_EQ(next(), 72);
    EXPECT_EQ(next(), 24);
    EXPECT_GT(next(), 0);
    EXPECT_EQ(OXEL_get_le32_ua(piece), 19u);
    EXPECT_EQ(next(), 0);
}

} // namespace
