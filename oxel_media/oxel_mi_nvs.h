// Storage media interface: named, numbered regions on a storage adapter,
// written whole (COMPLETE), at offsets (STREAM) or through a RAM copy that
// the main loop writes back (BUFFERED).
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"
#include "oxel_ma_nvs.h"

// Region ids.
constexpr unsigned OXEL_ID_MI_NVS_REGION_BOOTLOADER = 0;
constexpr unsigned OXEL_ID_MI_NVS_REGION_CONFIG_MAC = 1;
constexpr unsigned OXEL_ID_MI_NVS_REGION_BOOTCFG1 = 2;
constexpr unsigned OXEL_ID_MI_NVS_REGION_IMAGE1 = 3;
constexpr unsigned OXEL_ID_MI_NVS_REGION_BOOTCFG2 = 4;
constexpr unsigned OXEL_ID_MI_NVS_REGION_IMAGE2 = 5;
constexpr unsigned OXEL_ID_MI_NVS_REGION_CMCONFIG = 6;
constexpr unsigned OXEL_ID_MI_NVS_REGION_LM1 = 7;
constexpr unsigned OXEL_ID_MI_NVS_REGION_LM2 = 8;
constexpr unsigned OXEL_ID_MI_NVS_REGION_PEER = 9;
constexpr unsigned OXEL_ID_MI_NVS_REGION_EMPTY = 10;
constexpr unsigned MAX_REGIONS = 10;

enum OXEL_MI_NVS_REGION_MODE_T : uint32_t {
    OXEL_MI_NVS_REGION_MODE_COMPLETE = 0,
    OXEL_MI_NVS_REGION_MODE_STREAM = 1,
    OXEL_MI_NVS_REGION_MODE_BUFFERED = 2,
};

enum OXEL_MI_NVS_REGION_ACCESS_T : uint32_t {
    OXEL_MI_NVS_REGION_ACCESS_READ = 0,
    OXEL_MI_NVS_REGION_ACCESS_WRITE = 1,
};

enum OXEL_MI_FLASH_STATE_T : uint32_t {
    OXEL_MI_FLASH_STATE_IDLE = 0,
    OXEL_MI_FLASH_STATE_ERASE_START = 1,
    OXEL_MI_FLASH_STATE_ERASE = 2,
    OXEL_MI_FLASH_STATE_ERASE_WAIT = 3,
    OXEL_MI_FLASH_STATE_WRITE_START = 4,
    OXEL_MI_FLASH_STATE_WRITE = 5,
    OXEL_MI_FLASH_STATE_WRITE_WAIT = 6,
};

// The board's description of one region.
struct OXEL_MI_NVS_REGION_LIST_T {
    uint32_t posStart;
    uint32_t length;
    const char* strName;
    unsigned id;
    OXEL_MI_NVS_REGION_MODE_T mode;
    OXEL_MI_NVS_REGION_ACCESS_T access;
};

struct OXEL_MI_NVS_REGION_WRDESC_T {
    const uint8_t* pBuffer;  // caller's data (COMPLETE, STREAM) or the RAM copy (BUFFERED)
    OXEL_MI_FLASH_STATE_T nvsState;
    OXEL_MI_FLASH_STATE_T nvsStateNext;
    OXEL_BOOL_T nvsTriggerWrite;
    uint32_t offset;  // device offset of the operation
    uint32_t pos;     // bytes done
    uint32_t len;     // bytes to do
    OXEL_STATUS_T res;  // first adapter error of the operation, else OXEL_OK
};

struct OXEL_MI_NVS_T;

struct OXEL_MI_NVS_REGION_T {
    OXEL_MI_NVS_REGION_T* pNext;
    OXEL_MI_NVS_T* pMiNvs;
    uint32_t offset;
    uint32_t length;
    const char* strName;
    unsigned id;
    OXEL_MI_NVS_REGION_MODE_T mode;
    OXEL_MI_NVS_REGION_ACCESS_T access;
    OXEL_MI_NVS_REGION_WRDESC_T wrDesc;
    uint8_t* pBufRam;  // BUFFERED only: the RAM copy of the whole region
};

struct OXEL_MI_NVS_T {
    OXEL_MI_NVS_T* pNext;
    OXEL_BOOL_T flgUsed;
    OXEL_MI_NVS_REGION_T* pRegionList;
    OXEL_MA_NVS_T* pMaNvs;
    int cntRegions;
};

struct OXEL_MI_NVS_BUFFERED_REGION_LIST_T {
    OXEL_MI_NVS_BUFFERED_REGION_LIST_T* pNext;
    OXEL_MI_NVS_REGION_T* pNvsRegion;
};

OXEL_STATUS_T oxel_miNvsReg(OXEL_MI_NVS_T** ppMiNvs, OXEL_ID_T maId, const OXEL_MI_NVS_REGION_LIST_T* pNvsRegionList,
                            int cntRegions);
OXEL_STATUS_T oxel_miNvsRegRegion(OXEL_MI_NVS_REGION_T** ppRegion, OXEL_MI_NVS_T* pMiNvs, OXEL_MA_NVS_T* pMaNvs,
                                  uint32_t offset, uint32_t len, const char* strName, unsigned id,
                                  OXEL_MI_NVS_REGION_MODE_T mode, OXEL_MI_NVS_REGION_ACCESS_T access);
OXEL_STATUS_T oxel_miNvsRegionGetById(OXEL_MI_NVS_REGION_T** ppRegion, unsigned id);
OXEL_STATUS_T oxel_miNvsRegionOpen(OXEL_MI_NVS_REGION_T* pRegion);

// Synchronous for COMPLETE and STREAM regions: once start-up has ended they
// run main-loop passes while they wait, so they may then be called from
// "OXEL Main" only (before, from the start-up thread); any other thread gets
// OXEL_ERR_WRONG_STATE. Returns the adapter's error when a step failed.
OXEL_STATUS_T oxel_miNvsWrite(OXEL_MI_NVS_REGION_T* pRegion, const uint8_t* pData, uint32_t offset, uint32_t len);
OXEL_STATUS_T oxel_miNvsRead(OXEL_MI_NVS_REGION_T* pRegion, uint8_t* pData, uint32_t offset, uint32_t len);
OXEL_STATUS_T oxel_miNvsErase(OXEL_MI_NVS_REGION_T* pRegion);
OXEL_STATUS_T oxel_miNvsRegionProcess(OXEL_MI_NVS_REGION_T* pRegion);
void oxel_miNvsLoop(void);
OXEL_STATUS_T oxel_miNvsBufferInitialize(void);
