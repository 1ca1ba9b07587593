// SPDX-License-Identifier: ISC
#pragma once

#include <velmora_host/velmora_host.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace velmora::catalog
{
/** Scans a list of bundles, a fixed number at a time, each in a scanner process of its own. A
    scan that cannot be started for want of a process or a descriptor is tried again once
    another scan has ended (or after a while), a few times. */
class ScanQueue
{
public:
    struct Result
    {
        int index; // of the bundle in the list given
        juce::String path;
        ScanReport report; // report.startError is set when the scanner could not be started
    };

    ScanQueue (ScanSettings settings, juce::StringArray bundles, const std::atomic<int>& stopSignal);

    /** Runs the scans on up to `jobs` threads (on the calling thread where none can be had)
        until every bundle has been scanned or a stop signal came; a scan that was stopped
        gives no result. Each result goes to onResult as it arrives, and whileWaiting is called
        from the calling thread about every 100 ms while the threads run. Both are called one
        at a time, with the path of the scan that started last among those running. */
    void run (int jobs,
              const std::function<void (Result&&, const juce::String& latestRunning)>& onResult,
              const std::function<void (const juce::String& latestRunning)>& whileWaiting);

private:
    void scanBundles (const std::function<void (Result&&, const juce::String&)>& onResult);
    std::optional<ScanReport> scanWithRetries (const juce::String& path);
    juce::String getLatestRunning() const; // with the lock held

    const ScanSettings settings;
    const juce::StringArray bundles;
    const std::atomic<int>& stopSignal;

    std::atomic<int> nextBundle{ 0 };
    mutable std::mutex lock;
    std::condition_variable scanEnded;
    int scansEnded = 0;
    std::vector<std::pair<int, juce::String>> running;
};
}
