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
#include <velmora_host/native/velmora_RegularFile_posix.h>

namespace
{
using namespace velmora::catalog;

// The statuses of BSD's sysexits.h, which scripts already know.
constexpr int exitCataloged = 0;
constexpr int exitUsage = 64;
constexpr int exitPathNotRead = 66;
constexpr int exitScannerNotWorking = 69;
// Also covers runs that end before any scan: an output that is not a regular file, no lock, an old
// catalog that may not be replaced, or a problem the writer finds beforehand.
constexpr int exitCatalogNotWritten = 73;
constexpr int exitReportNotWritten = 74;
// EX_TEMPFAIL in sysexits.h: a later run may succeed, as the bundles concerned are left for it.
constexpr int exitScansNotStarted = 75;

void reportError (const juce::String& message)
{
    std::cerr << "velmora-catalog: " << message << std::endl;
}

juce::String nameOf (const juce::File& file)
{
    return escapeForTerminal (file.getFullPathName());
}

// Only reports; nothing here ends the run. Of these problems, getExitStatus later looks at
// notFound and unreadable alone, so skipped names and absent default folders leave the status as
// it is.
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

    // Tested before the set-aside option is looked at, so --set-aside does not move a catalog that
    // merely could not be read.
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
    // Moves the file that links lead to, not the link given as --output, so the link stays in
    // place for the new catalog. An empty File means the move failed and error says why.
    const auto aside = setAside (catalogFile, error);

    if (aside == juce::File())
    {
        reportError ("cannot move " + nameOf (catalogFile) + " aside: " + error);
        return false;
    }

    reportError (nameOf (options.output) + " is not a catalog (" + read.problem + "); moved it to " + nameOf (aside) + " and started a new catalog");
    return true;
}

// Held for the whole run: the lock is taken, or why the run must end here (stopped while
// waiting, or no lock file can be made).
std::unique_ptr<CatalogLock> lockCatalog (const juce::File& catalogFile, const CatalogOptions& options,
                                          const std::atomic<int>& stopSignal, juce::Result& result)
{
    juce::String error;
    auto lock = CatalogLock::acquire (catalogFile, stopSignal, [&]
                                      { reportError ("waiting for another run on the catalog " + nameOf (options.output) + " to end"); },
                                      error);

    if (lock == nullptr)
        result = juce::Result::fail (error);

    return lock;
}

struct OpenedCatalog
{
    juce::File file;                   // none without --output
    std::unique_ptr<CatalogLock> lock; // held for the whole run
    int status = 0;                    // when the run must end here
};

// The catalog as the run will read and replace it: a link as --output stays, and the file it
// leads to is read, locked beside and replaced. Only a regular file (or none) is used, and that is
// decided before a lock or any other file is made beside it: beside /dev/null, that would be in /dev.
OpenedCatalog openCatalog (const CatalogOptions& options, const std::atomic<int>& stopSignal)
{
    OpenedCatalog opened;

    if (options.output == juce::File())
        return opened;

    opened.file = followLinks (options.output);
    const auto file = velmora::openRegularFile (opened.file, velmora::maxCatalogFileBytes);

    // A file that is there and is refused; a path that leads nowhere is named by the steps that
    // make files beside it.
    if (file.state == velmora::RegularFile::State::refused && velmora::FileIdentity::of (opened.file.getFullPathName().toRawUTF8()))
    {
        reportError ("cannot use the catalog " + nameOf (options.output) + ": " + file.problem + "; it is left as it is");
        opened.status = exitCatalogNotWritten;
        return opened;
    }

    auto locked = juce::Result::ok();
    opened.lock = lockCatalog (opened.file, options, stopSignal, locked);

    if (stopSignal != 0)
    {
        opened.status = getStoppedStatus (stopSignal);
    }
    else if (locked.failed())
    {
        reportError ("cannot write the catalog " + nameOf (options.output) + ": " + escapeForTerminal (locked.getErrorMessage()) + "; nothing is scanned");
        opened.status = exitCatalogNotWritten;
    }
    else
    {
        // Left by a run killed while writing; while we hold the lock, no run is writing one.
        removeLeftTemporaries (opened.file);
    }

    return opened;
}

struct Found
{
    BundleSearchResult found;
    std::vector<std::vector<FileStamp>> stamps; // none taken yet when stampWhenScanned
    bool stampWhenScanned = false;
    ReadCatalog read;
};

// The previous catalog is read while the folders are searched and the bundles stamped. The
// reading makes most of the run's allocations, so it is this thread's: the first thread's heap
// grows in larger steps than another thread's.
Found searchWhileReading (const CatalogOptions& options, const juce::File& catalogFile)
{
    Found result;

    // With no catalog to compare them with, the bundles are stamped as they are scanned, beside
    // other scans, rather than all before the first one starts.
    result.stampWhenScanned = catalogFile == juce::File() || ! catalogFile.existsAsFile();

    WorkerThreads searching (1, [&]
                             {
                                 result.found = findBundles (options.paths);
                                 auto stamped = stampBundles (result.found.bundles, options.jobs, result.stampWhenScanned);
                                 keepFirstPathOfEachBundle (result.found, stamped);
                                 result.stamps = std::move (stamped.stamps);
                             });

    if (catalogFile != juce::File())
        result.read = readCatalogFile (catalogFile);

    searching.wait();
    reportSearchProblems (result.found);
    return result;
}

velmora::ScanSettings getScanSettings (const CatalogOptions& options)
{
    velmora::ScanSettings scan;
    scan.scanner = options.scanner;
    scan.timeLimit = juce::RelativeTime::seconds (options.timeoutSeconds);
    return scan;
}

// Runs after the scans and the write. Scans that failed one by one get a line each, while those
// given up for want of resources share a single line with their count.
void reportRunProblems (bool written, const CatalogWriter& writer, const CatalogOptions& options, const NotCataloged& left)
{
    if (! written)
        reportError ("cannot write the catalog " + nameOf (options.output) + ": " + writer.getLastError() + "; " + writer.describeFileLeft());

    for (const auto& [path, error] : left.notStarted)
        reportError ("could not start a scan of " + escapeForTerminal (path) + ": " + juce::String (std::strerror (error)) + "; it is left for the next run");

    if (left.resourceError != 0)
    {
        // Empty when no limit is known to be behind the error, and the parentheses are then left
        // out.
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
    // The clock counts milliseconds: a difference of 2500 becomes 2.5 seconds.
    summary.seconds = (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0;
    return summary;
}

// The catalog's entries, and what is gathered from them, stay until the process ends: the
// system takes them back at once, where freeing them one by one takes a tenth of a run with
// nothing changed. Kept where a leak checker finds them.
template <typename Value>
Value& keepUntilExit (Value&& value)
{
    static std::vector<std::shared_ptr<void>>* const kept = new std::vector<std::shared_ptr<void>>();
    auto held = std::make_shared<Value> (std::move (value));
    kept->push_back (held);
    return *held;
}

// When more than one applies, the first of these wins.
int getExitStatus (int stopSignal, bool written, bool reported, const BundleSearchResult& found, const NotCataloged& left)
{
    // A stop outranks even a failed write: after SIGTERM (15) the status is 143 whatever else went
    // wrong.
    if (stopSignal != 0)
        return getStoppedStatus (stopSignal);

    if (! written)
        return exitCatalogNotWritten;

    if (! reported)
        return exitReportNotWritten;

    // With one unreadable folder and two scans not started, the status is 66, not 75.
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

    const auto [catalogFile, lock, status] = openCatalog (options, stopSignal);

    if (status != 0)
        return status;

    auto [found, stamps, stampWhenScanned, read] = searchWhileReading (options, catalogFile);

    if (! mayReplace (read, options, catalogFile))
        return exitCatalogNotWritten;

    CatalogWriter writer (catalogFile);

    if (const auto checked = writer.checkCanWrite(); checked.failed())
    {
        reportError ("cannot write the catalog " + nameOf (options.output) + ": " + checked.getErrorMessage());
        return exitCatalogNotWritten;
    }

    const auto isNew = read.state != ReadCatalog::State::read;
    const auto scanSettings = getScanSettings (options);
    auto& plan = keepUntilExit (planCatalog (found, std::move (stamps), std::move (read.catalog), identifyScanner (options.scanner), options.retryFailed));
    plan.stampWhenScanned = stampWhenScanned;

    const auto changed = isNew || ! plan.removed.empty() || ! plan.toScan.empty();
    const ReportScope scope (found.roots);
    auto& sameTypes = keepUntilExit (SameTypes (plan.catalog, scope));
    ReportOutput report;

    // Each bundle examined now is reported as its result comes, the rest at the end.
    const auto onEntry = [&] (const CatalogEntry& entry, const CatalogEntry* previous)
    {
        sameTypes.replace (previous, entry);

        if (options.json && scope.covers (entry.path))
            report.add (formatJsonLine (entry, sameTypes.findEarlier (entry)));
    };

    auto left = scanIntoCatalog (plan, { scanSettings, options.jobs }, stopSignal, writer, startTime, onEntry);

    // A program that is no scanner turns every bundle it is given into bad output: its results
    // are not kept, and neither is a table of them.
    const auto scannerProblem = findScannerProblem (left, scanSettings, stopSignal);

    if (scannerProblem.failed())
        undoResults (plan.catalog, left);

    const auto written = ! changed || writer.write (plan.catalog);
    endLeftoverProcesses();
    reportRunProblems (written, writer, options, left);

    if (scannerProblem.failed())
    {
        report.flush (stopSignal);
        reportError ("the scanner " + nameOf (options.scanner) + " is not working: " + escapeForTerminal (scannerProblem.getErrorMessage())
                     + (catalogFile != juce::File() ? "; the catalog keeps what it held before this run" : ""));
        return written ? exitScannerNotWorking : exitCatalogNotWritten;
    }

    if (! options.json)
        report.add (formatTable (plan.catalog, plan.removed, summarise (left, found, startTime), scope, sameTypes, options.all).toStdString());

    const auto reported = options.json ? writeRemainingJsonLines (plan.catalog, plan.removed, scope, sameTypes, options.jobs, report, stopSignal)
                                       : report.flush (stopSignal);

    return getExitStatus (stopSignal, written, reported, found, left);
}
