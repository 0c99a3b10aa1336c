// Tasks: named threads whose body runs again and again.
#pragma once

#include "oxel_types.h"

OXEL_STATUS_T oxel_taskInitPre(void);
