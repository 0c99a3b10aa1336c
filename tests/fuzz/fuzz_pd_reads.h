// Every physical device record read answers the set in hand into a room of
// the given size; an answer longer than its room aborts the run. Shared by
// the targets that change the set (record writes, stored images).
#pragma once

#include "pn_rec_pd.h"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace fuzz_pd_reads {

using TableFunc = IOD_STATUS_T (*)(PN_INSTANCE_T*, std::span<uint8_t>, uint16_t*, ERROR_STATUS_T*, AR_T*, uint32_t,
                                   uint16_t, uint16_t, uint16_t);
using DirectFunc = IOD_STATUS_T (*)(PN_INSTANCE_T*, uint32_t, uint16_t, uint16_t, std::span<uint8_t>, uint16_t*,
                                    ERROR_STATUS_T*);

inline uint8_t gBuf[4096];

inline void readOne(PN_INSTANCE_T* pPnio, TableFunc f, uint16_t subslot, size_t room)
{
    uint16_t len = 0;
    ERROR_STATUS_T st{};
    if (f(pPnio, std::span<uint8_t>(gBuf, room), &len, &st, nullptr, 0, 0, subslot, 0) == IOD_OK && len > room) {
        std::abort();
    }
}

inline void readOne(PN_INSTANCE_T* pPnio, DirectFunc f, uint16_t subslot, size_t room)
{
    uint16_t len = 0;
    ERROR_STATUS_T st{};
    if (f(pPnio, 0, 0, subslot, std::span<uint8_t>(gBuf, room), &len, &st) == IOD_OK && len > room) {
        std::abort();
    }
}

} // namespace fuzz_pd_reads

inline void fuzzPdReadAll(PN_INSTANCE_T* pPnio, size_t room)
{
    using fuzz_pd_reads::readOne;
    if (room > sizeof(fuzz_pd_reads::gBuf)) {
        room = sizeof(fuzz_pd_reads::gBuf);
    }
    readOne(pPnio, PN_recRdPdPortDataCheck, 0x8001, room);
    readOne(pPnio, PN_recRdPdPortDataAdjust, 0x8001, room);
    readOne(pPnio, PN_recRdPdInterfaceAdjust, 0x8000, room);
    readOne(pPnio, PN_recRdPdInterfaceDataReal, 0x8000, room);
    readOne(pPnio, PN_recRdPdPortStatistic, 0x8001, room);
    readOne(pPnio, PN_recRdRecPdExpData, 0, room);
    readOne(pPnio, genReadRespPDPortDataReal, 0x8001, room);
    readOne(pPnio, genReadRespPdInterfaceFsuDataAdjust, 0x8000, room);
    readOne(pPnio, PN_recRdPdRealData, 0, room);
}
