// The sample application: its callback (LED, ready AR), the device model its
// set-up builds on a running framework, and the copy step of its main loop.
#define OXEL_ID OXEL_ID_APPL
#include "oxel_includes.h"
#include "oxel_board.h"
#include "oxel_timer.h"
#include "appl_simple_io.h"
#include "pn_includes.h"
#include "pn_dev.h"
#include "pn_pnio.h"

#include "oxel_test_netns.h"
#include "oxel_test_support.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

OXEL_STATUS_T cb(OXEL_PNIO_CB_ID_T id, uint32_t elem0, uint32_t elem1 = 0)
{
    OXEL_PNIO_CB_DATA_T data{};
    data.data[0].u32 = elem0;
    data.data[1].u32 = elem1;
    return appl_pnioCb(nullptr, id, &data);
}

OXEL_STATUS_T ready(OXEL_PNIO_AR_ID_T idAr)
{
    return cb(OXEL_PNIO_CB_ID_APPL_READY, idAr);
}

OXEL_STATUS_T release(OXEL_PNIO_AR_ID_T idAr)
{
    return cb(OXEL_PNIO_CB_ID_RELEASE_AR, idAr);
}

// ---------------------------------------------------------------------------
// The DCP signal on the LED, in a folder standing in for the kernel's LED class.

class ApplLed : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/oxel-led-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mDir = tmpl;
        write("0");
        oxel_tgtLedDirSet(mDir.c_str());
    }
    void TearDown() override
    {
        oxel_tgtLedDirSet(nullptr);
        std::remove((mDir + "/brightness").c_str());
        rmdir(mDir.c_str());
    }
    void write(const char* text) { std::ofstream(mDir + "/brightness") << text; }
    std::string brightness()
    {
        std::ifstream in(mDir + "/brightness");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string mDir;
};

TEST_F(ApplLed, BlinkFollowsTheDcpLight)
{
    struct Step {
        OXEL_PNIO_DCP_BLINK_T blink;
        OXEL_PNIO_DCP_LIGHT_T light;
        const char* expected;
    };
    const Step steps[] = {
        {OXEL_PNIO_DCP_BLINK_START, OXEL_PNIO_DCP_LIGHT_ON, "1"},
        {OXEL_PNIO_DCP_BLINK_TOGGLE, OXEL_PNIO_DCP_LIGHT_OFF, "0"},
        {OXEL_PNIO_DCP_BLINK_TOGGLE, OXEL_PNIO_DCP_LIGHT_ON, "1"},
        {OXEL_PNIO_DCP_BLINK_TOGGLE, OXEL_PNIO_DCP_LIGHT_ON, "1"},
        {OXEL_PNIO_DCP_BLINK_FINISH, OXEL_PNIO_DCP_LIGHT_OFF, "0"},
    };
    int i = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(cb(OXEL_PNIO_CB_ID_BLINK, s.blink, s.light), OXEL_OK);
        EXPECT_EQ(brightness(), s.expected) << "step " << i;
        i++;
    }
}

TEST_F(ApplLed, OnlyBlinkTouchesTheLed)
{
    write("1");
    // Element 1 nonzero in events other than BLINK must not switch the LED.
    for (const OXEL_PNIO_CB_ID_T id : {OXEL_PNIO_CB_ID_NEW_IO_DATA, OXEL_PNIO_CB_ID_IO_DATA_TIMEOUT,
                                       OXEL_PNIO_CB_ID_STATION_NAME, OXEL_PNIO_CB_ID_FACTORY_RESET}) {
        EXPECT_EQ(cb(id, 0, OXEL_PNIO_DCP_LIGHT_OFF), OXEL_OK);
    }
    EXPECT_EQ(brightness(), "1");
    // A BLINK without its data changes nothing and does not crash.
    EXPECT_EQ(appl_pnioCb(nullptr, OXEL_PNIO_CB_ID_BLINK, nullptr), OXEL_OK);
    EXPECT_EQ(brightness(), "1");
}

// ---------------------------------------------------------------------------
// Which AR drives the copy.

TEST(ApplReady, FirstReadyArIsKeptUntilItIsReleased)
{
    struct Step {
        const char* what;
        OXEL_PNIO_CB_ID_T id;
        OXEL_PNIO_AR_ID_T idAr;
        OXEL_BOOL_T flgReady;
        OXEL_PNIO_AR_ID_T idArAfter;
    };
    const Step steps[] = {
        {"release before any ready", OXEL_PNIO_CB_ID_RELEASE_AR, 0, OXEL_FALSE, 0},
        {"first AR ready", OXEL_PNIO_CB_ID_APPL_READY, 7, OXEL_TRUE, 7},
        {"second AR ready is ignored", OXEL_PNIO_CB_ID_APPL_READY, 9, OXEL_TRUE, 7},
        {"releasing the other AR changes nothing", OXEL_PNIO_CB_ID_RELEASE_AR, 9, OXEL_TRUE, 7},
        {"other events change nothing", OXEL_PNIO_CB_ID_NEW_AR, 9, OXEL_TRUE, 7},
        {"connect finish changes nothing", OXEL_PNIO_CB_ID_CONNECT_FINISH, 9, OXEL_TRUE, 7},
        {"releasing the ready AR", OXEL_PNIO_CB_ID_RELEASE_AR, 7, OXEL_FALSE, 0},
        {"released twice", OXEL_PNIO_CB_ID_RELEASE_AR, 7, OXEL_FALSE, 0},
        {"the other AR may become ready now", OXEL_PNIO_CB_ID_APPL_READY, 9, OXEL_TRUE, 9},
        {"releasing an id that was never ready", OXEL_PNIO_CB_ID_RELEASE_AR, 0, OXEL_TRUE, 9},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(cb(s.id, s.idAr), OXEL_OK) << s.what;
        const APPL_STATE_T st = appl_stateGet();
        EXPECT_EQ(st.flgAppReady, s.flgReady) << s.what;
        EXPECT_EQ(st.idAr, s.idArAfter) << s.what;
    }
}

TEST(ApplReady, EventsWithoutDataAreIgnored)
{
    EXPECT_EQ(appl_pnioCb(nullptr, OXEL_PNIO_CB_ID_APPL_READY, nullptr), OXEL_OK);
    EXPECT_EQ(appl_pnioCb(nullptr, OXEL_PNIO_CB_ID_INIT, nullptr), OXEL_OK);
    EXPECT_EQ(appl_stateGet().flgAppReady, OXEL_FALSE);
}

// Every event is answered with OXEL_OK: records stay unhandled, verify
// events are accepted.
TEST(ApplReady, EveryEventIsAnsweredOk)
{
    for (uint32_t id = 0; id < 30; id++) {
        if (id == 12 || id == 16 || id == 18 || id == OXEL_PNIO_CB_ID_BLINK) {
            continue;
        }
        EXPECT_EQ(cb(static_cast<OXEL_PNIO_CB_ID_T>(id), 1, 1), OXEL_OK) << id;
    }
}

// ---------------------------------------------------------------------------
// The whole device: framework, stack instance and the sample's hooks, in a
// network namespace of the test's own.

class ApplDevice : public testing::Test {
protected:
    void SetUp() override
    {
        OXEL_TEST_NETNS_ENTER();
        mTsBefore = oxel_timerTsGet();
        ASSERT_TRUE(oxel_testFrameworkStart());
        mTsAfter = oxel_timerTsGet();
        ASSERT_EQ(oxel_pnioInstGetById(&mpHdl, 0), OXEL_OK);
        ASSERT_NE(mpHdl, nullptr);
        mpPnio = mpHdl->pInstLocal.load();
        ASSERT_NE(mpPnio, nullptr);
    }
    // The main loop passes every 10 ms; this lets it run a good many.
    static void passes() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

    OXEL_TIMESTAMP_T mTsBefore = 0;
    OXEL_TIMESTAMP_T mTsAfter = 0;
    OXEL_PNIO_T* mpHdl = nullptr;
    PN_INSTANCE_T* mpPnio = nullptr;
};

// The plugs after the stack's start answer success variants, not OXEL_OK;
// set-up must still complete.
TEST_F(ApplDevice, SetupPlugsInputAndOutputAndOffersTheIoModule)
{
    EXPECT_EQ(PD_getSlotIdentNumber(mpPnio, 0, 1), 0x30u);
    EXPECT_EQ(PD_getSubSlotIdentNumber(mpPnio, 0, 1, 1), 1u);
    EXPECT_EQ(PD_getSlotIdentNumber(mpPnio, 0, 2), 0x31u);
    EXPECT_EQ(PD_getSubSlotIdentNumber(mpPnio, 0, 2, 1), 1u);

    struct Decl {
        uint32_t idMod;
        DATA_DIR_T dir;
        uint16_t in;
        uint16_t out;
    };
    const Decl decls[] = {
        {0x30, static_cast<DATA_DIR_T>(OXEL_PNIO_MOD_TYPE_INPUT), 64, 0},
        {0x31, static_cast<DATA_DIR_T>(OXEL_PNIO_MOD_TYPE_OUTPUT), 0, 64},
        {0x32, static_cast<DATA_DIR_T>(OXEL_PNIO_MOD_TYPE_IO), 64, 64},
    };
    for (const Decl& d : decls) {
        SUBMOD_T* pSub = nullptr;
        ASSERT_EQ(PD_getSubModuleByIdentNr(mpPnio, d.idMod, 1, &pSub), IOD_OK) << d.idMod;
        EXPECT_EQ(pSub->dataDirection, d.dir) << d.idMod;
        EXPECT_EQ(pSub->inDataLength, d.in) << d.idMod;
        EXPECT_EQ(pSub->outDataLength, d.out) << d.idMod;
    }
    // The input/output module is declared only: no slot holds it.
    for (uint16_t slot = 1; slot <= 3; slot++) {
        EXPECT_NE(PD_getSlotIdentNumber(mpPnio, 0, slot), 0x32u) << slot;
    }
    // The callback given to the stack is the sample's.
    EXPECT_EQ(mpPnio->oxel.oxel_pnioCb, appl_pnioCb);
}

TEST_F(ApplDevice, LoopWaitsForAReadyArAndRetriesAFailedCopy)
{
    // Set-up starts the copy clock at its own time.
    const OXEL_TIMESTAMP_T ts0 = appl_stateGet().tsTout;
    EXPECT_GE(ts0, mTsBefore);
    EXPECT_LE(ts0, mTsAfter);

    // No AR ready: the copy is never due, however long the loop runs.
    passes();
    EXPECT_EQ(appl_stateGet().flgAppReady, OXEL_FALSE);
    EXPECT_EQ(appl_stateGet().tsTout, ts0);

    // Ready, but the stack has no IO data for the subslots yet: each pass
    // tries and fails, and the next copy stays due at once.
    uint8_t buf[APPL_DATA_SIZE] = {};
    uint8_t iops = 0;
    ASSERT_TRUE(OXEL_RES_ERR(oxel_pnioDataOutputGet(mpHdl, 0, 2, 1, buf, APPL_DATA_SIZE, &iops)));
    ASSERT_EQ(ready(1), OXEL_OK);
    passes();
    EXPECT_EQ(appl_stateGet().flgAppReady, OXEL_TRUE);
    EXPECT_EQ(appl_stateGet().tsTout, ts0);

    ASSERT_EQ(release(1), OXEL_OK);
    passes();
    EXPECT_EQ(appl_stateGet().flgAppReady, OXEL_FALSE);
    EXPECT_EQ(appl_stateGet().tsTout, ts0);
}

} // namespace
