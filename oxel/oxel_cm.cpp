// Keeps the configuration variables of the modules. Stored variables lie back to back in one image
// buffer and are described by each module's table; virtual ones have their own memory and hang in
// a linked list. Start-up has a fixed order: oxel_cmRegModule adds up sizes, oxel_cmInit
// allocates, oxel_cmAddModule places the rows. Later a lookup goes from module slot to table row
// or list, and a checked write passes validator, copy, change hook and callbacks under one lock
// shared by all variables.
#define OXEL_ID OXEL_ID_CM
#include "oxel_includes.h"
#include "oxel_cm.h"

#include <cstring>

// Lock order: pLckVarTable is the outer lock of every change hook and
// callback that runs under a checked write.

namespace {

// Static and so zero at start: no slots, an empty virtual list, and flgInit false until
// oxel_cmInit has finished.
OXEL_CM_STATE_T mCm;

OXEL_STAGE_HANDLER_T mStageCmInitLock;
OXEL_STAGE_HANDLER_T mStageCmInit;
OXEL_STAGE_HANDLER_T mStageCmInitNvs;

// Recursive, so hooks running under a checked write may use the macros.
class CM_LOCK_T {
public:
    // Null serves as the entry because the lock is common to all variables and the argument is not
    // used.
    CM_LOCK_T() { oxel_cmLockVarEntry(nullptr); }
    ~CM_LOCK_T() { oxel_cmUnlockVarEntry(nullptr); }
    CM_LOCK_T(const CM_LOCK_T&) = delete;
    CM_LOCK_T& operator=(const CM_LOCK_T&) = delete;
};

// Flags are read by the trigger under the lock only, so plain access is safe.
void flagsSet(OXEL_CM_VAR_T* pVar, uint32_t flag, bool enable)
{
    if (enable) {
        pVar->flags |= flag;
    } else {
        pVar->flags &= ~flag;
    }
}

// slotCnt is 0 until oxel_cmInit has run, so before that no module is found and the pool pointer
// is not touched.
OXEL_CM_MODULE_T* slotFind(uint32_t modId)
{
    for (uint32_t i = 0; i < mCm.slotCnt; i++) {
        if (mCm.cmModulesPool[i].modId == modId) {
            return &mCm.cmModulesPool[i];
        }
    }
    return nullptr;
}

// Walks to the end of the list, so of two variables with the same ids the one registered last is
// returned. The acquire loads pair with the release store in oxel_cmRegVarVirtual: a node that can
// be seen is completely filled in, even without the lock.
OXEL_CM_VARENTRY_T* virtualFind(uint32_t modId, uint32_t varId)
{
    OXEL_CM_VARENTRY_T* pFound = nullptr;
    for (OXEL_CM_VIRT_VAR_T* p = mCm.pCmVirtualVars.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        const OXEL_CM_VAR_T* pVar = p->pVarEntry->var;
        if (pVar->modId == modId && pVar->varId == varId) {
            pFound = p->pVarEntry;
        }
    }
    return pFound;
}

// A table row when varId is one (a module without rows has none), else a
// virtual variable of the module.
OXEL_CM_VARENTRY_T* entryResolve(const OXEL_CM_MODULE_T* pSlot, uint32_t modId, uint32_t varId)
{
    // The id is the row index, so a table has to number its rows from 0 without gaps. With 3 rows,
    // id 2 is the last row and id 3 is looked for among the virtual variables.
    if (varId < pSlot->varCnt) {
        return &pSlot->var[varId];
    }
    return virtualFind(modId, varId);
}

// Cuts one variable per row from the image at pCurVar. When the space runs out, the rows placed so
// far stay and varCnt counts just those.
OXEL_STATUS_T tableRowsAdd(OXEL_CM_MODULE_T* pSlot, uint32_t modId, OXEL_CM_VARENTRY_T* pVarTable)
{
    for (OXEL_CM_VARENTRY_T* pRow = pVarTable; pRow->varId != OXEL_VM_VAR_EOL; pRow++) {
        const uint64_t need = OXEL_CM_VAR_IMAGE_SIZE(pRow->maxSize);
        if (mCm.remSize < need) {
            return OXEL_ERR_ALLOC;
        }
        OXEL_CM_VAR_T* pVar = reinterpret_cast<OXEL_CM_VAR_T*>(mCm.pCurVar);
        pVar->modId = modId;
        pVar->varId = pRow->varId;
        pVar->type = pRow->type;
        pVar->totalSize = pRow->maxSize;
        // From here on the row has storage. curSize is still 0 from the zeroed image, so the
        // variable is empty until it is written.
        pRow->var = pVar;
        mCm.pCurVar += need;
        // The cast loses nothing, as need was found to be no larger than the 32-bit remSize.
        mCm.remSize -= static_cast<uint32_t>(need);
        pSlot->varCnt++;
        oxel_logDbg("Adding var %u-%u", static_cast<unsigned>(modId), static_cast<unsigned>(pRow->varId));
        oxel_logDbg("    : type %u", static_cast<unsigned>(pRow->type));
    }
    return OXEL_OK;
}

// A callback's result is dropped, so one that fails does not keep the others from running. Passing
// its own function as exclude spares a writer the call for its own change.
void callbacksRun(uint32_t modId, uint32_t varId, OXEL_CM_VARENTRY_T* pEntry, oxel_cm_changed exclude)
{
    for (OXEL_CM_CB_T* pCb = pEntry->cb_first.load(std::memory_order_acquire); pCb != nullptr;
         pCb = pCb->next.load(std::memory_order_acquire)) {
        if (pCb->changed != exclude) {
            (void)pCb->changed(modId, varId, pEntry->var);
        }
    }
}

void logUnknownVar(uint32_t modId, uint32_t varId)
{
    oxel_lmLog(OXEL_ID_CM, 90, 90, 4, 4, OXEL_LOG_SEV_ERROR, "Tried to access UNKNOWN var with id $1-$2");
    oxel_lmLogParamUINT32(modId);
    oxel_lmLogParamUINT32(varId);
    oxel_lmLogFinish();
}

[[noreturn]] void assertFail(const char* strExpr)
{
    oxel_logErr("Assert: %s", strExpr);
    oxel_targetHalt();
}

} // namespace

OXEL_CM_STATE_T* oxel_cmStateGet(void)
{
    return &mCm;
}

// ---------------------------------------------------------------------------
// Start-up

OXEL_STATUS_T oxel_cmInitPre(void)
{
    // Each step runs only if the one before succeeded, and the first error is returned.
    OXEL_STATUS_T res = oxel_mainStageReg(OXEL_STAGE_LOCK, &mStageCmInitLock, OXEL_STAGE_INIT, oxel_cmInitLock);
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_CM_INIT, &mStageCmInit, OXEL_STAGE_INIT, oxel_cmInit);
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_CM_NVS, &mStageCmInitNvs, OXEL_STAGE_INIT, oxel_cmInitNvs);
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_cmRegCmVars();
    }
    return res;
}

// Has to run before the first oxel_cmRegModule, which already takes this lock.
OXEL_STATUS_T oxel_cmInitLock(void)
{
    return oxel_lockCreate(OXEL_LOCK_BINARY, &mCm.pLckVarTable, 0, 1, OXEL_ID_CM_VAR_TABLE);
}

// Only measures the table; the pointer is not kept, so oxel_cmAddModule has to be given the same
// table later.
OXEL_STATUS_T oxel_cmRegModule(OXEL_CM_VARENTRY_T* pVarTable)
{
    if (pVarTable == nullptr) {
        return OXEL_ERR_PARAM;
    }
    CM_LOCK_T lock;
    // The image is already sized: a module counted now would not fit in it.
    if (mCm.flgInit == OXEL_TRUE) {
        return OXEL_ERR_WRONG_STATE;
    }
    uint64_t total = mCm.totalConfigSize;
    for (const OXEL_CM_VARENTRY_T* pRow = pVarTable; pRow->varId != OXEL_VM_VAR_EOL; pRow++) {
        total += OXEL_CM_VAR_IMAGE_SIZE(pRow->maxSize);
    }
    // Added up in 64 bits and checked before anything is stored, so a refused table leaves size
    // and module count as they were.
    if (total > OXEL_MAX_U32 - OXEL_CM_HEADER_SIZE) {
        return OXEL_ERR_PARAM;
    }
    mCm.totalConfigSize = static_cast<uint32_t>(total);
    mCm.modCnt++;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_cmInit(void)
{
    if (mCm.flgInit == OXEL_TRUE) {
        return OXEL_ERR_WRONG_STATE;
    }
    // Rounded up to an even size: 101 becomes 102.
    mCm.totalConfigSize = (mCm.totalConfigSize + 1) & ~1u;
    const uint32_t sizeImage = mCm.totalConfigSize + OXEL_CM_HEADER_SIZE;
    OXEL_STATUS_T res = oxel_memCalloc(&mCm.pConfigDataBuffer, sizeImage);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_CM, 87, 87, 4, 0, OXEL_LOG_SEV_ERROR, "Could not allocate $1 bytes of config data buffer!");
        oxel_lmLogParamUINT32(sizeImage);
        oxel_lmLogFinish();
        return res;
    }
    // One slot for each registered module. With none registered the length is 0, the pool pointer
    // stays null and slotCnt 0 keeps the loops away from it.
    res = oxel_memCallocAlign(&mCm.cmModulesPool, mCm.modCnt * static_cast<uint32_t>(sizeof(OXEL_CM_MODULE_T)),
                              alignof(OXEL_CM_MODULE_T));
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    res = oxel_memCalloc(&mCm.pConfigDataBufferMirror, sizeImage);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_CM, 88, 88, 4, 0, OXEL_LOG_SEV_ERROR,
                   "Could not allocate $1 bytes of mirrored config data buffer!");
        oxel_lmLogParamUINT32(sizeImage);
        oxel_lmLogFinish();
        return res;
    }
    CM_LOCK_T lock;
    // Reached only when all three allocations succeeded; after a failure slotCnt is still 0 and
    // flgInit false.
    mCm.slotCnt = mCm.modCnt;
    // Variables start behind the header, and remSize covers their space alone.
    mCm.pCurVar = mCm.pConfigDataBuffer + OXEL_CM_HEADER_SIZE;
    mCm.remSize = mCm.totalConfigSize;
    // Changes meaning here: until now the sum of the variables, from now on the whole image with
    // its header.
    mCm.totalConfigSize = sizeImage;
    mCm.flgInit = OXEL_TRUE;
    oxel_lmLog(OXEL_ID_CM, 89, 89, 4, 4, OXEL_LOG_SEV_INFO, "Calculated config size of $1 in $2 modules");
    oxel_lmLogParamUINT32(sizeImage);
    oxel_lmLogParamUINT32(mCm.modCnt);
    oxel_lmLogFinish();
    return OXEL_OK;
}

OXEL_STATUS_T oxel_cmAddModule(OXEL_CM_MODDEF_T* pModdef, OXEL_CM_VARENTRY_T* pVarTable, oxel_cm_load load,
                               oxel_cm_save save, oxel_cm_tmpset tmpset)
{
    if (pModdef == nullptr || pVarTable == nullptr) {
        return OXEL_ERR_PARAM;
    }
    CM_LOCK_T lock;
    OXEL_CM_MODULE_T* pSlot = nullptr;
    for (uint32_t i = 0; i < mCm.slotCnt && pSlot == nullptr; i++) {
        // A varCnt of 0 marks a free slot, so a module needs at least one placed row to keep its
        // slot.
        if (mCm.cmModulesPool[i].varCnt == 0) {
            pSlot = &mCm.cmModulesPool[i];
        }
    }
    if (pSlot == nullptr) {
        return OXEL_ERR_NOT_FOUND;
    }
    pSlot->var = pVarTable;
    pSlot->modId = pModdef->modId;
    // The result is returned only after the hooks below are set, so a module whose rows did not
    // all fit still has its slot and hooks.
    const OXEL_STATUS_T res = tableRowsAdd(pSlot, pModdef->modId, pVarTable);
    pSlot->load = load;
    pSlot->save = save;
    pSlot->tmpset = (tmpset != nullptr) ? tmpset : oxel_cmTmpSet;
    return res;
}

// Allocates list node, variable and entry, and links them only when all three exist. The module id
// is not checked here, but lookups find the variable only if the module also has a slot.
OXEL_STATUS_T oxel_cmRegVarVirtual(uint32_t modId, uint32_t varId, OXEL_CM_DATATYPE_T type, uint32_t sizeMax,
                                   oxel_cm_validate validate, oxel_cm_changed changed)
{
    // Keeps the size of variable header plus value from wrapping in 32 bits.
    if (sizeMax > OXEL_MAX_U32 - sizeof(OXEL_CM_VAR_T)) {
        return OXEL_ERR_PARAM;
    }
    OXEL_CM_VIRT_VAR_T* pNode = nullptr;
    OXEL_CM_VAR_T* pVar = nullptr;
    OXEL_CM_VARENTRY_T* pEntry = nullptr;
    OXEL_STATUS_T res = oxel_memCallocAlign(&pNode, sizeof(OXEL_CM_VIRT_VAR_T), alignof(OXEL_CM_VIRT_VAR_T));
    if (OXEL_RES_OK(res)) {
        res = oxel_memCalloc(&pVar, static_cast<uint32_t>(sizeof(OXEL_CM_VAR_T)) + sizeMax);
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_memCallocAlign(&pEntry, sizeof(OXEL_CM_VARENTRY_T), alignof(OXEL_CM_VARENTRY_T));
    }
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    pVar->modId = modId;
    pVar->varId = varId;
    pVar->type = type;
    // Unlike a table row, a virtual variable starts at full length, so reading it before the first
    // write gives zeros and not an empty value.
    pVar->curSize = sizeMax;
    pVar->totalSize = sizeMax;
    pEntry->varId = varId;
    pEntry->type = type;
    pEntry->var = pVar;
    pEntry->maxSize = sizeMax;
    pEntry->validate = validate;
    pEntry->changed = changed;
    pNode->pVarEntry = pEntry;

    // Follows the address of the link, not the node, so an empty list and a longer one end in the
    // same store.
    std::atomic<OXEL_CM_VIRT_VAR_T*>* pLink = &mCm.pCmVirtualVars;
    for (OXEL_CM_VIRT_VAR_T* p = pLink->load(std::memory_order_acquire); p != nullptr;
         p = pLink->load(std::memory_order_acquire)) {
        pLink = &p->pNext;
    }
    // Last step, with release order: a reader without the lock sees either no node or a finished
    // one.
    pLink->store(pNode, std::memory_order_release);
    return OXEL_OK;
}

// ---------------------------------------------------------------------------
// Lookup

OXEL_STATUS_T oxel_cmGetVarEntryById(uint32_t modId, uint32_t varId, OXEL_CM_VARENTRY_T** ppVar)
{
    if (ppVar == nullptr) {
        return OXEL_ERR_PARAM;
    }
    // An unknown module is reported by its own result without a log line; an unknown variable of a
    // known module is logged. In both cases the caller's pointer stays as it was.
    const OXEL_CM_MODULE_T* pSlot = slotFind(modId);
    if (pSlot == nullptr) {
        return OXEL_ERR_NOT_FOUND;
    }
    OXEL_CM_VARENTRY_T* pEntry = entryResolve(pSlot, modId, varId);
    if (pEntry == nullptr) {
        logUnknownVar(modId, varId);
        return OXEL_ERR_PARAM;
    }
    *ppVar = pEntry;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_cmGetVarById(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T** ppVar)
{
    if (ppVar == nullptr) {
        return OXEL_ERR_PARAM;
    }
    OXEL_CM_VARENTRY_T* pEntry = nullptr;
    const OXEL_STATUS_T res = oxel_cmGetVarEntryById(modId, varId, &pEntry);
    if (OXEL_RES_OK(res)) {
        *ppVar = pEntry->var;
    }
    return res;
}

// The ids are only checked; what is taken is the common lock, so holding it for one variable keeps
// out writers of the others as well.
OXEL_STATUS_T oxel_cmLockVar(uint32_t modId, uint32_t varId)
{
    OXEL_CM_VARENTRY_T* pEntry = nullptr;
    const OXEL_STATUS_T res = oxel_cmGetVarEntryById(modId, varId, &pEntry);
    if (OXEL_RES_OK(res)) {
        oxel_cmLockVarEntry(pEntry);
    }
    return res;
}

// Call it only after a successful oxel_cmLockVar, since a failed one has taken nothing.
OXEL_STATUS_T oxel_cmUnlockVar(uint32_t modId, uint32_t varId)
{
    OXEL_CM_VARENTRY_T* pEntry = nullptr;
    const OXEL_STATUS_T res = oxel_cmGetVarEntryById(modId, varId, &pEntry);
    if (OXEL_RES_OK(res)) {
        oxel_cmUnlockVarEntry(pEntry);
    }
    return res;
}

void oxel_cmLockVarEntry(OXEL_CM_VARENTRY_T* pEntry)
{
    UNUSEDARG(pEntry);
    oxel_lockGet(mCm.pLckVarTable, OXEL_LOCK_INFINITE);
}

void oxel_cmUnlockVarEntry(OXEL_CM_VARENTRY_T* pEntry)
{
    UNUSEDARG(pEntry);
    oxel_lockPut(mCm.pLckVarTable);
}

// ---------------------------------------------------------------------------
// Writes, flags, hooks

OXEL_STATUS_T oxel_cmSetVarValue(uint32_t modId, uint32_t varId, const void* pData, uint32_t size, OXEL_BOOL_T temp,
                                 oxel_cm_changed exclude)
{
    // Held to the end, so validator, hook and callbacks see exactly the value of this write and no
    // other thread's.
    CM_LOCK_T lock;
    const OXEL_CM_MODULE_T* pSlot = slotFind(modId);
    if (pSlot == nullptr) {
        return OXEL_ERR_NOT_FOUND;
    }
    OXEL_CM_VARENTRY_T* pEntry = entryResolve(pSlot, modId, varId);
    // An unknown variable and one with the lock flag give the same answer here, and neither is
    // logged.
    if (pEntry == nullptr || (pEntry->var->flags & OXEL_CM_FLAGS_LOCK) != 0) {
        return OXEL_ERR_ACCESS;
    }
    OXEL_CM_VAR_T* pVar = pEntry->var;
    // A null pointer is accepted with size 0, which empties the variable.
    if (size > pVar->totalSize || (pData == nullptr && size > 0)) {
        return OXEL_ERR_PARAM;
    }
    OXEL_STATUS_T res = OXEL_OK;
    // Runs before anything changes, so a refused write leaves value, length and flags as they
    // were.
    if (pEntry->validate != nullptr) {
        // The validator's type predates const; it only reads.
        res = pEntry->validate(modId, varId, pVar, const_cast<void*>(pData), size);
        if (OXEL_RES_ERR(res)) {
            return res;
        }
    }
    uint8_t* pVal = oxel_cmVarData(pVar);
    // A change of length alone counts too. Rewriting the same bytes does not set the flag, but
    // does not clear it either.
    if (pVar->curSize != size || (size > 0 && std::memcmp(pVal, pData, size) != 0)) {
        flagsSet(pVar, OXEL_CM_FLAGS_MODIFIED, true);
    }
    // Leaves no remains of a longer value: 3 bytes written to an 8-byte variable are followed by 5
    // zeros. For that reason pData must not point into this value area.
    std::memset(pVal, 0, pVar->totalSize);
    if (size > 0) {
        std::memcpy(pVal, pData, size);
    }
    pVar->curSize = size;
    // Each write decides anew: a normal write after a temporary one clears the flag.
    flagsSet(pVar, OXEL_CM_FLAGS_TEMP, temp == OXEL_TRUE);
    // An error from the hook reaches the caller, yet the value stays stored and the callbacks
    // still run.
    if (pEntry->changed != nullptr && pEntry->changed != exclude) {
        res = pEntry->changed(modId, varId, pVar);
    }
    callbacksRun(modId, varId, pEntry, exclude);
    return res;
}

// For values written with the typed setters, which store without running hooks or callbacks.
OXEL_STATUS_T oxel_cmTriggerChange(uint32_t modId, uint32_t varId, oxel_cm_changed exclude)
{
    OXEL_CM_VARENTRY_T* pEntry = nullptr;
    {
        // Only the check is locked: hooks and callbacks run without the
        // lock, as the caller wrote the value before and may hold other locks.
        CM_LOCK_T lock;
        const OXEL_CM_MODULE_T* pSlot = slotFind(modId);
        if (pSlot == nullptr) {
            return OXEL_ERR_NOT_FOUND;
        }
        pEntry = entryResolve(pSlot, modId, varId);
        if (pEntry == nullptr || (pEntry->var->flags & OXEL_CM_FLAGS_LOCK) != 0) {
            return OXEL_ERR_ACCESS;
        }
    }
    OXEL_STATUS_T res = OXEL_OK;
    // The entry can be used without the lock because entries are not removed once registered.
    if (pEntry->changed != nullptr && pEntry->changed != exclude) {
        res = pEntry->changed(modId, varId, pEntry->var);
    }
    callbacksRun(modId, varId, pEntry, exclude);
    return res;
}

OXEL_STATUS_T oxel_cmSetVarFlag(uint32_t modId, uint32_t varId, uint32_t flag, OXEL_BOOL_T enable)
{
    OXEL_CM_VARENTRY_T* pEntry = nullptr;
    const OXEL_STATUS_T res = oxel_cmGetVarEntryById(modId, varId, &pEntry);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // Callers hold the lock already; taking it again costs nothing and
    // keeps a caller that forgot it from racing.
    CM_LOCK_T lock;
    // Any value of enable other than OXEL_TRUE clears the flag.
    flagsSet(pEntry->var, flag, enable == OXEL_TRUE);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_cmGetVarFlag(uint32_t modId, uint32_t varId, uint32_t flag, OXEL_BOOL_T* pEnabled)
{
    if (pEnabled == nullptr) {
        return OXEL_ERR_PARAM;
    }
    OXEL_CM_VARENTRY_T* pEntry = nullptr;
    const OXEL_STATUS_T res = oxel_cmGetVarEntryById(modId, varId, &pEntry);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    CM_LOCK_T lock;
    *pEnabled = ((pEntry->var->flags & flag) != 0) ? OXEL_TRUE : OXEL_FALSE;
    return OXEL_OK;
}

// Appends, so callbacks run in the order of registration, and a function added twice is called
// twice. Each needs memory from the start-up allocator and so has to be added before that closes.
OXEL_STATUS_T oxel_cmAddCallback(uint32_t modId, uint32_t varId, oxel_cm_changed change)
{
    if (change == nullptr) {
        return OXEL_ERR_PARAM;
    }
    OXEL_CM_VARENTRY_T* pEntry = nullptr;
    OXEL_STATUS_T res = oxel_cmGetVarEntryById(modId, varId, &pEntry);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    CM_LOCK_T lock;
    OXEL_CM_CB_T* pCb = nullptr;
    res = oxel_memCallocAlign(&pCb, sizeof(OXEL_CM_CB_T), alignof(OXEL_CM_CB_T));
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // Set before the node is linked below, since oxel_cmTriggerChange walks the list without the
    // lock.
    pCb->changed = change;
    OXEL_CM_CB_T* pLast = pEntry->cb_last.load(std::memory_order_relaxed);
    if (pLast == nullptr) {
        pEntry->cb_first.store(pCb, std::memory_order_release);
    } else {
        pLast->next.store(pCb, std::memory_order_release);
    }
    // Relaxed order is enough, as cb_last is used only here under the lock.
    pEntry->cb_last.store(pCb, std::memory_order_relaxed);
    return OXEL_OK;
}

// The length has to match as well: 3 bytes never match a 4-byte value that begins with them. With
// bad arguments the answer is set to false along with the error.
OXEL_STATUS_T oxel_cmCompare(OXEL_CM_VAR_T* pVar, const char* pData, uint32_t len, OXEL_BOOL_T* pMatch)
{
    if (pMatch == nullptr) {
        return OXEL_ERR_PARAM;
    }
    if (pVar == nullptr || pData == nullptr) {
        *pMatch = OXEL_FALSE;
        return OXEL_ERR_PARAM;
    }
    CM_LOCK_T lock;
    *pMatch = (len == pVar->curSize && std::memcmp(oxel_cmVarData(pVar), pData, len) == 0) ? OXEL_TRUE : OXEL_FALSE;
    return OXEL_OK;
}

// Fills the whole area but sets the length to 0, so the pattern is in memory while the value
// counts as empty. The modified flag is left alone.
void oxel_cmClearValPat(OXEL_CM_VAR_T* pVar, char pattern)
{
    OXEL_HALT_IF_NULL(pVar);
    CM_LOCK_T lock;
    std::memset(oxel_cmVarData(pVar), static_cast<unsigned char>(pattern), pVar->totalSize);
    pVar->curSize = 0;
}

void oxel_cmClearVal(OXEL_CM_VAR_T* pVar)
{
    oxel_cmClearValPat(pVar, 0);
}

OXEL_BOOL_T oxel_cmValDefaultGet(void)
{
    return mCm.flgValDefault.load();
}

// Before oxel_cmInit this is the sum of the variables registered so far, afterwards the full image
// size with header.
uint32_t oxel_cmGetConfigSize(void)
{
    return mCm.totalConfigSize;
}

OXEL_STATUS_T oxel_cmPrintVarList(void)
{
    CM_LOCK_T lock;
    for (uint32_t i = 0; i < mCm.slotCnt; i++) {
        const OXEL_CM_MODULE_T& slot = mCm.cmModulesPool[i];
        // Bounded by varCnt, not by the end row, so only rows that have storage are read; virtual
        // variables are not listed.
        for (uint32_t v = 0; v < slot.varCnt; v++) {
            const OXEL_CM_VAR_T* pVar = slot.var[v].var;
            oxel_lmLog(OXEL_ID_CM, 104, 104, 4, 4, OXEL_LOG_SEV_INFO, "$1-$2: ");
            oxel_lmLogParamUINT32(pVar->modId);
            oxel_lmLogParamUINT32(pVar->varId);
            oxel_lmLogFinish();
            oxel_lmLog(OXEL_ID_CM, 105, 105, 4, 4, OXEL_LOG_SEV_INFO, "    : type $1 curSize $2");
            oxel_lmLogParamUINT32(pVar->type);
            oxel_lmLogParamUINT32(pVar->curSize);
            oxel_lmLogFinish();
            oxel_lmLog(OXEL_ID_CM, 106, 106, 4, 0, OXEL_LOG_SEV_INFO, "    : max. size $1 ");
            oxel_lmLogParamUINT32(pVar->totalSize);
            oxel_lmLogFinish();
        }
    }
    return OXEL_OK;
}

// ---------------------------------------------------------------------------
// Iteration

uint32_t oxel_cmModGetCnt(void)
{
    return mCm.modCnt;
}

OXEL_STATUS_T oxel_cmGetModuleId(uint32_t idx, uint32_t* pModId)
{
    if (pModId == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    // A slot that no module has filled yet gives id 0 from the zeroed pool.
    if (idx >= mCm.slotCnt) {
        return OXEL_ERR_PARAM;
    }
    *pModId = mCm.cmModulesPool[idx].modId;
    return OXEL_OK;
}

uint32_t oxel_cmGetVariablesCnt(void)
{
    uint32_t cnt = 0;
    for (uint32_t i = 0; i < mCm.slotCnt; i++) {
        const OXEL_CM_VARENTRY_T* pRow = mCm.cmModulesPool[i].var;
        // Counts up to the end row, so rows that found no space in the image are included. A null
        // table means that the slot is not filled yet.
        for (; pRow != nullptr && pRow->varId != OXEL_VM_VAR_EOL; pRow++) {
            cnt++;
        }
    }
    return cnt;
}

uint32_t oxel_cmGetVirtualCnt(void)
{
    uint32_t cnt = 0;
    for (OXEL_CM_VIRT_VAR_T* p = mCm.pCmVirtualVars.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        cnt++;
    }
    return cnt;
}

OXEL_CM_VARENTRY_T* oxel_cmModuleGetFirstVarEntry(uint32_t modId)
{
    OXEL_CM_VARENTRY_T* pFound = nullptr;
    for (uint32_t i = 0; i < mCm.slotCnt; i++) {
        if (mCm.cmModulesPool[i].modId == modId && mCm.cmModulesPool[i].var != nullptr) {
            pFound = mCm.cmModulesPool[i].var;
        }
    }
    return pFound;
}

// After the last variable this returns the end row, not null, so callers have to test varId. It
// works for table rows only, since a virtual entry has no neighbour in memory.
OXEL_CM_VARENTRY_T* oxel_cmModuleGetNextVarEntry(OXEL_CM_VARENTRY_T* pEntry)
{
    if (pEntry == nullptr || pEntry->varId == OXEL_VM_VAR_EOL) {
        return nullptr;
    }
    return pEntry + 1;
}

OXEL_CM_VARENTRY_T* oxel_cmModuleGetFirstVirtualVarEntry(uint32_t modId)
{
    for (OXEL_CM_VIRT_VAR_T* p = mCm.pCmVirtualVars.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (p->pVarEntry->var->modId == modId) {
            return p->pVarEntry;
        }
    }
    return nullptr;
}

// An entry has no link to its list node, so the node is searched from the head before moving on to
// the next one of the same module. An entry that is not in the list gives null.
OXEL_CM_VARENTRY_T* oxel_cmModuleGetNextVirtualVarEntry(OXEL_CM_VARENTRY_T* pEntry)
{
    if (pEntry == nullptr) {
        return nullptr;
    }
    OXEL_CM_VIRT_VAR_T* p = mCm.pCmVirtualVars.load(std::memory_order_acquire);
    while (p != nullptr && p->pVarEntry != pEntry) {
        p = p->pNext.load(std::memory_order_acquire);
    }
    if (p == nullptr) {
        return nullptr;
    }
    for (p = p->pNext.load(std::memory_order_acquire); p != nullptr; p = p->pNext.load(std::memory_order_acquire)) {
        if (p->pVarEntry->var->modId == pEntry->var->modId) {
            return p->pVarEntry;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Typed access

void oxel_cmMacroSet(OXEL_CM_VAR_T* pVar, const void* pData, uint32_t len, OXEL_BOOL_T flgGeneric)
{
    OXEL_HALT_IF_NULL(pVar);
    CM_LOCK_T lock;
    // Too long a value or a missing source halts the device, as this setter has no result to
    // report an error with.
    if (pVar->totalSize < len) {
        assertFail("pVar->totalSize >= len");
    }
    if (len > 0 && pData == nullptr) {
        assertFail("NULL != pData");
    }
    uint8_t* pVal = oxel_cmVarData(pVar);
    // The length test comes first, so a null source with length 0 is never compared.
    const bool differs = (len > 0 && std::memcmp(pVal, pData, len) != 0);
    if (flgGeneric == OXEL_TRUE) {
        // Bytes beyond the new length stay as they were.
        if (pVar->curSize != len || differs) {
            flagsSet(pVar, OXEL_CM_FLAGS_MODIFIED, true);
            if (len > 0) {
                std::memcpy(pVal, pData, len);
            }
            pVar->curSize = len;
        }
        return;
    }
    if (differs) {
        flagsSet(pVar, OXEL_CM_FLAGS_MODIFIED, true);
        std::memcpy(pVal, pData, len);
    }
    // Set even when the bytes are equal; for a number, a change of length alone does not raise the
    // modified flag, while for a generic value it does.
    pVar->curSize = len;
}

// Returns the number of bytes copied. A 2-byte variable read as a number into 4 bytes copies 2 and
// leaves the other 2 untouched; a generic value of 10 bytes read into 4 is cut to 4.
uint32_t oxel_cmMacroGet(const OXEL_CM_VAR_T* pVar, void* pDst, uint32_t capDst, OXEL_BOOL_T flgGeneric)
{
    OXEL_HALT_IF_NULL(pVar);
    CM_LOCK_T lock;
    // A number is read in place whatever its size says; a generic value is
    // its valid bytes. Neither reads past the value area nor writes past
    // the destination.
    uint32_t len = (flgGeneric == OXEL_TRUE) ? pVar->curSize : capDst;
    if (len > pVar->totalSize) {
        len = pVar->totalSize;
    }
    if (len > capDst) {
        len = capDst;
    }
    if (len > 0) {
        std::memcpy(pDst, oxel_cmVarData(pVar), len);
    }
    return len;
}

uint32_t oxel_cmMacroGetLen(const OXEL_CM_VAR_T* pVar, OXEL_BOOL_T flgMax)
{
    OXEL_HALT_IF_NULL(pVar);
    CM_LOCK_T lock;
    return (flgMax == OXEL_TRUE) ? pVar->totalSize : pVar->curSize;
}

void oxel_cmMacroClear(OXEL_CM_VAR_T* pVar, char pattern, OXEL_BOOL_T flgFull)
{
    OXEL_HALT_IF_NULL(pVar);
    CM_LOCK_T lock;
    oxel_cmClearValPat(pVar, pattern);
    // The clear above has set the length to 0; with flgFull the pattern itself becomes the valid
    // value at full length.
    if (flgFull == OXEL_TRUE) {
        pVar->curSize = pVar->totalSize;
    }
    // Set without comparing, so clearing a value that already held the pattern counts as a change
    // too.
    flagsSet(pVar, OXEL_CM_FLAGS_MODIFIED, true);
}

OXEL_STATUS_T oxel_cmMacroSetFlag(uint32_t modId, uint32_t varId, uint32_t flag, OXEL_BOOL_T enable)
{
    // oxel_cmSetVarFlag takes the lock again inside; holding it here covers the lookup as well.
    CM_LOCK_T lock;
    return oxel_cmSetVarFlag(modId, varId, flag, enable);
}
