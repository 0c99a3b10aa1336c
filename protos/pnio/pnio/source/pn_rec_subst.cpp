#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_pnio.h"
#include "pn_rec.h"
#include "pn_rec_subst.h"

IOD_STATUS_T PN_recWrSubstVal(PN_INSTANCE_T* pPnio, std::span<const uint8_t>, uint32_t, uint16_t, uint16_t)
{
    if (pPnio->rec.PN_recPDPortDataActive != OXEL_TRUE) {
        return IOD_NOT_SUPPORTED;
    }
    return IOD_NOT_SUPPORTED;
}

IOD_STATUS_T PN_recRdRecSubstValue(PN_INSTANCE_T*, std::span<uint8_t>, uint16_t*, ERROR_STATUS_T*, AR_T*, uint32_t,
                                   uint16_t, uint16_t, uint16_t)
{
    return IOD_INDEX_NOT_FOUND;
}

IOD_STATUS_T PN_recRdRecInpDataObjElem(PN_INSTANCE_T*, std::span<uint8_t>, uint16_t*, ERROR_STATUS_T*, AR_T*,
                                       uint32_t, uint16_t, uint16_t, uint16_t)
{
    return IOD_INDEX_NOT_FOUND;
}

IOD_STATUS_T PN_recRdRecOutDataObjElem(PN_INSTANCE_T*, std::span<uint8_t>, uint16_t*, ERROR_STATUS_T*, AR_T*,
                                       uint32_t, uint16_t, uint16_t, uint16_t)
{
    return IOD_INDEX_NOT_FOUND;
}
