// Linux socket driver behind the network channels: UDP and TCP sockets
// polled from the main loop, and the interface's IPv4 settings.
#pragma once

#include "oxel_types.h"
#include "oxel_net.h"

#include <netinet/in.h>

constexpr uint32_t OXEL_CONFIG_TARGET_NET_CHAN_MAX = 8;
constexpr uint32_t OXEL_CONFIG_NET_CHAN_LISTEN_MAX = 2;
constexpr uint32_t OXEL_TARGET_NET_GW_BUF = 4096;
constexpr int OXEL_TARGET_NET_LISTEN_BACKLOG = 5;

using OXEL_TARGET_NET_OPTION_MASK_T = uint32_t;
constexpr OXEL_TARGET_NET_OPTION_MASK_T OXEL_TARGET_NET_OPTION_NONBLOCK = 1u << 0;
constexpr OXEL_TARGET_NET_OPTION_MASK_T OXEL_TARGET_NET_OPTION_BROADCAST = 1u << 1;
constexpr OXEL_TARGET_NET_OPTION_MASK_T OXEL_TARGET_NET_OPTION_TTL = 1u << 2;
constexpr OXEL_TARGET_NET_OPTION_MASK_T OXEL_TARGET_NET_OPTION_TOS = 1u << 3;
constexpr OXEL_TARGET_NET_OPTION_MASK_T OXEL_TARGET_NET_OPTION_REUSEADDR = 1u << 4;
constexpr OXEL_TARGET_NET_OPTION_MASK_T OXEL_TARGET_NET_OPTION_MCAST_IF = 1u << 5;
constexpr OXEL_TARGET_NET_OPTION_MASK_T OXEL_TARGET_NET_OPTION_MCAST_GROUP = 1u << 6;

// Options recorded per socket and applied when it is activated or when an
// option changes on an active socket. Addresses in network byte order.
struct OXEL_TARGET_NET_OPTION_T {
    OXEL_TARGET_NET_OPTION_MASK_T optMask;
    int optValNonBlock;
    int optValBroadcast;
    uint8_t optValTtl;
    uint8_t optValTos;
    int optValReuseaddr;
    struct in_addr mCastIface;
    struct ip_mreq mCastGroup;
};

struct OXEL_TARGET_NET_LISTEN_HANDLE_T {
    int* pDesc;
    OXEL_NET_ADDR_T addr;
    OXEL_NET_TYPE_T type;
    OXEL_BOOL_T used;
    OXEL_BOOL_T active;
    OXEL_TARGET_NET_OPTION_T opts;
    short revents;
};

// The framework tells channels apart by the first oxel_targetNetGetHandleSize()
// bytes of a handle: the whole descriptor pointer, unique per handle.
struct OXEL_TARGET_NET_HANDLE_T {
    int* pDesc;
    OXEL_NET_ADDR_T addr;
    OXEL_NET_TYPE_T type;
    OXEL_BOOL_T used;
    OXEL_BOOL_T active;
    OXEL_BOOL_T flgTcpMain;
    OXEL_TARGET_NET_LISTEN_HANDLE_T* pListen;
    OXEL_TARGET_NET_OPTION_T opts;
    short revents;
};

// A descriptor that is not open.
constexpr int OXEL_TARGET_NET_DESC_NONE = -1;

// Closes every accepted TCP connection through the framework, so each
// channel hears CLOSING; used before the address changes.
void oxel_tgtNetTcpAcceptedCloseAll(void);

// The interface's default route through addrGw (not 0), in place of the
// one it had; its address stays as it is. OXEL_ERR_NET_IP_SET when the
// kernel refuses it.
OXEL_STATUS_T oxel_tgtNetGwSet(uint32_t addrGw);

// Test seam: the routing table file read for the gateway (default
// "/proc/net/route"); NULL restores the default.
void oxel_tgtNetRouteFileSet(const char* strPath);
