// The stack's persistent settings: configuration module 27 with its 32
// variables (their order and sizes are the stored file's layout), the
// I&M1 to I&M4 defaults, and the setters of the device identity.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"
#include "oxel_cm.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

constexpr uint32_t PN_OXEL_CM_MOD_ID = OXEL_ID_PNIO;
#define PN_OXEL_CM_MOD_STR "PNIO"

enum PN_oxelCmVarIds : uint32_t {
    PN_OXEL_CM_VAR_STATION_NAME = 0,
    PN_OXEL_CM_VAR_VENDOR_ID = 1,
    PN_OXEL_CM_VAR_DEVICE_ID = 2,
    PN_OXEL_CM_VAR_VENDOR = 3,
    PN_OXEL_CM_VAR_IM0HWREV = 4,
    PN_OXEL_CM_VAR_IM0SWREVPREF = 5,
    PN_OXEL_CM_VAR_IM0SWREVENH = 6,
    PN_OXEL_CM_VAR_IM0SWREVBUGFIX = 7,
    PN_OXEL_CM_VAR_IM0SWREVINTCHG = 8,
    PN_OXEL_CM_VAR_IM0SWREVCNT = 9,
    PN_OXEL_CM_VAR_IM0PROFILEID = 10,
    PN_OXEL_CM_VAR_IM0PROFILETYPE = 11,
    PN_OXEL_CM_VAR_IM0ORDERID = 12,
    PN_OXEL_CM_VAR_IM0SERIALNR = 13,
    PN_OXEL_CM_VAR_IM1TAGFUNC = 14,
    PN_OXEL_CM_VAR_IM1TAGLOC = 15,
    PN_OXEL_CM_VAR_IM2DATA = 16,
    PN_OXEL_CM_VAR_IM3DESC = 17,
    PN_OXEL_CM_VAR_IM4SIG = 18,
    PN_OXEL_CM_VAR_HOLDFCT = 19,
    PN_OXEL_CM_VAR_SYSCAP = 20,
    PN_OXEL_CM_VAR_PORTDESC = 21,
    PN_OXEL_CM_VAR_SYSDESC = 22,
    PN_OXEL_CM_VAR_TXINTERV = 23,
    PN_OXEL_CM_VAR_MANADDR = 24,
    PN_OXEL_CM_VAR_SYSTEM_NAME = 25,
    PN_OXEL_CM_VAR_IFSUBTYPE = 26,
    PN_OXEL_CM_VAR_PDPORTDATA = 27,
    PN_OXEL_CM_VAR_FS_HELLO_MODE = 28,
    PN_OXEL_CM_VAR_FS_HELLO_INTERVAL = 29,
    PN_OXEL_CM_VAR_FS_HELLO_RETRY = 30,
    PN_OXEL_CM_VAR_FS_HELLO_DELAY = 31,
    PN_OXEL_CM_VAR_CNT = 32,
};

// Maximum sizes in bytes: they are the stored layout, never change them.
constexpr uint32_t PN_OXEL_CM_STATION_NAME_LEN = 255;
constexpr uint32_t PN_OXEL_CM_VENDOR_LEN = 255;
constexpr uint32_t PN_OXEL_CM_ORDER_ID_LEN = 21;
constexpr uint32_t PN_OXEL_CM_SERIAL_NR_LEN = 17;
constexpr uint32_t PN_OXEL_CM_IM1_TAG_FUNC_LEN = 32;
constexpr uint32_t PN_OXEL_CM_IM1_TAG_LOC_LEN = 22;
constexpr uint32_t PN_OXEL_CM_IM2_DATE_LEN = 16;
constexpr uint32_t PN_OXEL_CM_IM3_DESC_LEN = 54;
constexpr uint32_t PN_OXEL_CM_IM4_SIG_LEN = 54;
constexpr uint32_t LLDP_PORT_DESC_LEN = 255;
constexpr uint32_t LLDP_SYS_DESC_LEN = 255;
constexpr uint32_t LLDP_SYS_NAME_LEN = 255;
constexpr uint32_t PN_OXEL_CM_PDPORTDATA_LEN = 318;

extern OXEL_CM_MODDEF_T PN_oxelCmMod;
extern OXEL_CM_VARENTRY_T PN_oxelCmVars[PN_OXEL_CM_VAR_CNT + 1];

OXEL_STATUS_T PN_oxelCmInitPre(void);
OXEL_STATUS_T PN_oxelCmModReg(void);
OXEL_STATUS_T PN_oxelCmModAdd(void);

// The record of a module-27 variable; a missing one is a build fault and halts.
OXEL_CM_VAR_T* PN_oxelCmVarGet(uint32_t varId);
// Writes len bytes as the variable's value under the variable lock; MODIFIED
// only when size or bytes change. A value larger than the variable halts.
void PN_oxelCmVarSetBytes(uint32_t varId, const void* pData, uint32_t len);
// Fills the whole value with pattern at full length and marks it modified.
void PN_oxelCmVarClear(uint32_t varId, uint8_t pattern);
// Copies at most size bytes of the value under the variable lock; returns the count.
uint32_t PN_oxelCmVarGetBytes(uint32_t varId, void* pData, uint32_t size);
uint16_t PN_oxelCmVarGetU16(uint32_t varId);
uint8_t PN_oxelCmVarGetU8(uint32_t varId);

IOD_STATUS_T PN_pdInitNVS(PN_INSTANCE_T* pPnio);
IOD_STATUS_T PN_devSetVendorId(PN_INSTANCE_T* pPnio, uint16_t vendorId);
IOD_STATUS_T PN_devSetDeviceId(PN_INSTANCE_T* pPnio, uint16_t deviceId);
IOD_STATUS_T PN_devSetHwRev(PN_INSTANCE_T* pPnio, uint16_t hwRev);
IOD_STATUS_T PN_devSetSwRev(PN_INSTANCE_T* pPnio, char prefix, uint8_t funcEnh, uint8_t bugfix, uint8_t intChange,
                            uint16_t revCnt);
IOD_STATUS_T PN_devSetProfileId(PN_INSTANCE_T* pPnio, uint16_t profileId, uint16_t specType);
IOD_STATUS_T PN_devSetOrderId(PN_INSTANCE_T* pPnio, const char* pOrderId, unsigned len);
IOD_STATUS_T PN_devSetSerialNr(PN_INSTANCE_T* pPnio, const char* pSerialNr, unsigned len);
