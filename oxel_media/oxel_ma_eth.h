// Ethernet media adapter: the thin layer between an Ethernet driver and the
// Ethernet media interface. Drivers register four functions; the interface
// binds itself and registers the callbacks through which the driver's
// threads hand in received frames, fetch frames to send and report them sent.
#pragma once

#include "oxel_types.h"
#include "oxel_id.h"
#include "oxel_queue.h"
#include "oxel_inst.h"

#include <atomic>

struct OXEL_MA_ETH_T;
struct OXEL_MI_ETH_T;

using OXEL_MA_ETH_INIT_T = OXEL_STATUS_T (*)(OXEL_MA_ETH_T* pMaEthHdl);
using OXEL_MA_ETH_OPEN_T = OXEL_STATUS_T (*)(OXEL_MA_ETH_T* pMaEthHdl);
using OXEL_MA_ETH_SEND_T = void (*)(OXEL_MA_ETH_T* pMaEthHdl);
using OXEL_MA_ETH_CMD_T = OXEL_STATUS_T (*)(OXEL_MA_ETH_T* pMaEthHdl, uint32_t cmd, OXEL_BOOL_T wrFlag, uint32_t port,
                                            void* pArg);

enum OXEL_MA_ETH_CB_TYPE_T : uint32_t {
    OXEL_MA_ETH_RECV = 0,
    OXEL_MA_ETH_SEND_FRAME_GET = 1,
    OXEL_MA_ETH_SEND_DONE = 2,
};

using OXEL_MA_ETH_CB_RECV_T = void (*)(OXEL_MA_ETH_T* pMaEthHdl, uint32_t portIdx, OXEL_BUFFER_T** ppBuf);
using OXEL_MA_ETH_CB_SEND_FRAME_GET_T = OXEL_STATUS_T (*)(OXEL_MA_ETH_T* pMaEthHdl, OXEL_BUFFER_T** ppBuf);
using OXEL_MA_ETH_CB_SEND_DONE_T = void (*)(OXEL_MA_ETH_T* pMaEthHdl, OXEL_BUFFER_T** ppBuf, OXEL_BOOL_T doneFlag);

union OXEL_MA_ETH_CB_T {
    OXEL_MA_ETH_CB_RECV_T recv;
    OXEL_MA_ETH_CB_SEND_FRAME_GET_T sendFrameGet;
    OXEL_MA_ETH_CB_SEND_DONE_T sendDone;
};

// Appended during start-up, walked by the driver's threads: each entry is
// complete before the release store that links it.
struct OXEL_MA_ETH_CB_LIST_T {
    std::atomic<OXEL_MA_ETH_CB_LIST_T*> pNext;
    OXEL_MA_ETH_CB_TYPE_T typeCb;
    OXEL_MA_ETH_CB_T fCb;
};

struct OXEL_MA_ETH_CFG_T {
    uint32_t port;
    uint8_t macAddr[6];
};

// One adapter: instance of type OXEL_ID_MA_ETH, created zeroed.
struct OXEL_MA_ETH_T {
    OXEL_INSTANCE_HEADER(hdr);
    OXEL_MA_ETH_INIT_T fInit;
    OXEL_MA_ETH_OPEN_T fOpen;
    OXEL_MA_ETH_SEND_T fSend;
    OXEL_MA_ETH_CMD_T fCmd;
    std::atomic<OXEL_MA_ETH_CB_LIST_T*> pCbList;
    OXEL_MA_ETH_CFG_T cfg;
    OXEL_MI_ETH_T* pMiInst;
    void* pData;
    OXEL_BOOL_T flgOpen;
};

OXEL_STATUS_T oxel_maEthDrvReg(uint32_t id, OXEL_MA_ETH_T** ppMaEthHdl, OXEL_MA_ETH_INIT_T fInit,
                               OXEL_MA_ETH_OPEN_T fOpen, OXEL_MA_ETH_SEND_T fSend, OXEL_MA_ETH_CMD_T fCmd,
                               void* pData);
OXEL_STATUS_T oxel_maEthGetById(OXEL_MA_ETH_T** ppMaEthHdl, uint32_t id);
OXEL_STATUS_T oxel_maEthInit(OXEL_MA_ETH_T* pMaEthHdl);
OXEL_STATUS_T oxel_maEthOpen(OXEL_MA_ETH_T* pMaEthHdl);
OXEL_STATUS_T oxel_maEthSend(OXEL_MA_ETH_T* pMaEthHdl);
OXEL_STATUS_T oxel_maEthCmd(OXEL_MA_ETH_T* pMaEthHdl, uint32_t cmd, OXEL_BOOL_T wrFlag, uint32_t port, void* pArg);
OXEL_STATUS_T oxel_maEthCbReg(OXEL_MA_ETH_T* pMaEthHdl, OXEL_MA_ETH_CB_TYPE_T typeCb, OXEL_MA_ETH_CB_T fCb);
void oxel_maEthRecvCb(OXEL_MA_ETH_T* pMaEthHdl, uint32_t portIdx, OXEL_BUFFER_T** ppBuf);
OXEL_STATUS_T oxel_maEthSendFrameGetCb(OXEL_MA_ETH_T* pMaEthHdl, OXEL_BUFFER_T** ppBuf);
void oxel_maEthSendDoneCb(OXEL_MA_ETH_T* pMaEthHdl, OXEL_BUFFER_T** ppBuf, OXEL_BOOL_T doneFlag);
OXEL_STATUS_T oxel_maEthCfgMacAddrGet(OXEL_MA_ETH_T* pMaHdl, uint8_t* pMacAddr);
