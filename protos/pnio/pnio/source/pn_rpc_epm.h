// RPC endpoint mapper (version 4): lookup (opnum 2) and lookup-handle free
// (opnum 4) of the device's two RPC endpoints, one lookup handle with a 30 s
// lifetime, the endpoint entries with the device object UUID, the annotation
// (also LLDP's chassis ID in its 80-byte form) and the five-floor towers.
// Answers are built in the session buffer in the session's byte order and
// leave through UDP 34964.
//
// Threads: "OXEL Main"; RPC_init calls PN_rpcEpmInit and PN_rpcEpmReg on
// the process thread before the RPC ports serve anything.
#pragma once

#include <cstddef>
#include <span>

#include "oxel_types.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;
struct OXEL_LOCK_T;
struct RPC_SESSION_INFO_T;

constexpr unsigned PN_RPC_EPM_PORT_CNT = 2;
constexpr unsigned PN_RPC_EPM_SES_CNT = 1;
constexpr unsigned PN_RPC_EPM_HANDLE_LEN = 16;
constexpr OXEL_TIMESTAMP_T PN_RPC_EPM_SES_TIMEOUT = 30000;

constexpr int PN_RPC_EPM_TYPE_EPMV4 = 0;
constexpr int PN_RPC_EPM_TYPE_PNIO = 1;

constexpr uint32_t PN_RPC_EPM_STATUS_OKAY = 0;
constexpr uint32_t PN_RPC_EPM_STATUS_EP_NOT_REG = 0x16C9A0D6;
constexpr uint32_t PN_RPC_EPM_ENTRY_MAX = 1;
constexpr uint32_t PN_RPC_EPM_TOWER_REF = 3;

// Tower floor protocol ids.
constexpr uint8_t PN_RPC_EPM_FLOOR_RPCID = 0x0D;
constexpr uint8_t PN_RPC_EPM_FLOOR_RPCPROTOID = 0x0A;
constexpr uint8_t PN_RPC_EPM_FLOOR_RPCSRVUDPPORT = 0x08;
constexpr uint8_t PN_RPC_EPM_FLOOR_RPCHOSTADDR = 0x09;
constexpr uint16_t PN_RPC_EPM_TOWER_LEN = 75;

// Annotation fields and forms.
constexpr unsigned PN_RPC_LEN_ANNO = 64;        // endpoint-mapper form, NUL-terminated
constexpr unsigned PN_RPC_LEN_ANNO_LLDP = 80;   // LLDP form, no NUL
constexpr unsigned PN_RPC_LEN_DEVTYPE = 25;
constexpr unsigned PN_RPC_LEN_ORDERID = 20;
constexpr unsigned PN_RPC_LEN_SERIALNR = 16;
constexpr unsigned PN_RPC_LEN_HWREV = 5;
constexpr unsigned PN_RPC_LEN_SWREV_PREFIX = 1;
constexpr unsigned PN_RPC_LEN_SWREV_ENH = 3;
constexpr unsigned PN_RPC_LEN_SWREV_BUGFIX = 3;
constexpr unsigned PN_RPC_LEN_SWREV_INTCHG = 3;
constexpr char PN_RPC_SWREV_OFFICIAL = 'V';

// A registered endpoint.
struct PN_RPC_EPM_UDP_T {
    int used;
    int type;
    uint16_t port;
};

// The lookup handle.
struct PN_RPC_EPM_SES_T {
    OXEL_BOOL_T used;
    uint8_t handle[PN_RPC_EPM_HANDLE_LEN];
    OXEL_TIMESTAMP_T exp;
    unsigned portIdx;   // the endpoint the next lookup returns
};

// Part `rpcEpm` of the instance.
struct PN_INSTANCE_RPC_EPM_T {
    PN_RPC_EPM_UDP_T ports[PN_RPC_EPM_PORT_CNT];
    PN_RPC_EPM_SES_T sessions[PN_RPC_EPM_SES_CNT];
    OXEL_BOOL_T initFlag;
    OXEL_LOCK_T* pSessionMtx;
};

// Lookup request body (from offset 80), in the request's byte order.
struct PN_RPC_EPM_REQ_T {
    uint8_t rpcInquiryType_en32[4];
    uint8_t rpcObjRef_en32[4];
    UUID_T rpcObjUuid;
    uint8_t rpcIfaceRef_en32[4];
    UUID_T rpcIfaceUuid;
    uint8_t rpcIfaceVerMaj_en16[2];
    uint8_t rpcIfaceVerMin_en16[2];
    uint8_t rpcVerOpt_en32[4];
    uint8_t rpcEntryHandleAttr_en32[4];
    uint8_t rpcEntryHandleUuid[PN_RPC_EPM_HANDLE_LEN];
    uint8_t rpcMaxEntries_en32[4];
};
static_assert(sizeof(PN_RPC_EPM_REQ_T) == 76);
static_assert(offsetof(PN_RPC_EPM_REQ_T, rpcEntryHandleUuid) == 56);

// Lookup-handle free request body: attributes, then the handle.
constexpr size_t PN_RPC_EPM_FREE_HANDLE_OFS = 4;
constexpr size_t PN_RPC_EPM_FREE_REQ_LEN = PN_RPC_EPM_FREE_HANDLE_OFS + PN_RPC_EPM_HANDLE_LEN;

// One lookup entry.
struct PN_RPC_EPM_RES_ENTRY_T {
    UUID_T objUUID;
    uint8_t towerRef[4];
    uint8_t annoOfs[4];
    uint8_t annoLen[4];
    uint8_t anno[PN_RPC_LEN_ANNO];
    uint8_t towerLen[4];
    uint8_t towerOctStrLen[4];
};
static_assert(sizeof(PN_RPC_EPM_RES_ENTRY_T) == 100);
static_assert(offsetof(PN_RPC_EPM_RES_ENTRY_T, towerLen) == 92);

// Lookup-handle free answer body.
struct PN_RPC_EPM_LOOKUP_FREE_RES {
    uint8_t rpcEntryHandleAttr_en32[4];
    uint8_t rpcEntryHandleUuid_en[PN_RPC_EPM_HANDLE_LEN];
    uint8_t rpcEpmapStatus_en32[4];
};
static_assert(sizeof(PN_RPC_EPM_LOOKUP_FREE_RES) == 24);

IOD_STATUS_T PN_rpcEpmInit(PN_INSTANCE_T* pPnio);
IOD_STATUS_T PN_rpcEpmReg(PN_INSTANCE_T* pPnio, int type, uint16_t port);

// Requests: the complete request PDU (header and body); the answer PDU is
// built in the session buffer and its length returned (0: no answer).
uint16_t PN_rpcEpmReq(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo, std::span<const uint8_t> pRequest);
uint16_t PN_rpcEpmReqFree(PN_INSTANCE_T* pPnio, RPC_SESSION_INFO_T* pSesInfo, std::span<const uint8_t> pRequest);

IOD_STATUS_T PN_rpcEpmHandleGet(PN_INSTANCE_T* pPnio, unsigned* pIdx, const uint8_t* pHandleReq, uint8_t* pHandleRes);
void PN_rpcEpmHandleFree(PN_INSTANCE_T* pPnio, unsigned idx);

// The tower floors of endpoint portIdx into pBuf; each returns the bytes
// written (0 when they do not fit).
unsigned PN_rpcEpmFloor1(PN_INSTANCE_T* pPnio, std::span<uint8_t> pBuf, unsigned portIdx);
unsigned PN_rpcEpmFloor2(PN_INSTANCE_T* pPnio, std::span<uint8_t> pBuf, unsigned portIdx);
unsigned PN_rpcEpmFloor3(PN_INSTANCE_T* pPnio, std::span<uint8_t> pBuf, unsigned portIdx);
unsigned PN_rpcEpmFloor4(PN_INSTANCE_T* pPnio, std::span<uint8_t> pBuf, unsigned portIdx);
unsigned PN_rpcEpmFloor5(PN_INSTANCE_T* pPnio, std::span<uint8_t> pBuf, unsigned portIdx);

// Writes the annotation into pAnno (PN_RPC_LEN_ANNO bytes, or
// PN_RPC_LEN_ANNO_LLDP with flgLldp) and its length into *pLen when given.
void PN_rpcEpmAnno(uint8_t* pAnno, unsigned* pLen, OXEL_BOOL_T flgLldp);

// The device object UUID in the given byte order; a static record, valid
// until the next call.
const UUID_T* PN_rpcEpmGetObjUuid(PN_INSTANCE_T* pPnio, OXEL_ENDIAN_T endian);
