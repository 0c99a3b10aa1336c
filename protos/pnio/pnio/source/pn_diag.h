// Diagnosis entries and alarms: one table of numDiagBufMax entries. An entry
// is either a diagnosis that stays while its cause lasts (channel, extended
// channel, manufacturer-specific) or a one-shot alarm (process, plug, pull,
// return of submodule) that lives until it is sent or dropped. Every entry
// may carry a pending alarm, which goes out as an AlarmNotification on the
// alarm endpoint of the relation that owns the entry's subslot. The same
// table feeds the diagnosis records, the SubmoduleState of the
// ModuleDiffBlock (PN_diagAvail) and the station problem indicator.
//
// Threads: "OXEL Main" only, without a lock of its own (the application
// interface's diagnosis calls belong there too). An alarm is handed to the
// transport under the alarm endpoint's lock; freeing an entry under it then
// takes the cyclic endpoint's lock (station problem indicator): alarm
// endpoint before cyclic endpoint, never the reverse.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oxel_types.h"
#include "pn_diag_pd.h"
#include "pn_status.h"

struct PN_INSTANCE_T;
struct AR_T;

// PN_DIAG_HANDLE_T (the entry's index, PN_DIAG_HANDLE_ERR -1) comes with the
// port-data diagnosis, which keeps handles of its own entries.

// UserStructureIdentifiers: below 0x8000 manufacturer-specific.
constexpr uint16_t PN_DIAG_USI_CHAN = 0x8000;
constexpr uint16_t PN_DIAG_USI_CHAN_EXT = 0x8002;
constexpr uint16_t PN_DIAG_USI_CHAN_QUAL = 0x8003;
constexpr uint16_t PN_DIAG_USI_MAINTENANCE = 0x8100;
constexpr uint16_t PN_DIAG_USI_MANU_MAX = 0x7FFF;

constexpr uint16_t PN_DIAG_CHAN_NUM_SUBMODULE = 0x8000;

// ChannelProperties.
constexpr uint16_t PN_DIAG_CHAN_PROP_TYPE_MASK = 0x00FF;
constexpr uint16_t PN_DIAG_CHAN_PROP_TYPE_OTHER = 0x0007;
constexpr uint16_t PN_DIAG_CHAN_PROP_ACC = 0x0100;
constexpr uint16_t PN_DIAG_CHAN_PROP_MAINT_REQ = 0x0200;
constexpr uint16_t PN_DIAG_CHAN_PROP_MAINT_DEM = 0x0400;
constexpr uint16_t PN_DIAG_CHAN_PROP_MAINT_MASK = 0x0600;
constexpr uint16_t PN_DIAG_CHAN_PROP_SPEC_MASK = 0x1800;
constexpr uint16_t PN_DIAG_CHAN_PROP_SPEC_ALL_DISAPPEARS = 0x0000;
constexpr uint16_t PN_DIAG_CHAN_PROP_SPEC_APPEARS = 0x0800;
constexpr uint16_t PN_DIAG_CHAN_PROP_SPEC_DISAPPEARS = 0x1000;
constexpr uint16_t PN_DIAG_CHAN_PROP_SPEC_DISAPPEARS_OTHER_REMAIN = 0x1800;
constexpr uint16_t PN_DIAG_CHAN_PROP_DIR_MANU = 0x0000;
constexpr uint16_t PN_DIAG_CHAN_PROP_DIR_INPUT = 0x2000;
constexpr uint16_t PN_DIAG_CHAN_PROP_DIR_OUTPUT = 0x4000;
constexpr uint16_t PN_DIAG_CHAN_PROP_DIR_INOUT = 0x6000;

// AlarmSpecifier; bits 0-10 carry the sequence number, filled by the transport.
constexpr uint16_t PN_DIAG_ALARM_SPEC_CHAN_DIAG = 0x0800;
constexpr uint16_t PN_DIAG_ALARM_SPEC_MANU_DIAG = 0x1000;
constexpr uint16_t PN_DIAG_ALARM_SPEC_SUBMOD_DIAG = 0x2000;
constexpr uint16_t PN_DIAG_ALARM_SPEC_AR_DIAG = 0x8000;

// MaintenanceStatus of the maintenance item.
constexpr uint32_t PN_DIAG_MAINT_STATUS_MAINT_REQ = 1;
constexpr uint32_t PN_DIAG_MAINT_STATUS_MAINT_DEM = 2;
constexpr uint16_t PN_DIAG_BLK_TYPE_MAINT_ITEM = 0x0F00;

// SubmoduleState bits PN_diagAvail reports.
constexpr uint16_t PN_DIAG_STATE_DIAG = 0x0040;
constexpr uint16_t PN_DIAG_STATE_MAINT_DEM = 0x0020;
constexpr uint16_t PN_DIAG_STATE_MAINT_REQ = 0x0010;

// The payload buffer, big-endian: written through the wire writer only.
struct PN_DIAG_MAINT_ITEM_T {
    uint8_t userStructureIdentifier_be16[2];   // PN_DIAG_USI_MAINTENANCE
    uint8_t blockType[2];                      // PN_DIAG_BLK_TYPE_MAINT_ITEM
    uint8_t blockLength[2];                    // 8
    uint8_t blockVersion[2];                   // 1.0
    uint8_t padding[2];
    uint8_t maintenanceStatus[4];
};
struct PN_CHANNEL_DIAGNOSIS_DATA_T {
    uint8_t channelNumber[2];
    uint8_t channelProperties[2];
    uint8_t channelErrorType[2];
};
struct PN_DIAG_CHAN_EXT_T {
    PN_CHANNEL_DIAGNOSIS_DATA_T chan;
    uint8_t extChannelErrorType[2];
    uint8_t extChannelAddValue[4];
};
struct PN_DIAG_DIAG_ITEM_T {
    PN_DIAG_MAINT_ITEM_T itemMaint;
    uint8_t userStructureIdentifier_be16[2];
    PN_DIAG_CHAN_EXT_T diag;                   // or the channel data, or user data
};
static_assert(sizeof(PN_DIAG_MAINT_ITEM_T) == 14 && sizeof(PN_CHANNEL_DIAGNOSIS_DATA_T) == 6);
static_assert(sizeof(PN_DIAG_CHAN_EXT_T) == 12 && sizeof(PN_DIAG_DIAG_ITEM_T) == 28);
// Where the USI and the data behind it lie in the payload buffer.
constexpr uint16_t PN_DIAG_PAYLOAD_USI_OFS = offsetof(PN_DIAG_DIAG_ITEM_T, userStructureIdentifier_be16);
constexpr uint16_t PN_DIAG_PAYLOAD_DATA_OFS = offsetof(PN_DIAG_DIAG_ITEM_T, diag);

enum PN_DIAG_ALARM_CHAN_DATA_T : uint32_t {
    NO_CHAN_DIAG_DATA = 0,
    FILL_CHAN_USER = 1,
    FILL_CHAN_DIAG_DATA = 2,
    FILL_EXT_CHAN_DIAG_DATA = 3,
};

struct PN_DIAG_TYPE_T {
    OXEL_BOOL_T used;
    uint32_t api;
    uint16_t slot;
    uint16_t subSlot;
    uint16_t usi;
    uint16_t chanNum;
    uint16_t chanProp;
    uint16_t chanErrType;
    uint16_t extChanErrType;
    uint32_t extChanAddValue;
    uint16_t dataLen;
    uint8_t* pData;                  // numDiagDataSizeMax bytes, kept when the entry is freed
    uint16_t alarmType;
    PN_DIAG_ALARM_CHAN_DATA_T fillChanData;
    OXEL_BOOL_T flgSendAlarm;
    unsigned prio;                   // PN_ALARM_PRIO_HIGH or PN_ALARM_PRIO_LOW
    OXEL_BOOL_T flgSeen;             // work flag of the diagnosis records
    OXEL_BOOL_T flgAse;              // stays as diagnosis after its alarm
};

// The diagnosis state of a subslot, as PN_diagAvail answers it.
using PN_DIAG_AVAIL_FUNC_T = IOD_STATUS_T (*)(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot,
                                              uint16_t* pState);

// pFuncAvail: a test hook; when set, PN_diagAvail answers through it instead
// of the table.
struct PN_INSTANCE_DIAG_T {
    PN_DIAG_TYPE_T* pDiagBuffer;     // numDiagBufMax entries
    PN_DIAG_AVAIL_FUNC_T pFuncAvail;
    PN_DIAG_EXT_CHAN_STATES_T PN_diagExtChanStates;   // the port checks' debounce states
};

// Allocates the table and the payload buffers, resets the port checks.
IOD_STATUS_T PN_diagInit(PN_INSTANCE_T* pPnio);

PN_DIAG_HANDLE_T PN_diagBufferAlloc(PN_INSTANCE_T* pPnio);
void PN_diagBufferFree(PN_INSTANCE_T* pPnio, PN_DIAG_HANDLE_T index);
unsigned PN_diagBufferNumOfUsed(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot);

// The add functions return the handle, or -1 for an invalid location, a full
// table or data that do not fit.
int32_t PN_diagChanDiagAdd(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t channel,
                           uint16_t errorNumber, OXEL_BOOL_T maintenanceRequired, OXEL_BOOL_T maintenanceDemanded,
                           OXEL_BOOL_T submitAlarm);
int32_t PN_diagExtChanDiagAdd(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t channel,
                              uint16_t errorNumber, uint16_t extChanErrType, uint32_t extChanAddValue,
                              OXEL_BOOL_T maintenanceRequired, OXEL_BOOL_T maintenanceDemanded,
                              OXEL_BOOL_T submitAlarm, uint16_t alarmType);
// The data go to payload offset 16, where the alarm takes user data from.
int32_t PN_diagGenDiagAdd(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t channel,
                          uint16_t userStructIdent, uint16_t dataLen, const uint8_t* pData,
                          OXEL_BOOL_T maintenanceRequired, OXEL_BOOL_T maintenanceDemanded, OXEL_BOOL_T submitAlarm);
// IOD_NOT_FOUND for a handle out of range or unused.
IOD_STATUS_T PN_diagExtChanDiagUpdate(PN_INSTANCE_T* pPnio, uint16_t handle, uint16_t extChanErrType,
                                      uint32_t extChanAddValue, OXEL_BOOL_T submitAlarm);
// With an alarm the entry goes once it is sent, its specifier "disappears
// but others remain" only while a present diagnosis of the subslot stays
// as the alarm leaves.
IOD_STATUS_T PN_diagChanDiagRemove(PN_INSTANCE_T* pPnio, uint16_t handle, OXEL_BOOL_T submitAlarm);
// Frees every entry of the subslot, without alarm.
void PN_diagClearSubSlot(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot);

// One-shot alarms.
IOD_STATUS_T PN_diagSendProcessAlarm(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot,
                                     uint16_t userStructIdent, uint16_t dataLen, const uint8_t* pData);
// alarmType nonzero: plug, zero: pull.
IOD_STATUS_T PN_diagSendModuleAlarmHelper(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot,
                                          uint32_t alarmType);
// Return of submodule, when a status byte turns good.
IOD_STATUS_T PN_diagSendIoxsAlarmHelper(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot);

// Sends the entry's pending alarm on the relation that owns its subslot.
IOD_STATUS_T PN_diagAlarmSend(PN_INSTANCE_T* pPnio, PN_DIAG_HANDLE_T handle);
// Sends the pending alarm of the lowest entry that can go; after every
// acknowledged alarm and when alarms are unfrozen.
void PN_diagTriggerAlarm(PN_INSTANCE_T* pPnio);

uint16_t PN_diagChanProp(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t channel,
                         OXEL_BOOL_T accError, OXEL_BOOL_T maintReq, OXEL_BOOL_T maintDem, uint16_t specifier);
uint16_t PN_diagAlarmSpec(PN_INSTANCE_T* pPnio, PN_DIAG_HANDLE_T hdlThis, const AR_T* pAr);
// The maintenance bits of the subslot's present diagnoses (kept entries that
// appear): a disappearing one, hdlDiagSelf's own removal among them, has
// none left.
uint32_t PN_diagMaintStatus(PN_INSTANCE_T* pPnio, const uint8_t* pArUuid, PN_DIAG_HANDLE_T hdlDiagSelf,
                            uint32_t nrApi, uint16_t nrSlot, uint16_t nrSubslot);

// SubmoduleState bits of a subslot's diagnosis (PN_DIAG_STATE_*) in *pState:
// IOD_DIAG_AVAIL when any is set, else 0.
IOD_STATUS_T PN_diagAvail(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t* pState);
void PN_diagUpdateStationProblemIndicator(PN_INSTANCE_T* pPnio);

// Used entries in handle order; -1 at the end.
PN_DIAG_HANDLE_T PN_diagGetFirstEntry(PN_INSTANCE_T* pPnio);
PN_DIAG_HANDLE_T PN_diagGetNextEntry(PN_INSTANCE_T* pPnio, PN_DIAG_HANDLE_T diagHandle);
// The entry, or NULL when the handle is out of range or unused.
PN_DIAG_TYPE_T* PN_diagGetDiagBufPtr(PN_INSTANCE_T* pPnio, PN_DIAG_HANDLE_T handle);

OXEL_BOOL_T PN_diagStrCmp(unsigned len1, const uint8_t* pStr1, unsigned len2, const uint8_t* pStr2);
