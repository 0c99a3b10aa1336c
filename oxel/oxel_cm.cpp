#include "oxel_includes.h"
#include "oxel_cm.h"

// Stand-in until the module is built: registers nothing.
OXEL_STATUS_T oxel_cmInitPre(void)
{
    return OXEL_OK;
}
