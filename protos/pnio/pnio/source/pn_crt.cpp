#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_crt.h"

IOD_STATUS_T CD_init(PN_INSTANCE_T*)
{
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
