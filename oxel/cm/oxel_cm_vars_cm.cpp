// Brings the configuration module's own variables into start-up. One stage handler reports the
// table's size, the other places its rows and adds a virtual variable whose change hook calls
// oxel_cmSave. The size has to be reported before oxel_cmInit, the rows added after it.
#define OXEL_ID OXEL_ID_CM
#include "oxel_includes.h"
#include "oxel_cm.h"

namespace {

OXEL_CM_VARLIST(mCmVarsCm, OXEL_CM_CM_VARS);
OXEL_CM_MODDEF_T mCmModDef = {OXEL_ID_CM};
OXEL_STAGE_HANDLER_T mStageCmModReg;
OXEL_STAGE_HANDLER_T mStageCmModAdd;

} // namespace

OXEL_STATUS_T oxel_cmRegCmVars(void)
{
    OXEL_STATUS_T res = oxel_mainStageReg(OXEL_STAGE_CM_MOD_REG, &mStageCmModReg, OXEL_STAGE_INIT, oxel_cmCmModReg);
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_CM_MOD_ADD, &mStageCmModAdd, OXEL_STAGE_INIT, oxel_cmCmModAdd);
    }
    return res;
}

OXEL_STATUS_T oxel_cmCmModReg(void)
{
    return oxel_cmRegModule(mCmVarsCm);
}

OXEL_STATUS_T oxel_cmCmModAdd(void)
{
    const OXEL_STATUS_T res = oxel_cmAddModule(&mCmModDef, mCmVarsCm, nullptr, nullptr, nullptr);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    return oxel_cmRegVarVirtual(OXEL_ID_CM, CM_CM_VAR_SAVE, OXEL_CM_UINT8, 1, nullptr, oxel_cmCmSave);
}

// Any value written to the save variable saves; the value itself is not kept.
OXEL_STATUS_T oxel_cmCmSave(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar)
{
    UNUSEDARG(modId);
    UNUSEDARG(varId);
    OXEL_HALT_IF_NULL(pVar);
    // Reset before saving; the result of the save goes back to the writer as the hook's result.
    OXEL_CM_SETVAR_UINT8(pVar, 0);
    return oxel_cmSave();
}
