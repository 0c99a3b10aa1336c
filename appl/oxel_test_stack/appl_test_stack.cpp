// A small application for the stack's end-to-end tests: it creates one stack
// instance on top of the framework, the way the application interface will,
// and turns on debug text so the dispatch of frames shows in the log.
//
// Until the context manager exists, its stand-in is scripted here for the
// RPC tests: the first two bytes of a PROFINET request's data are flags
// (bit 0: arm an ApplicationReady call to the requester, due 500 ms later),
// the rest of the data is the answer. A response to the device's call is
// reported on standard output.
#define OXEL_ID OXEL_ID_APPL
#include "oxel_includes.h"
#include "oxel_inst.h"
#include "oxel_pnio_firewall.h"
#include "pn_ctx.h"
#include "pn_oxel.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"
#include "pn_rpc.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t TEST_FLG_APPL_READY = 0x0001;

AR_T mAr{};
RPC_SESSION_INFO_T* mpCaller = nullptr;

IOD_STATUS_T scriptedServReq(PN_INSTANCE_T* pPnio, uint8_t serviceNum, RPC_SESSION_INFO_T* pSession,
                             const uint8_t* pInData, uint16_t inDataLen, uint8_t* pOutData, uint16_t* pOutDataLen,
                             ERROR_STATUS_T* pErrorStatus)
{
    std::memset(pErrorStatus, 0, sizeof(*pErrorStatus));
    if (pOutDataLen == nullptr) {
        std::printf("stack test application: response to the call, operation %u, %u bytes\n", serviceNum,
                    inDataLen);
        return IOD_OK;
    }
    uint16_t flags = 0;
    uint16_t len = 0;
    if (inDataLen >= 2) {
        flags = static_cast<uint16_t>((pInData[0] << 8) | pInData[1]);
        len = static_cast<uint16_t>(inDataLen - 2);
    }
    // An assembled request lies where the answer goes: move, not copy.
    if (len != 0) {
        std::memmove(pOutData, pInData + 2, len);
    }
    *pOutDataLen = len;
    if ((flags & TEST_FLG_APPL_READY) != 0) {
        mpCaller = pSession;
        RPC_setAppReadyData(pPnio, &mAr, 0, 0);
    }
    return IOD_OK;
}

// What the ApplicationReady sends: an IOXControlReq (0x0112, ApplicationReady).
IOD_STATUS_T scriptedApplReady(PN_INSTANCE_T* pPnio, AR_T*, uint16_t, uint16_t)
{
    if (mpCaller == nullptr) {
        return IOD_STATE_CONFLICT_ERR;
    }
    static const uint8_t block[32] = {0x01, 0x12, 0x00, 0x1C, 0x01, 0x00, 0x00, 0x00, 0xA1, 0xA2, 0xA3,
                                      0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE,
                                      0xAF, 0xB0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};
    const UUID_T obj = {{0x00, 0x00, 0xA0, 0xDE}, {0x97, 0x6C}, {0xD1, 0x11}, {0x82, 0x71, 0x00, 0x01, 0x00, 0x01, 0x00, 0x2A}};
    const IOD_STATUS_T res = CM_testCallPeer(pPnio, mpCaller, &obj, block, sizeof(block));
    std::printf("stack test application: application ready sent: %u\n", res);
    mpCaller = nullptr;
    return res;
}

} // namespace

OXEL_STATUS_T appl_init(void)
{
    return PN_oxelCmInitPre();
}

OXEL_STATUS_T appl_setup(void)
{
    CM_testServReqHookSet(scriptedServReq);
    IOD_testApplReadyHookSet(scriptedApplReady);
    OXEL_INSTANCE_LIST_T* pList = nullptr;
    OXEL_STATUS_T res = oxel_instListNew(&pList, OXEL_ID_PNIO);
    OXEL_PNIO_T* pHandle = nullptr;
    if (OXEL_RES_OK(res)) {
        res = oxel_pnioNew(&pHandle, 0, nullptr);
    }
    if (OXEL_RES_ERR(res)) {
        std::printf("stack test application: set-up failed: %x\n", res);
        return res;
    }
    oxel_logSetLevel(OXEL_DBG_ALL);
    std::printf("stack test application ready\n");
    return OXEL_OK;
}

void appl_loop(void) {}
