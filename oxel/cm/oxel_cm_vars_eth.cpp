// Brings the Ethernet variables into start-up through two stage handlers: the first reports the
// table's size, the second places the rows and then registers the link reports as virtual
// variables.
#define OXEL_ID OXEL_ID_ETH
#include "oxel_includes.h"
#include "oxel_cm.h"
#include "oxel_mi_eth.h"

namespace {

OXEL_CM_VARLIST(mCmVarsEth, OXEL_ETH_CM_VARS);
OXEL_CM_MODDEF_T mCmModDefEth = {OXEL_ID_ETH};
OXEL_STAGE_HANDLER_T mStageEthCmModReg;
OXEL_STAGE_HANDLER_T mStageEthCmModAdd;

// Read-only link reports: no validator, no hook.
constexpr uint32_t mVirtIds[] = {ETH_CM_VAR_LINK, ETH_CM_VAR_SPEED, ETH_CM_VAR_DUPLEX, ETH_CM_VAR_PORTCNT};

} // namespace

OXEL_STATUS_T oxel_ethRegCmVars(void)
{
    OXEL_STATUS_T res = oxel_mainStageReg(OXEL_STAGE_CM_MOD_REG, &mStageEthCmModReg, OXEL_STAGE_INIT, oxel_ethCmModReg);
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_CM_MOD_ADD, &mStageEthCmModAdd, OXEL_STAGE_INIT, oxel_ethCmModAdd);
    }
    return res;
}

OXEL_STATUS_T oxel_ethCmModReg(void)
{
    return oxel_cmRegModule(mCmVarsEth);
}

OXEL_STATUS_T oxel_ethCmModAdd(void)
{
    OXEL_STATUS_T res = oxel_cmAddModule(&mCmModDefEth, mCmVarsEth, nullptr, nullptr, nullptr);
    // The result is tested before each registration, so a failed module add or variable ends the
    // loop and is returned; variables registered earlier stay in the list.
    for (uint32_t id : mVirtIds) {
        if (OXEL_RES_ERR(res)) {
            break;
        }
        res = oxel_cmRegVarVirtual(OXEL_ID_ETH, id, OXEL_CM_UINT32, sizeof(uint32_t), nullptr, nullptr);
    }
    return res;
}
