// LLDP on a running framework and stack instance, on the veth "eth1" of a
// network namespace of the test's own; the other end, "peer1", is where a
// neighbour would be: a raw socket there receives what the device sends and
// sends what a neighbour would.
#include "pn_includes.h"
#include "oxel_cm.h"
#include "oxel_net.h"
#include "pn_lldp.h"
#include "pn_oal.h"
#include "pn_oxel.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"

#include "pn_test_instance.h"
#include "oxel_test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kEtherLldp = 0x88CC;
const uint8_t kLldpMc[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};

// LLDP frames on peer1.
class RawPeer {
public:
    // Asking for the EtherType in network byte order limits the socket to LLDP frames, and the
    // bind limits it to peer1. A packet socket queues only what arrives after it is opened, so a
    // test must create its RawPeer before the frame it waits for can be sent.
    RawPeer()
    {
        mDesc = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kEtherLldp));
        struct sockaddr_ll sa {};
        sa.sll_family = AF_PACKET;
        sa.sll_protocol = htons(kEtherLldp);
        sa.sll_ifindex = static_cast<int>(if_nametoindex("peer1"));
        mIfIndex = sa.sll_ifindex;
        bind(mDesc, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa));
    }
    ~RawPeer()
    {
        if (mDesc >= 0) {
            close(mDesc);
        }
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // Polls until an incoming frame is read, skipping those the kernel marks as outgoing.
    // timeoutMs limits the wait for each frame rather than the whole call, and on a timeout pFrame
    // keeps its old content.
    bool recv(Bytes* pFrame, int timeoutMs)
    {
        struct pollfd pfd {mDesc, POLLIN, 0};
        while (poll(&pfd, 1, timeoutMs) == 1) {
            uint8_t buf[2048];
            struct sockaddr_ll from {};
            socklen_t len = sizeof(from);
            const ssize_t n = recvfrom(mDesc, buf, sizeof(buf), 0, reinterpret_cast<struct sockaddr*>(&from), &len);
            // Not what this socket sent itself.
            if (n > 0 && from.sll_pkttype != PACKET_OUTGOING) {
                pFrame->assign(buf, buf + n);
                return true;
            }
        }
        return false;
    }
    // The frame must bring its own MAC header, as the socket is SOCK_RAW. Only a send of the full
    // length counts as success.
    bool send(const Bytes& frame)
    {
        struct sockaddr_ll sa {};
        sa.sll_family = AF_PACKET;
        sa.sll_ifindex = mIfIndex;
        sa.sll_halen = 6;
        memcpy(sa.sll_addr, kLldpMc, 6);
        return sendto(mDesc, frame.data(), frame.size(), 0, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) ==
               static_cast<ssize_t>(frame.size());
    }

private:
    int mDesc = -1;
    int mIfIndex = 0;
};

// The value of the first TLV of type (and, for 127, OUI and subtype).
Bytes tlvValue(const Bytes& f, uint32_t type, uint32_t ouiSub = 0)
{
    // The TLVs start behind two 6-byte addresses and the 2-byte EtherType.
    size_t ofs = 14;
    while (ofs + 2 <= f.size()) {
        // Seven bits of type, then nine bits of length: 0x02 0x08 gives 0x0208, which is type 1
        // with 8 bytes of value.
        const uint32_t hdr = (static_cast<uint32_t>(f[ofs]) << 8) | f[ofs + 1];
        const size_t len = hdr & 0x1FF;
        // An End TLV or a value reaching past the frame stops the search, so the caller gets an
        // empty value just as for a TLV that is absent.
        if ((hdr >> 9) == 0 || ofs + 2 + len > f.size()) {
            break;
        }
        const Bytes v(f.begin() + static_cast<long>(ofs) + 2, f.begin() + static_cast<long>(ofs + 2 + len));
        // For type 127 the first four value bytes are compared as one big-endian number, so 00 12
        // 0F 01 matches 0x00120F01. They stay in the returned value, and offsets into it count
        // from the OUI.
        if ((hdr >> 9) == type &&
            (type != 127 || (v.size() >= 4 && ((static_cast<uint32_t>(v[0]) << 24) | (v[1] << 16) | (v[2] << 8) |
                                               v[3]) == ouiSub))) {
            return v;
        }
        ofs += 2 + len;
    }
    return {};
}

// On a timeout the expectation fails but the test goes on with an empty frame, so callers must
// check the size before they index into it.
Bytes sendAndCapture(RawPeer& peer)
{
    // A send request as the timer makes it; the next main-loop pass sends.
    PN_lldpSendIdentity(pnTestRunningStack());
    Bytes f;
    EXPECT_TRUE(peer.recv(&f, 3000));
    return f;
}

class PnLldpStack : public PnTestRunningStack {};

constexpr uint32_t kIp = OXEL_NET_IPV4(192, 168, 0, 10);
constexpr uint32_t kMask = OXEL_NET_IPV4(255, 255, 255, 0);

} // namespace

// This function and appl_setup stand outside the anonymous namespace to have external linkage;
// code in other translation units could not link to them otherwise.
OXEL_STATUS_T appl_init(void)
{
    return oxel_pnioInit();
}

OXEL_STATUS_T appl_setup(void)
{
    return pnTestApplSetup(nullptr);
}

namespace {

// What the veth reports leaves in the MAC/PHY TLV: the binding's MAU type,
// 0 (unknown) when its speed is outside the table or cannot be read. The
// stored address of the last life is in the first frame.
TEST_F(PnLldpStack, FrameOnTheVethCarriesTheBindingsValues)
{
    // The first life runs in a child process and stores the address there. The lambda returns 1 or
    // 2 to tell a failed start from a failed address change.
    ASSERT_EQ(oxel_testInChild([] {
                  if (!oxel_testFrameworkStart()) {
                      return 1;
                  }
                  return OXEL_RES_OK(pnTestStackIpSet(kIp, kMask, 0, OXEL_FALSE)) ? 0 : 2;
              }),
              0);
    // With eth1 flushed, the management address checked at the end cannot come from an address
    // left on the interface.
    ASSERT_EQ(oxel_testRun({"ip", "addr", "flush", "dev", "eth1"}).status, 0);
    // Opened before the framework starts, so the device's first frame cannot be missed.
    RawPeer peer;
    ASSERT_TRUE(oxel_testFrameworkStart());
    const Bytes f = sendAndCapture(peer);
    ASSERT_GE(f.size(), 14u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(kLldpMc, kLldpMc + 6));
    EXPECT_EQ(f[12], 0x88);
    EXPECT_EQ(f[13], 0xCC);

    uint16_t mau = 0;
    (void)OAL_ethMAUType(0, &mau);
    const Bytes phy = tlvValue(f, 127, 0x00120F01);
    ASSERT_EQ(phy.size(), 9u);
    EXPECT_EQ((phy[7] << 8) | phy[8], mau);
    EXPECT_EQ(phy[4], 3u);

    uint8_t mac[6] = {};
    ASSERT_EQ(OAL_getMacAddr(OXEL_ETH_PORT_HOST, mac), IOD_OK);
    // The port's source address is the host address plus one, counted in the low three bytes:
    // 10:20:FF becomes 10:21:00. A carry out of FF:FF:FF is cut off by the casts and leaves the
    // first three bytes alone.
    const uint32_t low = ((mac[3] << 16) | (mac[4] << 8) | mac[5]) + 1;
    const Bytes src = {mac[0], mac[1], mac[2], static_cast<uint8_t>(low >> 16), static_cast<uint8_t>(low >> 8),
                       static_cast<uint8_t>(low)};
    EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), src);
    EXPECT_EQ(tlvValue(f, 127, 0x000ECF05), Bytes({0x00, 0x0E, 0xCF, 0x05, mac[0], mac[1], mac[2], mac[3], mac[4],
                                                   mac[5]}));

    const Bytes man = tlvValue(f, 8);
    ASSERT_EQ(man.size(), 20u);
    EXPECT_EQ(Bytes(man.begin() + 2, man.begin() + 6), Bytes({192, 168, 0, 10}));
    EXPECT_EQ(oxel_cmGetVarNum<uint32_t>(PN_oxelCmVarGet(PN_OXEL_CM_VAR_MANADDR)), kIp);
}

// A neighbour on peer1 is heard: the device joined 01-80-C2-00-00-0E.
TEST_F(PnLldpStack, NeighbourOnThePeerIsTracked)
{
    ASSERT_TRUE(oxel_testFrameworkStart());
    EXPECT_NE(oxel_testRun({"ip", "maddr", "show", "dev", "eth1"}).out.find("01:80:c2:00:00:0e"), std::string::npos);
    // Chassis TLV 0x02 0x08 is type 1 with 8 bytes, a subtype byte and "switch1". Port TLV 0x04
    // 0x09 is type 2 with 9 bytes, a subtype byte and "port-003". The time to live is 0x0014, 20
    // seconds.
    const Bytes frame = {
        0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E, 0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03, 0x88, 0xCC,
        0x02, 0x08, 0x07, 's', 'w', 'i', 't', 'c', 'h', '1',
        0x04, 0x09, 0x07, 'p', 'o', 'r', 't', '-', '0', '0', '3',
        0x06, 0x02, 0x00, 0x14,
        0x00, 0x00,
    };
    RawPeer peer;
    ASSERT_TRUE(peer.send(frame));
    std::string port;
    std::string chassis;
    const bool found = oxel_testWaitFor([&] {
        // The lookup runs on the main loop, and the strings are copied before the lambda returns,
        // so nothing reads through the returned pointers once the stack can change its neighbour
        // data again.
        return oxel_testOnMain([&] {
                   uint32_t idx = 0;
                   const uint8_t* pPort = nullptr;
                   const uint8_t* pChassis = nullptr;
                   uint32_t lenPort = 0;
                   uint32_t lenChassis = 0;
                   const IOD_STATUS_T res =
                       PN_lldpGetPeer(pnTestRunningStack(), 0, &idx, &pPort, &lenPort, &pChassis, &lenChassis, nullptr);
                   if (res == IOD_OK) {
                       port.assign(reinterpret_cast<const char*>(pPort), lenPort);
                       chassis.assign(reinterpret_cast<const char*>(pChassis), lenChassis);
                   }
                   return (res == IOD_OK) ? OXEL_OK : OXEL_ERR_NOT_FOUND;
               }) == OXEL_OK;
    });
    ASSERT_TRUE(found);
    EXPECT_EQ(port, "port-003");
    EXPECT_EQ(chassis, "switch1");
}

} // namespace
