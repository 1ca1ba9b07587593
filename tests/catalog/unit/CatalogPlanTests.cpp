// SPDX-License-Identifier: ISC
#include "CatalogPlan.h"
#include "LoaderState.h"

#include <gtest/gtest.h>

namespace velmora::catalog
{
namespace
{
    // Checks how a new catalog run is planned from the previous one, how a fresh result is named
    // against the old entry, and how a scanner is identified. The planner takes the bundles found,
    // their stamps in the same order, the previous catalog and the current scanner, and gives back
    // what to scan, what to keep and what was removed. The helpers build entries that count as up
    // to date for this scanner, so a test changes one thing and sees what follows from it. Most of
    // it works on made-up paths; the loader and scanner identity tests touch real files.
    const ScannerIdentity thisScanner{ "/usr/bin/velmora", 1000, 5, "ab12" };

    CatalogEntry entry (const juce::String& path, ScanOutcome outcome, juce::int64 size)
    {
        CatalogEntry made;
        made.path = path;
        made.report.outcome = outcome;
        // The size is what cases vary to make a bundle look changed. The final 1 must match the
        // stamps built in the plan test, or every bundle there would count as changed.
        made.stamps = { { "Contents/Resources/moduleinfo.json", size, 1 } };
        made.scanner = thisScanner;

        // A failure without a reason is examined again even when nothing changed, so without this
        // the crashed entry would turn up in cases that expect no scan of it.
        if (isRetriedWhenAsked (outcome))
            made.report.reason = { "crashed", "the scanner was killed by SIGSEGV" };

        return made;
    }

    // Each entry stands for one situation under the root /a: One is found again, Two crashed, Gone
    // has vanished, Kept lies in a folder that cannot be read, Other is outside the root, and Near
    // is in /ab, which merely starts like /a. It is built afresh on each call, so no case sees
    // another's changes.
    Catalog previousCatalog()
    {
        Catalog catalog;

        for (const auto& made : { entry ("/a/One.vst3", ScanOutcome::scanned, 1), entry ("/a/Two.vst3", ScanOutcome::crashed, 1),
                                  entry ("/a/Gone.vst3", ScanOutcome::scanned, 1), entry ("/a/locked/Kept.vst3", ScanOutcome::scanned, 1),
                                  entry ("/elsewhere/Other.vst3", ScanOutcome::scanned, 1), entry ("/ab/Near.vst3", ScanOutcome::scanned, 1) })
            catalog[made.path] = made;

        return catalog;
    }

    // Leaves the list of unreadable folders empty, so a bundle missing under a root has no such
    // excuse.
    BundleSearchResult findOnly (const juce::StringArray& bundles, const juce::StringArray& roots)
    {
        BundleSearchResult found;
        found.bundles = bundles;
        found.roots = roots;
        return found;
    }

    // Keeps the order of the entries, which matters because the string arrays are compared in
    // order.
    juce::StringArray pathsOf (const std::vector<CatalogEntry>& entries)
    {
        juce::StringArray paths;

        for (const auto& planned : entries)
            paths.add (planned.path);

        return paths;
    }

    struct PlanCase
    {
        const char* name;
        std::vector<std::pair<const char*, juce::int64>> found; // path, size of its one stamp now
        juce::StringArray roots;
        bool retryFailed;
        juce::StringArray toScan, removed;
    };

    // Every previous entry not removed stays in the plan's catalog, also one that is examined
    // again: a run that ends before its result came keeps it.
    TEST (CatalogPlan, ScansWhatChangedKeepsEveryEntryUntilReplacedAndRemovesOnlyWhatIsGoneFromThePathsSearched)
    {
        // With root /a, Gone is removed, but Kept is just as absent and stays, because /a/locked
        // could not be read. One with size 2 against the stored 1 is scanned. Two is scanned only
        // when failures are retried. When the root is the bundle One itself, Gone is not under it
        // and stays.
        const PlanCase cases[]{
            { "nothing changed, one bundle gone", { { "/a/One.vst3", 1 }, { "/a/Two.vst3", 1 } }, { "/a" }, false, {}, { "/a/Gone.vst3" } },
            { "a changed stamp", { { "/a/One.vst3", 2 }, { "/a/Two.vst3", 1 } }, { "/a" }, false, { "/a/One.vst3" }, { "/a/Gone.vst3" } },
            { "failed ones retried", { { "/a/One.vst3", 1 }, { "/a/Two.vst3", 1 } }, { "/a" }, true, { "/a/Two.vst3" }, { "/a/Gone.vst3" } },
            { "one bundle given", { { "/a/One.vst3", 2 } }, { "/a/One.vst3" }, false, { "/a/One.vst3" }, {} },
            { "a new bundle", { { "/new/New.vst3", 1 } }, { "/new" }, false, { "/new/New.vst3" }, {} },
        };

        for (const auto& c : cases)
        {
            BundleSearchResult found;
            std::vector<std::vector<FileStamp>> stamps;

            for (const auto& [path, size] : c.found)
            {
                // Bundles and stamps are matched by position, so both must grow together.
                found.bundles.add (path);
                stamps.push_back ({ { "Contents/Resources/moduleinfo.json", size, 1 } });
            }

            found.roots = c.roots;
            found.unreadable.push_back ({ "/a/locked", "Permission denied" });

            const auto plan = planCatalog (found, stamps, previousCatalog(), thisScanner, c.retryFailed);

            juce::StringArray kept, expectedKept, removed;

            for (const auto& [path, _] : plan.catalog)
                kept.add (path);

            // New.vst3 is not expected among the kept entries: a new bundle is planned for
            // scanning but has no entry in the catalog until it has a result.
            for (const auto& [path, _] : previousCatalog())
                if (! c.removed.contains (path))
                    expectedKept.add (path);

            for (const auto& gone : plan.removed)
            {
                removed.add (gone.path);
                // What is reported as removed carries the outcome of its old entry, and Gone, the
                // one bundle removed in these cases, had been scanned.
                EXPECT_EQ (gone.outcome, ScanOutcome::scanned) << c.name;
            }

            EXPECT_EQ (pathsOf (plan.toScan), c.toScan) << c.name;
            EXPECT_EQ (kept, expectedKept) << c.name;
            EXPECT_EQ (removed, c.removed) << c.name;

            // The entries to scan already name the scanner that will examine them, also for a
            // bundle that had no entry before.
            for (const auto& planned : plan.toScan)
                EXPECT_EQ (planned.scanner, thisScanner) << c.name;
        }
    }

    TEST (CatalogPlan, ExaminesAgainWhatAnotherScannerMadeAndFailuresWithoutAReason)
    {
        Catalog previous;
        // The control: it failed too, but has a reason, the same stamps and the same scanner, so
        // it is the one left alone.
        auto known = entry ("/a/Known.vst3", ScanOutcome::failedToLoad, 1);
        auto older = entry ("/a/Older.vst3", ScanOutcome::failedToLoad, 1);
        older.report.reason = {};
        auto otherBuild = entry ("/a/OtherBuild.vst3", ScanOutcome::scanned, 1);
        // Path, size and time stay equal here, so the build ID alone must be enough to tell the
        // scanners apart.
        otherBuild.scanner.buildId = "cd34";
        auto otherProgram = entry ("/a/OtherProgram.vst3", ScanOutcome::badOutput, 1);
        otherProgram.scanner = { "/bin/true", 100, 5, {} };
        auto noScanner = entry ("/a/NoScanner.vst3", ScanOutcome::scanned, 1);
        noScanner.scanner = {};

        for (const auto* made : { &known, &older, &otherBuild, &otherProgram, &noScanner })
            previous[made->path] = *made;

        const auto plan = planCatalog (findOnly ({ known.path, older.path, otherBuild.path, otherProgram.path, noScanner.path }, { "/a" }),
                                       { known.stamps, older.stamps, otherBuild.stamps, otherProgram.stamps, noScanner.stamps },
                                       previous, thisScanner, false);

        // The order is that of the bundles found, not of their names: NoScanner comes last.
        EXPECT_EQ (pathsOf (plan.toScan), juce::StringArray ({ "/a/Older.vst3", "/a/OtherBuild.vst3", "/a/OtherProgram.vst3", "/a/NoScanner.vst3" }));
        EXPECT_EQ (plan.catalog.size(), 5u);
    }

    // A library installed into a folder the search looked in changes the folder's time.
    TEST (CatalogPlan, ExaminesAgainAMissingLibraryOnlyWhenWhatTheLoaderFindsHasChanged)
    {
        // This only reserves an unused name; the folder is made below at that path.
        const juce::TemporaryFile temporary;
        const auto folder = temporary.getFile();
        ASSERT_TRUE (folder.createDirectory());

        auto failed = entry ("/a/Needs.vst3", ScanOutcome::failedToLoad, 1);
        failed.report.reason = { "missing-library", "it needs libx.so.1, which is not installed" };
        // Stamps both the folder and the library path in it, which does not exist yet, so the
        // state recorded is the one before the library is installed.
        failed.loader = stampLoaderState ({ folder.getFullPathName(), folder.getChildFile ("libx.so.1").getFullPathName() });

        // Bundle stamps and scanner are the same on each call, so a different plan can only come
        // from the loader state on disk at that moment.
        const auto plan = [&]
        {
            Catalog previous;
            previous[failed.path] = failed;
            return planCatalog (findOnly ({ failed.path }, { "/a" }), { failed.stamps }, previous, thisScanner, false);
        };

        EXPECT_TRUE (plan().toScan.empty());
        EXPECT_FALSE (hasLoaderStateChanged (failed.loader));

        ASSERT_TRUE (folder.getChildFile ("libx.so.1").replaceWithText ("x"));
        EXPECT_TRUE (hasLoaderStateChanged (failed.loader));
        EXPECT_EQ (pathsOf (plan().toScan), juce::StringArray ({ "/a/Needs.vst3" }));

        // The folder now holds a file, and the temporary file's own clean-up does not delete a
        // folder with something in it.
        folder.deleteRecursively();
    }

    TEST (CatalogPlan, AResultIsAddedUpdatedHealedOrUnchanged)
    {
        // The variants are copied from one another and then changed in one respect, so each pair
        // in the table shows which difference decides the change.
        const auto scanned = entry ("/a/A.vst3", ScanOutcome::scanned, 1);
        auto withType = scanned;
        withType.report.types.emplace_back().name = "A";
        auto otherType = withType;
        otherType.report.types[0].uniqueId = 2;
        auto failed = entry ("/a/A.vst3", ScanOutcome::failedToLoad, 1);
        failed.report.reason = { "missing-library", "it needs libx.so.1" };
        auto otherReason = failed;
        otherReason.report.reason = { "missing-symbol-version", "it needs GLIBC_2.38" };
        auto warned = withType;
        warned.report.warning = { "missing-symbol-version", "it needs GLIBC_2.38" };
        auto newFiles = withType;
        newFiles.stamps[0].size = 2;

        // Pointers are used because a bundle new to the catalog has no entry before, which is
        // passed as null; the entry after is always there. Healed is kept for a failure that now
        // scans, while the other direction is a plain update. Changed files count as an update
        // even when the types found are the same.
        const std::tuple<const char*, const CatalogEntry*, const CatalogEntry*, Change> cases[]{
            { "new to the catalog", nullptr, &withType, Change::added },
            { "the same types", &withType, &withType, Change::unchanged },
            { "the same failure", &failed, &failed, Change::unchanged },
            { "a failure that now scans", &failed, &withType, Change::healed },
            { "a type of another ID", &withType, &otherType, Change::updated },
            { "a failure for another reason", &failed, &otherReason, Change::updated },
            { "a warning now", &withType, &warned, Change::updated },
            { "scanned, then failed", &withType, &failed, Change::updated },
            { "its files changed", &withType, &newFiles, Change::updated },
        };

        // Comparing names and not the enum values makes a failed case print words.
        for (const auto& [name, before, after, expected] : cases)
            EXPECT_STREQ (getChangeName (findChange (before, *after)), getChangeName (expected)) << name;
    }

    TEST (CatalogPlan, PathsUnderARootAreThoseInsideItAndNotThoseThatOnlyStartAlike)
    {
        EXPECT_TRUE (isAtOrUnder ("/a", "/a"));
        EXPECT_TRUE (isAtOrUnder ("/a/b.vst3", "/a"));
        // The root / already ends in a separator, so a test for the root plus another slash would
        // look for "//" and miss this path.
        EXPECT_TRUE (isAtOrUnder ("/a/b.vst3", "/"));
        // Both start with the characters "/a", but the next one is a b and not a separator.
        EXPECT_FALSE (isAtOrUnder ("/ab/c.vst3", "/a"));
        EXPECT_FALSE (isAtOrUnder ("/a", "/a/b"));
    }
}
}

#include "ScannerIdentity.h"

namespace velmora::catalog
{
namespace
{
    // The build ID that the linker writes (readelf -n shows it) tells two builds of one size apart.
    TEST (ScannerIdentity, HoldsTheBuildIdOfAProgramAndNoneOfAScript)
    {
        // On Linux this path leads to the running test program, a binary that is sure to exist.
        const auto program = identifyScanner (juce::File ("/proc/self/exe"));
        EXPECT_GT (program.size, 0);
        // Forty hex digits are a build ID of 20 bytes, the length of the SHA-1 style that GNU ld
        // writes, so the test program must be linked with one of that length.
        EXPECT_EQ (program.buildId.length(), 40) << program.buildId;
        EXPECT_TRUE (program.buildId.containsOnly ("0123456789abcdef"));

        const juce::TemporaryFile script;
        // The line ending is given because JUCE would otherwise write \r\n. With \n the script is
        // 10 + 7 = 17 bytes, the size expected below.
        ASSERT_TRUE (script.getFile().replaceWithText ("#!/bin/sh\nexit 0\n", false, false, "\n"));
        const auto identity = identifyScanner (script.getFile());
        // The time cannot be known beforehand, so it is copied from the result, and the comparison
        // covers the path, the size and the empty build ID.
        EXPECT_EQ (identity, (ScannerIdentity { script.getFile().getFullPathName(), 17, identity.modified, {} }));
        EXPECT_NE (getScannerKey (identity), getScannerKey (program));
    }
}
}
