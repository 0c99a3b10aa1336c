// The stack's module-27 records in the stored configuration image
// "oxel_cm_nvs.bin" of a running framework, read by a parser of the test's own.
#include "pn_includes.h"
#include "oxel_cm.h"
#include "pn_im.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"

#include "pn_test_nvs.h"
#include "oxel_test_netns.h"
#include "oxel_test_support.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

OXEL_STATUS_T appl_init(void)
{
    return PN_init();
}

OXEL_STATUS_T appl_setup(void)
{
    return oxel_mainLoopReg(oxel_testMainLoopStep);
}

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

class PnOxelCmNvs : public testing::Test {
protected:
    // Runs before the test body, so the network namespace is already entered when the framework
    // starts.
    void SetUp() override { OXEL_TEST_NETNS_ENTER(); }
};

TEST_F(PnOxelCmNvs, StoredFileHoldsModuleTwentySevenFirstAndInOrder)
{
    ASSERT_TRUE(oxel_testFrameworkStart());
    static PN_INSTANCE_T inst{};
    static PN_INSTANCE_CFG_T cfg = PN_cfg;
    inst.pCfg = &cfg;
    // Fills the I&M1 to I&M4 defaults. The blanks expected for I&M2 and I&M4 at the end come from
    // here, as the test writes neither.
    ASSERT_EQ(PN_pdInitNVS(&inst), IOD_OK);
    PN_devSetVendorId(&inst, 0x1A2B);
    PN_devSetOrderId(&inst, "00210", 5);
    PN_devSetSwRev(&inst, 'P', 0x50, 0x03, 0x18, 0x0102);
    // A written I&M1 block is saved by the write itself, on the main loop's thread.
    Bytes im1 = {0x00, 0x21, 0x00, 0x38, 0x01, 0x00};
    // The two tags are padded to their full room, 18 + 14 = 32 and 6 + 16 = 22 bytes, which makes
    // a block of 60 with the six bytes in front.
    const std::string tags = "Pump station north" + std::string(14, ' ') + "Hall 3" + std::string(16, ' ');
    im1.insert(im1.end(), tags.begin(), tags.end());
    // Starts as an error, so the check below cannot pass unless the write really ran and stored
    // its result.
    IOD_STATUS_T resWrite = IOD_GEN_ERR;
    ASSERT_EQ(oxel_testOnMain([&] {
                  resWrite = PD_setIMDescr(&inst, 1, im1.data(), static_cast<uint32_t>(im1.size()));
                  return OXEL_OK;
              }),
              OXEL_OK);
    ASSERT_EQ(resWrite, IOD_OK);

    // The test asks for no save itself, so the identity values set earlier are in the file only
    // because the I&M1 write saved them too.
    const Bytes file = pnTestNvsFile();
    ASSERT_EQ(file.size(), oxel_cmGetConfigSize());
    std::string error;
    const std::vector<PnTestNvsRec> recs = pnTestNvsParse(file, &error);
    ASSERT_EQ(error, "");
    ASSERT_GE(recs.size(), 32u);
    // Sizes are written out rather than taken from PN_oxelCmVars, so a changed size in that table
    // fails here instead of quietly changing the stored format.
    const uint32_t sizes[32] = {255, 2, 2, 255, 2, 1, 1, 1, 1, 2, 2, 2, 21, 17, 32, 22,
                                16, 54, 54, 2, 4, 255, 255, 2, 4, 255, 4, 318, 4, 4, 4, 4};
    for (uint32_t i = 0; i < 32; i++) {
        EXPECT_EQ(recs[i].modId, 27u) << i;
        EXPECT_EQ(recs[i].varId, i) << i;
        EXPECT_EQ(recs[i].totalSize, sizes[i]) << i;
        EXPECT_EQ(recs[i].type, static_cast<uint32_t>(PN_oxelCmVars[i].type)) << i;
        EXPECT_EQ(recs[i].flags, 0u) << i;   // stored with no modified flag
    }
    // Another module's records follow directly, so module 27 has no 33rd record.
    EXPECT_NE(recs[32].modId, 27u);
    // Numbers are stored low byte first: 0x1A2B becomes 2B 1A.
    EXPECT_EQ(recs[PN_OXEL_CM_VAR_VENDOR_ID].value, (Bytes{0x2B, 0x1A}));
    EXPECT_EQ(recs[PN_OXEL_CM_VAR_IM0ORDERID].value, text("00210"));
    EXPECT_EQ(recs[PN_OXEL_CM_VAR_IM0SWREVPREF].value, (Bytes{'P'}));
    EXPECT_EQ(recs[PN_OXEL_CM_VAR_IM0SWREVCNT].value, (Bytes{0x02, 0x01}));
    // The written block is split at byte 32, the first part going to one variable and the
    // remaining 22 bytes to the next.
    EXPECT_EQ(recs[PN_OXEL_CM_VAR_IM1TAGFUNC].value, text(tags.substr(0, 32)));
    EXPECT_EQ(recs[PN_OXEL_CM_VAR_IM1TAGLOC].value, text(tags.substr(32)));
    EXPECT_EQ(recs[PN_OXEL_CM_VAR_IM2DATA].value, text(std::string(16, ' ')));
    EXPECT_EQ(recs[PN_OXEL_CM_VAR_IM4SIG].value, text(std::string(54, ' ')));
    // A station name that was never set still has its record, with 255 bytes reserved and none in
    // use.
    EXPECT_EQ(recs[PN_OXEL_CM_VAR_STATION_NAME].curSize, 0u);
}

} // namespace
