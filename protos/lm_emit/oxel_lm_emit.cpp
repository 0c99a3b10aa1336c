#define OXEL_ID OXEL_ID_LM
#include "oxel_includes.h"
#include "oxel_lm_emit.h"

// Stand-in until the emitter is built: the log is printed as it is written,
// so there is nothing to emit or dump.

namespace {
OXEL_LM_EMIT_EMITTER_T* pListEmitter = nullptr;
OXEL_LM_EMIT_EMITTER_T* mpEmitEmergency = nullptr;
} // namespace

OXEL_STATUS_T oxel_lmEmitInitPre(void)
{
    return OXEL_OK;
}
OXEL_STATUS_T oxel_lmEmitInitPost(void)
{
    return OXEL_OK;
}

OXEL_STATUS_T oxel_lmEmitEmitterReg(OXEL_LM_EMIT_EMITTER_T** ppHdlEmitter, OXEL_LM_EMIT_FUNC_T fnctOpen,
                                    OXEL_LM_EMIT_FUNC_T fnctStart, OXEL_LM_EMIT_DATA_FUNC_T fnctData,
                                    OXEL_LM_EMIT_FUNC_T fnctEnd, OXEL_LM_EMIT_FUNC_T fnctIdle, void* pData)
{
    OXEL_LM_EMIT_EMITTER_T* pEmit = nullptr;
    OXEL_STATUS_T res = oxel_memCalloc(&pEmit, sizeof(OXEL_LM_EMIT_EMITTER_T));
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    pEmit->fnctOpen = fnctOpen;
    pEmit->fnctStart = fnctStart;
    pEmit->fnctData = fnctData;
    pEmit->fnctEnd = fnctEnd;
    pEmit->fnctIdle = fnctIdle;
    pEmit->pData = pData;
    OXEL_LL_APPEND(pListEmitter, pEmit);
    if (ppHdlEmitter != nullptr) {
        *ppHdlEmitter = pEmit;
    }
    return OXEL_OK;
}

void oxel_lmEmitEmergencySet(OXEL_LM_EMIT_EMITTER_T* pEmit)
{
    mpEmitEmergency = pEmit;
    if (pEmit != nullptr) {
        pEmit->flgEnabled = OXEL_TRUE;
    }
}

void oxel_lmEmitEmergencyEnable(void) {}
OXEL_STATUS_T oxel_lmEmitAllIdle(void)
{
    return OXEL_OK;
}
void oxel_lmEmitLoop(void) {}
void oxel_lmEmitLogDump(void) {}
void oxel_lmEmitEarly(void) {}
