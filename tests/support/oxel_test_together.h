// Threads that do one thing at the same moment, round after round.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Runs each(i, round) on cntThreads threads at once, for cntRounds rounds;
// between(round) runs on the calling thread before every round, while none
// of them runs. The threads block between rounds; a round starts at an
// instant set a little ahead, which each thread waits for by reading the
// clock (at most that little while, never for another thread), so threads
// that have a core of their own leave together within about a microsecond:
// a race of a few instructions shows only then. Woken one by one, they
// would be tens of microseconds apart.
inline void oxel_testTogether(unsigned cntThreads, unsigned cntRounds, const std::function<void(unsigned)>& between,
                              const std::function<void(unsigned, unsigned)>& each)
{
    using Clock = std::chrono::steady_clock;
    std::mutex mtx;
    std::condition_variable cv;
    unsigned round = 0;       // the round the threads may start
    unsigned cntDone = 0;     // threads done with it
    Clock::time_point tsGo;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < cntThreads; i++) {
        threads.emplace_back([&, i] {
            for (unsigned r = 1; r <= cntRounds; r++) {
                Clock::time_point go;
                {
                    std::unique_lock<std::mutex> lock(mtx);
                    cv.wait(lock, [&] { return round >= r; });
                    go = tsGo;
                }
                while (Clock::now() < go) {
                }
                each(i, r - 1);
                std::lock_guard<std::mutex> lock(mtx);
                if (++cntDone == cntThreads) {
                    cv.notify_all();
                }
            }
        });
    }
    for (unsigned r = 1; r <= cntRounds; r++) {
        between(r - 1);
        {
            std::lock_guard<std::mutex> lock(mtx);
            cntDone = 0;
            round = r;
            tsGo = Clock::now() + std::chrono::microseconds(300);
        }
        cv.notify_all();
        std::unique_lock<std::mutex> lock(mtx);
        cv.wait(lock, [&] { return cntDone == cntThreads; });
    }
    for (std::thread& t : threads) {
        t.join();
    }
}
