// Runs a periodic high-priority timer (1 ms by default) for 10 s and reports
// how far its periods stray from the nominal one and what CPU time the
// process used meanwhile. The base of the cyclic data's timing.
//
//   build/bench/bench_timer_period [--seconds N] [--period-ms P]
#include "oxel_includes.h"
#include "oxel_task.h"
#include "oxel_timer.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <vector>

namespace {

// Sized in main before the timer starts and not resized afterwards, so the expiry handler can
// store by index without allocating.
std::vector<int64_t> gStamps;
// Number of stamps written so far; it doubles as the index of the next one.
std::atomic<size_t> gCnt{0};
std::atomic<int> gPolicy{-1};
std::atomic<int> gPrio{-1};

int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Runs on each expiry and does little more than take a stamp, so that the measuring itself
// disturbs the period as little as possible.
void onExpiry(void*)
{
    const size_t i = gCnt.load(std::memory_order_relaxed);
    // Policy and priority belong to the thread that runs the handler, so they can only be read
    // from in here; the first expiry is enough.
    if (i == 0) {
        sched_param param{};
        int policy = 0;
        pthread_getschedparam(pthread_self(), &policy, &param);
        gPolicy.store(policy);
        gPrio.store(param.sched_priority);
    }
    // Once the spare entries are used up, further expiries go unrecorded instead of writing past
    // the end.
    if (i < gStamps.size()) {
        gStamps[i] = nowNs();
        // Raised after the stamp is stored, with release order, so main's acquire load sees
        // complete entries for the whole count.
        gCnt.store(i + 1, std::memory_order_release);
    }
}

// User plus system time of the whole process, so the main thread's share is included too.
double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    // As the device program does: before any thread exists.
    sigset_t set;
    // New threads inherit the signal mask, so blocking SIGRTMIN here keeps it blocked in the
    // threads the framework starts later.
    sigemptyset(&set);
    sigaddset(&set, SIGRTMIN);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    double seconds = 10;
    uint32_t periodMs = 1;
    // Options are read in pairs; a last option without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--period-ms") == 0) {
            periodMs = static_cast<uint32_t>(std::atoi(argv[i + 1]));
        }
    }
    if (seconds <= 0 || periodMs == 0) {
        std::fprintf(stderr, "usage: %s [--seconds N] [--period-ms P]\n", argv[0]);
        return 2;
    }
    // 10 s at 1 ms gives 10000 entries plus 1000 spare.
    gStamps.assign(static_cast<size_t>(seconds * 1000.0 / periodMs) + 1000, 0);

    if (OXEL_RES_ERR(oxel_lockInit()) || OXEL_RES_ERR(oxel_timerInit())) {
        std::fprintf(stderr, "framework start failed\n");
        return 1;
    }
    OXEL_TIMER_T* pTmr = nullptr;
    if (OXEL_RES_ERR(oxel_timerCreate(&pTmr, OXEL_TIMER_HIGH)) ||
        OXEL_RES_ERR(oxel_timerSetup(pTmr, OXEL_TIMER_PERIODIC, periodMs, onExpiry, nullptr, OXEL_FALSE))) {
        std::fprintf(stderr, "timer set-up failed\n");
        return 1;
    }
    const double cpu0 = cpuSeconds();
    const int64_t t0 = nowNs();
    (void)oxel_timerStart(pTmr);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    (void)oxel_timerStop(pTmr);
    const int64_t wall = nowNs() - t0;
    const double cpu = cpuSeconds() - cpu0;

    const size_t n = gCnt.load(std::memory_order_acquire);
    if (n < 2) {
        std::fprintf(stderr, "timer did not run\n");
        return 1;
    }
    const int64_t nominal = static_cast<int64_t>(periodMs) * 1000000;
    std::vector<double> dev;
    double sum = 0;
    double sumAbs = 0;
    for (size_t i = 1; i < n; i++) {
        // In microseconds: stamps 1080000 ns apart at a nominal 1000000 ns give +80.0.
        const double d = static_cast<double>(gStamps[i] - gStamps[i - 1] - nominal) / 1000.0;
        dev.push_back(std::fabs(d));
        // The signed sum lets a late period cancel the short one after it and so shows drift; the
        // absolute sum shows jitter.
        sum += d;
        sumAbs += std::fabs(d);
    }
    std::sort(dev.begin(), dev.end());
    // Nearest rank: 9999 deviations give ceil(9899.01) - 1 = index 9899, and a single one gives
    // index 0.
    const double p99 = dev[std::min(dev.size() - 1, static_cast<size_t>(std::ceil(dev.size() * 0.99)) - 1)];
    const double expected = static_cast<double>(wall) / static_cast<double>(nominal);

    std::printf("timer thread: %s priority %d\n",
                gPolicy.load() == SCHED_FIFO ? "SCHED_FIFO" : (gPolicy.load() == SCHED_OTHER ? "SCHED_OTHER" : "other"),
                gPrio.load());
    std::printf("period: %u ms, run: %.2f s, expiries: %zu of about %.0f\n", periodMs, wall / 1e9, n, expected);
    std::printf("deviation of the period (us): mean %+.1f, mean |dev| %.1f, p99 |dev| %.1f, max |dev| %.1f\n",
                sum / static_cast<double>(dev.size()), sumAbs / static_cast<double>(dev.size()), p99, dev.back());
    std::printf("process CPU time: %.3f s (%.2f %% of one core)\n", cpu, 100.0 * cpu / (wall / 1e9));
    return 0;
}
