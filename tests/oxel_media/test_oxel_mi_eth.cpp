// The Ethernet media interface over a fake adapter (the seam where a driver
// meets it): handler order, untrusted frame lengths, the receive queue and
// the transmit queues with their priorities and limits.
#include "oxel_includes.h"
#include "oxel_ma_eth.h"
#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "oxel_stat.h"
#include "oxel_cm.h"
#include "oxel_target.h"
#include "oxel_test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> gCalls;
int gWakes = 0;

OXEL_STATUS_T fakeInit(OXEL_MA_ETH_T*) { return OXEL_OK; }
OXEL_STATUS_T fakeOpen(OXEL_MA_ETH_T*) { return OXEL_OK; }
void fakeSend(OXEL_MA_ETH_T*) { gWakes++; }
// What the adapter answers to the raw channel's opening (sent by every
// handler registration); by default it has none to open.
OXEL_STATUS_T gResRawInit = OXEL_ERR_UNSUPPORTED;
OXEL_STATUS_T fakeCmd(OXEL_MA_ETH_T*, uint32_t cmd, OXEL_BOOL_T, uint32_t, void*)
{
    return (cmd == OXEL_ETH_CMD_RAW_INIT) ? gResRawInit : OXEL_ERR_UNSUPPORTED;
}

OXEL_MA_ETH_T* gpMa = nullptr;

// Brings up what the interface stands on, then the interface itself.
void up()
{
    ASSERT_EQ(oxel_maEthDrvReg(0, &gpMa, fakeInit, fakeOpen, fakeSend, fakeCmd, nullptr), OXEL_OK);
    ASSERT_EQ(oxel_cmInitPre(), OXEL_OK);
    ASSERT_EQ(oxel_queuePoolInitPre(), OXEL_OK);
    ASSERT_EQ(oxel_miEthReg(), OXEL_OK);
    for (uint32_t s : {9u, 14u, 15u, 17u, 18u, 22u, 26u}) {
        ASSERT_EQ(oxel_mainStageProcess(OXEL_STAGE_INIT, static_cast<OXEL_STAGES_T>(s)), OXEL_OK) << s;
    }
    ASSERT_EQ(oxel_queuePoolBufsReq(OXEL_ID_APPL, 1536, 16, 0), OXEL_OK);
}

#define HANDLER(name, result)                                                                          \
    OXEL_STATUS_T name(OXEL_BUFFER_T** ppBuf)                                                          \
    {                                                                                                  \
        gCalls.push_back(#name);                                                                       \
        if (OXEL_RES_OK(result) && std::string(#name).rfind("low", 0) == 0) {                          \
            (void)oxel_queueReleaseBuf(ppBuf);                                                         \
        }                                                                                              \
        return (result);                                                                               \
    }
HANDLER(highA, OXEL_ERR_INVALID_FRAME)
HANDLER(highB, OXEL_OK)
HANDLER(highFirst, OXEL_ERR_INVALID_FRAME)
HANDLER(highAny, OXEL_OK)
HANDLER(anyDecline, OXEL_ERR_INVALID_FRAME)
HANDLER(lowPn, OXEL_OK)
HANDLER(lowMac, OXEL_OK)

uint64_t stat(uint32_t id)
{
    uint64_t v = 0;
    EXPECT_EQ(oxel_statValGetById(&v, OXEL_ID_ETH, 0, id), OXEL_OK);
    return v;
}

OXEL_BUFFER_T* rxBuf()
{
    OXEL_BUFFER_T* p = nullptr;
    EXPECT_EQ(oxel_ethGetNetBuf(&p), OXEL_OK);
    return p;
}

void put(OXEL_BUFFER_T* pBuf, std::vector<uint8_t> bytes)
{
    if (!bytes.empty()) {
        std::memcpy(pBuf->ptrData, bytes.data(), bytes.size());
    }
    pBuf->dataLen = static_cast<uint16_t>(bytes.size());
}

std::vector<uint8_t> eth(uint16_t type, size_t len = 60, const uint8_t* dst = nullptr)
{
    std::vector<uint8_t> f(len, 0);
    for (int i = 0; i < 6; i++) f[i] = dst ? dst[i] : 0xff;
    if (len >= 14) OXEL_set_be16_ua(&f[12], type);
    return f;
}

TEST(OxelMiEth, EtherTypeHandlersInOrderAndVlanFlag)
{
    up();
    ASSERT_EQ(oxel_ethProtoAdd(OXEL_TRUE, 0x8892, nullptr, highA), OXEL_OK);
    ASSERT_EQ(oxel_ethProtoAdd(OXEL_TRUE, 0x8892, nullptr, highB), OXEL_OK);
    ASSERT_EQ(oxel_ethProtoAddPos(OXEL_TRUE, 0x8892, nullptr, highFirst, OXEL_TRUE), OXEL_OK);
    ASSERT_EQ(oxel_ethProtoAdd(OXEL_TRUE, 0x0000, nullptr, anyDecline), OXEL_OK);
    OXEL_BUFFER_T* pBuf = rxBuf();
    put(pBuf, eth(0x8892));
    OXEL_BUFFER_T* pSame = pBuf;
    oxel_miEthRecv(gpMa, 0, &pBuf);
    // "Any" (0) sorts first; the first handler that takes the frame ends the walk.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"anyDecline", "highFirst", "highA", "highB"}));
    EXPECT_EQ(pBuf, pSame);

    // Tagged: dispatched on the inner type and flagged; untagged reuse clears it.
    gCalls.clear();
    std::vector<uint8_t> tagged = eth(0x8100, 64);
    OXEL_set_be16_ua(&tagged[16], 0x0806);
    put(pBuf, tagged);
    oxel_miEthRecv(gpMa, 0, &pBuf);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"anyDecline"}));
    EXPECT_EQ(pBuf->etherType, 0x0806);
    EXPECT_EQ(oxel_queueFlagsGet(pBuf, OXEL_QUEUE_FLG_VLAN), OXEL_TRUE);
    put(pBuf, eth(0x0806));
    oxel_miEthRecv(gpMa, 0, &pBuf);
    EXPECT_EQ(oxel_queueFlagsGet(pBuf, OXEL_QUEUE_FLG_VLAN), OXEL_FALSE);
}

// A handler whose frames could never arrive is not registered: the
// registration fails with the adapter's refusal to open its raw channel,
// and the lists stay as they were.
TEST(OxelMiEth, ARegistrationFailsWhileTheRawChannelCannotBeOpened)
{
    up();
    static const uint8_t mac[6] = {0x01, 0x0e, 0xcf, 0, 0, 0};
    gResRawInit = OXEL_ERR_ETH_INIT;
    EXPECT_EQ(oxel_ethProtoAdd(OXEL_TRUE, 0x8892, nullptr, highB), OXEL_ERR_ETH_INIT);
    EXPECT_EQ(oxel_ethProtoAdd(OXEL_TRUE, 0, &mac, highAny), OXEL_ERR_ETH_INIT);
    EXPECT_EQ(oxel_ethProtoAdd(OXEL_FALSE, 0x8892, nullptr, lowPn), OXEL_ERR_ETH_INIT);
    OXEL_BUFFER_T* pBuf = rxBuf();
    put(pBuf, eth(0x8892, 60, mac));
    OXEL_BUFFER_T* pSame = pBuf;
    oxel_miEthRecv(gpMa, 0, &pBuf);
    oxel_miEthLoop();
    EXPECT_EQ(gCalls, std::vector<std::string>{});
    EXPECT_EQ(pBuf, pSame);

    // Open (or none to open): registered and dispatched.
    for (OXEL_STATUS_T res : {OXEL_OK, OXEL_ERR_UNSUPPORTED}) {
        gCalls.clear();
        gResRawInit = res;
        ASSERT_EQ(oxel_ethProtoAdd(OXEL_TRUE, 0x8892, nullptr, highB), OXEL_OK) << res;
        put(pBuf, eth(0x8892));
        oxel_miEthRecv(gpMa, 0, &pBuf);
        EXPECT_EQ(gCalls, std::vector<std::string>{"highB"}) << res;
    }
    gResRawInit = OXEL_ERR_UNSUPPORTED;
}

TEST(OxelMiEth, ShortFramesAreInputErrorsAndNeverRead)
{
    up();
    ASSERT_EQ(oxel_ethProtoAdd(OXEL_TRUE, 0x0000, nullptr, highAny), OXEL_OK);
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        bool reachesHandler;
    } cases[] = {
        {"empty", {}, false},
        {"13 bytes", eth(0x8892, 13), false},
        {"14 bytes", eth(0x8892, 14), true},
        {"tagged, 17 bytes", eth(0x8100, 17), false},
        {"tagged, 18 bytes", eth(0x8100, 18), true},
    };
    OXEL_BUFFER_T* pBuf = rxBuf();
    uint64_t errors = stat(OXEL_STAT_ID_ETH_IFINERRORS);
    for (const Case& c : cases) {
        gCalls.clear();
        // Bytes past the length are garbage that must not be taken for a header.
        std::memset(pBuf->ptrData, 0x81, pBuf->bufSize);
        put(pBuf, c.frame);
        oxel_miEthRecv(gpMa, 0, &pBuf);
        EXPECT_EQ(!gCalls.empty(), c.reachesHandler) << c.name;
        if (!c.reachesHandler) {
            errors++;
        }
        EXPECT_EQ(stat(OXEL_STAT_ID_ETH_IFINERRORS), errors) << c.name;
    }
}

TEST(OxelMiEth, ReceiveQueueTakesFourFramesWithAHandlerAndDropsTheRest)
{
    up();
    static const uint8_t mac[6] = {0x01, 0x0e, 0xcf, 0, 0, 0};
    ASSERT_EQ(oxel_ethProtoAdd(OXEL_FALSE, 0x8892, nullptr, lowPn), OXEL_OK);
    ASSERT_EQ(oxel_ethProtoAdd(OXEL_FALSE, 0, &mac, lowMac), OXEL_OK);
    OXEL_BUFFER_T* pBuf = rxBuf();
    const uint64_t discards = stat(OXEL_STAT_ID_ETH_IFINDISCARDS);
    // No low handler for ARP or IPv6: dropped at once, no slot taken, not counted.
    for (uint16_t type : {0x0806, 0x86DD}) {
        put(pBuf, eth(type));
        OXEL_BUFFER_T* pBefore = pBuf;
        oxel_miEthRecv(gpMa, 0, &pBuf);
        EXPECT_EQ(pBuf, pBefore);
    }
    for (int i = 0; i < 6; i++) {
        put(pBuf, (i == 0) ? eth(0x1234, 60, mac) : eth(0x8892));
        OXEL_BUFFER_T* pBefore = pBuf;
        oxel_miEthRecv(gpMa, 0, &pBuf);
        ASSERT_NE(pBuf, nullptr);
        // Queued frames are exchanged for a fresh buffer; dropped ones stay.
        EXPECT_EQ(pBuf != pBefore, i < 4) << i;
    }
    EXPECT_EQ(stat(OXEL_STAT_ID_ETH_IFINDISCARDS), discards + 2);
    oxel_miEthLoop();
    EXPECT_EQ(gCalls, (std::vector<std::string>{"lowMac", "lowPn", "lowPn", "lowPn"}));
    // Drained: there is room again.
    put(pBuf, eth(0x8892));
    OXEL_BUFFER_T* pBefore = pBuf;
    oxel_miEthRecv(gpMa, 0, &pBuf);
    EXPECT_NE(pBuf, pBefore);
}

OXEL_BUFFER_T* txFrame(uint8_t tag)
{
    OXEL_BUFFER_T* p = nullptr;
    EXPECT_EQ(oxel_ethGetNetBuf(&p), OXEL_OK);
    put(p, eth(0x88B7));
    p->ptrData[14] = tag;
    p->netPort = 0;
    return p;
}

TEST(OxelMiEth, TransmitQueuesHighFirstWithTheirLimits)
{
    up();
    const uint64_t outDisc = stat(OXEL_STAT_ID_ETH_IFOUTDISCARDS);
    struct Step {
        uint8_t tag;
        OXEL_NET_TX_TYPE_T type;
        OXEL_STATUS_T expected;
    } steps[] = {
        {'a', OXEL_NET_TX_LOW, OXEL_OK},  {'b', OXEL_NET_TX_LLDP, OXEL_OK}, {'c', OXEL_NET_TX_LOW, OXEL_OK},
        {'d', OXEL_NET_TX_LOW, OXEL_OK},  {'e', OXEL_NET_TX_LOW, OXEL_ERR_QUEUE_FULL},
        {'H', OXEL_NET_TX_RT, OXEL_OK},   {'I', OXEL_NET_TX_RT, OXEL_OK},   {'J', OXEL_NET_TX_RT, OXEL_ERR_QUEUE_FULL},
    };
    for (const Step& s : steps) {
        void* p = txFrame(s.tag);
        EXPECT_EQ(oxel_ethSend(&p, s.type), s.expected) << s.tag;
        EXPECT_EQ(p, nullptr) << s.tag;  // queued or released, never left with the caller
    }
    EXPECT_EQ(stat(OXEL_STAT_ID_ETH_IFOUTDISCARDS), outDisc + 2);

    // A frame still being sent is refused and left alone.
    OXEL_BUFFER_T* pBusy = txFrame('x');
    oxel_queueFlagsSet(pBusy, OXEL_QUEUE_FLG_TX);
    void* p = pBusy;
    EXPECT_EQ(oxel_ethSend(&p, OXEL_NET_TX_LOW), OXEL_ERR_FRAME_IN_TRANSMISSION);
    EXPECT_EQ(p, pBusy);

    std::string order;
    OXEL_BUFFER_T* pOut = nullptr;
    while (OXEL_RES_OK(oxel_maEthSendFrameGetCb(gpMa, &pOut))) {
        order += static_cast<char>(pOut->ptrData[14]);
        oxel_maEthSendDoneCb(gpMa, &pOut, OXEL_TRUE);
        pOut = nullptr;
    }
    EXPECT_EQ(order, "HIabcd");
    EXPECT_GT(gWakes, 0);
}

// A send that fails on every frame (an interface that is gone) is counted
// in IfOutDiscards frame by frame, and logged at most every 5 s.
TEST(OxelMiEth, FailedSendsAreCountedEachAndLoggedAtMostEveryFiveSeconds)
{
    ASSERT_EQ(oxel_lockInit(), OXEL_OK);
    ASSERT_EQ(oxel_logInit(), OXEL_OK);
    oxel_testLogConsoleInit();
    static OXEL_TIMESTAMP_T now = 20000;
    oxel_targetTimestampHookSet([] { return now; });
    up();
    const uint64_t outDisc = stat(OXEL_STAT_ID_ETH_IFOUTDISCARDS);
    // 1000 failed frames over 9.99 s, then one at 10 s.
    for (uint32_t k = 0; k <= 1000; k++) {
        void* p = txFrame('f');
        ASSERT_EQ(oxel_ethSend(&p, OXEL_NET_TX_LOW), OXEL_OK);
        OXEL_BUFFER_T* pOut = nullptr;
        ASSERT_EQ(oxel_maEthSendFrameGetCb(gpMa, &pOut), OXEL_OK);
        oxel_maEthSendDoneCb(gpMa, &pOut, OXEL_FALSE);
        now += 10;
    }
    oxel_targetTimestampHookSet(nullptr);
    EXPECT_EQ(stat(OXEL_STAT_ID_ETH_IFOUTDISCARDS), outDisc + 1001);
    EXPECT_EQ(oxel_testLogDumpLines("failed to send Ethernet frame").size(), 3u);
}

} // namespace
