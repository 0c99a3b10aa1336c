// Sample application: declares and plugs the IO modules of the device and
// copies the controller's output data back as input data once a second.
#define OXEL_ID OXEL_ID_APPL
#include "oxel_includes.h"
#include "oxel_main.h"
#include "oxel_target.h"
#include "oxel_timer.h"
#include "appl_simple_io.h"

#include <atomic>

namespace {

constexpr uint32_t APPL_API = 0;
constexpr uint16_t APPL_SLOT_IN = 1;
constexpr uint16_t APPL_SLOT_OUT = 2;
constexpr uint16_t APPL_SUBSLOT = 1;
constexpr uint32_t APPL_MOD_IN = 0x30;
constexpr uint32_t APPL_MOD_OUT = 0x31;
constexpr uint32_t APPL_MOD_IO = 0x32;
constexpr uint32_t APPL_SUBMOD = 1;
constexpr uint32_t APPL_LEDS_ALL = 0xFFFFFFFFu;

// Written on the process thread in appl_setup, before appl_loop is
// registered; read only by appl_loop afterwards.
OXEL_PNIO_T* pPnio = nullptr;

// Written by the callback on "OXEL Main" and read by appl_loop there too;
// atomic all the same, as the callback is also entered on other threads.
std::atomic<OXEL_BOOL_T> flgAppReady{OXEL_FALSE};
std::atomic<OXEL_PNIO_AR_ID_T> idAr{0};
std::atomic<OXEL_TIMESTAMP_T> tsTout{0};

// Only appl_loop touches it.
uint8_t data[APPL_DATA_SIZE];

struct APPL_SUBMOD_DECL_T {
    uint32_t idMod;
    uint32_t type;
    uint16_t sizeInput;
    uint16_t sizeOutput;
};

// The input/output module is only offered for the controller's expected
// configuration; it is never plugged.
constexpr APPL_SUBMOD_DECL_T mSubmods[] = {
    {APPL_MOD_IN, OXEL_PNIO_MOD_TYPE_INPUT, APPL_DATA_SIZE, 0},
    {APPL_MOD_OUT, OXEL_PNIO_MOD_TYPE_OUTPUT, 0, APPL_DATA_SIZE},
    {APPL_MOD_IO, OXEL_PNIO_MOD_TYPE_IO, APPL_DATA_SIZE, APPL_DATA_SIZE},
};

} // namespace

OXEL_STATUS_T appl_init(void)
{
    const OXEL_STATUS_T res = oxel_pnioInit();
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("Initialization of PROFINET failed");
    }
    return res;
}

// The stack answers success variants (not only OXEL_OK) once it runs, so
// every result is tested for the error bit only.
OXEL_STATUS_T appl_setup(void)
{
    tsTout.store(oxel_timerTsGet());

    OXEL_STATUS_T res = oxel_pnioNew(&pPnio, 0, appl_pnioCb);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to create a new PROFINET instance");
        return res;
    }

    oxel_logInfo("Initializing device structure");
    for (const uint16_t idSlot : {APPL_SLOT_IN, APPL_SLOT_OUT}) {
        res = oxel_pnioSubslotNew(pPnio, APPL_API, idSlot, APPL_SUBSLOT, OXEL_TRUE);
        if (OXEL_RES_ERR(res)) {
            oxel_logErr("failed to add subslot");
            return res;
        }
    }
    for (const APPL_SUBMOD_DECL_T& decl : mSubmods) {
        res = oxel_pnioSubmodNew(pPnio, decl.idMod, APPL_SUBMOD, decl.type, decl.sizeInput, decl.sizeOutput,
                                 OXEL_TRUE);
        if (OXEL_RES_ERR(res)) {
            oxel_logErr("failed to add submodule");
            return res;
        }
    }
    res = oxel_pnioSubmodPlug(pPnio, APPL_API, APPL_SLOT_IN, APPL_SUBSLOT, APPL_MOD_IN, APPL_SUBMOD);
    if (OXEL_RES_OK(res)) {
        res = oxel_pnioSubmodPlug(pPnio, APPL_API, APPL_SLOT_OUT, APPL_SUBSLOT, APPL_MOD_OUT, APPL_SUBMOD);
    }
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to plug submodule");
        return res;
    }

    oxel_logInfo("PROFINET ready");
    return OXEL_OK;
}

// Events raised on the timer and receive threads (IO data timeout, alarm
// acknowledgement timeout, new IO data) fall through to the default and
// touch nothing.
OXEL_STATUS_T appl_pnioCb(OXEL_PNIO_T*, OXEL_PNIO_CB_ID_T id, OXEL_PNIO_CB_DATA_T* pCb)
{
    if (pCb == nullptr) {
        return OXEL_OK;
    }
    switch (id) {
    case OXEL_PNIO_CB_ID_BLINK:
        if (pCb->data[1].stateDcpLight != OXEL_PNIO_DCP_LIGHT_OFF) {
            oxel_targetSetLeds(APPL_LEDS_ALL);
        } else {
            oxel_targetClearLeds(APPL_LEDS_ALL);
        }
        break;
    case OXEL_PNIO_CB_ID_APPL_READY:
        // Only the first AR that becomes ready drives the copy.
        if (flgAppReady.load() != OXEL_TRUE) {
            idAr.store(pCb->data[0].idAr);
            flgAppReady.store(OXEL_TRUE);
        }
        break;
    case OXEL_PNIO_CB_ID_RELEASE_AR:
        if (flgAppReady.load() == OXEL_TRUE && idAr.load() == pCb->data[0].idAr) {
            flgAppReady.store(OXEL_FALSE);
            idAr.store(0);
        }
        break;
    default:
        // Records stay unhandled and every verify event is accepted.
        break;
    }
    return OXEL_OK;
}

void appl_loop(void)
{
    const OXEL_TIMESTAMP_T now = oxel_timerTsGet();
    if (flgAppReady.load() != OXEL_TRUE || now < tsTout.load()) {
        return;
    }
    // A failed call leaves tsTout as it is, so the next pass tries again.
    uint8_t iops = 0;
    OXEL_STATUS_T res =
        oxel_pnioDataOutputGet(pPnio, APPL_API, APPL_SLOT_OUT, APPL_SUBSLOT, data, APPL_DATA_SIZE, &iops);
    if (OXEL_RES_ERR(res)) {
        return;
    }
    res = oxel_pnioDataInputSet(pPnio, APPL_API, APPL_SLOT_IN, APPL_SUBSLOT, data, APPL_DATA_SIZE,
                                OXEL_PNIO_IOXS_GOOD);
    // The controller expects another module in slot 1: the data are written
    // and the stack keeps their IOPS BAD; retrying would change nothing.
    if (OXEL_RES_ERR(res) && res != OXEL_PNIO_RES_IOXS_HELD_BAD) {
        return;
    }
    tsTout.store(now + APPL_COPY_PERIOD);
}

APPL_STATE_T appl_stateGet(void)
{
    return {flgAppReady.load(), idAr.load(), tsTout.load()};
}
