// DCP identify name filter, run on the receive thread: an Identify request
// whose first block asks for another station name is dropped there.
#pragma once

#include "oxel_types.h"

struct OXEL_CM_VAR_T;

// flgMixCase: the stack accepts mixed-case station names (its setting
// flgDcpAcceptMixcaseStation); the name is then compared without case.
OXEL_STATUS_T oxel_pnioFwInit(OXEL_BOOL_T flgMixCase);
OXEL_STATUS_T oxel_pnioFwNosUpdate(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar);
// pData is the data after the FrameID, lenData its received length.
OXEL_STATUS_T oxel_pnioFw(const uint8_t* pData, uint32_t lenData, uint16_t idPnio);
OXEL_STATUS_T oxel_pnioFwDcp(const uint8_t* pData, uint32_t lenData);
