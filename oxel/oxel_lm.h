// Binary log manager: compact records (message id, time, line, function
// name, up to two typed parameters) kept in one ring read by several readers.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"
#include "oxel_log.h"

constexpr uint32_t OXEL_LM_BUFFER_SIZE = 5120;
constexpr OXEL_TIMESTAMP_T OXEL_LM_LOOP_TIMEOUT = 1000;

constexpr uint8_t OXEL_LM_FLAG_PAD = 0x01;
constexpr uint8_t OXEL_LM_FLAG_EXT = 0x02;

// Head of a stored record; the function name, the parameters and the pad
// byte follow. Host byte order.
struct __attribute__((packed)) OXEL_LM_LOG_ENTRY_T {
    uint32_t logId;
    uint32_t timestamp;
    uint16_t paramsLength;
    uint16_t lineNumber;
    uint8_t nameLength;
    uint8_t flags;
};
static_assert(sizeof(OXEL_LM_LOG_ENTRY_T) == 14);

struct OXEL_LM_READER_T;
// Runs on the writing thread with the reader lock held: it may only note
// that data is available (no logging, no waiting).
using OXEL_LM_READER_CB = OXEL_STATUS_T (*)(OXEL_LM_READER_T* pHdlReader);

// All fields are guarded by the log manager's reader lock.
struct OXEL_LM_READER_T {
    OXEL_LM_READER_T* pNext;
    OXEL_LM_READER_CB fnctCb;
    uint16_t readPointer;
    uint16_t cntReaders;
};

OXEL_STATUS_T oxel_lmInitPre(void);
OXEL_STATUS_T oxel_lmInit(void);
OXEL_STATUS_T oxel_lmInitPost(void);
OXEL_STATUS_T oxel_lmShutdown(void);
OXEL_BOOL_T oxel_lmIsInitDone(void);
void oxel_lmLoop(void);

// Writing.
void oxel_lmLogInternal(uint32_t logId, uint16_t param1Length, uint16_t param2Length, uint16_t lineNumber,
                        const char* strNameFunc);
void oxel_lmLogSkipped(uint16_t param1Length, uint16_t param2Length);
void oxel_lmLogParamINT8Impl(int8_t v);
void oxel_lmLogParamUINT8Impl(uint8_t v);
void oxel_lmLogParamINT16Impl(int16_t v);
void oxel_lmLogParamUINT16Impl(uint16_t v);
void oxel_lmLogParamINT32Impl(int32_t v);
void oxel_lmLogParamUINT32Impl(uint32_t v);
void oxel_lmLogParamIPV4Impl(uint32_t v);
void oxel_lmLogParamMACImpl(const uint8_t* pMac);
void oxel_lmLogParamPTRImpl(const void* p);
void oxel_lmLogParamPTRDIFFImpl(int64_t v);
void oxel_lmLogParamBOOLEANImpl(uint8_t v);
void oxel_lmLogParamSTRING0Impl(const char* str);
void oxel_lmLogParamGENERICImpl(const void* p);
void oxel_lmLogParamINT64Impl(int64_t v);
void oxel_lmLogParamUINT64Impl(uint64_t v);
void oxel_lmLogParamFLOATImpl(float v);
void oxel_lmLogPad(void);
void oxel_lmLogFinishInternal(void);
void oxel_lmLogLegacy(uint8_t level, const char* strLog, uint32_t len);
OXEL_STATUS_T oxel_lmBufferMsgPut(const void* pBuffer, uint16_t msgLen, uint16_t msgLenToWrite,
                                  OXEL_BOOL_T flgLockKeep);

// Reading.
OXEL_STATUS_T oxel_lmReaderReg(OXEL_LM_READER_T** ppHdlReader, OXEL_LM_READER_CB fnctCb);
OXEL_STATUS_T oxel_lmReaderReset(OXEL_LM_READER_T* pHdlReader);
OXEL_STATUS_T oxel_lmReaderPosGet(OXEL_LM_READER_T* pHdlReader, uint16_t* pReadPointer);
OXEL_STATUS_T oxel_lmReaderPosSet(OXEL_LM_READER_T* pHdlReader, uint16_t readPointer);
OXEL_STATUS_T oxel_lmBufferMsgGet(OXEL_LM_READER_T* pReader, void* pBuffer, uint16_t bufferSize,
                                  uint16_t* pMsgLen);
OXEL_STATUS_T oxel_lmBufferMsgPeek(OXEL_LM_READER_T* pReader, uint16_t* pMsgSize);
// Moves the reader past the record at its position only when that record is
// longer than bufferSize (OXEL_ERR_WRONG_STATE when it fits): peek and move in
// one step, so a record dropped meanwhile cannot send the reader into stale bytes.
OXEL_STATUS_T oxel_lmBufferMsgSkip(OXEL_LM_READER_T* pReader, uint16_t bufferSize, uint16_t* pMsgLen);
OXEL_STATUS_T oxel_lmBufferGet(OXEL_LM_READER_T* pHdlReader, void* pBuffer, uint16_t bufferSize,
                               uint16_t* pCopied = nullptr);
OXEL_STATUS_T oxel_lmBufferTailNotReached(OXEL_LM_READER_T* pReader);
OXEL_STATUS_T oxel_lmBufferHead(uint16_t* pBufferHead);
// On a record as oxel_lmBufferMsgGet delivered it (its lengths already checked).
OXEL_STATUS_T oxel_lmMsgParamLengths(const uint8_t* pLmEntry, const uint8_t** ppP1Len, const uint8_t** ppP1Value,
                                     const uint8_t** ppP2Len, const uint8_t** ppP2Value);
OXEL_STATUS_T oxel_lmMsgLength(const uint8_t* pLmEntry, uint16_t* pLen);
void oxel_lmReadersInform(void);

// Configuration module 35 (oxel/cm/oxel_cm_vars_lm.cpp).
struct OXEL_CM_VAR_T;
enum OXEL_LM_CM_VAR_ID_T : uint32_t { LM_CM_VAR_VERSION = 0 };
enum OXEL_LM_CM_VIRT_ID_T : uint32_t {
    LM_CM_VAR_READBUFFER = 1000,
    LM_CM_VAR_CNT = 1001,
    LM_CM_VAR_EXLOG_READBUFFER = 1002,
    LM_CM_VAR_EXLOG_CNT = 1003,
    LM_CM_VAR_EXLOG_SIZE = 1004,
    LM_CM_VAR_EXLOG_USAGE = 1005,
    LM_CM_VAR_EXLOG_ERASE = 1006,
};
constexpr uint32_t LM_CM_READBUFFER_SIZE = 128;
OXEL_STATUS_T oxel_lmRegCmVars(void);
OXEL_STATUS_T oxel_lmCmModReg(void);
OXEL_STATUS_T oxel_lmCmModAdd(void);
// Writing 0xFFFF to LM_CM_VAR_CNT delivers the next piece of the log into
// LM_CM_VAR_READBUFFER and its size into LM_CM_VAR_CNT (0: nothing left);
// writing 0 starts again at the oldest message.
OXEL_STATUS_T LM_onLogAccess(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar);
OXEL_STATUS_T LM_exLogAccess(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar);
OXEL_STATUS_T LM_exLogErase(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar);

// Read-out through the configuration variables (LM_onLogAccess): the value
// written to the count variable.
constexpr uint16_t LM_READ_RESTART = 0;
constexpr uint16_t LM_READ_NEXT = 0xFFFF;
OXEL_LM_READER_T* oxel_lmCmReaderGet(void);
// One write of the count variable: LM_READ_RESTART moves the read-out back to
// the oldest message; LM_READ_NEXT copies the next piece (at most destSize
// bytes) of the message kept in pKeep, reading the next message into it when
// the last one is done; *pCnt is 0 when nothing is left. Any other value
// does nothing. Runs under the configuration-variable lock.
OXEL_STATUS_T oxel_lmReadPiece(uint16_t cmd, uint8_t* pKeep, uint16_t keepSize, uint8_t* pDest,
                               uint16_t destSize, uint16_t* pCnt);

// Begin a catalogue message; only the id and the two lengths reach the record,
// the other arguments document the catalogue row. Parameters and the finish
// call act only on a message that this thread has open, so a message filtered
// out here leaves them without effect.
#define oxel_lmLog(modId, logId, textId, p1len, p2len, severity, text)                                 \
    do {                                                                                               \
        if (oxel_logModuleIsEnabled(OXEL_ID) == OXEL_TRUE) {                                           \
            oxel_lmLogInternal((logId), (p1len), (p2len), static_cast<uint16_t>(__LINE__), __func__);  \
        } else {                                                                                       \
            oxel_lmLogSkipped((p1len), (p2len));                                                       \
        }                                                                                              \
    } while (0)
#define oxel_lmLogParamINT8(v) oxel_lmLogParamINT8Impl(v)
#define oxel_lmLogParamUINT8(v) oxel_lmLogParamUINT8Impl(v)
#define oxel_lmLogParamINT16(v) oxel_lmLogParamINT16Impl(v)
#define oxel_lmLogParamUINT16(v) oxel_lmLogParamUINT16Impl(v)
#define oxel_lmLogParamINT32(v) oxel_lmLogParamINT32Impl(v)
#define oxel_lmLogParamUINT32(v) oxel_lmLogParamUINT32Impl(v)
#define oxel_lmLogParamIPV4(v) oxel_lmLogParamIPV4Impl(v)
#define oxel_lmLogParamMAC(v) oxel_lmLogParamMACImpl(v)
#define oxel_lmLogParamPTR(v) oxel_lmLogParamPTRImpl(v)
#define oxel_lmLogParamPTRDIFF(v) oxel_lmLogParamPTRDIFFImpl(v)
#define oxel_lmLogParamBOOLEAN(v) oxel_lmLogParamBOOLEANImpl(v)
#define oxel_lmLogParamSTRING0(v) oxel_lmLogParamSTRING0Impl(v)
#define oxel_lmLogParamGENERIC(v) oxel_lmLogParamGENERICImpl(v)
#define oxel_lmLogParamINT64(v) oxel_lmLogParamINT64Impl(v)
#define oxel_lmLogParamUINT64(v) oxel_lmLogParamUINT64Impl(v)
#define oxel_lmLogParamFLOAT(v) oxel_lmLogParamFLOATImpl(v)
#define oxel_lmLogFinish()                                                                             \
    do {                                                                                               \
        oxel_lmLogPad();                                                                               \
        oxel_lmLogFinishInternal();                                                                    \
    } while (0)

// Catalogue severities.
constexpr uint8_t OXEL_LOG_SEV_DEBUG = 1;
constexpr uint8_t OXEL_LOG_SEV_INFO = 2;
constexpr uint8_t OXEL_LOG_SEV_WARNING = 4;
constexpr uint8_t OXEL_LOG_SEV_ERROR = 8;
constexpr uint8_t OXEL_LOG_SEV_EXCEPTION = 16;
