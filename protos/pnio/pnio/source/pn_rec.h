// Record read and write services: one IODReadReq (RPC Read or
// ReadImplicit) checked, dispatched by index and answered with an
// IODReadRes; one IODWriteReq checked and written by the stack or handed to
// the application; the pending-record table that carries every write and
// every application read until its answer is sent, and the finish calls that
// send it.
//
// Threads: everything runs on "OXEL Main" (the RPC reception and the main
// loop's functions); the table has no lock, so a finish called on any other
// thread is refused. Records are read and written through the wire reader
// and writer; a handler writes into the room it is given and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "oxel_types.h"
#include "pn_status.h"
#include "pn_types.h"
#include "pn_rec_pd.h"

struct PN_INSTANCE_T;
struct AR_T;
struct RPC_SESSION_INFO_T;

// Block types of the record headers and of PDevData.
constexpr uint16_t PN_REC_BLK_TYPE_READ_REQ = 0x0009;
constexpr uint16_t PN_REC_BLK_TYPE_WRITE_REQ = 0x0008;
constexpr uint16_t PN_REC_BLK_TYPE_READ_RES = 0x8009;
constexpr uint16_t PN_REC_BLK_TYPE_WRITE_RES = 0x8008;
constexpr uint16_t PN_REC_BLK_TYPE_PDEVDATA = 0x0201;

// PNIO status of a record answer: ErrorCode, then ErrorDecode PNIORW with
// ErrorCode1 as class and code.
constexpr uint8_t ERR_CODE_IOD_READ_RES = 0xDE;
constexpr uint8_t ERR_CODE_IOD_WRITE_RES = 0xDF;
constexpr uint8_t ERR_DECODE_PNIORW = 0x80;
constexpr uint8_t PN_REC_ERR1_APPL_READ = 0xA0;
constexpr uint8_t PN_REC_ERR1_APPL_WRITE = 0xA1;
constexpr uint8_t PN_REC_ERR1_INDEX = 0xB0;
constexpr uint8_t PN_REC_ERR1_SLOT = 0xB2;
constexpr uint8_t PN_REC_ERR1_AREA = 0xB4;
constexpr uint8_t PN_REC_ERR1_STATE = 0xB5;
constexpr uint8_t PN_REC_ERR1_ACCESS = 0xB6;
constexpr uint8_t PN_REC_ERR1_RANGE = 0xB7;
constexpr uint8_t PN_REC_ERR1_PARAM = 0xB8;
constexpr uint8_t PN_REC_ERR1_TYPE = 0xB9;
constexpr uint8_t PN_REC_ERR1_BUSY = 0xC2;

inline void PN_recStatusSet(ERROR_STATUS_T* pStatus, uint8_t code, uint8_t code1, uint8_t code2)
{
    *pStatus = {code, ERR_DECODE_PNIORW, code1, code2};
}

// The 40-byte head of IODReadReq, IODWriteReq and their answers (big-endian).
struct IOD_HEADER_T {
    BLOCK_HEADER_T blockHeader;
    uint8_t seqNumber[2];
    uint8_t ARUUID[16];
    uint8_t api[4];
    uint8_t slot[2];
    uint8_t subSlot[2];
    uint8_t padding1[2];
    uint8_t index[2];
    uint8_t recordDataLength[4];
};
static_assert(sizeof(IOD_HEADER_T) == 40);
static_assert(offsetof(IOD_HEADER_T, seqNumber) == 6 && offsetof(IOD_HEADER_T, ARUUID) == 8);
static_assert(offsetof(IOD_HEADER_T, api) == 24 && offsetof(IOD_HEADER_T, slot) == 28);
static_assert(offsetof(IOD_HEADER_T, padding1) == 32 && offsetof(IOD_HEADER_T, index) == 34);
static_assert(offsetof(IOD_HEADER_T, recordDataLength) == 36);

struct IOD_READ_REQ_T {
    IOD_HEADER_T header;
    uint8_t targetARUUID[16];
    uint8_t padding[8];
};
static_assert(sizeof(IOD_READ_REQ_T) == 64 && offsetof(IOD_READ_REQ_T, targetARUUID) == 40);

struct IOD_READ_RES_T {
    IOD_HEADER_T header;
    uint8_t additionalVal1[2];
    uint8_t additionalVal2[2];
    uint8_t padding[20];
};
static_assert(sizeof(IOD_READ_RES_T) == 64 && offsetof(IOD_READ_RES_T, padding) == 44);

struct IOD_WRITE_RES_T {
    IOD_HEADER_T header;
    uint8_t additionalVal1[2];
    uint8_t additionalVal2[2];
    ERROR_STATUS_T errorStatus;
    uint8_t padding[16];
};
static_assert(sizeof(IOD_WRITE_RES_T) == 64 && offsetof(IOD_WRITE_RES_T, errorStatus) == 44);

// Sizes of the record headers on the wire: every request and answer header
// is 64 bytes (BlockLength 60); the record data follow it.
constexpr uint16_t PN_REC_HDR_LEN = 64;
constexpr uint16_t PN_REC_HDR_BLOCK_LEN = 60;

// A received IODReadReq or IODWriteReq header in host order.
struct PN_REC_REQ_HDR_T {
    uint16_t blockType;
    uint16_t blockLength;
    uint8_t verHigh;
    uint8_t verLow;
    uint16_t seqNumber;
    uint8_t arUUID[16];
    uint32_t api;
    uint16_t slot;
    uint16_t subSlot;
    uint16_t padding1;
    uint16_t index;
    uint32_t recordDataLength;
};
// Reads the 40-byte head from hdr; false when fewer bytes are there.
bool PN_recReqHdrRead(std::span<const uint8_t> hdr, PN_REC_REQ_HDR_T* pHdr);
// API, slot, subslot, index and record data length of a read head.
void getHeaderData(const PN_REC_REQ_HDR_T* pIodReq, uint32_t* pApi, uint16_t* pSlot, uint16_t* pSubSlot,
                   uint16_t* pIndex, uint32_t* pLen);
// Type, length, version high, version low in that order: at the first
// difference *pErrCode2 is 0, 1, 2 or 3 and the result IOD_ERROR_SET.
IOD_STATUS_T checkHeader(const PN_REC_REQ_HDR_T* pBlockHeader, uint16_t blockType, uint16_t blockLength,
                         uint8_t blockVersionHi, uint8_t blockVersionLo, uint8_t* pErrCode2);
// 1 when padding1 is not zero.
uint8_t checkPadding(const PN_REC_REQ_HDR_T* pIodReq);

// Why the device gives a pending record up: its answer reaches nobody any
// more, its entry serves the next call at once, and a finish of it is
// refused as stale with the warning of its cause.
enum class PN_REC_DROPPED_T : uint8_t {
    NONE = 0,
    RELATION_ENDED,   // its relation was torn down
    CALL_ENDED,       // its session moved on to another call, or was freed
    NOT_IN_TIME,      // the application did not answer within its bound
};

constexpr unsigned PN_REC_DROPPED_KEPT = 8;

// One pending record. The relation is kept by its ARUUID (zeros without
// one): it may be torn down while the record waits. A handle names one
// record, not the entry: the entry's index in its low bits (as few as hold
// every index with one value to spare: 2 with the default 2 entries and the
// spare one), the entry's generation (the records it has ended) in all the
// bits above, so that a handle comes again only after 2^(32 - index bits)
// records of its entry (2^30 by default).
struct BUSY_RECORD_REQ_T {
    OXEL_BOOL_T used;
    uint32_t gen;
    RPC_SESSION_INFO_T* sessionId;
    // Given up while its own call was being carried out (in a main-loop pass
    // that call runs): it goes, for this cause, once that call returns.
    PN_REC_DROPPED_T dropped;
    uint16_t seqCall;                // its call's number, as the application is given it
    OXEL_TIMESTAMP_T tsGiveUp;       // waited for until then (CM_ANSWER_OWED_MS from its call)
    uint8_t arUUID[16];
    uint8_t* pResponse;          // where the answer block is built
    uint32_t lenResponse;        // and the room there
    ERROR_STATUS_T statusPnio;
    uint16_t seqNumber;
    uint32_t api;
    uint16_t slot;
    uint16_t subSlot;
    uint16_t index;
    uint32_t maxDataSize;        // a read's longest answer data; 0 for a write
    // Why its last records were given up (NONE: answered), by generation
    // modulo PN_REC_DROPPED_KEPT: a late finish is told its cause.
    PN_REC_DROPPED_T whyDropped[PN_REC_DROPPED_KEPT];
};

constexpr uint32_t PN_BUSY_INDEX_UNDEFINED = 0xFFFFFFFFu;

// Part `rec` of the instance.
struct PN_INSTANCE_RECDATA_T {
    BUSY_RECORD_REQ_T* pBusyRecordRequests;   // cntRecDataBusyBufsize entries and the spare one
    OXEL_BOOL_T PN_recPDPortDataActive;
    OXEL_BOOL_T PN_recPDPortDataNotFirst;
    OXEL_BOOL_T PN_recPDPortDataCfgWrite;
    PN_REC_PDPORTDATA_CFG_T PN_recPDPortDataCfg;
};

// A row handler of the read table: the record goes into room (the answer
// from offset 64 on), its length into *pRecLen. A handler that fails may
// set *pStatus itself.
using PN_REC_TABLE_READ_FUNC_T = IOD_STATUS_T (*)(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                                  ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot,
                                                  uint16_t subSlot, uint16_t index);

struct PN_REC_TABLE_READ_T {
    uint16_t index;
    OXEL_BOOL_T targetArUuid;    // a ReadImplicit needs the relation of its targetARUUID
    PN_REC_TABLE_READ_FUNC_T func;
};

// Start-up: the pending table, the logbook, the stored port data.
IOD_STATUS_T RD_init(PN_INSTANCE_T* pPnio);

// One IODReadReq: readReq is the request body (the RPC request data),
// readRes the answer area (its 64-byte header, then the record). The answer
// length goes to *pOutDataLen (PN_LEN_SEND_NO_RESPONSE: a finish call sends
// it, and neither the status nor the answer area may be touched after the
// return). 0 on success; else *pErrorStatus holds the status to send.
IOD_STATUS_T PN_recProcessRecRead(PN_INSTANCE_T* pPnio, std::span<const uint8_t> readReq, std::span<uint8_t> readRes,
                                  ERROR_STATUS_T* pErrorStatus, uint16_t* pOutDataLen,
                                  RPC_SESSION_INFO_T* pRpcSessionId, OXEL_BOOL_T flgReadImpl);
// Dispatch through PN_recTableRead: IOD_INDEX_NOT_FOUND for an index the
// table lacks; pReq is the read head, pTargetArUuid its targetARUUID.
IOD_STATUS_T PN_recRd(PN_INSTANCE_T* pPnio, const PN_REC_REQ_HDR_T* pReq, const uint8_t* pTargetArUuid,
                      OXEL_BOOL_T flgReadImpl, std::span<uint8_t> readRes, uint16_t* pDataLen,
                      ERROR_STATUS_T* pErrorStatus);

// Rows of the read table built here.
IOD_STATUS_T PN_recRdRecPdevData(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                 ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot, uint16_t subSlot,
                                 uint16_t index);
IOD_STATUS_T PN_recRdCmsm(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen, ERROR_STATUS_T* pStatus,
                          AR_T* pAR, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t index);

// Takes a pending entry for a request whose head is reqHdr: the first free
// one of cntRecDataBusyBufsize, else the spare one (result IOD_FULL_ERR:
// it must still be finished, it carries the answer of the full table).
// resp is where the answer goes: at least 64 + recordDataLen bytes.
// IOD_RECORD_BUSY_ERR (no entry, *pHdl undefined) when the spare one is
// taken too; IOD_PARAM_ERR for a head or answer room too short.
IOD_STATUS_T PN_recSaveBusyRecordReq(PN_INSTANCE_T* pPnio, uint32_t* pHdl, std::span<const uint8_t> reqHdr,
                                     RPC_SESSION_INFO_T* pSessionId, AR_T* pAR, std::span<uint8_t> resp,
                                     uint32_t recordDataLen);
// One write whose pending entry idxRec the caller took: pWriteReqHdr is its
// 64-byte IODWriteReqHeader, pWriteReqBody its record data (the
// RecordDataLength bytes behind it). Statuses go into the entry. Result
// IOD_INDEX_SUPPORTED_OK: the application finishes later; anything else:
// the caller finishes it at once (IOD_finishWriteRecord without status).
IOD_STATUS_T RD_processRecWrite(PN_INSTANCE_T* pPnio, uint32_t idxRec, std::span<const uint8_t> pWriteReqHdr,
                                std::span<const uint8_t> pWriteReqBody);

// Finish calls: build the answer from the entry, send it and free the entry.
// A handle past the spare entry, one that names no pending record (already
// answered, or given up: whatever the entry serves now is left alone), a
// call outside "OXEL Main" and another call's number are refused; so is,
// after freeing the entry, the finish of a record whose session has moved on.
IOD_STATUS_T IOD_finishWriteRecord(PN_INSTANCE_T* pPnio, uint32_t handle, const ERROR_STATUS_T* pStatusPnio,
                                   uint16_t numSeq);
// recordLength up to the entry's maxDataSize (else IOD_OVERFLOW_ERR and the
// entry stays pending).
IOD_STATUS_T IOD_finishReadRecord(PN_INSTANCE_T* pPnio, uint32_t handle, const ERROR_STATUS_T* pStatusPnio,
                                  const uint8_t* pRecordData, uint32_t recordLength, uint16_t numSeq);
// The pending entry a handle names, outside the spare one.
IOD_STATUS_T PN_recBusyGet(PN_INSTANCE_T* pPnio, uint32_t handle, BUSY_RECORD_REQ_T** pRec);
// A dropped record owes nobody an answer any more: its session is no
// longer held for it (the idle time frees it), its entry is free at once,
// and a finish of it is refused as stale. A record whose own call is being
// carried out is dropped once that call returns (PN_recPendingCallDone).
// The end of the relation with this ARUUID drops its pending records.
void PN_recPendingDrop(PN_INSTANCE_T* pPnio, const uint8_t* pArUuid);
// The session moves on to another call, is taken by another activity or is
// freed: the records pending on it belonged to the call it held.
void PN_recPendingDropSession(PN_INSTANCE_T* pPnio, const RPC_SESSION_INFO_T* pSes);
// The records whose answer the application has not given CM_ANSWER_OWED_MS
// after their call, at ts, unless a relation in parameterisation waits for
// them: its activity timeout bounds that wait and its end drops them.
void PN_recPendingDropLate(PN_INSTANCE_T* pPnio, OXEL_TIMESTAMP_T ts);
// The call on pSes has been carried out: its records dropped meanwhile go now.
void PN_recPendingCallDone(PN_INSTANCE_T* pPnio, const RPC_SESSION_INFO_T* pSes);
// TRUE while a pending record of the relation with this ARUUID still owes
// its controller the answer (the session waits for it).
OXEL_BOOL_T PN_recAnswerOwed(PN_INSTANCE_T* pPnio, const uint8_t* pArUuid);
