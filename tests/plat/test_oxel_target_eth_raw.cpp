// The Linux driver's raw channel after an init that could not take the
// interface (its link modes unread, or none it can run at), without "-e":
// the channel is refused with one line that names the interface, says why
// and how to start on it, and nothing stays open. Real raw sockets on a
// veth in a network namespace of the test's own; the link modes are played
// at the ethtool seam. The driver's flags are process state: each test case
// starts in a fresh process.
#include "oxel_includes.h"
#include "oxel_target_eth.h"
#include "oxel_test_netns.h"
#include "oxel_test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <net/if.h>
#include <string>
#include <vector>

namespace {

// The longest name an interface can have: its line must still fit the log's.
constexpr const char* kIface = "ethfifteen12345";
static_assert(sizeof("ethfifteen12345") == IFNAMSIZ);

struct FakeModes {
    int err = 0;             // ETHTOOL_GSET fails with this, or 0
    uint32_t supported = 0;
};
FakeModes gModes;

int fakeEthtool(struct ifreq* pIfr)
{
    auto* pCmd = reinterpret_cast<struct ethtool_cmd*>(pIfr->ifr_data);
    if (gModes.err != 0 || pCmd->cmd != ETHTOOL_GSET) {
        errno = (gModes.err != 0) ? gModes.err : EOPNOTSUPP;
        return -1;
    }
    pCmd->supported = gModes.supported;
    return 0;
}

size_t openDescs()
{
    size_t n = 0;
    DIR* pDir = opendir("/proc/self/fd");
    while (pDir != nullptr && readdir(pDir) != nullptr) {
        n++;
    }
    if (pDir != nullptr) {
        closedir(pDir);
    }
    return n;
}

// The texts of the lines logged since the last look.
std::vector<std::string> logged()
{
    std::vector<std::string> texts;
    for (const std::string& line : oxel_testLogDumpLines("|")) {
        texts.push_back(line.substr(line.find("] ") + 2));
    }
    return texts;
}

class RawChannel : public testing::Test {
protected:
    void SetUp() override
    {
        OXEL_TEST_NETNS_ENTER();
        ASSERT_EQ(oxel_testRun({"ip", "link", "add", kIface, "type", "veth", "peer", "name", "peer15"}).status, 0);
        ASSERT_EQ(oxel_testRun({"ip", "link", "set", kIface, "up"}).status, 0);
        ASSERT_EQ(oxel_lockInit(), OXEL_OK);
        ASSERT_EQ(oxel_logInit(), OXEL_OK);
        oxel_testLogConsoleInit();
        oxel_targetSetInterface(kIface);
        gOxelTgtLinuxEthErrIgnore.store(OXEL_FALSE);
        mOs = *oxel_tgtEthOsReal();
        mOs.pEthtool = fakeEthtool;
        oxel_tgtEthOsSet(&mOs);
    }
    void TearDown() override { oxel_tgtEthOsSet(nullptr); }
    OXEL_TGT_ETH_OS_T mOs{};
};

TEST_F(RawChannel, IsRefusedWithTheReasonWhenTheInitCouldNotTakeTheInterface)
{
    const std::string name = std::string("Ethernet interface ") + kIface;
    const std::string none = ": no frame can be sent or received on it";
    const std::string hint = "\"-e\" (\"--ethignore\") starts the device on an interface without link modes";
    struct Case {
        const char* name;
        FakeModes modes;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"a veth: no link modes", {0, 0}, name + " reports no link modes" + none},
        {"only modes above 1000 Mbit/s", {0, SUPPORTED_10000baseT_Full}, name + " reports no link modes" + none},
        {"link modes unreadable", {EOPNOTSUPP, 0}, name + " does not tell its link modes" + none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gModes = c.modes;
        EXPECT_EQ(oxel_drvEthLinuxNativeInit(nullptr), OXEL_ERR_ETH_INIT);
        const size_t descs = openDescs();
        // Asked again by the next handler registration: refused again.
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(oxel_drvEthLinuxNativeRawInit(), OXEL_ERR_ETH_INIT);
        }
        EXPECT_EQ(openDescs(), descs);
        const std::vector<std::string> texts = logged();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), c.line), 2) << testing::PrintToString(texts);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), hint), 2) << testing::PrintToString(texts);
        for (const std::string& t : texts) {
            EXPECT_EQ(t.find("RAW"), std::string::npos) << t;
        }
    }
}

} // namespace
