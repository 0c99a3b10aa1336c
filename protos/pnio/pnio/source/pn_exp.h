// Expected configuration of the application relations: what each relation's
// ExpectedSubmoduleBlockReq asked for, kept in fixed arrays that start-up
// allocates (numArMax relations x numApiMax APIs x numSlotMax slots x
// numSubslotMax subslots); the block's checks, the owner marks and states it
// sets in the device model, and the two blocks that report the comparison:
// ModuleDiffBlock and ExpectedIdentificationData.
//
// Threads: everything runs on "OXEL Main" (the connect, the records, the IO
// data objects and the relation's removal); no lock guards these arrays.
#pragma once

#include <span>

#include "oxel_types.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;
struct AR_T;

// An entry counts only while used is TRUE; numbers and idents of unused
// entries are stale. lenIn and lenOut: the SubmoduleDataLength of the
// entry's input and output data description (0 without one), where the
// controller lays out the subslot's data in its IOCRs.
struct PN_EXP_SUBSLOT_T {
    OXEL_BOOL_T used;
    uint16_t number;
    uint32_t identNumber;
    uint16_t lenIn;
    uint16_t lenOut;
};

struct PN_EXP_SLOT_T {
    OXEL_BOOL_T used;
    uint16_t number;
    uint32_t identNumber;
    PN_EXP_SUBSLOT_T* pSubslot;
};

struct PN_EXP_API_T {
    OXEL_BOOL_T used;
    uint32_t number;
    PN_EXP_SLOT_T* pSlot;
};

struct EXP_AR_T {
    OXEL_BOOL_T used;
    uint8_t AR[16];          // the relation's arUUID
    PN_EXP_API_T* pApi;
};

// Depth of a search, an addition or a lock test.
enum PN_EXP_LEVEL_T : uint32_t {
    PN_EXP_LEVEL_AR = 0,
    PN_EXP_LEVEL_API = 1,
    PN_EXP_LEVEL_SLOT = 2,
    PN_EXP_LEVEL_SUBSLOT = 3,
};

// Element 6 of IOD_CB_EXP_SUBMOD: a module or a submodule entry.
enum IND_EXPMOD_T : uint32_t { IND_MOD = 0, IND_SUBMOD = 1 };

// Wire layouts, big-endian; read and written only through the wire reader
// and writer, their sizes are the entry sizes.
struct EXP_SUBMOD_BLOCK_T {      // ExpectedSubmoduleBlockReq, 0x0104
    BLOCK_HEADER_T blockHeader;
    uint8_t numberOfAPIs[2];
};
struct EXPSUB_API_T {            // one module entry
    uint8_t api[4];
    uint8_t slotNumber[2];
    uint8_t moduleIdentNumber[4];
    uint8_t moduleProperties[2];
    uint8_t numberOfSubmodules[2];
};
struct EXPSUB_SUBMOD_T {
    uint8_t subslotNumber[2];
    uint8_t submoduleIdentNumber[4];
    uint8_t submoduleProperties[2];
};
struct EXPSUB_DATADESC_T {
    uint8_t dataDescription[2];
    uint8_t submoduleDataLength[2];
    uint8_t lengthIOCS;
    uint8_t lengthIOPS;
};
struct MOD_DIFF_BLOCK_T {        // ModuleDiffBlock, 0x8104
    BLOCK_HEADER_T blockHeader;
    uint8_t numberOfAPIs[2];
};
struct MODDIFF_API_T {
    uint8_t api[4];
    uint8_t numberOfModules[2];
};
struct MODDIFF_MOD_T {
    uint8_t slotNumber[2];
    uint8_t moduleIdentNumber[4];
    uint8_t moduleState[2];
    uint8_t numberOfSubmodules[2];
};
struct MODDIFF_SUBMOD_T {
    uint8_t subslotNumber[2];
    uint8_t submoduleIdentNumber[4];
    uint8_t submoduleState[2];
};
struct EXP_IDENT_DATA_T {        // ExpectedIdentificationData, 0x0012
    BLOCK_HEADER_T blockHeader;
    uint8_t numberOfAPIs[2];
    uint8_t api[4];
    uint8_t numberOfSlots[2];
};
struct EXP_IDENT_DATA_SLOT_T {
    uint8_t slotNumber[2];
    uint8_t moduleIdentNumber[4];
    uint8_t numberOfSubslots[2];
};
struct EXP_IDENT_DATA_SUBSLOT_T {
    uint8_t subslotNumber[2];
    uint8_t submoduleIdentNumber[4];
};
static_assert(sizeof(EXP_SUBMOD_BLOCK_T) == 8 && sizeof(EXPSUB_API_T) == 14 && sizeof(EXPSUB_SUBMOD_T) == 8 &&
              sizeof(EXPSUB_DATADESC_T) == 6);
static_assert(sizeof(MOD_DIFF_BLOCK_T) == 8 && sizeof(MODDIFF_API_T) == 6 && sizeof(MODDIFF_MOD_T) == 10 &&
              sizeof(MODDIFF_SUBMOD_T) == 8);
static_assert(sizeof(EXP_IDENT_DATA_T) == 14 && sizeof(EXP_IDENT_DATA_SLOT_T) == 8 &&
              sizeof(EXP_IDENT_DATA_SUBSLOT_T) == 6);

constexpr uint16_t PN_BLOCK_TYPE_MOD_DIFF = 0x8104;
constexpr uint16_t PN_BLOCK_TYPE_EXP_IDENT_DATA = 0x0012;

// Record indices of ExpectedIdentificationData: one subslot, one slot, the relation.
constexpr uint16_t PN_REC_IDX_EXP_IDENT_SUBSLOT = 0x8000;
constexpr uint16_t PN_REC_IDX_EXP_IDENT_SLOT = 0xC000;
constexpr uint16_t PN_REC_IDX_EXP_IDENT_AR = 0xE000;

// Checks, records and applies one ExpectedSubmoduleBlockReq (block holds the
// block from its BlockType on; it may run on past the block). IOD_OK;
// PN_OK_DELAYED when the application answered IOD_CB_EXP_SUBMOD so (the walk
// stopped there and has no resume: the caller refuses the connect, and the
// relation's removal frees what was recorded); IOD_ERROR_SET with
// pErrorResp = DB 81 03 <field>; IOD_NULLPTR_ERR for no relation, before
// anything is read or recorded.
IOD_STATUS_T PD_processExpSubModBlock(PN_INSTANCE_T* pPnio, AR_T* pAR, std::span<const uint8_t> block,
                                      ERROR_STATUS_T* pErrorResp);

// Searches pAR's expected configuration down to iLevel; always IOD_OK. An
// index is written only when something matched at its level (the last
// match); those below iLevel may be NULL. *pFound: the matches at iLevel.
IOD_STATUS_T PD_expSearchByIdentifier(PN_INSTANCE_T* pPnio, const AR_T* pAR, uint32_t iApi, uint16_t iSlot,
                                      uint16_t iSubSlot, PN_EXP_LEVEL_T iLevel, uint32_t* pcAR, uint32_t* pcApi,
                                      uint32_t* pcSlot, uint32_t* pcSubSlot, uint32_t* pcFound);
// Adds the element down to iLevel; what exists is kept (a slot keeps its
// first module ident, a subslot its first submodule ident; a new subslot
// has no data lengths until the block's descriptions give them). IOD_OK,
// IOD_EXP_NO_FREE_AR, _API, _SLOT or _SUBSLOT; IOD_NULLPTR_ERR for no relation.
IOD_STATUS_T PD_expAddElementByIdentifier(PN_INSTANCE_T* pPnio, const AR_T* pAR, uint32_t iApi, uint16_t iSlot,
                                          uint16_t iSubSlot, uint32_t iModIdentNr, uint32_t iSubModIdentNr,
                                          PN_EXP_LEVEL_T iLevel);
// pAR's expected entry of that subslot (the last match), or NULL.
PN_EXP_SUBSLOT_T* PD_expSubslotGet(PN_INSTANCE_T* pPnio, const AR_T* pAR, uint32_t iApi, uint16_t iSlot,
                                   uint16_t iSubSlot);
// TRUE when another live relation that does not allow supervisor takeover
// expects the element (at PN_EXP_LEVEL_AR: has any expected configuration).
OXEL_BOOL_T PD_expIsElementLocked(PN_INSTANCE_T* pPnio, const AR_T* pAR, uint32_t iApi, uint16_t iSlot,
                                  uint16_t iSubSlot, PN_EXP_LEVEL_T iLevel);
// Frees the relation's entry: IOD_OK or IOD_EXP_AR_NOT_FOUND.
IOD_STATUS_T PD_expRemoveAR(PN_INSTANCE_T* pPnio, const AR_T* pAR);
// Marks every API, slot and subslot entry of the relation entry unused.
void PN_pdevExpArReset(PN_INSTANCE_T* pPnio, EXP_AR_T* pExpAr);

// Writes pAR's ModuleDiffBlock into room and returns its size; 0 when
// nothing differs. 0 with pErrorStatus xx 81 40 05 when pAR has no expected
// configuration, or DB 81 40 07 when the block does not fit the room (it is
// never cut). What room holds after a 0 is to be ignored.
uint16_t PD_createModDiffBlock(PN_INSTANCE_T* pPnio, AR_T* pAR, std::span<uint8_t> room,
                               ERROR_STATUS_T* pErrorStatus);
// Writes the ExpectedIdentificationData of one subslot (index 0x8000), one
// slot (0xC000) or the relation (0xE000, the slots of the requested API)
// into room and returns its size; 0 for another index, for an element the
// relation does not expect, and for a block that does not fit the room.
uint16_t PD_createExpIdentDataBlock(PN_INSTANCE_T* pPnio, AR_T* pAR, uint32_t api, uint16_t slot, uint16_t subSlot,
                                    uint16_t index, std::span<uint8_t> room);
