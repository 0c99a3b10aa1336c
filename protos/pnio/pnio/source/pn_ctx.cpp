#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <atomic>
#include <cstring>

#include "pn_ctx.h"
#include "pn_pnio.h"
#include "pn_rec.h"
#include "pn_rpc.h"
#include "pn_util.h"

namespace {

std::atomic<CM_SERV_REQ_HOOK_T> mpServReqHook{nullptr};
std::atomic<IOD_APPL_READY_HOOK_T> mpApplReadyHook{nullptr};
std::atomic<CM_ACT_MONITOR_HOOK_T> mpActMonitorHook{nullptr};

constexpr uint8_t ERR_DECODE_PNIO = 0x81;
constexpr uint8_t ERR_CODE1_CMRPC = 0x40;
constexpr uint8_t ERR_CODE2_OUT_OF_RESOURCES = 7;
// ErrorCode of the negative answer, by operation number.
constexpr uint8_t ERR_CODE_BY_OP[PN_RPC_SERV_ARR_SIZE] = {0xDB, 0xDC, 0xDE, 0xDF, 0xDD, 0xDE};

} // namespace

IOD_STATUS_T CM_init(PN_INSTANCE_T* pPnio)
{
    return RPC_init(pPnio);
}

IOD_STATUS_T CM_processServReqPDU(PN_INSTANCE_T* pPnio, uint8_t serviceNum, RPC_SESSION_INFO_T* pSessionId,
                                  const uint8_t* pInData, uint16_t inDataLen, uint8_t* pOutData,
                                  uint16_t* pOutDataLen, ERROR_STATUS_T* pErrorStatus)
{
    const CM_SERV_REQ_HOOK_T hook = mpServReqHook.load();
    if (hook != nullptr) {
        return hook(pPnio, serviceNum, pSessionId, pInData, inDataLen, pOutData, pOutDataLen, pErrorStatus);
    }
    std::memset(pErrorStatus, 0, sizeof(*pErrorStatus));
    if (pOutDataLen == nullptr || serviceNum >= PN_RPC_SERV_ARR_SIZE) {
        return IOD_OK;
    }
    *pOutDataLen = 0;
    // Reads need the record module, which starts after RPC.
    if ((serviceNum == PN_RPC_READ || serviceNum == PN_RPC_READIMPLICIT) && IOD_isStackInitialized(pPnio) == OXEL_TRUE) {
        const IOD_STATUS_T res = PN_recProcessRecRead(
            pPnio, std::span<const uint8_t>(pInData, inDataLen),
            std::span<uint8_t>(pOutData, pPnio->pCfg->sizeRpcFragMaxReqLen), pErrorStatus, pOutDataLen, pSessionId,
            (serviceNum == PN_RPC_READIMPLICIT) ? OXEL_TRUE : OXEL_FALSE);
        // An answer a finish call sent (or will send) owns the status now.
        if (*pOutDataLen == PN_LEN_SEND_NO_RESPONSE) {
            return IOD_OK;
        }
        if (res != IOD_OK) {
            return IOD_ERROR_SET;
        }
        std::memset(pErrorStatus, 0, sizeof(*pErrorStatus));
        return IOD_OK;
    }
    *pErrorStatus = {ERR_CODE_BY_OP[serviceNum], ERR_DECODE_PNIO, ERR_CODE1_CMRPC, ERR_CODE2_OUT_OF_RESOURCES};
    return IOD_ERROR_SET;
}

IOD_STATUS_T IOD_sendApplReady(PN_INSTANCE_T* pPnio, AR_T* pAR, uint16_t type, uint16_t plugHandle)
{
    const IOD_APPL_READY_HOOK_T hook = mpApplReadyHook.load();
    if (hook != nullptr) {
        return hook(pPnio, pAR, type, plugHandle);
    }
    return IOD_STATE_CONFLICT_ERR;
}

IOD_STATUS_T PN_ctxActMonitor(AR_T* pAr)
{
    const CM_ACT_MONITOR_HOOK_T hook = mpActMonitorHook.load();
    return (hook != nullptr) ? hook(pAr) : IOD_OK;
}

void CM_testActMonitorHookSet(CM_ACT_MONITOR_HOOK_T hook)
{
    mpActMonitorHook.store(hook);
}

void CM_testServReqHookSet(CM_SERV_REQ_HOOK_T hook)
{
    mpServReqHook.store(hook);
}

void IOD_testApplReadyHookSet(IOD_APPL_READY_HOOK_T hook)
{
    mpApplReadyHook.store(hook);
}

IOD_STATUS_T CM_testCallPeer(PN_INSTANCE_T* pPnio, const RPC_SESSION_INFO_T* pSesPeer, const UUID_T* pObjectID,
                             const uint8_t* pData, uint16_t len)
{
    RPC_SESSION_INFO_T* pClient = pPnio->rpc.PN_rpcVarSesClient;
    pClient->netChan = pSesPeer->netChan;
    pClient->pPdu[offsetof(PN_RPC_HDR_T, drep)] = pSesPeer->pPdu[offsetof(PN_RPC_HDR_T, drep)];
    pClient->netAddr = pSesPeer->netAddr;
    pClient->endian = pSesPeer->endian;
    PN_utilRandStream(pPnio, reinterpret_cast<uint8_t*>(&pClient->activityUUID), sizeof(UUID_T));
    return RPC_call(pPnio, pClient, pObjectID, PN_RPC_CONTROL, pData, len);
}
