// SPDX-License-Identifier: ISC
#include "HostTestSupport.h"

namespace velmora
{
namespace
{
    // Plugs OutOfProcessScanner into the framework's own scanning classes and checks what a host
    // would then see. In the directory test, PluginFolder links fixture bundles into a fresh
    // folder, PluginDirectoryScanner walks it, and the KnownPluginList passes each file to the
    // custom scanner it owns. The results are then read back as types, blacklisted files and
    // failed files. The other tests call the scanner directly to look at its last report, and run
    // it in a thread-pool job that is asked to exit.
    ScanSettings shortSettings (double seconds = 3.0)
    {
        ScanSettings settings;
        settings.scanner = testing::scannerFile();
        settings.timeLimit = juce::RelativeTime::seconds (seconds);
        settings.outputLimit = 1024 * 1024;
        return settings;
    }

    // A plug-in folder of links to fixture bundles, as a host's user would have one.
    class PluginFolder
    {
    public:
        explicit PluginFolder (const juce::StringArray& bundles)
        {
            // The folder has to exist before links can be made in it.
            folder.createDirectory();

            for (const auto& bundle : bundles)
                EXPECT_TRUE (testing::fixturesFolder().getChildFile (bundle).createSymbolicLink (getBundle (bundle), true)) << bundle;
        }

        // The argument false means that links are not followed, so the links go and the fixtures
        // they point to stay.
        ~PluginFolder() { folder.deleteRecursively (false); }

        juce::File getFolder() const { return folder; }
        juce::File getBundle (const juce::String& bundle) const { return folder.getChildFile (bundle); }

        juce::StringArray getPaths (const juce::StringArray& bundles) const
        {
            juce::StringArray paths;

            for (const auto& bundle : bundles)
                paths.add (getBundle (bundle).getFullPathName());

            // The same case-sensitive order as sorted() uses, so the two can be compared whatever
            // order the files were scanned in.
            paths.sort (false);
            return paths;
        }

    private:
        // Unique, so that test runs side by side never share one.
        const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("velmora-host-plugins-" + juce::Uuid().toString());
    };

    juce::StringArray sorted (juce::StringArray strings)
    {
        strings.sort (false);
        return strings;
    }

    TEST (OutOfProcessScanner, ADirectoryScanListsGoodPlugInsBlacklistsCrashedAndHungOnesAndFailsTheRest)
    {
        // Declared first and so destroyed last, after the framework objects below that may need
        // it.
        const juce::ScopedJuceInitialiser_GUI framework;
        const juce::StringArray good{ "ThreeTypes.vst3", "ModuleInfoValid.vst3" };
        juce::StringArray crashedOrHung{ "CrashOnLoad.vst3", "HostileHang.vst3" };
        juce::StringArray failed{ "NoFactory.vst3", "MissingDependency.vst3", "HostileExit.vst3", "HostileFlood.vst3" };

        // A sanitized scanner exits by itself instead of dying by the signal, so the crashing
        // bundle counts as a failure and is not blacklisted.
        if (testing::isSanitized())
        {
            crashedOrHung.removeString ("CrashOnLoad.vst3");
            failed.add ("CrashOnLoad.vst3");
        }

        juce::StringArray all;
        all.addArray (good);
        all.addArray (crashedOrHung);
        all.addArray (failed);
        const PluginFolder plugins (all);

        juce::KnownPluginList list;
        // The list takes ownership, and the scan below reaches the scanner through the list.
        list.setCustomScanner (std::make_unique<OutOfProcessScanner> (shortSettings()));
        juce::VST3PluginFormat format;
        const juce::TemporaryFile deadMansPedal;

        {
            // The inner scope matters: the directory scanner's destructor tells the list that
            // scanning has finished, before the results are read.
            juce::PluginDirectoryScanner scanner (list, format, juce::FileSearchPath (plugins.getFolder().getFullPathName()), true, deadMansPedal.getFile());
            juce::String name;

            // The body is empty because the list collects the types. The first argument skips
            // files that are already listed and up to date.
            while (scanner.scanNextFile (true, name))
            {
            }

            EXPECT_EQ (sorted (scanner.getFailedFiles()), plugins.getPaths (failed));
        }

        juce::StringArray names;

        // Pairing the type's name with its bundle shows where it came from: three from
        // ThreeTypes.vst3 and one from ModuleInfoValid.vst3.
        for (const auto& type : list.getTypes())
            names.add (type.name + " in " + juce::File (type.fileOrIdentifier).getFileName());

        EXPECT_EQ (sorted (names).joinIntoString (", "),
                   juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 & Co in ThreeTypes.vst3, Listed In Module Info in ModuleInfoValid.vst3, "
                                                         "Three Types Splitter in ThreeTypes.vst3, Three Types Synth in ThreeTypes.vst3")));
        EXPECT_EQ (sorted (list.getBlacklistedFiles()), plugins.getPaths (crashedOrHung));
        // The framework notes the plug-in being scanned in this file and takes the note out
        // afterwards. A leftover would mean that a scan had brought down the host.
        EXPECT_EQ (deadMansPedal.getFile().loadFileAsString(), "");
    }

    TEST (OutOfProcessScanner, ReportsEachOutcomeToTheThreadThatAsked)
    {
        OutOfProcessScanner scanner (shortSettings());
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;

        EXPECT_EQ (scanner.getLastReport(), std::nullopt);

        EXPECT_TRUE (scanner.findPluginTypesFor (format, found, testing::fixturesFolder().getChildFile ("ThreeTypes.vst3").getFullPathName()));
        EXPECT_EQ (found.size(), 3);
        ASSERT_TRUE (scanner.getLastReport().has_value());
        EXPECT_EQ (scanner.getLastReport()->outcome, ScanOutcome::scanned);

        found.clear();
        // Still true, with no types: the list blacklists a file when this call returns false, and
        // a plug-in that merely fails to load is not to be blacklisted.
        EXPECT_TRUE (scanner.findPluginTypesFor (format, found, testing::fixturesFolder().getChildFile ("NoFactory.vst3").getFullPathName()));
        EXPECT_EQ (found.size(), 0);
        EXPECT_EQ (scanner.getLastReport()->outcome, ScanOutcome::failedToLoad);
        EXPECT_EQ (scanner.getLastReport()->reason.code, "plugin-refused");

        // Starts with a value, so the nullopt checked below must have come from the other thread,
        // which has made no scan of its own.
        std::optional<ScanReport> seenElsewhere{ ScanReport{} };
        const auto askFromAnotherThread = [&]
        { seenElsewhere = scanner.getLastReport(); };
        std::thread (askFromAnotherThread).join();
        EXPECT_EQ (seenElsewhere, std::nullopt);
    }

    // The framework's scanning jobs ask the scanner to give up through their thread-pool job.
    TEST (OutOfProcessScanner, GivesUpWhenItsScanningJobIsAskedToExit)
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        juce::KnownPluginList list;
        // Longer than the 20 seconds allowed for removing the job, so the time limit cannot be
        // what ends the scan.
        list.setCustomScanner (std::make_unique<OutOfProcessScanner> (shortSettings (60.0)));
        juce::VST3PluginFormat format;
        const auto hang = testing::fixturesFolder().getChildFile ("HostileHang.vst3").getFullPathName();
        std::atomic<bool> started{ false }, returned{ false };

        // Declared after everything the job captures by reference, so the pool is destroyed before
        // any of it.
        juce::ThreadPool pool (juce::ThreadPoolOptions{}.withNumberOfThreads (1));
        const auto scanTheHang = [&]
        {
            started = true;
            juce::OwnedArray<juce::PluginDescription> found;
            list.scanAndAddFile (hang, false, found, format);
            returned = true;
        };

        pool.addJob (scanTheHang);

        // A job removed while still queued would never run, and returned would stay false.
        while (! started)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        // Asks the running job to exit and waits up to 20 seconds for it; false would mean it was
        // still busy.
        EXPECT_TRUE (pool.removeAllJobs (true, 20000));
        EXPECT_TRUE (returned.load());
        // Giving up says nothing about the plug-in, so it must stay open to a later scan.
        EXPECT_FALSE (list.getBlacklistedFiles().contains (hang));
    }
}
}
