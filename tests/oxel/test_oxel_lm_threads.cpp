#include "oxel_includes.h"
#include "oxel_test_support.h"
#include "../protos/lm_emit/oxel_lm_capture.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kWriters = 4;
constexpr unsigned kPerWriter = 10000;

// Odd numbers as text lines, even ones as binary messages, so each thread's
// numbers rise through both kinds.
void writer(unsigned t)
{
    for (unsigned n = 0; n < kPerWriter; n++) {
        if ((n % 2) != 0) {
            oxel_logInfo("t%u n%u text line from a writer", t, n);
        } else {
            oxel_lmLog(OXEL_ID_MEM, 71, 71, 4, 4, OXEL_LOG_SEV_INFO, "fixed memory usage: $1/$2 bytes");
            oxel_lmLogParamUINT32(t);
            oxel_lmLogParamUINT32(n);
            oxel_lmLogFinish();
        }
    }
}

// Four threads log text and binary messages while the emitter prints on a
// thread of its own: no deadlock, every line whole, and every message either
// printed or counted in the drop report.
TEST(OxelLmThreads, WritersAndEmitterTogether)
{
    lmTestEmitInit();
    std::atomic<bool> stop{false};
    // Passes far closer together than the main loop's, with a pause between
    // them that leaves the core to the writers.
    std::thread emitter([&] {
        while (!stop.load()) {
            oxel_lmEmitLoop();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::vector<std::thread> writers;
    for (unsigned t = 0; t < kWriters; t++) {
        writers.emplace_back(writer, t);
    }
    for (auto& w : writers) {
        w.join();
    }
    stop = true;
    emitter.join();
    std::vector<std::string> lines = lmTestDrain();
    // Nothing armed the report time, so this pass reports at once.
    oxel_lmLoop();
    const std::vector<std::string> last = lmTestDrain();
    lines.insert(lines.end(), last.begin(), last.end());

    const std::regex text(R"(\[I\|writer:\d+\] t(\d) n(\d+) text line from a writer)");
    const std::regex binary(R"(\[I\|writer:\d+\] fixed memory usage: (\d)/(\d+) bytes)");
    const std::regex report(
        R"(\[W\|oxel_lmLoop:\d+\] Attention: (\d+) log messages dropped, consider increasing logging buffer \(OXEL_LM_BUFFER_SIZE\))");
    std::vector<long> lastSeen(kWriters, -1);
    uint64_t printed = 0;
    uint64_t dropped = 0;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, text) || std::regex_match(line, m, binary)) {
            const unsigned t = static_cast<unsigned>(std::stoul(m[1]));
            const long n = std::stol(m[2]);
            ASSERT_LT(t, kWriters) << line;
            EXPECT_EQ((n % 2) != 0, line.find("text line") != std::string::npos) << line;
            EXPECT_GT(n, lastSeen[t]) << line;
            lastSeen[t] = n;
            printed++;
        } else if (std::regex_match(line, m, report)) {
            EXPECT_EQ(&line, &lines.back()) << "only the final report";
            dropped += std::stoul(m[1]);
        } else {
            ADD_FAILURE() << "garbled line: " << line;
        }
    }
    EXPECT_EQ(printed + dropped, uint64_t{kWriters} * kPerWriter);
    EXPECT_GT(printed, 0u);
}

} // namespace
