// SPDX-License-Identifier: ISC
#include "HostTestSupport.h"

#include <dlfcn.h>
#include <elf.h>
#include <gnu/libc-version.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace velmora
{
namespace
{
    using namespace std::string_literals;

    // Asks for the reason with a limit of 30 seconds and no way to stop early. An empty result
    // means that no reason was found, which the callers treat as a failure.
    std::optional<ScanReason> whyNotLoaded (const juce::File& path)
    {
        return findWhyNotLoaded (path.getFullPathName(), juce::RelativeTime::seconds (30.0));
    }

    // Only builds the path. A fixture that was not built shows up later, as a different reason or
    // a failed read.
    juce::File fixture (const char* name) { return testing::fixturesFolder().getChildFile (name); }

    // The code must match exactly, while the sentence is only searched for the listed parts, so
    // its wording can change as long as it still names them.
    struct FixtureReason
    {
        const char* bundle;
        const char* code;
        std::vector<const char*> mentions; // what the sentence must name
    };

    // Every fixture that the scanner fails to load, with the reason a person is given.
    TEST (WhyNotLoaded, EachFixtureGetsItsReasonFromItsFilesOrTheLoader)
    {
        // Where a fixture's architecture may vary, only a fixed part such as "-linux" is asked
        // for. The Renamed case wants both names, the module's and the one the bundle would need
        // to have. Two fixtures sit in subfolders, because their bundle is called Effect in both
        // and only the folder and the case of the extension differ.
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

            // Has to be an ASSERT, since the next line reads through the optional. It also ends
            // the loop, so later fixtures are not tried after a bundle without a reason.
            ASSERT_TRUE (reason.has_value()) << c.bundle;
            EXPECT_EQ (reason->code, c.code) << c.bundle << ": " << reason->text;

            for (const auto* mention : c.mentions)
                EXPECT_TRUE (reason->text.contains (mention)) << c.bundle << ": " << reason->text << " does not name " << mention;
        }
    }

    // Special files stop nothing: nothing here waits for a writer or reads a device.
    TEST (WhyNotLoaded, SpecialFilesInABundleAreNamedWithoutWaitingOnThem)
    {
        // createTempFile only picks an unused name, and the folder itself is made on the next
        // line.
        const auto folder = juce::File::createTempFile ("velmora-why");
        ASSERT_TRUE (folder.createDirectory());
        const auto cleanUp = [&] { folder.deleteRecursively(); };

        const auto withFifoInfo = folder.getChildFile ("FifoInfo.vst3");
        ASSERT_TRUE (withFifoInfo.getChildFile ("Contents/Resources").createDirectory());
        // Opening a FIFO for reading normally blocks until something opens it for writing, so a
        // plain open would hang here. Mode 0600 lets the owner read it, which keeps missing
        // permission from being the cause.
        ASSERT_EQ (::mkfifo (withFifoInfo.getChildFile ("Contents/Resources/moduleinfo.json").getFullPathName().toRawUTF8(), 0600), 0);

        const auto withFifoModule = folder.getChildFile ("FifoModule.vst3");
        // The FIFO must sit exactly where the module is looked for: in the module folder that
        // bundleLayout gives, and with the bundle's own name, FifoModule.so in FifoModule.vst3.
        const auto moduleFolder = withFifoModule.getChildFile (juce::String (bundleLayout::getModuleFolder()));
        ASSERT_TRUE (moduleFolder.createDirectory());
        ASSERT_EQ (::mkfifo (moduleFolder.getChildFile ("FifoModule.so").getFullPathName().toRawUTF8(), 0600), 0);

        const auto withHugeInfo = folder.getChildFile ("HugeInfo.vst3");
        ASSERT_TRUE (withHugeInfo.getChildFile ("Contents/Resources").createDirectory());
        {
            // The inner braces close the stream, so the byte is on disk before the bundle is
            // examined.
            juce::FileOutputStream out (withHugeInfo.getChildFile ("Contents/Resources/moduleinfo.json"));
            // Moving past the limit and writing one byte gives a file of maxModuleInformationSize
            // + 2 bytes without filling it. That byte is a closing brace, so the file does not
            // also break the rule on endings that ModuleInfoCutShort is refused for.
            ASSERT_TRUE (out.setPosition ((juce::int64) maxModuleInformationSize + 1) && out.writeByte ('}'));
        }

        // The two bundles with a bad moduleinfo.json have no module at all, yet must be reported
        // for the information file: it is judged before a missing module is.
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

    // The same fixture gives missing-library when it is left to finish. Here the callback says
    // stop from the first time it is asked, and the result must be empty and not a half-found
    // reason.
    TEST (WhyNotLoaded, AStopAskedForEndsTheSearchWithNoReason)
    {
        EXPECT_EQ (findWhyNotLoaded (fixture ("MissingDependency.vst3").getFullPathName(), juce::RelativeTime::seconds (30.0), [] { return true; }),
                   std::nullopt);
    }

    // A failed read is recorded as a failure but does not end the calling test, which then goes on
    // with whatever was loaded.
    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
        return bytes;
    }

    // Overwrites one field in a copy, leaving the caller's block as it was. Value sets how many
    // bytes are written, so callers name the type that fits the field: std::uint16_t at 18 changes
    // bytes 18 and 19 only. There is no range check, so at + sizeof (Value) must lie within the
    // block.
    template <typename Value>
    juce::MemoryBlock withValue (juce::MemoryBlock bytes, size_t at, Value value)
    {
        // memcpy works at an offset of any alignment, which an assignment through a cast pointer
        // would not.
        std::memcpy (static_cast<char*> (bytes.getData()) + at, &value, sizeof (Value));
        return bytes;
    }

    // "ThreeTypes" becomes the folder ThreeTypes.vst3 and, inside it, the path that getModuleFile
    // gives for that name. The temporary string lives until the whole expression ends, so the
    // pointer handed to fixture is still valid there.
    juce::File fixtureModule (const char* bundle)
    {
        return fixture ((juce::String (bundle) + ".vst3").toRawUTF8()).getChildFile (juce::String (bundleLayout::getModuleFile (bundle)));
    }

    // A negative claimedSize means the real size. A larger one imitates a file that says it is
    // longer than the bytes behind it.
    ElfObject readBytes (const juce::MemoryBlock& bytes, juce::int64 claimedSize = -1)
    {
        MemoryElfBytes source (bytes.getData(), bytes.getSize(), claimedSize < 0 ? (juce::int64) bytes.getSize() : claimedSize);
        return readElfObject (source);
    }

    // The ELF header's fields, at their offsets in a 64-bit header (these tests run on 64-bit machines).
    constexpr size_t typeAt = 16, machineAt = 18, programHeadersAt = 32, programHeaderCountAt = 56;

    TEST (ElfFile, HeadersAreReadAsDataAndEveryClaimIsCheckedAgainstTheFile)
    {
        using Kind = ElfObject::Kind;
        const auto module = bytesOf (fixtureModule ("ThreeTypes"));
        // Picks a machine that the module is not for, wherever the test runs: 0x3e is 62, x86-64
        // in the ELF numbering, and is changed to 183, AArch64; other modules are changed to 62.
        const auto otherMachine = withValue<std::uint16_t> (module, machineAt, static_cast<const unsigned char*> (module.getData())[machineAt] == 0x3e ? 183 : 62);
        const auto executable = withValue<std::uint16_t> (module, typeAt, 2);
        const auto manyHeaders = withValue<std::uint16_t> (module, programHeaderCountAt, 0xffff);
        // Two to the power 40 is an offset of 1 TiB, far past the module's end, so the reader must
        // compare it with the file's size before using it.
        const auto headersFarAway = withValue<std::uint64_t> (module, programHeadersAt, (std::uint64_t) 1 << 40);
        // Half of what its loadable segments span, not of the file: symbols for a debugger may follow them.
        Elf64_Ehdr header {};
        // Copied out instead of read through a cast pointer, as the block makes no promise of
        // alignment for these structures.
        std::memcpy (&header, module.getData(), sizeof (header));
        size_t loadedEnd = 0;

        for (int i = 0; i < header.e_phnum; ++i)
        {
            Elf64_Phdr program {};
            std::memcpy (&program, static_cast<const char*> (module.getData()) + header.e_phoff + (size_t) i * sizeof (program), sizeof (program));

            if (program.p_type == PT_LOAD)
                loadedEnd = std::max (loadedEnd, (size_t) (program.p_offset + program.p_filesz));
        }

        // 40 bytes keep the ELF magic but not the whole 64-byte header, so that block must count
        // as damaged, whereas the zeros have no magic and are not ELF at all.
        const juce::MemoryBlock cutInHeader (module.getData(), 40), cutAt4k (module.getData(), 4096),
            cutAtHalf (module.getData(), loadedEnd / 2), zeros (4096, true);

        // The table holds pointers to the blocks above, which saves copying them but means they
        // must outlive the loop.
        const std::tuple<const char*, const juce::MemoryBlock*, Kind, const char*> cases[]{
            { "a plug-in module", &module, Kind::sharedObject, "" },
            { "another machine", &otherMachine, Kind::otherMachine, "" },
            { "an executable", &executable, Kind::notSharedObject, "" },
            { "zeros", &zeros, Kind::notElf, "" },
            { "65535 program headers", &manyHeaders, Kind::damaged, "program headers" },
            { "program headers past the end", &headersFarAway, Kind::damaged, "cut short" },
            { "cut inside its header", &cutInHeader, Kind::damaged, "cut short" },
            { "cut at 4 KiB", &cutAt4k, Kind::damaged, "cut short" },
            { "cut at half its segments", &cutAtHalf, Kind::damaged, "cut short" },
        };

        for (const auto& [name, bytes, kind, problem] : cases)
        {
            const auto object = readBytes (*bytes);
            EXPECT_EQ (object.kind, kind) << name << ": " << object.problem;
            EXPECT_TRUE (object.problem.contains (problem)) << name << ": " << object.problem;
        }

        const auto read = readBytes (module);
        // The undamaged module must also yield content: at least one needed library, and the
        // machine name that the program gives for itself.
        EXPECT_EQ (read.needed.empty(), false);
        EXPECT_EQ (read.machine, getOwnMachineName());
    }

    // A file may claim far more than it holds on disk (a sparse file): what is read is bounded by
    // the reader, not by the claim.
    TEST (ElfFile, AHugeSparseFileIsReadNoFurtherThanItsHeadersNeed)
    {
        const auto module = bytesOf (fixtureModule ("ThreeTypes"));
        // The claim is as large as the reader's own limit, while only the module's real bytes can
        // be supplied. Reading must succeed by asking for nothing beyond them.
        const auto object = readBytes (module, maxElfFileBytes);
        EXPECT_EQ (object.kind, ElfObject::Kind::sharedObject) << object.problem;

        // Kept as a variable because the factory search reads symbols from the bytes again, on top
        // of the headers already in object.
        MemoryElfBytes source (module.getData(), module.getSize(), maxElfFileBytes);
        // The answer is optional: "no factory" and "could not tell" are different results, and
        // both fail here.
        EXPECT_EQ (findPluginFactory (source, object), std::optional<bool> (true));
    }

    TEST (ElfFile, ALibrarysNamesVersionsAndSymbolsAreThoseTheSystemsToolsShow)
    {
        const auto libc = readElfFile (juce::File (juce::String (LibrarySearch::forThisProcess().cache.find ("libc.so.6", {}))));
        ASSERT_EQ (libc.kind, ElfObject::Kind::sharedObject) << libc.problem;
        EXPECT_EQ (libc.soname, "libc.so.6");

        juce::StringArray versions;
        for (const auto& version : libc.definedVersions)
            versions.add (version.name);

        // The oldest version differs by architecture: 2.2.5 on x86-64 and 2.17 on AArch64, so
        // either one will do.
        EXPECT_TRUE (versions.contains ("GLIBC_2.2.5") || versions.contains ("GLIBC_2.17")) << versions.joinIntoString (" ");
        // No C library defines version 99.0, so the lookup has to fall back to the highest one
        // present in the same family.
        EXPECT_TRUE (findHighestOfFamily (versions, "GLIBC_99.0").startsWith ("GLIBC_2."));

        // readElfFile gives only the parsed result, and walking the symbols needs the bytes too,
        // so the file is opened again in a form that keeps them.
        auto opened = openElfFile (juce::File (juce::String (LibrarySearch::forThisProcess().cache.find ("libc.so.6", {}))));
        ASSERT_NE (opened.bytes, nullptr);
        auto definesPrintf = false;
        EXPECT_TRUE (forEachDynamicSymbol (*opened.bytes, libc, [&] (const ElfSymbol& symbol)
                                           {
                                               // The earlier value comes first in the "or", so
                                               // symbols after printf cannot reset the flag. Being
                                               // listed is not enough: printf must be defined here
                                               // and not only under a hidden version.
                                               definesPrintf = definesPrintf || (symbol.name == "printf" && symbol.defined && ! symbol.hiddenVersion);
                                               return true;
                                           }));
        EXPECT_TRUE (definesPrintf);
        // /dev/zero never reaches an end, so it has to be turned away for what it is and not read
        // until it is exhausted.
        EXPECT_EQ (readElfFile (juce::File ("/dev/zero")).kind, ElfObject::Kind::unreadable);
    }

    // Compared as text, 2.4 would beat 2.36; as numbers, 36 is greater than 4. A longer version
    // wins over its own beginning, so 1.3.13 is above 1.3. GLIBC_PRIVATE and CXXABI_TM_1 must not
    // upset the search, and GLIBCXX_3.4.32 must not match the GLIBC entries although it starts
    // with the same letters.
    TEST (ElfFile, TheHighestVersionOfAFamilyIsComparedNumberByNumber)
    {
        const juce::StringArray defined{ "GLIBC_2.2.5", "GLIBC_2.36", "GLIBC_2.4", "GLIBC_PRIVATE", "CXXABI_1.3", "CXXABI_1.3.13", "CXXABI_TM_1" };
        const std::pair<const char*, const char*> cases[]{
            { "GLIBC_2.38", "GLIBC_2.36" }, { "CXXABI_1.3.15", "CXXABI_1.3.13" }, { "GLIBCXX_3.4.32", "" }, { "NOFAMILY", "" },
        };

        for (const auto& [wanted, highest] : cases)
            EXPECT_EQ (findHighestOfFamily (defined, wanted), highest) << wanted;
    }

    // A newline in a library's name could otherwise pass for a new line of the message. The lone
    // byte e9 is not valid UTF-8 and is escaped, while c3 a9 is one valid character and stays. A
    // backslash is doubled, so a real one cannot be mistaken for the start of an escape.
    TEST (ElfFile, NamesAreShownWithWhatCannotBePrintedEscaped)
    {
        const std::pair<std::string, const char*> cases[]{
            { "libz.so.1", "libz.so.1" },
            { "lib\nGLIBC_2.99\n.so", "lib\\x0aGLIBC_2.99\\x0a.so" },
            { "lib\xe9.so", "lib\\xe9.so" },
            { "caf\xc3\xa9.so", "caf\xc3\xa9.so" },
            { "back\\slash", "back\\\\slash" },
        };

        for (const auto& [raw, shown] : cases)
            EXPECT_EQ (describeRawName (raw), juce::String (juce::CharPointer_UTF8 (shown))) << raw;

        // Long names are shortened: 1000 letters must come out as 259 characters in total.
        EXPECT_EQ (describeRawName (std::string (1000, 'a')).length(), 259);
    }

    // The loader's own cache, read as data, names the C library this very process was loaded with.
    TEST (LoaderCache, TheCacheNamesTheLibrariesThisProcessWasLoadedWith)
    {
        Dl_info info {};
        // dladdr tells which file holds a function's address, and returns 0 when it cannot, in
        // which case dli_fname would not be usable.
        ASSERT_NE (::dladdr (reinterpret_cast<void*> (&::gnu_get_libc_version), &info), 0); // not one a sanitizer intercepts
        const auto search = LibrarySearch::forThisProcess();
        // The callback accepts the first entry offered, so the result depends on the name alone.
        const auto cached = search.cache.find ("libc.so.6", [] (std::string_view) { return true; });

        ASSERT_FALSE (cached.empty());
        EXPECT_TRUE (juce::File (juce::String (cached)).isAChildOf (juce::File ("/")) && juce::File (juce::String (cached)).getFileName() == "libc.so.6");
        // Either path may be a symbolic link to the library, so both are resolved before they are
        // compared.
        EXPECT_EQ (juce::File (juce::String (cached)).getLinkedTarget(), juce::File (juce::String (info.dli_fname)).getLinkedTarget());

        // The bytes ff ff ff 0f read as a little-endian count of 268435455 entries, in blocks of
        // only 48 and 16 bytes. A reader that trusted the count would run far past the end. The
        // '\0' is added separately because a string built from a literal stops before its
        // terminator, and the old format has a zero byte between magic and count.
        const std::pair<const char*, std::string> damaged[]{
            { "empty", std::string() },
            { "only the magic", std::string ("glibc-ld.so.cache1.1") },
            { "a count past the end", std::string ("glibc-ld.so.cache1.1") + std::string ("\xff\xff\xff\x0f", 4) + std::string (24, '\0') },
            { "an old table past the end", std::string ("ld.so-1.7.0") + '\0' + std::string ("\xff\xff\xff\x0f", 4) },
        };

        for (const auto& [name, bytes] : damaged)
            EXPECT_TRUE (parseLoaderCache (bytes.data(), bytes.size()).entries.empty()) << name;
    }

    // The counterpart to the fixtures that fail: a bundle whose libraries are all found must give
    // no problem.
    TEST (Dependencies, ThreeTypesLoadsAndNothingIsMissing)
    {
        const auto module = fixtureModule ("ThreeTypes");
        const auto problems = findDependencyProblems (module, readElfFile (module), LibrarySearch::forThisProcess(),
                                                      juce::Time::getMillisecondCounter() + 30000, {});
        EXPECT_TRUE (problems.isEmpty());
        // What could not be examined is listed apart from the problems, so an empty list of
        // problems proves little unless this one is empty too.
        EXPECT_TRUE (problems.notChecked.isEmpty()) << problems.notChecked.joinIntoString ("; ");
    }

    TEST (Dependencies, AStopEndsTheSearchAtOnce)
    {
        const auto module = fixtureModule ("MissingDependency");
        auto asked = 0;
        // The callback says no the first time and yes from the second on, so the stop arrives when
        // the search is already under way.
        const auto problems = findDependencyProblems (module, readElfFile (module), LibrarySearch::forThisProcess(),
                                                      juce::Time::getMillisecondCounter() + 30000, [&] { return ++asked > 1; });
        EXPECT_TRUE (problems.stopped);
        // The second question gets the yes, and at most one more may follow it, so the search
        // cannot keep going and merely mark itself as stopped.
        EXPECT_LE (asked, 3);
    }
}
}
