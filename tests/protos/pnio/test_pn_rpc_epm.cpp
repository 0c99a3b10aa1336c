#include "pn_includes.h"
#include "pn_oxel_cm.h"
#include "pn_rpc_epm.h"

#include "oxel_test_support.h"
#include "pn_test_cm.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

void setText(uint32_t varId, const std::string& text)
{
    PN_oxelCmVarSetBytes(varId, text.data(), static_cast<uint32_t>(text.size()));
}

void setIdentity(const std::string& devType, const std::string& orderId, const std::string& serial, uint16_t hw,
                 char prefix, uint8_t enh, uint8_t bugfix, uint8_t intChg)
{
    setText(PN_OXEL_CM_VAR_VENDOR, devType);
    setText(PN_OXEL_CM_VAR_IM0ORDERID, orderId);
    setText(PN_OXEL_CM_VAR_IM0SERIALNR, serial);
    ASSERT_EQ(PN_devSetHwRev(nullptr, hw), IOD_OK);
    ASSERT_EQ(PN_devSetSwRev(nullptr, prefix, enh, bugfix, intChg, 0), IOD_OK);
}

std::string anno(OXEL_BOOL_T lldp, unsigned* pLen)
{
    uint8_t buf[PN_RPC_LEN_ANNO_LLDP + 8];
    std::memset(buf, 0xAA, sizeof(buf));
    PN_rpcEpmAnno(buf, pLen, lldp);
    EXPECT_EQ(buf[*pLen], 0xAA);   // nothing past the form
    return std::string(reinterpret_cast<const char*>(buf), *pLen);
}

TEST(PnRpcEpmAnno, BothFormsFieldByField)
{
    pnTestCmUp();
    struct Case {
        const char* name;
        std::string devType, orderId, serial;
        uint16_t hw;
        char prefix;
        uint8_t enh, bugfix, intChg;
        std::string epm;    // 63 characters, then NUL
        std::string lldp;   // 80 characters
    };
    const Case cases[] = {
        {"short texts padded, numbers right-aligned", "OXEL sample", "6ES7 000", "SN42", 3, 'V', 1, 200, 0,
         "OXEL sample               6ES7 000                 3 V  1200  0",
         "OXEL sample               6ES7 000             SN42                 3 V  1200  0"},
        {"long texts cut at their widths", std::string(30, 'D'), std::string(21, 'O'), std::string(17, 'S'), 65535,
         'R', 255, 255, 255,
         std::string(25, 'D') + " " + std::string(20, 'O') + " 65535 R255255255",
         std::string(25, 'D') + " " + std::string(20, 'O') + " " + std::string(16, 'S') + " 65535 R255255255"},
        {"a text ends at its first NUL", std::string("ab\0cd", 5), "", "", 0, 'T', 0, 0, 0,
         "ab" + std::string(23, ' ') + " " + std::string(20, ' ') + "     0 T  0  0  0",
         "ab" + std::string(23, ' ') + " " + std::string(20, ' ') + " " + std::string(16, ' ') +
             "     0 T  0  0  0"},
    };
    for (const Case& c : cases) {
        setIdentity(c.devType, c.orderId, c.serial, c.hw, c.prefix, c.enh, c.bugfix, c.intChg);
        unsigned len = 0;
        std::string epm = anno(OXEL_FALSE, &len);
        EXPECT_EQ(len, PN_RPC_LEN_ANNO) << c.name;
        EXPECT_EQ(epm, c.epm + std::string(1, '\0')) << c.name;
        std::string lldp = anno(OXEL_TRUE, &len);
        EXPECT_EQ(len, PN_RPC_LEN_ANNO_LLDP) << c.name;
        EXPECT_EQ(lldp, c.lldp) << c.name;
    }
    // The length pointer is optional.
    uint8_t buf[PN_RPC_LEN_ANNO];
    PN_rpcEpmAnno(buf, nullptr, OXEL_FALSE);
    EXPECT_EQ(buf[PN_RPC_LEN_ANNO - 1], 0);
}

}  // namespace
