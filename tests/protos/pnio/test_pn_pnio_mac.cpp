// Stack creation over a fake Ethernet adapter (the seam where a driver meets
// the media interface): the device MAC address seeds the stack, and when it
// cannot be read the creation fails and says so.
#include "pn_includes.h"
#include "oxel_inst.h"
#include "oxel_ma_eth.h"
#include "oxel_mi_eth.h"
#include "pn_oxel.h"
#include "pn_pnio.h"
#include "pn_util.h"

#include "pn_test_instance.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const uint8_t kMac[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
OXEL_STATUS_T gMacResult = OXEL_OK;

OXEL_STATUS_T fakeInit(OXEL_MA_ETH_T*) { return OXEL_OK; }
OXEL_STATUS_T fakeOpen(OXEL_MA_ETH_T*) { return OXEL_OK; }
void fakeSend(OXEL_MA_ETH_T*) {}
OXEL_STATUS_T fakeCmd(OXEL_MA_ETH_T*, uint32_t cmd, OXEL_BOOL_T, uint32_t, void* pArg)
{
    if (cmd != OXEL_ETH_CMD_MAC_ADDR) {
        return OXEL_ERR_UNSUPPORTED;
    }
    if (OXEL_RES_OK(gMacResult)) {
        memcpy(pArg, kMac, sizeof(kMac));
    }
    return gMacResult;
}

int gInits = 0;
IOD_STATUS_T countInit(PN_INSTANCE_T*, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T*)
{
    gInits += (id == IOD_CB_INIT) ? 1 : 0;
    return IOD_OK;
}

class PnPnioMac : public testing::Test {
protected:
    // The device's own adapter in place of the shared fake one.
    static void regEth()
    {
        OXEL_MA_ETH_T* pMa = nullptr;
        ASSERT_EQ(oxel_maEthDrvReg(0, &pMa, fakeInit, fakeOpen, fakeSend, fakeCmd, nullptr), OXEL_OK);
        ASSERT_EQ(oxel_miEthReg(), OXEL_OK);
    }

    void SetUp() override
    {
        PnTestInstance inst;
        ASSERT_EQ(pnTestInstanceUp(&inst, regEth), OXEL_OK);
        mpPnio = inst.pPnio;
    }

    PN_INSTANCE_T* mpPnio = nullptr;
};

TEST_F(PnPnioMac, DeviceAddressSeedsTheStack)
{
    ASSERT_EQ(PN_new(mpPnio, countInit), OXEL_OK);
    uint16_t words[3];
    memcpy(words, kMac, sizeof(kMac));
    EXPECT_EQ(mpPnio->util.randVal, PN_utilCrcFletcher32(words, 3));
    EXPECT_EQ(IOD_isStackInitialized(mpPnio), OXEL_TRUE);
}

// The stack's error must reach the caller as a framework error, and the
// half-made instance must not look ready to the loop or a frame handler.
TEST_F(PnPnioMac, UnreadableAddressFailsTheCreation)
{
    gMacResult = OXEL_ERR_NOT_FOUND;
    pnTestLogStart();
    const OXEL_STATUS_T res = PN_new(mpPnio, countInit);
    const auto lines = pnTestLogTake();
    EXPECT_EQ(res, OXEL_ERROR | OXEL_PNIO_RES_OFS | IOD_GEN_ERR);
    EXPECT_TRUE(OXEL_RES_ERR(res));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].func, "PN_utilInit");
    EXPECT_EQ(lines[lines.size() - 2].text, "Failed to fetch device MAC address.");
    EXPECT_EQ(lines.back().func, "PN_new");
    EXPECT_EQ(lines.back().text, "failed initialize PROFINET util-module");
    EXPECT_EQ(IOD_isStackInitialized(mpPnio), OXEL_FALSE);
    EXPECT_EQ(gInits, 1);
}

} // namespace
