// Alarm endpoints and alarm frames: stand-in until the module is built; its start-up and loop
// steps do nothing and succeed, so the stack's start-up order runs through.
// The endpoint has only the lock the relation's teardown takes; closing it
// and sending the ERR-RTA-PDU only count the calls. Nothing opens an
// endpoint yet, so no relation has one.
#pragma once

#include "oxel_types.h"
#include "oxel_lock.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;
struct AR_T;

enum PN_ALARM_PRIO_T : uint32_t { PN_ALARM_PRIO_HIGH = 0, PN_ALARM_PRIO_LOW = 1 };
constexpr unsigned PN_ALARM_PRIO_MAX = 2;

// AlarmTypes the device sends.
constexpr uint16_t PN_ALARM_TYPE_DIAG = 0x0001;
constexpr uint16_t PN_ALARM_TYPE_PROCESS = 0x0002;
constexpr uint16_t PN_ALARM_TYPE_PULL = 0x0003;
constexpr uint16_t PN_ALARM_TYPE_PLUG = 0x0004;
constexpr uint16_t PN_ALARM_TYPE_RETURN_OF_SUBMODULE = 0x000B;
constexpr uint16_t PN_ALARM_TYPE_DIAG_DISAPPEAR = 0x000C;
constexpr uint16_t PN_ALARM_TYPE_PD_CHG_NOTIFY = 0x000E;
// Marks a disappearing port-data entry; sent as PN_ALARM_TYPE_PD_CHG_NOTIFY.
constexpr uint16_t PN_ALARM_TYPE_PD_CHG_NOTIFY_DISAPPEAR = 0x100E;

struct PN_ALARM_NOTIFY_T {
    uint16_t alarmType;
    uint32_t api;
    uint16_t slot;
    uint16_t subSlot;
    uint32_t modId;
    uint32_t subModId;
    uint16_t alarmSpec;
    uint16_t seqNr;
    uint16_t userDataLen;
    const uint8_t* pUserData;
};

struct PN_ALARM_NOTIFY_ACK_T {
    uint16_t alarmType;
    uint32_t api;
    uint16_t slot;
    uint16_t subSlot;
    uint16_t alarmSpec;
    uint16_t seqNr;
    ERROR_STATUS_T pnioStatus;
};

struct PN_INSTANCE_ALARM_T {
    uint32_t reserved;
};

struct PN_ALARM_EP_T {
    OXEL_LOCK_T* pMtx;
    unsigned cntErrSend;     // stand-in: ERR-RTA-PDUs asked for
    uint8_t errCode2Sent;    // and the last one's reason
    unsigned cntClose;       // stand-in: closes asked for
};

IOD_STATUS_T PN_alarmInit(PN_INSTANCE_T* pPnio);
IOD_STATUS_T PN_alarmRecv(PN_INSTANCE_T* pPnio, const uint8_t* pData, uint32_t lenData, uint16_t idFrame,
                          const uint8_t* pMacSrc);
// Both with the endpoint lock held.
IOD_STATUS_T PN_alarmCloseEp(PN_ALARM_EP_T* pEp);
// Sends the ERR-RTA-PDU with the abort reason and closes the endpoint.
// Sends an AlarmNotification on the AR's endpoint; the caller holds the
// endpoint lock. Stand-in: without the alarm machines nothing is sent and
// the transport counts as busy, so the alarm stays pending.
IOD_STATUS_T PN_alarmSendNotify(AR_T* pAr, uint32_t prio, const PN_ALARM_NOTIFY_T* pAlarmNotify,
                                uint16_t* pAlarmSeqNr);
// Acknowledges a received AlarmNotification; the caller holds the endpoint
// lock. Stand-in: nothing was received, so nothing is acknowledged.
IOD_STATUS_T PN_alarmSendNotifyAck(AR_T* pAr, uint32_t prio, const PN_ALARM_NOTIFY_T* pNotify,
                                   const ERROR_STATUS_T* pPnioStatus);
IOD_STATUS_T PN_alarmErrSend(PN_INSTANCE_T* pPnio, PN_ALARM_EP_T* pEp, uint8_t errCode2, const uint8_t* pVenData,
                             uint16_t venDataLen);
