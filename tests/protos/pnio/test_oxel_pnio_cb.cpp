/*
 * Checks the adapter between the stack's events and an application's callback: how status values
 * translate in each direction, and what oxel_pnioCbWrap passes on, converts or holds back. The
 * wrapper is called directly on a bare instance linked to a handle, so no stack has to run. The
 * event tests mostly fill an IOD_CALLBACK_T, call the wrapper, then compare its result and what
 * applCb recorded in gSeen. gAnswer sets what applCb returns. Both globals outlive a test, so the
 * fixture resets them before each one.
 */
#include "pn_includes.h"
#include "pn_alarm.h"
#include "pn_oxel.h"
#include "pn_pnio.h"

#include "pn_test_support.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(OxelPnioResToPnio, ApplicationStatusesAsStackResults)
{
    struct Case {
        OXEL_STATUS_T in;
        IOD_STATUS_T out;
    };
    // OXEL_ERR_PARAM and OXEL_ERROR have no counterpart of their own and share IOD_GEN_ERR. The
    // last two rows do the same for success: 1 and 0x7FFFFFFF, the largest value with the top bit
    // clear, both become IOD_OK.
    const Case cases[] = {
        {OXEL_OK, IOD_OK},
        // A success variant but an answer later: must not collapse to IOD_OK.
        {OXEL_OK_DELAYED, PN_OK_DELAYED},
        {OXEL_OK_SUPPORTED, IOD_INDEX_SUPPORTED_OK},
        {OXEL_ERR_NOT_FOUND, IOD_NOT_FOUND},
        {OXEL_ERR_PARAM, IOD_GEN_ERR},
        {OXEL_ERROR, IOD_GEN_ERR},
        {1, IOD_OK},
        {0x7FFFFFFFu, IOD_OK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oxel_pnioResToPnio(c.in), c.out) << std::hex << c.in;
    }
    // The table compares by name and would still pass if a constant changed, so the numbers
    // themselves are pinned here.
    EXPECT_EQ(PN_OK_DELAYED, 253u);
    EXPECT_EQ(IOD_NOT_FOUND, 229u);
    EXPECT_EQ(IOD_GEN_ERR, 100u);
    EXPECT_EQ(IOD_INDEX_SUPPORTED_OK, 2u);
}

TEST(OxelPnioResToOxel, StackResultsAsApplicationStatuses)
{
    struct Case {
        IOD_STATUS_T in;
        OXEL_STATUS_T out;
    };
    // Low bits show the or: 2 becomes 3 and 126 (0x7E) becomes 0x7F, while the odd 11 and 253 stay
    // as they are. Only 16 bits of the result survive, so 0x12345 ends in 0x2345. PN_OK_DELAYED
    // gets the top bit and reads as an error here, so a delayed answer does not survive a round
    // trip through both functions.
    const Case cases[] = {
        {IOD_OK, OXEL_OK},
        {IOD_INDEX_SUPPORTED_OK, 0x00300003u},
        {11, 0x0030000Bu},
        {IOD_OK_END_MARKER, 0x8030000Du},
        // The or with the offset makes 126 read 127 in the low bits.
        {126, 0x8030007Fu},
        {PN_OK_DELAYED, 0x803000FDu},
        {0x12345, 0x80302345u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oxel_pnioResToOxel(c.in), c.out) << c.in;
    }
}

// What the application callback saw, per call.
struct Seen {
    OXEL_PNIO_T* pPnio;
    OXEL_PNIO_CB_ID_T id;
    // Kept apart because data is zeroed in both cases: a null pointer and an all-zero record would
    // otherwise look the same.
    bool dataNull;
    // A shallow copy: pointers in it still lead to the caller's records and may dangle once the
    // call is over.
    OXEL_PNIO_CB_DATA_T data;
    // The alarm records, which live only during the call (packed: the tests
    // compare copies of their fields).
    OXEL_PNIO_ALARM_NOTIFY_T notify;
    OXEL_PNIO_ALARM_NOTIFY_ACK_T ack;
};
std::vector<Seen> gSeen;
OXEL_STATUS_T gAnswer = OXEL_OK;

OXEL_STATUS_T applCb(OXEL_PNIO_T* pPnio, OXEL_PNIO_CB_ID_T id, OXEL_PNIO_CB_DATA_T* pData)
{
    Seen s{pPnio, id, pData == nullptr, {}, {}, {}};
    if (pData != nullptr) {
        s.data = *pData;
        // The elements are unions, so the id decides whether element 2 is a pointer. Other tests
        // put plain numbers such as 0x102 there, which must not be followed.
        if (id == OXEL_PNIO_CB_ID_ALARM_NOTIFY && pData->data[2].pAlarmNotify != nullptr) {
            s.notify = *pData->data[2].pAlarmNotify;
        }
        if (id == OXEL_PNIO_CB_ID_ALARM_NOTIFY_ACK && pData->data[2].pAlarmNotifyAck != nullptr) {
            s.ack = *pData->data[2].pAlarmNotifyAck;
        }
    }
    gSeen.push_back(s);
    return gAnswer;
}

class OxelPnioCbWrap : public testing::Test {
protected:
    void SetUp() override
    {
        pnTestFrameworkUp();
        gSeen.clear();
        gAnswer = OXEL_OK;
        // The wrapper needs both links: the function to call and the handle to give it. googletest
        // builds a new fixture for each test, so changes to mInst do not carry over.
        mInst.oxel.oxel_pnioCb = applCb;
        mInst.oxel.pInstOxelPnio = &mPnio;
    }
    PN_INSTANCE_T mInst{};
    OXEL_PNIO_T mPnio{};
};

TEST_F(OxelPnioCbWrap, EventsWithoutApplicationIdAndNullInstance)
{
    // The data is null as well, yet the answer is IOD_NOT_FOUND: an id the application does not
    // know is reported as such.
    for (IOD_CALLBACK_ID_T id : {IOD_CB_FRAME_TRANSMIT, IOD_CB_NEW_IO_CR, IOD_CB_NEW_IO_DATA_OBJ, IOD_CB_ID_MAX}) {
        EXPECT_EQ(oxel_pnioCbWrap(&mInst, id, nullptr), IOD_NOT_FOUND) << id;
    }
    EXPECT_EQ(oxel_pnioCbWrap(nullptr, IOD_CB_INIT, nullptr), IOD_NULLPTR_ERR);
    EXPECT_TRUE(gSeen.empty());
}

TEST_F(OxelPnioCbWrap, InitReachesTheApplicationWithNullData)
{
    IOD_CALLBACK_T cb{};
    EXPECT_EQ(oxel_pnioCbWrap(&mInst, IOD_CB_INIT, &cb), IOD_OK);
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0].pPnio, &mPnio);
    EXPECT_EQ(gSeen[0].id, OXEL_PNIO_CB_ID_INIT);
    // The stack did pass a record, but the application gets null. This differs from events such as
    // IOD_CB_CONNECT_REQUEST below, which pass no elements but still hand over a zeroed record.
    EXPECT_TRUE(gSeen[0].dataNull);
}

TEST_F(OxelPnioCbWrap, ElementsPassedPerEvent)
{
    struct Case {
        IOD_CALLBACK_ID_T id;
        unsigned cnt; // elements passed; the rest stay zero
    };
    const Case cases[] = {
        {IOD_CB_BLINK, 2},           {IOD_CB_CONNECT_REQUEST, 0},   {IOD_CB_FACTORY_RESET, 0},
        {IOD_CB_IO_DATA_TIMEOUT, 0}, {IOD_CB_NET_IP_SET, 5},        {IOD_CB_RESET_TO_FACTORY, 1},
        {IOD_CB_STATION_NAME, 3},    {IOD_CB_LLDP_UPDATE, 1},       {IOD_CB_STATION_NAME_VERIFY, 3},
        {IOD_CB_NET_IP_SET_VERIFY, 4},
    };
    for (const Case& c : cases) {
        gSeen.clear();
        IOD_CALLBACK_T cb{};
        for (unsigned i = 0; i < IOD_CALLBACK_DATA_CNT; i++) {
            // Each position gets its own non-zero value, so a swapped or missing element shows.
            // With a count of 2 the application must see 0x100, 0x101 and then zeros.
            cb.data[i].u32 = 0x100u + i;
        }
        EXPECT_EQ(oxel_pnioCbWrap(&mInst, c.id, &cb), IOD_OK) << c.id;
        ASSERT_EQ(gSeen.size(), 1u) << c.id;
        EXPECT_EQ(static_cast<uint32_t>(gSeen[0].id), static_cast<uint32_t>(c.id));
        ASSERT_FALSE(gSeen[0].dataNull);
        for (unsigned i = 0; i < OXEL_PNIO_CB_DATA_CNT; i++) {
            EXPECT_EQ(gSeen[0].data.data[i].u32, i < c.cnt ? 0x100u + i : 0u) << c.id << " element " << i;
        }
    }
}

TEST_F(OxelPnioCbWrap, ApplicationAnswerIsTranslated)
{
    const struct {
        OXEL_STATUS_T answer;
        IOD_STATUS_T res;
    } cases[] = {
        {OXEL_OK_DELAYED, PN_OK_DELAYED},
        {OXEL_ERR_NOT_FOUND, IOD_NOT_FOUND},
        {OXEL_ERR_PARAM, IOD_GEN_ERR},
        {OXEL_OK_SUPPORTED, IOD_INDEX_SUPPORTED_OK},
    };
    for (const auto& c : cases) {
        gAnswer = c.answer;
        IOD_CALLBACK_T cb{};
        EXPECT_EQ(oxel_pnioCbWrap(&mInst, IOD_CB_STATION_NAME_VERIFY, &cb), c.res);
    }
}

TEST_F(OxelPnioCbWrap, NewIoDataNotPassedWhileCyclicOff)
{
    mInst.oxel.varFlgCyclic = OXEL_FALSE;
    IOD_CALLBACK_T cb{};
    // The stack is told IOD_OK, not an error, although the application never hears of the event.
    EXPECT_EQ(oxel_pnioCbWrap(&mInst, IOD_CB_NEW_IO_DATA, &cb), IOD_OK);
    EXPECT_TRUE(gSeen.empty());
}

TEST_F(OxelPnioCbWrap, AlarmEventsCopyTheRecords)
{
    AR_T ar{};
    ar.id = 1;
    const uint8_t user[3] = {7, 8, 9};
    // The low eleven bits of the specifier repeat the sequence number: 0xA805 gives 5 here, and
    // 0x0801 gives 1 in the acknowledgement.
    PN_ALARM_NOTIFY_T n{0x0002, 0x11223344, 5, 0x8001, 0x30, 0x31, 0xA805, 5, 3, user};
    PN_ALARM_NOTIFY_ACK_T a{0x0001, 0x55667788, 6, 7, 0x0801, 1, {0xDE, 0x80, 0xB0, 0x01}};

    IOD_CALLBACK_T cb{};
    cb.data[0].pAR = &ar;
    cb.data[1].u32 = 1;
    cb.data[2].pAlarmNotify = &n;
    EXPECT_EQ(oxel_pnioCbWrap(&mInst, IOD_CB_ALARM_NOTIFY, &cb), IOD_OK);
    cb.data[2].pAlarmNotifyAck = &a;
    EXPECT_EQ(oxel_pnioCbWrap(&mInst, IOD_CB_ALARM_NOTIFY_ACK, &cb), IOD_OK);
    // Clears the record pointer left in element 2, which the timeout check below expects to be
    // zero.
    cb = {};
    cb.data[0].pAR = &ar;
    cb.data[1].u16 = 0x7FFF;
    EXPECT_EQ(oxel_pnioCbWrap(&mInst, IOD_CB_ALARM_ACK_TIMEOUT, &cb), IOD_OK);
    ASSERT_EQ(gSeen.size(), 3u);

    const Seen& sn = gSeen[0];
    EXPECT_EQ(sn.data.data[0].idAr, 1u);
    EXPECT_EQ(sn.data.data[1].u16, 1);
    // The unary plus makes a temporary value: EXPECT_EQ takes its arguments by reference, which
    // cannot bind to a packed field.
    EXPECT_EQ(+sn.notify.typeAlarm, 2);
    EXPECT_EQ(+sn.notify.idApi, 0x11223344u);
    EXPECT_EQ(+sn.notify.idSlot, 5);
    EXPECT_EQ(+sn.notify.idSubslot, 0x8001);
    EXPECT_EQ(+sn.notify.idMod, 0x30u);
    EXPECT_EQ(+sn.notify.idSubmod, 0x31u);
    EXPECT_EQ(+sn.notify.specAlarm, 0xA805);
    EXPECT_EQ(+sn.notify.nrSeq, 5);
    EXPECT_EQ(sn.data.data[3].u32, 3u);
    // The user data is not copied: the application gets the stack's own pointer, with the length
    // in element 3.
    EXPECT_EQ(sn.data.data[4].pCu8, user);

    const Seen& sa = gSeen[1];
    EXPECT_EQ(sa.data.data[0].idAr, 1u);
    EXPECT_EQ(+sa.ack.typeAlarm, 1);
    EXPECT_EQ(+sa.ack.idApi, 0x55667788u);
    EXPECT_EQ(+sa.ack.idSlot, 6);
    EXPECT_EQ(+sa.ack.idSubslot, 7);
    EXPECT_EQ(+sa.ack.specAlarm, 0x0801);
    EXPECT_EQ(+sa.ack.nrSeq, 1);
    EXPECT_EQ(+sa.ack.status.code, 0xDE);
    EXPECT_EQ(+sa.ack.status.code2, 0x01);

    EXPECT_EQ(gSeen[2].data.data[0].idAr, 1u);
    EXPECT_EQ(gSeen[2].data.data[1].u16, 0x7FFF);
    EXPECT_EQ(gSeen[2].data.data[2].u32, 0u);

    // Without the AR or the record the application is not called.
    gSeen.clear();
    for (IOD_CALLBACK_ID_T id : {IOD_CB_ALARM_ACK_TIMEOUT, IOD_CB_ALARM_NOTIFY_ACK, IOD_CB_ALARM_NOTIFY}) {
        IOD_CALLBACK_T none{};
        EXPECT_EQ(oxel_pnioCbWrap(&mInst, id, &none), IOD_NULLPTR_ERR) << id;
        none.data[0].pAR = &ar;
        // The first call lacks the AR, this one only the record. A timeout carries no record, so
        // an AR is enough for it.
        if (id != IOD_CB_ALARM_ACK_TIMEOUT) {
            EXPECT_EQ(oxel_pnioCbWrap(&mInst, id, &none), IOD_NULLPTR_ERR) << id;
        }
    }
    EXPECT_TRUE(gSeen.empty());
}

TEST_F(OxelPnioCbWrap, RelationEventsPassTheArId)
{
    struct Case {
        IOD_CALLBACK_ID_T id;
        unsigned idxAr;
        unsigned cnt;       // elements passed
        // A bit mask by element index. For IOD_CB_READ_RECORD bits 0 and 6 are set, so of its ten
        // elements those two arrive as zero.
        uint32_t skip;      // of those, not passed
    };
    const Case cases[] = {
        {IOD_CB_APPL_READY, 0, 1, 0},
        {IOD_CB_CONNECT_FINISH, 0, 2, 0},
        {IOD_CB_CONNECT_REQUEST_EXP_START, 0, 1, 0},
        {IOD_CB_END_OF_PARAM, 0, 1, 0},
        {IOD_CB_END_OF_PARAM_PLUG, 0, 2, 0},
        {IOD_CB_EXP_SUBMOD, 0, 7, 0},
        {IOD_CB_NEW_AR, 0, 1, 0},
        {IOD_CB_PLUG_READY, 0, 1, 0},
        {IOD_CB_READ_RECORD, 1, 10, (1u << 0) | (1u << 6)},
        {IOD_CB_RELEASE_AR, 0, 1, 0},
        {IOD_CB_WRITE_RECORD, 1, 11, 1u << 0},
        {IOD_CB_CONNECT_REQUEST_EXP_FINISH, 0, 1, 0},
    };
    AR_T ar{};
    ar.id = 1;
    for (const Case& c : cases) {
        gSeen.clear();
        IOD_CALLBACK_T cb{};
        for (unsigned i = 0; i < IOD_CALLBACK_DATA_CNT; i++) {
            cb.data[i].u32 = 0x100u + i;
        }
        // Must follow the fill loop, which wrote a number into this same union element; the
        // wrapper would take that number for an AR's address.
        cb.data[c.idxAr].pAR = &ar;
        EXPECT_EQ(oxel_pnioCbWrap(&mInst, c.id, &cb), IOD_OK) << c.id;
        ASSERT_EQ(gSeen.size(), 1u) << c.id;
        EXPECT_EQ(static_cast<uint32_t>(gSeen[0].id), static_cast<uint32_t>(c.id));
        for (unsigned i = 0; i < OXEL_PNIO_CB_DATA_CNT; i++) {
            const bool passed = i < c.cnt && (c.skip & (1u << i)) == 0;
            // The AR's element carries the id 1 in place of the pointer; the others hold their
            // fill value if passed, else zero.
            const uint32_t want = (i == c.idxAr) ? 1u : (passed ? 0x100u + i : 0u);
            EXPECT_EQ(gSeen[0].data.data[i].u32, want) << c.id << " element " << i;
        }

        // Without an AR the application is not called, but for a read without AR (id 0).
        gSeen.clear();
        cb.data[c.idxAr].pAR = nullptr;
        const bool noArOk = c.id == IOD_CB_READ_RECORD;
        EXPECT_EQ(oxel_pnioCbWrap(&mInst, c.id, &cb), noArOk ? IOD_OK : IOD_NULLPTR_ERR) << c.id;
        ASSERT_EQ(gSeen.size(), noArOk ? 1u : 0u) << c.id;
        if (noArOk) {
            EXPECT_EQ(gSeen[0].data.data[1].idAr, 0u);
        }
        EXPECT_EQ(oxel_pnioCbWrap(&mInst, c.id, nullptr), noArOk ? IOD_OK : IOD_NULLPTR_ERR) << c.id;
    }
}

// The application's refusal written into the status reaches the connect's answer.
OXEL_STATUS_T refuseConnect(OXEL_PNIO_T*, OXEL_PNIO_CB_ID_T id, OXEL_PNIO_CB_DATA_T* pData)
{
    // pStatus leads to the stack's own status, so writing through it is enough. The callback still
    // returns OXEL_OK, and the refusal travels in the status alone.
    if (id == OXEL_PNIO_CB_ID_CONNECT_FINISH) {
        *pData->data[1].pStatus = {0xDB, 0x81, 0x40, 0x07};
    }
    return OXEL_OK;
}

TEST_F(OxelPnioCbWrap, ConnectFinishStatusIsTheStacks)
{
    mInst.oxel.oxel_pnioCb = refuseConnect;
    AR_T ar{};
    ERROR_STATUS_T st{};
    IOD_CALLBACK_T cb{};
    cb.data[0].pAR = &ar;
    cb.data[1].pErrStat = &st;
    EXPECT_EQ(oxel_pnioCbWrap(&mInst, IOD_CB_CONNECT_FINISH, &cb), IOD_OK);
    EXPECT_EQ(st.errorCode, 0xDB);
    EXPECT_EQ(st.errorDecode, 0x81);
    EXPECT_EQ(st.errorCode1, 0x40);
    EXPECT_EQ(st.errorCode2, 0x07);
}

} // namespace
