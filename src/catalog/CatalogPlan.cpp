#include "CatalogPlan.h"

namespace velmora::catalog
{
CatalogPlan planCatalog (const juce::StringArray& bundles,
                         std::vector<std::vector<FileStamp>> stamps,
                         Catalog previous,
                         bool retryFailed)
{
    jassert ((size_t) bundles.size() == stamps.size());
    CatalogPlan plan;

    for (int i = 0; i < bundles.size(); ++i)
    {
        const auto& path = bundles[i];
        auto& now = stamps[(size_t) i];
        const auto known = previous.find (path);

        if (known != previous.end() && known->second.stamps == now && ! (retryFailed && isFailure (known->second.report.outcome)))
        {
            plan.catalog.insert (plan.catalog.end(), previous.extract (known)); // bundles come in path order
            continue;
        }

        plan.toScan.add (path);
        plan.stamps[path] = std::move (now);
    }

    plan.dropped = (int) previous.size();
    return plan;
}
}
