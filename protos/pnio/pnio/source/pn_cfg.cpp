// Builds the default settings record at compile time and places it in the global PN_cfg.
// defaults() starts from a zeroed record, fills the character arrays through text() or blanks(),
// and assigns the remaining fields from the constants in pn_cfg.h.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_cfg.h"

namespace {

// I&M1 to I&M4 start as blanks, as I&M1 to I&M3 must be visible strings.
template <size_t N> constexpr void blanks(char (&str)[N])
{
    for (size_t i = 0; i + 1 < N; i++) {
        str[i] = ' ';
    }
    // The loop stops one short to leave this place: a 17-byte field gets 16 blanks, then the
    // terminator.
    str[N - 1] = '\0';
}

// Cuts src to N - 1 characters if it is too long; src itself must be terminated.
template <size_t N> constexpr void text(char (&str)[N], const char* src)
{
    size_t i = 0;
    for (; i + 1 < N && src[i] != '\0'; i++) {
        str[i] = src[i];
    }
    // At least one zero is written, as the copy stops at N - 1 at the latest: "00210" in a 21-byte
    // field leaves 16 zeros.
    for (; i < N; i++) {
        str[i] = '\0';
    }
}

constexpr PN_INSTANCE_CFG_T defaults()
{
    // The braces zero every member, so a field added without an assignment below reads as 0.
    PN_INSTANCE_CFG_T c{};
    c.flgDcpFactoryResetDisable = OXEL_FALSE;
    c.flgDcpAcceptMixcaseStation = OXEL_FALSE;
    c.idVendor = OXEL_PNIO_CFG_VENDOR_ID;
    c.idDevice = OXEL_PNIO_CFG_DEVICE_ID;
    text(c.strVendor, OXEL_PNIO_CFG_VENDOR_NAME);
    text(c.strDescPort, OXEL_PNIO_CFG_PORT_DESC);
    text(c.strSystem, OXEL_PNIO_CFG_SYSTEM_DESC);
    text(c.strIdOrder, OXEL_PNIO_CFG_ORDER_ID);
    text(c.strNumSerial, OXEL_PNIO_CFG_SERIAL_NUM);
    c.idRevHw = OXEL_PNIO_CFG_HW_REV;
    c.chrRevSwPrefix = OXEL_PNIO_CFG_SW_REV_PREFIX;
    c.idRevSwFuncEnh = OXEL_PNIO_CFG_SW_REV_FUNC_ENH;
    c.idRevSwBugfix = OXEL_PNIO_CFG_SW_REV_BUGFIX;
    c.idRevSwIntChg = OXEL_PNIO_CFG_SW_REV_INT_CHG;
    c.idRevSwRevCnt = OXEL_PNIO_CFG_SW_REV_CNT;
    blanks(c.strIm1TagFunc);
    blanks(c.strIm1TagLoc);
    blanks(c.strIm2Date);
    blanks(c.strIm3Desc);
    blanks(c.strIm4Sig);
    c.flgDevDapSimple = OXEL_TRUE;
    c.idDevDapApi = OXEL_PNIO_CFG_DAP_API;
    c.idDevDapSlot = OXEL_PNIO_CFG_DAP_SLOT;
    c.idDevDapSubslot = OXEL_PNIO_CFG_DAP_SUBSLOT;
    c.idDevDapMod = OXEL_PNIO_CFG_DAP_MOD;
    c.idDevDapSubmod = OXEL_PNIO_CFG_DAP_SUBMOD;
    c.flgNetLinkSafety = OXEL_TRUE;
    // While this is false, CD_finishOutputUpdate skips IOD_CB_NEW_IO_DATA, which would run under
    // the endpoint's lock.
    c.flgCbNewIoData = OXEL_FALSE;
    c.flgLldpOrgExt = OXEL_TRUE;
    c.flgLldpOptTlv = OXEL_TRUE;
    c.flgLldpGenMac = OXEL_TRUE;
    c.flgIm14Support = OXEL_TRUE;
    c.flgIm14Cb = OXEL_FALSE;
    c.flgIm0Cb = OXEL_FALSE;
    c.flgIm0FilterCb = OXEL_FALSE;
    c.cntRecDataBusyBufsize = OXEL_PNIO_CFG_REC_DATA_BUSY_BUFSIZE;
    c.sizeRpcFragMaxReqLen = OXEL_PNIO_CFG_RPC_FRAG_MAX_REQ_LEN;
    c.flgRpcFragSupport = OXEL_TRUE;
    c.numRpcSessions = OXEL_PNIO_CFG_RPC_SESSIONS;
    c.numDiagBufMax = OXEL_PNIO_CFG_DIAG_BUF_MAX;
    // The default equals PN_DIAG_DATA_SIZE_MIN, so it has no room to shrink.
    c.numDiagDataSizeMax = OXEL_PNIO_CFG_DIAG_DATA_SIZE_MAX;
    c.numIocrBlocksMax = OXEL_PNIO_CFG_IOCR_BLOCKS_MAX;
    c.numCrMax = OXEL_PNIO_CFG_CR_MAX;
    c.numArMax = OXEL_PNIO_CFG_AR_MAX;
    // The product of the API, slot and subslot limits sizes each endpoint's output object table,
    // capped at CRT_OUT_OBJ_FRAME_MAX: 1 x 3 x 6 = 18.
    c.numApiMax = OXEL_PNIO_CFG_API_MAX;
    c.numSlotMax = OXEL_PNIO_CFG_SLOT_MAX;
    c.numSubslotMax = OXEL_PNIO_CFG_SUBSLOT_MAX;
    c.idSubslotIf = OXEL_PNIO_CFG_SUBSLOT_IF;
    c.idSubslotPort = OXEL_PNIO_CFG_SUBSLOT_PORT;
    // With one ring entry kept free, 10 buffers hold 9 alarms.
    c.numProcAlBuf = OXEL_PNIO_CFG_PROC_AL_BUF;
    c.idSnmp = OXEL_PNIO_CFG_SNMP_ID;
    c.flgMrpCfg = OXEL_FALSE;
    return c;
}

} // namespace

// Constant-initialised, so it holds the defaults before any code runs.
constinit PN_INSTANCE_CFG_T PN_cfg = defaults();
