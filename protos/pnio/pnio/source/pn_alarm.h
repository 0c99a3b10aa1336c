// Alarm endpoints and alarm frames: stand-in until the module is built; its start-up and loop
// steps do nothing and succeed, so the stack's start-up order runs through.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

struct PN_INSTANCE_ALARM_T {
    uint32_t reserved;
};

IOD_STATUS_T PN_alarmInit(PN_INSTANCE_T* pPnio);
IOD_STATUS_T PN_alarmRecv(PN_INSTANCE_T* pPnio, const uint8_t* pData, uint32_t lenData, uint16_t idFrame,
                          const uint8_t* pMacSrc);
