#include "oxel_includes.h"
#include "oxel_timer.h"

// Stand-in until the module is built: registers nothing.
OXEL_STATUS_T oxel_timerInitPre(void)
{
    return OXEL_OK;
}
