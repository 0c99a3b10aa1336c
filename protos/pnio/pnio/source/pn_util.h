// Small shared pieces of the stack: block header writers, UUID byte order
// and comparison, the request-block check, Fletcher-32, text checks, the
// random-number wrappers and the start-up seed.
#pragma once

#include "oxel_types.h"
#include "oxel_util.h"
#include "oxel_wire.h"
#include "pn_status.h"
#include "pn_types.h"

// Part `util` of the instance.
struct PN_INSTANCE_UTIL_T {
    uint32_t randVal;   // seed computed by PN_utilInit
};

// Block headers: Prepare first, write the body, then Length with the final size.
void PN_recHeaderPrepare(BLOCK_HEADER_T* pHdr, uint16_t type, uint8_t verHigh, uint8_t verLow);
void PN_recHeaderLength(BLOCK_HEADER_T* pHdr, uint16_t size);
uint16_t PN_recMultipleBlockHeaderPrepare(PN_REC_MULTIPLE_BLK_HDR_T* pHdr, uint32_t api, uint16_t slot,
                                          uint16_t subSlot);
void PN_recMultipleBlockHeaderLength(PN_REC_MULTIPLE_BLK_HDR_T* pHdr, uint16_t size);

// A received block header in host order.
struct PN_BLOCK_HDR_T {
    uint16_t type;
    uint16_t length;     // BlockLength: the bytes after the length field
    uint8_t verHigh;
    uint8_t verLow;
};
// Reads a block header and returns the reader over the body that follows the
// versions (BlockLength - 2 bytes); the outer reader moves past the block.
// The returned reader is failed when the header or the body is not all there
// (or BlockLength is below 2); pHdr holds what was read.
OXEL_WIRE_READER_T PN_blockRead(OXEL_WIRE_READER_T& r, PN_BLOCK_HDR_T* pHdr);
// Writes a block header with a reserved BlockLength; PN_blockEnd patches it
// with the block's size - 4 once the body is written.
size_t PN_blockBegin(OXEL_WIRE_WRITER_T& w, uint16_t type, uint8_t verHigh, uint8_t verLow);
void PN_blockEnd(OXEL_WIRE_WRITER_T& w, size_t mark);

// UUIDs.
void swapUUID(UUID_T* pUuid);
OXEL_BOOL_T PN_utilUuidCmp(const UUID_T* p1, OXEL_ENDIAN_T e1, const UUID_T* p2, OXEL_ENDIAN_T e2);

// Checks a request's block header; the caller has made sure the 6 header
// bytes were received. The first failing field sets errorCode2 of pErr.
IOD_STATUS_T PN_utilVerifyReqBlock(const BLOCK_HEADER_T* pHdr, uint16_t expType, uint16_t expLen,
                                   ERROR_STATUS_T* pErr);

// Checksum and texts.
uint32_t PN_utilCrcFletcher32(const uint16_t* pData, uint32_t words);
void PN_utilPadWithBlanks(uint8_t* str, unsigned strLen, unsigned fillLen);
OXEL_BOOL_T PN_utilIsDigitRow(const char* str, unsigned len);
// Station names are ASCII: their letters change case whatever the locale.
inline char PN_utilAsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// The len bytes at p1 and p2 are equal, ASCII letters compared without case.
OXEL_BOOL_T PN_utilEqualsNoCase(const uint8_t* p1, const uint8_t* p2, uint32_t len);
OXEL_BOOL_T PN_utilIsVisibleString(const uint8_t* pStr, unsigned len);
OXEL_BOOL_T PN_utilIsIm2DateTime(const uint8_t* pStr, unsigned len);

// Start-up seed from the device MAC address.
IOD_STATUS_T PN_utilInit(PN_INSTANCE_T* pPnio);

// Random numbers: the framework's generator (the instance is not used).
inline void PN_utilRandInit(PN_INSTANCE_T*, uint32_t val) { oxel_utilRandInit(val); }
inline uint32_t PN_utilRand(PN_INSTANCE_T*) { return oxel_utilRand(); }
inline void PN_utilRandStream(PN_INSTANCE_T*, uint8_t* pArea, unsigned len) { oxel_utilRandStream(pArea, len); }
