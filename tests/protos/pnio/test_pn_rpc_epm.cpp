/*
 * Checks how the device describes itself to a controller through the RPC endpoint mapper: the
 * annotation text, the lookup and lookup-free calls, and the object UUID. The lookup tests build a
 * request PDU, send its bytes through the fixture's exchange call and compare the raw answer with
 * one assembled here from the same request. Lookups are chained by a handle, which is copied out
 * of one answer and put into the next request, so the order of calls within a test matters.
 * Sequence numbers rise with each further request of an activity.
 */
#include "pn_includes.h"
#include "pn_oxel_cm.h"
#include "pn_rpc_epm.h"

#include "oxel_test_support.h"
#include "pn_test_cm.h"
#include "pn_test_rpc.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// The size is passed along with the bytes, so a NUL inside the text reaches the variable. The
// "ab\0cd" case depends on this.
void setText(uint32_t varId, const std::string& text)
{
    PN_oxelCmVarSetBytes(varId, text.data(), static_cast<uint32_t>(text.size()));
}

void setIdentity(const std::string& devType, const std::string& orderId, const std::string& serial, uint16_t hw,
                 char prefix, uint8_t enh, uint8_t bugfix, uint8_t intChg)
{
    setText(PN_OXEL_CM_VAR_VENDOR, devType);
    setText(PN_OXEL_CM_VAR_IM0ORDERID, orderId);
    setText(PN_OXEL_CM_VAR_IM0SERIALNR, serial);
    // ASSERT_EQ needs a function returning void, and a failure leaves this helper only, not the
    // test that called it.
    ASSERT_EQ(PN_devSetHwRev(nullptr, hw), IOD_OK);
    ASSERT_EQ(PN_devSetSwRev(nullptr, prefix, enh, bugfix, intChg, 0), IOD_OK);
}

std::string anno(OXEL_BOOL_T lldp, unsigned* pLen)
{
    // The eight spare bytes keep buf[*pLen] inside the array even for the longer form, so the 0xAA
    // check after the call can read one byte past the text.
    uint8_t buf[PN_RPC_LEN_ANNO_LLDP + 8];
    std::memset(buf, 0xAA, sizeof(buf));
    PN_rpcEpmAnno(buf, pLen, lldp);
    EXPECT_EQ(buf[*pLen], 0xAA);   // nothing past the form
    // Built from pointer and length, so the NUL that ends the short form is part of the returned
    // string.
    return std::string(reinterpret_cast<const char*>(buf), *pLen);
}

TEST(PnRpcEpmAnno, BothFormsFieldByField)
{
    pnTestCmUp();
    struct Case {
        const char* name;
        std::string devType, orderId, serial;
        uint16_t hw;
        char prefix;
        uint8_t enh, bugfix, intChg;
        std::string epm;    // 63 characters, then NUL
        std::string lldp;   // 80 characters
    };
    // The columns are 25 for the device type, 20 for the order id, 16 for the serial number in the
    // LLDP form only, then 5 for the hardware revision, the prefix letter and three numbers of 3
    // digits. A blank follows each text column and the hardware revision. Revision V, 1, 200, 0
    // therefore reads "V  1200  0". This adds up to 25+1+20+1+5+1+1+9 = 63 characters, and 17 more
    // for the serial number and its blank make 80.
    const Case cases[] = {
        {"short texts padded, numbers right-aligned", "OXEL sample", "6ES7 000", "SN42", 3, 'V', 1, 200, 0,
         "OXEL sample               6ES7 000                 3 V  1200  0",
         "OXEL sample               6ES7 000             SN42                 3 V  1200  0"},
        {"long texts cut at their widths", std::string(30, 'D'), std::string(21, 'O'), std::string(17, 'S'), 65535,
         'R', 255, 255, 255,
         std::string(25, 'D') + " " + std::string(20, 'O') + " 65535 R255255255",
         std::string(25, 'D') + " " + std::string(20, 'O') + " " + std::string(16, 'S') + " 65535 R255255255"},
        {"a text ends at its first NUL", std::string("ab\0cd", 5), "", "", 0, 'T', 0, 0, 0,
         "ab" + std::string(23, ' ') + " " + std::string(20, ' ') + "     0 T  0  0  0",
         "ab" + std::string(23, ' ') + " " + std::string(20, ' ') + " " + std::string(16, ' ') +
             "     0 T  0  0  0"},
    };
    for (const Case& c : cases) {
        setIdentity(c.devType, c.orderId, c.serial, c.hw, c.prefix, c.enh, c.bugfix, c.intChg);
        unsigned len = 0;
        std::string epm = anno(OXEL_FALSE, &len);
        EXPECT_EQ(len, PN_RPC_LEN_ANNO) << c.name;
        // The short form counts its closing NUL in the length, while the LLDP form below has none.
        EXPECT_EQ(epm, c.epm + std::string(1, '\0')) << c.name;
        std::string lldp = anno(OXEL_TRUE, &len);
        EXPECT_EQ(len, PN_RPC_LEN_ANNO_LLDP) << c.name;
        EXPECT_EQ(lldp, c.lldp) << c.name;
    }
    // The length pointer is optional.
    uint8_t buf[PN_RPC_LEN_ANNO];
    PN_rpcEpmAnno(buf, nullptr, OXEL_FALSE);
    // The final NUL shows that the short form is still written when no length is asked for.
    EXPECT_EQ(buf[PN_RPC_LEN_ANNO - 1], 0);
}

// ---------------------------------------------------------------------------
// Lookups and lookup-handle frees as a controller sends them, over the
// device's port 34964.

using Bytes = RpcBytes;
using Handle = std::array<uint8_t, PN_RPC_EPM_HANDLE_LEN>;

// The lookup body: everything but the entry handle is ignored by the device.
Bytes lookupBody(bool le, const Handle& h)
{
    RpcWr w{le, {}};
    w.u32(0);                       // inquiry type
    w.u32(1);                       // object reference
    w.uuid(kRpcNil);
    w.u32(1);                       // interface reference
    w.uuid(kRpcIfPnio);
    w.u16(1);
    w.u16(0);
    w.u32(1);                       // version option
    w.u32(0);                       // handle attributes
    // The handle goes in as raw bytes whatever the byte order of the request, so a handle received
    // in one order can be sent back in the other.
    w.b.insert(w.b.end(), h.begin(), h.end());
    w.u32(1);                       // maximum entries
    return w.b;
}

RpcPdu epmReq(bool le, uint16_t opnum, const Bytes& body, uint8_t act, uint32_t seq)
{
    RpcPdu p;
    p.little = le;
    p.object = kRpcNil;
    p.ifId = kRpcIfEpm;
    p.ifVers = 3;
    p.opnum = opnum;
    p.actId = rpcAct(act);
    p.seq = seq;
    p.body = body;
    return p;
}

RpcPdu lookup(bool le, const Handle& h, uint8_t act = 1, uint32_t seq = 0)
{
    return epmReq(le, PN_RPC_EPMLOOKUP, lookupBody(le, h), act, seq);
}

RpcPdu lookupFree(bool le, const Handle& h, uint8_t act = 1, uint32_t seq = 0)
{
    RpcWr w{le, {}};
    w.u32(0);
    w.b.insert(w.b.end(), h.begin(), h.end());
    return epmReq(le, PN_RPC_EPMFREE, w.b, act, seq);
}

Bytes annoBytes()
{
    // This comes from the function under test, so the lookup tests show only that the annotation
    // is carried in the answer. Its wording is checked against literals in BothFormsFieldByField.
    Bytes a(PN_RPC_LEN_ANNO);
    PN_rpcEpmAnno(a.data(), nullptr, OXEL_FALSE);
    return a;
}

// The towers, golden: floor count, then protocol id, UUID, versions, UDP
// port and address; counts little-endian, port and address big-endian.
Bytes tower(bool pnio, uint32_t ip)
{
    // Five floors. The first has a left side of 0x13 = 19 bytes: one for the protocol id 0x0D, 16
    // for the UUID and 2 for the major version.
    Bytes t = {0x05, 0x00, 0x13, 0x00, 0x0D};
    const Bytes ifEpm = {0x08, 0x83, 0xAF, 0xE1, 0x1F, 0x5D, 0xC9, 0x11, 0x91, 0xA4, 0x08, 0x00, 0x2B, 0x14, 0xA0, 0xFA,
                         0x03, 0x00};
    const Bytes ifPnio = {0x01, 0x00, 0xA0, 0xDE, 0x97, 0x6C, 0xD1, 0x11, 0x82, 0x71, 0x00, 0xA0, 0x24, 0x42, 0xDF,
                          0x7D, 0x01, 0x00};
    const Bytes& ifId = pnio ? ifPnio : ifEpm;
    t.insert(t.end(), ifId.begin(), ifId.end());
    // The port bytes are 0xC000 = 49152 for the PROFINET endpoint and 0x8894 = 34964 for the
    // mapper itself. The tower comes to 5 + 18 + 52 = 75 bytes, the length that lookupAnswer
    // writes in front of it, so a change here must be followed there.
    const Bytes rest = {0x02, 0x00, 0x00, 0x00,
                        0x13, 0x00, 0x0D, 0x04, 0x5D, 0x88, 0x8A, 0xEB, 0x1C, 0xC9, 0x11, 0x9F, 0xE8, 0x08, 0x00, 0x2B,
                        0x10, 0x48, 0x60, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00,
                        0x01, 0x00, 0x0A, 0x02, 0x00, 0x00, 0x00,
                        0x01, 0x00, 0x08, 0x02, 0x00, static_cast<uint8_t>(pnio ? 0xC0 : 0x88),
                        static_cast<uint8_t>(pnio ? 0x00 : 0x94),
                        0x01, 0x00, 0x09, 0x04, 0x00, static_cast<uint8_t>(ip >> 24), static_cast<uint8_t>(ip >> 16),
                        static_cast<uint8_t>(ip >> 8), static_cast<uint8_t>(ip)};
    t.insert(t.end(), rest.begin(), rest.end());
    return t;
}

// The device object UUID: interface 0, instance 1, device 1, vendor 0xFEED.
const UUID_T kDevObj = rpcUuid(0xDEA00000, 0x6C97, 0x11D1, {0x82, 0x71, 0x00, 0x01, 0x00, 0x01, 0xFE, 0xED});

// The answer PDU: the request's header as a RESPONSE, then the body.
Bytes lookupAnswer(const RpcPdu& req, const Handle& h, int entry, uint32_t ip = 0)
{
    // An entry of 0 stands for the mapper's endpoint, 1 for the PROFINET endpoint and a negative
    // value for no entry. Without an entry the body is 4 + 16 + 4 * 4 + 4 = 40 bytes. An entry
    // adds 16 + 12 + 64 + 8 + 75 + 1 = 176, giving 216.
    RpcWr w{req.little, {}};
    w.u32(0);
    w.b.insert(w.b.end(), h.begin(), h.end());
    const uint32_t cnt = entry < 0 ? 0 : 1;
    w.u32(cnt);
    w.u32(1);
    w.u32(0);
    w.u32(cnt);
    if (entry >= 0) {
        w.uuid(entry == 1 ? kDevObj : kRpcNil);
        w.u32(3);
        w.u32(0);
        w.u32(PN_RPC_LEN_ANNO);
        w.raw(annoBytes());
        w.u32(75);
        w.u32(75);
        w.raw(tower(entry == 1, ip));
        // One byte of padding after the 75-byte tower puts the status that follows on a 4-byte
        // boundary.
        w.u8(0);
    }
    w.u32(entry < 0 ? PN_RPC_EPM_STATUS_EP_NOT_REG : PN_RPC_EPM_STATUS_OKAY);
    // Copying the request keeps its byte order, object, activity and sequence number, which the
    // answer has to repeat.
    RpcPdu a = req;
    a.ptype = PN_RPC_RESPONSE;
    a.flags1 = PN_RPC_LASTFRAG | PN_RPC_NOFACK;
    a.body = w.b;
    return a.bytes();
}

Handle handleOf(const RpcSeen& s)
{
    // The handle follows the 80-byte header and one 32-bit word, hence bytes 84 to 99. The answer
    // must hold at least 100 bytes; a lookup answer without an entry already has 120.
    Handle h{};
    std::copy(s.raw.begin() + 84, s.raw.begin() + 100, h.begin());
    return h;
}

// Adds nothing to PnRpcTest but a suite name of its own.
class PnRpcEpm : public PnRpcTest {};

// Nil handle: the mapper's own endpoint and a handle; that handle: the
// PROFINET endpoint, and the handle is gone; once more: nothing.
TEST_F(PnRpcEpm, ThreeLookupsInBothByteOrders)
{
    create();
    const Handle nil{};
    for (bool le : {true, false}) {
        auto got = xchg(lookup(le, nil, 1, 0).bytes());
        ASSERT_EQ(got.size(), 1u);
        const Handle h = handleOf(got[0]);
        EXPECT_NE(h, nil);
        // The handle's value cannot be predicted, so it is taken from the answer itself. The check
        // against nil before this line is what shows that a handle was really issued.
        EXPECT_EQ(got[0].raw, lookupAnswer(lookup(le, nil, 1, 0), h, 0));
        EXPECT_EQ(got[0].raw.size(), 80u + 216u);
        EXPECT_EQ(got[0].srcPort, PN_RPC_SRV_PORT);

        got = xchg(lookup(le, h, 1, 1).bytes());
        ASSERT_EQ(got.size(), 1u);
        // The answer still repeats the handle, although this lookup has used it up.
        EXPECT_EQ(got[0].raw, lookupAnswer(lookup(le, h, 1, 1), h, 1));
        EXPECT_EQ(got[0].srcPort, PN_RPC_SRV_PORT);

        got = xchg(lookup(le, h, 1, 2).bytes());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].raw, lookupAnswer(lookup(le, h, 1, 2), nil, -1));
        EXPECT_EQ(got[0].raw.size(), 80u + 40u);
        // The lookup session goes at the next upkeep.
        EXPECT_NE(sessionOf(1), nullptr);
        (void)after(1);
        // With the session gone, the second pass can start again with activity 1 at sequence 0.
        EXPECT_EQ(sessionOf(1), nullptr);
    }
}

// One handle: while it lives another client's nil lookup gets nothing; a
// free of it is answered once; a handle expires 30 s after its last use.
TEST_F(PnRpcEpm, OneHandleItsFreeAndItsExpiry)
{
    create();
    const Handle nil{};
    auto got = xchg(lookup(true, nil, 1).bytes());
    ASSERT_EQ(got.size(), 1u);
    const Handle h = handleOf(got[0]);
    got = xchg(lookup(true, nil, 2).bytes(), 1, PN_RPC_SRV_PORT, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw, lookupAnswer(lookup(true, nil, 2), nil, -1));

    // Its free: answered with the nil handle and status 0; a second one not at all.
    RpcPdu free1 = lookupFree(false, h, 3, 0);
    // The handle was issued to activity 1 in little-endian, yet a big-endian free from activity 3
    // ends it. Neither the activity nor the byte order has to match.
    got = xchg(free1.bytes());
    ASSERT_EQ(got.size(), 1u);
    RpcPdu freeAnswer = free1;
    freeAnswer.ptype = PN_RPC_RESPONSE;
    freeAnswer.flags1 = PN_RPC_LASTFRAG | PN_RPC_NOFACK;
    // 24 zero bytes: a 32-bit word, the 16-byte nil handle and the status.
    freeAnswer.body = Bytes(24, 0);
    EXPECT_EQ(got[0].raw, freeAnswer.bytes());
    EXPECT_EQ(got[0].raw.size(), 104u);
    EXPECT_EQ(got[0].srcPort, PN_RPC_SRV_PORT);
    pnTestLogStart();
    expectNothingFor(lookupFree(false, h, 3, 1).bytes(), "second free");
    bool logged = false;
    for (const PnLogLine& l : pnTestLogTake()) {
        logged |= l.level == 'E' && l.text == "EPM lookup free for unknown handle";
    }
    EXPECT_TRUE(logged);

    // Now the other client gets a handle; 30 s after its last use it has
    // expired, and only a nil lookup gets a new one.
    got = xchg(lookup(true, nil, 2, 1).bytes(), 1, PN_RPC_SRV_PORT, 1);
    ASSERT_EQ(got.size(), 1u);
    const Handle h2 = handleOf(got[0]);
    EXPECT_NE(h2, nil);
    (void)after(PN_RPC_EPM_SES_TIMEOUT - 1);
    got = xchg(lookup(true, h2, 2, 2).bytes(), 1, PN_RPC_SRV_PORT, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw, lookupAnswer(lookup(true, h2, 2, 2), h2, 1));
    // Reading the PROFINET entry just above used up h2, which is why a nil lookup from another
    // activity gets a handle straight away, without waiting for an expiry.
    got = xchg(lookup(true, nil, 4).bytes());
    ASSERT_EQ(got.size(), 1u);
    const Handle h3 = handleOf(got[0]);
    EXPECT_NE(h3, nil);
    (void)after(PN_RPC_EPM_SES_TIMEOUT);
    // The limit itself counts as expired: one tick less, as with h2 above, still found the entry.
    got = xchg(lookup(true, h3, 4, 1).bytes());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw, lookupAnswer(lookup(true, h3, 4, 1), nil, -1));
    got = xchg(lookup(true, nil, 4, 2).bytes());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(handleOf(got[0]), h3);

    // The same activity's PROFINET request is answered from port 49152 again.
    rpcTest().len = 0;
    RpcPdu read = rpcReq(true, PN_RPC_READ, 3, {}, 4);
    got = xchg(read.bytes());
    ASSERT_EQ(got.size(), 1u);
    // The source port follows the kind of request, not the activity, since this activity's lookups
    // were answered from port 34964.
    EXPECT_EQ(got[0].srcPort, PN_RPC_RSP_PORT);
}

TEST_F(PnRpcEpm, ObjectUuidCarriesDeviceAndVendorId)
{
    create();
    ASSERT_EQ(PN_devSetDeviceId(mpPnio, 1), IOD_OK);
    ASSERT_EQ(PN_devSetVendorId(mpPnio, 2), IOD_OK);
    // Byte order affects the first three UUID fields only. The last eight bytes are the same in
    // both results and end with instance, device id and vendor id, high byte first: 00 01, 00 01,
    // 00 02.
    const Bytes le = pnTestBytes(PN_rpcEpmGetObjUuid(mpPnio, OXEL_ENDIAN_LITTLE), sizeof(UUID_T));
    EXPECT_EQ(le, (Bytes{0x00, 0x00, 0xA0, 0xDE, 0x97, 0x6C, 0xD1, 0x11, 0x82, 0x71, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02}));
    const Bytes be = pnTestBytes(PN_rpcEpmGetObjUuid(mpPnio, OXEL_ENDIAN_BIG), sizeof(UUID_T));
    EXPECT_EQ(be, (Bytes{0xDE, 0xA0, 0x00, 0x00, 0x6C, 0x97, 0x11, 0xD1, 0x82, 0x71, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02}));
}

// The address floor shows the device's current address, 0.0.0.0 without one.
TEST_F(PnRpcEpm, AddressFloorFollowsTheDeviceAddress)
{
    create();
    const Handle nil{};
    auto got = xchg(lookup(true, nil).bytes());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw, lookupAnswer(lookup(true, nil), handleOf(got[0]), 0, 0));
    mpPnio->dcp.idIpSrc = PN_DCP_IP_SRC_INT;
    ASSERT_EQ(oxel_netIpSet(kRpcDevIp, 0xFFFFFF00u, 0, OXEL_TRUE), OXEL_OK);
    // The address changes between the two lookups of one handle, so the second answer shows that
    // the address is read when answering and not kept from the time the handle was issued.
    got = xchg(lookup(true, handleOf(got[0]), 1, 1).bytes());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw, lookupAnswer(lookup(true, handleOf(got[0]), 1, 1), handleOf(got[0]), 1, kRpcDevIp));
}

}  // namespace

