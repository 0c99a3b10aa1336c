// Frame firewall: keeps ARP requests for other hosts and UDP/TCP frames to
// ports without an open channel out of the framework's receive path. Runs as
// high-priority Ethernet handlers on the receive thread.
#pragma once

#include "oxel_types.h"

struct OXEL_BUFFER_T;

// Wire layouts read by the handlers (big-endian fields, offsets from the
// start of each header).
struct OXEL_FW_ARP_T {
    uint8_t typeHw_be16[2];
    uint8_t typeProto_be16[2];
    uint8_t sizeHw;
    uint8_t sizeProto;
    uint8_t idOpcode_be16[2];
    uint8_t addrMacSender[6];
    uint8_t addrIpSender[4];
    uint8_t addrMacTarget[6];
    uint8_t addrIpTarget[4];
};
static_assert(sizeof(OXEL_FW_ARP_T) == 28);

struct OXEL_FW_IPV4_T {
    uint8_t verLen;
    uint8_t diffSrvFld;
    uint8_t lenTot_be16[2];
    uint8_t id_be16[2];
    uint8_t flagsOfs_be16[2];
    uint8_t ttl;
    uint8_t proto;
    uint8_t crcHdr_be16[2];
    uint8_t ipSrc_be32[4];
    uint8_t ipDst_be32[4];
};
static_assert(sizeof(OXEL_FW_IPV4_T) == 20);

struct OXEL_FW_UDP_T {
    uint8_t portSrc_be16[2];
    uint8_t portDst_be16[2];
    uint8_t len_be16[2];
    uint8_t crc_be16[2];
};
static_assert(sizeof(OXEL_FW_UDP_T) == 8);

struct OXEL_FW_TCP_T {
    uint8_t portSrc_be16[2];
    uint8_t portDst_be16[2];
    uint8_t numSeq_be32[4];
    uint8_t numAck_be32[4];
    uint8_t lenFlgs_be16[2];
    uint8_t sizeWin_be16[2];
    uint8_t crc_be16[2];
    uint8_t ptrUrg_be16[2];
};
static_assert(sizeof(OXEL_FW_TCP_T) == 20);

constexpr uint16_t OXEL_FW_ARP_TYPE_HW_ETH = 0x0001;
constexpr uint16_t OXEL_FW_ARP_TYPE_PROTO_IPV4 = 0x0800;
constexpr uint16_t OXEL_FW_ARP_ID_OPCODE_REQ = 0x0001;
constexpr uint8_t OXEL_FW_IPV4_TYPE_ICMP = 0x01;
constexpr uint8_t OXEL_FW_IPV4_TYPE_TCP = 0x06;
constexpr uint8_t OXEL_FW_IPV4_TYPE_UDP = 0x11;

OXEL_STATUS_T oxel_fwInit(void);
// OXEL_OK: drop (handled); OXEL_ERR_MISMATCH: pass on.
OXEL_STATUS_T oxel_fwArp(OXEL_BUFFER_T** ppBuf);
OXEL_STATUS_T oxel_fwIpv4(OXEL_BUFFER_T** ppBuf);
OXEL_STATUS_T oxel_fwIpSetCb(uint32_t addrIp, uint32_t addrNm, uint32_t addrGw, OXEL_BOOL_T flgTemp);
