// One stack instance as the application's set-up finds it before PN_new:
// the framework through its Ethernet stage in the test's own network
// namespace, the stack's instance list, and the application's handle with
// its zero-filled stack instance linked to it, as oxel_pnioNew links them.
// Below, the same instance on a framework started whole.
#pragma once

#include "pn_test_cm.h"
#include "pn_test_eth.h"

#include "oxel_inst.h"
#include "oxel_main.h"
#include "oxel_net.h"
#include "oxel_test_netns.h"
#include "pn_dcp.h"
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

// ---------------------------------------------------------------------------
// One stack instance on a framework started whole (oxel_testFrameworkStart,
// with the test file's appl_init calling oxel_pnioInit).

// Such a test runs in a network namespace of its own.
class PnTestRunningStack : public testing::Test {
protected:
    void SetUp() override { OXEL_TEST_NETNS_ENTER(); }
};

// appl_setup's part: the tests' main-loop step (oxel_testOnMain) and the
// application's instance with id 0.
inline OXEL_STATUS_T pnTestApplSetup(OXEL_PNIO_FUNC_CB_T pCb)
{
    const OXEL_STATUS_T res = oxel_mainLoopReg(oxel_testMainLoopStep);
    OXEL_PNIO_T* pHandle = nullptr;
    return OXEL_RES_OK(res) ? oxel_pnioNew(&pHandle, 0, pCb) : res;
}

// The stack instance behind the application's instance 0.
inline PN_INSTANCE_T* pnTestRunningStack()
{
    OXEL_PNIO_T* pHandle = nullptr;
    EXPECT_EQ(oxel_pnioInstGetById(&pHandle, 0), OXEL_OK);
    return (pHandle != nullptr) ? pHandle->pInstLocal.load() : nullptr;
}

// An address change as DCP makes it, on the main loop: marked as the stack's
// own just before.
inline OXEL_STATUS_T pnTestStackIpSet(uint32_t ip, uint32_t mask, uint32_t gw, OXEL_BOOL_T flgTemp)
{
    return oxel_testOnMain([=] {
        pnTestRunningStack()->dcp.idIpSrc = PN_DCP_IP_SRC_INT;
        return oxel_netIpSet(ip, mask, gw, flgTemp);
    });
}
