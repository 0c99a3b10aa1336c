// A small application for tests: it starts the framework, passes the main
// loop and reports that it is running. Its Ethernet handlers let the
// end-to-end tests drive the raw frame path from a peer namespace:
//   0x88B5 (high priority, receive thread): byte 0 of the payload is a
//          command: 1 logs the frame, 2 sends the transmit burst below.
//   0x88B6 (low priority, main loop): logs the frame; byte 0 = 1 makes the
//          handler hold the main loop for 500 ms, so the receive queue fills.
//   0x88B8 (low priority, main loop): link commands; byte 0: 3 adds the
//          multicast address in bytes 1-6, 4 removes it, 5 prints the
//          interface counters, 6 prints the link settings and tries to
//          change speed and duplex.
// Frames it sends carry EtherType 0x88B7. Port-state changes are printed
// with the link variables of module 4.
#define OXEL_ID OXEL_ID_APPL
#include "oxel_includes.h"
#include "oxel_queue.h"
#include "oxel_inst.h"
#include "oxel_mi_eth.h"
#include "oxel_stat.h"
#include "oxel_cm.h"
#include "oxel_wire.h"
#include "appl_test_net.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

std::atomic<uint32_t> mCntLoop{0};

constexpr uint16_t kTypeCtl = 0x88B5;
constexpr uint16_t kTypeLow = 0x88B6;
constexpr uint16_t kTypeOut = 0x88B7;
constexpr uint8_t kCmdLog = 1;
constexpr uint8_t kCmdBurst = 2;
constexpr uint16_t kTypeLink = 0x88B8;
constexpr uint16_t kBufsForTest = 24;
constexpr uint8_t kCmdMcastAdd = 3;
constexpr uint8_t kCmdMcastDel = 4;
constexpr uint8_t kCmdCounters = 5;
constexpr uint8_t kCmdLinkShow = 6;

// The received frame; the payload starts behind the untagged header.
OXEL_WIRE_READER_T frameOf(const OXEL_BUFFER_T* pBuf)
{
    return OXEL_WIRE_READER_T(pBuf->ptrData, pBuf->dataLen);
}

uint16_t payloadSeq(const OXEL_BUFFER_T* pBuf, uint32_t at)
{
    OXEL_WIRE_READER_T r = frameOf(pBuf);
    r.skip(OXEL_ETH_NOVLAN_DATA_OFFSET + at);
    return r.be16();
}

// One minimum-size frame to the sender of the command: tag and number in
// the payload, the rest zero, so the peer can compare every byte.
OXEL_STATUS_T sendOne(const uint8_t* pDst, char tag, uint8_t num, OXEL_NET_TX_TYPE_T type)
{
    OXEL_BUFFER_T* pBuf = nullptr;
    OXEL_STATUS_T res = oxel_ethGetNetBuf(&pBuf);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    std::memset(pBuf->ptrData, 0, 60);
    std::memcpy(pBuf->ptrData, pDst, MAC_ADDR_LEN);
    std::memcpy(pBuf->ptrData + OXEL_ETH_SRC_MAC_OFFSET, OXEL_ETH_MAC_ADDR, MAC_ADDR_LEN);
    OXEL_set_be16_ua(pBuf->ptrData + OXEL_ETH_ETHTYPE_OFFSET, kTypeOut);
    pBuf->ptrData[14] = static_cast<uint8_t>(tag);
    pBuf->ptrData[15] = num;
    pBuf->dataLen = 60;
    pBuf->netPort = 0;
    void* pSend = pBuf;
    return oxel_ethSend(&pSend, type);
}

// Two low frames queued before two real-time ones, then a third real-time
// frame that finds its queue (2) full. The high queue's lock is held over
// the burst, so the transmitter cannot start before all of it is queued:
// what reaches the wire first shows the transmit order, not the timing.
void sendBurst(const uint8_t* pDst)
{
    OXEL_MI_ETH_T* pMi = nullptr;
    if (OXEL_RES_ERR(oxel_instGetById(&pMi, OXEL_ID_ETH, 0)) || pMi == nullptr) {
        return;
    }
    OXEL_STATUS_T res[5];
    {
        OXEL_LOCK_GUARD_T guard(pMi->pEthTxHighQueue->pMutex);
        res[0] = sendOne(pDst, 'L', 1, OXEL_NET_TX_LOW);
        res[1] = sendOne(pDst, 'L', 2, OXEL_NET_TX_LLDP);
        res[2] = sendOne(pDst, 'H', 1, OXEL_NET_TX_RT);
        res[3] = sendOne(pDst, 'H', 2, OXEL_NET_TX_RT);
        res[4] = sendOne(pDst, 'H', 3, OXEL_NET_TX_RT);
    }
    std::printf("appl: burst sent: %x %x %x %x %x\n", res[0], res[1], res[2], res[3], res[4]);
}

OXEL_STATUS_T handlerCtl(OXEL_BUFFER_T** ppBuf)
{
    OXEL_BUFFER_T* pBuf = *ppBuf;
    OXEL_WIRE_READER_T r = frameOf(pBuf);
    r.skip(MAC_ADDR_LEN);
    uint8_t src[MAC_ADDR_LEN];
    (void)r.copy(src, sizeof(src));
    r.skip(sizeof(uint16_t));  // EtherType
    const uint8_t cmd = r.u8();
    if (!r.ok()) {
        return OXEL_ERR_INVALID_FRAME;
    }
    if (cmd == kCmdLog) {
        std::printf("appl: high frame %u len %u\n", payloadSeq(pBuf, 1), pBuf->dataLen);
    } else if (cmd == kCmdBurst) {
        sendBurst(src);
    }
    // Handled: the driver keeps its buffer for the next frame.
    return OXEL_OK;
}

OXEL_STATUS_T handlerLow(OXEL_BUFFER_T** ppBuf)
{
    OXEL_BUFFER_T* pBuf = *ppBuf;
    OXEL_WIRE_READER_T payload = frameOf(pBuf);
    payload.skip(static_cast<size_t>(OXEL_ETH_DATA_PTR(pBuf) - pBuf->ptrData));
    const bool hold = pBuf->dataLen > OXEL_ETH_NOVLAN_DATA_OFFSET + 2 && payload.u8() == 1;
    std::printf("appl: low frame %u len %u vlan %u\n", payloadSeq(pBuf, 1), pBuf->dataLen,
                (pBuf->flags & OXEL_QUEUE_FLG_VLAN) != 0 ? 1u : 0u);
    (void)oxel_queueReleaseBuf(ppBuf);
    if (hold) {
        usleep(500000);
    }
    return OXEL_OK;
}

uint32_t ethVar(uint32_t id)
{
    OXEL_CM_VAR_T* pVar = nullptr;
    uint32_t val = 0xFFFFFFFFu;
    if (OXEL_RES_OK(oxel_cmGetVarById(OXEL_ID_ETH, id, &pVar)) && pVar != nullptr) {
        OXEL_CM_GETVAR_UINT32(pVar, val);
    }
    return val;
}

void portStateCb(OXEL_ETH_PORT_T port, uint32_t maskChg, OXEL_ETH_PORT_STATE_T* pState)
{
    std::printf("appl: port %u state 0x%x link %u duplex %u speed %u autoneg %u progress %u"
                " vars link %u speed %u duplex %u ports %u\n",
                port, maskChg, pState->stateLink, pState->modeDuplex, pState->speed, pState->stateAutoNeg,
                pState->stateAutoNegProgress, ethVar(ETH_CM_VAR_LINK), ethVar(ETH_CM_VAR_SPEED),
                ethVar(ETH_CM_VAR_DUPLEX), ethVar(ETH_CM_VAR_PORTCNT));
}

void printCounters(void)
{
    static constexpr struct {
        uint32_t id;
        const char* strName;
    } kRows[] = {
        {OXEL_STAT_ID_ETH_IFINOCTETS, "rx_bytes"},   {OXEL_STAT_ID_ETH_IFOUTOCTETS, "tx_bytes"},
        {OXEL_STAT_ID_ETH_IFINDISCARDS, "rx_dropped"}, {OXEL_STAT_ID_ETH_IFOUTDISCARDS, "tx_dropped"},
        {OXEL_STAT_ID_ETH_IFINERRORS, "rx_errors"},  {OXEL_STAT_ID_ETH_IFOUTERRORS, "tx_errors"},
    };
    for (const auto& row : kRows) {
        uint64_t val = 0;
        const OXEL_STATUS_T res = oxel_statValGetById(&val, OXEL_ID_ETH, 0, row.id);
        std::printf("appl: counter %s %llu res %x\n", row.strName, static_cast<unsigned long long>(val), res);
    }
}

void printLink(void)
{
    uint32_t v[8] = {};
    const OXEL_STATUS_T r[8] = {
        oxel_miEthLinkStateGet(nullptr, 0, &v[0]), oxel_miEthLinkSpeedGet(nullptr, 0, &v[1]),
        oxel_miEthLinkDuplexGet(nullptr, 0, &v[2]), oxel_miEthAutonegGet(nullptr, 0, &v[3]),
        oxel_miEthAutonegProgressGet(nullptr, 0, &v[4]),
        oxel_ethCmd(OXEL_ETH_CMD_LINK_CAPABILITIES, OXEL_FALSE, 0, &v[5]),
        oxel_miEthMdiModeGet(nullptr, 0, &v[6]), oxel_miEthPortStateGet(nullptr, 0, &v[7]),
    };
    std::printf("appl: link %u/%x speed %u/%x duplex %u/%x autoneg %u/%x progress %u/%x caps %u/%x mdi %u/%x"
                " port %u/%x\n",
                v[0], r[0], v[1], r[1], v[2], r[2], v[3], r[3], v[4], r[4], v[5], r[5], v[6], r[6], v[7], r[7]);
    uint8_t mac[MAC_ADDR_LEN] = {};
    const OXEL_STATUS_T resMac = oxel_ethMacAddrGet(0, &mac);
    std::printf("appl: mac %02x:%02x:%02x:%02x:%02x:%02x/%x\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5],
                resMac);
    std::printf("appl: set speed %x duplex %x autoneg %x\n", oxel_miEthLinkSpeedSet(nullptr, 0, 1000),
                oxel_miEthLinkDuplexSet(nullptr, 0, OXEL_ETH_DUPLEX_HALF),
                oxel_miEthAutonegSet(nullptr, 0, OXEL_ETH_AUTONEG_ON));
}

OXEL_STATUS_T handlerLink(OXEL_BUFFER_T** ppBuf)
{
    OXEL_BUFFER_T* pBuf = *ppBuf;
    OXEL_WIRE_READER_T payload = frameOf(pBuf);
    payload.skip(OXEL_ETH_NOVLAN_DATA_OFFSET);
    const uint8_t cmd = payload.u8();
    uint8_t mac[MAC_ADDR_LEN];
    if (!payload.copy(mac, sizeof(mac))) {
        return OXEL_ERR_INVALID_FRAME;
    }
    (void)oxel_queueReleaseBuf(ppBuf);
    if (cmd == kCmdMcastAdd) {
        std::printf("appl: mcast add %x\n", oxel_miEthMcastAdd(nullptr, 0xFFFFFFFFu, &mac));
    } else if (cmd == kCmdMcastDel) {
        std::printf("appl: mcast del %x\n",
                    oxel_miEthMcastDel(nullptr, OXEL_ETH_PORT_MASK | OXEL_ETH_PORT_HOST, &mac));
    } else if (cmd == kCmdCounters) {
        printCounters();
    } else if (cmd == kCmdLinkShow) {
        printLink();
    }
    return OXEL_OK;
}

} // namespace

OXEL_STATUS_T appl_init(void)
{
    return appl_testNetInit();
}

OXEL_STATUS_T appl_setup(void)
{
    // Buffers for the receive path and the bursts (nothing else requests any yet).
    OXEL_STATUS_T res = oxel_queuePoolBufsReq(OXEL_ID_APPL, oxel_miEthMtuGet(), kBufsForTest, 0);
    if (OXEL_RES_OK(res)) {
        res = oxel_ethProtoAdd(OXEL_TRUE, kTypeCtl, nullptr, handlerCtl);
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_ethProtoAdd(OXEL_FALSE, kTypeLow, nullptr, handlerLow);
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_ethProtoAdd(OXEL_FALSE, kTypeLink, nullptr, handlerLink);
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_miEthPortStateCbReg(nullptr, 0, portStateCb);
    }
    if (OXEL_RES_ERR(res)) {
        std::printf("test application: set-up failed: %x\n", res);
        return res;
    }
    res = appl_testNetSetup();
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    std::printf("test application ready\n");
    return OXEL_OK;
}

void appl_loop(void)
{
    // One notice after the first 100 passes shows the main loop runs.
    if (mCntLoop.fetch_add(1) == 100) {
        std::printf("test application: main loop running\n");
    }
}
