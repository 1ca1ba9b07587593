// SPDX-License-Identifier: ISC
#include "CatalogScan.h"

#include "LeftoverProcesses.h"
#include "LoaderState.h"
#include "ProgressBar.h"
#include "BundleStamps.h"
#include "ScanQueue.h"


namespace velmora::catalog
{
namespace
{
    // What the reason or the warning depends on, when it came from the module's dependencies.
    LoaderState stampWhatTheLoaderFinds (const ScanReport& report)
    {
        for (const auto* reason : { &report.reason, &report.warning })
            if (isDependencyReason (reason->code) && ! reason->consulted.empty())
                return stampLoaderState (reason->consulted);

        return {};
    }

    bool isScannerAnswer (ScanOutcome outcome)
    {
        return outcome != ScanOutcome::crashed && outcome != ScanOutcome::timedOut && outcome != ScanOutcome::badOutput;
    }

    // Made on the thread that ran the scan, outside every lock.
    CatalogEntry makeEntry (CatalogEntry planned, ScanReport&& report)
    {
        planned.report = std::move (report);
        keepWithinBounds (planned.report);
        planned.loader = stampWhatTheLoaderFinds (planned.report);
        planned.scannedThisRun = true;
        planned.text = std::make_shared<const EntryText> (formatEntryText (planned));
        return planned;
    }
}

NotCataloged scanIntoCatalog (CatalogPlan& plan,
                              const CatalogScanSettings& settings,
                              const std::atomic<int>& stopSignal,
                              CatalogWriter& writer,
                              double startTime,
                              const std::function<void (const CatalogEntry&, const CatalogEntry* previous)>& onEntry)
{
    auto& catalog = plan.catalog;
    const auto total = (int) plan.toScan.size();
    auto done = 0;
    NotCataloged left;

    // Taken by each result and by each periodic write; never while a scan starts or runs.
    std::mutex catalogLock;
    // Held by the one thread writing the file; the others go on meanwhile.
    std::mutex writerLock;

    ProgressBar progress;
    const auto draw = [&] (const juce::String& latestRunning)
    { progress.draw (done, total, latestRunning, (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0); };

    // The text is made with the catalog's lock held, the file written without it.
    const auto writeIfDue = [&]
    {
        const std::unique_lock writing (writerLock, std::try_to_lock);

        if (! writing.owns_lock() || ! writer.isDue())
            return;

        std::unique_lock held (catalogLock);
        const auto text = formatCatalogText (catalog);
        const auto bundles = catalog.size();
        held.unlock();
        writer.write (text, bundles);
    };

    const auto takeResult = [&] (ScanQueue::Result&& result, const juce::String& latestRunning)
    {
        std::optional<CatalogEntry> entry;

        if (result.report.startError == 0)
            entry = makeEntry (plan.toScan[(size_t) result.index], std::move (result.report));

        {
            const std::scoped_lock held (catalogLock);
            ++done;

            if (! entry)
            {
                left.notStarted.emplace_back (result.path, result.report.startError);
            }
            else
            {
                const auto previous = catalog.find (entry->path);
                const auto had = previous != catalog.end();
                entry->change = findChange (had ? &previous->second : nullptr, *entry);
                ++left.results;
                left.answers += isScannerAnswer (entry->report.outcome) ? 1 : 0;
                left.replaced.emplace_back (entry->path, had ? std::optional<CatalogEntry> (std::move (previous->second)) : std::nullopt);
                auto& stored = catalog[entry->path] = std::move (*entry);
                const auto& replaced = left.replaced.back().second;
                onEntry (stored, replaced ? &*replaced : nullptr);
            }

            draw (latestRunning);
        }

        writeIfDue();
    };

    const auto whileWaiting = [&] (const juce::String& latestRunning)
    {
        reapAdoptedOrphans();
        writeIfDue();

        const std::scoped_lock held (catalogLock);
        draw (latestRunning);
    };

    juce::StringArray paths;

    for (const auto& planned : plan.toScan)
        paths.add (planned.path);

    // Stamped before the scan, so that a file replaced while it runs is seen as changed by
    // the next run. Each bundle is taken by one thread, which alone touches its planned entry.
    const auto stamp = [&plan] (int index)
    {
        if (plan.stampWhenScanned)
            plan.toScan[(size_t) index].stamps = stampBundle (plan.toScan[(size_t) index].path);
    };

    ScanQueue queue (settings.scan, paths, stopSignal);
    queue.run (settings.jobs, stamp, takeResult, whileWaiting);

    left.resourceError = queue.getResourceError();
    left.leftForWantOfResources = queue.getBundlesNotStarted().size();
    left.stopped = total - done - left.leftForWantOfResources;
    return left;
}

juce::Result findScannerProblem (const NotCataloged& run, const ScanSettings& settings, const std::atomic<int>& stopSignal)
{
    if (run.results == 0 || run.answers > 0 || stopSignal != 0)
        return juce::Result::ok();

    // No bundle is ever named so: the folder holds only descriptor numbers.
    const juce::String absent ("/proc/self/fd/velmora-catalog-check.vst3");
    const auto report = scanOutOfProcess (settings, absent, [&stopSignal] { return stopSignal.load() != 0; });

    if (! report || report->outcome == ScanOutcome::invalidPath)
        return juce::Result::ok();

    const auto said = report->reason.text.isNotEmpty() ? report->reason.text : juce::String (getOutcomeName (report->outcome));
    return juce::Result::fail ("not one of its " + juce::String (run.results) + (run.results == 1 ? " scan" : " scans")
                               + " gave an answer a scanner gives, and asked to scan a path that is not there, it did not answer as a scanner does either (" + said + ")");
}

void undoResults (Catalog& catalog, const NotCataloged& run)
{
    for (auto replaced = run.replaced.rbegin(); replaced != run.replaced.rend(); ++replaced)
    {
        if (replaced->second)
            catalog[replaced->first] = *replaced->second;
        else
            catalog.erase (replaced->first);
    }
}
}
