// Storage driver whose device is one file of the working directory, written
// at an offset and flushed to disk by a task of its own.
//
// A write never changes the file in place: the file's current contents with
// the write applied go to a temporary file beside it ("<name>.tmp"), which
// is flushed to disk and renamed over the file, and the folder is flushed
// too. A power cut at any moment leaves the old file or the new one, whole;
// a temporary file left behind is removed when the driver is registered, and
// reported once the log is up.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"
#include "oxel_main.h"
#include "oxel_ma_nvs.h"

#include <sys/types.h>

struct OXEL_TASK_T;

// Per adapter. The wake-up of the sync task is a counter, so a write that
// lands while the task is inside sync() makes it sync once more.
struct OXEL_DRV_NVS_DATA_T {
    OXEL_TASK_T* pTaskSync;
    const char* strName;  // file path, relative to the working directory
    uint32_t seqWake;     // bumped by every write attempt (atomic access)
    uint32_t seqSynced;   // last wake-up served; sync task only
    uint32_t cntSync;     // sync() calls done (atomic access)
    OXEL_STAGE_HANDLER_T stageReport;  // reports a removed temporary file
};

// The file calls a write makes, so a test can cut a write at any step. Each
// returns what the system call returns (-1 with errno set on failure).
struct OXEL_DRV_NVS_FILE_OS_T {
    int (*pOpen)(const char* strPath, int flags, mode_t mode);
    ssize_t (*pRead)(int fd, void* pBuf, size_t len);
    ssize_t (*pWrite)(int fd, const void* pBuf, size_t len);
    off_t (*pLseek)(int fd, off_t offset, int whence);
    int (*pFsync)(int fd);
    int (*pClose)(int fd);
    int (*pRename)(const char* strFrom, const char* strTo);
    int (*pUnlink)(const char* strPath);
};
// The system's calls; a NULL argument to oxel_drvNvsFileOsSet restores them.
const OXEL_DRV_NVS_FILE_OS_T* oxel_drvNvsFileOsReal(void);
void oxel_drvNvsFileOsSet(const OXEL_DRV_NVS_FILE_OS_T* pOs);

OXEL_STATUS_T oxel_drvNvsFilePosixReg(OXEL_ID_T id, const char* strName, uint32_t len);
OXEL_STATUS_T oxel_drvNvsFilePosixOpen(OXEL_MA_NVS_T* pMaNvs);
OXEL_STATUS_T oxel_drvNvsFilePosixRead(OXEL_MA_NVS_T* pMaNvs, uint32_t offset, uint8_t* pData, uint32_t len);
OXEL_STATUS_T oxel_drvNvsFilePosixWrite(OXEL_MA_NVS_T* pMaNvs, uint32_t offset, const uint8_t* pData, uint32_t len);
OXEL_STATUS_T oxel_drvNvsTaskSync(void* pArg);

// sync() calls the adapter's task has completed (for observers such as tests).
uint32_t oxel_drvNvsFilePosixSyncCount(const OXEL_MA_NVS_T* pMaNvs);
