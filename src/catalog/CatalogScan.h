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

/** The bundles of a plan that a run did not catalog. */
struct NotCataloged
{
    int stopped = 0;                                  // left unscanned by a stop signal
    std::vector<std::pair<juce::String, int>> notStarted; // a scan that could not be started, with its errno
    int resourceError = 0;                                // errno of the start that ended the run for want of resources
    int leftForWantOfResources = 0;                       // bundles not scanned because of it

    int countNotStarted() const { return (int) notStarted.size() + leftForWantOfResources; }
    int total() const { return stopped + countNotStarted(); }
};

/** Scans the planned bundles into the catalog, --jobs at a time, keeping the catalog file up to
    date and the progress bar drawn as results arrive, and reaping the orphans this process
    adopts. When a stop signal comes, starts no more scans and kills the running ones; when a
    scan cannot be started for want of resources and none is running, starts no more scans. A
    bundle whose scan could not be started is left out of the catalog, so the next run scans it. */
NotCataloged scanIntoCatalog (CatalogPlan& plan,
                              const CatalogScanSettings& settings,
                              const std::atomic<int>& stopSignal,
                              CatalogWriter& writer,
                              double startTime);
}
