// SPDX-License-Identifier: ISC
#include "HostTestSupport.h"

namespace velmora
{
namespace
{
    // The limits shared by the scans below. The time limit has to leave room for a sound fixture
    // to load, and it is also how long a hanging one holds up its test. Each call returns a new
    // copy, so a test may change its own.
    ScanSettings shortSettings()
    {
        ScanSettings settings;
        settings.scanner = testing::scannerFile();
        settings.timeLimit = juce::RelativeTime::seconds (3.0);
        settings.outputLimit = 1024 * 1024;
        return settings;
    }

    // Only builds the path: nothing checks that the file exists, which the "no-such-bundle.vst3"
    // case relies on. The name may hold folders, as in "not-a-module/Effect.vst3".
    juce::String fixturePath (const char* name)
    {
        return testing::fixturesFolder().getChildFile (name).getFullPathName();
    }

    // The defaults suit a scan that fails without a signal, so such a case needs only its fixture
    // and its outcome.
    struct FixtureCase
    {
        const char* fixture;
        ScanOutcome outcome;
        size_t types = 0;
        const char* signalName = "";
    };

    // Prints the fixture's name in GoogleTest's messages in place of the bytes of the struct.
    void PrintTo (const FixtureCase& c, std::ostream* os) { *os << c.fixture; }

    class Fixtures : public ::testing::TestWithParam<FixtureCase>
    {
    };

    TEST_P (Fixtures, GetTheirOutcome)
    {
        // A copy, because the expectation may be replaced below.
        auto expected = GetParam();

        // Building the expectation anew also resets types and signalName to their defaults. Under
        // the sanitizers, CrashOnLoad.vst3 is thus expected to give badOutput with an empty signal
        // name, and not "SIGSEGV".
        if (testing::isSanitized() && expected.outcome == ScanOutcome::crashed)
            expected = { expected.fixture, ScanOutcome::badOutput };

        const auto report = scanOutOfProcess (shortSettings(), fixturePath (expected.fixture));

        // An ASSERT and not an EXPECT, since the lines below dereference the optional.
        ASSERT_TRUE (report.has_value());
        // Comparing the names makes a failure print the two outcomes as words.
        EXPECT_STREQ (getOutcomeName (report->outcome), getOutcomeName (expected.outcome));
        EXPECT_EQ (report->types.size(), expected.types);
        EXPECT_EQ (report->signalName, juce::String (expected.signalName));

        // Each type must carry the path that was asked for, spelled the same way. With no types
        // the loop checks nothing, which is why their number is checked first.
        for (const auto& type : report->types)
            EXPECT_EQ (type.fileOrIdentifier, fixturePath (expected.fixture));
    }

    // A path written another way names the same bundle: its types are the scan's, not a forgery.
    TEST (OutOfProcessScan, APathInAnotherSpellingScansTheSameBundle)
    {
        const auto folder = testing::fixturesFolder();
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        // The form with ~ can only be written when the fixtures lie below the home folder;
        // otherwise this stays empty and the loop skips it.
        const auto fromHome = folder.isAChildOf (home) ? "~/" + folder.getChildFile ("ThreeTypes.vst3").getRelativePathFrom (home) : juce::String();

        for (const auto& spelling : { folder.getFullPathName() + "//ThreeTypes.vst3", folder.getFullPathName() + "/./ThreeTypes.vst3",
                                      folder.getFullPathName() + "/upper-case/../ThreeTypes.vst3", fromHome })
        {
            if (spelling.isEmpty())
                continue;

            // The spelling is handed over as it stands and not through fixturePath, so that
            // scanOutOfProcess itself meets the doubled slash, the dots and the ~.
            const auto report = scanOutOfProcess (shortSettings(), spelling);
            ASSERT_TRUE (report.has_value());
            EXPECT_STREQ (getOutcomeName (report->outcome), "scanned") << spelling << ": " << report->reason.text;
            EXPECT_EQ (report->types.size(), 3u) << spelling;
        }
    }

    // GoogleTest accepts only letters, digits and underscores in a test's name, so the rest is
    // dropped: "not-a-module/Effect.vst3" becomes "notamoduleEffectvst3". The results must stay
    // unique, so two fixtures may not differ in punctuation alone.
    std::string nameOf (const ::testing::TestParamInfo<FixtureCase>& info)
    {
        return juce::File::createLegalFileName (info.param.fixture).retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789").toStdString();
    }

    // The fields are given by position, which is why CrashOnLoad.vst3 spells out its 0 types
    // before the signal's name.
    INSTANTIATE_TEST_SUITE_P (
        OutOfProcessScan,
        Fixtures,
        ::testing::Values (
            FixtureCase{ "ThreeTypes.vst3", ScanOutcome::scanned, 3 },
            FixtureCase{ "Chatty.vst3", ScanOutcome::scanned, 1 },
            FixtureCase{ "ModuleInfoValid.vst3", ScanOutcome::scanned, 1 },
            FixtureCase{ "NoFactory.vst3", ScanOutcome::failedToLoad },
            FixtureCase{ "SaysWhyItRefuses.vst3", ScanOutcome::failedToLoad },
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

    // The plug-in's own words come with the reason found from its files, which they change not.
    TEST (OutOfProcessScan, APlugInThatRefusesToLoadIsHeardOnStandardError)
    {
        // Two plug-ins that fail alike, one with words and one without. Equal reason codes show
        // that the words were added beside the reason and did not alter it.
        const auto says = scanOutOfProcess (shortSettings(), fixturePath ("SaysWhyItRefuses.vst3"));
        const auto silent = scanOutOfProcess (shortSettings(), fixturePath ("NoFactory.vst3"));
        ASSERT_TRUE (says.has_value() && silent.has_value());

        EXPECT_EQ (says->outcome, ScanOutcome::failedToLoad);
        EXPECT_EQ (says->reason.code, "plugin-refused");
        EXPECT_EQ (says->reason.code, silent->reason.code);
        // The text has a dash outside ASCII, so it needs CharPointer_UTF8: a juce::String made
        // from a plain char pointer expects ASCII.
        EXPECT_TRUE (says->standardError.endsWith (juce::CharPointer_UTF8 ("SaysWhyItRefuses: no licence for this machine \xe2\x80\x94 run the activation tool\n")))
            << says->standardError;

        // Its threads wrote far more before it: only the end is kept, from a line's middle on.
        EXPECT_TRUE (says->standardError.contains ("thread ")) << says->standardError;
        // The limit is one of bytes, not of characters: the dash in the last line counts as three.
        EXPECT_LE (says->standardError.getNumBytesAsUTF8(), scannerStandardErrorKept);
        // The lower bound shows that the kept part is nearly full, so the far longer output was
        // cut at the limit and not much shorter.
        EXPECT_GT (says->standardError.getNumBytesAsUTF8(), scannerStandardErrorKept - 64);

        // Without the sanitizers, which speak there only of faults, the scanner itself says nothing.
        if (! testing::isSanitized())
        {
            EXPECT_EQ (silent->standardError, juce::String());
        }
    }

    // The counterpart of EveryOutcomeButScannedKeepsTheLastWords: the fixture does write, so the
    // empty string here comes from the success and not from silence.
    TEST (OutOfProcessScan, AScanThatSucceedsKeepsNothingOfStandardError)
    {
        // Chatty prints at every step, which the scanner sends to standard error.
        const auto report = scanOutOfProcess (shortSettings(), fixturePath ("Chatty.vst3"));

        ASSERT_TRUE (report.has_value());
        EXPECT_EQ (report->outcome, ScanOutcome::scanned);
        EXPECT_EQ (report->standardError, juce::String());
    }

    // Scanners made up in the shell, each ending another way after its last words.
    TEST (OutOfProcessScan, EveryOutcomeButScannedKeepsTheLastWords)
    {
        // The exec replaces the shell by the sleep, so there is no child left over when the time
        // limit ends it. The shell sends SIGSEGV to itself, which gives a real death by signal
        // without a faulty program. In the last case the words on standard output are no result,
        // and only those on standard error are kept.
        const std::tuple<const char*, ScanOutcome, const char*> cases[]{
            { "echo 'waiting for the licence server' >&2; exec sleep 30", ScanOutcome::timedOut, "waiting for the licence server\n" },
            { "echo 'about to fail' >&2; kill -SEGV $$", ScanOutcome::crashed, "about to fail\n" },
            { "echo 'nothing to say' >&2; exit 0", ScanOutcome::badOutput, "nothing to say\n" },
            { "echo 'only words'; echo 'and more' >&2; exit 3", ScanOutcome::badOutput, "and more\n" },
        };

        const juce::TemporaryFile scanner;
        auto settings = shortSettings();
        settings.scanner = scanner.getFile();
        // The sleeping script uses up the whole limit, so a short one keeps the test quick, while
        // 30 seconds of sleep stay far beyond it.
        settings.timeLimit = juce::RelativeTime::seconds (0.5);

        for (const auto& [script, outcome, words] : cases)
        {
            // The two false arguments ask for plain text without a Unicode header, as the system
            // runs the script only if its very first bytes are "#!".
            ASSERT_TRUE (scanner.getFile().replaceWithText ("#!/bin/sh\n" + juce::String (script) + "\n", false, false, "\n"));
            // Set again after each write, since a replaced file need not keep the permission, and
            // without it the script cannot be started.
            ASSERT_TRUE (scanner.getFile().setExecutePermission (true));

            // The bundle plays no part: the scripts ignore their arguments, so the outcome comes
            // from how the script ends.
            const auto report = scanOutOfProcess (settings, fixturePath ("ThreeTypes.vst3"));
            ASSERT_TRUE (report.has_value());
            EXPECT_STREQ (getOutcomeName (report->outcome), getOutcomeName (outcome)) << script << ": " << report->reason.text;
            EXPECT_EQ (report->standardError, words) << script;
        }
    }

    // The bytes are a std::string so that they can hold a zero byte. The cut flag says that the
    // start of the output was lost.
    struct ErrorTextCase
    {
        std::string bytes;
        bool cut;
        const char* text;
    };

    // Newlines, tabs and valid printable characters stay; other control characters and each byte
    // of broken UTF-8 become \x and two lower-case hex digits. A backslash is not escaped, so the
    // shown text cannot be turned back into the bytes with certainty.
    TEST (OutOfProcessScan, StandardErrorIsShownWithWhatCannotBePrintedEscaped)
    {
        // The pair c2 9b is valid UTF-8 but encodes a control character, so it is escaped, while
        // c2 a0, a no-break space, stays. Its literal is split before "2J" because the 2 would
        // otherwise be read as part of the hex escape. In the last case only three of the four
        // bytes go, as a UTF-8 character has at most three bytes after its first.
        const ErrorTextCase cases[]{
            { "plain\n\ttabbed", false, "plain\n\ttabbed" },
            { "\x1b[31mred\r\n", false, "\\x1b[31mred\\x0d\n" },
            { std::string ("nul\0here", 8), false, "nul\\x00here" },
            { "del\x7f", false, "del\\x7f" },
            { "back\\slash", false, "back\\slash" },
            { "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5", false, "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5" },
            { "bad \xff\xfe", false, "bad \\xff\\xfe" },
            { "overlong \xc0\xaf", false, "overlong \\xc0\\xaf" },
            { "surrogate \xed\xa0\x80", false, "surrogate \\xed\\xa0\\x80" },
            { "c1 \xc2\x9b" "2J \xc2\xa0", false, "c1 \\xc2\\x9b2J \xc2\xa0" },
            { "cut at the end \xe2\x80", false, "cut at the end \\xe2\\x80" },
            // Cut off at the start inside a character: the rest of it goes, but only then.
            { "\x80\x94 after", true, " after" },
            { "\x80\x94 after", false, "\\x80\\x94 after" },
            { "\x80\x80\x80\x80 four", true, "\\x80 four" },
        };

        for (const auto& c : cases)
        {
            StandardErrorTail tail;
            // The tail is filled by hand, so the text is checked without running any scanner.
            tail.bytes = c.bytes;
            tail.cut = c.cut;
            EXPECT_EQ (describeStandardError (tail), juce::String (juce::CharPointer_UTF8 (c.text))) << c.bytes;
        }
    }

    // Scanned from its module-information file, a bundle's module never runs: whether it would
    // load here comes as a warning, and the scan stays a success.
    TEST (OutOfProcessScan, ABundleScannedFromItsModuleInformationIsWarnedOfAModuleThatWouldNotLoad)
    {
        // TemporaryFile only supplies an unused name here; the folder itself is made by the next
        // line.
        const juce::TemporaryFile folder;
        ASSERT_TRUE (folder.getFile().createDirectory());

        // As the benchmark makes them: the module folder there, and empty.
        const auto noModule = folder.getFile().getChildFile ("NoModule.vst3");
        ASSERT_TRUE (noModule.getChildFile (juce::String (bundleLayout::getModuleFolder())).createDirectory());
        ASSERT_TRUE (noModule.getChildFile ("Contents/Resources").createDirectory());
        // The file is taken from a bundle that scans without a warning, so the absent module is
        // the one thing that can bring the warning.
        ASSERT_TRUE (testing::fixturesFolder().getChildFile ("ModuleInfoValid.vst3/Contents/Resources/moduleinfo.json")
                         .copyFileTo (noModule.getChildFile ("Contents/Resources/moduleinfo.json")));

        const auto missing = fixturePath ("ModuleInfoMissingDependency.vst3");
        // Each case gives a path, the warning's code and a word its text must mention. Where both
        // are empty, the check of the code is the one that counts, as any text contains the empty
        // string.
        const std::tuple<juce::String, const char*, const char*> cases[]{
            { fixturePath ("ModuleInfoValid.vst3"), "", "" },
            { fixturePath ("ThreeTypes.vst3"), "", "" }, // loaded to be scanned: it loads
            { missing, "missing-library", "libfixturedependency.so" },
            { noModule.getFullPathName(), "module-missing", "NoModule.so" },
        };

        for (const auto& [path, code, mention] : cases)
        {
            const auto report = scanOutOfProcess (shortSettings(), path);
            ASSERT_TRUE (report.has_value());
            // The outcome is the same for all four, with or without a warning, and the reason
            // stays empty.
            EXPECT_EQ (report->outcome, ScanOutcome::scanned) << path << ": " << report->reason.text;
            EXPECT_EQ (report->warning.code, code) << path << ": " << report->warning.text;
            EXPECT_TRUE (report->warning.text.contains (mention)) << report->warning.text;
            EXPECT_EQ (report->reason.code, "") << path;
        }

        // The warning's search names what it looked in: the folder the run path names in the bundle.
        const auto report = scanOutOfProcess (shortSettings(), missing);
        ASSERT_TRUE (report.has_value());
        const auto& consulted = report->warning.consulted;
        // Built from the same module folder as the bundle's layout, plus "lib", and compared as a
        // full path, the form in which the search lists it.
        const auto runPathFolder = juce::File (missing).getChildFile (juce::String (bundleLayout::getModuleFolder())).getChildFile ("lib").getFullPathName();
        // Only the presence of the two places is checked, so the search may look elsewhere too.
        EXPECT_NE (std::find (consulted.begin(), consulted.end(), runPathFolder), consulted.end()) << runPathFolder;
        EXPECT_NE (std::find (consulted.begin(), consulted.end(), juce::String (loaderCacheFile)), consulted.end());

        // A scan that failed has a reason, and no warning.
        const auto failed = scanOutOfProcess (shortSettings(), fixturePath ("MissingDependency.vst3"));
        // The same code, "missing-library", is a warning when the types came from the
        // module-information file and a reason when the module had to be loaded for them.
        ASSERT_TRUE (failed.has_value());
        EXPECT_EQ (failed->reason.code, "missing-library");
        EXPECT_EQ (failed->warning.code, "");
        EXPECT_FALSE (failed->reason.consulted.empty());

        // The folder has contents, so it is removed here with all of them; deleting it as a single
        // file would fail.
        folder.getFile().deleteRecursively();
    }

    // Debian 13's build of a public plug-in, on an older system: it scans from its
    // module-information file, and its module needs a newer C library than this one has.
    TEST (OutOfProcessScan, APublicPlugInForANewerSystemScansWithAWarning)
    {
        // The variable itself must be set, or fileFromEnvironment records a failure; a folder that
        // merely lacks the bundle skips the test.
        const auto again = testing::fileFromEnvironment ("VELMORA_PLUGINS").getChildFile ("again.vst3");

        if (! again.isDirectory())
            GTEST_SKIP() << "no " << again.getFullPathName();

        const auto search = LibrarySearch::forThisProcess();
        // Looks the C library up in the loader's cache and reads which versions it defines, so
        // that the expectation follows the system the test runs on.
        const auto libc = readElfFile (juce::File (juce::String (search.cache->find ("libc.so.6", {}))));
        // A later C library goes on defining the version names of earlier ones, so the absence of
        // this name means an older library.
        const auto lacks238 = std::none_of (libc.definedVersions.begin(), libc.definedVersions.end(), [] (const auto& v) { return v.name == "GLIBC_2.38"; });

        const auto report = scanOutOfProcess (shortSettings(), again.getFullPathName());
        ASSERT_TRUE (report.has_value());
        EXPECT_EQ (report->outcome, ScanOutcome::scanned);
        EXPECT_FALSE (report->types.empty());

        // The skip comes after the checks above because those hold on every system; only the
        // warning depends on the C library.
        if (! lacks238)
            GTEST_SKIP() << "this system's C library has GLIBC_2.38";

        // A system that also lacks one of its libraries says so first, with the versions after.
        EXPECT_TRUE (report->warning.code == "missing-symbol-version" || report->warning.code == "missing-library") << report->warning.code;
        EXPECT_TRUE (report->warning.text.contains ("GLIBC_2.38")) << report->warning.text;
        EXPECT_FALSE (report->warning.consulted.empty());
    }

    // The helper sleeps far longer than the time limit, in a session of its own unless the group
    // kill reached it first, and may hold the scanner's output pipe; the scan must end as soon as
    // the scanner does. (ChildProcess tests show the helper that has certainly left the group.)
    TEST (OutOfProcessScan, AHelperThePlugInStartsDoesNotDelayTheResult)
    {
        const juce::TemporaryFile pidFile;
        // The fixture learns from the environment where to write its helper's process id. It is
        // unset straight after the scan, before any check can leave the test, so that later scans
        // do not inherit it.
        ASSERT_TRUE (setenv ("VELMORA_FIXTURE_PIDFILE", pidFile.getFile().getFullPathName().toRawUTF8(), 1) == 0);
        const auto report = scanOutOfProcess (shortSettings(), fixturePath ("HostileHelper.vst3"));
        unsetenv ("VELMORA_FIXTURE_PIDFILE");

        // Waits up to 200 times 10 ms, about two seconds, for the file to have contents, and gives
        // 0 if it stays empty.
        const auto helper = testing::readPid (pidFile.getFile());
        // Done before the first ASSERT, which would return from the test and leave the helper
        // sleeping. A process id of 0 is ignored there.
        testing::killIfRunning (helper);

        ASSERT_TRUE (report.has_value());
        // No time is measured: the scan has to count as scanned, and not as timedOut, although the
        // helper outsleeps the limit.
        EXPECT_EQ (report->outcome, ScanOutcome::scanned);
        EXPECT_EQ (report->types.size(), 1u);
        // Shows that a helper was in fact started; without one the checks above would prove
        // nothing.
        EXPECT_GT (helper, 0);
    }

    // A stopped scan gives no report at all, which sets it apart from each of the outcomes.
    TEST (OutOfProcessScan, AStoppedScanMeansNothing)
    {
        const auto start = std::chrono::steady_clock::now();
        // True from 200 ms after the start and at each later call. That is well before the limit
        // of 3 seconds, so the hanging fixture is ended by the stop and not by the time limit.
        const auto afterAMoment = [start]
        { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds (200); };

        EXPECT_EQ (scanOutOfProcess (shortSettings(), fixturePath ("HostileHang.vst3"), afterAMoment), std::nullopt);
    }

    // A scanner that cannot be found still gives a report, unlike a stopped scan. The bundle is
    // one that scans elsewhere, so the outcome is due to the scanner alone.
    TEST (OutOfProcessScan, AMissingScannerIsBadOutput)
    {
        auto settings = shortSettings();
        settings.scanner = testing::fixturesFolder().getChildFile ("no-such-scanner");
        const auto report = scanOutOfProcess (settings, fixturePath ("ThreeTypes.vst3"));

        ASSERT_TRUE (report.has_value());
        EXPECT_EQ (report->outcome, ScanOutcome::badOutput);
    }

    // Scans on many threads at once each get their own outcome.
    TEST (OutOfProcessScan, ScansInParallelKeepTheirOwnOutcomes)
    {
        // Neighbouring entries have different outcomes, so reports that changed places between
        // threads would be noticed.
        const std::pair<const char*, ScanOutcome> cases[]{
            { "ThreeTypes.vst3", ScanOutcome::scanned },
            { "NoFactory.vst3", ScanOutcome::failedToLoad },
            { "wrong-extension/Effect.dll", ScanOutcome::unsupported },
            { "ModuleInfoValid.vst3", ScanOutcome::scanned }
        };

        // Sized in full before any thread starts, to 16 reports. Each thread writes only its own
        // element, which needs no lock as long as the vector does not grow.
        std::vector<std::optional<ScanReport>> reports (std::size (cases) * 4);
        std::vector<std::thread> threads;

        // The index is captured by value, because the loop changes it while the threads run. The
        // cases repeat by remainder: report 5 belongs to case 1, NoFactory.vst3.
        for (size_t i = 0; i < reports.size(); ++i)
            threads.emplace_back ([&, i]
                                  { reports[i] = scanOutOfProcess (shortSettings(), fixturePath (cases[i % std::size (cases)].first)); });

        // The reports may be read only after every thread has been joined, and a std::thread
        // destroyed while still joinable would end the program.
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
