#pragma once

#include <juce_core/juce_core.h>

namespace velmora::catalog
{
struct BundleSearchResult
{
    juce::StringArray bundles;        // absolute paths as found under the paths given, sorted, once each
    juce::Array<juce::File> notFound; // given paths that are neither a folder nor a bundle
};

/** Finds the VST3 bundles in the paths: a path that is itself a bundle is taken as one, and
    folders are searched through their subfolders, as the framework's VST3 format searches,
    without entering bundles. With no paths, searches the format's default folders, skipping
    those that do not exist. */
BundleSearchResult findBundles (const juce::Array<juce::File>& paths);
}
