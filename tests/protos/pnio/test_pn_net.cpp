/*
 * Runs the IPv4 rules of the PROFINET stack against tables of inputs and expected results. One
 * test hands whole sets of address, netmask and gateway to the verify callback and compares the
 * returned status and the logged text; the other two ask the predicates for an address under a
 * netmask and for a netmask alone. Since the first one reads the log, it brings up the framework
 * beforehand and captures the log anew around each call. The predicate tests need no such set-up.
 */
#include "pn_includes.h"
#include "oxel_net.h"
#include "pn_net.h"

#include "pn_test_support.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Puts the first octet in the top byte, so ip(192, 168, 0, 10) is 0xC0A8000A whatever the byte
// order of the host. Each argument must stay within 0 to 255, because a larger one would be ORed
// into its neighbour's bits. The parameters are unsigned so that shifting an octet of 128 or more
// by 24 does not overflow a signed int.
constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(PnNetIpSetVerify, RulesInOrder)
{
    struct Case {
        uint32_t addr;
        uint32_t mask;
        // Zero stands for no gateway and is accepted next to a valid address.
        uint32_t gw;
        const char* err; // nullptr: accepted
    };
    const uint32_t m24 = ip(255, 255, 255, 0);
    const Case cases[] = {
        {ip(192, 168, 0, 10), m24, 0, nullptr},
        {ip(192, 168, 0, 10), m24, ip(192, 168, 0, 1), nullptr},
        {0, 0, 0, nullptr},
        {ip(192, 168, 0, 10), m24, ip(192, 168, 0, 255), "gateway address is invalid"},
        {ip(10, 0, 0, 0), ip(255, 0, 0, 0), 0, "IP address is invalid"},
        {ip(0, 10, 0, 1), ip(255, 0, 0, 0), 0, "IP address is invalid"},
        {ip(127, 0, 0, 1), ip(255, 0, 0, 0), 0, "IP address is invalid"},
        {ip(224, 0, 0, 1), ip(240, 0, 0, 0), 0, "IP address is invalid"},
        {ip(223, 255, 255, 254), m24, 0, nullptr},
        {ip(192, 168, 0, 255), m24, 0, "IP address is invalid"},
        {ip(192, 168, 0, 10), ip(255, 255, 255, 255), 0, "IP address is invalid"},
        {ip(255, 255, 255, 0), m24, 0, "IP address is invalid"},
        {ip(192, 168, 1, 1), ip(255, 255, 0, 0), ip(192, 168, 255, 255), "gateway address is invalid"},
        // Address and gateway pass; the mask's ones are not contiguous.
        {ip(192, 168, 1, 10), ip(255, 255, 0, 255), 0, "netmask is invalid"},
        {ip(10, 1, 2, 3), ip(255, 128, 255, 0), 0, "netmask is invalid"},
        // Only what the interface can hold as given: an address with its
        // netmask, no address with neither, a gateway inside the subnet.
        {ip(10, 0, 0, 5), 0, 0, "netmask is invalid"},
        {0, m24, 0, "netmask is invalid"},
        {0, 0, ip(10, 0, 0, 1), "gateway address is invalid"},
        {ip(192, 168, 0, 10), m24, ip(192, 168, 1, 1), "gateway address is invalid"},
        {ip(192, 168, 0, 10), ip(255, 255, 254, 0), ip(192, 168, 1, 1), nullptr},
        {ip(192, 168, 0, 10), m24, ip(192, 168, 0, 10), nullptr},
        {ip(10, 0, 0, 4), ip(255, 255, 255, 254), ip(10, 0, 0, 5), nullptr},
    };
    pnTestFrameworkUp();
    for (const Case& c : cases) {
        // Capturing starts afresh for each row, so a line logged for one row cannot be counted for
        // the next.
        pnTestLogStart();
        const OXEL_STATUS_T res = PN_netCbIpSetVerify(c.addr, c.mask, c.gw);
        const auto log = pnTestLogTake();
        if (c.err == nullptr) {
            EXPECT_EQ(res, OXEL_OK) << std::hex << c.addr << " " << c.mask << " " << c.gw;
            // An accepted set must pass silently, without even a warning.
            EXPECT_TRUE(log.empty());
        } else {
            EXPECT_EQ(res, OXEL_ERR_NET_IP_SET) << std::hex << c.addr << " " << c.mask << " " << c.gw;
            // Exactly one line is expected, even if a set breaks several rules. The assertion also
            // guards the access to log[0] below.
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].level, 'E');
            EXPECT_EQ(log[0].text, c.err);
        }
    }
}

// The host part under the netmask decides: all zeros (the network) and all
// ones (the broadcast) are refused, whatever the last octet.
TEST(PnNetIpIsAddrValid, HostPartUnderTheNetmaskDecides)
{
    const struct {
        uint32_t addr;
        uint32_t mask;
        OXEL_BOOL_T valid;
    } cases[] = {
        {ip(10, 0, 1, 0), ip(255, 255, 0, 0), OXEL_TRUE},
        {ip(172, 16, 3, 0), ip(255, 255, 0, 0), OXEL_TRUE},
        {ip(10, 1, 0, 0), ip(255, 0, 0, 0), OXEL_TRUE},
        {ip(10, 0, 0, 255), ip(255, 255, 0, 0), OXEL_TRUE},
        {ip(192, 168, 1, 0), ip(255, 255, 254, 0), OXEL_TRUE},
        {ip(192, 168, 0, 255), ip(255, 255, 254, 0), OXEL_TRUE},
        {ip(10, 0, 0, 129), ip(255, 255, 255, 128), OXEL_TRUE},
        {ip(10, 0, 0, 128), ip(255, 255, 255, 128), OXEL_FALSE},
        {ip(10, 0, 0, 127), ip(255, 255, 255, 128), OXEL_FALSE},
        {ip(10, 0, 0, 0), ip(255, 255, 0, 0), OXEL_FALSE},
        {ip(10, 0, 255, 255), ip(255, 255, 0, 0), OXEL_FALSE},
        {ip(192, 168, 0, 0), ip(255, 255, 254, 0), OXEL_FALSE},
        {ip(192, 168, 1, 255), ip(255, 255, 254, 0), OXEL_FALSE},
        {ip(128, 0, 0, 0), ip(128, 0, 0, 0), OXEL_FALSE},
        // A /31 is a point-to-point link: both addresses are hosts.
        {ip(10, 0, 0, 4), ip(255, 255, 255, 254), OXEL_TRUE},
        {ip(10, 0, 0, 5), ip(255, 255, 255, 254), OXEL_TRUE},
        {ip(10, 0, 0, 0), ip(255, 255, 255, 254), OXEL_TRUE},
        // A /32 leaves no host part.
        {ip(10, 0, 0, 5), 0xFFFFFFFFu, OXEL_FALSE},
        // The other rules stay, also under a /31.
        {ip(0, 0, 0, 4), ip(255, 255, 255, 254), OXEL_FALSE},
        {ip(127, 0, 0, 2), ip(255, 255, 255, 254), OXEL_FALSE},
        {ip(224, 0, 0, 2), ip(255, 255, 255, 254), OXEL_FALSE},
        {ip(0, 1, 2, 3), ip(255, 255, 0, 0), OXEL_FALSE},
        // 0.0.0.0 clears the configuration, and is no gateway.
        {0, 0, OXEL_TRUE},
        {0, ip(255, 255, 0, 0), OXEL_TRUE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PN_netIpIsAddrValid(c.addr, c.mask), c.valid) << std::hex << c.addr << "/" << c.mask;
    }
}

TEST(PnNetIpIsNetmaskValid, ContiguousOnesOnly)
{
    const struct {
        uint32_t mask;
        OXEL_BOOL_T valid;
    } cases[] = {
        {0, OXEL_TRUE},
        {0xFFFFFFFFu, OXEL_TRUE},
        {0x80000000u, OXEL_TRUE},
        {0xFFFFFFFEu, OXEL_TRUE},
        {ip(255, 255, 255, 0), OXEL_TRUE},
        {ip(255, 255, 0, 255), OXEL_FALSE},
        {0x00000001u, OXEL_FALSE},
        {0x7FFFFFFFu, OXEL_FALSE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PN_netIpIsNetmaskValid(c.mask), c.valid) << std::hex << c.mask;
    }
}

} // namespace
