#include "oxel_includes.h"
#include "oxel_queue.h"

// Stand-in until the module is built: registers nothing.
OXEL_STATUS_T oxel_queuePoolInitPre(void)
{
    return OXEL_OK;
}
