// The porting interface that the framework calls; the Linux target
// implements it.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"

struct OXEL_LOCK_T;
struct OXEL_LM_EMIT_EMITTER_T;

constexpr uint32_t OXEL_TARGET_MAX_IFACE_LEN = 16;
#define OXEL_TARGET_ETH_IFACE "eth1"
constexpr unsigned OXEL_TGT_DELAY_IDLE_SEC = 1;

extern std::atomic<OXEL_BOOL_T> gOxelTgtLinuxEthErrIgnore;

int oxel_targetLibInit(int argc, char** argv);
OXEL_STATUS_T oxel_targetCmdline(int argc, char** argv);
void oxel_targetCmdlineHelp(const char* strName);
void oxel_targetSetInterface(const char* strName);
const char* oxel_targetGetInterface(void);
OXEL_STATUS_T oxel_targetInitPre(void);
OXEL_STATUS_T oxel_targetInit(void);
OXEL_STATUS_T oxel_tgtBoardInit(void);
[[noreturn]] void oxel_targetHalt(void);
OXEL_STATUS_T oxel_targetShutdown(void);
[[noreturn]] void oxel_targetReset(void);
uint32_t oxel_targetNvsGetSize(void);
OXEL_STATUS_T oxel_targetNvsReadData(uint8_t* pData, uint32_t size);
OXEL_STATUS_T oxel_targetNvsWriteData(const uint8_t* pData, uint32_t size);

// Board storage region of the configuration image.
uint32_t oxel_tgtBoardNvsGetSize(void);
OXEL_STATUS_T oxel_tgtBoardNvsReadData(uint8_t* pData, uint32_t size);
OXEL_STATUS_T oxel_tgtBoardNvsWriteData(const uint8_t* pData, uint32_t size);

// Test seam: called by a halt after the dump and the halt text, in place of
// blocking the thread forever. Not set in the device program.
void oxel_targetHaltHookSet(OXEL_FUNC_NORET_NOARG_T pHook);

// Locks.
OXEL_STATUS_T oxel_targetLockInit(void);
OXEL_STATUS_T oxel_targetLockShutdown(void);
OXEL_STATUS_T oxel_targetLockCreate(OXEL_LOCK_TYPE_T lockType, OXEL_LOCK_T* pLock, uint32_t valInit, uint32_t valMax);
OXEL_STATUS_T oxel_targetLockGet(OXEL_LOCK_T* pLock, uint32_t timeout);
OXEL_STATUS_T oxel_targetLockPut(OXEL_LOCK_T* pLock);
OXEL_STATUS_T oxel_targetLockDelete(OXEL_LOCK_T* pLock);

// Main thread and console emitter.
OXEL_STATUS_T oxel_targetMainThreadInit(void);
OXEL_STATUS_T oxel_targetMainThread(void* pArg);
OXEL_STATUS_T oxel_targetLmEmitData(OXEL_LM_EMIT_EMITTER_T* pHdlEmit, const char* strData, uint32_t len);
OXEL_STATUS_T oxel_targetLmEmitEnd(OXEL_LM_EMIT_EMITTER_T* pHdlEmit);

// Time.
OXEL_TIMESTAMP_T oxel_targetGetTimestamp(void);
uint32_t oxel_targetGetTicks(void);

// Board: activity LED (bit 0) and simulated buttons (bit n for letter A + n).
void oxel_targetSetLeds(uint32_t leds);
void oxel_targetClearLeds(uint32_t leds);
uint32_t oxel_targetGetLeds(void);
uint32_t oxel_targetGetButtons(void);
