// libFuzzer target over the LLDP reception entry: one stack instance on the
// framework with a fake Ethernet adapter, as in the unit tests; every input
// is one received frame after its destination address. Byte 0 picks the
// buffer's VLAN flag (bit 0); the rest follows the LLDP multicast address:
// source MAC, EtherType, TLVs. After each frame the neighbour getters and
// the DCP alias match read what was stored.
#include "fuzz_stack.h"
#include "oxel_mi_eth.h"
#include "oxel_queue.h"
#include "pn_dcp.h"
#include "pn_lldp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

PN_INSTANCE_T* gpPnio = nullptr;
OXEL_BUFFER_T* gpBuf = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzFrameworkUp();
    gpPnio = fuzzStackNew(nullptr);
    if (oxel_ethGetNetBuf(&gpBuf) != OXEL_OK) {
        std::abort();
    }
    static const uint8_t alias[] = "port-001.switch1";
    (void)PN_dcpMatchOption(gpPnio, PN_DCP_OPT_ALIAS, alias, sizeof(alias) - 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    if (size < 1 || size - 1 + sizeof(MAC_ADDR_LLDP) > gpBuf->bufSize) {
        return 0;
    }
    // The frame ends where the input ends: bytes after dataLen are poisoned
    // nowhere, so they are filled with a pattern a parser must never need.
    memset(gpBuf->ptrData, 0xA5, gpBuf->bufSize);
    memcpy(gpBuf->ptrData, MAC_ADDR_LLDP, sizeof(MAC_ADDR_LLDP));
    memcpy(gpBuf->ptrData + sizeof(MAC_ADDR_LLDP), pData + 1, size - 1);
    gpBuf->dataLen = static_cast<uint16_t>(size - 1 + sizeof(MAC_ADDR_LLDP));
    gpBuf->netPort = 0;
    if ((pData[0] & 1) != 0) {
        oxel_queueFlagsSet(gpBuf, OXEL_QUEUE_FLG_VLAN);
    } else {
        oxel_queueFlagsClr(gpBuf, OXEL_QUEUE_FLG_VLAN);
    }
    (void)PN_lldpRecv(gpPnio, gpBuf);

    uint32_t idx = 0;
    const uint8_t* pPort = nullptr;
    const uint8_t* pChassis = nullptr;
    uint32_t lenPort = 0;
    uint32_t lenChassis = 0;
    if (PN_lldpGetPeer(gpPnio, 0, &idx, &pPort, &lenPort, &pChassis, &lenChassis, nullptr) == IOD_OK) {
        // Every length handed out lies within the record.
        volatile uint8_t sink = 0;
        for (uint32_t i = 0; i < lenPort; i++) {
            sink = sink + pPort[i];
        }
        for (uint32_t i = 0; i < lenChassis; i++) {
            sink = sink + pChassis[i];
        }
    }
    const char* pName = nullptr;
    uint32_t lenName = 0;
    if (PN_lldpGetNameOfStation(gpPnio, 0, &pName, &lenName) == IOD_OK && pName != nullptr) {
        if (strnlen(pName, lenName) != lenName) {
            std::abort();
        }
    }
    static const uint8_t alias[] = "port-001.switch1";
    (void)PN_dcpMatchOption(gpPnio, PN_DCP_OPT_ALIAS, alias, sizeof(alias) - 1);
    return 0;
}
