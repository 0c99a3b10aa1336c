// Logbook: a ring of the last 4 relation events (end of parameterisation
// and release), each with the relation's UUID and the PNIO status of that
// processing, read by the controller as record 0xF830 (LogBookData).
//
// Threads: "OXEL Main" only (the context manager adds, the read service reads).
#pragma once

#include <cstdint>
#include <span>

#include "oxel_types.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;

constexpr unsigned PN_REC_LOG_MAX_ENTRIES = 4;
constexpr uint16_t PN_REC_BLK_TYPE_LOGBOOKDATA = 0x0019;

// One entry, kept in wire form (big-endian).
struct LOG_DATA_ENTRY_T {
    uint8_t LocalTimeStamp_be64[8];   // ms of the monotonic clock
    UUID_T arUUID;                    // as the caller gave it
    ERROR_STATUS_T pnioStatus;
    uint8_t entryDetail_be32[4];
};
static_assert(sizeof(LOG_DATA_ENTRY_T) == 32);

// The head of the LogBookData record; the entries follow.
struct PN_REC_LOG_DATA_T {
    BLOCK_HEADER_T blockHeader;
    uint8_t actualLocalTimeStamp[8];
    uint8_t numberOfLogEntries[2];
};
static_assert(sizeof(PN_REC_LOG_DATA_T) == 16);

struct PN_INSTANCE_RECDATA_LOG_T {
    LOG_DATA_ENTRY_T logBookBuf[PN_REC_LOG_MAX_ENTRIES];
    LOG_DATA_ENTRY_T* pLogBookCurrEntry;   // written last; NULL before the first
    uint16_t cntLogEntries;                // at most PN_REC_LOG_MAX_ENTRIES
};

IOD_STATUS_T PN_recRdLogBookDataInit(PN_INSTANCE_T* pPnio);
void PN_recRdLogBookAddEntry(PN_INSTANCE_T* pPnio, const uint8_t* pArUUID, const ERROR_STATUS_T* pErrStatus,
                             uint32_t entryDetail);
// The record 0xF830 into room, its length into *pRecLen; DE 80 B7 00 when it
// does not fit.
IOD_STATUS_T PN_recRdLogBookData(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                 ERROR_STATUS_T* pStatus);
// Writes the LogBookData block into room, its size into *pRespSize;
// IOD_OVERFLOW_ERR when it does not fit.
IOD_STATUS_T PN_recRdLogBookDataReal(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRespSize);
