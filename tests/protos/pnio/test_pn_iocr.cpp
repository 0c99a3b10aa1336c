// IO communication relations over the sample application's device model:
// the IOCRBlockReq checks and the IOCRBlockRes, the endpoint each opens
// (recording stand-in), the binding of IO data objects and IOCS entries to
// the subslots, and the frame-offset check of the endpoints.
#include "pn_includes.h"
#include "pn_ar.h"
#include "pn_crt.h"
#include "pn_exp.h"
#include "pn_iocr.h"

#include "pn_test_ar.h"

#include <cctype>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The first three bytes stay the same and code2 tells which check of the block refused it. The
// case table pins the numbers, such as 9 for the FrameID and 24 or 28 for an offset that does not
// fit.
ERROR_STATUS_T iocrErr(uint8_t code2)
{
    return {0xDB, 0x81, 2, code2};
}

// Each test starts with one connected relation that has no CR yet, so endpoints, bindings and
// events found later come from the blocks the test itself sends through iocr().
class PnIocr : public PnArFixture {
public:
    void SetUp() override
    {
        // The base fixture comes first because connect() needs its instance. The events are
        // cleared last, or those of the Connect would be counted with the ones a test expects.
        PnArFixture::SetUp();
        mpAR = connect();
        ASSERT_NE(mpAR, nullptr);
        PnCbRecorder::clearEvents();
    }

    // A failed lookup is recorded but does not end the test, so callers that read through the
    // result must name a subslot that exists in the device model.
    SUBSLOT_T* sub(uint16_t slot, uint16_t subslot)
    {
        SUBSLOT_T* p = nullptr;
        EXPECT_EQ(PD_getSubSlot(mpPnio, 0, slot, subslot, &p), IOD_OK);
        return p;
    }

    // The relation belongs to the instance made in SetUp. A test that puts another instance into
    // mpPnio has to connect a relation of its own instead of using this one.
    AR_T* mpAR = nullptr;
};

// Each call starts from a fresh copy of the accepted input request, so a change in one case cannot
// reach another.
PnIocrReq inWith(const std::function<void(PnIocrReq&)>& change)
{
    PnIocrReq q = pnTestIocrInput();
    change(q);
    return q;
}

// The zeros lie behind the block and its BlockLength field keeps its value. The result shows
// whether the parser goes by that field or by the size of the buffer.
PnBytes withTail(PnBytes b, size_t n)
{
    b.insert(b.end(), n, 0);
    return b;
}

// One row of the table: a finished request block and the answer it must get. The status decides
// which half of the test body runs.
struct IocrCase {
    const char* name;
    PnBytes block;
    ERROR_STATUS_T status;   // all zero: accepted
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
void PrintTo(const IocrCase& c, std::ostream* os)
{
    pnTestPrintRow(c, os);
}
using Q = PnIocrReq&;
PnBytes in(const std::function<void(PnIocrReq&)>& change)
{
    return pnTestIocrBlock(inWith(change));
}

// The smallest CR: the head module's first subslot and one IOCS entry.
void small(Q q)
{
    // The head subslot has no data and takes byte 0 for its status, and the IOCS entry takes byte
    // 1. That fits the shortest DataLength, where the 64 data bytes of slot 1 would not.
    q.apis = {{0, {{0, 1, 0}}, {{2, 1, 1}}}};
}

// Each row changes the accepted input request just enough to fail one check, or to sit on the last
// value that still passes. Where a row breaks two fields, the expected code shows which check
// comes first, so reordering the checks in the stack changes answers here.
const IocrCase kIocrCases[] = {
    {"accepted", pnTestIocrBlock(pnTestIocrInput()), kPnNoError},
    {"length one more", withTail(in([](Q q) { q.lenDelta = 1; }), 1), iocrErr(1)},
    {"length one less", in([](Q q) { q.lenDelta = -1; }), iocrErr(1)},
    {"length below the fixed part", in([](Q q) { q.lenDelta = -70; }), iocrErr(1)},
    {"more APIs than entries", in([](Q q) { q.cntApis = 2; }), iocrErr(1)},
    {"more data objects than there are", in([](Q q) { q.apis[0].cntObjs = 5; }), iocrErr(1)},
    // The count would reach into the next block: nothing behind BlockLength is read.
    {"counts past the block", withTail(in([](Q q) { q.apis[0].cntIocs = 30; }), 200), iocrErr(1)},
    {"length wrong and version high wrong", in([](Q q) {
         // Two errors in one block: the answer is 2 and not 1, so the version is looked at before
         // the length.
         q.lenDelta = 2;
         q.verHigh = 0;
     }),
     iocrErr(2)},
    {"length wrong and version low wrong", in([](Q q) {
         q.lenDelta = 2;
         q.verLow = 1;
     }),
     iocrErr(3)},
    {"version low", in([](Q q) { q.verLow = 1; }), iocrErr(3)},
    {"IOCRType 3", in([](Q q) { q.type = 3; }), iocrErr(4)},
    {"LT", in([](Q q) { q.lt = 0x0800; }), iocrErr(6)},
    {"reserved property bit", in([](Q q) { q.props = 0x11; }), iocrErr(7)},
    {"media redundancy", in([](Q q) { q.props = 0x801; }), iocrErr(7)},
    {"RT class 0", in([](Q q) { q.props = 0; }), iocrErr(7)},
    {"RT class 3", in([](Q q) { q.props = 3; }), iocrErr(7)},
    {"RT class 4 with a bad FrameID", in([](Q q) {
         // The FrameID is wrong as well, yet the answer is 7 and not 9: the RT class is settled
         // first, since the valid FrameID range depends on it.
         q.props = 4;
         q.frameID = 1;
     }),
     iocrErr(7)},
    {"DataLength 39", in([](Q q) {
         // The usual data objects would not fit into so short a frame and would fail with an
         // offset error, which would hide the limit this row is about.
         small(q);
         q.dataLen = 39;
     }),
     iocrErr(8)},
    {"DataLength 40", in([](Q q) {
         small(q);
         q.dataLen = 40;
     }),
     kPnNoError},
    {"DataLength 1440", in([](Q q) { q.dataLen = 1440; }), kPnNoError},
    {"DataLength 1441", in([](Q q) { q.dataLen = 1441; }), iocrErr(8)},
    {"RT 1 FrameID 0xC000", in([](Q q) { q.frameID = 0xC000; }), kPnNoError},
    {"RT 1 FrameID 0xF7FF", in([](Q q) { q.frameID = 0xF7FF; }), kPnNoError},
    {"RT 1 FrameID 0xBFFF", in([](Q q) { q.frameID = 0xBFFF; }), iocrErr(9)},
    {"RT 1 FrameID 0xF800", in([](Q q) { q.frameID = 0xF800; }), iocrErr(9)},
    {"RT 2 FrameID 0x8000", in([](Q q) {
         q.props = 2;
         q.frameID = 0x8000;
     }),
     kPnNoError},
    {"RT 2 FrameID 0xBBFF", in([](Q q) {
         q.props = 2;
         q.frameID = 0xBBFF;
     }),
     kPnNoError},
    {"RT 2 FrameID 0x7FFF", in([](Q q) {
         q.props = 2;
         q.frameID = 0x7FFF;
     }),
     iocrErr(9)},
    {"RT 2 FrameID 0xC000", in([](Q q) {
         q.props = 2;
         q.frameID = 0xC000;
     }),
     iocrErr(9)},
    {"SendClockFactor 0", in([](Q q) { q.scf = 0; }), iocrErr(10)},
    {"SendClockFactor 128", in([](Q q) { q.scf = 128; }), kPnNoError},
    {"SendClockFactor 129", in([](Q q) { q.scf = 129; }), iocrErr(10)},
    {"ReductionRatio 0", in([](Q q) { q.rr = 0; }), iocrErr(11)},
    {"ReductionRatio 513", in([](Q q) { q.rr = 513; }), iocrErr(11)},
    {"RR 256 with SCF 64", in([](Q q) {
         // The limit is on the product: 256 x 64 = 16384 passes, while 256 x 65 = 16640 in the
         // next row does not. The pair of rows with ratio 512 meets the same limit at 512 x 32.
         q.rr = 256;
         q.scf = 64;
     }),
     kPnNoError},
    {"RR 256 with SCF 65", in([](Q q) {
         q.rr = 256;
         q.scf = 65;
     }),
     iocrErr(11)},
    {"RR 512 with SCF 32", in([](Q q) {
         q.rr = 512;
         q.scf = 32;
     }),
     kPnNoError},
    {"RR 512 with SCF 33", in([](Q q) {
         q.rr = 512;
         q.scf = 33;
     }),
     iocrErr(11)},
    {"phase 0", in([](Q q) { q.phase = 0; }), iocrErr(12)},
    {"phase equal to RR", in([](Q q) { q.phase = 32; }), kPnNoError},
    {"phase above RR", in([](Q q) { q.phase = 33; }), iocrErr(12)},
    {"FrameSendOffset 3999999", in([](Q q) { q.fso = 3999999; }), kPnNoError},
    {"FrameSendOffset 4000000", in([](Q q) { q.fso = 4000000; }), iocrErr(14)},
    {"watchdog factor differs", in([](Q q) { q.dhf = 4; }), iocrErr(15)},
    {"DataHoldFactor 0", in([](Q q) { q.wdf = q.dhf = 0; }), iocrErr(16)},
    {"DataHoldFactor 7681", in([](Q q) {
         // Both factors change together, because a difference between them has an error of its
         // own, 15, as the row for the watchdog factor shows.
         q.wdf = q.dhf = 7681;
         q.rr = 1;
     }),
     iocrErr(16)},
    {"DHF 3 x SCF 32 x RR 128", in([](Q q) {
         // The product 3 x 32 x 128 = 12288 passes. The next row keeps clock and ratio and raises
         // only the factors, to the highest value not refused by itself, so there it is the
         // product that is too large.
         q.wdf = q.dhf = 3;
         q.rr = 128;
     }),
     kPnNoError},
    {"DHF 7680 x SCF 32 x RR 128", in([](Q q) {
         q.wdf = q.dhf = 7680;
         q.rr = 128;
     }),
     iocrErr(16)},
    // In 32 bits the product would wrap to 232704 and pass.
    {"DHF 5369 x SCF 1 x RR 256", in([](Q q) {
         // 5369 x 1 x 256 x 3125 = 4295200000, which is 232704 more than 2^32. The factors are
         // picked so that a 32-bit product would look small.
         q.wdf = q.dhf = 5369;
         q.rr = 256;
         q.scf = 1;
     }),
     iocrErr(16)},
    {"no API", in([](Q q) { q.apis.clear(); }), iocrErr(19)},
    {"API absent", in([](Q q) { q.apis[0].api = 1; }), iocrErr(20)},
    {"slot absent", in([](Q q) { q.apis[0].objs[3].slot = 9; }), iocrErr(22)},
    {"subslot absent", in([](Q q) { q.apis[0].objs[3].subslot = 9; }), iocrErr(23)},
    {"data object twice", in([](Q q) { q.apis[0].objs[0] = {1, 1, 40}; }), iocrErr(23)},
    {"neither data objects nor IOCS", in([](Q q) { q.apis.push_back({0, {}, {}}); }), iocrErr(25)},
    {"IOCS slot absent", in([](Q q) { q.apis[0].iocs[0].slot = 9; }), iocrErr(26)},
    {"IOCS subslot absent", in([](Q q) { q.apis[0].iocs[0].subslot = 9; }), iocrErr(27)},
    {"IOCS twice", in([](Q q) { q.apis[0].iocs.push_back({2, 1, 50}); }), iocrErr(29)},
    {"data object reaches DataLength", in([](Q q) {
         // The 64 data bytes fill 5 to 68, so the IOPS would land on 69, one past the last offset
         // of a DataLength of 69. The IOCS moves to the freed byte 4 so that no overlap can be the
         // reason for the refusal.
         q.apis[0].objs[3].ofs = 5;
         q.apis[0].iocs[0].ofs = 4;
     }),
     iocrErr(24)},
    {"data object reaches the frame's end", in([](Q q) {
         q.dataLen = 1440;
         // 1376 + 64 = 1440 puts the IOPS just behind the largest DataLength, although the data
         // themselves still fit.
         q.apis[0].objs[3].ofs = 1376;
     }),
     iocrErr(24)},
    // Every byte an entry occupies is its own: a data object's data and
    // IOPS, an IOCS entry's one byte; the later entry is refused with the
    // FrameOffset error of its kind.
    {"IOCS on a data object's first byte", in([](Q q) { q.apis[0].iocs[0].ofs = 3; }), iocrErr(28)},
    {"IOCS inside a data object's data", in([](Q q) { q.apis[0].iocs[0].ofs = 40; }), iocrErr(28)},
    {"IOCS on a data object's IOPS", in([](Q q) { q.apis[0].iocs[0].ofs = 67; }), iocrErr(28)},
    {"data object over another's IOPS", in([](Q q) { q.apis[0].objs[1].ofs = 66; }), iocrErr(24)},
    {"data object inside another's data", in([](Q q) {
         // The two objects trade places in the list, so the long one claims bytes 3 to 67 first
         // and the one-byte object at 20 is the later entry that gets refused.
         q.apis[0].objs[0] = {1, 1, 3};
         q.apis[0].objs[3] = {0, 1, 20};
     }),
     iocrErr(24)},
    {"data object over an IOCS of an earlier API entry", in([](Q q) {
         // The object at 3 in the second entry covers byte 10, which the first entry gave to an
         // IOCS. The answer is 24 and not 28, because the data object is the later of the two.
         q.apis = {{0, {{0, 1, 0}}, {{2, 1, 10}}}, {0, {{0, 0x8000, 1}, {0, 0x8001, 2}, {1, 1, 3}}, {}}};
     }),
     iocrErr(24)},
    {"IOCS behind the frame", in([](Q q) { q.apis[0].iocs[0].ofs = 69 + 24; }), iocrErr(28)},
    {"IOCS offset at DataLength", in([](Q q) { q.apis[0].iocs[0].ofs = 69; }), iocrErr(28)},
    {"two API entries of different sizes", in([](Q q) {
         // Bytes 0, 3 to 67, then 1, 2 and 68 are all different. The entries hold unequal numbers
         // of objects, so the parser finds the second one only by walking the real size of the
         // first.
         q.apis = {{0, {{0, 1, 0}, {1, 1, 3}}, {}}, {0, {{0, 0x8000, 1}, {0, 0x8001, 2}}, {{2, 1, 68}}}};
     }),
     kPnNoError},
};

class PnIocrBlock : public PnIocr, public testing::WithParamInterface<IocrCase> {};

// An accepted block must leave one endpoint, one event and a bound IOCS. A refused one must leave
// no event, the right log lines and, for most codes, no endpoint.
TEST_P(PnIocrBlock, StatusOrBinding)
{
    const IocrCase& c = GetParam();
    ERROR_STATUS_T st;
    pnTestLogStart();
    const bool accepted = c.status == kPnNoError;
    EXPECT_EQ(iocr(mpAR, c.block, &st), accepted ? IOD_OK : IOD_ERROR_SET);
    EXPECT_EQ(st, c.status);
    const std::vector<PnLogLine> log = pnTestLogTake();
    if (accepted) {
        EXPECT_EQ(mpAR->ioEPCount, 1);
        EXPECT_EQ(PnCbRecorder::of(IOD_CB_NEW_IO_CR).size(), 1u);
        // This holds for each accepted row because they all carry an IOCS entry for slot 2,
        // subslot 1. A new accepted row needs one too.
        EXPECT_EQ(sub(2, 1)->inIocs.pEpIo, mpAR->ppIoEP[0]);
        return;
    }
    EXPECT_TRUE(PnCbRecorder::of(IOD_CB_NEW_IO_CR).empty());
    ASSERT_FALSE(log.empty());
    char last[64];
    // This line prints the code in hex and the CHECK_PAR line below prints it in decimal: code 28
    // appears as 0x1c here and as 28 there.
    snprintf(last, sizeof(last), "Error Response: 0xdb, 0x81, 0x2, 0x%x", c.status.errorCode2);
    EXPECT_EQ(log.back().level, 'E');
    EXPECT_EQ(log.back().text, last);
    bool checkPar = false;
    // The position of the CHECK_PAR line is left open, so it is searched for, while the error
    // response has to be the last line logged.
    for (const PnLogLine& l : log) {
        checkPar = checkPar || l.text == "CHECK_PAR failed. errCode2: " + std::to_string(c.status.errorCode2);
    }
    EXPECT_TRUE(checkPar);
    // Field and API-entry checks open no endpoint.
    if (c.status.errorCode2 != 24 && c.status.errorCode2 != 28) {
        EXPECT_EQ(mpAR->ioEPCount, 0);
        for (const IO_EP_T& ep : mpPnio->crt.arrEP) {
            EXPECT_EQ(ep.base.state, IOD_EP_CLOSED);
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Blocks, PnIocrBlock, testing::ValuesIn(kIocrCases), pnTestRowName<IocrCase>);

TEST_F(PnIocr, BothCrsAnswerAndBindTheSample)
{
    // The application adapter has no ids for these events and answers IOD_NOT_FOUND.
    PnCbRecorder::answer(IOD_CB_NEW_IO_CR, IOD_NOT_FOUND);
    // Both blocks below must still be accepted and bound: this answer from the application does
    // not refuse a CR.
    PnCbRecorder::answer(IOD_CB_NEW_IO_DATA_OBJ, IOD_NOT_FOUND);
    PnBytes res;
    ERROR_STATUS_T st;
    // The 20 bytes behind the block stand for the next block of a request and must not disturb
    // this one.
    ASSERT_EQ(iocr(mpAR, withTail(pnTestIocrBlock(pnTestIocrInput()), 20), &st, &res), IOD_OK);
    EXPECT_EQ(st, kPnNoError);
    // Block type 0x8102, length 8 counted from the version on, version 1.0, then CR type 1,
    // reference 1 and FrameID 0xC000 as requested.
    EXPECT_EQ(res, (PnBytes{0x81, 0x02, 0x00, 0x08, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0xC0, 0x00}));
    // The device picks the output CR's FrameID, whatever the request carries.
    ASSERT_EQ(iocr(mpAR, pnTestIocrBlock(pnTestIocrOutput()), &st, &res), IOD_OK);
    EXPECT_EQ(res, (PnBytes{0x81, 0x02, 0x00, 0x08, 0x01, 0x00, 0x00, 0x02, 0x00, 0x02, 0xC0, 0x10}));

    ASSERT_EQ(mpAR->ioEPCount, 2);
    IO_EP_T* pIn = mpAR->ppIoEP[0];
    IO_EP_T* pOut = mpAR->ppIoEP[1];
    EXPECT_EQ(pIn, &mpPnio->crt.arrEP[0]);
    EXPECT_EQ(pOut, &mpPnio->crt.arrEP[1]);
    EXPECT_EQ(pIn->base.type, IO_CR_TYPE_INPUT);
    EXPECT_EQ(pIn->dataLen, 69);
    EXPECT_EQ(pIn->pAR, mpAR);
    EXPECT_EQ(pIn->arGeneration, mpAR->generation);
    EXPECT_EQ(pOut->pAR, mpAR);
    EXPECT_EQ(pnTestBytes(pIn->base.remoteMac, 6), PnBytes(kPnTestCtrlMac.begin(), kPnTestCtrlMac.end()));
    EXPECT_EQ(pnTestBytes(pOut->base.remoteMac, 6), PnBytes(kPnTestCtrlMac.begin(), kPnTestCtrlMac.end()));
    IO_EP_T* pEp = nullptr;
    EXPECT_EQ(PN_arGetEpByType(mpPnio, mpAR, IO_CR_TYPE_INPUT, &pEp), IOD_OK);
    EXPECT_EQ(pEp, pIn);
    EXPECT_EQ(PN_arGetEpByType(mpPnio, mpAR, IO_CR_TYPE_OUTPUT, &pEp), IOD_OK);
    EXPECT_EQ(pEp, pOut);

    // Data objects, their provider statuses behind the data, consumer statuses.
    SUBSLOT_T* pInput = sub(1, 1);
    EXPECT_EQ(pInput->inDataObj.ioCrType, IO_CR_TYPE_INPUT);
    EXPECT_EQ(pInput->inDataObj.pIOEP, pIn);
    // The data offset counts from the start of the IO data, while the status offsets below already
    // include the 16 bytes in front of it. Here the data start at 3 and their status is at 3 + 64
    // + 16 = 83.
    EXPECT_EQ(pInput->inDataObj.frameOffset, 3);
    EXPECT_EQ(pInput->inIops.pEpIo, pIn);
    EXPECT_EQ(pInput->inIops.ofs, 3 + 64 + 16);
    EXPECT_EQ(pInput->inIops.val, 0x80);
    // Consumer statuses travel against the data: the input subslot has its own in the output
    // frame, and the output subslot below has its own in the input frame.
    EXPECT_EQ(pInput->outIocs.pEpIo, pOut);
    EXPECT_EQ(pInput->outIocs.ofs, 68 + 16);
    EXPECT_EQ(pInput->outIocs.val, 0x80);
    SUBSLOT_T* pOutput = sub(2, 1);
    EXPECT_EQ(pOutput->outDataObj.ioCrType, IO_CR_TYPE_OUTPUT);
    EXPECT_EQ(pOutput->outDataObj.pIOEP, pOut);
    EXPECT_EQ(pOutput->outDataObj.frameOffset, 0);
    EXPECT_EQ(pOutput->outIops.ofs, 64 + 16);
    EXPECT_EQ(pOutput->outIops.val, 0x80);
    EXPECT_EQ(pOutput->inIocs.pEpIo, pIn);
    EXPECT_EQ(pOutput->inIocs.ofs, 68 + 16);
    EXPECT_EQ(pOutput->inIocs.val, 0x80);
    // The head module's submodules carry no data: the status byte is at the offset.
    SUBSLOT_T* pPort = sub(0, 0x8001);
    EXPECT_EQ(pPort->inIops.ofs, 2 + 16);
    EXPECT_EQ(pPort->outIocs.ofs, 67 + 16);

    const std::vector<PnCbEvent> crs = PnCbRecorder::of(IOD_CB_NEW_IO_CR);
    ASSERT_EQ(crs.size(), 2u);
    EXPECT_EQ(crs[0].data.data[0].pAR, mpAR);
    EXPECT_EQ(crs[0].data.data[1].ioCrType, IO_INPUT_CR);
    EXPECT_EQ(crs[0].data.data[2].pIoEp, pIn);
    EXPECT_EQ(crs[1].data.data[1].ioCrType, IO_OUTPUT_CR);
    EXPECT_EQ(crs[1].data.data[2].pIoEp, pOut);
    const std::vector<PnCbEvent> objs = PnCbRecorder::of(IOD_CB_NEW_IO_DATA_OBJ);
    // Four objects come from the input CR and one from the output CR, in request order, so index 3
    // is slot 1, subslot 1 and index 4 is the output data.
    ASSERT_EQ(objs.size(), 5u);
    const IOD_CALLBACK_T& o = objs[3].data;
    EXPECT_EQ(o.data[0].pAR, mpAR);
    EXPECT_EQ(o.data[1].u32, 0u);
    EXPECT_EQ(o.data[2].u16, 1);
    EXPECT_EQ(o.data[3].u16, 1);
    EXPECT_EQ(o.data[4].u16, 3);
    EXPECT_EQ(o.data[5].pIoEp, pIn);
    EXPECT_EQ(o.data[6].ioCrType, IO_CR_TYPE_INPUT);
    EXPECT_EQ(objs[4].data.data[6].ioCrType, IO_CR_TYPE_OUTPUT);

    // Only a live relation has endpoints to give.
    AR_deleteAR(mpPnio, mpAR, 0, OXEL_FALSE);
    // The lookup fails straight after the delete call, before the delete loop has run. pEp still
    // held the output endpoint, so the null shows that a failed lookup clears it.
    EXPECT_EQ(PN_arGetEpByType(mpPnio, mpAR, IO_CR_TYPE_INPUT, &pEp), IOD_NOT_FOUND);
    EXPECT_EQ(pEp, nullptr);
    EXPECT_EQ(PN_arGetEpByType(mpPnio, nullptr, IO_CR_TYPE_INPUT, &pEp), IOD_NOT_FOUND);
}

// 0x0001 lies outside the range of either class and is accepted all the same, because the device
// replaces it: class 2 gives 0x8010 where class 1 gave 0xC010.
TEST_F(PnIocr, OutputFrameIdByRtClass)
{
    PnIocrReq q = pnTestIocrOutput();
    q.props = 2;
    q.frameID = 0x0001;
    PnBytes res;
    ASSERT_EQ(iocr(mpAR, pnTestIocrBlock(q), nullptr, &res), IOD_OK);
    EXPECT_EQ(res[10], 0x80);
    EXPECT_EQ(res[11], 0x10);
}

// The device's two endpoints serve one input and one output CR of the
// relation: a second CR of a direction is refused by its IOCRType before it
// takes an endpoint, whichever came first.
TEST_F(PnIocr, OneCrOfEachDirection)
{
    // Reference and FrameID differ from the first input CR, which leaves the repeated direction as
    // the reason for the refusal.
    const PnIocrReq in2 = inWith([](Q q) {
        q.ref = 3;
        q.frameID = 0xC001;
    });
    PnIocrReq out2 = pnTestIocrOutput();
    out2.ref = 4;
    ERROR_STATUS_T st;
    ASSERT_EQ(iocr(mpAR, pnTestIocrBlock(pnTestIocrOutput())), IOD_OK);
    EXPECT_EQ(iocr(mpAR, pnTestIocrBlock(out2), &st), IOD_ERROR_SET);
    EXPECT_EQ(st, iocrErr(4));
    EXPECT_EQ(mpAR->ioEPCount, 1);
    EXPECT_EQ(mpPnio->crt.arrEP[1].base.state, IOD_EP_CLOSED);
    // The refused second output CR must not stand in the way of the first input CR, which still
    // gets the free endpoint.
    ASSERT_EQ(iocr(mpAR, pnTestIocrBlock(pnTestIocrInput())), IOD_OK);
    EXPECT_EQ(iocr(mpAR, pnTestIocrBlock(in2), &st), IOD_ERROR_SET);
    EXPECT_EQ(st, iocrErr(4));
    EXPECT_EQ(mpAR->ioEPCount, 2);
    EXPECT_EQ(PnCbRecorder::of(IOD_CB_NEW_IO_CR).size(), 2u);
}

// A device-access relation's CRs are taken as they come: with both
// endpoints in use its CR finds none free.
TEST_F(PnIocr, NoFreeEndpointRefusesTheThirdCr)
{
    ASSERT_EQ(iocr(mpAR, pnTestIocrBlock(pnTestIocrInput())), IOD_OK);
    ASSERT_EQ(iocr(mpAR, pnTestIocrBlock(pnTestIocrOutput())), IOD_OK);
    AR_T* pDevAcc = connect({.type = AR_IOSAR, .uuidFirst = 0xC1, .sessionKey = 2, .props = 1 | PN_AR_PROP_DEVICE_ACCESS});
    ASSERT_NE(pDevAcc, nullptr);
    ERROR_STATUS_T st;
    EXPECT_EQ(iocr(pDevAcc, pnTestIocrBlock(pnTestIocrInput()), &st), IOD_ERROR_SET);
    // The code is 24, as for an endpoint that cannot be opened, and not the 4 of a repeated
    // direction.
    EXPECT_EQ(st, iocrErr(24));
    EXPECT_EQ(mpAR->ioEPCount, 2);
    EXPECT_EQ(pDevAcc->ioEPCount, 0);
}

// numCrMax is a setting and may be below the device's two endpoints.
TEST_F(PnIocr, EndpointListOfTheRelationIsNeverOverrun)
{
    // PN_cfg is global and is read while the instance is created. It is restored before the first
    // assertion, so a failure here cannot carry the lowered limit into other tests.
    PN_INSTANCE_CFG_T saved = PN_cfg;
    PN_cfg.numCrMax = 1;
    mpPnio = pnTestExpNew(PnCbRecorder::cb);
    PN_cfg = saved;
    ASSERT_NE(mpPnio, nullptr);
    AR_T* pAR = connect();
    ASSERT_NE(pAR, nullptr);
    ASSERT_EQ(iocr(pAR, pnTestIocrBlock(pnTestIocrInput())), IOD_OK);
    ERROR_STATUS_T st;
    EXPECT_EQ(iocr(pAR, pnTestIocrBlock(pnTestIocrOutput()), &st), IOD_ERROR_SET);
    // The second endpoint of the device is free, as the closed state below shows, so the refusal
    // comes from the relation's list with room for one.
    EXPECT_EQ(st, iocrErr(24));
    EXPECT_EQ(pAR->ioEPCount, 1);
    EXPECT_EQ(mpPnio->crt.arrEP[0].base.state, IOD_EP_ACTIVE);
    EXPECT_EQ(mpPnio->crt.arrEP[1].base.state, IOD_EP_CLOSED);
}

// The endpoint finds the pools empty: counted, refused, nothing kept.
TEST_F(PnIocr, EndpointThatCannotOpenRefusesWith24)
{
    std::vector<OXEL_BUFFER_T*> held;
    // p goes back to null before each call, so a call that leaves it untouched ends the loop and
    // does not store the same buffer twice.
    for (OXEL_BUFFER_T* p = nullptr; OXEL_RES_OK(oxel_ethGetNetBuf(&p)) && p != nullptr; p = nullptr) {
        held.push_back(p);
    }
    // One buffer left: the input endpoint needs two.
    ASSERT_FALSE(held.empty());
    (void)oxel_queueReleaseBuf(&held.back());
    // The released buffer has to leave the list, or the loop at the end would release it a second
    // time.
    held.pop_back();
    ERROR_STATUS_T st;
    EXPECT_EQ(iocr(mpAR, pnTestIocrBlock(pnTestIocrInput()), &st), IOD_ERROR_SET);
    EXPECT_EQ(st, iocrErr(24));
    EXPECT_EQ(mpAR->ioEPCount, 0);
    EXPECT_EQ(sub(1, 1)->inDataObj.pIOEP, nullptr);
    EXPECT_EQ(mpPnio->stats.gStats[PN_STAT_CRT_INPUT_OOM].load(), 1u);
    EXPECT_EQ(mpPnio->crt.arrEP[0].base.state, IOD_EP_CLOSED);
    // The one it took went back.
    OXEL_BUFFER_T* pLast = nullptr;
    // The pool had one buffer before the request, so getting one now proves that the failed open
    // returned it. It joins the held ones to be released with them.
    EXPECT_EQ(oxel_ethGetNetBuf(&pLast), OXEL_OK);
    held.push_back(pLast);
    for (OXEL_BUFFER_T* p : held) {
        (void)oxel_queueReleaseBuf(&p);
    }
}

// A second controller's relation that forbids takeover locks what it expects.
TEST_F(PnIocr, LockedDataObjectIsLeftUnboundLockedIocsRefuses)
{
    AR_T& other = rec(1);
    pnTestExpArSet(other, 1, 0xC1);
    ERROR_STATUS_T st = kPnNoError;
    ASSERT_EQ(PD_processExpSubModBlock(mpPnio, &other, pnTestExpBlock({{0, 2, 0x31, {{1, 1, 2, {{2, 64}}}}}}), &st),
              IOD_OK);
    // The IOCS list is emptied because a locked IOCS would refuse the whole block, and the unbound
    // data object could not be seen in an accepted CR.
    const PnIocrReq onlyData = inWith([](Q q) { q.apis[0].iocs.clear(); });
    ASSERT_EQ(iocr(mpAR, pnTestIocrBlock(onlyData), &st), IOD_OK);
    EXPECT_EQ(sub(1, 1)->inDataObj.pIOEP, nullptr);
    EXPECT_EQ(sub(1, 1)->inIops.pEpIo, nullptr);
    EXPECT_EQ(iocr(mpAR, pnTestIocrBlock(pnTestIocrOutput()), &st), IOD_ERROR_SET);
    EXPECT_EQ(st, iocrErr(24));
}

TEST_F(PnIocr, SubslotWithoutSubmoduleBindsWithNoData)
{
    // The subslot is created without plugging a submodule, and this relation has no expected data
    // for it, so its length counts as zero.
    ASSERT_EQ(IOD_devNewSubSlot(mpPnio, 0, 1, 2, MANU_GEN), IOD_OK);
    const PnIocrReq q = inWith([](Q q) {
        // The usual frame is full up to offset 68. One more byte makes room for the status at 69,
        // which is bound at 69 + 16 = 85.
        q.dataLen = 70;
        q.apis[0].objs.push_back({1, 2, 69});
    });
    ASSERT_EQ(iocr(mpAR, pnTestIocrBlock(q)), IOD_OK);
    SUBSLOT_T* p = sub(1, 2);
    EXPECT_EQ(p->inDataObj.pIOEP, mpAR->ppIoEP[0]);
    EXPECT_EQ(p->inIops.ofs, 69 + 16);
}

// A subslot without its submodule at the Connect is laid out by the data
// description the relation expects for it (slot 1: 64 input bytes), as the
// controller lays out its frames, in the binding and in the overlap check.
struct MissingCase {
    const char* name;
    std::function<void(PnIocrReq&)> change;
    ERROR_STATUS_T status;
};
void PrintTo(const MissingCase& c, std::ostream* os)
{
    pnTestPrintRow(c, os);
}

class PnIocrMissing : public PnIocr, public testing::WithParamInterface<MissingCase> {};

// The module is pulled before the Connect data arrive, then the expected submodules are processed,
// and the CR comes last, because its layout takes the data length from them.
TEST_P(PnIocrMissing, LaidOutAsExpected)
{
    const MissingCase& c = GetParam();
    ASSERT_LT(IOD_pullModule(mpPnio, 0, 1), IOD_OK_END_MARKER);
    ERROR_STATUS_T st = kPnNoError;
    ASSERT_EQ(PD_processExpSubModBlock(mpPnio, mpAR, pnTestExpBlock(pnTestExpSample()), &st), IOD_OK);
    EXPECT_EQ(iocr(mpAR, pnTestIocrBlock(inWith(c.change)), &st), (c.status == kPnNoError) ? IOD_OK : IOD_ERROR_SET);
    EXPECT_EQ(st, c.status);
    if (c.status == kPnNoError) {
        EXPECT_EQ(sub(1, 1)->inDataObj.dataLen, 64u);
        EXPECT_EQ(sub(1, 1)->inIops.ofs, 3 + 64 + 16);
    }
}

// Laid out without data, slot 1 would take byte 3 alone and the IOCS at 40 would pass. The refusal
// shows that the expected 64 bytes count in the overlap check.
const MissingCase kMissingCases[] = {
    {"sample", [](Q) {}, kPnNoError},
    {"IOCS inside the expected data", [](Q q) { q.apis[0].iocs[0].ofs = 40; }, iocrErr(28)},
    {"expected data reach DataLength", [](Q q) {
         q.apis[0].objs[3].ofs = 5;
         q.apis[0].iocs[0].ofs = 4;
     },
     iocrErr(24)},
};
INSTANTIATE_TEST_SUITE_P(Slot1, PnIocrMissing, testing::ValuesIn(kMissingCases), pnTestRowName<MissingCase>);

// A refused data object keeps the binding it made; the teardown's close
// clears it with every other binding of the endpoint, so a stale offset
// never writes into the next relation's frames.
TEST_F(PnIocr, TeardownClearsEveryBindingAlsoOfARefusedBlock)
{
    ASSERT_EQ(iocr(mpAR, pnTestIocrBlock(pnTestIocrInput())), IOD_OK);
    const PnIocrReq bad = [] {
        PnIocrReq q = pnTestIocrOutput();
        q.apis[0].objs[0].ofs = 10;   // 10 + 64 reaches DataLength
        // The IOCS entries move to the front, below the data object at 10, so that its end past
        // DataLength is the error that is met.
        for (uint16_t i = 0; i < q.apis[0].iocs.size(); i++) {
            q.apis[0].iocs[i].ofs = i;
        }
        return q;
    }();
    ERROR_STATUS_T st;
    ASSERT_EQ(iocr(mpAR, pnTestIocrBlock(bad), &st), IOD_ERROR_SET);
    EXPECT_EQ(st, iocrErr(24));
    // The endpoint stays with the relation, the refused object's binding too.
    ASSERT_EQ(mpAR->ioEPCount, 2);
    EXPECT_EQ(sub(2, 1)->outDataObj.pIOEP, mpAR->ppIoEP[1]);
    EXPECT_EQ(sub(2, 1)->outDataObj.frameOffset, 10);

    // Another relation's binding of the same subslot is not this endpoint's.
    IO_EP_T foreign{};
    // Only the address of this endpoint matters. The teardown must compare the binding's endpoint
    // with its own before clearing, so both the pointer and the 99 have to survive.
    sub(0, 1)->outIops.pEpIo = &foreign;
    sub(0, 1)->outIops.ofs = 99;
    AR_deleteAR(mpPnio, mpAR, 0, OXEL_FALSE);
    // The delete call only starts the teardown; the endpoints and bindings are checked after the
    // loop has finished it.
    PN_arDeleteARLoop(mpPnio);
    for (const IO_EP_T& ep : mpPnio->crt.arrEP) {
        EXPECT_EQ(ep.base.state, IOD_EP_CLOSED);
    }
    // These are the subslots the two requests name. outIops is left out of the loop because 0:1
    // holds the foreign binding there, and it is checked separately below.
    for (const auto& [s, u] : std::vector<std::pair<uint16_t, uint16_t>>{{0, 1}, {0, 0x8000}, {0, 0x8001}, {1, 1}, {2, 1}}) {
        SUBSLOT_T* p = sub(s, u);
        SCOPED_TRACE(std::to_string(s) + ":" + std::to_string(u));
        EXPECT_EQ(p->inDataObj.pIOEP, nullptr);
        EXPECT_EQ(p->inDataObj.frameOffset, 0);
        EXPECT_EQ(p->outDataObj.pIOEP, nullptr);
        EXPECT_EQ(p->outDataObj.frameOffset, 0);
        EXPECT_EQ(p->inIops.pEpIo, nullptr);
        EXPECT_EQ(p->inIocs.pEpIo, nullptr);
        EXPECT_EQ(p->outIocs.pEpIo, nullptr);
        EXPECT_EQ(p->inIops.ofs, 0);
    }
    EXPECT_EQ(sub(0, 1)->outIops.pEpIo, &foreign);
    EXPECT_EQ(sub(0, 1)->outIops.ofs, 99);
    EXPECT_EQ(sub(2, 1)->outIops.pEpIo, nullptr);
    // The subslots keep their plugged direction.
    EXPECT_EQ(sub(1, 1)->inDataObj.ioCrType, IO_CR_TYPE_INPUT);
    EXPECT_EQ(sub(2, 1)->outDataObj.ioCrType, IO_CR_TYPE_OUTPUT);
}

// The endpoint's frame is the scratch area: no mark stays in it.
TEST_F(PnIocr, VerifyClearsItsMarksWhateverTheOutcome)
{
    struct Case {
        const char* name;
        std::vector<uint16_t> offsets;
        IOD_STATUS_T res;
    };
    const Case cases[] = {
        {"distinct", {0, 1, 2, 92}, IOD_OK},
        {"repeated", {0, 5, 7, 5}, IOD_FRAME_ERR},
        {"at the frame length", {0, 93}, IOD_FRAME_ERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PnIocrReq q = pnTestIocrInput();
        q.apis = {{0, {}, {}}};
        for (uint16_t o : c.offsets) {
            // The running subslot number keeps the entries distinct, so a repeated offset is the
            // only thing that can collide.
            q.apis[0].iocs.push_back({2, static_cast<uint16_t>(q.apis[0].iocs.size()), o});
        }
        const PnBytes block = pnTestIocrBlock(q);
        // Marks go at 20 + offset, below 20 + 69 + 24; the byte behind is not the verify's.
        std::vector<uint8_t> scratch(20 + 69 + 24 + 1, 0);
        // The last byte lies outside the frame and holds a value no mark or clearing may change.
        // Offset 92 is the highest valid one and marks byte 20 + 92 = 112, right in front of it.
        scratch.back() = 0xAA;
        ERROR_STATUS_T st = kPnNoError;
        EXPECT_EQ(CD_verifyIOCRBlock(mpPnio, nullptr, block, scratch, 69 + 24, &st), c.res);
        // The verify fills in the last two bytes of the status only; the leading 0xDB, 0x81 of a
        // full answer are not there yet.
        const ERROR_STATUS_T want = (c.res == IOD_OK) ? kPnNoError : ERROR_STATUS_T{0, 0, 2, 28};
        EXPECT_EQ(st, want);
        EXPECT_EQ(std::vector<uint8_t>(scratch.begin(), scratch.end() - 1), std::vector<uint8_t>(20 + 69 + 24, 0));
        EXPECT_EQ(scratch.back(), 0xAA);
    }
    // A scratch area smaller than the frame: an offset whose mark would not fit counts as too large.
    PnIocrReq q = pnTestIocrInput();
    // With 30 bytes only offsets 0 to 9 have room for a mark, so the IOCS at 68 cannot fit. The
    // marks set before the refusal must be gone again as well.
    std::vector<uint8_t> tiny(30, 0);
    ERROR_STATUS_T st = kPnNoError;
    EXPECT_EQ(CD_verifyIOCRBlock(mpPnio, nullptr, pnTestIocrBlock(q), tiny, 69 + 24, &st), IOD_FRAME_ERR);
    EXPECT_EQ(tiny, std::vector<uint8_t>(30, 0));
}

} // namespace
