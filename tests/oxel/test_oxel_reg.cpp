// Register fields over a fake bus of 32-bit registers: reads, the
// read-modify-write of a field, flags, commands, and the refusals of numbers
// outside the tables and of shifts that leave the register.
#include "oxel_includes.h"
#include "oxel_reg.h"
#include "oxel_test_support.h"
#include "../protos/lm_emit/oxel_lm_capture.h"

#include <array>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// One bus call as the fake saw it. The defaulted comparison lets a test match a whole entry, or
// the whole log, in one check, so an extra, missing or reordered call fails just as a wrong value
// does.
struct Access {
    char kind;  // 'r' or 'w'
    uint32_t addr;
    uint32_t reg;
    uint32_t val;
    uint32_t len;
    bool operator==(const Access&) const = default;
};

// The state that both bus functions reach through pBus->pData. A test loads regs, may set failRead
// or failWrite to make the next calls fail, and then inspects log.
struct FakeBus {
    std::array<uint32_t, 8> regs{};
    std::vector<Access> log;
    OXEL_STATUS_T failRead = OXEL_OK;
    OXEL_STATUS_T failWrite = OXEL_OK;
};

// Logs the call before it looks at failRead, so a failing read still leaves an 'r' entry. The
// logged value is 0 because nothing has been read at that point. A register above 7 makes at()
// throw instead of reading stray memory.
OXEL_STATUS_T busRead(OXEL_BUS_T* pBus, uint32_t addr, uint32_t reg, uint32_t* pVal, uint32_t len)
{
    FakeBus* p = static_cast<FakeBus*>(pBus->pData);
    p->log.push_back({'r', addr, reg, 0, len});
    // Returning before *pVal is written matters: BusFailuresAreReturned expects the caller's
    // variable to keep its old content.
    if (p->failRead != OXEL_OK) {
        return p->failRead;
    }
    *pVal = p->regs.at(reg);
    return OXEL_OK;
}

OXEL_STATUS_T busWrite(OXEL_BUS_T* pBus, uint32_t addr, uint32_t reg, uint32_t* pVal, uint32_t len)
{
    FakeBus* p = static_cast<FakeBus*>(pBus->pData);
    p->log.push_back({'w', addr, reg, *pVal, len});
    // A failing write is logged with the value it carried, but the register keeps its old content.
    if (p->failWrite != OXEL_OK) {
        return p->failWrite;
    }
    p->regs.at(reg) = *pVal;
    return OXEL_OK;
}

// Field numbers index this table.
constexpr OXEL_REG_T kFields[] = {
    {1, 0, 0xff, OXEL_REG_FLG_RW},         // 0: low byte of register 1
    {1, 8, 0xf, OXEL_REG_FLG_RW},          // 1: bits 8-11 of register 1
    {2, 31, 0x1, OXEL_REG_FLG_RW},         // 2: top bit of register 2
    {3, 0, 0xffffffffu, OXEL_REG_FLG_RO},  // 3: read-only
    {4, 4, 0x3, OXEL_REG_FLG_WO},          // 4: write-only
    {5, 32, 0x1, OXEL_REG_FLG_RW},         // 5: shift leaves the register
    {5, 200, 0x1, OXEL_REG_FLG_RW},        // 6: likewise
};

// Each row maps a command to an index in kFields, so 10 means field 1 and 11 means field 3. Row 12
// points past that table, the second row for 10 must lose to the first, and {0, 0} ends the search
// before it can reach 13.
constexpr OXEL_REG_CMD_T kCmds[] = {{10, 1}, {11, 3}, {12, 99}, {10, 0}, {0, 0}, {13, 0}};

// The test framework builds a new fixture for each test, so registers start at 0, the log is empty
// and no failure is set. The bus keeps a pointer to dev, and both live equally long.
class OxelReg : public testing::Test {
protected:
    FakeBus dev;
    OXEL_BUS_T bus{busRead, busWrite, &dev};
};

TEST_F(OxelReg, GetShiftsAndMasks)
{
    // The values go to registers 0 to 4 and the remaining ones become 0. For field 1, 0xa5a5c3f7
    // shifted right by 8 is 0xa5a5c3, and the mask 0xf leaves 0x3.
    dev.regs = {0, 0xa5a5c3f7u, 0x80000000u, 0x12345678u, 0xfffffff0u};
    struct Case {
        uint32_t field;
        uint32_t val;
    };
    const Case cases[] = {{0, 0xf7}, {1, 0x3}, {2, 1}, {3, 0x12345678u}, {4, 0x3}};
    for (const Case& c : cases) {
        // A start value that matches no expected result shows up a get that reports success
        // without storing anything.
        uint32_t v = 0xdeadbeefu;
        EXPECT_EQ(oxel_regGet(kFields, &bus, 0x40, c.field, &v), OXEL_OK) << c.field;
        EXPECT_EQ(v, c.val) << c.field;
        EXPECT_EQ(dev.log.back(), (Access{'r', 0x40, kFields[c.field].reg, 0, 4})) << c.field;
    }
}

TEST_F(OxelReg, SetReplacesOnlyTheField)
{
    struct Case {
        const char* name;
        uint32_t field;
        uint32_t old;
        uint32_t val;
        uint32_t expected;
    };
    // In the first row, clearing the mask 0xff in 0xa5a5c3f7 gives 0xa5a5c300, and adding 0x11
    // gives 0xa5a5c311. In the second, 0x1ff is first cut to 0xff, which gives 0xa5a5c3ff.
    const Case cases[] = {
        {"low byte", 0, 0xa5a5c3f7u, 0x11, 0xa5a5c311u},
        {"value wider than the mask is cut", 0, 0xa5a5c3f7u, 0x1ff, 0xa5a5c3ffu},
        {"nibble at bit 8", 1, 0xffffffffu, 0x0, 0xfffff0ffu},
        {"nibble keeps its neighbours", 1, 0x00000000u, 0xa, 0x00000a00u},
        {"top bit", 2, 0x7fffffffu, 1, 0xffffffffu},
        {"top bit cleared", 2, 0xffffffffu, 0, 0x7fffffffu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t reg = kFields[c.field].reg;
        dev.regs[reg] = c.old;
        // Emptied for each case because the comparison below demands exactly one read followed by
        // one write.
        dev.log.clear();
        EXPECT_EQ(oxel_regSet(kFields, &bus, 7, c.field, c.val), OXEL_OK);
        EXPECT_EQ(dev.regs[reg], c.expected);
        EXPECT_EQ(dev.log, (std::vector<Access>{{'r', 7, reg, 0, 4}, {'w', 7, reg, c.expected, 4}}));
    }
}

TEST_F(OxelReg, RefusalsTouchNoRegister)
{
    struct Case {
        const char* name;
        uint32_t field;
        OXEL_STATUS_T get;
        OXEL_STATUS_T set;
    };
    const Case cases[] = {
        {"read-only field", 3, OXEL_OK, OXEL_ERR_ACCESS},
        {"write-only field", 4, OXEL_OK, OXEL_ERR_ACCESS},
        {"shift of 32", 5, OXEL_ERR_PARAM, OXEL_ERR_PARAM},
        {"shift of 200", 6, OXEL_ERR_PARAM, OXEL_ERR_PARAM},
        {"one past the table", 7, OXEL_ERR_PARAM, OXEL_ERR_PARAM},
        {"far past the table", 0xffffffffu, OXEL_ERR_PARAM, OXEL_ERR_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev.log.clear();
        uint32_t v = 0;
        EXPECT_EQ(oxel_regGet(kFields, &bus, 0, c.field, &v), c.get);
        // An accepted get makes one bus call and a refused one makes none, so field number and
        // shift have to be checked before the bus is used.
        EXPECT_EQ(dev.log.size(), c.get == OXEL_OK ? 1u : 0u);
        dev.log.clear();
        EXPECT_EQ(oxel_regSet(kFields, &bus, 0, c.field, 1), c.set);
        EXPECT_TRUE(dev.log.empty());
    }
    // A table shorter than the field number, given as a span of its first rows.
    uint32_t v = 0;
    // Field 1 exists in kFields, but the span holds row 0 only. The limit is therefore the length
    // of the table passed in.
    EXPECT_EQ(oxel_regGet(std::span(kFields).first(1), &bus, 0, 1, &v), OXEL_ERR_PARAM);
    EXPECT_EQ(oxel_regGet(kFields, nullptr, 0, 0, &v), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_regGet(kFields, &bus, 0, 0, nullptr), OXEL_ERR_NULL_POINTER);
    EXPECT_EQ(oxel_regSet(kFields, nullptr, 0, 0, 1), OXEL_ERR_NULL_POINTER);
}

TEST_F(OxelReg, BusFailuresAreReturned)
{
    dev.regs[1] = 0x55;
    dev.failRead = OXEL_ERR_IO;
    uint32_t v = 0xabc;
    EXPECT_EQ(oxel_regGet(kFields, &bus, 0, 0, &v), OXEL_ERR_IO);
    EXPECT_EQ(v, 0xabcu);
    EXPECT_EQ(oxel_regSet(kFields, &bus, 0, 0, 1), OXEL_ERR_IO);
    // The last entry is still a read: once the read half fails, no write may follow, as it would
    // be built from an unknown register value.
    EXPECT_EQ(dev.log.back().kind, 'r');
    dev.failRead = OXEL_OK;
    dev.failWrite = OXEL_ERR_TIMEOUT;
    EXPECT_EQ(oxel_regSet(kFields, &bus, 0, 0, 1), OXEL_ERR_TIMEOUT);
    EXPECT_EQ(dev.regs[1], 0x55u);
    // Here the read half works, but there is no function for the write half, so the set has to
    // return an error instead of calling a null pointer.
    OXEL_BUS_T noWrite{busRead, nullptr, &dev};
    EXPECT_EQ(oxel_regSet(kFields, &noWrite, 0, 0, 1), OXEL_ERR_UNSUPPORTED);
}

// The cases run in order on the same registers, and v is both input and output. Where a command is
// refused, v must keep the value it came with.
TEST_F(OxelReg, Commands)
{
    // Bits 8-11 hold 3, which field 1 reads. Had the second row for command 10 been used, field 0
    // would have read 0.
    dev.regs[1] = 0x00000300u;
    dev.regs[3] = 0x99u;
    struct Case {
        const char* name;
        uint32_t cmd;
        OXEL_BOOL_T wr;
        uint32_t val;
        OXEL_STATUS_T res;
        uint32_t valAfter;
    };
    const Case cases[] = {
        {"read through the first match", 10, OXEL_FALSE, 0, OXEL_OK, 0x3},
        {"write through the first match", 10, OXEL_TRUE, 0x6, OXEL_OK, 0x6},
        {"read of a read-only field", 11, OXEL_FALSE, 0, OXEL_OK, 0x99},
        {"write of a read-only field", 11, OXEL_TRUE, 5, OXEL_ERR_ACCESS, 5},
        {"field outside the field table", 12, OXEL_FALSE, 7, OXEL_ERR_PARAM, 7},
        {"behind the 0 row", 13, OXEL_FALSE, 7, OXEL_ERR_UNSUPPORTED, 7},
        {"unknown", 14, OXEL_TRUE, 7, OXEL_ERR_UNSUPPORTED, 7},
        {"0 is the end, not a command", 0, OXEL_FALSE, 7, OXEL_ERR_UNSUPPORTED, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t v = c.val;
        EXPECT_EQ(oxel_regCmd(kFields, &bus, kCmds, 0, c.cmd, c.wr, &v), c.res);
        EXPECT_EQ(v, c.valAfter);
    }
    // Only the accepted write of 0x6 changed this register: 0x300 became 0x600. Through field 0 it
    // would have become 0x306.
    EXPECT_EQ(dev.regs[1], 0x00000600u);
    // A command table without a 0 row ends at its length.
    const OXEL_REG_CMD_T noEnd[] = {{20, 0}};
    uint32_t v = 0;
    EXPECT_EQ(oxel_regCmd(kFields, &bus, noEnd, 0, 20, OXEL_FALSE, &v), OXEL_OK);
    EXPECT_EQ(oxel_regCmd(kFields, &bus, noEnd, 0, 21, OXEL_FALSE, &v), OXEL_ERR_UNSUPPORTED);
    EXPECT_EQ(oxel_regCmd(kFields, &bus, kCmds, 0, 10, OXEL_FALSE, nullptr), OXEL_ERR_NULL_POINTER);
}

TEST_F(OxelReg, Messages)
{
    lmTestEmitInit();
    EXPECT_EQ(oxel_regSet(kFields, &bus, 0, 3, 1), OXEL_ERR_ACCESS);
    uint32_t v = 0;
    EXPECT_EQ(oxel_regCmd(kFields, &bus, kCmds, 0, 42, OXEL_FALSE, &v), OXEL_ERR_UNSUPPORTED);
    // Comparing the complete list also fixes the order and rules out further messages. Each text
    // ends with the number that was refused, field 3 and command 42.
    EXPECT_EQ(lmTestMessages(), (std::vector<LmMessage>{{233, 'E', "register is read only: 3"},
                                                        {234, 'W', "unsupported command received: 42"}}));
}

} // namespace
