// The record read and write services and the pending-record table, as a
// controller meets them: Read, ReadImplicit and Write requests over the
// device's real RPC sockets through the context manager, answers read back
// from the responses.
#include "pn_test_rec.h"
#include "pn_test_crt.h"
#include "pn_test_pd.h"

#include "oxel_test_support.h"

#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "oxel_target.h"
#include "oxel_task.h"
#include "pn_crt.h"
#include "pn_exp.h"
#include "pn_fsu.h"
#include "pn_iocr.h"
#include "pn_rec_subst.h"
#include "pn_oxel_cm.h"
#include "pn_rec_ident.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

// First byte of an expected status: the read tests pass DE to recStatus(), the write tests DF. The
// two services report the same rule under different first bytes, so a wrong one here would show as
// a mismatch in almost every refusal case.
constexpr uint32_t DE = 0xDE;
constexpr uint32_t DF = 0xDF;
// ARProperties of a device-access relation.
constexpr uint32_t kArDeviceAccess = 0x100;

// Fills the fixed-width text fields of the I&M blocks, which are padded with spaces and not with
// zeros.
PnTestBytes blanks(size_t n)
{
    return PnTestBytes(n, ' ');
}

// The 64-byte IODReadRes header the device answers a read of h with.
PnTestBytes readResHdr(const RecHdr& h, uint32_t recLen)
{
    // Starts from the request so that the sequence number, relation, API, slot, subslot, index and
    // padding are expected back as they were sent. The overwritten fields are the ones an answer
    // sets itself: len 60 is the 64-byte header less the 4 bytes of type and length, recLen is the
    // length of the record that follows, and the target is expected as zeros.
    RecHdr a = h;
    a.type = PN_REC_BLK_TYPE_READ_RES;
    a.len = 60;
    a.verHigh = 1;
    a.verLow = 0;
    a.recLen = recLen;
    a.target = PnTestBytes(16, 0);
    return a.bytes();
}

// The IODWriteRes the device answers a write of h with.
PnTestBytes writeRes(const RecHdr& h, uint32_t status)
{
    // Unlike the read answer, the padding and the record length are expected as zero here,
    // whatever the request carried. The rest of the request's addressing comes back unchanged.
    RecHdr a = h;
    a.type = PN_REC_BLK_TYPE_WRITE_RES;
    a.len = 60;
    a.verHigh = 1;
    a.verLow = 0;
    a.padding = 0;
    a.recLen = 0;
    a.target = PnTestBytes(16, 0);
    PnTestBytes b = a.bytes();
    // The status is patched into the finished bytes 44 to 47, most significant byte first:
    // 0xDF80B00A becomes DF 80 B0 0A. It has to follow bytes(), which has just laid down the whole
    // header.
    b[44] = static_cast<uint8_t>(status >> 24);
    b[45] = static_cast<uint8_t>(status >> 16);
    b[46] = static_cast<uint8_t>(status >> 8);
    b[47] = static_cast<uint8_t>(status);
    return b;
}

RecHdr readOf(uint16_t index, uint16_t slot = 0, uint16_t subslot = 1)
{
    // The relation and the target stay as RecHdr sets them by default. A test that reads on behalf
    // of a relation fills in arUuid for an explicit read, or target for a ReadImplicit.
    RecHdr h;
    h.index = index;
    h.slot = slot;
    h.subslot = subslot;
    return h;
}

// Adds nothing to PnRecTest; it gives the read and pending-table tests a suite of their own beside
// the write and substitute-value fixtures, which extend the same base.
class PnRec : public PnRecTest {};

// ---------------------------------------------------------------------------
// Built-in records, byte for byte

TEST_F(PnRec, IdentificationRecordsByteForByte)
{
    create();
    // The block length counts from the version bytes: 2 for the version and 54 for the body, so
    // 56, and 60 bytes with type and length. The body adds up as 2 + 20 + 16 + 16: "00210" is
    // padded with 15 blanks to 20 characters, "20074" with 11 to 16, and the last 16 bytes are
    // binary.
    const PnTestBytes im0 =
        pnTestCat({pnTestBlockHeader(0x0020, 56), {0xFE, 0xED}, pnTestText("00210"), blanks(15), pnTestText("20074"),
                   blanks(11), {0x00, 0x01, 'P', 0x50, 0x03, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01,
                                0x00, 0x1E}});
    // Slot entries of the sample: the head module (1) with its submodule,
    // interface and port; 0x30 in slot 1; 0x31 in slot 2.
    const PnTestBytes realId = PnTestBlock(0x0013, 1, 1)
                 .u16(1).u32(0).u16(3)
                 .u16(0).u32(1).u16(3).u16(1).u32(1).u16(0x8000).u32(0x8000).u16(0x8001).u32(0x8001)
                 .u16(1).u32(0x30).u16(1).u16(1).u32(1)
                 .u16(2).u32(0x31).u16(1).u16(1).u32(1)
                 .bytes();
    // I&M0FilterData is expected as two blocks with the same content, so one body is built with
    // type 0 and copied. Offset 1 is the low byte of the block type, which turns the copies into
    // 0x0030 and 0x0032. Both list one submodule, subslot 1 of slot 0, as the carrier of I&M data.
    const PnTestBytes filterBody = PnTestBlock(0).u16(1).u32(0).u16(1).u16(0).u32(1).u16(1).u16(1).u32(1).bytes();
    PnTestBytes filterSub = filterBody;
    filterSub[1] = 0x30;
    PnTestBytes filterDev = filterBody;
    filterDev[1] = 0x32;
    // Each row pairs a request with the exact record behind the 64-byte header. In APIData, for
    // example, the length 8 covers the version (2), the number of APIs (2) and one API (4), which
    // makes a record of 12 bytes.
    const struct {
        const char* name;
        RecHdr h;
        PnTestBytes record;
    } cases[] = {
        {"I&M0", readOf(0xAFF0), im0},
        {"I&M1", readOf(0xAFF1), pnTestCat({pnTestBlockHeader(0x0021, 56), blanks(54)})},
        {"I&M2", readOf(0xAFF2), pnTestCat({pnTestBlockHeader(0x0022, 18), blanks(16)})},
        {"I&M3", readOf(0xAFF3), pnTestCat({pnTestBlockHeader(0x0023, 56), blanks(54)})},
        {"I&M4", readOf(0xAFF4), pnTestCat({pnTestBlockHeader(0x0024, 56), blanks(54)})},
        // Device-wide: any API, slot and subslot of the device.
        {"I&M0 of slot 2", readOf(0xAFF0, 2, 1), im0},
        {"APIData", readOf(0xF821), {0x00, 0x1A, 0x00, 0x08, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {"RealIdentificationData of the API", readOf(0xF000), realId},
        {"RealIdentificationData of slot 1", readOf(0xC001, 1),
         PnTestBlock(0x0013, 1, 1).u16(1).u32(0).u16(1).u16(1).u32(0x30).u16(1).u16(1).u32(1).bytes()},
        {"RealIdentificationData of subslot 0x8000", readOf(0x8001, 0, 0x8000),
         PnTestBlock(0x0013, 1, 1).u16(1).u32(0).u16(1).u16(0).u32(1).u16(1).u16(0x8000).u32(0x8000).bytes()},
        {"I&M0FilterData", readOf(0xF840), pnTestCat({filterSub, filterDev})},
    };
    // The expected header takes its recLen from the size of the expected record, so a right record
    // under a wrong length fails as well. The name in each message is what identifies the failing
    // row.
    for (const auto& c : cases) {
        const RecAns a = read(c.h);
        ASSERT_TRUE(a.got) << c.name;
        EXPECT_EQ(a.status, 0u) << c.name;
        EXPECT_EQ(a.data, pnTestCat({readResHdr(c.h, static_cast<uint32_t>(c.record.size())), c.record})) << c.name;
    }
    // None of these reads may have reached the application: with the default configuration the
    // stack answers them itself.
    EXPECT_TRUE(recTest().events.empty());
}

// Separates two outcomes that look alike on the wire: a refusal, with a status and a bare header,
// and an empty record, with status 0 and the same bare header. The cases depend on state built up
// step by step, so their order matters.
TEST_F(PnRec, PdevDataAndTheEmptyRecords)
{
    create();
    AR_T* pAr = ar(0, 0x10);
    // Conformance class A has no PDevData.
    RecAns a = read(readOf(0xF831));
    // Even a refused read carries the response header, with a record length of 0. The status alone
    // tells it from an empty record.
    EXPECT_EQ(a.status, recStatus(DE, 0x80, 0xB0, 0x0A));
    EXPECT_EQ(a.data, readResHdr(readOf(0xF831), 0));
    // The class is changed on the running instance and the same index is read again, so the
    // difference in the answer comes from the class alone. The record is then 8 bytes: type and
    // length (4), then the 4 bytes that the length counts.
    ASSERT_EQ(PN_devConfClassSet(mpPnio, PN_DEV_CC_B), IOD_OK);
    a = read(readOf(0xF831));
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.record(), (PnTestBytes{0x02, 0x01, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(a.recordDataLength(), 8u);

    // The CMSM trigger is empty; a ReadImplicit needs the relation of its target.
    RecHdr cmsm = readOf(0xFBFF);
    // This read goes out as a ReadImplicit, which names its relation in the target field and
    // leaves the ARUUID at its default. Without the target the index is refused, as
    // ReadStatusesByRule checks.
    cmsm.target = recUuid(0x10);
    a = read(cmsm);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.data, readResHdr(cmsm, 0));
    // A slot without module: empty.
    ASSERT_EQ(IOD_devNewSlot(mpPnio, 0, 3, AUTO_GEN), IOD_OK);
    // Slot 3 was created just before but has no module plugged. The read therefore finds a slot
    // that exists and has nothing to list, which is a success and not the "unknown slot" refusal.
    a = read(readOf(0xC001, 3));
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.data, readResHdr(readOf(0xC001, 3), 0));
    // 0xE001 lists what the reading relation owns: nothing here.
    RecHdr relId = readOf(0xE001);
    // The index depends on the reader, so the relation is named in arUuid and the request goes out
    // as an explicit read.
    relId.arUuid = recUuid(0x10);
    a = read(relId, PN_RPC_READ);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.data, readResHdr(relId, 0));
    // Once it owns slot 1 and its subslot, those.
    SLOT_T* pSlot = nullptr;
    SUBSLOT_T* pSub = nullptr;
    ASSERT_EQ(PD_getSlotSubSlot(mpPnio, 0, 1, 1, &pSlot, &pSub), IOD_OK);
    // Ownership is set by hand on both the slot and its subslot, standing in for a connect. The
    // repeated read then lists this slot with its subslot and leaves out slots 0 and 2, which the
    // relation does not own.
    pSlot->pAR = pAr;
    pSub->pAR = pAr;
    a = read(relId, PN_RPC_READ);
    EXPECT_EQ(a.record(), PnTestBlock(0x0013, 1, 1).u16(1).u32(0).u16(1).u16(1).u32(0x30).u16(1).u16(1).u32(1).bytes());
}

// Covers the records that depend on what a relation expects: the expected identification by
// subslot, slot and relation, and the differences from what is plugged. The answer area is kept
// small so that the same setup also reaches the length limit.
TEST_F(PnRec, ExpectedIdentificationAndModuleDifferences)
{
    // Leaves 40 bytes behind the 64-byte header. A record for one submodule takes 28 (6 header, 2
    // + 4 + 2 for the API, 2 + 4 + 2 for the slot, 2 + 4 for the subslot) and fits; the whole
    // relation's 68 do not.
    PN_cfg.sizeRpcFragMaxReqLen = 64 + 40;
    create();
    AR_T* pAr = ar(0, 0x10);
    ERROR_STATUS_T st{};
    // Gives the relation its expected configuration as a connect would. 0x30 is the module really
    // plugged in slot 1, so the later read of the differences has to find none.
    ASSERT_EQ(PD_processExpSubModBlock(mpPnio, pAr, recTestExpectedSample(0x30), &st), IOD_OK);
    // Reads explicitly as relation 0x10. These records are looked up through the reader, so the
    // same index without a relation would be refused.
    const auto readAr = [&](uint16_t index, uint16_t slot, uint16_t subslot) {
        RecHdr h = readOf(index, slot, subslot);
        h.arUuid = recUuid(0x10);
        return read(h, PN_RPC_READ);
    };
    RecAns a = readAr(0x8000, 1, 1);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.record(), PnTestBlock(0x0012, 1, 1).u16(1).u32(0).u16(1).u16(1).u32(0x30).u16(1).u16(1).u32(1).bytes());
    // Index 0xC000 addresses a slot, and the subslot is sent as 0. The answer has the same shape
    // as a subslot read because slot 2 has just one expected submodule.
    a = readAr(0xC000, 2, 0);
    EXPECT_EQ(a.record(), PnTestBlock(0x0012, 1, 1).u16(1).u32(0).u16(1).u16(2).u32(0x31).u16(1).u16(1).u32(1).bytes());
    // A subslot it does not expect: empty. The whole relation (68 bytes) has no room in 40.
    a = readAr(0x8000, 1, 2);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.recordDataLength(), 0u);
    // A record that does not fit is refused as a whole and not cut short: the answer is the
    // 64-byte header and nothing of the record.
    a = readAr(0xE000, 0, 0);
    EXPECT_EQ(a.status, recStatus(DE, 0x80, 0xB7, 0));
    EXPECT_EQ(a.data.size(), 64u);
    // What is expected is there: no differences.
    a = readAr(0xE002, 0, 0);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.recordDataLength(), 0u);
    // A ReadImplicit names the relation by its target.
    RecHdr ri = readOf(0x8000, 2, 1);
    ri.target = recUuid(0x10);
    a = read(ri);
    EXPECT_EQ(a.record(), PnTestBlock(0x0012, 1, 1).u16(1).u32(0).u16(1).u16(2).u32(0x31).u16(1).u16(1).u32(1).bytes());

    // Slot 1 expecting another module: one module entry of 32 bytes, a wrong
    // module (no room for it in 30 bytes).
    ASSERT_EQ(PD_expRemoveAR(mpPnio, pAr), IOD_OK);
    // The earlier expectation was removed first, so this block is the relation's only one. It now
    // wants 0x32 in slot 1, where 0x30 is plugged. Slot 2 still matches and must not appear among
    // the differences.
    ASSERT_EQ(PD_processExpSubModBlock(mpPnio, pAr, recTestExpectedSample(0x32), &st), IOD_OK);
    a = readAr(0xE002, 0, 0);
    EXPECT_EQ(a.status, 0u);
    // The entry reports the module that is really there, 0x30, and not the expected 0x32. Its size
    // is 6 for the header, 8 down to the slot count, 10 for the slot with state and subslot count,
    // and 8 for the subslot with its state: 32 bytes.
    EXPECT_EQ(a.record(), PnTestBlock(0x8104).u16(1).u32(0).u16(1).u16(1).u32(0x30).u16(1).u16(1).u16(1).u32(1)
                              .u16(0x9000).bytes());
    // Changed through the instance's configuration, as the instance is already running. 30 bytes
    // of room are 2 fewer than the 32-byte entry needs, so a record that fitted a moment ago is
    // now refused.
    mpPnio->pCfg->sizeRpcFragMaxReqLen = 64 + 30;
    a = readAr(0xE002, 0, 0);
    EXPECT_EQ(a.status, recStatus(DE, 0x80, 0xB7, 0));
}

// One ARData entry as the record defines it: padding to 4 from its start.
PnTestBytes arDataEntry(const PnTestBytes& uuid, const PnTestBytes& objUuid, uint32_t props, uint16_t type,
                        const std::string& name, const std::vector<std::pair<uint16_t, uint16_t>>& iocrs,
                        bool devAccess)
{
    // Three UUIDs of 16 bytes each open the entry, the last one zero. They take 48 bytes, so the
    // fields after them start aligned.
    PnTestBytes e = pnTestCat({uuid, objUuid, PnTestBytes(16, 0)});
    // Counts from the start of the entry and not of the record, so an entry can be built alone and
    // appended anywhere. It holds e by reference and so still works after e is reassigned below.
    const auto pad = [&] {
        while (e.size() % 4 != 0) {
            e.push_back(0);
        }
    };
    pnTestPut32(e, props);
    pnTestPut16(e, type);
    pnTestPut16(e, devAccess ? 0 : 1);
    pnTestPut32(e, 0);
    pnTestPut16(e, 0x8892);
    pnTestPut16(e, 0x8892);
    // The length is that of the name without padding; the filler bytes after the name are not
    // counted. "sup" gives length 3 and ends at 69, and the padding takes the entry to 72.
    pnTestPut16(e, static_cast<uint32_t>(name.size()));
    e = pnTestCat({e, pnTestText(name)});
    pad();
    pnTestPut16(e, 0);
    pad();
    pnTestPut16(e, static_cast<uint32_t>(iocrs.size()));
    pad();
    // Twelve bytes for each endpoint: 4 + 2 + 2 + 4. This keeps the entry aligned, so no padding
    // is needed inside the loop.
    for (const auto& [type1, frameId] : iocrs) {
        pnTestPut32(e, 2);
        pnTestPut16(e, type1);
        pnTestPut16(e, frameId);
        pnTestPut32(e, 0);
    }
    pnTestPut16(e, devAccess ? 0 : 1);
    pad();
    // The count written just before is 1 for a controller's relation and 0 for a device-access
    // one, and these four bytes belong to that one item. A device-access entry goes straight on to
    // the last count.
    if (!devAccess) {
        pnTestPut32(e, 0);
    }
    pnTestPut16(e, 0);
    pad();
    return e;
}

// Fills relation records by hand and checks how ARData picks them: by position in the table, by
// API, by the kind of the reading relation and by the removal mark. Each step builds on the table
// the one before it left.
TEST_F(PnRec, ArDataListsEveryRelationOfTheTable)
{
    create();
    // No relation: an empty record.
    RecAns a = read(readOf(0xF820));
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.data, readResHdr(readOf(0xF820), 0));

    // Record 0 free, record 1 a controller's with two endpoints.
    AR_T* pAr = ar(1, 0x20, 0x00000011);
    // The relation is filled field by field instead of being connected, so each value in the
    // expected entry can be traced to a line here.
    pAr->type = AR_CAR_SINGLE;
    const PnTestBytes obj = recUuid(0x70);
    // The UUID is copied as raw bytes and expected back in the same order, so the relation keeps
    // it as it is on the wire.
    std::memcpy(&pAr->cmInitObjUUID, obj.data(), obj.size());
    pAr->initiatorUDPport = 0x8892;
    const std::string name = "plc-line-1";
    std::memcpy(pAr->cmInitiatorName, name.data(), name.size());
    // The length goes with the name: the entry is expected to carry exactly this many characters,
    // then padding.
    pAr->nameLength = static_cast<uint16_t>(name.size());
    // Two endpoints are borrowed from the instance's table without being opened. Their type and
    // frame ID are set because the expected entry shows those two values.
    IO_EP_T* pIn = &mpPnio->crt.arrEP[0];
    IO_EP_T* pOut = &mpPnio->crt.arrEP[1];
    pIn->base.type = IO_CR_TYPE_INPUT;
    pIn->base.frameID = 0x8001;
    pOut->base.type = IO_CR_TYPE_OUTPUT;
    pOut->base.frameID = 0xC010;
    ASSERT_NE(pAr->ppIoEP, nullptr);
    pAr->ppIoEP[0] = pIn;
    pAr->ppIoEP[1] = pOut;
    // The count goes with the pointers stored just above: the expected entry lists two endpoints
    // in the order of ppIoEP.
    pAr->ioEPCount = 2;
    const PnTestBytes ctrl = arDataEntry(recUuid(0x20), obj, 0x11, 1, name, {{1, 0x8001}, {2, 0xC010}}, false);
    // Traced through arDataEntry(): 66 bytes up to the name, 76 with its 10 characters, 80 after
    // the next count and padding, 84 after the endpoint count, 108 after two endpoints, 112 after
    // the next count, 116 with its item, and 120 after the last count and padding.
    ASSERT_EQ(ctrl.size(), 120u);
    const PnTestBytes one = PnTestBlock(0x0018, 1, 1).u16(1).raw(ctrl).bytes();
    // 120 bytes of entry, 6 of block header and 2 of entry count.
    ASSERT_EQ(one.size(), 128u);
    a = read(readOf(0xF820));
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.record(), one);
    // For one API: only API 0 has relations.
    EXPECT_EQ(read(readOf(0xF020)).record(), one);
    RecHdr api1 = readOf(0xF020);
    api1.api = 1;
    // API 1 has to exist for this check: the empty answer is then about an API without relations
    // and not about an unknown one.
    ASSERT_EQ(IOD_devNewSubSlot(mpPnio, 1, 0, 1, AUTO_GEN), IOD_OK);
    a = read(api1);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.recordDataLength(), 0u);

    // A device-access relation in record 0: listed first, without endpoints.
    AR_T* pSup = ar(0, 0x40, PN_AR_PROP_DEVICE_ACCESS);
    // Filled in like the controller's relation but with a 3-character name, which makes the entry
    // need padding after the name as well.
    pSup->type = AR_IOSAR;
    pSup->initiatorUDPport = 0x8892;
    std::memcpy(pSup->cmInitiatorName, "sup", 3);
    pSup->nameLength = 3;
    const PnTestBytes sup = arDataEntry(recUuid(0x40), PnTestBytes(16, 0), PN_AR_PROP_DEVICE_ACCESS, AR_IOSAR, "sup",
                                        {}, true);
    // 66 bytes up to the name and 3 of name make 69, padded to 72. Each of the four counts that
    // follow takes 2 bytes and 2 of padding: 76, 80, 84, 88.
    EXPECT_EQ(sup.size(), 88u);
    a = read(readOf(0xF820));
    // The device-access relation was created last but sits in record 0, so it comes first: the
    // list follows the table and not the order of creation.
    EXPECT_EQ(a.record(), PnTestBlock(0x0018, 1, 1).u16(2).raw(sup).raw(ctrl).bytes());
    // Read by the device-access relation, ARData for one API is empty.
    RecHdr byDa = readOf(0xF020);
    // The same index gave a full record when read without a relation, so the empty answer comes
    // from who is reading.
    byDa.arUuid = recUuid(0x40);
    a = read(byDa, PN_RPC_READ);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.recordDataLength(), 0u);
    // A relation marked for removal is not listed.
    pSup->deleteFlag = OXEL_TRUE;
    // The flag alone takes the entry out of the list; the record itself is still in the table. The
    // result must equal the earlier single-entry record, count included.
    EXPECT_EQ(read(readOf(0xF820)).record(), one);
}

// ---------------------------------------------------------------------------
// The read service's statuses, one row per rule

TEST_F(PnRec, ReadStatusesByRule)
{
    // Relation 0x10 is placed in the table for the row that sends a known ARUUID inside a
    // ReadImplicit. That row shows that a valid relation is refused there too.
    create();
    ar(0, 0x10);
    const PnTestBytes knownAr = recUuid(0x10);
    // Each row is a change to one good request, the service it goes out on and the expected
    // result. answerBlock tells the failures of the header itself, which bring back no data, from
    // the later ones, which still return the 64-byte header.
    struct Case {
        const char* name;
        std::function<void(RecHdr&)> edit;
        uint16_t op;
        uint32_t status;
        bool answerBlock;   // the 64-byte header is there
    };
    // Returns its argument; its use is to turn each lambda into the std::function that Case holds.
    auto with = [](std::function<void(RecHdr&)> f) { return f; };
    // Rows with two faults fix the order of the checks, since one status can be reported: an
    // unknown relation wins over a wrong block type, and an unknown API, slot or subslot wins over
    // bad padding. Reordering the checks in the stack would change which status the controller
    // sees even though every single fault is still caught.
    const Case cases[] = {
        {"explicit read of an unknown relation", with([](RecHdr&) {}), PN_RPC_READ, recStatus(DE, 0x81, 0x08, 5), true},
        {"unknown relation before a wrong type", with([](RecHdr& h) { h.type = 8; }), PN_RPC_READ,
         recStatus(DE, 0x81, 0x08, 5), true},
        {"block type", with([](RecHdr& h) { h.type = 8; }), PN_RPC_READIMPLICIT, recStatus(DE, 0x81, 0x08, 0), false},
        {"block length", with([](RecHdr& h) { h.len = 61; }), PN_RPC_READIMPLICIT, recStatus(DE, 0x81, 0x08, 1),
         false},
        {"version high", with([](RecHdr& h) { h.verHigh = 2; }), PN_RPC_READIMPLICIT, recStatus(DE, 0x81, 0x08, 2),
         false},
        {"version low", with([](RecHdr& h) { h.verLow = 1; }), PN_RPC_READIMPLICIT, recStatus(DE, 0x81, 0x08, 3),
         false},
        {"padding", with([](RecHdr& h) { h.padding = 1; }), PN_RPC_READIMPLICIT, recStatus(DE, 0x80, 0xB7, 9), true},
        {"padding and an unknown API", with([](RecHdr& h) { h.padding = 0x100, h.api = 5; }), PN_RPC_READIMPLICIT,
         recStatus(DE, 0x80, 0xB4, 6), true},
        {"padding and an unknown slot", with([](RecHdr& h) { h.padding = 1, h.slot = 7; }), PN_RPC_READIMPLICIT,
         recStatus(DE, 0x80, 0xB2, 7), true},
        {"padding and an unknown subslot", with([](RecHdr& h) { h.padding = 1, h.subslot = 9; }),
         PN_RPC_READIMPLICIT, recStatus(DE, 0x80, 0xB2, 8), true},
        {"real identification of an unknown slot", with([](RecHdr& h) { h.index = 0xC001, h.slot = 7; }),
         PN_RPC_READIMPLICIT, recStatus(DE, 0x80, 0xB2, 7), true},
        {"real identification of an unknown subslot", with([](RecHdr& h) { h.index = 0x8001, h.subslot = 0x33; }),
         PN_RPC_READIMPLICIT, recStatus(DE, 0x80, 0xB2, 8), true},
        {"real identification of an API that does not exist is empty", with([](RecHdr& h) { h.index = 0xF000, h.api = 3; }),
         PN_RPC_READIMPLICIT, 0, true},
        // Subslot 0 sets no location flag: the failure still reaches the controller.
        {"real identification of subslot 0", with([](RecHdr& h) { h.index = 0x8001, h.subslot = 0; }),
         PN_RPC_READIMPLICIT, recStatus(DE, 0x80, 0xA0, 0), true},
        {"real identification longer than requested", with([](RecHdr& h) { h.index = 0xF000, h.recLen = 10; }),
         PN_RPC_READIMPLICIT, recStatus(DE, 0x80, 0xB7, 0), true},
        {"a diagnosis index without entries is empty", with([](RecHdr& h) { h.index = 0x800A; }),
         PN_RPC_READIMPLICIT, 0, true},
        {"module differences without a relation", with([](RecHdr& h) { h.index = 0xE002; }), PN_RPC_READIMPLICIT,
         recStatus(DE, 0x80, 0xB8, 0x0C), true},
        {"relation-wide real identification without a relation", with([](RecHdr& h) { h.index = 0xE001; }),
         PN_RPC_READIMPLICIT, recStatus(DE, 0x80, 0xB8, 0x0C), true},
        {"expected identification without a relation", with([](RecHdr& h) { h.index = 0x8000; }),
         PN_RPC_READIMPLICIT, recStatus(DE, 0x80, 0xB8, 0x0C), true},
        {"table record needing the target's relation", with([](RecHdr& h) { h.index = 0xFBFF; }),
         PN_RPC_READIMPLICIT, recStatus(DE, 0x81, 0x08, 0x0C), true},
        {"table record with an ARUUID in a ReadImplicit", with([&](RecHdr& h) { h.index = 0xF820, h.arUuid = knownAr; }),
         PN_RPC_READIMPLICIT, recStatus(DE, 0x81, 0x08, 5), true},
        {"a port record of a subslot that is no port", with([](RecHdr& h) { h.index = 0x802B; }), PN_RPC_READIMPLICIT,
         recStatus(DE, 0x80, 0xB0, 0), true},
        {"filter data of an unknown slot", with([](RecHdr& h) { h.index = 0xF840, h.slot = 5; }), PN_RPC_READIMPLICIT,
         recStatus(DE, 0x80, 0xB2, 7), true},
        {"filter data of an API that exists but is not 0", with([](RecHdr& h) { h.index = 0xF840, h.api = 7, h.slot = 0; }),
         PN_RPC_READIMPLICIT, recStatus(DE, 0x80, 0xB4, 6), true},
    };
    // Needed by the last row, which asks for filter data of an API that exists but is not 0. APIs
    // 3 and 5 in the other rows stay unknown on purpose.
    ASSERT_EQ(IOD_devNewSubSlot(mpPnio, 7, 0, 1, AUTO_GEN), IOD_OK);
    for (const Case& c : cases) {
        // Every row starts from a fresh and valid I&M0 read, so no change carries over to the next
        // one.
        RecHdr h = readOf(0xAFF0);
        c.edit(h);
        const RecAns a = read(h, c.op);
        ASSERT_TRUE(a.got) << c.name;
        EXPECT_EQ(a.status, c.status) << c.name;
        // The header is compared with a record length of 0 for the refusals and for the rows that
        // succeed with an empty record alike. A refusal must also end right after it, at 64 bytes.
        if (c.answerBlock) {
            ASSERT_GE(a.data.size(), 64u) << c.name;
            EXPECT_EQ(PnTestBytes(a.data.begin(), a.data.begin() + 64), readResHdr(h, 0)) << c.name;
            if (c.status != 0) {
                EXPECT_EQ(a.data.size(), 64u) << c.name;
            }
        } else {
            EXPECT_TRUE(a.data.empty()) << c.name;
        }
    }
    // No row may have reached the application, the refused ones included.
    EXPECT_TRUE(recTest().events.empty());
}

// Cuts a valid header short at four lengths. A refusal is expected for each, with the status of a
// wrong block length and with no data, since there is no complete request to build a response
// header from.
TEST_F(PnRec, ShortReadBodyIsRefusedBeforeAnyFieldIsRead)
{
    create();
    pnTestLogStart();
    // The lengths cover no body at all, less than the first field, a cut in the middle, and 63,
    // one byte short of the full header.
    for (size_t len : {0u, 1u, 40u, 63u}) {
        // The bytes that remain are right, so the length is the one reason to refuse. Index 0x1000
        // would go to the application if the request got through.
        PnTestBytes body = readOf(0x1000).bytes();
        body.resize(len);
        // Each request takes a new activity number, so it starts a call of its own and is not
        // taken for a repeat of the one before.
        const RecAns a = xchg(req(PN_RPC_READIMPLICIT, body, mNextAct++));
        ASSERT_TRUE(a.got) << len;
        EXPECT_EQ(a.status, recStatus(DE, 0x81, 0x08, 1)) << len;
        EXPECT_TRUE(a.data.empty()) << len;
    }
    // An application index in a short body never reaches the application.
    EXPECT_TRUE(recTest().events.empty());
}

TEST_F(PnRec, BuiltInRecordsWriteIntoTheRoomOnly)
{
    // An answer area of 64 + 20 bytes: the 22-byte I&M2 and the 12-byte
    // APIData are the edge; the 60-byte I&M records do not fit.
    PN_cfg.sizeRpcFragMaxReqLen = 64 + 20;
    // The instance is created after the limit is set, so it starts with the small area.
    create();
    // With 20 bytes of room, I&M0 (60) and I&M2 (22) are refused and APIData (12) fits. The filter
    // data are two blocks of 28 and the real identification takes 68, so both are refused as well.
    const struct {
        uint16_t index;
        uint32_t status;
    } cases[] = {
        {0xAFF0, recStatus(DE, 0x80, 0xB7, 0)},
        {0xAFF2, recStatus(DE, 0x80, 0xB7, 0)},
        {0xF821, 0},
        {0xF840, recStatus(DE, 0x80, 0xB7, 0)},
        {0xF000, recStatus(DE, 0x80, 0xB7, 0)},
    };
    for (const auto& c : cases) {
        const RecAns a = read(readOf(c.index));
        ASSERT_TRUE(a.got) << c.index;
        EXPECT_EQ(a.status, c.status) << std::hex << c.index;
    }
}

// ---------------------------------------------------------------------------
// Application records and the pending table

TEST_F(PnRec, ApplicationReadCarriesItsElementsAndIsAnsweredLater)
{
    // Follows one read from the callback to its answer. The application takes it and returns; the
    // answer goes out when IOD_finishReadRecord() is called with the handle and call number the
    // callback was given.
    create();
    AR_T* pAr = ar(1, 0x20);
    // This result without a finish means the record was accepted and is still open. The stack must
    // then send nothing, which the 100 ms wait below checks.
    recTest().onRecord = [](IOD_CALLBACK_ID_T, IOD_CALLBACK_T*) { return IOD_INDEX_SUPPORTED_OK; };
    RecHdr h = readOf(0x1000, 2, 1);
    h.arUuid = recUuid(0x20);
    // Asks for far more than the answer area holds, so that the limit passed to the application
    // has to come from the area and not from the request.
    h.recLen = 0x10000;
    h.seq = 0x7A7B;
    const RpcPdu pdu = req(PN_RPC_READ, h.bytes(), 5);
    const RecAns none = xchg(pdu, 100);
    EXPECT_FALSE(none.got);
    ASSERT_EQ(recTest().events.size(), 1u);
    // The elements are addressed by position: 1 is the relation, 2 the API, 3 the slot, 4 the
    // subslot, 5 the index, 7 the longest answer, 8 the handle and 9 the call number. The last two
    // have to be handed back when the read is finished.
    const IOD_CALLBACK_T& d = recTest().events[0].data;
    EXPECT_EQ(d.data[1].pAR, pAr);
    EXPECT_EQ(d.data[2].u32, 0u);
    EXPECT_EQ(d.data[3].u16, 2u);
    EXPECT_EQ(d.data[4].u16, 1u);
    EXPECT_EQ(d.data[5].u16, 0x1000u);
    // The longest answer is what the answer area holds behind the header.
    EXPECT_EQ(d.data[7].u32, PN_cfg.sizeRpcFragMaxReqLen - 64);
    // The handle is 0 because this is the first record the first entry of a new table serves.
    EXPECT_EQ(d.data[8].u32, 0u);
    EXPECT_EQ(d.data[9].u32, pdu.seq);

    const PnTestBytes data = rpcPattern(300, 3);
    // A status of the application's own choice, sent together with data. Both must arrive: a
    // nonzero status does not drop the 300 bytes.
    const ERROR_STATUS_T st = {0xDE, 0x80, 0xA9, 0x01};
    EXPECT_EQ(IOD_finishReadRecord(mpPnio, d.data[8].u32, &st, data.data(), 300, static_cast<uint16_t>(d.data[9].u32)),
              IOD_OK);
    const std::vector<RpcSeen> got = collect(200);
    ASSERT_EQ(got.size(), 1u);
    const RecAns a = recAnsOf(got[0]);
    EXPECT_EQ(a.status, recStatus(0xDE, 0x80, 0xA9, 0x01));
    EXPECT_EQ(a.data, pnTestCat({readResHdr(h, 300), data}));
    EXPECT_EQ(got[0].srcPort, PN_RPC_RSP_PORT);
    // The entry is free again.
    BUSY_RECORD_REQ_T* pRec = nullptr;
    // Finishing releases the entry, so the handle must not be found any more.
    EXPECT_EQ(PN_recBusyGet(mpPnio, 0, &pRec), IOD_NOT_FOUND);
}

// Checks the callback results that end a read at once. IOD_OK does not mean success here: it says
// that nobody handled the index. Any other result in the table is reported as a failed read.
TEST_F(PnRec, ApplicationReadAnswersByTheCallbackResult)
{
    create();
    const struct {
        IOD_STATUS_T res;
        uint32_t status;
    } cases[] = {
        {IOD_OK, recStatus(DE, 0x80, 0xB0, 0x0A)},
        {PN_OK_DELAYED, recStatus(DE, 0x80, 0xA0, 0)},
        {IOD_GEN_ERR, recStatus(DE, 0x80, 0xA0, 0)},
        {IOD_NOT_FOUND, recStatus(DE, 0x80, 0xA0, 0)},
    };
    for (const auto& c : cases) {
        // The lambda refers to the row by reference, which holds because it is replaced in each
        // pass and again after the loop.
        recTest().onRecord = [&](IOD_CALLBACK_ID_T, IOD_CALLBACK_T*) { return c.res; };
        const RecHdr h = readOf(0x0100);
        const RecAns a = read(h);
        ASSERT_TRUE(a.got) << c.res;
        EXPECT_EQ(a.status, c.status) << c.res;
        EXPECT_EQ(a.data, readResHdr(h, 0)) << c.res;
        // A read without relation passes none.
        EXPECT_EQ(recTest().events.back().data.data[1].pAR, nullptr);
    }
    // I&M0 goes to the application when it serves it, I&M1-4 when it serves
    // them or they are not supported.
    recTest().onRecord = nullptr;
    // These flags move built-in indexes to the application. I&M0 moves by its callback flag, and
    // I&M3 moves here because the support for I&M1 to 4 is switched off. Without a handler in the
    // fixture the reads come back as not handled.
    mpPnio->pCfg->flgIm0Cb = OXEL_TRUE;
    mpPnio->pCfg->flgIm14Support = OXEL_FALSE;
    for (uint16_t idx : {0xAFF0, 0xAFF3}) {
        // Cleared in each pass so that the count of one belongs to this index alone.
        recTest().events.clear();
        const RecAns a = read(readOf(idx));
        EXPECT_EQ(a.status, recStatus(DE, 0x80, 0xB0, 0x0A));
        ASSERT_EQ(recTest().events.size(), 1u);
        EXPECT_EQ(recTest().events[0].data.data[5].u16, idx);
    }
    // Now I&M1 to 4 are supported and also served by the application, the second way for them to
    // get there. The filter data have a flag of their own.
    mpPnio->pCfg->flgIm14Support = OXEL_TRUE;
    mpPnio->pCfg->flgIm14Cb = OXEL_TRUE;
    mpPnio->pCfg->flgIm0FilterCb = OXEL_TRUE;
    for (uint16_t idx : {0xAFF1, 0xF840}) {
        recTest().events.clear();
        (void)read(readOf(idx));
        EXPECT_EQ(recTest().events.size(), 1u) << idx;
    }
}

// The application may finish a read before its callback returns. The controller must get one
// answer in either case, whatever the callback returns afterwards.
TEST_F(PnRec, FinishInsideTheCallback)
{
    create();
    const PnTestBytes data = {1, 2, 3, 4, 5};
    recTest().onRecord = [&](IOD_CALLBACK_ID_T, IOD_CALLBACK_T* p) {
        EXPECT_EQ(IOD_finishReadRecord(mpPnio, p->data[8].u32, nullptr, data.data(), 5,
                                       static_cast<uint16_t>(p->data[9].u32)),
                  IOD_OK);
        // The record is already answered at this point. The same result that elsewhere leaves a
        // read open must not lead to a second answer.
        return IOD_INDEX_SUPPORTED_OK;
    };
    const RecHdr h = readOf(0x2000);
    RecAns a = read(h);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.data, pnTestCat({readResHdr(h, 5), data}));
    // Looks for stray packets after the answer; one here would be a duplicate for the same call.
    EXPECT_TRUE(collect().empty());

    // Finished, and then refused as not handled: the answer sent stands alone.
    recTest().onRecord = [&](IOD_CALLBACK_ID_T, IOD_CALLBACK_T* p) {
        (void)IOD_finishReadRecord(mpPnio, p->data[8].u32, nullptr, data.data(), 5,
                                   static_cast<uint16_t>(p->data[9].u32));
        // Says "not handled" after the answer has gone out. The stack then tries to finish the
        // record with its own refusal, finds the entry released and drops that refusal.
        return IOD_OK;
    };
    pnTestLogStart();
    a = read(h);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.data, pnTestCat({readResHdr(h, 5), data}));
    EXPECT_TRUE(collect().empty());
    // The log line is the visible trace of the dropped refusal: the handle is no longer active
    // when the stack uses it.
    bool warned = false;
    for (const PnLogLine& l : pnTestLogTake()) {
        warned = warned || l.text == "busy handle not active";
    }
    EXPECT_TRUE(warned);
}

// An answer of 2000 bytes does not fit one packet, so it outlives the callback that finished it.
// The status and the data must stay as they were for the repeated and the following fragments,
// after the application's own status has gone out of scope.
TEST_F(PnRec, LongAnswerFinishedInTheCallbackKeepsItsStatusInEveryFragment)
{
    create();
    const PnTestBytes data = rpcPattern(2000, 9);
    recTest().onRecord = [&](IOD_CALLBACK_ID_T, IOD_CALLBACK_T* p) {
        const ERROR_STATUS_T st = {0xDE, 0x80, 0xA9, 0x07};
        EXPECT_EQ(IOD_finishReadRecord(mpPnio, p->data[8].u32, &st, data.data(), 2000,
                                       static_cast<uint16_t>(p->data[9].u32)),
                  IOD_OK);
        return IOD_INDEX_SUPPORTED_OK;
    };
    const RecHdr h = readOf(0x3000);
    // Built by hand instead of through read(), because the fragment acknowledgement below reuses
    // the fields of this request.
    const RpcPdu pdu = req(PN_RPC_READIMPLICIT, h.bytes(), 9);
    mPeer.send(pdu.bytes());
    std::vector<RpcSeen> got = pump(1, 500);
    ASSERT_EQ(got.size(), 1u);
    // Kept as raw bytes for two uses: the repeated fragment is compared with it, and the whole
    // answer is put together from it.
    const RpcBytes first = got[0].raw;
    EXPECT_EQ(got[0].flags1() & PN_RPC_FRAGM, PN_RPC_FRAGM);
    EXPECT_EQ(recAnsOf(got[0]).status, recStatus(0xDE, 0x80, 0xA9, 0x07));
    // Not acknowledged: the first fragment comes again as it was.
    recTest().now.fetch_add(PN_RPC_TIMEOUT_FRAG);
    // The fixture's clock is moved past the fragment timeout and the timers are run by hand, so
    // the repetition comes without a real wait.
    oxel_timerRunSoft();
    got = pump(1, 500);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw, first);
    // Acknowledged: the rest follows, the whole answer is the header and the data.
    RpcPdu fack = pdu;
    // The acknowledgement is the request with another packet type, cleared flags and its own body,
    // so it belongs to the same call. It must quote the serial number of the repeated fragment,
    // the last one received.
    fack.ptype = PN_RPC_FACK;
    fack.flags1 = 0;
    fack.body = rpcFackBody(true, got[0].serial());
    mPeer.send(fack.bytes());
    got = pump(1, 500);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].fragnum(), 1u);
    // Drops the 80-byte RPC header of the first fragment; body() gives the second fragment without
    // it.
    RpcBytes whole(first.begin() + 80, first.end());
    const RpcBytes rest = got[0].body();
    whole.insert(whole.end(), rest.begin(), rest.end());
    // 20 bytes stand in front of the record response (the status and four 32-bit lengths), then
    // the 64-byte header and the 2000 bytes of data.
    ASSERT_EQ(whole.size(), 20u + 64u + 2000u);
    EXPECT_EQ(RpcBytes(whole.begin() + 20, whole.end()), pnTestCat({readResHdr(h, 2000), data}));
}

// Fills the two entries of the table with open reads and checks that a third is still answered.
// The refusal needs an entry to be sent from, and a spare one behind the table serves for that.
TEST_F(PnRec, FullTableAnswersThroughTheSpareEntry)
{
    // The numbers below depend on this size: entries 0 and 1 hold reads, and index 2 is the spare.
    ASSERT_EQ(PN_cfg.cntRecDataBusyBufsize, 2u);
    create();
    recTest().onRecord = [](IOD_CALLBACK_ID_T, IOD_CALLBACK_T*) { return IOD_INDEX_SUPPORTED_OK; };
    // No answer is expected, so the read waits a short 100 ms. After these two reads both entries
    // are taken.
    EXPECT_FALSE(read(readOf(0x1001), PN_RPC_READIMPLICIT, 100).got);
    EXPECT_FALSE(read(readOf(0x1002), PN_RPC_READIMPLICIT, 100).got);
    ASSERT_EQ(recTest().events.size(), 2u);
    // Twice: the spare entry is free again after each.
    for (int i = 0; i < 2; i++) {
        const RecHdr h = readOf(0x1003);
        const RecAns a = read(h);
        ASSERT_TRUE(a.got);
        EXPECT_EQ(a.status, recStatus(DE, 0x80, 0xC2, 0));
        EXPECT_EQ(a.data, readResHdr(h, 0));
    }
    // The refused reads must not have reached the application, which could not have finished them.
    EXPECT_EQ(recTest().events.size(), 2u);
    BUSY_RECORD_REQ_T* pRec = nullptr;
    // The spare entry cannot be looked up through a handle: index 2 is out of range for the
    // lookup, and not merely unused.
    EXPECT_EQ(PN_recBusyGet(mpPnio, 2, &pRec), IOD_INDEX_ERR);
    EXPECT_EQ(mpPnio->rec.pBusyRecordRequests[2].used, OXEL_FALSE);
    // One finished: its entry takes the next read, under a handle of its own.
    const IOD_CALLBACK_T first = recTest().events[0].data;
    // The entry's address is kept so that the reuse can be proved below by comparing pointers.
    ASSERT_EQ(PN_recBusyGet(mpPnio, first.data[8].u32, &pRec), IOD_OK);
    const BUSY_RECORD_REQ_T* pFirst = pRec;
    EXPECT_EQ(IOD_finishReadRecord(mpPnio, first.data[8].u32, nullptr, nullptr, 0,
                                   static_cast<uint16_t>(first.data[9].u32)),
              IOD_OK);
    EXPECT_EQ(collect().size(), 1u);
    EXPECT_FALSE(read(readOf(0x1004), PN_RPC_READIMPLICIT, 100).got);
    ASSERT_EQ(recTest().events.size(), 3u);
    const uint32_t next = recTest().events[2].data.data[8].u32;
    // The entry is the same but the handle is not: a handle names one use of an entry. This is
    // what makes the old handle useless after the reuse.
    EXPECT_NE(next, first.data[8].u32);
    ASSERT_EQ(PN_recBusyGet(mpPnio, next, &pRec), IOD_OK);
    EXPECT_EQ(pRec, pFirst);
    // The first handle names nothing any more.
    EXPECT_EQ(PN_recBusyGet(mpPnio, first.data[8].u32, &pRec), IOD_NOT_FOUND);
}

// A handle names one record however many records its entry serves later.
// An implicit read is given up at its bound. Its entry then serves 65536
// records, the last a fresh caller's implicit read with the same call
// number, then 65536 more, the last again such a read (the others are
// taken and finished as a multiple write's earlier writes are: no answer
// goes out yet). Each time the given-up read's late finish, with its
// handle, its number and its own bytes, is refused and sends nothing, and
// the holder is answered with its own bytes.
TEST_F(PnRec, GivenUpRecordsHandleNamesNoLaterRecordOfItsEntry)
{
    // The test counts on two entries with the second one free throughout; the check of the entry's
    // address in each round makes sure that the first one is reused.
    ASSERT_EQ(PN_cfg.cntRecDataBusyBufsize, 2u);
    create();
    recTest().onRecord = [](IOD_CALLBACK_ID_T, IOD_CALLBACK_T*) { return IOD_INDEX_SUPPORTED_OK; };
    EXPECT_FALSE(read(readOf(0x1000), PN_RPC_READIMPLICIT, 50).got);
    ASSERT_EQ(recTest().events.size(), 1u);
    // Copied and not referenced, since later events are added to the same list and could move its
    // elements.
    const IOD_CALLBACK_T x = recTest().events[0].data;
    BUSY_RECORD_REQ_T* pEntry = nullptr;
    ASSERT_EQ(PN_recBusyGet(mpPnio, x.data[8].u32, &pEntry), IOD_OK);
    // The clock passes the time an answer may be owed, and the RPC loop is run with that time so
    // that it gives up the read. The two checks after it confirm that the handle is gone and the
    // entry is free.
    recTest().now.fetch_add(CM_ANSWER_OWED_MS);
    PN_rpcLoop(mpPnio, recTest().now.load());
    BUSY_RECORD_REQ_T* pRec = nullptr;
    ASSERT_EQ(PN_recBusyGet(mpPnio, x.data[8].u32, &pRec), IOD_NOT_FOUND);
    ASSERT_EQ(pEntry->used, OXEL_FALSE);

    // The filler records get a session of their own that no controller uses, so they cannot
    // disturb the reads that are really answered.
    RPC_SESSION_INFO_T ses{};
    const PnTestBytes hdr = recWriteHdr(0x1000, 0, PnTestBytes(16, 0)).bytes();
    std::array<uint8_t, 64> resp{};
    const PnTestBytes late = {0xBA, 0xD0, 0xBA, 0xD0};
    // Two rounds put the holder at the 65536th and the 131072nd record after the given-up one. A
    // handle whose use count wrapped at 16 bits would equal the old one at both points.
    for (uint8_t round = 0; round < 2; round++) {
        SCOPED_TRACE(static_cast<int>(round));
        // Runs 65535 times, for i from 0 to 65534. The read after the loop is the 65536th record
        // of the round.
        for (uint32_t i = 0; i + 1 < 65536; i++) {
            uint32_t hdl = 0;
            ASSERT_EQ(PN_recSaveBusyRecordReq(mpPnio, &hdl, hdr, &ses, nullptr, resp, 0), IOD_OK) << i;
            ASSERT_EQ(IOD_finishWriteRecord(mpPnio, hdl, nullptr, 0), IOD_OK) << i;
        }
        EXPECT_FALSE(read(readOf(0x1001), PN_RPC_READIMPLICIT, 50).got);
        ASSERT_EQ(recTest().events.size(), 2u + round);
        const IOD_CALLBACK_T holder = recTest().events.back().data;
        ASSERT_EQ(PN_recBusyGet(mpPnio, holder.data[8].u32, &pRec), IOD_OK);
        // Without the same entry and the same call number, the late finish could be refused for
        // another reason. With both equal, the handle is the one thing left that tells the two
        // reads apart.
        ASSERT_EQ(pRec, pEntry);
        ASSERT_EQ(holder.data[9].u32, x.data[9].u32);

        // All that the late application still has is used: its handle, its call number and its
        // bytes. Accepting it would send one caller's data to another.
        EXPECT_EQ(IOD_finishReadRecord(mpPnio, x.data[8].u32, nullptr, late.data(), 4,
                                       static_cast<uint16_t>(x.data[9].u32)),
                  IOD_RECORD_BUSY_ERR);
        EXPECT_TRUE(collect().empty());
        // Three bytes of a value that differs by round, so the answer cannot be mistaken for the
        // late data or for the round before.
        const PnTestBytes own(3, static_cast<uint8_t>(0x40 + round));
        EXPECT_EQ(IOD_finishReadRecord(mpPnio, holder.data[8].u32, nullptr, own.data(), 3,
                                       static_cast<uint16_t>(holder.data[9].u32)),
                  IOD_OK);
        // Waits for up to two packets although one is expected, so that a second answer would be
        // noticed.
        const std::vector<RpcSeen> got = pump(2, 100);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].seq(), holder.data[9].u32);
        EXPECT_EQ(recAnsOf(got[0]).record(), own);
    }
}

// Tries the ways to misuse a finish and checks that each is refused without touching the open
// read, which can still be finished correctly at the end.
TEST_F(PnRec, FinishRefusals)
{
    create();
    recTest().onRecord = [](IOD_CALLBACK_ID_T, IOD_CALLBACK_T*) { return IOD_INDEX_SUPPORTED_OK; };
    RecHdr h = readOf(0x1000);
    // Sets the limit for this read to 100 bytes, far below what the answer area would allow.
    h.recLen = 100;
    const uint8_t act = 0x30;
    mPeer.send(req(PN_RPC_READIMPLICIT, h.bytes(), act).bytes());
    EXPECT_TRUE(pump(1, 100).empty());
    ASSERT_EQ(recTest().events.size(), 1u);
    const uint32_t hdl = recTest().events[0].data.data[8].u32;
    const uint16_t seq = static_cast<uint16_t>(recTest().events[0].data.data[9].u32);
    // One byte more than the limit; 100 bytes of the same buffer are used later for the finish
    // that succeeds.
    const PnTestBytes big(101, 0x55);

    pnTestLogStart();
    // Handles past the spare entry, the free spare entry, more data than asked for.
    EXPECT_EQ(IOD_finishReadRecord(mpPnio, PN_BUSY_INDEX_UNDEFINED, nullptr, nullptr, 0, seq), IOD_RECORD_BUSY_ERR);
    EXPECT_EQ(IOD_finishReadRecord(mpPnio, 3, nullptr, nullptr, 0, seq), IOD_RECORD_BUSY_ERR);
    EXPECT_EQ(IOD_finishWriteRecord(mpPnio, 3, nullptr, seq), IOD_RECORD_BUSY_ERR);
    // Handle 2 is the spare entry. It passes the range check and is refused because it is not in
    // use, which gives another log text than handle 3.
    EXPECT_EQ(IOD_finishReadRecord(mpPnio, 2, nullptr, nullptr, 0, seq), IOD_RECORD_BUSY_ERR);
    EXPECT_EQ(IOD_finishReadRecord(mpPnio, hdl, nullptr, big.data(), 101, seq), IOD_OVERFLOW_ERR);
    std::vector<std::string> texts;
    // The texts are compared as a list, so the reason for each refusal and their order are checked
    // along with the return values.
    for (const PnLogLine& l : pnTestLogTake()) {
        texts.push_back(l.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"invalid busy handle", "invalid busy handle", "invalid busy handle",
                                               "busy handle not active", "data length 101 larger than max 100"}));
    // None of the refusals may have sent anything, least of all the overflow, which used a valid
    // handle.
    EXPECT_TRUE(collect().empty());
    // Still pending: less data is taken.
    EXPECT_EQ(IOD_finishReadRecord(mpPnio, hdl, nullptr, big.data(), 100, seq), IOD_OK);
    const std::vector<RpcSeen> got = collect(200);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(recAnsOf(got[0]).data, pnTestCat({readResHdr(h, 100), PnTestBytes(100, 0x55)}));
}

// An answer is tied to its call number. When the session has moved on before the application
// finishes, the answer is dropped, but the entry and the hold on the session must still be
// released, or neither could be used again.
TEST_F(PnRec, StaleFinishIsDroppedAndFreesTheSession)
{
    create();
    ar(0, 0x10);
    recTest().onRecord = [](IOD_CALLBACK_ID_T, IOD_CALLBACK_T*) { return IOD_INDEX_SUPPORTED_OK; };
    RecHdr h = readOf(0x1000);
    h.arUuid = recUuid(0x10);
    const uint8_t act = 0x31;
    RpcPdu pdu = req(PN_RPC_READ, h.bytes(), act);
    EXPECT_FALSE(xchg(pdu, 100).got);
    ASSERT_EQ(recTest().events.size(), 1u);
    const IOD_CALLBACK_T d = recTest().events[0].data;
    BUSY_RECORD_REQ_T* pRec = nullptr;
    ASSERT_EQ(PN_recBusyGet(mpPnio, d.data[8].u32, &pRec), IOD_OK);
    // The session is reached through the pending entry and the pointer is kept, because the entry
    // is released before the last check.
    RPC_SESSION_INFO_T* pSes = pRec->sessionId;
    // While a record is open its session is marked to be kept, so that it is still there when the
    // answer is ready.
    EXPECT_EQ(pSes->keep, OXEL_TRUE);
    // The session's call number moves on (an acknowledgement of a later
    // call): the answer would answer the wrong call.
    pdu.ptype = PN_RPC_ACK;
    // The request is reused as a bare acknowledgement with a call number 5 higher. It brings no
    // answer and leaves the hold in place, since the read is still open.
    pdu.seq += 5;
    pdu.body.clear();
    EXPECT_FALSE(xchg(pdu, 50).got);
    EXPECT_EQ(pSes->keep, OXEL_TRUE);
    pnTestLogStart();
    // The first attempt finds the entry but the wrong call number and releases the entry. The
    // second, with the same arguments, no longer finds it, as the two log texts show.
    EXPECT_EQ(IOD_finishReadRecord(mpPnio, d.data[8].u32, nullptr, nullptr, 0, static_cast<uint16_t>(d.data[9].u32)),
              IOD_RECORD_BUSY_ERR);
    EXPECT_EQ(IOD_finishReadRecord(mpPnio, d.data[8].u32, nullptr, nullptr, 0, static_cast<uint16_t>(d.data[9].u32)),
              IOD_RECORD_BUSY_ERR);
    std::vector<std::string> texts;
    for (const PnLogLine& l : pnTestLogTake()) {
        texts.push_back(l.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"wrong sequence number, dropping response", "busy handle not active"}));
    EXPECT_TRUE(collect().empty());
    // Not held for good: the idle upkeep may take it.
    EXPECT_EQ(pSes->keep, OXEL_FALSE);
}

// The counterpart with two reads open on one session. Dropping the older one must leave the hold
// in place, since the newer one still needs the session for its answer.
TEST_F(PnRec, StaleFinishKeepsASessionAnotherEntryWaitsOn)
{
    create();
    ar(0, 0x10);
    recTest().onRecord = [](IOD_CALLBACK_ID_T, IOD_CALLBACK_T*) { return IOD_INDEX_SUPPORTED_OK; };
    RecHdr h = readOf(0x1000);
    h.arUuid = recUuid(0x10);
    const uint8_t act = 0x33;
    // Both requests use the same activity and so share a session. The second is a new call on it,
    // which makes the first one stale while its entry is still open.
    mPeer.send(req(PN_RPC_READ, h.bytes(), act).bytes());
    mPeer.send(req(PN_RPC_READ, h.bytes(), act).bytes());
    EXPECT_TRUE(pump(1, 100).empty());
    ASSERT_EQ(recTest().events.size(), 2u);
    const IOD_CALLBACK_T old = recTest().events[0].data;
    const IOD_CALLBACK_T cur = recTest().events[1].data;
    BUSY_RECORD_REQ_T* pRec = nullptr;
    ASSERT_EQ(PN_recBusyGet(mpPnio, cur.data[8].u32, &pRec), IOD_OK);
    // Taken from the newer entry: this is the session whose hold must survive the finish of the
    // older one.
    RPC_SESSION_INFO_T* pSes = pRec->sessionId;
    EXPECT_EQ(IOD_finishReadRecord(mpPnio, old.data[8].u32, nullptr, nullptr, 0, static_cast<uint16_t>(old.data[9].u32)),
              IOD_RECORD_BUSY_ERR);
    EXPECT_EQ(pSes->keep, OXEL_TRUE);
    EXPECT_EQ(IOD_finishReadRecord(mpPnio, cur.data[8].u32, nullptr, nullptr, 0, static_cast<uint16_t>(cur.data[9].u32)),
              IOD_OK);
    const std::vector<RpcSeen> got = collect(200);
    ASSERT_EQ(got.size(), 1u);
    // The answer must carry the newer call's number; the older read gets none.
    EXPECT_EQ(got[0].seq(), cur.data[9].u32);
}

// The finish from a task that is not the main loop.
std::atomic<int> gOtherReq{0};
// These values pass between the test and the other task without a lock. The plain ones are written
// before gOtherReq becomes 1 and read after the task has seen that 1, and the result is stored
// before it becomes 2. That order makes the accesses free of races and must be kept.
std::atomic<IOD_STATUS_T> gOtherRes{0};
PN_INSTANCE_T* gpOtherPnio = nullptr;
uint32_t gOtherHdl = 0;
uint16_t gOtherSeq = 0;

// Body of the other task, run again and again: 0 means nothing to do, 1 asks for the finish, 2
// says that the result is there. Moving to 2 makes sure that the finish is tried once. The short
// sleep keeps the task from spinning.
OXEL_STATUS_T otherBody(void*)
{
    if (gOtherReq.load() == 1) {
        gOtherRes.store(IOD_finishReadRecord(gpOtherPnio, gOtherHdl, nullptr, nullptr, 0, gOtherSeq));
        gOtherReq.store(2);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return OXEL_OK;
}

// The pending table is worked on by the main loop's task. A finish from elsewhere must be turned
// away with the record left open, so that the right task can still complete it.
TEST_F(PnRec, FinishFromAnotherTaskIsRefused)
{
    create();
    recTest().onRecord = [](IOD_CALLBACK_ID_T, IOD_CALLBACK_T*) { return IOD_INDEX_SUPPORTED_OK; };
    EXPECT_FALSE(read(readOf(0x1000), PN_RPC_READIMPLICIT, 100).got);
    ASSERT_EQ(recTest().events.size(), 1u);
    // The arguments are set before the request flag is raised below; the other task reads them as
    // soon as it sees the flag.
    gpOtherPnio = mpPnio;
    gOtherHdl = recTest().events[0].data.data[8].u32;
    gOtherSeq = static_cast<uint16_t>(recTest().events[0].data.data[9].u32);
    OXEL_TASK_T* pOther = nullptr;
    ASSERT_EQ(oxel_taskCreate(&pOther, "OXEL Other", otherBody, nullptr, 0, 0, OXEL_TRUE), OXEL_OK);
    gOtherReq.store(1);
    ASSERT_TRUE(oxel_testWaitFor([] { return gOtherReq.load() == 2; }));
    EXPECT_EQ(gOtherRes.load(), IOD_WRONG_STATE);
    // The handle can serve as an index here because it is the first one given out in a new table.
    // After an entry has been reused, its handle no longer equals its position.
    EXPECT_EQ(mpPnio->rec.pBusyRecordRequests[gOtherHdl].used, OXEL_TRUE);
    EXPECT_TRUE(collect().empty());
    // This thread drives the loop itself: it may.
    EXPECT_EQ(IOD_finishReadRecord(mpPnio, gOtherHdl, nullptr, nullptr, 0, gOtherSeq), IOD_OK);
    EXPECT_EQ(collect(200).size(), 1u);
}

// ---------------------------------------------------------------------------
// Writes

class PnRecWrite : public PnRecTest {
protected:
    void createWith()
    {
        // Write requests need a relation, so every test of this fixture starts with relation 0x10
        // in record 0. createWith() has to come first in a test, as mpAr is null until then.
        create();
        mpAr = ar(0, 0x10);
    }
    // One write of data to index on the relation; its answer.
    RecAns write(const RecHdr& h, const PnTestBytes& data, uint8_t act = 0x50, int ms = 500)
    {
        // The record follows the 64-byte header directly. Calls share activity 0x50 unless a test
        // needs separate sessions. ms is how long to wait, and is kept short where no answer is
        // expected.
        return xchg(req(PN_RPC_WRITE, pnTestCat({h.bytes(), data}), act), ms);
    }
    RecAns writeTo(uint16_t index, const PnTestBytes& data, int ms = 500)
    {
        // Takes the record length from the data, so header and body agree; tests of a wrong length
        // use write() with a header of their own.
        return write(recWriteHdr(index, static_cast<uint32_t>(data.size()), recUuid(0x10)), data, 0x50, ms);
    }
    // A ReadImplicit of I&M nr.
    PnTestBytes imRead(uint16_t nr) { return read(readOf(static_cast<uint16_t>(0xAFF0 + nr))).record(); }
    AR_T* mpAr = nullptr;
};

PnTestBytes im1(const std::string& func, const std::string& loc)
{
    // Pads the two texts to 32 and 22 characters, which with the 6-byte header gives 60 bytes. The
    // texts must not be longer than that, as the subtraction is unsigned.
    return PnTestBlock(0x0021).text(func).raw(blanks(32 - func.size())).text(loc).raw(blanks(22 - loc.size())).bytes();
}

// One valid I&M1 write is broken in one place per row, mostly. As in the read table, a row with
// two faults fixes which check comes first: the API before the header, and the relation before the
// padding.
TEST_F(PnRecWrite, StatusesByRule)
{
    createWith();
    // A second relation that is still waiting for ApplicationReady, for the row that expects a
    // write to be refused in that state.
    ar(1, 0x30, 0, CMDEV_W_ARDY);
    const PnTestBytes good = im1("motor", "hall 2");
    // The smallest record this block type takes here: 6 bytes of header, 2 and 4, so 12. The rows
    // use it whole for acceptance and one byte short for refusal.
    const PnTestBytes pdncBlock = PnTestBlock(0x0230).u16(0).u32(0).bytes();
    // The edit gets both the header and the data because many faults are a disagreement between
    // the two.
    struct Case {
        const char* name;
        std::function<void(RecHdr&, PnTestBytes&)> edit;
        uint32_t status;
    };
    auto with = [](std::function<void(RecHdr&, PnTestBytes&)> f) { return f; };
    // In the data, bytes 0 and 1 are the block type and 2 and 3 its length, which counts from byte
    // 4. A length of 50 with a record of 54 therefore agrees with itself and is refused for being
    // shorter than I&M1. A record of 59 ends one byte before its block. Byte 40 lies in the second
    // text, which starts at 38.
    const Case cases[] = {
        {"API before the header", with([](RecHdr& h, PnTestBytes&) { h.api = 4, h.type = 9; }), recStatus(DF, 0x80, 0xB4, 6)},
        {"block type", with([](RecHdr& h, PnTestBytes&) { h.type = 9; }), recStatus(DF, 0x81, 0x08, 0)},
        {"block length", with([](RecHdr& h, PnTestBytes&) { h.len = 59; }), recStatus(DF, 0x81, 0x08, 1)},
        {"version high", with([](RecHdr& h, PnTestBytes&) { h.verHigh = 0; }), recStatus(DF, 0x81, 0x08, 2)},
        {"version low", with([](RecHdr& h, PnTestBytes&) { h.verLow = 3; }), recStatus(DF, 0x81, 0x08, 3)},
        {"relation unknown before padding", with([](RecHdr& h, PnTestBytes&) { h.arUuid = recUuid(0x77), h.padding = 1; }),
         recStatus(DF, 0x81, 0x40, 5)},
        {"relation waiting for ApplicationReady", with([](RecHdr& h, PnTestBytes&) { h.arUuid = recUuid(0x30); }),
         recStatus(DF, 0x80, 0xB5, 0)},
        {"padding", with([](RecHdr& h, PnTestBytes&) { h.padding = 0x8000; }), recStatus(DF, 0x80, 0xB7, 9)},
        {"block length below 3", with([](RecHdr&, PnTestBytes& d) { d[2] = 0, d[3] = 2; }), recStatus(DF, 0x81, 0x08, 0)},
        {"record too short for a block header", with([](RecHdr& h, PnTestBytes& d) { d.resize(3), h.recLen = 3; }),
         recStatus(DF, 0x81, 0x08, 0)},
        {"I&M1 with a tab", with([](RecHdr&, PnTestBytes& d) { d[40] = '\t'; }), recStatus(DF, 0x80, 0xB9, 0x0D)},
        {"I&M1 block past the record", with([](RecHdr& h, PnTestBytes&) { h.recLen = 59; }),
         recStatus(DF, 0x80, 0xB9, 0x0D)},
        {"I&M1 block shorter than I&M1", with([](RecHdr& h, PnTestBytes& d) { d[3] = 50, h.recLen = 54; }),
         recStatus(DF, 0x80, 0xB9, 0x0D)},
        {"I&M0", with([](RecHdr&, PnTestBytes& d) { d[1] = 0x20; }), recStatus(DF, 0x80, 0xB6, 0x0D)},
        {"PDPortDataCheck of a subslot that is no port", with([](RecHdr&, PnTestBytes& d) { d[0] = 0x02, d[1] = 0x00; }),
         recStatus(DF, 0x80, 0xB0, 0x0A)},
        {"SubstituteValue outside parameterisation",
         with([](RecHdr&, PnTestBytes& d) { d[0] = 0x00, d[1] = 0x14; }), recStatus(DF, 0x80, 0xB0, 0x0A)},
        {"PDNCDataCheck of an unknown slot", with([&](RecHdr& h, PnTestBytes& d) { d = pdncBlock, h.recLen = 12, h.slot = 9; }),
         recStatus(DF, 0x80, 0xB2, 7)},
        {"PDNCDataCheck of an unknown subslot",
         with([&](RecHdr& h, PnTestBytes& d) { d = pdncBlock, h.recLen = 12, h.subslot = 9; }), recStatus(DF, 0x80, 0xB2, 8)},
        {"PDNCDataCheck accepted", with([&](RecHdr& h, PnTestBytes& d) { d = pdncBlock, h.recLen = 12; }), 0},
        {"PDNCDataCheck past the record", with([&](RecHdr& h, PnTestBytes& d) { d = pdncBlock, h.recLen = 11, d.resize(11); }),
         recStatus(DF, 0x80, 0xB0, 0x0A)},
        {"application, slot unknown", with([](RecHdr& h, PnTestBytes&) { h.index = 0x100, h.slot = 8; }),
         recStatus(DF, 0x80, 0xB0, 0x0A)},
        {"application, not handled", with([](RecHdr& h, PnTestBytes&) { h.index = 0x100; }),
         recStatus(DF, 0x80, 0xB0, 0x0A)},
        {"application, unknown block type from 0x8000", with([](RecHdr&, PnTestBytes& d) { d[0] = 0x7F; }),
         recStatus(DF, 0x80, 0xB0, 0x0A)},
    };
    for (const Case& c : cases) {
        // Header and data are fresh copies for each row, so a row sees just its own fault.
        PnTestBytes data = good;
        RecHdr h = recWriteHdr(0xAFF1, static_cast<uint32_t>(good.size()), recUuid(0x10));
        c.edit(h, data);
        const RecAns a = write(h, data);
        ASSERT_TRUE(a.got) << c.name;
        EXPECT_EQ(a.status, c.status) << c.name;
        // The answer names the relation, or none.
        RecHdr e = h;
        if (AR_findAR(mpPnio, h.arUuid.data()) == nullptr) {
            e.arUuid = PnTestBytes(16, 0);
        }
        // The status is expected twice, in the RPC answer and in bytes 44 to 47 of the write
        // response, for accepted writes as well as refused ones.
        EXPECT_EQ(a.data, writeRes(e, c.status)) << c.name;
    }
    // Nothing of the refused writes was stored.
    EXPECT_EQ(imRead(1), im1("", ""));
}

// Writes each of the four I&M blocks and reads it back through the read service, so that both
// directions are checked against the same bytes.
TEST_F(PnRecWrite, Im14WritesAreStoredAndReadBack)
{
    createWith();
    const PnTestBytes b1 = im1("pump 4", "cellar");
    // The date text is exactly the 16 characters the block holds and needs no padding.
    const PnTestBytes b2 = PnTestBlock(0x0022).text("2024-02-29 13:05").bytes();
    const PnTestBytes b3 = PnTestBlock(0x0023).text("spare part").raw(blanks(44)).bytes();
    PnTestBytes sig(54);
    for (size_t i = 0; i < sig.size(); i++) {
        // Binary data with control characters among them, such as 5 and 10. I&M4 must take them,
        // while a tab in I&M1 is refused.
        sig[i] = static_cast<uint8_t>(i * 5);
    }
    const PnTestBytes b4 = PnTestBlock(0x0024).raw(sig).bytes();
    uint16_t nr = 1;
    for (const PnTestBytes& b : {b1, b2, b3, b4}) {
        // The index does not choose the record: the block type does.
        const RecAns a = writeTo(static_cast<uint16_t>(0xAFF0 + nr), b);
        EXPECT_EQ(a.status, 0u) << nr;
        EXPECT_EQ(imRead(nr), b) << nr;
        nr++;
    }
    // Looks at the stored value itself and not at the record: the location is kept at its full 22
    // characters, 6 of text and 16 blanks.
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM1TAGLOC), "cellar" + std::string(16, ' '));
    // A longer record carries the block in front.
    const RecAns a = writeTo(0xAFF2, pnTestCat({PnTestBlock(0x0022).text("2023-01-02      ").bytes(), {0, 0, 0}}));
    // The record was 3 bytes longer than its block. The write is accepted and the extra bytes are
    // ignored, where a record shorter than its block is refused.
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_IM2DATA), "2023-01-02      ");
    EXPECT_TRUE(recTest().events.empty());
}

// The write counterpart of the delayed read: what the callback is given, and what is sent when the
// application finishes later. It also checks that the relation's activity monitoring is started
// again by the finish.
TEST_F(PnRecWrite, ApplicationWriteCarriesItsElementsAndIsFinishedLater)
{
    createWith();
    // Makes the relation a device-access one, the kind whose activity timer is expected to be
    // re-armed.
    mpAr->properties = kArDeviceAccess;
    recTest().onRecord = [](IOD_CALLBACK_ID_T, IOD_CALLBACK_T*) { return IOD_INDEX_SUPPORTED_OK; };
    const PnTestBytes data = rpcPattern(37, 1);
    RecHdr h = recWriteHdr(0x0123, 37, recUuid(0x10));
    h.slot = 1;
    h.seq = 0x0A0B;
    // Two bytes are sent behind the 37 of the record. The application must see 37 bytes, so the
    // length comes from the header and not from the size of the packet.
    const RpcPdu pdu = req(PN_RPC_WRITE, pnTestCat({h.bytes(), data, {0xEE, 0xEE}}), 0x51);
    EXPECT_FALSE(xchg(pdu, 100).got);
    ASSERT_EQ(recTest().events.size(), 1u);
    const RecEvent& ev = recTest().events[0];
    EXPECT_EQ(ev.id, IOD_CB_WRITE_RECORD);
    // The positions match the read callback up to 5, and 7 is the length of the data. The handle
    // is at 8 again, but the call number is at 10 and not at 9, which holds a flag. Passing
    // element 9 to the finish, as for a read, would be wrong.
    EXPECT_EQ(ev.data.data[1].pAR, mpAr);
    EXPECT_EQ(ev.data.data[2].u32, 0u);
    EXPECT_EQ(ev.data.data[3].u16, 1u);
    EXPECT_EQ(ev.data.data[4].u16, 1u);
    EXPECT_EQ(ev.data.data[5].u16, 0x0123u);
    EXPECT_EQ(ev.recData, data);
    EXPECT_EQ(ev.data.data[7].u32, 37u);
    EXPECT_EQ(ev.data.data[9].boolVal, OXEL_FALSE);
    EXPECT_EQ(ev.data.data[10].u32, pdu.seq);
    const ERROR_STATUS_T st = {0xDF, 0x80, 0xA9, 0x02};
    // Checked before the finish, so that the entry found afterwards is known to come from the
    // finish and not from the arrival of the write.
    EXPECT_TRUE(recTest().actMonitor.empty());
    EXPECT_EQ(IOD_finishWriteRecord(mpPnio, ev.data.data[8].u32, &st, static_cast<uint16_t>(ev.data.data[10].u32)),
              IOD_OK);
    const std::vector<RpcSeen> got = collect(200);
    ASSERT_EQ(got.size(), 1u);
    const RecAns a = recAnsOf(got[0]);
    EXPECT_EQ(a.status, recStatus(0xDF, 0x80, 0xA9, 0x02));
    // The application's status appears in the response header as well as in the RPC answer.
    EXPECT_EQ(a.data, writeRes(h, recStatus(0xDF, 0x80, 0xA9, 0x02)));
    // A device-access relation's activity timer runs again.
    EXPECT_EQ(recTest().actMonitor, (std::vector<AR_T*>{mpAr}));
}

// A relation can end while its write is with the application. The controller's call is still
// answered, but the monitoring of the vanished relation must not be started.
TEST_F(PnRecWrite, FinishAfterTheRelationIsGone)
{
    createWith();
    mpAr->properties = kArDeviceAccess;
    recTest().onRecord = [](IOD_CALLBACK_ID_T, IOD_CALLBACK_T*) { return IOD_INDEX_SUPPORTED_OK; };
    EXPECT_FALSE(writeTo(0x0123, {1, 2, 3}, 100).got);
    ASSERT_EQ(recTest().events.size(), 1u);
    // Taken as a copy: the handle and the call number are needed after the relation has been
    // marked.
    const IOD_CALLBACK_T d = recTest().events[0].data;
    // Marked for removal meanwhile: the answer still carries its ARUUID,
    // nothing is re-armed.
    AR_deleteAR(mpPnio, mpAr, ERR_CODE2_AR_RELEASE_IND_RECEIVED, OXEL_TRUE);
    EXPECT_EQ(IOD_finishWriteRecord(mpPnio, d.data[8].u32, nullptr, static_cast<uint16_t>(d.data[10].u32)), IOD_OK);
    const std::vector<RpcSeen> got = collect(200);
    ASSERT_EQ(got.size(), 1u);
    // A null status means success, so the response carries 0. The ARUUID comes back although the
    // relation is marked for removal.
    EXPECT_EQ(recAnsOf(got[0]).data, writeRes(recWriteHdr(0x0123, 3, recUuid(0x10)), 0));
    EXPECT_TRUE(recTest().actMonitor.empty());
}

// Same rules as for reads, with the write's own codes: a result that is neither "not handled" nor
// "accepted" gives A1 where a read gives A0.
TEST_F(PnRecWrite, WriteCallbackResults)
{
    createWith();
    const struct {
        IOD_STATUS_T res;
        uint32_t status;
    } cases[] = {
        {IOD_OK, recStatus(DF, 0x80, 0xB0, 0x0A)},
        {PN_OK_DELAYED, recStatus(DF, 0x80, 0xA1, 0)},
        {IOD_GEN_ERR, recStatus(DF, 0x80, 0xA1, 0)},
    };
    for (const auto& c : cases) {
        recTest().onRecord = [&](IOD_CALLBACK_ID_T, IOD_CALLBACK_T*) { return c.res; };
        // The data are a single byte. Index 0x0200 goes to the application, so the record needs no
        // block header.
        EXPECT_EQ(writeTo(0x0200, {9}).status, c.status) << c.res;
    }
    // Finished inside the callback.
    recTest().onRecord = [&](IOD_CALLBACK_ID_T, IOD_CALLBACK_T* p) {
        EXPECT_EQ(IOD_finishWriteRecord(mpPnio, p->data[8].u32, nullptr, static_cast<uint16_t>(p->data[10].u32)), IOD_OK);
        return IOD_INDEX_SUPPORTED_OK;
    };
    EXPECT_EQ(writeTo(0x0200, {9}).status, 0u);
    // The finish inside the callback has answered the call; returning "accepted" afterwards must
    // not send another answer.
    EXPECT_TRUE(collect().empty());
}

// One request carries three writes: the stack takes the first, the application holds the second,
// and the stack refuses the third. The combined answer must wait for the second and keep the three
// results apart.
TEST_F(PnRecWrite, MultipleWriteIsAnsweredWhenEveryWriteIs)
{
    createWith();
    // The second of three goes to the application and waits.
    recTest().onRecord = [](IOD_CALLBACK_ID_T, IOD_CALLBACK_T*) { return IOD_INDEX_SUPPORTED_OK; };
    const PnTestBytes w1 = im1("a", "b");
    // Five bytes on purpose: the next header has to start on a multiple of 4, so 3 filler bytes
    // follow in the body that belong to no record.
    const PnTestBytes w2 = {1, 2, 3, 4, 5};
    const PnTestBytes w3 = {0x00, 0x20, 0x00, 0x03, 0x01, 0x00, 0x00};   // I&M0: refused
    // Each inner write has a complete 64-byte header and its own record length: 60, 5 without the
    // filler, and 7.
    const RecHdr h1 = recWriteHdr(0xAFF1, 60, recUuid(0x10));
    const RecHdr h2 = recWriteHdr(0x0300, 5, recUuid(0x10));
    const RecHdr h3 = recWriteHdr(0xAFF0, 7, recUuid(0x10));
    RecHdr outer = recWriteHdr(0xE040, 0, recUuid(0x10));
    const PnTestBytes body = pnTestCat({h1.bytes(), w1, h2.bytes(), w2, {0, 0, 0}, h3.bytes(), w3});
    // The outer length covers all that follows, filler included: 64 + 60 + 64 + 5 + 3 + 64 + 7 =
    // 267.
    outer.recLen = static_cast<uint32_t>(body.size());
    EXPECT_FALSE(write(outer, body, 0x52, 100).got);
    ASSERT_EQ(recTest().events.size(), 1u);
    const IOD_CALLBACK_T d = recTest().events[0].data;
    // The application gets its own record without the filler or the neighbouring writes.
    EXPECT_EQ(recTest().events[0].recData, w2);
    EXPECT_EQ(IOD_finishWriteRecord(mpPnio, d.data[8].u32, nullptr, static_cast<uint16_t>(d.data[10].u32)), IOD_OK);
    const std::vector<RpcSeen> got = collect(200);
    ASSERT_EQ(got.size(), 1u);
    const RecAns a = recAnsOf(got[0]);
    RecHdr outerRes = outer;
    outerRes.type = PN_REC_BLK_TYPE_WRITE_RES;
    // Three write responses of 64 bytes. The outer header is built by hand, since writeRes() would
    // set its record length to 0.
    outerRes.recLen = 192;
    // The call's status is the outer header's (zero); each write has its own.
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.data, pnTestCat({outerRes.bytes(), writeRes(h1, 0), writeRes(h2, 0),
                                 writeRes(h3, recStatus(DF, 0x80, 0xB6, 0x0D))}));
}

// With both entries taken, a third write is refused at once and the application never hears of it,
// as for reads.
TEST_F(PnRecWrite, FullTableRefusesTheWrite)
{
    createWith();
    recTest().onRecord = [](IOD_CALLBACK_ID_T, IOD_CALLBACK_T*) { return IOD_INDEX_SUPPORTED_OK; };
    // Each write uses an activity of its own, so the two entries are held by different sessions
    // and neither makes the other stale.
    EXPECT_FALSE(write(recWriteHdr(0x0100, 1, recUuid(0x10)), {1}, 0x60, 100).got);
    EXPECT_FALSE(write(recWriteHdr(0x0100, 1, recUuid(0x10)), {1}, 0x61, 100).got);
    const RecHdr h = recWriteHdr(0x0100, 1, recUuid(0x10));
    const RecAns a = write(h, {1}, 0x62);
    EXPECT_EQ(a.status, recStatus(DF, 0x80, 0xC2, 0));
    EXPECT_EQ(a.data, writeRes(h, recStatus(DF, 0x80, 0xC2, 0)));
    EXPECT_EQ(recTest().events.size(), 2u);
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// Substitute values and the IO data object elements

const PnTestBytes kCtrlMac = {0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03};

// The IOCRBlockReq of an endpoint of 80 data bytes, RT class 1, every 32 x
// 32 x 31.25 us, without data objects (the test binds them).
PnTestBytes iocrBlock(uint16_t type, uint16_t ref)
{
    // The type and reference vary, the rest is the same for both endpoints: 80 data bytes, frame
    // ID 0xC000, and watchdog and data hold factors of 3. The cycle works out as 32 x 32 x 31.25
    // us = 32 ms. The last field is the number of APIs, 0, because bind() creates the data objects
    // itself.
    return PnTestBlock(0x0102)
        .u16(type).u16(ref).u16(0x8892).u32(1).u16(80).u16(0xC000).u16(32).u16(32).u16(1).u16(0)
        .u32(0xFFFFFFFF).u16(3).u16(3).u16(0xC000).raw({0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00}).u16(0)
        .bytes();
}

// An untagged output frame of the controller to the device.
PnTestBytes outFrame(uint16_t frameID, const PnTestBytes& data, uint16_t counter)
{
    // Destination, source, Ethertype 0x8892, frame ID, data, cycle counter, data status and
    // transfer status. With 80 data bytes that makes 12 + 4 + 80 + 4 = 100 bytes.
    PnTestBytes f(6, 0xFF);
    f.insert(f.end(), kCtrlMac.begin(), kCtrlMac.end());
    PnTestBytes tail = PnTestBytes{0x88, 0x92};
    pnTestPut16(tail, frameID);
    f.insert(f.end(), tail.begin(), tail.end());
    f.insert(f.end(), data.begin(), data.end());
    pnTestPut16(f, counter);
    f.push_back(0x35);
    f.push_back(0);
    return f;
}

// A controller's relation (record 0) with its two endpoints open (80 data
// bytes each, the output one running) and a device-access one (record 1);
// the sample's input submodule (slot 1) bound at frame offset 0 of the
// input endpoint, its output submodule (slot 2) at 10 of the output
// endpoint. The controller's output frame (untagged) carries the data, its
// IOPS of slot 2 at 74 and its IOCS of slot 1 at 75.
class PnRecSubst : public PnRecTest {
protected:
    // Has to run first in each test. It builds what a connect would leave behind and ends with one
    // accepted frame, so the endpoint already has valid data when the test begins.
    void bind()
    {
        create();
        mpAr = ar(0, 0x10);
        ar(1, 0x60, PN_AR_PROP_DEVICE_ACCESS);
        ASSERT_NE(mpAr->ppIoEP, nullptr);
        uint16_t i = 0;
        // The order decides the positions: the input endpoint becomes ppIoEP[0] with reference 1,
        // the output one ppIoEP[1] with reference 2. The assignments below rely on it.
        for (uint16_t type : {IO_INPUT_CR, IO_OUTPUT_CR}) {
            ERROR_STATUS_T st{};
            IO_EP_T* pEp = nullptr;
            const PnTestBytes block = iocrBlock(type, static_cast<uint16_t>(i + 1));
            ASSERT_EQ(CD_openEP(mpPnio, mpAr, kCtrlMac.data(), block, &pEp, &st), IOD_OK);
            mpAr->ppIoEP[i++] = pEp;
        }
        mpAr->ioEPCount = i;
        mpIn = mpAr->ppIoEP[0];
        mpOut = mpAr->ppIoEP[1];
        // The input frames and the watchdog stay still: the clock does not run.
        ASSERT_EQ(oxel_targetTimerStop(mpIn->pTmr), OXEL_OK);
        // Only the output endpoint is started, as it is the one that has to take frames.
        CD_activateEP(mpOut);
        // Slot 2 gets 64 distinct bytes, 0xA0 to 0xDF, at offsets 10 to 73, so a shifted copy
        // would be noticed. Its IOPS at 74 and the IOCS of slot 1 at 75 start as good (0x80).
        mData.assign(80, 0);
        for (size_t k = 0; k < 64; k++) {
            mData[10 + k] = static_cast<uint8_t>(0xA0 + k);
        }
        mData[74] = 0x80;
        mData[75] = 0x80;
        // The subslots are the relation's, as its expected configuration leaves them.
        for (uint16_t slot : {1, 2}) {
            SUBSLOT_T* pSub = nullptr;
            ASSERT_EQ(PD_getSubSlot(mpPnio, 0, slot, 1, &pSub), IOD_OK);
            pSub->pAR = mpAr;
        }
        ASSERT_EQ(IO_createIODataObj(mpPnio, mpAr, 0, 1, 1, 0, mpIn, IO_CR_TYPE_INPUT, 80), IOD_OK);
        ASSERT_EQ(IO_createIODataObj(mpPnio, mpAr, 0, 2, 1, 10, mpOut, IO_CR_TYPE_OUTPUT, 80), IOD_OK);
        // The consumer status travels against the data: slot 1 sends input, so its IOCS arrives in
        // the output frame at 75. Slot 2's IOCS leaves in the input frame at 70, clear of the 64
        // input bytes at offset 0.
        ASSERT_EQ(IO_createIOCS(mpPnio, mpAr, 0, 1, 1, 75, mpOut, IO_CR_TYPE_OUTPUT), IOD_OK);
        ASSERT_EQ(IO_createIOCS(mpPnio, mpAr, 0, 2, 1, 70, mpIn, IO_CR_TYPE_INPUT), IOD_OK);
        ASSERT_TRUE(feed());
    }
    void TearDown() override
    {
        // The endpoints are closed before the base class takes the instance down, as closing them
        // needs it. They are still null when bind() stopped early.
        for (IO_EP_T* p : {mpIn, mpOut}) {
            if (p != nullptr) {
                (void)CD_closeEP(mpPnio, p);
            }
        }
        PnRecTest::TearDown();
    }
    // mData as the controller's next output frame, through the receive
    // thread's path: TRUE when the endpoint took it.
    bool feed()
    {
        const PnTestBytes f = outFrame(mpOut->base.frameID, mData, mCounter);
        // The counter moves on with each frame, so that the endpoint does not take the next one
        // for a repetition. The cast lets it wrap at 65536.
        mCounter = static_cast<uint16_t>(mCounter + 32);
        return pnTestRxCyclic(mpPnio, f);
    }
    RecAns writeSubst(uint16_t mode, const PnTestBytes& values, uint8_t iocs = 0x80, int cut = 0)
    {
        // The length byte is computed after the cut, so a shortened block still agrees with itself
        // and with the record. With 64 values the block has 6 + 2 + 1 + 64 + 1 = 74 bytes and
        // length 70; cut by one, 73 and 69. One length byte is enough, as the blocks stay below
        // 260 bytes.
        PnTestBytes block = PnTestBlock(0x0014).u16(mode).u8(iocs).raw(values).u8(0x80).bytes();
        block.resize(block.size() - static_cast<size_t>(cut));
        block[3] = static_cast<uint8_t>(block.size() - 4);
        RecHdr h = recWriteHdr(0x801E, static_cast<uint32_t>(block.size()), recUuid(0x10));
        h.slot = 2;
        return xchg(req(PN_RPC_WRITE, pnTestCat({h.bytes(), block}), 0x70));
    }
    // A read by relation uuidFirst (0: a ReadImplicit naming the controller's as target).
    RecAns readOn(uint16_t index, uint16_t slot, uint16_t subslot = 1, uint8_t uuidFirst = 0)
    {
        // The two ways to name a relation: with uuidFirst 0 the controller's relation is the
        // target of a ReadImplicit, otherwise the given relation reads explicitly. The tests pass
        // 0x60 to read as the device-access relation.
        RecHdr h = readOf(index, slot, subslot);
        RecAns a;
        if (uuidFirst == 0) {
            h.target = recUuid(0x10);
            a = read(h);
        } else {
            h.arUuid = recUuid(uuidFirst);
            a = read(h, PN_RPC_READ);
        }
        return a;
    }
    PnTestBytes frameData() const { return PnTestBytes(mData.begin() + 10, mData.begin() + 74); }
    // The substitute values the endpoint keeps for slot 2.
    PnTestBytes substOfSlot2()
    {
        // Filled with 0xEE first, so that a call that reports success without writing would not
        // pass for zeros or for the expected values.
        PnTestBytes v(64, 0xEE);
        EXPECT_EQ(CD_getSubstData(mpOut, 10, v.data(), 64), IOD_OK);
        return v;
    }

    AR_T* mpAr = nullptr;
    IO_EP_T* mpIn = nullptr;
    IO_EP_T* mpOut = nullptr;
    PnTestBytes mData;
    // Cycle counter of the next frame feed() sends.
    uint16_t mCounter = 1;
};

PnTestBytes substBlock(uint16_t mode, uint8_t iocs, const PnTestBytes& data, uint8_t valid)
{
    // The block as a read returns it. With 64 data bytes it is 74 bytes long; the last byte tells
    // whether the substitute data are in use.
    return PnTestBlock(0x0014).u16(mode).u8(iocs).raw(data).u8(valid).bytes();
}

// Takes one set of values through its life: refused outside the parameterisation, stored, read
// back, used when the controller's data turn bad, and left alone by a refused write.
TEST_F(PnRecSubst, ReplacementValuesAreStoredAndReadBack)
{
    bind();
    const PnTestBytes values = rpcPattern(64, 5);
    // Only while the parameterisation runs.
    EXPECT_EQ(writeSubst(2, values).status, recStatus(DF, 0x80, 0xB0, 0x0A));
    // This flag is what lets the writer take the record; the same request was refused a line
    // earlier with it unset.
    mpPnio->rec.PN_recPDPortDataActive = OXEL_TRUE;
    pnTestLogStart();
    EXPECT_EQ(writeSubst(2, values, 0x40).status, 0u);
    bool logged = false;
    for (const PnLogLine& l : pnTestLogTake()) {
        logged = logged || l.text == "SubstitutionValue for 0x0:0x2:0x1: replacement value";
    }
    EXPECT_TRUE(logged);
    // In the output endpoint at the data object's frame offset, nothing at its IOPS offset.
    EXPECT_EQ(substOfSlot2(), values);
    // A value other than 0 here would mean that the substitute data ran past the 64 bytes of the
    // data object or were stored at a wrong offset.
    uint8_t atIops = 0xEE;
    EXPECT_EQ(CD_getSubstData(mpOut, 74, &atIops, 1), IOD_OK);
    EXPECT_EQ(atIops, 0u);
    RecAns a = readOn(0x801E, 2);
    EXPECT_EQ(a.status, 0u);
    // The valid byte is 0 although the write sent 0x80: it reflects the state of the controller's
    // data, which are good at this point, and not what was written.
    EXPECT_EQ(a.record(), substBlock(2, 0x40, values, 0));
    EXPECT_EQ(a.record().size(), 74u);
    // The controller's IOPS turns bad: the substitute data are valid, and
    // the application reads them in place of the frame's.
    mData[74] = 0;
    ASSERT_TRUE(feed());
    // The stored values are unchanged; just the last byte switches to 0x80 because the IOPS in the
    // new frame is 0.
    EXPECT_EQ(readOn(0x801E, 2).record(), substBlock(2, 0x40, values, 0x80));
    PnTestBytes out(64, 0xEE);
    uint8_t iops = 0xEE;
    EXPECT_EQ(IOD_GetOutputData(mpPnio, 0, 2, 1, out.data(), 64, &iops), IOD_OK);
    EXPECT_EQ(out, values);
    // The application gets the substitute values together with the bad IOPS, so it can still tell
    // them from live data.
    EXPECT_EQ(iops, 0u);

    // One byte short of the data valid byte: refused, nothing changes.
    EXPECT_EQ(writeSubst(2, rpcPattern(64, 9), 0x80, 1).status, recStatus(DF, 0x80, 0xB0, 0x0A));
    EXPECT_EQ(substOfSlot2(), values);
    // Any mode is stored; one that is not replacement reads as zeros.
    EXPECT_EQ(writeSubst(7, {}, 0x80, 0).status, 0u);
    // The bad IOPS from above is still in force, hence 0x80 at the end. The block sent had no
    // values at all, which is accepted for this mode.
    EXPECT_EQ(readOn(0x801E, 2).record(), substBlock(7, 0x80, PnTestBytes(64, 0), 0x80));
}

// Each of the three records fits one direction of data. Asking for it on another submodule, or on
// a subslot that does not exist, must give a bare header with the right status.
TEST_F(PnRecSubst, ReadsOfTheWrongSubmodule)
{
    bind();
    // Adds a submodule with both input and output in slot 3, which the sample does not have by
    // itself. The substitute record is refused for it as for an input.
    ASSERT_EQ(IOD_devNewSubSlot(mpPnio, 0, 3, 1, AUTO_GEN), IOD_OK);
    ASSERT_TRUE(PN_RES_OK(IOD_plugSubModule(mpPnio, 0, 3, 1, 0x32, 1)));
    // An unknown subslot is reported differently by index: the input and output records give B2,
    // the substitute record gives the same B0 as for a wrong submodule.
    const struct {
        uint16_t index;
        uint16_t slot;
        uint16_t subslot;
        uint32_t status;
    } cases[] = {
        {0x801E, 1, 1, recStatus(DE, 0x80, 0xB0, 0)},   // input
        {0x801E, 3, 1, recStatus(DE, 0x80, 0xB0, 0)},   // input and output
        {0x801E, 2, 9, recStatus(DE, 0x80, 0xB0, 0)},   // no subslot
        {0x8028, 2, 1, recStatus(DE, 0x80, 0xB0, 0)},   // output only
        {0x8028, 1, 9, recStatus(DE, 0x80, 0xB2, 0)},
        {0x8029, 1, 1, recStatus(DE, 0x80, 0xB0, 0)},   // input only
        {0x8029, 2, 9, recStatus(DE, 0x80, 0xB2, 0)},
    };
    for (const auto& c : cases) {
        const RecAns a = readOn(c.index, c.slot, c.subslot);
        EXPECT_EQ(a.status, c.status) << std::hex << c.index << " " << c.slot << ":" << c.subslot;
        EXPECT_EQ(a.data.size(), 64u);
    }
}

// Checks where each byte of the input and output records comes from: the controller's last frame,
// the data the application set, or the stored substitute values. It also compares the view of the
// controller's relation with that of a device-access one.
TEST_F(PnRecSubst, DataObjectElements)
{
    bind();
    // Input: the controller's IOCS from its frame, the device's own IOPS, the
    // data the application set.
    mData[75] = 0x60;
    // The changed IOCS of slot 1 reaches the endpoint with a new frame; changing mData alone has
    // no effect.
    ASSERT_TRUE(feed());
    const PnTestBytes inData = rpcPattern(64, 3);
    ASSERT_EQ(CD_setData(mpPnio, mpIn, 0, inData.data(), 64), IOD_OK);
    // 0x60 is the IOCS just received and 0x80 the device's own IOPS, so swapped fields would be
    // noticed. The size is 6 for the header, 4 for the two states with their lengths, 2 for the
    // data length and 64, so 76.
    const PnTestBytes input = PnTestBlock(0x0015).u8(1).u8(0x60).u8(1).u8(0x80).u16(64).raw(inData).bytes();
    RecAns a = readOn(0x8028, 1);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.record(), input);
    EXPECT_EQ(a.record().size(), 76u);
    // A device-access relation reads IOCS 0.
    PnTestBytes inputDa = input;
    // Byte 7 is the IOCS: six bytes of header, then its length at 6.
    inputDa[7] = 0;
    EXPECT_EQ(readOn(0x8028, 1, 1, 0x60).record(), inputDa);

    // Output: operating, the frame's data and IOPS, the substitute block (zeros).
    const PnTestBytes output = PnTestBlock(0x0016)
                                   .u16(0).u8(1).u8(1).u16(64).u8(0x80).raw(frameData()).u8(0x80)
                                   .raw(substBlock(0, 0, PnTestBytes(64, 0), 0))
                                   .bytes();
    a = readOn(0x8029, 2);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.record(), output);
    // 13 bytes stand before the data (6 header, 2, 1, 1, 2 and 1), then 64 of data, 1 IOPS and the
    // 74-byte substitute block.
    EXPECT_EQ(a.record().size(), 13u + 64 + 1 + 74);
    // A device-access relation: IOPS 0, substituted, substitute data valid.
    const PnTestBytes outputDa = PnTestBlock(0x0016)
                                     .u16(1).u8(1).u8(1).u16(64).u8(0x80).raw(frameData()).u8(0)
                                     .raw(substBlock(0, 0, PnTestBytes(64, 0), 0x80))
                                     .bytes();
    // The data are the same as for the controller; the states around them differ, since the
    // reading relation is not the one that supplies the output.
    EXPECT_EQ(readOn(0x8029, 2, 1, 0x60).record(), outputDa);
    // An endpoint that is not running (as its watchdog leaves it): zeros.
    {
        // The endpoint's state is shared with the receive path, so it is changed under the
        // endpoint's mutex. The braces release it before the read below goes through the stack.
        OXEL_LOCK_GUARD_T guard(mpOut->pMutex);
        mpOut->base.state = IOD_EP_TIMEOUT;
    }
    const PnTestBytes closed = readOn(0x8029, 2).record();
    ASSERT_EQ(closed.size(), output.size());
    // Bytes 13 to 76 are the data. The record keeps its full size, with zeros in place of the last
    // frame.
    EXPECT_EQ(PnTestBytes(closed.begin() + 13, closed.begin() + 77), PnTestBytes(64, 0));
}

// ---------------------------------------------------------------------------
// The write dispatch's routing

// On the relation with its endpoints and bound data objects, so that every
// built-in writer can take its record.
class PnRecWriteRouting : public PnRecSubst {};

// Sends one record per built-in block type and two that belong to the application. Each must have
// its effect in one place: in the writer's own storage with no event, or as one event with the
// record unchanged.
TEST_F(PnRecWriteRouting, EachBuiltInBlockReachesItsOwnWriterAndEveryOtherRecordTheApplication)
{
    bind();
    // Within the parameterisation, where the adjust and substitute writers take their records.
    mpPnio->rec.PN_recPDPortDataActive = OXEL_TRUE;
    // The callback finishes at once, so records that go to the application also end with status 0.
    // The status therefore does not tell the two ways apart; the recorded events do.
    recTest().onRecord = [&](IOD_CALLBACK_ID_T, IOD_CALLBACK_T* p) {
        EXPECT_EQ(IOD_finishWriteRecord(mpPnio, p->data[8].u32, nullptr, static_cast<uint16_t>(p->data[10].u32)),
                  IOD_OK);
        return IOD_INDEX_SUPPORTED_OK;
    };
    // A reference to the live configuration, so the checks in the table see the values before and
    // after each write.
    const PN_REC_PDPORTDATA_CFG_T& pd = mpPnio->rec.PN_recPDPortDataCfg;
    // Both the flag and the value must match: a value alone could be left over, and a flag alone
    // could come from another record.
    const auto set = [](const PN_REC_PDPORTDATA_CFG_SUB_T& v, uint16_t val) {
        return v.flag == OXEL_TRUE && v.val == val;
    };
    const PnTestBytes values = rpcPattern(64, 7);
    const PnTestBytes sig = rpcPattern(54, 3);
    struct Case {
        const char* name;
        uint16_t index;
        uint16_t slot;
        uint16_t subslot;
        PnTestBytes block;
        // The writer's own effect; unset: the application got the record.
        std::function<bool()> reached;
    };
    // Each index and subslot suits its block: the port records go to subslot 0x8001, the interface
    // ones to 0x8000, and the substitute values to the output submodule in slot 2. The last two
    // rows show that both index and block type count: an unknown type goes to the application, and
    // so does a built-in type under an index below 0x8000.
    const Case cases[] = {
        {"I&M1", 0xAFF1, 0, 1, im1("pump 4", "cellar"),
         [] { return pnTestVarText(PN_OXEL_CM_VAR_IM1TAGFUNC) == "pump 4" + std::string(26, ' '); }},
        {"I&M2", 0xAFF2, 0, 1, PnTestBlock(0x0022).text("2024-02-29 13:05").bytes(),
         [] { return pnTestVarText(PN_OXEL_CM_VAR_IM2DATA) == "2024-02-29 13:05"; }},
        {"I&M3", 0xAFF3, 0, 1, PnTestBlock(0x0023).text("spare part").raw(blanks(44)).bytes(),
         [] { return pnTestVarText(PN_OXEL_CM_VAR_IM3DESC) == "spare part" + std::string(44, ' '); }},
        {"I&M4", 0xAFF4, 0, 1, PnTestBlock(0x0024).raw(sig).bytes(),
         [&] { return pnTestVarText(PN_OXEL_CM_VAR_IM4SIG) == std::string(sig.begin(), sig.end()); }},
        {"SubstituteValue", 0x801E, 2, 1, substBlock(2, 0x80, values, 0x80), [&] { return substOfSlot2() == values; }},
        {"PDPortDataCheck", 0x802B, 0, 0x8001, pnTestPdPortRecord(0x0200, {pnTestCheckMau(16)}),
         [&] { return set(pd.ports[0].checkMauType, 16); }},
        {"PDPortDataAdjust", 0x802F, 0, 0x8001, pnTestPdPortRecord(0x0202, {pnTestAdjMau(16)}),
         [&] { return set(pd.ports[0].adjustMauType, 16); }},
        {"PDInterfaceAdjust", 0x8071, 0, 0x8000, pnTestPdIfAdjust(1), [&] { return set(pd.adjustIface, 1); }},
        {"PDInterfaceFSUDataAdjust", 0x8090, 0, 0x8000, pnTestFsu(1, 30, 1, 0),
         [&] { return mpPnio->fsu.flgDataValid == OXEL_TRUE; }},
        {"an unknown block type from 0x8000", 0x8000, 2, 1, PnTestBlock(0x7F00).u16(1).bytes(), nullptr},
        {"a built-in block type below 0x8000", 0x0100, 2, 1, pnTestPdIfAdjust(2), nullptr},
    };
    for (const Case& c : cases) {
        // The effect must be absent before the write, or finding it afterwards would prove
        // nothing. This also means that no earlier row may have caused it.
        if (c.reached) {
            EXPECT_FALSE(c.reached()) << c.name << " before the write";
        }
        // Cleared in each pass, so that the checks below look at this record alone.
        recTest().events.clear();
        RecHdr h = recWriteHdr(c.index, static_cast<uint32_t>(c.block.size()), recUuid(0x10));
        h.slot = c.slot;
        h.subslot = c.subslot;
        // One activity, call after call.
        const RecAns a = xchg(req(PN_RPC_WRITE, pnTestCat({h.bytes(), c.block}), 0x80));
        EXPECT_EQ(a.status, 0u) << c.name;
        EXPECT_EQ(a.data, writeRes(h, 0)) << c.name;
        if (c.reached) {
            EXPECT_TRUE(c.reached()) << c.name;
            EXPECT_TRUE(recTest().events.empty()) << c.name;
            continue;
        }
        // One event, with the index and the whole block as sent: the application gets the record
        // with its block header still in place.
        ASSERT_EQ(recTest().events.size(), 1u) << c.name;
        EXPECT_EQ(recTest().events[0].data.data[5].u16, c.index) << c.name;
        EXPECT_EQ(recTest().events[0].recData, c.block) << c.name;
    }
    // Nothing of the built-in records went to another writer.
    EXPECT_FALSE(set(pd.adjustIface, 2));
}

} // namespace
