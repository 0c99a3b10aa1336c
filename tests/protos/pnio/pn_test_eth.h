// A fake Ethernet adapter at the seam where a driver meets the media
// interface: answers the link commands from a table the test sets, records
// every write, and hands out what was queued for sending.
#pragma once

#include "oxel_includes.h"
#include "oxel_main.h"
#include "oxel_ma_eth.h"
#include "oxel_mi_eth.h"

#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

struct PnTestEth {
    static inline const uint8_t kMac[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
    // The MAC address the adapter reports (kMac unless a test sets another).
    static inline uint8_t mac[6] = {};
    static inline OXEL_MA_ETH_T* pMa = nullptr;
    // Read values by (command, port); a missing entry reads as unsupported.
    static inline std::map<std::pair<uint32_t, uint32_t>, uint32_t> reads;
    // Writes as (command, port, value) in order; value is the first 4 bytes.
    static inline std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> writes;
    static inline bool writesFail = false;

    static OXEL_STATUS_T init(OXEL_MA_ETH_T*) { return OXEL_OK; }
    static OXEL_STATUS_T open(OXEL_MA_ETH_T*) { return OXEL_OK; }
    static void send(OXEL_MA_ETH_T*) {}
    static OXEL_STATUS_T cmd(OXEL_MA_ETH_T*, uint32_t c, OXEL_BOOL_T wr, uint32_t port, void* pArg)
    {
        if (c == OXEL_ETH_CMD_MAC_ADDR && wr != OXEL_TRUE) {
            memcpy(pArg, mac, sizeof(mac));
            return OXEL_OK;
        }
        if (wr == OXEL_TRUE) {
            uint32_t v = 0;
            memcpy(&v, pArg, sizeof(v));
            writes.emplace_back(c, port, v);
            return writesFail ? OXEL_ERR_UNSUPPORTED : OXEL_OK;
        }
        const auto it = reads.find({c, port});
        if (it == reads.end()) {
            return OXEL_ERR_UNSUPPORTED;
        }
        memcpy(pArg, &it->second, sizeof(uint32_t));
        return OXEL_OK;
    }

    // Before the framework's stages: registers the adapter and the interface.
    static void reg()
    {
        memcpy(mac, kMac, sizeof(mac));
        reads.clear();
        writes.clear();
        writesFail = false;
        ASSERT_EQ(oxel_maEthDrvReg(0, &pMa, init, open, send, cmd, nullptr), OXEL_OK);
        ASSERT_EQ(oxel_miEthReg(), OXEL_OK);
    }
    // After the stack's test bring-up: the Ethernet stages.
    static void up() { ASSERT_EQ(oxel_mainStageProcess(OXEL_STAGE_INIT, OXEL_STAGE_ETH_PRE), OXEL_OK); }

    // Every frame queued for sending, in order, as bytes; the driver reports
    // each as sent (or, with done false, as failed).
    static std::vector<std::vector<uint8_t>> sent(bool done = true)
    {
        std::vector<std::vector<uint8_t>> out;
        OXEL_BUFFER_T* pBuf = nullptr;
        while (OXEL_RES_OK(oxel_miEthSendFrameGet(pMa, &pBuf)) && pBuf != nullptr) {
            out.emplace_back(pBuf->ptrData, pBuf->ptrData + pBuf->dataLen);
            oxel_miEthSendDone(pMa, &pBuf, done ? OXEL_TRUE : OXEL_FALSE);
            pBuf = nullptr;
        }
        return out;
    }
};
