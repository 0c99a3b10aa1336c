// Network channels (UDP and TCP endpoints over the porting layer's sockets)
// and the device's IPv4 settings with their configuration variables.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"
#include "oxel_main.h"
#include "oxel_cm.h"

#include <atomic>

struct OXEL_BUFFER_T;

constexpr uint32_t OXEL_CONFIG_NET_CHAN_MAX = 4;
// Buffers the channels ask the pools for at start-up.
constexpr uint32_t OXEL_CONFIG_NET_BUF_NUM = 20;

enum OXEL_NET_TYPE_T : uint32_t {
    OXEL_NET_UDP_SERVER = 0,
    OXEL_NET_UDP_CLIENT = 1,
    OXEL_NET_TCP_LISTENER = 2,
    OXEL_NET_TCP = 3,
    OXEL_NET_TCP_CLIENT = 4,
    OXEL_NET_INTERNAL = 5,
};

enum OXEL_NET_CB_TYPE_T : uint32_t {
    OXEL_NET_CB_NEW_DATA = 0,
    OXEL_NET_CB_NEW_SOCKET = 1,
    OXEL_NET_CB_CLOSING = 2,
    OXEL_NET_CB_CONNECTED = 3,
};

enum OXEL_NET_OPTION_T : uint32_t {
    OXEL_NET_OPTION_NONBLOCK = 0,
    OXEL_NET_OPTION_BROADCAST = 1,
    OXEL_NET_OPTION_TTL = 2,
    OXEL_NET_OPTION_TOS = 3,
    OXEL_NET_OPTION_MCAST_IF = 4,
    OXEL_NET_OPTION_MCAST_ADD = 5,
    OXEL_NET_OPTION_MCAST_DROP = 6,
    OXEL_NET_OPTION_REUSEADDR = 7,
};

enum OXEL_NET_CMD_T : uint32_t {
    OXEL_NET_CMD_NONE = 0,
    OXEL_NET_CMD_DHCP_START = 1,
    OXEL_NET_CMD_DHCP_STOP = 2,
    OXEL_NET_CMD_DHCP_RENEW = 3,
    OXEL_NET_CMD_DHCP_RELEASE = 4,
    OXEL_NET_CMD_DHCP_INFORM = 5,
    OXEL_NET_CMD_DHCP_ADDR = 6,
    OXEL_NET_CMD_DHCP_STATE = 7,
    OXEL_NET_CMD_IP_STATS_GET = 8,
    OXEL_NET_CMD_IP_STATS_RST = 9,
    OXEL_NET_CMD_IP_STATS_MASK_GET = 10,
};

enum OXEL_NET_DHCP_STATE_T : uint8_t {
    OXEL_NET_DHCP_STATE_UNKNOWN = 0,
    OXEL_NET_DHCP_STATE_DISABLED = 1,
    OXEL_NET_DHCP_STATE_PROGRESS = 2,
    OXEL_NET_DHCP_STATE_BOUND = 3,
};

// Value of the multicast group options (host byte order).
struct OXEL_NET_MCAST_GROUP_T {
    uint32_t mcastIp;
    uint32_t localIp;
};

// Host byte order; an address has its first dotted octet in the most
// significant byte.
struct OXEL_NET_ADDR_T {
    uint32_t localIp;
    uint16_t localPort;
    uint32_t remoteIp;
    uint16_t remotePort;
};

struct OXEL_NET_CHAN_T;
using OXEL_NET_SEND_FUNC_T = OXEL_STATUS_T (*)(OXEL_NET_CHAN_T* pChan, OXEL_BUFFER_T* pBuf);
using OXEL_NET_CLOSE_FUNC_T = OXEL_STATUS_T (*)(OXEL_NET_CHAN_T* pChan);
using OXEL_NET_CB_T = void (*)(OXEL_NET_CB_TYPE_T cbType, OXEL_NET_CHAN_T* pChan, OXEL_BUFFER_T* pBuf);

// One channel slot. The frame firewall reads `used`, `type` and the local
// port on the Ethernet receive thread while the main loop and the process
// thread change them, hence the atomics (the local port through
// oxel_netChanLocalPortGet/Set).
struct OXEL_NET_CHAN_T {
    OXEL_NET_CHAN_T* pChanSendDir;
    OXEL_NET_CHAN_T* pChanApplDir;
    OXEL_NET_SEND_FUNC_T send;
    OXEL_NET_CLOSE_FUNC_T close;
    OXEL_NET_CB_T callback;
    std::atomic<OXEL_NET_TYPE_T> type;
    void* pData;
    std::atomic<OXEL_BOOL_T> used;
    std::atomic<OXEL_BOOL_T> active;
    OXEL_NET_ADDR_T addr;
};

inline uint16_t oxel_netChanLocalPortGet(const OXEL_NET_CHAN_T* pChan)
{
    return std::atomic_ref<uint16_t>(const_cast<uint16_t&>(pChan->addr.localPort)).load(std::memory_order_relaxed);
}

inline void oxel_netChanLocalPortSet(OXEL_NET_CHAN_T* pChan, uint16_t port)
{
    std::atomic_ref<uint16_t>(pChan->addr.localPort).store(port, std::memory_order_relaxed);
}

// TRUE between a successful oxel_netInit and oxel_netShutdown; the socket
// driver reads it on the main-loop thread.
extern std::atomic<OXEL_BOOL_T> oxel_netInitFlag;

// Start-up and main loop.
OXEL_STATUS_T oxel_netInitPre(void);
OXEL_STATUS_T oxel_netInit(void);
OXEL_STATUS_T oxel_netShutdown(void);
void oxel_netLoop(void);
OXEL_STATUS_T oxel_netChanDataGet(OXEL_NET_CHAN_T** ppChanData, uint32_t* pCntChans);

// User side.
OXEL_STATUS_T oxel_netOpen(OXEL_NET_CHAN_T** ppChanHandle, OXEL_NET_ADDR_T* pAddr, OXEL_NET_TYPE_T type,
                           OXEL_NET_CB_T callback);
OXEL_STATUS_T oxel_netOpenTunnel(OXEL_NET_CHAN_T** ppChanHandle, OXEL_NET_CHAN_T* pChanSendDir, OXEL_NET_CB_T callback,
                                 OXEL_NET_SEND_FUNC_T send, OXEL_NET_CLOSE_FUNC_T close);
OXEL_STATUS_T oxel_netActivate(OXEL_NET_CHAN_T* pChanHandle);
OXEL_STATUS_T oxel_netSetOption(OXEL_NET_CHAN_T* pChanHandle, OXEL_NET_OPTION_T option, void* pValue);
OXEL_STATUS_T oxel_netSend(OXEL_NET_CHAN_T* pChanHandle, OXEL_BUFFER_T* pBuf);
OXEL_STATUS_T oxel_netGetRemoteAddr(OXEL_NET_CHAN_T* pChanHandle, OXEL_NET_ADDR_T* pAddr);
OXEL_STATUS_T oxel_netClose(OXEL_NET_CHAN_T* pChanHandle);
OXEL_STATUS_T oxel_netSetCallback(OXEL_NET_CHAN_T* pChanHandle, OXEL_NET_CB_T callback);
OXEL_STATUS_T oxel_netRecvTunnel(OXEL_NET_CHAN_T* pChanHandle, OXEL_BUFFER_T* pBuf);

// Target side: called by the socket driver's poll on the main-loop thread.
OXEL_STATUS_T oxel_netGetChanHandleTgt(void* pTgtHandle, OXEL_NET_CHAN_T** ppChanHandle);
OXEL_STATUS_T oxel_netRecv(void* pTgtHandle, OXEL_NET_ADDR_T* pAddr, OXEL_BUFFER_T* pBuf);
OXEL_STATUS_T oxel_netOpenTgt(void* pTargetHandle, OXEL_NET_TYPE_T type, OXEL_NET_ADDR_T* pAddr);
OXEL_STATUS_T oxel_netConnectedTgt(OXEL_NET_CHAN_T* pChanHandle);
OXEL_STATUS_T oxel_netCloseTgt(void* pTargetHandle);
OXEL_STATUS_T oxel_netReopen(void);

// Text conversions. oxel_netIpToAscii returns the characters written (at
// most bufLen - 1) and always terminates a buffer of at least one byte.
OXEL_STATUS_T oxel_netAsciiToIp(const char* pStr, uint32_t strLen, uint32_t* pNetAddr);
uint32_t oxel_netIpToAscii(uint32_t netAddr, char* pBuf, uint32_t bufLen);
// "255.255.255.255" and its terminator.
constexpr uint32_t OXEL_NET_IP_STR_LEN = 16;

OXEL_STATUS_T oxel_netCmd(OXEL_NET_CMD_T cmd, OXEL_BOOL_T wrFlag, void* pArg);

// ---------------------------------------------------------------------------
// IPv4 settings.

constexpr uint32_t OXEL_CONFIG_NET_ADDR_IP_DEFAULT = OXEL_NET_IPV4(192, 168, 0, 100);
constexpr uint32_t OXEL_CONFIG_NET_ADDR_MASK_DEFAULT = OXEL_NET_IPV4(255, 255, 255, 0);
constexpr uint32_t OXEL_CONFIG_NET_ADDR_GATEWAY_DEFAULT = OXEL_NET_IPV4(0, 0, 0, 0);

// Module callbacks of OXEL_ID_NET.
constexpr uint32_t OXEL_NET_CB_ID_IP_SET = 0;
constexpr uint32_t OXEL_NET_CB_ID_IP_SET_VERIFY = 1;
constexpr uint32_t OXEL_NET_CB_ID_NET_UP = 2;

using OXEL_NET_CB_IP_SET_T = OXEL_STATUS_T (*)(uint32_t addrIp, uint32_t addrMask, uint32_t addrGw,
                                               OXEL_BOOL_T flgTemp);
using OXEL_NET_CB_IP_SET_VERIFY_T = OXEL_STATUS_T (*)(uint32_t addrIp, uint32_t addrMask, uint32_t addrGw);

inline OXEL_STATUS_T oxel_netCbRegIpSet(OXEL_NET_CB_IP_SET_T func)
{
    return oxel_mainCbReg(OXEL_ID_NET, OXEL_NET_CB_ID_IP_SET, OXEL_FUNC_CAST<OXEL_FUNC_RET_NOARG_T>(func));
}

inline OXEL_STATUS_T oxel_netCbRegIpSetVerify(OXEL_NET_CB_IP_SET_VERIFY_T func)
{
    return oxel_mainCbReg(OXEL_ID_NET, OXEL_NET_CB_ID_IP_SET_VERIFY, OXEL_FUNC_CAST<OXEL_FUNC_RET_NOARG_T>(func));
}

// Configuration module 12 (table in oxel/cm/oxel_cm_vars_net.cpp). The valid
// flag is the complement of "temporary" everywhere.
#define OXEL_CM_NET_VARS(ROW)                                                                          \
    ROW(NET_CM_VAR_IP, OXEL_CM_IPV4, 4, nullptr, nullptr)                                              \
    ROW(NET_CM_VAR_NETMASK, OXEL_CM_IPV4, 4, nullptr, nullptr)                                         \
    ROW(NET_CM_VAR_GW, OXEL_CM_IPV4, 4, nullptr, nullptr)                                              \
    ROW(NET_CM_VAR_VALID, OXEL_CM_UINT8, 1, nullptr, nullptr)                                          \
    ROW(NET_CM_VAR_DHCP_ENABLED, OXEL_CM_UINT8, 1, nullptr, nullptr)                                   \
    ROW(NET_CM_VAR_DHCP_STATE, OXEL_CM_UINT8, 1, nullptr, nullptr)                                     \
    ROW(NET_CM_VAR_DNS0, OXEL_CM_IPV4, 4, nullptr, nullptr)                                            \
    ROW(NET_CM_VAR_DNS1, OXEL_CM_IPV4, 4, nullptr, nullptr)                                            \
    ROW(NET_CM_VAR_HOSTNAME, OXEL_CM_STRING, 20, nullptr, nullptr)
OXEL_CM_VARIDS(OXEL_CM_NET_VAR_ID_T, OXEL_CM_NET_VARS);
enum OXEL_CM_NET_VIRT_ID_T : uint32_t {
    NET_CM_VAR_COMMIT = OXEL_CM_VAR_VIRTUAL_FIRST,  // any checked write applies the stored settings
};

OXEL_STATUS_T oxel_netRegCmVars(void);
OXEL_STATUS_T oxel_netCmModReg(void);
OXEL_STATUS_T oxel_netCmModAdd(void);
OXEL_STATUS_T oxel_netCmIpCb(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar);
OXEL_STATUS_T oxel_miNetOpen(void);
OXEL_STATUS_T oxel_netIpSet(uint32_t addrIp, uint32_t addrMask, uint32_t addrGw, OXEL_BOOL_T flgTemp);
OXEL_STATUS_T oxel_netIpGet(uint32_t* pAddrIp, uint32_t* pAddrMask, uint32_t* pAddrGw, OXEL_BOOL_T* pFlgTemp);
OXEL_STATUS_T oxel_netCmIpSet(uint32_t addrIp, uint32_t addrMask, uint32_t addrGw, OXEL_BOOL_T flgValid);
OXEL_STATUS_T oxel_netCmIpCommit(void);
OXEL_STATUS_T oxel_netFlgValidGet(OXEL_BOOL_T* pFlgValid);
OXEL_STATUS_T oxel_netFlgValidSet(OXEL_BOOL_T flgValid);
OXEL_STATUS_T oxel_netCmDhcpSet(OXEL_BOOL_T enableDhcp);
OXEL_STATUS_T oxel_netCmDhcpGet(OXEL_BOOL_T* pEnableDhcp);
OXEL_STATUS_T oxel_netCmDnsSet(uint32_t dns1, uint32_t dns2);
OXEL_STATUS_T oxel_netCmDnsGet(uint32_t* pDns1, uint32_t* pDns2);
