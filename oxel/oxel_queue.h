// Network buffers, pools and queues.
#pragma once

#include "oxel_types.h"

OXEL_STATUS_T oxel_queuePoolInitPre(void);
