// libFuzzer target over the receive dispatch above the protocol entries:
// every input is one whole Ethernet frame, or several separated by the
// marker kSplit (an LLDP neighbour, then a read of what it sent, say).
// Each frame goes where the raw driver's receive thread hands it over,
// oxel_miEthRecv (the high-priority handlers: the framework's and the
// stack's firewalls, the binding's cyclic handler; the receive queue), then
// through the main loop's Ethernet function, which polls the sockets and
// drains the queue into the binding's handlers (DCP, alarms, LLDP). An IPv4
// UDP frame to one of the stack's RPC ports also
// reaches oxel_netRecv with its payload, as the socket driver hands a
// datagram over. One stack instance on the framework with the fake
// Ethernet adapter, the sample application's device model and the
// sample's relation open (cyclic data started, alarm endpoint open) on a
// stopped clock: no timer runs on its own. The port's link is up. A
// relation that a frame ended is torn down and opened again. Before each
// input the RPC upkeep frees the sessions of earlier inputs, as it does
// once their idle time has passed. Answers go to a port nobody listens on.
#include "fuzz_stack.h"
#include "oxel_fw.h"
#include "oxel_mi_eth.h"
#include "oxel_net.h"
#include "oxel_pnio_firewall.h"
#include "oxel_queue.h"
#include "pn_alarm.h"
#include "pn_ar.h"
#include "pn_dcp.h"
#include "pn_exp.h"
#include "pn_io.h"
#include "pn_iocr.h"
#include "pn_oal.h"
#include "pn_rpc.h"

#include "../protos/pnio/pn_test_rec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

PN_INSTANCE_T* gpPnio = nullptr;
AR_T* gpAR = nullptr;

constexpr uint16_t kEtherIpv4 = 0x0800;
constexpr uint16_t kEtherVlan = 0x8100;
constexpr uint8_t kIpProtoUdp = 17;
// Between two frames of one input; no frame of a single-frame seed holds it.
constexpr char kSplit[] = "#next-frame#";
constexpr size_t kLenSplit = sizeof(kSplit) - 1;

// Every relation an input ended or opened goes; the sample's is opened again.
void arReopen()
{
    AR_deleteAll(gpPnio, 0);
    PN_arDeleteARLoop(gpPnio);
    gpAR = fuzzArOpen(gpPnio, true);
}

// A relation that a frame ended goes; the sample's is opened again.
void arKeep()
{
    if (gpAR->pPnio == nullptr || gpAR->deleteFlag == OXEL_TRUE) {
        arReopen();
        (void)PnTestEth::sent();
    }
}

// Every input is a peer that comes after the earlier ones went quiet: the
// RPC upkeep runs as it does once a session's idle time has passed, so no
// earlier activity holds a session. The clock itself stays still: the
// endpoints' watchdog timers fire on the timer thread in real time and
// compare with it, so a moved clock would end the relation at random.
void sessionsAge()
{
    // A fragmented answer holds its session until its fragments are
    // acknowledged or their repetitions run out, on a low-priority timer
    // that the stopped clock never fires: its repetitions run here.
    for (unsigned i = 0; i < gpPnio->pCfg->numRpcSessions; i++) {
        RPC_SESSION_INFO_T* pSes = &gpPnio->rpc.pSessionsArray[i];
        for (unsigned n = 0; pSes->flgFragRun == OXEL_TRUE && n < 1024; n++) {
            RPC_fackTimerFunc(pSes);
        }
    }
    PN_rpcLoop(gpPnio, PnTestClock::get() + PN_RPC_TIMEOUT_IDLE);
    (void)PnTestEth::sent();
    arKeep();
}

uint16_t be16(const std::vector<uint8_t>& f, size_t ofs)
{
    return static_cast<uint16_t>((f[ofs] << 8) | f[ofs + 1]);
}

// The UDP payload of an IPv4 frame to one of the stack's RPC channels, as
// its socket would receive it; nullptr for any other frame.
OXEL_NET_CHAN_T* rpcDatagram(const std::vector<uint8_t>& f, std::vector<uint8_t>* pData)
{
    size_t ofs = 12;
    if (f.size() >= ofs + 2 && be16(f, ofs) == kEtherVlan) {
        ofs += 4;
    }
    if (f.size() < ofs + 2 + 20 || be16(f, ofs) != kEtherIpv4) {
        return nullptr;
    }
    const size_t ip = ofs + 2;
    const size_t ihl = static_cast<size_t>(f[ip] & 0x0F) * 4;
    if ((f[ip] >> 4) != 4 || ihl < 20 || f[ip + 9] != kIpProtoUdp || f.size() < ip + ihl + 8) {
        return nullptr;
    }
    const size_t udp = ip + ihl;
    const size_t lenUdp = be16(f, udp + 4);
    if (lenUdp < 8 || f.size() < udp + lenUdp) {
        return nullptr;
    }
    const uint16_t port = be16(f, udp + 2);
    for (int32_t idx = 0; idx < static_cast<int32_t>(PN_NET_CHAN_MAX); idx++) {
        OXEL_NET_CHAN_T* pChan = nullptr;
        if (OXEL_RES_OK(PN_netChanPnioToOxel(idx, &pChan)) && pChan != nullptr &&
            oxel_netChanLocalPortGet(pChan) == port) {
            pData->assign(f.begin() + static_cast<long>(udp + 8), f.begin() + static_cast<long>(udp + lenUdp));
            return pChan;
        }
    }
    return nullptr;
}

// One frame, from the receive thread's hand-over to the main loop's drain.
void frameRecv(const uint8_t* pData, size_t size)
{
    OXEL_BUFFER_T* pBuf = nullptr;
    if (OXEL_RES_ERR(oxel_ethGetNetBuf(&pBuf)) || pBuf == nullptr) {
        std::abort();
    }
    if (size > pBuf->bufSize) {
        (void)oxel_queueReleaseBuf(&pBuf);
        return;
    }
    const std::vector<uint8_t> frame(pData, pData + size);
    if (!frame.empty()) {
        std::memcpy(pBuf->ptrData, frame.data(), frame.size());
    }
    pBuf->dataLen = static_cast<uint16_t>(frame.size());
    oxel_miEthRecv(PnTestEth::pMa, 0, &pBuf);
    // The receive thread keeps a buffer for the next frame: whatever it holds now.
    if (pBuf != nullptr) {
        (void)oxel_queueReleaseBuf(&pBuf);
    }

    std::vector<uint8_t> dgram;
    if (OXEL_NET_CHAN_T* pChan = rpcDatagram(frame, &dgram); pChan != nullptr) {
        OXEL_NET_ADDR_T from{};
        from.remoteIp = 0x7F000001;
        from.remotePort = 9;
        // An exact copy in a buffer record of its own, as fuzz_rpc hands datagrams over.
        OXEL_BUFFER_T buf{};
        buf.ptrData = dgram.data();
        buf.bufSize = static_cast<uint16_t>(dgram.size());
        buf.dataLen = static_cast<uint16_t>(dgram.size());
        (void)oxel_netRecv(pChan->pData, &from, &buf);
    }

    oxel_miEthLoop();
    // The waiting Identify answer leaves at once.
    PN_dcpMcrTimer(gpPnio);
    (void)PnTestEth::sent();
    arKeep();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzFrameworkUp(PnTestClock::get);
    gpPnio = fuzzStackNew(fuzzCbOk);
    fuzzLinkUp();
    require(recTestSampleModel(gpPnio));
    // As the application's instance creation starts them after the stack.
    require(oxel_pnioFwInit(gpPnio->pCfg->flgDcpAcceptMixcaseStation) == OXEL_OK && oxel_fwInit() == OXEL_OK);
    gpAR = fuzzArOpen(gpPnio, true);
    (void)PnTestEth::sent();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    sessionsAge();
    size_t pos = 0;
    for (;;) {
        const void* pHit = memmem(pData + pos, size - pos, kSplit, kLenSplit);
        const size_t end = (pHit != nullptr) ? static_cast<size_t>(static_cast<const uint8_t*>(pHit) - pData) : size;
        frameRecv(pData + pos, end - pos);
        if (pHit == nullptr) {
            return 0;
        }
        pos = end + kLenSplit;
    }
}
