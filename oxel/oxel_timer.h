// Timers: single-shot and periodic, low and high priority.
#pragma once

#include "oxel_types.h"

OXEL_STATUS_T oxel_timerInitPre(void);
