// SPDX-License-Identifier: ISC
#pragma once

namespace velmora
{

/** What the system's dynamic loader reports when it traces a module's dependencies (its --list
    mode maps each library and checks the symbol versions asked for, without running any code
    of theirs). */
struct LoaderTrace
{
    struct MissingVersion
    {
        juce::String version;     // GLIBC_2.38
        juce::String library;     // the library that lacks it, as the loader found it
        juce::String requiredBy;  // the module or library that asks for it
    };

    juce::StringArray missingLibraries; // libzita-convolver.so.4
    std::vector<MissingVersion> missingVersions;
    juce::StringArray foundLibraries;   // name => path lines: where each library was found
};

/** The most of the loader's output read: one line per library, a few hundred at most. */
inline constexpr size_t maxLoaderTraceBytes = (size_t) 256 * 1024;

/** Reads the loader's output for a module (its standard output and standard error together). */
LoaderTrace parseLoaderTrace (std::string_view output);

/** Runs the loader over the module as a scan runs the scanner (a process group of its own, the
    standard streams only, the time limit). std::nullopt when it could not be run or was stopped. */
std::optional<LoaderTrace> traceModuleDependencies (const juce::File& module,
                                                    juce::RelativeTime timeLimit,
                                                    const std::function<bool()>& shouldStop);

}
