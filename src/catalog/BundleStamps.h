// SPDX-License-Identifier: ISC
#pragma once

#include "CatalogEntry.h"

namespace velmora::catalog
{
/** The module-information files (Contents/Resources/moduleinfo.json, Contents/moduleinfo.json)
    and module files (the .so files in Contents/<machine>-linux) of the bundle, in a fixed order; a bundle
    that is a plain file stamps itself. The framework's own check compares only the bundle
    folder's time, which does not change when a file inside the bundle is replaced. */
std::vector<FileStamp> stampBundle (const juce::String& bundle);

/** The stamps of each bundle, in the same order, taken on up to `threads` threads at once. */
std::vector<std::vector<FileStamp>> stampBundles (const juce::StringArray& bundles, int threads);
}
