// IO communication relations: stand-in until the module is built; the
// subslot's data objects and status bytes already have their fields.
#pragma once

#include <cstdint>

struct IO_EP_T;

enum IO_CR_TYPE_T : uint32_t { IO_CR_TYPE_NONE = 0, IO_CR_TYPE_INPUT = 1, IO_CR_TYPE_OUTPUT = 2 };

struct IO_DATA_OBJ_T {
    IO_CR_TYPE_T ioCrType;
    IO_EP_T* pIOEP;
    uint16_t frameOffset;
};

struct PN_IO_XS_T {
    uint8_t val;
    uint16_t ofs;
    IO_EP_T* pEpIo;
};
