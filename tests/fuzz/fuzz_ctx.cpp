// libFuzzer target over the context manager's dispatch (CM_processServReqPDU)
// with the real block parsers: one stack instance on the framework with the
// fake Ethernet adapter and the sample application's device model. Every
// input is the request data of one call (the input's bytes after byte 0) on
// a session of the stack's own table, whose answers go to a port nobody
// listens on; the answer (in the session's PDU or the answer area) is
// checked after each call. Byte 0 steers: bits 0-2 the operation (Connect,
// Release, Control, Write, the controller's answer to the device's own call,
// Read, ReadImplicit, Connect), bit 3 tears every relation down first, bit 4
// lets 3.5 s pass (timers and upkeep run: activity timeouts, the
// ApplicationReady call), bit 5 first sets up the relation the seeds name
// (ARUUID 10 11 .. 1F, session key 1) with a Connect of the sample's blocks,
// bit 6 has the application refuse the connect finish, bit 7 lets the
// answer to the device's call come from the relation's controller on the
// activity of its call.
#include "fuzz_stack.h"
#include "oxel_timer.h"
#include "pn_ctx.h"
#include "pn_rpc.h"

#include "../protos/pnio/pn_test_ar.h"
#include "../protos/pnio/pn_test_rec.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

PN_INSTANCE_T* gpPnio = nullptr;
std::atomic<OXEL_TIMESTAMP_T> gNow{1000};
bool gRefuseFinish = false;
uint32_t gSeq = 0;

OXEL_TIMESTAMP_T fakeNow()
{
    return gNow.load();
}

IOD_STATUS_T fuzzCb(PN_INSTANCE_T*, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T*)
{
    if (id == IOD_CB_NET_IP_SET_VERIFY || (id == IOD_CB_CONNECT_FINISH && gRefuseFinish)) {
        return IOD_GEN_ERR;
    }
    return IOD_OK;
}

// The table's first session, in use, on an activity of its own.
RPC_SESSION_INFO_T* session()
{
    RPC_SESSION_INFO_T* pSes = &gpPnio->rpc.pSessionsArray[0];
    if (pSes->used != OXEL_TRUE) {
        pSes->used = OXEL_TRUE;
        gpPnio->rpc.sessionCount++;
    }
    pSes->netChan = 1;
    pSes->netAddr.remoteIp = 0x7F000001;
    pSes->netAddr.remotePort = 9;
    pSes->sequenceNumber = ++gSeq;
    // Big-endian: the status sent stays in wire order in the PDU.
    pSes->endian = OXEL_ENDIAN_BIG;
    return pSes;
}

void call(uint8_t op, const uint8_t* pData, size_t len)
{
    RPC_SESSION_INFO_T* pSes = session();
    const std::span<uint8_t> pdu = PN_rpcSesPdu(gpPnio, pSes);
    ERROR_STATUS_T* pStatus = reinterpret_cast<ERROR_STATUS_T*>(pdu.data() + PN_RPC_NDR_OFF);
    uint16_t outLen = 0;
    (void)CM_processServReqPDU(gpPnio, op, pSes, pData, static_cast<uint16_t>(len), pdu.data() + PN_RPC_DATA_OFF,
                               &outLen, pStatus);
    // An answer given back fits the answer area; a refusal carries the service's ErrorCode.
    if (outLen != PN_LEN_SEND_NO_RESPONSE && outLen > gpPnio->pCfg->sizeRpcFragMaxReqLen) {
        std::abort();
    }
    static const uint8_t codes[6] = {0xDB, 0xDC, 0xDE, 0xDF, 0xDD, 0xDE};
    if (outLen != PN_LEN_SEND_NO_RESPONSE && pStatus->errorCode != 0 && op < 6 && pStatus->errorCode != codes[op]) {
        std::abort();
    }
    if (op == PN_RPC_CONNECT && pStatus->errorCode != 0 && pStatus->errorCode != 0xDB) {
        std::abort();
    }
    if (pSes->keep != OXEL_TRUE && pSes->used == OXEL_TRUE) {
        (void)RPC_removeSession(gpPnio, pSes);
    }
}

// The answer to the device's own call, as RPC hands it over.
void answer(const uint8_t* pData, size_t len, bool fromItsCall)
{
    RPC_SESSION_INFO_T* pClient = gpPnio->rpc.PN_rpcVarSesClient;
    AR_T* pAR = &gpPnio->ar.pAr[0];
    if (fromItsCall) {
        pClient->rspActivityUUID = gpPnio->ctx.pApplReadyCall[0].activityUUID;
        pClient->netAddr = pAR->rpcPeer.netAddr;
    } else {
        std::memset(&pClient->rspActivityUUID, 0x33, sizeof(UUID_T));
    }
    (void)CM_processServReqPDU(gpPnio, PN_RPC_CONTROL, pClient, pData, static_cast<uint16_t>(len), nullptr, nullptr,
                               reinterpret_cast<ERROR_STATUS_T*>(pClient->pPdu + PN_RPC_NDR_OFF));
}

void connectFixed()
{
    PnArReq ar;
    ar.uuidFirst = 0x10;
    const PnBytes blocks = pnTestCat({pnTestArBlock(ar), pnTestIocrBlock(pnTestIocrInput()),
                                      pnTestIocrBlock(pnTestIocrOutput()), recTestExpectedSample(0x30)});
    call(PN_RPC_CONNECT, blocks.data(), blocks.size());
}

void teardown()
{
    AR_deleteAll(gpPnio, 0);
    PN_arDeleteARLoop(gpPnio);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzFrameworkUp(fakeNow);
    gpPnio = fuzzStackNew(fuzzCb);
    if (!recTestSampleModel(gpPnio)) {
        std::abort();
    }
    connectFixed();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    if (size < 1 || size > 1500) {
        return 0;
    }
    const uint8_t ctl = pData[0];
    gRefuseFinish = (ctl & 0x40) != 0;
    if ((ctl & 0x08) != 0) {
        teardown();
    }
    if ((ctl & 0x20) != 0 && AR_findAR(gpPnio, pnTestArUuid(0x10).data()) == nullptr) {
        teardown();
        const bool refuse = gRefuseFinish;
        gRefuseFinish = false;
        connectFixed();
        gRefuseFinish = refuse;
    }
    if ((ctl & 0x10) != 0) {
        gNow.fetch_add(3500);
        oxel_timerRunSoft();
        PN_rpcLoop(gpPnio, gNow.load());
        PN_arDeleteARLoop(gpPnio);
    }
    static const uint8_t ops[8] = {PN_RPC_CONNECT, PN_RPC_RELEASE, PN_RPC_CONTROL, PN_RPC_WRITE,
                                   0xFF,           PN_RPC_READ,    PN_RPC_READIMPLICIT, PN_RPC_CONNECT};
    const uint8_t op = ops[ctl & 7];
    // The request lies in a buffer of its own size, so a read past it is seen.
    std::vector<uint8_t> req(pData + 1, pData + size);
    if (op == 0xFF) {
        answer(req.data(), req.size(), (ctl & 0x80) != 0);
    } else {
        call(op, req.data(), req.size());
    }
    // Every way out of a Connect leaves the walk idle.
    const PN_INSTANCE_CTX_CONN_REQ_T& cr = gpPnio->ctx.connReq;
    if (cr.state != PN_CTX_CONN_REQ_STATE_INIT || cr.pSession != nullptr) {
        std::abort();
    }
    return 0;
}
