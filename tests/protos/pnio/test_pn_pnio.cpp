#include "pn_includes.h"
#include "pn_cfg.h"
#include "oxel_inst.h"
#include "pn_oxel.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"

#include "oxel_test_support.h"
#include "pn_test_instance.h"

#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct CbCall {
    PN_INSTANCE_T* pPnio;
    IOD_CALLBACK_ID_T id;
    IOD_CALLBACK_T* pData;
    OXEL_BOOL_T initDone;
};
std::vector<CbCall> gCalls;

IOD_STATUS_T recordCb(PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* pData)
{
    gCalls.push_back({pPnio, id, pData, IOD_isStackInitialized(pPnio)});
    return IOD_OK;
}

using Line = std::tuple<char, std::string, std::string>;

std::vector<Line> logOf(const std::vector<PnLogLine>& taken)
{
    std::vector<Line> lines;
    for (const auto& l : taken) {
        lines.emplace_back(l.level, l.func, l.text);
    }
    return lines;
}

// The framework as the application's set-up finds it, and one application
// handle with its zero-filled stack instance.
class PnPnio : public testing::Test {
protected:
    void SetUp() override
    {
        PnTestInstance inst;
        ASSERT_EQ(pnTestInstanceUp(&inst), OXEL_OK);
        mpHandle = inst.pHandle;
        mpPnio = inst.pPnio;
    }

    OXEL_STATUS_T create(PNA_CALLBACK_FUNC cb, std::vector<Line>* pLog)
    {
        pnTestLogStart();
        const OXEL_STATUS_T res = PN_new(mpPnio, cb);
        *pLog = logOf(pnTestLogTake());
        return res;
    }

    OXEL_PNIO_T* mpHandle = nullptr;
    PN_INSTANCE_T* mpPnio = nullptr;
};

// Nothing stored: the IP configuration is cleared, and the change restarts
// the services that follow the address.
const std::vector<Line> kIpClearLines = {
    {'I', "PN_netInit", "clearing IP configuration"},
    {'I', "oxel_netIpSet", "ip address: 0.0.0.0"},
    {'I', "oxel_netIpSet", "netmask: 0.0.0.0"},
    {'I', "oxel_netIpSet", "gateway: 0.0.0.0"},
    {'I', "oxel_netIpSet", "IP valid flag: false"},
    {'I', "oxel_netIpSet", "successfully updated IP configuration"},
    {'I', "PN_netCbIpSet", "IP: 0.0.0.0"},
    {'I', "PN_netCbIpSet", "Netmask: 0.0.0.0"},
    {'I', "PN_netCbIpSet", "Gateway: 0.0.0.0"},
    {'I', "PN_netCbIpSet", "Remanence: temporary"},
    {'I', "PN_netCbIpSet", "Update reason: 0"},
    {'I', "oxel_miEthMcastDel", "removed multicast address: 01:80:c2:00:00:0e"},
    {'I', "oxel_miEthMcastDel", "removed multicast address: 01:0e:cf:00:00:00"},
    {'I', "oxel_miEthMcastAdd", "added multicast address: 01:0e:cf:00:00:00"},
    {'I', "oxel_miEthMcastAdd", "added multicast address: 01:80:c2:00:00:0e"},
};

const std::vector<Line> kStartUpLines = {
    {'I', "IOD_Init", "PROFINET Stack Version 1.0.0"},
    {'I', "IOD_Init", "PROFINET standard ver: V2.4"},
    {'I', "IOD_Init", "Test specification ver: V2.4a March 2019"},
    {'I', "IOD_Init", "Testcase ver: Bundle July 2019"},
    {'I', "IOD_Init", "ART ver: V2.4.1.3"},
    {'I', "IOD_Init", "SL1 Test ver: V2.40.0 V1.2"},
    {'I', "IOD_Init", "PROFINET ver: 2.4"},
    {'I', "IOD_Init", "GSD ver: 2.35"},
    {'I', "IOD_Init", std::string("Compiler Info: GCC C/C++ V") + __VERSION__},
    {'I', "PN_devSetOrderId", "new order ID: 00210"},
    {'I', "PN_devSetSerialNr", "new serial nr: 20074"},
    {'I', "PN_devSetHwRev", "new hw rev: 0x0001"},
    {'I', "PN_devSetSwRev", "new rev prefix: P"},
    {'I', "PN_devSetSwRev", "new rev enh: 0x50"},
    {'I', "PN_devSetSwRev", "new rev bugfix: 0x03"},
    {'I', "PN_devSetSwRev", "new rev int chg: 0x18"},
    {'I', "PN_devSetSwRev", "new rev cnt: 0x0000"},
    {'I', "PN_dcpInit", "Vendor ID: 0xfeed"},
    {'I', "PN_dcpInit", "Device ID: 0x0001"},
    {'I', "PN_dcpInit", "name of station: ''"},
    {'I', "PN_devSetVendorName", "new vendor name: 'Yelt GmbH'"},
};

// LLDP's start-up: the description defaults go into empty variables only,
// the management address (none yet) into its variable at every start.
const std::vector<Line> kLldpDefaultLines = {
    {'I', "PN_lldpSetPortDesc", "new port description: TestPort"},
    {'I', "PN_lldpSetSystemDesc", "new system description: PROFINET System"},
};
const Line kLldpAddrLine = {'I', "PN_lldpMgmtAddr", "management address: 0.0.0.0"};
// The context manager's start-up opens the RPC ports.
const std::vector<Line> kRpcLines = {
    {'I', "RPC_init", "opened RPC UDP port: 34964"},
    {'I', "RPC_init", "opened RPC UDP port: 49152"},
};

// The records' start-up applies the stored port data: nothing stored, so
// the port goes back to automatic settings.
const std::vector<Line> kPdSyncLines = {
    {'I', "PN_recPDPortDataSync", "set MAU type: driver default speed and duplex"},
    {'I', "OAL_ethMAUTypeSet", "setting link speed on interface 0 to 0"},
    {'I', "OAL_ethMAUTypeSet", "setting duplex on interface 0 to 0"},
    {'I', "OAL_ethMAUTypeSet", "enabling auto-negotiation on interface 0"},
    {'I', "OAL_ethMAUTypeSet", "setting MDI mode to auto on interface 0"},
    {'I', "PN_recPDPortDataSync", "set link state: driver default"},
    {'I', "OAL_ethPortStateSet", "setting port state on interface 0 to default"},
};

TEST_F(PnPnio, StartUpRunsThroughInOrderAndRaisesInit)
{
    EXPECT_EQ(IOD_isStackInitialized(mpPnio), OXEL_FALSE);
    std::vector<Line> log;
    ASSERT_EQ(create(recordCb, &log), OXEL_OK);
    std::vector<Line> expected = kIpClearLines;
    expected.insert(expected.end(), kStartUpLines.begin(), kStartUpLines.end());
    expected.insert(expected.end(), kRpcLines.begin(), kRpcLines.end());
    expected.insert(expected.end(), kPdSyncLines.begin(), kPdSyncLines.end());
    expected.insert(expected.end(), kLldpDefaultLines.begin(), kLldpDefaultLines.end());
    expected.push_back(kLldpAddrLine);
    expected.emplace_back('I', "IOD_Init", "PROFINET stack ready");
    EXPECT_EQ(log, expected);

    // The cleared address reaches the application during creation, before the stack is ready.
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[0].id, IOD_CB_NET_IP_SET);
    EXPECT_EQ(gCalls[0].initDone, OXEL_FALSE);
    EXPECT_EQ(gCalls[1].pPnio, mpPnio);
    EXPECT_EQ(gCalls[1].id, IOD_CB_INIT);
    EXPECT_EQ(gCalls[1].pData, nullptr);
    EXPECT_EQ(gCalls[1].initDone, OXEL_TRUE);
    EXPECT_EQ(IOD_isStackInitialized(mpPnio), OXEL_TRUE);
    EXPECT_EQ(mpPnio->pdev.PN_pdevGlobalDisable.load(), OXEL_FALSE);

    // The expected-configuration arrays of the default limits: 2 ARs, 1 API, 3 slots, 6 subslots.
    ASSERT_NE(mpPnio->pdev.pExpectedARs, nullptr);
    for (int ar = 0; ar < 2; ar++) {
        ASSERT_NE(mpPnio->pdev.pExpectedARs[ar].pApi, nullptr);
        for (int slot = 0; slot < 3; slot++) {
            EXPECT_NE(mpPnio->pdev.pExpectedARs[ar].pApi[0].pSlot[slot].pSubslot, nullptr);
        }
    }

    // The identity shows the settings; without a stored image I&M1-4 get their defaults.
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM0ORDERID), "00210");
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM0SERIALNR), "20074");
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM1TAGFUNC), std::string(32, ' '));
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM4SIG), std::string(54, ' '));

    // The settings were copied: a later change does not reach the instance.
    ASSERT_NE(mpPnio->pCfg, &PN_cfg);
    PN_cfg.numArMax = 7;
    EXPECT_EQ(mpPnio->pCfg->numArMax, 2u);
}

TEST_F(PnPnio, WithoutCallbackTheDefaultAnswersEverything)
{
    std::vector<Line> log;
    ASSERT_EQ(create(nullptr, &log), OXEL_OK);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], Line('I', "PN_new", "No callback handler set - installing default handler"));
    EXPECT_EQ(mpPnio->pdev.PNA_callback.load(), PNA_callback_default);
    IOD_CALLBACK_T data{};
    for (uint32_t id = 0; id < IOD_CB_ID_MAX; id++) {
        EXPECT_EQ(mpPnio->pdev.PNA_callback.load()(mpPnio, static_cast<IOD_CALLBACK_ID_T>(id), &data), IOD_OK);
    }
    pnTestLogStart();
    PN_callbackSet(mpPnio, recordCb);
    EXPECT_EQ(logOf(pnTestLogTake()),
              (std::vector<Line>{{'I', "PN_callbackSet", "set callback handler"}}));
    EXPECT_EQ(mpPnio->pdev.PNA_callback.load(), recordCb);
}

TEST_F(PnPnio, StoredImageKeepsTheImValues)
{
    oxel_cmStateGet()->flgValDefault.store(OXEL_FALSE);
    std::vector<Line> log;
    ASSERT_EQ(create(recordCb, &log), OXEL_OK);
    for (uint32_t id = PN_OXEL_CM_VAR_IM1TAGFUNC; id <= PN_OXEL_CM_VAR_IM4SIG; id++) {
        EXPECT_EQ(pnTestVar(id)->curSize, 0u) << id;
    }
    // The identity is rewritten from the settings at every start.
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM0ORDERID), "00210");
}

// A step that fails stops start-up with its message, and the instance is
// neither ready nor announced.
TEST_F(PnPnio, FailingStepStopsStartUpWithItsMessage)
{
    struct Case {
        const char* name;
        unsigned PN_INSTANCE_CFG_T::*field;
        std::vector<Line> failure;   // after the start-up lines
    };
    // Counts too large for memory make the allocations of the last steps
    // fail (the relations' count is refused earlier, below).
    const Case cases[] = {
        {"endpoints of a relation", &PN_INSTANCE_CFG_T::numCrMax,
         {{'E', "AR_init", "failed to create IO endpoint storage"},
          {'E', "IOD_Init", "Error while initializing AR module"}}},
        {"APIs", &PN_INSTANCE_CFG_T::numApiMax, {{'E', "IOD_Init", "failed to allocate API storage"}}},
        {"slots", &PN_INSTANCE_CFG_T::numSlotMax, {{'E', "IOD_Init", "failed to allocate slot storage"}}},
        {"subslots", &PN_INSTANCE_CFG_T::numSubslotMax, {{'E', "IOD_Init", "failed to allocate subslot storage"}}},
    };
    const PN_INSTANCE_CFG_T saved = PN_cfg;
    bool lldpFirst = true;
    for (const Case& c : cases) {
        PN_cfg = saved;
        // Several instances in one memory area: one RPC session and one
        // relation each (with its endpoints' buffers) are enough here.
        PN_cfg.numRpcSessions = 1;
        PN_cfg.numArMax = 1;
        PN_cfg.*c.field = 0x80000000u;
        PN_INSTANCE_T* pPnio = nullptr;
        ASSERT_EQ(oxel_memCalloc(&pPnio, sizeof(PN_INSTANCE_T)), OXEL_OK);
        mpHandle->pInstLocal = pPnio;
        mpPnio = pPnio;
        std::vector<Line> log;
        gCalls.clear();
        const OXEL_STATUS_T res = create(recordCb, &log);
        EXPECT_TRUE(OXEL_RES_ERR(res)) << c.name;
        std::vector<Line> expected = kIpClearLines;
        expected.insert(expected.end(), kStartUpLines.begin(), kStartUpLines.end());
        if (c.failure.size() == 1) {
            EXPECT_EQ(res, OXEL_ERROR | OXEL_PNIO_RES_OFS | IOD_GEN_ERR) << c.name;
            expected.insert(expected.end(), kRpcLines.begin(), kRpcLines.end());
            expected.insert(expected.end(), kPdSyncLines.begin(), kPdSyncLines.end());
            // The first instance that reaches LLDP's start-up fills its defaults.
            if (lldpFirst) {
                expected.insert(expected.end(), kLldpDefaultLines.begin(), kLldpDefaultLines.end());
                lldpFirst = false;
            }
            expected.push_back(kLldpAddrLine);
        }
        expected.insert(expected.end(), c.failure.begin(), c.failure.end());
        expected.emplace_back('E', "PN_new", "failed to initialize PROFINET instance 0");
        EXPECT_EQ(log, expected) << c.name;
        EXPECT_EQ(IOD_isStackInitialized(pPnio), OXEL_FALSE) << c.name;
        ASSERT_EQ(gCalls.size(), 1u) << c.name;
        EXPECT_EQ(gCalls[0].id, IOD_CB_NET_IP_SET) << c.name;
        // Nothing of the failed instance is served by the loop step.
        PN_pnioLoop();
        // Its ports are free again for the next instance.
        RPC_shutdown(pPnio);
    }
    PN_cfg = saved;
}

// The output data objects' tables are start-up's last allocations: an area
// with room for everything else but not for them stops start-up, naming the
// count it could not hold and the settings it comes from.
TEST_F(PnPnio, NoRoomForTheOutputObjectTablesStopsStartUp)
{
    static uint32_t usedAtInit = 0;
    const PNA_CALLBACK_FUNC measureCb = [](PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* pData) {
        if (id == IOD_CB_INIT) {
            usedAtInit = oxel_memAreaGet()->used;
        }
        return recordCb(pPnio, id, pData);
    };
    const PN_INSTANCE_CFG_T saved = PN_cfg;
    PN_cfg.numRpcSessions = 1;
    PN_cfg.numArMax = 1;
    PN_cfg.numApiMax = 1;
    PN_cfg.numSlotMax = 3;
    PN_cfg.numSubslotMax = 6;
    const auto fresh = [this] {
        RPC_shutdown(mpPnio);
        PN_INSTANCE_T* pPnio = nullptr;
        EXPECT_EQ(oxel_memCalloc(&pPnio, sizeof(PN_INSTANCE_T)), OXEL_OK);
        mpHandle->pInstLocal = pPnio;
        mpPnio = pPnio;
    };
    // What a start-up after the first (which also takes what is set up once)
    // takes from the area until it is ready.
    std::vector<Line> log;
    ASSERT_EQ(create(recordCb, &log), OXEL_OK);
    fresh();
    const uint32_t before = oxel_memAreaGet()->used;
    ASSERT_EQ(create(measureCb, &log), OXEL_OK);
    const uint32_t need = usedAtInit - before;
    fresh();
    PN_INSTANCE_T* pPnio = mpPnio;
    // Leave some 60 bytes less than that: short of the second endpoint's
    // table of 18, whatever the alignment of the blocks before it.
    const uint32_t left = OXEL_CONFIG_HEAP_SIZE - oxel_memAreaGet()->used;
    ASSERT_GT(left, need);
    uint8_t* pFill = nullptr;
    ASSERT_EQ(oxel_memAlloc(&pFill, (left - need + 64) & ~7u), OXEL_OK);
    gCalls.clear();
    EXPECT_TRUE(OXEL_RES_ERR(create(recordCb, &log)));
    PN_cfg = saved;
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(std::vector<Line>(log.end() - 3, log.end()),
              (std::vector<Line>{
                  {'E', "CD_initOutObjs", "no room for 18 output data objects (numApiMax x numSlotMax x numSubslotMax)"},
                  {'E', "IOD_Init", "failed to allocate output data object storage"},
                  {'E', "PN_new", "failed to initialize PROFINET instance 0"}}));
    EXPECT_EQ(IOD_isStackInitialized(pPnio), OXEL_FALSE);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].id, IOD_CB_NET_IP_SET);
    RPC_shutdown(pPnio);
}

// The relations' count sizes the buffer request: a count whose buffers do
// not fit the request's 16 bits is refused before anything starts, never
// cut to a few buffers.
TEST_F(PnPnio, RelationCountBeyondTheBufferRequestIsRefused)
{
    const PN_INSTANCE_CFG_T saved = PN_cfg;
    PN_cfg.numArMax = 0x80000000u;
    std::vector<Line> log;
    EXPECT_EQ(create(recordCb, &log), OXEL_ERR_PARAM);
    PN_cfg = saved;
    EXPECT_EQ(log, (std::vector<Line>{{'E', "PN_new", "failed to allocate required buffers"}}));
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(IOD_isStackInitialized(mpPnio), OXEL_FALSE);
    // The count of the default: 2 x 2 + 1 for the moment, 4 + 5 x 2 held by the endpoints.
    EXPECT_EQ(PN_bufNumFixed(2), 19u);
}

TEST_F(PnPnio, ShutdownHappensOnceAndGatesTheLoop)
{
    std::vector<Line> log;
    ASSERT_EQ(create(recordCb, &log), OXEL_OK);
    PN_pdevStop(mpPnio);
    EXPECT_EQ(mpPnio->pdev.PN_pdevGlobalDisable.load(), OXEL_TRUE);
    PN_pdevStart(mpPnio);
    EXPECT_EQ(mpPnio->pdev.PN_pdevGlobalDisable.load(), OXEL_FALSE);
    PN_pnioLoop();
    IOD_shutdown(mpPnio);
    EXPECT_EQ(mpPnio->pdev.PN_flagShutdown.load(), 1);
    IOD_shutdown(mpPnio);
    EXPECT_EQ(mpPnio->pdev.PN_flagShutdown.load(), 1);
    PN_pnioLoop();
}

// Buffers beyond the memory area fail the first step, before anything else is touched.
TEST(PnPnioBuffers, MissingBuffersEndCreationAtOnce)
{
    pnTestStackUp();
    PN_INSTANCE_T* pPnio = nullptr;
    ASSERT_EQ(oxel_memCalloc(&pPnio, sizeof(PN_INSTANCE_T)), OXEL_OK);
    const unsigned numArMax = PN_cfg.numArMax;
    PN_cfg.numArMax = 0x7FFF;
    pnTestLogStart();
    const OXEL_STATUS_T res = PN_new(pPnio, recordCb);
    EXPECT_EQ(logOf(pnTestLogTake()),
              (std::vector<Line>{{'E', "PN_new", "failed to allocate required buffers"}}));
    EXPECT_TRUE(OXEL_RES_ERR(res));
    EXPECT_EQ(pPnio->pCfg, nullptr);
    EXPECT_EQ(pPnio->pdev.PNA_callback.load(), nullptr);
    EXPECT_EQ(IOD_isStackInitialized(pPnio), OXEL_FALSE);
    PN_cfg.numArMax = numArMax;
}

} // namespace
