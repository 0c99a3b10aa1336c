// Shared pieces of the programs that build answer blocks for the end-to-end
// checks: a callback that accepts every event, the request file, and the
// "<name> <hex>" lines the tests read.
#pragma once

#include "pn_includes.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

inline IOD_STATUS_T pnE2eQuietCb(PN_INSTANCE_T*, IOD_CALLBACK_ID_T, IOD_CALLBACK_T*)
{
    return IOD_OK;
}

inline std::vector<uint8_t> pnE2eReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void pnE2ePrintHex(const char* name, const uint8_t* p, size_t len)
{
    std::printf("%s ", name);
    for (size_t i = 0; i < len; i++) {
        std::printf("%02x", p[i]);
    }
    std::printf("\n");
}
