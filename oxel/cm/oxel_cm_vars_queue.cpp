// Brings the queue variables into start-up: one stage handler reports the table's size for the
// configuration image, the other places the rows in it. Each registration runs only if the one
// before succeeded, and no virtual variables are added.
#define OXEL_ID OXEL_ID_MEM
#include "oxel_includes.h"
#include "oxel_cm.h"
#include "oxel_queue.h"

namespace {

OXEL_CM_VARLIST(mCmVarsQueue, OXEL_QUEUE_CM_VARS);
OXEL_CM_MODDEF_T mCmModDefQueue = {OXEL_ID_QUEUE};
OXEL_STAGE_HANDLER_T mStageQueueCmModReg;
OXEL_STAGE_HANDLER_T mStageQueueCmModAdd;

} // namespace

OXEL_STATUS_T oxel_queueRegCmVars(void)
{
    OXEL_STATUS_T res =
        oxel_mainStageReg(OXEL_STAGE_CM_MOD_REG, &mStageQueueCmModReg, OXEL_STAGE_INIT, oxel_queueCmModReg);
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_CM_MOD_ADD, &mStageQueueCmModAdd, OXEL_STAGE_INIT, oxel_queueCmModAdd);
    }
    return res;
}

OXEL_STATUS_T oxel_queueCmModReg(void)
{
    return oxel_cmRegModule(mCmVarsQueue);
}

OXEL_STATUS_T oxel_queueCmModAdd(void)
{
    return oxel_cmAddModule(&mCmModDefQueue, mCmVarsQueue, nullptr, nullptr, nullptr);
}
