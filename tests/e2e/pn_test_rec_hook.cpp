// Test hook of the end-to-end tests, linked into the sample device's test
// build beside the relation hook: it plays an application that answers a
// record write later, or refuses the end of parameterisation (the sample
// does neither), by standing in front of the stack callback.
//
// The test writes the file "pn_test_rec" into the device's working
// directory, one command: "write_later MS" (the next application record
// write is held and answered MS milliseconds later; prints "test hook:
// write held" and "test hook: write answered <result>") or "refuse_prm_end"
// (the next end of parameterisation is refused; prints "test hook: end of
// parameterisation refused"). The main loop finds the file, removes it and
// prints "test hook: record hook armed".
#define OXEL_ID OXEL_ID_APPL
#include "pn_includes.h"
#include "oxel_main.h"
#include "oxel_timer.h"
#include "pn_oxel.h"
#include "pn_pnio.h"
#include "pn_rec.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kTrigger = "pn_test_rec";

OXEL_STAGE_HANDLER_T mStage;
// The callback runs on several threads: what it reads is atomic.
std::atomic<PNA_CALLBACK_FUNC> mpNext{nullptr};
std::atomic<uint32_t> mWriteLaterMs{0};
std::atomic<bool> mRefusePrmEnd{false};
// Only "OXEL Main" (the write callback and the loop) touches these.
bool mHeld = false;
uint32_t mHeldHdl = 0;
uint16_t mHeldSeq = 0;
OXEL_TIMESTAMP_T mDue = 0;

IOD_STATUS_T hookCb(PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* pData)
{
    if (id == IOD_CB_WRITE_RECORD && pData != nullptr && !mHeld) {
        const uint32_t ms = mWriteLaterMs.exchange(0);
        if (ms != 0) {
            mHeld = true;
            mHeldHdl = pData->data[8].u32;
            mHeldSeq = static_cast<uint16_t>(pData->data[10].u32);
            mDue = oxel_timerTsGet() + ms;
            std::printf("test hook: write held\n");
            std::fflush(stdout);
            return IOD_INDEX_SUPPORTED_OK;
        }
    }
    if (id == IOD_CB_END_OF_PARAM && mRefusePrmEnd.exchange(false)) {
        std::printf("test hook: end of parameterisation refused\n");
        std::fflush(stdout);
        return IOD_NOT_SUPPORTED;
    }
    const PNA_CALLBACK_FUNC next = mpNext.load();
    return (next == nullptr) ? IOD_OK : next(pPnio, id, pData);
}

void recLoop(void)
{
    OXEL_PNIO_T* pHandle = nullptr;
    if (OXEL_RES_ERR(oxel_pnioInstGetById(&pHandle, 0)) || pHandle == nullptr || pHandle->pInstLocal == nullptr) {
        return;
    }
    PN_INSTANCE_T* pPnio = pHandle->pInstLocal;
    if (mHeld && oxel_timerTsGet() >= mDue) {
        mHeld = false;
        const IOD_STATUS_T res = IOD_finishWriteRecord(pPnio, mHeldHdl, nullptr, mHeldSeq);
        std::printf("test hook: write answered %u\n", static_cast<unsigned>(res));
        std::fflush(stdout);
    }
    if (access(kTrigger, R_OK) != 0) {
        return;
    }
    std::ifstream in(kTrigger);
    std::string cmd;
    in >> cmd;
    if (cmd == "write_later") {
        uint32_t ms = 0;
        in >> ms;
        mWriteLaterMs.store(ms);
    } else if (cmd == "refuse_prm_end") {
        mRefusePrmEnd.store(true);
    }
    (void)unlink(kTrigger);
    if (pPnio->pdev.PNA_callback.load() != hookCb) {
        mpNext.store(pPnio->pdev.PNA_callback.load());
        pPnio->pdev.PNA_callback.store(hookCb);
    }
    std::printf("test hook: record hook armed\n");
    std::fflush(stdout);
}

OXEL_STATUS_T hookStart(void)
{
    return oxel_mainLoopReg(recLoop);
}

// Registered before the framework starts: the last stage adds the loop step.
[[maybe_unused]] const bool mRegistered = oxel_mainStageReg(OXEL_STAGE_OXEL, &mStage, OXEL_STAGE_INIT, hookStart) == OXEL_OK;

} // namespace
