// Configuration module 35: the log read out through variables. A client
// writes 0xFFFF to the count variable, reads the count and the read buffer,
// and repeats until the count is 0; writing 0 starts again at the oldest
// message.
#define OXEL_ID OXEL_ID_LOG
#include "oxel_includes.h"
#include "oxel_cm.h"
#include "oxel_mi_eth.h"
#include "oxel_queue.h"

namespace {

// One stored row is needed although the rest is virtual: a slot whose varCnt stays 0 counts as
// free, so the next oxel_cmAddModule would take it over and lookups of this module would fail.
#define OXEL_LM_CM_VARS(ROW) ROW(LM_CM_VAR_VERSION, OXEL_CM_UINT8, 1, nullptr, nullptr)
OXEL_CM_VARLIST(mCmVarsLm, OXEL_LM_CM_VARS);
// Lookups use the variable id as the row index, so the single row has to have id 0.
static_assert(LM_CM_VAR_VERSION == 0);
OXEL_CM_MODDEF_T mCmModDefLm = {OXEL_ID_LM};
OXEL_STAGE_HANDLER_T mStageLmCmModReg;
OXEL_STAGE_HANDLER_T mStageLmCmModAdd;

struct VIRT_VAR_T {
    uint32_t varId;
    OXEL_CM_DATATYPE_T type;
    uint32_t size;
    oxel_cm_changed changed;
};
// These have no place in the configuration image; each gets its own storage in oxel_lmCmModAdd. An
// entry with a hook acts when it is written, the others just hold data.
const VIRT_VAR_T mVirtVars[] = {
    {LM_CM_VAR_READBUFFER, OXEL_CM_GENERIC, LM_CM_READBUFFER_SIZE, nullptr},
    {LM_CM_VAR_CNT, OXEL_CM_UINT16, 2, LM_onLogAccess},
    {LM_CM_VAR_EXLOG_READBUFFER, OXEL_CM_GENERIC, 128, nullptr},
    {LM_CM_VAR_EXLOG_CNT, OXEL_CM_UINT16, 2, LM_exLogAccess},
    {LM_CM_VAR_EXLOG_SIZE, OXEL_CM_UINT32, 4, nullptr},
    {LM_CM_VAR_EXLOG_USAGE, OXEL_CM_UINT8, 1, nullptr},
    {LM_CM_VAR_EXLOG_ERASE, OXEL_CM_UINT8, 1, LM_exLogErase},
};

// Taken on the first read-out and kept; used under the variable lock.
OXEL_BUFFER_T* pBufLmLog = nullptr;

} // namespace

OXEL_STATUS_T oxel_lmRegCmVars(void)
{
    OXEL_STATUS_T res = oxel_mainStageReg(OXEL_STAGE_CM_MOD_REG, &mStageLmCmModReg, OXEL_STAGE_INIT, oxel_lmCmModReg);
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_CM_MOD_ADD, &mStageLmCmModAdd, OXEL_STAGE_INIT, oxel_lmCmModAdd);
    }
    return res;
}

OXEL_STATUS_T oxel_lmCmModReg(void)
{
    return oxel_cmRegModule(mCmVarsLm);
}

OXEL_STATUS_T oxel_lmCmModAdd(void)
{
    OXEL_STATUS_T res = oxel_cmAddModule(&mCmModDefLm, mCmVarsLm, nullptr, nullptr, nullptr);
    for (const VIRT_VAR_T& v : mVirtVars) {
        if (OXEL_RES_ERR(res)) {
            break;
        }
        res = oxel_cmRegVarVirtual(OXEL_ID_LM, v.varId, v.type, v.size, nullptr, v.changed);
    }
    return res;
}

// Change hook of the count variable, which serves both ways: it brings in the command and takes
// back the number of bytes placed in the read buffer variable.
OXEL_STATUS_T LM_onLogAccess(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar)
{
    UNUSEDARG(modId);
    UNUSEDARG(varId);
    OXEL_CM_VAR_T* pCmCntVar = pVar;
    OXEL_HALT_IF_NULL(pCmCntVar);
    OXEL_ASSERT(pCmCntVar->totalSize >= sizeof(uint16_t));
    if (pBufLmLog == nullptr) {
        OXEL_STATUS_T res = oxel_queuePoolGetBuf(&pBufLmLog, oxel_miEthMtuGet(), OXEL_ID_LM);
        if (OXEL_RES_ERR(res)) {
            return res;
        }
    }
    OXEL_CM_VAR_T* pCmBufVar = nullptr;
    OXEL_STATUS_T res = oxel_cmGetVarById(OXEL_ID_LM, LM_CM_VAR_READBUFFER, &pCmBufVar);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    uint16_t cmd = 0;
    // Has to be read before the byte count overwrites it below.
    OXEL_CM_GETVAR_UINT16(pCmCntVar, cmd);
    uint8_t piece[LM_CM_READBUFFER_SIZE];
    uint16_t cntBytes = 0;
    res = oxel_lmReadPiece(cmd, pBufLmLog->ptrData, pBufLmLog->bufSize, piece, sizeof(piece), &cntBytes);
    // A command other than LM_READ_NEXT delivers no data, so both variables stay as they are and
    // the count variable still holds the command.
    if (OXEL_RES_ERR(res) || cmd != LM_READ_NEXT) {
        return res;
    }
    OXEL_ASSERT(pCmBufVar->totalSize >= cntBytes);
    // A generic value carries its own length, so a short piece is not padded up to
    // LM_CM_READBUFFER_SIZE.
    OXEL_CM_SETVAR_GENERIC(pCmBufVar, piece, cntBytes);
    OXEL_CM_SETVAR_UINT16(pCmCntVar, cntBytes);
    return OXEL_OK;
}

// Answers a write of any value with an error; oxel_cmSetVarValue has stored the value by the time
// a change hook runs.
OXEL_STATUS_T LM_exLogAccess(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar)
{
    UNUSEDARG(modId);
    UNUSEDARG(varId);
    UNUSEDARG(pVar);
    return OXEL_ERR_UNSUPPORTED;
}

OXEL_STATUS_T LM_exLogErase(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar)
{
    UNUSEDARG(modId);
    UNUSEDARG(varId);
    UNUSEDARG(pVar);
    return OXEL_ERR_UNSUPPORTED;
}
