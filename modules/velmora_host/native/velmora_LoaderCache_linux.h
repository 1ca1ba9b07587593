// SPDX-License-Identifier: ISC
#pragma once

namespace velmora
{

/** The largest loader cache read; a real one is some tens of KiB. */
inline constexpr size_t maxLoaderCacheBytes = (size_t) 16 * 1024 * 1024;

/** The loader cache ldconfig writes. */
inline constexpr const char* loaderCacheFile = "/etc/ld.so.cache";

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

    /** The entries of each name, in the file's order, so that find looks at those alone. */
    std::unordered_map<std::string, std::vector<size_t>> byName;
};

LoaderCache parseLoaderCache (const void* data, size_t size);

/** The cache in /etc/ld.so.cache, read through the bounded regular-file reader (empty when there
    is none), once for each version of the file: ldconfig replaces it whole, so a file of the same
    device, inode, size and time is the same. Shared by every thread. */
std::shared_ptr<const LoaderCache> readLoaderCache();

}
