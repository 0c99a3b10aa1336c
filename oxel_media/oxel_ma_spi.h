// SPI media adapter: one interface for SPI master drivers, with synchronous
// transfers, one asynchronous transfer through two 128-byte buffers and an
// event callback, and the bus configuration.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"

#include <atomic>

struct OXEL_LOCK_T;

constexpr uint32_t OXEL_MA_SPI_TX_SIZE = 128;

enum OXEL_MA_SPI_TYPE_T : uint32_t { OXEL_MA_SPI_TYPE_MASTER = 0, OXEL_MA_SPI_TYPE_SLAVE = 1 };
// Clock polarity and phase.
enum OXEL_MA_SPI_MODE_T : uint32_t {
    OXEL_MA_SPI_MODE_0 = 0,
    OXEL_MA_SPI_MODE_1 = 1,
    OXEL_MA_SPI_MODE_2 = 2,
    OXEL_MA_SPI_MODE_3 = 3,
};
enum OXEL_MA_SPI_UNITWIDTH_T : uint32_t {
    OXEL_MA_SPI_UNITWIDTH_8BIT = 0,
    OXEL_MA_SPI_UNITWIDTH_16BIT = 1,
    OXEL_MA_SPI_UNITWIDTH_32BIT = 2,
};
enum OXEL_MA_SPI_BITORDER_T : uint32_t { OXEL_MA_SPI_BITORDER_MSB = 0, OXEL_MA_SPI_BITORDER_LSB = 1 };
enum OXEL_MA_SPI_TRANSFER_MODE_T : uint32_t {
    OXEL_MA_SPI_TRANSFER_MODE_SYNC = 0,
    OXEL_MA_SPI_TRANSFER_MODE_ASYNC = 1,
};

struct OXEL_MA_SPI_CONF_T {
    OXEL_MA_SPI_TYPE_T type;
    OXEL_MA_SPI_MODE_T mode;
    uint32_t bitrate;  // bits per second
    OXEL_MA_SPI_UNITWIDTH_T unitWidth;
    OXEL_MA_SPI_BITORDER_T bitorder;
    OXEL_MA_SPI_TRANSFER_MODE_T txMode;
    bool operator==(const OXEL_MA_SPI_CONF_T&) const = default;
};

enum OXEL_MA_SPI_EVENT_T : uint32_t {
    OXEL_MA_SPI_EVENT_TRANSFER_COMPLETE = 0,
    OXEL_MA_SPI_EVENT_TRANSFER_ABORTED = 1,
    OXEL_MA_SPI_ERR_MODE_FAULT = 2,
    OXEL_MA_SPI_ERR_READ_OVERFLOW = 3,
    OXEL_MA_SPI_ERR_PARITY = 4,
    OXEL_MA_SPI_ERR_DATA_CONSISTENCY = 5,
    OXEL_MA_SPI_ERR_OVERFLOW = 6,
    OXEL_MA_SPI_ERR_OVERRUN = 7,
    OXEL_MA_SPI_ERR_BUF_OVERRUN = 8,
    OXEL_MA_SPI_ERR_FRAMING = 9,
    OXEL_MA_SPI_ERR_MODE_UNDERRUN = 10,
    OXEL_MA_SPI_ERR_MODE_UNKNOWN = 255,
};

struct OXEL_MA_SPI_EVENT_DATA_T {
    uint16_t len;
};

struct OXEL_MA_SPI_T;
using OXEL_MA_SPI_FUNC_T = OXEL_STATUS_T (*)(OXEL_MA_SPI_T* pHdlMaSpi);
using OXEL_MA_SPI_FUNC_WRITE_T = OXEL_STATUS_T (*)(OXEL_MA_SPI_T* pHdlMaSpi, const uint8_t* pData, uint16_t len);
using OXEL_MA_SPI_FUNC_READ_T = OXEL_STATUS_T (*)(OXEL_MA_SPI_T* pHdlMaSpi, uint8_t* pData, uint16_t* pLen);
using OXEL_MA_SPI_FUNC_WRITE_READ_T = OXEL_STATUS_T (*)(OXEL_MA_SPI_T* pHdlMaSpi, const uint8_t* pWriteData,
                                                        uint8_t* pReadData, uint16_t* pLen);
using OXEL_MA_SPI_FUNC_NOTIFY_T = OXEL_STATUS_T (*)(OXEL_MA_SPI_T* pHdlMaSpi, OXEL_MA_SPI_EVENT_T event,
                                                    OXEL_MA_SPI_EVENT_DATA_T* pData, void* pArg);

// One adapter, in a list in registration order (built at start-up, then only
// read). Lock order: a driver's channel lock is never requested while
// pLockRxTx is held.
struct OXEL_MA_SPI_T {
    OXEL_MA_SPI_T* pNext;
    uint32_t id;
    OXEL_BOOL_T flgUsed;

    OXEL_MA_SPI_FUNC_T fctOpen;
    OXEL_MA_SPI_FUNC_T fctReopen;
    OXEL_MA_SPI_FUNC_T fctClose;
    OXEL_MA_SPI_FUNC_T fctConfGet;  // driver configuration into cfg
    OXEL_MA_SPI_FUNC_T fctConfSet;  // cfg onto the device
    OXEL_MA_SPI_FUNC_WRITE_T fctWrite;
    OXEL_MA_SPI_FUNC_READ_T fctRead;
    OXEL_MA_SPI_FUNC_WRITE_READ_T fctWriteRead;
    OXEL_MA_SPI_FUNC_NOTIFY_T fctNotify;  // the user's, set at open; under pLockRxTx
    OXEL_MA_SPI_FUNC_T fctAsyncStart;
    OXEL_MA_SPI_FUNC_T fctReset;

    void* pFctNotifyArg;  // under pLockRxTx
    void* pDrvData;

    // Allocated at the first open and kept for every later one; published
    // through pLockRxTx, which is stored last.
    uint8_t* pDataRx;
    uint8_t* pDataTx;
    // Bytes pending (0: none), under pLockRxTx. While lenDataTx is not 0 only
    // the driver's transfer reads pDataTx.
    uint32_t lenDataRx;
    uint32_t lenDataTx;
    std::atomic<OXEL_LOCK_T*> pLockRxTx;

    OXEL_MA_SPI_CONF_T cfg;
    uint32_t cntErrorRx;  // not maintained
};

OXEL_STATUS_T oxel_maSpiDrvReg(uint32_t id, OXEL_MA_SPI_T** ppHdlMaSpi, OXEL_MA_SPI_FUNC_T fOpen,
                               OXEL_MA_SPI_FUNC_T fReopen, OXEL_MA_SPI_FUNC_T fConfGet, OXEL_MA_SPI_FUNC_T fConfSet,
                               OXEL_MA_SPI_FUNC_READ_T fRead, OXEL_MA_SPI_FUNC_WRITE_T fWrite,
                               OXEL_MA_SPI_FUNC_WRITE_READ_T fWriteRead, OXEL_MA_SPI_FUNC_T fAsyncStart,
                               OXEL_MA_SPI_FUNC_T fClose, OXEL_MA_SPI_FUNC_T fReset, void* pDrvData);
OXEL_STATUS_T oxel_maSpiGetById(OXEL_MA_SPI_T** ppHdlMaSpi, uint32_t id);
OXEL_STATUS_T oxel_maSpiOpen(uint32_t id, OXEL_MA_SPI_T** ppSpiHdl, OXEL_MA_SPI_FUNC_NOTIFY_T fNotify,
                             void* pArgNotify);
OXEL_STATUS_T oxel_maSpiClose(OXEL_MA_SPI_T* pSpiHdl);

// Pass-throughs: OXEL_ERR_NULL_POINTER for a NULL adapter, OXEL_ERR_UNSUPPORTED
// when the driver lacks the function.
OXEL_STATUS_T oxel_maSpiReopen(OXEL_MA_SPI_T* pHdlMaSpi);
OXEL_STATUS_T oxel_maSpiWrite(OXEL_MA_SPI_T* pHdlMaSpi, const uint8_t* pData, uint16_t len);
OXEL_STATUS_T oxel_maSpiRead(OXEL_MA_SPI_T* pHdlMaSpi, uint8_t* pData, uint16_t* pLen);
OXEL_STATUS_T oxel_maSpiWriteRead(OXEL_MA_SPI_T* pHdlMaSpi, const uint8_t* pWriteData, uint8_t* pReadData,
                                  uint16_t* pLen);
OXEL_STATUS_T oxel_maSpiConfigGet(OXEL_MA_SPI_T* pHdlMaSpi);
OXEL_STATUS_T oxel_maSpiConfigSet(OXEL_MA_SPI_T* pHdlMaSpi);
OXEL_STATUS_T oxel_maSpiAsyncStart(OXEL_MA_SPI_T* pHdlMaSpi);
OXEL_STATUS_T oxel_maSpiReset(OXEL_MA_SPI_T* pHdlMaSpi);

// Store the value in cfg and apply it with the driver's fctConfSet; without
// one, OXEL_ERR_UNSUPPORTED and cfg stays as it was.
OXEL_STATUS_T oxel_maSpiCfgBitrateSet(OXEL_MA_SPI_T* pMaSpi, uint32_t valBitrate);
OXEL_STATUS_T oxel_maSpiCfgTypeSet(OXEL_MA_SPI_T* pMaSpi, OXEL_MA_SPI_TYPE_T valType);
OXEL_STATUS_T oxel_maSpiCfgModeSet(OXEL_MA_SPI_T* pMaSpi, OXEL_MA_SPI_MODE_T valMode);
OXEL_STATUS_T oxel_maSpiCfgUnitWidthSet(OXEL_MA_SPI_T* pMaSpi, OXEL_MA_SPI_UNITWIDTH_T valUnitWidth);
OXEL_STATUS_T oxel_maSpiCfgBitOrderSet(OXEL_MA_SPI_T* pMaSpi, OXEL_MA_SPI_BITORDER_T valBitOrder);

// Asynchronous buffers, safe against the driver's task. Before the first
// open there are none: OXEL_ERR_WRONG_STATE.
// More than OXEL_MA_SPI_TX_SIZE bytes: OXEL_ERR_PARAM, nothing copied.
OXEL_STATUS_T oxel_maSpiTxAsync(OXEL_MA_SPI_T* pHdlMaSpi, const uint8_t* pDataTx, unsigned lenDataTx);
// Copies at most *pLenDataRx pending bytes; OXEL_OK_PARTIAL when more were
// pending (the rest is dropped).
OXEL_STATUS_T oxel_maSpiRxAsync(OXEL_MA_SPI_T* pHdlMaSpi, uint8_t* pDataRx, unsigned* pLenDataRx);
uint32_t oxel_maSpiBufSizeGet(OXEL_MA_SPI_T* pHdlMaSpi);

// A driver reports an event through this; the user's callback runs on the
// caller's thread, without the adapter's lock.
OXEL_STATUS_T oxel_maSpiDrvNotifyCb(OXEL_MA_SPI_T* pHdlMaSpi, OXEL_MA_SPI_EVENT_T event,
                                    OXEL_MA_SPI_EVENT_DATA_T* pDataEvent);
