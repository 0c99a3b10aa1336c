// CPU time the stack spends on one DCP request, in process: one stack
// instance on the framework with an Ethernet adapter that only queues what
// is sent (run as root: the stack sets its interface's address at start-up,
// so the process first moves into a network namespace of its own).
#include "pn_includes.h"
#include "oxel_cm.h"
#include "oxel_inst.h"
#include "oxel_lm_emit.h"
#include "oxel_ma_eth.h"
#include "oxel_mi_eth.h"
#include "oxel_net.h"
#include "oxel_queue.h"
#include "oxel_timer.h"
#include "pn_dcp.h"
#include "pn_oxel.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"

#include "../tests/support/oxel_test_netns.h"

#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace {

const uint8_t kMac[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
const uint8_t kSrc[6] = {0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03};
const uint8_t kMc[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
OXEL_MA_ETH_T* gpMa = nullptr;
PN_INSTANCE_T* gpPnio = nullptr;

OXEL_STATUS_T ethInit(OXEL_MA_ETH_T*) { return OXEL_OK; }
OXEL_STATUS_T ethOpen(OXEL_MA_ETH_T*) { return OXEL_OK; }
void ethSend(OXEL_MA_ETH_T*) {}
OXEL_STATUS_T ethCmd(OXEL_MA_ETH_T*, uint32_t c, OXEL_BOOL_T wr, uint32_t, void* pArg)
{
    if (c == OXEL_ETH_CMD_MAC_ADDR && wr != OXEL_TRUE) {
        memcpy(pArg, kMac, sizeof(kMac));
        return OXEL_OK;
    }
    return (wr == OXEL_TRUE) ? OXEL_OK : OXEL_ERR_UNSUPPORTED;
}

// What the stack queued for sending goes back to its pool; the count of frames.
unsigned drain()
{
    unsigned cnt = 0;
    OXEL_BUFFER_T* pBuf = nullptr;
    while (OXEL_RES_OK(oxel_miEthSendFrameGet(gpMa, &pBuf)) && pBuf != nullptr) {
        oxel_miEthSendDone(gpMa, &pBuf, OXEL_TRUE);
        pBuf = nullptr;
        cnt++;
    }
    return cnt;
}

void fail(const char* what)
{
    std::fprintf(stderr, "bench_dcp: %s\n", what);
    std::exit(1);
}

void setUp()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string why = oxel_testNetnsEnter();
        if (!why.empty()) {
            fail(why.c_str());
        }
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGRTMIN);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        if (OXEL_RES_ERR(oxel_maEthDrvReg(0, &gpMa, ethInit, ethOpen, ethSend, ethCmd, nullptr)) ||
            OXEL_RES_ERR(oxel_miEthReg())) {
            fail("Ethernet adapter");
        }
        oxel_targetSetInterface("eth1");
        bool ok = OXEL_RES_OK(oxel_netRegCmVars()) && OXEL_RES_OK(PN_oxelCmInitPre()) &&
                  OXEL_RES_OK(oxel_lockInit()) && OXEL_RES_OK(oxel_logInit()) && OXEL_RES_OK(oxel_lmInit()) &&
                  OXEL_RES_OK(oxel_cmInitPre()) && OXEL_RES_OK(oxel_queuePoolInitPre());
        for (uint32_t s = OXEL_STAGE_LOCK; ok && s <= OXEL_STAGE_QUEUE_PRE; s++) {
            ok = OXEL_RES_OK(oxel_mainStageProcess(OXEL_STAGE_INIT, static_cast<OXEL_STAGES_T>(s)));
        }
        // The stack opens its RPC channels at start-up.
        ok = ok && OXEL_RES_OK(oxel_netInit()) && OXEL_RES_OK(oxel_lmEmitInitPre()) &&
             OXEL_RES_OK(oxel_lmEmitInitPost()) && OXEL_RES_OK(oxel_timerInit()) &&
             OXEL_RES_OK(oxel_mainStageProcess(OXEL_STAGE_INIT, OXEL_STAGE_ETH_PRE));
        OXEL_INSTANCE_LIST_T* pList = nullptr;
        OXEL_PNIO_T* pHandle = nullptr;
        ok = ok && OXEL_RES_OK(oxel_instListNew(&pList, OXEL_ID_PNIO)) &&
             oxel_instNew(&pHandle, sizeof(OXEL_PNIO_T), OXEL_ID_PNIO, 0, "PROFINET Device Stack") == OXEL_OK &&
             oxel_memCalloc(&gpPnio, sizeof(PN_INSTANCE_T)) == OXEL_OK;
        if (!ok) {
            fail("framework start-up");
        }
        pHandle->pInstLocal = gpPnio;
        if (PN_new(gpPnio, nullptr) != OXEL_OK) {
            fail("stack instance");
        }
        // The product logs at its default level; the text lines are not what is measured.
        oxel_logSetLevel(0);
        const char name[] = "plc-bench";
        (void)PN_devSetDeviceName(gpPnio, name, sizeof(name) - 1, OXEL_TRUE, OXEL_FALSE);
        drain();
    });
}

// Every request must have been answered, or the figure measures nothing.
void check(benchmark::State& state, uint64_t answered)
{
    if (answered != static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("requests went unanswered");
    }
}

std::vector<uint8_t> dcp(uint8_t service, const std::vector<uint8_t>& blocks)
{
    std::vector<uint8_t> d(DCP_HDR_SIZE + blocks.size(), 0);
    d[0] = service;
    d[4] = 0x10;
    d[5] = 0x01;
    d[8] = static_cast<uint8_t>(blocks.size() >> 8);
    d[9] = static_cast<uint8_t>(blocks.size());
    for (size_t i = 0; i < blocks.size(); i++) {
        d[DCP_HDR_SIZE + i] = blocks[i];
    }
    return d;
}

// One Identify per iteration: parsed, answered after its (expired) delay, sent.
void identifyLoop(benchmark::State& state, const std::vector<uint8_t>& req)
{
    setUp();
    uint64_t answered = 0;
    for (auto _ : state) {
        (void)PN_dcpRecv(gpPnio, kSrc, kMc, req.data(), static_cast<uint32_t>(req.size()));
        PN_dcpMcrTimer(gpPnio);
        answered += drain();
    }
    check(state, answered);
}

// Identify All: the six-block answer.
void BM_DcpIdentifyAll(benchmark::State& state)
{
    identifyLoop(state, dcp(DCP_IDENTIFY_REQ, {0xFF, 0xFF, 0x00, 0x00}));
}
BENCHMARK(BM_DcpIdentifyAll);

// Identify by station name, as a controller searches its device.
void BM_DcpIdentifyByName(benchmark::State& state)
{
    identifyLoop(state,
                 dcp(DCP_IDENTIFY_REQ, {0x02, 0x02, 0x00, 0x09, 'p', 'l', 'c', '-', 'b', 'e', 'n', 'c', 'h', 0x00}));
}
BENCHMARK(BM_DcpIdentifyByName);

// Get with the All selector: seven blocks, answered at once.
void BM_DcpGetAll(benchmark::State& state)
{
    setUp();
    const std::vector<uint8_t> req = dcp(DCP_GET_REQ, {0xFF, 0xFF});
    uint64_t answered = 0;
    for (auto _ : state) {
        (void)PN_dcpRecv(gpPnio, kSrc, kMac, req.data(), static_cast<uint32_t>(req.size()));
        answered += drain();
    }
    check(state, answered);
}
BENCHMARK(BM_DcpGetAll);

} // namespace

BENCHMARK_MAIN();
