// The Linux driver's frame write failing on several threads at once (the
// transmit thread and the senders that outrank it take the transmitter in
// turn): its line stays within its rate, and the count of the failures left
// out is neither lost nor doubled. The clock is the test's, at the seam
// where the driver reads it. Run under ThreadSanitizer too.
#include "oxel_includes.h"
#include "oxel_target_eth.h"
#include "oxel_test_support.h"
#include "oxel_test_together.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::atomic<OXEL_TIMESTAMP_T> gNow{50000};

const uint8_t kFrame[60] = {0x01, 0x0E, 0xCF};

class FrameWriteThreads : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(oxel_lockInit(), OXEL_OK);
        ASSERT_EQ(oxel_logInit(), OXEL_OK);
        oxel_testLogConsoleInit();
        mOs = *oxel_tgtEthOsReal();
        mOs.pTsGet = [] { return gNow.load(); };
        oxel_tgtEthOsSet(&mOs);
    }
    void TearDown() override { oxel_tgtEthOsSet(nullptr); }
    OXEL_TGT_ETH_OS_T mOs{};
};

// Each round a period has passed and every thread fails at the same
// moment (no socket: EBADF): one line. Those left out are counted in the
// next line, or in this one where they failed before it was decided; each
// exactly once.
TEST_F(FrameWriteThreads, FailuresAtTheSameMomentGiveOneLineAndCountTheRest)
{
    constexpr unsigned kThreads = 4;
    constexpr unsigned kRounds = 2000;
    const std::string text = "sendto failed: Bad file descriptor";
    unsigned roundsBad = 0;
    std::vector<std::string> firstBad;
    unsigned long cntLines = 0;
    unsigned long cntMore = 0;
    auto check = [&](unsigned round) {
        const std::vector<std::string> lines = oxel_testLogDumpLines("sendto failed");
        cntLines += lines.size();
        for (const std::string& line : lines) {
            unsigned n = 0;
            if (std::sscanf(line.c_str() + std::min(line.size(), text.size()), " (%u more times)", &n) == 1) {
                cntMore += n;
            }
        }
        if (lines.size() != 1 || lines[0].rfind(text, 0) != 0) {
            roundsBad++;
            if (firstBad.empty()) {
                firstBad = lines;
                firstBad.insert(firstBad.begin(), "round " + std::to_string(round) + ":");
            }
        }
    };
    oxel_testTogether(
        kThreads, kRounds,
        [&](unsigned round) {
            if (round != 0) {
                check(round - 1);
            }
            gNow += OXEL_TGT_ETH_LOG_QUIET_MS;
        },
        [](unsigned, unsigned) { EXPECT_EQ(oxel_tgtEthFrameWrite(-1, kFrame, sizeof(kFrame)), OXEL_FALSE); });
    check(kRounds - 1);
    // One more, a period later, reports what the last round left out.
    gNow += OXEL_TGT_ETH_LOG_QUIET_MS;
    EXPECT_EQ(oxel_tgtEthFrameWrite(-1, kFrame, sizeof(kFrame)), OXEL_FALSE);
    check(kRounds);
    EXPECT_EQ(roundsBad, 0u) << testing::PrintToString(firstBad);
    EXPECT_EQ(cntLines + cntMore, kThreads * kRounds + 1ul);
}

} // namespace
