// Alarms of the application interface and its process-alarm queue.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <cstring>

#include "pn_oxel.h"
#include "pn_pnio.h"
#include "pn_alarm.h"
#include "pn_ar.h"
#include "pn_cfg.h"
#include "pn_diag.h"

namespace {

// The queue exists once per process; a repeated init hands it back.
std::atomic<OXEL_PROC_ALARM_BUF_TYPE_T*> mpProcAlarmQueue{nullptr};

PN_INSTANCE_T* local(OXEL_PNIO_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    return pPnio->pInstLocal.load();
}

// The relation is looked up first, so an unknown AR is reported as such;
// a relation without alarm endpoint (a Connect without AlarmCRBlockReq)
// has nothing to send on. The send runs under the endpoint lock, the one the
// retransmission timer takes.
template <typename F> IOD_STATUS_T alarmOnAr(OXEL_PNIO_T* pPnio, OXEL_PNIO_AR_ID_T idAr, uint32_t prio, F send)
{
    AR_T* pAr = nullptr;
    const IOD_STATUS_T res = PN_arGetById(local(pPnio), idAr, &pAr);
    if (res != IOD_OK) {
        return res;
    }
    // Read once: a teardown meanwhile clears the relation's pointer, and the
    // lock taken is the one released.
    PN_ALARM_EP_T* const pEp = pAr->pAlarmEP;
    if (pEp == nullptr) {
        return IOD_NOT_FOUND;
    }
    if (prio >= PN_ALARM_PRIO_MAX) {
        return IOD_PARAM_ERR;
    }
    OXEL_LOCK_GUARD_T guard(pEp->pMtx);
    return send(pAr);
}

PN_ALARM_NOTIFY_T notifyOf(const OXEL_PNIO_ALARM_NOTIFY_T* pAlarmNotify, uint16_t lenDataUser,
                           const uint8_t* pDataUser)
{
    PN_ALARM_NOTIFY_T n{};
    n.alarmType = pAlarmNotify->typeAlarm;
    n.api = pAlarmNotify->idApi;
    n.slot = pAlarmNotify->idSlot;
    n.subSlot = pAlarmNotify->idSubslot;
    n.modId = pAlarmNotify->idMod;
    n.subModId = pAlarmNotify->idSubmod;
    n.alarmSpec = pAlarmNotify->specAlarm;
    n.seqNr = pAlarmNotify->nrSeq;
    n.userDataLen = lenDataUser;
    n.pUserData = pDataUser;
    return n;
}

IOD_STATUS_T processSend(OXEL_PNIO_T* pPnio, uint32_t api, uint16_t slot, uint16_t subslot, uint16_t usi,
                         uint16_t lenData, const uint8_t* pData)
{
    return PN_diagSendProcessAlarm(local(pPnio), api, slot, subslot, usi, lenData, pData);
}

// The queue's lock: a failure to take it is logged and the caller goes on,
// and only a lock really taken is released.
class ProcAlarmLock {
public:
    explicit ProcAlarmLock(OXEL_LOCK_T* pLock) : mpLock(pLock)
    {
        if (OXEL_RES_ERR(oxel_lockGet(mpLock, OXEL_LOCK_INFINITE))) {
            oxel_logErr("error acquiring lock");
            mpLock = nullptr;
        }
    }
    ~ProcAlarmLock()
    {
        if (mpLock != nullptr) {
            oxel_lockPut(mpLock);
        }
    }
    ProcAlarmLock(const ProcAlarmLock&) = delete;
    ProcAlarmLock& operator=(const ProcAlarmLock&) = delete;

private:
    OXEL_LOCK_T* mpLock;
};

} // namespace

OXEL_STATUS_T oxel_pnioAlarmNotifySendImpl(OXEL_PNIO_T* pPnio, uint16_t* pNrAlarmSeq, OXEL_PNIO_AR_ID_T idAr,
                                           uint32_t prio, const OXEL_PNIO_ALARM_NOTIFY_T* pAlarmNotify,
                                           uint16_t lenDataUser, const uint8_t* pDataUser)
{
    OXEL_HALT_IF_NULL(pAlarmNotify);
    if (lenDataUser != 0 && pDataUser == nullptr) {
        return OXEL_ERR_PARAM;
    }
    const PN_ALARM_NOTIFY_T n = notifyOf(pAlarmNotify, lenDataUser, pDataUser);
    return oxel_pnioResToOxel(alarmOnAr(pPnio, idAr, prio, [&](AR_T* pAr) {
        return PN_alarmSendNotify(pAr, prio, &n, pNrAlarmSeq);
    }));
}

OXEL_STATUS_T oxel_pnioAlarmNotifySendAckImpl(OXEL_PNIO_T* pPnio, OXEL_PNIO_AR_ID_T idAr, uint32_t prio,
                                              const OXEL_PNIO_ALARM_NOTIFY_T* pAlarmNotify,
                                              const OXEL_PNIO_STATUS_T* pStatus, uint16_t lenDataUser,
                                              const uint8_t* pDataUser)
{
    OXEL_HALT_IF_NULL(pAlarmNotify);
    const PN_ALARM_NOTIFY_T n = notifyOf(pAlarmNotify, lenDataUser, pDataUser);
    ERROR_STATUS_T st{};
    if (pStatus != nullptr) {
        st = {pStatus->code, pStatus->decode, pStatus->code1, pStatus->code2};
    }
    return oxel_pnioResToOxel(alarmOnAr(pPnio, idAr, prio, [&](AR_T* pAr) {
        return PN_alarmSendNotifyAck(pAr, prio, &n, &st);
    }));
}

OXEL_STATUS_T oxel_pnioAlarmProcessSendImpl(OXEL_PNIO_T* pPnio, uint32_t api, uint16_t slot, uint16_t subslot,
                                            uint16_t usi, uint16_t lenData, const uint8_t* pData)
{
    return oxel_pnioResToOxel(processSend(pPnio, api, slot, subslot, usi, lenData, pData));
}

OXEL_STATUS_T oxel_pnioAlarmProcessQueueInitImpl(OXEL_PROC_ALARM_BUF_TYPE_T** ppQueue)
{
    OXEL_HALT_IF_NULL(ppQueue);
    OXEL_PROC_ALARM_BUF_TYPE_T* pQueue = mpProcAlarmQueue.load();
    if (pQueue != nullptr) {
        *ppQueue = pQueue;
        return OXEL_OK;
    }
    // One entry always stays free to tell a full ring from an empty one.
    const uint8_t num = PN_cfg.numProcAlBuf;
    if (num < 2) {
        return OXEL_ERR_PARAM;
    }
    // Allocations that succeeded before a failure stay with the static area
    // (it has no free); a retry allocates anew.
    OXEL_STATUS_T res = oxel_memCalloc(&pQueue, sizeof(OXEL_PROC_ALARM_BUF_TYPE_T));
    if (OXEL_RES_OK(res)) {
        res = oxel_memCalloc(&pQueue->procAlarm, sizeof(OXEL_PROC_ALARM_TYPE_T) * num);
    }
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to allocate process alarm buffers");
        return res;
    }
    for (unsigned i = 0; i < num; i++) {
        res = oxel_memCalloc(&pQueue->procAlarm[i].pData, OXEL_PROC_ALARM_DATA_LEN);
        if (OXEL_RES_ERR(res)) {
            oxel_logErr("failed to allocate manufacturer specific data");
            return res;
        }
    }
    res = oxel_lockCreate(OXEL_LOCK_BINARY, &pQueue->lockProcAl, 1, 1, OXEL_ID_APPL);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to create process alarm buffer lock");
        return res;
    }
    pQueue->numEntries = num;
    pQueue->procAlarmBufRead = 0;
    pQueue->procAlarmBufWrite = 0;
    pQueue->state.store(OXEL_PROC_ALARM_BUF_STATE_OPEN);
    mpProcAlarmQueue.store(pQueue);
    *ppQueue = pQueue;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioAlarmProcessQueueAddImpl(OXEL_PROC_ALARM_BUF_TYPE_T* pQueue, OXEL_PNIO_T* pPnio, uint32_t api,
                                                uint16_t slot, uint16_t subslot, uint16_t usi, uint16_t lenData,
                                                const uint8_t* pData)
{
    OXEL_HALT_IF_NULL(pQueue);
    // An entry keeps 28 bytes; cutting the data would send a different alarm.
    if (lenData > OXEL_PROC_ALARM_DATA_LEN || (lenData > 0 && pData == nullptr)) {
        return OXEL_ERR_PARAM;
    }
    ProcAlarmLock lock(pQueue->lockProcAl);
    const uint8_t num = pQueue->numEntries;
    const uint8_t idxWrite = pQueue->procAlarmBufWrite;
    if ((idxWrite + 1) % num == pQueue->procAlarmBufRead) {
        return OXEL_ERR_BUFF_GET;
    }
    OXEL_PROC_ALARM_TYPE_T& entry = pQueue->procAlarm[idxWrite];
    entry.pPnio = pPnio;
    entry.api = api;
    entry.slot = slot;
    entry.subslot = subslot;
    entry.usi = usi;
    entry.lenData = lenData;
    if (lenData > 0) {
        std::memcpy(entry.pData, pData, lenData);
    }
    pQueue->procAlarmBufWrite = static_cast<uint8_t>((idxWrite + 1) % num);
    // The state is read and the send made under the same (recursive) lock:
    // two adds at once must not both find the queue idle and send two
    // alarms, the second without waiting for the first's acknowledgement.
    if (pQueue->state.load() == OXEL_PROC_ALARM_BUF_STATE_OPEN) {
        return oxel_pnioAlarmProcessQueueSendImpl(pQueue);
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioAlarmProcessQueueSendImpl(OXEL_PROC_ALARM_BUF_TYPE_T* pQueue)
{
    OXEL_HALT_IF_NULL(pQueue);
    ProcAlarmLock lock(pQueue->lockProcAl);
    const uint8_t idxRead = pQueue->procAlarmBufRead;
    if (idxRead == pQueue->procAlarmBufWrite) {
        pQueue->state.store(OXEL_PROC_ALARM_BUF_STATE_OPEN);
        oxel_logInfo("Process alarm queue empty");
        return OXEL_ERR_BUFF_GET;
    }
    const OXEL_PROC_ALARM_TYPE_T& entry = pQueue->procAlarm[idxRead];
    const IOD_STATUS_T resPnio =
        processSend(entry.pPnio, entry.api, entry.slot, entry.subslot, entry.usi, entry.lenData, entry.pData);
    const OXEL_STATUS_T res = oxel_pnioResToOxel(resPnio);
    pQueue->procAlarmBufRead = static_cast<uint8_t>((idxRead + 1) % pQueue->numEntries);
    // Only an alarm that went out is acknowledged. A failed one, or one
    // dropped for want of an AR, is discarded: waiting for its acknowledgement
    // would stop the queue for good.
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to send process alert");
        pQueue->state.store(OXEL_PROC_ALARM_BUF_STATE_OPEN);
    } else if (resPnio == IOD_OK_ALARM_DROPPED) {
        pQueue->state.store(OXEL_PROC_ALARM_BUF_STATE_OPEN);
    } else {
        pQueue->state.store(OXEL_PROC_ALARM_BUF_STATE_WTACK);
    }
    return res;
}

OXEL_STATUS_T oxel_pnioAlarmProcessQueueResetImpl(OXEL_PROC_ALARM_BUF_TYPE_T* pQueue)
{
    OXEL_HALT_IF_NULL(pQueue);
    // Under the lock as well: an add on another thread must not see half a reset.
    ProcAlarmLock lock(pQueue->lockProcAl);
    pQueue->procAlarmBufRead = 0;
    pQueue->procAlarmBufWrite = 0;
    pQueue->state.store(OXEL_PROC_ALARM_BUF_STATE_OPEN);
    return OXEL_OK;
}
