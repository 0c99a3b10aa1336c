// Frames and checks protocol blocks and supplies stateless helpers for UUIDs, checksums and text.
// A block is written either in place on a header struct, where the length stays unset until the
// final size is known, or through a writer, where the mark from PN_blockBegin must reach
// PN_blockEnd unchanged. PN_blockRead is the counterpart for received blocks and hands back a
// reader limited to the body. Only PN_utilInit writes to the instance, storing a seed there.
#define OXEL_ID OXEL_ID_APPL
#include "pn_includes.h"

#include "oxel_mi_eth.h"
#include "pn_pnio.h"
#include "pn_util.h"

#include <cstring>

namespace {

constexpr uint8_t PN_BLOCK_VERSION_HIGH = 1;
constexpr uint8_t PN_BLOCK_VERSION_LOW = 0;
// Field numbers of the block header in the PNIO status (ErrorCode2).
constexpr uint8_t PN_ERRCODE2_BLOCK_TYPE = 0;
constexpr uint8_t PN_ERRCODE2_BLOCK_LENGTH = 1;
constexpr uint8_t PN_ERRCODE2_BLOCK_VER_HIGH = 2;
constexpr uint8_t PN_ERRCODE2_BLOCK_VER_LOW = 3;

// Words summed before the carries are folded, small enough for 32 bits. With every word 0xFFFF,
// the first 359 bring sum2 to 64980 * 65535 = 4258464300, still below 2^32.
constexpr uint32_t FLETCHER32_BLOCK_WORDS = 359;
constexpr unsigned MAC_ADDR_WORDS = 3;

bool isDigit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

void swap2(uint8_t* p)
{
    const uint8_t t = p[0];
    p[0] = p[1];
    p[1] = t;
}

// pErr is optional: without it the caller learns the failing field from the returned status alone.
void errCode2Set(ERROR_STATUS_T* pErr, uint8_t code2)
{
    if (pErr != nullptr) {
        pErr->errorCode2 = code2;
    }
}

} // namespace

void PN_recHeaderPrepare(BLOCK_HEADER_T* pHdr, uint16_t type, uint8_t verHigh, uint8_t verLow)
{
    OXEL_set_be16_ua(pHdr->blockType, type);
    pHdr->blockVersionHigh = verHigh;
    pHdr->blockVersionLow = verLow;
}

void PN_recHeaderLength(BLOCK_HEADER_T* pHdr, uint16_t size)
{
    // size is the whole block with its header; a value below the subtracted constant would wrap to
    // a huge length.
    OXEL_set_be16_ua(pHdr->blockLength, static_cast<uint16_t>(size - PN_BLOCK_HEADER_TYPE_LEN_SIZE));
}

OXEL_WIRE_READER_T PN_blockRead(OXEL_WIRE_READER_T& r, PN_BLOCK_HDR_T* pHdr)
{
    pHdr->type = r.be16();
    pHdr->length = r.be16();
    pHdr->verHigh = r.u8();
    pHdr->verLow = r.u8();
    // BlockLength includes the two version bytes, so 2 means an empty body and a smaller value
    // would wrap the subtraction below. A length of 10 yields a body of 8 bytes.
    if (!r.ok() || pHdr->length < 2) {
        OXEL_WIRE_READER_T failed;
        failed.fail();
        return failed;
    }
    return r.sub(pHdr->length - 2u);
}

size_t PN_blockBegin(OXEL_WIRE_WRITER_T& w, uint16_t type, uint8_t verHigh, uint8_t verLow)
{
    w.be16(type);
    // The mark is the position of the length field: 2 for a block that starts at 0.
    size_t mark = w.mark16();
    w.u8(verHigh);
    w.u8(verLow);
    return mark;
}

void PN_blockEnd(OXEL_WIRE_WRITER_T& w, size_t mark)
{
    // BlockLength counts what follows the length field itself; a block that
    // outgrows the field is not a block.
    size_t len = w.pos() - mark - 2;
    // The first test catches a subtraction that wrapped. With mark 2 and the writer at 16, len is
    // 12: two version bytes and ten of body.
    if (mark + 2 > w.pos() || len > 0xFFFF) {
        w.fail();
        return;
    }
    w.patchBe16(mark, static_cast<uint16_t>(len));
}

uint16_t PN_recMultipleBlockHeaderPrepare(PN_REC_MULTIPLE_BLK_HDR_T* pHdr, uint32_t api, uint16_t slot,
                                          uint16_t subSlot)
{
    PN_recHeaderPrepare(&pHdr->blockHeader, PN_BLOCK_TYPE_MULTIPLE_BLOCK_HEADER, PN_BLOCK_VERSION_HIGH,
                        PN_BLOCK_VERSION_LOW);
    pHdr->padding[0] = 0;
    pHdr->padding[1] = 0;
    OXEL_set_be32_ua(pHdr->api_be32, api);
    OXEL_set_be16_ua(pHdr->slot_be16, slot);
    OXEL_set_be16_ua(pHdr->subSlot_be16, subSlot);
    return sizeof(PN_REC_MULTIPLE_BLK_HDR_T);
}

void PN_recMultipleBlockHeaderLength(PN_REC_MULTIPLE_BLK_HDR_T* pHdr, uint16_t size)
{
    PN_recHeaderLength(&pHdr->blockHeader, size);
}

void swapUUID(UUID_T* pUuid)
{
    // Only the three leading integer fields depend on byte order; the remaining bytes stay put. 01
    // 02 03 04 in data1 becomes 04 03 02 01, and a second call restores it.
    uint8_t* d1 = pUuid->data1;
    uint8_t t = d1[0];
    d1[0] = d1[3];
    d1[3] = t;
    t = d1[1];
    d1[1] = d1[2];
    d1[2] = t;
    swap2(pUuid->data2);
    swap2(pUuid->data3);
}

OXEL_BOOL_T PN_utilUuidCmp(const UUID_T* p1, OXEL_ENDIAN_T e1, const UUID_T* p2, OXEL_ENDIAN_T e2)
{
    // Swapping a copy leaves the caller's UUID untouched.
    UUID_T other = *p2;
    if (e1 != e2) {
        swapUUID(&other);
    }
    return (memcmp(p1, &other, sizeof(UUID_T)) == 0) ? OXEL_TRUE : OXEL_FALSE;
}

IOD_STATUS_T PN_utilVerifyReqBlock(const BLOCK_HEADER_T* pHdr, uint16_t expType, uint16_t expLen,
                                   ERROR_STATUS_T* pErr)
{
    if (pHdr == nullptr) {
        errCode2Set(pErr, PN_ERRCODE2_BLOCK_TYPE);
        oxel_logErr("NULL pointer");
        return IOD_NULLPTR_ERR;
    }
    OXEL_WIRE_READER_T r(reinterpret_cast<const uint8_t*>(pHdr), sizeof(BLOCK_HEADER_T));
    const uint16_t type = r.be16();
    const uint16_t len = r.be16();
    const uint8_t verHigh = r.u8();
    const uint8_t verLow = r.u8();
    // The versions are tested before type and length, so a block wrong in several fields reports
    // its version first.
    if (verHigh != PN_BLOCK_VERSION_HIGH) {
        errCode2Set(pErr, PN_ERRCODE2_BLOCK_VER_HIGH);
        oxel_logErr("Invalid block version high: %d expected: %d", verHigh, PN_BLOCK_VERSION_HIGH);
        return IOD_BLOCKVERH_ERR;
    }
    if (verLow != PN_BLOCK_VERSION_LOW) {
        errCode2Set(pErr, PN_ERRCODE2_BLOCK_VER_LOW);
        oxel_logErr("Invalid block version low: %d expected: %d", verLow, PN_BLOCK_VERSION_LOW);
        return IOD_BLOCKVERL_ERR;
    }
    if (type != expType) {
        errCode2Set(pErr, PN_ERRCODE2_BLOCK_TYPE);
        oxel_logErr("Invalid block type: %d expected: %d", type, expType);
        return IOD_BLOCKTYPE_ERR;
    }
    if (len != expLen) {
        errCode2Set(pErr, PN_ERRCODE2_BLOCK_LENGTH);
        oxel_logErr("Invalid block len: %d expected: %d", len, expLen);
        return IOD_BLOCKLEN_ERR;
    }
    return IOD_OK;
}

uint32_t PN_utilCrcFletcher32(const uint16_t* pData, uint32_t words)
{
    // Both sums start at 0xFFFF, so zero words give 0xFFFFFFFF.
    uint32_t sum1 = 0xFFFF;
    uint32_t sum2 = 0xFFFF;
    while (words > 0) {
        uint32_t block = (words > FLETCHER32_BLOCK_WORDS) ? FLETCHER32_BLOCK_WORDS : words;
        words -= block;
        do {
            sum1 += *pData++;
            sum2 += sum1;
        } while (--block > 0);
        // Adding the carry back keeps the sum unchanged modulo 65535 and makes room for the next
        // block.
        sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
        sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
    }
    // One fold can leave a 17th bit: 0x1FFFE becomes 0xFFFF only here. Left in sum1, that bit
    // would spill into the upper half of the result.
    sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
    sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
    return (sum2 << 16) | sum1;
}

void PN_utilPadWithBlanks(uint8_t* str, unsigned strLen, unsigned fillLen)
{
    // str must have room for fillLen bytes; no NUL is added, and nothing is written when strLen
    // already reaches fillLen.
    for (unsigned i = strLen; i < fillLen; i++) {
        str[i] = ' ';
    }
}

OXEL_BOOL_T PN_utilIsDigitRow(const char* str, unsigned len)
{
    // An empty row counts as digits, so callers that need a number must check len themselves.
    for (unsigned i = 0; i < len; i++) {
        if (!isDigit(static_cast<uint8_t>(str[i]))) {
            return OXEL_FALSE;
        }
    }
    return OXEL_TRUE;
}

OXEL_BOOL_T PN_utilEqualsNoCase(const uint8_t* p1, const uint8_t* p2, uint32_t len)
{
    for (uint32_t i = 0; i < len; i++) {
        if (PN_utilAsciiLower(static_cast<char>(p1[i])) != PN_utilAsciiLower(static_cast<char>(p2[i]))) {
            return OXEL_FALSE;
        }
    }
    return OXEL_TRUE;
}

OXEL_BOOL_T PN_utilIsVisibleString(const uint8_t* pStr, unsigned len)
{
    for (unsigned i = 0; i < len; i++) {
        if (pStr[i] < 0x20 || pStr[i] > 0x7E) {
            return OXEL_FALSE;
        }
    }
    return OXEL_TRUE;
}

// "YYYY-MM-DD HH:MM" or "YYYY-MM-DD" followed by blanks.
OXEL_BOOL_T PN_utilIsIm2DateTime(const uint8_t* pStr, unsigned len)
{
    constexpr unsigned IM2_DATE_LEN = 16;
    if (len < IM2_DATE_LEN || PN_utilIsVisibleString(pStr, len) != OXEL_TRUE) {
        return OXEL_FALSE;
    }
    static constexpr char dateMask[] = "DDDD-DD-DD ";
    for (unsigned i = 0; i < sizeof(dateMask) - 1; i++) {
        const bool ok = (dateMask[i] == 'D') ? isDigit(pStr[i]) : (pStr[i] == static_cast<uint8_t>(dateMask[i]));
        if (!ok) {
            return OXEL_FALSE;
        }
    }
    // A digit in just one of these two places falls through to the blank check and is refused
    // there.
    if (isDigit(pStr[11]) && isDigit(pStr[12])) {
        return (pStr[13] == ':' && isDigit(pStr[14]) && isDigit(pStr[15])) ? OXEL_TRUE : OXEL_FALSE;
    }
    for (unsigned i = 11; i < len; i++) {
        if (pStr[i] != ' ') {
            return OXEL_FALSE;
        }
    }
    return OXEL_TRUE;
}

IOD_STATUS_T PN_utilInit(PN_INSTANCE_T* pPnio)
{
    // Words, so the address is read as the checksum's 16-bit units without
    // an unaligned access.
    uint16_t mac[MAC_ADDR_WORDS] = {};
    // On failure the seed keeps its previous value and the status goes to the caller.
    const IOD_STATUS_T res = OAL_getMacAddr(OXEL_ETH_PORT_HOST, reinterpret_cast<uint8_t*>(mac));
    if (PN_RES_ERR(res)) {
        oxel_logErr("Failed to fetch device MAC address.");
        return res;
    }
    pPnio->util.randVal = oxel_utilCrcFletcher32(mac, MAC_ADDR_WORDS);
    return IOD_OK;
}
