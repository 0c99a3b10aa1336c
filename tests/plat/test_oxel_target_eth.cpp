// The Linux driver's frame write against a played device queue: the seam
// stands where the driver meets the kernel (send, the wait for room, the
// clock). A full queue is waited for only briefly, then the frame is
// dropped, counted with the outgoing discards and logged. The counters are
// driver state: each test case starts in a fresh process.
#include "oxel_includes.h"
#include "oxel_lm_emit.h"
#include "oxel_target_eth.h"
#include "oxel_stat.h"
#include "oxel_test_support.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The played kernel: each write answers with the next errno of the script
// (0: written whole); past its end every write fails like the last entry.
struct FakeQueue {
    std::vector<int> script;
    size_t writes = 0;
    int64_t now = 1000000000;
    std::vector<int64_t> waits;      // requested, in ns
    std::vector<int> waitErrs;       // the failure each wait followed
};
FakeQueue gQ;

ssize_t fakeSend(int, const void*, size_t len)
{
    const int err = gQ.script.empty() ? 0 : gQ.script[std::min(gQ.writes, gQ.script.size() - 1)];
    gQ.writes++;
    if (err == 0) {
        return static_cast<ssize_t>(len);
    }
    errno = err;
    return -1;
}
// Each wait ends after 30 us at most, as a poll ends when room comes.
void fakeWaitRoom(int, int err, int64_t ns)
{
    gQ.waits.push_back(ns);
    gQ.waitErrs.push_back(err);
    gQ.now += std::min<int64_t>(ns, 30000);
}
int64_t fakeNowNs(void) { return gQ.now; }
constexpr OXEL_TGT_ETH_IO_T kFakeIo = {fakeSend, fakeWaitRoom, fakeNowNs};

// The kernel's outgoing discards of the interface: 7.
std::string gStatFile;
int fakeStatOpen(const char*) { return open(gStatFile.c_str(), O_RDONLY | O_CLOEXEC); }

uint64_t outDiscards()
{
    static char key[] = "tx_dropped";
    OXEL_STAT_T stat{};
    stat.id = OXEL_STAT_ID_ETH_IFOUTDISCARDS;
    stat.pPriv = key;
    uint64_t val = 0;
    EXPECT_EQ(oxel_tgtEthStatsGet(&val, &stat), OXEL_OK);
    return val;
}

class FrameWrite : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(oxel_lockInit(), OXEL_OK);
        ASSERT_EQ(oxel_logInit(), OXEL_OK);
        oxel_testLogConsoleInit();
        gQ = FakeQueue{};
        oxel_tgtEthIoSet(&kFakeIo);
        char path[] = "/tmp/oxel-test-stat-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "7\n", 2), 2);
        close(fd);
        gStatFile = path;
        mOs = *oxel_tgtEthOsReal();
        mOs.pStatOpen = fakeStatOpen;
        oxel_tgtEthOsSet(&mOs);
    }
    void TearDown() override
    {
        oxel_tgtEthIoSet(nullptr);
        oxel_tgtEthOsSet(nullptr);
        unlink(gStatFile.c_str());
    }
    OXEL_TGT_ETH_OS_T mOs{};
};

const uint8_t kFrame[60] = {0x01, 0x0E, 0xCF};

struct Case {
    const char* name;
    std::vector<int> script;
    OXEL_BOOL_T written;
    size_t writesMin;       // at least this many attempts
    bool waits;             // any wait for room
};

TEST_F(FrameWrite, AFullQueueIsWaitedForBrieflyThenTheFrameIsDropped)
{
    const std::vector<Case> cases = {
        {"written at once", {0}, OXEL_TRUE, 1, false},
        {"socket buffer full, then room", {EAGAIN, EAGAIN, 0}, OXEL_TRUE, 3, true},
        {"interrupted, then written", {EINTR, 0}, OXEL_TRUE, 2, false},
        {"socket buffer full until the bound", {EAGAIN}, OXEL_FALSE, 7, true},
        {"device queue stays full", {ENOBUFS}, OXEL_FALSE, 4, true},
        {"interface down: no wait", {ENETDOWN}, OXEL_FALSE, 1, false},
    };
    uint64_t drops = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gQ.script = c.script;
        gQ.writes = 0;
        gQ.waits.clear();
        gQ.waitErrs.clear();
        const int64_t start = gQ.now;
        EXPECT_EQ(oxel_tgtEthFrameWrite(3, kFrame, sizeof(kFrame)), c.written);
        EXPECT_GE(gQ.writes, c.writesMin);
        EXPECT_EQ(!gQ.waits.empty(), c.waits);
        // All the waits of one frame together stay within the bound, well under a 1 ms cycle.
        EXPECT_LE(gQ.now - start, OXEL_TGT_ETH_SEND_WAIT_NS);
        EXPECT_LE(gQ.waits.empty() ? 0 : gQ.waits.front(), OXEL_TGT_ETH_SEND_WAIT_NS);
        for (size_t i = 0; i < gQ.waits.size(); i++) {
            EXPECT_GT(gQ.waits[i], 0);
            // A device queue tells nobody when it has room: it is looked at again in short steps.
            if (gQ.waitErrs[i] == ENOBUFS) {
                EXPECT_LE(gQ.waits[i], 50000);
            }
        }
        drops += (c.written == OXEL_TRUE) ? 0 : 1;
        EXPECT_EQ(outDiscards(), 7 + drops);
    }
}

TEST_F(FrameWrite, DroppedFramesAreLoggedAndCounted)
{
    gQ.script = {EAGAIN};
    EXPECT_EQ(oxel_tgtEthFrameWrite(3, kFrame, sizeof(kFrame)), OXEL_FALSE);
    // No socket: nothing reaches the kernel.
    gQ.writes = 0;
    EXPECT_EQ(oxel_tgtEthFrameWrite(-1, kFrame, sizeof(kFrame)), OXEL_FALSE);
    EXPECT_EQ(gQ.writes, 0u);
    EXPECT_EQ(outDiscards(), 9u);
    testing::internal::CaptureStdout();
    (void)oxel_lmEmitLogDump();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("sendto failed: Resource temporarily unavailable"), std::string::npos) << out;
    EXPECT_NE(out.find("sendto failed: Bad file descriptor"), std::string::npos) << out;
}

// A failure that repeats on every frame (an interface that is gone: ENXIO)
// is logged when it starts and when its cause changes, then at most every
// OXEL_TGT_ETH_LOG_QUIET_MS with the count of the frames left out; every
// frame is counted.
TEST_F(FrameWrite, RepeatedFailuresAreLoggedAtABoundedRate)
{
    static OXEL_TIMESTAMP_T now = 50000;
    mOs.pTsGet = [] { return now; };
    struct Step {
        int err;
        uint32_t frames;
        OXEL_TIMESTAMP_T msEach;
        std::vector<std::string> lines;  // logged by these frames
    };
    const std::vector<Step> steps = {
        {ENXIO, 1000, 5, {"sendto failed: No such device or address"}},
        {ENXIO, 1, 0, {"sendto failed: No such device or address (999 more times)"}},
        {ENXIO, 10, 0, {}},
        {ENETDOWN, 3, 0, {"sendto failed: Network is down (10 more times)"}},
        {ENXIO, 1, 0, {"sendto failed: No such device or address (2 more times)"}},
    };
    uint64_t frames = 0;
    for (const Step& st : steps) {
        gQ.script = {st.err};
        for (uint32_t k = 0; k < st.frames; k++) {
            EXPECT_EQ(oxel_tgtEthFrameWrite(3, kFrame, sizeof(kFrame)), OXEL_FALSE);
            now += st.msEach;
        }
        frames += st.frames;
        EXPECT_EQ(oxel_testLogDumpLines("sendto failed"), st.lines);
    }
    EXPECT_EQ(outDiscards(), 7 + frames);
}

} // namespace
