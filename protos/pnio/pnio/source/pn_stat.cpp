// Counts with relaxed atomic adds, which lose no increment but order no other memory.
#define OXEL_ID OXEL_ID_APPL
#include "pn_includes.h"

#include "pn_pnio.h"
#include "pn_stat.h"

void PN_statInc(PN_INSTANCE_T* pPnio, PN_STAT_TYPE_T idx)
{
    OAL_ASSERT(PN_STAT_END_MARKER > idx);
    pPnio->stats.gStats[idx].fetch_add(1, std::memory_order_relaxed);
}
