#include "BundleSearch.h"
#include "BundleStamps.h"
#include "CatalogFile.h"
#include "CatalogLock.h"
#include "CatalogOptions.h"
#include "CatalogPlan.h"
#include "CatalogScan.h"
#include "Interrupt.h"
#include "LeftoverProcesses.h"
#include "Report.h"
#include "TerminalText.h"
#include "WorkerThreads.h"

#include <iostream>

namespace
{
using namespace velmora::catalog;

// The statuses of BSD's sysexits.h, which scripts already know.
constexpr int exitCataloged = 0;
constexpr int exitUsage = 64;
constexpr int exitPathNotRead = 66;
constexpr int exitCatalogNotWritten = 73;
constexpr int exitReportNotWritten = 74;
constexpr int exitScansNotStarted = 75;

void reportError (const juce::String& message)
{
    std::cerr << "velmora-catalog: " << message << std::endl;
}

juce::String nameOf (const juce::File& file)
{
    return escapeForTerminal (file.getFullPathName());
}

void reportSearchProblems (const BundleSearchResult& found)
{
    for (const auto& path : found.notFound)
        reportError ("no folder or VST3 bundle at " + nameOf (path));

    for (const auto& [folder, reason] : found.unreadable)
        reportError ("cannot read the folder " + escapeForTerminal (folder) + ": " + reason + "; what the catalog holds under it is kept");

    for (const auto& [folder, name] : found.skippedNames)
        reportError ("skipped a name that is not UTF-8 in " + escapeForTerminal (folder) + ": " + escapeBytes (name));
}

// A file that is there but is not a catalog this command wrote is never replaced, unless the
// user asks for it to be set aside.
bool mayReplace (ReadCatalog& read, const CatalogOptions& options, const juce::File& catalogFile)
{
    using State = ReadCatalog::State;

    if (read.state == State::unreadable)
    {
        reportError ("cannot use the catalog " + nameOf (options.output) + ": " + read.problem + "; it is left as it is");
        return false;
    }

    if (read.state != State::notCatalog)
        return true;

    if (! options.setAside)
    {
        reportError (nameOf (options.output) + " is not a catalog that velmora-catalog wrote (" + read.problem
                     + "); it is left as it is: remove it, or give --set-aside to move it aside and start a new catalog");
        return false;
    }

    juce::String error;
    const auto aside = setAside (catalogFile, error);

    if (aside == juce::File())
    {
        reportError ("cannot move " + nameOf (catalogFile) + " aside: " + error);
        return false;
    }

    reportError (nameOf (options.output) + " is not a catalog (" + read.problem + "); moved it to " + nameOf (aside) + " and started a new catalog");
    return true;
}

int getExitStatus (int stopSignal, bool written, bool reported, const BundleSearchResult& found, const NotCataloged& left)
{
    if (stopSignal != 0)
        return getStoppedStatus (stopSignal);

    if (! written)
        return exitCatalogNotWritten;

    if (! reported)
        return exitReportNotWritten;

    if (! found.notFound.isEmpty() || ! found.unreadable.empty())
        return exitPathNotRead;

    if (! left.notStarted.empty())
        return exitScansNotStarted;

    return exitCataloged;
}
}

int main (int argc, char* argv[])
{
    const auto parsed = parseCatalogOptions (readCommandLine (argc, argv));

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
    const auto& stopSignal = watchForStopSignals();
    const auto startTime = juce::Time::getMillisecondCounterHiRes();

    // A link as --output stays: the file it leads to is read, locked beside and replaced.
    const auto catalogFile = options.output != juce::File() ? followLinks (options.output) : juce::File();
    std::unique_ptr<CatalogLock> lock;

    if (catalogFile != juce::File())
    {
        juce::String error;
        lock = CatalogLock::acquire (catalogFile, stopSignal, [&]
                                     { reportError ("waiting for another run on the catalog " + nameOf (options.output) + " to end"); },
                                     error);

        if (lock == nullptr && stopSignal != 0)
            return getStoppedStatus (stopSignal);

        if (lock == nullptr)
        {
            reportError ("cannot write the catalog " + nameOf (options.output) + ": " + error);
            return exitCatalogNotWritten;
        }
    }

    // The previous catalog is read while the folders are searched and the bundles stamped.
    ReadCatalog read;
    WorkerThreads reading (catalogFile != juce::File() ? 1 : 0, [&] { read = readCatalogFile (catalogFile); });

    const auto found = findBundles (options.paths);
    reportSearchProblems (found);
    auto stamps = stampBundles (found.bundles, options.jobs);
    reading.wait();

    if (! mayReplace (read, options, catalogFile))
        return exitCatalogNotWritten;

    CatalogWriter writer (catalogFile);

    if (const auto problem = writer.findWriteProblem(); problem.isNotEmpty())
    {
        reportError ("cannot write the catalog " + nameOf (options.output) + ": " + problem);
        return exitCatalogNotWritten;
    }

    const auto isNew = read.state != ReadCatalog::State::read;
    auto plan = planCatalog (found, std::move (stamps), std::move (read.catalog), options.retryFailed);

    velmora::ScanSettings scan;
    scan.scanner = options.scanner;
    scan.timeLimit = juce::RelativeTime::seconds (options.timeoutSeconds);

    const auto left = scanIntoCatalog (plan, { scan, options.jobs }, stopSignal, writer, startTime);

    const auto& catalog = plan.catalog;
    const auto changed = isNew || plan.dropped > 0 || ! plan.toScan.empty();
    const auto written = ! changed || writer.write (catalog);
    endLeftoverProcesses();

    if (! written)
        reportError ("cannot write the catalog " + nameOf (options.output) + ": " + writer.getLastError() + "; it is left as it was");

    for (const auto& [path, error] : left.notStarted)
        reportError ("could not start a scan of " + escapeForTerminal (path) + ": " + juce::String (std::strerror (error)) + "; it is left for the next run");

    RunSummary summary;
    summary.stopped = left.stopped;
    summary.notStarted = (int) left.notStarted.size();
    summary.seconds = (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0;
    const auto reported = writeToStandardOutput (options.json ? formatJsonLines (catalog) : formatTable (catalog, summary));

    return getExitStatus (stopSignal, written, reported, found, left);
}
