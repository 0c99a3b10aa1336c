// Turns the application's calls on its handle into calls on the stack instance behind it, and the
// stack's results into framework statuses. oxel_pnioInitImpl comes first, then oxel_pnioNewImpl,
// which builds the handle and the stack instance, links the two both ways and starts the
// firewalls. The later calls reach the instance through local() and mostly return their result
// through oxel_pnioResToOxel; record answers and diagnosis additions have translations of their
// own. A null handle either returns an error or halts, depending on whether the function tests it
// before it calls local().
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_oxel.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"
#include "pn_dev.h"
#include "pn_crt.h"
#include "pn_rec.h"
#include "pn_diag.h"
#include "pn_lldp.h"
#include "pn_dcp.h"
#include "pn_lmpm.h"
#include "oxel_pnio_firewall.h"
#include "oxel_fw.h"

// Success has to stay exactly OXEL_OK: without its early return, oxel_pnioResToOxel would OR the
// stack's result range into IOD_OK as well.
static_assert(oxel_pnioResToOxel(IOD_OK) == OXEL_OK);

namespace {

// Halts on a null handle, so a function that should answer null with an error has to test it
// first. The load is atomic because oxel_pnioNewImpl sets the pointer only after the handle is in
// the instance list; until then a handle found there yields null.
PN_INSTANCE_T* local(OXEL_PNIO_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    return pPnio->pInstLocal.load();
}

// The application's text must fit the variable that keeps it.
OXEL_STATUS_T textCheck(const char* str, unsigned len, uint32_t maxLen)
{
    if (str == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    if (len > maxLen) {
        oxel_logErr("text of %u bytes exceeds %u bytes", len, static_cast<unsigned>(maxLen));
        return OXEL_ERR_OUT_OF_RANGE;
    }
    return OXEL_OK;
}

// Framework status carrying the module that raised it.
constexpr OXEL_STATUS_T PNIO_ERR_NOT_INITIALIZED = OXEL_ERR_NOT_INITIALIZED | (OXEL_STATUS_T{OXEL_ID_PNIO} << 15);
// Pins the composed value, with the module number shifted up by 15 bits, so that a change to
// either constant stops the build instead of silently changing the status callers see.
static_assert(PNIO_ERR_NOT_INITIALIZED == 0x800D809Fu);

// The application's status has the stack's layout; copied, not cast.
const ERROR_STATUS_T* statusOf(const OXEL_PNIO_STATUS_T* pStatus, ERROR_STATUS_T* pCopy)
{
    if (pStatus == nullptr) {
        return nullptr;
    }
    *pCopy = ERROR_STATUS_T{pStatus->code, pStatus->decode, pStatus->code1, pStatus->code2};
    return pCopy;
}

// The stack reports a failed add as -1 and any other value as the handle. pHdl is looked at only
// after a successful add: a failed one returns OXEL_ERR_PARAM and leaves the caller's variable as
// it was.
OXEL_STATUS_T diagHandle(int32_t hdl, uint16_t* pHdl)
{
    if (hdl == -1) {
        return OXEL_ERR_PARAM;
    }
    OXEL_HALT_IF_NULL(pHdl);
    *pHdl = static_cast<uint16_t>(hdl);
    return OXEL_OK;
}

DEV_GEN_FLAG_T genFlag(OXEL_BOOL_T flgAutogen)
{
    return flgAutogen ? AUTO_GEN : MANU_GEN;
}

} // namespace

// Has to run before oxel_pnioNewImpl, which looks up the instance list created here and answers
// PNIO_ERR_NOT_INITIALIZED when it finds none.
OXEL_STATUS_T oxel_pnioInitImpl(void)
{
    OXEL_INSTANCE_LIST_T* pList = nullptr;
    if (OXEL_RES_ERR(oxel_instListNew(&pList, OXEL_ID_PNIO))) {
        oxel_logErr("failed to create PROFINET instance list");
    }
    return PN_init();
}

// Order matters here: the handle enters the instance list, the stack instance is filled and linked
// to it, PN_new starts the stack on it, and the firewalls come last. pFunc may be null; the
// instance then runs without an application callback.
OXEL_STATUS_T oxel_pnioNewImpl(OXEL_PNIO_T** ppPnio, uint32_t id, OXEL_PNIO_FUNC_CB_T pFunc)
{
    OXEL_HALT_IF_NULL(ppPnio);
    OXEL_INSTANCE_LIST_T* pList = nullptr;
    if (OXEL_RES_ERR(oxel_instListGetByType(&pList, OXEL_ID_PNIO))) {
        oxel_logErr("PROFINET not initialized");
        return PNIO_ERR_NOT_INITIALIZED;
    }
    OXEL_STATUS_T res = oxel_instNew(ppPnio, sizeof(OXEL_PNIO_T), OXEL_ID_PNIO, id, "PROFINET Device Stack");
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to create generic PROFINET instance");
        return res;
    }
    OXEL_PNIO_T* pPnio = *ppPnio;
    PN_INSTANCE_T* pInst = nullptr;
    res = oxel_memCalloc(&pInst, sizeof(PN_INSTANCE_T));
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to create local PROFINET instance");
        return res;
    }
    // The back link and the callback are filled in before the instance is published below, so code
    // that reaches it through the handle finds both set.
    pInst->oxel.pInstOxelPnio = pPnio;
    pInst->oxel.oxel_pnioCb = pFunc;
    pInst->idSnmp = PN_cfg.idSnmp;
    // Stored before PN_new, so local() already gives the instance for this handle while PN_new
    // runs.
    pPnio->pInstLocal.store(pInst);

    // The stack gets the translating wrapper, not pFunc itself, whose events and statuses are the
    // application's. Without an application callback it gets null, so the wrapper is not
    // registered with nothing to call.
    res = PN_new(pInst, (pFunc != nullptr) ? oxel_pnioCbWrap : nullptr);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to create PROFINET instance");
        (void)oxel_instFree(ppPnio);
        return res;
    }
    // Has to follow PN_new: pCfg is read here but not set anywhere in this function.
    res = oxel_pnioFwInit(pInst->pCfg->flgDcpAcceptMixcaseStation);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to start OXEL PROFINET Firewall");
        return res;
    }
    res = oxel_fwInit();
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to start OXEL Firewall");
        return res;
    }
    return OXEL_OK;
}

// On failure neither *ppPnio nor the remembered handle changes. Threads may overwrite each other's
// remembered handle without harm, as it only saves a search.
OXEL_STATUS_T oxel_pnioInstGetById(OXEL_PNIO_T** ppPnio, uint32_t id)
{
    OXEL_HALT_IF_NULL(ppPnio);
    // Handles live as long as the process and carry their id, so the last
    // one found answers a repeated id without a walk of the list.
    static std::atomic<OXEL_PNIO_T*> pLast{nullptr};
    OXEL_PNIO_T* pPnio = pLast.load();
    // The id comparison keeps the shortcut correct with several instances: after a lookup of id 0,
    // a second one for 0 ends here, while one for 1 goes to the list and then replaces the
    // remembered handle.
    if (pPnio != nullptr && pPnio->hdr.idInst == id) {
        *ppPnio = pPnio;
        return OXEL_OK;
    }
    const OXEL_STATUS_T res = oxel_instGetById(&pPnio, OXEL_ID_PNIO, id);
    if (OXEL_RES_OK(res)) {
        pLast.store(pPnio);
        *ppPnio = pPnio;
    }
    return res;
}

// Returns from the function that uses it, so that function has to return OXEL_STATUS_T. It has to
// stand before local(), which would halt on the same null.
#define PNIO_CHECK_NULL(p)                 \
    do {                                   \
        if ((p) == nullptr) {              \
            return OXEL_ERR_NULL_POINTER;  \
        }                                  \
    } while (0)

OXEL_STATUS_T oxel_pnioSlotNewImpl(OXEL_PNIO_T* pPnio, uint32_t idApi, uint16_t idSlot, OXEL_BOOL_T flgAutogen)
{
    PNIO_CHECK_NULL(pPnio);
    return oxel_pnioResToOxel(IOD_devNewSlot(local(pPnio), idApi, idSlot, genFlag(flgAutogen)));
}

OXEL_STATUS_T oxel_pnioSubslotNewImpl(OXEL_PNIO_T* pPnio, uint32_t idApi, uint16_t idSlot, uint16_t idSubslot,
                                      OXEL_BOOL_T flgAutogen)
{
    PNIO_CHECK_NULL(pPnio);
    return oxel_pnioResToOxel(IOD_devNewSubSlot(local(pPnio), idApi, idSlot, idSubslot, genFlag(flgAutogen)));
}

OXEL_STATUS_T oxel_pnioModNewImpl(OXEL_PNIO_T* pPnio, uint32_t idMod)
{
    PNIO_CHECK_NULL(pPnio);
    return oxel_pnioResToOxel(IOD_devNewModule(local(pPnio), idMod));
}

OXEL_STATUS_T oxel_pnioSubmodNewImpl(OXEL_PNIO_T* pPnio, uint32_t idMod, uint32_t idSubmod, uint32_t type,
                                     uint16_t sizeInput, uint16_t sizeOutput, OXEL_BOOL_T flgAutogen)
{
    PNIO_CHECK_NULL(pPnio);
    // An unknown type would reach the model as a data direction it has no case for.
    if (type > OXEL_PNIO_MOD_TYPE_IO) {
        return OXEL_ERR_PARAM;
    }
    // The cast needs no table, as the application's types 0 to 3 have the values of the stack's
    // data directions: OXEL_PNIO_MOD_TYPE_OUTPUT, 2, arrives as direction 2.
    return oxel_pnioResToOxel(IOD_devNewSubModule(local(pPnio), idMod, idSubmod, static_cast<DATA_DIR_T>(type),
                                                  sizeInput, sizeOutput, genFlag(flgAutogen)));
}

OXEL_STATUS_T oxel_pnioModPlugImpl(OXEL_PNIO_T* pPnio, uint32_t idApi, uint16_t idSlot, uint32_t idMod)
{
    PNIO_CHECK_NULL(pPnio);
    return oxel_pnioResToOxel(IOD_plugModule(local(pPnio), idApi, idSlot, idMod));
}

OXEL_STATUS_T oxel_pnioSubmodPlugImpl(OXEL_PNIO_T* pPnio, uint32_t idApi, uint16_t idSlot, uint16_t idSubslot,
                                      uint32_t idMod, uint32_t idSubmod)
{
    PNIO_CHECK_NULL(pPnio);
    return oxel_pnioResToOxel(IOD_plugSubModule(local(pPnio), idApi, idSlot, idSubslot, idMod, idSubmod));
}

OXEL_STATUS_T oxel_pnioModPullImpl(OXEL_PNIO_T* pPnio, uint32_t idApi, uint16_t idSlot)
{
    PNIO_CHECK_NULL(pPnio);
    return oxel_pnioResToOxel(IOD_pullModule(local(pPnio), idApi, idSlot));
}

OXEL_STATUS_T oxel_pnioSubmodPullImpl(OXEL_PNIO_T* pPnio, uint32_t idApi, uint16_t idSlot, uint16_t idSubslot)
{
    PNIO_CHECK_NULL(pPnio);
    return oxel_pnioResToOxel(IOD_pullSubModule(local(pPnio), idApi, idSlot, idSubslot));
}

// No null test here: a null handle halts in local(). The same holds for the other identity setters
// down to the serial number.
OXEL_STATUS_T oxel_pnioVendorIdSetImpl(OXEL_PNIO_T* pPnio, uint16_t id)
{
    return oxel_pnioResToOxel(PN_devSetVendorId(local(pPnio), id));
}

OXEL_STATUS_T oxel_pnioDeviceIdSetImpl(OXEL_PNIO_T* pPnio, uint16_t id)
{
    return oxel_pnioResToOxel(PN_devSetDeviceId(local(pPnio), id));
}

OXEL_STATUS_T oxel_pnioHwRevSetImpl(OXEL_PNIO_T* pPnio, uint16_t revHw)
{
    return oxel_pnioResToOxel(PN_devSetHwRev(local(pPnio), revHw));
}

OXEL_STATUS_T oxel_pnioSwRevSetImpl(OXEL_PNIO_T* pPnio, char chrPrefix, uint8_t idFuncEnh, uint8_t idBugfix,
                                    uint8_t idIntChange, uint16_t cntRev)
{
    return oxel_pnioResToOxel(PN_devSetSwRev(local(pPnio), chrPrefix, idFuncEnh, idBugfix, idIntChange, cntRev));
}

OXEL_STATUS_T oxel_pnioProfileIdSetImpl(OXEL_PNIO_T* pPnio, uint16_t id, uint16_t type)
{
    return oxel_pnioResToOxel(PN_devSetProfileId(local(pPnio), id, type));
}

// The text is tested before the handle is used, so a refused text returns its error and the stack
// is not called.
OXEL_STATUS_T oxel_pnioOrderIdSetImpl(OXEL_PNIO_T* pPnio, const char* strOrder, unsigned lenOrder)
{
    const OXEL_STATUS_T res = textCheck(strOrder, lenOrder, PN_OXEL_CM_ORDER_ID_LEN);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    return oxel_pnioResToOxel(PN_devSetOrderId(local(pPnio), strOrder, lenOrder));
}

OXEL_STATUS_T oxel_pnioSerialNumSetImpl(OXEL_PNIO_T* pPnio, const char* strSerial, unsigned lenSerial)
{
    const OXEL_STATUS_T res = textCheck(strSerial, lenSerial, PN_OXEL_CM_SERIAL_NR_LEN);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    return oxel_pnioResToOxel(PN_devSetSerialNr(local(pPnio), strSerial, lenSerial));
}

OXEL_STATUS_T oxel_pnioDataOutputGetImpl(OXEL_PNIO_T* pPnio, uint32_t idApi, uint16_t idSlot, uint16_t idSubslot,
                                         uint8_t* pBuf, uint16_t len, uint8_t* pStateIops)
{
    PNIO_CHECK_NULL(pPnio);
    return oxel_pnioResToOxel(IOD_GetOutputData(local(pPnio), idApi, idSlot, idSubslot, pBuf, len, pStateIops));
}

// IOD_STATE_CONFLICT_ERR from the stack comes out as OXEL_PNIO_RES_IOXS_HELD_BAD, because that
// constant is computed with the same translation. Callers that compare against it depend on this
// return going through oxel_pnioResToOxel.
OXEL_STATUS_T oxel_pnioDataInputSetImpl(OXEL_PNIO_T* pPnio, uint32_t idApi, uint16_t idSlot, uint16_t idSubslot,
                                        const uint8_t* pBuf, uint16_t len, uint8_t stateIops)
{
    PNIO_CHECK_NULL(pPnio);
    return oxel_pnioResToOxel(IOD_SetInputData(local(pPnio), idApi, idSlot, idSubslot, pBuf, len, stateIops));
}

// A null handle is answered with an error, a null pStatusApdu halts. The stack fills a local copy
// first, so the caller's structure stays untouched when the stack refuses.
OXEL_STATUS_T oxel_pnioApduStatusGetImpl(OXEL_PNIO_T* pPnio, OXEL_PNIO_AR_ID_T idAr,
                                         OXEL_PNIO_APDU_STATUS_T* pStatusApdu)
{
    PNIO_CHECK_NULL(pPnio);
    OXEL_HALT_IF_NULL(pStatusApdu);
    PN_APDU_STATUS_T status{};
    const IOD_STATUS_T res = PN_crtGetApduStatus(local(pPnio), idAr, &status);
    if (res != IOD_OK) {
        return oxel_pnioResToOxel(res);
    }
    // The counter arrives high byte first; building it by shifts gives the same result on any
    // host. Bytes 0x12 and 0x34 become 0x1234, which is 4660.
    pStatusApdu->cntCycle = static_cast<uint16_t>((status.cycleCounter_be16[0] << 8) | status.cycleCounter_be16[1]);
    pStatusApdu->statusData = status.dataStatus;
    pStatusApdu->statusTransfer = status.transferStatus;
    return OXEL_OK;
}

// Only stores the flag; no stack function is called. The store is atomic because the receive
// thread reads the flag while the application may change it.
OXEL_STATUS_T oxel_pnioCyclicCtrlImpl(OXEL_PNIO_T* pPnio, OXEL_BOOL_T flgCyclic)
{
    local(pPnio)->oxel.varFlgCyclic.store(flgCyclic);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioConfClassGetImpl(OXEL_PNIO_T* pPnio, uint32_t* pIdConfClass)
{
    OXEL_HALT_IF_NULL(pIdConfClass);
    *pIdConfClass = PN_devConfClassGet(local(pPnio));
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioConfClassSetImpl(OXEL_PNIO_T* pPnio, uint32_t idConfClass)
{
    return oxel_pnioResToOxel(PN_devConfClassSet(local(pPnio), idConfClass));
}

// The stack's reason for a refusal is not passed on: every result but IOD_OK becomes
// OXEL_ERR_DELAYED, unlike the functions that use oxel_pnioResToOxel.
OXEL_STATUS_T oxel_pnioRecReadFinishImpl(OXEL_PNIO_T* pPnio, uint32_t hdl, const OXEL_PNIO_STATUS_T* pStatusPnio,
                                         const uint8_t* pData, uint32_t len, uint16_t numSeq)
{
    // Lives only until this function returns, so the stack may use the pointer it gets only during
    // the call. With a null pStatusPnio it stays unused and the stack gets null.
    ERROR_STATUS_T status{};
    const IOD_STATUS_T res =
        IOD_finishReadRecord(local(pPnio), hdl, statusOf(pStatusPnio, &status), pData, len, numSeq);
    return (res != IOD_OK) ? OXEL_ERR_DELAYED : OXEL_OK;
}

OXEL_STATUS_T oxel_pnioRecWriteFinishImpl(OXEL_PNIO_T* pPnio, uint32_t hdl, const OXEL_PNIO_STATUS_T* pStatusPnio,
                                          uint16_t numSeq)
{
    ERROR_STATUS_T status{};
    const IOD_STATUS_T res = IOD_finishWriteRecord(local(pPnio), hdl, statusOf(pStatusPnio, &status), numSeq);
    return (res != IOD_OK) ? OXEL_ERR_DELAYED : OXEL_OK;
}

// The add runs before diagHandle sees pHdl, since it is evaluated as an argument. A null pHdl
// therefore halts only after the entry has been made.
OXEL_STATUS_T oxel_pnioDiagChanDiagAddImpl(OXEL_PNIO_T* pPnio, uint16_t* pHdl, uint32_t api, uint16_t slot,
                                           uint16_t subslot, uint16_t chan, uint16_t numErr, OXEL_BOOL_T flgMaintReq,
                                           OXEL_BOOL_T flgMaintDem, OXEL_BOOL_T flgSubmitAlarm)
{
    return diagHandle(PN_diagChanDiagAdd(local(pPnio), api, slot, subslot, chan, numErr, flgMaintReq, flgMaintDem,
                                         flgSubmitAlarm),
                      pHdl);
}

OXEL_STATUS_T oxel_pnioDiagExtChanDiagAddImpl(OXEL_PNIO_T* pPnio, uint16_t* pHdl, uint32_t api, uint16_t slot,
                                              uint16_t subslot, uint16_t chan, uint16_t numErr,
                                              uint16_t typeExtChanErr, uint32_t valExtChanAdd,
                                              OXEL_BOOL_T flgMaintReq, OXEL_BOOL_T flgMaintDem,
                                              OXEL_BOOL_T flgSubmitAlarm, uint16_t typeAlarm)
{
    return diagHandle(PN_diagExtChanDiagAdd(local(pPnio), api, slot, subslot, chan, numErr, typeExtChanErr,
                                            valExtChanAdd, flgMaintReq, flgMaintDem, flgSubmitAlarm, typeAlarm),
                      pHdl);
}

// hdl is the value that one of the two add functions stored through pHdl.
OXEL_STATUS_T oxel_pnioDiagChanDiagRemoveImpl(OXEL_PNIO_T* pPnio, uint16_t hdl, OXEL_BOOL_T flgSubmitAlarm)
{
    return oxel_pnioResToOxel(PN_diagChanDiagRemove(local(pPnio), hdl, flgSubmitAlarm));
}

// Both the handle and the text are refused with an error rather than a halt, the handle first. An
// empty name passes textCheck as long as strName is not null; whether it is accepted is then up to
// the stack.
OXEL_STATUS_T oxel_pnioDeviceNameSetImpl(OXEL_PNIO_T* pPnio, const char* strName, unsigned lenName, OXEL_BOOL_T flgPerm,
                                         OXEL_BOOL_T flgCb)
{
    PNIO_CHECK_NULL(pPnio);
    const OXEL_STATUS_T res = textCheck(strName, lenName, PN_OXEL_CM_STATION_NAME_LEN);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    return oxel_pnioResToOxel(PN_devSetDeviceName(local(pPnio), strName, lenName, flgPerm, flgCb));
}

OXEL_STATUS_T oxel_pnioVendorNameSetImpl(OXEL_PNIO_T* pPnio, const char* strVendor, unsigned lenVendor)
{
    // The stack halts on a vendor name longer than its variable.
    const OXEL_STATUS_T res = textCheck(strVendor, lenVendor, PN_OXEL_CM_VENDOR_LEN);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    return oxel_pnioResToOxel(PN_devSetVendorName(local(pPnio), strVendor, lenVendor));
}

// A null text with length 0 is let through to the stack, a pair that textCheck would refuse; null
// with any other length is an error.
OXEL_STATUS_T oxel_pnioPortDescSetImpl(OXEL_PNIO_T* pPnio, const char* strPort, unsigned lenPort)
{
    PNIO_CHECK_NULL(pPnio);
    if (strPort == nullptr && lenPort != 0) {
        return OXEL_ERR_NULL_POINTER;
    }
    return oxel_pnioResToOxel(PN_lldpSetPortDesc(local(pPnio), strPort, lenPort));
}

OXEL_STATUS_T oxel_pnioSystemDescSetImpl(OXEL_PNIO_T* pPnio, const char* strSys, unsigned lenSys)
{
    PNIO_CHECK_NULL(pPnio);
    if (strSys == nullptr && lenSys != 0) {
        return OXEL_ERR_NULL_POINTER;
    }
    return oxel_pnioResToOxel(PN_lldpSetSystemDesc(local(pPnio), strSys, lenSys));
}

// Takes no handle, as the strings belong to the stack and not to one instance. All seven
// parameters have the same type, so two swapped arguments still compile; keep the order equal to
// that of PN_devConfTestGet.
OXEL_STATUS_T oxel_pnioConfTestGetImpl(const char** pStrPnioStd, const char** pStrTestSpec,
                                       const char** pStrTestcases, const char** pStrArt, const char** pStrSl1Test,
                                       const char** pStrPnio, const char** pStrGsd)
{
    return oxel_pnioResToOxel(
        PN_devConfTestGet(pStrPnioStd, pStrTestSpec, pStrTestcases, pStrArt, pStrSl1Test, pStrPnio, pStrGsd));
}
