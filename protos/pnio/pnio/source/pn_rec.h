// Record read and write services: stand-in until the module is built; its start-up and loop
// steps do nothing and succeed, so the stack's start-up order runs through.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

struct PN_INSTANCE_RECDATA_T {
    uint32_t reserved;
};

// Clears the port data parameters (DCP factory reset).
IOD_STATUS_T PN_recPDPortDataReset(PN_INSTANCE_T* pPnio);
IOD_STATUS_T RD_init(PN_INSTANCE_T* pPnio);
// Ends the PDev parameterisation after the end of parameterisation of an
// AR (run by the RPC upkeep); nothing to end until the port data exist.
IOD_STATUS_T PN_recPDPortDataParamEnd(PN_INSTANCE_T* pPnio);

struct ERROR_STATUS_T;
// Answers of record requests the application finishes later: there is no
// pending request to answer until the record services are built.
IOD_STATUS_T IOD_finishReadRecord(PN_INSTANCE_T* pPnio, uint32_t handle, const ERROR_STATUS_T* pStatusPnio,
                                  const uint8_t* pRecordData, uint32_t recordLength, uint16_t numSeq);
IOD_STATUS_T IOD_finishWriteRecord(PN_INSTANCE_T* pPnio, uint32_t handle, const ERROR_STATUS_T* pStatusPnio,
                                   uint16_t numSeq);
