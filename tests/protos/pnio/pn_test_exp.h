// Helpers of the expected-configuration tests: a stack instance with the
// sample application's device model, the expected-configuration arrays
// start-up allocates, the relation table, the alarm endpoints and the two
// cyclic endpoints with their pool buffers, but nothing else started; and a builder of ExpectedSubmoduleBlockReq blocks
// that reads like the block.
#pragma once

#include "pn_test_blocks.h"
#include "pn_test_support.h"

#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "oxel_timer.h"
#include "pn_ar.h"
#include "pn_cfg.h"
#include "pn_dev.h"
#include "pn_diag.h"
#include "pn_exp.h"
#include "pn_pnio.h"

#include <cstdint>
#include <vector>

// The sample application's model: the head module from the settings;
// module 0x30 (input, 64 bytes) plugged in slot 1, 0x31 (output, 64 bytes)
// in slot 2, and 0x32 (64 bytes each way) declared only; submodule 1 each.
// NULL when any step fails.
// diag: with the diagnosis table (a test that answers the diagnosis through
// its own hook and builds several instances in one test leaves it out, as
// the static area holds only so many).
inline PN_INSTANCE_T* pnTestExpNew(PNA_CALLBACK_FUNC cb, bool diag = true)
{
    PN_INSTANCE_T* pPnio = nullptr;
    if (oxel_memCalloc(&pPnio, sizeof(PN_INSTANCE_T)) != OXEL_OK ||
        oxel_memCalloc(&pPnio->pCfg, sizeof(PN_INSTANCE_CFG_T)) != OXEL_OK) {
        return nullptr;
    }
    *pPnio->pCfg = PN_cfg;
    pPnio->pdev.PNA_callback.store(cb);
    const PN_INSTANCE_CFG_T& cfg = *pPnio->pCfg;
    // As start-up allocates them.
    EXP_AR_T* pArs = nullptr;
    if (oxel_memCalloc(&pArs, sizeof(EXP_AR_T) * cfg.numArMax) != OXEL_OK) {
        return nullptr;
    }
    for (unsigned a = 0; a < cfg.numArMax; a++) {
        if (oxel_memCalloc(&pArs[a].pApi, sizeof(PN_EXP_API_T) * cfg.numApiMax) != OXEL_OK) {
            return nullptr;
        }
        for (unsigned p = 0; p < cfg.numApiMax; p++) {
            PN_EXP_API_T& api = pArs[a].pApi[p];
            if (oxel_memCalloc(&api.pSlot, sizeof(PN_EXP_SLOT_T) * cfg.numSlotMax) != OXEL_OK) {
                return nullptr;
            }
            for (unsigned s = 0; s < cfg.numSlotMax; s++) {
                if (oxel_memCalloc(&api.pSlot[s].pSubslot, sizeof(PN_EXP_SUBSLOT_T) * cfg.numSubslotMax) !=
                    OXEL_OK) {
                    return nullptr;
                }
            }
        }
    }
    pPnio->pdev.pExpectedARs = pArs;
    if (CD_initOutObjs(pPnio) != IOD_OK) {
        return nullptr;
    }

    // The relations' timers need the timer module, once per process; the
    // endpoints take their buffers from the pools, as PN_new asks for them.
    static const bool timersUp = oxel_timerInit() == OXEL_OK;
    bool ok = timersUp && oxel_queuePoolBufsReq(OXEL_ID_PNIO, oxel_miEthMtuGet(),
                                                static_cast<uint16_t>(PN_bufNumFixed(cfg.numArMax)), 0) == OXEL_OK;
    ok = ok && PN_alarmInit(pPnio) == IOD_OK && CD_init(pPnio) == IOD_OK && AR_init(pPnio) == IOD_OK;
    ok = ok && DEV_init(pPnio) == IOD_OK && (!diag || PN_diagInit(pPnio) == IOD_OK);
    ok = ok && IOD_devNewSubSlot(pPnio, 0, 1, 1, AUTO_GEN) == IOD_OK;
    ok = ok && IOD_devNewSubSlot(pPnio, 0, 2, 1, AUTO_GEN) == IOD_OK;
    ok = ok && IOD_devNewSubModule(pPnio, 0x30, 1, PN_INPUT, 64, 0, AUTO_GEN) == IOD_OK;
    ok = ok && IOD_devNewSubModule(pPnio, 0x31, 1, PN_OUTPUT, 0, 64, AUTO_GEN) == IOD_OK;
    ok = ok && IOD_devNewSubModule(pPnio, 0x32, 1, PN_IO, 64, 64, AUTO_GEN) == IOD_OK;
    ok = ok && IOD_plugSubModule(pPnio, 0, 1, 1, 0x30, 1) == IOD_OK;
    ok = ok && IOD_plugSubModule(pPnio, 0, 2, 1, 0x31, 1) == IOD_OK;
    return ok ? pPnio : nullptr;
}

// Makes a record a connected relation; its UUID counts up from uuidFirst.
// What the record keeps across relations (endpoint storage, timer) stays.
inline void pnTestExpArSet(AR_T& ar, int32_t id, uint8_t uuidFirst)
{
    ar.id = id;
    ar.state = CMDEV_W_PIND;
    ar.properties = 0;
    ar.deleteFlag = OXEL_FALSE;
    for (uint8_t i = 0; i < sizeof(ar.arUUID); i++) {
        ar.arUUID[i] = static_cast<uint8_t>(uuidFirst + i);
    }
}

// A connected relation outside the table.
inline AR_T pnTestExpAr(int32_t id, uint8_t uuidFirst)
{
    AR_T ar{};
    pnTestExpArSet(ar, id, uuidFirst);
    return ar;
}

// ExpectedSubmoduleBlockReq, field by field.
struct PnExpDesc {
    uint16_t dir;      // 1 input, 2 output
    uint16_t len;
    uint8_t lenIocs = 1;
    uint8_t lenIops = 1;
};
struct PnExpSub {
    uint16_t subslot;
    uint32_t ident;
    uint16_t props;    // bits 0-1 type (1 input, 2 output, 3 both), bit 2 shared input
    std::vector<PnExpDesc> descs;
};
struct PnExpMod {
    uint32_t api;
    uint16_t slot;
    uint32_t ident;
    std::vector<PnExpSub> subs;
    uint16_t props = 0;
    int cntSubs = -1;  // NumberOfSubmodules as written; -1: subs.size()
};
struct PnExpBlockOpt {
    uint8_t verHigh = 1;
    uint8_t verLow = 0;
    int cntApis = -1;   // NumberOfAPIs as written; -1: the number of module entries
    int lenDelta = 0;   // added to the right BlockLength
};

inline std::vector<uint8_t> pnTestExpBlock(const std::vector<PnExpMod>& mods, const PnExpBlockOpt& opt = {})
{
    std::vector<uint8_t> b;
    pnTestPut16(b, 0x0104);
    pnTestPut16(b, 0);
    b.push_back(opt.verHigh);
    b.push_back(opt.verLow);
    pnTestPut16(b, static_cast<uint16_t>(opt.cntApis < 0 ? mods.size() : static_cast<size_t>(opt.cntApis)));
    for (const PnExpMod& m : mods) {
        pnTestPut32(b, m.api);
        pnTestPut16(b, m.slot);
        pnTestPut32(b, m.ident);
        pnTestPut16(b, m.props);
        pnTestPut16(b, static_cast<uint16_t>(m.cntSubs < 0 ? m.subs.size() : static_cast<size_t>(m.cntSubs)));
        for (const PnExpSub& s : m.subs) {
            pnTestPut16(b, s.subslot);
            pnTestPut32(b, s.ident);
            pnTestPut16(b, s.props);
            for (const PnExpDesc& d : s.descs) {
                pnTestPut16(b, d.dir);
                pnTestPut16(b, d.len);
                b.push_back(d.lenIocs);
                b.push_back(d.lenIops);
            }
        }
    }
    const int len = static_cast<int>(b.size()) - 4 + opt.lenDelta;
    b[2] = static_cast<uint8_t>(len >> 8);
    b[3] = static_cast<uint8_t>(len);
    return b;
}

// The sample's own configuration as a controller expects it: the head
// module with its three submodules, the input module in slot 1 and the
// output module in slot 2.
inline std::vector<PnExpMod> pnTestExpSample()
{
    return {
        {0, 0, 1, {{1, 1, 0, {{1, 0}}}, {0x8000, 0x8000, 0, {{1, 0}}}, {0x8001, 0x8001, 0, {{1, 0}}}}},
        {0, 1, 0x30, {{1, 1, 1, {{1, 64}}}}},
        {0, 2, 0x31, {{1, 1, 2, {{2, 64}}}}},
    };
}
