// Builds the answer to a diagnosis read straight from the diagnosis table. The entry point turns
// the record index into a view (depth, manufacturer range, maintenance filter) and runs one pass
// per USI range, all appending to one bounded writer, so the order of the passes is the order of
// the blocks. A pass marks what it has written in the table's own flgSeen fields and clears those
// marks when it starts; two passes must therefore not be interleaved.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <cstring>

#include "pn_ar.h"
#include "pn_diag.h"
#include "pn_pnio.h"
#include "pn_rec.h"
#include "pn_rec_diag.h"
#include "pn_util.h"

namespace {

// What an index of the family selects.
struct DiagView {
    PN_DIAG_FILTER_DEPTH_T depth;
    bool manu;              // the manufacturer range 0x0000-0x7FFF is included
    uint16_t maint;         // maintenance filter, 0 for none
};

// The high byte of the index gives the depth, the low byte the content. 0xC00B: slot depth,
// manufacturer range included, no maintenance filter. 0xE012: relation depth, no manufacturer
// range, maintenance required.
DiagView viewOf(uint16_t index)
{
    // Handled ahead of the split: the high byte 0xF8 has no case below and would end at subslot
    // depth.
    if (index == PN_DIAG_DIAGDATA_ALL_DEVICE) {
        return {PN_DIAG_FILTER_DEVICE, true, 0};
    }
    // The defaults are already the view of 0x800A, so neither 0x80xx nor 0x0A has a case.
    DiagView v{PN_DIAG_FILTER_SUBSLOT, false, 0};
    switch (index & 0xFF00) {
    case 0xC000:
        v.depth = PN_DIAG_FILTER_SLOT;
        break;
    case 0xE000:
        v.depth = PN_DIAG_FILTER_AR;
        break;
    case 0xF000:
        v.depth = PN_DIAG_FILTER_API;
        break;
    default:
        break;
    }
    switch (index & 0x00FF) {
    case 0x0B:
    case 0x0C:
        v.manu = true;
        break;
    case 0x10:
    case 0x12:
        v.maint = PN_DIAG_CHAN_PROP_MAINT_REQ;
        break;
    case 0x11:
    case 0x13:
        v.maint = PN_DIAG_CHAN_PROP_MAINT_DEM;
        break;
    default:
        break;
    }
    return v;
}

// A pending one-shot alarm (no specifier, no maintenance bits) shows in the
// manufacturer range; a removed diagnosis whose alarm is still pending
// (specifier disappears) is gone from every record already.
bool selected(const PN_DIAG_TYPE_T& e, uint16_t usiBeg, uint16_t stateMaint)
{
    // Disappearing is tested as a bit, so a specifier that combines it with another bit counts as
    // disappearing too.
    const uint16_t specifier = e.chanProp & PN_DIAG_CHAN_PROP_SPEC_MASK;
    const bool disappears = (specifier & PN_DIAG_CHAN_PROP_SPEC_DISAPPEARS) != 0;
    const uint16_t maint = e.chanProp & PN_DIAG_CHAN_PROP_MAINT_MASK;
    const bool shown =
        specifier == PN_DIAG_CHAN_PROP_SPEC_APPEARS || (!disappears && maint == 0 && usiBeg == 0 && stateMaint == 0);
    // The whole maintenance field must equal the filter; an entry with a further bit of the mask
    // set does not match.
    return shown && (stateMaint == 0 || maint == stateMaint);
}

// Both ends are included, so a range with equal ends selects one USI.
bool inRange(const PN_DIAG_TYPE_T& e, uint16_t usiBeg, uint16_t usiEnd)
{
    return e.usi >= usiBeg && e.usi <= usiEnd;
}

} // namespace

void PN_recDiagFlgSeenReset(PN_INSTANCE_T* pPnio)
{
    for (PN_DIAG_HANDLE_T h = PN_diagGetFirstEntry(pPnio); h != PN_DIAG_HANDLE_ERR;
         h = PN_diagGetNextEntry(pPnio, h)) {
        PN_diagGetDiagBufPtr(pPnio, h)->flgSeen = OXEL_FALSE;
    }
}

// API, slot and subslot depth compare every larger unit as well, since a slot number alone does
// not name one slot across APIs. A depth outside the enumeration passes nothing.
OXEL_BOOL_T PN_recDiagFilterDepth(PN_INSTANCE_T* pPnio, PN_DIAG_FILTER_DEPTH_T filterDepth,
                                  const PN_DIAG_TYPE_T* pDiag, const uint8_t* pArUuid, uint32_t api, uint16_t slot,
                                  uint16_t subslot)
{
    OXEL_HALT_IF_NULL(pDiag);
    bool pass = false;
    switch (filterDepth) {
    case PN_DIAG_FILTER_DEVICE:
        pass = true;
        break;
    case PN_DIAG_FILTER_AR: {
        // The owner is looked up by the entry's own address. A subslot without a relation, or a
        // read without a UUID, matches nothing.
        const AR_T* pAr = AR_getAR(pPnio, pDiag->api, pDiag->slot, pDiag->subSlot);
        pass = pAr != nullptr && pArUuid != nullptr && std::memcmp(pAr->arUUID, pArUuid, sizeof(pAr->arUUID)) == 0;
        break;
    }
    case PN_DIAG_FILTER_API:
        pass = pDiag->api == api;
        break;
    case PN_DIAG_FILTER_SLOT:
        pass = pDiag->api == api && pDiag->slot == slot;
        break;
    case PN_DIAG_FILTER_SUBSLOT:
        pass = pDiag->api == api && pDiag->slot == slot && pDiag->subSlot == subslot;
        break;
    }
    return pass ? OXEL_TRUE : OXEL_FALSE;
}

IOD_STATUS_T PN_recDiagDataAdd(PN_INSTANCE_T* pPnio, uint32_t* pBufLen, OXEL_WIRE_WRITER_T& w,
                               PN_DIAG_FILTER_DEPTH_T filterDepth, const uint8_t* pArUuid, uint16_t usiBeg,
                               uint16_t usiEnd, uint32_t api, uint16_t slot, uint16_t subslot, uint16_t stateMaint)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pBufLen);
    PN_recDiagFlgSeenReset(pPnio);
    // The writer may already hold the blocks of earlier ranges; the length reported is the
    // difference.
    const size_t start = w.pos();
    // Not yet written, of the range, selected and in the view.
    const auto due = [&](const PN_DIAG_TYPE_T& d, PN_DIAG_FILTER_DEPTH_T depth, uint32_t dApi, uint16_t dSlot,
                         uint16_t dSub) {
        // The relation lookup comes last, after the cheap tests have sorted out most of the work.
        return d.flgSeen != OXEL_TRUE && inRange(d, usiBeg, usiEnd) && selected(d, usiBeg, stateMaint) &&
               PN_recDiagFilterDepth(pPnio, depth, &d, pArUuid, dApi, dSlot, dSub) == OXEL_TRUE;
    };
    // The outer loop finds the first entry of a subslot still to be written, the inner one
    // collects the rest of that subslot. Entries A (slot 1), B (slot 2), C (slot 1), each on
    // subslot 1, give the blocks A+C and B; C is marked when the outer loop reaches it.
    for (PN_DIAG_HANDLE_T h = PN_diagGetFirstEntry(pPnio); h != PN_DIAG_HANDLE_ERR;
         h = PN_diagGetNextEntry(pPnio, h)) {
        PN_DIAG_TYPE_T& e = *PN_diagGetDiagBufPtr(pPnio, h);
        if (!due(e, filterDepth, api, slot, subslot)) {
            continue;
        }
        const size_t mark = PN_blockBegin(w, PN_REC_BLK_TYPE_DIAGNOSISDATA, 1, 1);
        w.be32(api);
        w.be16(e.slot);
        w.be16(e.subSlot);
        w.be16(PN_DIAG_CHAN_NUM_SUBMODULE);
        // The properties depend on the number of elements, known only after the inner loop, so
        // their place is kept and patched.
        const size_t posProp = w.pos();
        w.be16(0);
        w.be16(usiBeg);
        unsigned cnt = 0;
        // Starting at h itself gives each block at least one element; nothing before h can still
        // be due.
        for (PN_DIAG_HANDLE_T h2 = h; h2 != PN_DIAG_HANDLE_ERR; h2 = PN_diagGetNextEntry(pPnio, h2)) {
            PN_DIAG_TYPE_T& e2 = *PN_diagGetDiagBufPtr(pPnio, h2);
            if (!due(e2, PN_DIAG_FILTER_SUBSLOT, e.api, e.slot, e.subSlot)) {
                continue;
            }
            w.be16(e2.chanNum);
            w.be16(e2.chanProp);
            w.be16(e2.chanErrType);
            // An element has 6 bytes, one of the extended range 12.
            if (usiBeg == PN_DIAG_USI_CHAN_EXT) {
                w.be16(e2.extChanErrType);
                w.be32(e2.extChanAddValue);
            }
            e2.flgSeen = OXEL_TRUE;
            cnt++;
        }
        w.patchBe16(posProp, (cnt > 1) ? static_cast<uint16_t>(PN_DIAG_CHAN_PROP_SPEC_APPEARS | PN_DIAG_CHAN_PROP_ACC)
                                       : PN_DIAG_CHAN_PROP_SPEC_APPEARS);
        PN_blockEnd(w, mark);
    }
    *pBufLen = static_cast<uint32_t>(w.pos() - start);
    return w.ok() ? IOD_OK : IOD_OVERFLOW_ERR;
}

IOD_STATUS_T PN_recGenReadRespDiagMaintQualStatus(PN_INSTANCE_T* pPnio, const uint8_t* pArUuid, uint32_t api,
                                                  uint16_t slot, uint16_t subSlot, uint16_t index,
                                                  std::span<uint8_t> room, uint16_t* pRecLen,
                                                  ERROR_STATUS_T* pStatus)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pRecLen);
    OXEL_HALT_IF_NULL(pStatus);
    // The answer reflects the port as it is now.
    (void)PN_diagPdPortData(pPnio);
    const DiagView v = viewOf(index);
    struct Range {
        uint16_t beg;
        uint16_t end;
    };
    const Range ranges[] = {{PN_DIAG_USI_CHAN, PN_DIAG_USI_CHAN},
                            {PN_DIAG_USI_CHAN_EXT, PN_DIAG_USI_CHAN_EXT},
                            {PN_DIAG_USI_CHAN_QUAL, PN_DIAG_USI_CHAN_QUAL},
                            {0, PN_DIAG_USI_MANU_MAX}};
    // The answer room is the capacity: 64 KiB at most for a 16-bit length.
    OXEL_WIRE_WRITER_T w(room.first((room.size() > 0xFFFF) ? 0xFFFF : room.size()));
    for (const Range& r : ranges) {
        // A range that begins at 0 is the manufacturer's; selected() relies on the same
        // convention.
        if (r.beg == 0 && !v.manu) {
            continue;
        }
        // Not used further: the shared writer's position gives the length of the whole record.
        uint32_t len = 0;
        if (PN_recDiagDataAdd(pPnio, &len, w, v.depth, pArUuid, r.beg, r.end, api, slot, subSlot, v.maint) !=
            IOD_OK) {
            PN_recStatusSet(pStatus, ERR_CODE_IOD_READ_RES, PN_REC_ERR1_RANGE, 0);
            return IOD_ERROR_SET;
        }
    }
    *pRecLen = static_cast<uint16_t>(w.pos());
    // A view that selects nothing is a valid answer of length 0.
    return IOD_OK;
}
