// Diagnosis and maintenance records: stand-in until the diagnosis records
// are built; every index of the family answers as an unknown index.
#pragma once

#include <cstdint>
#include <span>

#include "oxel_types.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;

// The record of a diagnosis index into room, its length into *pRecLen;
// pArUuid is the reading relation's UUID (Read) or the targetARUUID
// (ReadImplicit).
IOD_STATUS_T PN_recGenReadRespDiagMaintQualStatus(PN_INSTANCE_T* pPnio, const uint8_t* pArUuid, uint32_t api,
                                                  uint16_t slot, uint16_t subSlot, uint16_t index,
                                                  std::span<uint8_t> room, uint16_t* pRecLen);
