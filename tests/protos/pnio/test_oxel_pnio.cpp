#include "pn_includes.h"
#include "pn_dev.h"
#include "pn_oxel.h"
#include "pn_pnio.h"
#include "pn_cfg.h"
#include "pn_oxel_cm.h"

#include "oxel_test_support.h"
#include "pn_test_cm.h"
#include "pn_test_eth.h"
#include "pn_test_support.h"

#include <gtest/gtest.h>
#include <string>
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

// Calls whose stack module comes later answer clearly, never with success.
TEST_F(OxelPnio, CallsWithoutTheirModuleAreRefused)
{
    OXEL_PNIO_T* pPnio = create(applCb);
    ASSERT_NE(pPnio, nullptr);
    uint8_t data[64] = {};
    uint8_t iops = 0;
    EXPECT_TRUE(OXEL_RES_ERR(oxel_pnioDataOutputGet(pPnio, 0, 2, 1, data, 64, &iops)));
    EXPECT_TRUE(OXEL_RES_ERR(oxel_pnioDataInputSet(pPnio, 0, 1, 1, data, 64, OXEL_PNIO_IOXS_GOOD)));
    OXEL_PNIO_APDU_STATUS_T apdu{0xAAAA, 0xBB, 0xCC};
    EXPECT_TRUE(OXEL_RES_ERR(oxel_pnioApduStatusGet(pPnio, 0, &apdu)));
    EXPECT_EQ(apdu.cntCycle, 0xAAAAu);
    OXEL_PNIO_STATUS_T status{0xDE, 0x80, 0xA9, 0x00};
    EXPECT_EQ(oxel_pnioRecReadFinish(pPnio, 0, &status, data, 4, 1), OXEL_ERR_DELAYED);
    EXPECT_EQ(oxel_pnioRecWriteFinish(pPnio, 0, nullptr, 1), OXEL_ERR_DELAYED);
    // An unknown AR is an error of the framework's kind, not success.
    uint16_t nrSeq = 0;
    OXEL_PNIO_ALARM_NOTIFY_T notify{};
    EXPECT_TRUE(OXEL_RES_ERR(oxel_pnioAlarmNotifySend(pPnio, &nrSeq, 7, OXEL_PNIO_ALARM_PRIO_LOW, &notify, 0, nullptr)));
    EXPECT_TRUE(
        OXEL_RES_ERR(oxel_pnioAlarmNotifySendAck(pPnio, 7, OXEL_PNIO_ALARM_PRIO_LOW, &notify, &status, 0, nullptr)));
    uint16_t hdl = 0x5555;
    EXPECT_EQ(oxel_pnioDiagChanDiagAdd(pPnio, &hdl, 0, 1, 1, 0, 1, OXEL_FALSE, OXEL_FALSE, OXEL_FALSE), OXEL_ERR_PARAM);
    EXPECT_EQ(oxel_pnioDiagExtChanDiagAdd(pPnio, &hdl, 0, 1, 1, 0, 1, 2, 3, OXEL_FALSE, OXEL_FALSE, OXEL_FALSE, 1),
              OXEL_ERR_PARAM);
    EXPECT_EQ(hdl, 0x5555u);
    EXPECT_TRUE(OXEL_RES_ERR(oxel_pnioDiagChanDiagRemove(pPnio, 1, OXEL_FALSE)));

    const char* pStd = nullptr;
    const char* pGsd = nullptr;
    EXPECT_EQ(oxel_pnioConfTestGet(&pStd, nullptr, nullptr, nullptr, nullptr, nullptr, &pGsd), OXEL_OK);
    EXPECT_STREQ(pStd, "V2.4");
    EXPECT_STREQ(pGsd, "2.35");
}

// Process alarms: a queue of numProcAlBuf entries of which one stays free.
// Without an AR every alarm is dropped, so none waits for an acknowledgement;
// the waiting state is set by hand where a test needs it.
TEST_F(OxelPnio, ProcessAlarmQueue)
{
    PN_cfg.numProcAlBuf = 10;
    OXEL_PNIO_T* pPnio = create(applCb);
    ASSERT_NE(pPnio, nullptr);
    OXEL_PROC_ALARM_BUF_TYPE_T* pQueue = nullptr;
    ASSERT_EQ(oxel_pnioAlarmProcessQueueInit(&pQueue), OXEL_OK);
    ASSERT_NE(pQueue, nullptr);
    EXPECT_EQ(pQueue->state.load(), OXEL_PROC_ALARM_BUF_STATE_OPEN);
    // A second init hands back the same queue.
    OXEL_PROC_ALARM_BUF_TYPE_T* pAgain = nullptr;
    EXPECT_EQ(oxel_pnioAlarmProcessQueueInit(&pAgain), OXEL_OK);
    EXPECT_EQ(pAgain, pQueue);

    const uint8_t data[29] = {1, 2, 3};
    EXPECT_EQ(oxel_pnioAlarmProcessQueueAdd(pQueue, pPnio, 0, 1, 1, 0x100, 29, data), OXEL_ERR_PARAM);
    EXPECT_EQ(pQueue->procAlarmBufWrite, 0u);

    // Idle: sent at once; dropped for want of an AR, so the queue stays open.
    EXPECT_TRUE(OXEL_RES_OK(oxel_pnioAlarmProcessQueueAdd(pQueue, pPnio, 0, 1, 1, 0x100, 12, data)));
    EXPECT_EQ(pQueue->state.load(), OXEL_PROC_ALARM_BUF_STATE_OPEN);
    EXPECT_EQ(pQueue->procAlarmBufRead, pQueue->procAlarmBufWrite);

    // While an alarm waits for its acknowledgement, 9 wait behind it.
    pQueue->state.store(OXEL_PROC_ALARM_BUF_STATE_WTACK);
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(oxel_pnioAlarmProcessQueueAdd(pQueue, pPnio, 0, 1, 1, 0x100, 12, data), OXEL_OK) << i;
    }
    EXPECT_EQ(oxel_pnioAlarmProcessQueueAdd(pQueue, pPnio, 0, 1, 1, 0x100, 1, data), OXEL_ERR_BUFF_GET);
    EXPECT_EQ(pQueue->procAlarm[pQueue->procAlarmBufRead].lenData, 12u);
    EXPECT_EQ(pQueue->procAlarm[pQueue->procAlarmBufRead].pData[2], 3u);

    // The acknowledgement: the next one goes out.
    const uint8_t readBefore = pQueue->procAlarmBufRead;
    EXPECT_TRUE(OXEL_RES_OK(oxel_pnioAlarmProcessQueueSend(pQueue)));
    EXPECT_EQ(pQueue->procAlarmBufRead, (readBefore + 1) % 10);

    // A failed send drops the entry, returns the error and opens the queue.
    pPnio->pInstLocal.load()->pCfg->numDiagDataSizeMax = 20;
    pQueue->state.store(OXEL_PROC_ALARM_BUF_STATE_WTACK);
    pnTestLogStart();
    EXPECT_EQ(oxel_pnioAlarmProcessQueueSend(pQueue), oxel_pnioResToOxel(IOD_OVERFLOW_ERR));
    EXPECT_EQ(pQueue->state.load(), OXEL_PROC_ALARM_BUF_STATE_OPEN);
    EXPECT_EQ(pQueue->procAlarmBufRead, (readBefore + 2) % 10);
    const auto log = pnTestLogTake();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].text, "process alarm data larger than buffer");
    EXPECT_EQ(log[1].text, "failed to send process alert");

    // Empty after a reset: Send says so and leaves the queue open.
    EXPECT_EQ(oxel_pnioAlarmProcessQueueReset(pQueue), OXEL_OK);
    pQueue->state.store(OXEL_PROC_ALARM_BUF_STATE_WTACK);
    EXPECT_EQ(oxel_pnioAlarmProcessQueueSend(pQueue), OXEL_ERR_BUFF_GET);
    EXPECT_EQ(pQueue->state.load(), OXEL_PROC_ALARM_BUF_STATE_OPEN);
}

TEST(OxelPnioAlarm, QueueNeedsTwoEntries)
{
    pnTestStackUp();
    PN_cfg.numProcAlBuf = 1;
    OXEL_PROC_ALARM_BUF_TYPE_T* pQueue = nullptr;
    EXPECT_EQ(oxel_pnioAlarmProcessQueueInit(&pQueue), OXEL_ERR_PARAM);
    EXPECT_EQ(pQueue, nullptr);
}

// Names from the application: checked before they reach the stack, which
// would halt on a vendor name longer than its variable.
TEST_F(OxelPnio, StationAndVendorName)
{
    OXEL_PNIO_T* pPnio = create(applCb);
    ASSERT_NE(pPnio, nullptr);
    EXPECT_TRUE(OXEL_RES_OK(oxel_pnioDeviceNameSet(pPnio, "device-1", 8, OXEL_FALSE, OXEL_FALSE)));
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_STATION_NAME), "device-1");
    EXPECT_TRUE(OXEL_RES_ERR(oxel_pnioDeviceNameSet(pPnio, "-bad", 4, OXEL_FALSE, OXEL_FALSE)));
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_STATION_NAME), "device-1");
    EXPECT_EQ(oxel_pnioDeviceNameSet(nullptr, "a", 1, OXEL_FALSE, OXEL_FALSE), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_pnioDeviceNameSet(pPnio, nullptr, 1, OXEL_FALSE, OXEL_FALSE), OXEL_ERR_NULL_POINTER);

    EXPECT_EQ(oxel_pnioVendorNameSet(pPnio, "Maker", 5), OXEL_OK);
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_VENDOR), "Maker");
    const std::string tooLong(256, 'v');
    EXPECT_EQ(oxel_pnioVendorNameSet(pPnio, tooLong.c_str(), 256), OXEL_ERR_OUT_OF_RANGE);
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_VENDOR), "Maker");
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
