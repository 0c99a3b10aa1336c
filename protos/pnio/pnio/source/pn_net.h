// IP configuration of the stack: stand-in until the module is built; its start-up and loop
// steps do nothing and succeed, so the stack's start-up order runs through.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

IOD_STATUS_T PN_netInit(PN_INSTANCE_T* pPnio);
