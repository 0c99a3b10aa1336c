// Frame dispatcher and output scheduler: sorts received real-time frames by
// frame ID, keeps the output endpoints that may receive cyclic data, and
// builds the MAC header of every frame the stack sends.
//
// Threads: LM_handleCyclic runs on "OXEL Eth RX", everything else on
// "OXEL Main". The output table is written by the main loop and read by the
// receive thread: each entry is one atomic pointer; an endpoint that is no
// longer active fails the state test under its own lock.
#pragma once

#include <atomic>

#include "oxel_types.h"
#include "oxel_queue.h"
#include "pn_status.h"

struct PN_INSTANCE_T;
struct IO_EP_T;
struct IOD_CREP_T;

constexpr unsigned LMPM_MAX_OUTPUTS = 8;
constexpr uint16_t PN_LMPM_CYCLE_CNT_DIFF_MIN = 0x1000;
constexpr uint16_t PNIO_DATA_OFF = 18;
constexpr uint16_t PN_ETHERTYPE_PNIO = 0x8892;

// Frame IDs.
constexpr uint16_t PN_FRAME_ID_RT_CLASS3_START = 0x0100;
constexpr uint16_t PN_FRAME_ID_RT_CLASS3_END = 0x7FFF;
constexpr uint16_t PN_FRAME_ID_RT_CLASS2_START = 0x8000;
constexpr uint16_t PN_FRAME_ID_RT_CLASS2_END = 0xBFFF;
constexpr uint16_t PN_FRAME_ID_RT_CLASS1_START = 0xC000;
constexpr uint16_t PN_FRAME_ID_RT_CLASS1_END = 0xFBFF;
constexpr uint16_t PN_FRAME_ID_ALARM_HIGH = 0xFC01;
constexpr uint16_t PN_FRAME_ID_ALARM_LOW = 0xFE01;
constexpr uint16_t PN_FRAME_ID_DCP_HELLO = 0xFEFC;
constexpr uint16_t PN_FRAME_ID_DCP_GET_SET = 0xFEFD;
constexpr uint16_t PN_FRAME_ID_DCP_IDENT_REQ = 0xFEFE;
constexpr uint16_t PN_FRAME_ID_DCP_IDENT_RES = 0xFEFF;

// APDU status at the end of the cyclic data.
struct PN_APDU_STATUS_T {
    uint8_t cycleCounter_be16[2];
    uint8_t dataStatus;
    uint8_t transferStatus;
};
static_assert(sizeof(PN_APDU_STATUS_T) == 4);

constexpr uint8_t PN_APDU_DATA_STATUS_DATA_VALID = 0x04;

struct PN_INSTANCE_LMPM_T {
    std::atomic<OXEL_BOOL_T> lmpmInitFlag;
    std::atomic<IO_EP_T*> arrOutputs[LMPM_MAX_OUTPUTS];
    // Non-cyclic frames dropped on the receive thread: no module takes their FrameID.
    std::atomic<uint32_t> cntFrameIdDropped;
};

IOD_STATUS_T LM_init(PN_INSTANCE_T* pPnio);
void LMPM_shutdown(PN_INSTANCE_T* pPnio);
IOD_STATUS_T LM_schedule(PN_INSTANCE_T* pPnio, IO_EP_T* pEP);
IOD_STATUS_T LM_unschedule(PN_INSTANCE_T* pPnio, IO_EP_T* pEP);

// Receive-thread entry: IOD_OK_FRAME_TYPE_NOT_PNIO when the frame goes on
// to the main loop (another EtherType, or a FrameID of DCP or the alarms),
// IOD_OK when it was consumed or dropped here (a relation's controller's
// ERR-RTA-PDU is consumed: PN_alarmErrRecvRx).
IOD_STATUS_T LM_handleCyclic(PN_INSTANCE_T* pPnio, OXEL_BUFFER_T** ppBuf);
// Main-loop entry; the caller releases the buffer in every case.
IOD_STATUS_T LM_handleNonCyclic(PN_INSTANCE_T* pPnio, OXEL_BUFFER_T* pBuf);

uint16_t LM_fillMacHdr(const IOD_CREP_T* pEP, uint8_t* pFrame);
IOD_STATUS_T LM_submitART(PN_INSTANCE_T* pPnio, const IOD_CREP_T* pEP, OXEL_BUFFER_T** ppBuf);

// EtherType (stored in the buffer, VLAN flag set or cleared) and FrameID of
// a received frame; the FrameID is 0 when the frame is not PROFINET or too
// short to hold one.
uint16_t PN_netRawGetFrameID(OXEL_BUFFER_T* pBuf, uint16_t* pnioID);

IOD_STATUS_T PN_lmpmEpIdGet(uint16_t* pIdFrame, IO_EP_T* pEp);
IOD_STATUS_T PN_lmpmEpDataLenGet(uint16_t* pLenData, IO_EP_T* pEp);
IOD_STATUS_T PN_lmpmEpById(PN_INSTANCE_T* pPnio, IO_EP_T** ppEp, uint16_t idFrame);
