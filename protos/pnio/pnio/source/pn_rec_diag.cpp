#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_rec_diag.h"

IOD_STATUS_T PN_recGenReadRespDiagMaintQualStatus(PN_INSTANCE_T*, const uint8_t*, uint32_t, uint16_t, uint16_t,
                                                  uint16_t, std::span<uint8_t>, uint16_t*)
{
    return IOD_INDEX_NOT_FOUND;
}
