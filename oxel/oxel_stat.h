// Statistics: counters registered as functions in a tree of lists (by module
// id), entries (for instance a port) and statistics (by statistic id), so a
// reader finds a counter without knowing its provider.
//
// Registration runs on the process thread during start-up; readers may walk
// the tree from any thread. Links are published with release stores, and a
// registered statistic is never changed afterwards: taking over a weak one
// links a new record in its place.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"

enum OXEL_STAT_ID_T : uint32_t {
    OXEL_STAT_ID_NONE = 0,
    OXEL_STAT_ID_ETH_TOTAL_DISC = 1,
    OXEL_STAT_ID_ETH_TOTAL_BYTE_DISC = 2,
    OXEL_STAT_ID_ETH_TOTAL_FRAMES = 3,
    OXEL_STAT_ID_ETH_TOTAL_BYTE_FRAMES = 4,
    OXEL_STAT_ID_ETH_ODISC = 5,
    OXEL_STAT_ID_ETH_IDISC_VLAN = 6,
    OXEL_STAT_ID_ETH_IDISC_UNTAGGED = 7,
    OXEL_STAT_ID_ETH_IDISC_BLOCK = 8,
    OXEL_STAT_ID_ETH_LEARN_CNT = 9,
    OXEL_STAT_ID_ETH_AFRAMES_RECEIVED_OK = 10,
    OXEL_STAT_ID_ETH_AFRAMES_CRC_ERRORS = 11,
    OXEL_STAT_ID_ETH_AALIGNMENT_ERRORS = 12,
    OXEL_STAT_ID_ETH_IFOUTOCTETS = 13,
    OXEL_STAT_ID_ETH_IFINOCTETS = 14,
    OXEL_STAT_ID_ETH_ATX_PAUSE_CTRL_FRAMES = 15,
    OXEL_STAT_ID_ETH_ARX_PAUSE_CTRL_FRAMES = 16,
    OXEL_STAT_ID_ETH_IFINERRORS = 17,
    OXEL_STAT_ID_ETH_IFOUTERRORS = 18,
    OXEL_STAT_ID_ETH_IFIN_UCAST_PKTS = 19,
    OXEL_STAT_ID_ETH_IFIN_MCAST_PKTS = 20,
    OXEL_STAT_ID_ETH_IFIN_BCAST_PKTS = 21,
    OXEL_STAT_ID_ETH_IFOUTDISCARDS = 22,
    OXEL_STAT_ID_ETH_IFOUT_UCAST_PKTS = 23,
    OXEL_STAT_ID_ETH_IFOUT_MCAST_PKTS = 24,
    OXEL_STAT_ID_ETH_IFOUT_BCAST_PKTS = 25,
    // 26 to 38: the etherStats counters, reserved.
    OXEL_STAT_ID_ETH_VLAN_RECV_OK = 39,
    OXEL_STAT_ID_ETH_VLAN_TRANS_OK = 40,
    OXEL_STAT_ID_ETH_FRAMES_RETRANS = 41,
    OXEL_STAT_ID_ETH_ADEFERRED = 42,
    OXEL_STAT_ID_ETH_AMULTIPLE_COLL = 43,
    OXEL_STAT_ID_ETH_ASINGLE_COLL = 44,
    OXEL_STAT_ID_ETH_ALATE_COLL = 45,
    OXEL_STAT_ID_ETH_AEXCESS_COLL = 46,
    OXEL_STAT_ID_ETH_ACARR_SENSE_ERR = 47,
    OXEL_STAT_ID_ETH_IFINDISCARDS = 48,
    OXEL_STAT_ID_ETH_IFIN_UNKNOWN_PROTO = 49,
    OXEL_STAT_ID_ETH_SQE_ERR = 50,
    OXEL_STAT_ID_ETH_MAC_TX_ERR = 51,
    OXEL_STAT_ID_ETH_MAC_RX_ERR = 52,
    OXEL_STAT_ID_ETH_SYMBOL_ERR = 53,
    OXEL_STAT_ID_LAST = 54,
};

struct OXEL_STAT_T;
using OXEL_STAT_FUNC_T = OXEL_STATUS_T (*)(uint64_t* pVal, OXEL_STAT_T* pStat);

struct OXEL_STAT_T {
    std::atomic<OXEL_STAT_T*> pNext;
    uint32_t id;
    OXEL_BOOL_T flgWeak;         // may be replaced by a later registration
    OXEL_STAT_FUNC_T funcGet;
    OXEL_STAT_FUNC_T funcReset;  // may be none
    void* pPriv;                 // the provider's
};

struct OXEL_STAT_ENTRY_T {
    std::atomic<OXEL_STAT_ENTRY_T*> pNext;
    std::atomic<OXEL_STAT_T*> pListStat;
    uint32_t id;
};

struct OXEL_STAT_LIST_T {
    std::atomic<OXEL_STAT_LIST_T*> pNext;
    std::atomic<OXEL_STAT_ENTRY_T*> pListEntry;
    OXEL_ID_T id;
};

// ppStat may be NULL.
OXEL_STATUS_T oxel_statNew(OXEL_STAT_T** ppStat, OXEL_ID_T idList, uint32_t idEntry, uint32_t idStat,
                           OXEL_BOOL_T flgWeak, OXEL_STAT_FUNC_T funcGet, OXEL_STAT_FUNC_T funcReset, void* pPriv);
OXEL_STATUS_T oxel_statGetById(OXEL_STAT_T** ppStat, OXEL_ID_T idList, uint32_t idEntry, uint32_t id);
OXEL_STATUS_T oxel_statValGet(uint64_t* pVal, OXEL_STAT_T* pStat);
OXEL_STATUS_T oxel_statValGetById(uint64_t* pVal, OXEL_ID_T idList, uint32_t idEntry, uint32_t id);
// pVal may be NULL; it receives the value the reset function reports.
OXEL_STATUS_T oxel_statReset(uint64_t* pVal, OXEL_STAT_T* pStat);
OXEL_STATUS_T oxel_statResetById(OXEL_ID_T idList, uint32_t idEntry, uint32_t id);
OXEL_STATUS_T oxel_statResetByListId(OXEL_ID_T idList);
// OXEL_OK_AVAILABLE when no such statistic exists, else OXEL_ERR_EXISTS.
OXEL_STATUS_T oxel_statIsUnused(OXEL_ID_T idList, uint32_t idEntry, uint32_t id);
