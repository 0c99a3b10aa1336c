// I&M0 to I&M4: the blocks built for a record read from the module-27
// variables, the checked store of a written I&M1 to I&M4 block, the reset
// to factory values and a debug dump.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;

constexpr uint16_t PN_BLOCK_TYPE_IM0 = 0x0020;
constexpr uint16_t PN_BLOCK_TYPE_IM1 = 0x0021;
constexpr uint16_t PN_BLOCK_TYPE_IM2 = 0x0022;
constexpr uint16_t PN_BLOCK_TYPE_IM3 = 0x0023;
constexpr uint16_t PN_BLOCK_TYPE_IM4 = 0x0024;

// I&M0: BlockLength 56.
struct IM0_DATA_T {
    BLOCK_HEADER_T blockHeader;
    uint8_t vendorId_be16[2];
    uint8_t orderID[20];
    uint8_t imSerialNumber[16];
    uint8_t imHardwareRevision_be16[2];
    uint8_t imRevisionPrefix;
    uint8_t imSWRevisionFunctionalEnhancement;
    uint8_t imSWRevisionBugFix;
    uint8_t imSWRevisionInternalChange;
    uint8_t imRevisionCounter_be16[2];
    uint8_t imProfileID_be16[2];
    uint8_t imProfileSpecificType_be16[2];
    uint8_t imVersionMajor;
    uint8_t imVersionMinor;
    uint8_t imSupported[2];
};
static_assert(sizeof(IM0_DATA_T) == 60);
static_assert(offsetof(IM0_DATA_T, imSerialNumber) == 28);
static_assert(offsetof(IM0_DATA_T, imHardwareRevision_be16) == 44);
static_assert(offsetof(IM0_DATA_T, imRevisionCounter_be16) == 50);
static_assert(offsetof(IM0_DATA_T, imVersionMajor) == 56);
static_assert(offsetof(IM0_DATA_T, imSupported) == 58);

struct IM1_DATA_T {
    BLOCK_HEADER_T blockHeader;
    uint8_t IM_TagFunction[32];
    uint8_t IM_TagLocation[22];
};
static_assert(sizeof(IM1_DATA_T) == 60);
static_assert(offsetof(IM1_DATA_T, IM_TagLocation) == 38);

struct IM2_DATA_T {
    BLOCK_HEADER_T blockHeader;
    uint8_t IM_Date[16];
};
static_assert(sizeof(IM2_DATA_T) == 22);

struct IM3_DATA_T {
    BLOCK_HEADER_T blockHeader;
    uint8_t IM_Descriptor[54];
};
static_assert(sizeof(IM3_DATA_T) == 60);

struct IM4_DATA_T {
    BLOCK_HEADER_T blockHeader;
    uint8_t IM_Signature[54];
};
static_assert(sizeof(IM4_DATA_T) == 60);

// I&M1 to I&M4 supported, in I&M0's imSupported.
constexpr uint16_t PN_IM0_SUPPORTED_IM1_4 = 0x001E;

// Writes the block of I&M number imNr (0 to 4) at pBlock; room for 60 bytes
// (22 for I&M2) is the caller's.
IOD_STATUS_T PD_getIMDescr(PN_INSTANCE_T* pPnio, uint16_t imNr, void* pBlock);
// Checks and stores a written I&M1 to I&M4 block of lenBlock received bytes;
// a block shorter than its I&M layout is refused (IOD_BLOCKLEN_ERR).
IOD_STATUS_T PD_setIMDescr(PN_INSTANCE_T* pPnio, uint16_t imNr, const void* pBlock, uint32_t lenBlock);
void PN_pdClearIM(PN_INSTANCE_T* pPnio);
void PN_pdevImDump(PN_INSTANCE_T* pPnio, unsigned mask);
