// Builds and sends this device's LLDP frame and records the neighbour announced on each port. One
// shared frame buffer is rebuilt when a setting or the MAC address changes; port MAC, port ID and
// link status are patched in just before sending. The timer callback merely flags a send, which
// PN_lldpSendIdentityAll carries out, and it defers rebuilds while the buffer is in transmission.
// Received frames pass through PN_lldpRecv and LLDP_handleRx into a per-port record, from which
// PN_lldpStoreRemote derives texts for the getters. PN_lldpInit must complete before sending,
// receiving or the change hook take effect.
#define OXEL_ID OXEL_ID_APPL
#include "pn_includes.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "oxel_cm.h"
#include "oxel_inst.h"
#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "oxel_timer.h"
#include "oxel_wire.h"
#include "pn_cfg.h"
#include "pn_dcp.h"
#include "pn_lldp.h"
#include "pn_oal.h"
#include "pn_oxel.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"
#include "pn_rec_pd.h"
#include "pn_rpc_epm.h"
#include "pn_stat.h"

namespace {

// The frame, its build state and the local port ID text are guarded by the
// configuration variables' lock (recursive): a rebuild reads them, and the
// change hooks that rebuild already hold it. Lock order: this lock before
// the Ethernet interface's command lock and the buffer and queue locks (a
// rebuild from a hook reads the MAC address, a send queues the frame); the
// link and MAU type are read before it.
class LLDP_GUARD_T {
public:
    // Taking the lock of the station name variable is enough for the whole frame state. The lock
    // is recursive, so functions that hold the guard may call others that take it again, as
    // frameWrite does with PN_lldpGetLocPortId.
    LLDP_GUARD_T() { (void)oxel_cmLockVar(PN_OXEL_CM_MOD_ID, PN_OXEL_CM_VAR_STATION_NAME); }
    ~LLDP_GUARD_T() { (void)oxel_cmUnlockVar(PN_OXEL_CM_MOD_ID, PN_OXEL_CM_VAR_STATION_NAME); }
    // A copy would release the lock a second time in its destructor.
    LLDP_GUARD_T(const LLDP_GUARD_T&) = delete;
    LLDP_GUARD_T& operator=(const LLDP_GUARD_T&) = delete;
};

// The change callback of the station name is registered.
bool mCbStationName = false;

// The TTL field is 16 bits wide; frameWrite clamps to this value before narrowing.
constexpr uint32_t LLDP_TTL_MAX = 0xFFFF;
// The subtypes whose values are kept (802.3 up to the maximum frame size).
constexpr uint8_t LLDP_ORGEXT_8021_SUBTYPE_MAX = 4;
constexpr uint8_t LLDP_ORGEXT_PNIO_SUBTYPE_MAX = 6;
// The 802.3 MAC/PHY status: autonegotiation, advertised capability, MAU type.
constexpr size_t LLDP_PHY_STATUS_LEN = 5;

// Shared index check of the functions that take a port; a failed check makes the status-returning
// ones answer IOD_NOT_FOUND before they touch an array.
bool portIdxOk(uint32_t portIdx)
{
    if (portIdx < PN_LLDP_PORT_CNT) {
        return true;
    }
    oxel_logErr("portIdx %u not in range (0..%u)", portIdx, PN_LLDP_PORT_CNT);
    return false;
}

// The queue flag on the buffer tells whether the frame is still on its way out. Callers make sure
// first that the buffer exists, either by a null check or through the init flag, which is set
// after the buffer is stored.
bool inTransmission(const PN_INSTANCE_LLDP_T& l)
{
    return oxel_queueFlagsGet(l.pLldpBuf, OXEL_QUEUE_FLG_TX) == OXEL_TRUE;
}

uint16_t varU16(uint32_t varId)
{
    return PN_oxelCmVarGetU16(varId);
}

// The value starts at 0, so a variable with no stored bytes reads as 0.
uint32_t varU32(uint32_t varId)
{
    uint32_t val = 0;
    (void)PN_oxelCmVarGetBytes(varId, &val, sizeof(val));
    return val;
}

// A result of 0 means nothing is stored yet, which PN_lldpConfigInit and numDefaultSet take as the
// sign to fill in a default.
uint32_t varSize(uint32_t varId)
{
    uint32_t len = 0;
    OXEL_CM_GETVARLEN_CURR(PN_oxelCmVarGet(varId), len);
    return len;
}

// A text variable's bytes up to its first NUL (a string row may carry one).
uint32_t varText(uint32_t varId, uint8_t* pBuf, uint32_t size)
{
    const uint32_t len = PN_oxelCmVarGetBytes(varId, pBuf, size);
    const void* pZero = memchr(pBuf, 0, len);
    return (pZero == nullptr) ? len : static_cast<uint32_t>(static_cast<const uint8_t*>(pZero) - pBuf);
}

// The neighbour's MAC address, upper case with dashes.
void macText(char* pDst, const uint8_t* pMac)
{
    (void)snprintf(pDst, PN_LLDP_MAC_ADDR_STR_LEN + 1, PN_LLDP_MAC_ADDR_STR_FORMAT, pMac[0], pMac[1], pMac[2],
                   pMac[3], pMac[4], pMac[5]);
}

// One TLV: its header carries the type and the length of what fill writes.
template <typename F> void tlvWrite(OXEL_WIRE_WRITER_T& w, uint8_t type, F&& fill)
{
    // The length is known only after fill has run, so two bytes are reserved here and patched
    // afterwards. The type goes into the upper 7 bits and the length into the lower 9: type 3 with
    // a 2-byte value gives 0x0602.
    const size_t hdr = w.mark16();
    fill();
    const size_t len = w.pos() - hdr - LLDP_TLV_HDR_LEN;
    // A longer value would spill into the type bits of the header. The writer is marked failed
    // instead, and frameWrite then discards the whole frame.
    if (len > LLDP_TLV_LEN_MAX) {
        w.fail();
        return;
    }
    w.patch16(hdr, static_cast<uint16_t>((static_cast<uint32_t>(type) << 9) | len));
}

// Wraps the organisation's 3-byte OUI and the subtype byte around the value, inside the length
// that tlvWrite counts. A 5-byte value therefore yields a TLV length of 9.
template <typename F> void orgTlvWrite(OXEL_WIRE_WRITER_T& w, uint32_t oui, uint8_t subtype, F&& fill)
{
    tlvWrite(w, LLDP_OS_EXT, [&] {
        w.be24(oui);
        w.u8(subtype);
        fill();
    });
}

void textTlvWrite(OXEL_WIRE_WRITER_T& w, uint8_t type, uint32_t varId)
{
    // The text is read into a local copy first, because its length up to the first NUL decides the
    // TLV length. An empty variable still yields a TLV, with length 0.
    uint8_t text[LLDP_TLV_DATA_MAX];
    const uint32_t len = varText(varId, text, sizeof(text));
    tlvWrite(w, type, [&] { w.bytes(text, len); });
}

// The frame from the current settings; entered under the guard with the
// frame out of transmission.
void frameWrite(PN_INSTANCE_T* pPnio, const uint8_t* pMac, bool multiIf)
{
    PN_INSTANCE_LLDP_T& l = pPnio->lldp;
    const PN_INSTANCE_CFG_T* pCfg = pPnio->pCfg;
    OXEL_BUFFER_T* pBuf = l.pLldpBuf;
    // Clearing the whole buffer keeps bytes of a longer earlier frame out of the fields that are
    // reserved as zeros and filled at send.
    memset(pBuf->ptrData, 0, pBuf->bufSize);
    // Remembered so that macChanged can tell later whether the frame still names the current
    // adapter.
    memcpy(l.macFrame, pMac, MAC_ADDR_LEN);
    // Both pointers refer to places inside the frame being replaced. They stay null until their
    // TLV is written, so a frame without the organisation TLVs leaves pPortAutoneg null and the
    // send step skips that patch.
    l.pPortId = nullptr;
    l.pPortAutoneg = nullptr;
    OXEL_WIRE_WRITER_T w(pBuf->ptrData, pBuf->bufSize);

    w.bytes(MAC_ADDR_LLDP, sizeof(MAC_ADDR_LLDP));
    w.zeros(MAC_ADDR_LEN);  // source, per port at send
    w.be16(ETH_P_LLDP);

    // The chassis ID has three forms: the RPC annotation text in multiple-interface mode,
    // otherwise the station name, and the MAC address while no name is set. The subtype byte has
    // to match the form, since receivers interpret the value by it.
    uint8_t name[PN_OXEL_CM_STATION_NAME_LEN];
    const uint32_t lenName = varText(PN_OXEL_CM_VAR_STATION_NAME, name, sizeof(name));
    tlvWrite(w, LLDP_CHASSISID_TYPE, [&] {
        if (multiIf) {
            uint8_t anno[PN_RPC_LEN_ANNO_LLDP];
            unsigned lenAnno = 0;
            PN_rpcEpmAnno(anno, &lenAnno, OXEL_TRUE);
            w.u8(LLDP_SUBTYPE_LOCAL);
            w.bytes(anno, (lenAnno < sizeof(anno)) ? lenAnno : sizeof(anno));
        } else if (lenName == 0) {
            w.u8(LLDP_SUBTYPE_MAC);
            w.bytes(pMac, MAC_ADDR_LEN);
        } else {
            w.u8(LLDP_SUBTYPE_LOCAL);
            w.bytes(name, lenName);
        }
    });

    // The port's own text (port-001) is written at send; the station name
    // that follows it in multiple-interface mode already now.
    l.pPortId = pBuf->ptrData + w.pos();
    // Port index 0 serves only to obtain the common tail of the ID. If the ID cannot be read, the
    // TLV falls back to the bare port text without the station name.
    const char* pText = nullptr;
    uint32_t lenText = PN_LLDP_LOC_PORT_ID_LEN;
    if (multiIf && PN_lldpGetLocPortId(pPnio, 0, &pText, &lenText) != IOD_OK) {
        lenText = PN_LLDP_LOC_PORT_ID_LEN;
        pText = nullptr;
    }
    tlvWrite(w, LLDP_PORTID_TYPE, [&] {
        w.u8(LLDP_SUBTYPE_LOCAL);
        // Placeholder of fixed length for the port text. The TLV length set here also bounds what
        // PN_lldpSendIdentityPort may write later, so the station name has to be counted in now.
        w.zeros(PN_LLDP_LOC_PORT_ID_LEN);
        if (pText != nullptr && lenText > PN_LLDP_LOC_PORT_ID_LEN) {
            // Skips the port text of index 0 and appends the dot and station name behind the
            // zeros, as they are the same for every port.
            w.bytes(pText + PN_LLDP_LOC_PORT_ID_LEN, lenText - PN_LLDP_LOC_PORT_ID_LEN);
        }
    });

    // 16384 s x 4 would wrap to 0, which tells the neighbour to forget us.
    const uint32_t ttl = static_cast<uint32_t>(varU16(PN_OXEL_CM_VAR_HOLDFCT)) * varU16(PN_OXEL_CM_VAR_TXINTERV);
    tlvWrite(w, LLDP_TTL_TYPE, [&] { w.be16(static_cast<uint16_t>((ttl > LLDP_TTL_MAX) ? LLDP_TTL_MAX : ttl)); });

    // The optional texts, capabilities and management address are sent only when the configuration
    // asks for them.
    if (pCfg->flgLldpOptTlv == OXEL_TRUE) {
        textTlvWrite(w, LLDP_PORTDESC_TYPE, PN_OXEL_CM_VAR_PORTDESC);
        textTlvWrite(w, LLDP_SYSNAME_TYPE, PN_OXEL_CM_VAR_SYSTEM_NAME);
        textTlvWrite(w, LLDP_SYSDESC_TYPE, PN_OXEL_CM_VAR_SYSDESC);
        tlvWrite(w, LLDP_SYSCAP_TYPE, [&] { w.be32(varU32(PN_OXEL_CM_VAR_SYSCAP)); });
        tlvWrite(w, LLDP_MANADDR_TYPE, [&] {
            // The address string length counts the subtype byte and the four IPv4 bytes, so it is
            // 5. Interface subtype, interface number and the object ID with its own length byte
            // follow it.
            w.u8(1 + 4);
            w.u8(PN_LLDP_MANADDR_SUBTYPE_IPV4);
            w.be32(varU32(PN_OXEL_CM_VAR_MANADDR));
            w.u8(static_cast<uint8_t>(PN_LLDP_IF_SUBTYPE));
            w.be32(0);
            w.u8(sizeof(l.lldpCfg.objectId));
            w.bytes(l.lldpCfg.objectId, sizeof(l.lldpCfg.objectId));
        });
    }

    if (pCfg->flgLldpOrgExt == OXEL_TRUE) {
        orgTlvWrite(w, LLDP_OUID_PNIO, LLDP_ORGEXT_PNIO_PORT_STATUS, [&] {
            w.be16(l.lldpCfg.portStatus.rtClass2PortStatus);
            w.be16(l.lldpCfg.portStatus.rtClass3PortStatus);
        });
        orgTlvWrite(w, LLDP_OUID_PNIO, LLDP_ORGEXT_PNIO_MAC_ADDRESS, [&] { w.bytes(pMac, MAC_ADDR_LEN); });
        orgTlvWrite(w, LLDP_OUID_8023, LLDP_ORGEXT_PHY_STATUS, [&] {
            // This position lies behind the OUI and subtype, directly on the autonegotiation byte.
            // The send step overwrites that byte and the MAU type here for the port in question.
            l.pPortAutoneg = pBuf->ptrData + w.pos();
            w.u8(l.lldpCfg.phyIf.autoNegState);
            w.be16(l.lldpCfg.phyIf.speedBits);
            w.be16(l.lldpCfg.phyIf.mauType);
        });
    }
    // The End TLV has type 0 and no value, two zero bytes that stop a receiver's parsing.
    tlvWrite(w, LLDP_END_TYPE, [] {});

    if (!w.ok()) {
        // Every input is bounded well below the buffer: a broken invariant.
        oxel_logErr("LLDP frame does not fit its buffer");
        // A length of 0 marks the frame as unusable; PN_lldpSendIdentityPort refuses to send it
        // until a later rebuild succeeds.
        pBuf->dataLen = 0;
        return;
    }
    pBuf->dataLen = static_cast<uint16_t>(w.pos());
}

// TRUE when the device MAC is not the one the frame names. An unread MAC
// counts as the same: the send fails on its own then.
bool macChanged(const PN_INSTANCE_LLDP_T& l)
{
    // The address is read before the guard is taken, so the variables' lock is held only for the
    // comparison.
    uint8_t mac[MAC_ADDR_LEN];
    if (OAL_getMacAddr(OXEL_ETH_PORT_HOST, mac) != IOD_OK) {
        return false;
    }
    LLDP_GUARD_T guard;
    return memcmp(mac, l.macFrame, MAC_ADDR_LEN) != 0;
}

// Interval and hold multiplier: the default when empty, and when a stored
// 0 was found (a periodic timer of 0 cannot run, and TTL 0 tells the
// neighbour to forget the device).
void numDefaultSet(uint32_t varId, uint16_t valDefault, const char* strWhat)
{
    if (varSize(varId) != 0) {
        if (varU16(varId) != 0) {
            return;
        }
        oxel_logWarn("stored %s 0 replaced by %u", strWhat, valDefault);
    }
    OXEL_CM_SETVAR_UINT16(PN_oxelCmVarGet(varId), valDefault);
}

// Fills in defaults only for settings that are still empty, so values stored earlier survive a
// restart. The one failure reported is an unreadable port count; a refused text default is
// ignored.
IOD_STATUS_T PN_lldpConfigInit(PN_INSTANCE_T* pPnio)
{
    const PN_INSTANCE_CFG_T* pCfg = pPnio->pCfg;
    if (varSize(PN_OXEL_CM_VAR_PORTDESC) == 0) {
        (void)PN_lldpSetPortDesc(pPnio, pCfg->strDescPort,
                                 static_cast<unsigned>(strnlen(pCfg->strDescPort, sizeof(pCfg->strDescPort))));
    }
    if (varSize(PN_OXEL_CM_VAR_SYSDESC) == 0) {
        (void)PN_lldpSetSystemDesc(pPnio, pCfg->strSystem,
                                   static_cast<unsigned>(strnlen(pCfg->strSystem, sizeof(pCfg->strSystem))));
    }
    // The assertions check that the variable's storage can hold the type written by the macro that
    // follows.
    OAL_ASSERT(PN_oxelCmVars[PN_OXEL_CM_VAR_TXINTERV].var->totalSize >= sizeof(uint16_t));
    numDefaultSet(PN_OXEL_CM_VAR_TXINTERV, LLDP_TXINTERV, "TX interval");
    OAL_ASSERT(PN_oxelCmVars[PN_OXEL_CM_VAR_HOLDFCT].var->totalSize >= sizeof(uint16_t));
    numDefaultSet(PN_OXEL_CM_VAR_HOLDFCT, LLDP_HOLDFCT, "TX hold multiplier");
    OAL_ASSERT(PN_oxelCmVars[PN_OXEL_CM_VAR_SYSCAP].var->totalSize >= sizeof(uint32_t));
    if (varSize(PN_OXEL_CM_VAR_SYSCAP) == 0) {
        uint32_t ports = 0;
        if (OXEL_RES_ERR(oxel_ethPortsGet(&ports))) {
            return IOD_GEN_ERR;
        }
        // A device with a single port announces itself as a station, any other count as a bridge.
        OXEL_CM_SETVAR_UINT32(PN_oxelCmVarGet(PN_OXEL_CM_VAR_SYSCAP),
                              (ports == 1) ? LLDP_SYSCAP_STATION : LLDP_SYSCAP_BRIDGE);
    }
    return IOD_OK;
}

// The text setters refuse more than an LLDP text holds and write the
// variable directly (no hook: the text enters the next rebuild).
bool textLenOk(unsigned len, const char* strWhat)
{
    if (len <= LLDP_TLV_DATA_MAX) {
        return true;
    }
    oxel_logErr("%s length (%u) > allowed length (%u)", strWhat, len, LLDP_TLV_DATA_MAX);
    return false;
}

// The text itself, or an empty one for a length of 0.
const char* textSet(uint32_t varId, const char* pStr, unsigned len)
{
    static const char empty = 0;
    const char* p = (len == 0 || pStr == nullptr) ? &empty : pStr;
    PN_oxelCmVarSetBytes(varId, p, len);
    return p;
}

// 0 is no interval and no multiplier (see numDefaultSet).
bool numOk(uint16_t val, const char* strWhat)
{
    if (val != 0) {
        return true;
    }
    oxel_logErr("%s 0 refused", strWhat);
    return false;
}

// ---------------------------------------------------------------------------
// Reception

// One mandatory TLV into pStore, whose subType holds the expected TLV type.
bool verifyBasicTLV(OXEL_WIRE_READER_T& r, LLDP_SUBTYPE_T* pStore)
{
    // Saved first because subType is both input and output: on entry it names the wanted TLV type,
    // and further down the TLV's own ID subtype replaces it.
    const uint32_t typeExp = pStore->subType;
    if (r.left() < LLDP_TLV_HDR_LEN) {
        oxel_logWarn("Unsuspected frame error - id: %d, length: %d", static_cast<int>(typeExp),
                     static_cast<int>(r.left()));
        return false;
    }
    const uint16_t hdr = r.be16();
    // Splits the header the way tlvWrite joins it: 0x0602 gives type 3 and length 2.
    const uint32_t type = hdr >> 9;
    const uint32_t len = hdr & LLDP_TLV_LEN_MAX;
    if (type != typeExp) {
        oxel_logWarn("Wrong frame id - TLV: %d, Caller: %d", static_cast<int>(type), static_cast<int>(typeExp));
        return false;
    }
    // Two bytes are the least that makes sense for each mandatory TLV: a subtype plus one ID byte,
    // or the 16-bit TTL.
    if (len < 2) {
        oxel_logWarn("Wrong frame length: %d (< 2)", static_cast<int>(len));
        return false;
    }
    // Only what the frame really holds is read.
    if (len > r.left() || (type != LLDP_TTL_TYPE && len > LLDP_TLV_DATA_MAX)) {
        oxel_logWarn("Unsuspected frame error - id: %d, length: %d", static_cast<int>(type), static_cast<int>(len));
        return false;
    }
    // The sub-reader confines the value to its own TLV and moves r past all of it, so a value
    // longer than the part used here does not shift the next TLV.
    OXEL_WIRE_READER_T v = r.sub(len);
    if (type == LLDP_TTL_TYPE) {
        pStore->value = v.be16();
        pStore->dataLen = 2;
        (void)v.copy(pStore->data, 2);
        return true;
    }
    // The first value byte is the ID subtype; the stored length counts only the ID behind it. A
    // 7-byte chassis ID TLV with a MAC address thus ends up with dataLen 6.
    pStore->subType = v.u8();
    pStore->dataLen = static_cast<uint16_t>(len - 1);
    return v.copy(pStore->data, len - 1);
}

// A text TLV into its 255-byte field, stored with the clamped length.
void textTake(OXEL_WIRE_READER_T& v, uint8_t* pDst, uint8_t* pLen)
{
    // A TLV can carry up to 511 bytes but the field holds 255, and the length is kept in one byte.
    // A text of 300 bytes is cut to 255.
    const size_t len = (v.left() < LLDP_TLV_DATA_MAX) ? v.left() : LLDP_TLV_DATA_MAX;
    (void)v.copy(pDst, len);
    *pLen = static_cast<uint8_t>(len);
}

void manAddrTake(OXEL_WIRE_READER_T& v, LLDP_MANADDR_T* pMan)
{
    // Taken before the first read, because left() shrinks with every field. The minimum is one
    // length byte, lenStr bytes, one interface subtype and four bytes of interface number, hence
    // lenStr + 6; with an IPv4 address (lenStr 5) that is 11.
    const size_t lenTlv = v.left();
    const uint32_t lenStr = v.u8();
    // The address string (subtype and address) and the interface fields
    // after it must lie within the TLV; otherwise the TLV is ignored.
    if (lenStr < LLDP_MANADDR_STR_MIN || lenStr > LLDP_MANADDR_STR_MAX || lenTlv < lenStr + 6) {
        return;
    }
    *pMan = {};
    // The string length includes the subtype byte, the stored address length does not: 5 becomes 4
    // for IPv4.
    pMan->manAddrLen = static_cast<uint8_t>(lenStr - 1);
    pMan->manAddrSubtype = v.u8();
    (void)v.copy(pMan->manAddr, lenStr - 1);
    pMan->manAddrIfSubtype = v.u8();
    pMan->manAddrIfNumber = v.be32();
    // One byte more than the minimum is needed for the object ID's length. Without it the address
    // and interface fields are kept and the object ID stays empty.
    if (lenTlv < lenStr + 7) {
        return;
    }
    const uint32_t lenOid = v.u8();
    // An object ID that runs past the TLV or does not fit its field is left out whole, with length
    // 0, while the address is still kept.
    if (lenOid <= v.left() && lenOid <= sizeof(pMan->manAddrOid)) {
        (void)v.copy(pMan->manAddrOid, lenOid);
        pMan->manAddrOidLen = static_cast<uint8_t>(lenOid);
    }
}

// One organisation-specific entry: its subtype, and the value bytes for the
// subtypes the table records (others take an entry with no value).
void orgEntryTake(OXEL_WIRE_READER_T& v, LLDP_SUBTYPE_T* pEntry, uint8_t subtype, uint8_t subtypeMax,
                  uint8_t subtypeNum)
{
    *pEntry = {};
    pEntry->subType = subtype;
    // An unknown subtype still occupies an entry, but with no data and dataLen 0.
    // PN_lldpStoreRemote checks dataLen and so does not take such an entry for a usable value.
    if (subtype < 1 || subtype > subtypeMax) {
        return;
    }
    const size_t len = (v.left() < LLDP_TLV_DATA_MAX) ? v.left() : LLDP_TLV_DATA_MAX;
    // A second reader at the same position: the copy below advances v, while the number has to
    // come from the first two value bytes.
    OXEL_WIRE_READER_T num = v;
    (void)v.copy(pEntry->data, len);
    pEntry->dataLen = static_cast<uint16_t>(len);
    // Just one subtype per organisation is also kept as a number. A subtypeNum of 0 switches this
    // off, since subtype 0 has already returned above.
    if (subtype == subtypeNum && len >= 2) {
        pEntry->value = num.be16();
    }
}

// False when the organisation's entries are full: the TLV is dropped.
template <typename EXT> bool orgAdd(EXT& ext, OXEL_WIRE_READER_T& v, uint8_t subtype, uint8_t subtypeMax,
                                    uint8_t subtypeNum)
{
    // The capacity is taken from the array itself, so the template fits each organisation's table
    // whatever its size.
    constexpr size_t max = sizeof(ext.arrSubTypes) / sizeof(ext.arrSubTypes[0]);
    if (ext.numSubTypes >= max) {
        return false;
    }
    orgEntryTake(v, &ext.arrSubTypes[ext.numSubTypes], subtype, subtypeMax, subtypeNum);
    ext.numSubTypes++;
    return true;
}

// TLVs seen per organisation, for the log of dropped ones.
struct ORG_COUNT_T {
    int n8023;
    int n8021;
    int nPnio;
};

// Sorts one organisation-specific TLV into the table of its OUI and ignores other organisations.
// The counters also rise for TLVs that no longer fit, so the log shows how many the frame held up
// to then.
void orgTake(LLDP_REMOTE_T& rd, OXEL_WIRE_READER_T& v, ORG_COUNT_T* pCnt)
{
    // Shorter than OUI and subtype: nothing to record.
    if (v.left() < LLDP_ORG_HDR_LEN) {
        return;
    }
    const uint32_t oui = v.be24();
    const uint8_t subtype = v.u8();
    switch (oui) {
    case LLDP_OUID_8023:
        pCnt->n8023++;
        // The maximum frame size subtype is passed twice: as the highest subtype whose bytes are
        // kept, and as the one that is also stored as a number.
        if (!orgAdd(rd.orgExt120F, v, subtype, LLDP_ORGEXT_MAX_FRAME_SIZE, LLDP_ORGEXT_MAX_FRAME_SIZE)) {
            oxel_logDbg("Too many 802.3 subtypes, found %d", pCnt->n8023);
        }
        break;
    case LLDP_OUID_8021:
        pCnt->n8021++;
        if (!orgAdd(rd.orgExt80C2, v, subtype, LLDP_ORGEXT_8021_SUBTYPE_MAX, LLDP_ORGEXT_PORT_VLAN)) {
            oxel_logDbg("Too many 802.1 subtypes, found %d", pCnt->n8021);
        }
        break;
    case LLDP_OUID_PNIO:
        pCnt->nPnio++;
        // The 0 means that no PNIO subtype is read as a number.
        if (!orgAdd(rd.orgExt0ECF, v, subtype, LLDP_ORGEXT_PNIO_SUBTYPE_MAX, 0)) {
            oxel_logDbg("Too many PNIO subtypes, found: %d", pCnt->nPnio);
        }
        break;
    default:
        break;
    }
}

bool recordValid(const LLDP_REMOTE_T& rd)
{
    // The comparison is strict: a neighbour with TTL 0 gets a timeout equal to the time of
    // reception and is therefore invalid at once.
    return rd.active == OXEL_TRUE && oxel_timerTsGet() < rd.timeout;
}

// The neighbour of a getter with ageing, after the index checks.
LLDP_REMOTE_T* peerFind(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint32_t* pPeerIdx, bool flgLog)
{
    if (portIdx >= PN_LLDP_PORT_CNT) {
        if (flgLog) {
            oxel_logErr("portIdx %u not in range (0..%u)", portIdx, PN_LLDP_PORT_CNT);
        } else {
            oxel_logErr("portIdx not in range (0..%u)", PN_LLDP_PORT_CNT);
        }
        return nullptr;
    }
    if (pPeerIdx == nullptr) {
        oxel_logErr("peerIdx is NULL");
        return nullptr;
    }
    // A port keeps one neighbour, found under index 0. The index is advanced on success, so a
    // caller that loops with the same variable gets the record once and IOD_NOT_FOUND on the next
    // call.
    if (*pPeerIdx != 0) {
        return nullptr;
    }
    LLDP_REMOTE_T& rd = pPnio->lldp.remoteDev[portIdx];
    if (rd.active != OXEL_TRUE) {
        if (flgLog) {
            oxel_logInfo("Remote dev with port idx %u not active", portIdx);
        }
        return nullptr;
    }
    // Ageing is checked at the moment of the query; no timer clears an expired record, it merely
    // stops being returned here.
    if (oxel_timerTsGet() >= rd.timeout) {
        if (flgLog) {
            oxel_logInfo("Remote dev with port idx %u has invalid timestamp", portIdx);
        }
        return nullptr;
    }
    (*pPeerIdx)++;
    return &rd;
}

// Output parameters of the getters are optional: a null pointer means the caller does not want
// that value.
template <typename T> void put(T* pOut, T val)
{
    if (pOut != nullptr) {
        *pOut = val;
    }
}

OXEL_STATUS_T instanceGet(PN_INSTANCE_T** ppPnio)
{
    OXEL_PNIO_T* pHandle = nullptr;
    OXEL_STATUS_T res = oxel_instGetById(&pHandle, OXEL_ID_PNIO, 0);
    // A handle may exist while its stack instance does not; both cases are reported as not found,
    // so callers never get a null instance with a good status.
    if (OXEL_RES_OK(res) && (pHandle == nullptr || pHandle->pInstLocal.load() == nullptr)) {
        res = OXEL_ERR_NOT_FOUND;
    }
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("PROFINET instance %u could not be found", 0u);
        return res;
    }
    *ppPnio = pHandle->pInstLocal.load();
    return OXEL_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// Start-up and the send path

IOD_STATUS_T PN_lldpInit(PN_INSTANCE_T* pPnio)
{
    PN_INSTANCE_LLDP_T& l = pPnio->lldp;
    l.lldpCfg.phyIf = PN_LLDP_DEF_PHY_IF;
    memcpy(l.lldpCfg.objectId, PN_LLDP_DEF_OBJECT_ID, sizeof(l.lldpCfg.objectId));

    // The settings need their defaults before the frame is built and the timer started further
    // down, because both read them from the variables.
    IOD_STATUS_T res = PN_lldpConfigInit(pPnio);
    if (res != IOD_OK) {
        return res;
    }
    l.lldpCfg.systemCap = LLDP_SYSCAP_STATION;
    for (uint32_t port = 0; port < PN_LLDP_PORT_CNT; port++) {
        // Port numbers count from 1 while the index counts from 0. PN_lldpGetLocPortId accepts
        // only the local subtype set here.
        l.PN_lldpLocPort[port] = {static_cast<uint8_t>(port + 1), LLDP_SUBTYPE_LOCAL};
    }

    OXEL_BUFFER_T* pBuf = nullptr;
    if (OXEL_RES_ERR(oxel_ethGetNetBuf(&pBuf)) || pBuf == nullptr) {
        PN_statInc(pPnio, PN_STAT_LLDP_BUF_OOM);
        oxel_logErr("No free buffer for LLDP found");
        return IOD_GEN_ERR;
    }
    // The one buffer is reused for every send, so it must not go back to the pool after
    // transmission.
    oxel_queueFlagsSet(pBuf, OXEL_QUEUE_FLG_NO_RELEASE);
    {
        // The buffer is published under the guard because PN_lldpMgmtAddr tests it under the same
        // guard. An address that comes earlier is stored and picked up below; one that comes later
        // is written to the variable and rebuilds the frame itself.
        LLDP_GUARD_T guard;
        l.pLldpBuf = pBuf;
    }
    // The address the IP configuration gave before LLDP existed.
    if (l.flgMgmtAddr == OXEL_TRUE) {
        // PN_lldpMgmtAddr writes the same field it is given a pointer to, so it gets a copy. It
        // also rebuilds the frame, which is why only the other branch does so directly.
        const uint32_t addr = l.addrMgmt;
        PN_lldpMgmtAddr(pPnio, &addr);
    } else {
        PN_lldpPrepareIdentity(pPnio);
    }

    OXEL_STATUS_T resTmr = oxel_timerCreate(&l.mpTmrSend, OXEL_TIMER_LOW);
    if (OXEL_RES_ERR(resTmr)) {
        oxel_logErr("creating LLDP timer failed");
        return PN_statusOxelToIod(resTmr);
    }
    res = PN_lldpRestartSndTimer(pPnio, varU16(PN_OXEL_CM_VAR_TXINTERV));
    if (res != IOD_OK) {
        oxel_logErr("starting LLDP timer failed");
        return res;
    }
    // Once per process: the hook serves the stack instance it looks up.
    if (!mCbStationName) {
        resTmr = oxel_cmAddCallback(PN_OXEL_CM_MOD_ID, PN_OXEL_CM_VAR_STATION_NAME, PN_lldpVarChanged);
        if (OXEL_RES_ERR(resTmr)) {
            return PN_statusOxelToIod(resTmr);
        }
        mCbStationName = true;
    }
    // Set as the last step: until then the send step, reception and the change hook return without
    // doing anything, so none of them meets a half-prepared state.
    l.PN_lldpFlagInit.store(OXEL_TRUE);
    return IOD_OK;
}

// Ends the periodic send requests and nothing more; the frame buffer and the neighbour records
// stay as they are. If start-up did not finish, it does nothing.
void PN_lldpShutdown(PN_INSTANCE_T* pPnio)
{
    if (pPnio->lldp.PN_lldpFlagInit.load() != OXEL_TRUE) {
        return;
    }
    oxel_logInfo("LLDP shutdown");
    (void)oxel_timerStop(pPnio->lldp.mpTmrSend);
}

IOD_STATUS_T PN_lldpRestartSndTimer(PN_INSTANCE_T* pPnio, uint16_t tmrIval)
{
    // The interval is in seconds and the timer counts milliseconds: 5 becomes 5000.
    const OXEL_TIMESTAMP_T period = static_cast<OXEL_TIMESTAMP_T>(tmrIval) * 1000;
    return PN_statusOxelToIod(
        oxel_timerSetup(pPnio->lldp.mpTmrSend, OXEL_TIMER_PERIODIC, period, PN_lldpSendIdentity, pPnio, OXEL_TRUE));
}

// Rebuilds the frame now, or leaves a note in flgRebuild when the buffer is in transmission.
// PN_lldpSendIdentityAll picks up the note, so callers need not retry. Before the buffer exists
// there is nothing to do, as PN_lldpInit builds the first frame.
void PN_lldpPrepareIdentity(PN_INSTANCE_T* pPnio)
{
    PN_INSTANCE_LLDP_T& l = pPnio->lldp;
    if (l.pLldpBuf == nullptr) {
        return;
    }
    uint8_t mac[MAC_ADDR_LEN];
    if (OAL_getMacAddr(OXEL_ETH_PORT_HOST, mac) != IOD_OK) {
        oxel_logErr("Could not read device MAC address");
        // The request is dropped rather than retried on each pass of the send step; the frame
        // built before, if any, stays in use.
        l.flgRebuild.store(OXEL_FALSE);
        return;
    }
    const bool multiIf = PN_lldpMultiIfMode(pPnio) == OXEL_TRUE;
    LLDP_GUARD_T guard;
    // The transmit thread may be reading it: the send step rebuilds later.
    if (inTransmission(l)) {
        l.flgRebuild.store(OXEL_TRUE);
        return;
    }
    // Cleared under the guard together with the rebuild, so the settings read next are the ones
    // this request stood for.
    l.flgRebuild.store(OXEL_FALSE);
    frameWrite(pPnio, mac, multiIf);
}

// The timer callback does no work of its own: it raises the flag, and the next
// PN_lldpSendIdentityAll sends. Several expiries before that call merge into one send.
void PN_lldpSendIdentity(void* pArg)
{
    static_cast<PN_INSTANCE_T*>(pArg)->lldp.flgIdentSend.store(OXEL_TRUE);
}

// The send step, meant to be called repeatedly. Its order matters: link states first, then the
// transmission check, then a pending rebuild, and only then the send request, so a rebuild is done
// even when no send is due.
void PN_lldpSendIdentityAll(PN_INSTANCE_T* pPnio)
{
    PN_INSTANCE_LLDP_T& l = pPnio->lldp;
    if (l.PN_lldpFlagInit.load() != OXEL_TRUE) {
        return;
    }
    for (uint32_t port = 0; port < PN_LLDP_PORT_CNT; port++) {
        uint32_t state = PNIO_LINKSTATE_RESERVED;
        // A port known to be down loses its neighbour at once instead of when its TTL runs out. If
        // the state cannot be read, the record is left alone.
        if (OAL_ethPortState(port, &state) == IOD_OK && state != PNIO_LINKSTATE_UP) {
            l.remoteDev[port].active = OXEL_FALSE;
        }
    }
    if (inTransmission(l)) {
        // A send request stays pending; so does a rebuild.
        return;
    }
    if (l.flgRebuild.load() == OXEL_TRUE) {
        PN_lldpPrepareIdentity(pPnio);
    }
    if (l.flgIdentSend.load() != OXEL_TRUE) {
        return;
    }
    // An adapter that replaced the interface under its name has a MAC of its own.
    if (macChanged(l)) {
        PN_lldpPrepareIdentity(pPnio);
    }
    // Each request serves one port in turn: with two ports successive requests go to 0, 1, 0. The
    // turn also passes over a port whose sending is switched off, which uses up the request.
    const uint32_t port = l.portNext;
    l.portNext = (port + 1) % PN_LLDP_PORT_CNT;
    if (l.PN_lldpDisableTx[port].load() != OXEL_TRUE) {
        (void)PN_lldpSendIdentityPort(pPnio, port);
    }
    // Cleared whether or not the send worked; after a failure the next attempt comes with the next
    // timer expiry.
    l.flgIdentSend.store(OXEL_FALSE);
}

// Completes the shared frame for one port and hands it to the network layer. MAC address and link
// data are read before the guard is taken, in keeping with the lock order; everything that touches
// the frame happens under it.
IOD_STATUS_T PN_lldpSendIdentityPort(PN_INSTANCE_T* pPnio, uint32_t portIdx)
{
    if (!portIdxOk(portIdx)) {
        return IOD_NOT_FOUND;
    }
    PN_INSTANCE_LLDP_T& l = pPnio->lldp;
    uint8_t mac[MAC_ADDR_LEN];
    if (PN_lldpGenMacAddr(pPnio, portIdx, mac) != IOD_OK) {
        oxel_logErr("Could not read LLDP MAC address for port %u", portIdx + 1);
        return IOD_GEN_ERR;
    }
    // Left unchanged when the link cannot be read: unknown (0) then.
    uint16_t mau = PNIO_MAUTYPE_RESERVED;
    (void)OAL_ethMAUType(portIdx, &mau);
    // A port whose MAU type is forced announces autonegotiation as supported but not enabled.
    const uint8_t autoneg = (PN_lldpMauTypeForced(pPnio, portIdx) == OXEL_TRUE)
                                ? PN_LLDP_AUTONEG_SUPPORTED
                                : (PN_LLDP_AUTONEG_SUPPORTED | PN_LLDP_AUTONEG_ENABLED);

    LLDP_GUARD_T guard;
    // Tested again under the guard: there may be no buffer, the last rebuild may have failed
    // (dataLen 0), or another send may still be using the frame.
    if (l.pLldpBuf == nullptr || l.pLldpBuf->dataLen == 0 || l.pPortId == nullptr || inTransmission(l)) {
        return IOD_GEN_ERR;
    }
    const char* pText = nullptr;
    uint32_t lenText = 0;
    if (PN_lldpGetLocPortId(pPnio, portIdx, &pText, &lenText) != IOD_OK) {
        oxel_logErr("Could not get local port ID for port %u", portIdx + 1);
        return IOD_GEN_ERR;
    }
    uint8_t* pData = l.pLldpBuf->ptrData;
    memcpy(pData + OXEL_ETH_SRC_MAC_OFFSET, mac, MAC_ADDR_LEN);
    // Within the Port ID TLV as it was built, and within the frame.
    OXEL_WIRE_READER_T tlv(l.pPortId, static_cast<size_t>(pData + l.pLldpBuf->dataLen - l.pPortId));
    // The length in the TLV's own header is the room reserved at the last rebuild. Writer and text
    // are limited to it, so a station name that has grown since is cut instead of running into the
    // TTL TLV.
    const size_t lenTlv = tlv.be16() & LLDP_TLV_LEN_MAX;
    OXEL_WIRE_WRITER_T w(l.pPortId + LLDP_TLV_HDR_LEN, (lenTlv < tlv.left()) ? lenTlv : tlv.left());
    w.u8(LLDP_SUBTYPE_LOCAL);
    w.bytes(pText, (lenText < w.left()) ? lenText : w.left());
    if (l.pPortAutoneg != nullptr) {
        OXEL_WIRE_WRITER_T wPhy(l.pPortAutoneg, LLDP_PHY_STATUS_LEN);
        wPhy.u8(autoneg);
        // Steps over the advertised capability, which keeps the value written when the frame was
        // built.
        wPhy.advance(2);
        wPhy.be16(mau);
    }
    l.pLldpBuf->netPort = portIdx;
    // The buffer is flagged no-release: it comes back to LLDP after sending.
    OXEL_BUFFER_T* pBuf = l.pLldpBuf;
    // The send function gets the address of a local pointer, since it is expected to clear it. The
    // member must keep pointing to the buffer for the next rebuild and send.
    const IOD_STATUS_T res = PN_netEthSend(&pBuf, PN_NET_TX_LLDP);
    if (res == IOD_OK && pBuf != nullptr) {
        oxel_logErr("temporary LLDP buffer not cleared");
    }
    return res;
}

IOD_STATUS_T PN_lldpGenMacAddr(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint8_t* pMac)
{
    if (pPnio->pCfg->flgLldpGenMac != OXEL_TRUE) {
        return OAL_getMacAddr(portIdx, pMac);
    }
    const IOD_STATUS_T res = OAL_getMacAddr(OXEL_ETH_PORT_HOST, pMac);
    if (res != IOD_OK) {
        return res;
    }
    // Only the lower three bytes are counted up, by port index + 1, and the mask keeps a carry out
    // of the vendor part. Ending in 00-00-FF, port 0 gets 00-01-00; from FF-FF-FF it wraps to
    // 00-00-00.
    const uint32_t low = (OXEL_get_be24_ua(pMac + 3) + portIdx + 1) & 0xFFFFFFu;
    OXEL_set_be24_ua(pMac + 3, low);
    return IOD_OK;
}

// ---------------------------------------------------------------------------
// Settings

OXEL_STATUS_T PN_lldpVarChanged(uint32_t, uint32_t varId, OXEL_CM_VAR_T*)
{
    PN_INSTANCE_T* pPnio = nullptr;
    const OXEL_STATUS_T res = instanceGet(&pPnio);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // Before LLDP's start-up there is nothing to rebuild: it reads the settings.
    if (pPnio->lldp.PN_lldpFlagInit.load() != OXEL_TRUE) {
        return OXEL_OK;
    }
    if (varId == PN_OXEL_CM_VAR_TXINTERV) {
        // Set up with start: the new interval counts from now.
        const IOD_STATUS_T resTmr = PN_lldpRestartSndTimer(pPnio, varU16(PN_OXEL_CM_VAR_TXINTERV));
        if (resTmr != IOD_OK) {
            oxel_logErr("starting LLDP timer failed");
        }
    }
    // Every variable that uses this hook leads to a rebuild, the interval too, because the TTL is
    // computed from it.
    PN_lldpPrepareIdentity(pPnio);
    return IOD_OK;
}

OXEL_STATUS_T PN_lldpVarValidate(uint32_t, uint32_t varId, OXEL_CM_VAR_T*, void* pData, uint32_t len)
{
    // A null pointer or a wrong length leaves the value at 0, so malformed input is refused along
    // with a real 0. The bytes are copied because pData need not be aligned.
    uint16_t val = 0;
    if (pData != nullptr && len == sizeof(val)) {
        memcpy(&val, pData, sizeof(val));
    }
    if (val != 0) {
        return OXEL_OK;
    }
    oxel_logErr("%s 0 refused", (varId == PN_OXEL_CM_VAR_TXINTERV) ? "TX interval" : "TX hold multiplier");
    return OXEL_ERR_PARAM;
}

IOD_STATUS_T PN_lldpSetPortDesc(PN_INSTANCE_T*, const char* portDesc, unsigned len)
{
    if (!textLenOk(len, "port description")) {
        return IOD_ARGSLEN_INVALID;
    }
    OAL_ASSERT(PN_oxelCmVars[PN_OXEL_CM_VAR_PORTDESC].var->totalSize >= len);
    const char* pText = textSet(PN_OXEL_CM_VAR_PORTDESC, portDesc, len);
    // The text does not have to end in a NUL, so the precision limits what is printed to len.
    oxel_logInfo("new port description: %.*s", static_cast<int>(len), pText);
    return IOD_OK;
}

IOD_STATUS_T PN_lldpSetSystemDesc(PN_INSTANCE_T*, const char* pSysDesc, unsigned len)
{
    if (!textLenOk(len, "system description")) {
        return IOD_ARGSLEN_INVALID;
    }
    OAL_ASSERT(PN_oxelCmVars[PN_OXEL_CM_VAR_SYSDESC].var->totalSize >= len);
    const char* pText = textSet(PN_OXEL_CM_VAR_SYSDESC, pSysDesc, len);
    oxel_logInfo("new system description: %.*s", static_cast<int>(len), pText);
    return IOD_OK;
}

IOD_STATUS_T PN_lldpSetSystemName(PN_INSTANCE_T*, const char* strSysName, unsigned len)
{
    if (!textLenOk(len, "system name")) {
        return IOD_ARGSLEN_INVALID;
    }
    OAL_ASSERT(PN_oxelCmVars[PN_OXEL_CM_VAR_SYSTEM_NAME].var->totalSize >= len);
    const char* pText = textSet(PN_OXEL_CM_VAR_SYSTEM_NAME, strSysName, len);
    oxel_logInfo("new system name: %.*s", static_cast<int>(len), pText);
    return IOD_OK;
}

IOD_STATUS_T PN_lldpSetTxInterval(PN_INSTANCE_T*, uint16_t valTxInterval)
{
    // Checked before the write, so a refused value leaves the stored interval as it was.
    if (!numOk(valTxInterval, "TX interval")) {
        return IOD_PARAM_ERR;
    }
    OAL_ASSERT(PN_oxelCmVars[PN_OXEL_CM_VAR_TXINTERV].var->totalSize >= sizeof(uint16_t));
    OXEL_CM_SETVAR_UINT16(PN_oxelCmVarGet(PN_OXEL_CM_VAR_TXINTERV), valTxInterval);
    oxel_logInfo("new TX interval: %u", valTxInterval);
    return IOD_OK;
}

IOD_STATUS_T PN_lldpSetTxHoldMult(PN_INSTANCE_T*, uint16_t valTxHoldMult)
{
    if (!numOk(valTxHoldMult, "TX hold multiplier")) {
        return IOD_PARAM_ERR;
    }
    OAL_ASSERT(PN_oxelCmVars[PN_OXEL_CM_VAR_HOLDFCT].var->totalSize >= sizeof(uint16_t));
    OXEL_CM_SETVAR_UINT16(PN_oxelCmVarGet(PN_OXEL_CM_VAR_HOLDFCT), valTxHoldMult);
    oxel_logInfo("new TX hold multiplier: %u", valTxHoldMult);
    return IOD_OK;
}

// May be called before start-up: the address is then kept in the instance and PN_lldpInit applies
// it. The value is in host order with the first part of the dotted text in the top byte.
void PN_lldpMgmtAddr(PN_INSTANCE_T* pPnio, const uint32_t* pIPAddr)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pIPAddr);
    const uint32_t ip = *pIPAddr;
    {
        // Storing the address and testing for the buffer form one step under the guard, so
        // PN_lldpInit cannot publish the buffer in between and miss the address.
        LLDP_GUARD_T guard;
        pPnio->lldp.addrMgmt = ip;
        pPnio->lldp.flgMgmtAddr = OXEL_TRUE;
        // Before LLDP's start-up the address is only kept for it.
        if (pPnio->lldp.pLldpBuf == nullptr) {
            return;
        }
    }
    OAL_ASSERT(PN_oxelCmVars[PN_OXEL_CM_VAR_MANADDR].var->totalSize >= 4);
    OXEL_CM_SETVAR_UINT32(PN_oxelCmVarGet(PN_OXEL_CM_VAR_MANADDR), ip);
    oxel_logInfo("management address: %u.%u.%u.%u", (ip >> 24) & 0xFFu, (ip >> 16) & 0xFFu, (ip >> 8) & 0xFFu,
                 ip & 0xFFu);
    OAL_ASSERT(PN_oxelCmVars[PN_OXEL_CM_VAR_IFSUBTYPE].var->totalSize >= sizeof(uint32_t));
    OXEL_CM_SETVAR_UINT32(PN_oxelCmVarGet(PN_OXEL_CM_VAR_IFSUBTYPE), PN_LLDP_IF_SUBTYPE);
    PN_lldpPrepareIdentity(pPnio);
}

// Joins the LLDP multicast group so that neighbours' frames reach the device; PN_lldpEthDown
// leaves it again.
IOD_STATUS_T PN_lldpEthUp(void)
{
    return OAL_ethMulticastAdd(OXEL_FALSE, MAC_ADDR_LLDP);
}

IOD_STATUS_T PN_lldpEthDown(void)
{
    return OAL_ethMulticastDel(MAC_ADDR_LLDP);
}

IOD_STATUS_T PN_lldpMgtmtAddrGet(uint8_t* pSubtype, uint8_t* pManAddr, uint32_t* pSize, uint32_t bufSize)
{
    // The size is checked even when no address is requested. The address is written as four bytes
    // in network order.
    if (bufSize < 4) {
        oxel_logErr("Buffer for local management address too small.");
        return IOD_FULL_ERR;
    }
    put(pSubtype, PN_LLDP_MANADDR_SUBTYPE_IPV4);
    if (pManAddr != nullptr) {
        OXEL_set_be32_ua(pManAddr, varU32(PN_OXEL_CM_VAR_MANADDR));
    }
    put(pSize, 4u);
    return IOD_OK;
}

IOD_STATUS_T PN_lldpMgtmtIfSubtypeGet(uint32_t* pIfSubtype)
{
    put(pIfSubtype, varU32(PN_OXEL_CM_VAR_IFSUBTYPE));
    return IOD_OK;
}

// ---------------------------------------------------------------------------
// Local port

IOD_STATUS_T PN_lldpSetStateTx(PN_INSTANCE_T* pPnio, uint32_t portIdx, OXEL_BOOL_T enable, OXEL_BOOL_T setFlag)
{
    if (!portIdxOk(portIdx)) {
        return IOD_NOT_FOUND;
    }
    // Off only while PDPortDataAdjust asks for it.
    pPnio->lldp.PN_lldpDisableTx[portIdx].store((setFlag == OXEL_TRUE && enable == OXEL_FALSE) ? OXEL_TRUE
                                                                                                : OXEL_FALSE);
    return IOD_OK;
}

IOD_STATUS_T PN_lldpGetStateTx(PN_INSTANCE_T* pPnio, uint32_t portIdx, OXEL_BOOL_T* pEnable)
{
    if (!portIdxOk(portIdx)) {
        return IOD_NOT_FOUND;
    }
    // The stored flag means disabled while the caller asks for enabled, hence the inversion.
    put(pEnable, (pPnio->lldp.PN_lldpDisableTx[portIdx].load() == OXEL_TRUE) ? OXEL_FALSE : OXEL_TRUE);
    return IOD_OK;
}

// Sets the local autonegotiation bits that the getters below report. They enter the frame at the
// next rebuild, and PN_lldpSendIdentityPort replaces that byte at send with the state of the
// actual port.
IOD_STATUS_T PN_lldpSetStateAutoneg(PN_INSTANCE_T* pPnio, OXEL_BOOL_T flgSupported, OXEL_BOOL_T flgEnabled)
{
    LLDP_GUARD_T guard;
    pPnio->lldp.lldpCfg.phyIf.autoNegState =
        static_cast<uint8_t>(((flgSupported == OXEL_TRUE) ? PN_LLDP_AUTONEG_SUPPORTED : 0) |
                             ((flgEnabled == OXEL_TRUE) ? PN_LLDP_AUTONEG_ENABLED : 0));
    return IOD_OK;
}

IOD_STATUS_T PN_lldpGetLocAutoNegSupport(PN_INSTANCE_T* pPnio, OXEL_BOOL_T* pAutoNeg)
{
    LLDP_GUARD_T guard;
    put(pAutoNeg, (pPnio->lldp.lldpCfg.phyIf.autoNegState & PN_LLDP_AUTONEG_SUPPORTED) ? OXEL_TRUE : OXEL_FALSE);
    return IOD_OK;
}

IOD_STATUS_T PN_lldpGetLocAutoNegEnable(PN_INSTANCE_T* pPnio, OXEL_BOOL_T* pAutoNeg)
{
    LLDP_GUARD_T guard;
    put(pAutoNeg, (pPnio->lldp.lldpCfg.phyIf.autoNegState & PN_LLDP_AUTONEG_ENABLED) ? OXEL_TRUE : OXEL_FALSE);
    return IOD_OK;
}

IOD_STATUS_T PN_lldpGetLocOperMauType(PN_INSTANCE_T* pPnio, uint16_t* pOperMauType)
{
    LLDP_GUARD_T guard;
    // This is the value from the local configuration; the MAU type in a sent frame is read from
    // the link of the port at send time.
    put(pOperMauType, pPnio->lldp.lldpCfg.phyIf.mauType);
    return IOD_OK;
}

IOD_STATUS_T PN_lldpGetLocPortId(PN_INSTANCE_T* pPnio, uint32_t portIdx, const char** ppStrId, uint32_t* pLen)
{
    if (!portIdxOk(portIdx)) {
        return IOD_NOT_FOUND;
    }
    PN_INSTANCE_LLDP_T& l = pPnio->lldp;
    if (l.PN_lldpLocPort[portIdx].idSubtype != LLDP_SUBTYPE_LOCAL) {
        oxel_logErr("Unsupported ID subtype for portIdx %u", portIdx);
        return IOD_NOT_SUPPORTED;
    }
    // Covers the shared text buffer while it is being composed. The returned pointer leads into
    // that buffer, and the next call for any port overwrites it, so a caller has to use the text
    // before then; the send step does so while holding the guard.
    LLDP_GUARD_T guard;
    char text[PN_LLDP_LOC_PORT_ID_LEN + 1];
    (void)snprintf(text, sizeof(text), "port-%03u", (portIdx + 1) % 1000);
    // Composed in a local array first because snprintf adds a NUL that is not part of the ID. The
    // shared text has no terminator, so callers must go by the returned length.
    memcpy(l.strLocalPortID, text, PN_LLDP_LOC_PORT_ID_LEN);
    uint32_t len = PN_LLDP_LOC_PORT_ID_LEN;
    if (PN_lldpMultiIfMode(pPnio) == OXEL_TRUE) {
        char name[PN_OXEL_CM_STATION_NAME_LEN];
        uint32_t lenName = 0;
        if (PN_devGetDeviceName(pPnio, name, sizeof(name), &lenName) != IOD_OK) {
            oxel_logErr("Could not get name of station.");
            return IOD_GEN_ERR;
        }
        // An ID holds at most 255 bytes: a longer station name is cut.
        uint32_t lenCopy = lenName;
        if (PN_LLDP_LOC_PORT_ID_LEN + 1 + lenName > PN_LLDP_PORT_ID_MAX) {
            // The port text takes 8 bytes and the dot one more, which leaves 255 - 9 = 246 for the
            // station name.
            lenCopy = PN_LLDP_PORT_ID_MAX - PN_LLDP_LOC_PORT_ID_LEN - 1;
            oxel_logWarn("local port ID of %u bytes cut to %u", PN_LLDP_LOC_PORT_ID_LEN + 1 + lenName,
                         PN_LLDP_PORT_ID_MAX);
        }
        l.strLocalPortID[len++] = '.';
        memcpy(l.strLocalPortID + len, name, lenCopy);
        len += lenCopy;
    }
    put(ppStrId, static_cast<const char*>(l.strLocalPortID));
    put(pLen, len);
    return IOD_OK;
}

IOD_STATUS_T PN_lldpGetLocPort(PN_INSTANCE_T* pPnio, uint32_t portIdx, LLDP_LOC_PORT_T** ppPort)
{
    if (!portIdxOk(portIdx)) {
        return IOD_NOT_FOUND;
    }
    // Hands out a pointer to the live entry, not a copy.
    put(ppPort, &pPnio->lldp.PN_lldpLocPort[portIdx]);
    return IOD_OK;
}

OXEL_BOOL_T PN_lldpMultiIfMode(PN_INSTANCE_T* pPnio)
{
    return PN_recPDPortDataMultiIf(pPnio);
}

OXEL_BOOL_T PN_lldpMauTypeForced(PN_INSTANCE_T* pPnio, uint32_t portIdx)
{
    return PN_recPDPortDataMauForced(pPnio, portIdx);
}

// ---------------------------------------------------------------------------
// Reception

IOD_STATUS_T PN_lldpRecv(PN_INSTANCE_T* pPnio, OXEL_BUFFER_T* pBuf)
{
    // The handler runs on "OXEL Main" while start-up may still run on the
    // process thread: no neighbour, and no callback, before IOD_CB_INIT.
    if (IOD_isStackInitialized(pPnio) != OXEL_TRUE || pPnio->lldp.PN_lldpFlagInit.load() != OXEL_TRUE) {
        return IOD_OK;
    }
    const uint32_t portIdx = pBuf->netPort;
    if (portIdx >= PN_LLDP_PORT_CNT) {
        oxel_logErr("unknown LLDP receive port");
        // The port index comes from the receive path and not from the frame, so a value out of
        // range is a broken invariant and not bad input.
        OAL_halt();
    }
    // The reader is limited to the smaller of the stated length and the buffer size.
    const uint32_t len = (pBuf->dataLen < pBuf->bufSize) ? pBuf->dataLen : pBuf->bufSize;
    OXEL_WIRE_READER_T r(pBuf->ptrData, len);
    const std::span<const uint8_t> dst = r.bytes(MAC_ADDR_LEN);
    // The reader's state is tested first: a frame shorter than one MAC address leaves nothing to
    // compare.
    if (!r.ok() || memcmp(dst.data(), MAC_ADDR_LLDP, MAC_ADDR_LEN) != 0) {
        oxel_logDbg("MAC address doesn't match ours");
        return IOD_OK;
    }
    uint8_t src[MAC_ADDR_LEN] = {};
    (void)r.copy(src, sizeof(src));
    uint32_t upTime = 0;
    (void)PN_lldpGetSysUptime(pPnio, &upTime);
    // A VLAN tag sits between the source address and the EtherType, so it has to be skipped before
    // the type is read.
    if (oxel_queueFlagsGet(pBuf, OXEL_QUEUE_FLG_VLAN) == OXEL_TRUE) {
        r.skip(VLAN_TAG_LEN);
    }
    const uint16_t etherType = r.be16();
    if (!r.ok() || etherType != ETH_P_LLDP) {
        oxel_logDbg("parsed frame doesn't match LLDP type, ignoring it: %04x", etherType);
        return IOD_OK;
    }
    if (r.left() == 0) {
        return IOD_OK;
    }

    PN_INSTANCE_LLDP_T& l = pPnio->lldp;
    LLDP_REMOTE_T& rd = l.remoteDev[portIdx];
    // Decided before the record is overwritten: it selects between the update and the new event
    // further down, and an expired neighbour counts as new.
    const bool wasActive = recordValid(rd);
    if (l.remoteDataRecvCallback != nullptr && wasActive) {
        // The callback sees the old record while its contents are still intact; it is wiped right
        // after this.
        l.remoteDataRecvCallback(&rd, portIdx, upTime, PN_LLDP_REMOTE_DATA_OLD);
    }
    // Starting from an empty record keeps optional values of the previous frame from surviving
    // when the new one leaves them out.
    rd = {};
    memcpy(rd.MACAddress, src, sizeof(rd.MACAddress));
    const std::span<const uint8_t> tlvs = r.rest();
    LLDP_handleRx(pPnio, portIdx, tlvs.data(), static_cast<uint32_t>(tlvs.size()));
    // A frame whose mandatory TLVs failed has TTL 0: expired at once.
    rd.active = OXEL_TRUE;
    // The TTL is in seconds and the timestamp in milliseconds, so a TTL of 20 keeps the record
    // valid for 20000.
    rd.timeout = oxel_timerTsGet() + static_cast<PN_TIMESTAMP_T>(rd.timeToLive.value) * 1000;
    rd.remoteIdx = 1;
    if (l.remoteDataRecvCallback != nullptr) {
        l.remoteDataRecvCallback(&rd, portIdx, upTime,
                                 wasActive ? PN_LLDP_REMOTE_DATA_UPDATE : PN_LLDP_REMOTE_DATA_NEW);
    }
    IOD_CALLBACK_T cb{};
    // The application is told only which port changed, and after the record is complete, so it can
    // fetch the details with the getters.
    cb.data[0].u32 = portIdx;
    (void)pPnio->pdev.PNA_callback.load()(pPnio, IOD_CB_LLDP_UPDATE, &cb);
    return IOD_OK;
}

// Chassis ID, port ID and TTL must come first and in this order. If one of them fails, parsing
// ends before PN_lldpStoreRemote, so the derived texts stay empty and the TTL, being the last of
// the three, stays 0.
void LLDP_handleRx(PN_INSTANCE_T* pPnio, uint32_t portIdx, const uint8_t* ptr, uint32_t frameLen)
{
    if (!portIdxOk(portIdx)) {
        return;
    }
    LLDP_REMOTE_T& rd = pPnio->lldp.remoteDev[portIdx];
    OXEL_WIRE_READER_T r(ptr, frameLen);
    rd.chassisID.subType = LLDP_CHASSISID_TYPE;
    if (!verifyBasicTLV(r, &rd.chassisID)) {
        return;
    }
    rd.portID.subType = LLDP_PORTID_TYPE;
    if (!verifyBasicTLV(r, &rd.portID)) {
        return;
    }
    rd.timeToLive.subType = LLDP_TTL_TYPE;
    if (!verifyBasicTLV(r, &rd.timeToLive)) {
        return;
    }
    ORG_COUNT_T cnt{};
    while (r.left() >= LLDP_TLV_HDR_LEN) {
        // The header is only peeked at, so that the End TLV and a length beyond the frame are
        // recognised before anything is consumed.
        const uint32_t hdr = (static_cast<uint32_t>(r.peek8(0)) << 8) | r.peek8(1);
        const uint32_t type = hdr >> 9;
        const uint32_t len = hdr & LLDP_TLV_LEN_MAX;
        // The End TLV, or one that runs past the frame. Any other TLV may be
        // empty (this device's own frame sends an empty System Name).
        if (type == LLDP_END_TYPE || len + LLDP_TLV_HDR_LEN > r.left()) {
            break;
        }
        r.skip(LLDP_TLV_HDR_LEN);
        // Each value gets its own reader: a handler that reads less than the whole value, or
        // ignores it, cannot disturb the position of the next TLV.
        OXEL_WIRE_READER_T v = r.sub(len);
        switch (type) {
        case LLDP_PORTDESC_TYPE:
            textTake(v, rd.portDesc, &rd.portDescLen);
            break;
        case LLDP_SYSNAME_TYPE:
            textTake(v, rd.systemName, &rd.systemNameLen);
            break;
        case LLDP_SYSDESC_TYPE:
            textTake(v, rd.systemDesc, &rd.systemDescLen);
            break;
        case LLDP_SYSCAP_TYPE:
            // A value of fewer than 4 bytes is ignored and the capabilities stay 0.
            if (len >= 4) {
                rd.systemCap = v.be32();
            }
            break;
        case LLDP_MANADDR_TYPE:
            manAddrTake(v, &rd.manAddr);
            break;
        case LLDP_OS_EXT:
            orgTake(rd, v, &cnt);
            break;
        default:
            break;
        }
    }
    // Runs after all TLVs are in, since the station name may come from the port ID, the chassis ID
    // or the PNIO MAC address.
    PN_lldpStoreRemote(pPnio, portIdx);
}

void PN_lldpStoreRemote(PN_INSTANCE_T* pPnio, uint32_t portIdx)
{
    if (!portIdxOk(portIdx)) {
        return;
    }
    LLDP_REMOTE_T& rd = pPnio->lldp.remoteDev[portIdx];
    // Strictly less leaves room for the NUL. An ID that does not fit is not cut: the text stays
    // empty.
    if (rd.portID.dataLen < sizeof(rd.peerPortID)) {
        memcpy(rd.peerPortID, rd.portID.data, rd.portID.dataLen);
        rd.peerPortID[rd.portID.dataLen] = '\0';
    }
    // A MAC address as chassis ID is turned into readable text and also taken as the neighbour's
    // address; other subtypes are copied as they came.
    if (rd.chassisID.dataLen < sizeof(rd.peerChassisID)) {
        if (rd.chassisID.subType == LLDP_SUBTYPE_MAC) {
            if (rd.chassisID.dataLen != MAC_ADDR_LEN) {
                return;
            }
            memcpy(rd.peerMAC, rd.chassisID.data, MAC_ADDR_LEN);
            macText(rd.peerChassisID, rd.peerMAC);
        } else {
            memcpy(rd.peerChassisID, rd.chassisID.data, rd.chassisID.dataLen);
            rd.peerChassisID[rd.chassisID.dataLen] = '\0';
        }
    }
    // These are the address bytes as received, so an IPv4 address is four binary bytes and not
    // dotted text. Without a management address the length is 0 and the text is empty.
    memcpy(rd.peerManAddr, rd.manAddr.manAddr, rd.manAddr.manAddrLen);
    rd.peerManAddr[rd.manAddr.manAddrLen] = '\0';

    for (uint32_t i = 0; i < rd.orgExt120F.numSubTypes; i++) {
        const LLDP_SUBTYPE_T& e = rd.orgExt120F.arrSubTypes[i];
        OXEL_WIRE_READER_T phy(e.data, (e.dataLen < sizeof(e.data)) ? e.dataLen : sizeof(e.data));
        // The five bytes are one for autonegotiation, two for the advertised capability and two
        // for the MAU type; shorter entries are ignored. If the frame holds several, the last one
        // counts.
        if (e.subType == LLDP_ORGEXT_PHY_STATUS && phy.left() >= LLDP_PHY_STATUS_LEN) {
            const uint8_t autoneg = phy.u8();
            rd.autoNegSupport = ((autoneg & PN_LLDP_AUTONEG_SUPPORTED) != 0) ? OXEL_TRUE : OXEL_FALSE;
            rd.autoNegEnable = ((autoneg & PN_LLDP_AUTONEG_ENABLED) != 0) ? OXEL_TRUE : OXEL_FALSE;
            rd.advertisedCap = phy.be16();
            rd.operMauType = phy.be16();
        }
    }
    for (uint32_t i = 0; i < rd.orgExt0ECF.numSubTypes; i++) {
        const LLDP_SUBTYPE_T& e = rd.orgExt0ECF.arrSubTypes[i];
        // Comes after the chassis ID, so a MAC address sent in the PNIO TLV takes precedence in
        // peerMAC. Only this branch fills strPeerMAC.
        if (e.subType == LLDP_ORGEXT_PNIO_MAC_ADDRESS && e.dataLen >= MAC_ADDR_LEN) {
            memcpy(rd.peerMAC, e.data, MAC_ADDR_LEN);
            macText(rd.strPeerMAC, rd.peerMAC);
        }
    }

    // port-xyz.name and port-xyz-rstuv.name carry the neighbour's station
    // name after the dot; any other port ID leaves it to the chassis ID.
    const char* pPort = rd.peerPortID;
    // Counts up to the first NUL, so a port ID with an embedded NUL is judged by the part before
    // it.
    const uint32_t lenPort = static_cast<uint32_t>(strnlen(pPort, sizeof(rd.peerPortID)));
    uint32_t ofsName = 0;
    // Traced: port-001.dev has a dot at position 8, so the name starts at 9 and is 12 - 9 = 3
    // long. In port-001-00000.dev position 8 is a dash and 14 a dot, so the name starts at 15.
    if (lenPort > 8 && memcmp(pPort, "port-", 5) == 0) {
        if (pPort[8] == '.') {
            ofsName = 9;
        } else if (lenPort > 14 && pPort[8] == '-' && pPort[14] == '.') {
            ofsName = 15;
        }
    }
    if (ofsName == 0) {
        // The name is a pointer into this same record, not a copy, so it lasts only until the next
        // frame on the port resets the record.
        rd.pNameOfStation = rd.peerChassisID;
        rd.lenNameOfStation = static_cast<uint32_t>(strnlen(rd.peerChassisID, sizeof(rd.peerChassisID)));
    } else if (ofsName < lenPort) {
        rd.pNameOfStation = pPort + ofsName;
        rd.lenNameOfStation = lenPort - ofsName;
    } else {
        // Nothing after the dot: the neighbour's MAC text, when it sent one.
        rd.pNameOfStation = rd.strPeerMAC;
        rd.lenNameOfStation = static_cast<uint32_t>(strnlen(rd.strPeerMAC, sizeof(rd.strPeerMAC)));
    }
}

// ---------------------------------------------------------------------------
// The neighbour

IOD_STATUS_T PN_lldpGetPeer(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint32_t* pPeerIdx, const uint8_t** ppPortId,
                            uint32_t* pPortIdLen, const uint8_t** ppChassisId, uint32_t* pChassisIdLen,
                            const uint8_t** ppMac)
{
    // All pointers handed out below lead into the live record, and the next frame received on the
    // port changes what they show.
    const LLDP_REMOTE_T* pRd = peerFind(pPnio, portIdx, pPeerIdx, false);
    if (pRd == nullptr) {
        return IOD_NOT_FOUND;
    }
    put(ppPortId, reinterpret_cast<const uint8_t*>(pRd->peerPortID));
    put(pPortIdLen, static_cast<uint32_t>(pRd->portID.dataLen));
    put(ppChassisId, reinterpret_cast<const uint8_t*>(pRd->peerChassisID));
    // For a MAC address the received ID is 6 bytes long but the text returned is longer, 17
    // characters with dashes, so the length has to be taken from the text.
    const uint32_t lenChassis = (pRd->chassisID.subType == LLDP_SUBTYPE_MAC)
                                    ? static_cast<uint32_t>(strnlen(pRd->peerChassisID, sizeof(pRd->peerChassisID)))
                                    : pRd->chassisID.dataLen;
    put(pChassisIdLen, lenChassis);
    put(ppMac, static_cast<const uint8_t*>(pRd->peerMAC));
    return IOD_OK;
}

IOD_STATUS_T PN_lldpGetPeerExt(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint32_t* pPeerIdx, const uint8_t** ppSysName,
                               uint32_t* pSysNameLen, const uint8_t** ppSysDesc, uint32_t* pSysDescLen,
                               uint32_t* pSysCaps, uint16_t* pChassisIdSubtype, uint16_t* pPortIdSubtype)
{
    const LLDP_REMOTE_T* pRd = peerFind(pPnio, portIdx, pPeerIdx, false);
    if (pRd == nullptr) {
        return IOD_NOT_FOUND;
    }
    // A name or description can fill its field completely and then has no NUL, so the lengths have
    // to be used with the pointers.
    put(ppSysName, static_cast<const uint8_t*>(pRd->systemName));
    put(pSysNameLen, static_cast<uint32_t>(pRd->systemNameLen));
    put(ppSysDesc, static_cast<const uint8_t*>(pRd->systemDesc));
    put(pSysDescLen, static_cast<uint32_t>(pRd->systemDescLen));
    put(pSysCaps, pRd->systemCap);
    put(pChassisIdSubtype, pRd->chassisID.subType);
    put(pPortIdSubtype, pRd->portID.subType);
    return IOD_OK;
}

IOD_STATUS_T PN_lldpGetPeerId(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint32_t* pPeerIdx, uint32_t* pRemoteIdx)
{
    const LLDP_REMOTE_T* pRd = peerFind(pPnio, portIdx, pPeerIdx, false);
    if (pRd == nullptr) {
        return IOD_NOT_FOUND;
    }
    // Reception sets this index to 1 in every record, in line with the single neighbour kept per
    // port.
    put(pRemoteIdx, pRd->remoteIdx);
    return IOD_OK;
}

IOD_STATUS_T PN_lldpGetPeerManAddr(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint32_t* pPeerIdx, uint8_t* pManAddrLen,
                                   uint8_t* pManAddrSubtype, const char** ppStrManAddr)
{
    // Unlike PN_lldpGetPeer, this asks peerFind to log why an inactive or expired neighbour is not
    // returned.
    const LLDP_REMOTE_T* pRd = peerFind(pPnio, portIdx, pPeerIdx, true);
    if (pRd == nullptr) {
        return IOD_NOT_FOUND;
    }
    put(pManAddrLen, pRd->manAddr.manAddrLen);
    put(pManAddrSubtype, pRd->manAddr.manAddrSubtype);
    put(ppStrManAddr, static_cast<const char*>(pRd->peerManAddr));
    return IOD_OK;
}

IOD_STATUS_T PN_lldpGetPeerManAddrIf(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint32_t* pPeerIdx,
                                     uint8_t* pManAddrIfSubtype, uint32_t* pManAddrIfNumber)
{
    const LLDP_REMOTE_T* pRd = peerFind(pPnio, portIdx, pPeerIdx, true);
    if (pRd == nullptr) {
        return IOD_NOT_FOUND;
    }
    put(pManAddrIfSubtype, pRd->manAddr.manAddrIfSubtype);
    put(pManAddrIfNumber, pRd->manAddr.manAddrIfNumber);
    return IOD_OK;
}

IOD_STATUS_T PN_lldpGetAutoNegSupport(PN_INSTANCE_T* pPnio, uint32_t portIdx, OXEL_BOOL_T* pAutoNeg)
{
    if (!portIdxOk(portIdx)) {
        return IOD_NOT_FOUND;
    }
    // Does not go through peerFind: the value of the last frame is returned even after its TTL has
    // run out or the link has gone down, and a port that has not heard a neighbour reports the
    // initial value. The getters below down to the station name behave the same way.
    put(pAutoNeg, pPnio->lldp.remoteDev[portIdx].autoNegSupport);
    return IOD_OK;
}

IOD_STATUS_T PN_lldpGetAutoNegEnable(PN_INSTANCE_T* pPnio, uint32_t portIdx, OXEL_BOOL_T* pAutoNeg)
{
    if (!portIdxOk(portIdx)) {
        return IOD_NOT_FOUND;
    }
    put(pAutoNeg, pPnio->lldp.remoteDev[portIdx].autoNegEnable);
    return IOD_OK;
}

IOD_STATUS_T PN_lldpGetAdvertisedCap(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint16_t* pAdvertisedCap)
{
    if (!portIdxOk(portIdx)) {
        return IOD_NOT_FOUND;
    }
    put(pAdvertisedCap, pPnio->lldp.remoteDev[portIdx].advertisedCap);
    return IOD_OK;
}

IOD_STATUS_T PN_lldpGetOperMauType(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint16_t* pOperMauType)
{
    if (!portIdxOk(portIdx)) {
        return IOD_NOT_FOUND;
    }
    put(pOperMauType, pPnio->lldp.remoteDev[portIdx].operMauType);
    return IOD_OK;
}

IOD_STATUS_T PN_lldpGetNameOfStation(PN_INSTANCE_T* pPnio, uint32_t portIdx, const char** pStrNameofStation,
                                     uint32_t* pLenNameOfStation)
{
    if (!portIdxOk(portIdx)) {
        return IOD_NOT_FOUND;
    }
    const LLDP_REMOTE_T& rd = pPnio->lldp.remoteDev[portIdx];
    put(pStrNameofStation, rd.pNameOfStation);
    // Without a name the pointer is null, and the length is then reported as 0 to match.
    put(pLenNameOfStation, (rd.pNameOfStation != nullptr) ? rd.lenNameOfStation : 0u);
    return IOD_OK;
}

void PN_lldpStoreAgentUpStartTime(PN_INSTANCE_T* pPnio)
{
    // Converts milliseconds to hundredths of a second, the unit PN_lldpGetSysUptime also uses:
    // 12345 becomes 1234.
    pPnio->lldp.agentUpStartTime = static_cast<uint32_t>(oxel_timerTsGet()) / 10;
}

IOD_STATUS_T PN_lldpGetSysUptime(PN_INSTANCE_T* pPnio, uint32_t* pTimeMark)
{
    if (pTimeMark == nullptr) {
        oxel_logErr("Recieved invalid time mark pointer");
        return IOD_NULLPTR_ERR;
    }
    const uint32_t now = static_cast<uint32_t>(oxel_timerTsGet()) / 10;
    *pTimeMark = now;
    // A start time later than now would make the unsigned difference wrap to a huge value. An
    // error is returned instead, with the plain current time left in *pTimeMark.
    if (pPnio->lldp.agentUpStartTime > now) {
        oxel_logErr("Current timestamp is earlier than past timestamp, where agent started.");
        return IOD_GEN_ERR;
    }
    *pTimeMark = now - pPnio->lldp.agentUpStartTime;
    return IOD_OK;
}

IOD_STATUS_T PN_lldpRegRemoteDataRecvCb(PN_LLDP_REMOTE_CB_T cb)
{
    PN_INSTANCE_T* pPnio = nullptr;
    if (OXEL_RES_ERR(instanceGet(&pPnio))) {
        return IOD_GEN_ERR;
    }
    // There is one callback slot, and the first registration keeps it; a later one is refused
    // rather than replacing it.
    if (pPnio->lldp.remoteDataRecvCallback != nullptr) {
        oxel_logErr("There is a callback registered already.");
        return IOD_GEN_ERR;
    }
    pPnio->lldp.remoteDataRecvCallback = cb;
    return IOD_OK;
}
