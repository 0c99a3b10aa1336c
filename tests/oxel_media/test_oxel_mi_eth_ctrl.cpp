// The control part of the Ethernet media interface over a played driver
// table (the seam where a driver registers its commands): the port checks
// of the dispatch, the typed getters and setters, multicast, the port-state
// poll with its callbacks and the link variables of module 4.
#include "oxel_includes.h"
#include "oxel_ma_eth.h"
#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "oxel_cm.h"
#include "oxel_test_support.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The adapter functions only let the interface start. The commands under test go to the driver
// table registered in up().
OXEL_STATUS_T fakeInit(OXEL_MA_ETH_T*) { return OXEL_OK; }
OXEL_STATUS_T fakeOpen(OXEL_MA_ETH_T*) { return OXEL_OK; }
void fakeSend(OXEL_MA_ETH_T*) {}
OXEL_STATUS_T fakeMaCmd(OXEL_MA_ETH_T*, uint32_t, OXEL_BOOL_T, uint32_t, void*) { return OXEL_ERR_UNSUPPORTED; }

// The played driver: the link as a PHY would report it, and every call seen.
struct Link {
    // The defaults describe a finished gigabit link; a test changes single fields to play an event
    // on the line.
    uint32_t link = OXEL_ETH_STATE_UP, duplex = OXEL_ETH_DUPLEX_FULL, speed = 1000;
    uint32_t autoneg = OXEL_ETH_AUTONEG_ON, progress = OXEL_ETH_AUTONEG_DONE, portState = 0;
    std::vector<uint32_t> failing;  // commands whose reads fail
    // Returned for sets only; reads do not look at it.
    OXEL_STATUS_T resSet = OXEL_OK;
};
Link gLink;
struct Call {
    uint32_t cmd;
    OXEL_BOOL_T set;
    uint32_t port;
    // Taken before the driver answers: for a set it is the value to apply, for a read what the
    // caller's variable held beforehand.
    uint32_t val;  // the value behind the pointer (MACTAB: the port mask)
};
std::vector<Call> gCalls;

// One handler for nearly the whole table. It logs the call, then applies the played failures, then
// either accepts a set or answers a read from gLink.
OXEL_STATUS_T drvCmd(OXEL_ETH_CMD_DATA_T* p)
{
    uint32_t seen = 0;
    // The two MAC table commands carry an entry structure, so the port mask is picked from it.
    // OXEL_ETH_CMD_MAC_ADDR is left out below because its argument is an address, not a 32-bit
    // value, and a null argument is logged as 0.
    if (p->cmd == OXEL_ETH_CMD_MACTAB_SET || p->cmd == OXEL_ETH_CMD_MACTAB_GET) {
        seen = p->data.pMacTab->portmask;
    } else if (p->data.pArg != nullptr && p->cmd != OXEL_ETH_CMD_MAC_ADDR) {
        seen = *static_cast<uint32_t*>(p->data.pArg);
    }
    gCalls.push_back({p->cmd, p->flgSet, p->port, seen});
    // Stands before the split into sets and reads, so a listed command fails in both directions.
    // The output is left unwritten, but the call is already logged.
    for (uint32_t c : gLink.failing) {
        if (c == p->cmd) {
            return OXEL_ERR_ETH_LINK_GET;
        }
    }
    // A set is only logged and answered. It does not change gLink, so a later read still gives the
    // played value.
    if (p->flgSet == OXEL_TRUE) {
        return gLink.resSet;
    }
    uint32_t* pVal = static_cast<uint32_t*>(p->data.pArg);
    switch (p->cmd) {
    case OXEL_ETH_CMD_LINK_STATE: *pVal = gLink.link; break;
    case OXEL_ETH_CMD_DUPLEX: *pVal = gLink.duplex; break;
    case OXEL_ETH_CMD_SPEED: *pVal = gLink.speed; break;
    case OXEL_ETH_CMD_AUTONEG: *pVal = gLink.autoneg; break;
    case OXEL_ETH_CMD_AUTONEG_PROGRESS: *pVal = gLink.progress; break;
    case OXEL_ETH_CMD_PORT_STATE: *pVal = gLink.portState; break;
    // One port: number 0 is valid, and number 1 serves as the port that does not exist.
    case OXEL_ETH_CMD_PORT_COUNT: *pVal = 1; break;
    // Plays an address that is in no port's table entry yet, so old ports cannot add to the mask
    // written afterwards.
    case OXEL_ETH_CMD_MACTAB_GET: p->data.pMacTab->portmask = 0; break;
    // The MDI commands end here with success and no value written, which is why their getters are
    // expected to give the caller's initial 0.
    default: break;
    }
    return OXEL_OK;
}
// The end row forwards: it gets every command the table does not list.
OXEL_STATUS_T drvForward(OXEL_ETH_CMD_DATA_T* p)
{
    // Logs 0 without looking at the argument, since any kind of command can arrive here.
    gCalls.push_back({p->cmd, p->flgSet, p->port, 0});
    return OXEL_ERR_UNSUPPORTED;
}

// The third column limits the ports a command takes: external ones, the host, or with 0 no limit.
// The end row closes the list and catches whatever is not named above it.
OXEL_ETH_FUNCTION_ENTRY_T gTable[] = {
    {OXEL_ETH_CMD_LINK_STATE, drvCmd, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_PORT_STATE, drvCmd, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_DUPLEX, drvCmd, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_SPEED, drvCmd, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_AUTONEG_PROGRESS, drvCmd, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_AUTONEG, drvCmd, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_AUTONEG_RESTART, drvCmd, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_MACTAB_GET, drvCmd, 0},
    {OXEL_ETH_CMD_MACTAB_SET, drvCmd, 0},
    {OXEL_ETH_CMD_MAC_ADDR, drvCmd, 0},
    {OXEL_ETH_CMD_PORT_COUNT, drvCmd, OXEL_ETH_CMD_PORT_HOST},
    {OXEL_ETH_CMD_MDI_MODE, drvCmd, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_MDI_STATE, drvCmd, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_END, drvForward, 0},
};

OXEL_MA_ETH_T* gpMa = nullptr;
OXEL_MI_ETH_T* gpMi = nullptr;

// Brings up the adapter, the modules the interface needs and the interface, in that order. Passing
// false stops short of the driver table, for the state in which a driver has not registered its
// commands.
void up(bool withTable = true)
{
    ASSERT_EQ(oxel_maEthDrvReg(0, &gpMa, fakeInit, fakeOpen, fakeSend, fakeMaCmd, nullptr), OXEL_OK);
    ASSERT_EQ(oxel_cmInitPre(), OXEL_OK);
    ASSERT_EQ(oxel_queuePoolInitPre(), OXEL_OK);
    ASSERT_EQ(oxel_miEthReg(), OXEL_OK);
    for (uint32_t s : {9u, 14u, 15u, 17u, 18u, 22u, 26u}) {
        ASSERT_EQ(oxel_mainStageProcess(OXEL_STAGE_INIT, static_cast<OXEL_STAGES_T>(s)), OXEL_OK) << s;
    }
    // The table is registered on the interface instance, which can be looked up only once the
    // interface is up.
    ASSERT_EQ(oxel_instGetById(reinterpret_cast<OXEL_INSTANCE_T**>(&gpMi), OXEL_ID_ETH, 0), OXEL_OK);
    if (withTable) {
        ASSERT_EQ(oxel_miEthTableReg(gpMi, gTable), OXEL_OK);
    }
    // Drops any calls made during start-up, so that each test counts just its own.
    gCalls.clear();
}

uint32_t var(uint32_t id)
{
    OXEL_CM_VAR_T* pVar = nullptr;
    EXPECT_EQ(oxel_cmGetVarById(OXEL_ID_ETH, id, &pVar), OXEL_OK);
    // Stays in place if the lookup fails, and matches none of the values the tests expect.
    uint32_t v = 0xDEAD;
    if (pVar != nullptr) {
        OXEL_CM_GETVAR_UINT32(pVar, v);
    }
    return v;
}

TEST(OxelMiEthCtrl, DispatchChecksThePortBeforeTheDriver)
{
    up();
    struct Row {
        const char* name;
        OXEL_ETH_CMD_T cmd;
        uint32_t port;
        bool withValue;
        OXEL_STATUS_T res;
        bool reaches;  // the driver sees the call
    };
    // A port is given either as a plain number or as a mask, and both forms are checked. A port
    // that does not exist gives OXEL_ERR_PARAM, and one of the wrong kind for the command gives
    // OXEL_ERR_UNSUPPORTED. Neither reaches the driver.
    const Row rows[] = {
        {"port 0", OXEL_ETH_CMD_LINK_STATE, 0, true, OXEL_OK, true},
        {"mask of port 0", OXEL_ETH_CMD_LINK_STATE, OXEL_ETH_PORT_BIT(0), true, OXEL_OK, true},
        {"mask with port 1", OXEL_ETH_CMD_LINK_STATE, OXEL_ETH_PORT_BIT(1), true, OXEL_ERR_PARAM, false},
        {"port 1", OXEL_ETH_CMD_LINK_STATE, 1, true, OXEL_ERR_PARAM, false},
        {"host for an external command", OXEL_ETH_CMD_LINK_STATE, OXEL_ETH_PORT_HOST, true, OXEL_ERR_UNSUPPORTED,
         false},
        {"host mask for an external command", OXEL_ETH_CMD_SPEED, OXEL_ETH_PORT_MASK | OXEL_ETH_PORT_HOST, true,
         OXEL_ERR_UNSUPPORTED, false},
        {"port count on port 0", OXEL_ETH_CMD_PORT_COUNT, 0, true, OXEL_OK, true},
        {"port count on the host", OXEL_ETH_CMD_PORT_COUNT, OXEL_ETH_PORT_HOST, true, OXEL_OK, true},
        {"port count on an external mask", OXEL_ETH_CMD_PORT_COUNT, OXEL_ETH_PORT_BIT(0), true,
         OXEL_ERR_UNSUPPORTED, false},
        {"any port for the MAC table", OXEL_ETH_CMD_MACTAB_GET, OXEL_ETH_PORT_HOST, true, OXEL_OK, true},
        {"no value where one is needed", OXEL_ETH_CMD_LINK_STATE, 0, false, OXEL_ERR_NULL_POINTER, false},
        {"no value for a restart", OXEL_ETH_CMD_AUTONEG_RESTART, 0, false, OXEL_OK, true},
        {"not in the table goes to the end row", OXEL_ETH_CMD_BPDU, 0, true, OXEL_ERR_UNSUPPORTED, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        gCalls.clear();
        uint32_t val = 0;
        OXEL_ETH_MACTAB_ENTRY_T entry{nullptr, 0, 0};
        // The MAC table read writes into an entry structure, so this row needs one; a plain 32-bit
        // variable would be too small.
        void* pArg = r.withValue ? ((r.cmd == OXEL_ETH_CMD_MACTAB_GET) ? static_cast<void*>(&entry) : &val) : nullptr;
        EXPECT_EQ(oxel_miEthCmd(nullptr, r.cmd, OXEL_FALSE, r.port, pArg), r.res);
        // An ASSERT, because the checks below index the log.
        ASSERT_EQ(gCalls.size(), r.reaches ? 1u : 0u);
        if (r.reaches) {
            EXPECT_EQ(gCalls[0].cmd, r.cmd);
            // The port arrives as it was given: a mask is not turned into a number on the way.
            EXPECT_EQ(gCalls[0].port, r.port);
        }
    }
    // A driver that declines the queue count leaves the default.
    uint32_t queues = 0;
    // The command is not in the table, so the end row declines it. The interface turns that
    // refusal into success with its default count.
    EXPECT_EQ(oxel_miEthCmd(nullptr, OXEL_ETH_CMD_QUEUES_PER_PORT, OXEL_FALSE, 0, &queues), OXEL_OK);
    EXPECT_EQ(queues, OXEL_ETH_DEFAULT_QUEUES_PER_PORT);

    EXPECT_EQ(oxel_miEthCmdExist(nullptr, OXEL_ETH_CMD_SPEED), OXEL_OK);
    // The end row would receive this command, but being forwarded does not count as being
    // supported.
    EXPECT_EQ(oxel_miEthCmdExist(nullptr, OXEL_ETH_CMD_BPDU), OXEL_ERR_UNSUPPORTED);
    EXPECT_EQ(oxel_miEthCmdExistTable(gpMi, OXEL_ETH_CMD_SPEED, nullptr), OXEL_ERROR);
    EXPECT_EQ(oxel_miEthTableReg(gpMi, nullptr), OXEL_ERR_NULL_POINTER);
}

// The order of the steps matters: the first half needs a process in which no interface exists yet,
// and up(false) ends that state.
TEST(OxelMiEthCtrl, BeforeTheDriverTableAndBeforeTheInterface)
{
    // No interface: only the configured MAC answers.
    uint8_t mac[6] = {1, 1, 1, 1, 1, 1};
    // The array starts as all ones, so the "any" address can only come from the call.
    EXPECT_EQ(oxel_ethMacAddrGet(0, &mac), OXEL_OK);
    EXPECT_EQ(std::memcmp(mac, OXEL_ETH_MAC_ADDR_ANY, 6), 0);
    uint8_t cfg[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    EXPECT_EQ(oxel_miEthCfgMacAddr(0, 0, nullptr), OXEL_ERR_NULL_POINTER);
    // Accepted before there is an interface, and the getter then returns it.
    EXPECT_EQ(oxel_miEthCfgMacAddr(0, 0, &cfg), OXEL_OK);
    EXPECT_EQ(oxel_ethMacAddrGet(0, &mac), OXEL_OK);
    EXPECT_EQ(std::memcmp(mac, cfg, 6), 0);
    uint32_t val = 0;
    EXPECT_EQ(oxel_miEthLinkStateGet(nullptr, 0, &val), OXEL_ERR_UNSUPPORTED);

    // An interface whose driver has not registered its table yet.
    up(false);
    EXPECT_EQ(oxel_miEthLinkStateGet(nullptr, 0, &val), OXEL_ERR_UNSUPPORTED);
    // Without a table the query answers OXEL_ERROR, not unsupported: there is nothing to search,
    // as with the null table in the test before.
    EXPECT_EQ(oxel_miEthCmdExist(nullptr, OXEL_ETH_CMD_LINK_STATE), OXEL_ERROR);
}

// Each typed function must cause exactly one driver call with the right command and direction, and
// carry its value unchanged.
TEST(OxelMiEthCtrl, GettersAndSettersPassTheirValueThrough)
{
    up();
    struct Row {
        const char* name;
        OXEL_STATUS_T (*call)(uint32_t* pVal);
        uint32_t cmd;
        OXEL_BOOL_T set;
        uint32_t val;  // what the driver sees (setters) or hands back (getters)
    };
    // Get rows expect the defaults of gLink. The two MDI getters expect 0, as the played driver
    // writes nothing for them, so they prove the command and direction only.
    const Row rows[] = {
        {"link", [](uint32_t* p) { return oxel_miEthLinkStateGet(nullptr, 0, p); }, OXEL_ETH_CMD_LINK_STATE, OXEL_FALSE,
         OXEL_ETH_STATE_UP},
        {"port state get", [](uint32_t* p) { return oxel_miEthPortStateGet(nullptr, 0, p); }, OXEL_ETH_CMD_PORT_STATE,
         OXEL_FALSE, 0},
        {"port state set", [](uint32_t*) { return oxel_miEthPortStateSet(nullptr, 0, OXEL_ETH_STATE_DOWN); },
         OXEL_ETH_CMD_PORT_STATE, OXEL_TRUE, OXEL_ETH_STATE_DOWN},
        {"speed get", [](uint32_t* p) { return oxel_miEthLinkSpeedGet(nullptr, 0, p); }, OXEL_ETH_CMD_SPEED, OXEL_FALSE,
         1000},
        {"speed set", [](uint32_t*) { return oxel_miEthLinkSpeedSet(nullptr, 0, 100); }, OXEL_ETH_CMD_SPEED, OXEL_TRUE,
         100},
        {"duplex get", [](uint32_t* p) { return oxel_miEthLinkDuplexGet(nullptr, 0, p); }, OXEL_ETH_CMD_DUPLEX,
         OXEL_FALSE, OXEL_ETH_DUPLEX_FULL},
        {"duplex set", [](uint32_t*) { return oxel_miEthLinkDuplexSet(nullptr, 0, OXEL_ETH_DUPLEX_HALF); },
         OXEL_ETH_CMD_DUPLEX, OXEL_TRUE, OXEL_ETH_DUPLEX_HALF},
        {"autoneg get", [](uint32_t* p) { return oxel_miEthAutonegGet(nullptr, 0, p); }, OXEL_ETH_CMD_AUTONEG,
         OXEL_FALSE, OXEL_ETH_AUTONEG_ON},
        {"autoneg set", [](uint32_t*) { return oxel_miEthAutonegSet(nullptr, 0, OXEL_ETH_AUTONEG_OFF); },
         OXEL_ETH_CMD_AUTONEG, OXEL_TRUE, OXEL_ETH_AUTONEG_OFF},
        {"progress", [](uint32_t* p) { return oxel_miEthAutonegProgressGet(nullptr, 0, p); },
         OXEL_ETH_CMD_AUTONEG_PROGRESS, OXEL_FALSE, OXEL_ETH_AUTONEG_DONE},
        {"mdi mode set", [](uint32_t*) { return oxel_miEthMdiModeSet(nullptr, 0, OXEL_ETH_MDI_MODE_AUTO); },
         OXEL_ETH_CMD_MDI_MODE, OXEL_TRUE, OXEL_ETH_MDI_MODE_AUTO},
        {"mdi mode get", [](uint32_t* p) { return oxel_miEthMdiModeGet(nullptr, 0, p); }, OXEL_ETH_CMD_MDI_MODE,
         OXEL_FALSE, 0},
        {"mdi state get", [](uint32_t* p) { return oxel_miEthMdiStateGet(nullptr, 0, p); }, OXEL_ETH_CMD_MDI_STATE,
         OXEL_FALSE, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        gCalls.clear();
        uint32_t val = 0;
        EXPECT_EQ(r.call(&val), OXEL_OK);
        ASSERT_EQ(gCalls.size(), 1u);
        EXPECT_EQ(gCalls[0].cmd, r.cmd);
        EXPECT_EQ(gCalls[0].set, r.set);
        // A setter is judged by what the driver saw, a getter by what came back to the caller.
        EXPECT_EQ((r.set == OXEL_TRUE) ? gCalls[0].val : val, r.val);
    }
    // The MDI state setter first asks for the manual mode and goes on whatever it gets.
    gCalls.clear();
    // Makes both sets fail. The refusal of the first, manual mode, is ignored, the state is still
    // sent, and the result returned is that of the second.
    gLink.resSet = OXEL_ERR_WRONG_STATE;
    EXPECT_EQ(oxel_miEthMdiStateSet(nullptr, 0, OXEL_ETH_MDI_STATE_CROSSED), OXEL_ERR_WRONG_STATE);
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[0].cmd, OXEL_ETH_CMD_MDI_MODE);
    EXPECT_EQ(gCalls[0].val, OXEL_ETH_MDI_MODE_MANUAL);
    EXPECT_EQ(gCalls[1].cmd, OXEL_ETH_CMD_MDI_STATE);
    EXPECT_EQ(gCalls[1].val, OXEL_ETH_MDI_STATE_CROSSED);

    uint32_t ports = 0;
    EXPECT_EQ(oxel_ethPortsGet(&ports), OXEL_OK);
    EXPECT_EQ(ports, 1u);
}

// A copy of one callback's arguments and of the two state fields the tests look at. The copy keeps
// later polls from changing what was recorded.
struct CbSeen {
    // 1 stands for cbA and 2 for cbB, which lets the poll test check the order of the calls.
    int who;
    uint32_t port, mask, link, speed;
};
std::vector<CbSeen> gCb;
void cbA(OXEL_ETH_PORT_T port, uint32_t mask, OXEL_ETH_PORT_STATE_T* p)
{
    gCb.push_back({1, port, mask, p->stateLink, p->speed});
}
void cbB(OXEL_ETH_PORT_T port, uint32_t mask, OXEL_ETH_PORT_STATE_T* p)
{
    gCb.push_back({2, port, mask, p->stateLink, p->speed});
}

// The wrappers on interface 0: each reaches the driver with its command,
// direction, port and value, and hands the result back unchanged.
TEST(OxelMiEthCtrl, WrappersOnInterfaceZeroPassThrough)
{
    up();
    // Differs from the initial 0 of the output variable, so the port state getter has to deliver
    // it.
    gLink.portState = OXEL_ETH_STATE_DOWN;
    uint8_t mac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
    struct Row {
        const char* name;
        // Not a plain function pointer, because the multicast rows capture the address by
        // reference.
        std::function<OXEL_STATUS_T(uint32_t*)> call;
        OXEL_STATUS_T res;
        std::vector<Call> seen;  // by the driver, in order
        uint32_t got;            // what a getter hands back
        // Changes the played driver for one row only; the loop undoes it before the next row.
        std::function<void()> setup = nullptr;
    };
    const uint32_t kHostMask = OXEL_ETH_PORT_MASK | OXEL_ETH_PORT_HOST;
    // An empty list of calls means the request was refused, or answered, without the driver.
    // Multicast rows expect two calls on the host port, whatever ports were asked for: a read of
    // the entry, then a write. Deleting the host writes back the mask flag alone.
    const Row rows[] = {
        {"multicast add", [&](uint32_t*) { return oxel_ethMcastAdd(0xFFFFFFFFu, &mac); }, OXEL_OK,
         {{OXEL_ETH_CMD_MACTAB_GET, OXEL_FALSE, OXEL_ETH_PORT_HOST, 0},
          {OXEL_ETH_CMD_MACTAB_SET, OXEL_TRUE, OXEL_ETH_PORT_HOST, 0xFFFFFFFFu}},
         0},
        {"multicast add without a port mask", [&](uint32_t*) { return oxel_ethMcastAdd(0, &mac); }, OXEL_ERR_PARAM,
         {}, 0},
        {"multicast delete", [&](uint32_t*) { return oxel_ethMcastDel(kHostMask, &mac); }, OXEL_OK,
         {{OXEL_ETH_CMD_MACTAB_GET, OXEL_FALSE, OXEL_ETH_PORT_HOST, 0},
          {OXEL_ETH_CMD_MACTAB_SET, OXEL_TRUE, OXEL_ETH_PORT_HOST, OXEL_ETH_PORT_MASK}},
         0},
        {"port state get", [](uint32_t* p) { return oxel_ethPortStateGet(0, p); }, OXEL_OK,
         {{OXEL_ETH_CMD_PORT_STATE, OXEL_FALSE, 0, 0}}, OXEL_ETH_STATE_DOWN},
        {"port state set", [](uint32_t*) { return oxel_ethPortStateSet(0, OXEL_ETH_STATE_UP); }, OXEL_OK,
         {{OXEL_ETH_CMD_PORT_STATE, OXEL_TRUE, 0, OXEL_ETH_STATE_UP}}, 0},
        {"link state get on a port mask", [](uint32_t* p) { return oxel_ethLinkStateGet(OXEL_ETH_PORT_BIT(0), p); },
         OXEL_OK, {{OXEL_ETH_CMD_LINK_STATE, OXEL_FALSE, OXEL_ETH_PORT_BIT(0), 0}}, OXEL_ETH_STATE_UP},
        {"link state get refused for the host", [](uint32_t* p) { return oxel_ethLinkStateGet(OXEL_ETH_PORT_HOST, p); },
         OXEL_ERR_UNSUPPORTED, {}, 0},
        {"speed get", [](uint32_t* p) { return oxel_ethLinkSpeedGet(0, p); }, OXEL_OK,
         {{OXEL_ETH_CMD_SPEED, OXEL_FALSE, 0, 0}}, 1000},
        {"speed get fails in the driver", [](uint32_t* p) { return oxel_ethLinkSpeedGet(0, p); },
         OXEL_ERR_ETH_LINK_GET, {{OXEL_ETH_CMD_SPEED, OXEL_FALSE, 0, 0}}, 0,
         [] { gLink.failing = {OXEL_ETH_CMD_SPEED}; }},
        {"speed set", [](uint32_t*) { return oxel_ethLinkSpeedSet(0, 100); }, OXEL_OK,
         {{OXEL_ETH_CMD_SPEED, OXEL_TRUE, 0, 100}}, 0},
        {"duplex get", [](uint32_t* p) { return oxel_ethLinkDuplexGet(0, p); }, OXEL_OK,
         {{OXEL_ETH_CMD_DUPLEX, OXEL_FALSE, 0, 0}}, OXEL_ETH_DUPLEX_FULL},
        {"duplex set", [](uint32_t*) { return oxel_ethLinkDuplexSet(0, OXEL_ETH_DUPLEX_HALF); }, OXEL_OK,
         {{OXEL_ETH_CMD_DUPLEX, OXEL_TRUE, 0, OXEL_ETH_DUPLEX_HALF}}, 0},
        {"duplex set refused by the driver", [](uint32_t*) { return oxel_ethLinkDuplexSet(0, OXEL_ETH_DUPLEX_HALF); },
         OXEL_ERR_WRONG_STATE, {{OXEL_ETH_CMD_DUPLEX, OXEL_TRUE, 0, OXEL_ETH_DUPLEX_HALF}}, 0,
         [] { gLink.resSet = OXEL_ERR_WRONG_STATE; }},
        {"MDI mode set", [](uint32_t*) { return oxel_ethMdiModeSet(0, OXEL_ETH_MDI_MODE_AUTO); }, OXEL_OK,
         {{OXEL_ETH_CMD_MDI_MODE, OXEL_TRUE, 0, OXEL_ETH_MDI_MODE_AUTO}}, 0},
        {"MDI state set: manual mode first", [](uint32_t*) { return oxel_ethMdiStateSet(0, OXEL_ETH_MDI_STATE_CROSSED); },
         OXEL_OK,
         {{OXEL_ETH_CMD_MDI_MODE, OXEL_TRUE, 0, OXEL_ETH_MDI_MODE_MANUAL},
          {OXEL_ETH_CMD_MDI_STATE, OXEL_TRUE, 0, OXEL_ETH_MDI_STATE_CROSSED}},
         0},
        {"auto-negotiation set", [](uint32_t*) { return oxel_ethAutonegSet(0, OXEL_ETH_AUTONEG_OFF); }, OXEL_OK,
         {{OXEL_ETH_CMD_AUTONEG, OXEL_TRUE, 0, OXEL_ETH_AUTONEG_OFF}}, 0},
        {"port-state callback: called at once, no driver call",
         [](uint32_t* p) {
             // Hands the mask out through p, so the common check of the returned value covers this
             // row too. No call, or more than one, gives 0 and fails.
             const OXEL_STATUS_T res = oxel_ethPortStateCbReg(0, cbA);
             *p = (gCb.size() == 1) ? gCb[0].mask : 0;
             return res;
         },
         OXEL_OK, {}, OXEL_ETH_PORT_STATE_ALL},
        {"port-state callback for a port that does not exist", [](uint32_t*) { return oxel_ethPortStateCbReg(1, cbA); },
         OXEL_ERR_PARAM, {}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        gCalls.clear();
        gCb.clear();
        // Clears what an earlier row's setup left behind, and must come before this row's own
        // setup.
        gLink.failing.clear();
        gLink.resSet = OXEL_OK;
        if (r.setup) {
            r.setup();
        }
        uint32_t val = 0;
        EXPECT_EQ(r.call(&val), r.res);
        // For refused and failed calls the expected value is 0: the output must stay as the caller
        // set it.
        EXPECT_EQ(val, r.got);
        // The sizes must agree before the loop, which indexes both lists with the same counter.
        ASSERT_EQ(gCalls.size(), r.seen.size());
        for (size_t i = 0; i < r.seen.size(); i++) {
            EXPECT_EQ(gCalls[i].cmd, r.seen[i].cmd) << i;
            EXPECT_EQ(gCalls[i].set, r.seen[i].set) << i;
            EXPECT_EQ(gCalls[i].port, r.seen[i].port) << i;
            EXPECT_EQ(gCalls[i].val, r.seen[i].val) << i;
        }
    }
}

TEST(OxelMiEthCtrl, MulticastAddAndDeleteThroughTheMacTable)
{
    up();
    uint8_t mac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
    // A mask without any port is refused before even the table read, as the empty log shows.
    EXPECT_EQ(oxel_miEthMcastAdd(nullptr, 0, &mac), OXEL_ERR_PARAM);
    EXPECT_TRUE(gCalls.empty());

    struct Row {
        const char* name;
        bool add;
        uint32_t port;
        // Both what the driver answers to the write and what the call must return, so an error has
        // to come back unchanged.
        OXEL_STATUS_T resSet;
        uint32_t maskWritten;
    };
    const Row rows[] = {
        {"add for all ports", true, 0xFFFFFFFFu, OXEL_OK, 0xFFFFFFFFu},
        {"add for the host", true, OXEL_ETH_PORT_MASK | OXEL_ETH_PORT_HOST, OXEL_OK,
         OXEL_ETH_PORT_MASK | OXEL_ETH_PORT_HOST},
        {"add refused", true, OXEL_ETH_PORT_MASK | OXEL_ETH_PORT_HOST, OXEL_ERR_MAC_SET,
         OXEL_ETH_PORT_MASK | OXEL_ETH_PORT_HOST},
        {"delete keeps the mask flag", false, OXEL_ETH_PORT_MASK | OXEL_ETH_PORT_HOST, OXEL_OK, OXEL_ETH_PORT_MASK},
        {"delete refused", false, OXEL_ETH_PORT_MASK | OXEL_ETH_PORT_HOST, OXEL_ERR_MAC_DEL, OXEL_ETH_PORT_MASK},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        gCalls.clear();
        gLink.resSet = r.resSet;
        EXPECT_EQ(r.add ? oxel_miEthMcastAdd(nullptr, r.port, &mac) : oxel_miEthMcastDel(nullptr, r.port, &mac),
                  r.resSet);
        // Add and delete both read the entry first and then write it back. A refusal by the driver
        // comes only at the write, so both calls are seen then too.
        ASSERT_EQ(gCalls.size(), 2u);
        EXPECT_EQ(gCalls[0].cmd, OXEL_ETH_CMD_MACTAB_GET);
        EXPECT_EQ(gCalls[0].port, OXEL_ETH_PORT_HOST);
        EXPECT_EQ(gCalls[1].cmd, OXEL_ETH_CMD_MACTAB_SET);
        EXPECT_EQ(gCalls[1].set, OXEL_TRUE);
        EXPECT_EQ(gCalls[1].val, r.maskWritten);
    }
}

// The steps build on each other: gLink and the state the interface remembers carry over, so a
// step's mask holds only what differs from the last successful read.
TEST(OxelMiEthCtrl, PollReportsChangesToCallbacksAndLinkVariables)
{
    up();
    EXPECT_EQ(var(ETH_CM_VAR_PORTCNT), 1u);
    EXPECT_EQ(oxel_miEthPortStateCbReg(nullptr, 1, cbA), OXEL_ERR_PARAM);
    EXPECT_EQ(oxel_miEthPortStateCbReg(nullptr, 0, nullptr), OXEL_ERR_NULL_POINTER);
    // A new callback sees every value as changed, at once.
    ASSERT_EQ(oxel_miEthPortStateCbReg(nullptr, 0, cbA), OXEL_OK);
    ASSERT_EQ(gCb.size(), 1u);
    // Five bits, one each for link, speed, duplex, auto-negotiation and its progress.
    EXPECT_EQ(gCb[0].mask, 0x1Fu);
    ASSERT_EQ(oxel_miEthPortStateCbReg(nullptr, 0, cbB), OXEL_OK);
    // Removes the immediate calls made at registration, so that only polls are counted from here
    // on.
    gCb.clear();

    struct Step {
        const char* name;
        void (*change)();
        uint32_t mask;  // 0: no callback
        // The variables use codes of their own, not the driver's values. As the steps show, link
        // is 3 for up and 2 for down; speed is 4 for 1000, 3 for 100, 2 for 10 and 1 for unknown;
        // duplex is 3 for full and 2 for half.
        uint32_t link, speed, duplex;  // the variables afterwards
    };
    const Step steps[] = {
        {"first poll: all but a running negotiation", [] { gLink.progress = OXEL_ETH_AUTONEG_INPROGRESS; }, 0x0F, 3,
         4, 3},
        {"nothing changed", [] {}, 0, 3, 4, 3},
        {"negotiation done", [] { gLink.progress = OXEL_ETH_AUTONEG_DONE; }, OXEL_ETH_PORT_STATE_AUTONEG_PROGRESS, 3,
         4, 3},
        {"link down, speed unknown", [] { gLink.link = OXEL_ETH_STATE_DOWN; gLink.speed = OXEL_ETH_SPEED_UNKNOWN; },
         OXEL_ETH_PORT_STATE_LINK | OXEL_ETH_PORT_STATE_SPEED, 2, 1, 3},
        {"failed reads change nothing",
         [] {
             // The link is up again, but its read fails. The poll must keep the old "down" instead
             // of reporting a value it could not read, so the variables stay at 2 and 1.
             gLink.link = OXEL_ETH_STATE_UP;
             gLink.failing = {OXEL_ETH_CMD_LINK_STATE, OXEL_ETH_CMD_SPEED};
         },
         0, 2, 1, 3},
        {"retried on the next pass: up at 100 half",
         [] {
             // The link itself is not touched here: it has been up since the step before. Its bit
             // in the mask shows that the failed read was not remembered as seen.
             gLink.failing.clear();
             gLink.speed = 100;
             gLink.duplex = OXEL_ETH_DUPLEX_HALF;
         },
         OXEL_ETH_PORT_STATE_LINK | OXEL_ETH_PORT_STATE_SPEED | OXEL_ETH_PORT_STATE_DUPLEX, 3, 3, 2},
        {"10 Mbit/s, auto-negotiation off",
         [] {
             // Two values change in one pass and arrive in one callback with both bits set, not in
             // two callbacks.
             gLink.speed = 10;
             gLink.autoneg = OXEL_ETH_AUTONEG_OFF;
         },
         OXEL_ETH_PORT_STATE_SPEED | OXEL_ETH_PORT_STATE_AUTONEG, 3, 2, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        gCb.clear();
        s.change();
        oxel_miEthPortStateUpdate(nullptr);
        if (s.mask == 0) {
            EXPECT_TRUE(gCb.empty());
        } else {
            // One call for each registered callback; the size is asserted because both entries are
            // indexed next.
            ASSERT_EQ(gCb.size(), 2u);
            EXPECT_EQ(gCb[0].who, 1);  // in the order of registration
            EXPECT_EQ(gCb[1].who, 2);
            EXPECT_EQ(gCb[0].mask, s.mask);
            EXPECT_EQ(gCb[0].port, 0u);
            EXPECT_EQ(gCb[0].link, gLink.link);
        }
        // Checked in the quiet steps as well: without a callback the variables must also keep
        // their values.
        EXPECT_EQ(var(ETH_CM_VAR_LINK), s.link);
        EXPECT_EQ(var(ETH_CM_VAR_SPEED), s.speed);
        EXPECT_EQ(var(ETH_CM_VAR_DUPLEX), s.duplex);
    }
    // The variables only report; a checked write does not reach the link.
    gCalls.clear();
    // 0 is none of the link codes seen above. The result of the write is ignored, as the test only
    // asks whether the driver gets a call.
    const uint32_t v = 0;
    (void)oxel_cmSetVarValue(OXEL_ID_ETH, ETH_CM_VAR_LINK, &v, sizeof(v), OXEL_FALSE, nullptr);
    EXPECT_TRUE(gCalls.empty());
}

TEST(OxelMiEthCtrl, MissingPortCountVariableHalts)
{
    // Runs in a child process, since the halt ends the process. up() is left out on purpose:
    // without it the variable is not there, and the call must end with the expected exit code and
    // text instead of going on.
    EXPECT_EXIT(oxel_miEthCmVarsInit(), testing::ExitedWithCode(OXEL_TEST_HALT_EXIT), OXEL_TEST_HALT_TEXT);
}

} // namespace
