// SPDX-License-Identifier: ISC
#include "CatalogPlan.h"

#include "LoaderState.h"

#include <cstring>

namespace velmora::catalog
{
namespace
{
    // Whether an entry was made by the scanner of this run. Nearly every entry names the same
    // scanner, one element of the file whose texts they all share: once one compares equal,
    // each that shares its texts is equal too, without comparing them again.
    class ScannerCheck
    {
    public:
        explicit ScannerCheck (const ScannerIdentity& scannerNow) : current (scannerNow) {}

        bool isCurrent (const ScannerIdentity& other)
        {
            if (lastEqual && sharesTexts (other, *lastEqual))
                return true;

            if (other != current)
                return false;

            lastEqual = other;
            return true;
        }

    private:
        static bool sharesTexts (const ScannerIdentity& a, const ScannerIdentity& b)
        {
            return a.size == b.size && a.modified == b.modified && a.path.getCharPointer() == b.path.getCharPointer()
                   && a.buildId.getCharPointer() == b.buildId.getCharPointer();
        }

        const ScannerIdentity& current;
        std::optional<ScannerIdentity> lastEqual;
    };

    bool needsExamining (const CatalogEntry& known, const std::vector<FileStamp>& now, ScannerCheck& scanner, bool retryFailed)
    {
        const auto failed = isRetriedWhenAsked (known.report.outcome);

        return known.stamps != now
               || ! scanner.isCurrent (known.scanner)
               || (failed && (retryFailed || known.report.reason.code.isEmpty()))
               || hasLoaderStateChanged (known.loader);
    }

    bool isGone (const juce::String& path, const BundleSearchResult& found)
    {
        const auto under = [&path] (const juce::String& folder) { return isAtOrUnder (path, folder); };

        // Being absent proves nothing outside the folders searched or under one that could not be
        // read. With /a searched and /a/b unreadable, a missing /a/x is gone, but /a/b/y is kept.
        return std::any_of (found.roots.begin(), found.roots.end(), under)
               && std::none_of (found.unreadable.begin(), found.unreadable.end(), [&] (const auto& unreadable) { return under (unreadable.folder); });
    }

    bool haveSameTypes (const ScanReport& a, const ScanReport& b)
    {
        if (a.types.size() != b.types.size())
            return false;

        for (size_t i = 0; i < a.types.size(); ++i)
            if (! a.types[i].isDuplicateOf (b.types[i]) || a.types[i].name != b.types[i].name || a.types[i].version != b.types[i].version)
                return false;

        return true;
    }
}

const char* getChangeName (Change change)
{
    switch (change)
    {
        case Change::added: return "added";
        case Change::updated: return "updated";
        case Change::healed: return "healed";
        case Change::unchanged: return "unchanged";
        case Change::removed: return "removed";
    }

    return "unchanged";
}

bool isDependencyReason (const juce::String& code)
{
    return code == "missing-library" || code == "missing-symbol-version" || code == "missing-symbol" || code == "library-damaged";
}

Change findChange (const CatalogEntry* previous, const CatalogEntry& now)
{
    if (previous == nullptr)
        return Change::added;

    const auto& before = previous->report;
    const auto& after = now.report;

    if (isRetriedWhenAsked (before.outcome) && after.outcome == ScanOutcome::scanned)
        return Change::healed;

    const auto same = before.outcome == after.outcome && before.signalName == after.signalName
                      && before.reason.code == after.reason.code && before.warning.code == after.warning.code
                      && haveSameTypes (before, after) && previous->stamps == now.stamps;

    return same ? Change::unchanged : Change::updated;
}

CatalogPlan planCatalog (const BundleSearchResult& found,
                         std::vector<std::vector<FileStamp>> stamps,
                         Catalog previous,
                         const ScannerIdentity& scanner,
                         bool retryFailed)
{
    const auto& bundles = found.bundles;
    jassert ((size_t) bundles.size() == stamps.size());
    CatalogPlan plan;

    // The bundles come in path order, as the catalog holds them, so each is looked for from
    // where the last was found; bundles in another order are looked up one by one.
    const auto inPathOrder = std::is_sorted (bundles.begin(), bundles.end(), PathOrder());
    ScannerCheck scannerCheck (scanner);
    auto next = previous.begin();

    for (int i = 0; i < bundles.size(); ++i)
    {
        const auto& path = bundles[i];
        auto& now = stamps[(size_t) i];

        if (inPathOrder)
            while (next != previous.end() && PathOrder() (next->first, path))
                ++next;

        const auto known = ! inPathOrder ? previous.find (path)
                           : next != previous.end() && ! PathOrder() (path, next->first) ? next
                                                                                          : previous.end();

        if (known != previous.end() && known == next)
            ++next;

        if (known == previous.end() || needsExamining (known->second, now, scannerCheck, retryFailed))
        {
            CatalogEntry planned;
            planned.path = path;
            planned.stamps = std::move (now);
            planned.scanner = scanner;
            plan.toScan.push_back (std::move (planned));
        }

        // The previous entry stays until a new result replaces it, whatever ends the run.
        if (known != previous.end())
        {
            auto node = previous.extract (known);
            auto& entry = node.mapped();
            entry.change = Change::unchanged;
            entry.scannedThisRun = false;

            // The path as the search found it, the same text: one string for the bundle, not two.
            node.key() = path;
            entry.path = path;

            for (auto& type : entry.report.types)
                if (std::strcmp (type.fileOrIdentifier.toRawUTF8(), path.toRawUTF8()) == 0)
                    type.fileOrIdentifier = path;

            plan.catalog.insert (plan.catalog.end(), std::move (node)); // bundles come in path order
        }
    }

    // Scanned in the order searched (the paths given, then path order), so that of one plug-in
    // in two places, the one searched first is also the first whose result is in.
    // Each path's root is found once, not once for each comparison.
    const auto rootOf = [&found] (const juce::String& path)
    {
        const auto root = std::find_if (found.roots.begin(), found.roots.end(), [&path] (const juce::String& folder) { return isAtOrUnder (path, folder); });
        return (int) std::distance (found.roots.begin(), root);
    };

    if (found.roots.size() > 1)
    {
        std::vector<std::pair<int, size_t>> order;

        for (size_t i = 0; i < plan.toScan.size(); ++i)
            order.emplace_back (rootOf (plan.toScan[i].path), i);

        std::stable_sort (order.begin(), order.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<CatalogEntry> sorted;
        sorted.reserve (order.size());

        for (const auto& [root, index] : order)
            sorted.push_back (std::move (plan.toScan[index]));

        plan.toScan = std::move (sorted);
    }

    // What is left was not found now.
    while (! previous.empty())
    {
        auto node = previous.extract (previous.begin());

        if (isGone (node.key(), found))
            plan.removed.push_back ({ node.key(), node.mapped().report.outcome });
        else
            plan.catalog.insert (std::move (node));
    }

    return plan;
}
}
