// Cyclic real-time endpoints: stand-in until the module is built. The
// endpoint already has the fields the frame dispatcher reads; the output
// buffer exchange only swaps the buffers.
#pragma once

#include <atomic>

#include "oxel_types.h"
#include "oxel_lock.h"
#include "oxel_queue.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

struct PN_INSTANCE_CRT_T {
    uint32_t reserved;
};

enum IOD_EP_STATE_T : uint32_t { IOD_EP_ACTIVE = 5 };

// What the real-time frames of one communication relation share.
struct IOD_CREP_T {
    uint16_t frameID;
    uint32_t state;
    uint8_t remoteMac[6];
    uint16_t vlanID;
    uint16_t dataLen;
};

struct IO_EP_T {
    IOD_CREP_T base;
    OXEL_LOCK_T* pMutex;
    uint16_t apduStatusOfs;          // from the start of an untagged frame
    OXEL_BOOL_T flgCycleRemValid;    // the next accepted frame sets valCycleRem
    uint16_t valCycleRem;
    OXEL_BUFFER_T* pBufOut;          // the last accepted output frame
};

IOD_STATUS_T CD_init(PN_INSTANCE_T* pPnio);

// Cyclic data of one subslot and the APDU status of an AR: there is no
// endpoint to read or write until the cyclic exchange is built.
IOD_STATUS_T IOD_GetOutputData(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                               uint8_t* pValue, uint16_t length, uint8_t* pIoPS);
IOD_STATUS_T IOD_SetInputData(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                              const uint8_t* pValue, uint16_t length, uint8_t ioPS);

struct PN_APDU_STATUS_T;
IOD_STATUS_T PN_crtGetApduStatus(PN_INSTANCE_T* pPnio, uint32_t arId, PN_APDU_STATUS_T* pApduStatus);
IOD_STATUS_T CD_exchangeOutputBuf(PN_INSTANCE_T* pPnio, IO_EP_T* pEP, OXEL_BUFFER_T** ppBuf);
