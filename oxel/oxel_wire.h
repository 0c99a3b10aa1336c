// Bounded reader and writer for every wire format and stored record.
//
// A read past the end fails once and leaves the reader failed: every later
// read returns 0 (or an empty span) and moves nothing, so a parser reads a
// block's fields and checks ok() once, and failPos() names the byte offset of
// the first read that did not fit. A write past the buffer writes nothing and
// leaves the writer failed, so an answer that does not fit is detected, not
// overflowed. Multi-byte fields follow the byte order of the reader or writer
// (RPC headers and NDR words follow drep; PROFINET data are big-endian); the
// be/le calls force one order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "oxel_types.h"

class OXEL_WIRE_READER_T {
public:
    OXEL_WIRE_READER_T() = default;
    explicit OXEL_WIRE_READER_T(std::span<const uint8_t> data, OXEL_ENDIAN_T order = OXEL_ENDIAN_BIG)
        : mData(data), mOrder(order) {}
    OXEL_WIRE_READER_T(const uint8_t* pData, size_t len, OXEL_ENDIAN_T order = OXEL_ENDIAN_BIG)
        : mData(pData, pData == nullptr ? 0 : len), mOrder(order) {}

    uint8_t u8() { return take(1) ? mData[mPos - 1] : 0; }
    uint16_t u16() { return mOrder == OXEL_ENDIAN_BIG ? be16() : le16(); }
    uint32_t u32() { return mOrder == OXEL_ENDIAN_BIG ? be32() : le32(); }
    uint64_t u64() { return mOrder == OXEL_ENDIAN_BIG ? be64() : le64(); }
    uint16_t be16() { return take(2) ? OXEL_get_be16_ua(at(2)) : 0; }
    uint32_t be24() { return take(3) ? OXEL_get_be24_ua(at(3)) : 0; }
    uint32_t be32() { return take(4) ? OXEL_get_be32_ua(at(4)) : 0; }
    uint64_t be64() { return take(8) ? OXEL_get_be64_ua(at(8)) : 0; }
    uint16_t le16() { return take(2) ? OXEL_get_le16_ua(at(2)) : 0; }
    uint32_t le32() { return take(4) ? OXEL_get_le32_ua(at(4)) : 0; }
    uint64_t le64() { return take(8) ? OXEL_get_le64_ua(at(8)) : 0; }

    // The next len bytes, or an empty span (and the reader failed).
    std::span<const uint8_t> bytes(size_t len) {
        return take(len) ? mData.subspan(mPos - len, len) : std::span<const uint8_t>{};
    }
    // Copies len bytes to pDst; on failure pDst is left untouched.
    bool copy(void* pDst, size_t len) {
        if (!take(len)) {
            return false;
        }
        if (len != 0) {
            std::memcpy(pDst, at(len), len);
        }
        return true;
    }
    void skip(size_t len) { (void)take(len); }
    // A reader over the next len bytes (a block body), in the same byte order;
    // this reader moves past them. Failed (and empty) if they are not there.
    OXEL_WIRE_READER_T sub(size_t len) {
        OXEL_WIRE_READER_T r(bytes(len), mOrder);
        if (mFailed) {
            r.fail();
        }
        return r;
    }
    // Skips pad bytes up to the next multiple of n of the position.
    void align(size_t n) {
        if (n != 0 && (mPos % n) != 0) {
            skip(n - (mPos % n));
        }
    }
    // Reads nothing: the byte at offset off from the position, or 0.
    uint8_t peek8(size_t off = 0) const { return (!mFailed && off < mData.size() - mPos) ? mData[mPos + off] : 0; }

    void fail() {
        if (!mFailed) {
            mFailed = true;
            mFailPos = mPos;
        }
    }
    bool ok() const { return !mFailed; }
    size_t left() const { return mFailed ? 0 : mData.size() - mPos; }
    size_t pos() const { return mPos; }
    size_t size() const { return mData.size(); }
    size_t failPos() const { return mFailPos; }
    // What is left, not consumed.
    std::span<const uint8_t> rest() const { return mFailed ? std::span<const uint8_t>{} : mData.subspan(mPos); }
    OXEL_ENDIAN_T order() const { return mOrder; }
    void setOrder(OXEL_ENDIAN_T order) { mOrder = order; }

private:
    bool take(size_t len) {
        if (mFailed || len > mData.size() - mPos) {
            fail();
            return false;
        }
        mPos += len;
        return true;
    }
    const uint8_t* at(size_t len) const { return mData.data() + mPos - len; }

    std::span<const uint8_t> mData;
    size_t mPos = 0;
    size_t mFailPos = 0;
    OXEL_ENDIAN_T mOrder = OXEL_ENDIAN_BIG;
    bool mFailed = false;
};

class OXEL_WIRE_WRITER_T {
public:
    OXEL_WIRE_WRITER_T() = default;
    explicit OXEL_WIRE_WRITER_T(std::span<uint8_t> buf, OXEL_ENDIAN_T order = OXEL_ENDIAN_BIG)
        : mBuf(buf), mOrder(order) {}
    OXEL_WIRE_WRITER_T(uint8_t* pBuf, size_t len, OXEL_ENDIAN_T order = OXEL_ENDIAN_BIG)
        : mBuf(pBuf, pBuf == nullptr ? 0 : len), mOrder(order) {}

    void u8(uint8_t v) {
        if (uint8_t* p = take(1)) {
            *p = v;
        }
    }
    void u16(uint16_t v) { mOrder == OXEL_ENDIAN_BIG ? be16(v) : le16(v); }
    void u32(uint32_t v) { mOrder == OXEL_ENDIAN_BIG ? be32(v) : le32(v); }
    void u64(uint64_t v) { mOrder == OXEL_ENDIAN_BIG ? be64(v) : le64(v); }
    void be16(uint16_t v) { put(2, v, OXEL_set_be16_ua); }
    void be24(uint32_t v) { put(3, v, OXEL_set_be24_ua); }
    void be32(uint32_t v) { put(4, v, OXEL_set_be32_ua); }
    void be64(uint64_t v) { put(8, v, OXEL_set_be64_ua); }
    void le16(uint16_t v) { put(2, v, OXEL_set_le16_ua); }
    void le32(uint32_t v) { put(4, v, OXEL_set_le32_ua); }
    void le64(uint64_t v) { put(8, v, OXEL_set_le64_ua); }

    void bytes(const void* pSrc, size_t len) {
        if (uint8_t* p = take(len); p != nullptr && len != 0) {
            std::memcpy(p, pSrc, len);
        }
    }
    void bytes(std::span<const uint8_t> src) { bytes(src.data(), src.size()); }
    void zeros(size_t len) {
        if (uint8_t* p = take(len); p != nullptr && len != 0) {
            std::memset(p, 0, len);
        }
    }
    // Zero bytes up to the next multiple of n of the position.
    void align(size_t n) {
        if (n != 0 && (mPos % n) != 0) {
            zeros(n - (mPos % n));
        }
    }
    // Hands out the next len bytes for a caller that fills them in place
    // (nullptr, and the writer failed, if they are not there).
    uint8_t* reserve(size_t len) { return take(len); }
    // The room after the position, for a producer that writes up to its size
    // and then reports what it wrote with advance().
    std::span<uint8_t> room() const { return mFailed ? std::span<uint8_t>{} : mBuf.subspan(mPos); }
    void advance(size_t len) { (void)take(len); }

    // A 16- or 32-bit field written later: mark reserves it (zeroed) and
    // returns its offset, patch fills it in the writer's byte order.
    size_t mark16() { return mark(2); }
    size_t mark32() { return mark(4); }
    void patch16(size_t off, uint16_t v) {
        if (fits(off, 2)) {
            mOrder == OXEL_ENDIAN_BIG ? OXEL_set_be16_ua(&mBuf[off], v) : OXEL_set_le16_ua(&mBuf[off], v);
        }
    }
    void patch32(size_t off, uint32_t v) {
        if (fits(off, 4)) {
            mOrder == OXEL_ENDIAN_BIG ? OXEL_set_be32_ua(&mBuf[off], v) : OXEL_set_le32_ua(&mBuf[off], v);
        }
    }
    void patchBe16(size_t off, uint16_t v) {
        if (fits(off, 2)) {
            OXEL_set_be16_ua(&mBuf[off], v);
        }
    }

    void fail() { mFailed = true; }
    bool ok() const { return !mFailed; }
    size_t pos() const { return mPos; }
    size_t size() const { return mBuf.size(); }
    size_t left() const { return mFailed ? 0 : mBuf.size() - mPos; }
    std::span<uint8_t> written() const { return mBuf.first(mPos); }
    uint8_t* data() const { return mBuf.data(); }
    OXEL_ENDIAN_T order() const { return mOrder; }
    void setOrder(OXEL_ENDIAN_T order) { mOrder = order; }

private:
    uint8_t* take(size_t len) {
        if (mFailed || len > mBuf.size() - mPos) {
            mFailed = true;
            return nullptr;
        }
        mPos += len;
        return mBuf.data() + mPos - len;
    }
    template <typename V, typename F> void put(size_t len, V v, F set) {
        if (uint8_t* p = take(len)) {
            set(p, v);
        }
    }
    size_t mark(size_t len) {
        size_t off = mPos;
        zeros(len);
        return off;
    }
    // A patch lands only inside what was written.
    bool fits(size_t off, size_t len) const { return off <= mPos && len <= mPos - off; }

    std::span<uint8_t> mBuf;
    size_t mPos = 0;
    OXEL_ENDIAN_T mOrder = OXEL_ENDIAN_BIG;
    bool mFailed = false;
};
