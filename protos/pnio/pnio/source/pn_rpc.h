// DCE RPC: stand-in until the module is built; its start-up and loop
// steps do nothing and succeed, so the stack's start-up order runs through.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

struct PN_INSTANCE_RPC_T {
    uint32_t reserved;
};

void PN_rpcLoop(PN_INSTANCE_T* pPnio, OXEL_TIMESTAMP_T ts);
void RPC_shutdown(PN_INSTANCE_T* pPnio);
