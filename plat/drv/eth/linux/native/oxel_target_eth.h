// Linux raw Ethernet driver: one AF_PACKET socket for every EtherType on the
// interface, the receive thread "OXEL Eth RX" and the transmit thread
// "OXEL Eth TX", woken by SIGRTMIN directed at it.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"
#include "oxel_ma_eth.h"

struct OXEL_STAT_T;

// One driver-provided counter: statistic id and file in the interface's
// statistics directory.
struct OXEL_TGT_ETH_STAT_T {
    uint32_t id;
    const char* strName;
};

OXEL_STATUS_T oxel_drvEthLinuxNativeReg(uint32_t idMa);
OXEL_STATUS_T oxel_drvEthLinuxNativeInit(OXEL_MA_ETH_T* pMaEthHdl);
OXEL_STATUS_T oxel_drvEthLinuxNativeOpen(OXEL_MA_ETH_T* pHdlMaEth);
OXEL_STATUS_T oxel_drvEthLinuxNativeTaskInit(void* pArg);
void oxel_targetEthSend(OXEL_MA_ETH_T* pHdlMaEth);
OXEL_STATUS_T oxel_drvEthLinuxNativeCmd(OXEL_MA_ETH_T* pMaEthHdl, uint32_t cmd, OXEL_BOOL_T wrFlag, uint32_t port,
                                        void* pArg);
OXEL_STATUS_T oxel_drvEthLinuxNativeRawInit(void);
OXEL_STATUS_T oxel_targetEthTxTask(void* pArg);
OXEL_STATUS_T threadRawRx(void* pArg);
OXEL_STATUS_T oxel_tgtEthStatsGet(uint64_t* pVal, OXEL_STAT_T* pStat);

// The highest link speed found by the init (10, 100 or 1000), 0 before it.
uint32_t oxel_drvEthLinuxNativeMaxSpeed(void);
