#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_crt.h"

IOD_STATUS_T CD_init(PN_INSTANCE_T*)
{
    return IOD_OK;
}
