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
