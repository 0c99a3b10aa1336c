#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_dev.h"

IOD_STATUS_T DEV_init(PN_INSTANCE_T*)
{
    return IOD_OK;
}

IOD_STATUS_T PN_devConfTestGet(const char** ppStd, const char** ppTestSpec, const char** ppTestcases,
                               const char** ppArt, const char** ppSl1Test, const char** ppPnio, const char** ppGsd)
{
    const struct {
        const char** pp;
        const char* str;
    } texts[] = {{ppStd, "V2.4"},     {ppTestSpec, "V2.4a March 2019"}, {ppTestcases, "Bundle July 2019"},
                 {ppArt, "V2.4.1.3"}, {ppSl1Test, "V2.40.0 V1.2"},      {ppPnio, "2.4"},
                 {ppGsd, "2.35"}};
    for (const auto& t : texts) {
        if (t.pp != nullptr) {
            *t.pp = t.str;
        }
    }
    return IOD_OK;
}
