// Checks of the physical device data set in hand, shared by the targets
// that change it (record writes, stored images): every record read answers
// into a room of the given size, an answer longer than its room aborts the
// run; and the set survives its own stored image, as a restart loads it.
#pragma once

#include "fuzz_stack.h"
#include "pn_rec_pd.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

namespace fuzz_pd_checks {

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

} // namespace fuzz_pd_checks

inline void fuzzPdReadAll(PN_INSTANCE_T* pPnio, size_t room)
{
    using fuzz_pd_checks::readOne;
    if (room > sizeof(fuzz_pd_checks::gBuf)) {
        room = sizeof(fuzz_pd_checks::gBuf);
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

inline void fuzzPdImageRoundTrip(PN_INSTANCE_T* pPnio)
{
    const PN_REC_PDPORTDATA_CFG_T& cfg = pPnio->rec.PN_recPDPortDataCfg;
    if (cfg.ports[0].checkPeers.peerPortNameLen > PN_REC_PEER_PORT_NAME_LEN) {
        std::abort();
    }
    uint8_t img[PN_REC_PDPORTDATA_CFG_LEN];
    uint8_t again[PN_REC_PDPORTDATA_CFG_LEN];
    PN_recPDPortDataCfgToImage(cfg, img);
    PN_REC_PDPORTDATA_CFG_T back{};
    PN_recPDPortDataCfgFromImage(img, &back);
    PN_recPDPortDataCfgToImage(back, again);
    if (std::memcmp(img, again, sizeof(img)) != 0) {
        std::abort();
    }
}
