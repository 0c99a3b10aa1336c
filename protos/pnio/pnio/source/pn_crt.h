// Cyclic real-time endpoints: the device's two endpoints, each carrying the
// real-time data of one IOCR. An input endpoint owns a frame template that
// the timer thread stamps with the cycle counter and APDU status and sends
// once per period; an output endpoint owns the buffer of the last frame the
// controller sent, swapped in on the receive thread, and a watchdog that
// ends the relation when those frames stop.
//
// Threads: "OXEL Timer" runs the send timer and the watchdog; "OXEL Eth RX"
// the output take-over (LM_handleCyclic -> CD_exchangeOutputBuf, so
// IOD_CB_NEW_IO_DATA is raised there with the endpoint lock held) and
// CD_stopInputs for the controller's ERR-RTA-PDU; the thread that wrote an
// input frame ("OXEL Eth TX", or "OXEL Timer" after the expiry that queued
// it, outside the endpoint lock) the release callback, which hands over a
// cycle that waited for the spare; "OXEL Main" opens, activates and closes endpoints, stops
// the watchdog of a relation released, and reads and writes data.
//
// Lock order: arrEP_mutex -> ar.pLock -> an endpoint's pMutex -> buffer and
// queue locks; a subslot's lock before an endpoint lock. The watchdog
// releases pMutex before it raises IOD_CB_IO_DATA_TIMEOUT and marks a
// relation; no handler of IOD_CB_NEW_IO_DATA, which runs under pMutex, may
// take a subslot lock.
#pragma once

#include <atomic>
#include <span>

#include "oxel_types.h"
#include "oxel_lock.h"
#include "oxel_queue.h"
#include "oxel_timer.h"
#include "pn_iocr.h"
#include "pn_lmpm.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;
struct PN_INSTANCE_CFG_T;
struct AR_T;

constexpr unsigned CRT_EP_MAX = 2;
// Buffers of one input endpoint: the template and the one frame in flight.
constexpr unsigned CRT_TX_QUEUE_NUM = 2;
// An input endpoint owes the controller at most this many cycles, and at
// most its DataHoldFactor (beyond it the controller has given the data up):
// cycles owed beyond are skipped, their counters passed over.
constexpr uint32_t CRT_CYCLES_OWED_MAX = 32;
// MTU buffers an open endpoint holds (input: those two; output: the last
// frame and the substitute values).
constexpr unsigned CRT_EP_BUF_NUM = 2;
// No CR carries more output data objects with data than this: each takes
// at least one data byte and its IOPS of DataLength.
constexpr uint16_t CRT_OUT_OBJ_FRAME_MAX = PN_IOCR_DATA_LEN_MAX / 2;

// An output data object with data: its frame offset and its data length
// (its IOPS right behind), and where its substitute values come from: its
// last good data, or (flgReplace) the replacement values written.
struct CRT_OUT_OBJ_T {
    uint16_t ofs;
    uint16_t len;
    OXEL_BOOL_T flgReplace;
};

enum IOD_EP_STATE_T : uint32_t {
    IOD_EP_CLOSED = 0,
    IOD_EP_OPEN = 1,
    IOD_EP_WACK1 = 2,
    IOD_EP_WACK2 = 3,
    IOD_EP_READY = 4,
    IOD_EP_ACTIVE = 5,
    IOD_EP_TIMEOUT = 6,
};

// DataStatus bits of the APDU status.
constexpr uint8_t PN_APDU_DATA_STATUS_PRIMARY = 0x01;
constexpr uint8_t PN_APDU_DATA_STATUS_RUN = 0x10;
// Set: no problem.
constexpr uint8_t PN_APDU_DATA_STATUS_STATION_OK = 0x20;
// What the device sends: primary, valid, run, no problem.
constexpr uint8_t PN_APDU_DATA_STATUS_DEVICE = 0x35;

// The controller's output data of one object are good in a frame whose
// provider runs with valid data and that carries IOPS GOOD for the object.
inline bool CD_outputGood(uint8_t dataStatus, uint8_t iops)
{
    constexpr uint8_t run = PN_APDU_DATA_STATUS_RUN | PN_APDU_DATA_STATUS_DATA_VALID;
    return (dataStatus & run) == run && iops == PN_IOXS_GOOD;
}

// A frame: the 18-byte tagged header and FrameID, the data, the APDU status.
constexpr uint16_t CRT_FRAME_OVERHEAD = 24;
// Where the data start behind the FrameID: untagged, and tagged.
constexpr uint16_t CRT_DATA_OFS = 16;
constexpr uint16_t CRT_DATA_OFS_TAGGED = 20;

// What the real-time frames of one communication relation share.
struct IOD_CREP_T {
    uint16_t crep;           // IOCRReference
    uint8_t remoteMac[6];    // the controller's
    uint32_t remoteIP;       // not set
    uint16_t vlanID;         // TCI 0xC000: priority 6, VLAN id 0
    uint16_t frameID;
    uint8_t type;            // IO_CR_TYPE_INPUT or IO_CR_TYPE_OUTPUT
    uint32_t state;          // IOD_EP_STATE_T
};

// Every field is read and written under pMutex, but pMutex, pTmr, pTxQueue
// and pPnio, which CD_init sets once, and pOutObjs and numOutObjs, which
// CD_initOutObjs sets once.
struct IO_EP_T {
    AR_T* pAR;                       // owner while open
    OXEL_TIMER_T* pTmr;              // input: periodic send timer; output: single-shot watchdog
    OXEL_LOCK_T* pMutex;
    PN_APDU_STATUS_T apduStatus;     // input: the status sent; output: the status last received
    uint16_t apduStatusOfs;          // input: DataLength + 20; output: DataLength + 16 (+4 tagged)
    uint16_t cycleCounter;
    OXEL_BOOL_T flgCycleRemValid;    // the next accepted frame sets valCycleRem
    uint16_t valCycleRem;
    IOD_CREP_T base;
    uint32_t frameSendOff;
    uint16_t dataLen;                // DataLength
    uint16_t redRatio;
    uint16_t phase;
    uint16_t sendClkFactor;
    uint16_t dataHoldFactor;
    uint32_t timerVal;               // watchdog, ms
    OXEL_BUFFER_T* pBuf;             // input: the template; output: the last accepted frame
    OXEL_BUFFER_T* pBufSubst;        // output: substitute output values, zero-filled at opening
    OXEL_QUEUE_T* pQueue;            // input: the transmit queue (the endpoint's own)
    // The owner's generation, captured at opening: a mark the timer thread
    // makes carries it (AR_deleteAR).
    uint32_t arGeneration;
    int32_t arId;                    // and its id, for the timer thread's log
    PN_INSTANCE_T* pPnio;
    // This endpoint's own transmit queue of CRT_TX_QUEUE_NUM, and the two
    // buffers of the opening that use it: a frame still in flight at close
    // goes to the pool when it comes back, never to a reopened endpoint.
    OXEL_QUEUE_T* pTxQueue;
    OXEL_BUFFER_T* apTxBuf[CRT_TX_QUEUE_NUM];
    // When the watchdog as last armed is due: a callback that had to wait
    // for the lock while a frame re-armed it finds itself early and does nothing.
    OXEL_TIMESTAMP_T tsWatchdog;
    // The watchdog of an ACTIVE output endpoint runs: from the first frame
    // taken, or from the answer to the ApplicationReady (CD_startWatchdog).
    OXEL_BOOL_T flgWatchdogRun;
    // Output: the relation's controller has released it; nothing arms the
    // watchdog again until the teardown closes the endpoint (CD_stopWatchdog).
    OXEL_BOOL_T flgWatchdogOff;
    // Input: cycles due whose frames are not yet handed over (the spare
    // was still in flight, or the timer ran late); the frame in flight
    // hands the next one over when it comes back.
    uint32_t cntCyclesOwed;
    OXEL_BOOL_T flgHandingOver;      // a frame is being handed to the interface
    // Input, since the opening: cycles, those sent after their time, those skipped.
    uint32_t cntCycles;
    uint32_t cntCyclesLate;
    uint32_t cntCyclesSkipped;
    // Input: the relation's controller has ended it, no frame goes out
    // until the teardown closes the endpoint (CD_stopInputs).
    OXEL_BOOL_T flgInputStopped;
    // Output: the data objects with data bound to the endpoint
    // (CD_addOutputObj), cntOutObjs of a table of numOutObjs
    // (CD_initOutObjs).
    CRT_OUT_OBJ_T* pOutObjs;
    uint16_t numOutObjs;
    uint16_t cntOutObjs;
};

struct PN_INSTANCE_CRT_T {
    IO_EP_T arrEP[CRT_EP_MAX];
    OXEL_LOCK_T* arrEP_mutex;                      // guards the search for a free endpoint
    std::atomic<OXEL_BOOL_T> PN_crtStatProbInd;    // station problem indicator; TRUE: problem
    // Received output frames dropped because their buffer's size differs
    // from the endpoint's (the buffers could not be swapped).
    std::atomic<uint32_t> cntOutputSizeDrop;
};

IOD_STATUS_T CD_init(PN_INSTANCE_T* pPnio);
// The output data objects with data one output CR may carry: as many as a
// relation may expect subslots (numApiMax x numSlotMax x numSubslotMax of
// the settings), and at most what a CR's DataLength holds.
uint16_t CD_outObjMax(const PN_INSTANCE_CFG_T* pCfg);
// Gives each endpoint its table of CD_outObjMax output data objects, at
// start-up beside the expected configuration's arrays; IOD_ALLOC_ERR, with
// the count logged, when the static area cannot hold them.
IOD_STATUS_T CD_initOutObjs(PN_INSTANCE_T* pPnio);

// Opens a free endpoint for the IOCRBlockReq in block (bounded to the
// block): RT class 1 or 2 (else IOD_NOT_SUPPORTED), DataLength up to 1440
// (else IOD_FRAME_ERR), a CLOSED endpoint (else IOD_INIT_ERR), pool buffers
// (else IOD_ALLOC_ERR), frame offsets checked with CD_verifyIOCRBlock. The
// FrameID of an output endpoint is the device's: 0xC010 for RT class 1,
// 0x8010 for class 2. An input endpoint sends from here on; an output one
// waits for CD_activateEP.
IOD_STATUS_T CD_openEP(PN_INSTANCE_T* pPnio, AR_T* pAR, const uint8_t* ctrlMacAddr, std::span<const uint8_t> block,
                       IO_EP_T** ppEP, ERROR_STATUS_T* pErrorStatus);
// IOD_OK, or IOD_PARAM_ERR for an endpoint already closed. Its buffers go
// back to the pool and every subslot binding to it is cleared.
IOD_STATUS_T CD_closeEP(PN_INSTANCE_T* pPnio, IO_EP_T* pEP);
// An output endpoint in READY becomes ACTIVE: it takes frames from now on.
// Its watchdog starts with the first frame taken or with CD_startWatchdog,
// whichever comes first: a controller may hold its outputs until it has
// answered the ApplicationReady.
void CD_activateEP(IO_EP_T* pEP);
// Starts the watchdog of an ACTIVE output endpoint that no frame has
// started yet (the answer to the ApplicationReady); anything else is left.
void CD_startWatchdog(IO_EP_T* pEP);
// The relation's controller released it: the output endpoint is watched no
// more until its close; no frame re-arms the watchdog, and an expiry that
// waits for the lock meanwhile does nothing. FALSE when the watchdog has
// expired already (the endpoint in TIMEOUT: the relation has ended by it,
// its mark follows); an input or closed endpoint is left, TRUE.
bool CD_stopWatchdog(IO_EP_T* pEP);
// The input endpoints of that relation (as it was at generation) send
// nothing more from now on; any thread that holds no relation or endpoint
// lock (the receive thread, for the controller's ERR-RTA-PDU).
void CD_stopInputs(PN_INSTANCE_T* pPnio, const AR_T* pAR, uint32_t generation);
// One input cycle, and with it those the timer missed (its overrun); the
// caller holds the endpoint lock. Each cycle gets its own frame and counter
// value: a cycle without a free spare is sent when the frame in flight
// comes back, late but not dropped; only cycles owed beyond the bound
// (CRT_CYCLES_OWED_MAX) are skipped.
void CD_sendInputData(PN_INSTANCE_T* pPnio, IO_EP_T* pEP);

// Copy data out of / into the endpoint's frame; offset counts from the
// first byte behind the FrameID. READY or ACTIVE only (IOD_EPWRONGSTATE_ERR);
// offset + len up to DataLength (IOD_PARAM_ERR, IOD_EP_OFFSET_OVERFLOW).
IOD_STATUS_T CD_getData(IO_EP_T* pEP, uint16_t offset, uint8_t* pBuf, uint16_t len);
IOD_STATUS_T CD_setData(PN_INSTANCE_T* pPnio, IO_EP_T* pEP, uint16_t offset, const uint8_t* pBuf, uint16_t len);

// The substitute values an output endpoint keeps in pBufSubst, each data
// object's at its own frame offset (counted as for CD_getData), so that no
// two submodules' values overlap: zeros from the opening, then the last
// good data of the object (the receive thread copies them from each frame
// good for it), or the replacement values written (CD_setSubstSource).
// Any state but CLOSED (IOD_EPWRONGSTATE_ERR, also for an input endpoint);
// offset + len up to DataLength (IOD_PARAM_ERR).
IOD_STATUS_T CD_getSubstData(IO_EP_T* pEP, uint16_t offset, uint8_t* pBuf, uint16_t len);
IOD_STATUS_T CD_setSubstData(IO_EP_T* pEP, uint16_t offset, const uint8_t* pBuf, uint16_t len);

// An output data object of the endpoint (len bytes at offset, its IOPS
// behind them) whose last good data it keeps from now on. The endpoint open
// as output (IOD_EPWRONGSTATE_ERR), its IOPS inside DataLength
// (IOD_PARAM_ERR), room for it (IOD_NO_RESOURCES).
IOD_STATUS_T CD_addOutputObj(IO_EP_T* pEP, uint16_t offset, uint16_t len);
// Whether the object at offset keeps taking its last good data into the
// substitute values (lastGood), or keeps the replacement values written
// there. Back from replacement values it has no last good data until a
// frame good for it: zeros, or the frame in hand when that one is good.
// IOD_NOT_FOUND for an offset CD_addOutputObj did not add.
IOD_STATUS_T CD_setSubstSource(IO_EP_T* pEP, uint16_t offset, bool lastGood);

// Takes over the received frame in *ppBuf and hands back the endpoint's
// previous buffer in *ppBuf; the caller (LM_handleCyclic) holds the lock. A
// buffer of another size is not taken: counted, *ppBuf left as it is.
IOD_STATUS_T CD_exchangeOutputBuf(PN_INSTANCE_T* pPnio, IO_EP_T* pEP, OXEL_BUFFER_T** ppBuf);
void CD_finishOutputUpdate(PN_INSTANCE_T* pPnio, IO_EP_T* pEP);

// Timer callbacks, argument the endpoint.
void crtTimerSendCB(void* pArg);
void crtTimerRecvCB(void* pArg);
// Release callback of sent input frames, argument the endpoint.
OXEL_STATUS_T PN_crtBufRelCb(OXEL_BUFFER_T* pBuf, void* pArg);

// The last received APDU status of the AR's output endpoint; IOD_NOT_FOUND
// without one.
IOD_STATUS_T PN_crtGetApduStatus(PN_INSTANCE_T* pPnio, uint32_t arId, PN_APDU_STATUS_T* pApduStatus);
void PN_crtStationProblemIndicatorSet(PN_INSTANCE_T* pPnio, OXEL_BOOL_T flag);
OXEL_BOOL_T PN_crtStationProblemIndicatorGet(PN_INSTANCE_T* pPnio);

// TRUE while the endpoint is open for that relation (pAR not NULL).
bool CD_epOpenFor(IO_EP_T* pEP, const AR_T* pAR);
// One status byte of the endpoint's current frame at ofs (its offset in an
// untagged frame, 4 more when the frame is tagged), under the endpoint
// lock; FALSE when the endpoint is closed or ofs lies outside its data.
bool CD_getXs(IO_EP_T* pEP, uint16_t ofs, uint8_t* pVal);
bool CD_setXs(IO_EP_T* pEP, uint16_t ofs, uint8_t val);
