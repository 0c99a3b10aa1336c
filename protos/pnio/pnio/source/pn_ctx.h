// Context manager: stand-in until the module is built. Its start-up opens
// RPC; a Read or ReadImplicit goes to the record read service once the
// stack has started; the rest of the service dispatch and the
// ApplicationReady call answer as test hooks choose, so RPC can be driven
// through them.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;
struct RPC_SESSION_INFO_T;
struct AR_T;

struct PN_INSTANCE_CTX_T {
    uint32_t reserved;
};

IOD_STATUS_T CM_init(PN_INSTANCE_T* pPnio);

// A PROFINET request (operations 0 to 5) or, with pOutData and pOutDataLen
// NULL, the response to the device's own client call (pSessionId is then the
// client session: its netAddr is the response's source, its
// rspActivityUUID the response's activity). *pOutDataLen receives the answer
// data length, or PN_LEN_SEND_NO_RESPONSE when RPC_sendResponse answers
// later. Note: an assembled (fragmented) request lies in the session buffer,
// where the answer is built too.
IOD_STATUS_T CM_processServReqPDU(PN_INSTANCE_T* pPnio, uint8_t serviceNum, RPC_SESSION_INFO_T* pSessionId,
                                  const uint8_t* pInData, uint16_t inDataLen, uint8_t* pOutData,
                                  uint16_t* pOutDataLen, ERROR_STATUS_T* pErrorStatus);

// (Re)arms the activity timer of a device-access AR after one of its
// records was answered: nothing to arm until the connect is built.
IOD_STATUS_T PN_ctxActMonitor(AR_T* pAr);

// Sends the ApplicationReady (type 0) or plug ready (type 1) request of an AR.
IOD_STATUS_T IOD_sendApplReady(PN_INSTANCE_T* pPnio, AR_T* pAR, uint16_t type, uint16_t plugHandle);

// Test hooks of the stand-ins: when set, the call is handed to the hook.
// Without one, a request other than a read is refused (ErrorDecode 0x81,
// ErrorCode1 0x40, ErrorCode2 7: no resources), a response is taken, an
// ApplicationReady finds no relation waiting for it, and an activity timer
// is not armed.
using CM_SERV_REQ_HOOK_T = IOD_STATUS_T (*)(PN_INSTANCE_T* pPnio, uint8_t serviceNum, RPC_SESSION_INFO_T* pSessionId,
                                            const uint8_t* pInData, uint16_t inDataLen, uint8_t* pOutData,
                                            uint16_t* pOutDataLen, ERROR_STATUS_T* pErrorStatus);
using IOD_APPL_READY_HOOK_T = IOD_STATUS_T (*)(PN_INSTANCE_T* pPnio, AR_T* pAR, uint16_t type, uint16_t plugHandle);
using CM_ACT_MONITOR_HOOK_T = IOD_STATUS_T (*)(AR_T* pAr);
void CM_testServReqHookSet(CM_SERV_REQ_HOOK_T hook);
void CM_testActMonitorHookSet(CM_ACT_MONITOR_HOOK_T hook);
void IOD_testApplReadyHookSet(IOD_APPL_READY_HOOK_T hook);

// What IOD_sendApplReady does on the wire, for the hooks: the client session
// takes the peer of pSesPeer (channel, data representation, addresses, byte
// order) and a new random activity, then one Control call carries pData.
IOD_STATUS_T CM_testCallPeer(PN_INSTANCE_T* pPnio, const RPC_SESSION_INFO_T* pSesPeer, const UUID_T* pObjectID,
                             const uint8_t* pData, uint16_t len);
