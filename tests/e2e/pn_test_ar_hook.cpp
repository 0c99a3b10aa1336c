// Test hook of the end-to-end tests, linked into a test build of the sample
// device (oxel_sample_device_test_ar): it opens an application relation the
// way a Connect, the end of parameterisation and the controller's
// ApplicationReady confirmation do, with the stack's own block handlers,
// without the RPC exchange. It serves tests that need a relation whatever
// the context manager can do, so it stays beside it.
//
// The test writes the file "pn_test_ar_open" into the device's working
// directory, one "key value" pair a line (mac: the controller's MAC;
// in_rr, out_rr, scf, dhf: the CRs' cycle; uuid: the ARUUID's first byte).
// The main loop finds the file, removes it, opens the relation and prints
// "test hook: AR <id> opened", or "test hook: AR refused: <status>".
#define OXEL_ID OXEL_ID_APPL
#include "pn_includes.h"
#include "oxel_main.h"
#include "pn_alarm.h"
#include "pn_ar.h"
#include "pn_exp.h"
#include "pn_io.h"
#include "pn_iocr.h"
#include "pn_oxel.h"
#include "pn_pnio.h"

#include "pn_test_ar.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kTrigger = "pn_test_ar_open";

OXEL_STAGE_HANDLER_T mStage;

std::map<std::string, std::string> readTrigger()
{
    std::map<std::string, std::string> kv;
    std::ifstream in(kTrigger);
    for (std::string k, v; in >> k >> v;) {
        kv[k] = v;
    }
    return kv;
}

unsigned num(const std::map<std::string, std::string>& kv, const char* key, unsigned dflt)
{
    const auto it = kv.find(key);
    return (it == kv.end()) ? dflt : static_cast<unsigned>(std::stoul(it->second, nullptr, 0));
}

void refused(const ERROR_STATUS_T& st)
{
    std::printf("test hook: AR refused: %02x %02x %02x %02x\n", st.errorCode, st.errorDecode, st.errorCode1,
                st.errorCode2);
    std::fflush(stdout);
}

// Connect, end of parameterisation and ApplicationReady, in their order.
void arOpen(PN_INSTANCE_T* pPnio, const std::map<std::string, std::string>& kv)
{
    PnArReq q;
    const auto mac = kv.find("mac");
    if (mac != kv.end()) {
        unsigned b[6] = {};
        if (std::sscanf(mac->second.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6) {
            for (int i = 0; i < 6; i++) {
                q.mac[i] = static_cast<uint8_t>(b[i]);
            }
        }
    }
    q.uuidFirst = static_cast<uint8_t>(num(kv, "uuid", 0xA1));
    PnIocrReq in = pnTestIocrInput();
    PnIocrReq out = pnTestIocrOutput();
    in.rr = static_cast<uint16_t>(num(kv, "in_rr", 4));
    out.rr = static_cast<uint16_t>(num(kv, "out_rr", 8));
    for (PnIocrReq* p : {&in, &out}) {
        p->scf = static_cast<uint16_t>(num(kv, "scf", 32));
        p->dhf = static_cast<uint16_t>(num(kv, "dhf", 24));
        p->wdf = p->dhf;
    }

    std::vector<uint8_t> res(256);
    ERROR_STATUS_T st = {};
    uint16_t len = 0;
    AR_T* pAR = nullptr;
    if (AR_processArBlock(pPnio, pnTestArBlock(q), res, &st, &len, &pAR) != IOD_OK || pAR == nullptr) {
        refused(st);
        return;
    }
    IOD_STATUS_T r = PD_processExpSubModBlock(pPnio, pAR, pnTestExpBlock(pnTestExpSample()), &st);
    for (const PnIocrReq& cr : {in, out}) {
        if (r == IOD_OK && st.errorCode1 == 0) {
            r = IO_processIOCRBlock(pPnio, pAR, pnTestIocrBlock(cr), res, &st, &len);
        }
    }
    if (r == IOD_OK && st.errorCode1 == 0) {
        r = PN_alarmOpenEp(pPnio, pAR, pAR->cmInitiatorMAC, pnTestAlarmCrBlock(), &len, res, &st);
    }
    if (r != IOD_OK || st.errorCode1 != 0) {
        AR_deleteAR(pPnio, pAR, 0, OXEL_FALSE);
        refused(st);
        return;
    }
    pAR->state = CMDEV_W_ARDY;
    IO_startCyclicComm(pAR);
    pAR->flgAppReady = OXEL_TRUE;
    IO_startWatchdogs(pAR);
    IOD_CALLBACK_T cb;
    memset(&cb, 0, sizeof(cb));
    cb.data[0].pAR = pAR;
    (void)PN_arCallback(pPnio, IOD_CB_APPL_READY, &cb);
    std::printf("test hook: AR %d opened\n", pAR->id);
    std::fflush(stdout);
}

void hookLoop(void)
{
    if (access(kTrigger, R_OK) != 0) {
        return;
    }
    OXEL_PNIO_T* pHandle = nullptr;
    if (OXEL_RES_ERR(oxel_pnioInstGetById(&pHandle, 0)) || pHandle == nullptr || pHandle->pInstLocal == nullptr) {
        return;
    }
    const std::map<std::string, std::string> kv = readTrigger();
    (void)unlink(kTrigger);
    arOpen(pHandle->pInstLocal, kv);
}

OXEL_STATUS_T hookStart(void)
{
    return oxel_mainLoopReg(hookLoop);
}

// Registered before the framework starts: the last stage adds the loop step.
[[maybe_unused]] const bool mRegistered = oxel_mainStageReg(OXEL_STAGE_OXEL, &mStage, OXEL_STAGE_INIT, hookStart) == OXEL_OK;

} // namespace
