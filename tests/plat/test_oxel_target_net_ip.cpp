// The socket driver's IPv4 settings against the kernel, in a network
// namespace of the test's own, checked with the `ip` tool.
#include "oxel_includes.h"
#include "oxel_target_net.h"
#include "oxel_test_netns.h"
#include "oxel_test_support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

// Runs the command and hands back its output. A non-zero exit is recorded as a failure without
// ending the test, because googletest's ASSERT macros cannot be used in a function that returns a
// value; the caller still compares whatever was printed.
std::string ipOut(std::initializer_list<std::string> args)
{
    const OXEL_TEST_CMD_RESULT_T res = oxel_testRun(args);
    EXPECT_EQ(res.status, 0);
    return res.out;
}

std::string addrsV4() { return ipOut({"ip", "-4", "-o", "addr", "show", "dev", "eth1"}); }
// Not limited to eth1: when "default" is missing from this text, no interface has a default route
// in the main table.
std::string routes() { return ipOut({"ip", "-4", "route", "show"}); }

struct IpGot {
    OXEL_STATUS_T res;
    uint32_t ip, mask, gw;
    OXEL_BOOL_T flgTemp;
};

IpGot ipGet()
{
    IpGot got{};
    // A marker no test expects. Zero is a valid answer (no address, no gateway), so a zero read
    // back proves that the driver wrote it.
    got.ip = got.mask = got.gw = 0xdeadbeef;
    got.res = oxel_targetNetIpGet(&got.ip, &got.mask, &got.gw, &got.flgTemp);
    return got;
}

class TargetNetIp : public testing::Test {
protected:
    void SetUp() override
    {
        OXEL_TEST_NETNS_ENTER();
        // The interface name and the ignore flag outlast a single call and some tests change them,
        // so both are set again before each test.
        oxel_targetSetInterface("eth1");
        gOxelTgtLinuxEthErrIgnore.store(OXEL_FALSE);
    }
    // Runs after a failed ASSERT too, so a routing file chosen by one test is not left set for the
    // next.
    void TearDown() override { oxel_tgtNetRouteFileSet(nullptr); }
};

TEST_F(TargetNetIp, SetAppliesAddressMaskAndGatewayAsTheKernelShowsThem)
{
    EXPECT_EQ(ipGet().flgTemp, OXEL_FALSE);
    ASSERT_EQ(oxel_targetNetIpSet(OXEL_NET_IPV4(10, 9, 9, 2), OXEL_NET_IPV4(255, 255, 255, 0), OXEL_NET_IPV4(10, 9, 9, 1),
                                  OXEL_TRUE),
              OXEL_OK);
    EXPECT_NE(addrsV4().find("inet 10.9.9.2/24 "), std::string::npos) << addrsV4();
    EXPECT_NE(routes().find("default via 10.9.9.1 dev eth1"), std::string::npos) << routes();

    const IpGot got = ipGet();
    ASSERT_EQ(got.res, OXEL_OK);
    // Host order, first dotted octet most significant, the gateway too.
    EXPECT_EQ(got.ip, 0x0A090902u);
    EXPECT_EQ(got.mask, 0xFFFFFF00u);
    EXPECT_EQ(got.gw, 0x0A090901u);
    EXPECT_EQ(got.flgTemp, OXEL_TRUE);

    // The flag follows the latest successful set: it was true above and has to go back to false
    // with this one.
    ASSERT_EQ(oxel_targetNetIpSet(OXEL_NET_IPV4(10, 9, 9, 3), OXEL_NET_IPV4(255, 255, 255, 0), 0, OXEL_FALSE), OXEL_OK);
    EXPECT_EQ(ipGet().flgTemp, OXEL_FALSE);
}

TEST_F(TargetNetIp, MaskZeroAndGatewayZeroSetOnlyTheAddress)
{
    ASSERT_EQ(oxel_targetNetIpSet(OXEL_NET_IPV4(192, 168, 0, 10), 0, 0, OXEL_TRUE), OXEL_OK);
    // The kernel picks the mask itself; no default route appears.
    EXPECT_NE(addrsV4().find("inet 192.168.0.10/"), std::string::npos) << addrsV4();
    EXPECT_EQ(routes().find("default"), std::string::npos) << routes();
    // A gateway of 0 is how the driver reports that eth1 has no default route.
    EXPECT_EQ(ipGet().gw, 0u);
}

TEST_F(TargetNetIp, GatewayReplacesTheDefaultRouteOfTheInterface)
{
    ASSERT_EQ(oxel_targetNetIpSet(OXEL_NET_IPV4(10, 9, 9, 2), OXEL_NET_IPV4(255, 255, 255, 0), OXEL_NET_IPV4(10, 9, 9, 1),
                                  OXEL_TRUE),
              OXEL_OK);
    ASSERT_EQ(oxel_targetNetIpSet(OXEL_NET_IPV4(10, 9, 9, 2), OXEL_NET_IPV4(255, 255, 255, 0), OXEL_NET_IPV4(10, 9, 9, 254),
                                  OXEL_TRUE),
              OXEL_OK);
    const std::string r = routes();
    EXPECT_NE(r.find("default via 10.9.9.254 dev eth1"), std::string::npos) << r;
    // The space after the address keeps the search from matching a longer one such as 10.9.9.10.
    // The old gateway must be gone, not merely outranked by the new one.
    EXPECT_EQ(r.find("10.9.9.1 "), std::string::npos) << r;
    EXPECT_EQ(ipGet().gw, OXEL_NET_IPV4(10, 9, 9, 254));
}

// The gateway alone, as after a link down that took the route: the
// interface keeps every address it has, a route of another gateway is
// replaced, and one the kernel cannot reach is refused.
TEST_F(TargetNetIp, GatewayAloneComesBackWithoutTouchingTheAddresses)
{
    ASSERT_EQ(oxel_targetNetIpSet(OXEL_NET_IPV4(10, 9, 9, 2), OXEL_NET_IPV4(255, 255, 255, 0), OXEL_NET_IPV4(10, 9, 9, 1),
                                  OXEL_TRUE),
              OXEL_OK);
    // Added past the driver. A full oxel_targetNetIpSet would remove this second address, so its
    // survival shows that setting the gateway alone leaves addresses as they are.
    ASSERT_EQ(oxel_testRun({"ip", "addr", "add", "10.9.9.50/24", "dev", "eth1"}).status, 0);
    ASSERT_EQ(oxel_testRun({"ip", "route", "del", "default"}).status, 0);
    // Without this check a route that had stayed in place would let the next expectation pass for
    // nothing.
    ASSERT_EQ(routes().find("default"), std::string::npos) << routes();

    EXPECT_EQ(oxel_tgtNetGwSet(OXEL_NET_IPV4(10, 9, 9, 1)), OXEL_OK);
    EXPECT_NE(routes().find("default via 10.9.9.1 dev eth1"), std::string::npos) << routes();
    const std::string a = addrsV4();
    EXPECT_NE(a.find("inet 10.9.9.2/24 "), std::string::npos) << a;
    EXPECT_NE(a.find("inet 10.9.9.50/24 "), std::string::npos) << a;

    EXPECT_EQ(oxel_tgtNetGwSet(OXEL_NET_IPV4(10, 9, 9, 254)), OXEL_OK);
    EXPECT_EQ(ipGet().gw, OXEL_NET_IPV4(10, 9, 9, 254));
    EXPECT_EQ(routes().find("10.9.9.1 "), std::string::npos) << routes();

    EXPECT_EQ(oxel_tgtNetGwSet(OXEL_NET_IPV4(10, 1, 1, 1)), OXEL_ERR_NET_IP_SET);
    EXPECT_NE(addrsV4().find("inet 10.9.9.2/24 "), std::string::npos) << addrsV4();
}

TEST_F(TargetNetIp, FlushRemovesEveryIpv4AddressAndNoIpv6One)
{
    ASSERT_EQ(oxel_testRun({"ip", "addr", "add", "10.9.9.50/24", "dev", "eth1"}).status, 0);
    ASSERT_EQ(oxel_testRun({"ip", "addr", "add", "10.7.7.51/24", "dev", "eth1"}).status, 0);
    // With nodad the kernel skips duplicate address detection, so the address is usable at once
    // instead of staying tentative for a while.
    ASSERT_EQ(oxel_testRun({"ip", "-6", "addr", "add", "fd00::2/64", "dev", "eth1", "nodad"}).status, 0);
    ASSERT_EQ(oxel_targetNetIpSet(OXEL_NET_IPV4(10, 9, 9, 2), OXEL_NET_IPV4(255, 255, 255, 0), 0, OXEL_TRUE), OXEL_OK);
    const std::string v4 = addrsV4();
    EXPECT_NE(v4.find("10.9.9.2/24"), std::string::npos) << v4;
    EXPECT_EQ(v4.find("10.9.9.50"), std::string::npos) << v4;
    EXPECT_EQ(v4.find("10.7.7.51"), std::string::npos) << v4;
    const std::string v6 = ipOut({"ip", "-6", "-o", "addr", "show", "dev", "eth1"});
    EXPECT_NE(v6.find("fd00::2/64"), std::string::npos) << v6;
}

TEST_F(TargetNetIp, ZeroAddressClearsTheInterface)
{
    ASSERT_EQ(oxel_targetNetIpSet(OXEL_NET_IPV4(10, 9, 9, 2), OXEL_NET_IPV4(255, 255, 255, 0), 0, OXEL_TRUE), OXEL_OK);
    ASSERT_EQ(oxel_targetNetIpSet(0, 0, 0, OXEL_TRUE), OXEL_OK);
    // The space after "inet" makes this match an IPv4 entry and not "inet6".
    EXPECT_EQ(addrsV4().find("inet "), std::string::npos) << addrsV4();
}

TEST_F(TargetNetIp, InterfaceWithoutAddressReadsZeroAndSucceeds)
{
    // Having no address is an answer and not an error: the status is OK and the markers set in
    // ipGet are overwritten with zeros.
    const IpGot got = ipGet();
    EXPECT_EQ(got.res, OXEL_OK);
    EXPECT_EQ(got.ip, 0u);
    EXPECT_EQ(got.mask, 0u);
    EXPECT_EQ(got.gw, 0u);
    // Each pointer may be left out.
    EXPECT_EQ(oxel_targetNetIpGet(nullptr, nullptr, nullptr, nullptr), OXEL_OK);
}

TEST_F(TargetNetIp, GatewayComesOnlyFromTheDefaultRouteOfTheOwnInterface)
{
    ASSERT_EQ(oxel_testRun({"ip", "link", "add", "eth2", "type", "veth", "peer", "name", "peer2"}).status, 0);
    ASSERT_EQ(oxel_testRun({"ip", "link", "set", "eth2", "up"}).status, 0);
    ASSERT_EQ(oxel_testRun({"ip", "addr", "add", "10.8.8.2/24", "dev", "eth2"}).status, 0);
    ASSERT_EQ(oxel_testRun({"ip", "route", "add", "default", "via", "10.8.8.1", "dev", "eth2"}).status, 0);
    ASSERT_EQ(oxel_targetNetIpSet(OXEL_NET_IPV4(10, 9, 9, 2), OXEL_NET_IPV4(255, 255, 255, 0), 0, OXEL_TRUE), OXEL_OK);
    EXPECT_EQ(ipGet().gw, 0u) << routes();

    // The kernel refuses a second default route with the same metric as the first. A metric of 50
    // lets both exist, and the driver then has to pick the one on eth1.
    ASSERT_EQ(oxel_testRun({"ip", "route", "add", "default", "via", "10.9.9.1", "dev", "eth1", "metric", "50"}).status, 0);
    EXPECT_EQ(ipGet().gw, OXEL_NET_IPV4(10, 9, 9, 1)) << routes();
}

TEST_F(TargetNetIp, RoutingTableLinesAreParsedWithinTheirBounds)
{
    // The column layout of /proc/net/route. Addresses there are hex words in the machine's byte
    // order, so on a little-endian machine 0101A8C0 is the bytes C0 A8 01 01, which is
    // 192.168.1.1.
    const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n";
    // More than 5000 characters whose tail looks like a default route of eth1 through 192.168.3.3.
    // A reader that takes the line in pieces must not treat a later piece as a new line; the
    // expected gateway is 0.
    const std::string longLine = "eth9\t00000000\t0A0A0A0A\t" + std::string(5000, 'x') + " eth1\t00000000\t0303A8C0\n";
    struct Case {
        const char* name;
        std::string content;
        uint32_t gw;
    } cases[] = {
        {"default route of eth1", header + "eth1\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\n", OXEL_NET_IPV4(192, 168, 1, 1)},
        {"only a network route", header + "eth1\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n", 0},
        {"last default route wins", header + "eth1\t00000000\t0101A8C0\n" + "eth1\t00000000\t0201A8C0\n",
         OXEL_NET_IPV4(192, 168, 1, 2)},
        {"another interface's prefix", header + "eth10\t00000000\t0101A8C0\n", 0},
        {"the rest of an overlong line is no line", header + longLine, 0},
        {"garbage", "\x01\x02 zz\n\n\t\t\n", 0},
        {"empty file", "", 0},
    };
    for (const Case& c : cases) {
        {
            // The inner block closes the stream, which flushes the content to disk before the
            // driver opens the file.
            std::ofstream f("route.txt", std::ios::binary | std::ios::trunc);
            f << c.content;
        }
        oxel_tgtNetRouteFileSet("route.txt");
        // Set anew for each case, so a gateway left from the previous case cannot pass for a
        // result.
        uint32_t gw = 0xdeadbeef;
        EXPECT_EQ(oxel_targetNetIpGet(nullptr, nullptr, &gw, nullptr), OXEL_OK) << c.name;
        EXPECT_EQ(gw, c.gw) << c.name;
    }
}

TEST_F(TargetNetIp, UnreadableRoutingTableFailsUnlessEthernetErrorsAreIgnored)
{
    oxel_tgtNetRouteFileSet("no-such-route-file");
    uint32_t gw = 0xdeadbeef;
    EXPECT_EQ(oxel_targetNetIpGet(nullptr, nullptr, &gw, nullptr), OXEL_ERR_NET_IP_GET);
    // The same missing file now counts as "no gateway": the call succeeds and writes 0 over the
    // marker.
    gOxelTgtLinuxEthErrIgnore.store(OXEL_TRUE);
    EXPECT_EQ(oxel_targetNetIpGet(nullptr, nullptr, &gw, nullptr), OXEL_OK);
    EXPECT_EQ(gw, 0u);
}

TEST_F(TargetNetIp, RefusedSettingsFailAndKeepTheTemporaryFlag)
{
    // Starts from a successful set with the flag false. The refused calls below all pass true, so
    // a flag stored before the outcome is known would show.
    ASSERT_EQ(oxel_targetNetIpSet(OXEL_NET_IPV4(10, 9, 9, 2), OXEL_NET_IPV4(255, 255, 255, 0), 0, OXEL_FALSE), OXEL_OK);
    struct Case {
        const char* name;
        uint32_t ip, mask, gw;
    } cases[] = {
        {"netmask with a hole", OXEL_NET_IPV4(10, 9, 9, 2), OXEL_NET_IPV4(255, 0, 255, 0), 0},
        {"gateway outside the subnet", OXEL_NET_IPV4(10, 9, 9, 2), OXEL_NET_IPV4(255, 255, 255, 0),
         OXEL_NET_IPV4(10, 1, 1, 1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oxel_targetNetIpSet(c.ip, c.mask, c.gw, OXEL_TRUE), OXEL_ERR_NET_IP_SET) << c.name;
        EXPECT_EQ(ipGet().flgTemp, OXEL_FALSE) << c.name;
    }
}

TEST_F(TargetNetIp, UnknownInterfaceFailsBothWays)
{
    // Each direction reports its own error code, ERR_NET_IP_SET or ERR_NET_IP_GET, when the
    // interface does not exist.
    oxel_targetSetInterface("nosuch0");
    EXPECT_EQ(oxel_targetNetIpSet(OXEL_NET_IPV4(10, 9, 9, 2), 0, 0, OXEL_TRUE), OXEL_ERR_NET_IP_SET);
    uint32_t ip = 0;
    EXPECT_EQ(oxel_targetNetIpGet(&ip, nullptr, nullptr, nullptr), OXEL_ERR_NET_IP_GET);
}

TEST_F(TargetNetIp, InterfaceNameIsNeverShellText)
{
    // Handed to the ip tool as one argument: nothing runs it as a command.
    oxel_targetSetInterface("x;touch pwn");
    // The call fails because no such interface exists. A shell reading the name would have run
    // touch and left the file pwn in the working directory.
    EXPECT_EQ(oxel_targetNetIpSet(OXEL_NET_IPV4(10, 9, 9, 2), 0, 0, OXEL_TRUE), OXEL_ERR_NET_IP_SET);
    EXPECT_NE(access("pwn", F_OK), 0);
    // Command substitution also takes effect inside double quotes, so this name covers a case the
    // semicolon does not. Both names fit the 15 characters Linux allows for an interface name.
    oxel_targetSetInterface("$(touch pwn2)");
    EXPECT_EQ(oxel_targetNetIpSet(OXEL_NET_IPV4(10, 9, 9, 2), 0, 0, OXEL_TRUE), OXEL_ERR_NET_IP_SET);
    EXPECT_NE(access("pwn2", F_OK), 0);
}

} // namespace
