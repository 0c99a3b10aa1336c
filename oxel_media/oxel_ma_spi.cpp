// Registers SPI drivers in a list and gives their users one set of calls, most of them forwarded
// straight to the driver function in the adapter. Registration comes first, then oxel_maSpiOpen,
// which also creates the two data buffers and the lock for asynchronous transfers.
// oxel_maSpiTxAsync and oxel_maSpiRxAsync do not call the driver; they exchange data with it
// through these buffers, where a length of 0 means empty. Driver events travel the other way,
// through oxel_maSpiDrvNotifyCb to the function given at open. The lock guards the buffers, their
// lengths and the notify pair.
#define OXEL_ID OXEL_ID_MA_SPI
#include "oxel_includes.h"
#include "oxel_ma_spi.h"

#include <cstring>

namespace {

// Registration order; written at start-up only.
OXEL_MA_SPI_T* mpListSpi = nullptr;

// Starting configuration copied into every new adapter. The values are positional, so their order
// must follow the members of OXEL_MA_SPI_CONF_T.
constexpr OXEL_MA_SPI_CONF_T CONF_DEFAULT = {OXEL_MA_SPI_TYPE_MASTER,    OXEL_MA_SPI_MODE_0,
                                             2000000,                    OXEL_MA_SPI_UNITWIDTH_8BIT,
                                             OXEL_MA_SPI_BITORDER_MSB,   OXEL_MA_SPI_TRANSFER_MODE_SYNC};

// Returns the first match or null. Registration refuses an id that is already listed, so there is
// at most one match.
OXEL_MA_SPI_T* findById(uint32_t id)
{
    OXEL_MA_SPI_T* pIt = nullptr;
    OXEL_LL_FOREACH(mpListSpi, pIt) {
        if (pIt->id == id) {
            return pIt;
        }
    }
    return nullptr;
}

// One asynchronous buffer, unless an earlier open left it.
OXEL_STATUS_T bufferGet(uint8_t** ppBuf, uint32_t logId, const char* strText)
{
    UNUSEDARG(strText);  // the catalogue's text of logId, named here for the reader
    // Keeps a retry cheap: if the RX buffer was allocated but the TX buffer failed, the next open
    // finds the RX pointer set and asks for the TX buffer alone.
    if (*ppBuf != nullptr) {
        return OXEL_OK;
    }
    const OXEL_STATUS_T res = oxel_memCalloc(ppBuf, OXEL_MA_SPI_TX_SIZE);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_MA_SPI, logId, logId, 0, 0, OXEL_LOG_SEV_ERROR, strText);
        oxel_lmLogFinish();
    }
    return res;
}

// Buffers and lock of the first open; a later open reuses them, because
// allocation fails once start-up has ended.
OXEL_STATUS_T buffersGet(OXEL_MA_SPI_T* pMa)
{
    // The lock doubles as the sign that set-up is complete, so its presence means that both
    // buffers exist too.
    if (pMa->pLockRxTx.load(std::memory_order_acquire) != nullptr) {
        return OXEL_OK;
    }
    OXEL_STATUS_T res = bufferGet(&pMa->pDataRx, 266, "failed to allocate RX databuffer");
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    res = bufferGet(&pMa->pDataTx, 267, "failed to allocate TX databuffer");
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    OXEL_LOCK_T* pLock = nullptr;
    res = oxel_lockCreate(OXEL_LOCK_BINARY, &pLock, 0, 1, OXEL_ID_MA_SPI);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_MA_SPI, 268, 268, 0, 0, OXEL_LOG_SEV_ERROR, "failed to create RX/TX lock");
        oxel_lmLogFinish();
        return res;
    }
    // Published last and with release order: a thread that loads a non-null lock with acquire also
    // sees the buffer pointers. Storing it earlier would let the asynchronous calls run on missing
    // buffers.
    pMa->pLockRxTx.store(pLock, std::memory_order_release);
    return OXEL_OK;
}

// Common body of the forwarding calls. The member pointer picks the driver function and the
// remaining arguments follow the adapter unchanged; oxel_maSpiRead, for example, ends in
// pMa->fctRead(pMa, pData, pLen). Only the adapter and the function are checked for null, so data
// and length pointers reach the driver as the caller gave them.
template <typename F, typename... A> OXEL_STATUS_T passOn(OXEL_MA_SPI_T* pMa, F OXEL_MA_SPI_T::*fct, A... args)
{
    if (pMa == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    if (pMa->*fct == nullptr) {
        return OXEL_ERR_UNSUPPORTED;
    }
    return (pMa->*fct)(pMa, args...);
}

// Stores one configuration value and applies it; cfg is left as it was when
// the driver cannot apply anything.
template <typename V> OXEL_STATUS_T cfgSet(OXEL_MA_SPI_T* pMa, V OXEL_MA_SPI_CONF_T::*field, V val)
{
    if (pMa == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    if (pMa->fctConfSet == nullptr) {
        return OXEL_ERR_UNSUPPORTED;
    }
    // The driver function receives nothing but the adapter, so the new value has to be in cfg
    // before the call.
    pMa->cfg.*field = val;
    return pMa->fctConfSet(pMa);
}

} // namespace

OXEL_STATUS_T oxel_maSpiDrvReg(uint32_t id, OXEL_MA_SPI_T** ppHdlMaSpi, OXEL_MA_SPI_FUNC_T fOpen,
                               OXEL_MA_SPI_FUNC_T fReopen, OXEL_MA_SPI_FUNC_T fConfGet, OXEL_MA_SPI_FUNC_T fConfSet,
                               OXEL_MA_SPI_FUNC_READ_T fRead, OXEL_MA_SPI_FUNC_WRITE_T fWrite,
                               OXEL_MA_SPI_FUNC_WRITE_READ_T fWriteRead, OXEL_MA_SPI_FUNC_T fAsyncStart,
                               OXEL_MA_SPI_FUNC_T fClose, OXEL_MA_SPI_FUNC_T fReset, void* pDrvData)
{
    // Open is the one mandatory function, because oxel_maSpiOpen calls it without a null test. The
    // others may be null and then yield OXEL_ERR_UNSUPPORTED when used.
    if (fOpen == nullptr) {
        oxel_lmLog(OXEL_ID_MA_SPI, 263, 263, 0, 0, OXEL_LOG_SEV_ERROR, "open function not defined");
        oxel_lmLogFinish();
        return OXEL_ERR_NULL_POINTER;
    }
    if (findById(id) != nullptr) {
        oxel_lmLog(OXEL_ID_MA_SPI, 264, 264, 4, 0, OXEL_LOG_SEV_ERROR, "The SPI MA with ID $1 is already in use");
        // The parameter for $1 has to be added between starting the log entry and finishing it.
        oxel_lmLogParamUINT32(id);
        oxel_lmLogFinish();
        return OXEL_ERR_INIT;
    }
    OXEL_MA_SPI_T* pMa = nullptr;
    const OXEL_STATUS_T res = oxel_memCalloc(&pMa, sizeof(OXEL_MA_SPI_T));
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_MA_SPI, 265, 265, 0, 0, OXEL_LOG_SEV_ERROR, "Unable to allocate SPI MA");
        oxel_lmLogFinish();
        return res;
    }
    pMa->id = id;
    pMa->fctOpen = fOpen;
    pMa->fctReopen = fReopen;
    pMa->fctClose = fClose;
    pMa->fctConfGet = fConfGet;
    pMa->fctConfSet = fConfSet;
    pMa->fctWrite = fWrite;
    pMa->fctRead = fRead;
    pMa->fctWriteRead = fWriteRead;
    pMa->fctAsyncStart = fAsyncStart;
    pMa->fctReset = fReset;
    pMa->pDrvData = pDrvData;
    pMa->cfg = CONF_DEFAULT;
    OXEL_LL_APPEND(mpListSpi, pMa);
    if (ppHdlMaSpi != nullptr) {
        *ppHdlMaSpi = pMa;
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_maSpiGetById(OXEL_MA_SPI_T** ppHdlMaSpi, uint32_t id)
{
    if (ppHdlMaSpi == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    *ppHdlMaSpi = findById(id);
    return (*ppHdlMaSpi != nullptr) ? OXEL_OK : OXEL_ERR_NOT_FOUND;
}

// Claims the adapter for one user; a second open before a close gets OXEL_ERR_ACCESS. The buffers
// and the lock must exist before the notify pair can be stored, and flgUsed is set last, so a
// failed open can be tried again and reuses what was allocated.
OXEL_STATUS_T oxel_maSpiOpen(uint32_t id, OXEL_MA_SPI_T** ppSpiHdl, OXEL_MA_SPI_FUNC_NOTIFY_T fNotify,
                             void* pArgNotify)
{
    OXEL_MA_SPI_T* pMa = nullptr;
    OXEL_STATUS_T res = oxel_maSpiGetById(&pMa, id);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    if (pMa->flgUsed == OXEL_TRUE) {
        return OXEL_ERR_ACCESS;
    }
    res = buffersGet(pMa);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    {
        // The pair is stored before the driver opens, so an event raised during its open already
        // finds the receiver. Holding the lock keeps oxel_maSpiDrvNotifyCb from combining a new
        // function with an old argument.
        OXEL_LOCK_GUARD_T guard(pMa->pLockRxTx.load(std::memory_order_acquire));
        pMa->fctNotify = fNotify;
        pMa->pFctNotifyArg = pArgNotify;
    }
    res = pMa->fctOpen(pMa);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    pMa->flgUsed = OXEL_TRUE;
    if (ppSpiHdl != nullptr) {
        *ppSpiHdl = pMa;
    }
    return OXEL_OK;
}

// Frees the adapter for the next open whatever the driver returns, even without a close function,
// where the result is OXEL_ERR_UNSUPPORTED. Buffers and lock are kept for reuse.
OXEL_STATUS_T oxel_maSpiClose(OXEL_MA_SPI_T* pSpiHdl)
{
    if (pSpiHdl == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    const OXEL_STATUS_T res = (pSpiHdl->fctClose != nullptr) ? pSpiHdl->fctClose(pSpiHdl) : OXEL_ERR_UNSUPPORTED;
    pSpiHdl->flgUsed = OXEL_FALSE;
    return res;
}

OXEL_STATUS_T oxel_maSpiReopen(OXEL_MA_SPI_T* pHdlMaSpi)
{
    return passOn(pHdlMaSpi, &OXEL_MA_SPI_T::fctReopen);
}

OXEL_STATUS_T oxel_maSpiWrite(OXEL_MA_SPI_T* pHdlMaSpi, const uint8_t* pData, uint16_t len)
{
    return passOn(pHdlMaSpi, &OXEL_MA_SPI_T::fctWrite, pData, len);
}

OXEL_STATUS_T oxel_maSpiRead(OXEL_MA_SPI_T* pHdlMaSpi, uint8_t* pData, uint16_t* pLen)
{
    return passOn(pHdlMaSpi, &OXEL_MA_SPI_T::fctRead, pData, pLen);
}

OXEL_STATUS_T oxel_maSpiWriteRead(OXEL_MA_SPI_T* pHdlMaSpi, const uint8_t* pWriteData, uint8_t* pReadData,
                                  uint16_t* pLen)
{
    return passOn(pHdlMaSpi, &OXEL_MA_SPI_T::fctWriteRead, pWriteData, pReadData, pLen);
}

OXEL_STATUS_T oxel_maSpiConfigGet(OXEL_MA_SPI_T* pHdlMaSpi)
{
    return passOn(pHdlMaSpi, &OXEL_MA_SPI_T::fctConfGet);
}

OXEL_STATUS_T oxel_maSpiConfigSet(OXEL_MA_SPI_T* pHdlMaSpi)
{
    return passOn(pHdlMaSpi, &OXEL_MA_SPI_T::fctConfSet);
}

OXEL_STATUS_T oxel_maSpiAsyncStart(OXEL_MA_SPI_T* pHdlMaSpi)
{
    return passOn(pHdlMaSpi, &OXEL_MA_SPI_T::fctAsyncStart);
}

OXEL_STATUS_T oxel_maSpiReset(OXEL_MA_SPI_T* pHdlMaSpi)
{
    return passOn(pHdlMaSpi, &OXEL_MA_SPI_T::fctReset);
}

// This setter and the four after it each change one member of cfg and have the driver apply it at
// once. oxel_maSpiConfigSet applies cfg as it stands.
OXEL_STATUS_T oxel_maSpiCfgBitrateSet(OXEL_MA_SPI_T* pMaSpi, uint32_t valBitrate)
{
    return cfgSet(pMaSpi, &OXEL_MA_SPI_CONF_T::bitrate, valBitrate);
}

OXEL_STATUS_T oxel_maSpiCfgTypeSet(OXEL_MA_SPI_T* pMaSpi, OXEL_MA_SPI_TYPE_T valType)
{
    return cfgSet(pMaSpi, &OXEL_MA_SPI_CONF_T::type, valType);
}

OXEL_STATUS_T oxel_maSpiCfgModeSet(OXEL_MA_SPI_T* pMaSpi, OXEL_MA_SPI_MODE_T valMode)
{
    return cfgSet(pMaSpi, &OXEL_MA_SPI_CONF_T::mode, valMode);
}

OXEL_STATUS_T oxel_maSpiCfgUnitWidthSet(OXEL_MA_SPI_T* pMaSpi, OXEL_MA_SPI_UNITWIDTH_T valUnitWidth)
{
    return cfgSet(pMaSpi, &OXEL_MA_SPI_CONF_T::unitWidth, valUnitWidth);
}

OXEL_STATUS_T oxel_maSpiCfgBitOrderSet(OXEL_MA_SPI_T* pMaSpi, OXEL_MA_SPI_BITORDER_T valBitOrder)
{
    return cfgSet(pMaSpi, &OXEL_MA_SPI_CONF_T::bitorder, valBitOrder);
}

// Leaves one block for the driver to send. The data is copied, so the caller may reuse its memory
// on return. A length above OXEL_MA_SPI_TX_SIZE is refused as a whole, not shortened.
OXEL_STATUS_T oxel_maSpiTxAsync(OXEL_MA_SPI_T* pHdlMaSpi, const uint8_t* pDataTx, unsigned lenDataTx)
{
    if (pHdlMaSpi == nullptr || pDataTx == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    if (lenDataTx > OXEL_MA_SPI_TX_SIZE) {
        return OXEL_ERR_PARAM;
    }
    OXEL_LOCK_T* pLock = pHdlMaSpi->pLockRxTx.load(std::memory_order_acquire);
    if (pLock == nullptr) {
        return OXEL_ERR_WRONG_STATE;
    }
    OXEL_LOCK_GUARD_T guard(pLock);
    // A non-zero length marks a block still waiting; whoever takes it must set the length back to
    // 0 before another is accepted. A block of length 0 returns OXEL_OK but leaves nothing
    // pending.
    if (pHdlMaSpi->lenDataTx != 0) {
        return OXEL_ERR_BUSY;
    }
    std::memcpy(pHdlMaSpi->pDataTx, pDataTx, lenDataTx);
    pHdlMaSpi->lenDataTx = lenDataTx;
    return OXEL_OK;
}

// Fetches the received block without waiting. On entry *pLenDataRx is the room in pDataRx, on
// return the number of bytes copied; with nothing received it is 0 and the result is still
// OXEL_OK.
OXEL_STATUS_T oxel_maSpiRxAsync(OXEL_MA_SPI_T* pHdlMaSpi, uint8_t* pDataRx, unsigned* pLenDataRx)
{
    if (pHdlMaSpi == nullptr || pDataRx == nullptr || pLenDataRx == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_LOCK_T* pLock = pHdlMaSpi->pLockRxTx.load(std::memory_order_acquire);
    if (pLock == nullptr) {
        return OXEL_ERR_WRONG_STATE;
    }
    OXEL_LOCK_GUARD_T guard(pLock);
    const uint32_t pending = pHdlMaSpi->lenDataRx;
    if (pending == 0) {
        *pLenDataRx = 0;
        return OXEL_OK;
    }
    const uint32_t cnt = (*pLenDataRx < pending) ? *pLenDataRx : pending;
    std::memcpy(pDataRx, pHdlMaSpi->pDataRx, cnt);
    *pLenDataRx = cnt;
    // The block counts as consumed even if it did not fit. With 100 bytes pending and room for 64,
    // the caller gets 64 bytes and OXEL_OK_PARTIAL, and the other 36 cannot be fetched by a later
    // call.
    pHdlMaSpi->lenDataRx = 0;
    return (cnt < pending) ? OXEL_OK_PARTIAL : OXEL_OK;
}

// The size is the same for each adapter, so the handle is ignored and may be null. It is the limit
// that oxel_maSpiTxAsync enforces.
uint32_t oxel_maSpiBufSizeGet(OXEL_MA_SPI_T* pHdlMaSpi)
{
    UNUSEDARG(pHdlMaSpi);
    return OXEL_MA_SPI_TX_SIZE;
}

OXEL_STATUS_T oxel_maSpiDrvNotifyCb(OXEL_MA_SPI_T* pHdlMaSpi, OXEL_MA_SPI_EVENT_T event,
                                    OXEL_MA_SPI_EVENT_DATA_T* pDataEvent)
{
    if (pHdlMaSpi == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_LOCK_T* pLock = pHdlMaSpi->pLockRxTx.load(std::memory_order_acquire);
    // Without a lock no open has completed its set-up, so there is no receiver to tell.
    if (pLock == nullptr) {
        return OXEL_ERR_UNSUPPORTED;
    }
    OXEL_MA_SPI_FUNC_NOTIFY_T fNotify = nullptr;
    void* pArg = nullptr;
    {
        // The pair is copied under the lock and called after its release. The receiver can
        // therefore call oxel_maSpiRxAsync or oxel_maSpiTxAsync, which take this same lock.
        OXEL_LOCK_GUARD_T guard(pLock);
        fNotify = pHdlMaSpi->fctNotify;
        pArg = pHdlMaSpi->pFctNotifyArg;
    }
    if (fNotify == nullptr) {
        return OXEL_ERR_UNSUPPORTED;
    }
    return fNotify(pHdlMaSpi, event, pDataEvent, pArg);
}
