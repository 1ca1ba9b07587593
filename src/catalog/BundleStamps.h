// SPDX-License-Identifier: ISC
#pragma once

#include "BundleSearch.h"
#include "CatalogEntry.h"

namespace velmora::catalog
{
/** The module-information files (Contents/Resources/moduleinfo.json, Contents/moduleinfo.json)
    and module files (the .so files in Contents/<machine>-linux) of the bundle, in a fixed order; a bundle
    that is a plain file stamps itself. The framework's own check compares only the bundle
    folder's time, which does not change when a file inside the bundle is replaced. */
std::vector<FileStamp> stampBundle (const juce::String& bundle);

/** The names of the module-information files as stamps name them: one string each, which the
    stamps share, so that stamps of them compare by the strings' address first. */
const juce::StringArray& getModuleInformationFileNames();

/** The stamps of a bundle that is a folder. */
std::vector<FileStamp> stampFolder (const juce::String& bundle);

/** What tells one real bundle from another: its device and inode, through links. */
using BundleIdentity = std::pair<juce::uint64, juce::uint64>;

struct StampedBundles
{
    std::vector<std::vector<FileStamp>> stamps;         // of each bundle, in the same order
    std::vector<std::optional<BundleIdentity>> identities; // none for a bundle that is not there
};

/** The stamps and identity of each bundle, taken on up to `threads` threads at once; with
    identitiesOnly, the identities alone (one look at each bundle), the stamps left empty. */
StampedBundles stampBundles (const juce::StringArray& bundles, int threads, bool identitiesOnly = false);

/** Takes a bundle reached by more than one path (a link, a bind mount) once: under the first
    path found, in the order searched. The others are left out of both, and counted as
    duplicates. Done with the stamps, which look at each bundle anyway, rather than in the
    search, which runs on one thread. */
void keepFirstPathOfEachBundle (BundleSearchResult&, StampedBundles&);
}
