#include "ScanQueue.h"

namespace velmora::catalog
{
ScanQueue::ScanQueue (ScanSettings settingsToUse, juce::StringArray bundlesToScan, int jobs, const std::atomic<bool>& stop)
    : settings (std::move (settingsToUse)),
      bundles (std::move (bundlesToScan)),
      stopRequested (stop)
{
    const auto count = juce::jlimit (0, bundles.size(), jobs);
    workersLeft = count;

    for (int i = 0; i < count; ++i)
        workers.emplace_back ([this]
                              { scanBundles(); });
}

ScanQueue::~ScanQueue()
{
    for (auto& worker : workers)
        worker.join();
}

void ScanQueue::scanBundles()
{
    const auto shouldStop = [this]
    { return stopRequested.load(); };

    while (! shouldStop())
    {
        const auto index = nextBundle++;

        if (index >= bundles.size())
            break;

        const auto& path = bundles[index];

        {
            const std::scoped_lock held (lock);
            running.emplace_back (index, path);
        }

        const auto report = scanOutOfProcess (settings, path, shouldStop);

        const std::scoped_lock held (lock);
        running.erase (std::find (running.begin(), running.end(), std::pair<int, juce::String> (index, path)));

        if (report)
            results.push_back ({ path, *report });

        resultArrived.notify_all();
    }

    const std::scoped_lock held (lock);
    --workersLeft;
    resultArrived.notify_all();
}

std::vector<ScanQueue::Result> ScanQueue::waitForResults (int milliseconds)
{
    std::unique_lock held (lock);
    resultArrived.wait_for (held, std::chrono::milliseconds (milliseconds), [this]
                            { return ! results.empty() || workersLeft == 0; });
    return std::exchange (results, {});
}

bool ScanQueue::isFinished() const
{
    const std::scoped_lock held (lock);
    return workersLeft == 0 && results.empty();
}

juce::String ScanQueue::getLatestRunning() const
{
    const std::scoped_lock held (lock);
    const auto latest = std::max_element (running.begin(), running.end());
    return latest != running.end() ? latest->second : juce::String();
}
}
