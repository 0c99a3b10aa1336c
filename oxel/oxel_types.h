// Shared framework types: status codes, booleans, timestamps, function types,
// byte-order helpers, list helpers and the assertion macros.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utlist.h>

// ---------------------------------------------------------------------------
// Release number
constexpr uint32_t OXEL_VER_MAJ = 1;
constexpr uint32_t OXEL_VER_MIN = 0;
constexpr uint32_t OXEL_VER_SUB = 0;

// ---------------------------------------------------------------------------
// Result type: bit 31 marks an error, the success variants are 1 to 8.
using OXEL_STATUS_T = uint32_t;

// The error codes below are this bit combined with a small number, so one bit test tells failure
// from success whatever the number is.
constexpr OXEL_STATUS_T OXEL_ERROR = 0x80000000u;

// Looks at bit 31 only, so the non-zero success variants pass as well. A comparison with OXEL_OK
// would take OXEL_OK_DELAYED (4) for a failure.
constexpr bool OXEL_RES_OK(OXEL_STATUS_T x) { return (x & OXEL_ERROR) == 0; }
constexpr bool OXEL_RES_ERR(OXEL_STATUS_T x) { return (x & OXEL_ERROR) != 0; }

constexpr OXEL_STATUS_T OXEL_OK = 0;
// From here to OXEL_OK_AVAILABLE the values are non-zero with bit 31 clear: OXEL_RES_OK accepts
// them, and a caller that cares which one it got has to compare for equality. They are plain
// numbers, not flags, so they must not be combined with OR: 1 | 2 would read as OXEL_OK_SUPPORTED.
constexpr OXEL_STATUS_T OXEL_OK_TIMER_RUN = 1;
constexpr OXEL_STATUS_T OXEL_OK_SHUTDOWN = 2;
constexpr OXEL_STATUS_T OXEL_OK_SUPPORTED = 3;
constexpr OXEL_STATUS_T OXEL_OK_DELAYED = 4;
constexpr OXEL_STATUS_T OXEL_OK_ALREADY_INITIALIZED = 5;
constexpr OXEL_STATUS_T OXEL_OK_EXISTS = 6;
constexpr OXEL_STATUS_T OXEL_OK_PARTIAL = 7;
constexpr OXEL_STATUS_T OXEL_OK_AVAILABLE = 8;

// Sets bit 31 on a plain number: 103 (0x67) becomes 0x80000067. The macro is undefined again after
// the list, so new codes have to be added inside it.
#define OXEL_ERRCODE(n) (OXEL_ERROR | (n))
// The numbers run from 103 to 200 without gaps or repeats. A new code needs a number of its own,
// because two names with one value could not be told apart by a caller or in a switch.
constexpr OXEL_STATUS_T OXEL_ERR_NULL_POINTER = OXEL_ERRCODE(103);
constexpr OXEL_STATUS_T OXEL_ERR_UNSUPPORTED = OXEL_ERRCODE(104);
constexpr OXEL_STATUS_T OXEL_ERR_WRONG_STATE = OXEL_ERRCODE(105);
constexpr OXEL_STATUS_T OXEL_ERR_ACCESS = OXEL_ERRCODE(106);
constexpr OXEL_STATUS_T OXEL_ERR_ALLOC = OXEL_ERRCODE(107);
constexpr OXEL_STATUS_T OXEL_ERR_WOULDBLOCK = OXEL_ERRCODE(108);
constexpr OXEL_STATUS_T OXEL_ERR_NODATA = OXEL_ERRCODE(109);
constexpr OXEL_STATUS_T OXEL_ERR_FRAME_SEND_FAILED = OXEL_ERRCODE(110);
constexpr OXEL_STATUS_T OXEL_ERR_LOCK_GET_TIMEOUT = OXEL_ERRCODE(111);
constexpr OXEL_STATUS_T OXEL_ERR_TARGET_INIT = OXEL_ERRCODE(112);
constexpr OXEL_STATUS_T OXEL_ERR_ALLOC_INIT = OXEL_ERRCODE(113);
constexpr OXEL_STATUS_T OXEL_ERR_TIMER_INIT = OXEL_ERRCODE(114);
constexpr OXEL_STATUS_T OXEL_ERR_ETH_INIT = OXEL_ERRCODE(115);
constexpr OXEL_STATUS_T OXEL_ERR_ETH_DUPLEX_GET = OXEL_ERRCODE(116);
constexpr OXEL_STATUS_T OXEL_ERR_ETH_SPEED_GET = OXEL_ERRCODE(117);
constexpr OXEL_STATUS_T OXEL_ERR_ETH_LINK_GET = OXEL_ERRCODE(118);
constexpr OXEL_STATUS_T OXEL_ERR_BUFF_GET = OXEL_ERRCODE(119);
constexpr OXEL_STATUS_T OXEL_ERR_PARAM = OXEL_ERRCODE(120);
constexpr OXEL_STATUS_T OXEL_ERR_QUEUE_EMPTY = OXEL_ERRCODE(121);
constexpr OXEL_STATUS_T OXEL_ERR_QUEUE_FULL = OXEL_ERRCODE(122);
constexpr OXEL_STATUS_T OXEL_ERR_NVS_READ = OXEL_ERRCODE(123);
constexpr OXEL_STATUS_T OXEL_ERR_NVS_WRITE = OXEL_ERRCODE(124);
constexpr OXEL_STATUS_T OXEL_ERR_IP_SET = OXEL_ERRCODE(125);
constexpr OXEL_STATUS_T OXEL_ERR_IP_GET = OXEL_ERRCODE(126);
constexpr OXEL_STATUS_T OXEL_ERR_OUT_OF_TIMERS = OXEL_ERRCODE(127);
constexpr OXEL_STATUS_T OXEL_ERR_TIMER_NOT_USED = OXEL_ERRCODE(128);
constexpr OXEL_STATUS_T OXEL_ERR_TIMER_STARTED = OXEL_ERRCODE(129);
constexpr OXEL_STATUS_T OXEL_ERR_INVALID_FRAME = OXEL_ERRCODE(130);
constexpr OXEL_STATUS_T OXEL_ERR_OUT_OF_RANGE = OXEL_ERRCODE(131);
constexpr OXEL_STATUS_T OXEL_ERR_NET_INIT = OXEL_ERRCODE(132);
constexpr OXEL_STATUS_T OXEL_ERR_NET_OPEN = OXEL_ERRCODE(133);
constexpr OXEL_STATUS_T OXEL_ERR_NET_CLOSE = OXEL_ERRCODE(134);
constexpr OXEL_STATUS_T OXEL_ERR_NET_REOPEN = OXEL_ERRCODE(135);
constexpr OXEL_STATUS_T OXEL_ERR_NET_SEND = OXEL_ERRCODE(136);
constexpr OXEL_STATUS_T OXEL_ERR_NET_SEND_CHAN_DISABLED = OXEL_ERRCODE(137);
constexpr OXEL_STATUS_T OXEL_ERR_NET_OPTION = OXEL_ERRCODE(138);
constexpr OXEL_STATUS_T OXEL_ERR_NET_CALLBACK = OXEL_ERRCODE(139);
constexpr OXEL_STATUS_T OXEL_ERR_NET_ACTIVATE = OXEL_ERRCODE(140);
constexpr OXEL_STATUS_T OXEL_ERR_NET_ADDRESS = OXEL_ERRCODE(141);
constexpr OXEL_STATUS_T OXEL_ERR_NET_MCAST_ADD = OXEL_ERRCODE(142);
constexpr OXEL_STATUS_T OXEL_ERR_NET_MCAST_DEL = OXEL_ERRCODE(143);
constexpr OXEL_STATUS_T OXEL_ERR_OVERFLOW = OXEL_ERRCODE(144);
constexpr OXEL_STATUS_T OXEL_ERR_TIMER_CREATE = OXEL_ERRCODE(145);
constexpr OXEL_STATUS_T OXEL_ERR_TIMER_START = OXEL_ERRCODE(146);
constexpr OXEL_STATUS_T OXEL_ERR_TIMER_STOP = OXEL_ERRCODE(147);
constexpr OXEL_STATUS_T OXEL_ERR_TIMER_DELETE = OXEL_ERRCODE(148);
constexpr OXEL_STATUS_T OXEL_ERR_THREAD_CREATE = OXEL_ERRCODE(149);
constexpr OXEL_STATUS_T OXEL_ERR_THREAD_CLOSE = OXEL_ERRCODE(150);
constexpr OXEL_STATUS_T OXEL_ERR_MAC_GET = OXEL_ERRCODE(151);
constexpr OXEL_STATUS_T OXEL_ERR_MAC_SET = OXEL_ERRCODE(152);
constexpr OXEL_STATUS_T OXEL_ERR_MAC_DEL = OXEL_ERRCODE(153);
constexpr OXEL_STATUS_T OXEL_ERR_NET_IP_SET = OXEL_ERRCODE(154);
constexpr OXEL_STATUS_T OXEL_ERR_NET_IP_GET = OXEL_ERRCODE(155);
constexpr OXEL_STATUS_T OXEL_ERR_LOCK_WRONG_STATE = OXEL_ERRCODE(156);
constexpr OXEL_STATUS_T OXEL_ERR_INIT = OXEL_ERRCODE(157);
constexpr OXEL_STATUS_T OXEL_ERR_ALREADY_USED = OXEL_ERRCODE(158);
constexpr OXEL_STATUS_T OXEL_ERR_NOT_INITIALIZED = OXEL_ERRCODE(159);
constexpr OXEL_STATUS_T OXEL_ERR_TASK_CREATE = OXEL_ERRCODE(160);
constexpr OXEL_STATUS_T OXEL_ERR_TASK_EXIT = OXEL_ERRCODE(161);
constexpr OXEL_STATUS_T OXEL_ERR_TASK_JOIN = OXEL_ERRCODE(162);
constexpr OXEL_STATUS_T OXEL_ERR_TASK_SLEEP = OXEL_ERRCODE(163);
constexpr OXEL_STATUS_T OXEL_ERR_TASK_SLEEP_INT = OXEL_ERRCODE(164);
constexpr OXEL_STATUS_T OXEL_ERR_TASK_START = OXEL_ERRCODE(165);
constexpr OXEL_STATUS_T OXEL_ERR_TASK_SELF = OXEL_ERRCODE(166);
constexpr OXEL_STATUS_T OXEL_ERR_TASK_SUSPEND = OXEL_ERRCODE(167);
constexpr OXEL_STATUS_T OXEL_ERR_TASK_RESUME = OXEL_ERRCODE(168);
constexpr OXEL_STATUS_T OXEL_ERR_TASK_PRIORITY_SET = OXEL_ERRCODE(169);
constexpr OXEL_STATUS_T OXEL_ERR_BUSY = OXEL_ERRCODE(170);
constexpr OXEL_STATUS_T OXEL_ERR_TIMEOUT = OXEL_ERRCODE(171);
constexpr OXEL_STATUS_T OXEL_ERR_NOT_FOUND = OXEL_ERRCODE(172);
constexpr OXEL_STATUS_T OXEL_ERR_NET_DHCP_START = OXEL_ERRCODE(173);
constexpr OXEL_STATUS_T OXEL_ERR_NET_DHCP_STOP = OXEL_ERRCODE(174);
constexpr OXEL_STATUS_T OXEL_ERR_NET_DHCP_RENEW = OXEL_ERRCODE(175);
constexpr OXEL_STATUS_T OXEL_ERR_NET_DHCP_RELEASE = OXEL_ERRCODE(176);
constexpr OXEL_STATUS_T OXEL_ERR_NET_DHCP_INFORM = OXEL_ERRCODE(177);
constexpr OXEL_STATUS_T OXEL_ERR_NET_DHCP_ADDR = OXEL_ERRCODE(178);
constexpr OXEL_STATUS_T OXEL_ERR_SPECIFIC = OXEL_ERRCODE(179);
constexpr OXEL_STATUS_T OXEL_ERR_EMPTY = OXEL_ERRCODE(180);
constexpr OXEL_STATUS_T OXEL_ERR_FULL = OXEL_ERRCODE(181);
constexpr OXEL_STATUS_T OXEL_ERR_DELAYED = OXEL_ERRCODE(182);
constexpr OXEL_STATUS_T OXEL_ERR_UNDERFLOW = OXEL_ERRCODE(183);
constexpr OXEL_STATUS_T OXEL_ERR_NET_DEACTIVATE = OXEL_ERRCODE(184);
constexpr OXEL_STATUS_T OXEL_ERR_NET_SET_SEND = OXEL_ERRCODE(185);
constexpr OXEL_STATUS_T OXEL_ERR_EXISTS = OXEL_ERRCODE(186);
constexpr OXEL_STATUS_T OXEL_ERR_NOT_EMPTY = OXEL_ERRCODE(187);
constexpr OXEL_STATUS_T OXEL_ERR_TASK_PRIORITY_GET = OXEL_ERRCODE(188);
constexpr OXEL_STATUS_T OXEL_ERR_FRAME_IN_TRANSMISSION = OXEL_ERRCODE(189);
constexpr OXEL_STATUS_T OXEL_ERR_IO = OXEL_ERRCODE(190);
constexpr OXEL_STATUS_T OXEL_ERR_UNALIGNED = OXEL_ERRCODE(191);
constexpr OXEL_STATUS_T OXEL_ERR_ETH_DUPLEX_SET = OXEL_ERRCODE(192);
constexpr OXEL_STATUS_T OXEL_ERR_ETH_SPEED_SET = OXEL_ERRCODE(193);
constexpr OXEL_STATUS_T OXEL_ERR_ETH_CAPA_GET = OXEL_ERRCODE(194);
constexpr OXEL_STATUS_T OXEL_ERR_MISMATCH = OXEL_ERRCODE(195);
constexpr OXEL_STATUS_T OXEL_ERR_WRONG_DIRECTION = OXEL_ERRCODE(196);
#undef OXEL_ERRCODE

// ---------------------------------------------------------------------------
// Boolean: 4 bytes, because stored configuration images contain it.
enum OXEL_BOOL_T : uint32_t { OXEL_FALSE = 0, OXEL_TRUE = 1 };
// Stops the build if the type ever changes size, since that would shift each field that follows a
// boolean in a stored image.
static_assert(sizeof(OXEL_BOOL_T) == 4);

// ---------------------------------------------------------------------------
using OXEL_ID_T = uint16_t;
using OXEL_TIMESTAMP_T = uint64_t;
// Timestamps count in milliseconds: one is 1 and a second is 1000, so a delay of 5 seconds is
// written 5 * OXEL_TIMER_SEC. At 64 bits the count does not wrap in practice.
constexpr OXEL_TIMESTAMP_T OXEL_TIMER_MSEC = 1;
constexpr OXEL_TIMESTAMP_T OXEL_TIMER_SEC = 1000;

// Picks the branch in the OXEL_en and OXEL_htoen macros below. They test for OXEL_ENDIAN_BIG only,
// so any other value is handled as little-endian.
enum OXEL_ENDIAN_T : uint32_t { OXEL_ENDIAN_LITTLE = 0, OXEL_ENDIAN_BIG = 1 };

using OXEL_FUNC_RET_NOARG_T = OXEL_STATUS_T (*)(void);
using OXEL_FUNC_RET_T = OXEL_STATUS_T (*)(void*);
using OXEL_FUNC_NORET_NOARG_T = void (*)(void);
using OXEL_FUNC_NORET_T = void (*)(void*);
using OXEL_TIMER_CB_T = void (*)(void*);
// Expands to a function header that matches OXEL_TIMER_CB_T; a body or a semicolon must follow.
// The second argument is the name under which the body sees its void* parameter.
#define OXEL_TIMER_FUNC(f, p) void f(void* p)

// Stores a function under a registry's generic function type; the user casts
// it back to its own type before calling it. Goes through void(*)() because
// that is the one type the compiler accepts as matching every other.
template <typename To, typename From> inline To OXEL_FUNC_CAST(From f)
{
    // Only the pointer's type changes, nothing adapts the arguments. Calling the result before it
    // is cast back to the function's real type is undefined behaviour.
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(f));
}

enum OXEL_LOCK_TYPE_T : uint32_t { OXEL_LOCK_BINARY = 0, OXEL_LOCK_COUNT = 1, OXEL_LOCK_BINARY_SOFT = 2 };
constexpr uint32_t OXEL_LOCK_INFINITE = 0;
enum OXEL_TIMER_TYPE_T : uint32_t { OXEL_TIMER_SINGLE = 0, OXEL_TIMER_PERIODIC = 1 };
enum OXEL_TIMER_PRIO_T : uint32_t { OXEL_TIMER_LOW = 0, OXEL_TIMER_HIGH = 1 };
enum OXEL_NET_TX_TYPE_T : uint32_t { OXEL_NET_TX_LOW = 0, OXEL_NET_TX_LLDP = 1, OXEL_NET_TX_RT = 2 };

// The limits are unsigned 32-bit constants, the signed 16-bit one included. A negative int
// compared with them is converted to unsigned first and so counts as a very large number.
constexpr uint32_t OXEL_MAX_I16 = 0x7fff;
constexpr uint32_t OXEL_MAX_U16 = 0xffff;
constexpr uint32_t OXEL_MAX_U32 = 0xffffffffu;
constexpr uint32_t OXEL_STR_TERM_LEN = 1;
constexpr int OXEL_CMP_EQUAL = 0;
constexpr int OXEL_NUM_BASE_DEC = 10;
constexpr int OXEL_NUM_BASE_HEX = 16;
constexpr uint32_t OXEL_NUM_PERCENT_100 = 100;
constexpr uint32_t OXEL_TARGET_MEM_ALIGN_CPU = 4;
constexpr uint32_t OXEL_TARGET_MEM_ALIGN_NET = 4;
constexpr uint32_t OXEL_TARGET_MEM_ALIGN_STACK = 8;

// ---------------------------------------------------------------------------
// Unaligned byte-order helpers: every wire format goes through these.
inline uint16_t OXEL_get_be16_ua(const uint8_t* p8) { return static_cast<uint16_t>((p8[0] << 8) | p8[1]); }
// Three bytes fill the low 24 bits and the top byte of the result is 0: 12 34 56 gives 0x123456.
inline uint32_t OXEL_get_be24_ua(const uint8_t* p8) {
    return (static_cast<uint32_t>(p8[0]) << 16) | (static_cast<uint32_t>(p8[1]) << 8) | p8[2];
}
// Each byte is widened to 32 unsigned bits before the shift. Without the cast it would be promoted
// to int, and a first byte of 0x80 or more shifted by 24 would reach the sign bit.
inline uint32_t OXEL_get_be32_ua(const uint8_t* p8) {
    return (static_cast<uint32_t>(p8[0]) << 24) | (static_cast<uint32_t>(p8[1]) << 16) |
           (static_cast<uint32_t>(p8[2]) << 8) | p8[3];
}
// The first four bytes form the high word. That word has to be 64 bits wide before it is shifted
// by 32, as such a shift on a 32-bit value is undefined.
inline uint64_t OXEL_get_be64_ua(const uint8_t* p8) {
    return (static_cast<uint64_t>(OXEL_get_be32_ua(p8)) << 32) | OXEL_get_be32_ua(p8 + 4);
}
inline uint16_t OXEL_get_le16_ua(const uint8_t* p8) { return static_cast<uint16_t>((p8[1] << 8) | p8[0]); }
// The same assembly with the byte indices reversed: 78 56 34 12 gives 0x12345678.
inline uint32_t OXEL_get_le32_ua(const uint8_t* p8) {
    return (static_cast<uint32_t>(p8[3]) << 24) | (static_cast<uint32_t>(p8[2]) << 16) |
           (static_cast<uint32_t>(p8[1]) << 8) | p8[0];
}
// Here the high word comes from the second half, p8 + 4, the opposite of the big-endian reader.
inline uint64_t OXEL_get_le64_ua(const uint8_t* p8) {
    return (static_cast<uint64_t>(OXEL_get_le32_ua(p8 + 4)) << 32) | OXEL_get_le32_ua(p8);
}
// The setters need no masks, since the cast to uint8_t keeps just the low eight bits of each
// shifted value. They write a fixed number of bytes without a bounds check, so the caller must
// have made sure of the room.
inline void OXEL_set_be16_ua(uint8_t* p8, uint16_t x) {
    p8[0] = static_cast<uint8_t>(x >> 8);
    p8[1] = static_cast<uint8_t>(x);
}
// Bits 24 to 31 of x are dropped without notice: 0x01123456 is stored as 12 34 56. The caller
// keeps x below 0x1000000.
inline void OXEL_set_be24_ua(uint8_t* p8, uint32_t x) {
    p8[0] = static_cast<uint8_t>(x >> 16);
    p8[1] = static_cast<uint8_t>(x >> 8);
    p8[2] = static_cast<uint8_t>(x);
}
inline void OXEL_set_be32_ua(uint8_t* p8, uint32_t x) {
    p8[0] = static_cast<uint8_t>(x >> 24);
    p8[1] = static_cast<uint8_t>(x >> 16);
    p8[2] = static_cast<uint8_t>(x >> 8);
    p8[3] = static_cast<uint8_t>(x);
}
// High word first, then the low word four bytes further on; each half is put in byte order by the
// 32-bit setter.
inline void OXEL_set_be64_ua(uint8_t* p8, uint64_t x) {
    OXEL_set_be32_ua(p8, static_cast<uint32_t>(x >> 32));
    OXEL_set_be32_ua(p8 + 4, static_cast<uint32_t>(x));
}
inline void OXEL_set_le16_ua(uint8_t* p8, uint16_t x) {
    p8[0] = static_cast<uint8_t>(x);
    p8[1] = static_cast<uint8_t>(x >> 8);
}
inline void OXEL_set_le32_ua(uint8_t* p8, uint32_t x) {
    p8[0] = static_cast<uint8_t>(x);
    p8[1] = static_cast<uint8_t>(x >> 8);
    p8[2] = static_cast<uint8_t>(x >> 16);
    p8[3] = static_cast<uint8_t>(x >> 24);
}
// Low word first, the mirror image of OXEL_set_be64_ua.
inline void OXEL_set_le64_ua(uint8_t* p8, uint64_t x) {
    OXEL_set_le32_ua(p8, static_cast<uint32_t>(x));
    OXEL_set_le32_ua(p8 + 4, static_cast<uint32_t>(x >> 32));
}

// Pointer shorthands (any byte pointer, no alignment needed).
#define OXEL_U8P(p) (reinterpret_cast<uint8_t*>(p))
// The const variant is the one the read macros use, so they accept pointers to const data.
// OXEL_U8P cannot cast const away and therefore refuses such a pointer as a write target.
#define OXEL_CU8P(p) (reinterpret_cast<const uint8_t*>(p))
// The _p macros take a pointer and go through single bytes, so p may point into the middle of a
// packed record. The functions without _p further down take a value that has already been loaded.
#define OXEL_be16toh_p(p) OXEL_get_be16_ua(OXEL_CU8P(p))
#define OXEL_be24toh_p(p) OXEL_get_be24_ua(OXEL_CU8P(p))
#define OXEL_be32toh_p(p) OXEL_get_be32_ua(OXEL_CU8P(p))
#define OXEL_be64toh_p(p) OXEL_get_be64_ua(OXEL_CU8P(p))
#define OXEL_le16toh_p(p) OXEL_get_le16_ua(OXEL_CU8P(p))
#define OXEL_le32toh_p(p) OXEL_get_le32_ua(OXEL_CU8P(p))
#define OXEL_le64toh_p(p) OXEL_get_le64_ua(OXEL_CU8P(p))
// Destination first, value second. The value is converted to the setter's parameter type, so a
// wider one loses its upper bits: 0x12345 is stored as 23 45.
#define OXEL_htobe16_p(p, x) OXEL_set_be16_ua(OXEL_U8P(p), (x))
#define OXEL_htobe24_p(p, x) OXEL_set_be24_ua(OXEL_U8P(p), (x))
#define OXEL_htobe32_p(p, x) OXEL_set_be32_ua(OXEL_U8P(p), (x))
#define OXEL_htobe64_p(p, x) OXEL_set_be64_ua(OXEL_U8P(p), (x))
#define OXEL_htole16_p(p, x) OXEL_set_le16_ua(OXEL_U8P(p), (x))
#define OXEL_htole32_p(p, x) OXEL_set_le32_ua(OXEL_U8P(p), (x))
#define OXEL_htole64_p(p, x) OXEL_set_le64_ua(OXEL_U8P(p), (x))
// The byte order is chosen at run time, for formats that announce it in their own header. Only the
// selected branch is evaluated, so p is evaluated once even though it appears twice in the text.
#define OXEL_en16toh_p(p, e) (((e) == OXEL_ENDIAN_BIG) ? OXEL_be16toh_p(p) : OXEL_le16toh_p(p))
#define OXEL_en32toh_p(p, e) (((e) == OXEL_ENDIAN_BIG) ? OXEL_be32toh_p(p) : OXEL_le32toh_p(p))
#define OXEL_en64toh_p(p, e) (((e) == OXEL_ENDIAN_BIG) ? OXEL_be64toh_p(p) : OXEL_le64toh_p(p))
// Both branches return void, so the macro works as a statement but yields no value.
#define OXEL_htoen16_p(p, x, e) (((e) == OXEL_ENDIAN_BIG) ? OXEL_htobe16_p(p, x) : OXEL_htole16_p(p, x))
#define OXEL_htoen32_p(p, x, e) (((e) == OXEL_ENDIAN_BIG) ? OXEL_htobe32_p(p, x) : OXEL_htole32_p(p, x))
#define OXEL_htoen64_p(p, x, e) (((e) == OXEL_ENDIAN_BIG) ? OXEL_htobe64_p(p, x) : OXEL_htole64_p(p, x))

// Reverses the bytes of a value: 0x1234 becomes 0x3412. The compiler builtins can be evaluated at
// compile time, so the conversions built on them can be used in constants.
constexpr uint16_t OXEL_bswap16(uint16_t x) { return __builtin_bswap16(x); }
constexpr uint32_t OXEL_bswap32(uint32_t x) { return __builtin_bswap32(x); }
constexpr uint64_t OXEL_bswap64(uint64_t x) { return __builtin_bswap64(x); }

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The processor is little-endian, so a big-endian field loaded as it stands has its bytes
// reversed: 12 34 in memory loads as 0x3412, and the swap gives 0x1234.
constexpr uint16_t OXEL_be16toh(uint16_t x) { return OXEL_bswap16(x); }
constexpr uint32_t OXEL_be32toh(uint32_t x) { return OXEL_bswap32(x); }
constexpr uint64_t OXEL_be64toh(uint64_t x) { return OXEL_bswap64(x); }
// Memory order and processor order agree here, so nothing is swapped. The call still marks in the
// source that the value came from a little-endian field.
constexpr uint16_t OXEL_le16toh(uint16_t x) { return x; }
constexpr uint32_t OXEL_le32toh(uint32_t x) { return x; }
constexpr uint64_t OXEL_le64toh(uint64_t x) { return x; }
#else
#error "only little-endian processors are supported"
#endif
// A byte swap is its own inverse, so the same function serves both directions. For the same reason
// a value converted twice is back where it started.
constexpr uint16_t OXEL_htobe16(uint16_t x) { return OXEL_be16toh(x); }
constexpr uint32_t OXEL_htobe32(uint32_t x) { return OXEL_be32toh(x); }
constexpr uint64_t OXEL_htobe64(uint64_t x) { return OXEL_be64toh(x); }
constexpr uint16_t OXEL_htole16(uint16_t x) { return x; }
constexpr uint32_t OXEL_htole32(uint32_t x) { return x; }
constexpr uint64_t OXEL_htole64(uint64_t x) { return x; }

// ---------------------------------------------------------------------------
// Singly linked lists through a member named pNext, appended at the tail.
#define OXEL_LL_APPEND(list, elem) LL_APPEND2(list, elem, pNext)
// The list argument must be an assignable head pointer, because the macro makes elem the new head.
// This takes constant time, whereas appending walks to the tail.
#define OXEL_LL_PREPEND(list, elem) LL_PREPEND2(list, elem, pNext)
// Searches from the head for the element before elem and links past it. The memory of elem is not
// released; that stays with its owner.
#define OXEL_LL_DELETE(list, elem) LL_DELETE2(list, elem, pNext)
// The step to the next element reads it->pNext after the loop body has run, so the body must not
// free the current element or overwrite its link.
#define OXEL_LL_FOREACH(list, it) LL_FOREACH2(list, it, pNext)

// ---------------------------------------------------------------------------
// Small value helpers.
#define OXEL_BIT_SET(v, bit) ((v) |= (1u << (bit)))
// The mask is built from a 32-bit 1u, so bit must lie between 0 and 31 and v should be no wider
// than 32 bits. Bit 3 gives the mask 0x8 and clears it with 0xfffffff7.
#define OXEL_BIT_CLR(v, bit) ((v) &= ~(1u << (bit)))
#define OXEL_BIT_IS_SET(v, bit) (((v) & (1u << (bit))) != 0)
#define OXEL_MASK_SET(v, m) ((v) |= (m))
#define OXEL_MASK_CLR(v, m) ((v) &= ~(m))
// True only if all bits of m are set: with v = 5 and m = 7 it is false, as bit 1 is absent. An
// empty mask is always true.
#define OXEL_MASK_IS_SET(v, m) (((v) & (m)) == (m))
// Builds a number with the first octet at the top: 192, 168, 0, 1 gives 0xC0A80001. It is in
// processor order, so it goes onto the wire through a big-endian setter or OXEL_htobe32.
constexpr uint32_t OXEL_NET_IPV4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return ((a & 0xff) << 24) | ((b & 0xff) << 16) | ((c & 0xff) << 8) | (d & 0xff);
}
// Works on true arrays only. An array passed as a function parameter is a pointer, and the
// division would then yield the pointer's size over the element's.
#define ARRAY_ELEMENTS(a) (sizeof(a) / sizeof((a)[0]))
#define UNUSEDARG(x) ((void)(x))

// A value that does not fit becomes 0 instead of losing its upper bits: 70000 gives 0, not 4464,
// and -1 gives 0 too. A caller cannot tell such a 0 from a real one.
template <typename T> constexpr uint16_t OXEL_INT2U16(T v) { return (v > 0 && static_cast<int64_t>(v) <= 0xffff) ? static_cast<uint16_t>(v) : 0; }
template <typename T> constexpr uint16_t OXEL_UINT2U16(T v) { return (v > 0 && static_cast<uint64_t>(v) <= 0xffff) ? static_cast<uint16_t>(v) : 0; }
// The limit is the largest positive int16_t: 32767 is kept, while 32768 becomes 0 instead of
// turning negative.
template <typename T> constexpr int16_t OXEL_UINT2I16(T v) { return (v > 0 && static_cast<uint64_t>(v) <= 0x7fff) ? static_cast<int16_t>(v) : 0; }
// Matters for 64-bit input: 0x100000005 gives 0, where a plain cast would give 5.
template <typename T> constexpr uint32_t OXEL_UINT2U32(T v) { return (v > 0 && static_cast<uint64_t>(v) <= 0xffffffffu) ? static_cast<uint32_t>(v) : 0; }

// Writes zero bytes at ptr[pos] until pos is a multiple of 4.
template <typename T> inline void OXEL_align32(uint8_t* ptr, T& pos) {
    // Alignment is that of the offset, not of the address ptr + pos. With pos = 5 it clears bytes
    // 5, 6 and 7 and stops at 8; with pos = 8 it writes nothing. The buffer needs up to 3 spare
    // bytes.
    while ((pos % 4) != 0) {
        ptr[pos] = 0;
        pos++;
    }
}
