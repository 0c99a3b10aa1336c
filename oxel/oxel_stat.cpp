// Keeps a registry of statistics in three levels: a list per id, numbered entries in it, and the
// statistics of each entry. Registration creates missing levels on the way down, and lookups
// follow the same path. The registry stores no values, only the functions that fetch or reset
// them. Lookups take no lock: records are filled before a release store links them, and the links
// are read with acquire order. Registrations must not overlap, since two of them could store into
// the same tail link.
#define OXEL_ID OXEL_ID_STAT
#include "oxel_includes.h"
#include "oxel_stat.h"

namespace {

std::atomic<OXEL_STAT_LIST_T*> gpOxelStatList{nullptr};

// Walks to the link that holds NULL and stores the element there. The element must be complete,
// with its own pNext NULL, because a concurrent lookup can reach it at once.
template <typename T> void publishTail(std::atomic<T*>& head, T* pElem)
{
    std::atomic<T*>* pLink = &head;
    for (T* p = pLink->load(std::memory_order_acquire); p != nullptr; p = pLink->load(std::memory_order_acquire)) {
        pLink = &p->pNext;
    }
    pLink->store(pElem, std::memory_order_release);
}

// The link that points at the first element with this id, or the tail link.
template <typename T, typename Id> std::atomic<T*>* linkFind(std::atomic<T*>& head, Id id)
{
    std::atomic<T*>* pLink = &head;
    for (T* p = pLink->load(std::memory_order_acquire); p != nullptr; p = pLink->load(std::memory_order_acquire)) {
        if (p->id == id) {
            return pLink;
        }
        pLink = &p->pNext;
    }
    return pLink;
}

template <typename T, typename Id> T* find(std::atomic<T*>& head, Id id)
{
    // The tail link holds NULL, so an id that is not found gives NULL.
    return linkFind(head, id)->load(std::memory_order_acquire);
}

OXEL_STAT_ENTRY_T* entryFind(OXEL_ID_T idList, uint32_t idEntry)
{
    OXEL_STAT_LIST_T* pList = find(gpOxelStatList, idList);
    return (pList == nullptr) ? nullptr : find(pList->pListEntry, idEntry);
}

OXEL_STAT_T* statFind(OXEL_ID_T idList, uint32_t idEntry, uint32_t id)
{
    OXEL_STAT_ENTRY_T* pEntry = entryFind(idList, idEntry);
    return (pEntry == nullptr) ? nullptr : find(pEntry->pListStat, id);
}

// Returns the existing list or creates it, so repeated calls with one id share a list. The new
// record relies on zeroed memory for its empty links.
OXEL_STATUS_T oxel_statListNew(OXEL_STAT_LIST_T** ppList, OXEL_ID_T id)
{
    *ppList = find(gpOxelStatList, id);
    if (*ppList != nullptr) {
        return OXEL_OK;
    }
    OXEL_STAT_LIST_T* pList = nullptr;
    OXEL_RES_ERR_RET(oxel_memCallocAlign(&pList, sizeof(OXEL_STAT_LIST_T), alignof(OXEL_STAT_LIST_T)), "oxel_memCalloc");
    pList->id = id;
    publishTail(gpOxelStatList, pList);
    *ppList = pList;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_statEntryNew(OXEL_STAT_ENTRY_T** ppEntry, OXEL_ID_T idList, uint32_t idEntry)
{
    OXEL_STAT_LIST_T* pList = nullptr;
    OXEL_RES_ERR_RET(oxel_statListNew(&pList, idList), "oxel_statListNew");
    *ppEntry = find(pList->pListEntry, idEntry);
    if (*ppEntry != nullptr) {
        return OXEL_OK;
    }
    OXEL_STAT_ENTRY_T* pEntry = nullptr;
    OXEL_RES_ERR_RET(oxel_memCallocAlign(&pEntry, sizeof(OXEL_STAT_ENTRY_T), alignof(OXEL_STAT_ENTRY_T)), "oxel_memCalloc");
    pEntry->id = idEntry;
    // The entry can be found from here on, still without statistics; lookups in it report not
    // found until one is linked.
    publishTail(pList->pListEntry, pEntry);
    *ppEntry = pEntry;
    return OXEL_OK;
}

} // namespace

OXEL_STATUS_T oxel_statNew(OXEL_STAT_T** ppStat, OXEL_ID_T idList, uint32_t idEntry, uint32_t idStat,
                           OXEL_BOOL_T flgWeak, OXEL_STAT_FUNC_T funcGet, OXEL_STAT_FUNC_T funcReset, void* pPriv)
{
    // Refused here because oxel_statValGet calls funcGet without checking it. A missing funcReset
    // is accepted and makes a reset do nothing.
    if (funcGet == nullptr) {
        oxel_lmLog(OXEL_ID_STAT, 235, 235, 0, 0, OXEL_LOG_SEV_ERROR, "no get function set");
        oxel_lmLogFinish();
        return OXEL_ERR_PARAM;
    }
    OXEL_STAT_ENTRY_T* pEntry = nullptr;
    OXEL_RES_ERR_RET(oxel_statEntryNew(&pEntry, idList, idEntry), "oxel_statEntryNew");

    std::atomic<OXEL_STAT_T*>* pLink = linkFind(pEntry->pListStat, idStat);
    OXEL_STAT_T* pOld = pLink->load(std::memory_order_acquire);
    // Only a weak statistic can be replaced, by a weak or a strong one; an id held by a strong one
    // is taken.
    if (pOld != nullptr && pOld->flgWeak != OXEL_TRUE) {
        return OXEL_ERR_EXISTS;
    }
    OXEL_STAT_T* pStat = nullptr;
    OXEL_RES_ERR_RET(oxel_memCallocAlign(&pStat, sizeof(OXEL_STAT_T), alignof(OXEL_STAT_T)), "oxel_memCalloc");
    pStat->id = idStat;
    pStat->flgWeak = flgWeak;
    pStat->funcGet = funcGet;
    pStat->funcReset = funcReset;
    pStat->pPriv = pPriv;
    if (pOld != nullptr) {
        // Takes the weak one's place; a reader still on the old record reaches
        // the rest of the list through it.
        pStat->pNext.store(pOld->pNext.load(std::memory_order_acquire), std::memory_order_relaxed);
    }
    // One store both appends and replaces. For A, W, B with W weak, the new record already points
    // to B when A's link moves from W to it, so a walk finds a whole list at each moment. The old
    // record is not freed, and a pointer obtained earlier keeps calling the old functions.
    pLink->store(pStat, std::memory_order_release);
    if (ppStat != nullptr) {
        *ppStat = pStat;
    }
    return OXEL_OK;
}

// *ppStat is written only when the statistic is found.
OXEL_STATUS_T oxel_statGetById(OXEL_STAT_T** ppStat, OXEL_ID_T idList, uint32_t idEntry, uint32_t id)
{
    if (ppStat == nullptr) {
        return OXEL_ERR_PARAM;
    }
    OXEL_STAT_T* pStat = statFind(idList, idEntry, id);
    if (pStat == nullptr) {
        return OXEL_ERR_NOT_FOUND;
    }
    *ppStat = pStat;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_statValGet(uint64_t* pVal, OXEL_STAT_T* pStat)
{
    if (pVal == nullptr || pStat == nullptr) {
        return OXEL_ERR_PARAM;
    }
    return pStat->funcGet(pVal, pStat);
}

// The lookup comes first, so an unknown id gives OXEL_ERR_NOT_FOUND even when pVal is NULL.
OXEL_STATUS_T oxel_statValGetById(uint64_t* pVal, OXEL_ID_T idList, uint32_t idEntry, uint32_t id)
{
    OXEL_STAT_T* pStat = nullptr;
    const OXEL_STATUS_T res = oxel_statGetById(&pStat, idList, idEntry, id);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    return oxel_statValGet(pVal, pStat);
}

OXEL_STATUS_T oxel_statReset(uint64_t* pVal, OXEL_STAT_T* pStat)
{
    if (pStat == nullptr) {
        return OXEL_ERR_PARAM;
    }
    // Counts as success, but *pVal stays untouched, so a caller that uses it should preset it.
    if (pStat->funcReset == nullptr) {
        return OXEL_OK;
    }
    // The callback gets a local variable, so it has a valid target even when the caller passes no
    // pVal, and the caller's value changes only on success.
    uint64_t val = 0;
    const OXEL_STATUS_T res = pStat->funcReset(&val, pStat);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    if (pVal != nullptr) {
        *pVal = val;
    }
    return res;
}

OXEL_STATUS_T oxel_statResetById(OXEL_ID_T idList, uint32_t idEntry, uint32_t id)
{
    OXEL_STAT_T* pStat = nullptr;
    const OXEL_STATUS_T res = oxel_statGetById(&pStat, idList, idEntry, id);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    return oxel_statReset(nullptr, pStat);
}

// Resets every statistic in all entries of the list. One that fails does not stop the rest, and
// its error is dropped; an unknown list also returns OXEL_OK, unlike oxel_statResetById.
OXEL_STATUS_T oxel_statResetByListId(OXEL_ID_T idList)
{
    OXEL_STAT_LIST_T* pList = find(gpOxelStatList, idList);
    if (pList == nullptr) {
        return OXEL_OK;
    }
    for (OXEL_STAT_ENTRY_T* pEntry = pList->pListEntry.load(std::memory_order_acquire); pEntry != nullptr;
         pEntry = pEntry->pNext.load(std::memory_order_acquire)) {
        for (OXEL_STAT_T* pStat = pEntry->pListStat.load(std::memory_order_acquire); pStat != nullptr;
             pStat = pStat->pNext.load(std::memory_order_acquire)) {
            (void)oxel_statReset(nullptr, pStat);
        }
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_statIsUnused(OXEL_ID_T idList, uint32_t idEntry, uint32_t id)
{
    // A weak statistic counts as existing here, although oxel_statNew would still replace it.
    return (statFind(idList, idEntry, id) == nullptr) ? OXEL_OK_AVAILABLE : OXEL_ERR_EXISTS;
}
