#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <cstring>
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

uint16_t be16(const uint8_t* p)
{
    return OXEL_get_be16_ua(p);
}

uint32_t be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void putBe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint16_t round2(uint32_t len)
{
    return static_cast<uint16_t>(len + (len & 1u));
}

// The blocks of a request must all lie within DCPDataLength: a header or
// value that runs past it makes the whole request invalid. A missing pad
// byte after the last block is accepted.
bool blocksValid(const uint8_t* pBlocks, uint32_t len)
{
    uint32_t ofs = 0;
    while (ofs < len) {
        if (len - ofs < DCP_BLOCK_HDR_SIZE) {
            return false;
        }
        const uint32_t lenBlock = be16(pBlocks + ofs + 2);
        if (lenBlock > len - ofs - DCP_BLOCK_HDR_SIZE) {
            return false;
        }
        const uint32_t step = DCP_BLOCK_HDR_SIZE + round2(lenBlock);
        if (step >= len - ofs) {
            return true;
        }
        ofs += step;
    }
    return true;
}

// Room for blocks in a response buffer.
uint32_t blockRoom(const OXEL_BUFFER_T* pBuf)
{
    const uint32_t size = (pBuf->bufSize < DCP_FRAME_MAX) ? pBuf->bufSize : DCP_FRAME_MAX;
    return (size > PN_DCP_BLOCK_OFS) ? size - PN_DCP_BLOCK_OFS : 0;
}

uint32_t writeResultBlock(uint8_t* p, uint32_t lenMax, uint16_t optId, uint8_t err)
{
    if (lenMax < DCP_RESULT_BLOCK_SIZE) {
        return 0;
    }
    p[0] = PN_DCP_OPT_CTRL;
    p[1] = PN_DCP_OPT_CTRL_RESPONSE;
    OXEL_set_be16_ua(p + 2, 3);
    OXEL_set_be16_ua(p + 4, optId);
    p[6] = err;
    p[7] = 0;
    return DCP_RESULT_BLOCK_SIZE;
}

// A fresh response buffer, cleared: a pool buffer keeps the bytes of its last
// frame, and none of them may reach the wire.
IOD_STATUS_T respBufGet(OXEL_BUFFER_T** ppBuf, uint16_t idFrame)
{
    const OXEL_STATUS_T res = oxel_queuePoolGetBuf(ppBuf, oxel_miEthMtuGet(), OXEL_ID_PNIO);
    if (OXEL_RES_ERR(res) || *ppBuf == nullptr) {
        *ppBuf = nullptr;
        return OXEL_RES_ERR(res) ? PN_statusOxelToIod(res) : IOD_ALLOC_ERR;
    }
    OXEL_BUFFER_T* pBuf = *ppBuf;
    memset(pBuf->ptrData, 0, pBuf->bufSize);
    OXEL_set_be16_ua(pBuf->ptrData + PN_DCP_FRAME_ID_OFS, idFrame);
    pBuf->dataLen = 0;
    return IOD_OK;
}

// DCP header of a response in front of lenBlocks bytes of blocks.
void respHdrWrite(OXEL_BUFFER_T* pBuf, uint8_t serviceId, uint32_t xid, uint32_t lenBlocks)
{
    uint8_t* p = pBuf->ptrData + PN_DCP_HDR_OFS;
    p[0] = serviceId;
    p[1] = DCP_SERVICE_TYPE_RSP;
    putBe32(p + 2, xid);
    OXEL_set_be16_ua(p + 6, 0);
    OXEL_set_be16_ua(p + 8, static_cast<uint16_t>(lenBlocks));
    pBuf->dataLen = static_cast<uint16_t>(lenBlocks + 2 + DCP_HDR_SIZE);
}

bool macRead(uint8_t* pMac)
{
    return OAL_getMacAddr(OXEL_ETH_PORT_HOST, pMac) == IOD_OK;
}

// The DeviceOptions list: every table entry, without factory reset when it is disabled.
uint32_t optionsWrite(const PN_INSTANCE_T* pPnio, uint8_t* pVal)
{
    uint32_t len = 0;
    for (const PN_DCP_OPT_ID_T& o : mTblOpts) {
        if (pPnio->pCfg->flgDcpFactoryResetDisable == OXEL_TRUE && PN_DCP_OPT(o.idOpt, o.idSub) == PN_DCP_OPT_FACTORY_RESET) {
            continue;
        }
        pVal[len++] = o.idOpt;
        pVal[len++] = o.idSub;
    }
    return len;
}

uint16_t initiativeGet(const PN_INSTANCE_T* pPnio)
{
    const uint32_t mode = pPnio->fsu.helloMode;
    return (mode == PN_FS_HELLO_MODE_ON || mode == PN_FS_HELLO_MODE_ON_DELAY) ? 1 : 0;
}

bool varEquals(uint32_t varId, const uint8_t* pData, uint32_t len)
{
    // A zero-length compare still needs a valid pointer.
    static const char empty = 0;
    OXEL_BOOL_T match = OXEL_FALSE;
    const char* p = (len == 0) ? &empty : reinterpret_cast<const char*>(pData);
    if (OXEL_RES_ERR(oxel_cmCompare(PN_oxelCmVarGet(varId), p, len, &match))) {
        return false;
    }
    return match == OXEL_TRUE;
}

bool matchAlias(PN_INSTANCE_T* pPnio, const uint8_t* pData, uint32_t len)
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
    if (len > sizeof(pPnio->dcp.globStrAlias)) {
        return false;
    }
    const bool multiIf = (lenPort > 8 && pPort[8] == '.') || (lenPort > 14 && pPort[14] == '.');
    bool match = false;
    if (multiIf) {
        match = (len == lenPort && memcmp(pData, pPort, len) == 0);
    } else if (pChassis != nullptr || lenChassis == 0) {
        // The whole alias must match: with a mere prefix, an alias naming
        // another station ("port-001.plc1x" against "plc1") would match.
        const uint64_t need = static_cast<uint64_t>(lenPort) + lenChassis + 1;
        match = (len == need && memcmp(pData, pPort, lenPort) == 0 && pData[lenPort] == '.' &&
                 (lenChassis == 0 || memcmp(pData + lenPort + 1, pChassis, lenChassis) == 0));
    }
    if (match) {
        memcpy(pPnio->dcp.globStrAlias, pData, len);
        pPnio->dcp.globLenAlias = len;
    }
    return match;
}

// A non-empty DeviceOptions filter matches when its entries are options of
// the device, in the device's table order.
bool matchOptions(const PN_INSTANCE_T* pPnio, const uint8_t* pData, uint32_t len)
{
    if (len == 0) {
        return true;
    }
    if ((len & 1u) != 0) {
        return false;
    }
    uint8_t opts[2 * PN_DCP_OPT_CNT];
    const uint32_t lenOpts = optionsWrite(pPnio, opts);
    uint32_t ofs = 0;
    for (uint32_t i = 0; i < lenOpts && ofs < len; i += 2) {
        if (pData[ofs] == opts[i] && pData[ofs + 1] == opts[i + 1]) {
            ofs += 2;
        }
    }
    return ofs == len;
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
    if (pData == nullptr || dataLen < DCP_HDR_SIZE) {
        return IOD_FRAME_ERR;
    }
    if (pData[1] != DCP_SERVICE_TYPE_REQ) {
        oxel_logDbg("DCP.ServiceType is not default: 0x%x", static_cast<unsigned>(pData[1]));
        return IOD_DCP_SERVTYPE_INVAL_ERR;
    }
    // The blocks end at DCPDataLength; Ethernet padding may follow it, but it
    // must not reach past what was received.
    const uint32_t lenDcp = be16(pData + 8);
    if (lenDcp > dataLen - DCP_HDR_SIZE) {
        return IOD_FRAME_ERR;
    }
    if (pDcp->flgBusy == OXEL_TRUE) {
        return IOD_DCP_IN_PROGRESS;
    }
    IOD_STATUS_T res = IOD_OK;
    pDcp->flgBusy = OXEL_TRUE;
    switch (pData[0]) {
    case DCP_GET_REQ:
    case DCP_SET_REQ:
        res = PN_dcpUcrReq(pPnio, pData[0], pSA, pDA, pData, lenDcp);
        break;
    case DCP_IDENTIFY_REQ:
        res = PN_dcpMcrReq(pPnio, pSA, pData, lenDcp);
        break;
    default:
        oxel_logDbg("Unknown DCP ServiceID: 0x%x", static_cast<unsigned>(pData[0]));
        res = IOD_DCP_UNKNOWN_SERVICEID_ERR;
        break;
    }
    pDcp->flgBusy = OXEL_FALSE;
    return res;
}

PN_DCP_BLOCK_ERR_T PN_dcpGetOption(PN_INSTANCE_T* pPnio, uint16_t optId, uint16_t* pInfo, uint8_t* pVal,
                                   uint32_t sizeVal, uint32_t* pLenVal)
{
    const uint8_t opt = static_cast<uint8_t>(optId >> 8);
    const uint8_t sub = static_cast<uint8_t>(optId);
    *pInfo = 0;
    *pLenVal = 0;
    if (sizeVal < DCP_VALUE_MAX) {
        return PN_DCP_ERR_RESOURCE_ERR;
    }
    switch (opt) {
    case PN_DCP_OPT_IP:
        if (sub == 1) {
            if (!macRead(pVal)) {
                oxel_logErr("Could not read MAC address");
                return PN_DCP_ERR_RESOURCE_ERR;
            }
            *pLenVal = MAC_ADDR_LEN;
            return PN_DCP_OK;
        }
        if (sub == 2) {
            uint32_t ip = 0;
            uint32_t nm = 0;
            uint32_t gw = 0;
            ipGet(pPnio, &ip, &nm, &gw);
            putBe32(pVal, ip);
            putBe32(pVal + 4, nm);
            putBe32(pVal + 8, gw);
            *pInfo = (ip != 0) ? PN_DCP_OPT_IP_SET : 0;
            *pLenVal = 12;
            return PN_DCP_OK;
        }
        oxel_logDbg("unsupported DCP IP subopt: 0x%02x", static_cast<unsigned>(sub));
        return PN_DCP_ERR_SUB_UNSUPP;
    case PN_DCP_OPT_DEV:
        switch (sub) {
        case 1:
            *pLenVal = PN_oxelCmVarGetBytes(PN_OXEL_CM_VAR_VENDOR, pVal, PN_OXEL_CM_VENDOR_LEN);
            return PN_DCP_OK;
        case 2:
            *pLenVal = PN_oxelCmVarGetBytes(PN_OXEL_CM_VAR_STATION_NAME, pVal, PN_OXEL_CM_STATION_NAME_LEN);
            return PN_DCP_OK;
        case 3:
            OXEL_set_be16_ua(pVal, PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_VENDOR_ID));
            OXEL_set_be16_ua(pVal + 2, PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_DEVICE_ID));
            *pLenVal = 4;
            return PN_DCP_OK;
        case 4:
            pVal[0] = 0x01;
            pVal[1] = 0x00;
            *pLenVal = 2;
            return PN_DCP_OK;
        case 5:
            *pLenVal = optionsWrite(pPnio, pVal);
            return PN_DCP_OK;
        case 6:
            memcpy(pVal, pPnio->dcp.globStrAlias, pPnio->dcp.globLenAlias);
            *pLenVal = pPnio->dcp.globLenAlias;
            return PN_DCP_OK;
        default:
            oxel_logDbg("unsupported DCP dev prop subopt: 0x%02x", static_cast<unsigned>(sub));
            return PN_DCP_ERR_SUB_UNSUPP;
        }
    case PN_DCP_OPT_INIT:
        if (sub == 1) {
            OXEL_set_be16_ua(pVal, initiativeGet(pPnio));
            *pLenVal = 2;
            return PN_DCP_OK;
        }
        return PN_DCP_ERR_SUB_UNSUPP;
    default:
        oxel_logDbg("unhandled DCP option/suboption: 0x%04x", static_cast<unsigned>(optId));
        return PN_DCP_ERR_OPT_UNSUPP;
    }
}

uint32_t PN_dcpAddRespBlock(PN_INSTANCE_T* pPnio, uint16_t optId, uint8_t* pBlock, uint32_t lenMax)
{
    uint8_t val[DCP_VALUE_MAX];
    uint16_t info = 0;
    uint32_t lenVal = 0;
    const PN_DCP_BLOCK_ERR_T err = PN_dcpGetOption(pPnio, optId, &info, val, sizeof(val), &lenVal);
    if (err != PN_DCP_OK) {
        return writeResultBlock(pBlock, lenMax, optId, err);
    }
    const uint32_t lenBlock = DCP_RSP_BLOCK_HDR_SIZE + round2(lenVal);
    if (lenBlock > lenMax) {
        return 0;
    }
    OXEL_set_be16_ua(pBlock, optId);
    OXEL_set_be16_ua(pBlock + 2, static_cast<uint16_t>(lenVal + 2));
    OXEL_set_be16_ua(pBlock + 4, info);
    memcpy(pBlock + DCP_RSP_BLOCK_HDR_SIZE, val, lenVal);
    if ((lenVal & 1u) != 0) {
        pBlock[DCP_RSP_BLOCK_HDR_SIZE + lenVal] = 0;
    }
    return lenBlock;
}

OXEL_BOOL_T PN_dcpMatchOption(PN_INSTANCE_T* pPnio, uint16_t optId, const uint8_t* pData, uint32_t len)
{
    bool match = false;
    switch (optId) {
    case PN_DCP_OPT_MAC: {
        uint8_t mac[MAC_ADDR_LEN];
        if (!macRead(mac)) {
            oxel_logErr("Could not read MAC address");
            return OXEL_FALSE;
        }
        match = (len == MAC_ADDR_LEN && memcmp(pData, mac, MAC_ADDR_LEN) == 0);
        break;
    }
    case PN_DCP_OPT_IP_PARAM: {
        uint32_t ip = 0;
        uint32_t nm = 0;
        uint32_t gw = 0;
        ipGet(pPnio, &ip, &nm, &gw);
        match = (len == 12 && be32(pData) == ip && be32(pData + 4) == nm && be32(pData + 8) == gw);
        break;
    }
    case PN_DCP_OPT_VENDOR:
        match = varEquals(PN_OXEL_CM_VAR_VENDOR, pData, len);
        break;
    case PN_DCP_OPT_NAME:
        match = varEquals(PN_OXEL_CM_VAR_STATION_NAME, pData, len);
        break;
    case PN_DCP_OPT_DEVICE_ID:
        match = (len == 4 && be16(pData) == PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_VENDOR_ID) &&
                 be16(pData + 2) == PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_DEVICE_ID));
        break;
    case PN_DCP_OPT_ROLE:
        match = (len == 2 && pData[0] == 0x01 && pData[1] == 0x00);
        break;
    case PN_DCP_OPT_OPTIONS:
        match = matchOptions(pPnio, pData, len);
        break;
    case PN_DCP_OPT_ALIAS:
        match = matchAlias(pPnio, pData, len);
        break;
    case PN_DCP_OPT_INITIATIVE:
        match = (len == 2 && be16(pData) == initiativeGet(pPnio));
        break;
    default: {
        // Logs why the option is unknown, as Get does.
        uint8_t val[DCP_VALUE_MAX];
        uint16_t info = 0;
        uint32_t lenVal = 0;
        (void)PN_dcpGetOption(pPnio, optId, &info, val, sizeof(val), &lenVal);
        match = false;
        break;
    }
    }
    return match ? OXEL_TRUE : OXEL_FALSE;
}

IOD_STATUS_T PN_dcpMcrReq(PN_INSTANCE_T* pPnio, const uint8_t* pSA, const uint8_t* pData, uint32_t lenDcp)
{
    PN_DCP_MCR_T* pMcr = &pPnio->dcp.dcpState.dcpmcr;
    if (pMcr->state == DCPMCR_STATE_WRSP) {
        return IOD_DCP_IN_PROGRESS;
    }
    const IOD_STATUS_T res = PN_dcpIdentifyReq(pPnio, pData, lenDcp);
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
    uint32_t factor = be16(pData + 6);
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

IOD_STATUS_T PN_dcpIdentifyReq(PN_INSTANCE_T* pPnio, const uint8_t* pData, uint32_t lenDcp)
{
    PN_INSTANCE_DCP_T* pDcp = &pPnio->dcp;
    const uint8_t* pBlocks = pData + DCP_HDR_SIZE;
    // An Identify carries at least one filter or the All selector.
    if (lenDcp < DCP_BLOCK_HDR_SIZE || !blocksValid(pBlocks, lenDcp)) {
        return IOD_FRAME_ERR;
    }
    unsigned cntList = 0;
    uint32_t ofs = 0;
    for (;;) {
        const uint16_t optId = be16(pBlocks + ofs);
        const uint32_t lenBlock = be16(pBlocks + ofs + 2);
        if (optId == PN_DCP_OPT_ALL) {
            break;
        }
        if (PN_dcpMatchOption(pPnio, optId, pBlocks + ofs + DCP_BLOCK_HDR_SIZE, lenBlock) != OXEL_TRUE) {
            return (optId == PN_DCP_OPT_NAME) ? IOD_DCP_IDENT_OTHER_DEVICE_OK : IOD_DCP_PARAMETER_MISMATCH_ERR;
        }
        if (cntList < PN_DCP_OPT_CNT) {
            pDcp->pBlockList[cntList++] = optId;
        }
        const uint32_t step = DCP_BLOCK_HDR_SIZE + round2(lenBlock);
        if (lenDcp - ofs <= step) {
            break;
        }
        ofs += step;
    }

    PN_DCP_MCR_T* pMcr = &pDcp->dcpState.dcpmcr;
    const IOD_STATUS_T resBuf = respBufGet(&pMcr->pBuf, PN_FRAME_ID_DCP_IDENT_RES);
    if (resBuf != IOD_OK) {
        return resBuf;
    }
    uint8_t* pOut = pMcr->pBuf->ptrData + PN_DCP_BLOCK_OFS;
    const uint32_t room = blockRoom(pMcr->pBuf);
    uint32_t len = 0;
    bool full = false;
    auto add = [&](uint16_t optId) {
        if (full) {
            return;
        }
        const uint32_t n = PN_dcpAddRespBlock(pPnio, optId, pOut + len, room - len);
        if (n == 0) {
            full = true;
            return;
        }
        len += n;
    };
    for (unsigned i = 0; i < cntList; i++) {
        add(pDcp->pBlockList[i]);
    }
    for (const uint16_t optId : dcpIdentBlockListMandatory) {
        bool recorded = false;
        for (unsigned i = 0; i < cntList; i++) {
            recorded = recorded || (pDcp->pBlockList[i] == optId);
        }
        if (!recorded) {
            add(optId);
        }
    }
    respHdrWrite(pMcr->pBuf, pData[0], be32(pData + 2), len);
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

IOD_STATUS_T PN_dcpUcrReq(PN_INSTANCE_T* pPnio, uint8_t serviceId, const uint8_t* pSA, const uint8_t* pDA,
                          const uint8_t* pData, uint32_t lenDcp)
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
    const uint8_t* pBlocks = pData + DCP_HDR_SIZE;
    IOD_STATUS_T res = IOD_OK;
    if (serviceId == DCP_GET_REQ) {
        res = PN_dcpGetReq(pPnio, pBlocks, lenDcp);
        if (res != IOD_OK) {
            oxel_logDbg("Could not handle DCP get request, error: 0x%x", static_cast<unsigned>(res));
        }
    } else {
        res = PN_dcpSetReq(pPnio, pBlocks, lenDcp);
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
    pUcr->sxid = be32(pData + 2);
    respHdrWrite(pUcr->pBuf, serviceId, pUcr->sxid, pUcr->pBuf->dataLen);
    (void)LM_submitART(pPnio, &pUcr->ep, &pUcr->pBuf);
    OXEL_ASSERT(NULL == pPnio->dcp.dcpState.dcpucr.pBuf);

    if (pPnio->dcp.PN_dcpClearIp == OXEL_TRUE) {
        oxel_logInfo("clearing IP settings");
        (void)PN_netIpClear(pPnio);
        pPnio->dcp.PN_dcpClearIp = OXEL_FALSE;
    }
    return IOD_OK;
}

// On success dcpucr.pBuf holds the blocks and its data length their count.
IOD_STATUS_T PN_dcpGetReq(PN_INSTANCE_T* pPnio, const uint8_t* pBlock, uint32_t dataLen)
{
    uint16_t ids[PN_DCP_OPT_CNT];
    unsigned cnt = 0;
    bool all = false;
    for (uint32_t ofs = 0; dataLen - ofs >= 2; ofs += 2) {
        const uint16_t optId = be16(pBlock + ofs);
        if (optId == PN_DCP_OPT_ALL) {
            all = true;
            break;
        }
        if (cnt < PN_DCP_OPT_CNT) {
            ids[cnt++] = optId;
        }
    }
    if (all) {
        cnt = 0;
        for (const uint16_t optId : blockListAllSel) {
            ids[cnt++] = optId;
        }
    }
    PN_DCP_UCR_T* pUcr = &pPnio->dcp.dcpState.dcpucr;
    const IOD_STATUS_T res = respBufGet(&pUcr->pBuf, PN_FRAME_ID_DCP_GET_SET);
    if (res != IOD_OK) {
        return res;
    }
    uint8_t* pOut = pUcr->pBuf->ptrData + PN_DCP_BLOCK_OFS;
    const uint32_t room = blockRoom(pUcr->pBuf);
    uint32_t len = 0;
    for (unsigned i = 0; i < cnt; i++) {
        uint32_t n = PN_dcpAddRespBlock(pPnio, ids[i], pOut + len, room - len);
        if (n == 0) {
            // Too large for what is left: the requester learns why.
            n = writeResultBlock(pOut + len, room - len, ids[i], PN_DCP_ERR_RESOURCE_ERR);
        }
        if (n == 0) {
            break;
        }
        len += n;
    }
    pUcr->pBuf->dataLen = static_cast<uint16_t>(len);
    return IOD_OK;
}

IOD_STATUS_T PN_dcpSetReq(PN_INSTANCE_T* pPnio, const uint8_t* pBlock, uint32_t dataLen)
{
    if (dataLen < DCP_BLOCK_HDR_SIZE || !blocksValid(pBlock, dataLen)) {
        return IOD_FRAME_ERR;
    }
    PN_DCP_UCR_T* pUcr = &pPnio->dcp.dcpState.dcpucr;
    const IOD_STATUS_T res = respBufGet(&pUcr->pBuf, PN_FRAME_ID_DCP_GET_SET);
    if (res != IOD_OK) {
        return res;
    }
    uint8_t* pOut = pUcr->pBuf->ptrData + PN_DCP_BLOCK_OFS;
    const uint32_t room = blockRoom(pUcr->pBuf);
    uint32_t len = 0;
    uint32_t ofs = 0;
    for (;;) {
        // A block whose result could not be reported is not carried out.
        if (room - len < DCP_RESULT_BLOCK_SIZE) {
            break;
        }
        const uint16_t optId = be16(pBlock + ofs);
        const uint32_t lenBlock = be16(pBlock + ofs + 2);
        const PN_DCP_BLOCK_ERR_T err = PN_dcpSetOption(pPnio, optId, pBlock + ofs + DCP_BLOCK_HDR_SIZE, lenBlock);
        len += writeResultBlock(pOut + len, room - len, optId, err);
        const uint32_t step = DCP_BLOCK_HDR_SIZE + round2(lenBlock);
        if (dataLen - ofs <= step) {
            break;
        }
        ofs += step;
    }
    pUcr->pBuf->dataLen = static_cast<uint16_t>(len);
    return IOD_OK;
}

PN_DCP_BLOCK_ERR_T PN_dcpSetOption(PN_INSTANCE_T* pPnio, uint16_t optId, const uint8_t* pData, uint32_t len)
{
    if (len < 2) {
        oxel_logErr("data length %u smaller than %u bytes", static_cast<unsigned>(len), 2u);
        return PN_DCP_ERR_SUB_SET;
    }
    const uint16_t blockQ = be16(pData);
    const uint8_t opt = static_cast<uint8_t>(optId >> 8);
    const uint8_t sub = static_cast<uint8_t>(optId);
    switch (opt) {
    case PN_DCP_OPT_IP:
        return PN_dcpSetOptIp(pPnio, sub, blockQ, pData + 2, len - 2);
    case PN_DCP_OPT_DEV:
        return PN_dcpSetOptDev(pPnio, sub, blockQ, pData + 2, len - 2);
    case PN_DCP_OPT_CTRL:
        return PN_dcpSetOptCtrl(pPnio, sub, blockQ);
    default:
        oxel_logDbg("unhandled DCP option/suboption: 0x%04x", static_cast<unsigned>(optId));
        return PN_DCP_ERR_OPT_UNSUPP;
    }
}

PN_DCP_BLOCK_ERR_T PN_dcpSetOptIp(PN_INSTANCE_T* pPnio, uint8_t subOpt, uint16_t blockQ, const uint8_t* pData,
                                  uint32_t len)
{
    if (subOpt != 2) {
        oxel_logDbg("unsupported DCP IP subopt: 0x%02x", static_cast<unsigned>(subOpt));
        return PN_DCP_ERR_SUB_UNSUPP;
    }
    if (len != 12) {
        return PN_DCP_ERR_SUB_SET;
    }
    if (PN_arCheckActive(pPnio) == OXEL_TRUE) {
        return PN_DCP_ERR_IN_OPER_SET_NOT_POS;
    }
    const uint32_t ip = be32(pData);
    const uint32_t nm = be32(pData + 4);
    const uint32_t gw = be32(pData + 8);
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
    return OXEL_RES_ERR(res) ? PN_DCP_ERR_SUB_SET : PN_DCP_OK;
}

PN_DCP_BLOCK_ERR_T PN_dcpSetOptDev(PN_INSTANCE_T* pPnio, uint8_t subOpt, uint16_t blockQ, const uint8_t* pData,
                                   uint32_t len)
{
    if (subOpt != 2) {
        oxel_logDbg("unsupported DCP dev prop subopt: 0x%02x", static_cast<unsigned>(subOpt));
        return PN_DCP_ERR_SUB_UNSUPP;
    }
    const OXEL_BOOL_T perm = (blockQ == DCP_BLKQUAL_PERMANENT) ? OXEL_TRUE : OXEL_FALSE;
    const IOD_STATUS_T res =
        PN_devSetDeviceName(pPnio, reinterpret_cast<const char*>(pData), len, perm, OXEL_TRUE);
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
