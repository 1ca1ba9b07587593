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
    bool json = false;
    bool help = false;
};

struct ParsedOptions
{
    std::optional<CatalogOptions> options;
    juce::String error; // set when options is empty
};

/** The arguments after the program name, each read as UTF-8. */
juce::ArgumentList argumentsFromCommandLine (int argc, char* argv[]);

/** Reads the options; relative paths resolve against the working directory. The defaults are
    the number of cores for --jobs and the velmora beside this executable for --scanner. */
ParsedOptions parseCatalogOptions (const juce::ArgumentList& arguments);

juce::String getUsageText();
}
