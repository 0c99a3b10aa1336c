// A fake spidev device behind the SPI driver's kernel seam: it records the
// calls, echoes transmitted bytes into the receive buffer (0xEE for a read),
// can fail any call and can hold a transfer until the test lets it go.
#pragma once

#include "oxel_includes.h"
#include "spi_linux.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/spi/spidev.h>
#include <mutex>
#include <string>
#include <vector>

struct SpiFakeCall {
    std::string what;  // "mode", "bits", "speed", "xfer" or "ioctl"
    int fd;
    uint32_t val;      // setting value; transfer length
    bool operator==(const SpiFakeCall&) const = default;
};

struct SpiFakeXfer {
    std::vector<uint8_t> tx;  // empty when the transfer had no transmit buffer
    bool flgRx;
    uint32_t speed;
    uint32_t delay;
    uint32_t bits;
    uint32_t csChange;
};

class SpiFakeOs {
public:
    static SpiFakeOs& get()
    {
        static SpiFakeOs fake;
        return fake;
    }
    static void install()
    {
        static const OXEL_DRV_SPI_LINUX_OS_T os = {openFake, ioctlFake, closeFake};
        oxel_drvSpiLinuxOsSet(&os);
    }

    // Settings of the next calls.
    std::atomic<int> openFd{7};
    // Fails the ioctl with this index (counted from the start, all kinds).
    std::atomic<int> failIoctlAt{-1};
    std::atomic<bool> failTransfers{false};
    // While held, a transfer waits inside the ioctl.
    void hold(bool flg)
    {
        std::lock_guard<std::mutex> g(mMtx);
        mHold = flg;
        mCv.notify_all();
    }
    bool waitHeld()
    {
        std::unique_lock<std::mutex> g(mMtx);
        return mCv.wait_for(g, std::chrono::seconds(5), [this] { return mInHold; });
    }

    // What was recorded, copied under the fake's lock.
    std::vector<SpiFakeCall> calls() { return copied(mCalls); }
    std::vector<SpiFakeXfer> xfers() { return copied(mXfers); }
    std::vector<std::string> opens() { return copied(mOpens); }
    std::vector<int> closes() { return copied(mCloses); }
    size_t cntXfers() { return copied(mXfers).size(); }
    void clear()
    {
        std::lock_guard<std::mutex> g(mMtx);
        mCalls.clear();
        mXfers.clear();
        mOpens.clear();
        mCloses.clear();
        mIoctls = 0;
        failIoctlAt = -1;
    }

private:
    template <typename T> T copied(const T& v)
    {
        std::lock_guard<std::mutex> g(mMtx);
        return v;
    }

    static int openFake(const char* strDev, int flags)
    {
        SpiFakeOs& f = get();
        std::lock_guard<std::mutex> g(f.mMtx);
        f.mOpens.push_back(std::string(strDev) + ((flags & O_ACCMODE) == O_RDWR ? " rw" : " ?") +
                           ((flags & O_CLOEXEC) != 0 ? " cloexec" : ""));
        const int fd = f.openFd;
        if (fd < 0) {
            errno = ENOENT;
        } else {
            f.mFdOpen = fd;
        }
        return fd;
    }
    static int closeFake(int fd)
    {
        SpiFakeOs& f = get();
        std::lock_guard<std::mutex> g(f.mMtx);
        f.mCloses.push_back(fd);
        if (fd == f.mFdOpen) {
            f.mFdOpen = -1;
        }
        return 0;
    }
    static int ioctlFake(int fd, unsigned long request, void* pArg)
    {
        SpiFakeOs& f = get();
        std::unique_lock<std::mutex> g(f.mMtx);
        SpiFakeCall call{"ioctl", fd, 0};
        if (request == SPI_IOC_WR_MODE) {
            call = {"mode", fd, *static_cast<uint8_t*>(pArg)};
        } else if (request == SPI_IOC_WR_BITS_PER_WORD) {
            call = {"bits", fd, *static_cast<uint8_t*>(pArg)};
        } else if (request == SPI_IOC_WR_MAX_SPEED_HZ) {
            call = {"speed", fd, *static_cast<uint32_t*>(pArg)};
        } else if (request == SPI_IOC_MESSAGE(1)) {
            call = {"xfer", fd, static_cast<spi_ioc_transfer*>(pArg)->len};
        }
        f.mCalls.push_back(call);
        const bool flgFail = f.mIoctls++ == f.failIoctlAt || fd != f.mFdOpen || fd < 0;
        if (call.what != "xfer") {
            if (flgFail) {
                errno = EIO;
                return -1;
            }
            return 0;
        }
        f.mInHold = true;
        f.mCv.notify_all();
        f.mCv.wait(g, [&f] { return !f.mHold; });
        f.mInHold = false;
        if (flgFail || f.failTransfers) {
            errno = EIO;
            return -1;
        }
        const spi_ioc_transfer* x = static_cast<spi_ioc_transfer*>(pArg);
        SpiFakeXfer rec{{}, x->rx_buf != 0, x->speed_hz, x->delay_usecs, x->bits_per_word, x->cs_change};
        const uint8_t* pTx = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(x->tx_buf));
        uint8_t* pRx = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(x->rx_buf));
        if (pTx != nullptr) {
            rec.tx.assign(pTx, pTx + x->len);
        }
        for (uint32_t i = 0; pRx != nullptr && i < x->len; i++) {
            pRx[i] = (pTx != nullptr) ? pTx[i] : 0xEE;
        }
        f.mXfers.push_back(rec);
        return static_cast<int>(x->len);
    }

    std::mutex mMtx;
    std::condition_variable mCv;
    std::vector<SpiFakeCall> mCalls;
    std::vector<SpiFakeXfer> mXfers;
    std::vector<std::string> mOpens;
    std::vector<int> mCloses;
    int mFdOpen = -1;
    int mIoctls = 0;
    bool mHold = false;
    bool mInHold = false;
};

// Locks, the fake device and the driver on it, as a board would register it;
// the adapter of the driver.
inline OXEL_MA_SPI_T* spiFakeDriverReg(uint32_t id)
{
    EXPECT_EQ(oxel_lockInit(), OXEL_OK);
    SpiFakeOs::install();
    EXPECT_EQ(oxel_drvSpiLinuxReg(id, "/dev/spidev0.0"), OXEL_OK);
    OXEL_MA_SPI_T* pMa = nullptr;
    EXPECT_EQ(oxel_maSpiGetById(&pMa, id), OXEL_OK);
    return pMa;
}
