// Builders of the physical device records a controller writes
// (PDPortDataCheck and PDPortDataAdjust with their sub-blocks,
// PDInterfaceAdjust, PDInterfaceFSUDataAdjust), written from the protocol,
// and the calls that write them to a stack instance as the write service
// hands them over.
#pragma once

#include "pn_test_blocks.h"

#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "pn_lldp.h"
#include "pn_pnio.h"
#include "pn_rec_pd.h"

#include <gtest/gtest.h>
#include <cstring>
#include <initializer_list>
#include <string>

// Sub-blocks of PDPortDataCheck.
inline PnTestBytes pnTestCheckPeers(uint8_t num, const std::string& port, const std::string& station)
{
    return PnTestBlock(0x020A)
        .u8(num)
        .u8(static_cast<uint32_t>(port.size()))
        .text(port)
        .u8(static_cast<uint32_t>(station.size()))
        .text(station)
        .pad(4)
        .bytes();
}
inline PnTestBytes pnTestCheckMau(uint16_t mau)
{
    return PnTestBlock(0x020C).u16(mau).bytes();
}
inline PnTestBytes pnTestCheckLink(uint16_t state)
{
    return PnTestBlock(0x021C).u16(state).bytes();
}

// Sub-blocks of PDPortDataAdjust: padding, value, AdjustProperties.
inline PnTestBytes pnTestAdjMau(uint16_t mau)
{
    return PnTestBlock(0x020E).u16(0).u16(mau).u16(0).bytes();
}
inline PnTestBytes pnTestAdjLink(uint16_t state)
{
    return PnTestBlock(0x021B).u16(0).u16(state).u16(0).bytes();
}
inline PnTestBytes pnTestAdjP2p(uint32_t boundary)
{
    return PnTestBlock(0x0224).u16(0).u32(boundary).u16(0).u16(0).bytes();
}
inline PnTestBytes pnTestAdjDcp(uint32_t boundary)
{
    return PnTestBlock(0x0225).u16(0).u32(boundary).u16(0).u16(0).bytes();
}

// A PDPortDataCheck (0x0200) or PDPortDataAdjust (0x0202) record of the
// port subslot 0x8001 in slot 0 (or another), its sub-blocks after it.
inline PnTestBytes pnTestPdPortRecord(uint16_t type, std::initializer_list<PnTestBytes> subs, uint16_t subslot = 0x8001,
                                      uint16_t slot = 0)
{
    PnTestBlock b(type);
    b.u16(0).u16(slot).u16(subslot);
    for (const PnTestBytes& s : subs) {
        b.raw(s);
    }
    return b.bytes();
}

inline PnTestBytes pnTestPdIfAdjust(uint32_t mode)
{
    return PnTestBlock(0x0250).u16(0).u32(mode).bytes();
}

inline PnTestBytes pnTestFsHello(uint32_t mode, uint32_t interval, uint32_t retry, uint32_t delay)
{
    return PnTestBlock(0x0600).u16(0).u32(mode).u32(interval).u32(retry).u32(delay).bytes();
}
inline PnTestBytes pnTestFsu(uint32_t mode, uint32_t interval, uint32_t retry, uint32_t delay)
{
    return PnTestBlock(0x0608).u16(0).raw(pnTestFsHello(mode, interval, retry, delay)).bytes();
}

// Writes as the write service passes them (API 0).
inline IOD_STATUS_T pnTestPdWrite(PN_INSTANCE_T* pPnio, const PnTestBytes& rec)
{
    return PN_recWritePDPortData(pPnio, rec, 0);
}
inline IOD_STATUS_T pnTestIfAdjustWrite(PN_INSTANCE_T* pPnio, uint32_t mode, uint16_t subslot = 0x8000)
{
    return PN_recWrPdInterfaceAdjust(pPnio, pnTestPdIfAdjust(mode), 0, 0, subslot);
}

// The neighbour's source MAC.
inline constexpr uint8_t kPnTestPeerMac[6] = {0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03};

// A neighbour's LLDP frame on port 0: chassis ID and port ID (both locally
// assigned), TTL 20 s, End; received as the main loop hands it to LLDP.
inline void pnTestLldpNeighbour(PN_INSTANCE_T* pPnio, const std::string& chassis, const std::string& port)
{
    PnTestBytes f = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
    f.insert(f.end(), kPnTestPeerMac, kPnTestPeerMac + 6);
    f.insert(f.end(), {0x88, 0xCC});
    auto tlv = [&](uint32_t type, const PnTestBytes& v) {
        f.push_back(static_cast<uint8_t>((type << 1) | (v.size() >> 8)));
        f.push_back(static_cast<uint8_t>(v.size()));
        f.insert(f.end(), v.begin(), v.end());
    };
    tlv(1, pnTestCat({{7}, pnTestText(chassis)}));
    tlv(2, pnTestCat({{7}, pnTestText(port)}));
    tlv(3, {0x00, 0x14});
    f.insert(f.end(), {0x00, 0x00});
    OXEL_BUFFER_T* p = nullptr;
    ASSERT_EQ(oxel_ethGetNetBuf(&p), OXEL_OK);
    memcpy(p->ptrData, f.data(), f.size());
    p->dataLen = static_cast<uint16_t>(f.size());
    p->netPort = 0;
    (void)PN_lldpRecv(pPnio, p);
    (void)oxel_queueReleaseBuf(&p);
}
