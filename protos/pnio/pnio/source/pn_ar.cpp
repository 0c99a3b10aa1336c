#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_ar.h"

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
