// Gives fixed answers for the physical device records: synchronisation, reset and the end of
// parameterisation report success, writes report not supported, and reads report an unknown index.
// No function here keeps state or touches the instance, so calls may come in any order and repeat
// without effect on each other. Only PN_recPDPortDataParamStartAr looks at an argument, the
// relation's properties.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_ar.h"
#include "pn_rec_pdev.h"

IOD_STATUS_T PN_recPDPortDataSync(PN_INSTANCE_T*)
{
    return IOD_OK;
}

IOD_STATUS_T PN_recPDPortDataReset(PN_INSTANCE_T*)
{
    return IOD_OK;
}

OXEL_BOOL_T PN_recPDPortDataParamStartAr(PN_INSTANCE_T*, const AR_T* pAR)
{
    // The null test must stay first, since it keeps the properties from being read through a null
    // pointer. A null relation therefore yields TRUE, as does one without the device-access bit;
    // with that bit set the result is FALSE whatever the other bits are.
    return (pAR != nullptr && (pAR->properties & PN_AR_PROP_DEVICE_ACCESS) != 0) ? OXEL_FALSE : OXEL_TRUE;
}

IOD_STATUS_T PN_recPDPortDataParamEnd(PN_INSTANCE_T*)
{
    return IOD_OK;
}

IOD_STATUS_T PN_recWritePDPortData(PN_INSTANCE_T*, std::span<const uint8_t>, uint32_t)
{
    // The block is not parsed, so an empty or malformed one gets this same result.
    return IOD_NOT_SUPPORTED;
}

IOD_STATUS_T PN_recWrPdInterfaceAdjust(PN_INSTANCE_T*, std::span<const uint8_t>, uint32_t, uint16_t, uint16_t)
{
    return IOD_NOT_SUPPORTED;
}

IOD_STATUS_T PN_recWrPdInterfaceFsuDataAdjust(PN_INSTANCE_T*, std::span<const uint8_t>, uint32_t, uint16_t,
                                              uint16_t)
{
    return IOD_NOT_SUPPORTED;
}

IOD_STATUS_T genReadRespPDPortDataReal(PN_INSTANCE_T*, uint32_t, uint16_t, uint16_t, std::span<uint8_t>, uint16_t*,
                                       ERROR_STATUS_T*)
{
    // Room, *pRecLen and *pStatus stay as the caller set them, so only the return value carries
    // information.
    return IOD_INDEX_NOT_FOUND;
}

IOD_STATUS_T genReadRespPdInterfaceFsuDataAdjust(PN_INSTANCE_T*, uint32_t, uint16_t, uint16_t, std::span<uint8_t>,
                                                 uint16_t*, ERROR_STATUS_T*)
{
    return IOD_INDEX_NOT_FOUND;
}

IOD_STATUS_T PN_recRdPdRealData(PN_INSTANCE_T*, uint32_t, uint16_t, uint16_t, std::span<uint8_t>, uint16_t*,
                                ERROR_STATUS_T*)
{
    return IOD_INDEX_NOT_FOUND;
}

IOD_STATUS_T PN_recRdPdPortDataCheck(PN_INSTANCE_T*, std::span<uint8_t>, uint16_t*, ERROR_STATUS_T*, AR_T*, uint32_t,
                                     uint16_t, uint16_t, uint16_t)
{
    return IOD_INDEX_NOT_FOUND;
}

IOD_STATUS_T PN_recRdPdPortDataAdjust(PN_INSTANCE_T*, std::span<uint8_t>, uint16_t*, ERROR_STATUS_T*, AR_T*,
                                      uint32_t, uint16_t, uint16_t, uint16_t)
{
    return IOD_INDEX_NOT_FOUND;
}

IOD_STATUS_T PN_recRdPdInterfaceAdjust(PN_INSTANCE_T*, std::span<uint8_t>, uint16_t*, ERROR_STATUS_T*, AR_T*,
                                       uint32_t, uint16_t, uint16_t, uint16_t)
{
    return IOD_INDEX_NOT_FOUND;
}

IOD_STATUS_T PN_recRdPdPortStatistic(PN_INSTANCE_T*, std::span<uint8_t>, uint16_t*, ERROR_STATUS_T*, AR_T*, uint32_t,
                                     uint16_t, uint16_t, uint16_t)
{
    return IOD_INDEX_NOT_FOUND;
}

IOD_STATUS_T PN_recRdPdInterfaceDataReal(PN_INSTANCE_T*, std::span<uint8_t>, uint16_t*, ERROR_STATUS_T*, AR_T*,
                                         uint32_t, uint16_t, uint16_t, uint16_t)
{
    return IOD_INDEX_NOT_FOUND;
}

IOD_STATUS_T PN_recRdRecPdExpData(PN_INSTANCE_T*, std::span<uint8_t>, uint16_t*, ERROR_STATUS_T*, AR_T*, uint32_t,
                                  uint16_t, uint16_t, uint16_t)
{
    // The index argument is ignored, so the result is the same for every index routed here.
    return IOD_INDEX_NOT_FOUND;
}
