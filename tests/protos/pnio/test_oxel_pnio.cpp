#include "pn_includes.h"
#include "pn_dev.h"
#include "pn_oxel.h"
#include "pn_pnio.h"

#include "oxel_test_support.h"
#include "pn_test_cm.h"
#include "pn_test_eth.h"
#include "pn_test_support.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

std::vector<OXEL_PNIO_CB_ID_T> gIds;
std::vector<OXEL_PNIO_T*> gHandles;

OXEL_STATUS_T applCb(OXEL_PNIO_T* pPnio, OXEL_PNIO_CB_ID_T id, OXEL_PNIO_CB_DATA_T*)
{
    gIds.push_back(id);
    gHandles.push_back(pPnio);
    return OXEL_OK;
}

TEST(OxelPnioNew, RefusedBeforeTheInstanceListExists)
{
    pnTestStackUp();
    OXEL_PNIO_T* pPnio = nullptr;
    EXPECT_EQ(oxel_pnioNew(&pPnio, 0, applCb), 0x800D809Fu);
    EXPECT_EQ(pPnio, nullptr);
}

class OxelPnio : public testing::Test {
protected:
    void SetUp() override
    {
        gIds.clear();
        gHandles.clear();
        PnTestEth::reg();
        pnTestStackUp();
        PnTestEth::up();
        OXEL_INSTANCE_LIST_T* pList = nullptr;
        ASSERT_TRUE(OXEL_RES_OK(oxel_instListNew(&pList, OXEL_ID_PNIO)));
    }

    // These tests run without the network layer, so the framework firewall,
    // started last, finds no channels; the instance is complete before it
    // and is kept, as that failure undoes nothing.
    OXEL_PNIO_T* create(OXEL_PNIO_FUNC_CB_T cb)
    {
        OXEL_PNIO_T* pPnio = nullptr;
        const OXEL_STATUS_T res = oxel_pnioNew(&pPnio, 0, cb);
        EXPECT_TRUE(res == OXEL_OK || res == OXEL_ERR_NOT_FOUND) << std::hex << res;
        return pPnio;
    }
};

TEST_F(OxelPnio, NewLinksHandleAndInstanceAndReportsInit)
{
    OXEL_PNIO_T* pPnio = create(applCb);
    ASSERT_NE(pPnio, nullptr);
    PN_INSTANCE_T* pInst = pPnio->pInstLocal.load();
    ASSERT_NE(pInst, nullptr);
    EXPECT_EQ(pInst->oxel.pInstOxelPnio, pPnio);
    EXPECT_EQ(pInst->pdev.PNA_callback.load(), oxel_pnioCbWrap);
    // The end of initialisation reaches the application through the adapter.
    ASSERT_EQ(gIds.size(), 2u);
    EXPECT_EQ(gIds[0], OXEL_PNIO_CB_ID_NET_IP_SET);
    EXPECT_EQ(gIds[1], OXEL_PNIO_CB_ID_INIT);
    EXPECT_EQ(gHandles[1], pPnio);

    OXEL_PNIO_T* pFound = nullptr;
    EXPECT_EQ(oxel_pnioInstGetById(&pFound, 0), OXEL_OK);
    EXPECT_EQ(pFound, pPnio);
}

TEST_F(OxelPnio, NewWithoutCallbackUsesTheDefault)
{
    OXEL_PNIO_T* pPnio = create(nullptr);
    ASSERT_NE(pPnio, nullptr);
    EXPECT_EQ(pPnio->pInstLocal.load()->pdev.PNA_callback.load(), PNA_callback_default);
}

TEST_F(OxelPnio, ModelCallsReachTheDeviceModel)
{
    OXEL_PNIO_T* pPnio = create(applCb);
    ASSERT_NE(pPnio, nullptr);
    EXPECT_TRUE(OXEL_RES_OK(oxel_pnioSlotNew(pPnio, 0, 1, OXEL_FALSE)));
    EXPECT_TRUE(OXEL_RES_OK(oxel_pnioSubslotNew(pPnio, 0, 1, 1, OXEL_FALSE)));
    EXPECT_TRUE(OXEL_RES_OK(oxel_pnioModNew(pPnio, 0x30)));
    EXPECT_TRUE(OXEL_RES_OK(oxel_pnioSubmodNew(pPnio, 0x30, 1, OXEL_PNIO_MOD_TYPE_INPUT, 64, 0, OXEL_FALSE)));
    EXPECT_TRUE(OXEL_RES_OK(oxel_pnioModPlug(pPnio, 0, 1, 0x30)));
    EXPECT_TRUE(OXEL_RES_OK(oxel_pnioSubmodPlug(pPnio, 0, 1, 1, 0x30, 1)));
    // Plugging an unknown module is an error of the model, carried through.
    EXPECT_TRUE(OXEL_RES_ERR(oxel_pnioModPlug(pPnio, 0, 2, 0x99)));
    EXPECT_TRUE(OXEL_RES_OK(oxel_pnioSubmodPull(pPnio, 0, 1, 1)));
    EXPECT_TRUE(OXEL_RES_OK(oxel_pnioModPull(pPnio, 0, 1)));
    EXPECT_EQ(oxel_pnioSubmodNew(pPnio, 0x30, 2, 4, 1, 1, OXEL_FALSE), OXEL_ERR_PARAM);
}

TEST_F(OxelPnio, CyclicForwardingAndConformanceClass)
{
    OXEL_PNIO_T* pPnio = create(applCb);
    ASSERT_NE(pPnio, nullptr);
    PN_INSTANCE_T* pInst = pPnio->pInstLocal.load();
    EXPECT_EQ(pInst->oxel.varFlgCyclic.load(), OXEL_FALSE);
    EXPECT_EQ(oxel_pnioCyclicCtrl(pPnio, OXEL_TRUE), OXEL_OK);
    EXPECT_EQ(pInst->oxel.varFlgCyclic.load(), OXEL_TRUE);

    EXPECT_EQ(oxel_pnioConfClassSet(pPnio, PN_DEV_CC_B), OXEL_OK);
    uint32_t cc = 0xFF;
    EXPECT_EQ(oxel_pnioConfClassGet(pPnio, &cc), OXEL_OK);
    EXPECT_EQ(cc, static_cast<uint32_t>(PN_DEV_CC_B));
}

TEST(OxelPnioModel, NullHandleRefused)
{
    EXPECT_EQ(oxel_pnioSlotNew(nullptr, 0, 1, OXEL_FALSE), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_pnioSubslotNew(nullptr, 0, 1, 1, OXEL_FALSE), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_pnioModNew(nullptr, 1), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_pnioSubmodNew(nullptr, 1, 1, 0, 0, 0, OXEL_FALSE), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_pnioModPlug(nullptr, 0, 1, 1), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_pnioSubmodPlug(nullptr, 0, 1, 1, 1, 1), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_pnioModPull(nullptr, 0, 1), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_pnioSubmodPull(nullptr, 0, 1, 1), OXEL_ERR_NULL_POINTER);
}

} // namespace
