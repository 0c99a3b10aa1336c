#define OXEL_ID OXEL_ID_CM
#include "oxel_includes.h"
#include "oxel_cm.h"

#include <cstring>

// Stand-in until the stored image is built: nothing is loaded or saved, so
// every start runs on the empty defaults.

OXEL_STATUS_T oxel_cmInitNvs(void)
{
    const OXEL_STATUS_T res = oxel_cmLoad();
    if (OXEL_RES_ERR(res)) {
        oxel_cmStateGet()->flgValDefault.store(OXEL_TRUE);
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_cmLoad(void)
{
    OXEL_LOCK_GUARD_T guard(oxel_cmStateGet()->pLckVarTable);
    (void)oxel_cmRebuildVars();
    return OXEL_ERR_UNSUPPORTED;
}

// The layout of stage 17 is already the empty default; only the version
// needs its value.
OXEL_STATUS_T oxel_cmRebuildVars(void)
{
    const uint32_t version = OXEL_CM_VERSION;
    return oxel_cmSetVarValue(OXEL_ID_CM, CM_CM_VAR_VERSION, &version, sizeof(version), OXEL_FALSE, nullptr);
}

OXEL_STATUS_T oxel_cmSaveImpl(void)
{
    return OXEL_ERR_UNSUPPORTED;
}

OXEL_STATUS_T oxel_cmTmpSet(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar, uint32_t* pSizeNew)
{
    *pSizeNew = 0;
    std::memset(oxel_cmVarData(pVar), 0, pVar->totalSize);
    oxel_lmLog(OXEL_ID_CM, 107, 107, 4, 4, OXEL_LOG_SEV_INFO, "tmp var cleared: $1, $2");
    oxel_lmLogParamUINT32(modId);
    oxel_lmLogParamUINT32(varId);
    oxel_lmLogFinish();
    oxel_lmLog(OXEL_ID_CM, 108, 108, 1, 0, OXEL_LOG_SEV_INFO, "    : ($1)");
    oxel_lmLogParamSTRING0(" ");
    oxel_lmLogFinish();
    return OXEL_OK;
}

OXEL_STATUS_T oxel_cmLoadCustom(void)
{
    return OXEL_OK;
}

OXEL_STATUS_T oxel_cmSaveCustom(void)
{
    return OXEL_OK;
}

OXEL_STATUS_T oxel_cmSaveCmfs(void)
{
    return OXEL_ERR_UNSUPPORTED;
}
