// Configuration variables and modules.
#pragma once

#include "oxel_types.h"

OXEL_STATUS_T oxel_cmInitPre(void);
