// The guard of every test program and fuzz target against changes to the
// machine's own network: the link step routes the system calls that
// configure an interface (the ip tool started by posix_spawn, the socket
// ioctls that set addresses, routes, flags, multicast filters and link
// modes) through the wrappers below (-Wl,--wrap, tests/CMakeLists.txt and
// tests/fuzz/CMakeLists.txt), and this file is linked as an object, never
// left out. Outside a network namespace of the test's own they refuse
// before the call is made and fail the running test.
#include "oxel_test_netns.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/route.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
int __real_ioctl(int fd, unsigned long request, ...);
int __real_posix_spawn(pid_t* pPid, const char* strPath, const posix_spawn_file_actions_t* pActions,
                       const posix_spawnattr_t* pAttr, char* const argv[], char* const envp[]);
int __real_posix_spawnp(pid_t* pPid, const char* strFile, const posix_spawn_file_actions_t* pActions,
                        const posix_spawnattr_t* pAttr, char* const argv[], char* const envp[]);
}

namespace {

ino_t nsInode(const char* strPath)
{
    struct stat st {};
    return (stat(strPath, &st) == 0) ? st.st_ino : 0;
}

// Taken when the program is loaded, before any test can leave the
// namespace it was started in.
const ino_t mNetnsStart = nsInode("/proc/self/ns/net");
const pid_t mPidStart = getpid();

// A forked child ends at once, so its parent sees the refusal in the exit
// code; in a test the test fails; elsewhere (a fuzz target) the run ends.
void refuse(const std::string& what)
{
    const std::string msg = "refused outside a network namespace of the test's own: " + what;
    if (getpid() != mPidStart) {
        std::fprintf(stderr, "%s\n", msg.c_str());
        _exit(OXEL_TEST_NETNS_REFUSED_EXIT);
    }
    if (testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
        ADD_FAILURE() << msg;
        return;
    }
    std::fprintf(stderr, "%s\n", msg.c_str());
    std::abort();
}

// The socket ioctls of routes and interfaces, from SIOCADDRT on (below it
// those of the socket itself): all but these reads change something.
bool ifReqReads(unsigned long request)
{
    switch (request) {
    case SIOCGIFNAME:
    case SIOCGIFCONF:
    case SIOCGIFFLAGS:
    case SIOCGIFADDR:
    case SIOCGIFDSTADDR:
    case SIOCGIFBRDADDR:
    case SIOCGIFNETMASK:
    case SIOCGIFMETRIC:
    case SIOCGIFMEM:
    case SIOCGIFMTU:
    case SIOCGIFENCAP:
    case SIOCGIFHWADDR:
    case SIOCGIFSLAVE:
    case SIOCGIFINDEX:
    case SIOCGIFPFLAGS:
    case SIOCGIFCOUNT:
    case SIOCGIFBR:
    case SIOCGIFTXQLEN:
    case SIOCGMIIPHY:
    case SIOCGMIIREG:
    case SIOCGARP:
    case SIOCGIFMAP:
    case SIOCGIFVLAN:
        return true;
    default:
        return false;
    }
}

bool ethtoolReads(uint32_t cmd)
{
    switch (cmd) {
    case ETHTOOL_GSET:
    case ETHTOOL_GDRVINFO:
    case ETHTOOL_GLINK:
    case ETHTOOL_GLINKSETTINGS:
    case ETHTOOL_GPERMADDR:
        return true;
    default:
        return false;
    }
}

// The interface a request names: a route's device, or the name of the
// struct ifreq that the interface requests up to the MII ones take.
std::string ifaceOf(unsigned long request, const void* pArg)
{
    const char* strName = nullptr;
    if (pArg == nullptr) {
        return "";
    }
    if (request == SIOCADDRT || request == SIOCDELRT) {
        strName = static_cast<const struct rtentry*>(pArg)->rt_dev;
    } else if (request >= SIOCGIFNAME && request <= SIOCSMIIREG) {
        strName = static_cast<const struct ifreq*>(pArg)->ifr_name;
    }
    return (strName != nullptr) ? std::string(strName, strnlen(strName, IFNAMSIZ)) : "";
}

// What a request would change, or an empty text when it changes no interface.
std::string ioctlChange(unsigned long request, void* pArg)
{
    if (request < SIOCADDRT || request > 0x89FFu || ifReqReads(request)) {
        return "";
    }
    char buf[128];
    const struct ifreq* pIfr = static_cast<const struct ifreq*>(pArg);
    const std::string iface = ifaceOf(request, pArg);
    if (request == SIOCETHTOOL && pIfr != nullptr && pIfr->ifr_data != nullptr) {
        uint32_t cmd = 0;
        std::memcpy(&cmd, pIfr->ifr_data, sizeof(cmd));
        if (ethtoolReads(cmd)) {
            return "";
        }
        std::snprintf(buf, sizeof(buf), "ioctl SIOCETHTOOL command 0x%x on \"%s\"", static_cast<unsigned>(cmd),
                      iface.c_str());
        return buf;
    }
    std::snprintf(buf, sizeof(buf), "ioctl 0x%04lx on \"%s\"", request, iface.c_str());
    return buf;
}

bool toolConfigures(const char* strPath)
{
    const char* strSlash = std::strrchr(strPath, '/');
    const char* strName = (strSlash != nullptr) ? strSlash + 1 : strPath;
    for (const char* strTool : {"ip", "ifconfig", "route", "ethtool"}) {
        if (std::strcmp(strName, strTool) == 0) {
            return true;
        }
    }
    return false;
}

std::string commandLine(const char* strPath, char* const argv[])
{
    std::string s = strPath;
    for (size_t i = 1; argv != nullptr && argv[i] != nullptr; i++) {
        s += std::string(" ") + argv[i];
    }
    return s;
}

// Refuses a tool that configures interfaces, run outside the test's own namespace.
bool spawnRefused(const char* strPath, char* const argv[])
{
    if (!toolConfigures(strPath) || oxel_testNetnsOwn()) {
        return false;
    }
    refuse(commandLine(strPath, argv));
    return true;
}

} // namespace

bool oxel_testNetnsOwn(void)
{
    // The calling thread's: a thread may have left for a namespace of its own.
    const ino_t now = nsInode("/proc/thread-self/ns/net");
    // The machine's first namespace; not readable without root, and then
    // nothing can be configured anyway.
    const ino_t machine = nsInode("/proc/1/ns/net");
    return mNetnsStart != 0 && now != 0 && now != mNetnsStart && (machine == 0 || now != machine);
}

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* pArg = va_arg(ap, void*);
    va_end(ap);
    const std::string change = ioctlChange(request, pArg);
    if (!change.empty() && !oxel_testNetnsOwn()) {
        refuse(change);
        errno = EPERM;
        return -1;
    }
    return __real_ioctl(fd, request, pArg);
}

extern "C" int __wrap_posix_spawn(pid_t* pPid, const char* strPath, const posix_spawn_file_actions_t* pActions,
                                  const posix_spawnattr_t* pAttr, char* const argv[], char* const envp[])
{
    return spawnRefused(strPath, argv) ? EPERM : __real_posix_spawn(pPid, strPath, pActions, pAttr, argv, envp);
}

extern "C" int __wrap_posix_spawnp(pid_t* pPid, const char* strFile, const posix_spawn_file_actions_t* pActions,
                                   const posix_spawnattr_t* pAttr, char* const argv[], char* const envp[])
{
    return spawnRefused(strFile, argv) ? EPERM : __real_posix_spawnp(pPid, strFile, pActions, pAttr, argv, envp);
}
