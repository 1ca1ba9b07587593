// SPDX-License-Identifier: ISC
#include "BundleSearch.h"

#include "CatalogEntry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <set>
#include <sys/stat.h>

namespace velmora::catalog
{
namespace
{
    enum class EntryKind
    {
        folder,
        other,
        missing, // a link to nothing
        unknown  // the system would not say
    };

    // The type readdir gives; for a link, or a file system that does not say, ask, following
    // links as the framework does.
    EntryKind getKind (const juce::String& path, const dirent& entry)
    {
        if (entry.d_type == DT_DIR)
            return EntryKind::folder;

        if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
            return EntryKind::other;

        struct stat info
        {
        };

        if (::stat (path.toRawUTF8(), &info) == 0)
            return S_ISDIR (info.st_mode) ? EntryKind::folder : EntryKind::other;

        return errno == ENOENT || errno == ELOOP ? EntryKind::missing : EntryKind::unknown;
    }

    // The framework's own test: the extension, on a file or folder that exists.
    bool isBundleName (const juce::String& path)
    {
        return juce::File::createFileWithoutCheckingPath (path).hasFileExtension (".vst3");
    }

    // The framework's own search follows links to folders without limit, so a folder holding two
    // links to itself would take exponential time; each real folder (device and inode) is entered
    // once here. Its iterator also makes three system calls for every entry, where the file type
    // readdir gives is enough: this runs over every bundle of every run, most of which scan nothing.
    class Search
    {
    public:
        explicit Search (BundleSearchResult& resultToFill) : result (resultToFill) {}

        void searchFolder (const juce::String& folder)
        {
            for (const auto& subfolder : readFolder (folder))
                searchFolder (subfolder);
        }

        void addBundle (const juce::String& path) { rootBundles.push_back (path); }

        // Each path given is searched on its own, so a folder given twice, or inside another
        // given, is found again and its bundles counted as duplicates. Under each, they come in
        // path order.
        void endRoot()
        {
            std::sort (rootBundles.begin(), rootBundles.end(), PathOrder());

            for (auto& bundle : rootBundles)
                found.push_back (std::move (bundle));

            rootBundles.clear();
            entered.clear();
        }

        // A path found under two of the paths given is cataloged once, under the first; which
        // paths lead to one real bundle, the stamps tell (keepFirstPathOfEachBundle).
        void finish()
        {
            endRoot();
            std::vector<std::pair<juce::String, int>> kept; // each path with its place in the order searched

            for (size_t i = 0; i < found.size(); ++i)
                kept.emplace_back (std::move (found[i]), (int) i);

            found.clear();
            std::stable_sort (kept.begin(), kept.end(), [] (const auto& a, const auto& b) { return PathOrder() (a.first, b.first); });

            for (size_t i = 0; i < kept.size(); ++i)
            {
                if (i > 0 && kept[i].first == kept[i - 1].first)
                {
                    ++result.duplicates;
                    continue;
                }

                result.bundles.add (kept[i].first);
                result.searchOrder.push_back (kept[i].second);
            }
        }

    private:
        using Directory = std::unique_ptr<DIR, int (*) (DIR*)>;
        void noteUnreadable (const juce::String& folder, const juce::String& reason)
        {
            result.unreadable.push_back ({ folder, reason });
        }

        // Nothing for a real folder entered before, or one that cannot be opened (noted).
        Directory openOnce (const juce::String& folder)
        {
            if (folder.getNumBytesAsUTF8() >= PATH_MAX)
            {
                noteUnreadable (folder, "its path is longer than the system allows");
                return { nullptr, ::closedir };
            }

            Directory directory (::opendir (folder.toRawUTF8()), ::closedir);

            if (directory == nullptr)
            {
                noteUnreadable (folder, std::strerror (errno));
                return directory;
            }

            struct stat info
            {
            };

            if (::fstat (::dirfd (directory.get()), &info) != 0 || ! entered.insert ({ info.st_dev, info.st_ino }).second)
                directory.reset();

            return directory;
        }

        // Notes the bundles in one folder and returns its subfolders, to be searched once this
        // one is closed: the descriptors open at once do not grow with the depth of the tree.
        juce::StringArray readFolder (const juce::String& folder)
        {
            const auto directory = openOnce (folder);
            juce::StringArray subfolders;

            if (directory == nullptr)
                return subfolders;

            const auto prefix = folder.endsWithChar ('/') ? folder : folder + "/";
            auto problem = 0;

            for (;;)
            {
                errno = 0;
                const auto* entry = ::readdir (directory.get());

                if (entry == nullptr)
                {
                    problem = problem != 0 ? problem : errno;
                    break;
                }

                const auto length = std::strlen (entry->d_name);

                if (std::strcmp (entry->d_name, ".") == 0 || std::strcmp (entry->d_name, "..") == 0)
                    continue;

                if (! isStrictUtf8 (entry->d_name, length))
                {
                    result.skippedNames.push_back ({ folder, std::string (entry->d_name, length) });
                    continue;
                }

                const auto path = prefix + juce::String::fromUTF8 (entry->d_name, (int) length);
                const auto kind = getKind (path, *entry);

                if (kind == EntryKind::unknown)
                    problem = errno;
                else if (kind != EntryKind::missing && isBundleName (path))
                    rootBundles.push_back (path);
                else if (kind == EntryKind::folder)
                    subfolders.add (path);
            }

            if (problem != 0)
                noteUnreadable (folder, std::strerror (problem));

            return subfolders;
        }

        BundleSearchResult& result;
        std::set<std::pair<dev_t, ino_t>> entered;
        std::vector<juce::String> rootBundles; // of the root searched now
        std::vector<juce::String> found;       // of the roots searched before, in the order searched
    };
}

BundleSearchResult findBundles (const juce::Array<juce::File>& paths)
{
    juce::VST3PluginFormat format;
    BundleSearchResult result;
    Search search (result);

    auto folders = paths;

    if (paths.isEmpty())
    {
        const auto defaults = format.getDefaultLocationsToSearch();

        for (int i = 0; i < defaults.getNumPaths(); ++i)
        {
            result.roots.add (defaults[i].getFullPathName());

            if (defaults[i].isDirectory())
                folders.add (defaults[i]);
        }
    }
    else
    {
        for (const auto& path : paths)
            result.roots.add (path.getFullPathName());
    }

    for (const auto& path : folders)
    {
        // "~/.vst3", the user's own plug-in folder, has the extension but no name: it is searched.
        const auto isBundle = format.fileMightContainThisPluginType (path.getFullPathName())
                              && ! path.getFileName().equalsIgnoreCase (".vst3");

        if (isBundle)
            search.addBundle (path.getFullPathName());
        else if (path.isDirectory())
            search.searchFolder (path.getFullPathName());
        else
            result.notFound.add (path);

        search.endRoot();
    }

    result.noDefaultFolder = paths.isEmpty() && folders.isEmpty();

    search.finish();
    return result;
}

// On the UTF-8 bytes: the framework's comparison decodes every character, and this runs for
// each bundle of every run.
bool isAtOrUnder (const juce::String& path, const juce::String& root)
{
    const std::string_view pathBytes (path.toRawUTF8()), rootBytes (root.toRawUTF8());

    if (pathBytes.substr (0, rootBytes.size()) != rootBytes)
        return false;

    return pathBytes.size() == rootBytes.size() || (! rootBytes.empty() && rootBytes.back() == '/') || pathBytes[rootBytes.size()] == '/';
}
}
