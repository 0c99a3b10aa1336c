// Linux raw Ethernet driver: one AF_PACKET socket for every EtherType on the
// interface, the receive thread "OXEL Eth RX" and the transmit thread
// "OXEL Eth TX", woken through a futex when a frame is queued while it
// sleeps. A sending thread of higher real-time priority that finds the
// transmitter idle writes the queued frames itself; the timer thread does so
// after each expiry, outside the callbacks and their locks.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"
#include "oxel_ma_eth.h"
#include "oxel_mi_eth.h"

#include <sys/types.h>

struct OXEL_STAT_T;
struct ifreq;

// The calls the link commands make into the kernel, so a test can play a
// PHY. Each returns what ioctl returns (0, or -1 with errno set). pStatOpen
// opens a counter file of the interface (a descriptor, or -1 with errno).
// pHwAddrGet sets *pFlgSockErr when its own socket could not be opened.
struct OXEL_TGT_ETH_OS_T {
    int (*pEthtool)(struct ifreq* pIfr);
    int (*pFlagsGet)(struct ifreq* pIfr);
    int (*pFlagsSet)(struct ifreq* pIfr);
    int (*pMultiAdd)(struct ifreq* pIfr);
    int (*pMultiDel)(struct ifreq* pIfr);
    int (*pHwAddrGet)(struct ifreq* pIfr, OXEL_BOOL_T* pFlgSockErr);
    int (*pStatOpen)(const char* strFile);
    OXEL_TIMESTAMP_T (*pTsGet)(void);
};
// The kernel's calls; a NULL argument to oxel_tgtEthOsSet restores them.
const OXEL_TGT_ETH_OS_T* oxel_tgtEthOsReal(void);
void oxel_tgtEthOsSet(const OXEL_TGT_ETH_OS_T* pOs);

// The calls the frame path makes into the kernel, so a test can play a
// device queue that is full. pSend writes one frame without blocking (what
// send returns, errno set); pWaitRoom waits at most ns nanoseconds for room
// after a write failed with err; pNowNs reads the monotonic clock.
struct OXEL_TGT_ETH_IO_T {
    ssize_t (*pSend)(int sock, const void* pData, size_t len);
    void (*pWaitRoom)(int sock, int err, int64_t ns);
    int64_t (*pNowNs)(void);
};
const OXEL_TGT_ETH_IO_T* oxel_tgtEthIoReal(void);
void oxel_tgtEthIoSet(const OXEL_TGT_ETH_IO_T* pIo);

// How long one frame may wait for room in a full device queue, in all,
// before it is dropped: well under the shortest cycle (1 ms), so a full
// queue cannot hold up the cycles of every relation.
constexpr int64_t OXEL_TGT_ETH_SEND_WAIT_NS = 200000;
// A failure that repeats on every frame or every pass of the main loop (an
// interface that is gone) is logged at most this often, with a count.
constexpr OXEL_TIMESTAMP_T OXEL_TGT_ETH_LOG_QUIET_MS = 5000;
// Writes one frame on the raw socket sock. FALSE: not written (the queue
// stayed full, or the kernel refused it); counted with the interface's
// outgoing discards and logged.
OXEL_BOOL_T oxel_tgtEthFrameWrite(int sock, const uint8_t* pData, uint16_t len);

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

// Link command handlers (the driver's command table).
constexpr uint64_t OXEL_TARGET_ETH_SET_DELAY = 1000;
OXEL_STATUS_T oxel_tgtEthIfaceState(OXEL_ETH_CMD_DATA_T* pCmd);
OXEL_STATUS_T oxel_tgtEthCapabilities(OXEL_ETH_CMD_DATA_T* pCmd);
OXEL_STATUS_T oxel_tgtEthPortState(OXEL_ETH_CMD_DATA_T* pCmd);
OXEL_STATUS_T oxel_tgtEthIfaceDuplex(OXEL_ETH_CMD_DATA_T* pCmd);
OXEL_STATUS_T oxel_tgtEthIfaceSpeed(OXEL_ETH_CMD_DATA_T* pCmd);
OXEL_STATUS_T oxel_tgtEthIfaceSpeedMax(OXEL_ETH_CMD_DATA_T* pCmd);
OXEL_STATUS_T oxel_tgtEthIfaceAnProgress(OXEL_ETH_CMD_DATA_T* pCmd);
OXEL_STATUS_T oxel_tgtEthAutoNegState(OXEL_ETH_CMD_DATA_T* pCmd);
OXEL_STATUS_T oxel_tgtEthAutoNegRestart(OXEL_ETH_CMD_DATA_T* pCmd);
OXEL_STATUS_T oxel_tgtEthAutoNegAdvertised(OXEL_ETH_CMD_DATA_T* pCmd);
OXEL_STATUS_T oxel_tgtEthMacTabGet(OXEL_ETH_CMD_DATA_T* pCmd);
OXEL_STATUS_T oxel_tgtEthMacTabSet(OXEL_ETH_CMD_DATA_T* pCmd);
OXEL_STATUS_T oxel_tgtEthMacAddr(OXEL_ETH_CMD_DATA_T* pCmd);
OXEL_STATUS_T oxel_tgtEthPortCount(OXEL_ETH_CMD_DATA_T* pCmd);
OXEL_STATUS_T oxel_tgtEthMdiMode(OXEL_ETH_CMD_DATA_T* pCmd);
OXEL_STATUS_T oxel_tgtEthMdiState(OXEL_ETH_CMD_DATA_T* pCmd);
// The driver's command table (ends with OXEL_ETH_CMD_END).
OXEL_ETH_FUNCTION_ENTRY_T* oxel_tgtEthCmdTableGet(void);

// The highest link speed found by the init (10, 100 or 1000), 0 before it.
uint32_t oxel_drvEthLinuxNativeMaxSpeed(void);
