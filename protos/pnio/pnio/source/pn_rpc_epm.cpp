#define OXEL_ID OXEL_ID_APPL
#include "pn_includes.h"

#include <cstdio>
#include <cstring>

#include "pn_oxel_cm.h"
#include "pn_rpc_epm.h"

namespace {

// A text variable, cut to width or filled with blanks; it ends at its first NUL.
unsigned annoText(uint8_t* pDst, uint32_t varId, unsigned width)
{
    uint8_t text[PN_OXEL_CM_VENDOR_LEN] = {};
    uint32_t len = PN_oxelCmVarGetBytes(varId, text, sizeof(text));
    const void* pNul = std::memchr(text, 0, len);
    if (pNul != nullptr) {
        len = static_cast<uint32_t>(static_cast<const uint8_t*>(pNul) - text);
    }
    if (len > width) {
        len = width;
    }
    std::memcpy(pDst, text, len);
    std::memset(pDst + len, ' ', width - len);
    return width;
}

// An unsigned number, decimal, right-aligned in blanks.
unsigned annoNum(uint8_t* pDst, unsigned val, unsigned width)
{
    char num[12];
    int n = std::snprintf(num, sizeof(num), "%*u", static_cast<int>(width), val);
    OXEL_ASSERT(n == static_cast<int>(width));
    std::memcpy(pDst, num, width);
    return width;
}

unsigned annoBlank(uint8_t* pDst)
{
    *pDst = ' ';
    return 1;
}

}  // namespace

void PN_rpcEpmAnno(uint8_t* pAnno, unsigned* pLen, OXEL_BOOL_T flgLldp)
{
    unsigned pos = 0;
    pos += annoText(pAnno + pos, PN_OXEL_CM_VAR_VENDOR, PN_RPC_LEN_DEVTYPE);
    pos += annoBlank(pAnno + pos);
    pos += annoText(pAnno + pos, PN_OXEL_CM_VAR_IM0ORDERID, PN_RPC_LEN_ORDERID);
    pos += annoBlank(pAnno + pos);
    if (flgLldp == OXEL_TRUE) {
        pos += annoText(pAnno + pos, PN_OXEL_CM_VAR_IM0SERIALNR, PN_RPC_LEN_SERIALNR);
        pos += annoBlank(pAnno + pos);
    }
    pos += annoNum(pAnno + pos, PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_IM0HWREV), PN_RPC_LEN_HWREV);
    pos += annoBlank(pAnno + pos);
    pos += annoText(pAnno + pos, PN_OXEL_CM_VAR_IM0SWREVPREF, PN_RPC_LEN_SWREV_PREFIX);
    pos += annoNum(pAnno + pos, PN_oxelCmVarGetU8(PN_OXEL_CM_VAR_IM0SWREVENH), PN_RPC_LEN_SWREV_ENH);
    pos += annoNum(pAnno + pos, PN_oxelCmVarGetU8(PN_OXEL_CM_VAR_IM0SWREVBUGFIX), PN_RPC_LEN_SWREV_BUGFIX);
    pos += annoNum(pAnno + pos, PN_oxelCmVarGetU8(PN_OXEL_CM_VAR_IM0SWREVINTCHG), PN_RPC_LEN_SWREV_INTCHG);
    if (flgLldp == OXEL_TRUE) {
        OXEL_ASSERT(PN_RPC_LEN_ANNO_LLDP == pos);
    } else {
        pAnno[pos++] = 0;
        OXEL_ASSERT(PN_RPC_LEN_ANNO == pos);
    }
    if (pLen != nullptr) {
        *pLen = pos;
    }
}
