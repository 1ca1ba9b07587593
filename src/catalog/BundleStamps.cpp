// SPDX-License-Identifier: ISC
#include "BundleStamps.h"

#include "WorkerThreads.h"

#include <velmora_host/contract/velmora_BundleLayout.h>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <velmora_host/native/velmora_FileDescriptor_posix.h>
#include <sys/stat.h>

namespace velmora::catalog
{
namespace
{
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

std::vector<FileStamp> stampBundle (const juce::String& path)
{
    std::vector<FileStamp> stamps;

    if (const auto itself = stampFile (path, {}))
        return { *itself };

    // Made once, so that the stamps of every bundle share them.
    static const auto informationFiles = []
    {
        juce::StringArray files;

        for (const auto* name : bundleLayout::moduleInformationFiles)
            files.add (name);

        return files;
    }();

    for (const auto& name : informationFiles)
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
std::vector<std::vector<FileStamp>> stampBundles (const juce::StringArray& bundles, int threads)
{
    constexpr auto bundlesPerThread = 64;
    std::vector<std::vector<FileStamp>> stamps ((size_t) bundles.size());
    std::atomic<int> next{ 0 };

    const auto stampSome = [&]
    {
        for (auto i = next++; i < bundles.size(); i = next++)
            stamps[(size_t) i] = stampBundle (bundles[i]);
    };

    // A small folder starts no thread: the caller stamps with its helpers.
    WorkerThreads helpers (juce::jlimit (0, juce::jmax (0, threads - 1), bundles.size() / bundlesPerThread), stampSome);
    stampSome();
    helpers.wait();

    return stamps;
}
}
