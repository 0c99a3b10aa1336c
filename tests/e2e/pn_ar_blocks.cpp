// Builds the answer blocks of a Connect's ARBlockReq and IOCRBlockReqs for
// the end-to-end check: the sample application's device model takes the
// request blocks in the file named by the first argument, in their order
// (the IOCRBlockReqs after the ARBlockReq, as the connect does), and prints
// the PNIO status and the answer blocks in hex, one line each.
#include "pn_includes.h"
#include "pn_ar.h"
#include "pn_iocr.h"
#include "oxel_wire.h"
#include "pn_util.h"

#include "pn_test_eth.h"
#include "pn_e2e_blocks.h"
#include "pn_test_exp.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <request blocks file>\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> req = pnE2eReadFile(argv[1]);
    PnTestEth::reg();
    pnTestFrameworkUp();
    PnTestEth::up();
    PN_INSTANCE_T* pPnio = pnTestExpNew(pnE2eQuietCb);
    if (pPnio == nullptr) {
        std::fprintf(stderr, "no stack instance\n");
        return 1;
    }
    std::vector<std::span<const uint8_t>> iocrs;
    std::vector<uint8_t> answer(1440);
    size_t used = 0;
    ERROR_STATUS_T st = {};
    AR_T* pAR = nullptr;
    IOD_STATUS_T res = IOD_OK;
    OXEL_WIRE_READER_T r(req);
    while (res == IOD_OK && r.left() != 0) {
        const std::span<const uint8_t> rest = r.rest();
        PN_BLOCK_HDR_T hdr;
        (void)PN_blockRead(r, &hdr);
        if (!r.ok()) {
            std::fprintf(stderr, "block past the file\n");
            return 1;
        }
        const std::span<const uint8_t> block = rest.first(rest.size() - r.left());
        uint16_t len = 0;
        if (hdr.type == CM_AR_BLOCK_REQ) {
            res = AR_processArBlock(pPnio, block, std::span(answer).subspan(used), &st, &len, &pAR);
            used += len;
        } else if (hdr.type == CM_IOCR_BLOCK_REQ) {
            iocrs.push_back(block);
        }
    }
    for (size_t i = 0; i < iocrs.size() && res == IOD_OK && pAR != nullptr; i++) {
        uint16_t len = 0;
        res = IO_processIOCRBlock(pPnio, pAR, iocrs[i], std::span(answer).subspan(used), &st, &len);
        used += len;
    }
    pnE2ePrintHex("status", &st.errorCode, sizeof(st));
    pnE2ePrintHex("blocks", answer.data(), res == IOD_OK ? used : 0);
    return res == IOD_OK ? 0 : 1;
}
