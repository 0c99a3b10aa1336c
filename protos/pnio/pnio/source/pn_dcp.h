// DCP: the frame and block formats shared by every DCP service, the values
// the device reports per option, Identify with its delayed answer, Get and
// Set with the hold time, the station-name rules, the vendor name, the
// signal (LED blink) and the Hello request of fast start-up.
//
// Threads: everything runs on "OXEL Main" (reception through the receive
// queue, the Identify and blink timers are low-priority timers), except
// PN_dcpEthUp/Down, which the IP configuration also calls during start-up.
#pragma once

#include <cstdint>
#include <span>

#include "oxel_types.h"
#include "oxel_wire.h"
#include "pn_status.h"
#include "pn_crt.h"

struct PN_INSTANCE_T;
struct OXEL_TIMER_T;
struct OXEL_BUFFER_T;

// Who caused the next IP change: only the stack's own changes are saved by it.
constexpr unsigned PN_DCP_IP_SRC_EXT = 0;
constexpr unsigned PN_DCP_IP_SRC_INT = 1;

// Service ids and types of the DCP header.
constexpr uint8_t DCP_GET_REQ = 0x03;
constexpr uint8_t DCP_SET_REQ = 0x04;
constexpr uint8_t DCP_IDENTIFY_REQ = 0x05;
constexpr uint8_t DCP_HELLO_REQ = 0x06;
constexpr uint8_t DCP_SERVICE_TYPE_REQ = 0;
constexpr uint8_t DCP_SERVICE_TYPE_RSP = 1;

// DCP header: ServiceID, ServiceType, Xid (4), ResponseDelay (2), DCPDataLength (2).
constexpr uint32_t DCP_HDR_SIZE = 10;
// A response block: option, suboption, length, BlockInfo, value.
constexpr uint32_t DCP_RSP_BLOCK_HDR_SIZE = 6;
// The result block of an option that was not answered and of every Set block.
constexpr uint32_t DCP_RESULT_BLOCK_SIZE = 8;

// A frame the device sends: the tagged MAC header, then the FrameID.
constexpr uint32_t PN_DCP_FRAME_ID_OFS = 18;

constexpr uint16_t PN_DCP_TYPE_HELLO_REQ = 0xFEFC;

constexpr uint16_t PN_DCP_OPT(uint8_t maj, uint8_t min)
{
    return static_cast<uint16_t>(maj * 256u + min);
}

constexpr uint8_t PN_DCP_OPT_IP = 1;
constexpr uint8_t PN_DCP_OPT_DEV = 2;
constexpr uint8_t PN_DCP_OPT_CTRL = 5;
constexpr uint8_t PN_DCP_OPT_INIT = 6;
constexpr uint8_t PN_DCP_OPT_CTRL_RESPONSE = 4;
constexpr uint16_t PN_DCP_OPT_IP_SET = 1;

constexpr uint16_t PN_DCP_OPT_MAC = PN_DCP_OPT(1, 1);
constexpr uint16_t PN_DCP_OPT_IP_PARAM = PN_DCP_OPT(1, 2);
constexpr uint16_t PN_DCP_OPT_VENDOR = PN_DCP_OPT(2, 1);
constexpr uint16_t PN_DCP_OPT_NAME = PN_DCP_OPT(2, 2);
constexpr uint16_t PN_DCP_OPT_DEVICE_ID = PN_DCP_OPT(2, 3);
constexpr uint16_t PN_DCP_OPT_ROLE = PN_DCP_OPT(2, 4);
constexpr uint16_t PN_DCP_OPT_OPTIONS = PN_DCP_OPT(2, 5);
constexpr uint16_t PN_DCP_OPT_ALIAS = PN_DCP_OPT(2, 6);
constexpr uint16_t PN_DCP_OPT_FACTORY_RESET = PN_DCP_OPT(5, 5);
constexpr uint16_t PN_DCP_OPT_INITIATIVE = PN_DCP_OPT(6, 1);
constexpr uint16_t PN_DCP_OPT_ALL = PN_DCP_OPT(0xFF, 0xFF);

// BlockError values.
enum PN_DCP_BLOCK_ERR_T : uint8_t {
    PN_DCP_OK = 0,
    PN_DCP_ERR_OPT_UNSUPP = 1,
    PN_DCP_ERR_SUB_UNSUPP = 2,
    PN_DCP_ERR_SUB_SET = 3,
    PN_DCP_ERR_RESOURCE_ERR = 4,
    PN_DCP_ERR_SET_NOT_POSSIBLE = 5,
    PN_DCP_ERR_IN_OPER_SET_NOT_POS = 6,
};

// Set: BlockQualifier values and the control suboptions.
constexpr uint16_t DCP_BLKQUAL_TEMPORARY = 0;
constexpr uint16_t DCP_BLKQUAL_PERMANENT = 1;
constexpr uint8_t PN_DCP_OPT_CTRL_START = 1;
constexpr uint8_t PN_DCP_OPT_CTRL_STOP = 2;
constexpr uint8_t PN_DCP_OPT_CTRL_SIGNAL = 3;
constexpr uint8_t PN_DCP_OPT_CTRL_FR = 5;
constexpr uint8_t PN_DCP_OPT_CTRL_RTF = 6;
constexpr uint16_t PN_DCP_RTF_RESET_APPL = 1;
constexpr uint16_t PN_DCP_RTF_RESET_COMM = 2;
constexpr uint16_t PN_DCP_RTF_RESET_ALL = 4;

constexpr OXEL_TIMESTAMP_T CONFIG_DCP_HOLD_TIME = 3000;

// Station name.
constexpr uint32_t PN_DCP_LEN_SNAME = 255;
constexpr uint32_t PN_DCP_LEN_LABEL = 63;

// Signal.
enum PN_DCP_BLINK_LIGHT_T : uint32_t { PN_DCP_BLINK_OFF = 0, PN_DCP_BLINK_ON = 1 };
constexpr uint32_t PN_DCP_BLINK_START = 0;
constexpr uint32_t PN_DCP_BLINK_TOGGLE = 1;
constexpr uint32_t PN_DCP_BLINK_FINISH = 2;
constexpr OXEL_TIMESTAMP_T PN_DCP_SIGNAL_FREQ = 500;
constexpr uint32_t PN_DCP_SIGNAL_TIMER_CNT = 5;

// Entries of the option table and of the block lists.
constexpr unsigned PN_DCP_OPT_CNT = 15;

struct PN_DCP_OPT_ID_T {
    uint8_t idOpt;
    uint8_t idSub;
};
static_assert(sizeof(PN_DCP_OPT_ID_T) == 2);

using PN_TIMESTAMP_T = OXEL_TIMESTAMP_T;

constexpr uint32_t DCPMCR_STATE_OPEN = 0;
constexpr uint32_t DCPMCR_STATE_WRSP = 1;

struct PN_DCP_MCR_T {
    uint32_t state;
    OXEL_TIMER_T* pTmr;
    OXEL_BUFFER_T* pBuf;
    IOD_CREP_T ep;
};

struct PN_DCP_UCR_T {
    uint8_t sam[6];
    PN_TIMESTAMP_T holdTimeout;
    uint32_t sxid;
    IOD_CREP_T ep;
    OXEL_BUFFER_T* pBuf;
};

struct PN_DCP_MCT_T {
    OXEL_BUFFER_T* pBuf;
    uint32_t sxid;
    IOD_CREP_T ep;
};

struct PN_DCP_STATE_T {
    PN_DCP_MCR_T dcpmcr;
    PN_DCP_UCR_T dcpucr;
    PN_DCP_MCT_T dcpmct;
};

struct PN_INSTANCE_DCP_T {
    PN_DCP_STATE_T dcpState;
    OXEL_BOOL_T dcpInitFlag;
    OXEL_BOOL_T PN_dcpClearIp;
    OXEL_TIMER_T* mpTmrBlink;
    uint32_t PN_dcpBlinkTimerCnt;
    PN_DCP_BLINK_LIGHT_T PN_dcpBlinkLight;
    // The matched alias, copied: the request frame that carried it is
    // released after the request.
    uint8_t globStrAlias[PN_DCP_LEN_SNAME];
    uint32_t globLenAlias;
    uint16_t* pBlockList;
    unsigned idIpSrc;
    // A request is being served: a storage write runs nested main-loop
    // passes, and no request may start inside another.
    OXEL_BOOL_T flgBusy;
};

// Reception of the Identify multicast address. Not bound to DCP's own
// start-up: the stack's IP configuration calls it before DCP is initialised.
IOD_STATUS_T PN_dcpEthUp(void);
IOD_STATUS_T PN_dcpEthDown(void);

IOD_STATUS_T PN_dcpInit(PN_INSTANCE_T* pPnio);
// The reception entry: source and destination MAC, DCP data (after the
// FrameID) and its received length.
IOD_STATUS_T PN_dcpRecv(PN_INSTANCE_T* pPnio, const uint8_t* pSA, const uint8_t* pDA, const uint8_t* pData,
                        uint32_t dataLen);

// The DCP header of a received request.
struct PN_DCP_HDR_T {
    uint8_t serviceId;
    uint8_t serviceType;
    uint32_t xid;
    uint16_t respDelay;
    uint16_t lenData;
};

// A frame the device sends, written from its FrameID on (the send puts the
// MAC header in front): the writer ends with the buffer or with the largest
// frame the wire carries, whichever comes first.
struct PN_DCP_FRAME_T {
    OXEL_WIRE_WRITER_T w;
    size_t ofsLen = 0;   // DCPDataLength, written once the blocks are
};
// Takes a cleared buffer of the MTU size into *ppBuf and writes FrameID and
// DCP header (ResponseDelay 0); the writer stands at the first block.
IOD_STATUS_T PN_dcpFrameBegin(PN_DCP_FRAME_T* pFrame, OXEL_BUFFER_T** ppBuf, uint16_t idFrame, uint8_t serviceId,
                              uint8_t serviceType, uint32_t xid);
// Writes DCPDataLength of the blocks written and the buffer's data length.
void PN_dcpFrameEnd(PN_DCP_FRAME_T* pFrame, OXEL_BUFFER_T* pBuf);

// Identify: the request's header and a reader over its DCPDataLength bytes of blocks.
IOD_STATUS_T PN_dcpMcrReq(PN_INSTANCE_T* pPnio, const uint8_t* pSA, const PN_DCP_HDR_T& hdr,
                          OXEL_WIRE_READER_T blocks);
IOD_STATUS_T PN_dcpIdentifyReq(PN_INSTANCE_T* pPnio, const PN_DCP_HDR_T& hdr, OXEL_WIRE_READER_T blocks);
void PN_dcpMcrTimer(void* pArg);
OXEL_BOOL_T PN_dcpMatchOption(PN_INSTANCE_T* pPnio, uint16_t optId, const uint8_t* pData, uint32_t len);

// Writes the response block of optId (or the result block with its
// BlockError) at the writer's position when it fits whole; returns the bytes
// written including padding, 0 (the writer unchanged) when it does not fit.
uint32_t PN_dcpAddRespBlock(PN_INSTANCE_T* pPnio, uint16_t optId, OXEL_WIRE_WRITER_T& w);
// The response blocks of ids in order, up to the first that does not fit.
void PN_dcpAddRespBlocks(PN_INSTANCE_T* pPnio, std::span<const uint16_t> ids, OXEL_WIRE_WRITER_T& w);
// The value of one option: its BlockInfo, and the value written at wVal (a
// value that does not fit fails the writer); or a BlockError, nothing written.
PN_DCP_BLOCK_ERR_T PN_dcpGetOption(PN_INSTANCE_T* pPnio, uint16_t optId, uint16_t* pInfo, OXEL_WIRE_WRITER_T& wVal);

// Get and Set: the request's header and a reader over its DCPDataLength bytes of blocks.
IOD_STATUS_T PN_dcpUcrReq(PN_INSTANCE_T* pPnio, const uint8_t* pSA, const uint8_t* pDA, const PN_DCP_HDR_T& hdr,
                          OXEL_WIRE_READER_T blocks);
// On success dcpucr.pBuf holds the whole answer.
IOD_STATUS_T PN_dcpGetReq(PN_INSTANCE_T* pPnio, const PN_DCP_HDR_T& hdr, OXEL_WIRE_READER_T blocks);
IOD_STATUS_T PN_dcpSetReq(PN_INSTANCE_T* pPnio, const PN_DCP_HDR_T& hdr, OXEL_WIRE_READER_T blocks);
// One Set block's value: BlockQualifier, then the data.
PN_DCP_BLOCK_ERR_T PN_dcpSetOption(PN_INSTANCE_T* pPnio, uint16_t optId, const uint8_t* pData, uint32_t len);
// v: the block's value after the BlockQualifier.
PN_DCP_BLOCK_ERR_T PN_dcpSetOptIp(PN_INSTANCE_T* pPnio, uint8_t subOpt, uint16_t blockQ, OXEL_WIRE_READER_T v);
PN_DCP_BLOCK_ERR_T PN_dcpSetOptDev(PN_INSTANCE_T* pPnio, uint8_t subOpt, uint16_t blockQ, OXEL_WIRE_READER_T v);
PN_DCP_BLOCK_ERR_T PN_dcpSetOptCtrl(PN_INSTANCE_T* pPnio, uint8_t subOpt, uint16_t blockQ);
PN_DCP_BLOCK_ERR_T PN_dcpSetFactoryReset(PN_INSTANCE_T* pPnio);
PN_DCP_BLOCK_ERR_T PN_dcpSetResetToFactory(PN_INSTANCE_T* pPnio, uint16_t blockQ);

// Station name, vendor name.
OXEL_BOOL_T PN_dcpIsStationNameValid(PN_INSTANCE_T* pPnio, const char* strName, uint32_t len);
OXEL_BOOL_T PN_dcpIsLabelPortId(const char* strName, uint32_t len);
// The name may be constant: a mixed-case name is lower-cased into a copy.
IOD_STATUS_T PN_devSetDeviceName(PN_INSTANCE_T* pPnio, const char* strName, uint32_t length, OXEL_BOOL_T permFlag,
                                 OXEL_BOOL_T flgCb);
// Copies at most sizeName bytes of the name; *pLength is the bytes copied.
IOD_STATUS_T PN_devGetDeviceName(PN_INSTANCE_T* pPnio, char* pStrName, uint32_t sizeName, uint32_t* pLength);
IOD_STATUS_T PN_devSetVendorName(PN_INSTANCE_T* pPnio, const char* strVendorName, unsigned len);

// Signal and Hello.
IOD_STATUS_T PN_dcpBlink(PN_INSTANCE_T* pPnio);
void PN_dcpBlinkTimer(void* pArg);
IOD_STATUS_T PN_dcpSendHello(PN_INSTANCE_T* pPnio);
