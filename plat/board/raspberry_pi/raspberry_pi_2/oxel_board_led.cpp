// Activity LED of a Raspberry Pi 2 through the kernel's LED class.
#define OXEL_ID OXEL_ID_APPL
#include "oxel_includes.h"
#include "oxel_board.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

// Paths built from the LED directory; guarded because the seam may be set
// while the main loop blinks.
std::mutex mMtxPath;
// The size 256 is repeated in pathCopy and in the local copies, whose memcpy reads as many bytes
// as the destination holds. Change them together.
char mPathBrightness[256] = OXEL_TGT_LED_ACT_BRIG_PATH;
char mPathTrigger[256] = OXEL_TGT_LED_ACT_TRIG_PATH;

// pDst must hold 256 bytes; a longer path is cut but stays terminated.
void pathCopy(char* pDst, const char* strPath)
{
    std::lock_guard<std::mutex> guard(mMtxPath);
    std::snprintf(pDst, 256, "%s", strPath);
}

bool writeText(const char* strPath, const char* strText)
{
    const int fd = open(strPath, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        oxel_logErr("could not open LED file: %s", strPath);
        return false;
    }
    const size_t len = std::strlen(strText);
    // The text has to go out in one call, because sysfs takes each write as a complete value. A
    // short write therefore counts as failure and is not continued.
    const bool ok = (write(fd, strText, len) == static_cast<ssize_t>(len));
    if (!ok) {
        oxel_logErr("failed to write LED file: %s", strPath);
    }
    close(fd);
    return ok;
}

} // namespace

// Null goes back to the default directory.
void oxel_tgtLedDirSet(const char* strDir)
{
    const char* strBase = (strDir != nullptr) ? strDir : OXEL_TGT_LED_ACT_DIR;
    char buf[256];
    std::snprintf(buf, sizeof(buf), "%s/brightness", strBase);
    pathCopy(mPathBrightness, buf);
    std::snprintf(buf, sizeof(buf), "%s/trigger", strBase);
    pathCopy(mPathTrigger, buf);
}

// Hands out the buffer itself, not a copy: a later oxel_tgtLedDirSet changes the text behind the
// pointer.
const char* oxel_tgtLedBrightnessPath(void)
{
    return mPathBrightness;
}

void oxel_targetSetLeds(uint32_t leds)
{
    char path[256];
    {
        // Copied under the lock and used after it, so slow file access does not hold up a path
        // change.
        std::lock_guard<std::mutex> guard(mMtxPath);
        std::memcpy(path, mPathBrightness, sizeof(path));
    }
    // Only bit 0 reaches the LED: 0x3 writes '1', 0x2 writes '0'.
    const char text[2] = {((leds & OXEL_TGT_LED_ACT_BIT) != 0) ? OXEL_TGT_LED_ON : OXEL_TGT_LED_OFF, '\0'};
    (void)writeText(path, text);
}

void oxel_targetClearLeds(uint32_t leds)
{
    // Only the given bits go off; the others keep their state.
    oxel_targetSetLeds(oxel_targetGetLeds() & ~leds);
}

// Asks the file rather than remembering the last mask. Only its first character counts, and a file
// that cannot be read is reported as off.
uint32_t oxel_targetGetLeds(void)
{
    char path[256];
    {
        std::lock_guard<std::mutex> guard(mMtxPath);
        std::memcpy(path, mPathBrightness, sizeof(path));
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        oxel_logErr("could not open LED file: %s", path);
        return 0;
    }
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    close(fd);
    if (n != 1) {
        oxel_logErr("failed to read LED file: %s", path);
        return 0;
    }
    if (c == OXEL_TGT_LED_ON) {
        return OXEL_TGT_LED_ACT_BIT;
    }
    if (c != OXEL_TGT_LED_OFF) {
        oxel_logErr("invalid value from LED file %s: '%c' (0x%02x)", path, c, static_cast<unsigned>(c) & 0xffu);
    }
    return 0;
}

// The trigger is written first: while one is active, the kernel drives the brightness itself and
// could undo the 0. Both results are dropped, so the start-up goes on without this LED.
OXEL_STATUS_T oxel_tgtBoardRpi2Init(void)
{
    char trig[256];
    char brig[256];
    {
        std::lock_guard<std::mutex> guard(mMtxPath);
        std::memcpy(trig, mPathTrigger, sizeof(trig));
        std::memcpy(brig, mPathBrightness, sizeof(brig));
    }
    // Written directly: no shell between the device and its LED.
    (void)writeText(trig, "none\n");
    (void)writeText(brig, "0\n");
    return OXEL_OK;
}
