#include "oxel_includes.h"
#include "oxel_util.h"

// Stand-in until the module is built: registers nothing.
OXEL_STATUS_T oxel_utilInitPre(void)
{
    return OXEL_OK;
}
