#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_rec.h"

IOD_STATUS_T RD_init(PN_INSTANCE_T* pPnio)
{
    return PN_recPDPortDataLoad(pPnio);
}

IOD_STATUS_T IOD_finishReadRecord(PN_INSTANCE_T*, uint32_t, const ERROR_STATUS_T*, const uint8_t*, uint32_t, uint16_t)
{
    return IOD_NOT_SUPPORTED;
}

IOD_STATUS_T IOD_finishWriteRecord(PN_INSTANCE_T*, uint32_t, const ERROR_STATUS_T*, uint16_t)
{
    return IOD_NOT_SUPPORTED;
}
