// The Ethernet media interface over a fake adapter, with frames whose send
// failed handed back on several threads at once (the transmit thread and
// the senders that outrank it): each is counted, and the line stays within
// its rate. The clock is the test's. Run under ThreadSanitizer too.
#include "oxel_includes.h"
#include "oxel_ma_eth.h"
#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "oxel_stat.h"
#include "oxel_cm.h"
#include "oxel_target.h"
#include "oxel_test_support.h"
#include "oxel_test_together.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

OXEL_STATUS_T fakeInit(OXEL_MA_ETH_T*) { return OXEL_OK; }
OXEL_STATUS_T fakeOpen(OXEL_MA_ETH_T*) { return OXEL_OK; }
void fakeSend(OXEL_MA_ETH_T*) {}
OXEL_STATUS_T fakeCmd(OXEL_MA_ETH_T*, uint32_t, OXEL_BOOL_T, uint32_t, void*) { return OXEL_ERR_UNSUPPORTED; }

OXEL_MA_ETH_T* gpMa = nullptr;
std::atomic<OXEL_TIMESTAMP_T> gNow{20000};

uint64_t outDiscards()
{
    uint64_t v = 0;
    EXPECT_EQ(oxel_statValGetById(&v, OXEL_ID_ETH, 0, OXEL_STAT_ID_ETH_IFOUTDISCARDS), OXEL_OK);
    return v;
}

// A frame as the adapter takes it to send.
OXEL_BUFFER_T* frameTaken()
{
    OXEL_BUFFER_T* p = nullptr;
    EXPECT_EQ(oxel_ethGetNetBuf(&p), OXEL_OK);
    std::memset(p->ptrData, 0xFF, 6);
    std::memset(p->ptrData + 6, 0x02, 6);
    OXEL_set_be16_ua(p->ptrData + 12, 0x88B7);
    p->dataLen = 60;
    p->netPort = 0;
    void* pv = p;
    EXPECT_EQ(oxel_ethSend(&pv, OXEL_NET_TX_LOW), OXEL_OK);
    OXEL_BUFFER_T* pOut = nullptr;
    EXPECT_EQ(oxel_maEthSendFrameGetCb(gpMa, &pOut), OXEL_OK);
    EXPECT_EQ(pOut, p);
    return pOut;
}

// Each round a period has passed and every thread hands back a frame whose
// send failed at the same moment: one line per round, every frame counted.
TEST(OxelMiEthThreads, SendsFailingAtTheSameMomentGiveOneLine)
{
    ASSERT_EQ(oxel_lockInit(), OXEL_OK);
    ASSERT_EQ(oxel_logInit(), OXEL_OK);
    oxel_testLogConsoleInit();
    oxel_targetTimestampHookSet([] { return gNow.load(); });
    ASSERT_EQ(oxel_maEthDrvReg(0, &gpMa, fakeInit, fakeOpen, fakeSend, fakeCmd, nullptr), OXEL_OK);
    ASSERT_EQ(oxel_cmInitPre(), OXEL_OK);
    ASSERT_EQ(oxel_queuePoolInitPre(), OXEL_OK);
    ASSERT_EQ(oxel_miEthReg(), OXEL_OK);
    for (uint32_t s : {9u, 14u, 15u, 17u, 18u, 22u, 26u}) {
        ASSERT_EQ(oxel_mainStageProcess(OXEL_STAGE_INIT, static_cast<OXEL_STAGES_T>(s)), OXEL_OK) << s;
    }
    ASSERT_EQ(oxel_queuePoolBufsReq(OXEL_ID_APPL, 1536, 16, 0), OXEL_OK);

    constexpr unsigned kThreads = 4;
    constexpr unsigned kRounds = 2000;
    const uint64_t outDisc = outDiscards();
    std::vector<OXEL_BUFFER_T*> frames(kThreads, nullptr);
    unsigned roundsBad = 0;
    std::string firstBad;
    auto check = [&](unsigned round) {
        const size_t n = oxel_testLogDumpLines("failed to send Ethernet frame").size();
        if (n != 1) {
            roundsBad++;
            if (firstBad.empty()) {
                firstBad = "round " + std::to_string(round) + ": " + std::to_string(n) + " lines";
            }
        }
    };
    oxel_testTogether(
        kThreads, kRounds,
        [&](unsigned round) {
            if (round != 0) {
                check(round - 1);
            }
            for (OXEL_BUFFER_T*& p : frames) {
                p = frameTaken();
            }
            gNow += 5000;
        },
        [&](unsigned i, unsigned) {
            oxel_maEthSendDoneCb(gpMa, &frames[i], OXEL_FALSE);
            EXPECT_EQ(frames[i], nullptr);
        });
    check(kRounds - 1);
    oxel_targetTimestampHookSet(nullptr);
    EXPECT_EQ(roundsBad, 0u) << firstBad;
    EXPECT_EQ(outDiscards(), outDisc + kThreads * kRounds);
}

} // namespace
