#define OXEL_ID OXEL_ID_TGT
#include "oxel_includes.h"
#include "oxel_target_eth.h"
#include "oxel_ma_eth.h"
#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "oxel_stat.h"
#include "oxel_task.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

// The driver takes no framework lock. Its sockets and flags are written once
// and read by the receive, transmit and sending threads, hence atomic.

namespace {

std::atomic<int> sockRaw{-1};
int sockStatus = -1;
int descStats = -1;
std::atomic<uint32_t> maxSpeed{0};
std::atomic<OXEL_BOOL_T> ethInitFlag{OXEL_FALSE};
std::atomic<OXEL_BOOL_T> flgEthRawInit{OXEL_FALSE};
std::atomic<OXEL_TASK_T*> mpTskEthSend{nullptr};
OXEL_TASK_T* mpTskEthRecv = nullptr;
// The transmit thread's handle, recorded by the thread itself before it
// first looks at the queues, so no wake-up can be aimed at it too early.
std::atomic<pthread_t> mTxThread{};
std::atomic<bool> mTxThreadKnown{false};
OXEL_BUFFER_T* pBufPerm = nullptr;  // receive thread only

constexpr OXEL_TGT_ETH_STAT_T mStats[] = {
    {OXEL_STAT_ID_ETH_IFINOCTETS, "rx_bytes"},   {OXEL_STAT_ID_ETH_IFOUTOCTETS, "tx_bytes"},
    {OXEL_STAT_ID_ETH_IFINDISCARDS, "rx_dropped"}, {OXEL_STAT_ID_ETH_IFOUTDISCARDS, "tx_dropped"},
    {OXEL_STAT_ID_ETH_IFINERRORS, "rx_errors"},  {OXEL_STAT_ID_ETH_IFOUTERRORS, "tx_errors"},
};

// The link commands of this driver are served by the interface's control
// part; the table is the end row alone until they are.
OXEL_ETH_FUNCTION_ENTRY_T targetFunc[] = {
    {OXEL_ETH_CMD_END, nullptr, 0},
};

constexpr uint32_t kModes1000 = 0x30;
constexpr uint32_t kModes100 = 0x0C;
constexpr uint32_t kModes10 = 0x03;

void ifreqName(struct ifreq& ifr)
{
    std::memset(&ifr, 0, sizeof(ifr));
    std::strncpy(ifr.ifr_name, oxel_targetGetInterface(), IFNAMSIZ - 1);
}

OXEL_STATUS_T openStatsDir(void)
{
    const int dirNet = open("/sys/class/net", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirNet < 0) {
        oxel_logErr("failed to open directory %s for reading: %s", "/sys/class/net", strerror(errno));
        return OXEL_ERROR;
    }
    const char* strIface = oxel_targetGetInterface();
    // An interface name is one path element; anything else would leave the directory.
    const int dirIface = (std::strchr(strIface, '/') == nullptr && std::strcmp(strIface, "..") != 0)
                             ? openat(dirNet, strIface, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
    if (dirIface < 0) {
        oxel_logErr("failed to open subdirectory %s for reading: %s", strIface, strerror(errno));
        return OXEL_ERROR;
    }
    descStats = openat(dirIface, "statistics", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descStats < 0) {
        oxel_logErr("failed to open subdirectory %s for reading: %s", "statistics", strerror(errno));
        return OXEL_ERROR;
    }
    return OXEL_OK;
}

// Blocks until SIGRTMIN is directed at this thread; a signal sent while the
// thread was busy is pending and returns at once.
void waitWake(void)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGRTMIN);
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
}

// Writes one frame; a full device queue is waited out briefly, not dropped.
bool sendFrame(int sock, const uint8_t* pData, uint16_t len)
{
    for (int tries = 0; tries < 100; tries++) {
        const ssize_t n = send(sock, pData, len, 0);
        if (n == static_cast<ssize_t>(len)) {
            return true;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR)) {
            struct pollfd pfd {sock, POLLOUT, 0};
            (void)poll(&pfd, 1, 10);
            continue;
        }
        return false;
    }
    return false;
}

} // namespace

OXEL_STATUS_T oxel_drvEthLinuxNativeReg(uint32_t idMa)
{
    OXEL_MA_ETH_T* pHandle = nullptr;
    const OXEL_STATUS_T res =
        oxel_maEthDrvReg(idMa, &pHandle, oxel_drvEthLinuxNativeInit, oxel_drvEthLinuxNativeOpen, oxel_targetEthSend,
                         oxel_drvEthLinuxNativeCmd, nullptr);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to register ethernet ma");
    }
    return res;
}

OXEL_STATUS_T oxel_drvEthLinuxNativeInit(OXEL_MA_ETH_T* pMaEthHdl)
{
    UNUSEDARG(pMaEthHdl);
    if (sockStatus < 0) {
        sockStatus = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (sockStatus < 0) {
            oxel_logErr("status socket open failed: %s", strerror(errno));
            return OXEL_ERR_ETH_INIT;
        }
    }
    const bool ignore = (gOxelTgtLinuxEthErrIgnore.load() == OXEL_TRUE);
    struct ethtool_cmd ecmd {};
    ecmd.cmd = ETHTOOL_GSET;
    struct ifreq ifr;
    ifreqName(ifr);
    ifr.ifr_data = reinterpret_cast<char*>(&ecmd);
    if (ioctl(sockStatus, SIOCETHTOOL, &ifr) < 0) {
        if (!ignore) {
            oxel_logErr("failed to get max speed");
            return OXEL_ERR_ETH_INIT;
        }
        oxel_logErr("no supported speed found, falling back to 100 MBit/s");
        std::memset(&ecmd, 0, sizeof(ecmd));
    }
    const uint32_t supported = ecmd.supported;
    if ((supported & kModes1000) != 0) {
        maxSpeed.store(1000);
    } else if ((supported & kModes100) != 0) {
        maxSpeed.store(100);
    } else if ((supported & kModes10) != 0) {
        maxSpeed.store(10);
    } else if (!ignore) {
        oxel_logErr("no supported speed found: 0x%08x", supported);
        return OXEL_ERR_ETH_INIT;
    } else {
        oxel_logErr("no supported speed found: 0x%08x, falling back to 100 MBit/s", supported);
        maxSpeed.store(100);
    }

    OXEL_STATUS_T res = OXEL_OK;
    if (descStats < 0 && OXEL_RES_OK(openStatsDir())) {
        for (const OXEL_TGT_ETH_STAT_T& row : mStats) {
            void* pPriv = const_cast<char*>(row.strName);
            res = oxel_statNew(nullptr, OXEL_ID_ETH, 0, row.id, OXEL_FALSE, oxel_tgtEthStatsGet, nullptr, pPriv);
            if (OXEL_RES_OK(res)) {
                res = oxel_statNew(nullptr, OXEL_ID_ETH, OXEL_ETH_PORT_HOST, row.id, OXEL_FALSE, oxel_tgtEthStatsGet,
                                   nullptr, pPriv);
            }
            if (OXEL_RES_ERR(res)) {
                break;
            }
        }
    }
    if (OXEL_RES_OK(res)) {
        ethInitFlag.store(OXEL_TRUE);
    }
    return res;
}

OXEL_STATUS_T oxel_drvEthLinuxNativeOpen(OXEL_MA_ETH_T* pHdlMaEth)
{
    if (pHdlMaEth == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    const OXEL_STATUS_T res = oxel_miEthTableReg(pHdlMaEth->pMiInst, targetFunc);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    return oxel_drvEthLinuxNativeTaskInit(nullptr);
}

OXEL_STATUS_T oxel_drvEthLinuxNativeTaskInit(void* pArg)
{
    UNUSEDARG(pArg);
    OXEL_TASK_T* pTask = nullptr;
    const OXEL_STATUS_T res = oxel_taskCreate(&pTask, "OXEL Eth TX", oxel_targetEthTxTask, nullptr, 50, 0, OXEL_TRUE);
    if (OXEL_RES_OK(res)) {
        mpTskEthSend.store(pTask, std::memory_order_release);
    }
    return res;
}

void oxel_targetEthSend(OXEL_MA_ETH_T* pHdlMaEth)
{
    UNUSEDARG(pHdlMaEth);
    if (mpTskEthSend.load(std::memory_order_acquire) == nullptr || !mTxThreadKnown.load(std::memory_order_acquire) ||
        ethInitFlag.load() != OXEL_TRUE) {
        return;
    }
    pthread_kill(mTxThread.load(std::memory_order_acquire), SIGRTMIN);
}

OXEL_STATUS_T oxel_drvEthLinuxNativeCmd(OXEL_MA_ETH_T* pMaEthHdl, uint32_t cmd, OXEL_BOOL_T wrFlag, uint32_t port,
                                        void* pArg)
{
    UNUSEDARG(pMaEthHdl);
    UNUSEDARG(wrFlag);
    UNUSEDARG(port);
    UNUSEDARG(pArg);
    if (cmd == OXEL_ETH_CMD_RAW_INIT) {
        return oxel_drvEthLinuxNativeRawInit();
    }
    return OXEL_ERR_UNSUPPORTED;
}

OXEL_STATUS_T oxel_drvEthLinuxNativeRawInit(void)
{
    if (flgEthRawInit.load() == OXEL_TRUE) {
        return OXEL_OK;
    }
    const char* strIface = oxel_targetGetInterface();
    oxel_logInfo("Ethernet interface: %s", strIface);
    const int sock = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (sock < 0) {
        oxel_logErr("socket open failed: %s", strerror(errno));
        oxel_logErr("please check permissions (root)");
        return OXEL_ERR_ETH_INIT;
    }
    const int flags = fcntl(sock, F_GETFL, 0);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) {
        oxel_logErr("setting socket to non-blocking failed: %s", strerror(errno));
        close(sock);
        return OXEL_ERR_ETH_INIT;
    }
    // Index 0 would bind the socket to every interface of the host.
    const unsigned idx = if_nametoindex(strIface);
    struct sockaddr_ll addr {};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(ETH_P_ALL);
    addr.sll_ifindex = static_cast<int>(idx);
    if (idx == 0 || bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) < 0) {
        oxel_logErr("bind failed: %s", strerror((idx == 0) ? ENODEV : errno));
        close(sock);
        return OXEL_ERR_ETH_INIT;
    }
    sockRaw.store(sock, std::memory_order_release);
    oxel_logInfo("opened RAW channel for Ethertype: ETH_P_ALL");
    const OXEL_STATUS_T res = oxel_taskCreate(&mpTskEthRecv, "OXEL Eth RX", threadRawRx, nullptr, 50, 0, OXEL_TRUE);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("error starting RAW Ethernet receive thread");
        // The next handler registration opens a fresh socket; this one must not linger.
        sockRaw.store(-1, std::memory_order_release);
        close(sock);
        mpTskEthRecv = nullptr;
        return res;
    }
    oxel_logInfo("started RAW Ethernet receive thread");
    flgEthRawInit.store(OXEL_TRUE);
    return res;
}

OXEL_STATUS_T oxel_targetEthTxTask(void* pArg)
{
    UNUSEDARG(pArg);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGRTMIN);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    mTxThread.store(pthread_self(), std::memory_order_release);
    mTxThreadKnown.store(true, std::memory_order_release);
    // No first wait: frames queued before the handle was known are sent now,
    // and the loop waits whenever both queues are empty.
    while (OXEL_flagShutdown.load() != OXEL_TRUE) {
        OXEL_MA_ETH_T* pMa = nullptr;
        if (OXEL_RES_ERR(oxel_maEthGetById(&pMa, 0)) || pMa == nullptr) {
            oxel_logInfo("could not get MA handle");
            // Waiting, not spinning: this thread runs at real-time priority.
            waitWake();
            continue;
        }
        OXEL_BUFFER_T* pBuf = nullptr;
        if (OXEL_RES_ERR(oxel_maEthSendFrameGetCb(pMa, &pBuf)) || pBuf == nullptr) {
            waitWake();
            continue;
        }
        OXEL_BOOL_T done = OXEL_TRUE;
        const int sock = sockRaw.load(std::memory_order_acquire);
        if (sock < 0 || !sendFrame(sock, pBuf->ptrData, pBuf->dataLen)) {
            oxel_logErr("sendto failed: %s", strerror((sock < 0) ? EBADF : errno));
            done = OXEL_FALSE;
        }
        oxel_maEthSendDoneCb(pMa, &pBuf, done);
    }
    return OXEL_OK;
}

OXEL_STATUS_T threadRawRx(void* pArg)
{
    UNUSEDARG(pArg);
    while (ethInitFlag.load() != OXEL_TRUE) {
        if (OXEL_flagShutdown.load() == OXEL_TRUE) {
            return OXEL_OK;
        }
        sleep(1);
    }
    if (pBufPerm == nullptr) {
        const OXEL_STATUS_T res = oxel_queuePoolGetBuf(&pBufPerm, OXEL_ETH_MTU_SIZE_DFL, OXEL_ID_ETH_RECV);
        OXEL_ASSERT(OXEL_OK == res);
    }
    const int sock = sockRaw.load(std::memory_order_acquire);
    while (OXEL_flagShutdown.load() != OXEL_TRUE) {
        fd_set rfds;
        FD_ZERO(&rfds);
        FD_SET(sock, &rfds);
        struct timeval tv {1, 0};
        if (select(sock + 1, &rfds, nullptr, nullptr, &tv) <= 0) {
            continue;
        }
        struct sockaddr_ll from {};
        socklen_t fromLen = sizeof(from);
        const ssize_t n = recvfrom(sock, pBufPerm->ptrData, pBufPerm->bufSize, 0,
                                   reinterpret_cast<struct sockaddr*>(&from), &fromLen);
        if (n < 1) {
            continue;
        }
        // The socket also shows what this host sends; those are not received frames.
        if (from.sll_pkttype == PACKET_OUTGOING) {
            continue;
        }
        pBufPerm->dataLen = static_cast<uint16_t>(n);
        OXEL_MA_ETH_T* pMa = nullptr;
        if (OXEL_RES_OK(oxel_maEthGetById(&pMa, 0)) && pMa != nullptr) {
            oxel_maEthRecvCb(pMa, 0, &pBufPerm);
        }
        // A handler broke its contract if no buffer is left: take another.
        while (pBufPerm == nullptr && OXEL_flagShutdown.load() != OXEL_TRUE) {
            if (OXEL_RES_OK(oxel_queuePoolGetBuf(&pBufPerm, OXEL_ETH_MTU_SIZE_DFL, OXEL_ID_ETH_RECV))) {
                break;
            }
            usleep(10000);
        }
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_tgtEthStatsGet(uint64_t* pVal, OXEL_STAT_T* pStat)
{
    if (pVal == nullptr || pStat == nullptr || pStat->pPriv == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    const char* strFile = static_cast<const char*>(pStat->pPriv);
    const int fd = openat(descStats, strFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        oxel_logErr("failed to open file %s for reading: %s", strFile, strerror(errno));
        return OXEL_ERR_IO;
    }
    char text[21] = {};
    const ssize_t n = read(fd, text, 20);
    const int err = errno;
    close(fd);
    if (n < 0) {
        oxel_logErr("failed to read from file %s for reading: %s", strFile, strerror(err));
        return OXEL_ERR_IO;
    }
    *pVal = std::strtoull(text, nullptr, 10);
    return OXEL_OK;
}

uint32_t oxel_drvEthLinuxNativeMaxSpeed(void)
{
    return maxSpeed.load();
}
