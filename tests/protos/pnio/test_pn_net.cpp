#include "pn_includes.h"
#include "oxel_net.h"
#include "pn_net.h"

#include "pn_test_support.h"

#include <gtest/gtest.h>
#include <string>

namespace {

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(PnNetIpSetVerify, RulesInOrder)
{
    struct Case {
        uint32_t addr;
        uint32_t mask;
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
    };
    pnTestFrameworkUp();
    for (const Case& c : cases) {
        pnTestLogStart();
        const OXEL_STATUS_T res = PN_netCbIpSetVerify(c.addr, c.mask, c.gw);
        const auto log = pnTestLogTake();
        if (c.err == nullptr) {
            EXPECT_EQ(res, OXEL_OK) << std::hex << c.addr << " " << c.mask << " " << c.gw;
            EXPECT_TRUE(log.empty());
        } else {
            EXPECT_EQ(res, OXEL_ERR_NET_IP_SET) << std::hex << c.addr << " " << c.mask << " " << c.gw;
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].level, 'E');
            EXPECT_EQ(log[0].text, c.err);
        }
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
