// Brings the network variables into start-up: the table's size is reported in one stage and its
// rows are placed in a later one, together with a virtual commit variable.
#define OXEL_ID OXEL_ID_NET
#include "oxel_includes.h"
#include "oxel_cm.h"
#include "oxel_net.h"

namespace {

OXEL_CM_VARLIST(mCmVarsNet, OXEL_CM_NET_VARS);
OXEL_CM_MODDEF_T mCmModDefNet = {OXEL_ID_NET};
OXEL_STAGE_HANDLER_T mStageNetCmModReg;
OXEL_STAGE_HANDLER_T mStageNetCmModAdd;

} // namespace

OXEL_STATUS_T oxel_netRegCmVars(void)
{
    OXEL_STATUS_T res = oxel_mainStageReg(OXEL_STAGE_CM_MOD_REG, &mStageNetCmModReg, OXEL_STAGE_INIT, oxel_netCmModReg);
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_CM_MOD_ADD, &mStageNetCmModAdd, OXEL_STAGE_INIT, oxel_netCmModAdd);
    }
    return res;
}

OXEL_STATUS_T oxel_netCmModReg(void)
{
    return oxel_cmRegModule(mCmVarsNet);
}

OXEL_STATUS_T oxel_netCmModAdd(void)
{
    const OXEL_STATUS_T res = oxel_cmAddModule(&mCmModDefNet, mCmVarsNet, nullptr, nullptr, nullptr);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // Writing the commit variable runs oxel_netCmIpCb, so the address settings can be written one
    // by one first.
    return oxel_cmRegVarVirtual(OXEL_ID_NET, NET_CM_VAR_COMMIT, OXEL_CM_UINT8, 1, nullptr, oxel_netCmIpCb);
}
