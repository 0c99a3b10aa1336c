// Stack counters: one per PN_STAT_TYPE_T, incremented from several threads.
#pragma once

#include <atomic>
#include <cstdint>

struct PN_INSTANCE_T;

enum PN_STAT_TYPE_T : uint32_t {
    PN_STAT_MEM_OUT_OF_MEM_NET = 0,
    PN_STAT_CFG_BUF_OOM = 1,
    PN_STAT_CRT_INPUT_OOM = 2,
    PN_STAT_CRT_INPUT_TX_DROP = 3,
    PN_STAT_CRT_OUTPUT_OOM = 4,
    PN_STAT_LLDP_BUF_OOM = 5,
    PN_STAT_OAL_RX_OOM = 6,
    PN_STAT_END_MARKER = 7,
};

// Part `stats` of the instance. Atomic: the start-up, main and timer threads
// count into it and no increment may be lost.
struct PN_INSTANCE_STATS_T {
    std::atomic<uint32_t> gStats[PN_STAT_END_MARKER];
};

void PN_statInc(PN_INSTANCE_T* pPnio, PN_STAT_TYPE_T idx);
