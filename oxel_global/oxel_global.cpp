// The global start-up hook: the last pre-init function, free for a product
// to fill; this system needs nothing there.
#define OXEL_ID OXEL_ID_MAIN
#include "oxel_includes.h"

OXEL_STATUS_T oxel_globInit(void)
{
    return OXEL_OK;
}
