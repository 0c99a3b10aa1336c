// DCP, station name and vendor name: stand-in until the module is built; its start-up and loop
// steps do nothing and succeed, so the stack's start-up order runs through.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

// Who caused the next IP change: only the stack's own changes are saved by it.
constexpr unsigned PN_DCP_IP_SRC_EXT = 0;
constexpr unsigned PN_DCP_IP_SRC_INT = 1;

struct PN_INSTANCE_DCP_T {
    unsigned idIpSrc;
};

// Reception of the Identify multicast address. Not bound to DCP's own
// start-up: the stack's IP configuration calls it before DCP is initialised.
IOD_STATUS_T PN_dcpEthUp(void);
IOD_STATUS_T PN_dcpEthDown(void);

IOD_STATUS_T PN_dcpInit(PN_INSTANCE_T* pPnio);
IOD_STATUS_T PN_devSetVendorName(PN_INSTANCE_T* pPnio, const char* pName, unsigned len);
IOD_STATUS_T PN_dcpRecv(PN_INSTANCE_T* pPnio, const uint8_t* pMacSrc, const uint8_t* pMacDst, const uint8_t* pData,
                        uint32_t lenData);
