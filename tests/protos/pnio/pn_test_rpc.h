// Helpers of the RPC tests: a small writer of DCE RPC PDUs in either byte
// order (written here by hand, not with the product's writer), a parser of
// what the device sends, and a controller: UDP sockets in a network
// namespace of their own, joined to the device's "eth1" by the test's veth.
#pragma once

#include "pn_includes.h"
#include "pn_rpc.h"
#include "pn_types.h"
#include "pn_util.h"

#include "oxel_test_netns.h"

#include <gtest/gtest.h>
#include <array>
#include <cstring>
#include <future>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <vector>

using RpcBytes = std::vector<uint8_t>;

// A UUID in little-endian layout (data1..data3 least significant byte first).
inline UUID_T rpcUuid(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4)
{
    UUID_T u{};
    for (int i = 0; i < 4; i++) {
        u.data1[i] = static_cast<uint8_t>(d1 >> (8 * i));
    }
    u.data2[0] = static_cast<uint8_t>(d2);
    u.data2[1] = static_cast<uint8_t>(d2 >> 8);
    u.data3[0] = static_cast<uint8_t>(d3);
    u.data3[1] = static_cast<uint8_t>(d3 >> 8);
    std::memcpy(u.data4, d4.data(), 8);
    return u;
}

inline const UUID_T kRpcIfPnio = rpcUuid(0xDEA00001, 0x6C97, 0x11D1, {0x82, 0x71, 0x00, 0xA0, 0x24, 0x42, 0xDF, 0x7D});
inline const UUID_T kRpcIfCtrl = rpcUuid(0xDEA00002, 0x6C97, 0x11D1, {0x82, 0x71, 0x00, 0xA0, 0x24, 0x42, 0xDF, 0x7D});
inline const UUID_T kRpcIfEpm = rpcUuid(0xE1AF8308, 0x5D1F, 0x11C9, {0x91, 0xA4, 0x08, 0x00, 0x2B, 0x14, 0xA0, 0xFA});
// The object UUID of a request to the device: interface 0, instance 1, device 1, vendor 0xFEED.
inline const UUID_T kRpcObjReq = rpcUuid(0xDEA00000, 0x6C97, 0x11D1, {0x82, 0x71, 0x00, 0x01, 0x00, 0x01, 0xFE, 0xED});
inline const UUID_T kRpcNil{};

inline UUID_T rpcObjectOf(const UUID_T& req)
{
    UUID_T u = rpcUuid(0xDEA00000, 0x6C97, 0x11D1, {});
    std::memcpy(u.data4, req.data4, 8);
    return u;
}

inline UUID_T rpcAct(uint8_t n)
{
    return rpcUuid(0x11223300u | n, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, n});
}

struct RpcWr {
    bool little;
    RpcBytes b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v)
    {
        little ? (u8(static_cast<uint8_t>(v)), u8(static_cast<uint8_t>(v >> 8)))
               : (u8(static_cast<uint8_t>(v >> 8)), u8(static_cast<uint8_t>(v)));
    }
    void u32(uint32_t v)
    {
        little ? (u16(static_cast<uint16_t>(v)), u16(static_cast<uint16_t>(v >> 16)))
               : (u16(static_cast<uint16_t>(v >> 16)), u16(static_cast<uint16_t>(v)));
    }
    void uuid(const UUID_T& u)
    {
        // data1..data3 in the PDU's order, data4 as bytes.
        uint32_t d1 = 0;
        for (int i = 3; i >= 0; i--) {
            d1 = (d1 << 8) | u.data1[i];
        }
        u32(d1);
        u16(static_cast<uint16_t>(u.data2[0] | (u.data2[1] << 8)));
        u16(static_cast<uint16_t>(u.data3[0] | (u.data3[1] << 8)));
        b.insert(b.end(), u.data4, u.data4 + 8);
    }
    void raw(const RpcBytes& v) { b.insert(b.end(), v.begin(), v.end()); }
};

// A PDU as a peer writes it.
struct RpcPdu {
    uint8_t ptype = PN_RPC_REQUEST;
    uint8_t flags1 = PN_RPC_IDEMPOT;
    bool little = true;
    UUID_T object = kRpcObjReq;
    UUID_T ifId = kRpcIfPnio;
    UUID_T actId = rpcAct(1);
    uint32_t serverBoot = 0;
    uint32_t ifVers = 1;
    uint32_t seq = 0;
    uint16_t opnum = 0;
    uint16_t fragnum = 0;
    uint16_t serial = 0;
    RpcBytes body;
    int len = -1;   // the len field, when it is to lie

    RpcBytes bytes() const
    {
        RpcWr w{little, {}};
        w.u8(PN_RPC_VER);
        w.u8(ptype);
        w.u8(flags1);
        w.u8(0);
        w.u8(little ? 0x10 : 0x00);
        w.u8(0);
        w.u8(0);
        w.u8(static_cast<uint8_t>(serial >> 8));
        w.uuid(object);
        w.uuid(ifId);
        w.uuid(actId);
        w.u32(serverBoot);
        w.u32(ifVers);
        w.u32(seq);
        w.u16(opnum);
        w.u16(0xFFFF);
        w.u16(0xFFFF);
        w.u16(static_cast<uint16_t>(len < 0 ? body.size() : static_cast<size_t>(len)));
        w.u16(fragnum);
        w.u8(0);
        w.u8(static_cast<uint8_t>(serial));
        w.raw(body);
        return w.b;
    }
};

// NDR header of a request and its data.
inline RpcBytes rpcNdrReq(bool little, uint32_t amax, const RpcBytes& data, int alen = -1)
{
    RpcWr w{little, {}};
    const uint32_t n = alen < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(alen);
    w.u32(amax);
    w.u32(n);
    w.u32(amax);
    w.u32(0);
    w.u32(n);
    w.raw(data);
    return w.b;
}

// NDR header of a response: the status as one 32-bit number (errorCode most
// significant), the lengths, then the data.
inline RpcBytes rpcNdrResp(bool little, uint32_t status, uint32_t dataLen, uint32_t maxCount, const RpcBytes& data)
{
    RpcWr w{little, {}};
    w.u32(status);
    w.u32(dataLen);
    w.u32(maxCount);
    w.u32(0);
    w.u32(dataLen);
    w.raw(data);
    return w.b;
}

// The 24-byte body of a REJECT or FAULT.
inline RpcBytes rpcFaultBody(bool little, uint32_t status, uint32_t maxCount)
{
    RpcWr w{little, {}};
    w.u32(status);
    w.u32(4);
    w.u32(maxCount);
    w.u32(0);
    w.u32(4);
    w.u32(0);
    return w.b;
}

// A FACK body acknowledging serial.
inline RpcBytes rpcFackBody(bool little, uint16_t serial)
{
    RpcWr w{little, {}};
    w.u8(0);
    w.u8(0);
    w.u16(0);
    w.u32(1300);
    w.u32(1300);
    w.u16(serial);
    w.u16(0);
    w.u32(0);
    return w.b;
}

inline RpcBytes rpcPattern(size_t n, uint8_t seed = 0)
{
    RpcBytes d(n);
    for (size_t i = 0; i < n; i++) {
        d[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return d;
}

// The fields of a PDU the device sent, read back.
struct RpcSeen {
    RpcBytes raw;
    uint16_t srcPort = 0;
    bool little() const { return raw.size() > 4 && (raw[4] & 0x10) != 0; }
    uint32_t rd(size_t off, int n) const
    {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) {
            const uint8_t byte = raw.at(off + static_cast<size_t>(little() ? n - 1 - i : i));
            v = (v << 8) | byte;
        }
        return v;
    }
    uint8_t ptype() const { return raw.at(1); }
    uint8_t flags1() const { return raw.at(2); }
    uint32_t seq() const { return rd(64, 4); }
    uint16_t opnum() const { return static_cast<uint16_t>(rd(68, 2)); }
    uint16_t len() const { return static_cast<uint16_t>(rd(74, 2)); }
    uint16_t fragnum() const { return static_cast<uint16_t>(rd(76, 2)); }
    uint16_t serial() const { return static_cast<uint16_t>((raw.at(7) << 8) | raw.at(79)); }
    RpcBytes body() const { return RpcBytes(raw.begin() + 80, raw.end()); }
    RpcBytes act() const { return RpcBytes(raw.begin() + 40, raw.begin() + 56); }
};

// The controller: UDP sockets at 10.77.0.2 in a network namespace of their
// own, reached from the device at 10.77.0.1 over the test's veth pair.
class PnTestRpcPeer {
public:
    static constexpr const char* kIp = "10.77.0.2";
    static constexpr const char* kDevIp = "10.77.0.1";

    // After the stack has set up its address (it flushes eth1): moves peer1
    // out and opens one socket per port.
    void up(std::initializer_list<uint16_t> ports)
    {
        std::promise<pid_t> tidReady;
        std::promise<void> moved;
        std::promise<std::vector<int>> socks;
        std::vector<uint16_t> want(ports);
        std::thread t([&] {
            // Only this thread moves; its sockets keep the namespace alive.
            if (unshare(CLONE_NEWNET) != 0) {
                tidReady.set_value(-1);
                return;
            }
            tidReady.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
            moved.get_future().wait();
            (void)oxel_testRun({"ip", "link", "set", "lo", "up"});
            (void)oxel_testRun({"ip", "addr", "add", std::string(kIp) + "/24", "dev", "peer1"});
            (void)oxel_testRun({"ip", "link", "set", "peer1", "up"});
            std::vector<int> fds;
            for (uint16_t p : want) {
                const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                struct sockaddr_in sa = OxelTestUdpPeer::addr(kIp, p);
                if (bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) != 0) {
                    close(fd);
                    fds.push_back(-1);
                } else {
                    fds.push_back(fd);
                }
            }
            socks.set_value(fds);
        });
        const pid_t tid = tidReady.get_future().get();
        ASSERT_GT(tid, 0);
        ASSERT_EQ(oxel_testRun({"ip", "link", "set", "peer1", "netns", std::to_string(tid)}).status, 0);
        moved.set_value();
        mFds = socks.get_future().get();
        t.join();
        for (int fd : mFds) {
            ASSERT_GE(fd, 0);
        }
        ASSERT_EQ(oxel_testRun({"ip", "addr", "add", std::string(kDevIp) + "/24", "dev", "eth1"}).status, 0);
    }
    ~PnTestRpcPeer()
    {
        for (int fd : mFds) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    void send(const RpcBytes& pdu, uint16_t port = PN_RPC_SRV_PORT, size_t sock = 0) const
    {
        struct sockaddr_in sa = OxelTestUdpPeer::addr(kDevIp, port);
        ASSERT_EQ(sendto(mFds.at(sock), pdu.data(), pdu.size(), 0, reinterpret_cast<struct sockaddr*>(&sa),
                         sizeof(sa)),
                  static_cast<ssize_t>(pdu.size()));
    }
    // One datagram that has arrived, if any.
    bool recv(RpcSeen* pSeen, size_t sock = 0) const
    {
        uint8_t buf[65536];
        struct sockaddr_in from {};
        socklen_t lenFrom = sizeof(from);
        const ssize_t n = recvfrom(mFds.at(sock), buf, sizeof(buf), MSG_DONTWAIT,
                                   reinterpret_cast<struct sockaddr*>(&from), &lenFrom);
        if (n < 0) {
            return false;
        }
        pSeen->raw.assign(buf, buf + n);
        pSeen->srcPort = ntohs(from.sin_port);
        return true;
    }
    uint16_t port(size_t sock = 0) const
    {
        struct sockaddr_in sa {};
        socklen_t len = sizeof(sa);
        getsockname(mFds.at(sock), reinterpret_cast<struct sockaddr*>(&sa), &len);
        return ntohs(sa.sin_port);
    }

private:
    std::vector<int> mFds;
};

constexpr uint32_t kRpcPeerIp = (10u << 24) | (77u << 16) | 2u;
constexpr uint32_t kRpcDevIp = (10u << 24) | (77u << 16) | 1u;

// ---------------------------------------------------------------------------
// One stack instance on a fake Ethernet adapter with its real RPC sockets,
// a clock the test moves, and stand-in hooks of the context manager that
// record what reaches them and answer as the test says.
#include "oxel_inst.h"
#include "oxel_net.h"
#include "oxel_target.h"
#include "oxel_timer.h"
#include "pn_ctx.h"
#include "pn_oxel.h"
#include "pn_pnio.h"
#include "pn_test_cm.h"
#include "pn_test_eth.h"
#include "pn_test_instance.h"

#include <atomic>
#include <chrono>
#include <functional>

// Collects what the controller got, until `want` datagrams or ms of real
// time; with flgPoll the device's socket poll runs here (no main loop does).
inline std::vector<RpcSeen> rpcPump(const PnTestRpcPeer& peer, size_t want, int ms, size_t sock = 0,
                                    bool flgPoll = true)
{
    std::vector<RpcSeen> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        if (flgPoll) {
            oxel_netLoop();
        }
        RpcSeen s;
        while (peer.recv(&s, sock)) {
            out.push_back(s);
        }
        if (out.size() >= want || std::chrono::steady_clock::now() > end) {
            return out;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// The used sessions of activity rpcAct(actN), in table order.
inline std::vector<RPC_SESSION_INFO_T*> rpcSessionsOf(PN_INSTANCE_T* pPnio, uint8_t actN)
{
    const UUID_T act = rpcAct(actN);
    std::vector<RPC_SESSION_INFO_T*> v;
    for (unsigned i = 0; i < pPnio->pCfg->numRpcSessions; i++) {
        RPC_SESSION_INFO_T* p = &pPnio->rpc.pSessionsArray[i];
        // Stored as received: in the client's byte order.
        if (p->used == OXEL_TRUE && PN_utilUuidCmp(&act, OXEL_ENDIAN_LITTLE, &p->activityUUID, p->endian) == OXEL_TRUE) {
            v.push_back(p);
        }
    }
    return v;
}

// The used session of activity rpcAct(actN), if any.
inline RPC_SESSION_INFO_T* rpcSessionOf(PN_INSTANCE_T* pPnio, uint8_t actN)
{
    const std::vector<RPC_SESSION_INFO_T*> v = rpcSessionsOf(pPnio, actN);
    return v.empty() ? nullptr : v.front();
}

struct RpcServCall {
    uint8_t op;
    RpcBytes data;
    RPC_SESSION_INFO_T* pSes;
    bool response;        // the answer to the device's own call
    UUID_T rspAct;
    OAL_UDP_ADDR_T addr;
};

struct RpcTestState {
    std::atomic<OXEL_TIMESTAMP_T> now{1000};
    std::vector<RpcServCall> calls;
    // The answer of the context manager: data length (0xFFFF: later), status, result.
    uint16_t len = 0;
    ERROR_STATUS_T status{};
    IOD_STATUS_T res = IOD_OK;
    std::function<void(RPC_SESSION_INFO_T*)> inServ;
    std::vector<std::pair<AR_T*, uint16_t>> applReady;
    IOD_STATUS_T applReadyRes = IOD_OK;
};

inline RpcTestState& rpcTest()
{
    static RpcTestState s;
    return s;
}

inline OXEL_TIMESTAMP_T rpcTestNow()
{
    return rpcTest().now.load();
}

inline IOD_STATUS_T rpcTestServ(PN_INSTANCE_T*, uint8_t op, RPC_SESSION_INFO_T* pSes, const uint8_t* pIn,
                                uint16_t inLen, uint8_t* pOut, uint16_t* pOutLen, ERROR_STATUS_T* pStatus)
{
    RpcTestState& t = rpcTest();
    t.calls.push_back({op, RpcBytes(pIn, pIn + inLen), pSes, pOutLen == nullptr, pSes->rspActivityUUID, pSes->netAddr});
    *pStatus = t.status;
    if (pOutLen != nullptr) {
        *pOutLen = t.len;
        if (t.len != 0 && t.len != PN_LEN_SEND_NO_RESPONSE && t.len <= PN_cfg.sizeRpcFragMaxReqLen) {
            const RpcBytes data = rpcPattern(t.len);
            std::memcpy(pOut, data.data(), data.size());
        }
    }
    if (t.inServ) {
        t.inServ(pSes);
    }
    return t.res;
}

inline IOD_STATUS_T rpcTestApplReady(PN_INSTANCE_T*, AR_T* pAR, uint16_t type, uint16_t)
{
    rpcTest().applReady.emplace_back(pAR, type);
    return rpcTest().applReadyRes;
}

class PnRpcTest : public testing::Test {
protected:
    void SetUp() override
    {
        rpcTest().now.store(1000);
        rpcTest().calls.clear();
        PnTestInstance inst;
        ASSERT_EQ(pnTestInstanceUp(&inst), OXEL_OK);
        oxel_targetTimestampHookSet(rpcTestNow);
        mpHandle = inst.pHandle;
        mpPnio = inst.pPnio;
    }
    void TearDown() override
    {
        EXPECT_TRUE(oxel_testThreadsStop());
        CM_testServReqHookSet(nullptr);
        IOD_testApplReadyHookSet(nullptr);
        oxel_targetTimestampHookSet(nullptr);
    }

    // The stack, then the controller on its side of the veth.
    void create(bool flgFrag = true)
    {
        PN_cfg.flgRpcFragSupport = flgFrag ? OXEL_TRUE : OXEL_FALSE;
        ASSERT_EQ(PN_new(mpPnio, nullptr), OXEL_OK);
        CM_testServReqHookSet(rpcTestServ);
        IOD_testApplReadyHookSet(rpcTestApplReady);
        mPeer.up({PN_RPC_SRV_PORT, 40000});
        (void)PnTestEth::sent();
    }

    // Lets the device's socket poll take what has arrived and collects what
    // the controller got, until `want` datagrams or ms of real time.
    std::vector<RpcSeen> pump(size_t want = 1, int ms = 500, size_t sock = 0)
    {
        return rpcPump(mPeer, want, ms, sock);
    }
    std::vector<RpcSeen> xchg(const RpcBytes& pdu, size_t want = 1, uint16_t port = PN_RPC_SRV_PORT, size_t sock = 0)
    {
        mPeer.send(pdu, port, sock);
        return pump(want, 500, sock);
    }
    // The clock moves on, the main loop's timers and the RPC upkeep run.
    std::vector<RpcSeen> after(OXEL_TIMESTAMP_T ms, size_t want = 0)
    {
        rpcTest().now.fetch_add(ms);
        oxel_timerRunSoft();
        PN_rpcLoop(mpPnio, rpcTest().now.load());
        return pump(want, want == 0 ? 20 : 500);
    }
    // A datagram that must get no answer, shown by the answer to a PING
    // right behind it (the device reads its socket in order).
    void expectNothingFor(const RpcBytes& pdu, const char* name, uint16_t port = PN_RPC_SRV_PORT)
    {
        mPeer.send(pdu, port);
        RpcPdu ping;
        ping.ptype = PN_RPC_PING;
        ping.actId = rpcAct(0xEE);
        const auto got = xchg(ping.bytes(), 1, port);
        ASSERT_EQ(got.size(), 1u) << name;
        EXPECT_EQ(got[0].ptype(), PN_RPC_NOCALL) << name;
    }
    RPC_SESSION_INFO_T* sessionOf(uint8_t actN) { return rpcSessionOf(mpPnio, actN); }

    OXEL_PNIO_T* mpHandle = nullptr;
    PN_INSTANCE_T* mpPnio = nullptr;
    PnTestRpcPeer mPeer;
};

// A request of the PROFINET interface with its NDR header.
inline RpcPdu rpcReq(bool little, uint16_t opnum, uint32_t seq, const RpcBytes& data, uint8_t act = 1,
                     uint32_t amax = 4096)
{
    RpcPdu p;
    p.little = little;
    p.opnum = opnum;
    p.seq = seq;
    p.actId = rpcAct(act);
    p.body = rpcNdrReq(little, amax, data);
    return p;
}

// An answer as the device must write it: its header fields from the session.
inline RpcPdu rpcAnswer(bool little, uint8_t ptype, const RpcPdu& req, const RpcBytes& body,
                        uint8_t flags1 = PN_RPC_LASTFRAG | PN_RPC_NOFACK)
{
    RpcPdu a;
    a.ptype = ptype;
    a.flags1 = flags1;
    a.little = little;
    a.object = rpcObjectOf(req.object);
    a.ifId = kRpcIfPnio;
    a.actId = req.actId;
    a.serverBoot = 1;   // the clock stood at 1 s at start-up
    a.seq = req.seq;
    a.opnum = req.opnum;
    a.body = body;
    return a;
}
