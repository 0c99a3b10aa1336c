// A small application for the stack's end-to-end tests: it creates one stack
// instance on top of the framework, the way the application interface will,
// and turns on debug text so the dispatch of frames shows in the log.
#define OXEL_ID OXEL_ID_APPL
#include "oxel_includes.h"
#include "oxel_inst.h"
#include "oxel_pnio_firewall.h"
#include "pn_oxel.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"

#include <cstdio>

OXEL_STATUS_T appl_init(void)
{
    return PN_oxelCmInitPre();
}

OXEL_STATUS_T appl_setup(void)
{
    OXEL_INSTANCE_LIST_T* pList = nullptr;
    OXEL_STATUS_T res = oxel_instListNew(&pList, OXEL_ID_PNIO);
    OXEL_PNIO_T* pHandle = nullptr;
    if (OXEL_RES_OK(res)) {
        res = oxel_pnioNew(&pHandle, 0, nullptr);
    }
    if (OXEL_RES_ERR(res)) {
        std::printf("stack test application: set-up failed: %x\n", res);
        return res;
    }
    oxel_logSetLevel(OXEL_DBG_ALL);
    std::printf("stack test application ready\n");
    return OXEL_OK;
}

void appl_loop(void) {}
