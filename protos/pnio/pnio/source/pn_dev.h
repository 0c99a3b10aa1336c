// Device model: APIs, slots, subslots and the catalogue of modules and
// submodules; plugging, pulling and the slot and subslot states.
//
// Threads: built on the process thread during start-up, later changed only
// on "OXEL Main". Lists are walked without a lock; a subslot's data and
// substitute settings, and its binding to a relation (pAR, the data
// objects, the status bytes' endpoints and offsets), are guarded by its
// pLock: written under it, read under it off "OXEL Main".
#pragma once

#include "oxel_types.h"
#include "oxel_lock.h"
#include "pn_status.h"
#include "pn_iocr.h"

struct PN_INSTANCE_T;
struct AR_T;
struct OXEL_PNIO_T;

enum DATA_DIR_T : uint32_t { PN_NO_IO = 0, PN_INPUT = 1, PN_OUTPUT = 2, PN_IO = 3 };
enum SLOT_STATE_T : uint32_t {
    SLOT_NO_MODULE = 0,
    SLOT_WRONG_MODULE = 1,
    SLOT_PROPER_MODULE = 2,
    SLOT_SUBSTITUTE = 3,
    SLOT_GOOD = 4,
};
enum SUBSLOT_STATE_T : uint32_t {
    SUB_GOOD = 0,
    SUB_SUBSTITUTE = 1,
    SUB_WRONG_SUBMODULE = 2,
    SUB_NO_SUBMODULE = 3,
};
enum DEV_GEN_FLAG_T : uint32_t { MANU_GEN = 0, AUTO_GEN = 1 };
enum PN_DEV_CC_T : uint32_t { PN_DEV_CC_A = 0, PN_DEV_CC_B = 1 };

constexpr uint32_t OXEL_PNIO_SUBSLOT_STATE_GOOD = 0;
constexpr uint32_t OXEL_PNIO_SUBSLOT_STATE_SUBST = 1;
constexpr uint16_t OXEL_PNIO_SUBSLOT_SUBST_MODE_ZERO = 0;
constexpr uint16_t OXEL_PNIO_SUBSLOT_SUBST_MODE_LAST = 1;
constexpr uint16_t OXEL_PNIO_SUBSLOT_SUBST_MODE_REPLACE = 2;
constexpr uint16_t OXEL_PNIO_SUBSLOT_SUBST_MODE_VALID = 3;

struct SUBMOD_T {
    SUBMOD_T* pNext;
    uint32_t id;
    DATA_DIR_T dataDirection;
    uint16_t inDataLength;
    uint16_t outDataLength;
};

struct MODULE_T {
    MODULE_T* pNext;
    uint32_t id;
    uint32_t cntSubmod;
    SUBMOD_T* pSubmod;
};

struct SUBSLOT_T {
    SUBSLOT_T* pNext;
    uint16_t number;
    SUBMOD_T* pSubMod;
    SUBSLOT_STATE_T state;
    SUBSLOT_STATE_T stateAppl;
    AR_T* pAR;
    IO_DATA_OBJ_T outDataObj;
    IO_DATA_OBJ_T inDataObj;
    PN_IO_XS_T inIocs;
    PN_IO_XS_T inIops;
    PN_IO_XS_T outIocs;
    PN_IO_XS_T outIops;
    OXEL_LOCK_T* pLock;
    uint16_t modeSubst;
    uint8_t valSubstIocs;
    // Under pLock: the state reports the submodule wrong or missing, so the
    // device's IOPS and IOCS of this subslot go out BAD (PN_ioSubslotStateSync).
    OXEL_BOOL_T flgXsHeld;
};

struct SLOT_T {
    SLOT_T* pNext;
    uint16_t number;
    MODULE_T* pModule;
    SLOT_STATE_T state;
    AR_T* pAR;
    uint32_t cntSubslots;
    SUBSLOT_T* pSubslots;
};

struct AP_T {
    AP_T* pNext;
    uint32_t number;
    uint32_t cntSlots;
    SLOT_T* pSlots;
};

struct PN_INSTANCE_DEVICE_T {
    OXEL_BOOL_T devInit;
    uint16_t devNrDapSlot;
    PN_DEV_CC_T mIdConfClass;
    uint32_t cntApis;
    AP_T* pApis;
    MODULE_T* pModules;
    uint32_t cntMod;
};

// Creation; each first runs DEV_init so the head module comes first.
IOD_STATUS_T IOD_devNewAP(PN_INSTANCE_T* pPnio, uint32_t apNr);
IOD_STATUS_T IOD_devNewSlot(PN_INSTANCE_T* pPnio, uint32_t apNr, uint16_t slotNr, DEV_GEN_FLAG_T genFlag);
IOD_STATUS_T IOD_devNewSubSlot(PN_INSTANCE_T* pPnio, uint32_t apNr, uint16_t slotNr, uint16_t subSlotNr,
                               DEV_GEN_FLAG_T genFlag);
IOD_STATUS_T IOD_devNewModule(PN_INSTANCE_T* pPnio, uint32_t id);
IOD_STATUS_T IOD_devNewSubModule(PN_INSTANCE_T* pPnio, uint32_t modId, uint32_t subModId, DATA_DIR_T dataDir,
                                 uint16_t inLen, uint16_t outLen, DEV_GEN_FLAG_T genFlag);

// Lookups: on failure the out-parameter is left as it was unless said otherwise.
IOD_STATUS_T PD_getAPI(PN_INSTANCE_T* pPnio, uint32_t api, AP_T** ppApi);
IOD_STATUS_T PD_getSlot(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, SLOT_T** ppSlot);
IOD_STATUS_T PD_getApiSlotSubSlot(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                                  AP_T** ppAp, SLOT_T** ppSlot, SUBSLOT_T** ppSubslot);
IOD_STATUS_T PD_getSlotSubSlot(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                               SLOT_T** ppSlot, SUBSLOT_T** ppSubslot);
IOD_STATUS_T PD_getSubSlot(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                           SUBSLOT_T** ppSubslot);
IOD_STATUS_T PD_getModuleByIdentNr(PN_INSTANCE_T* pPnio, uint32_t ident, MODULE_T** ppModule);
IOD_STATUS_T PD_getSubModuleByIdentNr(PN_INSTANCE_T* pPnio, uint32_t modIdent, uint32_t subIdent,
                                      SUBMOD_T** ppSubmod);
IOD_STATUS_T PD_getPlugModule(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, MODULE_T** ppModule);
uint32_t PD_getSlotIdentNumber(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot);
uint32_t PD_getSubSlotIdentNumber(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subslot);
uint8_t PD_checkLocation(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subslot);

// Head module and classification.
IOD_STATUS_T DEV_init(PN_INSTANCE_T* pPnio);
IOD_STATUS_T IOD_devDapSlotSet(PN_INSTANCE_T* pPnio, uint16_t nr);
IOD_STATUS_T IOD_devDapSlotGet(PN_INSTANCE_T* pPnio, uint16_t* pNr);
PN_DEV_CC_T PN_devConfClassGet(PN_INSTANCE_T* pPnio);
IOD_STATUS_T PN_devConfClassSet(PN_INSTANCE_T* pPnio, uint32_t id);
IOD_STATUS_T PN_devConfTestGet(const char** ppStd, const char** ppTestSpec, const char** ppTestcases,
                               const char** ppArt, const char** ppSl1Test, const char** ppPnio, const char** ppGsd);

// Substitute output values of a subslot into pData, which holds lenData
// bytes; more than that is never written (IOD_SIZE_OVERFLOW). By the mode:
// last value, the data of the last frame good for the subslot's data object
// in this relation (zeros before one came); replacement, the values
// written; else zeros.
IOD_STATUS_T PN_devSubslotSubstGet(SUBSLOT_T* pSubslot, uint16_t* pMode, uint8_t* pIocs, uint8_t* pData,
                                   uint32_t lenData);

// Plugging, pulling and states.
IOD_STATUS_T IOD_plugModule(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint32_t moduleIdentNr);
IOD_STATUS_T IOD_plugSubModule(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                               uint32_t moduleIdentNr, uint32_t subModuleIdentNr);
IOD_STATUS_T IOD_pullModule(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr);
IOD_STATUS_T IOD_pullSubModule(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr);
IOD_STATUS_T PD_updateSlotSubslotState(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr);
IOD_STATUS_T PD_clearAR(PN_INSTANCE_T* pPnio, AR_T* pAR);
OXEL_STATUS_T oxel_pnioSubslotStateSetImpl(OXEL_PNIO_T* pPnio, uint32_t idApi, uint16_t idSlot, uint16_t idSubslot,
                                           uint32_t state);
#define oxel_pnioSubslotStateSet(...) oxel_pnioSubslotStateSetImpl(__VA_ARGS__)
