// Checks, records and answers the module configuration a controller expects.
// PD_processExpSubModBlock walks the received block up to three times with one EXP_WALK_T: the
// first pass tests the fields, the second records the entries under pExpectedARs and tells the
// application, the third compares them with what is plugged and sets the slot and subslot states.
// PD_createModDiffBlock reads those states together with the tables, locks and diagnoses, so it
// relies on the third pass; PD_createExpIdentDataBlock writes out the recorded tables. Relations
// are matched by UUID, and a table entry counts only while its used flag is set.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <cstring>

#include "oxel_wire.h"
#include "pn_ar.h"
#include "pn_diag.h"
#include "pn_exp.h"
#include "pn_io.h"
#include "pn_pnio.h"
#include "pn_util.h"

namespace {

// ErrorCode2 of a faulty ExpectedSubmoduleBlockReq: the field numbers of the block.
enum EXP_FIELD_T : uint8_t {
    // Zero doubles as the mark for no fault: the loops go on, and the next pass starts, only while
    // code2 holds it.
    EXP_FIELD_NONE = 0,
    EXP_FIELD_BLOCK_LENGTH = 1,
    EXP_FIELD_VERSION_HIGH = 2,
    EXP_FIELD_VERSION_LOW = 3,
    EXP_FIELD_NUMBER_OF_APIS = 4,
    EXP_FIELD_API = 5,
    EXP_FIELD_SLOT = 6,
    EXP_FIELD_MODULE_IDENT = 7,
    EXP_FIELD_MODULE_PROPERTIES = 8,
    EXP_FIELD_NUMBER_OF_SUBMODULES = 9,
    EXP_FIELD_SUBSLOT = 10,
    EXP_FIELD_SUBMODULE_PROPERTIES = 12,
    EXP_FIELD_DATA_LENGTH = 14,
    EXP_FIELD_LENGTH_IOPS = 15,
    EXP_FIELD_LENGTH_IOCS = 16,
};

constexpr uint8_t ERR_CODE_IOD_CONNECT_RES = 0xDB;
constexpr uint8_t ERR_DECODE_PNIO = 0x81;
constexpr uint8_t ERR_CODE1_FAU_EXP_SUBMOD_BLOCK_REQ = 3;
constexpr uint8_t ERR_CODE1_CMRPC = 0x40;
constexpr uint8_t ERR_CODE2_AR_NOT_EXPECTED = 5;
constexpr uint8_t ERR_CODE2_OUT_OF_RESOURCES = 7;

constexpr uint16_t EXP_SUB_PROP_TYPE_MASK = 0x0003;
constexpr uint16_t EXP_SUB_PROP_TYPE_IO = 0x0003;
constexpr uint16_t EXP_SUB_PROP_SHARED_INPUT = 0x0004;
constexpr uint16_t EXP_DATA_DESC_INPUT = 1;
constexpr uint16_t EXP_DATA_DESC_OUTPUT = 2;
// Compared with >=, so 1439 is the largest data length that passes.
constexpr uint16_t EXP_DATA_LENGTH_MAX = 1440;
constexpr uint16_t EXP_SLOT_NUMBER_MAX = 0x8000;     // first slot number a controller may not expect
constexpr uint16_t EXP_SUBSLOT_API0_ONLY = 0x8000;   // interface and port subslots exist in API 0 only

// SubmoduleState, format 1.
constexpr uint16_t MODDIFF_SUB_FORMAT = 0x8000;
// The state sits above the lock and diagnosis bits, which can therefore be ORed in without
// touching it.
constexpr unsigned MODDIFF_SUB_IDENT_SHIFT = 11;
// ARInfo starts at bit 7: 2 << 7 is 0x0100, and 3 << 7 together with an AddInfo of 1 is 0x0181.
constexpr uint16_t MODDIFF_SUB_AR_LOCKED = 0x0100;          // ARInfo 2: the relation is locked by another
constexpr uint16_t MODDIFF_SUB_SUBSLOT_LOCKED = 0x0181;     // ARInfo 3 with AddInfo 1: takeover not allowed
constexpr uint16_t MODDIFF_SUB_DIAG_BITS = 0x0070;
constexpr uint16_t MODDIFF_MODULE_STATE_PROPER = SLOT_PROPER_MODULE;
constexpr uint16_t MODDIFF_MODULE_STATE_WRONG = SLOT_WRONG_MODULE;
constexpr uint16_t MODDIFF_MODULE_STATE_SUBSTITUTE = SLOT_SUBSTITUTE;

// One module entry, one submodule entry and one data description, host order.
struct EXP_MOD_ENTRY_T {
    uint32_t api;
    uint16_t slot;
    uint32_t modIdent;
    uint16_t modProps;
    uint16_t cntSubmod;
};
struct EXP_SUB_ENTRY_T {
    uint16_t subslot;
    uint32_t subIdent;
    uint16_t subProps;
};
struct EXP_DESC_ENTRY_T {
    uint16_t desc;
    uint16_t len;
    uint8_t lenIocs;
    uint8_t lenIops;
};

// Tells a pass which arguments it may use: a module entry comes with pSub and pDesc NULL, a
// submodule entry with pDesc NULL, a data description with both set.
enum EXP_SEL_T : uint32_t { EXP_SEL_MODULE = 1, EXP_SEL_SUBMODULE = 2, EXP_SEL_DATA_DESC = 3 };

// What a pass keeps between the entries of one walk.
struct EXP_WALK_T {
    PN_INSTANCE_T* pPnio;
    AR_T* pAR;
    uint8_t code2;                // the first failing field; later ones are not kept
    const SUBMOD_T* pSubPlugged;  // verify: the current subslot's submodule
    bool moduleMatched;           // state: the current module entry's slot holds the expected module
    PN_EXP_SUBSLOT_T* pExpSub;    // config: the entry the current submodule entry added, or NULL
};

using EXP_PASS_FUNC_T = IOD_STATUS_T (*)(EXP_WALK_T& walk, EXP_SEL_T sel, const EXP_MOD_ENTRY_T& mod,
                                         const EXP_SUB_ENTRY_T* pSub, const EXP_DESC_ENTRY_T* pDesc);

// The order of the checks decides which field the controller is told about: a block with a wrong
// version and a BlockLength of 0 is answered with the version field, because that is tested first.
void setCode2(EXP_WALK_T& walk, uint8_t code2)
{
    if (walk.code2 == EXP_FIELD_NONE) {
        walk.code2 = code2;
    }
}

bool uuidEq(const uint8_t* p1, const uint8_t* p2)
{
    return memcmp(p1, p2, 16) == 0;
}

EXP_AR_T* expArs(PN_INSTANCE_T* pPnio)
{
    return pPnio->pdev.pExpectedARs;
}

IOD_STATUS_T raiseExpSubmod(PN_INSTANCE_T* pPnio, AR_T* pAR, const EXP_MOD_ENTRY_T& mod, uint16_t subslot,
                            uint32_t subIdent, IND_EXPMOD_T ind)
{
    // Loaded once into a local, so the test and the call use the same pointer even if the callback
    // is changed in between. Without a callback the entry counts as accepted at once.
    const PNA_CALLBACK_FUNC cb = pPnio->pdev.PNA_callback.load();
    if (cb == nullptr) {
        return IOD_OK;
    }
    IOD_CALLBACK_T data;
    // Clears the elements and bytes that the assignments below do not reach.
    memset(&data, 0, sizeof(data));
    data.data[0].pAR = pAR;
    data.data[1].u32 = mod.api;
    data.data[2].u16 = mod.slot;
    data.data[3].u16 = subslot;
    data.data[4].u32 = mod.modIdent;
    data.data[5].u32 = subIdent;
    data.data[6].expMod = ind;
    return cb(pPnio, IOD_CB_EXP_SUBMOD, &data);
}

// ---------------------------------------------------------------------------
// The three passes over an ExpectedSubmoduleBlockReq

IOD_STATUS_T PD_processExpSubModBlock_verify(EXP_WALK_T& walk, EXP_SEL_T sel, const EXP_MOD_ENTRY_T& mod,
                                             const EXP_SUB_ENTRY_T* pSub, const EXP_DESC_ENTRY_T* pDesc)
{
    // Writes to nothing but the walk, so a fault found in this pass leaves tables, owners and
    // states as they were. Within one entry the chain ends at the first failing field.
    PN_INSTANCE_T* pPnio = walk.pPnio;
    switch (sel) {
    case EXP_SEL_MODULE:
        if (PD_getAPI(pPnio, mod.api, nullptr) != IOD_OK) {
            setCode2(walk, EXP_FIELD_API);
        } else if (mod.slot >= EXP_SLOT_NUMBER_MAX || PD_getSlot(pPnio, mod.api, mod.slot, nullptr) != IOD_OK) {
            setCode2(walk, EXP_FIELD_SLOT);
        } else if (mod.modIdent == 0) {
            setCode2(walk, EXP_FIELD_MODULE_IDENT);
        } else if (mod.modProps != 0) {
            setCode2(walk, EXP_FIELD_MODULE_PROPERTIES);
        } else if (mod.cntSubmod == 0) {
            setCode2(walk, EXP_FIELD_NUMBER_OF_SUBMODULES);
        }
        break;
    case EXP_SEL_SUBMODULE: {
        SUBSLOT_T* pSubslot = nullptr;
        // Cleared before the lookup, so that data descriptions are not compared with the submodule
        // of the entry before. A subslot with nothing plugged is no fault and leaves this NULL.
        walk.pSubPlugged = nullptr;
        if (PD_getSubSlot(pPnio, mod.api, mod.slot, pSub->subslot, &pSubslot) != IOD_OK ||
            (pSub->subslot >= EXP_SUBSLOT_API0_ONLY && mod.api != 0)) {
            setCode2(walk, EXP_FIELD_SUBSLOT);
        } else {
            walk.pSubPlugged = pSubslot->pSubMod;
        }
        break;
    }
    case EXP_SEL_DATA_DESC: {
        // The length is compared only where the plugged submodule carries data of that direction.
        const SUBMOD_T* pPlugged = walk.pSubPlugged;
        // With an input submodule of 4 bytes plugged, an input description of 8 bytes sets this
        // and ends as field 14. With nothing plugged only the upper limit applies.
        bool lenDiffers = false;
        if (pPlugged != nullptr) {
            const DATA_DIR_T dir = pPlugged->dataDirection;
            if (pDesc->desc == EXP_DATA_DESC_INPUT && (dir == PN_INPUT || dir == PN_IO)) {
                lenDiffers = pDesc->len != pPlugged->inDataLength;
            } else if (pDesc->desc == EXP_DATA_DESC_OUTPUT && (dir == PN_OUTPUT || dir == PN_IO)) {
                lenDiffers = pDesc->len != pPlugged->outDataLength;
            }
        }
        if (pDesc->len >= EXP_DATA_LENGTH_MAX || lenDiffers) {
            setCode2(walk, EXP_FIELD_DATA_LENGTH);
        } else if (pDesc->lenIops != 1) {
            setCode2(walk, EXP_FIELD_LENGTH_IOPS);
        } else if (pDesc->lenIocs != 1) {
            setCode2(walk, EXP_FIELD_LENGTH_IOCS);
        }
        break;
    }
    default:
        oxel_logErr("unknown selection");
        break;
    }
    return IOD_OK;
}

// Records each entry, makes this relation the owner where no other one has the element locked, and
// tells the application. The lookups of the first pass are repeated because the pointers are
// needed here.
IOD_STATUS_T PD_processExpSubModBlock_config(EXP_WALK_T& walk, EXP_SEL_T sel, const EXP_MOD_ENTRY_T& mod,
                                             const EXP_SUB_ENTRY_T* pSub, const EXP_DESC_ENTRY_T* pDesc)
{
    PN_INSTANCE_T* pPnio = walk.pPnio;
    IOD_STATUS_T res = IOD_OK;
    switch (sel) {
    case EXP_SEL_MODULE: {
        SLOT_T* pSlot = nullptr;
        if (PD_getSlot(pPnio, mod.api, mod.slot, &pSlot) != IOD_OK) {
            setCode2(walk, EXP_FIELD_SLOT);
            return IOD_OK;
        }
        // The lock test skips this relation's own entries, so a slot that the block lists twice
        // does not lock itself.
        if (PD_expIsElementLocked(pPnio, walk.pAR, mod.api, mod.slot, 0, PN_EXP_LEVEL_SLOT) != OXEL_TRUE) {
            pSlot->pAR = walk.pAR;
        }
        if (PD_expAddElementByIdentifier(pPnio, walk.pAR, mod.api, mod.slot, 0, mod.modIdent, 0,
                                         PN_EXP_LEVEL_SLOT) != IOD_OK) {
            setCode2(walk, EXP_FIELD_SLOT);
        }
        // The application hears of the module even when it could not be recorded.
        res = raiseExpSubmod(pPnio, walk.pAR, mod, 0, 0, IND_MOD);
        break;
    }
    case EXP_SEL_SUBMODULE: {
        // Reset for each submodule entry, before the early returns, so that the data lengths that
        // follow cannot land in the entry of the previous subslot.
        walk.pExpSub = nullptr;
        SUBSLOT_T* pSubslot = nullptr;
        if (PD_getSubSlot(pPnio, mod.api, mod.slot, pSub->subslot, &pSubslot) != IOD_OK) {
            setCode2(walk, EXP_FIELD_SUBSLOT);
            return IOD_OK;
        }
        // A subslot locked by another relation keeps its owner, yet the expectation is still
        // recorded below. That is what later lets the ModuleDiffBlock report it as locked.
        if (PD_expIsElementLocked(pPnio, walk.pAR, mod.api, mod.slot, pSub->subslot, PN_EXP_LEVEL_SUBSLOT) !=
            OXEL_TRUE) {
            // The data calls of other threads read the owner with the binding, under the lock.
            OXEL_LOCK_GUARD_T guard(pSubslot->pLock);
            pSubslot->pAR = walk.pAR;
        }
        // A subslot listed again keeps its first entry, data lengths and all.
        const bool known = PD_expSubslotGet(pPnio, walk.pAR, mod.api, mod.slot, pSub->subslot) != nullptr;
        if (PD_expAddElementByIdentifier(pPnio, walk.pAR, mod.api, mod.slot, pSub->subslot, mod.modIdent,
                                         pSub->subIdent, PN_EXP_LEVEL_SUBSLOT) != IOD_OK) {
            setCode2(walk, EXP_FIELD_SUBSLOT);
            return IOD_OK;
        }
        if (!known) {
            walk.pExpSub = PD_expSubslotGet(pPnio, walk.pAR, mod.api, mod.slot, pSub->subslot);
        }
        res = raiseExpSubmod(pPnio, walk.pAR, mod, pSub->subslot, pSub->subIdent, IND_SUBMOD);
        break;
    }
    case EXP_SEL_DATA_DESC:
        // The data lengths the controller lays the subslot's IOCR entries out with.
        if (walk.pExpSub != nullptr && pDesc->desc == EXP_DATA_DESC_INPUT) {
            walk.pExpSub->lenIn = pDesc->len;
        } else if (walk.pExpSub != nullptr && pDesc->desc == EXP_DATA_DESC_OUTPUT) {
            walk.pExpSub->lenOut = pDesc->len;
        }
        break;
    default:
        oxel_logErr("unknown selection");
        break;
    }
    // Passes on just the delayed answer, and that only without a fault. Other results of the
    // callback become IOD_OK and do not refuse the block.
    return (res == PN_OK_DELAYED && walk.code2 == EXP_FIELD_NONE) ? PN_OK_DELAYED : IOD_OK;
}

// Sets the slot's state from the module entry and then adjusts it as the submodule entries follow,
// so it depends on the walk delivering a module before its submodules.
IOD_STATUS_T PD_processExpSubModBlock_state(EXP_WALK_T& walk, EXP_SEL_T sel, const EXP_MOD_ENTRY_T& mod,
                                            const EXP_SUB_ENTRY_T* pSub, const EXP_DESC_ENTRY_T*)
{
    PN_INSTANCE_T* pPnio = walk.pPnio;
    switch (sel) {
    case EXP_SEL_MODULE: {
        SLOT_T* pSlot = nullptr;
        walk.moduleMatched = false;
        if (PD_getSlot(pPnio, mod.api, mod.slot, &pSlot) != IOD_OK) {
            setCode2(walk, EXP_FIELD_SLOT);
        } else if (pSlot->pModule == nullptr) {
            pSlot->state = SLOT_NO_MODULE;
        } else if (pSlot->pModule->id == mod.modIdent) {
            pSlot->state = SLOT_GOOD;
            // Kept apart from pSlot->state, which a missing or differing submodule changes while
            // its siblings are still to be judged.
            walk.moduleMatched = true;
        } else {
            oxel_logWarn("module doesn't match slot: %u, actual: 0x%x, target: 0x%x", mod.slot, pSlot->pModule->id,
                         mod.modIdent);
            // Entered as a substitute for the time being. When the ModuleDiffBlock is built,
            // modDiffOtherModuleState decides whether the module counts as one or as wrong.
            pSlot->state = SLOT_SUBSTITUTE;
        }
        break;
    }
    case EXP_SEL_SUBMODULE: {
        // At AR level the API, slot and subslot arguments play no part: one other relation without
        // PN_AR_PROP_SUPERVISOR_TO_ALLOW is enough to refuse a shared input.
        if ((pSub->subProps & EXP_SUB_PROP_SHARED_INPUT) != 0 &&
            PD_expIsElementLocked(pPnio, walk.pAR, 0, 0, 0, PN_EXP_LEVEL_AR) == OXEL_TRUE) {
            setCode2(walk, EXP_FIELD_SUBMODULE_PROPERTIES);
            break;
        }
        SLOT_T* pSlot = nullptr;
        SUBSLOT_T* pSubslot = nullptr;
        if (PD_getSlotSubSlot(pPnio, mod.api, mod.slot, pSub->subslot, &pSlot, &pSubslot) != IOD_OK) {
            oxel_logErr("Subslot doesn't exist - should be catched earlier.");
            break;
        }
        const bool substAppl = pSubslot->stateAppl == SUB_SUBSTITUTE;
        if (pSubslot->pSubMod == nullptr) {
            // Lowers a good slot only. A substitute, or a slot that an earlier submodule already
            // lowered, keeps its state.
            if (pSlot->state == SLOT_GOOD) {
                pSlot->state = SLOT_PROPER_MODULE;
            }
            pSubslot->state = SUB_NO_SUBMODULE;
        } else if (!walk.moduleMatched) {
            // The module itself differs: no submodule of it counts as good.
            pSubslot->state = substAppl ? SUB_SUBSTITUTE : SUB_WRONG_SUBMODULE;
        } else if (pSubslot->pSubMod->id == pSub->subIdent) {
            // Judged by its own ident, whatever a sibling before it was.
            pSubslot->state = SUB_GOOD;
        } else if (substAppl) {
            pSlot->state = SLOT_SUBSTITUTE;
            pSubslot->state = SUB_SUBSTITUTE;
        } else {
            pSlot->state = SLOT_PROPER_MODULE;
            pSubslot->state = SUB_WRONG_SUBMODULE;
        }
        // The status bytes belong to the relation that owns the subslot: a
        // second Connect that expects something else leaves them alone.
        if (pSubslot->pAR == walk.pAR) {
            // Called after the new state is stored, since the subslot handed over carries that
            // state.
            PN_ioSubslotStateSync(pPnio, pSubslot);
        }
        break;
    }
    case EXP_SEL_DATA_DESC:
        break;
    default:
        oxel_logErr("unknown selection");
        break;
    }
    return IOD_OK;
}

// One entry of the block, read inside BlockLength; one that would cross its
// end is a BlockLength fault (1).
bool expEntryRead(OXEL_WIRE_READER_T& body, EXP_MOD_ENTRY_T& m)
{
    // The fields read here take 14 bytes; a submodule entry takes 8 and a data description 6.
    // After a failed read m may be filled in part, so it is used only when the result is TRUE.
    OXEL_WIRE_READER_T e = body.sub(sizeof(EXPSUB_API_T));
    m.api = e.be32();
    m.slot = e.be16();
    m.modIdent = e.be32();
    m.modProps = e.be16();
    m.cntSubmod = e.be16();
    return e.ok();
}
bool expEntryRead(OXEL_WIRE_READER_T& body, EXP_SUB_ENTRY_T& m)
{
    OXEL_WIRE_READER_T e = body.sub(sizeof(EXPSUB_SUBMOD_T));
    m.subslot = e.be16();
    m.subIdent = e.be32();
    m.subProps = e.be16();
    return e.ok();
}
bool expEntryRead(OXEL_WIRE_READER_T& body, EXP_DESC_ENTRY_T& m)
{
    OXEL_WIRE_READER_T e = body.sub(sizeof(EXPSUB_DATADESC_T));
    m.desc = e.be16();
    m.len = e.be16();
    // On the wire the IOCS length comes before the IOPS length, although the verification tests
    // IOPS first.
    m.lenIocs = e.u8();
    m.lenIops = e.u8();
    return e.ok();
}
template <typename E> bool expReadEntry(EXP_WALK_T& walk, OXEL_WIRE_READER_T& body, E& entry)
{
    // The type of entry picks the overload, so the walk reads its three kinds of entry through
    // this one function.
    if (!expEntryRead(body, entry)) {
        setCode2(walk, EXP_FIELD_BLOCK_LENGTH);
        return false;
    }
    return true;
}

// A delayed answer stops the walk, unless the entry already failed.
bool expDelayed(const EXP_WALK_T& walk, IOD_STATUS_T res)
{
    return res == PN_OK_DELAYED && walk.code2 == EXP_FIELD_NONE;
}

// Walks the whole block once, calling pass for every entry in wire order.
// Every entry is read through the reader inside BlockLength: one that would
// cross its end, or a count the block has no room for, is a BlockLength
// fault (1).
IOD_STATUS_T PD_processExpSubModBlock_loop(EXP_WALK_T& walk, std::span<const uint8_t> block, EXP_PASS_FUNC_T pass)
{
    // The outer reader covers the whole block and serves the six header bytes: type, length and
    // version. Entries are then read from a second reader cut to BlockLength, so bytes behind the
    // block are out of reach.
    OXEL_WIRE_READER_T r(block);
    (void)r.be16();
    const uint16_t blockLength = r.be16();
    const uint8_t verHigh = r.u8();
    const uint8_t verLow = r.u8();
    if (!r.ok()) {
        setCode2(walk, EXP_FIELD_BLOCK_LENGTH);
        return IOD_OK;
    }
    if (verHigh != 1) {
        setCode2(walk, EXP_FIELD_VERSION_HIGH);
    } else if (verLow != 0) {
        setCode2(walk, EXP_FIELD_VERSION_LOW);
    }
    OXEL_WIRE_READER_T body;
    // BlockLength includes the two version bytes already read, so the body is two bytes shorter.
    // One module with one submodule and one description needs 2 + 14 + 8 + 6 = 30 bytes, a
    // BlockLength of 32. Below 2 the subtraction would wrap, so the body is failed by hand.
    if (blockLength >= 2) {
        body = r.sub(blockLength - 2u);
    } else {
        body.fail();
    }
    const uint16_t cntApi = body.be16();
    if (!body.ok()) {
        setCode2(walk, EXP_FIELD_BLOCK_LENGTH);
    } else if (cntApi == 0) {
        setCode2(walk, EXP_FIELD_NUMBER_OF_APIS);
    }

    // Each counted entry names an API and one slot, so an API with three slots takes three
    // entries. A fault set anywhere inside ends all three nested loops through their conditions.
    for (uint16_t a = 0; a < cntApi && walk.code2 == EXP_FIELD_NONE; a++) {
        EXP_MOD_ENTRY_T mod;
        if (!expReadEntry(walk, body, mod)) {
            break;
        }
        if (expDelayed(walk, pass(walk, EXP_SEL_MODULE, mod, nullptr, nullptr))) {
            return PN_OK_DELAYED;
        }
        for (uint16_t s = 0; s < mod.cntSubmod && walk.code2 == EXP_FIELD_NONE; s++) {
            EXP_SUB_ENTRY_T sub;
            if (!expReadEntry(walk, body, sub)) {
                break;
            }
            if (expDelayed(walk, pass(walk, EXP_SEL_SUBMODULE, mod, &sub, nullptr))) {
                return PN_OK_DELAYED;
            }
            // Input and output submodules carry one description of each direction.
            const unsigned cntDesc = ((sub.subProps & EXP_SUB_PROP_TYPE_MASK) == EXP_SUB_PROP_TYPE_IO) ? 2 : 1;
            for (unsigned d = 0; d < cntDesc && walk.code2 == EXP_FIELD_NONE; d++) {
                EXP_DESC_ENTRY_T desc;
                if (!expReadEntry(walk, body, desc)) {
                    break;
                }
                (void)pass(walk, EXP_SEL_DATA_DESC, mod, &sub, &desc);
            }
        }
    }
    // The walk ends inside the body; bytes left over mean BlockLength is not the walked size.
    if (walk.code2 == EXP_FIELD_NONE && body.left() != 0) {
        setCode2(walk, EXP_FIELD_BLOCK_LENGTH);
    }
    return IOD_OK;
}

// ---------------------------------------------------------------------------
// Searching the expected configuration

// Calls found(ar, api, slot, subslot) for every match at iLevel; an index
// below the level is the table's size.
template <typename F>
void expWalk(PN_INSTANCE_T* pPnio, const uint8_t* pUuid, uint32_t iApi, uint16_t iSlot, uint16_t iSubSlot,
             PN_EXP_LEVEL_T iLevel, F&& visit)
{
    // The visitor is called on the way down as well: first for the relation, then for the API, the
    // slot and the subslot, with 0 for indices not reached yet. It has to compare the level it is
    // given with the one it asked for. The loops go on after a match, which lets a caller count
    // matches.
    EXP_AR_T* pArs = expArs(pPnio);
    if (pArs == nullptr || pUuid == nullptr) {
        return;
    }
    const PN_INSTANCE_CFG_T* pCfg = pPnio->pCfg;
    for (uint32_t a = 0; a < pCfg->numArMax; a++) {
        const EXP_AR_T& ar = pArs[a];
        if (ar.used != OXEL_TRUE || !uuidEq(ar.AR, pUuid)) {
            continue;
        }
        visit(PN_EXP_LEVEL_AR, a, 0u, 0u, 0u);
        if (iLevel == PN_EXP_LEVEL_AR) {
            continue;
        }
        for (uint32_t p = 0; p < pCfg->numApiMax; p++) {
            const PN_EXP_API_T& api = ar.pApi[p];
            if (api.used != OXEL_TRUE || api.number != iApi) {
                continue;
            }
            visit(PN_EXP_LEVEL_API, a, p, 0u, 0u);
            if (iLevel == PN_EXP_LEVEL_API) {
                continue;
            }
            for (uint32_t s = 0; s < pCfg->numSlotMax; s++) {
                const PN_EXP_SLOT_T& slot = api.pSlot[s];
                if (slot.used != OXEL_TRUE || slot.number != iSlot) {
                    continue;
                }
                visit(PN_EXP_LEVEL_SLOT, a, p, s, 0u);
                if (iLevel == PN_EXP_LEVEL_SLOT) {
                    continue;
                }
                for (uint32_t u = 0; u < pCfg->numSubslotMax; u++) {
                    const PN_EXP_SUBSLOT_T& sub = slot.pSubslot[u];
                    if (sub.used == OXEL_TRUE && sub.number == iSubSlot) {
                        visit(PN_EXP_LEVEL_SUBSLOT, a, p, s, u);
                    }
                }
            }
        }
    }
}

// The relation's entry (the first one), or NULL.
EXP_AR_T* expArFind(PN_INSTANCE_T* pPnio, const AR_T* pAR)
{
    EXP_AR_T* pArs = expArs(pPnio);
    if (pArs == nullptr || pAR == nullptr) {
        return nullptr;
    }
    for (uint32_t a = 0; a < pPnio->pCfg->numArMax; a++) {
        if (pArs[a].used == OXEL_TRUE && uuidEq(pArs[a].AR, pAR->arUUID)) {
            return &pArs[a];
        }
    }
    return nullptr;
}

// The first used entry with that number in an array of cnt entries, else
// the first unused one, claimed for it (*pAdded TRUE), else NULL.
template <typename T, typename N> T* expEntryTake(T* pArr, uint32_t cnt, N number, bool* pAdded)
{
    // The whole array is searched before a free entry is claimed, so that a number is not entered
    // twice. With entry 0 free and entry 1 holding number 5, a call for 5 returns entry 1 and a
    // call for 7 claims entry 0.
    T* pFree = nullptr;
    *pAdded = false;
    for (uint32_t i = 0; i < cnt; i++) {
        if (pArr[i].used == OXEL_TRUE) {
            if (pArr[i].number == number) {
                return &pArr[i];
            }
        } else if (pFree == nullptr) {
            pFree = &pArr[i];
        }
    }
    if (pFree != nullptr) {
        // Claiming sets the flag and the number. The other members still hold what the last user
        // left, so the caller fills them in when *pAdded is TRUE.
        pFree->used = OXEL_TRUE;
        pFree->number = number;
        *pAdded = true;
    }
    return pFree;
}

// ---------------------------------------------------------------------------
// Blocks reporting the comparison

// Writes the used subslot entries of one expected slot as (SubslotNumber,
// SubmoduleIdentNumber) pairs and returns their count.
uint16_t fillExpIdentDataSlot(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint32_t idxAR, uint32_t idxApi,
                              uint32_t idxSlot)
{
    const PN_EXP_SLOT_T& slot = expArs(pPnio)[idxAR].pApi[idxApi].pSlot[idxSlot];
    uint16_t cnt = 0;
    for (uint32_t u = 0; u < pPnio->pCfg->numSubslotMax; u++) {
        const PN_EXP_SUBSLOT_T& sub = slot.pSubslot[u];
        if (sub.used == OXEL_TRUE) {
            w.be16(sub.number);
            w.be32(sub.identNumber);
            cnt++;
        }
    }
    return cnt;
}

// One expected slot as SlotNumber, ModuleIdentNumber, NumberOfSubslots and its subslots.
void expIdentSlot(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint32_t idxAR, uint32_t idxApi, uint32_t idxSlot)
{
    const PN_EXP_SLOT_T& slot = expArs(pPnio)[idxAR].pApi[idxApi].pSlot[idxSlot];
    w.be16(slot.number);
    w.be32(slot.identNumber);
    // The count is known only after the subslots are written, so two bytes are reserved and filled
    // in afterwards. A slot with two subslots takes 2 + 4 + 2 + 2 * 6 = 20 bytes.
    const size_t markCnt = w.mark16();
    w.patch16(markCnt, fillExpIdentDataSlot(pPnio, w, idxAR, idxApi, idxSlot));
}

// An entry written by a sub-writer over the outer writer's room joins it
// only when kept; one that is taken back may have run past the room without harm.
void keepEntry(OXEL_WIRE_WRITER_T& outer, const OXEL_WIRE_WRITER_T& entry)
{
    // A failure travels outwards from the module to the API and on to the block, where
    // PD_createModDiffBlock tests it once at the end.
    if (!entry.ok()) {
        outer.fail();
        return;
    }
    outer.advance(entry.pos());
}

// The submodules of one expected slot whose slot holds a module; returns
// how many were reported, *pSlotDiag whether one of them has a diagnosis.
uint16_t modDiffSubmodules(PN_INSTANCE_T* pPnio, AR_T* pAR, OXEL_WIRE_WRITER_T& w, uint32_t api, SLOT_T* pSlot,
                           const PN_EXP_SLOT_T& expSlot, bool* pSlotDiag)
{
    uint16_t cnt = 0;
    for (uint32_t u = 0; u < pPnio->pCfg->numSubslotMax; u++) {
        const PN_EXP_SUBSLOT_T& expSub = expSlot.pSubslot[u];
        if (expSub.used != OXEL_TRUE) {
            continue;
        }
        SUBSLOT_T* pSubslot = nullptr;
        (void)PD_getSubSlot(pPnio, api, pSlot->number, expSub.number, &pSubslot);
        // A relation that holds this subslot also shows up at AR level, so locked is the narrower
        // finding and takes precedence over arLocked when the bits are set.
        const bool locked =
            PD_expIsElementLocked(pPnio, pAR, api, pSlot->number, expSub.number, PN_EXP_LEVEL_SUBSLOT) == OXEL_TRUE;
        const bool arLocked =
            PD_expIsElementLocked(pPnio, pAR, api, pSlot->number, expSub.number, PN_EXP_LEVEL_AR) == OXEL_TRUE;
        oxel_logDbg("Locked status for %u:%u:%u: %u (AR lock: %u)", api, pSlot->number, expSub.number,
                    locked ? 1u : 0u, arLocked ? 1u : 0u);
        uint16_t diagState = 0;
        IOD_STATUS_T diagRes = IOD_OK;
        // Diagnoses are looked up only for a subslot the device has; otherwise diagRes stays
        // IOD_OK and the entry is reported through its missing submodule.
        if (pSubslot != nullptr) {
            diagRes = PN_diagAvail(pPnio, api, pSlot->number, expSub.number, &diagState);
        }
        const SUBSLOT_STATE_T state = (pSubslot != nullptr) ? pSubslot->state : SUB_NO_SUBMODULE;
        // Left out only if there is nothing to tell about the submodule. A good one is still
        // listed when a sibling's substitute turned the slot into SLOT_SUBSTITUTE.
        if (pSubslot != nullptr && state == SUB_GOOD && !locked && !arLocked && diagRes == IOD_OK &&
            pSlot->state != SLOT_SUBSTITUTE) {
            continue;
        }
        cnt++;
        // A state value of 2 with a subslot lock and the diagnosis bits 0x0010 ends up as 0x8000 |
        // 0x1000 | 0x0181 | 0x0010 = 0x9191.
        uint16_t subState = static_cast<uint16_t>(MODDIFF_SUB_FORMAT | (state << MODDIFF_SUB_IDENT_SHIFT));
        // Lock and diagnosis bits and the plugged ident need a submodule in place. Otherwise the
        // expected subslot number goes out with ident 0 and the state alone.
        if (pSubslot != nullptr && pSubslot->pSubMod != nullptr && state != SUB_NO_SUBMODULE) {
            if (locked || arLocked) {
                subState |= locked ? MODDIFF_SUB_SUBSLOT_LOCKED : MODDIFF_SUB_AR_LOCKED;
            }
            if (diagRes == IOD_DIAG_AVAIL) {
                subState |= diagState & MODDIFF_SUB_DIAG_BITS;
                *pSlotDiag = true;
            }
            w.be16(pSubslot->number);
            w.be32(pSubslot->pSubMod->id);
        } else {
            w.be16(expSub.number);
            w.be32(0);
        }
        w.be16(subState);
    }
    return cnt;
}

// A module other than the expected one stands in for it only where the
// application marked every plugged submodule of it a substitute; otherwise
// it is a wrong module, with which a controller exchanges no data.
uint16_t modDiffOtherModuleState(PN_INSTANCE_T* pPnio, uint32_t api, const SLOT_T* pSlot,
                                 const PN_EXP_SLOT_T& expSlot)
{
    // Stays FALSE if no expected subslot holds a submodule. Without it such a slot would pass for
    // a substitute, because no submodule contradicts.
    bool plugged = false;
    for (uint32_t u = 0; u < pPnio->pCfg->numSubslotMax; u++) {
        const PN_EXP_SUBSLOT_T& expSub = expSlot.pSubslot[u];
        if (expSub.used != OXEL_TRUE) {
            continue;
        }
        SUBSLOT_T* pSubslot = nullptr;
        if (PD_getSubSlot(pPnio, api, pSlot->number, expSub.number, &pSubslot) != IOD_OK ||
            pSubslot->pSubMod == nullptr) {
            continue;
        }
        // Relies on the state pass: under a differing module it sets SUB_SUBSTITUTE exactly where
        // stateAppl says so, and SUB_WRONG_SUBMODULE for the other plugged submodules.
        if (pSubslot->state != SUB_SUBSTITUTE) {
            return MODDIFF_MODULE_STATE_WRONG;
        }
        plugged = true;
    }
    return plugged ? MODDIFF_MODULE_STATE_SUBSTITUTE : MODDIFF_MODULE_STATE_WRONG;
}

// One expected slot: its module entry with the reported submodules. Returns
// FALSE when nothing of it is reported (the entry is then taken back).
bool modDiffModule(PN_INSTANCE_T* pPnio, AR_T* pAR, OXEL_WIRE_WRITER_T& w, uint32_t api,
                   const PN_EXP_SLOT_T& expSlot)
{
    SLOT_T* pSlot = nullptr;
    if (PD_getSlot(pPnio, api, expSlot.number, &pSlot) != IOD_OK || pSlot->pModule == nullptr) {
        // A slot that is empty or does not exist is reported with ident 0 and no submodules, even
        // if subslots are expected in it.
        w.be16(expSlot.number);
        w.be32(0);
        w.be16(SLOT_NO_MODULE);
        w.be16(0);
        return true;
    }
    w.be16(pSlot->number);
    w.be32(pSlot->pModule->id);
    // State and count precede the submodules on the wire but depend on them, so both are reserved
    // here and patched at the end.
    const size_t markState = w.mark16();
    const size_t markCnt = w.mark16();
    bool slotDiag = false;
    const uint16_t cnt = modDiffSubmodules(pPnio, pAR, w, api, pSlot, expSlot, &slotDiag);
    // A differing module gets here only if the slot has no expected subslots: the state pass made
    // the slot SLOT_SUBSTITUTE, and that keeps its submodules from being left out.
    if (cnt == 0) {
        return false;
    }
    // A module still good is reported for a lock or a diagnosis of its
    // submodules: a proper module (4, good, is no ModuleState of the protocol).
    uint16_t modState = static_cast<uint16_t>(pSlot->state);
    if (pSlot->pModule->id != expSlot.identNumber) {
        modState = modDiffOtherModuleState(pPnio, api, pSlot, expSlot);
    } else if (slotDiag || pSlot->state == SLOT_GOOD) {
        modState = MODDIFF_MODULE_STATE_PROPER;
    }
    w.patch16(markState, modState);
    w.patch16(markCnt, cnt);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// The ExpectedSubmoduleBlockReq

IOD_STATUS_T PD_processExpSubModBlock(PN_INSTANCE_T* pPnio, AR_T* pAR, std::span<const uint8_t> block,
                                      ERROR_STATUS_T* pErrorResp)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pErrorResp);
    if (pAR == nullptr) {
        // Recording would copy the relation's UUID: the connect refuses this block before any ARBlockReq.
        oxel_logErr("no AR for the ExpectedSubmoduleBlockReq");
        return IOD_NULLPTR_ERR;
    }
    // code2 is carried from pass to pass, so a fault found in one keeps the next from starting. A
    // block refused by the verification has therefore changed no table and raised no callback.
    EXP_WALK_T walk{pPnio, pAR, EXP_FIELD_NONE, nullptr, false, nullptr};
    IOD_STATUS_T res = PD_processExpSubModBlock_loop(walk, block, PD_processExpSubModBlock_verify);
    if (walk.code2 == EXP_FIELD_NONE) {
        res = PD_processExpSubModBlock_loop(walk, block, PD_processExpSubModBlock_config);
        // A delayed answer returns before the state pass and leaves pErrorResp untouched.
        if (res == PN_OK_DELAYED) {
            return PN_OK_DELAYED;
        }
    }
    if (walk.code2 == EXP_FIELD_NONE) {
        (void)PD_processExpSubModBlock_loop(walk, block, PD_processExpSubModBlock_state);
    }
    if (walk.code2 == EXP_FIELD_NONE) {
        return IOD_OK;
    }
    // A fault reaches the caller as IOD_ERROR_SET with the failing field in errorCode2. Entries
    // the config pass recorded before the fault are not taken back here.
    pErrorResp->errorCode = ERR_CODE_IOD_CONNECT_RES;
    pErrorResp->errorDecode = ERR_DECODE_PNIO;
    pErrorResp->errorCode1 = ERR_CODE1_FAU_EXP_SUBMOD_BLOCK_REQ;
    pErrorResp->errorCode2 = walk.code2;
    oxel_logWarn("Error in ExpectedSubmoduleBlockReq: %u, %u", static_cast<unsigned>(pErrorResp->errorCode1),
                 static_cast<unsigned>(pErrorResp->errorCode2));
    return IOD_ERROR_SET;
}

// ---------------------------------------------------------------------------
// The expected configuration

IOD_STATUS_T PD_expSearchByIdentifier(PN_INSTANCE_T* pPnio, const AR_T* pAR, uint32_t iApi, uint16_t iSlot,
                                      uint16_t iSubSlot, PN_EXP_LEVEL_T iLevel, uint32_t* pcAR, uint32_t* pcApi,
                                      uint32_t* pcSlot, uint32_t* pcSubSlot, uint32_t* pcFound)
{
    OXEL_HALT_IF_NULL(pPnio);
    // Callers must test the count before they use an index, since matches above iLevel write their
    // indices too. If the relation sits at index 1 and has the API but not the slot, a slot search
    // stores 1 and the API's index and still reports 0 found. With several matches the last one's
    // indices remain.
    uint32_t cnt = 0;
    auto put = [](uint32_t* p, uint32_t v) {
        if (p != nullptr) {
            *p = v;
        }
    };
    // A NULL pAR becomes a NULL UUID, with which the walk visits nothing and the count stays 0.
    expWalk(pPnio, (pAR != nullptr) ? pAR->arUUID : nullptr, iApi, iSlot, iSubSlot, iLevel,
            [&](PN_EXP_LEVEL_T level, uint32_t a, uint32_t p, uint32_t s, uint32_t u) {
                switch (level) {
                case PN_EXP_LEVEL_SUBSLOT:
                    put(pcSubSlot, u);
                    break;
                case PN_EXP_LEVEL_SLOT:
                    put(pcSlot, s);
                    break;
                case PN_EXP_LEVEL_API:
                    put(pcApi, p);
                    break;
                case PN_EXP_LEVEL_AR:
                    put(pcAR, a);
                    break;
                }
                if (level == iLevel) {
                    cnt++;
                }
            });
    put(pcFound, cnt);
    return IOD_OK;
}

// Finds or creates the path from the relation down to iLevel. A repeated call finds the same
// entries and changes nothing in them. If a table is full, its own error code is returned and the
// levels claimed above it stay claimed.
IOD_STATUS_T PD_expAddElementByIdentifier(PN_INSTANCE_T* pPnio, const AR_T* pAR, uint32_t iApi, uint16_t iSlot,
                                          uint16_t iSubSlot, uint32_t iModIdentNr, uint32_t iSubModIdentNr,
                                          PN_EXP_LEVEL_T iLevel)
{
    OXEL_HALT_IF_NULL(pPnio);
    EXP_AR_T* pArs = expArs(pPnio);
    if (pAR == nullptr || pArs == nullptr) {
        return IOD_NULLPTR_ERR;
    }
    const PN_INSTANCE_CFG_T* pCfg = pPnio->pCfg;
    EXP_AR_T* pAr = expArFind(pPnio, pAR);
    if (pAr == nullptr) {
        // The relation has no entry yet, so the first unused one is taken.
        for (uint32_t a = 0; a < pCfg->numArMax && pAr == nullptr; a++) {
            if (pArs[a].used != OXEL_TRUE) {
                pAr = &pArs[a];
            }
        }
        if (pAr == nullptr) {
            return IOD_EXP_NO_FREE_AR;
        }
        // PD_expRemoveAR clears just the relation's own flag, so a reused entry can still hold
        // used APIs, slots and subslots of its last owner. They are cleared before the new UUID
        // goes in, otherwise they would count as expected by this relation.
        PN_pdevExpArReset(pPnio, pAr);
        pAr->used = OXEL_TRUE;
        memcpy(pAr->AR, pAR->arUUID, sizeof(pAr->AR));
    }
    if (iLevel == PN_EXP_LEVEL_AR) {
        return IOD_OK;
    }

    bool added = false;
    PN_EXP_API_T* pApi = expEntryTake(pAr->pApi, pCfg->numApiMax, iApi, &added);
    if (pApi == nullptr) {
        return IOD_EXP_NO_FREE_API;
    }
    if (iLevel == PN_EXP_LEVEL_API) {
        return IOD_OK;
    }
    PN_EXP_SLOT_T* pSlot = expEntryTake(pApi->pSlot, pCfg->numSlotMax, iSlot, &added);
    if (pSlot == nullptr) {
        return IOD_EXP_NO_FREE_SLOT;
    }
    // A known slot keeps the ident it was first listed with. A submodule entry also comes through
    // here with its module's ident, which matters only if the slot is created by that call.
    if (added) {
        pSlot->identNumber = iModIdentNr;
    }
    if (iLevel == PN_EXP_LEVEL_SLOT) {
        return IOD_OK;
    }
    PN_EXP_SUBSLOT_T* pSub = expEntryTake(pSlot->pSubslot, pCfg->numSubslotMax, iSubSlot, &added);
    if (pSub == nullptr) {
        return IOD_EXP_NO_FREE_SUBSLOT;
    }
    // Clears the lengths of an earlier user. The config pass then fills in the directions that the
    // block describes, and one without a description stays 0.
    if (added) {
        pSub->identNumber = iSubModIdentNr;
        pSub->lenIn = 0;
        pSub->lenOut = 0;
    }
    return IOD_OK;
}

// Returns a pointer into the table itself, so a write through it changes the recorded
// configuration; the config pass stores the data lengths that way. The result is NULL if the
// subslot is not expected or pAR is NULL.
PN_EXP_SUBSLOT_T* PD_expSubslotGet(PN_INSTANCE_T* pPnio, const AR_T* pAR, uint32_t iApi, uint16_t iSlot,
                                   uint16_t iSubSlot)
{
    uint32_t idxAr = 0;
    uint32_t idxApi = 0;
    uint32_t idxSlot = 0;
    uint32_t idxSub = 0;
    uint32_t cnt = 0;
    (void)PD_expSearchByIdentifier(pPnio, pAR, iApi, iSlot, iSubSlot, PN_EXP_LEVEL_SUBSLOT, &idxAr, &idxApi,
                                   &idxSlot, &idxSub, &cnt);
    if (cnt == 0) {
        return nullptr;
    }
    return &expArs(pPnio)[idxAr].pApi[idxApi].pSlot[idxSlot].pSubslot[idxSub];
}

// An element is locked when another relation expects it too, AR_findAR finds that relation and its
// properties lack PN_AR_PROP_SUPERVISOR_TO_ALLOW. iLevel decides how many of the numbers are
// compared; at AR level the existence of such a relation is enough. With pAR NULL no entry is
// skipped as the caller's own.
OXEL_BOOL_T PD_expIsElementLocked(PN_INSTANCE_T* pPnio, const AR_T* pAR, uint32_t iApi, uint16_t iSlot,
                                  uint16_t iSubSlot, PN_EXP_LEVEL_T iLevel)
{
    OXEL_HALT_IF_NULL(pPnio);
    EXP_AR_T* pArs = expArs(pPnio);
    if (pArs == nullptr) {
        return OXEL_FALSE;
    }
    for (uint32_t a = 0; a < pPnio->pCfg->numArMax; a++) {
        const EXP_AR_T& ar = pArs[a];
        if (ar.used != OXEL_TRUE || (pAR != nullptr && uuidEq(ar.AR, pAR->arUUID))) {
            continue;
        }
        const AR_T* pOther = AR_findAR(pPnio, ar.AR);
        // A table entry whose relation cannot be found locks nothing, so an expectation left in
        // the table does not block others.
        if (pOther == nullptr || (pOther->properties & PN_AR_PROP_SUPERVISOR_TO_ALLOW) != 0) {
            continue;
        }
        // The outer loop picks the other relation and the search then compares the element's
        // numbers in that relation's entries. The indices are of no interest here, just whether
        // there is a match.
        uint32_t cnt = 0;
        (void)PD_expSearchByIdentifier(pPnio, pOther, iApi, iSlot, iSubSlot, iLevel, nullptr, nullptr, nullptr,
                                       nullptr, &cnt);
        if (cnt != 0) {
            return OXEL_TRUE;
        }
    }
    return OXEL_FALSE;
}

// Frees the relation's entry by clearing a single flag. The flags below it stay set until the
// entry is claimed again and PN_pdevExpArReset runs.
IOD_STATUS_T PD_expRemoveAR(PN_INSTANCE_T* pPnio, const AR_T* pAR)
{
    OXEL_HALT_IF_NULL(pPnio);
    uint32_t idx = 0;
    uint32_t cnt = 0;
    (void)PD_expSearchByIdentifier(pPnio, pAR, 0, 0, 0, PN_EXP_LEVEL_AR, &idx, nullptr, nullptr, nullptr, &cnt);
    if (cnt == 0) {
        static constexpr uint8_t nil[16] = {};
        oxel_logErr("AR [%s] not in expected list (not removed)", uuidToString((pAR != nullptr) ? pAR->arUUID : nil));
        return IOD_EXP_AR_NOT_FOUND;
    }
    expArs(pPnio)[idx].used = OXEL_FALSE;
    return IOD_OK;
}

// Clears the used flags on the three levels below the relation. Unused entries are descended into
// as well, since flags beneath them can be left over. Numbers and idents stay, as they are read
// only from used entries, and the relation's own flag is left to the caller.
void PN_pdevExpArReset(PN_INSTANCE_T* pPnio, EXP_AR_T* pExpAr)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pExpAr);
    const PN_INSTANCE_CFG_T* pCfg = pPnio->pCfg;
    for (uint32_t p = 0; p < pCfg->numApiMax; p++) {
        PN_EXP_API_T& api = pExpAr->pApi[p];
        api.used = OXEL_FALSE;
        for (uint32_t s = 0; s < pCfg->numSlotMax; s++) {
            PN_EXP_SLOT_T& slot = api.pSlot[s];
            slot.used = OXEL_FALSE;
            for (uint32_t u = 0; u < pCfg->numSubslotMax; u++) {
                slot.pSubslot[u].used = OXEL_FALSE;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// ModuleDiffBlock and ExpectedIdentificationData

uint16_t PD_createModDiffBlock(PN_INSTANCE_T* pPnio, AR_T* pAR, std::span<uint8_t> room,
                               ERROR_STATUS_T* pErrorStatus)
{
    // A return of 0 has two meanings: with pErrorStatus untouched there is no difference to
    // report, otherwise the block could not be built and the reason is in pErrorStatus.
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pErrorStatus);
    const EXP_AR_T* pExpAr = expArFind(pPnio, pAR);
    // The port checks set the diagnosis the submodule states report.
    PN_diagPdPortData(pPnio);
    if (pExpAr == nullptr) {
        oxel_logErr("could not found AR in expected list");
        pErrorStatus->errorDecode = ERR_DECODE_PNIO;
        pErrorStatus->errorCode1 = ERR_CODE1_CMRPC;
        pErrorStatus->errorCode2 = ERR_CODE2_AR_NOT_EXPECTED;
        return 0;
    }

    // Three writers are nested over the same room: block, API and module. An inner one starts
    // where the outer one stands, and the outer position moves only through keepEntry, so an
    // unwanted entry is dropped simply by not advancing and the next one overwrites it.
    OXEL_WIRE_WRITER_T w(room);
    const size_t markLen = PN_blockBegin(w, PN_BLOCK_TYPE_MOD_DIFF, 1, 0);
    const size_t markCntApi = w.mark16();
    uint16_t cntApi = 0;
    const PN_INSTANCE_CFG_T* pCfg = pPnio->pCfg;
    for (uint32_t p = 0; p < pCfg->numApiMax; p++) {
        const PN_EXP_API_T& expApi = pExpAr->pApi[p];
        if (expApi.used != OXEL_TRUE) {
            continue;
        }
        // An expected API the device lacks ends the walk.
        if (PD_getAPI(pPnio, expApi.number, nullptr) != IOD_OK) {
            break;
        }
        OXEL_WIRE_WRITER_T wApi(w.room());
        wApi.be32(expApi.number);
        const size_t markCntMod = wApi.mark16();
        uint16_t cntMod = 0;
        for (uint32_t s = 0; s < pCfg->numSlotMax; s++) {
            const PN_EXP_SLOT_T& expSlot = expApi.pSlot[s];
            if (expSlot.used != OXEL_TRUE) {
                continue;
            }
            // Counted when reported, whether or not it fits: a block that does not fit is refused whole.
            OXEL_WIRE_WRITER_T wMod(wApi.room());
            if (modDiffModule(pPnio, pAR, wMod, expApi.number, expSlot)) {
                cntMod++;
                keepEntry(wApi, wMod);
            }
        }
        wApi.patch16(markCntMod, cntMod);
        // An API that reports no module is taken back; the others still count.
        if (cntMod != 0) {
            cntApi++;
            keepEntry(w, wApi);
        }
    }
    // The block header is already in the room at this point, but the returned length of 0 means
    // that none of it is used.
    if (cntApi == 0) {
        return 0;
    }
    w.patch16(markCntApi, cntApi);
    PN_blockEnd(w, markLen);
    // Besides running out of room, a block longer than the uint16_t return value can express is
    // refused, because the cast would shorten its length.
    if (!w.ok() || w.pos() > OXEL_MAX_U16) {
        // A cut block would misreport the configuration: the connect is refused instead.
        oxel_logErr("ModuleDiffBlock does not fit into %u bytes", static_cast<unsigned>(room.size()));
        pErrorStatus->errorCode = ERR_CODE_IOD_CONNECT_RES;
        pErrorStatus->errorDecode = ERR_DECODE_PNIO;
        pErrorStatus->errorCode1 = ERR_CODE1_CMRPC;
        pErrorStatus->errorCode2 = ERR_CODE2_OUT_OF_RESOURCES;
        return 0;
    }
    return static_cast<uint16_t>(w.pos());
}

// Writes the recorded expectation, whatever is really plugged; the record index decides how much
// of it. An unknown index, an element that is not expected and a room that is too small all return
// 0.
uint16_t PD_createExpIdentDataBlock(PN_INSTANCE_T* pPnio, AR_T* pAR, uint32_t api, uint16_t slot, uint16_t subSlot,
                                    uint16_t index, std::span<uint8_t> room)
{
    OXEL_HALT_IF_NULL(pPnio);
    PN_EXP_LEVEL_T level = PN_EXP_LEVEL_AR;
    switch (index) {
    case PN_REC_IDX_EXP_IDENT_SUBSLOT:
        level = PN_EXP_LEVEL_SUBSLOT;
        break;
    case PN_REC_IDX_EXP_IDENT_SLOT:
        level = PN_EXP_LEVEL_SLOT;
        break;
    case PN_REC_IDX_EXP_IDENT_AR:
        // The relation's slots of the requested API.
        level = PN_EXP_LEVEL_API;
        break;
    default:
        return 0;
    }
    uint32_t idxAR = 0;
    uint32_t idxApi = 0;
    uint32_t idxSlot = 0;
    uint32_t idxSub = 0;
    uint32_t cnt = 0;
    (void)PD_expSearchByIdentifier(pPnio, pAR, api, slot, subSlot, level, &idxAR, &idxApi, &idxSlot, &idxSub, &cnt);
    // The indices can be used only after exactly one match. On none they may be zero or come from
    // a partial match, and would point to the wrong entry.
    if (cnt != 1) {
        return 0;
    }

    OXEL_WIRE_WRITER_T w(room);
    const size_t markLen = PN_blockBegin(w, PN_BLOCK_TYPE_EXP_IDENT_DATA, 1, 1);
    // The search settled on one API, hence the fixed count. For a single subslot the data behind
    // the block header takes 2 + 4 + 2 + 2 + 4 + 2 + 2 + 4 = 22 bytes.
    w.be16(1);
    w.be32(api);
    const PN_EXP_API_T& expApi = expArs(pPnio)[idxAR].pApi[idxApi];
    // Written out by hand because expIdentSlot would list the slot's other subslots as well, while
    // this record covers just the one asked for.
    if (level == PN_EXP_LEVEL_SUBSLOT) {
        const PN_EXP_SLOT_T& expSlot = expApi.pSlot[idxSlot];
        w.be16(1);
        w.be16(expSlot.number);
        w.be32(expSlot.identNumber);
        w.be16(1);
        w.be16(expSlot.pSubslot[idxSub].number);
        w.be32(expSlot.pSubslot[idxSub].identNumber);
    } else if (level == PN_EXP_LEVEL_SLOT) {
        w.be16(1);
        expIdentSlot(pPnio, w, idxAR, idxApi, idxSlot);
    } else {
        // The number of used slots is known only after the loop, so its place is reserved and
        // patched.
        const size_t markCntSlot = w.mark16();
        uint16_t cntSlot = 0;
        for (uint32_t s = 0; s < pPnio->pCfg->numSlotMax; s++) {
            if (expApi.pSlot[s].used == OXEL_TRUE) {
                expIdentSlot(pPnio, w, idxAR, idxApi, s);
                cntSlot++;
            }
        }
        w.patch16(markCntSlot, cntSlot);
    }
    PN_blockEnd(w, markLen);
    // A record that does not fit is given up as a whole; its first part is not returned.
    if (!w.ok() || w.pos() > OXEL_MAX_U16) {
        oxel_logErr("ExpectedIdentificationData does not fit into %u bytes", static_cast<unsigned>(room.size()));
        return 0;
    }
    return static_cast<uint16_t>(w.pos());
}
