// Shared types of the PROFINET stack: fixed-width names, the wire records
// every module uses (block header, UUID, PNIO status) and the byte views of
// them. Wire records are byte arrays so their layout is the same on the
// 32-bit board and on a 64-bit build host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oxel_types.h"

using Unsigned8 = uint8_t;
using Unsigned16 = uint16_t;
using Unsigned32 = uint32_t;
using Unsigned64 = uint64_t;
using Integer16 = int16_t;
using Integer32 = int32_t;

struct PN_INSTANCE_T;

// PROFINET block header, big-endian on the wire.
struct BLOCK_HEADER_T {
    uint8_t blockType[2];
    uint8_t blockLength[2];      // block size - 4
    uint8_t blockVersionHigh;
    uint8_t blockVersionLow;
};
static_assert(sizeof(BLOCK_HEADER_T) == 6);
static_assert(offsetof(BLOCK_HEADER_T, blockVersionHigh) == 4);

constexpr uint16_t PN_BLOCK_HEADER_LEN = sizeof(BLOCK_HEADER_T);
// The bytes before BlockLength's count starts: type and length fields.
constexpr uint16_t PN_BLOCK_HEADER_TYPE_LEN_SIZE = 4;

// MultipleBlockHeader (block type 0x0400) grouping the blocks that follow it.
struct PN_REC_MULTIPLE_BLK_HDR_T {
    BLOCK_HEADER_T blockHeader;
    uint8_t padding[2];
    uint8_t api_be32[4];
    uint8_t slot_be16[2];
    uint8_t subSlot_be16[2];
};
static_assert(sizeof(PN_REC_MULTIPLE_BLK_HDR_T) == 16);
static_assert(offsetof(PN_REC_MULTIPLE_BLK_HDR_T, api_be32) == 8);
static_assert(offsetof(PN_REC_MULTIPLE_BLK_HDR_T, subSlot_be16) == 14);

constexpr uint16_t PN_BLOCK_TYPE_MULTIPLE_BLOCK_HEADER = 0x0400;

// UUID: data1..data3 follow the carrying protocol's byte order, data4 is bytes.
struct UUID_T {
    uint8_t data1[4];
    uint8_t data2[2];
    uint8_t data3[2];
    uint8_t data4[8];
};
static_assert(sizeof(UUID_T) == 16);

// The 4-byte PNIO status, in wire order. All zero: no error.
struct ERROR_STATUS_T {
    uint8_t errorCode;
    uint8_t errorDecode;
    uint8_t errorCode1;
    uint8_t errorCode2;
};
static_assert(sizeof(ERROR_STATUS_T) == 4);

// Data of a stack callback event: eleven elements, filled by the raiser as
// its event says (see the callback adapter of the application interface).
struct AR_T;
struct IO_EP_T;
struct IOD_CREP_T;
struct PN_ALARM_NOTIFY_T;
struct PN_ALARM_NOTIFY_ACK_T;
union IOD_CALLBACK_DATA_T {
    int32_t i32;
    uint8_t* pu8;
    uint16_t* pu16;
    uint32_t* pu32;
    const uint8_t* pcu8;
    const uint16_t* pcu16;
    const uint32_t* pcu32;
    const uint64_t* pcu64;
    uint16_t u16;
    uint32_t u32;
    OXEL_BOOL_T boolVal;
    AR_T* pAR;
    uint32_t ioCrType;
    IO_EP_T* pIoEp;
    IOD_CREP_T* pIoCrEp;
    uint32_t expMod;
    ERROR_STATUS_T* pErrStat;
    PN_ALARM_NOTIFY_T* pAlarmNotify;
    PN_ALARM_NOTIFY_ACK_T* pAlarmNotifyAck;
    uint32_t dcpBlinkState;
    uint32_t dcpBlinkLight;
};

constexpr unsigned IOD_CALLBACK_DATA_CNT = 11;
struct IOD_CALLBACK_T {
    IOD_CALLBACK_DATA_T data[IOD_CALLBACK_DATA_CNT];
};
