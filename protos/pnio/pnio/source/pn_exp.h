// Expected configuration of the application relations: stand-in until the
// module is built; start-up already allocates its fixed arrays.
#pragma once

#include "oxel_types.h"

struct PN_EXP_SUBSLOT_T {
    OXEL_BOOL_T used;
    uint16_t number;
    uint32_t identNumber;
};

struct PN_EXP_SLOT_T {
    OXEL_BOOL_T used;
    uint16_t number;
    uint32_t identNumber;
    PN_EXP_SUBSLOT_T* pSubslot;
};

struct PN_EXP_API_T {
    OXEL_BOOL_T used;
    uint32_t number;
    PN_EXP_SLOT_T* pSlot;
};

struct EXP_AR_T {
    OXEL_BOOL_T used;
    uint8_t AR[16];
    PN_EXP_API_T* pApi;
};
