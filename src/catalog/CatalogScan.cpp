// SPDX-License-Identifier: ISC
#include "CatalogScan.h"

#include "LeftoverProcesses.h"
#include "ProgressBar.h"
#include "ScanQueue.h"

namespace velmora::catalog
{
// Results pass from the queue through takeResult into plan.catalog and on to the writer, while
// whileWaiting reaps orphans and redraws the bar. Entries are moved out of plan.toScan as they
// finish, so the plan cannot be scanned a second time.
NotCataloged scanIntoCatalog (CatalogPlan& plan,
                              const CatalogScanSettings& settings,
                              const std::atomic<int>& stopSignal,
                              CatalogWriter& writer,
                              double startTime)
{
    auto& catalog = plan.catalog;
    // Taken before the scans, since the catalog grows while toScan keeps its size. With 40 entries
    // kept and 10 to scan, total is 50 and the bar starts at 40.
    const auto total = (int) (catalog.size() + plan.toScan.size());
    auto done = (int) catalog.size();
    NotCataloged left;

    ProgressBar progress;
    const auto draw = [&] (const juce::String& latestRunning)
    { progress.draw (done, total, latestRunning, (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0); };

    const auto takeResult = [&] (ScanQueue::Result&& result, const juce::String& latestRunning)
    {
        ++done;

        if (result.report.startError != 0)
        {
            left.notStarted.emplace_back (result.path, result.report.startError);
        }
        else
        {
            // The index is valid because paths is filled from toScan in the same order.
            auto& scanned = plan.toScan[(size_t) result.index];
            scanned.report = std::move (result.report);
            // Cut before the entry enters the catalog, so no write sees the full texts.
            keepWithinBounds (scanned.report);
            scanned.scannedThisRun = true;
            catalog[scanned.path] = std::move (scanned);
            writer.writeIfDue (catalog);
        }

        draw (latestRunning);
    };

    const auto whileWaiting = [&] (const juce::String& latestRunning)
    {
        reapAdoptedOrphans();
        draw (latestRunning);
    };

    juce::StringArray paths;

    for (const auto& planned : plan.toScan)
        paths.add (planned.path);

    ScanQueue queue (settings.scan, paths, stopSignal);
    queue.run (settings.jobs, takeResult, whileWaiting);

    left.resourceError = queue.getResourceError();
    left.leftForWantOfResources = queue.getBundlesNotStarted().size();
    // done also counts scans that failed to start, so these are not taken for stopped ones: of 50,
    // with 45 done and 2 left for want of resources, 3 were stopped.
    left.stopped = total - done - left.leftForWantOfResources;
    return left;
}
}
