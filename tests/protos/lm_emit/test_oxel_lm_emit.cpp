#include "oxel_includes.h"
#include "oxel_lm_db.h"
#include "oxel_lm_emit.h"
#include "oxel_lm_capture.h"
#include "oxel_test_support.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Pieces = std::vector<std::string>;

unsigned gLine74 = 0;

void logAlloc(uint32_t a, uint32_t b)
{
    gLine74 = __LINE__ + 1;
    oxel_lmLog(OXEL_ID_MEM, 74, 74, 4, 4, OXEL_LOG_SEV_ERROR, "could not allocate $1 bytes (gross:$2bytes), out of memory");
    oxel_lmLogParamUINT32(a);
    oxel_lmLogParamUINT32(b);
    oxel_lmLogFinish();
}

TEST(OxelLmEmit, LineIsPrefixPiecesAndParameters)
{
    lmTestEmitInit();
    logAlloc(100, 104);
    oxel_lmLog(OXEL_ID_LM, 134, 134, 4, 0, OXEL_LOG_SEV_ERROR, "failed to allocate logging buffer of size: $1 bytes");
    oxel_lmLogParamUINT32(5120);
    oxel_lmLogFinish();
    oxel_lmLog(OXEL_ID_ETH, 117, 117, 0, 0, OXEL_LOG_SEV_WARNING, "failed to send Ethernet frame");
    oxel_lmLogFinish();
    const unsigned line117 = __LINE__ - 2;
    ASSERT_EQ(oxel_lmEmitLogDump(), OXEL_OK);
    const auto got = LmCapture::take();
    ASSERT_EQ(got.size(), 3u);
    const std::string prefix = "[E|logAlloc:" + std::to_string(gLine74) + "] ";
    EXPECT_EQ(got[0].line, prefix + "could not allocate 100 bytes (gross:104bytes), out of memory");
    EXPECT_EQ(got[0].pieces, (Pieces{prefix, "could not allocate ", "100", " bytes (gross:", "104", "bytes), out of memory"}));
    EXPECT_EQ(got[0].logId, 74u);
    // One parameter: the text after it is piece 1, piece 2 is empty.
    EXPECT_EQ(got[1].pieces.size(), 5u);
    EXPECT_EQ(Pieces(got[1].pieces.begin() + 1, got[1].pieces.end()),
              (Pieces{"failed to allocate logging buffer of size: ", "5120", " bytes", ""}));
    EXPECT_EQ(got[2].line, "[W|TestBody:" + std::to_string(line117) + "] failed to send Ethernet frame");
}

const uint8_t kMac[6] = {0x00, 0x1b, 0x21, 0xaa, 0xbb, 0x0c};

TEST(OxelLmEmit, CatalogueParameterTypes)
{
    lmTestEmitInit();
    struct Case {
        const char* name;
        void (*log)();
        const char* text;
    };
    static int local;
    static char ptrHex[32];
    std::snprintf(ptrHex, sizeof(ptrHex), "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&local)));
    const Case cases[] = {
        {"MAC", [] { oxel_lmLog(OXEL_ID_ETH, 26, 26, 6, 0, OXEL_LOG_SEV_INFO, ""); oxel_lmLogParamMAC(kMac); oxel_lmLogFinish(); },
         "added multicast address: 00:1b:21:aa:bb:0c"},
        {"IPV4", [] { oxel_lmLog(OXEL_ID_NET, 30, 30, 4, 0, OXEL_LOG_SEV_INFO, ""); oxel_lmLogParamIPV4(OXEL_NET_IPV4(192, 168, 0, 17)); oxel_lmLogFinish(); },
         "ip address: 192.168.0.17"},
        {"BOOLEAN 2", [] { oxel_lmLog(OXEL_ID_NET, 33, 33, 1, 0, OXEL_LOG_SEV_INFO, ""); oxel_lmLogParamBOOLEAN(2); oxel_lmLogFinish(); },
         "IP valid flag: true"},
        {"BOOLEAN 0", [] { oxel_lmLog(OXEL_ID_NET, 37, 37, 1, 0, OXEL_LOG_SEV_INFO, ""); oxel_lmLogParamBOOLEAN(0); oxel_lmLogFinish(); },
         "IP valid flag: false"},
        {"STRING0", [] { oxel_lmLog(OXEL_ID_TASK, 236, 236, 16, 0, OXEL_LOG_SEV_INFO, ""); oxel_lmLogParamSTRING0("OXEL Main"); oxel_lmLogFinish(); },
         "creating task: OXEL Main"},
        {"PTRDIFF", [] { oxel_lmLog(OXEL_ID_CM, 99, 99, 8, 0, OXEL_LOG_SEV_ERROR, ""); oxel_lmLogParamPTRDIFF(-1); oxel_lmLogFinish(); },
         "    : NOT found (searched at ffffffffffffffff)!"},
        {"percent in the text", [] { oxel_lmLog(OXEL_ID_MEM, 72, 72, 4, 0, OXEL_LOG_SEV_INFO, ""); oxel_lmLogParamUINT32(3); oxel_lmLogFinish(); },
         "fixed memory usage: (3%)"},
        {"two parameters back to back", [] { oxel_lmLog(OXEL_ID_CM, 104, 104, 4, 4, OXEL_LOG_SEV_INFO, ""); oxel_lmLogParamUINT32(35); oxel_lmLogParamUINT32(1001); oxel_lmLogFinish(); },
         "35-1001: "},
        {"received text stays text", [] { oxel_lmLog(OXEL_ID_UTIL, 255, 255, 8, 0, OXEL_LOG_SEV_INFO, ""); oxel_lmLogParamSTRING0("%s%n%x"); oxel_lmLogFinish(); },
         "%s%n%x"},
    };
    for (const Case& c : cases) {
        c.log();
        const auto lines = lmTestDrain();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].substr(lines[0].find("] ") + 2), c.text) << c.name;
    }
    oxel_lmLog(OXEL_ID_MEM, 227, 227, 8, 0, OXEL_LOG_SEV_WARNING, "");
    oxel_lmLogParamPTR(&local);
    oxel_lmLogFinish();
    const auto lines = lmTestDrain();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(lines[0].find("] ") + 2), std::string("Failed to get the buffer from the queue: ") + ptrHex);
    EXPECT_EQ(lines[0].rfind("[W|", 0), 0u);
}

// Builds a record as the log manager stores it.
std::vector<uint8_t> record(uint32_t id, const std::string& name, const std::vector<std::vector<uint8_t>>& params,
                            uint8_t flagsExtra = 0)
{
    OXEL_LM_LOG_ENTRY_T hdr{};
    hdr.logId = id;
    hdr.lineNumber = 7;
    hdr.nameLength = static_cast<uint8_t>(name.size());
    for (const auto& p : params) {
        hdr.paramsLength = static_cast<uint16_t>(hdr.paramsLength + p.size());
    }
    std::vector<uint8_t> rec(sizeof(hdr));
    for (char ch : name) {
        rec.push_back(static_cast<uint8_t>(ch));
    }
    for (const auto& p : params) {
        rec.push_back(static_cast<uint8_t>(p.size()));
        rec.push_back(static_cast<uint8_t>(p.size() >> 8));
        for (uint8_t b : p) {
            rec.push_back(b);
        }
    }
    if (rec.size() % 2 != 0) {
        hdr.flags = OXEL_LM_FLAG_PAD;
        rec.push_back(0);
    }
    hdr.flags = static_cast<uint8_t>(hdr.flags | flagsExtra);
    std::memcpy(rec.data(), &hdr, sizeof(hdr));
    return rec;
}

TEST(OxelLmEmit, EveryParameterTypeFormats)
{
    lmTestEmitInit();
    struct Case {
        uint8_t type;
        std::vector<uint8_t> value;
        const char* text;
    };
    const Case cases[] = {
        {LM_INT8, {0xfb}, "-5"},
        {LM_UINT8, {200}, "200"},
        {LM_INT16, {0xfe, 0xff}, "-2"},
        {LM_UINT16, {0xff, 0xff}, "65535"},
        {LM_INT32, {0xf9, 0xff, 0xff, 0xff}, "-7"},
        {LM_UINT32, {0xff, 0xff, 0xff, 0xff}, "4294967295"},
        {LM_FLOAT, {0, 0, 0xc0, 0x3f}, "1.500000"},
        {LM_INT64, {0xf7, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "-9"},
        {LM_UINT64, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "18446744073709551615"},
        {LM_PTR, {0xef, 0xbe, 0xad, 0xde, 0, 0, 0, 0}, "deadbeef"},
        {LM_MAC, {1, 2, 3, 0xa, 0xb, 0xc}, "01:02:03:0a:0b:0c"},
        {LM_IPV4, {4, 3, 2, 1}, "1.2.3.4"},
        {LM_BOOLEAN, {1}, "true"},
        {LM_GENERIC, {'a', 'b', 'c'}, "abc"},
        {LM_STRING0, {'a', 'b', 0, 0}, "ab"},
        // Only the bytes stored are read: shorter values read as zero-extended.
        {LM_UINT32, {0x34, 0x12}, "4660"},
        {LM_MAC, {0xaa}, "aa:00:00:00:00:00"},
        {LM_None, {1, 2}, ""},
        {17, {1, 2}, ""},
        {200, {1, 2}, ""},
    };
    for (const Case& c : cases) {
        OXEL_LM_DB_ENTRY_T row{};
        row.p1Type = c.type;
        const auto rec = record(18, "fn", {c.value});
        ASSERT_EQ(oxel_lmEmitParameter(&row, 0, rec.data(), static_cast<uint32_t>(rec.size())), OXEL_OK);
        LmCapture::end(nullptr);
        const auto got = LmCapture::takeLines();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.text) << static_cast<int>(c.type);
    }
    OXEL_LM_DB_ENTRY_T row{};
    row.p1Type = LM_UINT32;
    row.p2Type = LM_UINT32;
    const auto rec = record(18, "fn", {{1, 0, 0, 0}});
    EXPECT_EQ(oxel_lmEmitParameter(&row, 1, rec.data(), static_cast<uint32_t>(rec.size())), OXEL_ERR_NOT_FOUND);
    // A length field that claims more than the record holds renders nothing.
    auto cut = record(18, "fn", {{1, 2, 3, 4}});
    cut.resize(cut.size() - 2);
    EXPECT_EQ(oxel_lmEmitParameter(&row, 0, cut.data(), static_cast<uint32_t>(cut.size())), OXEL_ERR_NOT_FOUND);
    EXPECT_EQ(oxel_lmEmitParameter(&row, 0, rec.data(), 15), OXEL_ERR_NOT_FOUND);
    LmCapture::end(nullptr);
    EXPECT_EQ(LmCapture::takeLines(), std::vector<std::string>{""});
}

TEST(OxelLmEmit, CorePrefixAndUnknownIds)
{
    lmTestEmitInit();
    for (const auto& rec : {record(143, "nm", {}, OXEL_LM_FLAG_EXT), record(999, "nm", {}), record(21, "nm", {}),
                            record(0, "nm", {{1, 2}})}) {
        ASSERT_EQ(oxel_lmBufferMsgPut(rec.data(), static_cast<uint16_t>(rec.size()), static_cast<uint16_t>(rec.size()),
                                      OXEL_FALSE),
                  OXEL_OK);
    }
    EXPECT_EQ(lmTestDrain(), (std::vector<std::string>{"[AC_I|nm:7] OXEL initialized",
                                                       "[?|nm:7] unknown log message 999",
                                                       "[?|nm:7] unknown log message 21",
                                                       "[?|nm:7] unknown log message 0"}));
}

TEST(OxelLmEmit, SixMessagesPerPass)
{
    lmTestEmitInit();
    for (uint32_t i = 0; i < 10; i++) {
        logAlloc(i, i);
    }
    oxel_lmEmitLoop();
    EXPECT_EQ(LmCapture::take().size(), 6u);
    oxel_lmEmitLoop();
    EXPECT_EQ(LmCapture::take().size(), 4u);
    oxel_lmEmitLoop();
    EXPECT_EQ(LmCapture::take().size(), 0u);
    logAlloc(1, 2);
    oxel_lmEmitLoop();
    EXPECT_EQ(LmCapture::take().size(), 1u);
}

// A record larger than the message buffer is passed over with a notice,
// so the messages behind it are still printed.
TEST(OxelLmEmit, RecordTooLargeIsSkippedWithANotice)
{
    lmTestEmitInit();
    const std::string name(250, 'x');
    oxel_lmLogInternal(236, 16, 0, 5, name.c_str());
    oxel_lmLogParamSTRING0("too much");
    oxel_lmLogFinish();
    logAlloc(1, 2);
    oxel_lmEmitLoop();
    const auto got = LmCapture::take();
    // The notice, the message behind the large one, and the manager's own
    // warning about it.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].logId, 0u);
    EXPECT_EQ(got[0].line.rfind("[W|oxel_lmEmitLoop:", 0), 0u);
    EXPECT_NE(got[0].line.find("] log message of 282 bytes too large to print, skipped"), std::string::npos)
        << got[0].line;
    EXPECT_EQ(got[1].logId, 74u);
    EXPECT_EQ(got[2].logId, 19u);
    EXPECT_NE(got[2].line.find("] message larger than log buffer"), std::string::npos);
    EXPECT_TRUE(lmTestDrain().empty());
}

std::atomic<bool> gIdleBusy{false};

OXEL_STATUS_T idleFn(OXEL_LM_EMIT_EMITTER_T*)
{
    return gIdleBusy.load() ? OXEL_ERR_BUSY : OXEL_OK;
}

OXEL_STATUS_T dropData(OXEL_LM_EMIT_EMITTER_T*, const char*, uint32_t)
{
    return OXEL_OK;
}

OXEL_STATUS_T dropEnd(OXEL_LM_EMIT_EMITTER_T*)
{
    return OXEL_OK;
}

TEST(OxelLmEmit, BusyEmitterHoldsMessagesBack)
{
    lmTestEmitInit();
    ASSERT_EQ(oxel_lmEmitEmitterReg(nullptr, nullptr, nullptr, dropData, dropEnd, idleFn, nullptr), OXEL_OK);
    gIdleBusy = true;
    logAlloc(1, 2);
    oxel_lmEmitLoop();
    oxel_lmEmitLoop();
    EXPECT_TRUE(LmCapture::take().empty());
    EXPECT_EQ(oxel_lmEmitLogDump(), OXEL_OK);
    EXPECT_TRUE(LmCapture::take().empty());
    gIdleBusy = false;
    oxel_lmEmitLoop();
    EXPECT_EQ(LmCapture::take().size(), 1u);
}

TEST(OxelLmEmit, DumpPrintsEverythingOnceAndReturns)
{
    lmTestEmitInit();
    for (uint32_t i = 0; i < 40; i++) {
        logAlloc(i, 0);
    }
    auto lines = lmTestDrain();
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_NE(lines[39].find("allocate 39 bytes"), std::string::npos);
    logAlloc(77, 0);
    lines = lmTestDrain();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("allocate 77 bytes"), std::string::npos);
    EXPECT_EQ(oxel_lmEmitEarly(), OXEL_OK);
    EXPECT_TRUE(LmCapture::take().empty());
}

TEST(OxelLmEmit, DumpBeforeTheLogManagerReturnsAtOnce)
{
    ASSERT_EQ(oxel_lmEmitInitPre(), OXEL_OK);
    LmCapture::reg();
    EXPECT_EQ(oxel_lmEmitLogDump(), OXEL_ERR_NOT_INITIALIZED);
    EXPECT_EQ(oxel_lmEmitEarly(), OXEL_ERR_NOT_INITIALIZED);
}

// A halt during early start-up, before stage 23 made the emitter's reader.
TEST(OxelLmEmit, DumpBeforeTheEmitterIsSetUpPrintsStartUpMessages)
{
    lmTestLogInit();
    lmTestPoolsInit();
    logAlloc(1, 1);
    logAlloc(2, 2);
    ASSERT_EQ(oxel_lmEmitInitPre(), OXEL_OK);
    LmCapture::reg();
    EXPECT_EQ(oxel_lmEmitEarly(), OXEL_ERR_NOT_INITIALIZED);
    const auto lines = lmTestDrain();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[0].find("Calculated config size of"), std::string::npos) << lines[0];
    EXPECT_NE(lines[lines.size() - 2].find("allocate 1 bytes"), std::string::npos);
    EXPECT_NE(lines[lines.size() - 1].find("allocate 2 bytes"), std::string::npos);
    logAlloc(3, 3);
    ASSERT_EQ(oxel_lmEmitInitPost(), OXEL_OK);
    // The reader made by the dump is kept, not made twice.
    EXPECT_EQ(lmTestDrain().size(), 1u);
}

// Messages stored before the emitter's reader existed are printed by the
// first main-loop pass, not only once another message arrives.
TEST(OxelLmEmit, FirstPassPrintsStartUpMessages)
{
    lmTestLogInit();
    lmTestPoolsInit();
    logAlloc(1, 1);
    ASSERT_EQ(oxel_lmEmitInitPre(), OXEL_OK);
    LmCapture::reg();
    ASSERT_EQ(oxel_lmEmitInitPost(), OXEL_OK);
    oxel_lmEmitLoop();
    const auto lines = LmCapture::takeLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("Calculated config size of"), std::string::npos) << lines[0];
}

TEST(OxelLmEmit, EmitterRegistration)
{
    lmTestLogInit();
    lmTestPoolsInit();
    ASSERT_EQ(oxel_lmEmitInitPre(), OXEL_OK);
    EXPECT_EQ(oxel_lmEmitEmitterReg(nullptr, nullptr, nullptr, nullptr, dropEnd, nullptr, nullptr), OXEL_ERR_PARAM);
    EXPECT_EQ(oxel_lmEmitEmitterReg(nullptr, nullptr, nullptr, dropData, nullptr, nullptr, nullptr), OXEL_ERR_PARAM);
    auto openFails = [](OXEL_LM_EMIT_EMITTER_T*) -> OXEL_STATUS_T { return OXEL_ERR_IO; };
    EXPECT_EQ(oxel_lmEmitEmitterReg(nullptr, openFails, nullptr, dropData, dropEnd, nullptr, nullptr), OXEL_ERR_IO);
    OXEL_LM_EMIT_EMITTER_T* pEmit = LmCapture::reg();
    ASSERT_NE(pEmit, nullptr);
    EXPECT_EQ(pEmit->flgEnabled, OXEL_FALSE);
    ASSERT_EQ(oxel_lmEmitInitPost(), OXEL_OK);
    (void)lmTestDrain();
    logAlloc(1, 2);
    EXPECT_EQ(lmTestDrain().size(), 1u);
}

std::vector<std::string> gEmergencyLines;

OXEL_STATUS_T emergencyData(OXEL_LM_EMIT_EMITTER_T*, const char* strData, uint32_t len)
{
    if (gEmergencyLines.empty()) {
        gEmergencyLines.emplace_back();
    }
    gEmergencyLines.back().append(strData, len);
    return OXEL_OK;
}

OXEL_STATUS_T emergencyEnd(OXEL_LM_EMIT_EMITTER_T*)
{
    gEmergencyLines.emplace_back();
    return OXEL_OK;
}

TEST(OxelLmEmit, EmergencyEmitterTakesOverOnce)
{
    lmTestEmitInit();
    OXEL_LM_EMIT_EMITTER_T emergency{};
    emergency.fnctData = emergencyData;
    emergency.fnctEnd = emergencyEnd;
    oxel_lmEmitEmergencySet(&emergency);
    EXPECT_EQ(emergency.flgEnabled, OXEL_TRUE);
    oxel_lmEmitEmergencyEnable();
    oxel_lmEmitEmergencyEnable();
    logAlloc(5, 6);
    EXPECT_TRUE(lmTestDrain().empty());
    ASSERT_EQ(gEmergencyLines.size(), 2u);
    EXPECT_NE(gEmergencyLines[0].find("allocate 5 bytes (gross:6bytes)"), std::string::npos);
}

TEST(OxelLmEmit, RegisteringAfterTheEmergencyEmitterReplacesIt)
{
    lmTestLogInit();
    lmTestPoolsInit();
    ASSERT_EQ(oxel_lmEmitInitPre(), OXEL_OK);
    OXEL_LM_EMIT_EMITTER_T* pEarly = nullptr;
    ASSERT_EQ(oxel_lmEmitEmitterReg(&pEarly, nullptr, nullptr, emergencyData, emergencyEnd, nullptr, nullptr), OXEL_OK);
    oxel_lmEmitEmergencySet(pEarly);
    LmCapture::reg();
    ASSERT_EQ(oxel_lmEmitInitPost(), OXEL_OK);
    oxel_lmEmitEmergencyEnable();
    EXPECT_FALSE(lmTestDrain().empty());
    EXPECT_TRUE(gEmergencyLines.empty());
}

// Halts: the console emitter of the target prints the dump; standard output
// goes to standard error in the child so the death test can match it.
void haltSetUp()
{
    dup2(STDERR_FILENO, STDOUT_FILENO);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    ASSERT_EQ(oxel_targetInitPre(), OXEL_OK);
    lmTestLogInit();
    lmTestPoolsInit();
    ASSERT_EQ(oxel_lmEmitInitPre(), OXEL_OK);
    ASSERT_EQ(oxel_lmEmitInitPost(), OXEL_OK);
}

TEST(OxelLmEmitHalt, LogIsDumpedBeforeTheHaltLine)
{
    EXPECT_EXIT(
        {
            haltSetUp();
            oxel_logErr("boom");
            logAlloc(100, 104);
            oxel_targetHalt();
        },
        testing::ExitedWithCode(OXEL_TEST_HALT_EXIT),
        "\\[E\\|TestBody:[0-9]+\\] boom\n\\[E\\|logAlloc:[0-9]+\\] could not allocate 100 bytes \\(gross:104bytes\\), "
        "out of memory\n\ntarget halted\noxel test: target halted\n");
}

uint32_t haltNow()
{
    oxel_targetHalt();
}

// The halting thread holds the log manager's locks in the middle of a
// message: the dump still runs and ends before that message.
TEST(OxelLmEmitHalt, HaltInsideAMessage)
{
    EXPECT_EXIT(
        {
            haltSetUp();
            oxel_logErr("before");
            oxel_lmLog(OXEL_ID_MEM, 74, 74, 4, 4, OXEL_LOG_SEV_ERROR, "");
            oxel_lmLogParamUINT32(1);
            oxel_lmLogParamUINT32(haltNow());
            oxel_lmLogFinish();
        },
        testing::ExitedWithCode(OXEL_TEST_HALT_EXIT), "\\[E\\|TestBody:[0-9]+\\] before\n\ntarget halted\n");
}

OXEL_STATUS_T haltingData(OXEL_LM_EMIT_EMITTER_T*, const char*, uint32_t)
{
    oxel_targetHalt();
}

TEST(OxelLmEmitHalt, HaltInTheDumpDoesNotRecurse)
{
    EXPECT_EXIT(
        {
            haltSetUp();
            ASSERT_EQ(oxel_lmEmitEmitterReg(nullptr, nullptr, nullptr, haltingData, dropEnd, nullptr, nullptr), OXEL_OK);
            oxel_logErr("x");
            oxel_targetHalt();
        },
        testing::ExitedWithCode(OXEL_TEST_HALT_EXIT), OXEL_TEST_HALT_TEXT);
}

std::atomic<bool> gInBlockingEmitter{false};

OXEL_STATUS_T blockingData(OXEL_LM_EMIT_EMITTER_T*, const char*, uint32_t)
{
    gInBlockingEmitter = true;
    for (;;) {
        pause();
    }
}

// Another thread's emitter pass never finishes: the halt gives up the dump
// after a while instead of waiting for good.
TEST(OxelLmEmitHalt, HaltWhileAnotherThreadEmits)
{
    EXPECT_EXIT(
        {
            haltSetUp();
            ASSERT_EQ(oxel_lmEmitEmitterReg(nullptr, nullptr, nullptr, blockingData, dropEnd, nullptr, nullptr), OXEL_OK);
            oxel_logErr("x");
            std::thread([] { oxel_lmEmitLoop(); }).detach();
            ASSERT_TRUE(oxel_testWaitFor([] { return gInBlockingEmitter.load(); }, 30000));
            oxel_targetHalt();
        },
        testing::ExitedWithCode(OXEL_TEST_HALT_EXIT), "\ntarget halted\noxel test: target halted\n");
}

} // namespace
