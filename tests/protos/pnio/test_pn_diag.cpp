// Diagnosis entries, the diagnosis and maintenance records and the logbook
// on a stack instance with the sample application's model: slot 1 holds an
// input submodule, slot 2 an output submodule, slot 0 the head module.
// Relations own subslots as the connect would set them; none has an alarm
// endpoint here, so alarms are either kept pending or dropped.
#include "pn_includes.h"
#include "pn_ar.h"
#include "pn_crt.h"
#include "pn_diag.h"
#include "pn_dev.h"
#include "pn_pnio.h"
#include "pn_rec.h"
#include "pn_rec_diag.h"
#include "pn_rec_log.h"

#include "pn_test_blocks.h"
#include "pn_test_cm.h"
#include "pn_test_exp.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The time the stack sees through the hook. It outlives a single test, so a test that compares
// time stamps must set it first.
std::atomic<OXEL_TIMESTAMP_T> gNow{5000};
OXEL_TIMESTAMP_T fakeNow()
{
    return gNow.load();
}

// The high word goes first: 0x0000000100000005 becomes 00000001 followed by 00000005.
void put64(Bytes& b, uint64_t v)
{
    pnTestPut32(b, static_cast<uint32_t>(v >> 32));
    pnTestPut32(b, static_cast<uint32_t>(v));
}

// One channel element (6 bytes), and the extended form (12 bytes).
struct Elem {
    uint16_t chan;
    uint16_t prop;
    uint16_t err;
    // Selects the 12-byte form; extErr and extAdd are written only when this is set.
    bool ext = false;
    uint16_t extErr = 0;
    uint32_t extAdd = 0;
};

// A DiagnosisData block as a controller expects it.
Bytes diagBlock(uint32_t api, uint16_t slot, uint16_t subslot, uint16_t usi, const std::vector<Elem>& elems)
{
    // The block length is written as 0 here and patched at the end, once the elements are known.
    Bytes b = pnTestBlockHeader(0x0010, 0, 1, 1);
    pnTestPut32(b, api);
    pnTestPut16(b, slot);
    pnTestPut16(b, subslot);
    pnTestPut16(b, 0x8000);
    // 0x0800 is the specifier "appears"; a block with more than one element carries the
    // accumulative bit 0x0100 as well.
    pnTestPut16(b, elems.size() > 1 ? 0x0900 : 0x0800);
    pnTestPut16(b, usi);
    for (const Elem& e : elems) {
        pnTestPut16(b, e.chan);
        pnTestPut16(b, e.prop);
        pnTestPut16(b, e.err);
        if (e.ext) {
            pnTestPut16(b, e.extErr);
            pnTestPut32(b, e.extAdd);
        }
    }
    // The length does not count the type and length fields themselves, 4 bytes. A block with one
    // channel element has 20 + 6 = 26 bytes and a length of 22; with one extended element it has
    // 32 bytes and a length of 28.
    const uint16_t len = static_cast<uint16_t>(b.size() - 4);
    b[2] = static_cast<uint8_t>(len >> 8);
    b[3] = static_cast<uint8_t>(len);
    return b;
}

// Builds an instance with the sample model, an empty logbook and two relations that own nothing
// yet. Tests add entries through chan() or the stack's own functions, steer the alarms through the
// relation's flags and read the result back through entry() or read().
class PnDiag : public testing::Test {
protected:
    void SetUp() override
    {
        pnTestFrameworkUp();
        oxel_targetTimestampHookSet(fakeNow);
        mpPnio = pnTestExpNew(nullptr);
        ASSERT_NE(mpPnio, nullptr);
        ASSERT_EQ(PN_recRdLogBookDataInit(mpPnio), IOD_OK);
        mAr = pnTestExpAr(0, 0x10);
        mOther = pnTestExpAr(1, 0x40);
    }
    // The hook belongs to the process and not to the instance, so it is taken back for the tests
    // that run after this one.
    void TearDown() override { oxel_targetTimestampHookSet(nullptr); }

    SUBSLOT_T* sub(uint16_t slot, uint16_t subslot)
    {
        SUBSLOT_T* p = nullptr;
        EXPECT_EQ(PD_getSubSlot(mpPnio, 0, slot, subslot, &p), IOD_OK);
        return p;
    }
    // Only the owner of the subslot decides whether an alarm is sent, kept or dropped; nullptr
    // takes the owner away.
    void own(AR_T* pAr, uint16_t slot, uint16_t subslot) { sub(slot, subslot)->pAR = pAr; }

    // Adds to subslot 1 of the slot. With the defaults it is a plain fault without an alarm. The
    // result is the handle, or -1 when the entry is refused.
    int32_t chan(uint16_t slot, uint16_t channel, uint16_t err, OXEL_BOOL_T req = OXEL_FALSE,
                 OXEL_BOOL_T dem = OXEL_FALSE, OXEL_BOOL_T alarm = OXEL_FALSE)
    {
        return PN_diagChanDiagAdd(mpPnio, 0, slot, 1, channel, err, req, dem, alarm);
    }

    // Gives nullptr for a handle whose entry is unused; the tests rely on this to see that an
    // entry has been freed.
    const PN_DIAG_TYPE_T* entry(int32_t hdl) { return PN_diagGetDiagBufPtr(mpPnio, static_cast<PN_DIAG_HANDLE_T>(hdl)); }

    // Reads a record as mAr unless another UUID is given. An empty result means either a record
    // without blocks or a failed read; pass pRes to tell them apart.
    Bytes read(uint16_t index, uint16_t slot = 1, uint16_t subslot = 1, const uint8_t* pUuid = nullptr,
               size_t room = 1024, ERROR_STATUS_T* pSt = nullptr, IOD_STATUS_T* pRes = nullptr)
    {
        Bytes buf(room, 0xEE);
        // Preset to a length no test expects: if the call left it alone, the buffer would grow to
        // 65535 bytes and the comparison would fail.
        uint16_t len = 0xFFFF;
        ERROR_STATUS_T st{};
        const IOD_STATUS_T res = PN_recGenReadRespDiagMaintQualStatus(
            mpPnio, (pUuid != nullptr) ? pUuid : mAr.arUUID, 0, slot, subslot, index, buf, &len, &st);
        if (pSt != nullptr) {
            *pSt = st;
        }
        if (pRes != nullptr) {
            *pRes = res;
        }
        if (res != IOD_OK) {
            return {};
        }
        buf.resize(len);
        return buf;
    }

    PN_INSTANCE_T* mpPnio = nullptr;
    AR_T mAr{};
    AR_T mOther{};
};

// ---------------------------------------------------------------------------
// Entries

TEST_F(PnDiag, AddRefusesInvalidLocationsAndAFullTable)
{
    struct Case {
        const char* name;
        uint32_t api;
        uint16_t slot;
        uint16_t subslot;
    };
    const Case cases[] = {
        {"nonzero API", 1, 1, 1},
        {"slot without module", 0, 7, 1},
        {"subslot that does not exist", 0, 1, 9},
        {"subslot of the subslot range end", 0, 1, 0x9000},
    };
    // The three ways to add an entry have to refuse the same locations, each with -1.
    for (const Case& c : cases) {
        EXPECT_EQ(PN_diagChanDiagAdd(mpPnio, c.api, c.slot, c.subslot, 1, 2, OXEL_FALSE, OXEL_FALSE, OXEL_FALSE), -1)
            << c.name;
        EXPECT_EQ(PN_diagExtChanDiagAdd(mpPnio, c.api, c.slot, c.subslot, 1, 2, 3, 4, OXEL_FALSE, OXEL_FALSE,
                                        OXEL_FALSE, 1),
                  -1)
            << c.name;
        const uint8_t data[2] = {1, 2};
        EXPECT_EQ(PN_diagGenDiagAdd(mpPnio, c.api, c.slot, c.subslot, 1, 0x10, 2, data, OXEL_FALSE, OXEL_FALSE,
                                    OXEL_FALSE),
                  -1)
            << c.name;
    }
    // A refused call must not use up an entry, so the table is still empty after twelve attempts.
    EXPECT_EQ(PN_diagGetFirstEntry(mpPnio), PN_DIAG_HANDLE_ERR);

    const unsigned num = mpPnio->pCfg->numDiagBufMax;
    for (unsigned i = 0; i < num; i++) {
        // Handles are given out in ascending order from 0. The same channel and error are added
        // again and again, and each call gets its own entry: equal diagnoses are not merged.
        ASSERT_EQ(chan(1, 1, 2), static_cast<int32_t>(i));
    }
    EXPECT_EQ(chan(1, 1, 2), -1);
    // Alarms without a diagnosis of their own need a table entry too, so a full table stops them
    // as well.
    EXPECT_EQ(PN_diagSendProcessAlarm(mpPnio, 0, 1, 1, 0x10, 0, nullptr), IOD_ALLOC_ERR);
    EXPECT_EQ(PN_diagSendModuleAlarmHelper(mpPnio, 0, 1, 1, 1), IOD_ALLOC_ERR);
    // A freed entry is the next one handed out, its payload buffer kept.
    uint8_t* const pData = mpPnio->diag.pDiagBuffer[3].pData;
    ASSERT_EQ(PN_diagChanDiagRemove(mpPnio, 3, OXEL_FALSE), IOD_OK);
    EXPECT_EQ(entry(3), nullptr);
    // The buffer belongs to the entry and not to the diagnosis in it. If freeing lost the pointer,
    // the next user of the entry would have no place for its data.
    EXPECT_EQ(mpPnio->diag.pDiagBuffer[3].pData, pData);
    EXPECT_EQ(chan(2, 1, 2), 3);
}

// Only handle 0 is in use. Unused entries and numbers beyond the table give the same answer, and
// none of the calls may disturb entry 0.
TEST_F(PnDiag, HandlesOutOfRangeOrUnusedAreNotFound)
{
    const int32_t hdl = chan(1, 1, 2);
    ASSERT_EQ(hdl, 0);
    for (const uint16_t bad : {uint16_t{1}, uint16_t{19}, uint16_t{20}, uint16_t{0x7FFF}, uint16_t{0xFFFF}}) {
        EXPECT_EQ(PN_diagChanDiagRemove(mpPnio, bad, OXEL_TRUE), IOD_NOT_FOUND) << bad;
        EXPECT_EQ(PN_diagExtChanDiagUpdate(mpPnio, bad, 1, 2, OXEL_TRUE), IOD_NOT_FOUND) << bad;
        EXPECT_EQ(PN_diagGetDiagBufPtr(mpPnio, static_cast<PN_DIAG_HANDLE_T>(bad)), nullptr) << bad;
    }
    EXPECT_NE(entry(hdl), nullptr);
}

TEST_F(PnDiag, EntryFieldsAndChannelProperties)
{
    struct Case {
        const char* name;
        uint16_t slot;
        uint16_t subslot;
        uint16_t channel;
        OXEL_BOOL_T req;
        OXEL_BOOL_T dem;
        uint16_t prop;
    };
    // The property is a sum of parts. 0x0800 stands for "appears", 0x2000 for input and 0x4000 for
    // output, with neither for a submodule without IO data. 0x0200 is maintenance required, 0x0400
    // demanded. The low byte is 7 for a numbered channel and 0 for channel 0x8000. Input channel 3
    // with both maintenance flags gives 0x2000 + 0x0800 + 0x0600 + 7 = 0x2E07.
    const Case cases[] = {
        {"input submodule, submodule channel", 1, 1, 0x8000, OXEL_FALSE, OXEL_FALSE, 0x2800},
        {"input submodule, channel 3", 1, 1, 3, OXEL_FALSE, OXEL_FALSE, 0x2807},
        {"output submodule", 2, 1, 0, OXEL_FALSE, OXEL_FALSE, 0x4807},
        {"head submodule without IO data", 0, 1, 5, OXEL_FALSE, OXEL_FALSE, 0x0807},
        {"maintenance required", 1, 1, 3, OXEL_TRUE, OXEL_FALSE, 0x2A07},
        {"maintenance demanded", 1, 1, 3, OXEL_FALSE, OXEL_TRUE, 0x2C07},
        {"both", 1, 1, 3, OXEL_TRUE, OXEL_TRUE, 0x2E07},
        // Anything but OXEL_TRUE counts as not set.
        {"a flag of 2 is not set", 1, 1, 3, static_cast<OXEL_BOOL_T>(2), OXEL_FALSE, 0x2807},
    };
    for (const Case& c : cases) {
        const int32_t hdl = PN_diagChanDiagAdd(mpPnio, 0, c.slot, c.subslot, c.channel, 0x11, c.req, c.dem, OXEL_FALSE);
        ASSERT_GE(hdl, 0) << c.name;
        const PN_DIAG_TYPE_T& e = *entry(hdl);
        EXPECT_EQ(e.chanProp, c.prop) << c.name;
        EXPECT_EQ(e.usi, PN_DIAG_USI_CHAN) << c.name;
        EXPECT_EQ(e.chanNum, c.channel) << c.name;
        EXPECT_EQ(e.chanErrType, 0x11) << c.name;
        EXPECT_EQ(e.flgAse, OXEL_TRUE) << c.name;
        EXPECT_EQ(e.prio, PN_ALARM_PRIO_LOW) << c.name;
        EXPECT_EQ(e.flgSendAlarm, OXEL_FALSE) << c.name;
        // Freed in each round, so that each case starts from a new entry.
        ASSERT_EQ(PN_diagChanDiagRemove(mpPnio, static_cast<uint16_t>(hdl), OXEL_FALSE), IOD_OK);
    }
    // Accumulative and a subslot without submodule.
    EXPECT_EQ(PN_diagChanProp(mpPnio, 0, 1, 1, 3, OXEL_TRUE, OXEL_FALSE, OXEL_FALSE, 0x1000), 0x3107);
    // Slot 3 has no submodule to take a direction from, and the result is the bare specifier: even
    // the 7 for a numbered channel is left out.
    EXPECT_EQ(PN_diagChanProp(mpPnio, 0, 3, 1, 3, OXEL_FALSE, OXEL_FALSE, OXEL_FALSE, 0x0800), 0x0800);
}

TEST_F(PnDiag, ExtendedUpdateAndManufacturerData)
{
    const int32_t ext = PN_diagExtChanDiagAdd(mpPnio, 0, 1, 1, 2, 0x8000, 0x8001, 0x12345678, OXEL_FALSE,
                                              OXEL_FALSE, OXEL_FALSE, 14);
    ASSERT_EQ(ext, 0);
    EXPECT_EQ(entry(ext)->usi, PN_DIAG_USI_CHAN_EXT);
    EXPECT_EQ(entry(ext)->extChanAddValue, 0x12345678u);
    // An alarm is asked for here, but the values equal those stored, so there is nothing to
    // report.
    EXPECT_EQ(PN_diagExtChanDiagUpdate(mpPnio, 0, 0x8001, 0x12345678, OXEL_TRUE), IOD_OK);
    EXPECT_EQ(entry(ext)->alarmType, 0) << "unchanged values ask for no alarm";
    EXPECT_EQ(PN_diagExtChanDiagUpdate(mpPnio, 0, 0x8002, 7, OXEL_FALSE), IOD_OK);
    EXPECT_EQ(entry(ext)->extChanErrType, 0x8002);
    EXPECT_EQ(entry(ext)->extChanAddValue, 7u);

    // Manufacturer data go behind the maintenance item and the USI, where
    // the alarm takes user data from; at most numDiagDataSizeMax - 16 bytes.
    Bytes data(12);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<uint8_t>(0xA0 + i);
    }
    // The limit is exact: 13 bytes are refused and 12 are accepted below.
    EXPECT_EQ(PN_diagGenDiagAdd(mpPnio, 0, 1, 1, 3, 0x1234, 13, data.data(), OXEL_FALSE, OXEL_FALSE, OXEL_FALSE), -1);
    // A null pointer is refused when a length is given; with length 0 it is accepted, as other
    // tests here use it.
    EXPECT_EQ(PN_diagGenDiagAdd(mpPnio, 0, 1, 1, 3, 0x1234, 1, nullptr, OXEL_FALSE, OXEL_FALSE, OXEL_FALSE), -1);
    const int32_t gen =
        PN_diagGenDiagAdd(mpPnio, 0, 1, 1, 3, 0x1234, 12, data.data(), OXEL_FALSE, OXEL_FALSE, OXEL_FALSE);
    // Handle 1 follows directly on 0, so the two refused calls took no entry.
    ASSERT_EQ(gen, 1);
    EXPECT_EQ(entry(gen)->usi, 0x1234);
    EXPECT_EQ(entry(gen)->dataLen, 12);
    EXPECT_EQ(entry(gen)->chanErrType, 0);
    // The first 16 bytes of the buffer stay reserved for what the alarm puts in front, so the user
    // data start at offset 16.
    EXPECT_EQ(Bytes(entry(gen)->pData + 16, entry(gen)->pData + 28), data);
}

TEST_F(PnDiag, ClearSubslotAndCounts)
{
    ASSERT_EQ(chan(1, 1, 1), 0);
    ASSERT_EQ(chan(2, 1, 1), 1);
    ASSERT_EQ(chan(1, 2, 1), 2);
    EXPECT_EQ(PN_diagBufferNumOfUsed(mpPnio, 0, 1, 1), 2u);
    EXPECT_EQ(PN_diagBufferNumOfUsed(mpPnio, 0, 2, 1), 1u);
    // The walk goes by handle and not by location: after an entry of slot 1 comes one of slot 2.
    EXPECT_EQ(PN_diagGetNextEntry(mpPnio, 0), 1);
    PN_diagClearSubSlot(mpPnio, 0, 1, 1);
    EXPECT_EQ(PN_diagBufferNumOfUsed(mpPnio, 0, 1, 1), 0u);
    // Clearing (1, 1) freed handles 0 and 2, so handle 1 is now both the first and the last one in
    // use.
    EXPECT_EQ(PN_diagGetFirstEntry(mpPnio), 1);
    EXPECT_EQ(PN_diagGetNextEntry(mpPnio, 1), PN_DIAG_HANDLE_ERR);
}

TEST_F(PnDiag, StringCompare)
{
    const uint8_t a[] = {'a', 'b'};
    const uint8_t b[] = {'a', 'c'};
    EXPECT_EQ(PN_diagStrCmp(2, a, 2, a), OXEL_TRUE);
    EXPECT_EQ(PN_diagStrCmp(2, a, 2, b), OXEL_FALSE);
    EXPECT_EQ(PN_diagStrCmp(1, a, 2, a), OXEL_FALSE);
    // With two lengths of 0 the strings are equal, even if one pointer is null and the other is
    // not.
    EXPECT_EQ(PN_diagStrCmp(0, nullptr, 0, a), OXEL_TRUE);
}

// ---------------------------------------------------------------------------
// Alarms without a ready relation, and what the table tells others

TEST_F(PnDiag, AlarmsWithoutAReadyRelation)
{
    // Kept diagnosis: the alarm is dropped, the entry stays and shows.
    const int32_t hdl = chan(1, 1, 0x11, OXEL_FALSE, OXEL_FALSE, OXEL_TRUE);
    ASSERT_EQ(hdl, 0);
    EXPECT_EQ(entry(hdl)->flgSendAlarm, OXEL_FALSE);
    EXPECT_EQ(entry(hdl)->alarmType, PN_ALARM_TYPE_DIAG);
    uint16_t state = 0;
    // The dropped alarm does not hide the entry: its alarm is no longer pending, so it counts as
    // diagnosis of the submodule.
    EXPECT_EQ(PN_diagAvail(mpPnio, 0, 1, 1, &state), IOD_DIAG_AVAIL);
    EXPECT_EQ(state, 0x0040);
    EXPECT_EQ(PN_diagAvail(mpPnio, 0, 2, 1, &state), IOD_OK);
    EXPECT_EQ(state, 0);

    // One-shot alarms are dropped and their entries freed, whatever stops them.
    AR_T notReady = pnTestExpAr(2, 0x70);
    struct Case {
        const char* name;
        AR_T* pOwner;
    };
    // In both cases the outcome has to be the same: a caller learns that the alarm was dropped,
    // and the table is left as it was.
    const Case cases[] = {{"no relation", nullptr}, {"a relation without endpoint, not ready", &notReady}};
    for (const Case& c : cases) {
        own(c.pOwner, 2, 1);
        EXPECT_EQ(PN_diagSendProcessAlarm(mpPnio, 0, 2, 1, 0x10, 4, reinterpret_cast<const uint8_t*>("abcd")),
                  IOD_OK_ALARM_DROPPED)
            << c.name;
        EXPECT_EQ(PN_diagSendModuleAlarmHelper(mpPnio, 0, 2, 1, 1), IOD_OK_ALARM_DROPPED) << c.name;
        EXPECT_EQ(PN_diagSendModuleAlarmHelper(mpPnio, 0, 2, 1, 0), IOD_OK_ALARM_DROPPED) << c.name;
        EXPECT_EQ(PN_diagSendIoxsAlarmHelper(mpPnio, 0, 2, 1), IOD_OK_ALARM_DROPPED) << c.name;
        // Without this release, alarms that nobody receives would fill the table until further
        // diagnoses are refused.
        EXPECT_EQ(PN_diagBufferNumOfUsed(mpPnio, 0, 2, 1), 0u) << c.name;
    }
    // Ready but without an alarm endpoint (a Connect without AlarmCRBlockReq).
    notReady.flgAppReady = OXEL_TRUE;
    // Subslot (2, 1) still belongs to notReady from the last round of the loop, so setting its
    // flag is enough to reach the check for the endpoint.
    EXPECT_EQ(PN_diagSendModuleAlarmHelper(mpPnio, 0, 2, 1, 1), IOD_OK_ALARM_DROPPED);

    // Removal with alarm: the transient entry goes with its dropped alarm.
    EXPECT_EQ(PN_diagChanDiagRemove(mpPnio, 0, OXEL_TRUE), IOD_OK);
    EXPECT_EQ(entry(0), nullptr);
}

TEST_F(PnDiag, FrozenAlarmsStayPending)
{
    own(&mAr, 1, 1);
    mAr.flgAppReady = OXEL_TRUE;
    mAr.flgAlarmFreeze = OXEL_TRUE;
    const int32_t a = chan(1, 1, 0x11, OXEL_FALSE, OXEL_FALSE, OXEL_TRUE);
    const int32_t b = chan(1, 2, 0x12, OXEL_FALSE, OXEL_FALSE, OXEL_TRUE);
    // Gets handle 2. The result is IOD_OK and not IOD_OK_ALARM_DROPPED, because a frozen relation
    // keeps the alarm for later.
    EXPECT_EQ(PN_diagSendProcessAlarm(mpPnio, 0, 1, 1, 0x10, 0, nullptr), IOD_OK);
    for (const int32_t h : {a, b, int32_t{2}}) {
        ASSERT_NE(entry(h), nullptr) << h;
        EXPECT_EQ(entry(h)->flgSendAlarm, OXEL_TRUE) << h;
    }
    EXPECT_EQ(entry(2)->prio, PN_ALARM_PRIO_HIGH);
    EXPECT_EQ(entry(2)->alarmType, PN_ALARM_TYPE_PROCESS);
    // Entries whose alarm is pending do not count as the submodule's diagnosis yet.
    uint16_t state = 0xFFFF;
    EXPECT_EQ(PN_diagAvail(mpPnio, 0, 1, 1, &state), IOD_OK);
    EXPECT_EQ(state, 0);
    // Sending by hand does not get past the freeze: the call succeeds, but the alarm stays
    // pending.
    EXPECT_EQ(PN_diagAlarmSend(mpPnio, static_cast<PN_DIAG_HANDLE_T>(a)), IOD_OK);
    EXPECT_EQ(entry(a)->flgSendAlarm, OXEL_TRUE);

    // Unfrozen without an endpoint: the trigger walks the pending ones in
    // handle order; each is dropped, none holds up the next.
    mAr.flgAlarmFreeze = OXEL_FALSE;
    PN_diagTriggerAlarm(mpPnio);
    // A dropped alarm clears only the flag of a diagnosis entry, which stays in the table. The
    // process alarm with handle 2 has no diagnosis behind it, so its entry is freed.
    EXPECT_EQ(entry(a)->flgSendAlarm, OXEL_FALSE);
    EXPECT_EQ(entry(b)->flgSendAlarm, OXEL_FALSE);
    EXPECT_EQ(entry(2), nullptr);
}

TEST_F(PnDiag, StationProblemIndicator)
{
    EXPECT_EQ(PN_crtStationProblemIndicatorGet(mpPnio), OXEL_FALSE);
    const int32_t maint = chan(1, 1, 1, OXEL_TRUE);
    EXPECT_EQ(PN_crtStationProblemIndicatorGet(mpPnio), OXEL_FALSE) << "maintenance is no problem";
    const int32_t fault = chan(1, 1, 2);
    EXPECT_EQ(PN_crtStationProblemIndicatorGet(mpPnio), OXEL_TRUE);
    const int32_t fault2 = PN_diagExtChanDiagAdd(mpPnio, 0, 2, 1, 1, 2, 3, 4, OXEL_FALSE, OXEL_FALSE, OXEL_FALSE, 1);
    // Removing one of two faults must not clear the indicator; the extended entry on (2, 1) still
    // holds it.
    ASSERT_EQ(PN_diagChanDiagRemove(mpPnio, static_cast<uint16_t>(fault), OXEL_FALSE), IOD_OK);
    EXPECT_EQ(PN_crtStationProblemIndicatorGet(mpPnio), OXEL_TRUE);
    // A removal whose alarm is pending changes it only when the entry goes.
    own(&mAr, 2, 1);
    mAr.flgAppReady = OXEL_TRUE;
    mAr.flgAlarmFreeze = OXEL_TRUE;
    ASSERT_EQ(PN_diagChanDiagRemove(mpPnio, static_cast<uint16_t>(fault2), OXEL_TRUE), IOD_OK);
    ASSERT_NE(entry(fault2), nullptr);
    // 0x1800 masks the specifier. 0x1000 means that the diagnosis disappears and no other is left
    // on the subslot; with others left it would be 0x1800, as the next test shows.
    EXPECT_EQ(entry(fault2)->chanProp & 0x1800, 0x1000);
    EXPECT_EQ(entry(fault2)->alarmType, PN_ALARM_TYPE_DIAG_DISAPPEAR);
    EXPECT_EQ(PN_crtStationProblemIndicatorGet(mpPnio), OXEL_TRUE);
    mAr.flgAlarmFreeze = OXEL_FALSE;
    mAr.flgAppReady = OXEL_FALSE;
    // The relation is neither frozen nor ready now, so the pending alarm is dropped. That frees
    // the entry and brings the indicator up to date; only the maintenance entry remains, and it
    // does not count.
    PN_diagTriggerAlarm(mpPnio);
    EXPECT_EQ(entry(fault2), nullptr);
    EXPECT_EQ(PN_crtStationProblemIndicatorGet(mpPnio), OXEL_FALSE);
    EXPECT_NE(entry(maint), nullptr);
}

TEST_F(PnDiag, RemovalSpecifierAndPortDataType)
{
    own(&mAr, 1, 1);
    mAr.flgAppReady = OXEL_TRUE;
    mAr.flgAlarmFreeze = OXEL_TRUE;
    // Handles a and b are added without an alarm, so neither is pending when the removal begins.
    const int32_t a = chan(1, 1, 1);
    const int32_t b = chan(1, 1, 2);
    const int32_t pd = PN_diagExtChanDiagAdd(mpPnio, 0, 1, 1, 0x8000, 0x8000, 0x8001, 0, OXEL_FALSE, OXEL_FALSE,
                                             OXEL_TRUE, 14);
    ASSERT_EQ(PN_diagChanDiagRemove(mpPnio, static_cast<uint16_t>(a), OXEL_TRUE), IOD_OK);
    // Subslot (1, 1) still has b and pd, so the specifier says "disappears, others remain"
    // (0x1800) instead of 0x1000.
    EXPECT_EQ(entry(a)->chanProp & 0x1800, 0x1800) << "others remain";
    EXPECT_EQ(entry(a)->flgAse, OXEL_FALSE);
    EXPECT_EQ(entry(a)->fillChanData, FILL_CHAN_DIAG_DATA) << "added without alarm, removed with one";
    ASSERT_EQ(PN_diagChanDiagRemove(mpPnio, static_cast<uint16_t>(pd), OXEL_TRUE), IOD_OK);
    // The last argument given on adding, 14 here, decides which alarm the removal raises; the
    // extended entry added with 1 in the test above gives PN_ALARM_TYPE_DIAG_DISAPPEAR.
    EXPECT_EQ(entry(pd)->alarmType, PN_ALARM_TYPE_PD_CHG_NOTIFY_DISAPPEAR);
    EXPECT_EQ(entry(pd)->fillChanData, FILL_EXT_CHAN_DIAG_DATA);
    (void)b;
}

TEST_F(PnDiag, AlarmSpecifierAndMaintenanceStatus)
{
    own(&mAr, 1, 1);
    own(&mAr, 0, 1);
    own(&mOther, 2, 1);
    struct Step {
        const char* name;
        uint16_t slot;
        uint16_t subslot;
        uint16_t usi;       // 0x8000 channel, 0x8002 extended, else manufacturer
        OXEL_BOOL_T req;
        OXEL_BOOL_T dem;
        uint16_t specOf1x1;      // PN_diagAlarmSpec of the first entry (1, 1) for mAr, after the step
        uint16_t specOf2x1;      // of an entry on (2, 1) for mAr
        uint32_t maintOf1x1;
    };
    // Entries pile up from step to step. 0x8000 says that the relation has a fault, 0x2000 that
    // the submodule has one, 0x0800 that it is a channel fault and 0x1000 that there is a
    // manufacturer fault. After the second step (1, 1) gives 0x8000 + 0x2000 + 0x0800 = 0xA800,
    // and the manufacturer fault raises this to 0xB800. Maintenance status counts 1 for required
    // and 2 for demanded, so the last step ends at 3.
    const Step steps[] = {
        {"maintenance only", 1, 1, 0x8000, OXEL_TRUE, OXEL_FALSE, 0x0000, 0x0000, 1},
        {"a fault on (1, 1)", 1, 1, 0x8000, OXEL_FALSE, OXEL_FALSE, 0xA800, 0x8000, 1},
        {"a manufacturer fault on (1, 1)", 1, 1, 0x0010, OXEL_FALSE, OXEL_FALSE, 0xB800, 0x8000, 1},
        {"demanded on (0, 1)", 0, 1, 0x8002, OXEL_FALSE, OXEL_TRUE, 0xB800, 0x8000, 1},
        {"a fault of the other relation's (2, 1)", 2, 1, 0x8002, OXEL_FALSE, OXEL_FALSE, 0xB800, 0xA800, 1},
        {"demanded on (1, 1)", 1, 1, 0x8000, OXEL_FALSE, OXEL_TRUE, 0xB800, 0xA800, 3},
    };
    int32_t first = -1;
    for (const Step& s : steps) {
        const int32_t hdl =
            (s.usi == 0x8000)   ? PN_diagChanDiagAdd(mpPnio, 0, s.slot, s.subslot, 1, 2, s.req, s.dem, OXEL_FALSE)
            : (s.usi == 0x8002) ? PN_diagExtChanDiagAdd(mpPnio, 0, s.slot, s.subslot, 1, 2, 3, 4, s.req, s.dem,
                                                        OXEL_FALSE, 1)
                                : PN_diagGenDiagAdd(mpPnio, 0, s.slot, s.subslot, 1, s.usi, 0, nullptr, s.req, s.dem,
                                                    OXEL_FALSE);
        ASSERT_GE(hdl, 0) << s.name;
        // Keeps the handle of the maintenance entry from the first step. The specifier asked for
        // it later reports faults all the same, because it describes the subslot and the relation
        // and not this one entry.
        first = (first < 0) ? hdl : first;
        EXPECT_EQ(PN_diagAlarmSpec(mpPnio, static_cast<PN_DIAG_HANDLE_T>(first), &mAr), s.specOf1x1) << s.name;
        if (s.slot == 2) {
            // The other relation's entry on (2, 1), judged for mAr and for its owner.
            EXPECT_EQ(PN_diagAlarmSpec(mpPnio, static_cast<PN_DIAG_HANDLE_T>(hdl), &mAr), s.specOf2x1) << s.name;
            EXPECT_EQ(PN_diagAlarmSpec(mpPnio, static_cast<PN_DIAG_HANDLE_T>(hdl), &mOther), 0xA800) << s.name;
        }
        // A handle of -1 asks for the subslot's status without tying it to the alarm of one
        // particular entry.
        EXPECT_EQ(PN_diagMaintStatus(mpPnio, mAr.arUUID, -1, 0, 1, 1), s.maintOf1x1) << s.name;
    }
    // The demanded entry on (0, 1) counts only there: the status of one subslot does not mix with
    // that of another, even within one relation.
    EXPECT_EQ(PN_diagMaintStatus(mpPnio, mAr.arUUID, -1, 0, 0, 1), 2u);
    EXPECT_EQ(PN_diagAlarmSpec(mpPnio, 19, &mAr), 0) << "no entry for the handle";

    // A disappearing entry has no maintenance bits left, for its own alarm
    // as for any other of the subslot.
    mAr.flgAppReady = OXEL_TRUE;
    mAr.flgAlarmFreeze = OXEL_TRUE;
    // The six steps took handles 0 to 5, so this is the entry that made maintenance demanded on
    // (1, 1).
    const int32_t last = 5;
    ASSERT_EQ(PN_diagChanDiagRemove(mpPnio, last, OXEL_TRUE), IOD_OK);
    // Once that entry is on its way out, the 2 for demanded goes and 3 falls to 1, the required
    // entry of the first step.
    EXPECT_EQ(PN_diagMaintStatus(mpPnio, mAr.arUUID, last, 0, 1, 1), 1u);
    EXPECT_EQ(PN_diagMaintStatus(mpPnio, mAr.arUUID, -1, 0, 1, 1), 1u);
}

// ---------------------------------------------------------------------------
// Diagnosis and maintenance records

TEST_F(PnDiag, RecordsAreEmptyWithoutEntries)
{
    for (const uint16_t idx : {0x800A, 0x800B, 0x800C, 0x8010, 0x8011, 0x8012, 0x8013, 0xC00A, 0xC013, 0xE00A,
                               0xE00C, 0xF00A, 0xF012, 0xF80C}) {
        ERROR_STATUS_T st{};
        // Preset to an error, so that the IOD_OK below can only come from the read. Having nothing
        // to report is a success with length 0.
        IOD_STATUS_T res = IOD_GEN_ERR;
        EXPECT_TRUE(read(idx, 1, 1, nullptr, 1024, &st, &res).empty()) << std::hex << idx;
        EXPECT_EQ(res, IOD_OK) << std::hex << idx;
    }
}

TEST_F(PnDiag, ChannelEntriesOfOneSubslotShareABlock)
{
    ASSERT_EQ(chan(1, 1, 0x11), 0);
    ASSERT_EQ(chan(1, 2, 0x12), 1);
    // Entries with the same subslot and the same USI are collected in one block, in handle order,
    // under a single header.
    const Bytes two = diagBlock(0, 1, 1, 0x8000, {{1, 0x2807, 0x11}, {2, 0x2807, 0x12}});
    EXPECT_EQ(read(0x800A), two);
    EXPECT_EQ(read(0x800A, 2, 1), Bytes{});
    ASSERT_EQ(PN_diagChanDiagRemove(mpPnio, 1, OXEL_FALSE), IOD_OK);
    // With one element left the block also loses its accumulative bit, so its properties go from
    // 0x0900 back to 0x0800.
    EXPECT_EQ(read(0x800A), diagBlock(0, 1, 1, 0x8000, {{1, 0x2807, 0x11}}));
}

TEST_F(PnDiag, RangesDepthsAndMaintenanceFilters)
{
    own(&mAr, 1, 1);
    own(&mOther, 2, 1);
    ASSERT_EQ(chan(1, 1, 0x11), 0);                                  // fault (1, 1)
    ASSERT_EQ(PN_diagExtChanDiagAdd(mpPnio, 0, 1, 1, 0x8000, 0x8000, 0x8001, 0x00000010, OXEL_FALSE, OXEL_FALSE,
                                    OXEL_FALSE, 14),
              1);                                                    // extended (1, 1)
    ASSERT_EQ(chan(2, 5, 0x21, OXEL_TRUE), 2);                       // required (2, 1)
    ASSERT_EQ(chan(2, 6, 0x22, OXEL_FALSE, OXEL_TRUE), 3);           // demanded (2, 1)
    ASSERT_EQ(chan(2, 7, 0x23, OXEL_TRUE, OXEL_TRUE), 4);            // both (2, 1)
    ASSERT_EQ(PN_diagGenDiagAdd(mpPnio, 0, 1, 1, 9, 0x0042, 0, nullptr, OXEL_FALSE, OXEL_FALSE, OXEL_FALSE),
              5);                                                    // manufacturer (1, 1)
    ASSERT_EQ(chan(2, 8, 0x24), 6);                                  // fault (2, 1)

    const Bytes chan11 = diagBlock(0, 1, 1, 0x8000, {{1, 0x2807, 0x11}});
    const Bytes ext11 = diagBlock(0, 1, 1, 0x8002, {{0x8000, 0x2800, 0x8000, true, 0x8001, 0x10}});
    // The entry was added with USI 0x0042, but the record lists it in a manufacturer block with
    // USI 0 and error type 0.
    const Bytes manu11 = diagBlock(0, 1, 1, 0x0000, {{9, 0x2807, 0}});
    // Faults and maintenance entries of a subslot share one block in the diagnosis views; only the
    // maintenance records filter them.
    const Bytes chan21 = diagBlock(0, 2, 1, 0x8000,
                                   {{5, 0x4A07, 0x21}, {6, 0x4C07, 0x22}, {7, 0x4E07, 0x23}, {8, 0x4807, 0x24}});
    // Channel 7 has both maintenance bits set and therefore appears in neither of the two filtered
    // records.
    const Bytes req21 = diagBlock(0, 2, 1, 0x8000, {{5, 0x4A07, 0x21}});
    const Bytes dem21 = diagBlock(0, 2, 1, 0x8000, {{6, 0x4C07, 0x22}});
    struct Case {
        const char* name;
        uint16_t index;
        uint16_t slot;
        uint16_t subslot;
        Bytes record;
    };
    // The index sets the depth: 0x80xx for a subslot, 0xC0xx for a slot, 0xE0xx for the reader's
    // relation, 0xF0xx for an API and 0xF80C for the device. Blocks are sorted by kind first and
    // by location second: channel blocks of the subslots in view, then extended ones, then
    // manufacturer ones. That is why chan21 comes before ext11 in the device view.
    const Case cases[] = {
        {"subslot, channel diagnosis", 0x800A, 1, 1, pnTestCat({chan11, ext11})},
        {"subslot, all diagnosis", 0x800B, 1, 1, pnTestCat({chan11, ext11, manu11})},
        {"subslot, all", 0x800C, 1, 1, pnTestCat({chan11, ext11, manu11})},
        {"slot of the second relation", 0xC00A, 2, 1, chan21},
        {"maintenance required: exactly the required bit", 0x8010, 2, 1, req21},
        {"maintenance demanded: exactly the demanded bit", 0x8011, 2, 1, dem21},
        {"required, all", 0x8012, 2, 1, req21},
        {"demanded, all", 0xC013, 2, 1, dem21},
        {"required on a subslot of faults only", 0x8010, 1, 1, {}},
        {"the reader's relation", 0xE00C, 0, 0, pnTestCat({chan11, ext11, manu11})},
        {"API", 0xF00A, 0, 0, pnTestCat({chan11, chan21, ext11})},
        {"device", 0xF80C, 0, 0, pnTestCat({chan11, chan21, ext11, manu11})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.index, c.slot, c.subslot), c.record) << c.name;
    }
    // The other relation sees its own; a UUID of no relation sees nothing.
    EXPECT_EQ(read(0xE00A, 0, 0, mOther.arUUID), chan21);
    // An unknown UUID is not an error for the reader; the record is simply empty.
    const uint8_t nobody[16] = {0x99};
    EXPECT_EQ(read(0xE00A, 0, 0, nobody), Bytes{});
}

// What the port-data diagnosis adds for a MAU type mismatch (extended
// channel diagnosis 0x8000/0x8001 on the port subslot): one block of the
// range 0x8002 with one 12-byte element, in the device's view as in the
// port subslot's.
TEST_F(PnDiag, PortDataDiagnosisInTheRecords)
{
    const uint16_t port = mpPnio->pCfg->idSubslotPort;
    ASSERT_EQ(PN_diagExtChanDiagAdd(mpPnio, 0, 0, port, 0x8000, 0x8000, 0x8001, 0x00000010, OXEL_FALSE, OXEL_FALSE,
                                    OXEL_TRUE, 14),
              0);
    // The properties are the bare 0x0800: the port submodule has no IO data to give a direction,
    // and channel 0x8000 has no data type. The alarm asked for was dropped for want of an owner,
    // so the entry is listed at once.
    const Bytes block = diagBlock(0, 0, port, 0x8002, {{0x8000, 0x0800, 0x8000, true, 0x8001, 0x10}});
    EXPECT_EQ(block.size(), 32u);
    EXPECT_EQ(read(0xF80C, 0, 0), block);
    EXPECT_EQ(read(0x800A, 0, port), block);
    EXPECT_EQ(read(0x800A, 1, 1), Bytes{});
}

TEST_F(PnDiag, DisappearingAndPendingEntries)
{
    own(&mAr, 1, 1);
    mAr.flgAppReady = OXEL_TRUE;
    mAr.flgAlarmFreeze = OXEL_TRUE;
    ASSERT_EQ(chan(1, 1, 0x11), 0);
    ASSERT_EQ(PN_diagChanDiagRemove(mpPnio, 0, OXEL_TRUE), IOD_OK);
    // The frozen alarm keeps the removed entry in the table; without it the check below would pass
    // merely because the entry was gone.
    ASSERT_NE(entry(0), nullptr);
    EXPECT_EQ(read(0x800A), Bytes{}) << "an entry whose specifier is disappears is not listed";
    // Nor a removed manufacturer fault (no maintenance bits) in the views of
    // the manufacturer range, whatever their depth.
    ASSERT_EQ(PN_diagGenDiagAdd(mpPnio, 0, 1, 1, 9, 0x0042, 0, nullptr, OXEL_FALSE, OXEL_FALSE, OXEL_FALSE), 1);
    ASSERT_EQ(PN_diagChanDiagRemove(mpPnio, 1, OXEL_TRUE), IOD_OK);
    ASSERT_NE(entry(1), nullptr);
    EXPECT_EQ(entry(1)->flgSendAlarm, OXEL_TRUE);
    // Two removed entries are waiting at this point, a channel fault and a manufacturer fault, so
    // these views have to leave out both.
    for (const uint16_t idx : {0x800B, 0x800C, 0xC00B, 0xC00C, 0xE00B, 0xE00C, 0xF00B, 0xF00C, 0xF80C}) {
        EXPECT_EQ(read(idx), Bytes{}) << std::hex << idx;
    }
    // A pending plug alarm carries USI 0 and no maintenance bits: it is
    // listed in the manufacturer range of the views that include it.
    ASSERT_EQ(PN_diagSendModuleAlarmHelper(mpPnio, 0, 1, 1, 1), IOD_OK);
    // The plug alarm has no channel USI, so the view limited to channel diagnosis still shows
    // nothing.
    EXPECT_EQ(read(0x800A), Bytes{});
    EXPECT_EQ(read(0x800C), diagBlock(0, 1, 1, 0x0000, {{0, 0, 0}}));
    EXPECT_EQ(read(0xF80C), diagBlock(0, 1, 1, 0x0000, {{0, 0, 0}}));
}

TEST_F(PnDiag, RecordThatDoesNotFitTheAnswer)
{
    ASSERT_EQ(chan(1, 1, 0x11), 0);
    ASSERT_EQ(chan(1, 2, 0x12), 1);
    // One block with two channel elements: 20 + 2 * 6 = 32 bytes.
    const size_t size = read(0xF80C, 0, 0).size();
    ASSERT_EQ(size, 32u);
    EXPECT_EQ(read(0xF80C, 0, 0, nullptr, size).size(), size) << "an exact fit";
    ERROR_STATUS_T st{};
    IOD_STATUS_T res = IOD_OK;
    // One byte short is enough to refuse the whole record; blocks are not cut off at the end of
    // the answer.
    EXPECT_TRUE(read(0xF80C, 0, 0, nullptr, size - 1, &st, &res).empty());
    EXPECT_EQ(res, IOD_ERROR_SET);
    EXPECT_EQ(st.errorCode, 0xDE);
    EXPECT_EQ(st.errorDecode, 0x80);
    EXPECT_EQ(st.errorCode1, 0xB7);
    EXPECT_EQ(st.errorCode2, 0);
}

// ---------------------------------------------------------------------------
// Logbook

Bytes logEntry(uint64_t ts, uint8_t uuidFirst, ERROR_STATUS_T st, uint32_t detail)
{
    // An entry has 32 bytes: 8 for the time, 16 for the UUID, 4 for the status and 4 for the
    // detail. The UUID counts up from uuidFirst exactly as add() builds it.
    Bytes b;
    put64(b, ts);
    for (uint8_t i = 0; i < 16; i++) {
        b.push_back(static_cast<uint8_t>(uuidFirst + i));
    }
    b.push_back(st.errorCode);
    b.push_back(st.errorDecode);
    b.push_back(st.errorCode1);
    b.push_back(st.errorCode2);
    pnTestPut32(b, detail);
    return b;
}

// A record has 16 bytes before its entries: the block header, the current time and the number of
// entries. With one entry that makes 48 bytes and a block length of 44.
Bytes logRecord(uint64_t now, const std::vector<Bytes>& entries)
{
    Bytes b = pnTestBlockHeader(0x0019, static_cast<uint16_t>(16 + 32 * entries.size() - 4));
    put64(b, now);
    pnTestPut16(b, static_cast<uint16_t>(entries.size()));
    for (const Bytes& e : entries) {
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

class PnLogBook : public PnDiag {
protected:
    // Even an empty logbook gives 16 bytes, so an empty result here means that the read failed.
    Bytes log(size_t room = 512, ERROR_STATUS_T* pSt = nullptr)
    {
        Bytes buf(room, 0xEE);
        uint16_t len = 0;
        ERROR_STATUS_T st{};
        if (PN_recRdLogBookData(mpPnio, buf, &len, &st) != IOD_OK) {
            if (pSt != nullptr) {
                *pSt = st;
            }
            return {};
        }
        buf.resize(len);
        return buf;
    }
    // Logs at the time held in gNow, so set that before calling.
    void add(uint8_t uuidFirst, ERROR_STATUS_T st, uint32_t detail = 0)
    {
        Bytes uuid(16);
        for (uint8_t i = 0; i < 16; i++) {
            uuid[i] = static_cast<uint8_t>(uuidFirst + i);
        }
        PN_recRdLogBookAddEntry(mpPnio, uuid.data(), &st, detail);
    }
};

TEST_F(PnLogBook, EmptyThenARingOfFour)
{
    // Larger than 32 bits, so that both words of the time stamp are checked.
    gNow = 0x0000000100000000ull + 5;
    EXPECT_EQ(log(), logRecord(gNow, {}));
    EXPECT_EQ(log().size(), 16u);

    const ERROR_STATUS_T ok{};
    const ERROR_STATUS_T bad{0xDB, 0x81, 0x04, 0x08};
    std::vector<Bytes> events;
    for (uint8_t i = 0; i < 5; i++) {
        gNow = 1000 + 100 * i;
        // Successful and failed results alternate, since both are logged and neither may be
        // skipped.
        const ERROR_STATUS_T& st = (i % 2 == 0) ? ok : bad;
        add(static_cast<uint8_t>(0x10 * (i + 1)), st, i);
        events.push_back(logEntry(gNow, static_cast<uint8_t>(0x10 * (i + 1)), st, i));
        if (i == 0) {
            // The clock moves on between logging and reading: the record carries the time of the
            // read, 1050, while the entry keeps its 1000.
            gNow = 1050;
            EXPECT_EQ(log(), logRecord(1050, {events[0]}));
        }
    }
    gNow = 2000;
    // Slot 0 holds the fifth event, slots 1 to 3 the second to fourth.
    EXPECT_EQ(log(), logRecord(2000, {events[4], events[1], events[2], events[3]}));
    // The count stops at the size of the ring; the fifth event replaced the first one without
    // raising it.
    EXPECT_EQ(mpPnio->recLog.cntLogEntries, 4);

    // A restart of the record service starts again at slot 0 and keeps the count.
    ASSERT_EQ(PN_recRdLogBookDataInit(mpPnio), IOD_OK);
    gNow = 3000;
    add(0x60, ok);
    // The new entry has overwritten the fifth event in slot 0. The other three are still listed,
    // because the restart reset only the write position.
    EXPECT_EQ(log(), logRecord(3000, {logEntry(3000, 0x60, ok, 0), events[1], events[2], events[3]}));
}

TEST_F(PnLogBook, RecordThatDoesNotFit)
{
    add(0x10, ERROR_STATUS_T{});
    // 16 bytes in front and 32 for the single entry fit exactly; with 47 the read fails and gives
    // no shortened list.
    EXPECT_EQ(log(48).size(), 48u);
    ERROR_STATUS_T st{};
    EXPECT_TRUE(log(47, &st).empty());
    EXPECT_EQ(st.errorCode, 0xDE);
    EXPECT_EQ(st.errorCode1, 0xB7);
}

} // namespace
