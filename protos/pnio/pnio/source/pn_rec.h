// Record read and write services: stand-in until the module is built; its start-up and loop
// steps do nothing and succeed, so the stack's start-up order runs through.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"
#include "pn_rec_pd.h"

struct PN_INSTANCE_T;

struct PN_INSTANCE_RECDATA_T {
    OXEL_BOOL_T PN_recPDPortDataActive;
    OXEL_BOOL_T PN_recPDPortDataNotFirst;
    OXEL_BOOL_T PN_recPDPortDataCfgWrite;
    PN_REC_PDPORTDATA_CFG_T PN_recPDPortDataCfg;
};

IOD_STATUS_T RD_init(PN_INSTANCE_T* pPnio);

struct ERROR_STATUS_T;
// Answers of record requests the application finishes later: there is no
// pending request to answer until the record services are built.
IOD_STATUS_T IOD_finishReadRecord(PN_INSTANCE_T* pPnio, uint32_t handle, const ERROR_STATUS_T* pStatusPnio,
                                  const uint8_t* pRecordData, uint32_t recordLength, uint16_t numSeq);
IOD_STATUS_T IOD_finishWriteRecord(PN_INSTANCE_T* pPnio, uint32_t handle, const ERROR_STATUS_T* pStatusPnio,
                                   uint16_t numSeq);
