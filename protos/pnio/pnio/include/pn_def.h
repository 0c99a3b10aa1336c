// Constants shared by the stack's modules: release number, compiler text,
// the stack callback's event ids.
#pragma once

#include <cstdint>

// Release number of the stack, shown in the start-up banner.
constexpr unsigned PN_STACK_VER_MAJOR = 1;
constexpr unsigned PN_STACK_VER_MINOR = 0;
constexpr unsigned PN_STACK_VER_PATCH = 0;

// The compiler that built this program, for the start-up log.
#if defined(__clang__)
#define PN_COMPILER_INFO "Clang C/C++ V" __clang_version__
#elif defined(__GNUC__)
#define PN_COMPILER_INFO "GCC C/C++ V" __VERSION__
#else
#define PN_COMPILER_INFO "unknown C/C++ compiler"
#endif

// Events of the stack callback.
enum IOD_CALLBACK_ID_T : uint32_t {
    IOD_CB_ALARM_ACK_TIMEOUT = 0,
    IOD_CB_ALARM_NOTIFY_ACK = 1,
    IOD_CB_ALARM_NOTIFY = 2,
    IOD_CB_APPL_READY = 3,
    IOD_CB_BLINK = 4,
    IOD_CB_CONNECT_FINISH = 5,
    IOD_CB_CONNECT_REQUEST = 6,
    IOD_CB_CONNECT_REQUEST_EXP_START = 7,
    IOD_CB_END_OF_PARAM = 8,
    IOD_CB_END_OF_PARAM_PLUG = 9,
    IOD_CB_EXP_SUBMOD = 10,
    IOD_CB_FACTORY_RESET = 11,
    IOD_CB_FRAME_TRANSMIT = 12,
    IOD_CB_IO_DATA_TIMEOUT = 13,
    IOD_CB_NET_IP_SET = 14,
    IOD_CB_NEW_AR = 15,
    IOD_CB_NEW_IO_CR = 16,
    IOD_CB_NEW_IO_DATA = 17,
    IOD_CB_NEW_IO_DATA_OBJ = 18,
    IOD_CB_PLUG_READY = 19,
    IOD_CB_READ_RECORD = 20,
    IOD_CB_RELEASE_AR = 21,
    IOD_CB_RESET_TO_FACTORY = 22,
    IOD_CB_STATION_NAME = 23,
    IOD_CB_WRITE_RECORD = 24,
    IOD_CB_INIT = 25,
    IOD_CB_LLDP_UPDATE = 26,
    IOD_CB_CONNECT_REQUEST_EXP_FINISH = 27,
    IOD_CB_STATION_NAME_VERIFY = 28,
    IOD_CB_NET_IP_SET_VERIFY = 29,
    IOD_CB_ID_MAX = 30,
};
