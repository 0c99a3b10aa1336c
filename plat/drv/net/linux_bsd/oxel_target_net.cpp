// Gives the framework UDP and TCP channels on top of kernel sockets. A channel is opened into a
// slot of a fixed table, its options are recorded there, and activation puts them on the socket
// and the slot into the poll set. Receiving takes two calls in order: oxel_targetNetAvail polls
// and marks the ready records, then oxel_targetNetPoll accepts or reads what was marked and hands
// it to the framework. Channels opened as TCP listeners share one listening socket per address and
// wait, without a socket of their own, for an accepted connection. oxel_targetNetInit must have
// succeeded before the other calls.
#define OXEL_ID OXEL_ID_TGT
#include "oxel_includes.h"
#include "oxel_net.h"
#include "oxel_queue.h"
#include "oxel_mi_eth.h"
#include "oxel_target_net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// Lock order: mpLock is never held while the framework is called (its
// callbacks take other locks and may come back here).
//
// The process thread opens and activates channels while the main loop polls,
// so the handle tables and the poll set live under mpLock. A descriptor is
// only used (read, sent on, closed) under it, so no thread can close a
// descriptor that another one is about to use. The poll set is a poll()
// array built from the active handles: any descriptor number works, and a
// descriptor that went stale is dropped from the set instead of failing
// every later poll.

namespace {

// The address of a record is the opaque handle the framework holds, so records must not move. Once
// a slot has been opened it stays used until the next init: closing only drops its socket, and the
// owner opens it again by passing the same handle.
OXEL_TARGET_NET_HANDLE_T channelHandle[OXEL_CONFIG_TARGET_NET_CHAN_MAX];
// One record per listening socket. Several channel records may point to the same one through
// pListen, and its index is only used for logging.
OXEL_TARGET_NET_LISTEN_HANDLE_T listenHandle[OXEL_CONFIG_NET_CHAN_LISTEN_MAX];

// The first unused record of a table, or none.
template <typename T, size_t N>
T* firstUnused(T (&table)[N])
{
    // The record found is not marked here. The caller sets used itself and has to do so under the
    // same hold of mpLock, or a second caller could be given the same record.
    for (T& rec : table) {
        if (rec.used != OXEL_TRUE) {
            return &rec;
        }
    }
    return nullptr;
}
// Null until oxel_targetNetInit has created it, which is why the entry points test it before
// taking it. The helpers whose names end in Locked expect it to be held and do not take it
// themselves.
OXEL_LOCK_T* mpLock = nullptr;

// poll() reports POLLERR and POLLHUP even though only POLLIN is asked for. They count as ready so
// that the following accept or receive fetches the error or the end of the stream; otherwise the
// condition would come back on every poll without anyone handling it.
constexpr short POLL_READY = POLLIN | POLLERR | POLLHUP;

// Compares with the address of each record, so a null pointer, a foreign pointer or one into the
// middle of a record is refused without being dereferenced.
bool isChannelHandle(const void* p)
{
    for (const OXEL_TARGET_NET_HANDLE_T& h : channelHandle) {
        if (p == &h) {
            return true;
        }
    }
    return false;
}

// Entry points pass what the caller gave them through here before they touch it; anything that is
// not the start of a channel record becomes nullptr.
OXEL_TARGET_NET_HANDLE_T* handleGet(void* p)
{
    return isChannelHandle(p) ? static_cast<OXEL_TARGET_NET_HANDLE_T*>(p) : nullptr;
}

// Addresses and ports are kept in host byte order in OXEL_NET_ADDR_T and turned into network order
// here. Port 80 (0x0050), for example, is stored as 0x5000 on a little-endian CPU. The receive
// side does the reverse with ntohl and ntohs.
struct sockaddr_in sockAddr(uint32_t ip, uint16_t port)
{
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(ip);
    sa.sin_port = htons(port);
    return sa;
}

// All four fields must match. A listener is therefore shared only by channels opened with the same
// remote part as well as the same local one.
bool addrEqual(const OXEL_NET_ADDR_T& a, const OXEL_NET_ADDR_T& b)
{
    return a.localIp == b.localIp && a.localPort == b.localPort && a.remoteIp == b.remoteIp &&
           a.remotePort == b.remotePort;
}

// Marks the descriptor as gone after closing it, so calling this again does nothing.
void descClose(int* pDesc)
{
    if (*pDesc != OXEL_TARGET_NET_DESC_NONE) {
        (void)::close(*pDesc);
        *pDesc = OXEL_TARGET_NET_DESC_NONE;
    }
}

// Puts the recorded options on a socket; only those whose bit is set in optMask are touched. The
// first failure stops the chain, so options further down are then not set, while those before it
// stay in effect. It runs again on each activation, so every step has to tolerate being repeated.
OXEL_STATUS_T optsApply(int desc, const OXEL_TARGET_NET_OPTION_T& opts)
{
    if (desc < 0) {
        oxel_logErr("Invalid target descriptor");
        return OXEL_ERR_NET_OPTION;
    }
    const uint32_t mask = opts.optMask;
    bool ok = true;
    if (ok && (mask & OXEL_TARGET_NET_OPTION_NONBLOCK) != 0) {
        int val = opts.optValNonBlock;
        ok = ioctl(desc, FIONBIO, &val) == 0;
    }
    if (ok && (mask & OXEL_TARGET_NET_OPTION_BROADCAST) != 0) {
        ok = setsockopt(desc, SOL_SOCKET, SO_BROADCAST, &opts.optValBroadcast, sizeof(opts.optValBroadcast)) == 0;
        // A broadcast socket is also tied to the configured interface, so its traffic uses that
        // interface only. The name is passed by length without its terminator, at most IFNAMSIZ
        // bytes.
        if (ok) {
            const char* strIface = oxel_targetGetInterface();
            ok = setsockopt(desc, SOL_SOCKET, SO_BINDTODEVICE, strIface,
                            static_cast<socklen_t>(strnlen(strIface, IFNAMSIZ))) == 0;
        }
    }
    if (ok && (mask & OXEL_TARGET_NET_OPTION_TTL) != 0) {
        ok = setsockopt(desc, IPPROTO_IP, IP_MULTICAST_TTL, &opts.optValTtl, sizeof(opts.optValTtl)) == 0;
    }
    if (ok && (mask & OXEL_TARGET_NET_OPTION_TOS) != 0) {
        ok = setsockopt(desc, IPPROTO_IP, IP_TOS, &opts.optValTos, sizeof(opts.optValTos)) == 0;
    }
    if (ok && (mask & OXEL_TARGET_NET_OPTION_REUSEADDR) != 0) {
        ok = setsockopt(desc, SOL_SOCKET, SO_REUSEADDR, &opts.optValReuseaddr, sizeof(opts.optValReuseaddr)) == 0;
    }
    if (ok && (mask & OXEL_TARGET_NET_OPTION_MCAST_IF) != 0) {
        ok = setsockopt(desc, IPPROTO_IP, IP_MULTICAST_IF, &opts.mCastIface, sizeof(opts.mCastIface)) == 0;
    }
    if (ok && (mask & OXEL_TARGET_NET_OPTION_MCAST_GROUP) != 0) {
        // Options are applied again on every activation and option change;
        // a group joined before is still joined.
        ok = setsockopt(desc, IPPROTO_IP, IP_ADD_MEMBERSHIP, &opts.mCastGroup, sizeof(opts.mCastGroup)) == 0 ||
             errno == EADDRINUSE;
    }
    return ok ? OXEL_OK : OXEL_ERR_NET_OPTION;
}

// With mpLock held: a socket joins the poll set only once its options hold.
template <typename H> OXEL_STATUS_T optsApplyAndActivate(H* p)
{
    const OXEL_STATUS_T res = optsApply(*p->pDesc, p->opts);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("Error while setting socket options");
        return res;
    }
    // Readiness noted for an earlier socket must not be taken for this one, so the handle starts
    // with no events and is first read after the next poll.
    p->revents = 0;
    p->active = OXEL_TRUE;
    return OXEL_OK;
}

// With mpLock held. `listener` activates the handle's listener instead.
OXEL_STATUS_T activateLocked(OXEL_TARGET_NET_HANDLE_T* pHandle, bool listener)
{
    if (pHandle == nullptr) {
        oxel_logErr("Nullpointer given, cannoct activate channel");
        return OXEL_ERR_NET_ACTIVATE;
    }
    if (listener) {
        OXEL_TARGET_NET_LISTEN_HANDLE_T* pListen = pHandle->pListen;
        if (pListen == nullptr) {
            oxel_logErr("No listener channel registered for activation");
            return OXEL_ERR_NET_ACTIVATE;
        }
        // Channels that share a listener each ask for its activation; after the first one there is
        // nothing left to do. Code that replaces the socket must clear active first, or the new
        // socket would never get its options.
        if (pListen->active == OXEL_TRUE) {
            return OXEL_OK;
        }
        return optsApplyAndActivate(pListen);
    }
    return optsApplyAndActivate(pHandle);
}

// Takes the handle out of the poll set and forgets events already noted, so a poll pass in
// progress skips it too. The socket itself stays open.
void deactivateLocked(OXEL_TARGET_NET_HANDLE_T* pHandle)
{
    pHandle->active = OXEL_FALSE;
    pHandle->revents = 0;
}

// With mpLock held: a new listener socket on the listener's address.
OXEL_STATUS_T listenSocketOpen(OXEL_TARGET_NET_LISTEN_HANDLE_T* pListen, const OXEL_NET_ADDR_T* pAddr)
{
    const int desc = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (desc < 0) {
        oxel_logErr("opening socket failed %d", errno);
        return OXEL_ERR_NET_OPEN;
    }
    // Has to be set before bind: connections of a previous listener that linger in TIME_WAIT would
    // otherwise keep the port from being bound again.
    const int one = 1;
    if (setsockopt(desc, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
        oxel_logErr("could not set socket option reusable: %d", errno);
        (void)::close(desc);
        return OXEL_ERR_NET_REOPEN;
    }
    const struct sockaddr_in sa = sockAddr(pAddr->localIp, pAddr->localPort);
    if (bind(desc, reinterpret_cast<const struct sockaddr*>(&sa), sizeof(sa)) != 0) {
        oxel_logErr("bind failed: %d", errno);
        (void)::close(desc);
        return OXEL_ERR_NET_OPEN;
    }
    if (listen(desc, OXEL_TARGET_NET_LISTEN_BACKLOG) != 0) {
        oxel_logErr("TCP listen failed: %d", errno);
        (void)::close(desc);
        return OXEL_ERR_NET_OPEN;
    }
    *pListen->pDesc = desc;
    return OXEL_OK;
}

// Attaches a channel to the listener of its address and creates that listener if there is none.
// With three channels opened on the same address, the first creates the socket and gets
// flgTcpMain, the other two only store pListen; together they can hold three connections at a
// time.
OXEL_STATUS_T listenerOpenLocked(OXEL_TARGET_NET_HANDLE_T* pHandle, const OXEL_NET_ADDR_T* pAddr)
{
    OXEL_TARGET_NET_LISTEN_HANDLE_T* pListen = nullptr;
    for (OXEL_TARGET_NET_LISTEN_HANDLE_T& l : listenHandle) {
        if (l.used == OXEL_TRUE && addrEqual(l.addr, *pAddr)) {
            pListen = &l;
            break;
        }
    }
    if (pListen == nullptr) {
        pListen = firstUnused(listenHandle);
        if (pListen == nullptr) {
            oxel_logErr("No free listener channel found.");
            return OXEL_ERR_NET_OPEN;
        }
        const OXEL_STATUS_T res = listenSocketOpen(pListen, pAddr);
        if (OXEL_RES_ERR(res)) {
            return OXEL_ERR_NET_OPEN;
        }
        pListen->addr = *pAddr;
        pListen->type = OXEL_NET_TCP_LISTENER;
        pListen->used = OXEL_TRUE;
        pListen->active = OXEL_FALSE;
        // Marks the one channel that stands for the shared socket. oxel_targetNetReopen rebuilds
        // the listener for this channel only and ignores the call for the others.
        pHandle->flgTcpMain = OXEL_TRUE;
    }
    // Used, not active and linked to a listener is the state acceptOne looks for. The type is
    // OXEL_NET_TCP, not the listener type, because what the channel will carry is an accepted
    // connection.
    pHandle->used = OXEL_TRUE;
    pHandle->active = OXEL_FALSE;
    pHandle->type = OXEL_NET_TCP;
    pHandle->addr = *pAddr;
    pHandle->pListen = pListen;
    if (OXEL_RES_ERR(activateLocked(pHandle, true))) {
        oxel_logErr("Could not activate listener channel after opening TCP client.");
        return OXEL_ERR_NET_OPEN;
    }
    return OXEL_OK;
}

// Creates the socket of a channel and records address and type on success. The handle must hold no
// descriptor when this is called, since the new one is stored over it. The handle comes back
// inactive; the caller activates it in a separate step.
OXEL_STATUS_T openLocked(OXEL_TARGET_NET_HANDLE_T* pHandle, OXEL_NET_TYPE_T type, const OXEL_NET_ADDR_T* pAddr)
{
    if (type == OXEL_NET_TCP_LISTENER) {
        return listenerOpenLocked(pHandle, pAddr);
    }
    int desc = OXEL_TARGET_NET_DESC_NONE;
    if (type == OXEL_NET_UDP_SERVER || type == OXEL_NET_UDP_CLIENT) {
        desc = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    } else if (type == OXEL_NET_TCP) {
        desc = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    } else {
        oxel_logErr("invalid channel type");
        return OXEL_ERR_NET_OPEN;
    }
    if (desc < 0) {
        oxel_logErr("opening socket failed %d", errno);
        return OXEL_ERR_NET_OPEN;
    }
    const int one = 1;
    if (setsockopt(desc, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
        oxel_logErr("could not set socket option reusable: %d", errno);
        (void)::close(desc);
        return OXEL_ERR_NET_OPEN;
    }
    // Only a server needs a known local port. A UDP client or an outgoing TCP connection gets its
    // local port from the kernel on the first send or on connect.
    if (type == OXEL_NET_UDP_SERVER) {
        const struct sockaddr_in sa = sockAddr(pAddr->localIp, pAddr->localPort);
        if (bind(desc, reinterpret_cast<const struct sockaddr*>(&sa), sizeof(sa)) != 0) {
            oxel_logErr("bind failed: %d", errno);
            (void)::close(desc);
            return OXEL_ERR_NET_OPEN;
        }
    }
    *pHandle->pDesc = desc;
    // Activation comes before connect because it is what puts the recorded options on the socket,
    // and a non-blocking mode has to be in place for connect to honour it. Options survive a
    // reopen, whereas oxel_targetNetOpen clears them first.
    if (type == OXEL_NET_TCP) {
        (void)activateLocked(pHandle, false);
        const struct sockaddr_in sa = sockAddr(pAddr->remoteIp, pAddr->remotePort);
        // On a non-blocking socket connect returns -1 with EINPROGRESS while the handshake is
        // still running. That counts as success here; a connection that fails later shows up as an
        // event on the socket.
        if (connect(desc, reinterpret_cast<const struct sockaddr*>(&sa), sizeof(sa)) != 0 && errno != EINPROGRESS) {
            oxel_logErr("TCP connect failed: %d", errno);
            // Out of the poll set before the descriptor goes.
            deactivateLocked(pHandle);
            descClose(pHandle->pDesc);
            return OXEL_ERR_NET_OPEN;
        }
    }
    pHandle->used = OXEL_TRUE;
    // Undoes the early activation of the TCP case: the channel is polled only after an explicit
    // activation.
    pHandle->active = OXEL_FALSE;
    pHandle->addr = *pAddr;
    pHandle->type = type;
    return OXEL_OK;
}

// With mpLock held. A descriptor is closed once: afterwards the handle holds
// none, so a second close cannot hit a descriptor number that another
// socket has been given meanwhile.
OXEL_STATUS_T closeLocked(OXEL_TARGET_NET_HANDLE_T* pHandle, OXEL_NET_TYPE_T type)
{
    if (pHandle->active == OXEL_TRUE) {
        deactivateLocked(pHandle);
    }
    // A channel without a socket, such as one still waiting on its listener, closes successfully
    // with nothing to do.
    const int desc = *pHandle->pDesc;
    if (desc == OXEL_TARGET_NET_DESC_NONE) {
        return OXEL_OK;
    }
    OXEL_STATUS_T res = OXEL_OK;
    // Shutting down the sending side first tells the peer that no more data follows. An error
    // returned from here on still means the descriptor is gone, so there is nothing to retry. The
    // slot stays used.
    if (type == OXEL_NET_TCP && shutdown(desc, SHUT_WR) != 0) {
        // Reported, but the descriptor is released all the same: keeping it
        // would leak it for good.
        oxel_logErr("shutdown of TCP socket failed: %s", strerror(errno));
        res = OXEL_ERR_NET_CLOSE;
    }
    oxel_logDbg("closing socket %d", desc);
    *pHandle->pDesc = OXEL_TARGET_NET_DESC_NONE;
    if (::close(desc) != 0) {
        res = OXEL_ERR_NET_CLOSE;
    }
    return res;
}

// A connection accepted on a listener: the first free handle of the listener
// takes it. Returns with the socket taken or closed.
void acceptOne(OXEL_TARGET_NET_LISTEN_HANDLE_T* pListen, int desc, const struct sockaddr_in& peer)
{
    for (OXEL_TARGET_NET_HANDLE_T& h : channelHandle) {
        OXEL_NET_ADDR_T addr{};
        {
            OXEL_LOCK_GUARD_T guard(mpLock);
            if (h.pListen != pListen || h.used != OXEL_TRUE || h.active == OXEL_TRUE) {
                continue;
            }
            *h.pDesc = desc;
            if (OXEL_RES_ERR(activateLocked(&h, false))) {
                oxel_logErr("Could not activate channel.");
                *h.pDesc = OXEL_TARGET_NET_DESC_NONE;
                continue;
            }
            // The local half of the address comes from the listener, the remote half from the
            // peer. The framework is given a copy, so it does not work on the shared record while
            // the lock is free.
            h.addr = pListen->addr;
            h.addr.remoteIp = ntohl(peer.sin_addr.s_addr);
            h.addr.remotePort = ntohs(peer.sin_port);
            addr = h.addr;
        }
        if (OXEL_RES_OK(oxel_netOpenTgt(&h, h.type, &addr))) {
            return;
        }
        oxel_logInfo("error getting channel from OXEL");
        // The descriptor is only detached, not closed, because the next round of the loop may hand
        // the same socket to another handle.
        OXEL_LOCK_GUARD_T guard(mpLock);
        deactivateLocked(&h);
        *h.pDesc = OXEL_TARGET_NET_DESC_NONE;
    }
    oxel_logErr("Did not find free target channel for new socket.");
    if (::close(desc) != 0) {
        oxel_logErr("Error while closing socket.");
    }
}

// Reads one datagram or chunk of a ready handle and hands it on. Returns
// false when the poll pass is to end.
bool recvOne(OXEL_TARGET_NET_HANDLE_T* pHandle)
{
    OXEL_BUFFER_T* pBuf = nullptr;
    if (OXEL_RES_ERR(oxel_ethGetNetBuf(&pBuf)) || pBuf == nullptr) {
        oxel_logErr("network buffer allocation failed");
        return false;
    }
    OXEL_NET_ADDR_T addr{};
    OXEL_NET_TYPE_T type = OXEL_NET_UDP_SERVER;
    ssize_t len = -1;
    bool truncated = false;
    int desc = OXEL_TARGET_NET_DESC_NONE;
    int err = 0;
    {
        OXEL_LOCK_GUARD_T guard(mpLock);
        desc = *pHandle->pDesc;
        type = pHandle->type;
        // The events were checked under an earlier hold of the lock, so the handle may have been
        // deactivated or closed since.
        if (pHandle->active != OXEL_TRUE || desc < 0) {
            // Closed between the poll and now.
            oxel_queueReleaseBuf(&pBuf);
            return true;
        }
        if (type == OXEL_NET_UDP_SERVER || type == OXEL_NET_UDP_CLIENT) {
            struct sockaddr_in peer {};
            struct iovec iov {pBuf->ptrData, pBuf->bufSize};
            struct msghdr msg {};
            msg.msg_name = &peer;
            msg.msg_namelen = sizeof(peer);
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            // MSG_DONTWAIT keeps the read from blocking with mpLock held, whatever mode the socket
            // is in, even if the data reported by poll is no longer there.
            len = recvmsg(desc, &msg, MSG_DONTWAIT);
            // Saved at once, since releasing the lock or the buffer may change errno before it is
            // examined.
            err = errno;
            // recvmsg cuts a datagram that does not fit and tells so only in the flags. With a
            // buffer of 1500 bytes and a datagram of 1600 it returns 1500 with MSG_TRUNC set,
            // which by length alone looks like a complete one.
            truncated = len >= 0 && (msg.msg_flags & MSG_TRUNC) != 0;
            // Notes the sender in the handle, so the address copied below and passed on with the
            // data is that of this datagram.
            if (len >= 0 && pHandle->pListen == nullptr && msg.msg_namelen >= sizeof(peer)) {
                pHandle->addr.remoteIp = ntohl(peer.sin_addr.s_addr);
                pHandle->addr.remotePort = ntohs(peer.sin_port);
            }
        } else {
            len = recv(desc, pBuf->ptrData, pBuf->bufSize, MSG_DONTWAIT);
            err = errno;
        }
        addr = pHandle->addr;
    }
    if (len < 0) {
        oxel_queueReleaseBuf(&pBuf);
        if (err != EAGAIN && err != EWOULDBLOCK) {
            oxel_logErr("receive error for socket %d: %d", desc, err);
        }
        return false;
    }
    // Zero bytes from a TCP socket mean the peer has ended the stream, so the channel is closed
    // through the framework, outside the lock. For UDP an empty datagram is valid and goes on with
    // a length of 0.
    if (len == 0 && type != OXEL_NET_UDP_SERVER && type != OXEL_NET_UDP_CLIENT) {
        if (OXEL_RES_ERR(oxel_netCloseTgt(pHandle))) {
            oxel_logWarn("Failed to close client channel descriptor");
        }
        oxel_queueReleaseBuf(&pBuf);
        return false;
    }
    if (truncated) {
        // A cut datagram would be parsed as a whole one.
        oxel_logErr("datagram on socket %d larger than %u bytes dropped", desc, static_cast<unsigned>(pBuf->bufSize));
        oxel_queueReleaseBuf(&pBuf);
        return true;
    }
    pBuf->dataLen = static_cast<uint16_t>(len);
    (void)oxel_netRecv(pHandle, &addr, pBuf);
    oxel_queueReleaseBuf(&pBuf);
    return true;
}

} // namespace

// Creates the lock once and puts both tables into their empty state. Each record gets its own int
// for the descriptor, which the rest of the code dereferences without a check, so a failed init
// leaves the tables unusable.
OXEL_STATUS_T oxel_targetNetInit(void)
{
    if (mpLock == nullptr) {
        const OXEL_STATUS_T res = oxel_lockCreate(OXEL_LOCK_BINARY, &mpLock, 0, 1, OXEL_ID_TGT);
        if (OXEL_RES_ERR(res)) {
            return res;
        }
    }
    OXEL_LOCK_GUARD_T guard(mpLock);
    for (OXEL_TARGET_NET_HANDLE_T& h : channelHandle) {
        h = OXEL_TARGET_NET_HANDLE_T{};
        // The int has to be set to the no-descriptor value before the lock is released: 0 is a
        // valid descriptor number, and closing such a slot would hit a descriptor that belongs to
        // someone else.
        const OXEL_STATUS_T res = oxel_memCallocAlign(&h.pDesc, sizeof(int), OXEL_TARGET_MEM_ALIGN_CPU);
        if (OXEL_RES_ERR(res)) {
            oxel_logErr("Could not allocate memory for socket descriptor");
            return res;
        }
        *h.pDesc = OXEL_TARGET_NET_DESC_NONE;
    }
    for (OXEL_TARGET_NET_LISTEN_HANDLE_T& l : listenHandle) {
        l = OXEL_TARGET_NET_LISTEN_HANDLE_T{};
        const OXEL_STATUS_T res = oxel_memCallocAlign(&l.pDesc, sizeof(int), OXEL_TARGET_MEM_ALIGN_CPU);
        if (OXEL_RES_ERR(res)) {
            oxel_logErr("Could not allocate memory for socket descriptor");
            return res;
        }
        *l.pDesc = OXEL_TARGET_NET_DESC_NONE;
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_targetNetStart(void* pArg)
{
    UNUSEDARG(pArg);
    return OXEL_OK;
}

uint32_t oxel_targetNetGetHandleSize(void)
{
    return sizeof(static_cast<OXEL_TARGET_NET_HANDLE_T*>(nullptr)->pDesc);
}

// A handle the caller already owns is reused; null or an unknown pointer gets the first free slot,
// which is written back through ppTargetHandle.
OXEL_STATUS_T oxel_targetNetOpen(void** ppTargetHandle, OXEL_NET_TYPE_T type, OXEL_NET_ADDR_T* pAddr)
{
    if (ppTargetHandle == nullptr || pAddr == nullptr || mpLock == nullptr) {
        return OXEL_ERR_NET_OPEN;
    }
    OXEL_LOCK_GUARD_T guard(mpLock);
    OXEL_TARGET_NET_HANDLE_T* pHandle = handleGet(*ppTargetHandle);
    if (pHandle == nullptr) {
        pHandle = firstUnused(channelHandle);
        if (pHandle == nullptr) {
            oxel_logErr("No free target channel found.");
            return OXEL_ERR_NET_OPEN;
        }
        *ppTargetHandle = pHandle;
    }
    // A handle is reused for its channel slot: whatever the slot's previous
    // channel left in it (socket, listener, options) goes.
    (void)closeLocked(pHandle, pHandle->type);
    pHandle->pListen = nullptr;
    pHandle->flgTcpMain = OXEL_FALSE;
    // Options belong to one opening of the channel, so the caller sets them again after this and
    // before activating.
    pHandle->opts = OXEL_TARGET_NET_OPTION_T{};
    return openLocked(pHandle, type, pAddr);
}

// For a channel behind a listener both sockets may be concerned: the listener is activated first,
// then the accepted connection if there is one. Activating an active channel again applies its
// options once more.
OXEL_STATUS_T oxel_targetNetActivate(void* pTargetHandle)
{
    OXEL_TARGET_NET_HANDLE_T* pHandle = handleGet(pTargetHandle);
    if (pHandle == nullptr || mpLock == nullptr) {
        oxel_logErr("Nullpointer given, cannoct activate channel");
        return OXEL_ERR_NET_ACTIVATE;
    }
    OXEL_LOCK_GUARD_T guard(mpLock);
    if (pHandle->pListen != nullptr) {
        (void)activateLocked(pHandle, true);
        // A connection handle without a connection waits for the listener:
        // an accepted socket makes it active.
        if (*pHandle->pDesc == OXEL_TARGET_NET_DESC_NONE) {
            return OXEL_OK;
        }
    }
    return activateLocked(pHandle, false);
}

// Stops receiving on the channel but keeps its socket open, so it can be activated again without a
// new open.
OXEL_STATUS_T oxel_targetNetDeactivate(void* pTargetHandle)
{
    OXEL_TARGET_NET_HANDLE_T* pHandle = handleGet(pTargetHandle);
    if (pHandle == nullptr || mpLock == nullptr) {
        return OXEL_ERR_NET_DEACTIVATE;
    }
    OXEL_LOCK_GUARD_T guard(mpLock);
    deactivateLocked(pHandle);
    return OXEL_OK;
}

// The caller's type decides whether the sending side is shut down first; only OXEL_NET_TCP does
// that.
OXEL_STATUS_T oxel_targetNetClose(void* pTargetHandle, OXEL_NET_TYPE_T type)
{
    OXEL_TARGET_NET_HANDLE_T* pHandle = handleGet(pTargetHandle);
    if (pHandle == nullptr || mpLock == nullptr) {
        return OXEL_ERR_NET_CLOSE;
    }
    OXEL_LOCK_GUARD_T guard(mpLock);
    return closeLocked(pHandle, type);
}

// Replaces the socket of a channel while keeping its slot and options, for example after the local
// address has changed. The channel that owns a listener replaces the listening socket and drops
// the accepted connections; the others behind that listener have nothing to do.
OXEL_STATUS_T oxel_targetNetReopen(void* pTargetHandle, OXEL_NET_TYPE_T type, OXEL_NET_ADDR_T* pAddr)
{
    OXEL_TARGET_NET_HANDLE_T* pHandle = handleGet(pTargetHandle);
    if (pHandle == nullptr || pAddr == nullptr || mpLock == nullptr) {
        return OXEL_ERR_NET_REOPEN;
    }
    OXEL_LOCK_GUARD_T guard(mpLock);
    if (pHandle->pListen != nullptr && pHandle->flgTcpMain != OXEL_TRUE) {
        return OXEL_OK;
    }
    if (pHandle->pListen != nullptr) {
        OXEL_TARGET_NET_LISTEN_HANDLE_T* pListen = pHandle->pListen;
        oxel_logDbg("Closing listener channel and all data channel belongig to it.");
        // Connections accepted by the old socket go with it. Their handles keep pListen and used,
        // so they are waiting again and can take connections from the new listener.
        for (OXEL_TARGET_NET_HANDLE_T& h : channelHandle) {
            if (h.pListen == pListen && h.used == OXEL_TRUE && h.active == OXEL_TRUE) {
                deactivateLocked(&h);
                if (OXEL_RES_ERR(closeLocked(&h, OXEL_NET_TCP))) {
                    oxel_logWarn("Failed to close client channel descriptor");
                }
            }
        }
        const unsigned idx = static_cast<unsigned>(pListen - listenHandle);
        oxel_logDbg("Closing lisener channel %u", idx);
        // Cleared so that the activation below does not return early as already active and leave
        // the new socket without its options.
        pListen->active = OXEL_FALSE;
        pListen->revents = 0;
        // The old socket must be closed before the new one is bound: while it is listening, the
        // kernel refuses the same address and port even with SO_REUSEADDR.
        if (*pListen->pDesc != OXEL_TARGET_NET_DESC_NONE && ::close(*pListen->pDesc) != 0) {
            oxel_logWarn("Could not close TCP listener");
        }
        *pListen->pDesc = OXEL_TARGET_NET_DESC_NONE;
        if (OXEL_RES_ERR(listenSocketOpen(pListen, pAddr))) {
            oxel_logWarn("failed to re-open descriptor");
            return OXEL_OK;
        }
        oxel_logDbg("Re-opened lisener channel %u", idx);
        if (OXEL_RES_ERR(activateLocked(pHandle, true))) {
            oxel_logErr("Could not set options of listener socket.");
        } else {
            oxel_logDbg("Successfully set listener socket options for lisener channel %u", idx);
        }
        return OXEL_OK;
    }
    if (*pHandle->pDesc == OXEL_TARGET_NET_DESC_NONE) {
        return OXEL_OK;
    }
    OXEL_STATUS_T res = closeLocked(pHandle, type);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to close descriptor");
        return res;
    }
    res = openLocked(pHandle, type, pAddr);
    if (OXEL_RES_ERR(res)) {
        oxel_logWarn("failed to re-open descriptor");
        return res;
    }
    // openLocked leaves the channel inactive, so it is put back into the poll set here, with the
    // options recorded before the reopen.
    res = activateLocked(pHandle, false);
    if (OXEL_RES_ERR(res)) {
        oxel_logWarn("failed to reactivate descriptor");
        return res;
    }
    return OXEL_OK;
}

// The lock is held during the send so that the descriptor cannot be closed and its number given
// away in between. UDP goes to the address in pAddr; TCP goes to the connected peer, and pAddr
// only has to be non-null.
OXEL_STATUS_T oxel_targetNetSend(void* pTargetHandle, OXEL_NET_TYPE_T type, OXEL_NET_ADDR_T* pAddr, OXEL_BUFFER_T* pBuf)
{
    OXEL_TARGET_NET_HANDLE_T* pHandle = handleGet(pTargetHandle);
    if (pHandle == nullptr || pAddr == nullptr || pBuf == nullptr || mpLock == nullptr) {
        return OXEL_ERR_NET_SEND;
    }
    if (pBuf->dataLen > pBuf->bufSize) {
        return OXEL_ERR_NET_SEND;
    }
    OXEL_LOCK_GUARD_T guard(mpLock);
    const int desc = *pHandle->pDesc;
    if (desc < 0) {
        return OXEL_ERR_NET_SEND;
    }
    ssize_t sent = -1;
    if (type == OXEL_NET_UDP_SERVER || type == OXEL_NET_UDP_CLIENT) {
        const struct sockaddr_in to = sockAddr(pAddr->remoteIp, pAddr->remotePort);
        // MSG_NOSIGNAL turns a write to a connection the peer has closed into an EPIPE error;
        // without it the process would receive SIGPIPE, which ends it by default. It matters for
        // the TCP send below.
        sent = sendto(desc, pBuf->ptrData, pBuf->dataLen, MSG_NOSIGNAL, reinterpret_cast<const struct sockaddr*>(&to),
                      sizeof(to));
        if (sent != static_cast<ssize_t>(pBuf->dataLen)) {
            oxel_logErr("failed to send UDP data: %d", errno);
            return OXEL_ERR_NET_SEND;
        }
    } else if (type == OXEL_NET_TCP) {
        sent = send(desc, pBuf->ptrData, pBuf->dataLen, MSG_NOSIGNAL);
        if (sent != static_cast<ssize_t>(pBuf->dataLen)) {
            oxel_logErr("failed to send TCP data: %d", errno);
            return OXEL_ERR_NET_SEND;
        }
    } else {
        oxel_logErr("unknown send channel type");
        return OXEL_ERR_NET_SEND;
    }
    return OXEL_OK;
}

// Records the value and sets its bit in optMask; the socket is touched at once only if the channel
// is active, otherwise at its next activation. pValue must point to the type the option expects:
// uint8_t for TTL and TOS, uint32_t for the plain switches and the interface address, a group
// structure for multicast.
OXEL_STATUS_T oxel_targetNetOptSet(void* pTargetHandle, OXEL_NET_TYPE_T type, OXEL_NET_OPTION_T option, void* pValue)
{
    UNUSEDARG(type);
    OXEL_TARGET_NET_HANDLE_T* pHandle = handleGet(pTargetHandle);
    if (pHandle == nullptr || pValue == nullptr || mpLock == nullptr) {
        return OXEL_ERR_NET_OPTION;
    }
    OXEL_LOCK_GUARD_T guard(mpLock);
    OXEL_TARGET_NET_OPTION_T& opts = pHandle->opts;
    switch (option) {
    case OXEL_NET_OPTION_NONBLOCK:
        opts.optValNonBlock = static_cast<int>(*static_cast<const uint32_t*>(pValue));
        opts.optMask |= OXEL_TARGET_NET_OPTION_NONBLOCK;
        break;
    case OXEL_NET_OPTION_BROADCAST:
        opts.optValBroadcast = static_cast<int>(*static_cast<const uint32_t*>(pValue));
        opts.optMask |= OXEL_TARGET_NET_OPTION_BROADCAST;
        break;
    case OXEL_NET_OPTION_TTL:
        opts.optValTtl = *static_cast<const uint8_t*>(pValue);
        opts.optMask |= OXEL_TARGET_NET_OPTION_TTL;
        break;
    case OXEL_NET_OPTION_TOS:
        opts.optValTos = *static_cast<const uint8_t*>(pValue);
        opts.optMask |= OXEL_TARGET_NET_OPTION_TOS;
        break;
    case OXEL_NET_OPTION_MCAST_IF:
        opts.mCastIface.s_addr = htonl(*static_cast<const uint32_t*>(pValue));
        opts.optMask |= OXEL_TARGET_NET_OPTION_MCAST_IF;
        break;
    // The record has room for one group, so the last one added is the one joined again when the
    // options are applied to a new socket.
    case OXEL_NET_OPTION_MCAST_ADD: {
        const OXEL_NET_MCAST_GROUP_T* pGroup = static_cast<const OXEL_NET_MCAST_GROUP_T*>(pValue);
        opts.mCastGroup.imr_multiaddr.s_addr = htonl(pGroup->mcastIp);
        opts.mCastGroup.imr_interface.s_addr = htonl(pGroup->localIp);
        opts.optMask |= OXEL_TARGET_NET_OPTION_MCAST_GROUP;
        break;
    }
    case OXEL_NET_OPTION_MCAST_DROP: {
        const OXEL_NET_MCAST_GROUP_T* pGroup = static_cast<const OXEL_NET_MCAST_GROUP_T*>(pValue);
        struct ip_mreq group {};
        group.imr_multiaddr.s_addr = htonl(pGroup->mcastIp);
        group.imr_interface.s_addr = htonl(pGroup->localIp);
        // Clearing the bit keeps the next activation from joining the group again. The result of
        // leaving it is ignored, as the socket may never have joined.
        opts.optMask &= ~OXEL_TARGET_NET_OPTION_MCAST_GROUP;
        if (*pHandle->pDesc >= 0) {
            (void)setsockopt(*pHandle->pDesc, IPPROTO_IP, IP_DROP_MEMBERSHIP, &group, sizeof(group));
        }
        break;
    }
    case OXEL_NET_OPTION_REUSEADDR:
        opts.optValReuseaddr = static_cast<int>(*static_cast<const uint32_t*>(pValue));
        opts.optMask |= OXEL_TARGET_NET_OPTION_REUSEADDR;
        break;
    default:
        oxel_logErr("invalid option %d", static_cast<int>(option));
        return OXEL_ERR_NET_OPTION;
    }
    // Applies the whole recorded set again, not just the option that changed, so an error may stem
    // from one set earlier.
    if (pHandle->used == OXEL_TRUE && pHandle->active == OXEL_TRUE) {
        return optsApply(*pHandle->pDesc, opts);
    }
    return OXEL_OK;
}

// Builds the poll array from the active records, polls once and notes the events in each record
// for oxel_targetNetPoll. Events left over from an earlier pass are cleared first; nothing is lost
// by that, since poll reports unread data again.
OXEL_BOOL_T oxel_targetNetAvail(void)
{
    if (oxel_netInitFlag.load() != OXEL_TRUE || mpLock == nullptr) {
        return OXEL_FALSE;
    }
    OXEL_LOCK_GUARD_T guard(mpLock);
    struct pollfd fds[OXEL_CONFIG_NET_CHAN_LISTEN_MAX + OXEL_CONFIG_TARGET_NET_CHAN_MAX];
    // Maps a poll entry back to its record, since inactive records leave no gap. If only the
    // second listener and the first channel are active, entry 0 belongs to listenHandle[1] and
    // entry 1 to channelHandle[0]. Both arrays have room for every record of both tables.
    short* pRevents[OXEL_CONFIG_NET_CHAN_LISTEN_MAX + OXEL_CONFIG_TARGET_NET_CHAN_MAX];
    nfds_t cnt = 0;
    for (OXEL_TARGET_NET_LISTEN_HANDLE_T& l : listenHandle) {
        l.revents = 0;
        if (l.active == OXEL_TRUE && *l.pDesc >= 0) {
            fds[cnt] = pollfd{*l.pDesc, POLLIN, 0};
            pRevents[cnt++] = &l.revents;
        }
    }
    for (OXEL_TARGET_NET_HANDLE_T& h : channelHandle) {
        h.revents = 0;
        if (h.active == OXEL_TRUE && *h.pDesc >= 0) {
            fds[cnt] = pollfd{*h.pDesc, POLLIN, 0};
            pRevents[cnt++] = &h.revents;
        }
    }
    // The timeout of 0 makes poll return at once; waiting here would hold mpLock and stall every
    // open, close and send.
    if (cnt == 0 || poll(fds, cnt, 0) <= 0) {
        return OXEL_FALSE;
    }
    OXEL_BOOL_T ready = OXEL_FALSE;
    for (nfds_t i = 0; i < cnt; i++) {
        if ((fds[i].revents & POLLNVAL) != 0) {
            // Not ours any more: dropped from the set so it cannot stall it.
            oxel_logErr("descriptor %d is not open, removed from the poll set", fds[i].fd);
            // The entry knows its record only by the address of revents, so both tables are
            // searched for the owner.
            for (OXEL_TARGET_NET_HANDLE_T& h : channelHandle) {
                if (&h.revents == pRevents[i]) {
                    deactivateLocked(&h);
                }
            }
            for (OXEL_TARGET_NET_LISTEN_HANDLE_T& l : listenHandle) {
                if (&l.revents == pRevents[i]) {
                    l.active = OXEL_FALSE;
                }
            }
            continue;
        }
        if ((fds[i].revents & POLL_READY) != 0) {
            *pRevents[i] = fds[i].revents;
            ready = OXEL_TRUE;
        }
    }
    return ready;
}

// Works through the events noted by oxel_targetNetAvail, listeners first. Each ready listener
// accepts one connection and each ready channel reads once per pass; whatever is still pending is
// reported by the next poll. The lock is taken for short steps only, because handing over a
// connection or data calls the framework.
void oxel_targetNetPoll(void)
{
    if (oxel_netInitFlag.load() != OXEL_TRUE || mpLock == nullptr) {
        return;
    }
    for (OXEL_TARGET_NET_LISTEN_HANDLE_T& l : listenHandle) {
        int desc = OXEL_TARGET_NET_DESC_NONE;
        {
            OXEL_LOCK_GUARD_T guard(mpLock);
            if (l.active != OXEL_TRUE || (l.revents & POLL_READY) == 0) {
                continue;
            }
            l.revents = 0;
            desc = *l.pDesc;
        }
        struct sockaddr_in peer {};
        socklen_t lenPeer = sizeof(peer);
        int descNew = -1;
        {
            OXEL_LOCK_GUARD_T guard(mpLock);
            // The lock was free since the number was read, and a reopen may have replaced the
            // socket, so it is used only if the listener still holds it.
            if (*l.pDesc == desc) {
                descNew = accept4(desc, reinterpret_cast<struct sockaddr*>(&peer), &lenPeer,
                                  SOCK_CLOEXEC | SOCK_NONBLOCK);
            }
        }
        if (descNew < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                oxel_logErr("accept failed: %d", errno);
            }
            continue;
        }
        // The accepted channel starts without events, so the loop below does not read it in this
        // pass; its data waits for the next poll.
        acceptOne(&l, descNew, peer);
    }
    for (OXEL_TARGET_NET_HANDLE_T& h : channelHandle) {
        {
            OXEL_LOCK_GUARD_T guard(mpLock);
            if (h.active != OXEL_TRUE || (h.revents & POLL_READY) == 0) {
                continue;
            }
            h.revents = 0;
        }
        // Channels after this one keep their events unserved; the next oxel_targetNetAvail clears
        // them and finds the same data again.
        if (!recvOne(&h)) {
            return;
        }
    }
}

OXEL_STATUS_T oxel_targetNetCmd(OXEL_NET_CMD_T id, OXEL_BOOL_T wrFlag, void* pArg)
{
    UNUSEDARG(id);
    UNUSEDARG(wrFlag);
    UNUSEDARG(pArg);
    return OXEL_ERR_UNSUPPORTED;
}

// Closes the connections that came in through a listener. The listening sockets stay open, and
// outgoing TCP and UDP channels are left alone because they have no pListen.
void oxel_tgtNetTcpAcceptedCloseAll(void)
{
    if (mpLock == nullptr) {
        return;
    }
    for (OXEL_TARGET_NET_HANDLE_T& h : channelHandle) {
        bool close = false;
        {
            OXEL_LOCK_GUARD_T guard(mpLock);
            // Decided under the lock, acted on after it is released, because oxel_netCloseTgt is a
            // call into the framework.
            close = h.pListen != nullptr && h.used == OXEL_TRUE && h.active == OXEL_TRUE;
        }
        if (close && OXEL_RES_ERR(oxel_netCloseTgt(&h))) {
            oxel_logWarn("Failed to close client channel descriptor");
        }
    }
}
