#define OXEL_ID OXEL_ID_TGT
#include "oxel_includes.h"
#include "oxel_target_eth.h"
#include "oxel_ma_eth.h"
#include "oxel_mi_eth.h"
#include "oxel_net.h"
#include "oxel_queue.h"
#include "oxel_stat.h"
#include "oxel_task.h"
#include "oxel_timer.h"
#include "oxel_target_timer.h"
#include "oxel_target_net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/futex.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// The driver has no framework lock of its own. Its sockets and flags are
// written once and read by the receive, transmit and sending threads, hence
// atomic.

namespace {

std::atomic<int> sockRaw{-1};
std::atomic<int> sockStatus{-1};
std::atomic<int> descStats{-1};
std::atomic<uint32_t> maxSpeed{0};
std::atomic<OXEL_BOOL_T> ethInitFlag{OXEL_FALSE};
// Why the init failed, for the raw channel's refusal.
enum class INIT_FAIL_T : int { OTHER, MODES_UNREAD, MODES_NONE };
std::atomic<INIT_FAIL_T> mInitFail{INIT_FAIL_T::OTHER};
std::atomic<OXEL_BOOL_T> flgEthRawInit{OXEL_FALSE};
std::atomic<OXEL_TASK_T*> mpTskEthSend{nullptr};
OXEL_TASK_T* mpTskEthRecv = nullptr;
// The transmitter. mTxSeq counts the frames announced to it and is the
// word the transmit thread sleeps on (a futex); mTxHold is held by the one
// thread that writes frames at a time, so they leave one by one in the
// order the media interface hands them out. That thread is the transmit
// thread, or a sending thread that outranks it and found it idle.
std::atomic<uint32_t> mTxSeq{0};
std::atomic<bool> mTxSleeping{false};
std::atomic<bool> mTxHold{false};
std::atomic<int> mTxPrio{-1};             // the transmit thread's, -1 until it runs or without one
thread_local bool tlsTxHolder = false;     // this thread holds mTxHold
// Frames a timer expiry queued on this thread, written once it returned.
thread_local OXEL_MA_ETH_T* tlsTxAfterExpiry = nullptr;
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
OXEL_BUFFER_T* pBufPerm = nullptr;  // receive thread only
// Frames dropped because they were longer than the receive buffer; counted
// with the interface's input errors, which the kernel does not see.
std::atomic<uint64_t> mCntRxOversize{0};

constexpr OXEL_TGT_ETH_STAT_T mStats[] = {
    {OXEL_STAT_ID_ETH_IFINOCTETS, "rx_bytes"},   {OXEL_STAT_ID_ETH_IFOUTOCTETS, "tx_bytes"},
    {OXEL_STAT_ID_ETH_IFINDISCARDS, "rx_dropped"}, {OXEL_STAT_ID_ETH_IFOUTDISCARDS, "tx_dropped"},
    {OXEL_STAT_ID_ETH_IFINERRORS, "rx_errors"},  {OXEL_STAT_ID_ETH_IFOUTERRORS, "tx_errors"},
};

int realEthtool(struct ifreq* pIfr)
{
    return ioctl(sockStatus.load(), SIOCETHTOOL, pIfr);
}
int realFlagsGet(struct ifreq* pIfr)
{
    return ioctl(sockStatus.load(), SIOCGIFFLAGS, pIfr);
}
int realFlagsSet(struct ifreq* pIfr)
{
    return ioctl(sockStatus.load(), SIOCSIFFLAGS, pIfr);
}
int realMultiAdd(struct ifreq* pIfr)
{
    return ioctl(sockStatus.load(), SIOCADDMULTI, pIfr);
}
int realMultiDel(struct ifreq* pIfr)
{
    return ioctl(sockStatus.load(), SIOCDELMULTI, pIfr);
}
// The hardware address is read on a socket of its own.
int realHwAddrGet(struct ifreq* pIfr, OXEL_BOOL_T* pFlgSockErr)
{
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        *pFlgSockErr = OXEL_TRUE;
        return -1;
    }
    const int res = ioctl(sock, SIOCGIFHWADDR, pIfr);
    const int err = errno;
    close(sock);
    errno = err;
    return res;
}
int realStatOpen(const char* strFile)
{
    return openat(descStats.load(), strFile, O_RDONLY | O_CLOEXEC);
}

constexpr OXEL_TGT_ETH_OS_T mOsReal = {realEthtool,  realFlagsGet,  realFlagsSet, realMultiAdd,
                                       realMultiDel, realHwAddrGet, realStatOpen, oxel_timerTsGet};
std::atomic<const OXEL_TGT_ETH_OS_T*> mpOs{&mOsReal};

const OXEL_TGT_ETH_OS_T& os()
{
    return *mpOs.load(std::memory_order_acquire);
}

OXEL_ETH_FUNCTION_ENTRY_T targetFunc[] = {
    {OXEL_ETH_CMD_LINK_STATE, oxel_tgtEthIfaceState, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_LINK_CAPABILITIES, oxel_tgtEthCapabilities, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_PORT_STATE, oxel_tgtEthPortState, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_DUPLEX, oxel_tgtEthIfaceDuplex, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_SPEED, oxel_tgtEthIfaceSpeed, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_SPEED_MAX, oxel_tgtEthIfaceSpeedMax, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_AUTONEG_PROGRESS, oxel_tgtEthIfaceAnProgress, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_AUTONEG, oxel_tgtEthAutoNegState, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_AUTONEG_RESTART, oxel_tgtEthAutoNegRestart, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_AUTONEG_ADVERTISEMENT, oxel_tgtEthAutoNegAdvertised, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_MACTAB_GET, oxel_tgtEthMacTabGet, 0},
    {OXEL_ETH_CMD_MACTAB_SET, oxel_tgtEthMacTabSet, 0},
    {OXEL_ETH_CMD_MAC_ADDR, oxel_tgtEthMacAddr, 0},
    {OXEL_ETH_CMD_PORT_COUNT, oxel_tgtEthPortCount, OXEL_ETH_CMD_PORT_HOST},
    {OXEL_ETH_CMD_MDI_MODE, oxel_tgtEthMdiMode, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_MDI_STATE, oxel_tgtEthMdiState, OXEL_ETH_CMD_PORT_EXT},
    {OXEL_ETH_CMD_END, nullptr, 0},
};

// The legacy ethtool record the kernel reads and writes.
static_assert(sizeof(struct ethtool_cmd) == 44);
static_assert(sizeof(struct ethtool_link_settings) == 48);
static_assert(sizeof(struct ethtool_value) == 8);

// Change filter: a new duplex or speed is reported only when it is read
// again more than OXEL_TARGET_ETH_SET_DELAY after it was first seen.
// Used under the interface's access lock only.
struct CHANGE_FILTER_T {
    uint32_t accepted;
    uint32_t next;
    OXEL_TIMESTAMP_T tsSet;
};
CHANGE_FILTER_T mFltDuplex{DUPLEX_FULL, DUPLEX_HALF, 0};
CHANGE_FILTER_T mFltSpeed{100, 100, 0};
bool mFlgWarnMdiMode = false;
bool mFlgWarnMdiState = false;

// The multicast addresses the device asked the interface's filter for, each
// with the count of its adds (the kernel counts them too): an interface
// created again starts with an empty filter and is given them again. Used
// under the interface's access lock only.
struct MCAST_ENTRY_T {
    uint8_t addr[MAC_ADDR_LEN];
    uint32_t cnt;
};
constexpr uint32_t kMcastMax = 8;
MCAST_ENTRY_T mMcast[kMcastMax] = {};
bool mFlgMcastFull = false;
// What the interface the raw socket is bound to is, as last logged: the
// device's (its name), renamed (bound still, under another name: the
// driver's requests follow that name), or gone (no longer there). Under
// the access lock.
enum IFACE_STATE_T { IFACE_OWN, IFACE_RENAMED, IFACE_GONE };
IFACE_STATE_T mStateIface = IFACE_OWN;
char mStrIfaceRenamed[IFNAMSIZ] = {};
// The kernel drops an interface's routes when it goes down, and an
// interface created again comes without an address: the device's IPv4
// settings are compared with the kernel's, and what is missing put back,
// once it is up (a gateway route needs an interface that is up). Due: the
// interface is bound again or a link changed since, and it was not yet up;
// under the access lock.
bool mFlgIpDue = false;
// Told by the kernel of every change of a link (down, up, renamed): a
// down and up within one pass of the main loop is seen too. What it says
// is not read: any message makes the settings due. Main loop, under the
// access lock.
int mDescLinkEvents = -1;
bool mFlgLinkEventsErr = false;
// Runs the putting back on the main loop outside every lock (a low timer,
// started under the access lock: a timer's lock is taken last), as closing
// the connections of the old address calls their channels back.
OXEL_TIMER_T* mpTmrIpPutBack = nullptr;

// A failure that repeats on every call (an interface that is gone, a queue
// that stays full) is logged when it starts or its cause changes, then at
// most every OXEL_TGT_ETH_LOG_QUIET_MS with the count of those left out.
// Several threads fail at once (the transmitter is taken by one thread at a
// time, not always the same one): the cause of the last line and the time
// the next may come are one word, taken by one compare-exchange, so of
// those failing together exactly one logs. A failure left out is counted
// once, in the next line written.
struct QUIET_LOG_T {
    std::atomic<uint64_t> state{0};   // time the next line may come (ms) << 16 | its cause
    std::atomic<uint32_t> cntQuiet{0};
};
QUIET_LOG_T mLogSend;
QUIET_LOG_T mLogPortState;
QUIET_LOG_T mLogBind;

constexpr uint32_t QUIET_ERR_BITS = 16;
constexpr uint64_t QUIET_ERR_MASK = (uint64_t{1} << QUIET_ERR_BITS) - 1;

// What a line says of the failures left out since the last one: " (N more
// times)", or nothing.
struct QUIET_MORE_T {
    char text[32];
};

// TRUE: log the failure err now, with *pMore behind its text.
bool quietLogDue(QUIET_LOG_T& q, int err, QUIET_MORE_T* pMore)
{
    const OXEL_TIMESTAMP_T now = os().pTsGet();
    // errno values fit the cause's bits; the time, in ms, the rest.
    const uint64_t cause = static_cast<uint64_t>(static_cast<uint32_t>(err)) & QUIET_ERR_MASK;
    const uint64_t next = ((now + OXEL_TGT_ETH_LOG_QUIET_MS) << QUIET_ERR_BITS) | cause;
    uint64_t cur = q.state.load();
    do {
        if ((cur & QUIET_ERR_MASK) == cause && now < (cur >> QUIET_ERR_BITS)) {
            q.cntQuiet.fetch_add(1);
            return false;
        }
    } while (!q.state.compare_exchange_weak(cur, next));
    const uint32_t cntQuiet = q.cntQuiet.exchange(0);
    pMore->text[0] = '\0';
    if (cntQuiet != 0) {
        (void)snprintf(pMore->text, sizeof(pMore->text), " (%u more times)", cntQuiet);
    }
    return true;
}

void filterPass(CHANGE_FILTER_T& flt, uint32_t valRead)
{
    if (valRead == flt.accepted) {
        return;
    }
    const OXEL_TIMESTAMP_T now = os().pTsGet();
    if (valRead == flt.next) {
        if (now > flt.tsSet) {
            flt.accepted = valRead;
        }
    } else {
        flt.next = valRead;
        flt.tsSet = now + OXEL_TARGET_ETH_SET_DELAY;
    }
}

// The six link modes in the order of the capability bits.
constexpr uint32_t kModes6 = ADVERTISED_10baseT_Half | ADVERTISED_10baseT_Full | ADVERTISED_100baseT_Half |
                             ADVERTISED_100baseT_Full | ADVERTISED_1000baseT_Half | ADVERTISED_1000baseT_Full;
static_assert(kModes6 == 0x3F);
constexpr uint32_t kSpeedUnknown = 0xFFFFFFFFu;

constexpr uint32_t kModes1000 = 0x30;
constexpr uint32_t kModes100 = 0x0C;
constexpr uint32_t kModes10 = 0x03;

// A request for the interface under the name given to the device.
void ifreqNameOwn(struct ifreq& ifr)
{
    std::memset(&ifr, 0, sizeof(ifr));
    std::strncpy(ifr.ifr_name, oxel_targetGetInterface(), IFNAMSIZ - 1);
}

// A request for the interface the raw socket is bound to: under its new
// name while it is renamed, so its link, flags, MAC and filter are still
// its own.
void ifreqName(struct ifreq& ifr)
{
    ifreqNameOwn(ifr);
    if (mStateIface == IFACE_RENAMED) {
        std::memcpy(ifr.ifr_name, mStrIfaceRenamed, IFNAMSIZ);
    }
}

// One ethtool request on the interface; data points at a zeroed record
// whose command word the caller has set.
bool ethtoolCall(void* pData)
{
    struct ifreq ifr;
    ifreqName(ifr);
    ifr.ifr_data = static_cast<char*>(pData);
    return os().pEthtool(&ifr) >= 0;
}

bool gset(struct ethtool_cmd& ecmd)
{
    ecmd = {};
    ecmd.cmd = ETHTOOL_GSET;
    return ethtoolCall(&ecmd);
}

// Writes back the record as read, with only the caller's field changed.
bool sset(struct ethtool_cmd& ecmd)
{
    ecmd.cmd = ETHTOOL_SSET;
    return ethtoolCall(&ecmd);
}

// Link settings with room for the kernel's mask words (supported,
// advertised, link partner): the 48-byte header, then 3 maps of nwords.
// The header is copied in and out, so no flexible array is nested.
constexpr uint32_t kLinkWordsMax = 32;
struct LINK_SETTINGS_T {
    alignas(4) uint8_t raw[sizeof(struct ethtool_link_settings) + 3 * 4 * kLinkWordsMax];
    struct ethtool_link_settings hdr;  // last: it ends in a flexible array
};

bool linkSettingsCall(LINK_SETTINGS_T& ls)
{
    std::memcpy(ls.raw, &ls.hdr, sizeof(ls.hdr));
    const bool ok = ethtoolCall(ls.raw);
    std::memcpy(&ls.hdr, ls.raw, sizeof(ls.hdr));
    return ok;
}

// The kernel's two-step handshake: a request with no mask words only
// answers how many it needs (as a negative count); the second request,
// with room for them, gets the real values.
bool linkSettingsGet(LINK_SETTINGS_T& ls)
{
    std::memset(&ls, 0, sizeof(ls));
    ls.hdr.cmd = ETHTOOL_GLINKSETTINGS;
    if (!linkSettingsCall(ls)) {
        return false;
    }
    const int nwords = -static_cast<int>(ls.hdr.link_mode_masks_nwords);
    if (ls.hdr.cmd != ETHTOOL_GLINKSETTINGS || nwords <= 0 || nwords > static_cast<int>(kLinkWordsMax)) {
        return false;
    }
    std::memset(&ls, 0, sizeof(ls));
    ls.hdr.cmd = ETHTOOL_GLINKSETTINGS;
    ls.hdr.link_mode_masks_nwords = static_cast<int8_t>(nwords);
    if (!linkSettingsCall(ls)) {
        return false;
    }
    return ls.hdr.link_mode_masks_nwords == nwords;
}

bool linkSettingsSet(LINK_SETTINGS_T& ls)
{
    ls.hdr.cmd = ETHTOOL_SLINKSETTINGS;
    return linkSettingsCall(ls);
}

// Counter text: digits only, from the start; a value beyond 64 bits saturates.
bool parseCounter(const char* pText, size_t len, uint64_t* pVal)
{
    uint64_t val = 0;
    size_t i = 0;
    for (; i < len && pText[i] >= '0' && pText[i] <= '9'; i++) {
        const uint64_t digit = static_cast<uint64_t>(pText[i] - '0');
        val = (val > (UINT64_MAX - digit) / 10) ? UINT64_MAX : val * 10 + digit;
    }
    if (i == 0) {
        return false;
    }
    *pVal = val;
    return true;
}

// The interface's statistics directory, in place of one opened before (an
// interface created again has a directory of its own). The counters are
// read on the main loop, the thread that takes the directory again.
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
    const int errIface = errno;
    close(dirNet);
    if (dirIface < 0) {
        oxel_logErr("failed to open subdirectory %s for reading: %s", strIface, strerror(errIface));
        return OXEL_ERROR;
    }
    const int desc = openat(dirIface, "statistics", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int errStats = errno;
    close(dirIface);
    if (desc < 0) {
        oxel_logErr("failed to open subdirectory %s for reading: %s", "statistics", strerror(errStats));
        return OXEL_ERROR;
    }
    const int descOld = descStats.exchange(desc);
    if (descOld >= 0) {
        close(descOld);
    }
    return OXEL_OK;
}

// One more add (delta 1) or one fewer (-1) of a multicast address.
void mcastNote(const uint8_t* pAddr, int delta)
{
    MCAST_ENTRY_T* pFree = nullptr;
    for (MCAST_ENTRY_T& e : mMcast) {
        if (e.cnt > 0 && std::memcmp(e.addr, pAddr, MAC_ADDR_LEN) == 0) {
            e.cnt = (delta > 0) ? e.cnt + 1 : e.cnt - 1;
            return;
        }
        if (e.cnt == 0 && pFree == nullptr) {
            pFree = &e;
        }
    }
    if (delta < 0) {
        return;
    }
    if (pFree == nullptr) {
        if (!mFlgMcastFull) {
            mFlgMcastFull = true;
            oxel_logWarn("more than %u multicast addresses: an interface created again is not given them all",
                         kMcastMax);
        }
        return;
    }
    std::memcpy(pFree->addr, pAddr, MAC_ADDR_LEN);
    pFree->cnt = 1;
}

// The device's IPv4 settings, as it answers them, put back on the interface
// where the kernel's differ: only the default route where address and
// netmask are there (what a link down takes), all of them otherwise (an
// interface created again). They did not change: nothing is stored and no
// listener is told; what is in place is left alone and not logged.
void ipPutBack(void* pArg)
{
    UNUSEDARG(pArg);
    uint32_t ip = 0;
    uint32_t mask = 0;
    uint32_t gw = 0;
    OXEL_BOOL_T flgTemp = OXEL_TRUE;
    const char* strIface = oxel_targetGetInterface();
    if (OXEL_RES_ERR(oxel_netIpGet(&ip, &mask, &gw, &flgTemp))) {
        oxel_logErr("could not read the IPv4 settings to put back on %s", strIface);
        return;
    }
    if (ip == 0) {
        return;
    }
    uint32_t ipNow = 0;
    uint32_t maskNow = 0;
    uint32_t gwNow = 0;
    // Unread (the interface went away meanwhile, logged by the read): it is put back when it is back.
    if (OXEL_RES_ERR(oxel_targetNetIpGet(&ipNow, &maskNow, &gwNow, nullptr))) {
        return;
    }
    // A netmask of 0 leaves the kernel's as the address set it.
    const bool addrHeld = (ipNow == ip && (mask == 0 || maskNow == mask));
    if (addrHeld && (gw == 0 || gwNow == gw)) {
        return;
    }
    char strAddr[16];
    if (addrHeld) {
        (void)oxel_netIpToAscii(gw, strAddr, sizeof(strAddr));
        if (OXEL_RES_OK(oxel_tgtNetGwSet(gw))) {
            oxel_logInfo("IPv4 gateway %s put back on Ethernet interface %s", strAddr, strIface);
        } else {
            oxel_logErr("Ethernet interface %s refused the IPv4 gateway %s", strIface, strAddr);
        }
        return;
    }
    (void)oxel_netIpToAscii(ip, strAddr, sizeof(strAddr));
    if (OXEL_RES_OK(oxel_targetNetIpSet(ip, mask, gw, flgTemp))) {
        oxel_logInfo("IPv4 address %s put back on Ethernet interface %s", strAddr, strIface);
    } else {
        oxel_logErr("Ethernet interface %s refused the IPv4 address %s", strIface, strAddr);
    }
}

// TRUE when the kernel told of a change of a link since the last look (or
// lost some of its messages: as good as one). Opened on the first look.
bool linkEventsTake(void)
{
    if (mDescLinkEvents < 0) {
        const int desc = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
        struct sockaddr_nl addr {};
        addr.nl_family = AF_NETLINK;
        addr.nl_groups = RTMGRP_LINK;
        if (desc < 0 || bind(desc, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
            if (!mFlgLinkEventsErr) {
                mFlgLinkEventsErr = true;
                oxel_logErr("no link events from the kernel (%s): a gateway lost with the link is not put back",
                            strerror(errno));
            }
            if (desc >= 0) {
                close(desc);
            }
            return false;
        }
        mDescLinkEvents = desc;
        return false;
    }
    // A bounded look per pass: links that never settle leave the rest for the next.
    constexpr uint32_t kLinkEventsPerPass = 64;
    bool seen = false;
    uint8_t byte = 0;
    for (uint32_t i = 0; i < kLinkEventsPerPass; i++) {
        // One byte of each message: the rest is dropped unread.
        const ssize_t n = recv(mDescLinkEvents, &byte, sizeof(byte), MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && errno != ENOBUFS && errno != EINTR) {
            break;
        }
        seen = seen || n >= 0 || errno == ENOBUFS;
    }
    return seen;
}

// Errors of interface requests that a missing root right explains.
void permHint(int err)
{
    if (err == EPERM || err == EACCES) {
        oxel_logErr("please check permissions (root)");
    }
}

// An interface removed and created again under its name has a new index,
// and the kernel has unbound the raw socket from the old one: nothing is
// received, and every send fails (ENXIO). The link state is read in every
// pass of the main loop, so that is where the driver looks: bound to the
// new index, the socket receives and sends again (the receive and transmit
// threads keep their socket), and the multicast filter and the counters,
// lost with the old interface, are taken again; the IPv4 settings follow
// once it is up. An interface renamed is still the one the socket is bound
// to (the kernel unbinds it only when the interface goes): that is no
// absence, and the device follows its name. Under the access lock, as the
// multicast table.
void ifaceFollow(void)
{
    const int sock = sockRaw.load(std::memory_order_acquire);
    if (flgEthRawInit.load() != OXEL_TRUE || sock < 0) {
        return;
    }
    if (linkEventsTake()) {
        mFlgIpDue = true;
    }
    const char* strIface = oxel_targetGetInterface();
    struct sockaddr_ll addr {};
    socklen_t len = sizeof(addr);
    if (getsockname(sock, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0) {
        return;
    }
    struct ifreq ifr;
    ifreqNameOwn(ifr);
    if (ioctl(sockStatus.load(), SIOCGIFINDEX, &ifr) != 0) {
        if (errno != ENODEV) {
            return;
        }
        // The bound interface's name now, if it is still there.
        struct ifreq ifrBound {};
        ifrBound.ifr_ifindex = addr.sll_ifindex;
        if (addr.sll_ifindex > 0 && ioctl(sockStatus.load(), SIOCGIFNAME, &ifrBound) == 0) {
            ifrBound.ifr_name[IFNAMSIZ - 1] = '\0';
            // Renamed back between the two looks: the next pass finds it under its name.
            if (std::strcmp(ifrBound.ifr_name, strIface) == 0) {
                return;
            }
            if (mStateIface != IFACE_RENAMED || std::strcmp(mStrIfaceRenamed, ifrBound.ifr_name) != 0) {
                mStateIface = IFACE_RENAMED;
                std::memcpy(mStrIfaceRenamed, ifrBound.ifr_name, IFNAMSIZ);
                oxel_logWarn("Ethernet interface %s is renamed %s: the device stays bound to it", strIface,
                             mStrIfaceRenamed);
            }
        } else if (mStateIface != IFACE_GONE) {
            mStateIface = IFACE_GONE;
            oxel_logErr("Ethernet interface %s is gone: no frame is sent or received until it is back", strIface);
        }
        return;
    }
    if (addr.sll_ifindex == ifr.ifr_ifindex) {
        if (mStateIface == IFACE_RENAMED) {
            mStateIface = IFACE_OWN;
            oxel_logInfo("Ethernet interface %s has its name again", strIface);
        }
        if (mFlgIpDue && mpTmrIpPutBack != nullptr && os().pFlagsGet(&ifr) == 0 && (ifr.ifr_flags & IFF_UP) != 0 &&
            OXEL_RES_OK(oxel_timerSetup(mpTmrIpPutBack, OXEL_TIMER_SINGLE, 0, ipPutBack, nullptr, OXEL_TRUE))) {
            mFlgIpDue = false;
        }
        return;
    }
    addr = {};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(ETH_P_ALL);
    addr.sll_ifindex = ifr.ifr_ifindex;
    if (bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        const int err = errno;
        QUIET_MORE_T more;
        if (quietLogDue(mLogBind, err, &more)) {
            oxel_logErr("bind failed: %s%s", strerror(err), more.text);
        }
        return;
    }
    mStateIface = IFACE_OWN;
    mFlgIpDue = true;
    oxel_logInfo("Ethernet interface %s is back: bound to it again", strIface);
    for (const MCAST_ENTRY_T& e : mMcast) {
        for (uint32_t i = 0; i < e.cnt; i++) {
            ifreqName(ifr);
            std::memcpy(ifr.ifr_hwaddr.sa_data, e.addr, MAC_ADDR_LEN);
            if (os().pMultiAdd(&ifr) < 0) {
                oxel_logErr("failed to add multicast address: %s", strerror(errno));
                break;
            }
        }
    }
    // Only where the driver provides the counters (else the media interface counts).
    if (descStats.load() >= 0) {
        (void)openStatsDir();
    }
}

// The calling thread's real-time priority, -1 without one. A thread keeps
// its scheduling for life, so it is asked once per thread.
int selfRtPrio(void)
{
    thread_local int prio = -2;
    if (prio == -2) {
        int policy = 0;
        struct sched_param param {};
        const bool rt = pthread_getschedparam(pthread_self(), &policy, &param) == 0 &&
                        (policy == SCHED_FIFO || policy == SCHED_RR);
        prio = rt ? param.sched_priority : -1;
    }
    return prio;
}

uint32_t* futexWord(std::atomic<uint32_t>* pWord)
{
    return reinterpret_cast<uint32_t*>(pWord);
}

// The transmit thread is woken only when it sleeps.
void txWake(void)
{
    if (mTxSleeping.load()) {
        (void)syscall(SYS_futex, futexWord(&mTxSeq), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
}

// Tells the transmit thread of a frame.
void txAnnounce(void)
{
    mTxSeq.fetch_add(1);
    txWake();
}

// Sleeps until a frame is announced after seq was read; one announced
// meanwhile makes it return at once.
void txSleep(uint32_t seq)
{
    mTxSleeping.store(true);
    if (mTxSeq.load() == seq) {
        (void)syscall(SYS_futex, futexWord(&mTxSeq), FUTEX_WAIT_PRIVATE, seq, nullptr, nullptr, 0);
    }
    mTxSleeping.store(false);
}

// Writes frames until the interface has none left, the high queue before
// the low one as it hands them out; with mTxHold held. Returns the count of
// announcements read before the last, empty, look.
uint32_t txDrain(OXEL_MA_ETH_T* pMa)
{
    for (;;) {
        const uint32_t seq = mTxSeq.load();
        OXEL_BUFFER_T* pBuf = nullptr;
        if (OXEL_RES_ERR(oxel_maEthSendFrameGetCb(pMa, &pBuf)) || pBuf == nullptr) {
            return seq;
        }
        const OXEL_BOOL_T done =
            oxel_tgtEthFrameWrite(sockRaw.load(std::memory_order_acquire), pBuf->ptrData, pBuf->dataLen);
        oxel_maEthSendDoneCb(pMa, &pBuf, done);
    }
}

// Takes the transmitter when nobody holds it and writes what is queued;
// FALSE when another thread held it. A frame announced after the last look
// was not seen by its sender either (the transmitter was held): the
// transmit thread is told to take it.
bool txRun(OXEL_MA_ETH_T* pMa)
{
    if (mTxHold.exchange(true)) {
        return false;
    }
    tlsTxHolder = true;
    const uint32_t seq = txDrain(pMa);
    tlsTxHolder = false;
    mTxHold.store(false);
    if (mTxSeq.load() != seq) {
        txAnnounce();
    }
    return true;
}

// On the timer thread after each expiry: what its callbacks queued leaves
// now. Written inside them, the frames' release callbacks would run under
// the locks those callbacks hold.
void txAfterExpiry(void)
{
    OXEL_MA_ETH_T* pMa = tlsTxAfterExpiry;
    if (pMa == nullptr) {
        return;
    }
    tlsTxAfterExpiry = nullptr;
    // Held by another thread: it looks at the queues again before it lets go.
    (void)txRun(pMa);
}

ssize_t realSend(int sock, const void* pData, size_t len)
{
    return send(sock, pData, len, MSG_DONTWAIT);
}

// A full socket buffer reports room through poll; a full device queue
// (ENOBUFS) does not, so that wait is a plain sleep.
void realWaitRoom(int sock, int err, int64_t ns)
{
    const struct timespec ts {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    if (err == EAGAIN || err == EWOULDBLOCK) {
        struct pollfd pfd {sock, POLLOUT, 0};
        (void)ppoll(&pfd, 1, &ts, nullptr);
    } else {
        (void)nanosleep(&ts, nullptr);
    }
}

int64_t realNowNs(void)
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

constexpr OXEL_TGT_ETH_IO_T mIoReal = {realSend, realWaitRoom, realNowNs};
std::atomic<const OXEL_TGT_ETH_IO_T*> mpIo{&mIoReal};
// Frames dropped because the device queue stayed full (or the kernel
// refused them); counted with the outgoing discards, which the kernel does
// not see.
std::atomic<uint64_t> mCntTxDrop{0};
// A full device queue is retried in steps of at most this, so a sleep
// without a wake-up source does not take the whole wait at once.
constexpr int64_t OXEL_TGT_ETH_SEND_STEP_NS = 50000;

// Why the raw channel is refused and, where the interface lacks link
// modes, how to start on it anyway. Each line fits the 128 bytes of a log
// line with the longest interface name.
void rawRefusal(const char* strIface)
{
    switch (mInitFail.load()) {
    case INIT_FAIL_T::MODES_NONE:
        oxel_logErr("Ethernet interface %s reports no link modes: no frame can be sent or received on it", strIface);
        break;
    case INIT_FAIL_T::MODES_UNREAD:
        oxel_logErr("Ethernet interface %s does not tell its link modes: no frame can be sent or received on it",
                    strIface);
        break;
    case INIT_FAIL_T::OTHER:
        oxel_logErr("Ethernet interface %s was not initialised: no frame can be sent or received on it", strIface);
        return;
    }
    oxel_logErr("\"-e\" (\"--ethignore\") starts the device on an interface without link modes");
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
    if (sockStatus.load() < 0) {
        sockStatus.store(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (sockStatus.load() < 0) {
            oxel_logErr("status socket open failed: %s", strerror(errno));
            return OXEL_ERR_ETH_INIT;
        }
    }
    const bool ignore = (gOxelTgtLinuxEthErrIgnore.load() == OXEL_TRUE);
    struct ethtool_cmd ecmd {};
    mInitFail.store(INIT_FAIL_T::OTHER);
    if (!gset(ecmd)) {
        if (!ignore) {
            oxel_logErr("failed to get max speed");
            mInitFail.store(INIT_FAIL_T::MODES_UNREAD);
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
        mInitFail.store(INIT_FAIL_T::MODES_NONE);
        return OXEL_ERR_ETH_INIT;
    } else {
        oxel_logErr("no supported speed found: 0x%08x, falling back to 100 MBit/s", supported);
        maxSpeed.store(100);
    }

    OXEL_STATUS_T res = OXEL_OK;
    if (descStats.load() < 0 && OXEL_RES_OK(openStatsDir())) {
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
    OXEL_STATUS_T res = oxel_miEthTableReg(pHdlMaEth->pMiInst, targetFunc);
    if (OXEL_RES_OK(res) && mpTmrIpPutBack == nullptr) {
        res = oxel_timerCreate(&mpTmrIpPutBack, OXEL_TIMER_LOW);
    }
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
        oxel_tgtTimerExpiryDoneHookSet(txAfterExpiry);
        mpTskEthSend.store(pTask, std::memory_order_release);
    }
    return res;
}

void oxel_targetEthSend(OXEL_MA_ETH_T* pHdlMaEth)
{
    // The holder looks at the queues again before it lets go.
    if (mpTskEthSend.load(std::memory_order_acquire) == nullptr || ethInitFlag.load() != OXEL_TRUE || tlsTxHolder) {
        return;
    }
    // A thread that would preempt the transmit thread anyway writes its
    // frame itself when the transmitter is idle: the frame leaves without
    // a wake-up, in the order the queues give. The timer thread does so
    // after the expiry, when its callbacks have let go of their locks.
    const int prioTx = mTxPrio.load();
    mTxSeq.fetch_add(1);
    if (pHdlMaEth != nullptr && prioTx >= 0 && selfRtPrio() > prioTx) {
        if (oxel_tgtTimerInExpiry() == OXEL_TRUE) {
            tlsTxAfterExpiry = pHdlMaEth;
            return;
        }
        if (txRun(pHdlMaEth)) {
            return;
        }
    }
    txWake();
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
    // Blocking, so the receive thread waits in its one read per frame; the
    // timeout lets it look at the shutdown flag. Writes never block
    // (MSG_DONTWAIT).
    const struct timeval tvRecv {1, 0};
    if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tvRecv, sizeof(tvRecv)) < 0) {
        oxel_logErr("setting socket receive timeout failed: %s", strerror(errno));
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
    // An interface the init could not take would have the receive thread
    // wait for good and the sends dropped: no frame passes, so no channel.
    if (ethInitFlag.load() != OXEL_TRUE) {
        rawRefusal(strIface);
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
    mTxPrio.store(selfRtPrio());
    // No first wait: frames announced before this thread ran are sent now.
    while (OXEL_flagShutdown.load() != OXEL_TRUE) {
        const uint32_t seq = mTxSeq.load();
        OXEL_MA_ETH_T* pMa = nullptr;
        if (OXEL_RES_ERR(oxel_maEthGetById(&pMa, 0)) || pMa == nullptr) {
            oxel_logInfo("could not get MA handle");
        } else {
            (void)txRun(pMa);
        }
        // Waiting, not spinning: this thread runs at real-time priority.
        txSleep(seq);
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
        struct sockaddr_ll from {};
        socklen_t fromLen = sizeof(from);
        // Waits at most the socket's timeout. MSG_TRUNC: the result is the
        // frame's real length, also when the buffer held only its start.
        const ssize_t n = recvfrom(sock, pBufPerm->ptrData, pBufPerm->bufSize, MSG_TRUNC,
                                   reinterpret_cast<struct sockaddr*>(&from), &fromLen);
        if (n < 1) {
            continue;
        }
        // The socket also shows what this host sends; those are not received frames.
        if (from.sll_pkttype == PACKET_OUTGOING) {
            continue;
        }
        // A cut frame would be parsed as a whole one.
        if (static_cast<size_t>(n) > pBufPerm->bufSize) {
            mCntRxOversize.fetch_add(1, std::memory_order_relaxed);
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
    const int fd = os().pStatOpen(strFile);
    if (fd < 0) {
        oxel_logErr("failed to open file %s for reading: %s", strFile, strerror(errno));
        return OXEL_ERR_IO;
    }
    // Room for 20 digits (every 64-bit value) and the terminator.
    char text[21] = {};
    const ssize_t n = read(fd, text, sizeof(text) - 1);
    const int err = errno;
    close(fd);
    if (n < 0) {
        oxel_logErr("failed to read from file %s for reading: %s", strFile, strerror(err));
        return OXEL_ERR_IO;
    }
    if (!parseCounter(text, static_cast<size_t>(n), pVal)) {
        oxel_logErr("failed to read from file %s for reading: %s", strFile, "no number");
        return OXEL_ERR_IO;
    }
    uint64_t own = 0;
    if (pStat->id == OXEL_STAT_ID_ETH_IFINERRORS) {
        own = mCntRxOversize.load(std::memory_order_relaxed);
    } else if (pStat->id == OXEL_STAT_ID_ETH_IFOUTDISCARDS) {
        own = mCntTxDrop.load(std::memory_order_relaxed);
    }
    *pVal = (*pVal > UINT64_MAX - own) ? UINT64_MAX : *pVal + own;
    return OXEL_OK;
}

OXEL_BOOL_T oxel_tgtEthFrameWrite(int sock, const uint8_t* pData, uint16_t len)
{
    const OXEL_TGT_ETH_IO_T& io = *mpIo.load(std::memory_order_acquire);
    int err = EBADF;
    if (sock >= 0) {
        const int64_t deadline = io.pNowNs() + OXEL_TGT_ETH_SEND_WAIT_NS;
        for (;;) {
            const ssize_t n = io.pSend(sock, pData, len);
            if (n == static_cast<ssize_t>(len)) {
                return OXEL_TRUE;
            }
            err = (n < 0) ? errno : EMSGSIZE;
            const bool full = n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS || err == EINTR);
            const int64_t left = deadline - io.pNowNs();
            if (!full || left <= 0) {
                break;
            }
            if (err == EINTR) {
                continue;
            }
            io.pWaitRoom(sock, err, (err == ENOBUFS && left > OXEL_TGT_ETH_SEND_STEP_NS) ? OXEL_TGT_ETH_SEND_STEP_NS
                                                                                          : left);
        }
    }
    mCntTxDrop.fetch_add(1, std::memory_order_relaxed);
    QUIET_MORE_T more;
    if (quietLogDue(mLogSend, err, &more)) {
        oxel_logErr("sendto failed: %s%s", strerror(err), more.text);
    }
    return OXEL_FALSE;
}

uint32_t oxel_drvEthLinuxNativeMaxSpeed(void)
{
    return maxSpeed.load();
}

// ---------------------------------------------------------------------------
// Link commands, run under the interface's access lock.

const OXEL_TGT_ETH_OS_T* oxel_tgtEthOsReal(void)
{
    return &mOsReal;
}

void oxel_tgtEthOsSet(const OXEL_TGT_ETH_OS_T* pOs)
{
    mpOs.store((pOs != nullptr) ? pOs : &mOsReal, std::memory_order_release);
}

const OXEL_TGT_ETH_IO_T* oxel_tgtEthIoReal(void)
{
    return &mIoReal;
}

void oxel_tgtEthIoSet(const OXEL_TGT_ETH_IO_T* pIo)
{
    mpIo.store((pIo != nullptr) ? pIo : &mIoReal, std::memory_order_release);
}

OXEL_ETH_FUNCTION_ENTRY_T* oxel_tgtEthCmdTableGet(void)
{
    return targetFunc;
}

OXEL_STATUS_T oxel_tgtEthIfaceState(OXEL_ETH_CMD_DATA_T* pCmd)
{
    if (pCmd->flgSet == OXEL_TRUE) {
        oxel_logErr("set not supported for this command");
        return OXEL_ERR_ACCESS;
    }
    // Read in every pass of the main loop: where an interface created again is noticed.
    ifaceFollow();
    struct ethtool_value val {};
    val.cmd = ETHTOOL_GLINK;
    if (!ethtoolCall(&val)) {
        oxel_logDbg("failed to read Ethernet link state");
        return OXEL_ERR_ETH_LINK_GET;
    }
    *pCmd->data.pStateLink = (val.data != 0) ? OXEL_ETH_STATE_UP : OXEL_ETH_STATE_DOWN;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_tgtEthCapabilities(OXEL_ETH_CMD_DATA_T* pCmd)
{
    struct ethtool_cmd ecmd;
    if (!gset(ecmd)) {
        oxel_logErr("failed to get capabilities");
        return OXEL_ERR_ETH_CAPA_GET;
    }
    *pCmd->data.pCapa = ecmd.supported & kModes6;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_tgtEthPortState(OXEL_ETH_CMD_DATA_T* pCmd)
{
    if (pCmd->port != 0) {
        oxel_logInfo("Ethernet port state operation only supported for first port");
        return OXEL_ERR_UNSUPPORTED;
    }
    struct ifreq ifr;
    ifreqName(ifr);
    if (os().pFlagsGet(&ifr) < 0) {
        QUIET_MORE_T more;
        if (quietLogDue(mLogPortState, errno, &more)) {
            oxel_logErr("could not call ioctl to get port state%s, using default port state (up)", more.text);
        }
        if (pCmd->flgSet == OXEL_TRUE) {
            // Without the current flags a write would clobber them.
            return OXEL_ERROR;
        }
        *pCmd->data.pStatePort = OXEL_ETH_STATE_UP;
        return OXEL_OK;
    }
    const unsigned flags = static_cast<unsigned short>(ifr.ifr_flags);
    if (pCmd->flgSet != OXEL_TRUE) {
        const unsigned upRunning = IFF_UP | IFF_RUNNING;
        *pCmd->data.pStatePort = ((flags & upRunning) == upRunning) ? OXEL_ETH_STATE_UP : OXEL_ETH_STATE_DOWN;
        return OXEL_OK;
    }
    const uint32_t want = *pCmd->data.pStatePort;
    const bool up = (want == OXEL_ETH_STATE_UP || want == OXEL_ETH_STATE_DEFAULT);
    if (((flags & IFF_UP) != 0) == up) {
        return OXEL_OK;
    }
    ifr.ifr_flags = static_cast<short>(up ? (flags | IFF_UP) : (flags & ~static_cast<unsigned>(IFF_UP)));
    if (os().pFlagsSet(&ifr) < 0) {
        oxel_logErr("could not set port state, root required");
        return OXEL_ERROR;
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_tgtEthIfaceDuplex(OXEL_ETH_CMD_DATA_T* pCmd)
{
    struct ethtool_cmd ecmd;
    if (!gset(ecmd)) {
        oxel_logDbg("failed to read Ethernet duplex setting");
        return OXEL_ERR_ETH_DUPLEX_GET;
    }
    filterPass(mFltDuplex, ecmd.duplex);
    if (pCmd->flgSet != OXEL_TRUE) {
        const uint32_t d = mFltDuplex.accepted;
        *pCmd->data.pModeDuplex = (d == DUPLEX_HALF)   ? OXEL_ETH_DUPLEX_HALF
                                  : (d == DUPLEX_FULL) ? OXEL_ETH_DUPLEX_FULL
                                                       : OXEL_ETH_DUPLEX_UNKNOWN;
        return OXEL_OK;
    }
    uint32_t sel = 0;
    switch (*pCmd->data.pModeDuplex) {
    case OXEL_ETH_DUPLEX_HALF: sel = DUPLEX_HALF; break;
    case OXEL_ETH_DUPLEX_FULL: sel = DUPLEX_FULL; break;
    case OXEL_ETH_DUPLEX_DEFAULT:
        if (ecmd.autoneg == AUTONEG_ENABLE) {
            oxel_logInfo("auto-negotiation enabled, skipping duplex reset");
            sel = mFltDuplex.accepted;
        } else {
            sel = DUPLEX_FULL;
        }
        break;
    default: return OXEL_ERR_PARAM;
    }
    if (sel == mFltDuplex.accepted) {
        return OXEL_OK;
    }
    ecmd.duplex = static_cast<uint8_t>(sel);
    if (!sset(ecmd)) {
        oxel_logDbg("failed to write Ethernet duplex setting");
        return OXEL_ERR_ETH_DUPLEX_SET;
    }
    // Taken at once, but only once the interface has it.
    mFltDuplex.accepted = sel;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_tgtEthIfaceSpeed(OXEL_ETH_CMD_DATA_T* pCmd)
{
    struct ethtool_cmd ecmd;
    if (!gset(ecmd)) {
        oxel_logDbg("failed to read Ethernet speed setting");
        return OXEL_ERR_ETH_SPEED_GET;
    }
    filterPass(mFltSpeed, ethtool_cmd_speed(&ecmd));
    const auto known = [](uint32_t v) { return v == 10 || v == 100 || v == 1000; };
    if (pCmd->flgSet != OXEL_TRUE) {
        *pCmd->data.pSpeed = known(mFltSpeed.accepted) ? mFltSpeed.accepted : OXEL_ETH_SPEED_UNKNOWN;
        return OXEL_OK;
    }
    uint32_t sel = *pCmd->data.pSpeed;
    if (sel == OXEL_ETH_SPEED_DEFAULT) {
        if (ecmd.autoneg == AUTONEG_ENABLE) {
            oxel_logInfo("auto-negotiation enabled, skipping speed reset");
            sel = mFltSpeed.accepted;
        } else {
            sel = maxSpeed.load();
        }
    } else if (!known(sel)) {
        oxel_logErr("invalid speed value");
        return OXEL_ERR_PARAM;
    }
    if (sel == mFltSpeed.accepted) {
        return OXEL_OK;
    }
    ethtool_cmd_speed_set(&ecmd, sel);
    if (!sset(ecmd)) {
        oxel_logDbg("failed to write Ethernet speed setting");
        return OXEL_ERR_ETH_SPEED_SET;
    }
    mFltSpeed.accepted = sel;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_tgtEthIfaceSpeedMax(OXEL_ETH_CMD_DATA_T* pCmd)
{
    if (pCmd->flgSet == OXEL_TRUE) {
        oxel_logErr("set is not supported for this command");
        return OXEL_ERR_PARAM;
    }
    const uint32_t max = maxSpeed.load();
    if (max != 10 && max != 100 && max != 1000) {
        oxel_logErr("unknown maximum speed: %u", max);
        return OXEL_ERROR;
    }
    *pCmd->data.pSpeed = max;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_tgtEthIfaceAnProgress(OXEL_ETH_CMD_DATA_T* pCmd)
{
    if (pCmd->flgSet == OXEL_TRUE) {
        oxel_logErr("cannot be set");
        return OXEL_ERR_ACCESS;
    }
    struct ethtool_cmd ecmd;
    if (!gset(ecmd)) {
        oxel_logDbg("failed to read Autonegotiation progress");
        return OXEL_ERROR;
    }
    if (ecmd.autoneg != AUTONEG_ENABLE) {
        *pCmd->data.pStateAutoNegProgress = OXEL_ETH_AUTONEG_SKIPPED;
        return OXEL_OK;
    }
    const bool partner = (ecmd.lp_advertising & ADVERTISED_Autoneg) != 0;
    const bool speedKnown = ethtool_cmd_speed(&ecmd) != kSpeedUnknown;
    *pCmd->data.pStateAutoNegProgress = partner ? (speedKnown ? OXEL_ETH_AUTONEG_DONE : OXEL_ETH_AUTONEG_INPROGRESS)
                                                : (speedKnown ? OXEL_ETH_AUTONEG_FAIL_DUPLEX
                                                              : OXEL_ETH_AUTONEG_FAIL_ALL);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_tgtEthAutoNegState(OXEL_ETH_CMD_DATA_T* pCmd)
{
    struct ethtool_cmd ecmd;
    if (!gset(ecmd)) {
        oxel_logDbg("failed to read Autonegotiation status");
        return OXEL_ERROR;
    }
    if (pCmd->flgSet != OXEL_TRUE) {
        *pCmd->data.pStateAutoNeg = (ecmd.autoneg == AUTONEG_ENABLE) ? OXEL_ETH_AUTONEG_ON : OXEL_ETH_AUTONEG_OFF;
        return OXEL_OK;
    }
    const uint32_t want = *pCmd->data.pStateAutoNeg;
    const uint8_t an = (want == OXEL_ETH_AUTONEG_DEFAULT || want == OXEL_ETH_AUTONEG_ON) ? AUTONEG_ENABLE
                                                                                         : AUTONEG_DISABLE;
    if (ecmd.autoneg == an) {
        return OXEL_OK;
    }
    ecmd.autoneg = an;
    if (!sset(ecmd)) {
        oxel_logDbg("failed to write Autonegotiation status");
        return OXEL_ERROR;
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_tgtEthAutoNegRestart(OXEL_ETH_CMD_DATA_T* pCmd)
{
    UNUSEDARG(pCmd);
    struct ethtool_value val {};
    val.cmd = ETHTOOL_NWAY_RST;
    if (!ethtoolCall(&val)) {
        oxel_logDbg("failed to restart Autonegotiation");
        return OXEL_ERROR;
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_tgtEthAutoNegAdvertised(OXEL_ETH_CMD_DATA_T* pCmd)
{
    struct ethtool_cmd ecmd;
    if (!gset(ecmd)) {
        oxel_logDbg("failed to read advertised modes");
        return OXEL_ERR_ETH_SPEED_GET;
    }
    if (pCmd->flgSet != OXEL_TRUE) {
        *pCmd->data.pModeAdv = ecmd.advertising & kModes6;
        return OXEL_OK;
    }
    ecmd.advertising = (ecmd.advertising & ~kModes6) | (*pCmd->data.pModeAdv & kModes6);
    if (!sset(ecmd)) {
        oxel_logDbg("failed to write advertised modes");
        return OXEL_ERR_ETH_SPEED_SET;
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_tgtEthMacTabGet(OXEL_ETH_CMD_DATA_T* pCmd)
{
    // The interface keeps no table: every address starts without ports.
    pCmd->data.pMacTab->portmask = 0;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_tgtEthMacTabSet(OXEL_ETH_CMD_DATA_T* pCmd)
{
    const OXEL_ETH_MACTAB_ENTRY_T* pEntry = pCmd->data.pMacTab;
    if (pEntry->addr == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    struct ifreq ifr;
    ifreqName(ifr);
    ifr.ifr_hwaddr.sa_family = 0;
    std::memcpy(ifr.ifr_hwaddr.sa_data, *pEntry->addr, MAC_ADDR_LEN);
    if ((pEntry->portmask & ~OXEL_ETH_PORT_MASK) != 0) {
        // Noted also when the add fails: an interface that is gone gets it when it is back.
        mcastNote(*pEntry->addr, 1);
        if (os().pMultiAdd(&ifr) < 0) {
            const int err = errno;
            oxel_logErr("failed to add multicast address: %s", strerror(err));
            permHint(err);
            return OXEL_ERR_MAC_SET;
        }
        return OXEL_OK;
    }
    mcastNote(*pEntry->addr, -1);
    if (os().pMultiDel(&ifr) < 0 && errno != ENOENT) {
        const int err = errno;
        oxel_logErr("failed to remove multicast address: %s", strerror(err));
        permHint(err);
        return OXEL_ERR_MAC_DEL;
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_tgtEthMacAddr(OXEL_ETH_CMD_DATA_T* pCmd)
{
    if (pCmd->flgSet == OXEL_TRUE) {
        oxel_logErr("MAC address set not supported");
        return OXEL_ERR_MAC_SET;
    }
    struct ifreq ifr;
    ifreqName(ifr);
    ifr.ifr_name[IFNAMSIZ - 1] = '\0';
    OXEL_BOOL_T flgSockErr = OXEL_FALSE;
    if (os().pHwAddrGet(&ifr, &flgSockErr) < 0) {
        if (flgSockErr == OXEL_TRUE) {
            oxel_logErr("Could not open socket to read MAC address: %s", strerror(errno));
        } else {
            oxel_logErr("Could not perform IOCTL to read MAC address: %s", strerror(errno));
        }
        return OXEL_ERR_MAC_GET;
    }
    std::memcpy(*pCmd->data.ppAddrMac, ifr.ifr_hwaddr.sa_data, MAC_ADDR_LEN);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_tgtEthPortCount(OXEL_ETH_CMD_DATA_T* pCmd)
{
    *pCmd->data.pCntPorts = 1;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_tgtEthMdiMode(OXEL_ETH_CMD_DATA_T* pCmd)
{
    LINK_SETTINGS_T ls;
    uint32_t mode = OXEL_ETH_MDI_MODE_AUTO;
    const bool haveRecord = linkSettingsGet(ls);
    if (!haveRecord) {
        if (!mFlgWarnMdiMode) {
            mFlgWarnMdiMode = true;
            oxel_logWarn("failed to read MDI mode, assuming 'auto'");
        }
    } else if (ls.hdr.eth_tp_mdix_ctrl == ETH_TP_MDI_AUTO) {
        mode = OXEL_ETH_MDI_MODE_AUTO;
    } else if (ls.hdr.eth_tp_mdix_ctrl == ETH_TP_MDI || ls.hdr.eth_tp_mdix_ctrl == ETH_TP_MDI_X) {
        mode = OXEL_ETH_MDI_MODE_MANUAL;
    } else {
        mode = OXEL_ETH_MDI_MODE_UNKNOWN;
    }
    if (pCmd->flgSet != OXEL_TRUE) {
        *pCmd->data.pModeMdi = mode;
        return OXEL_OK;
    }
    const uint32_t want = *pCmd->data.pModeMdi;
    if (want == mode || want == OXEL_ETH_MDI_MODE_MANUAL) {
        return OXEL_OK;
    }
    if (want != OXEL_ETH_MDI_MODE_DEFAULT && want != OXEL_ETH_MDI_MODE_AUTO) {
        return OXEL_ERR_WRONG_STATE;
    }
    // Only a record read from the kernel may go back to it.
    if (!haveRecord) {
        return OXEL_ERROR;
    }
    ls.hdr.eth_tp_mdix_ctrl = ETH_TP_MDI_AUTO;
    return linkSettingsSet(ls) ? OXEL_OK : OXEL_ERROR;
}

OXEL_STATUS_T oxel_tgtEthMdiState(OXEL_ETH_CMD_DATA_T* pCmd)
{
    LINK_SETTINGS_T ls;
    uint32_t state = OXEL_ETH_MDI_STATE_UNCROSSED;
    const bool haveRecord = linkSettingsGet(ls);
    if (!haveRecord) {
        if (!mFlgWarnMdiState) {
            mFlgWarnMdiState = true;
            oxel_logWarn("failed to read MDI state, assuming 'uncrossed'");
        }
    } else if (ls.hdr.eth_tp_mdix == ETH_TP_MDI) {
        state = OXEL_ETH_MDI_STATE_UNCROSSED;
    } else if (ls.hdr.eth_tp_mdix == ETH_TP_MDI_X) {
        state = OXEL_ETH_MDI_STATE_CROSSED;
    } else {
        state = OXEL_ETH_MDI_STATE_UNKNOWN;
    }
    if (pCmd->flgSet != OXEL_TRUE) {
        *pCmd->data.pStateMdi = state;
        return OXEL_OK;
    }
    const uint32_t want = *pCmd->data.pStateMdi;
    if (want == state || want == OXEL_ETH_MDI_STATE_DEFAULT) {
        return OXEL_OK;
    }
    if (want != OXEL_ETH_MDI_STATE_UNCROSSED && want != OXEL_ETH_MDI_STATE_CROSSED) {
        return OXEL_ERR_WRONG_STATE;
    }
    ls.hdr.eth_tp_mdix = (want == OXEL_ETH_MDI_STATE_UNCROSSED) ? ETH_TP_MDI : ETH_TP_MDI_X;
    // Only a record read from the kernel may go back to it.
    if (!haveRecord || !linkSettingsSet(ls)) {
        if (!mFlgWarnMdiState) {
            mFlgWarnMdiState = true;
            oxel_logWarn("failed to write MDI state");
        }
        return OXEL_ERROR;
    }
    return OXEL_OK;
}
