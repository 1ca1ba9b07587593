#include "CatalogPlan.h"

namespace velmora::catalog
{
CatalogPlan planCatalog (const juce::StringArray& bundles, Catalog previous, bool retryFailed)
{
    CatalogPlan plan;

    for (const auto& path : bundles)
    {
        auto stamps = stampBundle (juce::File (path));
        const auto known = previous.find (path);

        if (known != previous.end() && known->second.stamps == stamps && ! (retryFailed && isFailure (known->second.report.outcome)))
        {
            plan.catalog.insert (previous.extract (known));
            continue;
        }

        plan.toScan.add (path);
        plan.stamps[path] = std::move (stamps);
    }

    plan.dropped = (int) previous.size();
    return plan;
}
}
