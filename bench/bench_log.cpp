// Cost of logging on the logging thread: one text line, one binary message
// with two parameters, and a text line filtered out by its module. No
// emitter runs, so the ring is full and every message also drops the oldest.
#include "oxel_includes.h"

#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

void logUp()
{
    static const bool done = [] {
        if (OXEL_RES_ERR(oxel_lockInit()) || OXEL_RES_ERR(oxel_logInit()) || OXEL_RES_ERR(oxel_lmInit())) {
            std::abort();
        }
        return true;
    }();
    (void)done;
}

void BM_TextLine(benchmark::State& state)
{
    logUp();
    oxel_logModuleEnableAll();
    uint32_t n = 0;
    for (auto _ : state) {
        oxel_logInfo("value %u of %s", static_cast<unsigned>(n++), "the benchmark");
    }
}
BENCHMARK(BM_TextLine);

void BM_BinaryMessage(benchmark::State& state)
{
    logUp();
    oxel_logModuleEnableAll();
    uint32_t n = 0;
    for (auto _ : state) {
        oxel_lmLog(OXEL_ID_MEM, 71, 71, 4, 4, OXEL_LOG_SEV_INFO, "fixed memory usage: $1/$2 bytes");
        oxel_lmLogParamUINT32(n++);
        oxel_lmLogParamUINT32(262144);
        oxel_lmLogFinish();
    }
}
BENCHMARK(BM_BinaryMessage);

void BM_TextLineFiltered(benchmark::State& state)
{
    logUp();
    oxel_logModuleDisable(OXEL_ID);
    uint32_t n = 0;
    for (auto _ : state) {
        oxel_logInfo("value %u of %s", static_cast<unsigned>(n++), "the benchmark");
    }
    oxel_logModuleEnableAll();
}
BENCHMARK(BM_TextLineFiltered);

} // namespace

BENCHMARK_MAIN();
