#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <cstring>
#include <span>

#include "oxel_wire.h"
#include "pn_alarm.h"
#include "pn_ar.h"
#include "pn_cfg.h"
#include "pn_crt.h"
#include "pn_dev.h"
#include "pn_diag.h"
#include "pn_pnio.h"

namespace {

unsigned diagCount(const PN_INSTANCE_T* pPnio)
{
    return (pPnio->diag.pDiagBuffer == nullptr) ? 0 : pPnio->pCfg->numDiagBufMax;
}

PN_DIAG_TYPE_T* entryAt(PN_INSTANCE_T* pPnio, unsigned idx)
{
    return &pPnio->diag.pDiagBuffer[idx];
}

bool sameSubslot(const PN_DIAG_TYPE_T& e, uint32_t api, uint16_t slot, uint16_t subSlot)
{
    return e.api == api && e.slot == slot && e.subSlot == subSlot;
}

bool appears(const PN_DIAG_TYPE_T& e)
{
    return (e.chanProp & PN_DIAG_CHAN_PROP_SPEC_MASK) == PN_DIAG_CHAN_PROP_SPEC_APPEARS;
}

bool noMaint(const PN_DIAG_TYPE_T& e)
{
    return (e.chanProp & PN_DIAG_CHAN_PROP_MAINT_MASK) == 0;
}

// A diagnosis the subslot still has: kept, and appearing. A removal whose
// alarm is pending, and a pending one-shot alarm, are not: a controller
// that trusts "others remain" or a maintenance item keeps what they report.
bool present(const PN_DIAG_TYPE_T& e)
{
    return e.used == OXEL_TRUE && e.flgAse == OXEL_TRUE && appears(e);
}

bool presentOn(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot)
{
    for (unsigned i = 0; i < diagCount(pPnio); i++) {
        const PN_DIAG_TYPE_T& e = *entryAt(pPnio, i);
        if (present(e) && sameSubslot(e, api, slot, subSlot)) {
            return true;
        }
    }
    return false;
}

// A removed diagnosis: its specifier says it disappears, with or without others.
bool disappears(const PN_DIAG_TYPE_T& e)
{
    return (e.chanProp & PN_DIAG_CHAN_PROP_SPEC_DISAPPEARS) != 0;
}

// The specifier of a removed diagnosis (itself transient, so not counted):
// "disappears but others remain" while a present diagnosis of the subslot
// stays, else "disappears". Decided again when its alarm is composed, since
// pending alarms leave lowest handle first and not in the order of removal.
void removalSpecSet(PN_INSTANCE_T* pPnio, PN_DIAG_TYPE_T& e)
{
    const uint16_t specifier = presentOn(pPnio, e.api, e.slot, e.subSlot)
                                   ? PN_DIAG_CHAN_PROP_SPEC_DISAPPEARS_OTHER_REMAIN
                                   : PN_DIAG_CHAN_PROP_SPEC_DISAPPEARS;
    e.chanProp = static_cast<uint16_t>((e.chanProp & ~PN_DIAG_CHAN_PROP_SPEC_MASK) | specifier);
}

// A fresh entry at the location with its USI; -1 for a full table.
PN_DIAG_HANDLE_T entryNew(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t usi)
{
    const PN_DIAG_HANDLE_T hdl = PN_diagBufferAlloc(pPnio);
    if (hdl != PN_DIAG_HANDLE_ERR) {
        PN_DIAG_TYPE_T& e = *entryAt(pPnio, static_cast<unsigned>(hdl));
        e.api = api;
        e.slot = slot;
        e.subSlot = subSlot;
        e.usi = usi;
    }
    return hdl;
}

// User data that fit behind the payload's maintenance item and USI.
bool userDataFits(const PN_INSTANCE_T* pPnio, uint16_t dataLen, const uint8_t* pData)
{
    const unsigned sizeMax = pPnio->pCfg->numDiagDataSizeMax;
    return sizeMax >= PN_DIAG_PAYLOAD_DATA_OFS && dataLen <= sizeMax - PN_DIAG_PAYLOAD_DATA_OFS &&
           (dataLen == 0 || pData != nullptr);
}

// User data at the payload's data offset, where the alarm takes them from;
// the caller has checked them with userDataFits.
void userDataStore(PN_DIAG_TYPE_T& e, uint16_t dataLen, const uint8_t* pData)
{
    e.dataLen = dataLen;
    if (dataLen != 0) {
        std::memcpy(e.pData + PN_DIAG_PAYLOAD_DATA_OFS, pData, dataLen);
    }
}

// What the three add functions share of a new diagnosis entry; -1 for
// an invalid location or a full table.
PN_DIAG_HANDLE_T diagNew(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t channel,
                         uint16_t usi, uint16_t errorNumber, OXEL_BOOL_T maintReq, OXEL_BOOL_T maintDem)
{
    if (PD_checkLocation(pPnio, api, slot, subSlot) != 0) {
        return PN_DIAG_HANDLE_ERR;
    }
    const PN_DIAG_HANDLE_T hdl = entryNew(pPnio, api, slot, subSlot, usi);
    if (hdl == PN_DIAG_HANDLE_ERR) {
        return PN_DIAG_HANDLE_ERR;
    }
    PN_DIAG_TYPE_T& e = *entryAt(pPnio, static_cast<unsigned>(hdl));
    e.chanNum = channel;
    e.chanProp = PN_diagChanProp(pPnio, api, slot, subSlot, channel, OXEL_FALSE,
                                 (maintReq == OXEL_TRUE) ? OXEL_TRUE : OXEL_FALSE,
                                 (maintDem == OXEL_TRUE) ? OXEL_TRUE : OXEL_FALSE, PN_DIAG_CHAN_PROP_SPEC_APPEARS);
    e.chanErrType = errorNumber;
    return hdl;
}

// What follows the USI in the alarm; an entry added without alarm has no
// fill type yet, and its update or removal still tells what changed.
PN_DIAG_ALARM_CHAN_DATA_T fillOf(const PN_DIAG_TYPE_T& e)
{
    if (e.fillChanData != NO_CHAN_DIAG_DATA) {
        return e.fillChanData;
    }
    if (e.usi == PN_DIAG_USI_CHAN_EXT) {
        return FILL_EXT_CHAN_DIAG_DATA;
    }
    return (e.usi == PN_DIAG_USI_CHAN) ? FILL_CHAN_DIAG_DATA : FILL_CHAN_USER;
}

// Marks the entry's alarm pending and sends it.
IOD_STATUS_T alarmRequest(PN_INSTANCE_T* pPnio, PN_DIAG_HANDLE_T hdl, uint16_t alarmType,
                          PN_DIAG_ALARM_CHAN_DATA_T fill)
{
    PN_DIAG_TYPE_T& e = *entryAt(pPnio, static_cast<unsigned>(hdl));
    e.alarmType = alarmType;
    e.fillChanData = fill;
    e.flgSendAlarm = OXEL_TRUE;
    return PN_diagAlarmSend(pPnio, hdl);
}

// A one-shot alarm entry: transient, with a pending alarm.
IOD_STATUS_T oneShot(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t alarmType,
                     unsigned prio, uint16_t usi, uint16_t dataLen, const uint8_t* pData)
{
    const PN_DIAG_HANDLE_T hdl = entryNew(pPnio, api, slot, subSlot, usi);
    if (hdl == PN_DIAG_HANDLE_ERR) {
        oxel_logErr("diagnosis buffer allocation failed");
        return IOD_ALLOC_ERR;
    }
    PN_DIAG_TYPE_T& e = *entryAt(pPnio, static_cast<unsigned>(hdl));
    e.prio = prio;
    e.flgAse = OXEL_FALSE;
    userDataStore(e, dataLen, pData);
    return alarmRequest(pPnio, hdl, alarmType, FILL_CHAN_USER);
}

// The alarm's data in the entry's payload: the maintenance item when the
// subslot has maintenance bits, the USI, then the channel or user data.
// IOD_OK with the data's start and length, else the refusal.
IOD_STATUS_T alarmDataCompose(PN_INSTANCE_T* pPnio, PN_DIAG_HANDLE_T hdl, const AR_T* pAr, uint16_t* pOfs,
                              uint16_t* pLen)
{
    PN_DIAG_TYPE_T& e = *entryAt(pPnio, static_cast<unsigned>(hdl));
    // The specifier of a removal, like the maintenance status, tells what
    // holds as the alarm leaves.
    if (disappears(e)) {
        removalSpecSet(pPnio, e);
    }
    const std::span<uint8_t> payload(e.pData, pPnio->pCfg->numDiagDataSizeMax);
    OXEL_WIRE_WRITER_T w(payload);
    const uint32_t maint = PN_diagMaintStatus(pPnio, pAr->arUUID, hdl, e.api, e.slot, e.subSlot);
    if (maint != 0) {
        w.be16(PN_DIAG_USI_MAINTENANCE);
        w.be16(PN_DIAG_BLK_TYPE_MAINT_ITEM);
        w.be16(8);
        w.u8(1);
        w.u8(0);
        w.be16(0);
        w.be32(maint);
        *pOfs = 0;
    } else {
        w.advance(PN_DIAG_PAYLOAD_USI_OFS);
        *pOfs = PN_DIAG_PAYLOAD_USI_OFS;
    }
    w.be16(e.usi);
    switch (e.fillChanData) {
    case FILL_CHAN_DIAG_DATA:
    case FILL_EXT_CHAN_DIAG_DATA:
        w.be16(e.chanNum);
        w.be16(e.chanProp);
        w.be16(e.chanErrType);
        if (e.fillChanData == FILL_EXT_CHAN_DIAG_DATA) {
            w.be16(e.extChanErrType);
            w.be32(e.extChanAddValue);
        }
        break;
    case FILL_CHAN_USER:
        // Stored at the data offset by the add; bounded there.
        w.advance(e.dataLen);
        break;
    default:
        oxel_logErr("unsupported channel data");
        return IOD_NOT_SUPPORTED;
    }
    if (!w.ok()) {
        // Only a payload setting below 28 bytes gets here.
        oxel_logErr("alarm data larger than buffer");
        return IOD_OVERFLOW_ERR;
    }
    *pLen = static_cast<uint16_t>(w.pos() - *pOfs);
    return IOD_OK;
}

// A refused alarm: the mark goes, and a transient entry with it, so one
// entry never blocks every later alarm.
void alarmDrop(PN_INSTANCE_T* pPnio, PN_DIAG_HANDLE_T hdl)
{
    PN_DIAG_TYPE_T& e = *entryAt(pPnio, static_cast<unsigned>(hdl));
    e.flgSendAlarm = OXEL_FALSE;
    if (e.flgAse != OXEL_TRUE) {
        oxel_logDbg("dropped non-ASE alarm handle: %u", static_cast<unsigned>(hdl));
        PN_diagBufferFree(pPnio, hdl);
    }
}

// *pSent tells whether the alarm went to the transport.
IOD_STATUS_T alarmSend(PN_INSTANCE_T* pPnio, PN_DIAG_HANDLE_T handle, bool* pSent)
{
    OXEL_HALT_IF_NULL(pPnio);
    PN_DIAG_TYPE_T* pE = PN_diagGetDiagBufPtr(pPnio, handle);
    if (pE == nullptr) {
        return IOD_NOT_FOUND;
    }
    AR_T* pAr = AR_getAR(pPnio, pE->api, pE->slot, pE->subSlot);
    if (pAr != nullptr && pAr->flgAlarmFreeze == OXEL_TRUE) {
        return IOD_OK;
    }
    // Read once: a teardown on another thread may clear it meanwhile (the
    // endpoint itself stays, it is never freed).
    PN_ALARM_EP_T* const pEp = (pAr != nullptr) ? pAr->pAlarmEP : nullptr;
    if (pEp == nullptr || pAr->flgAppReady != OXEL_TRUE) {
        if (pE->flgSendAlarm == OXEL_TRUE) {
            oxel_logDbg("marking alarm as diagnosis only as no AR is available, handle: %u",
                        static_cast<unsigned>(handle));
        }
        const bool transient = pE->flgAse != OXEL_TRUE;
        alarmDrop(pPnio, handle);
        return transient ? IOD_OK_ALARM_DROPPED : IOD_OK;
    }
    if (pE->flgSendAlarm != OXEL_TRUE) {
        return IOD_OK;
    }
    // Released on every return; a lock that cannot be taken halts the device.
    OXEL_LOCK_GUARD_T guard(pEp->pMtx);
    PN_ALARM_NOTIFY_T notify{};
    notify.alarmType = (pE->alarmType == PN_ALARM_TYPE_PD_CHG_NOTIFY_DISAPPEAR) ? PN_ALARM_TYPE_PD_CHG_NOTIFY
                                                                                 : pE->alarmType;
    notify.api = pE->api;
    notify.slot = pE->slot;
    notify.subSlot = pE->subSlot;
    notify.modId = PD_getSlotIdentNumber(pPnio, pE->api, pE->slot);
    notify.subModId = PD_getSubSlotIdentNumber(pPnio, pE->api, pE->slot, pE->subSlot);
    notify.alarmSpec = PN_diagAlarmSpec(pPnio, handle, pAr);
    uint16_t ofs = 0;
    uint16_t len = 0;
    IOD_STATUS_T res = alarmDataCompose(pPnio, handle, pAr, &ofs, &len);
    if (res != IOD_OK) {
        alarmDrop(pPnio, handle);
        return res;
    }
    notify.userDataLen = len;
    notify.pUserData = pE->pData + ofs;
    res = PN_alarmSendNotify(pAr, pE->prio, &notify, nullptr);
    if (res == IOD_WRONG_STATE) {
        // Busy: an alarm of that priority still waits for its acknowledgement.
        return IOD_OK_ALARM_ENQUEUED;
    }
    if (PN_RES_ERR(res)) {
        alarmDrop(pPnio, handle);
        return res;
    }
    pE->flgSendAlarm = OXEL_FALSE;
    *pSent = true;
    oxel_logInfo("Diag alarm was sent, diag buffer index: %u", static_cast<unsigned>(handle));
    if (pE->flgAse != OXEL_TRUE) {
        PN_diagBufferFree(pPnio, handle);
    }
    return res;
}

} // namespace

IOD_STATUS_T PN_diagInit(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    const PN_INSTANCE_CFG_T& cfg = *pPnio->pCfg;
    PN_DIAG_TYPE_T* pTable = nullptr;
    OXEL_STATUS_T res = oxel_memCalloc(&pTable, static_cast<size_t>(cfg.numDiagBufMax) * sizeof(PN_DIAG_TYPE_T));
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to allocate diagnosis buffers");
        return PN_statusOxelToIod(res);
    }
    for (unsigned i = 0; i < cfg.numDiagBufMax; i++) {
        res = oxel_memCalloc(&pTable[i].pData, cfg.numDiagDataSizeMax);
        if (OXEL_RES_ERR(res)) {
            oxel_logErr("failed to allocate manufacturer specific data");
            return PN_statusOxelToIod(res);
        }
    }
    pPnio->diag.pDiagBuffer = pTable;
    PN_diagPdInit(pPnio);
    return IOD_OK;
}

PN_DIAG_HANDLE_T PN_diagBufferAlloc(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    // Handles are 16-bit and signed: entries beyond 0x7FFF are never handed out.
    const unsigned num = (diagCount(pPnio) > 0x7FFF) ? 0x7FFF : diagCount(pPnio);
    for (unsigned i = 0; i < num; i++) {
        PN_DIAG_TYPE_T& e = *entryAt(pPnio, i);
        if (e.used != OXEL_TRUE) {
            e.used = OXEL_TRUE;
            e.prio = PN_ALARM_PRIO_LOW;
            e.flgAse = OXEL_TRUE;
            return static_cast<PN_DIAG_HANDLE_T>(i);
        }
    }
    return PN_DIAG_HANDLE_ERR;
}

void PN_diagBufferFree(PN_INSTANCE_T* pPnio, PN_DIAG_HANDLE_T index)
{
    OXEL_HALT_IF_NULL(pPnio);
    if (index >= 0 && static_cast<unsigned>(index) < diagCount(pPnio)) {
        PN_DIAG_TYPE_T& e = *entryAt(pPnio, static_cast<unsigned>(index));
        uint8_t* const pData = e.pData;
        e = PN_DIAG_TYPE_T{};
        e.pData = pData;
    }
    PN_diagUpdateStationProblemIndicator(pPnio);
}

unsigned PN_diagBufferNumOfUsed(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot)
{
    OXEL_HALT_IF_NULL(pPnio);
    unsigned cnt = 0;
    for (unsigned i = 0; i < diagCount(pPnio); i++) {
        const PN_DIAG_TYPE_T& e = *entryAt(pPnio, i);
        if (e.used == OXEL_TRUE && sameSubslot(e, api, slot, subSlot)) {
            cnt++;
        }
    }
    return cnt;
}

uint16_t PN_diagChanProp(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t channel,
                         OXEL_BOOL_T accError, OXEL_BOOL_T maintReq, OXEL_BOOL_T maintDem, uint16_t specifier)
{
    uint16_t prop = 0;
    SUBSLOT_T* pSub = nullptr;
    if (PD_getSubSlot(pPnio, api, slot, subSlot, &pSub) == IOD_OK && pSub != nullptr && pSub->pSubMod != nullptr) {
        prop = (channel == PN_DIAG_CHAN_NUM_SUBMODULE) ? 0 : PN_DIAG_CHAN_PROP_TYPE_OTHER;
        const SUBMOD_T& sm = *pSub->pSubMod;
        if (sm.inDataLength != 0 || sm.outDataLength != 0) {
            switch (sm.dataDirection) {
            case PN_INPUT:
                prop |= PN_DIAG_CHAN_PROP_DIR_INPUT;
                break;
            case PN_OUTPUT:
                prop |= PN_DIAG_CHAN_PROP_DIR_OUTPUT;
                break;
            case PN_IO:
                prop |= PN_DIAG_CHAN_PROP_DIR_INOUT;
                break;
            default:
                break;
            }
        }
    }
    if (accError == OXEL_TRUE) {
        prop |= PN_DIAG_CHAN_PROP_ACC;
    }
    if (maintReq == OXEL_TRUE) {
        prop |= PN_DIAG_CHAN_PROP_MAINT_REQ;
    }
    if (maintDem == OXEL_TRUE) {
        prop |= PN_DIAG_CHAN_PROP_MAINT_DEM;
    }
    return static_cast<uint16_t>(prop | (specifier & PN_DIAG_CHAN_PROP_SPEC_MASK));
}

int32_t PN_diagChanDiagAdd(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t channel,
                           uint16_t errorNumber, OXEL_BOOL_T maintenanceRequired, OXEL_BOOL_T maintenanceDemanded,
                           OXEL_BOOL_T submitAlarm)
{
    OXEL_HALT_IF_NULL(pPnio);
    const PN_DIAG_HANDLE_T hdl = diagNew(pPnio, api, slot, subSlot, channel, PN_DIAG_USI_CHAN, errorNumber,
                                         maintenanceRequired, maintenanceDemanded);
    if (hdl == PN_DIAG_HANDLE_ERR) {
        return PN_DIAG_HANDLE_ERR;
    }
    PN_diagUpdateStationProblemIndicator(pPnio);
    if (submitAlarm == OXEL_TRUE) {
        (void)alarmRequest(pPnio, hdl, PN_ALARM_TYPE_DIAG, FILL_CHAN_DIAG_DATA);
    }
    return hdl;
}

int32_t PN_diagExtChanDiagAdd(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t channel,
                              uint16_t errorNumber, uint16_t extChanErrType, uint32_t extChanAddValue,
                              OXEL_BOOL_T maintenanceRequired, OXEL_BOOL_T maintenanceDemanded,
                              OXEL_BOOL_T submitAlarm, uint16_t alarmType)
{
    OXEL_HALT_IF_NULL(pPnio);
    const PN_DIAG_HANDLE_T hdl = diagNew(pPnio, api, slot, subSlot, channel, PN_DIAG_USI_CHAN_EXT, errorNumber,
                                         maintenanceRequired, maintenanceDemanded);
    if (hdl == PN_DIAG_HANDLE_ERR) {
        return PN_DIAG_HANDLE_ERR;
    }
    PN_DIAG_TYPE_T& e = *entryAt(pPnio, static_cast<unsigned>(hdl));
    e.extChanErrType = extChanErrType;
    e.extChanAddValue = extChanAddValue;
    PN_diagUpdateStationProblemIndicator(pPnio);
    if (submitAlarm == OXEL_TRUE) {
        (void)alarmRequest(pPnio, hdl, alarmType, FILL_EXT_CHAN_DIAG_DATA);
    }
    return hdl;
}

int32_t PN_diagGenDiagAdd(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t channel,
                          uint16_t userStructIdent, uint16_t dataLen, const uint8_t* pData,
                          OXEL_BOOL_T maintenanceRequired, OXEL_BOOL_T maintenanceDemanded, OXEL_BOOL_T submitAlarm)
{
    OXEL_HALT_IF_NULL(pPnio);
    // The data go where the alarm takes user data from, behind the
    // maintenance item and the USI, so the limit is that of a process alarm.
    if (!userDataFits(pPnio, dataLen, pData)) {
        return PN_DIAG_HANDLE_ERR;
    }
    const PN_DIAG_HANDLE_T hdl = diagNew(pPnio, api, slot, subSlot, channel, userStructIdent, 0,
                                         maintenanceRequired, maintenanceDemanded);
    if (hdl == PN_DIAG_HANDLE_ERR) {
        return PN_DIAG_HANDLE_ERR;
    }
    userDataStore(*entryAt(pPnio, static_cast<unsigned>(hdl)), dataLen, pData);
    PN_diagUpdateStationProblemIndicator(pPnio);
    if (submitAlarm == OXEL_TRUE) {
        (void)alarmRequest(pPnio, hdl, PN_ALARM_TYPE_DIAG, FILL_CHAN_USER);
    }
    return hdl;
}

IOD_STATUS_T PN_diagExtChanDiagUpdate(PN_INSTANCE_T* pPnio, uint16_t handle, uint16_t extChanErrType,
                                      uint32_t extChanAddValue, OXEL_BOOL_T submitAlarm)
{
    OXEL_HALT_IF_NULL(pPnio);
    PN_DIAG_TYPE_T* pE = PN_diagGetDiagBufPtr(pPnio, static_cast<PN_DIAG_HANDLE_T>(handle));
    if (handle > 0x7FFF || pE == nullptr) {
        return IOD_NOT_FOUND;
    }
    if (pE->extChanErrType == extChanErrType && pE->extChanAddValue == extChanAddValue) {
        return IOD_OK;
    }
    pE->extChanErrType = extChanErrType;
    pE->extChanAddValue = extChanAddValue;
    if (submitAlarm == OXEL_TRUE) {
        (void)alarmRequest(pPnio, static_cast<PN_DIAG_HANDLE_T>(handle), PN_ALARM_TYPE_PD_CHG_NOTIFY, fillOf(*pE));
    }
    return IOD_OK;
}

IOD_STATUS_T PN_diagChanDiagRemove(PN_INSTANCE_T* pPnio, uint16_t handle, OXEL_BOOL_T submitAlarm)
{
    OXEL_HALT_IF_NULL(pPnio);
    const PN_DIAG_HANDLE_T hdl = static_cast<PN_DIAG_HANDLE_T>(handle);
    PN_DIAG_TYPE_T* pE = PN_diagGetDiagBufPtr(pPnio, hdl);
    if (handle > 0x7FFF || pE == nullptr) {
        return IOD_NOT_FOUND;
    }
    if (submitAlarm != OXEL_TRUE) {
        PN_diagBufferFree(pPnio, hdl);
        return IOD_OK;
    }
    const uint16_t type = (pE->alarmType == PN_ALARM_TYPE_PD_CHG_NOTIFY) ? PN_ALARM_TYPE_PD_CHG_NOTIFY_DISAPPEAR
                                                                          : PN_ALARM_TYPE_DIAG_DISAPPEAR;
    // Transient from here on, so no longer one of the subslot's present diagnoses.
    pE->flgAse = OXEL_FALSE;
    removalSpecSet(pPnio, *pE);
    (void)alarmRequest(pPnio, hdl, type, fillOf(*pE));
    return IOD_OK;
}

void PN_diagClearSubSlot(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot)
{
    OXEL_HALT_IF_NULL(pPnio);
    for (unsigned i = 0; i < diagCount(pPnio); i++) {
        const PN_DIAG_TYPE_T& e = *entryAt(pPnio, i);
        if (e.used == OXEL_TRUE && sameSubslot(e, api, slot, subSlot)) {
            PN_diagBufferFree(pPnio, static_cast<PN_DIAG_HANDLE_T>(i));
        }
    }
}

IOD_STATUS_T PN_diagSendProcessAlarm(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot,
                                     uint16_t userStructIdent, uint16_t dataLen, const uint8_t* pData)
{
    OXEL_HALT_IF_NULL(pPnio);
    if (!userDataFits(pPnio, dataLen, pData)) {
        oxel_logErr("process alarm data larger than buffer");
        return IOD_OVERFLOW_ERR;
    }
    return oneShot(pPnio, api, slot, subSlot, PN_ALARM_TYPE_PROCESS, PN_ALARM_PRIO_HIGH, userStructIdent, dataLen,
                   pData);
}

IOD_STATUS_T PN_diagSendModuleAlarmHelper(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot,
                                          uint32_t alarmType)
{
    OXEL_HALT_IF_NULL(pPnio);
    const uint16_t type = (alarmType != 0) ? PN_ALARM_TYPE_PLUG : PN_ALARM_TYPE_PULL;
    return oneShot(pPnio, api, slot, subSlot, type, PN_ALARM_PRIO_LOW, 0, 0, nullptr);
}

IOD_STATUS_T PN_diagSendIoxsAlarmHelper(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot)
{
    OXEL_HALT_IF_NULL(pPnio);
    return oneShot(pPnio, api, slot, subSlot, PN_ALARM_TYPE_RETURN_OF_SUBMODULE, PN_ALARM_PRIO_LOW, 0, 0, nullptr);
}

IOD_STATUS_T PN_diagAlarmSend(PN_INSTANCE_T* pPnio, PN_DIAG_HANDLE_T handle)
{
    bool sent = false;
    return alarmSend(pPnio, handle, &sent);
}

void PN_diagTriggerAlarm(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    // Lowest handle first, one alarm at a time; one that was dropped or
    // refused no longer holds up the next.
    for (unsigned i = 0; i < diagCount(pPnio); i++) {
        const PN_DIAG_TYPE_T& e = *entryAt(pPnio, i);
        if (e.used != OXEL_TRUE || e.flgSendAlarm != OXEL_TRUE) {
            continue;
        }
        const PN_DIAG_HANDLE_T hdl = static_cast<PN_DIAG_HANDLE_T>(i);
        bool sent = false;
        (void)alarmSend(pPnio, hdl, &sent);
        const PN_DIAG_TYPE_T* pAfter = PN_diagGetDiagBufPtr(pPnio, hdl);
        if (sent || (pAfter != nullptr && pAfter->flgSendAlarm == OXEL_TRUE)) {
            return;
        }
    }
}

uint16_t PN_diagAlarmSpec(PN_INSTANCE_T* pPnio, PN_DIAG_HANDLE_T hdlThis, const AR_T* pAr)
{
    OXEL_HALT_IF_NULL(pPnio);
    const PN_DIAG_TYPE_T* pThis = PN_diagGetDiagBufPtr(pPnio, hdlThis);
    if (pThis == nullptr) {
        oxel_logErr("no information found for current handle");
        return 0;
    }
    uint16_t specifier = 0;
    for (unsigned i = 0; i < diagCount(pPnio); i++) {
        const PN_DIAG_TYPE_T& d = *entryAt(pPnio, i);
        if (!present(d) || !noMaint(d)) {
            continue;
        }
        if (pAr != nullptr && AR_getAR(pPnio, d.api, d.slot, d.subSlot) == pAr) {
            specifier |= PN_DIAG_ALARM_SPEC_AR_DIAG;
        }
        if (sameSubslot(d, pThis->api, pThis->slot, pThis->subSlot)) {
            if (d.usi == PN_DIAG_USI_CHAN || d.usi == PN_DIAG_USI_CHAN_EXT || d.usi == PN_DIAG_USI_CHAN_QUAL) {
                specifier |= PN_DIAG_ALARM_SPEC_CHAN_DIAG;
            }
            if (d.usi <= PN_DIAG_USI_MANU_MAX) {
                specifier |= PN_DIAG_ALARM_SPEC_MANU_DIAG;
            }
            specifier |= PN_DIAG_ALARM_SPEC_SUBMOD_DIAG;
        }
    }
    return specifier;
}

uint32_t PN_diagMaintStatus(PN_INSTANCE_T* pPnio, const uint8_t*, PN_DIAG_HANDLE_T, uint32_t nrApi, uint16_t nrSlot,
                            uint16_t nrSubslot)
{
    OXEL_HALT_IF_NULL(pPnio);
    uint32_t status = 0;
    for (unsigned i = 0; i < diagCount(pPnio); i++) {
        const PN_DIAG_TYPE_T& d = *entryAt(pPnio, i);
        if (!present(d) || !sameSubslot(d, nrApi, nrSlot, nrSubslot)) {
            continue;
        }
        if ((d.chanProp & PN_DIAG_CHAN_PROP_MAINT_REQ) != 0) {
            status |= PN_DIAG_MAINT_STATUS_MAINT_REQ;
        }
        if ((d.chanProp & PN_DIAG_CHAN_PROP_MAINT_DEM) != 0) {
            status |= PN_DIAG_MAINT_STATUS_MAINT_DEM;
        }
    }
    return status;
}

IOD_STATUS_T PN_diagAvail(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t* pState)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pState);
    *pState = 0;
    if (pPnio->diag.pFuncAvail != nullptr) {
        return pPnio->diag.pFuncAvail(pPnio, api, slot, subSlot, pState);
    }
    uint16_t state = 0;
    for (unsigned i = 0; i < diagCount(pPnio); i++) {
        const PN_DIAG_TYPE_T& d = *entryAt(pPnio, i);
        if (d.used != OXEL_TRUE || d.flgSendAlarm == OXEL_TRUE || !sameSubslot(d, api, slot, subSlot)) {
            continue;
        }
        state |= PN_DIAG_STATE_DIAG;
        if ((d.chanProp & PN_DIAG_CHAN_PROP_MAINT_DEM) != 0) {
            state |= PN_DIAG_STATE_MAINT_DEM;
        }
        if ((d.chanProp & PN_DIAG_CHAN_PROP_MAINT_REQ) != 0) {
            state |= PN_DIAG_STATE_MAINT_REQ;
        }
    }
    *pState = state;
    return (state != 0) ? IOD_DIAG_AVAIL : IOD_OK;
}

void PN_diagUpdateStationProblemIndicator(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_BOOL_T flag = OXEL_FALSE;
    for (unsigned i = 0; i < diagCount(pPnio); i++) {
        const PN_DIAG_TYPE_T& d = *entryAt(pPnio, i);
        if (d.used == OXEL_TRUE && appears(d) && noMaint(d)) {
            flag = OXEL_TRUE;
            break;
        }
    }
    PN_crtStationProblemIndicatorSet(pPnio, flag);
}

PN_DIAG_HANDLE_T PN_diagGetFirstEntry(PN_INSTANCE_T* pPnio)
{
    return PN_diagGetNextEntry(pPnio, PN_DIAG_HANDLE_ERR);
}

PN_DIAG_HANDLE_T PN_diagGetNextEntry(PN_INSTANCE_T* pPnio, PN_DIAG_HANDLE_T diagHandle)
{
    OXEL_HALT_IF_NULL(pPnio);
    const unsigned num = (diagCount(pPnio) > 0x7FFF) ? 0x7FFF : diagCount(pPnio);
    for (int i = diagHandle + 1; i >= 0 && static_cast<unsigned>(i) < num; i++) {
        if (entryAt(pPnio, static_cast<unsigned>(i))->used == OXEL_TRUE) {
            return static_cast<PN_DIAG_HANDLE_T>(i);
        }
    }
    return PN_DIAG_HANDLE_ERR;
}

PN_DIAG_TYPE_T* PN_diagGetDiagBufPtr(PN_INSTANCE_T* pPnio, PN_DIAG_HANDLE_T handle)
{
    OXEL_HALT_IF_NULL(pPnio);
    if (handle < 0 || static_cast<unsigned>(handle) >= diagCount(pPnio)) {
        return nullptr;
    }
    PN_DIAG_TYPE_T* pE = entryAt(pPnio, static_cast<unsigned>(handle));
    return (pE->used == OXEL_TRUE) ? pE : nullptr;
}

OXEL_BOOL_T PN_diagStrCmp(unsigned len1, const uint8_t* pStr1, unsigned len2, const uint8_t* pStr2)
{
    if (len1 != len2) {
        return OXEL_FALSE;
    }
    if (len1 == 0) {
        return OXEL_TRUE;
    }
    return (pStr1 != nullptr && pStr2 != nullptr && std::memcmp(pStr1, pStr2, len1) == 0) ? OXEL_TRUE : OXEL_FALSE;
}
