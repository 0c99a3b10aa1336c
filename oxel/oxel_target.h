// The porting interface that the framework calls; the Linux target
// implements it.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"

#include <sched.h>

struct OXEL_LOCK_T;
struct OXEL_LM_EMIT_EMITTER_T;
struct OXEL_TASK_T;
struct OXEL_TIMER_T;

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

// Tasks. Real-time priorities: a task named in the board's map gets the map's
// policy and priority, any other 10 + (89 * framework priority) / 100.
constexpr int32_t OXEL_TGT_TASK_PRIO_LOWEST = 10;
constexpr int32_t OXEL_TGT_TASK_PRIO_HIGHEST = 99;
constexpr int32_t OXEL_TGT_TASK_SCHEDPOLICY_DEFAULT = SCHED_FIFO;
constexpr uint64_t OXEL_TGT_DELAY_MAIN_NS = 10000000;

// One row of the board's priority map, looked up by exact task name.
struct OXEL_TGT_TASK_MAP_T {
    const char* strName;
    int32_t policy;
    int32_t sched_priority;
};

OXEL_STATUS_T oxel_tgtTaskCreate(OXEL_TASK_T* pTask);
OXEL_STATUS_T oxel_tgtTaskStart(OXEL_TASK_T* pTask);
void* oxel_tgtTaskWrapper(void* pTask);
[[noreturn]] void oxel_tgtTaskExit(void);
OXEL_STATUS_T oxel_tgtTaskMsSleep(uint32_t msReq, uint32_t* pMsRem);
OXEL_STATUS_T oxel_tgtTaskTestSelf(OXEL_TASK_T* pTask);
OXEL_STATUS_T oxel_tgtTaskPrioGet(OXEL_TASK_T* pTask, uint32_t* pPrio);
OXEL_STATUS_T oxel_tgtTaskPrioSet(OXEL_TASK_T* pTask, uint32_t prio);
OXEL_STATUS_T oxel_tgtTaskSuspend(OXEL_TASK_T* pTask);
OXEL_STATUS_T oxel_tgtTaskResume(OXEL_TASK_T* pTask);
// The map is not copied: it must live as long as the process.
OXEL_STATUS_T oxel_tgtTaskMapSet(const OXEL_TGT_TASK_MAP_T* pTaskMap, uint32_t cntTaskMap);

// High-priority timers: POSIX timers on the monotonic clock that signal the
// timer thread "OXEL Timer" directly with SIGRTMIN.
// The timer module holds do-nothing defaults of the five timer functions
// (init, create, start, stop, delete) for a target without timers.
OXEL_STATUS_T oxel_targetTimerInit(void);
OXEL_STATUS_T oxel_targetTimerThread(void* pArg);
OXEL_STATUS_T oxel_targetTimerCreate(OXEL_TIMER_T* pTmr);
OXEL_STATUS_T oxel_targetTimerStart(OXEL_TIMER_T* pTmr);
OXEL_STATUS_T oxel_targetTimerStop(OXEL_TIMER_T* pTmr);
OXEL_STATUS_T oxel_targetTimerDelete(OXEL_TIMER_T* pTmr);

// Main thread and console emitter.
OXEL_STATUS_T oxel_targetMainThreadInit(void);
OXEL_STATUS_T oxel_targetMainThread(void* pArg);
OXEL_STATUS_T oxel_targetLmEmitData(OXEL_LM_EMIT_EMITTER_T* pHdlEmit, const char* strData, uint32_t len);
OXEL_STATUS_T oxel_targetLmEmitEnd(OXEL_LM_EMIT_EMITTER_T* pHdlEmit);

// Time.
OXEL_TIMESTAMP_T oxel_targetGetTimestamp(void);
uint32_t oxel_targetGetTicks(void);

// Test seam: a clock that replaces the monotonic clock of
// oxel_targetGetTimestamp while set (NULL restores it), so the timer state
// machine can be driven step by step. Not set in the device program.
using OXEL_TGT_TIMESTAMP_HOOK_T = OXEL_TIMESTAMP_T (*)(void);
void oxel_targetTimestampHookSet(OXEL_TGT_TIMESTAMP_HOOK_T pHook);

// Board: activity LED (bit 0) and simulated buttons (bit n for letter A + n).
void oxel_targetSetLeds(uint32_t leds);
void oxel_targetClearLeds(uint32_t leds);
uint32_t oxel_targetGetLeds(void);
uint32_t oxel_targetGetButtons(void);

// Network sockets and IPv4 settings (the socket driver). Handles are opaque
// blocks of oxel_targetNetGetHandleSize() bytes that tell channels apart.
struct OXEL_NET_ADDR_T;
struct OXEL_BUFFER_T;
enum OXEL_NET_TYPE_T : uint32_t;
enum OXEL_NET_OPTION_T : uint32_t;
enum OXEL_NET_CMD_T : uint32_t;
uint32_t oxel_targetNetGetHandleSize(void);
OXEL_STATUS_T oxel_targetNetInit(void);
OXEL_STATUS_T oxel_targetNetStart(void* pArg);
OXEL_STATUS_T oxel_targetNetOpen(void** ppTargetHandle, OXEL_NET_TYPE_T type, OXEL_NET_ADDR_T* pAddr);
OXEL_STATUS_T oxel_targetNetActivate(void* pTargetHandle);
OXEL_STATUS_T oxel_targetNetDeactivate(void* pTargetHandle);
OXEL_STATUS_T oxel_targetNetClose(void* pTargetHandle, OXEL_NET_TYPE_T type);
OXEL_STATUS_T oxel_targetNetReopen(void* pTargetHandle, OXEL_NET_TYPE_T type, OXEL_NET_ADDR_T* pAddr);
OXEL_STATUS_T oxel_targetNetOptSet(void* pTargetHandle, OXEL_NET_TYPE_T type, OXEL_NET_OPTION_T option, void* pValue);
OXEL_STATUS_T oxel_targetNetSend(void* pTargetHandle, OXEL_NET_TYPE_T type, OXEL_NET_ADDR_T* pAddr, OXEL_BUFFER_T* pBuf);
OXEL_BOOL_T oxel_targetNetAvail(void);
void oxel_targetNetPoll(void);
OXEL_STATUS_T oxel_targetNetCmd(OXEL_NET_CMD_T id, OXEL_BOOL_T wrFlag, void* pArg);
OXEL_STATUS_T oxel_targetNetIpSet(uint32_t addrIp, uint32_t addrMask, uint32_t addrGw, OXEL_BOOL_T flgTemp);
OXEL_STATUS_T oxel_targetNetIpGet(uint32_t* pAddrIp, uint32_t* pAddrMask, uint32_t* pAddrGw, OXEL_BOOL_T* pFlgTemp);
