// Records relation events in a small ring inside the instance and copies that ring into a read
// answer. Entries are stored in their wire form when added, so a read needs no conversion, only a
// block head and one copy. The cursor and the count are separate: the cursor chooses the next
// slot, the count how many slots are sent.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <cstring>

#include "oxel_timer.h"
#include "oxel_wire.h"
#include "pn_pnio.h"
#include "pn_rec.h"
#include "pn_rec_log.h"
#include "pn_util.h"

IOD_STATUS_T PN_recRdLogBookDataInit(PN_INSTANCE_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    // The next entry goes to slot 0; the count stays as it is.
    pPnio->recLog.pLogBookCurrEntry = nullptr;
    return IOD_OK;
}

void PN_recRdLogBookAddEntry(PN_INSTANCE_T* pPnio, const uint8_t* pArUUID, const ERROR_STATUS_T* pErrStatus,
                             uint32_t entryDetail)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pArUUID);
    OXEL_HALT_IF_NULL(pErrStatus);
    PN_INSTANCE_RECDATA_LOG_T& log = pPnio->recLog;
    LOG_DATA_ENTRY_T* const pFirst = &log.logBookBuf[0];
    LOG_DATA_ENTRY_T* pNext = pFirst;
    // Without a cursor, or with the cursor on the last slot, writing starts at slot 0: the fifth
    // event replaces the first.
    if (log.pLogBookCurrEntry != nullptr && log.pLogBookCurrEntry < pFirst + PN_REC_LOG_MAX_ENTRIES - 1) {
        pNext = log.pLogBookCurrEntry + 1;
    }
    log.pLogBookCurrEntry = pNext;
    if (log.cntLogEntries < PN_REC_LOG_MAX_ENTRIES) {
        log.cntLogEntries++;
    }
    OXEL_WIRE_WRITER_T w(std::span<uint8_t>(reinterpret_cast<uint8_t*>(pNext), sizeof(*pNext)));
    w.be64(oxel_timerTsGet());
    w.bytes(pArUUID, sizeof(UUID_T));
    w.bytes(pErrStatus, sizeof(ERROR_STATUS_T));
    w.be32(entryDetail);
}

IOD_STATUS_T PN_recRdLogBookDataReal(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRespSize)
{
    OXEL_HALT_IF_NULL(pPnio);
    OXEL_HALT_IF_NULL(pRespSize);
    const PN_INSTANCE_RECDATA_LOG_T& log = pPnio->recLog;
    const uint16_t cnt = (log.cntLogEntries > PN_REC_LOG_MAX_ENTRIES) ? PN_REC_LOG_MAX_ENTRIES : log.cntLogEntries;
    OXEL_WIRE_WRITER_T w(room);
    const size_t mark = PN_blockBegin(w, PN_REC_BLK_TYPE_LOGBOOKDATA, 1, 0);
    // The same clock as in the entries, so the reader can work out their age.
    w.be64(oxel_timerTsGet());
    w.be16(cnt);
    // Copied in slot order, not by age: after a fifth event the newest entry comes first.
    w.bytes(log.logBookBuf, sizeof(LOG_DATA_ENTRY_T) * cnt);
    PN_blockEnd(w, mark);
    if (!w.ok()) {
        return IOD_OVERFLOW_ERR;
    }
    *pRespSize = static_cast<uint16_t>(w.pos());
    return IOD_OK;
}

IOD_STATUS_T PN_recRdLogBookData(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                 ERROR_STATUS_T* pStatus)
{
    OXEL_HALT_IF_NULL(pStatus);
    if (PN_recRdLogBookDataReal(pPnio, room, pRecLen) != IOD_OK) {
        PN_recStatusSet(pStatus, ERR_CODE_IOD_READ_RES, PN_REC_ERR1_RANGE, 0);
        return IOD_ERROR_SET;
    }
    return IOD_OK;
}
