// Keeps the port and interface parameters a controller writes, puts them to the Ethernet ports and
// answers the reads of both the parameters and the real state. Writes are checked, entered in one
// current set in the instance and partly published in atomics for LLDP. The ports see the set only
// at a synchronisation, which runs at load, at reset and at the end of parameterisation. It
// compares the set with its stored image, so storing must come after it. The fast start-up hello
// values bypass the set and live in configuration variables of their own.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <atomic>
#include <cstdio>
#include <algorithm>
#include <array>
#include <cstring>

#include "oxel_cm.h"
#include "oxel_mi_eth.h"
#include "oxel_stat.h"
#include "pn_ar.h"
#include "pn_dev.h"
#include "pn_fsu.h"
#include "pn_lldp.h"
#include "pn_net.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"
#include "pn_rec.h"
#include "pn_rec_pd.h"
#include "pn_util.h"

namespace {

// Read statuses: ErrorCode, ErrorDecode PNIORW, class and code.
constexpr uint8_t REC_ERR_CODE_READ = 0xDE;
constexpr uint8_t REC_ERR_DECODE_PNIORW = 0x80;
constexpr uint8_t REC_ERR1_INDEX = 0xB0;
constexpr uint8_t REC_ERR1_SLOT = 0xB2;
// Used for a record that does not fit its room.
constexpr uint8_t REC_ERR1_RANGE = 0xB7;

// FSHelloBlock values a controller may write.
constexpr uint32_t FS_HELLO_INTERVALS[] = {30, 50, 100, 300, 500, 1000};
constexpr uint32_t FS_HELLO_DELAYS[] = {0, 50, 100, 500, 1000};
// The smallest accepted retry value is 1, see the check in PN_recWrFsHelloBlock.
constexpr uint32_t FS_HELLO_RETRY_MAX = 15;
// The stored FSHelloBlock, in its field order; all 0 (hello mode off) until one is written.
constexpr uint32_t FS_HELLO_VARS[] = {PN_OXEL_CM_VAR_FS_HELLO_MODE, PN_OXEL_CM_VAR_FS_HELLO_INTERVAL,
                                      PN_OXEL_CM_VAR_FS_HELLO_RETRY, PN_OXEL_CM_VAR_FS_HELLO_DELAY};

// What LLDP's frame build reads (see the header): published after every
// change of the current set, read on any thread.
std::atomic<OXEL_BOOL_T> mMultiIf{OXEL_FALSE};
// Each port is an atomic of its own: a reader can see one port's new value beside another port's
// old one.
std::atomic<OXEL_BOOL_T> mMauForced[PN_REC_PDPORTDATA_PORT_CNT];

// Returned by reference, so callers change the current set in place. Whoever changes adjustIface
// or an adjustMauType has to call publish() afterwards, or LLDP goes on with the old values.
PN_REC_PDPORTDATA_CFG_T& cfgOf(PN_INSTANCE_T* pPnio)
{
    return pPnio->rec.PN_recPDPortDataCfg;
}

// Flags are compared with OXEL_TRUE throughout, so another nonzero value would count as off; this
// maps it to the one that counts.
OXEL_BOOL_T boolOf(bool b)
{
    return b ? OXEL_TRUE : OXEL_FALSE;
}

// Copies out the two facts LLDP needs. Cheap enough to be called after every change, even when
// neither fact was touched.
void publish(PN_INSTANCE_T* pPnio)
{
    const PN_REC_PDPORTDATA_CFG_T& cfg = cfgOf(pPnio);
    // Bit 0 of the interface mode, and only if the mode was written: a stored 1 with the flag off
    // gives false.
    mMultiIf.store(boolOf(cfg.adjustIface.flag == OXEL_TRUE && (cfg.adjustIface.val & 1) != 0));
    for (uint32_t i = 0; i < PN_REC_PDPORTDATA_PORT_CNT; i++) {
        mMauForced[i].store(cfg.ports[i].adjustMauType.flag);
    }
}

// The first two bytes are the same for every refused read here; RANGE with 0 becomes DE 80 B7 00.
void statusSet(ERROR_STATUS_T* pStatus, uint8_t code1, uint8_t code2)
{
    *pStatus = {REC_ERR_CODE_READ, REC_ERR_DECODE_PNIORW, code1, code2};
}

// The record written by w, or DE 80 B7 00 when it did not fit its room.
IOD_STATUS_T recordDone(const OXEL_WIRE_WRITER_T& w, uint16_t* pRecLen, ERROR_STATUS_T* pStatus)
{
    // The record length has 16 bits: 65536 bytes would be reported as 0, so such a record is
    // refused even when the room holds it.
    if (!w.ok() || w.pos() > 0xFFFF) {
        statusSet(pStatus, REC_ERR1_RANGE, 0);
        return IOD_ERROR_SET;
    }
    *pRecLen = static_cast<uint16_t>(w.pos());
    return IOD_OK;
}

// A table handler's subslot: of the right kind (else DE 80 B0 00) and
// present (else DE 80 B2 00).
IOD_STATUS_T subslotCheck(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot, bool kindOk,
                          ERROR_STATUS_T* pStatus)
{
    // The kind is judged first, so a subslot of the wrong kind gets B0 whether or not it is
    // present.
    if (!kindOk) {
        statusSet(pStatus, REC_ERR1_INDEX, 0);
        return IOD_INDEX_NOT_FOUND;
    }
    SUBSLOT_T* pSubslot = nullptr;
    if (PD_getSubSlot(pPnio, api, slot, subSlot, &pSubslot) != IOD_OK) {
        statusSet(pStatus, REC_ERR1_SLOT, 0);
        return IOD_SUBSLOT_NOT_FOUND;
    }
    return IOD_OK;
}

// Presence without setting a status, for callers that choose their own answer.
bool subslotExists(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot)
{
    SUBSLOT_T* pSubslot = nullptr;
    return PD_getSubSlot(pPnio, api, slot, subSlot, &pSubslot) == IOD_OK;
}

// The port index of a port subslot; PN_REC_PDPORTDATA_PORT_CNT for none.
uint32_t portIdxOf(PN_INSTANCE_T* pPnio, uint16_t subSlot)
{
    // With a first port subslot of 0x8001, subslot 0x8002 has index 1. The value for none equals
    // the number of ports, so callers must test the result before indexing.
    const uint16_t first = pPnio->pCfg->idSubslotPort;
    if (subSlot < first || static_cast<uint32_t>(subSlot - first) >= PN_REC_PDPORTDATA_PORT_CNT) {
        return PN_REC_PDPORTDATA_PORT_CNT;
    }
    return static_cast<uint32_t>(subSlot - first);
}

// Zero bytes up to the next multiple of 4 counted from start.
void padFrom(OXEL_WIRE_WRITER_T& w, size_t start)
{
    // At 70 bytes from start two zeros are added, at 72 none. The distance counts from start
    // because a block need not begin at an aligned place in its record.
    const size_t rem = (w.pos() - start) % 4;
    w.zeros((rem == 0) ? 0 : 4 - rem);
}

// ---------------------------------------------------------------------------
// The stored image

void subToImage(OXEL_WIRE_WRITER_T& w, const PN_REC_PDPORTDATA_CFG_SUB_T& s)
{
    // Six bytes, flag then value, written field by field so that structure padding does not reach
    // the stored image.
    w.le32(s.flag);
    w.le16(s.val);
}

void subFromImage(OXEL_WIRE_READER_T& r, PN_REC_PDPORTDATA_CFG_SUB_T* pSub)
{
    // Any nonzero stored flag becomes OXEL_TRUE, since the comparisons know no other true value.
    pSub->flag = boolOf(r.le32() != 0);
    pSub->val = r.le16();
}

// The current set's bytes and the stored variable's (zeros past its size).
void imagesGet(PN_INSTANCE_T* pPnio, uint8_t (&cur)[PN_REC_PDPORTDATA_CFG_LEN],
               uint8_t (&stored)[PN_REC_PDPORTDATA_CFG_LEN])
{
    PN_recPDPortDataCfgToImage(cfgOf(pPnio), cur);
    // Cleared first, so a variable that was not stored yet, or is shorter, compares like a set
    // with nothing in it.
    memset(stored, 0, sizeof(stored));
    (void)PN_oxelCmVarGetBytes(PN_OXEL_CM_VAR_PDPORTDATA, stored, sizeof(stored));
}

// The interface part (PDInterfaceAdjust) differs from the stored set.
bool ifaceChanged(PN_INSTANCE_T* pPnio)
{
    uint8_t cur[PN_REC_PDPORTDATA_CFG_LEN];
    uint8_t stored[PN_REC_PDPORTDATA_CFG_LEN];
    imagesGet(pPnio, cur, stored);
    // The interface sub-block stands first in the image, so its bytes are the first
    // PN_REC_PDPORTDATA_SUB_LEN.
    return memcmp(cur, stored, PN_REC_PDPORTDATA_SUB_LEN) != 0;
}

// After a synchronisation: stores the set when the synchronisation asks for
// it or only the interface part changed, and rebuilds LLDP's frame then,
// which shows multiple-interface mode.
void storeChanged(PN_INSTANCE_T* pPnio)
{
    PN_INSTANCE_RECDATA_T& rec = pPnio->rec;
    // Has to be found out before the store below, which makes the current and the stored image
    // equal.
    const bool flgIface = ifaceChanged(pPnio);
    if (rec.PN_recPDPortDataCfgWrite == OXEL_TRUE || flgIface) {
        // Taken back before the store: saving runs nested main-loop passes, and a request raised
        // in one of them must survive for the next synchronisation.
        rec.PN_recPDPortDataCfgWrite = OXEL_FALSE;
        PN_recPDPortDataStore(pPnio);
    }
    if (flgIface) {
        PN_lldpPrepareIdentity(pPnio);
    }
}

// ---------------------------------------------------------------------------
// Sub-blocks of PDPortDataCheck and PDPortDataAdjust

// One read and checked sub-block, not yet set.
struct SUB_VAL_T {
    uint16_t type;
    // The 32-bit fields of the wire are narrowed to this; their upper half is dropped.
    uint16_t val;
    uint8_t numOfPeers;
    // Both names are views of the request's bytes, not copies, so the value has to be applied
    // while the request is still there.
    std::span<const uint8_t> port;
    std::span<const uint8_t> station;
};

// Tells whether a sub-block may stand in the given record, which keeps an Adjust sub-block from
// being set through a Check record and so past the test for a running parameterisation.
bool listedIn(uint16_t recType, uint16_t subType)
{
    switch (subType) {
    case PN_REC_BLK_TYPE_CHECKPEERS:
    case PN_REC_BLK_TYPE_CHECKMAUTYPE:
    case PN_REC_BLK_TYPE_CHECKLINKSTATE:
    case PN_REC_BLK_TYPE_PDINTERFACEMRPDATAADJUST:
        return recType == PN_REC_BLK_TYPE_PDPORTDATACHECK;
    case PN_REC_BLK_TYPE_ADJMAUTYPE:
    case PN_REC_BLK_TYPE_ADJLINKSTATE:
    case PN_REC_BLK_TYPE_ADJPEERTOPEER:
    case PN_REC_BLK_TYPE_ADJDCP:
        return recType == PN_REC_BLK_TYPE_PDPORTDATAADJUST;
    default:
        return false;
    }
}

// With the link safety setting on, the device keeps one port that is not
// forced down: a set in which every port would be adjusted to a state
// other than up is refused.
bool linkSafe(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint16_t state)
{
    if (pPnio->pCfg->flgNetLinkSafety != OXEL_TRUE || state == PNIO_LINKSTATE_UP) {
        return true;
    }
    // The port being written is left out, because its new state replaces the current one. Two
    // ports, port 0 adjusted to down: down for port 1 is refused. If port 0 has no adjustment, or
    // is adjusted to up, it is accepted. With a single port every state but up is refused.
    for (uint32_t i = 0; i < PN_REC_PDPORTDATA_PORT_CNT; i++) {
        const PN_REC_PDPORTDATA_CFG_SUB_T& s = cfgOf(pPnio).ports[i].adjustLinkState;
        if (i != portIdx && (s.flag != OXEL_TRUE || s.val == PNIO_LINKSTATE_UP)) {
            return true;
        }
    }
    return false;
}

// Reads a sub-block's body (what follows its 6-byte header) and checks it
// whole; sets nothing, but for the refused AdjustLinkState, whose adjusted
// link state is cleared.
IOD_STATUS_T subRead(PN_INSTANCE_T* pPnio, uint16_t type, std::span<const uint8_t> body, uint16_t subSlot,
                     SUB_VAL_T* pVal)
{
    const uint32_t portIdx = portIdxOf(pPnio, subSlot);
    // A sub-block belongs to a port; an interface subslot, or one behind the last port, ends here.
    if (portIdx >= PN_REC_PDPORTDATA_PORT_CNT) {
        oxel_logErr("wrong port index");
        return IOD_NOT_FOUND;
    }
    OXEL_WIRE_READER_T r(body);
    *pVal = SUB_VAL_T{};
    pVal->type = type;
    switch (type) {
    case PN_REC_BLK_TYPE_CHECKPEERS: {
        pVal->numOfPeers = r.u8();
        const uint8_t lenPort = r.u8();
        // Asked only while the reader is good: a body that ends too early is reported as too short
        // further down, not as a bad name. The limit also keeps the later copy within its field.
        if (r.ok() && lenPort > PN_REC_PEER_PORT_NAME_LEN) {
            oxel_logErr("PeerPortName longer than allowed");
            return IOD_NOT_FOUND;
        }
        pVal->port = r.bytes(lenPort);
        pVal->station = r.bytes(r.u8());
        break;
    }
    case PN_REC_BLK_TYPE_CHECKMAUTYPE:
    case PN_REC_BLK_TYPE_CHECKLINKSTATE:
        pVal->val = r.be16();
        break;
    // The body is not looked at, whatever its length.
    case PN_REC_BLK_TYPE_PDINTERFACEMRPDATAADJUST:
        break;
    case PN_REC_BLK_TYPE_ADJMAUTYPE:
    case PN_REC_BLK_TYPE_ADJLINKSTATE:
        // Two bytes of padding precede the value.
        r.skip(2);
        pVal->val = r.be16();
        r.skip(2);   // AdjustProperties, not evaluated
        break;
    case PN_REC_BLK_TYPE_ADJPEERTOPEER:
        r.skip(2);
        // A 32-bit field on the wire. The value is kept unmasked; the reads and the
        // synchronisation mask it when they use it.
        pVal->val = static_cast<uint16_t>(r.be32());
        r.skip(2);
        break;
    case PN_REC_BLK_TYPE_ADJDCP:
        r.skip(2);
        // Masked on entry, so bits without a meaning here do not reach the stored image.
        pVal->val = static_cast<uint16_t>(r.be32() & PN_REC_ADJ_DCP_MASK);
        r.skip(2);
        break;
    default:
        return IOD_NOT_SUPPORTED;
    }
    // One test covers all reads above. On failure *pVal may be partly filled and must not be
    // applied.
    if (!r.ok()) {
        oxel_logErr("sub-block 0x%04x too short", type);
        return IOD_BLOCKLEN_ERR;
    }
    // Follows the length test, since the state of a body that was too short would not be the
    // controller's.
    if (type == PN_REC_BLK_TYPE_ADJLINKSTATE && !linkSafe(pPnio, portIdx, pVal->val)) {
        cfgOf(pPnio).ports[portIdx].adjustLinkState = {OXEL_FALSE, 0};
        oxel_logErr("last link should be disabled, error");
        return IOD_NOT_SUPPORTED;
    }
    return IOD_OK;
}

// Expects a value that subRead accepted for the same subslot: neither the port index nor the name
// lengths are tested again.
void subApply(PN_INSTANCE_T* pPnio, const SUB_VAL_T& v, uint16_t subSlot)
{
    const uint32_t portIdx = portIdxOf(pPnio, subSlot);
    PN_REC_PDPORTDATA_CFG_PORT_T& p = cfgOf(pPnio).ports[portIdx];
    // The simple sub-blocks share this form: flagged as written, with the value.
    const PN_REC_PDPORTDATA_CFG_SUB_T set = {OXEL_TRUE, v.val};
    switch (v.type) {
    case PN_REC_BLK_TYPE_CHECKPEERS: {
        PN_REC_PDPORTDATA_CFG_PEERS_T& c = p.checkPeers;
        // Cleared first, because the image takes the whole name fields. Bytes left from an
        // earlier, longer name would otherwise make two equal settings look different.
        c = PN_REC_PDPORTDATA_CFG_PEERS_T{};
        c.flag = OXEL_TRUE;
        c.numOfPeers = v.numOfPeers;
        c.peerPortNameLen = static_cast<uint8_t>(v.port.size());
        memcpy(c.peerPortName, v.port.data(), v.port.size());
        c.peerStationNameLen = static_cast<uint8_t>(v.station.size());
        memcpy(c.peerStationName, v.station.data(), v.station.size());
        oxel_logInfo("CheckPeers, port: %u, station: %.*s, port: %.*s", portIdx, static_cast<int>(v.station.size()),
                     reinterpret_cast<const char*>(v.station.data()), static_cast<int>(v.port.size()),
                     reinterpret_cast<const char*>(v.port.data()));
        break;
    }
    case PN_REC_BLK_TYPE_CHECKMAUTYPE:
        p.checkMauType = set;
        oxel_logInfo("CheckMAUType, port: %u, MAUType: %u", portIdx, v.val);
        break;
    case PN_REC_BLK_TYPE_CHECKLINKSTATE:
        p.checkLinkState = set;
        oxel_logInfo("CheckLinkState, port: %u, LinkState: %u", portIdx, v.val);
        break;
    case PN_REC_BLK_TYPE_ADJMAUTYPE:
        p.adjustMauType = set;
        oxel_logInfo("AdjustMAUType, port: %u, MAUType: %u", portIdx, v.val);
        break;
    case PN_REC_BLK_TYPE_ADJLINKSTATE:
        p.adjustLinkState = set;
        oxel_logInfo("AdjustLinkState, port: %u, LinkState: %u", portIdx, v.val);
        break;
    case PN_REC_BLK_TYPE_ADJPEERTOPEER:
        p.adjustPeerToPeer = set;
        // A set bit switches LLDP off, hence the inverted number in the log.
        oxel_logInfo("AdjustPeerToPeer, port: %u, LLDP State: %u", portIdx, (v.val & PN_REC_P2P_LLDP_MASK) ? 0u : 1u);
        break;
    case PN_REC_BLK_TYPE_ADJDCP:
        p.adjustDcp = set;
        oxel_logInfo("AdjustDCPBoundary, port: %u, Ident Filter: %u, Hello Filter: %u", portIdx,
                     (v.val & PN_REC_ADJ_DCP_IDENT) ? 1u : 0u, (v.val & PN_REC_ADJ_DCP_HELLO) ? 1u : 0u);
        break;
    default:   // PDInterfaceMrpDataAdjust: accepted, no effect
        break;
    }
    // Done for every type, although only the MAU type changes a published value.
    publish(pPnio);
}

// One sub-block written on its own.
IOD_STATUS_T subWrite(PN_INSTANCE_T* pPnio, uint16_t type, std::span<const uint8_t> body, uint16_t subSlot)
{
    SUB_VAL_T v;
    const IOD_STATUS_T res = subRead(pPnio, type, body, subSlot, &v);
    // A refused value changes nothing, apart from the link state that subRead clears.
    if (res == IOD_OK) {
        subApply(pPnio, v, subSlot);
    }
    return res;
}

// Every sub-block of a record's body after SlotNumber and SubslotNumber,
// each bounded by its own BlockLength: checked only, or (apply) set. The
// first one must be listed for the record; a later unlisted one is skipped.
IOD_STATUS_T subEach(PN_INSTANCE_T* pPnio, uint16_t recType, OXEL_WIRE_READER_T r, uint16_t subSlot, bool apply)
{
    // The reader is passed by value, so a caller can run over the same bytes twice, first checking
    // and then setting.
    bool first = true;
    // The body runs at least once: a record without a sub-block is not accepted as one with
    // nothing to do.
    do {
        PN_BLOCK_HDR_T hdr;
        const OXEL_WIRE_READER_T body = PN_blockRead(r, &hdr);
        if (!body.ok()) {
            oxel_logErr("sub-block runs past its record");
            return IOD_BLOCKLEN_ERR;
        }
        if (!listedIn(recType, hdr.type)) {
            if (first) {
                oxel_logErr("unsupported sub-block 0x%04x", hdr.type);
                return IOD_NOT_SUPPORTED;
            }
            // Leads to the loop's condition, so an unlisted sub-block at the end finishes the
            // record with success.
            continue;
        }
        first = false;
        SUB_VAL_T v;
        // The setting run reads and checks again; it carries nothing over from the checking run.
        const IOD_STATUS_T res = subRead(pPnio, hdr.type, body.rest(), subSlot, &v);
        if (res != IOD_OK) {
            return res;
        }
        if (apply) {
            subApply(pPnio, v, subSlot);
        }
    } while (r.left() > 0);
    return IOD_OK;
}

// ---------------------------------------------------------------------------
// Read blocks

// LinkState of a port (0 when it cannot be read).
uint16_t linkStateOf(uint32_t portIdx)
{
    uint32_t state = PNIO_LINKSTATE_RESERVED;
    if (OAL_ethPortState(portIdx, &state) != IOD_OK) {
        // Set again, because the failed call may have changed the variable.
        state = PNIO_LINKSTATE_RESERVED;
    }
    return static_cast<uint16_t>(state);
}

// MAUType of a port (0 when unknown or unreadable: the binding leaves its
// output as it was on failure).
uint16_t mauTypeOf(uint32_t portIdx)
{
    // Preset to the value for unknown, which is what remains when the call fails.
    uint16_t mau = PNIO_MAUTYPE_RESERVED;
    (void)OAL_ethMAUType(portIdx, &mau);
    return mau;
}

void bytesWithLen(OXEL_WIRE_WRITER_T& w, std::span<const uint8_t> s)
{
    // The length goes out as one byte, so at most 255 bytes follow it; the rest of a longer string
    // is cut.
    const size_t len = (s.size() > 0xFF) ? 0xFF : s.size();
    w.u8(static_cast<uint8_t>(len));
    w.bytes(s.first(len));
}

// An Adjust sub-block: padding, value, AdjustProperties 0 (and for the
// 32-bit values their padding).
uint16_t adjustBlock(OXEL_WIRE_WRITER_T& w, uint16_t type, uint16_t val, bool flg32)
{
    // With the 6-byte header a 16-bit value makes 12 bytes (6 + 2 + 2 + 2) and a 32-bit value 16
    // (6 + 2 + 4 + 2 + 2). The last two zeros bring the longer form from 14 to a multiple of 4.
    const size_t start = w.pos();
    const size_t mark = PN_blockBegin(w, type, 1, 0);
    w.zeros(2);
    if (flg32) {
        w.be32(val);
    } else {
        w.be16(val);
    }
    w.be16(0);
    if (flg32) {
        w.zeros(2);
    }
    PN_blockEnd(w, mark);
    return static_cast<uint16_t>(w.pos() - start);
}

uint16_t checkBlock(OXEL_WIRE_WRITER_T& w, uint16_t type, uint16_t val)
{
    // Header and value only, 8 bytes, with no padding in between.
    const size_t start = w.pos();
    const size_t mark = PN_blockBegin(w, type, 1, 0);
    w.be16(val);
    PN_blockEnd(w, mark);
    return static_cast<uint16_t>(w.pos() - start);
}

// PDPortStatistic of an interface or port subslot; false for another one.
bool addPortStatistic(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint16_t subSlot)
{
    // Maps the subslot to a port of the Ethernet statistics: the interface to the host port, a
    // port subslot to its index. Nothing is written for another subslot, so the caller can use the
    // result as an end mark.
    const PN_INSTANCE_CFG_T& cfg = *pPnio->pCfg;
    uint32_t port = 0;
    if (subSlot == cfg.idSubslotIf) {
        port = OXEL_ETH_PORT_HOST;
    } else if (portIdxOf(pPnio, subSlot) < PN_REC_PDPORTDATA_PORT_CNT) {
        port = portIdxOf(pPnio, subSlot);
    } else {
        return false;
    }
    // The order of this table is the order of the counters in the block.
    static constexpr uint32_t stats[] = {OXEL_STAT_ID_ETH_IFINOCTETS,   OXEL_STAT_ID_ETH_IFOUTOCTETS,
                                         OXEL_STAT_ID_ETH_IFINDISCARDS, OXEL_STAT_ID_ETH_IFOUTDISCARDS,
                                         OXEL_STAT_ID_ETH_IFINERRORS,   OXEL_STAT_ID_ETH_IFOUTERRORS};
    const size_t mark = PN_blockBegin(w, PN_REC_BLK_TYPE_PDPORTSTATISTIC, 1, 0);
    w.zeros(2);
    for (uint32_t id : stats) {
        uint64_t val = 0;
        // One unreadable counter is shown as 0; the others are still reported.
        if (OXEL_RES_ERR(oxel_statValGetById(&val, OXEL_ID_ETH, port, id))) {
            val = 0;
        }
        // The field has 32 bits, so a larger counter wraps: 0x100000005 is sent as 5.
        w.be32(static_cast<uint32_t>(val));
    }
    PN_blockEnd(w, mark);
    return true;
}

// One flagged sub-block of a PDPortDataCheck or PDPortDataAdjust read.
struct SUB_READER_T {
    // Copied from the set when the list is made; write fetches the value itself by port index.
    OXEL_BOOL_T flag;
    uint16_t (*write)(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint32_t idxPort);
};

// The record of a port subslot (else DE 80 B0 00, or DE 80 B2 00 for one
// that does not exist): empty when none of the sub-blocks that subsOf(port)
// lists is flagged, else the block of recType with the flagged ones in order.
template <typename F>
IOD_STATUS_T portRecordRead(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                            ERROR_STATUS_T* pStatus, uint32_t api, uint16_t slot, uint16_t subSlot, uint16_t recType,
                            F subsOf)
{
    *pRecLen = 0;
    const IOD_STATUS_T res =
        subslotCheck(pPnio, api, slot, subSlot, subSlot == pPnio->pCfg->idSubslotPort, pStatus);
    if (res != IOD_OK) {
        return res;
    }
    const uint32_t idx = portIdxOf(pPnio, subSlot);
    // The list fixes both the choice and the order of the sub-blocks, so the Check and Adjust
    // reads differ in nothing but their list and type.
    const auto subs = subsOf(cfgOf(pPnio).ports[idx]);
    OXEL_WIRE_WRITER_T w(room);
    // Nothing has been written yet, so recordDone reports success with length 0 and no block head
    // goes out.
    if (std::none_of(subs.begin(), subs.end(), [](const SUB_READER_T& s) { return s.flag == OXEL_TRUE; })) {
        return recordDone(w, pRecLen, pStatus);
    }
    const size_t mark = PN_blockBegin(w, recType, 1, 0);
    w.zeros(2);
    w.be16(slot);
    w.be16(subSlot);
    // The sizes returned are not needed: the block's length is set when it is closed, and missing
    // room shows in the writer.
    for (const SUB_READER_T& s : subs) {
        if (s.flag == OXEL_TRUE) {
            (void)s.write(pPnio, w, idx);
        }
    }
    PN_blockEnd(w, mark);
    return recordDone(w, pRecLen, pStatus);
}

// One section of a multiple-block record: a MultipleBlockHeader over the
// blocks that fill(room, &len) writes behind it; taken back when they are
// empty. The fill's failure is returned.
template <typename F>
IOD_STATUS_T section(OXEL_WIRE_WRITER_T& w, uint32_t api, uint16_t slot, uint16_t subSlot, F fill)
{
    // The blocks are written first, behind a gap the size of the header, since the header needs
    // their length. The writer itself does not move until both are in place, so an empty or failed
    // section leaves no trace in the record.
    const std::span<uint8_t> room = w.room();
    const size_t hdrLen = sizeof(PN_REC_MULTIPLE_BLK_HDR_T);
    // Without room for the header the fill gets an empty span. It can then only fail or stay
    // empty, so the header below is not reached.
    const std::span<uint8_t> body = (room.size() >= hdrLen) ? room.subspan(hdrLen) : std::span<uint8_t>{};
    uint16_t len = 0;
    const IOD_STATUS_T res = fill(body, &len);
    if (res != IOD_OK || len == 0) {
        return res;
    }
    OXEL_WIRE_WRITER_T h(room.first(hdrLen));
    const size_t mark = PN_blockBegin(h, PN_BLOCK_TYPE_MULTIPLE_BLOCK_HEADER, 1, 0);
    h.zeros(2);
    h.be32(api);
    h.be16(slot);
    h.be16(subSlot);
    // BlockLength counts what follows the type and length fields. A 16-byte header, 4 bytes of
    // type and length and 40 bytes of blocks give 16 - 4 + 40 = 52.
    h.patch16(mark, static_cast<uint16_t>(hdrLen - PN_BLOCK_HEADER_TYPE_LEN_SIZE + len));
    w.advance(hdrLen + len);
    return IOD_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// The stored image

void PN_recPDPortDataCfgToImage(const PN_REC_PDPORTDATA_CFG_T& cfg,
                                std::span<uint8_t, PN_REC_PDPORTDATA_CFG_LEN> image)
{
    // Fixed byte order and fixed field sizes make the image usable both for storing and for
    // comparing with memcmp. PN_recPDPortDataCfgFromImage reads the same fields in the same order;
    // a change here has to be made there too, and it changes the meaning of images already stored.
    OXEL_WIRE_WRITER_T w(image, OXEL_ENDIAN_LITTLE);
    // The interface comes first, then one part of equal size per port. ifaceChanged and
    // PN_recPDPortDataSync find their parts by this order.
    subToImage(w, cfg.adjustIface);
    for (const PN_REC_PDPORTDATA_CFG_PORT_T& p : cfg.ports) {
        subToImage(w, p.checkMauType);
        subToImage(w, p.checkLinkState);
        w.le32(p.checkPeers.flag);
        w.u8(p.checkPeers.numOfPeers);
        w.u8(p.checkPeers.peerPortNameLen);
        // The whole field, not just the used length, so that every port part keeps the same size.
        w.bytes(p.checkPeers.peerPortName, sizeof(p.checkPeers.peerPortName));
        w.u8(p.checkPeers.peerStationNameLen);
        w.bytes(p.checkPeers.peerStationName, sizeof(p.checkPeers.peerStationName));
        subToImage(w, p.adjustMauType);
        subToImage(w, p.adjustLinkState);
        subToImage(w, p.adjustPeerToPeer);
        subToImage(w, p.adjustDcp);
    }
    // Catches a field added here without adapting the length constant.
    OXEL_ASSERT(w.ok() && w.pos() == PN_REC_PDPORTDATA_CFG_LEN);
}

void PN_recPDPortDataCfgFromImage(std::span<const uint8_t> image, PN_REC_PDPORTDATA_CFG_T* pCfg)
{
    // A shorter image is the start of the set; the rest stays cleared.
    uint8_t full[PN_REC_PDPORTDATA_CFG_LEN] = {};
    // A longer image is cut to the known length, a shorter one is followed by zeros.
    memcpy(full, image.data(), (image.size() < sizeof(full)) ? image.size() : sizeof(full));
    OXEL_WIRE_READER_T r(full, sizeof(full), OXEL_ENDIAN_LITTLE);
    *pCfg = PN_REC_PDPORTDATA_CFG_T{};
    subFromImage(r, &pCfg->adjustIface);
    uint32_t idx = 0;
    for (PN_REC_PDPORTDATA_CFG_PORT_T& p : pCfg->ports) {
        subFromImage(r, &p.checkMauType);
        subFromImage(r, &p.checkLinkState);
        // Read inline because the peer entry has names where the other sub-blocks have a value;
        // the flag is normalised in the same way.
        p.checkPeers.flag = boolOf(r.le32() != 0);
        p.checkPeers.numOfPeers = r.u8();
        p.checkPeers.peerPortNameLen = r.u8();
        r.copy(p.checkPeers.peerPortName, sizeof(p.checkPeers.peerPortName));
        p.checkPeers.peerStationNameLen = r.u8();
        r.copy(p.checkPeers.peerStationName, sizeof(p.checkPeers.peerStationName));
        subFromImage(r, &p.adjustMauType);
        subFromImage(r, &p.adjustLinkState);
        subFromImage(r, &p.adjustPeerToPeer);
        subFromImage(r, &p.adjustDcp);
        // A name length past its field would be read beyond it later.
        if (p.checkPeers.peerPortNameLen > PN_REC_PEER_PORT_NAME_LEN) {
            oxel_logWarn("stored CheckPeers of port %u dropped: peer port name length %u", idx,
                         p.checkPeers.peerPortNameLen);
            // Only this port's CheckPeers is lost. The reader has consumed the full fields
            // already, so the fields of the next port are still found in their place.
            p.checkPeers = PN_REC_PDPORTDATA_CFG_PEERS_T{};
        }
        idx++;
    }
    OXEL_ASSERT(r.ok() && r.left() == 0);
}

// Makes the stored set the current one at start, publishes it and puts it to the ports. Right
// after loading both sets agree, so it is the first-run rule of PN_recPDPortDataSync that gets the
// settings to the hardware. A half duplex result is not reported from here.
IOD_STATUS_T PN_recPDPortDataLoad(PN_INSTANCE_T* pPnio)
{
    uint8_t image[PN_REC_PDPORTDATA_CFG_LEN] = {};
    const uint32_t len = PN_oxelCmVarGetBytes(PN_OXEL_CM_VAR_PDPORTDATA, image, sizeof(image));
    // Only the bytes really read are handed over, which lets an older, shorter variable load as
    // the beginning of the set.
    PN_recPDPortDataCfgFromImage(std::span<const uint8_t>(image, len), &cfgOf(pPnio));
    publish(pPnio);
    (void)PN_recPDPortDataSync(pPnio);
    return IOD_OK;
}

// ---------------------------------------------------------------------------
// Writes

IOD_STATUS_T PN_recWritePDPortData(PN_INSTANCE_T* pPnio, std::span<const uint8_t> block, uint32_t api)
{
    // Slot and subslot are taken from the record itself; only the API comes from the request. A
    // Check record is accepted at any time, an Adjust record only between the start and the end of
    // parameterisation.
    OXEL_WIRE_READER_T r(block);
    PN_BLOCK_HDR_T hdr;
    OXEL_WIRE_READER_T body = PN_blockRead(r, &hdr);
    body.skip(2);
    const uint16_t slot = body.be16();
    const uint16_t subSlot = body.be16();
    // One test for the block header, the padding and the address.
    if (!body.ok()) {
        oxel_logErr("PDPortData record too short");
        return IOD_BLOCKLEN_ERR;
    }
    if (subSlot != pPnio->pCfg->idSubslotPort || !subslotExists(pPnio, api, slot, subSlot)) {
        return IOD_NOT_SUPPORTED;
    }
    if (hdr.type == PN_REC_BLK_TYPE_PDPORTDATAADJUST && pPnio->rec.PN_recPDPortDataActive != OXEL_TRUE) {
        oxel_logErr("PDPortDataAdjust outside the parameterisation");
        return IOD_NOT_SUPPORTED;
    }
    if (hdr.type != PN_REC_BLK_TYPE_PDPORTDATACHECK && hdr.type != PN_REC_BLK_TYPE_PDPORTDATAADJUST) {
        return IOD_NOT_SUPPORTED;
    }
    // All sub-blocks are checked before any is set: a failing one leaves the
    // whole record unwritten.
    const IOD_STATUS_T res = subEach(pPnio, hdr.type, body, subSlot, false);
    if (res != IOD_OK) {
        return res;
    }
    // body was passed by value before, so this run starts at the first sub-block again.
    return subEach(pPnio, hdr.type, body, subSlot, true);
}

// The single writes get the body without a block header; the function stands for the type. API and
// slot are not evaluated, the subslot alone chooses the port.
IOD_STATUS_T PN_recWriteCheckPeers(PN_INSTANCE_T* pPnio, std::span<const uint8_t> body, uint32_t, uint16_t,
                                   uint16_t subSlot)
{
    return subWrite(pPnio, PN_REC_BLK_TYPE_CHECKPEERS, body, subSlot);
}

IOD_STATUS_T PN_recWriteCheckMauType(PN_INSTANCE_T* pPnio, std::span<const uint8_t> body, uint32_t, uint16_t,
                                     uint16_t subSlot)
{
    return subWrite(pPnio, PN_REC_BLK_TYPE_CHECKMAUTYPE, body, subSlot);
}

IOD_STATUS_T PN_recWriteCheckLinkState(PN_INSTANCE_T* pPnio, std::span<const uint8_t> body, uint32_t, uint16_t,
                                       uint16_t subSlot)
{
    return subWrite(pPnio, PN_REC_BLK_TYPE_CHECKLINKSTATE, body, subSlot);
}

// Checks the port subslot and then changes nothing in the set.
IOD_STATUS_T PN_recWritePdInterfaceMrpDataAdjust(PN_INSTANCE_T* pPnio, std::span<const uint8_t> body, uint32_t,
                                                 uint16_t, uint16_t subSlot)
{
    return subWrite(pPnio, PN_REC_BLK_TYPE_PDINTERFACEMRPDATAADJUST, body, subSlot);
}

IOD_STATUS_T PN_recWriteAdjMauType(PN_INSTANCE_T* pPnio, std::span<const uint8_t> body, uint16_t subSlot)
{
    return subWrite(pPnio, PN_REC_BLK_TYPE_ADJMAUTYPE, body, subSlot);
}

// Can be refused with IOD_NOT_SUPPORTED when it would leave no port up under the link safety
// setting; the port's stored adjustment is then cleared.
IOD_STATUS_T PN_recWriteAdjLinkState(PN_INSTANCE_T* pPnio, std::span<const uint8_t> body, uint16_t subSlot)
{
    return subWrite(pPnio, PN_REC_BLK_TYPE_ADJLINKSTATE, body, subSlot);
}

// Takes effect on LLDP transmission at the next synchronisation, not at once.
IOD_STATUS_T PN_recWriteAdjPeerToPeer(PN_INSTANCE_T* pPnio, std::span<const uint8_t> body, uint16_t subSlot)
{
    return subWrite(pPnio, PN_REC_BLK_TYPE_ADJPEERTOPEER, body, subSlot);
}

IOD_STATUS_T PN_recWriteAdjDcp(PN_INSTANCE_T* pPnio, std::span<const uint8_t> body, uint16_t subSlot)
{
    return subWrite(pPnio, PN_REC_BLK_TYPE_ADJDCP, body, subSlot);
}

// Takes effect at once on LLDP, unlike the port adjustments, which wait for the synchronisation.
// Saving is only requested here and done by the next storeChanged.
IOD_STATUS_T PN_recWrPdInterfaceAdjust(PN_INSTANCE_T* pPnio, std::span<const uint8_t> block, uint32_t api,
                                       uint16_t slot, uint16_t subSlot)
{
    if (subSlot != pPnio->pCfg->idSubslotIf || !subslotExists(pPnio, api, slot, subSlot)) {
        return IOD_NOT_SUPPORTED;
    }
    OXEL_WIRE_READER_T r(block);
    PN_BLOCK_HDR_T hdr;
    OXEL_WIRE_READER_T body = PN_blockRead(r, &hdr);
    if (hdr.type != PN_REC_BLK_TYPE_PDINTERFACEADJUST) {
        PN_lldpPrepareIdentity(pPnio);
        return IOD_NOT_SUPPORTED;
    }
    body.skip(2);
    const uint32_t mode = body.be32();
    if (!body.ok()) {
        oxel_logErr("PDInterfaceAdjust too short");
        return IOD_BLOCKLEN_ERR;
    }
    // The lower 16 bits of the mode are kept; the published multiple-interface flag uses bit 0 of
    // them.
    cfgOf(pPnio).adjustIface = {OXEL_TRUE, static_cast<uint16_t>(mode)};
    // The frame is built from the published value, so the order is publish, rebuild, send;
    // otherwise the old mode would go out once more.
    publish(pPnio);
    PN_lldpPrepareIdentity(pPnio);
    pPnio->rec.PN_recPDPortDataCfgWrite = OXEL_TRUE;
    PN_lldpSendIdentity(pPnio);
    return IOD_OK;
}

IOD_STATUS_T PN_recWrPdInterfaceFsuDataAdjust(PN_INSTANCE_T* pPnio, std::span<const uint8_t> block, uint32_t,
                                              uint16_t, uint16_t subSlot)
{
    if (subSlot != pPnio->pCfg->idSubslotIf) {
        return IOD_NOT_SUPPORTED;
    }
    OXEL_WIRE_READER_T r(block);
    PN_BLOCK_HDR_T hdr;
    OXEL_WIRE_READER_T body = PN_blockRead(r, &hdr);
    body.skip(2);
    // Begins with the FSHelloBlock's own header, which PN_recWrFsHelloBlock reads itself.
    const std::span<const uint8_t> hello = body.rest();
    if (!body.ok() || hello.size() < PN_REC_FSHELLOBLOCK_LEN) {
        oxel_logErr("PDInterfaceFSUDataAdjust too short");
        return IOD_BLOCKLEN_ERR;
    }
    // The inner type is read through a temporary reader, so hello still starts at its header when
    // it is passed on.
    if (hdr.type != PN_REC_BLK_TYPE_PDINTERFACEFSUDATAADJUST ||
        OXEL_WIRE_READER_T(hello).be16() != PN_REC_BLK_TYPE_FSHELLOBLOCK) {
        return IOD_NOT_SUPPORTED;
    }
    return PN_recWrFsHelloBlock(pPnio, hello);
}

// All four values are checked before the first one is stored, so a refused block leaves the
// earlier parameters complete.
PN_STATUS_T PN_recWrFsHelloBlock(PN_INSTANCE_T* pPnio, std::span<const uint8_t> subBlock)
{
    OXEL_WIRE_READER_T r(subBlock);
    PN_BLOCK_HDR_T hdr;
    OXEL_WIRE_READER_T body = PN_blockRead(r, &hdr);
    body.skip(2);
    const uint32_t mode = body.be32();
    const uint32_t interval = body.be32();
    const uint32_t retry = body.be32();
    const uint32_t delay = body.be32();
    if (!body.ok()) {
        oxel_logErr("FSHelloBlock too short");
        return IOD_BLOCKLEN_ERR;
    }
    if (mode > PN_FS_HELLO_MODE_ON_DELAY) {
        oxel_logErr("Invalid parameter FS Hello Mode received: %u", mode);
        return IOD_PARAM_ERR;
    }
    // Only the listed steps count: 200 lies between two of them and is refused.
    if (std::find(std::begin(FS_HELLO_INTERVALS), std::end(FS_HELLO_INTERVALS), interval) ==
        std::end(FS_HELLO_INTERVALS)) {
        oxel_logErr("Invalid parameter FS Hello Interval received: %u", interval);
        return IOD_PARAM_ERR;
    }
    // 1 to 15; 0 is refused even when the mode is off.
    if (retry < 1 || retry > FS_HELLO_RETRY_MAX) {
        oxel_logErr("Invalid parameter FS Hello Retry received: %u", retry);
        return IOD_PARAM_ERR;
    }
    // Here 0 is one of the listed values, meaning a delay of nothing is accepted.
    if (std::find(std::begin(FS_HELLO_DELAYS), std::end(FS_HELLO_DELAYS), delay) == std::end(FS_HELLO_DELAYS)) {
        oxel_logErr("Invalid parameter FS Hello Delay received: %u", delay);
        return IOD_PARAM_ERR;
    }
    // Each value is stored as 4 bytes in host order, the form addFsHelloBlock reads back.
    PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_FS_HELLO_MODE, &mode, sizeof(mode));
    PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_FS_HELLO_INTERVAL, &interval, sizeof(interval));
    PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_FS_HELLO_RETRY, &retry, sizeof(retry));
    PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_FS_HELLO_DELAY, &delay, sizeof(delay));
    oxel_logInfo("new FSU parameter:");
    oxel_logInfo("mode: %u", mode);
    oxel_logInfo("interval: %u", interval);
    oxel_logInfo("retry: %u", retry);
    oxel_logInfo("delay: %u", delay);
    // From now on the read of the fast start-up record returns a block instead of an empty answer.
    pPnio->fsu.flgDataValid = OXEL_TRUE;
    pPnio->rec.PN_recPDPortDataCfgWrite = OXEL_TRUE;
    return IOD_OK;
}

// ---------------------------------------------------------------------------
// Parameterisation, synchronisation, storage

void PN_recPDPortDataParamStart(PN_INSTANCE_T* pPnio)
{
    // Opens the time in which PDPortDataAdjust records are accepted. The set is emptied, so what
    // the controller does not write again is gone at the end of parameterisation. The ports keep
    // their settings until the synchronisation there.
    pPnio->rec.PN_recPDPortDataActive = OXEL_TRUE;
    cfgOf(pPnio) = PN_REC_PDPORTDATA_CFG_T{};
    publish(pPnio);
    oxel_logInfo("cleared PDPortData entries");
}

// A device access relation does not parameterise the ports, so it must not clear what another
// relation has set. The result tells the caller whether a parameterisation was started; without a
// relation it is.
OXEL_BOOL_T PN_recPDPortDataParamStartAr(PN_INSTANCE_T* pPnio, const AR_T* pAR)
{
    if (pAR != nullptr && (pAR->properties & PN_AR_PROP_DEVICE_ACCESS) != 0) {
        return OXEL_FALSE;
    }
    PN_recPDPortDataParamStart(pPnio);
    return OXEL_TRUE;
}

IOD_STATUS_T PN_recPDPortDataParamEnd(PN_INSTANCE_T* pPnio)
{
    // Closed before the save: its nested main-loop passes may handle another
    // write, which must not enter the set being stored.
    pPnio->rec.PN_recPDPortDataActive = OXEL_FALSE;
    // The synchronisation comes first: it puts the set to the ports, and it raises the save
    // request that storeChanged answers. Half duplex on any port ends all relations, but the set
    // is stored all the same.
    if (PN_recPDPortDataSync(pPnio) == IOD_PARAM_ERR) {
        AR_deleteAll(pPnio, ERR_CODE2_PDEV_NO_SPEED_DUPLEX);
    }
    storeChanged(pPnio);
    return IOD_OK;
}

IOD_STATUS_T PN_recPDPortDataReset(PN_INSTANCE_T* pPnio)
{
    cfgOf(pPnio) = PN_REC_PDPORTDATA_CFG_T{};
    // The fast start-up parameters go back to their defaults with the set:
    // a reset device sends no Hello at its next start. The running machine
    // keeps what it read at this start, as after a written FSHelloBlock.
    const uint32_t zero = 0;
    // The variables keep their size and become 0, which reads as hello mode off.
    for (const uint32_t varId : FS_HELLO_VARS) {
        PN_oxelCmVarSetBytes(varId, &zero, sizeof(zero));
    }
    // The read of the fast start-up record is empty again from here on.
    pPnio->fsu.flgDataValid = OXEL_FALSE;
    // The set was replaced as a whole, so LLDP must see the cleared values before the
    // synchronisation works on them.
    publish(pPnio);
    (void)PN_recPDPortDataSync(pPnio);
    storeChanged(pPnio);
    return IOD_OK;
}

// Puts the parts of the set that differ from the stored image to the hardware and requests a save
// when something differed. Returns IOD_PARAM_ERR if a port runs at, or is adjusted to, half
// duplex; this is a verdict for the caller and stops nothing here. The stored image is the
// reference, so a second call before a store applies the same ports again.
IOD_STATUS_T PN_recPDPortDataSync(PN_INSTANCE_T* pPnio)
{
    PN_INSTANCE_RECDATA_T& rec = pPnio->rec;
    uint8_t cur[PN_REC_PDPORTDATA_CFG_LEN];
    uint8_t stored[PN_REC_PDPORTDATA_CFG_LEN];
    imagesGet(pPnio, cur, stored);
    IOD_STATUS_T res = IOD_OK;
    bool changedAny = false;
    for (uint32_t port = 0; port < PN_REC_PDPORTDATA_PORT_CNT; port++) {
        // The port's real state, asked before the comparison, so an unchanged port can cause the
        // error as well.
        if (mauTypeOf(port) == PNIO_MAUTYPE_100BASETXHD) {
            oxel_logWarn("set MAU type to 100TXHD!");
            res = IOD_PARAM_ERR;
        }
        // The port parts follow the interface part without gaps: port 1 begins at
        // PN_REC_PDPORTDATA_SUB_LEN + PN_REC_PDPORTDATA_PORT_LEN.
        const size_t off = PN_REC_PDPORTDATA_SUB_LEN + port * PN_REC_PDPORTDATA_PORT_LEN;
        // On the first run the comparison is skipped, because the hardware has not seen the set
        // yet even if it equals the stored one.
        if (rec.PN_recPDPortDataNotFirst == OXEL_TRUE && memcmp(cur + off, stored + off, PN_REC_PDPORTDATA_PORT_LEN) == 0) {
            continue;
        }
        changedAny = true;
        const PN_REC_PDPORTDATA_CFG_PORT_T& p = cfgOf(pPnio).ports[port];
        // The switch decides the log text and the result; the setting goes to the driver below in
        // every case, half duplex and unknown types included.
        if (p.adjustMauType.flag == OXEL_TRUE) {
            switch (p.adjustMauType.val) {
            case PNIO_MAUTYPE_10BASETXHD:
                oxel_logInfo("set MAU type: 10 Mbit/s, half duplex");
                res = IOD_PARAM_ERR;
                break;
            case PNIO_MAUTYPE_10BASETXFD:
                oxel_logInfo("set MAU type: 10 Mbit/s, full duplex");
                break;
            case PNIO_MAUTYPE_100BASETXHD:
                oxel_logInfo("set MAU type: 100 Mbit/s, half duplex");
                res = IOD_PARAM_ERR;
                break;
            case PNIO_MAUTYPE_100BASETXFD:
                oxel_logInfo("set MAU type: 100 Mbit/s, full duplex");
                break;
            case PNIO_MAUTYPE_1000BASETXHD:
                oxel_logInfo("set MAU type: 1 Gbit/s, half duplex");
                res = IOD_PARAM_ERR;
                break;
            case PNIO_MAUTYPE_1000BASETXFD:
                oxel_logInfo("set MAU type: 1 Gbit/s, full duplex");
                break;
            default:
                oxel_logInfo("set MAU type: unknown");
                break;
            }
        } else {
            oxel_logInfo("set MAU type: driver default speed and duplex");
        }
        // The binding logs a link setting it cannot write; the
        // parameterisation goes on.
        (void)OAL_ethMAUTypeSet(port, p.adjustMauType.val, p.adjustMauType.flag);
        // These branches only log. The calls after them pass value and flag together, and a flag
        // that is off means the driver's default. LLDP transmission is on when the masked
        // peer-to-peer bit is 0.
        if (p.adjustLinkState.flag != OXEL_TRUE) {
            oxel_logInfo("set link state: driver default");
        } else if (p.adjustLinkState.val == PNIO_LINKSTATE_UP) {
            oxel_logInfo("set link state: up");
        } else if (p.adjustLinkState.val == PNIO_LINKSTATE_DOWN) {
            oxel_logInfo("set link state: down");
        } else {
            oxel_logInfo("set link state: unknown");
        }
        (void)OAL_ethPortStateSet(port, p.adjustLinkState.val, p.adjustLinkState.flag);
        (void)PN_lldpSetStateTx(pPnio, port, boolOf((p.adjustPeerToPeer.val & PN_REC_P2P_LLDP_MASK) == 0),
                                p.adjustPeerToPeer.flag);
    }
    // The first run only brings the loaded set to the hardware, so it asks for no save. Later runs
    // ask for one if any port differed.
    if (rec.PN_recPDPortDataNotFirst != OXEL_TRUE) {
        rec.PN_recPDPortDataNotFirst = OXEL_TRUE;
    } else if (changedAny) {
        rec.PN_recPDPortDataCfgWrite = OXEL_TRUE;
    }
    return res;
}

void PN_recPDPortDataStore(PN_INSTANCE_T* pPnio)
{
    // The image is finished before the save begins, so a write handled in a pass nested in the
    // save changes the current set but not the bytes being stored.
    uint8_t image[PN_REC_PDPORTDATA_CFG_LEN];
    PN_recPDPortDataCfgToImage(cfgOf(pPnio), image);
    // Marked modified only when size or bytes change; a variable too small
    // for the set halts.
    PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_PDPORTDATA, image, sizeof(image));
    (void)oxel_cmSave();
}

OXEL_BOOL_T PN_recPDPortDataMultiIf(PN_INSTANCE_T*)
{
    // Reads the published copy and not the set, so it can be called on any thread.
    return mMultiIf.load();
}

OXEL_BOOL_T PN_recPDPortDataMauForced(PN_INSTANCE_T*, uint32_t portIdx)
{
    // A port outside the table counts as not forced.
    return (portIdx < PN_REC_PDPORTDATA_PORT_CNT) ? mMauForced[portIdx].load() : OXEL_FALSE;
}

// Splits at the first dot: port ID "port-001.plant.dev" gives port "port-001" and station
// "plant.dev", and the chassis ID is not used. Without a dot the whole port ID is the port and the
// chassis ID the station. The results are views of the arguments and live no longer than these.
PN_REC_PEER_NAMES_T PN_recPeerNames(std::span<const uint8_t> portId, std::span<const uint8_t> chassisId)
{
    const auto dot = std::find(portId.begin(), portId.end(), static_cast<uint8_t>('.'));
    if (dot == portId.end()) {
        return {portId, chassisId};
    }
    const size_t pos = static_cast<size_t>(dot - portId.begin());
    // With the dot as the last character the station is empty.
    return {portId.first(pos), portId.subspan(pos + 1)};
}

// ---------------------------------------------------------------------------
// Reads

uint16_t addPDPortDataReal(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint16_t portSubSlot)
{
    // Writes one block about the port as it is now: own name, neighbours, MAU type and link state.
    // It returns 0 with nothing written if the subslot is not a port or the head's slot is
    // unknown. All padding counts from the start of the block.
    const uint32_t portIdx = portIdxOf(pPnio, portSubSlot);
    if (portIdx >= PN_REC_PDPORTDATA_PORT_CNT) {
        return 0;
    }
    uint16_t slotDap = 0;
    if (IOD_devDapSlotGet(pPnio, &slotDap) != IOD_OK) {
        oxel_logErr("failed to retrieve DAP slot");
        return 0;
    }
    const size_t start = w.pos();
    const size_t mark = PN_blockBegin(w, PN_REC_BLK_TYPE_PDPORTDATAREAL, 1, 0);
    w.zeros(2);
    w.be16(slotDap);
    w.be16(portSubSlot);
    char own[16];
    // Index 0 is named "port-001". The modulo keeps the number at three digits, so the name has 8
    // characters and fits the buffer.
    const int lenOwn = snprintf(own, sizeof(own), "port-%03u", (portIdx + 1) % 1000);
    bytesWithLen(w, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(own), static_cast<size_t>(lenOwn)));
    // The number of neighbours is known only after the walk; its byte is written as 0 and its
    // place remembered.
    const size_t offPeers = w.pos();
    w.u8(0);
    uint8_t cntPeers = 0;
    // Kept outside the loop, as it carries the position of the walk from call to call.
    uint32_t idxPeer = 0;
    const uint8_t* pPortId = nullptr;
    const uint8_t* pChassisId = nullptr;
    uint32_t lenPortId = 0;
    uint32_t lenChassisId = 0;
    // The count is a single byte, so the walk ends at 255 neighbours at the latest.
    while (cntPeers < 0xFF && PN_lldpGetPeer(pPnio, portIdx, &idxPeer, &pPortId, &lenPortId, &pChassisId,
                                             &lenChassisId, nullptr) == IOD_OK) {
        const PN_REC_PEER_NAMES_T names = PN_recPeerNames(std::span<const uint8_t>(pPortId, lenPortId),
                                                          std::span<const uint8_t>(pChassisId, lenChassisId));
        padFrom(w, start);
        bytesWithLen(w, names.port);
        bytesWithLen(w, names.station);
        padFrom(w, start);
        w.be32(0);   // LineDelay
        // The neighbour port's own address: the source of its frames.
        w.bytes(pPnio->lldp.remoteDev[portIdx].MACAddress, MAC_ADDR_LEN);
        cntPeers++;
    }
    // The count is written straight into the buffer, past the writer's own checks. Hence the test
    // that the writer is good and the place lies within what was written.
    if (uint8_t* pCnt = (w.ok() && offPeers < w.pos()) ? w.data() + offPeers : nullptr) {
        *pCnt = cntPeers;
    }
    padFrom(w, start);
    w.be16(mauTypeOf(portIdx));
    padFrom(w, start);
    w.be32(0);   // DomainBoundary
    w.be32(0);   // MulticastBoundary
    w.be16(linkStateOf(portIdx));
    padFrom(w, start);
    w.be32(1);   // MediaType: copper
    PN_blockEnd(w, mark);
    return static_cast<uint16_t>(w.pos() - start);
}

// Writes the interface as it is now. An address that can't be read is shown as zeros, so the block
// is complete in every case.
uint16_t addPDInterfaceDataReal(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w)
{
    const size_t start = w.pos();
    const size_t mark = PN_blockBegin(w, PN_REC_BLK_TYPE_PDINTERFACEDATAREAL, 1, 0);
    uint8_t name[PN_OXEL_CM_STATION_NAME_LEN];
    const uint32_t lenName = PN_oxelCmVarGetBytes(PN_OXEL_CM_VAR_STATION_NAME, name, sizeof(name));
    bytesWithLen(w, std::span<const uint8_t>(name, lenName));
    padFrom(w, start);
    OXEL_ETH_MAC_ADDR_T mac = {};
    if (OXEL_RES_ERR(oxel_ethMacAddrGet(OXEL_ETH_PORT_HOST, &mac))) {
        memset(mac, 0, sizeof(mac));
    }
    w.bytes(mac, sizeof(mac));
    // Fills the 6 bytes of the MAC address up to 8, which keeps the IP fields aligned.
    w.zeros(2);
    uint32_t ip = 0;
    uint32_t mask = 0;
    uint32_t gw = 0;
    if (OXEL_RES_ERR(PN_netIpGet(pPnio, &ip, &mask, &gw))) {
        // All three are cleared together, so a failed call leaves no mixture of values.
        ip = mask = gw = 0;
    }
    w.be32(ip);
    w.be32(mask);
    w.be32(gw);
    PN_blockEnd(w, mark);
    return static_cast<uint16_t>(w.pos() - start);
}

IOD_STATUS_T genReadRespPDPortDataReal(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot,
                                       std::span<uint8_t> room, uint16_t* pRecLen, ERROR_STATUS_T* pStatus)
{
    // Only the lower end is tested. For an existing subslot behind the last port addPDPortDataReal
    // writes nothing, and the answer is an empty record.
    if (subSlot < pPnio->pCfg->idSubslotPort || !subslotExists(pPnio, api, slot, subSlot)) {
        return IOD_INDEX_NOT_FOUND;
    }
    OXEL_WIRE_WRITER_T w(room);
    (void)addPDPortDataReal(pPnio, w, subSlot);
    return recordDone(w, pRecLen, pStatus);
}

IOD_STATUS_T PN_recRdPdInterfaceDataReal(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                         ERROR_STATUS_T* pStatus, AR_T*, uint32_t api, uint16_t slot,
                                         uint16_t subSlot, uint16_t)
{
    const IOD_STATUS_T res =
        subslotCheck(pPnio, api, slot, subSlot, subSlot == pPnio->pCfg->idSubslotIf, pStatus);
    if (res != IOD_OK) {
        return res;
    }
    OXEL_WIRE_WRITER_T w(room);
    (void)addPDInterfaceDataReal(pPnio, w);
    return recordDone(w, pRecLen, pStatus);
}

// The one port record that the interface subslot answers too, with the counters of the host port.
IOD_STATUS_T PN_recRdPdPortStatistic(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                     ERROR_STATUS_T* pStatus, AR_T*, uint32_t api, uint16_t slot, uint16_t subSlot,
                                     uint16_t)
{
    const bool kindOk =
        subSlot == pPnio->pCfg->idSubslotIf || portIdxOf(pPnio, subSlot) < PN_REC_PDPORTDATA_PORT_CNT;
    const IOD_STATUS_T res = subslotCheck(pPnio, api, slot, subSlot, kindOk, pStatus);
    if (res != IOD_OK) {
        return res;
    }
    OXEL_WIRE_WRITER_T w(room);
    (void)addPortStatistic(pPnio, w, subSlot);
    return recordDone(w, pRecLen, pStatus);
}

// One multiple-block section per subslot of the head, from the interface upwards: its real data,
// then its statistic. API, slot and subslot of the request are not used.
IOD_STATUS_T PN_recRdPdRealData(PN_INSTANCE_T* pPnio, uint32_t, uint16_t, uint16_t, std::span<uint8_t> room,
                                uint16_t* pRecLen, ERROR_STATUS_T* pStatus)
{
    uint16_t slotDap = 0;
    const IOD_STATUS_T res = IOD_devDapSlotGet(pPnio, &slotDap);
    if (res != IOD_OK) {
        oxel_logErr("failed to retrieve DAP slot");
        return res;
    }
    const PN_INSTANCE_CFG_T& cfg = *pPnio->pCfg;
    OXEL_WIRE_WRITER_T w(room);
    // Counted in 32 bits: a 16-bit counter would wrap from 0xFFFF to 0 and the limit would not end
    // the loop. A full room ends it early; recordDone then refuses the record.
    for (uint32_t sub = cfg.idSubslotIf; sub <= 0xFFFF && w.ok(); sub++) {
        const uint16_t subSlot = static_cast<uint16_t>(sub);
        // The subslots are taken to be numbered without gaps; the first missing one ends the walk.
        if (!subslotExists(pPnio, cfg.idDevDapApi, slotDap, subSlot)) {
            break;
        }
        const size_t mark = PN_blockBegin(w, PN_BLOCK_TYPE_MULTIPLE_BLOCK_HEADER, 1, 0);
        w.zeros(2);
        w.be32(cfg.idDevDapApi);
        w.be16(slotDap);
        w.be16(subSlot);
        if (subSlot == cfg.idSubslotIf) {
            (void)addPDInterfaceDataReal(pPnio, w);
        } else {
            (void)addPDPortDataReal(pPnio, w, subSlot);
        }
        const bool flgStat = addPortStatistic(pPnio, w, subSlot);
        PN_blockEnd(w, mark);
        // Neither the interface nor a port, so no further port is expected behind it.
        if (!flgStat) {
            break;
        }
    }
    return recordDone(w, pRecLen, pStatus);
}

// Writes the block without asking for the flag; portRecordRead does that. The same holds for the
// other sub-block writers below.
uint16_t PN_recRdPdPortDataCheckPeers(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint32_t idxPort)
{
    const PN_REC_PDPORTDATA_CFG_PEERS_T& c = cfgOf(pPnio).ports[idxPort].checkPeers;
    const size_t start = w.pos();
    const size_t mark = PN_blockBegin(w, PN_REC_BLK_TYPE_CHECKPEERS, 1, 0);
    w.u8(c.numOfPeers);
    // The length is bounded by its field when written and when loaded.
    bytesWithLen(w, std::span<const uint8_t>(c.peerPortName, c.peerPortNameLen));
    bytesWithLen(w, std::span<const uint8_t>(c.peerStationName, c.peerStationNameLen));
    // Names of 8 and 4 bytes end at 6 + 1 + 1 + 8 + 1 + 4 = 21 and get three zeros.
    padFrom(w, start);
    PN_blockEnd(w, mark);
    return static_cast<uint16_t>(w.pos() - start);
}

uint16_t PN_recRdPdPortDataCheckMauType(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint32_t idxPort)
{
    return checkBlock(w, PN_REC_BLK_TYPE_CHECKMAUTYPE, cfgOf(pPnio).ports[idxPort].checkMauType.val);
}

uint16_t PN_recRdPdPortDataCheckLinkState(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint32_t idxPort)
{
    return checkBlock(w, PN_REC_BLK_TYPE_CHECKLINKSTATE, cfgOf(pPnio).ports[idxPort].checkLinkState.val);
}

uint16_t PN_recRdPdPortDataAdjustLinkState(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint32_t idxPort)
{
    // The last argument chooses the form with a 16-bit value.
    return adjustBlock(w, PN_REC_BLK_TYPE_ADJLINKSTATE, cfgOf(pPnio).ports[idxPort].adjustLinkState.val, false);
}

uint16_t PN_recRdPdPortDataAdjustMauType(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint32_t idxPort)
{
    return adjustBlock(w, PN_REC_BLK_TYPE_ADJMAUTYPE, cfgOf(pPnio).ports[idxPort].adjustMauType.val, false);
}

uint16_t PN_recRdPdPortDataAdjustPtp(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint32_t idxPort)
{
    // Only the LLDP bit is reported, since the written value is kept with all its lower 16 bits.
    const uint16_t val = cfgOf(pPnio).ports[idxPort].adjustPeerToPeer.val & PN_REC_P2P_LLDP_MASK;
    return adjustBlock(w, PN_REC_BLK_TYPE_ADJPEERTOPEER, val, true);
}

uint16_t PN_recRdPdPortDataAdjustDcp(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint32_t idxPort)
{
    // Masked again, because a value that came from the stored image did not pass through subRead.
    const uint16_t val = cfgOf(pPnio).ports[idxPort].adjustDcp.val & PN_REC_ADJ_DCP_MASK;
    return adjustBlock(w, PN_REC_BLK_TYPE_ADJDCP, val, true);
}

IOD_STATUS_T PN_recRdPdPortDataCheck(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                     ERROR_STATUS_T* pStatus, AR_T*, uint32_t api, uint16_t slot, uint16_t subSlot,
                                     uint16_t)
{
    return portRecordRead(pPnio, room, pRecLen, pStatus, api, slot, subSlot, PN_REC_BLK_TYPE_PDPORTDATACHECK,
                          [](const PN_REC_PDPORTDATA_CFG_PORT_T& p) {
                              // Order in the record: peers, MAU type, link state.
                              return std::array<SUB_READER_T, 3>{
                                  {{p.checkPeers.flag, PN_recRdPdPortDataCheckPeers},
                                   {p.checkMauType.flag, PN_recRdPdPortDataCheckMauType},
                                   {p.checkLinkState.flag, PN_recRdPdPortDataCheckLinkState}}};
                          });
}

IOD_STATUS_T PN_recRdPdPortDataAdjust(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                      ERROR_STATUS_T* pStatus, AR_T*, uint32_t api, uint16_t slot, uint16_t subSlot,
                                      uint16_t)
{
    return portRecordRead(pPnio, room, pRecLen, pStatus, api, slot, subSlot, PN_REC_BLK_TYPE_PDPORTDATAADJUST,
                          [](const PN_REC_PDPORTDATA_CFG_PORT_T& p) {
                              // Order in the record: link state, MAU type, peer-to-peer, DCP
                              // boundary.
                              return std::array<SUB_READER_T, 4>{
                                  {{p.adjustLinkState.flag, PN_recRdPdPortDataAdjustLinkState},
                                   {p.adjustMauType.flag, PN_recRdPdPortDataAdjustMauType},
                                   {p.adjustPeerToPeer.flag, PN_recRdPdPortDataAdjustPtp},
                                   {p.adjustDcp.flag, PN_recRdPdPortDataAdjustDcp}}};
                          });
}

IOD_STATUS_T PN_recRdPdInterfaceAdjust(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                       ERROR_STATUS_T* pStatus, AR_T*, uint32_t api, uint16_t slot, uint16_t subSlot,
                                       uint16_t)
{
    *pRecLen = 0;
    const IOD_STATUS_T res =
        subslotCheck(pPnio, api, slot, subSlot, subSlot == pPnio->pCfg->idSubslotIf, pStatus);
    if (res != IOD_OK) {
        return res;
    }
    OXEL_WIRE_WRITER_T w(room);
    const PN_REC_PDPORTDATA_CFG_SUB_T& a = cfgOf(pPnio).adjustIface;
    // If the controller has written no mode, the record is empty; a mode of 0 that was written is
    // reported.
    if (a.flag == OXEL_TRUE) {
        const size_t mark = PN_blockBegin(w, PN_REC_BLK_TYPE_PDINTERFACEADJUST, 1, 0);
        w.zeros(2);
        // The stored 16 bits go out as a 32-bit field with a zero upper half.
        w.be32(a.val);
        PN_blockEnd(w, mark);
    }
    return recordDone(w, pRecLen, pStatus);
}

// Collects the written parameters of the interface and the ports, one section per subslot. It
// calls the single-record readers, so their checks and refusals hold here too. A subslot without
// parameters adds nothing, and a device without any gives an empty record.
IOD_STATUS_T PN_recRdRecPdExpData(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                  ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t, uint16_t, uint16_t, uint16_t index)
{
    uint16_t slotDap = 0;
    IOD_STATUS_T res = IOD_devDapSlotGet(pPnio, &slotDap);
    if (res != IOD_OK) {
        oxel_logErr("failed to retrieve DAP slot");
        return res;
    }
    const PN_INSTANCE_CFG_T& cfg = *pPnio->pCfg;
    const uint32_t api = cfg.idDevDapApi;
    OXEL_WIRE_WRITER_T w(room);
    // 32 bits wide for the same reason as in PN_recRdPdRealData: the limit 0xFFFF must be
    // passable.
    for (uint32_t sub = cfg.idSubslotIf; sub <= 0xFFFF; sub++) {
        const uint16_t subSlot = static_cast<uint16_t>(sub);
        if (!subslotExists(pPnio, api, slotDap, subSlot)) {
            break;
        }
        // The fill reports the length of its blocks through pLen; on failure pLen stays 0 and
        // section() does not write a header.
        res = section(w, api, slotDap, subSlot, [&](std::span<uint8_t> body, uint16_t* pLen) {
            uint16_t len = 0;
            IOD_STATUS_T r = IOD_OK;
            if (subSlot == cfg.idSubslotIf) {
                r = PN_recRdPdInterfaceAdjust(pPnio, body, &len, pStatus, pAR, api, slotDap, subSlot, index);
                if (r != IOD_OK) {
                    oxel_logErr("failed to add PDInterfaceAdjust block");
                    return r;
                }
                *pLen = len;
                return IOD_OK;
            }
            r = PN_recRdPdPortDataCheck(pPnio, body, &len, pStatus, pAR, api, slotDap, subSlot, index);
            if (r != IOD_OK) {
                oxel_logErr("failed to add PDPortDataCheck block");
                return r;
            }
            uint16_t lenAdj = 0;
            // The Adjust record continues right behind the Check record, which may be empty, and
            // gets only the room that is left.
            r = PN_recRdPdPortDataAdjust(pPnio, body.subspan(len), &lenAdj, pStatus, pAR, api, slotDap, subSlot,
                                         index);
            if (r != IOD_OK) {
                oxel_logErr("failed to add PDPortDataAdjust block");
                return r;
            }
            *pLen = static_cast<uint16_t>(len + lenAdj);
            return IOD_OK;
        });
        // The reader that failed has already filled *pStatus, so the result is passed on
        // unchanged.
        if (res != IOD_OK) {
            return res;
        }
    }
    return recordDone(w, pRecLen, pStatus);
}

// Also usable inside another block, as it appends at the writer's position. The block has 24
// bytes: header, padding and four values.
PN_STATUS_T addFsHelloBlock(PN_INSTANCE_T*, OXEL_WIRE_WRITER_T& w)
{
    const size_t mark = PN_blockBegin(w, PN_REC_BLK_TYPE_FSHELLOBLOCK, 1, 0);
    w.zeros(2);
    for (const uint32_t varId : FS_HELLO_VARS) {
        // Stays 0 when the variable can't be read.
        uint32_t val = 0;
        (void)PN_oxelCmVarGetBytes(varId, &val, sizeof(val));
        w.be32(val);
    }
    PN_blockEnd(w, mark);
    return w.ok() ? IOD_OK : IOD_OVERFLOW_ERR;
}

IOD_STATUS_T genReadRespPdInterfaceFsuDataAdjust(PN_INSTANCE_T* pPnio, uint32_t, uint16_t, uint16_t,
                                                 std::span<uint8_t> room, uint16_t* pRecLen, ERROR_STATUS_T* pStatus)
{
    OXEL_WIRE_WRITER_T w(room);
    // Set by an accepted FSHelloBlock and cleared by a reset; while it is off the record is empty.
    if (pPnio->fsu.flgDataValid == OXEL_TRUE) {
        const size_t mark = PN_blockBegin(w, PN_REC_BLK_TYPE_PDINTERFACEFSUDATAADJUST, 1, 0);
        w.zeros(2);
        (void)addFsHelloBlock(pPnio, w);
        PN_blockEnd(w, mark);
    }
    return recordDone(w, pRecLen, pStatus);
}
