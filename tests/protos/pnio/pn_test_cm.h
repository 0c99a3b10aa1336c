// Helpers of the stack's tests that use the configuration manager.
#pragma once

#include "pn_test_support.h"

#include "oxel_cm.h"
#include "oxel_queue.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"

// The configuration manager with module 27 laid out, as stages 9 to 18 leave
// it when no stored image is loaded.
inline void pnTestCmUp()
{
    pnTestFrameworkUp();
    ASSERT_EQ(oxel_cmInitLock(), OXEL_OK);
    ASSERT_EQ(PN_oxelCmModReg(), OXEL_OK);
    ASSERT_EQ(oxel_cmInit(), OXEL_OK);
    ASSERT_EQ(PN_oxelCmModAdd(), OXEL_OK);
    ASSERT_EQ(oxel_cmInitNvs(), OXEL_OK);
}

// As above, with the buffer pools the stack requests its buffers from.
inline void pnTestStackUp()
{
    pnTestFrameworkUp();
    ASSERT_EQ(oxel_cmInitLock(), OXEL_OK);
    ASSERT_EQ(PN_oxelCmModReg(), OXEL_OK);
    ASSERT_EQ(oxel_queueCmModReg(), OXEL_OK);
    ASSERT_EQ(oxel_cmInit(), OXEL_OK);
    ASSERT_EQ(PN_oxelCmModAdd(), OXEL_OK);
    ASSERT_EQ(oxel_queueCmModAdd(), OXEL_OK);
    ASSERT_EQ(oxel_cmInitNvs(), OXEL_OK);
    ASSERT_EQ(oxel_queuePoolInit(), OXEL_OK);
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
