// SPDX-License-Identifier: ISC
#pragma once

#include <velmora_host/velmora_host.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace velmora::catalog
{
/** Scans a list of bundles, a number at a time that fits this process's limits, each in a
    scanner process of its own. A scan that cannot be started for want of a process, a
    descriptor or memory waits for another scan to end and is tried again; when no scan is
    running to give any back, no more scans are started. */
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

    /** Runs the scans on up to `jobs` threads (fewer where the limits on descriptors and
        processes leave no room for more; on the calling thread where none can be had) until
        every bundle has been scanned, a stop signal came, or a scan could not be started for want
        of resources while none was running; a scan that was stopped gives no result, and neither
        does one that was given up for want of resources. Each result goes to onResult as it
        arrives, on the thread that ran the scan and without the queue's lock, so results can
        be taken while other scans start and end: calls may overlap. beforeScan (index) is
        called likewise, on that thread, just before its scan starts. whileWaiting is called
        from the calling thread about every 100 ms while the threads run. Both get the path of
        the scan that started last among those running. */
    void run (int jobs,
              const std::function<void (int index)>& beforeScan,
              const std::function<void (Result&&, const juce::String& latestRunning)>& onResult,
              const std::function<void (const juce::String& latestRunning)>& whileWaiting);

    /** After run: the errno of the start that was given up for want of resources (0 if none
        was), and the bundles that were not scanned because of it. */
    int getResourceError() const { return resourceError; }
    const juce::StringArray& getBundlesNotStarted() const { return bundlesNotStarted; }

private:
    void scanBundles (const std::function<void (int)>& beforeScan, const std::function<void (Result&&, const juce::String&)>& onResult);
    std::optional<ScanReport> scanWhenResourcesAllow (const juce::String& path);
    bool mustEnd() const;                  // with the lock held
    juce::String getLatestRunning() const; // with the lock held

    const ScanSettings settings;
    const juce::StringArray bundles;
    const std::atomic<int>& stopSignal;

    mutable std::mutex lock;
    int nextBundle = 0;
    std::condition_variable scanEnded;
    int scansEnded = 0;    // of scanners that were started: only those give anything back
    int scansUnderway = 0; // being started or running, not waiting for resources
    int attempts = 0;      // starts tried, to tell one that failed beside another
    static constexpr int maxRetriesBesideOthers = 50;
    int resourceError = 0;
    juce::StringArray bundlesNotStarted;
    std::vector<std::pair<int, juce::String>> running;
};
}
