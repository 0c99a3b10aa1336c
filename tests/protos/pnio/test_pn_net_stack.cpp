// The stack's IP configuration on a running framework and stack instance, in
// a network namespace of the test's own. A stored configuration comes from a
// first life of the device in a child process, as a restart would leave it.
#include "pn_includes.h"
#include "oxel_cm.h"
#include "oxel_net.h"
#include "pn_dcp.h"
#include "pn_lldp.h"
#include "pn_net.h"
#include "pn_oxel.h"
#include "pn_pnio.h"

#include "pn_test_instance.h"
#include "oxel_test_support.h"

#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

struct IpSetCall {
    uint32_t ip, mask, gw;
    OXEL_BOOL_T flgTemp, flgDcp;
};
std::mutex gMtx;
std::vector<IpSetCall> gIpSets;

OXEL_STATUS_T applCb(OXEL_PNIO_T*, OXEL_PNIO_CB_ID_T id, OXEL_PNIO_CB_DATA_T* pData)
{
    if (id == OXEL_PNIO_CB_ID_NET_IP_SET) {
        std::lock_guard<std::mutex> lock(gMtx);
        gIpSets.push_back({pData->data[0].u32, pData->data[1].u32, pData->data[2].u32, pData->data[3].valBool,
                           pData->data[4].valBool});
    }
    return OXEL_OK;
}

std::vector<IpSetCall> ipSets()
{
    std::lock_guard<std::mutex> lock(gMtx);
    return gIpSets;
}

std::string addrsV4() { return oxel_testRun({"ip", "-4", "-o", "addr", "show", "dev", "eth1"}).out; }
std::string maddrs() { return oxel_testRun({"ip", "maddr", "show", "dev", "eth1"}).out; }

class PnNetStack : public PnTestRunningStack {};

constexpr uint32_t kIp = OXEL_NET_IPV4(192, 168, 0, 10);
constexpr uint32_t kMask = OXEL_NET_IPV4(255, 255, 255, 0);

} // namespace

OXEL_STATUS_T appl_init(void)
{
    return oxel_pnioInit();
}

OXEL_STATUS_T appl_setup(void)
{
    return pnTestApplSetup(applCb);
}

namespace {

// Nothing stored: the device starts without an address, still listens for
// DCP, and the application hears of it during creation.
TEST_F(PnNetStack, NothingStoredStartsWithoutAnAddress)
{
    ASSERT_TRUE(oxel_testFrameworkStart());
    EXPECT_EQ(addrsV4(), "");
    EXPECT_NE(maddrs().find("01:0e:cf:00:00:00"), std::string::npos) << maddrs();
    const auto calls = ipSets();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ip, 0u);
    EXPECT_EQ(calls[0].flgTemp, OXEL_TRUE);
    EXPECT_EQ(calls[0].flgDcp, OXEL_FALSE);
    EXPECT_EQ(PN_netIpIsTemp(pnTestRunningStack()), OXEL_TRUE);
}

// (Each restart finds the interface as a power cycle leaves it: flushed.)
// The stack's own permanent change is saved and comes back after a restart;
// the application's change is reported as not from DCP and not saved here.
TEST_F(PnNetStack, StackChangesAreSavedAndOthersAreNot)
{
    ASSERT_EQ(oxel_testInChild([] {
                  if (!oxel_testFrameworkStart()) {
                      return 1;
                  }
                  if (OXEL_RES_ERR(pnTestStackIpSet(kIp, kMask, 0, OXEL_FALSE))) {
                      return 2;
                  }
                  const auto calls = ipSets();
                  if (calls.size() != 2 || calls[1].ip != kIp || calls[1].flgDcp != OXEL_TRUE ||
                      calls[1].flgTemp != OXEL_FALSE) {
                      return 3;
                  }
                  // The marker is back to "outside" for what follows.
                  if (pnTestRunningStack()->dcp.idIpSrc != PN_DCP_IP_SRC_EXT) {
                      return 4;
                  }
                  return 0;
              }),
              0);
    ASSERT_EQ(oxel_testRun({"ip", "addr", "flush", "dev", "eth1"}).status, 0);
    ASSERT_EQ(oxel_testInChild([] {
                  if (!oxel_testFrameworkStart()) {
                      return 1;
                  }
                  // Restored at start-up, as permanent.
                  const auto calls = ipSets();
                  if (calls.size() != 1 || calls[0].ip != kIp || calls[0].flgTemp != OXEL_FALSE ||
                      PN_netIpIsTemp(pnTestRunningStack()) != OXEL_FALSE) {
                      return 2;
                  }
                  // An application change: reported, not saved by the stack.
                  const OXEL_STATUS_T res = oxel_testOnMain(
                      [] { return oxel_netIpSet(OXEL_NET_IPV4(10, 1, 1, 1), OXEL_NET_IPV4(255, 0, 0, 0), 0, OXEL_FALSE); });
                  const auto after = ipSets();
                  return (OXEL_RES_OK(res) && after.size() == 2 && after[1].flgDcp == OXEL_FALSE) ? 0 : 3;
              }),
              0);
    ASSERT_EQ(oxel_testRun({"ip", "addr", "flush", "dev", "eth1"}).status, 0);
    ASSERT_TRUE(oxel_testFrameworkStart());
    EXPECT_NE(addrsV4().find("inet 192.168.0.10/24 "), std::string::npos) << addrsV4();
    uint32_t ip = 0;
    uint32_t mask = 0;
    uint32_t gw = 1;
    EXPECT_EQ(PN_netIpGet(pnTestRunningStack(), &ip, &mask, &gw), OXEL_OK);
    EXPECT_EQ(ip, kIp);
    EXPECT_EQ(mask, kMask);
    EXPECT_EQ(gw, 0u);
    // Given to LLDP at start-up, before LLDP's own start-up, and kept for it.
    EXPECT_EQ(pnTestRunningStack()->lldp.flgMgmtAddr, OXEL_TRUE);
    EXPECT_EQ(pnTestRunningStack()->lldp.addrMgmt, kIp);

    // Clearing, as DCP asks for it: temporary, saved, reported as from DCP.
    ASSERT_EQ(oxel_testOnMain([] { return PN_netIpClear(pnTestRunningStack()); }), OXEL_OK);
    EXPECT_EQ(addrsV4(), "");
    const auto calls = ipSets();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].ip, 0u);
    EXPECT_EQ(calls[1].flgTemp, OXEL_TRUE);
    EXPECT_EQ(calls[1].flgDcp, OXEL_TRUE);
    EXPECT_EQ(PN_netIpIsTemp(pnTestRunningStack()), OXEL_TRUE);
}

// A refused change leaves the address and the marker as they were.
TEST_F(PnNetStack, RefusedChangeKeepsTheAddress)
{
    ASSERT_TRUE(oxel_testFrameworkStart());
    ASSERT_EQ(pnTestStackIpSet(kIp, kMask, 0, OXEL_TRUE), OXEL_OK);
    EXPECT_EQ(oxel_testOnMain([] { return PN_netIpClear(pnTestRunningStack()); }), OXEL_OK);
    ASSERT_EQ(pnTestStackIpSet(kIp, kMask, 0, OXEL_TRUE), OXEL_OK);
    EXPECT_EQ(pnTestStackIpSet(OXEL_NET_IPV4(192, 168, 0, 255), kMask, 0, OXEL_FALSE), OXEL_ERR_NET_IP_SET);
    EXPECT_NE(addrsV4().find("inet 192.168.0.10/24 "), std::string::npos) << addrsV4();
    EXPECT_EQ(ipSets().size(), 4u);
}

// A stored address the stack refuses does not keep the device from coming
// up: it starts without it and still listens for DCP to be repaired.
TEST_F(PnNetStack, RefusedStoredAddressStillStarts)
{
    ASSERT_EQ(oxel_testInChild([] {
                  if (!oxel_testFrameworkStart()) {
                      return 1;
                  }
                  if (OXEL_RES_ERR(oxel_netCmIpSet(OXEL_NET_IPV4(127, 0, 0, 1), OXEL_NET_IPV4(255, 0, 0, 0), 0,
                                                   OXEL_TRUE))) {
                      return 2;
                  }
                  return OXEL_RES_OK(oxel_testSave()) ? 0 : 3;
              }),
              0);
    ASSERT_TRUE(oxel_testFrameworkStart());
    ASSERT_NE(pnTestRunningStack(), nullptr);
    EXPECT_EQ(IOD_isStackInitialized(pnTestRunningStack()), OXEL_TRUE);
    EXPECT_NE(maddrs().find("01:0e:cf:00:00:00"), std::string::npos) << maddrs();
    EXPECT_TRUE(ipSets().empty());
}

} // namespace
