// Utilities: checksums, pseudo-random numbers, hex dump.
#pragma once

#include "oxel_types.h"

OXEL_STATUS_T oxel_utilInitPre(void);
