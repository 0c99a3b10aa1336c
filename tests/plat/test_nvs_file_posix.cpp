// The file-backed storage driver on real files: missing files read as zeros,
// writes change only their range, failures are reported, a write cut at any
// step leaves the old file whole, a temporary file left by a crash is
// removed and reported, and every write attempt is followed by a sync of the
// adapter's task.
#include "oxel_includes.h"
#include "oxel_lm_emit.h"
#include "nvs_file_posix.h"
#include "oxel_mi_nvs.h"
#include "oxel_test_support.h"
#include "oxel_test_file_cut.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Every test runs in a fresh temporary working directory, as the device does.
class NvsFile : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/oxel-nvs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mDir = tmpl;
        ASSERT_EQ(chdir(mDir.c_str()), 0);
    }
    void TearDown() override
    {
        oxel_drvNvsFileOsSet(nullptr);
        (void)chdir("/");
        (void)std::system(("rm -rf " + mDir).c_str());
    }
    static OXEL_MA_NVS_T* reg(OXEL_ID_T id, const char* name, uint32_t len)
    {
        EXPECT_EQ(oxel_drvNvsFilePosixReg(id, name, len), OXEL_OK);
        OXEL_MA_NVS_T* pMa = nullptr;
        EXPECT_EQ(oxel_maNvsGetById(&pMa, id), OXEL_OK);
        return pMa;
    }
    static std::vector<uint8_t> fileBytes(const char* name)
    {
        std::ifstream f(name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }
    static bool waitSyncs(const OXEL_MA_NVS_T* pMa, uint32_t atLeast)
    {
        return oxel_testWaitFor([&] { return oxel_drvNvsFilePosixSyncCount(pMa) >= atLeast; }, 20000);
    }
    std::string mDir;
};

TEST_F(NvsFile, MissingFileReadsZerosAndTheFirstWriteCreatesIt)
{
    OXEL_MA_NVS_T* pMa = reg(0, "oxel_cm_nvs.bin", 256);
    EXPECT_EQ(pMa->infoFlash.sizeFlash, 256u);
    EXPECT_EQ(pMa->infoFlash.sizeProgram, 256u);
    EXPECT_EQ(pMa->infoFlash.sizeErase, 0u);
    EXPECT_EQ(pMa->infoFlash.flags, OXEL_MA_NVS_FLAG_ERASE_STATE_OFF);
    std::vector<uint8_t> buf(64, 0xAA);
    EXPECT_EQ(oxel_maNvsRead(pMa, 0, buf.data(), 64), OXEL_OK);
    EXPECT_EQ(buf, std::vector<uint8_t>(64, 0));
    EXPECT_EQ(access("oxel_cm_nvs.bin", F_OK), -1);

    const std::vector<uint8_t> data(32, 0x5A);
    EXPECT_EQ(oxel_maNvsWrite(pMa, 0, data.data(), 32), OXEL_OK);
    EXPECT_EQ(fileBytes("oxel_cm_nvs.bin"), data);
    EXPECT_TRUE(waitSyncs(pMa, 1));
}

TEST_F(NvsFile, WriteChangesOnlyItsRangeAndShortFilesFailTheRead)
{
    {
        std::ofstream f("region.bin", std::ios::binary);
        f << std::string(100, 'x');
    }
    OXEL_MA_NVS_T* pMa = reg(0, "region.bin", 256);
    const std::vector<uint8_t> data(16, 'y');
    ASSERT_EQ(oxel_maNvsWrite(pMa, 0, data.data(), 16), OXEL_OK);
    ASSERT_EQ(oxel_maNvsWrite(pMa, 50, data.data(), 4), OXEL_OK);
    std::string expected = std::string(16, 'y') + std::string(34, 'x') + "yyyy" + std::string(46, 'x');
    const std::vector<uint8_t> got = fileBytes("region.bin");
    EXPECT_EQ(std::string(got.begin(), got.end()), expected);

    std::vector<uint8_t> buf(16);
    EXPECT_EQ(oxel_maNvsRead(pMa, 50, buf.data(), 4), OXEL_OK);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "yyyy");
    // The file has 100 bytes: a read past them fails instead of inventing data.
    EXPECT_EQ(oxel_maNvsRead(pMa, 90, buf.data(), 16), OXEL_ERR_NVS_READ);
    EXPECT_EQ(oxel_maNvsRead(pMa, 250, buf.data(), 16), OXEL_ERR_OVERFLOW);
}

TEST_F(NvsFile, WriteFailuresAreReportedThroughTheRegion)
{
    ASSERT_EQ(mkfifo("pipe.bin", 0600), 0);
    struct Case {
        const char* name;
        const char* file;
        const char* cutName;  // the file whose writes fail with ENOSPC
    } cases[] = {
        {"device full", "full.bin", "full.bin.tmp"},
        {"no such folder", "missing/dir/x.bin", ""},  // open fails
        {"not a regular file", "pipe.bin", ""},      // renaming over it would replace it
    };
    OXEL_ID_T id = 0;
    for (const Case& c : cases) {
        OxelTestFileCut::install("write", c.cutName, ENOSPC);
        OXEL_MA_NVS_T* pMa = reg(id, c.file, 256);
        const OXEL_MI_NVS_REGION_LIST_T row{0, 256, c.file, 20u + id, OXEL_MI_NVS_REGION_MODE_COMPLETE,
                                            OXEL_MI_NVS_REGION_ACCESS_WRITE};
        ASSERT_EQ(oxel_miNvsReg(nullptr, id, &row, 1), OXEL_OK);
        OXEL_MI_NVS_REGION_T* pRegion = nullptr;
        ASSERT_EQ(oxel_miNvsRegionGetById(&pRegion, 20u + id), OXEL_OK);
        const std::vector<uint8_t> data(128, 1);
        EXPECT_EQ(oxel_miNvsWrite(pRegion, data.data(), 0, 128), OXEL_ERR_NVS_WRITE) << c.name;
        (void)pMa;
        id++;
    }
    struct stat st {};
    ASSERT_EQ(stat("pipe.bin", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(access("full.bin", F_OK), -1);
    EXPECT_EQ(access("full.bin.tmp", F_OK), -1);
    // The failed write to the full device still woke its sync task.
    OXEL_MA_NVS_T* pFull = nullptr;
    ASSERT_EQ(oxel_maNvsGetById(&pFull, 0), OXEL_OK);
    EXPECT_TRUE(waitSyncs(pFull, 1));
}

// A write cut at any step, as a power cut or a failing disk cuts it, leaves
// the old file whole and no temporary file; after the rename only the
// folder's flush can fail, and then the new file is whole.
TEST_F(NvsFile, AWriteCutAtAnyStepLeavesTheOldFileWhole)
{
    const std::string oldBytes(100, 'o');
    std::string newBytes = oldBytes;
    newBytes.replace(10, 16, std::string(16, 'n'));
    const std::string grown = oldBytes + std::string(50, '\0') + std::string(16, 'n');
    struct Case {
        const char* op;
        const char* name;
        uint32_t offset;
        const std::string* pExpected;
    } cases[] = {
        {"open", "r.bin.tmp", 10, &oldBytes},
        {"open", "r.bin", 10, &oldBytes},     // the current contents cannot be read
        {"read", "r.bin", 10, &oldBytes},
        {"write", "r.bin.tmp", 10, &oldBytes},
        {"write", "r.bin.tmp", 150, &oldBytes},
        {"lseek", "r.bin.tmp", 10, &oldBytes},
        {"fsync", "r.bin.tmp", 10, &oldBytes},
        {"close", "r.bin.tmp", 10, &oldBytes},
        {"rename", "r.bin.tmp", 10, &oldBytes},
        {"fsync", "dir", 10, &newBytes},
        {"open", "dir", 10, &newBytes},
        {"none", "", 10, &newBytes},
        {"none", "", 150, &grown},
    };
    OXEL_MA_NVS_T* pMa = reg(0, "r.bin", 256);
    const std::vector<uint8_t> data(16, 'n');
    for (const Case& c : cases) {
        const std::string what = std::string(c.op) + " " + c.name + " at " + std::to_string(c.offset);
        {
            std::ofstream f("r.bin", std::ios::binary | std::ios::trunc);
            f << oldBytes;
        }
        OxelTestFileCut::install(c.op, c.name);
        const OXEL_STATUS_T expected = (std::string(c.op) == "none") ? OXEL_OK : OXEL_ERR_NVS_WRITE;
        EXPECT_EQ(oxel_maNvsWrite(pMa, c.offset, data.data(), 16), expected) << what;
        const std::vector<uint8_t> got = fileBytes("r.bin");
        EXPECT_EQ(std::string(got.begin(), got.end()), *c.pExpected) << what;
        EXPECT_EQ(access("r.bin.tmp", F_OK), -1) << what;
    }
    // In the order that makes the new file durable before it is the file.
    OxelTestFileCut::install("none", "");
    ASSERT_EQ(oxel_maNvsWrite(pMa, 0, data.data(), 16), OXEL_OK);
    const size_t posFsync = OxelTestFileCut::at("fsync r.bin.tmp");
    const size_t posRename = OxelTestFileCut::at("rename r.bin.tmp");
    const size_t posDir = OxelTestFileCut::at("fsync dir");
    EXPECT_LT(OxelTestFileCut::at("write r.bin.tmp"), posFsync);
    EXPECT_LT(posFsync, posRename);
    EXPECT_LT(posRename, posDir);
    EXPECT_LT(posDir, OxelTestFileCut::journal.size());
}

TEST_F(NvsFile, ATemporaryFileLeftByACrashIsIgnoredAndRemovedAtStartUp)
{
    {
        std::ofstream f("r.bin", std::ios::binary);
        f << std::string(64, 'o');
        std::ofstream t("r.bin.tmp", std::ios::binary);
        t << "torn";
    }
    OXEL_MA_NVS_T* pMa = reg(0, "r.bin", 64);
    EXPECT_EQ(access("r.bin.tmp", F_OK), -1);
    std::vector<uint8_t> buf(64);
    EXPECT_EQ(oxel_maNvsRead(pMa, 0, buf.data(), 64), OXEL_OK);
    EXPECT_EQ(buf, std::vector<uint8_t>(64, 'o'));
}

// The board registers the driver before the log exists: the removal is
// reported once the log takes lines, and only for the file that had one.
TEST_F(NvsFile, TheRemovalOfATemporaryFileIsLoggedOnceTheLogIsUp)
{
    {
        std::ofstream f("r.bin", std::ios::binary);
        f << std::string(64, 'o');
        std::ofstream t("r.bin.tmp", std::ios::binary);
        t << "torn";
    }
    (void)reg(0, "r.bin", 64);
    (void)reg(1, "clean.bin", 64);
    EXPECT_EQ(access("r.bin.tmp", F_OK), -1);
    ASSERT_EQ(oxel_lockInit(), OXEL_OK);
    ASSERT_EQ(oxel_logInit(), OXEL_OK);
    oxel_testLogConsoleInit();
    ASSERT_EQ(oxel_mainStageProcess(OXEL_STAGE_INIT, OXEL_STAGE_LOG), OXEL_OK);
    testing::internal::CaptureStdout();
    (void)oxel_lmEmitLogDump();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "removed unfinished write: r.bin.tmp";
    const size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(line, at + 1), std::string::npos) << out;
    EXPECT_EQ(out.find("clean.bin.tmp"), std::string::npos) << out;
}

// A file that is a link to storage elsewhere stays a link: the write
// replaces the link's target, beside which its temporary file is made, and
// the target keeps its permissions.
TEST_F(NvsFile, AWriteThroughASymbolicLinkReplacesItsTarget)
{
    ASSERT_EQ(mkdir("store", 0700), 0);
    {
        std::ofstream f("store/r.bin", std::ios::binary);
        f << std::string(32, 'o');
    }
    ASSERT_EQ(chmod("store/r.bin", 0604), 0);
    ASSERT_EQ(symlink("store/r.bin", "r.bin"), 0);
    OXEL_MA_NVS_T* pMa = reg(0, "r.bin", 64);
    OxelTestFileCut::install("none", "");
    const std::vector<uint8_t> data(8, 'n');
    ASSERT_EQ(oxel_maNvsWrite(pMa, 4, data.data(), 8), OXEL_OK);
    struct stat st {};
    ASSERT_EQ(lstat("r.bin", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat("store/r.bin", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    const std::vector<uint8_t> got = fileBytes("store/r.bin");
    EXPECT_EQ(std::string(got.begin(), got.end()), std::string(4, 'o') + std::string(8, 'n') + std::string(20, 'o'));
    EXPECT_EQ(access("store/r.bin.tmp", F_OK), -1);
}

TEST_F(NvsFile, WakeUpsDuringASyncAreNotLost)
{
    OXEL_MA_NVS_T* pMa = reg(0, "many.bin", 64);
    const std::vector<uint8_t> data(64, 3);
    // Writes land while the task is inside sync(); each burst must be followed
    // by at least one more sync, so the last one is never left unflushed.
    uint32_t before = 0;
    for (int round = 0; round < 20; round++) {
        ASSERT_EQ(oxel_maNvsWrite(pMa, 0, data.data(), 64), OXEL_OK);
        ASSERT_TRUE(waitSyncs(pMa, before + 1)) << round;
        before = oxel_drvNvsFilePosixSyncCount(pMa);
    }
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(oxel_maNvsWrite(pMa, 0, data.data(), 64), OXEL_OK);
    }
    EXPECT_TRUE(waitSyncs(pMa, before + 1));
}

} // namespace
