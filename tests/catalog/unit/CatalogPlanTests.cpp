// SPDX-License-Identifier: ISC
#include "CatalogPlan.h"

#include <gtest/gtest.h>

namespace velmora::catalog
{
namespace
{
    // Tests how a catalog of earlier scans and a fresh bundle search become a plan: which bundles
    // to scan, which entries to keep and how many to drop. The helpers build entries with one
    // stamp each, so a test makes a bundle look changed by altering a single size. The planning
    // tests pass a search result, its stamps and an earlier catalog to planCatalog, then compare
    // the plan with what they expect. The last test checks the path rule on its own.
    CatalogEntry entry (const juce::String& path, ScanOutcome outcome, juce::int64 size)
    {
        CatalogEntry made;
        made.path = path;
        made.report.outcome = outcome;
        made.stamps = { { "Contents/Resources/moduleinfo.json", size, 1 } };

        // A failure without a reason is scanned again even when retries are off, so without this
        // the crashed Two.vst3 would turn up in toScan in the "nothing changed" case.
        if (isRetriedWhenAsked (outcome))
            made.report.reason = { "crashed", "the scanner was killed by SIGSEGV" };

        return made;
    }

    Catalog previousCatalog()
    {
        Catalog catalog;

        // Each path stands for one rule: Gone is under /a but never found, Kept lies in a folder
        // that can't be read, Other is outside /a, and Near only shares its first letters.
        for (const auto& made : { entry ("/a/One.vst3", ScanOutcome::scanned, 1), entry ("/a/Two.vst3", ScanOutcome::crashed, 1),
                                  entry ("/a/Gone.vst3", ScanOutcome::scanned, 1), entry ("/a/locked/Kept.vst3", ScanOutcome::scanned, 1),
                                  entry ("/elsewhere/Other.vst3", ScanOutcome::scanned, 1), entry ("/ab/Near.vst3", ScanOutcome::scanned, 1) })
            catalog[made.path] = made;

        return catalog;
    }

    struct PlanCase
    {
        const char* name;
        std::vector<std::pair<const char*, juce::int64>> found; // path, size of its one stamp now
        juce::StringArray roots;
        bool retryFailed;
        juce::StringArray toScan, kept;
        // Counts entries that are gone, not those waiting for a rescan: with a changed stamp, One
        // leaves the kept list too, yet the count stays 1, for Gone.
        int dropped;
    };

    TEST (CatalogPlan, AnUnchangedFailureCatalogedWithoutAReasonIsScannedAgainToFindIt)
    {
        Catalog previous;
        auto withReason = entry ("/a/Known.vst3", ScanOutcome::failedToLoad, 1);
        auto withoutReason = entry ("/a/Older.vst3", ScanOutcome::failedToLoad, 1);
        withoutReason.report.reason = {};
        previous[withReason.path] = withReason;
        previous[withoutReason.path] = withoutReason;

        BundleSearchResult found;
        found.bundles = { "/a/Known.vst3", "/a/Older.vst3" };
        found.roots = { "/a" };

        // Stamps match bundles by position. Both equal the cataloged ones and retrying is off, so
        // only the missing reason can cause a scan.
        const auto plan = planCatalog (found, { withReason.stamps, withoutReason.stamps }, previous, false);

        ASSERT_EQ (plan.toScan.size(), 1u);
        EXPECT_EQ (plan.toScan[0].path, "/a/Older.vst3");
        EXPECT_EQ (plan.catalog.count ("/a/Known.vst3"), 1u);
    }

    TEST (CatalogPlan, ScansWhatChangedAndDropsOnlyWhatIsGoneFromThePathsSearched)
    {
        const PlanCase cases[]{
            { "nothing changed, one bundle gone", { { "/a/One.vst3", 1 }, { "/a/Two.vst3", 1 } }, { "/a" }, false, {}, { "/a/One.vst3", "/a/Two.vst3", "/a/locked/Kept.vst3", "/ab/Near.vst3", "/elsewhere/Other.vst3" }, 1 },
            { "a changed stamp", { { "/a/One.vst3", 2 }, { "/a/Two.vst3", 1 } }, { "/a" }, false, { "/a/One.vst3" }, { "/a/Two.vst3", "/ab/Near.vst3", "/elsewhere/Other.vst3" }, 1 },
            { "failed ones retried", { { "/a/One.vst3", 1 }, { "/a/Two.vst3", 1 } }, { "/a" }, true, { "/a/Two.vst3" }, { "/a/One.vst3", "/ab/Near.vst3", "/elsewhere/Other.vst3" }, 1 },
            { "one bundle given", { { "/a/One.vst3", 2 } }, { "/a/One.vst3" }, false, { "/a/One.vst3" }, { "/a/Gone.vst3", "/a/Two.vst3", "/a/locked/Kept.vst3", "/ab/Near.vst3", "/elsewhere/Other.vst3" }, 0 },
            { "a new bundle", { { "/new/New.vst3", 1 } }, { "/new" }, false, { "/new/New.vst3" }, { "/a/Gone.vst3", "/a/One.vst3", "/a/Two.vst3", "/a/locked/Kept.vst3", "/ab/Near.vst3", "/elsewhere/Other.vst3" }, 0 },
        };

        for (const auto& c : cases)
        {
            BundleSearchResult found;
            std::vector<std::vector<FileStamp>> stamps;

            for (const auto& [path, size] : c.found)
            {
                found.bundles.add (path);
                stamps.push_back ({ { "Contents/Resources/moduleinfo.json", size, 1 } });
            }

            found.roots = c.roots;
            // Kept.vst3 is never among the found bundles, so under root /a only this entry saves
            // it from being dropped.
            found.unreadable.push_back ({ "/a/locked", "Permission denied" });

            auto plan = planCatalog (found, stamps, previousCatalog(), c.retryFailed);
            juce::StringArray kept;

            for (const auto& [path, _] : plan.catalog)
                kept.add (path);

            kept.sort (false);
            auto expectedKept = c.kept;
            // Some rows list Kept.vst3 and others don't. Removing it before adding it leaves
            // exactly one in every row.
            expectedKept.removeString ("/a/locked/Kept.vst3");
            expectedKept.add ("/a/locked/Kept.vst3");
            // StringArray equality depends on order, so both lists get the same case-sensitive
            // sort.
            expectedKept.sort (false);

            juce::StringArray toScan;

            for (const auto& planned : plan.toScan)
            {
                toScan.add (planned.path);
                EXPECT_EQ (planned.stamps.size(), 1u) << c.name;
            }

            EXPECT_EQ (toScan, c.toScan) << c.name;
            EXPECT_EQ (kept, expectedKept) << c.name;
            EXPECT_EQ (plan.dropped, c.dropped) << c.name;
        }
    }

    TEST (CatalogPlan, PathsUnderARootAreThoseInsideItAndNotThoseThatOnlyStartAlike)
    {
        EXPECT_TRUE (isAtOrUnder ("/a", "/a"));
        EXPECT_TRUE (isAtOrUnder ("/a/b.vst3", "/a"));
        EXPECT_TRUE (isAtOrUnder ("/a/b.vst3", "/"));
        // A bare prefix test would wrongly accept this, as "/ab/c.vst3" starts with "/a".
        EXPECT_FALSE (isAtOrUnder ("/ab/c.vst3", "/a"));
        EXPECT_FALSE (isAtOrUnder ("/a", "/a/b"));
    }
}
}
