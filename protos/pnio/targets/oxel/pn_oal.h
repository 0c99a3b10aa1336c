// Binding of the stack to the framework: Ethernet and UDP, MAC address,
// status translation, halt.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

IOD_STATUS_T OAL_init(void);
void OAL_shutdown(void);
[[noreturn]] void OAL_halt(void);
IOD_STATUS_T OAL_getMacAddr(uint32_t portIdx, uint8_t* pAddrMac);

// Framework status to stack status: every error is IOD_GEN_ERR.
constexpr IOD_STATUS_T PN_statusOxelToIod(OXEL_STATUS_T status)
{
    return OXEL_RES_ERR(status) ? IOD_GEN_ERR : IOD_OK;
}

// A broken invariant of our own code halts the device.
#define OAL_ASSERT(x)                                                                                  \
    do {                                                                                               \
        if (!(x)) {                                                                                    \
            oxel_logErr("Assert: %s", #x);                                                             \
            OAL_halt();                                                                                \
        }                                                                                              \
    } while (0)
