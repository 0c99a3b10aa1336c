// Builds and maintains a device tree for one instance: linked APIs, slots and subslots on one
// side, a catalogue of modules and submodules on the other. Plugging points a slot or subslot at a
// catalogue entry and pulling clears that pointer, so both the place and the catalogue entry must
// exist before a plug. The creation calls run DEV_init first, which may itself build and plug a
// head module through those same calls. After a plug or pull, PD_updateSlotSubslotState compares
// the slot with what its owning relation expects and passes changed subslot states on to the I/O
// status bytes.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <algorithm>
#include <cstring>

#include "oxel_mi_eth.h"
#include "pn_cfg.h"
#include "pn_crt.h"
#include "pn_dev.h"
#include "pn_diag.h"
#include "pn_io.h"
#include "pn_oxel.h"
#include "pn_pnio.h"

namespace {

// Callers fill in only the fields that must differ from zero; the rest, above all pNext, which
// appendTail never sets, rely on the zeroed memory.
template <typename T> OXEL_STATUS_T nodeAlloc(T** pp)
{
    return oxel_memCalloc(pp, static_cast<uint32_t>(sizeof(T)));
}

// Lists are appended at the tail, so lookups find the first entry created.
template <typename T> void appendTail(T** ppHead, T* pNode)
{
    // ppHead moves from link to link, not from node to node, so it ends on the null link itself.
    // An empty list therefore needs no special case: the link is then the list head.
    while (*ppHead != nullptr) {
        ppHead = &(*ppHead)->pNext;
    }
    *ppHead = pNode;
}

// pSlot must not be null. A null result means the slot has no subslot of that number.
SUBSLOT_T* findSubslot(SLOT_T* pSlot, uint16_t nr)
{
    for (SUBSLOT_T* p = pSlot->pSubslots; p != nullptr; p = p->pNext) {
        if (p->number == nr) {
            return p;
        }
    }
    return nullptr;
}

// The new state is stored before the sync, because the sync receives only the subslot and has to
// find the state there.
void subslotStateSet(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, SUBSLOT_T* pSub, SUBSLOT_STATE_T state)
{
    // Indexed by the state's value, so the order must follow SUBSLOT_STATE_T: 0 is SUB_GOOD and 3
    // is SUB_NO_SUBMODULE. A new enumerator needs an entry here.
    static constexpr const char* names[] = {"SUB_GOOD", "SUB_SUBSTITUTE", "SUB_WRONG_SUBMODULE", "SUB_NO_SUBMODULE"};
    pSub->state = state;
    oxel_logDbg("subslot %u:%u:%u set to %s", api, slotNr, pSub->number, names[state]);
    PN_ioSubslotStateSync(pPnio, pSub);
}

// The second argument is evaluated before the call, so a chain of these runs every step even after
// a failure. With results OK, error A, error B, the chain yields A.
IOD_STATUS_T orResult(IOD_STATUS_T acc, IOD_STATUS_T res)
{
    // The first failure is what start-up reports.
    return (acc != IOD_OK) ? acc : res;
}

} // namespace

// ---------------------------------------------------------------------------
// Creation

IOD_STATUS_T IOD_devNewAP(PN_INSTANCE_T* pPnio, uint32_t apNr)
{
    (void)DEV_init(pPnio);
    // An API that exists already counts as success, so the call can be repeated. DEV_init just
    // above may have created this very number as part of the head module.
    if (PD_getAPI(pPnio, apNr, nullptr) == IOD_OK) {
        return IOD_OK;
    }
    AP_T* pAp = nullptr;
    const OXEL_STATUS_T res = nodeAlloc(&pAp);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to allocate API");
        return PN_statusOxelToIod(res);
    }
    pAp->number = apNr;
    appendTail(&pPnio->dev.pApis, pAp);
    pPnio->dev.cntApis++;
    return IOD_OK;
}

// With AUTO_GEN a missing API is created first; with MANU_GEN it must exist, or the call returns
// IOD_API_NOT_FOUND. An existing slot is left as it is and reported as IOD_OK.
IOD_STATUS_T IOD_devNewSlot(PN_INSTANCE_T* pPnio, uint32_t apNr, uint16_t slotNr, DEV_GEN_FLAG_T genFlag)
{
    (void)DEV_init(pPnio);
    if (genFlag == AUTO_GEN) {
        const IOD_STATUS_T resAp = IOD_devNewAP(pPnio, apNr);
        if (resAp != IOD_OK) {
            return resAp;
        }
    }
    AP_T* pAp = nullptr;
    const IOD_STATUS_T resGet = PD_getAPI(pPnio, apNr, &pAp);
    if (resGet != IOD_OK) {
        return resGet;
    }
    if (PD_getSlot(pPnio, apNr, slotNr, nullptr) == IOD_OK) {
        return IOD_OK;
    }
    SLOT_T* pSlot = nullptr;
    const OXEL_STATUS_T res = nodeAlloc(&pSlot);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to allocate slot");
        return PN_statusOxelToIod(res);
    }
    pSlot->number = slotNr;
    pSlot->state = SLOT_NO_MODULE;
    // The node is linked only once its fields are set, and the counter follows the list, so a
    // failed allocation changes neither.
    appendTail(&pAp->pSlots, pSlot);
    pAp->cntSlots++;
    return IOD_OK;
}

// AUTO_GEN is handed on to IOD_devNewSlot, which hands it on to the API, so one call can create
// all three levels. An existing subslot is success and keeps its submodule and state.
IOD_STATUS_T IOD_devNewSubSlot(PN_INSTANCE_T* pPnio, uint32_t apNr, uint16_t slotNr, uint16_t subSlotNr,
                               DEV_GEN_FLAG_T genFlag)
{
    (void)DEV_init(pPnio);
    if (genFlag == AUTO_GEN) {
        const IOD_STATUS_T resSlot = IOD_devNewSlot(pPnio, apNr, slotNr, AUTO_GEN);
        if (resSlot != IOD_OK) {
            return resSlot;
        }
    }
    SLOT_T* pSlot = nullptr;
    const IOD_STATUS_T resGet = PD_getSlot(pPnio, apNr, slotNr, &pSlot);
    if (resGet != IOD_OK) {
        return resGet;
    }
    if (findSubslot(pSlot, subSlotNr) != nullptr) {
        return IOD_OK;
    }
    SUBSLOT_T* pSub = nullptr;
    const OXEL_STATUS_T res = nodeAlloc(&pSub);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to allocate subslot");
        return PN_statusOxelToIod(res);
    }
    // The lock is made before the subslot is linked, and the node is freed if that fails. Every
    // subslot in the list thus has a lock, which PD_clearAR and PN_devSubslotSubstGet take without
    // a null check.
    if (OXEL_RES_ERR(oxel_lockCreate(OXEL_LOCK_BINARY, &pSub->pLock, 0, 1, OXEL_ID_PNIO))) {
        oxel_logErr("failed to create subslot lock");
        (void)oxel_memFree(pSub);
        return IOD_ALLOC_ERR;
    }
    pSub->number = subSlotNr;
    // Has to be set explicitly: the zeroed value would be SUB_GOOD, which an empty subslot must
    // not report. stateAppl does keep its zero, meaning the application has not marked a
    // substitute.
    pSub->state = SUB_NO_SUBMODULE;
    // Neither direction takes part in I/O until a plugged submodule's data direction says so in
    // IOD_plugSubModule.
    pSub->inDataObj.ioCrType = IO_CR_TYPE_NONE;
    pSub->outDataObj.ioCrType = IO_CR_TYPE_NONE;
    appendTail(&pSlot->pSubslots, pSub);
    pSlot->cntSubslots++;
    return IOD_OK;
}

// Unlike the API and slot calls, this one does not look for an existing entry. A second call with
// the same id appends a second module, while lookups, and so new submodules, keep going to the
// first.
IOD_STATUS_T IOD_devNewModule(PN_INSTANCE_T* pPnio, uint32_t id)
{
    (void)DEV_init(pPnio);
    MODULE_T* pMod = nullptr;
    const OXEL_STATUS_T res = nodeAlloc(&pMod);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to allocate module");
        return PN_statusOxelToIod(res);
    }
    pMod->id = id;
    appendTail(&pPnio->dev.pModules, pMod);
    pPnio->dev.cntMod++;
    return IOD_OK;
}

IOD_STATUS_T IOD_devNewSubModule(PN_INSTANCE_T* pPnio, uint32_t modId, uint32_t subModId, DATA_DIR_T dataDir,
                                 uint16_t inLen, uint16_t outLen, DEV_GEN_FLAG_T genFlag)
{
    (void)DEV_init(pPnio);
    MODULE_T* pMod = nullptr;
    // The lookup stands first because it must run for either flag: it is what fills pMod. Only
    // when it fails does AUTO_GEN create the module, after which the lookup is repeated to get the
    // new node.
    if (PD_getModuleByIdentNr(pPnio, modId, &pMod) != IOD_OK && genFlag == AUTO_GEN) {
        const IOD_STATUS_T resMod = IOD_devNewModule(pPnio, modId);
        if (resMod != IOD_OK) {
            return resMod;
        }
        (void)PD_getModuleByIdentNr(pPnio, modId, &pMod);
    }
    // Reached with null when the module is unknown and the caller chose MANU_GEN.
    if (pMod == nullptr) {
        oxel_logErr("Module 0x%x doesn't exist", modId);
        return IOD_MODULE_NOT_FOUND;
    }
    SUBMOD_T* pSub = nullptr;
    const OXEL_STATUS_T res = nodeAlloc(&pSub);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to allocate submodule");
        return PN_statusOxelToIod(res);
    }
    pSub->id = subModId;
    pSub->dataDirection = dataDir;
    // Both lengths are in bytes; PN_devSubslotSubstGet uses the output length directly as a buffer
    // size. No check ties them to the data direction.
    pSub->inDataLength = inLen;
    pSub->outDataLength = outLen;
    appendTail(&pMod->pSubmod, pSub);
    pMod->cntSubmod++;
    return IOD_OK;
}

// ---------------------------------------------------------------------------
// Lookups

IOD_STATUS_T PD_getAPI(PN_INSTANCE_T* pPnio, uint32_t api, AP_T** ppApi)
{
    // A null ppApi turns the lookup into a plain existence test, as IOD_devNewAP uses it.
    for (AP_T* p = pPnio->dev.pApis; p != nullptr; p = p->pNext) {
        if (p->number == api) {
            if (ppApi != nullptr) {
                *ppApi = p;
            }
            return IOD_OK;
        }
    }
    return IOD_API_NOT_FOUND;
}

IOD_STATUS_T PD_getSlot(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, SLOT_T** ppSlot)
{
    AP_T* pAp = nullptr;
    // An error from the API lookup is passed on unchanged, so callers can tell a missing API from
    // a missing slot.
    const IOD_STATUS_T res = PD_getAPI(pPnio, api, &pAp);
    if (res != IOD_OK) {
        return res;
    }
    for (SLOT_T* p = pAp->pSlots; p != nullptr; p = p->pNext) {
        if (p->number == slotNr) {
            if (ppSlot != nullptr) {
                *ppSlot = p;
            }
            return IOD_OK;
        }
    }
    return IOD_SLOT_NOT_FOUND;
}

// Resolves all three levels before writing any out-parameter, so a failure at the subslot leaves
// the API and slot pointers untouched too. Each out-parameter may be null when the caller does not
// need that level.
IOD_STATUS_T PD_getApiSlotSubSlot(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                                  AP_T** ppAp, SLOT_T** ppSlot, SUBSLOT_T** ppSubslot)
{
    AP_T* pAp = nullptr;
    IOD_STATUS_T res = PD_getAPI(pPnio, api, &pAp);
    if (res != IOD_OK) {
        return res;
    }
    SLOT_T* pSlot = nullptr;
    res = PD_getSlot(pPnio, api, slotNr, &pSlot);
    if (res != IOD_OK) {
        return res;
    }
    SUBSLOT_T* pSub = findSubslot(pSlot, subSlotNr);
    if (pSub == nullptr) {
        return IOD_SUBSLOT_NOT_FOUND;
    }
    if (ppAp != nullptr) {
        *ppAp = pAp;
    }
    if (ppSlot != nullptr) {
        *ppSlot = pSlot;
    }
    if (ppSubslot != nullptr) {
        *ppSubslot = pSub;
    }
    return IOD_OK;
}

IOD_STATUS_T PD_getSlotSubSlot(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                               SLOT_T** ppSlot, SUBSLOT_T** ppSubslot)
{
    return PD_getApiSlotSubSlot(pPnio, api, slotNr, subSlotNr, nullptr, ppSlot, ppSubslot);
}

IOD_STATUS_T PD_getSubSlot(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                           SUBSLOT_T** ppSubslot)
{
    return PD_getApiSlotSubSlot(pPnio, api, slotNr, subSlotNr, nullptr, nullptr, ppSubslot);
}

// Differs from the API and slot lookups: ppModule must not be null, and it is set to null when
// nothing matches.
IOD_STATUS_T PD_getModuleByIdentNr(PN_INSTANCE_T* pPnio, uint32_t ident, MODULE_T** ppModule)
{
    for (MODULE_T* p = pPnio->dev.pModules; p != nullptr; p = p->pNext) {
        if (p->id == ident) {
            *ppModule = p;
            return IOD_OK;
        }
    }
    *ppModule = nullptr;
    return IOD_MODULE_NOT_FOUND;
}

// The submodule ident is searched only within the given module, so two modules may use the same
// submodule ident for different things. The result pointer is null after a failure at either
// level.
IOD_STATUS_T PD_getSubModuleByIdentNr(PN_INSTANCE_T* pPnio, uint32_t modIdent, uint32_t subIdent,
                                      SUBMOD_T** ppSubmod)
{
    *ppSubmod = nullptr;
    MODULE_T* pMod = nullptr;
    const IOD_STATUS_T res = PD_getModuleByIdentNr(pPnio, modIdent, &pMod);
    if (res != IOD_OK) {
        return res;
    }
    for (SUBMOD_T* p = pMod->pSubmod; p != nullptr; p = p->pNext) {
        if (p->id == subIdent) {
            *ppSubmod = p;
            return IOD_OK;
        }
    }
    return IOD_SUBMODULE_NOT_FOUND;
}

// IOD_OK with a null module means that the slot exists but is empty; an error means there is no
// such slot or API.
IOD_STATUS_T PD_getPlugModule(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, MODULE_T** ppModule)
{
    SLOT_T* pSlot = nullptr;
    const IOD_STATUS_T res = PD_getSlot(pPnio, api, slotNr, &pSlot);
    *ppModule = (res == IOD_OK) ? pSlot->pModule : nullptr;
    return res;
}

// Returns 0 both for a missing slot and for an empty one; callers that must tell them apart need
// PD_getSlot.
uint32_t PD_getSlotIdentNumber(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot)
{
    SLOT_T* pSlot = nullptr;
    if (PD_getSlot(pPnio, api, slot, &pSlot) != IOD_OK || pSlot->pModule == nullptr) {
        return 0;
    }
    return pSlot->pModule->id;
}

uint32_t PD_getSubSlotIdentNumber(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subslot)
{
    SUBSLOT_T* pSub = nullptr;
    if (PD_getSubSlot(pPnio, api, slot, subslot, &pSub) != IOD_OK || pSub->pSubMod == nullptr) {
        return 0;
    }
    return pSub->pSubMod->id;
}

// Returns a bit mask: 1 for an API other than 0, even one that exists, 2 for a bad slot, 4 for a
// bad subslot. For API 0, a missing slot 5 and subslot 1, the result is 2 + 4 = 6; with subslot 0
// it is 2, since subslot 0 is never flagged.
uint8_t PD_checkLocation(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subslot)
{
    uint8_t flags = 0;
    if (api != 0) {
        flags |= 1;
    }
    SLOT_T* pSlot = nullptr;
    // Slot numbers from 0x8000 up are flagged without a lookup, so pSlot stays null for them.
    const bool slotOk = slot < 0x8000 && PD_getSlot(pPnio, api, slot, &pSlot) == IOD_OK;
    if (!slotOk) {
        flags |= 2;
    }
    // The order matters: !slotOk is tested before findSubslot, which would otherwise dereference a
    // null slot.
    if (subslot != 0 && (subslot >= 0x9000 || !slotOk || findSubslot(pSlot, subslot) == nullptr)) {
        flags |= 4;
    }
    return flags;
}

// ---------------------------------------------------------------------------
// Head module and classification

IOD_STATUS_T DEV_init(PN_INSTANCE_T* pPnio)
{
    PN_INSTANCE_DEVICE_T& dev = pPnio->dev;
    // Every creation call comes through here, so only the first one does the work. Later calls
    // return IOD_OK whatever the first run returned.
    if (dev.devInit == OXEL_TRUE) {
        return IOD_OK;
    }
    // The first run overwrites any class set earlier, so PN_devConfClassSet has to come after
    // initialisation to last.
    dev.mIdConfClass = PN_DEV_CC_A;
    // Set before anything is created, because the creation calls below run DEV_init again; without
    // the flag they would recurse without end.
    dev.devInit = OXEL_TRUE;

    const PN_INSTANCE_CFG_T* pCfg = pPnio->pCfg;
    // Without a configuration, or without the simple head module option, the tree and the
    // catalogue stay empty for the application to fill.
    if (pCfg == nullptr || pCfg->flgDevDapSimple != OXEL_TRUE) {
        return IOD_OK;
    }
    const uint32_t api = pCfg->idDevDapApi;
    const uint16_t slot = pCfg->idDevDapSlot;
    const uint32_t mod = pCfg->idDevDapMod;

    // Parents come before children here, which is why MANU_GEN is enough for the slot and
    // subslots.
    IOD_STATUS_T res = IOD_devNewAP(pPnio, api);
    res = orResult(res, IOD_devNewSlot(pPnio, api, slot, MANU_GEN));
    res = orResult(res, IOD_devNewSubSlot(pPnio, api, slot, pCfg->idDevDapSubslot, MANU_GEN));
    res = orResult(res, IOD_devNewSubSlot(pPnio, api, slot, pCfg->idSubslotIf, MANU_GEN));
    res = orResult(res, IOD_devDapSlotSet(pPnio, slot));
    // Ports take consecutive subslot numbers from the configured base: a base of 0x8001 with two
    // ports gives 0x8001 and 0x8002.
    for (uint32_t i = 0; i < OXEL_TARGET_ETH_PORT_COUNT; i++) {
        res = orResult(res, IOD_devNewSubSlot(pPnio, api, slot, static_cast<uint16_t>(pCfg->idSubslotPort + i),
                                              MANU_GEN));
    }
    res = orResult(res, IOD_devNewModule(pPnio, mod));
    // Head submodules carry no process data, hence both lengths 0. PN_INPUT still matters, as it
    // makes the plug mark the subslot's input data object as IO_CR_TYPE_INPUT.
    res = orResult(res, IOD_devNewSubModule(pPnio, mod, pCfg->idDevDapSubmod, PN_INPUT, 0, 0, MANU_GEN));
    // For the interface and the ports, the subslot number doubles as the submodule ident, so the
    // plugs below pass the same value for both.
    res = orResult(res, IOD_devNewSubModule(pPnio, mod, pCfg->idSubslotIf, PN_INPUT, 0, 0, MANU_GEN));
    for (uint32_t i = 0; i < OXEL_TARGET_ETH_PORT_COUNT; i++) {
        res = orResult(res, IOD_devNewSubModule(pPnio, mod, pCfg->idSubslotPort + i, PN_INPUT, 0, 0, MANU_GEN));
    }
    // Plugging needs the complete tree and catalogue, so it is not tried after a creation error.
    if (res != IOD_OK) {
        return res;
    }

    // The stack is not initialised yet, so these plugs raise no alarm.
    bool plugOk = IOD_plugSubModule(pPnio, api, slot, pCfg->idDevDapSubslot, mod, pCfg->idDevDapSubmod) == IOD_OK;
    // The plug stands left of && so that it runs even if an earlier one failed. Only a plain
    // IOD_OK counts: a subslot that was already filled makes the total fail.
    plugOk = IOD_plugSubModule(pPnio, api, slot, pCfg->idSubslotIf, mod, pCfg->idSubslotIf) == IOD_OK && plugOk;
    for (uint32_t i = 0; i < OXEL_TARGET_ETH_PORT_COUNT; i++) {
        const uint16_t nr = static_cast<uint16_t>(pCfg->idSubslotPort + i);
        plugOk = IOD_plugSubModule(pPnio, api, slot, nr, mod, nr) == IOD_OK && plugOk;
    }
    return plugOk ? IOD_OK : IOD_PDEV_PLUG_FAILED;
}

IOD_STATUS_T IOD_devDapSlotSet(PN_INSTANCE_T* pPnio, uint16_t nr)
{
    pPnio->dev.devNrDapSlot = nr;
    return IOD_OK;
}

IOD_STATUS_T IOD_devDapSlotGet(PN_INSTANCE_T* pPnio, uint16_t* pNr)
{
    *pNr = pPnio->dev.devNrDapSlot;
    return IOD_OK;
}

PN_DEV_CC_T PN_devConfClassGet(PN_INSTANCE_T* pPnio)
{
    return pPnio->dev.mIdConfClass;
}

IOD_STATUS_T PN_devConfClassSet(PN_INSTANCE_T* pPnio, uint32_t id)
{
    // The id is unsigned, so one upper bound is enough: 0 and 1 pass, while 2 is refused and the
    // former class stays in force.
    if (id > PN_DEV_CC_B) {
        oxel_logErr("unsupported Conformance Class");
        return IOD_NOT_SUPPORTED;
    }
    pPnio->dev.mIdConfClass = static_cast<PN_DEV_CC_T>(id);
    oxel_logInfo("Conformance Class set: %s", (id == PN_DEV_CC_A) ? "CC-A" : "CC-B");
    return IOD_OK;
}

IOD_STATUS_T PN_devConfTestGet(const char** ppStd, const char** ppTestSpec, const char** ppTestcases,
                               const char** ppArt, const char** ppSl1Test, const char** ppPnio, const char** ppGsd)
{
    // Pairs each out-parameter with its text; null ones are skipped, so a caller may ask for a
    // single item. The texts are string literals, which stay valid for the whole run and must not
    // be freed.
    const struct {
        const char** pp;
        const char* str;
    } texts[] = {{ppStd, "V2.4"},     {ppTestSpec, "V2.4a March 2019"}, {ppTestcases, "Bundle July 2019"},
                 {ppArt, "V2.4.1.3"}, {ppSl1Test, "V2.40.0 V1.2"},      {ppPnio, "2.4"},
                 {ppGsd, "2.35"}};
    for (const auto& t : texts) {
        if (t.pp != nullptr) {
            *t.pp = t.str;
        }
    }
    return IOD_OK;
}

IOD_STATUS_T PN_devSubslotSubstGet(SUBSLOT_T* pSubslot, uint16_t* pMode, uint8_t* pIocs, uint8_t* pData,
                                   uint32_t lenData)
{
    if (pSubslot == nullptr) {
        return IOD_NULLPTR_ERR;
    }
    // Held until return, so that the mode, the status byte, the endpoint and the frame offset
    // belong to the same binding.
    OXEL_LOCK_GUARD_T guard(pSubslot->pLock);
    *pMode = pSubslot->modeSubst;
    *pIocs = pSubslot->valSubstIocs;
    // Mode and status byte are already delivered here; with no submodule there is no length, so
    // pData is left untouched.
    if (pSubslot->pSubMod == nullptr) {
        return IOD_OK;
    }
    const uint32_t len = pSubslot->pSubMod->outDataLength;
    // The caller still gets mode and status byte with this error, but no data byte is written.
    if (len > lenData) {
        return IOD_SIZE_OVERFLOW;
    }
    // Zeros are the answer unless better data is found below, which covers the zero mode and any
    // tail the endpoint does not fill. With length 0, pData is not touched.
    if (len != 0) {
        memset(pData, 0, len);
    }
    IO_EP_T* pEp = pSubslot->outDataObj.pIOEP;
    // Without an endpoint there are no stored values to read, so the reported mode is changed to
    // match the zeros returned; the subslot's own setting stays.
    if (pEp == nullptr) {
        *pMode = OXEL_PNIO_SUBSLOT_SUBST_MODE_ZERO;
        return IOD_OK;
    }
    const uint32_t ofs = pSubslot->outDataObj.frameOffset;
    // Both stand in the endpoint's substitute values at the data object's
    // frame offset: the replacement values where the substitute write put
    // them; the last good data (not the frame in hand, which may be the very
    // one marked not good), zeros while this relation brought none. Zeros
    // too when the endpoint closed meanwhile, and past the data the Connect
    // laid out (a longer submodule plugged later).
    const bool fromEp = *pMode == OXEL_PNIO_SUBSLOT_SUBST_MODE_LAST || *pMode == OXEL_PNIO_SUBSLOT_SUBST_MODE_REPLACE;
    // Limits the read to the part both sides know: a submodule of 8 bytes over a data object of 4
    // reads bytes 0 to 3, and bytes 4 to 7 stay zero.
    const uint16_t lenEp = static_cast<uint16_t>(std::min<uint32_t>(len, pSubslot->outDataObj.dataLen));
    if (fromEp && lenEp != 0 && CD_getSubstData(pEp, static_cast<uint16_t>(ofs), pData, lenEp) != IOD_OK) {
        // Clears whatever a failed read may have left in the buffer.
        memset(pData, 0, len);
    }
    return IOD_OK;
}

// ---------------------------------------------------------------------------
// Plugging and pulling

IOD_STATUS_T IOD_plugModule(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint32_t moduleIdentNr)
{
    // A slot keeps its module until it is pulled: plugging the same ident again gives a success
    // code of its own, and a different ident is refused without changing the slot.
    IOD_STATUS_T res = IOD_OK;
    SLOT_T* pSlot = nullptr;
    if (PD_getSlot(pPnio, api, slotNr, &pSlot) != IOD_OK) {
        oxel_logErr("slot %u:%u doesn't exist", api, slotNr);
        res = IOD_SLOT_NOT_FOUND;
    } else if (pSlot->pModule != nullptr) {
        if (pSlot->pModule->id == moduleIdentNr) {
            oxel_logDbg("module 0x%x in slot %u:%u already plugged", moduleIdentNr, api, slotNr);
            res = IOD_OK_MOD_ALREADY_PLUGGED;
        } else {
            oxel_logErr("module nr 0x%x differs from plugged module 0x%x in slot %u:%u", moduleIdentNr,
                        pSlot->pModule->id, api, slotNr);
            res = IOD_MODULE_IDENT_MISMATCH_ERR;
        }
    } else {
        MODULE_T* pMod = nullptr;
        if (PD_getModuleByIdentNr(pPnio, moduleIdentNr, &pMod) != IOD_OK) {
            oxel_logWarn("module 0x%x not found", moduleIdentNr);
            res = IOD_MODULE_NOT_FOUND;
        } else {
            // The slot points at the shared catalogue entry, so several slots can hold the same
            // module and none of them owns it.
            pSlot->pModule = pMod;
            // Stands as it is while no relation owns the slot; otherwise the update below replaces
            // it with the result of the comparison.
            pSlot->state = SLOT_GOOD;
            oxel_logDbg("plugged module 0x%x into slot %d:%d", moduleIdentNr, static_cast<int>(api),
                        static_cast<int>(slotNr));
        }
    }
    (void)PD_updateSlotSubslotState(pPnio, api, slotNr);
    // The update's own result is dropped on purpose: for a slot without a relation it is an error
    // code, though the plug succeeded.
    return res;
}

IOD_STATUS_T IOD_plugSubModule(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                               uint32_t moduleIdentNr, uint32_t subModuleIdentNr)
{
    IOD_STATUS_T res = IOD_plugModule(pPnio, api, slotNr, moduleIdentNr);
    // Normal for the second and later submodules of a slot, whose module came in with the first.
    if (res == IOD_OK_MOD_ALREADY_PLUGGED) {
        res = IOD_OK;
    }
    if (res != IOD_OK) {
        oxel_logWarn("plugging module 0x%x into slot %u:%u failed, error: 0x%x", moduleIdentNr, api, slotNr, res);
        (void)PD_updateSlotSubslotState(pPnio, api, slotNr);
        return res;
    }

    SLOT_T* pSlot = nullptr;
    SUBSLOT_T* pSub = nullptr;
    // On failure pSub stays null, which the sync at the end checks for.
    res = PD_getSlotSubSlot(pPnio, api, slotNr, subSlotNr, &pSlot, &pSub);
    if (res != IOD_OK) {
        oxel_logWarn("could not get slot and subslot refs for %u:%u:%u, error 0x%x", api, slotNr, subSlotNr, res);
    } else if (pSub->pSubMod != nullptr) {
        if (pSub->pSubMod->id != subModuleIdentNr) {
            oxel_logWarn("submodule ident 0x%x:0x%x doesn't match plugged submodule 0x%x:0x%x (%u:%u:%u)",
                         moduleIdentNr, subModuleIdentNr, (pSlot->pModule != nullptr) ? pSlot->pModule->id : 0,
                         pSub->pSubMod->id, api, slotNr, subSlotNr);
            res = IOD_SUBMODULE_IDENT_MISMATCH_ERR;
        } else {
            oxel_logDbg("submodule at %u:%u:%u already plugged", api, slotNr, subSlotNr);
            res = IOD_OK_SUBMODULE_ALREADY_PLUGGED;
        }
    } else {
        SUBMOD_T* pSubMod = nullptr;
        res = PD_getSubModuleByIdentNr(pPnio, moduleIdentNr, subModuleIdentNr, &pSubMod);
        if (res != IOD_OK) {
            oxel_logWarn("submodule 0x%x:0x%x not found", moduleIdentNr, subModuleIdentNr);
        } else {
            pSub->pSubMod = pSubMod;
            // Provisional: the comparison with the expected configuration
            // below decides, and only then are the status bytes synced, so
            // that a wrong submodule never goes out GOOD in between.
            pSub->state = SUB_GOOD;
            oxel_logDbg("subslot %u:%u:%u set to SUB_GOOD", api, slotNr, subSlotNr);
            // PN_IO satisfies both tests and enables both data objects; PN_NO_IO satisfies
            // neither.
            if (pSubMod->dataDirection == PN_INPUT || pSubMod->dataDirection == PN_IO) {
                pSub->inDataObj.ioCrType = IO_CR_TYPE_INPUT;
            }
            if (pSubMod->dataDirection == PN_OUTPUT || pSubMod->dataDirection == PN_IO) {
                pSub->outDataObj.ioCrType = IO_CR_TYPE_OUTPUT;
            }
            if (IOD_isStackInitialized(pPnio) == OXEL_TRUE) {
                // The last argument is 1 for a plug; the pull passes 0. If the alarm fails, its
                // error is returned but the submodule remains plugged.
                res = PN_diagSendModuleAlarmHelper(pPnio, api, slotNr, subSlotNr, 1);
                if (res >= IOD_OK_END_MARKER) {
                    oxel_logErr("error while sending plug alarm for slot %u:%u:%u", api, slotNr, subSlotNr);
                }
            }
        }
    }
    (void)PD_updateSlotSubslotState(pPnio, api, slotNr);
    // Needed because the state above was written directly, and the update returns early for a slot
    // without a relation, before it would sync anything.
    if (pSub != nullptr) {
        PN_ioSubslotStateSync(pPnio, pSub);
    }
    return res;
}

IOD_STATUS_T IOD_pullSubModule(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr)
{
    SUBSLOT_T* pSub = nullptr;
    IOD_STATUS_T res = PD_getSubSlot(pPnio, api, slotNr, subSlotNr, &pSub);
    if (res != IOD_OK) {
        oxel_logErr("subslot %u:%u:%u not found", api, slotNr, subSlotNr);
    } else if (pSub->pSubMod != nullptr) {
        // The alarm is raised while the submodule is still in place; the other way round, the
        // helper would be called for an empty subslot.
        if (IOD_isStackInitialized(pPnio) == OXEL_TRUE) {
            res = PN_diagSendModuleAlarmHelper(pPnio, api, slotNr, subSlotNr, 0);
            // A failed alarm does not stop the pull. The subslot is emptied all the same and the
            // error is returned, so a repeated call finds it already pulled.
            if (res >= IOD_OK_END_MARKER) {
                oxel_logErr("could not send pull alarm for subslot %u:%u:%u", api, slotNr, subSlotNr);
            }
        }
        // Only the reference goes; the catalogue entry stays and can be plugged again.
        pSub->pSubMod = nullptr;
        subslotStateSet(pPnio, api, slotNr, pSub, SUB_NO_SUBMODULE);
    } else {
        oxel_logDbg("submodule from subslot %u:%u:%u already pulled", api, slotNr, subSlotNr);
        res = IOD_OK_SUBMODULE_ALREADY_PULLED;
    }
    (void)PD_updateSlotSubslotState(pPnio, api, slotNr);
    return res;
}

IOD_STATUS_T IOD_pullModule(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr)
{
    SLOT_T* pSlot = nullptr;
    if (PD_getSlot(pPnio, api, slotNr, &pSlot) != IOD_OK) {
        oxel_logErr("slot %u:%u doesn't exist", api, slotNr);
        return IOD_SLOT_NOT_FOUND;
    }
    IOD_STATUS_T res = IOD_OK;
    for (SUBSLOT_T* pSub = pSlot->pSubslots; pSub != nullptr; pSub = pSub->pNext) {
        // res is overwritten on each pass, so the final value comes from the last subslot. If that
        // one was empty, a successful module pull returns IOD_OK_SUBMODULE_ALREADY_PULLED, so
        // compare with IOD_OK_END_MARKER, not with IOD_OK.
        res = IOD_pullSubModule(pPnio, api, slotNr, pSub->number);
        if (res >= IOD_OK_END_MARKER) {
            // Subslots after it keep their submodules and the module stays plugged.
            oxel_logErr("pull submodule %u:%u:%u failed, error: 0x%x", api, slotNr, pSub->number, res);
            return res;
        }
    }
    if (pSlot->pModule != nullptr) {
        pSlot->state = SLOT_NO_MODULE;
        pSlot->pModule = nullptr;
        oxel_logDbg("pulled module from slot %u:%u", api, slotNr);
    } else {
        oxel_logInfo("pulling module from slot %u:%u failed, slot is empty (already pulled)", api, slotNr);
        res = IOD_OK_MOD_ALREADY_PULLED;
    }
    (void)PD_updateSlotSubslotState(pPnio, api, slotNr);
    return res;
}

// Judges the slot and its subslots against the expected configuration of the relation in pAR. Run
// it after each change to a slot's module or submodules; it does nothing to subslots while the
// slot is empty or unowned.
IOD_STATUS_T PD_updateSlotSubslotState(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr)
{
    SLOT_T* pSlot = nullptr;
    if (PD_getSlot(pPnio, api, slotNr, &pSlot) != IOD_OK) {
        oxel_logErr("slot %u:%u doesn't exist", api, slotNr);
        return IOD_SLOT_NOT_EXIST;
    }
    if (pSlot->pModule == nullptr) {
        pSlot->state = SLOT_NO_MODULE;
        oxel_logDbg("slot %u:%u set to SLOT_NO_MODULE", api, slotNr);
        return IOD_OK;
    }
    // With no owner there is nothing to compare with, so the states set by plugging remain. The
    // code returned is IOD_SLOT_NOT_EXIST although the slot was found.
    if (pSlot->pAR == nullptr) {
        oxel_logDbg("AR empty for slot %u:%u", api, slotNr);
        return IOD_SLOT_NOT_EXIST;
    }
    uint32_t idxAr = 0;
    uint32_t idxApi = 0;
    uint32_t idxSlot = 0;
    uint32_t cnt = 0;
    (void)PD_expSearchByIdentifier(pPnio, pSlot->pAR, 0, 0, 0, PN_EXP_LEVEL_AR, &idxAr, nullptr, nullptr, nullptr,
                                   &cnt);
    if (cnt == 0) {
        oxel_logErr("AR not in expected list");
        return IOD_EXP_AR_NOT_FOUND;
    }
    // An owned slot or subslot the relation does not expect keeps the state
    // the connect walk gave it: there is nothing to compare it with.
    (void)PD_expSearchByIdentifier(pPnio, pSlot->pAR, api, slotNr, 0, PN_EXP_LEVEL_SLOT, &idxAr, &idxApi, &idxSlot,
                                   nullptr, &cnt);
    if (cnt == 0) {
        return IOD_OK;
    }
    // The three indexes mean something only because the search reported a match; both count checks
    // above must stay ahead of this access.
    const PN_EXP_SLOT_T& expSlot = pPnio->pdev.pExpectedARs[idxAr].pApi[idxApi].pSlot[idxSlot];
    if (pSlot->pModule->id != expSlot.identNumber) {
        pSlot->state = SLOT_SUBSTITUTE;
        oxel_logDbg("slot %u:%u set to SLOT_SUBSTITUTE", api, slotNr);
        // No submodule of another module is good: each expected one is
        // judged as the connect walk judges it, so a controller reads the
        // same states whether the module was plugged before or after it.
        for (SUBSLOT_T* pSub = pSlot->pSubslots; pSub != nullptr; pSub = pSub->pNext) {
            if (PD_expSubslotGet(pPnio, pSlot->pAR, api, slotNr, pSub->number) == nullptr) {
                continue;
            }
            if (pSub->pSubMod == nullptr) {
                subslotStateSet(pPnio, api, slotNr, pSub, SUB_NO_SUBMODULE);
            } else {
                subslotStateSet(pPnio, api, slotNr, pSub,
                                (pSub->stateAppl == SUB_SUBSTITUTE) ? SUB_SUBSTITUTE : SUB_WRONG_SUBMODULE);
            }
        }
        return IOD_OK;
    }
    // Starts at the best state and is changed by each expected subslot that deviates, so the last
    // deviation decides. A missing submodule followed by a substitute ends as SLOT_SUBSTITUTE, the
    // reverse order as SLOT_PROPER_MODULE.
    SLOT_STATE_T state = SLOT_GOOD;
    oxel_logDbg("slot %u:%u set to SLOT_GOOD", api, slotNr);
    for (SUBSLOT_T* pSub = pSlot->pSubslots; pSub != nullptr; pSub = pSub->pNext) {
        const PN_EXP_SUBSLOT_T* pExpSub = PD_expSubslotGet(pPnio, pSlot->pAR, api, slotNr, pSub->number);
        // Subslots the relation does not expect keep their state and have no influence on the
        // slot's.
        if (pExpSub == nullptr) {
            continue;
        }
        if (pSub->pSubMod == nullptr) {
            subslotStateSet(pPnio, api, slotNr, pSub, SUB_NO_SUBMODULE);
            state = SLOT_PROPER_MODULE;
        } else if (pSub->pSubMod->id == pExpSub->identNumber) {
            // The ident is compared before the application's mark, so a matching submodule is good
            // even when marked as a substitute.
            subslotStateSet(pPnio, api, slotNr, pSub, SUB_GOOD);
        } else if (pSub->stateAppl == SUB_SUBSTITUTE) {
            // As the connect walk judges a submodule the application marked
            // as a substitute: it stands in for the expected one.
            subslotStateSet(pPnio, api, slotNr, pSub, SUB_SUBSTITUTE);
            state = SLOT_SUBSTITUTE;
        } else {
            subslotStateSet(pPnio, api, slotNr, pSub, SUB_WRONG_SUBMODULE);
            state = SLOT_PROPER_MODULE;
        }
    }
    pSlot->state = state;
    oxel_logDbg("slot %u:%u set to state %d", api, slotNr, static_cast<int>(state));
    return IOD_OK;
}

// Walks the whole tree, since slots and subslots each record their owner separately. Each subslot
// lock is released before the next is taken, so no two are held at once. States are not recomputed
// here.
IOD_STATUS_T PD_clearAR(PN_INSTANCE_T* pPnio, AR_T* pAR)
{
    for (AP_T* pAp = pPnio->dev.pApis; pAp != nullptr; pAp = pAp->pNext) {
        for (SLOT_T* pSlot = pAp->pSlots; pSlot != nullptr; pSlot = pSlot->pNext) {
            if (pSlot->pAR == pAR) {
                pSlot->pAR = nullptr;
            }
            for (SUBSLOT_T* pSub = pSlot->pSubslots; pSub != nullptr; pSub = pSub->pNext) {
                // The data calls of other threads read the owner with the binding, under the lock.
                OXEL_LOCK_GUARD_T guard(pSub->pLock);
                if (pSub->pAR == pAR) {
                    pSub->pAR = nullptr;
                }
            }
        }
    }
    return IOD_OK;
}

OXEL_STATUS_T oxel_pnioSubslotStateSetImpl(OXEL_PNIO_T* pPnio, uint32_t idApi, uint16_t idSlot, uint16_t idSubslot,
                                           uint32_t state)
{
    SUBSLOT_T* pSub = nullptr;
    if (PD_getSubSlot(pPnio->pInstLocal, idApi, idSlot, idSubslot, &pSub) != IOD_OK) {
        return OXEL_ERR_NOT_FOUND;
    }
    // Records only the application's mark; the reported state changes when the slot is next
    // judged. The inner cast keeps the low 16 bits, so 0x10001 is stored as 1, SUB_SUBSTITUTE.
    pSub->stateAppl = static_cast<SUBSLOT_STATE_T>(static_cast<uint16_t>(state));
    return OXEL_OK;
}
