#include "oxel_includes.h"
#include "oxel_task.h"

// Stand-in until the module is built: registers nothing.
OXEL_STATUS_T oxel_taskInitPre(void)
{
    return OXEL_OK;
}
