// Configuration manager: every persistent setting is a variable addressed by
// module id and variable id. Table variables of all modules lie one after the
// other in one image, which is also the stored format; virtual variables
// (ids from 1000) live in blocks of their own and trigger actions.
//
// One recursive lock guards every value, size and flag. Lookup and iteration
// take no lock: the layout is fixed once start-up has passed stage 18.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"

#include <cstring>
#include <span>
#include <type_traits>

struct OXEL_LOCK_T;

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

constexpr uint32_t OXEL_CM_FLAGS_MODIFIED = 1u << 0;  // changed since the last save
constexpr uint32_t OXEL_CM_FLAGS_TEMP = 1u << 1;      // wiped at the next load
constexpr uint32_t OXEL_CM_FLAGS_LOCK = 1u << 2;      // checked writes and triggers refused
constexpr uint32_t OXEL_CM_FLAGS_ARCHIVE = 1u << 3;

constexpr uint32_t OXEL_VM_VAR_EOL = 0xFFFFFFFFu;
constexpr uint32_t OXEL_CM_VAR_VIRTUAL_FIRST = 1000;
constexpr uint32_t OXEL_CM_VERSION = 0x1001;
constexpr uint32_t OXEL_CM_HEADER_SIZE = 16;

// Record header of a variable; the value follows at once. Part of the stored
// image, so six little-endian u32 and nothing else.
struct OXEL_CM_VAR_T {
    uint32_t modId;
    uint32_t varId;
    uint32_t flags;
    uint32_t type;
    uint32_t curSize;    // valid value bytes, 0 = empty
    uint32_t totalSize;  // capacity of the value area
};
static_assert(sizeof(OXEL_CM_VAR_T) == 24);
static_assert(alignof(OXEL_CM_VAR_T) == 4);

// Bytes one table variable of maxSize occupies in the image.
constexpr uint64_t OXEL_CM_VAR_IMAGE_SIZE(uint64_t maxSize)
{
    return sizeof(OXEL_CM_VAR_T) + ((maxSize + 3) & ~uint64_t{3});
}

inline uint8_t* oxel_cmVarData(OXEL_CM_VAR_T* pVar)
{
    return reinterpret_cast<uint8_t*>(pVar) + sizeof(OXEL_CM_VAR_T);
}
inline const uint8_t* oxel_cmVarData(const OXEL_CM_VAR_T* pVar)
{
    return reinterpret_cast<const uint8_t*>(pVar) + sizeof(OXEL_CM_VAR_T);
}

using oxel_cm_validate = OXEL_STATUS_T (*)(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar, void* pData,
                                           uint32_t len);
using oxel_cm_changed = OXEL_STATUS_T (*)(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar);
using oxel_cm_tmpset = OXEL_STATUS_T (*)(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar, uint32_t* pSizeNew);
using oxel_cm_load = OXEL_STATUS_T (*)(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar, uint32_t* pSize);
using oxel_cm_save = OXEL_STATUS_T (*)(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar);

// Change callbacks are appended under the lock while other threads may run
// them, so the links are published atomically.
struct OXEL_CM_CB_T {
    oxel_cm_changed changed;
    std::atomic<OXEL_CM_CB_T*> next;
};

// One row of a module's table, and the descriptor of a virtual variable.
struct OXEL_CM_VARENTRY_T {
    uint32_t varId;
    OXEL_CM_DATATYPE_T type;
    uint32_t maxSize;
    OXEL_CM_VAR_T* var;  // filled when the module is added, re-pointed by a load
    oxel_cm_validate validate;
    oxel_cm_changed changed;
    std::atomic<OXEL_CM_CB_T*> cb_first;
    std::atomic<OXEL_CM_CB_T*> cb_last;
};

struct OXEL_CM_MODDEF_T {
    uint32_t modId;
};

struct OXEL_CM_MODULE_T {
    uint32_t modId;
    uint32_t varCnt;  // table variables laid out; 0 = free slot
    oxel_cm_save save;
    oxel_cm_load load;
    oxel_cm_tmpset tmpset;
    OXEL_CM_VARENTRY_T* var;
};

struct OXEL_CM_VIRT_VAR_T {
    std::atomic<OXEL_CM_VIRT_VAR_T*> pNext;
    OXEL_CM_VARENTRY_T* pVarEntry;
};

// Tables: a rows macro takes the row macro as its argument, so one list
// gives both the table and the enumeration of ids (a row's id is its index):
//   #define MY_CM_VARS(ROW) ROW(MY_CM_VAR_A, OXEL_CM_UINT8, 1, nullptr, nullptr) ...
//   OXEL_CM_VARIDS(MY_CM_VAR_T, MY_CM_VARS)      (header)
//   OXEL_CM_VARLIST(myTable, MY_CM_VARS)         (source)
#define OXEL_CM_VAR(varId, type, maxSize, validate, changed)                                          \
    {(varId), (type), (maxSize), nullptr, (validate), (changed), nullptr, nullptr},
#define OXEL_CM_VAR_END {OXEL_VM_VAR_EOL, OXEL_CM_NONE, 0, nullptr, nullptr, nullptr, nullptr, nullptr}
#define OXEL_CM_VARLIST(name, rows) OXEL_CM_VARENTRY_T name[] = {rows(OXEL_CM_VAR) OXEL_CM_VAR_END}
#define OXEL_CM_VAR_ID_(varId, type, maxSize, validate, changed) varId,
#define OXEL_CM_VARIDS(name, rows) enum name : uint32_t { rows(OXEL_CM_VAR_ID_) }

// Module 2, the configuration manager's own variables.
#define OXEL_CM_CM_VARS(ROW) ROW(CM_CM_VAR_VERSION, OXEL_CM_UINT32, 4, nullptr, nullptr)
OXEL_CM_VARIDS(OXEL_CM_CM_VAR_ID_T, OXEL_CM_CM_VARS);
enum OXEL_CM_CM_VIRT_ID_T : uint32_t {
    CM_CM_VAR_SAVE = OXEL_CM_VAR_VIRTUAL_FIRST,  // any checked write saves the configuration
};

// Start-up.
OXEL_STATUS_T oxel_cmInitPre(void);
OXEL_STATUS_T oxel_cmInitLock(void);
OXEL_STATUS_T oxel_cmInit(void);
OXEL_STATUS_T oxel_cmInitNvs(void);
OXEL_STATUS_T oxel_cmRegCmVars(void);
OXEL_STATUS_T oxel_cmCmModReg(void);
OXEL_STATUS_T oxel_cmCmModAdd(void);
OXEL_STATUS_T oxel_cmCmSave(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar);
OXEL_STATUS_T oxel_cmRegModule(OXEL_CM_VARENTRY_T* pVarTable);
OXEL_STATUS_T oxel_cmAddModule(OXEL_CM_MODDEF_T* pModdef, OXEL_CM_VARENTRY_T* pVarTable, oxel_cm_load load,
                               oxel_cm_save save, oxel_cm_tmpset tmpset);
OXEL_STATUS_T oxel_cmRegVarVirtual(uint32_t modId, uint32_t varId, OXEL_CM_DATATYPE_T type, uint32_t sizeMax,
                                   oxel_cm_validate validate, oxel_cm_changed changed);

// Lookup.
OXEL_STATUS_T oxel_cmGetVarEntryById(uint32_t modId, uint32_t varId, OXEL_CM_VARENTRY_T** ppVar);
OXEL_STATUS_T oxel_cmGetVarById(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T** ppVar);
OXEL_STATUS_T oxel_cmLockVar(uint32_t modId, uint32_t varId);
OXEL_STATUS_T oxel_cmUnlockVar(uint32_t modId, uint32_t varId);
void oxel_cmLockVarEntry(OXEL_CM_VARENTRY_T* pEntry);
void oxel_cmUnlockVarEntry(OXEL_CM_VARENTRY_T* pEntry);

// Writes, flags, hooks.
OXEL_STATUS_T oxel_cmSetVarValue(uint32_t modId, uint32_t varId, const void* pData, uint32_t size, OXEL_BOOL_T temp,
                                 oxel_cm_changed exclude);
OXEL_STATUS_T oxel_cmTriggerChange(uint32_t modId, uint32_t varId, oxel_cm_changed exclude);
OXEL_STATUS_T oxel_cmSetVarFlag(uint32_t modId, uint32_t varId, uint32_t flag, OXEL_BOOL_T enable);
OXEL_STATUS_T oxel_cmGetVarFlag(uint32_t modId, uint32_t varId, uint32_t flag, OXEL_BOOL_T* pEnabled);
OXEL_STATUS_T oxel_cmAddCallback(uint32_t modId, uint32_t varId, oxel_cm_changed change);
OXEL_STATUS_T oxel_cmCompare(OXEL_CM_VAR_T* pVar, const char* pData, uint32_t len, OXEL_BOOL_T* pMatch);
void oxel_cmClearValPat(OXEL_CM_VAR_T* pVar, char pattern);
void oxel_cmClearVal(OXEL_CM_VAR_T* pVar);
OXEL_BOOL_T oxel_cmValDefaultGet(void);
#define oxel_cmVarIsDefault(modId) oxel_cmValDefaultGet()
uint32_t oxel_cmGetConfigSize(void);
OXEL_STATUS_T oxel_cmPrintVarList(void);

// Iteration (no lock).
uint32_t oxel_cmModGetCnt(void);
OXEL_STATUS_T oxel_cmGetModuleId(uint32_t idx, uint32_t* pModId);
uint32_t oxel_cmGetVariablesCnt(void);
uint32_t oxel_cmGetVirtualCnt(void);
OXEL_CM_VARENTRY_T* oxel_cmModuleGetFirstVarEntry(uint32_t modId);
OXEL_CM_VARENTRY_T* oxel_cmModuleGetNextVarEntry(OXEL_CM_VARENTRY_T* pEntry);
OXEL_CM_VARENTRY_T* oxel_cmModuleGetFirstVirtualVarEntry(uint32_t modId);
OXEL_CM_VARENTRY_T* oxel_cmModuleGetNextVirtualVarEntry(OXEL_CM_VARENTRY_T* pEntry);

// Stored image (oxel_cm_nvs.cpp).
OXEL_STATUS_T oxel_cmSaveImpl(void);
#define oxel_cmSave() oxel_cmSaveImpl()
OXEL_STATUS_T oxel_cmLoad(void);
OXEL_STATUS_T oxel_cmRebuildVars(void);
OXEL_STATUS_T oxel_cmTmpSet(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar, uint32_t* pSizeNew);
OXEL_STATUS_T oxel_cmLoadCustom(void);
OXEL_STATUS_T oxel_cmSaveCustom(void);
OXEL_STATUS_T oxel_cmSaveCmfs(void);

// State shared by the manager's two source files, oxel_cm.cpp and
// oxel_cm_nvs.cpp; nobody else touches it.
struct OXEL_CM_STATE_T {
    OXEL_LOCK_T* pLckVarTable;
    uint32_t totalConfigSize;  // includes the image header once oxel_cmInit has run
    uint32_t modCnt;
    uint32_t slotCnt;          // slots allocated by oxel_cmInit (modCnt then)
    OXEL_CM_MODULE_T* cmModulesPool;
    uint8_t* pConfigDataBuffer;
    uint8_t* pConfigDataBufferMirror;
    uint8_t* pCurVar;
    uint32_t remSize;
    std::atomic<OXEL_CM_VIRT_VAR_T*> pCmVirtualVars;
    std::atomic<OXEL_BOOL_T> flgValDefault;
    OXEL_BOOL_T flgInit;       // oxel_cmInit has run: no more modules can be registered
};
OXEL_CM_STATE_T* oxel_cmStateGet(void);

// ---------------------------------------------------------------------------
// Typed access: each takes the variable lock, halts on a NULL record and on a
// value larger than the variable, and runs no validator, hook or callback.
// Set operations mark the variable modified only when the value changes.
void oxel_cmMacroSet(OXEL_CM_VAR_T* pVar, const void* pData, uint32_t len, OXEL_BOOL_T flgGeneric);
uint32_t oxel_cmMacroGet(const OXEL_CM_VAR_T* pVar, void* pDst, uint32_t capDst, OXEL_BOOL_T flgGeneric);
uint32_t oxel_cmMacroGetLen(const OXEL_CM_VAR_T* pVar, OXEL_BOOL_T flgMax);
void oxel_cmMacroClear(OXEL_CM_VAR_T* pVar, char pattern, OXEL_BOOL_T flgFull);
OXEL_STATUS_T oxel_cmMacroSetFlag(uint32_t modId, uint32_t varId, uint32_t flag, OXEL_BOOL_T enable);

template <typename T> inline void oxel_cmSetVarNum(OXEL_CM_VAR_T* pVar, T val)
{
    oxel_cmMacroSet(pVar, &val, sizeof(T), OXEL_FALSE);
}

template <typename T> inline T oxel_cmGetVarNum(const OXEL_CM_VAR_T* pVar)
{
    T val{};
    (void)oxel_cmMacroGet(pVar, &val, sizeof(T), OXEL_FALSE);
    return val;
}

// A generic read never writes beyond its destination: an object or array
// (its size is the bound), or a span.
template <typename T>
    requires(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>)
inline uint32_t oxel_cmGetVarGeneric(const OXEL_CM_VAR_T* pVar, T& dst)
{
    return oxel_cmMacroGet(pVar, &dst, static_cast<uint32_t>(sizeof(T)), OXEL_TRUE);
}
inline uint32_t oxel_cmGetVarGeneric(const OXEL_CM_VAR_T* pVar, std::span<uint8_t> dst)
{
    return oxel_cmMacroGet(pVar, dst.data(), static_cast<uint32_t>(dst.size()), OXEL_TRUE);
}

#define OXEL_CM_SETVAR_UINT8(pVar, v) oxel_cmSetVarNum<uint8_t>((pVar), (v))
#define OXEL_CM_SETVAR_UINT16(pVar, v) oxel_cmSetVarNum<uint16_t>((pVar), (v))
#define OXEL_CM_SETVAR_UINT32(pVar, v) oxel_cmSetVarNum<uint32_t>((pVar), (v))
#define OXEL_CM_SETVAR_INT8(pVar, v) oxel_cmSetVarNum<int8_t>((pVar), (v))
#define OXEL_CM_SETVAR_INT16(pVar, v) oxel_cmSetVarNum<int16_t>((pVar), (v))
#define OXEL_CM_SETVAR_INT32(pVar, v) oxel_cmSetVarNum<int32_t>((pVar), (v))
#define OXEL_CM_SETVAR_GENERIC(pVar, pData, len) oxel_cmMacroSet((pVar), (pData), (len), OXEL_TRUE)
#define OXEL_CM_GETVAR_UINT8(pVar, dst) ((dst) = oxel_cmGetVarNum<uint8_t>(pVar))
#define OXEL_CM_GETVAR_UINT16(pVar, dst) ((dst) = oxel_cmGetVarNum<uint16_t>(pVar))
#define OXEL_CM_GETVAR_UINT32(pVar, dst) ((dst) = oxel_cmGetVarNum<uint32_t>(pVar))
#define OXEL_CM_GETVAR_GENERIC(pVar, dst) ((void)oxel_cmGetVarGeneric((pVar), (dst)))
#define OXEL_CM_GETVARLEN_GENERIC(pVar, dst, len) ((len) = oxel_cmGetVarGeneric((pVar), (dst)))
#define OXEL_CM_GETVARLEN_CURR(pVar, len) ((len) = oxel_cmMacroGetLen((pVar), OXEL_FALSE))
#define OXEL_CM_GETVARLEN_MAX(pVar, len) ((len) = oxel_cmMacroGetLen((pVar), OXEL_TRUE))
#define OXEL_CM_CLEARVAR_GENERIC(pVar, pattern, full) oxel_cmMacroClear((pVar), (pattern), (full))
#define OXEL_CM_SETFLAG(modId, varId, flag, value) oxel_cmMacroSetFlag((modId), (varId), (flag), (value))

// Plain accessors: no lock, no check; the value read in place.
template <typename T> inline T oxel_cmVarRead(const OXEL_CM_VAR_T* pVar)
{
    T val;
    std::memcpy(&val, oxel_cmVarData(pVar), sizeof(T));
    return val;
}
#define OXEL_CM_VAR_UINT8(pVar) oxel_cmVarRead<uint8_t>(pVar)
#define OXEL_CM_VAR_UINT16(pVar) oxel_cmVarRead<uint16_t>(pVar)
#define OXEL_CM_VAR_UINT32(pVar) oxel_cmVarRead<uint32_t>(pVar)
#define OXEL_CM_VAR_INT8(pVar) oxel_cmVarRead<int8_t>(pVar)
#define OXEL_CM_VAR_INT16(pVar) oxel_cmVarRead<int16_t>(pVar)
#define OXEL_CM_VAR_INT32(pVar) oxel_cmVarRead<int32_t>(pVar)
#define OXEL_CM_VAR_STRING(pVar) (reinterpret_cast<char*>(oxel_cmVarData(pVar)))
