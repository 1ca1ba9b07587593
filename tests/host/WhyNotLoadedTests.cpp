// SPDX-License-Identifier: ISC
#include "HostTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace velmora
{
namespace
{
    using namespace std::string_literals;

    std::optional<ScanReason> whyNotLoaded (const juce::File& path)
    {
        return findWhyNotLoaded (path.getFullPathName(), juce::RelativeTime::seconds (30.0));
    }

    juce::File fixture (const char* name) { return testing::fixturesFolder().getChildFile (name); }

    struct FixtureReason
    {
        const char* bundle;
        const char* code;
        std::vector<const char*> mentions; // what the sentence must name
    };

    // Every fixture that the scanner fails to load, with the reason a person is given.
    TEST (WhyNotLoaded, EachFixtureGetsItsReasonFromItsFilesOrTheLoader)
    {
        const FixtureReason cases[]{
            { "MissingDependency.vst3", "missing-library", { "libfixturedependency.so" } },
            { "NeedsNewerLibrary.vst3", "missing-symbol-version", { "VELMORA_FIXTURE_2", "libfixtureversioned.so", "up to VELMORA_FIXTURE_1" } },
            { "NoEntryPoint.vst3", "no-factory", { "GetPluginFactory" } },
            { "NoFactory.vst3", "plugin-refused", { "refused" } },
            { "Renamed.vst3", "module-renamed", { "BeforeRenaming.so", "BeforeRenaming.vst3" } },
            { "OtherMachineOnly.vst3", "other-architecture", { "-linux" } },
            { "WindowsOnly.vst3", "windows-only", { "x86_64-win" } },
            { "MacOnly.vst3", "macos-only", { "macOS" } },
            { "OtherMachine.vst3", "wrong-machine", { "OtherMachine.so", "(64-bit)" } },
            { "ModuleInfoNotUtf8.vst3", "module-info-rejected", { "moduleinfo.json", "UTF-8" } },
            { "ModuleInfoTooDeep.vst3", "module-info-rejected", { "16 deep" } },
            { "ModuleInfoCutShort.vst3", "module-info-rejected", { "white space or a closing brace" } },
            { "not-a-module/Effect.vst3", "not-elf", { "Effect.vst3" } },
            { "upper-case/Effect.VST3", "module-missing", { "Effect.so" } },
        };

        for (const auto& c : cases)
        {
            const auto reason = whyNotLoaded (fixture (c.bundle));

            ASSERT_TRUE (reason.has_value()) << c.bundle;
            EXPECT_EQ (reason->code, c.code) << c.bundle << ": " << reason->text;

            for (const auto* mention : c.mentions)
                EXPECT_TRUE (reason->text.contains (mention)) << c.bundle << ": " << reason->text << " does not name " << mention;
        }
    }

    // Special files stop nothing: nothing here waits for a writer or reads a device.
    TEST (WhyNotLoaded, SpecialFilesInABundleAreNamedWithoutWaitingOnThem)
    {
        const auto folder = juce::File::createTempFile ("velmora-why");
        ASSERT_TRUE (folder.createDirectory());
        const auto cleanUp = [&] { folder.deleteRecursively(); };

        const auto withFifoInfo = folder.getChildFile ("FifoInfo.vst3");
        ASSERT_TRUE (withFifoInfo.getChildFile ("Contents/Resources").createDirectory());
        ASSERT_EQ (::mkfifo (withFifoInfo.getChildFile ("Contents/Resources/moduleinfo.json").getFullPathName().toRawUTF8(), 0600), 0);

        const auto withFifoModule = folder.getChildFile ("FifoModule.vst3");
        const auto moduleFolder = withFifoModule.getChildFile (juce::String (bundleLayout::getModuleFolder()));
        ASSERT_TRUE (moduleFolder.createDirectory());
        ASSERT_EQ (::mkfifo (moduleFolder.getChildFile ("FifoModule.so").getFullPathName().toRawUTF8(), 0600), 0);

        const auto withHugeInfo = folder.getChildFile ("HugeInfo.vst3");
        ASSERT_TRUE (withHugeInfo.getChildFile ("Contents/Resources").createDirectory());
        {
            juce::FileOutputStream out (withHugeInfo.getChildFile ("Contents/Resources/moduleinfo.json"));
            ASSERT_TRUE (out.setPosition ((juce::int64) maxModuleInformationSize + 1) && out.writeByte ('}'));
        }

        const std::pair<juce::File, const char*> cases[]{ { withFifoInfo, "module-info-rejected" },
                                                          { withFifoModule, "module-unreadable" },
                                                          { withHugeInfo, "module-info-rejected" } };

        for (const auto& [bundle, code] : cases)
        {
            const auto reason = whyNotLoaded (bundle);
            ASSERT_TRUE (reason.has_value());
            EXPECT_EQ (reason->code, code) << reason->text;
        }

        cleanUp();
    }

    TEST (WhyNotLoaded, AStopAskedForEndsTheSearchWithNoReason)
    {
        EXPECT_EQ (findWhyNotLoaded (fixture ("MissingDependency.vst3").getFullPathName(), juce::RelativeTime::seconds (30.0), [] { return true; }),
                   std::nullopt);
    }

    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
        return bytes;
    }

    // The header fields at bytes 16 (e_type) and 18 (e_machine), little-endian on the machines
    // these tests run on.
    juce::MemoryBlock withHalfWord (juce::MemoryBlock bytes, size_t at, int value)
    {
        static_cast<unsigned char*> (bytes.getData())[at] = (unsigned char) (value & 0xff);
        static_cast<unsigned char*> (bytes.getData())[at + 1] = (unsigned char) (value >> 8);
        return bytes;
    }

    TEST (ModuleFile, HeadersAndExportsAreReadAsData)
    {
        using Kind = ModuleFileFacts::Kind;
        const auto module = bytesOf (fixture ("ThreeTypes.vst3").getChildFile (juce::String (bundleLayout::getModuleFile ("ThreeTypes"))));
        const auto noEntry = bytesOf (fixture ("NoEntryPoint.vst3").getChildFile (juce::String (bundleLayout::getModuleFile ("NoEntryPoint"))));
        const auto otherMachine = withHalfWord (module, 18, 0x3e == static_cast<const unsigned char*> (module.getData())[18] ? 183 : 62);
        const auto executable = withHalfWord (module, 16, 2);
        juce::MemoryBlock cut (module.getData(), 100), noise (4096, true);

        const std::tuple<const char*, const juce::MemoryBlock*, Kind, std::optional<bool>> cases[]{
            { "a plug-in module", &module, Kind::sharedObject, true },
            { "no factory", &noEntry, Kind::sharedObject, false },
            { "another machine", &otherMachine, Kind::otherMachine, std::nullopt },
            { "an executable", &executable, Kind::notSharedObject, std::nullopt },
            { "zeros", &noise, Kind::notElf, std::nullopt },
        };

        for (const auto& [name, bytes, kind, factory] : cases)
        {
            const auto facts = inspectModuleBytes (bytes->getData(), bytes->getSize());
            EXPECT_EQ (facts.kind, kind) << name;
            EXPECT_EQ (facts.exportsFactory, factory) << name;
        }

        // Cut short after its header: whatever libelf makes of it, it is not a plug-in with a factory.
        EXPECT_NE (inspectModuleBytes (cut.getData(), cut.getSize()).exportsFactory, std::optional<bool> (true));
        EXPECT_EQ (inspectModuleFile (fixture ("ThreeTypes.vst3").getChildFile (juce::String (bundleLayout::getModuleFile ("ThreeTypes")))).kind, Kind::sharedObject);
        EXPECT_EQ (inspectModuleFile (juce::File ("/dev/zero")).kind, Kind::unreadable);
    }

    TEST (LoaderTrace, MissingLibrariesAndVersionsAreReadFromTheLoadersLines)
    {
        const auto trace = parseLoaderTrace (
            "\tlinux-vdso.so.1 (0x00007ffd)\n"
            "\tlibzita-convolver.so.4 => not found\n"
            "\tlibsamplerate.so.0 => not found\n"
            "\tlibc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x00007f10)\n"
            "/p/A.vst3/Contents/x86_64-linux/A.so: /lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.38' not found (required by /p/A.vst3/Contents/x86_64-linux/A.so)\n"
            "/p/A.vst3/Contents/x86_64-linux/A.so: /lib/x86_64-linux-gnu/libstdc++.so.6: version `CXXABI_1.3.15' not found (required by /p/A.vst3/Contents/x86_64-linux/A.so)\n"
            "/p/A.vst3/Contents/x86_64-linux/A.so: /lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.38' not found (required by /lib/libother.so)\n"
            "\tlibsamplerate.so.0 => not found\n"
            "garbage without a line end");

        EXPECT_EQ (trace.missingLibraries, juce::StringArray ({ "libzita-convolver.so.4", "libsamplerate.so.0" }));
        ASSERT_EQ (trace.missingVersions.size(), 2u);
        EXPECT_EQ (trace.missingVersions[0].version, "GLIBC_2.38");
        EXPECT_EQ (trace.missingVersions[0].library, "/lib/x86_64-linux-gnu/libc.so.6");
        EXPECT_EQ (trace.missingVersions[1].version, "CXXABI_1.3.15");
        EXPECT_EQ (trace.foundLibraries, juce::StringArray ({ "/lib/x86_64-linux-gnu/libc.so.6" }));

        const auto stopped = parseLoaderTrace ("/p/A.so: error while loading shared libraries: libx.so.1: cannot open shared object file: No such file or directory\n");
        EXPECT_EQ (stopped.missingLibraries, juce::StringArray ({ "libx.so.1" }));

        const auto reason = describeLoaderTrace (trace);
        ASSERT_TRUE (reason.has_value());
        EXPECT_EQ (reason->code, "missing-library");
        EXPECT_TRUE (reason->text.contains ("libzita-convolver.so.4, libsamplerate.so.0") && reason->text.contains ("GLIBC_2.38 of libc.so.6")) << reason->text;
        EXPECT_EQ (describeLoaderTrace (parseLoaderTrace ("\tlibc.so.6 => /lib/libc.so.6 (0x1)\n")), std::nullopt);

        // Unbounded output is read no further than its bound.
        std::string flood;
        for (int i = 0; flood.size() < maxLoaderTraceBytes * 2; ++i)
            flood += "\tlib" + std::to_string (i) + ".so => not found\n";
        EXPECT_LT (parseLoaderTrace (flood).missingLibraries.size(), 20000);
    }

    TEST (LoaderTrace, TheSystemsVersionsAreReadFromItsOwnLibraries)
    {
        const auto trace = traceModuleDependencies (fixture ("ThreeTypes.vst3").getChildFile (juce::String (bundleLayout::getModuleFile ("ThreeTypes"))),
                                                    juce::RelativeTime::seconds (30.0), {});
        ASSERT_TRUE (trace.has_value());
        EXPECT_TRUE (trace->missingLibraries.isEmpty());

        juce::String libc;
        for (const auto& library : trace->foundLibraries)
            if (juce::File (library).getFileName() == "libc.so.6")
                libc = library;

        ASSERT_TRUE (libc.isNotEmpty()) << trace->foundLibraries.joinIntoString (" ");
        const auto versions = findDefinedVersions (juce::File (libc));
        EXPECT_TRUE (versions.contains ("GLIBC_2.2.5") || versions.contains ("GLIBC_2.17")) << versions.joinIntoString (" ");
        EXPECT_TRUE (findHighestOfFamily (versions, "GLIBC_99.0").startsWith ("GLIBC_2."));
    }

    TEST (LoaderTrace, TheHighestVersionOfAFamilyIsComparedNumberByNumber)
    {
        const juce::StringArray defined{ "GLIBC_2.2.5", "GLIBC_2.36", "GLIBC_2.4", "GLIBC_PRIVATE", "CXXABI_1.3", "CXXABI_1.3.13", "CXXABI_TM_1" };
        const std::pair<const char*, const char*> cases[]{
            { "GLIBC_2.38", "GLIBC_2.36" }, { "CXXABI_1.3.15", "CXXABI_1.3.13" }, { "GLIBCXX_3.4.32", "" }, { "NOFAMILY", "" },
        };

        for (const auto& [wanted, highest] : cases)
            EXPECT_EQ (findHighestOfFamily (defined, wanted), highest) << wanted;
    }
}
}
