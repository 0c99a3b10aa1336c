// The port data records on a running framework and stack, on the veth
// "eth1" of a network namespace of the test's own: the stored set in
// "oxel_cm_nvs.bin" (read by the tests' own parser), a restart that finds
// it, and writes that arrive while the end of parameterisation saves.
#include "pn_includes.h"
#include "oxel_cm.h"
#include "pn_dcp.h"
#include "pn_fsu.h"
#include "pn_lldp.h"
#include "pn_oal.h"
#include "pn_oxel.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"
#include "pn_rec_pd.h"

#include "pn_test_instance.h"
#include "pn_test_nvs.h"
#include "pn_test_pd.h"
#include "oxel_test_support.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A main-loop function of the test's: while armed, it writes an Adjust
// record in every pass it runs in (also in the nested passes of a save).
std::atomic<bool> gProbeArmed{false};
std::atomic<int> gProbeRuns{0};
std::atomic<IOD_STATUS_T> gProbeRes{IOD_OK};

void probeStep()
{
    if (!gProbeArmed.load()) {
        return;
    }
    gProbeRuns.fetch_add(1);
    gProbeRes.store(pnTestPdWrite(pnTestRunningStack(), pnTestPdPortRecord(0x0202, {pnTestAdjMau(11)})));
}

} // namespace

OXEL_STATUS_T appl_init(void)
{
    return oxel_pnioInit();
}

OXEL_STATUS_T appl_setup(void)
{
    const OXEL_STATUS_T res = oxel_mainLoopReg(probeStep);
    return OXEL_RES_OK(res) ? pnTestApplSetup(nullptr) : res;
}

namespace {

class PnRecPdStack : public PnTestRunningStack {};

// A set written field by field as the stored layout says (little-endian,
// 4-byte flags), independent of the stack's own serialiser.
struct Image {
    Bytes b = Bytes(318, 0);
    Image& sub(size_t off, uint16_t val)
    {
        b[off] = 1;
        b[off + 4] = static_cast<uint8_t>(val);
        b[off + 5] = static_cast<uint8_t>(val >> 8);
        return *this;
    }
    Image& peers(uint8_t num, const std::string& port, const std::string& station)
    {
        b[18] = 1;
        b[22] = num;
        b[23] = static_cast<uint8_t>(port.size());
        std::copy(port.begin(), port.end(), b.begin() + 24);
        b[38] = static_cast<uint8_t>(station.size());
        std::copy(station.begin(), station.end(), b.begin() + 39);
        return *this;
    }
};

Bytes storedSet()
{
    std::string error;
    const Bytes v = pnTestNvsValue(OXEL_ID_PNIO, PN_OXEL_CM_VAR_PDPORTDATA, &error);
    EXPECT_EQ(error, "");
    return v;
}

// A parameterisation as a connect runs it: ParamStart, the writes, ParamEnd.
IOD_STATUS_T parameterise(const std::vector<Bytes>& checkAdjust, int ifMode = -1)
{
    return oxel_testOnMain([&] {
                     PN_INSTANCE_T* pPnio = pnTestRunningStack();
                     PN_recPDPortDataParamStart(pPnio);
                     for (const Bytes& rec : checkAdjust) {
                         if (pnTestPdWrite(pPnio, rec) != IOD_OK) {
                             return OXEL_ERROR;
                         }
                     }
                     if (ifMode >= 0 && pnTestIfAdjustWrite(pPnio, static_cast<uint32_t>(ifMode)) != IOD_OK) {
                         return OXEL_ERROR;
                     }
                     (void)PN_recPDPortDataParamEnd(pPnio);
                     return OXEL_OK;
                 });
}

const std::vector<Bytes> kWrites = {
    pnTestPdPortRecord(0x0200, {pnTestCheckPeers(1, "port-001", "plc-1"), pnTestCheckMau(16), pnTestCheckLink(1)}),
    pnTestPdPortRecord(0x0202, {pnTestAdjP2p(1), pnTestAdjDcp(3)}),
};

TEST_F(PnRecPdStack, StoredSetIs318BytesFieldByField)
{
    ASSERT_TRUE(oxel_testFrameworkStart());
    ASSERT_EQ(parameterise(kWrites, 1), OXEL_OK);
    const Image want =
        Image{}.sub(0, 1).sub(6, 16).sub(12, 1).peers(1, "port-001", "plc-1").sub(306, 1).sub(312, 3);
    EXPECT_EQ(storedSet(), want.b);

    // The same set again: nothing applied, the file unchanged.
    const Bytes file = pnTestNvsFile();
    pnTestLogStart();
    ASSERT_EQ(parameterise(kWrites, 1), OXEL_OK);
    for (const PnLogLine& l : pnTestLogTake()) {
        EXPECT_EQ(l.text.rfind("set MAU type", 0), std::string::npos) << l.text;
    }
    EXPECT_EQ(pnTestNvsFile(), file);
}

TEST_F(PnRecPdStack, ResetStoresAChangeOfTheInterfacePartOnly)
{
    ASSERT_TRUE(oxel_testFrameworkStart());
    ASSERT_EQ(parameterise({}, 1), OXEL_OK);
    EXPECT_EQ(storedSet(), Image{}.sub(0, 1).b);
    // A parameterisation without PDInterfaceAdjust stores that too.
    ASSERT_EQ(parameterise({}), OXEL_OK);
    EXPECT_EQ(storedSet(), Bytes(318, 0));
    ASSERT_EQ(parameterise({}, 1), OXEL_OK);
    ASSERT_EQ(oxel_testOnMain([] { return PN_recPDPortDataReset(pnTestRunningStack()) == IOD_OK ? OXEL_OK : OXEL_ERROR; }),
              OXEL_OK);
    EXPECT_EQ(storedSet(), Bytes(318, 0));
    std::string id;
    ASSERT_EQ(oxel_testOnMain([&] {
                  const char* p = nullptr;
                  uint32_t len = 0;
                  const IOD_STATUS_T r = PN_lldpGetLocPortId(pnTestRunningStack(), 0, &p, &len);
                  id.assign(p != nullptr ? p : "", len);
                  return r == IOD_OK ? OXEL_OK : OXEL_ERROR;
              }),
              OXEL_OK);
    EXPECT_EQ(id, "port-001");
}

TEST_F(PnRecPdStack, SetSurvivesARestart)
{
    ASSERT_EQ(oxel_testInChild([] {
                  if (!oxel_testFrameworkStart()) {
                      return 1;
                  }
                  // The FSU record of a connect is stored at its end of parameterisation.
                  return OXEL_RES_OK(oxel_testOnMain([] {
                             PN_INSTANCE_T* pPnio = pnTestRunningStack();
                             PN_recPDPortDataParamStart(pPnio);
                             for (const Bytes& rec : kWrites) {
                                 if (pnTestPdWrite(pPnio, rec) != IOD_OK) {
                                     return OXEL_ERROR;
                                 }
                             }
                             if (PN_recWrPdInterfaceFsuDataAdjust(pPnio, pnTestFsu(2, 30, 3, 0), 0, 0, 0x8000) !=
                                 IOD_OK) {
                                 return OXEL_ERROR;
                             }
                             (void)PN_recPDPortDataParamEnd(pPnio);
                             return OXEL_OK;
                         }))
                             ? 0
                             : 2;
              }),
              0);
    ASSERT_TRUE(oxel_testFrameworkStart());
    Bytes check;
    OXEL_BOOL_T enable = OXEL_TRUE;
    uint32_t helloMode = 0;
    ASSERT_EQ(oxel_testOnMain([&] {
                  PN_INSTANCE_T* pPnio = pnTestRunningStack();
                  uint8_t room[512];
                  uint16_t len = 0;
                  ERROR_STATUS_T st{};
                  if (PN_recRdPdPortDataCheck(pPnio, room, &len, &st, nullptr, 0, 0, 0x8001, 0x802B) != IOD_OK) {
                      return OXEL_ERROR;
                  }
                  check.assign(room, room + len);
                  (void)PN_lldpGetStateTx(pPnio, 0, &enable);
                  (void)PN_oxelCmVarGetBytes(PN_OXEL_CM_VAR_FS_HELLO_MODE, &helloMode, sizeof(helloMode));
                  return OXEL_OK;
              }),
              OXEL_OK);
    EXPECT_EQ(check, kWrites[0]);
    // AdjustPeerToPeerBoundary 1: no LLDP sending from the start.
    EXPECT_EQ(enable, OXEL_FALSE);
    EXPECT_EQ(helloMode, 2u);
}

// Record 0x8090 as the read service answers it.
Bytes fsuRecord(PN_INSTANCE_T* pPnio)
{
    uint8_t room[64];
    uint16_t len = 0;
    ERROR_STATUS_T st{};
    if (genReadRespPdInterfaceFsuDataAdjust(pPnio, 0, 0, 0x8000, room, &len, &st) != IOD_OK) {
        return {0xEE};
    }
    return Bytes(room, room + len);
}

// A reset that clears the communication part also returns the fast
// start-up parameters to their defaults: stored with the reset, the record
// read empty, and no Hello in the next life on that image.
TEST_F(PnRecPdStack, ResetsReturnTheFastStartUpParametersToTheirDefaults)
{
    struct Case {
        const char* name;
        uint8_t sub;
        uint16_t qual;
    };
    const Case cases[] = {
        {"factory reset", PN_DCP_OPT_CTRL_FR, 0},
        {"reset to factory, mode 2", PN_DCP_OPT_CTRL_RTF, 0x0004},
        {"reset to factory, mode 4", PN_DCP_OPT_CTRL_RTF, 0x0008},
    };
    const uint8_t kCtrl[6] = {0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03};
    const uint8_t kDev[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
    for (const Case& c : cases) {
        // One life: a parameterisation stores mode ON, then the DCP Set of the reset.
        const int rcReset = oxel_testInChild([&] {
            if (!oxel_testFrameworkStart()) {
                return 1;
            }
            int rc = 0;
            (void)oxel_testOnMain([&] {
                PN_INSTANCE_T* pPnio = pnTestRunningStack();
                PN_recPDPortDataParamStart(pPnio);
                if (PN_recWrPdInterfaceFsuDataAdjust(pPnio, pnTestFsu(1, 30, 2, 0), 0, 0, 0x8000) != IOD_OK) {
                    rc = 2;
                    return OXEL_OK;
                }
                (void)PN_recPDPortDataParamEnd(pPnio);
                std::string error;
                if (pnTestNvsValue(OXEL_ID_PNIO, PN_OXEL_CM_VAR_FS_HELLO_MODE, &error) != Bytes{1, 0, 0, 0} ||
                    fsuRecord(pPnio) != pnTestFsu(1, 30, 2, 0)) {
                    rc = 3;
                    return OXEL_OK;
                }
                const Bytes set = {DCP_SET_REQ, 0, 0, 0, 0, 1, 0, 0, 0, 6, PN_DCP_OPT_CTRL, c.sub, 0, 2,
                                   static_cast<uint8_t>(c.qual >> 8), static_cast<uint8_t>(c.qual)};
                (void)PN_dcpRecv(pPnio, kCtrl, kDev, set.data(), static_cast<uint32_t>(set.size()));
                rc = (fsuRecord(pPnio) != Bytes{}) ? 4 : (pPnio->fsu.flgDataValid != OXEL_FALSE) ? 5 : 0;
                return OXEL_OK;
            });
            return rc;
        });
        EXPECT_EQ(rcReset, 0) << c.name;
        for (const uint32_t varId : {PN_OXEL_CM_VAR_FS_HELLO_MODE, PN_OXEL_CM_VAR_FS_HELLO_INTERVAL,
                                     PN_OXEL_CM_VAR_FS_HELLO_RETRY, PN_OXEL_CM_VAR_FS_HELLO_DELAY}) {
            std::string error;
            EXPECT_EQ(pnTestNvsValue(OXEL_ID_PNIO, varId, &error), (Bytes{0, 0, 0, 0})) << c.name << " " << varId;
        }
        // The next life on that image: hello mode off, and the Hello
        // transaction id still 0 after the link came up (no Hello went out).
        const int rcNext = oxel_testInChild([&] {
            if (!oxel_testFrameworkStart()) {
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            int rc = 0;
            (void)oxel_testOnMain([&] {
                PN_INSTANCE_T* pPnio = pnTestRunningStack();
                OXEL_ETH_PORT_STATE_T st{};
                st.stateLink = OXEL_ETH_STATE_UP;
                OAL_ethPortStateCb(0, OXEL_ETH_PORT_STATE_LINK, &st);
                rc = (pPnio->fsu.helloMode != PN_FS_HELLO_MODE_OFF) ? 2
                     : (pPnio->dcp.dcpState.dcpmct.sxid != 0)     ? 3
                     : (fsuRecord(pPnio) != Bytes{})              ? 4
                                                                  : 0;
                return OXEL_OK;
            });
            return rc;
        });
        EXPECT_EQ(rcNext, 0) << c.name;
    }
}

TEST_F(PnRecPdStack, AdjustWriteDuringTheSaveOfParamEndIsRefused)
{
    ASSERT_TRUE(oxel_testFrameworkStart());
    IOD_STATUS_T resBefore = IOD_GEN_ERR;
    ASSERT_EQ(oxel_testOnMain([&] {
                  PN_INSTANCE_T* pPnio = pnTestRunningStack();
                  PN_recPDPortDataParamStart(pPnio);
                  resBefore = pnTestPdWrite(pPnio, kWrites[1]);
                  gProbeRuns.store(0);
                  gProbeArmed.store(true);
                  // The changed set is saved: the save runs main-loop passes.
                  (void)PN_recPDPortDataParamEnd(pPnio);
                  gProbeArmed.store(false);
                  return OXEL_OK;
              }),
              OXEL_OK);
    EXPECT_EQ(resBefore, IOD_OK);
    ASSERT_GT(gProbeRuns.load(), 0);
    EXPECT_EQ(gProbeRes.load(), IOD_NOT_SUPPORTED);
    EXPECT_EQ(storedSet(), Image{}.sub(306, 1).sub(312, 3).b);
}

} // namespace
