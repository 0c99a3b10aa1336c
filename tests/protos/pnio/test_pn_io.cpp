// IO data access: the ordered checks, input and output data with their
// provider status and the substitute rule, the status-byte direction table
// and the single status bytes, seen in the frames of a relation opened with
// the sample's blocks.
#include "pn_includes.h"
#include "pn_dev.h"
#include "pn_diag.h"
#include "pn_oxel.h"
#include "pn_pnio.h"
#include "pn_rec_subst.h"

#include "pn_test_crt.h"

#include <gtest/gtest.h>
#include <array>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Frame positions of the sample's CRs (tagged input template, untagged output frame).
constexpr size_t IN_DATA = 20;
constexpr size_t OUT_DATA = 16;

// A relation opened by the test, its subslots and input frames.
class PnIoBase : public PnCrtFixture {
public:
    SUBSLOT_T* sub(uint16_t slot, uint16_t subslot)
    {
        SUBSLOT_T* p = nullptr;
        EXPECT_EQ(PD_getSubSlot(mpPnio, 0, slot, subslot, &p), IOD_OK);
        return p;
    }

    // The input frame the next cycle sends.
    PnBytes inFrame()
    {
        const std::vector<PnBytes> f = cycle(mpIn);
        EXPECT_EQ(f.size(), 1u);
        return f.empty() ? PnBytes{} : f[0];
    }

    // The sample's relation (uuidFirst: its ARUUID), its cyclic exchange started.
    void openSample(uint8_t uuidFirst = 0xA1)
    {
        mpAR = open({pnTestIocrInput(), pnTestIocrOutput()}, true, {.uuidFirst = uuidFirst});
        ASSERT_NE(mpAR, nullptr);
        mpIn = ep(mpAR, IO_CR_TYPE_INPUT);
        mpOut = ep(mpAR, IO_CR_TYPE_OUTPUT);
        IO_startCyclicComm(mpAR);
        mCounter = 0;
    }

    // A supervisor's device-access relation that expects exp.
    AR_T* connectDeviceAccess(const std::vector<PnExpMod>& exp)
    {
        PnArReq q;
        q.uuidFirst = 0xC1;
        q.sessionKey = 2;
        q.type = AR_IOSAR;
        q.props = 1 | PN_AR_PROP_DEVICE_ACCESS;
        AR_T* pAR = connect(q);
        EXPECT_NE(pAR, nullptr);
        if (pAR != nullptr) {
            ERROR_STATUS_T st = kPnNoError;
            (void)PD_processExpSubModBlock(mpPnio, pAR, pnTestExpBlock(exp), &st);
        }
        return pAR;
    }

    void closeAr(AR_T* pAR)
    {
        AR_deleteAR(mpPnio, pAR, 0, OXEL_TRUE);
        loop();
    }

    // An output frame of the sample: 64 data bytes, slot 2's IOPS, the four IOCS.
    void outFrame(uint8_t fill, uint8_t iops, uint8_t dataStatus = 0x35, uint8_t iocsSlot1 = 0x80)
    {
        PnBytes d(64, fill);
        d.insert(d.end(), {iops, 0x80, 0x80, 0x80, iocsSlot1});
        ASSERT_TRUE(rx(pnTestOutFrame({.data = d, .counter = ++mCounter, .dataStatus = dataStatus})));
    }

    // The relation's controller writes slot 2's SubstituteValue record, as
    // in its parameterisation.
    void writeSubst(uint16_t mode, uint8_t value)
    {
        mpPnio->rec.PN_recPDPortDataActive = OXEL_TRUE;
        PnBytes blk = pnTestBlockHeader(PN_REC_BLK_TYPE_SUBSTITUTEVALUE, 70);
        pnTestPut16(blk, mode);
        blk.push_back(0x80);
        blk.insert(blk.end(), 64, value);
        blk.push_back(0x80);
        EXPECT_EQ(PN_recWrSubstVal(mpPnio, blk, 0, 2, 1), IOD_OK);
        mpPnio->rec.PN_recPDPortDataActive = OXEL_FALSE;
    }

    // Slot 2's output data as the application gets them.
    PnBytes outData()
    {
        PnBytes b(64, 0xEE);
        uint8_t iops = 0xEE;
        EXPECT_EQ(IOD_GetOutputData(mpPnio, 0, 2, 1, b.data(), 64, &iops), IOD_OK);
        return b;
    }

    // Slot 2's SubstituteValue record as the relation's controller reads it.
    PnBytes substRecord()
    {
        PnBytes room(200, 0xEE);
        uint16_t len = 0;
        ERROR_STATUS_T st = kPnNoError;
        EXPECT_EQ(PN_recRdRecSubstValue(mpPnio, room, &len, &st, mpAR, 0, 2, 1, PN_REC_IDX_SUBST_VALUE), IOD_OK);
        return PnBytes(room.begin(), room.begin() + len);
    }

    AR_T* mpAR = nullptr;
    IO_EP_T* mpIn = nullptr;
    IO_EP_T* mpOut = nullptr;
    uint16_t mCounter = 0;
};

class PnIo : public PnIoBase {
public:
    void SetUp() override
    {
        PnIoBase::SetUp();
        openSample();
    }
};

TEST_F(PnIo, ChecksInTheirOrder)
{
    uint8_t b[65] = {};
    uint8_t iops = 0;
    // Slot 1 subslot 2 has no submodule; bound and owned, it fails check 5.
    ASSERT_EQ(IOD_devNewSubSlot(mpPnio, 0, 1, 2, MANU_GEN), IOD_OK);
    SUBSLOT_T* pBare = sub(1, 2);
    pBare->inDataObj = {IO_CR_TYPE_INPUT, mpIn, 10, 1};
    pBare->pAR = mpAR;
    struct Case {
        const char* what;
        uint16_t slot;
        uint16_t subslot;
        uint16_t len;
        IOD_STATUS_T in;
        IOD_STATUS_T out;
    };
    const Case cases[] = {
        {"no such subslot", 9, 1, 1, IOD_NOT_FOUND, IOD_NOT_FOUND},
        {"input module", 1, 1, 64, IOD_OK, IOD_SUBSLOT_TYPE_NOT_OUTPUT},
        {"output module", 2, 1, 64, IOD_SUBSLOT_TYPE_NOT_INPUT, IOD_OK},
        {"longer than the submodule", 1, 1, 65, IOD_SIZE_OVERFLOW, IOD_SUBSLOT_TYPE_NOT_OUTPUT},
        {"output longer", 2, 1, 65, IOD_SUBSLOT_TYPE_NOT_INPUT, IOD_SIZE_OVERFLOW},
        {"no submodule", 1, 2, 1, IOD_SUBMODULE_NOT_FOUND, IOD_SUBSLOT_TYPE_NOT_OUTPUT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IOD_SetInputData(mpPnio, 0, c.slot, c.subslot, b, c.len, 0x80), c.in) << c.what;
        EXPECT_EQ(IOD_GetInputData(mpPnio, 0, c.slot, c.subslot, b, c.len, &iops), c.in) << c.what;
        EXPECT_EQ(IOD_GetOutputData(mpPnio, 0, c.slot, c.subslot, b, c.len, &iops), c.out) << c.what;
    }

    // A binding counts only while its endpoint is open for the subslot's relation.
    SUBSLOT_T* pIn = sub(1, 1);
    AR_T* pOwner = pIn->pAR;
    pIn->pAR = &rec(1);
    EXPECT_EQ(IOD_SetInputData(mpPnio, 0, 1, 1, b, 64, 0x80), IOD_EP_NOT_EXIST);
    pIn->pAR = pOwner;
    AR_deleteAR(mpPnio, mpAR, 0, OXEL_TRUE);
    loop();
    pBare->inDataObj = {};
    EXPECT_EQ(IOD_SetInputData(mpPnio, 0, 1, 1, b, 64, 0x80), IOD_EP_NOT_EXIST);
    EXPECT_EQ(IOD_GetOutputData(mpPnio, 0, 2, 1, b, 64, &iops), IOD_EP_NOT_EXIST);
    // The application sees the stack's status as a framework error.
    OXEL_PNIO_T hdl{};
    hdl.pInstLocal = mpPnio;
    EXPECT_EQ(oxel_pnioDataInputSet(&hdl, 0, 1, 1, b, 64, 0x80), oxel_pnioResToOxel(IOD_EP_NOT_EXIST));
}

TEST_F(PnIo, InputDataAndProviderStatusInTheFrame)
{
    PnBytes data(64);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<uint8_t>(i + 1);
    }
    OXEL_PNIO_T hdl{};
    hdl.pInstLocal = mpPnio;
    ASSERT_EQ(oxel_pnioDataInputSet(&hdl, 0, 1, 1, data.data(), 64, 0x80), OXEL_OK);
    PnBytes f = inFrame();
    EXPECT_EQ(PnBytes(f.begin() + IN_DATA + 3, f.begin() + IN_DATA + 67), data);
    EXPECT_EQ(f[IN_DATA + 67], 0x80);

    // A shorter write changes only its own bytes; a longer one nothing.
    const uint8_t two[2] = {0xAA, 0xBB};
    ASSERT_EQ(IOD_SetInputData(mpPnio, 0, 1, 1, two, 2, 0x00), IOD_OK);
    PnBytes big(65, 0xEE);
    EXPECT_EQ(IOD_SetInputData(mpPnio, 0, 1, 1, big.data(), 65, 0x80), IOD_SIZE_OVERFLOW);
    f = inFrame();
    data[0] = 0xAA;
    data[1] = 0xBB;
    EXPECT_EQ(PnBytes(f.begin() + IN_DATA + 3, f.begin() + IN_DATA + 67), data);
    EXPECT_EQ(f[IN_DATA + 67], 0x00);

    PnBytes back(64);
    uint8_t iops = 0xEE;
    ASSERT_EQ(IOD_GetInputData(mpPnio, 0, 1, 1, back.data(), 64, &iops), IOD_OK);
    EXPECT_EQ(back, data);
    EXPECT_EQ(iops, 0x00);
}

// Not good to good requests one return-of-submodule alarm; good again none.
// The relation's alarms are frozen, so each request stays in the
// diagnosis table as a pending alarm.
TEST_F(PnIo, ReturnOfSubmoduleOnlyWhenTheStatusTurnsGood)
{
    mpAR->flgAppReady = OXEL_TRUE;
    mpAR->flgAlarmFreeze = OXEL_TRUE;
    const auto pending = [this] {
        uint32_t cnt = 0;
        for (PN_DIAG_HANDLE_T h = PN_diagGetFirstEntry(mpPnio); h != PN_DIAG_HANDLE_ERR;
             h = PN_diagGetNextEntry(mpPnio, h)) {
            const PN_DIAG_TYPE_T* pE = PN_diagGetDiagBufPtr(mpPnio, h);
            cnt += (pE->alarmType == PN_ALARM_TYPE_RETURN_OF_SUBMODULE && pE->flgSendAlarm == OXEL_TRUE &&
                    pE->slot == 1 && pE->subSlot == 1)
                       ? 1
                       : 0;
        }
        return cnt;
    };
    const uint8_t b[1] = {0};
    struct Step {
        uint8_t iops;
        uint32_t alarms;
    };
    for (const Step& s : {Step{0x80, 0}, Step{0x00, 0}, Step{0x80, 1}, Step{0x80, 1}, Step{0x40, 1}, Step{0x80, 2}}) {
        ASSERT_EQ(IOD_SetInputData(mpPnio, 0, 1, 1, b, 1, s.iops), IOD_OK);
        EXPECT_EQ(pending(), s.alarms) << int(s.iops);
    }
}

// The controller's data while it runs and reports IOPS good; else the
// subslot's substitute values, the received IOPS reported either way. The
// frames not good carry other bytes than the good one: the last value is
// the good frame's.
TEST_F(PnIo, OutputDataOrSubstituteValues)
{
    struct Case {
        const char* what;
        uint8_t fill;
        uint8_t dataStatus;
        uint8_t iops;
        uint16_t mode;
        uint8_t expected;    // every byte
    };
    const Case cases[] = {
        {"run, good", 0x5A, 0x35, 0x80, OXEL_PNIO_SUBSLOT_SUBST_MODE_ZERO, 0x5A},
        {"stop", 0x99, 0x25, 0x80, OXEL_PNIO_SUBSLOT_SUBST_MODE_ZERO, 0x00},
        {"bad IOPS", 0x99, 0x35, 0x00, OXEL_PNIO_SUBSLOT_SUBST_MODE_ZERO, 0x00},
        {"stop, last values", 0x99, 0x25, 0x80, OXEL_PNIO_SUBSLOT_SUBST_MODE_LAST, 0x5A},
        {"bad IOPS of a controller going to stop, last values", 0x00, 0x35, 0x00, OXEL_PNIO_SUBSLOT_SUBST_MODE_LAST,
         0x5A},
        {"bad IOPS, valid mode", 0x99, 0x35, 0x40, OXEL_PNIO_SUBSLOT_SUBST_MODE_VALID, 0x00},
    };
    SUBSLOT_T* pOut = sub(2, 1);
    OXEL_PNIO_T hdl{};
    hdl.pInstLocal = mpPnio;
    for (const Case& c : cases) {
        pOut->modeSubst = c.mode;
        outFrame(c.fill, c.iops, c.dataStatus);
        PnBytes b(64, 0xEE);
        uint8_t iops = 0xEE;
        ASSERT_EQ(oxel_pnioDataOutputGet(&hdl, 0, 2, 1, b.data(), 64, &iops), OXEL_OK) << c.what;
        EXPECT_EQ(b, PnBytes(64, c.expected)) << c.what;
        EXPECT_EQ(iops, c.iops) << c.what;
        // Less than the submodule's length: only that many bytes, substitute or not.
        PnBytes part(8, 0xEE);
        ASSERT_EQ(IOD_GetOutputData(mpPnio, 0, 2, 1, part.data(), 4, &iops), IOD_OK) << c.what;
        EXPECT_EQ(part, (PnBytes{c.expected, c.expected, c.expected, c.expected, 0xEE, 0xEE, 0xEE, 0xEE}))
            << c.what;
    }
    // After the watchdog: the endpoint holds no data to give.
    pnTestFire(mpOut->pTmr);
    uint8_t b[4];
    uint8_t iops = 0;
    EXPECT_EQ(IOD_GetOutputData(mpPnio, 0, 2, 1, b, 4, &iops), IOD_EPWRONGSTATE_ERR);
}

// In mode last value the application and the SubstituteValue record get the
// data of the last frame that was good for the object (provider running,
// IOPS good), whatever the frames after it carry; zeros while none has come
// in this relation, also right after a relation that had one. Replacement
// values written in between are left alone.
TEST_F(PnIo, LastValueIsTheLastGoodFrameOfThisRelation)
{
    struct Step {
        const char* what;
        uint8_t fill;
        uint8_t dataStatus;
        uint8_t iops;
        uint8_t expected;    // every byte
    };
    const Step first[] = {
        {"stop before any good frame", 0x99, 0x25, 0x80, 0x00},
        {"bad IOPS before any good frame", 0x98, 0x35, 0x00, 0x00},
        {"good", 0x11, 0x35, 0x80, 0x11},
        {"stop", 0x99, 0x25, 0x80, 0x11},
        {"bad IOPS, zeros", 0x00, 0x35, 0x00, 0x11},
        {"bad IOPS, other data", 0x77, 0x35, 0x40, 0x11},
        {"good again", 0x22, 0x35, 0x80, 0x22},
        {"stop again", 0x99, 0x24, 0x80, 0x22},
    };
    const Step next[] = {
        {"stop in the next relation", 0x99, 0x25, 0x80, 0x00},
        {"good in the next relation", 0x33, 0x35, 0x80, 0x33},
        {"bad IOPS in the next relation", 0x98, 0x35, 0x00, 0x33},
    };
    SUBSLOT_T* pOut = sub(2, 1);
    const auto run = [&](const Step& s) {
        SCOPED_TRACE(s.what);
        pOut->modeSubst = OXEL_PNIO_SUBSLOT_SUBST_MODE_LAST;
        pOut->valSubstIocs = 0x80;
        outFrame(s.fill, s.iops, s.dataStatus);
        PnBytes b(64, 0xEE);
        uint8_t iops = 0xEE;
        ASSERT_EQ(IOD_GetOutputData(mpPnio, 0, 2, 1, b.data(), 64, &iops), IOD_OK);
        EXPECT_EQ(b, PnBytes(64, s.expected));
        EXPECT_EQ(iops, s.iops);
        PnBytes rec = pnTestBlockHeader(PN_REC_BLK_TYPE_SUBSTITUTEVALUE, 70);
        pnTestPut16(rec, PN_REC_SUBMODE_LAST_VALUE);
        rec.push_back(0x80);
        rec.insert(rec.end(), 64, s.expected);
        rec.push_back((s.iops == 0x80) ? 0x00 : 0x80);    // substitute data valid while the IOPS is bad
        EXPECT_EQ(substRecord(), rec);
    };
    for (const Step& s : first) {
        run(s);
    }
    // Replacement values written meanwhile stay what a good frame does not
    // overwrite; back in mode last value, the good frame in hand is the last.
    writeSubst(PN_REC_SUBMODE_REPLACEMENT_VALUE, 0x66);
    outFrame(0x44, 0x80, 0x35);
    EXPECT_EQ(outData(), PnBytes(64, 0x44));
    outFrame(0x99, 0x80, 0x25);
    EXPECT_EQ(outData(), PnBytes(64, 0x66)) << "replacement values";
    outFrame(0x55, 0x80, 0x35);
    writeSubst(PN_REC_SUBMODE_LAST_VALUE, 0x00);
    outFrame(0x99, 0x80, 0x25);
    EXPECT_EQ(outData(), PnBytes(64, 0x55)) << "last value again";
    closeAr(mpAR);
    openSample(0x41);
    for (const Step& s : next) {
        run(s);
    }
    // No watchdog left running.
    closeAr(mpAR);
}

// Substitution belongs to the relation that owns the subslot: what its
// controller wrote (mode and replacement values) ends with it, and the next
// relation, whose controller writes none, starts with zeros. A
// device-access relation connecting in between changes nothing.
TEST_F(PnIo, SubstitutionEndsWithItsRelation)
{
    struct Case {
        const char* what;
        uint16_t mode;      // written in the first relation, with replacement values 0x66
        uint8_t first;      // what the first relation's application gets after STOP
    };
    const Case cases[] = {
        {"zero", PN_REC_SUBMODE_ZERO, 0x00},
        {"last value", PN_REC_SUBMODE_LAST_VALUE, 0x11},
        {"replacement value", PN_REC_SUBMODE_REPLACEMENT_VALUE, 0x66},
    };
    uint8_t uuid = 0x41;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeSubst(c.mode, 0x66);
        AR_T* pDa = connectDeviceAccess(pnTestExpSample());
        ASSERT_NE(pDa, nullptr);
        outFrame(0x11, 0x80);
        outFrame(0x99, 0x80, 0x25);
        EXPECT_EQ(outData(), PnBytes(64, c.first));
        closeAr(pDa);
        closeAr(mpAR);

        openSample(uuid++);
        outFrame(0x33, 0x80);
        outFrame(0x99, 0x80, 0x25);
        EXPECT_EQ(outData(), PnBytes(64, 0x00)) << "the next relation";
        PnBytes rec = pnTestBlockHeader(PN_REC_BLK_TYPE_SUBSTITUTEVALUE, 70);
        pnTestPut16(rec, PN_REC_SUBMODE_ZERO);
        rec.push_back(0x00);                  // no IOCS written
        rec.insert(rec.end(), 64, 0x00);
        rec.push_back(0x00);                  // the IOPS is good
        EXPECT_EQ(substRecord(), rec);
        closeAr(mpAR);
        openSample(uuid++);
    }
    closeAr(mpAR);
}

// Back from replacement values to last value before any good frame: zeros,
// not the replacement values, until a frame good for the object comes.
TEST_F(PnIo, ReplacementThenLastValueBeforeAGoodFrame)
{
    writeSubst(PN_REC_SUBMODE_REPLACEMENT_VALUE, 0x66);
    outFrame(0x99, 0x80, 0x25);
    EXPECT_EQ(outData(), PnBytes(64, 0x66));
    writeSubst(PN_REC_SUBMODE_LAST_VALUE, 0x00);
    EXPECT_EQ(outData(), PnBytes(64, 0x00)) << "the STOP frame in hand";
    outFrame(0x98, 0x00, 0x35);
    EXPECT_EQ(outData(), PnBytes(64, 0x00)) << "IOPS bad";
    outFrame(0x44, 0x80);
    outFrame(0x99, 0x80, 0x25);
    EXPECT_EQ(outData(), PnBytes(64, 0x44)) << "after the first good frame";
    closeAr(mpAR);
}

// Which status byte a (direction, IOCS flag) pair designates, and where Set
// and Get find it: the device's are stored and written into the input
// frame, the controller's are read from the last output frame.
TEST_F(PnIo, StatusByteDirectionTable)
{
    outFrame(0x00, 0x11, 0x35, 0x22);
    struct Case {
        const char* what;
        uint16_t slot;
        uint32_t type;
        OXEL_BOOL_T iocs;
        PN_IO_XS_T SUBSLOT_T::*field;
        int inFramePos;      // the byte in the input frame, or -1
        uint8_t received;    // what Get reads from the output frame, or 0 for the stored value
    };
    const Case cases[] = {
        {"device IOPS of input data", 1, IO_CR_TYPE_INPUT, OXEL_FALSE, &SUBSLOT_T::inIops, IN_DATA + 67, 0},
        {"controller IOCS of input data", 1, IO_CR_TYPE_INPUT, OXEL_TRUE, &SUBSLOT_T::outIocs, -1, 0x22},
        {"device IOCS of output data", 2, IO_CR_TYPE_OUTPUT, OXEL_TRUE, &SUBSLOT_T::inIocs, IN_DATA + 68, 0},
        {"controller IOPS of output data", 2, IO_CR_TYPE_OUTPUT, OXEL_FALSE, &SUBSLOT_T::outIops, -1, 0x11},
    };
    for (const Case& c : cases) {
        SUBSLOT_T* p = sub(c.slot, 1);
        const PnBytes before = inFrame();
        ASSERT_EQ(PN_ioSetIoxsDirect(mpPnio, 0, c.slot, 1, p, c.type, c.iocs, 0x07), IOD_OK) << c.what;
        EXPECT_EQ((p->*c.field).val, 0x07) << c.what;
        const PnBytes after = inFrame();
        for (size_t i = IN_DATA; i < IN_DATA + 69; i++) {
            const uint8_t want = (static_cast<int>(i) == c.inFramePos) ? 0x07 : before[i];
            EXPECT_EQ(after[i], want) << c.what << " byte " << i;
        }
        uint8_t v = 0;
        ASSERT_EQ(PN_ioGetIoxsDirect(mpPnio, p, c.type, c.iocs, &v), IOD_OK) << c.what;
        EXPECT_EQ(v, (c.received != 0) ? c.received : 0x07) << c.what;
    }
}

TEST_F(PnIo, SingleStatusBytesByTheSubslotsDirection)
{
    outFrame(0x00, 0x80, 0x35, 0x33);
    uint8_t v = 0;
    const uint8_t storedOut = sub(2, 1)->inIops.val;
    EXPECT_EQ(PN_ioSetIops(mpPnio, 0, 2, 1, 0x00), IOD_SUBSLOT_TYPE_NOT_INPUT);
    EXPECT_EQ(sub(2, 1)->inIops.val, storedOut);
    EXPECT_EQ(PN_ioGetIops(mpPnio, 0, 1, 1, &v), IOD_SUBSLOT_TYPE_NOT_OUTPUT);
    EXPECT_EQ(PN_ioSetIocs(mpPnio, 0, 1, 1, 0x00), IOD_SUBSLOT_TYPE_NOT_OUTPUT);
    EXPECT_EQ(PN_ioGetIocs(mpPnio, 0, 2, 1, &v), IOD_SUBSLOT_TYPE_NOT_INPUT);
    EXPECT_EQ(PN_ioSetIops(mpPnio, 0, 9, 1, 0x00), IOD_SUBSLOT_NOT_EXIST);

    // The controller's IOCS of the input data, from the last output frame.
    ASSERT_EQ(PN_ioGetIocs(mpPnio, 0, 1, 1, &v), IOD_OK);
    EXPECT_EQ(v, 0x33);
    ASSERT_EQ(PN_ioGetIops(mpPnio, 0, 2, 1, &v), IOD_OK);
    EXPECT_EQ(v, 0x80);
    ASSERT_EQ(PN_ioSetIops(mpPnio, 0, 1, 1, 0x00), IOD_OK);
    ASSERT_EQ(PN_ioSetIocs(mpPnio, 0, 2, 1, 0x00), IOD_OK);
    const PnBytes f = inFrame();
    EXPECT_EQ(f[IN_DATA + 67], 0x00);
    EXPECT_EQ(f[IN_DATA + 68], 0x00);
}

// The device's IOPS and IOCS of a subslot whose submodule the relation's
// ModuleDiffBlock reports wrong or missing: BAD from the Connect on,
// whatever is asked, and every set call for it says so.
class PnIoHeld : public PnIoBase {
public:
    // The sample's CRs, with slot 1 laid out as for an input/output module:
    // its IOCS in the input CR, an output data object in the output CR (64
    // bytes and the IOPS where the relation expects one, else the IOPS alone).
    static std::vector<PnIocrReq> crs()
    {
        PnIocrReq in = pnTestIocrInput();
        in.dataLen = 70;
        in.apis[0].iocs.push_back({1, 1, 69});
        PnIocrReq out = pnTestIocrOutput();
        out.dataLen = 69 + 64 + 1;
        out.apis[0].objs.push_back({1, 1, 69});
        return {in, out};
    }

    // The sample's expected configuration with slot 1 expecting module mod, submodule sub.
    static std::vector<PnExpMod> expected(uint32_t mod, uint32_t sub)
    {
        std::vector<PnExpMod> e = pnTestExpSample();
        e[1].ident = mod;
        e[1].subs[0].ident = sub;
        if (mod == 0x32) {
            e[1].subs[0].props = 3;
            e[1].subs[0].descs = {{1, 64}, {2, 64}};
        }
        return e;
    }

    void openWith(const std::vector<PnExpMod>& exp)
    {
        mpAR = open(crs(), true, {}, true, exp);
        ASSERT_NE(mpAR, nullptr);
        mpIn = ep(mpAR, IO_CR_TYPE_INPUT);
        IO_startCyclicComm(mpAR);
    }

    // Slot 1's IOPS, slot 2's IOCS and slot 1's IOCS in the next input
    // frame, where the Connect bound them (slot 1's IOPS sits right behind
    // its data: at 3 without a submodule, else at 67); the tag adds 4.
    std::array<uint8_t, 3> bytes()
    {
        const PnBytes f = inFrame();
        const size_t at[] = {sub(1, 1)->inIops.ofs + 4u, IN_DATA + 68, IN_DATA + 69};
        if (f.size() < IN_DATA + 70 || sub(1, 1)->inIops.pEpIo != mpIn) {
            ADD_FAILURE() << "slot 1's IOPS not in the input frame";
            return {0xEE, 0xEE, 0xEE};
        }
        return {f[at[0]], f[at[1]], f[at[2]]};
    }
};

// Before the Connect: what the device has in slot 1.
enum class Slot1 { AS_PLUGGED, SUBSTITUTE, NO_SUBMODULE, NO_MODULE };

struct HeldCase {
    const char* name;
    uint32_t mod;             // expected in slot 1
    uint32_t sub;
    Slot1 slot1;
    bool held;
    IOD_STATUS_T dataSet;     // the application's input data set with IOPS good
};

void PrintTo(const HeldCase& c, std::ostream* os)
{
    *os << c.name;
}

class PnIoHeldStates : public PnIoHeld, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(PnIoHeldStates, BadFromTheConnectWhateverIsAsked)
{
    const HeldCase& c = GetParam();
    switch (c.slot1) {
    case Slot1::AS_PLUGGED:
        break;
    case Slot1::SUBSTITUTE:
        sub(1, 1)->stateAppl = SUB_SUBSTITUTE;
        break;
    case Slot1::NO_SUBMODULE:
        ASSERT_EQ(IOD_pullSubModule(mpPnio, 0, 1, 1), IOD_OK);
        break;
    case Slot1::NO_MODULE:
        ASSERT_LT(IOD_pullModule(mpPnio, 0, 1), IOD_OK_END_MARKER);
        break;
    }
    openWith(expected(c.mod, c.sub));
    const uint8_t want = c.held ? 0x00 : 0x80;
    // The binding's own GOOD, then the application's.
    EXPECT_EQ(bytes(), (std::array<uint8_t, 3>{want, 0x80, want}));
    const IOD_STATUS_T setRes = c.held ? IOD_STATE_CONFLICT_ERR : IOD_OK;
    EXPECT_EQ(PN_ioSetIops(mpPnio, 0, 1, 1, 0x80), setRes);
    EXPECT_EQ(PN_ioSetIocs(mpPnio, 0, 1, 1, 0x80), setRes);
    EXPECT_EQ(PN_ioSetIocs(mpPnio, 0, 2, 1, 0x80), IOD_OK);
    OXEL_PNIO_T hdl{};
    hdl.pInstLocal = mpPnio;
    const PnBytes data(64, 0x5A);
    EXPECT_EQ(oxel_pnioDataInputSet(&hdl, 0, 1, 1, data.data(), 64, OXEL_PNIO_IOXS_GOOD),
              oxel_pnioResToOxel(c.dataSet));
    EXPECT_EQ(bytes(), (std::array<uint8_t, 3>{want, 0x80, want}));
    uint8_t iops = 0xEE;
    EXPECT_EQ(PN_ioGetIoxsDirect(mpPnio, sub(1, 1), IO_CR_TYPE_INPUT, OXEL_FALSE, &iops), IOD_OK);
    EXPECT_EQ(iops, want) << "the stored IOPS is the one sent";
}

const HeldCase kHeldCases[] = {
    {"InOrder", 0x30, 1, Slot1::AS_PLUGGED, false, IOD_OK},
    {"WrongSubmodule", 0x30, 2, Slot1::AS_PLUGGED, true, IOD_STATE_CONFLICT_ERR},
    {"WrongModule", 0x32, 1, Slot1::AS_PLUGGED, true, IOD_STATE_CONFLICT_ERR},
    {"WrongModuleMarkedSubstitute", 0x32, 1, Slot1::SUBSTITUTE, false, IOD_OK},
    {"WrongSubmoduleMarkedSubstitute", 0x30, 2, Slot1::SUBSTITUTE, false, IOD_OK},
    {"NoSubmodule", 0x30, 1, Slot1::NO_SUBMODULE, true, IOD_SUBMODULE_NOT_FOUND},
    {"NoModule", 0x30, 1, Slot1::NO_MODULE, true, IOD_SUBMODULE_NOT_FOUND},
};
INSTANTIATE_TEST_SUITE_P(Slot1, PnIoHeldStates, ::testing::ValuesIn(kHeldCases),
                         [](const ::testing::TestParamInfo<HeldCase>& i) { return std::string(i.param.name); });

// The application learns of the hold from the data set itself: the data go
// out, the IOPS stays BAD.
TEST_F(PnIoHeld, TheDataOfAWrongModuleGoOutWithIopsBad)
{
    openWith(expected(0x32, 1));
    OXEL_PNIO_T hdl{};
    hdl.pInstLocal = mpPnio;
    PnBytes data(64);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<uint8_t>(i + 1);
    }
    const OXEL_STATUS_T res = oxel_pnioDataInputSet(&hdl, 0, 1, 1, data.data(), 64, OXEL_PNIO_IOXS_GOOD);
    EXPECT_EQ(res, OXEL_PNIO_RES_IOXS_HELD_BAD);
    EXPECT_TRUE(OXEL_RES_ERR(res));
    const PnBytes f = inFrame();
    ASSERT_GE(f.size(), IN_DATA + 70);
    EXPECT_EQ(PnBytes(f.begin() + IN_DATA + 3, f.begin() + IN_DATA + 67), data);
    EXPECT_EQ(f[IN_DATA + 67], 0x00);
}

// Plug and pull after the Connect: a pulled submodule goes BAD at once, one
// that the plug makes the expected one again goes back to what was last
// asked for, a wrong one plugged stays BAD.
TEST_F(PnIoHeld, PlugAndPullAfterTheConnect)
{
    openWith(pnTestExpSample());
    ASSERT_EQ(PN_ioSetIops(mpPnio, 0, 1, 1, 0x80), IOD_OK);
    struct Step {
        const char* what;
        std::function<IOD_STATUS_T()> act;
        bool held;
    };
    const Step steps[] = {
        {"pull the submodule", [this] { return IOD_pullSubModule(mpPnio, 0, 1, 1); }, true},
        {"plug it back", [this] { return IOD_plugSubModule(mpPnio, 0, 1, 1, 0x30, 1); }, false},
        {"pull the module", [this] { return IOD_pullModule(mpPnio, 0, 1); }, true},
        {"plug another module", [this] { return IOD_plugSubModule(mpPnio, 0, 1, 1, 0x32, 1); }, true},
        {"pull it", [this] { return IOD_pullModule(mpPnio, 0, 1); }, true},
        {"plug the expected one", [this] { return IOD_plugSubModule(mpPnio, 0, 1, 1, 0x30, 1); }, false},
    };
    for (const Step& s : steps) {
        ASSERT_LT(s.act(), IOD_OK_END_MARKER) << s.what;
        const uint8_t want = s.held ? 0x00 : 0x80;
        EXPECT_EQ(bytes(), (std::array<uint8_t, 3>{want, 0x80, want})) << s.what;
        EXPECT_EQ(PN_ioSetIops(mpPnio, 0, 1, 1, 0x80), s.held ? IOD_STATE_CONFLICT_ERR : IOD_OK) << s.what;
        EXPECT_EQ(bytes()[0], want) << s.what;
    }
}

// A submodule the application marked as a substitute stands in for the
// expected one whether it was plugged before the Connect or after it.
TEST_F(PnIoHeld, SubstitutePluggedAfterTheConnectKeepsItsBytes)
{
    openWith(expected(0x30, 2));
    ASSERT_EQ(PN_ioSetIops(mpPnio, 0, 1, 1, 0x80), IOD_STATE_CONFLICT_ERR);
    ASSERT_EQ(bytes()[0], 0x00);
    ASSERT_EQ(IOD_pullSubModule(mpPnio, 0, 1, 1), IOD_OK);
    sub(1, 1)->stateAppl = SUB_SUBSTITUTE;
    ASSERT_LT(IOD_plugSubModule(mpPnio, 0, 1, 1, 0x30, 1), IOD_OK_END_MARKER);
    EXPECT_EQ(sub(1, 1)->state, SUB_SUBSTITUTE);
    EXPECT_EQ(bytes(), (std::array<uint8_t, 3>{0x80, 0x80, 0x80}));
    EXPECT_EQ(PN_ioSetIops(mpPnio, 0, 1, 1, 0x80), IOD_OK);
}

// The bytes belong to the relation that owns the subslot: a second
// relation's Connect (the device-access one) that expects another module
// there leaves them GOOD.
TEST_F(PnIoHeld, SecondConnectExpectingAnotherModuleLeavesTheOwnersBytes)
{
    openWith(pnTestExpSample());
    ASSERT_EQ(PN_ioSetIops(mpPnio, 0, 1, 1, 0x80), IOD_OK);
    ASSERT_NE(connectDeviceAccess(expected(0x32, 1)), nullptr);
    EXPECT_EQ(bytes(), (std::array<uint8_t, 3>{0x80, 0x80, 0x80}));
    EXPECT_EQ(PN_ioSetIops(mpPnio, 0, 1, 1, 0x80), IOD_OK);
}

// A submodule plugged after the Connect goes where the Connect laid out the
// one the relation expects, whatever its own length: slot 1 has no module
// at the Connect; the application plugs one and writes its inputs with IOPS
// GOOD. The controller reads slot 1's 64 bytes at 3, its IOPS at 67 and
// slot 2's IOCS at 68.
struct PlugCase {
    const char* name;
    uint32_t mod;          // plugged into slot 1 after the Connect
    uint16_t len;          // the application writes this many bytes
    IOD_STATUS_T res;
    bool written;          // the first 64 of them stand at 3
    uint8_t iops;          // at 67
};

void PrintTo(const PlugCase& c, std::ostream* os)
{
    pnTestPrintRow(c, os);
}

class PnIoPluggedIn : public PnIoBase, public ::testing::WithParamInterface<PlugCase> {
public:
    void SetUp() override
    {
        PnIoBase::SetUp();
        // Another input module, of 66 bytes.
        ASSERT_EQ(IOD_devNewSubModule(mpPnio, 0x33, 1, PN_INPUT, 66, 0, AUTO_GEN), IOD_OK);
        ASSERT_LT(IOD_pullModule(mpPnio, 0, 1), IOD_OK_END_MARKER);
        openSample();
    }
};

TEST_P(PnIoPluggedIn, InputsGoWhereTheConnectLaidThemOut)
{
    const PlugCase& c = GetParam();
    ASSERT_EQ(inFrame()[IN_DATA + 67], 0x00) << "missing at the Connect";
    ASSERT_EQ(IOD_plugSubModule(mpPnio, 0, 1, 1, c.mod, 1), IOD_OK);
    PnBytes data(c.len);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<uint8_t>(i + 1);
    }
    EXPECT_EQ(IOD_SetInputData(mpPnio, 0, 1, 1, data.data(), c.len, 0x80), c.res);
    const PnBytes f = inFrame();
    ASSERT_GE(f.size(), IN_DATA + 69);
    const PnBytes want = c.written ? PnBytes(data.begin(), data.begin() + 64) : PnBytes(64, 0x00);
    EXPECT_EQ(PnBytes(f.begin() + IN_DATA + 3, f.begin() + IN_DATA + 67), want);
    EXPECT_EQ(f[IN_DATA + 67], c.iops);
    EXPECT_EQ(f[IN_DATA + 68], 0x80) << "slot 2's IOCS";
    // What the application reads back: only what the Connect laid out.
    PnBytes back(c.len, 0xEE);
    uint8_t iops = 0xEE;
    const IOD_STATUS_T resGet = IOD_GetInputData(mpPnio, 0, 1, 1, back.data(), c.len, &iops);
    EXPECT_EQ(resGet, (c.res == IOD_SIZE_OVERFLOW) ? IOD_SIZE_OVERFLOW : IOD_OK);
    if (resGet == IOD_OK) {
        EXPECT_EQ(back, want);
        EXPECT_EQ(iops, c.iops);
    }
}

const PlugCase kPlugCases[] = {
    {"ExpectedModule", 0x30, 64, IOD_OK, true, 0x80},
    {"LongerModuleItsLength", 0x33, 66, IOD_SIZE_OVERFLOW, false, 0x00},
    {"LongerModuleTheLaidOutLength", 0x33, 64, IOD_STATE_CONFLICT_ERR, true, 0x00},
};
INSTANTIATE_TEST_SUITE_P(Slot1, PnIoPluggedIn, ::testing::ValuesIn(kPlugCases), pnTestRowName<PlugCase>);

// An output submodule missing at the Connect and plugged after it: its
// data and the controller's IOPS come from the controller's offsets (0 and
// 64), the device's IOCS goes out at 68, and in mode last value the
// application gets the last good data.
TEST_F(PnIoBase, OutputPluggedAfterTheConnectKeepsItsLastGoodData)
{
    ASSERT_LT(IOD_pullModule(mpPnio, 0, 2), IOD_OK_END_MARKER);
    openSample();
    ASSERT_EQ(inFrame()[IN_DATA + 68], 0x00) << "missing at the Connect";
    ASSERT_EQ(IOD_plugSubModule(mpPnio, 0, 2, 1, 0x31, 1), IOD_OK);
    EXPECT_EQ(inFrame()[IN_DATA + 68], 0x80);
    sub(2, 1)->modeSubst = OXEL_PNIO_SUBSLOT_SUBST_MODE_LAST;
    struct Step {
        const char* what;
        uint8_t fill;
        uint8_t dataStatus;
        uint8_t iops;
        uint8_t expected;
    };
    const Step steps[] = {
        {"good", 0x11, 0x35, 0x80, 0x11},
        {"stop", 0x99, 0x25, 0x80, 0x11},
        {"bad IOPS", 0x98, 0x35, 0x00, 0x11},
    };
    for (const Step& st : steps) {
        outFrame(st.fill, st.iops, st.dataStatus);
        PnBytes b(64, 0xEE);
        uint8_t iops = 0xEE;
        ASSERT_EQ(IOD_GetOutputData(mpPnio, 0, 2, 1, b.data(), 64, &iops), IOD_OK) << st.what;
        EXPECT_EQ(b, PnBytes(64, st.expected)) << st.what;
        EXPECT_EQ(iops, st.iops) << st.what;
    }
}

// Settings of four slots per API: a relation may expect 24 subslots, and
// an output CR of 17 output submodules with data (slots 3 to 5, two bytes
// each) is served, each keeping its own last good data.
class PnIoManyOutputs : public PnIoBase {
public:
    static constexpr uint16_t kCnt = 17;

    void SetUp() override
    {
        mSaved = PN_cfg;
        PN_cfg.numSlotMax = 4;
        PnIoBase::SetUp();
        ASSERT_EQ(IOD_devNewSubModule(mpPnio, 0x40, 1, PN_OUTPUT, 0, 2, AUTO_GEN), IOD_OK);
        for (uint16_t i = 0; i < kCnt; i++) {
            ASSERT_EQ(IOD_devNewSubSlot(mpPnio, 0, slotOf(i), subslotOf(i), AUTO_GEN), IOD_OK);
            ASSERT_EQ(IOD_plugSubModule(mpPnio, 0, slotOf(i), subslotOf(i), 0x40, 1), IOD_OK);
        }
    }
    void TearDown() override
    {
        PnIoBase::TearDown();
        PN_cfg = mSaved;
    }

    static uint16_t slotOf(uint16_t i) { return static_cast<uint16_t>(3 + i / 6); }
    static uint16_t subslotOf(uint16_t i) { return static_cast<uint16_t>(1 + i % 6); }

    PN_INSTANCE_CFG_T mSaved{};
};

TEST_F(PnIoManyOutputs, SeventeenOutputSubmodulesAreServed)
{
    std::vector<PnExpMod> exp = {pnTestExpSample()[0]};
    PnIocrReq in = pnTestIocrInput();
    in.dataLen = 40;
    in.apis[0].objs = {{0, 1, 0}, {0, 0x8000, 1}, {0, 0x8001, 2}};
    in.apis[0].iocs.clear();
    PnIocrReq out = pnTestIocrOutput();
    out.dataLen = 3 * kCnt + 3;
    out.apis[0].objs.clear();
    out.apis[0].iocs = {{0, 1, 3 * kCnt}, {0, 0x8000, 3 * kCnt + 1}, {0, 0x8001, 3 * kCnt + 2}};
    for (uint16_t i = 0; i < kCnt; i++) {
        if (subslotOf(i) == 1) {
            exp.push_back({0, slotOf(i), 0x40, {}});
        }
        exp.back().subs.push_back({subslotOf(i), 1, 2, {{2, 2}}});
        in.apis[0].iocs.push_back({slotOf(i), subslotOf(i), static_cast<uint16_t>(3 + i)});
        out.apis[0].objs.push_back({slotOf(i), subslotOf(i), static_cast<uint16_t>(3 * i)});
    }
    mpAR = open({in, out}, true, {}, true, exp);
    ASSERT_NE(mpAR, nullptr);
    ASSERT_EQ(mpAR->ioEPCount, 2);
    IO_startCyclicComm(mpAR);

    // Object i carries i + 1 twice, then the controller stops.
    PnBytes good;
    for (uint16_t i = 0; i < kCnt; i++) {
        good.insert(good.end(), {static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1), 0x80});
        sub(slotOf(i), subslotOf(i))->modeSubst = OXEL_PNIO_SUBSLOT_SUBST_MODE_LAST;
    }
    good.insert(good.end(), {0x80, 0x80, 0x80});
    ASSERT_TRUE(rx(pnTestOutFrame({.data = good, .counter = 1})));
    ASSERT_TRUE(rx(pnTestOutFrame({.data = PnBytes(good.size(), 0x99), .counter = 2, .dataStatus = 0x25})));
    for (uint16_t i = 0; i < kCnt; i++) {
        uint8_t b[2] = {0xEE, 0xEE};
        uint8_t iops = 0;
        ASSERT_EQ(IOD_GetOutputData(mpPnio, 0, slotOf(i), subslotOf(i), b, 2, &iops), IOD_OK) << i;
        EXPECT_EQ(b[0], i + 1) << i;
        EXPECT_EQ(b[1], i + 1) << i;
    }
}

// A status byte that the relation's CR does not carry is only stored: its
// offset 0 would be the frame's MAC header.
using PnIoUnbound = PnCrtFixture;

TEST_F(PnIoUnbound, StatusByteOutsideTheFrameIsOnlyStored)
{
    PnIocrReq in = pnTestIocrInput();
    in.apis[0].objs.pop_back();    // without slot 1
    AR_T* pAR = open({in}, false);
    ASSERT_NE(pAR, nullptr);
    IO_EP_T* pIn = ep(pAR, IO_CR_TYPE_INPUT);
    ASSERT_EQ(PN_ioSetIops(mpPnio, 0, 1, 1, 0x80), IOD_OK);
    const std::vector<PnBytes> f = cycle(pIn);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(PnBytes(f[0].begin(), f[0].begin() + 6), PnBytes(kPnTestCtrlMac.begin(), kPnTestCtrlMac.end()));
}

} // namespace
