// Application relations over the sample application's device model: the
// ARBlockReq checks and the ARBlockRes, creation, the lookups, the deletion
// marks and the teardown, against the recording endpoint and alarm stand-ins.
#include "pn_includes.h"
#include "pn_alarm.h"
#include "pn_ar.h"
#include "pn_exp.h"
#include "pn_iocr.h"
#include "pn_rpc.h"

#include "pn_test_ar.h"

#include <cctype>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Status expected for a refused Connect. The first two bytes are the same in each case here, and
// code2 comes first because the block table varies little else: arErr(4) is DB 81 01 04, while
// arErr(4, 0x40) is DB 81 40 04. Code1 1 goes with a faulty ARBlockReq field; 0x40 and 0x3D are
// used below for blocks that are well formed but cannot be served.
ERROR_STATUS_T arErr(uint8_t code2, uint8_t code1 = 1)
{
    return {0xDB, 0x81, code1, code2};
}

// The log writes an ARUUID as 32 lowercase hex digits without dashes, in byte order, so the
// expected texts are built the same way. The buffer holds two digits and the terminator.
std::string uuidText(uint8_t first)
{
    std::string s;
    char buf[3];
    for (uint8_t b : pnTestArUuid(first)) {
        snprintf(buf, sizeof(buf), "%02x", b);
        s += buf;
    }
    return s;
}

using PnAr = PnArFixture;

// Bytes after the block, where the next block of the request would start.
PnBytes withTail(PnBytes b, size_t n)
{
    // BlockLength stays as built, so the added zeros lie outside the block unless lenDelta claims
    // them, as the row "length one more" does with one byte.
    b.insert(b.end(), n, 0);
    return b;
}

// Shortens a block to n bytes. Without blockLength the length field still claims the old size, so
// the bytes end before the block does. With it the field is rewritten, high byte first, to agree
// with the cut: the count starts after the first four bytes, so 57 bytes go with 53 and 6 bytes
// with 2.
PnBytes cut(PnBytes b, size_t n, int blockLength = -1)
{
    b.resize(n);
    // The length field lies in bytes 2 and 3; a block cut below four bytes has no complete one to
    // write.
    if (blockLength >= 0 && n >= 4) {
        b[2] = static_cast<uint8_t>(blockLength >> 8);
        b[3] = static_cast<uint8_t>(blockLength);
    }
    return b;
}

// A device access request: bit 0x100 in the properties beside the state value 1. The bit raises
// the lowest accepted timeout factor from 1 to 100, and it needs the supervisor type, as the same
// properties with the default type are refused with code 9.
PnArReq devAccess(uint16_t tout)
{
    return {.type = AR_IOSAR, .props = 0x101, .tout = tout};
}

// One request block and the status it must produce. There is no separate accept flag: a row counts
// as accepted exactly when its status equals kPnNoError.
struct ArCase {
    const char* name;
    PnBytes block;
    ERROR_STATUS_T status;   // all zero: accepted
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of ArCase;
// otherwise a failing row is printed as raw bytes.
void PrintTo(const ArCase& c, std::ostream* os)
{
    pnTestPrintRow(c, os);
}
// The default block is 61 bytes: 58 fixed and the name "plc", so a cut to 57 hits the fixed part
// and a cut to 60 only the name. Limits come as pairs on both sides, such as 1000 and 1001 or 240
// and 241. Rows with two faults pin the order of the checks: the version is reported before a
// wrong length (2, not 1), and the ARType before a nil UUID (4, not 5).
const ArCase kArCases[] = {
    {"accepted", pnTestArBlock({}), kPnNoError},
    {"length one more", withTail(pnTestArBlock({.lenDelta = 1}), 1), arErr(1)},
    {"length one less", pnTestArBlock({.lenDelta = -1}), arErr(1)},
    {"name length past BlockLength", pnTestArBlock({.nameLen = 4}), arErr(1)},
    {"length wrong and version high wrong", pnTestArBlock({.verHigh = 2, .lenDelta = 1}), arErr(2)},
    {"shorter than the fixed part", cut(pnTestArBlock({}), 57, 53), arErr(1)},
    {"shorter than the fixed part, version high wrong", cut(pnTestArBlock({.verHigh = 0}), 57, 53), arErr(2)},
    {"fixed part past the bytes", cut(pnTestArBlock({}), 40), arErr(1)},
    {"name past the bytes", cut(pnTestArBlock({}), 60), arErr(1)},
    {"header only", cut(pnTestArBlock({}), 6, 2), arErr(1)},
    {"header cut", cut(pnTestArBlock({}), 3), arErr(1)},
    {"nothing", PnBytes{}, arErr(1)},
    {"version high", pnTestArBlock({.verHigh = 2}), arErr(2)},
    {"version low", pnTestArBlock({.verLow = 1}), arErr(3)},
    {"ARType 2", pnTestArBlock({.type = 2}), arErr(4)},
    {"supervisor without device access", pnTestArBlock({.type = AR_IOSAR}), kPnNoError},
    {"nil ARUUID", pnTestArBlock({.uuidFirst = 0}), arErr(5)},
    {"multicast initiator", pnTestArBlock({.mac = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x01}}), arErr(7)},
    {"state bits 0", pnTestArBlock({.props = 0x10}), arErr(9)},
    {"timeout factor 0", pnTestArBlock({.tout = 0}), arErr(10)},
    {"timeout factor 1", pnTestArBlock({.tout = 1}), kPnNoError},
    {"timeout factor 1000", pnTestArBlock({.tout = 1000}), kPnNoError},
    {"timeout factor 1001", pnTestArBlock({.tout = 1001}), arErr(10)},
    {"device access factor 99", pnTestArBlock(devAccess(99)), arErr(10)},
    {"device access factor 100", pnTestArBlock(devAccess(100)), kPnNoError},
    {"UDP port 0", pnTestArBlock({.udpPort = 0}), kPnNoError},
    {"UDP port 1023", pnTestArBlock({.udpPort = 1023}), arErr(11)},
    {"UDP port 1024", pnTestArBlock({.udpPort = 1024}), kPnNoError},
    {"no name", pnTestArBlock({.name = ""}), arErr(12)},
    {"name of 240", pnTestArBlock({.name = std::string(240, 'c')}), kPnNoError},
    {"name of 241", pnTestArBlock({.name = std::string(241, 'c')}), arErr(12)},
    {"device access with IOCARSingle", pnTestArBlock({.props = 0x101}), arErr(9)},
    {"first fault wins", pnTestArBlock({.type = 2, .uuidFirst = 0}), arErr(4)},
};

// Each row runs as a test with a fixture of its own, so no relation is left from the row before
// and an accepted block lands in record 0.
class PnArBlock : public PnAr, public testing::WithParamInterface<ArCase> {};

// A block gives either a relation with one NEW_AR event, or a status with no trace except the log:
// no pointer, no event, no record taken.
TEST_P(PnArBlock, StatusOrRelation)
{
    const ArCase& c = GetParam();
    ERROR_STATUS_T st;
    AR_T* pAR = nullptr;
    pnTestLogStart();
    const bool accepted = c.status == kPnNoError;
    EXPECT_EQ(arBlock(c.block, &st, &pAR), accepted ? IOD_OK : IOD_ERROR_SET);
    EXPECT_EQ(st, c.status);
    const std::vector<PnLogLine> log = pnTestLogTake();
    if (accepted) {
        ASSERT_EQ(pAR, &rec(0));
        ASSERT_EQ(PnCbRecorder::of(IOD_CB_NEW_AR).size(), 1u);
        return;
    }
    EXPECT_EQ(pAR, nullptr);
    EXPECT_TRUE(PnCbRecorder::snapshot().empty());
    // A record is free when its pPnio is null, so this shows that a refused block claimed none,
    // not even for a moment that was then left half undone.
    for (unsigned i = 0; i < mpPnio->pCfg->numArMax; i++) {
        EXPECT_EQ(rec(i).pPnio, nullptr) << i;
    }
    // An assertion rather than an expectation, because back() on an empty vector is undefined.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().level, 'E');
    // The code is logged in decimal: the row "UDP port 1023" must end in "errCode2: 11".
    EXPECT_EQ(log.back().text, "CHECK_PAR failed. errCode2: " + std::to_string(c.status.errorCode2));
}
INSTANTIATE_TEST_SUITE_P(Blocks, PnArBlock, testing::ValuesIn(kArCases), pnTestRowName<ArCase>);

// Follows one accepted block through its answer, its record, the event, the log line and the
// lookups. The eight bytes behind the block must not be counted as part of it.
TEST_F(PnAr, AcceptedBlockIsAnsweredAndRecorded)
{
    PnBytes res;
    AR_T* pAR = nullptr;
    pnTestLogStart();
    ASSERT_EQ(arBlock(withTail(pnTestArBlock({.sessionKey = 0x1234, .udpPort = 0}), 8), nullptr, &pAR, &res), IOD_OK);
    // The answer's header: block type 0x8101 and length 0x001E, which is 30: version 2, ARType 2,
    // UUID 16, session key 2, MAC 6 and port 2. With the four bytes of type and length the answer
    // is 34 bytes.
    PnBytes want = {0x81, 0x01, 0x00, 0x1E, 0x01, 0x00, 0x00, 0x01};
    const PnBytes uuid = pnTestArUuid(0xA1);
    want.insert(want.end(), uuid.begin(), uuid.end());
    want.insert(want.end(), {0x12, 0x34});
    // The answer carries the device's own MAC, whereas the record below keeps the controller's.
    want.insert(want.end(), PnTestEth::kMac, PnTestEth::kMac + 6);
    want.insert(want.end(), {0x88, 0x92});
    EXPECT_EQ(res, want);

    ASSERT_EQ(pAR, &rec(0));
    EXPECT_EQ(pAR->pPnio, mpPnio);
    EXPECT_EQ(pAR->id, 0);
    EXPECT_EQ(pAR->state, CMDEV_W_CIND);
    EXPECT_EQ(pAR->type, AR_CAR_SINGLE);
    EXPECT_EQ(pnTestBytes(pAR->arUUID, 16), uuid);
    EXPECT_EQ(pAR->sessionKey, 0x1234);
    EXPECT_EQ(pnTestBytes(pAR->cmInitiatorMAC, 6), PnBytes(kPnTestCtrlMac.begin(), kPnTestCtrlMac.end()));
    EXPECT_EQ(pnTestBytes(&pAR->cmInitObjUUID, 16), PnBytes(kPnTestObjUuid.begin(), kPnTestObjUuid.end()));
    EXPECT_EQ(pAR->cmInitActToutFact, 100);
    // Port 0 stands for the RT port.
    EXPECT_EQ(pAR->initiatorUDPport, 0x8892);
    EXPECT_EQ(std::string(pAR->cmInitiatorName, pAR->nameLength), "plc");
    EXPECT_EQ(pAR->properties, 1u);
    EXPECT_EQ(pAR->pAlarmEP, nullptr);
    EXPECT_EQ(pAR->ioEPCount, 0);
    // The endpoint array and the timer are there as soon as the relation is created, although no
    // endpoint is open yet.
    EXPECT_NE(pAR->ppIoEP, nullptr);
    EXPECT_NE(pAR->pTmr, nullptr);
    EXPECT_EQ(pAR->deleteFlag, OXEL_FALSE);

    // The snapshot holds events of every kind, so a size of one also rules out any other callback
    // during the Connect.
    const std::vector<PnCbEvent> ev = PnCbRecorder::snapshot();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].id, IOD_CB_NEW_AR);
    EXPECT_EQ(ev[0].data.data[0].pAR, pAR);
    const std::vector<PnLogLine> log = pnTestLogTake();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().text, "new AR [0]: " + uuidText(0xA1));

    // Being connected, it is not in use yet: no lookup finds it.
    EXPECT_EQ(AR_findAR(mpPnio, uuid.data()), nullptr);
    // Preset to a valid pointer, so that the check below proves the failed lookup clears its
    // output rather than leaving it alone.
    AR_T* pFound = pAR;
    EXPECT_EQ(PN_arGetById(mpPnio, 0, &pFound), IOD_NOT_FOUND);
    EXPECT_EQ(pFound, nullptr);
    EXPECT_EQ(IOD_getARCount(mpPnio), 0u);
    EXPECT_EQ(PN_arCheckActive(mpPnio), OXEL_FALSE);
    // Only the state is changed here, by hand. That alone brings the same record into use for the
    // lookups, the count and the active check.
    pAR->state = CMDEV_W_PIND;
    EXPECT_EQ(AR_findAR(mpPnio, uuid.data()), pAR);
    EXPECT_EQ(PN_arGetById(mpPnio, 0, &pFound), IOD_OK);
    EXPECT_EQ(pFound, pAR);
    EXPECT_EQ(IOD_getARCount(mpPnio), 1u);
    EXPECT_EQ(IOD_getControllerAR(mpPnio), OXEL_TRUE);
    EXPECT_EQ(PN_arCheckActive(mpPnio), OXEL_TRUE);
}

TEST_F(PnAr, NameIsStoredWholeAndNeverPastTheRecord)
{
    const std::string name(240, 'n');
    // 240 characters is the longest name the block check lets through.
    AR_T* pAR = connect({.name = name});
    ASSERT_NE(pAR, nullptr);
    EXPECT_EQ(std::string(pAR->cmInitiatorName, pAR->nameLength), name);

    // A caller passing more than the record holds gets it cut, not overflowed.
    const std::string longer(300, 'x');
    const PnBytes uuid = pnTestArUuid(0x31);
    const UUID_T obj = {};
    AR_T* pOther = nullptr;
    // The record is created directly, since the block check would refuse 300 characters first. The
    // supervisor type is used because a controller relation already exists and a second would be
    // refused.
    EXPECT_EQ(AR_createAR(mpPnio, AR_IOSAR, uuid.data(), 1, kPnTestCtrlMac.data(), &obj, 0x8892, longer.data(),
                          static_cast<uint16_t>(longer.size()), 100, &pOther, 1),
              IOD_OK);
    ASSERT_EQ(pOther, &rec(1));
    EXPECT_EQ(pOther->nameLength, PN_AR_NAME_LEN_MAX);
    // The stored length is cut along with the text, from 300 to 240, so reading nameLength
    // characters stays within the record.
    EXPECT_EQ(std::string(pOther->cmInitiatorName, pOther->nameLength), longer.substr(0, 240));
}

// Two different limits give the same status: a second controller relation is refused while record
// 1 is still free, and a further supervisor relation is refused because both records are taken.
TEST_F(PnAr, OneControllerARBesideADeviceAccessAR)
{
    ASSERT_NE(connect(), nullptr);
    ERROR_STATUS_T st;
    EXPECT_EQ(arBlock(pnTestArBlock({.uuidFirst = 0x11}), &st), IOD_ERROR_SET);
    EXPECT_EQ(st, arErr(4, 0x40));
    AR_T* pAcc = connect({.type = AR_IOSAR, .uuidFirst = 0x21, .props = 0x101});
    EXPECT_EQ(pAcc, &rec(1));
    // The table is full.
    EXPECT_EQ(arBlock(pnTestArBlock({.type = AR_IOSAR, .uuidFirst = 0x31}), &st), IOD_ERROR_SET);
    EXPECT_EQ(st, arErr(4, 0x40));
    // Four blocks were offered and two accepted; the refused ones must not be announced to the
    // application.
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_NEW_AR).size(), 2u);
    EXPECT_EQ(IOD_getARCount(mpPnio), 2u);
}

// A Connect with the UUID of a live relation is refused and also marks that relation for deletion.
// The teardown itself waits for the main loop, so the controller succeeds only with a later
// attempt.
TEST_F(PnAr, ReusedUuidTearsTheOldRelationDown)
{
    AR_T* pOld = connect();
    ASSERT_NE(pOld, nullptr);
    ERROR_STATUS_T st;
    // Starts at the old relation, so that the null check below shows the refusal clears it.
    AR_T* pAR = pOld;
    pnTestLogStart();
    EXPECT_EQ(arBlock(pnTestArBlock({}), &st, &pAR), IOD_ERROR_SET);
    EXPECT_EQ(st, arErr(0, 0x3D));
    EXPECT_EQ(pAR, nullptr);
    bool logged = false;
    for (const PnLogLine& l : pnTestLogTake()) {
        logged = logged || (l.level == 'E' && l.text == "AR [" + uuidText(0xA1) + "] already exists");
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(pOld->deleteFlag, OXEL_TRUE);
    EXPECT_EQ(pOld->errCode2, ERR_CODE2_AR_RE_RUN_ABORTS_EXISTING);
    // The peer is to be told of this end, so the mark does not suppress the alarm.
    EXPECT_EQ(pOld->noAlarm, OXEL_FALSE);
    EXPECT_EQ(AR_findAR(mpPnio, pOld->arUUID), nullptr);
    EXPECT_EQ(PN_arCheckActive(mpPnio), OXEL_FALSE);
    // The marked relation is hidden from the lookups but still occupies its record, hence a count
    // of one until the loop has run.
    EXPECT_EQ(IOD_getARCount(mpPnio), 1u);

    loop();
    ASSERT_EQ(released(), 1u);
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_RELEASE_AR)[0].data.data[0].pAR, pOld);
    EXPECT_EQ(rec(0).pPnio, nullptr);
    EXPECT_EQ(IOD_getARCount(mpPnio), 0u);
    // Once it is gone, the controller connects with its UUID again.
    EXPECT_EQ(connect(), &rec(0));
}

// A controller may reconnect with the same ARUUID right after an abort,
// before the main loop has torn the old relation down.
TEST_F(PnAr, UuidOfARelationAwaitingTeardownIsRefusedAndItsRecordSkipped)
{
    AR_T* pOld = connect();
    ASSERT_NE(pOld, nullptr);
    // Marked but not torn down, as no loop has run yet: the record still holds its UUID.
    AR_deleteAR(mpPnio, pOld, ERR_CODE2_AR_RELEASE_IND_RECEIVED, OXEL_FALSE);
    ERROR_STATUS_T st;
    EXPECT_EQ(arBlock(pnTestArBlock({}), &st), IOD_ERROR_SET);
    EXPECT_EQ(st, arErr(0, 0x3D));
    // The refused Connect tries no new reason onto the old relation; the one from the release
    // stays.
    EXPECT_EQ(pOld->errCode2, ERR_CODE2_AR_RELEASE_IND_RECEIVED);

    // Another controller's relation takes the next record, not the marked one.
    AR_T* pNew = connect({.uuidFirst = 0x51});
    ASSERT_EQ(pNew, &rec(1));
    loop();
    ASSERT_EQ(released(), 1u);
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_RELEASE_AR)[0].data.data[0].pAR, pOld);
    EXPECT_EQ(pNew->deleteFlag, OXEL_FALSE);
    EXPECT_EQ(AR_findAR(mpPnio, pNew->arUUID), pNew);
    // The one being connected counts too: no second record may take its UUID.
    AR_T* pConnecting = nullptr;
    // Uses arBlock, not connect, so the relation stays in CMDEV_W_CIND. The loop above has freed
    // record 0, which is taken again.
    EXPECT_EQ(arBlock(pnTestArBlock({.type = AR_IOSAR, .uuidFirst = 0x61}), nullptr, &pConnecting), IOD_OK);
    ASSERT_EQ(pConnecting, &rec(0));
    EXPECT_EQ(arBlock(pnTestArBlock({.type = AR_IOSAR, .uuidFirst = 0x61}), &st), IOD_ERROR_SET);
    EXPECT_EQ(st, arErr(0, 0x3D));
    // Unlike a relation already in use, one still being connected is not marked when its UUID
    // arrives again; only the second request is refused.
    EXPECT_EQ(pConnecting->deleteFlag, OXEL_FALSE);
}

// A Connect refused after its AR was created leaves the record marked but
// still in CMDEV_W_CIND; the next Connect must not get that record.
TEST_F(PnAr, RefusedConnectsRecordIsNotReusedBeforeItsTeardown)
{
    AR_T* pRefused = nullptr;
    ASSERT_EQ(arBlock(pnTestArBlock({}), nullptr, &pRefused), IOD_OK);
    // Reason 0 and no application involved: this is the mark a refused Connect leaves behind.
    AR_deleteAR(mpPnio, pRefused, 0, OXEL_FALSE);
    EXPECT_EQ(pRefused->state, CMDEV_W_CIND);

    AR_T* pNext = connect({.uuidFirst = 0x71});
    ASSERT_EQ(pNext, &rec(1));
    loop();
    EXPECT_EQ(released(), 1u);
    EXPECT_EQ(rec(0).pPnio, nullptr);
    // Had the new relation been given the marked record, the teardown would have taken it down
    // too; its owner, flag and UUID show it untouched.
    EXPECT_EQ(pNext->pPnio, mpPnio);
    EXPECT_EQ(pNext->deleteFlag, OXEL_FALSE);
    EXPECT_EQ(pnTestBytes(pNext->arUUID, 16), pnTestArUuid(0x71));
}

TEST_F(PnAr, ApplicationRefusingTheNewARRefusesTheConnect)
{
    // Anything but IOD_OK refuses the Connect, so PN_OK_DELAYED is tried as well: a delayed answer
    // does not count as consent.
    for (IOD_STATUS_T answer : {IOD_GEN_ERR, IOD_NOT_FOUND, PN_OK_DELAYED}) {
        SCOPED_TRACE(answer);
        // Starts each round with no recorded events, so that one release is expected every time
        // and not a running total.
        PnCbRecorder::clear();
        PnCbRecorder::answer(IOD_CB_NEW_AR, answer);
        ERROR_STATUS_T st;
        AR_T* pAR = nullptr;
        EXPECT_EQ(arBlock(pnTestArBlock({}), &st, &pAR), IOD_ERROR_SET);
        EXPECT_EQ(st, arErr(4, 0x40));
        // Created and announced: its teardown announces its end.
        ASSERT_EQ(pAR, &rec(0));
        EXPECT_EQ(pAR->deleteFlag, OXEL_TRUE);
        EXPECT_NE(pAR->noAlarm, 0);
        // Besides announcing the end, this frees record 0 and its UUID; the next round connects
        // with the same block and needs both.
        loop();
        ASSERT_EQ(released(), 1u);
        EXPECT_EQ(rec(0).pPnio, nullptr);
    }
}

TEST_F(PnAr, LookupsSeeOnlyLiveRelations)
{
    AR_T* pCtrl = connect();
    AR_T* pAcc = connect({.type = AR_IOSAR, .uuidFirst = 0x21, .props = 0x101});
    ASSERT_NE(pCtrl, nullptr);
    ASSERT_NE(pAcc, nullptr);
    AR_T* p = nullptr;
    EXPECT_EQ(PN_arGetById(mpPnio, 1, &p), IOD_OK);
    EXPECT_EQ(p, pAcc);
    // Ids are unsigned: 2 is the first past the table, and the two with the top bit set would turn
    // negative in a signed comparison and pass an upper bound check.
    for (uint32_t id : {2u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        p = pCtrl;
        EXPECT_EQ(PN_arGetById(mpPnio, id, &p), IOD_NOT_FOUND) << id;
        EXPECT_EQ(p, nullptr);
    }
    // Nil must find nothing: a freed record's UUID is 16 zero bytes and would otherwise compare
    // equal.
    EXPECT_EQ(AR_findAR(mpPnio, pnTestArUuid(0).data()), nullptr);
    EXPECT_EQ(AR_findAR(mpPnio, nullptr), nullptr);
    EXPECT_EQ(AR_findAR(mpPnio, pnTestArUuid(0x21).data()), pAcc);

    AR_deleteAR(mpPnio, pCtrl, 0, OXEL_FALSE);
    EXPECT_EQ(PN_arGetById(mpPnio, 0, &p), IOD_NOT_FOUND);
    EXPECT_EQ(AR_findAR(mpPnio, pCtrl->arUUID), nullptr);
    // The two answers part here: the controller relation is marked and no longer seen, but the
    // device access relation still keeps the device active.
    EXPECT_EQ(IOD_getControllerAR(mpPnio), OXEL_FALSE);
    EXPECT_EQ(PN_arCheckActive(mpPnio), OXEL_TRUE);
    // Marked ones still count until their teardown.
    EXPECT_EQ(IOD_getARCount(mpPnio), 2u);
    AR_deleteAR(mpPnio, pAcc, 0, OXEL_FALSE);
    EXPECT_EQ(PN_arCheckActive(mpPnio), OXEL_FALSE);
    EXPECT_EQ(IOD_getARCount(mpPnio), 2u);
    loop();
    EXPECT_EQ(IOD_getARCount(mpPnio), 0u);
}

// Ownership goes from subslot to relation to alarm endpoint. The links are set by hand, which
// leaves the lookups alone under test.
TEST_F(PnAr, OwnerOfASubslotAndItsAlarmEndpoint)
{
    AR_T* pAR = connect();
    ASSERT_NE(pAR, nullptr);
    SUBSLOT_T* pSub = nullptr;
    ASSERT_EQ(PD_getSubSlot(mpPnio, 0, 1, 1, &pSub), IOD_OK);
    EXPECT_EQ(AR_getAR(mpPnio, 0, 1, 1), nullptr);
    EXPECT_EQ(AR_getAlarmEP(mpPnio, 0, 1, 1), nullptr);
    PN_ALARM_EP_T ep{};
    pSub->pAR = pAR;
    pAR->pAlarmEP = &ep;
    EXPECT_EQ(AR_getAR(mpPnio, 0, 1, 1), pAR);
    EXPECT_EQ(AR_getAlarmEP(mpPnio, 0, 1, 1), &ep);
    // Subslot 9 and the 7 in the next line do not exist in the device model; both lookups must
    // answer null rather than follow a missing entry.
    EXPECT_EQ(AR_getAR(mpPnio, 0, 1, 9), nullptr);
    EXPECT_EQ(AR_getAlarmEP(mpPnio, 7, 1, 1), nullptr);
    // The endpoint is a local variable, so the relation must let go of it before this scope ends
    // and the fixture cleans up.
    pAR->pAlarmEP = nullptr;
}

// A mark carries a reason and, if the caller has it, the generation of the relation meant. It
// takes effect only on a record in use, not yet marked, and of that generation.
TEST_F(PnAr, FirstMarkWinsAndStaleOrFreeMarksAreIgnored)
{
    AR_T* pAR = connect();
    ASSERT_NE(pAR, nullptr);
    const uint32_t gen = pAR->generation;
    // PN_AR_GEN_ANY is reserved for marks that name no generation, so no relation may be given
    // that value.
    EXPECT_NE(gen, PN_AR_GEN_ANY);
    AR_deleteAR(mpPnio, pAR, ERR_CODE2_AR_CMI_TIMEOUT, OXEL_TRUE, gen);
    // Differs from the first mark in both reason and alarm flag; neither may replace what was
    // stored.
    AR_deleteAR(mpPnio, pAR, ERR_CODE2_AR_RELEASE_IND_RECEIVED, OXEL_FALSE);
    EXPECT_EQ(pAR->errCode2, ERR_CODE2_AR_CMI_TIMEOUT);
    EXPECT_NE(pAR->noAlarm, 0);
    loop();
    EXPECT_EQ(released(), 1u);
    // The record keeps its generation while free; a mark of a free record
    // changes nothing, and the loop has nothing to do.
    EXPECT_EQ(pAR->generation, gen);
    // The generation matches here, yet the record is free, so a matching generation alone is not
    // enough for a mark.
    AR_deleteAR(mpPnio, pAR, ERR_CODE2_AR_CONSUMER_DHT_WDT_EXPIRED, OXEL_FALSE, gen);
    AR_deleteAR(mpPnio, pAR, ERR_CODE2_AR_CONSUMER_DHT_WDT_EXPIRED, OXEL_FALSE);
    EXPECT_EQ(pAR->deleteFlag, OXEL_FALSE);
    EXPECT_EQ(mpPnio->ar.flgDelete.load(), OXEL_FALSE);

    // The record's next relation: a late watchdog of the old one does not end it.
    AR_T* pNew = connect({.uuidFirst = 0x41});
    ASSERT_EQ(pNew, pAR);
    // The record is the same, so the pointer cannot tell the two relations apart; only the new
    // generation can.
    EXPECT_NE(pNew->generation, gen);
    AR_deleteAR(mpPnio, pNew, ERR_CODE2_AR_CONSUMER_DHT_WDT_EXPIRED, OXEL_FALSE, gen);
    EXPECT_EQ(pNew->deleteFlag, OXEL_FALSE);
    loop();
    // Still the release from the first relation: the stale mark led to no second teardown.
    EXPECT_EQ(released(), 1u);
    AR_deleteAR(mpPnio, pNew, ERR_CODE2_AR_CONSUMER_DHT_WDT_EXPIRED, OXEL_FALSE, pNew->generation);
    EXPECT_EQ(pNew->deleteFlag, OXEL_TRUE);
    EXPECT_EQ(pNew->errCode2, ERR_CODE2_AR_CONSUMER_DHT_WDT_EXPIRED);
}

// Covers relations in use only. One still in CMDEV_W_CIND is passed over, and the log holds
// exactly one line, for the controller relation.
TEST_F(PnAr, DeleteAllMarksEveryRelationInUse)
{
    AR_T* pCtrl = connect();
    AR_T* pConnecting = nullptr;
    ASSERT_EQ(arBlock(pnTestArBlock({.type = AR_IOSAR, .uuidFirst = 0x21}), nullptr, &pConnecting), IOD_OK);
    ASSERT_NE(pCtrl, nullptr);
    pnTestLogStart();
    AR_deleteAll(mpPnio, ERR_CODE2_DCP_STATION_NAME_CHANGED);
    EXPECT_EQ(pCtrl->deleteFlag, OXEL_TRUE);
    EXPECT_EQ(pCtrl->errCode2, ERR_CODE2_DCP_STATION_NAME_CHANGED);
    EXPECT_EQ(pCtrl->noAlarm, OXEL_FALSE);
    EXPECT_EQ(pConnecting->deleteFlag, OXEL_FALSE);
    std::vector<std::string> texts;
    for (const PnLogLine& l : pnTestLogTake()) {
        texts.push_back(l.text);
    }
    EXPECT_EQ(texts, std::vector<std::string>{"pPnio->ar.pAr[" + uuidText(0xA1) + "] deleted"});
}

// The teardown's order, seen from the application's RELEASE_AR: endpoints
// closed and their bindings gone, the alarm endpoint ended (with its
// ERR-RTA-PDU on the wire), the device model without owner; the expected
// configuration freed only afterwards.
struct TeardownSeen {
    // Endpoints found closed, counted over the whole table; it adds up, so a second release would
    // raise it further.
    unsigned cntClosed = 0;
    bool bindingsGone = false;
    std::vector<PnBytes> errRta;
    bool alarmClosed = false;
    bool ownerGone = false;
    // Entries of the relation's expected configuration still found during the release: 1 here, 0
    // once the loop has returned.
    uint32_t expected = 0;
    // Neither lookup finds the relation while it is released, although its record can still be
    // read through the event's pointer.
    bool invisible = false;
};
// The recorder's hook gets only the instance and the event, so what it sees is kept here; full()
// resets it.
TeardownSeen gSeen;

// Runs inside the callback, in the middle of the teardown, because the record is cleared by the
// time the loop returns.
void seeTeardown(PN_INSTANCE_T* pPnio, const PnCbEvent& e)
{
    if (e.id != IOD_CB_RELEASE_AR) {
        return;
    }
    AR_T* pAR = e.data.data[0].pAR;
    for (const IO_EP_T& ep : pPnio->crt.arrEP) {
        gSeen.cntClosed += (ep.base.state == IOD_EP_CLOSED) ? 1u : 0u;
    }
    gSeen.bindingsGone = !pnTestAnyBinding(pPnio);
    // Taking the sent frames also empties the list, so this is the one place that can see the
    // error PDU.
    gSeen.errRta = pnTestFramesWithId(PnTestEth::sent(), 0xFE01);
    gSeen.alarmClosed = pPnio->alarm.pAlarmEps.load()[0].used.load() == OXEL_FALSE;
    SLOT_T* pSlot = nullptr;
    // The slot is read only if the search succeeded; the order of the two conditions matters.
    gSeen.ownerGone = PD_getSlot(pPnio, 0, 1, &pSlot) == IOD_OK && pSlot->pAR == nullptr;
    (void)PD_expSearchByIdentifier(pPnio, pAR, 0, 0, 0, PN_EXP_LEVEL_AR, nullptr, nullptr, nullptr, nullptr,
                                   &gSeen.expected);
    AR_T* p = nullptr;
    gSeen.invisible = AR_findAR(pPnio, pAR->arUUID) == nullptr && PN_arGetById(pPnio, 0, &p) == IOD_NOT_FOUND &&
                      pAR->id == 0;
}

class PnArTeardown : public PnAr {
public:
    // A connected relation with an expected configuration, both CRs and an alarm endpoint.
    AR_T* full()
    {
        AR_T* pAR = connect();
        // EXPECT is used throughout because GoogleTest's ASSERT macros return without a value and
        // do not compile in a function that returns a pointer.
        EXPECT_NE(pAR, nullptr);
        ERROR_STATUS_T st = kPnNoError;
        EXPECT_EQ(PD_processExpSubModBlock(mpPnio, pAR, pnTestExpBlock(pnTestExpSample()), &st), IOD_OK);
        for (const PnIocrReq& q : {pnTestIocrInput(), pnTestIocrOutput()}) {
            PnBytes res(12);
            uint16_t len = 0;
            EXPECT_EQ(IO_processIOCRBlock(mpPnio, pAR, pnTestIocrBlock(q), res, &st, &len), IOD_OK);
        }
        EXPECT_EQ(pAR->ioEPCount, 2);
        EXPECT_TRUE(pnTestAnyBinding(mpPnio));
        PnBytes res(12);
        uint16_t len = 0;
        EXPECT_EQ(PN_alarmOpenEp(mpPnio, pAR, pAR->cmInitiatorMAC, pnTestAlarmCrBlock(), &len, res, &st), IOD_OK);
        EXPECT_EQ(pAR->pAlarmEP, &mpPnio->alarm.pAlarmEps.load()[0]);
        // Started with a long time and an empty handler, so that the teardown, not an expiry, is
        // what brings it back to the set-up state.
        EXPECT_EQ(oxel_timerSetup(pAR->pTmr, OXEL_TIMER_SINGLE, 100000, [](void*) {}, nullptr, OXEL_TRUE), OXEL_OK);
        (void)PnTestEth::sent();
        // The record of what was seen and the hook are set last, so the setup above leaves nothing
        // in them.
        gSeen = {};
        PnCbRecorder::onEvent = seeTeardown;
        return pAR;
    }
};

TEST_F(PnArTeardown, NineStepsInOrderAndOneRelease)
{
    AR_T* pAR = full();
    // Copied before the teardown, which clears the entries of the array; the endpoints can then
    // still be checked afterwards.
    IO_EP_T* eps[2] = {pAR->ppIoEP[0], pAR->ppIoEP[1]};
    IO_EP_T** ppIoEP = pAR->ppIoEP;
    OXEL_TIMER_T* pTmr = pAR->pTmr;
    const uint32_t gen = pAR->generation;
    AR_deleteAR(mpPnio, pAR, ERR_CODE2_AR_RELEASE_IND_RECEIVED, OXEL_FALSE);
    pnTestLogStart();
    loop();
    // The second pass must find nothing to do: still one release.
    loop();
    ASSERT_EQ(released(), 1u);
    EXPECT_EQ(gSeen.cntClosed, 2u);
    EXPECT_EQ(eps[0]->pAR, nullptr);
    EXPECT_EQ(eps[1]->pAR, nullptr);
    EXPECT_TRUE(gSeen.bindingsGone);
    ASSERT_EQ(gSeen.errRta.size(), 1u);
    // The part after the 28 header bytes is the status CF 81 FD followed by the reason of the
    // mark, and the frame ends there.
    EXPECT_EQ(PnBytes(gSeen.errRta[0].begin() + 28, gSeen.errRta[0].end()),
              (PnBytes{0xCF, 0x81, 0xFD, ERR_CODE2_AR_RELEASE_IND_RECEIVED}));
    EXPECT_TRUE(gSeen.alarmClosed);
    EXPECT_TRUE(gSeen.ownerGone);
    EXPECT_EQ(gSeen.expected, 1u);
    EXPECT_TRUE(gSeen.invisible);
    EXPECT_EQ(pTmr->state.load(), OXEL_TIMER_STATE_SETUP);

    // Freed afterwards; the record is free but for what it keeps.
    EXPECT_EQ(expected(pAR), 0u);
    EXPECT_EQ(pAR->pPnio, nullptr);
    EXPECT_EQ(pAR->state, CMDEV_W_CIND);
    EXPECT_EQ(pAR->deleteFlag, OXEL_FALSE);
    EXPECT_EQ(pAR->ioEPCount, 0);
    EXPECT_EQ(pAR->pAlarmEP, nullptr);
    EXPECT_EQ(pnTestBytes(pAR->arUUID, 16), PnBytes(16, 0));
    // The array and the timer belong to the record, not to the relation: the same pointers remain,
    // only the array's entries are cleared.
    EXPECT_EQ(pAR->ppIoEP, ppIoEP);
    EXPECT_EQ(ppIoEP[0], nullptr);
    EXPECT_EQ(pAR->pTmr, pTmr);
    // Kept in the free record, so that a late mark meant for this relation can be told from one
    // for the next.
    EXPECT_EQ(pAR->generation, gen);
    EXPECT_EQ(mpPnio->ar.flgDelete.load(), OXEL_FALSE);
    const std::vector<PnLogLine> log = pnTestLogTake();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().text, "closing AR: 0");

    // Both endpoints serve the next relation.
    AR_T* pNext = connect({.uuidFirst = 0x81});
    PnBytes res(12);
    uint16_t len = 0;
    ERROR_STATUS_T st;
    EXPECT_EQ(IO_processIOCRBlock(mpPnio, pNext, pnTestIocrBlock(pnTestIocrInput()), res, &st, &len), IOD_OK);
    EXPECT_EQ(IO_processIOCRBlock(mpPnio, pNext, pnTestIocrBlock(pnTestIocrOutput()), res, &st, &len), IOD_OK);
}

// With the alarm suppressed the endpoint still closes, but no ERR-RTA-PDU goes out; all other
// steps run as usual.
TEST_F(PnArTeardown, WithoutAlarmTheAlarmEndpointIsOnlyClosed)
{
    AR_T* pAR = full();
    AR_deleteAR(mpPnio, pAR, 0, OXEL_TRUE);
    loop();
    EXPECT_TRUE(gSeen.errRta.empty());
    EXPECT_TRUE(gSeen.alarmClosed);
    EXPECT_EQ(released(), 1u);
}

TEST_F(PnArTeardown, AnEndpointThatFailsToCloseIsLoggedAndTheTeardownGoesOn)
{
    AR_T* pAR = full();
    IO_EP_T* pEp = pAR->ppIoEP[0];
    // Closing the endpoint beforehand makes the teardown's own close of it fail.
    ASSERT_EQ(CD_closeEP(mpPnio, pEp), IOD_OK);
    AR_deleteAR(mpPnio, pAR, 0, OXEL_FALSE);
    pnTestLogStart();
    loop();
    bool logged = false;
    char want[96];
    // The log names both by address, hence the pointers in the expected text; %p takes a void
    // pointer, which a variadic call does not convert to.
    snprintf(want, sizeof(want), "AR: %p FAILED to close IO EP[0]: %p", static_cast<void*>(pAR),
             static_cast<void*>(pEp));
    for (const PnLogLine& l : pnTestLogTake()) {
        logged = logged || (l.level == 'E' && l.text == want);
    }
    EXPECT_TRUE(logged);
    EXPECT_TRUE(gSeen.bindingsGone);
    EXPECT_EQ(released(), 1u);
    EXPECT_EQ(pAR->pPnio, nullptr);
}

// The RPC session table as RPC's start-up leaves it, without its ports, and
// sessions as a datagram fills them.
class PnArRpc : public PnArFixture {
public:
    void SetUp() override
    {
        // The base goes first: it provides the instance whose RPC part is filled here.
        PnArFixture::SetUp();
        PN_INSTANCE_RPC_T& rpc = mpPnio->rpc;
        ASSERT_EQ(oxel_lockCreate(OXEL_LOCK_BINARY, &rpc.pRpcMutex, 0, 1, OXEL_ID_PNIO), OXEL_OK);
        ASSERT_EQ(oxel_memCalloc(&rpc.pSessionsArray, sizeof(RPC_SESSION_INFO_T) * 2), OXEL_OK);
        for (unsigned i = 0; i < 2; i++) {
            RPC_SESSION_INFO_T& ses = rpc.pSessionsArray[i];
            ses.pPnio = mpPnio;
            ASSERT_EQ(oxel_memCalloc(&ses.pPdu, mpPnio->pCfg->sizeRpcFragMaxReqLen + PN_RPC_DATA_OFF), OXEL_OK);
        }
        // The client session lies outside the table. Calls from the device to the controller use
        // it, so they do not depend on a server slot.
        ASSERT_EQ(oxel_memCalloc(&rpc.PN_rpcVarSesClient, sizeof(RPC_SESSION_INFO_T)), OXEL_OK);
        ASSERT_EQ(oxel_memCalloc(&rpc.PN_rpcVarSesClient->pPdu, mpPnio->pCfg->sizeRpcFragMaxReqLen + PN_RPC_DATA_OFF),
                  OXEL_OK);
        ASSERT_EQ(oxel_memCalloc(&rpc.pAutoAppReady, sizeof(RPC_APPL_READY_T) * mpPnio->pCfg->numArMax), OXEL_OK);
        // Set after the lock, the sessions and their buffers exist, so code that goes by the flag
        // finds them in place.
        rpc.PN_rpcFlagInit.store(OXEL_TRUE);
    }

    // The slot i now serves the activity act of a controller at ip.
    RPC_SESSION_INFO_T* serve(unsigned i, uint8_t act, uint32_t ip, OXEL_ENDIAN_T endian)
    {
        RPC_SESSION_INFO_T& ses = mpPnio->rpc.pSessionsArray[i];
        // Only a slot that was free raises the count; giving a used slot to another activity
        // leaves it as it was.
        if (ses.used != OXEL_TRUE) {
            mpPnio->rpc.sessionCount++;
        }
        ses.used = OXEL_TRUE;
        memset(&ses.activityUUID, act, sizeof(ses.activityUUID));
        ses.netChan = act;
        // Local address and port, then remote address and port. The activity number is part of the
        // remote port, 0xC011 for 0x11, so a test can tell whose address it got.
        ses.netAddr = {0x0A000002, PN_RPC_SRV_PORT, ip, static_cast<uint16_t>(0xC000 + act)};
        ses.endian = endian;
        // Byte 4 of the PDU holds the sender's data representation and has to agree with endian.
        ses.pPdu[4] = (endian == OXEL_ENDIAN_LITTLE) ? PN_RPC_LITTLE_ENDIAN : 0;
        return &ses;
    }
};

TEST_F(PnArRpc, CallsToTheControllerUseTheConnectsAddressNotTheSlotsNext)
{
    AR_T* pAR = connect();
    ASSERT_NE(pAR, nullptr);
    RPC_SESSION_INFO_T* pSes = serve(0, 0x11, 0x0A000001, OXEL_ENDIAN_LITTLE);
    // The relation takes a copy of the peer's data besides the pointer to the slot, since the slot
    // may soon serve someone else.
    PN_arSessionSet(mpPnio, pAR, pSes);
    EXPECT_EQ(pAR->rpcSessionId, pSes);
    // The connect removes its session; another controller's activity takes the slot.
    (void)serve(0, 0x22, 0x0A000009, OXEL_ENDIAN_BIG);

    RPC_SESSION_INFO_T* pClient = mpPnio->rpc.PN_rpcVarSesClient;
    // The client session is filled from that copy: channel 0x11 and port 0xC011, although the slot
    // now holds 0x22 and 0xC022.
    ASSERT_EQ(PN_arPeerToSession(mpPnio, pAR, pClient), IOD_OK);
    EXPECT_EQ(pClient->netChan, 0x11);
    EXPECT_EQ(pClient->netAddr.remoteIp, 0x0A000001u);
    EXPECT_EQ(pClient->netAddr.remotePort, 0xC011);
    EXPECT_EQ(pClient->netAddr.localPort, PN_RPC_SRV_PORT);
    EXPECT_EQ(pClient->endian, OXEL_ENDIAN_LITTLE);
    EXPECT_EQ(pClient->pPdu[4], PN_RPC_LITTLE_ENDIAN);
    AR_T* pOther = connect({.type = AR_IOSAR, .uuidFirst = 0x21});
    // This relation was never given a session, so there is no peer to call; a null relation gets
    // the same answer.
    EXPECT_EQ(PN_arPeerToSession(mpPnio, pOther, pClient), IOD_NOT_FOUND);
    EXPECT_EQ(PN_arPeerToSession(mpPnio, nullptr, pClient), IOD_NOT_FOUND);

    // The teardown leaves the other activity's session alone and disarms the AR's ApplicationReady.
    RPC_setAppReadyData(mpPnio, pAR, 0, 0);
    RPC_setAppReadyData(mpPnio, pOther, 1, 7);
    AR_deleteAR(mpPnio, pAR, 0, OXEL_FALSE);
    loop();
    // The relation still points at this slot, but the slot now serves another activity, so the
    // teardown must neither free it nor lower the count.
    EXPECT_EQ(pSes->used, OXEL_TRUE);
    EXPECT_EQ(mpPnio->rpc.sessionCount, 1u);
    unsigned armed = 0;
    for (unsigned i = 0; i < mpPnio->pCfg->numArMax; i++) {
        const RPC_APPL_READY_T& r = mpPnio->rpc.pAutoAppReady[i];
        EXPECT_NE(r.auto_appReadyAR, pAR);
        // Only the entry of the other relation may remain armed; the teardown clears by owner, not
        // the whole list.
        armed += (r.auto_appReady == OXEL_TRUE && r.auto_appReadyAR == pOther) ? 1u : 0u;
    }
    EXPECT_EQ(armed, 1u);
    EXPECT_EQ(rec(0).rpcPeer.valid, OXEL_FALSE);
}

// The counterpart to the test before: the slot still serves the activity of the Connect, so it is
// freed and the count drops to 0.
TEST_F(PnArRpc, TeardownRemovesTheSessionWhileItIsTheConnects)
{
    AR_T* pAR = connect();
    ASSERT_NE(pAR, nullptr);
    RPC_SESSION_INFO_T* pSes = serve(1, 0x33, 0x0A000001, OXEL_ENDIAN_BIG);
    PN_arSessionSet(mpPnio, pAR, pSes);
    // The data representation byte is 0 for a big-endian peer.
    EXPECT_EQ(pAR->rpcPeer.drep0, 0);
    EXPECT_EQ(pAR->rpcPeer.endian, OXEL_ENDIAN_BIG);
    AR_deleteAR(mpPnio, pAR, 0, OXEL_FALSE);
    loop();
    EXPECT_EQ(pSes->used, OXEL_FALSE);
    EXPECT_EQ(mpPnio->rpc.sessionCount, 0u);
    EXPECT_EQ(released(), 1u);
}

// The application's RELEASE_AR may run nested main-loop passes (a storage
// write): they do not tear the same relation down again, and a relation
// marked meanwhile goes in the next pass.
AR_T* gMarkInRelease = nullptr;
void nestedPass(PN_INSTANCE_T* pPnio, const PnCbEvent& e)
{
    if (e.id != IOD_CB_RELEASE_AR) {
        return;
    }
    if (gMarkInRelease != nullptr) {
        AR_deleteAR(pPnio, gMarkInRelease, ERR_CODE2_AR_CMI_TIMEOUT, OXEL_FALSE);
        // Cleared so that the first relation's own release does not try to mark it again.
        gMarkInRelease = nullptr;
    }
    // Reenters the loop while the outer pass is still inside the release of a relation, which is
    // marked at this point.
    PN_arDeleteARLoop(pPnio);
}

TEST_F(PnAr, NestedPassInsideTheReleaseWaitsForTheTeardown)
{
    AR_T* pFirst = connect();
    AR_T* pSecond = connect({.type = AR_IOSAR, .uuidFirst = 0x21});
    ASSERT_NE(pSecond, nullptr);
    AR_deleteAR(mpPnio, pSecond, 0, OXEL_FALSE);
    gMarkInRelease = pFirst;
    PnCbRecorder::onEvent = nestedPass;
    // The release marks the first relation and starts a nested pass, yet this call ends with a
    // single release.
    loop();
    // The second was marked before the pass; the first only during it.
    ASSERT_EQ(released(), 1u);
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_RELEASE_AR)[0].data.data[0].pAR, pSecond);
    EXPECT_EQ(pFirst->deleteFlag, OXEL_TRUE);
    loop();
    ASSERT_EQ(released(), 2u);
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_RELEASE_AR)[1].data.data[0].pAR, pFirst);
    EXPECT_EQ(IOD_getARCount(mpPnio), 0u);
}

} // namespace
