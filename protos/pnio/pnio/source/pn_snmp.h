// SNMP hooks: called at start-up and at a DCP reset; this system has no
// SNMP agent, so they only succeed.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

IOD_STATUS_T PN_snmpInit(void);
IOD_STATUS_T PN_snmpReset(void);
