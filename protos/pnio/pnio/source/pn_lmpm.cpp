#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <cstring>

#include "oxel_mi_eth.h"
#include "oxel_pnio_firewall.h"
#include "oxel_wire.h"
#include "pn_alarm.h"
#include "pn_crt.h"
#include "pn_dcp.h"
#include "pn_lmpm.h"
#include "pn_pnio.h"

namespace {

constexpr size_t VLAN_TCI_LEN = VLAN_TAG_LEN - sizeof(uint16_t);  // behind the TPID

uint16_t tagLen(const OXEL_BUFFER_T* pBuf)
{
    return ((pBuf->flags.load() & OXEL_QUEUE_FLG_VLAN) != 0) ? static_cast<uint16_t>(VLAN_TAG_LEN) : 0;
}

// The MAC header of a received frame, read once: the addresses, the
// EtherType (behind a VLAN tag, which is marked on the buffer) and, in a
// PROFINET frame, the FrameID with the data behind it. complete is false
// when the frame is too short for what was read.
struct LM_FRAME_T {
    const uint8_t* pDst = nullptr;
    const uint8_t* pSrc = nullptr;
    std::span<const uint8_t> data;
    uint16_t etherType = 0;
    uint16_t idFrame = 0;
    bool complete = false;
};

// Inlined into each caller: it runs on the receive thread for every frame.
[[gnu::always_inline]] inline LM_FRAME_T frameRead(OXEL_BUFFER_T* pBuf)
{
    OXEL_WIRE_READER_T r(pBuf->ptrData, pBuf->dataLen);
    LM_FRAME_T f;
    f.pDst = r.bytes(MAC_ADDR_LEN).data();
    f.pSrc = r.bytes(MAC_ADDR_LEN).data();
    f.etherType = r.be16();
    if (f.etherType == OXEL_ETH_ETHERTYPE_VLAN) {
        pBuf->flags.fetch_or(OXEL_QUEUE_FLG_VLAN);
        r.skip(VLAN_TCI_LEN);
        f.etherType = r.be16();
    } else {
        pBuf->flags.fetch_and(~OXEL_QUEUE_FLG_VLAN);
    }
    pBuf->etherType = f.etherType;
    if (f.etherType == PN_ETHERTYPE_PNIO) {
        f.idFrame = r.be16();
    }
    f.data = r.rest();
    f.complete = r.ok();
    return f;
}

bool isCyclic(uint16_t id)
{
    return (id >= PN_FRAME_ID_RT_CLASS3_START && id <= PN_FRAME_ID_RT_CLASS3_END) ||
           (id >= PN_FRAME_ID_RT_CLASS2_START && id <= PN_FRAME_ID_RT_CLASS2_END) ||
           (id >= PN_FRAME_ID_RT_CLASS1_START && id <= PN_FRAME_ID_RT_CLASS1_END);
}

// The non-cyclic FrameIDs that may take one of the few slots of the main
// loop's receive queue. Every other one is counted and dropped on the
// receive thread, so a flood of frames nobody takes cannot crowd out DCP or
// an alarm. A module that handles more frames adds its range here.
struct LM_FRAME_ID_RANGE_T {
    uint16_t idFirst;
    uint16_t idLast;
};
constexpr LM_FRAME_ID_RANGE_T LM_QUEUED_RANGES[] = {
    {PN_FRAME_ID_ALARM_HIGH, PN_FRAME_ID_ALARM_HIGH},
    {PN_FRAME_ID_ALARM_LOW, PN_FRAME_ID_ALARM_LOW},
    {PN_FRAME_ID_DCP_HELLO, PN_FRAME_ID_DCP_IDENT_RES},
};

bool isQueued(uint16_t id)
{
    for (const LM_FRAME_ID_RANGE_T& r : LM_QUEUED_RANGES) {
        if (id >= r.idFirst && id <= r.idLast) {
            return true;
        }
    }
    return false;
}

// Whether the frame is for this endpoint, whose lock the caller holds: its
// FrameID, active, and from the controller the relation belongs to (every
// class 1 relation has the same output FrameID, so the sender tells them apart).
bool outputFor(const IO_EP_T* pEP, const LM_FRAME_T& f)
{
    return pEP->base.frameID == f.idFrame && pEP->base.state == IOD_EP_ACTIVE &&
           memcmp(f.pSrc, pEP->base.remoteMac, MAC_ADDR_LEN) == 0;
}

// The cyclic frame for an endpoint that outputFor chose, whose lock the
// caller holds: accepted into the endpoint or dropped.
void acceptOutput(PN_INSTANCE_T* pPnio, IO_EP_T* pEP, OXEL_BUFFER_T** ppBuf, uint16_t tag)
{
    const OXEL_BUFFER_T* pBuf = *ppBuf;
    OXEL_WIRE_READER_T r(pBuf->ptrData, pBuf->dataLen);
    r.skip(static_cast<size_t>(tag) + pEP->apduStatusOfs);
    const uint16_t cycle = r.be16();
    const uint8_t dataStatus = r.u8();
    const uint8_t transferStatus = r.u8();
    if (!r.ok() || (dataStatus & PN_APDU_DATA_STATUS_DATA_VALID) == 0 || transferStatus != 0) {
        return;
    }
    if (pEP->flgCycleRemValid == OXEL_TRUE) {
        pEP->flgCycleRemValid = OXEL_FALSE;
        pEP->valCycleRem = static_cast<uint16_t>(cycle + PN_LMPM_CYCLE_CNT_DIFF_MIN);
    }
    // Equal to the last accepted counter or up to 4095 behind it: stale.
    if (static_cast<uint16_t>(pEP->valCycleRem - cycle) < PN_LMPM_CYCLE_CNT_DIFF_MIN) {
        return;
    }
    pEP->valCycleRem = cycle;
    (void)CD_exchangeOutputBuf(pPnio, pEP, ppBuf);
}

} // namespace

IOD_STATUS_T LM_init(PN_INSTANCE_T* pPnio)
{
    pPnio->lmpm.lmpmInitFlag.store(OXEL_TRUE);
    return IOD_OK;
}

void LMPM_shutdown(PN_INSTANCE_T* pPnio)
{
    if (pPnio->lmpm.lmpmInitFlag.load() == OXEL_TRUE) {
        oxel_logInfo("LMPM shutdown");
    }
}

IOD_STATUS_T LM_schedule(PN_INSTANCE_T* pPnio, IO_EP_T* pEP)
{
    OAL_ASSERT(pEP != nullptr);
    for (auto& entry : pPnio->lmpm.arrOutputs) {
        if (entry.load() == nullptr) {
            entry.store(pEP);
            return IOD_OK;
        }
    }
    oxel_logErr("No free slot to schedule output EP");
    return IOD_FULL_ERR;
}

IOD_STATUS_T LM_unschedule(PN_INSTANCE_T* pPnio, IO_EP_T* pEP)
{
    OAL_ASSERT(pEP != nullptr);
    for (auto& entry : pPnio->lmpm.arrOutputs) {
        if (entry.load() == pEP) {
            entry.store(nullptr);
            return IOD_OK;
        }
    }
    oxel_logErr("Output EP not found in scheduler list");
    return IOD_NOT_FOUND;
}

uint16_t PN_netRawGetFrameID(OXEL_BUFFER_T* pBuf, uint16_t* pnioID)
{
    const LM_FRAME_T f = frameRead(pBuf);
    *pnioID = f.idFrame;
    return f.etherType;
}

IOD_STATUS_T LM_handleCyclic(PN_INSTANCE_T* pPnio, OXEL_BUFFER_T** ppBuf)
{
    OXEL_BUFFER_T* pBuf = *ppBuf;
    const LM_FRAME_T f = frameRead(pBuf);
    if (f.etherType != PN_ETHERTYPE_PNIO) {
        return IOD_OK_FRAME_TYPE_NOT_PNIO;
    }
    // Too short for MAC header and FrameID: dropped before any field is read.
    if (!f.complete) {
        return IOD_OK;
    }
    const uint16_t idFrame = f.idFrame;
    if (oxel_pnioFw(f.data.data(), static_cast<uint32_t>(f.data.size()), idFrame) == OXEL_ERR_MISMATCH) {
        return IOD_OK;
    }
    if (!isCyclic(idFrame)) {
        // The controller's ERR-RTA-PDU stops its relation's inputs here,
        // not a main-loop pass later; the mark it leaves does the rest.
        if ((idFrame == PN_FRAME_ID_ALARM_HIGH || idFrame == PN_FRAME_ID_ALARM_LOW) &&
            pPnio->pdev.PN_pdevGlobalDisable.load() != OXEL_TRUE &&
            PN_alarmErrRecvRx(pPnio, f.data.data(), static_cast<uint32_t>(f.data.size()), f.pSrc)) {
            return IOD_OK;
        }
        if (isQueued(idFrame)) {
            return IOD_OK_FRAME_TYPE_NOT_PNIO;
        }
        pPnio->lmpm.cntFrameIdDropped.fetch_add(1, std::memory_order_relaxed);
        oxel_logDbg("frame 0x%04x not handled", static_cast<unsigned>(idFrame));
        return IOD_OK;
    }

    const uint16_t tag = tagLen(pBuf);
    for (auto& entry : pPnio->lmpm.arrOutputs) {
        IO_EP_T* p = entry.load();
        if (p == nullptr) {
            continue;
        }
        // Held through the acceptance: buffer exchange and counter update
        // are one step against the endpoint's timer callbacks.
        OXEL_LOCK_GUARD_T guard(p->pMutex);
        if (outputFor(p, f)) {
            acceptOutput(pPnio, p, ppBuf, tag);
            return IOD_OK;
        }
    }
    oxel_logDbg("cyclic frame 0x%04x without an output endpoint", static_cast<unsigned>(idFrame));
    return IOD_OK;
}

IOD_STATUS_T LM_handleNonCyclic(PN_INSTANCE_T* pPnio, OXEL_BUFFER_T* pBuf)
{
    const LM_FRAME_T f = frameRead(pBuf);
    if (f.etherType != PN_ETHERTYPE_PNIO) {
        return IOD_OK_FRAME_TYPE_NOT_PNIO;
    }
    if (pPnio->pdev.PN_pdevGlobalDisable.load() == OXEL_TRUE || !f.complete) {
        return IOD_NOT_FOUND;
    }
    const uint16_t idFrame = f.idFrame;
    const std::span<const uint8_t> data = f.data;
    const uint32_t lenData = static_cast<uint32_t>(data.size());
    if (idFrame == PN_FRAME_ID_ALARM_HIGH || idFrame == PN_FRAME_ID_ALARM_LOW) {
        oxel_logDbg("frame 0x%04x to the alarms", static_cast<unsigned>(idFrame));
        (void)PN_alarmRecv(pPnio, data.data(), lenData, idFrame, f.pSrc);
        return IOD_OK;
    }
    if (idFrame >= PN_FRAME_ID_DCP_GET_SET && idFrame <= PN_FRAME_ID_DCP_IDENT_RES) {
        oxel_logDbg("frame 0x%04x to DCP", static_cast<unsigned>(idFrame));
        (void)PN_dcpRecv(pPnio, f.pSrc, f.pDst, data.data(), lenData);
        return IOD_OK;
    }
    oxel_logDbg("frame 0x%04x not handled", static_cast<unsigned>(idFrame));
    return IOD_NOT_FOUND;
}

uint16_t LM_fillMacHdr(const IOD_CREP_T* pEP, uint8_t* pFrame)
{
    memcpy(pFrame + OXEL_ETH_DST_MAC_OFFSET, pEP->remoteMac, MAC_ADDR_LEN);
    (void)OAL_getMacAddr(OXEL_ETH_PORT_HOST, pFrame + OXEL_ETH_SRC_MAC_OFFSET);
    OXEL_set_be16_ua(pFrame + 12, OXEL_ETH_ETHERTYPE_VLAN);
    OXEL_set_be16_ua(pFrame + 14, pEP->vlanID);
    OXEL_set_be16_ua(pFrame + 16, PN_ETHERTYPE_PNIO);
    return PNIO_DATA_OFF;
}

IOD_STATUS_T LM_submitART(PN_INSTANCE_T*, const IOD_CREP_T* pEP, OXEL_BUFFER_T** ppBuf)
{
    OXEL_BUFFER_T* pBuf = *ppBuf;
    // The caller wrote its data behind the header room.
    if (static_cast<uint32_t>(pBuf->dataLen) + PNIO_DATA_OFF > pBuf->bufSize) {
        (void)oxel_queueReleaseBuf(ppBuf);
        return IOD_SIZE_OVERFLOW;
    }
    (void)LM_fillMacHdr(pEP, pBuf->ptrData);
    pBuf->dataLen = static_cast<uint16_t>(pBuf->dataLen + PNIO_DATA_OFF);
    return PN_netEthSend(ppBuf, PN_NET_TX_LOW);
}

IOD_STATUS_T PN_lmpmEpIdGet(uint16_t* pIdFrame, IO_EP_T* pEp)
{
    if (pEp == nullptr) {
        return IOD_NOT_FOUND;
    }
    OXEL_LOCK_GUARD_T guard(pEp->pMutex);
    *pIdFrame = pEp->base.frameID;
    return IOD_OK;
}

IOD_STATUS_T PN_lmpmEpDataLenGet(uint16_t* pLenData, IO_EP_T* pEp)
{
    if (pEp == nullptr) {
        return IOD_NOT_FOUND;
    }
    OXEL_LOCK_GUARD_T guard(pEp->pMutex);
    *pLenData = pEp->dataLen;
    return IOD_OK;
}

IOD_STATUS_T PN_lmpmEpById(PN_INSTANCE_T* pPnio, IO_EP_T** ppEp, uint16_t idFrame)
{
    for (auto& entry : pPnio->lmpm.arrOutputs) {
        IO_EP_T* p = entry.load();
        if (p == nullptr) {
            continue;
        }
        OXEL_LOCK_GUARD_T guard(p->pMutex);
        if (p->base.frameID == idFrame && p->base.state == IOD_EP_ACTIVE) {
            *ppEp = p;
            return IOD_OK;
        }
    }
    return IOD_NOT_FOUND;
}
