// The Linux driver's link commands against a played PHY: the seam stands
// where the driver meets the kernel (ethtool, interface flags, multicast
// filter, hardware address, counter files, clock). The filters and the
// maximum speed are driver state: each test case starts in a fresh process.
#include "oxel_includes.h"
#include "oxel_target_eth.h"
#include "oxel_mi_eth.h"
#include "oxel_stat.h"
#include "oxel_test_support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWords = 4;  // mask words this played kernel wants

// State from which the fakes answer, plus a record of what they were asked. Each fail switch or
// errno makes one kind of request fail. A write is recorded only: it never changes rec, flags or
// the MDI fields, so a later read still answers with the values the test put there.
struct FakePhy {
    struct ethtool_cmd rec {};
    uint32_t link = 1;
    bool failGet = false, failSet = false, failGlink = false, failNway = false;
    bool failLinkSettings = false, failSlink = false;
    uint8_t mdixCtrl = ETH_TP_MDI_AUTO, mdix = ETH_TP_MDI;
    short flags = IFF_UP | IFF_RUNNING | IFF_BROADCAST | IFF_MULTICAST;
    bool failFlagsGet = false, failFlagsSet = false;
    int errAdd = 0, errDel = 0;
    bool failHwSock = false, failHwIoctl = false;
    uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    OXEL_TIMESTAMP_T now = 100000;
    // What reached the kernel: the requests that change something.
    std::vector<std::string> writes;
    struct ethtool_cmd lastSet {};
    short lastFlags = 0;
    uint8_t lastMulti[6] = {};
    std::string lastName;
    struct ethtool_link_settings lastSlink {};  // last: it ends in a flexible array
};
FakePhy gPhy;

// Takes speed, duplex and auto-negotiation from the same record as ETHTOOL_GSET, so both ways of
// asking agree. The command and the mask word count stay as the caller sent them.
void fillLinkSettings(struct ethtool_link_settings& ls)
{
    ls.speed = ethtool_cmd_speed(&gPhy.rec);
    ls.duplex = gPhy.rec.duplex;
    ls.autoneg = gPhy.rec.autoneg;
    ls.eth_tp_mdix = gPhy.mdix;
    ls.eth_tp_mdix_ctrl = gPhy.mdixCtrl;
}

// Plays the one ioctl behind all ethtool requests: the first 32-bit word of the buffer names the
// request, and the rest is read or filled according to it. Failures come back as an ioctl gives
// them, -1 with errno set, and an unknown request counts as not supported.
int fakeEthtool(struct ifreq* pIfr)
{
    gPhy.lastName = pIfr->ifr_name;
    uint32_t cmd = 0;
    std::memcpy(&cmd, pIfr->ifr_data, sizeof(cmd));
    switch (cmd) {
    case ETHTOOL_GSET:
        if (gPhy.failGet) {
            errno = EOPNOTSUPP;
            return -1;
        }
        std::memcpy(pIfr->ifr_data, &gPhy.rec, sizeof(gPhy.rec));
        // The copy has just overwritten the command word with the one in rec, which the tests
        // leave at 0, so it is put back as the caller sent it.
        reinterpret_cast<struct ethtool_cmd*>(pIfr->ifr_data)->cmd = ETHTOOL_GSET;
        return 0;
    case ETHTOOL_SSET:
        // Noted before the failure check, so a refused write still appears in writes; lastSet is
        // filled only by one that succeeds.
        gPhy.writes.push_back("SSET");
        if (gPhy.failSet) {
            errno = EOPNOTSUPP;
            return -1;
        }
        std::memcpy(&gPhy.lastSet, pIfr->ifr_data, sizeof(gPhy.lastSet));
        return 0;
    case ETHTOOL_GLINK: {
        if (gPhy.failGlink) {
            errno = EOPNOTSUPP;
            return -1;
        }
        struct ethtool_value v {ETHTOOL_GLINK, gPhy.link};
        std::memcpy(pIfr->ifr_data, &v, sizeof(v));
        return 0;
    }
    case ETHTOOL_NWAY_RST:
        gPhy.writes.push_back("NWAY_RST");
        if (gPhy.failNway) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return 0;
    case ETHTOOL_GLINKSETTINGS: {
        if (gPhy.failLinkSettings) {
            errno = EOPNOTSUPP;
            return -1;
        }
        struct ethtool_link_settings ls {};
        std::memcpy(&ls, pIfr->ifr_data, sizeof(ls));
        if (ls.link_mode_masks_nwords != kWords) {
            // As the kernel does: a zeroed answer that only names the word count.
            std::memset(&ls, 0, sizeof(ls));
            ls.cmd = ETHTOOL_GLINKSETTINGS;
            // The call succeeds, so the sign is what marks this as no real answer: a caller that
            // sent 0 gets -4 and has to ask again with 4 to reach the values below.
            ls.link_mode_masks_nwords = -kWords;
            std::memcpy(pIfr->ifr_data, &ls, sizeof(ls));
            return 0;
        }
        fillLinkSettings(ls);
        std::memcpy(pIfr->ifr_data, &ls, sizeof(ls));
        // Behind the header come three masks (supported, advertised, link partner) of 4 words
        // each, 12 words or 48 bytes. The caller's buffer must have room for them. The fill
        // pattern lets ETHTOOL_SLINKSETTINGS see whether the masks came back.
        std::vector<uint32_t> masks(3 * kWords, 0xA5A5A5A5u);
        std::memcpy(pIfr->ifr_data + sizeof(ls), masks.data(), masks.size() * 4);
        return 0;
    }
    case ETHTOOL_SLINKSETTINGS: {
        gPhy.writes.push_back("SLINKSETTINGS");
        // Header and masks are fetched separately because sizeof leaves out the flexible array.
        // The header is kept even when the write is then refused.
        std::memcpy(&gPhy.lastSlink, pIfr->ifr_data, sizeof(gPhy.lastSlink));
        uint32_t first = 0;
        std::memcpy(&first, pIfr->ifr_data + sizeof(struct ethtool_link_settings), 4);
        // The kernel takes a write only with its own word count and the maps as read.
        if (gPhy.failSlink || gPhy.lastSlink.link_mode_masks_nwords != kWords || first != 0xA5A5A5A5u) {
            errno = EINVAL;
            return -1;
        }
        return 0;
    }
    default:
        errno = EOPNOTSUPP;
        return -1;
    }
}
int fakeFlagsGet(struct ifreq* pIfr)
{
    if (gPhy.failFlagsGet) {
        errno = EPERM;
        return -1;
    }
    pIfr->ifr_flags = gPhy.flags;
    return 0;
}
int fakeFlagsSet(struct ifreq* pIfr)
{
    gPhy.writes.push_back("SIOCSIFFLAGS");
    gPhy.lastFlags = pIfr->ifr_flags;
    if (gPhy.failFlagsSet) {
        errno = EPERM;
        return -1;
    }
    return 0;
}
// Common body of both multicast fakes: name goes into the list of writes and err, if not 0,
// becomes errno. Request and address are recorded first, so a refused one can be checked as well.
int multi(struct ifreq* pIfr, const char* name, int err)
{
    gPhy.writes.push_back(name);
    std::memcpy(gPhy.lastMulti, pIfr->ifr_hwaddr.sa_data, 6);
    // The kernel takes a multicast address here only with the family AF_UNSPEC, which is 0.
    EXPECT_EQ(pIfr->ifr_hwaddr.sa_family, 0);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}
int fakeMultiAdd(struct ifreq* pIfr) { return multi(pIfr, "SIOCADDMULTI", gPhy.errAdd); }
int fakeMultiDel(struct ifreq* pIfr) { return multi(pIfr, "SIOCDELMULTI", gPhy.errDel); }
// Separates two failures: with no socket the flag is raised, while a failed ioctl leaves it as the
// caller set it. The socket failure is looked at first.
int fakeHwAddr(struct ifreq* pIfr, OXEL_BOOL_T* pFlgSockErr)
{
    if (gPhy.failHwSock) {
        *pFlgSockErr = OXEL_TRUE;
        errno = EMFILE;
        return -1;
    }
    if (gPhy.failHwIoctl) {
        errno = ENODEV;
        return -1;
    }
    std::memcpy(pIfr->ifr_hwaddr.sa_data, gPhy.mac, 6);
    return 0;
}
std::string gStatFile;
int fakeStatOpen(const char*)
{
    // The requested path is ignored, so every counter reads the same file. An empty name stands
    // for a missing one: the comma sets errno before -1 is returned.
    return gStatFile.empty() ? (errno = ENOENT, -1) : open(gStatFile.c_str(), O_RDONLY | O_CLOEXEC);
}
OXEL_TIMESTAMP_T fakeTs(void) { return gPhy.now; }

// Filled by position, so the order must follow the fields of the table. The first five share one
// signature, and the compiler would not notice two of them swapped.
constexpr OXEL_TGT_ETH_OS_T kFakeOs = {fakeEthtool,  fakeFlagsGet, fakeFlagsSet, fakeMultiAdd,
                                       fakeMultiDel, fakeHwAddr,   fakeStatOpen, fakeTs};

// A gigabit PHY with auto-negotiation done at 1000 full.
void phyGigabit()
{
    // Starts from a new object, which also clears the failure switches and the recorded writes and
    // puts the clock back to 100000.
    gPhy = FakePhy{};
    // 0x3F is the six modes from 10 half to 1000 full, one bit each. The auto-negotiation and
    // twisted-pair bits lie outside, so a read that returns exactly 0x3F proves that the driver
    // masks the rest.
    gPhy.rec.supported = 0x3F | SUPPORTED_Autoneg | SUPPORTED_TP;
    gPhy.rec.advertising = 0x3F | ADVERTISED_Autoneg;
    gPhy.rec.lp_advertising = ADVERTISED_Autoneg | ADVERTISED_1000baseT_Full;
    ethtool_cmd_speed_set(&gPhy.rec, 1000);
    gPhy.rec.duplex = DUPLEX_FULL;
    gPhy.rec.autoneg = AUTONEG_ENABLE;
}

class LinkCmd : public testing::Test {
protected:
    void SetUp() override
    {
        oxel_targetSetInterface("tst0");
        oxel_tgtEthOsSet(&kFakeOs);
        phyGigabit();
    }
    void TearDown() override { oxel_tgtEthOsSet(nullptr); }
};

// Runs a command through the driver's table, as the media interface does.
OXEL_STATUS_T run(OXEL_ETH_CMD_T cmd, bool set, uint32_t port, void* pArg)
{
    // Looks the command up row by row until the end marker. The row's param is not examined, so a
    // port the command does not know has to be refused by the handler itself. Data flows both ways
    // through pArg: the value to write goes in, the value read comes out.
    for (OXEL_ETH_FUNCTION_ENTRY_T* pRow = oxel_tgtEthCmdTableGet(); pRow->cmd != OXEL_ETH_CMD_END; pRow++) {
        if (pRow->cmd == cmd) {
            OXEL_ETH_CMD_DATA_T data{};
            oxel_miEthCmdData(&data, cmd, set ? OXEL_TRUE : OXEL_FALSE, port, pArg);
            return pRow->func(&data);
        }
    }
    return OXEL_ERR_UNSUPPORTED;
}

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v) {
        s += (s.empty() ? "" : ",") + x;
    }
    return s;
}

// Pins the table's order, numbers and port flags. Commands are written as plain numbers, so a
// renumbered constant fails here as well as a moved row.
TEST_F(LinkCmd, TableHasTheCommandsInOrderWithTheirPortFlags)
{
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {8, 2}, {10, 2}, {9, 2}, {4, 2}, {6, 2}, {7, 2}, {1, 2}, {2, 2}, {3, 2},
        {11, 2}, {33, 0}, {32, 0}, {26, 0}, {14, 1}, {77, 2}, {78, 2}, {79, 0}};
    OXEL_ETH_FUNCTION_ENTRY_T* pTab = oxel_tgtEthCmdTableGet();
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(pTab[i].cmd, want[i].first) << i;
        EXPECT_EQ(pTab[i].param, want[i].second) << i;
        // Compares two conditions: the first 16 rows must have a function, and the 17th, which
        // ends the table, must have none.
        EXPECT_EQ(pTab[i].func == nullptr, i + 1 == want.size()) << i;
    }
}

// One row of the command test: setup alters the fresh PHY, then cmd runs once as a read or a
// write.
struct Case {
    const char* name;
    std::function<void()> setup;  // changes the gigabit PHY
    OXEL_ETH_CMD_T cmd;
    bool set;
    // Value in the argument before the call, for reads too. A row can start from the wrong answer:
    // the port state read with unreadable flags starts at down and must end at up.
    uint32_t in;
    OXEL_STATUS_T res;
    uint32_t out;         // D: not looked at
    const char* writes;   // requests that changed the interface
    std::function<void()> check = nullptr;
};

void none() {}
constexpr uint32_t D = 0xFFFFFFFFu;  // no value given, or the value not looked at

// Besides result and value, each row states the exact requests that may change the interface. So a
// write that asks for what is already there must leave the list empty, as with a port set up while
// up, and a write the kernel refuses must show its request along with the error.
TEST_F(LinkCmd, EveryCommandAgainstThePhy)
{
    // Two rules are easiest seen in numbers. Auto-negotiation progress combines speed and partner:
    // 1000 with a partner is done, unknown with a partner is running, 1000 without one is a duplex
    // failure, unknown without one a full failure. Advertising 10 full and 100 full plus 0x100
    // must write 0x0A and the auto-negotiation bit: the six mode bits are replaced, 0x100 is
    // dropped, and the auto-negotiation bit stays as read.
    const std::vector<Case> cases = {
        // link state
        {"link up", none, OXEL_ETH_CMD_LINK_STATE, false, D, OXEL_OK, OXEL_ETH_STATE_UP, ""},
        {"link down", [] { gPhy.link = 0; }, OXEL_ETH_CMD_LINK_STATE, false, D, OXEL_OK, OXEL_ETH_STATE_DOWN, ""},
        {"link unreadable", [] { gPhy.failGlink = true; }, OXEL_ETH_CMD_LINK_STATE, false, D, OXEL_ERR_ETH_LINK_GET, D, ""},
        {"link write refused", none, OXEL_ETH_CMD_LINK_STATE, true, OXEL_ETH_STATE_DOWN, OXEL_ERR_ACCESS, OXEL_ETH_STATE_DOWN, ""},
        // capabilities: only the six modes; a write reads
        {"capabilities", none, OXEL_ETH_CMD_LINK_CAPABILITIES, false, D, OXEL_OK, 0x3F, ""},
        {"capabilities on write", [] { gPhy.rec.supported = SUPPORTED_100baseT_Full | SUPPORTED_TP; },
         OXEL_ETH_CMD_LINK_CAPABILITIES, true, 0, OXEL_OK, OXEL_ETH_CAPABL_100FD, ""},
        {"capabilities of a veth", [] { gPhy.rec.supported = 0; }, OXEL_ETH_CMD_LINK_CAPABILITIES, false, D, OXEL_OK, 0, ""},
        {"capabilities unreadable", [] { gPhy.failGet = true; }, OXEL_ETH_CMD_LINK_CAPABILITIES, false, D,
         OXEL_ERR_ETH_CAPA_GET, D, ""},
        // port state
        {"port up and running", none, OXEL_ETH_CMD_PORT_STATE, false, D, OXEL_OK, OXEL_ETH_STATE_UP, ""},
        {"port up, not running", [] { gPhy.flags = IFF_UP; }, OXEL_ETH_CMD_PORT_STATE, false, D, OXEL_OK,
         OXEL_ETH_STATE_DOWN, ""},
        {"port flags unreadable reads up", [] { gPhy.failFlagsGet = true; }, OXEL_ETH_CMD_PORT_STATE, false,
         OXEL_ETH_STATE_DOWN, OXEL_OK, OXEL_ETH_STATE_UP, ""},
        {"port down keeps other flags", none, OXEL_ETH_CMD_PORT_STATE, true, OXEL_ETH_STATE_DOWN, OXEL_OK, D,
         "SIOCSIFFLAGS",
         [] { EXPECT_EQ(gPhy.lastFlags, static_cast<short>(IFF_RUNNING | IFF_BROADCAST | IFF_MULTICAST)); }},
        {"port up when up writes nothing", none, OXEL_ETH_CMD_PORT_STATE, true, OXEL_ETH_STATE_DEFAULT, OXEL_OK, D, ""},
        {"port up when down", [] { gPhy.flags = IFF_BROADCAST; }, OXEL_ETH_CMD_PORT_STATE, true, OXEL_ETH_STATE_UP,
         OXEL_OK, D, "SIOCSIFFLAGS", [] { EXPECT_EQ(gPhy.lastFlags, static_cast<short>(IFF_BROADCAST | IFF_UP)); }},
        {"port write refused by the kernel", [] { gPhy.failFlagsSet = true; }, OXEL_ETH_CMD_PORT_STATE, true,
         OXEL_ETH_STATE_DOWN, OXEL_ERROR, D, "SIOCSIFFLAGS"},
        {"port write with unreadable flags writes nothing", [] { gPhy.failFlagsGet = true; },
         OXEL_ETH_CMD_PORT_STATE, true, OXEL_ETH_STATE_DOWN, OXEL_ERROR, OXEL_ETH_STATE_DOWN, ""},
        // duplex (the filter starts at full)
        {"duplex full", none, OXEL_ETH_CMD_DUPLEX, false, D, OXEL_OK, OXEL_ETH_DUPLEX_FULL, ""},
        {"duplex unreadable", [] { gPhy.failGet = true; }, OXEL_ETH_CMD_DUPLEX, false, D, OXEL_ERR_ETH_DUPLEX_GET, D, ""},
        {"duplex set as it is", none, OXEL_ETH_CMD_DUPLEX, true, OXEL_ETH_DUPLEX_FULL, OXEL_OK, D, ""},
        {"duplex invalid", none, OXEL_ETH_CMD_DUPLEX, true, 9, OXEL_ERR_PARAM, D, ""},
        {"duplex write refused", [] { gPhy.failSet = true; }, OXEL_ETH_CMD_DUPLEX, true, OXEL_ETH_DUPLEX_HALF,
         OXEL_ERR_ETH_DUPLEX_SET, D, "SSET"},
        {"duplex set half", [] { gPhy.rec.autoneg = AUTONEG_DISABLE; }, OXEL_ETH_CMD_DUPLEX, true,
         OXEL_ETH_DUPLEX_HALF, OXEL_OK, D, "SSET", [] {
             // ETHTOOL_SSET takes a whole record, so the driver has to change one field in what it
             // has just read. A speed or an advertisement lost on the way would alter more than
             // the duplex.
             EXPECT_EQ(gPhy.lastSet.duplex, DUPLEX_HALF);
             EXPECT_EQ(ethtool_cmd_speed(&gPhy.lastSet), 1000u);  // the rest as read
             EXPECT_EQ(gPhy.lastSet.advertising, gPhy.rec.advertising);
         }},
        {"duplex default with auto-negotiation keeps it", [] { gPhy.rec.duplex = DUPLEX_HALF; },
         OXEL_ETH_CMD_DUPLEX, true, OXEL_ETH_DUPLEX_DEFAULT, OXEL_OK, D, ""},
        {"duplex half at the first read", [] { gPhy.rec.duplex = DUPLEX_HALF; }, OXEL_ETH_CMD_DUPLEX, false, D,
         OXEL_OK, OXEL_ETH_DUPLEX_HALF, ""},
        // speed (the filter starts at 100; maxSpeed 1000 from the init)
        {"speed as accepted", [] { ethtool_cmd_speed_set(&gPhy.rec, 100); }, OXEL_ETH_CMD_SPEED, false, D, OXEL_OK,
         100, ""},
        {"speed unreadable", [] { gPhy.failGet = true; }, OXEL_ETH_CMD_SPEED, false, D, OXEL_ERR_ETH_SPEED_GET, D, ""},
        {"speed set 1000", [] { ethtool_cmd_speed_set(&gPhy.rec, 100); }, OXEL_ETH_CMD_SPEED, true, 1000, OXEL_OK, D,
         "SSET", [] { EXPECT_EQ(ethtool_cmd_speed(&gPhy.lastSet), 1000u); }},
        {"speed set 10 sets both halves", none, OXEL_ETH_CMD_SPEED, true, 10, OXEL_OK, D, "SSET", [] {
             // The record splits the speed into a low and a high 16-bit half. Were only the low
             // half written after an unknown speed, whose halves are both 0xFFFF, 10 would read as
             // 0xFFFF000A, or 4294901770.
             EXPECT_EQ(gPhy.lastSet.speed, 10);
             EXPECT_EQ(gPhy.lastSet.speed_hi, 0);
         }},
        {"speed default without auto-negotiation is the maximum", [] { gPhy.rec.autoneg = AUTONEG_DISABLE; },
         OXEL_ETH_CMD_SPEED, true, OXEL_ETH_SPEED_DEFAULT, OXEL_OK, D, "SSET",
         [] { EXPECT_EQ(ethtool_cmd_speed(&gPhy.lastSet), 1000u); }},
        {"speed default with auto-negotiation writes nothing", none, OXEL_ETH_CMD_SPEED, true,
         OXEL_ETH_SPEED_DEFAULT, OXEL_OK, D, ""},
        {"speed invalid", none, OXEL_ETH_CMD_SPEED, true, 2500, OXEL_ERR_PARAM, D, ""},
        {"speed write refused", [] { gPhy.failSet = true; }, OXEL_ETH_CMD_SPEED, true, 10, OXEL_ERR_ETH_SPEED_SET,
         D, "SSET"},
        {"speed max", none, OXEL_ETH_CMD_SPEED_MAX, false, D, OXEL_OK, 1000, ""},
        {"speed max write", none, OXEL_ETH_CMD_SPEED_MAX, true, 100, OXEL_ERR_PARAM, D, ""},
        // auto-negotiation progress
        {"progress done", none, OXEL_ETH_CMD_AUTONEG_PROGRESS, false, D, OXEL_OK, OXEL_ETH_AUTONEG_DONE, ""},
        {"progress running", [] { ethtool_cmd_speed_set(&gPhy.rec, SPEED_UNKNOWN); },
         OXEL_ETH_CMD_AUTONEG_PROGRESS, false, D, OXEL_OK, OXEL_ETH_AUTONEG_INPROGRESS, ""},
        {"progress partner silent", [] { gPhy.rec.lp_advertising = 0; }, OXEL_ETH_CMD_AUTONEG_PROGRESS, false, D,
         OXEL_OK, OXEL_ETH_AUTONEG_FAIL_DUPLEX, ""},
        {"progress failed", [] { gPhy.rec.lp_advertising = 0; ethtool_cmd_speed_set(&gPhy.rec, SPEED_UNKNOWN); },
         OXEL_ETH_CMD_AUTONEG_PROGRESS, false, D, OXEL_OK, OXEL_ETH_AUTONEG_FAIL_ALL, ""},
        {"progress skipped", [] { gPhy.rec.autoneg = AUTONEG_DISABLE; }, OXEL_ETH_CMD_AUTONEG_PROGRESS, false, D,
         OXEL_OK, OXEL_ETH_AUTONEG_SKIPPED, ""},
        {"progress write", none, OXEL_ETH_CMD_AUTONEG_PROGRESS, true, 0, OXEL_ERR_ACCESS, D, ""},
        {"progress unreadable", [] { gPhy.failGet = true; }, OXEL_ETH_CMD_AUTONEG_PROGRESS, false, D, OXEL_ERROR, D, ""},
        // auto-negotiation
        {"autoneg on", none, OXEL_ETH_CMD_AUTONEG, false, D, OXEL_OK, OXEL_ETH_AUTONEG_ON, ""},
        {"autoneg off", [] { gPhy.rec.autoneg = AUTONEG_DISABLE; }, OXEL_ETH_CMD_AUTONEG, false, D, OXEL_OK,
         OXEL_ETH_AUTONEG_OFF, ""},
        {"autoneg switch off", none, OXEL_ETH_CMD_AUTONEG, true, OXEL_ETH_AUTONEG_OFF, OXEL_OK, D, "SSET",
         [] { EXPECT_EQ(gPhy.lastSet.autoneg, AUTONEG_DISABLE); }},
        {"autoneg default when on", none, OXEL_ETH_CMD_AUTONEG, true, OXEL_ETH_AUTONEG_DEFAULT, OXEL_OK, D, ""},
        {"autoneg write refused", [] { gPhy.failSet = true; gPhy.rec.autoneg = AUTONEG_DISABLE; },
         OXEL_ETH_CMD_AUTONEG, true, OXEL_ETH_AUTONEG_ON, OXEL_ERROR, D, "SSET"},
        {"autoneg unreadable", [] { gPhy.failGet = true; }, OXEL_ETH_CMD_AUTONEG, false, D, OXEL_ERROR, D, ""},
        {"autoneg restart", none, OXEL_ETH_CMD_AUTONEG_RESTART, false, D, OXEL_OK, D, "NWAY_RST"},
        {"autoneg restart refused", [] { gPhy.failNway = true; }, OXEL_ETH_CMD_AUTONEG_RESTART, true, D, OXEL_ERROR,
         D, "NWAY_RST"},
        // advertisement
        {"advertised", none, OXEL_ETH_CMD_AUTONEG_ADVERTISEMENT, false, D, OXEL_OK, 0x3F, ""},
        {"advertise keeps other bits", none, OXEL_ETH_CMD_AUTONEG_ADVERTISEMENT, true,
         OXEL_ETH_AUTONEG_AD_100_FD | OXEL_ETH_AUTONEG_AD_10_FD | 0x100, OXEL_OK, D, "SSET",
         [] { EXPECT_EQ(gPhy.lastSet.advertising, ADVERTISED_Autoneg | 0x0Au); }},
        {"advertised unreadable", [] { gPhy.failGet = true; }, OXEL_ETH_CMD_AUTONEG_ADVERTISEMENT, false, D,
         OXEL_ERR_ETH_SPEED_GET, D, ""},
        {"advertise refused", [] { gPhy.failSet = true; }, OXEL_ETH_CMD_AUTONEG_ADVERTISEMENT, true, 1,
         OXEL_ERR_ETH_SPEED_SET, D, "SSET"},
        // ports
        {"port count", none, OXEL_ETH_CMD_PORT_COUNT, false, D, OXEL_OK, 1, ""},
        // MDI: the values come only from the second step of the handshake
        {"mdi mode auto", [] { gPhy.mdixCtrl = ETH_TP_MDI_AUTO; }, OXEL_ETH_CMD_MDI_MODE, false, D, OXEL_OK,
         OXEL_ETH_MDI_MODE_AUTO, ""},
        {"mdi mode forced crossed", [] { gPhy.mdixCtrl = ETH_TP_MDI_X; }, OXEL_ETH_CMD_MDI_MODE, false, D, OXEL_OK,
         OXEL_ETH_MDI_MODE_MANUAL, ""},
        {"mdi mode of a veth", [] { gPhy.mdixCtrl = ETH_TP_MDI_INVALID; }, OXEL_ETH_CMD_MDI_MODE, false, D, OXEL_OK,
         OXEL_ETH_MDI_MODE_UNKNOWN, ""},
        {"mdi mode unreadable counts as auto", [] { gPhy.failLinkSettings = true; }, OXEL_ETH_CMD_MDI_MODE, false, D,
         OXEL_OK, OXEL_ETH_MDI_MODE_AUTO, ""},
        {"mdi mode back to auto", [] { gPhy.mdixCtrl = ETH_TP_MDI; }, OXEL_ETH_CMD_MDI_MODE, true,
         OXEL_ETH_MDI_MODE_DEFAULT, OXEL_OK, D, "SLINKSETTINGS", [] {
             // The 1000 checked next to the mode shows that the write builds on the second answer:
             // the first one is zeroed and would have sent speed 0.
             EXPECT_EQ(gPhy.lastSlink.eth_tp_mdix_ctrl, ETH_TP_MDI_AUTO);
             EXPECT_EQ(gPhy.lastSlink.speed, 1000u);
         }},
        {"mdi mode manual writes nothing", none, OXEL_ETH_CMD_MDI_MODE, true, OXEL_ETH_MDI_MODE_MANUAL, OXEL_OK, D, ""},
        {"mdi mode invalid", none, OXEL_ETH_CMD_MDI_MODE, true, 7, OXEL_ERR_WRONG_STATE, D, ""},
        {"mdi mode write refused", [] { gPhy.mdixCtrl = ETH_TP_MDI; gPhy.failSlink = true; }, OXEL_ETH_CMD_MDI_MODE,
         true, OXEL_ETH_MDI_MODE_AUTO, OXEL_ERROR, D, "SLINKSETTINGS"},
        {"mdi mode unread record is not written back", [] { gPhy.failLinkSettings = true; }, OXEL_ETH_CMD_MDI_MODE,
         true, OXEL_ETH_MDI_MODE_DEFAULT, OXEL_ERROR, D, ""},
        {"mdi state uncrossed", none, OXEL_ETH_CMD_MDI_STATE, false, D, OXEL_OK, OXEL_ETH_MDI_STATE_UNCROSSED, ""},
        {"mdi state crossed", [] { gPhy.mdix = ETH_TP_MDI_X; }, OXEL_ETH_CMD_MDI_STATE, false, D, OXEL_OK,
         OXEL_ETH_MDI_STATE_CROSSED, ""},
        {"mdi state of a veth", [] { gPhy.mdix = ETH_TP_MDI_INVALID; }, OXEL_ETH_CMD_MDI_STATE, false, D, OXEL_OK,
         OXEL_ETH_MDI_STATE_UNKNOWN, ""},
        {"mdi state unreadable counts as uncrossed", [] { gPhy.failLinkSettings = true; }, OXEL_ETH_CMD_MDI_STATE,
         false, D, OXEL_OK, OXEL_ETH_MDI_STATE_UNCROSSED, ""},
        {"mdi state cross", none, OXEL_ETH_CMD_MDI_STATE, true, OXEL_ETH_MDI_STATE_CROSSED, OXEL_OK, D,
         "SLINKSETTINGS", [] { EXPECT_EQ(gPhy.lastSlink.eth_tp_mdix, ETH_TP_MDI_X); }},
        {"mdi state default", none, OXEL_ETH_CMD_MDI_STATE, true, OXEL_ETH_MDI_STATE_DEFAULT, OXEL_OK, D, ""},
        {"mdi state invalid", none, OXEL_ETH_CMD_MDI_STATE, true, 8, OXEL_ERR_WRONG_STATE, D, ""},
        {"mdi state write refused", [] { gPhy.failSlink = true; }, OXEL_ETH_CMD_MDI_STATE, true,
         OXEL_ETH_MDI_STATE_CROSSED, OXEL_ERROR, D, "SLINKSETTINGS"},
        {"mdi state unread record is not written back", [] { gPhy.failLinkSettings = true; },
         OXEL_ETH_CMD_MDI_STATE, true, OXEL_ETH_MDI_STATE_CROSSED, OXEL_ERROR, D, ""},
    };
    // Needs the fakes and the gigabit PHY in place, since the maximum speed is taken from the PHY
    // here. The rows on the default speed and on the maximum rely on the 1000 it finds.
    ASSERT_EQ(oxel_drvEthLinuxNativeInit(nullptr), OXEL_OK);
    ASSERT_EQ(oxel_drvEthLinuxNativeMaxSpeed(), 1000u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the PHY starts anew for each row. The driver's speed and duplex filters keep what
        // earlier rows left in them, so moving a row can change what a later read returns. The
        // clock reads 100000 in each row, so no time passes between them.
        phyGigabit();
        c.setup();
        uint32_t val = c.in;
        EXPECT_EQ(run(c.cmd, c.set, 0, &val), c.res);
        if (c.out != D) {
            EXPECT_EQ(val, c.out);
        }
        EXPECT_EQ(joined(gPhy.writes), c.writes);
        if (c.check) {
            c.check();
        }
    }
    EXPECT_EQ(gPhy.lastName, "tst0");
}

TEST_F(LinkCmd, PortStateOnlyForTheFirstPort)
{
    // Ports count from 0 and there is one, so 1 is the first number out of range. The empty list
    // shows that the write was refused before any change reached the kernel.
    uint32_t val = 0;
    EXPECT_EQ(run(OXEL_ETH_CMD_PORT_STATE, false, 1, &val), OXEL_ERR_UNSUPPORTED);
    EXPECT_EQ(run(OXEL_ETH_CMD_PORT_STATE, true, 1, &val), OXEL_ERR_UNSUPPORTED);
    EXPECT_TRUE(gPhy.writes.empty());
}

// The stack reads the port state in every pass of the main loop (10 ms);
// while the interface is gone the read fails every time. That is logged when
// it starts, then at most every OXEL_TGT_ETH_LOG_QUIET_MS with a count.
TEST_F(LinkCmd, PortStateOfAnInterfaceThatIsGoneIsLoggedAtABoundedRate)
{
    ASSERT_EQ(oxel_lockInit(), OXEL_OK);
    ASSERT_EQ(oxel_logInit(), OXEL_OK);
    oxel_testLogConsoleInit();
    gPhy.failFlagsGet = true;
    for (int pass = 0; pass < 1000; pass++) {
        uint32_t val = 0;
        ASSERT_EQ(run(OXEL_ETH_CMD_PORT_STATE, false, 0, &val), OXEL_OK);
        EXPECT_EQ(val, OXEL_ETH_STATE_UP);
        gPhy.now += 10;
    }
    // Pass 0 logs at 100000. Passes 1 to 499 are only counted, and pass 500 at 105000 logs again
    // with 499 more times. Passes 501 to 999 are counted too, but the last one runs at 109990, 10
    // ms before a third line would be due.
    EXPECT_EQ(oxel_testLogDumpLines("could not call"),
              (std::vector<std::string>{
                  "could not call ioctl to get port state, using default port state (up)",
                  "could not call ioctl to get port state (499 more times), using default port state (up)"}));
}

// Holds only in a process where the init has not run, so this case must not share one with the
// command table test.
TEST_F(LinkCmd, SpeedMaxUnknownBeforeTheInit)
{
    uint32_t val = 0;
    EXPECT_EQ(run(OXEL_ETH_CMD_SPEED_MAX, false, 0, &val), OXEL_ERROR);
}

// A new speed or duplex shows only when read again more than a second
// after it was first seen; a write is taken at once.
TEST_F(LinkCmd, SpeedAndDuplexChangesPassTheOneSecondFilter)
{
    uint32_t val = 0;
    const auto speedAt = [&](OXEL_TIMESTAMP_T t, uint32_t phySpeed) {
        gPhy.now = t;
        ethtool_cmd_speed_set(&gPhy.rec, phySpeed);
        EXPECT_EQ(run(OXEL_ETH_CMD_SPEED, false, 0, &val), OXEL_OK);
        return val;
    };
    // 1000 is first seen at 5000. At 6000 exactly 1000 ms have passed, which is not yet more than
    // a second; at 6001 it is 1001 ms and the speed is taken. Until then the filter's start value
    // of 100 is returned.
    EXPECT_EQ(speedAt(5000, 1000), 100u);
    EXPECT_EQ(speedAt(5500, 1000), 100u);
    EXPECT_EQ(speedAt(6000, 1000), 100u);
    EXPECT_EQ(speedAt(6001, 1000), 1000u);
    // A link that goes down reads as unknown, after the same second.
    EXPECT_EQ(speedAt(7000, SPEED_UNKNOWN), 1000u);
    EXPECT_EQ(speedAt(8001, SPEED_UNKNOWN), OXEL_ETH_SPEED_UNKNOWN);
    // A candidate that went away and comes back after the second is taken at once.
    EXPECT_EQ(speedAt(9000, 100), OXEL_ETH_SPEED_UNKNOWN);
    EXPECT_EQ(speedAt(9100, SPEED_UNKNOWN), OXEL_ETH_SPEED_UNKNOWN);
    // 100 was first seen at 9000, and the read at 9100 returned the accepted value without
    // forgetting that candidate. At 10001 it is 1001 ms old and passes, although it was not there
    // all the time.
    EXPECT_EQ(speedAt(10001, 100), 100u);

    const auto duplexAt = [&](OXEL_TIMESTAMP_T t, uint8_t phyDuplex) {
        gPhy.now = t;
        gPhy.rec.duplex = phyDuplex;
        EXPECT_EQ(run(OXEL_ETH_CMD_DUPLEX, false, 0, &val), OXEL_OK);
        return val;
    };
    // Full matches the start value, so nothing has to pass the filter. Unknown is first seen at
    // 20001 and taken at 21002, again 1001 ms later.
    EXPECT_EQ(duplexAt(20000, DUPLEX_FULL), OXEL_ETH_DUPLEX_FULL);
    EXPECT_EQ(duplexAt(20001, DUPLEX_UNKNOWN), OXEL_ETH_DUPLEX_FULL);
    EXPECT_EQ(duplexAt(21002, DUPLEX_UNKNOWN), OXEL_ETH_DUPLEX_UNKNOWN);

    // A written speed counts at once; reading it back needs no second.
    gPhy.now = 30000;
    ethtool_cmd_speed_set(&gPhy.rec, 100);
    uint32_t speed = 10;
    EXPECT_EQ(run(OXEL_ETH_CMD_SPEED, true, 0, &speed), OXEL_OK);
    // The fake does not carry the write into rec, so speedAt puts the 10 there. It comes back
    // after 1 ms, because the write has already made it the accepted value.
    EXPECT_EQ(speedAt(30001, 10), 10u);
}

TEST_F(LinkCmd, MulticastFilterAndHardwareAddress)
{
    ASSERT_EQ(oxel_lockInit(), OXEL_OK);
    ASSERT_EQ(oxel_logInit(), OXEL_OK);
    oxel_testLogConsoleInit();
    uint8_t mcast[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
    // The mask starts at an arbitrary nonzero value, so that the 0 expected after the read must
    // have been written by the command.
    OXEL_ETH_MACTAB_ENTRY_T entry{&mcast, 0x12345, 0};
    EXPECT_EQ(run(OXEL_ETH_CMD_MACTAB_GET, false, OXEL_ETH_PORT_HOST, &entry), OXEL_OK);
    EXPECT_EQ(entry.portmask, 0u);

    struct Row {
        const char* name;
        uint32_t portmask;
        int errAdd, errDel;
        OXEL_STATUS_T res;
        const char* writes;
    };
    // The driver adds the address when the host is in the mask and removes it when the mask is 0
    // or holds just OXEL_ETH_PORT_MASK. ENOENT on removal counts as success, since the address is
    // gone as wanted. Two rows fail with EPERM, one add and one remove, and these give the two
    // permission hints counted after the loop; the ENODEV rows give none.
    const Row rows[] = {
        {"add for all ports", 0xFFFFFFFFu, 0, 0, OXEL_OK, "SIOCADDMULTI"},
        {"add for the host", OXEL_ETH_PORT_MASK | OXEL_ETH_PORT_HOST, 0, 0, OXEL_OK, "SIOCADDMULTI"},
        {"add refused", OXEL_ETH_PORT_MASK | OXEL_ETH_PORT_HOST, EPERM, 0, OXEL_ERR_MAC_SET, "SIOCADDMULTI"},
        {"add on an interface that is gone", OXEL_ETH_PORT_MASK | OXEL_ETH_PORT_HOST, ENODEV, 0, OXEL_ERR_MAC_SET,
         "SIOCADDMULTI"},
        {"only the mask flag left removes", OXEL_ETH_PORT_MASK, 0, 0, OXEL_OK, "SIOCDELMULTI"},
        {"removing an unknown address succeeds", OXEL_ETH_PORT_MASK, 0, ENOENT, OXEL_OK, "SIOCDELMULTI"},
        {"remove refused", 0, 0, EPERM, OXEL_ERR_MAC_DEL, "SIOCDELMULTI"},
        {"remove on an interface that is gone", 0, 0, ENODEV, OXEL_ERR_MAC_DEL, "SIOCDELMULTI"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        gPhy.writes.clear();
        gPhy.errAdd = r.errAdd;
        gPhy.errDel = r.errDel;
        // Cleared so that the comparison below cannot pass on the address an earlier row left.
        std::memset(gPhy.lastMulti, 0, 6);
        entry.portmask = r.portmask;
        EXPECT_EQ(run(OXEL_ETH_CMD_MACTAB_SET, true, OXEL_ETH_PORT_HOST, &entry), r.res);
        EXPECT_EQ(joined(gPhy.writes), r.writes);
        EXPECT_EQ(std::memcmp(gPhy.lastMulti, mcast, 6), 0);
    }
    // The hint on root rights only where they are what is missing.
    EXPECT_EQ(oxel_testLogDumpLines("please check permissions").size(), 2u);

    uint8_t mac[6] = {};
    EXPECT_EQ(run(OXEL_ETH_CMD_MAC_ADDR, false, 0, &mac), OXEL_OK);
    EXPECT_EQ(std::memcmp(mac, gPhy.mac, 6), 0);
    EXPECT_EQ(run(OXEL_ETH_CMD_MAC_ADDR, true, 0, &mac), OXEL_ERR_MAC_SET);
    gPhy.failHwIoctl = true;
    EXPECT_EQ(run(OXEL_ETH_CMD_MAC_ADDR, false, 0, &mac), OXEL_ERR_MAC_GET);
    // failHwIoctl is still on, but the fake looks at the socket switch first, so this reaches the
    // other failure. Both end in the same error code.
    gPhy.failHwSock = true;
    EXPECT_EQ(run(OXEL_ETH_CMD_MAC_ADDR, false, 0, &mac), OXEL_ERR_MAC_GET);
}

// Counter files are untrusted text: 64-bit values in full, digits only,
// never read past the buffer.
TEST_F(LinkCmd, CounterFilesReadAsSixtyFourBitDecimal)
{
    struct Row {
        const char* name;
        std::string text;  // "<none>": the file cannot be opened
        OXEL_STATUS_T res;
        uint64_t val;
    };
    // 4294967296 is 2 to the 32nd and would read 0 if cut to 32 bits. 18446744073709551615 is the
    // largest 64-bit value; anything above it has to stop there, not wrap. Text after the digits
    // is ignored, but without a leading digit the read fails and the 5 given before the call
    // stays.
    const Row rows[] = {
        {"plain", "1234\n", OXEL_OK, 1234},
        {"zero", "0\n", OXEL_OK, 0},
        {"wider than 32 bits", "4294967296\n", OXEL_OK, 4294967296ull},
        {"twenty digits without a line end", "18446744073709551615", OXEL_OK, UINT64_MAX},
        {"twenty digits and more", "18446744073709551615999\n", OXEL_OK, UINT64_MAX},
        {"beyond 64 bits saturates", "99999999999999999999\n", OXEL_OK, UINT64_MAX},
        {"digits only", "77abc\n", OXEL_OK, 77},
        {"no number", "abc\n", OXEL_ERR_IO, 5},
        {"empty", "", OXEL_ERR_IO, 5},
        {"missing file", "<none>", OXEL_ERR_IO, 5},
    };
    const std::string path = testing::TempDir() + "oxel_stat_rx_bytes";
    OXEL_STAT_T stat{};
    stat.pPriv = const_cast<char*>("rx_bytes");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.text == "<none>") {
            gStatFile.clear();
        } else {
            // Opening for writing truncates, so no digits of a longer earlier row remain behind a
            // short one. The file is closed again before the read, as the text may sit in the
            // stream's buffer until then.
            FILE* f = std::fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs(r.text.c_str(), f);
            std::fclose(f);
            gStatFile = path;
        }
        uint64_t val = 5;
        EXPECT_EQ(oxel_tgtEthStatsGet(&val, &stat), r.res);
        EXPECT_EQ(val, r.val);
    }
    // A descriptor that cannot be read (a directory).
    gStatFile = testing::TempDir();
    // Unlike the missing file, a directory can be opened for reading, and it is the read that
    // fails.
    uint64_t val = 5;
    EXPECT_EQ(oxel_tgtEthStatsGet(&val, &stat), OXEL_ERR_IO);
    std::remove(path.c_str());
}

} // namespace
