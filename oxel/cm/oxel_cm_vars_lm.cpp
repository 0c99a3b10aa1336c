#define OXEL_ID OXEL_ID_LOG
#include "oxel_includes.h"

OXEL_STATUS_T oxel_lmRegCmVars(void)
{
    return OXEL_OK;
}

OXEL_STATUS_T oxel_lmPoolBufsReq(uint16_t numBufFixed)
{
    UNUSEDARG(numBufFixed);
    return OXEL_OK;
}
