// Shared test helpers.
#pragma once

#include <string>

// Exit code of a process whose thread halted the device in a test.
constexpr int OXEL_TEST_HALT_EXIT = 99;
// What the halt hook writes to standard error before it ends the process, so
// death tests can match it.
constexpr const char* OXEL_TEST_HALT_TEXT = "oxel test: target halted";

// After oxel_lockInit and oxel_logInit: log lines reach standard output as on
// the device, through the log manager and the console emitter, printed by a
// halt's dump or by oxel_lmEmitLogDump().
void oxel_testLogConsoleInit(void);
