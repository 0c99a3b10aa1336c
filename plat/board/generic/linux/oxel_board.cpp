#define OXEL_ID OXEL_ID_TGT
#include "oxel_includes.h"
#include "oxel_board.h"

// Stand-in until the board is built: no storage regions, no button.

OXEL_STATUS_T oxel_targetBsimInit(void)
{
    return OXEL_OK;
}

uint32_t oxel_tgtBoardNvsGetSize(void)
{
    return 0;
}

OXEL_STATUS_T oxel_tgtBoardNvsReadData(uint8_t* pData, uint32_t size)
{
    UNUSEDARG(pData);
    UNUSEDARG(size);
    return OXEL_ERR_UNSUPPORTED;
}

OXEL_STATUS_T oxel_tgtBoardNvsWriteData(const uint8_t* pData, uint32_t size)
{
    UNUSEDARG(pData);
    UNUSEDARG(size);
    return OXEL_ERR_UNSUPPORTED;
}
