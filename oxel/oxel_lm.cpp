#define OXEL_ID OXEL_ID_LM
#include "oxel_includes.h"

#include <cstdio>

// Stand-in until the log manager is built: text lines are printed at once,
// binary messages as their id, and nothing is kept.

OXEL_STATUS_T oxel_lmInitPre(void)
{
    return OXEL_OK;
}
OXEL_STATUS_T oxel_lmInit(void)
{
    return OXEL_OK;
}
OXEL_STATUS_T oxel_lmShutdown(void)
{
    return OXEL_OK;
}
void oxel_lmLoop(void) {}

void oxel_lmLogInternal(uint32_t logId, uint16_t, uint16_t, uint16_t lineNumber, const char* strNameFunc)
{
    std::printf("[msg %u|%s:%u]\n", logId, strNameFunc != nullptr ? strNameFunc : "", lineNumber);
}
void oxel_lmLogParamINT8Impl(int8_t) {}
void oxel_lmLogParamUINT8Impl(uint8_t) {}
void oxel_lmLogParamINT16Impl(int16_t) {}
void oxel_lmLogParamUINT16Impl(uint16_t) {}
void oxel_lmLogParamINT32Impl(int32_t) {}
void oxel_lmLogParamUINT32Impl(uint32_t) {}
void oxel_lmLogParamIPV4Impl(uint32_t) {}
void oxel_lmLogParamMACImpl(const uint8_t*) {}
void oxel_lmLogParamPTRImpl(const void*) {}
void oxel_lmLogParamPTRDIFFImpl(int64_t) {}
void oxel_lmLogParamBOOLEANImpl(uint8_t) {}
void oxel_lmLogParamSTRING0Impl(const char*) {}
void oxel_lmLogParamGENERICImpl(const void*) {}
void oxel_lmLogParamINT64Impl(int64_t) {}
void oxel_lmLogParamUINT64Impl(uint64_t) {}
void oxel_lmLogParamFLOATImpl(float) {}
void oxel_lmLogPad(void) {}
void oxel_lmLogFinishInternal(void) {}

void oxel_lmLogLegacy(uint8_t, const char* strLog, uint32_t len)
{
    std::printf("%.*s\n", static_cast<int>(len), strLog);
}
