// Chooses, applies and stores the device's address, netmask and gateway. At start-up
// oxel_miNetOpen picks a set from the interface, the stored variables or the defaults, stores it
// and commits it. A commit ends in oxel_netCmIpCb, which either starts DHCP or reads the stored
// set back and hands it to oxel_netIpSet. That function asks the verify callbacks, changes the
// interface, and then stores the values and notifies. The variables keep a valid flag while the
// interface calls take a temporary flag, so the value is inverted at each crossing.
#define OXEL_ID OXEL_ID_NET
#include "oxel_includes.h"
#include "oxel_net.h"
#include "oxel_cm.h"

// The device's IPv4 settings. They live in the configuration variables of
// module 12 and reach the interface only through oxel_netIpSet. Runs on the
// process thread at start-up and on the main loop afterwards; the variables
// are read and written under the configuration-variable lock, a group of
// them in one hold so a reader never sees half a change.

namespace {

// Set once oxel_miNetOpen has succeeded, which turns later calls into no-ops. After a failure it
// stays FALSE, so the open can be tried again.
std::atomic<OXEL_BOOL_T> flgNetOpen{OXEL_FALSE};

OXEL_STATUS_T u32Set(uint32_t varId, uint32_t val)
{
    OXEL_CM_VAR_T* pCmVar = nullptr;
    const OXEL_STATUS_T res = oxel_cmGetVarById(OXEL_ID_NET, varId, &pCmVar);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // Four bytes are written next, so the variable must be at least that large.
    OXEL_ASSERT(pCmVar->totalSize >= sizeof(uint32_t));
    OXEL_CM_SETVAR_UINT32(pCmVar, val);
    return OXEL_OK;
}

// When the lookup fails *pVal is left alone, so a caller's initial value survives.
OXEL_STATUS_T u32Get(uint32_t varId, uint32_t* pVal)
{
    OXEL_CM_VAR_T* pCmVar = nullptr;
    const OXEL_STATUS_T res = oxel_cmGetVarById(OXEL_ID_NET, varId, &pCmVar);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    OXEL_CM_GETVAR_UINT32(pCmVar, *pVal);
    return OXEL_OK;
}

OXEL_STATUS_T u8Set(uint32_t varId, uint8_t val)
{
    OXEL_CM_VAR_T* pCmVar = nullptr;
    const OXEL_STATUS_T res = oxel_cmGetVarById(OXEL_ID_NET, varId, &pCmVar);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    OXEL_CM_SETVAR_UINT8(pCmVar, val);
    return OXEL_OK;
}

OXEL_STATUS_T u8Get(uint32_t varId, uint8_t* pVal)
{
    OXEL_CM_VAR_T* pCmVar = nullptr;
    const OXEL_STATUS_T res = oxel_cmGetVarById(OXEL_ID_NET, varId, &pCmVar);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    OXEL_CM_GETVAR_UINT8(pCmVar, *pVal);
    return OXEL_OK;
}

// Holds the variable lock over a group of reads or writes.
class VarsGuard {
public:
    // Each group asks for the lock with the id of the IP variable, the DNS pair included, so that
    // the groups exclude one another. A new group must use the same id.
    VarsGuard() : mLocked(OXEL_RES_OK(oxel_cmLockVar(OXEL_ID_NET, NET_CM_VAR_IP))) {}
    ~VarsGuard()
    {
        // A lock that was not obtained must not be given back.
        if (mLocked) {
            (void)oxel_cmUnlockVar(OXEL_ID_NET, NET_CM_VAR_IP);
        }
    }
    // A copy would release the same lock a second time.
    VarsGuard(const VarsGuard&) = delete;
    VarsGuard& operator=(const VarsGuard&) = delete;

private:
    bool mLocked;
};

} // namespace

OXEL_STATUS_T oxel_miNetOpen(void)
{
    if (flgNetOpen.load() == OXEL_TRUE) {
        return OXEL_OK;
    }
    (void)oxel_targetNetStart(nullptr);

    uint32_t ip = 0;
    uint32_t mask = 0;
    uint32_t gw = 0;
    // An address found on the interface counts as temporary unless the comparison with the stored
    // set below proves otherwise.
    OXEL_BOOL_T flgTemp = OXEL_TRUE;
    const OXEL_STATUS_T resIface = oxel_targetNetIpGet(&ip, &mask, &gw, nullptr);
    if (OXEL_RES_ERR(resIface)) {
        oxel_lmLog(OXEL_ID_NET, 158, 158, 0, 0, OXEL_LOG_SEV_ERROR, "failed to get IP configuration");
        oxel_lmLogFinish();
    }
    uint32_t ipStored = 0;
    uint32_t maskStored = 0;
    uint32_t gwStored = 0;
    OXEL_BOOL_T flgTempStored = OXEL_TRUE;
    // Read before oxel_netCmIpSet below overwrites the variables with the chosen set.
    const OXEL_STATUS_T resStored = oxel_netIpGet(&ipStored, &maskStored, &gwStored, &flgTempStored);
    if (OXEL_RES_ERR(resIface) || ip == 0) {
        OXEL_BOOL_T flgDhcp = OXEL_FALSE;
        // An unreadable DHCP flag counts as disabled, which leads to the defaults when the stored
        // set is temporary.
        if (OXEL_RES_ERR(oxel_netCmDhcpGet(&flgDhcp))) {
            flgDhcp = OXEL_FALSE;
        }
        if (OXEL_RES_ERR(resStored) || (flgTempStored == OXEL_TRUE && flgDhcp != OXEL_TRUE)) {
            ip = OXEL_CONFIG_NET_ADDR_IP_DEFAULT;
            mask = OXEL_CONFIG_NET_ADDR_MASK_DEFAULT;
            gw = OXEL_CONFIG_NET_ADDR_GATEWAY_DEFAULT;
            flgTemp = OXEL_TRUE;
        } else {
            ip = ipStored;
            mask = maskStored;
            gw = gwStored;
            flgTemp = flgTempStored;
        }
    } else if (OXEL_RES_OK(resStored) && flgTempStored != OXEL_TRUE && ip == ipStored && mask == maskStored &&
               gw == gwStored) {
        // The interface still holds the permanent address this device set
        // (a restart of the program): it stays permanent.
        flgTemp = OXEL_FALSE;
    }

    // The commit takes its values from the variables, not from these locals, so the chosen set has
    // to be stored first. The last argument is the valid flag, hence the inversion.
    if (OXEL_RES_ERR(oxel_netCmIpSet(ip, mask, gw, (flgTemp == OXEL_TRUE) ? OXEL_FALSE : OXEL_TRUE))) {
        oxel_lmLog(OXEL_ID_NET, 159, 159, 0, 0, OXEL_LOG_SEV_ERROR, "failed to update IP configuration");
        oxel_lmLogFinish();
    }
    // With DHCP enabled the commit issues the DHCP commands and does not apply ip, so the lines
    // logged below show the chosen set, not necessarily the one in use.
    OXEL_STATUS_T res = oxel_netCmIpCommit();
    oxel_lmLog(OXEL_ID_NET, 30, 30, 4, 0, OXEL_LOG_SEV_INFO, "ip address: $1");
    oxel_lmLogParamIPV4(ip);
    oxel_lmLogFinish();
    oxel_lmLog(OXEL_ID_NET, 31, 31, 4, 0, OXEL_LOG_SEV_INFO, "netmask: $1");
    oxel_lmLogParamIPV4(mask);
    oxel_lmLogFinish();
    oxel_lmLog(OXEL_ID_NET, 32, 32, 4, 0, OXEL_LOG_SEV_INFO, "gateway: $1");
    oxel_lmLogParamIPV4(gw);
    oxel_lmLogFinish();
    oxel_lmLog(OXEL_ID_NET, 33, 33, 1, 0, OXEL_LOG_SEV_INFO, "IP valid flag: $1");
    oxel_lmLogParamBOOLEAN((flgTemp == OXEL_TRUE) ? 0 : 1);
    oxel_lmLogFinish();
    if (res == OXEL_ERR_NET_IP_SET) {
        // The operating system refused the address: the device still comes
        // up, so that it can be given a working one over the network.
        oxel_logErr("interface refused the IP configuration, continuing without it");
        res = OXEL_OK;
    }
    // Reached whatever the commit returned; res decides only whether the open counts as done.
    OXEL_MAIN_CB_FOREACH(OXEL_ID_NET, OXEL_NET_CB_ID_NET_UP, OXEL_FUNC_RET_NOARG_T);
    if (OXEL_RES_OK(res)) {
        flgNetOpen.store(OXEL_TRUE);
    }
    return res;
}

// The order is verify, interface, variables, notify. A veto by a verify callback therefore leaves
// both the interface and the variables as they were.
OXEL_STATUS_T oxel_netIpSet(uint32_t addrIp, uint32_t addrMask, uint32_t addrGw, OXEL_BOOL_T flgTemp)
{
    const OXEL_BOOL_T flgValid = (flgTemp == OXEL_TRUE) ? OXEL_FALSE : OXEL_TRUE;
    oxel_lmLog(OXEL_ID_NET, 34, 34, 4, 0, OXEL_LOG_SEV_INFO, "ip address: $1");
    oxel_lmLogParamIPV4(addrIp);
    oxel_lmLogFinish();
    oxel_lmLog(OXEL_ID_NET, 35, 35, 4, 0, OXEL_LOG_SEV_INFO, "netmask: $1");
    oxel_lmLogParamIPV4(addrMask);
    oxel_lmLogFinish();
    oxel_lmLog(OXEL_ID_NET, 36, 36, 4, 0, OXEL_LOG_SEV_INFO, "gateway: $1");
    oxel_lmLogParamIPV4(addrGw);
    oxel_lmLogFinish();
    oxel_lmLog(OXEL_ID_NET, 37, 37, 1, 0, OXEL_LOG_SEV_INFO, "IP valid flag: $1");
    oxel_lmLogParamBOOLEAN((flgValid == OXEL_TRUE) ? 1 : 0);
    oxel_lmLogFinish();

    OXEL_STATUS_T res = OXEL_OK;
    // The macro is not handed res, yet res is what the test below looks at: it relies on a local
    // of that name, preset to OXEL_OK.
    OXEL_MAIN_CB_FOREACH_RES(OXEL_ID_NET, OXEL_NET_CB_ID_IP_SET_VERIFY, OXEL_NET_CB_IP_SET_VERIFY_T, addrIp, addrMask,
                             addrGw);
    if (OXEL_RES_ERR(res)) {
        oxel_logErr("verification of IP settings failed");
        return res;
    }

    res = oxel_targetNetIpSet(addrIp, addrMask, addrGw, flgTemp);
    if (OXEL_RES_ERR(res)) {
        // Refused by the operating system: the caller (a DCP Set) reports
        // it, the stored settings stay those the interface last accepted,
        // and the interface gets them back, so the device stays reachable.
        oxel_lmLog(OXEL_ID_NET, 196, 196, 0, 0, OXEL_LOG_SEV_ERROR, "failed to set IP configuration");
        oxel_lmLogFinish();
        uint32_t ipOld = 0;
        uint32_t maskOld = 0;
        uint32_t gwOld = 0;
        OXEL_BOOL_T flgTempOld = OXEL_TRUE;
        if (OXEL_RES_OK(oxel_netIpGet(&ipOld, &maskOld, &gwOld, &flgTempOld)) &&
            OXEL_RES_ERR(oxel_targetNetIpSet(ipOld, maskOld, gwOld, flgTempOld))) {
            oxel_logErr("could not restore the previous IP configuration");
        }
        // The caller gets the error of the refused set; a failed restore is only logged.
        return res;
    }
    oxel_lmLog(OXEL_ID_NET, 195, 195, 0, 0, OXEL_LOG_SEV_INFO, "successfully updated IP configuration");
    oxel_lmLogFinish();

    res = oxel_netCmIpSet(addrIp, addrMask, addrGw, flgValid);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_NET, 197, 197, 0, 0, OXEL_LOG_SEV_ERROR, "failed to update IP configuration");
        oxel_lmLogFinish();
        return res;
    }
    // Reached only when the interface and the variables both hold the new set, so a callback that
    // reads the settings back sees the same values.
    OXEL_MAIN_CB_FOREACH(OXEL_ID_NET, OXEL_NET_CB_ID_IP_SET, OXEL_NET_CB_IP_SET_T, addrIp, addrMask, addrGw, flgTemp);
    return res;
}

// A null pointer skips that value. The reads share one hold of the lock; after an error, outputs
// read earlier are already filled in.
OXEL_STATUS_T oxel_netIpGet(uint32_t* pAddrIp, uint32_t* pAddrMask, uint32_t* pAddrGw, OXEL_BOOL_T* pFlgTemp)
{
    VarsGuard guard;
    OXEL_STATUS_T res = OXEL_OK;
    if (pAddrIp != nullptr) {
        res = u32Get(NET_CM_VAR_IP, pAddrIp);
        if (OXEL_RES_ERR(res)) {
            return res;
        }
    }
    if (pAddrMask != nullptr) {
        res = u32Get(NET_CM_VAR_NETMASK, pAddrMask);
        if (OXEL_RES_ERR(res)) {
            return res;
        }
    }
    if (pAddrGw != nullptr) {
        res = u32Get(NET_CM_VAR_GW, pAddrGw);
        if (OXEL_RES_ERR(res)) {
            return res;
        }
    }
    if (pFlgTemp != nullptr) {
        OXEL_BOOL_T flgValid = OXEL_FALSE;
        res = oxel_netFlgValidGet(&flgValid);
        if (OXEL_RES_ERR(res)) {
            oxel_lmLog(OXEL_ID_NET, 198, 198, 0, 0, OXEL_LOG_SEV_ERROR, "failed to retrieve valid flag");
            oxel_lmLogFinish();
            return res;
        }
        *pFlgTemp = (flgValid == OXEL_TRUE) ? OXEL_FALSE : OXEL_TRUE;
    }
    return OXEL_OK;
}

// Changes the variables and not the interface; that takes a commit. The writes stop at the first
// failure and the earlier ones stay. Mind the last argument: it is the valid flag, the opposite of
// the flgTemp that oxel_netIpSet takes.
OXEL_STATUS_T oxel_netCmIpSet(uint32_t addrIp, uint32_t addrMask, uint32_t addrGw, OXEL_BOOL_T flgValid)
{
    VarsGuard guard;
    OXEL_STATUS_T res = u32Set(NET_CM_VAR_IP, addrIp);
    if (OXEL_RES_OK(res)) {
        res = u32Set(NET_CM_VAR_NETMASK, addrMask);
    }
    if (OXEL_RES_OK(res)) {
        res = u32Set(NET_CM_VAR_GW, addrGw);
    }
    if (OXEL_RES_OK(res)) {
        res = oxel_netFlgValidSet(flgValid);
    }
    return res;
}

OXEL_STATUS_T oxel_netCmIpCommit(void)
{
    // The handler ignores both ids, and the null variable tells it that there is no written
    // variable to reset.
    return oxel_netCmIpCb(0, 0, nullptr);
}

OXEL_STATUS_T oxel_netCmIpCb(uint32_t modId, uint32_t varId, OXEL_CM_VAR_T* pVar)
{
    UNUSEDARG(modId);
    UNUSEDARG(varId);
    if (pVar != nullptr) {
        // The written value carries no meaning, the write itself is the trigger, so the variable
        // goes back to 0.
        OXEL_CM_SETVAR_UINT8(pVar, 0);
    }
    uint8_t dhcp = 0;
    const OXEL_STATUS_T res = u8Get(NET_CM_VAR_DHCP_ENABLED, &dhcp);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // DHCP takes precedence: the lease is released and requested anew, and the stored address is
    // not applied.
    if (dhcp != 0) {
        uint8_t arg = 0;
        (void)oxel_netCmd(OXEL_NET_CMD_DHCP_RELEASE, OXEL_FALSE, &arg);
        (void)oxel_netCmd(OXEL_NET_CMD_DHCP_START, OXEL_FALSE, nullptr);
        // This is the result of reading the flag, so it is a success here; the results of the two
        // DHCP commands are dropped.
        return res;
    }
    uint32_t ip = 0;
    uint32_t mask = 0;
    uint32_t gw = 0;
    OXEL_BOOL_T flgTemp = OXEL_TRUE;
    // The lock is held inside this call only, so it is free again when oxel_netIpSet stores the
    // values.
    OXEL_STATUS_T resGet = oxel_netIpGet(&ip, &mask, &gw, &flgTemp);
    if (OXEL_RES_ERR(resGet)) {
        return resGet;
    }
    (void)u8Set(NET_CM_VAR_COMMIT, 0);
    return oxel_netIpSet(ip, mask, gw, flgTemp);
}

OXEL_STATUS_T oxel_netFlgValidGet(OXEL_BOOL_T* pFlgValid)
{
    if (pFlgValid == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    uint8_t val = 0;
    const OXEL_STATUS_T res = u8Get(NET_CM_VAR_VALID, &val);
    if (OXEL_RES_OK(res)) {
        *pFlgValid = (val != 0) ? OXEL_TRUE : OXEL_FALSE;
    }
    return res;
}

OXEL_STATUS_T oxel_netFlgValidSet(OXEL_BOOL_T flgValid)
{
    // Just OXEL_TRUE stores 1; another value stores 0. The getter is wider and takes a nonzero
    // byte as TRUE.
    return u8Set(NET_CM_VAR_VALID, (flgValid == OXEL_TRUE) ? 1 : 0);
}

OXEL_STATUS_T oxel_netCmDhcpSet(OXEL_BOOL_T enableDhcp)
{
    // Stored only; the change takes effect at the next commit, which reads this variable.
    return u8Set(NET_CM_VAR_DHCP_ENABLED, (enableDhcp == OXEL_TRUE) ? 1 : 0);
}

OXEL_STATUS_T oxel_netCmDhcpGet(OXEL_BOOL_T* pEnableDhcp)
{
    if (pEnableDhcp == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    uint8_t val = 0;
    const OXEL_STATUS_T res = u8Get(NET_CM_VAR_DHCP_ENABLED, &val);
    if (OXEL_RES_OK(res)) {
        *pEnableDhcp = (val != 0) ? OXEL_TRUE : OXEL_FALSE;
    }
    return res;
}

// The parameters count from 1 and the variables from 0: dns1 goes to DNS0 and dns2 to DNS1. If the
// first write fails the second is not tried.
OXEL_STATUS_T oxel_netCmDnsSet(uint32_t dns1, uint32_t dns2)
{
    VarsGuard guard;
    OXEL_STATUS_T res = u32Set(NET_CM_VAR_DNS0, dns1);
    if (OXEL_RES_OK(res)) {
        res = u32Set(NET_CM_VAR_DNS1, dns2);
    }
    return res;
}

OXEL_STATUS_T oxel_netCmDnsGet(uint32_t* pDns1, uint32_t* pDns2)
{
    // Both pointers are required here, unlike in oxel_netIpGet, where null skips a value.
    if (pDns1 == nullptr || pDns2 == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    VarsGuard guard;
    OXEL_STATUS_T res = u32Get(NET_CM_VAR_DNS0, pDns1);
    if (OXEL_RES_OK(res)) {
        res = u32Get(NET_CM_VAR_DNS1, pDns2);
    }
    return res;
}
