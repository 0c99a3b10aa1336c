// Builds I&M blocks from configuration variables and stores written ones back into them. The
// variables are the only storage here: PD_getIMDescr reads them afresh for each block,
// PD_setIMDescr checks a received block before it changes them and then requests a save, and
// PN_pdClearIM resets them to their fill patterns. I&M0 can only be read; I&M1 to I&M4 can also be
// written. Store and clear end in PN_pdevImDump, which reads the variables back and so logs what
// was really stored.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_cfg.h"
#include "pn_im.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"
#include "pn_util.h"

#include <cstring>

namespace {

constexpr uint8_t IM_BLOCK_VER_HIGH = 1;
constexpr uint8_t IM_BLOCK_VER_LOW = 0;
constexpr uint8_t IM0_VERSION_MAJOR = 1;
constexpr uint8_t IM0_VERSION_MINOR = 1;

// Bit n stands for I&M n, so I&M3 is 1 << 3 = 8, and the four together give 2 + 4 + 8 + 16 = 30 =
// 0x1E.
constexpr unsigned IM_DUMP_IM1 = 2;
constexpr unsigned IM_DUMP_IM2 = 4;
constexpr unsigned IM_DUMP_IM3 = 8;
constexpr unsigned IM_DUMP_IM4 = 16;
constexpr unsigned IM_DUMP_IM1_4 = 0x1E;

constexpr uint8_t BLANK = ' ';

// Copies a text variable into a fixed field; a shorter value is padded,
// so no byte of an earlier block stays behind.
void fieldFromVar(uint32_t varId, uint8_t* pField, uint32_t size, uint8_t pad)
{
    // The getter must return at most size, since size - len is unsigned and would wrap. A 5-byte
    // order ID in its 20-byte field gets 15 blanks behind it.
    const uint32_t len = PN_oxelCmVarGetBytes(varId, pField, size);
    memset(pField + len, pad, size - len);
}

void headerWrite(BLOCK_HEADER_T* pHdr, uint16_t type, uint16_t size)
{
    // The size passed in is the whole block including its header, not the BlockLength: I&M0 passes
    // 60 for a BlockLength of 56.
    PN_recHeaderPrepare(pHdr, type, IM_BLOCK_VER_HIGH, IM_BLOCK_VER_LOW);
    PN_recHeaderLength(pHdr, size);
}

void im0Build(const PN_INSTANCE_T* pPnio, IM0_DATA_T* pIm)
{
    headerWrite(&pIm->blockHeader, PN_BLOCK_TYPE_IM0, sizeof(IM0_DATA_T));
    OXEL_set_be16_ua(pIm->vendorId_be16, PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_VENDOR_ID));
    fieldFromVar(PN_OXEL_CM_VAR_IM0ORDERID, pIm->orderID, sizeof(pIm->orderID), BLANK);
    fieldFromVar(PN_OXEL_CM_VAR_IM0SERIALNR, pIm->imSerialNumber, sizeof(pIm->imSerialNumber), BLANK);
    OXEL_set_be16_ua(pIm->imHardwareRevision_be16, PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_IM0HWREV));
    pIm->imRevisionPrefix = PN_oxelCmVarGetU8(PN_OXEL_CM_VAR_IM0SWREVPREF);
    pIm->imSWRevisionFunctionalEnhancement = PN_oxelCmVarGetU8(PN_OXEL_CM_VAR_IM0SWREVENH);
    pIm->imSWRevisionBugFix = PN_oxelCmVarGetU8(PN_OXEL_CM_VAR_IM0SWREVBUGFIX);
    pIm->imSWRevisionInternalChange = PN_oxelCmVarGetU8(PN_OXEL_CM_VAR_IM0SWREVINTCHG);
    OXEL_set_be16_ua(pIm->imRevisionCounter_be16, PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_IM0SWREVCNT));
    OXEL_set_be16_ua(pIm->imProfileID_be16, PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_IM0PROFILEID));
    OXEL_set_be16_ua(pIm->imProfileSpecificType_be16, PN_oxelCmVarGetU16(PN_OXEL_CM_VAR_IM0PROFILETYPE));
    pIm->imVersionMajor = IM0_VERSION_MAJOR;
    pIm->imVersionMinor = IM0_VERSION_MINOR;
    // Announces I&M1 to I&M4 from the support flag alone, even when flgIm14Cb keeps PD_getIMDescr
    // from building those blocks.
    const uint16_t supported = (pPnio->pCfg->flgIm14Support == OXEL_TRUE) ? PN_IM0_SUPPORTED_IM1_4 : 0;
    OXEL_set_be16_ua(pIm->imSupported, supported);
}

bool im14Served(const PN_INSTANCE_T* pPnio)
{
    // Both conditions count: with flgIm14Cb set the blocks are supported but not filled in from
    // the variables here.
    return pPnio->pCfg->flgIm14Support == OXEL_TRUE && pPnio->pCfg->flgIm14Cb != OXEL_TRUE;
}

// Block size of each I&M number, 0 for none.
uint32_t imBlockSize(uint16_t imNr)
{
    // A size of 0 doubles as the "no such block" answer that PD_setIMDescr tests for. I&M2 is the
    // short one with 22 bytes, the others have 60.
    switch (imNr) {
    case 0:
        return sizeof(IM0_DATA_T);
    case 1:
        return sizeof(IM1_DATA_T);
    case 2:
        return sizeof(IM2_DATA_T);
    case 3:
        return sizeof(IM3_DATA_T);
    case 4:
        return sizeof(IM4_DATA_T);
    default:
        return 0;
    }
}

} // namespace

IOD_STATUS_T PD_getIMDescr(PN_INSTANCE_T* pPnio, uint16_t imNr, void* pBlock)
{
    uint8_t* p = static_cast<uint8_t*>(pBlock);
    switch (imNr) {
    case 0:
        // With flgIm0Cb set the buffer stays untouched and the result is still IOD_OK, so the
        // status doesn't tell a caller whether a block was written.
        if (pPnio->pCfg->flgIm0Cb != OXEL_TRUE) {
            im0Build(pPnio, reinterpret_cast<IM0_DATA_T*>(p));
        }
        return IOD_OK;
    case 1:
    case 2:
    case 3:
    case 4:
        break;
    default:
        oxel_logInfo("I&M index wrong");
        return IOD_INDEX_NOT_FOUND;
    }
    // Tested after the index, so that number 5 gives IOD_INDEX_NOT_FOUND whatever the
    // configuration. A block not served here leaves the buffer as it was, again with IOD_OK.
    if (!im14Served(pPnio)) {
        return IOD_OK;
    }
    BLOCK_HEADER_T* pHdr = reinterpret_cast<BLOCK_HEADER_T*>(p);
    // The block types follow the I&M numbers without a gap: number 3 gives 0x0020 + 3 = 0x0023.
    headerWrite(pHdr, static_cast<uint16_t>(PN_BLOCK_TYPE_IM0 + imNr), static_cast<uint16_t>(imBlockSize(imNr)));
    if (imNr == 1) {
        IM1_DATA_T* pIm = reinterpret_cast<IM1_DATA_T*>(p);
        fieldFromVar(PN_OXEL_CM_VAR_IM1TAGFUNC, pIm->IM_TagFunction, sizeof(pIm->IM_TagFunction), BLANK);
        fieldFromVar(PN_OXEL_CM_VAR_IM1TAGLOC, pIm->IM_TagLocation, sizeof(pIm->IM_TagLocation), BLANK);
        PN_pdevImDump(pPnio, IM_DUMP_IM1);
    } else if (imNr == 2) {
        IM2_DATA_T* pIm = reinterpret_cast<IM2_DATA_T*>(p);
        fieldFromVar(PN_OXEL_CM_VAR_IM2DATA, pIm->IM_Date, sizeof(pIm->IM_Date), BLANK);
        PN_pdevImDump(pPnio, IM_DUMP_IM2);
    } else if (imNr == 3) {
        IM3_DATA_T* pIm = reinterpret_cast<IM3_DATA_T*>(p);
        fieldFromVar(PN_OXEL_CM_VAR_IM3DESC, pIm->IM_Descriptor, sizeof(pIm->IM_Descriptor), BLANK);
        PN_pdevImDump(pPnio, IM_DUMP_IM3);
    } else {
        IM4_DATA_T* pIm = reinterpret_cast<IM4_DATA_T*>(p);
        // Padded with 0 instead of blanks, because the signature isn't text; PN_pdClearIM uses the
        // same pattern.
        fieldFromVar(PN_OXEL_CM_VAR_IM4SIG, pIm->IM_Signature, sizeof(pIm->IM_Signature), 0);
        PN_pdevImDump(pPnio, IM_DUMP_IM4);
    }
    return IOD_OK;
}

IOD_STATUS_T PD_setIMDescr(PN_INSTANCE_T* pPnio, uint16_t imNr, const void* pBlock, uint32_t lenBlock)
{
    // Number 0 is mapped to size 0 on purpose: I&M0 is read-only and gets the same index error as
    // an unknown number.
    const uint32_t size = (imNr >= 1) ? imBlockSize(imNr) : 0;
    if (size == 0) {
        oxel_logInfo("I&M index wrong");
        return IOD_INDEX_NOT_FOUND;
    }
    // Must come before the casts below, which read the full layout. A longer block passes, and the
    // bytes beyond the layout are ignored.
    if (pBlock == nullptr || lenBlock < size) {
        oxel_logErr("I&M%u block too short: %u bytes", static_cast<unsigned>(imNr), static_cast<unsigned>(lenBlock));
        return IOD_BLOCKLEN_ERR;
    }
    const uint8_t* p = static_cast<const uint8_t*>(pBlock);
    unsigned mask = 0;
    if (imNr == 1) {
        const IM1_DATA_T* pIm = reinterpret_cast<const IM1_DATA_T*>(p);
        if (PN_utilIsVisibleString(pIm->IM_TagFunction, sizeof(pIm->IM_TagFunction)) != OXEL_TRUE) {
            oxel_logErr("IM_Tag_Function isn't compatible to data type VisibleString");
            return IOD_WRONG_TYPE_ERR;
        }
        // Both tags are checked before either is stored, so a bad location doesn't leave a new
        // function tag beside the old location.
        if (PN_utilIsVisibleString(pIm->IM_TagLocation, sizeof(pIm->IM_TagLocation)) != OXEL_TRUE) {
            oxel_logErr("IM_Tag_Location isn't compatible to data type VisibleString");
            return IOD_WRONG_TYPE_ERR;
        }
        PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_IM1TAGFUNC, pIm->IM_TagFunction, sizeof(pIm->IM_TagFunction));
        PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_IM1TAGLOC, pIm->IM_TagLocation, sizeof(pIm->IM_TagLocation));
        mask = IM_DUMP_IM1;
    } else if (imNr == 2) {
        const IM2_DATA_T* pIm = reinterpret_cast<const IM2_DATA_T*>(p);
        // The date has a stricter test than the other texts: it must have the form of a date, not
        // just visible characters.
        if (PN_utilIsIm2DateTime(pIm->IM_Date, sizeof(pIm->IM_Date)) != OXEL_TRUE) {
            oxel_logErr("IM_Date isn't compatible to data type VisibleString/DateTime");
            return IOD_WRONG_TYPE_ERR;
        }
        PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_IM2DATA, pIm->IM_Date, sizeof(pIm->IM_Date));
        mask = IM_DUMP_IM2;
    } else if (imNr == 3) {
        const IM3_DATA_T* pIm = reinterpret_cast<const IM3_DATA_T*>(p);
        if (PN_utilIsVisibleString(pIm->IM_Descriptor, sizeof(pIm->IM_Descriptor)) != OXEL_TRUE) {
            oxel_logErr("IM_Descriptor isn't compatible to data type VisibleString");
            return IOD_WRONG_TYPE_ERR;
        }
        PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_IM3DESC, pIm->IM_Descriptor, sizeof(pIm->IM_Descriptor));
        mask = IM_DUMP_IM3;
    } else {
        // The signature may hold any byte values, so there is no content check, and all 54 bytes
        // are stored as received.
        const IM4_DATA_T* pIm = reinterpret_cast<const IM4_DATA_T*>(p);
        PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_IM4SIG, pIm->IM_Signature, sizeof(pIm->IM_Signature));
        mask = IM_DUMP_IM4;
    }
    // Has to follow the stores, since the dump takes its text from the variables and not from the
    // block.
    PN_pdevImDump(pPnio, mask);
    // The save writes only when a variable really changed.
    (void)oxel_cmSave();
    return IOD_OK;
}

void PN_pdClearIM(PN_INSTANCE_T* pPnio)
{
    oxel_logInfo("clearing I&M 1-4 data");
    // Each pattern matches the padding that PD_getIMDescr uses for the same field, so a cleared
    // field reads as all blanks, or all zeros for the signature. A new I&M variable needs a row
    // here to take part in the reset.
    const struct {
        uint32_t varId;
        uint8_t pattern;
    } vars[] = {{PN_OXEL_CM_VAR_IM1TAGFUNC, BLANK},
                {PN_OXEL_CM_VAR_IM1TAGLOC, BLANK},
                {PN_OXEL_CM_VAR_IM2DATA, BLANK},
                {PN_OXEL_CM_VAR_IM3DESC, BLANK},
                {PN_OXEL_CM_VAR_IM4SIG, 0}};
    for (const auto& v : vars) {
        PN_oxelCmVarClear(v.varId, v.pattern);
    }
    PN_pdevImDump(pPnio, IM_DUMP_IM1_4);
}

void PN_pdevImDump(PN_INSTANCE_T*, unsigned mask)
{
    // Leaves before any variable is read, so the dump costs next to nothing when debug logging is
    // off.
    if ((oxel_logLevel.load(std::memory_order_relaxed) & OXEL_DBG_DBG) == 0) {
        return;
    }
    // Shared by all the texts in turn. It is never terminated, so every print must bound the text
    // with the length just returned, through the precision of %.*s.
    char buf[PN_OXEL_CM_IM3_DESC_LEN];
    uint32_t len = 0;
    if ((mask & IM_DUMP_IM1) != 0) {
        len = PN_oxelCmVarGetBytes(PN_OXEL_CM_VAR_IM1TAGFUNC, buf, sizeof(buf));
        oxel_logDbg("I&M1: func: '%.*s'", static_cast<int>(len), buf);
        len = PN_oxelCmVarGetBytes(PN_OXEL_CM_VAR_IM1TAGLOC, buf, sizeof(buf));
        oxel_logDbg("I&M1: loc: '%.*s'", static_cast<int>(len), buf);
    }
    if ((mask & IM_DUMP_IM2) != 0) {
        len = PN_oxelCmVarGetBytes(PN_OXEL_CM_VAR_IM2DATA, buf, sizeof(buf));
        oxel_logDbg("I&M2: date: '%.*s'", static_cast<int>(len), buf);
    }
    if ((mask & IM_DUMP_IM3) != 0) {
        len = PN_oxelCmVarGetBytes(PN_OXEL_CM_VAR_IM3DESC, buf, sizeof(buf));
        oxel_logDbg("I&M3: desc: '%.*s'", static_cast<int>(len), buf);
    }
    if ((mask & IM_DUMP_IM4) != 0) {
        // Only a placeholder is logged, as the signature's bytes needn't be printable.
        oxel_logDbg("I&M4: sig: <manufacturer specific>");
    }
}
