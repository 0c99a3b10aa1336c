// Publishes the stack's settings as one variable table to the framework's configuration manager
// and gives the rest of the stack access to them by variable id. PN_oxelCmInitPre only books two
// start-up stages; the handlers run there hand the table over, and the accessors depend on that,
// since a failed lookup halts. Reads and writes meet in PN_oxelCmVarGet, with the numeric helpers
// layered on the byte versions. The identity setters change the variables but do not call
// oxel_cmSave themselves.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_cfg.h"
#include "pn_lldp.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"

#include <cstring>
#include <span>

// Handed over by address in PN_oxelCmModAdd, so it has static storage, like the table.
OXEL_CM_MODDEF_T PN_oxelCmMod = {PN_OXEL_CM_MOD_ID};

namespace {

// Builds one table row; maxSize is in bytes. A hook that is left out stays null: the SYSCAP row
// has a changed hook but no validate hook, the vendor ID row has neither.
constexpr OXEL_CM_VARENTRY_T row(uint32_t id, OXEL_CM_DATATYPE_T type, uint32_t maxSize,
                                 oxel_cm_changed changed = nullptr, oxel_cm_validate validate = nullptr)
{
    // Designators must follow the member order of the struct, so validate stands before changed
    // here although the parameters come the other way round.
    return OXEL_CM_VARENTRY_T{.varId = id,
                              .type = type,
                              .maxSize = maxSize,
                              .var = nullptr,
                              .validate = validate,
                              .changed = changed,
                              .cb_first = nullptr,
                              .cb_last = nullptr};
}

// Registration takes the address of these records, so they must not be locals of PN_oxelCmInitPre.
// Each stage needs its own.
OXEL_STAGE_HANDLER_T mStageModReg;
OXEL_STAGE_HANDLER_T mStageModAdd;

// I&M1 to I&M3 are visible strings, so their defaults are padded with
// blanks; I&M4 holds any bytes and is padded with zeros.
void imDefaultSet(uint32_t varId, const char* pSetting, uint32_t size, uint8_t pad)
{
    // size must not exceed this buffer; a longer I&M field added later needs a larger one.
    uint8_t val[PN_CFG_IM3_DESC_LEN] = {};
    // Bounded by size, so a longer setting is cut and one that fills the field needs no
    // terminator. "ABC" for a 16-byte field gives len 3: three bytes are copied, 13 pad bytes
    // follow, and all 16 are stored.
    const size_t len = strnlen(pSetting, size);
    memcpy(val, pSetting, len);
    memset(val + len, pad, size - len);
    PN_oxelCmVarSetBytes(varId, val, size);
}

// Stores the two bytes as the CPU holds them; PN_oxelCmVarGetU16 reads them back the same way, so
// neither side swaps.
void u16Set(uint32_t varId, uint16_t val)
{
    PN_oxelCmVarSetBytes(varId, &val, sizeof(val));
}

void u8Set(uint32_t varId, uint8_t val)
{
    PN_oxelCmVarSetBytes(varId, &val, sizeof(val));
}

} // namespace

// Row order is the variable id and the stored layout.
OXEL_CM_VARENTRY_T PN_oxelCmVars[PN_OXEL_CM_VAR_CNT + 1] = {
    row(PN_OXEL_CM_VAR_STATION_NAME, OXEL_CM_GENERIC, PN_OXEL_CM_STATION_NAME_LEN),
    row(PN_OXEL_CM_VAR_VENDOR_ID, OXEL_CM_UINT16, 2),
    row(PN_OXEL_CM_VAR_DEVICE_ID, OXEL_CM_UINT16, 2),
    row(PN_OXEL_CM_VAR_VENDOR, OXEL_CM_GENERIC, PN_OXEL_CM_VENDOR_LEN),
    row(PN_OXEL_CM_VAR_IM0HWREV, OXEL_CM_UINT16, 2),
    row(PN_OXEL_CM_VAR_IM0SWREVPREF, OXEL_CM_UINT8, 1),
    row(PN_OXEL_CM_VAR_IM0SWREVENH, OXEL_CM_UINT8, 1),
    row(PN_OXEL_CM_VAR_IM0SWREVBUGFIX, OXEL_CM_UINT8, 1),
    row(PN_OXEL_CM_VAR_IM0SWREVINTCHG, OXEL_CM_UINT8, 1),
    row(PN_OXEL_CM_VAR_IM0SWREVCNT, OXEL_CM_UINT16, 2),
    row(PN_OXEL_CM_VAR_IM0PROFILEID, OXEL_CM_UINT16, 2),
    row(PN_OXEL_CM_VAR_IM0PROFILETYPE, OXEL_CM_UINT16, 2),
    row(PN_OXEL_CM_VAR_IM0ORDERID, OXEL_CM_GENERIC, PN_OXEL_CM_ORDER_ID_LEN),
    row(PN_OXEL_CM_VAR_IM0SERIALNR, OXEL_CM_GENERIC, PN_OXEL_CM_SERIAL_NR_LEN),
    row(PN_OXEL_CM_VAR_IM1TAGFUNC, OXEL_CM_GENERIC, PN_OXEL_CM_IM1_TAG_FUNC_LEN),
    row(PN_OXEL_CM_VAR_IM1TAGLOC, OXEL_CM_GENERIC, PN_OXEL_CM_IM1_TAG_LOC_LEN),
    row(PN_OXEL_CM_VAR_IM2DATA, OXEL_CM_GENERIC, PN_OXEL_CM_IM2_DATE_LEN),
    row(PN_OXEL_CM_VAR_IM3DESC, OXEL_CM_GENERIC, PN_OXEL_CM_IM3_DESC_LEN),
    row(PN_OXEL_CM_VAR_IM4SIG, OXEL_CM_GENERIC, PN_OXEL_CM_IM4_SIG_LEN),
    // Hold multiplier and interval 0 are refused: TTL 0 tells the neighbour
    // to forget the device, and a periodic timer of 0 cannot run.
    row(PN_OXEL_CM_VAR_HOLDFCT, OXEL_CM_UINT16, 2, PN_lldpVarChanged, PN_lldpVarValidate),
    row(PN_OXEL_CM_VAR_SYSCAP, OXEL_CM_UINT32, 4, PN_lldpVarChanged),
    row(PN_OXEL_CM_VAR_PORTDESC, OXEL_CM_GENERIC, LLDP_PORT_DESC_LEN, PN_lldpVarChanged),
    row(PN_OXEL_CM_VAR_SYSDESC, OXEL_CM_GENERIC, LLDP_SYS_DESC_LEN, PN_lldpVarChanged),
    row(PN_OXEL_CM_VAR_TXINTERV, OXEL_CM_UINT16, 2, PN_lldpVarChanged, PN_lldpVarValidate),
    row(PN_OXEL_CM_VAR_MANADDR, OXEL_CM_UINT32, 4, PN_lldpVarChanged),
    row(PN_OXEL_CM_VAR_SYSTEM_NAME, OXEL_CM_STRING, LLDP_SYS_NAME_LEN, PN_lldpVarChanged),
    row(PN_OXEL_CM_VAR_IFSUBTYPE, OXEL_CM_UINT32, 4, PN_lldpVarChanged),
    row(PN_OXEL_CM_VAR_PDPORTDATA, OXEL_CM_GENERIC, PN_OXEL_CM_PDPORTDATA_LEN),
    row(PN_OXEL_CM_VAR_FS_HELLO_MODE, OXEL_CM_UINT32, 4),
    row(PN_OXEL_CM_VAR_FS_HELLO_INTERVAL, OXEL_CM_UINT32, 4),
    row(PN_OXEL_CM_VAR_FS_HELLO_RETRY, OXEL_CM_UINT32, 4),
    row(PN_OXEL_CM_VAR_FS_HELLO_DELAY, OXEL_CM_UINT32, 4),
    row(OXEL_VM_VAR_EOL, OXEL_CM_NONE, 0),
};

// The second stage is booked only if the first succeeded, and the first error is what the caller
// gets.
OXEL_STATUS_T PN_oxelCmInitPre(void)
{
    OXEL_STATUS_T res = oxel_mainStageReg(OXEL_STAGE_CM_MOD_REG, &mStageModReg, OXEL_STAGE_INIT, PN_oxelCmModReg);
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_CM_MOD_ADD, &mStageModAdd, OXEL_STAGE_INIT, PN_oxelCmModAdd);
    }
    return res;
}

// No row count is passed along, so the OXEL_VM_VAR_EOL row marks the end and has to stay last when
// variables are added.
OXEL_STATUS_T PN_oxelCmModReg(void)
{
    return oxel_cmRegModule(PN_oxelCmVars);
}

// Must name the same table as PN_oxelCmModReg; here it is joined to the module id under which
// PN_oxelCmVarGet searches.
OXEL_STATUS_T PN_oxelCmModAdd(void)
{
    return oxel_cmAddModule(&PN_oxelCmMod, PN_oxelCmVars, nullptr, nullptr, nullptr);
}

OXEL_CM_VAR_T* PN_oxelCmVarGet(uint32_t varId)
{
    OXEL_CM_VAR_T* pVar = nullptr;
    if (OXEL_RES_ERR(oxel_cmGetVarById(PN_OXEL_CM_MOD_ID, varId, &pVar))) {
        // Resetting the pointer lets the one check below catch both a failed lookup and a lookup
        // that succeeds without a record.
        pVar = nullptr;
    }
    OXEL_HALT_IF_NULL(pVar);
    return pVar;
}

// len becomes the length of the value: a 10-byte order ID in its 21-byte variable is stored as 10
// bytes, without padding. Callers that need a full field pad first, as imDefaultSet does.
void PN_oxelCmVarSetBytes(uint32_t varId, const void* pData, uint32_t len)
{
    OXEL_CM_SETVAR_GENERIC(PN_oxelCmVarGet(varId), pData, len);
}

void PN_oxelCmVarClear(uint32_t varId, uint8_t pattern)
{
    OXEL_CM_CLEARVAR_GENERIC(PN_oxelCmVarGet(varId), static_cast<char>(pattern), OXEL_TRUE);
}

// The span carries size into the copy, so a value longer than the caller's buffer is cut to it.
uint32_t PN_oxelCmVarGetBytes(uint32_t varId, void* pData, uint32_t size)
{
    uint32_t len = 0;
    OXEL_CM_GETVARLEN_GENERIC(PN_oxelCmVarGet(varId), std::span<uint8_t>(static_cast<uint8_t*>(pData), size), len);
    return len;
}

uint16_t PN_oxelCmVarGetU16(uint32_t varId)
{
    // Preset because the returned count is ignored: an empty variable reads as 0 and cannot be
    // told from a stored 0.
    uint16_t val = 0;
    PN_oxelCmVarGetBytes(varId, &val, sizeof(val));
    return val;
}

uint8_t PN_oxelCmVarGetU8(uint32_t varId)
{
    uint8_t val = 0;
    PN_oxelCmVarGetBytes(varId, &val, sizeof(val));
    return val;
}

// Overwrites whatever the five variables hold, so IOD_Init calls it only while the module is still
// at its defaults. It needs pCfg, which PN_new fills beforehand.
IOD_STATUS_T PN_pdInitNVS(PN_INSTANCE_T* pPnio)
{
    const PN_INSTANCE_CFG_T* pCfg = pPnio->pCfg;
    // Without I&M1 to I&M4 support, or with flgIm14Cb set, the variables are left alone, and that
    // counts as success.
    if (pCfg->flgIm14Support != OXEL_TRUE || pCfg->flgIm14Cb == OXEL_TRUE) {
        return IOD_OK;
    }
    imDefaultSet(PN_OXEL_CM_VAR_IM1TAGFUNC, pCfg->strIm1TagFunc, PN_OXEL_CM_IM1_TAG_FUNC_LEN, ' ');
    imDefaultSet(PN_OXEL_CM_VAR_IM1TAGLOC, pCfg->strIm1TagLoc, PN_OXEL_CM_IM1_TAG_LOC_LEN, ' ');
    imDefaultSet(PN_OXEL_CM_VAR_IM2DATA, pCfg->strIm2Date, PN_OXEL_CM_IM2_DATE_LEN, ' ');
    imDefaultSet(PN_OXEL_CM_VAR_IM3DESC, pCfg->strIm3Desc, PN_OXEL_CM_IM3_DESC_LEN, ' ');
    imDefaultSet(PN_OXEL_CM_VAR_IM4SIG, pCfg->strIm4Sig, PN_OXEL_CM_IM4_SIG_LEN, 0);
    return IOD_OK;
}

// The instance is ignored here and in the setters below: the variables belong to the module, so
// all instances share one identity and the last writer wins.
IOD_STATUS_T PN_devSetVendorId(PN_INSTANCE_T*, uint16_t vendorId)
{
    u16Set(PN_OXEL_CM_VAR_VENDOR_ID, vendorId);
    oxel_logInfo("new vendor ID: 0x%04x", vendorId);
    return IOD_OK;
}

IOD_STATUS_T PN_devSetDeviceId(PN_INSTANCE_T*, uint16_t deviceId)
{
    u16Set(PN_OXEL_CM_VAR_DEVICE_ID, deviceId);
    oxel_logInfo("new device ID: 0x%04x", deviceId);
    return IOD_OK;
}

IOD_STATUS_T PN_devSetHwRev(PN_INSTANCE_T*, uint16_t hwRev)
{
    u16Set(PN_OXEL_CM_VAR_IM0HWREV, hwRev);
    oxel_logInfo("new hw rev: 0x%04x", hwRev);
    return IOD_OK;
}

// The revision is spread over five variables, each written on its own. The prefix is kept as its
// character code, so 'V' is stored as 0x56.
IOD_STATUS_T PN_devSetSwRev(PN_INSTANCE_T*, char prefix, uint8_t funcEnh, uint8_t bugfix, uint8_t intChange,
                            uint16_t revCnt)
{
    oxel_logInfo("new rev prefix: %c", prefix);
    oxel_logInfo("new rev enh: 0x%02x", funcEnh);
    oxel_logInfo("new rev bugfix: 0x%02x", bugfix);
    oxel_logInfo("new rev int chg: 0x%02x", intChange);
    oxel_logInfo("new rev cnt: 0x%04x", revCnt);
    u8Set(PN_OXEL_CM_VAR_IM0SWREVPREF, static_cast<uint8_t>(prefix));
    u8Set(PN_OXEL_CM_VAR_IM0SWREVENH, funcEnh);
    u8Set(PN_OXEL_CM_VAR_IM0SWREVBUGFIX, bugfix);
    u8Set(PN_OXEL_CM_VAR_IM0SWREVINTCHG, intChange);
    u16Set(PN_OXEL_CM_VAR_IM0SWREVCNT, revCnt);
    return IOD_OK;
}

IOD_STATUS_T PN_devSetProfileId(PN_INSTANCE_T*, uint16_t profileId, uint16_t specType)
{
    oxel_logInfo("new profile ID: 0x%04x", profileId);
    oxel_logInfo("new profile type 0x%04x", specType);
    u16Set(PN_OXEL_CM_VAR_IM0PROFILEID, profileId);
    u16Set(PN_OXEL_CM_VAR_IM0PROFILETYPE, specType);
    return IOD_OK;
}

// len excludes a terminator and the text needs none, since the log line is bounded by len too.
// More than PN_OXEL_CM_ORDER_ID_LEN bytes would halt in the write.
IOD_STATUS_T PN_devSetOrderId(PN_INSTANCE_T*, const char* pOrderId, unsigned len)
{
    oxel_logInfo("new order ID: %.*s", static_cast<int>(len), pOrderId);
    PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_IM0ORDERID, pOrderId, len);
    return IOD_OK;
}

// Same rules as for the order ID, with PN_OXEL_CM_SERIAL_NR_LEN as the limit.
IOD_STATUS_T PN_devSetSerialNr(PN_INSTANCE_T*, const char* pSerialNr, unsigned len)
{
    oxel_logInfo("new serial nr: %.*s", static_cast<int>(len), pSerialNr);
    PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_IM0SERIALNR, pSerialNr, len);
    return IOD_OK;
}
