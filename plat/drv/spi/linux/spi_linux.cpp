// Drives one SPI device of the Linux kernel through its device file and serves an SPI adapter with
// it. Registration builds the channel, hooks the driver's functions into the adapter and starts a
// background task. Open must succeed before data can move; it also applies the adapter's
// configuration. Reads and writes run as one blocking ioctl under the channel lock, which also
// guards the descriptor and the open flag. An asynchronous start only bumps a counter; the task
// then runs the same blocking transfer and reports the outcome through the adapter's callback.
#define OXEL_ID OXEL_ID_SPI
#include "oxel_includes.h"
#include "oxel_task.h"
#include "spi_linux.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

// Lock order: the channel lock and the adapter's buffer lock are never held
// together; the task holds neither while it calls the user's callback.

// The kernel's transfer record; its layout is the same for 32- and 64-bit
// user space.
static_assert(sizeof(struct spi_ioc_transfer) == 32);

namespace {

constexpr uint32_t SPI_ASYNC_PRIO = 100;
// Half a millisecond between a round's transfer and its event, so asynchronous rounds stay below
// about 2000 a second.
constexpr long SPI_ASYNC_PAUSE_NS = 500000;

OXEL_DRV_SPI_LINUX_T* pChannel = nullptr;
// Under the channel's lock.
OXEL_BOOL_T chanOpen = OXEL_FALSE;
OXEL_TASK_T* pSpiAsyncTask = nullptr;

// The system's open() and ioctl() are variadic, so their addresses do not fit the fixed signatures
// of the call table; these wrappers do.
int realOpen(const char* strDev, int flags)
{
    return open(strDev, flags);
}

int realIoctl(int fd, unsigned long request, void* pArg)
{
    return ioctl(fd, request, pArg);
}

int realClose(int fd)
{
    return close(fd);
}

constexpr OXEL_DRV_SPI_LINUX_OS_T mOsReal = {realOpen, realIoctl, realClose};
// Only the pointer is swapped, so a replacement table must outlive its use. Each call through os()
// loads it afresh, and a swap takes effect from the next call on, even in the running task.
std::atomic<const OXEL_DRV_SPI_LINUX_OS_T*> mpOs{&mOsReal};

const OXEL_DRV_SPI_LINUX_OS_T& os()
{
    return *mpOs.load(std::memory_order_acquire);
}

OXEL_DRV_SPI_LINUX_T* channelOf(OXEL_MA_SPI_T* pMa)
{
    return (pMa != nullptr) ? static_cast<OXEL_DRV_SPI_LINUX_T*>(pMa->pDrvData) : nullptr;
}

// Runs f on the adapter's channel under the channel's lock.
template <typename F> OXEL_STATUS_T underChannel(OXEL_MA_SPI_T* pMa, F&& f)
{
    // A null adapter and an adapter without driver data both end here, before any lock is touched.
    // The lock is held until f returns, so f must not call another function that goes through
    // underChannel.
    OXEL_DRV_SPI_LINUX_T* pCh = channelOf(pMa);
    if (pCh == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    OXEL_LOCK_GUARD_T guard(pCh->pLockChan);
    return f(*pCh);
}

uint8_t bitsPerWord(OXEL_MA_SPI_UNITWIDTH_T unitWidth)
{
    switch (unitWidth) {
    case OXEL_MA_SPI_UNITWIDTH_8BIT:
        return 8;
    case OXEL_MA_SPI_UNITWIDTH_16BIT:
        return 16;
    case OXEL_MA_SPI_UNITWIDTH_32BIT:
        return 32;
    }
    // Zero marks an unknown width; oxel_drvSpiLinuxConfigSet rejects it before any setting reaches
    // the device.
    return 0;
}

// One device setting; a failing call is reported as unsupported.
OXEL_STATUS_T setting(const OXEL_DRV_SPI_LINUX_T& ch, unsigned long request, void* pArg, const char* strWhat)
{
    if (os().pIoctl(ch.fd, request, pArg) < 0) {
        oxel_logErr("failed to set SPI %s: %s", strWhat, std::strerror(errno));
        return OXEL_ERR_UNSUPPORTED;
    }
    return OXEL_OK;
}

// One full-duplex transfer at the device's speed and word size, no delay,
// no chip-select change; tx or rx may be absent.
OXEL_STATUS_T transfer(OXEL_MA_SPI_T* pMa, const uint8_t* pTx, uint8_t* pRx, uint16_t len)
{
    return underChannel(pMa, [&](OXEL_DRV_SPI_LINUX_T& ch) {
        // A closed device's descriptor number may belong to another file by now.
        if (chanOpen != OXEL_TRUE) {
            return OXEL_ERR_ACCESS;
        }
        // Zeroed fields leave speed and word size at what oxel_drvSpiLinuxConfigSet gave the
        // device. The buffer fields are 64-bit integers, hence the casts; a null pointer becomes
        // 0, which means no buffer. The lock stays held through the ioctl, so a close cannot pull
        // the descriptor away in mid-transfer.
        struct spi_ioc_transfer xfer {};
        xfer.tx_buf = reinterpret_cast<uintptr_t>(pTx);
        xfer.rx_buf = reinterpret_cast<uintptr_t>(pRx);
        xfer.len = len;
        if (os().pIoctl(ch.fd, SPI_IOC_MESSAGE(1), &xfer) < 0) {
            oxel_logErr("SPI transfer of %u bytes failed: %s", static_cast<unsigned>(len), std::strerror(errno));
            return OXEL_ERR_ACCESS;
        }
        return OXEL_OK;
    });
}

// One round of the asynchronous transfer, after a start.
void asyncRound(OXEL_MA_SPI_T* pMa, OXEL_DRV_SPI_LINUX_T* pCh)
{
    // Without this lock no length is read and no result is copied back; the round then only
    // repeats the last outcome as an event.
    OXEL_LOCK_T* pLock = pMa->pLockRxTx.load(std::memory_order_acquire);
    uint32_t len = 0;
    if (pLock != nullptr) {
        OXEL_LOCK_GUARD_T guard(pLock);
        len = pMa->lenDataTx;
    }
    // Nothing pending: the previous outcome decides.
    bool flgOk = pCh->flgLastFailed != OXEL_TRUE;
    if (len != 0) {
        // pDataTx stays untouched by callers while its length is pending.
        uint16_t lenXfer = static_cast<uint16_t>(len);
        flgOk = OXEL_RES_OK(oxel_drvSpiLinuxWriteRead(pMa, pMa->pDataTx, pCh->bufRx, &lenXfer));
    }
    const struct timespec pauseRound {0, SPI_ASYNC_PAUSE_NS};
    (void)nanosleep(&pauseRound, nullptr);
    if (!flgOk) {
        // lenDataTx is not cleared here, so the next start sends the same bytes again. If the
        // length has become 0 by then, the flag makes that empty round report an abort too.
        pCh->flgLastFailed = OXEL_TRUE;
        (void)oxel_maSpiDrvNotifyCb(pMa, OXEL_MA_SPI_EVENT_TRANSFER_ABORTED, nullptr);
        return;
    }
    pCh->flgLastFailed = OXEL_FALSE;
    if (pLock != nullptr) {
        OXEL_LOCK_GUARD_T guard(pLock);
        // Received bytes wait in bufRx until the transfer has succeeded, so a failed one leaves
        // pDataRx as it was. Clearing lenDataTx ends the pending state and gives pDataTx back to
        // the callers, which is why it happens in the same locked section as the result.
        std::memcpy(pMa->pDataRx, pCh->bufRx, len);
        pMa->lenDataRx = len;
        pMa->lenDataTx = 0;
    }
    (void)oxel_maSpiDrvNotifyCb(pMa, OXEL_MA_SPI_EVENT_TRANSFER_COMPLETE, nullptr);
}

} // namespace

const OXEL_DRV_SPI_LINUX_OS_T* oxel_drvSpiLinuxOsReal(void)
{
    return &mOsReal;
}

void oxel_drvSpiLinuxOsSet(const OXEL_DRV_SPI_LINUX_OS_T* pOs)
{
    mpOs.store((pOs != nullptr) ? pOs : &mOsReal, std::memory_order_release);
}

OXEL_STATUS_T oxel_drvSpiLinuxReg(uint32_t id, const char* strDev)
{
    if (strDev == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    // One channel, one open flag and one task per process.
    if (pChannel != nullptr) {
        oxel_logErr("only one SPI device is supported");
        return OXEL_ERR_UNSUPPORTED;
    }
    OXEL_DRV_SPI_LINUX_T* pCh = nullptr;
    OXEL_STATUS_T res = oxel_memCalloc(&pCh, sizeof(OXEL_DRV_SPI_LINUX_T));
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    res = oxel_lockCreate(OXEL_LOCK_BINARY, &pCh->pLockChan, 0, 1, OXEL_ID_SPI);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    pCh->channel = 0;
    pCh->chipSelect = 0;
    pCh->strDev = strDev;
    // 0 is a valid descriptor number, so a closed channel is marked with -1.
    pCh->fd = -1;
    res = oxel_maSpiDrvReg(id, &pCh->pHdlSpi, oxel_drvSpiLinuxOpen, oxel_drvSpiLinuxReopen,
                           oxel_drvSpiLinuxConfigGet, oxel_drvSpiLinuxConfigSet, oxel_drvSpiLinuxRead,
                           oxel_drvSpiLinuxWrite, oxel_drvSpiLinuxWriteRead, oxel_drvSpiLinuxAsyncStart,
                           oxel_drvSpiLinuxClose, nullptr, pCh);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    res = oxel_drvSpiLinuxDrvConfigGet(&pCh->config);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // Set only after the adapter is registered and the defaults are filled in; a failure in an
    // earlier step leaves it null, and a new registration is not refused.
    pChannel = pCh;
    return oxel_taskCreate(&pSpiAsyncTask, "spi_async", oxel_drvSpiLinuxAsyncTask, pCh->pHdlSpi, SPI_ASYNC_PRIO,
                           OXEL_TASK_STACK_DEFAULT, OXEL_TRUE);
}

OXEL_STATUS_T oxel_drvSpiLinuxDrvConfigGet(OXEL_MA_SPI_CONF_T* pConfig)
{
    if (pConfig == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    pConfig->type = OXEL_MA_SPI_TYPE_MASTER;
    pConfig->mode = OXEL_MA_SPI_MODE_0;
    pConfig->bitrate = 2100000;
    pConfig->unitWidth = OXEL_MA_SPI_UNITWIDTH_32BIT;
    pConfig->bitorder = OXEL_MA_SPI_BITORDER_MSB;
    pConfig->txMode = OXEL_MA_SPI_TRANSFER_MODE_SYNC;
    return OXEL_OK;
}

// Opening an open channel succeeds without touching the descriptor, but applies the configuration
// again. That step comes after the locked part because oxel_drvSpiLinuxConfigSet takes the channel
// lock itself.
OXEL_STATUS_T oxel_drvSpiLinuxOpen(OXEL_MA_SPI_T* pHdlMaSpi)
{
    if (channelOf(pHdlMaSpi) == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    const OXEL_STATUS_T res = underChannel(pHdlMaSpi, [](OXEL_DRV_SPI_LINUX_T& ch) {
        if (chanOpen == OXEL_TRUE) {
            return OXEL_OK;
        }
        const int fd = os().pOpen(ch.strDev, O_RDWR | O_CLOEXEC);
        if (fd <= 0) {
            oxel_logErr("failed to open SPI device %s: %s", ch.strDev, (fd < 0) ? std::strerror(errno) : "descriptor 0");
            // Descriptor 0 counts as a failure, but it is open.
            if (fd == 0) {
                (void)os().pClose(fd);
            }
            return OXEL_ERR_UNSUPPORTED;
        }
        ch.fd = fd;
        chanOpen = OXEL_TRUE;
        return OXEL_OK;
    });
    (void)oxel_drvSpiLinuxConfigSet(pHdlMaSpi);
    // Tells whether the device is open; the outcome of the configuration is not part of it.
    return res;
}

OXEL_STATUS_T oxel_drvSpiLinuxClose(OXEL_MA_SPI_T* pHdlMaSpi)
{
    // Waits for a running transfer, since both need the channel lock. Closing a closed channel
    // succeeds, so a reopen also works as a first open.
    return underChannel(pHdlMaSpi, [](OXEL_DRV_SPI_LINUX_T& ch) {
        if (chanOpen == OXEL_TRUE) {
            (void)os().pClose(ch.fd);
            ch.fd = -1;
            chanOpen = OXEL_FALSE;
        }
        return OXEL_OK;
    });
}

OXEL_STATUS_T oxel_drvSpiLinuxReopen(OXEL_MA_SPI_T* pHdlMaSpi)
{
    const OXEL_STATUS_T res = oxel_drvSpiLinuxClose(pHdlMaSpi);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    return oxel_drvSpiLinuxOpen(pHdlMaSpi);
}

OXEL_STATUS_T oxel_drvSpiLinuxConfigSet(OXEL_MA_SPI_T* pHdlMaSpi)
{
    return underChannel(pHdlMaSpi, [pHdlMaSpi](OXEL_DRV_SPI_LINUX_T& ch) {
        // The driver keeps its own copy, also while the device is closed;
        // oxel_drvSpiLinuxConfigGet hands it back.
        ch.config = pHdlMaSpi->cfg;
        const OXEL_MA_SPI_CONF_T& cfg = ch.config;
        if (cfg.type == OXEL_MA_SPI_TYPE_SLAVE) {
            return OXEL_ERR_UNSUPPORTED;
        }
        // Other bits of the mode byte select chip-select polarity, 3-wire and
        // loop-back: only the four clock modes may reach it.
        const uint8_t bits = bitsPerWord(cfg.unitWidth);
        if (cfg.type != OXEL_MA_SPI_TYPE_MASTER || cfg.mode > OXEL_MA_SPI_MODE_3 || bits == 0 ||
            cfg.bitorder > OXEL_MA_SPI_BITORDER_LSB) {
            oxel_logErr("invalid SPI configuration");
            return OXEL_ERR_PARAM;
        }
        // A failed open has logged already.
        if (chanOpen != OXEL_TRUE) {
            return OXEL_ERR_UNSUPPORTED;
        }
        uint8_t mode = static_cast<uint8_t>(cfg.mode);
        // The settings go out one by one and stop at the first failure; those already made stay in
        // force.
        OXEL_STATUS_T res = setting(ch, SPI_IOC_WR_MODE, &mode, "mode");
        uint8_t bitsSet = bits;
        if (OXEL_RES_OK(res)) {
            res = setting(ch, SPI_IOC_WR_BITS_PER_WORD, &bitsSet, "bits per word");
        }
        uint32_t speed = cfg.bitrate;
        if (OXEL_RES_OK(res)) {
            res = setting(ch, SPI_IOC_WR_MAX_SPEED_HZ, &speed, "max speed");
        }
        // Writing the mode replaces the whole byte, so the clock mode has to be repeated with the
        // bit order. Mode 3 with LSB first gives 3 | 8 = 11; with MSB first the byte stays 3.
        uint8_t modeOrder =
            static_cast<uint8_t>(mode | ((cfg.bitorder == OXEL_MA_SPI_BITORDER_LSB) ? SPI_LSB_FIRST : 0));
        if (OXEL_RES_OK(res)) {
            res = setting(ch, SPI_IOC_WR_MODE, &modeOrder, "bit order");
        }
        return res;
    });
}

OXEL_STATUS_T oxel_drvSpiLinuxConfigGet(OXEL_MA_SPI_T* pHdlMaSpi)
{
    return underChannel(pHdlMaSpi, [pHdlMaSpi](OXEL_DRV_SPI_LINUX_T& ch) {
        pHdlMaSpi->cfg = ch.config;
        return OXEL_OK;
    });
}

OXEL_STATUS_T oxel_drvSpiLinuxWrite(OXEL_MA_SPI_T* pHdlMaSpi, const uint8_t* pData, uint16_t len)
{
    // transfer() takes a null buffer as a one-way transfer, so a missing one has to be caught
    // here.
    if (pData == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    return transfer(pHdlMaSpi, pData, nullptr, len);
}

OXEL_STATUS_T oxel_drvSpiLinuxRead(OXEL_MA_SPI_T* pHdlMaSpi, uint8_t* pData, uint16_t* pLen)
{
    if (pData == nullptr || pLen == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    // The length is only an input: *pLen is read once and is not updated with the bytes received.
    return transfer(pHdlMaSpi, nullptr, pData, *pLen);
}

OXEL_STATUS_T oxel_drvSpiLinuxWriteRead(OXEL_MA_SPI_T* pHdlMaSpi, const uint8_t* pWriteData, uint8_t* pReadData,
                                        uint16_t* pLen)
{
    if (pWriteData == nullptr || pReadData == nullptr || pLen == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    return transfer(pHdlMaSpi, pWriteData, pReadData, *pLen);
}

OXEL_STATUS_T oxel_drvSpiLinuxAsyncStart(OXEL_MA_SPI_T* pMaSpi)
{
    OXEL_DRV_SPI_LINUX_T* pCh = channelOf(pMaSpi);
    if (pCh == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    // Counting before waking means a start is not lost when the task is busy or just about to
    // wait: it finds the changed number later.
    pCh->seqStart.fetch_add(1, std::memory_order_release);
    pCh->seqStart.notify_one();
    return OXEL_OK;
}

OXEL_STATUS_T oxel_drvSpiLinuxAsyncTask(void* pArg)
{
    OXEL_MA_SPI_T* pMa = static_cast<OXEL_MA_SPI_T*>(pArg);
    OXEL_DRV_SPI_LINUX_T* pCh = channelOf(pMa);
    if (pCh == nullptr) {
        // Nothing to serve: block instead of returning at once to a wrapper
        // that would call again at real-time priority.
        pause();
        return OXEL_OK;
    }
    // One call does one step, a wait or a round, and relies on being called again. With both
    // counters at 5 it waits; a start makes seqStart 6, the wait ends, and the next call serves 6.
    // Three more starts during that round make it 9, which differs from 6, so exactly one further
    // round follows for all three.
    const uint32_t seq = pCh->seqStart.load(std::memory_order_acquire);
    if (seq == pCh->seqServed) {
        pCh->seqStart.wait(seq, std::memory_order_acquire);
        return OXEL_OK;
    }
    pCh->seqServed = seq;
    asyncRound(pMa, pCh);
    return OXEL_OK;
}
