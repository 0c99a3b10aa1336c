// Storage regions over a recording adapter: bounds, modes, the write state
// machine's step sizes, adapter errors and the thread rule of synchronous
// writes.
#include "oxel_includes.h"
#include "oxel_mi_nvs.h"
#include "oxel_task.h"
#include "oxel_test_support.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// One driver call as the fakes log it. The offset is the device's, not the region's: a write at
// offset 8 of a region based at 1024 is logged as 1032.
struct Op {
    char kind;  // 'w' write, 'e' erase
    uint32_t offset;
    uint32_t len;
};

// The device: a byte array, a log of driver calls and an optional failure.
struct FakeDev {
    // Starts as 4096 zero bytes, matching the default flash size in Geometry. The fakes do no
    // bounds checks of their own, so a call past the end would overrun this array.
    std::vector<uint8_t> mem = std::vector<uint8_t>(4096, 0);
    std::vector<Op> ops;
    // Compared with the count of write calls so far, starting at 0. The default of -1 matches no
    // call, so every write succeeds.
    int failAtWrite = -1;  // index of the write call that fails
    int writes = 0;
};
// Shared by every adapter that makeAdapter registers, so two adapters in one test see the same
// bytes and log. Tests that need a clean log midway assign a new FakeDev.
FakeDev gDev;

OXEL_STATUS_T fakeRead(OXEL_MA_NVS_T*, uint32_t offset, uint8_t* pData, uint32_t len)
{
    // Reads leave no entry in the log, so an empty ops list means no write and no erase, not that
    // the device was left alone entirely.
    std::memcpy(pData, gDev.mem.data() + offset, len);
    return OXEL_OK;
}
OXEL_STATUS_T fakeWrite(OXEL_MA_NVS_T*, uint32_t offset, const uint8_t* pData, uint32_t len)
{
    // The counter moves on even when the call fails, so only one call fails and later writes
    // succeed. A failed call is neither logged nor copied to memory.
    if (gDev.writes++ == gDev.failAtWrite) {
        return OXEL_ERR_NVS_WRITE;
    }
    gDev.ops.push_back({'w', offset, len});
    std::memcpy(gDev.mem.data() + offset, pData, len);
    return OXEL_OK;
}
OXEL_STATUS_T fakeErase(OXEL_MA_NVS_T*, uint32_t offset, uint32_t len)
{
    // Only the call is logged; the bytes stay as they were. Tests can therefore check the order
    // and extent of erases, but not erased contents.
    gDev.ops.push_back({'e', offset, len});
    return OXEL_OK;
}

// Tests fill this by position: {4096, 512, 4096, 0} is flash size, erase unit, program size and
// flags. An empty list gives a device with no erase unit whose program step covers the whole
// flash.
struct Geometry {
    uint32_t sizeFlash = 4096;
    uint32_t sizeErase = 0;
    uint32_t sizeProgram = 4096;
    uint32_t flags = 0;
};

OXEL_MA_NVS_T* makeAdapter(OXEL_ID_T id, Geometry g, bool withErase = false)
{
    OXEL_MA_NVS_T* pMa = nullptr;
    EXPECT_EQ(oxel_maNvsReg(id, &pMa, nullptr, fakeRead, fakeWrite, withErase ? fakeErase : nullptr, nullptr, nullptr),
              OXEL_OK);
    // Set before any region is registered on the adapter, because region registration checks
    // offsets against the erase unit.
    pMa->infoFlash = {"fake", g.sizeFlash, g.sizeErase, g.sizeProgram, g.flags};
    return pMa;
}

// Registers a one-row region table under the adapter's own id, then fetches the region by its
// region id. A second region in the same test needs its own id, or the lookup would not tell the
// two apart.
OXEL_MI_NVS_REGION_T* makeRegion(OXEL_MA_NVS_T* pMa, uint32_t offset, uint32_t len, OXEL_MI_NVS_REGION_MODE_T mode,
                                 OXEL_MI_NVS_REGION_ACCESS_T access = OXEL_MI_NVS_REGION_ACCESS_WRITE,
                                 unsigned id = OXEL_ID_MI_NVS_REGION_CMCONFIG)
{
    const OXEL_MI_NVS_REGION_LIST_T row{offset, len, "region", id, mode, access};
    EXPECT_EQ(oxel_miNvsReg(nullptr, pMa->id, &row, 1), OXEL_OK);
    OXEL_MI_NVS_REGION_T* pRegion = nullptr;
    EXPECT_EQ(oxel_miNvsRegionGetById(&pRegion, id), OXEL_OK);
    return pRegion;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed = 1)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        // Values count up from the seed and wrap at 256: with seed 1, byte 254 is 255 and byte 255
        // is 0.
        v[i] = static_cast<uint8_t>(seed + i);
    }
    return v;
}

TEST(OxelMiNvs, PreconditionsAreRefusedWithoutTouchingTheDevice)
{
    OXEL_MA_NVS_T* pMa = makeAdapter(0, {});
    OXEL_MI_NVS_REGION_T* pComplete = makeRegion(pMa, 0, 256, OXEL_MI_NVS_REGION_MODE_COMPLETE);
    OXEL_MI_NVS_REGION_T* pReadOnly = nullptr;
    OXEL_MI_NVS_REGION_T* pStream = nullptr;
    // The three regions lie side by side at 0, 256 and 512 and differ in mode or access, so each
    // case below meets its own refusal.
    ASSERT_EQ(oxel_miNvsRegRegion(&pReadOnly, pComplete->pMiNvs, pMa, 256, 256, "ro", 1,
                                  OXEL_MI_NVS_REGION_MODE_COMPLETE, OXEL_MI_NVS_REGION_ACCESS_READ),
              OXEL_OK);
    ASSERT_EQ(oxel_miNvsRegRegion(&pStream, pComplete->pMiNvs, pMa, 512, 256, "st", 7, OXEL_MI_NVS_REGION_MODE_STREAM,
                                  OXEL_MI_NVS_REGION_ACCESS_WRITE),
              OXEL_OK);
    const std::vector<uint8_t> data = pattern(300);
    struct Case {
        const char* name;
        OXEL_MI_NVS_REGION_T* pRegion;
        uint32_t offset;
        uint32_t len;
        OXEL_STATUS_T expected;
    } cases[] = {
        {"longer than the region", pComplete, 0, 300, OXEL_ERR_OVERFLOW},
        {"offset in a complete region", pComplete, 4, 16, OXEL_ERR_NVS_WRITE},
        {"read-only region", pReadOnly, 0, 16, OXEL_ERR_NVS_WRITE},
        {"offset plus length wraps", pStream, 0xFFFFFFF0u, 0x20, OXEL_ERR_OVERFLOW},
        {"length alone wraps", pStream, 16, 0xFFFFFFFFu, OXEL_ERR_OVERFLOW},
        {"no region", nullptr, 0, 16, OXEL_ERR_NULL_POINTER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oxel_miNvsWrite(c.pRegion, data.data(), c.offset, c.len), c.expected) << c.name;
    }
    EXPECT_TRUE(gDev.ops.empty());
    uint8_t buf[32];
    // Bytes 4 to 19 lie within the region, yet a complete region is refused any offset but zero,
    // for reads as for writes.
    EXPECT_EQ(oxel_miNvsRead(pComplete, buf, 4, 16), OXEL_ERR_NVS_READ);
    EXPECT_EQ(oxel_miNvsRead(pStream, buf, 0xFFFFFFF8u, 16), OXEL_ERR_OVERFLOW);
}

TEST(OxelMiNvs, WritesAreSplitByProgramSizeAndAZeroSizeDoesNotLoop)
{
    struct Case {
        uint32_t sizeProgram;
        std::vector<uint32_t> chunks;
    } cases[] = {
        {64, {64, 64, 64, 8}},
        {200, {200}},
        {0, {200}},  // no limit
    };
    OXEL_ID_T id = 0;
    for (const Case& c : cases) {
        // Clears the log and memory left by the previous case, while its adapter and region stay
        // registered. That is why the ids grow with each pass.
        gDev = FakeDev{};
        OXEL_MA_NVS_T* pMa = makeAdapter(id, {4096, 0, c.sizeProgram, 0});
        OXEL_MI_NVS_REGION_T* pRegion = nullptr;
        OXEL_MI_NVS_T* pMi = nullptr;
        ASSERT_EQ(oxel_miNvsReg(&pMi, id, nullptr, 0), OXEL_OK);
        ASSERT_EQ(oxel_miNvsRegRegion(&pRegion, pMi, pMa, 1024, 256, "r", 100 + id, OXEL_MI_NVS_REGION_MODE_STREAM,
                                      OXEL_MI_NVS_REGION_ACCESS_WRITE),
                  OXEL_OK);
        id++;
        const std::vector<uint8_t> data = pattern(200);
        ASSERT_EQ(oxel_miNvsWrite(pRegion, data.data(), 8, 200), OXEL_OK) << c.sizeProgram;
        std::vector<uint32_t> got;
        uint32_t expectOffset = 1024 + 8;
        for (const Op& op : gDev.ops) {
            EXPECT_EQ(op.kind, 'w');
            EXPECT_EQ(op.offset, expectOffset);
            // Proves the chunks are contiguous. With a program size of 64 the offsets are 1032,
            // 1096, 1160 and 1224, the last chunk holding the remaining 8 bytes.
            expectOffset += op.len;
            got.push_back(op.len);
        }
        EXPECT_EQ(got, c.chunks) << c.sizeProgram;
        EXPECT_EQ(std::memcmp(gDev.mem.data() + 1032, data.data(), 200), 0);
        EXPECT_EQ(pRegion->wrDesc.nvsState, OXEL_MI_FLASH_STATE_IDLE);
    }
}

TEST(OxelMiNvs, AnAdapterErrorEndsTheWriteAndIsReturned)
{
    OXEL_MA_NVS_T* pMa = makeAdapter(0, {4096, 0, 64, 0});
    OXEL_MI_NVS_REGION_T* pRegion = makeRegion(pMa, 0, 256, OXEL_MI_NVS_REGION_MODE_COMPLETE);
    // The second write call fails, which relies on no write having been counted before. The first
    // 64 of the 200 bytes get through and the next chunk is rejected.
    gDev.failAtWrite = 1;
    const std::vector<uint8_t> data = pattern(200);
    EXPECT_EQ(oxel_miNvsWrite(pRegion, data.data(), 0, 200), OXEL_ERR_NVS_WRITE);
    // The bytes done so far stay written; nothing after the failure.
    ASSERT_EQ(gDev.ops.size(), 1u);
    EXPECT_EQ(gDev.ops[0].len, 64u);
    EXPECT_EQ(pRegion->wrDesc.nvsState, OXEL_MI_FLASH_STATE_IDLE);
    // The next write starts afresh and succeeds.
    EXPECT_EQ(oxel_miNvsWrite(pRegion, data.data(), 0, 200), OXEL_OK);
}

TEST(OxelMiNvs, EraseWalksSectorsAndAZeroEraseUnitEnds)
{
    OXEL_MA_NVS_T* pMa = makeAdapter(0, {4096, 512, 4096, OXEL_MA_NVS_FLAG_ERASE_REQUIRED}, true);
    OXEL_MI_NVS_REGION_T* pRegion = makeRegion(pMa, 1024, 1536, OXEL_MI_NVS_REGION_MODE_COMPLETE);
    // 1536 bytes in units of 512 give three erases, at 1024, 1536 and 2048.
    ASSERT_EQ(oxel_miNvsErase(pRegion), OXEL_OK);
    ASSERT_EQ(gDev.ops.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(gDev.ops[i].kind, 'e');
        EXPECT_EQ(gDev.ops[i].offset, 1024 + 512 * i);
        EXPECT_EQ(gDev.ops[i].len, 512u);
    }
    // An erase on its own leaves the state machine ready to write, whereas a finished write leaves
    // it idle.
    EXPECT_EQ(pRegion->wrDesc.nvsState, OXEL_MI_FLASH_STATE_WRITE_START);

    // Erase required but no erase unit: a buffered write-back erases the rest at once.
    gDev = FakeDev{};
    // Takes adapter id 1 and region id 9, since the first half's registrations are still in place.
    OXEL_MA_NVS_T* pMa2 = makeAdapter(1, {4096, 0, 4096, OXEL_MA_NVS_FLAG_ERASE_REQUIRED}, true);
    OXEL_MI_NVS_REGION_T* pBuf = makeRegion(pMa2, 0, 128, OXEL_MI_NVS_REGION_MODE_BUFFERED,
                                            OXEL_MI_NVS_REGION_ACCESS_WRITE, 9);
    const std::vector<uint8_t> data = pattern(128);
    ASSERT_EQ(oxel_miNvsWrite(pBuf, data.data(), 0, 128), OXEL_OK);
    // A fixed number of passes, so an erase that made no progress would show up as a failed check
    // below instead of a hang.
    for (int i = 0; i < 20; i++) {
        oxel_miNvsLoop();
    }
    // Exactly one erase, then one write. The order matters: erasing after the write would destroy
    // the new data on real flash.
    ASSERT_EQ(gDev.ops.size(), 2u);
    EXPECT_EQ(gDev.ops[0].kind, 'e');
    EXPECT_EQ(gDev.ops[0].len, 128u);
    EXPECT_EQ(gDev.ops[1].kind, 'w');
    EXPECT_EQ(pBuf->wrDesc.nvsState, OXEL_MI_FLASH_STATE_IDLE);
}

TEST(OxelMiNvs, BufferedRegionWritesOnlyChangesFromTheMainLoop)
{
    OXEL_MA_NVS_T* pMa = makeAdapter(0, {});
    // Filled before the buffers are initialised, so the region starts from known contents that the
    // first write below can repeat exactly.
    std::memcpy(gDev.mem.data(), pattern(64, 7).data(), 64);
    OXEL_MI_NVS_REGION_T* pRegion = makeRegion(pMa, 0, 64, OXEL_MI_NVS_REGION_MODE_BUFFERED);
    ASSERT_EQ(oxel_miNvsBufferInitialize(), OXEL_OK);
    uint8_t rd[64] = {};
    ASSERT_EQ(oxel_miNvsRead(pRegion, rd, 0, 64), OXEL_OK);
    EXPECT_EQ(std::memcmp(rd, gDev.mem.data(), 64), 0);

    // Unchanged: nothing is written.
    ASSERT_EQ(oxel_miNvsWrite(pRegion, pattern(64, 7).data(), 0, 64), OXEL_OK);
    for (int i = 0; i < 10; i++) {
        oxel_miNvsLoop();
    }
    EXPECT_TRUE(gDev.ops.empty());

    // Changed: the call returns at once, the main loop writes it.
    const std::vector<uint8_t> next = pattern(64, 40);
    ASSERT_EQ(oxel_miNvsWrite(pRegion, next.data(), 0, 64), OXEL_OK);
    EXPECT_TRUE(gDev.ops.empty());
    for (int i = 0; i < 10; i++) {
        oxel_miNvsLoop();
    }
    // All 64 bytes fit in one program step of 4096, so the change reaches the device as a single
    // write.
    ASSERT_EQ(gDev.ops.size(), 1u);
    EXPECT_EQ(std::memcmp(gDev.mem.data(), next.data(), 64), 0);
}

TEST(OxelMiNvs, RegistrationChecksAlignmentAndLookupFindsTheFirstRegion)
{
    OXEL_MA_NVS_T* pMa = makeAdapter(0, {4096, 512, 4096, 0});
    OXEL_MI_NVS_T* pMi = nullptr;
    ASSERT_EQ(oxel_miNvsReg(&pMi, 0, nullptr, 0), OXEL_OK);
    OXEL_MI_NVS_REGION_T* pRegion = nullptr;
    // Offset 100 is not a multiple of the 512-byte erase unit.
    EXPECT_EQ(oxel_miNvsRegRegion(&pRegion, pMi, pMa, 100, 512, "u", 3, OXEL_MI_NVS_REGION_MODE_COMPLETE,
                                  OXEL_MI_NVS_REGION_ACCESS_WRITE),
              OXEL_ERR_UNALIGNED);
    // Beyond the device only warns.
    EXPECT_EQ(oxel_miNvsRegRegion(&pRegion, pMi, pMa, 3584, 1024, "big", 4, OXEL_MI_NVS_REGION_MODE_COMPLETE,
                                  OXEL_MI_NVS_REGION_ACCESS_WRITE),
              OXEL_OK);
    // A region whose end wraps the 32-bit range is refused.
    EXPECT_EQ(oxel_miNvsRegRegion(&pRegion, pMi, pMa, 0xFFFFFE00u, 1024, "wrap", 5, OXEL_MI_NVS_REGION_MODE_STREAM,
                                  OXEL_MI_NVS_REGION_ACCESS_WRITE),
              OXEL_ERR_OVERFLOW);
    // Only the oversized region was added; the two refused ones left no entry, so id 3 is not
    // found below.
    EXPECT_EQ(pMi->cntRegions, 1);
    OXEL_MI_NVS_REGION_T* pFound = nullptr;
    EXPECT_EQ(oxel_miNvsRegionGetById(&pFound, 3), OXEL_ERR_NOT_FOUND);
    EXPECT_EQ(oxel_miNvsRegionGetById(&pFound, 4), OXEL_OK);
    EXPECT_EQ(oxel_miNvsRegionOpen(pFound), OXEL_OK);
    EXPECT_EQ(oxel_miNvsRegionOpen(pFound), OXEL_OK);  // already open counts as success
    // Opening the region has opened the adapter beneath it. Opening the adapter directly reports
    // that, while the region's open turns it into success.
    EXPECT_EQ(oxel_maNvsOpen(pMa), OXEL_ERR_ALREADY_USED);
}

// A synchronous write from a task that is not "OXEL Main" would run main-loop
// passes on that thread: it is refused; from "OXEL Main" it goes through.
struct WriterJob {
    // Set after the result is stored, so a waiter that sees it true also reads the final result.
    std::atomic<bool> done{false};
    std::atomic<OXEL_STATUS_T> result{0};
};
// Set before the tasks are created, as each task's body reads it without a lock.
OXEL_MI_NVS_REGION_T* gpRegion = nullptr;

// Each task writes once; afterwards its body only idles.
OXEL_STATUS_T writerBody(void* pArg)
{
    WriterJob* pJob = static_cast<WriterJob*>(pArg);
    // The task runs its body again and again, so this flag keeps it to a single write.
    if (!pJob->done.load()) {
        static const uint8_t data[16] = {1, 2, 3};
        pJob->result.store(oxel_miNvsWrite(gpRegion, data, 0, sizeof(data)));
        pJob->done.store(true);
    }
    // Sleeps 10 ms per pass so that the finished task does not spin.
    struct timespec ts {0, 10000000};
    nanosleep(&ts, nullptr);
    return OXEL_OK;
}

OXEL_STATUS_T writeFromTask(const char* name)
{
    // Static because the tasks go on reading their job after this function has returned. Each call
    // takes a fresh slot, so a process can make at most four calls.
    static WriterJob jobs[4];
    static int next = 0;
    WriterJob* pJob = &jobs[next++];
    OXEL_TASK_T* pTask = nullptr;
    // The name is the only thing that differs between the callers' tasks, so it alone decides
    // whether the write is accepted.
    EXPECT_EQ(oxel_taskCreate(&pTask, name, writerBody, pJob, 0, 0, OXEL_TRUE), OXEL_OK);
    EXPECT_TRUE(oxel_testWaitFor([pJob] { return pJob->done.load(); }, 30000)) << name;
    return pJob->result.load();
}

TEST(OxelMiNvs, SynchronousWritesOnlyFromTheMainLoopThread)
{
    OXEL_MA_NVS_T* pMa = makeAdapter(0, {});
    gpRegion = makeRegion(pMa, 0, 256, OXEL_MI_NVS_REGION_MODE_COMPLETE);
    EXPECT_EQ(writeFromTask("OXEL Eth RX"), OXEL_ERR_WRONG_STATE);
    EXPECT_EQ(writeFromTask("OXEL Timer"), OXEL_ERR_WRONG_STATE);
    EXPECT_TRUE(gDev.ops.empty());
    EXPECT_EQ(writeFromTask("OXEL Main"), OXEL_OK);
    // The single entry is the write from "OXEL Main"; 16 bytes fit in one program step.
    EXPECT_EQ(gDev.ops.size(), 1u);
    // The start-up thread (not a task) may write before start-up has ended.
    const uint8_t data[4] = {9, 9, 9, 9};
    EXPECT_EQ(oxel_miNvsWrite(gpRegion, data, 0, 4), OXEL_OK);
}

} // namespace
