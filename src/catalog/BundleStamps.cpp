// SPDX-License-Identifier: ISC
#include "BundleStamps.h"

#include "WorkerThreads.h"

#include <velmora_host/contract/velmora_BundleLayout.h>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <velmora_host/native/velmora_FileDescriptor_posix.h>
#include <sys/stat.h>

namespace velmora::catalog
{
namespace
{
 #if defined(__SANITIZE_THREAD__)
    constexpr bool isThreadSanitized = true;
 #elif defined(__has_feature)
  #if __has_feature(thread_sanitizer)
    constexpr bool isThreadSanitized = true;
  #else
    constexpr bool isThreadSanitized = false;
  #endif
 #else
    constexpr bool isThreadSanitized = false;
 #endif

    // One stat per file: this runs for every bundle of every run, most of which scan nothing.
    std::optional<FileStamp> stampFile (const juce::String& bundle, const juce::String& name)
    {
        struct stat info
        {
        };
        const auto path = name.isEmpty() ? bundle : bundle + "/" + name;

        if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
            return {};

        return FileStamp{ name, (juce::int64) info.st_size, (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec };
    }
}

namespace
{
    // The names in a folder, read into a buffer on the stack: opendir takes 32 KiB from the heap
    // for each folder, and this runs for every bundle of every run, on threads of their own.
    template <typename Visit>
    void forEachName (const char* folder, Visit&& visit)
    {
        const FileDescriptor directory (::open (folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));

        if (! directory.isValid())
            return;

        alignas (dirent64) char entries[4096];

        for (ssize_t count; (count = ::getdents64 (directory.get(), entries, sizeof (entries))) > 0;)
        {
            for (ssize_t offset = 0; offset < count;)
            {
                const auto* entry = reinterpret_cast<const dirent64*> (entries + offset);
                visit (entry->d_name);
                offset += entry->d_reclen;
            }
        }
    }
}

namespace
{
    std::vector<FileStamp> stampBundle (const juce::String& path, std::optional<BundleIdentity>& identity, bool identityOnly = false)
    {
        struct stat info
        {
        };

        if (::stat (path.toRawUTF8(), &info) != 0)
            return {};

        identity = BundleIdentity{ (juce::uint64) info.st_dev, (juce::uint64) info.st_ino };

        if (identityOnly)
            return {};

        if (S_ISREG (info.st_mode))
            return { FileStamp{ {}, (juce::int64) info.st_size, (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec } };

        return stampFolder (path);
    }
}

std::vector<FileStamp> stampBundle (const juce::String& path)
{
    std::optional<BundleIdentity> identity;
    return stampBundle (path, identity);
}

const juce::StringArray& getModuleInformationFileNames()
{
    // Made once, so that the stamps of every bundle share them.
    static const auto names = []
    {
        juce::StringArray files;

        for (const auto* name : bundleLayout::moduleInformationFiles)
            files.add (name);

        return files;
    }();

    return names;
}

std::vector<FileStamp> stampFolder (const juce::String& path)
{
    std::vector<FileStamp> stamps;

    for (const auto& name : getModuleInformationFileNames())
        if (const auto stamp = stampFile (path, name))
            stamps.push_back (*stamp);

    // Every module in the folder the framework loads from on this machine.
    const juce::String folder (bundleLayout::getModuleFolder());
    juce::StringArray modules;

    forEachName ((path + "/" + folder).toRawUTF8(), [&modules] (const char* entry)
                 {
                     const auto length = std::strlen (entry);

                     // A name that is not UTF-8 could not be stamped by its path: the framework
                     // loads only the module named after the bundle.
                     if (! isStrictUtf8 (entry, length))
                         return;

                     const auto name = juce::String::fromUTF8 (entry, (int) length);

                     if (name.endsWith (".so"))
                         modules.add (name);
                 });

    modules.sort (false);

    for (const auto& module : modules)
        if (const auto stamp = stampFile (path, folder + "/" + module))
            stamps.push_back (*stamp);

    return stamps;
}

// Stamping is a handful of system calls per bundle and nothing else, so on a large folder it
// is the file system's time, spread over threads as the scans are.
StampedBundles stampBundles (const juce::StringArray& bundles, int threads, bool identitiesOnly)
{
    constexpr auto bundlesPerThread = 64;
    StampedBundles stamped;
    stamped.stamps.resize ((size_t) bundles.size());
    stamped.identities.resize ((size_t) bundles.size());
    std::atomic<int> next{ 0 };

    const auto stampSome = [&]
    {
        for (auto i = next++; i < bundles.size(); i = next++)
            stamped.stamps[(size_t) i] = stampBundle (bundles[i], stamped.identities[(size_t) i], identitiesOnly);
    };

    // Each bundle's module folder is opened and closed, and the threads of a process share one
    // table of descriptors behind one lock: a helper takes a table of its own for the descriptors
    // it opens, so that a dozen of them do not queue there. It opens nothing that outlives it.
    // Where the system refuses, it stamps with the shared table, as it does under
    // ThreadSanitizer, which counts descriptors by number for the whole process and so would take
    // one helper's descriptor 4 for another's.
    const auto caller = std::this_thread::get_id();
    const auto stampOnHelper = [&]
    {
        if (! isThreadSanitized && std::this_thread::get_id() != caller)
            ::unshare (CLONE_FILES);

        stampSome();
    };

    // A small folder starts no thread: the caller stamps with its helpers.
    WorkerThreads helpers (juce::jlimit (0, juce::jmax (0, threads - 1), bundles.size() / bundlesPerThread), stampOnHelper);
    stampSome();
    helpers.wait();

    return stamped;
}

void keepFirstPathOfEachBundle (BundleSearchResult& found, StampedBundles& stamped)
{
    jassert (found.searchOrder.size() == (size_t) found.bundles.size() && stamped.identities.size() == found.searchOrder.size());
    std::vector<size_t> byIdentity;

    for (size_t i = 0; i < stamped.identities.size(); ++i)
        if (stamped.identities[i])
            byIdentity.push_back (i);

    // Of each run of one identity, the first in the order searched stays.
    std::sort (byIdentity.begin(), byIdentity.end(), [&] (size_t a, size_t b)
               { return std::tie (*stamped.identities[a], found.searchOrder[a]) < std::tie (*stamped.identities[b], found.searchOrder[b]); });

    std::vector<bool> isCopy (stamped.identities.size(), false);

    for (size_t i = 1; i < byIdentity.size(); ++i)
        isCopy[byIdentity[i]] = *stamped.identities[byIdentity[i]] == *stamped.identities[byIdentity[i - 1]];

    if (std::none_of (isCopy.begin(), isCopy.end(), [] (bool copy) { return copy; }))
        return;

    BundleSearchResult kept;
    StampedBundles keptStamps;

    for (size_t i = 0; i < isCopy.size(); ++i)
    {
        if (isCopy[i])
        {
            ++found.duplicates;
            continue;
        }

        kept.bundles.add (found.bundles[(int) i]);
        kept.searchOrder.push_back (found.searchOrder[i]);
        keptStamps.stamps.push_back (std::move (stamped.stamps[i]));
        keptStamps.identities.push_back (stamped.identities[i]);
    }

    found.bundles = std::move (kept.bundles);
    found.searchOrder = std::move (kept.searchOrder);
    stamped = std::move (keptStamps);
}
}
