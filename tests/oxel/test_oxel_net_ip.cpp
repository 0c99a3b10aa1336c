// IPv4 settings of the network module on a running framework, in a network
// namespace of the test's own. A stored configuration comes from a first
// run of the framework in a child process, as a device restart would leave
// it.
#include "oxel_includes.h"
#include "oxel_cm.h"
#include "oxel_net.h"
#include "oxel_test_netns.h"
#include "oxel_test_support.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

std::string addrsV4() { return oxel_testRun({"ip", "-4", "-o", "addr", "show", "dev", "eth1"}).out; }

// A first life that stores settings and saves them.
int storeSettings(uint32_t ip, uint32_t mask, uint32_t gw, bool valid, bool dhcp = false)
{
    // The exit code tells the caller which step failed: 1 for the start, 2 for the settings, 3 for
    // the save, 0 for success. The lambda runs in a child, so the calling process can still do its
    // own framework start afterwards.
    return oxel_testInChild([=] {
        if (!oxel_testFrameworkStart()) {
            return 1;
        }
        // These calls change the stored values only; the interface keeps the address the child's
        // start gave it. That is why callers flush eth1 before the second life. With valid true
        // the next start treats the address as permanent, with false as temporary.
        if (OXEL_RES_ERR(oxel_netCmIpSet(ip, mask, gw, valid ? OXEL_TRUE : OXEL_FALSE)) ||
            OXEL_RES_ERR(oxel_netCmDhcpSet(dhcp ? OXEL_TRUE : OXEL_FALSE))) {
            return 2;
        }
        return OXEL_RES_OK(oxel_testSave()) ? 0 : 3;
    });
}

struct Settings {
    uint32_t ip, mask, gw;
    OXEL_BOOL_T flgTemp;
};

// Reads the settings through oxel_netIpGet. A failing call marks the test as failed but does not
// end it, so the struct is zeroed first and the caller's comparisons still work on defined values.
Settings stored()
{
    Settings s{};
    EXPECT_EQ(oxel_netIpGet(&s.ip, &s.mask, &s.gw, &s.flgTemp), OXEL_OK);
    return s;
}

// Module callbacks, registered while the framework sets up (allocation
// closes afterwards); a test switches them on.
bool gCbOn = false;
// Has an effect only while gCbOn is set as well, because verifyNo checks both.
bool gVetoOn = false;
// Callback log in call order. The tests compare it as a whole and nothing here clears it, so they
// count on it being empty when they begin.
std::vector<std::string> gCalls;

// Refuses a change when both switches are on, and logs only then. In accepted changes it leaves no
// entry, so the log there starts with verifyYes.
OXEL_STATUS_T verifyNo(uint32_t ip, uint32_t, uint32_t)
{
    if (!gCbOn || !gVetoOn) {
        return OXEL_OK;
    }
    gCalls.push_back("verifyNo " + std::to_string(ip));
    return OXEL_ERR_NET_IP_SET;
}
OXEL_STATUS_T verifyYes(uint32_t ip, uint32_t, uint32_t)
{
    if (gCbOn) {
        gCalls.push_back("verifyYes " + std::to_string(ip));
    }
    return OXEL_OK;
}
// Records a change that went through, with its temp or perm flag. Its absence from the log is how
// the tests show that a refused change was not reported.
OXEL_STATUS_T ipSetCb(uint32_t ip, uint32_t, uint32_t, OXEL_BOOL_T flgTemp)
{
    if (gCbOn) {
        gCalls.push_back("set " + std::to_string(ip) + (flgTemp == OXEL_TRUE ? " temp" : " perm"));
    }
    return OXEL_OK;
}

} // namespace

// Registers the callbacks, stopping at the first error and returning it. The order matters:
// verifyNo comes before verifyYes, so the veto test can show that a refusal ends the round before
// the second verifier is asked.
OXEL_STATUS_T appl_setup(void)
{
    OXEL_STATUS_T res = oxel_mainLoopReg(oxel_testMainLoopStep);
    if (OXEL_RES_OK(res)) {
        res = oxel_netCbRegIpSetVerify(verifyNo);
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_netCbRegIpSetVerify(verifyYes);
    }
    return OXEL_RES_OK(res) ? oxel_netCbRegIpSet(ipSetCb) : res;
}

namespace {

class NetIp : public testing::Test {
protected:
    // Has to come before any framework start or ip command, since those act on the eth1 of the
    // namespace the process is in.
    void SetUp() override { OXEL_TEST_NETNS_ENTER(); }
};

TEST_F(NetIp, NoAddressAndNothingStoredGivesTheTemporaryDefault)
{
    ASSERT_TRUE(oxel_testFrameworkStart());
    EXPECT_NE(addrsV4().find("inet 192.168.0.100/24 "), std::string::npos) << addrsV4();
    const Settings s = stored();
    EXPECT_EQ(s.ip, OXEL_NET_IPV4(192, 168, 0, 100));
    EXPECT_EQ(s.mask, OXEL_NET_IPV4(255, 255, 255, 0));
    EXPECT_EQ(s.gw, 0u);
    EXPECT_EQ(s.flgTemp, OXEL_TRUE);
    OXEL_BOOL_T flgValid = OXEL_TRUE;
    ASSERT_EQ(oxel_netFlgValidGet(&flgValid), OXEL_OK);
    // The variable starts as true, so false must come from the call: a temporary default does not
    // count as a valid configuration.
    EXPECT_EQ(flgValid, OXEL_FALSE);
    // Each output pointer is optional; callers may ask for only the values they need.
    EXPECT_EQ(oxel_netIpGet(nullptr, nullptr, nullptr, nullptr), OXEL_OK);
}

TEST_F(NetIp, AddressTheInterfaceHasIsKeptAsTemporary)
{
    ASSERT_EQ(oxel_testRun({"ip", "addr", "add", "10.0.0.5/8", "dev", "eth1"}).status, 0);
    ASSERT_TRUE(oxel_testFrameworkStart());
    const Settings s = stored();
    EXPECT_EQ(s.ip, OXEL_NET_IPV4(10, 0, 0, 5));
    // The mask is derived from the prefix length on the interface: /8 gives 255.0.0.0.
    EXPECT_EQ(s.mask, OXEL_NET_IPV4(255, 0, 0, 0));
    EXPECT_EQ(s.flgTemp, OXEL_TRUE);
    EXPECT_NE(addrsV4().find("inet 10.0.0.5/8 "), std::string::npos) << addrsV4();
}

TEST_F(NetIp, StoredPermanentAddressIsAppliedToAnEmptyInterface)
{
    ASSERT_EQ(storeSettings(OXEL_NET_IPV4(172, 16, 1, 2), OXEL_NET_IPV4(255, 255, 0, 0), 0, true), 0);
    // The child shares this namespace and its start left an address on eth1. Without the flush
    // that address would be found at the next start and taken instead of the stored one.
    ASSERT_EQ(oxel_testRun({"ip", "-4", "addr", "flush", "dev", "eth1"}).status, 0);
    ASSERT_TRUE(oxel_testFrameworkStart());
    EXPECT_NE(addrsV4().find("inet 172.16.1.2/16 "), std::string::npos) << addrsV4();
    const Settings s = stored();
    EXPECT_EQ(s.ip, OXEL_NET_IPV4(172, 16, 1, 2));
    EXPECT_EQ(s.flgTemp, OXEL_FALSE);
}

TEST_F(NetIp, PermanentAddressSurvivesARestartOfTheProgram)
{
    // The first life set it on the interface; the interface keeps it.
    ASSERT_EQ(oxel_testInChild([] {
                  if (!oxel_testFrameworkStart()) {
                      return 1;
                  }
                  // Unlike the calls in storeSettings, this one sets the interface as well as the
                  // settings, so no flush follows and the second start finds the address already
                  // there.
                  if (OXEL_RES_ERR(oxel_netIpSet(OXEL_NET_IPV4(172, 16, 1, 2), OXEL_NET_IPV4(255, 255, 255, 0),
                                                 OXEL_NET_IPV4(172, 16, 1, 1), OXEL_FALSE))) {
                      return 2;
                  }
                  return OXEL_RES_OK(oxel_testSave()) ? 0 : 3;
              }),
              0);
    ASSERT_NE(addrsV4().find("inet 172.16.1.2/24 "), std::string::npos) << addrsV4();
    ASSERT_TRUE(oxel_testFrameworkStart());
    const Settings s = stored();
    EXPECT_EQ(s.ip, OXEL_NET_IPV4(172, 16, 1, 2));
    EXPECT_EQ(s.gw, OXEL_NET_IPV4(172, 16, 1, 1));
    // An address on the interface that equals the stored permanent one stays permanent; one that
    // differs becomes temporary, as the next test shows.
    EXPECT_EQ(s.flgTemp, OXEL_FALSE);
}

TEST_F(NetIp, OtherAddressOnTheInterfaceWinsOverAStoredPermanentOneAsTemporary)
{
    ASSERT_EQ(storeSettings(OXEL_NET_IPV4(172, 16, 1, 2), OXEL_NET_IPV4(255, 255, 255, 0), 0, true), 0);
    ASSERT_EQ(oxel_testRun({"ip", "-4", "addr", "flush", "dev", "eth1"}).status, 0);
    // Differs from the stored address in the last octet only, 3 against 2, which is enough for the
    // interface to win.
    ASSERT_EQ(oxel_testRun({"ip", "addr", "add", "172.16.1.3/24", "dev", "eth1"}).status, 0);
    ASSERT_TRUE(oxel_testFrameworkStart());
    const Settings s = stored();
    EXPECT_EQ(s.ip, OXEL_NET_IPV4(172, 16, 1, 3));
    EXPECT_EQ(s.flgTemp, OXEL_TRUE);
}

TEST_F(NetIp, StoredTemporaryAddressSurvivesOnlyUnderDhcp)
{
    struct Case {
        bool dhcp;
        uint32_t ip;
    } cases[] = {{false, OXEL_NET_IPV4(192, 168, 0, 100)}, {true, OXEL_NET_IPV4(172, 16, 1, 4)}};
    for (const Case& c : cases) {
        ASSERT_EQ(storeSettings(OXEL_NET_IPV4(172, 16, 1, 4), OXEL_NET_IPV4(255, 255, 255, 0), 0, false, c.dhcp), 0);
        ASSERT_EQ(oxel_testRun({"ip", "-4", "addr", "flush", "dev", "eth1"}).status, 0);
        // Each case needs a fresh start: the second one runs in a child too.
        const int rc = oxel_testInChild([&] {
            if (!oxel_testFrameworkStart()) {
                return 1;
            }
            uint32_t ip = 0;
            return (OXEL_RES_OK(oxel_netIpGet(&ip, nullptr, nullptr, nullptr)) && ip == c.ip) ? 0 : 2;
        });
        EXPECT_EQ(rc, 0) << "dhcp " << c.dhcp;
    }
}

TEST_F(NetIp, VetoStopsTheChangeBeforeTheInterfaceIsTouched)
{
    ASSERT_TRUE(oxel_testFrameworkStart());
    gCbOn = true;
    gVetoOn = true;
    const std::string before = addrsV4();
    EXPECT_EQ(oxel_netIpSet(OXEL_NET_IPV4(10, 9, 9, 2), OXEL_NET_IPV4(255, 255, 255, 0), 0, OXEL_FALSE),
              OXEL_ERR_NET_IP_SET);
    // One entry only: verifyYes was not asked and the set callback did not run.
    EXPECT_EQ(gCalls, std::vector<std::string>{"verifyNo " + std::to_string(OXEL_NET_IPV4(10, 9, 9, 2))});
    EXPECT_EQ(addrsV4(), before);
    EXPECT_EQ(stored().ip, OXEL_NET_IPV4(192, 168, 0, 100));
}

TEST_F(NetIp, AcceptedChangeIsAppliedStoredAndReported)
{
    ASSERT_TRUE(oxel_testFrameworkStart());
    gCbOn = true;
    const uint32_t ip = OXEL_NET_IPV4(10, 9, 9, 2);
    ASSERT_EQ(oxel_netIpSet(ip, OXEL_NET_IPV4(255, 255, 255, 0), OXEL_NET_IPV4(10, 9, 9, 1), OXEL_FALSE), OXEL_OK);
    // Verification comes first and the report last, with "perm" because the change was made with
    // the temporary flag false.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"verifyYes " + std::to_string(ip), "set " + std::to_string(ip) + " perm"}));
    EXPECT_NE(addrsV4().find("inet 10.9.9.2/24 "), std::string::npos) << addrsV4();
    const Settings s = stored();
    EXPECT_EQ(s.ip, ip);
    EXPECT_EQ(s.gw, OXEL_NET_IPV4(10, 9, 9, 1));
    EXPECT_EQ(s.flgTemp, OXEL_FALSE);
}

TEST_F(NetIp, SettingsTheSystemRefusesAreReportedAndNotStored)
{
    ASSERT_TRUE(oxel_testFrameworkStart());
    gCbOn = true;
    // The kernel refuses a netmask with a hole.
    EXPECT_EQ(oxel_netIpSet(OXEL_NET_IPV4(10, 9, 9, 2), OXEL_NET_IPV4(255, 0, 255, 0), 0, OXEL_FALSE),
              OXEL_ERR_NET_IP_SET);
    // The verifiers agreed, so the refusal came later, from the system; no "set" entry follows
    // because the change is reported only once it has been applied.
    EXPECT_EQ(gCalls, std::vector<std::string>{"verifyYes " + std::to_string(OXEL_NET_IPV4(10, 9, 9, 2))});
    // The interface is back on what it last accepted.
    EXPECT_NE(addrsV4().find("inet 192.168.0.100/24 "), std::string::npos) << addrsV4();
    const Settings s = stored();
    EXPECT_EQ(s.ip, OXEL_NET_IPV4(192, 168, 0, 100));
    EXPECT_EQ(s.mask, OXEL_NET_IPV4(255, 255, 255, 0));
    EXPECT_EQ(s.flgTemp, OXEL_TRUE);
}

TEST_F(NetIp, StartUpGoesOnWhenTheSystemRefusesTheStoredSettings)
{
    ASSERT_EQ(storeSettings(OXEL_NET_IPV4(10, 9, 9, 2), OXEL_NET_IPV4(255, 0, 255, 0), 0, true), 0);
    ASSERT_EQ(oxel_testRun({"ip", "-4", "addr", "flush", "dev", "eth1"}).status, 0);
    ASSERT_TRUE(oxel_testFrameworkStart());
    // Up, so that the address can be repaired over the network.
    EXPECT_EQ(oxel_netIpSet(OXEL_NET_IPV4(10, 9, 9, 2), OXEL_NET_IPV4(255, 255, 255, 0), 0, OXEL_FALSE), OXEL_OK);
    EXPECT_NE(addrsV4().find("inet 10.9.9.2/24 "), std::string::npos) << addrsV4();
}

TEST_F(NetIp, WritingTheCommitVariableReappliesTheStoredSettings)
{
    ASSERT_TRUE(oxel_testFrameworkStart());
    ASSERT_EQ(oxel_netCmIpSet(OXEL_NET_IPV4(10, 9, 9, 7), OXEL_NET_IPV4(255, 255, 255, 0), 0, OXEL_TRUE), OXEL_OK);
    EXPECT_EQ(addrsV4().find("10.9.9.7"), std::string::npos) << "stored only, not applied";
    // The written value does not matter: the write itself triggers the commit, and the variable
    // reads back as 0 rather than 5.
    const uint8_t any = 5;
    ASSERT_EQ(oxel_cmSetVarValue(OXEL_ID_NET, NET_CM_VAR_COMMIT, &any, 1, OXEL_FALSE, nullptr), OXEL_OK);
    EXPECT_NE(addrsV4().find("inet 10.9.9.7/24 "), std::string::npos) << addrsV4();
    OXEL_CM_VAR_T* pVar = nullptr;
    ASSERT_EQ(oxel_cmGetVarById(OXEL_ID_NET, NET_CM_VAR_COMMIT, &pVar), OXEL_OK);
    // Preset to a value other than the expected 0, so that the check below proves the variable was
    // read.
    uint8_t val = 0xff;
    OXEL_CM_GETVAR_UINT8(pVar, val);
    EXPECT_EQ(val, 0);
}

TEST_F(NetIp, DhcpAndDnsSettingsAreKept)
{
    ASSERT_TRUE(oxel_testFrameworkStart());
    OXEL_BOOL_T dhcp = OXEL_TRUE;
    ASSERT_EQ(oxel_netCmDhcpGet(&dhcp), OXEL_OK);
    EXPECT_EQ(dhcp, OXEL_FALSE);
    ASSERT_EQ(oxel_netCmDhcpSet(OXEL_TRUE), OXEL_OK);
    ASSERT_EQ(oxel_netCmDhcpGet(&dhcp), OXEL_OK);
    EXPECT_EQ(dhcp, OXEL_TRUE);
    EXPECT_EQ(oxel_netCmDhcpGet(nullptr), OXEL_ERR_NULL_POINTER);
    ASSERT_EQ(oxel_netCmDnsSet(OXEL_NET_IPV4(10, 0, 0, 53), OXEL_NET_IPV4(10, 0, 1, 53)), OXEL_OK);
    uint32_t d1 = 0;
    uint32_t d2 = 0;
    ASSERT_EQ(oxel_netCmDnsGet(&d1, &d2), OXEL_OK);
    EXPECT_EQ(d1, OXEL_NET_IPV4(10, 0, 0, 53));
    EXPECT_EQ(d2, OXEL_NET_IPV4(10, 0, 1, 53));
    // Both outputs are required here, unlike in oxel_netIpGet, which accepts null pointers.
    EXPECT_EQ(oxel_netCmDnsGet(&d1, nullptr), OXEL_ERR_NULL_POINTER);
    // Under DHCP a commit asks the (unsupported) DHCP client and sets nothing.
    const std::string before = addrsV4();
    EXPECT_EQ(oxel_netCmIpCommit(), OXEL_OK);
    EXPECT_EQ(addrsV4(), before);
}

} // namespace
