// Network channels and IPv4 settings.
#pragma once

#include "oxel_types.h"

OXEL_STATUS_T oxel_netInitPre(void);
