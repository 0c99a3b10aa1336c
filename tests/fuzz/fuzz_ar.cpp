// libFuzzer target over the two connect blocks of this module pair: every
// input is offered as an ARBlockReq (AR_processArBlock) and, to a relation
// created for it, twice as an IOCRBlockReq (IO_processIOCRBlock), with the
// sample application's device model and a second controller's live
// device-access relation beside. A block must be accepted or get its
// DB 81 xx status; afterwards every relation is torn down, both endpoints
// are closed and no subslot keeps a binding into them.
#include "pn_includes.h"
#include "pn_ar.h"
#include "pn_crt.h"
#include "pn_iocr.h"

#include "../protos/pnio/pn_test_ar.h"
#include "fuzz_stack.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

PN_INSTANCE_T* gpPnio = nullptr;
const UUID_T kObj = {};

// The second controller's relation, its UUID 0xC1 upwards, in record 1
// (again, once an input reused its UUID and ended it).
void otherUp()
{
    AR_T& rec = gpPnio->ar.pAr[1];
    if (rec.pPnio != nullptr) {
        return;
    }
    // Record 0 must be taken meanwhile, so the relation lands in record 1.
    AR_T* pHold = nullptr;
    const PnBytes hold = pnTestArUuid(0xD1);
    require(AR_createAR(gpPnio, AR_IOSAR, hold.data(), 1, kPnTestCtrlMac.data(), &kObj, 0x8892, "h", 1, 100, &pHold,
                        1) == IOD_OK &&
            pHold == &gpPnio->ar.pAr[0]);
    pHold->state = CMDEV_W_PIND;
    const PnBytes uuid = pnTestArUuid(0xC1);
    AR_T* pAR = nullptr;
    require(AR_createAR(gpPnio, AR_IOSAR, uuid.data(), 7, kPnTestCtrlMac.data(), &kObj, 0x8892, "sv", 2, 100, &pAR,
                        0x101) == IOD_OK &&
            pAR == &rec);
    pAR->state = CMDEV_W_PIND;
    AR_deleteAR(gpPnio, pHold, 0, OXEL_TRUE);
    PN_arDeleteARLoop(gpPnio);
}

void setUp()
{
    PnTestEth::reg();
    pnTestFrameworkUp();
    PnTestEth::up();
    gpPnio = pnTestExpNew(fuzzCbOk);
    require(gpPnio != nullptr && gpPnio->pCfg->numArMax == 2);
    // Record 1 is the second controller's; record 0 takes the relation under test.
    otherUp();
    oxel_logSetLevel(0);
}

bool arStatusOk(IOD_STATUS_T res, const ERROR_STATUS_T& st, uint16_t len)
{
    if (res == IOD_OK) {
        return len == sizeof(AR_BLOCK_RES_T) && st.errorCode == 0 && st.errorCode1 == 0;
    }
    if (res != IOD_ERROR_SET || st.errorCode != 0xDB || st.errorDecode != 0x81 || len != 0) {
        return false;
    }
    switch (st.errorCode1) {
    case 0x01:
        switch (st.errorCode2) {
        case 1: case 2: case 3: case 4: case 5: case 7: case 9: case 10: case 11: case 12:
            return true;
        default:
            return false;
        }
    case 0x3D:
        return st.errorCode2 == 0;
    case 0x40:
        return st.errorCode2 == 4;
    default:
        return false;
    }
}

bool iocrStatusOk(IOD_STATUS_T res, const ERROR_STATUS_T& st, uint16_t len)
{
    if (res == IOD_OK) {
        return len == sizeof(IOCR_BLOCK_RES_T) && st.errorCode == 0 && st.errorCode1 == 0;
    }
    if (res != IOD_ERROR_SET || st.errorCode != 0xDB || st.errorDecode != 0x81 || st.errorCode1 != 2 || len != 0) {
        return false;
    }
    switch (st.errorCode2) {
    case 1: case 2: case 3: case 4: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 14: case 15:
    case 16: case 19: case 20: case 22: case 23: case 24: case 25: case 26: case 27: case 28: case 29:
        return true;
    default:
        return false;
    }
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
    if (size > 1500) {
        return 0;
    }
    // An exact copy: reads past the input are caught by the sanitizer.
    const std::vector<uint8_t> block(pData, pData + size);
    std::vector<uint8_t> res(64, 0xEE);
    ERROR_STATUS_T st = {};
    uint16_t len = 0;
    AR_T* pAR = nullptr;
    IOD_STATUS_T r = AR_processArBlock(gpPnio, block, res, &st, &len, &pAR);
    require(arStatusOk(r, st, len));
    require((r == IOD_OK) == (pAR != nullptr));
    if (pAR == nullptr) {
        const PnBytes uuid = pnTestArUuid(0xA1);
        r = AR_createAR(gpPnio, AR_CAR_SINGLE, uuid.data(), 1, kPnTestCtrlMac.data(), &kObj, 0x8892, "plc", 3, 100,
                        &pAR, 1);
    }
    if (pAR != nullptr && r == IOD_OK) {
        for (int i = 0; i < 2; i++) {
            r = IO_processIOCRBlock(gpPnio, pAR, block, res, &st, &len);
            require(iocrStatusOk(r, st, len));
        }
        require(pAR->ioEPCount <= CRT_EP_MAX);
    }

    // The next input meets a device without this relation.
    AR_deleteAR(gpPnio, pAR, 0, OXEL_FALSE);
    PN_arDeleteARLoop(gpPnio);
    require(gpPnio->ar.pAr[0].pPnio == nullptr && !pnTestAnyBinding(gpPnio));
    for (const IO_EP_T& ep : gpPnio->crt.arrEP) {
        require(ep.base.state == IOD_EP_CLOSED);
    }
    otherUp();
    return 0;
}
