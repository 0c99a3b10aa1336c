// The LLDP frame between three threads: the application changes settings
// (each change rebuilds the frame), the main loop sends it, a transmitter
// takes it from the transmit queue and reads it. No rebuild may touch the
// frame while it is queued, and every frame that leaves is whole.
#include "pn_includes.h"
#include "oxel_cm.h"
#include "oxel_inst.h"
#include "pn_lldp.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"

#include "pn_test_instance.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kBroken = "(broken frame)";

// The port description of a frame, or kBroken when its TLVs do not end in End.
std::string portDescOf(const Bytes& f)
{
    size_t ofs = 14;
    std::string desc;
    while (ofs + 2 <= f.size()) {
        const uint32_t hdr = (static_cast<uint32_t>(f[ofs]) << 8) | f[ofs + 1];
        const size_t len = hdr & 0x1FF;
        if (hdr == 0) {
            return (ofs + 2 == f.size()) ? desc : kBroken;
        }
        if (ofs + 2 + len > f.size()) {
            return kBroken;
        }
        if ((hdr >> 9) == 4) {
            desc.assign(f.begin() + static_cast<long>(ofs) + 2, f.begin() + static_cast<long>(ofs + 2 + len));
        }
        ofs += 2 + len;
    }
    return kBroken;
}

TEST(PnLldpThreads, FrameIsNeverRewrittenWhileQueued)
{
    PnTestInstance inst;
    ASSERT_EQ(pnTestInstanceUp(&inst), OXEL_OK);
    PN_INSTANCE_T* pPnio = inst.pPnio;
    ASSERT_EQ(PN_new(pPnio, nullptr), OXEL_OK);
    oxel_logSetLevel(0);

    // Descriptions of different lengths: a frame rewritten under the
    // transmitter would show a length that does not fit its TLVs.
    const std::vector<std::string> descs = {"a", "port description of some length", std::string(200, 'p'), ""};
    std::atomic<bool> stop{false};
    std::mutex mtx;
    std::vector<Bytes> frames;

    // At least 3000 changes, and on until frames went out between them: on a
    // loaded machine the sender may not run at all during the first ones.
    std::atomic<size_t> cntFrames{0};
    size_t lastIdx = 0;
    std::thread appl([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (size_t i = 0; i < 3000 || (cntFrames.load() < 20 && std::chrono::steady_clock::now() < deadline); i++) {
            const std::string& d = descs[i % descs.size()];
            (void)oxel_cmSetVarValue(OXEL_ID_PNIO, PN_OXEL_CM_VAR_PORTDESC, d.data(), static_cast<uint32_t>(d.size()),
                                     OXEL_FALSE, nullptr);
            const uint32_t ip = static_cast<uint32_t>(i);
            PN_lldpMgmtAddr(pPnio, &ip);
            lastIdx = i;
        }
        stop.store(true);
    });
    // The transmitter looks for frames now and then, as a driver's thread
    // wakes for them; meanwhile a frame stays queued.
    std::thread tx([&] {
        while (!stop.load()) {
            for (Bytes& f : PnTestEth::sent()) {
                std::lock_guard<std::mutex> lock(mtx);
                frames.push_back(std::move(f));
                cntFrames.store(frames.size());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    while (!stop.load()) {
        PN_lldpSendIdentity(pPnio);
        PN_lldpSendIdentityAll(pPnio);
    }
    appl.join();
    tx.join();
    for (Bytes& f : PnTestEth::sent()) {
        frames.push_back(std::move(f));
    }
    // The last change is in the next frame.
    PN_lldpSendIdentity(pPnio);
    PN_lldpSendIdentityAll(pPnio);
    const auto last = PnTestEth::sent();

    ASSERT_FALSE(frames.empty());
    for (const Bytes& f : frames) {
        // The default, or one of the descriptions written.
        const std::string d = portDescOf(f);
        EXPECT_TRUE(d == "TestPort" || std::find(descs.begin(), descs.end(), d) != descs.end()) << d;
    }
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(portDescOf(last[0]), descs[lastIdx % descs.size()]);
}

} // namespace
