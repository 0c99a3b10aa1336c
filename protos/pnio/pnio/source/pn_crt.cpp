#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <algorithm>
#include <cstring>

#include "oxel_mi_eth.h"
#include "oxel_wire.h"
#include "pn_cfg.h"
#include "pn_crt.h"
#include "pn_dev.h"
#include "pn_iocr.h"
#include "pn_pnio.h"

// Lock order: arrEP_mutex -> an endpoint's pMutex -> buffer and queue
// locks. The one callback of this module that runs under pMutex:
// IOD_CB_NEW_IO_DATA (receive thread, it copies the frame's data), as the
// application interface documents; IOD_CB_IO_DATA_TIMEOUT runs after it.

namespace {

constexpr uint16_t CRT_VLAN_TCI = 0xC000;          // priority 6, VLAN id 0
constexpr uint16_t CRT_RT1_OUTPUT_FRAME_ID = 0xC010;
constexpr uint16_t CRT_RT2_OUTPUT_FRAME_ID = 0x8010;
constexpr uint8_t CRT_RT_CLASS_1 = 1;
constexpr uint8_t CRT_RT_CLASS_2 = 2;
constexpr uint16_t CRT_FRAME_ID_OFS = 18;           // in the tagged template
// SendClockFactor x ReductionRatio counts 31.25 us: 3125 / 100000 ms.
constexpr uint64_t CRT_TIME_UNIT = 3125;
constexpr uint64_t CRT_TIME_DIV = 100000;

// factor x SendClockFactor x ReductionRatio cycles in milliseconds: exact,
// as the Connect takes only cycles of whole milliseconds.
uint32_t periodMs(uint64_t factor, uint16_t scf, uint16_t rr)
{
    const uint64_t ms = factor * scf * rr * CRT_TIME_UNIT / CRT_TIME_DIV;
    if (ms == 0) {
        return 1;
    }
    return (ms > OXEL_MAX_U32) ? OXEL_MAX_U32 : static_cast<uint32_t>(ms);
}

uint16_t tagLen(const OXEL_BUFFER_T* pBuf)
{
    return ((pBuf->flags.load() & OXEL_QUEUE_FLG_VLAN) != 0) ? static_cast<uint16_t>(VLAN_TAG_LEN) : 0;
}

bool readyOrActive(const IO_EP_T* pEP)
{
    return pEP->base.state == IOD_EP_READY || pEP->base.state == IOD_EP_ACTIVE;
}

uint8_t dataStatusFor(OXEL_BOOL_T flgProblem)
{
    return (flgProblem == OXEL_TRUE) ? static_cast<uint8_t>(PN_APDU_DATA_STATUS_DEVICE & ~PN_APDU_DATA_STATUS_STATION_OK)
                                     : PN_APDU_DATA_STATUS_DEVICE;
}

void releaseToPool(OXEL_BUFFER_T** ppBuf)
{
    if (*ppBuf != nullptr) {
        (void)oxel_queueReleaseBufToOrigQueue(ppBuf);
    }
}

// Every buffer of the endpoint back to its pool; with pMutex held.
void releaseBuffers(IO_EP_T* pEP)
{
    releaseToPool(&pEP->pBuf);
    releaseToPool(&pEP->pBufSubst);
    OXEL_BUFFER_T* pQueued = nullptr;
    while (OXEL_RES_OK(oxel_queueGetElem(pEP->pTxQueue, &pQueued)) && pQueued != nullptr) {
        releaseToPool(&pQueued);
    }
    // One still in flight comes back through the release callback, which
    // finds it no longer the endpoint's.
    for (OXEL_BUFFER_T*& p : pEP->apTxBuf) {
        p = nullptr;
    }
    pEP->pQueue = nullptr;
}

// The endpoint's buffers, step 4 of the opening; with pMutex held.
IOD_STATUS_T takeBuffers(PN_INSTANCE_T* pPnio, IO_EP_T* pEP, bool input)
{
    if (input) {
        for (OXEL_BUFFER_T*& p : pEP->apTxBuf) {
            OXEL_BUFFER_T* pNew = nullptr;
            if (OXEL_RES_ERR(oxel_ethGetNetBuf(&pNew)) || pNew == nullptr) {
                PN_statInc(pPnio, PN_STAT_CRT_INPUT_OOM);
                return IOD_ALLOC_ERR;
            }
            p = pNew;
            (void)oxel_queueReleaseBufToNewQueue(pEP->pTxQueue, &pNew);
        }
        pEP->pQueue = pEP->pTxQueue;
        const OXEL_STATUS_T res = oxel_queueGetNewBuf(&pEP->pBuf, pEP->pQueue, OXEL_ID_PNIO_CRT_EP_INPUT);
        OAL_ASSERT(OXEL_OK == res);
        oxel_queueFlagsSet(pEP->pBuf, OXEL_QUEUE_FLG_VLAN);
        return IOD_OK;
    }
    if (OXEL_RES_ERR(oxel_ethGetNetBuf(&pEP->pBuf)) || pEP->pBuf == nullptr ||
        OXEL_RES_ERR(oxel_ethGetNetBuf(&pEP->pBufSubst)) || pEP->pBufSubst == nullptr) {
        PN_statInc(pPnio, PN_STAT_CRT_OUTPUT_OOM);
        return IOD_ALLOC_ERR;
    }
    memset(pEP->pBufSubst->ptrData, 0, pEP->pBufSubst->bufSize);
    return IOD_OK;
}

// Steps 3 to 10 of the opening, with both locks held.
IOD_STATUS_T openLocked(PN_INSTANCE_T* pPnio, IO_EP_T* pEP, AR_T* pAR, const uint8_t* ctrlMacAddr,
                        std::span<const uint8_t> block, const IOCR_REQ_T& q, ERROR_STATUS_T* pErrorStatus)
{
    const bool input = q.type == IO_INPUT_CR;
    const uint8_t rtClass = static_cast<uint8_t>(q.props);
    pEP->pAR = pAR;
    pEP->arGeneration = pAR->generation;
    pEP->arId = pAR->id;
    pEP->dataLen = q.dataLen;
    pEP->base.crep = q.ref;
    pEP->base.type = static_cast<uint8_t>(q.type);
    pEP->base.frameID = input ? q.frameID : ((rtClass == CRT_RT_CLASS_1) ? CRT_RT1_OUTPUT_FRAME_ID
                                                                         : CRT_RT2_OUTPUT_FRAME_ID);
    memcpy(pEP->base.remoteMac, ctrlMacAddr, sizeof(pEP->base.remoteMac));
    pEP->base.remoteIP = 0;
    pEP->base.vlanID = CRT_VLAN_TCI;
    pEP->cycleCounter = 0;
    pEP->sendClkFactor = q.scf;
    pEP->redRatio = q.rr;
    pEP->phase = q.phase;
    pEP->frameSendOff = q.fso;
    pEP->dataHoldFactor = q.dhf;
    pEP->flgCycleRemValid = OXEL_TRUE;
    pEP->valCycleRem = 0;
    pEP->timerVal = 0;
    pEP->tsWatchdog = 0;
    pEP->flgWatchdogRun = OXEL_FALSE;
    pEP->flgWatchdogOff = OXEL_FALSE;
    pEP->cntCyclesOwed = 0;
    pEP->flgHandingOver = OXEL_FALSE;
    pEP->cntCycles = 0;
    pEP->cntCyclesLate = 0;
    pEP->cntCyclesSkipped = 0;
    pEP->flgInputStopped = OXEL_FALSE;
    pEP->cntOutObjs = 0;

    IOD_STATUS_T res = takeBuffers(pPnio, pEP, input);
    if (res != IOD_OK) {
        return res;
    }
    const uint32_t lenFrame = static_cast<uint32_t>(q.dataLen) + CRT_FRAME_OVERHEAD;
    if (lenFrame > pEP->pBuf->bufSize) {
        oxel_logErr("dataLen larger than max EP buffer size: %u", pEP->pBuf->bufSize);
        return IOD_INIT_ERR;
    }
    pEP->pBuf->dataLen = static_cast<uint16_t>(lenFrame);
    memset(pEP->pBuf->ptrData, 0, lenFrame);
    // The cleared frame is the scratch area of the offset check; it is clear again afterwards.
    res = CD_verifyIOCRBlock(pPnio, pAR, block, std::span<uint8_t>(pEP->pBuf->ptrData, pEP->pBuf->bufSize),
                             static_cast<uint16_t>(lenFrame), pErrorStatus);
    if (res != IOD_OK) {
        return res;
    }

    memset(&pEP->apduStatus, 0, sizeof(pEP->apduStatus));
    if (input) {
        (void)LM_fillMacHdr(&pEP->base, pEP->pBuf->ptrData);
        OXEL_set_be16_ua(pEP->pBuf->ptrData + CRT_FRAME_ID_OFS, pEP->base.frameID);
        pEP->apduStatusOfs = static_cast<uint16_t>(q.dataLen + CRT_DATA_OFS_TAGGED);
        pEP->apduStatus.dataStatus = dataStatusFor(pPnio->crt.PN_crtStatProbInd.load());
        const uint32_t period = periodMs(1, q.scf, q.rr);
        oxel_logInfo("input EP period: %u ms (scf: %u, rr: %u, ph: %u)", period, q.scf, q.rr, q.phase);
        if (OXEL_RES_ERR(oxel_timerSetup(pEP->pTmr, OXEL_TIMER_PERIODIC, period, crtTimerSendCB, pEP, OXEL_FALSE))) {
            oxel_logErr("error setting up timer for CRT send callback");
            return IOD_TIMER_START_FAILED;
        }
    } else {
        pEP->apduStatusOfs = static_cast<uint16_t>(q.dataLen + CRT_DATA_OFS);
        res = LM_schedule(pPnio, pEP);
        if (res != IOD_OK) {
            return res;
        }
    }
    pEP->base.state = input ? IOD_EP_ACTIVE : IOD_EP_READY;
    if (input && OXEL_RES_ERR(oxel_timerStart(pEP->pTmr))) {
        oxel_logErr("error starting timer for CRT send callback");
        return IOD_TIMER_START_FAILED;
    }
    return IOD_OK;
}

// Stops and frees what an endpoint holds; with pMutex held.
void closeLocked(PN_INSTANCE_T* pPnio, IO_EP_T* pEP)
{
    if (pEP->base.type == IO_CR_TYPE_INPUT && pEP->cntCycles != 0) {
        oxel_logInfo("input EP cycles: %u, sent late: %u, skipped: %u", pEP->cntCycles, pEP->cntCyclesLate,
                     pEP->cntCyclesSkipped);
    }
    pEP->cntCyclesOwed = 0;
    for (auto& entry : pPnio->lmpm.arrOutputs) {
        if (entry.load() == pEP) {
            (void)LM_unschedule(pPnio, pEP);
        }
    }
    (void)oxel_timerStop(pEP->pTmr);
    releaseBuffers(pEP);
    pEP->pAR = nullptr;
    pEP->arGeneration = 0;
    pEP->arId = 0;
    pEP->flgWatchdogRun = OXEL_FALSE;
    pEP->flgWatchdogOff = OXEL_FALSE;
    pEP->base.state = IOD_EP_CLOSED;
}

// The watchdog, (re)armed unless stopped for good; with pMutex held.
void watchdogStart(IO_EP_T* pEP)
{
    if (pEP->flgWatchdogOff == OXEL_TRUE) {
        return;
    }
    pEP->flgWatchdogRun = OXEL_TRUE;
    pEP->tsWatchdog = oxel_timerTsGet() + pEP->timerVal;
    if (OXEL_RES_ERR(oxel_timerSetup(pEP->pTmr, OXEL_TIMER_SINGLE, pEP->timerVal, crtTimerRecvCB, pEP, OXEL_TRUE))) {
        oxel_logErr("error starting timer for CRT receive callback");
    }
}

} // namespace

uint16_t CD_outObjMax(const PN_INSTANCE_CFG_T* pCfg)
{
    OXEL_HALT_IF_NULL(pCfg);
    const uint64_t expected = static_cast<uint64_t>(pCfg->numApiMax) * pCfg->numSlotMax * pCfg->numSubslotMax;
    return static_cast<uint16_t>(std::min<uint64_t>(expected, CRT_OUT_OBJ_FRAME_MAX));
}

IOD_STATUS_T CD_initOutObjs(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pPnio->pCfg);
    const uint16_t numOutObjs = CD_outObjMax(pPnio->pCfg);
    // Either endpoint may serve the output CR.
    for (IO_EP_T& ep : pPnio->crt.arrEP) {
        if (numOutObjs != 0 &&
            OXEL_RES_ERR(oxel_memCalloc(&ep.pOutObjs, static_cast<uint32_t>(sizeof(CRT_OUT_OBJ_T) * numOutObjs)))) {
            oxel_logErr("no room for %u output data objects (numApiMax x numSlotMax x numSubslotMax)", numOutObjs);
            return IOD_ALLOC_ERR;
        }
        ep.numOutObjs = numOutObjs;
    }
    return IOD_OK;
}

IOD_STATUS_T CD_init(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    PN_INSTANCE_CRT_T& crt = pPnio->crt;
    for (IO_EP_T& ep : crt.arrEP) {
        ep.base.state = IOD_EP_CLOSED;
        ep.pPnio = pPnio;
        if (OXEL_RES_ERR(oxel_timerCreate(&ep.pTmr, OXEL_TIMER_HIGH))) {
            oxel_logErr("failed to create EP timer");
            return IOD_TIMER_CREATE_FAILED;
        }
        if (OXEL_RES_ERR(oxel_lockCreate(OXEL_LOCK_BINARY, &ep.pMutex, 0, 1, OXEL_ID_PNIO_CRT_EP))) {
            oxel_logErr("failed to create EP lock");
            return IOD_LOCK_CREATE_FAILED;
        }
        if (OXEL_RES_ERR(oxel_queueInit(&ep.pTxQueue, CRT_TX_QUEUE_NUM, 0, 0))) {
            oxel_logErr("failed to create EP transmit queue");
            return IOD_ALLOC_ERR;
        }
    }
    if (OXEL_RES_ERR(oxel_lockCreate(OXEL_LOCK_BINARY, &crt.arrEP_mutex, 0, 1, OXEL_ID_PNIO_CRT_EP))) {
        oxel_logErr("failed to create EP array lock");
        return IOD_LOCK_CREATE_FAILED;
    }
    crt.PN_crtStatProbInd.store(OXEL_FALSE);
    return IOD_OK;
}

IOD_STATUS_T CD_openEP(PN_INSTANCE_T* pPnio, AR_T* pAR, const uint8_t* ctrlMacAddr, std::span<const uint8_t> block,
                       IO_EP_T** ppEP, ERROR_STATUS_T* pErrorStatus)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pAR);
    OXEL_HALT_IF_NULL(ctrlMacAddr);
    OXEL_HALT_IF_NULL(ppEP);
    OXEL_HALT_IF_NULL(pErrorStatus);
    *ppEP = nullptr;
    const IOCR_REQ_T q = IO_readIocrReq(block);
    const uint8_t rtClass = static_cast<uint8_t>(q.props);
    if (rtClass != CRT_RT_CLASS_1 && rtClass != CRT_RT_CLASS_2) {
        oxel_logErr("Unsupported RT class: %d", rtClass);
        return IOD_NOT_SUPPORTED;
    }
    if (q.dataLen > PN_IOCR_DATA_LEN_MAX) {
        oxel_logErr("EP data length too long: %d", q.dataLen);
        return IOD_FRAME_ERR;
    }

    OXEL_LOCK_GUARD_T guardArr(pPnio->crt.arrEP_mutex);
    IO_EP_T* pEP = nullptr;
    for (IO_EP_T& ep : pPnio->crt.arrEP) {
        OXEL_LOCK_GUARD_T guard(ep.pMutex);
        if (ep.base.state == IOD_EP_CLOSED) {
            pEP = &ep;
            break;
        }
    }
    if (pEP == nullptr) {
        oxel_logErr("No endpoint entries available");
        return IOD_INIT_ERR;
    }
    OXEL_LOCK_GUARD_T guard(pEP->pMutex);
    const IOD_STATUS_T res = openLocked(pPnio, pEP, pAR, ctrlMacAddr, block, q, pErrorStatus);
    if (res != IOD_OK) {
        closeLocked(pPnio, pEP);
        return res;
    }
    *ppEP = pEP;
    return IOD_OK;
}

IOD_STATUS_T CD_closeEP(PN_INSTANCE_T* pPnio, IO_EP_T* pEP)
{
    OXEL_HALT_IF_NULL(pPnio);
    OAL_ASSERT(NULL != pEP);
    {
        OXEL_LOCK_GUARD_T guard(pEP->pMutex);
        if (pEP->base.state == IOD_EP_CLOSED) {
            return IOD_PARAM_ERR;
        }
        OAL_ASSERT(pEP->base.type != IO_CR_TYPE_INPUT || NULL != pEP->pQueue);
        closeLocked(pPnio, pEP);
    }
    // The endpoint serves the next relation: no subslot may keep an offset into its frames.
    IO_clearEpBindings(pPnio, pEP);
    return IOD_OK;
}

void CD_activateEP(IO_EP_T* pEP)
{
    OAL_ASSERT(NULL != pEP);
    OXEL_LOCK_GUARD_T guard(pEP->pMutex);
    if (pEP->base.type != IO_CR_TYPE_OUTPUT || pEP->base.state != IOD_EP_READY) {
        return;
    }
    pEP->base.state = IOD_EP_ACTIVE;
    pEP->timerVal = periodMs(pEP->dataHoldFactor, pEP->sendClkFactor, pEP->redRatio);
    oxel_logInfo("output EP period: %u ms, timeout: %u ms", periodMs(1, pEP->sendClkFactor, pEP->redRatio),
                 pEP->timerVal);
}

void CD_startWatchdog(IO_EP_T* pEP)
{
    OAL_ASSERT(NULL != pEP);
    OXEL_LOCK_GUARD_T guard(pEP->pMutex);
    if (pEP->base.type == IO_CR_TYPE_OUTPUT && pEP->base.state == IOD_EP_ACTIVE && pEP->flgWatchdogRun != OXEL_TRUE) {
        watchdogStart(pEP);
    }
}

bool CD_stopWatchdog(IO_EP_T* pEP)
{
    OAL_ASSERT(NULL != pEP);
    OXEL_LOCK_GUARD_T guard(pEP->pMutex);
    if (pEP->base.state == IOD_EP_CLOSED || pEP->base.type != IO_CR_TYPE_OUTPUT) {
        return true;
    }
    pEP->flgWatchdogOff = OXEL_TRUE;
    pEP->flgWatchdogRun = OXEL_FALSE;
    (void)oxel_timerStop(pEP->pTmr);
    return pEP->base.state != IOD_EP_TIMEOUT;
}

void CD_stopInputs(PN_INSTANCE_T* pPnio, const AR_T* pAR, uint32_t generation)
{
    OXEL_HALT_IF_NULL(pPnio);
    for (IO_EP_T& ep : pPnio->crt.arrEP) {
        OXEL_LOCK_GUARD_T guard(ep.pMutex);
        if (ep.base.state != IOD_EP_CLOSED && ep.base.type == IO_CR_TYPE_INPUT && ep.pAR == pAR &&
            ep.arGeneration == generation) {
            // The flag also holds back a cycle already waiting for the lock.
            ep.flgInputStopped = OXEL_TRUE;
            (void)oxel_timerStop(ep.pTmr);
        }
    }
}

namespace {

uint16_t cycleStep(const IO_EP_T* pEP)
{
    return static_cast<uint16_t>(pEP->redRatio * pEP->sendClkFactor);
}

// Adds cnt due cycles to what the endpoint owes; the oldest beyond the
// bound are skipped. With pMutex held.
void cyclesOwe(PN_INSTANCE_T* pPnio, IO_EP_T* pEP, uint32_t cnt)
{
    const uint64_t bound = std::clamp<uint32_t>(pEP->dataHoldFactor, 1, CRT_CYCLES_OWED_MAX);
    const uint64_t total = static_cast<uint64_t>(pEP->cntCyclesOwed) + cnt;
    const uint32_t skip = static_cast<uint32_t>((total > bound) ? total - bound : 0);
    pEP->cntCyclesOwed = static_cast<uint32_t>(total - skip);
    pEP->cntCycles += cnt;
    pEP->cntCyclesSkipped += skip;
    // A skipped cycle keeps its place in the counter: the next frame shows the gap.
    pEP->cycleCounter = static_cast<uint16_t>(pEP->cycleCounter + (skip % 65536u) * cycleStep(pEP));
    for (uint32_t i = 0; i < skip; i++) {
        PN_statInc(pPnio, PN_STAT_CRT_INPUT_TX_DROP);
    }
}

// One frame of the next owed cycle, stamped with its counter and the
// newest data; FALSE when no spare is free or the interface refused it
// (the cycle stays owed). With pMutex held.
bool cycleHandOver(IO_EP_T* pEP)
{
    OXEL_BUFFER_T* pFrame = nullptr;
    if (oxel_queueIsEmpty(pEP->pQueue) == OXEL_TRUE ||
        OXEL_RES_ERR(oxel_queueGetNewBuf(&pFrame, pEP->pQueue, OXEL_ID_PNIO_CRT_EP_INPUT)) || pFrame == nullptr) {
        return false;
    }
    oxel_queueSetReleaseCallback(pFrame, PN_crtBufRelCb, pEP);
    OXEL_BUFFER_T* pTpl = pEP->pBuf;
    OAL_ASSERT(NULL != pTpl);
    if (pTpl->dataLen == 0 || pTpl->dataLen > pFrame->bufSize) {
        // The spare goes back through the release callback, which must not
        // hand the dropped cycles over again from inside this one.
        pEP->cntCyclesOwed = 0;
        pEP->flgHandingOver = OXEL_TRUE;
        (void)oxel_queueReleaseBuf(&pFrame);
        pEP->flgHandingOver = OXEL_FALSE;
        return false;
    }
    const uint16_t counter = static_cast<uint16_t>(pEP->cycleCounter + cycleStep(pEP));
    OXEL_set_be16_ua(pEP->apduStatus.cycleCounter_be16, counter);
    OXEL_WIRE_WRITER_T w(pTpl->ptrData, pTpl->bufSize);
    w.advance(pEP->apduStatusOfs);
    w.bytes(&pEP->apduStatus, sizeof(pEP->apduStatus));
    memcpy(pFrame->ptrData, pTpl->ptrData, pTpl->dataLen);
    pFrame->dataLen = pTpl->dataLen;
    // A refused frame comes back inside the send: its release then only
    // returns the spare, rather than handing the same cycle over again.
    pEP->flgHandingOver = OXEL_TRUE;
    const IOD_STATUS_T res = PN_netEthSend(&pFrame, PN_NET_TX_RT);
    pEP->flgHandingOver = OXEL_FALSE;
    // The interface releases a frame it refuses; one it left with us goes
    // back the same way, through the release callback.
    if (pFrame != nullptr) {
        (void)oxel_queueReleaseBuf(&pFrame);
    }
    if (res != IOD_OK) {
        return false;
    }
    pEP->cycleCounter = counter;
    pEP->cntCyclesOwed--;
    return true;
}

// Hands over owed cycles while spares are free; flgOnTime: the first one
// is the cycle of this very expiry, none before it owed. With pMutex held.
void cyclesSend(IO_EP_T* pEP, bool flgOnTime)
{
    while (pEP->cntCyclesOwed > 0 && cycleHandOver(pEP)) {
        if (!flgOnTime) {
            pEP->cntCyclesLate++;
        }
        flgOnTime = false;
    }
}

} // namespace

void CD_sendInputData(PN_INSTANCE_T* pPnio, IO_EP_T* pEP)
{
    const uint32_t missed = oxel_timerMissedGet(pEP->pTmr);
    const bool onTime = pEP->cntCyclesOwed == 0 && missed == 0;
    cyclesOwe(pPnio, pEP, 1 + missed);
    cyclesSend(pEP, onTime);
}

IOD_STATUS_T CD_getData(IO_EP_T* pEP, uint16_t offset, uint8_t* pBuf, uint16_t len)
{
    OAL_ASSERT(NULL != pEP);
    OXEL_LOCK_GUARD_T guard(pEP->pMutex);
    if (!readyOrActive(pEP)) {
        oxel_logDbg("EP not in state ready or active");
        return IOD_EPWRONGSTATE_ERR;
    }
    OAL_ASSERT(NULL != pEP->pBuf);
    if (static_cast<uint32_t>(offset) + len > pEP->dataLen) {
        oxel_logErr("read offset (%d) behind buffer length (%d)", offset, pEP->dataLen);
        return IOD_PARAM_ERR;
    }
    OXEL_WIRE_READER_T r(pEP->pBuf->ptrData, pEP->pBuf->bufSize);
    r.skip(static_cast<size_t>(CRT_DATA_OFS) + tagLen(pEP->pBuf) + offset);
    if (len != 0 && !r.copy(pBuf, len)) {
        return IOD_PARAM_ERR;
    }
    return IOD_OK;
}

IOD_STATUS_T CD_setData(PN_INSTANCE_T*, IO_EP_T* pEP, uint16_t offset, const uint8_t* pBuf, uint16_t len)
{
    OAL_ASSERT(NULL != pEP);
    OXEL_LOCK_GUARD_T guard(pEP->pMutex);
    if (!readyOrActive(pEP)) {
        oxel_logDbg("EP not in state ready or active");
        return IOD_EPWRONGSTATE_ERR;
    }
    OAL_ASSERT(NULL != pEP->pBuf);
    // An exact fit is allowed: the data may end where DataLength does.
    if (static_cast<uint32_t>(offset) + len > pEP->dataLen) {
        oxel_logErr("write offset (%d) and data length (%d) equal or greater than buffer length (%d)", offset, len,
                    pEP->dataLen);
        return IOD_EP_OFFSET_OVERFLOW;
    }
    OXEL_WIRE_WRITER_T w(pEP->pBuf->ptrData, pEP->pBuf->bufSize);
    w.advance(static_cast<size_t>(CRT_DATA_OFS_TAGGED) + offset);
    w.bytes(pBuf, len);
    return w.ok() ? IOD_OK : IOD_EP_OFFSET_OVERFLOW;
}

namespace {

// The substitute values of offset..offset + len, or an empty span; with pMutex held.
std::span<uint8_t> substArea(IO_EP_T* pEP, uint16_t offset, uint16_t len, IOD_STATUS_T* pRes)
{
    if (pEP->base.state == IOD_EP_CLOSED || pEP->base.type != IO_CR_TYPE_OUTPUT || pEP->pBufSubst == nullptr) {
        *pRes = IOD_EPWRONGSTATE_ERR;
        return {};
    }
    const uint32_t end = static_cast<uint32_t>(offset) + len;
    if (end > pEP->dataLen || end > pEP->pBufSubst->bufSize) {
        *pRes = IOD_PARAM_ERR;
        return {};
    }
    *pRes = IOD_OK;
    return std::span<uint8_t>(pEP->pBufSubst->ptrData + offset, len);
}

} // namespace

IOD_STATUS_T CD_getSubstData(IO_EP_T* pEP, uint16_t offset, uint8_t* pBuf, uint16_t len)
{
    OAL_ASSERT(NULL != pEP);
    OXEL_LOCK_GUARD_T guard(pEP->pMutex);
    IOD_STATUS_T res = IOD_OK;
    const std::span<uint8_t> area = substArea(pEP, offset, len, &res);
    if (res == IOD_OK && len != 0) {
        memcpy(pBuf, area.data(), len);
    }
    return res;
}

IOD_STATUS_T CD_setSubstData(IO_EP_T* pEP, uint16_t offset, const uint8_t* pBuf, uint16_t len)
{
    OAL_ASSERT(NULL != pEP);
    OXEL_LOCK_GUARD_T guard(pEP->pMutex);
    IOD_STATUS_T res = IOD_OK;
    const std::span<uint8_t> area = substArea(pEP, offset, len, &res);
    if (res == IOD_OK && len != 0) {
        memcpy(area.data(), pBuf, len);
    }
    return res;
}

namespace {

// Each data object this frame is good for takes its data into the
// substitute values, unless replacement values stand there: only the
// objects' bytes are copied, under the lock the receive thread holds anyway.
void lastGoodTake(IO_EP_T* pEP)
{
    if (pEP->cntOutObjs == 0 || pEP->pBuf == nullptr || pEP->pBufSubst == nullptr ||
        !CD_outputGood(pEP->apduStatus.dataStatus, PN_IOXS_GOOD)) {
        return;
    }
    OXEL_WIRE_READER_T r(pEP->pBuf->ptrData, pEP->pBuf->dataLen);
    r.skip(static_cast<size_t>(CRT_DATA_OFS) + tagLen(pEP->pBuf));
    const std::span<const uint8_t> data = r.bytes(pEP->dataLen);
    if (!r.ok()) {
        return;
    }
    // CD_addOutputObj keeps every object and its IOPS inside both.
    for (uint16_t i = 0; i < pEP->cntOutObjs; i++) {
        const CRT_OUT_OBJ_T& o = pEP->pOutObjs[i];
        if (o.flgReplace != OXEL_TRUE && data[o.ofs + o.len] == PN_IOXS_GOOD) {
            memcpy(pEP->pBufSubst->ptrData + o.ofs, data.data() + o.ofs, o.len);
        }
    }
}

} // namespace

IOD_STATUS_T CD_addOutputObj(IO_EP_T* pEP, uint16_t offset, uint16_t len)
{
    OAL_ASSERT(NULL != pEP);
    OXEL_LOCK_GUARD_T guard(pEP->pMutex);
    IOD_STATUS_T res = IOD_OK;
    // The object's values and its IOPS behind them lie inside the data.
    (void)substArea(pEP, offset, static_cast<uint16_t>(len + IOPS_LEN), &res);
    if (res != IOD_OK) {
        return res;
    }
    if (pEP->cntOutObjs >= pEP->numOutObjs) {
        oxel_logErr("more than %u output data objects with data", pEP->numOutObjs);
        return IOD_NO_RESOURCES;
    }
    pEP->pOutObjs[pEP->cntOutObjs++] = {offset, len, OXEL_FALSE};
    return IOD_OK;
}

IOD_STATUS_T CD_setSubstSource(IO_EP_T* pEP, uint16_t offset, bool lastGood)
{
    OAL_ASSERT(NULL != pEP);
    OXEL_LOCK_GUARD_T guard(pEP->pMutex);
    for (uint16_t i = 0; i < pEP->cntOutObjs; i++) {
        CRT_OUT_OBJ_T& o = pEP->pOutObjs[i];
        if (o.ofs != offset) {
            continue;
        }
        const bool wasReplace = o.flgReplace == OXEL_TRUE;
        o.flgReplace = lastGood ? OXEL_FALSE : OXEL_TRUE;
        if (lastGood && wasReplace) {
            // Back from replacement values: they are no data of the
            // controller's. The frame in hand, when good for the object, is
            // its last good data; until one is, zeros.
            IOD_STATUS_T res = IOD_OK;
            const std::span<uint8_t> area = substArea(pEP, o.ofs, o.len, &res);
            std::fill(area.begin(), area.end(), uint8_t{0});
            lastGoodTake(pEP);
        }
        return IOD_OK;
    }
    return IOD_NOT_FOUND;
}

IOD_STATUS_T CD_exchangeOutputBuf(PN_INSTANCE_T* pPnio, IO_EP_T* pEP, OXEL_BUFFER_T** ppBuf)
{
    OAL_ASSERT(NULL != pEP);
    OAL_ASSERT(NULL != ppBuf && NULL != *ppBuf);
    if (pEP->pBuf == nullptr || (*ppBuf)->bufSize != pEP->pBuf->bufSize) {
        // A frame in a buffer of another size cannot be swapped in: the
        // receive side would get back a buffer it did not give. Dropped,
        // and it does not feed the watchdog.
        pPnio->crt.cntOutputSizeDrop.fetch_add(1, std::memory_order_relaxed);
        return IOD_SIZE_OVERFLOW;
    }
    OXEL_BUFFER_T* pOld = pEP->pBuf;
    pEP->pBuf = *ppBuf;
    *ppBuf = pOld;
    CD_finishOutputUpdate(pPnio, pEP);
    return IOD_OK;
}

void CD_finishOutputUpdate(PN_INSTANCE_T* pPnio, IO_EP_T* pEP)
{
    // Not stopped first: the restart at the end re-arms the watchdog in one
    // call, and an expiry that waits for the lock meanwhile finds its
    // deadline moved and does nothing.
    OXEL_WIRE_READER_T r(pEP->pBuf->ptrData, pEP->pBuf->dataLen);
    r.skip(static_cast<size_t>(tagLen(pEP->pBuf)) + pEP->apduStatusOfs);
    (void)r.copy(&pEP->apduStatus, sizeof(pEP->apduStatus));
    lastGoodTake(pEP);
    if (pPnio->pCfg != nullptr && pPnio->pCfg->flgCbNewIoData == OXEL_TRUE) {
        IOD_CALLBACK_T cb;
        memset(&cb, 0, sizeof(cb));
        cb.data[0].pIoCrEp = &pEP->base;
        cb.data[1].pIoEp = pEP;
        (void)PN_arCallback(pPnio, IOD_CB_NEW_IO_DATA, &cb);
    }
    watchdogStart(pEP);
}

void crtTimerSendCB(void* pArg)
{
    IO_EP_T* pEP = static_cast<IO_EP_T*>(pArg);
    OAL_ASSERT(NULL != pEP);
    OXEL_LOCK_GUARD_T guard(pEP->pMutex);
    if (pEP->base.state == IOD_EP_ACTIVE && pEP->flgInputStopped != OXEL_TRUE) {
        CD_sendInputData(pEP->pPnio, pEP);
    }
}

void crtTimerRecvCB(void* pArg)
{
    IO_EP_T* pEP = static_cast<IO_EP_T*>(pArg);
    OAL_ASSERT(NULL != pEP);
    PN_INSTANCE_T* pPnio = pEP->pPnio;
    AR_T* pAR = nullptr;
    uint32_t generation = 0;
    int32_t arId = 0;
    {
        OXEL_LOCK_GUARD_T guard(pEP->pMutex);
        // A late run (closed, reopened, or re-armed by a frame while this
        // callback waited for the lock) is not this endpoint's timeout.
        if (pEP->base.state != IOD_EP_ACTIVE || pEP->flgWatchdogRun != OXEL_TRUE ||
            oxel_timerTsGet() < pEP->tsWatchdog) {
            return;
        }
        pEP->base.state = IOD_EP_TIMEOUT;
        pAR = pEP->pAR;
        generation = pEP->arGeneration;
        arId = pEP->arId;
    }
    // The application hears of it outside the endpoint lock; only this run
    // moved the endpoint to TIMEOUT, so it is told once.
    IOD_CALLBACK_T cb;
    memset(&cb, 0, sizeof(cb));
    cb.data[0].pIoCrEp = &pEP->base;
    (void)PN_arCallback(pPnio, IOD_CB_IO_DATA_TIMEOUT, &cb);
    oxel_logInfo("RX watchdog timeout for AR: %u", static_cast<unsigned>(arId));
    // Outside the endpoint lock: ar.pLock comes first in the lock order.
    AR_deleteAR(pPnio, pAR, ERR_CODE2_AR_CONSUMER_DHT_WDT_EXPIRED, OXEL_FALSE, generation);
}

OXEL_STATUS_T PN_crtBufRelCb(OXEL_BUFFER_T* pBuf, void* pArg)
{
    IO_EP_T* pEP = static_cast<IO_EP_T*>(pArg);
    OAL_ASSERT(NULL != pEP);
    OXEL_LOCK_GUARD_T guard(pEP->pMutex);
    const bool own = pEP->base.state != IOD_EP_CLOSED && pEP->pQueue != nullptr &&
                     (pBuf == pEP->apTxBuf[0] || pBuf == pEP->apTxBuf[1]);
    if (!own) {
        return oxel_queueReleaseBufToOrigQueue(&pBuf);
    }
    const OXEL_STATUS_T res = oxel_queueReleaseBufToNewQueue(pEP->pQueue, &pBuf);
    // The spare is back: a cycle that waited for it leaves now, unless the
    // controller has ended the relation meanwhile.
    if (pEP->base.state == IOD_EP_ACTIVE && pEP->flgHandingOver != OXEL_TRUE && pEP->flgInputStopped != OXEL_TRUE) {
        cyclesSend(pEP, false);
    }
    return res;
}

IOD_STATUS_T PN_crtGetApduStatus(PN_INSTANCE_T* pPnio, uint32_t arId, PN_APDU_STATUS_T* pApduStatus)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pApduStatus);
    for (IO_EP_T& ep : pPnio->crt.arrEP) {
        OXEL_LOCK_GUARD_T guard(ep.pMutex);
        if (ep.base.state != IOD_EP_CLOSED && ep.base.type == IO_CR_TYPE_OUTPUT &&
            static_cast<uint32_t>(ep.arId) == arId) {
            *pApduStatus = ep.apduStatus;
            return IOD_OK;
        }
    }
    return IOD_NOT_FOUND;
}

void PN_crtStationProblemIndicatorSet(PN_INSTANCE_T* pPnio, OXEL_BOOL_T flag)
{
    OXEL_HALT_IF_NULL(pPnio);
    const OXEL_BOOL_T problem = (flag == OXEL_TRUE) ? OXEL_TRUE : OXEL_FALSE;
    pPnio->crt.PN_crtStatProbInd.store(problem);
    for (IO_EP_T& ep : pPnio->crt.arrEP) {
        OXEL_LOCK_GUARD_T guard(ep.pMutex);
        if (ep.base.state == IOD_EP_CLOSED || ep.base.type != IO_CR_TYPE_INPUT) {
            continue;
        }
        if (problem == OXEL_TRUE) {
            ep.apduStatus.dataStatus = static_cast<uint8_t>(ep.apduStatus.dataStatus & ~PN_APDU_DATA_STATUS_STATION_OK);
        } else {
            ep.apduStatus.dataStatus = static_cast<uint8_t>(ep.apduStatus.dataStatus | PN_APDU_DATA_STATUS_STATION_OK);
        }
    }
}

OXEL_BOOL_T PN_crtStationProblemIndicatorGet(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    return pPnio->crt.PN_crtStatProbInd.load();
}

bool CD_epOpenFor(IO_EP_T* pEP, const AR_T* pAR)
{
    if (pEP == nullptr || pAR == nullptr) {
        return false;
    }
    OXEL_LOCK_GUARD_T guard(pEP->pMutex);
    return pEP->base.state != IOD_EP_CLOSED && pEP->pAR == pAR;
}

namespace {

// The byte at ofs of the endpoint's frame, or NULL; with pMutex held.
uint8_t* xsByte(IO_EP_T* pEP, uint16_t ofs)
{
    if (pEP->base.state == IOD_EP_CLOSED || pEP->pBuf == nullptr || ofs < CRT_DATA_OFS ||
        ofs - CRT_DATA_OFS >= pEP->dataLen) {
        return nullptr;
    }
    const uint32_t at = static_cast<uint32_t>(ofs) + tagLen(pEP->pBuf);
    return (at < pEP->pBuf->bufSize) ? pEP->pBuf->ptrData + at : nullptr;
}

} // namespace

bool CD_getXs(IO_EP_T* pEP, uint16_t ofs, uint8_t* pVal)
{
    OAL_ASSERT(NULL != pEP);
    OXEL_LOCK_GUARD_T guard(pEP->pMutex);
    const uint8_t* p = xsByte(pEP, ofs);
    if (p == nullptr) {
        return false;
    }
    *pVal = *p;
    return true;
}

bool CD_setXs(IO_EP_T* pEP, uint16_t ofs, uint8_t val)
{
    OAL_ASSERT(NULL != pEP);
    OXEL_LOCK_GUARD_T guard(pEP->pMutex);
    uint8_t* p = xsByte(pEP, ofs);
    if (p == nullptr) {
        return false;
    }
    *p = val;
    return true;
}
