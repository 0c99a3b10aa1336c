// Board support of the Linux target.
#pragma once

#include "oxel_types.h"

// Button simulator, started by the option "-b".
OXEL_STATUS_T oxel_targetBsimInit(void);
