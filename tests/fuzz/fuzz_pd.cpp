// libFuzzer target over the physical device record writes: one stack
// instance on the framework with the fake Ethernet adapter of the unit
// tests. Byte 0 chooses: bits 0-1 the writer (PDPortDataCheck/Adjust,
// PDInterfaceAdjust, PDInterfaceFSUDataAdjust, FSHelloBlock alone), bit 2
// an open parameterisation, bit 3 the link safety setting, bit 4 an end of
// parameterisation after the write, bit 5 a reset instead. The rest is the
// record as the write service hands it over. After each write every read
// handler answers into a full room and into a short one, the port-data
// diagnosis runs once, and the set must survive its stored image.
#include "fuzz_pd_checks.h"
#include "fuzz_stack.h"
#include "pn_diag_pd.h"
#include "pn_lldp.h"
#include "pn_rec_pd.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

PN_INSTANCE_T* gpPnio = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzFrameworkUp();
    gpPnio = fuzzStackNew(nullptr);
    fuzzLinkUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const uint8_t ctl = pData[0];
    const std::span<const uint8_t> rec(pData + 1, size - 1);
    gpPnio->rec.PN_recPDPortDataActive = (ctl & 0x04) ? OXEL_TRUE : OXEL_FALSE;
    gpPnio->pCfg->flgNetLinkSafety = (ctl & 0x08) ? OXEL_TRUE : OXEL_FALSE;
    switch (ctl & 0x03) {
    case 0:
        (void)PN_recWritePDPortData(gpPnio, rec, 0);
        break;
    case 1:
        (void)PN_recWrPdInterfaceAdjust(gpPnio, rec, 0, 0, 0x8000);
        break;
    case 2:
        (void)PN_recWrPdInterfaceFsuDataAdjust(gpPnio, rec, 0, 0, 0x8000);
        break;
    default:
        (void)PN_recWrFsHelloBlock(gpPnio, rec);
        break;
    }
    if (ctl & 0x20) {
        (void)PN_recPDPortDataReset(gpPnio);
    } else if (ctl & 0x10) {
        (void)PN_recPDPortDataParamEnd(gpPnio);
    }
    // What was written is what a restart loads.
    fuzzPdImageRoundTrip(gpPnio);
    fuzzPdReadAll(gpPnio, 4096);
    fuzzPdReadAll(gpPnio, size % 96);
    (void)PN_diagPdPortData(gpPnio);
    PN_lldpPrepareIdentity(gpPnio);
    return 0;
}
