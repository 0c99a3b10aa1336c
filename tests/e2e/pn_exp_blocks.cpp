// Builds the answer blocks of the expected configuration for the end-to-end
// check: the sample application's device model takes the
// ExpectedSubmoduleBlockReq in the file named by the first argument and
// prints, one line each, the PNIO status, the ModuleDiffBlock and the
// ExpectedIdentificationData of the relation (record 0xE000) in hex.
#include "pn_includes.h"
#include "pn_ar.h"
#include "pn_exp.h"

#include "pn_test_exp.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

IOD_STATUS_T quietCb(PN_INSTANCE_T*, IOD_CALLBACK_ID_T, IOD_CALLBACK_T*)
{
    return IOD_OK;
}

void printHex(const char* name, const uint8_t* p, size_t len)
{
    std::printf("%s ", name);
    for (size_t i = 0; i < len; i++) {
        std::printf("%02x", p[i]);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <ExpectedSubmoduleBlockReq file>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> req((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pnTestFrameworkUp();
    PN_INSTANCE_T* pPnio = pnTestExpNew(quietCb);
    if (pPnio == nullptr) {
        std::fprintf(stderr, "no stack instance\n");
        return 1;
    }
    AR_T ar = pnTestExpAr(0, 0xA1);
    ERROR_STATUS_T st = {};
    const IOD_STATUS_T res = PD_processExpSubModBlock(pPnio, &ar, req, &st);
    printHex("status", &st.errorCode, sizeof(st));
    if (res != IOD_OK) {
        return 1;
    }
    std::vector<uint8_t> room(1440);
    const uint16_t lenDiff = PD_createModDiffBlock(pPnio, &ar, room, &st);
    printHex("ModuleDiffBlock", room.data(), lenDiff);
    const uint16_t lenIdent = PD_createExpIdentDataBlock(pPnio, &ar, 0, 0, 0, PN_REC_IDX_EXP_IDENT_AR, room);
    printHex("ExpectedIdentificationData", room.data(), lenIdent);
    return 0;
}
