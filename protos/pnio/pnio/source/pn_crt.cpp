#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <cstring>

#include "oxel_wire.h"
#include "pn_crt.h"
#include "pn_dev.h"
#include "pn_iocr.h"
#include "pn_pnio.h"

namespace {

constexpr uint16_t CRT_VLAN_TCI = 0xC000;          // priority 6, VLAN id 0
constexpr uint16_t CRT_RT1_OUTPUT_FRAME_ID = 0xC010;
constexpr uint16_t CRT_RT2_OUTPUT_FRAME_ID = 0x8010;
// A frame: the 18-byte tagged header and FrameID, the data, the APDU status.
constexpr uint16_t CRT_FRAME_OVERHEAD = 24;
// CD_verifyIOCRBlock marks behind the 20 bytes of tagged header and FrameID.
constexpr size_t CRT_SCRATCH_LEN = 20 + PN_IOCR_DATA_LEN_MAX + CRT_FRAME_OVERHEAD;

} // namespace

IOD_STATUS_T CD_init(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    PN_INSTANCE_CRT_T& crt = pPnio->crt;
    if (OXEL_RES_ERR(oxel_lockCreate(OXEL_LOCK_BINARY, &crt.arrEP_mutex, 0, 1, OXEL_ID_PNIO_CRT_EP))) {
        oxel_logErr("failed to create EP array lock");
        return IOD_LOCK_CREATE_FAILED;
    }
    for (IO_EP_T& ep : crt.arrEP) {
        ep.base.state = IOD_EP_CLOSED;
        if (OXEL_RES_ERR(oxel_lockCreate(OXEL_LOCK_BINARY, &ep.pMutex, 0, 1, OXEL_ID_PNIO_CRT_EP))) {
            oxel_logErr("failed to create EP lock");
            return IOD_LOCK_CREATE_FAILED;
        }
    }
    return IOD_OK;
}

IOD_STATUS_T CD_openEP(PN_INSTANCE_T* pPnio, AR_T* pAR, const uint8_t* ctrlMacAddr, std::span<const uint8_t> block,
                       IO_EP_T** ppEP, ERROR_STATUS_T* pErrorStatus)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pAR);
    OXEL_HALT_IF_NULL(ctrlMacAddr);
    OXEL_HALT_IF_NULL(ppEP);
    OXEL_HALT_IF_NULL(pErrorStatus);
    *ppEP = nullptr;
    PN_CRT_STANDIN_T& rec = pPnio->crt.standIn;
    rec.cntOpen++;
    rec.pOpenAR = pAR;
    memcpy(rec.openMac, ctrlMacAddr, sizeof(rec.openMac));
    if (rec.resOpenNext != IOD_OK) {
        const IOD_STATUS_T res = rec.resOpenNext;
        rec.resOpenNext = IOD_OK;
        return res;
    }

    OXEL_WIRE_READER_T r(block);
    r.skip(PN_BLOCK_HEADER_LEN);
    const uint16_t type = r.be16();
    const uint16_t ref = r.be16();
    r.skip(2);
    const uint32_t props = r.be32();
    const uint16_t dataLen = r.be16();
    const uint16_t frameID = r.be16();
    const uint8_t rtClass = static_cast<uint8_t>(props);
    if (rtClass != 1 && rtClass != 2) {
        oxel_logErr("Unsupported RT class: %d", rtClass);
        return IOD_NOT_SUPPORTED;
    }
    if (dataLen > PN_IOCR_DATA_LEN_MAX) {
        oxel_logErr("EP data length too long: %d", dataLen);
        return IOD_FRAME_ERR;
    }

    OXEL_LOCK_GUARD_T guardArr(pPnio->crt.arrEP_mutex);
    IO_EP_T* pEP = nullptr;
    for (IO_EP_T& ep : pPnio->crt.arrEP) {
        if (ep.base.state == IOD_EP_CLOSED) {
            pEP = &ep;
            break;
        }
    }
    if (pEP == nullptr) {
        oxel_logErr("No endpoint entries available");
        return IOD_INIT_ERR;
    }
    OXEL_LOCK_GUARD_T guard(pEP->pMutex);
    uint8_t scratch[CRT_SCRATCH_LEN] = {};
    const IOD_STATUS_T res =
        CD_verifyIOCRBlock(block, scratch, static_cast<uint16_t>(dataLen + CRT_FRAME_OVERHEAD), pErrorStatus);
    if (res != IOD_OK) {
        return res;
    }
    const bool input = type == IO_INPUT_CR;
    pEP->pAR = pAR;
    pEP->arGeneration = pAR->generation;
    pEP->base.crep = ref;
    pEP->base.type = static_cast<uint8_t>(type);
    pEP->base.frameID = input ? frameID : ((rtClass == 1) ? CRT_RT1_OUTPUT_FRAME_ID : CRT_RT2_OUTPUT_FRAME_ID);
    memcpy(pEP->base.remoteMac, ctrlMacAddr, sizeof(pEP->base.remoteMac));
    pEP->base.vlanID = CRT_VLAN_TCI;
    pEP->base.dataLen = dataLen;
    pEP->flgCycleRemValid = OXEL_TRUE;
    pEP->base.state = input ? IOD_EP_ACTIVE : IOD_EP_READY;
    *ppEP = pEP;
    return IOD_OK;
}

IOD_STATUS_T CD_closeEP(PN_INSTANCE_T* pPnio, IO_EP_T* pEP)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pEP);
    OXEL_LOCK_GUARD_T guard(pEP->pMutex);
    if (pEP->base.state == IOD_EP_CLOSED) {
        return IOD_PARAM_ERR;
    }
    PN_CRT_STANDIN_T& rec = pPnio->crt.standIn;
    if (rec.cntClose < sizeof(rec.apClosed) / sizeof(rec.apClosed[0])) {
        rec.apClosed[rec.cntClose] = pEP;
    }
    rec.cntClose++;
    pEP->pAR = nullptr;
    pEP->arGeneration = 0;
    pEP->base.state = IOD_EP_CLOSED;
    return IOD_OK;
}

IOD_STATUS_T PN_ioSetIoxsDirect(PN_INSTANCE_T*, uint32_t, uint16_t, uint16_t, SUBSLOT_T* pSubSlot, uint32_t type,
                                OXEL_BOOL_T iocsFlag, uint8_t value)
{
    OXEL_HALT_IF_NULL(pSubSlot);
    const bool iocs = iocsFlag == OXEL_TRUE;
    if (type == IO_CR_TYPE_INPUT) {
        (iocs ? pSubSlot->outIocs : pSubSlot->inIops).val = value;
    } else {
        (iocs ? pSubSlot->inIocs : pSubSlot->outIops).val = value;
    }
    return IOD_OK;
}

IOD_STATUS_T CD_exchangeOutputBuf(PN_INSTANCE_T*, IO_EP_T* pEP, OXEL_BUFFER_T** ppBuf)
{
    // The receive thread always keeps a buffer: with none to give back there is no swap.
    if (pEP->pBufOut == nullptr) {
        return IOD_OK;
    }
    OXEL_BUFFER_T* pOld = pEP->pBufOut;
    pEP->pBufOut = *ppBuf;
    *ppBuf = pOld;
    return IOD_OK;
}

IOD_STATUS_T IOD_GetOutputData(PN_INSTANCE_T*, uint32_t, uint16_t, uint16_t, uint8_t*, uint16_t, uint8_t*)
{
    return IOD_NOT_SUPPORTED;
}

IOD_STATUS_T IOD_SetInputData(PN_INSTANCE_T*, uint32_t, uint16_t, uint16_t, const uint8_t*, uint16_t, uint8_t)
{
    return IOD_NOT_SUPPORTED;
}

IOD_STATUS_T PN_crtGetApduStatus(PN_INSTANCE_T*, uint32_t, PN_APDU_STATUS_T*)
{
    // No AR has an output endpoint yet.
    return IOD_NOT_FOUND;
}

void PN_crtStationProblemIndicatorSet(PN_INSTANCE_T* pPnio, OXEL_BOOL_T flag)
{
    OXEL_HALT_IF_NULL(pPnio);
    pPnio->crt.standIn.flgStationProblem.store(flag);
}

OXEL_BOOL_T PN_crtStationProblemIndicatorGet(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    return pPnio->crt.standIn.flgStationProblem.load();
}
