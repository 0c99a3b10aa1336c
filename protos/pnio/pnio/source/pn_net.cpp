#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_net.h"
#include "pn_pnio.h"
#include "pn_oxel.h"
#include "pn_dcp.h"
#include "pn_lldp.h"
#include "pn_log.h"
#include "oxel_net.h"
#include "oxel_cm.h"

namespace {

// The callbacks stay registered for the life of the process: a second
// instance (or a retried start-up) must not register them again, or every
// change would be judged and reported twice.
std::atomic<bool> mFlgCbVerifyReg{false};
std::atomic<bool> mFlgCbSetReg{false};

} // namespace

IOD_STATUS_T PN_netInit(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    if (!mFlgCbVerifyReg.load()) {
        if (OXEL_RES_ERR(oxel_netCbRegIpSetVerify(PN_netCbIpSetVerify))) {
            oxel_logErr("failed to register IP set verification callback");
            return IOD_GEN_ERR;
        }
        mFlgCbVerifyReg.store(true);
    }
    if (!mFlgCbSetReg.load()) {
        if (OXEL_RES_ERR(oxel_netCbRegIpSet(PN_netCbIpSet))) {
            oxel_logErr("failed to register IP set callback");
            return IOD_GEN_ERR;
        }
        mFlgCbSetReg.store(true);
    }
    OXEL_BOOL_T flgValid = OXEL_FALSE;
    if (OXEL_RES_ERR(oxel_netFlgValidGet(&flgValid))) {
        oxel_logErr("failed to read IP valid flag");
        return IOD_GEN_ERR;
    }
    pPnio->dcp.idIpSrc = PN_DCP_IP_SRC_EXT;

    if (flgValid == OXEL_TRUE) {
        uint32_t ip = 0;
        uint32_t netmask = 0;
        uint32_t gateway = 0;
        if (OXEL_RES_ERR(oxel_netIpGet(&ip, &netmask, &gateway, nullptr))) {
            return IOD_OK;
        }
        if (OXEL_RES_ERR(PN_netCbIpSetVerify(ip, netmask, gateway))) {
            // Taken by an earlier version with other rules, and already on
            // the interface: the network's start applies the stored address
            // before any rule is registered. A device must not lose its
            // address at an update, so it keeps it until a new one is set,
            // and the application hears of it as of any start-up address.
            oxel_logWarn("stored IP configuration breaks the address rules: kept on the interface until a new one is set");
            (void)PN_netCbIpSet(ip, netmask, gateway, OXEL_FALSE);
            return IOD_OK;
        }
        const OXEL_STATUS_T res = oxel_netIpSet(ip, netmask, gateway, OXEL_FALSE);
        if (OXEL_RES_ERR(res)) {
            // Refused by the interface: that must not keep the device from
            // starting. The address stays stored, and DCP still listens so
            // that a new one can be set.
            oxel_logErr("interface refused the stored IP configuration (0x%08x)", static_cast<unsigned>(res));
            if (OXEL_RES_ERR(PN_netEthUp(pPnio))) {
                oxel_logErr("failed to start address services");
            }
        }
        return IOD_OK;
    }

    oxel_logInfo("clearing IP configuration");
    if (OXEL_RES_ERR(oxel_netIpSet(0, 0, 0, OXEL_TRUE))) {
        oxel_logErr("failed to reset IP configuration");
        return IOD_GEN_ERR;
    }
    return IOD_OK;
}

OXEL_BOOL_T PN_netIpIsAddrValid(uint32_t ip, uint32_t netmask)
{
    const uint32_t first = ip >> 24;
    const uint32_t host = ~netmask;
    // Multicast and reserved ranges.
    if (ip > 0xDFFFFFFFu) {
        return OXEL_FALSE;
    }
    if (ip != 0 && first == 0) {
        return OXEL_FALSE;
    }
    if (first == 127) {
        return OXEL_FALSE;
    }
    // A /31 has no network and no broadcast address: both are hosts of a
    // point-to-point link. A /32 leaves no host part at all.
    if (host == 1) {
        return OXEL_TRUE;
    }
    // Host part all ones: the subnet's broadcast; all zeros: the subnet
    // itself (0.0.0.0 stays valid, it clears the configuration).
    if ((ip & host) == host || (ip != 0 && (ip & host) == 0)) {
        return OXEL_FALSE;
    }
    return OXEL_TRUE;
}

OXEL_BOOL_T PN_netIpIsNetmaskValid(uint32_t netmask)
{
    // The ones must run contiguously from the most significant bit.
    const uint32_t inv = ~netmask;
    return ((inv & (inv + 1u)) == 0) ? OXEL_TRUE : OXEL_FALSE;
}

OXEL_STATUS_T PN_netCbIpSetVerify(uint32_t addrIp, uint32_t addrNm, uint32_t addrGw)
{
    if (!PN_netIpIsAddrValid(addrIp, addrNm)) {
        oxel_logErr("IP address is invalid");
        return OXEL_ERR_NET_IP_SET;
    }
    if (!PN_netIpIsAddrValid(addrGw, addrNm)) {
        oxel_logErr("gateway address is invalid");
        return OXEL_ERR_NET_IP_SET;
    }
    // What is taken must be what the interface then holds: an address needs
    // its netmask (given 0, the kernel would pick a classful one), no address
    // takes neither netmask nor gateway, and a gateway lies in the address's
    // subnet (the kernel refuses any other route, after the old address is
    // gone).
    if (!PN_netIpIsNetmaskValid(addrNm) || (addrIp == 0) != (addrNm == 0)) {
        oxel_logErr("netmask is invalid");
        return OXEL_ERR_NET_IP_SET;
    }
    if (addrGw != 0 && (addrIp == 0 || (addrGw & addrNm) != (addrIp & addrNm))) {
        oxel_logErr("gateway address is invalid");
        return OXEL_ERR_NET_IP_SET;
    }
    return OXEL_OK;
}

OXEL_STATUS_T PN_netCbIpSet(uint32_t addrIp, uint32_t addrNm, uint32_t addrGw, OXEL_BOOL_T flgTemp)
{
    oxel_logInfo("IP: %s", LOG_convIPv4(&addrIp));
    oxel_logInfo("Netmask: %s", LOG_convIPv4(&addrNm));
    oxel_logInfo("Gateway: %s", LOG_convIPv4(&addrGw));
    oxel_logInfo("Remanence: %s", (flgTemp == OXEL_TRUE) ? "temporary" : "permanent");

    OXEL_PNIO_T* pHdl = nullptr;
    OXEL_STATUS_T res = oxel_instGetById(&pHdl, OXEL_ID_PNIO, 0);
    PN_INSTANCE_T* pPnio = OXEL_RES_OK(res) ? pHdl->pInstLocal.load() : nullptr;
    if (pPnio == nullptr) {
        oxel_logErr("failed to retrieve default PROFINET instance");
        return OXEL_RES_ERR(res) ? res : OXEL_ERR_NOT_FOUND;
    }
    const unsigned idIpSrc = pPnio->dcp.idIpSrc;
    oxel_logInfo("Update reason: %u", idIpSrc);

    PN_netEthDown();
    res = OXEL_OK;
    if (idIpSrc == PN_DCP_IP_SRC_INT) {
        res = oxel_cmSave();
    }
    (void)PN_netEthUp(pPnio);

    IOD_CALLBACK_T cb{};
    cb.data[0].u32 = addrIp;
    cb.data[1].u32 = addrNm;
    cb.data[2].u32 = addrGw;
    cb.data[3].boolVal = flgTemp;
    cb.data[4].boolVal = (idIpSrc == PN_DCP_IP_SRC_INT) ? OXEL_TRUE : OXEL_FALSE;
    (void)pPnio->pdev.PNA_callback.load()(pPnio, IOD_CB_NET_IP_SET, &cb);

    pPnio->dcp.idIpSrc = PN_DCP_IP_SRC_EXT;
    return res;
}

OXEL_STATUS_T PN_netIpClear(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    pPnio->dcp.idIpSrc = PN_DCP_IP_SRC_INT;
    const OXEL_STATUS_T res = oxel_netIpSet(0, 0, 0, OXEL_TRUE);
    // A refused change raises no set callback: the next change must not be
    // taken for the stack's own.
    pPnio->dcp.idIpSrc = PN_DCP_IP_SRC_EXT;
    return res;
}

OXEL_STATUS_T PN_netIpGet(PN_INSTANCE_T*, uint32_t* pIp, uint32_t* pNetmask, uint32_t* pGateway)
{
    const OXEL_STATUS_T res = oxel_netIpGet(pIp, pNetmask, pGateway, nullptr);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("failed to read IP configuration");
    }
    return res;
}

OXEL_BOOL_T PN_netIpIsTemp(PN_INSTANCE_T*)
{
    OXEL_BOOL_T flgValid = OXEL_FALSE;
    if (OXEL_RES_ERR(oxel_netFlgValidGet(&flgValid))) {
        oxel_logErr("failed to read IP valid flag");
        return OXEL_TRUE;
    }
    return (flgValid == OXEL_TRUE) ? OXEL_FALSE : OXEL_TRUE;
}

OXEL_STATUS_T PN_netEthUp(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    uint32_t ip = 0;
    const OXEL_STATUS_T res = oxel_netIpGet(&ip, nullptr, nullptr, nullptr);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    PN_lldpMgmtAddr(pPnio, &ip);
    if (PN_dcpEthUp() != IOD_OK) {
        oxel_logErr("failed to enable DCP multicast reception");
    }
    if (PN_lldpEthUp() != IOD_OK) {
        oxel_logErr("failed to enable LLDP reception");
    }
    return OXEL_OK;
}

void PN_netEthDown(void)
{
    (void)PN_lldpEthDown();
    (void)PN_dcpEthDown();
}
