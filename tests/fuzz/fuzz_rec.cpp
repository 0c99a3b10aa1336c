// libFuzzer target over the record services: one stack instance on the
// framework with the fake Ethernet adapter, the sample application's device
// model and two relations in its table (UUIDs 10 11 .. 1F and 20 21 .. 2F;
// the first a controller's with the sample's expected configuration and two
// running endpoints its data objects are bound to, the second a
// device-access relation). Every input is one RPC request whose data are the
// input's bytes after byte 0, handed to RPC_receive as the socket poll
// would: Read, ReadImplicit and Write take the context manager's way to the
// record services (a Write its write dispatch, single and multiple writes).
// Byte 0 steers: bits 0-1 the operation (Read, ReadImplicit, Write,
// ReadImplicit), bits 2-3 how the application answers its records (not
// handled, later, finished inside its callback with as many data bytes as
// the maximum allows, refused), bit 4 first finishes the oldest record the
// application holds (with the input's size of data, so sometimes too much),
// bit 5 opens the parameterisation phase, bit 6 lets 3.5 s pass (timers and
// upkeep run), bit 7 takes a fresh activity. Answers go to a port nobody
// listens on. The diagnosis table holds entries on both submodules for the
// diagnosis records. Before each input both relations are as set up again
// (an activity timeout may have ended the device-access one), and the
// application holds fewer records than the pending table has entries, so
// that every request reaches the record handlers.
#include "fuzz_stack.h"
#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "oxel_target.h"
#include "oxel_timer.h"
#include "pn_crt.h"
#include "pn_ctx.h"
#include "pn_diag.h"
#include "pn_exp.h"
#include "pn_iocr.h"
#include "pn_lmpm.h"
#include "pn_rec.h"
#include "pn_rpc.h"

#include "../protos/pnio/pn_test_rec.h"

#include <algorithm>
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
std::vector<uint8_t> gFill(5000, 0x5A);

const uint8_t kCtrlMac[6] = {0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03};

// An endpoint of 80 data bytes, RT class 1, without data objects (bound below).
PnTestBytes iocrBlock(uint16_t type, uint16_t ref)
{
    return PnTestBlock(0x0102)
        .u16(type).u16(ref).u16(0x8892).u32(1).u16(80).u16(0xC000).u16(32).u16(32).u16(1).u16(0)
        .u32(0xFFFFFFFF).u16(3).u16(3).u16(0xC000).raw({0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00}).u16(0)
        .bytes();
}

// The controller's output frame (untagged) into the output endpoint, as the
// receive thread hands it over: data 0xA0.. at 10, its IOPS of slot 2 at 74
// and its IOCS of slot 1 at 75 good.
bool feedOutput(IO_EP_T* pOut)
{
    PnTestBytes f(6, 0xFF);
    f.insert(f.end(), kCtrlMac, kCtrlMac + 6);
    PnTestBytes tail = {0x88, 0x92};
    pnTestPut16(tail, pOut->base.frameID);
    f.insert(f.end(), tail.begin(), tail.end());
    PnTestBytes data(80, 0);
    for (size_t i = 0; i < 64; i++) {
        data[10 + i] = static_cast<uint8_t>(0xA0 + i);
    }
    data[74] = 0x80;
    data[75] = 0x80;
    f.insert(f.end(), data.begin(), data.end());
    f.insert(f.end(), {0x00, 0x01, 0x35, 0x00});
    OXEL_BUFFER_T* pBuf = nullptr;
    if (OXEL_RES_ERR(oxel_ethGetNetBuf(&pBuf)) || pBuf == nullptr) {
        return false;
    }
    memcpy(pBuf->ptrData, f.data(), f.size());
    pBuf->dataLen = static_cast<uint16_t>(f.size());
    OXEL_BUFFER_T* pOrig = pBuf;
    (void)LM_handleCyclic(gpPnio, &pBuf);
    const bool taken = pBuf != pOrig;
    if (pBuf != nullptr) {
        (void)oxel_queueReleaseBuf(&pBuf);
    }
    return taken;
}

OXEL_TIMESTAMP_T fakeNow()
{
    return gNow.load();
}

// The two relations as the set-up left them: in use, not marked for
// teardown (which only the stack step would carry out), no timer armed.
void relationsReset()
{
    for (unsigned i = 0; i < 2; i++) {
        AR_T& ar = gpPnio->ar.pAr[i];
        (void)oxel_timerStop(ar.pTmr);
        ar.state = CMDEV_W_PIND;
        ar.deleteFlag = OXEL_FALSE;
    }
    gpPnio->ar.flgDelete.store(OXEL_FALSE);
}

bool finish(const Held& h, size_t len)
{
    return (h.read ? IOD_finishReadRecord(gpPnio, h.hdl, nullptr, gFill.data(), static_cast<uint32_t>(len), h.seq)
                   : IOD_finishWriteRecord(gpPnio, h.hdl, nullptr, h.seq)) != IOD_OVERFLOW_ERR;
}

// Records held from earlier inputs are finished until an entry is free; an
// entry taken that no handle held names is a leak of the record services.
// A given-up record's handle names nothing: its entry serves a later call.
void heldTrim()
{
    const unsigned cnt = gpPnio->pCfg->cntRecDataBusyBufsize;
    while (gHeld.size() >= cnt) {
        (void)finish(gHeld.front(), 0);
        gHeld.pop_front();
    }
    unsigned used = 0;
    unsigned held = 0;
    for (unsigned i = 0; i < cnt; i++) {
        BUSY_RECORD_REQ_T* pEntry = &gpPnio->rec.pBusyRecordRequests[i];
        used += (pEntry->used == OXEL_TRUE) ? 1 : 0;
        held += std::any_of(gHeld.begin(), gHeld.end(), [pEntry](const Held& h) {
                    BUSY_RECORD_REQ_T* p = nullptr;
                    return PN_recBusyGet(gpPnio, h.hdl, &p) == IOD_OK && p == pEntry;
                })
                    ? 1
                    : 0;
    }
    require(used == held);
}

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
    // The controller's relation has the sample's endpoints open, the output
    // one running and holding a frame, and its data objects bound. Their
    // timers are stopped: what a run reads does not depend on the machine's pace.
    ERROR_STATUS_T st = {};
    for (uint16_t i = 0; ok && i < 2; i++) {
        IO_EP_T* pEp = nullptr;
        ok = CD_openEP(gpPnio, &pArs[0], kCtrlMac, iocrBlock((i == 0) ? IO_INPUT_CR : IO_OUTPUT_CR, i + 1), &pEp,
                       &st) == IOD_OK;
        pArs[0].ppIoEP[i] = pEp;
    }
    if (!ok) {
        std::abort();
    }
    pArs[0].ioEPCount = 2;
    IO_EP_T* pIn = pArs[0].ppIoEP[0];
    IO_EP_T* pOut = pArs[0].ppIoEP[1];
    ok = oxel_targetTimerStop(pIn->pTmr) == OXEL_OK;
    CD_activateEP(pOut);
    ok = ok && feedOutput(pOut) && oxel_targetTimerStop(pOut->pTmr) == OXEL_OK;
    ok = ok && IO_createIODataObj(gpPnio, &pArs[0], 0, 1, 1, 0, pIn, IO_CR_TYPE_INPUT, 80) == IOD_OK;
    ok = ok && IO_createIODataObj(gpPnio, &pArs[0], 0, 2, 1, 10, pOut, IO_CR_TYPE_OUTPUT, 80) == IOD_OK;
    ok = ok && IO_createIOCS(gpPnio, &pArs[0], 0, 1, 1, 75, pOut, IO_CR_TYPE_OUTPUT) == IOD_OK;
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
    if ((ctl & 0x10) != 0 && !gHeld.empty() && finish(gHeld.front(), size)) {
        gHeld.pop_front();
    }
    relationsReset();
    heldTrim();
    static const uint16_t ops[4] = {PN_RPC_READ, PN_RPC_READIMPLICIT, PN_RPC_WRITE, PN_RPC_READIMPLICIT};
    const uint16_t op = ops[ctl & 3];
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
