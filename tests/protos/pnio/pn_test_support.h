// Helpers shared by the stack's tests.
#pragma once

#include "oxel_includes.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

// The framework services the stack's modules log and allocate with.
inline void pnTestFrameworkUp()
{
    ASSERT_EQ(oxel_lockInit(), OXEL_OK);
    ASSERT_EQ(oxel_memInit(), OXEL_OK);
    ASSERT_EQ(oxel_logInit(), OXEL_OK);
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
    testing::internal::CaptureStdout();
}

inline std::vector<PnLogLine> pnTestLogTake()
{
    return pnTestLogLines(testing::internal::GetCapturedStdout());
}

inline std::vector<uint8_t> pnTestBytes(const void* p, size_t len)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + len);
}

