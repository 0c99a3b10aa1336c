// DCE RPC over the device's real UDP sockets, with a controller in a
// network namespace of its own: PDUs in both byte orders byte for byte,
// malformed datagrams, reassembly, fragmented answers, the session table
// under a clock the test moves, the client call and the armed
// ApplicationReady requests. The context manager is its stand-in with hooks.
#include "pn_test_rpc.h"

#include "pn_rec.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>

namespace {

using Bytes = RpcBytes;

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Bytes u32Of(bool little, uint32_t v)
{
    RpcWr w{little, {}};
    w.u32(v);
    return w.b;
}

RpcPdu pduOf(uint8_t ptype, bool little, uint8_t act, uint32_t seq, const Bytes& body = {})
{
    RpcPdu p;
    p.ptype = ptype;
    p.little = little;
    p.actId = rpcAct(act);
    p.seq = seq;
    p.body = body;
    return p;
}

bool hasLine(const std::vector<PnLogLine>& lines, const std::string& text)
{
    for (const PnLogLine& l : lines) {
        if (l.text == text) {
            return true;
        }
    }
    return false;
}

class PnRpc : public PnRpcTest {};

// Every answer type in both byte orders, byte for byte as a peer reads it.
TEST_F(PnRpc, AnswersInBothByteOrdersByteForByte)
{
    create();
    struct Case {
        const char* name;
        std::function<void()> prep;
        std::function<std::vector<Bytes>(bool)> reqs;
        std::function<std::vector<Bytes>(bool)> expected;
        uint16_t srcPort;
    };
    const ERROR_STATUS_T stRead = {0xDE, 0x80, 0xA0, 0x01};
    auto read = [](bool le) { return rpcReq(le, PN_RPC_READ, 5, rpcPattern(12), 1); };
    auto other = [](bool le) {
        RpcPdu p = rpcReq(le, PN_RPC_READ, 5, {}, 3);
        p.object.data4[3] = 2;   // another instance
        return p;
    };
    auto unknownOp = [](bool le) { return rpcReq(le, 6, 2, {}, 4, 777); };
    auto epmOp3 = [](bool le) {
        RpcPdu p = pduOf(PN_RPC_REQUEST, le, 5, 0, Bytes(76, 0));
        p.object = kRpcNil;
        p.ifId = kRpcIfEpm;
        p.opnum = 3;
        return p;
    };
    auto ping = [](bool le) {
        RpcPdu p = pduOf(PN_RPC_PING, le, 6, 9);
        p.serial = 3;
        p.ifVers = 7;
        p.opnum = 2;
        return p;
    };
    auto cancel = [](bool le) {
        RpcPdu p = pduOf(PN_RPC_CANCEL, le, 7, 4, cat({u32Of(le, 0), {0x01, 0x02, 0x03, 0x04}}));
        p.serial = 2;
        return p;
    };
    auto type11 = [](bool le) { return pduOf(11, le, 8, 6); };
    auto frag0 = [](bool le) {
        RpcPdu p = rpcReq(le, PN_RPC_WRITE, 3, rpcPattern(30), 9);
        p.flags1 = PN_RPC_IDEMPOT | PN_RPC_FRAGM;
        p.serial = 0x0102;
        return p;
    };
    auto frag64 = [](bool le) {
        RpcPdu p = pduOf(PN_RPC_REQUEST, le, 10, 1, rpcPattern(40));
        p.flags1 = PN_RPC_IDEMPOT | PN_RPC_FRAGM;
        p.fragnum = 64;
        return p;
    };
    auto sole = [](const RpcPdu& p) { return std::vector<Bytes>{p.bytes()}; };
    const Case cases[] = {
        {"RESPONSE with the status reversed for little-endian", [&] { rpcTest().len = 8; rpcTest().status = stRead; },
         [&](bool le) { return sole(read(le)); },
         [&](bool le) {
             return sole(rpcAnswer(le, PN_RPC_RESPONSE, read(le), rpcNdrResp(le, 0xDE80A001, 8, 4096, rpcPattern(8))));
         },
         PN_RPC_RSP_PORT},
        {"FAULT 0x1c010013 for an answer longer than the buffer", [&] { rpcTest().len = 4069; },
         [&](bool le) { return sole(read(le)); },
         [&](bool le) {
             RpcPdu a = rpcAnswer(le, PN_RPC_FAULT, read(le), rpcFaultBody(le, PN_RPC_ST_RESPTOOBIG, 4096));
             return sole(a);
         },
         PN_RPC_RSP_PORT},
        {"REJECT 0x1c010003 for another instance", nullptr, [&](bool le) { return sole(other(le)); },
         [&](bool le) {
             RpcPdu a = rpcAnswer(le, PN_RPC_REJECT, other(le), rpcFaultBody(le, PN_RPC_ST_NCA_UNK_IF, 4096));
             a.object = rpcObjectOf(read(le).object);   // the latest request that reached the dispatch
             return sole(a);
         },
         PN_RPC_RSP_PORT},
        {"REJECT 0x1c010017 for operation 6", nullptr, [&](bool le) { return sole(unknownOp(le)); },
         [&](bool le) {
             return sole(rpcAnswer(le, PN_RPC_REJECT, unknownOp(le), rpcFaultBody(le, PN_RPC_ST_UNSUPPORTED, 777)));
         },
         PN_RPC_RSP_PORT},
        {"REJECT 0x1c010017 for mapper operation 3", nullptr, [&](bool le) { return sole(epmOp3(le)); },
         [&](bool le) {
             RpcPdu a = rpcAnswer(le, PN_RPC_REJECT, epmOp3(le), rpcFaultBody(le, PN_RPC_ST_UNSUPPORTED, 0));
             a.object = rpcObjectOf(read(le).object);
             return sole(a);
         },
         PN_RPC_RSP_PORT},
        {"NOCALL with the PING's object, interface and version", nullptr, [&](bool le) { return sole(ping(le)); },
         [&](bool le) {
             RpcPdu a = rpcAnswer(le, PN_RPC_NOCALL, ping(le), {}, 0);
             a.object = ping(le).object;
             a.ifVers = 7;
             a.serial = 3;
             return sole(a);
         },
         PN_RPC_RSP_PORT},
        {"CANCELACK, not accepting", nullptr, [&](bool le) { return sole(cancel(le)); },
         [&](bool le) {
             RpcPdu a = rpcAnswer(le, PN_RPC_CANCELACK, cancel(le), cat({u32Of(le, 0), {0x01, 0x02, 0x03, 0x04, 0x00}}));
             a.object = rpcObjectOf(read(le).object);
             a.serial = 2;
             return sole(a);
         },
         PN_RPC_RSP_PORT},
        {"REJECT 0x1c010017 for packet type 11", nullptr, [&](bool le) { return sole(type11(le)); },
         [&](bool le) {
             RpcPdu a = rpcAnswer(le, PN_RPC_REJECT, type11(le), rpcFaultBody(le, PN_RPC_ST_UNSUPPORTED, 0));
             a.object = rpcObjectOf(read(le).object);
             return sole(a);
         },
         PN_RPC_RSP_PORT},
        {"FACK of request fragment 0", nullptr, [&](bool le) { return sole(frag0(le)); },
         [&](bool le) {
             RpcPdu a = rpcAnswer(le, PN_RPC_FACK, frag0(le), {});
             a.serial = 0x0102;
             return sole(a);
         },
         PN_RPC_RSP_PORT},
        {"REJECT 0x1c000009 for fragment 64", nullptr, [&](bool le) { return sole(frag64(le)); },
         [&](bool le) {
             RpcPdu a = rpcAnswer(le, PN_RPC_REJECT, frag64(le), rpcFaultBody(le, PN_RPC_ST_UNSPEC, 0));
             a.object = rpcObjectOf(frag0(le).object);
             return sole(a);
         },
         PN_RPC_RSP_PORT},
    };
    for (bool le : {true, false}) {
        for (const Case& c : cases) {
            rpcTest().len = 0;
            rpcTest().status = {};
            if (c.prep) {
                c.prep();
            }
            const std::vector<Bytes> expected = c.expected(le);
            std::vector<RpcSeen> got;
            for (const Bytes& r : c.reqs(le)) {
                const auto part = xchg(r, expected.size());
                got.insert(got.end(), part.begin(), part.end());
            }
            ASSERT_EQ(got.size(), expected.size()) << c.name << (le ? " LE" : " BE");
            for (size_t i = 0; i < got.size(); i++) {
                EXPECT_EQ(got[i].raw, expected[i]) << c.name << (le ? " LE" : " BE");
                EXPECT_EQ(got[i].srcPort, c.srcPort) << c.name;
            }
            // A fresh clock window for every case: the sessions expire between them.
            (void)after(PN_RPC_TIMEOUT_IDLE);
        }
    }
    // The request data reached the context manager as sent.
    ASSERT_FALSE(rpcTest().calls.empty());
    EXPECT_EQ(rpcTest().calls[0].op, PN_RPC_READ);
    EXPECT_EQ(rpcTest().calls[0].data, rpcPattern(12));
}

// Nothing answers a datagram that claims more than it carries, nor a packet
// type that only a client receives; no session is taken for them.
TEST_F(PnRpc, MalformedDatagramsAndClientTypesGetNothing)
{
    create();
    oxel_logSetLevel(OXEL_DBG_ALL);
    auto req = [](const Bytes& body, uint16_t opnum = PN_RPC_READ) {
        RpcPdu p = pduOf(PN_RPC_REQUEST, true, 1, 0, body);
        p.opnum = opnum;
        return p;
    };
    auto epm = [](uint16_t opnum, size_t len) {
        RpcPdu p = pduOf(PN_RPC_REQUEST, true, 2, 0, Bytes(len, 0));
        p.object = kRpcNil;
        p.ifId = kRpcIfEpm;
        p.opnum = opnum;
        return p;
    };
    RpcPdu lying = req(rpcNdrReq(true, 100, rpcPattern(10)));
    lying.len = 31;
    RpcPdu frag0 = req(Bytes(19, 0));
    frag0.flags1 |= PN_RPC_FRAGM;
    Bytes cut = req({}).bytes();
    cut.pop_back();
    const struct {
        const char* name;
        Bytes pdu;
    } cases[] = {
        {"79 bytes", cut},
        {"len past the datagram", lying.bytes()},
        {"args length past the body", req(rpcNdrReq(true, 100, rpcPattern(10), 11)).bytes()},
        {"request without its NDR header", req(Bytes(19, 0)).bytes()},
        {"fragment 0 without its NDR header", frag0.bytes()},
        {"response of 19 bytes", pduOf(PN_RPC_RESPONSE, true, 3, 0, Bytes(19, 0)).bytes()},
        {"cancel of 7 bytes", pduOf(PN_RPC_CANCEL, true, 3, 0, Bytes(7, 0)).bytes()},
        {"fack of 13 bytes", pduOf(PN_RPC_FACK, true, 3, 0, Bytes(13, 0)).bytes()},
        {"lookup of 75 bytes", epm(PN_RPC_EPMLOOKUP, 75).bytes()},
        {"lookup handle free of 19 bytes", epm(PN_RPC_EPMFREE, 19).bytes()},
        {"FAULT", pduOf(PN_RPC_FAULT, true, 4, 0, Bytes(24, 0)).bytes()},
        {"WORKING", pduOf(PN_RPC_WORKING, true, 4, 0).bytes()},
        {"NOCALL", pduOf(PN_RPC_NOCALL, true, 4, 0).bytes()},
        {"REJECT", pduOf(PN_RPC_REJECT, true, 4, 0, Bytes(24, 0)).bytes()},
        {"CANCELACK", pduOf(PN_RPC_CANCELACK, true, 4, 0, Bytes(9, 0)).bytes()},
        {"REJECT with flag bits in the type", pduOf(0x20 | PN_RPC_REJECT, true, 4, 0).bytes()},
    };
    for (const auto& c : cases) {
        pnTestLogStart();
        expectNothingFor(c.pdu, c.name);
        bool dropLogged = false;
        for (const PnLogLine& l : pnTestLogTake()) {
            dropLogged |= l.level == 'D' && l.func == "RPC_receive" &&
                          (l.text.find("dropped") != std::string::npos || l.text.find("shorter") != std::string::npos ||
                           l.text.find("beyond") != std::string::npos);
        }
        EXPECT_TRUE(dropLogged) << c.name;
        EXPECT_EQ(mpPnio->rpc.sessionCount, 0u) << c.name;
    }
    EXPECT_TRUE(rpcTest().calls.empty());
}

// Fragments are taken in order after fragment 0 and acknowledged; the
// assembled data reach the context manager whole.
TEST_F(PnRpc, FragmentedRequestIsAssembledAndAcknowledged)
{
    create();
    const Bytes data = rpcPattern(2500);
    const Bytes whole = rpcNdrReq(true, 4096, data);
    auto frag = [&](uint16_t num, size_t from, size_t to, bool last, uint32_t seq = 1) {
        RpcPdu p = rpcReq(true, PN_RPC_WRITE, seq, {});
        p.flags1 = PN_RPC_IDEMPOT | PN_RPC_FRAGM | (last ? PN_RPC_LASTFRAG : 0);
        p.fragnum = num;
        p.serial = num;
        p.body = Bytes(whole.begin() + static_cast<long>(from), whole.begin() + static_cast<long>(to));
        return p.bytes();
    };
    // A later fragment before fragment 0 of its call: not taken, not acknowledged.
    expectNothingFor(frag(1, 1000, 2000, false), "fragment 1 first");

    rpcTest().len = 4;
    auto acked = [&](const Bytes& pdu) {
        const auto got = xchg(pdu);
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? -1 : (got[0].ptype() == PN_RPC_FACK ? got[0].fragnum() : -2);
    };
    EXPECT_EQ(acked(frag(0, 0, 1000, false)), 0);
    // Out of order: dropped, still acknowledged.
    EXPECT_EQ(acked(frag(2, 2000, whole.size(), true)), 2);
    EXPECT_EQ(acked(frag(1, 1000, 2000, false)), 1);
    EXPECT_TRUE(rpcTest().calls.empty());
    // The last one completes it: acknowledged, then answered.
    const auto got = xchg(frag(2, 2000, whole.size(), true), 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].ptype(), PN_RPC_FACK);
    EXPECT_EQ(got[0].fragnum(), 2);
    EXPECT_EQ(got[1].ptype(), PN_RPC_RESPONSE);
    EXPECT_EQ(got[1].serial(), 2);   // the last fragment taken in
    ASSERT_EQ(rpcTest().calls.size(), 1u);
    EXPECT_EQ(rpcTest().calls[0].data, data);

    // A new fragment 0 restarts the assembly; one that makes it too long is REJECTed.
    EXPECT_EQ(acked(frag(0, 0, 1000, false, 2)), 0);
    EXPECT_EQ(acked(frag(0, 0, 1300, false, 2)), 0);
    for (uint16_t n = 1; n <= 2; n++) {
        EXPECT_EQ(acked(frag(n, 0, 1300, false, 2)), n);
    }
    const auto tooLong = xchg(frag(3, 0, 1300, false, 2));
    ASSERT_EQ(tooLong.size(), 1u);
    EXPECT_EQ(tooLong[0].ptype(), PN_RPC_REJECT);
    EXPECT_EQ(tooLong[0].rd(80, 4), PN_RPC_ST_UNSPEC);
    EXPECT_EQ(rpcTest().calls.size(), 1u);
}

// An answer above 1300 bytes travels in 1200-byte fragments, repeated every
// 500 ms until acknowledged; the status is reversed once, also in repeats.
TEST_F(PnRpc, FragmentedAnswerRepeatsUntilAcknowledged)
{
    create();
    const ERROR_STATUS_T st = {0xDE, 0x80, 0xB0, 0x07};
    rpcTest().status = st;
    for (bool le : {true, false}) {
        const uint8_t act = le ? 1 : 2;
        const RpcPdu req = rpcReq(le, PN_RPC_READ, 1, {}, act);
        rpcTest().len = 2000;
        const Bytes body = rpcNdrResp(le, 0xDE80B007, 2000, 4096, rpcPattern(2000));
        RpcPdu f0 = rpcAnswer(le, PN_RPC_RESPONSE, req, Bytes(body.begin(), body.begin() + 1200), PN_RPC_FRAGM);
        RpcPdu f1 = rpcAnswer(le, PN_RPC_RESPONSE, req, Bytes(body.begin() + 1200, body.end()),
                              PN_RPC_LASTFRAG | PN_RPC_FRAGM | PN_RPC_NOFACK);
        f1.fragnum = 1;
        f1.serial = 1;

        auto got = xchg(req.bytes());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].raw, f0.bytes());
        EXPECT_EQ(got[0].raw.size(), 1280u);
        // Repeated as it was, the status not reversed again.
        got = after(PN_RPC_TIMEOUT_FRAG, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].raw, f0.bytes());
        // A FACK of another serial changes nothing.
        RpcPdu fack = pduOf(PN_RPC_FACK, le, act, 1, rpcFackBody(le, 5));
        EXPECT_TRUE(xchg(fack.bytes(), 1, PN_RPC_RSP_PORT).empty());
        fack.body = rpcFackBody(le, 0);
        got = xchg(fack.bytes(), 1, PN_RPC_RSP_PORT);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].raw, f1.bytes());
        EXPECT_EQ(got[0].raw.size(), 900u);
        // The last fragment goes once; 500 ms later the answer has ended.
        EXPECT_TRUE(after(PN_RPC_TIMEOUT_FRAG).empty());
        RPC_SESSION_INFO_T* pSes = sessionOf(act);
        ASSERT_NE(pSes, nullptr);
        EXPECT_EQ(pSes->keep, OXEL_FALSE);
        EXPECT_EQ(pSes->sequenceNumber, 2u);
        (void)after(PN_RPC_TIMEOUT_IDLE);
        EXPECT_EQ(sessionOf(act), nullptr);
    }
}

TEST_F(PnRpc, UnacknowledgedFragmentGoesFourTimesThenTheAnswerEnds)
{
    create();
    rpcTest().len = 1201;
    auto got = xchg(rpcReq(true, PN_RPC_READ, 1, {}).bytes());
    ASSERT_EQ(got.size(), 1u);
    const Bytes first = got[0].raw;
    for (int i = 0; i < 3; i++) {
        got = after(PN_RPC_TIMEOUT_FRAG, 1);
        ASSERT_EQ(got.size(), 1u) << i;
        EXPECT_EQ(got[0].raw, first) << i;
    }
    RPC_SESSION_INFO_T* pSes = sessionOf(1);
    ASSERT_NE(pSes, nullptr);
    EXPECT_EQ(pSes->keep, OXEL_TRUE);
    // Given up 500 ms after the fourth: the session may go 3 s later.
    EXPECT_TRUE(after(PN_RPC_TIMEOUT_FRAG).empty());
    EXPECT_EQ(pSes->keep, OXEL_FALSE);
    EXPECT_TRUE(after(PN_RPC_TIMEOUT_IDLE - 1).empty());
    EXPECT_NE(sessionOf(1), nullptr);
    (void)after(1);
    EXPECT_EQ(sessionOf(1), nullptr);
    EXPECT_EQ(mpPnio->rpc.sessionCount, 0u);
}

// The receive path sends up to 1300 bytes whole, an answer completed later
// up to 1280.
TEST_F(PnRpc, WholeOrFragmentedAtTheThresholds)
{
    create();
    struct Case {
        const char* name;
        bool later;
        uint16_t len;
        size_t firstSize;
        uint8_t flags1;
    };
    const Case cases[] = {
        {"1300 bytes at once", false, 1200, 1300, 0x0A},
        {"1301 bytes at once", false, 1201, 1280, 0x04},
        {"1280 bytes later", true, 1180, 1280, 0x0A},
        {"1281 bytes later", true, 1181, 1280, 0x04},
    };
    uint8_t act = 1;
    for (const Case& c : cases) {
        rpcTest().len = c.later ? PN_LEN_SEND_NO_RESPONSE : c.len;
        const auto got = xchg(rpcReq(true, PN_RPC_READ, 1, {}, act).bytes(), 1);
        if (c.later) {
            ASSERT_TRUE(got.empty()) << c.name;
            std::memcpy(sessionOf(act)->pPdu + PN_RPC_DATA_OFF, rpcPattern(c.len).data(), c.len);
            EXPECT_EQ(RPC_sendResponse(mpPnio, sessionOf(act), c.len), IOD_OK);
        }
        const auto sent = c.later ? pump() : got;
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].raw.size(), c.firstSize) << c.name;
        EXPECT_EQ(sent[0].flags1(), c.flags1) << c.name;
        EXPECT_EQ(sent[0].rd(84, 4), c.len) << c.name;   // the whole answer's data length
        act++;
    }
}

// A FACK of the last fragment ends the answer at once, as the timer would:
// the session's delayed answer does not stay kept for ever.
TEST_F(PnRpc, AcknowledgedLastFragmentEndsTheAnswer)
{
    create();
    rpcTest().len = PN_LEN_SEND_NO_RESPONSE;
    rpcTest().inServ = [](RPC_SESSION_INFO_T* p) { PN_rpcSesCtrlKeep(p, OXEL_TRUE); };
    EXPECT_TRUE(xchg(rpcReq(true, PN_RPC_CONNECT, 1, {}).bytes(), 1).empty());
    RPC_SESSION_INFO_T* pSes = sessionOf(1);
    ASSERT_NE(pSes, nullptr);
    EXPECT_EQ(RPC_sendResponse(mpPnio, pSes, 1500), IOD_OK);
    ASSERT_EQ(pump().size(), 1u);
    // The context manager lets its session go after the send: the answer
    // still holds it until its last fragment.
    PN_rpcSesCtrlKeep(pSes, OXEL_FALSE);
    EXPECT_EQ(RPC_removeSession(mpPnio, pSes), IOD_OK);
    ASSERT_EQ(sessionOf(1), pSes);
    RpcPdu fack = pduOf(PN_RPC_FACK, true, 1, 1, rpcFackBody(true, 0));
    auto got = xchg(fack.bytes(), 1, PN_RPC_RSP_PORT);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].flags1(), 0x0E);
    fack.body = rpcFackBody(true, 1);
    EXPECT_TRUE(xchg(fack.bytes(), 1, PN_RPC_RSP_PORT).empty());
    EXPECT_EQ(pSes->keep, OXEL_FALSE);
    EXPECT_EQ(pSes->flgFragRun, OXEL_FALSE);
    EXPECT_EQ(pSes->sequenceNumber, 2u);
    EXPECT_EQ(pSes->opNum, 0xFFFF);
    // No repeat follows, and the session goes with its idle time.
    EXPECT_TRUE(after(PN_RPC_TIMEOUT_FRAG).empty());
    (void)after(PN_RPC_TIMEOUT_IDLE);
    EXPECT_EQ(sessionOf(1), nullptr);
}

// A fragmented ReadImplicit answer keeps its session until the answer ends.
TEST_F(PnRpc, FragmentedReadImplicitAnswerKeepsItsSession)
{
    create();
    rpcTest().len = 2000;
    ASSERT_EQ(xchg(rpcReq(true, PN_RPC_READIMPLICIT, 1, {}).bytes()).size(), 1u);
    ASSERT_NE(sessionOf(1), nullptr);
    const auto got = xchg(pduOf(PN_RPC_FACK, true, 1, 1, rpcFackBody(true, 0)).bytes(), 1, PN_RPC_RSP_PORT);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].fragnum(), 1);
    EXPECT_EQ(got[0].flags1(), 0x0E);
    // Once the answer has ended the session goes, as after any ReadImplicit.
    (void)after(PN_RPC_TIMEOUT_FRAG);
    (void)after(PN_RPC_TIMEOUT_IDLE);
    EXPECT_EQ(sessionOf(1), nullptr);
}

// A new call on a session ends the old call's repetitions and keep mark
// before it is handled, so the old timer cannot end the new call.
TEST_F(PnRpc, NewCallOverARunningAnswerEndsItFirst)
{
    create();
    rpcTest().len = 2000;
    ASSERT_EQ(xchg(rpcReq(true, PN_RPC_READ, 1, {}).bytes()).size(), 1u);
    RPC_SESSION_INFO_T* pSes = sessionOf(1);
    ASSERT_NE(pSes, nullptr);
    // Within 500 ms a Read the application answers later.
    rpcTest().len = PN_LEN_SEND_NO_RESPONSE;
    rpcTest().inServ = [](RPC_SESSION_INFO_T* p) { PN_rpcSesCtrlKeep(p, OXEL_TRUE); };
    (void)after(100);
    EXPECT_TRUE(xchg(rpcReq(true, PN_RPC_READ, 2, rpcPattern(4)).bytes(), 1).empty());
    EXPECT_EQ(pSes->keep, OXEL_TRUE);
    // The old answer's timer is gone: nothing repeats, the new call stays kept.
    EXPECT_TRUE(after(PN_RPC_TIMEOUT_FRAG).empty());
    EXPECT_EQ(pSes->keep, OXEL_TRUE);
    EXPECT_EQ(pSes->opNum, PN_RPC_READ);
    EXPECT_TRUE(after(PN_RPC_TIMEOUT_IDLE).empty());
    ASSERT_EQ(sessionOf(1), pSes);
    PN_rpcSesCtrlKeep(pSes, OXEL_FALSE);
    ASSERT_EQ(RPC_sendResponse(mpPnio, pSes, 4), IOD_OK);
    const auto got = pump();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].seq(), 2u);
    EXPECT_EQ(got[0].opnum(), PN_RPC_READ);
}

// A client that lost an answer repeats its call (the same activity and
// sequence number): it gets the answer again, byte for byte, and the call is
// not carried out again, for the idle time after the answer. Answers given
// at once or later, whole or in fragments (sent again from the first), with
// an error status, in either byte order. A CANCEL in between leaves the
// answer alone; a PING gets NOCALL; the next call is carried out.
TEST_F(PnRpc, RepeatedCallIsAnsweredAgainNotCarriedOutAgain)
{
    create();
    struct Case {
        const char* name;
        bool little;
        uint16_t len;
        bool later;
        IOD_STATUS_T res;
    };
    const Case cases[] = {
        {"at once", true, 4, false, IOD_OK},
        {"at once, big-endian", false, 4, false, IOD_OK},
        {"error status", true, 4, false, IOD_ERROR_SET},
        {"later", true, 4, true, IOD_OK},
        {"at once in fragments", true, 2000, false, IOD_OK},
        {"later in fragments, big-endian", false, 2000, true, IOD_OK},
    };
    uint8_t act = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RpcTestState& t = rpcTest();
        t.calls.clear();
        t.res = c.res;
        t.status = (c.res == IOD_ERROR_SET) ? ERROR_STATUS_T{0xDE, 0x80, 0xB0, 0x00} : ERROR_STATUS_T{};
        t.len = c.later ? PN_LEN_SEND_NO_RESPONSE : c.len;
        t.inServ = nullptr;
        if (c.later) {
            t.inServ = [](RPC_SESSION_INFO_T* p) { PN_rpcSesCtrlKeep(p, OXEL_TRUE); };
        }
        const Bytes call = rpcReq(c.little, PN_RPC_READ, 5, rpcPattern(8), act).bytes();
        std::vector<RpcSeen> first = xchg(call, 1);
        if (c.later) {
            ASSERT_TRUE(first.empty());
            RPC_SESSION_INFO_T* pSes = sessionOf(act);
            ASSERT_NE(pSes, nullptr);
            std::memcpy(pSes->pPdu + PN_RPC_DATA_OFF, rpcPattern(c.len).data(), c.len);
            PN_rpcSesCtrlKeep(pSes, OXEL_FALSE);
            ASSERT_EQ(RPC_sendResponse(mpPnio, pSes, c.len), IOD_OK);
            first = pump();
        }
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].ptype(), PN_RPC_RESPONSE);
        const bool frag = c.len > PN_RPC_MAX_DATA_LEN;
        const RpcBytes fack = pduOf(PN_RPC_FACK, c.little, act, 5, rpcFackBody(c.little, 0)).bytes();
        std::vector<RpcSeen> rest;
        if (frag) {
            rest = xchg(fack, 1, PN_RPC_RSP_PORT);
            ASSERT_EQ(rest.size(), 1u);
            EXPECT_TRUE(after(PN_RPC_TIMEOUT_FRAG).empty());
        }
        const Bytes cancel = cat({u32Of(c.little, 0), u32Of(c.little, 7)});
        const auto ack = xchg(pduOf(PN_RPC_CANCEL, c.little, act, 5, cancel).bytes());
        ASSERT_EQ(ack.size(), 1u);
        EXPECT_EQ(ack[0].ptype(), PN_RPC_CANCELACK);

        (void)after(PN_RPC_TIMEOUT_IDLE - 600);
        const auto again = xchg(call, 1);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].raw, first[0].raw);
        if (frag) {
            const auto rest2 = xchg(fack, 1, PN_RPC_RSP_PORT);
            ASSERT_EQ(rest2.size(), 1u);
            EXPECT_EQ(rest2[0].raw, rest[0].raw);
            EXPECT_TRUE(after(PN_RPC_TIMEOUT_FRAG).empty());
        }
        EXPECT_EQ(t.calls.size(), 1u);
        const auto ping = xchg(pduOf(PN_RPC_PING, c.little, act, 5).bytes());
        ASSERT_EQ(ping.size(), 1u);
        EXPECT_EQ(ping[0].ptype(), PN_RPC_NOCALL);

        t.res = IOD_OK;
        t.status = {};
        t.len = 4;
        t.inServ = nullptr;
        ASSERT_EQ(xchg(rpcReq(c.little, PN_RPC_READ, 6, {}, act).bytes()).size(), 1u);
        EXPECT_EQ(t.calls.size(), 2u);
        act++;
    }
    // Once the idle time after the answer has passed, the session is gone:
    // the same call is a new one.
    RpcTestState& t = rpcTest();
    const Bytes call = rpcReq(true, PN_RPC_READ, 5, {}, act).bytes();
    ASSERT_EQ(xchg(call).size(), 1u);
    (void)after(PN_RPC_TIMEOUT_IDLE);
    EXPECT_EQ(sessionOf(act), nullptr);
    const size_t before = t.calls.size();
    ASSERT_EQ(xchg(call).size(), 1u);
    EXPECT_EQ(t.calls.size(), before + 1);
}

// A copy of a call read by a socket poll that runs inside the call itself
// (here in the context manager's handling) is its repetition: the call is
// handed on once, the activity takes no second session, a PING for the
// call gets WORKING though no answer is owed yet, and the one answer goes
// out when the call returns. A call in fragments: a copy of the fragment
// that completed it.
TEST_F(PnRpc, CopyInANestedPassOfItsOwnCallIsItsRepetition)
{
    create();
    const struct {
        const char* name;
        bool little;
        bool frag;
    } cases[] = {
        {"in one datagram", true, false},
        {"in one datagram, big-endian", false, false},
        {"in two fragments", true, true},
    };
    uint8_t act = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RpcTestState& t = rpcTest();
        t.calls.clear();
        t.len = 4;
        std::vector<Bytes> pdus;
        if (c.frag) {
            const Bytes whole = rpcNdrReq(c.little, 4096, rpcPattern(1500));
            for (const uint16_t num : {0, 1}) {
                RpcPdu p = rpcReq(c.little, PN_RPC_WRITE, 1, {}, act);
                p.flags1 = PN_RPC_IDEMPOT | PN_RPC_FRAGM | (num == 1 ? PN_RPC_LASTFRAG : 0);
                p.fragnum = num;
                p.serial = num;
                p.body = (num == 0) ? Bytes(whole.begin(), whole.begin() + 1000) : Bytes(whole.begin() + 1000, whole.end());
                pdus.push_back(p.bytes());
            }
        } else {
            pdus.push_back(rpcReq(c.little, PN_RPC_WRITE, 1, rpcPattern(8), act).bytes());
        }
        bool ran = false;
        std::vector<RpcSeen> nested;
        size_t sessions = 0;
        t.inServ = [&](RPC_SESSION_INFO_T*) {
            if (ran) {
                return;
            }
            ran = true;
            mPeer.send(pdus.back());
            mPeer.send(pduOf(PN_RPC_PING, c.little, act, 1).bytes());
            // Read in order: whatever the copy gets comes before the PING's
            // answer (and the FACK of the call's last fragment before both).
            nested = pump(c.frag ? 2 : 1, 500);
            sessions = rpcSessionsOf(mpPnio, act).size();
        };
        std::vector<RpcSeen> got;
        for (size_t i = 0; i < pdus.size(); i++) {
            // Fragment 0 is acknowledged; the call is answered when it returns.
            const std::vector<RpcSeen> now = xchg(pdus[i], 1);
            got.insert(got.end(), now.begin(), now.end());
        }
        t.inServ = nullptr;
        EXPECT_EQ(t.calls.size(), 1u);
        ASSERT_TRUE(ran);
        ASSERT_EQ(nested.size(), c.frag ? 2u : 1u);
        EXPECT_EQ(nested.back().ptype(), PN_RPC_WORKING);
        EXPECT_EQ(sessions, 1u);
        const std::vector<RpcSeen> rest = pump(2, 100);
        got.insert(got.end(), nested.begin(), nested.end());
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const RpcSeen& s) { return s.ptype() == PN_RPC_RESPONSE; }),
                  1);
        EXPECT_EQ(rpcSessionsOf(mpPnio, act).size(), 1u);
        act++;
    }
}

// A repetition while the answer goes out in fragments leaves it running: the
// fragment not yet acknowledged goes once more, the timer's repetitions and
// the acknowledgements carry on, the call is not handed on again. A
// repetition in fragments is acknowledged as the call was and answered at
// its last fragment.
TEST_F(PnRpc, RepetitionDuringAFragmentedAnswerOrInFragments)
{
    create();
    rpcTest().len = 2500;
    const Bytes call = rpcReq(true, PN_RPC_READ, 1, {}).bytes();
    const RpcBytes fack0 = pduOf(PN_RPC_FACK, true, 1, 1, rpcFackBody(true, 0)).bytes();
    const RpcBytes fack1 = pduOf(PN_RPC_FACK, true, 1, 1, rpcFackBody(true, 1)).bytes();
    const auto f0 = xchg(call);
    ASSERT_EQ(f0.size(), 1u);
    auto got = xchg(call);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw, f0[0].raw);
    const auto f1 = xchg(fack0, 1, PN_RPC_RSP_PORT);
    ASSERT_EQ(f1.size(), 1u);
    EXPECT_EQ(f1[0].fragnum(), 1);
    got = xchg(call);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw, f1[0].raw);
    got = after(PN_RPC_TIMEOUT_FRAG, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw, f1[0].raw);
    got = xchg(fack1, 1, PN_RPC_RSP_PORT);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].fragnum(), 2);
    EXPECT_EQ(got[0].flags1(), 0x0E);
    EXPECT_TRUE(after(PN_RPC_TIMEOUT_FRAG).empty());
    EXPECT_EQ(rpcTest().calls.size(), 1u);

    // A Write in two fragments, answered, then repeated in the same two.
    rpcTest().len = 4;
    const Bytes whole = rpcNdrReq(true, 4096, rpcPattern(1500));
    auto frag = [&](uint16_t num, size_t from, size_t to, bool last) {
        RpcPdu p = rpcReq(true, PN_RPC_WRITE, 1, {}, 2);
        p.flags1 = PN_RPC_IDEMPOT | PN_RPC_FRAGM | (last ? PN_RPC_LASTFRAG : 0);
        p.fragnum = num;
        p.serial = num;
        p.body = Bytes(whole.begin() + static_cast<long>(from), whole.begin() + static_cast<long>(to));
        return p.bytes();
    };
    const Bytes w0 = frag(0, 0, 1000, false);
    const Bytes w1 = frag(1, 1000, whole.size(), true);
    const auto ack0 = xchg(w0);
    const auto answer = xchg(w1, 2);
    ASSERT_EQ(ack0.size(), 1u);
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[1].ptype(), PN_RPC_RESPONSE);
    EXPECT_EQ(xchg(w0)[0].raw, ack0[0].raw);
    got = xchg(w1, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].raw, answer[0].raw);
    EXPECT_EQ(got[1].raw, answer[1].raw);
    EXPECT_EQ(rpcTest().calls.size(), 2u);
}

// Eight sessions, each going 3 s after its activity's last datagram (a
// ninth activity takes one over, see the next test); a kept session
// outlives its idle time; PING and Release sessions go at once.
TEST_F(PnRpc, SessionTableLifecycle)
{
    create();
    rpcTest().len = 4;
    for (uint8_t a = 1; a <= 8; a++) {
        ASSERT_EQ(xchg(rpcReq(true, PN_RPC_READ, 1, {}, a).bytes()).size(), 1u) << int(a);
        (void)after(10);
    }
    EXPECT_EQ(mpPnio->rpc.sessionCount, 8u);
    ASSERT_EQ(xchg(rpcReq(true, PN_RPC_READ, 1, {}, 9).bytes()).size(), 1u);
    EXPECT_EQ(mpPnio->rpc.sessionCount, 8u);
    // Activities 8 and 9 came last, 70 and 80 ms after the first: their deadlines are the latest.
    (void)after(PN_RPC_TIMEOUT_IDLE - 20);
    EXPECT_EQ(mpPnio->rpc.sessionCount, 2u);
    EXPECT_NE(sessionOf(8), nullptr);
    EXPECT_NE(sessionOf(9), nullptr);
    (void)after(PN_RPC_TIMEOUT_IDLE);
    EXPECT_EQ(mpPnio->rpc.sessionCount, 0u);

    // Kept: the upkeep passes it by; released, it goes 3 s later.
    rpcTest().len = PN_LEN_SEND_NO_RESPONSE;
    rpcTest().inServ = [](RPC_SESSION_INFO_T* p) { PN_rpcSesCtrlKeep(p, OXEL_TRUE); };
    EXPECT_TRUE(xchg(rpcReq(true, PN_RPC_READ, 1, {}, 10).bytes(), 1).empty());
    RPC_SESSION_INFO_T* pKept = sessionOf(10);
    ASSERT_NE(pKept, nullptr);
    (void)after(2 * PN_RPC_TIMEOUT_IDLE);
    EXPECT_EQ(sessionOf(10), pKept);
    // A PING of the running call is answered WORKING, of another NOCALL.
    for (uint32_t seq : {1u, 2u}) {
        const auto got = xchg(pduOf(PN_RPC_PING, true, 10, seq).bytes());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].ptype(), seq == 1 ? PN_RPC_WORKING : PN_RPC_NOCALL);
        EXPECT_EQ(got[0].raw.size(), 80u);
    }
    PN_rpcSesCtrlKeep(pKept, OXEL_FALSE);
    (void)after(PN_RPC_TIMEOUT_IDLE - 1);
    EXPECT_EQ(sessionOf(10), pKept);
    (void)after(1);
    EXPECT_EQ(sessionOf(10), nullptr);

    // A Release's session goes once it is answered; so does a PING's.
    rpcTest().inServ = nullptr;
    rpcTest().len = 4;
    const uint32_t before = mpPnio->rpc.sessionCount;
    ASSERT_EQ(xchg(rpcReq(true, PN_RPC_RELEASE, 1, {}, 11).bytes()).size(), 1u);
    EXPECT_EQ(sessionOf(11), nullptr);
    ASSERT_EQ(xchg(pduOf(PN_RPC_PING, true, 12, 0).bytes()).size(), 1u);
    EXPECT_EQ(mpPnio->rpc.sessionCount, before);

    // A request for another instance loses its session at the next upkeep;
    // an answer with an error status keeps it for its idle time, as any answer.
    rpcTest().res = IOD_ERROR_SET;
    rpcTest().status = {0xDE, 0x80, 0xB0, 0x00};
    ASSERT_EQ(xchg(rpcReq(true, PN_RPC_READ, 1, {}, 13).bytes()).size(), 1u);
    RpcPdu other = rpcReq(true, PN_RPC_READ, 1, {}, 14);
    other.object.data4[2] = 0x10;
    ASSERT_EQ(xchg(other.bytes()).size(), 1u);
    EXPECT_NE(sessionOf(13), nullptr);
    EXPECT_NE(sessionOf(14), nullptr);
    (void)after(1);
    EXPECT_NE(sessionOf(13), nullptr);
    EXPECT_EQ(sessionOf(14), nullptr);
    (void)after(PN_RPC_TIMEOUT_IDLE);
    EXPECT_EQ(sessionOf(13), nullptr);
}

// A kept answer never keeps a new activity out. With every session in use,
// a new activity takes over the one that holds least: one that only keeps
// an answer, the one used least recently (also when all were used in the
// same millisecond; a repetition is a use); else one whose request is still
// arriving in fragments or whose answer is going out in them. An answer
// still owed keeps its session. A repetition of a call whose answer was
// dropped so is carried out again; the other answers still go again byte
// for byte.
TEST_F(PnRpc, NewActivityTakesOverTheSessionThatHoldsLeast)
{
    create();
    RpcTestState& t = rpcTest();
    enum Hold { ANSWER, OWED, FRAG_OUT, FRAG_IN };
    const struct {
        const char* name;
        std::array<Hold, 8> holds;   // of activities 1 to 8, made gap ms apart
        OXEL_TIMESTAMP_T gap;
        uint8_t again;               // the activity whose answered call is repeated after all 8; 0: none
        uint8_t taken;               // the activity whose session the ninth takes; 0: none
    } cases[] = {
        {"answers only", {ANSWER, ANSWER, ANSWER, ANSWER, ANSWER, ANSWER, ANSWER, ANSWER}, 10, 0, 1},
        {"answers in one millisecond, the first repeated",
         {ANSWER, ANSWER, ANSWER, ANSWER, ANSWER, ANSWER, ANSWER, ANSWER}, 0, 1, 2},
        {"an answer behind owed ones", {OWED, OWED, OWED, ANSWER, OWED, OWED, ANSWER, OWED}, 10, 0, 4},
        {"answers behind owed ones in one millisecond, the first repeated",
         {OWED, OWED, OWED, ANSWER, OWED, OWED, ANSWER, OWED}, 0, 4, 7},
        {"an answer before fragments", {FRAG_OUT, FRAG_IN, OWED, OWED, OWED, OWED, OWED, ANSWER}, 10, 0, 8},
        {"fragments going out", {OWED, OWED, FRAG_OUT, OWED, OWED, OWED, OWED, OWED}, 10, 0, 3},
        {"fragments coming in", {OWED, OWED, OWED, OWED, FRAG_IN, OWED, FRAG_OUT, OWED}, 10, 0, 5},
        {"every answer owed", {OWED, OWED, OWED, OWED, OWED, OWED, OWED, OWED}, 10, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t.calls.clear();
        std::map<uint8_t, Bytes> answers;
        size_t repeats = 0;   // fragments going out that stay
        for (uint8_t a = 1; a <= 8; a++) {
            const Hold h = c.holds[a - 1];
            t.len = (h == OWED) ? PN_LEN_SEND_NO_RESPONSE : (h == FRAG_OUT) ? 2500 : 4;
            t.inServ = [h](RPC_SESSION_INFO_T* p) { PN_rpcSesCtrlKeep(p, h == OWED ? OXEL_TRUE : OXEL_FALSE); };
            RpcPdu call = rpcReq(true, PN_RPC_READ, 1, {}, a);
            if (h == FRAG_IN) {
                call.flags1 = PN_RPC_IDEMPOT | PN_RPC_FRAGM;
            }
            mPeer.send(call.bytes());
            std::vector<RpcSeen> got;
            // An owed call is answered by nothing: it is in once its session stands.
            (void)oxel_testWaitFor(
                [&] {
                    const auto more = pump(1, 10);
                    got.insert(got.end(), more.begin(), more.end());
                    return sessionOf(a) != nullptr && (h == OWED || !got.empty());
                },
                kPnTestWaitMs);
            ASSERT_NE(sessionOf(a), nullptr) << int(a);
            ASSERT_EQ(got.size(), (h == OWED) ? 0u : 1u) << int(a);
            if (h == ANSWER) {
                answers[a] = got[0].raw;
            }
            repeats += (h == FRAG_OUT && a != c.taken) ? 1 : 0;
            (void)after(c.gap);
        }
        t.len = 4;
        t.inServ = nullptr;
        if (c.again != 0) {
            const auto again = xchg(rpcReq(true, PN_RPC_READ, 1, {}, c.again).bytes());
            ASSERT_EQ(again.size(), 1u);
            EXPECT_EQ(again[0].raw, answers[c.again]);
        }
        std::array<RPC_SESSION_INFO_T*, 9> before{};
        for (uint8_t a = 1; a <= 8; a++) {
            before[a] = sessionOf(a);
        }
        pnTestLogStart();
        const auto got = xchg(rpcReq(true, PN_RPC_READ, 1, {}, 9).bytes(), 1);
        if (c.taken == 0) {
            EXPECT_TRUE(got.empty());
            EXPECT_TRUE(hasLine(pnTestLogTake(), "out of free sessions, limit reached: 8"));
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].ptype(), PN_RPC_RESPONSE);
            EXPECT_EQ(sessionOf(9), before[c.taken]);
        }
        for (uint8_t a = 1; a <= 8; a++) {
            EXPECT_EQ(sessionOf(a), (a == c.taken) ? nullptr : before[a]) << int(a);
        }
        EXPECT_EQ(mpPnio->rpc.sessionCount, 8u);
        // A taken answer's fragments stop; the others repeat theirs.
        EXPECT_EQ(after(PN_RPC_TIMEOUT_FRAG, repeats).size(), repeats);
        // The answers kept go again as they went.
        for (const auto& [a, raw] : answers) {
            if (a != c.taken) {
                const auto again = xchg(rpcReq(true, PN_RPC_READ, 1, {}, a).bytes());
                ASSERT_EQ(again.size(), 1u) << int(a);
                EXPECT_EQ(again[0].raw, raw) << int(a);
            }
        }
        // Each call was carried out once: the repetitions were answered from what was kept.
        const size_t served = t.calls.size();
        EXPECT_EQ(served, static_cast<size_t>(std::count_if(c.holds.begin(), c.holds.end(),
                                                            [](Hold h) { return h != FRAG_IN; })) +
                              (c.taken != 0 ? 1 : 0));
        if (c.taken != 0 && c.holds[c.taken - 1] == ANSWER) {
            // Its answer dropped, it is carried out again, taking over a session in turn.
            ASSERT_EQ(xchg(rpcReq(true, PN_RPC_READ, 1, {}, c.taken).bytes()).size(), 1u);
            EXPECT_EQ(t.calls.size(), served + 1);
        }
        for (unsigned i = 0; i < mpPnio->pCfg->numRpcSessions; i++) {
            PN_rpcSesCtrlKeep(&mpPnio->rpc.pSessionsArray[i], OXEL_FALSE);
        }
        for (int i = 0; i < PN_RPC_MAX_NUM_RETX; i++) {
            (void)after(PN_RPC_TIMEOUT_FRAG);
        }
        (void)after(PN_RPC_TIMEOUT_IDLE);
        ASSERT_EQ(mpPnio->rpc.sessionCount, 0u);
    }
}

// New callers coming and going are normal work: with the log at its
// default level, a burst of new activities four times the table adds at
// most a few lines, whether each takes over a kept answer or, with every
// session's answer owed, finds no session. A loss after the quiet time is
// logged again, with the count of those lost without a line.
TEST_F(PnRpc, BurstOfNewActivitiesAddsAFewLogLines)
{
    create();
    oxel_logSetLevel(OXEL_DBG_DEFAULT);
    RpcTestState& t = rpcTest();
    const unsigned n = 4 * mpPnio->pCfg->numRpcSessions;
    uint8_t act = 1;
    t.len = 4;
    pnTestLogStart();
    for (unsigned i = 0; i < n; i++) {
        ASSERT_EQ(xchg(rpcReq(true, PN_RPC_READ, 1, {}, act++).bytes()).size(), 1u) << i;
    }
    EXPECT_LE(pnTestLogTake().size(), 2u);

    t.len = PN_LEN_SEND_NO_RESPONSE;
    t.inServ = [](RPC_SESSION_INFO_T* p) { PN_rpcSesCtrlKeep(p, OXEL_TRUE); };
    for (unsigned i = 0; i < mpPnio->pCfg->numRpcSessions; i++) {
        const uint8_t a = act++;
        mPeer.send(rpcReq(true, PN_RPC_READ, 1, {}, a).bytes());
        for (int k = 0; k < 100 && sessionOf(a) == nullptr; k++) {
            (void)pump(1, 10);
        }
        ASSERT_NE(sessionOf(a), nullptr) << i;
    }
    t.len = 4;
    t.inServ = nullptr;
    pnTestLogStart();
    for (unsigned i = 0; i < n; i++) {
        mPeer.send(rpcReq(true, PN_RPC_READ, 1, {}, act++).bytes());
    }
    EXPECT_TRUE(pump(1, 300).empty());
    const std::vector<PnLogLine> lines = pnTestLogTake();
    EXPECT_LE(lines.size(), 2u);
    EXPECT_TRUE(hasLine(lines, "out of free sessions, limit reached: 8"));
    (void)after(PN_RPC_LOG_QUIET_MS);
    pnTestLogStart();
    EXPECT_TRUE(xchg(rpcReq(true, PN_RPC_READ, 1, {}, act++).bytes(), 1).empty());
    EXPECT_TRUE(hasLine(pnTestLogTake(), "out of free sessions, limit reached: 8 (" + std::to_string(n - 1) +
                                             " more since the last report)"));
    for (unsigned i = 0; i < mpPnio->pCfg->numRpcSessions; i++) {
        PN_rpcSesCtrlKeep(&mpPnio->rpc.pSessionsArray[i], OXEL_FALSE);
    }
    (void)after(PN_RPC_TIMEOUT_IDLE);
    EXPECT_EQ(mpPnio->rpc.sessionCount, 0u);
}

// Sessions are keyed by the activity UUID, whatever byte order the client
// writes it in; answers go to the address of the latest datagram.
TEST_F(PnRpc, ActivityMatchesInEitherByteOrder)
{
    create();
    rpcTest().len = 0;
    ASSERT_EQ(xchg(rpcReq(true, PN_RPC_READ, 1, {}).bytes()).size(), 1u);
    RPC_SESSION_INFO_T* pSes = sessionOf(1);
    ASSERT_NE(pSes, nullptr);
    // The same activity in big-endian, from the second socket.
    const auto got = xchg(rpcReq(false, PN_RPC_READ, 2, {}).bytes(), 1, PN_RPC_SRV_PORT, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].little());
    EXPECT_EQ(mpPnio->rpc.sessionCount, 1u);
    EXPECT_EQ(pSes->endian, OXEL_ENDIAN_BIG);
    EXPECT_EQ(pSes->netAddr.remotePort, 40000);
}

TEST_F(PnRpc, ClientCallAndItsResponse)
{
    create();
    pnTestLogStart();
    const Bytes big(1201, 0x5A);
    EXPECT_EQ(RPC_call(mpPnio, mpPnio->rpc.PN_rpcVarSesClient, &kRpcObjReq, PN_RPC_CONTROL, big.data(), 1201),
              IOD_PARAM_ERR);
    EXPECT_TRUE(hasLine(pnTestLogTake(), "Invalid data length: 1201"));
    EXPECT_TRUE(pump(1, 50).empty());

    // A response while no call is out is not handed on.
    RpcPdu rsp = pduOf(PN_RPC_RESPONSE, true, 1, 0, rpcNdrResp(true, 0, 4, 4, rpcPattern(4)));
    rsp.opnum = PN_RPC_CONTROL;
    expectNothingFor(rsp.bytes(), "response without a call");
    EXPECT_TRUE(rpcTest().calls.empty());

    for (bool le : {true, false}) {
        rpcTest().calls.clear();
        // The peer of a session of this controller, in its byte order.
        rpcTest().len = 0;
        ASSERT_EQ(xchg(rpcReq(le, PN_RPC_READ, 1, {}, le ? 2 : 3).bytes()).size(), 1u);
        RPC_SESSION_INFO_T* pPeer = sessionOf(le ? 2 : 3);
        ASSERT_NE(pPeer, nullptr);
        rpcTest().calls.clear();
        UUID_T obj = kRpcObjReq;
        obj.data4[7] = 0x42;   // the AR's CMInitiator object
        const Bytes data = rpcPattern(1200, 3);
        ASSERT_EQ(CM_testCallPeer(mpPnio, pPeer, &obj, data.data(), 1200), IOD_OK);
        const auto got = pump();
        ASSERT_EQ(got.size(), 1u);
        RPC_SESSION_INFO_T* pClient = mpPnio->rpc.PN_rpcVarSesClient;
        // The activity as a value: the device writes its random bytes as they are.
        UUID_T act = pClient->activityUUID;
        if (!le) {
            swapUUID(&act);
        }
        RpcPdu call;
        call.little = le;
        call.object = rpcObjectOf(obj);
        call.ifId = kRpcIfCtrl;
        call.actId = act;
        call.opnum = PN_RPC_CONTROL;
        call.body = cat({u32Of(le, 1200), u32Of(le, 1200), u32Of(le, 1200), u32Of(le, 0), u32Of(le, 1200), data});
        EXPECT_EQ(got[0].raw, call.bytes());
        EXPECT_EQ(got[0].raw.size(), 1300u);
        EXPECT_EQ(got[0].srcPort, PN_RPC_RSP_PORT);
        EXPECT_EQ(pClient->state, PN_RPC_ST_WFRsp);

        // A response with an error status is not handed on; one without is,
        // with its activity and sender, also in the other byte order.
        RpcPdu answer = pduOf(PN_RPC_RESPONSE, le, 0, 0, rpcNdrResp(le, 0xDD814005, 0, 0, {}));
        answer.actId = act;
        answer.opnum = PN_RPC_CONTROL;
        expectNothingFor(answer.bytes(), "error status");
        EXPECT_TRUE(rpcTest().calls.empty());
        answer.little = !le;
        answer.body = rpcNdrResp(!le, 0, 6, 6, rpcPattern(6));
        expectNothingFor(answer.bytes(), "response");
        ASSERT_EQ(rpcTest().calls.size(), 1u);
        const RpcServCall& c = rpcTest().calls[0];
        EXPECT_TRUE(c.response);
        EXPECT_EQ(c.op, PN_RPC_CONTROL);
        EXPECT_EQ(c.data, rpcPattern(6));
        EXPECT_EQ(std::memcmp(&c.rspAct, &pClient->activityUUID, sizeof(UUID_T)), 0);
        EXPECT_EQ(c.addr.remoteIp, kRpcPeerIp);
        EXPECT_EQ(c.addr.remotePort, PN_RPC_SRV_PORT);
    }
    // A busy client session refuses the call.
    ASSERT_EQ(PN_rpcSesLock(mpPnio, mpPnio->rpc.PN_rpcVarSesClient), IOD_OK);
    EXPECT_EQ(RPC_call(mpPnio, mpPnio->rpc.PN_rpcVarSesClient, &kRpcObjReq, PN_RPC_CONTROL, nullptr, 0),
              IOD_RPC_SESSION_LOCK_FAILED);
}

// One armed ApplicationReady per AR, due 500 ms after arming.
TEST_F(PnRpc, ApplicationReadyArmedPerRelation)
{
    create();
    AR_T ar1{};
    AR_T ar2{};
    auto sentFor = [](const AR_T* p) {
        int n = 0;
        for (const auto& c : rpcTest().applReady) {
            n += c.first == p;
        }
        return n;
    };
    // No session lives: the upkeep sends it all the same, once it is due.
    RPC_setAppReadyData(mpPnio, &ar1, 0, 0);
    (void)after(PN_RPC_APPL_READY_DELAY - 1);
    EXPECT_TRUE(rpcTest().applReady.empty());
    (void)after(1);
    EXPECT_EQ(sentFor(&ar1), 1);
    // A handled datagram runs them too, before any upkeep.
    RPC_setAppReadyData(mpPnio, &ar1, 0, 0);
    rpcTest().now.fetch_add(PN_RPC_APPL_READY_DELAY);
    rpcTest().len = 0;
    ASSERT_EQ(xchg(rpcReq(true, PN_RPC_CONTROL, 1, {}).bytes()).size(), 1u);
    EXPECT_EQ(sentFor(&ar1), 2);
    // Two relations ending within 500 ms both get theirs.
    RPC_setAppReadyData(mpPnio, &ar1, 0, 0);
    (void)after(200);
    RPC_setAppReadyData(mpPnio, &ar2, 1, 7);
    (void)after(299);
    EXPECT_EQ(sentFor(&ar1), 2);
    (void)after(1);
    EXPECT_EQ(sentFor(&ar1), 3);
    EXPECT_EQ(sentFor(&ar2), 0);
    (void)after(200);
    EXPECT_EQ(sentFor(&ar2), 1);
    EXPECT_EQ(rpcTest().applReady.back().second, 1);
    // Arming again replaces the AR's own record; a state conflict disarms,
    // any other failure is tried again; the teardown disarms.
    RPC_setAppReadyData(mpPnio, &ar1, 0, 0);
    (void)after(400);
    RPC_setAppReadyData(mpPnio, &ar1, 0, 0);
    (void)after(100);
    EXPECT_EQ(sentFor(&ar1), 3);
    rpcTest().applReadyRes = IOD_GEN_ERR;
    (void)after(400);
    (void)after(10);
    EXPECT_EQ(sentFor(&ar1), 5);
    rpcTest().applReadyRes = IOD_STATE_CONFLICT_ERR;
    (void)after(10);
    (void)after(10);
    EXPECT_EQ(sentFor(&ar1), 6);
    RPC_setAppReadyData(mpPnio, &ar2, 0, 0);
    RPC_clearAppReadyData(mpPnio, &ar2);
    (void)after(PN_RPC_APPL_READY_DELAY);
    EXPECT_EQ(sentFor(&ar2), 1);
    // The PDev end of parameterisation runs once.
    mpPnio->rpc.auto_paramEndSync = OXEL_TRUE;
    (void)after(1);
    EXPECT_EQ(mpPnio->rpc.auto_paramEndSync, OXEL_FALSE);
}

// Without fragmentation an answer the send buffer cannot hold is a FAULT;
// fragmented requests are not taken.
TEST_F(PnRpc, WithoutFragmentationLongAnswersFault)
{
    create(false);
    rpcTest().len = 1436;   // 1536 bytes: the buffer's size
    auto got = xchg(rpcReq(true, PN_RPC_READ, 1, {}).bytes());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw.size(), 1536u);
    EXPECT_EQ(got[0].ptype(), PN_RPC_RESPONSE);
    rpcTest().len = 1437;
    got = xchg(rpcReq(true, PN_RPC_READ, 2, {}).bytes());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw.size(), 104u);
    EXPECT_EQ(got[0].ptype(), PN_RPC_FAULT);
    EXPECT_EQ(got[0].rd(80, 4), PN_RPC_ST_RESPTOOBIG);
    RpcPdu frag = rpcReq(true, PN_RPC_WRITE, 3, {});
    frag.flags1 |= PN_RPC_FRAGM;
    pnTestLogStart();
    expectNothingFor(frag.bytes(), "fragment");
    EXPECT_TRUE(hasLine(pnTestLogTake(), "fragmented request received but fragmentation isn't enabled"));
}

// Nothing is served until the sessions stand, nor after shutdown began.
TEST_F(PnRpc, ServesOnlyWhileInitialised)
{
    create();
    mpPnio->rpc.PN_rpcFlagInit.store(OXEL_FALSE);
    RpcPdu ping = pduOf(PN_RPC_PING, true, 1, 0);
    EXPECT_TRUE(xchg(ping.bytes(), 1).empty());
    EXPECT_EQ(mpPnio->rpc.sessionCount, 0u);
    mpPnio->rpc.PN_rpcFlagInit.store(OXEL_TRUE);
    EXPECT_EQ(xchg(ping.bytes()).size(), 1u);

    pnTestLogStart();
    RPC_shutdown(mpPnio);
    EXPECT_TRUE(hasLine(pnTestLogTake(), "RPC shutdown"));
    EXPECT_EQ(mpPnio->rpc.PN_rpcFlagInit.load(), OXEL_FALSE);
    EXPECT_EQ(mpPnio->rpc.PN_RPC_socket_rx, -1);
    // Both ports are free again; a second shutdown does nothing.
    OxelTestUdpPeer p1("0.0.0.0", PN_RPC_SRV_PORT);
    OxelTestUdpPeer p2("0.0.0.0", PN_RPC_RSP_PORT);
    EXPECT_EQ(p1.port(), PN_RPC_SRV_PORT);
    EXPECT_EQ(p2.port(), PN_RPC_RSP_PORT);
    pnTestLogStart();
    RPC_shutdown(mpPnio);
    EXPECT_FALSE(hasLine(pnTestLogTake(), "RPC shutdown"));
}

} // namespace
