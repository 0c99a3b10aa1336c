// DCP over the frame dispatcher and a fake Ethernet adapter: Identify, Get
// and Set as a controller sends them, the answers as bytes on the wire.
#include "pn_includes.h"
#include "oxel_cm.h"
#include "oxel_inst.h"
#include "oxel_mi_eth.h"
#include "oxel_net.h"
#include "oxel_target.h"
#include "oxel_timer.h"
#include "oxel_pnio_firewall.h"
#include "pn_dcp.h"
#include "pn_fsu.h"
#include "pn_lmpm.h"
#include "pn_oxel.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"

#include "pn_test_instance.h"
#include "oxel_test_support.h"
#include "oxel_board.h"

#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// kCtrlMac is the controller in most tests. kOtherMac stands for a second station that has to be
// turned away while the first one is being served. kMcMac is the multicast address that Identify
// requests go to; a Get or Set sent there must have no effect.
const uint8_t kCtrlMac[6] = {0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03};
const uint8_t kOtherMac[6] = {0x00, 0x0E, 0xCF, 0x09, 0x09, 0x09};
const uint8_t kMcMac[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};

// The clock the stack sees through fakeNow. It moves only when a test adds to it, so delays of
// many seconds cost no real time and a limit can be hit to the millisecond.
std::atomic<OXEL_TIMESTAMP_T> gNow{1000};
OXEL_TIMESTAMP_T fakeNow()
{
    return gNow.load();
}

// One recorded callback, copied by value so that a test can look at it after the request is over.
// For the two station name callbacks name holds the text and u2 the flag from data[2], while u0,
// u1 and u3 stay 0; other callbacks fill u0 to u3 and leave name empty.
struct CbCall {
    IOD_CALLBACK_ID_T id;
    std::string name;
    uint32_t u0;
    uint32_t u1;
    uint32_t u2;
    uint32_t u3;
};
std::vector<CbCall> gCalls;
// What recordCb answers per callback id. An id without an entry gets IOD_OK, so a test lists only
// the callbacks in which the application refuses or takes over.
std::map<IOD_CALLBACK_ID_T, IOD_STATUS_T> gCbResult;
// Run inside a callback, to show what a nested request meets.
std::function<void()> gInCb;

// Plays the application. The call is recorded first, then the nested action runs, then the result
// is looked up, so a callback that is refused still shows up in gCalls and in the right order.
IOD_STATUS_T recordCb(PN_INSTANCE_T*, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* pData)
{
    CbCall c{id, "", 0, 0, 0, 0};
    if (pData != nullptr) {
        if (id == IOD_CB_STATION_NAME || id == IOD_CB_STATION_NAME_VERIFY) {
            // The name comes as a pointer in data[0] and a length in data[1]. It is copied by that
            // length, without counting on a terminating zero.
            c.name.assign(reinterpret_cast<const char*>(pData->data[0].pcu8), pData->data[1].u32);
            c.u2 = pData->data[2].boolVal;
        } else {
            c.u0 = pData->data[0].u32;
            c.u1 = pData->data[1].u32;
            c.u2 = pData->data[2].u32;
            c.u3 = pData->data[3].u32;
        }
    }
    gCalls.push_back(c);
    // Runs only for the name verify callback, in the middle of a Set. A nested name Set has to be
    // turned away before it reaches its own verify, or it would come back here and recurse.
    if (gInCb && id == IOD_CB_STATION_NAME_VERIFY) {
        gInCb();
    }
    const auto it = gCbResult.find(id);
    return (it == gCbResult.end()) ? IOD_OK : it->second;
}

// Appends the low 16 bits, high byte first, as the wire wants them; anything above 16 bits is
// dropped.
void put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// A request block: option, suboption, length, value, pad byte.
Bytes block(uint8_t opt, uint8_t sub, const Bytes& value)
{
    // The length field counts the value alone, not the pad byte that brings the block to an even
    // size. A name of 5 bytes gives length 5 and a block of 4 + 5 + 1 = 10 bytes.
    Bytes b = {opt, sub};
    put16(b, static_cast<uint32_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
    if ((value.size() & 1) != 0) {
        b.push_back(0);
    }
    return b;
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// A Set block: BlockQualifier, then the value.
Bytes setBlock(uint8_t opt, uint8_t sub, uint16_t qual, const Bytes& value)
{
    // The qualifier belongs to the value, so block() counts it in the length: "plc-7" gives length
    // 7 and, with the pad byte, a block of 12 bytes.
    Bytes v;
    put16(v, qual);
    v.insert(v.end(), value.begin(), value.end());
    return block(opt, sub, v);
}

Bytes ipValue(uint32_t ip, uint32_t nm, uint32_t gw)
{
    Bytes v;
    // Address, netmask and gateway go out as 12 bytes with the top byte first, whatever the byte
    // order of the host. That matches ip4(), which puts the first octet into the top byte.
    for (uint32_t x : {ip, nm, gw}) {
        v.insert(v.end(), {static_cast<uint8_t>(x >> 24), static_cast<uint8_t>(x >> 16), static_cast<uint8_t>(x >> 8),
                           static_cast<uint8_t>(x)});
    }
    return v;
}

// DCP data: header with DCPDataLength of the blocks (or lenOverride), blocks.
Bytes dcp(uint8_t service, const Bytes& blocks, uint16_t delay = 1, int lenOverride = -1)
{
    // The ten header bytes: service, type 0 for a request, the fixed Xid 0x12345678 that answer()
    // expects back, then the delay factor and DCPDataLength. A negative lenOverride means the true
    // size of the blocks, so a test can also claim a length of 0.
    Bytes d = {service, 0x00, 0x12, 0x34, 0x56, 0x78};
    put16(d, delay);
    put16(d, lenOverride < 0 ? static_cast<uint32_t>(blocks.size()) : static_cast<uint32_t>(lenOverride));
    d.insert(d.end(), blocks.begin(), blocks.end());
    return d;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// An untagged frame to the device, padded to the Ethernet minimum.
Bytes frame(uint16_t id, const Bytes& data, const uint8_t* pSrc = kCtrlMac, const uint8_t* pDst = PnTestEth::kMac)
{
    // The 60 bytes are the 64 of the Ethernet minimum without the checksum. DCP data starts at
    // offset 16, and short requests end in zero bytes that DCPDataLength does not cover.
    Bytes f(pDst, pDst + 6);
    f.insert(f.end(), pSrc, pSrc + 6);
    f.insert(f.end(), {0x88, 0x92});
    put16(f, id);
    f.insert(f.end(), data.begin(), data.end());
    while (f.size() < 60) {
        f.push_back(0);
    }
    return f;
}

// A response block as the device writes it.
Bytes rsp(uint8_t opt, uint8_t sub, uint16_t info, const Bytes& value)
{
    Bytes b = {opt, sub};
    // In answers the length also counts the two BlockInfo bytes. The vendor name of 9 bytes gives
    // length 11 and a block of 4 + 11 + 1 = 16 bytes. Adding 2 keeps the parity, so testing
    // value.size() is enough for the pad byte.
    put16(b, static_cast<uint32_t>(value.size() + 2));
    put16(b, info);
    b.insert(b.end(), value.begin(), value.end());
    if ((value.size() & 1) != 0) {
        b.push_back(0);
    }
    return b;
}

Bytes result(uint8_t opt, uint8_t sub, uint8_t err)
{
    // The length of 3 covers the option, the suboption and the error of the block being answered;
    // the last zero is the pad byte. Each such block is therefore 8 bytes long.
    return {0x05, 0x04, 0x00, 0x03, opt, sub, err, 0x00};
}

// The whole answer frame the device sends to kCtrlMac.
Bytes answer(uint16_t idFrame, uint8_t service, const Bytes& blocks, const uint8_t* pDst = kCtrlMac)
{
    // Everything before the blocks takes 30 bytes: 12 for the addresses, 4 for the tag, 2 for the
    // EtherType, 2 for the FrameID and 10 for the DCP header. Tests that cut a block out of an
    // answer use this offset. No padding is added, so even an answer without blocks is expected at
    // exactly 30 bytes.
    Bytes f(pDst, pDst + 6);
    f.insert(f.end(), PnTestEth::kMac, PnTestEth::kMac + 6);
    f.insert(f.end(), {0x81, 0x00, 0x00, 0x00, 0x88, 0x92});
    put16(f, idFrame);
    f.insert(f.end(), {service, 0x01, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00});
    put16(f, static_cast<uint32_t>(blocks.size()));
    f.insert(f.end(), blocks.begin(), blocks.end());
    return f;
}

// Fifteen pairs of option and suboption in the order the device reports them. The order matters
// twice: an Identify filter on this list must follow it, and the test with factory reset disabled
// cuts out the pair 5, 5 by its offset.
const Bytes kOptions = {1, 1, 1, 2, 2, 1, 2, 2, 2, 3, 2, 4, 2, 5, 2, 6, 5, 1, 5, 2, 5, 3, 5, 5, 5, 6, 6, 1, 0xFF, 0xFF};

Bytes rspName(const std::string& n) { return rsp(2, 2, 0, text(n)); }
Bytes rspIp(uint16_t info, const Bytes& v) { return rsp(1, 2, info, v); }
const Bytes kRspIp0 = rsp(1, 2, 0, Bytes(12, 0));
const Bytes kRspDevId = rsp(2, 3, 0, {0xFE, 0xED, 0x00, 0x01});
const Bytes kRspVendor = rsp(2, 1, 0, text("Yelt GmbH"));
// Built from kOptions, so it has to stay below it: objects of one source file are initialised in
// the order of their definitions.
const Bytes kRspOptions = rsp(2, 5, 0, kOptions);
const Bytes kRspRole = rsp(2, 4, 0, {0x01, 0x00});

constexpr uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// Starting up is split in two: SetUp prepares the instance, and create() starts the stack on it. A
// test that needs another PN_cfg setting or other start-up variables changes them between the two,
// since later changes would come after they have been read.
class PnDcp : public testing::Test {
protected:
    void SetUp() override
    {
        // These are file-scope objects and outlive a test, so each test has to start by clearing
        // them. For gInCb it matters most: its lambda may hold references to locals of the test
        // before.
        gCalls.clear();
        gCbResult.clear();
        gInCb = nullptr;
        gNow.store(1000);
        // Set before the instance comes up, so that what is timed during bring-up already runs on
        // the fake clock.
        oxel_targetTimestampHookSet(fakeNow);
        PnTestInstance inst;
        // A fatal failure here makes GoogleTest skip the test body, so no test runs with a null
        // mpPnio; TearDown still runs and takes the clock hook out again.
        ASSERT_EQ(pnTestInstanceUp(&inst), OXEL_OK);
        mpPnio = inst.pPnio;
    }
    void TearDown() override { oxel_targetTimestampHookSet(nullptr); }

    void create()
    {
        ASSERT_EQ(PN_new(mpPnio, recordCb), OXEL_OK);
        (void)PnTestEth::sent();
        // Frames and callbacks of the start-up itself are thrown away, so tests can count from
        // zero and use gCalls[0] for the first callback of their own request.
        gCalls.clear();
    }

    // Feeds one frame straight into the frame dispatcher, past the receive thread and its filters.
    // The buffer is taken and given back here, and the frame must fit into one buffer. A failed
    // ASSERT leaves only this helper, not the test that called it.
    void rx(const Bytes& f)
    {
        OXEL_BUFFER_T* p = nullptr;
        ASSERT_EQ(oxel_ethGetNetBuf(&p), OXEL_OK);
        memcpy(p->ptrData, f.data(), f.size());
        p->dataLen = static_cast<uint16_t>(f.size());
        (void)LM_handleNonCyclic(mpPnio, p);
        (void)oxel_queueReleaseBuf(&p);
    }

    // Lets the clock run and the main loop's timers fire.
    std::vector<Bytes> after(OXEL_TIMESTAMP_T ms)
    {
        // The clock jumps by the full time first and the timers are looked at once afterwards. A
        // test that wants to know when something happened therefore has to advance in small steps.
        gNow.fetch_add(ms);
        oxel_timerRunSoft();
        return PnTestEth::sent();
    }

    std::vector<Bytes> identify(const Bytes& blocks, uint16_t delay = 1)
    {
        // An Identify is answered from a timer, not from within the receive call. With the default
        // delay factor of 1 the wait is 1 ms, which after(1) covers; with a larger factor this
        // helper may come back empty although an answer is pending.
        rx(frame(0xFEFE, dcp(DCP_IDENTIFY_REQ, blocks, delay), kCtrlMac, kMcMac));
        return after(1);
    }

    // An Identify as the driver hands it over: the receive thread's
    // handlers (the identify name filter among them), then the main loop's
    // receive queue.
    std::vector<Bytes> identifyOnWire(const Bytes& blocks)
    {
        const Bytes f = frame(0xFEFE, dcp(DCP_IDENTIFY_REQ, blocks), kCtrlMac, kMcMac);
        OXEL_BUFFER_T* p = nullptr;
        // EXPECT with a null check takes the place of ASSERT, because ASSERT returns without a
        // value and so cannot be used in a function that returns one.
        EXPECT_EQ(oxel_ethGetNetBuf(&p), OXEL_OK);
        if (p == nullptr) {
            return {};
        }
        memcpy(p->ptrData, f.data(), f.size());
        p->dataLen = static_cast<uint16_t>(f.size());
        oxel_miEthRecv(PnTestEth::pMa, 0, &p);
        (void)oxel_queueReleaseBuf(&p);
        // The queue must be worked off before the clock moves: DCP sees the request only here, and
        // only then can the delay of its answer start.
        oxel_miEthLoop();
        return after(1);
    }

    std::vector<Bytes> ucr(uint8_t service, const Bytes& blocks, const uint8_t* pSrc = kCtrlMac)
    {
        // Get and Set are answered within the receive call, so the answer is collected without
        // moving the clock. The time therefore stands still between requests unless a test
        // advances it, which matters for the hold time.
        rx(frame(0xFEFD, dcp(service, blocks, 0), pSrc));
        return PnTestEth::sent();
    }

    void nameSet(const std::string& n)
    {
        // Goes through the device API instead of DCP, so it neither depends on the hold time nor
        // starts it. Tests that count frames empty the sent list afterwards.
        ASSERT_EQ(PN_devSetDeviceName(mpPnio, n.data(), static_cast<uint32_t>(n.size()), OXEL_TRUE, OXEL_FALSE), IOD_OK);
    }

    PN_INSTANCE_T* mpPnio = nullptr;
};

// Without a name or an address set, both blocks are still there: the name with no text after
// BlockInfo, the address as twelve zero bytes.
TEST_F(PnDcp, IdentifyAllIsAnsweredWithTheMandatoryBlocksInOrder)
{
    create();
    const auto out = identify(block(0xFF, 0xFF, {}));
    ASSERT_EQ(out.size(), 1u);
    // Golden bytes: tagged with TCI 0, FrameID 0xFEFF, Xid copied, delay 0.
    const Bytes golden = {
        0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03, 0x02, 0x00, 0x5E, 0x10, 0x20, 0x30, 0x81, 0x00, 0x00, 0x00, 0x88, 0x92,
        0xFE, 0xFF, 0x05, 0x01, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x5E,
        0x02, 0x02, 0x00, 0x02, 0x00, 0x00,
        0x01, 0x02, 0x00, 0x0E, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x02, 0x03, 0x00, 0x06, 0x00, 0x00, 0xFE, 0xED, 0x00, 0x01,
        0x02, 0x01, 0x00, 0x0B, 0x00, 0x00, 'Y', 'e', 'l', 't', ' ', 'G', 'm', 'b', 'H', 0x00,
        0x02, 0x05, 0x00, 0x20, 0x00, 0x00, 1, 1, 1, 2, 2, 1, 2, 2, 2, 3, 2, 4, 2, 5, 2, 6, 5, 1, 5, 2, 5, 3, 5, 5, 5, 6,
        6, 1, 0xFF, 0xFF,
        0x02, 0x04, 0x00, 0x04, 0x00, 0x00, 0x01, 0x00,
    };
    // The frame is spelled out by hand, which also pins down what answer() and rsp() assume
    // elsewhere. Its length field 0x5E is 94, the sum of the blocks: 6 + 18 + 10 + 16 + 36 + 8.
    EXPECT_EQ(out[0], golden);
}

// Every filter block of an Identify has to match, or the device stays silent. Matched options come
// first in the order of the request, and the mandatory blocks not yet given follow in their fixed
// order.
TEST_F(PnDcp, IdentifyFiltersDecideAndMatchedOptionsLeadTheAnswer)
{
    create();
    nameSet("plc-1");
    PnTestEth::sent();
    const Bytes mac(PnTestEth::kMac, PnTestEth::kMac + 6);
    struct Case {
        const char* name;
        Bytes blocks;
        bool answered;
        Bytes lead;  // the answer's blocks before the remaining mandatory ones
    };
    // Values must match in length too: the right MAC with one byte more or less finds nothing. The
    // address filter of twelve zeros matches because no address is set. An options filter may
    // leave entries out, as 1,1 2,2 5,5 does, but not swap them, and the answer carries the full
    // list all the same.
    const Case cases[] = {
        {"name", block(2, 2, text("plc-1")), true, rspName("plc-1")},
        {"name and device id", cat({block(2, 2, text("plc-1")), block(2, 3, {0xFE, 0xED, 0x00, 0x01})}), true,
         cat({rspName("plc-1"), kRspDevId})},
        {"other name", block(2, 2, text("plc-2")), false, {}},
        {"name is case-sensitive", block(2, 2, text("PLC-1")), false, {}},
        {"name prefix", block(2, 2, text("plc-")), false, {}},
        {"mac", block(1, 1, mac), true, rsp(1, 1, 0, mac)},
        {"mac with a seventh byte", block(1, 1, cat({mac, {0x00}})), false, {}},
        {"mac of five bytes", block(1, 1, Bytes(mac.begin(), mac.begin() + 5)), false, {}},
        {"ip", block(1, 2, Bytes(12, 0)), true, kRspIp0},
        {"ip of eight bytes", block(1, 2, Bytes(8, 0)), false, {}},
        {"vendor", block(2, 1, text("Yelt GmbH")), true, kRspVendor},
        {"role", block(2, 4, {0x01, 0x00}), true, kRspRole},
        {"controller role", block(2, 4, {0x02, 0x00}), false, {}},
        {"options empty", block(2, 5, {}), true, kRspOptions},
        {"options subset in order", block(2, 5, {1, 1, 2, 2, 5, 5}), true, kRspOptions},
        {"options out of order", block(2, 5, {2, 2, 1, 1}), false, {}},
        {"option not supported", block(2, 5, {7, 1}), false, {}},
        {"initiative equal", block(6, 1, {0x00, 0x00}), true, rsp(6, 1, 0, {0x00, 0x00})},
        {"initiative other", block(6, 1, {0x00, 0x01}), false, {}},
        {"initiative of one byte", block(6, 1, {0x00}), false, {}},
        {"alias without a neighbour", block(2, 6, text("port-001.plc-2")), false, {}},
        {"unknown option", block(7, 1, {1, 2}), false, {}},
        {"filter then all", cat({block(2, 4, {0x01, 0x00}), block(0xFF, 0xFF, {})}), true, kRspRole},
    };
    for (const Case& c : cases) {
        const auto out = identify(c.blocks);
        if (!c.answered) {
            EXPECT_TRUE(out.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << c.name;
        // Expected blocks are the lead plus each mandatory block it does not contain. For the role
        // filter that is role, then name, address, device id, vendor and options.
        Bytes blocks = c.lead;
        const std::vector<std::pair<uint16_t, Bytes>> mandatory = {
            {PN_DCP_OPT_NAME, rspName("plc-1")}, {PN_DCP_OPT_IP_PARAM, kRspIp0}, {PN_DCP_OPT_DEVICE_ID, kRspDevId},
            {PN_DCP_OPT_VENDOR, kRspVendor},     {PN_DCP_OPT_OPTIONS, kRspOptions}, {PN_DCP_OPT_ROLE, kRspRole}};
        for (const auto& [id, b] : mandatory) {
            // The lead holds the matched options' blocks; the rest follow.
            bool lead = false;
            // Walks the lead block by block. The pad byte is not in the length and has to be
            // stepped over: the name block for "plc-1" has length 7, so the next block starts at 4
            // + 7 + 1 = 12.
            for (size_t ofs = 0; ofs + 4 <= c.lead.size();) {
                lead = lead || ((c.lead[ofs] << 8 | c.lead[ofs + 1]) == id);
                const size_t n = static_cast<size_t>(c.lead[ofs + 2] << 8 | c.lead[ofs + 3]);
                ofs += 4 + n + (n & 1);
            }
            if (!lead) {
                blocks.insert(blocks.end(), b.begin(), b.end());
            }
        }
        EXPECT_EQ(out[0], answer(0xFEFF, DCP_IDENTIFY_REQ, blocks)) << c.name;
    }
}

// One fault anywhere drops the whole request, even when an earlier block is a good filter. In the
// case with the cut header a matching role block is followed by two bytes, too few for a block
// header of four.
TEST_F(PnDcp, MalformedIdentifyGetsNoAnswer)
{
    create();
    const Bytes all = block(0xFF, 0xFF, {});
    struct Case {
        const char* name;
        Bytes data;
        bool answered;
    };
    // The good case runs first and takes the same path as the rest, so the silence of the others
    // comes from their data and not from the way they are sent.
    const Case cases[] = {
        {"good", dcp(DCP_IDENTIFY_REQ, all), true},
        {"shorter than the header", Bytes{0x05, 0x00, 0x12, 0x34, 0x56, 0x78, 0x00, 0x01, 0x00}, false},
        {"DCPDataLength past the frame", dcp(DCP_IDENTIFY_REQ, all, 1, 400), false},
        {"no blocks", dcp(DCP_IDENTIFY_REQ, {}), false},
        {"block header cut", dcp(DCP_IDENTIFY_REQ, cat({block(2, 4, {1, 0}), Bytes{0xFF, 0xFF}})), false},
        {"block longer than DCPDataLength", dcp(DCP_IDENTIFY_REQ, Bytes{0x02, 0x02, 0x00, 0x20, 'a', 'b'}), false},
        {"response type", [] { Bytes d = dcp(DCP_IDENTIFY_REQ, block(0xFF, 0xFF, {})); d[1] = 1; return d; }(), false},
        {"hello of another station", dcp(DCP_HELLO_REQ, all), false},
        {"unknown service", dcp(0x09, all), false},
    };
    for (const Case& c : cases) {
        // Sent raw: no Ethernet padding, so the received length is the data's own.
        Bytes f(kMcMac, kMcMac + 6);
        f.insert(f.end(), kCtrlMac, kCtrlMac + 6);
        f.insert(f.end(), {0x88, 0x92, 0xFE, 0xFE});
        f.insert(f.end(), c.data.begin(), c.data.end());
        rx(f);
        EXPECT_EQ(after(1).size(), c.answered ? 1u : 0u) << c.name;
    }
    // Padding after DCPDataLength is normal Ethernet padding.
    rx(frame(0xFEFE, cat({dcp(DCP_IDENTIFY_REQ, all), Bytes(30, 0xEE)}), kCtrlMac, kMcMac));
    // The 30 bytes of 0xEE fill the frame to exactly 60 bytes. Read as blocks they would be
    // malformed, so an answer shows that parsing stops at DCPDataLength.
    EXPECT_EQ(after(1).size(), 1u);
}

// The wait is the number from the MAC modulo the factor, in steps of 10 ms, with the factor capped
// at 6400: 8240 mod 100 is 40, which gives 400 ms. This spreads out the answers of many devices to
// one search.
TEST_F(PnDcp, IdentifyWaitsTheDelayPickedByTheMacAndServesOneAtATime)
{
    create();
    // MAC ends 0x20 0x30: 8240. Factor 100: 40 x 10 ms; factor 7000 is 6400: 1840 x 10 ms;
    // factor 4120 divides it: 0 becomes 1 ms.
    struct Case {
        uint16_t factor;
        OXEL_TIMESTAMP_T ms;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{100, 400}, Case{7000, 18400}, Case{4120, 1}}) {
        rx(frame(0xFEFE, dcp(DCP_IDENTIFY_REQ, block(0xFF, 0xFF, {}), c.factor), kCtrlMac, kMcMac));
        // The clock stops one millisecond short, to show that nothing is sent early. The second
        // search then has factor 1 and would be due in the very same millisecond, so if it were
        // accepted it would show as a second frame or a wrong destination.
        if (c.ms > 1) {
            EXPECT_TRUE(after(c.ms - 1).empty()) << c.factor;
            // A second search while the answer waits is not answered.
            rx(frame(0xFEFE, dcp(DCP_IDENTIFY_REQ, block(0xFF, 0xFF, {}), 1), kOtherMac, kMcMac));
        }
        const auto out = after(1);
        ASSERT_EQ(out.size(), 1u) << c.factor;
        EXPECT_EQ(memcmp(out[0].data(), kCtrlMac, 6), 0);
        // Shows that the second search was dropped and not queued for later.
        EXPECT_TRUE(after(100).empty());
    }
}

// A Get is answered in the order of its ids, with an error block for each one that cannot be read.
// The all list differs from Identify: it includes the MAC and puts vendor before device id. A
// request without ids still gets an answer, made of the header alone.
TEST_F(PnDcp, GetAnswersEachIdOrTheAllList)
{
    create();
    nameSet("io");
    PnTestEth::sent();
    const Bytes mac(PnTestEth::kMac, PnTestEth::kMac + 6);
    struct Case {
        const char* name;
        Bytes ids;
        Bytes blocks;
    };
    const Case cases[] = {
        {"all", {0xFF, 0xFF}, cat({rspName("io"), rsp(1, 1, 0, mac), kRspIp0, kRspVendor, kRspDevId, kRspRole, kRspOptions})},
        {"ids before all are dropped", {0x02, 0x04, 0xFF, 0xFF},
         cat({rspName("io"), rsp(1, 1, 0, mac), kRspIp0, kRspVendor, kRspDevId, kRspRole, kRspOptions})},
        {"in request order", {0x02, 0x03, 0x02, 0x02}, cat({kRspDevId, rspName("io")})},
        {"unknown option", {0x05, 0x01}, result(5, 1, PN_DCP_ERR_OPT_UNSUPP)},
        {"unknown suboption", {0x01, 0x03}, result(1, 3, PN_DCP_ERR_SUB_UNSUPP)},
        {"alias outside an Identify", {0x02, 0x06}, rsp(2, 6, 0, {})},
        {"odd byte is not an id", {0x02, 0x04, 0x01}, kRspRole},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        const auto out = ucr(DCP_GET_REQ, c.ids);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0], answer(0xFEFD, DCP_GET_REQ, c.blocks)) << c.name;
    }
    // At most 15 ids: 20 ids get 15 answers.
    Bytes many;
    for (int i = 0; i < 20; i++) {
        many.insert(many.end(), {0x02, 0x04});
    }
    const auto out = ucr(DCP_GET_REQ, many);
    ASSERT_EQ(out.size(), 1u);
    // Each role block is 8 bytes long, so the frame is 30 + 15 * 8 = 150 bytes; the last five ids
    // leave no trace, not even an error block.
    EXPECT_EQ(out[0].size(), 30u + 15 * kRspRole.size());
}

TEST_F(PnDcp, AnswerThatDoesNotFitGetsTheResourceError)
{
    create();
    const std::string vendor(255, 'v');
    ASSERT_EQ(PN_devSetVendorName(mpPnio, vendor.data(), 255), IOD_OK);
    // Six vendor names (262 bytes each) fill 1518 - 30 bytes five times.
    Bytes ids;
    for (int i = 0; i < 6; i++) {
        ids.insert(ids.end(), {0x02, 0x01});
    }
    const auto out = ucr(DCP_GET_REQ, ids);
    ASSERT_EQ(out.size(), 1u);
    Bytes blocks;
    for (int i = 0; i < 5; i++) {
        const Bytes b = rsp(2, 1, 0, text(vendor));
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    // Five blocks make 30 + 5 * 262 = 1340 bytes, and a sixth would reach 1602, past the 1518 of a
    // frame. In its place comes an 8-byte error block, so the controller learns which id was left
    // out.
    const Bytes err = result(2, 1, PN_DCP_ERR_RESOURCE_ERR);
    blocks.insert(blocks.end(), err.begin(), err.end());
    EXPECT_EQ(out[0], answer(0xFEFD, DCP_GET_REQ, blocks));
    EXPECT_LE(out[0].size(), 1518u);
}

TEST_F(PnDcp, IdentifyAnswerStopsAddingBlocksBeforeTheFrameIsFull)
{
    create();
    const std::string vendor(255, 'v');
    // The longest shape the label rule allows here: three labels of 63 and one of 62 with three
    // dots make 254 bytes, and so a response block of 260.
    const std::string name = std::string(63, 'n') + "." + std::string(63, 'n') + "." + std::string(63, 'n') + "." +
                             std::string(62, 'n');
    ASSERT_EQ(name.size(), 254u);
    ASSERT_EQ(PN_devSetVendorName(mpPnio, vendor.data(), 255), IOD_OK);
    nameSet(name);
    PnTestEth::sent();
    // Five matching vendor filters: their answers and the name need more than a frame holds.
    Bytes blocks;
    for (int i = 0; i < 5; i++) {
        const Bytes b = block(2, 1, text(vendor));
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    const auto out = identify(blocks);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_LE(out[0].size(), 1518u);
    // The vendor blocks end at 1340 bytes and the name would bring the frame to 1600. Unlike a
    // Get, an Identify adds no error block. It also does not go on to smaller blocks such as the
    // role, which would still have fitted.
    Bytes want;
    for (int i = 0; i < 5; i++) {
        const Bytes b = rsp(2, 1, 0, text(vendor));
        want.insert(want.end(), b.begin(), b.end());
    }
    // The name (260 bytes) no longer fits: the answer ends before it.
    EXPECT_EQ(out[0], answer(0xFEFF, DCP_IDENTIFY_REQ, want));
}

// After a Get or Set only the same requester is served for 3 s. The clock starts at 1000, the
// second request restarts the hold at 3000, so the other station is refused at 5999 and served at
// 6001. Without the restart it would have been served from about 4000 on.
TEST_F(PnDcp, HoldTimeKeepsOneRequesterAndMulticastIsDropped)
{
    create();
    EXPECT_EQ(ucr(DCP_GET_REQ, {0x02, 0x04}).size(), 1u);
    EXPECT_TRUE(ucr(DCP_GET_REQ, {0x02, 0x04}, kOtherMac).empty());
    gNow.fetch_add(2000);
    // The same requester restarts the hold time.
    EXPECT_EQ(ucr(DCP_GET_REQ, {0x02, 0x04}).size(), 1u);
    gNow.fetch_add(2999);
    EXPECT_TRUE(ucr(DCP_GET_REQ, {0x02, 0x04}, kOtherMac).empty());
    gNow.fetch_add(2);
    EXPECT_EQ(ucr(DCP_GET_REQ, {0x02, 0x04}, kOtherMac).size(), 1u);
    // Lets the hold time of the other station run out first, so that the Set below can only be
    // dropped for its multicast destination.
    gNow.fetch_add(5000);
    rx(frame(0xFEFD, dcp(DCP_SET_REQ, setBlock(2, 2, 1, text("mc"))), kCtrlMac, kMcMac));
    EXPECT_TRUE(PnTestEth::sent().empty());
    EXPECT_EQ(pnTestVar(PN_OXEL_CM_VAR_STATION_NAME)->curSize, 0u);
}

// Each block of a Set gets its own result, in request order. Qualifier 1 asks for permanent
// storage, which shows as a cleared temporary flag of the address.
TEST_F(PnDcp, SetNameAndIpAnswersOneResultPerBlock)
{
    create();
    const uint32_t ip = ip4(192, 168, 7, 10);
    const uint32_t nm = ip4(255, 255, 255, 0);
    const auto out = ucr(DCP_SET_REQ, cat({setBlock(2, 2, 1, text("plc-7")), setBlock(1, 2, 1, ipValue(ip, nm, 0))}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], answer(0xFEFD, DCP_SET_REQ, cat({result(2, 2, 0), result(1, 2, 0)})));
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_STATION_NAME), "plc-7");
    uint32_t ipNow = 0;
    uint32_t nmNow = 0;
    uint32_t gwNow = 0;
    // Starts with the opposite of the expected value, so the check below fails if the call leaves
    // it untouched. Other tests preset addresses to 1 for the same reason.
    OXEL_BOOL_T temp = OXEL_TRUE;
    ASSERT_EQ(oxel_netIpGet(&ipNow, &nmNow, &gwNow, &temp), OXEL_OK);
    EXPECT_EQ(ipNow, ip);
    EXPECT_EQ(nmNow, nm);
    EXPECT_EQ(temp, OXEL_FALSE);
    EXPECT_EQ(mpPnio->dcp.idIpSrc, PN_DCP_IP_SRC_EXT);
    // Verify, stored, then the IP verify and set; the set says it came from DCP.
    std::vector<IOD_CALLBACK_ID_T> ids;
    for (const CbCall& c : gCalls) {
        ids.push_back(c.id);
    }
    EXPECT_EQ(ids, (std::vector<IOD_CALLBACK_ID_T>{IOD_CB_STATION_NAME_VERIFY, IOD_CB_STATION_NAME,
                                                   IOD_CB_NET_IP_SET_VERIFY, IOD_CB_NET_IP_SET}));
    EXPECT_EQ(gCalls[1].name, "plc-7");
    EXPECT_EQ(gCalls[1].u2, OXEL_TRUE);
    EXPECT_EQ(gCalls[2].u0, ip);
    EXPECT_EQ(gCalls[2].u3, OXEL_FALSE);

    // The Identify answer now shows the address with BlockInfo 1.
    gNow.fetch_add(5000);
    const auto id = identify(block(1, 2, ipValue(ip, nm, 0)));
    ASSERT_EQ(id.size(), 1u);
    const Bytes rIp = rspIp(1, ipValue(ip, nm, 0));
    // The blocks start at offset 30 and the matched address filter puts its block first, so these
    // 18 bytes are the address block.
    EXPECT_EQ(Bytes(id[0].begin() + 30, id[0].begin() + 30 + static_cast<long>(rIp.size())), rIp);
}

// Error codes tell the cases apart: an option the device does not know, a suboption it does not
// know or cannot write, and a value it cannot take. A failing block does not stop the others or
// undo an earlier one.
TEST_F(PnDcp, SetBlockErrors)
{
    create();
    const uint32_t nm = ip4(255, 255, 255, 0);
    struct Case {
        const char* name;
        Bytes blocks;
        Bytes results;
    };
    const Case cases[] = {
        {"ip of eight bytes", setBlock(1, 2, 1, Bytes(8, 0)), result(1, 2, PN_DCP_ERR_SUB_SET)},
        {"ip suboption 1", setBlock(1, 1, 1, Bytes(6, 0)), result(1, 1, PN_DCP_ERR_SUB_UNSUPP)},
        {"invalid ip", setBlock(1, 2, 1, ipValue(ip4(127, 0, 0, 1), nm, 0)), result(1, 2, PN_DCP_ERR_SUB_SET)},
        {"invalid name", setBlock(2, 2, 1, text("Io_Device")), result(2, 2, PN_DCP_ERR_SUB_SET)},
        {"name of 256 bytes", setBlock(2, 2, 1, Bytes(256, 'a')), result(2, 2, PN_DCP_ERR_SUB_SET)},
        {"vendor is read-only", setBlock(2, 1, 1, text("x")), result(2, 1, PN_DCP_ERR_SUB_UNSUPP)},
        {"no qualifier", block(2, 2, {0x01}), result(2, 2, PN_DCP_ERR_SUB_SET)},
        {"unknown option", setBlock(7, 1, 1, {}), result(7, 1, PN_DCP_ERR_OPT_UNSUPP)},
        {"start and stop", cat({setBlock(5, 1, 0, {}), setBlock(5, 2, 0, {})}), cat({result(5, 1, 0), result(5, 2, 0)})},
        {"unknown control", setBlock(5, 9, 0, {}), result(5, 9, PN_DCP_ERR_SUB_UNSUPP)},
        {"later block fails, earlier stays", cat({setBlock(2, 2, 1, text("ok-name")), setBlock(2, 2, 1, text("-x"))}),
         cat({result(2, 2, 0), result(2, 2, PN_DCP_ERR_SUB_SET)})},
    };
    for (const Case& c : cases) {
        gNow.fetch_add(10);
        const auto out = ucr(DCP_SET_REQ, c.blocks);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0], answer(0xFEFD, DCP_SET_REQ, c.results)) << c.name;
    }
    // "ok-name" is the only valid name in the table, so none of the refused ones has been stored.
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_STATION_NAME), "ok-name");

    // A malformed request changes nothing and gets no answer, however good its first block.
    const Bytes bad = cat({setBlock(2, 2, 1, text("bad-name")), Bytes{0x01, 0x02, 0x00, 0x40, 0x00}});
    EXPECT_TRUE(ucr(DCP_SET_REQ, bad).empty());
    EXPECT_TRUE(ucr(DCP_SET_REQ, {}).empty());
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_STATION_NAME), "ok-name");
}

// An address is judged by its host part under the netmask; one answered
// with BlockError 0 is what the interface then holds, a refused one leaves
// the last in place.
TEST_F(PnDcp, SetIpIsJudgedByItsHostPart)
{
    create();
    struct Case {
        const char* name;
        uint32_t ip;
        uint32_t nm;
        uint8_t err;
    };
    const Case cases[] = {
        {"host ending in .0 of a /16", ip4(10, 0, 1, 0), ip4(255, 255, 0, 0), PN_DCP_OK},
        {"network of a /25", ip4(10, 0, 0, 128), ip4(255, 255, 255, 128), PN_DCP_ERR_SUB_SET},
        {"host ending in .255 of a /16", ip4(172, 16, 3, 255), ip4(255, 255, 0, 0), PN_DCP_OK},
        {"broadcast of a /16", ip4(172, 16, 255, 255), ip4(255, 255, 0, 0), PN_DCP_ERR_SUB_SET},
        {"either address of a /31", ip4(10, 0, 0, 4), ip4(255, 255, 255, 254), PN_DCP_OK},
        {"a /32", ip4(10, 0, 0, 5), 0xFFFFFFFFu, PN_DCP_ERR_SUB_SET},
    };
    uint32_t ipWant = 0;
    uint32_t nmWant = 0;
    ASSERT_EQ(oxel_netIpGet(&ipWant, &nmWant, nullptr, nullptr), OXEL_OK);
    for (const Case& c : cases) {
        const auto out = ucr(DCP_SET_REQ, setBlock(1, 2, 1, ipValue(c.ip, c.nm, 0)));
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0], answer(0xFEFD, DCP_SET_REQ, result(1, 2, c.err))) << c.name;
        if (c.err == PN_DCP_OK) {
            ipWant = c.ip;
            nmWant = c.nm;
        }
        uint32_t ip = 1;
        uint32_t nm = 1;
        ASSERT_EQ(oxel_netIpGet(&ip, &nm, nullptr, nullptr), OXEL_OK);
        EXPECT_EQ(ip, ipWant) << c.name;
        EXPECT_EQ(nm, nmWant) << c.name;
        // Asks the target layer as well as oxel_netIpGet, because the two could drift apart: an
        // accepted address has to arrive in both and a refused one in neither.
        ASSERT_EQ(oxel_targetNetIpGet(&ip, &nm, nullptr, nullptr), OXEL_OK);
        EXPECT_EQ(ip, ipWant) << c.name;
        EXPECT_EQ(nm, nmWant) << c.name;
    }
}

// What the interface holds, as the kernel shows it: "address/prefix", then
// " via gateway" for its default route.
std::string ifaceHeld()
{
    // The kernel is asked through the ip tool, so the test needs an interface eth1 whose addresses
    // it may change. The -o option puts each address on one line, which word() relies on.
    const std::string addrs = oxel_testRun({"ip", "-4", "-o", "addr", "show", "dev", "eth1"}).out;
    const std::string routes = oxel_testRun({"ip", "-4", "route", "show", "default", "dev", "eth1"}).out;
    const auto word = [](const std::string& out, const std::string& before) {
        const size_t p = out.find(before);
        return (p == std::string::npos) ? std::string()
                                        : out.substr(p + before.size(), out.find(' ', p + before.size()) - p - before.size());
    };
    const std::string gw = word(routes, "default via ");
    return word(addrs, "inet ") + (gw.empty() ? "" : " via " + gw);
}

// A Set of address, netmask and gateway answered with BlockError 0 is what
// the interface then holds, all three; one it cannot hold as given is
// refused with BlockError 3 and leaves the interface and the stored
// settings as they were.
TEST_F(PnDcp, SetIpIsAnsweredAsTheInterfaceThenHoldsIt)
{
    create();
    const uint32_t m24 = ip4(255, 255, 255, 0);
    struct Case {
        const char* name;
        uint32_t ip, nm, gw;
        uint8_t err;
        const char* held;
    };
    const Case cases[] = {
        {"address and netmask", ip4(10, 0, 0, 5), m24, 0, PN_DCP_OK, "10.0.0.5/24"},
        {"netmask 0 with an address", ip4(10, 0, 0, 6), 0, 0, PN_DCP_ERR_SUB_SET, "10.0.0.5/24"},
        {"netmask with a hole", ip4(10, 0, 0, 6), ip4(255, 0, 255, 0), 0, PN_DCP_ERR_SUB_SET, "10.0.0.5/24"},
        {"gateway in the subnet", ip4(10, 0, 0, 5), m24, ip4(10, 0, 0, 1), PN_DCP_OK, "10.0.0.5/24 via 10.0.0.1"},
        {"gateway outside the subnet", ip4(10, 0, 0, 5), m24, ip4(10, 0, 1, 1), PN_DCP_ERR_SUB_SET,
         "10.0.0.5/24 via 10.0.0.1"},
        {"the same gateway under a wider netmask", ip4(10, 0, 0, 5), ip4(255, 255, 254, 0), ip4(10, 0, 1, 1),
         PN_DCP_OK, "10.0.0.5/23 via 10.0.1.1"},
        {"own address as gateway", ip4(10, 0, 0, 5), m24, ip4(10, 0, 0, 5), PN_DCP_OK, "10.0.0.5/24 via 10.0.0.5"},
        {"no gateway: no default route", ip4(10, 0, 0, 7), m24, 0, PN_DCP_OK, "10.0.0.7/24"},
        {"netmask without an address", 0, m24, 0, PN_DCP_ERR_SUB_SET, "10.0.0.7/24"},
        {"gateway without an address", 0, 0, ip4(10, 0, 0, 1), PN_DCP_ERR_SUB_SET, "10.0.0.7/24"},
        {"no address", 0, 0, 0, PN_DCP_OK, ""},
        {"an address again", ip4(192, 168, 3, 4), ip4(255, 255, 0, 0), ip4(192, 168, 0, 1), PN_DCP_OK,
         "192.168.3.4/16 via 192.168.0.1"},
    };
    uint32_t want[3] = {};
    ASSERT_EQ(oxel_netIpGet(&want[0], &want[1], &want[2], nullptr), OXEL_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = ucr(DCP_SET_REQ, setBlock(1, 2, 1, ipValue(c.ip, c.nm, c.gw)));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], answer(0xFEFD, DCP_SET_REQ, result(1, 2, c.err)));
        EXPECT_EQ(ifaceHeld(), c.held);
        if (c.err == PN_DCP_OK) {
            want[0] = c.ip;
            want[1] = c.nm;
            want[2] = c.gw;
        }
        // The values are preset to 1, because after the case without an address zeros are the
        // right result and must really have been written.
        uint32_t stored[3] = {1, 1, 1};
        ASSERT_EQ(oxel_netIpGet(&stored[0], &stored[1], &stored[2], nullptr), OXEL_OK);
        EXPECT_EQ(std::vector<uint32_t>(stored, stored + 3), std::vector<uint32_t>(want, want + 3));
    }
}

// A live relation: the address may not change under it, and a new name or a
// reset ends it (the main loop tears it down later).
TEST_F(PnDcp, RelationsGuardTheAddressAndEndWithNameOrReset)
{
    create();
    const uint8_t uuid[16] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                              0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0};
    const UUID_T obj = {};
    // Creates a relation without a Connect from the controller. Its state is set by hand to one
    // that counts as live, since the address is guarded only by a relation in use.
    auto live = [&]() {
        AR_T* pAR = nullptr;
        EXPECT_EQ(AR_createAR(mpPnio, AR_CAR_SINGLE, uuid, 1, kCtrlMac, &obj, 0x8892, "plc", 3, 100, &pAR, 1),
                  IOD_OK);
        if (pAR != nullptr) {
            pAR->state = CMDEV_W_PIND;
        }
        return pAR;
    };
    const uint32_t nm = ip4(255, 255, 255, 0);
    AR_T* pAR = live();
    ASSERT_NE(pAR, nullptr);
    auto out = ucr(DCP_SET_REQ, setBlock(1, 2, 1, ipValue(ip4(10, 0, 0, 9), nm, 0)));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], answer(0xFEFD, DCP_SET_REQ, result(1, 2, PN_DCP_ERR_IN_OPER_SET_NOT_POS)));
    uint32_t ip = 1;
    ASSERT_EQ(oxel_netIpGet(&ip, nullptr, nullptr, nullptr), OXEL_OK);
    // The refusal comes before anything is stored, so the interface is still without an address.
    EXPECT_EQ(ip, 0u);

    gNow.fetch_add(10);
    out = ucr(DCP_SET_REQ, setBlock(2, 2, 1, text("plc-9")));
    ASSERT_EQ(out.size(), 1u);
    // The Set only marks the relation and notes the reason; the relation still exists while the
    // request is being answered.
    EXPECT_EQ(pAR->deleteFlag, OXEL_TRUE);
    EXPECT_EQ(pAR->errCode2, ERR_CODE2_DCP_STATION_NAME_CHANGED);
    // Marked, it no longer guards the address.
    gNow.fetch_add(10);
    out = ucr(DCP_SET_REQ, setBlock(1, 2, 1, ipValue(ip4(10, 0, 0, 9), nm, 0)));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], answer(0xFEFD, DCP_SET_REQ, result(1, 2, 0)));
    // Does the main loop's part and takes the marked relation down. The cleared pPnio shows that
    // it is gone, and the next one can then be created with the same UUID.
    PN_arDeleteARLoop(mpPnio);
    EXPECT_EQ(pAR->pPnio, nullptr);

    pAR = live();
    ASSERT_NE(pAR, nullptr);
    gNow.fetch_add(10);
    // Qualifier 0x0004 is reset mode 2. The relation ends with a reason of its own, different from
    // the one for a changed name.
    out = ucr(DCP_SET_REQ, setBlock(5, 6, 0x0004, {}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(pAR->deleteFlag, OXEL_TRUE);
    EXPECT_EQ(pAR->errCode2, ERR_CODE2_DCP_RESET_TO_FACTORY_SETTINGS);
}

// A refusal from either verify callback becomes BlockError 3 for that block alone. The second
// block is still tried after the first was refused, and neither value is stored.
TEST_F(PnDcp, ApplicationMayRefuseNameAndAddress)
{
    create();
    gCbResult[IOD_CB_STATION_NAME_VERIFY] = IOD_GEN_ERR;
    gCbResult[IOD_CB_NET_IP_SET_VERIFY] = IOD_GEN_ERR;
    const auto out = ucr(DCP_SET_REQ, cat({setBlock(2, 2, 1, text("plc")),
                                           setBlock(1, 2, 1, ipValue(ip4(10, 1, 1, 1), ip4(255, 0, 0, 0), 0))}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], answer(0xFEFD, DCP_SET_REQ, cat({result(2, 2, 3), result(1, 2, 3)})));
    EXPECT_EQ(pnTestVar(PN_OXEL_CM_VAR_STATION_NAME)->curSize, 0u);
    uint32_t ip = 1;
    ASSERT_EQ(oxel_netIpGet(&ip, nullptr, nullptr, nullptr), OXEL_OK);
    EXPECT_EQ(ip, 0u);
    EXPECT_EQ(mpPnio->dcp.idIpSrc, PN_DCP_IP_SRC_EXT);
}

TEST_F(PnDcp, NestedRequestInsideASetIsDropped)
{
    create();
    IOD_STATUS_T nested = IOD_OK;
    // The request goes straight to PN_dcpRecv, without a frame, so that its return value can be
    // seen. The lambda refers to locals of this test; SetUp of the next test removes it.
    gInCb = [&] {
        const Bytes d = dcp(DCP_SET_REQ, setBlock(2, 2, 1, text("inner")), 0);
        nested = PN_dcpRecv(mpPnio, kOtherMac, PnTestEth::kMac, d.data(), static_cast<uint32_t>(d.size()));
    };
    EXPECT_EQ(ucr(DCP_SET_REQ, setBlock(2, 2, 1, text("outer"))).size(), 1u);
    EXPECT_EQ(nested, IOD_DCP_IN_PROGRESS);
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_STATION_NAME), "outer");
}

// Name and address read the qualifier differently. For the name 1 is permanent and 2 temporary;
// for the address 0 is temporary and 2 permanent.
TEST_F(PnDcp, QualifierDecidesPermanence)
{
    create();
    OXEL_BOOL_T temp = OXEL_FALSE;
    ASSERT_EQ(ucr(DCP_SET_REQ, setBlock(2, 2, 2, text("tmp-name"))).size(), 1u);
    ASSERT_EQ(oxel_cmGetVarFlag(OXEL_ID_PNIO, PN_OXEL_CM_VAR_STATION_NAME, OXEL_CM_FLAGS_TEMP, &temp), OXEL_OK);
    EXPECT_EQ(temp, OXEL_TRUE);
    // Same name, other flag: stored and announced again.
    gCalls.clear();
    ASSERT_EQ(ucr(DCP_SET_REQ, setBlock(2, 2, 1, text("tmp-name"))).size(), 1u);
    ASSERT_EQ(oxel_cmGetVarFlag(OXEL_ID_PNIO, PN_OXEL_CM_VAR_STATION_NAME, OXEL_CM_FLAGS_TEMP, &temp), OXEL_OK);
    EXPECT_EQ(temp, OXEL_FALSE);
    // Two calls are the verify and the announcement. A change of the flag alone counts as a
    // change, even though the name is the same.
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[1].id, IOD_CB_STATION_NAME);
    // Nothing changed: no announcement.
    gCalls.clear();
    ASSERT_EQ(ucr(DCP_SET_REQ, setBlock(2, 2, 1, text("tmp-name"))).size(), 1u);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].id, IOD_CB_STATION_NAME_VERIFY);
    // Qualifier 0 makes the address temporary, 2 permanent.
    for (const auto& [qual, tempWanted] : {std::pair<uint16_t, OXEL_BOOL_T>{0, OXEL_TRUE}, {2, OXEL_FALSE}}) {
        ASSERT_EQ(ucr(DCP_SET_REQ, setBlock(1, 2, qual, ipValue(ip4(10, 0, 0, 5), ip4(255, 0, 0, 0), 0))).size(), 1u);
        OXEL_BOOL_T ipTemp = OXEL_FALSE;
        ASSERT_EQ(oxel_netIpGet(nullptr, nullptr, nullptr, &ipTemp), OXEL_OK);
        EXPECT_EQ(ipTemp, tempWanted) << qual;
    }
}

TEST_F(PnDcp, FactoryResetClearsNameAndAddressAfterTheAnswer)
{
    create();
    ASSERT_EQ(ucr(DCP_SET_REQ, cat({setBlock(2, 2, 1, text("plc")),
                                    setBlock(1, 2, 1, ipValue(ip4(10, 1, 1, 1), ip4(255, 0, 0, 0), 0))})).size(),
              1u);
    gCalls.clear();
    const auto out = ucr(DCP_SET_REQ, setBlock(5, 5, 0, {}));
    ASSERT_EQ(out.size(), 1u);
    // The answer reports success while the address is cleared only after it has been sent, so the
    // reply still leaves under the old settings. By the time ucr() returns, both steps are done.
    EXPECT_EQ(out[0], answer(0xFEFD, DCP_SET_REQ, result(5, 5, 0)));
    EXPECT_EQ(pnTestVar(PN_OXEL_CM_VAR_STATION_NAME)->curSize, 0u);
    uint32_t ip = 1;
    ASSERT_EQ(oxel_netIpGet(&ip, nullptr, nullptr, nullptr), OXEL_OK);
    EXPECT_EQ(ip, 0u);
    ASSERT_FALSE(gCalls.empty());
    EXPECT_EQ(gCalls[0].id, IOD_CB_FACTORY_RESET);

    // The application may take the reset over, or refuse it.
    for (const auto& [res, err] : {std::pair<IOD_STATUS_T, uint8_t>{IOD_OK_APPL_HANDLED, 0}, {IOD_GEN_ERR, 2}}) {
        nameSet("kept");
        gCbResult[IOD_CB_FACTORY_RESET] = res;
        const auto o = ucr(DCP_SET_REQ, setBlock(5, 5, 0, {}));
        ASSERT_EQ(o.size(), 1u);
        EXPECT_EQ(o[0], answer(0xFEFD, DCP_SET_REQ, result(5, 5, err)));
        EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_STATION_NAME), "kept");
    }
}

TEST_F(PnDcp, ResetToFactoryByMode)
{
    create();
    struct Case {
        uint16_t qual;
        IOD_STATUS_T cb;
        uint8_t err;
        bool nameCleared;
    };
    // The mode sits in the qualifier above bit 0, so 0x0004 >> 1 is mode 2 and 0x0008 >> 1 is mode
    // 4. Of the callback results used here IOD_OK lets the stack do the reset and
    // IOD_OK_APPL_HANDLED leaves it to the application; the third is refused with error 2 despite
    // its name.
    const Case cases[] = {
        {0x0002, IOD_OK, 0, false},             // mode 1: I&M only
        {0x0004, IOD_OK, 0, true},              // mode 2: network and port data
        {0x0008, IOD_OK, 0, true},              // mode 4: all
        {0x0006, IOD_OK, 2, false},             // mode 3: callback, then refused
        {0x0004, IOD_OK_APPL_HANDLED, 0, false},
        {0x0004, IOD_OK_SUBMODULE_ALREADY_PULLED, 2, false},
    };
    for (const Case& c : cases) {
        nameSet("plc");
        gCalls.clear();
        gCbResult[IOD_CB_RESET_TO_FACTORY] = c.cb;
        const auto out = ucr(DCP_SET_REQ, setBlock(5, 6, c.qual, {}));
        ASSERT_EQ(out.size(), 1u) << c.qual;
        EXPECT_EQ(out[0], answer(0xFEFD, DCP_SET_REQ, result(5, 6, c.err))) << c.qual;
        EXPECT_EQ(pnTestVar(PN_OXEL_CM_VAR_STATION_NAME)->curSize == 0, c.nameCleared) << c.qual;
        ASSERT_FALSE(gCalls.empty());
        EXPECT_EQ(gCalls[0].id, IOD_CB_RESET_TO_FACTORY);
        // Only the low 16 bits of the first value are compared, as they carry the mode. The
        // callback sees the mode even in the case that is refused afterwards.
        EXPECT_EQ(gCalls[0].u0 & 0xFFFF, c.qual >> 1u);
    }
}

// The blocks of one Set take effect in their order: an address answered
// after a reset is the one in force, permanent as asked; a reset after it,
// or alone, clears the address once the answer is out.
TEST_F(PnDcp, SetBlocksTakeEffectInTheirOrder)
{
    create();
    const uint32_t ip = ip4(10, 1, 1, 1);
    const uint32_t nm = ip4(255, 0, 0, 0);
    const Bytes addr = setBlock(1, 2, 1, ipValue(ip, nm, 0));
    const Bytes badAddr = setBlock(1, 2, 1, ipValue(ip4(10, 1, 1, 255), ip4(255, 255, 255, 0), 0));
    const Bytes fr = setBlock(5, 5, 0, {});
    const Bytes rtf2 = setBlock(5, 6, 0x0004, {});
    const Bytes rtf4 = setBlock(5, 6, 0x0008, {});
    struct Case {
        const char* name;
        Bytes blocks;
        Bytes results;
        bool kept;
    };
    const Case cases[] = {
        {"factory reset, then address", cat({fr, addr}), cat({result(5, 5, 0), result(1, 2, 0)}), true},
        {"reset to factory mode 2, then address", cat({rtf2, addr}), cat({result(5, 6, 0), result(1, 2, 0)}), true},
        {"reset to factory mode 4, then address", cat({rtf4, addr}), cat({result(5, 6, 0), result(1, 2, 0)}), true},
        {"address, then factory reset", cat({addr, fr}), cat({result(1, 2, 0), result(5, 5, 0)}), false},
        {"factory reset, then a refused address", cat({fr, badAddr}), cat({result(5, 5, 0), result(1, 2, 3)}),
         false},
        {"reset to factory mode 2 alone", rtf2, result(5, 6, 0), false},
    };
    for (const Case& c : cases) {
        // Another address first, so that each case shows its own outcome.
        ASSERT_EQ(ucr(DCP_SET_REQ, setBlock(1, 2, 0, ipValue(ip4(192, 168, 9, 9), ip4(255, 255, 255, 0), 0))).size(),
                  1u);
        const auto out = ucr(DCP_SET_REQ, c.blocks);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0], answer(0xFEFD, DCP_SET_REQ, c.results)) << c.name;
        uint32_t ipNow = 1;
        uint32_t nmNow = 1;
        OXEL_BOOL_T temp = OXEL_FALSE;
        ASSERT_EQ(oxel_netIpGet(&ipNow, &nmNow, nullptr, &temp), OXEL_OK);
        EXPECT_EQ(ipNow, c.kept ? ip : 0u) << c.name;
        EXPECT_EQ(nmNow, c.kept ? nm : 0u) << c.name;
        // A cleared address counts as temporary, while the one that is kept was sent with
        // qualifier 1 and so must be permanent, although the starting address was temporary.
        EXPECT_EQ(temp, c.kept ? OXEL_FALSE : OXEL_TRUE) << c.name;
        // The request to clear must be used up with the answer. Left standing, it could remove an
        // address set by a later request.
        EXPECT_EQ(mpPnio->dcp.PN_dcpClearIp, OXEL_FALSE) << c.name;
    }
}

TEST_F(PnDcp, FactoryResetDisabledIsRefusedAndNotOffered)
{
    PN_cfg.flgDcpFactoryResetDisable = OXEL_TRUE;
    create();
    // PN_cfg is shared by all tests, so it goes back right after start-up, before a failing ASSERT
    // could leave it changed. The instance keeps the setting it was started with.
    PN_cfg.flgDcpFactoryResetDisable = OXEL_FALSE;
    nameSet("plc");
    const auto out = ucr(DCP_SET_REQ, setBlock(5, 5, 0, {}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], answer(0xFEFD, DCP_SET_REQ, result(5, 5, PN_DCP_ERR_SUB_UNSUPP)));
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_STATION_NAME), "plc");
    Bytes opts14 = kOptions;
    // The pair 5, 5 is the twelfth, so it sits at bytes 22 and 23 of the list; 14 pairs remain.
    opts14.erase(opts14.begin() + 22, opts14.begin() + 24);
    const auto get = ucr(DCP_GET_REQ, {0x02, 0x05});
    ASSERT_EQ(get.size(), 1u);
    EXPECT_EQ(get[0], answer(0xFEFD, DCP_GET_REQ, rsp(2, 5, 0, opts14)));
    gNow.fetch_add(5000);
    EXPECT_TRUE(identify(block(2, 5, {5, 5})).empty());
}

TEST(PnDcpName, StationNameRules)
{
    // The check needs little of an instance: a zeroed one with a configuration behind it is
    // enough, because the only setting changed between cases is the one for mixed case.
    PN_INSTANCE_CFG_T cfg{};
    PN_INSTANCE_T inst{};
    inst.pCfg = &cfg;
    pnTestFrameworkUp();
    const std::string label63(63, 'a');
    struct Case {
        std::string name;
        bool valid;
        bool mixCase;
    };
    // An empty name is valid and stands for no name. A label has 1 to 63 characters and neither
    // starts nor ends with a hyphen. Only exactly four numbers look like an IP address, so 1.2.3
    // and 1.2.3.4.5 pass. A port ID is refused only as the first label and with exactly three
    // digits, optionally followed by a hyphen and five more: port-1 and io.port-001 pass.
    const Case cases[] = {
        {"", true, false},
        {"io-device", true, false},
        {"a.b", true, false},
        {"x1.my-plant", true, false},
        {"port-1", true, false},
        {"port-001a", true, false},
        {"portx-001", true, false},
        {"1.2.3", true, false},
        {"1.2.3.4.5", true, false},
        {"1.2.3.x", true, false},
        {"port-abc-12345", true, false},
        {"io.port-001", true, false},
        {label63 + "." + label63, true, false},
        {"1.2.3.4", false, false},
        {"port-001", false, false},
        {"port-001-00023", false, false},
        {"port-001.plc", false, false},
        {"-io", false, false},
        {"io-", false, false},
        {"a..b", false, false},
        {"a.", false, false},
        {".a", false, false},
        {"Io-Device", false, false},
        {"Io-Device", true, true},
        {"io_device", false, false},
        {std::string(64, 'a'), false, false},
        {std::string(127, 'a') + "." + std::string(128, 'b'), false, false},
        {std::string(256, 'a'), false, false},
    };
    for (const Case& c : cases) {
        cfg.flgDcpAcceptMixcaseStation = c.mixCase ? OXEL_TRUE : OXEL_FALSE;
        EXPECT_EQ(PN_dcpIsStationNameValid(&inst, c.name.data(), static_cast<uint32_t>(c.name.size())),
                  c.valid ? OXEL_TRUE : OXEL_FALSE)
            << c.name;
    }
}

TEST_F(PnDcp, MixedCaseNameIsStoredLowerWithoutTouchingTheCallersBuffer)
{
    PN_cfg.flgDcpAcceptMixcaseStation = OXEL_TRUE;
    create();
    PN_cfg.flgDcpAcceptMixcaseStation = OXEL_FALSE;
    // A string literal: writing into it would fault.
    static const char* const kName = "Io-Device";
    ASSERT_EQ(PN_devSetDeviceName(mpPnio, kName, 9, OXEL_TRUE, OXEL_TRUE), IOD_OK);
    EXPECT_STREQ(kName, "Io-Device");
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_STATION_NAME), "io-device");
    // Both the verify and the announcement see the name in lower case, so the application never
    // gets a spelling that differs from the stored one.
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[0].name, "io-device");
    EXPECT_EQ(gCalls[1].name, "io-device");
    // Lower-cased, an upper-case port ID is still one.
    EXPECT_EQ(PN_devSetDeviceName(mpPnio, "PORT-001", 8, OXEL_TRUE, OXEL_TRUE), IOD_DCP_INVALID_DEVICE_NAME);
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_STATION_NAME), "io-device");

    // The reader gets at most the room it names.
    char small[4] = {'x', 'x', 'x', 'x'};
    uint32_t len = 99;
    // The name is cut to the 3 bytes of room and len reports what was copied, not the full length
    // of 9. No terminating zero is written, which the untouched fourth byte shows.
    ASSERT_EQ(PN_devGetDeviceName(mpPnio, small, 3, &len), IOD_OK);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(std::string(small, 4), "io-x");
}

// With mixed-case names accepted, an Identify finds the device by every
// spelling of its name, through the receive thread's name filter and DCP on
// the main loop; with the option off, by the stored bytes only.
TEST_F(PnDcp, MixedCaseNameIsFoundByEverySpelling)
{
    PN_cfg.flgDcpAcceptMixcaseStation = OXEL_TRUE;
    create();
    PN_cfg.flgDcpAcceptMixcaseStation = OXEL_FALSE;
    const auto set = ucr(DCP_SET_REQ, setBlock(2, 2, 1, text("Io-Device")));
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0], answer(0xFEFD, DCP_SET_REQ, result(2, 2, 0)));
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_STATION_NAME), "io-device");
    struct Case {
        bool mixCase;
        const char* spelling;
        bool answered;
    };
    // Only the case of letters is ignored. A name that is one character shorter or longer does not
    // match, and an underscore is not taken for a hyphen.
    const Case cases[] = {
        {true, "io-device", true},   {true, "Io-Device", true},   {true, "IO-DEVICE", true},
        {true, "Io-Devic", false},   {true, "IO-DEVICES", false}, {true, "io_device", false},
        {false, "io-device", true},  {false, "Io-Device", false}, {false, "IO-DEVICE", false},
    };
    for (const Case& c : cases) {
        // The instance's own copy of the setting, and the filter as the
        // application's instance starts it.
        mpPnio->pCfg->flgDcpAcceptMixcaseStation = c.mixCase ? OXEL_TRUE : OXEL_FALSE;
        // The filter in front keeps a setting of its own, so it is started again with the same
        // value as the instance. If the two differed, a spelling accepted by DCP could already be
        // dropped by the filter.
        ASSERT_EQ(oxel_pnioFwInit(mpPnio->pCfg->flgDcpAcceptMixcaseStation), OXEL_OK);
        const auto out = identifyOnWire(block(2, 2, text(c.spelling)));
        ASSERT_EQ(out.size(), c.answered ? 1u : 0u) << c.spelling << " " << c.mixCase;
        if (c.answered) {
            const Bytes name = rspName("io-device");
            // Whatever spelling was searched for, the answer carries the name as stored.
            EXPECT_EQ(Bytes(out[0].begin() + 30, out[0].begin() + 30 + static_cast<long>(name.size())), name);
        }
    }
}

TEST_F(PnDcp, SignalBlinksTheLedFiveTimesAndEndsOff)
{
    create();
    // The board's LED file, in a directory of the test's own.
    char dir[] = "/tmp/pn_dcp_led_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/brightness";
    FILE* pFile = fopen(file.c_str(), "w");
    ASSERT_NE(pFile, nullptr);
    fputs("0", pFile);
    fclose(pFile);
    oxel_tgtLedDirSet(dir);
    ASSERT_EQ(ucr(DCP_SET_REQ, setBlock(5, 3, 1, {0x01, 0x00})).size(), 1u);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    std::vector<uint32_t> leds;
    // The LED is read when the calls are collected, not inside the callback. The pairs in seen and
    // leds fit together only if there is at most one blink call per step.
    auto take = [&] {
        for (const CbCall& c : gCalls) {
            if (c.id == IOD_CB_BLINK) {
                seen.emplace_back(c.u0, c.u1);
                leds.push_back(oxel_targetGetLeds());
            }
        }
        gCalls.clear();
    };
    // Picks up the start, which comes with the Set itself. Five more events are left for six steps
    // of 500 ms, so the last step also shows that nothing follows the finish.
    take();
    for (int i = 0; i < 6; i++) {
        (void)after(500);
        take();
    }
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {PN_DCP_BLINK_START, 1}, {PN_DCP_BLINK_TOGGLE, 0}, {PN_DCP_BLINK_TOGGLE, 1},
        {PN_DCP_BLINK_TOGGLE, 0}, {PN_DCP_BLINK_TOGGLE, 1}, {PN_DCP_BLINK_FINISH, 0}};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(leds, (std::vector<uint32_t>{1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(oxel_targetGetLeds(), 0u);
    // The LED directory is given up before it is deleted, so that later tests do not write into a
    // path that is gone.
    oxel_tgtLedDirSet(nullptr);
    (void)remove(file.c_str());
    (void)rmdir(dir);
}

TEST_F(PnDcp, HelloCarriesItsBlocksAndCountingXids)
{
    create();
    nameSet("plc");
    PnTestEth::sent();
    // Called directly, so neither the start-up mode nor a link change plays a part. The Xid counts
    // up from 0, one per Hello, and the frame goes to a multicast address that differs from that
    // of Identify in its last byte.
    for (uint32_t xid = 0; xid < 3; xid++) {
        ASSERT_EQ(PN_dcpSendHello(mpPnio), IOD_OK);
        const auto out = PnTestEth::sent();
        ASSERT_EQ(out.size(), 1u);
        const uint8_t helloMac[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x01};
        Bytes f(helloMac, helloMac + 6);
        f.insert(f.end(), PnTestEth::kMac, PnTestEth::kMac + 6);
        f.insert(f.end(), {0x81, 0x00, 0x00, 0x00, 0x88, 0x92, 0xFE, 0xFC, 0x06, 0x00, 0x00, 0x00, 0x00,
                           static_cast<uint8_t>(xid), 0x00, 0x00});
        const Bytes blocks = cat({rspName("plc"), kRspIp0, kRspDevId, kRspRole, rsp(6, 1, 0, {0, 0})});
        put16(f, static_cast<uint32_t>(blocks.size()));
        f.insert(f.end(), blocks.begin(), blocks.end());
        EXPECT_EQ(out[0], f);
    }
}

// Fast start-up: the parameters are read at start-up from variables 28 to 31.
class PnFsu : public PnDcp {
protected:
    // Has to run before create(), which reads the values. The four variables are addressed by
    // counting up from the first, so the order in v must be that of the variables.
    void params(uint32_t mode, uint32_t interval, uint32_t retry, uint32_t delay)
    {
        const uint32_t v[] = {mode, interval, retry, delay};
        for (uint32_t i = 0; i < 4; i++) {
            PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_FS_HELLO_MODE + i, &v[i], 4);
        }
    }
    // Reports the link state of port 0 the way the Ethernet layer would, without a real link.
    void link(uint32_t state)
    {
        OXEL_ETH_PORT_STATE_T st{};
        st.stateLink = state;
        OAL_ethPortStateCb(0, OXEL_ETH_PORT_STATE_LINK, &st);
    }
    // Hello frames sent within ms, stepping 10 ms.
    std::vector<OXEL_TIMESTAMP_T> hellos(OXEL_TIMESTAMP_T ms)
    {
        std::vector<OXEL_TIMESTAMP_T> at;
        const OXEL_TIMESTAMP_T start = gNow.load();
        for (OXEL_TIMESTAMP_T t = 0; t <= ms; t += 10) {
            // The first round takes the frames that are already out without moving the clock, so a
            // Hello sent right on link-up counts as time 0. Each later round adds 10 ms, which is
            // also how finely the times are resolved.
            for (const Bytes& f : (t == 0 ? PnTestEth::sent() : after(10))) {
                // The FrameID follows the addresses, the tag and the EtherType, at offset 12 + 4 +
                // 2 = 18; 0xFEFC marks a Hello. Other frames are passed over.
                if (f.size() > 19 && f[18] == 0xFE && f[19] == 0xFC) {
                    at.push_back(gNow.load() - start);
                }
            }
        }
        return at;
    }
};

TEST_F(PnFsu, ModeOnSendsOnLinkUpOnlyAndNotAgainAfterTheEnd)
{
    params(PN_FS_HELLO_MODE_ON, 100, 3, 0);
    create();
    EXPECT_EQ(mpPnio->fsu.state, PN_FSU_SM_SEND);
    link(OXEL_ETH_STATE_DOWN);
    EXPECT_TRUE(hellos(200).empty());
    link(OXEL_ETH_STATE_UP);
    // The retry count comes on top of the first Hello: 3 retries at an interval of 100 ms give
    // four frames, at 0, 100, 200 and 300.
    EXPECT_EQ(hellos(500), (std::vector<OXEL_TIMESTAMP_T>{0, 100, 200, 300}));
    EXPECT_EQ(mpPnio->fsu.state, PN_FSU_SM_END);
    link(OXEL_ETH_STATE_DOWN);
    link(OXEL_ETH_STATE_UP);
    // Once the sequence has ended, a new link-up does not start it again.
    EXPECT_TRUE(hellos(200).empty());
    // The Identify answer reports the initiative.
    const auto out = ucr(DCP_GET_REQ, {0x06, 0x01});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], answer(0xFEFD, DCP_GET_REQ, rsp(6, 1, 0, {0x00, 0x01})));
}

TEST_F(PnFsu, DelayWaitsBeforeTheFirstHello)
{
    params(PN_FS_HELLO_MODE_ON_DELAY, 100, 0, 500);
    create();
    link(OXEL_ETH_STATE_UP);
    // With no retries there is a single Hello, and it waits the full 500 ms after the link came
    // up.
    EXPECT_EQ(hellos(800), (std::vector<OXEL_TIMESTAMP_T>{500}));
}

TEST_F(PnFsu, DelayZeroBehavesLikeOn)
{
    params(PN_FS_HELLO_MODE_ON_DELAY, 50, 1, 0);
    create();
    link(OXEL_ETH_STATE_UP);
    EXPECT_EQ(hellos(200), (std::vector<OXEL_TIMESTAMP_T>{0, 50}));
}

TEST_F(PnFsu, OffSendsNothingAndAnUnknownModeFailsStartUp)
{
    params(PN_FS_HELLO_MODE_OFF, 100, 3, 0);
    create();
    link(OXEL_ETH_STATE_UP);
    EXPECT_TRUE(hellos(500).empty());
    // Cleared so that PN_fsuInit goes through its start-up again and reads the new mode; 3 is none
    // of the known ones and must be reported instead of being treated as off.
    mpPnio->fsu.flgInit = OXEL_FALSE;
    params(3, 0, 0, 0);
    EXPECT_EQ(PN_fsuInit(mpPnio), IOD_INIT_ERR);
}

} // namespace
