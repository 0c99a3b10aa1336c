// Neither hook touches any state, so repeated calls change nothing.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_snmp.h"

IOD_STATUS_T PN_snmpInit(void)
{
    return IOD_OK;
}

IOD_STATUS_T PN_snmpReset(void)
{
    return IOD_OK;
}
