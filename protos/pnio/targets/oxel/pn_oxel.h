// Application interface of the stack: the application's handle, the link
// of a stack instance to it, the translation of stack results, and the
// identity setters used at run time.
#pragma once

#include <atomic>

#include "oxel_types.h"
#include "oxel_inst.h"
#include "oxel_lock.h"
#include "pn_def.h"
#include "pn_status.h"

struct PN_INSTANCE_T;
struct OXEL_PNIO_T;

// Events of the application callback: the stack's event numbers; the stack
// events 12, 16 and 18 have no application event.
enum OXEL_PNIO_CB_ID_T : uint32_t {
    OXEL_PNIO_CB_ID_ALARM_ACK_TIMEOUT = 0,
    OXEL_PNIO_CB_ID_ALARM_NOTIFY_ACK = 1,
    OXEL_PNIO_CB_ID_ALARM_NOTIFY = 2,
    OXEL_PNIO_CB_ID_APPL_READY = 3,
    OXEL_PNIO_CB_ID_BLINK = 4,
    OXEL_PNIO_CB_ID_CONNECT_FINISH = 5,
    OXEL_PNIO_CB_ID_CONNECT_REQUEST = 6,
    OXEL_PNIO_CB_ID_CONNECT_REQUEST_EXP_START = 7,
    OXEL_PNIO_CB_ID_END_OF_PARAM = 8,
    OXEL_PNIO_CB_ID_END_OF_PARAM_PLUG = 9,
    // Once per expected module, then per expected submodule, during the
    // connect; the application may plug and pull here. Answer at once: the
    // connect cannot wait, a delayed answer (OXEL_OK_DELAYED) refuses it.
    OXEL_PNIO_CB_ID_EXP_SUBMOD = 10,
    OXEL_PNIO_CB_ID_FACTORY_RESET = 11,
    OXEL_PNIO_CB_ID_IO_DATA_TIMEOUT = 13,
    OXEL_PNIO_CB_ID_NET_IP_SET = 14,
    OXEL_PNIO_CB_ID_NEW_AR = 15,
    // New output data, on "OXEL Eth RX" under the output endpoint's lock:
    // note it and move the data from the main loop (the data calls below
    // take the subslot's lock, which comes before the endpoint's).
    OXEL_PNIO_CB_ID_NEW_IO_DATA = 17,
    OXEL_PNIO_CB_ID_PLUG_READY = 19,
    // A record read the stack does not serve itself. OXEL_OK_SUPPORTED: the
    // application answers with oxel_pnioRecReadFinish, in the callback or
    // later from appl_loop (both on "OXEL Main"; other threads are refused).
    // OXEL_OK: not served (DE 80 B0 0A). Anything else, OXEL_OK_DELAYED
    // included, is a read error (DE 80 A0 00). Element 7 is the longest
    // answer accepted; a read without AR passes AR id 0.
    OXEL_PNIO_CB_ID_READ_RECORD = 20,
    OXEL_PNIO_CB_ID_RELEASE_AR = 21,
    OXEL_PNIO_CB_ID_RESET_TO_FACTORY = 22,
    OXEL_PNIO_CB_ID_STATION_NAME = 23,
    // A record write for the application: the same answers, with
    // oxel_pnioRecWriteFinish; OXEL_OK is DF 80 B0 0A, any other result
    // (OXEL_OK_DELAYED included) DF 80 A1 00. Element 9 tells that the
    // submodule belongs to another controller's relation.
    OXEL_PNIO_CB_ID_WRITE_RECORD = 24,
    OXEL_PNIO_CB_ID_INIT = 25,
    OXEL_PNIO_CB_ID_LLDP_UPDATE = 26,
    OXEL_PNIO_CB_ID_CONN_REQ_EXP_FINISH = 27,
    OXEL_PNIO_CB_ID_STATION_NAME_VERIFY = 28,
    OXEL_PNIO_CB_ID_NET_IP_SET_VERIFY = 29,
};

using OXEL_PNIO_AR_ID_T = uint32_t;

enum OXEL_PNIO_DCP_BLINK_T : uint32_t {
    OXEL_PNIO_DCP_BLINK_START = 0,
    OXEL_PNIO_DCP_BLINK_TOGGLE = 1,
    OXEL_PNIO_DCP_BLINK_FINISH = 2,
};

enum OXEL_PNIO_DCP_LIGHT_T : uint32_t {
    OXEL_PNIO_DCP_LIGHT_OFF = 0,
    OXEL_PNIO_DCP_LIGHT_ON = 1,
};

// PNIO status as the application sees it: code, decode, code 1, code 2.
struct OXEL_PNIO_STATUS_T {
    uint8_t code;
    uint8_t decode;
    uint8_t code1;
    uint8_t code2;
};
static_assert(sizeof(OXEL_PNIO_STATUS_T) == 4);

#pragma pack(push, 1)
struct OXEL_PNIO_ALARM_NOTIFY_ACK_T {
    uint16_t typeAlarm;
    uint32_t idApi;
    uint16_t idSlot;
    uint16_t idSubslot;
    uint16_t specAlarm;
    uint16_t nrSeq;
    OXEL_PNIO_STATUS_T status;
};
#pragma pack(pop)
static_assert(sizeof(OXEL_PNIO_ALARM_NOTIFY_ACK_T) == 18);

#pragma pack(push, 1)
struct OXEL_PNIO_ALARM_NOTIFY_T {
    uint16_t typeAlarm;
    uint32_t idApi;
    uint16_t idSlot;
    uint16_t idSubslot;
    uint32_t idMod;
    uint32_t idSubmod;
    uint16_t specAlarm;
    uint16_t nrSeq;
};
#pragma pack(pop)
static_assert(sizeof(OXEL_PNIO_ALARM_NOTIFY_T) == 22);

// One data element of an application event; the event says which are set.
union OXEL_PNIO_CB_DATA_ELEM_T {
    int32_t i32;
    uint8_t* pU8;
    uint16_t* pU16;
    uint32_t* pU32;
    const uint8_t* pCu8;
    const uint16_t* pCu16;
    const uint32_t* pCu32;
    const uint64_t* pCu64;
    uint16_t u16;
    uint32_t u32;
    OXEL_BOOL_T valBool;
    OXEL_PNIO_AR_ID_T idAr;
    OXEL_PNIO_DCP_BLINK_T stateDcpBlink;
    OXEL_PNIO_DCP_LIGHT_T stateDcpLight;
    OXEL_PNIO_STATUS_T* pStatus;
    OXEL_STATUS_T statusPnio;
    OXEL_PNIO_ALARM_NOTIFY_T* pAlarmNotify;
    OXEL_PNIO_ALARM_NOTIFY_ACK_T* pAlarmNotifyAck;
};

constexpr unsigned OXEL_PNIO_CB_DATA_CNT = 11;
struct OXEL_PNIO_CB_DATA_T {
    OXEL_PNIO_CB_DATA_ELEM_T data[OXEL_PNIO_CB_DATA_CNT];
};

using OXEL_PNIO_FUNC_CB_T = OXEL_STATUS_T (*)(OXEL_PNIO_T* pPnio, OXEL_PNIO_CB_ID_T id, OXEL_PNIO_CB_DATA_T* pData);

// The application's handle: an instance of type OXEL_ID_PNIO in the
// framework's instance list, so it starts with the instance header.
struct OXEL_PNIO_T {
    OXEL_INSTANCE_HEADER(hdr);
    OXEL_BOOL_T flgDuxAc;
    // Set after the handle is in the instance list, which the main loop walks.
    std::atomic<PN_INSTANCE_T*> pInstLocal;
    void* pInstAc;
    void* pInstCc;
};

// Part `oxel` of the stack instance.
struct PN_INSTANCE_OXEL_T {
    OXEL_PNIO_FUNC_CB_T oxel_pnioCb;
    // Written by the application, read on the receive thread.
    std::atomic<OXEL_BOOL_T> varFlgCyclic;
    OXEL_PNIO_T* pInstOxelPnio;
};

// Stack results as framework statuses carry this range.
constexpr OXEL_STATUS_T OXEL_RES_PNIO = 0x00300000u;
constexpr OXEL_STATUS_T OXEL_PNIO_RES_OFS = OXEL_RES_PNIO + 1;

// IOD_OK is OXEL_OK; any other code keeps its low 16 bits ORed with
// OXEL_PNIO_RES_OFS, and codes from IOD_OK_END_MARKER on are errors.
constexpr OXEL_STATUS_T oxel_pnioResToOxel(IOD_STATUS_T status)
{
    if (status == IOD_OK) {
        return OXEL_OK;
    }
    OXEL_STATUS_T res = (status & 0xFFFFu) | OXEL_PNIO_RES_OFS;
    if (status >= IOD_OK_END_MARKER) {
        res |= OXEL_ERROR;
    }
    return res;
}

// A status byte of the device kept BAD for a wrong or missing submodule.
constexpr OXEL_STATUS_T OXEL_PNIO_RES_IOXS_HELD_BAD = oxel_pnioResToOxel(IOD_STATE_CONFLICT_ERR);

// Application to stack: an answer that follows later is checked before the
// error test, as OXEL_OK_DELAYED is a success status.
constexpr IOD_STATUS_T oxel_pnioResToPnio(OXEL_STATUS_T status)
{
    if (status == OXEL_OK_DELAYED) {
        return PN_OK_DELAYED;
    }
    if (status == OXEL_ERR_NOT_FOUND) {
        return IOD_NOT_FOUND;
    }
    if (status == OXEL_OK_SUPPORTED) {
        return IOD_INDEX_SUPPORTED_OK;
    }
    return OXEL_RES_OK(status) ? IOD_OK : IOD_GEN_ERR;
}

// The stack callback when the application gave one: turns the stack's event
// into the application's event and its answer back.
struct IOD_CALLBACK_T;
IOD_STATUS_T oxel_pnioCbWrap(PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T idCb, IOD_CALLBACK_T* pDataCb);

// Submodule types of the application; the values are the stack's data directions.
constexpr uint32_t OXEL_PNIO_MOD_TYPE_NONE = 0;
constexpr uint32_t OXEL_PNIO_MOD_TYPE_INPUT = 1;
constexpr uint32_t OXEL_PNIO_MOD_TYPE_OUTPUT = 2;
constexpr uint32_t OXEL_PNIO_MOD_TYPE_IO = 3;
constexpr uint8_t OXEL_PNIO_IOXS_GOOD = 0x80;

// Instance.
OXEL_STATUS_T oxel_pnioInitImpl(void);
inline OXEL_STATUS_T oxel_pnioInitMulti(void)
{
    return oxel_pnioInitImpl();
}
OXEL_STATUS_T oxel_pnioNewImpl(OXEL_PNIO_T** ppPnio, uint32_t id, OXEL_PNIO_FUNC_CB_T pFunc);
OXEL_STATUS_T oxel_pnioInstGetById(OXEL_PNIO_T** ppPnio, uint32_t id);
#define oxel_pnioInit(...) oxel_pnioInitMulti(__VA_ARGS__)
#define oxel_pnioNew(...) oxel_pnioNewImpl(__VA_ARGS__)

// Device model.
OXEL_STATUS_T oxel_pnioSlotNewImpl(OXEL_PNIO_T* pPnio, uint32_t idApi, uint16_t idSlot, OXEL_BOOL_T flgAutogen);
OXEL_STATUS_T oxel_pnioSubslotNewImpl(OXEL_PNIO_T* pPnio, uint32_t idApi, uint16_t idSlot, uint16_t idSubslot,
                                      OXEL_BOOL_T flgAutogen);
OXEL_STATUS_T oxel_pnioModNewImpl(OXEL_PNIO_T* pPnio, uint32_t idMod);
OXEL_STATUS_T oxel_pnioSubmodNewImpl(OXEL_PNIO_T* pPnio, uint32_t idMod, uint32_t idSubmod, uint32_t type,
                                     uint16_t sizeInput, uint16_t sizeOutput, OXEL_BOOL_T flgAutogen);
OXEL_STATUS_T oxel_pnioModPlugImpl(OXEL_PNIO_T* pPnio, uint32_t idApi, uint16_t idSlot, uint32_t idMod);
OXEL_STATUS_T oxel_pnioSubmodPlugImpl(OXEL_PNIO_T* pPnio, uint32_t idApi, uint16_t idSlot, uint16_t idSubslot,
                                      uint32_t idMod, uint32_t idSubmod);
OXEL_STATUS_T oxel_pnioModPullImpl(OXEL_PNIO_T* pPnio, uint32_t idApi, uint16_t idSlot);
OXEL_STATUS_T oxel_pnioSubmodPullImpl(OXEL_PNIO_T* pPnio, uint32_t idApi, uint16_t idSlot, uint16_t idSubslot);
#define oxel_pnioSlotNew(...) oxel_pnioSlotNewImpl(__VA_ARGS__)
#define oxel_pnioSubslotNew(...) oxel_pnioSubslotNewImpl(__VA_ARGS__)
#define oxel_pnioModNew(...) oxel_pnioModNewImpl(__VA_ARGS__)
#define oxel_pnioSubmodNew(...) oxel_pnioSubmodNewImpl(__VA_ARGS__)
#define oxel_pnioModPlug(...) oxel_pnioModPlugImpl(__VA_ARGS__)
#define oxel_pnioSubmodPlug(...) oxel_pnioSubmodPlugImpl(__VA_ARGS__)
#define oxel_pnioModPull(...) oxel_pnioModPullImpl(__VA_ARGS__)
#define oxel_pnioSubmodPull(...) oxel_pnioSubmodPullImpl(__VA_ARGS__)

// Cyclic data of one subslot. The input data of a subslot whose submodule
// the relation's ModuleDiffBlock reports wrong or missing are written, but
// its IOPS goes out BAD whatever stateIops says: the result is then
// OXEL_PNIO_RES_IOXS_HELD_BAD (an error status), until a plug makes the
// submodule the expected one or the next Connect expects it. Both take the
// subslot's lock: call them from the main loop or a thread of the
// application, not from OXEL_PNIO_CB_ID_NEW_IO_DATA, which runs under the
// output endpoint's lock (the lock order is subslot, then endpoint).
OXEL_STATUS_T oxel_pnioDataOutputGetImpl(OXEL_PNIO_T* pPnio, uint32_t idApi, uint16_t idSlot, uint16_t idSubslot,
                                         uint8_t* pBuf, uint16_t len, uint8_t* pStateIops);
OXEL_STATUS_T oxel_pnioDataInputSetImpl(OXEL_PNIO_T* pPnio, uint32_t idApi, uint16_t idSlot, uint16_t idSubslot,
                                        const uint8_t* pBuf, uint16_t len, uint8_t stateIops);
#define oxel_pnioDataOutputGet(...) oxel_pnioDataOutputGetImpl(__VA_ARGS__)
#define oxel_pnioDataInputSet(...) oxel_pnioDataInputSetImpl(__VA_ARGS__)

// APDU status of an AR's output endpoint, cycle counter in host order.
struct OXEL_PNIO_APDU_STATUS_T {
    uint16_t cntCycle;
    uint8_t statusData;
    uint8_t statusTransfer;
};
static_assert(sizeof(OXEL_PNIO_APDU_STATUS_T) == 4);
OXEL_STATUS_T oxel_pnioApduStatusGetImpl(OXEL_PNIO_T* pPnio, OXEL_PNIO_AR_ID_T idAr,
                                         OXEL_PNIO_APDU_STATUS_T* pStatusApdu);
#define oxel_pnioApduStatusGet(...) oxel_pnioApduStatusGetImpl(__VA_ARGS__)

// Records the application accepted in its READ_RECORD or WRITE_RECORD
// callback and answers now, on "OXEL Main": hdl and numSeq are the
// callback's elements 8 and 9 (10 for a write); pStatusPnio NULL answers
// with a good status. Any refusal of the stack is OXEL_ERR_DELAYED: a
// handle not pending, a stale sequence number (the controller has moved on:
// the answer is dropped), another thread, or read data longer than element
// 7 (the read then stays pending and may be finished again).
OXEL_STATUS_T oxel_pnioRecReadFinishImpl(OXEL_PNIO_T* pPnio, uint32_t hdl, const OXEL_PNIO_STATUS_T* pStatusPnio,
                                         const uint8_t* pData, uint32_t len, uint16_t numSeq);
OXEL_STATUS_T oxel_pnioRecWriteFinishImpl(OXEL_PNIO_T* pPnio, uint32_t hdl, const OXEL_PNIO_STATUS_T* pStatusPnio,
                                          uint16_t numSeq);
#define oxel_pnioRecReadFinish(...) oxel_pnioRecReadFinishImpl(__VA_ARGS__)
#define oxel_pnioRecWriteFinish(...) oxel_pnioRecWriteFinishImpl(__VA_ARGS__)

// Alarms on an AR's alarm endpoint.
constexpr uint32_t OXEL_PNIO_ALARM_PRIO_HIGH = 0;
constexpr uint32_t OXEL_PNIO_ALARM_PRIO_LOW = 1;
OXEL_STATUS_T oxel_pnioAlarmNotifySendImpl(OXEL_PNIO_T* pPnio, uint16_t* pNrAlarmSeq, OXEL_PNIO_AR_ID_T idAr,
                                           uint32_t prio, const OXEL_PNIO_ALARM_NOTIFY_T* pAlarmNotify,
                                           uint16_t lenDataUser, const uint8_t* pDataUser);
OXEL_STATUS_T oxel_pnioAlarmNotifySendAckImpl(OXEL_PNIO_T* pPnio, OXEL_PNIO_AR_ID_T idAr, uint32_t prio,
                                              const OXEL_PNIO_ALARM_NOTIFY_T* pAlarmNotify,
                                              const OXEL_PNIO_STATUS_T* pStatus, uint16_t lenDataUser,
                                              const uint8_t* pDataUser);
OXEL_STATUS_T oxel_pnioAlarmProcessSendImpl(OXEL_PNIO_T* pPnio, uint32_t api, uint16_t slot, uint16_t subslot,
                                            uint16_t usi, uint16_t lenData, const uint8_t* pData);
#define oxel_pnioAlarmNotifySend(...) oxel_pnioAlarmNotifySendImpl(__VA_ARGS__)
#define oxel_pnioAlarmNotifySendAck(...) oxel_pnioAlarmNotifySendAckImpl(__VA_ARGS__)
#define oxel_pnioAlarmProcessSend(...) oxel_pnioAlarmProcessSendImpl(__VA_ARGS__)

// Process-alarm queue: process alarms that wait for the acknowledgement of
// the one sent before them. The ring of numProcAlBuf entries holds at most
// numProcAlBuf - 1 alarms.
constexpr uint16_t OXEL_PROC_ALARM_DATA_LEN = 28;

enum OXEL_PROC_ALARM_BUF_STATE_T : uint32_t {
    OXEL_PROC_ALARM_BUF_STATE_CLOSED = 0,
    OXEL_PROC_ALARM_BUF_STATE_OPEN = 1,
    OXEL_PROC_ALARM_BUF_STATE_WTACK = 2,
};

struct OXEL_PROC_ALARM_TYPE_T {
    OXEL_PNIO_T* pPnio;
    uint32_t api;
    uint16_t slot;
    uint16_t subslot;
    uint16_t usi;
    uint16_t lenData;
    uint8_t* pData;   // OXEL_PROC_ALARM_DATA_LEN bytes owned by the entry
};

struct OXEL_PROC_ALARM_BUF_TYPE_T {
    OXEL_PROC_ALARM_TYPE_T* procAlarm;
    uint8_t numEntries;
    uint8_t procAlarmBufRead;
    uint8_t procAlarmBufWrite;
    OXEL_LOCK_T* lockProcAl;
    std::atomic<OXEL_PROC_ALARM_BUF_STATE_T> state;
};

OXEL_STATUS_T oxel_pnioAlarmProcessQueueInitImpl(OXEL_PROC_ALARM_BUF_TYPE_T** ppQueue);
OXEL_STATUS_T oxel_pnioAlarmProcessQueueAddImpl(OXEL_PROC_ALARM_BUF_TYPE_T* pQueue, OXEL_PNIO_T* pPnio, uint32_t api,
                                                uint16_t slot, uint16_t subslot, uint16_t usi, uint16_t lenData,
                                                const uint8_t* pData);
OXEL_STATUS_T oxel_pnioAlarmProcessQueueSendImpl(OXEL_PROC_ALARM_BUF_TYPE_T* pQueue);
OXEL_STATUS_T oxel_pnioAlarmProcessQueueResetImpl(OXEL_PROC_ALARM_BUF_TYPE_T* pQueue);
#define oxel_pnioAlarmProcessQueueInit(...) oxel_pnioAlarmProcessQueueInitImpl(__VA_ARGS__)
#define oxel_pnioAlarmProcessQueueAdd(...) oxel_pnioAlarmProcessQueueAddImpl(__VA_ARGS__)
#define oxel_pnioAlarmProcessQueueSend(...) oxel_pnioAlarmProcessQueueSendImpl(__VA_ARGS__)
#define oxel_pnioAlarmProcessQueueReset(...) oxel_pnioAlarmProcessQueueResetImpl(__VA_ARGS__)

// Diagnosis entries; the handle identifies the entry for its removal.
OXEL_STATUS_T oxel_pnioDiagChanDiagAddImpl(OXEL_PNIO_T* pPnio, uint16_t* pHdl, uint32_t api, uint16_t slot,
                                           uint16_t subslot, uint16_t chan, uint16_t numErr, OXEL_BOOL_T flgMaintReq,
                                           OXEL_BOOL_T flgMaintDem, OXEL_BOOL_T flgSubmitAlarm);
OXEL_STATUS_T oxel_pnioDiagExtChanDiagAddImpl(OXEL_PNIO_T* pPnio, uint16_t* pHdl, uint32_t api, uint16_t slot,
                                              uint16_t subslot, uint16_t chan, uint16_t numErr,
                                              uint16_t typeExtChanErr, uint32_t valExtChanAdd,
                                              OXEL_BOOL_T flgMaintReq, OXEL_BOOL_T flgMaintDem,
                                              OXEL_BOOL_T flgSubmitAlarm, uint16_t typeAlarm);
OXEL_STATUS_T oxel_pnioDiagChanDiagRemoveImpl(OXEL_PNIO_T* pPnio, uint16_t hdl, OXEL_BOOL_T flgSubmitAlarm);
#define oxel_pnioDiagChanDiagAdd(...) oxel_pnioDiagChanDiagAddImpl(__VA_ARGS__)
#define oxel_pnioDiagExtChanDiagAdd(...) oxel_pnioDiagExtChanDiagAddImpl(__VA_ARGS__)
#define oxel_pnioDiagChanDiagRemove(...) oxel_pnioDiagChanDiagRemoveImpl(__VA_ARGS__)

// Conformance-test versions of the stack.
OXEL_STATUS_T oxel_pnioConfTestGetImpl(const char** pStrPnioStd, const char** pStrTestSpec,
                                       const char** pStrTestcases, const char** pStrArt, const char** pStrSl1Test,
                                       const char** pStrPnio, const char** pStrGsd);
#define oxel_pnioConfTestGet(...) oxel_pnioConfTestGetImpl(__VA_ARGS__)

// Forwarding of new cyclic output data to the application.
OXEL_STATUS_T oxel_pnioCyclicCtrlImpl(OXEL_PNIO_T* pPnio, OXEL_BOOL_T flgCyclic);
#define oxel_pnioCyclicCtrl(...) oxel_pnioCyclicCtrlImpl(__VA_ARGS__)

// Conformance class of the device.
OXEL_STATUS_T oxel_pnioConfClassGetImpl(OXEL_PNIO_T* pPnio, uint32_t* pIdConfClass);
OXEL_STATUS_T oxel_pnioConfClassSetImpl(OXEL_PNIO_T* pPnio, uint32_t idConfClass);
#define oxel_pnioConfClassGet(...) oxel_pnioConfClassGetImpl(__VA_ARGS__)
#define oxel_pnioConfClassSet(...) oxel_pnioConfClassSetImpl(__VA_ARGS__)

// Identity at run time. The texts are refused (not halted on) when NULL or
// longer than their variable: they come from the application.
OXEL_STATUS_T oxel_pnioVendorIdSetImpl(OXEL_PNIO_T* pPnio, uint16_t id);
OXEL_STATUS_T oxel_pnioDeviceIdSetImpl(OXEL_PNIO_T* pPnio, uint16_t id);
OXEL_STATUS_T oxel_pnioHwRevSetImpl(OXEL_PNIO_T* pPnio, uint16_t revHw);
OXEL_STATUS_T oxel_pnioSwRevSetImpl(OXEL_PNIO_T* pPnio, char chrPrefix, uint8_t idFuncEnh, uint8_t idBugfix,
                                    uint8_t idIntChange, uint16_t cntRev);
OXEL_STATUS_T oxel_pnioProfileIdSetImpl(OXEL_PNIO_T* pPnio, uint16_t id, uint16_t type);
OXEL_STATUS_T oxel_pnioOrderIdSetImpl(OXEL_PNIO_T* pPnio, const char* strOrder, unsigned lenOrder);
OXEL_STATUS_T oxel_pnioSerialNumSetImpl(OXEL_PNIO_T* pPnio, const char* strSerial, unsigned lenSerial);
#define oxel_pnioVendorIdSet(...) oxel_pnioVendorIdSetImpl(__VA_ARGS__)
#define oxel_pnioDeviceIdSet(...) oxel_pnioDeviceIdSetImpl(__VA_ARGS__)
#define oxel_pnioHwRevSet(...) oxel_pnioHwRevSetImpl(__VA_ARGS__)
#define oxel_pnioSwRevSet(...) oxel_pnioSwRevSetImpl(__VA_ARGS__)
#define oxel_pnioProfileIdSet(...) oxel_pnioProfileIdSetImpl(__VA_ARGS__)
#define oxel_pnioOrderIdSet(...) oxel_pnioOrderIdSetImpl(__VA_ARGS__)
#define oxel_pnioSerialNumSet(...) oxel_pnioSerialNumSetImpl(__VA_ARGS__)
// The station name: permanent or temporary; with flgCb the application's
// STATION_NAME callback follows.
OXEL_STATUS_T oxel_pnioDeviceNameSetImpl(OXEL_PNIO_T* pPnio, const char* strName, unsigned lenName, OXEL_BOOL_T flgPerm,
                                         OXEL_BOOL_T flgCb);
OXEL_STATUS_T oxel_pnioVendorNameSetImpl(OXEL_PNIO_T* pPnio, const char* strVendor, unsigned lenVendor);
#define oxel_pnioDeviceNameSet(...) oxel_pnioDeviceNameSetImpl(__VA_ARGS__)
#define oxel_pnioVendorNameSet(...) oxel_pnioVendorNameSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioPortDescSetImpl(OXEL_PNIO_T* pPnio, const char* strPort, unsigned lenPort);
OXEL_STATUS_T oxel_pnioSystemDescSetImpl(OXEL_PNIO_T* pPnio, const char* strSys, unsigned lenSys);
#define oxel_pnioPortDescSet(...) oxel_pnioPortDescSetImpl(__VA_ARGS__)
#define oxel_pnioSystemDescSet(...) oxel_pnioSystemDescSetImpl(__VA_ARGS__)
