// libFuzzer target over the alarm reception into the protocol machines: the
// sample's relation with an alarm endpoint is open and application-ready on
// a stopped clock (only this target fires the retransmission timers), the
// frames the device sends are taken by the fake adapter. An input is a
// control byte and then RTA frames (behind their FrameID), each preceded by
// a length byte and a byte whose bit 0 picks the high priority. Control:
// bit 0 the device sends a notification of each priority first, bit 1 a
// channel diagnosis with alarm is added, bit 2 the application keeps every
// notification it gets (acknowledging it after the frames), bit 3 the
// retransmission timers expire after each frame. A relation the machines
// ended is torn down and opened again; no buffer is lost or gained, and
// every state stays one of its machine's.
#include "pn_includes.h"
#include "pn_alarm.h"
#include "pn_ar.h"
#include "pn_diag.h"
#include "pn_io.h"
#include "pn_iocr.h"
#include "pn_lmpm.h"

#include "../protos/pnio/pn_test_ar.h"
#include "fuzz_stack.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

PN_INSTANCE_T* gpPnio = nullptr;
AR_T* gpAR = nullptr;
unsigned gPoolFree = 0;
bool gKeep = false;

IOD_STATUS_T fuzzCb(PN_INSTANCE_T*, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T*)
{
    return (id == IOD_CB_ALARM_NOTIFY && gKeep) ? IOD_GEN_ERR : IOD_OK;
}

void arOpen()
{
    gpAR = fuzzArOpen(gpPnio, false);
    gpAR->flgAppReady = OXEL_TRUE;
}

void statesValid(const PN_ALARM_EP_T& ep)
{
    for (unsigned p = 0; p < PN_ALARM_PRIO_MAX; p++) {
        require(ep.apmx[p].apmsState <= PN_ALARM_APMS_STATE_WTACK);
        require(ep.apmx[p].apmrState <= PN_ALARM_APMR_STATE_WCNF);
        require(ep.alpmx[p].alpmiState <= PN_ALARM_ALPMI_STATE_WACK);
        require(ep.alpmx[p].alpmrState <= PN_ALARM_ALPMR_STATE_WTACK);
        require(ep.apmx[p].sendSeqCount <= PN_ALARM_APMX_SEQ_MASK || ep.apmx[p].sendSeqCount == PN_ALARM_APMX_SEQ_INIT);
        require(ep.alpmx[p].alpmiSequenceNumber <= PN_ALARM_ALPMX_SEQ_MASK);
        require(ep.alpmx[p].alarmNotify.pUserData == nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzProcessInit();
    gpPnio = fuzzExpStackUp(fuzzCb);
    arOpen();
    (void)PnTestEth::sent();
    gPoolFree = pnTestPoolFree();
    oxel_logSetLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    if (size < 1 || size > 4000) {
        return 0;
    }
    const uint8_t ctl = pData[0];
    gKeep = (ctl & 4) != 0;
    PN_ALARM_EP_T* pEp = gpAR->pAlarmEP;
    require(pEp != nullptr);
    if ((ctl & 1) != 0) {
        OXEL_LOCK_GUARD_T guard(pEp->pMtx);
        const uint8_t user[3] = {1, 2, 3};
        for (uint32_t prio = 0; prio < PN_ALARM_PRIO_MAX; prio++) {
            PN_ALARM_NOTIFY_T n{};
            n.alarmType = 2;
            n.slot = 1;
            n.subSlot = 1;
            n.userDataLen = sizeof(user);
            n.pUserData = user;
            (void)PN_alarmSendNotify(gpAR, prio, &n, nullptr);
        }
    }
    int32_t hdl = -1;
    if ((ctl & 2) != 0) {
        hdl = PN_diagChanDiagAdd(gpPnio, 0, 1, 1, 1, 0x11, OXEL_FALSE, OXEL_FALSE, OXEL_TRUE);
    }
    size_t pos = 1;
    while (pos + 2 <= size) {
        const size_t len = pData[pos];
        const bool high = (pData[pos + 1] & 1) != 0;
        pos += 2;
        const size_t take = (len < size - pos) ? len : size - pos;
        // An exact copy: reads past the frame are caught by the sanitizer.
        const std::vector<uint8_t> frame(pData + pos, pData + pos + take);
        pos += take;
        (void)PN_alarmRecv(gpPnio, frame.data(), static_cast<uint32_t>(frame.size()),
                           high ? PN_ALARM_FRAME_ID_HIGH : PN_ALARM_FRAME_ID_LOW, gpAR->cmInitiatorMAC);
        if ((ctl & 8) != 0 && gpAR->pAlarmEP != nullptr) {
            for (PN_ALARM_APMX_T& apmx : gpAR->pAlarmEP->apmx) {
                pnTestFire(apmx.pTmrApms);
            }
        }
        (void)PnTestEth::sent();
        if (gpAR->pAlarmEP == nullptr) {
            break;
        }
    }
    // The application's late acknowledgements.
    if (gKeep && gpAR->pAlarmEP != nullptr) {
        OXEL_LOCK_GUARD_T guard(pEp->pMtx);
        for (uint32_t prio = 0; prio < PN_ALARM_PRIO_MAX; prio++) {
            const PN_ALARM_NOTIFY_T n = pEp->alpmx[prio].alarmNotify;
            const ERROR_STATUS_T ok{};
            (void)PN_alarmSendNotifyAck(gpAR, prio, &n, &ok);
        }
    }
    if (hdl >= 0) {
        (void)PN_diagChanDiagRemove(gpPnio, static_cast<uint16_t>(hdl), OXEL_FALSE);
    }
    (void)PnTestEth::sent();
    statesValid(*pEp);
    // A relation the machines ended goes, its endpoint's buffers with it; a
    // new one is opened. Otherwise it is closed and opened again, so every
    // input starts from a fresh endpoint.
    if (gpAR->deleteFlag != OXEL_TRUE) {
        AR_deleteAR(gpPnio, gpAR, ERR_CODE2_AR_RELEASE_IND_RECEIVED, 1);
    }
    PN_arDeleteARLoop(gpPnio);
    (void)PnTestEth::sent();
    require(gpAR->pPnio == nullptr);
    PN_diagClearSubSlot(gpPnio, 0, 1, 1);
    require(pnTestPoolFree() == gPoolFree + PN_ALARM_EP_BUF_NUM);
    arOpen();
    require(pnTestPoolFree() == gPoolFree);
    return 0;
}
