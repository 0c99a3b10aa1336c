// Answers endpoint mapper lookups and the freeing of lookup handles, reporting one registered UDP
// endpoint per lookup. Initialisation comes first, then the ports are registered, and only then
// can requests be served. A lookup reads the request, checks its handle, writes an entry with
// annotation and tower into the RPC session's PDU buffer, and patches the length last. The
// position in the port table survives between calls in a single lookup session, which the client
// names by a random handle and pSessionMtx guards. The functions that build answers, towers and
// floors return a length, with 0 meaning that nothing usable was built.
#define OXEL_ID OXEL_ID_APPL
#include "pn_includes.h"

#include <cstdio>
#include <cstring>

#include "oxel_lock.h"
#include "oxel_timer.h"
#include "oxel_wire.h"
#include "pn_cfg.h"
#include "pn_net.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"
#include "pn_rpc.h"
#include "pn_rpc_epm.h"
#include "pn_util.h"

namespace {

// The name the start-up assertions print.
constexpr OXEL_BOOL_T PN_TRUE = OXEL_TRUE;

// The NDR transfer syntax 8A885D04-1CEB-11C9-9FE8-08002B104860, little-endian layout.
constexpr UUID_T net_data_rep_id = {
    {0x04, 0x5D, 0x88, 0x8A}, {0xEB, 0x1C}, {0xC9, 0x11}, {0x9F, 0xE8, 0x08, 0x00, 0x2B, 0x10, 0x48, 0x60}};
constexpr uint16_t EPM_IF_VER_MAJOR_EPMV4 = 3;
constexpr uint16_t EPM_IF_VER_MAJOR_PNIO = 1;
constexpr uint16_t EPM_NDR_VER_MAJOR = 2;
// Left-hand side of floors 1 and 2: protocol id, UUID, major version.
constexpr uint16_t EPM_FLOOR_UUID_LHS_LEN = 19;

// Shared result buffer of PN_rpcEpmGetObjUuid, rewritten by each call, so a caller that needs the
// value for longer has to copy it.
UUID_T mObjUuid;

// A text variable, cut to width or filled with blanks; it ends at its first NUL.
unsigned annoText(uint8_t* pDst, uint32_t varId, unsigned width)
{
    uint8_t text[PN_OXEL_CM_VENDOR_LEN] = {};
    uint32_t len = PN_oxelCmVarGetBytes(varId, text, sizeof(text));
    const void* pNul = std::memchr(text, 0, len);
    if (pNul != nullptr) {
        len = static_cast<uint32_t>(static_cast<const uint8_t*>(pNul) - text);
    }
    // After this cut len is at most width, so the blank count below cannot wrap around. With width
    // 5, "AB" becomes "AB" and three blanks, and "ABCDEFG" becomes "ABCDE".
    if (len > width) {
        len = width;
    }
    std::memcpy(pDst, text, len);
    std::memset(pDst + len, ' ', width - len);
    return width;
}

// An unsigned number, decimal, right-aligned in blanks.
unsigned annoNum(uint8_t* pDst, unsigned val, unsigned width)
{
    char num[12];
    // The width is only a minimum for snprintf: with width 3, 7 gives "  7", but 1234 gives four
    // characters and trips the assertion. The buffer limits width to 11, since the NUL needs the
    // twelfth byte; the copy leaves that NUL out.
    int n = std::snprintf(num, sizeof(num), "%*u", static_cast<int>(width), val);
    OXEL_ASSERT(n == static_cast<int>(width));
    std::memcpy(pDst, num, width);
    return width;
}

unsigned annoBlank(uint8_t* pDst)
{
    *pDst = ' ';
    return 1;
}

}  // namespace

// Fills fixed columns: each helper returns its full column width, not the text length, so pos ends
// at the same value whatever the variables hold. pAnno must have room for PN_RPC_LEN_ANNO_LLDP or
// PN_RPC_LEN_ANNO bytes, depending on the flag. pLen may be null.
void PN_rpcEpmAnno(uint8_t* pAnno, unsigned* pLen, OXEL_BOOL_T flgLldp)
{
    unsigned pos = 0;
    pos += annoText(pAnno + pos, PN_OXEL_CM_VAR_VENDOR, PN_RPC_LEN_DEVTYPE);
    pos += annoBlank(pAnno + pos);
    pos += annoText(pAnno + pos, PN_OXEL_CM_VAR_IM0ORDERID, PN_RPC_LEN_ORDERID);
    pos += annoBlank(pAnno + pos);
    if (flgLldp == OXEL_TRUE) {
        pos += annoText(pAnno + pos, PN_OXEL_CM_VAR_IM0SERIALNR, PN_RPC_LEN_SERIALNR);
        pos += annoBlank(pAnno + pos);
    }
    pos += annoNum(pAnno + pos, PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_IM0HWREV), PN_RPC_LEN_HWREV);
    pos += annoBlank(pAnno + pos);
    pos += annoText(pAnno + pos, PN_OXEL_CM_VAR_IM0SWREVPREF, PN_RPC_LEN_SWREV_PREFIX);
    pos += annoNum(pAnno + pos, PN_oxelCmVarGetU8(PN_OXEL_CM_VAR_IM0SWREVENH), PN_RPC_LEN_SWREV_ENH);
    pos += annoNum(pAnno + pos, PN_oxelCmVarGetU8(PN_OXEL_CM_VAR_IM0SWREVBUGFIX), PN_RPC_LEN_SWREV_BUGFIX);
    pos += annoNum(pAnno + pos, PN_oxelCmVarGetU8(PN_OXEL_CM_VAR_IM0SWREVINTCHG), PN_RPC_LEN_SWREV_INTCHG);
    if (flgLldp == OXEL_TRUE) {
        OXEL_ASSERT(PN_RPC_LEN_ANNO_LLDP == pos);
    } else {
        // Only this form ends with a NUL, and the NUL counts towards PN_RPC_LEN_ANNO. The LLDP
        // form carries the serial number instead and has no terminator.
        pAnno[pos++] = 0;
        OXEL_ASSERT(PN_RPC_LEN_ANNO == pos);
    }
    if (pLen != nullptr) {
        *pLen = pos;
    }
}

namespace {

// A floor: left-hand side (protocol id and what follows it) and right-hand
// side; counts little-endian as the tower format has them.
template <typename F> unsigned floorWrite(std::span<uint8_t> buf, uint16_t lenLhs, F body)
{
    // The body must write exactly lenLhs bytes of left-hand side, then the right-hand count and
    // its bytes. The writer only notices a lack of room, not a wrong count.
    OXEL_WIRE_WRITER_T w(buf, OXEL_ENDIAN_LITTLE);
    w.le16(lenLhs);
    body(w);
    return w.ok() ? static_cast<unsigned>(w.pos()) : 0;
}

// Takes 25 bytes: 2 for the left count, 19 for the left side (1 + 16 + 2), 2 for the right count
// and 2 for the minor version. The UUID is copied raw because the constants passed in already have
// the little-endian layout of a tower, whatever the client's byte order.
unsigned floorUuid(std::span<uint8_t> buf, const UUID_T& uuid, uint16_t verMajor)
{
    return floorWrite(buf, EPM_FLOOR_UUID_LHS_LEN, [&](OXEL_WIRE_WRITER_T& w) {
        w.u8(PN_RPC_EPM_FLOOR_RPCID);
        w.bytes(&uuid, sizeof(uuid));
        w.le16(verMajor);
        w.le16(2);
        w.le16(0);   // minor version
    });
}

bool epmIsPnio(const PN_INSTANCE_T* pPnio, unsigned portIdx)
{
    OAL_ASSERT(portIdx < PN_RPC_EPM_PORT_CNT);
    return pPnio->rpcEpm.ports[portIdx].type == PN_RPC_EPM_TYPE_PNIO;
}

unsigned towerWrite(PN_INSTANCE_T* pPnio, std::span<uint8_t> buf, unsigned portIdx)
{
    OXEL_WIRE_WRITER_T w(buf, OXEL_ENDIAN_LITTLE);
    // The floor count, which has to match the number of functions in the list below.
    w.le16(5);
    for (auto floor : {PN_rpcEpmFloor1, PN_rpcEpmFloor2, PN_rpcEpmFloor3, PN_rpcEpmFloor4, PN_rpcEpmFloor5}) {
        // Each floor writes through its own writer into the room that is left, so this writer has
        // to be advanced past it by hand.
        const unsigned n = floor(pPnio, w.room(), portIdx);
        if (n == 0) {
            // A floor that did not fit fails the whole tower, so the final test returns 0 instead
            // of a tower with a floor missing.
            w.fail();
        }
        w.advance(n);
    }
    return w.ok() ? static_cast<unsigned>(w.pos()) : 0;
}

bool handleIsNil(const uint8_t* pHandle)
{
    static const uint8_t nil[PN_RPC_EPM_HANDLE_LEN] = {};
    return std::memcmp(pHandle, nil, PN_RPC_EPM_HANDLE_LEN) == 0;
}

// The request header and its body (a fragmented request's assembled header
// carries the whole length, so the body is what follows the header).
bool epmRequestRead(std::span<const uint8_t> req, PN_RPC_HDR_INFO_T* pHdr, OXEL_WIRE_READER_T* pBody, size_t lenMin)
{
    OXEL_WIRE_READER_T r(req);
    // left() counts the bytes after the header, so the header has to be read before the minimum
    // body length can be tested.
    if (!PN_rpcHdrRead(r, pHdr) || r.left() < lenMin) {
        oxel_logDbg("endpoint mapper request body too short");
        return false;
    }
    *pBody = OXEL_WIRE_READER_T(r.rest(), pHdr->endian);
    return true;
}

// The answer header: the request's own, as a RESPONSE without fragments.
void epmAnswerHeader(std::span<uint8_t> buf, std::span<const uint8_t> req)
{
    // memmove allows the request to lie in the answer buffer itself. The copied header keeps the
    // client's activity, sequence number and drep, so the body has to be written in the byte order
    // that drep announces.
    std::memmove(buf.data(), req.data(), PN_RPC_HDR_SIZE);
    buf[offsetof(PN_RPC_HDR_T, ptype)] = PN_RPC_RESPONSE;
    buf[offsetof(PN_RPC_HDR_T, flags1)] = PN_RPC_LASTFRAG | PN_RPC_NOFACK;
}

// The body length is known only at the end, so it is patched into the header here. w starts behind
// the header: a body of 28 bytes sets len to 28 and returns 108, the size of the whole PDU.
uint16_t epmAnswerEnd(std::span<uint8_t> buf, const OXEL_WIRE_WRITER_T& w, OXEL_ENDIAN_T order)
{
    OXEL_WIRE_WRITER_T len(buf.subspan(offsetof(PN_RPC_HDR_T, len)), order);
    len.u16(static_cast<uint16_t>(w.pos()));
    return static_cast<uint16_t>(PN_RPC_HDR_SIZE + w.pos());
}

} // namespace

IOD_STATUS_T PN_rpcEpmInit(PN_INSTANCE_T* pPnio)
{
    if (OXEL_RES_ERR(oxel_lockCreate(OXEL_LOCK_BINARY, &pPnio->rpcEpm.pSessionMtx, 0, 1, OXEL_ID_PNIO_RPC_EPM_LOCK))) {
        oxel_logErr("failed to create session lock");
        return IOD_LOCK_CREATE_FAILED;
    }
    // Set only once the lock exists; registration and the handle lookup assert it.
    pPnio->rpcEpm.initFlag = OXEL_TRUE;
    return IOD_OK;
}

// Takes the first free slot, so the table fills from the front and lookups report the ports in
// order of registration. Duplicates are not looked for: the same port registered twice takes two
// slots. A full table gives IOD_ALLOC_ERR.
IOD_STATUS_T PN_rpcEpmReg(PN_INSTANCE_T* pPnio, int type, uint16_t port)
{
    OAL_ASSERT(PN_TRUE == pPnio->rpcEpm.initFlag);
    for (PN_RPC_EPM_UDP_T& p : pPnio->rpcEpm.ports) {
        if (p.used == 0) {
            p.used = 1;
            p.type = type;
            p.port = port;
            return IOD_OK;
        }
    }
    return IOD_ALLOC_ERR;
}

// A nil handle opens the one session if none is live; any other handle must equal that of the live
// session. So a second client starting a lookup is refused until the first one finishes, frees its
// handle or times out. On refusal pHandleRes becomes nil and pIdx stays untouched. The function
// takes pSessionMtx itself, so the caller must not hold it.
IOD_STATUS_T PN_rpcEpmHandleGet(PN_INSTANCE_T* pPnio, unsigned* pIdx, const uint8_t* pHandleReq, uint8_t* pHandleRes)
{
    OAL_ASSERT(PN_TRUE == pPnio->rpcEpm.initFlag);
    OXEL_LOCK_GUARD_T guard(pPnio->rpcEpm.pSessionMtx);
    PN_RPC_EPM_SES_T& ses = pPnio->rpcEpm.sessions[0];
    const OXEL_TIMESTAMP_T now = oxel_timerTsGet();
    // No timer ends a lookup session; an expired one is dropped here, when the next request
    // arrives, before its handle can match again.
    if (ses.used == OXEL_TRUE && now >= ses.exp) {
        ses.used = OXEL_FALSE;
    }
    bool ok = false;
    if (handleIsNil(pHandleReq)) {
        if (ses.used != OXEL_TRUE) {
            // A nil handle would read as a request for a new one.
            do {
                PN_utilRandStream(pPnio, ses.handle, PN_RPC_EPM_HANDLE_LEN);
            } while (handleIsNil(ses.handle));
            ses.used = OXEL_TRUE;
            ses.portIdx = 0;
            ok = true;
        }
    } else {
        ok = ses.used == OXEL_TRUE && std::memcmp(ses.handle, pHandleReq, PN_RPC_EPM_HANDLE_LEN) == 0;
    }
    if (!ok) {
        std::memset(pHandleRes, 0, PN_RPC_EPM_HANDLE_LEN);
        return IOD_ALLOC_ERR;
    }
    std::memcpy(pHandleRes, ses.handle, PN_RPC_EPM_HANDLE_LEN);
    // Each accepted request restarts the timeout, so a client that keeps asking does not lose its
    // place.
    ses.exp = now + PN_RPC_EPM_SES_TIMEOUT;
    *pIdx = 0;
    return IOD_OK;
}

// Frees whatever session stands at idx without comparing handles, so idx must come from a
// successful PN_rpcEpmHandleGet.
void PN_rpcEpmHandleFree(PN_INSTANCE_T* pPnio, unsigned idx)
{
    OXEL_LOCK_GUARD_T guard(pPnio->rpcEpm.pSessionMtx);
    if (idx >= PN_RPC_EPM_SES_CNT) {
        oxel_logErr("handle index out of range");
        return;
    }
    pPnio->rpcEpm.sessions[idx].used = OXEL_FALSE;
}

uint16_t PN_rpcEpmReq(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo, std::span<const uint8_t> pRequest)
{
    PN_RPC_HDR_INFO_T h{};
    OXEL_WIRE_READER_T body;
    // The minimum length checked here covers the skip and the copy of the handle below.
    if (!epmRequestRead(pRequest, &h, &body, sizeof(PN_RPC_EPM_REQ_T))) {
        return 0;
    }
    uint8_t handleReq[PN_RPC_EPM_HANDLE_LEN];
    body.skip(offsetof(PN_RPC_EPM_REQ_T, rpcEntryHandleUuid));
    // Copied out before the answer is begun, because the request may stand in the same buffer that
    // the answer overwrites.
    body.copy(handleReq, sizeof(handleReq));

    const std::span<uint8_t> buf = PN_rpcSesPdu(pPnio, pSesInfo);
    epmAnswerHeader(buf, pRequest);
    OXEL_WIRE_WRITER_T w(buf.subspan(PN_RPC_HDR_SIZE), pSesInfo->endian);
    w.u32(0);   // handle attributes
    unsigned idx = 0;
    // The handle field is reserved in the answer and filled in place by PN_rpcEpmHandleGet: the
    // session's handle on success, nil on refusal.
    uint8_t* pHandle = w.reserve(PN_RPC_EPM_HANDLE_LEN);
    const bool found = PN_rpcEpmHandleGet(pPnio, &idx, handleReq, pHandle) == IOD_OK;
    unsigned portIdx = PN_RPC_EPM_PORT_CNT;
    if (found) {
        OXEL_LOCK_GUARD_T guard(pPnio->rpcEpm.pSessionMtx);
        portIdx = pPnio->rpcEpm.sessions[idx].portIdx;
    }
    const bool entry = found && portIdx < PN_RPC_EPM_PORT_CNT && pPnio->rpcEpm.ports[portIdx].used != 0;
    if (!entry) {
        // With no entry to report there is no lookup to continue, so the RPC session's idle
        // deadline is given up at once.
        pSesInfo->timeout = 0;
    }
    const uint32_t cnt = entry ? 1 : 0;
    // The count appears twice: here as the number of entries, and again after the maximum and the
    // offset as the actual count of the NDR array.
    w.u32(cnt);
    w.u32(PN_RPC_EPM_ENTRY_MAX);
    w.u32(0);   // offset
    w.u32(cnt);
    if (entry) {
        // Copied at once out of the shared buffer. Only PROFINET endpoints have an object UUID;
        // the endpoint mapper's own entry carries the nil UUID.
        const UUID_T obj = epmIsPnio(pPnio, portIdx) ? *PN_rpcEpmGetObjUuid(pPnio, pSesInfo->endian) : null_id;
        w.bytes(&obj, sizeof(obj));
        w.u32(PN_RPC_EPM_TOWER_REF);
        w.u32(0);   // annotation offset
        w.u32(PN_RPC_LEN_ANNO);
        if (uint8_t* pAnno = w.reserve(PN_RPC_LEN_ANNO); pAnno != nullptr) {
            PN_rpcEpmAnno(pAnno, nullptr, OXEL_FALSE);
        }
        // The length goes out before the tower is built, so the constant must equal what
        // towerWrite produces: 2 + 25 + 25 + 7 + 7 + 9 = 75 bytes. Changing a floor means changing
        // the constant too.
        w.u32(PN_RPC_EPM_TOWER_LEN);
        w.u32(PN_RPC_EPM_TOWER_LEN);
        w.advance(towerWrite(pPnio, w.room(), portIdx));
        // The tower's length is odd, so the status behind it may need a pad byte to start at an
        // even offset, counted from the start of the body.
        if ((w.pos() & 1) != 0) {
            w.u8(0);
        }
        w.u32(PN_RPC_EPM_STATUS_OKAY);
        // The next lookup with this handle gets the next endpoint; after the
        // last one the handle is gone and the session may go too.
        unsigned last = 0;
        for (unsigned i = 0; i < PN_RPC_EPM_PORT_CNT; i++) {
            if (pPnio->rpcEpm.ports[i].used != 0) {
                last = i;
            }
        }
        bool done = false;
        {
            OXEL_LOCK_GUARD_T guard(pPnio->rpcEpm.pSessionMtx);
            // With slots 0 and 1 in use, last is 1: the first lookup moves portIdx to 1 and the
            // walk goes on, the second moves it to 2 and ends it.
            done = ++pPnio->rpcEpm.sessions[idx].portIdx > last;
        }
        if (done) {
            // Called after the guard's block has closed, since it takes the same lock. The final
            // entry still goes out with its handle; another lookup with that handle finds no
            // session and gets the not-registered status.
            PN_rpcEpmHandleFree(pPnio, idx);
            pSesInfo->timeout = 0;
        }
    } else {
        w.u32(PN_RPC_EPM_STATUS_EP_NOT_REG);
    }
    // One test for the whole answer: a write that ran out of room anywhere above shows up here,
    // and no partial answer is reported.
    if (!w.ok()) {
        oxel_logErr("endpoint mapper answer does not fit");
        return 0;
    }
    return epmAnswerEnd(buf, w, pSesInfo->endian);
}

uint16_t PN_rpcEpmReqFree(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo, std::span<const uint8_t> pRequest)
{
    PN_RPC_HDR_INFO_T h{};
    OXEL_WIRE_READER_T body;
    if (!epmRequestRead(pRequest, &h, &body, PN_RPC_EPM_FREE_REQ_LEN)) {
        return 0;
    }
    uint8_t handleReq[PN_RPC_EPM_HANDLE_LEN];
    uint8_t handleRes[PN_RPC_EPM_HANDLE_LEN];
    body.skip(PN_RPC_EPM_FREE_HANDLE_OFS);
    body.copy(handleReq, sizeof(handleReq));
    unsigned idx = 0;
    // Used here as the check of the handle: one that is neither nil nor that of the live session
    // gets no answer at all, unlike a lookup, which answers with a status. handleRes is not used
    // further, as the answer carries a nil handle.
    if (PN_rpcEpmHandleGet(pPnio, &idx, handleReq, handleRes) != IOD_OK) {
        oxel_logErr("EPM lookup free for unknown handle");
        return 0;
    }
    const std::span<uint8_t> buf = PN_rpcSesPdu(pPnio, pSesInfo);
    epmAnswerHeader(buf, pRequest);
    OXEL_WIRE_WRITER_T w(buf.subspan(PN_RPC_HDR_SIZE), pSesInfo->endian);
    w.u32(0);
    w.zeros(PN_RPC_EPM_HANDLE_LEN);   // the nil handle
    w.u32(PN_RPC_EPM_STATUS_OKAY);
    PN_rpcEpmHandleFree(pPnio, idx);
    return epmAnswerEnd(buf, w, pSesInfo->endian);
}

unsigned PN_rpcEpmFloor1(PN_INSTANCE_T* pPnio, std::span<uint8_t> pBuf, unsigned portIdx)
{
    return epmIsPnio(pPnio, portIdx) ? floorUuid(pBuf, PN_RPC_interface_id_pnio, EPM_IF_VER_MAJOR_PNIO)
                                     : floorUuid(pBuf, PN_RPC_interface_id_epmv4, EPM_IF_VER_MAJOR_EPMV4);
}

// Ignores the instance and the port index; the parameters are there so that towerWrite can call
// all five floors through one list.
unsigned PN_rpcEpmFloor2(PN_INSTANCE_T*, std::span<uint8_t> pBuf, unsigned)
{
    return floorUuid(pBuf, net_data_rep_id, EPM_NDR_VER_MAJOR);
}

// Takes 7 bytes: left count 2, protocol id 1, right count 2 and a minor version of 0 in 2.
unsigned PN_rpcEpmFloor3(PN_INSTANCE_T*, std::span<uint8_t> pBuf, unsigned)
{
    return floorWrite(pBuf, 1, [](OXEL_WIRE_WRITER_T& w) {
        w.u8(PN_RPC_EPM_FLOOR_RPCPROTOID);
        w.le16(2);
        w.le16(0);
    });
}

unsigned PN_rpcEpmFloor4(PN_INSTANCE_T* pPnio, std::span<uint8_t> pBuf, unsigned portIdx)
{
    OAL_ASSERT(portIdx < PN_RPC_EPM_PORT_CNT);
    const uint16_t port = pPnio->rpcEpm.ports[portIdx].port;
    return floorWrite(pBuf, 1, [port](OXEL_WIRE_WRITER_T& w) {
        w.u8(PN_RPC_EPM_FLOOR_RPCSRVUDPPORT);
        w.le16(2);
        // The port is big-endian although the counts around it are little-endian: 0x8894 goes out
        // as 88 94, after a count of 02 00.
        w.be16(port);
    });
}

unsigned PN_rpcEpmFloor5(PN_INSTANCE_T* pPnio, std::span<uint8_t> pBuf, unsigned)
{
    // Without an address the floor shows 0.0.0.0.
    uint32_t ip = 0;
    uint32_t mask = 0;
    uint32_t gw = 0;
    if (OXEL_RES_ERR(PN_netIpGet(pPnio, &ip, &mask, &gw))) {
        // Discards whatever the failed call may have left in ip.
        ip = 0;
    }
    return floorWrite(pBuf, 1, [ip](OXEL_WIRE_WRITER_T& w) {
        w.u8(PN_RPC_EPM_FLOOR_RPCHOSTADDR);
        w.le16(4);
        w.be32(ip);
    });
}

// Only the first three fields follow endian; the last eight bytes have the same order for every
// client. The returned pointer refers to the shared buffer and holds this value until the next
// call.
const UUID_T* PN_rpcEpmGetObjUuid(PN_INSTANCE_T* pPnio, OXEL_ENDIAN_T endian)
{
    OXEL_WIRE_WRITER_T w(reinterpret_cast<uint8_t*>(&mObjUuid), sizeof(mObjUuid), endian);
    w.u32(0xDEA00000);
    w.u16(0x6C97);
    w.u16(0x11D1);
    w.u8(0x82);
    w.u8(0x71);
    // Moves the interface number from bits 8 to 11 of the subslot into the high half of the byte:
    // 0x8100 masked gives 0x0100, shifted down 1, shifted up 0x10.
    w.u8(static_cast<uint8_t>(((pPnio->pCfg->idSubslotIf & PN_RPC_IFACE_MASK_SUBSLOT) >> PN_RPC_IFACE_SHIFT_SUBSLOT)
                              << PN_RPC_IFACE_SHIFT_OBJECT));
    w.u8(PN_RPC_INSTANCE);
    w.be16(PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_DEVICE_ID));
    w.be16(PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_VENDOR_ID));
    return &mObjUuid;
}
