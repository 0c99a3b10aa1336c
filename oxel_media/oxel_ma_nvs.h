// Storage media adapter: a registry of storage devices, each described by its
// geometry and a table of driver functions, with bounds checks.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"

constexpr uint32_t OXEL_MA_NVS_FLAG_MEM_READ = 1;
constexpr uint32_t OXEL_MA_NVS_FLAG_ERASE_REQUIRED = 2;
constexpr uint32_t OXEL_MA_NVS_FLAG_FLASH = 4;
constexpr uint32_t OXEL_MA_NVS_FLAG_ERASE_STATE_ON = 8;
constexpr uint32_t OXEL_MA_NVS_FLAG_ERASE_STATE_OFF = 0x10;

// Device geometry, filled by the driver after registration.
struct OXEL_MA_NVS_INFO_T {
    const char* strName;
    uint32_t sizeFlash;    // device size in bytes
    uint32_t sizeErase;    // erase unit; 0: no erase
    uint32_t sizeProgram;  // largest write in one call; 0: no limit
    uint32_t flags;
};

struct OXEL_MA_NVS_T;
using OXEL_MA_NVS_FUNC_OPEN_T = OXEL_STATUS_T (*)(OXEL_MA_NVS_T* pNvs);
using OXEL_MA_NVS_FUNC_READ_T = OXEL_STATUS_T (*)(OXEL_MA_NVS_T* pNvs, uint32_t offset, uint8_t* pData, uint32_t len);
using OXEL_MA_NVS_FUNC_WRITE_T = OXEL_STATUS_T (*)(OXEL_MA_NVS_T* pNvs, uint32_t offset, const uint8_t* pData,
                                                   uint32_t len);
using OXEL_MA_NVS_FUNC_ERASE_T = OXEL_STATUS_T (*)(OXEL_MA_NVS_T* pNvs, uint32_t offset, uint32_t len);
using OXEL_MA_NVS_FUNC_BUSY_T = OXEL_STATUS_T (*)(OXEL_MA_NVS_T* pNvs, OXEL_BOOL_T* pBusy);

// One adapter; the list is built at board set-up, before any lock exists,
// and only read afterwards.
struct OXEL_MA_NVS_T {
    OXEL_MA_NVS_T* pNext;
    OXEL_ID_T id;
    OXEL_MA_NVS_FUNC_OPEN_T funcOpen;
    OXEL_MA_NVS_FUNC_READ_T funcRead;
    OXEL_MA_NVS_FUNC_WRITE_T funcWrite;
    OXEL_MA_NVS_FUNC_ERASE_T funcErase;  // may be absent
    OXEL_MA_NVS_FUNC_BUSY_T funcBusy;    // may be absent
    OXEL_BOOL_T flgUsed;
    OXEL_MA_NVS_INFO_T infoFlash;
    void* pData;
};

OXEL_STATUS_T oxel_maNvsReg(OXEL_ID_T id, OXEL_MA_NVS_T** ppNvs, OXEL_MA_NVS_FUNC_OPEN_T funcOpen,
                            OXEL_MA_NVS_FUNC_READ_T funcRead, OXEL_MA_NVS_FUNC_WRITE_T funcWrite,
                            OXEL_MA_NVS_FUNC_ERASE_T funcErase, OXEL_MA_NVS_FUNC_BUSY_T funcBusy, void* pData);
OXEL_STATUS_T oxel_maNvsGetById(OXEL_MA_NVS_T** ppHdlMa, OXEL_ID_T id);
OXEL_STATUS_T oxel_maNvsOpen(OXEL_MA_NVS_T* pNvs);
OXEL_STATUS_T oxel_maNvsClose(OXEL_MA_NVS_T* pNvs);
OXEL_STATUS_T oxel_maNvsRead(OXEL_MA_NVS_T* pNvs, uint32_t offset, uint8_t* pData, uint32_t len);
OXEL_STATUS_T oxel_maNvsWrite(OXEL_MA_NVS_T* pNvs, uint32_t offset, const uint8_t* pData, uint32_t len);
OXEL_STATUS_T oxel_maNvsErase(OXEL_MA_NVS_T* pNvs, uint32_t offset, uint32_t len);
OXEL_STATUS_T oxel_maNvsBusy(OXEL_MA_NVS_T* pNvs, OXEL_BOOL_T* pStatus);

// True when [offset, offset + len) lies inside size bytes; cannot wrap.
constexpr bool oxel_maNvsInBounds(uint32_t offset, uint32_t len, uint32_t size)
{
    return len <= size && offset <= size - len;
}
