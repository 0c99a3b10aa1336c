// Record read and write services: stand-in until the module is built; its start-up and loop
// steps do nothing and succeed, so the stack's start-up order runs through.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

struct PN_INSTANCE_RECDATA_T {
    uint32_t reserved;
};

// Clears the port data parameters (DCP factory reset).
IOD_STATUS_T PN_recPDPortDataReset(PN_INSTANCE_T* pPnio);
IOD_STATUS_T RD_init(PN_INSTANCE_T* pPnio);
