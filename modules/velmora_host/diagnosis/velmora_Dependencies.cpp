// SPDX-License-Identifier: ISC
#include <gnu/libc-version.h>
#include <sys/auxv.h>
#include <sys/stat.h>

namespace velmora
{
namespace
{
    // Debian's multiarch folder for this machine, where its loader keeps libraries.
#if defined(__x86_64__)
    constexpr const char* multiarch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
    constexpr const char* multiarch = "aarch64-linux-gnu";
#elif defined(__i386__)
    constexpr const char* multiarch = "i386-linux-gnu";
#elif defined(__arm__)
    constexpr const char* multiarch = "arm-linux-gnueabihf";
#elif defined(__riscv)
    constexpr const char* multiarch = "riscv64-linux-gnu";
#else
    // Empty on other machines: forThisProcess then adds no multiarch folders and searches just the
    // plain ones.
    constexpr const char* multiarch = "";
#endif

    // Splits at colons and semicolons, keeping the order. An empty item becomes "." or is dropped,
    // as the flag says: "/a::/b" gives /a, ., /b with it and /a, /b without. With the flag, empty
    // text or a trailing separator also yields a ".".
    std::vector<std::string> splitPath (std::string_view text, bool emptyIsWorkingFolder)
    {
        std::vector<std::string> folders;

        while (true)
        {
            const auto end = text.find_first_of (":;");
            const auto folder = text.substr (0, end);

            if (! folder.empty())
                folders.emplace_back (folder);
            else if (emptyIsWorkingFolder)
                folders.emplace_back (".");

            if (end == std::string_view::npos)
                break;

            text.remove_prefix (end + 1);
        }

        return folders;
    }

    // The glibc-hwcaps levels this processor can run, newest first, as the loader chooses them.
    std::vector<std::string> getHardwareLevels()
    {
        std::vector<std::string> levels;
#if defined(__x86_64__) && defined(__GNUC__)
        __builtin_cpu_init();
        // Each level includes the one below it, so the list has no gaps: a processor with the v4
        // features but without fma gets v2 alone.
        const auto v2 = __builtin_cpu_supports ("sse4.2") && __builtin_cpu_supports ("popcnt") && __builtin_cpu_supports ("ssse3");
        const auto v3 = v2 && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("bmi2") && __builtin_cpu_supports ("fma");
        const auto v4 = v3 && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512bw") && __builtin_cpu_supports ("avx512vl")
                        && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512cd");

        if (v4) levels.emplace_back ("x86-64-v4");
        if (v3) levels.emplace_back ("x86-64-v3");
        if (v2) levels.emplace_back ("x86-64-v2");
#endif
        return levels;
    }

    bool isBefore237()
    {
        // Asks the C library in use at run time, not the headers built against. "2.36" reads as 2
        // and 36 and gives true; "2.37" gives false.
        const auto version = juce::String (gnu_get_libc_version());
        return version.upToFirstOccurrenceOf (".", false, false).getIntValue() == 2
               && version.fromFirstOccurrenceOf (".", false, false).getIntValue() < 37;
    }

    std::string replaceAll (std::string text, std::string_view from, std::string_view to)
    {
        // The search resumes after the text just put in, so a replacement that itself contains the
        // token is not expanded again and cannot loop for ever.
        for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
            text.replace (at, from.size(), to);

        return text;
    }

    // An executable, or a position-independent one (which is a shared object to the loader).
    bool isProgram (const ElfObject& object)
    {
        return object.kind == ElfObject::Kind::sharedObject || object.kind == ElfObject::Kind::notSharedObject;
    }

    // One object in the order the loader would take it. Objects refer to each other by their index
    // in Resolver's list, since pointers would not survive the list growing.
    struct Loaded
    {
        std::string neededAs;        // the name it was looked for by
        std::string path;
        juce::File file;
        ElfObject object;
        int loadedBy = -1;           // the object whose needed name found it
        bool preloaded = false;
    };

    // Replays the loader's work without loading anything. resolveAll must come first: it builds
    // the list of objects and sets moduleIndex. checkVersions and checkModuleSymbols then read
    // that list without changing it, and all three write what they find to problems.
    class Resolver
    {
    public:
        Resolver (const LibrarySearch& s, juce::uint32 deadline, const std::function<bool()>& stop)
            : search (s), deadlineMs (deadline), shouldStop (stop)
        {
        }

        // True for either of two reasons. A requested stop is remembered in problems.stopped, so
        // shouldStop is not asked again and callers can tell it from a passed deadline, which
        // leaves that flag alone.
        bool isOutOfTime()
        {
            if (problems.stopped || (shouldStop != nullptr && shouldStop()))
                return problems.stopped = true;

            return juce::Time::getMillisecondCounter() >= deadlineMs;
        }

        // The list comes out as the program, the libraries taken as loaded, what those need, the
        // module, and then what the module needs. That order matters, because findLoaded takes the
        // first match and symbols are looked for from the front.
        void resolveAll (const juce::File& module, const ElfObject& moduleObject)
        {
            // The main program first, then what it needs, then what it loads itself.
            // A scanner that is not an ELF program (a script that starts one) is taken to be a
            // build like this program's own.
            auto programFile = search.mainProgram;
            auto program = readElfFile (programFile);

            if (! isProgram (program))
            {
                programFile = juce::File ("/proc/self/exe").getLinkedTarget();
                program = readElfFile (programFile);
            }

            // When neither file is a program, the list starts without one and the search goes on.
            if (isProgram (program))
                loaded.push_back ({ programFile.getFileName().toStdString(), programFile.getFullPathName().toStdString(),
                                    programFile, std::move (program), -1, true });

            // Looked for with no requirer (-1), so no run path applies and a failure is not
            // reported as a problem of the module.
            for (const auto& name : search.alreadyLoaded)
                if (findLoaded (name) == nullptr)
                    if (auto found = findLibrary (name, -1); found.has_value())
                        add (name, *found, -1, true);

            // Counted before the loop makes the list longer: the program and the libraries taken
            // as loaded have their direct needs resolved, while the libraries this adds are not
            // followed further.
            const auto preloads = loaded.size();

            for (size_t i = 0; i < preloads; ++i)
                resolveNeeded ((int) i, true);

            // Taken before the module is added, so it is the module's own position. Its loadedBy
            // of -1 ends the walk up the old run paths in findLibrary.
            moduleIndex = (int) loaded.size();
            loaded.push_back ({ module.getFileName().toStdString(), module.getFullPathName().toStdString(), module, moduleObject, -1, false });

            // Breadth first from the module, as the loader loads them.
            for (auto i = (size_t) moduleIndex; i < loaded.size() && ! problems.stopped; ++i)
                resolveNeeded ((int) i, false);
        }

        void checkVersions()
        {
            for (const auto& requirer : loaded)
            {
                for (const auto& needed : requirer.object.neededVersions)
                {
                    const auto* library = findLoaded (needed.file);

                    // A library that was not found is already reported as such, and a weak version
                    // need may go unmet without the load failing.
                    if (library == nullptr || needed.weak)
                        continue;

                    const auto& defined = library->object.definedVersions;

                    if (std::any_of (defined.begin(), defined.end(), [&] (const auto& d) { return d.name == needed.version; }))
                        continue;

                    auto& missing = problems.missingVersions;

                    // One entry for each pair of version and library: if five libraries want
                    // GLIBC_2.38 from libc.so.6, it is reported once.
                    if (std::any_of (missing.begin(), missing.end(), [&] (const auto& m) { return m.version == needed.version && m.library == needed.file; }))
                        continue;

                    juce::StringArray names;

                    // Names come raw from the file, and the framework's strings may read past a
                    // cut UTF-8 sequence, so ill-formed ones are left out.
                    for (const auto& d : defined)
                        if (isStrictUtf8 (d.name.data(), d.name.size()))
                            names.add (juce::String::fromUTF8 (d.name.data(), (int) d.name.size()));

                    missing.push_back ({ needed.version, needed.file, juce::String (library->path),
                                         findHighestOfFamily (names, juce::String::fromUTF8 (needed.version.data(), (int) needed.version.size())) });
                }
            }
        }

        void checkModuleSymbols();

        DependencyProblems problems;

    private:
        // This and shouldStop are references to the caller's objects, which must outlive the
        // resolver.
        const LibrarySearch& search;
        juce::uint32 deadlineMs;
        const std::function<bool()>& shouldStop;
        std::vector<Loaded> loaded;
        // The device and inode of libraries added, so that one file reached by two names or links
        // is listed once.
        std::set<std::pair<dev_t, ino_t>> files;
        int moduleIndex = 0;

        // A name matches either the soname or the name the object was looked for by: a file found
        // as libfoo.so with soname libfoo.so.1 answers to both. The pointer holds until the list
        // next grows.
        const Loaded* findLoaded (std::string_view name) const
        {
            for (const auto& l : loaded)
                if ((! l.object.soname.empty() && l.object.soname == name) || l.neededAs == name)
                    return &l;

            return nullptr;
        }

        // The folder $ORIGIN stands for, from the path as it was found: "/opt/x/a.so" gives
        // "/opt/x", "/a.so" gives "/" and a bare "a.so" gives ".".
        std::string origin (int index) const
        {
            const auto& path = loaded[(size_t) index].path;
            const auto slash = path.rfind ('/');
            return slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : path.substr (0, slash);
        }

        // The index says whose folder $ORIGIN means; with -1 it becomes empty text. For
        // /opt/x/a.so and a lib of "lib64", "$ORIGIN/../$LIB" becomes "/opt/x/../lib64".
        std::string expand (std::string text, int index) const
        {
            for (const auto& [from, to] : { std::pair<std::string_view, std::string> { "$ORIGIN", index >= 0 ? origin (index) : std::string() },
                                            { "${ORIGIN}", index >= 0 ? origin (index) : std::string() },
                                            { "$LIB", search.lib }, { "${LIB}", search.lib },
                                            { "$PLATFORM", search.platform }, { "${PLATFORM}", search.platform } })
                text = replaceAll (std::move (text), from, to);

            return text;
        }

        // Keeps what was parsed along with the path, so that add need not read the file again.
        struct Found
        {
            std::string path;
            ElfObject object;
        };

        enum class Tried
        {
            absent,     // nothing usable there: the loader goes on looking
            found,
            damaged     // the loader stops with an error here
        };

        // Judges a single candidate. It fills found or damage to match its result, but leaves the
        // damage's name blank, because only findLibrary knows the name that was asked for.
        Tried tryPath (const std::string& path, std::optional<Found>& found, DependencyProblems::Requirement& damage)
        {
            struct stat info {};

            // This follows links, so a dangling link counts as absent, like a path that cannot be
            // reached.
            if (::stat (path.c_str(), &info) != 0)
                return Tried::absent;

            const juce::File file (juce::String::fromUTF8 (path.c_str()));

            // Checked before the file is opened, so a folder or a FIFO under the library's name is
            // reported and not read.
            if (! S_ISREG (info.st_mode))
            {
                damage = { {}, file.getFullPathName(), "it is not a regular file" };
                return Tried::damaged;
            }

            auto object = readElfFile (file);

            switch (object.kind)
            {
                case ElfObject::Kind::otherMachine:
                    return Tried::absent; // the loader passes over builds for another machine

                case ElfObject::Kind::sharedObject:
                    found = Found { path, std::move (object) };
                    return Tried::found;

                case ElfObject::Kind::unreadable:
                    damage = { {}, file.getFullPathName(), "it cannot be read: " + object.problem };
                    return Tried::damaged;

                case ElfObject::Kind::notElf:
                    damage = { {}, file.getFullPathName(), "it is not an ELF file" };
                    return Tried::damaged;

                case ElfObject::Kind::notSharedObject:
                    damage = { {}, file.getFullPathName(), "it is not a shared library" };
                    return Tried::damaged;

                case ElfObject::Kind::damaged:
                    damage = { {}, file.getFullPathName(), object.problem };
                    return Tried::damaged;
            }

            return Tried::absent;
        }

        // Looks in each folder's glibc-hwcaps (and, before glibc 2.37, legacy) subfolders first.
        Tried tryFolders (const std::vector<std::string>& folders, const std::string& name, std::optional<Found>& found, DependencyProblems::Requirement& damage)
        {
            for (const auto& folder : folders)
            {
                for (const auto& sub : search.subfolders)
                {
                    if (isOutOfTime())
                        return Tried::absent;

                    // The empty subfolder means the folder itself, without a doubled slash:
                    // "/usr/lib" gives "/usr/lib/" and the name, or
                    // "/usr/lib/glibc-hwcaps/x86-64-v3/" and the name.
                    const auto tried = tryPath (folder + "/" + sub + (sub.empty() ? "" : "/") + name, found, damage);

                    // Damage ends the search as a find does: a broken copy in an early folder
                    // hides a good one in a later folder.
                    if (tried != Tried::absent)
                        return tried;
                }
            }

            return Tried::absent;
        }

        // Takes the places in the loader's order and moves on only while the answer is absent. The
        // result is empty both when nothing was found and when a damaged file stopped the search;
        // which of the two it was goes to problems, and only when there is a requirer.
        std::optional<Found> findLibrary (const std::string& name, int requirer)
        {
            std::optional<Found> found;
            DependencyProblems::Requirement damage;
            auto tried = Tried::absent;

            // A name with a slash is a path: its tokens are expanded and no folder is searched.
            if (name.find ('/') != std::string::npos)
            {
                tried = tryPath (expand (name, requirer), found, damage);
            }
            else
            {
                // Points into the list, which is sound because nothing in this method adds to it.
                const auto* object = requirer >= 0 ? &loaded[(size_t) requirer].object : nullptr;
                // Folders searched before and after the library path. If a library at index 7 was
                // loaded by the module at index 5, first holds the library's old run path and then
                // the module's, each with $ORIGIN expanded for its own owner.
                std::vector<std::string> first, last;

                // The old run path counts, its own and then its loaders', only where there is no new one.
                if (object != nullptr && object->runPath.empty())
                    for (auto i = requirer; i >= 0; i = loaded[(size_t) i].loadedBy)
                        for (const auto& folder : splitPath (loaded[(size_t) i].object.rPath, false))
                            first.push_back (expand (folder, i));

                // The new run path serves the direct needs of its own object, so the loaders above
                // it are not walked.
                if (object != nullptr)
                    for (const auto& folder : splitPath (object->runPath, false))
                        last.push_back (expand (folder, requirer));

                tried = tryFolders (first, name, found, damage);

                if (tried == Tried::absent)
                    tried = tryFolders (search.libraryPath, name, found, damage);

                if (tried == Tried::absent)
                    tried = tryFolders (last, name, found, damage);

                // An object can ask to be kept away from the default places, which rules out both
                // the cache and the default folders.
                const auto useDefaults = object == nullptr || ! object->noDefaultLibraries;

                if (tried == Tried::absent && useDefaults)
                {
                    const auto levels = search.subfolders;
                    // The cache may list a library once for each hardware level. A level is
                    // accepted only if its folder is among the subfolders, that is, if this
                    // processor can run it.
                    const auto cached = search.cache.find (name, [&] (std::string_view level)
                                                           { return std::find (levels.begin(), levels.end(), "glibc-hwcaps/" + std::string (level)) != levels.end(); });

                    // The cache can name a file that has since gone. That comes back as absent,
                    // and the default folders still get their turn.
                    if (! cached.empty())
                        tried = tryPath (cached, found, damage);
                }

                if (tried == Tried::absent && useDefaults)
                    tried = tryFolders (search.defaultFolders, name, found, damage);
            }

            if (tried == Tried::damaged && requirer >= 0)
            {
                damage.name = name;
                problems.damagedLibraries.push_back (damage);
            }

            // Listed once, however many objects need it. After a stop the search was cut short, so
            // its absence proves nothing.
            if (tried == Tried::absent && requirer >= 0 && ! problems.stopped
                && std::find (problems.missingLibraries.begin(), problems.missingLibraries.end(), name) == problems.missingLibraries.end())
                problems.missingLibraries.push_back (name);

            return found;
        }

        // The file is identified by device and inode and not by name, so a second link to a listed
        // library adds nothing. If it can no longer be examined, it is added all the same.
        void add (const std::string& name, Found found, int loadedBy, bool preloaded)
        {
            struct stat info {};
            juce::File file (juce::String::fromUTF8 (found.path.c_str()));

            if (::stat (found.path.c_str(), &info) == 0 && ! files.insert ({ info.st_dev, info.st_ino }).second)
                return;

            loaded.push_back ({ name, found.path, file, std::move (found.object), loadedBy, preloaded });
        }

        // While preloading, the search runs without a requirer, so these objects' run paths are
        // not used and their failures are not held against the module; the index is still kept as
        // loadedBy.
        void resolveNeeded (int index, bool preloading)
        {
            // Copied: the list grows as libraries are found.
            const auto needed = loaded[(size_t) index].object.needed;

            for (const auto& name : needed)
            {
                // Past the deadline resolveAll still calls this for each remaining object, hence a
                // note that is added just once.
                if (isOutOfTime())
                {
                    problems.notChecked.addIfNotAlreadyThere ("the libraries still to look for, for want of time");
                    return;
                }

                if (findLoaded (name) != nullptr)
                    continue;

                // Bounds the work on a huge or contrived tree of libraries. The count is of the
                // whole list, the program and the module included.
                if ((int) loaded.size() >= maxLibrariesLooked)
                {
                    problems.notChecked.addIfNotAlreadyThere ("the libraries past the first " + juce::String (maxLibrariesLooked));
                    return;
                }

                if (auto found = findLibrary (name, preloading ? -1 : index))
                    add (name, std::move (*found), index, preloading);
            }
        }
    };

    // Each undefined, non-weak symbol of the module must be defined by something it loads (the
    // framework loads modules with every symbol bound at once).
    void Resolver::checkModuleSymbols()
    {
        // The list no longer grows at this point, so references into it stay valid.
        const auto& module = loaded[(size_t) moduleIndex];
        // Ordered by name and then version, so a lookup from the name with an empty version meets
        // the unversioned entry first and then each version wanted of that name.
        std::map<std::pair<std::string, std::string>, bool> wanted; // (name, version) -> found
        constexpr size_t maxWanted = 65536;

        // An index that no needed version carries gives empty text, and the symbol is then treated
        // as unversioned.
        const auto versionNeeded = [&] (int index) -> std::string
        {
            for (const auto& v : module.object.neededVersions)
                if (v.index == index)
                    return v.version;

            return {};
        };

        // A table of a quarter of a million symbols takes a while: the time and a stop are looked
        // at every few thousand.
        auto outOfTime = false;
        // Opens the object's file again and passes its dynamic symbols to visit, which returns
        // false to end the walk. The result is false when the file cannot be opened; outOfTime
        // tells separately whether time ended the walk.
        const auto readSymbols = [this, &outOfTime] (const Loaded& object, const std::function<bool (const ElfSymbol&)>& visit)
        {
            auto opened = openElfFile (object.file);
            auto visited = 0;

            return opened.bytes != nullptr
                   && forEachDynamicSymbol (*opened.bytes, object.object, [&] (const ElfSymbol& symbol)
                                            {
                                                // True at the 4096th symbol, the 8192nd and so on.
                                                // The assignment sets the flag, and its negation
                                                // returns false to end the walk.
                                                if ((++visited & 4095) == 0 && isOutOfTime())
                                                    return ! (outOfTime = true);

                                                return visit (symbol);
                                            });
        };

        const auto readModule = readSymbols (module, [&] (const ElfSymbol& symbol)
                                             {
                                                 // Version indices 0 and 1 are ELF's reserved local
                                                 // and global ones and name no version. A higher one
                                                 // gives a key such as (memcpy, GLIBC_2.14).
                                                 if (! symbol.defined && symbol.global && ! symbol.weak && wanted.size() < maxWanted)
                                                     wanted.emplace (std::pair (std::string (symbol.name), symbol.versionIndex > 1 ? versionNeeded (symbol.versionIndex) : std::string()), false);

                                                 return true;
                                             });

        // With an incomplete set of wanted names the outcome would mean little, so the check is
        // noted as not made.
        if (! readModule || outOfTime)
        {
            problems.notChecked.add (outOfTime ? "the module's symbols, for want of time" : "the module's symbols");
            return;
        }

        // Counts the names still unfound, so the walk through the libraries can end as soon as it
        // reaches zero.
        auto left = wanted.size();

        for (size_t i = 0; i < loaded.size() && left > 0; ++i)
        {
            if ((int) i == moduleIndex)
                continue;

            if (isOutOfTime())
            {
                problems.notChecked.add ("the module's symbols, for want of time");
                return;
            }

            const auto& library = loaded[i];
            // Indices are private to each file, so this reads the library's own definitions, where
            // versionNeeded reads the module's needs. The view points into the list.
            const auto versionName = [&] (int index) -> std::string_view
            {
                for (const auto& d : library.object.definedVersions)
                    if (d.index == index)
                        return d.name;

                return {};
            };

            const auto read = readSymbols (library, [&] (const ElfSymbol& symbol)
                                           {
                                               if (! symbol.defined || ! symbol.global)
                                                   return true;

                                               const auto name = std::string (symbol.name);

                                               // A reference with a version takes only that version; one without takes the default.
                                               for (auto it = wanted.lower_bound ({ name, {} }); it != wanted.end() && it->first.first == name; ++it)
                                               {
                                                   // Suppose a library defines memcpy twice, hidden as
                                                   // GLIBC_2.2.5 and by default as GLIBC_2.14. A
                                                   // reference to GLIBC_2.2.5 takes the hidden one; a
                                                   // reference without a version takes only the other.
                                                   const auto matches = it->first.second.empty() ? ! symbol.hiddenVersion
                                                                                                 : versionName (symbol.versionIndex) == it->first.second;

                                                   // A name defined by several libraries is counted off
                                                   // once; otherwise left would reach zero too early,
                                                   // or wrap below it.
                                                   if (matches && ! it->second)
                                                   {
                                                       it->second = true;
                                                       --left;
                                                   }
                                               }

                                               return left > 0;
                                           });

            if (! read || outOfTime)
            {
                // One unreadable library ends the whole check, since any symbol still unfound
                // might be defined there and would be reported wrongly.
                problems.notChecked.add (outOfTime ? juce::String ("the module's symbols, for want of time") : "the symbols of " + library.file.getFileName());
                return;
            }
        }

        // Written as name@version, or as the bare name when the reference has no version.
        for (const auto& [key, found] : wanted)
            if (! found)
                problems.missingSymbols.push_back (key.first + (key.second.empty() ? "" : "@" + key.second));

        if (problems.missingSymbols.empty())
            return;

        // Versioned references name their library; otherwise, whichever the module names itself.
        for (const auto& [key, found] : wanted)
            if (! found && ! key.second.empty())
                for (const auto& v : module.object.neededVersions)
                    if (v.version == key.second)
                        problems.symbolsExpectedIn.addIfNotAlreadyThere (describeRawName (v.file));

        // Used when no versioned reference pointed to a library: an unversioned one could come
        // from any library the module needs, so all of them are listed.
        if (problems.symbolsExpectedIn.isEmpty())
            for (const auto& name : module.object.needed)
                problems.symbolsExpectedIn.addIfNotAlreadyThere (describeRawName (name));
    }
}

// Collects the search rules from this process's environment, processor and C library. The order of
// the folders and subfolders is the order in which they are searched.
LibrarySearch LibrarySearch::forThisProcess (const juce::File& scanner)
{
    LibrarySearch search;
    search.mainProgram = scanner;

    // Empty items count as the working folder. Items with $ORIGIN are left out, because
    // findLibrary searches these folders as written, without expanding them.
    if (const auto* path = std::getenv ("LD_LIBRARY_PATH"))
        for (auto& folder : splitPath (path, true))
            if (folder.find ("$ORIGIN") == std::string::npos && folder.find ("${ORIGIN}") == std::string::npos)
                search.libraryPath.push_back (std::move (folder));

    search.cache = readLoaderCache();

    const std::string machineFolder = multiarch;

    // On x86-64 the default folders become /lib/x86_64-linux-gnu, /usr/lib/x86_64-linux-gnu, /lib
    // and /usr/lib, in that order.
    for (const auto* base : { "/lib", "/usr/lib" })
        if (! machineFolder.empty())
            search.defaultFolders.push_back (std::string (base) + "/" + machineFolder);

    search.defaultFolders.insert (search.defaultFolders.end(), { "/lib", "/usr/lib" });

    for (const auto& level : getHardwareLevels())
        search.subfolders.push_back ("glibc-hwcaps/" + level);

    // getauxval gives 0 when the kernel passed no such entry, and a std::string must not be
    // assigned a null pointer.
    const auto* platform = reinterpret_cast<const char*> (::getauxval (AT_PLATFORM));
    search.platform = platform != nullptr ? platform : "";

    // Loaders before glibc 2.37 also look in the legacy capability folders.
    if (isBefore237() && ! search.platform.empty())
        for (const auto& legacy : { "tls/" + search.platform + "/" + search.platform, "tls/" + search.platform, std::string ("tls"),
                                    search.platform + "/" + search.platform, search.platform })
            search.subfolders.push_back (legacy);

    // The folder itself, after the special subfolders. Without this entry tryFolders would never
    // look directly in a folder.
    search.subfolders.emplace_back();

    // $LIB is the folder the C library is kept in, below the root or /usr.
    const auto libc = search.cache.find ("libc.so.6", {});
    // "/lib/x86_64-linux-gnu/libc.so.6" has its last slash at 21, so the 20 characters from
    // position 1 give "lib/x86_64-linux-gnu". From "/usr/lib64/libc.so.6" comes "usr/lib64", and
    // the next line makes it "lib64".
    auto lib = libc.empty() ? "lib/" + machineFolder : libc.substr (1, libc.rfind ('/') - 1);
    search.lib = lib.rfind ("usr/", 0) == 0 ? lib.substr (4) : lib;

    // resolveAll puts this ahead of the module even when the program's own file does not name it.
    search.alreadyLoaded = { "libstdc++.so.6" };
    return search;
}

// The deadline is a reading of juce::Time::getMillisecondCounter, not a duration. What could not
// be examined is told in notChecked, so an empty list of problems proves nothing until that is
// empty too.
DependencyProblems findDependencyProblems (const juce::File& module,
                                           const ElfObject& moduleObject,
                                           const LibrarySearch& search,
                                           juce::uint32 deadlineMilliseconds,
                                           const std::function<bool()>& shouldStop)
{
    Resolver resolver (search, deadlineMilliseconds, shouldStop);
    resolver.resolveAll (module, moduleObject);

    // What was found before the stop is returned with stopped set, and the later checks are
    // skipped because the list is incomplete.
    if (resolver.problems.stopped)
        return resolver.problems;

    resolver.checkVersions();

    // Symbols are worth checking only against a complete set of libraries: with one missing, each
    // symbol it should define would be reported as well and bury the real cause. This is also the
    // slowest step, as it reads whole symbol tables.
    if (resolver.problems.isEmpty() && resolver.problems.notChecked.isEmpty())
        resolver.checkModuleSymbols();

    return resolver.problems;
}

}
