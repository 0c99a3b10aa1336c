// Setters of the stack settings (PN_cfg). They are meant for the
// application's init and setup hooks: PN_new copies the settings into each
// instance, so a later change reaches only instances created afterwards.
#pragma once

#include "oxel_types.h"

// Stores the flag as given; there is no failing path.
OXEL_STATUS_T oxel_pnioCfgDcpFactoryResetDisableSetImpl(OXEL_BOOL_T flg);
// Callers use the name without Impl. The macro hands its arguments on unchanged, so the compiler
// still checks their number and types against the prototype above. It expands only when followed
// by parentheses, so a function pointer has to name the Impl function. The setters below are
// paired in the same way.
#define oxel_pnioCfgDcpFactoryResetDisableSet(...) oxel_pnioCfgDcpFactoryResetDisableSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgDcpAcceptMixcaseStationSetImpl(OXEL_BOOL_T flg);
#define oxel_pnioCfgDcpAcceptMixcaseStationSet(...) oxel_pnioCfgDcpAcceptMixcaseStationSetImpl(__VA_ARGS__)
// Pass at most 0xFFFF, here and for the device ID: the setting holds the low 16 bits, so 0x12345
// would be kept as 0x2345, and the result is OXEL_OK either way.
OXEL_STATUS_T oxel_pnioCfgVendorIdSetImpl(uint32_t val);
#define oxel_pnioCfgVendorIdSet(...) oxel_pnioCfgVendorIdSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgDeviceIdSetImpl(uint32_t val);
#define oxel_pnioCfgDeviceIdSet(...) oxel_pnioCfgDeviceIdSetImpl(__VA_ARGS__)
// The rules here hold for all the text setters below. Null gives OXEL_ERR_NULL_POINTER, and a text
// that does not fit together with its terminator gives OXEL_ERR_OUT_OF_RANGE; the earlier text
// then stays. The characters are copied, so the caller's buffer is needed only during the call.
OXEL_STATUS_T oxel_pnioCfgVendorNameSetImpl(const char* str);
#define oxel_pnioCfgVendorNameSet(...) oxel_pnioCfgVendorNameSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgPortDescSetImpl(const char* str);
#define oxel_pnioCfgPortDescSet(...) oxel_pnioCfgPortDescSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgSystemDescSetImpl(const char* str);
#define oxel_pnioCfgSystemDescSet(...) oxel_pnioCfgSystemDescSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgOrderIdSetImpl(const char* str);
#define oxel_pnioCfgOrderIdSet(...) oxel_pnioCfgOrderIdSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgSerialNumSetImpl(const char* str);
#define oxel_pnioCfgSerialNumSet(...) oxel_pnioCfgSerialNumSetImpl(__VA_ARGS__)
// Holds 16 bits, like the vendor and device IDs.
OXEL_STATUS_T oxel_pnioCfgHwRevSetImpl(uint32_t val);
#define oxel_pnioCfgHwRevSet(...) oxel_pnioCfgHwRevSetImpl(__VA_ARGS__)
// The character is stored without a check against a set of permitted prefixes.
OXEL_STATUS_T oxel_pnioCfgSwRevPrefixSetImpl(char chr);
#define oxel_pnioCfgSwRevPrefixSet(...) oxel_pnioCfgSwRevPrefixSetImpl(__VA_ARGS__)
// Pass 0 to 255 here and to the next two setters; their fields hold 8 bits, so 256 would be kept
// as 0.
OXEL_STATUS_T oxel_pnioCfgSwRevFuncEnhSetImpl(uint32_t val);
#define oxel_pnioCfgSwRevFuncEnhSet(...) oxel_pnioCfgSwRevFuncEnhSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgSwRevBugfixSetImpl(uint32_t val);
#define oxel_pnioCfgSwRevBugfixSet(...) oxel_pnioCfgSwRevBugfixSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgSwRevIntChgSetImpl(uint32_t val);
#define oxel_pnioCfgSwRevIntChgSet(...) oxel_pnioCfgSwRevIntChgSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgSwRevCntSetImpl(uint32_t val);
#define oxel_pnioCfgSwRevCntSet(...) oxel_pnioCfgSwRevCntSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgIm1TagFuncSetImpl(const char* str);
#define oxel_pnioCfgIm1TagFuncSet(...) oxel_pnioCfgIm1TagFuncSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgIm1TagLocSetImpl(const char* str);
#define oxel_pnioCfgIm1TagLocSet(...) oxel_pnioCfgIm1TagLocSetImpl(__VA_ARGS__)
// The date is handled as plain text: its length is checked, its format is not.
OXEL_STATUS_T oxel_pnioCfgIm2DateSetImpl(const char* str);
#define oxel_pnioCfgIm2DateSet(...) oxel_pnioCfgIm2DateSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgIm3DescSetImpl(const char* str);
#define oxel_pnioCfgIm3DescSet(...) oxel_pnioCfgIm3DescSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgIm4SigSetImpl(const char* str);
#define oxel_pnioCfgIm4SigSet(...) oxel_pnioCfgIm4SigSetImpl(__VA_ARGS__)
// Only stores the flag; the API, slot, subslot, module and submodule settings below keep their
// values whichever way it is set.
OXEL_STATUS_T oxel_pnioCfgDevDapSimpleSetImpl(OXEL_BOOL_T flg);
#define oxel_pnioCfgDevDapSimpleSet(...) oxel_pnioCfgDevDapSimpleSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgDevDapApiSetImpl(uint32_t val);
#define oxel_pnioCfgDevDapApiSet(...) oxel_pnioCfgDevDapApiSetImpl(__VA_ARGS__)
// Slot and subslot are limited to 0xFFFF, since their settings hold 16 bits.
OXEL_STATUS_T oxel_pnioCfgDevDapSlotSetImpl(uint32_t val);
#define oxel_pnioCfgDevDapSlotSet(...) oxel_pnioCfgDevDapSlotSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgDevDapSubslotSetImpl(uint32_t val);
#define oxel_pnioCfgDevDapSubslotSet(...) oxel_pnioCfgDevDapSubslotSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgDevDapModuleSetImpl(uint32_t val);
#define oxel_pnioCfgDevDapModuleSet(...) oxel_pnioCfgDevDapModuleSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgDevDapSubmoduleSetImpl(uint32_t val);
#define oxel_pnioCfgDevDapSubmoduleSet(...) oxel_pnioCfgDevDapSubmoduleSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgNetLinkSafetySetImpl(OXEL_BOOL_T flg);
#define oxel_pnioCfgNetLinkSafetySet(...) oxel_pnioCfgNetLinkSafetySetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgNewIoDataCbSetImpl(OXEL_BOOL_T flg);
#define oxel_pnioCfgNewIoDataCbSet(...) oxel_pnioCfgNewIoDataCbSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgLldpOrgExtSetImpl(OXEL_BOOL_T flg);
#define oxel_pnioCfgLldpOrgExtSet(...) oxel_pnioCfgLldpOrgExtSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgLldpOptTlvSetImpl(OXEL_BOOL_T flg);
#define oxel_pnioCfgLldpOptTlvSet(...) oxel_pnioCfgLldpOptTlvSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgLldpGenMacSetImpl(OXEL_BOOL_T flg);
#define oxel_pnioCfgLldpGenMacSet(...) oxel_pnioCfgLldpGenMacSetImpl(__VA_ARGS__)
// Support and callback are separate flags: setting this one does not switch on the callback flag
// below, nor the other way round.
OXEL_STATUS_T oxel_pnioCfgIm14SupportSetImpl(OXEL_BOOL_T flg);
#define oxel_pnioCfgIm14SupportSet(...) oxel_pnioCfgIm14SupportSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgIm14CbSetImpl(OXEL_BOOL_T flg);
#define oxel_pnioCfgIm14CbSet(...) oxel_pnioCfgIm14CbSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgIm0CbSetImpl(OXEL_BOOL_T flg);
#define oxel_pnioCfgIm0CbSet(...) oxel_pnioCfgIm0CbSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgIm0FilterDataCbSetImpl(OXEL_BOOL_T flg);
#define oxel_pnioCfgIm0FilterDataCbSet(...) oxel_pnioCfgIm0FilterDataCbSetImpl(__VA_ARGS__)
// Stored without a range check, so the caller answers for a sensible size.
OXEL_STATUS_T oxel_pnioCfgRecDataBusyBufsizeSetImpl(unsigned val);
#define oxel_pnioCfgRecDataBusyBufsizeSet(...) oxel_pnioCfgRecDataBusyBufsizeSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgRpcFragReqLenMaxSetImpl(unsigned val);
#define oxel_pnioCfgRpcFragReqLenMaxSet(...) oxel_pnioCfgRpcFragReqLenMaxSetImpl(__VA_ARGS__)
// Has no effect on the settings: it logs a warning and returns OXEL_OK whatever the value.
OXEL_STATUS_T oxel_pnioCfgRpcFragMaxCntSetImpl(unsigned val);
#define oxel_pnioCfgRpcFragMaxCntSet(...) oxel_pnioCfgRpcFragMaxCntSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgRpcFragEnableSetImpl(OXEL_BOOL_T flg);
#define oxel_pnioCfgRpcFragEnableSet(...) oxel_pnioCfgRpcFragEnableSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgRpcSessionMaxCntSetImpl(unsigned val);
#define oxel_pnioCfgRpcSessionMaxCntSet(...) oxel_pnioCfgRpcSessionMaxCntSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgDiagBufMaxCntSetImpl(unsigned val);
#define oxel_pnioCfgDiagBufMaxCntSet(...) oxel_pnioCfgDiagBufMaxCntSetImpl(__VA_ARGS__)
// Values below PN_DIAG_DATA_SIZE_MIN are refused with OXEL_ERR_PARAM and an error in the log.
OXEL_STATUS_T oxel_pnioCfgDiagBufMaxDataSizeSetImpl(unsigned val);
#define oxel_pnioCfgDiagBufMaxDataSizeSet(...) oxel_pnioCfgDiagBufMaxDataSizeSetImpl(__VA_ARGS__)
// This limit and those for CR, AR, API, slot and subslot counts are stored without being compared
// with one another, so zero or mismatched counts are not reported here.
OXEL_STATUS_T oxel_pnioCfgIocrBlocksMaxSetImpl(unsigned val);
#define oxel_pnioCfgIocrBlocksMaxSet(...) oxel_pnioCfgIocrBlocksMaxSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgCrMaxCntSetImpl(unsigned val);
#define oxel_pnioCfgCrMaxCntSet(...) oxel_pnioCfgCrMaxCntSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgArMaxCntSetImpl(unsigned val);
#define oxel_pnioCfgArMaxCntSet(...) oxel_pnioCfgArMaxCntSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgApiMaxCntSetImpl(unsigned val);
#define oxel_pnioCfgApiMaxCntSet(...) oxel_pnioCfgApiMaxCntSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgSlotMaxCntSetImpl(unsigned val);
#define oxel_pnioCfgSlotMaxCntSet(...) oxel_pnioCfgSlotMaxCntSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgSubslotMaxCntSetImpl(unsigned val);
#define oxel_pnioCfgSubslotMaxCntSet(...) oxel_pnioCfgSubslotMaxCntSetImpl(__VA_ARGS__)
// Interface and port subslot numbers are kept in 16 bits.
OXEL_STATUS_T oxel_pnioCfgSubslotIfSetImpl(uint32_t val);
#define oxel_pnioCfgSubslotIfSet(...) oxel_pnioCfgSubslotIfSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgSubslotPortSetImpl(uint32_t val);
#define oxel_pnioCfgSubslotPortSet(...) oxel_pnioCfgSubslotPortSetImpl(__VA_ARGS__)
OXEL_STATUS_T oxel_pnioCfgSnmpIdSetImpl(uint32_t val);
#define oxel_pnioCfgSnmpIdSet(...) oxel_pnioCfgSnmpIdSetImpl(__VA_ARGS__)
// Counts ring entries, not alarms: one entry stays free, so 8 entries hold up to 7 alarms. The
// setting is 8 bits wide, which makes 255 the largest number; one below PN_PROC_AL_BUF_MIN gives
// OXEL_ERR_PARAM and leaves the setting alone.
OXEL_STATUS_T oxel_pnioCfgNumProcAlBufSetImpl(uint32_t val);
#define oxel_pnioCfgNumProcAlBufSet(...) oxel_pnioCfgNumProcAlBufSetImpl(__VA_ARGS__)
// Answers OXEL_ERR_UNSUPPORTED for either flag value and stores nothing.
OXEL_STATUS_T oxel_pnioCfgFlgMrpCfgSetImpl(OXEL_BOOL_T flg);
#define oxel_pnioCfgFlgMrpCfgSet(...) oxel_pnioCfgFlgMrpCfgSetImpl(__VA_ARGS__)
// A second name for the port description setter, with no Impl function of its own. Both names
// write the same field, so if an application uses both, the last accepted text wins.
#define oxel_pnioCfgPortNameSet(...) oxel_pnioCfgPortDescSetImpl(__VA_ARGS__)
