// Passes Ethernet frames between an adapter and protocol handlers, and link changes to callbacks.
// On receive, oxel_miEthRecv runs high-priority handlers at once and queues frames for low ones,
// which oxel_miEthLoop serves later from the main loop. On send, oxel_miEthSend queues a frame and
// prods the adapter, which pulls it with oxel_miEthSendFrameGet and reports back through
// oxel_miEthSendDone. Commands go through oxel_miEthCmd under one lock, first to the adapter's
// driver, then to the registered function table. oxel_miEthInit has to run first: it creates the
// locks, and it sets the flag that lets frames through as its last step.
#define OXEL_ID OXEL_ID_ETH
#include "oxel_includes.h"
#include "oxel_mi_eth.h"
#include "oxel_net.h"
#include "oxel_ma_eth.h"
#include "oxel_queue.h"
#include "oxel_inst.h"
#include "oxel_stat.h"
#include "oxel_timer.h"
#include "oxel_cm.h"
#include "oxel_wire.h"

#include <cstring>

// Lock order: mpLckPortState (port-state records and their callback lists)
// before gpLckEthAcc (commands, handler registration) and before the
// configuration variables' lock (the link variables); gpLckEthAcc before
// buffer locks, before queue locks. A transmit queue's lock is held only
// across the test for room and the append, never while a buffer is
// released. No lock of this module is held while a port-state callback
// runs: the poll and a registration collect the change under the lock,
// release it, then call, so a callback may take any lock (a stack's, in
// the order of its own) and send or register.

namespace {

// Behind a VLAN tag's TPID (read as the EtherType): its control information.
constexpr size_t VLAN_TCI_LEN = VLAN_TAG_LEN - sizeof(uint16_t);

// Gate for the frame path: stored last in oxel_miEthInit and cleared in oxel_miEthShutdown. While
// it is not OXEL_TRUE, received frames are ignored and frames to send are given back as failed.
std::atomic<OXEL_BOOL_T> gEthInitFlag{OXEL_FALSE};
OXEL_LOCK_T* gEthSendLock = nullptr;  // created, not taken
OXEL_LOCK_T* gpLckEthAcc = nullptr;
// Bits a port argument may carry once it has an OXEL_ETH_PORT_MASK bit. Filled in by
// oxel_miEthInit and tested in oxel_miEthCmdTable.
uint32_t mValidPortMask = 0;

// Address and port stored by oxel_miEthCfgMacAddrImpl. They are copied to the adapter at open, and
// the address also answers a MAC address command while no instance exists.
OXEL_MA_ETH_CFG_T mCfg;
OXEL_BOOL_T mFlgCfgSet = OXEL_FALSE;

// A send that fails on every frame (an interface that is gone) must not
// flood the log: its line comes at most this often. Each frame is counted in
// IfOutDiscards, and the driver's own line says how many failed.
constexpr OXEL_TIMESTAMP_T OXEL_ETH_SEND_FAIL_LOG_MS = 5000;
// Earliest time for the next log line. It starts at 0, so the first failed send is logged at once.
std::atomic<OXEL_TIMESTAMP_T> mTsSendFailLog{0};

// Port state: written by the poll and read by a registration under
// mpLckPortState; the callbacks see a copy taken under it.
OXEL_LOCK_T* mpLckPortState = nullptr;
// Last values seen per port, plus the head of that port's callback list. The poll compares against
// these, so a callback hears of differences and not of every pass.
OXEL_ETH_PORT_STATE_T mPortState[OXEL_TARGET_ETH_PORT_COUNT];
// Looked up once by oxel_miEthCmVarsInit. A missing variable is noticed only when a value is first
// stored in it.
OXEL_CM_VAR_T* mpVarLink = nullptr;
OXEL_CM_VAR_T* mpVarDuplex = nullptr;
OXEL_CM_VAR_T* mpVarSpeed = nullptr;

// Replaces one port's field of a link variable; the read and the write are
// one step under the variables' lock.
void cmFieldSet(OXEL_CM_VAR_T* pVar, uint32_t shift, uint32_t mask, uint32_t val)
{
    // Only a field whose four bits fit into the 32-bit variable is written. With four-bit fields,
    // port 7 has shift 28 and 28 + 3 = 31 passes, while port 8 has shift 32 and is left out. The
    // test also keeps the shifts below within the width of the type.
    if (shift + 3 > 31) {
        return;
    }
    oxel_cmLockVarEntry(nullptr);
    uint32_t cur = 0;
    OXEL_CM_GETVAR_UINT32(pVar, cur);
    // Clears the port's field, then puts in the new value cut to the mask, so the other ports'
    // bits survive. With cur 0x21, shift 4, mask 0xF and val 3, clearing gives 0x01 and the result
    // is 0x31.
    cur = (cur & ~(mask << shift)) | ((val & mask) << shift);
    OXEL_CM_SETVAR_UINT32(pVar, cur);
    oxel_cmUnlockVarEntry(nullptr);
}

OXEL_STAGE_HANDLER_T mStageInit;
OXEL_STAGE_HANDLER_T mStageShutdown;
OXEL_STAGE_HANDLER_T mStageOpen;

// Software counters: rows in this order, slot 0 port 0, slot 1 other ports.
// Added to by the receive, transmit and sending threads, read by statistics
// readers: every access is atomic, so no reader sees a torn 64-bit value.
enum CntRow : uint32_t { CNT_IN_OCTETS, CNT_OUT_OCTETS, CNT_IN_DISCARDS, CNT_OUT_DISCARDS, CNT_IN_ERRORS, CNT_OUT_ERRORS };
// One counter for both slots: pVal points to two 64-bit values, while pStat holds only the handle
// of the port 0 registration. flgUse turns true after both slots are registered.
struct OXEL_ETH_STAT_T {
    uint32_t id;
    OXEL_BOOL_T flgUse;
    OXEL_STAT_T* pStat;
    uint64_t* pVal;
};
// Indexed with CntRow by count(), so the rows must stay in the order of that enumeration.
OXEL_ETH_STAT_T mStat[] = {
    {OXEL_STAT_ID_ETH_IFINOCTETS, OXEL_FALSE, nullptr, nullptr},
    {OXEL_STAT_ID_ETH_IFOUTOCTETS, OXEL_FALSE, nullptr, nullptr},
    {OXEL_STAT_ID_ETH_IFINDISCARDS, OXEL_FALSE, nullptr, nullptr},
    {OXEL_STAT_ID_ETH_IFOUTDISCARDS, OXEL_FALSE, nullptr, nullptr},
    {OXEL_STAT_ID_ETH_IFINERRORS, OXEL_FALSE, nullptr, nullptr},
    {OXEL_STAT_ID_ETH_IFOUTERRORS, OXEL_FALSE, nullptr, nullptr},
};

// Does nothing for a row that is not registered, which is the case before start-up has got there
// and when a driver provides the counter. Relaxed order is enough because a counter's value guards
// no other data.
void count(CntRow row, uint32_t port, uint64_t n)
{
    OXEL_ETH_STAT_T& s = mStat[row];
    if (s.flgUse == OXEL_TRUE && s.pVal != nullptr) {
        std::atomic_ref<uint64_t>(s.pVal[(port == 0) ? 0 : 1]).fetch_add(n, std::memory_order_relaxed);
    }
}

OXEL_MI_ETH_T* miById(uint32_t id)
{
    OXEL_MI_ETH_T* pMi = nullptr;
    if (OXEL_RES_ERR(oxel_instGetById(reinterpret_cast<OXEL_INSTANCE_T**>(&pMi), OXEL_ID_ETH, id))) {
        return nullptr;
    }
    return pMi;
}

// An adapter callback without an adapter falls back to instance 0. An adapter not yet linked by
// oxel_miEthMaReg can yield nullptr, so callers test the result.
OXEL_MI_ETH_T* miOfAdapter(OXEL_MA_ETH_T* pMa)
{
    return (pMa != nullptr) ? pMa->pMiInst : miById(0);
}

// The handler that oxel_miEthRecv chose by destination address, or nullptr when the EtherType
// decides.
OXEL_ETH_BUF_HANDLER_T* recordedHandler(const OXEL_BUFFER_T* pBuf)
{
    return static_cast<OXEL_ETH_BUF_HANDLER_T*>(pBuf->pEthBufHdlr);
}

// The answer can be out of date once the lock is released. That is enough for its use here, which
// is to decide whether to prod the adapter again.
bool queueHasFrames(OXEL_QUEUE_T* pQueue)
{
    if (pQueue == nullptr) {
        return false;
    }
    OXEL_LOCK_GUARD_T guard(pQueue->pMutex);
    return oxel_queueIsEmpty(pQueue) != OXEL_TRUE;
}

bool queueFull(OXEL_QUEUE_T* pQueue)
{
    OXEL_LOCK_GUARD_T guard(pQueue->pMutex);
    return oxel_queueIsFull(pQueue) == OXEL_TRUE;
}

// Several threads send (main loop, timer, receive): the test for room and
// the append are one step under the queue's lock, because the queue itself
// accepts a buffer beyond its capacity.
OXEL_STATUS_T queueAddBounded(OXEL_QUEUE_T* pQueue, OXEL_BUFFER_T* pBuf)
{
    OXEL_LOCK_GUARD_T guard(pQueue->pMutex);
    if (oxel_queueIsFull(pQueue) == OXEL_TRUE) {
        return OXEL_ERR_QUEUE_FULL;
    }
    return oxel_queueAddElem(pQueue, pBuf);
}

// Returns the first record with exactly this EtherType. Unlike the walk over the high list in
// oxel_miEthRecv, it has no special case for OXEL_ETH_ETHERTYPE_ANY. Both the receive path and the
// main loop use it, so a frame is queued by the same rule by which it is later delivered.
OXEL_ETH_BUF_HANDLER_T* lowHandlerFor(OXEL_MI_ETH_T* pMi, uint16_t etherType)
{
    for (OXEL_ETH_BUF_HANDLER_T* p = pMi->pHandlerLow.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (p->type.etherType == etherType) {
            return p;
        }
    }
    return nullptr;
}

// Common end of a frame's transmission, whether it was sent, refused or failed. It counts and logs
// a failure, drops the transmit state, lets the buffer go and keeps the adapter working. pMi may
// be nullptr, in which case there is no queue to look at.
void sendDoneInternal(OXEL_MI_ETH_T* pMi, OXEL_BUFFER_T** ppBuf, OXEL_BOOL_T doneFlag)
{
    if (ppBuf == nullptr || *ppBuf == nullptr) {
        return;
    }
    OXEL_BUFFER_T* pBuf = *ppBuf;
    if (doneFlag != OXEL_TRUE) {
        count(CNT_OUT_DISCARDS, pBuf->netPort, 1);
        // The test and the next time are one step: of threads failing at
        // once, one logs.
        const OXEL_TIMESTAMP_T now = oxel_timerTsGet();
        // After a failure logged at 12000 the next due time is 17000, so failures up to 16999 stay
        // silent. When the exchange fails, due is reloaded with the stored value; if another
        // thread has just moved it ahead, now is smaller and the loop ends without a line.
        OXEL_TIMESTAMP_T due = mTsSendFailLog.load();
        while (now >= due) {
            if (mTsSendFailLog.compare_exchange_weak(due, now + OXEL_ETH_SEND_FAIL_LOG_MS)) {
                oxel_lmLog(OXEL_ID_ETH, 117, 117, 0, 0, OXEL_LOG_SEV_WARNING, "failed to send Ethernet frame");
                oxel_lmLogFinish();
                break;
            }
        }
    }
    // One step: a keeper closing meanwhile clears NO_RELEASE and releases
    // too, and the buffer must reach its pool exactly once.
    (void)oxel_queueFlagsClrRelease(ppBuf, OXEL_QUEUE_FLG_TX);
    // Frames may have been queued while this one was under way, so the adapter is prodded again as
    // long as either queue holds some. The same happens when oxel_miEthSend gives up on a frame
    // because its queue is full.
    if (pMi != nullptr && (queueHasFrames(pMi->pEthTxHighQueue) || queueHasFrames(pMi->pEthTxLowQueue))) {
        (void)oxel_maEthSend(pMi->pMaEth);
    }
}

// Registers each counter twice, for port 0 and for the host port, with the address of its slot as
// private data. oxel_miEthStatGet and oxel_miEthStatReset find the value through that address.
OXEL_STATUS_T countersRegister(void)
{
    for (OXEL_ETH_STAT_T& row : mStat) {
        // Both slots must be free. The first row found taken ends the whole registration with
        // success, and the rows after it are not tried.
        if (oxel_statIsUnused(OXEL_ID_ETH, 0, row.id) != OXEL_OK_AVAILABLE ||
            oxel_statIsUnused(OXEL_ID_ETH, OXEL_ETH_PORT_HOST, row.id) != OXEL_OK_AVAILABLE) {
            // A driver provides the counters.
            return OXEL_OK;
        }
        OXEL_STATUS_T res = oxel_memCalloc(&row.pVal, 2 * sizeof(uint64_t));
        if (OXEL_RES_ERR(res)) {
            oxel_lmLog(OXEL_ID_ETH, 111, 111, 0, 0, OXEL_LOG_SEV_ERROR, "failed to allocate statistics values");
            oxel_lmLogFinish();
            return res;
        }
        res = oxel_statNew(&row.pStat, OXEL_ID_ETH, 0, row.id, OXEL_TRUE, oxel_miEthStatGet, oxel_miEthStatReset,
                           &row.pVal[0]);
        if (OXEL_RES_OK(res)) {
            res = oxel_statNew(nullptr, OXEL_ID_ETH, OXEL_ETH_PORT_HOST, row.id, OXEL_TRUE, oxel_miEthStatGet,
                               oxel_miEthStatReset, &row.pVal[1]);
        }
        if (OXEL_RES_ERR(res)) {
            oxel_lmLog(OXEL_ID_ETH, 112, 112, 0, 0, OXEL_LOG_SEV_ERROR, "failed to register statistics value");
            oxel_lmLogFinish();
            return res;
        }
        // Set only now, so count() leaves the row alone if one of the two registrations failed.
        row.flgUse = OXEL_TRUE;
        oxel_lmLog(OXEL_ID_ETH, 113, 113, 4, 0, OXEL_LOG_SEV_INFO, "internally providing statistics counter: $1");
        oxel_lmLogParamUINT32(row.id);
        oxel_lmLogFinish();
    }
    return OXEL_OK;
}

// Callback lists only grow, and an entry's link is written once, under
// mpLckPortState, when the next entry is appended. A walk that ends at the
// last entry seen under the lock reads no link written after it.
struct PORT_STATE_CALLS_T {
    OXEL_ETH_PORT_STATE_CB_T* pFirst;
    const OXEL_ETH_PORT_STATE_CB_T* pLast;
};

// Call with mpLckPortState held, because it follows links that a registration may be writing. An
// empty list gives two null pointers, and portStateCall then calls nobody.
PORT_STATE_CALLS_T portStateCalls(OXEL_ETH_PORT_STATE_CB_T* pFirst)
{
    const OXEL_ETH_PORT_STATE_CB_T* pLast = pFirst;
    while (pLast != nullptr && pLast->pNext != nullptr) {
        pLast = pLast->pNext;
    }
    return {pFirst, pLast};
}

// With no lock of this module held.
void portStateCall(const PORT_STATE_CALLS_T& calls, uint32_t port, uint32_t mask, OXEL_ETH_PORT_STATE_T* pState)
{
    // Stops at the last entry recorded under the lock. If the list was A, B and C is appended
    // during the calls, the walk ends at B; C gets the current state from its own registration.
    for (OXEL_ETH_PORT_STATE_CB_T* p = calls.pFirst; p != nullptr; p = (p == calls.pLast) ? nullptr : p->pNext) {
        p->pFunc(port, mask, pState);
    }
}

// The values the poll reads, in its order: getter, field of the port's
// record, change bit, and the link variable that follows it (if any).
struct PORT_VALUE_T {
    // The getters run commands, so they take gpLckEthAcc while the poll holds mpLckPortState. This
    // is one reason for the lock order given at the top.
    OXEL_STATUS_T (*pGet)(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t* pVal);
    uint32_t OXEL_ETH_PORT_STATE_T::*pField;
    uint32_t bitChg;
    void (*pCmSet)(uint32_t port, uint32_t val);
};
// Adding a value here is enough to have it polled, stored and reported. The link variable is
// written inside the poll, before the callbacks run, so a callback already finds the new value
// there.
const PORT_VALUE_T kPortValues[] = {
    {oxel_miEthLinkStateGet, &OXEL_ETH_PORT_STATE_T::stateLink, OXEL_ETH_PORT_STATE_LINK, oxel_miEthCmLinkStateSet},
    {oxel_miEthLinkDuplexGet, &OXEL_ETH_PORT_STATE_T::modeDuplex, OXEL_ETH_PORT_STATE_DUPLEX, oxel_miEthCmDuplexSet},
    {oxel_miEthLinkSpeedGet, &OXEL_ETH_PORT_STATE_T::speed, OXEL_ETH_PORT_STATE_SPEED, oxel_miEthCmSpeedSet},
    {oxel_miEthAutonegGet, &OXEL_ETH_PORT_STATE_T::stateAutoNeg, OXEL_ETH_PORT_STATE_AUTONEG, nullptr},
    {oxel_miEthAutonegProgressGet, &OXEL_ETH_PORT_STATE_T::stateAutoNegProgress,
     OXEL_ETH_PORT_STATE_AUTONEG_PROGRESS, nullptr},
};

// Reads the port's link values and stores what changed; returns the change
// mask. A failed read leaves its value and bit alone.
uint32_t portStatePoll(OXEL_MI_ETH_T* pMiInst, uint32_t port, OXEL_ETH_PORT_STATE_T& state)
{
    uint32_t mask = 0;
    for (const PORT_VALUE_T& v : kPortValues) {
        uint32_t val = 0;
        // A value equal to the stored one sets no bit and does not touch the link variable. If the
        // link state and the speed changed but the duplex mode did not, the mask holds the LINK
        // and SPEED bits only.
        if (OXEL_RES_OK(v.pGet(pMiInst, port, &val)) && val != state.*v.pField) {
            mask |= v.bitChg;
            state.*v.pField = val;
            if (v.pCmSet != nullptr) {
                v.pCmSet(port, val);
            }
        }
    }
    return mask;
}

// Commands that carry no value.
bool cmdWithoutValue(uint32_t cmd)
{
    switch (cmd) {
    case 3: case 15: case 16: case 20: case 25: case 27: case 28: case 29: case 30: case 63:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Start-up

OXEL_STATUS_T oxel_ethInitPre(void)
{
    return oxel_miEthReg();
}

OXEL_STATUS_T oxel_miEthReg(void)
{
    OXEL_STATUS_T res = oxel_mainStageReg(OXEL_STAGE_ETH_PRE, &mStageInit, OXEL_STAGE_INIT, oxel_miEthInit);
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_ETH_PRE, &mStageShutdown, OXEL_STAGE_SHUTDOWN, oxel_miEthShutdown);
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_ETH_PRE, &mStageOpen, OXEL_STAGE_INIT, oxel_miEthOpenReg);
    }
    (void)oxel_ethRegCmVars();
    // Only the stage registrations decide the result; the outcome of registering the configuration
    // variables is dropped.
    return res;
}

OXEL_STATUS_T oxel_miEthInit(void)
{
    OXEL_STATUS_T res = oxel_lockCreate(OXEL_LOCK_BINARY, &gEthSendLock, 0, 1, OXEL_ID_ETH_SEND);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_ETH, 109, 109, 0, 0, OXEL_LOG_SEV_ERROR, "failed to create Ethernet send lock");
        oxel_lmLogFinish();
        return res;
    }
    res = oxel_lockCreate(OXEL_LOCK_BINARY, &gpLckEthAcc, 0, 1, OXEL_ID_ETH_SEND);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_ETH, 110, 110, 0, 0, OXEL_LOG_SEV_ERROR, "failed to create Ethernet access lock");
        oxel_lmLogFinish();
        return res;
    }
    // Each adapter known by now is initialised. The single results are dropped, so one failing
    // adapter does not keep the others or the module from starting.
    OXEL_INSTANCE_LIST_T* pList = nullptr;
    if (OXEL_RES_OK(oxel_instListGetByType(&pList, OXEL_ID_MA_ETH))) {
        OXEL_INSTANCE_T* pInst = nullptr;
        OXEL_INSTANCE_FOREACH(pList, pInst) {
            (void)oxel_maEthInit(reinterpret_cast<OXEL_MA_ETH_T*>(pInst));
        }
    }
    res = oxel_mainLoopReg(oxel_miEthLoop);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // The mask and host bits are always valid, and each existing port adds its own bit. With two
    // ports the loop contributes 1 | 2 = 3.
    mValidPortMask = OXEL_ETH_PORT_MASK | OXEL_ETH_PORT_HOST;
    for (uint32_t port = 0; port < OXEL_TARGET_ETH_PORT_COUNT; port++) {
        mValidPortMask |= 1u << port;
    }
    // Created once and then kept. Until it exists, the port-state poll returns at once and a
    // callback registration gets OXEL_ERR_NOT_INITIALIZED.
    if (mpLckPortState == nullptr) {
        res = oxel_lockCreate(OXEL_LOCK_BINARY, &mpLckPortState, 0, 1, OXEL_ID_ETH);
        if (OXEL_RES_ERR(res)) {
            return res;
        }
    }
    for (OXEL_ETH_PORT_STATE_T& state : mPortState) {
        state = OXEL_ETH_PORT_STATE_T{};
    }
    res = oxel_miEthCmVarsInit();
    if (OXEL_RES_OK(res)) {
        res = countersRegister();
    }
    // Last step: frames are let in only when locks, variables and counters are all in place. Any
    // earlier failure leaves the flag as it was.
    if (OXEL_RES_OK(res)) {
        gEthInitFlag.store(OXEL_TRUE);
    }
    return res;
}

OXEL_STATUS_T oxel_miEthOpenReg(void)
{
    return oxel_miEthOpen(0, 0);
}

// Creates the instance with its queues, links it to the adapter, hands over the address and opens
// the adapter, then registers the three frame callbacks.
OXEL_STATUS_T oxel_miEthOpen(uint32_t idMi, uint32_t idMa)
{
    OXEL_INSTANCE_LIST_T* pList = nullptr;
    OXEL_STATUS_T res = oxel_instListNew(&pList, OXEL_ID_ETH);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // An instance that already exists is left as it is, with its queues, adapter and address, and
    // the call counts as a success.
    if (miById(idMi) != nullptr) {
        return OXEL_OK;
    }
    OXEL_MI_ETH_T* pMi = nullptr;
    res = oxel_instNew(reinterpret_cast<OXEL_INSTANCE_T**>(&pMi), sizeof(OXEL_MI_ETH_T), OXEL_ID_ETH, idMi,
                       "Ethernet Instance");
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    res = oxel_queueInit(&pMi->pEthRxLowQueue, OXEL_ETH_RX_LOW_QUEUE_NUM, 0, 0);
    if (OXEL_RES_OK(res)) {
        res = oxel_queueInit(&pMi->pEthTxLowQueue, OXEL_ETH_TX_LOW_QUEUE_NUM, 0, 0);
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_queueInit(&pMi->pEthTxHighQueue, OXEL_ETH_TX_HIGH_QUEUE_NUM, 0, 0);
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_miEthMaReg(idMa, pMi);
    }
    // Without an adapter there is nothing to open. An earlier error is passed on; otherwise the
    // caller learns that none was found.
    OXEL_MA_ETH_T* pMa = pMi->pMaEth;
    if (pMa == nullptr) {
        return OXEL_RES_ERR(res) ? res : OXEL_ERR_NOT_FOUND;
    }
    // The configured address counts only if oxel_miEthCfgMacAddrImpl has run before this point;
    // otherwise the default address is used.
    std::memcpy(pMa->cfg.macAddr, (mFlgCfgSet == OXEL_TRUE) ? mCfg.macAddr : OXEL_ETH_MAC_ADDR, MAC_ADDR_LEN);
    pMa->cfg.port = mCfg.port;
    (void)oxel_maEthOpen(pMa);
    // The result of opening the adapter is not kept, so the callbacks are registered either way.
    // The structure is filled step by step, and the second argument tells which callback each call
    // is about.
    OXEL_MA_ETH_CB_T cb{};
    cb.recv = oxel_miEthRecv;
    OXEL_STATUS_T resCb = oxel_maEthCbReg(pMa, OXEL_MA_ETH_RECV, cb);
    cb.sendFrameGet = oxel_miEthSendFrameGet;
    if (OXEL_RES_OK(resCb)) {
        resCb = oxel_maEthCbReg(pMa, OXEL_MA_ETH_SEND_FRAME_GET, cb);
    }
    cb.sendDone = oxel_miEthSendDone;
    if (OXEL_RES_OK(resCb)) {
        resCb = oxel_maEthCbReg(pMa, OXEL_MA_ETH_SEND_DONE, cb);
    }
    return OXEL_RES_ERR(res) ? res : resCb;
}

OXEL_STATUS_T oxel_miEthMaReg(uint32_t idMa, OXEL_MI_ETH_T* pMiEthHdl)
{
    if (pMiEthHdl == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_MA_ETH_T* pMa = nullptr;
    const OXEL_STATUS_T res = oxel_maEthGetById(&pMa, idMa);
    if (OXEL_RES_OK(res) && pMa != nullptr) {
        // Links both ways: sending finds the adapter through pMaEth, and the adapter's callbacks
        // find the instance through pMiInst. Registering another instance on the same adapter
        // redirects its callbacks to that one.
        pMiEthHdl->pMaEth = pMa;
        pMa->pMiInst = pMiEthHdl;
    }
    return res;
}

OXEL_STATUS_T oxel_miEthShutdown(void)
{
    // Only closes the gate. Queues, locks, handlers and the adapter stay as they are; from here
    // on, oxel_miEthSend releases what it is given and returns OXEL_ERR_FRAME_SEND_FAILED.
    gEthInitFlag.store(OXEL_FALSE);
    oxel_lmLog(OXEL_ID_ETH, 114, 114, 0, 0, OXEL_LOG_SEV_INFO, "Ethernet shutdown");
    oxel_lmLogFinish();
    return OXEL_OK;
}

// ---------------------------------------------------------------------------
// Protocol handlers

OXEL_STATUS_T oxel_miEthProtoAddPos(OXEL_MI_ETH_T* pMiEthHdl, OXEL_BOOL_T highPrio, uint16_t etherType,
                                    const OXEL_ETH_MAC_ADDR_T* pAddrMac, OXEL_ETH_BUF_FUNC_T pFunc,
                                    OXEL_BOOL_T beforeSame)
{
    if (pFunc == nullptr) {
        oxel_lmLog(OXEL_ID_ETH, 118, 118, 0, 0, OXEL_LOG_SEV_ERROR, "handler function not set");
        oxel_lmLogFinish();
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_MI_ETH_T* pMi = pMiEthHdl;
    // Without an instance the handler goes to instance 0, so that one must have been opened
    // before.
    if (pMi == nullptr) {
        const OXEL_STATUS_T res = oxel_instGetById(reinterpret_cast<OXEL_INSTANCE_T**>(&pMi), OXEL_ID_ETH, 0);
        if (OXEL_RES_ERR(res)) {
            return res;
        }
    }
    // The first registration opens the raw socket. A handler of a driver
    // that cannot open it would never see a frame: the registration fails,
    // and the caller's start with it. A driver without one has none to open.
    OXEL_STATUS_T res = oxel_miEthCmd(pMi, OXEL_ETH_CMD_RAW_INIT, OXEL_FALSE, OXEL_ETH_PORT_HOST, nullptr);
    // The command is issued on every registration, not just the first. Before oxel_miEthInit has
    // created the access lock it returns OXEL_ERR_NOT_INITIALIZED, which is not tolerated here, so
    // handlers cannot be registered that early.
    if (OXEL_RES_ERR(res) && res != OXEL_ERR_UNSUPPORTED) {
        return res;
    }
    OXEL_ETH_BUF_HANDLER_T* pHdl = nullptr;
    uint8_t* pMac = nullptr;
    res = oxel_memCalloc(&pHdl, sizeof(OXEL_ETH_BUF_HANDLER_T));
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_ETH, 119, 119, 0, 0, OXEL_LOG_SEV_ERROR, "failed to allocate protocol handler");
        oxel_lmLogFinish();
    } else if (pAddrMac != nullptr) {
        res = oxel_memCalloc(&pMac, MAC_ADDR_LEN);
        if (OXEL_RES_ERR(res)) {
            oxel_lmLog(OXEL_ID_ETH, 120, 120, 0, 0, OXEL_LOG_SEV_ERROR,
                       "failed to allocate MAC address in protocol handler");
            oxel_lmLogFinish();
        }
    }
    if (OXEL_RES_ERR(res)) {
        (void)oxel_memFree(pHdl);
        (void)oxel_memFree(pMac);
        return res;
    }
    const bool isMac = (pAddrMac != nullptr);
    // With an address the record matches on the destination address alone and etherType is
    // ignored. The address is copied, so the caller's memory need not outlive the call.
    if (isMac) {
        std::memcpy(pMac, *pAddrMac, MAC_ADDR_LEN);
        pHdl->type.pAddrMac = pMac;
    } else {
        pHdl->type.etherType = etherType;
    }
    pHdl->pFunc = pFunc;
    // One of four lists, chosen by key kind and priority. The choice also fixes the thread: high
    // handlers run inside oxel_miEthRecv, low ones in the main loop.
    std::atomic<OXEL_ETH_BUF_HANDLER_T*>* pHead =
        isMac ? ((highPrio == OXEL_TRUE) ? &pMi->pHandlerMacHigh : &pMi->pHandlerMacLow)
              : ((highPrio == OXEL_TRUE) ? &pMi->pHandlerHigh : &pMi->pHandlerLow);

    // Before the new one: records with a smaller key, and with an equal key
    // unless beforeSame puts it in front of those.
    auto goesBefore = [&](const OXEL_ETH_BUF_HANDLER_T* pOld) {
        // Keeps each list in ascending key order. In a list 0x0800, 0x8892, 0x88CC, a new 0x8892
        // goes behind the old one, or in front of it with beforeSame. That decides who is asked
        // first, and in the low lists who gets the frame at all, since the first match is taken
        // there.
        const int cmp = isMac ? std::memcmp(pOld->type.pAddrMac, pMac, MAC_ADDR_LEN)
                              : static_cast<int>(pOld->type.etherType) - static_cast<int>(etherType);
        return cmp < 0 || (cmp == 0 && beforeSame != OXEL_TRUE);
    };
    // Registrations from different threads must not interleave their walks.
    OXEL_LOCK_T* pLock = gpLckEthAcc;
    if (pLock != nullptr) {
        oxel_lockGet(pLock, OXEL_LOCK_INFINITE);
    }
    // pLink is the address of the link to change, either the head or some record's pNext, so
    // inserting at the front needs no special case.
    std::atomic<OXEL_ETH_BUF_HANDLER_T*>* pLink = pHead;
    for (OXEL_ETH_BUF_HANDLER_T* pOld = pLink->load(std::memory_order_acquire); pOld != nullptr && goesBefore(pOld);
         pOld = pLink->load(std::memory_order_acquire)) {
        pLink = &pOld->pNext;
    }
    // The new record must be complete and point to its successor before it becomes reachable.
    // Frames are dispatched without a lock, and the release store below pairs with their acquire
    // loads, so a walk sees the list either without the record or with all of it.
    pHdl->pNext.store(pLink->load(std::memory_order_relaxed), std::memory_order_relaxed);
    pLink->store(pHdl, std::memory_order_release);
    if (pLock != nullptr) {
        oxel_lockPut(pLock);
    }
    return OXEL_OK;
}

// ---------------------------------------------------------------------------
// Frame path

void oxel_miEthRecv(OXEL_MA_ETH_T* pMaEthHdl, uint32_t portIdx, OXEL_BUFFER_T** ppBuf)
{
    // Until start-up is done, and after shutdown, the frame is ignored without being counted. As
    // on the other early returns below, *ppBuf is unchanged and the caller still has its buffer.
    if (gEthInitFlag.load(std::memory_order_acquire) != OXEL_TRUE) {
        return;
    }
    OXEL_MI_ETH_T* pMi = miOfAdapter(pMaEthHdl);
    if (pMi == nullptr || ppBuf == nullptr || *ppBuf == nullptr) {
        return;
    }
    if (portIdx != 0 && portIdx != OXEL_ETH_PORT_HOST) {
        oxel_lmLog(OXEL_ID_ETH, 115, 115, 4, 0, OXEL_LOG_SEV_ERROR, "port index out of range: $1");
        oxel_lmLogParamUINT32(portIdx);
        oxel_lmLogFinish();
        return;
    }
    OXEL_BUFFER_T* pBuf = *ppBuf;
    const uint32_t len = pBuf->dataLen;
    // Counted before the frame is checked, so the octets of a malformed frame are included and the
    // frame also appears as an input error.
    count(CNT_IN_OCTETS, portIdx, len);
    // A received frame is untrusted: no header field is read that it does
    // not really contain.
    if (len < OXEL_ETH_NOVLAN_DATA_OFFSET || len > pBuf->bufSize || pBuf->ptrData == nullptr) {
        count(CNT_IN_ERRORS, portIdx, 1);
        return;
    }
    pBuf->netPort = portIdx;
    // Both addresses and the EtherType lie inside the length checked above.
    OXEL_WIRE_READER_T frame(pBuf->ptrData, len);
    const uint8_t* pDst = frame.bytes(MAC_ADDR_LEN).data();
    frame.skip(MAC_ADDR_LEN);

    // High address handlers see the frame before anything behind the addresses is parsed. The
    // first one to return success ends the processing. One that returns an error must leave the
    // buffer usable, because the following handlers and the queue go on with the same pBuf.
    for (OXEL_ETH_BUF_HANDLER_T* p = pMi->pHandlerMacHigh.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (std::memcmp(p->type.pAddrMac, OXEL_ETH_MAC_ADDR_ANY, MAC_ADDR_LEN) == 0 ||
            std::memcmp(p->type.pAddrMac, pDst, MAC_ADDR_LEN) == 0) {
            if (OXEL_RES_OK(p->pFunc(ppBuf))) {
                return;
            }
        }
    }

    // Only the first record with exactly this destination address is noted. It is not called here;
    // the frame goes to the queue and the main loop calls the handler.
    OXEL_ETH_BUF_HANDLER_T* pMacLow = nullptr;
    for (OXEL_ETH_BUF_HANDLER_T* p = pMi->pHandlerMacLow.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (std::memcmp(p->type.pAddrMac, pDst, MAC_ADDR_LEN) == 0) {
            pMacLow = p;
            break;
        }
    }
    // Stored even when it is nullptr. Buffers are reused, and the main loop prefers a recorded
    // handler, so one left over from an earlier frame would get this frame.
    pBuf->pEthBufHdlr = pMacLow;

    // A frame claimed by address skips this whole block: its EtherType is not read and no
    // EtherType handler is asked.
    if (pMacLow == nullptr) {
        uint16_t etherType = frame.be16();
        // For a tagged frame the real EtherType follows the tag. The length check above covers
        // only an untagged header, so a tagged frame that ends inside its tag is caught by
        // frame.ok() and counted as an error.
        if (etherType == OXEL_ETH_ETHERTYPE_VLAN) {
            frame.skip(VLAN_TCI_LEN);
            etherType = frame.be16();
            if (!frame.ok()) {
                count(CNT_IN_ERRORS, portIdx, 1);
                return;
            }
            oxel_queueFlagsSet(pBuf, OXEL_QUEUE_FLG_VLAN);
        } else {
            oxel_queueFlagsClr(pBuf, OXEL_QUEUE_FLG_VLAN);
        }
        pBuf->etherType = etherType;

        // Runs on the receiving thread, in key order. A handler that returns an error passes the
        // frame on to the next match and finally to the low handlers.
        for (OXEL_ETH_BUF_HANDLER_T* p = pMi->pHandlerHigh.load(std::memory_order_acquire); p != nullptr;
             p = p->pNext.load(std::memory_order_acquire)) {
            if (p->type.etherType == OXEL_ETH_ETHERTYPE_ANY || p->type.etherType == etherType) {
                if (OXEL_RES_OK(p->pFunc(ppBuf))) {
                    return;
                }
            }
        }
        // Only frames a low handler will take may occupy one of the few
        // queue slots, so unrelated traffic cannot crowd out DCP or alarms.
        if (lowHandlerFor(pMi, etherType) == nullptr) {
            return;
        }
    }

    OXEL_QUEUE_T* pQueue = pMi->pEthRxLowQueue;
    // The receive thread is the queue's only producer: room seen here cannot vanish.
    if (pQueue == nullptr || queueFull(pQueue)) {
        count(CNT_IN_DISCARDS, portIdx, 1);
        return;
    }
    // The replacement is fetched before the frame is queued. If no buffer can be had, the frame is
    // dropped and the receiver keeps its old buffer, so it still has one for the next frame.
    OXEL_BUFFER_T* pFresh = nullptr;
    if (OXEL_RES_ERR(oxel_ethGetNetBuf(&pFresh)) || pFresh == nullptr) {
        count(CNT_IN_DISCARDS, portIdx, 1);
        return;
    }
    *ppBuf = pFresh;
    // The receiver already holds the fresh buffer, so nobody else would return this one if
    // queueing failed; it is therefore released here.
    if (OXEL_RES_ERR(oxel_queueAddElem(pQueue, pBuf))) {
        count(CNT_IN_DISCARDS, portIdx, 1);
        (void)oxel_queueReleaseBuf(&pBuf);
    }
}

void oxel_miEthLoop(void)
{
    // The network channels' socket poll comes first in every pass.
    oxel_netLoop();
    OXEL_INSTANCE_LIST_T* pList = nullptr;
    if (OXEL_RES_ERR(oxel_instListGetByType(&pList, OXEL_ID_ETH))) {
        return;
    }
    OXEL_INSTANCE_T* pInst = nullptr;
    OXEL_INSTANCE_FOREACH(pList, pInst) {
        OXEL_MI_ETH_T* pMi = reinterpret_cast<OXEL_MI_ETH_T*>(pInst);
        // Runs on each pass and before the queued frames, so port-state callbacks are called from
        // the main loop, ahead of the frames waiting in this pass.
        oxel_miEthPortStateUpdate(pMi);
        if (pMi->pEthRxLowQueue == nullptr) {
            continue;
        }
        OXEL_BUFFER_T* pBuf = nullptr;
        // Empties the queue in one go, including frames that arrive meanwhile.
        while (OXEL_RES_OK(oxel_queueGetElem(pMi->pEthRxLowQueue, &pBuf)) && pBuf != nullptr) {
            OXEL_ETH_BUF_HANDLER_T* pHdl = recordedHandler(pBuf);
            if (pHdl == nullptr) {
                pHdl = lowHandlerFor(pMi, pBuf->etherType);
            }
            // A handler that returns success has taken over the buffer. After an error, or without
            // a handler, it is released here, unless the handler has already cleared the pointer.
            if (pHdl == nullptr || OXEL_RES_ERR(pHdl->pFunc(&pBuf))) {
                if (pBuf != nullptr) {
                    (void)oxel_queueReleaseBuf(&pBuf);
                }
            }
            // A successful handler may leave the pointer set. Clearing it makes the next test see
            // only what the queue delivers.
            pBuf = nullptr;
        }
    }
}

// Queues a frame and prods the adapter. Except for a null buffer and one still in transmission, a
// failure up to the queueing ends in sendDoneInternal, which lets the buffer go, so the caller
// must not go on using it.
OXEL_STATUS_T oxel_miEthSend(OXEL_MI_ETH_T* pMiEthHdl, OXEL_NET_TX_TYPE_T type, void** ppBuf)
{
    if (ppBuf == nullptr || *ppBuf == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_BUFFER_T** ppFrame = reinterpret_cast<OXEL_BUFFER_T**>(ppBuf);
    OXEL_MI_ETH_T* pMi = pMiEthHdl;
    if (pMi == nullptr) {
        const OXEL_STATUS_T res = oxel_instGetById(reinterpret_cast<OXEL_INSTANCE_T**>(&pMi), OXEL_ID_ETH, 0);
        if (OXEL_RES_ERR(res)) {
            sendDoneInternal(nullptr, ppFrame, OXEL_FALSE);
            return res;
        }
    }
    OXEL_BUFFER_T* pBuf = *ppFrame;
    // The buffer still belongs to an earlier send, so it is neither released nor counted, and the
    // caller keeps its pointer.
    if (oxel_queueFlagsGet(pBuf, OXEL_QUEUE_FLG_TX) == OXEL_TRUE) {
        oxel_lmLog(OXEL_ID_ETH, 116, 116, 0, 0, OXEL_LOG_SEV_ERROR, "frame still in transmit state");
        oxel_lmLogFinish();
        return OXEL_ERR_FRAME_IN_TRANSMISSION;
    }
    // Counted before the frame is queued, so a frame refused further down appears in the octets
    // and also in the discards.
    count(CNT_OUT_OCTETS, pBuf->netPort, pBuf->dataLen);
    oxel_queueFlagsSet(pBuf, OXEL_QUEUE_FLG_TX);
    if (gEthInitFlag.load(std::memory_order_acquire) != OXEL_TRUE) {
        sendDoneInternal(pMi, ppFrame, OXEL_FALSE);
        return OXEL_ERR_FRAME_SEND_FAILED;
    }
    OXEL_ASSERT(oxel_queueFlagsGet((OXEL_BUFFER_T *) *ppBuf, OXEL_QUEUE_FLG_USED));
    // Only real-time frames use the high queue; every other type goes to the low one.
    OXEL_QUEUE_T* pQueue = (type == OXEL_NET_TX_RT) ? pMi->pEthTxHighQueue : pMi->pEthTxLowQueue;
    if (pQueue == nullptr || pMi->pMaEth == nullptr) {
        sendDoneInternal(pMi, ppFrame, OXEL_FALSE);
        return OXEL_ERR_NULL_POINTER;
    }
    const OXEL_STATUS_T resQueue = queueAddBounded(pQueue, pBuf);
    if (OXEL_RES_ERR(resQueue)) {
        sendDoneInternal(pMi, ppFrame, OXEL_FALSE);
        return resQueue;
    }
    // From here the interface owns the frame; the transmitter may already
    // have sent and released it.
    *ppFrame = nullptr;
    // An error from here does not give the frame back: it has been queued, and the caller's
    // pointer is already null.
    return oxel_maEthSend(pMi->pMaEth);
}

OXEL_STATUS_T oxel_miEthSendFrameGet(OXEL_MA_ETH_T* pMaEthHdl, OXEL_BUFFER_T** ppBuf)
{
    OXEL_MI_ETH_T* pMi = miOfAdapter(pMaEthHdl);
    if (pMi == nullptr || ppBuf == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    if (pMi->pEthTxHighQueue == nullptr) {
        return (pMi->pEthTxLowQueue != nullptr) ? oxel_queueGetElem(pMi->pEthTxLowQueue, ppBuf)
                                               : OXEL_ERR_QUEUE_EMPTY;
    }
    // The high queue's lock is held over both looks (lock order: high queue,
    // then low queue), so a real-time frame queued while the low queue is
    // being looked at is never passed over for a low one.
    OXEL_LOCK_GUARD_T guard(pMi->pEthTxHighQueue->pMutex);
    OXEL_STATUS_T res = oxel_queueGetElem(pMi->pEthTxHighQueue, ppBuf);
    // Strict priority: a low frame leaves only when the high queue yields none. With two high
    // frames and one low frame waiting, three calls deliver both high ones first.
    if (OXEL_RES_ERR(res) && pMi->pEthTxLowQueue != nullptr) {
        res = oxel_queueGetElem(pMi->pEthTxLowQueue, ppBuf);
    }
    return res;
}

void oxel_miEthSendDone(OXEL_MA_ETH_T* pMaEthHdl, OXEL_BUFFER_T** ppBuf, OXEL_BOOL_T doneFlag)
{
    sendDoneInternal(miOfAdapter(pMaEthHdl), ppBuf, doneFlag);
}

uint32_t oxel_miEthMtuGet(void)
{
    return OXEL_ETH_MTU_SIZE_DFL;
}

// ---------------------------------------------------------------------------
// Command entry

OXEL_STATUS_T oxel_miEthCmd(OXEL_MI_ETH_T* pMiInst, OXEL_ETH_CMD_T cmd, OXEL_BOOL_T wrFlag, uint32_t port,
                            void* pArg)
{
    OXEL_MI_ETH_T* pMi = (pMiInst != nullptr) ? pMiInst : miById(0);
    // Before the instance exists only the MAC address can be asked for, and the stored
    // configuration answers. Every other command is unsupported.
    if (pMi == nullptr) {
        if (cmd == OXEL_ETH_CMD_MAC_ADDR) {
            if (pArg == nullptr) {
                return OXEL_ERR_NULL_POINTER;
            }
            std::memcpy(pArg, mCfg.macAddr, MAC_ADDR_LEN);
            return OXEL_OK;
        }
        return OXEL_ERR_UNSUPPORTED;
    }
    if (pArg == nullptr && !cmdWithoutValue(cmd)) {
        oxel_lmLog(OXEL_ID_ETH, 121, 121, 0, 0, OXEL_LOG_SEV_ERROR, "NULL pointer argument not allowed");
        oxel_lmLogFinish();
        return OXEL_ERR_NULL_POINTER;
    }
    if (gpLckEthAcc == nullptr) {
        return OXEL_ERR_NOT_INITIALIZED;
    }
    // Held until the driver's function has returned, so commands from different threads run one
    // after the other.
    OXEL_LOCK_GUARD_T guard(gpLckEthAcc);
    return oxel_miEthCmdTable(pMi, cmd, pMi->pEthTableCmd.load(std::memory_order_acquire), wrFlag, port, pArg);
}

OXEL_STATUS_T oxel_miEthCmdTable(OXEL_MI_ETH_T* pMiInst, OXEL_ETH_CMD_T cmd, OXEL_ETH_FUNCTION_ENTRY_T* pTableFunc,
                                 OXEL_BOOL_T wrFlag, uint32_t port, void* pArg)
{
    // A port argument has two forms: with a mask bit it names a set of ports, and every bit must
    // be in mValidPortMask. Without one it must be 0 or the host port.
    if ((port & OXEL_ETH_PORT_MASK) != 0) {
        if ((port & ~mValidPortMask) != 0) {
            oxel_lmLog(OXEL_ID_ETH, 124, 124, 4, 0, OXEL_LOG_SEV_ERROR, "port argument $1 contains invalid bits");
            oxel_lmLogParamUINT32(port);
            oxel_lmLogFinish();
            return OXEL_ERR_PARAM;
        }
    } else if (port != 0 && port != OXEL_ETH_PORT_HOST) {
        oxel_lmLog(OXEL_ID_ETH, 123, 123, 4, 0, OXEL_LOG_SEV_ERROR, "invalid port argument $1");
        oxel_lmLogParamUINT32(port);
        oxel_lmLogFinish();
        return OXEL_ERR_PARAM;
    }
    // The adapter's driver comes first. Any answer but OXEL_ERR_UNSUPPORTED is final, errors
    // included, and the table is asked only when the driver does not know the command.
    const OXEL_STATUS_T resMa = oxel_maEthCmd(pMiInst->pMaEth, cmd, wrFlag, port, pArg);
    if (resMa != OXEL_ERR_UNSUPPORTED) {
        return resMa;
    }
    if (pTableFunc == nullptr) {
        oxel_logDbg("No Ethernet functions found in table.");
        return OXEL_ERR_UNSUPPORTED;
    }
    // The table has no length, so it must finish with a row whose cmd is at least
    // OXEL_ETH_CMD_END; otherwise the search would run past it.
    const OXEL_ETH_FUNCTION_ENTRY_T* pRow = pTableFunc;
    while (pRow->cmd < OXEL_ETH_CMD_END && pRow->cmd != cmd) {
        pRow++;
    }
    // The restrictions belong to the row that was found: one kind of row refuses the host bit, the
    // other refuses any bit besides the mask and host bits.
    if (pRow->cmd == cmd && cmd != OXEL_ETH_CMD_END) {
        if ((pRow->param & OXEL_ETH_CMD_PORT_EXT) != 0 && (port & OXEL_ETH_PORT_HOST) != 0) {
            oxel_lmLog(OXEL_ID_ETH, 126, 126, 4, 0, OXEL_LOG_SEV_ERROR, "command $1 only supports external ports");
            oxel_lmLogParamUINT32(cmd);
            oxel_lmLogFinish();
            return OXEL_ERR_UNSUPPORTED;
        }
        if ((pRow->param & OXEL_ETH_CMD_PORT_HOST) != 0 && (port & ~(OXEL_ETH_PORT_MASK | OXEL_ETH_PORT_HOST)) != 0) {
            oxel_lmLog(OXEL_ID_ETH, 128, 128, 4, 0, OXEL_LOG_SEV_ERROR, "command $1 only supports internal port");
            oxel_lmLogParamUINT32(cmd);
            oxel_lmLogFinish();
            return OXEL_ERR_UNSUPPORTED;
        }
    }
    // If the command was not found, pRow is the closing row. A function entered there is called
    // for every command the table lacks, while an empty one means unsupported.
    if (pRow->func == nullptr) {
        return OXEL_ERR_UNSUPPORTED;
    }
    OXEL_ETH_CMD_DATA_T data{};
    data.pIface = nullptr;
    data.cmd = cmd;
    data.flgSet = wrFlag;
    data.port = port;
    data.data.pArg = pArg;
    const OXEL_STATUS_T res = pRow->func(&data);
    // Reached only when a table function was called and declined. The number of queues then gets a
    // default value instead of an error.
    if (res == OXEL_ERR_UNSUPPORTED && cmd == OXEL_ETH_CMD_QUEUES_PER_PORT && pArg != nullptr) {
        *static_cast<uint32_t*>(pArg) = OXEL_ETH_DEFAULT_QUEUES_PER_PORT;
        return OXEL_OK;
    }
    return res;
}

OXEL_STATUS_T oxel_miEthTableReg(OXEL_MI_ETH_T* pMiEthHdl, OXEL_ETH_FUNCTION_ENTRY_T* pEthTableCmd)
{
    if (pMiEthHdl == nullptr || pEthTableCmd == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    // Only the pointer is stored, so the table must stay valid as long as commands can be issued.
    // The release pairs with the acquire load in oxel_miEthCmd, and a later call replaces the
    // earlier table.
    pMiEthHdl->pEthTableCmd.store(pEthTableCmd, std::memory_order_release);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_miEthPortsGet(OXEL_MI_ETH_T* pMiEthHdl, uint32_t* pPorts)
{
    UNUSEDARG(pMiEthHdl);
    if (pPorts == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    *pPorts = OXEL_TARGET_ETH_PORT_COUNT;
    return OXEL_OK;
}

// Looks at the registered table only. A command that just the adapter's driver knows is reported
// as unsupported here, although oxel_miEthCmd would carry it out.
OXEL_STATUS_T oxel_miEthCmdExist(OXEL_MI_ETH_T* pMiInst, OXEL_ETH_CMD_T cmd)
{
    OXEL_MI_ETH_T* pMi = (pMiInst != nullptr) ? pMiInst : miById(0);
    return oxel_miEthCmdExistTable(pMi, cmd, (pMi != nullptr) ? pMi->pEthTableCmd.load() : nullptr);
}

OXEL_STATUS_T oxel_miEthCmdExistTable(OXEL_MI_ETH_T* pMiInst, OXEL_ETH_CMD_T cmd,
                                      OXEL_ETH_FUNCTION_ENTRY_T* pTableFunc)
{
    UNUSEDARG(pMiInst);
    if (pTableFunc == nullptr) {
        oxel_lmLog(OXEL_ID_ETH, 129, 129, 0, 0, OXEL_LOG_SEV_ERROR, "No Ethernet functions registered.");
        oxel_lmLogFinish();
        return OXEL_ERROR;
    }
    // The closing row is never matched, so a command served only by its function counts as not
    // existing.
    for (const OXEL_ETH_FUNCTION_ENTRY_T* pRow = pTableFunc; pRow->cmd < OXEL_ETH_CMD_END; pRow++) {
        if (pRow->cmd == cmd) {
            return OXEL_OK;
        }
    }
    return OXEL_ERR_UNSUPPORTED;
}

// Fills in all but pIface, which keeps whatever value the caller's structure had.
void oxel_miEthCmdData(OXEL_ETH_CMD_DATA_T* pDataCmd, OXEL_ETH_CMD_T cmd, OXEL_BOOL_T flgSet, uint32_t port,
                       void* pArg)
{
    if (pDataCmd == nullptr) {
        return;
    }
    pDataCmd->cmd = cmd;
    pDataCmd->flgSet = flgSet;
    pDataCmd->port = port;
    pDataCmd->data.pArg = pArg;
}

// ---------------------------------------------------------------------------
// Getters and setters: a setter hands the driver the address of a copy.

OXEL_STATUS_T oxel_miEthLinkStateGet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t* pState)
{
    return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_LINK_STATE, OXEL_FALSE, port, pState);
}

OXEL_STATUS_T oxel_miEthPortStateGet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t* pState)
{
    return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_PORT_STATE, OXEL_FALSE, port, pState);
}

OXEL_STATUS_T oxel_miEthPortStateSet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t state)
{
    return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_PORT_STATE, OXEL_TRUE, port, &state);
}

OXEL_STATUS_T oxel_miEthMacAddrGet(OXEL_MI_ETH_T* pMiInst, uint32_t port, OXEL_ETH_MAC_ADDR_T* pMac)
{
    return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_MAC_ADDR, OXEL_FALSE, port, pMac);
}

OXEL_STATUS_T oxel_miEthMacAddrSet(OXEL_MI_ETH_T* pMiInst, uint32_t port, OXEL_ETH_MAC_ADDR_T* pMac)
{
    // A null address cannot be copied, so it is passed on and oxel_miEthCmd decides about it.
    if (pMac == nullptr) {
        return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_MAC_ADDR, OXEL_TRUE, port, nullptr);
    }
    OXEL_ETH_MAC_ADDR_T mac;
    std::memcpy(mac, *pMac, MAC_ADDR_LEN);
    return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_MAC_ADDR, OXEL_TRUE, port, &mac);
}

OXEL_STATUS_T oxel_miEthMacUniFlush(OXEL_MI_ETH_T* pMiInst, uint32_t port)
{
    return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_MAC_UNI_FLUSH, OXEL_FALSE, port, nullptr);
}

OXEL_STATUS_T oxel_miEthMacMultiFlush(OXEL_MI_ETH_T* pMiInst, uint32_t port)
{
    return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_MAC_MULTI_FLUSH, OXEL_FALSE, port, nullptr);
}

OXEL_STATUS_T oxel_miEthLinkSpeedGet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t* pSpeed)
{
    return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_SPEED, OXEL_FALSE, port, pSpeed);
}

OXEL_STATUS_T oxel_miEthLinkSpeedSet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t speed)
{
    return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_SPEED, OXEL_TRUE, port, &speed);
}

OXEL_STATUS_T oxel_miEthLinkDuplexGet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t* pDuplex)
{
    return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_DUPLEX, OXEL_FALSE, port, pDuplex);
}

OXEL_STATUS_T oxel_miEthLinkDuplexSet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t duplex)
{
    return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_DUPLEX, OXEL_TRUE, port, &duplex);
}

OXEL_STATUS_T oxel_miEthMdiModeGet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t* pModeMdi)
{
    return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_MDI_MODE, OXEL_FALSE, port, pModeMdi);
}

OXEL_STATUS_T oxel_miEthMdiModeSet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t modeMdi)
{
    return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_MDI_MODE, OXEL_TRUE, port, &modeMdi);
}

OXEL_STATUS_T oxel_miEthMdiStateGet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t* pStateMdi)
{
    return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_MDI_STATE, OXEL_FALSE, port, pStateMdi);
}

OXEL_STATUS_T oxel_miEthMdiStateSet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t stateMdi)
{
    // A manual state needs the manual mode; interfaces without it still take the state.
    (void)oxel_miEthMdiModeSet(pMiInst, port, OXEL_ETH_MDI_MODE_MANUAL);
    return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_MDI_STATE, OXEL_TRUE, port, &stateMdi);
}

OXEL_STATUS_T oxel_miEthAutonegGet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t* pAutoneg)
{
    return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_AUTONEG, OXEL_FALSE, port, pAutoneg);
}

OXEL_STATUS_T oxel_miEthAutonegSet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t autoneg)
{
    return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_AUTONEG, OXEL_TRUE, port, &autoneg);
}

OXEL_STATUS_T oxel_miEthAutonegProgressGet(OXEL_MI_ETH_T* pMiInst, uint32_t port, uint32_t* pAutoneg)
{
    return oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_AUTONEG_PROGRESS, OXEL_FALSE, port, pAutoneg);
}

// Only remembers the values; an adapter that is already open keeps its address. It therefore has
// to be called before oxel_miEthOpen to take effect.
OXEL_STATUS_T oxel_miEthCfgMacAddrImpl(uint32_t port, uint32_t idMa, OXEL_ETH_MAC_ADDR_T* pMac)
{
    UNUSEDARG(idMa);
    if (pMac == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    mCfg.port = port;
    std::memcpy(mCfg.macAddr, *pMac, MAC_ADDR_LEN);
    mFlgCfgSet = OXEL_TRUE;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_ethMacAddrGet(OXEL_ETH_PORT_T port, OXEL_ETH_MAC_ADDR_T* pMac)
{
    return oxel_miEthMacAddrGet(nullptr, port, pMac);
}

// ---------------------------------------------------------------------------
// Multicast: the driver's table entry carries the ports that want an address.

OXEL_STATUS_T oxel_miEthMcastAdd(OXEL_MI_ETH_T* pMiInst, OXEL_ETH_PORT_T port, OXEL_ETH_MAC_ADDR_T* pMac)
{
    if ((port & OXEL_ETH_PORT_MASK) == 0) {
        oxel_lmLog(OXEL_ID_ETH, 130, 130, 0, 0, OXEL_LOG_SEV_ERROR, "need a portmask to proceed");
        oxel_lmLogFinish();
        return OXEL_ERR_PARAM;
    }
    if (pMac == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    // Starts without ports. If the address has no entry yet and the read fails, the write below
    // creates one with just the requested ports.
    OXEL_ETH_MACTAB_ENTRY_T entry{pMac, 0, 0};
    (void)oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_MACTAB_GET, OXEL_FALSE, OXEL_ETH_PORT_HOST, &entry);
    // Ports are added to those already present: an entry for port bit 1 that gets port bit 2 ends
    // up with 3.
    entry.portmask |= port;
    const OXEL_STATUS_T res = oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_MACTAB_SET, OXEL_TRUE, OXEL_ETH_PORT_HOST, &entry);
    if (OXEL_RES_OK(res)) {
        oxel_lmLog(OXEL_ID_ETH, 26, 26, MAC_ADDR_LEN, 0, OXEL_LOG_SEV_INFO, "added multicast address: $1");
    } else {
        oxel_lmLog(OXEL_ID_ETH, 27, 27, MAC_ADDR_LEN, 0, OXEL_LOG_SEV_ERROR, "failed to add multicast address: $1");
    }
    oxel_lmLogParamMAC(*pMac);
    oxel_lmLogFinish();
    return res;
}

OXEL_STATUS_T oxel_miEthMcastDel(OXEL_MI_ETH_T* pMiInst, OXEL_ETH_PORT_T port, OXEL_ETH_MAC_ADDR_T* pMac)
{
    if (pMac == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_ETH_MACTAB_ENTRY_T entry{pMac, 0, 0};
    (void)oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_MACTAB_GET, OXEL_FALSE, OXEL_ETH_PORT_HOST, &entry);
    // Takes the given ports out and leaves the rest: port bits 3 without 1 give 2. port may
    // contain the mask bits too, which ~port would clear, so they are set again. When the last
    // port goes, the entry is still written, with no port bit left.
    entry.portmask = (entry.portmask & ~port) | OXEL_ETH_PORT_MASK;
    const OXEL_STATUS_T res = oxel_miEthCmd(pMiInst, OXEL_ETH_CMD_MACTAB_SET, OXEL_TRUE, OXEL_ETH_PORT_HOST, &entry);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    oxel_lmLog(OXEL_ID_ETH, 28, 28, MAC_ADDR_LEN, 0, OXEL_LOG_SEV_INFO, "removed multicast address: $1");
    oxel_lmLogParamMAC(*pMac);
    oxel_lmLogFinish();
    return res;
}

// ---------------------------------------------------------------------------
// Port state and link variables

OXEL_STATUS_T oxel_miEthPortStateCbReg(OXEL_MI_ETH_T* pMiInst, uint32_t id, OXEL_ETH_PORT_STATE_CB_FUNC_T pFunc)
{
    UNUSEDARG(pMiInst);
    // The table has one entry per port; anything else would write past it.
    if (id >= OXEL_TARGET_ETH_PORT_COUNT) {
        return OXEL_ERR_PARAM;
    }
    if (pFunc == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    if (mpLckPortState == nullptr) {
        return OXEL_ERR_NOT_INITIALIZED;
    }
    OXEL_ETH_PORT_STATE_CB_T* pCb = nullptr;
    const OXEL_STATUS_T res = oxel_memCalloc(&pCb, sizeof(OXEL_ETH_PORT_STATE_CB_T));
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    pCb->pFunc = pFunc;
    OXEL_ETH_PORT_STATE_T seen;
    {
        // Appending and copying are one step under the lock. A change the poll finds afterwards
        // reaches the new callback through the list, and one found before is already in the copy.
        OXEL_LOCK_GUARD_T guard(mpLckPortState);
        OXEL_ETH_PORT_STATE_T& state = mPortState[id];
        OXEL_LL_APPEND(state.pCb, pCb);
        seen = state;
    }
    // The new callback hears the current state at once, with every change bit set, so it need not
    // wait for the next change.
    pFunc(id, OXEL_ETH_PORT_STATE_ALL, &seen);
    return OXEL_OK;
}

// Handles one port at a time: reads and stores under the lock, then calls back without it. Later
// changes by the poll do not alter the copy that the callbacks see.
void oxel_miEthPortStateUpdate(OXEL_MI_ETH_T* pMiInst)
{
    if (mpLckPortState == nullptr) {
        return;
    }
    for (uint32_t port = 0; port < OXEL_TARGET_ETH_PORT_COUNT; port++) {
        uint32_t mask = 0;
        OXEL_ETH_PORT_STATE_T seen;
        PORT_STATE_CALLS_T calls{};
        {
            OXEL_LOCK_GUARD_T guard(mpLckPortState);
            OXEL_ETH_PORT_STATE_T& state = mPortState[port];
            mask = portStatePoll(pMiInst, port, state);
            seen = state;
            calls = portStateCalls(state.pCb);
        }
        if (mask == 0) {
            continue;
        }
        oxel_logDbg("state change on port: %u, state: 0x%x", port, mask);
        portStateCall(calls, port, mask, &seen);
    }
}

OXEL_STATUS_T oxel_miEthCmVarsInit(void)
{
    OXEL_CM_VAR_T* pVarCnt = nullptr;
    (void)oxel_cmGetVarById(OXEL_ID_ETH, ETH_CM_VAR_LINK, &mpVarLink);
    (void)oxel_cmGetVarById(OXEL_ID_ETH, ETH_CM_VAR_DUPLEX, &mpVarDuplex);
    (void)oxel_cmGetVarById(OXEL_ID_ETH, ETH_CM_VAR_SPEED, &mpVarSpeed);
    (void)oxel_cmGetVarById(OXEL_ID_ETH, ETH_CM_VAR_PORTCNT, &pVarCnt);
    // The port count variable is required at start-up, while the three link variables are tested
    // when a value is stored in them.
    OXEL_HALT_IF_NULL(pVarCnt);
    OXEL_ASSERT(pVarCnt->totalSize >= sizeof(uint32_t));
    OXEL_CM_SETVAR_UINT32(pVarCnt, OXEL_TARGET_ETH_PORT_COUNT);
    return OXEL_OK;
}

void oxel_miEthCmLinkStateSet(uint32_t port, uint32_t state)
{
    OXEL_CM_VAR_T* pVarLink = mpVarLink;
    OXEL_HALT_IF_NULL(pVarLink);
    OXEL_ASSERT(pVarLink->totalSize >= sizeof(uint32_t));
    // Each port has its own field, one next to the other. With a field size of 4, port 1 uses bits
    // 4 to 7.
    cmFieldSet(pVarLink, port * OXEL_ETH_CM_LINK_MASK_SIZE, OXEL_ETH_CM_LINK_MASK, state);
}

void oxel_miEthCmDuplexSet(uint32_t port, uint32_t mode)
{
    OXEL_CM_VAR_T* pVarDuplex = mpVarDuplex;
    OXEL_HALT_IF_NULL(pVarDuplex);
    OXEL_ASSERT(pVarDuplex->totalSize >= sizeof(uint32_t));
    cmFieldSet(pVarDuplex, port * OXEL_ETH_CM_DUPLEX_MASK_SIZE, OXEL_ETH_CM_DUPLEX_MASK, mode);
}

void oxel_miEthCmSpeedSet(uint32_t port, uint32_t speed)
{
    OXEL_CM_VAR_T* pVarSpeed = mpVarSpeed;
    OXEL_HALT_IF_NULL(pVarSpeed);
    OXEL_ASSERT(pVarSpeed->totalSize >= sizeof(uint32_t));
    // The variable holds short codes instead of the speeds themselves. A speed without a code is
    // passed on as it is, and cmFieldSet cuts it to the mask.
    uint32_t code = speed;
    switch (speed) {
    case OXEL_ETH_SPEED_10: code = OXEL_ETH_CM_SPEED_10; break;
    case OXEL_ETH_SPEED_100: code = OXEL_ETH_CM_SPEED_100; break;
    case OXEL_ETH_SPEED_1000: code = OXEL_ETH_CM_SPEED_1000; break;
    default: break;
    }
    cmFieldSet(pVarSpeed, port * OXEL_ETH_CM_SPEED_MASK_SIZE, OXEL_ETH_CM_SPEED_MASK, code);
}

OXEL_STATUS_T oxel_miEthStatGet(uint64_t* pVal, OXEL_STAT_T* pStat)
{
    // pPriv is the address of one slot of a counter, handed over in countersRegister.
    if (pVal == nullptr || pStat == nullptr || pStat->pPriv == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    *pVal = std::atomic_ref<uint64_t>(*static_cast<uint64_t*>(pStat->pPriv)).load(std::memory_order_relaxed);
    return OXEL_OK;
}

// Returns the old value and sets the counter to 0 in one atomic step. With a separate read and
// write, anything counted between the two would be lost.
OXEL_STATUS_T oxel_miEthStatReset(uint64_t* pVal, OXEL_STAT_T* pStat)
{
    if (pVal == nullptr || pStat == nullptr || pStat->pPriv == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    *pVal = std::atomic_ref<uint64_t>(*static_cast<uint64_t*>(pStat->pPriv)).exchange(0, std::memory_order_relaxed);
    return OXEL_OK;
}
