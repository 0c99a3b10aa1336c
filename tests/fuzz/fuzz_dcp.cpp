// libFuzzer target over the DCP reception entry: one stack instance on the
// framework with a fake Ethernet adapter, as in the unit tests; every input
// is one received DCP frame. Byte 0 steers: bit 0 the destination (set: the
// Identify multicast address), bit 1 has the application accept changes of
// the interface address; the rest is the DCP data after the FrameID.
#include "fuzz_stack.h"
#include "oxel_timer.h"
#include "pn_dcp.h"

#include <cstdint>
#include <vector>

namespace {

PN_INSTANCE_T* gpPnio = nullptr;
const uint8_t kSrc[6] = {0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03};
const uint8_t kMc[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
bool gIpAccept = false;

// Changes of the interface address run the ip tool (in the target's own
// network namespace) and take milliseconds: the application accepts them
// only when the input asks, so the fuzzer mostly stays on the parsers.
IOD_STATUS_T fuzzCb(PN_INSTANCE_T*, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T*)
{
    switch (id) {
    case IOD_CB_NET_IP_SET_VERIFY:
        return gIpAccept ? IOD_OK : IOD_GEN_ERR;
    case IOD_CB_FACTORY_RESET:
    case IOD_CB_RESET_TO_FACTORY:
        return IOD_GEN_ERR;
    default:
        return IOD_OK;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzFrameworkUp();
    gpPnio = fuzzStackNew(fuzzCb);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    if (size < 1 || size > 1500) {
        return 0;
    }
    // An exact copy: reads past the input are caught by the sanitizer.
    std::vector<uint8_t> frame(pData + 1, pData + size);
    const uint8_t* pDst = ((pData[0] & 1) != 0) ? kMc : PnTestEth::kMac;
    gIpAccept = (pData[0] & 2) != 0;
    // Every request is a new requester's: the hold time does not hide the Set and Get paths.
    gpPnio->dcp.dcpState.dcpucr.holdTimeout = 0;
    (void)PN_dcpRecv(gpPnio, kSrc, pDst, frame.data(), static_cast<uint32_t>(frame.size()));
    // The waiting Identify answer leaves at once.
    PN_dcpMcrTimer(gpPnio);
    (void)PnTestEth::sent();
    return 0;
}
