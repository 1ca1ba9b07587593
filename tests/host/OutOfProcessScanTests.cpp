// SPDX-License-Identifier: ISC
#include "HostTestSupport.h"

namespace velmora
{
namespace
{
    // Runs scanOutOfProcess with the built scanner on fixture bundles and checks the report that
    // comes back, or its absence when the scan was stopped. A table pairs bundles with their
    // expected outcome; the other tests vary the path's spelling, the scanner, the stop request
    // and the number of threads. Paths and scanner come from environment variables through the
    // test support header, so those have to be set. The time limit of three seconds is a
    // compromise: a hanging fixture uses all of it, and the good ones have to finish within it.
    ScanSettings shortSettings()
    {
        ScanSettings settings;
        settings.scanner = testing::scannerFile();
        settings.timeLimit = juce::RelativeTime::seconds (3.0);
        settings.outputLimit = 1024 * 1024;
        return settings;
    }

    juce::String fixturePath (const char* name)
    {
        return testing::fixturesFolder().getChildFile (name).getFullPathName();
    }

    struct FixtureCase
    {
        const char* fixture;
        ScanOutcome outcome;
        // The defaults fit a scan that found nothing and was not ended by a signal, so such rows
        // give just the fixture and the outcome.
        size_t types = 0;
        const char* signalName = "";
    };

    void PrintTo (const FixtureCase& c, std::ostream* os) { *os << c.fixture; }

    class Fixtures : public ::testing::TestWithParam<FixtureCase>
    {
    };

    TEST_P (Fixtures, GetTheirOutcome)
    {
        // A copy, because a sanitized build changes what is expected.
        auto expected = GetParam();

        // The sanitizer ends the scanner with an ordinary exit, so there is no signal to report.
        // CrashOnLoad.vst3 then changes from crashed with "SIGSEGV" to badOutput with an empty
        // signal name.
        if (testing::isSanitized() && expected.outcome == ScanOutcome::crashed)
            expected = { expected.fixture, ScanOutcome::badOutput };

        const auto report = scanOutOfProcess (shortSettings(), fixturePath (expected.fixture));

        // No stop request was passed, so a report has to exist, and the lines below dereference
        // it.
        ASSERT_TRUE (report.has_value());
        // Compares names and not enum values, so that a failure prints readable words.
        EXPECT_STREQ (getOutcomeName (report->outcome), getOutcomeName (expected.outcome));
        EXPECT_EQ (report->types.size(), expected.types);
        EXPECT_EQ (report->signalName, juce::String (expected.signalName));

        // A scanned type has to name the very bundle that was asked for. With no types the loop
        // checks nothing, which is why the count is compared first.
        for (const auto& type : report->types)
            EXPECT_EQ (type.fileOrIdentifier, fixturePath (expected.fixture));
    }

    // A path written another way names the same bundle: its types are the scan's, not a forgery.
    TEST (OutOfProcessScan, APathInAnotherSpellingScansTheSameBundle)
    {
        const auto folder = testing::fixturesFolder();
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        // The home spelling works only if the fixtures lie below the home folder; otherwise the
        // string is empty and the loop skips it.
        const auto fromHome = folder.isAChildOf (home) ? "~/" + folder.getChildFile ("ThreeTypes.vst3").getRelativePathFrom (home) : juce::String();

        // Built as plain strings, so that the scan receives the doubled slash, the dot and the
        // parent step as written.
        for (const auto& spelling : { folder.getFullPathName() + "//ThreeTypes.vst3", folder.getFullPathName() + "/./ThreeTypes.vst3",
                                      folder.getFullPathName() + "/upper-case/../ThreeTypes.vst3", fromHome })
        {
            if (spelling.isEmpty())
                continue;

            const auto report = scanOutOfProcess (shortSettings(), spelling);
            ASSERT_TRUE (report.has_value());
            EXPECT_STREQ (getOutcomeName (report->outcome), "scanned") << spelling << ": " << report->reason.text;
            // The same three types that the table expects for the plain path.
            EXPECT_EQ (report->types.size(), 3u) << spelling;
        }
    }

    // GoogleTest accepts letters, digits and underscores in a test name, so slashes, dots and
    // hyphens are dropped: "wrong-extension/Effect.dll" becomes "wrongextensionEffectdll". Two
    // fixtures must not shrink to the same name.
    std::string nameOf (const ::testing::TestParamInfo<FixtureCase>& info)
    {
        return juce::File::createLegalFileName (info.param.fixture).retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789").toStdString();
    }

    // The fixtures named for a hang or a crash at exit still count as scanned with one type: a
    // result that is already complete is not lost to what happens afterwards.
    INSTANTIATE_TEST_SUITE_P (
        OutOfProcessScan,
        Fixtures,
        ::testing::Values (
            FixtureCase{ "ThreeTypes.vst3", ScanOutcome::scanned, 3 },
            FixtureCase{ "Chatty.vst3", ScanOutcome::scanned, 1 },
            FixtureCase{ "ModuleInfoValid.vst3", ScanOutcome::scanned, 1 },
            FixtureCase{ "NoFactory.vst3", ScanOutcome::failedToLoad },
            FixtureCase{ "MissingDependency.vst3", ScanOutcome::failedToLoad },
            FixtureCase{ "not-a-module/Effect.vst3", ScanOutcome::failedToLoad },
            FixtureCase{ "CrashOnLoad.vst3", ScanOutcome::crashed, 0, "SIGSEGV" },
            FixtureCase{ "wrong-extension/Effect.dll", ScanOutcome::unsupported },
            FixtureCase{ "no-such-bundle.vst3", ScanOutcome::invalidPath },
            FixtureCase{ "HostileHang.vst3", ScanOutcome::timedOut },
            FixtureCase{ "HostileExit.vst3", ScanOutcome::failedToLoad },
            FixtureCase{ "HostileFlood.vst3", ScanOutcome::badOutput },
            FixtureCase{ "HostileCloseDescriptors.vst3", ScanOutcome::outputFailed },
            FixtureCase{ "HostileTakeDescriptors.vst3", ScanOutcome::outputFailed },
            FixtureCase{ "HostileThreadWrite.vst3", ScanOutcome::scanned, 1 },
            FixtureCase{ "HostileShout.vst3", ScanOutcome::scanned, 1 },
            FixtureCase{ "HostileHangAtExit.vst3", ScanOutcome::scanned, 1 },
            FixtureCase{ "HostileCrashAtExit.vst3", ScanOutcome::scanned, 1 }),
        nameOf);

    // The helper sleeps far longer than the time limit, in a session of its own unless the group
    // kill reached it first, and may hold the scanner's output pipe; the scan must end as soon as
    // the scanner does. (ChildProcess tests show the helper that has certainly left the group.)
    TEST (OutOfProcessScan, AHelperThePlugInStartsDoesNotDelayTheResult)
    {
        const juce::TemporaryFile pidFile;
        // The scanner and the plug-in inside it inherit the variable, which is how the helper's
        // pid file gets its path. It is unset right after the scan, so later tests start without
        // it.
        ASSERT_TRUE (setenv ("VELMORA_FIXTURE_PIDFILE", pidFile.getFile().getFullPathName().toRawUTF8(), 1) == 0);
        const auto report = scanOutOfProcess (shortSettings(), fixturePath ("HostileHelper.vst3"));
        unsetenv ("VELMORA_FIXTURE_PIDFILE");

        // Waits up to about two seconds, as the scan may return before the helper has written its
        // id.
        const auto helper = testing::readPid (pidFile.getFile());
        // Comes before the assertions, since a failed one leaves the test and would leave the
        // helper running.
        testing::killIfRunning (helper);

        ASSERT_TRUE (report.has_value());
        EXPECT_EQ (report->outcome, ScanOutcome::scanned);
        EXPECT_EQ (report->types.size(), 1u);
        EXPECT_GT (helper, 0);
    }

    TEST (OutOfProcessScan, AStoppedScanMeansNothing)
    {
        const auto start = std::chrono::steady_clock::now();
        // Turns true after 200 ms, long before the limit of three seconds, so the scan cannot end
        // as timedOut first.
        const auto afterAMoment = [start]
        { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds (200); };

        // A stopped scan gives no report at all, so a caller cannot mistake it for a verdict on
        // the plug-in.
        EXPECT_EQ (scanOutOfProcess (shortSettings(), fixturePath ("HostileHang.vst3"), afterAMoment), std::nullopt);
    }

    TEST (OutOfProcessScan, AMissingScannerIsBadOutput)
    {
        auto settings = shortSettings();
        // The bundle is a good one, so the outcome can be due to the scanner's path alone.
        settings.scanner = testing::fixturesFolder().getChildFile ("no-such-scanner");
        const auto report = scanOutOfProcess (settings, fixturePath ("ThreeTypes.vst3"));

        ASSERT_TRUE (report.has_value());
        EXPECT_EQ (report->outcome, ScanOutcome::badOutput);
    }

    // Scans on many threads at once each get their own outcome.
    TEST (OutOfProcessScan, ScansInParallelKeepTheirOwnOutcomes)
    {
        const std::pair<const char*, ScanOutcome> cases[]{
            { "ThreeTypes.vst3", ScanOutcome::scanned },
            { "NoFactory.vst3", ScanOutcome::failedToLoad },
            { "wrong-extension/Effect.dll", ScanOutcome::unsupported },
            { "ModuleInfoValid.vst3", ScanOutcome::scanned }
        };

        // Four cases four times over make 16 slots, and report i belongs to case i % 4: report 5
        // is NoFactory.vst3. Each thread writes its own slot, so no lock is needed.
        std::vector<std::optional<ScanReport>> reports (std::size (cases) * 4);
        std::vector<std::thread> threads;

        for (size_t i = 0; i < reports.size(); ++i)
            threads.emplace_back ([&, i]
                                  { reports[i] = scanOutOfProcess (shortSettings(), fixturePath (cases[i % std::size (cases)].first)); });

        for (auto& thread : threads)
            thread.join();

        for (size_t i = 0; i < reports.size(); ++i)
        {
            ASSERT_TRUE (reports[i].has_value());
            EXPECT_EQ (reports[i]->outcome, cases[i % std::size (cases)].second) << cases[i % std::size (cases)].first;
        }
    }
}
}
