// Binary log manager: compact records (message id, time, line, function
// name, up to two typed parameters) kept in one ring read by several readers.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"
#include "oxel_log.h"

constexpr uint32_t OXEL_LM_BUFFER_SIZE = 5120;

OXEL_STATUS_T oxel_lmInitPre(void);
OXEL_STATUS_T oxel_lmInit(void);
OXEL_STATUS_T oxel_lmShutdown(void);
void oxel_lmLoop(void);

void oxel_lmLogInternal(uint32_t logId, uint16_t param1Length, uint16_t param2Length, uint16_t lineNumber,
                        const char* strNameFunc);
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

// Begin a catalogue message; only the id and the two lengths reach the record,
// the other arguments document the catalogue row. Parameters and the finish
// call act only on a message that this thread has open, so a message filtered
// out here leaves them without effect.
#define oxel_lmLog(modId, logId, textId, p1len, p2len, severity, text)                                 \
    do {                                                                                               \
        if (oxel_logModuleIsEnabled(OXEL_ID) == OXEL_TRUE) {                                           \
            oxel_lmLogInternal((logId), (p1len), (p2len), static_cast<uint16_t>(__LINE__), __func__);  \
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
