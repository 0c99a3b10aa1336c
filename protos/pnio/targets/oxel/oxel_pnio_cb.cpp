// Adapter between the stack callback and the application callback.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <cstring>

#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "pn_alarm.h"
#include "pn_oxel.h"
#include "pn_pnio.h"

// Elements are copied unchanged, whatever member the raiser filled.
static_assert(sizeof(OXEL_PNIO_CB_DATA_ELEM_T) == sizeof(IOD_CALLBACK_DATA_T));
static_assert(OXEL_PNIO_CB_DATA_CNT == IOD_CALLBACK_DATA_CNT);
// The connect's PNIO status reaches the application as it is, and a refusal
// the application writes into it reaches the answer.
static_assert(sizeof(OXEL_PNIO_STATUS_T) == sizeof(ERROR_STATUS_T) &&
              offsetof(OXEL_PNIO_STATUS_T, code2) == offsetof(ERROR_STATUS_T, errorCode2));

namespace {

using OXEL_PNIO_FUNC_WRAP_T = IOD_STATUS_T (*)(PN_INSTANCE_T*, IOD_CALLBACK_ID_T, IOD_CALLBACK_T*);

struct OXEL_PNIO_FUNC_CB_ID_ENTRY_T {
    IOD_CALLBACK_ID_T id;
    OXEL_PNIO_FUNC_WRAP_T pFunc;
};

IOD_STATUS_T callAppl(PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T idCb, OXEL_PNIO_CB_DATA_T* pData)
{
    const OXEL_PNIO_FUNC_CB_T cb = pPnio->oxel.oxel_pnioCb;
    if (cb == nullptr) {
        return IOD_OK;
    }
    return oxel_pnioResToPnio(cb(pPnio->oxel.pInstOxelPnio, static_cast<OXEL_PNIO_CB_ID_T>(idCb), pData));
}

// Passes the elements 0 to cnt - 1 of the stack's data; a missing stack
// record leaves them zero rather than reading through NULL.
IOD_STATUS_T copyAndCall(PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T idCb, const IOD_CALLBACK_T* pDataCb, unsigned cnt)
{
    OXEL_PNIO_CB_DATA_T data;
    memset(&data, 0, sizeof(data));
    if (pDataCb != nullptr) {
        memcpy(data.data, pDataCb->data, cnt * sizeof(data.data[0]));
    }
    return callAppl(pPnio, idCb, &data);
}

// Passes the elements 0 to cnt - 1 of the stack's data with element idxAr
// replaced by the AR's id; the elements in maskSkip are not passed. Without
// an AR the application is not called with a made-up id (IOD_NULLPTR_ERR),
// unless the event allows none (arOptional: id 0).
IOD_STATUS_T arAndCall(PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T idCb, const IOD_CALLBACK_T* pDataCb, unsigned idxAr,
                       unsigned cnt, bool arOptional = false, uint32_t maskSkip = 0)
{
    const AR_T* pAR = (pDataCb != nullptr) ? pDataCb->data[idxAr].pAR : nullptr;
    if (pAR == nullptr && !arOptional) {
        oxel_logErr("callback event %u without AR", static_cast<unsigned>(idCb));
        return IOD_NULLPTR_ERR;
    }
    OXEL_PNIO_CB_DATA_T data;
    memset(&data, 0, sizeof(data));
    if (pDataCb != nullptr) {
        memcpy(data.data, pDataCb->data, cnt * sizeof(data.data[0]));
    }
    for (unsigned i = 0; i < cnt; i++) {
        if ((maskSkip & (1u << i)) != 0) {
            memset(&data.data[i], 0, sizeof(data.data[i]));
        }
    }
    memset(&data.data[idxAr], 0, sizeof(data.data[idxAr]));
    data.data[idxAr].idAr = (pAR != nullptr) ? static_cast<OXEL_PNIO_AR_ID_T>(pAR->id) : 0;
    return callAppl(pPnio, idCb, &data);
}

// The AR's id and the priority, as both alarm records' events pass them;
// false without AR or record, and the application is not called.
bool alarmHead(IOD_CALLBACK_ID_T idCb, const IOD_CALLBACK_T* pDataCb, const void* pRec, OXEL_PNIO_CB_DATA_T* pData)
{
    if (pDataCb == nullptr || pDataCb->data[0].pAR == nullptr || pRec == nullptr) {
        oxel_logErr("callback event %u without AR", static_cast<unsigned>(idCb));
        return false;
    }
    memset(pData, 0, sizeof(*pData));
    pData->data[0].idAr = static_cast<OXEL_PNIO_AR_ID_T>(pDataCb->data[0].pAR->id);
    pData->data[1].u16 = static_cast<uint16_t>(pDataCb->data[1].u32);
    return true;
}

} // namespace

IOD_STATUS_T oxel_pnioCbAlarmAckTimeout(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return arAndCall(p, id, d, 0, 2); }

// The alarm records are copied field by field into the application's own,
// on this stack: the pointers passed are valid only during the call.
IOD_STATUS_T oxel_pnioCbAlarmNotifyAck(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d)
{
    const PN_ALARM_NOTIFY_ACK_T* pAck = (d != nullptr) ? d->data[2].pAlarmNotifyAck : nullptr;
    OXEL_PNIO_CB_DATA_T data;
    if (!alarmHead(id, d, pAck, &data)) {
        return IOD_NULLPTR_ERR;
    }
    OXEL_PNIO_ALARM_NOTIFY_ACK_T ack{};
    ack.typeAlarm = pAck->alarmType;
    ack.idApi = pAck->api;
    ack.idSlot = pAck->slot;
    ack.idSubslot = pAck->subSlot;
    ack.specAlarm = pAck->alarmSpec;
    ack.nrSeq = pAck->seqNr;
    ack.status = {pAck->pnioStatus.errorCode, pAck->pnioStatus.errorDecode, pAck->pnioStatus.errorCode1,
                  pAck->pnioStatus.errorCode2};
    data.data[2].pAlarmNotifyAck = &ack;
    return callAppl(p, id, &data);
}

IOD_STATUS_T oxel_pnioCbAlarmNotify(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d)
{
    const PN_ALARM_NOTIFY_T* pN = (d != nullptr) ? d->data[2].pAlarmNotify : nullptr;
    OXEL_PNIO_CB_DATA_T data;
    if (!alarmHead(id, d, pN, &data)) {
        return IOD_NULLPTR_ERR;
    }
    OXEL_PNIO_ALARM_NOTIFY_T n{};
    n.typeAlarm = pN->alarmType;
    n.idApi = pN->api;
    n.idSlot = pN->slot;
    n.idSubslot = pN->subSlot;
    n.idMod = pN->modId;
    n.idSubmod = pN->subModId;
    n.specAlarm = pN->alarmSpec;
    n.nrSeq = pN->seqNr;
    data.data[2].pAlarmNotify = &n;
    data.data[3].u32 = pN->userDataLen;
    data.data[4].pCu8 = pN->pUserData;
    return callAppl(p, id, &data);
}
IOD_STATUS_T oxel_pnioCbApplReady(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return arAndCall(p, id, d, 0, 1); }
IOD_STATUS_T oxel_pnioCbBlink(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return copyAndCall(p, id, d, 2); }
IOD_STATUS_T oxel_pnioCbConnectFinish(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return arAndCall(p, id, d, 0, 2); }
IOD_STATUS_T oxel_pnioCbConnectRequest(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return copyAndCall(p, id, d, 0); }
IOD_STATUS_T oxel_pnioCbConnectRequestExpStart(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return arAndCall(p, id, d, 0, 1); }
IOD_STATUS_T oxel_pnioCbEndOfParam(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return arAndCall(p, id, d, 0, 1); }
IOD_STATUS_T oxel_pnioCbEndOfParamPlug(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return arAndCall(p, id, d, 0, 2); }
IOD_STATUS_T oxel_pnioCbExpSubmod(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return arAndCall(p, id, d, 0, 7); }
IOD_STATUS_T oxel_pnioCbFactoryReset(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return copyAndCall(p, id, d, 0); }
IOD_STATUS_T oxel_pnioCbIoDataTimeout(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return copyAndCall(p, id, d, 0); }
IOD_STATUS_T oxel_pnioCbNetIpSet(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return copyAndCall(p, id, d, 5); }
IOD_STATUS_T oxel_pnioCbNewAr(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return arAndCall(p, id, d, 0, 1); }

// New cyclic data, on the receive thread with the output endpoint's lock
// held: nothing reaches the application while it has cyclic callbacks off;
// otherwise it gets the frame ID, the data length and a copy of the data,
// valid during the call.
IOD_STATUS_T oxel_pnioCbNewIoData(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d)
{
    if (p->oxel.varFlgCyclic.load() != OXEL_TRUE) {
        return IOD_OK;
    }
    IO_EP_T* pEp = (d != nullptr) ? d->data[1].pIoEp : nullptr;
    uint16_t idFrame = 0;
    uint16_t len = 0;
    IOD_STATUS_T res = PN_lmpmEpIdGet(&idFrame, pEp);
    if (res == IOD_OK) {
        res = PN_lmpmEpDataLenGet(&len, pEp);
    }
    if (res != IOD_OK) {
        return res;
    }
    OXEL_BUFFER_T* pBuf = nullptr;
    if (OXEL_RES_ERR(oxel_queuePoolGetBuf(&pBuf, oxel_miEthMtuGet(), OXEL_ID_PNIO)) || pBuf == nullptr) {
        oxel_logErr("failed to get buffer for cyclic data");
        return IOD_GEN_ERR;
    }
    if (pBuf->bufSize < len) {
        oxel_logErr("buffer too small for cyclic data");
        (void)oxel_queueReleaseBuf(&pBuf);
        return IOD_GEN_ERR;
    }
    res = CD_getData(pEp, 0, pBuf->ptrData, len);
    if (res == IOD_OK) {
        OXEL_PNIO_CB_DATA_T data;
        memset(&data, 0, sizeof(data));
        data.data[0].u16 = idFrame;
        data.data[1].u16 = len;
        data.data[2].pU8 = pBuf->ptrData;
        res = callAppl(p, id, &data);
    }
    (void)oxel_queueReleaseBuf(&pBuf);
    return res;
}

IOD_STATUS_T oxel_pnioCbPlugReady(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return arAndCall(p, id, d, 0, 1); }
// A read without AR passes id 0; elements 0 and 6 are not passed.
IOD_STATUS_T oxel_pnioCbReadRecord(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return arAndCall(p, id, d, 1, 10, true, (1u << 0) | (1u << 6)); }
IOD_STATUS_T oxel_pnioCbReleaseAr(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return arAndCall(p, id, d, 0, 1); }
IOD_STATUS_T oxel_pnioCbResetToFactory(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return copyAndCall(p, id, d, 1); }
IOD_STATUS_T oxel_pnioCbStationName(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return copyAndCall(p, id, d, 3); }
IOD_STATUS_T oxel_pnioCbWriteRecord(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return arAndCall(p, id, d, 1, 11, false, 1u << 0); }

IOD_STATUS_T oxel_pnioCbInit(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T*)
{
    return callAppl(p, id, nullptr);
}

IOD_STATUS_T oxel_pnioCbLldpUpdate(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return copyAndCall(p, id, d, 1); }
IOD_STATUS_T oxel_pnioCbConnReqExpFinish(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return arAndCall(p, id, d, 0, 1); }
IOD_STATUS_T oxel_pnioCbStationNameVerify(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return copyAndCall(p, id, d, 3); }
// The "from DCP" element is not passed on.
IOD_STATUS_T oxel_pnioCbNetIpSetVerify(PN_INSTANCE_T* p, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* d) { return copyAndCall(p, id, d, 4); }

namespace {

constexpr OXEL_PNIO_FUNC_CB_ID_ENTRY_T oxel_pnioTblCb[] = {
    {IOD_CB_ALARM_ACK_TIMEOUT, oxel_pnioCbAlarmAckTimeout},
    {IOD_CB_ALARM_NOTIFY_ACK, oxel_pnioCbAlarmNotifyAck},
    {IOD_CB_ALARM_NOTIFY, oxel_pnioCbAlarmNotify},
    {IOD_CB_APPL_READY, oxel_pnioCbApplReady},
    {IOD_CB_BLINK, oxel_pnioCbBlink},
    {IOD_CB_CONNECT_FINISH, oxel_pnioCbConnectFinish},
    {IOD_CB_CONNECT_REQUEST, oxel_pnioCbConnectRequest},
    {IOD_CB_CONNECT_REQUEST_EXP_START, oxel_pnioCbConnectRequestExpStart},
    {IOD_CB_END_OF_PARAM, oxel_pnioCbEndOfParam},
    {IOD_CB_END_OF_PARAM_PLUG, oxel_pnioCbEndOfParamPlug},
    {IOD_CB_EXP_SUBMOD, oxel_pnioCbExpSubmod},
    {IOD_CB_FACTORY_RESET, oxel_pnioCbFactoryReset},
    {IOD_CB_IO_DATA_TIMEOUT, oxel_pnioCbIoDataTimeout},
    {IOD_CB_NET_IP_SET, oxel_pnioCbNetIpSet},
    {IOD_CB_NEW_AR, oxel_pnioCbNewAr},
    {IOD_CB_NEW_IO_DATA, oxel_pnioCbNewIoData},
    {IOD_CB_PLUG_READY, oxel_pnioCbPlugReady},
    {IOD_CB_READ_RECORD, oxel_pnioCbReadRecord},
    {IOD_CB_RELEASE_AR, oxel_pnioCbReleaseAr},
    {IOD_CB_RESET_TO_FACTORY, oxel_pnioCbResetToFactory},
    {IOD_CB_STATION_NAME, oxel_pnioCbStationName},
    {IOD_CB_WRITE_RECORD, oxel_pnioCbWriteRecord},
    {IOD_CB_INIT, oxel_pnioCbInit},
    {IOD_CB_LLDP_UPDATE, oxel_pnioCbLldpUpdate},
    {IOD_CB_CONNECT_REQUEST_EXP_FINISH, oxel_pnioCbConnReqExpFinish},
    {IOD_CB_STATION_NAME_VERIFY, oxel_pnioCbStationNameVerify},
    {IOD_CB_NET_IP_SET_VERIFY, oxel_pnioCbNetIpSetVerify},
};
static_assert(sizeof(oxel_pnioTblCb) / sizeof(oxel_pnioTblCb[0]) == 27);

} // namespace

IOD_STATUS_T oxel_pnioCbWrap(PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T idCb, IOD_CALLBACK_T* pDataCb)
{
    if (pPnio == nullptr) {
        return IOD_NULLPTR_ERR;
    }
    for (const OXEL_PNIO_FUNC_CB_ID_ENTRY_T& e : oxel_pnioTblCb) {
        if (e.id == idCb) {
            return e.pFunc(pPnio, idCb, pDataCb);
        }
    }
    return IOD_NOT_FOUND;
}
