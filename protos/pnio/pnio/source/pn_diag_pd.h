// Port-data diagnosis: the written PDPortDataCheck parameters (MAU type,
// link state, the neighbour's station and port names) compared with what the
// port sees, every main-loop pass and before the ModuleDiffBlock and the
// diagnosis records are built. A difference that lasts 250 ms becomes an
// extended channel diagnosis on the port subslot (with a port data change
// alarm while checks are configured); one that is gone for 250 ms is
// removed again.
//
// Threads: "OXEL Main" only, like the current port-data set and LLDP's
// neighbour record it reads.
#pragma once

#include <cstdint>

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

using PN_DIAG_HANDLE_T = int16_t;
constexpr PN_DIAG_HANDLE_T PN_DIAG_HANDLE_ERR = -1;

// How long a difference (or its end) must last before it is reported, ms.
constexpr OXEL_TIMESTAMP_T PN_DIAG_PD_CHECK_TIMEOUT = 250;

constexpr uint16_t PN_DIAG_PD_CHANNEL = 0x8000;
constexpr uint16_t PN_DIAG_CHAN_TYPE_DATA_TRANS_IMPOSSIBLE = 0x8000;
constexpr uint16_t PN_DIAG_CHAN_TYPE_REMOTE_MISMATCH = 0x8001;
constexpr uint16_t PN_DIAG_CHAN_EXT_TYPE_LINK_STATE_MISMATCH = 0x8000;
constexpr uint16_t PN_DIAG_CHAN_EXT_TYPE_MAUTYPE_MISMATCH = 0x8001;
constexpr uint16_t PN_DIAG_CHAN_EXT_TYPE_STATION_NAME_MISMATCH = 0x8000;
constexpr uint16_t PN_DIAG_CHAN_EXT_TYPE_PORT_NAME_MISMATCH = 0x8001;
constexpr uint16_t PN_DIAG_CHAN_EXT_TYPE_NO_PEER_DETECTED = 0x8005;
// AlarmType of a port-data diagnosis: port data change notification.
constexpr uint16_t PN_DIAG_PD_ALARM_TYPE = 14;

// The debounce state of one kind of difference.
struct PN_DIAG_EXT_CHAN_STATE_T {
    PN_DIAG_HANDLE_T hdl;     // the entry that reports it, PN_DIAG_HANDLE_ERR for none
    OXEL_BOOL_T flgSet;       // found in this pass (set by the checks, taken by the synchronisation)
    OXEL_BOOL_T flgSetCur;    // what the diagnosis reports
    OXEL_BOOL_T flgTs;        // a debounce time runs
    OXEL_TIMESTAMP_T ts;      // when it ends
    uint32_t addVal;          // ExtChannelAddValue
};

// Per port: link state and MAU type mismatch; station name, port name
// mismatch and no peer detected.
constexpr unsigned PN_DIAG_DATA_TRANS_CNT = 2;
constexpr unsigned PN_DIAG_REM_MIS_CNT = 3;
struct PN_DIAG_EXT_CHAN_STATES_T {
    PN_DIAG_EXT_CHAN_STATE_T dataTrans[PN_DIAG_DATA_TRANS_CNT];
    PN_DIAG_EXT_CHAN_STATE_T remMis[PN_DIAG_REM_MIS_CNT];
};

// Every state reported as "no difference", without an entry.
void PN_diagPdInit(PN_INSTANCE_T* pPnio);

// One evaluation: IOD_DIAG_AVAIL when a check found a difference in this
// pass, else 0 (or the error of the DAP slot lookup).
IOD_STATUS_T PN_diagPdPortData(PN_INSTANCE_T* pPnio);
IOD_STATUS_T PN_diagCheckMauType(PN_INSTANCE_T* pPnio, uint32_t portIdx);
IOD_STATUS_T PN_diagCheckLinkState(PN_INSTANCE_T* pPnio, uint32_t portIdx);
IOD_STATUS_T PN_diagCheckPeers(PN_INSTANCE_T* pPnio, uint32_t portIdx);
// Debounces one state and adds, updates or removes its entry. errorNumber
// is the ChannelErrorType (0x8000 or 0x8001: it selects the table),
// channelType the state's place in that table (its ExtChannelErrorType).
IOD_STATUS_T PN_diagExtChanDiagSync(PN_INSTANCE_T* pPnio, PN_DIAG_EXT_CHAN_STATE_T* pDiag, uint32_t api,
                                    uint16_t slot, uint16_t subSlot, uint16_t channel, uint16_t errorNumber,
                                    uint16_t channelType, OXEL_BOOL_T maintenanceRequired,
                                    OXEL_BOOL_T maintenanceDemanded, OXEL_BOOL_T submitAlarm);

// The calls into the diagnosis table: the table's own add, update and
// remove; a test hands in its own (nullptr: back to the table's).
struct PN_DIAG_PD_ENTRY_FUNCS_T {
    int32_t (*add)(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t channel,
                   uint16_t errorNumber, uint16_t extChanErrType, uint32_t extChanAddValue,
                   OXEL_BOOL_T maintenanceRequired, OXEL_BOOL_T maintenanceDemanded, OXEL_BOOL_T submitAlarm,
                   uint16_t alarmType);
    IOD_STATUS_T (*update)(PN_INSTANCE_T* pPnio, uint16_t handle, uint16_t extChanErrType, uint32_t extChanAddValue,
                           OXEL_BOOL_T submitAlarm);
    IOD_STATUS_T (*remove)(PN_INSTANCE_T* pPnio, uint16_t handle, OXEL_BOOL_T submitAlarm);
};
void PN_diagPdEntryFuncsSet(const PN_DIAG_PD_ENTRY_FUNCS_T* pFuncs);
