#define OXEL_ID OXEL_ID_MA_NVS
#include "oxel_includes.h"
#include "nvs_file_posix.h"
#include "oxel_task.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int realOpen(const char* strPath, int flags, mode_t mode)
{
    return open(strPath, flags, mode);
}

constexpr OXEL_DRV_NVS_FILE_OS_T mOsReal = {realOpen, read, write, lseek, fsync, close, rename, unlink};
std::atomic<const OXEL_DRV_NVS_FILE_OS_T*> mpOs{&mOsReal};

const OXEL_DRV_NVS_FILE_OS_T& os()
{
    return *mpOs.load(std::memory_order_acquire);
}

constexpr const char* TMP_SUFFIX = ".tmp";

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

// Where a write lands: the file (through a symbolic link, the link's
// target, so the link stays), the temporary copy beside it and the folder
// holding both.
struct WRITE_PATHS_T {
    char strFile[PATH_MAX];
    char strTmp[PATH_MAX];
    char strDir[PATH_MAX];
};

bool writePaths(const char* strName, WRITE_PATHS_T& paths)
{
    if (realpath(strName, paths.strFile) == nullptr) {
        // Not there yet: created where it is named.
        if (errno != ENOENT || std::strlen(strName) >= sizeof(paths.strFile)) {
            return false;
        }
        std::strcpy(paths.strFile, strName);
    }
    const int lenTmp = std::snprintf(paths.strTmp, sizeof(paths.strTmp), "%s%s", paths.strFile, TMP_SUFFIX);
    if (lenTmp < 0 || static_cast<size_t>(lenTmp) >= sizeof(paths.strTmp)) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::strcpy(paths.strDir, paths.strFile);
    char* pSlash = std::strrchr(paths.strDir, '/');
    if (pSlash == nullptr) {
        std::strcpy(paths.strDir, ".");
    } else {
        pSlash[(pSlash == paths.strDir) ? 1 : 0] = '\0';
    }
    return true;
}

// The temporary copy: closed, and removed unless it replaced the file.
class TMP_FILE_T {
public:
    explicit TMP_FILE_T(const char* strPath)
        : mpPath(strPath), mFd(os().pOpen(strPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660))
    {
    }
    ~TMP_FILE_T()
    {
        if (mFd >= 0) {
            (void)os().pClose(mFd);
        }
        if (!mFlgKept) {
            (void)os().pUnlink(mpPath);
        }
    }
    TMP_FILE_T(const TMP_FILE_T&) = delete;
    TMP_FILE_T& operator=(const TMP_FILE_T&) = delete;

    int fd() const { return mFd; }
    // A failing close can be the first report of a lost write.
    bool close()
    {
        const int res = os().pClose(mFd);
        mFd = -1;
        return res == 0;
    }
    void keep() { mFlgKept = true; }

private:
    const char* mpPath;
    int mFd;
    bool mFlgKept = false;
};

uint32_t writeAll(int fd, const uint8_t* pData, uint32_t len)
{
    return transferAll([&](uint32_t at, uint32_t n) { return os().pWrite(fd, pData + at, n); }, len);
}

// Copies the file's current contents to the temporary file; a file not
// there yet has none.
bool copyCurrent(const char* strFile, int fdTo, const char* strTo)
{
    const int fd = os().pOpen(strFile, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        if (errno == ENOENT) {
            return true;
        }
        oxel_logErr("failed to open file: %s (%s)", strFile, strerror(errno));
        return false;
    }
    bool ok = true;
    uint8_t chunk[1024];
    for (;;) {
        const ssize_t n = os().pRead(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            oxel_logErr("Could not read data from file: %s (%s)", strFile, strerror(errno));
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        errno = 0;
        if (writeAll(fdTo, chunk, static_cast<uint32_t>(n)) != static_cast<uint32_t>(n)) {
            oxel_logErr("could not write data to file: %s (%s)", strTo, strerror(errno));
            ok = false;
            break;
        }
    }
    (void)os().pClose(fd);
    return ok;
}

bool syncDir(const char* strDir)
{
    const int fd = os().pOpen(strDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const int res = os().pFsync(fd);
    const int err = errno;
    (void)os().pClose(fd);
    errno = err;
    return res == 0;
}

// The file's current contents with the write applied, through a temporary
// file that replaces it only once it is on the disk.
OXEL_STATUS_T writeReplacing(const char* strName, uint32_t offset, const uint8_t* pData, uint32_t len)
{
    WRITE_PATHS_T paths;
    if (!writePaths(strName, paths)) {
        oxel_logErr("could not open/create file for writing: %s, %s", strName, strerror(errno));
        return OXEL_ERR_NVS_WRITE;
    }
    struct stat st {};
    const bool exists = (stat(paths.strFile, &st) == 0);
    if (exists && !S_ISREG(st.st_mode)) {
        // Renaming over it would replace a device or folder with a file.
        oxel_logErr("could not open/create file for writing: %s, %s", strName, "not a regular file");
        return OXEL_ERR_NVS_WRITE;
    }
    TMP_FILE_T tmp(paths.strTmp);
    if (tmp.fd() < 0) {
        oxel_logErr("could not open/create file for writing: %s, %s", paths.strTmp, strerror(errno));
        return OXEL_ERR_NVS_WRITE;
    }
    if (exists) {
        // The file keeps the permissions it was given; the data does not depend on them.
        (void)fchmod(tmp.fd(), st.st_mode & 07777);
    }
    if (!copyCurrent(paths.strFile, tmp.fd(), paths.strTmp)) {
        return OXEL_ERR_NVS_WRITE;
    }
    if (os().pLseek(tmp.fd(), static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
        oxel_logErr("Could not set read position for file: %s (%s)", paths.strTmp, strerror(errno));
        return OXEL_ERR_NVS_WRITE;
    }
    errno = 0;
    if (writeAll(tmp.fd(), pData, len) != len || os().pFsync(tmp.fd()) != 0 || !tmp.close()) {
        oxel_logErr("could not write data to file: %s (%s)", paths.strTmp, strerror(errno));
        return OXEL_ERR_NVS_WRITE;
    }
    if (os().pRename(paths.strTmp, paths.strFile) != 0) {
        oxel_logErr("could not write data to file: %s (%s)", strName, strerror(errno));
        return OXEL_ERR_NVS_WRITE;
    }
    tmp.keep();
    // The new name reaches the disk with its folder.
    if (!syncDir(paths.strDir)) {
        oxel_logErr("could not write data to file: %s (%s)", paths.strDir, strerror(errno));
        return OXEL_ERR_NVS_WRITE;
    }
    return OXEL_OK;
}

// Named as the board names the file: a resolved path can be longer than a
// log line, which would then be dropped.
OXEL_STATUS_T reportStaleTmp(void* pArg)
{
    const OXEL_DRV_NVS_DATA_T* pDrv = static_cast<const OXEL_DRV_NVS_DATA_T*>(pArg);
    char strTmp[OXEL_CONFIG_LOGGING_BUFFER_SIZE];
    (void)std::snprintf(strTmp, sizeof(strTmp), "%s%s", pDrv->strName, TMP_SUFFIX);
    oxel_logWarn("removed unfinished write: %s", strTmp);
    return OXEL_OK;
}

// A temporary file is only ever a write cut short: the file beside it is
// the one that counts. The board registers the driver before the log takes
// lines, so the removal is reported once it does.
void removeStaleTmp(OXEL_DRV_NVS_DATA_T* pDrv)
{
    WRITE_PATHS_T paths;
    if (!writePaths(pDrv->strName, paths) || os().pUnlink(paths.strTmp) != 0) {
        return;
    }
    if (oxel_mainStageGet() < OXEL_STAGE_LOG) {
        (void)oxel_mainStageArgReg(OXEL_STAGE_LOG, &pDrv->stageReport, OXEL_STAGE_INIT, reportStaleTmp, pDrv);
    } else {
        (void)reportStaleTmp(pDrv);
    }
}

} // namespace

const OXEL_DRV_NVS_FILE_OS_T* oxel_drvNvsFileOsReal(void)
{
    return &mOsReal;
}

void oxel_drvNvsFileOsSet(const OXEL_DRV_NVS_FILE_OS_T* pOs)
{
    mpOs.store((pOs != nullptr) ? pOs : &mOsReal, std::memory_order_release);
}

OXEL_STATUS_T oxel_drvNvsFilePosixReg(OXEL_ID_T id, const char* strName, uint32_t len)
{
    OXEL_DRV_NVS_DATA_T* pDrv = nullptr;
    OXEL_STATUS_T res = oxel_memCalloc(&pDrv, sizeof(OXEL_DRV_NVS_DATA_T));
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to allocate driver specific data");
        return res;
    }
    pDrv->strName = strName;
    removeStaleTmp(pDrv);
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
    // The bytes outside the written range stay as they were.
    const OXEL_STATUS_T res = writeReplacing(pDrv->strName, offset, pData, len);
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
