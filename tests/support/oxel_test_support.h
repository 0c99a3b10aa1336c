// Shared test helpers.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Exit code of a process whose thread halted the device in a test.
constexpr int OXEL_TEST_HALT_EXIT = 99;
// What the halt hook writes to standard error before it ends the process, so
// death tests can match it.
constexpr const char* OXEL_TEST_HALT_TEXT = "oxel test: target halted";

// After oxel_lockInit and oxel_logInit: log lines reach standard output as on
// the device, through the log manager and the console emitter, printed by a
// halt's dump or by oxel_lmEmitLogDump().
void oxel_testLogConsoleInit(void);
// Then: prints the log stored so far (oxel_lmEmitLogDump) and returns its
// lines that hold the text, from the text to the line's end.
std::vector<std::string> oxel_testLogDumpLines(const std::string& strText);

// Ends the framework's timer thread and main-loop thread (the shutdown flag)
// and waits until their bodies have returned; FALSE (and a line on standard
// error) when one did not end. After it no timer callback and no main-loop
// pass runs, so a test may clear what they write to without meeting one.
// The framework is not started again in that process. Every test program
// calls it at its end, before its static objects are destroyed; a fixture
// that brings the framework up and clears such state calls it in TearDown.
bool oxel_testThreadsStop(void);

// Polls pred every step (a millisecond unless given) until it holds or ms
// have passed; threads and timers of a shared machine need wide bounds, not
// exact waits. The waiting thread sleeps, leaving the core to the others.
inline bool oxel_testWaitFor(const std::function<bool()>& pred, int ms = 5000,
                             std::chrono::microseconds step = std::chrono::milliseconds(1))
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}
