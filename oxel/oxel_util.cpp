// Computes checksums, pseudo-random numbers and hex dumps. Start-up takes two steps: the pre-init
// registers oxel_utilInit for a start-up stage, and that function mixes part of the host port's
// MAC address into randVal, the state the random functions share. The dump builds its lines in a
// local buffer and hands them to a callback, which is hexdumpLog when the output goes to the log.
// The checksums keep nothing between calls.
#define OXEL_ID OXEL_ID_UTIL
#include "oxel_includes.h"
#include "oxel_util.h"
#include "oxel_mi_eth.h"

#include <cstdio>
#include <cstring>

namespace {

// Relaxed: the generator promises no sequence across threads, only that
// concurrent callers cannot tear the state.
std::atomic<uint32_t> randVal{OXEL_UTIL_RAND_INIT};
OXEL_STAGE_HANDLER_T mStageUtilInit;

// Largest block whose sums cannot overflow 32 bits before they are folded.
constexpr uint32_t kFletcher32Block = 359;

void hexdumpLog(const char* strLine, OXEL_BOOL_T flgLast, void*)
{
    const uint16_t len = static_cast<uint16_t>(std::strlen(strLine));
    if (flgLast == OXEL_TRUE) {
        oxel_lmLog(OXEL_ID_APPL, 256, 256, len, 0, OXEL_LOG_SEV_INFO, "$1");
    } else {
        oxel_lmLog(OXEL_ID_APPL, 255, 255, len, 0, OXEL_LOG_SEV_INFO, "$1");
    }
    oxel_lmLogParamSTRING0(strLine);
    oxel_lmLogFinish();
}

} // namespace

OXEL_STATUS_T oxel_utilInitPre(void)
{
    return oxel_mainStageReg(OXEL_STAGE_UTIL_PRE, &mStageUtilInit, OXEL_STAGE_INIT, oxel_utilInit);
}

OXEL_STATUS_T oxel_utilInit(void)
{
    OXEL_ETH_MAC_ADDR_T mac{};
    if (OXEL_RES_OK(oxel_ethMacAddrGet(OXEL_ETH_PORT_HOST, &mac))) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&mac);
        // Takes bytes 2 to 5, the end of the address, where devices of one vendor differ. Without
        // an address the generator keeps its initial state and start-up still succeeds.
        oxel_utilRandInit(OXEL_get_be32_ua(p + 2));
    }
    return OXEL_OK;
}

uint32_t oxel_utilCrcFletcher32(const void* pData, uint32_t words)
{
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    uint32_t sum1 = 0xffff;
    uint32_t sum2 = 0xffff;
    while (words > 0) {
        uint32_t block = (words > kFletcher32Block) ? kFletcher32Block : words;
        words -= block;
        for (; block > 0; block--) {
            sum1 += OXEL_get_le16_ua(p);
            sum2 += sum1;
            p += 2;
        }
        // Adding the carry back keeps the sum modulo 65535. One fold can leave a 17th bit (0x2ffff
        // gives 0x10001), hence the second fold after the loop.
        sum1 = (sum1 & 0xffff) + (sum1 >> 16);
        sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    }
    sum1 = (sum1 & 0xffff) + (sum1 >> 16);
    sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    return (sum2 << 16) | sum1;
}

uint16_t oxel_utilCrcFletcher16(const void* pData, uint32_t count)
{
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    uint32_t sum1 = 0;
    uint32_t sum2 = 0;
    for (uint32_t i = 0; i < count; i++) {
        sum1 = (sum1 + p[i]) % 255;
        sum2 = (sum2 + sum1) % 255;
    }
    return static_cast<uint16_t>((sum2 << 8) | sum1);
}

void oxel_utilRandInit(uint32_t val)
{
    // XOR mixes into the state instead of replacing it, so the same val given twice in a row
    // cancels out.
    randVal.fetch_xor(val, std::memory_order_relaxed);
}

uint32_t oxel_utilRand(void)
{
    uint32_t x = randVal.load(std::memory_order_relaxed);
    x = (x ^ 61) ^ (x >> 16);
    x = x * 9;
    x = x ^ (x >> 4);
    x = x * 0x27d4eb2d;
    x = x ^ (x >> 15);
    randVal.store(x, std::memory_order_relaxed);
    return x;
}

void oxel_utilRandStream(void* pArea, uint32_t len)
{
    uint8_t* p = static_cast<uint8_t*>(pArea);
    for (uint32_t i = 0; i < len / 4; i++) {
        const uint32_t v = oxel_utilRand();
        std::memcpy(p + 4 * i, &v, sizeof(v));
    }
}

void oxel_utilHexdumpLines(const void* pArea, uint32_t len, OXEL_UTIL_HEXDUMP_LINE_T pLine, void* pArg)
{
    if (pLine == nullptr || (pArea == nullptr && len > 0)) {
        return;
    }
    const uint8_t* p = static_cast<const uint8_t*>(pArea);
    // On the stack, so two dumps on two threads cannot mix their lines.
    char line[OXEL_UTIL_HEXDUMP_LINE_SIZE] = {};
    uint32_t pos = 0;
    for (uint32_t i = 0; i < len; i++) {
        // Exactly five characters per byte, which pos relies on; the eighth starts at 35 and its
        // terminator takes the last of the 41 bytes.
        std::snprintf(&line[pos], sizeof(line) - pos, "0x%02x ", p[i]);
        pos += 5;
        if (pos == OXEL_UTIL_HEXDUMP_PER_LINE * 5) {
            pLine(line, OXEL_FALSE, pArg);
            pos = 0;
            // Without this, a length of 8 would send the full line again as the final one.
            line[0] = '\0';
        }
    }
    pLine(line, OXEL_TRUE, pArg);
}

void oxel_utilHexdump(const void* pArea, uint32_t len)
{
    oxel_utilHexdumpLines(pArea, len, hexdumpLog, nullptr);
}
