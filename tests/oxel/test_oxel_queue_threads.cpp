#include "oxel_includes.h"
#include "oxel_queue.h"
#include "oxel_test_support.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace {

constexpr uint32_t kHandOvers = 1000000;
constexpr uint16_t kPoolBufs = 8;

enum Rule : uint32_t { RULE_PLAIN, RULE_TX, RULE_NO_RELEASE, RULE_CALLBACK, RULE_CNT };

// Who holds each buffer: set by the producer when it takes one from the
// pool, cleared just before a buffer goes back. A buffer handed out twice
// or lost shows here.
std::map<OXEL_BUFFER_T*, std::atomic<int>*> gHeld;

std::atomic<uint32_t> gCallbacks{0};

// The consumer's release callback: hands the buffer back to the producer.
OXEL_STATUS_T backToProducer(OXEL_BUFFER_T* pBuf, void* pArg)
{
    gCallbacks.fetch_add(1);
    return oxel_queueReleaseBufToNewQueue(static_cast<OXEL_QUEUE_T*>(pArg), &pBuf);
}

void backToPool(OXEL_BUFFER_T** ppBuf, OXEL_STATUS_T (*release)(OXEL_BUFFER_T**))
{
    ASSERT_EQ(gHeld.at(*ppBuf)->exchange(0), 1);
    ASSERT_EQ(release(ppBuf), OXEL_OK);
}

uint32_t seqOf(const OXEL_BUFFER_T* p)
{
    uint32_t seq = 0;
    std::memcpy(&seq, p->ptrData, sizeof(seq));
    return seq;
}

TEST(OxelQueueThreads, HandOversThroughAQueueOfFourLoseAndDuplicateNothing)
{
    ASSERT_EQ(oxel_lockInit(), OXEL_OK);
    OXEL_QUEUE_T* pPool = nullptr;
    OXEL_QUEUE_T* pHandOver = nullptr;
    OXEL_QUEUE_T* pReturn = nullptr;
    ASSERT_EQ(oxel_queueInit(&pPool, kPoolBufs, kPoolBufs, 64), OXEL_OK);
    ASSERT_EQ(oxel_queueInit(&pHandOver, 4, 0, 0), OXEL_OK);
    ASSERT_EQ(oxel_queueInit(&pReturn, kPoolBufs, 0, 0), OXEL_OK);
    std::atomic<int> held[kPoolBufs] = {};
    uint32_t i = 0;
    for (OXEL_BUFFER_T* p = pPool->pBufList; p != nullptr; p = p->pNext) {
        gHeld[p] = &held[i++];
    }

    // A failed assertion ends its thread; the other one must not wait for it.
    std::atomic<bool> aborted{false};
    auto run = [&aborted](auto body) {
        return [&aborted, body] {
            body();
            if (testing::Test::HasFatalFailure()) {
                aborted.store(true);
            }
        };
    };

    std::atomic<uint32_t> returned{0};
    std::thread producer(run([&] {
        uint32_t seq = 0;
        while (!aborted.load() && (seq < kHandOvers || returned.load() < kHandOvers / RULE_CNT)) {
            OXEL_BUFFER_T* p = nullptr;
            // Buffers that came back through the consumer's callback.
            if (OXEL_RES_OK(oxel_queueGetElem(pReturn, &p))) {
                ASSERT_EQ(seqOf(p) % RULE_CNT, RULE_CALLBACK);
                returned.fetch_add(1);
                backToPool(&p, oxel_queueReleaseBufToOrigQueue);
                continue;
            }
            if (seq == kHandOvers || oxel_queueIsEmpty(pPool) == OXEL_TRUE || oxel_queueIsFull(pHandOver) == OXEL_TRUE) {
                std::this_thread::yield();
                continue;
            }
            ASSERT_EQ(oxel_queueGetNewBuf(&p, pPool, OXEL_ID_APPL), OXEL_OK);
            ASSERT_EQ(gHeld.at(p)->exchange(1), 0) << "handed out twice";
            std::memcpy(p->ptrData, &seq, sizeof(seq));
            p->dataLen = sizeof(seq);
            ASSERT_EQ(oxel_queueReleaseBufToNewQueue(pHandOver, &p), OXEL_OK);
            seq++;
        }
    }));

    std::thread consumer(run([&] {
        uint32_t expected = 0;
        while (!aborted.load() && expected < kHandOvers) {
            OXEL_BUFFER_T* p = nullptr;
            if (OXEL_RES_ERR(oxel_queueGetElem(pHandOver, &p))) {
                std::this_thread::yield();
                continue;
            }
            ASSERT_EQ(seqOf(p), expected);
            ASSERT_EQ(gHeld.at(p)->load(), 1);
            OXEL_BUFFER_T* pKeep = p;
            switch (expected % RULE_CNT) {
            case RULE_PLAIN:
                backToPool(&p, oxel_queueReleaseBufToOrigQueue);
                break;
            case RULE_TX:
                // Handed to a driver: the owner's release is refused until
                // the driver clears the mark and releases it itself.
                oxel_queueFlagsSet(p, OXEL_QUEUE_FLG_TX);
                ASSERT_EQ(oxel_queueReleaseBufToOrigQueue(&p), OXEL_ERR_FRAME_IN_TRANSMISSION);
                ASSERT_EQ(p, nullptr);
                ASSERT_EQ(pKeep->pQueueLinked.load(), nullptr);
                oxel_queueFlagsClr(pKeep, OXEL_QUEUE_FLG_TX);
                backToPool(&pKeep, oxel_queueReleaseBuf);
                break;
            case RULE_NO_RELEASE:
                oxel_queueFlagsSet(p, OXEL_QUEUE_FLG_NO_RELEASE);
                ASSERT_EQ(oxel_queueReleaseBufToOrigQueue(&p), OXEL_OK);
                ASSERT_EQ(pKeep->pQueueLinked.load(), nullptr);
                oxel_queueFlagsClr(pKeep, OXEL_QUEUE_FLG_NO_RELEASE);
                backToPool(&pKeep, oxel_queueReleaseBuf);
                break;
            default:
                oxel_queueSetReleaseCallback(p, backToProducer, pReturn);
                ASSERT_EQ(oxel_queueReleaseBufToOrigQueue(&p), OXEL_OK);
                break;
            }
            expected++;
        }
    }));

    producer.join();
    consumer.join();
    EXPECT_EQ(gCallbacks.load(), kHandOvers / RULE_CNT);
    EXPECT_EQ(returned.load(), kHandOvers / RULE_CNT);
    EXPECT_EQ(pPool->cnt, kPoolBufs);
    EXPECT_EQ(pHandOver->cnt, 0u);
    EXPECT_EQ(pReturn->cnt, 0u);
    for (const auto& h : held) {
        EXPECT_EQ(h.load(), 0);
    }
}

// The keeper's close and the transmitter's send-done meet on one buffer:
// whichever order the two flag clearings and releases take, the buffer
// goes back to its pool once and neither release fails.
TEST(OxelQueueThreads, KeeperAndTransmitterReleaseABufferOnce)
{
    ASSERT_EQ(oxel_lockInit(), OXEL_OK);
    OXEL_QUEUE_T* pPool = nullptr;
    ASSERT_EQ(oxel_queueInit(&pPool, 1, 1, 64), OXEL_OK);
    for (int i = 0; i < 5000; i++) {
        OXEL_BUFFER_T* p = nullptr;
        ASSERT_EQ(oxel_queueGetNewBuf(&p, pPool, OXEL_ID_APPL), OXEL_OK);
        oxel_queueFlagsSet(p, OXEL_QUEUE_FLG_NO_RELEASE | OXEL_QUEUE_FLG_KEEP_CONTENT | OXEL_QUEUE_FLG_TX);
        OXEL_BUFFER_T* pKeeper = p;
        OXEL_BUFFER_T* pTx = p;
        std::atomic<bool> go{false};
        OXEL_STATUS_T resKeeper = OXEL_OK;
        OXEL_STATUS_T resTx = OXEL_OK;
        std::thread tx([&] {
            while (!go.load()) {
            }
            resTx = oxel_queueFlagsClrRelease(&pTx, OXEL_QUEUE_FLG_TX);
        });
        go.store(true);
        resKeeper = oxel_queueFlagsClrRelease(&pKeeper, OXEL_QUEUE_FLG_NO_RELEASE | OXEL_QUEUE_FLG_KEEP_CONTENT);
        tx.join();
        ASSERT_EQ(resTx, OXEL_OK) << i;
        ASSERT_TRUE(resKeeper == OXEL_OK || resKeeper == OXEL_ERR_FRAME_IN_TRANSMISSION) << i;
        ASSERT_EQ(pPool->cnt, 1u) << i;
    }
}

} // namespace
