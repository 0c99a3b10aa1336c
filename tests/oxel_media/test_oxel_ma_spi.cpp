// SPI media adapter over a recording fake driver: registration, open and
// close, pass-throughs, configuration setters, the asynchronous buffers and
// the event callback.
#include "oxel_includes.h"
#include "oxel_ma_spi.h"
#include "oxel_test_support.h"
#include "../protos/lm_emit/oxel_lm_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The driver: a log of calls, one result for every call, and what the
// configuration function saw.
struct FakeDrv {
    // Entries in call order, some with arguments, such as "write 7 3". Tests compare the whole
    // vector, so an extra, missing or reordered driver call fails them.
    std::vector<std::string> calls;
    // Set it before the call under test; it stays in force until it is changed again.
    OXEL_STATUS_T res = OXEL_OK;
    // Written only by fConfSet, as a copy, so it holds the configuration as it stood when the
    // driver was last called.
    OXEL_MA_SPI_CONF_T cfgSeen{};
};
FakeDrv gDrv;

// Logs before it returns, so a call that is made to fail still leaves its entry.
OXEL_STATUS_T drvCall(const char* name)
{
    gDrv.calls.push_back(name);
    return gDrv.res;
}
OXEL_STATUS_T fOpen(OXEL_MA_SPI_T*) { return drvCall("open"); }
OXEL_STATUS_T fReopen(OXEL_MA_SPI_T*) { return drvCall("reopen"); }
OXEL_STATUS_T fClose(OXEL_MA_SPI_T*) { return drvCall("close"); }
OXEL_STATUS_T fConfGet(OXEL_MA_SPI_T*) { return drvCall("confGet"); }
OXEL_STATUS_T fConfSet(OXEL_MA_SPI_T* pMa)
{
    // The setters pass no value to the driver; it finds the new one in pMa->cfg. The setter must
    // therefore store the value before it calls this function.
    gDrv.cfgSeen = pMa->cfg;
    return drvCall("confSet");
}
OXEL_STATUS_T fWrite(OXEL_MA_SPI_T*, const uint8_t* pData, uint16_t len)
{
    // Reads the first byte, so pData needs at least one. Byte and length in the entry show that
    // both arguments arrived.
    return drvCall(("write " + std::to_string(pData[0]) + " " + std::to_string(len)).c_str());
}
OXEL_STATUS_T fRead(OXEL_MA_SPI_T*, uint8_t* pData, uint16_t* pLen)
{
    pData[0] = 0x5a;
    return drvCall(("read " + std::to_string(*pLen)).c_str());
}
OXEL_STATUS_T fWriteRead(OXEL_MA_SPI_T*, const uint8_t* pW, uint8_t* pR, uint16_t* pLen)
{
    // Answers with the sent byte plus one, so 7 comes back as 8. That value is right only if both
    // the write and the read pointer were handed on.
    pR[0] = static_cast<uint8_t>(pW[0] + 1);
    return drvCall(("writeRead " + std::to_string(*pLen)).c_str());
}
OXEL_STATUS_T fAsyncStart(OXEL_MA_SPI_T*) { return drvCall("asyncStart"); }
OXEL_STATUS_T fReset(OXEL_MA_SPI_T*) { return drvCall("reset"); }

// Only its address is used: registration has to store that very pointer in pDrvData.
int gDrvData;

// Uses EXPECT because the ASSERT macros need a function returning void. After a failed
// registration the caller may therefore get a null pointer.
OXEL_MA_SPI_T* regFull(uint32_t id)
{
    OXEL_MA_SPI_T* pMa = nullptr;
    EXPECT_EQ(oxel_maSpiDrvReg(id, &pMa, fOpen, fReopen, fConfGet, fConfSet, fRead, fWrite, fWriteRead,
                               fAsyncStart, fClose, fReset, &gDrvData),
              OXEL_OK);
    return pMa;
}

// Registers the open function alone. The other nine functions and the driver data are null, which
// makes this the adapter for the OXEL_ERR_UNSUPPORTED paths.
OXEL_MA_SPI_T* regBare(uint32_t id)
{
    OXEL_MA_SPI_T* pMa = nullptr;
    EXPECT_EQ(oxel_maSpiDrvReg(id, &pMa, fOpen, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              OXEL_OK);
    return pMa;
}

// The four arguments of one callback, kept so that a test can compare the pointers themselves and
// not just what they point to.
struct Notified {
    OXEL_MA_SPI_T* pMa;
    OXEL_MA_SPI_EVENT_T event;
    OXEL_MA_SPI_EVENT_DATA_T* pData;
    void* pArg;
};
std::vector<Notified> gNotified;

OXEL_STATUS_T userNotify(OXEL_MA_SPI_T* pMa, OXEL_MA_SPI_EVENT_T event, OXEL_MA_SPI_EVENT_DATA_T* pData, void* pArg)
{
    gNotified.push_back({pMa, event, pData, pArg});
    // Differs from OXEL_OK on purpose: a test can then tell the callback's own result from a plain
    // success of the adapter.
    return OXEL_OK_DELAYED;
}

// The adapter's messages in [first, last]; the lock and memory modules log
// their own beside them.
std::vector<LmMessage> messagesOf(uint32_t first, uint32_t last)
{
    std::vector<LmMessage> v;
    for (const LmMessage& m : lmTestMessages()) {
        // Both ends belong to the range: 263 to 265 covers three messages.
        if (m.logId >= first && m.logId <= last) {
            v.push_back(m);
        }
    }
    return v;
}

class OxelMaSpi : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes the framework skip the test body, so no test runs without the
        // lock module.
        ASSERT_EQ(oxel_lockInit(), OXEL_OK);
        gDrv = FakeDrv{};
    }
};

// Registration only fills in the adapter: it is not in use, has no callback and no receive buffer
// until it is opened.
TEST_F(OxelMaSpi, RegistrationAndLookup)
{
    OXEL_MA_SPI_T* pA = regFull(1);
    OXEL_MA_SPI_T* pB = regBare(2);
    ASSERT_NE(pA, nullptr);
    EXPECT_EQ(pA->id, 1u);
    EXPECT_EQ(pA->flgUsed, OXEL_FALSE);
    EXPECT_EQ(pA->pDrvData, &gDrvData);
    // Adapters form a linked list in the order of registration, the newer one behind the older.
    EXPECT_EQ(pA->pNext, pB);
    EXPECT_EQ(pA->fctReset, fReset);
    EXPECT_EQ(pA->fctNotify, nullptr);
    EXPECT_EQ(pA->pDataRx, nullptr);
    EXPECT_EQ(pA->cfg, (OXEL_MA_SPI_CONF_T{OXEL_MA_SPI_TYPE_MASTER, OXEL_MA_SPI_MODE_0, 2000000,
                                           OXEL_MA_SPI_UNITWIDTH_8BIT, OXEL_MA_SPI_BITORDER_MSB,
                                           OXEL_MA_SPI_TRANSFER_MODE_SYNC}));

    // Starts as null, becomes pB on the hit, and must be null again after the miss: a failed
    // lookup clears the output and leaves no stale handle.
    OXEL_MA_SPI_T* pFound = nullptr;
    EXPECT_EQ(oxel_maSpiGetById(&pFound, 2), OXEL_OK);
    EXPECT_EQ(pFound, pB);
    EXPECT_EQ(oxel_maSpiGetById(&pFound, 3), OXEL_ERR_NOT_FOUND);
    EXPECT_EQ(pFound, nullptr);
    EXPECT_EQ(oxel_maSpiGetById(nullptr, 1), OXEL_ERR_NULL_POINTER);
    // The same 128 bytes limit the asynchronous transmit, and they set the steps of the allocation
    // cases further down.
    EXPECT_EQ(oxel_maSpiBufSizeGet(pA), 128u);
}

TEST(OxelMaSpiLog, RegistrationRefusalsAreLogged)
{
    lmTestEmitInit();
    (void)regFull(5);
    OXEL_MA_SPI_T* pMa = nullptr;
    // Open is the one function that is refused when null here; regBare shows that the others may
    // be missing.
    EXPECT_EQ(oxel_maSpiDrvReg(6, &pMa, nullptr, fReopen, fConfGet, fConfSet, fRead, fWrite, fWriteRead,
                               fAsyncStart, fClose, fReset, nullptr),
              OXEL_ERR_NULL_POINTER);
    // The id 5 was taken by regFull. The refusal must not hand out the existing adapter, so pMa
    // stays null.
    EXPECT_EQ(oxel_maSpiDrvReg(5, &pMa, fOpen, fReopen, fConfGet, fConfSet, fRead, fWrite, fWriteRead,
                               fAsyncStart, fClose, fReset, nullptr),
              OXEL_ERR_INIT);
    EXPECT_EQ(pMa, nullptr);
    // The refused registration of id 6 must leave nothing behind in the list.
    EXPECT_EQ(oxel_maSpiGetById(&pMa, 6), OXEL_ERR_NOT_FOUND);
    // Once allocation is closed.
    oxel_memInitDone();
    // The id is new and the open function is given, so the closed allocation is what is left to
    // refuse it.
    EXPECT_EQ(oxel_maSpiDrvReg(7, &pMa, fOpen, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              OXEL_ERR_ACCESS);
    EXPECT_EQ(messagesOf(263, 265), (std::vector<LmMessage>{
                                        {263, 'E', "open function not defined"},
                                        {264, 'E', "The SPI MA with ID 5 is already in use"},
                                        {265, 'E', "Unable to allocate SPI MA"},
                                    }));
}

// Walks one adapter through unknown id, failed open, open, second open and close. The call log at
// the end shows which of these reached the driver.
TEST_F(OxelMaSpi, OpenAndClose)
{
    OXEL_MA_SPI_T* pMa = regFull(1);
    OXEL_MA_SPI_T* pHdl = nullptr;
    int arg = 0;
    EXPECT_EQ(oxel_maSpiOpen(9, &pHdl, userNotify, &arg), OXEL_ERR_NOT_FOUND);

    // A failing driver open leaves the adapter closed.
    gDrv.res = OXEL_ERR_UNSUPPORTED;
    // The driver's error comes back unchanged, and the handle is not written.
    EXPECT_EQ(oxel_maSpiOpen(1, &pHdl, userNotify, &arg), OXEL_ERR_UNSUPPORTED);
    EXPECT_EQ(pMa->flgUsed, OXEL_FALSE);
    EXPECT_EQ(pHdl, nullptr);

    gDrv.res = OXEL_OK;
    ASSERT_EQ(oxel_maSpiOpen(1, &pHdl, userNotify, &arg), OXEL_OK);
    EXPECT_EQ(pHdl, pMa);
    EXPECT_EQ(pMa->flgUsed, OXEL_TRUE);
    EXPECT_EQ(pMa->fctNotify, userNotify);
    EXPECT_EQ(pMa->pFctNotifyArg, &arg);
    ASSERT_NE(pMa->pDataRx, nullptr);
    ASSERT_NE(pMa->pDataTx, nullptr);
    ASSERT_NE(pMa->pLockRxTx.load(), nullptr);
    EXPECT_EQ(pMa->pLockRxTx.load()->usage, OXEL_ID_MA_SPI);
    // An adapter in use is refused before the driver is asked; the log below has no third "open".
    EXPECT_EQ(oxel_maSpiOpen(1, &pHdl, userNotify, &arg), OXEL_ERR_ACCESS);

    // Closed whatever the driver says.
    gDrv.res = OXEL_ERR_IO;
    EXPECT_EQ(oxel_maSpiClose(pMa), OXEL_ERR_IO);
    EXPECT_EQ(pMa->flgUsed, OXEL_FALSE);
    // The two opens are the failed and the successful one. The unknown id 9 and the second open of
    // a used adapter left no entry.
    EXPECT_EQ(gDrv.calls, (std::vector<std::string>{"open", "open", "close"}));
    EXPECT_EQ(oxel_maSpiClose(nullptr), OXEL_ERR_NULL_POINTER);
}

// After start-up nothing more can be allocated, so an adapter can be opened again only if close
// keeps its buffers and its lock. The test compares the pointers to prove that they are the same
// ones.
TEST_F(OxelMaSpi, ReopenAfterStartUpReusesBuffersAndLock)
{
    OXEL_MA_SPI_T* pMa = regFull(1);
    // The handle output is optional: null is accepted.
    ASSERT_EQ(oxel_maSpiOpen(1, nullptr, userNotify, nullptr), OXEL_OK);
    uint8_t* pRx = pMa->pDataRx;
    uint8_t* pTx = pMa->pDataTx;
    OXEL_LOCK_T* pLock = pMa->pLockRxTx.load();
    ASSERT_EQ(oxel_maSpiClose(pMa), OXEL_OK);
    oxel_memInitDone();
    int arg = 0;
    // Passes no callback but a new argument, so a callback left over from the first open would
    // show.
    ASSERT_EQ(oxel_maSpiOpen(1, nullptr, nullptr, &arg), OXEL_OK);
    EXPECT_EQ(pMa->pDataRx, pRx);
    EXPECT_EQ(pMa->pDataTx, pTx);
    EXPECT_EQ(pMa->pLockRxTx.load(), pLock);
    EXPECT_EQ(pMa->fctNotify, nullptr);
    EXPECT_EQ(pMa->pFctNotifyArg, &arg);
}

// Bytes of the static area left before the open, and the message expected.
struct AllocCase {
    // Open needs two buffers of 128 bytes and then a lock. With 0 bytes left the first buffer
    // fails (266), with 128 the second (267), and with 256 both fit and the lock fails (268).
    uint32_t left;
    uint32_t logId;
};

class OxelMaSpiAlloc : public testing::TestWithParam<AllocCase> {};

TEST_P(OxelMaSpiAlloc, OpenAllocationFailureIsLogged)
{
    lmTestEmitInit();
    // Registration takes memory from the same area, so it has to come before the fill level is
    // read.
    OXEL_MA_SPI_T* pMa = regFull(1);
    // Blocks of the default allocation start 8-aligned.
    const uint32_t start = (oxel_memAreaGet()->used + 7) / 8 * 8;
    void* pFill = nullptr;
    // The filler begins at start and ends exactly `left` bytes before the end of the area. Without
    // the rounding above, the alignment gap would eat into what is left.
    ASSERT_EQ(oxel_memAlloc(&pFill, OXEL_CONFIG_HEAP_SIZE - GetParam().left - start), OXEL_OK);
    EXPECT_EQ(oxel_maSpiOpen(1, nullptr, userNotify, nullptr), OXEL_ERR_ALLOC);
    EXPECT_EQ(pMa->flgUsed, OXEL_FALSE);
    EXPECT_EQ(pMa->pLockRxTx.load(), nullptr);
    // Memory comes before the driver: when an allocation fails, the driver's open has not been
    // called.
    EXPECT_EQ(gDrv.calls.size(), 0u);
    const std::vector<LmMessage> got = messagesOf(266, 268);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].logId, GetParam().logId);
    EXPECT_EQ(got[0].severity, 'E');
}

INSTANTIATE_TEST_SUITE_P(Buffers, OxelMaSpiAlloc,
                         testing::Values(AllocCase{0, 266}, AllocCase{128, 267}, AllocCase{256, 268}),
                         [](const testing::TestParamInfo<AllocCase>& info) {
                             return "Message" + std::to_string(info.param.logId);
                         });

// Each call is made on three handles: the full adapter must forward it and return the driver's
// result, the bare one answers unsupported, and null is refused.
TEST_F(OxelMaSpi, PassThroughs)
{
    OXEL_MA_SPI_T* pFull = regFull(1);
    OXEL_MA_SPI_T* pBare = regBare(2);
    const uint8_t w[1] = {7};
    uint8_t r[4] = {};
    uint16_t len = 3;
    struct Case {
        const char* name;
        // A plain function pointer suffices because the lambdas capture nothing; each picks the
        // arguments its call needs.
        OXEL_STATUS_T (*call)(OXEL_MA_SPI_T*, const uint8_t*, uint8_t*, uint16_t*);
        const char* driverCall;
    };
    const Case cases[] = {
        {"reopen", [](OXEL_MA_SPI_T* p, const uint8_t*, uint8_t*, uint16_t*) { return oxel_maSpiReopen(p); },
         "reopen"},
        {"write", [](OXEL_MA_SPI_T* p, const uint8_t* pw, uint8_t*, uint16_t* pl) { return oxel_maSpiWrite(p, pw, *pl); },
         "write 7 3"},
        {"read", [](OXEL_MA_SPI_T* p, const uint8_t*, uint8_t* pr, uint16_t* pl) { return oxel_maSpiRead(p, pr, pl); },
         "read 3"},
        {"writeRead",
         [](OXEL_MA_SPI_T* p, const uint8_t* pw, uint8_t* pr, uint16_t* pl) { return oxel_maSpiWriteRead(p, pw, pr, pl); },
         "writeRead 3"},
        {"configGet", [](OXEL_MA_SPI_T* p, const uint8_t*, uint8_t*, uint16_t*) { return oxel_maSpiConfigGet(p); },
         "confGet"},
        {"configSet", [](OXEL_MA_SPI_T* p, const uint8_t*, uint8_t*, uint16_t*) { return oxel_maSpiConfigSet(p); },
         "confSet"},
        {"asyncStart", [](OXEL_MA_SPI_T* p, const uint8_t*, uint8_t*, uint16_t*) { return oxel_maSpiAsyncStart(p); },
         "asyncStart"},
        {"reset", [](OXEL_MA_SPI_T* p, const uint8_t*, uint8_t*, uint16_t*) { return oxel_maSpiReset(p); }, "reset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gDrv.calls.clear();
        // Neither of the adapter's own refusals expected below, so this result can only have come
        // from the driver.
        gDrv.res = OXEL_ERR_TIMEOUT;
        EXPECT_EQ(c.call(pFull, w, r, &len), OXEL_ERR_TIMEOUT);
        EXPECT_EQ(gDrv.calls, std::vector<std::string>{c.driverCall});
        EXPECT_EQ(c.call(pBare, w, r, &len), OXEL_ERR_UNSUPPORTED);
        EXPECT_EQ(c.call(nullptr, w, r, &len), OXEL_ERR_NULL_POINTER);
        // Still the one entry of the full adapter: the two refused calls did not reach the driver.
        EXPECT_EQ(gDrv.calls.size(), 1u);
    }
    // The fake read left 0x5a here; the later writeRead row replaced it with 7 + 1.
    EXPECT_EQ(r[0], 8);
}

TEST_F(OxelMaSpi, ConfigurationSetters)
{
    OXEL_MA_SPI_T* pFull = regFull(1);
    OXEL_MA_SPI_T* pBare = regBare(2);
    // Even with a refusing driver the new type shows up in cfgSeen: the setter stores first, then
    // calls the driver and returns its result.
    gDrv.res = OXEL_ERR_UNSUPPORTED;
    EXPECT_EQ(oxel_maSpiCfgTypeSet(pFull, OXEL_MA_SPI_TYPE_SLAVE), OXEL_ERR_UNSUPPORTED);
    EXPECT_EQ(gDrv.cfgSeen.type, OXEL_MA_SPI_TYPE_SLAVE);
    gDrv.res = OXEL_OK;
    EXPECT_EQ(oxel_maSpiCfgBitrateSet(pFull, 500000), OXEL_OK);
    EXPECT_EQ(gDrv.cfgSeen.bitrate, 500000u);
    EXPECT_EQ(oxel_maSpiCfgModeSet(pFull, OXEL_MA_SPI_MODE_3), OXEL_OK);
    EXPECT_EQ(gDrv.cfgSeen.mode, OXEL_MA_SPI_MODE_3);
    EXPECT_EQ(oxel_maSpiCfgUnitWidthSet(pFull, OXEL_MA_SPI_UNITWIDTH_16BIT), OXEL_OK);
    EXPECT_EQ(gDrv.cfgSeen.unitWidth, OXEL_MA_SPI_UNITWIDTH_16BIT);
    EXPECT_EQ(oxel_maSpiCfgBitOrderSet(pFull, OXEL_MA_SPI_BITORDER_LSB), OXEL_OK);
    EXPECT_EQ(gDrv.cfgSeen.bitorder, OXEL_MA_SPI_BITORDER_LSB);
    EXPECT_EQ(gDrv.calls.size(), 5u);

    // Without a configuration function a setter must not touch the stored values, otherwise cfg
    // would claim settings that no driver has applied.
    const OXEL_MA_SPI_CONF_T before = pBare->cfg;
    EXPECT_EQ(oxel_maSpiCfgModeSet(pBare, OXEL_MA_SPI_MODE_2), OXEL_ERR_UNSUPPORTED);
    EXPECT_EQ(oxel_maSpiCfgBitrateSet(pBare, 1), OXEL_ERR_UNSUPPORTED);
    EXPECT_EQ(oxel_maSpiCfgTypeSet(pBare, OXEL_MA_SPI_TYPE_SLAVE), OXEL_ERR_UNSUPPORTED);
    EXPECT_EQ(oxel_maSpiCfgUnitWidthSet(pBare, OXEL_MA_SPI_UNITWIDTH_32BIT), OXEL_ERR_UNSUPPORTED);
    EXPECT_EQ(oxel_maSpiCfgBitOrderSet(pBare, OXEL_MA_SPI_BITORDER_LSB), OXEL_ERR_UNSUPPORTED);
    EXPECT_EQ(pBare->cfg, before);
    EXPECT_EQ(oxel_maSpiCfgModeSet(nullptr, OXEL_MA_SPI_MODE_2), OXEL_ERR_NULL_POINTER);
}

TEST_F(OxelMaSpi, AsyncBuffers)
{
    OXEL_MA_SPI_T* pMa = regFull(1);
    uint8_t data[129];
    for (unsigned i = 0; i < sizeof(data); i++) {
        // Runs from 1 to 129 and has no zero, so copied bytes differ from the zeroed buffer.
        data[i] = static_cast<uint8_t>(i + 1);
    }
    unsigned len = 4;
    // Before the first open there are no buffers, so both directions are refused.
    EXPECT_EQ(oxel_maSpiTxAsync(pMa, data, 10), OXEL_ERR_WRONG_STATE);
    EXPECT_EQ(oxel_maSpiRxAsync(pMa, data, &len), OXEL_ERR_WRONG_STATE);
    ASSERT_EQ(oxel_maSpiOpen(1, nullptr, userNotify, nullptr), OXEL_OK);

    EXPECT_EQ(oxel_maSpiTxAsync(nullptr, data, 10), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_maSpiTxAsync(pMa, nullptr, 10), OXEL_ERR_NULL_POINTER);
    // One byte more than the buffer holds. It is refused as a whole and not cut to 128: length and
    // buffer stay zero.
    EXPECT_EQ(oxel_maSpiTxAsync(pMa, data, 129), OXEL_ERR_PARAM);
    EXPECT_EQ(pMa->lenDataTx, 0u);
    EXPECT_EQ(std::vector<uint8_t>(pMa->pDataTx, pMa->pDataTx + 128), std::vector<uint8_t>(128, 0));
    ASSERT_EQ(oxel_maSpiTxAsync(pMa, data, 128), OXEL_OK);
    EXPECT_EQ(pMa->lenDataTx, 128u);
    EXPECT_EQ(std::memcmp(pMa->pDataTx, data, 128), 0);
    // A nonzero lenDataTx means the driver still owns the data. Only its return to zero frees the
    // buffer for the next call.
    EXPECT_EQ(oxel_maSpiTxAsync(pMa, data, 1), OXEL_ERR_BUSY);
    // The driver's turn: transmitted 10, received 10.
    pMa->lenDataTx = 0;
    ASSERT_EQ(oxel_maSpiTxAsync(pMa, data + 5, 10), OXEL_OK);
    EXPECT_EQ(oxel_maSpiTxAsync(pMa, data, 10), OXEL_ERR_BUSY);
    // data[5] is 6. A 1 here would mean that the refused call had overwritten data waiting to be
    // sent.
    EXPECT_EQ(pMa->pDataTx[0], 6);

    uint8_t out[20] = {};
    EXPECT_EQ(oxel_maSpiRxAsync(nullptr, out, &len), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_maSpiRxAsync(pMa, nullptr, &len), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_maSpiRxAsync(pMa, out, nullptr), OXEL_ERR_NULL_POINTER);
    // An empty buffer is no error: the call succeeds and sets the length from 4 to 0.
    EXPECT_EQ(oxel_maSpiRxAsync(pMa, out, &len), OXEL_OK);
    EXPECT_EQ(len, 0u);
    struct Case {
        const char* name;
        unsigned room;
        // The length goes in as room and comes back as bytes copied, the smaller of the room and
        // the 10 received.
        unsigned copied;
        OXEL_STATUS_T res;
    };
    const Case cases[] = {
        {"room for 4 of 10", 4, 4, OXEL_OK_PARTIAL},
        {"room for all 10", 10, 10, OXEL_OK},
        {"more room", 20, 10, OXEL_OK},
        {"no room drops all", 0, 0, OXEL_OK_PARTIAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(out, 0, sizeof(out));
        for (unsigned i = 0; i < 10; i++) {
            pMa->pDataRx[i] = static_cast<uint8_t>(0xa0 + i);
        }
        pMa->lenDataRx = 10;
        len = c.room;
        EXPECT_EQ(oxel_maSpiRxAsync(pMa, out, &len), c.res);
        EXPECT_EQ(len, c.copied);
        EXPECT_EQ(out[0], c.copied > 0 ? 0xa0 : 0);
        // The byte just behind the copied ones must be untouched; out has 20 bytes, so index 10 is
        // still inside.
        EXPECT_EQ(out[c.copied], 0);
        // Whatever did not fit is dropped, not kept: after 4 of 10 the other 6 are gone, and the
        // next call finds nothing.
        EXPECT_EQ(pMa->lenDataRx, 0u);
        len = sizeof(out);
        EXPECT_EQ(oxel_maSpiRxAsync(pMa, out, &len), OXEL_OK);
        EXPECT_EQ(len, 0u);
    }
}

TEST_F(OxelMaSpi, DriverNotification)
{
    OXEL_MA_SPI_T* pMa = regFull(1);
    OXEL_MA_SPI_EVENT_DATA_T data{17};
    EXPECT_EQ(oxel_maSpiDrvNotifyCb(nullptr, OXEL_MA_SPI_EVENT_TRANSFER_COMPLETE, &data), OXEL_ERR_NULL_POINTER);
    // Not opened yet, so there is no callback to pass the event to. An open without a callback
    // gives the same answer below.
    EXPECT_EQ(oxel_maSpiDrvNotifyCb(pMa, OXEL_MA_SPI_EVENT_TRANSFER_COMPLETE, &data), OXEL_ERR_UNSUPPORTED);
    ASSERT_EQ(oxel_maSpiOpen(1, nullptr, nullptr, nullptr), OXEL_OK);
    EXPECT_EQ(oxel_maSpiDrvNotifyCb(pMa, OXEL_MA_SPI_EVENT_TRANSFER_COMPLETE, &data), OXEL_ERR_UNSUPPORTED);
    // Needed before the next open, since an adapter in use refuses a second one.
    ASSERT_EQ(oxel_maSpiClose(pMa), OXEL_OK);
    int arg = 0;
    ASSERT_EQ(oxel_maSpiOpen(1, nullptr, userNotify, &arg), OXEL_OK);
    // The result is the callback's own, handed back through the adapter to the driver.
    EXPECT_EQ(oxel_maSpiDrvNotifyCb(pMa, OXEL_MA_SPI_ERR_FRAMING, &data), OXEL_OK_DELAYED);
    ASSERT_EQ(gNotified.size(), 1u);
    EXPECT_EQ(gNotified[0].pMa, pMa);
    EXPECT_EQ(gNotified[0].event, OXEL_MA_SPI_ERR_FRAMING);
    EXPECT_EQ(gNotified[0].pData, &data);
    EXPECT_EQ(gNotified[0].pArg, &arg);
}

} // namespace
