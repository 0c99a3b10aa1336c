// Keeps a fixed table of channels and joins them into chains between the socket driver and the
// application. pChanSendDir points towards the socket and pChanApplDir towards the application; a
// tunnel is a channel of type OXEL_NET_INTERNAL without a driver handle, stacked on another
// channel. Sends, options and activations walk down to a socket channel, while driver reports find
// their slot by its handle bytes and go up through callbacks. In each slot, used marks a
// reservation and active is what oxel_netSend and oxel_netRecv test, so opening comes before
// activating. Opening, sending and receiving are refused until oxel_netInit has set
// oxel_netInitFlag.
#define OXEL_ID OXEL_ID_NET
#include "oxel_includes.h"
#include "oxel_net.h"
#include "oxel_queue.h"
#include "oxel_mi_eth.h"

#include <cstdio>
#include <cstring>

// Threads: opens, options and activations come from the process thread during
// set-up and from the main loop later; the poll, the target-side reports,
// sends and callbacks run on the main loop. The socket driver's lock orders
// an activation before the first poll that can report the channel, so a slot
// is complete before the poll can look it up. The frame firewall reads
// `used`, `type` and the local port on the receive thread (atomics).

std::atomic<OXEL_BOOL_T> oxel_netInitFlag{OXEL_FALSE};

namespace {

// Callers hold pointers into this table as their channel handles, so slots must not move. A
// pointer kept after the slot was freed refers to another channel once the slot is taken again.
OXEL_NET_CHAN_T oxel_netChans[OXEL_CONFIG_NET_CHAN_MAX];
// Number of handle bytes that lookups compare and shutdown zeroes. With a size of zero, memcmp
// would report a match for the first used slot that has a handle, which is why oxel_netInit
// asserts on it.
uint32_t oxel_netTgtHandleSize = 0;
// The zeroed handle blocks allocated at init; the driver may replace a slot's
// pData by its own handle, these stay ours.
void* mpHandleBlocks[OXEL_CONFIG_NET_CHAN_MAX];

OXEL_STAGE_HANDLER_T mStageNetInit;
OXEL_STAGE_HANDLER_T mStageNetOpen;
OXEL_STAGE_HANDLER_T mStageNetShutdown;

// Counts servers, clients and listeners alike as socket channels. It says nothing about pData, so
// close, shutdown and reopen test that pointer as well.
bool isSocketChan(const OXEL_NET_CHAN_T* pChan)
{
    return pChan->type.load() != OXEL_NET_INTERNAL;
}

// The release store on used comes last, so a thread that sees the slot free through an acquire
// load also sees it inactive. Links and callback keep their old values; both open functions set
// them again when the slot is reused.
void slotFree(OXEL_NET_CHAN_T* pChan)
{
    pChan->active.store(OXEL_FALSE);
    pChan->used.store(OXEL_FALSE, std::memory_order_release);
}

// Resets pData too, so this is for initialisation, where a new handle block is assigned right
// afterwards. On an open channel it would lose the driver's handle without closing the socket.
void slotClear(OXEL_NET_CHAN_T* pChan)
{
    slotFree(pChan);
    pChan->pChanSendDir = nullptr;
    pChan->pChanApplDir = nullptr;
    pChan->send = nullptr;
    pChan->close = nullptr;
    pChan->callback = nullptr;
    // A start value; both open functions store the real type before they set used.
    pChan->type.store(OXEL_NET_UDP_SERVER);
    pChan->pData = nullptr;
    pChan->addr.localIp = 0;
    oxel_netChanLocalPortSet(pChan, 0);
    pChan->addr.remoteIp = 0;
    pChan->addr.remotePort = 0;
}

// Returns the first free slot without reserving it. The caller claims it by setting used at the
// end of its own work, so two opens must not overlap or both could get the same slot.
OXEL_NET_CHAN_T* slotFindFree(void)
{
    for (OXEL_NET_CHAN_T& chan : oxel_netChans) {
        if (chan.used.load() != OXEL_TRUE) {
            return &chan;
        }
    }
    return nullptr;
}

// Passes an event up the application direction; an inactive channel ends
// the walk.
OXEL_STATUS_T applDirEvent(OXEL_NET_CHAN_T* pChan, OXEL_NET_CB_TYPE_T event, OXEL_BUFFER_T* pBuf)
{
    // The next link and its active flag are read after the callback has returned, so a callback
    // that deactivates the channel above it ends the walk there.
    for (OXEL_NET_CHAN_T* p = pChan; p != nullptr; p = p->pChanApplDir) {
        // Channels below the inactive one have already been told: with an active socket channel
        // under an inactive tunnel, the socket channel's callback has run when this error is
        // returned.
        if (p->active.load() != OXEL_TRUE) {
            oxel_lmLog(OXEL_ID_NET, 161, 161, 0, 0, OXEL_LOG_SEV_ERROR, "Channel in application directon is not active.");
            oxel_lmLogFinish();
            return OXEL_ERR_NET_SEND_CHAN_DISABLED;
        }
        if (p->callback != nullptr) {
            p->callback(event, p, pBuf);
        }
    }
    return OXEL_OK;
}

} // namespace

// The first failing registration skips the later ones and decides the return value.
// oxel_netRegCmVars runs in either case and its result is dropped.
OXEL_STATUS_T oxel_netInitPre(void)
{
    OXEL_STATUS_T res = oxel_mainStageReg(OXEL_STAGE_NET_PRE, &mStageNetInit, OXEL_STAGE_INIT, oxel_netInit);
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_NET_PRE, &mStageNetOpen, OXEL_STAGE_INIT, oxel_miNetOpen);
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_NET_PRE, &mStageNetShutdown, OXEL_STAGE_SHUTDOWN, oxel_netShutdown);
    }
    (void)oxel_netRegCmVars();
    return res;
}

// Each step runs only while res is still good: handle blocks, buffer pool, driver, validity query.
// The init flag is set at the very end, so after a failure in any of them the functions that test
// the flag keep refusing work.
OXEL_STATUS_T oxel_netInit(void)
{
    for (OXEL_NET_CHAN_T& chan : oxel_netChans) {
        slotClear(&chan);
    }
    oxel_netTgtHandleSize = oxel_targetNetGetHandleSize();
    OXEL_ASSERT(oxel_netTgtHandleSize);

    OXEL_STATUS_T res = OXEL_OK;
    for (uint32_t i = 0; i < OXEL_CONFIG_NET_CHAN_MAX && OXEL_RES_OK(res); i++) {
        // Gives each slot a zeroed block of the size the driver asked for. The loop condition ends
        // the loop at the first failed allocation.
        res = oxel_memCallocAlign(&mpHandleBlocks[i], oxel_netTgtHandleSize, OXEL_TARGET_MEM_ALIGN_CPU);
        oxel_netChans[i].pData = mpHandleBlocks[i];
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_queuePoolBufsReq(OXEL_ID_NET, oxel_miEthMtuGet(), OXEL_CONFIG_NET_BUF_NUM, 0);
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_targetNetInit();
    }
    if (OXEL_RES_OK(res)) {
        OXEL_BOOL_T flgValid = OXEL_FALSE;
        res = oxel_netFlgValidGet(&flgValid);
    }
    if (OXEL_RES_OK(res)) {
        oxel_netInitFlag.store(OXEL_TRUE);
    }
    return res;
}

OXEL_STATUS_T oxel_netShutdown(void)
{
    // Runs by index because slot i and mpHandleBlocks[i] belong together, even when the driver has
    // put its own pointer into pData.
    for (uint32_t i = 0; i < OXEL_CONFIG_NET_CHAN_MAX; i++) {
        OXEL_NET_CHAN_T* pChan = &oxel_netChans[i];
        if (pChan->active.load() != OXEL_TRUE) {
            continue;
        }
        // Cleared before the callback runs, so a send on this channel from inside the callback is
        // refused as disabled. oxel_netCloseTgt uses the opposite order because its walk needs
        // active channels.
        pChan->active.store(OXEL_FALSE);
        if (pChan->callback != nullptr) {
            pChan->callback(OXEL_NET_CB_CLOSING, pChan, nullptr);
        }
        if (isSocketChan(pChan) && pChan->pData != nullptr) {
            (void)oxel_targetNetDeactivate(pChan->pData);
            (void)oxel_targetNetClose(pChan->pData, pChan->type.load());
        }
        // Only our own block is zeroed: the driver's handle behind a
        // replaced pointer is not ours to wipe.
        if (mpHandleBlocks[i] != nullptr) {
            std::memset(mpHandleBlocks[i], 0, oxel_netTgtHandleSize);
        }
        slotFree(pChan);
    }
    // Cleared after the loop, so the closing callbacks above can still use functions that test the
    // flag. From here on those functions return their error until oxel_netInit has run again.
    oxel_netInitFlag.store(OXEL_FALSE);
    oxel_lmLog(OXEL_ID_NET, 183, 183, 0, 0, OXEL_LOG_SEV_INFO, "network shutdown");
    oxel_lmLogFinish();
    return OXEL_OK;
}

void oxel_netLoop(void)
{
    if (oxel_targetNetAvail() == OXEL_TRUE) {
        oxel_targetNetPoll();
    }
}

// Hands out the live table and not a copy. The count covers free slots too, so the caller has to
// test used on each entry.
OXEL_STATUS_T oxel_netChanDataGet(OXEL_NET_CHAN_T** ppChanData, uint32_t* pCntChans)
{
    if (ppChanData == nullptr || pCntChans == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    *ppChanData = oxel_netChans;
    *pCntChans = OXEL_CONFIG_NET_CHAN_MAX;
    return OXEL_OK;
}

// Reserves a slot and opens its socket but leaves the channel inactive; oxel_netActivate has to
// follow. A null callback is accepted, and until oxel_netSetCallback supplies one, oxel_netRecv
// answers OXEL_ERR_NET_CALLBACK.
OXEL_STATUS_T oxel_netOpen(OXEL_NET_CHAN_T** ppChanHandle, OXEL_NET_ADDR_T* pAddr, OXEL_NET_TYPE_T type,
                           OXEL_NET_CB_T callback)
{
    if (oxel_netInitFlag.load() != OXEL_TRUE) {
        return OXEL_ERR_NET_OPEN;
    }
    if (ppChanHandle == nullptr || pAddr == nullptr) {
        return OXEL_ERR_PARAM;
    }
    // TCP channels only come from listeners.
    if (type == OXEL_NET_TCP) {
        return OXEL_ERR_PARAM;
    }
    OXEL_NET_CHAN_T* pChan = slotFindFree();
    if (pChan == nullptr) {
        oxel_lmLog(OXEL_ID_NET, 160, 160, 0, 0, OXEL_LOG_SEV_ERROR, "Could not find free OXEL channel");
        oxel_lmLogFinish();
        oxel_lmLog(OXEL_ID_NET, 162, 162, 0, 0, OXEL_LOG_SEV_ERROR, "no free channel found");
        oxel_lmLogFinish();
        return OXEL_ERR_ALLOC;
    }
    // Takes the address of pData because the driver may put its own handle there. The slot is not
    // marked used yet, so after a failure it is still free for the next open.
    const OXEL_STATUS_T res = oxel_targetNetOpen(&pChan->pData, type, pAddr);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_NET, 163, 163, 0, 0, OXEL_LOG_SEV_ERROR, "opening channel failed");
        oxel_lmLogFinish();
        return res;
    }
    pChan->pChanSendDir = nullptr;
    pChan->pChanApplDir = nullptr;
    pChan->send = nullptr;
    pChan->close = nullptr;
    // A listener is recorded as OXEL_NET_TCP, while the driver has already received the listener
    // type in the call above. oxel_netClose looks at the stored type and therefore keeps a
    // listener's slot reserved; an OXEL_NET_UDP_SERVER stays as it is and its slot is freed on
    // close.
    pChan->type.store((type == OXEL_NET_TCP_LISTENER) ? OXEL_NET_TCP : type);
    pChan->addr.localIp = pAddr->localIp;
    oxel_netChanLocalPortSet(pChan, pAddr->localPort);
    pChan->addr.remoteIp = pAddr->remoteIp;
    pChan->addr.remotePort = pAddr->remotePort;
    pChan->callback = callback;
    pChan->active.store(OXEL_FALSE);
    // Publishes the fields written above: oxel_netGetChanHandleTgt loads used with acquire before
    // it reads the slot. Set any earlier, a lookup could match a half-filled slot.
    pChan->used.store(OXEL_TRUE, std::memory_order_release);
    *ppChanHandle = pChan;
    return OXEL_OK;
}

// Stacks a new internal channel on the application side of pChanSendDir. The callback given here
// goes to the lower channel, so that data arriving there reaches the tunnel code. With a null
// ppChanHandle no slot is taken and only that callback is set.
OXEL_STATUS_T oxel_netOpenTunnel(OXEL_NET_CHAN_T** ppChanHandle, OXEL_NET_CHAN_T* pChanSendDir, OXEL_NET_CB_T callback,
                                 OXEL_NET_SEND_FUNC_T send, OXEL_NET_CLOSE_FUNC_T close)
{
    if (oxel_netInitFlag.load() != OXEL_TRUE) {
        return OXEL_ERR_NET_OPEN;
    }
    if (callback == nullptr) {
        oxel_lmLog(OXEL_ID_NET, 164, 164, 0, 0, OXEL_LOG_SEV_ERROR, "No callback is given");
        oxel_lmLogFinish();
        return OXEL_ERR_NET_OPEN;
    }
    if (pChanSendDir == nullptr) {
        return OXEL_ERR_PARAM;
    }
    if (ppChanHandle != nullptr) {
        OXEL_NET_CHAN_T* pChan = slotFindFree();
        if (pChan == nullptr) {
            oxel_lmLog(OXEL_ID_NET, 165, 165, 0, 0, OXEL_LOG_SEV_ERROR, "no free channel found");
            oxel_lmLogFinish();
            return OXEL_ERR_NET_OPEN;
        }
        pChan->type.store(OXEL_NET_INTERNAL);
        pChan->pData = nullptr;
        // Left empty so that oxel_netSetCallback will accept the user's callback later; until then
        // oxel_netRecvTunnel refuses to deliver to this channel.
        pChan->callback = nullptr;
        pChan->pChanApplDir = nullptr;
        pChan->pChanSendDir = pChanSendDir;
        // Completes the link in both directions: sends and activations follow the one, events such
        // as CLOSING the other. The lower channel has room for one link upwards, so a second
        // tunnel on it would take the place of the first.
        pChanSendDir->pChanApplDir = pChan;
        pChan->send = send;
        pChan->close = close;
        pChan->active.store(OXEL_FALSE);
        pChan->used.store(OXEL_TRUE, std::memory_order_release);
        *ppChanHandle = pChan;
    }
    // Overwrites an existing callback, without the check that oxel_netSetCallback makes. It comes
    // after the slot search, so a full table leaves the lower channel unchanged.
    pChanSendDir->callback = callback;
    return OXEL_OK;
}

// Walks from the given channel down to the first socket channel, marks the tunnels it passes as
// active and returns the driver's result for the socket. For tunnel T on socket channel S, T
// becomes active first, then S, and then the driver is called with S's handle.
OXEL_STATUS_T oxel_netActivate(OXEL_NET_CHAN_T* pChanHandle)
{
    if (oxel_netInitFlag.load() != OXEL_TRUE) {
        return OXEL_ERR_NET_ACTIVATE;
    }
    for (OXEL_NET_CHAN_T* p = pChanHandle; p != nullptr; p = p->pChanSendDir) {
        if (p->used.load() != OXEL_TRUE) {
            oxel_lmLog(OXEL_ID_NET, 174, 174, 0, 0, OXEL_LOG_SEV_ERROR, "Given channel isn't reserved.");
            oxel_lmLogFinish();
            return OXEL_ERR_NET_ACTIVATE;
        }
        if (!isSocketChan(p)) {
            p->active.store(OXEL_TRUE);
            continue;
        }
        // Marked before the socket joins the poll set, so a datagram that the
        // very next poll finds is not refused as "not ready"; withdrawn again
        // when the activation fails.
        p->active.store(OXEL_TRUE);
        const OXEL_STATUS_T res = oxel_targetNetActivate(p->pData);
        if (OXEL_RES_ERR(res)) {
            p->active.store(OXEL_FALSE);
        }
        return res;
    }
    // Reached with a null handle, or when the chain ends without a socket channel.
    oxel_lmLog(OXEL_ID_NET, 175, 175, 0, 0, OXEL_LOG_SEV_ERROR, "Invalid Channel given, no target channel found");
    oxel_lmLogFinish();
    return OXEL_ERR_PARAM;
}

OXEL_STATUS_T oxel_netSetOption(OXEL_NET_CHAN_T* pChanHandle, OXEL_NET_OPTION_T option, void* pValue)
{
    if (oxel_netInitFlag.load() != OXEL_TRUE) {
        return OXEL_ERR_NET_OPTION;
    }
    if (pChanHandle == nullptr || pChanHandle->used.load() != OXEL_TRUE) {
        oxel_lmLog(OXEL_ID_NET, 184, 184, 0, 0, OXEL_LOG_SEV_ERROR, "setting option on inactive channel isn't possible");
        oxel_lmLogFinish();
        return OXEL_ERR_NET_SEND;
    }
    for (OXEL_NET_CHAN_T* p = pChanHandle; p != nullptr; p = p->pChanSendDir) {
        // The given channel itself only has to be reserved, so options can be set between open and
        // activation. Channels below it must be active: a socket channel that was just opened
        // accepts an option directly, but the same call through a tunnel on top of it is refused.
        if (p != pChanHandle && p->active.load() != OXEL_TRUE) {
            oxel_lmLog(OXEL_ID_NET, 186, 186, 0, 0, OXEL_LOG_SEV_ERROR,
                       "setting option on inactive channel isn't possible");
            oxel_lmLogFinish();
            return OXEL_ERR_NET_SEND;
        }
        if (isSocketChan(p)) {
            return oxel_targetNetOptSet(p->pData, p->type.load(), option, pValue);
        }
    }
    oxel_lmLog(OXEL_ID_NET, 185, 185, 0, 0, OXEL_LOG_SEV_ERROR, "Invalid Channel given, no target channel found");
    oxel_lmLogFinish();
    return OXEL_ERR_PARAM;
}

// Walks down until a socket channel passes the buffer to the driver or a tunnel's own send
// function takes over. For a tunnel T without a send function on socket channel S, T is tested for
// active, then S, and then S's handle and address go to the driver.
OXEL_STATUS_T oxel_netSend(OXEL_NET_CHAN_T* pChanHandle, OXEL_BUFFER_T* pBuf)
{
    if (oxel_netInitFlag.load() != OXEL_TRUE) {
        return OXEL_ERR_NET_SEND;
    }
    if (pChanHandle == nullptr) {
        oxel_lmLog(OXEL_ID_NET, 178, 178, 0, 0, OXEL_LOG_SEV_ERROR, "Could not send. Channel is disabled");
        oxel_lmLogFinish();
        return OXEL_ERR_NET_SEND_CHAN_DISABLED;
    }
    if (pBuf == nullptr) {
        return OXEL_ERR_PARAM;
    }
    if (pChanHandle->active.load() != OXEL_TRUE) {
        oxel_lmLog(OXEL_ID_NET, 179, 179, 0, 0, OXEL_LOG_SEV_ERROR, "Could not send. Channel is disabled");
        oxel_lmLogFinish();
        return OXEL_ERR_NET_SEND_CHAN_DISABLED;
    }
    OXEL_NET_CHAN_T* p = pChanHandle;
    for (;;) {
        if (isSocketChan(p)) {
            // Send functions belong to tunnels and oxel_netOpen clears the field, so one found on
            // a socket channel means that the slot's contents do not fit together.
            if (p->send != nullptr) {
                oxel_lmLog(OXEL_ID_NET, 182, 182, 0, 0, OXEL_LOG_SEV_ERROR, "Internal error in sending function");
                oxel_lmLogFinish();
                return OXEL_ERROR;
            }
            // The address comes from the slot, where oxel_netRecv stores the sender of the latest
            // data. A reply sent from inside the receive callback therefore carries that sender's
            // address.
            return oxel_targetNetSend(p->pData, p->type.load(), &p->addr, pBuf);
        }
        if (p->send != nullptr) {
            // The tunnel's function receives the channel beneath the tunnel, so it can pass its
            // processed buffer on through oxel_netSend, which then tests that channel's state.
            return p->send(p->pChanSendDir, pBuf);
        }
        OXEL_NET_CHAN_T* pNext = p->pChanSendDir;
        if (pNext == nullptr) {
            oxel_lmLog(OXEL_ID_NET, 180, 180, 0, 0, OXEL_LOG_SEV_ERROR, "Could not send. Channel is disabled");
            oxel_lmLogFinish();
            return OXEL_ERR_NET_SEND_CHAN_DISABLED;
        }
        // Tested before stepping down, so at the top of each pass p is a channel that was found
        // active.
        if (pNext->active.load() != OXEL_TRUE) {
            oxel_lmLog(OXEL_ID_NET, 181, 181, 0, 0, OXEL_LOG_SEV_ERROR, "Could not send. Channel is disabled");
            oxel_lmLogFinish();
            return OXEL_ERR_NET_SEND_CHAN_DISABLED;
        }
        p = pNext;
    }
}

// Copies the whole address, local part included. On a channel that hears several senders, the
// remote part is that of the latest one, as oxel_netRecv overwrites it with each report that
// brings an address.
OXEL_STATUS_T oxel_netGetRemoteAddr(OXEL_NET_CHAN_T* pChanHandle, OXEL_NET_ADDR_T* pAddr)
{
    if (oxel_netInitFlag.load() != OXEL_TRUE) {
        return OXEL_ERR_NET_ADDRESS;
    }
    if (pAddr == nullptr) {
        return OXEL_ERR_PARAM;
    }
    // oxel_netOpenTunnel stores no address in a tunnel's slot, so the socket channel below answers
    // for it.
    OXEL_NET_CHAN_T* p = pChanHandle;
    while (p != nullptr && !isSocketChan(p)) {
        p = p->pChanSendDir;
    }
    if (p == nullptr) {
        oxel_lmLog(OXEL_ID_NET, 176, 176, 0, 0, OXEL_LOG_SEV_ERROR, "Could not find target handle to given channel");
        oxel_lmLogFinish();
        return OXEL_ERR_NET_ADDRESS;
    }
    if (p->active.load() != OXEL_TRUE) {
        oxel_lmLog(OXEL_ID_NET, 177, 177, 0, 0, OXEL_LOG_SEV_ERROR, "given channel isn't ready");
        oxel_lmLogFinish();
        return OXEL_ERR_NET_ADDRESS;
    }
    *pAddr = p->addr;
    return OXEL_OK;
}

// Closes the given channel and those below it, not the tunnels above, so a stack has to be closed
// from its top channel. It raises no CLOSING event itself, unlike oxel_netCloseTgt.
OXEL_STATUS_T oxel_netClose(OXEL_NET_CHAN_T* pChanHandle)
{
    // A used channel whose activation failed may be closed too: its socket
    // is open. The driver closes a socket once only, so a channel closed
    // before never closes a descriptor that another socket reuses.
    if (oxel_netInitFlag.load() != OXEL_TRUE || pChanHandle == nullptr || pChanHandle->used.load() != OXEL_TRUE) {
        return OXEL_ERR_NET_CLOSE;
    }
    OXEL_STATUS_T res = OXEL_OK;
    for (OXEL_NET_CHAN_T* p = pChanHandle; p != nullptr;) {
        // The next link and the type are read before anything is closed, because the close
        // function gets the slot and may change it, while the walk still needs both values.
        OXEL_NET_CHAN_T* pNext = p->pChanSendDir;
        const OXEL_NET_TYPE_T type = p->type.load();
        if (isSocketChan(p) && p->pData != nullptr) {
            // Out of the poll set before the descriptor is released.
            (void)oxel_targetNetDeactivate(p->pData);
            res = oxel_targetNetClose(p->pData, type);
        }
        if (p->close != nullptr) {
            // An error does not end the walk, so the channels further down are closed as well.
            res = p->close(p);
        }
        p->active.store(OXEL_FALSE);
        // A TCP slot stays reserved. oxel_netOpenTgt finds its channel among used slots only, so a
        // listener's slot that was freed here could not take another connection.
        if (type != OXEL_NET_TCP) {
            slotFree(p);
        }
        p = pNext;
    }
    return res;
}

OXEL_STATUS_T oxel_netSetCallback(OXEL_NET_CHAN_T* pChanHandle, OXEL_NET_CB_T callback)
{
    if (oxel_netInitFlag.load() != OXEL_TRUE) {
        return OXEL_ERR_NET_CALLBACK;
    }
    if (pChanHandle == nullptr || pChanHandle->used.load() != OXEL_TRUE) {
        oxel_lmLog(OXEL_ID_NET, 187, 187, 0, 0, OXEL_LOG_SEV_ERROR,
                   "setting callback on unallocated channel isn't possible");
        oxel_lmLogFinish();
        return OXEL_ERR_NET_CALLBACK;
    }
    // A callback can be set once per reservation. On a channel that carries a tunnel this also
    // protects the callback that oxel_netOpenTunnel stored there, without which the tunnel would
    // get no more data.
    if (pChanHandle->callback != nullptr) {
        oxel_lmLog(OXEL_ID_NET, 188, 188, 0, 0, OXEL_LOG_SEV_ERROR, "callback function already set on channel");
        oxel_lmLogFinish();
        return OXEL_ERR_NET_CALLBACK;
    }
    pChanHandle->callback = callback;
    return OXEL_OK;
}

// Lets tunnel code deliver data to the next receiver. The caller names the receiving channel
// itself, so no lookup by driver handle is needed.
OXEL_STATUS_T oxel_netRecvTunnel(OXEL_NET_CHAN_T* pChanHandle, OXEL_BUFFER_T* pBuf)
{
    if (oxel_netInitFlag.load() != OXEL_TRUE) {
        oxel_lmLog(OXEL_ID_NET, 192, 192, 0, 0, OXEL_LOG_SEV_ERROR, "not initialized");
        oxel_lmLogFinish();
        return OXEL_ERR_NOT_INITIALIZED;
    }
    if (pChanHandle == nullptr) {
        oxel_lmLog(OXEL_ID_NET, 193, 193, 0, 0, OXEL_LOG_SEV_INFO, "recieve function called wihour channel.");
        oxel_lmLogFinish();
        return OXEL_ERR_PARAM;
    }
    if (pChanHandle->callback == nullptr) {
        oxel_lmLog(OXEL_ID_NET, 194, 194, 0, 0, OXEL_LOG_SEV_ERROR, "no callback function registered");
        oxel_lmLogFinish();
        return OXEL_ERR_NET_CALLBACK;
    }
    pChanHandle->callback(OXEL_NET_CB_NEW_DATA, pChanHandle, pBuf);
    return OXEL_OK;
}

// Compares the contents of the handles and not their addresses, so the driver may pass a copy.
// pTgtHandle must point to at least oxel_netTgtHandleSize readable bytes, and equal handles must
// agree in every byte, padding included. The first match in table order wins.
OXEL_STATUS_T oxel_netGetChanHandleTgt(void* pTgtHandle, OXEL_NET_CHAN_T** ppChanHandle)
{
    if (pTgtHandle == nullptr || ppChanHandle == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    for (OXEL_NET_CHAN_T& chan : oxel_netChans) {
        // slotFree leaves pData and the bytes behind it alone, so testing used first keeps an old
        // handle in a free slot from matching.
        if (chan.used.load(std::memory_order_acquire) != OXEL_TRUE || chan.pData == nullptr) {
            continue;
        }
        if (std::memcmp(chan.pData, pTgtHandle, oxel_netTgtHandleSize) == 0) {
            *ppChanHandle = &chan;
            return OXEL_OK;
        }
    }
    return OXEL_ERR_OUT_OF_RANGE;
}

// Entry point for data reported by the driver. All error returns come before the callback, so on
// an error the buffer has not been passed to the application.
OXEL_STATUS_T oxel_netRecv(void* pTgtHandle, OXEL_NET_ADDR_T* pAddr, OXEL_BUFFER_T* pBuf)
{
    if (oxel_netInitFlag.load() != OXEL_TRUE) {
        oxel_lmLog(OXEL_ID_NET, 189, 189, 0, 0, OXEL_LOG_SEV_ERROR, "not initialized");
        oxel_lmLogFinish();
        return OXEL_ERR_NOT_INITIALIZED;
    }
    OXEL_NET_CHAN_T* pChan = nullptr;
    const OXEL_STATUS_T res = oxel_netGetChanHandleTgt(pTgtHandle, &pChan);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    if (pChan->active.load() != OXEL_TRUE) {
        oxel_lmLog(OXEL_ID_NET, 190, 190, 0, 0, OXEL_LOG_SEV_ERROR, "channel isn't ready yet");
        oxel_lmLogFinish();
        return OXEL_ERR_WRONG_STATE;
    }
    // Stored before the callback runs, so the callback can query the sender with
    // oxel_netGetRemoteAddr or answer at once. A null address keeps the remote address stored
    // earlier.
    if (pAddr != nullptr) {
        pChan->addr.remoteIp = pAddr->remoteIp;
        pChan->addr.remotePort = pAddr->remotePort;
    }
    if (pChan->callback == nullptr) {
        oxel_lmLog(OXEL_ID_NET, 191, 191, 0, 0, OXEL_LOG_SEV_ERROR, "no callback function registered");
        oxel_lmLogFinish();
        return OXEL_ERR_NET_CALLBACK;
    }
    pChan->callback(OXEL_NET_CB_NEW_DATA, pChan, pBuf);
    return OXEL_OK;
}

// Puts a channel into service from the driver's side: the slot is found by its handle, takes over
// the given type and peer, and is then announced along the whole chain above it.
OXEL_STATUS_T oxel_netOpenTgt(void* pTargetHandle, OXEL_NET_TYPE_T type, OXEL_NET_ADDR_T* pAddr)
{
    if (oxel_netInitFlag.load() != OXEL_TRUE) {
        return OXEL_ERR_NET_OPEN;
    }
    if (pTargetHandle == nullptr) {
        oxel_lmLog(OXEL_ID_NET, 166, 166, 0, 0, OXEL_LOG_SEV_ERROR, "Chanel handle is not valid");
        oxel_lmLogFinish();
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_NET_CHAN_T* pChan = nullptr;
    if (OXEL_RES_ERR(oxel_netGetChanHandleTgt(pTargetHandle, &pChan))) {
        oxel_lmLog(OXEL_ID_NET, 167, 167, 0, 0, OXEL_LOG_SEV_ERROR, "Could not find channel for target handle");
        oxel_lmLogFinish();
        return OXEL_ERR_NOT_FOUND;
    }
    if (pAddr != nullptr) {
        pChan->addr.remoteIp = pAddr->remoteIp;
        pChan->addr.remotePort = pAddr->remotePort;
    }
    pChan->type.store(type);
    // Goes from the socket upwards, and each channel is active before its own callback runs. With
    // tunnel T on socket channel S, S's callback can already send on S, while T is marked active
    // only after that callback returns.
    for (OXEL_NET_CHAN_T* p = pChan; p != nullptr; p = p->pChanApplDir) {
        p->used.store(OXEL_TRUE, std::memory_order_release);
        p->active.store(OXEL_TRUE);
        if (p->callback != nullptr) {
            p->callback(OXEL_NET_CB_NEW_SOCKET, p, nullptr);
        }
    }
    return OXEL_OK;
}

// Requires the type OXEL_NET_TCP_CLIENT and changes it, so a repeated report for the same
// connection fails the test and CONNECTED is not raised twice. Only the given channel's callback
// is called, with no walk up the chain.
OXEL_STATUS_T oxel_netConnectedTgt(OXEL_NET_CHAN_T* pChanHandle)
{
    if (oxel_netInitFlag.load() != OXEL_TRUE || pChanHandle == nullptr || pChanHandle->used.load() != OXEL_TRUE ||
        pChanHandle->active.load() != OXEL_TRUE || pChanHandle->type.load() != OXEL_NET_TCP_CLIENT) {
        return OXEL_ERR_NET_CLOSE;
    }
    // Changed before the callback, because oxel_netSend passes the stored type to the driver and
    // the callback may send straight away.
    pChanHandle->type.store(OXEL_NET_TCP);
    if (pChanHandle->callback != nullptr) {
        pChanHandle->callback(OXEL_NET_CB_CONNECTED, pChanHandle, nullptr);
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_netCloseTgt(void* pTargetHandle)
{
    if (oxel_netInitFlag.load() != OXEL_TRUE) {
        return OXEL_ERR_NET_CLOSE;
    }
    OXEL_NET_CHAN_T* pChan = nullptr;
    OXEL_STATUS_T res = oxel_netGetChanHandleTgt(pTargetHandle, &pChan);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_NET, 168, 168, 0, 0, OXEL_LOG_SEV_ERROR, "Could not find net Channel to given target channel");
        oxel_lmLogFinish();
        return res;
    }
    // The channel was closed earlier or never activated. Stopping here keeps a repeated report
    // from raising CLOSING a second time.
    if (pChan->used.load() != OXEL_TRUE || pChan->active.load() != OXEL_TRUE) {
        return OXEL_ERR_NET_CLOSE;
    }
    // Out of the poll set first: a closed descriptor left in it would make
    // every later poll fail.
    res = oxel_targetNetDeactivate(pChan->pData);
    // Logged, but the close below still goes ahead so that the socket is released.
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_NET, 170, 170, 0, 0, OXEL_LOG_SEV_ERROR, "Could not deactivate target channel handle.");
        oxel_lmLogFinish();
    }
    const OXEL_STATUS_T resClose = oxel_targetNetClose(pChan->pData, pChan->type.load());
    if (OXEL_RES_ERR(resClose)) {
        oxel_lmLog(OXEL_ID_NET, 169, 169, 0, 0, OXEL_LOG_SEV_ERROR, "Could not close target channel handle");
        oxel_lmLogFinish();
        // The earlier error has priority: if both steps fail, the caller gets the one from the
        // deactivation, and if only the close fails, it gets that one.
        if (OXEL_RES_OK(res)) {
            res = resClose;
        }
    }
    // The application hears of it while the channels are still active: the
    // walk stops at an inactive one.
    (void)applDirEvent(pChan, OXEL_NET_CB_CLOSING, nullptr);
    // A second walk, made once the callbacks have run. The used flag stays set, so the application
    // can still pass its handle to oxel_netClose.
    for (OXEL_NET_CHAN_T* p = pChan; p != nullptr; p = p->pChanApplDir) {
        p->active.store(OXEL_FALSE);
    }
    return res;
}

// Reopens the socket of each reserved socket channel in place, so the application keeps its
// channel pointers. A failure does not stop the loop; one failed channel is enough to make the
// result OXEL_ERR_NET_REOPEN.
OXEL_STATUS_T oxel_netReopen(void)
{
    if (oxel_netInitFlag.load() != OXEL_TRUE) {
        return OXEL_ERR_NET_REOPEN;
    }
    OXEL_STATUS_T result = OXEL_OK;
    for (uint32_t i = 0; i < OXEL_CONFIG_NET_CHAN_MAX; i++) {
        OXEL_NET_CHAN_T* pChan = &oxel_netChans[i];
        if (pChan->used.load() != OXEL_TRUE || !isSocketChan(pChan) || pChan->pData == nullptr) {
            continue;
        }
        // Remembered so that a channel that was opened but not yet activated does not become
        // active through the reopen.
        const OXEL_BOOL_T wasActive = pChan->active.load();
        OXEL_STATUS_T res = oxel_targetNetReopen(pChan->pData, pChan->type.load(), &pChan->addr);
        if (OXEL_RES_ERR(res)) {
            // CLOSING first: the walk up stops at a channel already inactive.
            if (OXEL_RES_ERR(applDirEvent(pChan, OXEL_NET_CB_CLOSING, nullptr))) {
                oxel_lmLog(OXEL_ID_NET, 171, 171, 0, 0, OXEL_LOG_SEV_WARNING,
                           "Could not close channel after failed reopen call");
                oxel_lmLogFinish();
            }
            pChan->active.store(OXEL_FALSE);
            pChan->pData = nullptr;
            slotFree(pChan);
            oxel_lmLog(OXEL_ID_NET, 172, 172, 4, 0, OXEL_LOG_SEV_ERROR, "failed to reopen channel: $1");
            oxel_lmLogParamUINT32(i);
            oxel_lmLogFinish();
            result = OXEL_ERR_NET_REOPEN;
            continue;
        }
        if (wasActive == OXEL_TRUE) {
            res = oxel_targetNetActivate(pChan->pData);
            if (OXEL_RES_ERR(res)) {
                // Unlike after a failed reopen, the slot stays reserved here, so the owner may try
                // oxel_netActivate again or close the channel.
                pChan->active.store(OXEL_FALSE);
                oxel_lmLog(OXEL_ID_NET, 173, 173, 0, 0, OXEL_LOG_SEV_ERROR, "Could not reactivate reopened channel");
                oxel_lmLogFinish();
                result = OXEL_ERR_NET_REOPEN;
            }
        }
    }
    return result;
}

OXEL_STATUS_T oxel_netAsciiToIp(const char* pStr, uint32_t strLen, uint32_t* pNetAddr)
{
    if (pStr == nullptr || pNetAddr == nullptr) {
        return OXEL_ERROR;
    }
    uint32_t octets[4] = {0, 0, 0, 0};
    uint32_t idx = 0;
    uint32_t val = 0;
    // Ends at strLen or at a terminator, whichever comes first, so the text need not be terminated
    // within strLen.
    for (uint32_t i = 0; i < strLen && pStr[i] != '\0'; i++) {
        const char c = pStr[i];
        if (c >= '0' && c <= '9') {
            // Checked on every digit, so a long run of digits cannot wrap
            // the accumulator back below the limit.
            val = val * 10 + static_cast<uint32_t>(c - '0');
            // val is at most 255 before a digit is added, so the sum stays at or below 2559. The
            // text "256" runs through 2, 25 and 256 and is refused at its last digit.
            if (val > 255) {
                return OXEL_ERROR;
            }
        } else if (c == '.') {
            // Allows three dots at most, which keeps idx within the array for the store after the
            // loop.
            if (idx >= 3) {
                return OXEL_ERROR;
            }
            octets[idx++] = val;
            val = 0;
        } else {
            return OXEL_ERROR;
        }
    }
    // No dot follows the last octet, so the loop has not stored it yet.
    octets[idx] = val;
    *pNetAddr = OXEL_NET_IPV4(octets[0], octets[1], octets[2], octets[3]);
    return OXEL_OK;
}

uint32_t oxel_netIpToAscii(uint32_t netAddr, char* pBuf, uint32_t bufLen)
{
    if (pBuf == nullptr || bufLen == 0) {
        return 0;
    }
    const int n = std::snprintf(pBuf, bufLen, "%u.%u.%u.%u", static_cast<unsigned>((netAddr >> 24) & 0xff),
                                static_cast<unsigned>((netAddr >> 16) & 0xff),
                                static_cast<unsigned>((netAddr >> 8) & 0xff), static_cast<unsigned>(netAddr & 0xff));
    if (n < 0) {
        pBuf[0] = '\0';
        return 0;
    }
    // snprintf reports what it would have written; a short buffer holds less.
    return (static_cast<uint32_t>(n) < bufLen) ? static_cast<uint32_t>(n) : bufLen - 1;
}

// Does not test oxel_netInitFlag, so the driver has to cope with commands that come before
// initialisation or after shutdown.
OXEL_STATUS_T oxel_netCmd(OXEL_NET_CMD_T cmd, OXEL_BOOL_T wrFlag, void* pArg)
{
    return oxel_targetNetCmd(cmd, wrFlag, pArg);
}
