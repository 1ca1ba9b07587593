// SPDX-License-Identifier: ISC
#pragma once

#include "BundleSearch.h"
#include "CatalogFile.h"

namespace velmora::catalog
{
/** A bundle that was in the catalog under the paths searched and is not there now. */
struct RemovedBundle
{
    juce::String path;
    ScanOutcome outcome; // what its entry said
};

struct CatalogPlan
{
    Catalog catalog;                  // every entry kept: those to examine again stay until a result replaces them
    std::vector<CatalogEntry> toScan; // in the order searched, each with its stamps taken now and no report yet
    std::vector<RemovedBundle> removed;

    /** Set where no bundle was stamped before the plan (there was no catalog to compare with):
        each is stamped just before its scan starts, on the thread that scans it. */
    bool stampWhenScanned = false;
};

/** Decides which bundles found now need a scan:
    - those the previous catalog does not hold, and those whose files have changed since
      (stamps holds each found bundle's stamps now, as stampBundles takes them);
    - those whose entry another scanner made (a new build, or another program);
    - those whose reason or warning came from the module's dependencies, when what the loader
      would find has changed since;
    - with retryFailed, those whose scan failed; and failures cataloged before reasons were kept.
    Of the previous entries that were not found now, only those under the paths searched are
    removed, and not those under a folder that could not be read: a run over one bundle or one
    folder keeps the rest. */
CatalogPlan planCatalog (const BundleSearchResult& found,
                         std::vector<std::vector<FileStamp>> stamps,
                         Catalog previous,
                         const ScannerIdentity& scanner,
                         bool retryFailed);

/** How a new result for a bundle differs from its previous entry (none for a bundle new to the
    catalog). */
Change findChange (const CatalogEntry* previous, const CatalogEntry& now);

/** Whether the reason code is one that the module's dependencies give. */
bool isDependencyReason (const juce::String& code);
}
