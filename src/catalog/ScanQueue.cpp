// SPDX-License-Identifier: ISC
#include "ScanQueue.h"

#include "WorkerThreads.h"

namespace velmora::catalog
{
namespace
{
    bool isForWantOfResources (int error)
    {
        return error == EAGAIN || error == ENOMEM || error == EMFILE || error == ENFILE;
    }
}

ScanQueue::ScanQueue (ScanSettings settingsToUse, juce::StringArray bundlesToScan, const std::atomic<int>& stop)
    : settings (std::move (settingsToUse)),
      bundles (std::move (bundlesToScan)),
      stopSignal (stop)
{
}

void ScanQueue::run (int jobs,
                     const std::function<void (Result&&, const juce::String&)>& onResult,
                     const std::function<void (const juce::String&)>& whileWaiting)
{
    WorkerThreads workers (juce::jlimit (0, bundles.size(), jobs), [this, &onResult] { scanBundles (onResult); });

    workers.wait ([this, &whileWaiting]
                  {
                      const std::scoped_lock held (lock);
                      whileWaiting (getLatestRunning());
                  });
}

std::optional<ScanReport> ScanQueue::scanWithRetries (const juce::String& path)
{
    constexpr auto retries = 3;
    const auto shouldStop = [this] { return stopSignal.load() != 0; };

    for (int attempt = 0;; ++attempt)
    {
        auto report = scanOutOfProcess (settings, path, shouldStop);

        if (! report || ! isForWantOfResources (report->startError) || attempt == retries)
            return report;

        // A scan ending elsewhere gives back its process and descriptors.
        std::unique_lock held (lock);
        const auto seen = scansEnded;
        scanEnded.wait_for (held, std::chrono::milliseconds (500), [&] { return scansEnded != seen || shouldStop(); });
    }
}

void ScanQueue::scanBundles (const std::function<void (Result&&, const juce::String&)>& onResult)
{
    while (stopSignal.load() == 0)
    {
        const auto index = nextBundle++;

        if (index >= bundles.size())
            break;

        const auto& path = bundles[index];

        {
            const std::scoped_lock held (lock);
            running.emplace_back (index, path);
        }

        auto report = scanWithRetries (path);

        const std::scoped_lock held (lock);
        running.erase (std::find (running.begin(), running.end(), std::pair<int, juce::String> (index, path)));
        ++scansEnded;
        scanEnded.notify_all();

        if (report)
            onResult ({ index, path, std::move (*report) }, getLatestRunning());
    }
}

juce::String ScanQueue::getLatestRunning() const
{
    const auto latest = std::max_element (running.begin(), running.end());
    return latest != running.end() ? latest->second : juce::String();
}
}
