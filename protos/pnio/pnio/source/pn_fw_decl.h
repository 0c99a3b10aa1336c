// Declarations of the framework interfaces that the stack uses and that the
// framework's headers (oxel_cm.h, oxel_queue.h, oxel_inst.h, oxel_timer.h,
// oxel_util.h, oxel_mi_eth.h) do not provide yet, written against their
// published interfaces; this file goes away when they do.
#pragma once

#include "oxel_types.h"

enum OXEL_CM_DATATYPE_T : uint32_t {
    OXEL_CM_NONE = 0,
    OXEL_CM_UINT8 = 1,
    OXEL_CM_UINT16 = 2,
    OXEL_CM_UINT32 = 3,
    OXEL_CM_INT8 = 4,
    OXEL_CM_INT16 = 5,
    OXEL_CM_INT32 = 6,
    OXEL_CM_IPV4 = 7,
    OXEL_CM_STRING = 8,
    OXEL_CM_GENERIC = 9,
};

constexpr uint32_t OXEL_CM_FLAGS_MODIFIED = 1u << 0;
constexpr uint32_t OXEL_CM_FLAGS_TEMP = 1u << 1;
constexpr uint32_t OXEL_CM_FLAGS_LOCK = 1u << 2;
constexpr uint32_t OXEL_CM_FLAGS_ARCHIVE = 1u << 3;
constexpr uint32_t OXEL_VM_VAR_EOL = 0xFFFFFFFFu;

struct OXEL_CM_VAR_T {
    uint32_t modId;
    uint32_t varId;
    uint32_t flags;
    uint32_t type;
    uint32_t curSize;
    uint32_t totalSize;
};

using oxel_cm_validate = OXEL_STATUS_T (*)(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar, void* pData,
                                           uint32_t len);
using oxel_cm_changed = OXEL_STATUS_T (*)(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar);
using oxel_cm_tmpset = OXEL_STATUS_T (*)(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar, uint32_t* pSizeNew);
using oxel_cm_load = OXEL_STATUS_T (*)(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar, uint32_t* pSize);
using oxel_cm_save = OXEL_STATUS_T (*)(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar);

struct OXEL_CM_CB_T {
    oxel_cm_changed changed;
    OXEL_CM_CB_T* next;
};

struct OXEL_CM_VARENTRY_T {
    uint32_t varId;
    OXEL_CM_DATATYPE_T type;
    uint32_t maxSize;
    OXEL_CM_VAR_T* var;
    oxel_cm_validate validate;
    oxel_cm_changed changed;
    OXEL_CM_CB_T* cb_first;
    OXEL_CM_CB_T* cb_last;
};

struct OXEL_CM_MODDEF_T {
    uint32_t modId;
};

OXEL_STATUS_T oxel_cmRegModule(OXEL_CM_VARENTRY_T* pVarTable);
OXEL_STATUS_T oxel_cmAddModule(OXEL_CM_MODDEF_T* pModdef, OXEL_CM_VARENTRY_T* pVarTable, oxel_cm_load load,
                               oxel_cm_save save, oxel_cm_tmpset tmpset);
OXEL_STATUS_T oxel_cmGetVarById(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T** ppVar);
OXEL_STATUS_T oxel_cmLockVar(uint32_t modId, uint32_t varId);
OXEL_STATUS_T oxel_cmUnlockVar(uint32_t modId, uint32_t varId);
OXEL_STATUS_T oxel_cmSaveImpl(void);
OXEL_BOOL_T oxel_cmVarIsDefaultImpl(void);
#define oxel_cmSave() oxel_cmSaveImpl()
#define oxel_cmVarIsDefault(modId) oxel_cmVarIsDefaultImpl()

// Network buffers.
OXEL_STATUS_T oxel_queuePoolBufsReq(OXEL_ID_T usageId, uint32_t bufSize, uint16_t numBufFixed, uint16_t numBufTemp);

// Instance lists.
struct OXEL_INSTANCE_T {
    OXEL_INSTANCE_T* pNext;
    unsigned idInst;
    const char* strInstDesc;
};
struct OXEL_INSTANCE_LIST_T {
    OXEL_INSTANCE_LIST_T* pNext;
    uint32_t idType;
    OXEL_INSTANCE_T* pInst;
};
OXEL_STATUS_T oxel_instListGetByType(OXEL_INSTANCE_LIST_T** ppList, uint32_t idType);

// Timers.
OXEL_TIMESTAMP_T oxel_timerTsGet(void);

// Ethernet media interface.
uint32_t oxel_miEthMtuGet(void);

// Utilities.
void oxel_utilRandInit(uint32_t val);
uint32_t oxel_utilRand(void);
void oxel_utilRandStream(uint8_t* pArea, unsigned len);
