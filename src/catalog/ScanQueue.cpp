// SPDX-License-Identifier: ISC
#include "ScanQueue.h"

#include "ScanLimits.h"
#include "WorkerThreads.h"

namespace velmora::catalog
{
namespace
{
    // A scanner whose exit was collected elsewhere (ECHILD) did run, and gave back what it held.
    bool wasStarted (const ScanReport& report)
    {
        return report.startError == 0 || report.startError == ECHILD;
    }
}

ScanQueue::ScanQueue (ScanSettings settingsToUse, juce::StringArray bundlesToScan, const std::atomic<int>& stop)
    : settings (std::move (settingsToUse)),
      bundles (std::move (bundlesToScan)),
      stopSignal (stop)
{
}

void ScanQueue::run (int jobs,
                     const std::function<void (int)>& beforeScan,
                     const std::function<void (Result&&, const juce::String&)>& onResult,
                     const std::function<void (const juce::String&)>& whileWaiting)
{
    WorkerThreads workers (fitJobsToLimits (juce::jlimit (0, bundles.size(), jobs)), [this, &beforeScan, &onResult]
                           { scanBundles (beforeScan, onResult); });

    workers.wait ([this, &whileWaiting]
                  {
                      juce::String latestRunning;

                      {
                          const std::scoped_lock held (lock);
                          latestRunning = getLatestRunning();
                      }

                      whileWaiting (latestRunning);
                  });

    for (auto index = nextBundle; resourceError != 0 && index < bundles.size(); ++index)
        bundlesNotStarted.add (bundles[index]);
}

bool ScanQueue::mustEnd() const
{
    return stopSignal.load() != 0 || resourceError != 0;
}

// Only the end of a scan that runs gives back a process or a descriptor: a start that fails
// wakes no one, and with nothing running the wait would never end, so the run gives up. But two
// starts at once can each take part of what is left and both fail, with nothing running: each
// gave its part back when it failed, so a start that failed beside another is tried again, a
// moment later, a bounded number of times.
std::optional<ScanReport> ScanQueue::scanWhenResourcesAllow (const juce::String& path)
{
    const auto shouldStop = [this] { return stopSignal.load() != 0; };
    std::unique_lock held (lock);
    auto retriesBesideOthers = 0;

    while (! mustEnd())
    {
        const auto endedBefore = scansEnded;
        const auto othersBefore = scansUnderway;
        const auto attemptsBefore = ++attempts;
        ++scansUnderway;
        held.unlock();

        auto report = scanOutOfProcess (settings, path, shouldStop);

        held.lock();
        --scansUnderway;
        const auto startedBesideOthers = othersBefore > 0 || attempts != attemptsBefore;

        if (! report || ! isForWantOfResources (report->startError))
        {
            if (report && wasStarted (*report))
            {
                ++scansEnded;
                scanEnded.notify_all();
            }

            return report;
        }

        if (scansEnded == endedBefore && scansUnderway == 0)
        {
            if (startedBesideOthers && ++retriesBesideOthers <= maxRetriesBesideOthers)
            {
                held.unlock();
                std::this_thread::sleep_for (std::chrono::milliseconds (juce::Random::getSystemRandom().nextInt ({ 1, 20 })));
                held.lock();
                continue;
            }

            resourceError = report->startError;
            scanEnded.notify_all();
            break;
        }

        // Polled, so that a stop signal ends the wait.
        while (scansEnded == endedBefore && ! mustEnd())
            scanEnded.wait_for (held, std::chrono::milliseconds (50));
    }

    if (resourceError != 0)
        bundlesNotStarted.add (path);

    return {};
}

void ScanQueue::scanBundles (const std::function<void (int)>& beforeScan, const std::function<void (Result&&, const juce::String&)>& onResult)
{
    for (;;)
    {
        int index;

        {
            const std::scoped_lock held (lock);

            if (mustEnd() || (index = nextBundle) >= bundles.size())
                break;

            ++nextBundle;
            running.emplace_back (index, bundles[index]);
        }

        const auto& path = bundles[index];
        beforeScan (index);
        auto report = scanWhenResourcesAllow (path);

        juce::String latestRunning;

        {
            const std::scoped_lock held (lock);
            running.erase (std::find (running.begin(), running.end(), std::pair<int, juce::String> (index, path)));
            latestRunning = getLatestRunning();
        }

        if (report)
            onResult ({ index, path, std::move (*report) }, latestRunning);
    }
}

juce::String ScanQueue::getLatestRunning() const
{
    // Pairs compare by index first, and indexes are handed out in rising order, so the greatest
    // pair is the bundle taken last.
    const auto latest = std::max_element (running.begin(), running.end());
    return latest != running.end() ? latest->second : juce::String();
}
}
