#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_lmpm.h"

IOD_STATUS_T LM_init(PN_INSTANCE_T*)
{
    return IOD_OK;
}

void LMPM_shutdown(PN_INSTANCE_T*)
{
}
