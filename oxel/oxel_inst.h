// Typed instance lists: objects of one kind (the instance type, a module id)
// numbered by an instance id, so modules find each other's objects.
//
// Lists and instances are created on the process thread during start-up and
// never freed; other threads may already walk them, so every link is
// published complete with a release store and read with acquire loads.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"

constexpr uint32_t OXEL_ID_INVALID = 0xffffffffu;

// Header at the start of every instance record.
struct OXEL_INSTANCE_T {
    std::atomic<OXEL_INSTANCE_T*> pNext;  // next instance of the same type, creation order
    uint32_t idInst;
    const char* strInstDesc;              // not copied
};

// Declares the header as the first member of a record type.
#define OXEL_INSTANCE_HEADER(x) OXEL_INSTANCE_T x

struct OXEL_INSTANCE_LIST_T {
    std::atomic<OXEL_INSTANCE_LIST_T*> pNext;  // next list, creation order
    uint32_t idType;
    std::atomic<OXEL_INSTANCE_T*> pInst;       // first instance
};

#define OXEL_INSTANCE_FOREACH(pList, pIt)                                                              \
    for ((pIt) = (pList)->pInst.load(std::memory_order_acquire); (pIt) != nullptr;                     \
         (pIt) = (pIt)->pNext.load(std::memory_order_acquire))

// Returns the type's list with OXEL_OK_EXISTS, or a new empty one with OXEL_OK.
OXEL_STATUS_T oxel_instListNew(OXEL_INSTANCE_LIST_T** ppList, uint32_t idType);
// ppInst is the address of the caller's record pointer (any record type whose
// first member is OXEL_INSTANCE_HEADER); sizeInst is the whole record.
OXEL_STATUS_T oxel_instNew(void* ppInst, uint32_t sizeInst, uint32_t idType, uint32_t id, const char* strDesc);
OXEL_STATUS_T oxel_instGetById(void* ppInst, uint32_t idType, uint32_t id);
OXEL_STATUS_T oxel_instListGetByType(OXEL_INSTANCE_LIST_T** ppList, uint32_t idType);
// Clears the caller's pointer; the instance stays in its list.
OXEL_STATUS_T oxel_instFree(void* ppInst);
