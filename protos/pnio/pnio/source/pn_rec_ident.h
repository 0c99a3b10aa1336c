// Identification, API and AR data records: I&M0 to I&M4, I&M0FilterData,
// RealIdentificationData, ExpectedIdentificationData, the ModuleDiffBlock,
// APIData and ARData, as the read service dispatches them. Each writes its
// record into the room it is given (the answer from offset 64 on) and its
// length into *pRecLen; a record that does not fit is refused with
// DE 80 B7 00, never cut.
//
// Threads: "OXEL Main" (the read service).
#pragma once

#include <cstdint>
#include <span>

#include "oxel_types.h"
#include "oxel_wire.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;
struct AR_T;
struct PN_REC_REQ_HDR_T;

constexpr uint16_t PN_REC_BLK_TYPE_REAL_IDENT_DATA = 0x0013;
constexpr uint16_t PN_REC_BLK_TYPE_ARDATA = 0x0018;
constexpr uint16_t BLOCK_TYPE_API_DATA = 0x001A;
constexpr uint16_t PN_REC_BLK_TYPE_IM0_FILTER_SUBMODULE = 0x0030;
constexpr uint16_t PN_REC_BLK_TYPE_IM0_FILTER_DEVICE = 0x0032;

// Record indices served here.
constexpr uint16_t PN_REC_IDX_REAL_IDENT_SUBSLOT = 0x8001;
constexpr uint16_t PN_REC_IDX_REAL_IDENT_SLOT = 0xC001;
constexpr uint16_t PN_REC_IDX_REAL_IDENT_AR = 0xE001;
constexpr uint16_t PN_REC_IDX_REAL_IDENT_API = 0xF000;
constexpr uint16_t PN_REC_IDX_MOD_DIFF = 0xE002;
constexpr uint16_t PN_REC_IDX_IM0 = 0xAFF0;
constexpr uint16_t PN_REC_IDX_IM4 = 0xAFF4;
constexpr uint16_t PN_REC_IDX_ARDATA_API = 0xF020;
constexpr uint16_t PN_REC_IDX_ARDATA = 0xF820;
constexpr uint16_t PN_REC_IDX_API_DATA = 0xF821;
constexpr uint16_t PN_REC_IDX_IM0_FILTER_DATA = 0xF840;

// Record sizes of I&M0 to I&M4.
constexpr uint16_t imDataSizes[5] = {60, 60, 22, 60, 60};

IOD_STATUS_T genReadRespIMData(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot,
                               std::span<uint8_t> room, uint16_t imRecord, uint16_t* pRecLen,
                               ERROR_STATUS_T* pStatus);
IOD_STATUS_T genReadRespIM0FilterData(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                      ERROR_STATUS_T* pStatus);
// pAR: the reading relation (Read) or the relation of the targetARUUID
// (ReadImplicit, maybe none); pReq the read head.
IOD_STATUS_T genReadRespRealIdentData(PN_INSTANCE_T* pPnio, AR_T* pAR, const PN_REC_REQ_HDR_T* pReq,
                                      std::span<uint8_t> room, uint16_t* pRecLen, ERROR_STATUS_T* pStatus);
// One slot entry (8 bytes) and one subslot entry (6 bytes); the bytes written.
uint16_t PN_recRealIdentDataAddSlot(OXEL_WIRE_WRITER_T& w, uint16_t slot, uint32_t ident, uint16_t nrOfSubSlots);
uint16_t PN_recRealIdentDataAddSubSlot(OXEL_WIRE_WRITER_T& w, uint16_t subSlot, uint32_t ident);
IOD_STATUS_T genReadRespExpIdentData(PN_INSTANCE_T* pPnio, AR_T* pAR, const PN_REC_REQ_HDR_T* pReq,
                                     std::span<uint8_t> room, uint16_t* pRecLen, ERROR_STATUS_T* pStatus);
IOD_STATUS_T genReadRespModuleDiffBlock(PN_INSTANCE_T* pPnio, AR_T* pAR, std::span<uint8_t> room,
                                        uint16_t* pRecLen, ERROR_STATUS_T* pStatus);
IOD_STATUS_T genReadRespAPIData(std::span<uint8_t> room, uint16_t* pRecLen, ERROR_STATUS_T* pStatus);

// IOCRProperties of an ARData entry's endpoint.
constexpr uint32_t PN_REC_ARDATA_IOCR_PROPERTIES = 2;

// ARData, a row of the read table, and one relation's entry appended to w.
IOD_STATUS_T PN_recRdArDataDetail(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, AR_T* pAR);
IOD_STATUS_T PN_recRdArData(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                            ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot, uint16_t subSlot,
                            uint16_t index);
