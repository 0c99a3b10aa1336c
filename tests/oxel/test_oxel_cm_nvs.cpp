// The stored configuration image "oxel_cm_nvs.bin" on a running framework,
// checked by a parser of the test's own. A first life of the device in a
// child process leaves the file that the next life loads.
#include "oxel_includes.h"
#include "oxel_cm.h"
#include "oxel_net.h"
#include "oxel_test_netns.h"
#include "oxel_test_support.h"
#include "oxel_test_file_cut.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// A relative name: the framework and the helpers here meet at the same file only while they share
// a working directory.
constexpr const char* kFile = "oxel_cm_nvs.bin";

// ---------------------------------------------------------------------------
// The independent reader of the stored format.

uint32_t le32(const std::vector<uint8_t>& b, size_t pos)
{
    // Put together byte by byte, so the result does not depend on the byte order of the host. The
    // caller must make sure that four bytes follow pos.
    return static_cast<uint32_t>(b[pos]) | (static_cast<uint32_t>(b[pos + 1]) << 8) |
           (static_cast<uint32_t>(b[pos + 2]) << 16) | (static_cast<uint32_t>(b[pos + 3]) << 24);
}

// Overwrites in place and never grows the buffer. A change from offset 16 on makes the stored
// checksum stale until fixChecksum is called.
void putLe32(std::vector<uint8_t>& b, size_t pos, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        b[pos + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Fletcher-32 over little-endian 16-bit words, sums from 0xFFFF, folded.
uint32_t fletcher32(const uint8_t* p, size_t words)
{
    uint32_t s1 = 0xffff;
    uint32_t s2 = 0xffff;
    while (words > 0) {
        // At most 359 words go between two folds. Even with both sums at 0x1fffe and every word
        // 0xffff, s2 reaches 4282056900, just below 2^32; one more word could overflow.
        size_t n = words > 359 ? 359 : words;
        words -= n;
        while (n-- > 0) {
            s1 += static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
            s2 += s1;
            p += 2;
        }
        s1 = (s1 & 0xffff) + (s1 >> 16);
        s2 = (s2 & 0xffff) + (s2 >> 16);
    }
    // One fold can leave a carry: 0x1fffe becomes 0xffff only with a further one.
    s1 = (s1 & 0xffff) + (s1 >> 16);
    s2 = (s2 & 0xffff) + (s2 >> 16);
    return (s2 << 16) | s1;
}

// The six header words in stored order. The offset is that of the header within the file, so the
// value begins at offset + 24.
struct Rec {
    uint32_t modId, varId, flags, type, curSize, totalSize;
    size_t offset;
};

// An empty error means the image was accepted; otherwise recs holds what was read up to the fault.
// The pointer from find points into recs and is good only as long as this object is.
struct Parsed {
    std::string error;
    uint32_t size = 0;
    std::vector<Rec> recs;
    const Rec* find(uint32_t modId, uint32_t varId) const
    {
        for (const Rec& r : recs) {
            if (r.modId == modId && r.varId == varId) {
                return &r;
            }
        }
        return nullptr;
    }
};

// Checks the 16-byte header first (magic, version, size, checksum), then walks the records until
// the area is used up exactly. The first fault ends it, so the error names the earliest one.
Parsed parse(const std::vector<uint8_t>& b)
{
    Parsed p;
    if (b.size() < 16) {
        p.error = "short";
        return p;
    }
    if (std::memcmp(b.data(), "Yelt", 4) != 0) {
        p.error = "magic";
        return p;
    }
    if (le32(b, 4) != 0x1001) {
        p.error = "version";
        return p;
    }
    p.size = le32(b, 8);
    // The size leaves out the header and must be even, because the checksum runs over 16-bit
    // words. The sum is formed in size_t so that a huge size does not wrap and pass.
    if (p.size % 2 != 0 || 16 + static_cast<size_t>(p.size) > b.size()) {
        p.error = "size";
        return p;
    }
    if (fletcher32(b.data() + 16, p.size / 2) != le32(b, 12)) {
        p.error = "checksum";
        return p;
    }
    size_t pos = 16;
    const size_t end = 16 + static_cast<size_t>(p.size);
    while (pos < end) {
        // The six words below are read without further checks, so all 24 bytes have to be there.
        if (end - pos < 24) {
            p.error = "record header";
            return p;
        }
        Rec r{le32(b, pos), le32(b, pos + 4), le32(b, pos + 8), le32(b, pos + 12), le32(b, pos + 16), le32(b, pos + 20), pos};
        // A capacity of 1 gives a step of 28 and one of 20 gives 44. With a 64-bit size_t, a
        // capacity of 0xFFFFFFFF gives a huge step that the next line refuses, and not a small
        // wrapped one.
        const size_t step = 24 + ((static_cast<size_t>(r.totalSize) + 3) & ~size_t{3});
        // Besides the fit, a stored record must not claim more bytes than its capacity, and bit 0
        // of its flags must be clear.
        if (step > end - pos || r.curSize > r.totalSize || (r.flags & 1) != 0) {
            p.error = "record";
            return p;
        }
        p.recs.push_back(r);
        pos += step;
    }
    return p;
}

std::vector<uint8_t> readFile()
{
    // A missing file gives an empty vector, which parse reports as "short".
    std::ifstream f(kFile, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void writeFile(const std::vector<uint8_t>& b)
{
    // Truncating matters for the damaged images: a shorter one must not keep the tail of the file
    // before it.
    std::ofstream f(kFile, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Covers as many words as the size field says, so that field must be right when this is called.
void fixChecksum(std::vector<uint8_t>& b)
{
    putLe32(b, 12, fletcher32(b.data() + 16, le32(b, 8) / 2));
}

// ---------------------------------------------------------------------------
// Lives of the device.

OXEL_CM_VAR_T* var(uint32_t modId, uint32_t varId)
{
    // Reports a miss only through nullptr, without a test failure, since it also runs in child
    // processes whose outcome is an exit code.
    OXEL_CM_VAR_T* pVar = nullptr;
    return OXEL_RES_OK(oxel_cmGetVarById(modId, varId, &pVar)) ? pVar : nullptr;
}

uint32_t u32Of(uint32_t modId, uint32_t varId)
{
    uint32_t v = 0;
    OXEL_CM_GETVAR_UINT32(var(modId, varId), v);
    return v;
}

constexpr uint32_t kDns = OXEL_NET_IPV4(10, 1, 2, 3);

// A first life that stores kDns in 12/6 and saves.
int firstLife()
{
    // Runs in a child so that the framework state ends with it and only the file is left. Results
    // 1 and 2 tell a failed start from a failed save.
    return oxel_testInChild([] {
        if (!oxel_testFrameworkStart()) {
            return 1;
        }
        OXEL_CM_SETVAR_UINT32(var(OXEL_ID_NET, NET_CM_VAR_DNS0), kDns);
        return OXEL_RES_OK(oxel_testSave()) ? 0 : 2;
    });
}

// 0: the next life loaded the stored image; 10: it runs on defaults.
int nextLifeLoads()
{
    // Result 1 is a failed start, 11 a mix of defaults and stored values, and 12 a loaded image
    // without the expected address.
    return oxel_testInChild([] {
        if (!oxel_testFrameworkStart()) {
            return 1;
        }
        if (oxel_cmVarIsDefault(OXEL_ID_CM) == OXEL_TRUE) {
            // Defaults: the stored value is gone, the version is back.
            return (u32Of(OXEL_ID_NET, NET_CM_VAR_DNS0) == 0 && u32Of(OXEL_ID_CM, CM_CM_VAR_VERSION) == 0x1001) ? 10 : 11;
        }
        return u32Of(OXEL_ID_NET, NET_CM_VAR_DNS0) == kDns ? 0 : 12;
    });
}

// Nested-save probe: main-loop functions registered at set-up.
std::atomic<bool> gOuterTrigger{false};
// Marks the time during which the outer save is under way; innerSaveLoop acts only then.
std::atomic<bool> gOuterRunning{false};
std::atomic<bool> gOuterDone{false};
std::atomic<bool> gInnerDone{false};
// Both results start as an error, so a save that never ran cannot look like a good one.
std::atomic<OXEL_STATUS_T> gOuterRes{OXEL_ERROR};
std::atomic<OXEL_STATUS_T> gInnerRes{OXEL_ERROR};
constexpr uint32_t kDnsLate = OXEL_NET_IPV4(10, 9, 8, 7);

// The exchange uses up the trigger, so one request leads to one save. The result is stored before
// gOuterDone, which the test waits for, so it is final when the test reads it.
void outerSaveLoop()
{
    if (gOuterTrigger.exchange(false)) {
        gOuterRunning.store(true);
        gOuterRes.store(oxel_cmSave());
        gOuterRunning.store(false);
        gOuterDone.store(true);
    }
}

// Runs in the passes that the outer save's storage write runs.
void innerSaveLoop()
{
    // gInnerDone limits this to one nested save, however many passes the write runs. The value is
    // changed first, so the later save has something new to store.
    if (gOuterRunning.load() && !gInnerDone.load()) {
        OXEL_CM_SETVAR_UINT32(var(OXEL_ID_NET, NET_CM_VAR_DNS0), kDnsLate);
        gInnerRes.store(oxel_cmSave());
        gInnerDone.store(true);
    }
}

} // namespace

// Stands outside the unnamed namespace because it needs external linkage for the framework to call
// it. The first registration that fails ends the chain and its result is returned.
OXEL_STATUS_T appl_setup(void)
{
    OXEL_STATUS_T res = oxel_mainLoopReg(oxel_testMainLoopStep);
    if (OXEL_RES_OK(res)) {
        res = oxel_mainLoopReg(outerSaveLoop);
    }
    return OXEL_RES_OK(res) ? oxel_mainLoopReg(innerSaveLoop) : res;
}

namespace {

class CmNvs : public testing::Test {
protected:
    void SetUp() override { OXEL_TEST_NETNS_ENTER(); }
};

TEST_F(CmNvs, NoFileGivesDefaultsAndTheFirstSaveWritesACheckedImage)
{
    ASSERT_TRUE(oxel_testFrameworkStart());
    EXPECT_EQ(oxel_cmVarIsDefault(OXEL_ID_CM), OXEL_TRUE);
    OXEL_CM_VAR_T* pVersion = var(OXEL_ID_CM, CM_CM_VAR_VERSION);
    ASSERT_NE(pVersion, nullptr);
    EXPECT_EQ(u32Of(OXEL_ID_CM, CM_CM_VAR_VERSION), 0x1001u);
    EXPECT_EQ(pVersion->curSize, 4u);
    EXPECT_EQ(var(OXEL_ID_NET, NET_CM_VAR_HOSTNAME)->curSize, 0u);

    ASSERT_EQ(oxel_testSave(), OXEL_OK);
    const std::vector<uint8_t> file = readFile();
    ASSERT_EQ(file.size(), oxel_cmGetConfigSize());
    const Parsed p = parse(file);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.size, oxel_cmGetConfigSize() - 16);
    // One record for each counted variable: the virtual ones are not stored.
    EXPECT_EQ(p.recs.size(), oxel_cmGetVariablesCnt());
    // Module 2 and module 12 as they are in memory.
    const Rec* pRec = p.find(OXEL_ID_CM, 0);
    ASSERT_NE(pRec, nullptr);
    EXPECT_EQ(pRec->type, static_cast<uint32_t>(OXEL_CM_UINT32));
    EXPECT_EQ(pRec->curSize, 4u);
    EXPECT_EQ(le32(file, pRec->offset + 24), 0x1001u);
    pRec = p.find(OXEL_ID_NET, NET_CM_VAR_IP);
    ASSERT_NE(pRec, nullptr);
    EXPECT_EQ(pRec->type, static_cast<uint32_t>(OXEL_CM_IPV4));
    EXPECT_EQ(le32(file, pRec->offset + 24), OXEL_NET_IPV4(192, 168, 0, 100));
    pRec = p.find(OXEL_ID_NET, NET_CM_VAR_HOSTNAME);
    ASSERT_NE(pRec, nullptr);
    EXPECT_EQ(pRec->totalSize, 20u);
    // Module 12's nine records: 8 of 28 bytes and the host name of 44.
    size_t bytes12 = 0;
    for (const Rec& r : p.recs) {
        if (r.modId == OXEL_ID_NET) {
            bytes12 += 24 + ((r.totalSize + 3) & ~3u);
        }
    }
    EXPECT_EQ(bytes12, 268u);
}

TEST_F(CmNvs, SaveWritesOnlyWhenTheImageChanged)
{
    ASSERT_TRUE(oxel_testFrameworkStart());
    ASSERT_EQ(oxel_testSave(), OXEL_OK);
    // The file is removed as a probe. Saving returns OXEL_OK whether or not it writes, so only a
    // file that comes back proves a write.
    ASSERT_EQ(unlink(kFile), 0);
    ASSERT_EQ(oxel_testSave(), OXEL_OK);
    EXPECT_NE(access(kFile, F_OK), 0) << "unchanged image written";
    // The same value again through a typed macro changes nothing either.
    OXEL_CM_SETVAR_UINT32(var(OXEL_ID_CM, CM_CM_VAR_VERSION), 0x1001u);
    ASSERT_EQ(oxel_testSave(), OXEL_OK);
    EXPECT_NE(access(kFile, F_OK), 0);
    // A real change must bring back the whole image, although no file is there to build on.
    OXEL_CM_SETVAR_UINT32(var(OXEL_ID_NET, NET_CM_VAR_DNS0), kDns);
    ASSERT_EQ(oxel_testSave(), OXEL_OK);
    EXPECT_EQ(parse(readFile()).error, "");
}

TEST_F(CmNvs, NextLifeLoadsWhatTheFirstSaved)
{
    ASSERT_EQ(firstLife(), 0);
    EXPECT_EQ(nextLifeLoads(), 0);
    // Records found at other places than the layout put them still load.
    std::vector<uint8_t> b = readFile();
    const Parsed p = parse(b);
    ASSERT_EQ(p.error, "");
    const Rec* pIp = p.find(OXEL_ID_NET, NET_CM_VAR_IP);
    const Rec* pDns = p.find(OXEL_ID_NET, NET_CM_VAR_DNS0);
    ASSERT_TRUE(pIp != nullptr && pDns != nullptr);
    // Both records hold an IPv4 value and take 24 + 4 = 28 bytes, so they can trade places without
    // moving any other. The next life must then go by the ids and not by the positions.
    std::vector<uint8_t> recIp(b.begin() + pIp->offset, b.begin() + pIp->offset + 28);
    std::copy(b.begin() + pDns->offset, b.begin() + pDns->offset + 28, b.begin() + pIp->offset);
    std::copy(recIp.begin(), recIp.end(), b.begin() + pDns->offset);
    fixChecksum(b);
    writeFile(b);
    EXPECT_EQ(nextLifeLoads(), 0);
}

TEST_F(CmNvs, DamagedImagesFallBackToDefaults)
{
    ASSERT_EQ(firstLife(), 0);
    const std::vector<uint8_t> good = readFile();
    const Parsed p = parse(good);
    ASSERT_EQ(p.error, "");
    const size_t ipOfs = p.find(OXEL_ID_NET, NET_CM_VAR_IP)->offset;
    const size_t maskOfs = p.find(OXEL_ID_NET, NET_CM_VAR_NETMASK)->offset;
    const size_t lastOfs = p.recs.back().offset;

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        // True where the damage must get past the checksum to reach the checks of the records. The
        // cases that aim at the header, the checksum or the length of the file leave it as it is.
        bool fixSum;
    } cases[] = {
        {"magic", [](auto& b) { b[0] = 'y'; }, false},
        {"version", [](auto& b) { putLe32(b, 4, 0x1002); }, false},
        {"size", [](auto& b) { putLe32(b, 8, le32(b, 8) + 4); }, false},
        {"checksum off by one", [](auto& b) { putLe32(b, 12, le32(b, 12) + 1); }, false},
        {"value changed, checksum not", [&](auto& b) { b[ipOfs + 24] ^= 0x01; }, false},
        {"type", [&](auto& b) { putLe32(b, ipOfs + 12, OXEL_CM_UINT32); }, true},
        {"current size above capacity", [&](auto& b) { putLe32(b, ipOfs + 16, 5); }, true},
        {"capacity differs from the variable", [&](auto& b) {
             // 4 more here, 4 fewer in the next record: the sum still fits.
             putLe32(b, ipOfs + 20, 8);
             putLe32(b, maskOfs + 20, 0);
         }, true},
        {"record overruns the area", [&](auto& b) { putLe32(b, lastOfs + 20, 0xFFFFFFF0u); }, true},
        {"capacity wraps the step", [&](auto& b) { putLe32(b, ipOfs + 20, 0xFFFFFFFFu); }, true},
        {"unknown variable", [&](auto& b) { putLe32(b, ipOfs + 4, 9); }, true},
        {"unknown module", [&](auto& b) { putLe32(b, ipOfs, 99); }, true},
        {"virtual variable", [&](auto& b) { putLe32(b, ipOfs + 4, NET_CM_VAR_COMMIT); }, true},
        {"variable stored twice, another missing", [&](auto& b) { putLe32(b, maskOfs + 4, NET_CM_VAR_IP); }, true},
        {"file cut short", [](auto& b) { b.resize(b.size() / 2); }, false},
        {"empty file", [](auto& b) { b.clear(); }, false},
    };
    for (const Case& c : cases) {
        // Each case starts from the good image, so the damage does not add up.
        std::vector<uint8_t> b = good;
        c.damage(b);
        if (c.fixSum) {
            fixChecksum(b);
        }
        writeFile(b);
        // A plain 10 is required: 11 would mean that part of a refused image had stayed in the
        // variables.
        EXPECT_EQ(nextLifeLoads(), 10) << c.name;
    }
    // The undamaged image still loads, so the refusals above came from the damage.
    writeFile(good);
    EXPECT_EQ(nextLifeLoads(), 0);
}

TEST_F(CmNvs, FirstSaveAfterAFailedLoadWritesTheDefaults)
{
    ASSERT_EQ(firstLife(), 0);
    std::vector<uint8_t> b = readFile();
    // The version lies in front of the area that the checksum covers, so the sum stays right and
    // only the version is wrong.
    putLe32(b, 4, 0x0999);
    writeFile(b);
    ASSERT_TRUE(oxel_testFrameworkStart());
    ASSERT_EQ(oxel_cmVarIsDefault(OXEL_ID_CM), OXEL_TRUE);
    // The test changed no variable, yet this save has to replace the refused file.
    ASSERT_EQ(oxel_testSave(), OXEL_OK);
    const std::vector<uint8_t> now = readFile();
    const Parsed p = parse(now);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(le32(now, p.find(OXEL_ID_NET, NET_CM_VAR_DNS0)->offset + 24), 0u);
}

TEST_F(CmNvs, TemporaryValueIsStoredButClearedAtTheNextStart)
{
    const uint32_t dns = OXEL_NET_IPV4(10, 4, 4, 4);
    ASSERT_EQ(oxel_testInChild([&] {
                  if (!oxel_testFrameworkStart()) {
                      return 1;
                  }
                  // Goes through the checked write, since the typed macros have no argument for
                  // the temporary flag. Exit codes 1, 2 and 3 name the step that failed.
                  if (OXEL_RES_ERR(oxel_cmSetVarValue(OXEL_ID_NET, NET_CM_VAR_DNS1, &dns, 4, OXEL_TRUE, nullptr))) {
                      return 2;
                  }
                  return OXEL_RES_OK(oxel_testSave()) ? 0 : 3;
              }),
              0);
    const std::vector<uint8_t> file = readFile();
    const Parsed p = parse(file);
    ASSERT_EQ(p.error, "");
    const Rec* pRec = p.find(OXEL_ID_NET, NET_CM_VAR_DNS1);
    ASSERT_NE(pRec, nullptr);
    EXPECT_NE(pRec->flags & OXEL_CM_FLAGS_TEMP, 0u);
    EXPECT_EQ(pRec->curSize, 4u);
    EXPECT_EQ(le32(file, pRec->offset + 24), dns);

    ASSERT_TRUE(oxel_testFrameworkStart());
    // The image did load, so the empty value below comes from the clearing and not from a fall
    // back to defaults.
    EXPECT_EQ(oxel_cmVarIsDefault(OXEL_ID_CM), OXEL_FALSE);
    OXEL_CM_VAR_T* pVar = var(OXEL_ID_NET, NET_CM_VAR_DNS1);
    EXPECT_EQ(pVar->curSize, 0u);
    EXPECT_EQ(u32Of(OXEL_ID_NET, NET_CM_VAR_DNS1), 0u);
    // Only the value and its size are wiped; the flag itself stays.
    EXPECT_NE(pVar->flags & OXEL_CM_FLAGS_TEMP, 0u);
    // The wiped value differs from the file: the next save writes it.
    ASSERT_EQ(unlink(kFile), 0);
    ASSERT_EQ(oxel_testSave(), OXEL_OK);
    EXPECT_EQ(parse(readFile()).error, "");
}

TEST_F(CmNvs, SaveAskedForDuringASaveRunsAfterItAndTheFileStaysSound)
{
    ASSERT_TRUE(oxel_testFrameworkStart());
    // Without a change the outer save would write nothing, and no nested pass could run during the
    // write.
    OXEL_CM_SETVAR_UINT32(var(OXEL_ID_NET, NET_CM_VAR_DNS0), kDns);
    gOuterTrigger.store(true);
    ASSERT_TRUE(oxel_testWaitFor([] { return gOuterDone.load(); }, 30000));
    ASSERT_TRUE(gInnerDone.load()) << "no nested main-loop pass ran during the write";
    // The inner call does not save by itself: it gets OXEL_OK_DELAYED, and its request is carried
    // out after the running save.
    EXPECT_EQ(gInnerRes.load(), OXEL_OK_DELAYED);
    EXPECT_EQ(gOuterRes.load(), OXEL_OK);
    const std::vector<uint8_t> file = readFile();
    const Parsed p = parse(file);
    ASSERT_EQ(p.error, "");
    // The save asked for meanwhile ran: the file has the later value.
    EXPECT_EQ(le32(file, p.find(OXEL_ID_NET, NET_CM_VAR_DNS0)->offset + 24), kDnsLate);
    // And the image equals what is stored: nothing left to write.
    ASSERT_EQ(unlink(kFile), 0);
    ASSERT_EQ(oxel_testSave(), OXEL_OK);
    EXPECT_NE(access(kFile, F_OK), 0);
}

// A save cut short at any step, as a power cut would leave it, keeps the
// image saved before: the next life finds it whole and its checksum right.
TEST_F(CmNvs, ASaveCutShortLeavesTheImageSavedBefore)
{
    ASSERT_EQ(firstLife(), 0);
    const std::vector<uint8_t> saved = readFile();
    struct Case {
        const char* op;
        const char* name;
    } cases[] = {
        {"write", "oxel_cm_nvs.bin.tmp"},
        {"fsync", "oxel_cm_nvs.bin.tmp"},
        {"close", "oxel_cm_nvs.bin.tmp"},
        {"rename", "oxel_cm_nvs.bin.tmp"},
    };
    for (const Case& c : cases) {
        const int rc = oxel_testInChild([&] {
            if (!oxel_testFrameworkStart()) {
                return 1;
            }
            // Installed once the framework is up, so the cut is aimed at the save and not at the
            // start. It ends with the child process.
            OxelTestFileCut::install(c.op, c.name);
            OXEL_CM_SETVAR_UINT32(var(OXEL_ID_NET, NET_CM_VAR_DNS0), kDnsLate);
            // The codes are turned round here: the save has to report the failure, and 2 means it
            // claimed success.
            return OXEL_RES_ERR(oxel_testSave()) ? 0 : 2;
        });
        EXPECT_EQ(rc, 0) << c.op << " " << c.name;
        EXPECT_EQ(readFile(), saved) << c.op << " " << c.name;
        // A result of 0 also means that kDns was loaded and not kDnsLate, the value of the save
        // that failed.
        EXPECT_EQ(nextLifeLoads(), 0) << c.op << " " << c.name;
    }
    // Killed while the temporary file was half written: it is left beside
    // the image, ignored and removed.
    {
        // The extra block closes the stream, so the half-written file is on disk before the next
        // life starts.
        std::ofstream torn(std::string(kFile) + ".tmp", std::ios::binary);
        torn.write(reinterpret_cast<const char*>(saved.data()), static_cast<std::streamsize>(saved.size() / 2));
    }
    EXPECT_EQ(nextLifeLoads(), 0);
    EXPECT_NE(access((std::string(kFile) + ".tmp").c_str(), F_OK), 0);
    EXPECT_EQ(readFile(), saved);
}

} // namespace
