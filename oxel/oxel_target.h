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
