// SPDX-License-Identifier: ISC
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
#include "ScanLimits.h"
#include "ScannerIdentity.h"
#include "TerminalText.h"
#include "WorkerThreads.h"

#include <iostream>
#include <sys/stat.h>

namespace
{
using namespace velmora::catalog;

// The statuses of BSD's sysexits.h, which scripts already know.
constexpr int exitCataloged = 0;
constexpr int exitUsage = 64;
constexpr int exitPathNotRead = 66;
constexpr int exitScannerNotWorking = 69;
constexpr bool SHOW_ALL_PENDING = false;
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

    if (found.noDefaultFolder)
        reportError ("none of the default VST3 folders is there, so there is nothing to catalog: searched " + found.roots.joinIntoString (", "));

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

// Refused before a lock or any other file is made beside it: beside /dev/null, that would be in /dev.
bool isThereButNotARegularFile (const juce::File& file)
{
    struct stat info
    {
    };
    return file != juce::File() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode);
}

// Held for the whole run; a status when the run must end here (stopped while waiting, or no
// lock file can be made).
std::unique_ptr<CatalogLock> lockCatalog (const juce::File& catalogFile, const CatalogOptions& options,
                                          const std::atomic<int>& stopSignal, int& status)
{
    if (catalogFile == juce::File())
        return {};

    juce::String error;
    auto lock = CatalogLock::acquire (catalogFile, stopSignal, [&]
                                      { reportError ("waiting for another run on the catalog " + nameOf (options.output) + " to end"); },
                                      error);

    if (lock == nullptr && stopSignal != 0)
        status = getStoppedStatus (stopSignal);
    else if (lock == nullptr)
        status = exitCatalogNotWritten;

    if (lock == nullptr && stopSignal == 0)
        reportError ("cannot write the catalog " + nameOf (options.output) + ": " + escapeForTerminal (error) + "; nothing is scanned");

    return lock;
}

struct Found
{
    BundleSearchResult found;
    std::vector<std::vector<FileStamp>> stamps;
    ReadCatalog read;
};

// The previous catalog is read while the folders are searched and the bundles stamped.
Found searchWhileReading (const CatalogOptions& options, const juce::File& catalogFile)
{
    Found result;
    WorkerThreads reading (catalogFile != juce::File() ? 1 : 0, [&] { result.read = readCatalogFile (catalogFile); });

    result.found = findBundles (options.paths);
    reportSearchProblems (result.found);
    result.stamps = stampBundles (result.found.bundles, options.jobs);
    reading.wait();
    return result;
}

velmora::ScanSettings getScanSettings (const CatalogOptions& options)
{
    velmora::ScanSettings scan;
    scan.scanner = options.scanner;
    scan.timeLimit = juce::RelativeTime::seconds (options.timeoutSeconds);
    return scan;
}

void reportRunProblems (bool written, const CatalogWriter& writer, const CatalogOptions& options, const NotCataloged& left)
{
    if (! written)
        reportError ("cannot write the catalog " + nameOf (options.output) + ": " + writer.getLastError() + "; " + writer.describeFileLeft());

    for (const auto& [path, error] : left.notStarted)
        reportError ("could not start a scan of " + escapeForTerminal (path) + ": " + juce::String (std::strerror (error)) + "; it is left for the next run");

    if (left.resourceError != 0)
    {
        const auto limit = describeLimitBehind (left.resourceError);
        const auto count = left.leftForWantOfResources;
        reportError ("cannot start another scan: " + juce::String (std::strerror (left.resourceError)) + (limit.isNotEmpty() ? " (" + limit + ")" : juce::String()) + ", and no scan of this run is running to give any back; " + juce::String (count) + (count == 1 ? " bundle is" : " bundles are") + " left for the next run");
    }
}

RunSummary summarise (const NotCataloged& left, const BundleSearchResult& found, double startTime)
{
    RunSummary summary;
    summary.duplicates = found.duplicates;
    summary.stopped = left.stopped;
    summary.notStarted = left.countNotStarted();
    summary.seconds = (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0;
    return summary;
}

// When more than one applies, the first of these wins.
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

    if (left.countNotStarted() > 0)
        return exitScansNotStarted;

    return exitCataloged;
}
}

int main (int argc, char* argv[])
{
    openClosedStandardStreams();
    const auto parsed = parseCatalogOptions (readCommandLine (argc, argv));

    if (! parsed.options)
    {
        std::cerr << getUsageErrorText (parsed.error) << std::flush;
        return exitUsage;
    }

    const auto& options = *parsed.options;

    if (options.help || options.version)
        return writeToStandardOutput ((options.help ? getUsageText() : getVersionText()).toStdString()) ? exitCataloged : exitReportNotWritten;

    adoptOrphanedDescendants();
    const auto& stopSignal = watchForStopSignals();
    const auto startTime = juce::Time::getMillisecondCounterHiRes();

    // A link as --output stays: the file it leads to is read, locked beside and replaced.
    const auto catalogFile = options.output != juce::File() ? followLinks (options.output) : juce::File();
    if (isThereButNotARegularFile (catalogFile))
    {
        reportError ("cannot use the catalog " + nameOf (options.output) + ": it is not a regular file; it is left as it is");
        return exitCatalogNotWritten;
    }

    int lockStatus = 0;
    const auto lock = lockCatalog (catalogFile, options, stopSignal, lockStatus);

    if (lockStatus != 0)
        return lockStatus;

    // Left by a run killed while writing; while we hold the lock, no run is writing one.
    if (lock != nullptr)
        removeLeftTemporaries (catalogFile);

    auto [found, stamps, read] = searchWhileReading (options, catalogFile);

    if (! mayReplace (read, options, catalogFile))
        return exitCatalogNotWritten;

    CatalogWriter writer (catalogFile);

    if (const auto problem = writer.findWriteProblem(); problem.isNotEmpty())
    {
        reportError ("cannot write the catalog " + nameOf (options.output) + ": " + problem);
        return exitCatalogNotWritten;
    }

    const auto isNew = read.state != ReadCatalog::State::read;
    const auto scanSettings = getScanSettings (options);
    auto plan = planCatalog (found, std::move (stamps), std::move (read.catalog), identifyScanner (options.scanner), options.retryFailed);

    const auto changed = isNew || ! plan.removed.empty() || ! plan.toScan.empty();
    const ReportScope scope (found.roots);
    SameTypes sameTypes (plan.catalog, scope);
    auto reported = true;

    // Each bundle examined now is reported as its result comes, the rest at the end.
    const auto onEntry = [&] (const CatalogEntry& entry, const Catalog&)
    {
        sameTypes.replace (entry);

        if (options.json && scope.covers (entry.path))
            reported = writeToStandardOutput (formatJsonLine (entry, sameTypes.findEarlier (entry))) && reported;
    };

    auto left = scanIntoCatalog (plan, { scanSettings, options.jobs }, stopSignal, writer, startTime, onEntry);

    // A program that is no scanner turns every bundle it is given into bad output: its results
    // are not kept, and neither is a table of them.
    const auto scannerProblem = findScannerProblem (left, scanSettings);

    if (scannerProblem.failed())
        undoResults (plan.catalog, left);

    const auto written = ! changed || writer.write (plan.catalog);
    endLeftoverProcesses();
    reportRunProblems (written, writer, options, left);

    if (scannerProblem.failed())
    {
        reportError ("the scanner " + nameOf (options.scanner) + " is not working: " + escapeForTerminal (scannerProblem.getErrorMessage())
                     + "; the catalog keeps what it held before this run");
        return stopSignal != 0 ? getStoppedStatus (stopSignal) : written ? exitScannerNotWorking : exitCatalogNotWritten;
    }

    reported = writeToStandardOutput (options.json ? formatRemainingJsonLines (plan.catalog, plan.removed, scope, sameTypes)
                                                   : formatTable (plan.catalog, plan.removed, summarise (left, found, startTime), scope, sameTypes, SHOW_ALL_PENDING).toStdString())
               && reported;

    return getExitStatus (stopSignal, written, reported, found, left);
}
