// Sample application: a simple IO device with one input and one output
// submodule of 64 bytes each; while an AR is ready, the output data of slot 2
// are copied back as the input data of slot 1 once a second. The framework
// calls appl_init, appl_setup and appl_loop (declared in oxel_main.h).
#pragma once

#include "oxel_types.h"
#include "pn_oxel.h"

// Size of each submodule's IO data and of the copy buffer.
constexpr uint16_t APPL_DATA_SIZE = 64;
// Period of the copy while an AR is ready.
constexpr OXEL_TIMESTAMP_T APPL_COPY_PERIOD = 1000 * OXEL_TIMER_MSEC;

// The stack callback of instance 0. Called on the main loop, the process,
// timer and receive threads; only BLINK, APPL_READY and RELEASE_AR act.
OXEL_STATUS_T appl_pnioCb(OXEL_PNIO_T* pHdlPnio, OXEL_PNIO_CB_ID_T id, OXEL_PNIO_CB_DATA_T* pCb);

// What the application holds about the ready AR and the next copy; read
// from any thread (the unit tests watch it).
struct APPL_STATE_T {
    OXEL_BOOL_T flgAppReady;
    OXEL_PNIO_AR_ID_T idAr;
    OXEL_TIMESTAMP_T tsTout;
};
APPL_STATE_T appl_stateGet(void);
