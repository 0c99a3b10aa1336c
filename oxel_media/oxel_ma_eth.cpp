// Connects an Ethernet driver with its user in both directions through one adapter instance.
// Downwards, the init, open, send and command calls check the adapter and its function pointer,
// then call the driver function that oxel_maEthDrvReg stored. Upwards, the driver's calls for
// received, wanted and finished frames go through the callback list that oxel_maEthCbReg builds.
// Registration of the adapter comes first, since lookup by id depends on it, and callbacks belong
// in the list before the driver delivers, because an event without a matching entry reaches
// nobody.
#define OXEL_ID OXEL_ID_MA_ETH
#include "oxel_includes.h"
#include "oxel_ma_eth.h"

#include <cstring>

namespace {

// Runs fn on each entry of the given type, in registration order. The type test also decides which
// union member is valid, so fn may read just the member that belongs to type.
template <typename Fn> void forEachCb(OXEL_MA_ETH_T* pMa, OXEL_MA_ETH_CB_TYPE_T type, Fn fn)
{
    for (OXEL_MA_ETH_CB_LIST_T* p = pMa->pCbList.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (p->typeCb == type) {
            fn(p->fCb);
        }
    }
}

} // namespace

OXEL_STATUS_T oxel_maEthDrvReg(uint32_t id, OXEL_MA_ETH_T** ppMaEthHdl, OXEL_MA_ETH_INIT_T fInit,
                               OXEL_MA_ETH_OPEN_T fOpen, OXEL_MA_ETH_SEND_T fSend, OXEL_MA_ETH_CMD_T fCmd,
                               void* pData)
{
    if (ppMaEthHdl == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_MA_ETH_T* pExisting = nullptr;
    // A successful lookup means the id is taken, so the good result is the error case here.
    if (OXEL_RES_OK(oxel_maEthGetById(&pExisting, id))) {
        oxel_logErr("Ethernet MA with ID is already in use");
        return OXEL_ERR_INIT;
    }
    OXEL_INSTANCE_LIST_T* pList = nullptr;
    OXEL_STATUS_T res = oxel_instListNew(&pList, OXEL_ID_MA_ETH);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    OXEL_MA_ETH_T* pMa = nullptr;
    res = oxel_instNew(reinterpret_cast<OXEL_INSTANCE_T**>(&pMa), sizeof(OXEL_MA_ETH_T), OXEL_ID_MA_ETH, id,
                       "oxel_ma_eth");
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // The function pointers are stored unchecked; a null one is reported later, by the call that
    // needs it.
    pMa->fInit = fInit;
    pMa->fOpen = fOpen;
    pMa->fSend = fSend;
    pMa->fCmd = fCmd;
    pMa->pData = pData;
    *ppMaEthHdl = pMa;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_maEthGetById(OXEL_MA_ETH_T** ppMaEthHdl, uint32_t id)
{
    if (ppMaEthHdl == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    return oxel_instGetById(reinterpret_cast<OXEL_INSTANCE_T**>(ppMaEthHdl), OXEL_ID_MA_ETH, id);
}

OXEL_STATUS_T oxel_maEthInit(OXEL_MA_ETH_T* pMaEthHdl)
{
    if (pMaEthHdl == nullptr || pMaEthHdl->fInit == nullptr) {
        oxel_logErr("no registered init function");
        return OXEL_ERR_NULL_POINTER;
    }
    // A driver that fails its init stays unusable on its own; the rest starts.
    (void)pMaEthHdl->fInit(pMaEthHdl);
    return OXEL_OK;
}

// Once an open has succeeded, flgOpen makes further calls return OXEL_OK without reaching the
// driver. A failed open leaves the flag clear, so the next call tries the driver again.
OXEL_STATUS_T oxel_maEthOpen(OXEL_MA_ETH_T* pMaEthHdl)
{
    if (pMaEthHdl == nullptr || pMaEthHdl->fOpen == nullptr) {
        oxel_logErr("no registered open function");
        return OXEL_ERR_NULL_POINTER;
    }
    if (pMaEthHdl->flgOpen == OXEL_TRUE) {
        return OXEL_OK;
    }
    const OXEL_STATUS_T res = pMaEthHdl->fOpen(pMaEthHdl);
    if (OXEL_RES_OK(res)) {
        pMaEthHdl->flgOpen = OXEL_TRUE;
    }
    return res;
}

// Carries no frame: the driver is prompted and fetches its frames through
// oxel_maEthSendFrameGetCb. OXEL_OK means that the driver was called, not that anything was sent.
OXEL_STATUS_T oxel_maEthSend(OXEL_MA_ETH_T* pMaEthHdl)
{
    if (pMaEthHdl == nullptr || pMaEthHdl->fSend == nullptr) {
        oxel_logErr("no registered send function");
        return OXEL_ERR_NULL_POINTER;
    }
    pMaEthHdl->fSend(pMaEthHdl);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_maEthCmd(OXEL_MA_ETH_T* pMaEthHdl, uint32_t cmd, OXEL_BOOL_T wrFlag, uint32_t port, void* pArg)
{
    if (pMaEthHdl == nullptr || pMaEthHdl->fCmd == nullptr) {
        oxel_logErr("no registered command function");
        return OXEL_ERR_NULL_POINTER;
    }
    return pMaEthHdl->fCmd(pMaEthHdl, cmd, wrFlag, port, pArg);
}

OXEL_STATUS_T oxel_maEthCbReg(OXEL_MA_ETH_T* pMaEthHdl, OXEL_MA_ETH_CB_TYPE_T typeCb, OXEL_MA_ETH_CB_T fCb)
{
    if (pMaEthHdl == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_MA_ETH_CB_LIST_T* pEntry = nullptr;
    const OXEL_STATUS_T res = oxel_memCalloc(&pEntry, sizeof(OXEL_MA_ETH_CB_LIST_T));
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    pEntry->typeCb = typeCb;
    pEntry->fCb = fCb;
    OXEL_MA_ETH_CB_LIST_T* pLast = pMaEthHdl->pCbList.load(std::memory_order_acquire);
    if (pLast == nullptr) {
        pMaEthHdl->pCbList.store(pEntry, std::memory_order_release);
        return OXEL_OK;
    }
    // The walk to the tail and the store after it are not one atomic step. Two registrations at
    // the same time could pick the same tail and lose an entry, so they must run one after
    // another.
    while (pLast->pNext.load(std::memory_order_acquire) != nullptr) {
        pLast = pLast->pNext.load(std::memory_order_acquire);
    }
    pLast->pNext.store(pEntry, std::memory_order_release);
    return OXEL_OK;
}

void oxel_maEthRecvCb(OXEL_MA_ETH_T* pMaEthHdl, uint32_t portIdx, OXEL_BUFFER_T** ppBuf)
{
    if (pMaEthHdl == nullptr) {
        return;
    }
    forEachCb(pMaEthHdl, OXEL_MA_ETH_RECV, [&](OXEL_MA_ETH_CB_T cb) { cb.recv(pMaEthHdl, portIdx, ppBuf); });
}

// Success is judged by *ppBuf alone; the callbacks' own results are ignored. The caller must set
// *ppBuf to null beforehand, or a leftover pointer would count as a fetched frame.
OXEL_STATUS_T oxel_maEthSendFrameGetCb(OXEL_MA_ETH_T* pMaEthHdl, OXEL_BUFFER_T** ppBuf)
{
    if (pMaEthHdl == nullptr || ppBuf == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    forEachCb(pMaEthHdl, OXEL_MA_ETH_SEND_FRAME_GET,
              [&](OXEL_MA_ETH_CB_T cb) { (void)cb.sendFrameGet(pMaEthHdl, ppBuf); });
    return (*ppBuf != nullptr) ? OXEL_OK : OXEL_ERR_NULL_POINTER;
}

void oxel_maEthSendDoneCb(OXEL_MA_ETH_T* pMaEthHdl, OXEL_BUFFER_T** ppBuf, OXEL_BOOL_T doneFlag)
{
    if (pMaEthHdl == nullptr) {
        return;
    }
    forEachCb(pMaEthHdl, OXEL_MA_ETH_SEND_DONE,
              [&](OXEL_MA_ETH_CB_T cb) { cb.sendDone(pMaEthHdl, ppBuf, doneFlag); });
}

OXEL_STATUS_T oxel_maEthCfgMacAddrGet(OXEL_MA_ETH_T* pMaHdl, uint8_t* pMacAddr)
{
    if (pMacAddr == nullptr) {
        return OXEL_ERR_PARAM;
    }
    if (pMaHdl == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    std::memcpy(pMacAddr, pMaHdl->cfg.macAddr, sizeof(pMaHdl->cfg.macAddr));
    return OXEL_OK;
}
