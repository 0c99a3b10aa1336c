// Device model: stand-in until the module is built. DEV_init does nothing
// and succeeds, so the stack's start-up order runs through; the conformance
// texts and the model's enumerations are already those of the device.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

struct PN_INSTANCE_DEVICE_T {
    uint32_t reserved;
};

enum DATA_DIR_T : uint32_t { PN_NO_IO = 0, PN_INPUT = 1, PN_OUTPUT = 2, PN_IO = 3 };
enum SLOT_STATE_T : uint32_t {
    SLOT_NO_MODULE = 0,
    SLOT_WRONG_MODULE = 1,
    SLOT_PROPER_MODULE = 2,
    SLOT_SUBSTITUTE = 3,
    SLOT_GOOD = 4,
};
enum SUBSLOT_STATE_T : uint32_t {
    SUB_GOOD = 0,
    SUB_SUBSTITUTE = 1,
    SUB_WRONG_SUBMODULE = 2,
    SUB_NO_SUBMODULE = 3,
};

IOD_STATUS_T DEV_init(PN_INSTANCE_T* pPnio);
IOD_STATUS_T PN_devConfTestGet(const char** ppStd, const char** ppTestSpec, const char** ppTestcases,
                               const char** ppArt, const char** ppSl1Test, const char** ppPnio, const char** ppGsd);
