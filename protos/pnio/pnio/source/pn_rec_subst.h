// Substitute values and the IO data object element records: the write of
// the SubstituteValue block during parameterisation and the reads of
// SubstituteValue, RecordInputDataObjectElement and
// RecordOutputDataObjectElement of one submodule.
//
// Threads: "OXEL Main" (the record services). Lock order: a subslot's lock
// before its endpoint's lock.
#pragma once

#include <cstdint>
#include <span>

#include "oxel_types.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;
struct AR_T;

constexpr uint16_t PN_REC_BLK_TYPE_SUBSTITUTEVALUE = 0x0014;
constexpr uint16_t PN_REC_BLK_TYPE_RECINPDATAOBJELEM = 0x0015;
constexpr uint16_t PN_REC_BLK_TYPE_RECOUTDATAOBJELEM = 0x0016;

constexpr uint16_t PN_REC_IDX_SUBST_VALUE = 0x801E;
constexpr uint16_t PN_REC_IDX_REC_INP_DATA_OBJ = 0x8028;
constexpr uint16_t PN_REC_IDX_REC_OUT_DATA_OBJ = 0x8029;

constexpr uint16_t PN_REC_SUBMODE_ZERO = 0;
constexpr uint16_t PN_REC_SUBMODE_LAST_VALUE = 1;
constexpr uint16_t PN_REC_SUBMODE_REPLACEMENT_VALUE = 2;
constexpr uint8_t PN_REC_SUBST_DATA_VALID_TRUE = 0x80;
constexpr uint8_t PN_REC_SUBST_DATA_VALID_FALSE = 0;

// SubstituteValue up to its data item's IOCS: header, mode, IOCS.
constexpr uint32_t PN_REC_SUBST_VALUE_FIXED_LEN = 9;

// block: the written record from its BlockType on, BlockLength + 4 bytes.
// Replacement values go to the output endpoint's substitute buffer at the
// data object's frame offset (CD_setSubstData).
IOD_STATUS_T PN_recWrSubstVal(PN_INSTANCE_T* pPnio, std::span<const uint8_t> block, uint32_t api, uint16_t slot,
                              uint16_t subslot);

// Rows of the read table.
IOD_STATUS_T PN_recRdRecSubstValue(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                   ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot, uint16_t subSlot,
                                   uint16_t index);
IOD_STATUS_T PN_recRdRecInpDataObjElem(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                       ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot,
                                       uint16_t subSlot, uint16_t index);
IOD_STATUS_T PN_recRdRecOutDataObjElem(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                       ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot,
                                       uint16_t subSlot, uint16_t index);
