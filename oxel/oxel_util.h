// Utilities: Fletcher checksums, a pseudo-random generator seeded from the
// device's MAC address, and a hex dump into the log.
#pragma once

#include "oxel_types.h"

constexpr uint32_t OXEL_UTIL_RAND_INIT = 0x59656C74;
constexpr uint32_t OXEL_UTIL_HEXDUMP_PER_LINE = 8;
// "0x%02x " per byte and the terminating zero.
constexpr uint32_t OXEL_UTIL_HEXDUMP_LINE_SIZE = OXEL_UTIL_HEXDUMP_PER_LINE * 5 + 1;

OXEL_STATUS_T oxel_utilInitPre(void);
OXEL_STATUS_T oxel_utilInit(void);

// Over `words` 16-bit words in host byte order; pData needs no alignment.
uint32_t oxel_utilCrcFletcher32(const void* pData, uint32_t words);
uint16_t oxel_utilCrcFletcher16(const void* pData, uint32_t count);

void oxel_utilRandInit(uint32_t val);
uint32_t oxel_utilRand(void);
// Fills the first len / 4 words; the last len % 4 bytes are left as they are.
void oxel_utilRandStream(void* pArea, uint32_t len);

// Logs 8 bytes per line; the last, partial line (possibly empty) follows
// the full ones.
void oxel_utilHexdump(const void* pArea, uint32_t len);

// The hex dump's line builder: hands each line to pLine, flgLast set for the
// final partial one. oxel_utilHexdump logs what it gets.
using OXEL_UTIL_HEXDUMP_LINE_T = void (*)(const char* strLine, OXEL_BOOL_T flgLast, void* pArg);
void oxel_utilHexdumpLines(const void* pArea, uint32_t len, OXEL_UTIL_HEXDUMP_LINE_T pLine, void* pArg);
