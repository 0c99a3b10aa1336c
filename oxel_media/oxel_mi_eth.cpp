#include "oxel_includes.h"
#include "oxel_mi_eth.h"

// Stand-in until the module is built: registers nothing.
OXEL_STATUS_T oxel_ethInitPre(void)
{
    return OXEL_OK;
}
