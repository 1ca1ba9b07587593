// SPDX-License-Identifier: ISC
#pragma once

#include "CatalogFile.h"
#include "CatalogPlan.h"

#include <atomic>

namespace velmora::catalog
{
struct CatalogScanSettings
{
    ScanSettings scan;
    int jobs = 1;
};

/** The bundles of a plan that a run did not examine: those with a previous entry keep it. */
struct NotCataloged
{
    int stopped = 0;                                  // left unexamined by a stop signal
    std::vector<std::pair<juce::String, int>> notStarted; // a scan that could not be started, with its errno
    int resourceError = 0;                                // errno of the start that ended the run for want of resources
    int leftForWantOfResources = 0;                       // bundles not scanned because of it

    int results = 0;                             // scans that gave a result
    int answers = 0;                             // of those, the ones that gave an answer a scanner gives
    std::vector<std::pair<juce::String, std::optional<CatalogEntry>>> replaced; // each entry a result replaced, or none

    int countNotStarted() const { return (int) notStarted.size() + leftForWantOfResources; }
    int total() const { return stopped + countNotStarted(); }
};

/** Scans the planned bundles into the catalog, --jobs at a time, keeping the catalog file up to
    date and the progress bar drawn as results arrive, and reaping the orphans this process
    adopts. Each new entry goes to onEntry as its result arrives, one call at a time, once the
    catalog holds it, with the entry it replaced (none for a bundle new to the catalog). When a
    stop signal comes, starts no more scans and kills the running ones; when a scan cannot be started for want of resources and none is running, starts no
    more scans. A bundle whose scan was stopped or could not be started keeps its previous
    entry, or stays out of the catalog when it had none, so the next run examines it. */
NotCataloged scanIntoCatalog (CatalogPlan& plan,
                              const CatalogScanSettings& settings,
                              const std::atomic<int>& stopSignal,
                              CatalogWriter& writer,
                              double startTime,
                              const std::function<void (const CatalogEntry&, const CatalogEntry* previous)>& onEntry);

/** Why the scanner is not working, when not one of the run's scans gave an answer a scanner
    gives (a document, or a report line with its status) and the scanner, asked to scan a
    path that is not there, does not give the report line of an invalid path either: so a
    run over plug-ins that all crash or forge their results is not mistaken for one. Not asked
    once a stop signal has come. */
juce::Result findScannerProblem (const NotCataloged& run, const ScanSettings&, const std::atomic<int>& stopSignal);

/** Puts back the entries the run's results replaced, and takes out those it added. */
void undoResults (Catalog&, const NotCataloged& run);
}
