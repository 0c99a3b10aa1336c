// Loads, validates, rebuilds and saves the configuration image in which the record of each table
// variable lives. oxel_cmInitNvs has to come first: it allocates the save snapshot and the seen
// flags, then calls oxel_cmLoad, which reads storage into the live buffer, checks header and
// checksum, and points the table rows at their records. If any of that fails, oxel_cmRebuildVars
// lays the records out again from the table with zeroed values. oxel_cmSaveImpl compares the live
// buffer with a mirror of the last image loaded or written and goes to storage only when they
// differ.
#define OXEL_ID OXEL_ID_CM
#include "oxel_includes.h"
#include "oxel_cm.h"
#include "oxel_util.h"
#include "oxel_wire.h"

#include <cstring>

// The configuration image kept in storage byte for byte: a 16-byte header
// ("Yelt", version 0x1001, record bytes, Fletcher-32 over them; all
// little-endian) followed by the variable records.
//
// Everything here runs under the variable lock. A save's storage write runs
// nested main-loop passes on this thread, which may change variables (the
// lock is recursive) and ask for another save: the write therefore goes out
// from a snapshot, and a save asked for meanwhile runs once this one is done.
//
// A loaded file is untrusted even with a valid checksum: every record must
// lie inside the image, hold no more than its capacity, match a registered
// table variable in type and size, and each variable must appear exactly
// once; anything else is a mismatch and the defaults are rebuilt.

namespace {

constexpr uint8_t OXEL_CM_MAGIC[4] = {'Y', 'e', 'l', 't'};
constexpr uint32_t REC_HDR = sizeof(OXEL_CM_VAR_T);
// A rebuild copies the struct into the image as raw bytes, while a load reads it back as six
// 32-bit fields. 6 * 4 = 24 therefore has to be the whole struct, with no padding.
static_assert(OXEL_CM_HEADER_SIZE == 16 && REC_HDR == 24);

// Non-null also means initialised: oxel_cmInitNvs then skips the allocations, and oxel_cmSaveImpl
// refuses to run without it.
uint8_t* mpSnapshot = nullptr;
// One flag per table variable while a load walks the records.
uint8_t* mpSeen = nullptr;
// Both the length of mpSeen and the number of records a load demands, so it has to equal the sum
// of varCnt over all slots.
uint32_t mCntVars = 0;
bool mSaveRunning = false;
bool mSavePending = false;

OXEL_CM_STATE_T& cm()
{
    return *oxel_cmStateGet();
}

// Needs totalConfigSize to be at least the header size, or the unsigned difference wraps. A total
// of 1040 bytes leaves 1024 for records.
uint32_t recordBytes()
{
    return cm().totalConfigSize - OXEL_CM_HEADER_SIZE;
}

void imageZero()
{
    std::memset(cm().pConfigDataBuffer, 0, cm().totalConfigSize);
}

// Fletcher-32 sums 16-bit words, hence half the byte count. The header is left out because it
// holds the sum itself.
uint32_t checksum(const uint8_t* pImage, uint32_t size)
{
    return oxel_utilCrcFletcher32(pImage + OXEL_CM_HEADER_SIZE, size / 2);
}

// The table row of a stored record, with its position in the seen flags;
// virtual variables are never stored and never match.
OXEL_CM_VARENTRY_T* tableRowFind(uint32_t modId, uint32_t varId, uint32_t* pIdxFlat)
{
    // Counts the rows of the slots passed so far. With slots of 3, 0 and 5 variables, variable 2
    // of the third slot gets flag 3 + 0 + 2 = 5.
    uint32_t base = 0;
    for (uint32_t i = 0; i < cm().slotCnt; i++) {
        const OXEL_CM_MODULE_T& slot = cm().cmModulesPool[i];
        // varId doubles as the index into the slot's rows, so row v has to carry varId v for a
        // rebuilt image to find its rows again.
        if (slot.varCnt != 0 && slot.modId == modId && varId < slot.varCnt) {
            *pIdxFlat = base + varId;
            return &slot.var[varId];
        }
        base += slot.varCnt;
    }
    return nullptr;
}

// Only chooses what gets logged: a record without a table row is rejected whether or not its
// module exists.
bool moduleKnown(uint32_t modId)
{
    for (uint32_t i = 0; i < cm().slotCnt; i++) {
        if (cm().cmModulesPool[i].varCnt != 0 && cm().cmModulesPool[i].modId == modId) {
            return true;
        }
    }
    return false;
}

// pos counts from the start of the image, header included, so the first record is reported at 16.
void logNotFound(uint32_t modId, uint32_t varId, uint32_t pos)
{
    oxel_lmLog(OXEL_ID_CM, 98, 98, 4, 4, OXEL_LOG_SEV_ERROR, "Var with mod id $1 and var id $2");
    oxel_lmLogParamUINT32(modId);
    oxel_lmLogParamUINT32(varId);
    oxel_lmLogFinish();
    oxel_lmLog(OXEL_ID_CM, 99, 99, 8, 0, OXEL_LOG_SEV_ERROR, "    : NOT found (searched at $1)!");
    oxel_lmLogParamPTRDIFF(static_cast<int64_t>(pos));
    oxel_lmLogFinish();
}

// The six fields of a record header, in their stored order.
OXEL_CM_VAR_T recordHeaderRead(OXEL_WIRE_READER_T& r)
{
    // Each u32() moves the reader on, so the order of these statements is the storage format. The
    // caller makes sure that a full header is left.
    OXEL_CM_VAR_T hdr;
    hdr.modId = r.u32();
    hdr.varId = r.u32();
    hdr.flags = r.u32();
    hdr.type = r.u32();
    hdr.curSize = r.u32();
    hdr.totalSize = r.u32();
    return hdr;
}

// Walks the records of a checked header; re-points each table row at its
// record. Returns the end of the last record through pEnd.
OXEL_STATUS_T recordsWalk(uint8_t* pImage, uint32_t size, uint32_t* pEnd)
{
    std::memset(mpSeen, 0, mCntVars);
    OXEL_WIRE_READER_T recs(pImage + OXEL_CM_HEADER_SIZE, size, OXEL_ENDIAN_LITTLE);
    uint32_t cntFound = 0;
    // A tail of 1 to 24 bytes is not read as a record; it ends the loop and fails the check for
    // leftover bytes below.
    while (recs.left() > REC_HDR) {
        const size_t pos = OXEL_CM_HEADER_SIZE + recs.pos();
        const OXEL_CM_VAR_T hdr = recordHeaderRead(recs);
        // The same size macro spaces the records in oxel_cmRebuildVars, so both walks agree on
        // where the next record starts. The header is subtracted because the reader has already
        // passed it.
        const uint64_t lenValue = OXEL_CM_VAR_IMAGE_SIZE(hdr.totalSize) - REC_HDR;
        if (lenValue > recs.left()) {
            oxel_logErr("record at %u overruns the image", static_cast<unsigned>(pos));
            return OXEL_ERR_PARAM;
        }
        if (hdr.curSize > hdr.totalSize) {
            oxel_logErr("record at %u holds %u of %u bytes", static_cast<unsigned>(pos),
                        static_cast<unsigned>(hdr.curSize), static_cast<unsigned>(hdr.totalSize));
            return OXEL_ERR_PARAM;
        }
        uint32_t idxFlat = 0;
        OXEL_CM_VARENTRY_T* pRow = tableRowFind(hdr.modId, hdr.varId, &idxFlat);
        if (pRow == nullptr) {
            if (moduleKnown(hdr.modId)) {
                // What the lookup reports for an unknown variable of a module.
                oxel_lmLog(OXEL_ID_CM, 90, 90, 4, 4, OXEL_LOG_SEV_ERROR, "Tried to access UNKNOWN var with id $1-$2");
                oxel_lmLogParamUINT32(hdr.modId);
                oxel_lmLogParamUINT32(hdr.varId);
                oxel_lmLogFinish();
            }
            logNotFound(hdr.modId, hdr.varId, static_cast<uint32_t>(pos));
            return OXEL_ERR_PARAM;
        }
        if (static_cast<uint32_t>(pRow->type) != hdr.type) {
            oxel_lmLog(OXEL_ID_CM, 96, 96, 4, 4, OXEL_LOG_SEV_ERROR, "Var type of var with mod ID $1 and var ID $2");
            oxel_lmLogParamUINT32(hdr.modId);
            oxel_lmLogParamUINT32(hdr.varId);
            oxel_lmLogFinish();
            oxel_lmLog(OXEL_ID_CM, 97, 97, 4, 4, OXEL_LOG_SEV_ERROR, "    : DOES NOT match ($1 vs. $2)!");
            oxel_lmLogParamUINT32(static_cast<uint32_t>(pRow->type));
            oxel_lmLogParamUINT32(hdr.type);
            oxel_lmLogFinish();
            return OXEL_ERR_PARAM;
        }
        if (hdr.totalSize != pRow->maxSize) {
            oxel_logErr("var %u-%u stored with %u bytes, registered with %u", static_cast<unsigned>(hdr.modId),
                        static_cast<unsigned>(hdr.varId), static_cast<unsigned>(hdr.totalSize),
                        static_cast<unsigned>(pRow->maxSize));
            return OXEL_ERR_PARAM;
        }
        // Without this test, one variable stored twice could hide another that is missing, since
        // the count below would still come out right.
        if (mpSeen[idxFlat] != 0) {
            oxel_logErr("var %u-%u stored twice", static_cast<unsigned>(hdr.modId), static_cast<unsigned>(hdr.varId));
            return OXEL_ERR_PARAM;
        }
        mpSeen[idxFlat] = 1;
        cntFound++;
        oxel_logDbg("Loading %u-%u", static_cast<unsigned>(hdr.modId), static_cast<unsigned>(hdr.varId));
        // The row now refers to the bytes in the image, with no copy in between. If a later record
        // fails, the rows moved so far are set again by the rebuild in oxel_cmLoad.
        pRow->var = reinterpret_cast<OXEL_CM_VAR_T*>(pImage + pos);
        pRow->maxSize = hdr.totalSize;
        recs.skip(static_cast<size_t>(lenValue));
    }
    // Duplicates are already excluded, so an equal count means that every table variable was
    // found.
    if (cntFound != mCntVars || recs.left() != 0) {
        oxel_logErr("stored image holds %u of %u variables", static_cast<unsigned>(cntFound),
                    static_cast<unsigned>(mCntVars));
        return OXEL_ERR_PARAM;
    }
    *pEnd = static_cast<uint32_t>(OXEL_CM_HEADER_SIZE + recs.pos());
    return OXEL_OK;
}

OXEL_STATUS_T loadChecked(void)
{
    uint8_t* pImage = cm().pConfigDataBuffer;
    const uint32_t total = cm().totalConfigSize;
    // Bytes that the read does not fill are then zero rather than remains of the previous
    // configuration.
    imageZero();
    OXEL_STATUS_T res = oxel_targetNvsReadData(pImage, total);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    OXEL_WIRE_READER_T hdr(pImage, total, OXEL_ENDIAN_LITTLE);
    const std::span<const uint8_t> magic = hdr.bytes(sizeof(OXEL_CM_MAGIC));
    const uint32_t version = hdr.u32();
    const uint32_t size = hdr.u32();
    const uint32_t sumStored = hdr.u32();
    // ok() is tested first, so the magic bytes are compared only when the whole header could be
    // read.
    if (!hdr.ok() || std::memcmp(magic.data(), OXEL_CM_MAGIC, sizeof(OXEL_CM_MAGIC)) != 0) {
        return OXEL_ERR_PARAM;
    }
    if (version != OXEL_CM_VERSION) {
        oxel_lmLog(OXEL_ID_CM, 92, 92, 4, 4, OXEL_LOG_SEV_ERROR, "Versions DO NOT match (found $1, expected $2)!");
        oxel_lmLogParamUINT32(version);
        oxel_lmLogParamUINT32(OXEL_CM_VERSION);
        oxel_lmLogFinish();
        return OXEL_ERR_PARAM;
    }
    // The size comes from storage and sets how far the checksum and the record walk read, so it is
    // compared with the buffer's own size before either uses it.
    if (size != recordBytes()) {
        oxel_lmLog(OXEL_ID_CM, 93, 93, 4, 4, OXEL_LOG_SEV_ERROR, "Config sizes DO NOT match ($1 vs. $2)!");
        oxel_lmLogParamUINT32(size);
        oxel_lmLogParamUINT32(recordBytes());
        oxel_lmLogFinish();
        return OXEL_ERR_PARAM;
    }
    const uint32_t sumComputed = checksum(pImage, size);
    if (sumComputed != sumStored) {
        oxel_lmLog(OXEL_ID_CM, 94, 94, 4, 4, OXEL_LOG_SEV_ERROR, "Checksums $1 and $2 DONT match!");
        oxel_lmLogParamUINT32(sumComputed);
        oxel_lmLogParamUINT32(sumStored);
        oxel_lmLogFinish();
        return OXEL_ERR_PARAM;
    }
    oxel_lmLog(OXEL_ID_CM, 95, 95, 4, 4, OXEL_LOG_SEV_INFO, "Checksums $1 and $2 match!");
    oxel_lmLogParamUINT32(sumComputed);
    oxel_lmLogParamUINT32(sumStored);
    oxel_lmLogFinish();

    uint32_t end = 0;
    res = recordsWalk(pImage, size, &end);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // The walk accepts no leftover bytes, so end equals total here and remSize becomes 0.
    cm().pCurVar = pImage + end;
    cm().remSize = total - end;
    return OXEL_OK;
}

// Temporary values do not survive a restart.
void tempVarsClear(void)
{
    for (uint32_t i = 0; i < cm().slotCnt; i++) {
        OXEL_CM_MODULE_T& slot = cm().cmModulesPool[i];
        // A module can supply its own hook for resetting temporary values; the others get
        // oxel_cmTmpSet, which zeroes them.
        const oxel_cm_tmpset tmpset = (slot.tmpset != nullptr) ? slot.tmpset : oxel_cmTmpSet;
        for (uint32_t v = 0; v < slot.varCnt; v++) {
            OXEL_CM_VAR_T* pVar = slot.var[v].var;
            if ((pVar->flags & OXEL_CM_FLAGS_TEMP) == 0) {
                continue;
            }
            // Starts at the current size, so a hook that does not touch it leaves the size as it
            // was.
            uint32_t size = pVar->curSize;
            (void)tmpset(slot.modId, slot.var[v].varId, pVar, &size);
            // Keeps curSize within the capacity, which the next load insists on: if a hook reports
            // 12 for a variable of 8 bytes, 8 is stored.
            pVar->curSize = (size <= pVar->totalSize) ? size : pVar->totalSize;
        }
    }
}

} // namespace

OXEL_STATUS_T oxel_cmInitNvs(void)
{
    if (mpSnapshot == nullptr) {
        OXEL_STATUS_T res = oxel_memCalloc(&mpSnapshot, cm().totalConfigSize);
        if (OXEL_RES_ERR(res)) {
            oxel_logErr("could not allocate the save snapshot");
            return res;
        }
        mCntVars = oxel_cmGetVariablesCnt();
        // Asks for at least one byte, so a table without variables does not lead to a zero-sized
        // allocation.
        res = oxel_memCalloc(&mpSeen, (mCntVars != 0) ? mCntVars : 1);
        if (OXEL_RES_ERR(res)) {
            return res;
        }
    }
    // A failed load is not an error for the caller: oxel_cmLoad has already rebuilt the records,
    // and the flag records that defaults are in use.
    if (OXEL_RES_ERR(oxel_cmLoad())) {
        cm().flgValDefault.store(OXEL_TRUE);
    }
    return OXEL_OK;
}

OXEL_STATUS_T oxel_cmLoad(void)
{
    OXEL_LOCK_GUARD_T guard(cm().pLckVarTable);
    const OXEL_STATUS_T res = loadChecked();
    if (OXEL_RES_ERR(res)) {
        // The mirror keeps what it held, so the next save writes.
        (void)oxel_cmRebuildVars();
        return res;
    }
    // Copied before the temporary values are cleared, so the mirror matches storage. If the
    // clearing changes anything, the next save sees a difference and writes.
    std::memcpy(cm().pConfigDataBufferMirror, cm().pConfigDataBuffer, cm().totalConfigSize);
    tempVarsClear();
    return OXEL_OK;
}

OXEL_STATUS_T oxel_cmRebuildVars(void)
{
    OXEL_LOCK_GUARD_T guard(cm().pLckVarTable);
    // Clears values and padding as well as headers; both count in the checksum and in the
    // comparison made by a save.
    imageZero();
    uint8_t* pImage = cm().pConfigDataBuffer;
    const uint64_t end = cm().totalConfigSize;
    uint64_t pos = OXEL_CM_HEADER_SIZE;
    for (uint32_t i = 0; i < cm().slotCnt; i++) {
        OXEL_CM_MODULE_T& slot = cm().cmModulesPool[i];
        for (uint32_t v = 0; v < slot.varCnt; v++) {
            OXEL_CM_VARENTRY_T& row = slot.var[v];
            const uint64_t step = OXEL_CM_VAR_IMAGE_SIZE(row.maxSize);
            // The registration sized the image for exactly these rows.
            OXEL_ASSERT(step <= end - pos);
            // Flags and current size start at 0, so each variable is empty but has its full
            // capacity reserved.
            OXEL_CM_VAR_T hdr{slot.modId, row.varId, 0, static_cast<uint32_t>(row.type), 0, row.maxSize};
            std::memcpy(pImage + pos, &hdr, sizeof(hdr));
            row.var = reinterpret_cast<OXEL_CM_VAR_T*>(pImage + pos);
            pos += step;
        }
    }
    cm().pCurVar = pImage + pos;
    cm().remSize = static_cast<uint32_t>(end - pos);
    // Set through the normal setter, and only now, because the setter needs the rows to point at
    // their new records.
    const uint32_t version = OXEL_CM_VERSION;
    return oxel_cmSetVarValue(OXEL_ID_CM, CM_CM_VAR_VERSION, &version, sizeof(version), OXEL_FALSE, nullptr);
}

OXEL_STATUS_T oxel_cmSaveImpl(void)
{
    OXEL_LOCK_GUARD_T guard(cm().pLckVarTable);
    if (mSaveRunning) {
        // Asked for by a nested main-loop pass of the running save.
        mSavePending = true;
        return OXEL_OK_DELAYED;
    }
    if (mpSnapshot == nullptr) {
        return OXEL_ERR_NOT_INITIALIZED;
    }
    mSaveRunning = true;
    uint8_t* pImage = cm().pConfigDataBuffer;
    const uint32_t total = cm().totalConfigSize;
    OXEL_STATUS_T res = OXEL_OK;
    do {
        mSavePending = false;
        for (uint32_t i = 0; i < cm().slotCnt; i++) {
            OXEL_CM_MODULE_T& slot = cm().cmModulesPool[i];
            for (uint32_t v = 0; v < slot.varCnt; v++) {
                // The flags are part of the image, so a leftover modified bit alone would make it
                // differ from the mirror and cause a needless write.
                slot.var[v].var->flags &= ~OXEL_CM_FLAGS_MODIFIED;
            }
        }
        // On a match, continue jumps to the loop condition, where the pending flag has just been
        // cleared, so the save ends without touching storage.
        if (std::memcmp(pImage, cm().pConfigDataBufferMirror, total) == 0) {
            res = OXEL_OK;
            continue;
        }
        const uint32_t size = recordBytes();
        // Filling in the header does not disturb the checksum, which covers only the bytes behind
        // it.
        OXEL_WIRE_WRITER_T hdr(pImage, OXEL_CM_HEADER_SIZE, OXEL_ENDIAN_LITTLE);
        hdr.bytes(OXEL_CM_MAGIC, sizeof(OXEL_CM_MAGIC));
        hdr.u32(OXEL_CM_VERSION);
        hdr.u32(size);
        hdr.u32(checksum(pImage, size));
        std::memcpy(mpSnapshot, pImage, total);
        res = oxel_targetNvsWriteData(mpSnapshot, total);
        if (OXEL_RES_OK(res)) {
            // What storage now holds, not what the image became meanwhile.
            std::memcpy(cm().pConfigDataBufferMirror, mpSnapshot, total);
        } else {
            oxel_lmLog(OXEL_ID_CM, 91, 91, 0, 0, OXEL_LOG_SEV_ERROR, "failed to write to NVS");
            oxel_lmLogFinish();
        }
    } while (mSavePending && OXEL_RES_OK(res));
    // A failed write leaves the loop even when another save is pending. The mirror is unchanged in
    // that case, so a later save still compares with the last image loaded or written.
    mSavePending = false;
    mSaveRunning = false;
    return res;
}

OXEL_STATUS_T oxel_cmTmpSet(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar, uint32_t* pSizeNew)
{
    *pSizeNew = 0;
    // Clears the full capacity, not just the bytes in use, so the value looks the same as after a
    // rebuild.
    std::memset(oxel_cmVarData(pVar), 0, pVar->totalSize);
    oxel_lmLog(OXEL_ID_CM, 107, 107, 4, 4, OXEL_LOG_SEV_INFO, "tmp var cleared: $1, $2");
    oxel_lmLogParamUINT32(modId);
    oxel_lmLogParamUINT32(varId);
    oxel_lmLogFinish();
    oxel_lmLog(OXEL_ID_CM, 108, 108, 1, 0, OXEL_LOG_SEV_INFO, "    : ($1)");
    oxel_lmLogParamSTRING0(" ");
    oxel_lmLogFinish();
    return OXEL_OK;
}

OXEL_STATUS_T oxel_cmLoadCustom(void)
{
    OXEL_STATUS_T res = OXEL_OK;
    for (uint32_t i = 0; i < cm().slotCnt; i++) {
        OXEL_CM_MODULE_T& slot = cm().cmModulesPool[i];
        if (slot.load == nullptr) {
            continue;
        }
        for (uint32_t v = 0; v < slot.varCnt; v++) {
            OXEL_CM_VAR_T* pVar = slot.var[v].var;
            uint32_t size = pVar->curSize;
            // The hook gets the record itself and may fill the value in place; the size it reports
            // is limited to the capacity afterwards.
            res = slot.load(slot.modId, slot.var[v].varId, pVar, &size);
            pVar->curSize = (size <= pVar->totalSize) ? size : pVar->totalSize;
        }
    }
    return res;
}

OXEL_STATUS_T oxel_cmSaveCustom(void)
{
    OXEL_STATUS_T res = OXEL_OK;
    for (uint32_t i = 0; i < cm().slotCnt; i++) {
        OXEL_CM_MODULE_T& slot = cm().cmModulesPool[i];
        if (slot.save == nullptr) {
            continue;
        }
        for (uint32_t v = 0; v < slot.varCnt; v++) {
            res = slot.save(slot.modId, slot.var[v].varId, slot.var[v].var);
        }
    }
    return res;
}

OXEL_STATUS_T oxel_cmSaveCmfs(void)
{
    return OXEL_ERR_UNSUPPORTED;
}
