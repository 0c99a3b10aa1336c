// Linux SPI driver: one spidev device node behind the SPI media adapter,
// with the task "spi_async" that performs the asynchronous transfers. One
// channel per process.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"
#include "oxel_ma_spi.h"

#include <atomic>

struct OXEL_LOCK_T;
struct OXEL_TASK_T;

// The calls the driver makes into the kernel, so a test can put a fake
// device behind them. Each returns what its system call returns.
struct OXEL_DRV_SPI_LINUX_OS_T {
    int (*pOpen)(const char* strDev, int flags);
    int (*pIoctl)(int fd, unsigned long request, void* pArg);
    int (*pClose)(int fd);
};
// The kernel's calls; a NULL argument to oxel_drvSpiLinuxOsSet restores them.
const OXEL_DRV_SPI_LINUX_OS_T* oxel_drvSpiLinuxOsReal(void);
void oxel_drvSpiLinuxOsSet(const OXEL_DRV_SPI_LINUX_OS_T* pOs);

// The channel. Device fields under pLockChan; the task's fields are its own,
// except seqStart.
struct OXEL_DRV_SPI_LINUX_T {
    OXEL_LOCK_T* pLockChan;
    uint32_t channel;
    uint32_t chipSelect;
    OXEL_MA_SPI_T* pHdlSpi;
    OXEL_MA_SPI_CONF_T config;  // what was last applied to the device
    const char* strDev;         // not copied: must live as long as the process
    int fd;                     // -1 while closed

    // Starts given, counted: one given while the task is in its round makes
    // it run another, where a resume before its suspend would be lost.
    std::atomic<uint32_t> seqStart;
    uint32_t seqServed;
    OXEL_BOOL_T flgLastFailed;
    // The transfer receives here; the bytes enter the adapter's receive
    // buffer only under its lock.
    uint8_t bufRx[OXEL_MA_SPI_TX_SIZE];
};

OXEL_STATUS_T oxel_drvSpiLinuxReg(uint32_t id, const char* strDev);
OXEL_STATUS_T oxel_drvSpiLinuxDrvConfigGet(OXEL_MA_SPI_CONF_T* pConfig);
OXEL_STATUS_T oxel_drvSpiLinuxOpen(OXEL_MA_SPI_T* pHdlMaSpi);
OXEL_STATUS_T oxel_drvSpiLinuxClose(OXEL_MA_SPI_T* pHdlMaSpi);
OXEL_STATUS_T oxel_drvSpiLinuxReopen(OXEL_MA_SPI_T* pHdlMaSpi);
OXEL_STATUS_T oxel_drvSpiLinuxConfigSet(OXEL_MA_SPI_T* pHdlMaSpi);
OXEL_STATUS_T oxel_drvSpiLinuxConfigGet(OXEL_MA_SPI_T* pHdlMaSpi);
OXEL_STATUS_T oxel_drvSpiLinuxWrite(OXEL_MA_SPI_T* pHdlMaSpi, const uint8_t* pData, uint16_t len);
OXEL_STATUS_T oxel_drvSpiLinuxRead(OXEL_MA_SPI_T* pHdlMaSpi, uint8_t* pData, uint16_t* pLen);
OXEL_STATUS_T oxel_drvSpiLinuxWriteRead(OXEL_MA_SPI_T* pHdlMaSpi, const uint8_t* pWriteData, uint8_t* pReadData,
                                        uint16_t* pLen);
OXEL_STATUS_T oxel_drvSpiLinuxAsyncStart(OXEL_MA_SPI_T* pMaSpi);
// Body of "spi_async": one round per call, after a start.
OXEL_STATUS_T oxel_drvSpiLinuxAsyncTask(void* pArg);
