// Ethernet media interface.
#pragma once

#include "oxel_types.h"

OXEL_STATUS_T oxel_ethInitPre(void);
