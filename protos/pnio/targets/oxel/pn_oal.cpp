// Binds the PROFINET stack to the framework's Ethernet, port and UDP services. OAL_init registers
// the receive handlers and the port callback; each of them looks up the running stack instance and
// hands it the frame or the link event. In the other direction the stack's calls become framework
// commands, with the status translated on the way back. UDP channels are known to the stack by a
// number, which is an index into one shared table of framework channels. OAL_init empties that
// table, so channels may be opened only after it.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "oxel_inst.h"
#include "oxel_mi_eth.h"
#include "oxel_net.h"
#include "pn_fsu.h"
#include "pn_lldp.h"
#include "pn_lmpm.h"
#include "pn_oxel.h"
#include "pn_pnio.h"

namespace {

constexpr uint16_t OAL_ETHERTYPE_LLDP = 0x88CC;
constexpr uint32_t OAL_BPDU_CTRL_MGMT_FWD = 3;

OXEL_ETH_MAC_ADDR_T macLldp = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};

// Holds 32 hex digits and the terminator. uuidToString returns this one buffer to its callers, so
// a text is valid only until the next call.
char PN_log_uuid_buffer[33];

// Stack channel number -> framework channel; written during start-up only.
std::atomic<OXEL_NET_CHAN_T*> pNetChans[PN_NET_CHAN_MAX];

constexpr uint32_t OAL_PORTMASK_ALL = 0xFFFFFFFFu;
constexpr uint32_t OAL_PORTMASK_HOST = OXEL_ETH_PORT_MASK | OXEL_ETH_PORT_HOST;

// One link mode. The table is read both ways: speed and duplex to MAU type when reporting, MAU
// type to speed and duplex when setting, so each pair and each MAU type may occur only once.
struct MauRow {
    uint32_t speed;
    uint32_t duplex;
    uint16_t mau;
};
constexpr MauRow kMau[] = {
    {10, OXEL_ETH_DUPLEX_HALF, PNIO_MAUTYPE_10BASETXHD},     {10, OXEL_ETH_DUPLEX_FULL, PNIO_MAUTYPE_10BASETXFD},
    {100, OXEL_ETH_DUPLEX_HALF, PNIO_MAUTYPE_100BASETXHD},   {100, OXEL_ETH_DUPLEX_FULL, PNIO_MAUTYPE_100BASETXFD},
    {1000, OXEL_ETH_DUPLEX_HALF, PNIO_MAUTYPE_1000BASETXHD}, {1000, OXEL_ETH_DUPLEX_FULL, PNIO_MAUTYPE_1000BASETXFD},
};

// The running stack instance, or an error: frames may arrive while the
// application is still creating it.
OXEL_STATUS_T instance(PN_INSTANCE_T** ppPnio)
{
    OXEL_PNIO_T* pHandle = nullptr;
    const OXEL_STATUS_T res = oxel_instGetById(&pHandle, OXEL_ID_PNIO, 0);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // The handle can exist before its pInstLocal is set. Callers get an error in that case, and
    // *ppPnio is written only on success.
    if (pHandle == nullptr || pHandle->pInstLocal == nullptr) {
        return OXEL_ERR_NOT_FOUND;
    }
    *ppPnio = pHandle->pInstLocal;
    return OXEL_OK;
}

// OXEL_TRUE selects writing; the getters pass OXEL_FALSE with the same commands. The command is
// given the address of the local parameter, which is gone after the return.
OXEL_STATUS_T ethSet(OXEL_ETH_CMD_T cmd, uint32_t port, uint32_t val)
{
    return oxel_ethCmd(cmd, OXEL_TRUE, port, &val);
}

} // namespace

IOD_STATUS_T OAL_init(void)
{
    // The PROFINET EtherType is registered twice, with the flag separating the cyclic path from
    // the non-cyclic one. Frames may come in from here on, before a stack instance exists; the
    // handlers then return the error from instance().
    if (OXEL_RES_ERR(oxel_ethProtoAdd(OXEL_TRUE, PN_ETHERTYPE_PNIO, nullptr, PN_oalEthRtRecv)) ||
        OXEL_RES_ERR(oxel_ethProtoAdd(OXEL_FALSE, PN_ETHERTYPE_PNIO, nullptr, PN_oalEthNrtRecv)) ||
        OXEL_RES_ERR(oxel_ethProtoAdd(OXEL_FALSE, OAL_ETHERTYPE_LLDP, nullptr, PN_oalEthLldpRecv))) {
        return IOD_GEN_ERR;
    }
    for (uint32_t port = 0; port < OXEL_TARGET_ETH_PORT_COUNT; port++) {
        if (OXEL_RES_ERR(oxel_miEthPortStateCbReg(nullptr, port, OAL_ethPortStateCb))) {
            return IOD_GEN_ERR;
        }
    }
    (void)oxel_ethCmd(OXEL_ETH_CMD_RX_PORT_RES_ADD, OXEL_TRUE, OXEL_ETH_PORT_HOST, &macLldp);
    // A refusal of this command or of the LLDP address above does not fail the start-up, unlike
    // the registrations before them.
    uint32_t bpdu = OAL_BPDU_CTRL_MGMT_FWD;
    (void)oxel_ethCmd(OXEL_ETH_CMD_BPDU, OXEL_TRUE, OXEL_ETH_PORT_HOST, &bpdu);
    // A repeated start must not find channels of the previous run. Any channel opened before this
    // loop would lose its number.
    for (auto& chan : pNetChans) {
        chan.store(nullptr);
    }
    return IOD_OK;
}

void OAL_shutdown(void)
{
    (void)oxel_ethCmd(OXEL_ETH_CMD_RX_PORT_RES_CLR, OXEL_TRUE, OXEL_ETH_PORT_HOST, &macLldp);
    oxel_shutdown();
}

void OAL_halt(void)
{
    // The loop keeps the function from returning even if the target's halt does.
    oxel_targetHalt();
    for (;;) {
    }
}

// The address is written through the cast pointer, so pAddrMac must have room for a whole
// OXEL_ETH_MAC_ADDR_T.
IOD_STATUS_T OAL_getMacAddr(uint32_t portIdx, uint8_t* pAddrMac)
{
    return PN_statusOxelToIod(oxel_ethMacAddrGet(portIdx, reinterpret_cast<OXEL_ETH_MAC_ADDR_T*>(pAddrMac)));
}

// The send type is cast, not mapped: the values of PN_NET_TX_T and OXEL_NET_TX_TYPE_T must stay
// equal.
IOD_STATUS_T OAL_ethSendAndRelease(OXEL_BUFFER_T** ppOAL, PN_NET_TX_T type)
{
    return PN_statusOxelToIod(
        oxel_ethSend(reinterpret_cast<void**>(ppOAL), static_cast<OXEL_NET_TX_TYPE_T>(type)));
}

IOD_STATUS_T PN_netEthSend(OXEL_BUFFER_T** ppBuf, PN_NET_TX_T prio)
{
    return OAL_ethSendAndRelease(ppBuf, prio);
}

IOD_STATUS_T OAL_ethMAUType(uint32_t portIdx, uint16_t* pMAUType)
{
    uint32_t speed = 0;
    uint32_t duplex = 0;
    if (OXEL_RES_ERR(oxel_ethCmd(OXEL_ETH_CMD_SPEED, OXEL_FALSE, portIdx, &speed)) ||
        OXEL_RES_ERR(oxel_ethCmd(OXEL_ETH_CMD_DUPLEX, OXEL_FALSE, portIdx, &duplex))) {
        return IOD_NOT_SUPPORTED;
    }
    *pMAUType = PNIO_MAUTYPE_RESERVED;
    // A combination that is not in the table leaves the reserved type and still returns IOD_OK.
    // For example, 100 with full duplex gives PNIO_MAUTYPE_100BASETXFD, while a speed of 0 stays
    // reserved.
    for (const MauRow& r : kMau) {
        if (r.speed == speed && r.duplex == duplex) {
            *pMAUType = r.mau;
        }
    }
    return IOD_OK;
}

// With setFlag the port is forced to the mode of mauType; without it, mauType is ignored and the
// port goes back to defaults with auto-negotiation and automatic MDI. The only failure is an
// unknown mauType, found before any setting is touched. A command the port refuses is logged and
// the remaining ones are still tried.
IOD_STATUS_T OAL_ethMAUTypeSet(uint32_t portIdx, uint16_t mauType, OXEL_BOOL_T setFlag)
{
    uint32_t speed = OXEL_ETH_SPEED_DEFAULT;
    uint32_t duplex = OXEL_ETH_DUPLEX_DEFAULT;
    if (setFlag == OXEL_TRUE) {
        const MauRow* pRow = nullptr;
        for (const MauRow& r : kMau) {
            if (r.mau == mauType) {
                pRow = &r;
            }
        }
        if (pRow == nullptr) {
            oxel_logErr("unknown MAU type");
            return IOD_NOT_SUPPORTED;
        }
        speed = pRow->speed;
        duplex = pRow->duplex;
    }
    oxel_logInfo("setting link speed on interface %u to %u", portIdx, speed);
    if (OXEL_RES_ERR(ethSet(OXEL_ETH_CMD_SPEED, portIdx, speed))) {
        oxel_logWarn("setting link speed not supported on interface %u", portIdx);
    }
    oxel_logInfo("setting duplex on interface %u to %u", portIdx, duplex);
    if (OXEL_RES_ERR(ethSet(OXEL_ETH_CMD_DUPLEX, portIdx, duplex))) {
        oxel_logWarn("setting duplex is not supported on interface %u", portIdx);
    }
    if (setFlag == OXEL_TRUE) {
        oxel_logInfo("disabling auto-negotiation on interface %u", portIdx);
        if (OXEL_RES_ERR(ethSet(OXEL_ETH_CMD_AUTONEG, portIdx, OXEL_ETH_AUTONEG_OFF))) {
            oxel_logWarn("disabling auto-negotiation is not supported on interface %u", portIdx);
        }
    } else {
        oxel_logInfo("enabling auto-negotiation on interface %u", portIdx);
        if (OXEL_RES_ERR(ethSet(OXEL_ETH_CMD_AUTONEG, portIdx, OXEL_ETH_AUTONEG_ON))) {
            oxel_logWarn("enabling auto-negotiation is not supported on interface %u", portIdx);
        }
    }
    if (setFlag != OXEL_TRUE) {
        oxel_logInfo("setting MDI mode to auto on interface %u", portIdx);
        if (OXEL_RES_ERR(ethSet(OXEL_ETH_CMD_MDI_MODE, portIdx, OXEL_ETH_MDI_MODE_AUTO))) {
            oxel_logWarn("setting MDI mode to auto is not supported on interface %u", portIdx);
        }
    } else if (portIdx != 0) {
        oxel_logInfo("setting MDI state to crossed interface %u", portIdx);
        if (OXEL_RES_ERR(ethSet(OXEL_ETH_CMD_MDI_STATE, portIdx, OXEL_ETH_MDI_STATE_CROSSED))) {
            oxel_logWarn("setting MDI state to crossed is not supported on interface %u", portIdx);
        }
    } else {
        oxel_logInfo("setting MDI state to uncrossed interface %u", portIdx);
        if (OXEL_RES_ERR(ethSet(OXEL_ETH_CMD_MDI_STATE, portIdx, OXEL_ETH_MDI_STATE_UNCROSSED))) {
            oxel_logWarn("setting MDI state to uncrossed is not supported on interface %u", portIdx);
        }
    }
    return IOD_OK;
}

IOD_STATUS_T OAL_ethPortState(uint32_t portIdx, uint32_t* portState)
{
    uint32_t admin = 0;
    if (OXEL_RES_ERR(oxel_ethCmd(OXEL_ETH_CMD_PORT_STATE, OXEL_FALSE, portIdx, &admin))) {
        return IOD_NOT_SUPPORTED;
    }
    // A port that is switched off is reported as down without asking for its link.
    if (admin != OXEL_ETH_STATE_UP) {
        *portState = PNIO_LINKSTATE_DOWN;
        return IOD_OK;
    }
    uint32_t link = 0;
    if (OXEL_RES_ERR(oxel_ethCmd(OXEL_ETH_CMD_LINK_STATE, OXEL_FALSE, portIdx, &link))) {
        return IOD_NOT_SUPPORTED;
    }
    switch (link) {
    case OXEL_ETH_STATE_DOWN:
        *portState = PNIO_LINKSTATE_DOWN;
        break;
    case OXEL_ETH_STATE_UP:
        *portState = PNIO_LINKSTATE_UP;
        break;
    case OXEL_ETH_STATE_UNKNOWN:
        *portState = PNIO_LINKSTATE_UNKNOWN;
        break;
    default:
        *portState = PNIO_LINKSTATE_RESERVED;
        break;
    }
    return IOD_OK;
}

IOD_STATUS_T OAL_ethPortStateSet(uint32_t portIdx, uint32_t portState, OXEL_BOOL_T setFlag)
{
    uint32_t state = OXEL_ETH_STATE_DEFAULT;
    if (setFlag == OXEL_TRUE) {
        // Anything other than PNIO_LINKSTATE_UP switches the port off, including the unknown and
        // reserved states.
        state = (portState == PNIO_LINKSTATE_UP) ? OXEL_ETH_STATE_UP : OXEL_ETH_STATE_DOWN;
        oxel_logInfo("setting port state on interface %u to %s", portIdx,
                     (state == OXEL_ETH_STATE_UP) ? "up" : "down");
    } else {
        oxel_logInfo("setting port state on interface %u to default", portIdx);
    }
    const OXEL_STATUS_T res = ethSet(OXEL_ETH_CMD_PORT_STATE, portIdx, state);
    if (OXEL_RES_ERR(res)) {
        oxel_logWarn("setting port state not supported on interface %u", portIdx);
    }
    return (res != OXEL_OK) ? IOD_NOT_SUPPORTED : IOD_OK;
}

OXEL_STATUS_T PN_oalEthRtRecv(OXEL_BUFFER_T** ppBuf)
{
    PN_INSTANCE_T* pPnio = nullptr;
    const OXEL_STATUS_T res = instance(&pPnio);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // The stack gets the address of the caller's buffer pointer, so it can take the buffer over.
    // That is why nothing is released here, unlike in the two handlers below.
    return (LM_handleCyclic(pPnio, ppBuf) != IOD_OK) ? OXEL_ERROR : OXEL_OK;
}

OXEL_STATUS_T PN_oalEthNrtRecv(OXEL_BUFFER_T** ppBuf)
{
    PN_INSTANCE_T* pPnio = nullptr;
    const OXEL_STATUS_T res = instance(&pPnio);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // The stack gets only the buffer itself, so releasing it stays with this function, and happens
    // only after success. On an error *ppBuf still holds the buffer when the caller sees the
    // status.
    if (LM_handleNonCyclic(pPnio, *ppBuf) != IOD_OK) {
        return OXEL_ERROR;
    }
    (void)oxel_queueReleaseBuf(ppBuf);
    return OXEL_OK;
}

OXEL_STATUS_T PN_oalEthLldpRecv(OXEL_BUFFER_T** ppBuf)
{
    PN_INSTANCE_T* pPnio = nullptr;
    const OXEL_STATUS_T res = instance(&pPnio);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    (void)PN_lldpRecv(pPnio, *ppBuf);
    (void)oxel_queueReleaseBuf(ppBuf);
    return OXEL_OK;
}

const char* uuidToString(const uint8_t* uuid)
{
    for (unsigned i = 0; i < 16; i++) {
        // Each step writes two digits and a terminator that the next step overwrites. The last
        // one, at i = 15, fills positions 30 to 32, the end of the buffer.
        snprintf(&PN_log_uuid_buffer[i * 2], 3, "%02x", uuid[i]);
    }
    PN_log_uuid_buffer[32] = '\0';
    return PN_log_uuid_buffer;
}

// May run before the stack instance exists; the link event is then dropped without a message. A
// change that leaves the link bit clear, such as one of speed alone, sends no hello even while the
// link is up.
void OAL_ethPortStateCb(OXEL_ETH_PORT_T, uint32_t maskChg, OXEL_ETH_PORT_STATE_T* pState)
{
    // Fast start-up announces the device when its link comes up, not when it goes.
    if ((maskChg & OXEL_ETH_PORT_STATE_LINK) == 0 || pState == nullptr || pState->stateLink != OXEL_ETH_STATE_UP) {
        return;
    }
    PN_INSTANCE_T* pPnio = nullptr;
    if (OXEL_RES_ERR(instance(&pPnio))) {
        return;
    }
    PN_fsuSmDcpHello(pPnio);
}

IOD_STATUS_T OAL_ethMulticastAdd(OXEL_BOOL_T extFlag, const uint8_t* pMac)
{
    OXEL_ETH_MAC_ADDR_T mac;
    memcpy(mac, pMac, sizeof(mac));
    // extFlag widens the registration from the host port to all ports.
    const uint32_t mask = (extFlag == OXEL_TRUE) ? OAL_PORTMASK_ALL : OAL_PORTMASK_HOST;
    return OXEL_RES_ERR(oxel_miEthMcastAdd(nullptr, mask, &mac)) ? IOD_MULTICAST_ADD_FAILED : IOD_OK;
}

IOD_STATUS_T OAL_ethMulticastDel(const uint8_t* pMac)
{
    OXEL_ETH_MAC_ADDR_T mac;
    memcpy(mac, pMac, sizeof(mac));
    return OXEL_RES_ERR(oxel_miEthMcastDel(nullptr, OAL_PORTMASK_HOST, &mac)) ? IOD_MULTICAST_DEL_FAILED : IOD_OK;
}

// Returns the number of a channel, entering it if it is new. The first pass makes a repeated call
// give the same number; the second takes the lowest free slot. With slots A, empty, B, asking for
// B gives 2 and a new C gets 1. Searching and storing are separate steps, so two calls must not
// overlap.
IOD_STATUS_T PN_netChanCreateEntry(OXEL_NET_CHAN_T* pChan, int32_t* pIdx)
{
    if (pChan == nullptr) {
        return IOD_NULLPTR_ERR;
    }
    for (int32_t i = 0; i < static_cast<int32_t>(PN_NET_CHAN_MAX); i++) {
        if (pNetChans[i].load() == pChan) {
            *pIdx = i;
            return IOD_OK;
        }
    }
    for (int32_t i = 0; i < static_cast<int32_t>(PN_NET_CHAN_MAX); i++) {
        if (pNetChans[i].load() == nullptr) {
            pNetChans[i].store(pChan);
            *pIdx = i;
            return IOD_OK;
        }
    }
    return OXEL_ERR_NOT_FOUND;
}

OXEL_STATUS_T PN_netChanOxelToPnio(const OXEL_NET_CHAN_T* pChan, int32_t* pIdx)
{
    // Free slots hold a null pointer, so a null channel would match the first free one and get a
    // valid-looking number.
    if (pChan == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    for (int32_t i = 0; i < static_cast<int32_t>(PN_NET_CHAN_MAX); i++) {
        if (pNetChans[i].load() == pChan) {
            *pIdx = i;
            return OXEL_OK;
        }
    }
    return OXEL_ERR_NOT_FOUND;
}

OXEL_STATUS_T PN_netChanPnioToOxel(int32_t idx, OXEL_NET_CHAN_T** ppChan)
{
    // Also catches the -1 that OAL_udpClose and a failed OAL_udpOpen leave in the caller's index.
    if (idx < 0 || idx >= static_cast<int32_t>(PN_NET_CHAN_MAX)) {
        return OXEL_ERROR;
    }
    OXEL_NET_CHAN_T* pChan = pNetChans[idx].load();
    if (pChan == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    *ppChan = pChan;
    return OXEL_OK;
}

IOD_STATUS_T OAL_udpOpen(int32_t* pSockIdx, uint32_t port, OXEL_NET_CB_T callback)
{
    OXEL_NET_ADDR_T addr = {0, static_cast<uint16_t>(port), 0, 0};
    OXEL_NET_CHAN_T* pChan = nullptr;
    if (OXEL_RES_ERR(oxel_netOpen(&pChan, &addr, OXEL_NET_UDP_SERVER, callback))) {
        return IOD_UDP_OPEN_FAILED;
    }
    int32_t idx = -1;
    // The channel is entered before it is activated, so a callback that comes straight after
    // activation can already find its number through PN_netChanOxelToPnio.
    if (PN_netChanCreateEntry(pChan, &idx) != IOD_OK) {
        oxel_logErr("Could not create new net channel entry");
        // The channel is not in the table, so nobody could ever close it.
        (void)oxel_netClose(pChan);
        return IOD_UDP_OPEN_FAILED;
    }
    *pSockIdx = idx;
    uint32_t nonBlock = 1;
    if (OXEL_RES_ERR(oxel_netSetOption(pChan, OXEL_NET_OPTION_NONBLOCK, &nonBlock)) ||
        OXEL_RES_ERR(oxel_netActivate(pChan))) {
        // Nobody will use or close this channel: give it back and free its entry.
        (void)oxel_netClose(pChan);
        pNetChans[idx].store(nullptr);
        *pSockIdx = -1;
        return IOD_UDP_OPEN_FAILED;
    }
    return IOD_OK;
}

IOD_STATUS_T OAL_udpReopen(void)
{
    return OXEL_RES_ERR(oxel_netReopen()) ? IOD_UDP_REOPEN_FAILED : IOD_OK;
}

IOD_STATUS_T OAL_udpClose(int32_t* pSockIdx)
{
    OXEL_NET_CHAN_T* pChan = nullptr;
    if (OXEL_RES_ERR(PN_netChanPnioToOxel(*pSockIdx, &pChan))) {
        oxel_logErr("Did not find OXEL channel belongig to PROFINET channel");
        return IOD_UDP_CLOSE_FAILED;
    }
    // The caller's index becomes -1 whatever the close returns, so a second close with the same
    // variable fails at the lookup.
    const OXEL_STATUS_T res = oxel_netClose(pChan);
    *pSockIdx = -1;
    return OXEL_RES_ERR(res) ? IOD_UDP_CLOSE_FAILED : IOD_OK;
}

uint16_t OAL_udpSendLenMax(void)
{
    const uint32_t mtu = oxel_miEthMtuGet();
    // Without the limit the cast would wrap: an MTU of 70000 would come out as 4464 instead of
    // 65535.
    return static_cast<uint16_t>((mtu > OXEL_MAX_U16) ? OXEL_MAX_U16 : mtu);
}

IOD_STATUS_T OAL_udpSend(int32_t chan, const OAL_UDP_ADDR_T* pAddr, const uint8_t* pBuf, uint16_t bufLen)
{
    OXEL_NET_CHAN_T* pChan = nullptr;
    if (OXEL_RES_ERR(PN_netChanPnioToOxel(chan, &pChan))) {
        oxel_logErr("Did not find OXEL channel belongig to PROFINET channel");
        return IOD_UDP_SEND_FAILED;
    }
    // The destination is kept in the channel itself and replaced by each send, so it must be set
    // before oxel_netSend and sends on one channel must not overlap.
    pChan->addr.remoteIp = pAddr->remoteIp;
    pChan->addr.remotePort = pAddr->remotePort;
    OXEL_BUFFER_T* pDgram = nullptr;
    if (OXEL_RES_ERR(oxel_queuePoolGetBuf(&pDgram, oxel_miEthMtuGet(), OXEL_ID_ETH_RECV)) || pDgram == nullptr) {
        return IOD_UDP_SEND_FAILED;
    }
    // Checked against the real size of the buffer, before the copy; a datagram that does not fit
    // is refused, not cut or split.
    if (bufLen > pDgram->bufSize) {
        (void)oxel_queueReleaseBuf(&pDgram);
        return IOD_UDP_SEND_FAILED;
    }
    memcpy(pDgram->ptrData, pBuf, bufLen);
    pDgram->dataLen = bufLen;
    const OXEL_STATUS_T resSend = oxel_netSend(pChan, pDgram);
    // The buffer is given back whether or not the send worked, and a failed release also counts as
    // a failed send.
    const OXEL_STATUS_T resRel = oxel_queueReleaseBuf(&pDgram);
    return (OXEL_RES_ERR(resSend) || OXEL_RES_ERR(resRel)) ? IOD_UDP_SEND_FAILED : IOD_OK;
}
