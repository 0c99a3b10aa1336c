// Brings stack instances to life, serves them from the main loop and shuts them down. PN_init
// books the settings module; PN_new then reserves buffers, gives the instance its callback and its
// own copy of the settings, runs IOD_Init and registers the shared loop step. Two flags in the
// instance steer the rest: IOD_InitDone opens it to PN_pnioLoop once start-up is complete, and
// PN_flagShutdown closes it again. The callback and the settings must be in place before IOD_Init,
// because its steps use both.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "oxel_cm.h"
#include "oxel_inst.h"
#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "oxel_timer.h"
#include "pn_net.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"
#include "pn_snmp.h"

#include <cstring>

namespace {

// The application's instances of type OXEL_ID_PNIO, walked by the loop step.
std::atomic<OXEL_INSTANCE_LIST_T*> mpPnioList{nullptr};
// The loop step serves every instance, so it is registered once.
bool mLoopRegistered = false;

// Allocates cnt elements of T and passes the allocator's status on.
template <typename T> OXEL_STATUS_T arrayAlloc(T** pp, unsigned cnt)
{
    // Multiplied in 64 bits, so that a large count is refused instead of wrapping: 0x10000000
    // elements of 32 bytes need 0x200000000 bytes, which would be 0 in 32 bits.
    const uint64_t size = static_cast<uint64_t>(cnt) * sizeof(T);
    if (size > OXEL_MAX_U32) {
        return OXEL_ERR_ALLOC;
    }
    return oxel_memCalloc(pp, static_cast<uint32_t>(size));
}

} // namespace

// Runs one start-up step of IOD_Init; the first failing one ends start-up.
#define IOD_INIT_STEP(call, msg)                                                                       \
    do {                                                                                               \
        const IOD_STATUS_T resStep_ = (call);                                                          \
        if (PN_RES_ERR(resStep_)) {                                                                    \
            oxel_logErr(msg);                                                                          \
            return resStep_;                                                                           \
        }                                                                                              \
    } while (0)

// Number of buffers PN_new reserves for a given number of relations. With numArMax 4 that is 2 * 4
// + 1 = 9, plus CRT_EP_MAX * CRT_EP_BUF_NUM whatever the number of relations, plus 4 *
// PN_ALARM_EP_BUF_NUM.
uint32_t PN_bufNumFixed(unsigned numArMax)
{
    // Besides the frames the stack takes for a moment, the endpoints keep
    // theirs for as long as their relations last: all of them must be there
    // for the last relation too.
    const uint64_t num = 2ull * numArMax + 1 + CRT_EP_MAX * CRT_EP_BUF_NUM +
                         static_cast<uint64_t>(PN_ALARM_EP_BUF_NUM) * numArMax;
    // Capped rather than truncated: a truncated sum could look small and slip past the limit check
    // in PN_new.
    return (num > OXEL_MAX_U32) ? OXEL_MAX_U32 : static_cast<uint32_t>(num);
}

// Needs no instance: it only books the stages at which the settings module is registered and
// added.
OXEL_STATUS_T PN_init(void)
{
    return PN_oxelCmInitPre();
}

// Creates one instance. The order matters: buffers, instance list, callback and settings come
// first, then the stack's start-up, and last the loop step that serves the result.
OXEL_STATUS_T PN_new(PN_INSTANCE_T* pPnio, PNA_CALLBACK_FUNC funcCb)
{
    const unsigned numArMax = PN_cfg.numArMax;
    const uint32_t numFixed = PN_bufNumFixed(numArMax);
    // Both counts are narrowed to 16 bits in the request below, so larger ones must be refused
    // here. With numArMax 40000 the first term alone is 80001, which the cast would turn into
    // 14465.
    if (numFixed > OXEL_MAX_U16 || numArMax + 1ull > OXEL_MAX_U16) {
        oxel_logErr("failed to allocate required buffers");
        return OXEL_ERR_PARAM;
    }
    OXEL_STATUS_T res = oxel_queuePoolBufsReq(OXEL_ID_PNIO, oxel_miEthMtuGet(), static_cast<uint16_t>(numFixed),
                                              static_cast<uint16_t>(numArMax + 1));
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to allocate required buffers");
        return res;
    }

    // Looked up for the first instance only and kept for later ones. The loop step does nothing
    // until the list is stored, so this comes before its registration.
    if (mpPnioList.load() == nullptr) {
        OXEL_INSTANCE_LIST_T* pList = nullptr;
        res = oxel_instListGetByType(&pList, OXEL_ID_PNIO);
        if (OXEL_RES_ERR(res)) {
            oxel_logErr("failed to retrieve PROFINET instance list");
            return res;
        }
        mpPnioList.store(pList);
    }

    // The stored pointer is called without a null check, so a missing handler is replaced by one
    // that does nothing.
    if (funcCb == nullptr) {
        oxel_logInfo("No callback handler set - installing default handler");
        funcCb = PNA_callback_default;
    }
    // Stored before IOD_Init, which calls it at its end and may reach it earlier, when PN_netInit
    // applies an address and PN_netCbIpSet reports it.
    pPnio->pdev.PNA_callback.store(funcCb);

    res = oxel_memCalloc(&pPnio->pCfg, sizeof(PN_INSTANCE_CFG_T));
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to initialize PROFINET configuration");
        return res;
    }
    // From here on the start-up steps read the instance's copy; only the buffer calculation above
    // used PN_cfg directly.
    memcpy(pPnio->pCfg, &PN_cfg, sizeof(PN_INSTANCE_CFG_T));

    res = oxel_pnioResToOxel(IOD_Init(pPnio));
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to initialize PROFINET instance %u", pPnio->idInst);
        return res;
    }

    // Translated like IOD_Init's result: a stack error is never a framework success.
    res = oxel_pnioResToOxel(PN_utilInit(pPnio));
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed initialize PROFINET util-module");
        // A failed creation must leave nothing that the loop or a frame handler serves.
        pPnio->pdev.IOD_InitDone.store(OXEL_FALSE);
        return res;
    }

    // A later instance finds the loop step in place and is picked up through the instance list.
    // The flag is set only after a successful registration, so after a failure the next PN_new
    // tries again.
    if (mLoopRegistered) {
        return OXEL_OK;
    }
    res = oxel_mainLoopReg(PN_pnioLoop);
    if (OXEL_RES_OK(res)) {
        mLoopRegistered = true;
    }
    return res;
}

// Runs the start-up steps in a fixed order and returns at the first error. IOD_InitDone is set
// only at the end, so an instance that fails on the way is never served by the loop.
IOD_STATUS_T IOD_Init(PN_INSTANCE_T* pPnio)
{
    const PN_INSTANCE_CFG_T* pCfg = pPnio->pCfg;

    IOD_INIT_STEP(OAL_init(), "Error while initializing OAL");
    // No stored image was loaded: the I&M1-4 variables get their defaults.
    if (oxel_cmVarIsDefault(OXEL_ID_PNIO) == OXEL_TRUE) {
        // Done only without a stored image, as it would otherwise overwrite I&M data kept from an
        // earlier run.
        IOD_INIT_STEP(PN_pdInitNVS(pPnio), "failed to set PDEV default values");
    }
    IOD_INIT_STEP(PN_netInit(pPnio), "Error while initializing network subsystem");

    oxel_logInfo("PROFINET Stack Version %u.%u.%u", PN_STACK_VER_MAJOR, PN_STACK_VER_MINOR, PN_STACK_VER_PATCH);
    // Filled by the step below. A failure there returns before the log lines, so the null presets
    // are not printed.
    const char* pStd = nullptr;
    const char* pTestSpec = nullptr;
    const char* pTestcases = nullptr;
    const char* pArt = nullptr;
    const char* pSl1Test = nullptr;
    const char* pPnioVer = nullptr;
    const char* pGsd = nullptr;
    IOD_INIT_STEP(PN_devConfTestGet(&pStd, &pTestSpec, &pTestcases, &pArt, &pSl1Test, &pPnioVer, &pGsd),
                  "Error while reading conformance test info");
    oxel_logInfo("PROFINET standard ver: %s", pStd);
    oxel_logInfo("Test specification ver: %s", pTestSpec);
    oxel_logInfo("Testcase ver: %s", pTestcases);
    oxel_logInfo("ART ver: %s", pArt);
    oxel_logInfo("SL1 Test ver: %s", pSl1Test);
    oxel_logInfo("PROFINET ver: %s", pPnioVer);
    oxel_logInfo("GSD ver: %s", pGsd);
    oxel_logInfo("Compiler Info: %s", PN_COMPILER_INFO);

    IOD_INIT_STEP(DEV_init(pPnio), "Error while initializing internal device structure");
    // Unlike the I&M1 to I&M4 defaults, the identity is written at every start, so the
    // configuration wins over stored values. Writing the same bytes again does not mark a variable
    // as modified. strnlen is bounded by the array, so a text that fills it completely needs no
    // terminator.
    IOD_INIT_STEP(PN_devSetOrderId(pPnio, pCfg->strIdOrder,
                                   static_cast<unsigned>(strnlen(pCfg->strIdOrder, sizeof(pCfg->strIdOrder)))),
                  "failed to set order id");
    IOD_INIT_STEP(PN_devSetSerialNr(pPnio, pCfg->strNumSerial,
                                    static_cast<unsigned>(strnlen(pCfg->strNumSerial, sizeof(pCfg->strNumSerial)))),
                  "failed to set serial number");
    IOD_INIT_STEP(PN_devSetHwRev(pPnio, pCfg->idRevHw), "failed to set hardware revision");
    IOD_INIT_STEP(PN_devSetSwRev(pPnio, pCfg->chrRevSwPrefix, pCfg->idRevSwFuncEnh, pCfg->idRevSwBugfix,
                                 pCfg->idRevSwIntChg, pCfg->idRevSwRevCnt),
                  "failed to set software revision");
    IOD_INIT_STEP(LM_init(pPnio), "Error while initializing LMPM");
    IOD_INIT_STEP(PN_dcpInit(pPnio), "Error while initializing DCP");
    IOD_INIT_STEP(PN_fsuInit(pPnio), "Error while initializing FSU");
    IOD_INIT_STEP(PN_devSetVendorName(pPnio, pCfg->strVendor,
                                      static_cast<unsigned>(strnlen(pCfg->strVendor, sizeof(pCfg->strVendor)))),
                  "failed to set vendor name");
    IOD_INIT_STEP(PN_alarmInit(pPnio), "Error while initializing Alarms");
    IOD_INIT_STEP(CD_init(pPnio), "Error while initializing CD");
    IOD_INIT_STEP(AR_init(pPnio), "Error while initializing AR module");
    IOD_INIT_STEP(CM_init(pPnio), "Error while initializing Context Manager");
    IOD_INIT_STEP(RD_init(pPnio), "record module initialization failed");
    IOD_INIT_STEP(PN_lldpInit(pPnio), "Error while initializing LLDP");
    IOD_INIT_STEP(PN_snmpInit(), "Error while initializing SNMP");
    IOD_INIT_STEP(PN_diagInit(pPnio), "Error while initializing Diagnostics");

    // Storage for the expected configuration is a tree of relation, API, slot and subslot,
    // allocated at its full size now. With 2 relations, 1 API, 4 slots and 3 subslots that makes 1
    // + 2 + 2 + 8 = 13 allocations holding 24 subslot entries.
    EXP_AR_T* pArs = nullptr;
    IOD_INIT_STEP(PN_statusOxelToIod(arrayAlloc(&pArs, pCfg->numArMax)),
                  "failed to allocate Expected Submodule Block parse data");
    pPnio->pdev.pExpectedARs = pArs;
    for (unsigned ar = 0; ar < pCfg->numArMax; ar++) {
        IOD_INIT_STEP(PN_statusOxelToIod(arrayAlloc(&pArs[ar].pApi, pCfg->numApiMax)),
                      "failed to allocate API storage");
        for (unsigned api = 0; api < pCfg->numApiMax; api++) {
            PN_EXP_API_T* pApi = &pArs[ar].pApi[api];
            IOD_INIT_STEP(PN_statusOxelToIod(arrayAlloc(&pApi->pSlot, pCfg->numSlotMax)),
                          "failed to allocate slot storage");
            for (unsigned slot = 0; slot < pCfg->numSlotMax; slot++) {
                IOD_INIT_STEP(PN_statusOxelToIod(arrayAlloc(&pApi->pSlot[slot].pSubslot, pCfg->numSubslotMax)),
                              "failed to allocate subslot storage");
            }
        }
    }
    // The output objects' last good data: as many objects as a relation can expect subslots.
    IOD_INIT_STEP(CD_initOutObjs(pPnio), "failed to allocate output data object storage");

    // Set before the callback, so that an application asking IOD_isStackInitialized from within
    // IOD_CB_INIT already gets true. The callback's result is ignored and cannot undo the start.
    pPnio->pdev.IOD_InitDone.store(OXEL_TRUE);
    oxel_logInfo("PROFINET stack ready");
    (void)pPnio->pdev.PNA_callback.load()(pPnio, IOD_CB_INIT, nullptr);
    return IOD_OK;
}

// One pass over the instances. One that is not ready is skipped without holding up the others.
void PN_pnioLoop(void)
{
    OXEL_INSTANCE_LIST_T* pList = mpPnioList.load();
    if (pList == nullptr) {
        return;
    }
    OXEL_INSTANCE_T* pInst = nullptr;
    OXEL_INSTANCE_FOREACH(pList, pInst) {
        OXEL_PNIO_T* pHandle = reinterpret_cast<OXEL_PNIO_T*>(pInst);
        // Loaded once, so that the checks and the calls below work on the same pointer.
        PN_INSTANCE_T* pPnio = pHandle->pInstLocal.load();
        // An instance whose creation failed, or is still running, is not served.
        if (pHandle->flgDuxAc == OXEL_TRUE || pPnio == nullptr || IOD_isStackInitialized(pPnio) != OXEL_TRUE ||
            pPnio->pdev.PN_flagShutdown.load() == 1) {
            continue;
        }
        // Taken anew for each instance, so time spent on one does not age the timestamp of the
        // next.
        const OXEL_TIMESTAMP_T ts = oxel_timerTsGet();
        PN_rpcLoop(pPnio, ts);
        PN_diagPdPortData(pPnio);
        PN_alarmLoop(pPnio);
        PN_lldpSendIdentityAll(pPnio);
        PN_arDeleteARLoop(pPnio);
    }
}

// Shuts an instance down once; repeated calls return without effect.
void IOD_shutdown(PN_INSTANCE_T* pPnio)
{
    int32_t expected = 0;
    // Testing and setting in one atomic step lets just one of several concurrent callers go on.
    // The flag is raised before the modules go down, so the loop's next check already skips the
    // instance.
    if (!pPnio->pdev.PN_flagShutdown.compare_exchange_strong(expected, 1)) {
        return;
    }
    PN_lldpShutdown(pPnio);
    LMPM_shutdown(pPnio);
    RPC_shutdown(pPnio);
    // Last, as the counterpart of OAL_init, which is the first step of IOD_Init.
    OAL_shutdown();
}

// Tells whether start-up was completed, not whether the stack still runs: IOD_shutdown leaves the
// flag set, which is why the loop also checks PN_flagShutdown.
OXEL_BOOL_T IOD_isStackInitialized(PN_INSTANCE_T* pPnio)
{
    return pPnio->pdev.IOD_InitDone.load();
}

// The flag has inverted sense: it disables, so starting clears it and PN_pdevStop sets it.
void PN_pdevStart(PN_INSTANCE_T* pPnio)
{
    pPnio->pdev.PN_pdevGlobalDisable.store(OXEL_FALSE);
}

void PN_pdevStop(PN_INSTANCE_T* pPnio)
{
    pPnio->pdev.PN_pdevGlobalDisable.store(OXEL_TRUE);
}

// Replaces the handler given to PN_new; the next event goes to the new one. cb must not be null,
// because the default handler is put in only by PN_new.
void PN_callbackSet(PN_INSTANCE_T* pPnio, PNA_CALLBACK_FUNC cb)
{
    pPnio->pdev.PNA_callback.store(cb);
    oxel_logInfo("set callback handler");
}

IOD_STATUS_T PNA_callback_default(PN_INSTANCE_T*, IOD_CALLBACK_ID_T, IOD_CALLBACK_T*)
{
    return IOD_OK;
}
