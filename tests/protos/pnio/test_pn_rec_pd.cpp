// The physical device records on a stack instance over a fake Ethernet
// adapter that plays the port's link (speed, duplex, port and link state):
// the written PDPortDataCheck, PDPortDataAdjust, PDInterfaceAdjust and FSU
// records against the current set, the synchronisation's link settings, the
// stored layout, and the reads byte for byte.
#include "pn_includes.h"
#include "oxel_cm.h"
#include "oxel_queue.h"
#include "pn_ar.h"
#include "pn_fsu.h"
#include "pn_lldp.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"
#include "pn_rec_pd.h"

#include "pn_test_instance.h"
#include "pn_test_pd.h"
#include "oxel_test_support.h"

#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Answers IOD_OK to each callback the stack makes, so no test depends on application behaviour and
// a refusal seen below comes from the record code itself.
IOD_STATUS_T quietCb(PN_INSTANCE_T*, IOD_CALLBACK_ID_T, IOD_CALLBACK_T*)
{
    return IOD_OK;
}

// Copies the characters without a terminating zero, since the names in these records are given by
// their length.
Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// What the fake link reports for each MAU type of the table, and outside it.
struct Link {
    uint32_t speed;
    uint32_t duplex;
};

// Fixture that gives each test a freshly started instance with one port, subslot 0x8001 in slot 0,
// on a fake link at 100 Mbit/s full duplex. The tests write records, change the live set through
// cfg(), or compare images and read-backs. The state lives partly in the static members of
// PnTestEth, so a test that counts adapter writes must clear them at the point where its count
// begins.
class PnRecPd : public testing::Test {
public:
    void SetUp() override
    {
        PnTestInstance inst;
        ASSERT_EQ(pnTestInstanceUp(&inst), OXEL_OK);
        mpPnio = inst.pPnio;
        // The link is set before PN_new so that anything the start-up reads from the adapter
        // already finds a full duplex port.
        link({OXEL_ETH_SPEED_100, OXEL_ETH_DUPLEX_FULL}, true);
        ASSERT_EQ(PN_new(mpPnio, quietCb), OXEL_OK);
        (void)PnTestEth::sent();
        // Start-up frames and adapter writes are dropped here. Without this, the tests that
        // compare the whole write list or expect no frame at all would also see what PN_new
        // caused.
        PnTestEth::writes.clear();
    }

    // The table is keyed by command and port index 0. The port state stays up whatever the
    // argument says, and the link state alone follows it, so link(l, false) plays a pulled cable
    // and not a disabled port.
    void link(Link l, bool up)
    {
        PnTestEth::reads[{OXEL_ETH_CMD_SPEED, 0}] = l.speed;
        PnTestEth::reads[{OXEL_ETH_CMD_DUPLEX, 0}] = l.duplex;
        PnTestEth::reads[{OXEL_ETH_CMD_PORT_STATE, 0}] = OXEL_ETH_STATE_UP;
        PnTestEth::reads[{OXEL_ETH_CMD_LINK_STATE, 0}] = up ? OXEL_ETH_STATE_UP : OXEL_ETH_STATE_DOWN;
    }

    void neighbour(const std::string& chassis, const std::string& port)
    {
        pnTestLldpNeighbour(mpPnio, chassis, port);
    }

    // Reference to the live set, not a copy. An assignment through it bypasses the record checks
    // and does not raise PN_recPDPortDataCfgWrite.
    PN_REC_PDPORTDATA_CFG_T& cfg() { return mpPnio->rec.PN_recPDPortDataCfg; }
    // Two sets are compared as stored images instead of as structs, so padding bytes inside the
    // struct cannot make equal sets look different.
    Bytes image()
    {
        uint8_t img[PN_REC_PDPORTDATA_CFG_LEN];
        PN_recPDPortDataCfgToImage(cfg(), img);
        return Bytes(img, img + sizeof(img));
    }

    // A read table handler into a room of roomLen bytes.
    struct Read {
        IOD_STATUS_T res;
        Bytes rec;
        ERROR_STATUS_T status;
    };
    using TableFunc = IOD_STATUS_T (*)(PN_INSTANCE_T*, std::span<uint8_t>, uint16_t*, ERROR_STATUS_T*, AR_T*, uint32_t,
                                       uint16_t, uint16_t, uint16_t);
    // The room is prefilled with 0xEE and the length with 0xDEAD. A handler that counts a byte it
    // did not write then shows 0xEE in the comparison, where a zeroed room would hide a missing
    // padding byte.
    Read read(TableFunc f, uint16_t subslot, size_t roomLen = 1024, uint16_t slot = 0)
    {
        Bytes room(roomLen, 0xEE);
        uint16_t len = 0xDEAD;
        Read r{IOD_OK, {}, {}};
        // The relation pointer is null: the table handlers used here have to answer without an AR.
        r.res = f(mpPnio, room, &len, &r.status, nullptr, 0, slot, subslot, 0);
        // The length counts only after success. On a refusal it may still be 0xDEAD, which is
        // 57005 and far past a room of 1024 bytes, so copying by it would run out of the vector.
        // An empty rec therefore goes with a refusal as well as with an empty record, and res
        // tells them apart.
        if (r.res == IOD_OK) {
            r.rec.assign(room.begin(), room.begin() + len);
        }
        return r;
    }
    using DirectFunc = IOD_STATUS_T (*)(PN_INSTANCE_T*, uint32_t, uint16_t, uint16_t, std::span<uint8_t>, uint16_t*,
                                        ERROR_STATUS_T*);
    // Same contract for the handlers that take the room behind the subslot. The type of the
    // function pointer selects the overload, so both kinds of handler are called alike in the
    // tests.
    Read read(DirectFunc f, uint16_t subslot, size_t roomLen = 1024, uint16_t slot = 0)
    {
        Bytes room(roomLen, 0xEE);
        uint16_t len = 0xDEAD;
        Read r{IOD_OK, {}, {}};
        r.res = f(mpPnio, 0, slot, subslot, room, &len, &r.status);
        if (r.res == IOD_OK) {
            r.rec.assign(room.begin(), room.begin() + len);
        }
        return r;
    }

    PN_INSTANCE_T* mpPnio = nullptr;
};

// Compares the whole text of a line, so a log message that gains or loses one character makes the
// expectation fail.
bool hasLine(const std::vector<PnLogLine>& lines, const std::string& text)
{
    for (const PnLogLine& l : lines) {
        if (l.text == text) {
            return true;
        }
    }
    return false;
}

size_t countPrefix(const std::vector<PnLogLine>& lines, const std::string& prefix)
{
    size_t n = 0;
    for (const PnLogLine& l : lines) {
        // Searching backwards from position 0 can match at position 0 alone, which makes this a
        // starts-with test.
        n += (l.text.rfind(prefix, 0) == 0) ? 1 : 0;
    }
    return n;
}

// The first two codes are the same for the refusals checked in these tests, so callers name only
// the two that differ between a wrong index, a missing subslot and a room that is too small.
bool statusIs(const ERROR_STATUS_T& s, uint8_t c1, uint8_t c2)
{
    return s.errorCode == 0xDE && s.errorDecode == 0x80 && s.errorCode1 == c1 && s.errorCode2 == c2;
}

// ---------------------------------------------------------------------------
// Writes against the current set

TEST_F(PnRecPd, PdPortDataWritesAgainstTheCurrentSet)
{
    // 8 characters, the dot and 5 more make 14 bytes, the most a peer port name may have in the
    // set. Cases that append one character reach 15 and must be refused.
    const std::string name14 = "port-001.abcde";
    struct Case {
        const char* name;
        bool active;   // inside the parameterisation phase
        Bytes rec;
        IOD_STATUS_T res;
        std::function<void(PN_REC_PDPORTDATA_CFG_PORT_T*)> want;   // on a cleared set
    };
    // The rows fix that a record is taken as a whole or not at all. A valid CheckMAUType in front
    // of a failing CheckPeers leaves nothing behind. An unknown sub-block refuses the record when
    // it comes first, yet is skipped when a known one precedes it. Length cases claim more than
    // they carry, such as a station name of 40 bytes with 3 present.
    const Case cases[] = {
        {"CheckMAUType", false, pnTestPdPortRecord(0x0200, {pnTestCheckMau(16)}), IOD_OK,
         [](PN_REC_PDPORTDATA_CFG_PORT_T* p) { p->checkMauType = {OXEL_TRUE, 16}; }},
        {"CheckLinkState", false, pnTestPdPortRecord(0x0200, {pnTestCheckLink(1)}), IOD_OK,
         [](PN_REC_PDPORTDATA_CFG_PORT_T* p) { p->checkLinkState = {OXEL_TRUE, 1}; }},
        {"CheckPeers with a 14-byte port name", false,
         pnTestPdPortRecord(0x0200, {pnTestCheckPeers(1, name14, "plc-1")}), IOD_OK,
         [&](PN_REC_PDPORTDATA_CFG_PORT_T* p) {
             p->checkPeers.flag = OXEL_TRUE;
             p->checkPeers.numOfPeers = 1;
             p->checkPeers.peerPortNameLen = 14;
             // The 14 bytes fill the field completely and leave no place for a terminator, so the
             // length set above is what marks the end of the name.
             memcpy(p->checkPeers.peerPortName, name14.data(), 14);
             p->checkPeers.peerStationNameLen = 5;
             memcpy(p->checkPeers.peerStationName, "plc-1", 5);
         }},
        {"CheckPeers with a 15-byte port name: nothing set", false,
         pnTestPdPortRecord(0x0200, {pnTestCheckPeers(1, name14 + "f", "plc-1")}), IOD_NOT_FOUND,
         [](PN_REC_PDPORTDATA_CFG_PORT_T*) {}},
        {"CheckPeers whose station name runs past the sub-block", false,
         pnTestPdPortRecord(0x0200, {PnTestBlock(0x020A).u8(1).u8(3).text("p-1").u8(40).text("plc").bytes()}),
         IOD_BLOCKLEN_ERR, [](PN_REC_PDPORTDATA_CFG_PORT_T*) {}},
        {"CheckMAUType without its value", false, pnTestPdPortRecord(0x0200, {PnTestBlock(0x020C).bytes()}),
         IOD_BLOCKLEN_ERR, [](PN_REC_PDPORTDATA_CFG_PORT_T*) {}},
        {"CheckPeers then CheckMAUType: both set", false,
         pnTestPdPortRecord(0x0200, {pnTestCheckPeers(1, "port-001", "plc-1"), pnTestCheckMau(16)}), IOD_OK,
         [](PN_REC_PDPORTDATA_CFG_PORT_T* p) {
             p->checkPeers.flag = OXEL_TRUE;
             p->checkPeers.numOfPeers = 1;
             p->checkPeers.peerPortNameLen = 8;
             memcpy(p->checkPeers.peerPortName, "port-001", 8);
             p->checkPeers.peerStationNameLen = 5;
             memcpy(p->checkPeers.peerStationName, "plc-1", 5);
             p->checkMauType = {OXEL_TRUE, 16};
         }},
        {"a failing second sub-block: nothing of the record set", false,
         pnTestPdPortRecord(0x0200, {pnTestCheckMau(16), pnTestCheckPeers(1, name14 + "f", "plc-1")}), IOD_NOT_FOUND,
         [](PN_REC_PDPORTDATA_CFG_PORT_T*) {}},
        {"PDInterfaceMrpDataAdjust: accepted, no effect", false,
         pnTestPdPortRecord(0x0200, {PnTestBlock(0x0211).u16(0).u32(0).bytes()}), IOD_OK,
         [](PN_REC_PDPORTDATA_CFG_PORT_T*) {}},
        {"an unknown first sub-block", false, pnTestPdPortRecord(0x0200, {PnTestBlock(0x0230).u16(0).bytes()}),
         IOD_NOT_SUPPORTED, [](PN_REC_PDPORTDATA_CFG_PORT_T*) {}},
        {"an unknown later sub-block is skipped", false,
         pnTestPdPortRecord(0x0200, {pnTestCheckLink(2), PnTestBlock(0x0230).u16(0).bytes(), pnTestCheckMau(11)}),
         IOD_OK,
         [](PN_REC_PDPORTDATA_CFG_PORT_T* p) {
             // Both neighbours of the unknown sub-block 0x0230 count: the 2 written before it and
             // the 11 written after it. The parser has to step over it by its length to find the
             // second one.
             p->checkLinkState = {OXEL_TRUE, 2};
             p->checkMauType = {OXEL_TRUE, 11};
         }},
        {"a sub-block whose length runs past the record", false,
         pnTestPdPortRecord(0x0200, {pnTestCheckMau(16), pnTestBlockHeader(0x021C, 40)}), IOD_BLOCKLEN_ERR,
         [](PN_REC_PDPORTDATA_CFG_PORT_T*) {}},
        {"a record without sub-block", false, pnTestPdPortRecord(0x0200, {}), IOD_BLOCKLEN_ERR,
         [](PN_REC_PDPORTDATA_CFG_PORT_T*) {}},
        {"the interface subslot", false, pnTestPdPortRecord(0x0200, {pnTestCheckMau(16)}, 0x8000), IOD_NOT_SUPPORTED,
         [](PN_REC_PDPORTDATA_CFG_PORT_T*) {}},
        {"a port subslot that does not exist", false, pnTestPdPortRecord(0x0200, {pnTestCheckMau(16)}, 0x8002),
         IOD_NOT_SUPPORTED, [](PN_REC_PDPORTDATA_CFG_PORT_T*) {}},
        {"the port subslot in another slot", false, pnTestPdPortRecord(0x0200, {pnTestCheckMau(16)}, 0x8001, 1),
         IOD_NOT_SUPPORTED, [](PN_REC_PDPORTDATA_CFG_PORT_T*) {}},
        {"PDPortDataAdjust outside the parameterisation", false, pnTestPdPortRecord(0x0202, {pnTestAdjMau(16)}),
         IOD_NOT_SUPPORTED, [](PN_REC_PDPORTDATA_CFG_PORT_T*) {}},
        {"all four Adjust sub-blocks during it", true,
         pnTestPdPortRecord(0x0202,
                            {pnTestAdjMau(16), pnTestAdjLink(1), pnTestAdjP2p(0x00030001), pnTestAdjDcp(0xFF)}),
         IOD_OK,
         [](PN_REC_PDPORTDATA_CFG_PORT_T* p) {
             p->adjustMauType = {OXEL_TRUE, 16};
             p->adjustLinkState = {OXEL_TRUE, 1};
             p->adjustPeerToPeer = {OXEL_TRUE, 1};   // the low 16 bits
             // 0xFF is written and 3 is kept, so the expected value is not the one in the record.
             p->adjustDcp = {OXEL_TRUE, 3};
         }},
        {"a Check sub-block in a PDPortDataAdjust record", true, pnTestPdPortRecord(0x0202, {pnTestCheckMau(16)}),
         IOD_NOT_SUPPORTED, [](PN_REC_PDPORTDATA_CFG_PORT_T*) {}},
        {"an Adjust sub-block without AdjustProperties", true,
         pnTestPdPortRecord(0x0202, {PnTestBlock(0x020E).u16(0).u16(16).bytes()}), IOD_BLOCKLEN_ERR,
         [](PN_REC_PDPORTDATA_CFG_PORT_T*) {}},
        {"another record type", true, pnTestPdPortRecord(0x0201, {pnTestCheckMau(16)}), IOD_NOT_SUPPORTED,
         [](PN_REC_PDPORTDATA_CFG_PORT_T*) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the set and opens the phase, so what one case has written cannot help the next
        // one to pass.
        PN_recPDPortDataParamStart(mpPnio);
        // Must follow ParamStart, which raises this flag itself. Cases outside the
        // parameterisation take it back by hand.
        mpPnio->rec.PN_recPDPortDataActive = c.active ? OXEL_TRUE : OXEL_FALSE;
        PN_REC_PDPORTDATA_CFG_T want{};
        c.want(&want.ports[0]);
        EXPECT_EQ(pnTestPdWrite(mpPnio, c.rec), c.res);
        uint8_t img[PN_REC_PDPORTDATA_CFG_LEN];
        PN_recPDPortDataCfgToImage(want, img);
        // The whole image is compared, so a value that lands in the wrong field, or in the
        // interface part, fails as well as a missing one.
        EXPECT_EQ(image(), Bytes(img, img + sizeof(img)));
    }
}

// With the link safety setting on, taking down the last link is refused. The refusal also removes
// the link state accepted earlier, while the MAU type of the same record is not taken over and the
// entries of the Check record stay.
TEST_F(PnRecPd, RefusedAdjustLinkStateClearsItsLinkStateOnly)
{
    mpPnio->pCfg->flgNetLinkSafety = OXEL_TRUE;
    PN_recPDPortDataParamStart(mpPnio);
    // An accepted value of 1 has to be present first. Without it the entry would be empty anyway
    // and the clearing by the refused record could not be seen.
    ASSERT_EQ(pnTestPdWrite(mpPnio, pnTestPdPortRecord(0x0202, {pnTestAdjLink(1)})), IOD_OK);
    ASSERT_EQ(pnTestPdWrite(mpPnio, pnTestPdPortRecord(0x0200, {pnTestCheckMau(16)})), IOD_OK);
    pnTestLogStart();
    EXPECT_EQ(pnTestPdWrite(mpPnio, pnTestPdPortRecord(0x0202, {pnTestAdjMau(11), pnTestAdjLink(2)})),
              IOD_NOT_SUPPORTED);
    EXPECT_TRUE(hasLine(pnTestLogTake(), "last link should be disabled, error"));
    const PN_REC_PDPORTDATA_CFG_PORT_T& p = cfg().ports[0];
    EXPECT_EQ(p.adjustLinkState.flag, OXEL_FALSE);
    EXPECT_EQ(p.adjustLinkState.val, 0u);
    EXPECT_EQ(p.adjustMauType.flag, OXEL_FALSE);   // the record is not applied
    EXPECT_EQ(p.checkMauType.flag, OXEL_TRUE);
    // With the setting off the port may be taken down.
    mpPnio->pCfg->flgNetLinkSafety = OXEL_FALSE;
    // The phase opened above is still running, so this Adjust record can be accepted without a
    // second ParamStart.
    EXPECT_EQ(pnTestPdWrite(mpPnio, pnTestPdPortRecord(0x0202, {pnTestAdjLink(2)})), IOD_OK);
    EXPECT_EQ(cfg().ports[0].adjustLinkState.val, 2u);
}

TEST_F(PnRecPd, SubBlockWritersOnTheirOwn)
{
    // The writers get the sub-block body without its header. The value is big-endian, so 0x00 0x10
    // is MAU type 16.
    const Bytes mau = {0x00, 0x10};
    EXPECT_EQ(PN_recWriteCheckMauType(mpPnio, mau, 0, 0, 0x8001), IOD_OK);
    EXPECT_EQ(cfg().ports[0].checkMauType.val, 16u);
    // Another subslot is no port of this device: nothing is written anywhere.
    pnTestLogStart();
    // The body is well formed, one peer with port name "p" and station name "s", so the subslot is
    // the one thing that can refuse it.
    EXPECT_EQ(PN_recWriteCheckPeers(mpPnio, Bytes{1, 1, 'p', 1, 's'}, 0, 0, 0x8002), IOD_NOT_FOUND);
    EXPECT_TRUE(hasLine(pnTestLogTake(), "wrong port index"));
    EXPECT_EQ(PN_recWriteAdjMauType(mpPnio, Bytes{0, 0, 0, 10, 0, 0}, 0x7FFF), IOD_NOT_FOUND);
    // Two padding bytes, the 32-bit value 7 and two property bytes. The set keeps 3 of it, as it
    // does for 0xFF in the record test.
    EXPECT_EQ(PN_recWriteAdjDcp(mpPnio, Bytes{0, 0, 0, 0, 0, 7, 0, 0}, 0x8001), IOD_OK);
    EXPECT_EQ(cfg().ports[0].adjustDcp.val, 3u);
    // Four bytes end in the middle of the 32-bit boundary value, so the length is refused although
    // the subslot is right.
    EXPECT_EQ(PN_recWriteAdjPeerToPeer(mpPnio, Bytes{0, 0, 0, 0}, 0x8001), IOD_BLOCKLEN_ERR);
}

// Refused records must leave both the interface entry and the store request untouched. An accepted
// one changes the set, asks for storing and has the LLDP frame rebuilt, because the multiple
// interface mode shows in that frame.
TEST_F(PnRecPd, PdInterfaceAdjustWrite)
{
    struct Case {
        const char* name;
        Bytes rec;
        uint16_t subslot;
        IOD_STATUS_T res;
    };
    const Case cases[] = {
        {"the port subslot", pnTestPdIfAdjust(1), 0x8001, IOD_NOT_SUPPORTED},
        {"MultipleInterfaceMode missing", PnTestBlock(0x0250).u16(0).u16(0).bytes(), 0x8000, IOD_BLOCKLEN_ERR},
        {"another block type", PnTestBlock(0x0251).u16(0).u32(1).bytes(), 0x8000, IOD_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PN_recWrPdInterfaceAdjust(mpPnio, c.rec, 0, 0, c.subslot), c.res);
        EXPECT_EQ(cfg().adjustIface.flag, OXEL_FALSE);
        EXPECT_EQ(mpPnio->rec.PN_recPDPortDataCfgWrite, OXEL_FALSE);
    }
    // Lowered by hand so that the check further down proves that the write raised it.
    mpPnio->lldp.flgIdentSend.store(OXEL_FALSE);
    // The low 16 bits are kept, so 0x00010001 is stored as 1.
    EXPECT_EQ(pnTestIfAdjustWrite(mpPnio, 0x00010001), IOD_OK);
    EXPECT_EQ(cfg().adjustIface.flag, OXEL_TRUE);
    EXPECT_EQ(cfg().adjustIface.val, 1u);
    EXPECT_EQ(mpPnio->rec.PN_recPDPortDataCfgWrite, OXEL_TRUE);
    EXPECT_EQ(PN_lldpMultiIfMode(mpPnio), OXEL_TRUE);
    // The rebuilt frame goes out at the next pass.
    EXPECT_EQ(mpPnio->lldp.flgIdentSend.load(), OXEL_TRUE);
    // The value 2 is accepted as well but switches the mode off: a set entry with a nonzero value
    // is not enough to turn it on.
    EXPECT_EQ(pnTestIfAdjustWrite(mpPnio, 2), IOD_OK);
    EXPECT_EQ(PN_lldpMultiIfMode(mpPnio), OXEL_FALSE);
}

// Mode, interval, retry and delay are checked in this order, and the first bad one ends the check
// with a single log line. A refused block changes none of the four stored variables, not even
// those that were valid.
TEST_F(PnRecPd, FsHelloBlockIsCheckedInOrder)
{
    struct Case {
        const char* name;
        uint32_t mode, interval, retry, delay;
        const char* line;   // the refusal, or nullptr
    };
    const Case cases[] = {
        {"mode 3", 3, 30, 3, 0, "Invalid parameter FS Hello Mode received: 3"},
        {"interval 40, also a bad retry", 1, 40, 0, 0, "Invalid parameter FS Hello Interval received: 40"},
        {"retry 0", 1, 1000, 0, 0, "Invalid parameter FS Hello Retry received: 0"},
        {"retry 16", 1, 50, 16, 0, "Invalid parameter FS Hello Retry received: 16"},
        {"delay 20", 2, 300, 15, 20, "Invalid parameter FS Hello Delay received: 20"},
        {"mode 2, interval 30, retry 3, delay 0", 2, 30, 3, 0, nullptr},
        {"mode 1, interval 500, retry 1, delay 1000", 1, 500, 1, 1000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t before[4];
        for (uint32_t i = 0; i < 4; i++) {
            // Both the earlier and the later read start from 0, so a variable for which the call
            // writes nothing compares equal.
            before[i] = 0;
            // Relies on the four variable numbers following each other in the order mode,
            // interval, retry, delay. Inserting another variable between them would break this
            // loop.
            PN_oxelCmVarGetBytes(PN_OXEL_CM_VAR_FS_HELLO_MODE + i, &before[i], 4);
        }
        pnTestLogStart();
        const IOD_STATUS_T res =
            PN_recWrPdInterfaceFsuDataAdjust(mpPnio, pnTestFsu(c.mode, c.interval, c.retry, c.delay), 0, 0, 0x8000);
        const auto lines = pnTestLogTake();
        const uint32_t want[4] = {c.mode, c.interval, c.retry, c.delay};
        for (uint32_t i = 0; i < 4; i++) {
            uint32_t v = 0;
            const uint32_t len = PN_oxelCmVarGetBytes(PN_OXEL_CM_VAR_FS_HELLO_MODE + i, &v, 4);
            EXPECT_EQ(v, c.line ? before[i] : want[i]) << i;
            if (c.line == nullptr) {
                EXPECT_EQ(len, 4u) << i;
            }
        }
        if (c.line != nullptr) {
            EXPECT_EQ(res, IOD_PARAM_ERR);
            EXPECT_TRUE(hasLine(lines, c.line));
            // The row with interval 40 and retry 0 has two faults and still may log one line, the
            // one for the interval.
            EXPECT_EQ(countPrefix(lines, "Invalid parameter"), 1u);
        } else {
            EXPECT_EQ(res, IOD_OK);
            EXPECT_TRUE(hasLine(lines, "new FSU parameter:"));
            EXPECT_TRUE(hasLine(lines, "interval: " + std::to_string(c.interval)));
            EXPECT_EQ(mpPnio->fsu.flgDataValid, OXEL_TRUE);
            EXPECT_EQ(mpPnio->rec.PN_recPDPortDataCfgWrite, OXEL_TRUE);
        }
    }
}

// Each row breaks one part of the frame around otherwise usable values: subslot, outer type, inner
// type, inner size, outer length or total size. The FSU data must not become valid through any of
// them.
TEST_F(PnRecPd, FsuRecordFraming)
{
    const Bytes good = pnTestFsu(1, 100, 2, 0);
    struct Case {
        const char* name;
        Bytes rec;
        uint16_t subslot;
        IOD_STATUS_T res;
    };
    Bytes wrongSub = good;
    // The outer header with its padding takes 8 bytes, so bytes 8 and 9 hold the type of the inner
    // block and this changes its low byte.
    wrongSub[9] = 0x01;   // FSHelloBlock type 0x0601
    // Carries mode and interval but neither retry nor delay, so the inner block is too short to
    // hold its four values.
    Bytes shortHello = PnTestBlock(0x0608).u16(0).raw(PnTestBlock(0x0600).u16(0).u32(1).u32(100).bytes()).bytes();
    Bytes lenPast = good;
    // Bytes 2 and 3 are BlockLength, which counts from byte 4. A value of 0x40 asks for 4 + 64 =
    // 68 bytes, while the record has 32.
    lenPast[3] = 0x40;    // BlockLength beyond the record
    const Case cases[] = {
        {"the port subslot", good, 0x8001, IOD_NOT_SUPPORTED},
        {"a record type other than 0x0608", PnTestBlock(0x0609).u16(0).raw(pnTestFsHello(1, 100, 2, 0)).bytes(),
         0x8000, IOD_NOT_SUPPORTED},
        {"a sub-block other than FSHelloBlock", wrongSub, 0x8000, IOD_NOT_SUPPORTED},
        {"a short FSHelloBlock", shortHello, 0x8000, IOD_BLOCKLEN_ERR},
        {"BlockLength past the record", lenPast, 0x8000, IOD_BLOCKLEN_ERR},
        {"the header only", Bytes(good.begin(), good.begin() + 10), 0x8000, IOD_BLOCKLEN_ERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PN_recWrPdInterfaceFsuDataAdjust(mpPnio, c.rec, 0, 0, c.subslot), c.res);
        EXPECT_EQ(mpPnio->fsu.flgDataValid, OXEL_FALSE);
    }
}

// ---------------------------------------------------------------------------
// Synchronisation

TEST_F(PnRecPd, ParamEndAppliesTheWrittenLinkSettingsOnce)
{
    // Three parameterisations follow each other and depend on what the one before has stored: a
    // new set is applied, the same set is not applied again, and an empty set undoes it.
    PN_recPDPortDataParamStart(mpPnio);
    ASSERT_EQ(pnTestPdWrite(mpPnio, pnTestPdPortRecord(0x0202, {pnTestAdjMau(16), pnTestAdjLink(1)})), IOD_OK);
    pnTestLogStart();
    EXPECT_EQ(PN_recPDPortDataParamEnd(mpPnio), IOD_OK);
    const auto lines = pnTestLogTake();
    EXPECT_TRUE(hasLine(lines, "set MAU type: 100 Mbit/s, full duplex"));
    EXPECT_TRUE(hasLine(lines, "set link state: up"));
    using W = std::tuple<uint32_t, uint32_t, uint32_t>;
    // The list is compared in order. MAU type 16 gives the first four writes, where a forced speed
    // also needs autonegotiation off and a fixed MDI state. The link state of 1 gives the last
    // one.
    EXPECT_EQ(PnTestEth::writes,
              (std::vector<W>{{OXEL_ETH_CMD_SPEED, 0, OXEL_ETH_SPEED_100},
                              {OXEL_ETH_CMD_DUPLEX, 0, OXEL_ETH_DUPLEX_FULL},
                              {OXEL_ETH_CMD_AUTONEG, 0, OXEL_ETH_AUTONEG_OFF},
                              {OXEL_ETH_CMD_MDI_STATE, 0, OXEL_ETH_MDI_STATE_UNCROSSED},
                              {OXEL_ETH_CMD_PORT_STATE, 0, OXEL_ETH_STATE_UP}}));
    EXPECT_EQ(mpPnio->rec.PN_recPDPortDataActive, OXEL_FALSE);
    // The phase is closed: Adjust records are refused again.
    EXPECT_EQ(pnTestPdWrite(mpPnio, pnTestPdPortRecord(0x0202, {pnTestAdjMau(11)})), IOD_NOT_SUPPORTED);
    // Stored: the same set at the next parameterisation is left alone.
    PnTestEth::writes.clear();
    // ParamStart empties the live set, but the stored one remains. Writing the same record makes
    // both equal again, so ParamEnd finds nothing to apply and nothing to store.
    PN_recPDPortDataParamStart(mpPnio);
    ASSERT_EQ(pnTestPdWrite(mpPnio, pnTestPdPortRecord(0x0202, {pnTestAdjMau(16), pnTestAdjLink(1)})), IOD_OK);
    pnTestLogStart();
    EXPECT_EQ(PN_recPDPortDataParamEnd(mpPnio), IOD_OK);
    EXPECT_EQ(countPrefix(pnTestLogTake(), "set MAU type"), 0u);
    EXPECT_TRUE(PnTestEth::writes.empty());
    EXPECT_EQ(mpPnio->rec.PN_recPDPortDataCfgWrite, OXEL_FALSE);
    // A connect that writes nothing returns the port to automatic settings.
    PN_recPDPortDataParamStart(mpPnio);
    pnTestLogStart();
    // The live set is now empty while the stored one still forces 100 Mbit/s, and this difference
    // alone makes ParamEnd write the driver defaults.
    EXPECT_EQ(PN_recPDPortDataParamEnd(mpPnio), IOD_OK);
    const auto back = pnTestLogTake();
    EXPECT_TRUE(hasLine(back, "set MAU type: driver default speed and duplex"));
    EXPECT_TRUE(hasLine(back, "set link state: driver default"));
    // The list was cleared before the second round, which wrote nothing, so its first entry
    // belongs to this third round.
    EXPECT_EQ(std::get<2>(PnTestEth::writes.front()), OXEL_ETH_SPEED_DEFAULT);
}

// Without AdjustMAUType the running link decides: 100 Mbit/s half duplex is refused, a speed
// outside the table is not. With it the forced type decides and the link does not matter. The half
// duplex types 10, 15 and 29 give IOD_PARAM_ERR, while 11, 30 and the unknown 17 pass.
TEST_F(PnRecPd, SyncResultByMauType)
{
    struct Case {
        const char* name;
        Link link;
        int adjust;   // -1: no AdjustMAUType
        IOD_STATUS_T res;
        const char* line;
    };
    const Case cases[] = {
        {"10 Gbit/s is no MAU type: no reason to refuse", {10000, OXEL_ETH_DUPLEX_FULL}, -1, IOD_OK,
         "set MAU type: driver default speed and duplex"},
        {"the port runs 100 Mbit/s half duplex", {OXEL_ETH_SPEED_100, OXEL_ETH_DUPLEX_HALF}, -1, IOD_PARAM_ERR,
         "set MAU type to 100TXHD!"},
        {"forced 10 half", {OXEL_ETH_SPEED_100, OXEL_ETH_DUPLEX_FULL}, 10, IOD_PARAM_ERR,
         "set MAU type: 10 Mbit/s, half duplex"},
        {"forced 10 full", {OXEL_ETH_SPEED_100, OXEL_ETH_DUPLEX_FULL}, 11, IOD_OK,
         "set MAU type: 10 Mbit/s, full duplex"},
        {"forced 100 half", {OXEL_ETH_SPEED_100, OXEL_ETH_DUPLEX_FULL}, 15, IOD_PARAM_ERR,
         "set MAU type: 100 Mbit/s, half duplex"},
        {"forced 1 Gbit/s half", {OXEL_ETH_SPEED_100, OXEL_ETH_DUPLEX_FULL}, 29, IOD_PARAM_ERR,
         "set MAU type: 1 Gbit/s, half duplex"},
        {"forced 1 Gbit/s full", {OXEL_ETH_SPEED_100, OXEL_ETH_DUPLEX_FULL}, 30, IOD_OK,
         "set MAU type: 1 Gbit/s, full duplex"},
        {"an unknown forced type", {OXEL_ETH_SPEED_100, OXEL_ETH_DUPLEX_FULL}, 17, IOD_OK, "set MAU type: unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link(c.link, true);
        // A cleared set differs from the last one: the port is applied each time.
        cfg() = PN_REC_PDPORTDATA_CFG_T{};
        // The row index serves as a DCP value that differs from row to row and has no bearing on
        // the MAU type.
        cfg().ports[0].adjustDcp = {OXEL_TRUE, static_cast<uint16_t>(&c - cases)};
        if (c.adjust >= 0) {
            cfg().ports[0].adjustMauType = {OXEL_TRUE, static_cast<uint16_t>(c.adjust)};
        }
        PN_recPDPortDataStore(mpPnio);
        // Has to come after the store. The stored set holds the row index, 0 to 7, and the live
        // one now holds 0x77, so the sync sees a change and applies the port. Changed before the
        // store, both would be equal and the sync would skip it.
        cfg().ports[0].adjustDcp.val = 0x77;
        pnTestLogStart();
        EXPECT_EQ(PN_recPDPortDataSync(mpPnio), c.res);
        EXPECT_TRUE(hasLine(pnTestLogTake(), c.line));
        EXPECT_EQ(mpPnio->rec.PN_recPDPortDataCfgWrite, OXEL_TRUE);
        // Lowered by hand so that the next row cannot pass on the flag this one has raised.
        mpPnio->rec.PN_recPDPortDataCfgWrite = OXEL_FALSE;
    }
}

// Boundary 1 has bit 0 set and turns LLDP transmission off at the end of the parameterisation. The
// test looks at both the reported transmit state and the frames that really leave the adapter.
TEST_F(PnRecPd, PeerToPeerBoundaryStopsLldpSending)
{
    OXEL_BOOL_T enable = OXEL_FALSE;
    PN_recPDPortDataParamStart(mpPnio);
    ASSERT_EQ(pnTestPdWrite(mpPnio, pnTestPdPortRecord(0x0202, {pnTestAdjP2p(1)})), IOD_OK);
    ASSERT_EQ(PN_recPDPortDataParamEnd(mpPnio), IOD_OK);
    ASSERT_EQ(PN_lldpGetStateTx(mpPnio, 0, &enable), IOD_OK);
    EXPECT_EQ(enable, OXEL_FALSE);
    // Neither send function may put out a frame while the boundary stands, even when called
    // directly.
    PN_lldpSendIdentity(mpPnio);
    PN_lldpSendIdentityAll(mpPnio);
    EXPECT_TRUE(PnTestEth::sent().empty());
    // Boundary 0 (bit 0 clear) sends again; so does a reset.
    PN_recPDPortDataParamStart(mpPnio);
    ASSERT_EQ(pnTestPdWrite(mpPnio, pnTestPdPortRecord(0x0202, {pnTestAdjP2p(2)})), IOD_OK);
    ASSERT_EQ(PN_recPDPortDataParamEnd(mpPnio), IOD_OK);
    ASSERT_EQ(PN_lldpGetStateTx(mpPnio, 0, &enable), IOD_OK);
    EXPECT_EQ(enable, OXEL_TRUE);
}

// The reset empties the live set, stores it and applies only what differs. With the interface part
// alone in use, the adapter must see no write, yet the LLDP frame has to change back.
TEST_F(PnRecPd, ResetClearsAppliesAndRebuildsLldpForTheInterfacePart)
{
    ASSERT_EQ(pnTestIfAdjustWrite(mpPnio, 1), IOD_OK);
    // Storing first makes the set with the interface entry the one the reset is compared with.
    PN_recPDPortDataStore(mpPnio);
    mpPnio->rec.PN_recPDPortDataCfgWrite = OXEL_FALSE;
    // Only the interface part is set: the port part equals the stored one.
    PnTestEth::writes.clear();
    EXPECT_EQ(PN_recPDPortDataReset(mpPnio), IOD_OK);
    EXPECT_EQ(cfg().adjustIface.flag, OXEL_FALSE);
    EXPECT_TRUE(PnTestEth::writes.empty());
    uint8_t stored[PN_REC_PDPORTDATA_CFG_LEN] = {};
    // The buffer starts as zeros, so the returned length is what proves that a cleared image was
    // really stored and read.
    EXPECT_EQ(PN_oxelCmVarGetBytes(PN_OXEL_CM_VAR_PDPORTDATA, stored, sizeof(stored)), PN_REC_PDPORTDATA_CFG_LEN);
    EXPECT_EQ(Bytes(stored, stored + sizeof(stored)), Bytes(PN_REC_PDPORTDATA_CFG_LEN, 0));
    EXPECT_EQ(PN_lldpMultiIfMode(mpPnio), OXEL_FALSE);
    // The frame was rebuilt: its port ID is the plain one again.
    const char* pId = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(PN_lldpGetLocPortId(mpPnio, 0, &pId, &len), IOD_OK);
    EXPECT_EQ(std::string(pId, len), "port-001");
}

// ---------------------------------------------------------------------------
// The stored set

TEST_F(PnRecPd, ImageLayoutFieldByField)
{
    // Pins the stored format, which must stay readable for images saved earlier. The values differ
    // in each byte, so an exchanged field or a swapped byte order cannot go unnoticed.
    PN_REC_PDPORTDATA_CFG_T c{};
    c.adjustIface = {OXEL_TRUE, 0x0102};
    PN_REC_PDPORTDATA_CFG_PORT_T& p = c.ports[0];
    p.checkMauType = {OXEL_TRUE, 0x0304};
    p.checkLinkState = {OXEL_TRUE, 0x0506};
    p.checkPeers.flag = OXEL_TRUE;
    p.checkPeers.numOfPeers = 0x07;
    // Both names have their greatest length, 14 and 255, so each byte of their areas is in use and
    // a shift by one would hit the neighbouring field.
    p.checkPeers.peerPortNameLen = 14;
    memset(p.checkPeers.peerPortName, 'p', 14);
    p.checkPeers.peerStationNameLen = 0xFF;
    memset(p.checkPeers.peerStationName, 's', 255);
    p.adjustMauType = {OXEL_TRUE, 0x0809};
    p.adjustLinkState = {OXEL_TRUE, 0x0A0B};
    p.adjustPeerToPeer = {OXEL_TRUE, 0x0C0D};
    p.adjustDcp = {OXEL_TRUE, 0x0003};
    uint8_t img[PN_REC_PDPORTDATA_CFG_LEN];
    PN_recPDPortDataCfgToImage(c, img);
    // Offset, little-endian flag then value, as the stored file has them.
    const std::vector<std::pair<size_t, uint16_t>> subs = {{0, 0x0102},   {6, 0x0304},   {12, 0x0506},
                                                           {294, 0x0809}, {300, 0x0A0B}, {306, 0x0C0D},
                                                           {312, 0x0003}};
    for (const auto& [off, val] : subs) {
        // Each of these entries takes 6 bytes: a 4-byte flag and a 2-byte value. For offset 0 the
        // value 0x0102 gives 1, 0, 0, 0, 2, 1.
        EXPECT_EQ(Bytes(img + off, img + off + 6), (Bytes{1, 0, 0, 0, static_cast<uint8_t>(val), static_cast<uint8_t>(val >> 8)}))
            << off;
    }
    // CheckPeers starts at 18: flag 4, peer count 1, port name length 1, port name 14, station
    // name length 1 and station name 255 bytes. That sums up to 276, so the next entry starts at
    // 18 + 276 = 294.
    EXPECT_EQ(Bytes(img + 18, img + 24), (Bytes{1, 0, 0, 0, 0x07, 14}));
    EXPECT_EQ(Bytes(img + 24, img + 38), Bytes(14, 'p'));
    EXPECT_EQ(img[38], 0xFF);
    EXPECT_EQ(Bytes(img + 39, img + 294), Bytes(255, 's'));
    PN_REC_PDPORTDATA_CFG_T back{};
    PN_recPDPortDataCfgFromImage(std::span<const uint8_t>(img, sizeof(img)), &back);
    uint8_t again[PN_REC_PDPORTDATA_CFG_LEN];
    PN_recPDPortDataCfgToImage(back, again);
    // Converting back and forth must lose nothing. This also covers the reader, which the offsets
    // above do not test.
    EXPECT_EQ(Bytes(again, again + sizeof(again)), Bytes(img, img + sizeof(img)));
}

// An image comes from storage and is checked again on loading. A port name length past its field
// drops CheckPeers alone, and an image that ends early fills as many entries as it holds.
TEST_F(PnRecPd, LoadDropsAnOverlongCheckPeersAndTakesAShortImage)
{
    PN_REC_PDPORTDATA_CFG_T c{};
    c.ports[0].checkMauType = {OXEL_TRUE, 16};
    c.ports[0].checkPeers.flag = OXEL_TRUE;
    c.ports[0].checkPeers.numOfPeers = 1;
    c.ports[0].checkPeers.peerStationNameLen = 3;
    uint8_t img[PN_REC_PDPORTDATA_CFG_LEN];
    PN_recPDPortDataCfgToImage(c, img);
    // Patched in the image after the conversion, so the struct here never holds a length beyond
    // its array.
    img[23] = 15;   // peerPortNameLen past its 14 bytes
    PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_PDPORTDATA, img, sizeof(img));
    pnTestLogStart();
    ASSERT_EQ(PN_recPDPortDataLoad(mpPnio), IOD_OK);
    EXPECT_TRUE(hasLine(pnTestLogTake(), "stored CheckPeers of port 0 dropped: peer port name length 15"));
    EXPECT_EQ(cfg().ports[0].checkPeers.flag, OXEL_FALSE);
    // The other entries of the same image survive the dropped one.
    EXPECT_EQ(cfg().ports[0].checkMauType.val, 16u);
    Read r = read(PN_recRdPdPortDataCheck, 0x8001);
    ASSERT_EQ(r.res, IOD_OK);
    // The read-back carries no CheckPeers sub-block at all, not one with an empty name.
    EXPECT_EQ(r.rec, pnTestPdPortRecord(0x0200, {pnTestCheckMau(16)}));
    // A valid 14-byte name stays.
    img[23] = 14;
    PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_PDPORTDATA, img, sizeof(img));
    ASSERT_EQ(PN_recPDPortDataLoad(mpPnio), IOD_OK);
    EXPECT_EQ(cfg().ports[0].checkPeers.flag, OXEL_TRUE);
    // An image of 12 bytes: interface part and CheckMAUType, the rest cleared.
    PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_PDPORTDATA, img, 12);
    // 12 bytes are two entries of 6. The load before this one had set CheckPeers, so its cleared
    // flag below shows that loading starts from an empty set and does not lay the short image over
    // the old one.
    ASSERT_EQ(PN_recPDPortDataLoad(mpPnio), IOD_OK);
    EXPECT_EQ(cfg().ports[0].checkMauType.val, 16u);
    EXPECT_EQ(cfg().ports[0].checkPeers.flag, OXEL_FALSE);
}

// ---------------------------------------------------------------------------
// Reads

TEST_F(PnRecPd, PdPortDataRealByteExact)
{
    // No neighbour, 100 Mbit/s full duplex, link up.
    Read r = read(genReadRespPDPortDataReal, 0x8001);
    ASSERT_EQ(r.res, IOD_OK);
    // 44 bytes in all, with BlockLength 0x28 = 40 counted from byte 4. The peer count of 0 is at
    // byte 21, the MAU type 0x0010 at bytes 24 and 25 and the link state 1 at bytes 36 and 37. The
    // next test relies on these offsets.
    const Bytes noPeer = {0x02, 0x0F, 0x00, 0x28, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x08,
                          'p',  'o',  'r',  't',  '-',  '0',  '0',  '1',  0x00, 0x00, 0x00, 0x00, 0x10,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(r.rec, noPeer);
    neighbour("switch-x", "port-003.switch-a");
    r = read(genReadRespPDPortDataReal, 0x8001);
    ASSERT_EQ(r.res, IOD_OK);
    // The port ID splits at its dot, so the chassis ID switch-x does not appear. The two names
    // with their lengths take 18 bytes, padded to 20. Then come 4 zero bytes, the 6-byte address
    // and 2 bytes of padding: 32 more than without a peer, hence 0x28 + 0x20 = 0x48.
    const Bytes peer = {0x02, 0x0F, 0x00, 0x48, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x08, 'p', 'o',
                        'r',  't',  '-',  '0',  '0',  '1',  0x01, 0x00, 0x00, 0x08, 'p',  'o',  'r',  't', '-',
                        '0',  '0',  '3',  0x08, 's',  'w',  'i',  't',  'c',  'h',  '-',  'a',  0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x01};
    EXPECT_EQ(r.rec, peer);
    // Without a dot: the whole port ID and the chassis ID.
    neighbour("switch-b", "port-004");
    r = read(genReadRespPDPortDataReal, 0x8001);
    ASSERT_EQ(r.res, IOD_OK);
    // Bytes 24 to 41 hold both names, each behind its length byte.
    EXPECT_EQ(Bytes(r.rec.begin() + 24, r.rec.begin() + 42),
              (Bytes{0x08, 'p', 'o', 'r', 't', '-', '0', '0', '4', 0x08, 's', 'w', 'i', 't', 'c', 'h', '-', 'b'}));
    // The subslot must be a port subslot that exists.
    EXPECT_EQ(read(genReadRespPDPortDataReal, 0x8000).res, IOD_INDEX_NOT_FOUND);
    EXPECT_EQ(read(genReadRespPDPortDataReal, 0x8002).res, IOD_INDEX_NOT_FOUND);
}

// The record is built from the adapter's current answers, so changing the fake link is enough.
// With the cable out the MAU type stays 16 and only the link state goes from 1 to 2.
TEST_F(PnRecPd, MauTypeAndLinkStateFollowTheLink)
{
    struct Case {
        const char* name;
        Link link;
        bool up;
        uint16_t mau;
        uint16_t state;
    };
    const Case cases[] = {
        {"10 Gbit/s: outside the MAU table", {10000, OXEL_ETH_DUPLEX_FULL}, true, 0, 1},
        {"10 half", {OXEL_ETH_SPEED_10, OXEL_ETH_DUPLEX_HALF}, true, 10, 1},
        {"10 full", {OXEL_ETH_SPEED_10, OXEL_ETH_DUPLEX_FULL}, true, 11, 1},
        {"100 half", {OXEL_ETH_SPEED_100, OXEL_ETH_DUPLEX_HALF}, true, 15, 1},
        {"100 full, cable out", {OXEL_ETH_SPEED_100, OXEL_ETH_DUPLEX_FULL}, false, 16, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link(c.link, c.up);
        const Read r = read(genReadRespPDPortDataReal, 0x8001);
        ASSERT_EQ(r.res, IOD_OK);
        // The offsets below hold for a record without a peer. One with a peer is longer and would
        // have other bytes there.
        ASSERT_EQ(r.rec.size(), 44u);
        EXPECT_EQ((r.rec[24] << 8) | r.rec[25], c.mau);
        EXPECT_EQ((r.rec[36] << 8) | r.rec[37], c.state);
    }
    // Nothing readable: MAU type and link state 0.
    PnTestEth::reads.clear();
    const Read r = read(genReadRespPDPortDataReal, 0x8001);
    ASSERT_EQ(r.res, IOD_OK);
    EXPECT_EQ((r.rec[24] << 8) | r.rec[25], 0);
    EXPECT_EQ((r.rec[36] << 8) | r.rec[37], 0);
}

TEST_F(PnRecPd, PdInterfaceDataRealAndStatistic)
{
    ASSERT_EQ(PN_devSetDeviceName(mpPnio, "dev-17", 6, OXEL_TRUE, OXEL_FALSE), IOD_OK);
    Read r = read(PN_recRdPdInterfaceDataReal, 0x8000);
    ASSERT_EQ(r.res, IOD_OK);
    // Byte 6 is the name length and 3 zero bytes pad the name to byte 16. With the 6-byte MAC
    // address and 14 zero bytes the record has 36 bytes, so BlockLength is 32 = 0x20.
    Bytes want = {0x02, 0x40, 0x00, 0x20, 0x01, 0x00, 0x06, 'd', 'e', 'v', '-', '1', '7', 0x00, 0x00, 0x00};
    want.insert(want.end(), PnTestEth::kMac, PnTestEth::kMac + 6);
    want.insert(want.end(), 14, 0x00);   // 2 zero bytes, no address yet
    EXPECT_EQ(r.rec, want);
    r = read(PN_recRdPdInterfaceDataReal, 0x8001);
    EXPECT_EQ(r.res, IOD_INDEX_NOT_FOUND);
    EXPECT_TRUE(statusIs(r.status, 0xB0, 0x00));

    // The statistic exists for the interface subslot and for the port subslot, with the same
    // layout for both.
    for (uint16_t sub : {0x8000, 0x8001}) {
        r = read(PN_recRdPdPortStatistic, sub);
        ASSERT_EQ(r.res, IOD_OK) << sub;
        Bytes stat = {0x02, 0x51, 0x00, 0x1C, 0x01, 0x00, 0x00, 0x00};
        stat.insert(stat.end(), 24, 0x00);   // the fake adapter counts nothing
        EXPECT_EQ(r.rec, stat) << sub;
    }
    r = read(PN_recRdPdPortStatistic, 0x8002);
    EXPECT_EQ(r.res, IOD_INDEX_NOT_FOUND);
    EXPECT_TRUE(statusIs(r.status, 0xB0, 0x00));
    // The right kind in a slot where it does not exist.
    r = read(PN_recRdPdPortStatistic, 0x8001, 1024, 3);
    // The subslot number is judged apart from the slot. 0x8002 is refused as a wrong index with
    // 0xB0, while 0x8001 in slot 3 is a known number in the wrong place and gives 0xB2.
    EXPECT_EQ(r.res, IOD_SUBSLOT_NOT_FOUND);
    EXPECT_TRUE(statusIs(r.status, 0xB2, 0x00));
}

TEST_F(PnRecPd, PdRealDataHoldsInterfaceAndPortSections)
{
    const Read r = read(PN_recRdPdRealData, 0);
    ASSERT_EQ(r.res, IOD_OK);
    // MultipleBlockHeader (16), PDInterfaceDataReal (28 with an empty name), PDPortStatistic (32).
    ASSERT_EQ(r.rec.size(), (16u + 28 + 32) + (16u + 44 + 32));
    // The header's BlockLength covers its own remaining 12 bytes and the blocks of the section: 12
    // + 28 + 32 = 72 = 0x48. For the port section it is 12 + 44 + 32 = 88 = 0x58.
    EXPECT_EQ(Bytes(r.rec.begin(), r.rec.begin() + 16),
              (Bytes{0x04, 0x00, 0x00, 0x48, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x00}));
    EXPECT_EQ(r.rec[16], 0x02);
    EXPECT_EQ(r.rec[17], 0x40);
    EXPECT_EQ(r.rec[44], 0x02);
    EXPECT_EQ(r.rec[45], 0x51);
    const size_t port = 16 + 28 + 32;
    EXPECT_EQ(Bytes(r.rec.begin() + static_cast<long>(port), r.rec.begin() + static_cast<long>(port) + 16),
              (Bytes{0x04, 0x00, 0x00, 0x58, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x01}));
    EXPECT_EQ(r.rec[port + 16], 0x02);
    EXPECT_EQ(r.rec[port + 17], 0x0F);
    EXPECT_EQ(r.rec[port + 60], 0x02);
    EXPECT_EQ(r.rec[port + 61], 0x51);
}

TEST_F(PnRecPd, CheckAdjustAndInterfaceAdjustReadBack)
{
    // With nothing set, a read gives a record of no bytes, not a block header without content.
    EXPECT_EQ(read(PN_recRdPdPortDataCheck, 0x8001).rec, Bytes{});
    EXPECT_EQ(read(PN_recRdPdPortDataAdjust, 0x8001).rec, Bytes{});
    EXPECT_EQ(read(PN_recRdPdInterfaceAdjust, 0x8000).rec, Bytes{});
    EXPECT_EQ(read(PN_recRdRecPdExpData, 0).rec, Bytes{});

    const Bytes check = pnTestPdPortRecord(0x0200, {pnTestCheckPeers(1, "port-001", "plc-1"), pnTestCheckMau(16)});
    ASSERT_EQ(pnTestPdWrite(mpPnio, check), IOD_OK);
    EXPECT_EQ(read(PN_recRdPdPortDataCheck, 0x8001).rec, check);
    ASSERT_EQ(pnTestPdWrite(mpPnio, pnTestPdPortRecord(0x0200, {pnTestCheckLink(1)})), IOD_OK);
    // A later Check record adds to the set instead of replacing it: the link state joins the peers
    // and MAU type written before.
    EXPECT_EQ(read(PN_recRdPdPortDataCheck, 0x8001).rec,
              pnTestPdPortRecord(0x0200,
                                 {pnTestCheckPeers(1, "port-001", "plc-1"), pnTestCheckMau(16), pnTestCheckLink(1)}));

    PN_recPDPortDataParamStart(mpPnio);
    const Bytes adjust =
        pnTestPdPortRecord(0x0202, {pnTestAdjLink(1), pnTestAdjMau(16), pnTestAdjP2p(1), pnTestAdjDcp(2)});
    ASSERT_EQ(pnTestPdWrite(mpPnio, adjust), IOD_OK);
    EXPECT_EQ(read(PN_recRdPdPortDataAdjust, 0x8001).rec, adjust);
    // Sub-blocks are read in their fixed order, whatever the written one.
    ASSERT_EQ(pnTestPdWrite(mpPnio, pnTestPdPortRecord(0x0202, {pnTestAdjDcp(1), pnTestAdjP2p(0)})), IOD_OK);
    // Link state and MAU type come from the earlier record, the other two are replaced. The
    // boundary of 0 is still returned, because the flag and not the value decides whether a
    // sub-block is present.
    EXPECT_EQ(read(PN_recRdPdPortDataAdjust, 0x8001).rec,
              pnTestPdPortRecord(0x0202, {pnTestAdjLink(1), pnTestAdjMau(16), pnTestAdjP2p(0), pnTestAdjDcp(1)}));

    ASSERT_EQ(pnTestIfAdjustWrite(mpPnio, 1), IOD_OK);
    Read r = read(PN_recRdPdInterfaceAdjust, 0x8000);
    // The set keeps 16 bits of the mode, but the record returns it as a 32-bit value, so
    // BlockLength is 8.
    EXPECT_EQ(r.rec, (Bytes{0x02, 0x50, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}));

    // Wrong kind and missing subslots.
    struct Case {
        TableFunc f;
        uint16_t subslot;
        uint16_t slot;
        IOD_STATUS_T res;
        uint8_t code1;
    };
    // A subslot of the wrong kind or number is refused as an index with 0xB0. The right number in
    // slot 5 is refused as a missing subslot with 0xB2.
    const Case cases[] = {
        {PN_recRdPdPortDataCheck, 0x8000, 0, IOD_INDEX_NOT_FOUND, 0xB0},
        {PN_recRdPdPortDataAdjust, 0x8002, 0, IOD_INDEX_NOT_FOUND, 0xB0},
        {PN_recRdPdInterfaceAdjust, 0x8001, 0, IOD_INDEX_NOT_FOUND, 0xB0},
        {PN_recRdPdPortDataCheck, 0x8001, 5, IOD_SUBSLOT_NOT_FOUND, 0xB2},
        {PN_recRdPdInterfaceAdjust, 0x8000, 5, IOD_SUBSLOT_NOT_FOUND, 0xB2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subslot);
        r = read(c.f, c.subslot, 1024, c.slot);
        EXPECT_EQ(r.res, c.res);
        EXPECT_TRUE(statusIs(r.status, c.code1, 0x00));
    }
}

TEST_F(PnRecPd, PdExpectedDataSkipsEmptySections)
{
    ASSERT_EQ(pnTestPdWrite(mpPnio, pnTestPdPortRecord(0x0200, {pnTestCheckMau(16)})), IOD_OK);
    Read r = read(PN_recRdRecPdExpData, 0);
    ASSERT_EQ(r.res, IOD_OK);
    const Bytes check = pnTestPdPortRecord(0x0200, {pnTestCheckMau(16)});
    // The interface has nothing set, so the record starts with the port section, whose header
    // names subslot 0x8001. Its length is the 12 header bytes after the length field plus the
    // Check record.
    Bytes want = {0x04, 0x00, 0x00, static_cast<uint8_t>(12 + check.size()), 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0,
                  0x00, 0x00, 0x80, 0x01};
    want.insert(want.end(), check.begin(), check.end());
    EXPECT_EQ(r.rec, want);
    // With the interface part too: two sections.
    ASSERT_EQ(pnTestIfAdjustWrite(mpPnio, 1), IOD_OK);
    r = read(PN_recRdRecPdExpData, 0);
    ASSERT_EQ(r.res, IOD_OK);
    // The interface section goes in front: a 16-byte header and the 12 bytes of PDInterfaceAdjust.
    // The port section must follow unchanged from byte 28.
    EXPECT_EQ(r.rec.size(), 16u + 12 + want.size());
    EXPECT_EQ(Bytes(r.rec.begin() + 28, r.rec.end()), want);
}

TEST_F(PnRecPd, FsuDataAdjustReadBack)
{
    EXPECT_EQ(read(genReadRespPdInterfaceFsuDataAdjust, 0x8000).rec, Bytes{});
    ASSERT_EQ(PN_recWrPdInterfaceFsuDataAdjust(mpPnio, pnTestFsu(2, 30, 3, 0), 0, 0, 0x8000), IOD_OK);
    const Read r = read(genReadRespPdInterfaceFsuDataAdjust, 0x8000);
    ASSERT_EQ(r.res, IOD_OK);
    EXPECT_EQ(r.rec, pnTestFsu(2, 30, 3, 0));
    // 8 bytes of outer header with padding, then the FSHelloBlock with 8 bytes of the same and
    // four 32-bit values: 8 + 8 + 16.
    EXPECT_EQ(r.rec.size(), 32u);
}

TEST_F(PnRecPd, ReadsWriteIntoTheirRoomOnly)
{
    // These three writes make the Check, adjust, expected data and FSU reads return something.
    // Without them those records would be empty and fit into any room.
    ASSERT_EQ(pnTestPdWrite(mpPnio, pnTestPdPortRecord(0x0200, {pnTestCheckPeers(1, "port-001", "plc-1")})),
              IOD_OK);
    ASSERT_EQ(pnTestIfAdjustWrite(mpPnio, 1), IOD_OK);
    ASSERT_EQ(PN_recWrPdInterfaceFsuDataAdjust(mpPnio, pnTestFsu(1, 30, 1, 0), 0, 0, 0x8000), IOD_OK);
    struct Case {
        const char* name;
        std::function<Read(size_t)> rd;
    };
    const Case cases[] = {
        {"PDPortDataReal", [&](size_t n) { return read(genReadRespPDPortDataReal, 0x8001, n); }},
        {"PDInterfaceDataReal", [&](size_t n) { return read(PN_recRdPdInterfaceDataReal, 0x8000, n); }},
        {"PDPortStatistic", [&](size_t n) { return read(PN_recRdPdPortStatistic, 0x8001, n); }},
        {"PDRealData", [&](size_t n) { return read(PN_recRdPdRealData, 0, n); }},
        {"PDPortDataCheck", [&](size_t n) { return read(PN_recRdPdPortDataCheck, 0x8001, n); }},
        {"PDInterfaceAdjust", [&](size_t n) { return read(PN_recRdPdInterfaceAdjust, 0x8000, n); }},
        {"PDExpectedData", [&](size_t n) { return read(PN_recRdRecPdExpData, 0, n); }},
        {"PDInterfaceFSUDataAdjust", [&](size_t n) { return read(genReadRespPdInterfaceFsuDataAdjust, 0x8000, n); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read whole = c.rd(1024);
        ASSERT_EQ(whole.res, IOD_OK);
        // Also guards the sizes below, where size() - 1 on an empty record would wrap around to a
        // huge number.
        ASSERT_FALSE(whole.rec.empty());
        // A room of exactly the record's size has to be enough, so a handler may not ask for spare
        // bytes.
        EXPECT_EQ(c.rd(whole.rec.size()).rec, whole.rec);
        // No room at all, a cut inside the record and a single missing byte. Each has to be
        // refused with 0xB7 and not answered with a shortened record.
        for (size_t n : {size_t{0}, whole.rec.size() / 2, whole.rec.size() - 1}) {
            const Read cut = c.rd(n);
            EXPECT_EQ(cut.res, IOD_ERROR_SET) << n;
            EXPECT_TRUE(statusIs(cut.status, 0xB7, 0x00)) << n;
        }
    }
}

TEST(PnRecPdPeer, PeerNamesSplitAtTheFirstDot)
{
    struct Case {
        std::string portId, chassis, port, station;
    };
    // The first dot splits, so "port-001.plc.line-2" leaves "plc.line-2" as station. The chassis
    // ID stands in only when there is no dot: a dot at the end gives an empty station name, not
    // the chassis.
    const Case cases[] = {
        {"port-003.switch-a", "x", "port-003", "switch-a"},
        {"port-001.plc.line-2", "x", "port-001", "plc.line-2"},
        {"port-004", "switch-b", "port-004", "switch-b"},
        {".plc", "x", "", "plc"},
        {"port-001.", "x", "port-001", ""},
    };
    for (const Case& c : cases) {
        const Bytes portId = text(c.portId);
        const Bytes chassis = text(c.chassis);
        const PN_REC_PEER_NAMES_T n = PN_recPeerNames(portId, chassis);
        EXPECT_EQ(std::string(n.port.begin(), n.port.end()), c.port) << c.portId;
        EXPECT_EQ(std::string(n.station.begin(), n.station.end()), c.station) << c.portId;
    }
}

} // namespace

namespace {

// A device access relation may read and write records while the plant runs, so its connect must
// neither clear the set nor open the phase. Adjust records therefore stay refused for it, and the
// return value tells whether the phase was started.
TEST_F(PnRecPd, DeviceAccessConnectLeavesTheRunningSetAlone)
{
    ASSERT_EQ(pnTestPdWrite(mpPnio, pnTestPdPortRecord(0x0200, {pnTestCheckMau(16)})), IOD_OK);
    // The remaining fields are zero, so the result depends on the properties alone.
    AR_T ar{};
    ar.properties = PN_AR_PROP_DEVICE_ACCESS;
    EXPECT_EQ(PN_recPDPortDataParamStartAr(mpPnio, &ar), OXEL_FALSE);
    EXPECT_EQ(cfg().ports[0].checkMauType.flag, OXEL_TRUE);
    EXPECT_EQ(mpPnio->rec.PN_recPDPortDataActive, OXEL_FALSE);
    EXPECT_EQ(pnTestPdWrite(mpPnio, pnTestPdPortRecord(0x0202, {pnTestAdjMau(16)})), IOD_NOT_SUPPORTED);
    // Any other relation starts the phase with a cleared set.
    ar.properties = PN_AR_PROP_SUPERVISOR_TO_ALLOW;
    pnTestLogStart();
    EXPECT_EQ(PN_recPDPortDataParamStartAr(mpPnio, &ar), OXEL_TRUE);
    EXPECT_TRUE(hasLine(pnTestLogTake(), "cleared PDPortData entries"));
    EXPECT_EQ(cfg().ports[0].checkMauType.flag, OXEL_FALSE);
    EXPECT_EQ(mpPnio->rec.PN_recPDPortDataActive, OXEL_TRUE);
}

} // namespace

namespace {

// Runs the phase twice with a live relation, first forcing 100 Mbit/s full duplex and then half
// duplex. The first must leave the relation alone, the second must mark it for deletion with the
// speed and duplex error.
TEST_F(PnRecPd, HalfDuplexEndsEveryRelationWithReason36)
{
    ASSERT_NE(mpPnio->ar.pAr, nullptr);
    AR_T& ar = mpPnio->ar.pAr[0];
    ar.pPnio = mpPnio;
    // Puts the relation by hand into a state in which it counts as connected, without a connect
    // sequence.
    ar.state = CMDEV_W_PIND;
    PN_recPDPortDataParamStart(mpPnio);
    ASSERT_EQ(pnTestPdWrite(mpPnio, pnTestPdPortRecord(0x0202, {pnTestAdjMau(16)})), IOD_OK);
    ASSERT_EQ(PN_recPDPortDataParamEnd(mpPnio), IOD_OK);
    EXPECT_EQ(ar.deleteFlag, OXEL_FALSE);
    PN_recPDPortDataParamStart(mpPnio);
    ASSERT_EQ(pnTestPdWrite(mpPnio, pnTestPdPortRecord(0x0202, {pnTestAdjMau(15)})), IOD_OK);
    // ParamEnd still returns IOD_OK for a half duplex type, although the sync on its own gives
    // IOD_PARAM_ERR for it. The refusal reaches the controller through the ended relation.
    ASSERT_EQ(PN_recPDPortDataParamEnd(mpPnio), IOD_OK);
    EXPECT_EQ(ar.deleteFlag, OXEL_TRUE);
    EXPECT_EQ(ar.errCode2, ERR_CODE2_PDEV_NO_SPEED_DUPLEX);
    // The forced set is stored all the same.
    EXPECT_EQ(mpPnio->rec.PN_recPDPortDataCfgWrite, OXEL_FALSE);
    uint8_t stored[PN_REC_PDPORTDATA_CFG_LEN] = {};
    ASSERT_EQ(PN_oxelCmVarGetBytes(PN_OXEL_CM_VAR_PDPORTDATA, stored, sizeof(stored)), PN_REC_PDPORTDATA_CFG_LEN);
    // The AdjustMAUType entry starts at 294 with its 4-byte flag, so 298 is the low byte of the
    // value.
    EXPECT_EQ(stored[298], 15);
    // Takes back the state set by hand, so the relation is not left in CMDEV_W_PIND after the
    // test.
    ar.state = CMDEV_W_CIND;
}

} // namespace
