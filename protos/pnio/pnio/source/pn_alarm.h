// Alarm endpoints and alarm frames: stand-in until the module is built; its start-up and loop
// steps do nothing and succeed, so the stack's start-up order runs through.
// The endpoint has only the lock the relation's teardown takes; closing it
// and sending the ERR-RTA-PDU only count the calls. Nothing opens an
// endpoint yet, so no relation has one.
#pragma once

#include "oxel_types.h"
#include "oxel_lock.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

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
IOD_STATUS_T PN_alarmErrSend(PN_INSTANCE_T* pPnio, PN_ALARM_EP_T* pEp, uint8_t errCode2, const uint8_t* pVenData,
                             uint16_t venDataLen);
