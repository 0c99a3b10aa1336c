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

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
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

// A stored address that the address rules refuse (stored under the rules
// of an earlier version, or written past them) does not keep the device from
// coming up, nor does the device lose it: the network's start has put it on
// the interface, where it stays until a new one is set. The log says so, the
// application hears of it as of any start-up address, and DCP listens.
TEST_F(PnNetStack, StoredAddressTheRulesRefuseIsKeptAndLoggedSo)
{
    struct Case {
        const char* name;
        uint32_t ip, mask;
        const char* held;
    };
    const Case cases[] = {
        {"the network address of a /26", OXEL_NET_IPV4(192, 168, 0, 64), OXEL_NET_IPV4(255, 255, 255, 192),
         "inet 192.168.0.64/26 "},
        {"netmask 0", OXEL_NET_IPV4(10, 0, 0, 5), 0, "inet 10.0.0.5/"},
        {"loopback", OXEL_NET_IPV4(127, 0, 0, 1), OXEL_NET_IPV4(255, 0, 0, 0), "inet 127.0.0.1/8 "},
    };
    static const Case* pCase = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pCase = &c;
        ASSERT_EQ(oxel_testInChild([] {
                      if (!oxel_testFrameworkStart()) {
                          return 1;
                      }
                      if (OXEL_RES_ERR(oxel_netCmIpSet(pCase->ip, pCase->mask, 0, OXEL_TRUE))) {
                          return 2;
                      }
                      return OXEL_RES_OK(oxel_testSave()) ? 0 : 3;
                  }),
                  0);
        // As a power cycle leaves it.
        ASSERT_EQ(oxel_testRun({"ip", "addr", "flush", "dev", "eth1"}).status, 0);
        const int rc = oxel_testInChild([] {
            // The log on standard output goes to a file the parent reads.
            const int fd = open("start.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
                return 1;
            }
            if (!oxel_testFrameworkStart() || IOD_isStackInitialized(pnTestRunningStack()) != OXEL_TRUE) {
                return 2;
            }
            if (addrsV4().find(pCase->held) == std::string::npos ||
                maddrs().find("01:0e:cf:00:00:00") == std::string::npos) {
                return 3;
            }
            const auto calls = ipSets();
            if (calls.size() != 1 || calls[0].ip != pCase->ip || calls[0].mask != pCase->mask ||
                calls[0].flgTemp != OXEL_FALSE || calls[0].flgDcp != OXEL_FALSE) {
                return 4;
            }
            // Stored as it was, and read so.
            uint32_t ip = 0;
            uint32_t mask = 1;
            if (OXEL_RES_ERR(PN_netIpGet(pnTestRunningStack(), &ip, &mask, nullptr)) || ip != pCase->ip ||
                mask != pCase->mask || PN_netIpIsTemp(pnTestRunningStack()) != OXEL_FALSE) {
                return 5;
            }
            const bool logged = oxel_testWaitFor([] {
                std::ifstream f("start.log");
                const std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
                return log.find("[W|PN_netInit:") != std::string::npos &&
                       log.find("kept on the interface until a new one is set") != std::string::npos;
            });
            return logged ? 0 : 6;
        });
        std::ifstream f("start.log");
        const std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rc, 0) << log;
        EXPECT_EQ(log.find("starting without it"), std::string::npos) << log;
        ASSERT_EQ(oxel_testRun({"ip", "addr", "flush", "dev", "eth1"}).status, 0);
    }
}

} // namespace
