// LLDP: stand-in until the module is built; its start-up and loop
// steps do nothing and succeed, so the stack's start-up order runs through.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;
struct OXEL_CM_VAR_T;

struct PN_INSTANCE_LLDP_T {
    // The management address given before LLDP was initialised: LLDP's
    // start-up builds its frame from it.
    uint32_t addrMgmt;
    OXEL_BOOL_T flgMgmtAddr;
};

// Management address (host order), taken before and after LLDP's start-up.
void PN_lldpMgmtAddr(PN_INSTANCE_T* pPnio, const uint32_t* pIPAddr);
// Reception of the LLDP multicast address on the host port.
IOD_STATUS_T PN_lldpEthUp(void);
IOD_STATUS_T PN_lldpEthDown(void);
// Port and system description of the LLDP frame: not kept until LLDP is built.
IOD_STATUS_T PN_lldpSetPortDesc(PN_INSTANCE_T* pPnio, const char* pStr, unsigned len);
IOD_STATUS_T PN_lldpSetSystemDesc(PN_INSTANCE_T* pPnio, const char* pStr, unsigned len);

IOD_STATUS_T PN_lldpInit(PN_INSTANCE_T* pPnio);
void PN_lldpSendIdentityAll(PN_INSTANCE_T* pPnio);
void PN_lldpShutdown(PN_INSTANCE_T* pPnio);
OXEL_STATUS_T PN_lldpVarChanged(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar);
struct OXEL_BUFFER_T;
IOD_STATUS_T PN_lldpRecv(PN_INSTANCE_T* pPnio, OXEL_BUFFER_T* pBuf);
// The neighbour of a port: IOD_OK or IOD_NOT_FOUND; every output may be absent.
IOD_STATUS_T PN_lldpGetPeer(PN_INSTANCE_T* pPnio, uint32_t portIdx, uint32_t* pPeerIdx, const uint8_t** ppPortId,
                            uint32_t* pPortIdLen, const uint8_t** ppChassisId, uint32_t* pChassisIdLen,
                            const uint8_t** ppMac);
