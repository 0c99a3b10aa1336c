// The alarm protocol machines on the real endpoint of the sample's relation:
// RTA frames received as the frame dispatcher hands them over, the frames
// the device queues read back from the fake adapter, the retransmission
// timer fired by the test on a stopped clock. Then the diagnosis alarms
// that ride on them.
#include "pn_includes.h"
#include "pn_diag.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"

#include "pn_test_crt.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint8_t DATA = 0x11;
constexpr uint8_t NACK = 0x12;
constexpr uint8_t ACK = 0x13;
constexpr uint16_t FE01 = 0xFE01;
constexpr uint16_t FC01 = 0xFC01;

// An RTA PDU behind its FrameID, as the controller (endpoint 7) sends it to
// the device's endpoint 0.
struct Rta {
    Rta(uint8_t t, uint8_t f, uint16_t s, uint16_t a, PnBytes v = {})
        : pduType(t), addFlags(f), sendSeq(s), ackSeq(a), var(std::move(v))
    {
    }
    uint8_t pduType;
    uint8_t addFlags;
    uint16_t sendSeq;
    uint16_t ackSeq;
    PnBytes var;
};

PnBytes rtaBytes(const Rta& r)
{
    return pnTestRtaPdu(r.pduType, r.addFlags, r.sendSeq, r.ackSeq, r.var);
}

// A frame the device sent, taken apart.
struct Sent {
    uint16_t frameId;
    uint16_t dst;
    uint16_t src;
    uint8_t pduType;
    uint8_t addFlags;
    uint16_t sendSeq;
    uint16_t ackSeq;
    PnBytes var;
};

uint16_t be16(const PnBytes& b, size_t o)
{
    return static_cast<uint16_t>((b.at(o) << 8) | b.at(o + 1));
}

Sent parse(const PnBytes& f)
{
    Sent s{};
    EXPECT_GE(f.size(), 28u);
    if (f.size() < 28) {
        return s;
    }
    EXPECT_EQ(be16(f, 12), 0x8892);
    EXPECT_EQ(PnBytes(f.begin(), f.begin() + 6), PnBytes(kPnTestCtrlMac.begin(), kPnTestCtrlMac.end()));
    s.frameId = be16(f, 14);
    s.dst = be16(f, 16);
    s.src = be16(f, 18);
    s.pduType = f[20];
    s.addFlags = f[21];
    s.sendSeq = be16(f, 22);
    s.ackSeq = be16(f, 24);
    const uint16_t len = be16(f, 26);
    EXPECT_EQ(f.size(), 28u + len);
    s.var.assign(f.begin() + 28, f.end());
    return s;
}

class PnAlarmApm : public PnCrtFixture {
public:
    void SetUp() override
    {
        PnCrtFixture::SetUp();
        mpAr = open();
        ASSERT_NE(mpAr, nullptr);
        ASSERT_NE(mpAr->pAlarmEP, nullptr);
        mpEp = mpAr->pAlarmEP;
    }

    IOD_STATUS_T recv(const Rta& r, uint16_t frameId = FE01)
    {
        const PnBytes f = rtaBytes(r);
        return PN_alarmRecv(mpPnio, f.data(), static_cast<uint32_t>(f.size()), frameId, kPnTestCtrlMac.data());
    }

    std::vector<Sent> sent()
    {
        std::vector<Sent> out;
        for (const PnBytes& f : PnTestEth::sent()) {
            if (f.size() >= 16 && be16(f, 12) == 0x8892 && (be16(f, 14) == FE01 || be16(f, 14) == FC01)) {
                out.push_back(parse(f));
            }
        }
        return out;
    }

    IOD_STATUS_T notify(uint32_t prio, uint16_t specifier = 0, const PnBytes& user = {}, uint16_t* pSeq = nullptr)
    {
        PN_ALARM_NOTIFY_T n{};
        n.alarmType = 2;
        n.slot = 1;
        n.subSlot = 1;
        n.modId = 0x30;
        n.subModId = 1;
        n.alarmSpec = specifier;
        n.userDataLen = static_cast<uint16_t>(user.size());
        n.pUserData = user.empty() ? nullptr : user.data();
        OXEL_LOCK_GUARD_T guard(mpEp->pMtx);
        return PN_alarmSendNotify(mpAr, prio, &n, pSeq);
    }

    PN_ALARM_APMX_T& apmx(uint32_t prio) { return mpEp->apmx[prio]; }
    PN_ALARM_ALPMX_T& alpmx(uint32_t prio) { return mpEp->alpmx[prio]; }

    AR_T* mpAr = nullptr;
    PN_ALARM_EP_T* mpEp = nullptr;
};

// ---------------------------------------------------------------------------
// The device's own notifications

TEST_F(PnAlarmApm, DeviceNotificationOnTheWire)
{
    const PnBytes user = {0xAB, 0xCD, 0xEF};
    uint16_t seq = 0xEEEE;
    ASSERT_EQ(notify(PN_ALARM_PRIO_LOW, 0xFFFF, user, &seq), IOD_OK);
    EXPECT_EQ(seq, 0);
    const std::vector<PnBytes> frames = PnTestEth::sent();
    ASSERT_EQ(frames.size(), 1u);
    PnBytes want(kPnTestCtrlMac.begin(), kPnTestCtrlMac.end());
    want.insert(want.end(), PnTestEth::kMac, PnTestEth::kMac + 6);
    want.insert(want.end(), {0x88, 0x92, 0xFE, 0x01, 0x00, 0x07, 0x00, 0x00, 0x11, 0x11, 0xFF, 0xFF, 0xFF, 0xFE,
                             0x00, 0x1D});
    // Block 0x0002, length 25, AlarmType 2, API 0, slot 1, subslot 1,
    // module 0x30, submodule 1, specifier: the caller's high bits, sequence 0.
    want.insert(want.end(), {0x00, 0x02, 0x00, 0x19, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                             0x00, 0x01, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x01, 0xF8, 0x00, 0xAB, 0xCD, 0xEF});
    EXPECT_EQ(frames[0], want);
    EXPECT_EQ(apmx(PN_ALARM_PRIO_LOW).apmsState, PN_ALARM_APMS_STATE_WTACK);
    EXPECT_EQ(alpmx(PN_ALARM_PRIO_LOW).alpmiState, PN_ALARM_ALPMI_STATE_WACK);

    // A second alarm of the priority waits for the AlarmAck, the other priority is free.
    EXPECT_EQ(notify(PN_ALARM_PRIO_LOW), IOD_WRONG_STATE);
    EXPECT_EQ(notify(PN_ALARM_PRIO_HIGH), IOD_OK);
    const std::vector<Sent> high = sent();
    ASSERT_EQ(high.size(), 1u);
    EXPECT_EQ(high[0].frameId, FC01);
    EXPECT_EQ(be16(high[0].var, 0), 0x0001);
    EXPECT_EQ(high[0].sendSeq, 0xFFFF);
}

TEST_F(PnAlarmApm, NotificationAcknowledgedThenTheNextCounts)
{
    ASSERT_EQ(notify(PN_ALARM_PRIO_LOW, 0x0800), IOD_OK);
    (void)sent();
    // The transport acknowledgement frees APMS; ALPMI still waits.
    EXPECT_EQ(recv({ACK, 0x11, 0xFFFE, 0xFFFF}), IOD_OK);
    EXPECT_EQ(apmx(PN_ALARM_PRIO_LOW).apmsState, PN_ALARM_APMS_STATE_OPEN);
    EXPECT_EQ(apmx(PN_ALARM_PRIO_LOW).sendSeqCount, 0);
    EXPECT_EQ(notify(PN_ALARM_PRIO_LOW), IOD_WRONG_STATE);
    EXPECT_TRUE(sent().empty());

    // The controller's AlarmAck: ACKed (SendSeqNum the last acknowledged,
    // AckSeqNum the controller's), the application told.
    EXPECT_EQ(recv({DATA, 0x11, 0xFFFF, 0xFFFF, pnTestAlarmAckPdu(0x8002, 2, 0x0800)}), IOD_OK);
    const std::vector<Sent> ack = sent();
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].pduType, ACK);
    EXPECT_EQ(ack[0].addFlags, 0x01);
    EXPECT_EQ(ack[0].sendSeq, 0xFFFF);
    EXPECT_EQ(ack[0].ackSeq, 0xFFFF);
    EXPECT_TRUE(ack[0].var.empty());
    const auto acks = PnCbRecorder::of(IOD_CB_ALARM_NOTIFY_ACK);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].data.data[0].pAR, mpAr);
    EXPECT_EQ(acks[0].data.data[1].u32, PN_ALARM_PRIO_LOW);

    // The next DATA: SendSeqNum 0, AckSeqNum the controller's 0xFFFF, sequence 1.
    uint16_t seq = 0;
    ASSERT_EQ(notify(PN_ALARM_PRIO_LOW, 0, {}, &seq), IOD_OK);
    EXPECT_EQ(seq, 1);
    const std::vector<Sent> next = sent();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].sendSeq, 0);
    EXPECT_EQ(next[0].ackSeq, 0xFFFF);
    EXPECT_EQ(be16(next[0].var, 24), 0x0001);
}

TEST_F(PnAlarmApm, SequenceNumbersWrap)
{
    apmx(PN_ALARM_PRIO_LOW).sendSeqCount = 0x7FFF;
    alpmx(PN_ALARM_PRIO_LOW).alpmiSequenceNumber = 0x7FF;
    uint16_t seq = 0;
    ASSERT_EQ(notify(PN_ALARM_PRIO_LOW, 0xA800, {}, &seq), IOD_OK);
    EXPECT_EQ(seq, 0x7FF);
    std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].sendSeq, 0x7FFF);
    EXPECT_EQ(be16(s[0].var, 24), 0xAFFF);
    ASSERT_EQ(recv({ACK, 0x11, 0xFFFE, 0x7FFF}), IOD_OK);
    EXPECT_EQ(apmx(PN_ALARM_PRIO_LOW).sendSeqCount, 0);
    EXPECT_EQ(apmx(PN_ALARM_PRIO_LOW).sendSeqCountO, 0x7FFF);
    ASSERT_EQ(recv({DATA, 0x11, 0xFFFF, 0x7FFF, pnTestAlarmAckPdu(0x8002, 2, 0x07FF)}), IOD_OK);
    ASSERT_EQ(notify(PN_ALARM_PRIO_LOW, 0xA800, {}, &seq), IOD_OK);
    EXPECT_EQ(seq, 0);
    s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].sendSeq, 0);
    EXPECT_EQ(be16(s[1].var, 24), 0xA800);

    // The controller's counter wraps the same way.
    apmx(PN_ALARM_PRIO_HIGH).expectedSeqCount = 0x7FFF;
    apmx(PN_ALARM_PRIO_HIGH).expectedSeqCountO = 0x7FFE;
    PnCbRecorder::answer(IOD_CB_ALARM_NOTIFY, IOD_GEN_ERR);
    ASSERT_EQ(recv({DATA, 0x11, 0x7FFF, 0xFFFE, pnTestAlarmNotifyPdu(0x0001, 2, 0x0001)}, FC01), IOD_OK);
    EXPECT_EQ(apmx(PN_ALARM_PRIO_HIGH).expectedSeqCount, 0);
    EXPECT_EQ(apmx(PN_ALARM_PRIO_HIGH).expectedSeqCountO, 0x7FFF);
}

TEST_F(PnAlarmApm, RefusedSendsChangeNothing)
{
    // 26 + user data above the relation's MaxAlarmDataLength (200): nothing copied or sent.
    EXPECT_EQ(notify(PN_ALARM_PRIO_LOW, 0, PnBytes(175, 1)), IOD_OVERFLOW_ERR);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(alpmx(PN_ALARM_PRIO_LOW).alpmiState, PN_ALARM_ALPMI_STATE_WALARM);
    EXPECT_EQ(notify(PN_ALARM_PRIO_LOW, 0, PnBytes(174, 1)), IOD_OK);
    const std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].var.size(), 200u);

    // A relation without alarm endpoint.
    AR_T bare = *mpAr;
    bare.pAlarmEP = nullptr;
    PN_ALARM_NOTIFY_T n{};
    EXPECT_EQ(PN_alarmSendNotify(&bare, PN_ALARM_PRIO_LOW, &n, nullptr), IOD_NOT_FOUND);
    EXPECT_EQ(PN_alarmSendNotifyAck(&bare, PN_ALARM_PRIO_LOW, &n, &kPnNoError), IOD_NOT_FOUND);
}

// ---------------------------------------------------------------------------
// Reception: a table of PDUs on a fresh endpoint

struct RecvCase {
    const char* name;
    Rta rta;
    uint16_t frameId;
    std::vector<uint8_t> answers;   // PDU types sent, in order
    uint16_t ackSeqOfFirst;          // AckSeqNum of the first answer
    uint8_t abortReason;             // 0: the relation stays
    size_t cntNotify;                // IOD_CB_ALARM_NOTIFY raised
};
void PrintTo(const RecvCase& c, std::ostream* os)
{
    pnTestPrintRow(c, os);
}

const PnBytes kNote = pnTestAlarmNotifyPdu(0x0002, 1, 0x0000, {1, 2, 3});

PnBytes noteWith(size_t size, int blockLen)
{
    PnBytes b = kNote;
    b.resize(size);
    if (blockLen >= 0) {
        b[2] = static_cast<uint8_t>(blockLen >> 8);
        b[3] = static_cast<uint8_t>(blockLen);
    }
    return b;
}

PnBytes ackCut(size_t size)
{
    PnBytes b = pnTestAlarmAckPdu(0x8002, 1, 0);
    b.resize(size);
    return b;
}

const RecvCase kRecvCases[] = {
    {"first_data", {DATA, 0x11, 0xFFFF, 0xFFFE, kNote}, FE01, {ACK, DATA}, 0xFFFF, 0, 1},
    {"first_data_at_0", {DATA, 0x11, 0x0000, 0xFFFE, kNote}, FE01, {NACK}, 0xFFFE, 0, 0},
    {"first_data_at_5", {DATA, 0x11, 0x0005, 0xFFFE, kNote}, FE01, {NACK}, 0xFFFE, 0, 0},
    {"no_tack", {DATA, 0x01, 0xFFFF, 0xFFFE, kNote}, FE01, {}, 0, 0, 0},
    {"window_size_2", {DATA, 0x12, 0xFFFF, 0xFFFE, kNote}, FE01, {}, 0, 0, 0},
    {"var_part_len_0", {DATA, 0x11, 0xFFFF, 0xFFFE, {}}, FE01, {}, 0, 0, 0},
    {"var_part_without_block_header", {DATA, 0x11, 0xFFFF, 0xFFFE, {0x00, 0x02, 0x00, 0x16, 1}}, FE01, {}, 0, 11, 0},
    {"block_length_var_part_plus_5", {DATA, 0x11, 0xFFFF, 0xFFFE, noteWith(29, 34)}, FE01, {}, 0, 11, 0},
    {"block_length_var_part_plus_4_taken", {DATA, 0x11, 0xFFFF, 0xFFFE, noteWith(29, 33)}, FE01, {ACK, DATA}, 0xFFFF,
     0, 1},
    {"notification_of_25_bytes", {DATA, 0x11, 0xFFFF, 0xFFFE, noteWith(25, 21)}, FE01, {}, 0, 11, 0},
    {"alarm_ack_of_21_bytes", {DATA, 0x11, 0xFFFF, 0xFFFE, ackCut(21)}, FE01, {}, 0, 11, 0},
    {"block_type_3", {DATA, 0x11, 0xFFFF, 0xFFFE, pnTestAlarmNotifyPdu(0x0003, 1, 0)}, FE01, {}, 0, 11, 0},
    {"block_type_0", {DATA, 0x11, 0xFFFF, 0xFFFE, PnBytes(26, 0)}, FE01, {}, 0, 11, 0},
    {"alarm_ack_nobody_waits_for", {DATA, 0x11, 0xFFFF, 0xFFFE, pnTestAlarmAckPdu(0x8002, 1, 0)}, FE01, {NACK}, 0xFFFF, 0, 0},
    {"high_notification_on_fe01", {DATA, 0x11, 0xFFFF, 0xFFFE, pnTestAlarmNotifyPdu(0x0001, 1, 0)}, FE01, {NACK}, 0xFFFF, 0, 0},
    {"low_notification_on_fc01", {DATA, 0x11, 0xFFFF, 0xFFFE, kNote}, FC01, {NACK}, 0xFFFF, 0, 0},
    {"ack_with_nothing_outstanding", {ACK, 0x11, 0xFFFF, 0xFFFE, {}}, FE01, {}, 0, 0, 0},
    {"nack", {NACK, 0x11, 0xFFFF, 0xFFFE, {}}, FE01, {}, 0, 0, 0},
};

class PnAlarmApmRecv : public PnAlarmApm, public testing::WithParamInterface<RecvCase> {};

TEST_P(PnAlarmApmRecv, OnAFreshEndpoint)
{
    const RecvCase& c = GetParam();
    EXPECT_NE(recv(c.rta, c.frameId), IOD_NOT_FOUND);
    const std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), c.answers.size());
    for (size_t i = 0; i < s.size(); i++) {
        EXPECT_EQ(s[i].pduType, c.answers[i]) << i;
        EXPECT_EQ(s[i].frameId, c.frameId) << i;
    }
    if (!s.empty()) {
        EXPECT_EQ(s[0].ackSeq, c.ackSeqOfFirst);
    }
    EXPECT_EQ(mpAr->deleteFlag, c.abortReason != 0 ? OXEL_TRUE : OXEL_FALSE);
    if (c.abortReason != 0) {
        EXPECT_EQ(mpAr->errCode2, c.abortReason);
    }
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_ALARM_NOTIFY).size(), c.cntNotify);
}

INSTANTIATE_TEST_SUITE_P(Pdus, PnAlarmApmRecv, testing::ValuesIn(kRecvCases), pnTestRowName<RecvCase>);

TEST_F(PnAlarmApm, ControllerNotificationAndItsRepetition)
{
    const PnBytes user = {9, 8, 7, 6};
    // What the application saw during its call, copied there.
    static PN_ALARM_NOTIFY_T seen;
    static PnBytes seenUser;
    seenUser.clear();
    PnCbRecorder::onEvent = [](PN_INSTANCE_T*, const PnCbEvent& e) {
        if (e.id == IOD_CB_ALARM_NOTIFY && seenUser.empty()) {
            seen = *e.data.data[2].pAlarmNotify;
            seenUser.assign(seen.pUserData, seen.pUserData + seen.userDataLen);
        }
    };
    const Rta first{DATA, 0x11, 0xFFFF, 0xFFFE, pnTestAlarmNotifyPdu(0x0001, 2, 0x0123, user)};
    ASSERT_EQ(recv(first, FC01), IOD_OK);
    std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].pduType, ACK);
    EXPECT_EQ(s[0].sendSeq, 0xFFFE);
    EXPECT_EQ(s[0].ackSeq, 0xFFFF);
    // The automatic AlarmAck: block 0x8001, the notification's fields and
    // sequence number, a zero status.
    EXPECT_EQ(s[1].pduType, DATA);
    EXPECT_EQ(s[1].addFlags, 0x11);
    EXPECT_EQ(s[1].sendSeq, 0xFFFF);
    EXPECT_EQ(s[1].ackSeq, 0xFFFF);
    EXPECT_EQ(s[1].var, pnTestAlarmAckPdu(0x8001, 2, 0x0123));
    EXPECT_EQ(alpmx(PN_ALARM_PRIO_HIGH).alpmrState, PN_ALARM_ALPMR_STATE_WTACK);
    EXPECT_EQ(alpmx(PN_ALARM_PRIO_HIGH).alarmNotify.pUserData, nullptr);
    EXPECT_EQ(seen.alarmType, 2);
    EXPECT_EQ(seen.seqNr, 0x123);
    EXPECT_EQ(seen.alarmSpec, 0x0123);
    EXPECT_EQ(seen.modId, 0x30u);
    EXPECT_EQ(seen.subModId, 1u);
    EXPECT_EQ(seenUser, user);

    // The repetition is acknowledged again and not handed on twice.
    ASSERT_EQ(recv(first, FC01), IOD_OK);
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].pduType, ACK);
    EXPECT_EQ(s[0].ackSeq, 0xFFFF);
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_ALARM_NOTIFY).size(), 1u);

    // The ACK of the AlarmAck returns ALPMR to WNOTIFY; the next notification is taken.
    ASSERT_EQ(recv({ACK, 0x11, 0xFFFF, 0xFFFF}, FC01), IOD_OK);
    EXPECT_EQ(alpmx(PN_ALARM_PRIO_HIGH).alpmrState, PN_ALARM_ALPMR_STATE_WNOTIFY);
    ASSERT_EQ(recv({DATA, 0x11, 0x0000, 0x0000, pnTestAlarmNotifyPdu(0x0001, 2, 0x0124)}, FC01), IOD_OK);
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_ALARM_NOTIFY).size(), 2u);
    EXPECT_EQ(mpAr->deleteFlag, OXEL_FALSE);
}

// The ACK of a DATA PDU that cannot go out (the ACK buffer still on its way
// with an earlier frame) leaves the receiver open: the controller repeats
// the PDU, the repetition gets its ACK and is not handed on twice, and the
// next DATA PDU is taken. For the controller's notification and for its
// AlarmAck of the device's own alarm.
struct AckLostCase {
    const char* name;
    uint32_t prio;
    uint16_t frameId;
    bool deviceAlarm;   // the device's own notification goes first
    Rta pdu;
    IOD_CALLBACK_ID_T cb;
    Rta next;
};

const AckLostCase kAckLostCases[] = {
    {"notification", PN_ALARM_PRIO_HIGH, FC01, false,
     {DATA, 0x11, 0xFFFF, 0xFFFE, pnTestAlarmNotifyPdu(0x0001, 2, 0x0123)}, IOD_CB_ALARM_NOTIFY,
     {DATA, 0x11, 0x0000, 0x0000, pnTestAlarmNotifyPdu(0x0001, 2, 0x0124)}},
    {"alarm_ack", PN_ALARM_PRIO_LOW, FE01, true,
     {DATA, 0x11, 0xFFFF, 0xFFFF, pnTestAlarmAckPdu(0x8002, 2, 0x0000)}, IOD_CB_ALARM_NOTIFY_ACK,
     {DATA, 0x11, 0x0000, 0x0000, pnTestAlarmNotifyPdu(0x0002, 2, 0x0001)}},
};

class PnAlarmAckLost : public PnAlarmApm, public testing::WithParamInterface<AckLostCase> {};

TEST_P(PnAlarmAckLost, RepetitionGetsItsAckAndTheNextIsTaken)
{
    const AckLostCase& c = GetParam();
    if (c.deviceAlarm) {
        ASSERT_EQ(notify(c.prio), IOD_OK);
        (void)sent();
    }
    PN_ALARM_APMX_T& x = apmx(c.prio);
    oxel_queueFlagsSet(x.pAckBuf, OXEL_QUEUE_FLG_TX);
    pnTestLogStart();
    ASSERT_EQ(recv(c.pdu, c.frameId), IOD_OK);
    oxel_queueFlagsClr(x.pAckBuf, OXEL_QUEUE_FLG_TX);
    const std::vector<PnLogLine> log = pnTestLogTake();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const PnLogLine& l) {
        return l.text == "error, alarm ACK buffer still in transmit state";
    }));
    for (const Sent& s : sent()) {
        EXPECT_NE(s.pduType, ACK);
    }
    EXPECT_EQ(x.apmrState, PN_ALARM_APMR_STATE_OPEN);
    EXPECT_EQ(PnCbRecorder::of(c.cb).size(), 1u);

    ASSERT_EQ(recv(c.pdu, c.frameId), IOD_OK);
    std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].pduType, ACK);
    EXPECT_EQ(s[0].ackSeq, c.pdu.sendSeq);
    EXPECT_EQ(PnCbRecorder::of(c.cb).size(), 1u);

    if (!c.deviceAlarm) {
        // The controller confirms the automatic AlarmAck first.
        ASSERT_EQ(recv({ACK, 0x11, 0xFFFF, 0xFFFF}, c.frameId), IOD_OK);
    }
    ASSERT_EQ(recv(c.next, c.frameId), IOD_OK);
    s = sent();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0].pduType, ACK);
    EXPECT_EQ(s[0].ackSeq, c.next.sendSeq);
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_ALARM_NOTIFY).size(), c.deviceAlarm ? 1u : 2u);
    EXPECT_EQ(mpAr->deleteFlag, OXEL_FALSE);
}

INSTANTIATE_TEST_SUITE_P(Pdus, PnAlarmAckLost, testing::ValuesIn(kAckLostCases), pnTestRowName<AckLostCase>);

TEST_F(PnAlarmApm, ApplicationAcknowledgesLaterOrBreaksTheProtocol)
{
    PnCbRecorder::answer(IOD_CB_ALARM_NOTIFY, IOD_GEN_ERR);
    ASSERT_EQ(recv({DATA, 0x11, 0xFFFF, 0xFFFE, pnTestAlarmNotifyPdu(0x0002, 2, 0x0005)}), IOD_OK);
    std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 1u) << "only the transport ACK";
    EXPECT_EQ(alpmx(PN_ALARM_PRIO_LOW).alpmrState, PN_ALARM_ALPMR_STATE_WUSERACK);

    // The application's acknowledgement through its interface, with its status.
    PN_ALARM_NOTIFY_T n = alpmx(PN_ALARM_PRIO_LOW).alarmNotify;
    const ERROR_STATUS_T st = {0xDE, 0x80, 0xB0, 0x01};
    {
        OXEL_LOCK_GUARD_T guard(mpEp->pMtx);
        n.alarmSpec = 0xFFFF;   // caller bits never reach the sequence number
        ASSERT_EQ(PN_alarmSendNotifyAck(mpAr, PN_ALARM_PRIO_LOW, &n, &st), IOD_OK);
        EXPECT_EQ(PN_alarmSendNotifyAck(mpAr, PN_ALARM_PRIO_LOW, &n, &st), IOD_WRONG_STATE);
    }
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].var, pnTestAlarmAckPdu(0x8002, 2, 0xF805, 1, 1, st));

    // A notification before the AlarmAck was confirmed: protocol violation.
    ASSERT_EQ(recv({DATA, 0x11, 0x0000, 0xFFFE, pnTestAlarmNotifyPdu(0x0002, 2, 0x0006)}), IOD_OK);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(mpAr->deleteFlag, OXEL_TRUE);
    EXPECT_EQ(mpAr->errCode2, 18);
}

TEST_F(PnAlarmApm, AlarmAckOfTheWrongSequenceNumber)
{
    ASSERT_EQ(notify(PN_ALARM_PRIO_LOW), IOD_OK);
    (void)sent();
    ASSERT_EQ(recv({DATA, 0x11, 0xFFFF, 0xFFFF, pnTestAlarmAckPdu(0x8002, 2, 0x0001)}), IOD_OK);
    const std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].pduType, NACK);
    EXPECT_EQ(alpmx(PN_ALARM_PRIO_LOW).alpmiState, PN_ALARM_ALPMI_STATE_WALARM);
    EXPECT_TRUE(PnCbRecorder::of(IOD_CB_ALARM_NOTIFY_ACK).empty());
    // The AckSeqNum still confirmed the transport.
    EXPECT_EQ(apmx(PN_ALARM_PRIO_LOW).apmsState, PN_ALARM_APMS_STATE_OPEN);
}

// The controller's notification arrives while the device's own waits for
// its transport acknowledgement: the AlarmAck is kept, not lost.
TEST_F(PnAlarmApm, AlarmAckCollidesWithTheDevicesNotification)
{
    ASSERT_EQ(notify(PN_ALARM_PRIO_LOW), IOD_OK);
    (void)sent();
    ASSERT_EQ(recv({DATA, 0x11, 0xFFFF, 0xFFFE, pnTestAlarmNotifyPdu(0x0002, 2, 0x0000)}), IOD_OK);
    std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].pduType, ACK);
    EXPECT_EQ(alpmx(PN_ALARM_PRIO_LOW).flgAckPending, OXEL_TRUE);

    // The transport ACK of the device's DATA: the kept AlarmAck goes out.
    ASSERT_EQ(recv({ACK, 0x11, 0xFFFF, 0xFFFF}), IOD_OK);
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].pduType, DATA);
    EXPECT_EQ(s[0].sendSeq, 0);
    EXPECT_EQ(s[0].var, pnTestAlarmAckPdu(0x8002, 2, 0x0000));
    EXPECT_EQ(alpmx(PN_ALARM_PRIO_LOW).alpmrState, PN_ALARM_ALPMR_STATE_WTACK);

    // Its confirmation, here carried by the controller's AlarmAck DATA.
    ASSERT_EQ(recv({DATA, 0x11, 0x0000, 0x0000, pnTestAlarmAckPdu(0x8002, 2, 0x0000)}), IOD_OK);
    EXPECT_EQ(alpmx(PN_ALARM_PRIO_LOW).alpmrState, PN_ALARM_ALPMR_STATE_WNOTIFY);
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_ALARM_NOTIFY_ACK).size(), 1u);
    (void)sent();
    // The controller's next notification is taken, the relation stays.
    ASSERT_EQ(recv({DATA, 0x11, 0x0001, 0x0000, pnTestAlarmNotifyPdu(0x0002, 2, 0x0001)}), IOD_OK);
    EXPECT_EQ(mpAr->deleteFlag, OXEL_FALSE);
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_ALARM_NOTIFY).size(), 2u);
}

// The controller's notification comes while the repetition of the device's
// own alarm still waits in the transmit queue: it acknowledges the device's
// DATA, so APMS is open, but the data buffer is not back and the automatic
// AlarmAck is refused. It is kept and leaves once: at the main loop's first
// pass that finds the buffer back, or at the controller's repetition of the
// notification when that comes first.
struct OwedAckCase {
    const char* name;
    bool repetition;
};
void PrintTo(const OwedAckCase& c, std::ostream* os)
{
    pnTestPrintRow(c, os);
}

const OwedAckCase kOwedAckCases[] = {
    {"main_loop_pass", false},
    {"repeated_notification", true},
};

class PnAlarmOwedAck : public PnAlarmApm, public testing::WithParamInterface<OwedAckCase> {};

TEST_P(PnAlarmOwedAck, LeavesOnceTheBufferIsBack)
{
    const OwedAckCase& c = GetParam();
    ASSERT_EQ(notify(PN_ALARM_PRIO_LOW), IOD_OK);
    (void)sent();
    PN_ALARM_APMX_T& low = apmx(PN_ALARM_PRIO_LOW);
    PN_ALARM_ALPMX_T& lowAl = alpmx(PN_ALARM_PRIO_LOW);
    pnTestFire(low.pTmrApms);
    ASSERT_EQ(oxel_queueFlagsGet(low.pDataBuf, OXEL_QUEUE_FLG_TX), OXEL_TRUE);
    const Rta note{DATA, 0x11, 0xFFFF, 0xFFFF, pnTestAlarmNotifyPdu(0x0002, 2, 0x0005)};
    ASSERT_EQ(recv(note), IOD_OK);
    EXPECT_EQ(low.apmsState, PN_ALARM_APMS_STATE_OPEN);
    EXPECT_EQ(lowAl.alpmrState, PN_ALARM_ALPMR_STATE_WUSERACK);
    // A pass while the buffer is still queued sends nothing.
    PN_alarmLoop(mpPnio);
    // The transmitter: the repetition, then the notification's ACK.
    std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].pduType, DATA);
    EXPECT_EQ(s[0].sendSeq, 0xFFFF);
    EXPECT_EQ(s[1].pduType, ACK);
    EXPECT_EQ(s[1].ackSeq, 0xFFFF);

    size_t at = 0;
    if (c.repetition) {
        ASSERT_EQ(recv(note), IOD_OK);
        s = sent();
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0].pduType, ACK);
        EXPECT_EQ(s[0].ackSeq, 0xFFFF);
        at = 1;
        PN_alarmLoop(mpPnio);
        EXPECT_TRUE(sent().empty()) << "sent once";
    } else {
        PN_alarmLoop(mpPnio);
        s = sent();
        ASSERT_EQ(s.size(), 1u);
    }
    EXPECT_EQ(s[at].pduType, DATA);
    EXPECT_EQ(s[at].sendSeq, 0);
    EXPECT_EQ(s[at].var, pnTestAlarmAckPdu(0x8002, 2, 0x0005));
    EXPECT_EQ(lowAl.alpmrState, PN_ALARM_ALPMR_STATE_WTACK);
    EXPECT_EQ(lowAl.flgAckPending, OXEL_FALSE);

    // Not again: neither at the next pass nor for another repetition.
    PN_alarmLoop(mpPnio);
    ASSERT_EQ(recv(note), IOD_OK);
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].pduType, ACK);
    // Its confirmation; the controller's next notification is taken.
    ASSERT_EQ(recv({ACK, 0x11, 0xFFFF, 0x0000}), IOD_OK);
    EXPECT_EQ(lowAl.alpmrState, PN_ALARM_ALPMR_STATE_WNOTIFY);
    ASSERT_EQ(recv({DATA, 0x11, 0x0000, 0x0000, pnTestAlarmNotifyPdu(0x0002, 2, 0x0006)}), IOD_OK);
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_ALARM_NOTIFY).size(), 2u);
    EXPECT_EQ(mpAr->deleteFlag, OXEL_FALSE);
    (void)sent();
}

INSTANTIATE_TEST_SUITE_P(Buffer, PnAlarmOwedAck, testing::ValuesIn(kOwedAckCases), pnTestRowName<OwedAckCase>);

// ---------------------------------------------------------------------------
// Retransmission

TEST_F(PnAlarmApm, RepeatedThenTheRelationIsAborted)
{
    ASSERT_EQ(notify(PN_ALARM_PRIO_LOW), IOD_OK);
    const std::vector<PnBytes> first = PnTestEth::sent();
    ASSERT_EQ(first.size(), 1u);
    OXEL_TIMER_T* pTmr = apmx(PN_ALARM_PRIO_LOW).pTmrApms;
    EXPECT_EQ(pTmr->period, 100u) << "RTATimeoutFactor 1 x 100 ms";
    // RTARetries 3: three repetitions of the same bytes, one interval apart.
    for (int i = 0; i < 3; i++) {
        pnTestFire(pTmr);
        EXPECT_EQ(PnTestEth::sent(), first) << i;
    }
    pnTestLogStart();
    pnTestFire(pTmr);
    EXPECT_TRUE(PnTestEth::sent().empty());
    bool logged = false;
    for (const PnLogLine& l : pnTestLogTake()) {
        logged = logged || l.text == "timeout waiting for alarm acknowledge, closing connection";
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(mpAr->deleteFlag, OXEL_TRUE);
    EXPECT_EQ(mpAr->errCode2, 8);
    const auto tmo = PnCbRecorder::of(IOD_CB_ALARM_ACK_TIMEOUT);
    ASSERT_EQ(tmo.size(), 1u);
    EXPECT_EQ(tmo[0].data.data[0].pAR, mpAr);
    EXPECT_EQ(tmo[0].data.data[1].u16, 0xFFFF);

    // The teardown tells the controller: ERR-RTA-PDU CF 81 FD 08 on FE01.
    PN_arDeleteARLoop(mpPnio);
    const std::vector<Sent> err = sent();
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].pduType, 0x14);
    EXPECT_EQ(err[0].var, (PnBytes{0xCF, 0x81, 0xFD, 0x08}));
    // A late expiry after the close finds no WTACK and stops.
    pnTestFire(pTmr);
    EXPECT_TRUE(PnTestEth::sent().empty());
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_ALARM_ACK_TIMEOUT).size(), 1u);
}

TEST_F(PnAlarmApm, AcknowledgedInTimeStopsTheRepetitions)
{
    ASSERT_EQ(notify(PN_ALARM_PRIO_HIGH), IOD_OK);
    (void)sent();
    OXEL_TIMER_T* pTmr = apmx(PN_ALARM_PRIO_HIGH).pTmrApms;
    pnTestFire(pTmr);
    EXPECT_EQ(sent().size(), 1u);
    ASSERT_EQ(recv({ACK, 0x11, 0xFFFE, 0xFFFF}, FC01), IOD_OK);
    pnTestFire(pTmr);
    pnTestFire(pTmr);
    pnTestFire(pTmr);
    pnTestFire(pTmr);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(mpAr->deleteFlag, OXEL_FALSE);
}

// ---------------------------------------------------------------------------
// Frames the transmit queue refuses

// The high transmit queue full (pnTestTxHighFill): every alarm frame
// queued now is refused.
class PnAlarmTxFull : public PnAlarmApm {
public:
    bool armed(OXEL_TIMER_T* pTmr) { return pTmr->state.load() == OXEL_TIMER_STATE_ACTIVE; }
};

// The controller's notification: its ACK and the automatic AlarmAck find
// the queue full. Both wait in their buffers and leave one millisecond
// later, not at the retransmission 100 ms later, which stays armed and
// unspent.
TEST_F(PnAlarmTxFull, AckAndAlarmAckLeaveOnceThereIsRoom)
{
    const unsigned poolFree = pnTestPoolFree();
    pnTestTxHighFill();
    ASSERT_EQ(recv({DATA, 0x11, 0xFFFF, 0xFFFE, pnTestAlarmNotifyPdu(0x0001, 2, 0x0123)}, FC01), IOD_OK);
    PN_ALARM_APMX_T& high = apmx(PN_ALARM_PRIO_HIGH);
    EXPECT_EQ(high.flgTxWaitAck, OXEL_TRUE);
    EXPECT_EQ(high.flgTxWaitData, OXEL_TRUE);
    EXPECT_EQ(high.apmsState, PN_ALARM_APMS_STATE_WTACK);
    EXPECT_EQ(alpmx(PN_ALARM_PRIO_HIGH).alpmrState, PN_ALARM_ALPMR_STATE_WTACK);
    ASSERT_TRUE(armed(high.pTmrTx));
    EXPECT_EQ(high.pTmrTx->expire.load(), PnTestClock::now.load() + PN_ALARM_TX_RETRY_MS);
    // The transmitter takes the two frames before them.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(pnTestPoolFree(), poolFree);

    pnTestFire(high.pTmrTx);
    const std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].pduType, ACK);
    EXPECT_EQ(s[0].ackSeq, 0xFFFF);
    EXPECT_EQ(s[1].pduType, DATA);
    EXPECT_EQ(s[1].sendSeq, 0xFFFF);
    EXPECT_EQ(s[1].var, pnTestAlarmAckPdu(0x8001, 2, 0x0123));
    EXPECT_EQ(high.flgTxWaitAck, OXEL_FALSE);
    EXPECT_EQ(high.flgTxWaitData, OXEL_FALSE);
    EXPECT_FALSE(armed(high.pTmrTx));
    EXPECT_EQ(high.rtaRetries, mpEp->rtaRetries);
    EXPECT_TRUE(armed(high.pTmrApms));

    // Its confirmation ends the exchange; nothing is repeated.
    ASSERT_EQ(recv({ACK, 0x11, 0xFFFF, 0xFFFF}, FC01), IOD_OK);
    EXPECT_EQ(alpmx(PN_ALARM_PRIO_HIGH).alpmrState, PN_ALARM_ALPMR_STATE_WNOTIFY);
    pnTestFire(high.pTmrApms);
    pnTestFire(high.pTmrTx);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(pnTestPoolFree(), poolFree);
}

// Still refused, the device's notification is offered again every
// millisecond for one retransmission interval; then the retransmission
// timer repeats it as for a frame that was lost.
TEST_F(PnAlarmTxFull, OfferedForOneIntervalThenRepeated)
{
    const unsigned poolFree = pnTestPoolFree();
    pnTestTxHighFill();
    ASSERT_EQ(notify(PN_ALARM_PRIO_LOW), IOD_OK);
    PN_ALARM_APMX_T& low = apmx(PN_ALARM_PRIO_LOW);
    EXPECT_EQ(low.flgTxWaitData, OXEL_TRUE);
    EXPECT_EQ(alpmx(PN_ALARM_PRIO_LOW).alpmiState, PN_ALARM_ALPMI_STATE_WACK);
    const unsigned offers = mpEp->rtaTimeoutFactor_ms / PN_ALARM_TX_RETRY_MS;
    for (unsigned i = 1; i < offers; i++) {
        pnTestFire(low.pTmrTx);
        ASSERT_TRUE(armed(low.pTmrTx)) << i;
    }
    pnTestFire(low.pTmrTx);
    EXPECT_FALSE(armed(low.pTmrTx));
    EXPECT_EQ(low.flgTxWaitData, OXEL_FALSE);
    EXPECT_TRUE(sent().empty());

    pnTestFire(low.pTmrApms);
    const std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].pduType, DATA);
    EXPECT_EQ(s[0].sendSeq, 0xFFFF);
    EXPECT_EQ(low.rtaRetries, mpEp->rtaRetries - 1);
    EXPECT_EQ(pnTestPoolFree(), poolFree);
}

// The endpoint closes (as the teardown closes it, after its ERR-RTA-PDU)
// while frames wait: its buffers go back to the pool once, and a late
// offer sends nothing and arms nothing.
TEST_F(PnAlarmTxFull, ClosedWhileFramesWait)
{
    const unsigned poolFree = pnTestPoolFree();
    pnTestTxHighFill();
    ASSERT_EQ(recv({DATA, 0x11, 0xFFFF, 0xFFFE, pnTestAlarmNotifyPdu(0x0002, 2, 0x0001)}), IOD_OK);
    ASSERT_EQ(notify(PN_ALARM_PRIO_HIGH), IOD_OK);
    pnTestLogStart();
    {
        OXEL_LOCK_GUARD_T guard(mpEp->pMtx);
        EXPECT_EQ(PN_alarmErrSend(mpPnio, mpEp, ERR_CODE2_AR_RELEASE_IND_RECEIVED, nullptr, 0), IOD_OK);
    }
    for (const PN_ALARM_APMX_T& a : mpEp->apmx) {
        EXPECT_FALSE(armed(a.pTmrTx));
        pnTestFire(a.pTmrTx);
        EXPECT_FALSE(armed(a.pTmrTx));
    }
    // The ERR-RTA-PDU found the queue full as well.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(pnTestPoolFree(), poolFree + PN_ALARM_EP_BUF_NUM);
    for (const PnLogLine& l : pnTestLogTake()) {
        EXPECT_NE(l.text, "failed to release buffer to queue");
        EXPECT_NE(l.text, "error releasing alarm data buffer");
        EXPECT_NE(l.text, "error releasing alarm ACK buffer");
    }
}

// ---------------------------------------------------------------------------
// Diagnosis alarms on the endpoint

class PnDiagAlarm : public PnAlarmApm {
public:
    void SetUp() override
    {
        PnAlarmApm::SetUp();
        mpAr->flgAppReady = OXEL_TRUE;
    }
    // The controller acknowledges the outstanding alarm of the priority:
    // transport and AlarmAck, in a DATA PDU of its own sequence.
    void ack(uint32_t prio)
    {
        const bool high = prio == PN_ALARM_PRIO_HIGH;
        const uint16_t ackSeq = apmx(prio).sendSeqCount;
        const uint16_t seq = alpmx(prio).alpmiSequenceNumberCur;
        uint16_t& seqCtrl = mSeqCtrl[prio];
        ASSERT_EQ(recv({DATA, 0x11, seqCtrl, ackSeq, pnTestAlarmAckPdu(high ? 0x8001 : 0x8002, 1, seq)},
                       high ? FC01 : FE01),
                  IOD_OK);
        seqCtrl = static_cast<uint16_t>((seqCtrl + 1) & 0x7FFF);
    }
    void ackLow() { ack(PN_ALARM_PRIO_LOW); }
    // Every outstanding alarm acknowledged, so no retransmission stays armed.
    void ackAll()
    {
        for (int i = 0; i < 8; i++) {
            for (const uint32_t prio : {PN_ALARM_PRIO_HIGH, PN_ALARM_PRIO_LOW}) {
                if (alpmx(prio).alpmiState == PN_ALARM_ALPMI_STATE_WACK) {
                    ack(prio);
                }
            }
        }
        (void)sent();
    }
    // The low notifications sent from now on, each acknowledged by the
    // controller, as is the one outstanding before: their AlarmType and
    // user data, in order.
    std::vector<std::pair<uint16_t, PnBytes>> lowAlarms()
    {
        std::vector<std::pair<uint16_t, PnBytes>> out;
        for (int i = 0; i < 8; i++) {
            for (const Sent& s : sent()) {
                if (s.frameId == FE01 && s.pduType == DATA && s.var.size() >= 26 && be16(s.var, 0) == 0x0002) {
                    out.emplace_back(be16(s.var, 6), PnBytes(s.var.begin() + 26, s.var.end()));
                }
            }
            if (alpmx(PN_ALARM_PRIO_LOW).alpmiState != PN_ALARM_ALPMI_STATE_WACK) {
                break;
            }
            ackLow();
        }
        return out;
    }
    int32_t chan(uint16_t channel, uint16_t err, OXEL_BOOL_T req = OXEL_FALSE, OXEL_BOOL_T alarm = OXEL_FALSE)
    {
        return PN_diagChanDiagAdd(mpPnio, 0, 1, 1, channel, err, req, OXEL_FALSE, alarm);
    }
    void remove(int32_t hdl)
    {
        ASSERT_EQ(PN_diagChanDiagRemove(mpPnio, static_cast<uint16_t>(hdl), OXEL_TRUE), IOD_OK);
    }
    // An alarm of the priority waits for its AlarmAck.
    void busy(uint32_t prio)
    {
        ASSERT_EQ(notify(prio), IOD_OK);
        (void)sent();
    }
    // Channel 1 error 0x11, then channel 2 error 0x12 (maintenance required
    // with req2), both removed while a low alarm waits, in the order given.
    void removeTwo(bool higherFirst, OXEL_BOOL_T req2 = OXEL_FALSE)
    {
        const int32_t a = chan(1, 0x11);
        const int32_t b = chan(2, 0x12, req2);
        busy(PN_ALARM_PRIO_LOW);
        remove(higherFirst ? b : a);
        remove(higherFirst ? a : b);
    }

    uint16_t mSeqCtrl[PN_ALARM_PRIO_MAX] = {0xFFFF, 0xFFFF};
};

TEST_F(PnDiagAlarm, ChannelDiagnosisAlarmAndItsRemoval)
{
    const int32_t hdl = PN_diagChanDiagAdd(mpPnio, 0, 1, 1, 3, 0x0011, OXEL_FALSE, OXEL_FALSE, OXEL_TRUE);
    ASSERT_EQ(hdl, 0);
    std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].frameId, FE01);
    // AlarmType 1, specifier 0xA800 | 0 (channel, submodule and AR
    // diagnosis), 8 bytes of data: USI 0x8000, channel 3, 0x2807, 0x0011.
    PnBytes want = pnTestAlarmNotifyPdu(0x0002, 1, 0xA800, {0x80, 0x00, 0x00, 0x03, 0x28, 0x07, 0x00, 0x11});
    EXPECT_EQ(s[0].var, want);
    EXPECT_EQ(PN_diagGetDiagBufPtr(mpPnio, 0)->flgSendAlarm, OXEL_FALSE);
    EXPECT_EQ(PN_crtStationProblemIndicatorGet(mpPnio), OXEL_TRUE);
    ackLow();
    (void)sent();

    // Removal: AlarmType 12, specifier disappears, entry freed once sent.
    ASSERT_EQ(PN_diagChanDiagRemove(mpPnio, 0, OXEL_TRUE), IOD_OK);
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].var, pnTestAlarmNotifyPdu(0x0002, 12, 0x0001, {0x80, 0x00, 0x00, 0x03, 0x30, 0x07, 0x00, 0x11}));
    EXPECT_EQ(PN_diagGetDiagBufPtr(mpPnio, 0), nullptr);
    EXPECT_EQ(PN_crtStationProblemIndicatorGet(mpPnio), OXEL_FALSE);
}

TEST_F(PnDiagAlarm, MaintenanceAlarmCarriesTheMaintenanceItem)
{
    ASSERT_EQ(PN_diagChanDiagAdd(mpPnio, 0, 1, 1, 3, 0x0011, OXEL_TRUE, OXEL_FALSE, OXEL_TRUE), 0);
    const std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 1u);
    // 22 bytes: maintenance item (USI 0x8100, block 0x0F00 length 8, v1.0,
    // padding, status 1), USI 0x8000, channel data; none of the three bits.
    const PnBytes data = {0x81, 0x00, 0x0F, 0x00, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x03, 0x2A, 0x07, 0x00, 0x11};
    EXPECT_EQ(s[0].var, pnTestAlarmNotifyPdu(0x0002, 1, 0x0000, data));
}

TEST_F(PnDiagAlarm, ProcessAlarmOnTheHighPriority)
{
    EXPECT_EQ(PN_diagSendProcessAlarm(mpPnio, 0, 1, 1, 0x0042, 13, PnBytes(13, 5).data()), IOD_OVERFLOW_ERR);
    EXPECT_TRUE(sent().empty());
    const PnBytes user(12, 0x5A);
    EXPECT_EQ(PN_diagSendProcessAlarm(mpPnio, 0, 1, 1, 0x0042, 12, user.data()), IOD_OK);
    const std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].frameId, FC01);
    PnBytes data = {0x00, 0x42};
    data.insert(data.end(), user.begin(), user.end());
    EXPECT_EQ(s[0].var, pnTestAlarmNotifyPdu(0x0001, 2, 0x0000, data));
    EXPECT_EQ(PN_diagGetFirstEntry(mpPnio), PN_DIAG_HANDLE_ERR) << "transient, freed once sent";
}

struct GateCase {
    const char* name;
    void (*arrange)(PnDiagAlarm&);
    IOD_STATUS_T res;          // of the plug alarm
    bool pending;              // the entry still waits
    size_t cntSent;
};
void PrintTo(const GateCase& c, std::ostream* os)
{
    pnTestPrintRow(c, os);
}

const GateCase kGateCases[] = {
    {"ready", [](PnDiagAlarm&) {}, IOD_OK, false, 1},
    {"frozen", [](PnDiagAlarm& t) { t.mpAr->flgAlarmFreeze = OXEL_TRUE; }, IOD_OK, true, 0},
    {"not_ready", [](PnDiagAlarm& t) { t.mpAr->flgAppReady = OXEL_FALSE; }, IOD_OK_ALARM_DROPPED, false, 0},
    {"no_relation_owns_the_subslot",
     [](PnDiagAlarm& t) {
         SUBSLOT_T* p = nullptr;
         ASSERT_EQ(PD_getSubSlot(t.mpPnio, 0, 1, 1, &p), IOD_OK);
         p->pAR = nullptr;
     },
     IOD_OK_ALARM_DROPPED, false, 0},
    {"busy_waiting_for_an_alarm_ack",
     [](PnDiagAlarm& t) {
         ASSERT_EQ(t.notify(PN_ALARM_PRIO_LOW), IOD_OK);
         (void)t.sent();
     },
     IOD_OK_ALARM_ENQUEUED, true, 0},
    {"refused_larger_than_the_relation_takes", [](PnDiagAlarm& t) { t.mpEp->maxAlarmDataLength = 27; },
     IOD_OVERFLOW_ERR, false, 0},
};

class PnDiagAlarmGate : public PnDiagAlarm, public testing::WithParamInterface<GateCase> {};

TEST_P(PnDiagAlarmGate, PlugAlarm)
{
    const GateCase& c = GetParam();
    c.arrange(*this);
    EXPECT_EQ(PN_diagSendModuleAlarmHelper(mpPnio, 0, 1, 1, 1), c.res);
    const PN_DIAG_TYPE_T* pE = PN_diagGetDiagBufPtr(mpPnio, 0);
    EXPECT_EQ(pE != nullptr && pE->flgSendAlarm == OXEL_TRUE, c.pending);
    EXPECT_EQ(sent().size(), c.cntSent);
}

INSTANTIATE_TEST_SUITE_P(Gates, PnDiagAlarmGate, testing::ValuesIn(kGateCases), pnTestRowName<GateCase>);

TEST_F(PnDiagAlarm, PendingAlarmsLeaveLowestHandleFirst)
{
    mpAr->flgAlarmFreeze = OXEL_TRUE;
    ASSERT_EQ(PN_diagChanDiagAdd(mpPnio, 0, 1, 1, 1, 0x0011, OXEL_FALSE, OXEL_FALSE, OXEL_TRUE), 0);
    ASSERT_EQ(PN_diagChanDiagAdd(mpPnio, 0, 2, 1, 2, 0x0012, OXEL_FALSE, OXEL_FALSE, OXEL_TRUE), 1);
    EXPECT_TRUE(sent().empty());
    // The ApplicationReady confirmation unfreezes and triggers.
    mpAr->flgAlarmFreeze = OXEL_FALSE;
    {
        OXEL_LOCK_GUARD_T guard(mpEp->pMtx);
        PN_diagTriggerAlarm(mpPnio);
    }
    std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(be16(s[0].var, 12), 1) << "slot of handle 0";
    // The second after the first one's acknowledgement.
    ackLow();
    s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].pduType, ACK);
    EXPECT_EQ(s[1].pduType, DATA);
    EXPECT_EQ(be16(s[1].var, 12), 2) << "slot of handle 1";
    EXPECT_EQ(be16(s[1].var, 24), 0xA801) << "channel, submodule and AR diagnosis, sequence 1";
}

// Removals with alarm while other alarms of the subslot wait to be sent:
// "disappears but others remain" (0x1800) and a maintenance item only for
// a present diagnosis of the subslot as the alarm leaves, not for another
// removal nor for a one-shot alarm whose turn has not come. Pending alarms
// leave lowest handle first whatever the order of the removals. Channel 1
// error 0x11, channel 2 error 0x12 and channel 3 error 0x13 on the input
// subslot (1, 1).
struct RemovalCase {
    const char* name;
    void (*arrange)(PnDiagAlarm&);
    std::vector<std::pair<uint16_t, PnBytes>> alarms;   // AlarmType and user data of the low notifications
};
void PrintTo(const RemovalCase& c, std::ostream* os)
{
    pnTestPrintRow(c, os);
}

const RemovalCase kRemovalCases[] = {
    // When the first leaves, the other is removed already: neither remains.
    {"two_removals_lower_handle_first_while_an_alarm_waits", [](PnDiagAlarm& t) { t.removeTwo(false); },
     {{12, {0x80, 0x00, 0x00, 0x01, 0x30, 0x07, 0x00, 0x11}},
      {12, {0x80, 0x00, 0x00, 0x02, 0x30, 0x07, 0x00, 0x12}}}},
    // The last alarm of the subslot is the higher handle's, removed while
    // the lower was still there.
    {"two_removals_higher_handle_first_while_an_alarm_waits", [](PnDiagAlarm& t) { t.removeTwo(true); },
     {{12, {0x80, 0x00, 0x00, 0x01, 0x30, 0x07, 0x00, 0x11}},
      {12, {0x80, 0x00, 0x00, 0x02, 0x30, 0x07, 0x00, 0x12}}}},
    // The subslot's only diagnosis removed; a new one appears before the
    // removal's alarm leaves, and stays.
    {"diagnosis_added_while_a_removal_waits",
     [](PnDiagAlarm& t) {
         const int32_t a = t.chan(1, 0x11);
         t.busy(PN_ALARM_PRIO_LOW);
         t.remove(a);
         ASSERT_EQ(t.chan(3, 0x13, OXEL_FALSE, OXEL_TRUE), 1);
     },
     {{12, {0x80, 0x00, 0x00, 0x01, 0x38, 0x07, 0x00, 0x11}},
      {1, {0x80, 0x00, 0x00, 0x03, 0x28, 0x07, 0x00, 0x13}}}},
    {"removal_while_a_process_alarm_of_the_subslot_waits",
     [](PnDiagAlarm& t) {
         const int32_t a = t.chan(1, 0x11);
         t.busy(PN_ALARM_PRIO_HIGH);
         ASSERT_EQ(PN_diagSendProcessAlarm(t.mpPnio, 0, 1, 1, 0x0042, 0, nullptr), IOD_OK_ALARM_ENQUEUED);
         t.remove(a);
     },
     {{12, {0x80, 0x00, 0x00, 0x01, 0x30, 0x07, 0x00, 0x11}}}},
    // The fault has the lower handle: its removal goes first, while the
    // maintenance diagnosis' removal still waits. Neither says others
    // remain, nor carries a maintenance item.
    {"fault_removed_after_a_removed_maintenance_diagnosis", [](PnDiagAlarm& t) { t.removeTwo(true, OXEL_TRUE); },
     {{12, {0x80, 0x00, 0x00, 0x01, 0x30, 0x07, 0x00, 0x11}},
      {12, {0x80, 0x00, 0x00, 0x02, 0x32, 0x07, 0x00, 0x12}}}},
};

class PnDiagAlarmRemoval : public PnDiagAlarm, public testing::WithParamInterface<RemovalCase> {};

TEST_P(PnDiagAlarmRemoval, OnTheWire)
{
    const RemovalCase& c = GetParam();
    c.arrange(*this);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(lowAlarms(), c.alarms);
    ackAll();
    // Every removal and one-shot alarm went with its alarm; what is left
    // is a present diagnosis.
    for (PN_DIAG_HANDLE_T h = PN_diagGetFirstEntry(mpPnio); h != PN_DIAG_HANDLE_ERR;
         h = PN_diagGetNextEntry(mpPnio, h)) {
        EXPECT_EQ(PN_diagGetDiagBufPtr(mpPnio, h)->flgAse, OXEL_TRUE) << h;
        EXPECT_EQ(PN_diagGetDiagBufPtr(mpPnio, h)->flgSendAlarm, OXEL_FALSE) << h;
    }
    EXPECT_EQ(mpAr->deleteFlag, OXEL_FALSE);
}

INSTANTIATE_TEST_SUITE_P(Removals, PnDiagAlarmRemoval, testing::ValuesIn(kRemovalCases), pnTestRowName<RemovalCase>);

// The controller's AlarmAck arrives while the retransmission of the alarm
// it acknowledges still waits in the transmit queue: the next diagnosis
// alarm finds the data buffer on its way and stays pending. The ACK of the
// repetition finds APMS open and changes nothing; the main loop's next pass
// after the transmitter gave the buffer back sends it, once.
TEST_F(PnDiagAlarm, NextAlarmLeavesOnceTheBufferIsBack)
{
    ASSERT_EQ(chan(1, 0x11, OXEL_FALSE, OXEL_TRUE), 0);
    ASSERT_EQ(chan(2, 0x12, OXEL_FALSE, OXEL_TRUE), 1);
    ASSERT_EQ(sent().size(), 1u);
    PN_ALARM_APMX_T& low = apmx(PN_ALARM_PRIO_LOW);
    pnTestFire(low.pTmrApms);
    ASSERT_EQ(oxel_queueFlagsGet(low.pDataBuf, OXEL_QUEUE_FLG_TX), OXEL_TRUE);
    pnTestLogStart();
    ackLow();
    const std::vector<PnLogLine> log = pnTestLogTake();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const PnLogLine& l) {
        return l.text == "error, alarm buffer still in transmit state";
    }));
    EXPECT_EQ(PN_diagGetDiagBufPtr(mpPnio, 1)->flgSendAlarm, OXEL_TRUE);
    // A pass while the buffer is still queued leaves it pending.
    PN_alarmLoop(mpPnio);
    EXPECT_EQ(PN_diagGetDiagBufPtr(mpPnio, 1)->flgSendAlarm, OXEL_TRUE);

    // The transmitter: the repetition, then the ACK of the AlarmAck.
    std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].pduType, DATA);
    EXPECT_EQ(s[0].sendSeq, 0xFFFF);
    EXPECT_EQ(s[1].pduType, ACK);
    ASSERT_EQ(recv({ACK, 0x01, 0xFFFF, 0xFFFF}), IOD_OK);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(PN_diagGetDiagBufPtr(mpPnio, 1)->flgSendAlarm, OXEL_TRUE);

    PN_alarmLoop(mpPnio);
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].pduType, DATA);
    EXPECT_EQ(s[0].sendSeq, 0);
    EXPECT_EQ(s[0].var, pnTestAlarmNotifyPdu(0x0002, 1, 0xA801, {0x80, 0x00, 0x00, 0x02, 0x28, 0x07, 0x00, 0x12}));
    EXPECT_EQ(PN_diagGetDiagBufPtr(mpPnio, 1)->flgSendAlarm, OXEL_FALSE);
    PN_alarmLoop(mpPnio);
    EXPECT_TRUE(sent().empty());
    ackAll();
    EXPECT_EQ(mpAr->deleteFlag, OXEL_FALSE);
}

} // namespace
