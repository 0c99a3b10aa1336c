// Module identifiers: one number names a module as log module, lock owner,
// buffer user, instance type, configuration module and statistics list.
#pragma once

#include "oxel_types.h"

// Configuration records store the module id, so renumbering a module that owns variables makes
// images saved earlier fail to load. The gaps between the numbers are therefore best left as they
// are.
constexpr OXEL_ID_T OXEL_ID_DEFAULT = 0;
constexpr OXEL_ID_T OXEL_ID_BM = 1;
constexpr OXEL_ID_T OXEL_ID_CM = 2;
constexpr OXEL_ID_T OXEL_ID_ETH = 4;
constexpr OXEL_ID_T OXEL_ID_LOCK = 6;
constexpr OXEL_ID_T OXEL_ID_LOG = 7;
constexpr OXEL_ID_T OXEL_ID_MAIN = 8;
constexpr OXEL_ID_T OXEL_ID_MEM = 9;
constexpr OXEL_ID_T OXEL_ID_NET = 12;
constexpr OXEL_ID_T OXEL_ID_REG = 13;
constexpr OXEL_ID_T OXEL_ID_TGT = 15;
constexpr OXEL_ID_T OXEL_ID_TASK = 17;
constexpr OXEL_ID_T OXEL_ID_TMR = 18;
constexpr OXEL_ID_T OXEL_ID_PNIO = 27;
constexpr OXEL_ID_T OXEL_ID_LM = 35;
constexpr OXEL_ID_T OXEL_ID_APPL = 36;
constexpr OXEL_ID_T OXEL_ID_QUEUE = 42;
constexpr OXEL_ID_T OXEL_ID_PNIO_ALARM_ERR = 45;
constexpr OXEL_ID_T OXEL_ID_PNIO_AR = 46;
constexpr OXEL_ID_T OXEL_ID_PNIO_CRT_EP = 47;
constexpr OXEL_ID_T OXEL_ID_PNIO_CRT_EP_INPUT = 48;
constexpr OXEL_ID_T OXEL_ID_PNIO_CRT_EP_CLEANUP = 50;
constexpr OXEL_ID_T OXEL_ID_PNIO_RPC_LOCK = 56;
constexpr OXEL_ID_T OXEL_ID_PNIO_RPC_EPM_LOCK = 57;
constexpr OXEL_ID_T OXEL_ID_SPI = 61;
constexpr OXEL_ID_T OXEL_ID_MEM_POOL = 62;
constexpr OXEL_ID_T OXEL_ID_ETH_RECV = 63;
constexpr OXEL_ID_T OXEL_ID_ETH_SEND = 64;
constexpr OXEL_ID_T OXEL_ID_CM_VAR_TABLE = 68;
constexpr OXEL_ID_T OXEL_ID_INSTANCE = 73;
constexpr OXEL_ID_T OXEL_ID_MA_NVS = 76;
constexpr OXEL_ID_T OXEL_ID_MI_NVS = 77;
constexpr OXEL_ID_T OXEL_ID_MA_SPI = 81;
constexpr OXEL_ID_T OXEL_ID_DRV_SPI = 84;
constexpr OXEL_ID_T OXEL_ID_STAT = 102;
constexpr OXEL_ID_T OXEL_ID_RB = 103;
constexpr OXEL_ID_T OXEL_ID_UTIL = 104;
constexpr OXEL_ID_T OXEL_ID_PNIO_CTX = 123;
// The highest named id. A new one has to stay below OXEL_MODULES_CNT, or the list built below will
// not contain it.
constexpr OXEL_ID_T OXEL_ID_MA_ETH = 132;

// Every module id of the system, ascending; ids not named above are reserved.
constexpr uint32_t OXEL_MODULES_CNT = 138;
// Wraps the array because a C++ function cannot return a plain array, but can return a struct that
// holds one.
struct OXEL_MODULES_LIST_T {
    OXEL_ID_T ids[OXEL_MODULES_CNT];
};
// Puts each id at the index equal to its value: ids[27] is 27, which is OXEL_ID_PNIO, and the last
// entry is 137.
constexpr OXEL_MODULES_LIST_T oxel_modulesListMake() {
    OXEL_MODULES_LIST_T list{};
    for (uint32_t i = 0; i < OXEL_MODULES_CNT; i++) {
        list.ids[i] = static_cast<OXEL_ID_T>(i);
    }
    return list;
}
// inline lets every source file that includes this header share one list.
inline constexpr OXEL_MODULES_LIST_T OXEL_MODULES_LIST = oxel_modulesListMake();
#define OXEL_MODULES_ARRAY (OXEL_MODULES_LIST.ids)
