#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>

#include "oxel_cm.h"
#include "oxel_mi_eth.h"
#include "oxel_net.h"
#include "oxel_queue.h"
#include "oxel_timer.h"
#include "pn_ar.h"
#include "pn_cfg.h"
#include "pn_dcp.h"
#include "pn_fsu.h"
#include "pn_im.h"
#include "pn_lldp.h"
#include "pn_lmpm.h"
#include "pn_net.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"
#include "pn_rec.h"
#include "pn_snmp.h"
#include "pn_util.h"

namespace {

constexpr uint8_t macMC[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};

constexpr PN_DCP_OPT_ID_T mTblOpts[PN_DCP_OPT_CNT] = {
    {1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6},
    {5, 1}, {5, 2}, {5, 3}, {5, 5}, {5, 6}, {6, 1}, {0xFF, 0xFF},
};

constexpr uint16_t dcpIdentBlockListMandatory[] = {
    PN_DCP_OPT_NAME, PN_DCP_OPT_IP_PARAM, PN_DCP_OPT_DEVICE_ID, PN_DCP_OPT_VENDOR, PN_DCP_OPT_OPTIONS, PN_DCP_OPT_ROLE,
};

constexpr uint16_t blockListAllSel[] = {
    PN_DCP_OPT_NAME, PN_DCP_OPT_MAC, PN_DCP_OPT_IP_PARAM, PN_DCP_OPT_VENDOR,
    PN_DCP_OPT_DEVICE_ID, PN_DCP_OPT_ROLE, PN_DCP_OPT_OPTIONS,
};

// A tagged frame without FCS: the largest frame the wire carries.
constexpr uint32_t DCP_FRAME_MAX = 1518;
constexpr uint32_t DCP_RESP_DELAY_MAX = 6400;
constexpr uint32_t DCP_DELAY_MS_MAX = 64000;
// Room for the longest option value: a station name, vendor name or alias.
constexpr uint32_t DCP_VALUE_MAX = 256;
static_assert(PN_OXEL_CM_VENDOR_LEN <= DCP_VALUE_MAX && PN_OXEL_CM_STATION_NAME_LEN <= DCP_VALUE_MAX);

// One block of a request: option id and value.
struct DcpBlock {
    uint16_t optId;
    std::span<const uint8_t> value;
};

// The next block of a request: false at the end of the blocks, and when a
// block runs past them (the reader is then failed). A missing pad byte after
// the last block is accepted.
bool blockNext(OXEL_WIRE_READER_T& r, DcpBlock* pBlk)
{
    if (r.left() == 0) {
        return false;
    }
    pBlk->optId = r.be16();
    const uint16_t len = r.be16();
    pBlk->value = r.bytes(len);
    if ((len & 1u) != 0 && r.left() != 0) {
        r.skip(1);
    }
    return r.ok();
}

// There is at least one block, and every block lies within DCPDataLength.
// Checked whole before any block is acted on: a Set whose later block is
// bad changes nothing.
bool blocksValid(OXEL_WIRE_READER_T r)
{
    DcpBlock blk{};
    unsigned cnt = 0;
    while (blockNext(r, &blk)) {
        cnt++;
    }
    return r.ok() && cnt != 0;
}

bool hdrRead(OXEL_WIRE_READER_T& r, PN_DCP_HDR_T* pHdr)
{
    pHdr->serviceId = r.u8();
    pHdr->serviceType = r.u8();
    pHdr->xid = r.be32();
    pHdr->respDelay = r.be16();
    pHdr->lenData = r.be16();
    return r.ok();
}

// The next len bytes of r are those at p.
bool bytesAre(OXEL_WIRE_READER_T& r, const void* p, size_t len)
{
    const std::span<const uint8_t> b = r.bytes(len);
    return r.ok() && (len == 0 || memcmp(b.data(), p, len) == 0);
}

// Written in the room left and kept only when all of it fits: a block goes
// into an answer whole or not at all.
template <typename F> uint32_t blockAdd(OXEL_WIRE_WRITER_T& w, F&& fill)
{
    OXEL_WIRE_WRITER_T b(w.room());
    fill(b);
    if (!b.ok()) {
        return 0;
    }
    w.advance(b.pos());
    return static_cast<uint32_t>(b.pos());
}

uint32_t resultBlockAdd(OXEL_WIRE_WRITER_T& w, uint16_t optId, uint8_t err)
{
    return blockAdd(w, [&](OXEL_WIRE_WRITER_T& b) {
        b.u8(PN_DCP_OPT_CTRL);
        b.u8(PN_DCP_OPT_CTRL_RESPONSE);
        b.be16(3);
        b.be16(optId);
        b.u8(err);
        b.u8(0);
    });
}

bool macRead(uint8_t* pMac)
{
    return OAL_getMacAddr(OXEL_ETH_PORT_HOST, pMac) == IOD_OK;
}

// The DeviceOptions list: every table entry, without factory reset when it is disabled.
bool optionOffered(const PN_INSTANCE_T* pPnio, const PN_DCP_OPT_ID_T& o)
{
    return pPnio->pCfg->flgDcpFactoryResetDisable != OXEL_TRUE ||
           PN_DCP_OPT(o.idOpt, o.idSub) != PN_DCP_OPT_FACTORY_RESET;
}

void optionsWrite(const PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w)
{
    for (const PN_DCP_OPT_ID_T& o : mTblOpts) {
        if (optionOffered(pPnio, o)) {
            w.u8(o.idOpt);
            w.u8(o.idSub);
        }
    }
}

// A text variable's current value, read whole first: a value that does not
// fit fails the writer instead of being cut.
void textWrite(OXEL_WIRE_WRITER_T& w, uint32_t varId, uint32_t lenMax)
{
    uint8_t val[DCP_VALUE_MAX];
    w.bytes(val, PN_oxelCmVarGetBytes(varId, val, lenMax));
}

uint16_t initiativeGet(const PN_INSTANCE_T* pPnio)
{
    const uint32_t mode = pPnio->fsu.helloMode;
    return (mode == PN_FS_HELLO_MODE_ON || mode == PN_FS_HELLO_MODE_ON_DELAY) ? 1 : 0;
}

bool varEquals(uint32_t varId, std::span<const uint8_t> value)
{
    // A zero-length compare still needs a valid pointer.
    static const char empty = 0;
    OXEL_BOOL_T match = OXEL_FALSE;
    const char* p = value.empty() ? &empty : reinterpret_cast<const char*>(value.data());
    if (OXEL_RES_ERR(oxel_cmCompare(PN_oxelCmVarGet(varId), p, static_cast<uint32_t>(value.size()), &match))) {
        return false;
    }
    return match == OXEL_TRUE;
}

// With mixed-case names accepted the stored name is lower case, and every
// spelling of it finds the device, as every spelling could set it.
bool nameEquals(const PN_INSTANCE_T* pPnio, std::span<const uint8_t> value)
{
    if (pPnio->pCfg->flgDcpAcceptMixcaseStation != OXEL_TRUE) {
        return varEquals(PN_OXEL_CM_VAR_STATION_NAME, value);
    }
    uint8_t name[PN_OXEL_CM_STATION_NAME_LEN];
    const uint32_t len = PN_oxelCmVarGetBytes(PN_OXEL_CM_VAR_STATION_NAME, name, sizeof(name));
    return len == value.size() && PN_utilEqualsNoCase(name, value.data(), len) == OXEL_TRUE;
}

bool matchAlias(PN_INSTANCE_T* pPnio, std::span<const uint8_t> alias)
{
    uint32_t peerIdx = 0;
    const uint8_t* pPort = nullptr;
    const uint8_t* pChassis = nullptr;
    uint32_t lenPort = 0;
    uint32_t lenChassis = 0;
    if (PN_lldpGetPeer(pPnio, 0, &peerIdx, &pPort, &lenPort, &pChassis, &lenChassis, nullptr) != IOD_OK ||
        pPort == nullptr) {
        return false;
    }
    // The instance keeps the alias for its answer; a longer one cannot be a station name.
    if (alias.size() > sizeof(pPnio->dcp.globStrAlias)) {
        return false;
    }
    const bool multiIf = (lenPort > 8 && pPort[8] == '.') || (lenPort > 14 && pPort[14] == '.');
    OXEL_WIRE_READER_T a(alias);
    bool match = false;
    if (multiIf) {
        match = bytesAre(a, pPort, lenPort) && a.left() == 0;
    } else if (pChassis != nullptr || lenChassis == 0) {
        // The whole alias must match: with a mere prefix, an alias naming
        // another station ("port-001.plc1x" against "plc1") would match.
        match = bytesAre(a, pPort, lenPort) && a.u8() == '.' && bytesAre(a, pChassis, lenChassis) && a.left() == 0;
    }
    if (match) {
        memcpy(pPnio->dcp.globStrAlias, alias.data(), alias.size());
        pPnio->dcp.globLenAlias = static_cast<uint32_t>(alias.size());
    }
    return match;
}

// A non-empty DeviceOptions filter matches when its entries are options of
// the device, in the device's table order.
bool matchOptions(const PN_INSTANCE_T* pPnio, OXEL_WIRE_READER_T v)
{
    if ((v.left() & 1u) != 0) {
        return false;
    }
    for (const PN_DCP_OPT_ID_T& o : mTblOpts) {
        if (v.left() == 0) {
            break;
        }
        if (optionOffered(pPnio, o) && v.peek8(0) == o.idOpt && v.peek8(1) == o.idSub) {
            v.skip(2);
        }
    }
    return v.left() == 0;
}

void ipGet(PN_INSTANCE_T* pPnio, uint32_t* pIp, uint32_t* pNm, uint32_t* pGw)
{
    *pIp = 0;
    *pNm = 0;
    *pGw = 0;
    if (OXEL_RES_ERR(PN_netIpGet(pPnio, pIp, pNm, pGw))) {
        *pIp = 0;
        *pNm = 0;
        *pGw = 0;
    }
}

IOD_STATUS_T cbRaise(PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* pCb)
{
    return pPnio->pdev.PNA_callback.load()(pPnio, id, pCb);
}

// I&M1-4 are cleared by the stack only when it serves them itself.
void imClear(PN_INSTANCE_T* pPnio)
{
    if (pPnio->pCfg->flgIm14Support == OXEL_TRUE && pPnio->pCfg->flgIm14Cb != OXEL_TRUE) {
        PN_pdClearIM(pPnio);
    }
}

} // namespace

IOD_STATUS_T PN_dcpEthUp(void)
{
    return OAL_ethMulticastAdd(OXEL_TRUE, macMC);
}

IOD_STATUS_T PN_dcpEthDown(void)
{
    return OAL_ethMulticastDel(macMC);
}

IOD_STATUS_T PN_dcpInit(PN_INSTANCE_T* pPnio)
{
    PN_INSTANCE_DCP_T* pDcp = &pPnio->dcp;
    const uint16_t idVendor = pPnio->pCfg->idVendor;
    const uint16_t idDevice = pPnio->pCfg->idDevice;
    OXEL_ASSERT(PN_oxelCmVarGet(PN_OXEL_CM_VAR_VENDOR_ID)->totalSize >= sizeof(uint16_t));
    OXEL_ASSERT(PN_oxelCmVarGet(PN_OXEL_CM_VAR_DEVICE_ID)->totalSize >= sizeof(uint16_t));
    PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_VENDOR_ID, &idVendor, sizeof(idVendor));
    PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_DEVICE_ID, &idDevice, sizeof(idDevice));
    oxel_logInfo("Vendor ID: 0x%04x", static_cast<unsigned>(idVendor));
    oxel_logInfo("Device ID: 0x%04x", static_cast<unsigned>(idDevice));

    if (pDcp->pBlockList == nullptr) {
        if (OXEL_RES_ERR(oxel_memCalloc(&pDcp->pBlockList, PN_DCP_OPT_CNT * sizeof(uint16_t)))) {
            oxel_logErr("failed to allocate blocklist");
            return IOD_ALLOC_ERR;
        }
    }
    OXEL_STATUS_T res = OXEL_OK;
    if (pDcp->dcpState.dcpmcr.pTmr == nullptr) {
        res = oxel_timerCreate(&pDcp->dcpState.dcpmcr.pTmr, OXEL_TIMER_LOW);
        if (OXEL_RES_ERR(res)) {
            oxel_logErr("configuring of DCP timer failed");
            return PN_statusOxelToIod(res);
        }
    }
    if (pDcp->mpTmrBlink == nullptr) {
        res = oxel_timerCreate(&pDcp->mpTmrBlink, OXEL_TIMER_LOW);
        if (OXEL_RES_OK(res)) {
            res = oxel_timerSetup(pDcp->mpTmrBlink, OXEL_TIMER_PERIODIC, PN_DCP_SIGNAL_FREQ, PN_dcpBlinkTimer, pPnio,
                                  OXEL_FALSE);
        }
        if (OXEL_RES_ERR(res)) {
            oxel_logErr("configuring of DCP timer failed");
            return PN_statusOxelToIod(res);
        }
    }
    char name[PN_DCP_LEN_SNAME];
    uint32_t lenName = 0;
    (void)PN_devGetDeviceName(pPnio, name, sizeof(name), &lenName);
    oxel_logInfo("name of station: '%.*s'", static_cast<int>(lenName), name);
    pDcp->dcpState.dcpmcr.state = DCPMCR_STATE_OPEN;
    pDcp->dcpInitFlag = OXEL_TRUE;
    return IOD_OK;
}

IOD_STATUS_T PN_dcpRecv(PN_INSTANCE_T* pPnio, const uint8_t* pSA, const uint8_t* pDA, const uint8_t* pData,
                        uint32_t dataLen)
{
    PN_INSTANCE_DCP_T* pDcp = &pPnio->dcp;
    if (pDcp->dcpInitFlag != OXEL_TRUE) {
        oxel_logErr("DCP module is not initialized");
        return IOD_DCP_INIT_ERR;
    }
    OXEL_WIRE_READER_T r(pData, dataLen);
    PN_DCP_HDR_T hdr{};
    if (!hdrRead(r, &hdr)) {
        return IOD_FRAME_ERR;
    }
    if (hdr.serviceType != DCP_SERVICE_TYPE_REQ) {
        oxel_logDbg("DCP.ServiceType is not default: 0x%x", static_cast<unsigned>(hdr.serviceType));
        return IOD_DCP_SERVTYPE_INVAL_ERR;
    }
    // The blocks end at DCPDataLength; Ethernet padding may follow it, but it
    // must not reach past what was received.
    const OXEL_WIRE_READER_T blocks = r.sub(hdr.lenData);
    if (!blocks.ok()) {
        return IOD_FRAME_ERR;
    }
    if (pDcp->flgBusy == OXEL_TRUE) {
        return IOD_DCP_IN_PROGRESS;
    }
    IOD_STATUS_T res = IOD_OK;
    pDcp->flgBusy = OXEL_TRUE;
    switch (hdr.serviceId) {
    case DCP_GET_REQ:
    case DCP_SET_REQ:
        res = PN_dcpUcrReq(pPnio, pSA, pDA, hdr, blocks);
        break;
    case DCP_IDENTIFY_REQ:
        res = PN_dcpMcrReq(pPnio, pSA, hdr, blocks);
        break;
    default:
        oxel_logDbg("Unknown DCP ServiceID: 0x%x", static_cast<unsigned>(hdr.serviceId));
        res = IOD_DCP_UNKNOWN_SERVICEID_ERR;
        break;
    }
    pDcp->flgBusy = OXEL_FALSE;
    return res;
}

IOD_STATUS_T PN_dcpFrameBegin(PN_DCP_FRAME_T* pFrame, OXEL_BUFFER_T** ppBuf, uint16_t idFrame, uint8_t serviceId,
                              uint8_t serviceType, uint32_t xid)
{
    const OXEL_STATUS_T res = oxel_queuePoolGetBuf(ppBuf, oxel_miEthMtuGet(), OXEL_ID_PNIO);
    if (OXEL_RES_ERR(res) || *ppBuf == nullptr) {
        *ppBuf = nullptr;
        return OXEL_RES_ERR(res) ? PN_statusOxelToIod(res) : IOD_ALLOC_ERR;
    }
    OXEL_BUFFER_T* pBuf = *ppBuf;
    // A pool buffer keeps the bytes of its last frame, and none of them may
    // reach the wire.
    memset(pBuf->ptrData, 0, pBuf->bufSize);
    pBuf->dataLen = 0;
    const uint32_t size = (pBuf->bufSize < DCP_FRAME_MAX) ? pBuf->bufSize : DCP_FRAME_MAX;
    pFrame->w = OXEL_WIRE_WRITER_T(pBuf->ptrData + PN_DCP_FRAME_ID_OFS,
                                   (size > PN_DCP_FRAME_ID_OFS) ? size - PN_DCP_FRAME_ID_OFS : 0);
    OXEL_WIRE_WRITER_T& w = pFrame->w;
    w.be16(idFrame);
    w.u8(serviceId);
    w.u8(serviceType);
    w.be32(xid);
    w.be16(0);
    pFrame->ofsLen = w.mark16();
    if (!w.ok()) {
        (void)oxel_queueReleaseBuf(ppBuf);
        *ppBuf = nullptr;
        return IOD_SIZE_OVERFLOW;
    }
    return IOD_OK;
}

void PN_dcpFrameEnd(PN_DCP_FRAME_T* pFrame, OXEL_BUFFER_T* pBuf)
{
    OXEL_WIRE_WRITER_T& w = pFrame->w;
    w.patch16(pFrame->ofsLen, static_cast<uint16_t>(w.pos() - pFrame->ofsLen - sizeof(uint16_t)));
    pBuf->dataLen = static_cast<uint16_t>(w.pos());
}

PN_DCP_BLOCK_ERR_T PN_dcpGetOption(PN_INSTANCE_T* pPnio, uint16_t optId, uint16_t* pInfo, OXEL_WIRE_WRITER_T& wVal)
{
    const uint8_t opt = static_cast<uint8_t>(optId >> 8);
    const uint8_t sub = static_cast<uint8_t>(optId);
    *pInfo = 0;
    switch (opt) {
    case PN_DCP_OPT_IP:
        if (sub == 1) {
            uint8_t mac[MAC_ADDR_LEN];
            if (!macRead(mac)) {
                oxel_logErr("Could not read MAC address");
                return PN_DCP_ERR_RESOURCE_ERR;
            }
            wVal.bytes(mac, sizeof(mac));
            return PN_DCP_OK;
        }
        if (sub == 2) {
            uint32_t ip = 0;
            uint32_t nm = 0;
            uint32_t gw = 0;
            ipGet(pPnio, &ip, &nm, &gw);
            wVal.be32(ip);
            wVal.be32(nm);
            wVal.be32(gw);
            *pInfo = (ip != 0) ? PN_DCP_OPT_IP_SET : 0;
            return PN_DCP_OK;
        }
        oxel_logDbg("unsupported DCP IP subopt: 0x%02x", static_cast<unsigned>(sub));
        return PN_DCP_ERR_SUB_UNSUPP;
    case PN_DCP_OPT_DEV:
        switch (sub) {
        case 1:
            textWrite(wVal, PN_OXEL_CM_VAR_VENDOR, PN_OXEL_CM_VENDOR_LEN);
            return PN_DCP_OK;
        case 2:
            textWrite(wVal, PN_OXEL_CM_VAR_STATION_NAME, PN_OXEL_CM_STATION_NAME_LEN);
            return PN_DCP_OK;
        case 3:
            wVal.be16(PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_VENDOR_ID));
            wVal.be16(PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_DEVICE_ID));
            return PN_DCP_OK;
        case 4:
            wVal.u8(0x01);
            wVal.u8(0x00);
            return PN_DCP_OK;
        case 5:
            optionsWrite(pPnio, wVal);
            return PN_DCP_OK;
        case 6:
            wVal.bytes(pPnio->dcp.globStrAlias, pPnio->dcp.globLenAlias);
            return PN_DCP_OK;
        default:
            oxel_logDbg("unsupported DCP dev prop subopt: 0x%02x", static_cast<unsigned>(sub));
            return PN_DCP_ERR_SUB_UNSUPP;
        }
    case PN_DCP_OPT_INIT:
        if (sub == 1) {
            wVal.be16(initiativeGet(pPnio));
            return PN_DCP_OK;
        }
        return PN_DCP_ERR_SUB_UNSUPP;
    default:
        oxel_logDbg("unhandled DCP option/suboption: 0x%04x", static_cast<unsigned>(optId));
        return PN_DCP_ERR_OPT_UNSUPP;
    }
}

uint32_t PN_dcpAddRespBlock(PN_INSTANCE_T* pPnio, uint16_t optId, OXEL_WIRE_WRITER_T& w)
{
    PN_DCP_BLOCK_ERR_T err = PN_DCP_OK;
    const uint32_t n = blockAdd(w, [&](OXEL_WIRE_WRITER_T& b) {
        b.be16(optId);
        const size_t ofsLen = b.mark16();
        const size_t ofsInfo = b.mark16();
        uint16_t info = 0;
        err = PN_dcpGetOption(pPnio, optId, &info, b);
        if (err != PN_DCP_OK) {
            b.fail();   // answered by a result block instead
            return;
        }
        const size_t lenVal = b.pos() - DCP_RSP_BLOCK_HDR_SIZE;
        if ((lenVal & 1u) != 0) {
            b.u8(0);
        }
        b.patch16(ofsLen, static_cast<uint16_t>(lenVal + 2));
        b.patch16(ofsInfo, info);
    });
    return (err == PN_DCP_OK) ? n : resultBlockAdd(w, optId, err);
}

void PN_dcpAddRespBlocks(PN_INSTANCE_T* pPnio, std::span<const uint16_t> ids, OXEL_WIRE_WRITER_T& w)
{
    for (const uint16_t optId : ids) {
        if (PN_dcpAddRespBlock(pPnio, optId, w) == 0) {
            break;
        }
    }
}

OXEL_BOOL_T PN_dcpMatchOption(PN_INSTANCE_T* pPnio, uint16_t optId, const uint8_t* pData, uint32_t len)
{
    OXEL_WIRE_READER_T v(pData, len);
    bool match = false;
    switch (optId) {
    case PN_DCP_OPT_MAC: {
        uint8_t mac[MAC_ADDR_LEN];
        if (!macRead(mac)) {
            oxel_logErr("Could not read MAC address");
            return OXEL_FALSE;
        }
        match = bytesAre(v, mac, sizeof(mac)) && v.left() == 0;
        break;
    }
    case PN_DCP_OPT_IP_PARAM: {
        uint32_t ip = 0;
        uint32_t nm = 0;
        uint32_t gw = 0;
        ipGet(pPnio, &ip, &nm, &gw);
        match = v.left() == 12 && v.be32() == ip && v.be32() == nm && v.be32() == gw;
        break;
    }
    case PN_DCP_OPT_VENDOR:
        match = varEquals(PN_OXEL_CM_VAR_VENDOR, v.rest());
        break;
    case PN_DCP_OPT_NAME:
        match = nameEquals(pPnio, v.rest());
        break;
    case PN_DCP_OPT_DEVICE_ID:
        match = v.left() == 4 && v.be16() == PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_VENDOR_ID) &&
                v.be16() == PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_DEVICE_ID);
        break;
    case PN_DCP_OPT_ROLE:
        match = v.left() == 2 && v.u8() == 0x01 && v.u8() == 0x00;
        break;
    case PN_DCP_OPT_OPTIONS:
        match = matchOptions(pPnio, v);
        break;
    case PN_DCP_OPT_ALIAS:
        match = matchAlias(pPnio, v.rest());
        break;
    case PN_DCP_OPT_INITIATIVE:
        match = v.left() == 2 && v.be16() == initiativeGet(pPnio);
        break;
    default: {
        // Logs why the option is unknown, as Get does; no value is written.
        OXEL_WIRE_WRITER_T none;
        uint16_t info = 0;
        (void)PN_dcpGetOption(pPnio, optId, &info, none);
        match = false;
        break;
    }
    }
    return match ? OXEL_TRUE : OXEL_FALSE;
}

IOD_STATUS_T PN_dcpMcrReq(PN_INSTANCE_T* pPnio, const uint8_t* pSA, const PN_DCP_HDR_T& hdr,
                          OXEL_WIRE_READER_T blocks)
{
    PN_DCP_MCR_T* pMcr = &pPnio->dcp.dcpState.dcpmcr;
    if (pMcr->state == DCPMCR_STATE_WRSP) {
        return IOD_DCP_IN_PROGRESS;
    }
    const IOD_STATUS_T res = PN_dcpIdentifyReq(pPnio, hdr, blocks);
    if (res != IOD_OK) {
        if (res != IOD_DCP_IDENT_OTHER_DEVICE_OK) {
            oxel_logDbg("Could not handle DCP identify request, error: 0x%x", static_cast<unsigned>(res));
        }
        return res;
    }
    memcpy(pMcr->ep.remoteMac, pSA, MAC_ADDR_LEN);
    pMcr->ep.vlanID = 0;

    // The answer waits a share of the requested delay picked by the MAC, so
    // that many devices do not answer one search at once.
    uint32_t factor = hdr.respDelay;
    if (factor == 0) {
        factor = 1;
    }
    if (factor > DCP_RESP_DELAY_MAX) {
        factor = DCP_RESP_DELAY_MAX;
    }
    uint32_t delay = 1;
    if (factor != 1) {
        uint8_t mac[MAC_ADDR_LEN] = {};
        (void)macRead(mac);
        delay = ((mac[4] * 256u + mac[5]) % factor) * 10u;
        if (delay == 0) {
            delay = 1;
        }
        if (delay > DCP_DELAY_MS_MAX) {
            delay = DCP_DELAY_MS_MAX;
        }
    }
    pMcr->state = DCPMCR_STATE_WRSP;
    const OXEL_STATUS_T resTmr = oxel_timerSetup(pMcr->pTmr, OXEL_TIMER_SINGLE, delay, PN_dcpMcrTimer, pPnio, OXEL_TRUE);
    if (OXEL_RES_ERR(resTmr)) {
        oxel_logErr("failed to start MCR timer");
        (void)oxel_queueReleaseBuf(&pMcr->pBuf);
        pMcr->pBuf = nullptr;
        pMcr->state = DCPMCR_STATE_OPEN;
        return IOD_DCP_RESP_TIMER_ERR;
    }
    return IOD_OK;
}

IOD_STATUS_T PN_dcpIdentifyReq(PN_INSTANCE_T* pPnio, const PN_DCP_HDR_T& hdr, OXEL_WIRE_READER_T blocks)
{
    PN_INSTANCE_DCP_T* pDcp = &pPnio->dcp;
    // An Identify carries at least one filter or the All selector.
    if (!blocksValid(blocks)) {
        return IOD_FRAME_ERR;
    }
    unsigned cntList = 0;
    DcpBlock blk{};
    while (blockNext(blocks, &blk) && blk.optId != PN_DCP_OPT_ALL) {
        if (PN_dcpMatchOption(pPnio, blk.optId, blk.value.data(), static_cast<uint32_t>(blk.value.size())) !=
            OXEL_TRUE) {
            return (blk.optId == PN_DCP_OPT_NAME) ? IOD_DCP_IDENT_OTHER_DEVICE_OK : IOD_DCP_PARAMETER_MISMATCH_ERR;
        }
        if (cntList < PN_DCP_OPT_CNT) {
            pDcp->pBlockList[cntList++] = blk.optId;
        }
    }

    // The matched options in request order, then the mandatory ones not matched.
    uint16_t ids[PN_DCP_OPT_CNT + std::size(dcpIdentBlockListMandatory)];
    const std::span<const uint16_t> matched(pDcp->pBlockList, cntList);
    std::copy(matched.begin(), matched.end(), ids);
    unsigned cnt = cntList;
    for (const uint16_t optId : dcpIdentBlockListMandatory) {
        if (std::find(matched.begin(), matched.end(), optId) == matched.end()) {
            ids[cnt++] = optId;
        }
    }
    PN_DCP_MCR_T* pMcr = &pDcp->dcpState.dcpmcr;
    PN_DCP_FRAME_T frame;
    const IOD_STATUS_T res =
        PN_dcpFrameBegin(&frame, &pMcr->pBuf, PN_FRAME_ID_DCP_IDENT_RES, hdr.serviceId, DCP_SERVICE_TYPE_RSP, hdr.xid);
    if (res != IOD_OK) {
        return res;
    }
    PN_dcpAddRespBlocks(pPnio, std::span<const uint16_t>(ids, cnt), frame.w);
    PN_dcpFrameEnd(&frame, pMcr->pBuf);
    return IOD_OK;
}

void PN_dcpMcrTimer(void* pArg)
{
    PN_INSTANCE_T* pPnio = static_cast<PN_INSTANCE_T*>(pArg);
    PN_DCP_MCR_T* pMcr = &pPnio->dcp.dcpState.dcpmcr;
    if (pMcr->state != DCPMCR_STATE_WRSP) {
        return;
    }
    if (pMcr->pBuf != nullptr) {
        (void)LM_submitART(pPnio, &pMcr->ep, &pMcr->pBuf);
    }
    pMcr->state = DCPMCR_STATE_OPEN;
    OXEL_ASSERT(NULL == pPnio->dcp.dcpState.dcpmcr.pBuf);
}

IOD_STATUS_T PN_dcpUcrReq(PN_INSTANCE_T* pPnio, const uint8_t* pSA, const uint8_t* pDA, const PN_DCP_HDR_T& hdr,
                          OXEL_WIRE_READER_T blocks)
{
    PN_DCP_UCR_T* pUcr = &pPnio->dcp.dcpState.dcpucr;
    const OXEL_TIMESTAMP_T now = oxel_timerTsGet();
    if (now <= pUcr->holdTimeout && memcmp(pSA, pUcr->sam, MAC_ADDR_LEN) != 0) {
        oxel_logDbg("DCP set dropped, SAM doesn't match");
        return IOD_FRAME_IGNORED;
    }
    if ((pDA[0] & 0x01u) != 0) {
        oxel_logDbg("DCP set dropped from multicast MAC");
        return IOD_FRAME_IGNORED;
    }
    IOD_STATUS_T res = IOD_OK;
    if (hdr.serviceId == DCP_GET_REQ) {
        res = PN_dcpGetReq(pPnio, hdr, blocks);
        if (res != IOD_OK) {
            oxel_logDbg("Could not handle DCP get request, error: 0x%x", static_cast<unsigned>(res));
        }
    } else {
        res = PN_dcpSetReq(pPnio, hdr, blocks);
        if (res != IOD_OK) {
            oxel_logDbg("Could not handle DCP set request, error: 0x%x", static_cast<unsigned>(res));
        }
    }
    if (res != IOD_OK) {
        if (pUcr->pBuf != nullptr) {
            (void)oxel_queueReleaseBuf(&pUcr->pBuf);
            pUcr->pBuf = nullptr;
        }
        return res;
    }
    pUcr->holdTimeout = oxel_timerTsGet() + CONFIG_DCP_HOLD_TIME;
    memcpy(pUcr->sam, pSA, MAC_ADDR_LEN);
    memcpy(pUcr->ep.remoteMac, pSA, MAC_ADDR_LEN);
    pUcr->ep.vlanID = 0;
    pUcr->sxid = hdr.xid;
    (void)LM_submitART(pPnio, &pUcr->ep, &pUcr->pBuf);
    OXEL_ASSERT(NULL == pPnio->dcp.dcpState.dcpucr.pBuf);

    if (pPnio->dcp.PN_dcpClearIp == OXEL_TRUE) {
        oxel_logInfo("clearing IP settings");
        (void)PN_netIpClear(pPnio);
        pPnio->dcp.PN_dcpClearIp = OXEL_FALSE;
    }
    return IOD_OK;
}

IOD_STATUS_T PN_dcpGetReq(PN_INSTANCE_T* pPnio, const PN_DCP_HDR_T& hdr, OXEL_WIRE_READER_T blocks)
{
    // A list of option ids; an odd byte at the end is not one.
    uint16_t ids[PN_DCP_OPT_CNT];
    unsigned cnt = 0;
    bool all = false;
    while (blocks.left() >= sizeof(uint16_t)) {
        const uint16_t optId = blocks.be16();
        if (optId == PN_DCP_OPT_ALL) {
            all = true;
            break;
        }
        if (cnt < PN_DCP_OPT_CNT) {
            ids[cnt++] = optId;
        }
    }
    const std::span<const uint16_t> list = all ? std::span<const uint16_t>(blockListAllSel)
                                               : std::span<const uint16_t>(ids, cnt);
    PN_DCP_UCR_T* pUcr = &pPnio->dcp.dcpState.dcpucr;
    PN_DCP_FRAME_T frame;
    const IOD_STATUS_T res =
        PN_dcpFrameBegin(&frame, &pUcr->pBuf, PN_FRAME_ID_DCP_GET_SET, hdr.serviceId, DCP_SERVICE_TYPE_RSP, hdr.xid);
    if (res != IOD_OK) {
        return res;
    }
    for (const uint16_t optId : list) {
        // Too large for what is left: the requester learns why.
        if (PN_dcpAddRespBlock(pPnio, optId, frame.w) == 0 &&
            resultBlockAdd(frame.w, optId, PN_DCP_ERR_RESOURCE_ERR) == 0) {
            break;
        }
    }
    PN_dcpFrameEnd(&frame, pUcr->pBuf);
    return IOD_OK;
}

IOD_STATUS_T PN_dcpSetReq(PN_INSTANCE_T* pPnio, const PN_DCP_HDR_T& hdr, OXEL_WIRE_READER_T blocks)
{
    if (!blocksValid(blocks)) {
        return IOD_FRAME_ERR;
    }
    PN_DCP_UCR_T* pUcr = &pPnio->dcp.dcpState.dcpucr;
    PN_DCP_FRAME_T frame;
    const IOD_STATUS_T res =
        PN_dcpFrameBegin(&frame, &pUcr->pBuf, PN_FRAME_ID_DCP_GET_SET, hdr.serviceId, DCP_SERVICE_TYPE_RSP, hdr.xid);
    if (res != IOD_OK) {
        return res;
    }
    DcpBlock blk{};
    // A block whose result could not be reported is not carried out.
    while (frame.w.left() >= DCP_RESULT_BLOCK_SIZE && blockNext(blocks, &blk)) {
        const PN_DCP_BLOCK_ERR_T err =
            PN_dcpSetOption(pPnio, blk.optId, blk.value.data(), static_cast<uint32_t>(blk.value.size()));
        (void)resultBlockAdd(frame.w, blk.optId, err);
    }
    PN_dcpFrameEnd(&frame, pUcr->pBuf);
    return IOD_OK;
}

PN_DCP_BLOCK_ERR_T PN_dcpSetOption(PN_INSTANCE_T* pPnio, uint16_t optId, const uint8_t* pData, uint32_t len)
{
    OXEL_WIRE_READER_T v(pData, len);
    const uint16_t blockQ = v.be16();
    if (!v.ok()) {
        oxel_logErr("data length %u smaller than %u bytes", static_cast<unsigned>(len), 2u);
        return PN_DCP_ERR_SUB_SET;
    }
    const uint8_t opt = static_cast<uint8_t>(optId >> 8);
    const uint8_t sub = static_cast<uint8_t>(optId);
    switch (opt) {
    case PN_DCP_OPT_IP:
        return PN_dcpSetOptIp(pPnio, sub, blockQ, v);
    case PN_DCP_OPT_DEV:
        return PN_dcpSetOptDev(pPnio, sub, blockQ, v);
    case PN_DCP_OPT_CTRL:
        return PN_dcpSetOptCtrl(pPnio, sub, blockQ);
    default:
        oxel_logDbg("unhandled DCP option/suboption: 0x%04x", static_cast<unsigned>(optId));
        return PN_DCP_ERR_OPT_UNSUPP;
    }
}

PN_DCP_BLOCK_ERR_T PN_dcpSetOptIp(PN_INSTANCE_T* pPnio, uint8_t subOpt, uint16_t blockQ, OXEL_WIRE_READER_T v)
{
    if (subOpt != 2) {
        oxel_logDbg("unsupported DCP IP subopt: 0x%02x", static_cast<unsigned>(subOpt));
        return PN_DCP_ERR_SUB_UNSUPP;
    }
    if (v.left() != 12) {
        return PN_DCP_ERR_SUB_SET;
    }
    if (PN_arCheckActive(pPnio) == OXEL_TRUE) {
        return PN_DCP_ERR_IN_OPER_SET_NOT_POS;
    }
    const uint32_t ip = v.be32();
    const uint32_t nm = v.be32();
    const uint32_t gw = v.be32();
    const OXEL_BOOL_T flgTemp = (blockQ == DCP_BLKQUAL_TEMPORARY) ? OXEL_TRUE : OXEL_FALSE;
    IOD_CALLBACK_T cb{};
    cb.data[0].u32 = ip;
    cb.data[1].u32 = nm;
    cb.data[2].u32 = gw;
    cb.data[3].boolVal = flgTemp;
    cb.data[4].boolVal = OXEL_TRUE;
    if (cbRaise(pPnio, IOD_CB_NET_IP_SET_VERIFY, &cb) >= IOD_OK_END_MARKER) {
        oxel_logErr("IP set denied by application");
        return PN_DCP_ERR_SUB_SET;
    }
    pPnio->dcp.idIpSrc = PN_DCP_IP_SRC_INT;
    const OXEL_STATUS_T res = oxel_netIpSet(ip, nm, gw, flgTemp);
    // A refused change raises no set callback: the next change must not be
    // taken for the stack's own.
    pPnio->dcp.idIpSrc = PN_DCP_IP_SRC_EXT;
    if (OXEL_RES_ERR(res)) {
        return PN_DCP_ERR_SUB_SET;
    }
    // The blocks of a Set take effect in their order: an address set after
    // a reset of the same request is the one answered, and stays.
    pPnio->dcp.PN_dcpClearIp = OXEL_FALSE;
    return PN_DCP_OK;
}

PN_DCP_BLOCK_ERR_T PN_dcpSetOptDev(PN_INSTANCE_T* pPnio, uint8_t subOpt, uint16_t blockQ, OXEL_WIRE_READER_T v)
{
    if (subOpt != 2) {
        oxel_logDbg("unsupported DCP dev prop subopt: 0x%02x", static_cast<unsigned>(subOpt));
        return PN_DCP_ERR_SUB_UNSUPP;
    }
    const OXEL_BOOL_T perm = (blockQ == DCP_BLKQUAL_PERMANENT) ? OXEL_TRUE : OXEL_FALSE;
    const std::span<const uint8_t> name = v.rest();
    const IOD_STATUS_T res = PN_devSetDeviceName(pPnio, reinterpret_cast<const char*>(name.data()),
                                                 static_cast<uint32_t>(name.size()), perm, OXEL_TRUE);
    return (res == IOD_OK) ? PN_DCP_OK : PN_DCP_ERR_SUB_SET;
}

PN_DCP_BLOCK_ERR_T PN_dcpSetOptCtrl(PN_INSTANCE_T* pPnio, uint8_t subOpt, uint16_t blockQ)
{
    switch (subOpt) {
    case PN_DCP_OPT_CTRL_START:
    case PN_DCP_OPT_CTRL_STOP:
        return PN_DCP_OK;
    case PN_DCP_OPT_CTRL_SIGNAL:
        (void)PN_dcpBlink(pPnio);
        return PN_DCP_OK;
    case PN_DCP_OPT_CTRL_FR:
        if (pPnio->pCfg->flgDcpFactoryResetDisable == OXEL_TRUE) {
            oxel_logDbg("factory reset is disabled by config");
            return PN_DCP_ERR_SUB_UNSUPP;
        }
        return PN_dcpSetFactoryReset(pPnio);
    case PN_DCP_OPT_CTRL_RTF:
        return PN_dcpSetResetToFactory(pPnio, blockQ);
    default:
        oxel_logDbg("unsupported DCP control subopt: 0x%02x", static_cast<unsigned>(subOpt));
        return PN_DCP_ERR_SUB_UNSUPP;
    }
}

PN_DCP_BLOCK_ERR_T PN_dcpSetFactoryReset(PN_INSTANCE_T* pPnio)
{
    oxel_logInfo("factory reset: ip settings, station name, I&M data");
    const IOD_STATUS_T resCb = cbRaise(pPnio, IOD_CB_FACTORY_RESET, nullptr);
    if (resCb == IOD_OK_APPL_HANDLED) {
        return PN_DCP_OK;
    }
    if (resCb >= IOD_OK_END_MARKER) {
        return PN_DCP_ERR_SUB_UNSUPP;
    }
    (void)PN_snmpReset();
    (void)PN_devSetDeviceName(pPnio, "", 0, OXEL_TRUE, OXEL_TRUE);
    AR_deleteAll(pPnio, ERR_CODE2_DCP_RESET_TO_FACTORY_SETTINGS);
    imClear(pPnio);
    pPnio->dcp.PN_dcpClearIp = OXEL_TRUE;
    (void)PN_recPDPortDataReset(pPnio);
    (void)oxel_cmSave();
    return PN_DCP_OK;
}

PN_DCP_BLOCK_ERR_T PN_dcpSetResetToFactory(PN_INSTANCE_T* pPnio, uint16_t blockQ)
{
    const uint16_t mode = static_cast<uint16_t>(blockQ >> 1);
    oxel_logInfo("reset to factory: %u", static_cast<unsigned>(mode));
    IOD_CALLBACK_T cb{};
    cb.data[0].u16 = mode;
    const IOD_STATUS_T resCb = cbRaise(pPnio, IOD_CB_RESET_TO_FACTORY, &cb);
    if (resCb == IOD_OK_APPL_HANDLED) {
        return PN_DCP_OK;
    }
    if (resCb != IOD_OK) {
        return PN_DCP_ERR_SUB_UNSUPP;
    }
    bool im = false;
    bool comm = false;
    switch (mode) {
    case PN_DCP_RTF_RESET_APPL:
        im = true;
        break;
    case PN_DCP_RTF_RESET_COMM:
        comm = true;
        break;
    case PN_DCP_RTF_RESET_ALL:
        im = true;
        comm = true;
        break;
    default:
        return PN_DCP_ERR_SUB_UNSUPP;
    }
    if (comm) {
        AR_deleteAll(pPnio, ERR_CODE2_DCP_RESET_TO_FACTORY_SETTINGS);
        (void)PN_devSetDeviceName(pPnio, "", 0, OXEL_TRUE, OXEL_TRUE);
        pPnio->dcp.PN_dcpClearIp = OXEL_TRUE;
    }
    if (im) {
        imClear(pPnio);
    }
    if (comm) {
        (void)PN_recPDPortDataReset(pPnio);
    }
    (void)PN_snmpReset();
    (void)oxel_cmSave();
    return PN_DCP_OK;
}
