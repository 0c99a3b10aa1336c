// Table-driven access to fields of device registers over a bus. The tables
// are spans, so field and command numbers are checked against the length
// they were defined with. No lock: callers serialise.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"

#include <span>

constexpr uint16_t OXEL_REG_FLG_RW = 2;
constexpr uint16_t OXEL_REG_FLG_RO = 4;
constexpr uint16_t OXEL_REG_FLG_WO = 8;

// One register field, indexed by field number.
struct OXEL_REG_T {
    uint32_t reg;    // register address on the bus
    uint8_t shift;   // position of the field's lowest bit, below 32
    uint32_t mask;   // field mask before shifting
    uint16_t flags;
};

// One command; a cmd of 0 ends the table.
struct OXEL_REG_CMD_T {
    uint32_t cmd;
    uint32_t reg;    // field number in the field table
};

struct OXEL_BUS_T;
// (bus, device address, register address, value, byte count 4)
using OXEL_BUS_FUNC_T = OXEL_STATUS_T (*)(OXEL_BUS_T* pBus, uint32_t addr, uint32_t reg, uint32_t* pVal,
                                          uint32_t len);

struct OXEL_BUS_T {
    OXEL_BUS_FUNC_T read;
    OXEL_BUS_FUNC_T write;
    void* pData;
};

OXEL_STATUS_T oxel_regGet(std::span<const OXEL_REG_T> table, OXEL_BUS_T* pBus, uint32_t addr, uint32_t reg,
                          uint32_t* pVal);
OXEL_STATUS_T oxel_regSet(std::span<const OXEL_REG_T> table, OXEL_BUS_T* pBus, uint32_t addr, uint32_t reg,
                          uint32_t val);
OXEL_STATUS_T oxel_regCmd(std::span<const OXEL_REG_T> table, OXEL_BUS_T* pBus, std::span<const OXEL_REG_CMD_T> tableCmd,
                          uint32_t addr, uint32_t cmd, OXEL_BOOL_T wrFlag, uint32_t* pVal);
