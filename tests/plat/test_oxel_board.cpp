// Board support: start-up of the storage regions, the LED through its file,
// the default LED in memory, and the button simulator reading a pipe.
#include "oxel_includes.h"
#include "oxel_board.h"
#include "oxel_mi_nvs.h"
#include "oxel_task.h"
#include "oxel_test_support.h"
#include "../protos/lm_emit/oxel_lm_capture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

class Board : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/oxel-board-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mDir = tmpl;
        ASSERT_EQ(chdir(mDir.c_str()), 0);
        oxel_tgtLedDirSet(mDir.c_str());
        // Never an interface of this machine.
        oxel_targetSetInterface("oxnone0");
    }
    void TearDown() override
    {
        (void)chdir("/");
        (void)std::system(("rm -rf " + mDir).c_str());
    }
    std::string read(const char* name)
    {
        std::ifstream f(mDir + "/" + name);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    void write(const char* name, const std::string& text)
    {
        std::ofstream f(mDir + "/" + name);
        f << text;
    }
    std::string mDir;
};

TEST_F(Board, InitRegistersFiveRegionsWithOneSyncTaskEach)
{
    ASSERT_EQ(oxel_tgtBoardInit(), OXEL_OK);
    int syncTasks = 0;
    for (OXEL_TASK_T* p = oxel_taskListGet(); p != nullptr; p = p->pNext.load()) {
        syncTasks += (std::strcmp(p->pName, "OXEL NVS Sync") == 0) ? 1 : 0;
    }
    EXPECT_EQ(syncTasks, 5);
    EXPECT_EQ(oxel_tgtBoardNvsGetSize(), 262144u);
    // No stored configuration yet: the region reads as zeros.
    std::vector<uint8_t> buf(512, 0xEE);
    EXPECT_EQ(oxel_tgtBoardNvsReadData(buf.data(), 512), OXEL_OK);
    EXPECT_EQ(buf, std::vector<uint8_t>(512, 0));
    EXPECT_EQ(access("oxel_cm_nvs.bin", F_OK), -1);

    const std::vector<uint8_t> data(300, 0x42);
    EXPECT_EQ(oxel_tgtBoardNvsWriteData(data.data(), 300), OXEL_OK);
    EXPECT_EQ(read("oxel_cm_nvs.bin"), std::string(300, 0x42));
    EXPECT_EQ(oxel_tgtBoardNvsReadData(buf.data(), 300), OXEL_OK);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 300), std::string(300, 0x42));
    // Region 1 (the MAC file) is read-only.
    OXEL_MI_NVS_REGION_T* pMac = nullptr;
    ASSERT_EQ(oxel_miNvsRegionGetById(&pMac, OXEL_ID_MI_NVS_REGION_CONFIG_MAC), OXEL_OK);
    EXPECT_EQ(oxel_miNvsWrite(pMac, data.data(), 0, 16), OXEL_ERR_NVS_WRITE);
}

TEST_F(Board, LedStateLivesInTheBrightnessFile)
{
    write("brightness", "1");
    EXPECT_EQ(oxel_targetGetLeds(), 1u);
    oxel_targetSetLeds(2);  // bit 0 clear
    EXPECT_EQ(read("brightness"), "0");
    EXPECT_EQ(oxel_targetGetLeds(), 0u);
    oxel_targetSetLeds(3);
    EXPECT_EQ(read("brightness"), "1");
    // Clearing another bit leaves the LED on; clearing bit 0 switches it off.
    oxel_targetClearLeds(2);
    EXPECT_EQ(read("brightness"), "1");
    oxel_targetClearLeds(1);
    EXPECT_EQ(read("brightness"), "0");

    write("brightness", "x");
    EXPECT_EQ(oxel_targetGetLeds(), 0u);
    unlink((mDir + "/brightness").c_str());
    EXPECT_EQ(oxel_targetGetLeds(), 0u);
    oxel_targetSetLeds(1);  // no file: logged, nothing created
    EXPECT_EQ(access((mDir + "/brightness").c_str(), F_OK), -1);
}

// Without an LED of the board: the mask kept in memory, each change logged.
TEST_F(Board, DefaultLedKeepsTheMaskAndLogsChanges)
{
    lmTestEmitInit();
    oxel_logSetLevel(OXEL_DBG_ALL);  // the line is a debug line
    struct Step {
        const char* name;
        void (*act)();
        uint32_t leds;     // the mask afterwards
        const char* line;  // the debug line logged, or none
    };
    const Step steps[] = {
        {"off at start", [] {}, 0, nullptr},
        {"on", [] { oxel_tgtLedDfltSet(1); }, 1, "led state changed: 0 -> 0x1"},
        {"the same again", [] { oxel_tgtLedDfltSet(1); }, 1, nullptr},
        {"clear does nothing", [] { oxel_tgtLedDfltClear(1); }, 1, nullptr},
        {"every bit is kept", [] { oxel_tgtLedDfltSet(0x12); }, 0x12, "led state changed: 0x1 -> 0x12"},
        {"off", [] { oxel_tgtLedDfltSet(0); }, 0, "led state changed: 0x12 -> 0"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(oxel_tgtLedDfltGet(), s.leds);
        std::vector<LmMessage> want;
        if (s.line != nullptr) {
            want.push_back({0, 'D', s.line});
        }
        std::vector<LmMessage> got = lmTestMessages();
        for (LmMessage& m : got) {
            m.logId = 0;
        }
        EXPECT_EQ(got, want);
    }
    // The board's LED file is not touched.
    EXPECT_EQ(access((mDir + "/brightness").c_str(), F_OK), -1);
    oxel_logSetLevel(OXEL_DBG_DEFAULT);
}

TEST_F(Board, RaspberryPiInitWritesTheLedFilesDirectly)
{
    write("trigger", "mmc0");
    write("brightness", "1");
    EXPECT_EQ(oxel_tgtBoardRpi2Init(), OXEL_OK);
    EXPECT_EQ(read("trigger"), "none\n");
    EXPECT_EQ(read("brightness"), "0\n");
}

TEST_F(Board, ButtonSimulatorTakesKeysFromStandardInputAndEndsAtItsEnd)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    close(fds[0]);
    std::atomic<bool> ended{false};
    std::thread sim([&] {
        (void)oxel_targetBsim(nullptr);
        ended.store(true);
    });
    const char keys[] = "b\nZz?";
    ASSERT_EQ(::write(fds[1], keys, sizeof(keys) - 1), static_cast<ssize_t>(sizeof(keys) - 1));
    const uint32_t want = (1u << 1) | (1u << 25);
    uint32_t mask = 0;
    EXPECT_TRUE(oxel_testWaitFor(
        [&] {
            mask |= oxel_targetGetButtons();
            return (mask & want) == want;
        },
        20000));
    EXPECT_EQ(mask, want);
    // Taken once: the next call sees nothing new.
    EXPECT_EQ(oxel_targetGetButtons(), 0u);
    EXPECT_FALSE(ended.load());
    close(fds[1]);
    EXPECT_TRUE(oxel_testWaitFor([&] { return ended.load(); }, 20000));
    sim.join();
}

} // namespace
