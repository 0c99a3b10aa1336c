// Keeps a registry in two levels: a global chain of lists, one per type id, each heading a chain
// of instance records. Creating an instance finds or creates its type's list, refuses an id
// already present there, then allocates a zeroed record and links it at the tail. Lookups walk the
// same chains without a lock, and nothing is ever unlinked, so a pointer once found stays valid.
#define OXEL_ID OXEL_ID_INSTANCE
#include "oxel_includes.h"
#include "oxel_inst.h"

#include <cstring>

namespace {

std::atomic<OXEL_INSTANCE_LIST_T*> mpListInstAll{nullptr};

OXEL_INSTANCE_LIST_T* listFind(uint32_t idType)
{
    for (OXEL_INSTANCE_LIST_T* p = mpListInstAll.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (p->idType == idType) {
            return p;
        }
    }
    return nullptr;
}

// Appends at the tail; pElem is complete before it becomes reachable.
template <typename T> void publishTail(std::atomic<T*>& head, T* pElem)
{
    // Walks the links rather than the elements, so an empty list needs no special case: pLink then
    // still addresses the head. The load and the later store are not one atomic step, so two
    // threads appending at once could pick the same null link and lose an element.
    std::atomic<T*>* pLink = &head;
    for (T* p = pLink->load(std::memory_order_acquire); p != nullptr; p = pLink->load(std::memory_order_acquire)) {
        pLink = &p->pNext;
    }
    pLink->store(pElem, std::memory_order_release);
}

void handOut(void* ppInst, OXEL_INSTANCE_T* pInst)
{
    // The caller's pointer has a record type unknown here, so its bytes are copied instead of
    // assigning through a mismatched pointer type.
    std::memcpy(ppInst, &pInst, sizeof(pInst));
}

} // namespace

OXEL_STATUS_T oxel_instListNew(OXEL_INSTANCE_LIST_T** ppList, uint32_t idType)
{
    if (ppList == nullptr) {
        return OXEL_ERR_PARAM;
    }
    OXEL_INSTANCE_LIST_T* pList = listFind(idType);
    if (pList != nullptr) {
        *ppList = pList;
        return OXEL_OK_EXISTS;
    }
    const OXEL_STATUS_T res = oxel_memCallocAlign(&pList, sizeof(OXEL_INSTANCE_LIST_T), alignof(OXEL_INSTANCE_LIST_T));
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_INSTANCE, 131, 131, 0, 0, OXEL_LOG_SEV_ERROR, "failed to create instance list entry");
        oxel_lmLogFinish();
        return res;
    }
    // Set before publishing, since a concurrent listFind compares it as soon as the list is
    // reachable.
    pList->idType = idType;
    publishTail(mpListInstAll, pList);
    *ppList = pList;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_instNew(void* ppInst, uint32_t sizeInst, uint32_t idType, uint32_t id, const char* strDesc)
{
    // A record smaller than the header would be written past its end.
    if (ppInst == nullptr || sizeInst < sizeof(OXEL_INSTANCE_T)) {
        return OXEL_ERR_PARAM;
    }
    OXEL_INSTANCE_LIST_T* pList = nullptr;
    OXEL_STATUS_T res = oxel_instListNew(&pList, idType);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    OXEL_INSTANCE_T* pInst = nullptr;
    OXEL_INSTANCE_FOREACH(pList, pInst) {
        // Ids are unique only within a type: id 0 may exist under two types.
        if (pInst->idInst == id) {
            oxel_lmLog(OXEL_ID_INSTANCE, 132, 132, 4, 4, OXEL_LOG_SEV_ERROR, "instance $1 of type $2 already created");
            oxel_lmLogParamUINT32(id);
            oxel_lmLogParamUINT32(idType);
            oxel_lmLogFinish();
            return OXEL_ERR_ALREADY_USED;
        }
    }
    // The caller's record type is unknown here: the strictest alignment.
    res = oxel_memCallocAlign(&pInst, sizeInst, OXEL_TARGET_MEM_ALIGN_STACK);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_INSTANCE, 133, 133, 0, 0, OXEL_LOG_SEV_ERROR, "failed to create instance entry");
        oxel_lmLogFinish();
        return res;
    }
    pInst->idInst = id;
    pInst->strInstDesc = strDesc;
    publishTail(pList->pInst, pInst);
    // Walkers can already find the record here, while the fields behind its header are still zero.
    handOut(ppInst, pInst);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_instGetById(void* ppInst, uint32_t idType, uint32_t id)
{
    if (ppInst == nullptr) {
        return OXEL_ERR_PARAM;
    }
    OXEL_INSTANCE_LIST_T* pList = listFind(idType);
    if (pList == nullptr) {
        return OXEL_ERR_NOT_FOUND;
    }
    OXEL_INSTANCE_T* pInst = nullptr;
    OXEL_INSTANCE_FOREACH(pList, pInst) {
        if (pInst->idInst == id) {
            handOut(ppInst, pInst);
            return OXEL_OK;
        }
    }
    return OXEL_ERR_NOT_FOUND;
}

OXEL_STATUS_T oxel_instListGetByType(OXEL_INSTANCE_LIST_T** ppList, uint32_t idType)
{
    if (ppList == nullptr) {
        return OXEL_ERR_PARAM;
    }
    OXEL_INSTANCE_LIST_T* pList = listFind(idType);
    if (pList == nullptr) {
        return OXEL_ERR_NOT_FOUND;
    }
    *ppList = pList;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_instFree(void* ppInst)
{
    if (ppInst != nullptr) {
        // The id stays taken, so creating it again yields OXEL_ERR_ALREADY_USED.
        handOut(ppInst, nullptr);
    }
    return OXEL_OK;
}
