// The application's data and status-byte calls on a thread of its own while
// the main thread ends relations and connects the next one, again and
// again: the calls read the subslots' bindings (endpoint, frame offset,
// owning relation) that the Connect sets and the teardown clears. Run under
// ThreadSanitizer; each call must see the old binding or none, and answer
// as for one of them.
#include "pn_includes.h"
#include "pn_dev.h"
#include "pn_oxel.h"

#include "pn_test_crt.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Stack events arrive on the main thread only here; none is looked at.
IOD_STATUS_T quietCb(PN_INSTANCE_T*, IOD_CALLBACK_ID_T, IOD_CALLBACK_T*)
{
    return IOD_OK;
}

class PnIoThreads : public PnCrtFixture {
public:
    void SetUp() override
    {
        PnCrtFixture::SetUp();
        mpPnio->pdev.PNA_callback.store(quietCb);
    }

    // What the application does in its loop, over and over: the sample's
    // input data (slot 1) set and read back, the output data (slot 2) read,
    // the single status bytes of both set and read. Every set asks for BAD:
    // a return to GOOD requests an alarm, and alarms belong to the main
    // loop. A data call answers as for a bound, open endpoint or as for
    // none; any other answer is counted as wrong.
    void applLoop()
    {
        OXEL_PNIO_T hdl{};
        hdl.pInstLocal = mpPnio;
        uint8_t data[64] = {};
        auto dataRes = [this](IOD_STATUS_T res) {
            if (res == IOD_OK) {
                mBound.fetch_add(1);
            } else if (res != IOD_EP_NOT_EXIST && res != IOD_EPWRONGSTATE_ERR) {
                mWrong.fetch_add(1);
            }
        };
        auto byteRes = [this](IOD_STATUS_T res) {
            if (res != IOD_OK) {
                mWrong.fetch_add(1);
            }
        };
        for (unsigned n = 0; !mStop.load(); n++) {
            uint8_t v = 0;
            data[0] = static_cast<uint8_t>(n);
            dataRes(IOD_SetInputData(mpPnio, 0, 1, 1, data, sizeof(data), PN_IOXS_BAD));
            dataRes(IOD_GetInputData(mpPnio, 0, 1, 1, data, sizeof(data), &v));
            dataRes(IOD_GetOutputData(mpPnio, 0, 2, 1, data, sizeof(data), &v));
            const OXEL_STATUS_T resAppl = oxel_pnioDataInputSet(&hdl, 0, 1, 1, data, sizeof(data), PN_IOXS_BAD);
            if (resAppl != OXEL_OK && resAppl != oxel_pnioResToOxel(IOD_EP_NOT_EXIST) &&
                resAppl != oxel_pnioResToOxel(IOD_EPWRONGSTATE_ERR)) {
                mWrong.fetch_add(1);
            }
            byteRes(PN_ioSetIops(mpPnio, 0, 1, 1, PN_IOXS_BAD));
            byteRes(PN_ioSetIocs(mpPnio, 0, 2, 1, PN_IOXS_BAD));
            byteRes(PN_ioGetIops(mpPnio, 0, 2, 1, &v));
            byteRes(PN_ioGetIocs(mpPnio, 0, 1, 1, &v));
        }
    }

    std::atomic<bool> mStop{false};
    std::atomic<unsigned> mBound{0};
    std::atomic<unsigned> mWrong{0};
};

TEST_F(PnIoThreads, SetAndGetCallsWhileRelationsEndAndStart)
{
    std::thread appl([this] { applLoop(); });
    PnTestThreadJoiner joiner{mStop, appl};

    constexpr unsigned kRounds = 100;
    for (unsigned round = 0; round < kRounds; round++) {
        AR_T* pAR = open({pnTestIocrInput(), pnTestIocrOutput()}, false,
                         {.uuidFirst = static_cast<uint8_t>(0x10 + round)});
        ASSERT_NE(pAR, nullptr) << round;
        IO_startCyclicComm(pAR);
        // The calls meet the relation bound before it ends. Wide bound:
        // the thread usually gets there within microseconds.
        const unsigned before = mBound.load();
        for (int i = 0; i < 2000 && mBound.load() < before + 4; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GE(mBound.load(), before + 4) << round;
        // Ended while the calls go on.
        AR_deleteAR(mpPnio, pAR, ERR_CODE2_AR_RELEASE_IND_RECEIVED, OXEL_FALSE);
        loop();
        ASSERT_EQ(pAR->pPnio, nullptr) << round;
        EXPECT_FALSE(pnTestAnyBinding(mpPnio)) << round;
    }
    mStop.store(true);
    EXPECT_EQ(mWrong.load(), 0u);
}

} // namespace
