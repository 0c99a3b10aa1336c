// Formats text log lines, decides which modules may log, and passes finished lines to
// oxel_lmLogLegacy. The logging macros test level and module without a lock, then take oxel_logMtx
// around oxel_logPrintFmt, which builds the line in one shared buffer. The enable table has one
// slot for each entry of OXEL_MODULES_ARRAY, and a count of enabled slots beside it. oxel_logInit
// creates the lock and the table before oxel_logInitDone lets other threads use them.
#define OXEL_ID OXEL_ID_LOG
#include "oxel_includes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

std::atomic<OXEL_BOOL_T> oxel_logInitDone{OXEL_FALSE};
std::atomic<uint8_t> oxel_logLevel{OXEL_DBG_DEFAULT};
std::atomic<uint8_t> oxel_logDbgSublevel{OXEL_LOG_DBG_SUBLEVEL_DEFAULT};
OXEL_LOCK_T* oxel_logMtx = nullptr;

namespace {

// The enable table is read by every logging thread without a lock.
std::atomic<uint32_t>* oxel_logIdEnabledArray = nullptr;
std::atomic<uint32_t> oxel_logIdEnabledCnt{0};

// Guarded by oxel_logMtx.
char oxel_logBuf[OXEL_CONFIG_LOGGING_BUFFER_SIZE + 4];
bool mPrintActive = false;

OXEL_STAGE_HANDLER_T mStageLogInit;
OXEL_STAGE_HANDLER_T mStageLogShutdown;

int moduleIndex(OXEL_ID_T module)
{
    for (uint32_t i = 0; i < OXEL_MODULES_CNT; i++) {
        if (OXEL_MODULES_ARRAY[i] == module) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void moduleSet(OXEL_ID_T module, uint32_t val)
{
    if (oxel_logIdEnabledArray == nullptr) {
        return;
    }
    const int idx = moduleIndex(module);
    if (idx < 0) {
        return;
    }
    // The exchange returns the previous value, so enabling a module twice raises the count once.
    // This holds because callers pass just 0 or 1; going from 1 to 2 would count the module again.
    const uint32_t old = oxel_logIdEnabledArray[idx].exchange(val);
    if (old != val) {
        if (val != 0) {
            oxel_logIdEnabledCnt.fetch_add(1);
        } else {
            oxel_logIdEnabledCnt.fetch_sub(1);
        }
    }
}

void moduleSetAll(uint32_t val)
{
    if (oxel_logIdEnabledArray == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < OXEL_MODULES_CNT; i++) {
        oxel_logIdEnabledArray[i].store(val);
    }
    oxel_logIdEnabledCnt.store(val != 0 ? OXEL_MODULES_CNT : 0);
}

} // namespace

OXEL_STATUS_T oxel_logInitPre(void)
{
    OXEL_STATUS_T res = oxel_mainStageReg(OXEL_STAGE_LOG_PRE, &mStageLogInit, OXEL_STAGE_INIT, oxel_logInit);
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_LOG_PRE, &mStageLogShutdown, OXEL_STAGE_SHUTDOWN, oxel_logShutdown);
    }
    return res;
}

OXEL_STATUS_T oxel_logInit(void)
{
    OXEL_STATUS_T res = oxel_lockCreate(OXEL_LOCK_BINARY, &oxel_logMtx, 0, 1, OXEL_ID_LOG);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    std::atomic<uint32_t>* pTable = nullptr;
    res = oxel_memCalloc(&pTable, sizeof(std::atomic<uint32_t>) * OXEL_MODULES_CNT);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    oxel_logIdEnabledArray = pTable;
    oxel_logIdEnabledCnt.store(0);
    // The release store publishes the table pointer and the lock to threads that read the flag
    // with acquire. Until the next call the count is 0, so modules still report disabled.
    oxel_logInitDone.store(OXEL_TRUE, std::memory_order_release);
    oxel_logModuleEnableAll();
    return OXEL_OK;
}

OXEL_STATUS_T oxel_logShutdown(void)
{
    oxel_logInitDone.store(OXEL_FALSE);
    if (oxel_logMtx != nullptr) {
        oxel_lockDelete(oxel_logMtx);
    }
    return OXEL_OK;
}

// The caller must hold oxel_logMtx, which guards the buffer and mPrintActive; a call made while a
// line is being built returns without output.
void oxel_logPrintFmt(uint8_t level, const char* strFunc, unsigned line, const char* strFormat, ...)
{
    if (oxel_logInitDone.load() != OXEL_TRUE || mPrintActive || strFormat == nullptr) {
        return;
    }
    mPrintActive = true;
    static constexpr char letters[] = "EWIUD";
    int bit = 0;
    // The highest set bit picks the letter: level 16 gives bit 4 and 'D', 12 gives bit 3 and 'U',
    // and 0 keeps bit 0 and 'E'.
    for (int b = 4; b >= 0; b--) {
        if ((level & (1u << b)) != 0) {
            bit = b;
            break;
        }
    }
    constexpr int size = static_cast<int>(OXEL_CONFIG_LOGGING_BUFFER_SIZE);
    const int prefix = std::snprintf(oxel_logBuf, size, "[%c|%s:%u] ", letters[bit],
                                       strFunc != nullptr ? strFunc : "", line);
    // snprintf returns the length it wanted, so a value of size or more means a truncated prefix.
    // The prefix "[E|main:42] " takes 12 of 128 bytes, which leaves room for 115 characters and
    // the terminator.
    if (prefix > 0 && prefix < size) {
        va_list args;
        va_start(args, strFormat);
        const int text = std::vsnprintf(oxel_logBuf + prefix, static_cast<size_t>(size - prefix), strFormat, args);
        va_end(args);
        // Dropped, not cut short, when empty or too long for the line.
        if (text > 0 && text < size - prefix) {
            size_t len = static_cast<size_t>(prefix + text);
            // Testing '\n' before '\r' removes a trailing "\r\n" completely.
            if (len > 0 && oxel_logBuf[len - 1] == '\n') {
                oxel_logBuf[--len] = '\0';
            }
            if (len > 0 && oxel_logBuf[len - 1] == '\r') {
                oxel_logBuf[--len] = '\0';
            }
            oxel_lmLogLegacy(level, oxel_logBuf, static_cast<uint32_t>(len));
        }
    }
    mPrintActive = false;
}

void oxel_logSetLevel(uint8_t level)
{
    oxel_logLevel.store(level);
}

void oxel_logDbgSublevelSet(uint8_t sublevel)
{
    oxel_logDbgSublevel.store(sublevel);
}

void oxel_logModuleEnableAll(void)
{
    moduleSetAll(1);
}

void oxel_logModuleDisableAll(void)
{
    moduleSetAll(0);
}

void oxel_logModuleEnable(OXEL_ID_T module)
{
    moduleSet(module, 1);
}

void oxel_logModuleDisable(OXEL_ID_T module)
{
    moduleSet(module, 0);
}

OXEL_BOOL_T oxel_logModuleIsEnabled(OXEL_ID_T module)
{
    if (oxel_logInitDone.load(std::memory_order_acquire) != OXEL_TRUE || oxel_logIdEnabledArray == nullptr) {
        return OXEL_FALSE;
    }
    // With all modules on or all off the count decides without a search, so a module that has no
    // slot reads as enabled in the first case and disabled otherwise.
    const uint32_t cnt = oxel_logIdEnabledCnt.load(std::memory_order_relaxed);
    if (cnt == 0) {
        return OXEL_FALSE;
    }
    if (cnt == OXEL_MODULES_CNT) {
        return OXEL_TRUE;
    }
    const int idx = moduleIndex(module);
    if (idx < 0) {
        return OXEL_FALSE;
    }
    return oxel_logIdEnabledArray[idx].load(std::memory_order_relaxed) != 0 ? OXEL_TRUE : OXEL_FALSE;
}
