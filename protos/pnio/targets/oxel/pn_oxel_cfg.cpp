// Writes the application's settings one at a time into the shared PN_cfg structure, which has to
// be filled before an instance is created from it. Most setters are a plain assignment that
// answers OXEL_OK, with a cast where the field is narrower than the parameter. Texts take a common
// path through textSet, which can refuse them. Two numeric setters compare against a minimum
// first, one setter stores nothing and only logs, and one refuses every call. No setter takes a
// lock or looks at another setting, so their order among themselves is free.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_cfg.h"
#include "pn_oxel_cfg.h"

#include <cstring>
#include <sys/types.h>

namespace {

// Copies a text into a settings field and zero-fills the rest, so the field
// stays terminated; a text that does not fit leaves the field unchanged.
template <size_t N> OXEL_STATUS_T textSet(char (&field)[N], const char* str)
{
    // The test has to come first, because strnlen would read through the pointer.
    if (str == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    // The bound keeps the scan within N bytes even if the text has no terminator there; in that
    // case the result is N, which the next check refuses.
    const size_t len = strnlen(str, N);
    // One byte is reserved for the terminator. With N = 8, a text of 7 characters is accepted and
    // one of 8 is refused. An empty text gives length 0 and passes, which clears the field.
    if (len >= N) {
        return OXEL_ERR_OUT_OF_RANGE;
    }
    // Clearing the whole field removes the tail of a longer earlier text: after "ABCDEF", setting
    // "XY" leaves no "CDEF" behind it. It also means that str must not point into the field
    // itself, since it would be wiped before the copy.
    memset(field, 0, N);
    // Copies the characters without their terminator. As len is at most N - 1, at least the last
    // byte keeps the zero written above.
    memcpy(field, str, len);
    return OXEL_OK;
}

} // namespace

OXEL_STATUS_T oxel_pnioCfgDcpFactoryResetDisableSetImpl(OXEL_BOOL_T flg)
{
    PN_cfg.flgDcpFactoryResetDisable = flg;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgDcpAcceptMixcaseStationSetImpl(OXEL_BOOL_T flg)
{
    PN_cfg.flgDcpAcceptMixcaseStation = flg;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgVendorIdSetImpl(uint32_t val)
{
    // The cast makes the narrowing to the 16-bit field explicit.
    PN_cfg.idVendor = static_cast<uint16_t>(val);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgDeviceIdSetImpl(uint32_t val)
{
    PN_cfg.idDevice = static_cast<uint16_t>(val);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgVendorNameSetImpl(const char* str)
{
    return textSet(PN_cfg.strVendor, str);
}

OXEL_STATUS_T oxel_pnioCfgPortDescSetImpl(const char* str)
{
    return textSet(PN_cfg.strDescPort, str);
}

OXEL_STATUS_T oxel_pnioCfgSystemDescSetImpl(const char* str)
{
    return textSet(PN_cfg.strSystem, str);
}

OXEL_STATUS_T oxel_pnioCfgOrderIdSetImpl(const char* str)
{
    return textSet(PN_cfg.strIdOrder, str);
}

OXEL_STATUS_T oxel_pnioCfgSerialNumSetImpl(const char* str)
{
    return textSet(PN_cfg.strNumSerial, str);
}

OXEL_STATUS_T oxel_pnioCfgHwRevSetImpl(uint32_t val)
{
    PN_cfg.idRevHw = static_cast<uint16_t>(val);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgSwRevPrefixSetImpl(char chr)
{
    PN_cfg.chrRevSwPrefix = chr;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgSwRevFuncEnhSetImpl(uint32_t val)
{
    // This field and the two that follow, bugfix and internal change, are 8 bits wide, while the
    // revision counter after them has 16.
    PN_cfg.idRevSwFuncEnh = static_cast<uint8_t>(val);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgSwRevBugfixSetImpl(uint32_t val)
{
    PN_cfg.idRevSwBugfix = static_cast<uint8_t>(val);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgSwRevIntChgSetImpl(uint32_t val)
{
    PN_cfg.idRevSwIntChg = static_cast<uint8_t>(val);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgSwRevCntSetImpl(uint32_t val)
{
    PN_cfg.idRevSwRevCnt = static_cast<uint16_t>(val);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgIm1TagFuncSetImpl(const char* str)
{
    return textSet(PN_cfg.strIm1TagFunc, str);
}

OXEL_STATUS_T oxel_pnioCfgIm1TagLocSetImpl(const char* str)
{
    return textSet(PN_cfg.strIm1TagLoc, str);
}

OXEL_STATUS_T oxel_pnioCfgIm2DateSetImpl(const char* str)
{
    return textSet(PN_cfg.strIm2Date, str);
}

OXEL_STATUS_T oxel_pnioCfgIm3DescSetImpl(const char* str)
{
    return textSet(PN_cfg.strIm3Desc, str);
}

OXEL_STATUS_T oxel_pnioCfgIm4SigSetImpl(const char* str)
{
    return textSet(PN_cfg.strIm4Sig, str);
}

OXEL_STATUS_T oxel_pnioCfgDevDapSimpleSetImpl(OXEL_BOOL_T flg)
{
    PN_cfg.flgDevDapSimple = flg;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgDevDapApiSetImpl(uint32_t val)
{
    // Stored at full width, as are the module and submodule numbers below; slot and subslot are
    // cut to 16 bits.
    PN_cfg.idDevDapApi = val;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgDevDapSlotSetImpl(uint32_t val)
{
    PN_cfg.idDevDapSlot = static_cast<uint16_t>(val);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgDevDapSubslotSetImpl(uint32_t val)
{
    PN_cfg.idDevDapSubslot = static_cast<uint16_t>(val);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgDevDapModuleSetImpl(uint32_t val)
{
    PN_cfg.idDevDapMod = val;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgDevDapSubmoduleSetImpl(uint32_t val)
{
    PN_cfg.idDevDapSubmod = val;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgNetLinkSafetySetImpl(OXEL_BOOL_T flg)
{
    PN_cfg.flgNetLinkSafety = flg;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgNewIoDataCbSetImpl(OXEL_BOOL_T flg)
{
    PN_cfg.flgCbNewIoData = flg;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgLldpOrgExtSetImpl(OXEL_BOOL_T flg)
{
    PN_cfg.flgLldpOrgExt = flg;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgLldpOptTlvSetImpl(OXEL_BOOL_T flg)
{
    PN_cfg.flgLldpOptTlv = flg;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgLldpGenMacSetImpl(OXEL_BOOL_T flg)
{
    PN_cfg.flgLldpGenMac = flg;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgIm14SupportSetImpl(OXEL_BOOL_T flg)
{
    PN_cfg.flgIm14Support = flg;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgIm14CbSetImpl(OXEL_BOOL_T flg)
{
    PN_cfg.flgIm14Cb = flg;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgIm0CbSetImpl(OXEL_BOOL_T flg)
{
    PN_cfg.flgIm0Cb = flg;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgIm0FilterDataCbSetImpl(OXEL_BOOL_T flg)
{
    PN_cfg.flgIm0FilterCb = flg;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgRecDataBusyBufsizeSetImpl(unsigned val)
{
    PN_cfg.cntRecDataBusyBufsize = val;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgRpcFragReqLenMaxSetImpl(unsigned val)
{
    PN_cfg.sizeRpcFragMaxReqLen = val;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgRpcFragMaxCntSetImpl(unsigned val)
{
    // The value is dropped on purpose and no field of PN_cfg changes.
    UNUSEDARG(val);
    // A warning with an OXEL_OK result lets a set-up that still calls this, and checks its
    // results, carry on.
    oxel_logWarn("obsolete function called");
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgRpcFragEnableSetImpl(OXEL_BOOL_T flg)
{
    PN_cfg.flgRpcFragSupport = flg;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgRpcSessionMaxCntSetImpl(unsigned val)
{
    PN_cfg.numRpcSessions = val;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgDiagBufMaxCntSetImpl(unsigned val)
{
    PN_cfg.numDiagBufMax = val;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgDiagBufMaxDataSizeSetImpl(unsigned val)
{
    // The minimum itself is accepted. A smaller value returns before the assignment, so the size
    // set earlier stays in force.
    if (val < PN_DIAG_DATA_SIZE_MIN) {
        // The cast gives the argument the signed type that %zd expects, whatever type the constant
        // has.
        oxel_logErr("diagnosis data size must be at least %zd bytes", static_cast<ssize_t>(PN_DIAG_DATA_SIZE_MIN));
        return OXEL_ERR_PARAM;
    }
    PN_cfg.numDiagDataSizeMax = val;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgIocrBlocksMaxSetImpl(unsigned val)
{
    PN_cfg.numIocrBlocksMax = val;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgCrMaxCntSetImpl(unsigned val)
{
    PN_cfg.numCrMax = val;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgArMaxCntSetImpl(unsigned val)
{
    PN_cfg.numArMax = val;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgApiMaxCntSetImpl(unsigned val)
{
    PN_cfg.numApiMax = val;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgSlotMaxCntSetImpl(unsigned val)
{
    PN_cfg.numSlotMax = val;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgSubslotMaxCntSetImpl(unsigned val)
{
    PN_cfg.numSubslotMax = val;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgSubslotIfSetImpl(uint32_t val)
{
    PN_cfg.idSubslotIf = static_cast<uint16_t>(val);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgSubslotPortSetImpl(uint32_t val)
{
    PN_cfg.idSubslotPort = static_cast<uint16_t>(val);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgSnmpIdSetImpl(uint32_t val)
{
    PN_cfg.idSnmp = val;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgNumProcAlBufSetImpl(uint32_t val)
{
    // The ring keeps one entry free: fewer than two entries could hold no alarm.
    const uint8_t num = static_cast<uint8_t>(val);
    // The check looks at the narrowed number because that is what gets stored: 256 becomes 0 as a
    // uint8_t and is refused here.
    if (num < PN_PROC_AL_BUF_MIN) {
        return OXEL_ERR_PARAM;
    }
    PN_cfg.numProcAlBuf = num;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_pnioCfgFlgMrpCfgSetImpl(OXEL_BOOL_T flg)
{
    UNUSEDARG(flg);
    // Both flag values get this answer, so even switching the option off counts as an error for a
    // caller that checks the result.
    return OXEL_ERR_UNSUPPORTED;
}
