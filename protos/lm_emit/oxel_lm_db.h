// Message catalogue: the text, severity and parameter types of every binary
// log message, indexed by message id - 1. Records carry only the id.
#pragma once

#include "oxel_types.h"

#include <array>

enum OXEL_LM_PARAM_TYPE_T : uint8_t {
    LM_None = 0,
    LM_INT8 = 1,
    LM_UINT8 = 2,
    LM_INT16 = 3,
    LM_UINT16 = 4,
    LM_INT32 = 5,
    LM_UINT32 = 6,
    LM_GENERIC = 7,
    LM_MAC = 8,
    LM_IPV4 = 9,
    LM_FLOAT = 10,
    LM_STRING0 = 11,
    LM_PTR = 12,
    LM_PTRDIFF = 13,
    LM_INT64 = 14,
    LM_UINT64 = 15,
    LM_BOOLEAN = 16,
};
constexpr uint8_t LM_TYPE_LAST = LM_BOOLEAN;

// A literal piece of a text: offset and length.
struct OXEL_LM_DB_SEG_T {
    int32_t offset;
    int32_t length;
};

struct OXEL_LM_DB_ENTRY_T {
    uint32_t id;
    uint32_t modId;
    uint32_t textId;
    uint8_t severity;
    uint8_t p1Type;
    int32_t p1Pos;
    uint8_t p2Type;
    int32_t p2Pos;
    const char* text;
    // Before "$1", between "$1" and "$2", after "$2".
    OXEL_LM_DB_SEG_T seg[3];
};

constexpr uint32_t OXEL_LM_DB_CNT = 487;
extern const std::array<OXEL_LM_DB_ENTRY_T, OXEL_LM_DB_CNT> oxel_lm_db;

// The row of a message id; NULL for an id outside 1 to 487 or one that this
// system never logs (its row is empty).
const OXEL_LM_DB_ENTRY_T* oxel_lmDbEntryGet(uint32_t id);
