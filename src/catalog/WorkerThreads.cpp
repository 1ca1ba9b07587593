// SPDX-License-Identifier: ISC
#include "WorkerThreads.h"

#include <system_error>

namespace velmora::catalog
{
// Starts threads that all run the same work and counts those still running, under a lock. Runs
// that got no thread are left to wait(), which the destructor calls too, so that no thread is
// destroyed unjoined; a repeated wait() finds nothing left to do.
WorkerThreads::WorkerThreads (int count, std::function<void()> workToRun)
    : work (std::move (workToRun))
{
    for (int i = 0; i < count; ++i)
    {
        {
            const std::scoped_lock held (lock);
            // Counted before the thread exists, so that a quick one cannot lower the count first.
            ++running;
        }

        try
        {
            threads.emplace_back ([this]
                                  {
                                      work();
                                      const std::scoped_lock held (lock);
                                      --running;
                                      finished.notify_all();
                                  });
        }
        catch (const std::system_error&) // no thread to be had (RLIMIT_NPROC, memory)
        {
            const std::scoped_lock held (lock);
            --running;
            // If the second of 4 threads fails, i is 1 and 3 runs remain.
            runsWithoutThread = count - i;
            break;
        }
    }
}

WorkerThreads::~WorkerThreads()
{
    wait();
}

void WorkerThreads::wait (const std::function<void()>& whileWaiting, int intervalMilliseconds)
{
    for (; runsWithoutThread > 0; --runsWithoutThread)
        work();

    if (whileWaiting != nullptr)
    {
        std::unique_lock held (lock);

        while (! finished.wait_for (held, std::chrono::milliseconds (intervalMilliseconds), [this] { return running == 0; }))
        {
            // Finishing threads need the lock to count themselves out.
            held.unlock();
            whileWaiting();
            held.lock();
        }
    }

    for (auto& thread : threads)
        thread.join();

    threads.clear();
}
}
