// libFuzzer target over the cyclic acceptance and take-over and the
// reception of RTA frames. A relation with the sample's two CRs and an
// alarm endpoint is open and its output endpoint active (on a stopped
// clock: no timer runs on its own). Each input is a frame from its
// EtherType on, behind the device's MAC and the controller's (or another)
// MAC; it goes through the receive thread's path, then, when it was not
// taken there, through the main loop's; its bytes are also offered to the
// alarm reception directly. The first byte chooses: bit 0 another source
// MAC, bit 1 the watchdog expires afterwards, bit 2 high priority for the
// direct alarm reception. No buffer may be lost or gained, and a relation
// ended by its watchdog or by the alarm machines is torn down and opened
// again.
#include "pn_includes.h"
#include "pn_alarm.h"
#include "pn_ar.h"
#include "pn_crt.h"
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
const uint8_t kOtherMac[6] = {0x00, 0x0E, 0xCF, 0x09, 0x09, 0x09};

IO_EP_T* endpoint(uint32_t type)
{
    IO_EP_T* p = nullptr;
    require(PN_arGetEpByType(gpPnio, gpAR, type, &p) == IOD_OK);
    return p;
}

// The relation as a Connect leaves it, its cyclic data started.
void arOpen()
{
    std::vector<uint8_t> res(64);
    ERROR_STATUS_T st = {};
    uint16_t len = 0;
    gpAR = nullptr;
    require(AR_processArBlock(gpPnio, pnTestArBlock({}), res, &st, &len, &gpAR) == IOD_OK && gpAR != nullptr);
    gpAR->state = CMDEV_W_PIND;
    require(PD_processExpSubModBlock(gpPnio, gpAR, pnTestExpBlock(pnTestExpSample()), &st) == IOD_OK);
    for (const PnIocrReq& q : {pnTestIocrInput(), pnTestIocrOutput()}) {
        require(IO_processIOCRBlock(gpPnio, gpAR, pnTestIocrBlock(q), res, &st, &len) == IOD_OK);
    }
    require(PN_alarmOpenEp(gpPnio, gpAR, gpAR->cmInitiatorMAC, pnTestAlarmCrBlock(), &len, res, &st) == IOD_OK);
    require(oxel_targetTimerStop(endpoint(IO_CR_TYPE_INPUT)->pTmr) == OXEL_OK);
    IO_startCyclicComm(gpAR);
    // As the answer to the ApplicationReady leaves it: the watchdog runs.
    IO_startWatchdogs(gpAR);
}

// The relation was ended: it is torn down, both cyclic endpoints' and the
// alarm endpoint's buffers are back, and a new one is opened.
void reopen()
{
    PN_arDeleteARLoop(gpPnio);
    require(gpAR->pPnio == nullptr && !pnTestAnyBinding(gpPnio));
    (void)PnTestEth::sent();
    require(pnTestPoolFree() == gPoolFree + CRT_EP_MAX * CRT_EP_BUF_NUM + PN_ALARM_EP_BUF_NUM);
    arOpen();
}

void setUp()
{
    gpPnio = fuzzExpStackUp(fuzzCbOk);
    arOpen();
    (void)PnTestEth::sent();
    gPoolFree = pnTestPoolFree();
    oxel_logSetLevel(0);
}

// One expiry of the watchdog, as the timer thread runs it.
void watchdogExpires()
{
    OXEL_TIMER_T* pTmr = endpoint(IO_CR_TYPE_OUTPUT)->pTmr;
    pnTestFire(pTmr);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzProcessInit();
    setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    if (size < 1 || size > 1500) {
        return 0;
    }
    const uint8_t flags = pData[0];
    const std::vector<uint8_t> rest(pData + 1, pData + size);

    OXEL_BUFFER_T* pBuf = nullptr;
    require(oxel_ethGetNetBuf(&pBuf) == OXEL_OK);
    std::vector<uint8_t> frame(PnTestEth::kMac, PnTestEth::kMac + 6);
    const uint8_t* pSrc = ((flags & 1) != 0) ? kOtherMac : kPnTestCtrlMac.data();
    frame.insert(frame.end(), pSrc, pSrc + 6);
    frame.insert(frame.end(), rest.begin(), rest.end());
    if (frame.size() > pBuf->bufSize) {
        frame.resize(pBuf->bufSize);
    }
    memcpy(pBuf->ptrData, frame.data(), frame.size());
    pBuf->dataLen = static_cast<uint16_t>(frame.size());
    if (LM_handleCyclic(gpPnio, &pBuf) != IOD_OK) {
        // Not for the receive thread: the main loop's path, which releases nothing itself.
        (void)LM_handleNonCyclic(gpPnio, pBuf);
    }
    require(pBuf != nullptr);
    (void)oxel_queueReleaseBuf(&pBuf);

    // An exact copy: reads past the input are caught by the sanitizer.
    (void)PN_alarmRecv(gpPnio, rest.data(), static_cast<uint32_t>(rest.size()),
                       ((flags & 4) != 0) ? PN_FRAME_ID_ALARM_HIGH : PN_FRAME_ID_ALARM_LOW, pSrc);

    // A faulty DATA PDU makes the alarm machines end the relation.
    if (gpAR->deleteFlag == OXEL_TRUE) {
        reopen();
        (void)PnTestEth::sent();
        require(pnTestPoolFree() == gPoolFree);
        return 0;
    }
    IO_EP_T* pOut = endpoint(IO_CR_TYPE_OUTPUT);
    uint8_t data[64];
    uint8_t iops = 0;
    (void)IOD_GetOutputData(gpPnio, 0, 2, 1, data, sizeof(data), &iops);
    if ((flags & 2) != 0) {
        watchdogExpires();
        require(pOut->base.state == IOD_EP_TIMEOUT);
        require(gpAR->deleteFlag == OXEL_TRUE);
        reopen();
    }
    (void)PnTestEth::sent();
    require(pOut->base.state == IOD_EP_ACTIVE || pOut->base.state == IOD_EP_TIMEOUT);
    require(pnTestPoolFree() == gPoolFree);
    return 0;
}
