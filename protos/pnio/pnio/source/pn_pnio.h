// The stack instance PN_INSTANCE_T, its creation and start-up order, the
// main-loop step and the small controls around them.
//
// Threads: PN_new and IOD_Init run on the process thread while "OXEL Main"
// already runs and the receive thread may already deliver frames; the state
// flags below are therefore atomic, and a frame handler serves an instance
// only once IOD_isStackInitialized says so.
#pragma once

#include <atomic>

#include "oxel_types.h"
#include "oxel_main.h"
#include "pn_status.h"
#include "pn_types.h"
#include "pn_def.h"

#include "pn_alarm.h"
#include "pn_ar.h"
#include "pn_cfg.h"
#include "pn_crt.h"
#include "pn_ctx.h"
#include "pn_dcp.h"
#include "pn_dev.h"
#include "pn_diag.h"
#include "pn_exp.h"
#include "pn_fsu.h"
#include "pn_io.h"
#include "pn_lldp.h"
#include "pn_lmpm.h"
#include "pn_log.h"
#include "pn_oxel.h"
#include "pn_rec.h"
#include "pn_rec_log.h"
#include "pn_rpc.h"
#include "pn_rpc_epm.h"
#include "pn_stat.h"
#include "pn_util.h"

using PNA_CALLBACK_FUNC = IOD_STATUS_T (*)(PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* pData);

// Part `pdev`, owned here.
struct PN_INSTANCE_PDEV_T {
    EXP_AR_T* pExpectedARs;                              // numArMax entries, allocated by IOD_Init
    OXEL_STAGE_HANDLER_T stageModules;                   // reserved
    std::atomic<OXEL_BOOL_T> IOD_InitDone;               // TRUE once IOD_Init has completed
    std::atomic<PNA_CALLBACK_FUNC> PNA_callback;         // the stack callback
    std::atomic<int32_t> PN_flagShutdown;                // 1 after IOD_shutdown
    std::atomic<OXEL_BOOL_T> PN_pdevGlobalDisable;       // TRUE: the dispatcher refuses frames
};

struct PN_INSTANCE_T {
    PN_INSTANCE_T* pNext;
    unsigned idInst;
    const char* strInstDesc;
    PN_INSTANCE_ALARM_T alarm;
    PN_INSTANCE_AR_T ar;
    PN_INSTANCE_CRT_T crt;
    PN_INSTANCE_CTX_T ctx;
    PN_INSTANCE_DCP_T dcp;
    PN_INSTANCE_DEVICE_T dev;
    PN_INSTANCE_DIAG_T diag;
    PN_INSTANCE_OXEL_T oxel;
    PN_INSTANCE_LLDP_T lldp;
    PN_INSTANCE_LMPM_T lmpm;
    PN_INSTANCE_LOG_RESOLV_T logRes;
    PN_INSTANCE_PDEV_T pdev;
    PN_INSTANCE_RECDATA_T rec;
    PN_INSTANCE_RECDATA_LOG_T recLog;
    PN_INSTANCE_RPC_T rpc;
    PN_INSTANCE_RPC_EPM_T rpcEpm;
    PN_INSTANCE_STATS_T stats;
    PN_INSTANCE_UTIL_T util;
    PN_INSTANCE_CFG_T* pCfg;   // private copy of PN_cfg, made by PN_new
    uint32_t idSnmp;
    PN_INSTANCE_FSU_T fsu;
};

OXEL_STATUS_T PN_init(void);
OXEL_STATUS_T PN_new(PN_INSTANCE_T* pPnio, PNA_CALLBACK_FUNC funcCb);
// The MTU buffers PN_new asks the pools for, to keep: 2 x numArMax + 1 for
// the frames the stack takes for a moment, and what the cyclic and alarm
// endpoints hold while open (4 + 5 x numArMax).
uint32_t PN_bufNumFixed(unsigned numArMax);
IOD_STATUS_T IOD_Init(PN_INSTANCE_T* pPnio);
void PN_pnioLoop(void);
void IOD_shutdown(PN_INSTANCE_T* pPnio);
OXEL_BOOL_T IOD_isStackInitialized(PN_INSTANCE_T* pPnio);
void PN_pdevStart(PN_INSTANCE_T* pPnio);
void PN_pdevStop(PN_INSTANCE_T* pPnio);
void PN_callbackSet(PN_INSTANCE_T* pPnio, PNA_CALLBACK_FUNC cb);
IOD_STATUS_T PNA_callback_default(PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* pCb);
