// Cost per operation of taking and releasing network buffers and of handing
// a buffer over through a queue.
#include "oxel_includes.h"
#include "oxel_cm.h"
#include "oxel_queue.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <mutex>

namespace {

OXEL_QUEUE_T* gpHandOver = nullptr;

// The framework's start-up up to the pools, with eight MTU-sized buffers.
void setUp()
{
    static std::once_flag once;
    std::call_once(once, [] {
        bool ok = OXEL_RES_OK(oxel_lockInitPre()) && OXEL_RES_OK(oxel_cmInitPre()) &&
                  OXEL_RES_OK(oxel_queuePoolInitPre());
        for (uint32_t s = 1; ok && s <= OXEL_STAGE_QUEUE_PRE; s++) {
            ok = OXEL_RES_OK(oxel_mainStageProcess(OXEL_STAGE_INIT, static_cast<OXEL_STAGES_T>(s)));
        }
        ok = ok && OXEL_RES_OK(oxel_queuePoolBufsReq(OXEL_ID_APPL, 1536, 8, 0)) &&
             OXEL_RES_OK(oxel_queueInit(&gpHandOver, 4, 0, 0));
        if (!ok) {
            std::abort();
        }
    });
}

// Take a buffer from the big pool and give it back.
void BM_QueueBufGetRelease(benchmark::State& state)
{
    setUp();
    OXEL_QUEUE_T* pPool = oxel_queuePoolQueueGet(OXEL_QUEUE_POOL_BIG);
    for (auto _ : state) {
        OXEL_BUFFER_T* p = nullptr;
        oxel_queueGetNewBuf(&p, pPool, OXEL_ID_APPL);
        oxel_queueReleaseBuf(&p);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_QueueBufGetRelease);

// The same through the pool search, as frame users take their buffers.
void BM_QueuePoolGetBufRelease(benchmark::State& state)
{
    setUp();
    for (auto _ : state) {
        OXEL_BUFFER_T* p = nullptr;
        oxel_queuePoolGetBuf(&p, 1536, OXEL_ID_APPL);
        oxel_queueReleaseBuf(&p);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_QueuePoolGetBufRelease);

// One hand-over: release into a hand-over queue, take it out again.
void BM_QueueHandOver(benchmark::State& state)
{
    setUp();
    OXEL_BUFFER_T* p = nullptr;
    oxel_queuePoolGetBuf(&p, 1536, OXEL_ID_APPL);
    for (auto _ : state) {
        oxel_queueReleaseBufToNewQueue(gpHandOver, &p);
        oxel_queueGetElem(gpHandOver, &p);
        benchmark::DoNotOptimize(p);
    }
    oxel_queueReleaseBufToOrigQueue(&p);
}
BENCHMARK(BM_QueueHandOver);

} // namespace

BENCHMARK_MAIN();
