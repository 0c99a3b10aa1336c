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
#include <vector>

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
        // The calls meet the relation bound before it ends.
        const unsigned before = mBound.load();
        ASSERT_TRUE(pnTestWaitFor([&] { return mBound.load() >= before + 4; })) << round;
        // Ended while the calls go on.
        AR_deleteAR(mpPnio, pAR, ERR_CODE2_AR_RELEASE_IND_RECEIVED, OXEL_FALSE);
        loop();
        ASSERT_EQ(pAR->pPnio, nullptr) << round;
        EXPECT_FALSE(pnTestAnyBinding(mpPnio)) << round;
    }
    mStop.store(true);
    EXPECT_EQ(mWrong.load(), 0u);
}

// The application writes its input data with alternating provider status
// (0xAA with GOOD, 0x55 with BAD) as fast as it can, while the timer thread
// sends an input frame every millisecond and another thread takes them off
// the wire: no frame may carry one write's data with another's status.
TEST_F(PnIoThreads, InputFrameNeverMixesOneWritesDataWithAnothersStatus)
{
    PnTestClock::remove();
    PnIocrReq in = pnTestIocrInput();
    PnIocrReq out = pnTestIocrOutput();
    in.rr = 1;
    out.rr = 1;
    // No output frame comes, and the watchdog waits for the first one to start.
    out.dhf = 1900;
    out.wdf = 1900;
    AR_T* pAR = open({in, out}, false, {.uuidFirst = 0x51}, false);
    ASSERT_NE(pAR, nullptr);
    const uint16_t frameId = in.frameID;
    IO_startCyclicComm(pAR);

    std::atomic<unsigned> checked{0};
    std::atomic<unsigned> mixed{0};
    std::thread wire([&] {
        while (!mStop.load()) {
            for (const PnBytes& f : pnTestFramesWithId(PnTestEth::sent(), frameId)) {
                constexpr size_t kData = 20 + 3;
                if (f.size() < kData + 65) {
                    mixed.fetch_add(1);
                    continue;
                }
                const uint8_t tag = f[kData];
                if (tag == 0x00) {
                    continue; // before the first write
                }
                bool same = tag == 0xAA || tag == 0x55;
                for (size_t i = kData; i < kData + 64; i++) {
                    same = same && f[i] == tag;
                }
                const uint8_t iops = f[kData + 64];
                same = same && iops == (tag == 0xAA ? PN_IOXS_GOOD : PN_IOXS_BAD);
                (same ? checked : mixed).fetch_add(1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    PnTestThreadJoiner joiner{mStop, wire};

    PnBytes good(64, 0xAA);
    PnBytes bad(64, 0x55);
    // At least 400 ms and 100 frames; a busy machine gets a wide bound for them.
    const auto start = std::chrono::steady_clock::now();
    const auto since = [&] { return std::chrono::steady_clock::now() - start; };
    while ((since() < std::chrono::milliseconds(400) || checked.load() + mixed.load() < 100) &&
           since() < std::chrono::milliseconds(kPnTestWaitMs)) {
        ASSERT_EQ(IOD_SetInputData(mpPnio, 0, 1, 1, good.data(), 64, PN_IOXS_GOOD), IOD_OK);
        ASSERT_EQ(IOD_SetInputData(mpPnio, 0, 1, 1, bad.data(), 64, PN_IOXS_BAD), IOD_OK);
        loop();
    }
    AR_deleteAR(mpPnio, pAR, ERR_CODE2_AR_RELEASE_IND_RECEIVED, OXEL_FALSE);
    loop();
    ASSERT_EQ(pAR->pPnio, nullptr);
    mStop.store(true);
    EXPECT_GT(checked.load(), 50u);
    EXPECT_EQ(mixed.load(), 0u) << "of " << (checked.load() + mixed.load());
}

} // namespace
