// Log emitter: renders binary log records into text for the registered
// emitters (the console on this target), in the main loop or as a dump.
#pragma once

#include "oxel_types.h"

struct OXEL_LM_EMIT_EMITTER_T;
struct OXEL_LM_DB_ENTRY_T;
struct OXEL_LM_READER_T;
using OXEL_LM_EMIT_FUNC_T = OXEL_STATUS_T (*)(OXEL_LM_EMIT_EMITTER_T* pHdlEmit);
// strData is not zero-terminated within len.
using OXEL_LM_EMIT_DATA_FUNC_T = OXEL_STATUS_T (*)(OXEL_LM_EMIT_EMITTER_T* pHdlEmit, const char* strData,
                                                   uint32_t len);

constexpr uint32_t OXEL_LM_EMIT_MB_SIZE = 256;
constexpr uint32_t OXEL_LM_EMIT_EB_SIZE = 512;
constexpr uint32_t OXEL_CONFIG_LM_EMIT_LIMITER = 5;

struct OXEL_LM_EMIT_EMITTER_T {
    OXEL_LM_EMIT_EMITTER_T* pNext;
    uint32_t id;
    OXEL_BOOL_T flgEnabled;
    OXEL_LM_EMIT_FUNC_T fnctOpen;
    OXEL_LM_EMIT_FUNC_T fnctStart;
    OXEL_LM_EMIT_DATA_FUNC_T fnctData;
    OXEL_LM_EMIT_FUNC_T fnctEnd;
    OXEL_LM_EMIT_FUNC_T fnctIdle;
    void* pData;
    // The record being rendered, set before fnctStart; NULL for the notice
    // that replaces a record too large to render.
    const uint8_t* pLogRaw;
    uint32_t lenLogRaw;
    const OXEL_LM_DB_ENTRY_T* pDbEntry;
};

OXEL_STATUS_T oxel_lmEmitInitPre(void);
OXEL_STATUS_T oxel_lmEmitInitPost(void);
OXEL_STATUS_T oxel_lmEmitEmitterReg(OXEL_LM_EMIT_EMITTER_T** ppHdlEmitter, OXEL_LM_EMIT_FUNC_T fnctOpen,
                                    OXEL_LM_EMIT_FUNC_T fnctStart, OXEL_LM_EMIT_DATA_FUNC_T fnctData,
                                    OXEL_LM_EMIT_FUNC_T fnctEnd, OXEL_LM_EMIT_FUNC_T fnctIdle, void* pData);
void oxel_lmEmitEmergencySet(OXEL_LM_EMIT_EMITTER_T* pEmit);
void oxel_lmEmitEmergencyEnable(void);
OXEL_STATUS_T oxel_lmEmitReaderCb(OXEL_LM_READER_T* pHdlReader);
OXEL_STATUS_T oxel_lmEmitAllIdle(void);
// pCnt selects the parameter (0: first, 1: second) of the record of lenLmEntry bytes.
OXEL_STATUS_T oxel_lmEmitParameter(const OXEL_LM_DB_ENTRY_T* dbEntry, uint32_t pCnt, const uint8_t* pLmEntry,
                                   uint32_t lenLmEntry);
void oxel_lmEmitLoop(void);
// OXEL_ERR_BUSY when another thread is emitting right now (nothing printed;
// the caller may retry), OXEL_ERR_NOT_INITIALIZED before the log manager runs.
OXEL_STATUS_T oxel_lmEmitLogDump(void);
OXEL_STATUS_T oxel_lmEmitEarly(void);
