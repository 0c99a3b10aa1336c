// Physical device records (the port and interface data, their check and
// adjust parameters, the fast start-up parameters): stand-in until the
// module is built. Its reads answer as an unknown index, its writes fail
// (the write service answers DF 80 B0 0A), synchronisation, reset and the
// end of parameterisation do nothing; the stored parameter set is loaded as
// the bytes of variable 27/27.
#pragma once

#include <cstdint>
#include <span>

#include "oxel_types.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;
struct AR_T;

// The parameter set as stored in variable 27/27 (318 bytes); kept as the
// stored bytes until the parameters are built.
struct PN_REC_PDPORTDATA_CFG_T {
    uint8_t image[318];
};
static_assert(sizeof(PN_REC_PDPORTDATA_CFG_T) == 318);

IOD_STATUS_T PN_recPDPortDataSync(PN_INSTANCE_T* pPnio);
// Clears the port data parameters (DCP factory reset).
IOD_STATUS_T PN_recPDPortDataReset(PN_INSTANCE_T* pPnio);
// Ends the PDev parameterisation after the end of parameterisation of an
// AR (run by the RPC upkeep); nothing to end until the port data exist.
IOD_STATUS_T PN_recPDPortDataParamEnd(PN_INSTANCE_T* pPnio);
// Opens the parameterisation phase for a relation the connect set up (not
// for a device-access relation, which never ends one); TRUE when opened.
// Nothing to clear until the port data exist.
OXEL_BOOL_T PN_recPDPortDataParamStartAr(PN_INSTANCE_T* pPnio, const AR_T* pAR);

// Writes: block is the record from its BlockType on, BlockLength + 4 bytes.
IOD_STATUS_T PN_recWritePDPortData(PN_INSTANCE_T* pPnio, std::span<const uint8_t> block, uint32_t api);
IOD_STATUS_T PN_recWrPdInterfaceAdjust(PN_INSTANCE_T* pPnio, std::span<const uint8_t> block, uint32_t api,
                                       uint16_t slot, uint16_t subSlot);
IOD_STATUS_T PN_recWrPdInterfaceFsuDataAdjust(PN_INSTANCE_T* pPnio, std::span<const uint8_t> block, uint32_t api,
                                              uint16_t slot, uint16_t subSlot);

// Reads: the record goes into room, its length into *pRecLen.
IOD_STATUS_T genReadRespPDPortDataReal(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot,
                                       std::span<uint8_t> room, uint16_t* pRecLen, ERROR_STATUS_T* pStatus);
IOD_STATUS_T genReadRespPdInterfaceFsuDataAdjust(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot,
                                                 uint16_t subSlot, std::span<uint8_t> room, uint16_t* pRecLen,
                                                 ERROR_STATUS_T* pStatus);
IOD_STATUS_T PN_recRdPdRealData(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot,
                                std::span<uint8_t> room, uint16_t* pRecLen, ERROR_STATUS_T* pStatus);
// Rows of the read table (PN_REC_TABLE_READ_FUNC_T).
IOD_STATUS_T PN_recRdPdPortDataCheck(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                     ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot,
                                     uint16_t subSlot, uint16_t index);
IOD_STATUS_T PN_recRdPdPortDataAdjust(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                      ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot,
                                      uint16_t subSlot, uint16_t index);
IOD_STATUS_T PN_recRdPdInterfaceAdjust(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                       ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot,
                                       uint16_t subSlot, uint16_t index);
IOD_STATUS_T PN_recRdPdPortStatistic(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                     ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot,
                                     uint16_t subSlot, uint16_t index);
IOD_STATUS_T PN_recRdPdInterfaceDataReal(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                         ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot,
                                         uint16_t subSlot, uint16_t index);
IOD_STATUS_T PN_recRdRecPdExpData(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                  ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot, uint16_t subSlot,
                                  uint16_t index);
