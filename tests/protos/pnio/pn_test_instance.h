// One stack instance as the application's set-up finds it before PN_new:
// the framework through its Ethernet stage in the test's own network
// namespace, the stack's instance list, and the application's handle with
// its zero-filled stack instance linked to it, as oxel_pnioNew links them.
#pragma once

#include "pn_test_cm.h"
#include "pn_test_eth.h"

#include "oxel_inst.h"
#include "pn_oxel.h"
#include "pn_pnio.h"

struct PnTestInstance {
    OXEL_PNIO_T* pHandle = nullptr;
    PN_INSTANCE_T* pPnio = nullptr;
};

// The handle and its instance, once the framework is up.
inline OXEL_STATUS_T pnTestInstanceNew(PnTestInstance* pInst)
{
    OXEL_INSTANCE_LIST_T* pList = nullptr;
    OXEL_STATUS_T res = oxel_instListNew(&pList, OXEL_ID_PNIO);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    res = oxel_instNew(&pInst->pHandle, sizeof(OXEL_PNIO_T), OXEL_ID_PNIO, 0, "PROFINET Device Stack");
    if (res != OXEL_OK) {
        return res;
    }
    res = oxel_memCalloc(&pInst->pPnio, sizeof(PN_INSTANCE_T));
    if (res != OXEL_OK) {
        return res;
    }
    pInst->pHandle->pInstLocal = pInst->pPnio;
    return OXEL_OK;
}

// The whole bring-up; regEth registers the Ethernet adapter and the media
// interface first (the stack binds to Ethernet first thing): by default the
// fake adapter of pn_test_eth.h.
inline OXEL_STATUS_T pnTestInstanceUp(PnTestInstance* pInst, void (*regEth)() = PnTestEth::reg)
{
    regEth();
    pnTestStackUp();
    PnTestEth::up();
    return pnTestInstanceNew(pInst);
}
