// RPC endpoint mapper. Until its lookup service is built, this holds the
// annotation text that describes the device (also used by LLDP).
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

struct PN_INSTANCE_RPC_EPM_T {
    uint32_t reserved;
};

// Annotation fields and forms.
constexpr unsigned PN_RPC_LEN_ANNO = 64;        // endpoint-mapper form, NUL-terminated
constexpr unsigned PN_RPC_LEN_ANNO_LLDP = 80;   // LLDP form, no NUL
constexpr unsigned PN_RPC_LEN_DEVTYPE = 25;
constexpr unsigned PN_RPC_LEN_ORDERID = 20;
constexpr unsigned PN_RPC_LEN_SERIALNR = 16;
constexpr unsigned PN_RPC_LEN_HWREV = 5;
constexpr unsigned PN_RPC_LEN_SWREV_PREFIX = 1;
constexpr unsigned PN_RPC_LEN_SWREV_ENH = 3;
constexpr unsigned PN_RPC_LEN_SWREV_BUGFIX = 3;
constexpr unsigned PN_RPC_LEN_SWREV_INTCHG = 3;
constexpr char PN_RPC_SWREV_OFFICIAL = 'V';

// Writes the annotation into pAnno (PN_RPC_LEN_ANNO bytes, or
// PN_RPC_LEN_ANNO_LLDP with flgLldp) and its length into *pLen when given.
void PN_rpcEpmAnno(uint8_t* pAnno, unsigned* pLen, OXEL_BOOL_T flgLldp);
