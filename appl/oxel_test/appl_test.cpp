// A small application for tests: it starts the framework, passes the main
// loop and reports that it is running.
#define OXEL_ID OXEL_ID_APPL
#include "oxel_includes.h"
#include "appl_test_net.h"

#include <cstdio>

namespace {
std::atomic<uint32_t> mCntLoop{0};
}

OXEL_STATUS_T appl_init(void)
{
    return appl_testNetInit();
}

OXEL_STATUS_T appl_setup(void)
{
    const OXEL_STATUS_T res = appl_testNetSetup();
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    std::printf("test application ready\n");
    return OXEL_OK;
}

void appl_loop(void)
{
    // One notice after the first 100 passes shows the main loop runs.
    if (mCntLoop.fetch_add(1) == 100) {
        std::printf("test application: main loop running\n");
    }
}
