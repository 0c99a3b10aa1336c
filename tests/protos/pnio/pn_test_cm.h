// Helpers of the stack's tests that use the configuration manager.
#pragma once

#include "pn_test_support.h"

#include "oxel_cm.h"
#include "oxel_queue.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"
#include "oxel_net.h"
#include "oxel_target.h"
#include "oxel_test_netns.h"
#include "oxel_timer.h"

#include <cstdio>
#include <cstdlib>

// The configuration manager with module 27 laid out and the buffer pools,
// as stages 9 to 22 leave them when no stored image is loaded.
inline void pnTestCmUp()
{
    ASSERT_EQ(PN_oxelCmInitPre(), OXEL_OK);
    pnTestFrameworkUp();
}

// Also the IPv4 settings, which the stack restores or clears on the
// interface at start-up: only ever inside a network namespace of the test
// process, on its "eth1".
inline void pnTestStackUp()
{
    const std::string why = oxel_testNetnsEnter();
    if (!why.empty()) {
        std::fprintf(stderr, "stack tests need a network namespace of their own: %s\n", why.c_str());
        std::_Exit(1);
    }
    oxel_targetSetInterface("eth1");
    ASSERT_EQ(oxel_netRegCmVars(), OXEL_OK);
    pnTestCmUp();
    // The RPC channels are opened at the stack's start-up.
    ASSERT_EQ(oxel_netInit(), OXEL_OK);
    // DCP and fast start-up create their timers at the stack's start-up.
    ASSERT_EQ(oxel_timerInit(), OXEL_OK);
}

inline OXEL_CM_VAR_T* pnTestVar(uint32_t varId)
{
    OXEL_CM_VAR_T* pVar = nullptr;
    EXPECT_EQ(oxel_cmGetVarById(OXEL_ID_PNIO, varId, &pVar), OXEL_OK);
    return pVar;
}

inline std::string pnTestVarText(uint32_t varId)
{
    OXEL_CM_VAR_T* pVar = pnTestVar(varId);
    return std::string(reinterpret_cast<const char*>(pVar) + sizeof(OXEL_CM_VAR_T), pVar->curSize);
}
