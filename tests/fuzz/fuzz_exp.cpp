// libFuzzer target over the ExpectedSubmoduleBlockReq of a connect: the
// sample application's device model, a second live controller that expects
// slot 2 and forbids takeover; every input is one block of the relation
// under test. A block must be accepted or refused with DB 81 03 <field>;
// after an accepted one the ModuleDiffBlock and ExpectedIdentificationData
// are built, then the relation's expected configuration is freed again.
#include "pn_includes.h"
#include "pn_ar.h"
#include "pn_exp.h"

#include "../protos/pnio/pn_test_exp.h"
#include "fuzz_stack.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

PN_INSTANCE_T* gpPnio = nullptr;
// The relation table: the relation under test and the second controller's.
AR_T* gArs = nullptr;

void setUp()
{
    pnTestFrameworkUp();
    gpPnio = pnTestExpNew(fuzzCbOk);
    if (gpPnio == nullptr || gpPnio->pCfg->numArMax != 2) {
        std::abort();
    }
    gArs = gpPnio->ar.pAr;
    pnTestExpArSet(gArs[0], 0, 0xA1);
    pnTestExpArSet(gArs[1], 1, 0xC1);
    const std::vector<uint8_t> other = pnTestExpBlock({{0, 2, 0x31, {{1, 1, 2, {{2, 64}}}}}});
    ERROR_STATUS_T st = {};
    if (PD_processExpSubModBlock(gpPnio, &gArs[1], other, &st) != IOD_OK) {
        std::abort();
    }
    oxel_logSetLevel(0);
}
bool isFieldCode(uint8_t code2)
{
    switch (code2) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 12: case 14: case 15:
    case 16:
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
    AR_T* pAR = &gArs[0];
    ERROR_STATUS_T st = {};
    const IOD_STATUS_T res = PD_processExpSubModBlock(gpPnio, pAR, block, &st);
    if (res == IOD_ERROR_SET) {
        if (st.errorCode != 0xDB || st.errorDecode != 0x81 || st.errorCode1 != 3 || !isFieldCode(st.errorCode2)) {
            std::abort();
        }
    } else if (res != IOD_OK) {
        std::abort();
    } else {
        std::vector<uint8_t> room(size + 64);
        ERROR_STATUS_T stDiff = {};
        (void)PD_createModDiffBlock(gpPnio, pAR, room, &stDiff);
        (void)PD_createExpIdentDataBlock(gpPnio, pAR, 0, 1, 1, 0x8000, room);
        (void)PD_createExpIdentDataBlock(gpPnio, pAR, 0, 0, 0, 0xC000, room);
        (void)PD_createExpIdentDataBlock(gpPnio, pAR, 0, 0, 0, 0xE000, room);
    }
    // The next input is a new connect of the same relation.
    if (PD_expRemoveAR(gpPnio, pAR) != IOD_OK && res == IOD_OK) {
        std::abort();
    }
    (void)PD_clearAR(gpPnio, pAR);
    return 0;
}
