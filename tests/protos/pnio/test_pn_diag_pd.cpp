// The port-data diagnosis under a clock of the test's: the written checks
// against a fake link and a neighbour, passes 10 ms apart as the main loop
// runs them, and the diagnosis entries they add and remove (recorded at the
// seam to the diagnosis table).
#include "pn_includes.h"
#include "oxel_target.h"
#include "pn_ar.h"
#include "pn_diag_pd.h"
#include "pn_pnio.h"
#include "pn_rec_pd.h"

#include "pn_test_instance.h"
#include "pn_test_pd.h"
#include "oxel_test_support.h"

#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace {

// Simulated time in milliseconds. Being atomic, it may be read through the hook from another
// thread while a test moves it.
std::atomic<OXEL_TIMESTAMP_T> gNow{0};
OXEL_TIMESTAMP_T fakeNow()
{
    return gNow.load();
}

IOD_STATUS_T quietCb(PN_INSTANCE_T*, IOD_CALLBACK_ID_T, IOD_CALLBACK_T*)
{
    return IOD_OK;
}

// What reached the diagnosis table.
struct Ev {
    char kind;           // 'A' added, 'U' updated, 'R' removed
    uint16_t chanErr;    // ChannelErrorType of an add
    uint16_t extErr;     // ExtChannelErrorType of an add or update
    bool alarm;
    OXEL_TIMESTAMP_T at;
    // The time takes part in the comparison, so an entry added or removed one pass early or late
    // fails the row.
    bool operator==(const Ev& o) const
    {
        return kind == o.kind && chanErr == o.chanErr && extErr == o.extErr && alarm == o.alarm && at == o.at;
    }
};
// gtest prints an Ev through this when a comparison fails. The error types come out in hex, as the
// tables write them, and std::dec restores the stream before the time.
std::ostream& operator<<(std::ostream& os, const Ev& e)
{
    return os << e.kind << " " << std::hex << e.chanErr << "/" << e.extErr << std::dec << " alarm " << e.alarm
              << " at " << e.at;
}

// Holds the operations that succeeded, in call order. A refused add shows up in gAdds alone.
std::vector<Ev> gEvents;
struct AddArgs {
    uint32_t api;
    uint16_t slot, subSlot, channel;
    uint16_t alarmType;
    OXEL_BOOL_T maintReq, maintDem;
};
std::vector<AddArgs> gAdds;
// Makes recAdd refuse entries the way a table without room would.
bool gTableFull = false;
// Handles differ from one add to the next, and the count is not reset between tests, so no test
// may rely on a particular handle value.
int32_t gNextHdl = 3;

int32_t recAdd(PN_INSTANCE_T*, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t channel, uint16_t errorNumber,
               uint16_t extChanErrType, uint32_t, OXEL_BOOL_T maintReq, OXEL_BOOL_T maintDem, OXEL_BOOL_T submitAlarm,
               uint16_t alarmType)
{
    // Recorded before the full-table check, so that gAdds counts attempts. That is how a test can
    // tell one refused add from repeated ones.
    gAdds.push_back({api, slot, subSlot, channel, alarmType, maintReq, maintDem});
    if (gTableFull) {
        return -1;
    }
    gEvents.push_back({'A', errorNumber, extChanErrType, submitAlarm == OXEL_TRUE, gNow.load()});
    return gNextHdl++;
}
IOD_STATUS_T recUpdate(PN_INSTANCE_T*, uint16_t, uint16_t extChanErrType, uint32_t, OXEL_BOOL_T submitAlarm)
{
    // An update carries no channel error type, so chanErr is 0 here. A removal leaves both error
    // types 0.
    gEvents.push_back({'U', 0, extChanErrType, submitAlarm == OXEL_TRUE, gNow.load()});
    return IOD_OK;
}
IOD_STATUS_T recRemove(PN_INSTANCE_T*, uint16_t, OXEL_BOOL_T submitAlarm)
{
    gEvents.push_back({'R', 0, 0, submitAlarm == OXEL_TRUE, gNow.load()});
    return IOD_OK;
}
const PN_DIAG_PD_ENTRY_FUNCS_T kRecorder = {recAdd, recUpdate, recRemove};

class PnDiagPd : public testing::Test {
public:
    void SetUp() override
    {
        gEvents.clear();
        gAdds.clear();
        gTableFull = false;
        // The instance is created at time 1000, and the clock returns to 0 only after that, so the
        // times in the tests count from the end of the setup.
        gNow.store(1000);
        oxel_targetTimestampHookSet(fakeNow);
        PnTestInstance inst;
        ASSERT_EQ(pnTestInstanceUp(&inst), OXEL_OK);
        mpPnio = inst.pPnio;
        // The fake link has to answer before PN_new, so that the stack starts on a port that is up
        // at 100 Mbit/s full duplex.
        link(OXEL_ETH_SPEED_100, true);
        ASSERT_EQ(PN_new(mpPnio, quietCb), OXEL_OK);
        // Installed after PN_new and taken out again in TearDown, because the setting lies outside
        // the fixture object and would otherwise reach the next test.
        PN_diagPdEntryFuncsSet(&kRecorder);
        gNow.store(0);
    }
    void TearDown() override
    {
        PN_diagPdEntryFuncsSet(nullptr);
        oxel_targetTimestampHookSet(nullptr);
    }

    // Sets the four answers the fake Ethernet driver gives for port 0. The port itself stays up
    // even when the link is down, which models a pulled cable and not a disabled port. Calling it
    // also brings back answers that a test erased.
    static void link(uint32_t speed, bool up)
    {
        PnTestEth::reads[{OXEL_ETH_CMD_SPEED, 0}] = speed;
        PnTestEth::reads[{OXEL_ETH_CMD_DUPLEX, 0}] = OXEL_ETH_DUPLEX_FULL;
        PnTestEth::reads[{OXEL_ETH_CMD_PORT_STATE, 0}] = OXEL_ETH_STATE_UP;
        PnTestEth::reads[{OXEL_ETH_CMD_LINK_STATE, 0}] = up ? OXEL_ETH_STATE_UP : OXEL_ETH_STATE_DOWN;
    }

    // Writes the given check blocks as one port-data record, the way a controller would. The
    // ASSERT ends this helper and not the calling test, though the test is still marked failed.
    void check(std::initializer_list<PnTestBytes> subs)
    {
        ASSERT_EQ(pnTestPdWrite(mpPnio, pnTestPdPortRecord(0x0200, subs)), IOD_OK);
    }

    // Main-loop passes every 10 ms up to t (inclusive); the last result.
    IOD_STATUS_T runTo(OXEL_TIMESTAMP_T t)
    {
        IOD_STATUS_T res = IOD_OK;
        // The clock moves before the pass, so a change made at time t is first seen by the pass at
        // t + 10. When the clock already stands at t, no pass runs and IOD_OK comes back; two
        // steps at time 0 are therefore both in place before the first pass.
        while (gNow.load() < t) {
            gNow.fetch_add(10);
            res = PN_diagPdPortData(mpPnio);
        }
        return res;
    }

    PN_INSTANCE_T* mpPnio = nullptr;
};

// The debounce of every kind of difference: a step changes the world at
// its time, the passes run to the next step, the entries are checked at the end.
TEST_F(PnDiagPd, DebounceTable)
{
    struct Step {
        OXEL_TIMESTAMP_T at;
        std::function<void(PnDiagPd*)> change;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        OXEL_TIMESTAMP_T end;
        // The exact list expected at the end. A difference made at 0 is first seen at 10 and must
        // last 250 ms, which gives an add at 260. A link restored at 500 is seen at 510 and gives
        // a removal at 760.
        std::vector<Ev> events;
    };
    auto mau16 = [](PnDiagPd* t) { t->check({pnTestCheckMau(16)}); };
    const Case cases[] = {
        {"CheckMAUType 16 at 100 Mbit/s full duplex: nothing", {{0, mau16}}, 1000, {}},
        {"CheckMAUType 16 at 10 Mbit/s: the MAU type mismatch after 250 ms",
         {{0, mau16}, {0, [](PnDiagPd*) { link(OXEL_ETH_SPEED_10, true); }}},
         1000,
         {{'A', 0x8000, 0x8001, true, 260}}},
        {"CheckMAUType and the cable pulled: the link state mismatch, not the MAU type",
         {{0, mau16}, {0, [](PnDiagPd*) { link(OXEL_ETH_SPEED_10, false); }}},
         1000,
         {{'A', 0x8000, 0x8000, true, 260}}},
        {"a difference of 100 ms never becomes a diagnosis",
         {{0, mau16},
          {0, [](PnDiagPd*) { link(OXEL_ETH_SPEED_10, true); }},
          {100, [](PnDiagPd*) { link(OXEL_ETH_SPEED_100, true); }},
          {400, [](PnDiagPd*) { link(OXEL_ETH_SPEED_10, true); }},
          {600, [](PnDiagPd*) { link(OXEL_ETH_SPEED_100, true); }}},
         1500,
         {}},
        {"the link back: removed 250 ms later, with an alarm while the check stays",
         {{0, mau16},
          {0, [](PnDiagPd*) { link(OXEL_ETH_SPEED_10, true); }},
          {500, [](PnDiagPd*) { link(OXEL_ETH_SPEED_100, true); }}},
         1500,
         {{'A', 0x8000, 0x8001, true, 260}, {'R', 0, 0, true, 760}}},
        {"ParamStart without a new check: removed 250 ms later, no alarm",
         {{0, mau16},
          {0, [](PnDiagPd*) { link(OXEL_ETH_SPEED_10, true); }},
          {500, [](PnDiagPd* t) { PN_recPDPortDataParamStart(t->mpPnio); }}},
         1500,
         {{'A', 0x8000, 0x8001, true, 260}, {'R', 0, 0, false, 760}}},
        {"a device-access connect leaves the checks alone",
         {{0, mau16},
          {0, [](PnDiagPd*) { link(OXEL_ETH_SPEED_10, true); }},
          {500,
           [](PnDiagPd* t) {
               // An otherwise zeroed relation with just the device-access property. Compared with
               // the ParamStart row above, the entry must survive, so no removal is expected up to
               // 1500.
               AR_T ar{};
               ar.properties = PN_AR_PROP_DEVICE_ACCESS;
               (void)PN_recPDPortDataParamStartAr(t->mpPnio, &ar);
           }}},
         1500,
         {{'A', 0x8000, 0x8001, true, 260}}},
        {"CheckLinkState up with the cable out",
         {{0, [](PnDiagPd* t) { t->check({pnTestCheckLink(1)}); }},
          {0, [](PnDiagPd*) { link(OXEL_ETH_SPEED_100, false); }}},
         1000,
         {{'A', 0x8000, 0x8000, true, 260}}},
        {"CheckPeers plc-1/port-001 against port-001.plc-2: the station name only",
         {{0, [](PnDiagPd* t) { t->check({pnTestCheckPeers(1, "port-001", "plc-1")}); }},
          {0, [](PnDiagPd* t) { pnTestLldpNeighbour(t->mpPnio, "sw", "port-001.plc-2"); }}},
         1000,
         {{'A', 0x8001, 0x8000, true, 260}}},
        {"CheckPeers against the same neighbour: nothing",
         {{0, [](PnDiagPd* t) { t->check({pnTestCheckPeers(1, "port-001", "plc-1")}); }},
          {0, [](PnDiagPd* t) { pnTestLldpNeighbour(t->mpPnio, "sw", "port-001.plc-1"); }}},
         1000,
         {}},
        {"CheckPeers with port and station wrong: both",
         {{0, [](PnDiagPd* t) { t->check({pnTestCheckPeers(1, "port-002", "plc-1")}); }},
          {0, [](PnDiagPd* t) { pnTestLldpNeighbour(t->mpPnio, "plc-9", "port-001"); }}},
         1000,
         {{'A', 0x8001, 0x8000, true, 260}, {'A', 0x8001, 0x8001, true, 260}}},
        {"CheckPeers without a neighbour: no peer detected",
         {{0, [](PnDiagPd* t) { t->check({pnTestCheckPeers(1, "port-001", "plc-1")}); }}},
         1000,
         {{'A', 0x8001, 0x8005, true, 260}}},
        {"CheckPeers with NumberOfPeers 2: no peer detected, whatever the neighbour",
         {{0, [](PnDiagPd* t) { t->check({pnTestCheckPeers(2, "port-001", "plc-1")}); }},
          {0, [](PnDiagPd* t) { pnTestLldpNeighbour(t->mpPnio, "sw", "port-001.plc-1"); }}},
         1000,
         {{'A', 0x8001, 0x8005, true, 260}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gEvents.clear();
        // All rows share one instance, and several end with an entry still standing. The diagnosis
        // state is reset here so that no row inherits the entry or the debounce time of the one
        // before.
        PN_diagPdInit(mpPnio);
        PN_recPDPortDataParamStart(mpPnio);
        // This flag and the neighbour's flag below are cleared directly, so that a row such as the
        // one without a neighbour does not see the check or the neighbour of an earlier row.
        mpPnio->rec.PN_recPDPortDataActive = OXEL_FALSE;
        mpPnio->lldp.remoteDev[0].active = OXEL_FALSE;
        link(OXEL_ETH_SPEED_100, true);
        // runTo moves forward only. Left at the 1000 or 1500 of the previous row, the clock would
        // skip the early steps of this one.
        gNow.store(0);
        for (const Step& s : c.steps) {
            (void)runTo(s.at);
            s.change(this);
        }
        (void)runTo(c.end);
        EXPECT_EQ(gEvents, c.events);
    }
}

TEST_F(PnDiagPd, EntriesGoToThePortSubslotWithPortDataAlarms)
{
    check({pnTestCheckMau(16)});
    link(OXEL_ETH_SPEED_10, true);
    // The first pass already reports a difference, long before the debounce adds the entry at 260.
    // The result tells what the port looks like now, not what stands in the table.
    EXPECT_EQ(runTo(10), IOD_DIAG_AVAIL);
    pnTestLogStart();
    (void)runTo(300);
    // The clock stands at 300, so this is exactly one pass, and its result is that of a pass after
    // the add.
    EXPECT_EQ(runTo(310), IOD_DIAG_AVAIL);
    ASSERT_EQ(gAdds.size(), 1u);
    EXPECT_EQ(gAdds[0].api, 0u);
    EXPECT_EQ(gAdds[0].slot, 0u);
    EXPECT_EQ(gAdds[0].subSlot, 0x8001u);
    EXPECT_EQ(gAdds[0].channel, 0x8000u);
    EXPECT_EQ(gAdds[0].alarmType, 14u);
    EXPECT_EQ(gAdds[0].maintReq, OXEL_FALSE);
    EXPECT_EQ(gAdds[0].maintDem, OXEL_FALSE);
    const auto lines = pnTestLogTake();
    bool found = false;
    for (const PnLogLine& l : lines) {
        // The log writes the subslot in decimal: 32769 is 0x8001.
        found = found || l.text == "added diagnosis: 0:0:32769, MAU type mismatch";
    }
    EXPECT_TRUE(found);
    // The same difference in later passes adds nothing more.
    (void)runTo(2000);
    EXPECT_EQ(gAdds.size(), 1u);
    link(OXEL_ETH_SPEED_100, true);
    // One pass with the link restored is enough for IOD_OK, although an entry is removed only
    // after 250 ms without the difference.
    EXPECT_EQ(runTo(2010), IOD_OK);
}

TEST_F(PnDiagPd, FullTableLeavesTheDifferenceUnreportedWithoutRetry)
{
    gTableFull = true;
    check({pnTestCheckLink(1)});
    link(OXEL_ETH_SPEED_100, false);
    pnTestLogStart();
    (void)runTo(2000);
    // One attempt in 2000 ms: after the refusal at 260 the passes that still see the difference do
    // not try again.
    EXPECT_EQ(gAdds.size(), 1u);
    bool found = false;
    for (const PnLogLine& l : pnTestLogTake()) {
        found = found || l.text == "adding diagnosis entry failed";
    }
    EXPECT_TRUE(found);
    // Its end removes nothing.
    link(OXEL_ETH_SPEED_100, true);
    (void)runTo(3000);
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(PnDiagPd, UnreadableLinkIsNoDifference)
{
    check({pnTestCheckMau(16), pnTestCheckLink(1)});
    // Without an answer for this command the fake driver fails the read, and the pass must treat
    // that as unknown and not as a link that is down.
    PnTestEth::reads.erase({OXEL_ETH_CMD_PORT_STATE, 0});
    pnTestLogStart();
    EXPECT_EQ(runTo(10), IOD_OK);
    bool found = false;
    for (const PnLogLine& l : pnTestLogTake()) {
        found = found || l.text == "error reading link state";
    }
    EXPECT_TRUE(found);
    // The link is up but its speed cannot be read.
    link(OXEL_ETH_SPEED_100, true);
    PnTestEth::reads.erase({OXEL_ETH_CMD_SPEED, 0});
    // Running to 1000 goes well past the 250 ms, so a difference wrongly seen in the missing speed
    // would have become an entry.
    EXPECT_EQ(runTo(1000), IOD_OK);
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(PnDiagPd, SyncRefusesAnUnknownTable)
{
    PN_DIAG_EXT_CHAN_STATE_T st{};
    // The state starts without an entry in the table, so the accepted call at the end has none to
    // remove.
    st.hdl = PN_DIAG_HANDLE_ERR;
    EXPECT_EQ(PN_diagExtChanDiagSync(mpPnio, &st, 0, 0, 0x8001, 0x8000, 0x8002, 0, OXEL_FALSE, OXEL_FALSE, OXEL_TRUE),
              IOD_PARAM_ERR);
    // The value 2 is refused for error type 0x8000 but accepted for 0x8001 below, so its range
    // depends on the error type.
    EXPECT_EQ(PN_diagExtChanDiagSync(mpPnio, &st, 0, 0, 0x8001, 0x8000, 0x8000, 2, OXEL_FALSE, OXEL_FALSE, OXEL_TRUE),
              IOD_PARAM_ERR);
    EXPECT_EQ(PN_diagExtChanDiagSync(mpPnio, &st, 0, 0, 0x8001, 0x8000, 0x8001, 2, OXEL_FALSE, OXEL_FALSE, OXEL_TRUE),
              IOD_OK);
}

} // namespace
