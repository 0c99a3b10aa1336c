// IO communication relations: stand-in until the module is built.
#pragma once

#include <cstdint>

enum IO_CR_TYPE_T : uint32_t { IO_CR_TYPE_NONE = 0, IO_CR_TYPE_INPUT = 1, IO_CR_TYPE_OUTPUT = 2 };
