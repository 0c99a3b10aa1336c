// Shared test helpers.
#pragma once

#include <string>

// Exit code of a process whose thread halted the device in a test.
constexpr int OXEL_TEST_HALT_EXIT = 99;
// What the halt hook writes to standard error before it ends the process, so
// death tests can match it.
constexpr const char* OXEL_TEST_HALT_TEXT = "oxel test: target halted";
