/*
 * Tests the log read-out as a client drives it, through the configuration variables of module
 * OXEL_ID_LM. Each test first brings the system up in stages, then works on the live variables. A
 * write to the count variable fetches the next piece of a stored record into the read buffer
 * variable and replaces the written command with the number of bytes delivered. The pieces are
 * compared with the same record taken straight from the ring by a second reader.
 */
#include "oxel_includes.h"
#include "oxel_cm.h"
#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "oxel_test_support.h"
#include "../protos/lm_emit/oxel_lm_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Start-up as oxel_init runs it, up to the stage that sets up the emitter.
void startUp()
{
    ASSERT_EQ(oxel_lockInitPre(), OXEL_OK);
    ASSERT_EQ(oxel_logInitPre(), OXEL_OK);
    ASSERT_EQ(oxel_lmInitPre(), OXEL_OK);
    ASSERT_EQ(oxel_lmEmitInitPre(), OXEL_OK);
    LmCapture::reg();
    ASSERT_EQ(oxel_cmInitPre(), OXEL_OK);
    ASSERT_EQ(oxel_queuePoolInitPre(), OXEL_OK);
    // Stages run in ascending order with the bound included, so the queue stage is processed too.
    for (uint32_t s = 1; s <= OXEL_STAGE_QUEUE; s++) {
        ASSERT_EQ(oxel_mainStageProcess(OXEL_STAGE_INIT, static_cast<OXEL_STAGES_T>(s)), OXEL_OK) << s;
    }
}

// The ASSERT macros need a void function, so a failed lookup is only recorded here and the caller
// runs on.
OXEL_CM_VAR_T* var(uint32_t varId)
{
    OXEL_CM_VAR_T* pVar = nullptr;
    EXPECT_EQ(oxel_cmGetVarById(OXEL_ID_LM, varId, &pVar), OXEL_OK) << varId;
    return pVar;
}

TEST(OxelLmCm, StartUpAddsModule35AndRequestsBuffers)
{
    startUp();
    struct Case {
        uint32_t varId;
        uint32_t type;
        uint32_t size;
        uint32_t curSize;
    };
    const Case cases[] = {
        {LM_CM_VAR_VERSION, OXEL_CM_UINT8, 1, 0},
        {LM_CM_VAR_READBUFFER, OXEL_CM_GENERIC, 128, 128},
        {LM_CM_VAR_CNT, OXEL_CM_UINT16, 2, 2},
        {LM_CM_VAR_EXLOG_READBUFFER, OXEL_CM_GENERIC, 128, 128},
        {LM_CM_VAR_EXLOG_CNT, OXEL_CM_UINT16, 2, 2},
        {LM_CM_VAR_EXLOG_SIZE, OXEL_CM_UINT32, 4, 4},
        {LM_CM_VAR_EXLOG_USAGE, OXEL_CM_UINT8, 1, 1},
        {LM_CM_VAR_EXLOG_ERASE, OXEL_CM_UINT8, 1, 1},
    };
    for (const Case& c : cases) {
        OXEL_CM_VAR_T* pVar = var(c.varId);
        ASSERT_NE(pVar, nullptr);
        EXPECT_EQ(pVar->type, c.type) << c.varId;
        EXPECT_EQ(pVar->totalSize, c.size) << c.varId;
        EXPECT_EQ(pVar->curSize, c.curSize) << c.varId;
    }
    // The exception log does not exist here.
    const uint16_t v = 1;
    EXPECT_EQ(oxel_cmSetVarValue(OXEL_ID_LM, LM_CM_VAR_EXLOG_CNT, &v, 2, OXEL_FALSE, nullptr), OXEL_ERR_UNSUPPORTED);
    EXPECT_EQ(oxel_cmSetVarValue(OXEL_ID_LM, LM_CM_VAR_EXLOG_ERASE, &v, 1, OXEL_FALSE, nullptr), OXEL_ERR_UNSUPPORTED);
    // One buffer for the read-out, two for the emitter, all MTU-sized.
    const OXEL_QUEUE_T* pPool = oxel_queuePoolQueueGet(OXEL_QUEUE_POOL_BIG);
    ASSERT_NE(pPool, nullptr);
    EXPECT_EQ(pPool->cnt, 3u);
    // Walks the buffers now in the pool.
    for (const OXEL_BUFFER_T* p = pPool->pBufList; p != nullptr; p = p->pNext) {
        EXPECT_EQ(p->bufSize, oxel_miEthMtuGet());
    }
}

// A client's loop: write 0xFFFF, read the count and the buffer.
uint16_t readNext(std::vector<uint8_t>* pOut)
{
    const uint16_t cmd = LM_READ_NEXT;
    EXPECT_EQ(oxel_cmSetVarValue(OXEL_ID_LM, LM_CM_VAR_CNT, &cmd, sizeof(cmd), OXEL_FALSE, nullptr), OXEL_OK);
    uint16_t cnt = 0;
    OXEL_CM_GETVAR_UINT16(var(LM_CM_VAR_CNT), cnt);
    OXEL_CM_VAR_T* pBuf = var(LM_CM_VAR_READBUFFER);
    EXPECT_EQ(pBuf->curSize, cnt);
    if (pOut != nullptr) {
        // Only the first cnt bytes belong to this piece.
        pOut->insert(pOut->end(), oxel_cmVarData(pBuf), oxel_cmVarData(pBuf) + cnt);
    }
    return cnt;
}

// The function's own name is stored in the record, so renaming it changes the record length the
// test below expects.
void big(uint16_t len)
{
    const std::vector<uint8_t> data(len, 0x5a);
    oxel_lmLog(OXEL_ID_LM, 18, 18, len, 0, OXEL_LOG_SEV_INFO, "$1");
    oxel_lmLogParamGENERIC(data.data());
    oxel_lmLogFinish();
}

TEST(OxelLmCm, ReadOutThroughTheVariables)
{
    startUp();
    // What start-up logged comes first.
    uint32_t startUpPieces = 0;
    // Drained first, so that the next piece read belongs to the record logged below.
    while (readNext(nullptr) != 0) {
        startUpPieces++;
    }
    EXPECT_GT(startUpPieces, 0u);
    // Down from three: the read-out holds on to its buffer even after it has reported the end.
    EXPECT_EQ(oxel_queuePoolQueueGet(OXEL_QUEUE_POOL_BIG)->cnt, 2u);

    big(185);  // 14 + 3 + 2 + 185 = 204 bytes, padded: 204
    OXEL_LM_READER_T* pCheck = nullptr;
    ASSERT_EQ(oxel_lmReaderReg(&pCheck, nullptr), OXEL_OK);
    ASSERT_EQ(oxel_lmReaderPosSet(pCheck, 0), OXEL_OK);
    std::vector<uint8_t> stored(OXEL_LM_BUFFER_SIZE);
    uint16_t len = 0;
    // The log id is the first four bytes of a record. The loop stops with the wanted record in
    // stored and its length in len.
    while (oxel_lmBufferMsgGet(pCheck, stored.data(), static_cast<uint16_t>(stored.size()), &len) == OXEL_OK &&
           OXEL_get_le32_ua(stored.data()) != 18) {
    }
    stored.resize(len);
    ASSERT_EQ(len, 204);

    std::vector<uint8_t> got;
    // Cleared so that the modified flag seen after the next read can only come from that read.
    var(LM_CM_VAR_READBUFFER)->flags = 0;
    EXPECT_EQ(readNext(&got), 128);
    EXPECT_NE(var(LM_CM_VAR_READBUFFER)->flags & OXEL_CM_FLAGS_MODIFIED, 0u);
    EXPECT_EQ(readNext(&got), 76);
    EXPECT_EQ(readNext(&got), 0);
    EXPECT_EQ(got, stored);

    // Any other value does nothing; 0 starts again at the oldest message.
    const uint16_t other = 5;
    ASSERT_EQ(oxel_cmSetVarValue(OXEL_ID_LM, LM_CM_VAR_CNT, &other, 2, OXEL_FALSE, nullptr), OXEL_OK);
    EXPECT_EQ(readNext(nullptr), 0);
    const uint16_t restart = LM_READ_RESTART;
    ASSERT_EQ(oxel_cmSetVarValue(OXEL_ID_LM, LM_CM_VAR_CNT, &restart, 2, OXEL_FALSE, nullptr), OXEL_OK);
    uint32_t again = 0;
    while (readNext(nullptr) != 0) {
        again++;
    }
    // The 204-byte record adds two pieces, 128 and 76.
    EXPECT_EQ(again, startUpPieces + 2);
}

TEST(OxelLmCm, SmallCountVariableHalts)
{
    startUp();
    OXEL_CM_VAR_T* pCnt = var(LM_CM_VAR_CNT);
    pCnt->totalSize = 1;
    // The halt ends the process, so the call runs in a child whose exit code and error output are
    // matched.
    EXPECT_EXIT((void)LM_onLogAccess(OXEL_ID_LM, LM_CM_VAR_CNT, pCnt), testing::ExitedWithCode(OXEL_TEST_HALT_EXIT),
                OXEL_TEST_HALT_TEXT);
}

} // namespace
