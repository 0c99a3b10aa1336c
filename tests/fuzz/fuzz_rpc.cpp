// libFuzzer target over the RPC reception: one stack instance on the
// framework with a fake Ethernet adapter, as in the unit tests; every input
// is one datagram handed to RPC_receive on one of the two RPC channels, with
// the peer's address set in the channel record as the socket poll would.
// Byte 0 steers: bit 0 the channel (34964 or 49152), bit 1 lets 600 ms pass
// first (timers and upkeep run: fragment repeats, idle removal, the armed
// ApplicationReady), bit 2 completes a delayed answer, bit 3 makes the
// device's own call (so responses meet a client session in state 3), bit 4
// arms an ApplicationReady, bits 5 and 6 put the handle the endpoint mapper
// handed out last where a lookup (bit 5) or a lookup-handle free (bit 6)
// carries it, as a client echoes it, bit 7 turns fragmentation off (a
// change of the setting starts from an empty session table, as the next
// start with the other setting would). The context manager's stand-in
// answers with as many bytes as the first two data bytes say (0xFFFF:
// later, kept). Answers go to a port nobody listens on.
#include "fuzz_stack.h"
#include "oxel_timer.h"
#include "pn_ctx.h"
#include "pn_rpc.h"
#include "pn_rpc_epm.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

PN_INSTANCE_T* gpPnio = nullptr;
std::atomic<OXEL_TIMESTAMP_T> gNow{1000};
AR_T gAr{};

OXEL_TIMESTAMP_T fakeNow()
{
    return gNow.load();
}

IOD_STATUS_T fuzzCb(PN_INSTANCE_T*, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T*)
{
    return (id == IOD_CB_NET_IP_SET_VERIFY) ? IOD_GEN_ERR : IOD_OK;
}

IOD_STATUS_T servHook(PN_INSTANCE_T*, uint8_t, RPC_SESSION_INFO_T* pSes, const uint8_t* pIn, uint16_t inLen,
                      uint8_t* pOut, uint16_t* pOutLen, ERROR_STATUS_T* pStatus)
{
    std::memset(pStatus, 0, sizeof(*pStatus));
    if (pOutLen == nullptr) {
        return IOD_OK;
    }
    const uint16_t want = (inLen >= 2) ? static_cast<uint16_t>((pIn[0] << 8) | pIn[1]) : 0;
    if (want == PN_LEN_SEND_NO_RESPONSE) {
        PN_rpcSesCtrlKeep(pSes, OXEL_TRUE);
        *pOutLen = want;
        return IOD_OK;
    }
    *pOutLen = static_cast<uint16_t>(want % 4200);
    // Within the answer area only; a length above it is answered with a FAULT.
    const uint16_t fill = (*pOutLen <= PN_cfg.sizeRpcFragMaxReqLen) ? *pOutLen : 0;
    std::memset(pOut, 0xA5, fill);
    return (inLen >= 3 && pIn[2] == 0xEE) ? IOD_ERROR_SET : IOD_OK;
}

IOD_STATUS_T applReadyHook(PN_INSTANCE_T* pPnio, AR_T*, uint16_t, uint16_t)
{
    // As the ApplicationReady does: one Control call to the peer of a session.
    for (unsigned i = 0; i < pPnio->pCfg->numRpcSessions; i++) {
        RPC_SESSION_INFO_T* p = &pPnio->rpc.pSessionsArray[i];
        if (p->used == OXEL_TRUE) {
            static const uint8_t block[32] = {0x01, 0x12, 0x00, 0x1C, 0x01, 0x00};
            return CM_testCallPeer(pPnio, p, &p->activityUUID, block, sizeof(block));
        }
    }
    return IOD_STATE_CONFLICT_ERR;
}

// Fragmentation on or off; a change ends every session first.
void fragSet(bool flgOn)
{
    const OXEL_BOOL_T on = flgOn ? OXEL_TRUE : OXEL_FALSE;
    if (gpPnio->pCfg->flgRpcFragSupport == on) {
        return;
    }
    for (unsigned i = 0; i < gpPnio->pCfg->numRpcSessions; i++) {
        RPC_SESSION_INFO_T* p = &gpPnio->rpc.pSessionsArray[i];
        if (p->used == OXEL_TRUE) {
            PN_rpcSesCtrlKeep(p, OXEL_FALSE);
            (void)RPC_removeSession(gpPnio, p);
        }
    }
    gpPnio->pCfg->flgRpcFragSupport = on;
}

// The endpoint mapper's current handle at ofs of the datagram, if it has one.
void epmHandleEcho(std::vector<uint8_t>& dgram, size_t ofs)
{
    const PN_RPC_EPM_SES_T& ses = gpPnio->rpcEpm.sessions[0];
    if (ses.used == OXEL_TRUE && dgram.size() >= ofs + PN_RPC_EPM_HANDLE_LEN) {
        std::memcpy(dgram.data() + ofs, ses.handle, PN_RPC_EPM_HANDLE_LEN);
    }
}

RPC_SESSION_INFO_T* usedSession(bool flgKept)
{
    for (unsigned i = 0; i < gpPnio->pCfg->numRpcSessions; i++) {
        RPC_SESSION_INFO_T* p = &gpPnio->rpc.pSessionsArray[i];
        if (p->used == OXEL_TRUE && (!flgKept || p->keep == OXEL_TRUE)) {
            return p;
        }
    }
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzFrameworkUp(fakeNow);
    gpPnio = fuzzStackNew(fuzzCb);
    CM_testServReqHookSet(servHook);
    IOD_testApplReadyHookSet(applReadyHook);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    if (size < 1 || size > 1500) {
        return 0;
    }
    const uint8_t ctl = pData[0];
    fragSet((ctl & 0x80) == 0);
    if ((ctl & 0x02) != 0) {
        gNow.fetch_add(600);
        oxel_timerRunSoft();
        PN_rpcLoop(gpPnio, gNow.load());
    }
    if ((ctl & 0x04) != 0) {
        if (RPC_SESSION_INFO_T* p = usedSession(true); p != nullptr) {
            PN_rpcSesCtrlKeep(p, OXEL_FALSE);
            (void)RPC_sendResponse(gpPnio, p, static_cast<uint16_t>(size * 3));
        }
    }
    if ((ctl & 0x08) != 0) {
        (void)applReadyHook(gpPnio, &gAr, 0, 0);
    }
    if ((ctl & 0x10) != 0) {
        RPC_setAppReadyData(gpPnio, &gAr, 0, 0);
    }
    OXEL_NET_CHAN_T* pChan = nullptr;
    if (OXEL_RES_ERR(PN_netChanPnioToOxel((ctl & 0x01) != 0 ? 1 : 0, &pChan))) {
        std::abort();
    }
    pChan->addr.remoteIp = 0x7F000001;
    pChan->addr.remotePort = 9;
    // An exact copy in a buffer record of its own: RPC_receive does not
    // release it, and a read past the datagram is caught by the sanitizer.
    std::vector<uint8_t> dgram(pData + 1, pData + size);
    if ((ctl & 0x20) != 0) {
        epmHandleEcho(dgram, PN_RPC_HDR_SIZE + offsetof(PN_RPC_EPM_REQ_T, rpcEntryHandleUuid));
    }
    if ((ctl & 0x40) != 0) {
        epmHandleEcho(dgram, PN_RPC_HDR_SIZE + PN_RPC_EPM_FREE_HANDLE_OFS);
    }
    OXEL_BUFFER_T buf{};
    buf.ptrData = dgram.data();
    buf.bufSize = static_cast<uint16_t>(dgram.size());
    buf.dataLen = static_cast<uint16_t>(dgram.size());
    RPC_receive(OXEL_NET_CB_NEW_DATA, pChan, &buf);
    return 0;
}
