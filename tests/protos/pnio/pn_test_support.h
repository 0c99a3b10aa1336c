// Helpers shared by the stack's tests.
#pragma once

#include "oxel_includes.h"
#include "../lm_emit/oxel_lm_capture.h"
#include "oxel_test_support.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// A thread of a threaded test, stopped and joined however the test ends (a
// failed assertion leaves it early).
struct PnTestThreadJoiner {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~PnTestThreadJoiner()
    {
        stop.store(true);
        thread.join();
    }
};

// How long a threaded test waits for another thread or a timer: what takes
// microseconds on a quiet machine can take seconds on a busy one, and
// ThreadSanitizer runs code 5 to 15 times slower.
constexpr int kPnTestWaitMs = 30000;

// Looks at pred every 100 us until it holds or ms have passed: for the
// waits of tests with many rounds, which a millisecond between looks would
// stretch.
inline bool pnTestWaitFor(const std::function<bool()>& pred, int ms = kPnTestWaitMs)
{
    return oxel_testWaitFor(pred, ms, std::chrono::microseconds(100));
}

// Waits until a thread that counts its passes in passes has made two more,
// counted before then() runs: the pass under way then, with whatever it had
// read, is over, and a whole one followed.
inline bool pnTestTwoPassesMore(const std::atomic<unsigned>& passes, const std::function<void()>& then = {})
{
    const unsigned before = passes.load();
    if (then) {
        then();
    }
    return pnTestWaitFor([&] { return passes.load() >= before + 2; });
}

// The framework services the stack's modules log and allocate with, through
// the start-up stages of locks, logging, configuration and buffer pools.
inline void pnTestFrameworkUp()
{
    lmTestEmitInit();
}

inline std::vector<std::string> pnTestLines(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The log line text without its "[L|function:line] " prefix, plus letter and function.
struct PnLogLine {
    char level;
    std::string func;
    std::string text;
};

inline std::vector<PnLogLine> pnTestLogLines(const std::string& out)
{
    std::vector<PnLogLine> lines;
    for (const std::string& l : pnTestLines(out)) {
        const size_t end = l.find("] ");
        const size_t colon = l.rfind(':', end);
        if (l.size() < 4 || l[0] != '[' || l[2] != '|' || end == std::string::npos || colon == std::string::npos) {
            continue;
        }
        lines.push_back({l[1], l.substr(3, colon - 3), l.substr(end + 2)});
    }
    return lines;
}

// Log lines written between start and take, in order.
inline void pnTestLogStart()
{
    (void)lmTestDrain();
}

inline std::vector<PnLogLine> pnTestLogTake()
{
    std::string out;
    for (const std::string& line : lmTestDrain()) {
        out += line + "\n";
    }
    return pnTestLogLines(out);
}

inline std::vector<uint8_t> pnTestBytes(const void* p, size_t len)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + len);
}


// Table rows print and name their parameterised tests by their names.
template <typename C> void pnTestPrintRow(const C& c, std::ostream* os)
{
    *os << c.name;
}
template <typename C> std::string pnTestRowName(const testing::TestParamInfo<C>& info)
{
    std::string n = info.param.name;
    for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return n;
}
