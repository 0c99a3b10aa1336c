// Screens incoming Ethernet frames before the network stack sees them, using the channel table and
// the device's own address. oxel_fwInit fetches both, registers the address callback and only then
// the two frame handlers, so no handler runs on unset state. Each handler parses its frame through
// bounded readers and answers with a status: OXEL_OK ends the frame's journey, OXEL_ERR_MISMATCH
// lets it go on. Unknown or undecidable frames mostly go on, so other protocols keep working.
#define OXEL_ID OXEL_ID_APPL
#include "oxel_includes.h"
#include "oxel_fw.h"
#include "oxel_net.h"
#include "oxel_queue.h"
#include "oxel_mi_eth.h"
#include "oxel_wire.h"

#include <cstddef>
#include <cstring>

// The handlers run on the Ethernet receive thread; the channel table changes
// on the process thread and the main loop, the own address in the IP-change
// callback. Both are read through atomics only: the receive thread never
// waits for a lock here.

namespace {

constexpr uint32_t ETH_HDR_LEN = 14;
constexpr uint32_t ETH_VLAN_HDR_LEN = 18;
constexpr uint32_t IPV4_HDR_LEN = sizeof(OXEL_FW_IPV4_T);

std::atomic<OXEL_BOOL_T> mFlgInit{OXEL_FALSE};
std::atomic<OXEL_NET_CHAN_T*> mpNetChans{nullptr};
// Number of entries behind mpNetChans; stored before the pointer, so whoever sees the pointer also
// sees the count.
std::atomic<uint32_t> mCntNetChans{0};
// The device's address as its four wire bytes.
std::atomic<uint32_t> mAddrIp_be32{0};
constexpr uint32_t mAddrZero = 0;

// The bytes really in the buffer.
uint32_t frameLen(const OXEL_BUFFER_T* pBuf)
{
    // Length 0 makes the readers fail, and both handlers then pass the frame on.
    if (pBuf->ptrData == nullptr) {
        return 0;
    }
    // The smaller value wins: a dataLen of 1600 in a 1536-byte buffer gives 1536, so parsing stays
    // inside the buffer.
    return (pBuf->dataLen < pBuf->bufSize) ? pBuf->dataLen : pBuf->bufSize;
}

bool isTagged(const OXEL_BUFFER_T* pBuf)
{
    return (pBuf->flags & OXEL_QUEUE_FLG_VLAN) != 0;
}

// Turns a host-order address into the integer whose memory holds the wire bytes: 0xC0A8000A is
// stored as C0 A8 00 0A on any CPU. The ARP handler can then compare it with raw frame bytes
// without swapping.
uint32_t addrBytes(uint32_t addrIp)
{
    uint32_t val = 0;
    uint8_t wire[4];
    OXEL_set_be32_ua(wire, addrIp);
    std::memcpy(&val, wire, sizeof(val));
    return val;
}

// Linear search for a channel in use with the same transport and local port. UDP and TCP are
// separate: a TCP server on port 80 does not open UDP port 80. Before the table is published it
// answers false.
bool portOpen(bool udp, uint16_t port)
{
    OXEL_NET_CHAN_T* pChans = mpNetChans.load(std::memory_order_acquire);
    const uint32_t cnt = mCntNetChans.load(std::memory_order_acquire);
    if (pChans == nullptr) {
        return false;
    }
    for (uint32_t i = 0; i < cnt; i++) {
        const OXEL_NET_CHAN_T* pChan = &pChans[i];
        // Checked first, since type and port mean something only for an entry in use.
        if (pChan->used.load(std::memory_order_acquire) != OXEL_TRUE) {
            continue;
        }
        const OXEL_NET_TYPE_T type = pChan->type.load(std::memory_order_relaxed);
        const bool fits = udp ? (type == OXEL_NET_UDP_SERVER || type == OXEL_NET_UDP_CLIENT)
                              : (type == OXEL_NET_TCP || type == OXEL_NET_TCP_CLIENT);
        if (fits && oxel_netChanLocalPortGet(pChan) == port) {
            return true;
        }
    }
    return false;
}

} // namespace

OXEL_STATUS_T oxel_fwInit(void)
{
    // The exchange lets one caller run the setup even if two arrive together; later calls return
    // at once.
    if (mFlgInit.exchange(OXEL_TRUE) == OXEL_TRUE) {
        return OXEL_OK;
    }
    OXEL_NET_CHAN_T* pChans = nullptr;
    uint32_t cnt = 0;
    OXEL_STATUS_T res = oxel_netChanDataGet(&pChans, &cnt);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to retrieve channel list");
        return res;
    }
    mCntNetChans.store(cnt, std::memory_order_release);
    mpNetChans.store(pChans, std::memory_order_release);

    uint32_t addrIp = 0;
    res = oxel_netIpGet(&addrIp, nullptr, nullptr, nullptr);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to retrieve IP");
        return res;
    }
    mAddrIp_be32.store(addrBytes(addrIp));

    // Registered after the store above, so the start value cannot overwrite a newer address from
    // the callback.
    res = oxel_netCbRegIpSet(oxel_fwIpSetCb);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to register IP address change callback");
        return res;
    }
    res = oxel_ethProtoAddPos(OXEL_TRUE, OXEL_ETH_ETHERTYPE_ARP, nullptr, oxel_fwArp, OXEL_TRUE);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to register ARP handler");
        return res;
    }
    oxel_logInfo("registered ARP handler");
    res = oxel_ethProtoAddPos(OXEL_TRUE, OXEL_ETH_ETHERTYPE_IPV4, nullptr, oxel_fwIpv4, OXEL_TRUE);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to register IPv4 (UDP/TCP) handler");
        return res;
    }
    oxel_logInfo("registered UDP/TCP handler");
    return OXEL_OK;
}

OXEL_STATUS_T oxel_fwArp(OXEL_BUFFER_T** ppBuf)
{
    if (ppBuf == nullptr || *ppBuf == nullptr) {
        return OXEL_ERR_MISMATCH;
    }
    const OXEL_BUFFER_T* pBuf = *ppBuf;
    OXEL_WIRE_READER_T frame(pBuf->ptrData, frameLen(pBuf));
    frame.skip(isTagged(pBuf) ? ETH_VLAN_HDR_LEN : ETH_HDR_LEN);
    OXEL_WIRE_READER_T arp = frame.sub(sizeof(OXEL_FW_ARP_T));
    // Fewer than 28 bytes behind the Ethernet header: not judged here, passed on.
    if (!arp.ok()) {
        return OXEL_ERR_MISMATCH;
    }
    const uint16_t typeHw = arp.be16();
    const uint16_t typeProto = arp.be16();
    arp.skip(sizeof(OXEL_FW_ARP_T::sizeHw) + sizeof(OXEL_FW_ARP_T::sizeProto));
    const uint16_t idOpcode = arp.be16();
    if (typeHw != OXEL_FW_ARP_TYPE_HW_ETH || typeProto != OXEL_FW_ARP_TYPE_PROTO_IPV4 ||
        idOpcode != OXEL_FW_ARP_ID_OPCODE_REQ) {
        return OXEL_ERR_MISMATCH;
    }
    // Skips 6 + 4 + 6 bytes after the 8 already read, which puts the reader at offset 24, the
    // target address.
    arp.skip(sizeof(OXEL_FW_ARP_T::addrMacSender) + sizeof(OXEL_FW_ARP_T::addrIpSender) +
             sizeof(OXEL_FW_ARP_T::addrMacTarget));
    // Compared as the four wire bytes, like the own address.
    uint32_t target = 0;
    (void)arp.copy(&target, sizeof(target));
    // Requests for the device itself must reach the stack to be answered; a zero target is passed
    // on too.
    if (target == mAddrZero || target == mAddrIp_be32.load(std::memory_order_relaxed)) {
        return OXEL_ERR_MISMATCH;
    }
    // A request for another host.
    return OXEL_OK;
}

OXEL_STATUS_T oxel_fwIpv4(OXEL_BUFFER_T** ppBuf)
{
    if (ppBuf == nullptr || *ppBuf == nullptr) {
        return OXEL_ERR_MISMATCH;
    }
    const OXEL_BUFFER_T* pBuf = *ppBuf;
    OXEL_WIRE_READER_T frame(pBuf->ptrData, frameLen(pBuf));
    frame.skip(isTagged(pBuf) ? ETH_VLAN_HDR_LEN : ETH_HDR_LEN);
    // A frame too short for the whole IPv4 header passes unexamined.
    OXEL_WIRE_READER_T ip = frame.sub(IPV4_HDR_LEN);
    // The protocol byte is at offset 9 of the header; the ok() below covers both the header's
    // length and this read.
    ip.skip(offsetof(OXEL_FW_IPV4_T, proto));
    const uint8_t proto = ip.u8();
    if (!ip.ok()) {
        return OXEL_ERR_MISMATCH;
    }
    // The header after it is read only when it is there whole; a shorter
    // one is dropped.
    bool udp = false;
    switch (proto) {
    case OXEL_FW_IPV4_TYPE_UDP:
        // An untagged UDP frame needs 14 + 20 + 8 = 42 bytes, a tagged one 46; with 41 or 45 it is
        // dropped.
        if (frame.left() < sizeof(OXEL_FW_UDP_T)) {
            return OXEL_OK;
        }
        udp = true;
        break;
    case OXEL_FW_IPV4_TYPE_TCP:
        if (frame.left() < sizeof(OXEL_FW_TCP_T)) {
            return OXEL_OK;
        }
        break;
    // ICMP and other protocols have no port to check and go on.
    default:
        return OXEL_ERR_MISMATCH;
    }
    // Both headers hold the destination port at offset 2, so one read serves both; the assertion
    // guards that.
    static_assert(offsetof(OXEL_FW_UDP_T, portDst_be16) == offsetof(OXEL_FW_TCP_T, portDst_be16));
    frame.skip(offsetof(OXEL_FW_UDP_T, portDst_be16));
    const uint16_t port = frame.be16();
    // The result reads inverted: an open port gives the mismatch that passes the frame on, a
    // closed one OXEL_OK.
    return portOpen(udp, port) ? OXEL_ERR_MISMATCH : OXEL_OK;
}

// Replaces the address the ARP handler compares with; netmask, gateway and the temporary flag play
// no part in filtering.
OXEL_STATUS_T oxel_fwIpSetCb(uint32_t addrIp, uint32_t addrNm, uint32_t addrGw, OXEL_BOOL_T flgTemp)
{
    UNUSEDARG(addrNm);
    UNUSEDARG(addrGw);
    UNUSEDARG(flgTemp);
    mAddrIp_be32.store(addrBytes(addrIp));
    oxel_logInfo("IP address updated");
    return OXEL_OK;
}
