// SPDX-License-Identifier: ISC
#include "CatalogPlan.h"

namespace velmora::catalog
{
namespace
{
    // Failures cataloged before reasons were kept are scanned again once, to find theirs.
    bool isKept (const CatalogEntry& known, const std::vector<FileStamp>& now, bool retryFailed)
    {
        // An entry is kept only when its stamps equal the ones taken now; a failed one also needs
        // a reason code and a run without retryFailed.
        const auto failed = isRetriedWhenAsked (known.report.outcome);
        return known.stamps == now && ! (failed && (retryFailed || known.report.reason.code.isEmpty()));
    }

    bool isGone (const juce::String& path, const BundleSearchResult& found)
    {
        const auto under = [&path] (const juce::String& folder) { return isAtOrUnder (path, folder); };

        // Being absent proves nothing outside the folders searched or under one that could not be
        // read. With /a searched and /a/b unreadable, a missing /a/x is gone, but /a/b/y is kept.
        return std::any_of (found.roots.begin(), found.roots.end(), under)
               && std::none_of (found.unreadable.begin(), found.unreadable.end(), [&] (const auto& unreadable) { return under (unreadable.folder); });
    }
}

CatalogPlan planCatalog (const BundleSearchResult& found,
                         std::vector<std::vector<FileStamp>> stamps,
                         Catalog previous,
                         bool retryFailed)
{
    const auto& bundles = found.bundles;
    // The two lists run in parallel: stamps[i] belongs to bundles[i].
    jassert ((size_t) bundles.size() == stamps.size());
    CatalogPlan plan;

    for (int i = 0; i < bundles.size(); ++i)
    {
        const auto& path = bundles[i];
        auto& now = stamps[(size_t) i];
        const auto known = previous.find (path);

        if (known != previous.end() && isKept (known->second, now, retryFailed))
        {
            // extract moves the map node over without copying the entry, and the hint at the end
            // makes each insertion cheap as long as the paths ascend.
            plan.catalog.insert (plan.catalog.end(), previous.extract (known)); // bundles come in path order
            continue;
        }

        plan.toScan.push_back ({ path, {}, std::move (now), false });

        // The old entry must go, or the loop below would take the bundle for one not found and put
        // its outdated result back into the catalog.
        if (known != previous.end())
            previous.erase (known);
    }

    // What is left was not found now.
    for (auto& [path, entry] : previous)
    {
        if (isGone (path, found))
            ++plan.dropped;
        else
            plan.catalog.emplace (path, std::move (entry));
    }

    return plan;
}
}
