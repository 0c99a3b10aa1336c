#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_ar.h"
#include "pn_pnio.h"

#include <cstring>

OXEL_BOOL_T PN_arCheckActive(PN_INSTANCE_T*)
{
    return OXEL_FALSE;
}

void AR_deleteAll(PN_INSTANCE_T*, uint8_t)
{
}

IOD_STATUS_T AR_init(PN_INSTANCE_T*)
{
    return IOD_OK;
}

void PN_arDeleteARLoop(PN_INSTANCE_T*)
{
}

IOD_STATUS_T PN_arGetById(PN_INSTANCE_T*, uint32_t, AR_T** ppAr)
{
    if (ppAr != nullptr) {
        *ppAr = nullptr;
    }
    return IOD_NOT_FOUND;
}

AR_T* AR_findAR(PN_INSTANCE_T* pPnio, const uint8_t* arUUID)
{
    OXEL_HALT_IF_NULL(pPnio);
    static constexpr uint8_t nil[16] = {};
    AR_T* pArs = pPnio->ar.pAr;
    if (arUUID == nullptr || pArs == nullptr || memcmp(arUUID, nil, sizeof(nil)) == 0) {
        return nullptr;
    }
    for (unsigned i = 0; i < pPnio->pCfg->numArMax; i++) {
        AR_T& ar = pArs[i];
        if (ar.state != CMDEV_W_CIND && ar.deleteFlag != OXEL_TRUE && memcmp(ar.arUUID, arUUID, sizeof(nil)) == 0) {
            return &ar;
        }
    }
    return nullptr;
}
