#include "oxel_includes.h"
#include "oxel_net.h"

// Stand-in until the module is built: registers nothing.
OXEL_STATUS_T oxel_netInitPre(void)
{
    return OXEL_OK;
}
