#define OXEL_ID OXEL_ID_TGT
#include "oxel_includes.h"
#include "oxel_lm_emit.h"
#include "oxel_board.h"

#include <cstdio>
#include <cstring>
#include <time.h>
#include <unistd.h>

std::atomic<OXEL_BOOL_T> gOxelTgtLinuxEthErrIgnore{OXEL_FALSE};

namespace {

// Written by the process thread before start-up, read by the drivers later.
char iface[OXEL_TARGET_MAX_IFACE_LEN];

std::atomic<OXEL_FUNC_NORET_NOARG_T> mpHaltHook{nullptr};
thread_local bool tlsHalting = false;
constexpr int HALT_DUMP_ATTEMPTS = 200;
constexpr long HALT_DUMP_RETRY_NS = 1000000;

OXEL_STAGE_HANDLER_T mStageTargetInit;
OXEL_STAGE_HANDLER_T mStageBoardInit;
OXEL_STAGE_HANDLER_T mStageTargetShutdown;
OXEL_STAGE_HANDLER_T mStageMainThread;
OXEL_LM_EMIT_EMITTER_T* mpEmitConsole = nullptr;

} // namespace

int oxel_targetLibInit(int argc, char** argv)
{
    std::printf("OXEL Start\n\n");
    oxel_targetSetInterface(OXEL_TARGET_ETH_IFACE);
    const OXEL_STATUS_T res = oxel_targetCmdline(argc, argv);
    if (OXEL_RES_ERR(res)) {
        return 1;
    }
    if (res == OXEL_OK_SHUTDOWN) {
        return 0;
    }
    (void)oxel_init();
    while (OXEL_flagShutdown.load() != OXEL_TRUE) {
        sleep(OXEL_TGT_DELAY_IDLE_SEC);
    }
    std::printf("OXEL Shutdown\n");
    return 0;
}

void oxel_targetSetInterface(const char* strName)
{
    if (strName == nullptr) {
        return;
    }
    std::strncpy(iface, strName, OXEL_TARGET_MAX_IFACE_LEN - 1);
    iface[OXEL_TARGET_MAX_IFACE_LEN - 1] = '\0';
}

const char* oxel_targetGetInterface(void)
{
    return iface;
}

OXEL_STATUS_T oxel_targetInitPre(void)
{
    OXEL_STATUS_T res = oxel_lmEmitEmitterReg(&mpEmitConsole, nullptr, nullptr, oxel_targetLmEmitData,
                                              oxel_targetLmEmitEnd, nullptr, nullptr);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    oxel_lmEmitEmergencySet(mpEmitConsole);
    res = oxel_mainStageReg(OXEL_STAGE_TARGET_PRE, &mStageTargetInit, OXEL_STAGE_INIT, oxel_targetInit);
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_BOARD_PRE, &mStageBoardInit, OXEL_STAGE_INIT, oxel_tgtBoardInit);
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_TARGET_PRE, &mStageTargetShutdown, OXEL_STAGE_SHUTDOWN,
                                oxel_targetShutdown);
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_OXEL_PRE, &mStageMainThread, OXEL_STAGE_INIT, oxel_targetMainThreadInit);
    }
    return res;
}

OXEL_STATUS_T oxel_targetInit(void)
{
    return OXEL_OK;
}

// Targets without a board file; the board's own definition replaces it.
__attribute__((weak)) OXEL_STATUS_T oxel_tgtBoardInit(void)
{
    return OXEL_OK;
}

void oxel_targetHaltHookSet(OXEL_FUNC_NORET_NOARG_T pHook)
{
    mpHaltHook.store(pHook);
}

void oxel_targetHalt(void)
{
    // A halt met while halting (in the dump, say) only stops the thread.
    if (!tlsHalting) {
        tlsHalting = true;
        oxel_lmEmitEmergencyEnable();
        // Another thread's emitter pass holds the buffers for a few lines;
        // give it a while, but never wait for good: that pass may itself
        // wait for a log lock that this thread holds.
        for (int attempt = 0; attempt < HALT_DUMP_ATTEMPTS && oxel_lmEmitLogDump() == OXEL_ERR_BUSY; attempt++) {
            const struct timespec ts{0, HALT_DUMP_RETRY_NS};
            nanosleep(&ts, nullptr);
        }
        std::printf("\ntarget halted\n");
        std::fflush(stdout);
    }
    const OXEL_FUNC_NORET_NOARG_T pHook = mpHaltHook.load();
    if (pHook != nullptr) {
        pHook();
    }
    // Block, never spin: the halted thread may run at real-time priority.
    for (;;) {
        pause();
    }
}

OXEL_STATUS_T oxel_targetShutdown(void)
{
    oxel_targetHalt();
}

void oxel_targetReset(void)
{
    std::fflush(stdout);
    _exit(0);
}

uint32_t oxel_targetNvsGetSize(void)
{
    return oxel_tgtBoardNvsGetSize();
}

OXEL_STATUS_T oxel_targetNvsReadData(uint8_t* pData, uint32_t size)
{
    return oxel_tgtBoardNvsReadData(pData, size);
}

OXEL_STATUS_T oxel_targetNvsWriteData(const uint8_t* pData, uint32_t size)
{
    return oxel_tgtBoardNvsWriteData(pData, size);
}

OXEL_STATUS_T oxel_targetLmEmitData(OXEL_LM_EMIT_EMITTER_T* pHdlEmit, const char* strData, uint32_t len)
{
    UNUSEDARG(pHdlEmit);
    std::printf("%.*s", static_cast<int>(len), strData);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_targetLmEmitEnd(OXEL_LM_EMIT_EMITTER_T* pHdlEmit)
{
    UNUSEDARG(pHdlEmit);
    std::printf("\n");
    return OXEL_OK;
}
