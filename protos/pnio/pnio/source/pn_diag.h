// Diagnosis entries and port-data diagnosis: stand-in until the module is built; its start-up and loop
// steps do nothing and succeed, so the stack's start-up order runs through.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

struct PN_INSTANCE_DIAG_T {
    uint32_t reserved;
};

IOD_STATUS_T PN_diagInit(PN_INSTANCE_T* pPnio);
void PN_diagPdPortData(PN_INSTANCE_T* pPnio);

// Plug and pull alarms: without alarm transport there is no AR to tell, so
// the alarm counts as dropped, as it does when no AR exists.
IOD_STATUS_T PN_diagSendModuleAlarmHelper(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot,
                                          uint32_t alarmType);
