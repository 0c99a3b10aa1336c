/*
 * Checks the buffer pools and the queues under them, first through the staged start-up that builds
 * the pools, then on two queues created by hand. A buffer leaves its pool with the used flag set,
 * may pass through another queue, and goes home through one of the release calls, which can
 * refuse, skip or divert the return. The pool tests depend on order: configuration variables exist
 * after one stage, the pools after a later one, and requests count only from then on. Release
 * calls null the caller's pointer, so tests keep a second pointer to look at the buffer
 * afterwards.
 */
#include "oxel_includes.h"
#include "oxel_cm.h"
#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "oxel_test_support.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Runs the start-up stages after those already run, up to lastStage.
uint32_t gStageDone = 0;
// Continues from gStageDone, so a test can stop after one stage, change something and call again
// for the rest. A call for a stage already reached runs nothing. A failed assertion here ends this
// helper but not the calling test.
void startUpTo(uint32_t lastStage)
{
    for (uint32_t s = gStageDone + 1; s <= lastStage; s++) {
        // Recorded before the stage runs, so a stage that fails is not run a second time by a
        // later call.
        gStageDone = s;
        ASSERT_EQ(oxel_mainStageProcess(OXEL_STAGE_INIT, static_cast<OXEL_STAGES_T>(s)), OXEL_OK) << s;
    }
}

// Pool tests start from the pre-initialisation alone; each test then chooses how far the stages
// go.
class OxelQueuePools : public testing::Test {
protected:
    void SetUp() override
    {
        // Locks come first, then configuration, then the pools. If one of them fails, googletest
        // skips the test body.
        ASSERT_EQ(oxel_lockInitPre(), OXEL_OK);
        ASSERT_EQ(oxel_cmInitPre(), OXEL_OK);
        ASSERT_EQ(oxel_queuePoolInitPre(), OXEL_OK);
    }

    // Dereferences the queue without a check, so call it after OXEL_STAGE_QUEUE_PRE and with a
    // pool number below OXEL_QUEUE_POOL_NUM.
    static uint32_t bufsIn(uint32_t pool) { return oxel_queuePoolQueueGet(pool)->cnt; }
};

TEST_F(OxelQueuePools, WithoutStoredConfigurationThePoolsStartEmptyWithDefaultSizes)
{
    startUpTo(OXEL_STAGE_QUEUE_PRE);
    // Module 2 (28 bytes) and module 42 (six 2-byte variables of 28 bytes).
    EXPECT_EQ(oxel_cmGetConfigSize(), 16u + 28u + 168u);
    // Ids come in pairs, size then count: pool n has its size at id 2n and its count at 2n + 1.
    // Pool 1 thus reads 512 from id 2 and 0 from id 3.
    const int16_t expected[] = {128, 0, 512, 0, 1536, 0};
    for (uint32_t id = 0; id < 6; id++) {
        OXEL_CM_VAR_T* p = nullptr;
        ASSERT_EQ(oxel_cmGetVarById(OXEL_ID_QUEUE, id, &p), OXEL_OK);
        EXPECT_EQ(p->type, OXEL_CM_INT16);
        EXPECT_EQ(p->curSize, 2u);
        EXPECT_EQ(OXEL_CM_VAR_INT16(p), expected[id]) << id;
        // Writing the default 0 into the empty count changes no value.
        EXPECT_EQ((p->flags & OXEL_CM_FLAGS_MODIFIED) != 0, expected[id] != 0) << id;
    }
    for (uint32_t pool = 0; pool < OXEL_QUEUE_POOL_NUM; pool++) {
        ASSERT_NE(oxel_queuePoolQueueGet(pool), nullptr);
        EXPECT_EQ(bufsIn(pool), 0u);
        EXPECT_EQ(oxel_queueIsEmpty(oxel_queuePoolQueueGet(pool)), OXEL_TRUE);
        EXPECT_EQ(oxel_queuePoolDescGet(pool)->cntBuf, 0u);
    }
    EXPECT_EQ(oxel_queuePoolDescGet(0)->sizeBuf, 128u);
    EXPECT_EQ(oxel_queuePoolDescGet(1)->sizeBuf, 512u);
    // The largest pool must hold a whole frame, so its size is compared with what the Ethernet
    // driver reports rather than with a literal.
    EXPECT_EQ(oxel_queuePoolDescGet(2)->sizeBuf, oxel_miEthMtuGet());
    // Pool numbers end at 2; the first one past the end gives null instead of reading beyond the
    // table.
    EXPECT_EQ(oxel_queuePoolDescGet(3), nullptr);
}

// Stored values replace the defaults when the pools are built, and a negative number is treated as
// zero, not as a huge unsigned one.
TEST_F(OxelQueuePools, StoredCountsAndSizesAreUsedAndNegativeOnesMeanNone)
{
    // Stops where the variables exist but the pools do not. Values written after the pool stage
    // would come too late to decide how many buffers are made.
    startUpTo(OXEL_STAGE_CM_NVS);
    // As if a stored image had been loaded.
    oxel_cmStateGet()->flgValDefault.store(OXEL_FALSE);
    // Size and count pairs: pool 0 gets 2 buffers of 100 bytes, pool 1 gets 3 of unusable size,
    // pool 2 gets none because its count is -1.
    const int16_t stored[] = {100, 2, -5, 3, 1536, -1};
    for (uint32_t id = 0; id < 6; id++) {
        OXEL_CM_VAR_T* p = nullptr;
        ASSERT_EQ(oxel_cmGetVarById(OXEL_ID_QUEUE, id, &p), OXEL_OK);
        OXEL_CM_SETVAR_INT16(p, stored[id]);
    }
    startUpTo(OXEL_STAGE_QUEUE_PRE);
    EXPECT_EQ(bufsIn(0), 2u);
    EXPECT_EQ(bufsIn(1), 3u);
    EXPECT_EQ(bufsIn(2), 0u);
    OXEL_BUFFER_T* p = nullptr;
    ASSERT_EQ(oxel_queuePoolGetBuf(&p, 100, OXEL_ID_APPL), OXEL_OK);
    // 100 is the stored size; 128 here would mean the default had won.
    EXPECT_EQ(p->bufSize, 100u);
    ASSERT_EQ(oxel_queueReleaseBuf(&p), OXEL_OK);
    // Pool 1's buffers were stored with size -5: too small, put back.
    EXPECT_EQ(oxel_queuePoolGetBuf(&p, 101, OXEL_ID_APPL), OXEL_ERR_NOT_FOUND);
    EXPECT_EQ(bufsIn(1), 3u);
}

// Tests both sides of each size limit. A request adds buffers to one pool or, when it is refused,
// to none.
TEST_F(OxelQueuePools, RequestsGoToTheFirstPoolLargeEnough)
{
    startUpTo(OXEL_STAGE_QUEUE_PRE);
    struct Case {
        uint32_t size;
        OXEL_STATUS_T expected;
        int pool;
    };
    // With sizes 128, 512 and 1536, 129 is the first size for pool 1 and 600 already needs pool 2.
    // The last entry would look like 100 if it were cut to 16 bits, and would wrongly land in pool
    // 0.
    const Case cases[] = {
        {1, OXEL_OK, 0}, {128, OXEL_OK, 0}, {129, OXEL_OK, 1}, {600, OXEL_OK, 2},
        {1536, OXEL_OK, 2}, {1537, OXEL_ERR_NOT_FOUND, -1}, {2000, OXEL_ERR_NOT_FOUND, -1},
        {0x10000 + 100, OXEL_ERR_NOT_FOUND, -1},
    };
    for (const Case& c : cases) {
        // The pools keep what earlier cases added, so each case is judged by the difference. Pool
        // -1 matches no index and thus expects no change anywhere.
        uint32_t before[OXEL_QUEUE_POOL_NUM];
        for (uint32_t i = 0; i < OXEL_QUEUE_POOL_NUM; i++) {
            before[i] = bufsIn(i);
        }
        EXPECT_EQ(oxel_queuePoolBufsReq(OXEL_ID_APPL, c.size, 1, 0), c.expected) << c.size;
        for (uint32_t i = 0; i < OXEL_QUEUE_POOL_NUM; i++) {
            EXPECT_EQ(bufsIn(i), before[i] + ((static_cast<int>(i) == c.pool) ? 1u : 0u)) << c.size;
        }
    }
}

// Fixed buffers are added up per request, while temporary ones are shared, so only the largest
// temporary count matters.
TEST_F(OxelQueuePools, TemporaryRequestsShareTheLargestCount)
{
    startUpTo(OXEL_STAGE_QUEUE_PRE);
    // Traced: 2 fixed + 3 temporary make 5 buffers; the second request raises this to 3 + 5 = 8;
    // the third adds no fixed ones and its 4 is covered by the 5, so 8 remain.
    ASSERT_EQ(oxel_queuePoolBufsReq(OXEL_ID_NET, 1536, 2, 3), OXEL_OK);
    ASSERT_EQ(oxel_queuePoolBufsReq(OXEL_ID_PNIO, 1536, 1, 5), OXEL_OK);
    ASSERT_EQ(oxel_queuePoolBufsReq(OXEL_ID_LM, 1536, 0, 4), OXEL_OK);
    const OXEL_QUEUE_POOL_DESC_T* pDesc = oxel_queuePoolDescGet(2);
    EXPECT_EQ(pDesc->reqBufCntFixed, 3u);
    EXPECT_EQ(pDesc->reqBufCntTemp, 5u);
    EXPECT_EQ(pDesc->cntBuf, 8u);
    EXPECT_EQ(bufsIn(2), 8u);
}

TEST_F(OxelQueuePools, RequestsBeforeThePoolsExistFail)
{
    startUpTo(OXEL_STAGE_CM_NVS);
    // The two calls report missing pools differently: a request gives a null pointer error, while
    // taking a buffer just finds nothing.
    EXPECT_EQ(oxel_queuePoolBufsReq(OXEL_ID_LM, 1536, 1, 0), OXEL_ERR_NULL_POINTER);
    OXEL_BUFFER_T* p = nullptr;
    EXPECT_EQ(oxel_queuePoolGetBuf(&p, 1, OXEL_ID_APPL), OXEL_ERR_NOT_FOUND);
}

// The requests of this system; the buffers must leave room in the 256 KiB area.
TEST_F(OxelQueuePools, ThisSystemsRequestsFitTheArea)
{
    startUpTo(OXEL_STAGE_QUEUE_PRE);
    // Read after the pools are set up, so their own administration is not counted as buffer
    // memory.
    const uint32_t before = oxel_memAreaGet()->used;
    const uint32_t mtu = oxel_miEthMtuGet();
    const uint16_t numArMax = 2;
    ASSERT_EQ(oxel_queuePoolBufsReq(OXEL_ID_LM, mtu, 1, 0), OXEL_OK);   // log manager
    ASSERT_EQ(oxel_queuePoolBufsReq(OXEL_ID_LM, mtu, 2, 0), OXEL_OK);   // log emitter
    ASSERT_EQ(oxel_queuePoolBufsReq(OXEL_ID_NET, mtu, 20, 0), OXEL_OK); // network channels
    // With numArMax 2 this is 5 fixed and 3 temporary buffers. Together with 1 + 2 + 20 from the
    // calls above that makes the 31 expected below.
    ASSERT_EQ(oxel_queuePoolBufsReq(OXEL_ID_PNIO, mtu, 2 * numArMax + 1, numArMax + 1), OXEL_OK);
    const uint32_t used = oxel_memAreaGet()->used - before;
    EXPECT_EQ(bufsIn(2), 31u);
    std::printf("pool buffers: %u x %u bytes take %u bytes of the area (%u per buffer)\n", bufsIn(2), mtu, used,
                used / bufsIn(2));
    // 31 buffers of 1536 bytes are 47616 bytes, which leaves 17920 for administration and
    // alignment, or about 578 per buffer. Raise a request above and this margin shrinks.
    EXPECT_LT(used, 64u * 1024u);
}

TEST_F(OxelQueuePools, GetBufTakesFromTheSmallestFittingPoolThatHasOne)
{
    startUpTo(OXEL_STAGE_QUEUE_PRE);
    ASSERT_EQ(oxel_queuePoolBufsReq(OXEL_ID_APPL, 128, 1, 0), OXEL_OK);
    // A pool-2 buffer smaller than the nominal size.
    ASSERT_EQ(oxel_queuePoolBufsReq(OXEL_ID_APPL, 600, 1, 0), OXEL_OK);
    struct Case {
        uint32_t sizeMin;
        OXEL_STATUS_T expected;
        uint16_t bufSize;
    };
    // The cases run in order on the same pools, and each buffer stays taken, so the same request
    // of 64 bytes moves from pool 0 to pool 2 and then fails.
    const Case cases[] = {
        {64, OXEL_OK, 128},               // pool 0
        {64, OXEL_OK, 600},               // pool 0 now empty, pool 1 has none
        {64, OXEL_ERR_NOT_FOUND, 0},
    };
    std::vector<OXEL_BUFFER_T*> taken;
    for (const Case& c : cases) {
        OXEL_BUFFER_T* p = nullptr;
        EXPECT_EQ(oxel_queuePoolGetBuf(&p, c.sizeMin, OXEL_ID_ETH_RECV), c.expected) << c.sizeMin;
        if (p != nullptr) {
            EXPECT_EQ(p->bufSize, c.bufSize);
            taken.push_back(p);
        }
    }
    // The release nulls the loop's copy of the pointer; the vector keeps its old values and is not
    // used again.
    for (OXEL_BUFFER_T* p : taken) {
        ASSERT_EQ(oxel_queueReleaseBuf(&p), OXEL_OK);
    }
    // Too small for 1000 bytes: put back, and no other pool has one.
    OXEL_BUFFER_T* p = nullptr;
    // Pool 2 qualifies by its nominal 1536 bytes, so the real size of 600 shows only once the
    // buffer is in hand.
    EXPECT_EQ(oxel_queuePoolGetBuf(&p, 1000, OXEL_ID_ETH_RECV), OXEL_ERR_NOT_FOUND);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(bufsIn(2), 1u);
}

// Works on plain queues without the start-up stages: a pool holding four 64-byte buffers and an
// empty queue of capacity 2 to hand them through.
class OxelQueue : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(oxel_lockInit(), OXEL_OK);
        ASSERT_EQ(oxel_queueInit(&mpPool, 4, 4, 64), OXEL_OK);
        ASSERT_EQ(oxel_queueInit(&mpHandOver, 2, 0, 0), OXEL_OK);
    }

    // The pointer must be null before the call, as a non-null one halts. When the pool is empty
    // the test is marked failed and null is returned.
    OXEL_BUFFER_T* take()
    {
        OXEL_BUFFER_T* p = nullptr;
        EXPECT_EQ(oxel_queueGetNewBuf(&p, mpPool, OXEL_ID_APPL), OXEL_OK);
        return p;
    }

    // Walks the list from head to tail and checks that its length agrees with cnt, so a broken
    // link shows even where a test compares only the order.
    static std::vector<OXEL_BUFFER_T*> contents(OXEL_QUEUE_T* q)
    {
        std::vector<OXEL_BUFFER_T*> v;
        for (OXEL_BUFFER_T* p = q->pBufList; p != nullptr; p = p->pNext) {
            v.push_back(p);
        }
        EXPECT_EQ(v.size(), q->cnt);
        return v;
    }

    OXEL_QUEUE_T* mpPool = nullptr;
    OXEL_QUEUE_T* mpHandOver = nullptr;
};

TEST_F(OxelQueue, BuffersAreCreatedAlignedZeroedAndOwnedByThePool)
{
    // The buffers count on top of the capacity given.
    EXPECT_EQ(mpPool->size, 8u);
    EXPECT_EQ(mpPool->cnt, 4u);
    for (OXEL_BUFFER_T* p : contents(mpPool)) {
        EXPECT_EQ(p->bufSize, 64u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p->ptrData) % 4, 0u);
        EXPECT_EQ(std::vector<uint8_t>(p->ptrData, p->ptrData + 64), std::vector<uint8_t>(64, 0));
        EXPECT_EQ(p->pOrigQueue, mpPool);
        EXPECT_NE(p->pMtx, nullptr);
    }
    // Buffers of size 0 are still created and counted, but carry no data area.
    OXEL_QUEUE_T* pEmpty = nullptr;
    ASSERT_EQ(oxel_queueInit(&pEmpty, 3, 2, 0), OXEL_OK);
    EXPECT_EQ(contents(pEmpty)[0]->ptrData, nullptr);
}

TEST_F(OxelQueue, TakenBuffersAreResetButKeepTheirData)
{
    OXEL_BUFFER_T* p = take();
    ASSERT_NE(p, nullptr);
    std::memset(p->ptrData, 0x5A, p->bufSize);
    p->dataLen = 60;
    p->usage = OXEL_ID_NET;
    p->netPort = 0;
    p->flags = OXEL_QUEUE_FLG_USED | OXEL_QUEUE_FLG_VLAN | OXEL_QUEUE_FLG_TIMESTAMP;
    // A non-null value is enough to show that taking the buffer clears the field.
    p->pEthBufHdlr = reinterpret_cast<OXEL_ETH_BUF_HANDLER_T*>(p);
    OXEL_BUFFER_T* pKeep = p;
    ASSERT_EQ(oxel_queueReleaseBuf(&p), OXEL_OK);
    EXPECT_EQ(p, nullptr);
    // Release drops the used mark alone; the other flags stay until the buffer is next taken, so a
    // stale flag on a free buffer is normal.
    EXPECT_EQ(pKeep->flags.load(), OXEL_QUEUE_FLG_VLAN | OXEL_QUEUE_FLG_TIMESTAMP);
    EXPECT_EQ(pKeep->pQueue, nullptr);

    // FIFO: the released buffer comes back after the other three.
    for (int i = 0; i < 3; i++) {
        EXPECT_NE(take(), pKeep);
    }
    p = take();
    ASSERT_EQ(p, pKeep);
    // The reset happens here, on taking. The data area is left as it was, so a new owner must not
    // expect zeros.
    EXPECT_EQ(p->flags.load(), OXEL_QUEUE_FLG_USED);
    EXPECT_EQ(p->dataLen, 0u);
    EXPECT_EQ(p->usage, OXEL_ID_APPL);
    EXPECT_EQ(p->netPort, OXEL_ETH_PORT_HOST);
    EXPECT_EQ(p->pQueue, mpPool);
    EXPECT_EQ(p->pEthBufHdlr, nullptr);
    EXPECT_EQ(p->relCb, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(p->ptrData, p->ptrData + 64), std::vector<uint8_t>(64, 0x5A));
    OXEL_BUFFER_T* pNone = nullptr;
    // The four buffers are out, so the pool reports failure and leaves the pointer null.
    EXPECT_EQ(oxel_queueGetNewBuf(&pNone, mpPool, OXEL_ID_APPL), OXEL_ERR_BUFF_GET);
    EXPECT_EQ(pNone, nullptr);
}

TEST_F(OxelQueue, FlagsFollowTheCountAfterEveryChange)
{
    OXEL_BUFFER_T* b[4];
    for (auto& p : b) {
        p = take();
    }
    struct Step {
        bool add;
        int buf;
        uint16_t cnt;
        bool empty, full;
    };
    // Capacity 2; a full queue still accepts, and stays full while cnt >= size.
    const Step steps[] = {
        {true, 0, 1, false, false}, {true, 1, 2, false, true}, {true, 2, 3, false, true},
        {false, 0, 2, false, true}, {false, 1, 1, false, false}, {true, 3, 2, false, true},
        {false, 2, 1, false, false}, {false, 3, 0, true, false},
    };
    for (const Step& s : steps) {
        if (s.add) {
            EXPECT_EQ(oxel_queueAddElem(mpHandOver, b[s.buf]), OXEL_OK);
        } else {
            OXEL_BUFFER_T* p = nullptr;
            EXPECT_EQ(oxel_queueGetElem(mpHandOver, &p), OXEL_OK);
            EXPECT_EQ(p, b[s.buf]);
        }
        EXPECT_EQ(mpHandOver->cnt, s.cnt);
        EXPECT_EQ(oxel_queueIsEmpty(mpHandOver), s.empty ? OXEL_TRUE : OXEL_FALSE) << s.cnt;
        EXPECT_EQ(oxel_queueIsFull(mpHandOver), s.full ? OXEL_TRUE : OXEL_FALSE) << s.cnt;
    }
    // Starts non-null to show that a failed get overwrites the pointer, so a stale buffer cannot
    // be taken for a new one.
    OXEL_BUFFER_T* p = b[0];
    EXPECT_EQ(oxel_queueGetElem(mpHandOver, &p), OXEL_ERR_QUEUE_EMPTY);
    EXPECT_EQ(p, nullptr);
}

TEST_F(OxelQueue, AppendingABufferAlreadyInTheQueueChangesNothing)
{
    OXEL_BUFFER_T* p = take();
    OXEL_BUFFER_T* q = take();
    ASSERT_EQ(oxel_queueAddElem(mpHandOver, p), OXEL_OK);
    ASSERT_EQ(oxel_queueAddElem(mpHandOver, q), OXEL_OK);
    // Head and tail are both tried, because the tail has a null pNext and looks unlinked if judged
    // by that field alone.
    EXPECT_EQ(oxel_queueAddElem(mpHandOver, p), OXEL_ERR_QUEUE_FULL);
    EXPECT_EQ(oxel_queueAddElem(mpHandOver, q), OXEL_ERR_QUEUE_FULL);
    EXPECT_EQ(contents(mpHandOver), (std::vector<OXEL_BUFFER_T*>{p, q}));
    // Released twice: the second release finds it in its pool already.
    OXEL_BUFFER_T* r = take();
    OXEL_BUFFER_T* rAgain = r;
    ASSERT_EQ(oxel_queueReleaseBuf(&r), OXEL_OK);
    EXPECT_EQ(mpPool->cnt, 2u);
    // The first release cleared pQueue. Setting it again makes the buffer look as if it were still
    // taken, so the second release gets as far as the append.
    rAgain->pQueue = mpPool;
    EXPECT_EQ(oxel_queueReleaseBuf(&rAgain), OXEL_ERR_QUEUE_FULL);
    EXPECT_EQ(mpPool->cnt, 2u);
}

// What relCb returns; a test sets it before releasing.
OXEL_STATUS_T gCbResult = OXEL_OK;
std::vector<std::pair<OXEL_BUFFER_T*, void*>> gCbCalls;

// Records the call and puts the buffer in no queue, so it stays with the test, which must release
// it again.
OXEL_STATUS_T relCb(OXEL_BUFFER_T* pBuf, void* pArg)
{
    gCbCalls.emplace_back(pBuf, pArg);
    return gCbResult;
}

// A release nulls the caller's pointer whatever the outcome, but the buffer reaches the pool only
// if no flag holds it and no callback takes it.
TEST_F(OxelQueue, ReleaseRules)
{
    struct Case {
        const char* name;
        uint32_t flags;
        bool callback;
        OXEL_STATUS_T expected;
        bool backInPool;
        size_t cbCalls;
    };
    const Case cases[] = {
        {"plain", 0, false, OXEL_OK, true, 0},
        {"in transmission", OXEL_QUEUE_FLG_TX, false, OXEL_ERR_FRAME_IN_TRANSMISSION, false, 0},
        {"no release", OXEL_QUEUE_FLG_NO_RELEASE, false, OXEL_OK, false, 0},
        {"callback takes it", 0, true, OXEL_ERR_IO, false, 1},
    };
    int tag = 0;
    for (const Case& c : cases) {
        gCbCalls.clear();
        // No other row expects this code, so seeing it shows that the callback's result is passed
        // on to the caller.
        gCbResult = OXEL_ERR_IO;
        OXEL_BUFFER_T* p = take();
        OXEL_BUFFER_T* pKeep = p;
        // Counted after the take, so a returned buffer gives before + 1.
        const uint16_t before = mpPool->cnt;
        oxel_queueFlagsSet(p, c.flags);
        if (c.callback) {
            oxel_queueSetReleaseCallback(p, relCb, &tag);
        }
        EXPECT_EQ(oxel_queueReleaseBufToOrigQueue(&p), c.expected) << c.name;
        EXPECT_EQ(p, nullptr) << c.name;
        EXPECT_EQ(mpPool->cnt, before + (c.backInPool ? 1 : 0)) << c.name;
        EXPECT_EQ(pKeep->pQueueLinked.load() == mpPool, c.backInPool) << c.name;
        ASSERT_EQ(gCbCalls.size(), c.cbCalls) << c.name;
        if (c.cbCalls > 0) {
            EXPECT_EQ(gCbCalls[0], std::make_pair(pKeep, static_cast<void*>(&tag)));
        }
        if (!c.backInPool) {
            // The keeper clears its mark and releases: the normal path, callback gone.
            oxel_queueFlagsClr(pKeep, OXEL_QUEUE_FLG_TX | OXEL_QUEUE_FLG_NO_RELEASE);
            EXPECT_EQ(oxel_queueReleaseBuf(&pKeep), OXEL_OK) << c.name;
            EXPECT_EQ(mpPool->cnt, before + 1) << c.name;
            EXPECT_EQ(gCbCalls.size(), c.cbCalls) << c.name;
        }
    }

    // While transmitting, the callback waits for the driver's release.
    gCbCalls.clear();
    OXEL_BUFFER_T* p = take();
    OXEL_BUFFER_T* pDriver = p;
    oxel_queueSetReleaseCallback(p, relCb, &tag);
    oxel_queueFlagsSet(p, OXEL_QUEUE_FLG_TX);
    EXPECT_EQ(oxel_queueReleaseBuf(&p), OXEL_ERR_FRAME_IN_TRANSMISSION);
    EXPECT_TRUE(gCbCalls.empty());
    oxel_queueFlagsClr(pDriver, OXEL_QUEUE_FLG_TX);
    p = pDriver;
    // The refused release above did not use up the callback, so it runs now, once. It is then
    // gone, and the release after this one takes the buffer to the pool.
    EXPECT_EQ(oxel_queueReleaseBuf(&p), OXEL_ERR_IO);
    EXPECT_EQ(gCbCalls.size(), 1u);
    p = pDriver;
    EXPECT_EQ(oxel_queueReleaseBuf(&p), OXEL_OK);
    EXPECT_EQ(gCbCalls.size(), 1u);
    EXPECT_EQ(mpPool->cnt, 4u);
}

// A keeper that stops keeping and a transmitter that is done, each clearing
// its own flag: whoever comes second returns the buffer, exactly once.
TEST_F(OxelQueue, FlagsClearedAndReleasedInOneStep)
{
    // Keeper first: the transmit flag is still set, so the keeper's call reports a frame in
    // transmission. Transmitter first: the no-release flag remains, which counts as success
    // without a return.
    for (const bool keeperFirst : {true, false}) {
        OXEL_BUFFER_T* p = take();
        OXEL_BUFFER_T* pKeep = p;
        oxel_queueFlagsSet(p, OXEL_QUEUE_FLG_NO_RELEASE | OXEL_QUEUE_FLG_KEEP_CONTENT | OXEL_QUEUE_FLG_TX);
        const uint16_t before = mpPool->cnt;
        // Each side needs a pointer of its own, since the call nulls the one it is given.
        OXEL_BUFFER_T* pTx = p;
        const uint32_t keeper = OXEL_QUEUE_FLG_NO_RELEASE | OXEL_QUEUE_FLG_KEEP_CONTENT;
        if (keeperFirst) {
            EXPECT_EQ(oxel_queueFlagsClrRelease(&p, keeper), OXEL_ERR_FRAME_IN_TRANSMISSION);
            EXPECT_EQ(mpPool->cnt, before);
            EXPECT_EQ(oxel_queueFlagsClrRelease(&pTx, OXEL_QUEUE_FLG_TX), OXEL_OK);
        } else {
            EXPECT_EQ(oxel_queueFlagsClrRelease(&pTx, OXEL_QUEUE_FLG_TX), OXEL_OK);
            EXPECT_EQ(mpPool->cnt, before);
            EXPECT_EQ(oxel_queueFlagsClrRelease(&p, keeper), OXEL_OK);
        }
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(pTx, nullptr);
        EXPECT_EQ(mpPool->cnt, before + 1);
        EXPECT_EQ(pKeep->pQueueLinked.load(), mpPool);
        EXPECT_EQ(pKeep->flags.load(), 0u);
    }
}

// Handing over clears pQueue and the used flag but not the link to the original pool, so the
// receiver can send the buffer home without knowing where it came from.
TEST_F(OxelQueue, HandOverThroughAnotherQueue)
{
    OXEL_BUFFER_T* p = take();
    OXEL_BUFFER_T* pKeep = p;
    ASSERT_EQ(oxel_queueReleaseBufToNewQueue(mpHandOver, &p), OXEL_OK);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mpHandOver->cnt, 1u);
    ASSERT_EQ(oxel_queueGetElem(mpHandOver, &p), OXEL_OK);
    EXPECT_EQ(p, pKeep);
    EXPECT_EQ(p->pQueue, nullptr);
    EXPECT_EQ(oxel_queueFlagsGet(p, OXEL_QUEUE_FLG_USED), OXEL_FALSE);
    ASSERT_EQ(oxel_queueReleaseBufToOrigQueue(&p), OXEL_OK);
    EXPECT_EQ(mpPool->cnt, 4u);
}

// A mask with several bits asks for all of them: used and VLAN are both set and give true, but
// VLAN with a missing transmit flag gives false.
TEST_F(OxelQueue, FlagsGetWantsEveryBit)
{
    OXEL_BUFFER_T* p = take();
    oxel_queueFlagsSet(p, OXEL_QUEUE_FLG_VLAN);
    EXPECT_EQ(oxel_queueFlagsGet(p, OXEL_QUEUE_FLG_USED | OXEL_QUEUE_FLG_VLAN), OXEL_TRUE);
    EXPECT_EQ(oxel_queueFlagsGet(p, OXEL_QUEUE_FLG_VLAN | OXEL_QUEUE_FLG_TX), OXEL_FALSE);
    oxel_queueFlagsClr(p, OXEL_QUEUE_FLG_VLAN);
    EXPECT_EQ(oxel_queueFlagsGet(p, OXEL_QUEUE_FLG_VLAN), OXEL_FALSE);
    EXPECT_EQ(oxel_queueFlagsGet(p, OXEL_QUEUE_FLG_USED), OXEL_TRUE);
}

using OxelQueueDeathTest = OxelQueue;

// Each statement runs in a child process that must exit with the halt code and text, so p is still
// taken and the queues are unchanged for the next one.
TEST_F(OxelQueueDeathTest, MisuseHalts)
{
    OXEL_BUFFER_T* p = take();
    OXEL_BUFFER_T* pNull = nullptr;
    const auto halts = testing::ExitedWithCode(OXEL_TEST_HALT_EXIT);
    // Linked in the pool: appending it elsewhere would cut the pool's list.
    OXEL_BUFFER_T* pInPool = mpPool->pBufList;
    EXPECT_EXIT(oxel_queueAddElem(mpHandOver, pInPool), halts, OXEL_TEST_HALT_TEXT);
    EXPECT_EXIT(oxel_queueAddElem(mpHandOver, nullptr), halts, OXEL_TEST_HALT_TEXT);
    EXPECT_EXIT(oxel_queueReleaseBuf(nullptr), halts, OXEL_TEST_HALT_TEXT);
    EXPECT_EXIT(oxel_queueReleaseBuf(&pNull), halts, OXEL_TEST_HALT_TEXT);
    // p already holds a buffer; overwriting it would lose that buffer, so a non-null target halts.
    EXPECT_EXIT(oxel_queueGetNewBuf(&p, mpPool, OXEL_ID_APPL), halts, OXEL_TEST_HALT_TEXT);
    // The first registration is legal, as the release tests show; the second halts because it
    // would replace a callback still waiting to run.
    EXPECT_EXIT(
        {
            oxel_queueSetReleaseCallback(p, relCb, nullptr);
            oxel_queueSetReleaseCallback(p, relCb, nullptr);
        },
        halts, OXEL_TEST_HALT_TEXT);
    EXPECT_EXIT(oxel_queueSetReleaseCallback(nullptr, relCb, nullptr), halts, OXEL_TEST_HALT_TEXT);
    EXPECT_EXIT(oxel_queueFlagsSet(nullptr, OXEL_QUEUE_FLG_TX), halts, OXEL_TEST_HALT_TEXT);
    EXPECT_EXIT(oxel_queueFlagsGet(nullptr, OXEL_QUEUE_FLG_TX), halts, OXEL_TEST_HALT_TEXT);
    EXPECT_EXIT(oxel_queueGetElem(nullptr, &p), halts, OXEL_TEST_HALT_TEXT);
    EXPECT_EXIT(oxel_queueReleaseBufToNewQueue(nullptr, &p), halts, OXEL_TEST_HALT_TEXT);
}

} // namespace
