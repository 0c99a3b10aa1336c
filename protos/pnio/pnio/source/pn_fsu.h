// Fast start-up: after its link comes up the device announces itself with
// DCP Hello requests, a configured number of times and optionally after a
// delay, so that a controller can connect without searching for it first.
// The parameters are read once at start-up from module 27's variables 28
// to 31. Runs on "OXEL Main" only (port-state poll and low-priority timer).
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;
struct OXEL_TIMER_T;

constexpr uint32_t PN_FS_HELLO_MODE_OFF = 0;
constexpr uint32_t PN_FS_HELLO_MODE_ON = 1;
constexpr uint32_t PN_FS_HELLO_MODE_ON_DELAY = 2;

enum PN_FSU_SM_T : uint32_t {
    PN_FSU_SM_DELAY = 0,
    PN_FSU_SM_SEND = 1,
    PN_FSU_SM_END = 2,
};

struct PN_INSTANCE_FSU_T {
    OXEL_TIMER_T* pTmr;
    uint32_t helloMode;
    uint32_t helloInterval;   // ms between two hellos
    uint32_t helloRetry;      // hellos still to send after the next one
    uint32_t helloDelay;      // ms before the first hello in mode ON_DELAY
    OXEL_BOOL_T flgDataValid; // an FSHelloBlock was written since start
    PN_FSU_SM_T state;
    OXEL_BOOL_T flgInit;
};

IOD_STATUS_T PN_fsuInit(PN_INSTANCE_T* pPnio);
// One step of the Hello machine for the stack instance pArg: on link up and
// from its own timer.
void PN_fsuSmDcpHello(void* pArg);
