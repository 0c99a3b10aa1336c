#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_rec_log.h"

IOD_STATUS_T PN_recRdLogBookDataInit(PN_INSTANCE_T*)
{
    return IOD_OK;
}

void PN_recRdLogBookAddEntry(PN_INSTANCE_T*, const uint8_t*, const ERROR_STATUS_T*, uint32_t)
{
}

IOD_STATUS_T PN_recRdLogBookData(PN_INSTANCE_T*, std::span<uint8_t>, uint16_t*)
{
    return IOD_INDEX_NOT_FOUND;
}
