// Diagnosis and maintenance records: the answer of the index family
// 0x800A-0x800C, 0x8010-0x8013, the same at slot (0xC0xx), relation (0xE0xx)
// and API (0xF0xx) depth, and 0xF80C for the device, built from the
// diagnosis table. The entries of one subslot share one DiagnosisData block
// (type 0x0010, version 1.1); the blocks of the USI ranges 0x8000, 0x8002,
// 0x8003 and, where the index includes it, 0x0000-0x7FFF follow each other.
//
// Threads: "OXEL Main" only, like the table.
#pragma once

#include <cstdint>
#include <span>

#include "oxel_types.h"
#include "oxel_wire.h"
#include "pn_diag.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;

enum PN_DIAG_FILTER_DEPTH_T : uint32_t {
    PN_DIAG_FILTER_DEVICE = 0,
    PN_DIAG_FILTER_AR = 1,
    PN_DIAG_FILTER_API = 2,
    PN_DIAG_FILTER_SLOT = 3,
    PN_DIAG_FILTER_SUBSLOT = 4,
};

constexpr uint16_t PN_REC_BLK_TYPE_DIAGNOSISDATA = 0x0010;

// The index family at subslot depth; the high byte 0xC0 (slot), 0xE0
// (relation) and 0xF0 (API) select the other depths.
constexpr uint16_t PN_DIAG_DIAGDATA_DIAG_CHAN_SUBSLOT = 0x800A;
constexpr uint16_t PN_DIAG_DIAGDATA_DIAG_ALL_SUBSLOT = 0x800B;
constexpr uint16_t PN_DIAG_DIAGDATA_ALL_SUBSLOT = 0x800C;
constexpr uint16_t PN_DIAG_DIAGDATA_MAINT_REQ_CHAN_SUBSLOT = 0x8010;
constexpr uint16_t PN_DIAG_DIAGDATA_MAINT_DEM_CHAN_SUBSLOT = 0x8011;
constexpr uint16_t PN_DIAG_DIAGDATA_MAINT_REQ_ALL_SUBSLOT = 0x8012;
constexpr uint16_t PN_DIAG_DIAGDATA_MAINT_DEM_ALL_SUBSLOT = 0x8013;
constexpr uint16_t PN_DIAG_DIAGDATA_ALL_DEVICE = 0xF80C;

// The head of a DiagnosisData block, big-endian; its elements follow.
struct PN_DIAG_DATA_T {
    BLOCK_HEADER_T blockHeader;
    uint8_t api[4];
    uint8_t slotNumber[2];
    uint8_t subslotNumber[2];
    uint8_t channelNumber[2];
    uint8_t channelProperties[2];
    uint8_t userStructureIdentifier[2];
};
static_assert(sizeof(PN_DIAG_DATA_T) == 20);

// The record of a diagnosis index into room, its length into *pRecLen;
// pArUuid is the reading relation's UUID (Read) or the targetARUUID
// (ReadImplicit). A record that does not fit the room: DE 80 B7 00.
IOD_STATUS_T PN_recGenReadRespDiagMaintQualStatus(PN_INSTANCE_T* pPnio, const uint8_t* pArUuid, uint32_t api,
                                                  uint16_t slot, uint16_t subSlot, uint16_t index,
                                                  std::span<uint8_t> room, uint16_t* pRecLen,
                                                  ERROR_STATUS_T* pStatus);
// Appends the blocks of one USI range through w; *pBufLen = the bytes written.
// stateMaint: 0 for no maintenance filter, else the ChannelProperties
// maintenance bits an entry must carry exactly.
IOD_STATUS_T PN_recDiagDataAdd(PN_INSTANCE_T* pPnio, uint32_t* pBufLen, OXEL_WIRE_WRITER_T& w,
                               PN_DIAG_FILTER_DEPTH_T filterDepth, const uint8_t* pArUuid, uint16_t usiBeg,
                               uint16_t usiEnd, uint32_t api, uint16_t slot, uint16_t subslot, uint16_t stateMaint);
OXEL_BOOL_T PN_recDiagFilterDepth(PN_INSTANCE_T* pPnio, PN_DIAG_FILTER_DEPTH_T filterDepth,
                                  const PN_DIAG_TYPE_T* pDiag, const uint8_t* pArUuid, uint32_t api, uint16_t slot,
                                  uint16_t subslot);
void PN_recDiagFlgSeenReset(PN_INSTANCE_T* pPnio);
