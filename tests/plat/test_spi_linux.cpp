// Linux SPI driver through its kernel seam: registration and defaults, the
// ioctl sequence of the configuration, open and close, and the synchronous
// transfers, with failures of each call.
#include "oxel_includes.h"
#include "oxel_task.h"
#include "spi_linux.h"
#include "spi_linux_fake_os.h"
#include "oxel_test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr uint32_t ID = 3;
constexpr int FD = 7;

using Calls = std::vector<SpiFakeCall>;

// The configuration sequence as the device sees it.
Calls configCalls(uint32_t mode, uint32_t bits, uint32_t speed, uint32_t modeFinal)
{
    return {{"mode", FD, mode}, {"bits", FD, bits}, {"speed", FD, speed}, {"mode", FD, modeFinal}};
}

class SpiLinux : public testing::Test {
protected:
    void SetUp() override
    {
        pMa = spiFakeDriverReg(ID);
        ASSERT_NE(pMa, nullptr);
        pCh = static_cast<OXEL_DRV_SPI_LINUX_T*>(pMa->pDrvData);
    }
    void TearDown() override { oxel_drvSpiLinuxOsSet(nullptr); }

    void open()
    {
        ASSERT_EQ(oxel_maSpiOpen(ID, nullptr, nullptr, nullptr), OXEL_OK);
        SpiFakeOs::get().clear();
    }

    OXEL_MA_SPI_T* pMa = nullptr;
    OXEL_DRV_SPI_LINUX_T* pCh = nullptr;
};

TEST_F(SpiLinux, RegistrationAndDefaults)
{
    ASSERT_NE(pCh, nullptr);
    EXPECT_EQ(pCh->pHdlSpi, pMa);
    EXPECT_EQ(pCh->channel, 0u);
    EXPECT_EQ(pCh->chipSelect, 0u);
    EXPECT_STREQ(pCh->strDev, "/dev/spidev0.0");
    EXPECT_EQ(pCh->fd, -1);
    EXPECT_EQ(pCh->pLockChan->usage, OXEL_ID_SPI);
    EXPECT_EQ(pMa->fctReset, nullptr);
    EXPECT_EQ(oxel_maSpiReset(pMa), OXEL_ERR_UNSUPPORTED);
    // The adapter's configuration, then the driver's own through ConfigGet.
    EXPECT_EQ(pMa->cfg.bitrate, 2000000u);
    EXPECT_EQ(pMa->cfg.unitWidth, OXEL_MA_SPI_UNITWIDTH_8BIT);
    ASSERT_EQ(oxel_maSpiConfigGet(pMa), OXEL_OK);
    EXPECT_EQ(pMa->cfg, (OXEL_MA_SPI_CONF_T{OXEL_MA_SPI_TYPE_MASTER, OXEL_MA_SPI_MODE_0, 2100000,
                                            OXEL_MA_SPI_UNITWIDTH_32BIT, OXEL_MA_SPI_BITORDER_MSB,
                                            OXEL_MA_SPI_TRANSFER_MODE_SYNC}));

    const OXEL_TASK_T* pTask = nullptr;
    for (const OXEL_TASK_T* p = oxel_taskListGet(); p != nullptr; p = p->pNext.load()) {
        if (std::string(p->pName) == "spi_async") {
            pTask = p;
        }
    }
    ASSERT_NE(pTask, nullptr);
    EXPECT_EQ(pTask->prio, 100u);
    EXPECT_EQ(pTask->pArg, pMa);
    EXPECT_EQ(pTask->state.load(), OXEL_TASK_STATE_RUN);

    // One channel per process; and the adapter's id check.
    EXPECT_EQ(oxel_drvSpiLinuxReg(ID + 1, "/dev/spidev0.1"), OXEL_ERR_UNSUPPORTED);
    EXPECT_EQ(oxel_drvSpiLinuxReg(ID + 1, nullptr), OXEL_ERR_NULL_POINTER);
    EXPECT_TRUE(SpiFakeOs::get().opens().empty());
}

TEST_F(SpiLinux, OpenAppliesTheAdapterConfiguration)
{
    ASSERT_EQ(oxel_maSpiOpen(ID, nullptr, nullptr, nullptr), OXEL_OK);
    EXPECT_EQ(SpiFakeOs::get().opens(), std::vector<std::string>{"/dev/spidev0.0 rw cloexec"});
    EXPECT_EQ(SpiFakeOs::get().calls(), configCalls(0, 8, 2000000, 0));
    EXPECT_EQ(pCh->fd, FD);
    EXPECT_EQ(pCh->config.bitrate, 2000000u);
    // The driver's open of an open device only applies the configuration again.
    SpiFakeOs::get().clear();
    EXPECT_EQ(oxel_drvSpiLinuxOpen(pMa), OXEL_OK);
    EXPECT_TRUE(SpiFakeOs::get().opens().empty());
    EXPECT_EQ(SpiFakeOs::get().calls(), configCalls(0, 8, 2000000, 0));
}

TEST_F(SpiLinux, ConfigurationSequences)
{
    open();
    struct Case {
        const char* name;
        OXEL_MA_SPI_MODE_T mode;
        OXEL_MA_SPI_UNITWIDTH_T width;
        OXEL_MA_SPI_BITORDER_T order;
        uint32_t bitrate;
        Calls expected;
    };
    const Case cases[] = {
        {"mode 3, LSB first", OXEL_MA_SPI_MODE_3, OXEL_MA_SPI_UNITWIDTH_8BIT, OXEL_MA_SPI_BITORDER_LSB, 1000000,
         configCalls(3, 8, 1000000, 0x0B)},
        {"mode 1, 16-bit", OXEL_MA_SPI_MODE_1, OXEL_MA_SPI_UNITWIDTH_16BIT, OXEL_MA_SPI_BITORDER_MSB, 500000,
         configCalls(1, 16, 500000, 1)},
        {"mode 2, 32-bit, LSB", OXEL_MA_SPI_MODE_2, OXEL_MA_SPI_UNITWIDTH_32BIT, OXEL_MA_SPI_BITORDER_LSB, 20000000,
         configCalls(2, 32, 20000000, 0x0A)},
        {"mode 0, LSB", OXEL_MA_SPI_MODE_0, OXEL_MA_SPI_UNITWIDTH_8BIT, OXEL_MA_SPI_BITORDER_LSB, 2000000,
         configCalls(0, 8, 2000000, 0x08)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pMa->cfg.mode = c.mode;
        pMa->cfg.unitWidth = c.width;
        pMa->cfg.bitorder = c.order;
        pMa->cfg.bitrate = c.bitrate;
        SpiFakeOs::get().clear();
        EXPECT_EQ(oxel_maSpiConfigSet(pMa), OXEL_OK);
        EXPECT_EQ(SpiFakeOs::get().calls(), c.expected);
    }
    // Through the adapter's setters: each applies the whole configuration.
    SpiFakeOs::get().clear();
    EXPECT_EQ(oxel_maSpiCfgBitOrderSet(pMa, OXEL_MA_SPI_BITORDER_MSB), OXEL_OK);
    EXPECT_EQ(SpiFakeOs::get().calls(), configCalls(0, 8, 2000000, 0));
    SpiFakeOs::get().clear();
    EXPECT_EQ(oxel_maSpiCfgModeSet(pMa, OXEL_MA_SPI_MODE_3), OXEL_OK);
    EXPECT_EQ(oxel_maSpiCfgBitOrderSet(pMa, OXEL_MA_SPI_BITORDER_LSB), OXEL_OK);
    const Calls calls = SpiFakeOs::get().calls();
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls.back(), (SpiFakeCall{"mode", FD, 0x0B}));
}

TEST_F(SpiLinux, ConfigurationFailuresStopTheSequence)
{
    open();
    const Calls all = configCalls(0, 8, 2000000, 0);
    for (int failAt = 0; failAt < 4; failAt++) {
        SCOPED_TRACE(failAt);
        SpiFakeOs::get().clear();
        SpiFakeOs::get().failIoctlAt = failAt;
        EXPECT_EQ(oxel_maSpiConfigSet(pMa), OXEL_ERR_UNSUPPORTED);
        EXPECT_EQ(SpiFakeOs::get().calls(), Calls(all.begin(), all.begin() + failAt + 1));
    }
    struct Case {
        const char* name;
        OXEL_MA_SPI_CONF_T cfg;
        OXEL_STATUS_T res;
    };
    const OXEL_MA_SPI_CONF_T good = pMa->cfg;
    auto with = [&good](auto field, auto val) {
        OXEL_MA_SPI_CONF_T c = good;
        c.*field = val;
        return c;
    };
    const Case cases[] = {
        {"slave", with(&OXEL_MA_SPI_CONF_T::type, OXEL_MA_SPI_TYPE_SLAVE), OXEL_ERR_UNSUPPORTED},
        {"no such role", with(&OXEL_MA_SPI_CONF_T::type, static_cast<OXEL_MA_SPI_TYPE_T>(2)), OXEL_ERR_PARAM},
        {"mode 4 would invert chip select",
         with(&OXEL_MA_SPI_CONF_T::mode, static_cast<OXEL_MA_SPI_MODE_T>(4)), OXEL_ERR_PARAM},
        {"no such width", with(&OXEL_MA_SPI_CONF_T::unitWidth, static_cast<OXEL_MA_SPI_UNITWIDTH_T>(3)),
         OXEL_ERR_PARAM},
        {"no such bit order", with(&OXEL_MA_SPI_CONF_T::bitorder, static_cast<OXEL_MA_SPI_BITORDER_T>(2)),
         OXEL_ERR_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpiFakeOs::get().clear();
        pMa->cfg = c.cfg;
        EXPECT_EQ(oxel_maSpiConfigSet(pMa), c.res);
        EXPECT_TRUE(SpiFakeOs::get().calls().empty());
        EXPECT_EQ(pCh->config, c.cfg);
    }
    // Closed: refused without touching a descriptor.
    pMa->cfg = good;
    ASSERT_EQ(oxel_maSpiClose(pMa), OXEL_OK);
    SpiFakeOs::get().clear();
    EXPECT_EQ(oxel_maSpiConfigSet(pMa), OXEL_ERR_UNSUPPORTED);
    EXPECT_TRUE(SpiFakeOs::get().calls().empty());
}

TEST_F(SpiLinux, OpenFailures)
{
    struct Case {
        const char* name;
        int fd;
        std::vector<int> closes;
    };
    const Case cases[] = {
        {"no device", -1, {}},
        {"descriptor 0 is closed, not kept", 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpiFakeOs::get().clear();
        SpiFakeOs::get().openFd = c.fd;
        EXPECT_EQ(oxel_maSpiOpen(ID, nullptr, nullptr, nullptr), OXEL_ERR_UNSUPPORTED);
        EXPECT_EQ(pMa->flgUsed, OXEL_FALSE);
        EXPECT_EQ(SpiFakeOs::get().closes(), c.closes);
        EXPECT_TRUE(SpiFakeOs::get().calls().empty());
        EXPECT_EQ(pCh->fd, -1);
    }
    SpiFakeOs::get().openFd = FD;
    EXPECT_EQ(oxel_maSpiOpen(ID, nullptr, nullptr, nullptr), OXEL_OK);
    EXPECT_EQ(pMa->flgUsed, OXEL_TRUE);
}

TEST_F(SpiLinux, CloseAndReopen)
{
    open();
    ASSERT_EQ(oxel_maSpiReopen(pMa), OXEL_OK);
    EXPECT_EQ(SpiFakeOs::get().closes(), std::vector<int>{FD});
    EXPECT_EQ(SpiFakeOs::get().opens().size(), 1u);
    EXPECT_EQ(SpiFakeOs::get().calls(), configCalls(0, 8, 2000000, 0));
    SpiFakeOs::get().clear();
    EXPECT_EQ(oxel_maSpiClose(pMa), OXEL_OK);
    EXPECT_EQ(oxel_drvSpiLinuxClose(pMa), OXEL_OK);
    EXPECT_EQ(SpiFakeOs::get().closes(), std::vector<int>{FD});
    EXPECT_EQ(pCh->fd, -1);
    // Open again through the adapter, with the buffers of the first open.
    uint8_t* pRx = pMa->pDataRx;
    ASSERT_EQ(oxel_maSpiOpen(ID, nullptr, nullptr, nullptr), OXEL_OK);
    EXPECT_EQ(pMa->pDataRx, pRx);
    EXPECT_EQ(SpiFakeOs::get().opens().size(), 1u);
}

TEST_F(SpiLinux, Transfers)
{
    open();
    const uint8_t tx[5] = {1, 2, 3, 4, 5};
    uint8_t rx[5] = {};
    uint16_t len = 5;
    EXPECT_EQ(oxel_maSpiWrite(pMa, tx, 3), OXEL_OK);
    EXPECT_EQ(oxel_maSpiRead(pMa, rx, &len), OXEL_OK);
    EXPECT_EQ(std::vector<uint8_t>(rx, rx + 5), std::vector<uint8_t>(5, 0xEE));
    len = 4;
    EXPECT_EQ(oxel_maSpiWriteRead(pMa, tx, rx, &len), OXEL_OK);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::vector<uint8_t>(rx, rx + 5), (std::vector<uint8_t>{1, 2, 3, 4, 0xEE}));
    EXPECT_EQ(SpiFakeOs::get().calls(), (Calls{{"xfer", FD, 3}, {"xfer", FD, 5}, {"xfer", FD, 4}}));
    const auto xfers = SpiFakeOs::get().xfers();
    ASSERT_EQ(xfers.size(), 3u);
    EXPECT_EQ(xfers[0].tx, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(xfers[0].flgRx);
    EXPECT_TRUE(xfers[1].tx.empty());
    EXPECT_TRUE(xfers[1].flgRx);
    EXPECT_EQ(xfers[2].tx, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(xfers[2].flgRx);
    for (const SpiFakeXfer& x : xfers) {
        EXPECT_EQ(x.speed, 0u);
        EXPECT_EQ(x.delay, 0u);
        EXPECT_EQ(x.bits, 0u);
        EXPECT_EQ(x.csChange, 0u);
    }

    SpiFakeOs::get().failTransfers = true;
    len = 2;
    EXPECT_EQ(oxel_maSpiWrite(pMa, tx, 2), OXEL_ERR_ACCESS);
    EXPECT_EQ(oxel_maSpiRead(pMa, rx, &len), OXEL_ERR_ACCESS);
    EXPECT_EQ(oxel_maSpiWriteRead(pMa, tx, rx, &len), OXEL_ERR_ACCESS);
    EXPECT_EQ(len, 2);
    SpiFakeOs::get().failTransfers = false;
    EXPECT_EQ(oxel_maSpiWrite(pMa, nullptr, 2), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_maSpiRead(pMa, rx, nullptr), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_maSpiWriteRead(pMa, tx, nullptr, &len), OXEL_ERR_NULL_POINTER);

    // A closed device's descriptor is never used again.
    ASSERT_EQ(oxel_maSpiClose(pMa), OXEL_OK);
    SpiFakeOs::get().clear();
    EXPECT_EQ(oxel_maSpiWrite(pMa, tx, 2), OXEL_ERR_ACCESS);
    EXPECT_EQ(oxel_maSpiWriteRead(pMa, tx, rx, &len), OXEL_ERR_ACCESS);
    EXPECT_TRUE(SpiFakeOs::get().calls().empty());
}

TEST(SpiLinuxSeam, RealCallsOnAMissingNode)
{
    ASSERT_EQ(oxel_lockInit(), OXEL_OK);
    oxel_drvSpiLinuxOsSet(nullptr);
    ASSERT_EQ(oxel_drvSpiLinuxReg(1, "/nonexistent/spidev9.9"), OXEL_OK);
    EXPECT_EQ(oxel_maSpiOpen(1, nullptr, nullptr, nullptr), OXEL_ERR_UNSUPPORTED);
    OXEL_MA_SPI_T* pMa = nullptr;
    ASSERT_EQ(oxel_maSpiGetById(&pMa, 1), OXEL_OK);
    EXPECT_EQ(pMa->flgUsed, OXEL_FALSE);
}

} // namespace
