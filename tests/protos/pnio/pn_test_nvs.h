// The tests' own reader of the stored configuration image "oxel_cm_nvs.bin":
// header "Yelt", version 0x1001, record size, Fletcher-32, then one record
// per variable (module, id, flags, type, current and total size, value).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct PnTestNvsRec {
    uint32_t modId, varId, flags, type, curSize, totalSize;
    std::vector<uint8_t> value;   // curSize bytes
};

inline uint32_t pnTestNvsLe32(const std::vector<uint8_t>& b, size_t pos)
{
    return static_cast<uint32_t>(b[pos]) | (static_cast<uint32_t>(b[pos + 1]) << 8) |
           (static_cast<uint32_t>(b[pos + 2]) << 16) | (static_cast<uint32_t>(b[pos + 3]) << 24);
}

// The records, or none and *pError naming what is wrong.
inline std::vector<PnTestNvsRec> pnTestNvsParse(const std::vector<uint8_t>& b, std::string* pError)
{
    std::vector<PnTestNvsRec> recs;
    if (b.size() < 16 || memcmp(b.data(), "Yelt", 4) != 0 || pnTestNvsLe32(b, 4) != 0x1001) {
        *pError = "header";
        return recs;
    }
    const size_t end = 16 + static_cast<size_t>(pnTestNvsLe32(b, 8));
    if (end > b.size()) {
        *pError = "size";
        return recs;
    }
    uint32_t s1 = 0xFFFF;
    uint32_t s2 = 0xFFFF;
    for (size_t i = 16; i + 1 < end; i += 2) {
        s1 = (s1 + (b[i] | (b[i + 1] << 8))) % 65535;
        s2 = (s2 + s1) % 65535;
    }
    const uint32_t sum = pnTestNvsLe32(b, 12);
    if ((sum & 0xFFFF) % 65535 != s1 % 65535 || (sum >> 16) % 65535 != s2 % 65535) {
        *pError = "checksum";
        return recs;
    }
    for (size_t pos = 16; pos < end;) {
        if (end - pos < 24) {
            *pError = "record";
            return recs;
        }
        PnTestNvsRec r{pnTestNvsLe32(b, pos),      pnTestNvsLe32(b, pos + 4),  pnTestNvsLe32(b, pos + 8),
                       pnTestNvsLe32(b, pos + 12), pnTestNvsLe32(b, pos + 16), pnTestNvsLe32(b, pos + 20),
                       {}};
        const size_t step = 24 + ((static_cast<size_t>(r.totalSize) + 3) & ~size_t{3});
        if (step > end - pos || r.curSize > r.totalSize) {
            *pError = "record";
            return recs;
        }
        r.value.assign(b.begin() + static_cast<long>(pos + 24), b.begin() + static_cast<long>(pos + 24 + r.curSize));
        recs.push_back(r);
        pos += step;
    }
    return recs;
}

inline std::vector<uint8_t> pnTestNvsFile()
{
    std::ifstream f("oxel_cm_nvs.bin", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The value of variable varId of module modId in the stored file ("" in
// *pError when found).
inline std::vector<uint8_t> pnTestNvsValue(uint32_t modId, uint32_t varId, std::string* pError)
{
    for (const PnTestNvsRec& r : pnTestNvsParse(pnTestNvsFile(), pError)) {
        if (r.modId == modId && r.varId == varId) {
            return r.value;
        }
    }
    if (pError->empty()) {
        *pError = "no such record";
    }
    return {};
}
