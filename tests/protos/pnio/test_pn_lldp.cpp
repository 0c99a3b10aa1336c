// LLDP on a stack instance with a fake Ethernet adapter and a clock of the
// test's: the identity frame as bytes on the wire, the settings that shape
// it, the send requests, and the neighbour frames a peer sends, with the
// record and getters they fill.
#include "pn_includes.h"
#include "oxel_cm.h"
#include "oxel_inst.h"
#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "oxel_target.h"
#include "oxel_timer.h"
#include "pn_dcp.h"
#include "pn_lldp.h"
#include "pn_lmpm.h"
#include "pn_oxel.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"
#include "pn_rpc_epm.h"

#include "pn_test_instance.h"
#include "pn_test_pd.h"
#include "oxel_test_support.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Sender address in the frames that peerFrame and identifyAlias build. It differs from the
// device's own MAC, so an address read back from a record can be told apart from the device's.
const uint8_t kPeerMac[6] = {0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03};
// LLDP's multicast address. FramesThatAreNoLldpForUsAreIgnored sends to a neighbour of it that
// ends in 03, to show that the receiver compares the address down to its last byte.
const uint8_t kLldpMc[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
// The device MAC + 1 in its low 24 bits: where port 0 sends from.
const Bytes kSrc = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x31};

// The test's clock in milliseconds. It stands still unless a test adds to it, which lets the
// expiry tests hit a limit exactly: 14999 ms and then 1 ms more. Being atomic, it may also be read
// through the hook from another thread.
std::atomic<OXEL_TIMESTAMP_T> gNow{1000};
OXEL_TIMESTAMP_T fakeNow()
{
    return gNow.load();
}

// Callback IDs in the order they arrived. SetUp and create() both clear this list, while gCbPorts
// is cleared in SetUp alone, so the port list of a test also covers what happened before and
// during start-up.
std::vector<IOD_CALLBACK_ID_T> gCbIds;
std::vector<uint32_t> gCbPorts;

// Reads the payload for IOD_CB_LLDP_UPDATE alone, where data[0] holds the port index. For other
// IDs pData is not touched, so they may come with another layout or without data. Returns IOD_OK
// for each event, so the stack does not see a refusal from the application.
IOD_STATUS_T recordCb(PN_INSTANCE_T*, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* pData)
{
    gCbIds.push_back(id);
    if (id == IOD_CB_LLDP_UPDATE) {
        gCbPorts.push_back(pData->data[0].u32);
    }
    return IOD_OK;
}

// Counts the updates among the other callbacks, so an unrelated event does not upset a test that
// expects exactly one.
size_t lldpUpdates()
{
    size_t n = 0;
    for (IOD_CALLBACK_ID_T id : gCbIds) {
        n += (id == IOD_CB_LLDP_UPDATE) ? 1 : 0;
    }
    return n;
}

// Characters without a terminating zero, as LLDP carries texts by length.
Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Joins the parts in the order given. A braced list such as {5, 1} counts as a part of its own,
// which is why the callers nest braces: cat({{5, 1}, be32(ip)}) gives two bytes followed by four.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Keeps the low 16 bits in network order: 0x0C00 becomes 0C 00. Higher bits of v are dropped
// without a check.
Bytes be16(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes be32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// A TLV: type in the upper 7 bits, length in the lower 9.
Bytes tlv(uint32_t type, const Bytes& value, int lenOverride = -1)
{
    // A negative override means the true size of the value. With an override the header can claim
    // more than follows: tlv(1, four bytes, 40) writes the header 02 28 in front of four bytes,
    // which is how the cut-off frames are made.
    const uint32_t len = (lenOverride < 0) ? static_cast<uint32_t>(value.size()) : static_cast<uint32_t>(lenOverride);
    // Bit 8 of the length lands in the lowest bit of the first header byte, beside the type. Type
    // 1 with 256 bytes gives 0x0200 | 0x100, so 03 00 on the wire. Lengths beyond 511 would be cut
    // by the mask.
    return cat({be16((type << 9) | (len & 0x1FF)), value});
}

// Organisation-specific TLV: three bytes of organisation code and the subtype stand in front of
// the value and count towards the length. A value of 5 bytes therefore gives length 9 and the
// header FE 09.
Bytes org(uint32_t oui, uint8_t subtype, const Bytes& value)
{
    return tlv(127, cat({{static_cast<uint8_t>(oui >> 16), static_cast<uint8_t>(oui >> 8), static_cast<uint8_t>(oui),
                          subtype},
                         value}));
}

// Chassis and port IDs start with a subtype byte that counts towards the length: "dev1" with
// subtype 7 has length 5. In these tests subtype 7 goes with text and subtype 4 with the raw bytes
// of a MAC address.
Bytes idTlv(uint32_t type, uint8_t subtype, const Bytes& id)
{
    return tlv(type, cat({{subtype}, id}));
}

// Type 0 and length 0. peerFrame does not append it; a test adds it where the frame needs a
// regular end.
const Bytes kEnd = {0x00, 0x00};

// A valid station name of len bytes: labels of at most 63 characters.
std::string stationName(size_t len)
{
    // Labels use a new letter each, so a cut or a shift in the name shows up in a comparison. 255
    // bytes come out as four labels of 63 and three dots (4 x 63 + 3); 247 bytes as three full
    // labels, three dots and a last label of 55.
    std::string n;
    char c = 'a';
    while (n.size() < len) {
        if (!n.empty()) {
            n += '.';
        }
        // The dot has already been appended at this point, so it is part of n.size() and the last
        // label is shortened by it. Computing this before the dot would make the name one byte too
        // long.
        const size_t label = std::min<size_t>(63, len - n.size());
        n += std::string(label, c++);
    }
    return n;
}

// A frame a neighbour sends: the mandatory TLVs, more TLVs, End.
Bytes peerFrame(const Bytes& tlvs, const uint8_t* pDst = kLldpMc, uint16_t etherType = 0x88CC)
{
    // Destination at offset 0, source at 6, EtherType at 12, TLVs from 14. The TLVs go in exactly
    // as passed, with neither padding nor an End TLV, so a test can stop a frame at the byte it
    // needs.
    Bytes f(pDst, pDst + 6);
    f.insert(f.end(), kPeerMac, kPeerMac + 6);
    const Bytes t = be16(etherType);
    f.insert(f.end(), t.begin(), t.end());
    f.insert(f.end(), tlvs.begin(), tlvs.end());
    return f;
}

// The three mandatory TLVs in their required order: chassis ID, port ID, time to live in seconds.
// Both IDs are texts of subtype 7. Tests for other subtypes or a wrong order put the TLVs together
// themselves.
Bytes basic(const std::string& chassis, const std::string& port, uint16_t ttl = 20)
{
    return cat({idTlv(1, 7, text(chassis)), idTlv(2, 7, text(port)), tlv(3, be16(ttl))});
}

// What the device's frame holds; each field as the default start leaves it.
struct Want {
    // An empty name makes deviceFrame expect the MAC as chassis ID. Tests that never call nameSet
    // have to clear this field, because the default here is the name most tests set after
    // start-up.
    std::string name = "dev1";
    // Replaces the chassis ID by the annotation text, and deviceFrame then ignores name. The port
    // ID does not follow by itself: a case that sets this flag also has to set portId with the
    // station name behind the dot.
    bool multiIf = false;
    std::string portId = "port-001";
    // Send interval times hold multiplier, here 5 x 4. The product has to fit 16 bits: the case
    // with interval 16384 reaches 65536, which would wrap to 0 and tell neighbours to forget the
    // device, so 0xFFFF is expected.
    uint16_t ttl = 20;
    std::string portDesc = "TestPort";
    std::string sysName;
    std::string sysDesc = "PROFINET System";
    // Two 16-bit halves: the capabilities the system has, then those that are enabled. Both halves
    // carry the same bit by default.
    uint32_t sysCap = 0x00800080;
    uint32_t ip = 0;
    // Bit 0 says that auto-negotiation is supported, bit 1 that it is enabled. 3 is both; a forced
    // MAU type leaves 1.
    uint8_t autoneg = 3;
    // 0x0010 goes with 100 Mbit/s full duplex, which SetUp puts into the fake adapter; 10 Mbit/s
    // half duplex gives 0x000A, and a speed that is unknown or cannot be read gives 0.
    uint16_t mau = 0x0010;
    bool optTlv = true;
    bool orgExt = true;
    // Held apart from the MAC in the TLVs, since the source address is normally the device MAC
    // plus one. A test that changes the adapter's MAC has to set this field as well.
    Bytes src = kSrc;
};

// Builds the expected frame from its own description instead of asking the stack, so a comparison
// covers each byte. The device MAC is read from the fake adapter at the time of the call, so after
// a MAC change the chassis ID and the PROFINET MAC TLV follow without a field in Want.
Bytes deviceFrame(const Want& w)
{
    const Bytes mac(PnTestEth::mac, PnTestEth::mac + 6);
    Bytes chassis;
    // Multiple-interface mode is tested first because it takes precedence over the name: the
    // chassis ID is then the annotation of exactly 80 bytes, also when the station name is empty.
    if (w.multiIf) {
        uint8_t anno[PN_RPC_LEN_ANNO_LLDP];
        unsigned len = 0;
        PN_rpcEpmAnno(anno, &len, OXEL_TRUE);
        EXPECT_EQ(len, 80u);
        chassis = idTlv(1, 7, Bytes(anno, anno + 80));
    } else if (w.name.empty()) {
        chassis = idTlv(1, 4, mac);
    } else {
        chassis = idTlv(1, 7, text(w.name));
    }
    Bytes f = cat({Bytes(kLldpMc, kLldpMc + 6), w.src, {0x88, 0xCC}, chassis, idTlv(2, 7, text(w.portId)),
                   tlv(3, be16(w.ttl))});
    // The optional block goes in or stays out as a whole. An empty system name still yields its
    // TLV, as the two bytes 0A 00, and does not vanish from the frame.
    if (w.optTlv) {
        // In the management address TLV, 5 is the length of subtype plus IPv4 address. Then come
        // interface subtype 2, an interface number of 0 in four bytes, the object identifier
        // length 8 and its eight bytes: 20 bytes of value in total.
        f = cat({f, tlv(4, text(w.portDesc)), tlv(5, text(w.sysName)), tlv(6, text(w.sysDesc)), tlv(7, be32(w.sysCap)),
                 tlv(8, cat({{5, 1}, be32(w.ip), {2, 0, 0, 0, 0, 8, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xC0, 0x6E}}))});
    }
    if (w.orgExt) {
        // Order matters for the byte comparison: port status (four zero bytes), chassis MAC, then
        // the 802.3 TLV with the auto-negotiation byte, the advertised capabilities 0x0C00 and the
        // MAU type.
        f = cat({f, org(0x000ECF, 2, {0, 0, 0, 0}), org(0x000ECF, 5, mac),
                 org(0x00120F, 1, cat({{w.autoneg}, be16(0x0C00), be16(w.mau)}))});
    }
    return cat({f, kEnd});
}

// Public: the cases of a table reach the fixture through a pointer.
class PnLldp : public testing::Test {
public:
    // Brings the instance up but does not run PN_new, so that a test can first change settings,
    // store values or send frames and then call create(). The clock hook goes in before the
    // instance, so timestamps taken while it comes up already come from gNow.
    void SetUp() override
    {
        gCbIds.clear();
        gCbPorts.clear();
        gNow.store(1000);
        oxel_targetTimestampHookSet(fakeNow);
        PnTestInstance inst;
        ASSERT_EQ(pnTestInstanceUp(&inst), OXEL_OK);
        mpHandle = inst.pHandle;
        mpPnio = inst.pPnio;
        // 100 Mbit/s full duplex, port and link up.
        PnTestEth::reads[{OXEL_ETH_CMD_SPEED, 0}] = OXEL_ETH_SPEED_100;
        // Adapter answers are looked up by command and port. A test overwrites an entry to change
        // the link and erases it to make the read fail.
        PnTestEth::reads[{OXEL_ETH_CMD_DUPLEX, 0}] = OXEL_ETH_DUPLEX_FULL;
        PnTestEth::reads[{OXEL_ETH_CMD_PORT_STATE, 0}] = OXEL_ETH_STATE_UP;
        PnTestEth::reads[{OXEL_ETH_CMD_LINK_STATE, 0}] = OXEL_ETH_STATE_UP;
    }
    // Takes the hook out again; otherwise the code of a later test would keep running on this
    // stopped clock.
    void TearDown() override { oxel_targetTimestampHookSet(nullptr); }

    // Runs LLDP's start-up and then throws away the frames and callbacks it caused, so the counts
    // in a test start at zero. Settings that start-up is meant to pick up have to be made before
    // this call.
    void create()
    {
        ASSERT_EQ(PN_new(mpPnio, recordCb), OXEL_OK);
        (void)PnTestEth::sent();
        gCbIds.clear();
    }

    // Passes the length explicitly, so an empty string clears the station name and a name of 255
    // bytes needs no terminator.
    void nameSet(const std::string& n)
    {
        ASSERT_EQ(PN_devSetDeviceName(mpPnio, n.data(), static_cast<uint32_t>(n.size()), OXEL_TRUE, OXEL_FALSE), IOD_OK);
    }

    // For 16-bit variables only, as the size is taken from val. It goes the way of a configuration
    // change, which can refuse a value or restart the timer; the PN_lldpSet functions behave
    // differently in places, and FramesGoEveryInterval tests that difference.
    OXEL_STATUS_T cmSet(uint32_t varId, uint16_t val)
    {
        return oxel_cmSetVarValue(OXEL_ID_PNIO, varId, &val, sizeof(val), OXEL_FALSE, nullptr);
    }

    // A send request, the main loop's send step, and what left the device.
    std::vector<Bytes> sendNow()
    {
        // The request merely raises a flag; the frame leaves in the send step that follows. Taking
        // the frames through sent() also plays the transmitter: until then the frame counts as
        // queued and the stack neither rewrites it nor queues it again.
        PN_lldpSendIdentity(mpPnio);
        PN_lldpSendIdentityAll(mpPnio);
        return PnTestEth::sent();
    }

    // Lets the clock run: the send timer fires, the send step runs.
    std::vector<Bytes> after(OXEL_TIMESTAMP_T ms)
    {
        // The clock has to move before the timers run, and the timers before the send step,
        // because an expired timer only leaves a request that the step then serves. In another
        // order the frame would come one call late.
        gNow.fetch_add(ms);
        oxel_timerRunSoft();
        PN_lldpSendIdentityAll(mpPnio);
        return PnTestEth::sent();
    }

    // Hands a frame to the receiver as if it had arrived on port 0. The frame has to fit into a
    // network buffer, since it is copied in whole. The receiver's return value is ignored: tests
    // look at the record, the callbacks and the log instead.
    void rx(const Bytes& f, bool vlan = false)
    {
        OXEL_BUFFER_T* p = nullptr;
        ASSERT_EQ(oxel_ethGetNetBuf(&p), OXEL_OK);
        memcpy(p->ptrData, f.data(), f.size());
        p->dataLen = static_cast<uint16_t>(f.size());
        p->netPort = 0;
        if (vlan) {
            // The tag is announced by a flag on the buffer; the receiver is not left to find it
            // from the bytes alone.
            oxel_queueFlagsSet(p, OXEL_QUEUE_FLG_VLAN);
        }
        (void)PN_lldpRecv(mpPnio, p);
        // Ownership stays with the test whatever the receiver answers, so the buffer is released
        // here. The flag is cleared first, so that a reused buffer does not present an untagged
        // frame as tagged.
        oxel_queueFlagsClr(p, OXEL_QUEUE_FLG_VLAN);
        (void)oxel_queueReleaseBuf(&p);
    }

    // Copies of what PN_lldpGetPeer returned. The getter hands out pointers, and copying them lets
    // a test send the next frame while it still compares the earlier values.
    struct Peer {
        IOD_STATUS_T res;
        std::string port;
        std::string chassis;
        Bytes mac;
    };
    // Starts the iteration at index 0 and expects it to stand at 1 after a hit. The texts are
    // copied on IOD_OK alone, because otherwise the pointers may still be null; a missing
    // neighbour thus gives empty fields and the error in res.
    Peer peer()
    {
        uint32_t idx = 0;
        const uint8_t* pPort = nullptr;
        const uint8_t* pChassis = nullptr;
        const uint8_t* pMac = nullptr;
        uint32_t lenPort = 0;
        uint32_t lenChassis = 0;
        Peer p{PN_lldpGetPeer(mpPnio, 0, &idx, &pPort, &lenPort, &pChassis, &lenChassis, &pMac), "", "", {}};
        if (p.res == IOD_OK) {
            p.port.assign(reinterpret_cast<const char*>(pPort), lenPort);
            p.chassis.assign(reinterpret_cast<const char*>(pChassis), lenChassis);
            p.mac.assign(pMac, pMac + 6);
            EXPECT_EQ(idx, 1u);
        }
        return p;
    }

    std::string nameOfStation()
    {
        const char* p = nullptr;
        // Starts at 99 so that a getter which leaves its outputs alone is noticed: a null pointer
        // with length 99 becomes 99 question marks and matches no expected name, whereas a null
        // pointer with length 0 is accepted as an empty name.
        uint32_t len = 99;
        EXPECT_EQ(PN_lldpGetNameOfStation(mpPnio, 0, &p, &len), IOD_OK);
        return (p == nullptr) ? std::string(len, '?') : std::string(p, len);
    }

    // Direct access to the record of port 0, past the getters' checks for activity and age. Tests
    // use it for fields that must be right although the neighbour is already expired.
    LLDP_REMOTE_T& remote() { return mpPnio->lldp.remoteDev[0]; }

    // The neighbour's IPv4 management address through its two getters.
    void expectPeerManAddr(const Bytes& addr, uint32_t ifNumber)
    {
        // Both getters treat the index as an iterator and move it on after a hit. It is set back
        // to 0 before the second one, which would otherwise find no further neighbour.
        uint32_t idx = 0;
        uint8_t lenAddr = 0;
        uint8_t subtype = 0;
        const char* pAddr = nullptr;
        EXPECT_EQ(PN_lldpGetPeerManAddr(mpPnio, 0, &idx, &lenAddr, &subtype, &pAddr), IOD_OK);
        EXPECT_EQ(lenAddr, addr.size());
        EXPECT_EQ(subtype, 1u);
        // Stops here on a null pointer, because the next line builds a byte vector from it.
        ASSERT_NE(pAddr, nullptr);
        EXPECT_EQ(Bytes(pAddr, pAddr + addr.size()), addr);
        idx = 0;
        uint8_t ifSubtype = 0;
        uint32_t ifNo = 99;
        EXPECT_EQ(PN_lldpGetPeerManAddrIf(mpPnio, 0, &idx, &ifSubtype, &ifNo), IOD_OK);
        EXPECT_EQ(ifSubtype, 2u);
        EXPECT_EQ(ifNo, ifNumber);
    }

    // Handle for the application functions such as oxel_pnioPortDescSet, whereas mpPnio is the
    // stack instance that the PN_ functions take. Both belong to the same instance.
    OXEL_PNIO_T* mpHandle = nullptr;
    PN_INSTANCE_T* mpPnio = nullptr;
};

// Compares whole lines. A message with a different number or an extra word does not count as
// found, so the numbers in the expected texts are tested too.
bool hasLine(const std::vector<PnLogLine>& lines, const std::string& text)
{
    for (const PnLogLine& l : lines) {
        if (l.text == text) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// The identity frame

TEST_F(PnLldp, FrameIsByteExactForEachSetting)
{
    const std::string name255 = stationName(255);
    const std::string name247 = stationName(247);
    // setup changes the device and want makes the matching change in the expected frame, starting
    // from the defaults each time. A new setting therefore needs both halves, and also a line in
    // the restore block below if it outlives its case.
    struct Case {
        const char* name;
        std::function<void(PnLldp*)> setup;
        std::function<void(Want*)> want;
    };
    const Case cases[] = {
        {"defaults", [](PnLldp*) {}, [](Want*) {}},
        {"empty station name: the MAC as chassis ID", [](PnLldp* t) { t->nameSet(""); },
         [](Want* w) { w->name = ""; }},
        {"255-byte name: bit 8 of the length in the header", [&](PnLldp* t) { t->nameSet(name255); },
         [&](Want* w) { w->name = name255; }},
        {"multiple-interface mode",
         [](PnLldp* t) {
             ASSERT_EQ(pnTestIfAdjustWrite(t->mpPnio, 1), IOD_OK);
         },
         [](Want* w) {
             w->multiIf = true;
             // The chassis ID no longer names the station in this mode, so the station name moves
             // into the port ID behind a dot.
             w->portId = "port-001.dev1";
         }},
        {"multiple-interface mode, 255-byte name: the port ID cut to 255",
         [&](PnLldp* t) {
             ASSERT_EQ(pnTestIfAdjustWrite(t->mpPnio, 1), IOD_OK);
             t->nameSet(name255);
         },
         [&](Want* w) {
             w->multiIf = true;
             // "port-001." takes 9 of the 255 bytes an ID may have, which leaves 246 for the name.
             // The cut is made at a byte count, whether or not it falls on a label border.
             w->portId = "port-001." + name255.substr(0, 246);
         }},
        {"multiple-interface mode, 247-byte name",
         [&](PnLldp* t) {
             ASSERT_EQ(pnTestIfAdjustWrite(t->mpPnio, 1), IOD_OK);
             t->nameSet(name247);
         },
         [&](Want* w) {
             w->multiIf = true;
             w->name = name247;
             // The smallest overrun: 9 + 247 = 256, so just the last character is lost.
             w->portId = "port-001." + name247.substr(0, 246);
         }},
        {"hold 3 and interval 10 through the configuration",
         [](PnLldp* t) {
             ASSERT_EQ(t->cmSet(PN_OXEL_CM_VAR_HOLDFCT, 3), OXEL_OK);
             ASSERT_EQ(t->cmSet(PN_OXEL_CM_VAR_TXINTERV, 10), OXEL_OK);
         },
         [](Want* w) { w->ttl = 30; }},
        {"TTL saturates instead of wrapping to 0",
         [](PnLldp* t) { ASSERT_EQ(t->cmSet(PN_OXEL_CM_VAR_TXINTERV, 16384), OXEL_OK); },
         [](Want* w) { w->ttl = 0xFFFF; }},
        {"forced MAU type: auto-negotiation supported, not enabled",
         [](PnLldp* t) {
             PN_recPDPortDataParamStart(t->mpPnio);
             // Record 0x0202 with a MAU type adjustment forces the type. The port can still
             // negotiate, so bit 0 of the byte stays set and bit 1 goes: 3 becomes 1, while the
             // type remains 16.
             ASSERT_EQ(pnTestPdWrite(t->mpPnio, pnTestPdPortRecord(0x0202, {pnTestAdjMau(16)})), IOD_OK);
         },
         [](Want* w) { w->autoneg = 1; }},
        {"the send-time byte wins over the local setting",
         [](PnLldp* t) {
             PN_lldpSetStateAutoneg(t->mpPnio, OXEL_FALSE, OXEL_FALSE);
             // Prepares the frame while both local settings are off. Nothing changes in the
             // expectation: the auto-negotiation byte is determined again when the frame is sent
             // and is 3 as before.
             PN_lldpPrepareIdentity(t->mpPnio);
         },
         [](Want*) {}},
        {"the binding's MAU type: 10 Mbit/s half duplex",
         [](PnLldp*) {
             PnTestEth::reads[{OXEL_ETH_CMD_SPEED, 0}] = OXEL_ETH_SPEED_10;
             PnTestEth::reads[{OXEL_ETH_CMD_DUPLEX, 0}] = OXEL_ETH_DUPLEX_HALF;
         },
         [](Want* w) { w->mau = 0x000A; }},
        {"10 Gbit/s is outside the MAU table: 0",
         [](PnLldp*) { PnTestEth::reads[{OXEL_ETH_CMD_SPEED, 0}] = 10000; }, [](Want* w) { w->mau = 0; }},
        {"the link cannot be read: 0", [](PnLldp*) { PnTestEth::reads.erase({OXEL_ETH_CMD_SPEED, 0}); },
         [](Want* w) { w->mau = 0; }},
        {"IP change",
         [](PnLldp* t) {
             const uint32_t ip = OXEL_NET_IPV4(192, 168, 1, 7);
             PN_lldpMgmtAddr(t->mpPnio, &ip);
         },
         [](Want* w) { w->ip = OXEL_NET_IPV4(192, 168, 1, 7); }},
        {"system capabilities and system name through the configuration",
         [](PnLldp*) {
             // A 32-bit variable, so the call goes to oxel_cmSetVarValue with size 4 instead of
             // through cmSet, which would pass two bytes.
             const uint32_t cap = 0x00040004;
             ASSERT_EQ(oxel_cmSetVarValue(OXEL_ID_PNIO, PN_OXEL_CM_VAR_SYSCAP, &cap, 4, OXEL_FALSE, nullptr), OXEL_OK);
             ASSERT_EQ(oxel_cmSetVarValue(OXEL_ID_PNIO, PN_OXEL_CM_VAR_SYSTEM_NAME, "sys-a", 5, OXEL_FALSE, nullptr),
                       OXEL_OK);
         },
         [](Want* w) {
             w->sysCap = 0x00040004;
             w->sysName = "sys-a";
         }},
        {"a set description enters the next rebuild",
         [](PnLldp* t) {
             ASSERT_EQ(PN_lldpSetPortDesc(t->mpPnio, "Port A", 6), IOD_OK);
             ASSERT_EQ(PN_lldpSetSystemDesc(t->mpPnio, "Press 4", 7), IOD_OK);
             // The two description setters store their text without touching the built frame. The
             // name change is what causes the rebuild, and that rebuild then carries the new
             // descriptions as well.
             t->nameSet("dev2");
         },
         [](Want* w) {
             w->name = "dev2";
             w->portDesc = "Port A";
             w->sysDesc = "Press 4";
         }},
    };
    // One instance serves the whole table, so each case also proves that the frame finds its way
    // back from the setting before it.
    create();
    nameSet("dev1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup(this);
        Want w;
        c.want(&w);
        const auto out = sendNow();
        // Exactly one frame per request. The check has to stop the test, because the comparison
        // below reads the first element.
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], deviceFrame(w));
        // Back to the defaults for the next case.
        PnTestEth::reads[{OXEL_ETH_CMD_SPEED, 0}] = OXEL_ETH_SPEED_100;
        PnTestEth::reads[{OXEL_ETH_CMD_DUPLEX, 0}] = OXEL_ETH_DUPLEX_FULL;
        // Starting the parameter phase again withdraws the MAU type that an earlier case forced
        // through a record; there is no separate call here to take it back.
        PN_recPDPortDataParamStart(mpPnio);
        PN_lldpSetStateAutoneg(mpPnio, OXEL_TRUE, OXEL_TRUE);
        ASSERT_EQ(cmSet(PN_OXEL_CM_VAR_HOLDFCT, 4), OXEL_OK);
        ASSERT_EQ(cmSet(PN_OXEL_CM_VAR_TXINTERV, 5), OXEL_OK);
        const uint32_t cap = 0x00800080;
        ASSERT_EQ(oxel_cmSetVarValue(OXEL_ID_PNIO, PN_OXEL_CM_VAR_SYSCAP, &cap, 4, OXEL_FALSE, nullptr), OXEL_OK);
        ASSERT_EQ(oxel_cmSetVarValue(OXEL_ID_PNIO, PN_OXEL_CM_VAR_SYSTEM_NAME, "", 0, OXEL_FALSE, nullptr), OXEL_OK);
        const uint32_t ip = 0;
        PN_lldpMgmtAddr(mpPnio, &ip);
        ASSERT_EQ(PN_lldpSetPortDesc(mpPnio, "TestPort", 8), IOD_OK);
        ASSERT_EQ(PN_lldpSetSystemDesc(mpPnio, "PROFINET System", 15), IOD_OK);
        // The name comes last. Descriptions reach the frame through a rebuild, so they have to be
        // restored before the name change that brings one about.
        nameSet("dev1");
    }
}

TEST_F(PnLldp, OptionalAndOrganisationTlvsFollowTheSettings)
{
    // Switched off before start-up and on again right after it, because PN_cfg is global and later
    // tests expect the defaults. The frame still lacks both groups, which shows that the instance
    // goes by the values it found in PN_new.
    PN_cfg.flgLldpOptTlv = OXEL_FALSE;
    PN_cfg.flgLldpOrgExt = OXEL_FALSE;
    create();
    PN_cfg.flgLldpOptTlv = OXEL_TRUE;
    PN_cfg.flgLldpOrgExt = OXEL_TRUE;
    nameSet("dev1");
    Want w;
    w.optTlv = false;
    w.orgExt = false;
    const auto out = sendNow();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], deviceFrame(w));
}

TEST_F(PnLldp, SourceMacIsGeneratedOrThePortsOwn)
{
    // The low 24 bits wrap: 00-11-22-FF-FF-FF sends from 00-11-22-00-00-00.
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0xFF, 0xFF, 0xFF};
    memcpy(PnTestEth::mac, mac, 6);
    create();
    auto out = sendNow();
    ASSERT_EQ(out.size(), 1u);
    // Bytes 6 to 11 are the source address. Adding one to FF-FF-FF must not carry into the upper
    // three bytes, which would turn the manufacturer's prefix 00-11-22 into another one.
    EXPECT_EQ(Bytes(out[0].begin() + 6, out[0].begin() + 12), Bytes({0x00, 0x11, 0x22, 0x00, 0x00, 0x00}));

    // Changed in the running instance, without a restart: the next frame is already sent from the
    // port's own address, unmodified.
    mpPnio->pCfg->flgLldpGenMac = OXEL_FALSE;
    out = sendNow();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Bytes(out[0].begin() + 6, out[0].begin() + 12), Bytes(mac, mac + 6));
}

// Before LLDP's start-up an address is only kept for it; afterwards it
// goes into variables 24 and 26 and the frame.
TEST_F(PnLldp, ManagementAddressAndItsGetters)
{
    const uint32_t ip = OXEL_NET_IPV4(10, 0, 0, 9);
    PN_lldpMgmtAddr(mpPnio, &ip);
    // A size of 0 proves that the early address was not written into the variable. Start-up still
    // has to come, and here it ends up with 0.0.0.0.
    EXPECT_EQ(pnTestVar(PN_OXEL_CM_VAR_MANADDR)->curSize, 0u);
    pnTestLogStart();
    create();
    // Start-up found the stack's own cleared address last (nothing is stored).
    EXPECT_TRUE(hasLine(pnTestLogTake(), "management address: 0.0.0.0"));
    PN_lldpMgmtAddr(mpPnio, &ip);
    EXPECT_EQ(oxel_cmGetVarNum<uint32_t>(pnTestVar(PN_OXEL_CM_VAR_MANADDR)), ip);
    uint8_t subtype = 0;
    uint8_t addr[4] = {};
    uint32_t size = 0;
    // The last argument is the room in the caller's buffer. Three bytes cannot hold an IPv4
    // address, so the getter refuses instead of writing part of it; four is the smallest size that
    // works.
    EXPECT_EQ(PN_lldpMgtmtAddrGet(&subtype, addr, &size, 3), IOD_FULL_ERR);
    EXPECT_EQ(PN_lldpMgtmtAddrGet(&subtype, addr, &size, 4), IOD_OK);
    EXPECT_EQ(subtype, 1u);
    // The address comes out in network order, as it stands in the frame, whatever the byte order
    // of the variable is.
    EXPECT_EQ(Bytes(addr, addr + 4), Bytes({10, 0, 0, 9}));
    EXPECT_EQ(size, 4u);
    uint32_t ifSubtype = 0;
    EXPECT_EQ(PN_lldpMgtmtIfSubtypeGet(&ifSubtype), IOD_OK);
    EXPECT_EQ(ifSubtype, 2u);
}

// ---------------------------------------------------------------------------
// Send requests and rebuilds

TEST_F(PnLldp, FramesGoEveryInterval)
{
    create();
    // With the default interval of 5 s nothing leaves at 4999 ms, and the next millisecond brings
    // the frame. The second round of 5000 ms shows that the timer is periodic.
    EXPECT_TRUE(after(4999).empty());
    EXPECT_EQ(after(1).size(), 1u);
    EXPECT_EQ(after(5000).size(), 1u);

    // Through the configuration the interval restarts the timer at once.
    ASSERT_EQ(cmSet(PN_OXEL_CM_VAR_TXINTERV, 10), OXEL_OK);
    // The new period counts from the moment of the change: 9999 ms without a frame, then one at
    // 10000 ms. A timer that kept its old period would have sent at 5000 ms.
    EXPECT_TRUE(after(9999).empty());
    EXPECT_EQ(after(1).size(), 1u);

    // The setter only writes the setting: the timer keeps its period.
    ASSERT_EQ(PN_lldpSetTxInterval(mpPnio, 3), IOD_OK);
    // The setting now says 3 s, yet nothing comes before 10 s, since this setter does not restart
    // the timer.
    EXPECT_TRUE(after(9999).empty());
    const auto out = after(1);
    ASSERT_EQ(out.size(), 1u);
    // Nor is the frame rebuilt: its TTL is still 4 x 10.
    Want w;
    // No station name was set in this test, so the chassis ID is the MAC.
    w.name = "";
    w.ttl = 40;
    EXPECT_EQ(out[0], deviceFrame(w));
}

// The transmit thread owns a queued frame: a request waits, a rebuild is
// held off, and neither is lost.
TEST_F(PnLldp, QueuedFrameIsNeitherRewrittenNorSentTwice)
{
    create();
    nameSet("dev1");
    PN_lldpSendIdentity(mpPnio);
    PN_lldpSendIdentityAll(mpPnio);  // queued, not yet taken by the transmitter
    // A second request while the first frame is still queued. The send step must not queue the
    // same buffer again, so the request stays pending.
    PN_lldpSendIdentity(mpPnio);
    PN_lldpSendIdentityAll(mpPnio);
    nameSet("dev2");
    const uint32_t ip = OXEL_NET_IPV4(192, 168, 3, 3);
    PN_lldpMgmtAddr(mpPnio, &ip);
    // Both pieces of work are remembered as flags. The name and the address changed while the
    // frame was out, and one rebuild later covers both changes.
    EXPECT_EQ(mpPnio->lldp.flgRebuild.load(), OXEL_TRUE);
    EXPECT_EQ(mpPnio->lldp.flgIdentSend.load(), OXEL_TRUE);
    // The queued frame is still the one that was built when it was queued.
    auto out = PnTestEth::sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], deviceFrame(Want{}));
    // Back from the transmitter: rebuilt, then the pending request goes.
    PN_lldpSendIdentityAll(mpPnio);
    out = PnTestEth::sent();
    ASSERT_EQ(out.size(), 1u);
    Want w;
    w.name = "dev2";
    w.ip = ip;
    // One frame for the waiting request, with both changes in it. Had the request gone before the
    // rebuild, this frame would still say "dev1" and address 0.
    EXPECT_EQ(out[0], deviceFrame(w));
    EXPECT_EQ(mpPnio->lldp.flgRebuild.load(), OXEL_FALSE);
}

// An adapter that replaced the interface under its name (or an address
// changed on it) brings another MAC: the next frame names it, as chassis ID
// without a station name, in the PROFINET MAC TLV and (plus one) as source.
TEST_F(PnLldp, AnotherDeviceMacIsNamedFromTheNextFrameOn)
{
    create();
    auto out = sendNow();
    ASSERT_EQ(out.size(), 1u);
    Want w;
    w.name = "";
    EXPECT_EQ(out[0], deviceFrame(w));

    const uint8_t macNew[6] = {0x02, 0x5A, 0x11, 0x22, 0x33, 0x44};
    // The MAC is swapped under the stack without a notification. The send path has to notice it by
    // itself, since no setter is called before the next request.
    memcpy(PnTestEth::mac, macNew, 6);
    out = sendNow();
    ASSERT_EQ(out.size(), 1u);
    // The new MAC ends in 44, so the source ends in 45. The chassis ID and the MAC TLV are
    // expected with 44, which deviceFrame reads from the adapter.
    w.src = {0x02, 0x5A, 0x11, 0x22, 0x33, 0x45};
    EXPECT_EQ(out[0], deviceFrame(w));

    // With a station name only the PROFINET MAC TLV carries it.
    nameSet("dev1");
    const uint8_t macThird[6] = {0x02, 0x5A, 0x11, 0x22, 0x33, 0x99};
    memcpy(PnTestEth::mac, macThird, 6);
    out = sendNow();
    ASSERT_EQ(out.size(), 1u);
    Want named;
    named.src = {0x02, 0x5A, 0x11, 0x22, 0x33, 0x9A};
    EXPECT_EQ(out[0], deviceFrame(named));
}

TEST_F(PnLldp, TransmitSwitchDropsRequestsWhileOff)
{
    create();
    // Starts with the opposite of the expected answer, so a getter that writes nothing fails the
    // test.
    OXEL_BOOL_T enable = OXEL_FALSE;
    EXPECT_EQ(PN_lldpGetStateTx(mpPnio, 0, &enable), IOD_OK);
    EXPECT_EQ(enable, OXEL_TRUE);
    // Off only when PDPortDataAdjust holds the boundary.
    EXPECT_EQ(PN_lldpSetStateTx(mpPnio, 0, OXEL_FALSE, OXEL_FALSE), IOD_OK);
    EXPECT_EQ(sendNow().size(), 1u);
    // With the last argument set the switch takes effect. The same call with OXEL_FALSE there also
    // returned IOD_OK but changed nothing, so the result alone does not tell whether sending has
    // stopped.
    EXPECT_EQ(PN_lldpSetStateTx(mpPnio, 0, OXEL_FALSE, OXEL_TRUE), IOD_OK);
    EXPECT_EQ(PN_lldpGetStateTx(mpPnio, 0, &enable), IOD_OK);
    EXPECT_EQ(enable, OXEL_FALSE);
    EXPECT_TRUE(sendNow().empty());
    // The request is consumed, not saved up. If it stayed pending, switching on again would send a
    // frame that nobody had asked for since.
    EXPECT_EQ(mpPnio->lldp.flgIdentSend.load(), OXEL_FALSE);
    EXPECT_EQ(PN_lldpSetStateTx(mpPnio, 0, OXEL_TRUE, OXEL_TRUE), IOD_OK);
    EXPECT_EQ(sendNow().size(), 1u);
    pnTestLogStart();
    // The upper bound in the message is exclusive: with one port the valid index is 0, and 1 is
    // already refused.
    EXPECT_EQ(PN_lldpSetStateTx(mpPnio, 1, OXEL_TRUE, OXEL_TRUE), IOD_NOT_FOUND);
    EXPECT_TRUE(hasLine(pnTestLogTake(), "portIdx 1 not in range (0..1)"));
}

// ---------------------------------------------------------------------------
// Settings

TEST_F(PnLldp, IntervalAndHoldMultiplierZeroAreRefused)
{
    create();
    // Both factors of the time to live get the same treatment. A 0 in either would make the
    // product 0, and neighbours would drop the device as soon as its frame arrived.
    for (uint32_t varId : {PN_OXEL_CM_VAR_TXINTERV, PN_OXEL_CM_VAR_HOLDFCT}) {
        SCOPED_TRACE(varId);
        const uint16_t before = oxel_cmGetVarNum<uint16_t>(pnTestVar(varId));
        EXPECT_EQ(cmSet(varId, 0), OXEL_ERR_PARAM);
        // One byte for a 16-bit variable: the value 7 would be valid, so the refusal is due to the
        // size. The empty value after it is refused as well, since it would leave the setting
        // without a number.
        const uint8_t one = 7;
        EXPECT_EQ(oxel_cmSetVarValue(OXEL_ID_PNIO, varId, &one, 1, OXEL_FALSE, nullptr), OXEL_ERR_PARAM);
        EXPECT_EQ(oxel_cmSetVarValue(OXEL_ID_PNIO, varId, nullptr, 0, OXEL_FALSE, nullptr), OXEL_ERR_PARAM);
        EXPECT_EQ(oxel_cmGetVarNum<uint16_t>(pnTestVar(varId)), before);
        // A refused value must not shorten the variable either; the number is read back with the
        // full two bytes.
        EXPECT_EQ(pnTestVar(varId)->curSize, 2u);
    }
    pnTestLogStart();
    // The setters refuse 0 with an error code of their own and a log line, separately from the
    // check on the configuration path above.
    EXPECT_EQ(PN_lldpSetTxInterval(mpPnio, 0), IOD_PARAM_ERR);
    EXPECT_EQ(PN_lldpSetTxHoldMult(mpPnio, 0), IOD_PARAM_ERR);
    const auto log = pnTestLogTake();
    EXPECT_TRUE(hasLine(log, "TX interval 0 refused"));
    EXPECT_TRUE(hasLine(log, "TX hold multiplier 0 refused"));
    EXPECT_EQ(oxel_cmGetVarNum<uint16_t>(pnTestVar(PN_OXEL_CM_VAR_TXINTERV)), 5u);
    EXPECT_EQ(oxel_cmGetVarNum<uint16_t>(pnTestVar(PN_OXEL_CM_VAR_HOLDFCT)), 4u);
    EXPECT_EQ(PN_lldpSetTxHoldMult(mpPnio, 6), IOD_OK);
    EXPECT_EQ(oxel_cmGetVarNum<uint16_t>(pnTestVar(PN_OXEL_CM_VAR_HOLDFCT)), 6u);
}

// A stored 0 (from an image written before zeros were refused) would stop
// start-up: it becomes the default, with a warning.
TEST_F(PnLldp, StoredZeroBecomesTheDefaultAtStartUp)
{
    // Written with the macro straight into the variable, before start-up. The regular way through
    // oxel_cmSetVarValue refuses 0, so it could not produce this state.
    OXEL_CM_SETVAR_UINT16(pnTestVar(PN_OXEL_CM_VAR_TXINTERV), 0);
    OXEL_CM_SETVAR_UINT16(pnTestVar(PN_OXEL_CM_VAR_HOLDFCT), 0);
    OXEL_CM_SETVAR_UINT32(pnTestVar(PN_OXEL_CM_VAR_SYSCAP), 0x00040004u);
    ASSERT_EQ(oxel_cmSetVarValue(OXEL_ID_PNIO, PN_OXEL_CM_VAR_PORTDESC, "Kept", 4, OXEL_FALSE, nullptr), OXEL_OK);
    pnTestLogStart();
    create();
    const auto log = pnTestLogTake();
    EXPECT_TRUE(hasLine(log, "stored TX interval 0 replaced by 5"));
    EXPECT_TRUE(hasLine(log, "stored TX hold multiplier 0 replaced by 4"));
    // The log line for a default text must be missing, because "Kept" was stored and a default
    // goes into an empty setting.
    EXPECT_FALSE(hasLine(log, "new port description: TestPort"));
    EXPECT_EQ(oxel_cmGetVarNum<uint16_t>(pnTestVar(PN_OXEL_CM_VAR_TXINTERV)), 5u);
    EXPECT_EQ(oxel_cmGetVarNum<uint16_t>(pnTestVar(PN_OXEL_CM_VAR_HOLDFCT)), 4u);
    // Stored values that are not empty are kept.
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_PORTDESC), "Kept");
    EXPECT_EQ(oxel_cmGetVarNum<uint32_t>(pnTestVar(PN_OXEL_CM_VAR_SYSCAP)), 0x00040004u);
    // The replaced interval also reaches the timer: a frame comes after 5 s.
    EXPECT_EQ(after(5000).size(), 1u);
}

TEST_F(PnLldp, DefaultsGoIntoEmptySettingsAndAreStoredWithTheNextSave)
{
    create();
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_PORTDESC), "TestPort");
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_SYSDESC), "PROFINET System");
    EXPECT_EQ(oxel_cmGetVarNum<uint16_t>(pnTestVar(PN_OXEL_CM_VAR_TXINTERV)), 5u);
    EXPECT_EQ(oxel_cmGetVarNum<uint16_t>(pnTestVar(PN_OXEL_CM_VAR_HOLDFCT)), 4u);
    EXPECT_EQ(oxel_cmGetVarNum<uint32_t>(pnTestVar(PN_OXEL_CM_VAR_SYSCAP)), 0x00800080u);
    for (uint32_t varId : {PN_OXEL_CM_VAR_PORTDESC, PN_OXEL_CM_VAR_SYSDESC, PN_OXEL_CM_VAR_TXINTERV,
                           PN_OXEL_CM_VAR_HOLDFCT, PN_OXEL_CM_VAR_SYSCAP}) {
        // The modified mark is what lets the next save pick up the defaults. Without it they would
        // be in memory only and would have to be filled in again at the next start.
        EXPECT_NE(pnTestVar(varId)->flags & OXEL_CM_FLAGS_MODIFIED, 0u) << varId;
    }
}

TEST_F(PnLldp, TextSettersRefuseMoreThan255Bytes)
{
    create();
    const std::string t256(256, 'x');
    const std::string t255(255, 'y');
    struct Case {
        const char* what;
        // The three setters share one signature, so a single table runs the same steps on each.
        // The text in what is also part of the log lines, and must match them exactly.
        IOD_STATUS_T (*set)(PN_INSTANCE_T*, const char*, unsigned);
        uint32_t varId;
    };
    const Case cases[] = {
        {"port description", PN_lldpSetPortDesc, PN_OXEL_CM_VAR_PORTDESC},
        {"system description", PN_lldpSetSystemDesc, PN_OXEL_CM_VAR_SYSDESC},
        {"system name", PN_lldpSetSystemName, PN_OXEL_CM_VAR_SYSTEM_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = pnTestVarText(c.varId);
        pnTestLogStart();
        // 256 bytes are refused as a whole, not cut: the old text stays. The next call with 255
        // bytes marks the limit from the other side.
        EXPECT_EQ(c.set(mpPnio, t256.data(), 256), IOD_ARGSLEN_INVALID);
        EXPECT_TRUE(hasLine(pnTestLogTake(), std::string(c.what) + " length (256) > allowed length (255)"));
        EXPECT_EQ(pnTestVarText(c.varId), before);
        EXPECT_EQ(c.set(mpPnio, t255.data(), 255), IOD_OK);
        EXPECT_EQ(pnTestVarText(c.varId), t255);
        pnTestLogStart();
        // A short text after the long one shows that the stored length shrinks too and that no
        // remainder of the 255 bytes is left behind.
        EXPECT_EQ(c.set(mpPnio, "short", 5), IOD_OK);
        EXPECT_TRUE(hasLine(pnTestLogTake(), std::string("new ") + c.what + ": short"));
        EXPECT_EQ(pnTestVarText(c.varId), "short");
    }
}

TEST_F(PnLldp, ApplicationSetsTheDescriptions)
{
    create();
    EXPECT_EQ(oxel_pnioPortDescSet(mpHandle, "Port 1", 6), OXEL_OK);
    EXPECT_EQ(oxel_pnioSystemDescSet(mpHandle, "Line 3 press", 12), OXEL_OK);
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_PORTDESC), "Port 1");
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_SYSDESC), "Line 3 press");
    // A null text is refused when its length is not 0, and a null handle is refused before the
    // text matters. An empty text is valid, by contrast, and clears the description, as the last
    // lines show.
    EXPECT_EQ(oxel_pnioPortDescSet(mpHandle, nullptr, 3), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_pnioSystemDescSet(nullptr, "x", 1), OXEL_ERR_NULL_POINTER);
    const std::string t256(256, 'x');
    EXPECT_TRUE(OXEL_RES_ERR(oxel_pnioPortDescSet(mpHandle, t256.data(), 256)));
    EXPECT_EQ(oxel_pnioSystemDescSet(mpHandle, "", 0), OXEL_OK);
    EXPECT_EQ(pnTestVarText(PN_OXEL_CM_VAR_SYSDESC), "");
}

TEST_F(PnLldp, LocalGetters)
{
    create();
    nameSet("dev1");
    const char* pId = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(PN_lldpGetLocPortId(mpPnio, 0, &pId, &len), IOD_OK);
    EXPECT_EQ(std::string(pId, len), "port-001");
    ASSERT_EQ(pnTestIfAdjustWrite(mpPnio, 1), IOD_OK);
    EXPECT_EQ(PN_lldpGetLocPortId(mpPnio, 0, &pId, &len), IOD_OK);
    EXPECT_EQ(std::string(pId, len), "port-001.dev1");
    // A name over 246 bytes: cut to the 255 bytes of an ID, with a warning.
    const std::string name250 = stationName(250);
    // 9 + 250 = 259 bytes, the number that the warning names; 246 bytes of the name remain behind
    // the prefix.
    nameSet(name250);
    pnTestLogStart();
    EXPECT_EQ(PN_lldpGetLocPortId(mpPnio, 0, &pId, &len), IOD_OK);
    EXPECT_EQ(len, 255u);
    EXPECT_EQ(std::string(pId, len), "port-001." + name250.substr(0, 246));
    EXPECT_TRUE(hasLine(pnTestLogTake(), "local port ID of 259 bytes cut to 255"));
    EXPECT_EQ(PN_lldpGetLocPortId(mpPnio, 1, &pId, &len), IOD_NOT_FOUND);

    // The getter gives a pointer to the stack's own port entry, not a copy. The test changes the
    // subtype through it and has to put 7 back afterwards.
    LLDP_LOC_PORT_T* pPort = nullptr;
    EXPECT_EQ(PN_lldpGetLocPort(mpPnio, 0, &pPort), IOD_OK);
    ASSERT_NE(pPort, nullptr);
    EXPECT_EQ(pPort->portNum, 1u);
    EXPECT_EQ(pPort->idSubtype, 7u);
    // A subtype that the port ID getter does not handle. The frame needs this ID, so a failure
    // here also keeps the frame from being sent.
    pPort->idSubtype = 5;
    pnTestLogStart();
    EXPECT_EQ(PN_lldpGetLocPortId(mpPnio, 0, &pId, &len), IOD_NOT_SUPPORTED);
    EXPECT_TRUE(hasLine(pnTestLogTake(), "Unsupported ID subtype for portIdx 0"));
    // Without a local port ID no frame leaves.
    EXPECT_TRUE(sendNow().empty());
    pPort->idSubtype = 7;

    OXEL_BOOL_T flg = OXEL_FALSE;
    uint16_t mau = 0;
    EXPECT_EQ(PN_lldpGetLocAutoNegSupport(mpPnio, &flg), IOD_OK);
    EXPECT_EQ(flg, OXEL_TRUE);
    // Supported but not enabled. Two separate getters read the pair, so one value must not
    // overwrite the other.
    EXPECT_EQ(PN_lldpSetStateAutoneg(mpPnio, OXEL_TRUE, OXEL_FALSE), IOD_OK);
    EXPECT_EQ(PN_lldpGetLocAutoNegEnable(mpPnio, &flg), IOD_OK);
    EXPECT_EQ(flg, OXEL_FALSE);
    EXPECT_EQ(PN_lldpGetLocOperMauType(mpPnio, &mau), IOD_OK);
    EXPECT_EQ(mau, 0x0010u);
}

// ---------------------------------------------------------------------------
// Reception

TEST_F(PnLldp, FramesBeforeStartUpHasEndedAreDropped)
{
    rx(peerFrame(basic("switch1", "port-002")));
    // Index 0 means that the record was never filled. The same frame is sent again after start-up
    // and is then accepted, so the earlier drop was not caused by its contents.
    EXPECT_EQ(remote().remoteIdx, 0u);
    EXPECT_EQ(lldpUpdates(), 0u);
    create();
    rx(peerFrame(basic("switch1", "port-002")));
    EXPECT_EQ(peer().res, IOD_OK);
    ASSERT_EQ(gCbPorts.size(), 1u);
    EXPECT_EQ(gCbPorts[0], 0u);
}

TEST_F(PnLldp, FramesThatAreNoLldpForUsAreIgnored)
{
    create();
    const uint8_t other[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03};
    rx(peerFrame(basic("a", "port-002"), other));
    rx(peerFrame(basic("a", "port-002"), kLldpMc, 0x8892));
    // A frame that ends right behind the EtherType, and after it one of six bytes that does not
    // even reach the source address. Both are dropped without an update, unlike a frame whose TLVs
    // are malformed, which is announced to the application.
    rx(peerFrame({}));
    rx(Bytes(kLldpMc, kLldpMc + 6));
    EXPECT_EQ(lldpUpdates(), 0u);
    EXPECT_EQ(peer().res, IOD_NOT_FOUND);
    // With the VLAN flag the EtherType is read behind the tag.
    Bytes tagged = peerFrame(basic("b", "port-003"));
    // The four-byte tag goes behind the two addresses and moves the EtherType from offset 12 to
    // 16.
    tagged.insert(tagged.begin() + 12, {0x81, 0x00, 0x00, 0x00});
    rx(tagged, true);
    EXPECT_EQ(lldpUpdates(), 1u);
    EXPECT_EQ(peer().chassis, "b");
}

TEST_F(PnLldp, FrameOfAnotherPortIsABrokenInvariant)
{
    create();
    OXEL_BUFFER_T* p = nullptr;
    ASSERT_EQ(oxel_ethGetNetBuf(&p), OXEL_OK);
    const Bytes f = peerFrame(basic("a", "port-002"));
    memcpy(p->ptrData, f.data(), f.size());
    p->dataLen = static_cast<uint16_t>(f.size());
    // Port 1 does not exist on this device. The frame itself is valid, so the halt comes from the
    // port number alone.
    p->netPort = 1;
    // An exit test runs its statement in a child process. The halt ends the child, while the
    // parent carries on and still owns the buffer it releases below.
    EXPECT_EXIT(PN_lldpRecv(mpPnio, p), testing::ExitedWithCode(OXEL_TEST_HALT_EXIT), OXEL_TEST_HALT_TEXT);
    (void)oxel_queueReleaseBuf(&p);
}

// Each malformed mandatory TLV: logged, nothing derived, the record active
// but expired at once, and the application still hears of the frame.
TEST_F(PnLldp, MalformedMandatoryTlvsExpireTheRecordAtOnce)
{
    create();
    const Bytes chassis = idTlv(1, 7, text("sw"));
    const Bytes port = idTlv(2, 7, text("port-002"));
    struct Case {
        const char* name;
        Bytes tlvs;
        std::string log;
    };
    // In the expected log lines, "TLV" is the type found and "Caller" the type that was due at
    // that position. The length is the one claimed by the header, such as 40 where four bytes
    // follow, or, when no full header is left, the number of bytes remaining: 0 for none, 1 for
    // half a header.
    const Case cases[] = {
        {"port ID first", cat({port, chassis, tlv(3, be16(20)), kEnd}), "Wrong frame id - TLV: 2, Caller: 1"},
        {"chassis ID of one byte", cat({tlv(1, {7}), port, tlv(3, be16(20))}), "Wrong frame length: 1 (< 2)"},
        {"chassis ID past the frame", tlv(1, cat({{7}, text("abc")}), 40),
         "Unsuspected frame error - id: 1, length: 40"},
        {"chassis ID of 256 bytes", cat({tlv(1, cat({{7}, Bytes(255, 'c')})), port, tlv(3, be16(20))}),
         "Unsuspected frame error - id: 1, length: 256"},
        {"no port ID", chassis, "Unsuspected frame error - id: 2, length: 0"},
        {"half a port ID header", cat({chassis, {0x04}}), "Unsuspected frame error - id: 2, length: 1"},
        {"port ID past the frame", cat({chassis, tlv(2, cat({{7}, text("port")}), 9)}),
         "Unsuspected frame error - id: 2, length: 9"},
        {"time to live missing", cat({chassis, port}), "Unsuspected frame error - id: 3, length: 0"},
        {"time to live of one byte", cat({chassis, port, tlv(3, {0})}), "Wrong frame length: 1 (< 2)"},
        {"system name in place of the time to live", cat({chassis, port, tlv(5, text("x1"))}),
         "Wrong frame id - TLV: 5, Caller: 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that exactly one update per malformed frame can be expected.
        gCbIds.clear();
        pnTestLogStart();
        rx(peerFrame(c.tlvs));
        EXPECT_TRUE(hasLine(pnTestLogTake(), c.log));
        EXPECT_EQ(lldpUpdates(), 1u);
        EXPECT_EQ(remote().active, OXEL_TRUE);
        EXPECT_EQ(remote().remoteIdx, 1u);
        // A time to live of 0 makes the record expire at the moment it is written. That is why it
        // can be active with index 1 while the getter reports no neighbour.
        EXPECT_EQ(remote().timeToLive.value, 0u);
        EXPECT_EQ(peer().res, IOD_NOT_FOUND);
        // The record is shared by the cases, so these checks also show that no name or port ID is
        // derived from the parts that were still readable.
        EXPECT_EQ(remote().pNameOfStation, nullptr);
        EXPECT_EQ(remote().peerPortID[0], '\0');
    }
}

TEST_F(PnLldp, OptionalTlvsAreTakenWithinTheirFields)
{
    create();
    struct Case {
        const char* name;
        Bytes tlvs;
        std::function<void(const LLDP_REMOTE_T&)> check;
    };
    // More than the 255 bytes a text field holds, yet within the 9-bit length of a TLV, so the
    // header is valid and the receiver has to limit the copy.
    const Bytes long300(300, 'd');
    const Bytes ipv4 = {192, 168, 0, 1};
    const Bytes oid = {0x2B, 0x06, 0x01};
    // Takes the address string length separately from the bytes that follow, so that it can
    // contradict them. The length counts the subtype byte: 5 stands for an IPv4 address of four
    // bytes.
    auto man = [](uint8_t lenStr, const Bytes& rest) { return tlv(8, cat({{lenStr}, rest})); };
    const Case cases[] = {
        {"texts over 255 bytes are clamped",
         cat({tlv(4, long300), tlv(5, text("sw-name")), tlv(6, Bytes(255, 's'))}),
         [&](const LLDP_REMOTE_T& r) {
             EXPECT_EQ(r.portDescLen, 255u);
             EXPECT_EQ(Bytes(r.portDesc, r.portDesc + 255), Bytes(255, 'd'));
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.systemName), r.systemNameLen), "sw-name");
             EXPECT_EQ(r.systemDescLen, 255u);
         }},
        {"system capabilities need 4 bytes", tlv(7, {0x00, 0x14}),
         [](const LLDP_REMOTE_T& r) { EXPECT_EQ(r.systemCap, 0u); }},
        {"system capabilities", tlv(7, {0x00, 0x14, 0x00, 0x04}),
         [](const LLDP_REMOTE_T& r) { EXPECT_EQ(r.systemCap, 0x00140004u); }},
        {"IPv4 management address with interface and OID",
         man(5, cat({{1}, ipv4, {2}, be32(7), {3}, oid})),
         [&](const LLDP_REMOTE_T& r) {
             EXPECT_EQ(r.manAddr.manAddrLen, 4u);
             EXPECT_EQ(r.manAddr.manAddrSubtype, 1u);
             EXPECT_EQ(Bytes(r.manAddr.manAddr, r.manAddr.manAddr + 4), ipv4);
             EXPECT_EQ(r.manAddr.manAddrIfSubtype, 2u);
             EXPECT_EQ(r.manAddr.manAddrIfNumber, 7u);
             EXPECT_EQ(r.manAddr.manAddrOidLen, 3u);
             EXPECT_EQ(Bytes(r.manAddr.manAddrOid, r.manAddr.manAddrOid + 3), oid);
             // The fifth byte is the zero that ends the copy of the address.
             EXPECT_EQ(Bytes(r.peerManAddr, r.peerManAddr + 5), Bytes({192, 168, 0, 1, 0}));
         }},
        {"address string length 0", man(0, Bytes(12, 1)),
         [](const LLDP_REMOTE_T& r) { EXPECT_EQ(r.manAddr.manAddrLen, 0u); }},
        {"address string length 1: a subtype without an address", man(1, Bytes(12, 1)),
         [](const LLDP_REMOTE_T& r) { EXPECT_EQ(r.manAddr.manAddrLen, 0u); }},
        {"address string length 32", man(32, cat({{6}, Bytes(31, 0xAB), {2}, be32(1)})),
         [](const LLDP_REMOTE_T& r) {
             // 32 minus the subtype byte: 31 is the longest address that is taken. With 33 the
             // whole management address is dropped, not shortened.
             EXPECT_EQ(r.manAddr.manAddrLen, 31u);
             EXPECT_EQ(r.manAddr.manAddr[30], 0xABu);
             EXPECT_EQ(r.manAddr.manAddrIfNumber, 1u);
             EXPECT_EQ(r.manAddr.manAddrOidLen, 0u);
         }},
        {"address string length 33", man(33, cat({{6}, Bytes(32, 0xAB), {2}, be32(1)})),
         [](const LLDP_REMOTE_T& r) { EXPECT_EQ(r.manAddr.manAddrLen, 0u); }},
        {"interface number cut off", man(5, cat({{1}, ipv4, {2}, {0, 0, 0}})),
         [](const LLDP_REMOTE_T& r) { EXPECT_EQ(r.manAddr.manAddrLen, 0u); }},
        {"no OID length", man(5, cat({{1}, ipv4, {2}, be32(9)})),
         [](const LLDP_REMOTE_T& r) {
             // The part behind the interface number is optional. Address and number are kept
             // although the TLV ends before an object identifier length.
             EXPECT_EQ(r.manAddr.manAddrLen, 4u);
             EXPECT_EQ(r.manAddr.manAddrIfNumber, 9u);
             EXPECT_EQ(r.manAddr.manAddrOidLen, 0u);
         }},
        {"OID past the TLV", man(5, cat({{1}, ipv4, {2}, be32(9), {4}, oid})),
         [](const LLDP_REMOTE_T& r) {
             EXPECT_EQ(r.manAddr.manAddrLen, 4u);
             // The length says 4 where three bytes follow. Only the identifier is given up; the
             // address in front of it is complete and stays valid. A cut interface number, by
             // contrast, discards the address too.
             EXPECT_EQ(r.manAddr.manAddrOidLen, 0u);
         }},
        {"OID of 129 bytes: more than its buffer", man(5, cat({{1}, ipv4, {2}, be32(9), {129}, Bytes(129, 1)})),
         [](const LLDP_REMOTE_T& r) {
             EXPECT_EQ(r.manAddr.manAddrLen, 4u);
             EXPECT_EQ(r.manAddr.manAddrOidLen, 0u);
         }},
        {"OID of 128 bytes", man(5, cat({{1}, ipv4, {2}, be32(9), {128}, Bytes(128, 1)})),
         [](const LLDP_REMOTE_T& r) { EXPECT_EQ(r.manAddr.manAddrOidLen, 128u); }},
        {"organisation TLVs shorter than 4 bytes are skipped",
         cat({tlv(127, {0x00, 0x12, 0x0F}), tlv(127, {0x00}), org(0x00120F, 4, be16(1522))}),
         [](const LLDP_REMOTE_T& r) {
             // The two short TLVs leave no entry, and the third one is still reached, so a short
             // TLV does not stop the parse.
             ASSERT_EQ(r.orgExt120F.numSubTypes, 1u);
             EXPECT_EQ(r.orgExt120F.arrSubTypes[0].subType, 4u);
             EXPECT_EQ(r.orgExt120F.arrSubTypes[0].value, 1522u);
         }},
        {"values derived only from enough bytes",
         cat({org(0x00120F, 1, {0x03, 0x0C, 0x00, 0x00}), org(0x00120F, 4, {0x05}), org(0x0080C2, 1, {0x00}),
              org(0x000ECF, 5, {1, 2, 3, 4, 5})}),
         [](const LLDP_REMOTE_T& r) {
             // Four bytes where auto-negotiation, capabilities and MAU type need five (1 + 2 + 2).
             // None of the three is taken, not even the first byte that did arrive.
             EXPECT_EQ(r.autoNegSupport, OXEL_FALSE);
             EXPECT_EQ(r.operMauType, 0u);
             // The entry exists, but one byte is too few for a 16-bit value, so it stays 0.
             EXPECT_EQ(r.orgExt120F.arrSubTypes[1].value, 0u);
             EXPECT_EQ(r.orgExt80C2.arrSubTypes[0].value, 0u);
             EXPECT_EQ(r.strPeerMAC[0], '\0');
         }},
        {"organisation values",
         cat({org(0x00120F, 1, {0x03, 0x6C, 0x00, 0x00, 0x10}), org(0x0080C2, 1, be16(100)),
              org(0x000ECF, 5, {0x00, 0x0E, 0xCF, 0xAA, 0xBB, 0xCC}), org(0x000ECF, 9, {1, 2}),
              org(0x123456, 1, {1, 2})}),
         [](const LLDP_REMOTE_T& r) {
             EXPECT_EQ(r.autoNegSupport, OXEL_TRUE);
             EXPECT_EQ(r.autoNegEnable, OXEL_TRUE);
             // The value bytes are 03, 6C 00, 00 10: bits 0 and 1 for the auto-negotiation flags,
             // then two 16-bit numbers in network order.
             EXPECT_EQ(r.advertisedCap, 0x6C00u);
             EXPECT_EQ(r.operMauType, 0x0010u);
             EXPECT_EQ(r.orgExt80C2.arrSubTypes[0].value, 100u);
             EXPECT_EQ(std::string(r.strPeerMAC), "00-0E-CF-AA-BB-CC");
             EXPECT_EQ(Bytes(r.peerMAC, r.peerMAC + 6), Bytes({0x00, 0x0E, 0xCF, 0xAA, 0xBB, 0xCC}));
             // An unknown subtype of a known organisation: an entry without a value.
             ASSERT_EQ(r.orgExt0ECF.numSubTypes, 2u);
             EXPECT_EQ(r.orgExt0ECF.arrSubTypes[1].subType, 9u);
             EXPECT_EQ(r.orgExt0ECF.arrSubTypes[1].dataLen, 0u);
         }},
        {"a fifth 802.3 TLV is dropped",
         cat({org(0x00120F, 1, {0x01, 0x00, 0x20, 0x00, 0x0F}), org(0x00120F, 2, {1}), org(0x00120F, 3, {1}),
              org(0x00120F, 4, be16(1518)), org(0x00120F, 1, {0x03, 0x6C, 0x00, 0x00, 0x10})}),
         [](const LLDP_REMOTE_T& r) {
             // The array takes four entries per organisation. The dropped fifth TLV repeats
             // subtype 1 with other values, and the checks below still see those of the first (01,
             // 0020, 000F), so nothing is derived from an entry that was not stored.
             EXPECT_EQ(r.orgExt120F.numSubTypes, 4u);
             EXPECT_EQ(r.autoNegSupport, OXEL_TRUE);
             EXPECT_EQ(r.autoNegEnable, OXEL_FALSE);
             EXPECT_EQ(r.advertisedCap, 0x0020u);
             EXPECT_EQ(r.operMauType, 0x000Fu);
         }},
        {"an organisation value over 255 bytes is clamped", org(0x000ECF, 3, Bytes(300, 'a')),
         [](const LLDP_REMOTE_T& r) { EXPECT_EQ(r.orgExt0ECF.arrSubTypes[0].dataLen, 255u); }},
        {"a TLV past the frame ends the parse", cat({tlv(4, text("pd")), tlv(5, text("abc"), 30)}),
         [](const LLDP_REMOTE_T& r) {
             // The description in front of the broken TLV is kept. The mandatory part was
             // complete, so the neighbour stays valid as well.
             EXPECT_EQ(r.portDescLen, 2u);
             EXPECT_EQ(r.systemNameLen, 0u);
         }},
        {"empty TLVs are taken as empty",
         cat({tlv(9, {}), tlv(5, {}), tlv(7, {}), tlv(8, {}), tlv(127, {}), tlv(4, text("pd"))}),
         [](const LLDP_REMOTE_T& r) {
             EXPECT_EQ(r.systemNameLen, 0u);
             EXPECT_EQ(r.systemCap, 0u);
             EXPECT_EQ(r.manAddr.manAddrLen, 0u);
             EXPECT_EQ(r.orgExt120F.numSubTypes + r.orgExt80C2.numSubTypes + r.orgExt0ECF.numSubTypes, 0u);
             // The last TLV of this case is still read, which proves that a length of 0 moves the
             // parser on to the next header.
             EXPECT_EQ(r.portDescLen, 2u);
         }},
        {"the End TLV ends the parse", cat({kEnd, tlv(4, text("pd"))}),
         [](const LLDP_REMOTE_T& r) { EXPECT_EQ(r.portDescLen, 0u); }},
        {"an End TLV with a length ends it too", cat({tlv(0, {1, 2}), tlv(4, text("pd"))}),
         [](const LLDP_REMOTE_T& r) { EXPECT_EQ(r.portDescLen, 0u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one record. An expected 0 therefore also proves that the value of the
        // case before was cleared when the new frame arrived.
        rx(peerFrame(cat({basic("switch1", "port-002"), c.tlvs, kEnd})));
        EXPECT_EQ(peer().res, IOD_OK);
        c.check(remote());
    }
    // The getters of these values.
    rx(peerFrame(cat({basic("switch1", "port-002"), tlv(8, cat({{5, 1}, ipv4, {2}, be32(7)})), kEnd})));
    expectPeerManAddr(ipv4, 7);
}

// A neighbour of the same kind: this device's own frame, with its empty
// System Name, read back field by field through the getters.
TEST_F(PnLldp, OwnFrameIsReadPastItsEmptySystemName)
{
    create();
    nameSet("dev1");
    const uint32_t ip = OXEL_NET_IPV4(10, 0, 0, 9);
    PN_lldpMgmtAddr(mpPnio, &ip);
    const auto out = sendNow();
    ASSERT_EQ(out.size(), 1u);
    Want w;
    w.ip = ip;
    // Makes sure of the bytes before they are fed back. If the frame differed, the checks below
    // would test another input than the one meant here.
    ASSERT_EQ(out[0], deviceFrame(w));  // System Name sent with length 0
    rx(out[0]);

    const Bytes mac(PnTestEth::mac, PnTestEth::mac + 6);
    const Peer p = peer();
    ASSERT_EQ(p.res, IOD_OK);
    EXPECT_EQ(p.chassis, "dev1");
    EXPECT_EQ(p.port, "port-001");
    EXPECT_EQ(p.mac, mac);  // the chassis MAC TLV
    EXPECT_EQ(nameOfStation(), "dev1");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(remote().portDesc), remote().portDescLen), "TestPort");

    uint32_t idx = 0;
    const uint8_t* pName = nullptr;
    const uint8_t* pDesc = nullptr;
    // The name is expected with length 0, so the variable starts elsewhere; a getter that skipped
    // an empty name would leave 99.
    uint32_t lenName = 99;
    uint32_t lenDesc = 0;
    uint32_t caps = 0;
    EXPECT_EQ(PN_lldpGetPeerExt(mpPnio, 0, &idx, &pName, &lenName, &pDesc, &lenDesc, &caps, nullptr, nullptr), IOD_OK);
    EXPECT_EQ(lenName, 0u);
    ASSERT_NE(pDesc, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pDesc), lenDesc), "PROFINET System");
    EXPECT_EQ(caps, 0x00800080u);

    expectPeerManAddr({10, 0, 0, 9}, 0);
    EXPECT_EQ(Bytes(remote().manAddr.manAddrOid, remote().manAddr.manAddrOid + remote().manAddr.manAddrOidLen),
              Bytes({0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xC0, 0x6E}));

    const LLDP_REMOTE_T& r = remote();
    ASSERT_EQ(r.orgExt0ECF.numSubTypes, 2u);
    EXPECT_EQ(r.orgExt0ECF.arrSubTypes[0].subType, 2u);  // port status
    EXPECT_EQ(r.orgExt0ECF.arrSubTypes[0].dataLen, 4u);
    EXPECT_EQ(r.orgExt0ECF.arrSubTypes[1].subType, 5u);  // chassis MAC
    // Ends in 30, the device MAC itself, while the source address of the same frame ends in 31.
    // The peer MAC thus comes from the TLV and not from the Ethernet header.
    EXPECT_EQ(std::string(r.strPeerMAC), "02-00-5E-10-20-30");

    OXEL_BOOL_T support = OXEL_FALSE;
    OXEL_BOOL_T enable = OXEL_FALSE;
    uint16_t adv = 0;
    uint16_t mau = 0;
    EXPECT_EQ(PN_lldpGetAutoNegSupport(mpPnio, 0, &support), IOD_OK);
    EXPECT_EQ(PN_lldpGetAutoNegEnable(mpPnio, 0, &enable), IOD_OK);
    EXPECT_EQ(PN_lldpGetAdvertisedCap(mpPnio, 0, &adv), IOD_OK);
    EXPECT_EQ(PN_lldpGetOperMauType(mpPnio, 0, &mau), IOD_OK);
    EXPECT_EQ(support, OXEL_TRUE);
    EXPECT_EQ(enable, OXEL_TRUE);
    EXPECT_EQ(adv, 0x0C00u);
    EXPECT_EQ(mau, 0x0010u);  // 100 Mbit/s full duplex
}

// The neighbour's station name, from its port ID or its chassis ID.
TEST_F(PnLldp, PeerStationNameDerivation)
{
    create();
    const Bytes pnMac = org(0x000ECF, 5, {0x00, 0x0E, 0xCF, 0x0A, 0x0B, 0x0C});
    struct Case {
        const char* name;
        Bytes tlvs;
        std::string station;
        std::string chassis;  // as PN_lldpGetPeer gives it
    };
    // The form is recognised by position. In "port-002." the dot is at index 8 and the name starts
    // at 9; in "port-002-00001." there is a dash at 8 and a dot at 14, and the name starts at 15.
    // "port-002-0001.sw" has its dot at 13, fits neither form and falls back to the chassis ID.
    const Case cases[] = {
        {"port-xyz.name", basic("chassis-1", "port-002.switch1"), "switch1", "chassis-1"},
        {"port-xyz-rstuv.name", basic("chassis-1", "port-002-00001.switch1"), "switch1", "chassis-1"},
        {"nothing after the dot: the MAC text", cat({basic("chassis-1", "port-002."), pnMac}), "00-0E-CF-0A-0B-0C",
         "chassis-1"},
        {"nothing after the dot and no MAC", basic("chassis-1", "port-002."), "", "chassis-1"},
        {"nothing after the second form's dot", cat({basic("c", "port-002-00001."), pnMac}), "00-0E-CF-0A-0B-0C", "c"},
        {"no prefix: the chassis ID", basic("switch9", "port 2"), "switch9", "switch9"},
        {"too short for the form", basic("switch9", "port-00."), "switch9", "switch9"},
        {"upper-case prefix", basic("switch9", "PORT-002.x"), "switch9", "switch9"},
        {"dash at 8 but no dot at 14", basic("switch9", "port-002-0001.sw"), "switch9", "switch9"},
        {"chassis ID as MAC address",
         cat({idTlv(1, 4, {0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03}), idTlv(2, 7, text("port 1")), tlv(3, be16(20))}),
         "00-0E-CF-01-02-03", "00-0E-CF-01-02-03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rx(peerFrame(cat({c.tlvs, kEnd})));
        const Peer p = peer();
        // The neighbour is found even where no name could be derived; a missing station name does
        // not invalidate the record.
        ASSERT_EQ(p.res, IOD_OK);
        EXPECT_EQ(p.chassis, c.chassis);
        EXPECT_EQ(nameOfStation(), c.station);
    }
    // A MAC chassis ID of another length stops the derivation: no chassis
    // text and no name, the port ID is still there.
    rx(peerFrame(cat({idTlv(1, 4, {1, 2, 3, 4, 5}), idTlv(2, 7, text("port-002.sw")), tlv(3, be16(20)), kEnd})));
    const Peer p = peer();
    ASSERT_EQ(p.res, IOD_OK);
    EXPECT_EQ(p.port, "port-002.sw");
    EXPECT_EQ(p.chassis, "");
    EXPECT_EQ(nameOfStation(), "");
    uint16_t subChassis = 0;
    uint16_t subPort = 0;
    uint32_t idx = 0;
    // The subtypes are given as received, so the caller still learns that the chassis ID was meant
    // as a MAC address although no text could be made from it.
    EXPECT_EQ(PN_lldpGetPeerExt(mpPnio, 0, &idx, nullptr, nullptr, nullptr, nullptr, nullptr, &subChassis, &subPort),
              IOD_OK);
    EXPECT_EQ(subChassis, 4u);
    EXPECT_EQ(subPort, 7u);
}

TEST_F(PnLldp, NeighbourAgesByItsTimeToLive)
{
    create();
    // Every 5 s with TTL 20: found all along.
    for (int i = 0; i < 4; i++) {
        // Each frame starts the 20 s anew. After four rounds 20 s have passed since the first one,
        // so without the restart the last check of the loop would fail.
        rx(peerFrame(cat({basic("switch1", "port-002", 20), kEnd})));
        gNow.fetch_add(5000);
        EXPECT_EQ(peer().res, IOD_OK) << i;
    }
    // 5000 ms have passed since the last frame, so this makes 19999 and the neighbour still
    // counts. One more millisecond reaches the time to live, and reaching it already means
    // expired.
    gNow.fetch_add(14999);
    EXPECT_EQ(peer().res, IOD_OK);
    gNow.fetch_add(1);
    EXPECT_EQ(peer().res, IOD_NOT_FOUND);
    // The getters without ageing still give the stored values.
    EXPECT_EQ(nameOfStation(), "switch1");
    pnTestLogStart();
    uint32_t idx = 0;
    uint8_t lenAddr = 0;
    // This getter does check the age, in contrast to the station name above, and its log line
    // gives the reason: the timestamp, not a missing record.
    EXPECT_EQ(PN_lldpGetPeerManAddr(mpPnio, 0, &idx, &lenAddr, nullptr, nullptr), IOD_NOT_FOUND);
    EXPECT_TRUE(hasLine(pnTestLogTake(), "Remote dev with port idx 0 has invalid timestamp"));

    // TTL 0: accepted and announced, then not found.
    gCbIds.clear();
    rx(peerFrame(cat({basic("switch1", "port-002", 0), kEnd})));
    EXPECT_EQ(lldpUpdates(), 1u);
    EXPECT_EQ(peer().res, IOD_NOT_FOUND);

    // A link that is down marks the neighbour inactive at the next send step.
    rx(peerFrame(cat({basic("switch1", "port-002", 120), kEnd})));
    EXPECT_EQ(peer().res, IOD_OK);
    // The time to live is 120 s and the clock does not move, so the neighbour can disappear
    // through the link state alone. The send step reads the link and clears the flag; until it
    // runs, the record stays active.
    PnTestEth::reads[{OXEL_ETH_CMD_LINK_STATE, 0}] = OXEL_ETH_STATE_DOWN;
    PN_lldpSendIdentityAll(mpPnio);
    EXPECT_EQ(remote().active, OXEL_FALSE);
    EXPECT_EQ(peer().res, IOD_NOT_FOUND);
    pnTestLogStart();
    idx = 0;
    EXPECT_EQ(PN_lldpGetPeerManAddrIf(mpPnio, 0, &idx, nullptr, nullptr), IOD_NOT_FOUND);
    // The message differs from the one for an expired record, so the log tells a lost link from a
    // neighbour that fell silent.
    EXPECT_TRUE(hasLine(pnTestLogTake(), "Remote dev with port idx 0 not active"));
}

TEST_F(PnLldp, PeerIndexIsAnIterator)
{
    create();
    rx(peerFrame(cat({basic("switch1", "port-002"), kEnd})));
    uint32_t idx = 0;
    uint32_t remoteIdx = 0;
    EXPECT_EQ(PN_lldpGetPeerId(mpPnio, 0, &idx, &remoteIdx), IOD_OK);
    EXPECT_EQ(remoteIdx, 1u);
    EXPECT_EQ(idx, 1u);
    // Continuing from 1 ends the iteration, as a port holds one neighbour. The index stays where
    // it was, so repeating the call gives the same answer.
    EXPECT_EQ(PN_lldpGetPeerId(mpPnio, 0, &idx, &remoteIdx), IOD_NOT_FOUND);
    EXPECT_EQ(idx, 1u);
    // Every output may be absent.
    idx = 0;
    EXPECT_EQ(PN_lldpGetPeer(mpPnio, 0, &idx, nullptr, nullptr, nullptr, nullptr, nullptr), IOD_OK);
    pnTestLogStart();
    // The index is the one argument that must not be null here, since it says where to continue;
    // the outputs were left out in the call before without an error.
    EXPECT_EQ(PN_lldpGetPeer(mpPnio, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), IOD_NOT_FOUND);
    idx = 0;
    EXPECT_EQ(PN_lldpGetPeerExt(mpPnio, 1, &idx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              IOD_NOT_FOUND);
    uint16_t val = 0;
    EXPECT_EQ(PN_lldpGetOperMauType(mpPnio, 3, &val), IOD_NOT_FOUND);
    const auto log = pnTestLogTake();
    EXPECT_TRUE(hasLine(log, "peerIdx is NULL"));
    EXPECT_TRUE(hasLine(log, "portIdx not in range (0..1)"));
    EXPECT_TRUE(hasLine(log, "portIdx 3 not in range (0..1)"));
}

// Port index and status per call, kept apart from gCbIds because this callback is registered with
// LLDP itself and not passed to PN_new.
std::vector<std::pair<uint32_t, PN_LLDP_REMOTE_DATA_STATUS_T>> gRemote;
void remoteCb(LLDP_REMOTE_T*, uint32_t portIdx, uint32_t, PN_LLDP_REMOTE_DATA_STATUS_T status)
{
    gRemote.emplace_back(portIdx, status);
}

TEST_F(PnLldp, RemoteDataCallbackSeesNewOldAndUpdate)
{
    EXPECT_EQ(PN_lldpRegRemoteDataRecvCb(remoteCb), IOD_OK);
    pnTestLogStart();
    // There is a single slot: a second registration is refused, even with the same function, and
    // the first one stays in place.
    EXPECT_EQ(PN_lldpRegRemoteDataRecvCb(remoteCb), IOD_GEN_ERR);
    EXPECT_TRUE(hasLine(pnTestLogTake(), "There is a callback registered already."));
    create();
    gRemote.clear();
    rx(peerFrame(cat({basic("switch1", "port-002", 2), kEnd})));
    rx(peerFrame(cat({basic("switch1", "port-002", 2), kEnd})));
    // The time to live is 2 s, so the record expires exactly now. Three frames give four calls:
    // NEW for the first, OLD and then UPDATE for the one that meets a live record, and NEW again
    // for the one after the expiry.
    gNow.fetch_add(2000);
    rx(peerFrame(cat({basic("switch1", "port-002", 2), kEnd})));
    const std::vector<std::pair<uint32_t, PN_LLDP_REMOTE_DATA_STATUS_T>> want = {
        {0, PN_LLDP_REMOTE_DATA_NEW},
        {0, PN_LLDP_REMOTE_DATA_OLD},
        {0, PN_LLDP_REMOTE_DATA_UPDATE},
        {0, PN_LLDP_REMOTE_DATA_NEW},
    };
    EXPECT_EQ(gRemote, want);
}

TEST_F(PnLldp, SystemUpTimeInHundredthsOfASecond)
{
    create();
    gNow.store(123456);
    uint32_t t = 0;
    EXPECT_EQ(PN_lldpGetSysUptime(mpPnio, &t), IOD_OK);
    // Milliseconds divided by 10, with the rest dropped: 123456 gives 12345. No start time has
    // been stored yet, so the count runs from 0.
    EXPECT_EQ(t, 12345u);
    EXPECT_EQ(PN_lldpGetSysUptime(mpPnio, nullptr), IOD_NULLPTR_ERR);
    PN_lldpStoreAgentUpStartTime(mpPnio);
    gNow.fetch_add(990);
    EXPECT_EQ(PN_lldpGetSysUptime(mpPnio, &t), IOD_OK);
    // Measured from the stored start time: 990 ms are 99 hundredths.
    EXPECT_EQ(t, 99u);
    // Puts the clock back behind the stored start time. The difference would be negative, so the
    // getter reports an error and gives the plain clock value instead: 1000 / 10 = 100.
    gNow.store(1000);
    EXPECT_EQ(PN_lldpGetSysUptime(mpPnio, &t), IOD_GEN_ERR);
    EXPECT_EQ(t, 100u);
}

// ---------------------------------------------------------------------------
// The DCP alias: port ID of the neighbour, '.', its station name.

Bytes identifyAlias(const std::string& alias)
{
    Bytes value = text(alias);
    // Option 2, suboption 6 selects the alias. The block length counts the text alone:
    // "port-002.switch" gives 15, although a padding byte follows it.
    Bytes blk = cat({{0x02, 0x06}, be16(static_cast<uint32_t>(value.size())), value});
    // DCP blocks end on an even offset. The padding byte counts towards the data length of the
    // whole request but not towards the block's own length: 4 + 15 + 1 = 20 against 15.
    if ((value.size() & 1) != 0) {
        blk.push_back(0);
    }
    Bytes f = cat({{0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00}, Bytes(kPeerMac, kPeerMac + 6), {0x88, 0x92, 0xFE, 0xFE},
                   {DCP_IDENTIFY_REQ, 0x00, 0x00, 0x00, 0x00, 0x01}, be16(1),
                   be16(static_cast<uint32_t>(blk.size())), blk});
    // Filled up to 60 bytes, the shortest Ethernet frame without its checksum. The receiver has to
    // stop at the DCP data length and must not read the filling as another block.
    while (f.size() < 60) {
        f.push_back(0);
    }
    return f;
}

TEST_F(PnLldp, DcpIdentifyByAliasMatchesTheNeighbour)
{
    create();
    nameSet("dev1");
    auto identify = [&](const std::string& alias) {
        const Bytes f = identifyAlias(alias);
        OXEL_BUFFER_T* p = nullptr;
        EXPECT_EQ(oxel_ethGetNetBuf(&p), OXEL_OK);
        memcpy(p->ptrData, f.data(), f.size());
        p->dataLen = static_cast<uint16_t>(f.size());
        (void)LM_handleNonCyclic(mpPnio, p);
        (void)oxel_queueReleaseBuf(&p);
        // The answer is not sent from within the receive call but from a timer, so the clock moves
        // by 1 ms and the timers run before the frames are counted. One frame means a match, none
        // means that the alias was not recognised.
        gNow.fetch_add(1);
        oxel_timerRunSoft();
        return PnTestEth::sent().size() == 1;
    };
    // No neighbour is known yet, so there is no alias to match, although the device already has a
    // station name of its own.
    EXPECT_FALSE(identify("port-002.switch1"));
    rx(peerFrame(cat({basic("switch1", "port-002"), kEnd})));
    struct Case {
        const char* alias;
        bool match;
    };
    // The comparison covers the whole alias: one character less, one more, another port number or
    // the port ID alone do not match.
    const Case plain[] = {
        {"port-002.switch1", true}, {"port-002.switch", false}, {"port-002.switch1x", false},
        {"port-003.switch1", false}, {"port-002", false},
    };
    for (const Case& c : plain) {
        EXPECT_EQ(identify(c.alias), c.match) << c.alias;
    }
    // A multiple-interface neighbour: its port ID already names the station.
    rx(peerFrame(cat({basic("annotation", "port-002.switch1"), kEnd})));
    // With the station name already in the port ID, the port ID is the alias as it stands.
    // Appending the chassis ID, as for a plain neighbour, must not match here.
    const Case multi[] = {{"port-002.switch1", true}, {"port-002.switch1.annotation", false}};
    for (const Case& c : multi) {
        EXPECT_EQ(identify(c.alias), c.match) << c.alias;
    }
    rx(peerFrame(cat({basic("annotation", "port-002-00001.switch1"), kEnd})));
    EXPECT_TRUE(identify("port-002-00001.switch1"));
    // Gone once its time to live has passed.
    gNow.fetch_add(20000);
    // The timer run inside identify may also raise an LLDP send request after 20 s, but the send
    // step is not called here, so no identity frame is mistaken for an answer.
    EXPECT_FALSE(identify("port-002-00001.switch1"));
}

} // namespace
