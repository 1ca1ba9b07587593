// SPDX-License-Identifier: ISC
#pragma once

#include "CatalogPlan.h"

#include <atomic>
#include <mutex>

namespace velmora::catalog
{
struct RunSummary
{
    double seconds = 0.0;
    int stopped = 0;      // bundles found but left unexamined by a stop signal
    int notStarted = 0;   // bundles whose scan could not be started, left for the next run
    int duplicates = 0;   // paths found that lead to a bundle already found under another
};

/** What a run reports on: the bundles at or under the paths searched (the catalog keeps the
    rest), in the order they are searched: by the first of the paths that holds them, then by
    path. */
class ReportScope
{
public:
    explicit ReportScope (juce::StringArray roots);

    bool covers (const juce::String& path) const;
    /** Whether `a` is searched before `b`. */
    bool isSearchedBefore (const juce::String& a, const juce::String& b) const;
    /** Whether the path was given itself, as a bundle rather than a folder. */
    bool isGiven (const juce::String& path) const;

private:
    int findRoot (const juce::String& path) const;

    juce::StringArray roots;
};

/** Which bundles hold the same plug-in types (the same format and ID) as one searched before
    them: the same plug-in installed in two folders, which a host would list twice. What it
    knows is gathered from the catalog when it is first asked, and kept up to date from then:
    a run whose report names no bundle (nothing changed) never gathers it. */
class SameTypes
{
public:
    SameTypes (const Catalog&, const ReportScope&);

    /** Takes a new result for the bundle, which the catalog now holds, in place of the entry it
        held before (none for a bundle new to it). */
    void replace (const CatalogEntry* previous, const CatalogEntry& now);

    /** Gathers what the catalog holds now, unless that was done: after it, findEarlier changes
        nothing, so threads may ask it at once. */
    void gather();

    /** The first bundle searched before this one that holds one of its types; empty when none
        does, or when the bundle is not one taken in. */
    juce::String findEarlier (const CatalogEntry&);

private:
    struct TypeKey
    {
        juce::String format;
        int uniqueId = 0;

        bool operator< (const TypeKey& other) const
        {
            return uniqueId != other.uniqueId ? uniqueId < other.uniqueId : PathOrder() (format, other.format);
        }
        bool operator== (const TypeKey& other) const { return uniqueId == other.uniqueId && format == other.format; }
    };

    static std::vector<TypeKey> getKeys (const CatalogEntry&);
    void add (const CatalogEntry&);
    void remove (const CatalogEntry&);

    const Catalog& catalog;
    const ReportScope& scope;
    bool gathered = false;
    std::multimap<TypeKey, juce::String> holders; // each type with the paths of the bundles holding it
};

/** The table a person reads: the bundles that changed since the last run or were examined in
    this one (every bundle with `all`, and a bundle that was given itself), changed ones first,
    each with its change, outcome, types, time and path (control characters escaped), its
    reason, warning and an earlier bundle holding the same types; then how many unchanged
    ones are not shown, and a summary line with the count of each outcome and change and the
    wall time. */
juce::String formatTable (const Catalog&, const std::vector<RemovedBundle>&, const RunSummary&, const ReportScope&, SameTypes&, bool all);

/** One JSON object on one line: path, change, outcome, types, signal when it crashed, seconds,
    whether it was examined now, the reason when it did not scan, a warning, the scanner's
    standard error, the earlier bundle holding the same types, and each type's description under
    plugins. */
std::string formatJsonLine (const CatalogEntry&, const juce::String& sameTypesAs);
void appendJsonLine (std::string&, const CatalogEntry&, const juce::String& sameTypesAs);

/** The line of a bundle that is gone: path, change and the outcome its entry had. */
std::string formatJsonLine (const RemovedBundle&);



/** Opens the null device on each of descriptors 0 to 2 that is closed, so that no file the run
    opens takes one of their numbers and gets the report or an error line written into it. Call
    before anything else. */
void openClosedStandardStreams();

/** Writes the whole text to standard output, waiting while a non-blocking one is full; false
    when it could not, or when standard output was closed at start. */
bool writeToStandardOutput (std::string_view);

/** The report as it is made, from any thread: written in the order it is added, as far as standard
    output takes it without waiting, so that a reader that is slow or stopped reading holds back
    no scan and no stop signal; what it did not take yet goes with the next text added, or by
    flush. */
class ReportOutput
{
public:
    /** Adds the text and writes what standard output takes now. Never waits. */
    void add (std::string_view);

    /** Writes all that is left, waiting for room; once a stop signal has come, for at most a
        second. False when some of the report could not be written. */
    bool flush (const std::atomic<int>& stopSignal);

private:
    void writeWhatFits (int waitMilliseconds); // with the lock held

    bool neverWaits(); // whether standard output takes any write whole at once

    std::mutex lock;
    std::string pending;
    std::optional<bool> takesAnyWrite;
    size_t written = 0;
    bool failed = false;
};

/** Writes the lines that follow those of the bundles examined now to the report: the other
    bundles covered, in path order, then those removed. They are made a block at a time on up to
    `threads` threads and written in order as flush writes, so that what is held at once is a few
    blocks, not the whole report. False when some of the report could not be written. */
bool writeRemainingJsonLines (const Catalog&, const std::vector<RemovedBundle>&, const ReportScope&, SameTypes&,
                              int threads, ReportOutput&, const std::atomic<int>& stopSignal);
}
