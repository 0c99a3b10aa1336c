/*
 * Checks the target layer's command line parser, interface name, halt path and millisecond clock.
 * The command line tests hand an argument list to runCmdline and compare the captured output, the
 * status and the settings left behind. The interface name and the Ethernet ignore flag are
 * process-wide, so the calls within one test build on each other. Calls that halt run in a child
 * process through EXPECT_EXIT, which checks exit code and error output.
 */
#include "oxel_includes.h"
#include "oxel_test_support.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string runCmdline(std::vector<std::string> args, OXEL_STATUS_T* pRes)
{
    // The pointers lead into args, a by-value copy, so the parser gets writable strings that live
    // until it returns.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    *pRes = oxel_targetCmdline(static_cast<int>(args.size()), argv.data());
    return testing::internal::GetCapturedStdout();
}

const char* kHelp =
    "Yelt GmbH - OXEL - Commandline Help\n"
    "***********************************\n"
    "\n"
    "Syntax: prog [Options]\n"
    "\n"
    "Options:\n"
    "  -h, --help                this help\n"
    "  -i, --interface name      Ethernet interface (default: eth1)\n"
    "  -b, --button              button simulator\n"
    "  -e, --ethignore           ignore Ethernet errors (debug feature)\n"
    "\n";

TEST(OxelTargetCmdline, HelpForHelpOptionsAndUnknownOnes)
{
    for (const char* opt : {"-h", "--help", "-x", "--bogus"}) {
        OXEL_STATUS_T res = OXEL_OK;
        EXPECT_EQ(runCmdline({"prog", opt}, &res), kHelp) << opt;
        EXPECT_EQ(res, OXEL_OK_SHUTDOWN) << opt;
    }
}

TEST(OxelTargetCmdline, InterfaceAndEthIgnore)
{
    oxel_targetSetInterface(OXEL_TARGET_ETH_IFACE);
    OXEL_STATUS_T res = OXEL_ERROR;
    EXPECT_EQ(runCmdline({"prog"}, &res), "");
    EXPECT_EQ(res, OXEL_OK);
    EXPECT_STREQ(oxel_targetGetInterface(), "eth1");
    EXPECT_EQ(gOxelTgtLinuxEthErrIgnore.load(), OXEL_FALSE);

    // The 20 letters a to t are kept as 15, a to o: a Linux interface name has 16 bytes including
    // the final null.
    runCmdline({"prog", "-e", "--interface", "abcdefghijklmnopqrst"}, &res);
    EXPECT_EQ(res, OXEL_OK);
    EXPECT_STREQ(oxel_targetGetInterface(), "abcdefghijklmno");
    EXPECT_EQ(gOxelTgtLinuxEthErrIgnore.load(), OXEL_TRUE);

    runCmdline({"prog", "-i", "veth0"}, &res);
    EXPECT_STREQ(oxel_targetGetInterface(), "veth0");
}

TEST(OxelTargetHalt, HaltPrintsAndStops)
{
    EXPECT_EXIT(
        {
            std::setvbuf(stdout, nullptr, _IONBF, 0);
            oxel_targetHalt();
        },
        testing::ExitedWithCode(OXEL_TEST_HALT_EXIT), OXEL_TEST_HALT_TEXT);
}

TEST(OxelTargetHalt, AssertHaltsEvenBeforeLogging)
{
    int* p = nullptr;
    EXPECT_EXIT({ OXEL_ASSERT(p != nullptr); }, testing::ExitedWithCode(OXEL_TEST_HALT_EXIT), OXEL_TEST_HALT_TEXT);
    struct Obj { OXEL_BOOL_T active; };
    Obj* pNull = nullptr;
    EXPECT_EXIT({ OXEL_HALT_IF_INACTIVE(pNull); }, testing::ExitedWithCode(OXEL_TEST_HALT_EXIT),
                OXEL_TEST_HALT_TEXT);
    // 2 is nonzero but must still halt, so the macro cannot merely test for a nonzero flag.
    Obj inactive{static_cast<OXEL_BOOL_T>(2)};
    EXPECT_EXIT({ OXEL_HALT_IF_INACTIVE(&inactive); }, testing::ExitedWithCode(OXEL_TEST_HALT_EXIT),
                OXEL_TEST_HALT_TEXT);
    Obj active{OXEL_TRUE};
    OXEL_HALT_IF_INACTIVE(&active);
}

TEST(OxelTargetTime, TimestampIsMonotonicMilliseconds)
{
    const OXEL_TIMESTAMP_T t0 = oxel_targetGetTimestamp();
    struct timespec ts {0, 20000000};
    nanosleep(&ts, nullptr);
    const OXEL_TIMESTAMP_T t1 = oxel_targetGetTimestamp();
    // The sleep lasts 20 ms; the lower bound leaves one out, and the wide upper one allows for a
    // busy machine.
    EXPECT_GE(t1 - t0, 19u);
    EXPECT_LT(t1 - t0, 5000u);
}

} // namespace
