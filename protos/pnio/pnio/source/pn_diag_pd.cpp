// Compares what the port reports with the written check parameters and turns lasting differences
// into entries of the diagnosis table. PN_diagPdPortData drives one pass: the enabled checks mark
// states in PN_diagExtChanStates, then PN_diagExtChanDiagSync takes each mark, clears it and
// debounces it. The checks must come first, because a mark set after the synchronisation counts
// for the next pass. The handle kept in a state ties it to its table entry, so PN_diagPdInit has
// to run before the first pass. The table itself is reached through a replaceable set of function
// pointers.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <atomic>
#include <span>

#include "oxel_timer.h"
#include "pn_dev.h"
#include "pn_diag.h"
#include "pn_diag_pd.h"
#include "pn_lldp.h"
#include "pn_pnio.h"
#include "pn_rec_pd.h"

namespace {

// The kinds of difference by table: ExtChannelErrorType and text.
constexpr uint16_t typeMapDataTrans[PN_DIAG_DATA_TRANS_CNT] = {PN_DIAG_CHAN_EXT_TYPE_LINK_STATE_MISMATCH,
                                                               PN_DIAG_CHAN_EXT_TYPE_MAUTYPE_MISMATCH};
constexpr const char* strMapDataTrans[PN_DIAG_DATA_TRANS_CNT] = {"link state mismatch", "MAU type mismatch"};
constexpr uint16_t typeMapRemMis[PN_DIAG_REM_MIS_CNT] = {PN_DIAG_CHAN_EXT_TYPE_STATION_NAME_MISMATCH,
                                                         PN_DIAG_CHAN_EXT_TYPE_PORT_NAME_MISMATCH,
                                                         PN_DIAG_CHAN_EXT_TYPE_NO_PEER_DETECTED};
constexpr const char* strMapRemMis[PN_DIAG_REM_MIS_CNT] = {"station name mismatch", "port name mismatch",
                                                           "no peer detected"};

// Index of a state in dataTrans and of its type and text in the two tables above, so the three
// orders must stay the same. DT_MAU_TYPE = 1 picks type 0x8001 and the text "MAU type mismatch".
enum : unsigned { DT_LINK_STATE = 0, DT_MAU_TYPE = 1 };
// The same coupling for remMis and its tables. The type cannot be computed from the index:
// RM_NO_PEER is 2, its type 0x8005.
enum : unsigned { RM_STATION = 0, RM_PORT = 1, RM_NO_PEER = 2 };

constexpr PN_DIAG_PD_ENTRY_FUNCS_T kTableFuncs = {PN_diagExtChanDiagAdd, PN_diagExtChanDiagUpdate,
                                                 PN_diagChanDiagRemove};
// Set by a test on its own thread before the stack runs, read on "OXEL Main".
std::atomic<const PN_DIAG_PD_ENTRY_FUNCS_T*> mpFuncs{&kTableFuncs};

PN_DIAG_EXT_CHAN_STATES_T& statesOf(PN_INSTANCE_T* pPnio)
{
    return pPnio->diag.PN_diagExtChanStates;
}

// The port's link state; false (logged) when it cannot be read.
bool portState(uint32_t portIdx, uint32_t* pState)
{
    *pState = PNIO_LINKSTATE_RESERVED;
    // After a failed read the checks return IOD_OK without a mark, just as for a match. A reported
    // difference therefore ends when reads fail for the whole debounce time.
    if (OAL_ethPortState(portIdx, pState) != IOD_OK) {
        oxel_logErr("error reading link state");
        return false;
    }
    return true;
}

// Marking twice has no further effect, so the MAU type check and the link state check can both
// mark DT_LINK_STATE in one pass and still yield one diagnosis.
IOD_STATUS_T flag(PN_DIAG_EXT_CHAN_STATE_T* pState)
{
    pState->flgSet = OXEL_TRUE;
    return IOD_DIAG_AVAIL;
}

} // namespace

// Keeps the pointer, not a copy: the struct must stay valid for as long as it is installed.
void PN_diagPdEntryFuncsSet(const PN_DIAG_PD_ENTRY_FUNCS_T* pFuncs)
{
    mpFuncs.store((pFuncs != nullptr) ? pFuncs : &kTableFuncs);
}

// Forgets the handles without removing the entries behind them, so it belongs before the first
// pass and not between two.
void PN_diagPdInit(PN_INSTANCE_T* pPnio)
{
    PN_DIAG_EXT_CHAN_STATES_T& st = statesOf(pPnio);
    st = PN_DIAG_EXT_CHAN_STATES_T{};
    for (PN_DIAG_EXT_CHAN_STATE_T& s : st.dataTrans) {
        // The zero left by the value initialisation would pass for a real entry, since the
        // synchronisation accepts handles from 0 upwards.
        s.hdl = PN_DIAG_HANDLE_ERR;
    }
    for (PN_DIAG_EXT_CHAN_STATE_T& s : st.remMis) {
        s.hdl = PN_DIAG_HANDLE_ERR;
    }
}

IOD_STATUS_T PN_diagCheckMauType(PN_INSTANCE_T* pPnio, uint32_t portIdx)
{
    uint32_t state = 0;
    // The range test comes first because portIdx later indexes ports[]. A port outside the range
    // counts as having no difference.
    if (portIdx >= PN_REC_PDPORTDATA_PORT_CNT || !portState(portIdx, &state)) {
        return IOD_OK;
    }
    // Without a link there is no MAU type to compare: the link is reported.
    if (state != PNIO_LINKSTATE_UP) {
        return flag(&statesOf(pPnio).dataTrans[DT_LINK_STATE]);
    }
    // The binding leaves the output as it was when it cannot read the link.
    uint16_t mau = PNIO_MAUTYPE_RESERVED;
    if (OAL_ethMAUType(portIdx, &mau) != IOD_OK) {
        oxel_logErr("error reading MAU type");
        return IOD_OK;
    }
    if (mau != pPnio->rec.PN_recPDPortDataCfg.ports[portIdx].checkMauType.val) {
        return flag(&statesOf(pPnio).dataTrans[DT_MAU_TYPE]);
    }
    return IOD_OK;
}

IOD_STATUS_T PN_diagCheckLinkState(PN_INSTANCE_T* pPnio, uint32_t portIdx)
{
    uint32_t state = 0;
    if (portIdx >= PN_REC_PDPORTDATA_PORT_CNT || !portState(portIdx, &state)) {
        return IOD_OK;
    }
    if (state != pPnio->rec.PN_recPDPortDataCfg.ports[portIdx].checkLinkState.val) {
        return flag(&statesOf(pPnio).dataTrans[DT_LINK_STATE]);
    }
    return IOD_OK;
}

IOD_STATUS_T PN_diagCheckPeers(PN_INSTANCE_T* pPnio, uint32_t portIdx)
{
    uint32_t state = 0;
    if (portIdx >= PN_REC_PDPORTDATA_PORT_CNT || !portState(portIdx, &state)) {
        return IOD_OK;
    }
    PN_DIAG_EXT_CHAN_STATES_T& st = statesOf(pPnio);
    const PN_REC_PDPORTDATA_CFG_PEERS_T& c = pPnio->rec.PN_recPDPortDataCfg.ports[portIdx].checkPeers;
    uint32_t idxPeer = 0;
    const uint8_t* pPortId = nullptr;
    const uint8_t* pChassisId = nullptr;
    uint32_t lenPortId = 0;
    uint32_t lenChassisId = 0;
    // The neighbour is looked up only with the link up and exactly one peer configured. Without a
    // peer the names are not compared, so their two states stay unmarked and existing name entries
    // run out.
    if (state != PNIO_LINKSTATE_UP || c.numOfPeers != 1 ||
        PN_lldpGetPeer(pPnio, portIdx, &idxPeer, &pPortId, &lenPortId, &pChassisId, &lenChassisId, nullptr) !=
            IOD_OK) {
        return flag(&st.remMis[RM_NO_PEER]);
    }
    const PN_REC_PEER_NAMES_T names = PN_recPeerNames(std::span<const uint8_t>(pPortId, lenPortId),
                                                      std::span<const uint8_t>(pChassisId, lenChassisId));
    // Both names are judged, so one pass can mark station and port together. Both marks yield the
    // same value, so overwriting res loses nothing.
    IOD_STATUS_T res = IOD_OK;
    if (PN_diagStrCmp(static_cast<unsigned>(names.station.size()), names.station.data(), c.peerStationNameLen,
                      c.peerStationName) != OXEL_TRUE) {
        res = flag(&st.remMis[RM_STATION]);
    }
    if (PN_diagStrCmp(static_cast<unsigned>(names.port.size()), names.port.data(), c.peerPortNameLen,
                      c.peerPortName) != OXEL_TRUE) {
        res = flag(&st.remMis[RM_PORT]);
    }
    return res;
}

IOD_STATUS_T PN_diagExtChanDiagSync(PN_INSTANCE_T* pPnio, PN_DIAG_EXT_CHAN_STATE_T* pDiag, uint32_t api,
                                    uint16_t slot, uint16_t subSlot, uint16_t channel, uint16_t errorNumber,
                                    uint16_t channelType, OXEL_BOOL_T maintenanceRequired,
                                    OXEL_BOOL_T maintenanceDemanded, OXEL_BOOL_T submitAlarm)
{
    const OXEL_BOOL_T flgSet = pDiag->flgSet;
    pDiag->flgSet = OXEL_FALSE;
    const uint16_t* pTypes = nullptr;
    const char* const* pTexts = nullptr;
    unsigned cnt = 0;
    if (errorNumber == PN_DIAG_CHAN_TYPE_DATA_TRANS_IMPOSSIBLE) {
        pTypes = typeMapDataTrans;
        pTexts = strMapDataTrans;
        cnt = PN_DIAG_DATA_TRANS_CNT;
    } else if (errorNumber == PN_DIAG_CHAN_TYPE_REMOTE_MISMATCH) {
        pTypes = typeMapRemMis;
        pTexts = strMapRemMis;
        cnt = PN_DIAG_REM_MIS_CNT;
    }
    // An unknown errorNumber leaves cnt at 0, which rejects every channelType before the NULL
    // tables could be indexed.
    if (channelType >= cnt) {
        oxel_logErr("index error");
        return IOD_PARAM_ERR;
    }
    // The mark agrees with what is reported, so a running time is dropped and a change must last
    // without a break. A mark set at 1000 ms and gone at 1200 ms leaves nothing behind; the next
    // one waits the full 250 ms again.
    if (flgSet == pDiag->flgSetCur) {
        if (pDiag->flgTs == OXEL_TRUE) {
            pDiag->flgTs = OXEL_FALSE;
            oxel_logDbg("diagnosis flag flicker, clearing timestamp");
        }
        return IOD_OK;
    }
    const OXEL_TIMESTAMP_T now = oxel_timerTsGet();
    // The first pass that sees the change starts the time. With now = 1000, ts becomes 1250: a
    // pass at 1240 returns below, the first one at 1250 or later commits the change.
    if (pDiag->flgTs != OXEL_TRUE) {
        pDiag->flgTs = OXEL_TRUE;
        pDiag->ts = now + PN_DIAG_PD_CHECK_TIMEOUT;
        oxel_logDbg("timeout for diagnosis change started");
        return IOD_OK;
    }
    if (now < pDiag->ts) {
        return IOD_OK;
    }
    pDiag->flgTs = OXEL_FALSE;
    oxel_logDbg("timeout for diagnosis change reached");
    // Set before the table calls and whatever they return, so the next pass with the same mark
    // ends at the comparison above and the table is called once per change.
    pDiag->flgSetCur = flgSet;
    const PN_DIAG_PD_ENTRY_FUNCS_T& f = *mpFuncs.load();
    const uint16_t extType = pTypes[channelType];
    if (flgSet == OXEL_TRUE) {
        if (pDiag->hdl != PN_DIAG_HANDLE_ERR) {
            const IOD_STATUS_T res =
                f.update(pPnio, static_cast<uint16_t>(pDiag->hdl), extType, pDiag->addVal, submitAlarm);
            if (res != IOD_OK) {
                oxel_logErr("updating diagnosis entry failed");
            }
            return res;
        }
        // A full table leaves the difference unreported; it is not retried
        // while it lasts.
        const int32_t hdl = f.add(pPnio, api, slot, subSlot, channel, errorNumber, extType, pDiag->addVal,
                                  maintenanceRequired, maintenanceDemanded, submitAlarm, PN_DIAG_PD_ALARM_TYPE);
        // The handle is stored as int16_t with -1 for none. A value above 32767 would change in
        // the cast, so it is treated like a failed add and hdl stays PN_DIAG_HANDLE_ERR.
        if (hdl < 0 || hdl > INT16_MAX) {
            oxel_logErr("adding diagnosis entry failed");
            return IOD_OK;
        }
        pDiag->hdl = static_cast<PN_DIAG_HANDLE_T>(hdl);
        oxel_logInfo("added diagnosis: %u:%u:%u, %s", api, slot, subSlot, pTexts[channelType]);
        return IOD_OK;
    }
    // No handle means that the add failed earlier, so there is nothing to remove. The handle is
    // dropped even when the removal fails, and the next difference adds a new entry.
    if (pDiag->hdl != PN_DIAG_HANDLE_ERR) {
        const IOD_STATUS_T res = f.remove(pPnio, static_cast<uint16_t>(pDiag->hdl), submitAlarm);
        pDiag->hdl = PN_DIAG_HANDLE_ERR;
        oxel_logInfo("removed diagnosis: %u:%u:%u, %s", api, slot, subSlot, pTexts[channelType]);
        return res;
    }
    return IOD_OK;
}

IOD_STATUS_T PN_diagPdPortData(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    const PN_INSTANCE_CFG_T& cfg = *pPnio->pCfg;
    // The instance holds one set of states, and this pass evaluates port index 0. Checks called
    // for another index would mark the same five states.
    const uint32_t portIdx = 0;
    const PN_REC_PDPORTDATA_CFG_PORT_T& p = pPnio->rec.PN_recPDPortDataCfg.ports[portIdx];
    // One enabled check turns alarms on for all five states. With the checks switched off no new
    // marks arrive, so existing entries still run out after the debounce time, but without an
    // alarm.
    const OXEL_BOOL_T submitAlarm =
        (p.checkMauType.flag == OXEL_TRUE || p.checkLinkState.flag == OXEL_TRUE || p.checkPeers.flag == OXEL_TRUE)
            ? OXEL_TRUE
            : OXEL_FALSE;
    IOD_STATUS_T res = IOD_OK;
    if (p.checkMauType.flag == OXEL_TRUE && PN_diagCheckMauType(pPnio, portIdx) == IOD_DIAG_AVAIL) {
        res = IOD_DIAG_AVAIL;
    }
    if (p.checkLinkState.flag == OXEL_TRUE && PN_diagCheckLinkState(pPnio, portIdx) == IOD_DIAG_AVAIL) {
        res = IOD_DIAG_AVAIL;
    }
    if (p.checkPeers.flag == OXEL_TRUE && PN_diagCheckPeers(pPnio, portIdx) == IOD_DIAG_AVAIL) {
        res = IOD_DIAG_AVAIL;
    }
    uint16_t slotDap = 0;
    const IOD_STATUS_T resSlot = IOD_devDapSlotGet(pPnio, &slotDap);
    if (resSlot != IOD_OK) {
        oxel_logErr("failed to retrieve DAP slot");
        return resSlot;
    }
    PN_DIAG_EXT_CHAN_STATES_T& st = statesOf(pPnio);
    // States of disabled checks are synchronised too, otherwise their entries would stay. The
    // results are dropped so that one failing entry does not hold up the others.
    for (uint16_t i = 0; i < PN_DIAG_DATA_TRANS_CNT; i++) {
        (void)PN_diagExtChanDiagSync(pPnio, &st.dataTrans[i], cfg.idDevDapApi, slotDap, cfg.idSubslotPort,
                                     PN_DIAG_PD_CHANNEL, PN_DIAG_CHAN_TYPE_DATA_TRANS_IMPOSSIBLE, i, OXEL_FALSE,
                                     OXEL_FALSE, submitAlarm);
    }
    for (uint16_t i = 0; i < PN_DIAG_REM_MIS_CNT; i++) {
        (void)PN_diagExtChanDiagSync(pPnio, &st.remMis[i], cfg.idDevDapApi, slotDap, cfg.idSubslotPort,
                                     PN_DIAG_PD_CHANNEL, PN_DIAG_CHAN_TYPE_REMOTE_MISMATCH, i, OXEL_FALSE, OXEL_FALSE,
                                     submitAlarm);
    }
    return res;
}
