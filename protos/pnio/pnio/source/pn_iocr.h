// IO communication relations (IOCRs) and IO data objects: the checks of a
// Connect's IOCRBlockReq with its IOCRBlockRes, the endpoint it opens, and
// the binding of every IO data object and IOCS entry it lists to a subslot.
//
// Threads: everything runs on "OXEL Main" (the connect and the relation's
// teardown). The subslot bindings are written under the subslot's pLock
// (the teardown holds ar.pLock around it), and the data calls of any thread
// read them under it.
#pragma once

#include <cstdint>
#include <span>

#include "oxel_types.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;
struct AR_T;
struct IO_EP_T;

enum IO_CR_TYPE_T : uint32_t { IO_CR_TYPE_NONE = 0, IO_CR_TYPE_INPUT = 1, IO_CR_TYPE_OUTPUT = 2 };

// Bindings kept in each SUBSLOT_T. ioCrType is the subslot's direction as
// plugged; pIOEP, frameOffset and dataLen are the binding: the data lie at
// frameOffset for dataLen bytes (as the Connect laid them out, whatever is
// plugged later), the IOPS right behind them.
struct IO_DATA_OBJ_T {
    IO_CR_TYPE_T ioCrType;
    IO_EP_T* pIOEP;
    uint16_t frameOffset;
    uint16_t dataLen;
};

// A status byte: the last known value and, while bound, where it sits in a
// frame without VLAN tag (frame offset + 16) of which endpoint. For the
// device's own bytes valAppl is the value last asked for (by the binding or
// the application); val is what goes out, BAD while the subslot's status
// bytes are held (SUBSLOT_T flgXsHeld).
struct PN_IO_XS_T {
    uint8_t val;
    uint8_t valAppl;
    uint16_t ofs;
    IO_EP_T* pEpIo;
};

constexpr uint16_t IO_INPUT_CR = 0x0001;
constexpr uint16_t IO_OUTPUT_CR = 0x0002;
constexpr uint32_t IOCR_PROP_RTCLASS = 0x0000000F;
constexpr uint32_t IOCR_PROP_MEDIA_RED = 0x00000800;
constexpr uint32_t IOCR_PROP_RESERVED = 0xFFFFF7F0;
constexpr uint16_t IOCR_RES_LEN = 8;
constexpr uint8_t IOPS_LEN = 1;
constexpr uint8_t IOCS_LEN = 1;
constexpr uint8_t PN_IOXS_GOOD = 0x80;
constexpr uint8_t PN_IOXS_BAD = 0x00;

// IOCR DataLength limits.
constexpr uint16_t PN_IOCR_DATA_LEN_MIN = 40;
constexpr uint16_t PN_IOCR_DATA_LEN_MAX = 1440;

constexpr uint16_t CM_IOCR_BLOCK_REQ = 0x0102;
constexpr uint16_t CM_IOCR_BLOCK_RES = 0x8102;

// Wire layouts, big-endian; read and written only through the wire reader
// and writer, their sizes are the wire sizes.
struct IOCR_BLOCK_REQ_T {       // the fixed part, then NumberOfAPIs API entries
    BLOCK_HEADER_T blockHeader;
    uint8_t iocrType[2];
    uint8_t iocrReference[2];
    uint8_t lt[2];
    uint8_t iocrProperties[4];
    uint8_t dataLength[2];
    uint8_t frameID[2];
    uint8_t sendClockFactor[2];
    uint8_t reductionRatio[2];
    uint8_t phase[2];
    uint8_t sequence[2];
    uint8_t frameSendOffset[4];
    uint8_t watchdogFactor[2];
    uint8_t dataHoldFactor[2];
    uint8_t iocrTagHeader[2];
    uint8_t iocrMulticastMACAdd[6];
    uint8_t numberOfAPIs[2];
};
struct IOCRREQ_IOD_OBJ_T {      // an IO data object or an IOCS entry
    uint8_t slotNumber[2];
    uint8_t subslotNumber[2];
    uint8_t frameOffset[2];
};
struct IOCR_BLOCK_RES_T {
    BLOCK_HEADER_T blockHeader;
    uint8_t iocrType[2];
    uint8_t iocrReference[2];
    uint8_t frameID[2];
};
static_assert(sizeof(IOCR_BLOCK_REQ_T) == 46 && sizeof(IOCRREQ_IOD_OBJ_T) == 6 && sizeof(IOCR_BLOCK_RES_T) == 12);
// API entry: API (4), NumberOfIODataObjects (2), the objects, NumberOfIOCS (2), the entries.
constexpr uint16_t IOCRREQ_API_FIXED_LEN = 8;

// The fixed part of an IOCRBlockReq, host order.
struct IOCR_REQ_T {
    uint16_t type;
    uint16_t ref;
    uint16_t lt;
    uint32_t props;
    uint16_t dataLen;
    uint16_t frameID;
    uint16_t scf;
    uint16_t rr;
    uint16_t phase;
    uint32_t fso;
    uint16_t wdf;
    uint16_t dhf;
    uint16_t numApis;
};

// The fixed part of an IOCRBlockReq, read inside the block (zeros past it).
IOCR_REQ_T IO_readIocrReq(std::span<const uint8_t> block);

// Checks the IOCRBlockReq in block (from its BlockType on; the span may run
// on past the block), opens its endpoint, binds its API entries and writes
// the 12-byte IOCRBlockRes into res: IOD_OK with *pRespLen = 12, or
// IOD_ERROR_SET with DB 81 <code1> <code2> in *pErrorResp (cleared first).
// Beyond the field checks: a relation that exchanges IO data (any but a
// device-access one) takes one CR of each direction, a second is refused
// as a faulty IOCRType (DB 81 02 04); a cycle (SendClockFactor x
// ReductionRatio) that is not a whole number of ms from 1 ms on, which the
// device's millisecond timers could not send as asked, is refused as a
// faulty ReductionRatio (DB 81 02 0B).
IOD_STATUS_T IO_processIOCRBlock(PN_INSTANCE_T* pPnio, AR_T* pAR, std::span<const uint8_t> block,
                                 std::span<uint8_t> res, ERROR_STATUS_T* pErrorResp, uint16_t* pRespLen);

// After the Connect's IOCRBlockReqs: a relation that exchanges IO data
// has an input and an output CR, else DB 81 40 02 (an IOCR missing) in
// *pErrorStatus and IOD_ERROR_SET; a device-access relation is taken as it is.
IOD_STATUS_T IO_checkArCrs(PN_INSTANCE_T* pPnio, AR_T* pAR, ERROR_STATUS_T* pErrorStatus);

// The data length of an IO data object of that direction: the
// SubmoduleDataLength of the relation's expected data description, from
// which the controller lays out its frames, whatever is plugged then or
// later; for a subslot the relation does not expect, the plugged
// submodule's (0 without one).
uint16_t IO_objDataLen(PN_INSTANCE_T* pPnio, const AR_T* pAR, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                       bool input);

// Bind one IO data object (its data for IO_objDataLen bytes and its
// provider status behind them) or one IOCS entry of endpoint pIOEP to the
// subslot.
IOD_STATUS_T IO_createIODataObj(PN_INSTANCE_T* pPnio, AR_T* pAR, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                                uint16_t frameOffset, IO_EP_T* pIOEP, IO_CR_TYPE_T ioCrType, uint16_t lenIocrData);
IOD_STATUS_T IO_createIOCS(PN_INSTANCE_T* pPnio, AR_T* pAR, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                           uint16_t frameOffset, IO_EP_T* pIOEP, IO_CR_TYPE_T ioCrType);

// Every byte an IO data object (its data, IO_objDataLen for pAR, and its
// IOPS) or an IOCS entry (one byte) of the block occupies must lie below
// dataLen and belong to no other entry; each is marked in scratch at 20 +
// its offset, and scratch is cleared again (up to dataLen + 19) whatever the
// outcome. A byte whose mark would not fit scratch counts as too large.
// IOD_OK, or IOD_FRAME_ERR with ErrorCode1 2 and the FrameOffset error of
// the failing entry's kind in ErrorCode2: 24 for a data object, 28 for an
// IOCS entry.
IOD_STATUS_T CD_verifyIOCRBlock(PN_INSTANCE_T* pPnio, const AR_T* pAR, std::span<const uint8_t> block,
                                std::span<uint8_t> scratch, uint16_t dataLen, ERROR_STATUS_T* pErrorStatus);

// Clears every subslot binding (data objects and the four status bytes)
// that points at the endpoint, under each subslot's lock; called whenever
// an endpoint is closed, after its lock is released. A subslot whose output
// data object it bound gets the default substitution back (mode 0, IOCS
// 0): the substitute settings are its relation's.
void IO_clearEpBindings(PN_INSTANCE_T* pPnio, const IO_EP_T* pEP);
