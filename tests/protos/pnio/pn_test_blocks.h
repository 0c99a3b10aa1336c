// Builders of PROFINET wire data for the stack's tests, written from the
// protocol and not with the stack's own helpers, so that a test holds the
// stack against an encoding of its own: big-endian field appenders, blocks
// whose BlockLength is patched when they are done, and UUIDs from their text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

using PnTestBytes = std::vector<uint8_t>;

inline void pnTestPut8(PnTestBytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
}

inline void pnTestPut16(PnTestBytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

inline void pnTestPut32(PnTestBytes& b, uint32_t v)
{
    pnTestPut16(b, v >> 16);
    pnTestPut16(b, v);
}

inline PnTestBytes pnTestText(const std::string& s)
{
    return PnTestBytes(s.begin(), s.end());
}

inline PnTestBytes pnTestCat(std::initializer_list<PnTestBytes> parts)
{
    PnTestBytes out;
    for (const PnTestBytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// A BlockHeader as written: BlockType, BlockLength (the bytes after the
// length field: versions and body), BlockVersionHigh, BlockVersionLow.
inline PnTestBytes pnTestBlockHeader(uint16_t type, uint16_t len, uint8_t verHigh = 1, uint8_t verLow = 0)
{
    PnTestBytes b;
    pnTestPut16(b, type);
    pnTestPut16(b, len);
    b.push_back(verHigh);
    b.push_back(verLow);
    return b;
}

// A UUID from its text form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", its
// first three fields big-endian (blocks, a big-endian RPC header) or, with
// littleEndian, swapped as a little-endian RPC header carries them.
inline PnTestBytes pnTestUuid(const std::string& text, bool littleEndian = false)
{
    PnTestBytes b;
    std::string hex;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '-') {
            hex += text[i];
        } else if (i != 8 && i != 13 && i != 18 && i != 23) {
            throw std::invalid_argument("UUID text: " + text);
        }
    }
    if (hex.size() != 32 || text.size() != 36) {
        throw std::invalid_argument("UUID text: " + text);
    }
    for (size_t i = 0; i < 32; i += 2) {
        b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    if (littleEndian) {
        std::swap(b[0], b[3]);
        std::swap(b[1], b[2]);
        std::swap(b[4], b[5]);
        std::swap(b[6], b[7]);
    }
    return b;
}

// A block built field by field; bytes() patches BlockLength to what was
// written after it.
//   PnTestBlock(0x0101).u16(1).uuid("...").bytes()
class PnTestBlock {
public:
    explicit PnTestBlock(uint16_t type, uint8_t verHigh = 1, uint8_t verLow = 0)
        : mData(pnTestBlockHeader(type, 0, verHigh, verLow))
    {
    }
    PnTestBlock& u8(uint32_t v)
    {
        pnTestPut8(mData, v);
        return *this;
    }
    PnTestBlock& u16(uint32_t v)
    {
        pnTestPut16(mData, v);
        return *this;
    }
    PnTestBlock& u32(uint32_t v)
    {
        pnTestPut32(mData, v);
        return *this;
    }
    PnTestBlock& raw(const PnTestBytes& v)
    {
        mData.insert(mData.end(), v.begin(), v.end());
        return *this;
    }
    PnTestBlock& text(const std::string& s) { return raw(pnTestText(s)); }
    PnTestBlock& uuid(const std::string& s) { return raw(pnTestUuid(s)); }
    // Zero bytes up to a multiple of `align` counted from the block's start.
    PnTestBlock& pad(size_t align)
    {
        while (mData.size() % align != 0) {
            mData.push_back(0);
        }
        return *this;
    }
    PnTestBytes bytes() const
    {
        PnTestBytes b = mData;
        const size_t len = b.size() - 4;
        b[2] = static_cast<uint8_t>(len >> 8);
        b[3] = static_cast<uint8_t>(len);
        return b;
    }

private:
    PnTestBytes mData;
};
