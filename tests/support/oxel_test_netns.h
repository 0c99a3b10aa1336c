// Test helpers for code that changes the interface's IPv4 settings or opens
// sockets: the test process moves into a network namespace of its own, with
// a veth pair "eth1" (the device side) and "peer1", and into a fresh working
// directory for the storage files. Nothing the device code does can then
// reach an interface of the machine.
//
// Call oxel_testNetnsEnter() first in a test, before any thread exists:
// threads created later inherit the namespace. Needs root; a test skips
// without it.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// The guard against changes to the machine's own network, linked into every
// test program and fuzz target (oxel_test_netguard.cpp): it notes the
// namespace the program started in, and refuses the ip tool and the ioctls
// that configure an interface, failing the test, unless the calling thread
// is in a network namespace of the test's own. A forked child that meets a
// refusal ends with this exit code.
constexpr int OXEL_TEST_NETNS_REFUSED_EXIT = 97;
bool oxel_testNetnsOwn(void);

struct OXEL_TEST_CMD_RESULT_T {
    int status = -1;
    std::string out;
};

// Runs a program (looked up in PATH; test code only) and collects its
// standard output.
inline OXEL_TEST_CMD_RESULT_T oxel_testRun(std::initializer_list<std::string> args)
{
    OXEL_TEST_CMD_RESULT_T res;
    std::vector<std::string> store(args);
    std::vector<char*> argv;
    for (std::string& s : store) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return res;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (err == 0) {
        char buf[4096];
        ssize_t n = 0;
        while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
            res.out.append(buf, static_cast<size_t>(n));
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        res.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(fds[0]);
    return res;
}

inline ino_t oxel_testNetnsInode()
{
    struct stat st {};
    return (stat("/proc/self/ns/net", &st) == 0) ? st.st_ino : 0;
}

// Runs one life of the device in a child process: its own framework, the
// same namespace and working directory, as a restart would find them.
// Returns the child's exit code (100 when it did not exit).
inline int oxel_testInChild(const std::function<int()>& fn)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int rc = fn();
        std::fflush(stdout);
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

constexpr const char* OXEL_TEST_NETNS_NO_ROOT = "network namespaces need root";

// The working directory goes when the test process ends (a forked child
// leaves through _exit and leaves it to its parent).
inline char* oxel_testWorkDir()
{
    static char dir[] = "/tmp/oxel-test-XXXXXX";
    return dir;
}

inline void oxel_testWorkDirRemove()
{
    (void)nftw(
        oxel_testWorkDir(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// Returns an empty string on success, else why the sandbox is not there.
inline std::string oxel_testNetnsEnter()
{
    if (geteuid() != 0) {
        return OXEL_TEST_NETNS_NO_ROOT;
    }
    const ino_t before = oxel_testNetnsInode();
    if (unshare(CLONE_NEWNET) != 0) {
        return std::string("unshare failed: ") + std::strerror(errno);
    }
    if (before == 0 || oxel_testNetnsInode() == before) {
        // Never go on in the machine's own namespace.
        std::fprintf(stderr, "no network namespace of its own\n");
        std::abort();
    }
    if (oxel_testRun({"ip", "link", "set", "lo", "up"}).status != 0 ||
        oxel_testRun({"ip", "link", "add", "eth1", "type", "veth", "peer", "name", "peer1"}).status != 0 ||
        oxel_testRun({"ip", "link", "set", "eth1", "up"}).status != 0 ||
        oxel_testRun({"ip", "link", "set", "peer1", "up"}).status != 0) {
        return "could not create the veth pair";
    }
    if (mkdtemp(oxel_testWorkDir()) == nullptr || chdir(oxel_testWorkDir()) != 0) {
        return "could not create a working directory";
    }
    std::atexit(oxel_testWorkDirRemove);
    return "";
}

#define OXEL_TEST_NETNS_ENTER()                                                                        \
    do {                                                                                               \
        const std::string why_ = oxel_testNetnsEnter();                                                \
        if (why_ == OXEL_TEST_NETNS_NO_ROOT) {                                                         \
            GTEST_SKIP() << why_;                                                                      \
        }                                                                                              \
        ASSERT_EQ(why_, "");                                                                           \
    } while (0)

// ---------------------------------------------------------------------------
// A UDP socket of the test, the other end of a device channel.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

class OxelTestUdpPeer {
public:
    explicit OxelTestUdpPeer(const char* strIp = "127.0.0.1", uint16_t port = 0)
    {
        mDesc = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa = addr(strIp, port);
        bind(mDesc, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa));
    }
    ~OxelTestUdpPeer()
    {
        if (mDesc >= 0) {
            close(mDesc);
        }
    }
    OxelTestUdpPeer(const OxelTestUdpPeer&) = delete;
    OxelTestUdpPeer& operator=(const OxelTestUdpPeer&) = delete;

    static struct sockaddr_in addr(const char* strIp, uint16_t port)
    {
        struct sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, strIp, &sa.sin_addr);
        return sa;
    }
    bool sendTo(const std::string& data, const char* strIp, uint16_t port) const
    {
        struct sockaddr_in sa = addr(strIp, port);
        return sendto(mDesc, data.data(), data.size(), 0, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) ==
               static_cast<ssize_t>(data.size());
    }
    // One datagram, or nothing within the time.
    bool recv(std::string* pData, int timeoutMs = 3000) const
    {
        struct pollfd pfd {mDesc, POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) != 1) {
            return false;
        }
        char buf[65536];
        const ssize_t n = ::recv(mDesc, buf, sizeof(buf), 0);
        if (n < 0) {
            return false;
        }
        pData->assign(buf, static_cast<size_t>(n));
        return true;
    }
    uint16_t port() const
    {
        struct sockaddr_in sa {};
        socklen_t len = sizeof(sa);
        getsockname(mDesc, reinterpret_cast<struct sockaddr*>(&sa), &len);
        return ntohs(sa.sin_port);
    }
    int desc() const { return mDesc; }

private:
    int mDesc = -1;
};

// A UDP port that was free a moment ago.
inline uint16_t oxel_testFreeUdpPort()
{
    OxelTestUdpPeer probe;
    return probe.port();
}

// Runs the whole start-up inside the sandbox on its "eth1" and returns
// oxel_init's result; Ethernet errors are ignored because a veth reports no
// link modes. Outside a namespace of the test's own nothing is started: the
// test fails. Include "oxel_includes.h" before this header to use it.
#ifdef OXEL_ID
inline OXEL_STATUS_T oxel_testFrameworkInit()
{
    if (!oxel_testNetnsOwn()) {
        ADD_FAILURE() << "the whole start-up runs only in a network namespace of the test's own";
        return OXEL_ERR_WRONG_STATE;
    }
    oxel_targetSetInterface("eth1");
    gOxelTgtLinuxEthErrIgnore.store(OXEL_TRUE);
    return oxel_init();
}

// The same, started through to the end.
inline bool oxel_testFrameworkStart()
{
    return OXEL_RES_OK(oxel_testFrameworkInit()) && oxel_isInitialized() == OXEL_TRUE;
}
#endif

// ---------------------------------------------------------------------------
// Work that must run on the main loop's thread (a storage write does, as in
// the device): the test file's appl_setup registers oxel_testMainLoopStep
// as a main-loop function, and oxel_testOnMain hands it one job and waits.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#ifdef OXEL_ID
struct OxelTestMainRunner {
    std::mutex mtx;
    std::condition_variable cv;
    std::function<OXEL_STATUS_T()> work;
    bool done = true;
    OXEL_STATUS_T res = OXEL_OK;
};

inline OxelTestMainRunner& oxel_testMainRunner()
{
    static OxelTestMainRunner runner;
    return runner;
}

inline void oxel_testMainLoopStep()
{
    OxelTestMainRunner& r = oxel_testMainRunner();
    std::function<OXEL_STATUS_T()> work;
    {
        std::lock_guard<std::mutex> lock(r.mtx);
        if (!r.work) {
            return;
        }
        work.swap(r.work);
    }
    const OXEL_STATUS_T res = work();
    {
        std::lock_guard<std::mutex> lock(r.mtx);
        r.res = res;
        r.done = true;
    }
    r.cv.notify_all();
}

inline OXEL_STATUS_T oxel_testOnMain(std::function<OXEL_STATUS_T()> fn)
{
    OxelTestMainRunner& r = oxel_testMainRunner();
    std::unique_lock<std::mutex> lock(r.mtx);
    r.work = std::move(fn);
    r.done = false;
    if (!r.cv.wait_for(lock, std::chrono::seconds(20), [&] { return r.done; })) {
        r.work = nullptr;
        return OXEL_ERR_TIMEOUT;
    }
    return r.res;
}

inline OXEL_STATUS_T oxel_testSave()
{
    return oxel_testOnMain([] { return oxel_cmSave(); });
}
#endif
