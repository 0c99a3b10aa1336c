// The stack's settings record PN_INSTANCE_CFG_T and its global instance
// PN_cfg, initialised with the compile-time defaults. PN_new copies it into
// each stack instance; modules read their limits and flags from that copy.
#pragma once

#include "pn_types.h"

// Software revision prefixes of I&M0.
constexpr char OXEL_PNIO_SWREV_PROTOTYPE = 'P';
constexpr char OXEL_PNIO_SWREV_OFFICIAL = 'V';
constexpr char OXEL_PNIO_SWREV_REVISION = 'R';

// Field sizes, terminator included.
constexpr unsigned PN_CFG_VENDOR_LEN = 255;
constexpr unsigned PN_CFG_PORT_DESC_LEN = 255;
constexpr unsigned PN_CFG_SYSTEM_LEN = 255;
constexpr unsigned PN_CFG_ORDER_ID_LEN = 21;
constexpr unsigned PN_CFG_SERIAL_LEN = 17;
constexpr unsigned PN_CFG_IM1_TAG_FUNC_LEN = 33;
constexpr unsigned PN_CFG_IM1_TAG_LOC_LEN = 23;
constexpr unsigned PN_CFG_IM2_DATE_LEN = 17;
constexpr unsigned PN_CFG_IM3_DESC_LEN = 55;
constexpr unsigned PN_CFG_IM4_SIG_LEN = 55;

struct PN_INSTANCE_CFG_T {
    OXEL_BOOL_T flgDcpFactoryResetDisable;
    OXEL_BOOL_T flgDcpAcceptMixcaseStation;
    uint16_t idVendor;
    uint16_t idDevice;
    char strVendor[PN_CFG_VENDOR_LEN];
    char strDescPort[PN_CFG_PORT_DESC_LEN];
    char strSystem[PN_CFG_SYSTEM_LEN];
    char strIdOrder[PN_CFG_ORDER_ID_LEN];
    char strNumSerial[PN_CFG_SERIAL_LEN];
    uint16_t idRevHw;
    char chrRevSwPrefix;
    uint8_t idRevSwFuncEnh;
    uint8_t idRevSwBugfix;
    uint8_t idRevSwIntChg;
    uint16_t idRevSwRevCnt;
    char strIm1TagFunc[PN_CFG_IM1_TAG_FUNC_LEN];
    char strIm1TagLoc[PN_CFG_IM1_TAG_LOC_LEN];
    char strIm2Date[PN_CFG_IM2_DATE_LEN];
    char strIm3Desc[PN_CFG_IM3_DESC_LEN];
    char strIm4Sig[PN_CFG_IM4_SIG_LEN];
    OXEL_BOOL_T flgDevDapSimple;
    uint32_t idDevDapApi;
    uint16_t idDevDapSlot;
    uint16_t idDevDapSubslot;
    uint32_t idDevDapMod;
    uint32_t idDevDapSubmod;
    OXEL_BOOL_T flgNetLinkSafety;
    OXEL_BOOL_T flgCbNewIoData;
    OXEL_BOOL_T flgLldpOrgExt;
    OXEL_BOOL_T flgLldpOptTlv;
    OXEL_BOOL_T flgLldpGenMac;
    OXEL_BOOL_T flgIm14Support;
    OXEL_BOOL_T flgIm14Cb;
    OXEL_BOOL_T flgIm0Cb;
    OXEL_BOOL_T flgIm0FilterCb;
    unsigned cntRecDataBusyBufsize;
    unsigned sizeRpcFragMaxReqLen;
    OXEL_BOOL_T flgRpcFragSupport;
    unsigned numRpcSessions;
    unsigned numDiagBufMax;
    unsigned numDiagDataSizeMax;
    unsigned numIocrBlocksMax;
    unsigned numCrMax;
    unsigned numArMax;
    unsigned numApiMax;
    unsigned numSlotMax;
    unsigned numSubslotMax;
    uint16_t idSubslotIf;
    uint16_t idSubslotPort;
    uint8_t numProcAlBuf;
    uint32_t idSnmp;
    OXEL_BOOL_T flgMrpCfg;
};

// Defaults.
// Placeholder vendor id, not registered to anyone: a product sets the id
// registered for its maker with oxel_pnioCfgVendorIdSet.
constexpr uint16_t OXEL_PNIO_CFG_VENDOR_ID = 0xFEED;
constexpr uint16_t OXEL_PNIO_CFG_DEVICE_ID = 0x0001;
#define OXEL_PNIO_CFG_VENDOR_NAME "Yelt GmbH"
#define OXEL_PNIO_CFG_PORT_DESC "TestPort"
#define OXEL_PNIO_CFG_SYSTEM_DESC "PROFINET System"
#define OXEL_PNIO_CFG_ORDER_ID "00210"
#define OXEL_PNIO_CFG_SERIAL_NUM "20074"
constexpr uint16_t OXEL_PNIO_CFG_HW_REV = 0x0001;
constexpr char OXEL_PNIO_CFG_SW_REV_PREFIX = OXEL_PNIO_SWREV_PROTOTYPE;
constexpr uint8_t OXEL_PNIO_CFG_SW_REV_FUNC_ENH = 0x50;
constexpr uint8_t OXEL_PNIO_CFG_SW_REV_BUGFIX = 0x03;
constexpr uint8_t OXEL_PNIO_CFG_SW_REV_INT_CHG = 0x18;
constexpr uint16_t OXEL_PNIO_CFG_SW_REV_CNT = 0x0000;
constexpr uint32_t OXEL_PNIO_CFG_DAP_API = 0;
constexpr uint16_t OXEL_PNIO_CFG_DAP_SLOT = 0;
constexpr uint16_t OXEL_PNIO_CFG_DAP_SUBSLOT = 1;
constexpr uint32_t OXEL_PNIO_CFG_DAP_MOD = 0x01;
constexpr uint32_t OXEL_PNIO_CFG_DAP_SUBMOD = 0x01;
constexpr unsigned OXEL_PNIO_CFG_REC_DATA_BUSY_BUFSIZE = 2;
constexpr unsigned OXEL_PNIO_CFG_RPC_FRAG_MAX_REQ_LEN = 4068;
constexpr unsigned OXEL_PNIO_CFG_RPC_SESSIONS = 8;
constexpr unsigned OXEL_PNIO_CFG_DIAG_BUF_MAX = 20;
constexpr unsigned OXEL_PNIO_CFG_DIAG_DATA_SIZE_MAX = 28;
constexpr unsigned OXEL_PNIO_CFG_IOCR_BLOCKS_MAX = 10;
constexpr unsigned OXEL_PNIO_CFG_CR_MAX = 10;
constexpr unsigned OXEL_PNIO_CFG_AR_MAX = 2;
constexpr unsigned OXEL_PNIO_CFG_API_MAX = 1;
constexpr unsigned OXEL_PNIO_CFG_SLOT_MAX = 3;
constexpr unsigned OXEL_PNIO_CFG_SUBSLOT_MAX = 6;
constexpr uint16_t OXEL_PNIO_CFG_SUBSLOT_IF = 0x8000;
constexpr uint16_t OXEL_PNIO_CFG_SUBSLOT_PORT = 0x8001;
constexpr uint8_t OXEL_PNIO_CFG_PROC_AL_BUF = 10;
constexpr uint32_t OXEL_PNIO_CFG_SNMP_ID = 0xFFFFFFFFu;

// The smallest diagnosis data size the diagnosis records can carry.
constexpr unsigned PN_DIAG_DATA_SIZE_MIN = 28;
// The process-alarm ring keeps one entry free, so it needs two to hold one.
constexpr unsigned PN_PROC_AL_BUF_MIN = 2;

// Written by the application's setters before instances are created.
extern PN_INSTANCE_CFG_T PN_cfg;
