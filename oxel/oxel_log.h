// Text logging: printf-style lines filtered by level and by the source
// file's log module, handed to the binary log manager as one text parameter.
// Each source file defines OXEL_ID (its log module) before its includes.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"
#include "oxel_lock.h"

#ifndef OXEL_ID
#define OXEL_ID OXEL_ID_APPL
#endif

constexpr uint8_t OXEL_DBG_NONE = 0;
constexpr uint8_t OXEL_DBG_ERR = 1;
constexpr uint8_t OXEL_DBG_WARN = 2;
constexpr uint8_t OXEL_DBG_INFO = 4;
constexpr uint8_t OXEL_DBG_USER = 8;
constexpr uint8_t OXEL_DBG_DBG = 16;
constexpr uint8_t OXEL_DBG_ALL = 0x1F;
constexpr uint8_t OXEL_DBG_DEFAULT = 0x0F;

constexpr uint8_t OXEL_LOG_DBG_SUBLEVEL_HIGHEST = 1;
constexpr uint8_t OXEL_LOG_DBG_SUBLEVEL_HIGHER = 2;
constexpr uint8_t OXEL_LOG_DBG_SUBLEVEL_HIGH = 3;
constexpr uint8_t OXEL_LOG_DBG_SUBLEVEL_NORMAL = 4;
constexpr uint8_t OXEL_LOG_DBG_SUBLEVEL_LOW = 5;
constexpr uint8_t OXEL_LOG_DBG_SUBLEVEL_LOWER = 6;
constexpr uint8_t OXEL_LOG_DBG_SUBLEVEL_LOWEST = 7;
constexpr uint8_t OXEL_LOG_DBG_SUBLEVEL_DEFAULT = OXEL_LOG_DBG_SUBLEVEL_HIGHEST;

constexpr uint32_t OXEL_CONFIG_LOGGING_BUFFER_SIZE = 128;

// Read by every thread without a lock, hence atomic.
extern std::atomic<OXEL_BOOL_T> oxel_logInitDone;
extern std::atomic<uint8_t> oxel_logLevel;
extern std::atomic<uint8_t> oxel_logDbgSublevel;
extern OXEL_LOCK_T* oxel_logMtx;

OXEL_STATUS_T oxel_logInitPre(void);
OXEL_STATUS_T oxel_logInit(void);
OXEL_STATUS_T oxel_logShutdown(void);
void oxel_logPrintFmt(uint8_t level, const char* strFunc, unsigned line, const char* strFormat, ...)
    __attribute__((format(printf, 4, 5)));
void oxel_logSetLevel(uint8_t level);
void oxel_logDbgSublevelSet(uint8_t sublevel);
void oxel_logModuleEnableAll(void);
void oxel_logModuleDisableAll(void);
void oxel_logModuleEnable(OXEL_ID_T module);
void oxel_logModuleDisable(OXEL_ID_T module);
OXEL_BOOL_T oxel_logModuleIsEnabled(OXEL_ID_T module);

// True while this thread holds the log manager's reader lock (it is writing a
// binary message, or runs a reader callback). Text logging takes oxel_logMtx
// before that lock, so such a thread must not wait for oxel_logMtx: its line
// is dropped, as the log manager would drop the nested message anyway.
OXEL_BOOL_T oxel_lmLockHeldByThread(void);

// The format must be a string literal (the "" in front enforces it): received
// text is only ever an argument of "%s".
#define OXEL_LOG_LEVEL_(level, sublevelOk, fmt, ...)                                                   \
    do {                                                                                               \
        if (oxel_logInitDone.load(std::memory_order_acquire) == OXEL_TRUE &&                           \
            (oxel_logLevel.load(std::memory_order_relaxed) & (level)) != 0 && (sublevelOk) &&          \
            oxel_logModuleIsEnabled(OXEL_ID) == OXEL_TRUE && oxel_lmLockHeldByThread() != OXEL_TRUE) { \
            oxel_lockGet(oxel_logMtx, OXEL_LOCK_INFINITE);                                             \
            oxel_logPrintFmt((level), __func__, __LINE__, "" fmt __VA_OPT__(, ) __VA_ARGS__);          \
            oxel_lockPut(oxel_logMtx);                                                                 \
        }                                                                                              \
    } while (0)

#define oxel_logErr(...) OXEL_LOG_LEVEL_(OXEL_DBG_ERR, true, __VA_ARGS__)
#define oxel_logWarn(...) OXEL_LOG_LEVEL_(OXEL_DBG_WARN, true, __VA_ARGS__)
#define oxel_logInfo(...) OXEL_LOG_LEVEL_(OXEL_DBG_INFO, true, __VA_ARGS__)
#define oxel_logUser(...) OXEL_LOG_LEVEL_(OXEL_DBG_USER, true, __VA_ARGS__)
#define oxel_logDbgSublevel(sublevel, ...)                                                             \
    OXEL_LOG_LEVEL_(OXEL_DBG_DBG,                                                                      \
                    ((sublevel) != 0 && (sublevel) <= oxel_logDbgSublevel.load(std::memory_order_relaxed)), \
                    __VA_ARGS__)
#define oxel_logDbg(...) oxel_logDbgSublevel(OXEL_LOG_DBG_SUBLEVEL_HIGHEST, __VA_ARGS__)
