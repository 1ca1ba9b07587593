// SPDX-License-Identifier: ISC
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace velmora::catalog
{
struct BundleSearchResult
{
    struct Unreadable
    {
        juce::String folder, reason;
    };

    struct SkippedName
    {
        juce::String folder;
        std::string name; // its bytes, which are not UTF-8
    };

    juce::StringArray bundles;            // absolute paths as found under the paths given, sorted, once each
    std::vector<int> searchOrder;         // for each bundle, its place in the order searched
    juce::StringArray roots;              // the paths searched: those given, or the default folders
    juce::Array<juce::File> notFound;     // given paths that are neither a folder nor a bundle
    std::vector<Unreadable> unreadable;   // folders that could not be read through
    std::vector<SkippedName> skippedNames;
    int duplicates = 0;                   // paths that lead to a bundle found under an earlier one
    bool noDefaultFolder = false;         // no paths were given, and none of the default folders is there
};

/** Finds the VST3 bundles in the paths: a path that is itself a bundle is taken as one, and
    folders are searched through their subfolders, as the framework's VST3 format searches,
    without entering bundles. With no paths, searches the format's default folders, skipping
    those that do not exist. A path found twice (a folder given twice, or inside another given)
    is taken once; keepFirstPathOfEachBundle then takes one bundle reached by two paths once.
    Names that are not UTF-8 are skipped: the scanner would read such a path one character per
    byte, so its types could never name the bundle. */
BundleSearchResult findBundles (const juce::Array<juce::File>& paths);

/** Whether the path is the root or lies inside it. */
bool isAtOrUnder (const juce::String& path, const juce::String& root);
}
