#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_rpc.h"

void PN_rpcLoop(PN_INSTANCE_T*, OXEL_TIMESTAMP_T)
{
}

void RPC_shutdown(PN_INSTANCE_T*)
{
}
