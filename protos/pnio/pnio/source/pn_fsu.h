// Fast start-up: stand-in until the module is built; its start-up and loop
// steps do nothing and succeed, so the stack's start-up order runs through.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

struct PN_INSTANCE_FSU_T {
    uint32_t reserved;
};

IOD_STATUS_T PN_fsuInit(PN_INSTANCE_T* pPnio);
void PN_fsuSmDcpHello(PN_INSTANCE_T* pPnio);
