// Declaration of the framework's timestamp, written against its published
// interface until oxel_timer.h provides it; this file goes away when it does.
#pragma once

#include "oxel_types.h"

OXEL_TIMESTAMP_T oxel_timerTsGet(void);
