// Turns numeric ids and raw values into text for log lines. LOG_resKeyVal picks a table by type,
// searches it for the key and formats the name it finds, or falls back to resIdNotFound. Those two
// share one text buffer, while the IPv4 and MAC converters each have their own, so one log line
// can hold a key, an IP and a MAC, but not two of the same kind. The remaining converters return
// string literals or the caller's own pointer and touch no buffer.
#define OXEL_ID OXEL_ID_APPL
#include "pn_includes.h"

#include "pn_log.h"

#include <cstdio>
#include <span>

namespace {

// A row with a null converter resolves to its bare name, whatever val holds.
constexpr LOG_MAP_ID_T mapAppCallback[] = {
    {IOD_CB_END_OF_PARAM, "IOD_CB_END_OF_PARAM", nullptr},
    {IOD_CB_END_OF_PARAM_PLUG, "IOD_CB_END_OF_PARAM_PLUG", nullptr},
    {IOD_CB_NEW_AR, "IOD_CB_NEW_AR", nullptr},
    {IOD_CB_RELEASE_AR, "IOD_CB_RELEASE_AR", nullptr},
    {IOD_CB_READ_RECORD, "IOD_CB_READ_RECORD", nullptr},
    {IOD_CB_WRITE_RECORD, "IOD_CB_WRITE_RECORD", nullptr},
    {IOD_CB_ALARM_NOTIFY, "IOD_CB_ALARM_NOTIFY", nullptr},
    {IOD_CB_ALARM_NOTIFY_ACK, "IOD_CB_ALARM_NOTIFY_ACK", nullptr},
    {IOD_CB_ALARM_ACK_TIMEOUT, "IOD_CB_ALARM_ACK_TIMEOUT", nullptr},
    {IOD_CB_NEW_IO_CR, "IOD_CB_NEW_IO_CR", nullptr},
    {IOD_CB_NEW_IO_DATA, "IOD_CB_NEW_IO_DATA", nullptr},
    {IOD_CB_NEW_IO_DATA_OBJ, "IOD_CB_NEW_IO_DATA_OBJ", nullptr},
    {IOD_CB_IO_DATA_TIMEOUT, "IOD_CB_IO_DATA_TIMEOUT", nullptr},
    {IOD_CB_BLINK, "IOD_CB_BLINK", nullptr},
    {IOD_CB_FACTORY_RESET, "IOD_CB_FACTORY_RESET", nullptr},
    {IOD_CB_EXP_SUBMOD, "IOD_CB_EXP_SUBMOD", nullptr},
    {IOD_CB_APPL_READY, "IOD_CB_APPL_READY", nullptr},
    {IOD_CB_PLUG_READY, "IOD_CB_PLUG_READY", nullptr},
    {IOD_CB_FRAME_TRANSMIT, "IOD_CB_FRAME_TRANSMIT", nullptr},
    {IOD_CB_CONNECT_REQUEST, "IOD_CB_CONNECT_REQUEST", nullptr},
    {IOD_CB_CONNECT_FINISH, "IOD_CB_CONNECT_FINISH", nullptr},
    {IOD_CB_CONNECT_REQUEST_EXP_START, "IOD_CB_CONNECT_REQUEST_EXP_START", nullptr},
};

constexpr LOG_MAP_ID_T mapMemQueues[] = {
    {0, "MM_QID_SMALL", nullptr},
    {1, "MM_QID_NET", nullptr},
};

constexpr LOG_MAP_ID_T mapUsageTypes[] = {
    {OXEL_ID_PNIO_CRT_EP, "PN_USAGE_CRT_EP", nullptr},
    {OXEL_ID_PNIO_RPC_LOCK, "PN_USAGE_RPC_LOCK", nullptr},
};

std::span<const LOG_MAP_ID_T> mapGet(LOG_resType type)
{
    switch (type) {
    case PN_LOG_RES_TYPE_APP_CALLBACK:
        return mapAppCallback;
    case PN_LOG_RES_TYPE_MEM_QUEUES:
        return mapMemQueues;
    case PN_LOG_RES_TYPE_USAGE_TYPES:
        return mapUsageTypes;
    }
    // An unlisted type yields an empty span, so the search loop in LOG_resKeyVal runs zero times
    // and the key is reported as not found.
    return {};
}

// Per thread: the resolvers are called from every thread that logs.
thread_local char tResString[PN_LOG_RES_STRING_LEN];
thread_local char tIpStr[16];
thread_local char tMacStr[18];

} // namespace

const char* LOG_resKeyVal(PN_INSTANCE_T* pPnio, LOG_resType type, uint32_t keyId, void* val)
{
    for (const LOG_MAP_ID_T& row : mapGet(type)) {
        if (row.id != keyId) {
            continue;
        }
        const int len = snprintf(tResString, sizeof(tResString), "%s", row.name);
        if (len > 0 && val != nullptr && row.conv != nullptr) {
            // snprintf returns the length the full name needs, not what it stored. A name of 300
            // characters is cut to 254, so used becomes 254 and the second call has one byte left,
            // just for the terminator.
            const size_t used = static_cast<size_t>(len) < sizeof(tResString) ? static_cast<size_t>(len)
                                                                             : sizeof(tResString) - 1;
            snprintf(tResString + used, sizeof(tResString) - used, " [%s]", row.conv(val));
        }
        return tResString;
    }
    return resIdNotFound(pPnio, keyId);
}

const char* resIdNotFound(PN_INSTANCE_T*, uint32_t id)
{
    snprintf(tResString, sizeof(tResString), "[ID 0x%x not found]", static_cast<unsigned>(id));
    return tResString;
}

// Reads the first character, so str must not be null. The result may be str itself and lives only
// as long as the caller's string.
const char* LOG_convStr(const char* str)
{
    return (str[0] == '\0') ? "<empty>" : str;
}

const char* LOG_convIPv4(const uint32_t* pIp)
{
    const uint32_t ip = *pIp;
    snprintf(tIpStr, sizeof(tIpStr), "%u.%u.%u.%u", (ip >> 24) & 0xFFu, (ip >> 16) & 0xFFu, (ip >> 8) & 0xFFu,
             ip & 0xFFu);
    return tIpStr;
}

const char* LOG_convMAC(const uint8_t* pMac)
{
    snprintf(tMacStr, sizeof(tMacStr), "%02hhx:%02hhx:%02hhx:%02hhx:%02hhx:%02hhx", pMac[0], pMac[1], pMac[2],
             pMac[3], pMac[4], pMac[5]);
    return tMacStr;
}

const char* LOG_convDataDir(DATA_DIR_T dir)
{
    // Indexed by the numeric value, so the order must match the enum; 4 and above give "unknown".
    static constexpr const char* names[] = {"none", "input", "output", "in/out"};
    return (dir < ARRAY_ELEMENTS(names)) ? names[dir] : "unknown";
}

const char* LOG_convSlotState(SLOT_STATE_T state)
{
    static constexpr const char* names[] = {"empty", "wrong", "proper", "compat", "good"};
    return (state < ARRAY_ELEMENTS(names)) ? names[state] : "unknown";
}

const char* LOG_convSubslotState(SUBSLOT_STATE_T state)
{
    // Runs from good to empty, the reverse of the slot names: 0 is "good" here but "empty" there.
    static constexpr const char* names[] = {"good", "compat", "wrong", "empty"};
    return (state < ARRAY_ELEMENTS(names)) ? names[state] : "unknown";
}

const char* LOG_convIoCrType(IO_CR_TYPE_T type)
{
    static constexpr const char* names[] = {"none", "input", "output"};
    return (type < ARRAY_ELEMENTS(names)) ? names[type] : "unknown";
}
