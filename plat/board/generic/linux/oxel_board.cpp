// Brings up the generic Linux board: the thread priority table, a file driver and adapter for each
// storage region, then Ethernet. The table comes first because a task created before it would get
// the formula priority instead. The NVS functions look the CMCONFIG region up by id on each call,
// so they depend on that registration. A simulator thread turns letters from standard input into
// bits of buttonState, which oxel_targetGetButtons takes and clears.
#define OXEL_ID OXEL_ID_APPL
#include "oxel_includes.h"
#include "oxel_board.h"
#include "oxel_task.h"
#include "oxel_mi_nvs.h"
#include "nvs_file_posix.h"
#include "oxel_target_eth.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

namespace {

// Names must equal the task names exactly, as schedFor compares them with strcmp. Under SCHED_FIFO
// a higher number preempts a lower one: the timer thread at 99 runs before Ethernet at 98 and 97,
// and all three before the main loop at 10.
OXEL_TGT_TASK_MAP_T mTaskMap[] = {
    {"OXEL Timer", SCHED_FIFO, 99},
    {"OXEL Eth TX", SCHED_FIFO, 98},
    {"OXEL Eth RX", SCHED_FIFO, 97},
    {"OXEL Button Sim", SCHED_FIFO, 11},
    {"OXEL Main", SCHED_FIFO, 10},
    {"OXEL NVS Sync", SCHED_FIFO, 9},
};

// Each row is one file and one storage adapter whose id is the row index.
const OXEL_MI_NVS_REGION_LIST_T region_list[] = {
    {0, 256, "oxel_mac.bin", OXEL_ID_MI_NVS_REGION_CONFIG_MAC, OXEL_MI_NVS_REGION_MODE_COMPLETE,
     OXEL_MI_NVS_REGION_ACCESS_READ},
    {0, 262144, "oxel_cm_nvs.bin", OXEL_ID_MI_NVS_REGION_CMCONFIG, OXEL_MI_NVS_REGION_MODE_COMPLETE,
     OXEL_MI_NVS_REGION_ACCESS_WRITE},
    {0, 131072, "oxel_lm_nvs1.bin", OXEL_ID_MI_NVS_REGION_LM1, OXEL_MI_NVS_REGION_MODE_STREAM,
     OXEL_MI_NVS_REGION_ACCESS_WRITE},
    {0, 131072, "oxel_lm_nvs2.bin", OXEL_ID_MI_NVS_REGION_LM2, OXEL_MI_NVS_REGION_MODE_STREAM,
     OXEL_MI_NVS_REGION_ACCESS_WRITE},
    {0, 1638400, "empty", OXEL_ID_MI_NVS_REGION_BOOTLOADER, OXEL_MI_NVS_REGION_MODE_COMPLETE,
     OXEL_MI_NVS_REGION_ACCESS_READ},
};

// Written by the simulator thread, taken by whoever asks: one atomic
// exchange, so a press is neither lost nor seen twice.
std::atomic<uint32_t> buttonState{0};
OXEL_TASK_T* mpTaskBsim = nullptr;

constexpr int kBsimPollMs = 200;

// The default LED mask: set from the main loop, read from any thread.
std::atomic<uint32_t> mLedsDflt{0};

void bsimEnd(void)
{
    // Ends the thread when it is a task; otherwise the caller returns.
    (void)oxel_taskExit();
}

} // namespace

OXEL_STATUS_T oxel_tgtBoardInit(void)
{
    OXEL_STATUS_T res = oxel_tgtTaskMapSet(mTaskMap, ARRAY_ELEMENTS(mTaskMap));
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to register task mapping table");
        return res;
    }
    res = oxel_tgtBoardSpecInit();
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to initialize specific board");
        return res;
    }
    for (uint32_t i = 0; i < ARRAY_ELEMENTS(region_list); i++) {
        // The index is the driver id as well as the adapter id, which ties the two together.
        // Moving a row renumbers both: oxel_lm_nvs1.bin is 2 here.
        res = oxel_drvNvsFilePosixReg(static_cast<OXEL_ID_T>(i), region_list[i].strName, region_list[i].length);
        if (OXEL_RES_ERR(res)) {
            oxel_logErr("Could not register nvs driver");
            return res;
        }
        res = oxel_miNvsReg(nullptr, static_cast<OXEL_ID_T>(i), &region_list[i], 1);
        if (OXEL_RES_ERR(res)) {
            oxel_logErr("Could not register nvs MI");
            return res;
        }
    }
    OXEL_MI_NVS_REGION_T* pRegion = nullptr;
    // Best effort: a missing region or a failed open does not stop the start-up.
    if (OXEL_RES_OK(oxel_miNvsRegionGetById(&pRegion, OXEL_ID_MI_NVS_REGION_CMCONFIG))) {
        (void)oxel_miNvsRegionOpen(pRegion);
    }
    res = oxel_drvEthLinuxNativeReg(0);
    // No early return is needed, since this last result is returned either way.
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("Could not register ethernet MA");
    }
    return res;
}

OXEL_STATUS_T oxel_tgtBoardSpecInit(void)
{
    return OXEL_OK;
}

// A size of 0 means that the region was not found; there is no separate error.
uint32_t oxel_tgtBoardNvsGetSize(void)
{
    OXEL_MI_NVS_REGION_T* pRegion = nullptr;
    if (OXEL_RES_ERR(oxel_miNvsRegionGetById(&pRegion, OXEL_ID_MI_NVS_REGION_CMCONFIG))) {
        return 0;
    }
    return pRegion->length;
}

OXEL_STATUS_T oxel_tgtBoardNvsReadData(uint8_t* pData, uint32_t size)
{
    OXEL_MI_NVS_REGION_T* pRegion = nullptr;
    const OXEL_STATUS_T res = oxel_miNvsRegionGetById(&pRegion, OXEL_ID_MI_NVS_REGION_CMCONFIG);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    return oxel_miNvsRead(pRegion, pData, 0, size);
}

OXEL_STATUS_T oxel_tgtBoardNvsWriteData(const uint8_t* pData, uint32_t size)
{
    OXEL_MI_NVS_REGION_T* pRegion = nullptr;
    const OXEL_STATUS_T res = oxel_miNvsRegionGetById(&pRegion, OXEL_ID_MI_NVS_REGION_CMCONFIG);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    return oxel_miNvsWrite(pRegion, pData, 0, size);
}

// Presses collect between two calls: A and then C give 0x5, and a second C before the call adds
// nothing.
uint32_t oxel_targetGetButtons(void)
{
    return buttonState.exchange(0);
}

void oxel_tgtLedDfltSet(uint32_t leds)
{
    // The new mask replaces the old one as a whole. The exchange yields the previous value in the
    // same step, so setting an unchanged mask logs nothing.
    const uint32_t old = mLedsDflt.exchange(leds);
    if (old != leds) {
        oxel_logDbg("led state changed: %#x -> %#x", old, leds);
    }
}

void oxel_tgtLedDfltClear(uint32_t leds)
{
    UNUSEDARG(leds);
}

uint32_t oxel_tgtLedDfltGet(void)
{
    return mLedsDflt.load();
}

OXEL_STATUS_T oxel_targetBsimInit(void)
{
    const OXEL_STATUS_T res = oxel_taskCreate(&mpTaskBsim, "OXEL Button Sim", oxel_targetBsim, nullptr, 50, 0,
                                              OXEL_TRUE);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("error starting button simulation thread");
    }
    return res;
}

OXEL_STATUS_T oxel_targetBsim(void* pArg)
{
    UNUSEDARG(pArg);
    sleep(1);
    oxel_logInfo("available buttons: A-Z");
    // Blocks on standard input, waking now and then to see the shutdown
    // flag: the thread runs at real-time priority and must never spin.
    while (OXEL_flagShutdown.load() != OXEL_TRUE) {
        struct pollfd pfd {STDIN_FILENO, POLLIN, 0};
        // Returns 0 after 200 ms without input, which bounds how long a shutdown goes unnoticed
        // here.
        const int ready = poll(&pfd, 1, kBsimPollMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            continue;
        }
        if (ready < 0) {
            oxel_logErr("button simulator: standard input failed: %s", strerror(errno));
            break;
        }
        char c = 0;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n < 0) {
            oxel_logErr("button simulator: standard input failed: %s", strerror(errno));
            break;
        }
        // At end of input poll keeps reporting the descriptor as ready, so going on would spin.
        if (n == 0) {
            oxel_logInfo("button simulator: end of input");
            break;
        }
        // The cast keeps bytes from 0x80 up from reaching toupper as negative values, which is
        // undefined. Case does not matter: 'c' and 'C' both give bit 2, mask 0x4. Line ends and
        // digits fail the range check and are dropped.
        const int upper = std::toupper(static_cast<unsigned char>(c));
        if (upper >= 'A' && upper <= 'Z') {
            const unsigned bit = static_cast<unsigned>(upper - 'A');
            // fetch_or returns the mask from before this press, so the bit is added again for the
            // log.
            const uint32_t mask = buttonState.fetch_or(1u << bit) | (1u << bit);
            oxel_logInfo("button press: %u (mask: 0x%08x)", bit, mask);
        }
    }
    // A plain return would make the task wrapper call this body again: after end of input it would
    // sleep a second, read the end once more and repeat until shutdown.
    bsimEnd();
    return OXEL_OK;
}
