// SPDX-License-Identifier: ISC
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace velmora::catalog
{
/** What one run of velmora-catalog was asked to do. */
struct CatalogOptions
{
    juce::Array<juce::File> paths; // empty: the framework's default VST3 folders
    int jobs = 1;
    double timeoutSeconds = 30.0;
    juce::File scanner;
    juce::File output; // none: the catalog is kept in memory for this run only
    bool retryFailed = false;
    bool setAside = false;
    bool all = false; // the table shows the unchanged bundles too
    bool json = false;
    bool help = false;
    bool version = false;
};

struct ParsedOptions
{
    std::optional<CatalogOptions> options;
    juce::String error; // set when options is empty
};

/** The arguments after the program name, each exactly as given. */
struct CommandLine
{
    juce::StringArray arguments;
    std::optional<std::string> notUtf8; // the first argument that is not UTF-8, refused by parseCatalogOptions
};

CommandLine readCommandLine (int argc, char* argv[]);

/** Reads the options, taking each argument as it is (no trimming, no unquoting; an empty one is
    bad usage); relative paths resolve against the working directory. The defaults are the
    processors this process may run on for --jobs and the velmora beside this executable for
    --scanner, which must be a program this process may run. */
ParsedOptions parseCatalogOptions (const CommandLine&);

juce::String getUsageText();

/** "velmora-catalog 1.0.0 (JUCE v8.0.6)" and a line end. */
juce::String getVersionText();

/** The two lines a usage error prints: the problem, and where the usage is. */
juce::String getUsageErrorText (const juce::String& problem);
}
