#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <atomic>
#include <cstring>
#include <iterator>

#include "pn_ar.h"
#include "pn_crt.h"
#include "pn_dev.h"
#include "pn_diag.h"
#include "pn_io.h"
#include "pn_iocr.h"
#include "pn_pnio.h"

// Lock order: ar.pLock -> a subslot's pLock -> an endpoint's pMutex
// (IOD_GetOutputData, the status bytes); no path takes them the other way
// round. A subslot's binding (its AR, the data objects' endpoint and offset,
// the status bytes' endpoint and offset) is written under its pLock by the
// Connect and the relation's end (which holds ar.pLock), and read under it
// here, so that a call from another thread uses one binding whole or none;
// nothing here takes ar.pLock under it. The device's own status bytes are
// written under the subslot lock and read atomically without it.

namespace {

// Where a status byte of the table lives: the field, and whether Set
// writes it into a frame (the device's bytes) or Get reads it from one (the
// controller's). The Connect binds each byte only into an endpoint of its
// frame's direction.
struct IO_XS_SEL_T {
    PN_IO_XS_T* pXs;
    bool deviceByte;
};

IO_XS_SEL_T selectXs(SUBSLOT_T* pSub, uint32_t type, OXEL_BOOL_T iocsFlag)
{
    const bool iocs = iocsFlag == OXEL_TRUE;
    if (type == IO_CR_TYPE_INPUT) {
        return iocs ? IO_XS_SEL_T{&pSub->outIocs, false} : IO_XS_SEL_T{&pSub->inIops, true};
    }
    return iocs ? IO_XS_SEL_T{&pSub->inIocs, true} : IO_XS_SEL_T{&pSub->outIops, false};
}

// The endpoint whose frame holds the byte: the one the byte is bound in,
// while it is open for the subslot's AR (an unbound byte has offset 0,
// which is the frame's MAC header). With the subslot lock held, so that the
// binding, its offset and the owner are one relation's.
IO_EP_T* xsEndpoint(const SUBSLOT_T* pSub, const IO_XS_SEL_T& sel)
{
    IO_EP_T* pEp = sel.pXs->pEpIo;
    return CD_epOpenFor(pEp, pSub->pAR) ? pEp : nullptr;
}

// What setting one of the device's status bytes did: the value before, the
// one that goes out, and whether the subslot holds its bytes BAD.
struct IO_XS_SET_T {
    uint8_t before;
    uint8_t sent;
    bool held;
};

// Sets a device's status byte (sel.deviceByte) with the subslot lock held:
// decided and written under it, so that neither a state change
// (PN_ioSubslotStateSync) nor the relation's end can slip between the test
// and the write.
IO_XS_SET_T deviceXsSetLocked(SUBSLOT_T* pSub, const IO_XS_SEL_T& sel, uint8_t value)
{
    IO_EP_T* pEp = xsEndpoint(pSub, sel);
    IO_XS_SET_T set{};
    set.held = pSub->flgXsHeld == OXEL_TRUE;
    set.before = sel.pXs->val;
    set.sent = set.held ? PN_IOXS_BAD : value;
    sel.pXs->valAppl = value;
    std::atomic_ref<uint8_t>(sel.pXs->val).store(set.sent, std::memory_order_relaxed);
    if (pEp != nullptr) {
        (void)CD_setXs(pEp, sel.pXs->ofs, set.sent);
    }
    return set;
}

// After the locks are released: a return to GOOD requests an alarm.
IOD_STATUS_T xsSetDone(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, const IO_XS_SET_T& set)
{
    if (set.before != PN_IOXS_GOOD && set.sent == PN_IOXS_GOOD) {
        (void)PN_diagSendIoxsAlarmHelper(pPnio, api, slot, subSlot);
    }
    return set.held ? IOD_STATE_CONFLICT_ERR : IOD_OK;
}

// Checks 1 and 2: the subslot.
IOD_STATUS_T ioLookup(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                      SUBSLOT_T** ppSubSlot)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(ppSubSlot);
    SUBSLOT_T* pSub = nullptr;
    if (PD_getSubSlot(pPnio, api, slotNr, subSlotNr, &pSub) != IOD_OK) {
        oxel_logErr("error requesting subslot");
        return IOD_NOT_FOUND;
    }
    if (pSub == nullptr) {
        oxel_logErr("subslot doesn't exist");
        return IOD_SUBSLOT_NOT_EXIST;
    }
    *ppSubSlot = pSub;
    return IOD_OK;
}

// Checks 3 to 6, with the subslot lock held: a caller that uses the binding
// keeps holding it, so the relation's end clears the binding only after the
// use (and the endpoint serves no next relation before that).
IOD_STATUS_T ioCheckLocked(const SUBSLOT_T* pSub, uint16_t length, bool input)
{
    const IO_DATA_OBJ_T& obj = input ? pSub->inDataObj : pSub->outDataObj;
    if (input && obj.ioCrType != IO_CR_TYPE_INPUT) {
        oxel_logErr("IO CR type isn't input");
        return IOD_SUBSLOT_TYPE_NOT_INPUT;
    }
    if (!input && obj.ioCrType != IO_CR_TYPE_OUTPUT) {
        oxel_logErr("IO CR type isn't output");
        return IOD_SUBSLOT_TYPE_NOT_OUTPUT;
    }
    // A binding counts only while its endpoint is open for the relation
    // that owns the subslot now.
    if (!CD_epOpenFor(obj.pIOEP, pSub->pAR)) {
        oxel_logDbg("no IO endpoint available");
        return IOD_EP_NOT_EXIST;
    }
    if (pSub->pSubMod == nullptr) {
        oxel_logErr("no submodule available");
        return IOD_SUBMODULE_NOT_FOUND;
    }
    if (length > (input ? pSub->pSubMod->inDataLength : pSub->pSubMod->outDataLength)) {
        oxel_logErr("length is larger than submodule length");
        return IOD_SIZE_OVERFLOW;
    }
    // A submodule plugged after the Connect may be longer than the data the
    // Connect laid out: nothing goes beyond them, into the next entry's bytes.
    if (length > obj.dataLen) {
        oxel_logErr("length is larger than the data object's %u bytes", obj.dataLen);
        return IOD_SIZE_OVERFLOW;
    }
    return IOD_OK;
}

IOD_STATUS_T ioCheck(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr, uint16_t length,
                     SUBSLOT_T** ppSubSlot, bool input)
{
    const IOD_STATUS_T res = ioLookup(pPnio, api, slotNr, subSlotNr, ppSubSlot);
    if (res != IOD_OK) {
        return res;
    }
    OXEL_LOCK_GUARD_T guard((*ppSubSlot)->pLock);
    return ioCheckLocked(*ppSubSlot, length, input);
}

// The lookup and direction test of the single status bytes.
SUBSLOT_T* xsSubslot(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, IO_CR_TYPE_T dir,
                     const char* pWhat, IOD_STATUS_T* pRes)
{
    OXEL_HALT_IF_NULL(pPnio);
    SUBSLOT_T* pSub = nullptr;
    if (PD_getSubSlot(pPnio, api, slot, subSlot, &pSub) != IOD_OK || pSub == nullptr) {
        *pRes = IOD_SUBSLOT_NOT_EXIST;
        return nullptr;
    }
    IO_CR_TYPE_T type = IO_CR_TYPE_NONE;
    {
        // The Connect writes it under the lock (IO_createIODataObj).
        OXEL_LOCK_GUARD_T guard(pSub->pLock);
        type = ((dir == IO_CR_TYPE_INPUT) ? pSub->inDataObj : pSub->outDataObj).ioCrType;
    }
    if (type != dir) {
        oxel_logWarn("%s", pWhat);
        *pRes = (dir == IO_CR_TYPE_INPUT) ? IOD_SUBSLOT_TYPE_NOT_INPUT : IOD_SUBSLOT_TYPE_NOT_OUTPUT;
        return nullptr;
    }
    *pRes = IOD_OK;
    return pSub;
}

} // namespace

IOD_STATUS_T PN_ioCheckInputData(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                                 uint16_t length, SUBSLOT_T** ppSubSlot)
{
    return ioCheck(pPnio, api, slotNr, subSlotNr, length, ppSubSlot, true);
}

IOD_STATUS_T PN_ioCheckOutputData(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                                  uint16_t length, SUBSLOT_T** ppSubSlot)
{
    return ioCheck(pPnio, api, slotNr, subSlotNr, length, ppSubSlot, false);
}

IOD_STATUS_T IOD_SetInputData(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                              const uint8_t* pValue, uint16_t length, uint8_t ioPS)
{
    if (pValue == nullptr && length != 0) {
        return IOD_NULLPTR_ERR;
    }
    SUBSLOT_T* pSub = nullptr;
    IOD_STATUS_T res = ioLookup(pPnio, api, slotNr, subSlotNr, &pSub);
    if (res != IOD_OK) {
        return res;
    }
    IO_XS_SET_T set{};
    {
        OXEL_LOCK_GUARD_T guard(pSub->pLock);
        res = ioCheckLocked(pSub, length, true);
        if (res != IOD_OK) {
            return res;
        }
        // Data and IOPS under one hold of the endpoint lock: no input frame
        // carries this call's data with another call's IOPS.
        IO_EP_T* pEp = pSub->inDataObj.pIOEP;
        OXEL_LOCK_GUARD_T guardEp(pEp->pMutex);
        res = CD_setData(pPnio, pEp, pSub->inDataObj.frameOffset, pValue, length);
        if (res != IOD_OK) {
            return res;
        }
        set = deviceXsSetLocked(pSub, selectXs(pSub, IO_CR_TYPE_INPUT, OXEL_FALSE), ioPS);
    }
    return xsSetDone(pPnio, api, slotNr, subSlotNr, set);
}

IOD_STATUS_T IOD_GetInputData(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                              uint8_t* pValue, uint16_t length, uint8_t* pIoPS)
{
    if ((pValue == nullptr && length != 0) || pIoPS == nullptr) {
        return IOD_NULLPTR_ERR;
    }
    SUBSLOT_T* pSub = nullptr;
    IOD_STATUS_T res = ioLookup(pPnio, api, slotNr, subSlotNr, &pSub);
    if (res != IOD_OK) {
        return res;
    }
    {
        OXEL_LOCK_GUARD_T guard(pSub->pLock);
        res = ioCheckLocked(pSub, length, true);
        if (res == IOD_OK) {
            res = CD_getData(pSub->inDataObj.pIOEP, pSub->inDataObj.frameOffset, pValue, length);
        }
    }
    if (res != IOD_OK) {
        return res;
    }
    return PN_ioGetIoxsDirect(pPnio, pSub, IO_CR_TYPE_INPUT, OXEL_FALSE, pIoPS);
}

IOD_STATUS_T IOD_GetOutputData(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                               uint8_t* pValue, uint16_t length, uint8_t* pIoPS)
{
    if ((pValue == nullptr && length != 0) || pIoPS == nullptr) {
        return IOD_NULLPTR_ERR;
    }
    SUBSLOT_T* pSub = nullptr;
    IOD_STATUS_T res = ioLookup(pPnio, api, slotNr, subSlotNr, &pSub);
    if (res != IOD_OK) {
        return res;
    }
    OXEL_LOCK_GUARD_T guardSub(pSub->pLock);
    res = ioCheckLocked(pSub, length, false);
    if (res != IOD_OK) {
        return res;
    }
    IO_EP_T* pEp = pSub->outDataObj.pIOEP;
    const uint16_t ofs = pSub->outDataObj.frameOffset;
    OXEL_LOCK_GUARD_T guardEp(pEp->pMutex);
    // The controller's provider status sits right behind the data.
    res = CD_getData(pEp, static_cast<uint16_t>(ofs + pSub->outDataObj.dataLen), pIoPS, 1);
    if (res != IOD_OK) {
        return res;
    }
    if (CD_outputGood(pEp->apduStatus.dataStatus, *pIoPS)) {
        return CD_getData(pEp, ofs, pValue, length);
    }
    // Substitute values are the submodule's whole length; the caller may ask for less.
    uint8_t subst[PN_IOCR_DATA_LEN_MAX];
    uint16_t mode = 0;
    uint8_t iocs = 0;
    res = PN_devSubslotSubstGet(pSub, &mode, &iocs, subst, sizeof(subst));
    if (res == IOD_OK && length != 0) {
        memcpy(pValue, subst, length);
    }
    return res;
}

void IO_startCyclicComm(AR_T* pAR)
{
    OAL_ASSERT(NULL != pAR);
    for (uint16_t i = 0; i < pAR->ioEPCount; i++) {
        CD_activateEP(pAR->ppIoEP[i]);
    }
}

void IO_startWatchdogs(AR_T* pAR)
{
    OAL_ASSERT(NULL != pAR);
    for (uint16_t i = 0; i < pAR->ioEPCount; i++) {
        CD_startWatchdog(pAR->ppIoEP[i]);
    }
}

bool IO_stopWatchdogs(AR_T* pAR)
{
    OAL_ASSERT(NULL != pAR);
    bool watched = true;
    for (uint16_t i = 0; i < pAR->ioEPCount; i++) {
        watched = CD_stopWatchdog(pAR->ppIoEP[i]) && watched;
    }
    return watched;
}

IOD_STATUS_T PN_ioSetIops(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint8_t value)
{
    IOD_STATUS_T res = IOD_OK;
    SUBSLOT_T* pSub =
        xsSubslot(pPnio, api, slot, subSlot, IO_CR_TYPE_INPUT, "setting IOPS on non-input subslot failed", &res);
    return (pSub == nullptr) ? res
                             : PN_ioSetIoxsDirect(pPnio, api, slot, subSlot, pSub, IO_CR_TYPE_INPUT, OXEL_FALSE, value);
}

IOD_STATUS_T PN_ioGetIops(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint8_t* pValue)
{
    IOD_STATUS_T res = IOD_OK;
    SUBSLOT_T* pSub =
        xsSubslot(pPnio, api, slot, subSlot, IO_CR_TYPE_OUTPUT, "getting IOPS from non-output subslot failed", &res);
    return (pSub == nullptr) ? res : PN_ioGetIoxsDirect(pPnio, pSub, IO_CR_TYPE_OUTPUT, OXEL_FALSE, pValue);
}

IOD_STATUS_T PN_ioSetIocs(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint8_t value)
{
    IOD_STATUS_T res = IOD_OK;
    SUBSLOT_T* pSub =
        xsSubslot(pPnio, api, slot, subSlot, IO_CR_TYPE_OUTPUT, "setting IOCS on non-output subslot failed", &res);
    return (pSub == nullptr) ? res
                             : PN_ioSetIoxsDirect(pPnio, api, slot, subSlot, pSub, IO_CR_TYPE_OUTPUT, OXEL_TRUE, value);
}

IOD_STATUS_T PN_ioGetIocs(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint8_t* pValue)
{
    IOD_STATUS_T res = IOD_OK;
    SUBSLOT_T* pSub =
        xsSubslot(pPnio, api, slot, subSlot, IO_CR_TYPE_INPUT, "getting IOCS from non-input subslot failed", &res);
    return (pSub == nullptr) ? res : PN_ioGetIoxsDirect(pPnio, pSub, IO_CR_TYPE_INPUT, OXEL_TRUE, pValue);
}

IOD_STATUS_T PN_ioSetIoxsDirect(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot,
                                SUBSLOT_T* pSubSlot, uint32_t type, OXEL_BOOL_T iocsFlag, uint8_t value)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pSubSlot);
    const IO_XS_SEL_T sel = selectXs(pSubSlot, type, iocsFlag);
    IO_XS_SET_T set{};
    {
        OXEL_LOCK_GUARD_T guard(pSubSlot->pLock);
        if (sel.deviceByte) {
            set = deviceXsSetLocked(pSubSlot, sel, value);
        } else {
            // Get stores what it reads from the frame, also under the lock.
            set.before = sel.pXs->val;
            set.sent = value;
            sel.pXs->val = value;
        }
    }
    return xsSetDone(pPnio, api, slot, subSlot, set);
}

void PN_ioSubslotStateSync(PN_INSTANCE_T* pPnio, SUBSLOT_T* pSubSlot)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pSubSlot);
    // The states a ModuleDiffBlock reports as wrong or missing; a substitute
    // stands in for the expected submodule and keeps its bytes.
    const bool held = pSubSlot->state == SUB_WRONG_SUBMODULE || pSubSlot->state == SUB_NO_SUBMODULE;
    const IO_XS_SEL_T sels[] = {selectXs(pSubSlot, IO_CR_TYPE_INPUT, OXEL_FALSE),
                                selectXs(pSubSlot, IO_CR_TYPE_OUTPUT, OXEL_TRUE)};
    OXEL_LOCK_GUARD_T guard(pSubSlot->pLock);
    IO_EP_T* eps[] = {xsEndpoint(pSubSlot, sels[0]), xsEndpoint(pSubSlot, sels[1])};
    pSubSlot->flgXsHeld = held ? OXEL_TRUE : OXEL_FALSE;
    for (size_t i = 0; i < std::size(sels); i++) {
        PN_IO_XS_T& xs = *sels[i].pXs;
        const uint8_t sent = held ? PN_IOXS_BAD : xs.valAppl;
        if (sent == xs.val) {
            continue;
        }
        std::atomic_ref<uint8_t>(xs.val).store(sent, std::memory_order_relaxed);
        if (eps[i] != nullptr) {
            (void)CD_setXs(eps[i], xs.ofs, sent);
        }
    }
}

IOD_STATUS_T PN_ioGetIoxsDirect(PN_INSTANCE_T* pPnio, SUBSLOT_T* pSubSlot, uint32_t type, OXEL_BOOL_T iocsFlag,
                                uint8_t* pValue)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pSubSlot);
    OXEL_HALT_IF_NULL(pValue);
    const IO_XS_SEL_T sel = selectXs(pSubSlot, type, iocsFlag);
    // The device's own bytes are written under the subslot lock and read
    // here without it, so reading them takes no lock at all. (The
    // controller's bytes below are read from the endpoint's frame, which
    // takes the subslot's and the endpoint's locks.)
    if (sel.deviceByte) {
        *pValue = std::atomic_ref<uint8_t>(sel.pXs->val).load(std::memory_order_relaxed);
        return IOD_OK;
    }
    OXEL_LOCK_GUARD_T guard(pSubSlot->pLock);
    IO_EP_T* pEp = xsEndpoint(pSubSlot, sel);
    uint8_t v = 0;
    if (pEp != nullptr && CD_getXs(pEp, sel.pXs->ofs, &v)) {
        sel.pXs->val = v;
    }
    *pValue = sel.pXs->val;
    return IOD_OK;
}
