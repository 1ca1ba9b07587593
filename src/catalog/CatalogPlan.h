#pragma once

#include "CatalogFile.h"

namespace velmora::catalog
{
struct CatalogPlan
{
    Catalog catalog;                                                  // what is kept from the previous catalog; scans add to it
    juce::StringArray toScan;                                         // in path order
    std::map<juce::String, std::vector<FileStamp>, PathOrder> stamps; // of each bundle to scan, taken now
    int dropped = 0;                                                  // entries of bundles not found now
};

/** Decides which bundles found now need a scan: those the previous catalog does not hold, those
    whose files have changed since (stamps holds each bundle's stamps now, as stampBundles
    takes them), and with retryFailed those whose scan failed. Bundles that were not found now
    are dropped. */
CatalogPlan planCatalog (const juce::StringArray& bundles,
                         std::vector<std::vector<FileStamp>> stamps,
                         Catalog previous,
                         bool retryFailed);
}
