// Checks a controller's ARBlockReq, keeps the fixed table of application relations and takes them
// down later. AR_processArBlock parses and checks the request, has AR_createAR fill a free record
// and raise the new-AR event, then writes the response. Deletion has two steps: AR_deleteAR only
// notes the reason and raises flgDelete, and PN_arDeleteARLoop does the teardown and empties the
// record for reuse. AR_init must succeed first: the table pointer it sets last tells lookups and
// marks that the lock exists. The generation of a record tells a late mark from one meant for the
// present relation.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <cstring>

#include "oxel_mi_eth.h"
#include "oxel_wire.h"
#include "pn_alarm.h"
#include "pn_ar.h"
#include "pn_crt.h"
#include "pn_dev.h"
#include "pn_exp.h"
#include "pn_iocr.h"
#include "pn_pnio.h"
#include "pn_rec.h"
#include "pn_rpc.h"
#include "pn_util.h"

// Lock order: ctx.pLock -> ar.pLock -> a subslot's pLock (the teardown
// clears the bindings) -> an endpoint lock (cyclic pMutex, alarm pMtx) ->
// the RPC locks. No application callback runs under
// ar.pLock: creation and teardown release it around theirs. A record being
// torn down stays marked meanwhile, so no lookup finds it and no creation
// takes it.

namespace {

// The four bytes of a refusal go out as ErrorCode, ErrorDecode, ErrorCode1, ErrorCode2: a nil AR
// UUID, for example, gives DB 81 01 05.
constexpr uint8_t ERR_CODE_IOD_CONNECT_RES = 0xDB;
constexpr uint8_t ERR_DECODE_PNIO = 0x81;
constexpr uint8_t ERR_CODE1_FAU_AR_BLOCK_REQ = 1;
constexpr uint8_t ERR_CODE1_CMDEV = 0x3D;
constexpr uint8_t ERR_CODE1_CMRPC = 0x40;
constexpr uint8_t ERR_CODE2_CMDEV_STATE_CONFLICT = 0;
constexpr uint8_t ERR_CODE2_OUT_OF_AR_RESOURCES = 4;
constexpr uint8_t ERR_CODE2_OUT_OF_RESOURCES = 7;

// ErrorCode2 of a faulty ARBlockReq: the field numbers of the block.
enum AR_FIELD_T : uint8_t {
    // As a result of the field checks, 0 means that no field is at fault.
    AR_FIELD_NONE = 0,
    AR_FIELD_BLOCK_LENGTH = 1,
    AR_FIELD_VERSION_HIGH = 2,
    AR_FIELD_VERSION_LOW = 3,
    AR_FIELD_TYPE = 4,
    AR_FIELD_UUID = 5,
    AR_FIELD_MAC = 7,
    AR_FIELD_PROPERTIES = 9,
    AR_FIELD_TIMEOUT_FACTOR = 10,
    AR_FIELD_UDP_PORT = 11,
    AR_FIELD_NAME_LENGTH = 12,
};

constexpr uint8_t AR_BLOCK_VER_HIGH = 1;
constexpr uint8_t AR_BLOCK_VER_LOW = 0;
// BlockLength of an ARBlockReq without its station name.
constexpr uint16_t AR_FIXED_BLOCK_LENGTH = sizeof(AR_BLOCK_REQ_T) - PN_BLOCK_HEADER_TYPE_LEN_SIZE;
constexpr uint16_t AR_UDP_PORT_MIN = 1024;
constexpr uint8_t MAC_MULTICAST_BIT = 0x01;

// The fields of an ARBlockReq, host order; the name stays in the request.
struct AR_REQ_T {
    uint16_t type;
    // pUuid, pMac and pName point into the request, so the request buffer must outlive this
    // struct; the UUID and MAC bytes keep their wire order.
    const uint8_t* pUuid;
    uint16_t sessionKey;
    const uint8_t* pMac;
    UUID_T objUuid;
    uint32_t props;
    uint16_t toutFact;
    uint16_t udpPort;
    uint16_t nameLen;
    // Not terminated: only nameLen bytes belong to the name.
    const char* pName;
};

// Also supplies the UUID size of 16 bytes to uuidEq and readArReq.
constexpr uint8_t kNilUuid[16] = {};

bool uuidEq(const uint8_t* p1, const uint8_t* p2)
{
    return memcmp(p1, p2, sizeof(kNilUuid)) == 0;
}

// False for a record that AR_createAR has filled but whose state has not moved on yet; occupied
// catches that one through pPnio.
bool inUse(const AR_T& ar)
{
    return ar.state != CMDEV_W_CIND;
}

// The record holds a relation: in use, still being connected, or awaiting its teardown.
bool occupied(const AR_T& ar)
{
    return ar.pPnio != nullptr || inUse(ar);
}

// AR_findAR and PN_arGetById hand out only such records, so a mark hides a relation from them at
// once, although its teardown comes later.
bool live(const AR_T& ar)
{
    return inUse(ar) && ar.deleteFlag != OXEL_TRUE;
}

// Gives 0 until AR_init has finished, so loops over the table and the range check of an id need no
// NULL test of their own.
unsigned arCount(PN_INSTANCE_T* pPnio)
{
    return (pPnio->ar.pAr == nullptr) ? 0 : pPnio->pCfg->numArMax;
}

// The number of records the predicate accepts, under ar.pLock.
template <typename P> uint32_t arCountIf(PN_INSTANCE_T* pPnio, P pred)
{
    // Tested before the lock is touched: AR_init sets pAr last, so a non-NULL table means that
    // pLock exists too.
    if (pPnio->ar.pAr == nullptr) {
        return 0;
    }
    OXEL_LOCK_GUARD_T guard(pPnio->ar.pLock);
    uint32_t cnt = 0;
    for (unsigned i = 0; i < arCount(pPnio); i++) {
        cnt += pred(pPnio->ar.pAr[i]) ? 1u : 0u;
    }
    return cnt;
}

// The first record the predicate accepts, under ar.pLock; NULL for none.
template <typename P> AR_T* arFind(PN_INSTANCE_T* pPnio, P pred)
{
    if (pPnio->ar.pAr == nullptr) {
        return nullptr;
    }
    // AR_processArBlock already holds pLock when it gets here, so this nested acquisition relies
    // on the lock admitting its owner again.
    OXEL_LOCK_GUARD_T guard(pPnio->ar.pLock);
    for (unsigned i = 0; i < arCount(pPnio); i++) {
        if (pred(pPnio->ar.pAr[i])) {
            // The pointer leaves the lock with the caller. It stays a slot of the table, but the
            // relation in it lasts only until a teardown clears the record.
            return &pPnio->ar.pAr[i];
        }
    }
    return nullptr;
}

// Reads the ARBlockReq's fields behind its header from body (the block's
// BlockLength - 2 bytes behind the versions, all there).
AR_REQ_T readArReq(OXEL_WIRE_READER_T& body)
{
    AR_REQ_T q{};
    q.type = body.be16();
    q.pUuid = body.bytes(sizeof(kNilUuid)).data();
    q.sessionKey = body.be16();
    q.pMac = body.bytes(MAC_ADDR_LEN).data();
    (void)body.copy(&q.objUuid, sizeof(q.objUuid));
    q.props = body.be32();
    q.toutFact = body.be16();
    q.udpPort = body.be16();
    q.nameLen = body.be16();
    // Takes whatever is left of the block; AR_processArBlock compares that length with nameLen
    // before the name is used.
    q.pName = reinterpret_cast<const char*>(body.rest().data());
    return q;
}

// Checks 3 to 10 (and the name length of 10), in wire order.
uint8_t checkFields(const AR_REQ_T& q, uint8_t verLow)
{
    // The first fault found is the one reported, so the order of these tests decides which field
    // number the controller sees.
    if (verLow != AR_BLOCK_VER_LOW) {
        return AR_FIELD_VERSION_LOW;
    }
    if (q.type != AR_CAR_SINGLE && q.type != AR_IOSAR) {
        return AR_FIELD_TYPE;
    }
    if (uuidEq(q.pUuid, kNilUuid)) {
        oxel_logErr("empty AR UUID supplied");
        return AR_FIELD_UUID;
    }
    // The lowest bit of the first byte marks a group address: a MAC starting with 0x01 is refused,
    // one starting with 0x02 passes.
    if ((q.pMac[0] & MAC_MULTICAST_BIT) != 0) {
        return AR_FIELD_MAC;
    }
    if ((q.props & PN_AR_PROP_STATE) == 0) {
        return AR_FIELD_PROPERTIES;
    }
    // In units of 100 ms the lower limit is 100 (10 s) with device access and 1 (100 ms) without;
    // the upper limit is 1000 (100 s) for both. A factor of 50 therefore passes for an ordinary
    // relation and fails for device access.
    const uint16_t toutMin =
        ((q.props & PN_AR_PROP_DEVICE_ACCESS) != 0) ? PN_AR_ACT_TOUT_DEVACC : PN_AR_ACT_TOUT_DEFAULT;
    if (q.toutFact < toutMin || q.toutFact > PN_AR_ACT_TOUT_MAX) {
        return AR_FIELD_TIMEOUT_FACTOR;
    }
    // Port 0 is replaced by 0x8892 (34962) before the comparison and so passes, while 1023 is
    // refused. AR_processArBlock repeats the replacement for the port it stores.
    const uint16_t udpPort = (q.udpPort == 0) ? PN_AR_UDP_RT_PORT : q.udpPort;
    if (udpPort < AR_UDP_PORT_MIN) {
        return AR_FIELD_UDP_PORT;
    }
    // The upper limit is also the size of the record's name array, so a name that passes here is
    // stored whole.
    if (q.nameLen == 0 || q.nameLen > PN_AR_NAME_LEN_MAX) {
        return AR_FIELD_NAME_LENGTH;
    }
    return AR_FIELD_NONE;
}

// Zeroes a record but what survives every relation of it.
void arClear(AR_T& ar)
{
    // The endpoint array and the timer are allocated once by AR_init and serve every later
    // relation of the record. The generation must survive as well: restarted from 0, it could
    // match a mark left over from an earlier relation.
    IO_EP_T** ppIoEP = ar.ppIoEP;
    OXEL_TIMER_T* pTmr = ar.pTmr;
    const uint32_t generation = ar.generation;
    memset(&ar, 0, sizeof(ar));
    ar.ppIoEP = ppIoEP;
    ar.pTmr = pTmr;
    ar.generation = generation;
    ar.state = CMDEV_W_CIND;
}

// Teardown of one marked AR, ar.pLock held once by the caller.
void PN_arDeleteARInternal(PN_INSTANCE_T* pPnio, AR_T* pAR, uint8_t errCode2, int noAlarm)
{
    oxel_logInfo("closing AR: %u", static_cast<unsigned>(pAR->id));
    // The timer is stopped but not destroyed, as the next relation in this record uses it again.
    if (pAR->pTmr != nullptr) {
        (void)oxel_timerStop(pAR->pTmr);
    }
    for (uint16_t i = 0; i < pAR->ioEPCount; i++) {
        IO_EP_T* pEP = pAR->ppIoEP[i];
        // Closing also clears every subslot binding to the endpoint.
        if (CD_closeEP(pPnio, pEP) != IOD_OK) {
            // Failures in the teardown are logged and the steps go on, so that the record still
            // reaches arClear and becomes free.
            oxel_logErr("AR: %p FAILED to close IO EP[%d]: %p", static_cast<void*>(pAR), i, static_cast<void*>(pEP));
        }
    }
    PN_ALARM_EP_T* pAlarmEP = pAR->pAlarmEP;
    if (pAlarmEP != nullptr) {
        if (OXEL_RES_ERR(oxel_lockGet(pAlarmEP->pMtx, OXEL_LOCK_INFINITE))) {
            oxel_logErr("aquiring endpoint mutex failed");
        } else {
            // With noAlarm set the endpoint is closed without telling the controller; otherwise
            // the reason goes out first-hand, for example 14 when a reconnect aborts the existing
            // relation.
            const IOD_STATUS_T res = (noAlarm != 0) ? PN_alarmCloseEp(pAlarmEP)
                                                    : PN_alarmErrSend(pPnio, pAlarmEP, errCode2, nullptr, 0);
            if (res != IOD_OK) {
                oxel_logErr("AR: %p FAILED to close Alarm EP: %p", static_cast<void*>(pAR),
                            static_cast<void*>(pAlarmEP));
            }
            oxel_lockPut(pAlarmEP->pMtx);
        }
    }
    // No ApplicationReady goes out for it any more, no record answer is owed
    // for it; the Connect's session is removed only while its slot still
    // holds that activity.
    if (pPnio->rpc.pAutoAppReady != nullptr) {
        RPC_clearAppReadyData(pPnio, pAR);
    }
    PN_recPendingDrop(pPnio, pAR->arUUID);
    RPC_SESSION_INFO_T* pSes = pAR->rpcSessionId;
    if (pSes != nullptr && pAR->rpcPeer.valid == OXEL_TRUE && pSes->used == OXEL_TRUE &&
        memcmp(&pSes->activityUUID, &pAR->rpcPeer.activityUUID, sizeof(UUID_T)) == 0) {
        (void)RPC_removeSession(pPnio, pSes);
    }
    (void)PD_clearAR(pPnio, pAR);

    // One release frees the lock only because the caller holds it exactly once; a second hold
    // would keep it locked during the callback. The record still has its id, UUID and pPnio here,
    // so the application can identify the relation and a Connect with the same UUID is still
    // refused.
    oxel_lockPut(pPnio->ar.pLock);
    IOD_CALLBACK_T cb;
    memset(&cb, 0, sizeof(cb));
    cb.data[0].pAR = pAR;
    (void)PN_arCallback(pPnio, IOD_CB_RELEASE_AR, &cb);
    (void)oxel_lockGet(pPnio->ar.pLock, OXEL_LOCK_INFINITE);

    (void)PD_expRemoveAR(pPnio, pAR);
    // Clears all numCrMax entries, not just the ioEPCount used ones; the array itself stays with
    // the record.
    if (pAR->ppIoEP != nullptr) {
        memset(pAR->ppIoEP, 0, sizeof(pAR->ppIoEP[0]) * pPnio->pCfg->numCrMax);
    }
    // Must come last: it resets deleteFlag and pPnio, and from then on AR_createAR may take the
    // record.
    arClear(*pAR);
}

} // namespace

IOD_STATUS_T PN_arCallback(PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* pData)
{
    // Loaded once, so that the pointer tested for NULL is the same one that is called even if
    // another thread replaces it in between.
    const PNA_CALLBACK_FUNC cb = pPnio->pdev.PNA_callback.load();
    return (cb == nullptr) ? IOD_OK : cb(pPnio, id, pData);
}

IOD_STATUS_T AR_init(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    const PN_INSTANCE_CFG_T* pCfg = pPnio->pCfg;
    PN_INSTANCE_AR_T& ar = pPnio->ar;
    AR_T* pArs = nullptr;
    // Computed in 64 bits so that a large numArMax cannot wrap round before the comparison with
    // the 32-bit limit.
    const uint64_t size = static_cast<uint64_t>(pCfg->numArMax) * sizeof(AR_T);
    if (size > OXEL_MAX_U32 || OXEL_RES_ERR(oxel_memCalloc(&pArs, static_cast<uint32_t>(size)))) {
        oxel_logErr("failed to allocate ARs");
        return IOD_ALLOC_ERR;
    }
    if (OXEL_RES_ERR(oxel_lockCreate(OXEL_LOCK_BINARY, &ar.pLock, 0, 1, OXEL_ID_PNIO_AR))) {
        oxel_logErr("failed to create global AR lock");
        return IOD_LOCK_CREATE_FAILED;
    }
    const uint64_t sizeEp = static_cast<uint64_t>(pCfg->numCrMax) * sizeof(IO_EP_T*);
    // Each record gets its endpoint array and timer up front, so AR_createAR allocates nothing
    // when a controller connects.
    for (unsigned i = 0; i < pCfg->numArMax; i++) {
        AR_T& rec = pArs[i];
        rec.state = CMDEV_W_CIND;
        if (sizeEp > OXEL_MAX_U32 || OXEL_RES_ERR(oxel_memCalloc(&rec.ppIoEP, static_cast<uint32_t>(sizeEp)))) {
            oxel_logErr("failed to create IO endpoint storage");
            return IOD_ALLOC_ERR;
        }
        if (OXEL_RES_ERR(oxel_timerCreate(&rec.pTmr, OXEL_TIMER_LOW))) {
            oxel_logErr("failed to create AR timer");
            return IOD_TIMER_CREATE_FAILED;
        }
    }
    ar.flgDelete.store(OXEL_FALSE);
    // Published last, once the lock and the resources of every record exist; before this the
    // lookups treat the instance as having no ARs.
    ar.pAr = pArs;
    return IOD_OK;
}

IOD_STATUS_T AR_processArBlock(PN_INSTANCE_T* pPnio, std::span<const uint8_t> arBlockReq,
                               std::span<uint8_t> arBlockRes, ERROR_STATUS_T* pErrorResp, uint16_t* pRespLen,
                               AR_T** ppAR)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pErrorResp);
    OXEL_HALT_IF_NULL(pRespLen);
    OXEL_HALT_IF_NULL(ppAR);
    *ppAR = nullptr;
    *pRespLen = 0;
    memset(pErrorResp, 0, sizeof(*pErrorResp));

    // The default for a faulty field; the later refusals that concern state or resources replace
    // it.
    uint8_t code1 = ERR_CODE1_FAU_AR_BLOCK_REQ;
    uint8_t code2 = AR_FIELD_NONE;
    OXEL_WIRE_READER_T r(arBlockReq);
    (void)r.be16();
    const uint16_t blockLength = r.be16();
    const uint8_t verHigh = r.u8();
    const uint8_t verLow = r.u8();
    AR_REQ_T q{};
    // Fails when the request is too short to hold even the 6-byte block header.
    if (!r.ok()) {
        code2 = AR_FIELD_BLOCK_LENGTH;
    } else {
        // No field behind the header is read unless the fixed part and the
        // name, as BlockLength counts them, are all there.
        if (blockLength < AR_FIXED_BLOCK_LENGTH || r.left() + 2 < blockLength) {
            code2 = AR_FIELD_BLOCK_LENGTH;
        } else {
            // BlockLength counts the 2 version bytes already read, so 2 are taken off. With a
            // 7-character name it is 2 + 52 bytes of fixed fields + 7 = 61, and the body spans 59
            // bytes.
            OXEL_WIRE_READER_T body = r.sub(blockLength - 2u);
            q = readArReq(body);
            // The name must fill the block exactly: a BlockLength of 61 goes only with a nameLen
            // of 7, and both a shorter and a longer name are refused.
            if (AR_FIXED_BLOCK_LENGTH + static_cast<uint32_t>(q.nameLen) != blockLength) {
                code2 = AR_FIELD_BLOCK_LENGTH;
            }
        }
        // Runs whatever the length check found, and its code replaces that one's.
        if (verHigh != AR_BLOCK_VER_HIGH) {
            code2 = AR_FIELD_VERSION_HIGH;
        }
    }
    if (code2 == AR_FIELD_NONE) {
        code2 = checkFields(q, verLow);
    }

    // Kept apart from code2 because a state conflict is reported with code2 0, the same value as
    // AR_FIELD_NONE. Each later check runs only while nothing has been refused, so the first
    // refusal's codes stand.
    bool refused = code2 != AR_FIELD_NONE;
    if (!refused) {
        // No two records hold one ARUUID: a relation awaiting its teardown
        // refuses a reconnect with its UUID as a live one does.
        // Under the lock: the timer thread may mark the old one meanwhile.
        OXEL_LOCK_GUARD_T guard(pPnio->ar.pLock);
        AR_T* pOld = arFind(pPnio, [&](const AR_T& ar) { return occupied(ar) && uuidEq(ar.arUUID, q.pUuid); });
        if (pOld != nullptr) {
            oxel_logErr("AR [%s] already exists", uuidToString(q.pUuid));
            // The Connect is refused whether or not the old relation is marked here. A repeated
            // Connect with this UUID gets past this check only after PN_arDeleteARLoop has cleared
            // the old record.
            if (live(*pOld)) {
                AR_deleteAR(pPnio, pOld, ERR_CODE2_AR_RE_RUN_ABORTS_EXISTING, OXEL_FALSE);
            }
            code1 = ERR_CODE1_CMDEV;
            code2 = ERR_CODE2_CMDEV_STATE_CONFLICT;
            refused = true;
        }
    }
    // Device access is accepted only for AR_IOSAR. A type 0x0001 request with this property is
    // answered with DB 81 01 09.
    if (!refused && (q.props & PN_AR_PROP_DEVICE_ACCESS) != 0 && q.type != AR_IOSAR) {
        code2 = AR_FIELD_PROPERTIES;
        refused = true;
    }
    // Admits one controller relation at a time. One already marked for deletion no longer counts,
    // so a new controller need not wait for its teardown if another record is free.
    if (!refused && q.type == AR_CAR_SINGLE && IOD_getControllerAR(pPnio) == OXEL_TRUE) {
        code1 = ERR_CODE1_CMRPC;
        code2 = ERR_CODE2_OUT_OF_AR_RESOURCES;
        refused = true;
    }
    // Checked before the AR is created, so that a response buffer that is too small leaves no
    // relation to undo.
    if (!refused && arBlockRes.size() < sizeof(AR_BLOCK_RES_T)) {
        oxel_logErr("no room for the ARBlockRes");
        code1 = ERR_CODE1_CMRPC;
        code2 = ERR_CODE2_OUT_OF_RESOURCES;
        refused = true;
    }
    AR_T* pAR = nullptr;
    if (!refused) {
        const uint16_t udpPort = (q.udpPort == 0) ? PN_AR_UDP_RT_PORT : q.udpPort;
        const IOD_STATUS_T res = AR_createAR(pPnio, q.type, q.pUuid, q.sessionKey, q.pMac, &q.objUuid, udpPort, q.pName,
                                             q.nameLen, q.toutFact, &pAR, q.props);
        if (res != IOD_OK) {
            // NULL means that no record was free and nothing was created, so there is nothing to
            // mark.
            if (pAR != nullptr) {
                // Created and refused by the application: its teardown balances the NEW_AR event.
                AR_deleteAR(pPnio, pAR, 0, OXEL_TRUE);
                *ppAR = pAR;
            }
            code1 = ERR_CODE1_CMRPC;
            code2 = ERR_CODE2_OUT_OF_AR_RESOURCES;
            refused = true;
        }
    }
    if (refused) {
        oxel_logErr("CHECK_PAR failed. errCode2: %d", code2);
        *pErrorResp = {ERR_CODE_IOD_CONNECT_RES, ERR_DECODE_PNIO, code1, code2};
        return IOD_ERROR_SET;
    }

    uint8_t mac[MAC_ADDR_LEN] = {};
    if (OAL_getMacAddr(OXEL_ETH_PORT_HOST, mac) != IOD_OK) {
        oxel_logErr("failed to get the device's MAC address");
    }
    // The 6-byte header and 2 + 16 + 2 + 6 + 2 bytes of fields make 34, the size the buffer was
    // checked for above.
    OXEL_WIRE_WRITER_T w(arBlockRes);
    const size_t mark = PN_blockBegin(w, CM_AR_BLOCK_RES, AR_BLOCK_VER_HIGH, AR_BLOCK_VER_LOW);
    w.be16(pAR->type);
    w.bytes(pAR->arUUID, sizeof(pAR->arUUID));
    w.be16(pAR->sessionKey);
    w.bytes(mac, sizeof(mac));
    // The device names its own fixed port here, whatever port the controller sent.
    w.be16(PN_AR_UDP_RT_PORT);
    PN_blockEnd(w, mark);
    *pRespLen = static_cast<uint16_t>(w.pos());
    *ppAR = pAR;
    return IOD_OK;
}

IOD_STATUS_T AR_createAR(PN_INSTANCE_T* pPnio, uint16_t type, const uint8_t* pArUUID, uint16_t sessionKey,
                         const uint8_t* pCmInitiatorMAC, const UUID_T* pCmInitObjUUID, uint16_t intiatorUDPport,
                         const char* pCmInitiatorName, uint16_t nameLength, uint16_t actTimeoutFactor, AR_T** ppAR,
                         uint32_t properties)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pArUUID);
    OXEL_HALT_IF_NULL(pCmInitiatorMAC);
    OXEL_HALT_IF_NULL(pCmInitObjUUID);
    OXEL_HALT_IF_NULL(ppAR);
    *ppAR = nullptr;
    if (pPnio->ar.pAr == nullptr) {
        return IOD_NO_RESOURCES;
    }
    AR_T* pAR = nullptr;
    {
        // Held over both search and filling, so that a thread marking ARs never meets a
        // half-written record; it is released before the application's callback.
        OXEL_LOCK_GUARD_T guard(pPnio->ar.pLock);
        // A marked record is not free: its pending teardown would destroy the new relation.
        for (unsigned i = 0; i < arCount(pPnio) && pAR == nullptr; i++) {
            AR_T& rec = pPnio->ar.pAr[i];
            if (rec.state == CMDEV_W_CIND && rec.deleteFlag != OXEL_TRUE) {
                pAR = &rec;
            }
        }
        if (pAR == nullptr) {
            return IOD_NO_RESOURCES;
        }
        arClear(*pAR);
        // Marks captured for the previous relation stop matching from here on. The value that
        // means "any generation" is skipped: 0xFFFFFFFF wraps to 0 and moves on to 1.
        pAR->generation++;
        if (pAR->generation == PN_AR_GEN_ANY) {
            pAR->generation++;
        }
        pAR->pPnio = pPnio;
        memcpy(pAR->arUUID, pArUUID, sizeof(pAR->arUUID));
        pAR->sessionKey = sessionKey;
        memcpy(pAR->cmInitiatorMAC, pCmInitiatorMAC, sizeof(pAR->cmInitiatorMAC));
        pAR->initiatorUDPport = intiatorUDPport;
        pAR->cmInitObjUUID = *pCmInitObjUUID;
        // Cut to the 240 bytes of the array, which keeps the copy below within bounds for callers
        // that did not check the length.
        pAR->nameLength = (nameLength > sizeof(pAR->cmInitiatorName)) ? sizeof(pAR->cmInitiatorName) : nameLength;
        if (pAR->nameLength != 0) {
            OXEL_HALT_IF_NULL(pCmInitiatorName);
            memcpy(pAR->cmInitiatorName, pCmInitiatorName, pAR->nameLength);
        }
        pAR->cmInitActToutFact = actTimeoutFactor;
        pAR->type = type;
        pAR->properties = properties;
        pAR->pAlarmEP = nullptr;
        // The position in the table, so the third record has id 2; PN_arGetById uses it as an
        // index again.
        pAR->id = static_cast<int32_t>(pAR - pPnio->ar.pAr);
    }
    oxel_logInfo("new AR [%i]: %s", pAR->id, uuidToString(pAR->arUUID));
    *ppAR = pAR;
    IOD_CALLBACK_T cb;
    memset(&cb, 0, sizeof(cb));
    cb.data[0].pAR = pAR;
    // When the application refuses, the record stays filled and *ppAR stays set: the caller must
    // then mark it with AR_deleteAR, or it is never torn down.
    return PN_arCallback(pPnio, IOD_CB_NEW_AR, &cb);
}

void PN_arSessionSet(PN_INSTANCE_T* pPnio, AR_T* pAR, RPC_SESSION_INFO_T* pSession)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pAR);
    pAR->rpcSessionId = pSession;
    // Emptied before the NULL test, so a NULL session detaches the AR and leaves no old address
    // behind; valid is set only after all other fields are copied.
    pAR->rpcPeer = PN_AR_PEER_T{};
    if (pSession == nullptr) {
        return;
    }
    PN_AR_PEER_T& peer = pAR->rpcPeer;
    peer.netChan = pSession->netChan;
    // The data representation byte is taken from the header of the PDU in the session, so this
    // must run while that PDU is still the Connect's.
    peer.drep0 = OXEL_WIRE_READER_T(PN_rpcSesPdu(pPnio, pSession)).peek8(offsetof(PN_RPC_HDR_T, drep));
    peer.netAddr = pSession->netAddr;
    peer.endian = pSession->endian;
    peer.activityUUID = pSession->activityUUID;
    peer.valid = OXEL_TRUE;
}

IOD_STATUS_T PN_arPeerToSession(PN_INSTANCE_T* pPnio, const AR_T* pAR, RPC_SESSION_INFO_T* pSession)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pSession);
    if (pAR == nullptr || pAR->rpcPeer.valid != OXEL_TRUE) {
        return IOD_NOT_FOUND;
    }
    const PN_AR_PEER_T& peer = pAR->rpcPeer;
    pSession->netChan = peer.netChan;
    const std::span<uint8_t> pdu = PN_rpcSesPdu(pPnio, pSession);
    // Written only if the session has a PDU that reaches this byte; otherwise it is left out and
    // the other fields are still copied. The activity UUID is not handed over, so the session
    // keeps its own.
    if (pdu.data() != nullptr && pdu.size() > offsetof(PN_RPC_HDR_T, drep)) {
        pdu[offsetof(PN_RPC_HDR_T, drep)] = peer.drep0;
    }
    pSession->netAddr = peer.netAddr;
    pSession->endian = peer.endian;
    return IOD_OK;
}

AR_T* AR_findAR(PN_INSTANCE_T* pPnio, const uint8_t* arUUID)
{
    OXEL_HALT_IF_NULL(pPnio);
    // A nil UUID never matches, so the zeroed UUID of a free record cannot be asked for.
    if (arUUID == nullptr || uuidEq(arUUID, kNilUuid)) {
        return nullptr;
    }
    return arFind(pPnio, [&](const AR_T& ar) { return live(ar) && uuidEq(ar.arUUID, arUUID); });
}

AR_T* AR_getAR(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subSlotNr)
{
    OXEL_HALT_IF_NULL(pPnio);
    SUBSLOT_T* pSub = nullptr;
    if (PD_getSubSlot(pPnio, api, slotNr, subSlotNr, &pSub) != IOD_OK || pSub == nullptr) {
        return nullptr;
    }
    // deleteFlag is not tested here, so unlike AR_findAR this can return an AR that is marked and
    // still bound to its subslot.
    return pSub->pAR;
}

PN_ALARM_EP_T* AR_getAlarmEP(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slotNr, uint16_t subslotNr)
{
    const AR_T* pAR = AR_getAR(pPnio, api, slotNr, subslotNr);
    return (pAR == nullptr) ? nullptr : pAR->pAlarmEP;
}

IOD_STATUS_T PN_arGetById(PN_INSTANCE_T* pPnio, uint32_t id, AR_T** ppAr)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(ppAr);
    *ppAr = nullptr;
    // Also covers a missing table, where the count is 0. A negative id converted to uint32_t
    // becomes a huge number and is refused here as well.
    if (id >= arCount(pPnio)) {
        return IOD_NOT_FOUND;
    }
    OXEL_LOCK_GUARD_T guard(pPnio->ar.pLock);
    AR_T& rec = pPnio->ar.pAr[id];
    if (!live(rec)) {
        return IOD_NOT_FOUND;
    }
    *ppAr = &rec;
    return IOD_OK;
}

IOD_STATUS_T PN_arGetEpByType(PN_INSTANCE_T* pPnio, AR_T* pAr, uint32_t type, IO_EP_T** ppEp)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(ppEp);
    *ppEp = nullptr;
    if (pAr == nullptr || pPnio->ar.pAr == nullptr) {
        return IOD_NOT_FOUND;
    }
    OXEL_LOCK_GUARD_T guard(pPnio->ar.pLock);
    if (pAr->deleteFlag == OXEL_TRUE) {
        return IOD_NOT_FOUND;
    }
    for (uint16_t i = 0; i < pAr->ioEPCount; i++) {
        IO_EP_T* pEp = pAr->ppIoEP[i];
        // Taken inside ar.pLock, in keeping with the lock order, and released at the end of each
        // round, so only one endpoint is locked at a time.
        OXEL_LOCK_GUARD_T guardEp(pEp->pMutex);
        if (pEp->base.type == type) {
            *ppEp = pEp;
            return IOD_OK;
        }
    }
    return IOD_NOT_FOUND;
}

uint32_t IOD_getARCount(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    // A record just created counts only once its state has left CMDEV_W_CIND.
    return arCountIf(pPnio, inUse);
}

OXEL_BOOL_T IOD_getControllerAR(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    return (arCountIf(pPnio, [](const AR_T& ar) { return live(ar) && ar.type == AR_CAR_SINGLE; }) != 0) ? OXEL_TRUE
                                                                                                      : OXEL_FALSE;
}

OXEL_BOOL_T PN_arCheckActive(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    return (arCountIf(pPnio, live) != 0) ? OXEL_TRUE : OXEL_FALSE;
}

void AR_deleteAR(PN_INSTANCE_T* pPnio, AR_T* pAR, uint8_t errCode2, int noAlarm, uint32_t generation)
{
    OXEL_HALT_IF_NULL(pPnio);
    if (pAR == nullptr || pPnio->ar.pAr == nullptr) {
        return;
    }
    // pAR must point into this instance's table, since the generation check below reads the
    // record.
    OXEL_ASSERT(pAR >= pPnio->ar.pAr && pAR < pPnio->ar.pAr + arCount(pPnio));
    OXEL_LOCK_GUARD_T guard(pPnio->ar.pLock);
    // A late mark (the record torn down since, perhaps reused) is not for
    // the relation there now. Only fields written under the lock are read:
    // the state changes on "OXEL Main" without it.
    if (pAR->pPnio == nullptr || (generation != PN_AR_GEN_ANY && generation != pAR->generation)) {
        oxel_logDbg("stale deletion mark of AR [%d] ignored", pAR->id);
        return;
    }
    // A second mark must not replace the reason or the noAlarm choice that the teardown is going
    // to use.
    if (pAR->deleteFlag != OXEL_TRUE) {
        pAR->deleteFlag = OXEL_TRUE;
        pAR->errCode2 = errCode2;
        pAR->noAlarm = noAlarm;
    }
    // Raised under the same lock under which the main loop clears it and scans, so a mark cannot
    // fall between the two.
    pPnio->ar.flgDelete.store(OXEL_TRUE);
}

void AR_deleteAll(PN_INSTANCE_T* pPnio, uint8_t errCode2)
{
    OXEL_HALT_IF_NULL(pPnio);
    if (pPnio->ar.pAr == nullptr) {
        return;
    }
    OXEL_LOCK_GUARD_T guard(pPnio->ar.pLock);
    for (unsigned i = 0; i < arCount(pPnio); i++) {
        AR_T& rec = pPnio->ar.pAr[i];
        // Marked records pass this test too, but AR_deleteAR keeps their first reason. It takes
        // pLock again inside this guard.
        if (inUse(rec)) {
            oxel_logInfo("pPnio->ar.pAr[%s] deleted", uuidToString(rec.arUUID));
            AR_deleteAR(pPnio, &rec, errCode2, OXEL_FALSE);
        }
    }
}

void PN_arDeleteARLoop(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    PN_INSTANCE_AR_T& ar = pPnio->ar;
    // A callback of the teardown may run nested main-loop passes (a storage
    // write): the teardown under way finishes first.
    if (ar.pAr == nullptr || ar.flgTearingDown == OXEL_TRUE || ar.flgDelete.load() != OXEL_TRUE) {
        return;
    }
    OXEL_LOCK_GUARD_T guard(ar.pLock);
    ar.flgTearingDown = OXEL_TRUE;
    // Cleared first: a mark made while a teardown releases the lock raises it again.
    ar.flgDelete.store(OXEL_FALSE);
    // Each teardown releases the lock, so new marks can arrive during the scan. While record 3 is
    // torn down, a mark on record 5 is still met in this pass; one on record 1 waits for the next
    // pass, which the raised flgDelete brings about.
    for (unsigned i = 0; i < arCount(pPnio); i++) {
        AR_T& rec = ar.pAr[i];
        if (rec.deleteFlag == OXEL_TRUE) {
            PN_arDeleteARInternal(pPnio, &rec, rec.errCode2, rec.noAlarm);
        }
    }
    ar.flgTearingDown = OXEL_FALSE;
}
