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
    // With no folder name, the default folders come down to /lib and /usr/lib.
    constexpr const char* multiarch = "";
#endif

    // Splits at colons and semicolons alike. An empty piece either stands for the working folder
    // or is dropped: "/a::/b" gives "/a", ".", "/b" with the flag, and "/a", "/b" without it.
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
        // Each level also requires the one below it, so a processor with the AVX-512 features but
        // without FMA gets only x86-64-v2.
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
        // The two parts are compared as whole numbers, because 2.9 is older than 2.37 although it
        // is larger as a decimal. "2.36" gives 2 and 36, which is before; "2.40" gives 2 and 40,
        // which is not.
        const auto version = juce::String (gnu_get_libc_version());
        return version.upToFirstOccurrenceOf (".", false, false).getIntValue() == 2
               && version.fromFirstOccurrenceOf (".", false, false).getIntValue() < 37;
    }

    std::string replaceAll (std::string text, std::string_view from, std::string_view to)
    {
        // The search goes on after the inserted text, so a replacement that contains the pattern
        // itself is not expanded again and the loop comes to an end.
        for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
            text.replace (at, from.size(), to);

        return text;
    }

    // An executable, or a position-independent one (which is a shared object to the loader).
    bool isProgram (const ElfObject& object)
    {
        return object.kind == ElfObject::Kind::sharedObject || object.kind == ElfObject::Kind::notSharedObject;
    }

    // The dynamic symbols a library defines for others, as a reference binds to them: one
    // without a version to the default version of a name, one with a version to that version.
    struct SymbolIndex
    {
        std::unordered_set<std::string> byDefault;
        std::unordered_set<std::string> versioned; // name, '\0', version

        bool defines (const std::string& name, const std::string& version) const
        {
            // The '\0' cannot be part of an ELF name, so two different pairs of name and version
            // never join into the same key.
            return version.empty() ? byDefault.count (name) != 0 : versioned.count (name + '\0' + version) != 0;
        }

        // A rough figure that serves only to bound the cache: the characters of each name, and a
        // flat allowance for its string and its node in the set.
        size_t estimateBytes() const
        {
            size_t bytes = 0;

            for (const auto* names : { &byDefault, &versioned })
                for (const auto& name : *names)
                    bytes += name.size() + 64;

            return bytes;
        }
    };

    // The same kind of estimate for what was read from the headers, with an allowance for each
    // list entry on top of its text.
    size_t estimateBytes (const ElfObject& object)
    {
        auto bytes = sizeof (ElfObject) + object.soname.size() + object.runPath.size() + object.rPath.size();

        for (const auto& name : object.needed)
            bytes += name.size() + 32;

        for (const auto& version : object.neededVersions)
            bytes += version.file.size() + version.version.size() + 80;

        for (const auto& version : object.definedVersions)
            bytes += version.name.size() + 40;

        return bytes;
    }

    // What each library file says, kept for the whole process and shared between the threads
    // that search: one entry a path, for the version of the file it was read from. Bounded, the
    // entries used longest ago going first: a catalog meets the system's libraries again and
    // again, and each bundle's own mostly once.
    class LibraryFiles
    {
    public:
        static LibraryFiles& getInstance()
        {
            static LibraryFiles instance;
            return instance;
        }

        // The object read from the file at this path, as it is now (`identity`): read now, unless
        // it has been already. A file changed while it was read is not kept.
        std::shared_ptr<const ElfObject> read (const std::string& path, const FileIdentity& identity)
        {
            {
                // The lock is let go at the end of this block, before the file is read, so a slow
                // disk does not hold up the other threads. Two threads may therefore read the same
                // file at once; the later one simply replaces the entry.
                const std::shared_lock held (lock);

                if (const auto* entry = find (path, identity))
                    return entry->object;
            }

            auto object = std::make_shared<const ElfObject> (readElfFile (juce::File (juce::String::fromUTF8 (path.data(), (int) path.size()))));

            // One that could not be read (no descriptor left, say) may be read next time.
            if (object->kind != ElfObject::Kind::unreadable && FileIdentity::of (path.c_str()) == identity)
                keep (path, identity, object, nullptr);

            return object;
        }

        // Gives nullptr both when there is no entry for this version of the file and when the
        // entry has no symbol index yet. The shared pointer is copied under the lock, so the index
        // outlives the entry if that is dropped meanwhile.
        std::shared_ptr<const SymbolIndex> findSymbols (const std::string& path, const FileIdentity& identity)
        {
            const std::shared_lock held (lock);
            const auto* entry = find (path, identity);
            return entry != nullptr ? entry->symbols : nullptr;
        }

        void keepSymbols (const std::string& path, const FileIdentity& identity, const std::shared_ptr<const ElfObject>& object,
                          std::shared_ptr<const SymbolIndex> symbols)
        {
            // The symbols came from opening the path again, after the identity was taken. If the
            // file has been replaced since, they may belong to another version and must not be
            // stored under this one.
            if (FileIdentity::of (path.c_str()) == identity)
                keep (path, identity, object, std::move (symbols));
        }

    private:
        // Far more than the libraries a plug-in and the scanner need (some dozens), and a few MiB.
        static constexpr size_t maxEntries = 1024;
        static constexpr size_t maxBytes = (size_t) 64 * 1024 * 1024;

        struct Entry
        {
            FileIdentity identity;
            std::shared_ptr<const ElfObject> object;
            std::shared_ptr<const SymbolIndex> symbols;
            // What this entry added to the total, so that the same amount is taken off when it is
            // replaced or dropped.
            size_t bytes = 0;
            std::atomic<juce::int64> lastUse { 0 }; // set by lookups, which share the lock
        };

        // Looked up by every thread for every library of every search, changed only when a file
        // is read: shared by the lookups.
        std::shared_mutex lock;
        std::unordered_map<std::string, Entry> entries;
        size_t bytes = 0;

        static juce::int64 getMilliseconds()
        {
            // The steady clock does not jump when the system time is set, so the order of last use
            // stays right.
            return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
        }

        // With the lock held, shared or not.
        Entry* find (const std::string& path, const FileIdentity& identity)
        {
            const auto found = entries.find (path);

            // An entry for another version of the file counts as a miss and stays in place until
            // keep() overwrites it. The pointer returned below is good only while the caller holds
            // the lock, which is why callers copy the shared pointers out of it.
            if (found == entries.end() || found->second.identity != identity)
                return nullptr;

            // Written only when it changes, so that threads reading the same entry share its line.
            const auto now = getMilliseconds();

            if (found->second.lastUse.load (std::memory_order_relaxed) != now)
                found->second.lastUse.store (now, std::memory_order_relaxed);

            return &found->second;
        }

        void keep (const std::string& path, const FileIdentity& identity, const std::shared_ptr<const ElfObject>& object,
                   std::shared_ptr<const SymbolIndex> symbols)
        {
            const auto entryBytes = path.size() + estimateBytes (*object) + (symbols != nullptr ? symbols->estimateBytes() : 0);

            // One entry may take at most a quarter of the whole, 16 MiB, so a single huge library
            // cannot push out nearly everything else.
            if (entryBytes > maxBytes / 4)
                return;

            const std::unique_lock held (lock);
            auto& entry = entries[path];
            // For a path not seen before, the line above has just made a blank entry with zero
            // bytes, so this takes nothing off.
            bytes -= entry.bytes;

            // A symbol index already kept for this version of the file stays with it.
            if (symbols == nullptr && entry.identity == identity)
                symbols = entry.symbols;

            entry.identity = identity;
            entry.object = object;
            entry.symbols = std::move (symbols);
            entry.bytes = entryBytes;
            entry.lastUse = getMilliseconds();
            bytes += entryBytes;

            // Each turn scans the whole map for the entry used longest ago, which is bearable
            // because the map holds at most one entry over its limit. A search that still holds a
            // dropped object keeps it alive through its shared pointer.
            while (entries.size() > maxEntries || bytes > maxBytes)
            {
                auto oldest = entries.begin();

                for (auto it = entries.begin(); it != entries.end(); ++it)
                    if (it->second.lastUse < oldest->second.lastUse)
                        oldest = it;

                bytes -= oldest->second.bytes;
                entries.erase (oldest);
            }
        }
    };

    // The paths a search names, in its order, each once, absolute, and within the bounds. A path
    // that is not UTF-8 cannot be told apart from another once it is text, so it is left out.
    class ConsultedPaths
    {
    public:
        explicit ConsultedPaths (std::vector<juce::String>& into) : paths (into) {}

        void add (const std::string& path)
        {
            if (paths.size() >= maxConsultedPaths || path.empty())
                return;

            // A relative path is joined to the working folder as it stands, without resolving "."
            // or "..": "libs/a.so" under /work becomes "/work/libs/a.so".
            auto absolute = path.front() == '/' ? path : getWorkingFolder() + "/" + path;

            // The insertion into `seen` comes last in the condition, so a path refused for its
            // length or its bytes is not remembered as listed.
            if (absolute.size() > maxConsultedPathBytes || ! isStrictUtf8 (absolute.data(), absolute.size())
                || absolute.find ('\0') != std::string::npos || ! seen.insert (absolute).second)
                return;

            paths.push_back (juce::String::fromUTF8 (absolute.data(), (int) absolute.size()));
        }

    private:
        std::vector<juce::String>& paths;
        std::unordered_set<std::string> seen;
        std::string workingFolder;

        // Where relative folders lead the scanner, which starts in this process's working folder.
        const std::string& getWorkingFolder()
        {
            // Asked for at the first relative path only, then kept, so one search uses the same
            // folder throughout.
            if (workingFolder.empty())
                workingFolder = juce::File::getCurrentWorkingDirectory().getFullPathName().toStdString();

            return workingFolder;
        }
    };

    // One object of the simulated load, referred to by its index in the list, which only grows.
    // The loadedBy indices form a chain that ends at -1 and is followed for inherited run paths.
    // The module itself has no identity here, since its object was handed in and not read through
    // the cache.
    struct Loaded
    {
        std::string neededAs;        // the name it was looked for by
        std::string path;
        std::shared_ptr<const ElfObject> object;
        std::optional<FileIdentity> identity; // of the file it was read from
        int loadedBy = -1;           // the object whose needed name found it
        bool preloaded = false;
    };

    // Plays through the loader's work for one module. resolveAll() must come first, because it
    // fills the list of loaded objects that checkVersions() and checkModuleSymbols() walk; all of
    // them write what they find into `problems`. The search and the stop function are held by
    // reference and must outlive the resolver. `consulted` refers to a vector inside `problems`,
    // so `problems` has to be declared before it and a resolver should not be copied.
    class Resolver
    {
    public:
        Resolver (const LibrarySearch& s, juce::uint32 deadline, const std::function<bool()>& stop)
            : search (s), deadlineMs (deadline), shouldStop (stop), consulted (problems.consulted)
        {
        }

        bool isOutOfTime()
        {
            // A stop is latched, so shouldStop() is not asked again once it has said yes. Callers
            // that need to tell a stop from a passed deadline look at problems.stopped, since both
            // return true here.
            if (problems.stopped || (shouldStop != nullptr && shouldStop()))
                return problems.stopped = true;

            return juce::Time::getMillisecondCounter() >= deadlineMs;
        }

        void resolveAll (const juce::File& module, const ElfObject& moduleObject)
        {
            // The main program first, then what it needs, then what it loads itself.
            // A scanner that is not an ELF program (a script that starts one) is taken to be a
            // build like this program's own.
            for (const auto& program : { search.mainProgram, juce::File ("/proc/self/exe").getLinkedTarget() })
            {
                const auto path = program.getFullPathName().toStdString();
                const auto identity = FileIdentity::of (path.c_str());

                // An empty scanner path or a file that does not exist leads on to this program's
                // own executable.
                if (path.empty() || ! identity.has_value())
                    continue;

                auto object = libraries.read (path, *identity);

                if (isProgram (*object))
                {
                    consulted.add (path);
                    loaded.push_back ({ program.getFileName().toStdString(), path, std::move (object), identity, -1, true });
                    // Recorded by device and inode, so the same file reached later by another name
                    // or a link is not added a second time.
                    files.insert ({ identity->device, identity->inode });
                    break;
                }
            }

            // Searched with no requirer, so no run path is used, and a library that is not found
            // here is passed over without being reported as a problem of the module.
            for (const auto& name : search.alreadyLoaded)
                if (findLoaded (name) == nullptr)
                    if (auto found = findLibrary (name, -1); found.has_value())
                        add (name, std::move (*found), -1, true);

            const auto preloads = loaded.size();

            for (size_t i = 0; i < preloads; ++i)
                resolveNeeded ((int) i, true);

            // The module comes after what the program brings along. findLoaded() takes the first
            // match, so a name the program has already loaded is satisfied by that copy and not by
            // one beside the module.
            moduleIndex = (int) loaded.size();
            loaded.push_back ({ module.getFileName().toStdString(), module.getFullPathName().toStdString(),
                                std::make_shared<const ElfObject> (moduleObject), std::nullopt, -1, false });

            // Breadth first from the module, as the loader loads them.
            for (auto i = (size_t) moduleIndex; i < loaded.size() && ! problems.stopped; ++i)
                resolveNeeded ((int) i, false);
        }

        void checkVersions()
        {
            // Goes over everything on the list, the program's own libraries included. If an object
            // asks libc.so.6 for GLIBC_2.38 and the copy found defines versions up to GLIBC_2.36,
            // the entry names both: the one missing and the highest there is of that family.
            for (const auto& requirer : loaded)
            {
                for (const auto& needed : requirer.object->neededVersions)
                {
                    const auto* library = findLoaded (needed.file);

                    // A library that is not on the list has no versions to compare with, and a
                    // weak version reference may go unmet without stopping the load.
                    if (library == nullptr || needed.weak)
                        continue;

                    const auto& defined = library->object->definedVersions;

                    if (std::any_of (defined.begin(), defined.end(), [&] (const auto& d) { return d.name == needed.version; }))
                        continue;

                    auto& missing = problems.missingVersions;

                    // Several libraries often ask for the same version, and it is reported once
                    // for each library file that lacks it.
                    if (std::any_of (missing.begin(), missing.end(), [&] (const auto& m) { return m.version == needed.version && m.library == needed.file; }))
                        continue;

                    juce::StringArray names;

                    // Names that are not valid UTF-8 are left out, since they are about to become
                    // text for the comparison by family.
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
        const LibrarySearch& search;
        juce::uint32 deadlineMs;
        const std::function<bool()>& shouldStop;
        ConsultedPaths consulted;
        LibraryFiles& libraries = LibraryFiles::getInstance();
        std::vector<Loaded> loaded;
        // Device and inode of the files on the list; the list itself is searched by name.
        std::set<std::pair<juce::uint64, juce::uint64>> files;
        int moduleIndex = 0;

        const Loaded* findLoaded (std::string_view name) const
        {
            // Matches either the library's own soname or the name it was asked for by, so a file
            // found as libx.so with the soname libx.so.1 answers to both. The pointer returned is
            // lost as soon as the list grows.
            for (const auto& l : loaded)
                if ((! l.object->soname.empty() && l.object->soname == name) || l.neededAs == name)
                    return &l;

            return nullptr;
        }

        std::string origin (int index) const
        {
            const auto& path = loaded[(size_t) index].path;
            const auto slash = path.rfind ('/');
            // "/usr/lib/libx.so" gives "/usr/lib", and a file directly under the root gives "/"
            // instead of an empty string.
            return slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : path.substr (0, slash);
        }

        std::string expand (std::string text, int index) const
        {
            // Handles the plain and the braced form of each token. The index must be that of the
            // object whose path is being expanded: "$ORIGIN/../lib" in /opt/a/b.so becomes
            // "/opt/a/../lib". With no object, $ORIGIN turns into nothing.
            for (const auto& [from, to] : { std::pair<std::string_view, std::string> { "$ORIGIN", index >= 0 ? origin (index) : std::string() },
                                            { "${ORIGIN}", index >= 0 ? origin (index) : std::string() },
                                            { "$LIB", search.lib }, { "${LIB}", search.lib },
                                            { "$PLATFORM", search.platform }, { "${PLATFORM}", search.platform } })
                text = replaceAll (std::move (text), from, to);

            return text;
        }

        struct Found
        {
            std::string path;
            std::shared_ptr<const ElfObject> object;
            FileIdentity identity;
        };

        enum class Tried
        {
            absent,     // nothing usable there: the loader goes on looking
            found,
            damaged     // the loader stops with an error here
        };

        Tried tryPath (const std::string& path, std::optional<Found>& found, DependencyProblems::Requirement& damage)
        {
            struct stat info {};

            // Whatever keeps stat() from answering counts as absent, and the path is then not
            // listed as consulted; tryFolders() lists the folder in any case.
            if (::stat (path.c_str(), &info) != 0)
                return Tried::absent;

            consulted.add (path);
            const auto shownPath = juce::String::fromUTF8 (path.data(), (int) path.size());

            // Settled from what stat() says, so a folder, a pipe or a device under the library's
            // name is not opened.
            if (! S_ISREG (info.st_mode))
            {
                damage = { {}, shownPath, "it is not a regular file" };
                return Tried::damaged;
            }

            // Made from the stat() result already at hand, so the cache is asked about the very
            // file that was just examined.
            const auto identity = FileIdentity::of (info);
            auto object = libraries.read (path, identity);

            switch (object->kind)
            {
                case ElfObject::Kind::otherMachine:
                    return Tried::absent; // the loader passes over builds for another machine

                case ElfObject::Kind::sharedObject:
                    found = Found { path, std::move (object), identity };
                    return Tried::found;

                case ElfObject::Kind::unreadable:
                    damage = { {}, shownPath, "it cannot be read: " + object->problem };
                    return Tried::damaged;

                case ElfObject::Kind::notElf:
                    damage = { {}, shownPath, "it is not an ELF file" };
                    return Tried::damaged;

                case ElfObject::Kind::notSharedObject:
                    damage = { {}, shownPath, "it is not a shared library" };
                    return Tried::damaged;

                case ElfObject::Kind::damaged:
                    damage = { {}, shownPath, object->problem };
                    return Tried::damaged;
            }

            return Tried::absent;
        }

        // Looks in each folder's glibc-hwcaps (and, before glibc 2.37, legacy) subfolders first.
        Tried tryFolders (const std::vector<std::string>& folders, const std::string& name, std::optional<Found>& found, DependencyProblems::Requirement& damage)
        {
            for (const auto& folder : folders)
            {
                // All subfolders of one folder are tried before the next folder. For /a and /b
                // with one hardware level, the order is /a/glibc-hwcaps/x86-64-v2, /a,
                // /b/glibc-hwcaps/x86-64-v2, /b.
                for (const auto& sub : search.subfolders)
                {
                    if (isOutOfTime())
                        return Tried::absent;

                    const auto searched = sub.empty() ? folder : folder + "/" + sub;
                    consulted.add (searched);
                    const auto tried = tryPath (searched + "/" + name, found, damage);

                    // A damaged file ends the search just as a good one does: the first file that
                    // counts decides, even if a sound copy lies further on.
                    if (tried != Tried::absent)
                        return tried;
                }
            }

            return Tried::absent;
        }

        // Looks for one needed name in the loader's order: the old run paths, LD_LIBRARY_PATH, the
        // new run path, the loader's cache, then the default folders. Each stage runs only while
        // the result is still `absent`. The return value is empty for a missing and for a damaged
        // library alike; which of the two it was goes into `problems`, and only when there is a
        // requirer.
        std::optional<Found> findLibrary (const std::string& name, int requirer)
        {
            std::optional<Found> found;
            DependencyProblems::Requirement damage;
            auto tried = Tried::absent;

            // A name with a slash is a path already, so none of the search folders apply to it.
            if (name.find ('/') != std::string::npos)
            {
                const auto path = expand (name, requirer);
                tried = tryPath (path, found, damage);

                // Where it would be installed.
                if (tried == Tried::absent)
                    consulted.add (path.substr (0, std::max<size_t> (path.rfind ('/'), 1)));
            }
            else
            {
                const auto* object = requirer >= 0 ? loaded[(size_t) requirer].object.get() : nullptr;
                std::vector<std::string> first, last;

                // The old run path counts, its own and then its loaders', only where there is no new one.
                if (object != nullptr && object->runPath.empty())
                    for (auto i = requirer; i >= 0; i = loaded[(size_t) i].loadedBy)
                        for (const auto& folder : splitPath (loaded[(size_t) i].object->rPath, false))
                            first.push_back (expand (folder, i));

                // The new run path serves only the object that carries it. Unlike the old one
                // above, it is not passed on to the libraries that object loads.
                if (object != nullptr)
                    for (const auto& folder : splitPath (object->runPath, false))
                        last.push_back (expand (folder, requirer));

                // The order matters: the old run path comes before LD_LIBRARY_PATH and cannot be
                // overridden by it, while the new one comes after it and can.
                tried = tryFolders (first, name, found, damage);

                if (tried == Tried::absent)
                    tried = tryFolders (search.libraryPath, name, found, damage);

                if (tried == Tried::absent)
                    tried = tryFolders (last, name, found, damage);

                // An object may be marked to do without the default places, which rules out the
                // cache as well as the default folders.
                const auto useDefaults = object == nullptr || ! object->noDefaultLibraries;

                if (tried == Tried::absent && useDefaults && ! isOutOfTime())
                {
                    consulted.add (loaderCacheFile);
                    const auto& levels = search.subfolders;
                    // The cache may hold builds for several hardware levels, and only those this
                    // search allows are accepted. The level "x86-64-v3" is allowed when
                    // "glibc-hwcaps/x86-64-v3" is among the subfolders.
                    const auto cached = search.cache->find (name, [&] (std::string_view level)
                                                            { return std::find (levels.begin(), levels.end(), "glibc-hwcaps/" + std::string (level)) != levels.end(); });

                    // A cache entry may be stale. If its file is gone, the result stays `absent`
                    // and the default folders below are still searched.
                    if (! cached.empty())
                        tried = tryPath (cached, found, damage);
                }

                if (tried == Tried::absent && useDefaults)
                    tried = tryFolders (search.defaultFolders, name, found, damage);
            }

            if (tried == Tried::damaged && requirer >= 0)
            {
                // tryPath() knows only the path, so the name that was asked for is filled in here.
                damage.name = name;
                problems.damagedLibraries.push_back (damage);
            }

            // Each missing name is listed once, however many objects need it. After a stop nothing
            // is added, because the search was cut off and proves nothing.
            if (tried == Tried::absent && requirer >= 0 && ! problems.stopped
                && std::find (problems.missingLibraries.begin(), problems.missingLibraries.end(), name) == problems.missingLibraries.end())
                problems.missingLibraries.push_back (name);

            return found;
        }

        void add (const std::string& name, Found found, int loadedBy, bool preloaded)
        {
            // Another name for a file already on the list. The second name is not remembered, so a
            // later need for it repeats the search and ends here again.
            if (! files.insert ({ found.identity.device, found.identity.inode }).second)
                return;

            loaded.push_back ({ name, std::move (found.path), std::move (found.object), found.identity, loadedBy, preloaded });
        }

        void resolveNeeded (int index, bool preloading)
        {
            // Held: the list grows as libraries are found.
            const auto object = loaded[(size_t) index].object;

            for (const auto& name : object->needed)
            {
                if (isOutOfTime())
                {
                    problems.notChecked.addIfNotAlreadyThere ("the libraries still to look for, for want of time");
                    return;
                }

                // The first object to answer to a name serves everyone who needs it, whatever
                // their own run paths would have found.
                if (findLoaded (name) != nullptr)
                    continue;

                // Counts the whole list, the program and the module included, and so bounds the
                // work on a module with an endless tree of libraries.
                if ((int) loaded.size() >= maxLibrariesLooked)
                {
                    problems.notChecked.addIfNotAlreadyThere ("the libraries past the first " + juce::String (maxLibrariesLooked));
                    return;
                }

                // While the program's own libraries are gathered there is no requirer, so what
                // cannot be found among them is not blamed on the module.
                if (auto found = findLibrary (name, preloading ? -1 : index))
                    add (name, std::move (*found), index, preloading);
            }
        }

        enum class SymbolsRead
        {
            read,
            failed,
            outOfTime
        };

        // A table of a quarter of a million symbols takes a while: the time and a stop are looked
        // at every few thousand.
        SymbolsRead readSymbols (const Loaded& object, const std::function<void (const ElfSymbol&)>& visit)
        {
            // The file is opened again because the object kept from the first reading is used only
            // for its headers' facts, while the walk over the symbols needs the bytes.
            auto opened = openElfFile (juce::File (juce::String::fromUTF8 (object.path.data(), (int) object.path.size())));
            auto visited = 0;
            auto outOfTime = false;

            const auto read = opened.bytes != nullptr
                              && forEachDynamicSymbol (*opened.bytes, *object.object, [&] (const ElfSymbol& symbol)
                                                       {
                                                           // True at the 4096th symbol, the 8192nd and so on.
                                                           // The return below sets the flag and gives false,
                                                           // which ends the walk.
                                                           if ((++visited & 4095) == 0 && isOutOfTime())
                                                               return ! (outOfTime = true);

                                                           visit (symbol);
                                                           return true;
                                                       });

            // The flag is looked at first, because a walk ended by the visitor could otherwise be
            // taken for a file that failed to read.
            return outOfTime ? SymbolsRead::outOfTime : read ? SymbolsRead::read : SymbolsRead::failed;
        }

        // What a library defines, read once for each version of its file.
        std::pair<std::shared_ptr<const SymbolIndex>, SymbolsRead> indexSymbols (const Loaded& library)
        {
            if (library.identity.has_value())
                if (auto known = libraries.findSymbols (library.path, *library.identity))
                    return { known, SymbolsRead::read };

            auto index = std::make_shared<SymbolIndex>();
            // From a version's index to its name. The pointers lead into the library's object,
            // which the list keeps alive.
            std::map<int, const std::string*> versionNames;

            for (const auto& d : library.object->definedVersions)
                versionNames.emplace (d.index, &d.name);

            const auto read = readSymbols (library, [&] (const ElfSymbol& symbol)
                                           {
                                               if (! symbol.defined || ! symbol.global)
                                                   return;

                                               // Of foo@V1 and foo@@V2, the first is marked hidden,
                                               // so a plain reference to foo binds to the second
                                               // only. Both are still entered below under their own
                                               // versions.
                                               if (! symbol.hiddenVersion)
                                                   index->byDefault.emplace (symbol.name);

                                               if (const auto version = versionNames.find (symbol.versionIndex); version != versionNames.end())
                                               {
                                                   auto key = std::string (symbol.name);
                                                   key += '\0';
                                                   key += *version->second;
                                                   index->versioned.insert (std::move (key));
                                               }
                                           });

            // A partly filled index is thrown away: a symbol absent from it might still be
            // defined, and would be reported as missing.
            if (read != SymbolsRead::read)
                return { nullptr, read };

            if (library.identity.has_value())
                libraries.keepSymbols (library.path, *library.identity, library.object, index);

            return { index, read };
        }
    };

    // Each undefined, non-weak symbol of the module must be defined by something it loads (the
    // framework loads modules with every symbol bound at once).
    void Resolver::checkModuleSymbols()
    {
        // The reference stays good because nothing is added to the list from here on.
        const auto& module = loaded[(size_t) moduleIndex];
        std::map<std::pair<std::string, std::string>, bool> wanted; // (name, version) -> found
        constexpr size_t maxWanted = 65536;

        const auto versionNeeded = [&] (int index) -> std::string
        {
            // Several libraries' versions share one numbering within the module, so the index
            // alone finds the name. An index that is not listed gives an empty version, and the
            // symbol is then looked up as an unversioned one.
            for (const auto& v : module.object->neededVersions)
                if (v.index == index)
                    return v.version;

            return {};
        };

        const auto readModule = readSymbols (module, [&] (const ElfSymbol& symbol)
                                             {
                                                 // A weak reference may stay unresolved, so it is not
                                                 // wanted. The indices 0 and 1 are reserved in ELF
                                                 // symbol versioning and name no version, hence the
                                                 // test for more than 1.
                                                 if (! symbol.defined && symbol.global && ! symbol.weak && wanted.size() < maxWanted)
                                                     wanted.emplace (std::pair (std::string (symbol.name), symbol.versionIndex > 1 ? versionNeeded (symbol.versionIndex) : std::string()), false);
                                             });

        if (readModule != SymbolsRead::read)
        {
            problems.notChecked.add (readModule == SymbolsRead::outOfTime ? "the module's symbols, for want of time" : "the module's symbols");
            return;
        }

        // Counts down as symbols are found, so the libraries further down the list are not read
        // once nothing is left to look for.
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
            const auto [index, read] = indexSymbols (library);

            // One library whose symbols are unknown ends the whole check, since any symbol still
            // unfound might be defined there. It is noted as not checked instead of reporting
            // symbols that may exist.
            if (index == nullptr)
            {
                problems.notChecked.add (read == SymbolsRead::outOfTime ? juce::String ("the module's symbols, for want of time")
                                                                        : "the symbols of " + juce::File (juce::String (library.path)).getFileName());
                return;
            }

            // A reference with a version takes only that version; one without takes the default.
            for (auto& [key, found] : wanted)
            {
                if (! found && index->defines (key.first, key.second))
                {
                    found = true;
                    --left;
                }
            }
        }

        // Shown as name@version where the reference has a version, and as the bare name where it
        // has none.
        for (const auto& [key, found] : wanted)
            if (! found)
                problems.missingSymbols.push_back (key.first + (key.second.empty() ? "" : "@" + key.second));

        if (problems.missingSymbols.empty())
            return;

        // Versioned references name their library; otherwise, whichever the module names itself.
        for (const auto& [key, found] : wanted)
            if (! found && ! key.second.empty())
                for (const auto& v : module.object->neededVersions)
                    if (v.version == key.second)
                        problems.symbolsExpectedIn.addIfNotAlreadyThere (describeRawName (v.file));

        if (problems.symbolsExpectedIn.isEmpty())
            for (const auto& name : module.object->needed)
                problems.symbolsExpectedIn.addIfNotAlreadyThere (describeRawName (name));
    }
}

// The part that cannot change is worked out once and copied for each call. The scanner,
// LD_LIBRARY_PATH and the loader's cache are taken afresh, so libraries installed while the
// process runs can be found by the next search.
LibrarySearch LibrarySearch::forThisProcess (const juce::File& scanner)
{
    const std::string machineFolder = multiarch;

    // What the machine, its processor and its C library say stays so while this process runs.
    static const auto machine = []
    {
        const std::string folder = multiarch;
        LibrarySearch fixed;

        // On x86-64 this gives /lib/x86_64-linux-gnu and /usr/lib/x86_64-linux-gnu, ahead of the
        // plain /lib and /usr/lib added after them.
        for (const auto* base : { "/lib", "/usr/lib" })
            if (! folder.empty())
                fixed.defaultFolders.push_back (std::string (base) + "/" + folder);

        fixed.defaultFolders.insert (fixed.defaultFolders.end(), { "/lib", "/usr/lib" });

        for (const auto& level : getHardwareLevels())
            fixed.subfolders.push_back ("glibc-hwcaps/" + level);

        const auto* platform = reinterpret_cast<const char*> (::getauxval (AT_PLATFORM));
        // getauxval() gives zero when the kernel passed no platform string, and a std::string must
        // not be made from a null pointer.
        fixed.platform = platform != nullptr ? platform : "";

        // Loaders before glibc 2.37 also look in the legacy capability folders.
        if (isBefore237() && ! fixed.platform.empty())
            for (const auto& legacy : { "tls/" + fixed.platform + "/" + fixed.platform, "tls/" + fixed.platform, std::string ("tls"),
                                        fixed.platform + "/" + fixed.platform, fixed.platform })
                fixed.subfolders.push_back (legacy);

        // The empty name stands for the folder itself. It must come last, so that the specialised
        // builds win, and without it the plain folders would not be searched at all.
        fixed.subfolders.emplace_back();
        fixed.alreadyLoaded = { "libstdc++.so.6" };
        return fixed;
    }();

    auto search = machine;
    search.mainProgram = scanner;

    // Empty pieces count as the working folder here, unlike in a run path. Nothing expands $ORIGIN
    // in these folders later on, so those that contain it are left out.
    if (const auto* path = std::getenv ("LD_LIBRARY_PATH"))
        for (auto& folder : splitPath (path, true))
            if (folder.find ("$ORIGIN") == std::string::npos && folder.find ("${ORIGIN}") == std::string::npos)
                search.libraryPath.push_back (std::move (folder));

    search.cache = readLoaderCache();

    // $LIB is the folder the C library is kept in, below the root or /usr.
    const auto libc = search.cache->find ("libc.so.6", {});
    // "/usr/lib64/libc.so.6" is cut to "usr/lib64" here and to "lib64" on the next line, and
    // "/lib/x86_64-linux-gnu/libc.so.6" to "lib/x86_64-linux-gnu". If the cache does not know the
    // C library, the multiarch folder is assumed.
    auto lib = libc.empty() ? "lib/" + machineFolder : libc.substr (1, libc.rfind ('/') - 1);
    search.lib = lib.rfind ("usr/", 0) == 0 ? lib.substr (4) : lib;
    return search;
}

DependencyProblems findDependencyProblems (const juce::File& module,
                                           const ElfObject& moduleObject,
                                           const LibrarySearch& search,
                                           juce::uint32 deadlineMilliseconds,
                                           const std::function<bool()>& shouldStop)
{
    Resolver resolver (search, deadlineMilliseconds, shouldStop);
    resolver.resolveAll (module, moduleObject);

    // After a stop the list is incomplete, so the checks that rely on it are skipped and the
    // caller sees the `stopped` flag.
    if (resolver.problems.stopped)
        return resolver.problems;

    resolver.checkVersions();

    // Symbols are checked only when every library was found in order and nothing was left out.
    // With one library missing, each symbol it should define would be reported as well and bury
    // the real cause.
    if (resolver.problems.isEmpty() && resolver.problems.notChecked.isEmpty())
        resolver.checkModuleSymbols();

    return resolver.problems;
}

}
