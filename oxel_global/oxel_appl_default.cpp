// Default application hooks; an application's own definitions replace them.
#include "oxel_includes.h"

__attribute__((weak)) OXEL_STATUS_T appl_init(void)
{
    return OXEL_OK;
}

__attribute__((weak)) OXEL_STATUS_T appl_setup(void)
{
    return OXEL_OK;
}

__attribute__((weak)) void appl_loop(void) {}
