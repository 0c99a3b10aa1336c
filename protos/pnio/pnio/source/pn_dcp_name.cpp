// Station name rules and storage, vendor name, the DCP signal and Hello.
#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include <cstring>

#include "oxel_cm.h"
#include "oxel_target.h"
#include "oxel_timer.h"
#include "pn_ar.h"
#include "pn_cfg.h"
#include "pn_dcp.h"
#include "pn_lmpm.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"
#include "pn_util.h"

namespace {

// The low bit of the first byte is set, so this is a multicast address and Hello reaches listeners
// without the device knowing any controller.
constexpr uint8_t MAC_ADDR_DCP_HELLO[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x01};

// Order matters: PN_dcpAddRespBlocks writes the blocks in this sequence and stops at the first
// that does not fit, so the later entries are the first to be lost.
constexpr uint16_t dcpHelloBlockListMandatory[] = {
    PN_DCP_OPT_NAME, PN_DCP_OPT_IP_PARAM, PN_DCP_OPT_DEVICE_ID, PN_DCP_OPT_ROLE, PN_DCP_OPT_INITIATIVE,
};

constexpr uint32_t LED_DCP_SIGNAL = 1u;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Both ends are inclusive, so the caller must have checked that index "to" lies inside the string.
bool digitsAt(const char* s, uint32_t from, uint32_t to)
{
    for (uint32_t i = from; i <= to; i++) {
        if (!isDigit(s[i])) {
            return false;
        }
    }
    return true;
}

bool labelCharOk(char c, bool mixCase)
{
    return (c >= 'a' && c <= 'z') || isDigit(c) || c == '-' || (mixCase && c >= 'A' && c <= 'Z');
}

// The pointer is loaded anew for each event, so a replaced callback takes effect from the next
// event on.
IOD_STATUS_T cbRaise(PN_INSTANCE_T* pPnio, IOD_CALLBACK_ID_T id, IOD_CALLBACK_T* pCb)
{
    return pPnio->pdev.PNA_callback.load()(pPnio, id, pCb);
}

// Read, change one bit, write back: the other LEDs keep their state.
void ledSet(bool on)
{
    const uint32_t leds = oxel_targetGetLeds();
    oxel_targetSetLeds(on ? (leds | LED_DCP_SIGNAL) : (leds & ~LED_DCP_SIGNAL));
}

} // namespace

// OXEL_TRUE means the label has a reserved port form and must be refused. Digits are expected at 5
// to 7 ("port-001", length 8) and, in the long form, also at 9 to 13 after a dash
// ("port-001-00001", length 14). "port-1" matches neither and is an ordinary label. The compare is
// case-sensitive, so mixed-case input has to be lower-cased beforehand.
OXEL_BOOL_T PN_dcpIsLabelPortId(const char* strName, uint32_t len)
{
    if (len <= 4 || strncmp(strName, "port-", 5) != 0) {
        return OXEL_FALSE;
    }
    if (len == 8 && digitsAt(strName, 5, 7)) {
        oxel_logErr("station name has invalid form: port-XXX (X = digit)");
        return OXEL_TRUE;
    }
    if (len == 14 && digitsAt(strName, 5, 7) && strName[8] == '-' && digitsAt(strName, 9, 13)) {
        oxel_logErr("station name has invalid form: port-XXX-XXXXX (X = digit)");
        return OXEL_TRUE;
    }
    return OXEL_FALSE;
}

// Walks the labels between the dots; the name needs no terminator, as only len bounds it. A length
// of 0 is valid and stands for a device without a name.
OXEL_BOOL_T PN_dcpIsStationNameValid(PN_INSTANCE_T* pPnio, const char* strName, uint32_t len)
{
    if (len == 0) {
        return OXEL_TRUE;
    }
    if (len > PN_DCP_LEN_SNAME) {
        oxel_logErr("station name length error: %u octets, allowed: %u - %u octets", static_cast<unsigned>(len), 1u,
                    static_cast<unsigned>(PN_DCP_LEN_SNAME));
        return OXEL_FALSE;
    }
    const bool mixCase = pPnio->pCfg->flgDcpAcceptMixcaseStation == OXEL_TRUE;
    bool numForm = true;
    unsigned cntLabel = 0;
    uint32_t start = 0;
    // The bound is <= so that a trailing dot is caught: for "a." (len 2) the second pass starts at
    // 2, finds an empty label and refuses the name.
    while (start <= len) {
        uint32_t end = start;
        while (end < len && strName[end] != '.') {
            end++;
        }
        const char* pLabel = strName + start;
        const uint32_t lenLabel = end - start;
        cntLabel++;
        oxel_logInfo("station label #%u: %.*s", cntLabel, static_cast<int>(lenLabel), pLabel);
        // Must come before the dash test, which reads the first and the last character and would
        // index out of the label at length 0.
        if (lenLabel == 0 || lenLabel > PN_DCP_LEN_LABEL) {
            oxel_logErr("station label length error: %u octets, allowed: %u - %u octects",
                        static_cast<unsigned>(lenLabel), 1u, static_cast<unsigned>(PN_DCP_LEN_LABEL));
            return OXEL_FALSE;
        }
        if (pLabel[0] == '-' || pLabel[lenLabel - 1] == '-') {
            oxel_logErr("station label starts or ends with dash");
            return OXEL_FALSE;
        }
        // Stays true only while every label so far is a row of one to three digits, and never
        // returns to true. Such labels need no character check, so the tests below are skipped for
        // them.
        if (numForm) {
            numForm = lenLabel < 4 && PN_utilIsDigitRow(pLabel, lenLabel) == OXEL_TRUE;
        }
        if (!numForm) {
            if (cntLabel == 1 && PN_dcpIsLabelPortId(pLabel, lenLabel) == OXEL_TRUE) {
                oxel_logErr("first label contains not allowed port ID");
                return OXEL_FALSE;
            }
            for (uint32_t i = 0; i < lenLabel; i++) {
                if (!labelCharOk(pLabel[i], mixCase)) {
                    oxel_logErr("disallowed label character, allowed: [a-z0-9-]");
                    return OXEL_FALSE;
                }
            }
        }
        if (end == len) {
            break;
        }
        start = end + 1;
    }
    if (numForm && cntLabel == 4) {
        oxel_logErr("label consists of invalid IPv4 address form");
        return OXEL_FALSE;
    }
    return OXEL_TRUE;
}

// Checks the name, lets the application refuse it, stores it and then reports it. Null with length
// 0 removes the name. The two callbacks are raised only if flgCb is set.
IOD_STATUS_T PN_devSetDeviceName(PN_INSTANCE_T* pPnio, const char* strName, uint32_t length, OXEL_BOOL_T permFlag,
                                 OXEL_BOOL_T flgCb)
{
    static const char empty = 0;
    if (strName == nullptr) {
        if (length != 0) {
            oxel_logErr("failed to set device name");
            return IOD_DCP_INVALID_DEVICE_NAME;
        }
        strName = &empty;
    }
    // Has to precede the copy into the fixed array. The validity check is called here just for its
    // log message.
    if (length > PN_DCP_LEN_SNAME) {
        (void)PN_dcpIsStationNameValid(pPnio, strName, length);
        oxel_logErr("failed to set device name");
        return IOD_DCP_INVALID_DEVICE_NAME;
    }
    // The caller's buffer may be constant or a received frame: the
    // lower-case form is made in a copy of our own, and that copy is what
    // the rules judge ("PORT-001" is a port ID once lower-cased).
    char name[PN_DCP_LEN_SNAME + 1] = {};
    memcpy(name, strName, length);
    if (pPnio->pCfg->flgDcpAcceptMixcaseStation == OXEL_TRUE) {
        for (uint32_t i = 0; i < length; i++) {
            name[i] = PN_utilAsciiLower(name[i]);
        }
    }
    if (PN_dcpIsStationNameValid(pPnio, name, length) != OXEL_TRUE) {
        oxel_logErr("failed to set device name");
        return IOD_DCP_INVALID_DEVICE_NAME;
    }
    // Asked before anything is changed, so a refusal leaves the stored name and the running ARs as
    // they were. The pointer refers to the local copy and is valid only during the callback.
    if (flgCb == OXEL_TRUE) {
        IOD_CALLBACK_T cb{};
        cb.data[0].pcu8 = reinterpret_cast<const uint8_t*>(name);
        cb.data[1].u32 = length;
        cb.data[2].boolVal = permFlag;
        const IOD_STATUS_T res = cbRaise(pPnio, IOD_CB_STATION_NAME_VERIFY, &cb);
        if (res >= IOD_OK_END_MARKER) {
            oxel_logErr("DCP device name set denied by application");
            return res;
        }
    }

    OXEL_CM_VAR_T* pVar = PN_oxelCmVarGet(PN_OXEL_CM_VAR_STATION_NAME);
    bool store = false;
    OXEL_BOOL_T same = OXEL_FALSE;
    (void)oxel_cmCompare(pVar, name, length, &same);
    // ARs are closed only when the name itself differs; a change between permanent and temporary
    // alone leaves them running.
    if (same != OXEL_TRUE) {
        oxel_logInfo("station name changed or removed, closing all ARs");
        AR_deleteAll(pPnio, ERR_CODE2_DCP_STATION_NAME_CHANGED);
        OXEL_ASSERT(PN_oxelCmVars[PN_OXEL_CM_VAR_STATION_NAME].var->totalSize >= length);
        PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_STATION_NAME, name, length);
        store = true;
    }
    OXEL_BOOL_T flgTemp = OXEL_FALSE;
    (void)oxel_cmGetVarFlag(PN_OXEL_CM_MOD_ID, PN_OXEL_CM_VAR_STATION_NAME, OXEL_CM_FLAGS_TEMP, &flgTemp);
    const bool permOld = flgTemp != OXEL_TRUE;
    const bool permNew = permFlag == OXEL_TRUE;
    // The same name may arrive with the other permanence. Its bytes are then not rewritten, so the
    // variable is marked modified explicitly.
    if (permOld != permNew) {
        oxel_logInfo("station name permanent flag changed (%s => %s), storing configuration",
                     permOld ? "perm" : "temp", permNew ? "perm" : "temp");
        (void)OXEL_CM_SETFLAG(PN_OXEL_CM_MOD_ID, PN_OXEL_CM_VAR_STATION_NAME, OXEL_CM_FLAGS_TEMP,
                              permNew ? OXEL_FALSE : OXEL_TRUE);
        (void)OXEL_CM_SETFLAG(PN_OXEL_CM_MOD_ID, PN_OXEL_CM_VAR_STATION_NAME, OXEL_CM_FLAGS_MODIFIED, OXEL_TRUE);
        store = true;
    }
    // Repeating the current name and mode ends here: no save and no IOD_CB_STATION_NAME, although
    // the verify callback has already been raised.
    if (!store) {
        oxel_logInfo("station name or mode didn't change");
        return IOD_OK;
    }
    (void)oxel_cmTriggerChange(PN_OXEL_CM_MOD_ID, PN_OXEL_CM_VAR_STATION_NAME, nullptr);
    (void)oxel_cmSave();
    oxel_logInfo("new or updated station name: %.*s (%s)", static_cast<int>(length), name,
                 permNew ? "permanent" : "temporary");
    if (flgCb == OXEL_TRUE) {
        IOD_CALLBACK_T cb{};
        cb.data[0].pcu8 = reinterpret_cast<const uint8_t*>(name);
        cb.data[1].u32 = length;
        cb.data[2].boolVal = permFlag;
        (void)cbRaise(pPnio, IOD_CB_STATION_NAME, &cb);
    }
    return IOD_OK;
}

// The result is not terminated; *pLength alone tells its end. A longer name is cut to sizeName
// without an error, and a missing buffer gives length 0 with IOD_OK.
IOD_STATUS_T PN_devGetDeviceName(PN_INSTANCE_T*, char* pStrName, uint32_t sizeName, uint32_t* pLength)
{
    OXEL_HALT_IF_NULL(pLength);
    *pLength = 0;
    if (pStrName == nullptr || sizeName == 0) {
        return IOD_OK;
    }
    OXEL_CM_VAR_T* pVar = PN_oxelCmVarGet(PN_OXEL_CM_VAR_STATION_NAME);
    (void)oxel_cmLockVar(PN_OXEL_CM_MOD_ID, PN_OXEL_CM_VAR_STATION_NAME);
    // Size and bytes are read under the variable's lock so that they belong to the same name.
    const uint8_t* pSrc = oxel_cmVarData(pVar);
    uint32_t len = (pVar->curSize < sizeName) ? pVar->curSize : sizeName;
    // The name ends at the first zero byte, if there is one: with "abc" followed by zeros, curSize
    // 6 and sizeName 4, len goes from 4 to 3.
    const void* pZero = memchr(pSrc, 0, len);
    if (pZero != nullptr) {
        len = static_cast<uint32_t>(static_cast<const uint8_t*>(pZero) - pSrc);
    }
    memcpy(pStrName, pSrc, len);
    (void)oxel_cmUnlockVar(PN_OXEL_CM_MOD_ID, PN_OXEL_CM_VAR_STATION_NAME);
    *pLength = len;
    return IOD_OK;
}

// The caller must keep len within the variable's size. Unlike the station name, no oxel_cmSave
// follows here.
IOD_STATUS_T PN_devSetVendorName(PN_INSTANCE_T*, const char* strVendorName, unsigned len)
{
    OXEL_ASSERT(PN_oxelCmVars[PN_OXEL_CM_VAR_VENDOR].var->totalSize >= len);
    PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_VENDOR, strVendorName, len);
    (void)oxel_cmTriggerChange(PN_OXEL_CM_MOD_ID, PN_OXEL_CM_VAR_VENDOR, nullptr);
    oxel_logInfo("new vendor name: '%.*s'", static_cast<int>(len), strVendorName);
    return IOD_OK;
}

// Lights the signal at once and leaves the rest to PN_dcpBlinkTimer. A request during a running
// signal sets the count back to its full value.
IOD_STATUS_T PN_dcpBlink(PN_INSTANCE_T* pPnio)
{
    PN_INSTANCE_DCP_T* pDcp = &pPnio->dcp;
    pDcp->PN_dcpBlinkLight = PN_DCP_BLINK_ON;
    IOD_CALLBACK_T cb{};
    cb.data[0].dcpBlinkState = PN_DCP_BLINK_START;
    cb.data[1].dcpBlinkLight = PN_DCP_BLINK_ON;
    // IOD_OK from the application lets the stack drive the LED; with another status the LED is
    // left alone, while the light state is still tracked.
    if (cbRaise(pPnio, IOD_CB_BLINK, &cb) == IOD_OK) {
        ledSet(true);
    }
    pDcp->PN_dcpBlinkTimerCnt = PN_DCP_SIGNAL_TIMER_CNT;
    return PN_statusOxelToIod(oxel_timerStart(pDcp->mpTmrBlink));
}

// From a count of 5 with the light on, the expiries give off, on, off, on, off, the last one
// reported as FINISH. The count must stay odd for the signal to end dark.
void PN_dcpBlinkTimer(void* pArg)
{
    PN_INSTANCE_T* pPnio = static_cast<PN_INSTANCE_T*>(pArg);
    PN_INSTANCE_DCP_T* pDcp = &pPnio->dcp;
    // Keeps the unsigned count from wrapping if the timer expires at 0.
    if (pDcp->PN_dcpBlinkTimerCnt > 0) {
        pDcp->PN_dcpBlinkTimerCnt--;
    }
    uint32_t state = PN_DCP_BLINK_TOGGLE;
    if (pDcp->PN_dcpBlinkTimerCnt == 0) {
        state = PN_DCP_BLINK_FINISH;
        (void)oxel_timerStop(pDcp->mpTmrBlink);
    }
    pDcp->PN_dcpBlinkLight = (pDcp->PN_dcpBlinkLight == PN_DCP_BLINK_ON) ? PN_DCP_BLINK_OFF : PN_DCP_BLINK_ON;
    IOD_CALLBACK_T cb{};
    cb.data[0].dcpBlinkState = state;
    cb.data[1].dcpBlinkLight = pDcp->PN_dcpBlinkLight;
    if (cbRaise(pPnio, IOD_CB_BLINK, &cb) == IOD_OK) {
        ledSet(pDcp->PN_dcpBlinkLight == PN_DCP_BLINK_ON);
    }
}

IOD_STATUS_T PN_dcpSendHello(PN_INSTANCE_T* pPnio)
{
    PN_DCP_MCT_T* pMct = &pPnio->dcp.dcpState.dcpmct;
    PN_DCP_FRAME_T frame;
    const IOD_STATUS_T res = PN_dcpFrameBegin(&frame, &pMct->pBuf, PN_DCP_TYPE_HELLO_REQ, DCP_HELLO_REQ,
                                              DCP_SERVICE_TYPE_REQ, pMct->sxid);
    if (res != IOD_OK) {
        return res;
    }
    // Advanced only once a frame exists, so a failed buffer request uses up no Xid.
    pMct->sxid++;
    memcpy(pMct->ep.remoteMac, MAC_ADDR_DCP_HELLO, sizeof(MAC_ADDR_DCP_HELLO));
    pMct->ep.vlanID = 0;
    PN_dcpAddRespBlocks(pPnio, dcpHelloBlockListMandatory, frame.w);
    // Must follow the blocks, as DCPDataLength is known only then.
    PN_dcpFrameEnd(&frame, pMct->pBuf);
    (void)LM_submitART(pPnio, &pMct->ep, &pMct->pBuf);
    // The submit takes over the buffer and clears the pointer; the next Hello puts its own buffer
    // into the same field.
    OXEL_ASSERT(NULL == pPnio->dcp.dcpState.dcpmct.pBuf);
    return IOD_OK;
}
