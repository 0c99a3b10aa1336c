// Storage driver whose device is one file of the working directory, written
// at an offset and flushed to disk by a task of its own.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"
#include "oxel_ma_nvs.h"

struct OXEL_TASK_T;

// Per adapter. The wake-up of the sync task is a counter, so a write that
// lands while the task is inside sync() makes it sync once more.
struct OXEL_DRV_NVS_DATA_T {
    OXEL_TASK_T* pTaskSync;
    const char* strName;  // file path, relative to the working directory
    uint32_t seqWake;     // bumped by every write attempt (atomic access)
    uint32_t seqSynced;   // last wake-up served; sync task only
    uint32_t cntSync;     // sync() calls done (atomic access)
};

OXEL_STATUS_T oxel_drvNvsFilePosixReg(OXEL_ID_T id, const char* strName, uint32_t len);
OXEL_STATUS_T oxel_drvNvsFilePosixOpen(OXEL_MA_NVS_T* pMaNvs);
OXEL_STATUS_T oxel_drvNvsFilePosixRead(OXEL_MA_NVS_T* pMaNvs, uint32_t offset, uint8_t* pData, uint32_t len);
OXEL_STATUS_T oxel_drvNvsFilePosixWrite(OXEL_MA_NVS_T* pMaNvs, uint32_t offset, const uint8_t* pData, uint32_t len);
OXEL_STATUS_T oxel_drvNvsTaskSync(void* pArg);

// sync() calls the adapter's task has completed (for observers such as tests).
uint32_t oxel_drvNvsFilePosixSyncCount(const OXEL_MA_NVS_T* pMaNvs);
