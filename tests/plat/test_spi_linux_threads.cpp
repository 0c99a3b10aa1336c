// The asynchronous transfer of the Linux SPI driver: the "spi_async" task
// against callers of the adapter's buffers, starts given while the task is
// in its round, and failed transfers. The device is the fake behind the
// driver's kernel seam; it echoes what it is sent.
#include "oxel_includes.h"
#include "spi_linux.h"
#include "spi_linux_fake_os.h"
#include "oxel_test_support.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t ID = 4;

// Events as the user's callback saw them, on the task's thread.
struct Events {
    std::mutex mtx;
    std::vector<OXEL_MA_SPI_EVENT_T> seen;
    std::atomic<int> cnt{0};
    std::atomic<int> cntComplete{0};

    void add(OXEL_MA_SPI_EVENT_T ev)
    {
        {
            std::lock_guard<std::mutex> g(mtx);
            seen.push_back(ev);
        }
        if (ev == OXEL_MA_SPI_EVENT_TRANSFER_COMPLETE) {
            cntComplete++;
        }
        cnt++;
    }
    std::vector<OXEL_MA_SPI_EVENT_T> all()
    {
        std::lock_guard<std::mutex> g(mtx);
        return seen;
    }
};

OXEL_STATUS_T recordEvent(OXEL_MA_SPI_T*, OXEL_MA_SPI_EVENT_T ev, OXEL_MA_SPI_EVENT_DATA_T* pData, void* pArg)
{
    EXPECT_EQ(pData, nullptr);
    static_cast<Events*>(pArg)->add(ev);
    return OXEL_OK;
}

class SpiLinuxAsync : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(spiFakeDriverReg(ID), nullptr);
    }
    void TearDown() override { SpiFakeOs::get().hold(false); }

    void open(OXEL_MA_SPI_FUNC_NOTIFY_T fNotify, void* pArg)
    {
        ASSERT_EQ(oxel_maSpiOpen(ID, &pMa, fNotify, pArg), OXEL_OK);
        SpiFakeOs::get().clear();
    }

    OXEL_MA_SPI_T* pMa = nullptr;
};

std::vector<uint8_t> pattern(size_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST_F(SpiLinuxAsync, TransferCompletesAndIsCollected)
{
    Events ev;
    open(recordEvent, &ev);
    // Woken with nothing pending: no transfer, and the first outcome is success.
    ASSERT_EQ(oxel_maSpiAsyncStart(pMa), OXEL_OK);
    ASSERT_TRUE(oxel_testWaitFor([&] { return ev.cnt.load() == 1; }));
    EXPECT_EQ(ev.all(), std::vector<OXEL_MA_SPI_EVENT_T>{OXEL_MA_SPI_EVENT_TRANSFER_COMPLETE});
    EXPECT_EQ(SpiFakeOs::get().cntXfers(), 0u);

    const auto tx = pattern(10, 0x30);
    ASSERT_EQ(oxel_maSpiTxAsync(pMa, tx.data(), 10), OXEL_OK);
    ASSERT_EQ(oxel_maSpiAsyncStart(pMa), OXEL_OK);
    ASSERT_TRUE(oxel_testWaitFor([&] { return ev.cnt.load() == 2; }));
    EXPECT_EQ(ev.all().back(), OXEL_MA_SPI_EVENT_TRANSFER_COMPLETE);
    const auto xfers = SpiFakeOs::get().xfers();
    ASSERT_EQ(xfers.size(), 1u);
    EXPECT_EQ(xfers[0].tx, tx);
    EXPECT_TRUE(xfers[0].flgRx);
    std::vector<uint8_t> rx(20, 0);
    unsigned len = 20;
    EXPECT_EQ(oxel_maSpiRxAsync(pMa, rx.data(), &len), OXEL_OK);
    ASSERT_EQ(len, 10u);
    EXPECT_EQ(std::vector<uint8_t>(rx.begin(), rx.begin() + 10), tx);
    // The transmit buffer is free again.
    EXPECT_EQ(oxel_maSpiTxAsync(pMa, tx.data(), 1), OXEL_OK);
}

TEST_F(SpiLinuxAsync, FailedTransferIsAbortedAndKeepsItsData)
{
    Events ev;
    open(recordEvent, &ev);
    const auto tx = pattern(6, 1);
    ASSERT_EQ(oxel_maSpiTxAsync(pMa, tx.data(), 6), OXEL_OK);
    SpiFakeOs::get().failTransfers = true;
    ASSERT_EQ(oxel_maSpiAsyncStart(pMa), OXEL_OK);
    ASSERT_TRUE(oxel_testWaitFor([&] { return ev.cnt.load() == 1; }));
    EXPECT_EQ(ev.all(), std::vector<OXEL_MA_SPI_EVENT_T>{OXEL_MA_SPI_EVENT_TRANSFER_ABORTED});
    EXPECT_EQ(oxel_maSpiTxAsync(pMa, tx.data(), 6), OXEL_ERR_BUSY);
    unsigned len = 8;
    uint8_t rx[8];
    EXPECT_EQ(oxel_maSpiRxAsync(pMa, rx, &len), OXEL_OK);
    EXPECT_EQ(len, 0u);

    // The next start sends the kept data.
    SpiFakeOs::get().failTransfers = false;
    ASSERT_EQ(oxel_maSpiAsyncStart(pMa), OXEL_OK);
    ASSERT_TRUE(oxel_testWaitFor([&] { return ev.cnt.load() == 2; }));
    EXPECT_EQ(ev.all().back(), OXEL_MA_SPI_EVENT_TRANSFER_COMPLETE);
    len = 8;
    EXPECT_EQ(oxel_maSpiRxAsync(pMa, rx, &len), OXEL_OK);
    EXPECT_EQ(std::vector<uint8_t>(rx, rx + len), tx);
}

TEST_F(SpiLinuxAsync, StartDuringARoundRunsAnotherRound)
{
    Events ev;
    open(recordEvent, &ev);
    const auto tx = pattern(4, 9);
    ASSERT_EQ(oxel_maSpiTxAsync(pMa, tx.data(), 4), OXEL_OK);
    SpiFakeOs::get().hold(true);
    ASSERT_EQ(oxel_maSpiAsyncStart(pMa), OXEL_OK);
    ASSERT_TRUE(SpiFakeOs::get().waitHeld());
    // The task is inside its transfer: this start must not be lost.
    ASSERT_EQ(oxel_maSpiAsyncStart(pMa), OXEL_OK);
    SpiFakeOs::get().hold(false);
    ASSERT_TRUE(oxel_testWaitFor([&] { return ev.cnt.load() == 2; }));
    EXPECT_EQ(ev.all(), (std::vector<OXEL_MA_SPI_EVENT_T>{OXEL_MA_SPI_EVENT_TRANSFER_COMPLETE,
                                                          OXEL_MA_SPI_EVENT_TRANSFER_COMPLETE}));
    EXPECT_EQ(SpiFakeOs::get().cntXfers(), 1u);
}

// A user that chains transfers from its callback: it collects what arrived,
// puts the next block and starts again, all on the task's thread, before the
// task has finished its round.
struct Chain {
    OXEL_MA_SPI_T* pMa = nullptr;
    int cntWanted = 0;
    std::atomic<int> cntDone{0};
    std::mutex mtx;
    std::vector<std::vector<uint8_t>> got;
};

OXEL_STATUS_T chainNext(OXEL_MA_SPI_T* pMa, OXEL_MA_SPI_EVENT_T ev, OXEL_MA_SPI_EVENT_DATA_T*, void* pArg)
{
    Chain* c = static_cast<Chain*>(pArg);
    EXPECT_EQ(ev, OXEL_MA_SPI_EVENT_TRANSFER_COMPLETE);
    uint8_t rx[OXEL_MA_SPI_TX_SIZE];
    unsigned len = sizeof(rx);
    EXPECT_EQ(oxel_maSpiRxAsync(pMa, rx, &len), OXEL_OK);
    {
        std::lock_guard<std::mutex> g(c->mtx);
        c->got.emplace_back(rx, rx + len);
    }
    const int n = ++c->cntDone;
    if (n < c->cntWanted) {
        const auto tx = pattern(static_cast<size_t>(1 + n % OXEL_MA_SPI_TX_SIZE), static_cast<uint8_t>(n));
        EXPECT_EQ(oxel_maSpiTxAsync(pMa, tx.data(), static_cast<unsigned>(tx.size())), OXEL_OK);
        EXPECT_EQ(oxel_maSpiAsyncStart(pMa), OXEL_OK);
    }
    return OXEL_OK;
}

TEST_F(SpiLinuxAsync, StartsFromTheCallbackAreNotLost)
{
    Chain c;
    c.cntWanted = 200;
    open(chainNext, &c);
    const auto first = pattern(1, 0);
    ASSERT_EQ(oxel_maSpiTxAsync(pMa, first.data(), 1), OXEL_OK);
    ASSERT_EQ(oxel_maSpiAsyncStart(pMa), OXEL_OK);
    ASSERT_TRUE(oxel_testWaitFor([&] { return c.cntDone.load() == c.cntWanted; }, 20000)) << c.cntDone.load();
    std::lock_guard<std::mutex> g(c.mtx);
    ASSERT_EQ(c.got.size(), static_cast<size_t>(c.cntWanted));
    for (int n = 0; n < c.cntWanted; n++) {
        EXPECT_EQ(c.got[n], pattern(static_cast<size_t>(1 + n % OXEL_MA_SPI_TX_SIZE), static_cast<uint8_t>(n)))
            << n;
    }
    EXPECT_EQ(SpiFakeOs::get().cntXfers(), static_cast<size_t>(c.cntWanted));
}

OXEL_STATUS_T countOnly(OXEL_MA_SPI_T*, OXEL_MA_SPI_EVENT_T ev, OXEL_MA_SPI_EVENT_DATA_T*, void* pArg)
{
    static_cast<Events*>(pArg)->add(ev);
    return OXEL_OK;
}

// A producer and a consumer on threads of their own against the task: every
// block collected is one block as it was sent (all bytes of one value, the
// length the value says), never a mix of two.
TEST_F(SpiLinuxAsync, CallersAgainstTheTask)
{
    Events ev;
    open(countOnly, &ev);
    constexpr int BLOCKS = 300;
    // A lost start would leave the producer waiting: bounded, so it fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto late = [&deadline] { return std::chrono::steady_clock::now() > deadline; };
    std::atomic<bool> flgProduced{false};
    std::thread producer([&] {
        for (int k = 1; k <= BLOCKS && !late(); k++) {
            const uint8_t v = static_cast<uint8_t>(k);
            const std::vector<uint8_t> block(static_cast<size_t>(1 + v % OXEL_MA_SPI_TX_SIZE), v);
            while (oxel_maSpiTxAsync(pMa, block.data(), static_cast<unsigned>(block.size())) == OXEL_ERR_BUSY &&
                   !late()) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            ASSERT_EQ(oxel_maSpiAsyncStart(pMa), OXEL_OK);
        }
        flgProduced = true;
    });
    std::vector<std::vector<uint8_t>> got;
    std::thread consumer([&] {
        uint8_t rx[OXEL_MA_SPI_TX_SIZE];
        while ((!flgProduced.load() || ev.cnt.load() < BLOCKS) && !late()) {
            unsigned len = sizeof(rx);
            const OXEL_STATUS_T res = oxel_maSpiRxAsync(pMa, rx, &len);
            ASSERT_EQ(res, OXEL_OK);
            if (len != 0) {
                got.emplace_back(rx, rx + len);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    producer.join();
    consumer.join();
    ASSERT_EQ(ev.cnt.load(), BLOCKS);
    EXPECT_EQ(ev.cntComplete.load(), ev.cnt.load());
    EXPECT_EQ(SpiFakeOs::get().cntXfers(), static_cast<size_t>(BLOCKS));
    EXPECT_FALSE(got.empty());
    for (const auto& block : got) {
        ASSERT_FALSE(block.empty());
        const uint8_t v = block[0];
        EXPECT_EQ(block.size(), static_cast<size_t>(1 + v % OXEL_MA_SPI_TX_SIZE));
        EXPECT_EQ(block, std::vector<uint8_t>(block.size(), v));
    }
}

} // namespace
