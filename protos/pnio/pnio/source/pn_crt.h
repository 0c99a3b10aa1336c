// Cyclic real-time endpoints: stand-in until the module is built. The
// device's two endpoints have the fields the frame dispatcher and the IO
// communication relations read; opening and closing one only fills and
// clears it and records the call, the output buffer exchange only swaps the
// buffers, and a status byte set through PN_ioSetIoxsDirect is only stored.
#pragma once

#include <atomic>
#include <span>

#include "oxel_types.h"
#include "oxel_lock.h"
#include "oxel_queue.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;
struct AR_T;
struct SUBSLOT_T;

constexpr unsigned CRT_EP_MAX = 2;

enum IOD_EP_STATE_T : uint32_t {
    IOD_EP_CLOSED = 0,
    IOD_EP_OPEN = 1,
    IOD_EP_WACK1 = 2,
    IOD_EP_WACK2 = 3,
    IOD_EP_READY = 4,
    IOD_EP_ACTIVE = 5,
    IOD_EP_TIMEOUT = 6,
};

// What the real-time frames of one communication relation share.
struct IOD_CREP_T {
    uint16_t frameID;
    uint32_t state;
    uint8_t remoteMac[6];
    uint16_t vlanID;
    uint16_t dataLen;
    uint16_t crep;       // IOCRReference
    uint8_t type;        // IO_CR_TYPE_INPUT or IO_CR_TYPE_OUTPUT
};

struct IO_EP_T {
    IOD_CREP_T base;
    OXEL_LOCK_T* pMutex;
    uint16_t apduStatusOfs;          // from the start of an untagged frame
    OXEL_BOOL_T flgCycleRemValid;    // the next accepted frame sets valCycleRem
    uint16_t valCycleRem;
    OXEL_BUFFER_T* pBufOut;          // the last accepted output frame
    AR_T* pAR;                       // owner while open
    // The owner's generation, captured at opening under pMutex: a mark the
    // timer thread makes carries it (AR_deleteAR).
    uint32_t arGeneration;
};

// What the stand-in endpoints were asked to do, for the tests; the real
// endpoints do not keep it.
struct PN_CRT_STANDIN_T {
    unsigned cntOpen;
    unsigned cntClose;
    AR_T* pOpenAR;                   // the last opening's AR
    uint8_t openMac[6];              // and the MAC it was given
    IO_EP_T* apClosed[8];            // the endpoints closed, in order (the first 8)
    IOD_STATUS_T resOpenNext;        // not IOD_OK: the next opening fails so, once
    std::atomic<OXEL_BOOL_T> flgStationProblem;   // the indicator, kept for the input frames to come
};

struct PN_INSTANCE_CRT_T {
    IO_EP_T arrEP[CRT_EP_MAX];
    OXEL_LOCK_T* arrEP_mutex;        // guards the search for a free endpoint
    PN_CRT_STANDIN_T standIn;
};

IOD_STATUS_T CD_init(PN_INSTANCE_T* pPnio);

// Opens a free endpoint for the IOCRBlockReq in block (bounded to the
// block): RT class 1 or 2 (else IOD_NOT_SUPPORTED), DataLength up to 1440
// (else IOD_FRAME_ERR), a CLOSED endpoint (else IOD_INIT_ERR), frame
// offsets checked with CD_verifyIOCRBlock. The FrameID of an output
// endpoint is the device's: 0xC010 for RT class 1, 0x8010 for class 2.
IOD_STATUS_T CD_openEP(PN_INSTANCE_T* pPnio, AR_T* pAR, const uint8_t* ctrlMacAddr, std::span<const uint8_t> block,
                       IO_EP_T** ppEP, ERROR_STATUS_T* pErrorStatus);
// IOD_OK, or IOD_PARAM_ERR for an endpoint already closed.
IOD_STATUS_T CD_closeEP(PN_INSTANCE_T* pPnio, IO_EP_T* pEP);

// Stores the status byte the (direction, IOCS flag) pair designates:
// input/FALSE inIops, input/TRUE outIocs, output/TRUE inIocs, output/FALSE
// outIops. Always IOD_OK.
IOD_STATUS_T PN_ioSetIoxsDirect(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot,
                                SUBSLOT_T* pSubSlot, uint32_t type, OXEL_BOOL_T iocsFlag, uint8_t value);

// Cyclic data of one subslot and the APDU status of an AR: there is no
// endpoint to read or write until the cyclic exchange is built.
IOD_STATUS_T IOD_GetOutputData(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                               uint8_t* pValue, uint16_t length, uint8_t* pIoPS);
IOD_STATUS_T IOD_SetInputData(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                              const uint8_t* pValue, uint16_t length, uint8_t ioPS);

struct PN_APDU_STATUS_T;
IOD_STATUS_T PN_crtGetApduStatus(PN_INSTANCE_T* pPnio, uint32_t arId, PN_APDU_STATUS_T* pApduStatus);
IOD_STATUS_T CD_exchangeOutputBuf(PN_INSTANCE_T* pPnio, IO_EP_T* pEP, OXEL_BUFFER_T** ppBuf);

// The station problem indicator of the input frames' DataStatus (0x15 set,
// 0x35 clear): only stored until the input frames are sent.
void PN_crtStationProblemIndicatorSet(PN_INSTANCE_T* pPnio, OXEL_BOOL_T flag);
OXEL_BOOL_T PN_crtStationProblemIndicatorGet(PN_INSTANCE_T* pPnio);
