// The test programs' guard against changes to the machine's own network
// (oxel_test_netguard.cpp): outside a network namespace of the test's own,
// each way the platform and the tests configure an interface is refused
// before it is made, and the refusal fails the test. The tests below pass
// because the guard fires.
#include "oxel_includes.h"
#include "oxel_target_eth.h"
#include "oxel_target_net.h"
#include "oxel_test_netns.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <net/if.h>
#include <net/route.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// No interface of the machine has this name: should the guard ever let a
// call through, the call finds nothing to change.
constexpr const char* kNoIface = "oxelnone0";

// The messages of the failures fn reports, on any thread.
std::vector<std::string> failuresOf(const std::function<void()>& fn)
{
    // Declared outside the inner block because the messages are read after the reporter is gone.
    testing::TestPartResultArray results;
    {
        // While this object lives, failures land in results instead of failing the running test.
        // Its destructor puts the earlier reporter back, so the block has to close before the
        // caller's own expectations run.
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        fn();
    }
    std::vector<std::string> msgs;
    for (int i = 0; i < results.size(); i++) {
        msgs.push_back(results.GetTestPartResult(i).message());
    }
    return msgs;
}

// A zeroed request with just the name filled in; snprintf cuts a name that is too long and still
// ends it with a null byte.
struct ifreq ifreqOf(const char* strIface)
{
    struct ifreq ifr {};
    std::snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", strIface);
    return ifr;
}

// Returns the ioctl's own result, -1 when it is refused. Destination and gateway stay zeroed; the
// device name is what the expected refusal text is matched on.
int routeAdd(const char* strIface)
{
    // rt_dev is a non-const char pointer, hence a writable copy, which must outlive the ioctl.
    char dev[IFNAMSIZ];
    std::snprintf(dev, sizeof(dev), "%s", strIface);
    struct rtentry route {};
    route.rt_flags = RTF_UP | RTF_GATEWAY;
    route.rt_dev = dev;
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int res = ioctl(sock, SIOCADDRT, &route);
    close(sock);
    return res;
}

// Checks the conditions under which a refusal can be told from an ordinary error. A skip or a
// failed assertion in SetUp keeps the test body from running.
class NetGuard : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "without root nothing can be configured";
        }
        ASSERT_FALSE(oxel_testNetnsOwn()) << "runs in the namespace the test program started in";
        // Index 0 means that no interface has this name.
        ASSERT_EQ(if_nametoindex(kNoIface), 0u);
        // The platform's own calls take no interface argument, so they get the name from here.
        oxel_targetSetInterface(kNoIface);
    }
};

TEST_F(NetGuard, EveryWayToConfigureAnInterfaceIsRefusedAndFailsTheTest)
{
    const OXEL_TGT_ETH_OS_T& os = *oxel_tgtEthOsReal();
    struct ethtool_cmd ecmd {};
    // ETHTOOL_SSET is command 2, the number the link modes case expects in its message.
    ecmd.cmd = ETHTOOL_SSET;
    // One way to configure: res is what the refused call must return, refused holds one piece of
    // text per expected failure, in the order they are reported.
    struct Case {
        const char* name;
        std::function<int()> call;
        int res;
        std::vector<std::string> refused;
    };
    // The first case lists two texts for one call: the refused ip tool does not stop the platform
    // from trying the ioctl, which is refused in turn.
    const Case cases[] = {
        {"the platform's address change: the ip tool first, then the address",
         [] { return static_cast<int>(oxel_targetNetIpSet(OXEL_NET_IPV4(10, 9, 9, 2), 0xFFFFFF00u, 0, OXEL_TRUE)); },
         static_cast<int>(OXEL_ERR_NET_IP_SET),
         {"ip -4 addr flush dev oxelnone0", "ioctl 0x8916 on \"oxelnone0\""}},
        {"interface flags",
         [&] {
             struct ifreq ifr = ifreqOf(kNoIface);
             ifr.ifr_flags = IFF_UP;
             return os.pFlagsSet(&ifr);
         },
         -1, {"ioctl 0x8914 on \"oxelnone0\""}},
        {"multicast filter",
         [&] {
             struct ifreq ifr = ifreqOf(kNoIface);
             return os.pMultiAdd(&ifr);
         },
         -1, {"ioctl 0x8931 on \"oxelnone0\""}},
        {"link modes",
         [&] {
             struct ifreq ifr = ifreqOf(kNoIface);
             ifr.ifr_data = reinterpret_cast<char*>(&ecmd);
             return os.pEthtool(&ifr);
         },
         -1, {"ioctl SIOCETHTOOL command 0x2 on \"oxelnone0\""}},
        {"default route", [] { return routeAdd(kNoIface); }, -1, {"ioctl 0x890b on \"oxelnone0\""}},
        {"the ip tool run by a test",
         [] { return oxel_testRun({"ip", "addr", "add", "10.9.9.9/24", "dev", kNoIface}).status; }, -1,
         {"ip addr add 10.9.9.9/24 dev oxelnone0"}},
        {"the whole start-up", [] { return static_cast<int>(oxel_testFrameworkInit()); },
         static_cast<int>(OXEL_ERR_WRONG_STATE), {"the whole start-up runs only in a network namespace"}},
    };
    for (const Case& c : cases) {
        int res = 0;
        errno = 0;
        // The result leaves through the captured res, since failuresOf returns just the messages.
        const std::vector<std::string> msgs = failuresOf([&] { res = c.call(); });
        EXPECT_EQ(res, c.res) << c.name;
        // Fatal, because the loop below indexes refused by the position in msgs; a differing count
        // could read past its end.
        ASSERT_EQ(msgs.size(), c.refused.size()) << c.name;
        for (size_t i = 0; i < msgs.size(); i++) {
            EXPECT_NE(msgs[i].find(c.refused[i]), std::string::npos) << c.name << ": " << msgs[i];
        }
    }
    // The refused start-up in the last case must not leave the framework marked as initialized.
    EXPECT_EQ(oxel_isInitialized(), OXEL_FALSE);
}

TEST_F(NetGuard, OneRefusalIsOneNonFatalFailure)
{
    const OXEL_TGT_ETH_OS_T& os = *oxel_tgtEthOsReal();
    struct ifreq ifr = ifreqOf(kNoIface);
    int res = 0;
    int err = 0;
    // errno is saved within the same statement, before the macro's own checks can change it. The
    // extra parentheses keep the comma from splitting the macro's arguments.
    EXPECT_NONFATAL_FAILURE((res = os.pMultiDel(&ifr), err = errno),
                            "refused outside a network namespace of the test's own");
    EXPECT_EQ(res, -1);
    EXPECT_EQ(err, EPERM);
}

// The results are ignored, as the interface does not exist and the reads may fail; what counts is
// that no test failure is reported.
TEST_F(NetGuard, ReadsAreNotRefused)
{
    const OXEL_TGT_ETH_OS_T& os = *oxel_tgtEthOsReal();
    struct ethtool_cmd ecmd {};
    // The same pEthtool entry is refused with ETHTOOL_SSET in the table above, so the command
    // inside the request makes the difference.
    ecmd.cmd = ETHTOOL_GSET;
    EXPECT_TRUE(failuresOf([&] {
                    struct ifreq ifr = ifreqOf(kNoIface);
                    (void)os.pFlagsGet(&ifr);
                    ifr.ifr_data = reinterpret_cast<char*>(&ecmd);
                    (void)os.pEthtool(&ifr);
                    uint32_t ip = 0;
                    (void)oxel_targetNetIpGet(&ip, nullptr, nullptr, nullptr);
                }).empty());
}

TEST_F(NetGuard, AForkedChildEndsAtItsRefusal)
{
    EXPECT_EQ(oxel_testInChild([] {
                  (void)oxel_targetNetIpSet(OXEL_NET_IPV4(10, 9, 9, 2), 0, 0, OXEL_TRUE);
                  // Reached just when the refusal did not end the child; exit code 0 then fails
                  // the comparison.
                  return 0;
              }),
              OXEL_TEST_NETNS_REFUSED_EXIT);
}

// In a child, so that this program stays in the namespace it started in.
TEST_F(NetGuard, InANamespaceOfItsOwnTheSameCallsGoThrough)
{
    EXPECT_EQ(oxel_testInChild([] {
                  if (!oxel_testNetnsEnter().empty()) {
                      // Exit code 1 tells a failed entry into the namespace from a failed call
                      // inside it, which gives 2.
                      return 1;
                  }
                  // Replaces the name set in SetUp: here the calls must succeed, so they need an
                  // interface that exists.
                  oxel_targetSetInterface("eth1");
                  // The order matters: && stops at the first false, so no address is touched
                  // unless the namespace is the child's own.
                  const bool ok = oxel_testNetnsOwn() &&
                                  oxel_targetNetIpSet(OXEL_NET_IPV4(10, 9, 9, 2), 0xFFFFFF00u, 0, OXEL_TRUE) == OXEL_OK &&
                                  oxel_testRun({"ip", "addr", "add", "10.9.8.2/24", "dev", "eth1"}).status == 0;
                  // Runs before the return whether or not the calls succeeded, as ok already holds
                  // their outcome.
                  oxel_testWorkDirRemove();
                  return ok ? 0 : 2;
              }),
              0);
}

} // namespace
