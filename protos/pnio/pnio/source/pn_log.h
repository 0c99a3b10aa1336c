// Log resolvers: ids and values as texts for log lines. Every text buffer
// is per thread, so a text stays valid until the same thread resolves the
// next one, whichever thread logs at the same time.
#pragma once

#include "oxel_types.h"
#include "pn_dev.h"
#include "pn_iocr.h"

struct PN_INSTANCE_T;

enum LOG_resType : uint32_t {
    PN_LOG_RES_TYPE_APP_CALLBACK = 0,
    PN_LOG_RES_TYPE_MEM_QUEUES = 1,
    PN_LOG_RES_TYPE_USAGE_TYPES = 2,
};

using LOG_CONV_FUNC_T = const char* (*)(const void* pVal);

struct LOG_MAP_ID_T {
    uint32_t id;
    const char* name;
    LOG_CONV_FUNC_T conv;
};

// Part `logRes` of the instance: the key resolver's buffer is per thread
// instead (see above), so nothing is kept here.
struct PN_INSTANCE_LOG_RESOLV_T {
};

constexpr unsigned PN_LOG_RES_STRING_LEN = 255;

const char* LOG_resKeyVal(PN_INSTANCE_T* pPnio, LOG_resType type, uint32_t keyId, void* val);
const char* resIdNotFound(PN_INSTANCE_T* pPnio, uint32_t id);
const char* LOG_convStr(const char* str);
const char* LOG_convIPv4(const uint32_t* pIp);
const char* LOG_convMAC(const uint8_t* pMac);
const char* LOG_convDataDir(DATA_DIR_T dir);
const char* LOG_convSlotState(SLOT_STATE_T state);
const char* LOG_convSubslotState(SUBSLOT_STATE_T state);
const char* LOG_convIoCrType(IO_CR_TYPE_T type);
