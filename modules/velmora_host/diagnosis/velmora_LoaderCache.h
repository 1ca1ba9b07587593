// SPDX-License-Identifier: ISC
#pragma once

namespace velmora
{

/** The largest loader cache read; a real one is some tens of KiB. */
inline constexpr size_t maxLoaderCacheBytes = (size_t) 16 * 1024 * 1024;

/** Where the system's loader cache (/etc/ld.so.cache, written by ldconfig) says each library of
    this machine's kind is: name => path, in the file's order. Only the cache's own format is read
    (glibc-ld.so.cache1.1, alone or after the old format's table), every offset checked. */
struct LoaderCache
{
    struct Entry
    {
        std::string name, path;
        bool hardwareCapabilities = false; // a build for particular processors (glibc-hwcaps)
    };

    std::vector<Entry> entries;

    /** Where the loader would take a library of this name from: a build in a glibc-hwcaps
        folder that `isSupported` accepts, else the plain one. Empty when the cache has none. */
    std::string find (std::string_view name, const std::function<bool (std::string_view hwcapsFolder)>& isSupported) const;
};

LoaderCache parseLoaderCache (const void* data, size_t size);

/** Reads /etc/ld.so.cache through the bounded regular-file reader; empty when there is none. */
LoaderCache readLoaderCache();

}
