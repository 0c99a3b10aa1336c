#define OXEL_ID OXEL_ID_MA_NVS
#include "oxel_includes.h"
#include "nvs_file_posix.h"
#include "oxel_task.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

OXEL_DRV_NVS_DATA_T* driverData(const OXEL_MA_NVS_T* pMaNvs)
{
    return (pMaNvs != nullptr) ? static_cast<OXEL_DRV_NVS_DATA_T*>(pMaNvs->pData) : nullptr;
}

void wakeSync(OXEL_DRV_NVS_DATA_T* pDrv)
{
    std::atomic_ref<uint32_t> seq(pDrv->seqWake);
    seq.fetch_add(1, std::memory_order_release);
    seq.notify_one();
}

// Reads or writes all of len, across partial transfers and interruptions;
// returns the bytes done.
template <typename Op> uint32_t transferAll(Op op, uint32_t len)
{
    uint32_t done = 0;
    while (done < len) {
        const ssize_t n = op(done, len - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    return done;
}

} // namespace

OXEL_STATUS_T oxel_drvNvsFilePosixReg(OXEL_ID_T id, const char* strName, uint32_t len)
{
    OXEL_DRV_NVS_DATA_T* pDrv = nullptr;
    OXEL_STATUS_T res = oxel_memCalloc(&pDrv, sizeof(OXEL_DRV_NVS_DATA_T));
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to allocate driver specific data");
        return res;
    }
    pDrv->strName = strName;
    OXEL_MA_NVS_T* pMa = nullptr;
    res = oxel_maNvsReg(id, &pMa, oxel_drvNvsFilePosixOpen, oxel_drvNvsFilePosixRead, oxel_drvNvsFilePosixWrite,
                        nullptr, nullptr, pDrv);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("could not register NVS MA");
        return res;
    }
    res = oxel_taskCreate(&pDrv->pTaskSync, "OXEL NVS Sync", oxel_drvNvsTaskSync, pMa, 0, 0, OXEL_TRUE);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to create NVS sync task");
        return res;
    }
    pMa->infoFlash.strName = strName;
    pMa->infoFlash.sizeFlash = len;
    pMa->infoFlash.sizeProgram = len;
    pMa->infoFlash.sizeErase = 0;
    pMa->infoFlash.flags = OXEL_MA_NVS_FLAG_ERASE_STATE_OFF;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_drvNvsFilePosixOpen(OXEL_MA_NVS_T* pMaNvs)
{
    UNUSEDARG(pMaNvs);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_drvNvsFilePosixRead(OXEL_MA_NVS_T* pMaNvs, uint32_t offset, uint8_t* pData, uint32_t len)
{
    OXEL_DRV_NVS_DATA_T* pDrv = driverData(pMaNvs);
    if (pDrv == nullptr || pData == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    const int fd = open(pDrv->strName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            // A region that was never written reads as zeros.
            std::memset(pData, 0, len);
            return OXEL_OK;
        }
        oxel_logWarn("failed to open file: %s (%s)", pDrv->strName, strerror(errno));
        return OXEL_ERR_NVS_READ;
    }
    OXEL_STATUS_T res = OXEL_OK;
    if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
        oxel_logErr("Could not set read position for file: %s (%s)", pDrv->strName, strerror(errno));
        res = OXEL_ERR_NVS_READ;
    } else {
        errno = 0;
        const uint32_t got = transferAll([&](uint32_t at, uint32_t n) { return read(fd, pData + at, n); }, len);
        if (got != len) {
            oxel_logErr("Could not read data from file: %s (%s)", pDrv->strName,
                        (errno != 0) ? strerror(errno) : "file too short");
            res = OXEL_ERR_NVS_READ;
        }
    }
    close(fd);
    return res;
}

OXEL_STATUS_T oxel_drvNvsFilePosixWrite(OXEL_MA_NVS_T* pMaNvs, uint32_t offset, const uint8_t* pData, uint32_t len)
{
    OXEL_DRV_NVS_DATA_T* pDrv = driverData(pMaNvs);
    if (pDrv == nullptr || pData == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    // No O_TRUNC: the bytes outside the written range stay as they were.
    const int fd = open(pDrv->strName, O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) {
        oxel_logErr("could not open/create file for writing: %s, %s", pDrv->strName, strerror(errno));
        return OXEL_ERR_NVS_WRITE;
    }
    if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
        oxel_logErr("Could not set read position for file: %s (%s)", pDrv->strName, strerror(errno));
        close(fd);
        return OXEL_ERR_NVS_WRITE;
    }
    OXEL_STATUS_T res = OXEL_OK;
    errno = 0;
    const uint32_t put = transferAll([&](uint32_t at, uint32_t n) { return write(fd, pData + at, n); }, len);
    if (put != len) {
        oxel_logErr("could not write data to file: %s (%s)", pDrv->strName, strerror(errno));
        res = OXEL_ERR_NVS_WRITE;
    }
    // A failing close can be the first report of a lost write.
    if (close(fd) != 0 && OXEL_RES_OK(res)) {
        oxel_logErr("could not write data to file: %s (%s)", pDrv->strName, strerror(errno));
        res = OXEL_ERR_NVS_WRITE;
    }
    wakeSync(pDrv);
    return res;
}

OXEL_STATUS_T oxel_drvNvsTaskSync(void* pArg)
{
    OXEL_DRV_NVS_DATA_T* pDrv = driverData(static_cast<OXEL_MA_NVS_T*>(pArg));
    if (pDrv == nullptr) {
        // Nothing to serve: block instead of returning at once to a wrapper
        // that would call again at real-time priority.
        pause();
        return OXEL_OK;
    }
    while (OXEL_flagShutdown.load() != OXEL_TRUE) {
        std::atomic_ref<uint32_t> seq(pDrv->seqWake);
        uint32_t now = seq.load(std::memory_order_acquire);
        if (now == pDrv->seqSynced) {
            seq.wait(now, std::memory_order_acquire);
            continue;
        }
        pDrv->seqSynced = now;
        sync();
        std::atomic_ref<uint32_t>(pDrv->cntSync).fetch_add(1, std::memory_order_release);
    }
    return OXEL_OK;
}

uint32_t oxel_drvNvsFilePosixSyncCount(const OXEL_MA_NVS_T* pMaNvs)
{
    const OXEL_DRV_NVS_DATA_T* pDrv = driverData(pMaNvs);
    if (pDrv == nullptr) {
        return 0;
    }
    return std::atomic_ref<uint32_t>(const_cast<OXEL_DRV_NVS_DATA_T*>(pDrv)->cntSync).load(std::memory_order_acquire);
}
