// SPDX-License-Identifier: ISC
#pragma once

namespace velmora
{

/** Libraries looked for in all, breadth first from the module: real plug-ins need a few dozen. */
inline constexpr int maxLibrariesLooked = 256;

/** What a search names of the files and folders it read or looked in: real searches name about a
    hundred, and no path the system could open is longer. */
inline constexpr size_t maxConsultedPaths = 512;
inline constexpr size_t maxConsultedPathBytes = 4096;

/** Where the system's loader looks for libraries, as the scanner's process would see it: the
    environment's LD_LIBRARY_PATH, the loader cache, this machine's default folders and the
    glibc-hwcaps folders its processor can use, and what $LIB and $PLATFORM stand for. */
struct LibrarySearch
{
    std::vector<std::string> libraryPath;     // LD_LIBRARY_PATH, each folder
    std::shared_ptr<const LoaderCache> cache = std::make_shared<const LoaderCache>();
    std::vector<std::string> defaultFolders;  // /lib/x86_64-linux-gnu, /usr/lib/x86_64-linux-gnu, /lib, /usr/lib
    std::vector<std::string> subfolders;      // tried in each folder before it: glibc-hwcaps/x86-64-v3, ...
    std::string lib, platform;                // $LIB, $PLATFORM

    /** The program that loads the module (the scanner), whose own libraries, found as above, and
        exported symbols the module may use; and libraries it loads before the module (the C++
        runtime, which the scanner makes visible to modules). */
    juce::File mainProgram;
    std::vector<std::string> alreadyLoaded;

    /** This machine, as the scanner at this path, started from this process, would find it. A
        scanner that is not an ELF program (a script that starts one) is taken to be a build like
        this program's own. What does not change while the process runs is found once. */
    static LibrarySearch forThisProcess (const juce::File& scanner = {});
};

/** What the system's loader would find wrong with a module's dependencies, found without running
    anything of the bundle's: each needed library looked for the way the loader does (needed names,
    the run paths with $ORIGIN, $LIB and $PLATFORM, LD_LIBRARY_PATH, the loader cache, the default
    folders), breadth first, each library once; each symbol version asked for checked against the
    library found; and the module's undefined symbols against what it loads.

    What a library file says is read once per process for each version of the file (its path,
    device, inode, size and modification time) and shared by the searches on every thread, so a
    search that meets only libraries seen before reads little more than the module. */
struct DependencyProblems
{
    struct Requirement
    {
        std::string name;      // as the requiring object writes it
        juce::String path;     // where it was found, when it was
        juce::String problem;  // why what was found cannot be loaded
    };

    struct MissingVersion
    {
        std::string version, library;
        juce::String libraryPath, highest;  // highest: of the same family, in the library found
    };

    std::vector<std::string> missingLibraries;
    std::vector<Requirement> damagedLibraries;
    std::vector<MissingVersion> missingVersions;
    std::vector<std::string> missingSymbols;
    juce::StringArray symbolsExpectedIn;   // the libraries that should define them
    juce::StringArray notChecked;          // what the bounds, the time limit or a file left unchecked
    bool stopped = false;

    /** The absolute paths the search read or looked in, in its order, each once: the loader
        cache, every folder searched (whether it exists or not) and every library file read, so
        that a change to any (a library installed or removed, ldconfig run) shows the problems
        may have changed. At most maxConsultedPaths, of at most maxConsultedPathBytes each. */
    std::vector<juce::String> consulted;

    bool isEmpty() const
    {
        return missingLibraries.empty() && damagedLibraries.empty() && missingVersions.empty() && missingSymbols.empty();
    }
};

DependencyProblems findDependencyProblems (const juce::File& module,
                                           const ElfObject& moduleObject,
                                           const LibrarySearch&,
                                           juce::uint32 deadlineMilliseconds,
                                           const std::function<bool()>& shouldStop);

}
