/*
 * Checks which messages reach the log manager and in what form: prefix, length limit, level mask,
 * debug sub-level, module filter, and the time before start-up and after shutdown. A test starts
 * the log with lmTestEmitInit(), logs some lines and compares what lmTestDrain() returns; the
 * level test takes the captured records itself because it also needs their logId. The log's
 * settings are global to the process, and the first test needs one in which the log was never
 * started.
 */
#include "oxel_includes.h"
#include "oxel_test_support.h"
#include "../protos/lm_emit/oxel_lm_capture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Source line of the log call in logErrText(), which is part of the prefix of the lines it logs.
unsigned gLineErrText = 0;

// The text is passed as an argument of "%s", so format characters in it stay plain text.
void logErrText(const char* strText)
{
    // __LINE__ + 1 is the line of the log call, so that call must stay directly below; a line put
    // between them breaks the expected prefixes.
    gLineErrText = __LINE__ + 1;
    oxel_logErr("%s", strText);
}

std::string prefixErrText()
{
    return "[E|logErrText:" + std::to_string(gLineErrText) + "] ";
}

TEST(OxelLog, NothingBeforeInit)
{
    EXPECT_EQ(oxel_logModuleIsEnabled(OXEL_ID_APPL), OXEL_FALSE);
    oxel_logModuleEnableAll();
    EXPECT_EQ(oxel_logModuleIsEnabled(OXEL_ID_APPL), OXEL_FALSE);
    // The assignment inside the argument list shows whether a log call evaluates its arguments
    // while the log is off.
    bool evaluated = false;
    oxel_logErr("%d", (evaluated = true) ? 1 : 0);
    EXPECT_FALSE(evaluated);
    lmTestEmitInit();
    EXPECT_EQ(oxel_logModuleIsEnabled(OXEL_ID_APPL), OXEL_TRUE);
    EXPECT_TRUE(lmTestDrain().empty());
}

TEST(OxelLog, LineIsPrefixAndTextWithinTheLimit)
{
    lmTestEmitInit();
    // Logged first because gLineErrText is 0 until logErrText() has run, and the prefix length
    // depends on its digits.
    logErrText("x");
    const size_t prefixLen = prefixErrText().size();
    struct Case {
        const char* name;
        std::string text;
        bool logged;
        std::string stored;  // text part of the line when logged
    };
    // Prefix and text share a limit of 127 characters. With a prefix of 20, a text of 107 is
    // stored and one of 108 is dropped.
    const Case cases[] = {
        {"plain", "hello world", true, "hello world"},
        {"127 characters in all", std::string(127 - prefixLen, 'a'), true, std::string(127 - prefixLen, 'a')},
        {"128 characters are dropped, not cut", std::string(128 - prefixLen, 'b'), false, ""},
        {"far too long", std::string(400, 'c'), false, ""},
        {"empty text", "", false, ""},
        {"CR LF removed", "line\r\n", true, "line"},
        {"LF removed", "line\n", true, "line"},
        {"CR removed", "line\r", true, "line"},
        {"only one LF removed", "line\n\n", true, "line\n"},
        {"format characters are text", "100% %s %n %x", true, "100% %s %n %x"},
    };
    // Starts with the "x" logged above. Comparing the whole list also proves that dropped lines
    // leave nothing behind.
    std::vector<std::string> expected{prefixErrText() + "x"};
    for (const Case& c : cases) {
        logErrText(c.text.c_str());
        if (c.logged) {
            expected.push_back(prefixErrText() + c.stored);
        }
    }
    EXPECT_EQ(lmTestDrain(), expected);
}

TEST(OxelLog, LevelLettersMaskAndDebugSublevels)
{
    lmTestEmitInit();
    EXPECT_EQ(oxel_logLevel.load(), OXEL_DBG_DEFAULT);
    EXPECT_EQ(oxel_logDbgSublevel.load(), OXEL_LOG_DBG_SUBLEVEL_HIGHEST);
    oxel_logErr("e");
    oxel_logWarn("w");
    oxel_logInfo("i");
    oxel_logUser("u");
    oxel_logDbg("d off by default");
    oxel_logSetLevel(OXEL_DBG_ALL);
    oxel_logDbg("d");
    oxel_logDbgSublevel(OXEL_LOG_DBG_SUBLEVEL_HIGHER, "d2 above the sub-level");
    oxel_logDbgSublevelSet(OXEL_LOG_DBG_SUBLEVEL_HIGHER);
    oxel_logDbgSublevel(OXEL_LOG_DBG_SUBLEVEL_HIGHER, "d2");
    // At 0 even a plain debug message is dropped, although the level mask still lets debug
    // through.
    oxel_logDbgSublevelSet(0);
    oxel_logDbg("sub-level 0 silences debug");
    // The level is a mask and not a threshold: with only the warning bit set, the error is dropped
    // and the warning goes out.
    oxel_logSetLevel(OXEL_DBG_WARN);
    oxel_logErr("masked");
    oxel_logWarn("w2");

    const std::vector<LmCaptured> got = [] {
        EXPECT_EQ(oxel_lmEmitLogDump(), OXEL_OK);
        return LmCapture::take();
    }();
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"E|e", 20}, {"W|w", 19}, {"I|i", 18}, {"U|u", 18}, {"D|d", 17}, {"D|d2", 17}, {"W|w2", 19},
    };
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++) {
        const std::string& line = got[i].line;
        const std::string& exp = expected[i].first;
        // A line starts with '[', so two characters from index 1 give the letter and '|', as in
        // "E|". The text begins right after the first "] ".
        EXPECT_EQ(line.substr(1, 2), exp.substr(0, 2)) << line;
        EXPECT_EQ(line.substr(line.find("] ") + 2), exp.substr(2)) << line;
        EXPECT_EQ(got[i].logId, expected[i].second) << line;
    }
}

TEST(OxelLog, ModuleFilter)
{
    lmTestEmitInit();
    oxel_logModuleDisable(OXEL_ID_TMR);
    EXPECT_EQ(oxel_logModuleIsEnabled(OXEL_ID_TMR), OXEL_FALSE);
    EXPECT_EQ(oxel_logModuleIsEnabled(OXEL_ID_APPL), OXEL_TRUE);
    EXPECT_EQ(oxel_logModuleIsEnabled(OXEL_ID_LM), OXEL_TRUE);
    // Not in the module list: enabled only through the all-enabled shortcut.
    EXPECT_EQ(oxel_logModuleIsEnabled(200), OXEL_FALSE);
    // Neither disabling an unlisted module nor disabling OXEL_ID_TMR twice needs an undo of its
    // own: one enable brings the all-enabled shortcut back, as module 200 shows.
    oxel_logModuleDisable(200);
    oxel_logModuleDisable(OXEL_ID_TMR);
    oxel_logModuleEnable(OXEL_ID_TMR);
    EXPECT_EQ(oxel_logModuleIsEnabled(OXEL_ID_TMR), OXEL_TRUE);
    EXPECT_EQ(oxel_logModuleIsEnabled(200), OXEL_TRUE);

    // This file logs as the application: its text and binary messages go.
    oxel_logModuleDisable(OXEL_ID_APPL);
    oxel_logErr("filtered");
    // The parameter and finish calls still run after the filtered start and must add nothing.
    oxel_lmLog(OXEL_ID_APPL, 140, 140, 4, 4, OXEL_LOG_SEV_INFO, "OXEL Version: $1.$2");
    oxel_lmLogParamUINT32(1);
    oxel_lmLogParamUINT32(2);
    oxel_lmLogFinish();
    EXPECT_TRUE(lmTestDrain().empty());
    oxel_logModuleDisableAll();
    EXPECT_EQ(oxel_logModuleIsEnabled(OXEL_ID_TMR), OXEL_FALSE);
    oxel_logModuleEnableAll();
    oxel_logErr("back");
    const auto lines = lmTestDrain();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] back"), std::string::npos);
}

TEST(OxelLog, NothingAfterShutdown)
{
    lmTestEmitInit();
    oxel_logErr("before");
    ASSERT_EQ(oxel_logShutdown(), OXEL_OK);
    EXPECT_EQ(oxel_logInitDone.load(), OXEL_FALSE);
    EXPECT_EQ(oxel_logModuleIsEnabled(OXEL_ID_APPL), OXEL_FALSE);
    oxel_logErr("after");
    // A line logged before the shutdown can still be drained after it.
    const auto lines = lmTestDrain();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] before"), std::string::npos);
}

// A text line logged while this thread holds the log manager's reader lock
// (a reader callback here) is dropped instead of waiting for the log lock,
// which another thread may hold while it waits for the reader lock.
OXEL_STATUS_T readerCbThatLogs(OXEL_LM_READER_T*)
{
    oxel_logErr("from a reader callback");
    return OXEL_OK;
}

TEST(OxelLog, NoTextWhileHoldingTheReaderLock)
{
    lmTestEmitInit();
    OXEL_LM_READER_T* pReader = nullptr;
    ASSERT_EQ(oxel_lmReaderReg(&pReader, readerCbThatLogs), OXEL_OK);
    EXPECT_EQ(oxel_lmLockHeldByThread(), OXEL_FALSE);
    oxel_logErr("outer");
    // A line from the callback would show up as a second entry here.
    const auto lines = lmTestDrain();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] outer"), std::string::npos);
}

} // namespace
