// SPDX-License-Identifier: ISC
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::catalog
{
/** Runs a piece of work `count` times at once, each run on a thread of its own where the
    system gives one; the runs for which no thread could be had are made on the calling thread,
    one after another, in wait(). So the work always gets done, only slower on a machine with no
    thread to spare. Work that takes its items from a shared queue suits it: whichever runs
    first takes most of them. */
class WorkerThreads
{
public:
    WorkerThreads (int count, std::function<void()> work);
    ~WorkerThreads();

    /** Makes the runs that had no thread, then waits for the threads, calling whileWaiting
        about every intervalMilliseconds until they have all finished. */
    void wait (const std::function<void()>& whileWaiting = {}, int intervalMilliseconds = 100);

    int getNumThreads() const { return (int) threads.size(); }

private:
    const std::function<void()> work;
    std::vector<std::thread> threads;
    int runsWithoutThread = 0;

    std::mutex lock;
    std::condition_variable finished;
    int running = 0;
};
}
