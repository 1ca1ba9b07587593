// SPDX-License-Identifier: ISC
#pragma once

namespace velmora
{

/** Libraries looked for in all, breadth first from the module: real plug-ins need a few dozen. */
inline constexpr int maxLibrariesLooked = 256;

/** Where the system's loader looks for libraries, as the scanner's process would see it: the
    environment's LD_LIBRARY_PATH, the loader cache, this machine's default folders and the
    glibc-hwcaps folders its processor can use, and what $LIB and $PLATFORM stand for. */
struct LibrarySearch
{
    std::vector<std::string> libraryPath;     // LD_LIBRARY_PATH, each folder
    LoaderCache cache;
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
        this program's own. */
    static LibrarySearch forThisProcess (const juce::File& scanner = {});
};

/** What the system's loader would find wrong with a module's dependencies, found without running
    anything of the bundle's: each needed library looked for the way the loader does (needed names,
    the run paths with $ORIGIN, $LIB and $PLATFORM, LD_LIBRARY_PATH, the loader cache, the default
    folders), breadth first, each library once; each symbol version asked for checked against the
    library found; and the module's undefined symbols against what it loads. */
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
