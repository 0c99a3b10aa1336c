// Diagnosis entries and port-data diagnosis: stand-in until the module is built; its start-up and loop
// steps do nothing and succeed, so the stack's start-up order runs through.
#pragma once

#include <atomic>

#include "oxel_types.h"
#include "pn_status.h"
#include "pn_diag_pd.h"

struct PN_INSTANCE_T;

// The diagnosis state of a subslot, as PN_diagAvail answers it.
using PN_DIAG_AVAIL_FUNC_T = IOD_STATUS_T (*)(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot,
                                              uint16_t* pState);

// pFuncAvail: no table of entries exists yet, so no subslot has a diagnosis;
// a test may answer in its place. cntIoxsAlarm: return-of-submodule alarms
// asked for (the stand-in's record, for the tests).
struct PN_INSTANCE_DIAG_T {
    PN_DIAG_AVAIL_FUNC_T pFuncAvail;
    PN_DIAG_EXT_CHAN_STATES_T PN_diagExtChanStates;   // the port checks' debounce states
    std::atomic<uint32_t> cntIoxsAlarm;
};

IOD_STATUS_T PN_diagInit(PN_INSTANCE_T* pPnio);

// Plug and pull alarms: without alarm transport there is no AR to tell, so
// the alarm counts as dropped, as it does when no AR exists.
// Process alarm: data that do not fit an entry are refused as the full
// module refuses them; anything else finds no AR to carry it.
IOD_STATUS_T PN_diagSendProcessAlarm(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot,
                                     uint16_t userStructIdent, uint16_t dataLen, const uint8_t* pData);
// Channel diagnosis: no table of entries yet, so nothing is added (-1) or removed.
int32_t PN_diagChanDiagAdd(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t channel,
                           uint16_t errorNumber, OXEL_BOOL_T maintenanceRequired, OXEL_BOOL_T maintenanceDemanded,
                           OXEL_BOOL_T submitAlarm);
int32_t PN_diagExtChanDiagAdd(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t channel,
                              uint16_t errorNumber, uint16_t extChanErrType, uint32_t extChanAddValue,
                              OXEL_BOOL_T maintenanceRequired, OXEL_BOOL_T maintenanceDemanded,
                              OXEL_BOOL_T submitAlarm, uint16_t alarmType);
IOD_STATUS_T PN_diagChanDiagRemove(PN_INSTANCE_T* pPnio, uint16_t handle, OXEL_BOOL_T submitAlarm);

// SubmoduleState bits of a subslot's diagnosis (0x0040 diagnosis, 0x0020
// maintenance demanded, 0x0010 maintenance required) in *pState: result
// IOD_DIAG_AVAIL when any is set, else 0.
IOD_STATUS_T PN_diagAvail(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t* pState);

// Return-of-submodule alarm, asked for when a status byte turns good:
// without the alarm module it is counted and dropped.
IOD_STATUS_T PN_diagSendIoxsAlarmHelper(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot);

// Sends the next pending diagnosis alarm (after an acknowledgement and when a
// relation's alarms are unfrozen): no table of entries yet, nothing pending.
IOD_STATUS_T PN_diagTriggerAlarm(PN_INSTANCE_T* pPnio);

IOD_STATUS_T PN_diagSendModuleAlarmHelper(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot,
                                          uint32_t alarmType);
