// SPDX-License-Identifier: ISC
#pragma once

#include "BundleSearch.h"
#include "CatalogFile.h"

namespace velmora::catalog
{
struct CatalogPlan
{
    Catalog catalog;                  // what is kept from the previous catalog; scans add to it
    std::vector<CatalogEntry> toScan; // in path order, each with its stamps taken now and no report yet
    int dropped = 0;                  // entries of bundles that are gone
};

/** Decides which bundles found now need a scan: those the previous catalog does not hold, those
    whose files have changed since (stamps holds each found bundle's stamps now, as stampBundles
    takes them), and with retryFailed those whose scan failed. Of the previous entries that
    were not found now, only those under the paths searched are dropped, and not those under
    a folder that could not be read: a run over one bundle or one folder keeps the rest. */
CatalogPlan planCatalog (const BundleSearchResult& found,
                         std::vector<std::vector<FileStamp>> stamps,
                         Catalog previous,
                         bool retryFailed);
}
