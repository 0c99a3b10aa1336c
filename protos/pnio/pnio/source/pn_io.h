// IO data access: the application's input and output data of one subslot
// with their provider status, the single status bytes (IOPS, IOCS) of a
// subslot, and the start of an AR's cyclic endpoints. The data live in the
// frames of the cyclic endpoints, at the positions the IOCRs bound.
//
// Threads: "OXEL Main" (the application's loop and callbacks, records).
// Lock order: the AR lock before a subslot's lock before an endpoint lock;
// every read or write of a frame is made under the endpoint lock, with the
// subslot's binding read under the subslot lock for as long as it is used;
// the device's own status bytes and the subslot's hold on them are written
// under the subslot lock (the bytes are read atomically without it).
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;
struct AR_T;
struct SUBSLOT_T;

// The six checks, in this order: subslot lookup (IOD_NOT_FOUND), subslot
// (IOD_SUBSLOT_NOT_EXIST), direction (IOD_SUBSLOT_TYPE_NOT_INPUT / _OUTPUT),
// an endpoint that is bound, open and the subslot's AR's (IOD_EP_NOT_EXIST),
// a plugged submodule (IOD_SUBMODULE_NOT_FOUND), length up to the
// submodule's (IOD_SIZE_OVERFLOW). *ppSubSlot is the subslot found.
IOD_STATUS_T PN_ioCheckInputData(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                                 uint16_t length, SUBSLOT_T** ppSubSlot);
IOD_STATUS_T PN_ioCheckOutputData(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                                  uint16_t length, SUBSLOT_T** ppSubSlot);

// length bytes of input data at the data object's offset, and the IOPS,
// both under one hold of the endpoint lock: every input frame carries the
// data with the IOPS of the same call. For a subslot whose submodule is wrong or missing the data are written
// and the IOPS stays BAD: IOD_STATE_CONFLICT_ERR (see PN_ioSetIoxsDirect).
IOD_STATUS_T IOD_SetInputData(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                              const uint8_t* pValue, uint16_t length, uint8_t ioPS);
// Reads them back, with the device's stored IOPS.
IOD_STATUS_T IOD_GetInputData(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                              uint8_t* pValue, uint16_t length, uint8_t* pIoPS);
// The controller's output data while it runs with valid data and reports
// IOPS good (CD_outputGood), else the subslot's substitute values (in mode
// last value the data of the last such frame); *pIoPS is the received IOPS
// either way.
IOD_STATUS_T IOD_GetOutputData(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr,
                               uint8_t* pValue, uint16_t length, uint8_t* pIoPS);

// Activates every endpoint of the AR (the output ones take frames from now
// on). The caller tests the AR: NULL halts.
void IO_startCyclicComm(AR_T* pAR);
// The controller answered the ApplicationReady: the watchdogs of the AR's
// output endpoints run from now on, unless a frame started them already.
void IO_startWatchdogs(AR_T* pAR);
// The controller released the AR: its outputs are watched no more
// (CD_stopWatchdog); "OXEL Main", before the AR is marked. FALSE when a
// watchdog of the AR had expired before: the AR has ended by it.
bool IO_stopWatchdogs(AR_T* pAR);

// Single status bytes of a subslot, by the subslot's direction.
IOD_STATUS_T PN_ioSetIops(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint8_t value);
IOD_STATUS_T PN_ioGetIops(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint8_t* pValue);
IOD_STATUS_T PN_ioSetIocs(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint8_t value);
IOD_STATUS_T PN_ioGetIocs(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, uint8_t* pValue);

// The status byte that (type, iocsFlag) designates: input/FALSE inIops and
// output/TRUE inIocs are the device's, stored and written into the AR's
// input frame; input/TRUE outIocs and output/FALSE outIops are the
// controller's, read from the AR's last output frame. A frame is touched
// only where the byte is bound in that endpoint, under its lock. Setting a
// byte from not good to 0x80 requests a return-of-submodule alarm. Both
// return IOD_OK, except that a device's byte of a subslot whose status bytes
// are held (its submodule is wrong or missing, see PN_ioSubslotStateSync)
// stays BAD whatever value asks for: the value is kept for later and the
// result is IOD_STATE_CONFLICT_ERR. The PN_ioSet* calls and IOD_SetInputData
// pass that result on.
IOD_STATUS_T PN_ioSetIoxsDirect(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot,
                                SUBSLOT_T* pSubSlot, uint32_t type, OXEL_BOOL_T iocsFlag, uint8_t value);
IOD_STATUS_T PN_ioGetIoxsDirect(PN_INSTANCE_T* pPnio, SUBSLOT_T* pSubSlot, uint32_t type, OXEL_BOOL_T iocsFlag,
                                uint8_t* pValue);

// Called wherever the subslot's state is set (the Connect's comparison of
// expected and real, plug, pull): a controller must not read IOPS or IOCS
// GOOD from a submodule that the ModuleDiffBlock reports wrong
// (SUB_WRONG_SUBMODULE) or missing (SUB_NO_SUBMODULE), so the device's two
// bytes of such a subslot go out BAD from now on; in any other state they
// go back to the value last asked for. "OXEL Main".
void PN_ioSubslotStateSync(PN_INSTANCE_T* pPnio, SUBSLOT_T* pSubSlot);
