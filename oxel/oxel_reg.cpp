// Reads and writes bit fields of 32-bit device registers through the function pointers of a bus. A
// field number selects a table row with register address, shift and mask; a command number is
// first translated into a field number and then takes the same path. A field write reads the whole
// register, replaces the field's bits and writes it back.
#define OXEL_ID OXEL_ID_REG
#include "oxel_includes.h"
#include "oxel_reg.h"

namespace {

constexpr uint32_t REG_BYTES = 4;

// The field row of reg, or NULL when reg lies outside the table or its
// shift would leave the register.
const OXEL_REG_T* fieldGet(std::span<const OXEL_REG_T> table, uint32_t reg)
{
    // The index is checked before the row is read. Shifting a 32-bit value by 32 or more is
    // undefined in C++.
    if (reg >= table.size() || table[reg].shift >= 32) {
        return nullptr;
    }
    return &table[reg];
}

} // namespace

OXEL_STATUS_T oxel_regGet(std::span<const OXEL_REG_T> table, OXEL_BUS_T* pBus, uint32_t addr, uint32_t reg,
                          uint32_t* pVal)
{
    if (pBus == nullptr || pVal == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    const OXEL_REG_T* pField = fieldGet(table, reg);
    if (pField == nullptr) {
        return OXEL_ERR_PARAM;
    }
    if (pBus->read == nullptr) {
        return OXEL_ERR_UNSUPPORTED;
    }
    uint32_t val = 0;
    const OXEL_STATUS_T res = pBus->read(pBus, addr, pField->reg, &val, REG_BYTES);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    *pVal = (val >> pField->shift) & pField->mask;
    return OXEL_OK;
}

OXEL_STATUS_T oxel_regSet(std::span<const OXEL_REG_T> table, OXEL_BUS_T* pBus, uint32_t addr, uint32_t reg,
                          uint32_t val)
{
    if (pBus == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    const OXEL_REG_T* pField = fieldGet(table, reg);
    if (pField == nullptr) {
        return OXEL_ERR_PARAM;
    }
    // Checked before the bus is used, so a refused write causes no device access.
    if ((pField->flags & OXEL_REG_FLG_RW) == 0) {
        oxel_lmLog(OXEL_ID_REG, 233, 233, 4, 0, OXEL_LOG_SEV_ERROR, "register is read only: $1");
        oxel_lmLogParamUINT32(reg);
        oxel_lmLogFinish();
        return OXEL_ERR_ACCESS;
    }
    // Writing needs the read function too, to preserve the neighbouring bits.
    if (pBus->read == nullptr || pBus->write == nullptr) {
        return OXEL_ERR_UNSUPPORTED;
    }
    uint32_t old = 0;
    const OXEL_STATUS_T res = pBus->read(pBus, addr, pField->reg, &old, REG_BYTES);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // Bits of val beyond the mask are dropped without an error. With old 0xABCD, shift 4, mask 0xF
    // and val 0x12, the field becomes 2 and the register 0xAB2D. A change made to the register by
    // others since the read is overwritten.
    uint32_t valNew = (old & ~(pField->mask << pField->shift)) | ((val & pField->mask) << pField->shift);
    return pBus->write(pBus, addr, pField->reg, &valNew, REG_BYTES);
}

// pVal is the input for a write and the output for a read. The first row with the command wins,
// and command 0 cannot match because it ends the table.
OXEL_STATUS_T oxel_regCmd(std::span<const OXEL_REG_T> table, OXEL_BUS_T* pBus, std::span<const OXEL_REG_CMD_T> tableCmd,
                          uint32_t addr, uint32_t cmd, OXEL_BOOL_T wrFlag, uint32_t* pVal)
{
    if (pVal == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    for (const OXEL_REG_CMD_T& row : tableCmd) {
        if (row.cmd == 0) {
            break;
        }
        if (row.cmd == cmd) {
            return (wrFlag == OXEL_TRUE) ? oxel_regSet(table, pBus, addr, row.reg, *pVal)
                                         : oxel_regGet(table, pBus, addr, row.reg, pVal);
        }
    }
    oxel_lmLog(OXEL_ID_REG, 234, 234, 4, 0, OXEL_LOG_SEV_WARNING, "unsupported command received: $1");
    oxel_lmLogParamUINT32(cmd);
    oxel_lmLogFinish();
    return OXEL_ERR_UNSUPPORTED;
}
