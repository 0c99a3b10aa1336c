// Logbook: stand-in until the module is built. Its start-up succeeds, an
// entry is not kept, and a read of the record answers as an unknown index.
#pragma once

#include <cstdint>
#include <span>

#include "oxel_types.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;

struct PN_INSTANCE_RECDATA_LOG_T {
    uint32_t reserved;
};

IOD_STATUS_T PN_recRdLogBookDataInit(PN_INSTANCE_T* pPnio);
void PN_recRdLogBookAddEntry(PN_INSTANCE_T* pPnio, const uint8_t* pArUUID, const ERROR_STATUS_T* pErrStatus,
                             uint32_t entryDetail);
// The record 0xF830 into room, its length into *pRecLen.
IOD_STATUS_T PN_recRdLogBookData(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen);
