// libFuzzer target over the record services: one stack instance on the
// framework with the fake Ethernet adapter, the sample application's device
// model and two relations in its table (UUIDs 10 11 .. 1F and 20 21 .. 2F;
// the first a controller's with the sample's expected configuration and two
// running endpoints its data objects are bound to, the second a
// device-access relation). Every input is one RPC request whose data are the input's
// bytes after byte 0, handed to RPC_receive as the socket poll would:
// a Read or ReadImplicit takes the context manager's way to the read
// service, a Write goes through a write dispatcher of this target's (single
// and multiple writes, as the connect issues them; the tests' own). Byte 0 steers: bits 0-1
// the operation (Read, ReadImplicit, Write, ReadImplicit), bits 2-3 how the
// application answers its records (not handled, later, finished inside its
// callback with as many data bytes as the maximum allows, refused), bit 4
// first finishes the oldest record the application holds (with the input's
// size of data, so sometimes too much), bit 5 opens the parameterisation
// phase, bit 6 lets 3.5 s pass (timers and upkeep run), bit 7 takes a fresh
// activity. Answers go to a port nobody listens on. The diagnosis table
// holds entries on both submodules for the diagnosis records.
#include "fuzz_stack.h"
#include "oxel_timer.h"
#include "pn_ctx.h"
#include "pn_diag.h"
#include "pn_exp.h"
#include "pn_iocr.h"
#include "pn_rec.h"
#include "pn_rpc.h"

#include "../protos/pnio/pn_test_rec.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

PN_INSTANCE_T* gpPnio = nullptr;
std::atomic<OXEL_TIMESTAMP_T> gNow{1000};
uint8_t gMode = 0;
uint32_t gAct = 1;
uint32_t gSeq = 0;

struct Held {
    bool read;
    uint32_t hdl;
    uint16_t seq;
};
std::deque<Held> gHeld;

// The output endpoint's last frame (untagged): 16 bytes of header, 80 of data, the APDU status.
struct {
    uint8_t data[100];
    OXEL_BUFFER_T buf;
} gFrame{};

OXEL_TIMESTAMP_T fakeNow()
{
    return gNow.load();
}

std::vector<uint8_t> gFill(5000, 0x5A);

IOD_STATUS_T fuzzCb(PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* pData)
{
    if (id != IOD_CB_READ_RECORD && id != IOD_CB_WRITE_RECORD) {
        return (id == IOD_CB_NET_IP_SET_VERIFY) ? IOD_GEN_ERR : IOD_OK;
    }
    const bool read = id == IOD_CB_READ_RECORD;
    const uint32_t hdl = pData->data[8].u32;
    const uint16_t seq = static_cast<uint16_t>(pData->data[read ? 9 : 10].u32);
    switch (gMode) {
    case 0:
        return IOD_OK;
    case 1:
        gHeld.push_back({read, hdl, seq});
        return IOD_INDEX_SUPPORTED_OK;
    case 2:
        if (read) {
            const uint32_t len = pData->data[7].u32 % (gFill.size() + 1);
            (void)IOD_finishReadRecord(pPnio, hdl, nullptr, gFill.data(), len, seq);
        } else {
            (void)IOD_finishWriteRecord(pPnio, hdl, nullptr, seq);
        }
        return IOD_INDEX_SUPPORTED_OK;
    default:
        return IOD_GEN_ERR;
    }
}

void put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

void put16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// A little-endian PROFINET request carrying data.
std::vector<uint8_t> request(uint16_t op, const uint8_t* pData, size_t len)
{
    std::vector<uint8_t> b = {4, 0, 0x20, 0, 0x10, 0, 0, 0};
    static const uint8_t obj[16] = {0x00, 0x00, 0xA0, 0xDE, 0x97, 0x6C, 0xD1, 0x11,
                                    0x82, 0x71, 0x00, 0x01, 0x00, 0x01, 0xFE, 0xED};
    static const uint8_t ifId[16] = {0x01, 0x00, 0xA0, 0xDE, 0x97, 0x6C, 0xD1, 0x11,
                                     0x82, 0x71, 0x00, 0xA0, 0x24, 0x42, 0xDF, 0x7D};
    b.insert(b.end(), obj, obj + 16);
    b.insert(b.end(), ifId, ifId + 16);
    put32(b, gAct);
    b.insert(b.end(), 12, 0x77);
    put32(b, 0);
    put32(b, 1);
    put32(b, ++gSeq);
    put16(b, op);
    put16(b, 0xFFFF);
    put16(b, 0xFFFF);
    put16(b, static_cast<uint16_t>(20 + len));
    put16(b, 0);
    b.push_back(0);
    b.push_back(0);
    for (uint32_t v : {4096u, static_cast<uint32_t>(len), 4096u, 0u, static_cast<uint32_t>(len)}) {
        put32(b, v);
    }
    b.insert(b.end(), pData, pData + len);
    return b;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzFrameworkUp(fakeNow);
    gpPnio = fuzzStackNew(fuzzCb);
    bool ok = gpPnio->pCfg->numArMax == 2 && recTestSampleModel(gpPnio);
    // Two relations in the stack's own table, as a connect leaves them.
    AR_T* pArs = gpPnio->ar.pAr;
    for (int32_t i = 0; ok && i < 2; i++) {
        const PnTestBytes u = recUuid(static_cast<uint8_t>(0x10 * (i + 1)));
        pArs[i].pPnio = gpPnio;
        pArs[i].state = CMDEV_W_PIND;
        pArs[i].type = (i == 0) ? AR_CAR_SINGLE : AR_IOSAR;
        pArs[i].nameLength = 3;
        std::memcpy(pArs[i].cmInitiatorName, "plc", 3);
        std::memcpy(pArs[i].arUUID, u.data(), u.size());
    }
    pArs[1].properties = PN_AR_PROP_DEVICE_ACCESS;
    // The controller's relation has the sample's endpoints, running, and
    // its data objects bound; the output endpoint holds a frame.
    for (unsigned i = 0; i < 2; i++) {
        IO_EP_T& ep = gpPnio->crt.arrEP[i];
        ep.base.type = (i == 0) ? IO_CR_TYPE_INPUT : IO_CR_TYPE_OUTPUT;
        ep.base.dataLen = 80;
        ep.base.state = IOD_EP_ACTIVE;
        ep.pAR = &pArs[0];
        pArs[0].ppIoEP[i] = &ep;
    }
    pArs[0].ioEPCount = 2;
    gFrame.buf.ptrData = gFrame.data;
    gFrame.buf.bufSize = sizeof(gFrame.data);
    gFrame.buf.dataLen = sizeof(gFrame.data);
    gpPnio->crt.arrEP[1].pBufOut = &gFrame.buf;
    ok = ok && IO_createIODataObj(gpPnio, &pArs[0], 0, 1, 1, 0, &gpPnio->crt.arrEP[0], IO_CR_TYPE_INPUT, 80) == IOD_OK;
    ok = ok && IO_createIODataObj(gpPnio, &pArs[0], 0, 2, 1, 10, &gpPnio->crt.arrEP[1], IO_CR_TYPE_OUTPUT, 80) == IOD_OK;
    ok = ok && IO_createIOCS(gpPnio, &pArs[0], 0, 1, 1, 75, &gpPnio->crt.arrEP[1], IO_CR_TYPE_OUTPUT) == IOD_OK;
    ERROR_STATUS_T st = {};
    ok = ok && PD_processExpSubModBlock(gpPnio, &pArs[0], recTestExpectedSample(0x30), &st) == IOD_OK;
    // Diagnosis entries for the diagnosis records: channel, extended and
    // manufacturer entries, faults and maintenance, on both submodules.
    ok = ok && PN_diagChanDiagAdd(gpPnio, 0, 1, 1, 1, 0x11, OXEL_FALSE, OXEL_FALSE, OXEL_FALSE) >= 0;
    ok = ok && PN_diagChanDiagAdd(gpPnio, 0, 1, 1, 2, 0x12, OXEL_TRUE, OXEL_FALSE, OXEL_FALSE) >= 0;
    ok = ok && PN_diagExtChanDiagAdd(gpPnio, 0, 2, 1, 0x8000, 0x8000, 0x8001, 5, OXEL_FALSE, OXEL_TRUE, OXEL_FALSE,
                                     14) >= 0;
    ok = ok && PN_diagGenDiagAdd(gpPnio, 0, 2, 1, 3, 0x0042, 2, reinterpret_cast<const uint8_t*>("ab"), OXEL_FALSE,
                                 OXEL_FALSE, OXEL_FALSE) >= 0;
    if (!ok) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    if (size < 1 || size > 1400) {
        return 0;
    }
    const uint8_t ctl = pData[0];
    gMode = static_cast<uint8_t>((ctl >> 2) & 3);
    if ((ctl & 0x40) != 0) {
        gNow.fetch_add(3500);
        oxel_timerRunSoft();
        PN_rpcLoop(gpPnio, gNow.load());
    }
    if ((ctl & 0x80) != 0) {
        gAct++;
    }
    gpPnio->rec.PN_recPDPortDataActive = ((ctl & 0x20) != 0) ? OXEL_TRUE : OXEL_FALSE;
    if ((ctl & 0x10) != 0 && !gHeld.empty()) {
        const Held h = gHeld.front();
        IOD_STATUS_T res = h.read ? IOD_finishReadRecord(gpPnio, h.hdl, nullptr, gFill.data(), size, h.seq)
                                  : IOD_finishWriteRecord(gpPnio, h.hdl, nullptr, h.seq);
        if (res != IOD_OVERFLOW_ERR) {
            gHeld.pop_front();
        }
    }
    static const uint16_t ops[4] = {PN_RPC_READ, PN_RPC_READIMPLICIT, PN_RPC_WRITE, PN_RPC_READIMPLICIT};
    const uint16_t op = ops[ctl & 3];
    CM_testServReqHookSet(op == PN_RPC_WRITE ? recTestWriteServ : nullptr);
    std::vector<uint8_t> dgram = request(op, pData + 1, size - 1);
    OXEL_NET_CHAN_T* pChan = nullptr;
    if (OXEL_RES_ERR(PN_netChanPnioToOxel(0, &pChan))) {
        std::abort();
    }
    pChan->addr.remoteIp = 0x7F000001;
    pChan->addr.remotePort = 9;
    OXEL_BUFFER_T buf{};
    buf.ptrData = dgram.data();
    buf.bufSize = static_cast<uint16_t>(dgram.size());
    buf.dataLen = static_cast<uint16_t>(dgram.size());
    RPC_receive(OXEL_NET_CB_NEW_DATA, pChan, &buf);
    // Whatever came, the table never holds more than its entries and the spare one.
    unsigned used = 0;
    for (unsigned i = 0; i <= gpPnio->pCfg->cntRecDataBusyBufsize; i++) {
        used += (gpPnio->rec.pBusyRecordRequests[i].used == OXEL_TRUE) ? 1 : 0;
    }
    if (used > gpPnio->pCfg->cntRecDataBusyBufsize || (gpPnio->rec.pBusyRecordRequests[gpPnio->pCfg->cntRecDataBusyBufsize].used == OXEL_TRUE)) {
        std::abort();
    }
    return 0;
}
