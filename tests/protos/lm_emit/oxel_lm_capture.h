// Test emitter that records what the log emitter renders, line by line and
// piece by piece, plus helpers that bring up logging without the rest of the
// framework.
#pragma once

#include "oxel_includes.h"
#include "oxel_cm.h"
#include "oxel_lm_emit.h"
#include "oxel_queue.h"

#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

struct LmCaptured {
    std::string line;
    std::vector<std::string> pieces;
    uint32_t logId;  // 0 for a line without a record (the too-large notice)
};

class LmCapture {
public:
    static OXEL_STATUS_T start(OXEL_LM_EMIT_EMITTER_T* pEmit)
    {
        uint32_t id = 0;
        if (pEmit->pLogRaw != nullptr) {
            std::memcpy(&id, pEmit->pLogRaw, sizeof(id));
        }
        cur().logId = id;
        return OXEL_OK;
    }
    static OXEL_STATUS_T data(OXEL_LM_EMIT_EMITTER_T*, const char* strData, uint32_t len)
    {
        cur().line.append(strData, len);
        cur().pieces.emplace_back(strData, len);
        return OXEL_OK;
    }
    static OXEL_STATUS_T end(OXEL_LM_EMIT_EMITTER_T*)
    {
        std::lock_guard<std::mutex> guard(mtx());
        done().push_back(cur());
        cur() = LmCaptured{};
        return OXEL_OK;
    }
    static std::vector<LmCaptured> take()
    {
        std::lock_guard<std::mutex> guard(mtx());
        std::vector<LmCaptured> v;
        v.swap(done());
        return v;
    }
    static std::vector<std::string> takeLines()
    {
        std::vector<std::string> lines;
        for (const LmCaptured& c : take()) {
            lines.push_back(c.line);
        }
        return lines;
    }
    static OXEL_LM_EMIT_EMITTER_T* reg()
    {
        OXEL_LM_EMIT_EMITTER_T* pEmit = nullptr;
        EXPECT_EQ(oxel_lmEmitEmitterReg(&pEmit, nullptr, start, data, end, nullptr, nullptr), OXEL_OK);
        return pEmit;
    }

private:
    // Only the one emitting thread touches the line being built.
    static LmCaptured& cur()
    {
        static LmCaptured c;
        return c;
    }
    static std::vector<LmCaptured>& done()
    {
        static std::vector<LmCaptured> v;
        return v;
    }
    static std::mutex& mtx()
    {
        static std::mutex m;
        return m;
    }
};

// Locks, text logging and the log manager, as stages 9 and 10 set them up.
inline void lmTestLogInit()
{
    ASSERT_EQ(oxel_lockInit(), OXEL_OK);
    ASSERT_EQ(oxel_logInit(), OXEL_OK);
    ASSERT_EQ(oxel_lmInit(), OXEL_OK);
}

// Configuration variables and buffer pools (stages 9 to 22), which the
// emitter's stage-23 set-up needs for its pool buffers.
inline void lmTestPoolsInit()
{
    ASSERT_EQ(oxel_cmInitPre(), OXEL_OK);
    ASSERT_EQ(oxel_queuePoolInitPre(), OXEL_OK);
    for (uint32_t s = OXEL_STAGE_LOCK; s <= OXEL_STAGE_QUEUE_PRE; s++) {
        ASSERT_EQ(oxel_mainStageProcess(OXEL_STAGE_INIT, static_cast<OXEL_STAGES_T>(s)), OXEL_OK) << s;
    }
}

// Everything stored so far, rendered.
inline std::vector<std::string> lmTestDrain()
{
    EXPECT_EQ(oxel_lmEmitLogDump(), OXEL_OK);
    return LmCapture::takeLines();
}

// The same plus the emitter with the capture emitter, as after stage 23;
// what start-up logged is already printed.
inline void lmTestEmitInit()
{
    lmTestLogInit();
    lmTestPoolsInit();
    ASSERT_EQ(oxel_lmEmitInitPre(), OXEL_OK);
    LmCapture::reg();
    ASSERT_EQ(oxel_lmEmitInitPost(), OXEL_OK);
    (void)lmTestDrain();
}

// One rendered message: its id, severity letter and the text behind the
// "[X|function:line] " prefix.
struct LmMessage {
    uint32_t logId;
    char severity;
    std::string text;
    bool operator==(const LmMessage&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const LmMessage& m)
{
    return os << m.logId << " " << m.severity << " \"" << m.text << "\"";
}

// Everything stored so far, rendered, as messages.
inline std::vector<LmMessage> lmTestMessages()
{
    EXPECT_EQ(oxel_lmEmitLogDump(), OXEL_OK);
    std::vector<LmMessage> v;
    for (const LmCaptured& c : LmCapture::take()) {
        const size_t end = c.line.find("] ");
        v.push_back({c.logId, c.line.size() > 1 ? c.line[1] : '?',
                     end == std::string::npos ? c.line : c.line.substr(end + 2)});
    }
    return v;
}
