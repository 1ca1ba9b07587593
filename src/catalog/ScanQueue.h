#pragma once

#include <velmora_host/velmora_host.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora::catalog
{
/** Scans a list of bundles, a fixed number at a time, each in a scanner process of its own. The
    caller's thread collects the results with waitForResults while the scans run; a bundle whose
    scan was stopped gives no result. */
class ScanQueue
{
public:
    struct Result
    {
        juce::String path;
        ScanReport report;
    };

    ScanQueue (ScanSettings settings, juce::StringArray bundles, int jobs, const std::atomic<bool>& stopRequested);
    ~ScanQueue();

    /** Waits until a result arrives, every scan has ended or the time passes, and hands over the
        results that arrived. */
    std::vector<Result> waitForResults (int milliseconds);

    bool isFinished() const;

    /** The bundle whose scan started last among those running, if any. */
    juce::String getLatestRunning() const;

private:
    void scanBundles();

    const ScanSettings settings;
    const juce::StringArray bundles;
    const std::atomic<bool>& stopRequested;

    std::atomic<int> nextBundle{ 0 };
    mutable std::mutex lock;
    std::condition_variable resultArrived;
    std::vector<Result> results;
    std::vector<std::pair<int, juce::String>> running;
    int workersLeft = 0;
    std::vector<std::thread> workers;
};
}
