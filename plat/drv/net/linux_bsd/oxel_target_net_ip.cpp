#define OXEL_ID OXEL_ID_TGT
#include "oxel_includes.h"
#include "oxel_net.h"
#include "oxel_target_net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The interface's IPv4 settings, set and read on the thread that changes
// them (process thread at start-up, main loop later) with short-lived
// sockets of their own.

namespace {

constexpr const char* ROUTE_FILE_DEFAULT = "/proc/net/route";
// The system's own copies only: this process runs as root, so the tool is
// never looked up through PATH.
constexpr const char* IP_TOOL_PATHS[] = {"/usr/sbin/ip", "/sbin/ip"};

std::atomic<OXEL_BOOL_T> ipIsTemp{OXEL_FALSE};
std::atomic<const char*> mpRouteFile{ROUTE_FILE_DEFAULT};

// A root-owned regular executable that nobody else may replace.
bool toolUsable(const char* strPath)
{
    struct stat st {};
    if (stat(strPath, &st) != 0) {
        return false;
    }
    return S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & S_IXUSR) != 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Removes every IPv4 address of the interface: the iproute2 tool, started
// directly (no shell), the interface name an argument of its own.
void addrFlush(const char* strIface)
{
    const char* strTool = nullptr;
    for (const char* strPath : IP_TOOL_PATHS) {
        if (toolUsable(strPath)) {
            strTool = strPath;
            break;
        }
    }
    if (strTool == nullptr) {
        oxel_logErr("ip tool not found in /usr/sbin or /sbin");
        return;
    }
    char argIface[IFNAMSIZ];
    std::snprintf(argIface, sizeof(argIface), "%s", strIface);
    char arg0[] = "ip";
    char arg1[] = "-4";
    char arg2[] = "addr";
    char arg3[] = "flush";
    char arg4[] = "dev";
    char* argv[] = {arg0, arg1, arg2, arg3, arg4, argIface, nullptr};
    char* envp[] = {nullptr};

    // The caller may be a real-time thread with signals blocked: the tool
    // runs as an ordinary process.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t sigs;
    sigemptyset(&sigs);
    posix_spawnattr_setsigmask(&attr, &sigs);
    struct sched_param prio {};
    prio.sched_priority = 0;
    posix_spawnattr_setschedpolicy(&attr, SCHED_OTHER);
    posix_spawnattr_setschedparam(&attr, &prio);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSCHEDULER);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, strTool, nullptr, &attr, argv, envp);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        oxel_logErr("could not start %s: %s", strTool, strerror(err));
        return;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void ifreqPrepare(struct ifreq& ifr, const char* strIface)
{
    std::memset(&ifr, 0, sizeof(ifr));
    std::snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", strIface);
}

void ifreqAddrSet(struct ifreq& ifr, uint32_t addr)
{
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(addr);
    std::memcpy(&ifr.ifr_addr, &sa, sizeof(sa));
}

uint32_t ifreqAddrGet(const struct ifreq& ifr)
{
    struct sockaddr_in sa {};
    std::memcpy(&sa, &ifr.ifr_addr, sizeof(sa));
    return ntohl(sa.sin_addr.s_addr);
}

// Reads one address ioctl; an interface without an address gives 0.
OXEL_STATUS_T addrRead(int sock, unsigned long req, const char* strIface, uint32_t* pAddr, const char* strErr)
{
    struct ifreq ifr;
    ifreqPrepare(ifr, strIface);
    if (ioctl(sock, req, &ifr) != 0) {
        *pAddr = 0;
        if (errno != EADDRNOTAVAIL) {
            oxel_logErr("%s: %s", strErr, strerror(errno));
            return OXEL_ERR_NET_IP_GET;
        }
        return OXEL_OK;
    }
    *pAddr = ifreqAddrGet(ifr);
    return OXEL_OK;
}

// The default route of the device's own interface only: a default route of
// another interface is not this device's gateway.
OXEL_STATUS_T gatewayRead(const char* strIface, uint32_t* pAddrGw)
{
    // On the caller's stack: set-up and the main loop may both read.
    char bufGw[OXEL_TARGET_NET_GW_BUF] = {};
    FILE* pFile = std::fopen(mpRouteFile.load(), "re");
    if (pFile == nullptr) {
        if (gOxelTgtLinuxEthErrIgnore.load() != OXEL_TRUE) {
            return OXEL_ERR_NET_IP_GET;
        }
        *pAddrGw = 0;
        return OXEL_OK;
    }
    uint32_t gw = 0;
    bool lineStart = true;
    while (std::fgets(bufGw, sizeof(bufGw), pFile) != nullptr) {
        // The rest of a line longer than the buffer is no line of its own.
        const bool atStart = lineStart;
        lineStart = std::strchr(bufGw, '\n') != nullptr;
        if (!atStart) {
            continue;
        }
        char name[IFNAMSIZ + 1];
        unsigned int dst = 0;
        unsigned int via = 0;
        if (std::sscanf(bufGw, "%16s %8x %8x", name, &dst, &via) != 3) {
            continue;
        }
        if (dst == 0 && std::strncmp(name, strIface, sizeof(name)) == 0) {
            // The file shows the network-order word as a native number.
            gw = ntohl(via);
        }
    }
    std::fclose(pFile);
    *pAddrGw = gw;
    return OXEL_OK;
}

// The interface's default route through addrGw, in place of the one it had.
bool routeDefaultSet(int sock, const char* strIface, uint32_t addrGw)
{
    char devName[IFNAMSIZ];
    std::snprintf(devName, sizeof(devName), "%s", strIface);
    struct rtentry route {};
    struct sockaddr_in any {};
    any.sin_family = AF_INET;
    std::memcpy(&route.rt_dst, &any, sizeof(any));
    std::memcpy(&route.rt_gateway, &any, sizeof(any));
    std::memcpy(&route.rt_genmask, &any, sizeof(any));
    route.rt_flags = RTF_UP | RTF_GATEWAY;
    route.rt_metric = 0;
    route.rt_dev = devName;
    (void)ioctl(sock, SIOCDELRT, &route);
    struct sockaddr_in gw {};
    gw.sin_family = AF_INET;
    gw.sin_addr.s_addr = htonl(addrGw);
    std::memcpy(&route.rt_gateway, &gw, sizeof(gw));
    if (ioctl(sock, SIOCADDRT, &route) != 0) {
        oxel_logErr("could not add default gateway: %s (%i)", strerror(errno), errno);
        return false;
    }
    return true;
}

} // namespace

void oxel_tgtNetRouteFileSet(const char* strPath)
{
    mpRouteFile.store(strPath != nullptr ? strPath : ROUTE_FILE_DEFAULT);
}

OXEL_STATUS_T oxel_targetNetIpSet(uint32_t addrIp, uint32_t addrMask, uint32_t addrGw, OXEL_BOOL_T flgTemp)
{
    const char* strIface = oxel_targetGetInterface();
    oxel_tgtNetTcpAcceptedCloseAll();
    addrFlush(strIface);

    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        oxel_logErr("opening socket failed: %s", strerror(errno));
        return OXEL_ERR_NET_IP_SET;
    }
    struct ifreq ifr;
    ifreqPrepare(ifr, strIface);
    ifreqAddrSet(ifr, addrIp);
    if (ioctl(sock, SIOCSIFADDR, &ifr) != 0) {
        oxel_logErr("Could not set IPv4 address: %s", strerror(errno));
        oxel_logErr("please check permissions (root)");
        ::close(sock);
        return OXEL_ERR_NET_IP_SET;
    }
    if (addrMask != 0) {
        ifreqPrepare(ifr, strIface);
        ifreqAddrSet(ifr, addrMask);
        if (ioctl(sock, SIOCSIFNETMASK, &ifr) != 0) {
            oxel_logErr("Could not set netmask: %s", strerror(errno));
            ::close(sock);
            return OXEL_ERR_NET_IP_SET;
        }
    }
    const bool routeFailed = addrGw != 0 && !routeDefaultSet(sock, strIface, addrGw);
    ::close(sock);
    if (routeFailed) {
        return OXEL_ERR_NET_IP_SET;
    }
    ipIsTemp.store(flgTemp);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_tgtNetGwSet(uint32_t addrGw)
{
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        oxel_logErr("opening socket failed: %s", strerror(errno));
        return OXEL_ERR_NET_IP_SET;
    }
    const bool ok = routeDefaultSet(sock, oxel_targetGetInterface(), addrGw);
    ::close(sock);
    return ok ? OXEL_OK : OXEL_ERR_NET_IP_SET;
}

OXEL_STATUS_T oxel_targetNetIpGet(uint32_t* pAddrIp, uint32_t* pAddrMask, uint32_t* pAddrGw, OXEL_BOOL_T* pFlgTemp)
{
    const char* strIface = oxel_targetGetInterface();
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        oxel_logErr("opening socket failed: %s", strerror(errno));
        return OXEL_ERR_NET_IP_GET;
    }
    OXEL_STATUS_T res = OXEL_OK;
    if (pAddrIp != nullptr) {
        res = addrRead(sock, SIOCGIFADDR, strIface, pAddrIp, "Could not get IPv4 address");
    }
    if (OXEL_RES_OK(res) && pAddrMask != nullptr) {
        res = addrRead(sock, SIOCGIFNETMASK, strIface, pAddrMask, "Could not get IPv4 netmask");
    }
    if (OXEL_RES_OK(res) && pAddrGw != nullptr) {
        res = gatewayRead(strIface, pAddrGw);
    }
    ::close(sock);
    if (OXEL_RES_OK(res) && pFlgTemp != nullptr) {
        *pFlgTemp = ipIsTemp.load();
    }
    return res;
}
