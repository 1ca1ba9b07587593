// SPDX-License-Identifier: ISC
#include "HostTestSupport.h"

#include <velmora_host/native/velmora_FileDescriptor_posix.h>

#include <dlfcn.h>
#include <elf.h>
#include <gnu/libc-version.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

namespace velmora
{
namespace
{
    using namespace std::string_literals;

    // Asks with 30 seconds allowed and no way to stop the search. An empty optional is what a
    // stopped search returns, so the tests check `has_value` before they look into the reason.
    std::optional<ScanReason> whyNotLoaded (const juce::File& path)
    {
        return findWhyNotLoaded (path.getFullPathName(), juce::RelativeTime::seconds (30.0));
    }

    // The name may contain a folder, as in "upper-case/Effect.VST3". Nothing here checks that the
    // fixture exists.
    juce::File fixture (const char* name) { return testing::fixturesFolder().getChildFile (name); }

    // What a person would be told about one bundle. The code is compared exactly, while the
    // sentence is only searched for the fragments in `mentions`, so it can be reworded as long as
    // it still names them.
    struct FixtureReason
    {
        const char* bundle;
        const char* code;
        std::vector<const char*> mentions; // what the sentence must name
    };

    // Every fixture that the scanner fails to load, with the reason a person is given.
    TEST (WhyNotLoaded, EachFixtureGetsItsReasonFromItsFilesOrTheLoader)
    {
        // The fragments are the facts a person needs in order to act. For NeedsNewerLibrary these
        // are the version asked for, the library that lacks it and the highest version it does
        // have, so "up to VELMORA_FIXTURE_1" shows that the library itself was read as well as the
        // module.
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

            // Ends the whole test, since the reason is dereferenced next. The expectations below
            // let the loop go on, so one run shows every fixture with a wrong code or sentence.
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
        // `createTempFile` only picks a name that is not in use; the folder exists from here on.
        ASSERT_TRUE (folder.createDirectory());
        const auto cleanUp = [&] { folder.deleteRecursively(); };

        const auto withFifoInfo = folder.getChildFile ("FifoInfo.vst3");
        ASSERT_TRUE (withFifoInfo.getChildFile ("Contents/Resources").createDirectory());
        // Opening a FIFO for reading normally blocks until something opens it for writing, which
        // nothing does here. A plain open of this file would therefore hang the test instead of
        // failing it.
        ASSERT_EQ (::mkfifo (withFifoInfo.getChildFile ("Contents/Resources/moduleinfo.json").getFullPathName().toRawUTF8(), 0600), 0);

        const auto withFifoModule = folder.getChildFile ("FifoModule.vst3");
        // The folder for the processor these tests run on, relative to the bundle. With any other
        // folder the FIFO would not be found as the module.
        const auto moduleFolder = withFifoModule.getChildFile (juce::String (bundleLayout::getModuleFolder()));
        ASSERT_TRUE (moduleFolder.createDirectory());
        ASSERT_EQ (::mkfifo (moduleFolder.getChildFile ("FifoModule.so").getFullPathName().toRawUTF8(), 0600), 0);

        const auto withHugeInfo = folder.getChildFile ("HugeInfo.vst3");
        ASSERT_TRUE (withHugeInfo.getChildFile ("Contents/Resources").createDirectory());
        {
            // The block closes the stream, which writes out its buffer, before the bundle is
            // examined.
            juce::FileOutputStream out (withHugeInfo.getChildFile ("Contents/Resources/moduleinfo.json"));
            // Seeks past the limit and writes a single byte, which gives a file of
            // `maxModuleInformationSize` + 2 bytes that takes hardly any space on disk where
            // sparse files are supported. The byte is a closing brace, so it is not the end of the
            // file that gets it rejected.
            ASSERT_TRUE (out.setPosition ((juce::int64) maxModuleInformationSize + 1) && out.writeByte ('}'));
        }

        const std::pair<juce::File, const char*> cases[]{ { withFifoInfo, "module-info-rejected" },
                                                          { withFifoModule, "module-unreadable" },
                                                          { withHugeInfo, "module-info-rejected" } };

        for (const auto& [bundle, code] : cases)
        {
            const auto reason = whyNotLoaded (bundle);
            ASSERT_TRUE (reason.has_value());
            // The FIFO in place of the module has a code of its own, different from
            // "module-missing": something is there under the right name, but it cannot be read as
            // a file.
            EXPECT_EQ (reason->code, code) << reason->text;
        }

        cleanUp();
    }

    TEST (WhyNotLoaded, AStopAskedForEndsTheSearchWithNoReason)
    {
        // The callback says stop from the first time it is asked. The same fixture gives
        // "missing-library" when left to finish, so the empty result can only come from the stop.
        EXPECT_EQ (findWhyNotLoaded (fixture ("MissingDependency.vst3").getFullPathName(), juce::RelativeTime::seconds (30.0), [] { return true; }),
                   std::nullopt);
    }

    // Uses `EXPECT` because GoogleTest's `ASSERT` macros return without a value and so cannot be
    // used in a function that returns one. The message gives the path, as the caller's own failure
    // would not.
    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
        return bytes;
    }

    // Returns a changed copy and leaves the caller's block alone, so that many variants can be
    // made from one module. Name `Value` in the call, because it sets how many bytes are written:
    // a plain 2 would be an `int` and, written at `typeAt` (16), would also cover the machine
    // field at 18. The caller must make sure that the value fits inside the block.
    template <typename Value>
    juce::MemoryBlock withValue (juce::MemoryBlock bytes, size_t at, Value value)
    {
        // Copied byte by byte, since `at` need not be aligned for the type. The value is written
        // in this machine's byte order.
        std::memcpy (static_cast<char*> (bytes.getData()) + at, &value, sizeof (Value));
        return bytes;
    }

    // Takes the name without its extension, because it is needed twice: "ThreeTypes" gives the
    // bundle ThreeTypes.vst3 and, through `getModuleFile`, the module inside it.
    juce::File fixtureModule (const char* bundle)
    {
        return fixture ((juce::String (bundle) + ".vst3").toRawUTF8()).getChildFile (juce::String (bundleLayout::getModuleFile (bundle)));
    }

    // A negative `claimedSize` means the true size. A larger one imitates a file that says it is
    // longer than the bytes it really has, without the need to create it.
    ElfObject readBytes (const juce::MemoryBlock& bytes, juce::int64 claimedSize = -1)
    {
        MemoryElfBytes source (bytes.getData(), bytes.getSize(), claimedSize < 0 ? (juce::int64) bytes.getSize() : claimedSize);
        return readElfObject (source);
    }

    // The ELF header's fields, at their offsets in a 64-bit header (these tests run on 64-bit machines).
    constexpr size_t typeAt = 16, machineAt = 18, programHeadersAt = 32, programHeaderCountAt = 56;

    // Most cases change or cut one thing in a module that reads well, so the resulting kind shows
    // which check caught it. A file that starts as ELF but does not hold together is `damaged`,
    // which is kept apart from `notElf`, the answer for a block of zeros.
    TEST (ElfFile, HeadersAreReadAsDataAndEveryClaimIsCheckedAgainstTheFile)
    {
        using Kind = ElfObject::Kind;
        const auto module = bytesOf (fixtureModule ("ThreeTypes"));
        // Picks a machine that is not this one: 0x3e is 62, x86-64, and is replaced by 183,
        // AArch64; any other machine is replaced by 62. Looking at one byte is enough on a
        // little-endian machine, where the low byte of the field comes first.
        const auto otherMachine = withValue<std::uint16_t> (module, machineAt, static_cast<const unsigned char*> (module.getData())[machineAt] == 0x3e ? 183 : 62);
        // 2 is the ELF type of an executable at a fixed address, where a shared object has 3.
        const auto executable = withValue<std::uint16_t> (module, typeAt, 2);
        const auto manyHeaders = withValue<std::uint16_t> (module, programHeaderCountAt, 0xffff);
        // An offset of 1 TiB, far beyond the end of the module. It must be compared with the
        // file's size before anything is read there.
        const auto headersFarAway = withValue<std::uint64_t> (module, programHeadersAt, (std::uint64_t) 1 << 40);
        // Half of what its loadable segments span, not of the file: symbols for a debugger may follow them.
        Elf64_Ehdr header {};
        // Copied out because the block gives no promise of the alignment that the ELF structures
        // need. The same goes for each program header in the loop.
        std::memcpy (&header, module.getData(), sizeof (header));
        size_t loadedEnd = 0;

        for (int i = 0; i < header.e_phnum; ++i)
        {
            Elf64_Phdr program {};
            std::memcpy (&program, static_cast<const char*> (module.getData()) + header.e_phoff + (size_t) i * sizeof (program), sizeof (program));

            // Finds where the last loadable segment ends in the file. A segment at offset 4096
            // with 512 bytes in the file ends at 4608. `p_filesz` is used and not `p_memsz`,
            // because zero-filled data takes memory but no room in the file.
            if (program.p_type == PT_LOAD)
                loadedEnd = std::max (loadedEnd, (size_t) (program.p_offset + program.p_filesz));
        }

        // 40 bytes is less than the 64 of a 64-bit ELF header, so that cut falls inside the header
        // itself. The other two leave the header whole, and the loss shows only when what it
        // points to is compared with the size.
        const juce::MemoryBlock cutInHeader (module.getData(), 40), cutAt4k (module.getData(), 4096),
            cutAtHalf (module.getData(), loadedEnd / 2), zeros (4096, true);

        // Holds pointers, so that building the table does not copy the modules. The blocks above
        // have to outlive it.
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

        // The unchanged module again, to show that its contents are read and not just its kind: it
        // needs at least one library and was built for this machine.
        const auto read = readBytes (module);
        EXPECT_EQ (read.needed.empty(), false);
        EXPECT_EQ (read.machine, getOwnMachineName());
    }

    // A file may claim far more than it holds on disk (a sparse file): what is read is bounded by
    // the reader, not by the claim.
    TEST (ElfFile, AHugeSparseFileIsReadNoFurtherThanItsHeadersNeed)
    {
        const auto module = bytesOf (fixtureModule ("ThreeTypes"));
        // The buffer holds only the real module while the size claimed is `maxElfFileBytes`.
        // Getting the same kind as with the true size shows that the claim does not change how the
        // headers are read.
        const auto object = readBytes (module, maxElfFileBytes);
        EXPECT_EQ (object.kind, ElfObject::Kind::sharedObject) << object.problem;

        MemoryElfBytes source (module.getData(), module.getSize(), maxElfFileBytes);
        // Looks for the factory through the same inflated claim. Comparing with a full optional
        // makes both "not there" and "could not tell" fail the test.
        EXPECT_EQ (findPluginFactory (source, object), std::optional<bool> (true));
    }

    TEST (ElfFile, ALibrarysNamesVersionsAndSymbolsAreThoseTheSystemsToolsShow)
    {
        // The path comes from the loader's cache and is not written out, since the folder of the C
        // library differs between distributions and processors.
        const auto libc = readElfFile (juce::File (juce::String (LibrarySearch::forThisProcess().cache->find ("libc.so.6", {}))));
        ASSERT_EQ (libc.kind, ElfObject::Kind::sharedObject) << libc.problem;
        EXPECT_EQ (libc.soname, "libc.so.6");

        juce::StringArray versions;
        for (const auto& version : libc.definedVersions)
            versions.add (version.name);

        // The oldest version a C library defines depends on the processor: GLIBC_2.2.5 on x86-64,
        // GLIBC_2.17 on 64-bit ARM. One of the two is enough.
        EXPECT_TRUE (versions.contains ("GLIBC_2.2.5") || versions.contains ("GLIBC_2.17")) << versions.joinIntoString (" ");
        // No library defines 99.0. It serves only to name the family, and the answer is the
        // highest version of that family which is really defined.
        EXPECT_TRUE (findHighestOfFamily (versions, "GLIBC_99.0").startsWith ("GLIBC_2."));

        auto opened = openElfFile (juce::File (juce::String (LibrarySearch::forThisProcess().cache->find ("libc.so.6", {}))));
        ASSERT_NE (opened.bytes, nullptr);
        auto definesPrintf = false;
        // Returning true asks for the next symbol, so the whole table is walked even after
        // `printf` has been found. The result of the call itself says that the walk was not broken
        // off.
        EXPECT_TRUE (forEachDynamicSymbol (*opened.bytes, libc, [&] (const ElfSymbol& symbol)
                                           {
                                               // An old version of a symbol, kept for programs
                                               // linked long ago, is marked hidden and does not
                                               // count as what a new program would bind to. Once
                                               // true, the flag stays true whatever symbols follow.
                                               definesPrintf = definesPrintf || (symbol.name == "printf" && symbol.defined && ! symbol.hiddenVersion);
                                               return true;
                                           }));
        EXPECT_TRUE (definesPrintf);
        // A device that never comes to an end. It has to be refused for not being a regular file,
        // because reading until the end would not finish.
        EXPECT_EQ (readElfFile (juce::File ("/dev/zero")).kind, ElfObject::Kind::unreadable);
    }

    TEST (ElfFile, TheHighestVersionOfAFamilyIsComparedNumberByNumber)
    {
        // Chosen so that comparing as text goes wrong: "2.4" sorts after "2.36", but 36 is greater
        // than 4. CXXABI_1.3 against CXXABI_1.3.13 checks that the longer of two otherwise equal
        // versions is the higher. GLIBC_PRIVATE and CXXABI_TM_1 look related but carry no version
        // of those families.
        const juce::StringArray defined{ "GLIBC_2.2.5", "GLIBC_2.36", "GLIBC_2.4", "GLIBC_PRIVATE", "CXXABI_1.3", "CXXABI_1.3.13", "CXXABI_TM_1" };
        // The wanted version need not be defined; only the part that names its family is used for
        // the choice. GLIBCXX must not match GLIBC just because it begins with the same letters,
        // and a name without a version has no family at all.
        const std::pair<const char*, const char*> cases[]{
            { "GLIBC_2.38", "GLIBC_2.36" }, { "CXXABI_1.3.15", "CXXABI_1.3.13" }, { "GLIBCXX_3.4.32", "" }, { "NOFAMILY", "" },
        };

        for (const auto& [wanted, highest] : cases)
            EXPECT_EQ (findHighestOfFamily (defined, wanted), highest) << wanted;
    }

    TEST (ElfFile, NamesAreShownWithWhatCannotBePrintedEscaped)
    {
        // A line break is escaped so that a name taken from a file cannot start a new line in the
        // sentence shown. A lone E9 is not valid UTF-8 and becomes an escape, whereas C3 A9 is a
        // whole character and stays. A backslash is doubled, so an escape can be told from a name
        // that really contains "\x0a".
        const std::pair<std::string, const char*> cases[]{
            { "libz.so.1", "libz.so.1" },
            { "lib\nGLIBC_2.99\n.so", "lib\\x0aGLIBC_2.99\\x0a.so" },
            { "lib\xe9.so", "lib\\xe9.so" },
            { "caf\xc3\xa9.so", "caf\xc3\xa9.so" },
            { "back\\slash", "back\\\\slash" },
        };

        for (const auto& [raw, shown] : cases)
            EXPECT_EQ (describeRawName (raw), juce::String (juce::CharPointer_UTF8 (shown))) << raw;

        // A name from a file can be of any length: 1000 plain characters come out as 259, so it
        // cannot fill the message.
        EXPECT_EQ (describeRawName (std::string (1000, 'a')).length(), 259);
    }

    // The loader's own cache, read as data, names the C library this very process was loaded with.
    TEST (LoaderCache, TheCacheNamesTheLibrariesThisProcessWasLoadedWith)
    {
        Dl_info info {};
        // `dladdr` returns 0 when it fails, the reverse of most calls. On success `dli_fname` is
        // the path of the loaded library that contains the function.
        ASSERT_NE (::dladdr (reinterpret_cast<void*> (&::gnu_get_libc_version), &info), 0); // not one a sanitizer intercepts
        const auto search = LibrarySearch::forThisProcess();
        const auto cached = search.cache->find ("libc.so.6", [] (std::string_view) { return true; });

        ASSERT_FALSE (cached.empty());
        EXPECT_TRUE (juce::File (juce::String (cached)).isAChildOf (juce::File ("/")) && juce::File (juce::String (cached)).getFileName() == "libc.so.6");
        // The two paths may reach the library by different spellings, and `libc.so.6` can itself
        // be a link, so both are followed before they are compared.
        EXPECT_EQ (juce::File (juce::String (cached)).getLinkedTarget(), juce::File (juce::String (info.dli_fname)).getLinkedTarget());

        // The four bytes FF FF FF 0F are a little-endian count of 268435455 entries with none
        // behind it. In the newer format the 20 bytes of magic and version, the count and 24 zeros
        // make a complete 48-byte header, so it is the count that must be refused and not a short
        // header.
        const std::pair<const char*, std::string> damaged[]{
            { "empty", std::string() },
            { "only the magic", std::string ("glibc-ld.so.cache1.1") },
            { "a count past the end", std::string ("glibc-ld.so.cache1.1") + std::string ("\xff\xff\xff\x0f", 4) + std::string (24, '\0') },
            { "an old table past the end", std::string ("ld.so-1.7.0") + '\0' + std::string ("\xff\xff\xff\x0f", 4) },
        };

        // Passed with its size because some of these contain zero bytes. Damage gives an empty
        // list, which the caller handles like a cache that names nothing.
        for (const auto& [name, bytes] : damaged)
            EXPECT_TRUE (parseLoaderCache (bytes.data(), bytes.size()).entries.empty()) << name;
    }

    // Checks the rules that hold for any list of consulted paths and returns it as a set, so that
    // the tests can ask for a path with `count`. As duplicates vanish in a set, a smaller size
    // than the list's means that a path was named twice.
    std::set<juce::String> checkedConsulted (const ScanReason& reason)
    {
        const std::set<juce::String> consulted (reason.consulted.begin(), reason.consulted.end());
        EXPECT_EQ (consulted.size(), reason.consulted.size()) << reason.code << ": a path is named twice";
        EXPECT_LE (reason.consulted.size(), maxConsultedPaths);

        for (const auto& path : reason.consulted)
        {
            EXPECT_TRUE (path.startsWithChar ('/')) << path;
            // Counted in bytes and not in characters, since that is how the system limits a path:
            // a character outside ASCII takes two bytes or more.
            EXPECT_LE (path.getNumBytesAsUTF8(), maxConsultedPathBytes);
        }

        return consulted;
    }

    // A library installed in any folder searched, or ldconfig run, changes one of these.
    TEST (Dependencies, AReasonFromTheDependenciesNamesTheCacheEveryFolderSearchedAndEveryLibraryRead)
    {
        const auto search = LibrarySearch::forThisProcess();
        const auto reason = whyNotLoaded (fixture ("MissingDependency.vst3"));
        ASSERT_TRUE (reason.has_value());
        // What follows holds for a reason found among the dependencies, so another code makes the
        // rest of the test pointless.
        ASSERT_EQ (reason->code, "missing-library") << reason->text;

        const auto consulted = checkedConsulted (*reason);
        EXPECT_EQ (consulted.count (loaderCacheFile), 1u);

        // Each default folder, and each of its subfolders for this processor, whether it is there or not.
        for (const auto& folder : search.defaultFolders)
            for (const auto& sub : search.subfolders)
                EXPECT_EQ (consulted.count (juce::String (sub.empty() ? folder : folder + "/" + sub)), 1u) << folder << " " << sub;

        // The C library, which the program loading the module needs.
        EXPECT_TRUE (std::any_of (consulted.begin(), consulted.end(), [] (const juce::String& path) { return path.endsWith ("/libc.so.6"); }));

        // What the run path names, and the library found there.
        const auto versioned = whyNotLoaded (fixture ("NeedsNewerLibrary.vst3"));
        ASSERT_TRUE (versioned.has_value());
        ASSERT_EQ (versioned->code, "missing-symbol-version") << versioned->text;
        // The fixture's run path leads to the folder of its own module, where the library with the
        // too old version lies.
        const auto folder = fixture ("NeedsNewerLibrary.vst3").getChildFile (juce::String (bundleLayout::getModuleFolder()));
        const auto versionedConsulted = checkedConsulted (*versioned);
        EXPECT_EQ (versionedConsulted.count (folder.getFullPathName()), 1u);
        // The folder alone would not do. Replacing the library is a change to the file, while
        // adding another library is a change to the folder, so each must be named.
        EXPECT_EQ (versionedConsulted.count (folder.getChildFile ("libfixtureversioned.so").getFullPathName()), 1u);
    }

    TEST (Dependencies, OnlyAReasonFromTheDependenciesNamesWhatItConsulted)
    {
        // These are decided by the bundle itself: its names, its module information or its module.
        // Installing a library elsewhere would not change the answer, so there is nothing to name.
        for (const auto* bundle : { "NoFactory.vst3", "NoEntryPoint.vst3", "Renamed.vst3", "ModuleInfoNotUtf8.vst3", "upper-case/Effect.VST3" })
        {
            const auto reason = whyNotLoaded (fixture (bundle));
            ASSERT_TRUE (reason.has_value()) << bundle;
            EXPECT_TRUE (reason->consulted.empty()) << bundle << ": " << reason->code;
        }
    }

    // LD_LIBRARY_PATH's folders count one by one, a relative one from the folder the scanner
    // starts in; its value as a whole is the host's to keep, and a path no system call would take is left out.
    TEST (Dependencies, TheLibraryPathsFoldersAreNamedOneByOne)
    {
        const auto* before = std::getenv ("LD_LIBRARY_PATH");
        // Copied before the variable is changed, because `setenv` may invalidate the pointer that
        // `getenv` returned. Afterwards `before` is only compared with null and no longer read
        // through.
        const std::string kept = before != nullptr ? before : "";
        // 11 bytes over the limit: the slash and ten more than `maxConsultedPathBytes`.
        const auto tooLong = "/" + std::string (maxConsultedPathBytes + 10, 'x');
        const auto value = "relative-lib:/nonexistent/velmora-a:" + tooLong;
        // Changes the environment of the whole process, so the search has to run before it is put
        // back.
        ASSERT_EQ (::setenv ("LD_LIBRARY_PATH", value.c_str(), 1), 0);

        const auto reason = whyNotLoaded (fixture ("MissingDependency.vst3"));

        // Put back before the first assertion that could leave the test, so that a failure does
        // not carry over into later tests. A variable that was not set is removed again, as an
        // empty value is not the same as none.
        if (before != nullptr)
            ::setenv ("LD_LIBRARY_PATH", kept.c_str(), 1);
        else
            ::unsetenv ("LD_LIBRARY_PATH");

        ASSERT_TRUE (reason.has_value());
        ASSERT_EQ (reason->code, "missing-library");
        const auto consulted = checkedConsulted (*reason);

        // The relative folder must come out as a full path, because a reader of the list cannot
        // know which folder it was relative to.
        EXPECT_EQ (consulted.count (juce::File::getCurrentWorkingDirectory().getFullPathName() + "/relative-lib"), 1u);
        EXPECT_EQ (consulted.count ("/nonexistent/velmora-a"), 1u);
        // The variable's value is a list joined by colons, and no such path exists; naming it
        // would watch nothing.
        EXPECT_EQ (consulted.count (juce::String (value)), 0u);

        // Looks for a run of x's and not for the whole folder, so that a shortened form of the
        // long path would be noticed too. The message is cut to 40 characters for the same reason
        // the path is left out: its length.
        for (const auto& path : consulted)
            EXPECT_FALSE (path.contains ("xxxxxxxx")) << path.substring (0, 40);
    }

    TEST (Dependencies, ASearchThatLooksInMoreFoldersThanAreKeptNamesTheFirstOnes)
    {
        const auto reason = whyNotLoaded (fixture ("ManyRunPathFolders.vst3"));
        ASSERT_TRUE (reason.has_value());
        ASSERT_EQ (reason->code, "missing-library") << reason->text;

        const auto consulted = checkedConsulted (*reason);
        // Exactly full: the list stops growing at the limit, and reaching the limit does not make
        // the search fail or change its reason.
        EXPECT_EQ (reason->consulted.size(), maxConsultedPaths);
        EXPECT_EQ (consulted.count (loaderCacheFile), 1u);
        // The first folder of the run path is still there, so what is dropped is what came last
        // and not what came first.
        EXPECT_EQ (consulted.count ("/v0"), 1u);
    }

    // Passes the scanner along with the bundle and no way to stop. The comparison with
    // `findWhyNotLoaded` below passes the same scanner, which keeps the two answers comparable.
    std::optional<ScanReason> wouldNotLoad (const juce::File& bundle)
    {
        return findWhyModuleWouldNotLoad (bundle.getFullPathName(), juce::RelativeTime::seconds (30.0), {}, testing::scannerFile());
    }

    // What a module the scan never loaded would do here, found as the reason for a failed load is.
    TEST (WouldNotLoad, AModuleThatWouldLoadHasNoReasonAndOneThatWouldNotHasTheDiagnosisOne)
    {
        const std::pair<const char*, const char*> cases[]{
            { "ThreeTypes.vst3", "" },
            { "ModuleInfoValid.vst3", "" },
            { "NoFactory.vst3", "" }, // whatever refuses, it is its code
            { "MissingDependency.vst3", "missing-library" },
            { "NeedsNewerLibrary.vst3", "missing-symbol-version" },
            { "NoEntryPoint.vst3", "no-factory" },
            { "Renamed.vst3", "module-renamed" },
            { "OtherMachine.vst3", "wrong-machine" },
            { "WindowsOnly.vst3", "windows-only" },
            // The module-information check is the scan's to make: here the module is missing.
            { "ModuleInfoNotUtf8.vst3", "module-missing" },
        };

        for (const auto& [bundle, code] : cases)
        {
            const auto reason = wouldNotLoad (fixture (bundle));
            // A module that would load still gives a value, with nothing in it. An empty optional
            // is kept for a search that was stopped, so the two must not be confused.
            ASSERT_TRUE (reason.has_value()) << bundle;
            EXPECT_EQ (reason->code, code) << bundle << ": " << reason->text;
            EXPECT_EQ (reason->text.isEmpty(), juce::String (code).isEmpty()) << bundle;

            // Asks about the same bundle as if the scan had failed to load it, for the comparison
            // below.
            const auto failed = findWhyNotLoaded (fixture (bundle).getFullPathName(), juce::RelativeTime::seconds (30.0), {}, testing::scannerFile());
            ASSERT_TRUE (failed.has_value());

            // Two kinds of answer are left out. A module that would load has no counterpart, since
            // the other function is there to explain a failure, and a rejected module information
            // file is reported by that function alone.
            if (juce::String (code).isNotEmpty() && failed->code != "module-info-rejected")
            {
                // Compares the whole reasons and not just the codes, so a person reads the same
                // sentence whichever way the question was put.
                EXPECT_EQ (*reason, *failed) << bundle;
            }
        }

        EXPECT_EQ (findWhyModuleWouldNotLoad (fixture ("MissingDependency.vst3").getFullPathName(), juce::RelativeTime::seconds (30.0), [] { return true; }),
                   std::nullopt);
    }

    // The libraries are read once and shared: what is kept must be what each file says now.
    TEST (WouldNotLoad, ALibraryInstalledReplacedOrRewrittenInPlaceIsSeenAtOnce)
    {
        // Provides an unused name and creates nothing, so the folder is made here. It is also
        // emptied and removed by hand at the end of the test, because deleting a folder as if it
        // were a file works only when it is empty.
        const juce::TemporaryFile folder;
        ASSERT_TRUE (folder.getFile().createDirectory());
        const auto bundle = folder.getFile().getChildFile ("ModuleInfoMissingDependency.vst3");
        ASSERT_TRUE (fixture ("ModuleInfoMissingDependency.vst3").copyDirectoryTo (bundle));
        const auto lib = bundle.getChildFile (juce::String (bundleLayout::getModuleFolder())).getChildFile ("lib");
        const auto library = lib.getChildFile ("libfixturedependency.so");
        const auto built = fixture ("elsewhere/libfixturedependency.so");
        // Asks anew at each call. A stopped search would become "stopped", which keeps it apart
        // from the empty code of a module that would load.
        const auto codeNow = [&] { return wouldNotLoad (bundle).value_or (ScanReason { "stopped", {}, {} }).code; };

        // Asked first while the library is absent, so that a remembered "not there" would show up
        // as a wrong answer in the next step.
        EXPECT_EQ (codeNow(), "missing-library");

        // Installed where its run path points, a while ago.
        ASSERT_TRUE (lib.createDirectory() && built.copyFileTo (library));
        // Month 0 is January. With a time well in the past, the rewrite below is certain to change
        // the file's modification time, however coarse the file system's clock is.
        ASSERT_TRUE (library.setLastModificationTime (juce::Time (2020, 0, 1, 0, 0)));
        EXPECT_EQ (codeNow(), "");

        // Rewritten in place now: the same file, the same size, not an ELF file any more.
        {
            auto bytes = bytesOf (built);
            // The first four bytes of an ELF file are its magic number. Overwriting them is enough
            // to make it something else while the rest stays the same.
            std::memset (bytes.getData(), 'x', 4);
            // Opened without `O_TRUNC`, so the file keeps its identity and its size. Something
            // that recognises a file by path, inode and size would miss this change; its times
            // have to count as well.
            const FileDescriptor fd (::open (library.getFullPathName().toRawUTF8(), O_WRONLY));
            ASSERT_TRUE (fd.isValid());
            ASSERT_EQ (::pwrite (fd.get(), bytes.getData(), 4, 0), 4);
        }

        EXPECT_EQ (codeNow(), "library-damaged");

        // Replaced whole by the good build.
        ASSERT_TRUE (library.deleteFile() && built.copyFileTo (library));
        // The damaged state must not stick to the path either: the good copy is a new file under
        // the old name.
        EXPECT_EQ (codeNow(), "");
        folder.getFile().deleteRecursively();
    }

    // Every thread shares what the libraries say: each gets the answer it gets alone.
    TEST (WouldNotLoad, SearchesOnManyThreadsAtOnceFindWhatEachFindsAlone)
    {
        const char* bundles[]{ "ThreeTypes.vst3", "MissingDependency.vst3", "NeedsNewerLibrary.vst3", "ModuleInfoMissingDependency.vst3", "NoEntryPoint.vst3" };
        // Filled one after another before any thread starts, as the answers to compare with. It
        // also means that the threads find libraries that have already been read.
        std::vector<ScanReason> alone;

        for (const auto* bundle : bundles)
            alone.push_back (wouldNotLoad (fixture (bundle)).value_or (ScanReason()));

        // 5 bundles times 8 makes 40 searches. The vector has its full size before the threads
        // start, so each writes its own element without a lock; growing it while they run would
        // move the elements away under them.
        std::vector<std::optional<ScanReason>> together (std::size (bundles) * 8);
        std::vector<std::thread> threads;

        // `i` is captured by value because the loop changes it while the threads run. The
        // remainder spreads the bundles evenly: thread 7 asks about bundle 2,
        // NeedsNewerLibrary.vst3.
        for (size_t i = 0; i < together.size(); ++i)
            threads.emplace_back ([&, i] { together[i] = wouldNotLoad (fixture (bundles[i % std::size (bundles)])); });

        // Every thread must have ended before the results are read, and a `std::thread` destroyed
        // without being joined would end the program.
        for (auto& thread : threads)
            thread.join();

        for (size_t i = 0; i < together.size(); ++i)
        {
            ASSERT_TRUE (together[i].has_value());
            EXPECT_EQ (*together[i], alone[i % std::size (bundles)]) << bundles[i % std::size (bundles)];
            // The paths must be complete for each search, including one that finds its libraries
            // already read by another thread.
            EXPECT_EQ (together[i]->consulted, alone[i % std::size (bundles)].consulted) << bundles[i % std::size (bundles)];
        }
    }

    TEST (Dependencies, ThreeTypesLoadsAndNothingIsMissing)
    {
        const auto module = fixtureModule ("ThreeTypes");
        // The limit here is a point on JUCE's millisecond counter, 30 seconds from now, and not a
        // duration as in `findWhyNotLoaded`.
        const auto problems = findDependencyProblems (module, readElfFile (module), LibrarySearch::forThisProcess(),
                                                      juce::Time::getMillisecondCounter() + 30000, {});
        EXPECT_TRUE (problems.isEmpty());
        // Checked apart from the problems, because a search that could not look at something might
        // also find nothing wrong. Only both together say that the module's dependencies are met.
        EXPECT_TRUE (problems.notChecked.isEmpty()) << problems.notChecked.joinIntoString ("; ");
    }

    TEST (Dependencies, AStopEndsTheSearchAtOnce)
    {
        const auto module = fixtureModule ("MissingDependency");
        auto asked = 0;
        // Answers no the first time and yes from the second on, so the search gets going before it
        // is told to stop.
        const auto problems = findDependencyProblems (module, readElfFile (module), LibrarySearch::forThisProcess(),
                                                      juce::Time::getMillisecondCounter() + 30000, [&] { return ++asked > 1; });
        EXPECT_TRUE (problems.stopped);
        // The second question already gets a yes, so the limit leaves room for one more while the
        // calls return. A loop that kept asking for each library would go over it.
        EXPECT_LE (asked, 3);
    }
}
}
