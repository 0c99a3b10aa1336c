// Serves two UDP channels for the tests: one returns datagrams unchanged, the other runs a text
// command and answers with text. A control datagram goes through ctrlCb, which makes a terminated
// string of it, and ctrlHandle, which picks the command and writes the answer; ctrlCb then sends
// that in the received buffer. Commands act on the framework's IPv4 settings or, through
// settingRead and settingWrite, on two configuration variables. Those variables are registered by
// stage handlers that appl_testNetInit hooks in, while appl_testNetSetup opens the channels.
#define OXEL_ID OXEL_ID_APPL
#include "oxel_includes.h"
#include "oxel_cm.h"
#include "oxel_net.h"
#include "oxel_queue.h"
#include "appl_test_net.h"

#include <cstdio>
#include <cstring>

// Both channel callbacks run on the main loop; the received buffer is the
// driver's until the callback returns, so the answer is written into it and
// sent before returning.

namespace {

// One row list feeds both the variable ids and the variable list, so a new setting needs a single
// row here. The length in a row is also the size of the buffer in settingRead and the limit in
// settingWrite; the three must change together.
#define APPL_TEST_CM_VARS(ROW)                                                                         \
    ROW(APPL_CM_VAR_SETTING, OXEL_CM_STRING, APPL_TEST_NET_SETTING_LEN, nullptr, nullptr)              \
    ROW(APPL_CM_VAR_SETTING_TMP, OXEL_CM_STRING, APPL_TEST_NET_SETTING_LEN, nullptr, nullptr)
OXEL_CM_VARIDS(APPL_TEST_CM_VAR_ID_T, APPL_TEST_CM_VARS);
OXEL_CM_VARLIST(mCmVarsAppl, APPL_TEST_CM_VARS);
OXEL_CM_MODDEF_T mCmModDefAppl = {OXEL_ID_APPL};
OXEL_STAGE_HANDLER_T mStageCmModReg;
OXEL_STAGE_HANDLER_T mStageCmModAdd;

OXEL_NET_CHAN_T* mpChanEcho = nullptr;
OXEL_NET_CHAN_T* mpChanCtrl = nullptr;

constexpr uint32_t CMD_MAX = 128;

OXEL_STATUS_T cmModReg(void)
{
    return oxel_cmRegModule(mCmVarsAppl);
}

OXEL_STATUS_T cmModAdd(void)
{
    return oxel_cmAddModule(&mCmModDefAppl, mCmVarsAppl, nullptr, nullptr, nullptr);
}

void echoCb(OXEL_NET_CB_TYPE_T cbType, OXEL_NET_CHAN_T* pChan, OXEL_BUFFER_T* pBuf)
{
    if (cbType == OXEL_NET_CB_NEW_DATA && pBuf != nullptr) {
        (void)oxel_netSend(pChan, pBuf);
    }
}

// Leaves an empty string in pDst if the variable is not found, so "get" still answers, with
// nothing after the equals sign.
void settingRead(uint32_t varId, char* pDst, uint32_t lenDst)
{
    OXEL_CM_VAR_T* pVar = nullptr;
    pDst[0] = '\0';
    if (OXEL_RES_ERR(oxel_cmGetVarById(OXEL_ID_APPL, varId, &pVar))) {
        return;
    }
    uint8_t val[APPL_TEST_NET_SETTING_LEN] = {};
    uint32_t len = 0;
    OXEL_CM_GETVARLEN_GENERIC(pVar, val, len);
    // A text of the full 32 bytes has no terminator in val; the precision stops the read at len.
    // The callers pass 33 bytes, so such a text still fits with its terminator.
    std::snprintf(pDst, lenDst, "%.*s", static_cast<int>(len), reinterpret_cast<const char*>(val));
}

OXEL_STATUS_T settingWrite(uint32_t varId, const char* strText, OXEL_BOOL_T flgTemp)
{
    // Counting stops at 33, one past the limit, which is enough to tell a text that is too long
    // from one of exactly 32 bytes. The length passed on excludes the terminator.
    const size_t len = strnlen(strText, APPL_TEST_NET_SETTING_LEN + 1);
    if (len > APPL_TEST_NET_SETTING_LEN) {
        return OXEL_ERR_PARAM;
    }
    const OXEL_STATUS_T res =
        oxel_cmSetVarValue(OXEL_ID_APPL, varId, strText, static_cast<uint32_t>(len), flgTemp, nullptr);
    // The save follows temporary values too, and its status becomes the result, so "ok" means that
    // both steps succeeded.
    return OXEL_RES_OK(res) ? oxel_cmSave() : res;
}

OXEL_STATUS_T ipParse(const char* strAddr, uint32_t* pAddr)
{
    return oxel_netAsciiToIp(strAddr, static_cast<uint32_t>(strnlen(strAddr, CMD_MAX)), pAddr);
}

// Builds the answer to one command into pAns.
void ctrlHandle(char* strCmd, char* pAns, uint32_t lenAns)
{
    if (std::strcmp(strCmd, "ip?") == 0) {
        uint32_t ip = 0;
        uint32_t mask = 0;
        uint32_t gw = 0;
        OXEL_BOOL_T flgTemp = OXEL_TRUE;
        const OXEL_STATUS_T res = oxel_netIpGet(&ip, &mask, &gw, &flgTemp);
        if (OXEL_RES_ERR(res)) {
            std::snprintf(pAns, lenAns, "error 0x%08x", static_cast<unsigned>(res));
            return;
        }
        char strIp[OXEL_NET_IP_STR_LEN];
        char strMask[OXEL_NET_IP_STR_LEN];
        char strGw[OXEL_NET_IP_STR_LEN];
        (void)oxel_netIpToAscii(ip, strIp, sizeof(strIp));
        (void)oxel_netIpToAscii(mask, strMask, sizeof(strMask));
        (void)oxel_netIpToAscii(gw, strGw, sizeof(strGw));
        std::snprintf(pAns, lenAns, "ip %s %s %s %s", strIp, strMask, strGw, (flgTemp == OXEL_TRUE) ? "temp" : "perm");
        return;
    }
    // strtok_r cuts strCmd in place, which is why the command is not const. Runs of spaces count
    // as one separator, and words after the fourth are ignored.
    if (std::strncmp(strCmd, "ipset ", 6) == 0) {
        char* pSave = nullptr;
        const char* strIp = strtok_r(strCmd + 6, " ", &pSave);
        const char* strMask = strtok_r(nullptr, " ", &pSave);
        const char* strGw = strtok_r(nullptr, " ", &pSave);
        const char* strKind = strtok_r(nullptr, " ", &pSave);
        uint32_t ip = 0;
        uint32_t mask = 0;
        uint32_t gw = 0;
        // Once the words run out, strtok_r keeps returning null, so testing the last one covers
        // all four. It has to come first: the parsing behind it needs valid pointers. Nothing is
        // applied until every field has passed.
        if (strKind == nullptr || OXEL_RES_ERR(ipParse(strIp, &ip)) || OXEL_RES_ERR(ipParse(strMask, &mask)) ||
            OXEL_RES_ERR(ipParse(strGw, &gw)) || (std::strcmp(strKind, "temp") != 0 && std::strcmp(strKind, "perm") != 0)) {
            std::snprintf(pAns, lenAns, "error syntax");
            return;
        }
        const OXEL_BOOL_T flgTemp = (std::strcmp(strKind, "temp") == 0) ? OXEL_TRUE : OXEL_FALSE;
        OXEL_STATUS_T res = oxel_netIpSet(ip, mask, gw, flgTemp);
        if (OXEL_RES_OK(res) && flgTemp != OXEL_TRUE) {
            res = oxel_cmSave();
        }
        if (OXEL_RES_ERR(res)) {
            std::snprintf(pAns, lenAns, "error 0x%08x", static_cast<unsigned>(res));
        } else {
            std::snprintf(pAns, lenAns, "ok");
        }
        return;
    }
    // The two prefixes cannot both match, as they differ in the fourth character: a space against
    // a 't'.
    const bool set = std::strncmp(strCmd, "set ", 4) == 0;
    const bool setTmp = std::strncmp(strCmd, "settmp ", 7) == 0;
    if (set || setTmp) {
        const OXEL_STATUS_T res = set ? settingWrite(APPL_CM_VAR_SETTING, strCmd + 4, OXEL_FALSE)
                                      : settingWrite(APPL_CM_VAR_SETTING_TMP, strCmd + 7, OXEL_TRUE);
        if (OXEL_RES_ERR(res)) {
            std::snprintf(pAns, lenAns, "error 0x%08x", static_cast<unsigned>(res));
        } else {
            std::snprintf(pAns, lenAns, "ok");
        }
        return;
    }
    if (std::strcmp(strCmd, "get") == 0) {
        char strSetting[APPL_TEST_NET_SETTING_LEN + 1];
        char strTmp[APPL_TEST_NET_SETTING_LEN + 1];
        settingRead(APPL_CM_VAR_SETTING, strSetting, sizeof(strSetting));
        settingRead(APPL_CM_VAR_SETTING_TMP, strTmp, sizeof(strTmp));
        std::snprintf(pAns, lenAns, "setting=%s tmp=%s", strSetting, strTmp);
        return;
    }
    std::snprintf(pAns, lenAns, "error unknown command");
}

void ctrlCb(OXEL_NET_CB_TYPE_T cbType, OXEL_NET_CHAN_T* pChan, OXEL_BUFFER_T* pBuf)
{
    if (cbType != OXEL_NET_CB_NEW_DATA || pBuf == nullptr || pBuf->ptrData == nullptr) {
        return;
    }
    // The datagram is untrusted: copied with its real length, terminated.
    char strCmd[CMD_MAX + 1];
    // Longer datagrams are cut, not refused: of 200 bytes the first 128 are run as the command.
    // The array has one byte more for the terminator.
    const uint32_t len = (pBuf->dataLen < CMD_MAX) ? pBuf->dataLen : CMD_MAX;
    std::memcpy(strCmd, pBuf->ptrData, len);
    strCmd[len] = '\0';
    size_t n = std::strlen(strCmd);
    // Strips line ends so that commands typed with a line tool match the exact compares: "ip?\r\n"
    // shrinks from 5 characters to 3. Other trailing blanks stay and become part of a stored text.
    while (n > 0 && (strCmd[n - 1] == '\n' || strCmd[n - 1] == '\r')) {
        strCmd[--n] = '\0';
    }
    char strAns[CMD_MAX];
    ctrlHandle(strCmd, strAns, sizeof(strAns));
    // snprintf terminates within strAns, so the answer has at most 127 characters and fits the
    // 16-bit dataLen. The terminator is not sent.
    const size_t lenAns = std::strlen(strAns);
    // An answer that does not fit the received buffer is dropped, and the peer gets no reply.
    if (lenAns > pBuf->bufSize) {
        return;
    }
    std::memcpy(pBuf->ptrData, strAns, lenAns);
    pBuf->dataLen = static_cast<uint16_t>(lenAns);
    (void)oxel_netSend(pChan, pBuf);
}

// On success *ppChan holds an active, non-blocking channel. If a step after the open fails, the
// channel is closed and the pointer reset to null, so no closed channel stays behind in it.
OXEL_STATUS_T chanOpen(OXEL_NET_CHAN_T** ppChan, uint16_t port, OXEL_NET_CB_T callback)
{
    OXEL_NET_ADDR_T addr{};
    addr.localPort = port;
    OXEL_STATUS_T res = oxel_netOpen(ppChan, &addr, OXEL_NET_UDP_SERVER, callback);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    uint32_t nonBlock = 1;
    res = oxel_netSetOption(*ppChan, OXEL_NET_OPTION_NONBLOCK, &nonBlock);
    if (OXEL_RES_OK(res)) {
        res = oxel_netActivate(*ppChan);
    }
    if (OXEL_RES_ERR(res)) {
        (void)oxel_netClose(*ppChan);
        *ppChan = nullptr;
    }
    return res;
}

} // namespace

OXEL_STATUS_T appl_testNetInit(void)
{
    // Only hooks the handlers in; cmModReg and cmModAdd run later, when the framework reaches
    // their stages.
    OXEL_STATUS_T res = oxel_mainStageReg(OXEL_STAGE_CM_MOD_REG, &mStageCmModReg, OXEL_STAGE_INIT, cmModReg);
    if (OXEL_RES_OK(res)) {
        res = oxel_mainStageReg(OXEL_STAGE_CM_MOD_ADD, &mStageCmModAdd, OXEL_STAGE_INIT, cmModAdd);
    }
    return res;
}

OXEL_STATUS_T appl_testNetSetup(void)
{
    OXEL_STATUS_T res = chanOpen(&mpChanEcho, APPL_TEST_NET_PORT_ECHO, echoCb);
    if (OXEL_RES_OK(res)) {
        res = chanOpen(&mpChanCtrl, APPL_TEST_NET_PORT_CTRL, ctrlCb);
    }
    if (OXEL_RES_ERR(res)) {
        std::printf("test application: UDP channels failed: 0x%08x\n", static_cast<unsigned>(res));
        return res;
    }
    std::printf("test application: UDP echo on port %u, control on port %u\n",
                static_cast<unsigned>(APPL_TEST_NET_PORT_ECHO), static_cast<unsigned>(APPL_TEST_NET_PORT_CTRL));
    return OXEL_OK;
}
