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

/** Scans the planned bundles into the catalog, --jobs at a time, keeping the catalog file up to
    date and the progress bar drawn as results arrive. When a stop is requested, starts no more
    scans and kills the running ones. Returns the number of bundles left out of the catalog. */
int scanIntoCatalog (CatalogPlan& plan,
                     const CatalogScanSettings& settings,
                     const std::atomic<bool>& stopRequested,
                     CatalogWriter& writer,
                     double startTime);
}
