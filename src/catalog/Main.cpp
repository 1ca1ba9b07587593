#include "BundleSearch.h"
#include "CatalogFile.h"
#include "CatalogOptions.h"
#include "CatalogPlan.h"
#include "CatalogScan.h"
#include "Interrupt.h"
#include "LeftoverProcesses.h"
#include "Report.h"

#include <future>
#include <iostream>

namespace
{
// The statuses of BSD's sysexits.h, which scripts already know.
constexpr int exitCataloged = 0;
constexpr int exitUsage = 64;
constexpr int exitPathNotFound = 66;
constexpr int exitCatalogNotWritten = 73;
constexpr int exitReportNotWritten = 74;

void reportError (const juce::String& message)
{
    std::cerr << "velmora-catalog: " << message << std::endl;
}
}

int main (int argc, char* argv[])
{
    using namespace velmora::catalog;

    const auto parsed = parseCatalogOptions (argumentsFromCommandLine (argc, argv));

    if (! parsed.options)
    {
        reportError (parsed.error);
        std::cerr << getUsageText();
        return exitUsage;
    }

    const auto& options = *parsed.options;

    if (options.help)
        return writeToStandardOutput (getUsageText()) ? exitCataloged : exitReportNotWritten;

    adoptOrphanedDescendants();
    const auto& stopRequested = watchForInterrupt();
    const auto startTime = juce::Time::getMillisecondCounterHiRes();

    // The previous catalog is read while the folders are searched and the bundles stamped (or
    // after, where no thread can be had).
    auto reading = std::async (std::launch::async | std::launch::deferred, [&options]
                               { return options.output != juce::File() ? readCatalogFile (options.output) : ReadCatalog(); });

    const auto found = findBundles (options.paths);

    for (const auto& path : found.notFound)
        reportError ("no folder or VST3 bundle at " + path.getFullPathName());

    CatalogWriter writer (options.output);

    if (! writer.canWrite())
    {
        reportError ("cannot write the catalog " + options.output.getFullPathName());
        return exitCatalogNotWritten;
    }

    auto stamps = stampBundles (found.bundles, options.jobs);
    auto read = reading.get();

    if (read.problem.isNotEmpty())
        reportError ("starting a new catalog at " + options.output.getFullPathName() + ": " + read.problem);

    auto plan = planCatalog (found.bundles, std::move (stamps), std::move (read.catalog), options.retryFailed);

    velmora::ScanSettings scan;
    scan.scanner = options.scanner;
    scan.timeLimit = juce::RelativeTime::seconds (options.timeoutSeconds);

    RunSummary summary;
    summary.notCataloged = scanIntoCatalog (plan, { scan, options.jobs }, stopRequested, writer, startTime);

    const auto& catalog = plan.catalog;
    const auto changed = read.problem.isNotEmpty() || plan.dropped > 0 || ! plan.toScan.isEmpty();
    const auto written = ! changed || writer.write (catalog);
    endLeftoverProcesses();

    if (! written)
        reportError ("cannot write the catalog " + options.output.getFullPathName());

    summary.seconds = (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0;
    const auto reported = writeToStandardOutput (options.json ? formatJsonLines (catalog) : formatTable (catalog, summary));

    if (stopRequested)
        return interruptedStatus;

    if (! written)
        return exitCatalogNotWritten;

    if (! reported)
        return exitReportNotWritten;

    return found.notFound.isEmpty() ? exitCataloged : exitPathNotFound;
}
