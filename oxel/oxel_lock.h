// Lock objects: created once during start-up; a failure to take, release or
// delete one halts the device instead of being reported.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"

struct OXEL_LOCK_T {
    std::atomic<OXEL_BOOL_T> active;
    OXEL_LOCK_TYPE_T type;
    OXEL_ID_T usage;
    void* pTgt;
};

OXEL_STATUS_T oxel_lockInitPre(void);
OXEL_STATUS_T oxel_lockInit(void);
OXEL_STATUS_T oxel_lockShutdown(void);
OXEL_STATUS_T oxel_lockCreate(OXEL_LOCK_TYPE_T lockType, OXEL_LOCK_T** ppLock, uint32_t valInit, uint32_t valMax,
                              OXEL_ID_T usage);
OXEL_STATUS_T oxel_lockGet(OXEL_LOCK_T* pLock, uint32_t timeout);
void oxel_lockPut(OXEL_LOCK_T* pLock);
void oxel_lockDelete(OXEL_LOCK_T* pLock);
// Take the lock only while *pVal (changed by other threads) holds the wanted value.
OXEL_STATUS_T oxel_lockGetIfTrue(OXEL_LOCK_T* pLock, uint32_t timeout, const std::atomic<OXEL_BOOL_T>* pVal);
OXEL_STATUS_T oxel_lockGetIfFalse(OXEL_LOCK_T* pLock, uint32_t timeout, const std::atomic<OXEL_BOOL_T>* pVal);

// Scoped take/release, so every early return releases the lock.
class OXEL_LOCK_GUARD_T {
public:
    explicit OXEL_LOCK_GUARD_T(OXEL_LOCK_T* pLock) : mpLock(pLock) { oxel_lockGet(mpLock, OXEL_LOCK_INFINITE); }
    ~OXEL_LOCK_GUARD_T() { oxel_lockPut(mpLock); }
    OXEL_LOCK_GUARD_T(const OXEL_LOCK_GUARD_T&) = delete;
    OXEL_LOCK_GUARD_T& operator=(const OXEL_LOCK_GUARD_T&) = delete;

private:
    OXEL_LOCK_T* mpLock;
};
