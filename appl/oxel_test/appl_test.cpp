// A small application for tests: it starts the framework, passes the main
// loop and reports that it is running. Its Ethernet handlers let the
// end-to-end tests drive the raw frame path from a peer namespace:
//   0x88B5 (high priority, receive thread): byte 0 of the payload is a
//          command: 1 logs the frame, 2 sends the transmit burst below.
//   0x88B6 (low priority, main loop): logs the frame; byte 0 = 1 makes the
//          handler hold the main loop for 500 ms, so the receive queue fills.
// Frames it sends carry EtherType 0x88B7.
#define OXEL_ID OXEL_ID_APPL
#include "oxel_includes.h"
#include "oxel_queue.h"
#include "oxel_inst.h"
#include "oxel_mi_eth.h"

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
constexpr uint16_t kBufsForTest = 24;

uint16_t payloadSeq(const OXEL_BUFFER_T* pBuf, uint32_t at)
{
    const uint32_t off = OXEL_ETH_NOVLAN_DATA_OFFSET + at;
    return (pBuf->dataLen >= off + 2) ? OXEL_get_be16_ua(pBuf->ptrData + off) : 0;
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
    if (pBuf->dataLen <= OXEL_ETH_NOVLAN_DATA_OFFSET) {
        return OXEL_ERR_INVALID_FRAME;
    }
    const uint8_t cmd = pBuf->ptrData[OXEL_ETH_NOVLAN_DATA_OFFSET];
    if (cmd == kCmdLog) {
        std::printf("appl: high frame %u len %u\n", payloadSeq(pBuf, 1), pBuf->dataLen);
    } else if (cmd == kCmdBurst) {
        uint8_t dst[MAC_ADDR_LEN];
        std::memcpy(dst, pBuf->ptrData + OXEL_ETH_SRC_MAC_OFFSET, MAC_ADDR_LEN);
        sendBurst(dst);
    }
    // Handled: the driver keeps its buffer for the next frame.
    return OXEL_OK;
}

OXEL_STATUS_T handlerLow(OXEL_BUFFER_T** ppBuf)
{
    OXEL_BUFFER_T* pBuf = *ppBuf;
    const uint8_t* pPayload = OXEL_ETH_DATA_PTR(pBuf);
    const bool hold = pBuf->dataLen > OXEL_ETH_NOVLAN_DATA_OFFSET + 2 && pPayload[0] == 1;
    std::printf("appl: low frame %u len %u vlan %u\n", payloadSeq(pBuf, 1), pBuf->dataLen,
                (pBuf->flags & OXEL_QUEUE_FLG_VLAN) != 0 ? 1u : 0u);
    (void)oxel_queueReleaseBuf(ppBuf);
    if (hold) {
        usleep(500000);
    }
    return OXEL_OK;
}

} // namespace

OXEL_STATUS_T appl_init(void)
{
    return OXEL_OK;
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
    if (OXEL_RES_ERR(res)) {
        std::printf("test application: set-up failed: %x\n", res);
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
