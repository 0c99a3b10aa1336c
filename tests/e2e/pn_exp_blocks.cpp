// Builds the answer blocks of the expected configuration for the end-to-end
// check: the sample application's device model takes the
// ExpectedSubmoduleBlockReq in the file named by the first argument and
// prints, one line each, the PNIO status, the ModuleDiffBlock and the
// ExpectedIdentificationData of the relation (record 0xE000) in hex. Each
// further argument "slot:subslot" (API 0) is a subslot whose submodule the
// application marks a substitute before the block comes.
#include "pn_includes.h"
#include "pn_ar.h"
#include "pn_exp.h"

#include "pn_e2e_blocks.h"
#include "pn_test_exp.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <ExpectedSubmoduleBlockReq file> [slot:subslot ...]\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> req = pnE2eReadFile(argv[1]);
    pnTestFrameworkUp();
    PN_INSTANCE_T* pPnio = pnTestExpNew(pnE2eQuietCb);
    if (pPnio == nullptr) {
        std::fprintf(stderr, "no stack instance\n");
        return 1;
    }
    for (int i = 2; i < argc; i++) {
        unsigned slot = 0;
        unsigned subslot = 0;
        SUBSLOT_T* pSub = nullptr;
        if (std::sscanf(argv[i], "%u:%u", &slot, &subslot) != 2 ||
            PD_getSubSlot(pPnio, 0, static_cast<uint16_t>(slot), static_cast<uint16_t>(subslot), &pSub) != IOD_OK) {
            std::fprintf(stderr, "no subslot %s\n", argv[i]);
            return 2;
        }
        pSub->stateAppl = SUB_SUBSTITUTE;
    }
    AR_T ar = pnTestExpAr(0, 0xA1);
    ERROR_STATUS_T st = {};
    const IOD_STATUS_T res = PD_processExpSubModBlock(pPnio, &ar, req, &st);
    pnE2ePrintHex("status", &st.errorCode, sizeof(st));
    if (res != IOD_OK) {
        return 1;
    }
    std::vector<uint8_t> room(1440);
    const uint16_t lenDiff = PD_createModDiffBlock(pPnio, &ar, room, &st);
    pnE2ePrintHex("ModuleDiffBlock", room.data(), lenDiff);
    const uint16_t lenIdent = PD_createExpIdentDataBlock(pPnio, &ar, 0, 0, 0, PN_REC_IDX_EXP_IDENT_AR, room);
    pnE2ePrintHex("ExpectedIdentificationData", room.data(), lenIdent);
    return 0;
}
