#include "CatalogScan.h"

#include "ProgressBar.h"
#include "ScanQueue.h"

namespace velmora::catalog
{
int scanIntoCatalog (CatalogPlan& plan,
                     const CatalogScanSettings& settings,
                     const std::atomic<bool>& stopRequested,
                     CatalogWriter& writer,
                     double startTime)
{
    auto& catalog = plan.catalog;
    const auto total = (int) catalog.size() + plan.toScan.size();
    auto left = plan.toScan.size();

    ProgressBar progress;
    ScanQueue queue (settings.scan, plan.toScan, settings.jobs, stopRequested);

    auto unwritten = false;

    while (! queue.isFinished())
    {
        for (auto& result : queue.waitForResults (100))
        {
            CatalogEntry entry{ result.path, std::move (result.report), std::move (plan.stamps[result.path]), true };
            catalog[result.path] = std::move (entry);
            --left;
            unwritten = true;
        }

        if (unwritten && writer.writeIfDue (catalog))
            unwritten = false;

        progress.draw (total - left,
                       total,
                       queue.getLatestRunning(),
                       (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0);
    }

    return left;
}
}
