#include "oxel_includes.h"
#include "oxel_queue.h"
#include "oxel_test_support.h"
#include "oxel_test_together.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <semaphore.h>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Each thread blocks while it has nothing to do, so a hand-over can cost a
// wake-up, on a busy core far longer than the hand-over itself. An unguarded
// queue loses or doubles a buffer within some ten thousand hand-overs, and
// ThreadSanitizer reports its race at the first.
constexpr uint32_t kHandOvers = 200000;
constexpr uint16_t kPoolBufs = 8;
// A wait this long means a buffer went missing, not a slow machine.
constexpr int kStallSec = 30;

enum Rule : uint32_t { RULE_PLAIN, RULE_TX, RULE_NO_RELEASE, RULE_CALLBACK, RULE_CNT };

// Where a thread of the test waits for the other: it blocks, never spins.
class Sem {
public:
    Sem() { sem_init(&mSem, 0, 0); }
    ~Sem() { sem_destroy(&mSem); }
    Sem(const Sem&) = delete;
    Sem& operator=(const Sem&) = delete;
    void post() { sem_post(&mSem); }
    // FALSE when nothing was posted within kStallSec.
    bool wait()
    {
        struct timespec until {};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += kStallSec;
        int rc = 0;
        while ((rc = sem_timedwait(&mSem, &until)) != 0 && errno == EINTR) {
        }
        return rc == 0;
    }

private:
    sem_t mSem;
};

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

    // Posted by the producer for each buffer it hands over, and by the
    // consumer for each one it is done with (the producer may then find
    // room, a buffer in its pool or one come back).
    Sem handedOver;
    Sem consumed;
    // A failed assertion ends its thread; the other one must not wait for it.
    std::atomic<bool> aborted{false};
    auto run = [&](auto body) {
        return [&, body] {
            body();
            if (testing::Test::HasFatalFailure()) {
                aborted.store(true);
                handedOver.post();
                consumed.post();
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
                ASSERT_TRUE(consumed.wait()) << "nothing came back for " << kStallSec << " s at hand-over " << seq;
                continue;
            }
            ASSERT_EQ(oxel_queueGetNewBuf(&p, pPool, OXEL_ID_APPL), OXEL_OK);
            ASSERT_EQ(gHeld.at(p)->exchange(1), 0) << "handed out twice";
            std::memcpy(p->ptrData, &seq, sizeof(seq));
            p->dataLen = sizeof(seq);
            ASSERT_EQ(oxel_queueReleaseBufToNewQueue(pHandOver, &p), OXEL_OK);
            handedOver.post();
            seq++;
        }
    }));

    std::thread consumer(run([&] {
        uint32_t expected = 0;
        while (!aborted.load() && expected < kHandOvers) {
            ASSERT_TRUE(handedOver.wait()) << "no hand-over for " << kStallSec << " s after " << expected;
            if (aborted.load()) {
                break;
            }
            // Each post stands for a buffer in the queue.
            OXEL_BUFFER_T* p = nullptr;
            ASSERT_EQ(oxel_queueGetElem(pHandOver, &p), OXEL_OK) << "hand-over " << expected << " lost";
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
            consumed.post();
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
// goes back to its pool once and neither release fails. Each round the two
// walk a row of such buffers from its two ends, started at one instant, so
// they meet near one buffer while both run.
TEST(OxelQueueThreads, KeeperAndTransmitterReleaseABufferOnce)
{
    constexpr uint16_t kRow = 256;
    constexpr unsigned kRounds = 400;
    ASSERT_EQ(oxel_lockInit(), OXEL_OK);
    OXEL_QUEUE_T* pPool = nullptr;
    ASSERT_EQ(oxel_queueInit(&pPool, kRow, kRow, 0), OXEL_OK);
    OXEL_BUFFER_T* pKeeper[kRow] = {};
    OXEL_BUFFER_T* pTx[kRow] = {};
    OXEL_STATUS_T resKeeper[kRow] = {};
    OXEL_STATUS_T resTx[kRow] = {};
    unsigned roundsBad = 0;
    std::string firstBad;
    auto check = [&](unsigned round) {
        std::ostringstream bad;
        for (uint16_t i = 0; i < kRow && bad.tellp() == 0; i++) {
            if (resTx[i] != OXEL_OK) {
                bad << "buffer " << i << ": transmitter " << resTx[i];
            } else if (resKeeper[i] != OXEL_OK && resKeeper[i] != OXEL_ERR_FRAME_IN_TRANSMISSION) {
                bad << "buffer " << i << ": keeper " << resKeeper[i];
            }
        }
        if (bad.tellp() == 0 && pPool->cnt != kRow) {
            bad << pPool->cnt << " buffers in the pool";
        }
        if (bad.tellp() != 0) {
            roundsBad++;
            if (firstBad.empty()) {
                firstBad = "round " + std::to_string(round) + ", " + bad.str();
            }
        }
    };
    oxel_testTogether(
        2, kRounds,
        [&](unsigned round) {
            if (round != 0) {
                check(round - 1);
            }
            for (uint16_t i = 0; i < kRow; i++) {
                OXEL_BUFFER_T* p = nullptr;
                if (OXEL_RES_OK(oxel_queueGetNewBuf(&p, pPool, OXEL_ID_APPL))) {
                    oxel_queueFlagsSet(p, OXEL_QUEUE_FLG_NO_RELEASE | OXEL_QUEUE_FLG_KEEP_CONTENT | OXEL_QUEUE_FLG_TX);
                }
                pKeeper[i] = p;
                pTx[i] = p;
            }
        },
        [&](unsigned side, unsigned) {
            for (uint16_t n = 0; n < kRow; n++) {
                if (side == 0) {
                    resKeeper[n] = (pKeeper[n] == nullptr) ? OXEL_ERROR
                                                           : oxel_queueFlagsClrRelease(
                                                                 &pKeeper[n], OXEL_QUEUE_FLG_NO_RELEASE |
                                                                                  OXEL_QUEUE_FLG_KEEP_CONTENT);
                } else {
                    const uint16_t i = kRow - 1 - n;
                    resTx[i] = (pTx[i] == nullptr) ? OXEL_ERROR : oxel_queueFlagsClrRelease(&pTx[i], OXEL_QUEUE_FLG_TX);
                }
            }
        });
    check(kRounds - 1);
    EXPECT_EQ(roundsBad, 0u) << firstBad;
}

} // namespace
