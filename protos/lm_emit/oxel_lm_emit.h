// Log emitter: renders binary log records into text for the registered
// emitters (the console on this target), in the main loop or as a dump.
#pragma once

#include "oxel_types.h"

struct OXEL_LM_EMIT_EMITTER_T;
struct OXEL_LM_DB_ENTRY_T;
using OXEL_LM_EMIT_FUNC_T = OXEL_STATUS_T (*)(OXEL_LM_EMIT_EMITTER_T* pHdlEmit);
using OXEL_LM_EMIT_DATA_FUNC_T = OXEL_STATUS_T (*)(OXEL_LM_EMIT_EMITTER_T* pHdlEmit, const char* strData,
                                                   uint32_t len);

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
OXEL_STATUS_T oxel_lmEmitAllIdle(void);
void oxel_lmEmitLoop(void);
void oxel_lmEmitLogDump(void);
void oxel_lmEmitEarly(void);
