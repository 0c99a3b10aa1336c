#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_net.h"

IOD_STATUS_T PN_netInit(PN_INSTANCE_T*)
{
    return IOD_OK;
}
