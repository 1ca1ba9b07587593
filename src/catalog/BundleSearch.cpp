// SPDX-License-Identifier: ISC
#include "BundleSearch.h"

#include "CatalogEntry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

        void addBundle (const juce::String& path) { rootBundles.push_back ({ path, std::nullopt }); }

        // Each path given is searched on its own, so a folder given twice, or inside another
        // given, is found again and its bundles counted as duplicates. Under each, they come in
        // path order.
        void endRoot()
        {
            const auto byPath = [] (const Found& a, const Found& b) { return PathOrder() (a.path, b.path); };
            std::sort (rootBundles.begin(), rootBundles.end(), byPath);

            for (auto& bundle : rootBundles)
                found.push_back (std::move (bundle));

            rootBundles.clear();
            entered.clear();
        }

        // One real bundle (device and inode, through links) is cataloged once: under the first
        // path found, in the order of the paths given and then of the paths under each. Sorted
        // lists rather than sets: this runs over every bundle of every run, beside the catalog's
        // reading, and a set's node takes several times the bytes of what it holds.
        void finish()
        {
            endRoot();

            for (auto& bundle : found)
                if (! bundle.identity)
                    bundle.identity = identify (bundle.path);

            std::vector<size_t> byIdentity;

            for (size_t i = 0; i < found.size(); ++i)
                if (found[i].identity)
                    byIdentity.push_back (i);

            // Of each run of one identity, the first found stays.
            std::stable_sort (byIdentity.begin(), byIdentity.end(), [this] (size_t a, size_t b) { return *found[a].identity < *found[b].identity; });
            std::vector<bool> isCopy (found.size(), false);

            for (size_t i = 1; i < byIdentity.size(); ++i)
                if (*found[byIdentity[i]].identity == *found[byIdentity[i - 1]].identity)
                    isCopy[byIdentity[i]] = true;

            std::vector<juce::String> kept;

            for (size_t i = 0; i < found.size(); ++i)
            {
                if (isCopy[i])
                    ++result.duplicates;
                else
                    kept.push_back (std::move (found[i].path));
            }

            found.clear();
            std::sort (kept.begin(), kept.end(), PathOrder());

            for (size_t i = 0; i < kept.size(); ++i)
            {
                if (i > 0 && kept[i] == kept[i - 1])
                    ++result.duplicates;
                else
                    result.bundles.add (kept[i]);
            }
        }

    private:
        using Directory = std::unique_ptr<DIR, int (*) (DIR*)>;
        using Identity = std::pair<dev_t, ino_t>;

        // Through links; nothing when there is nothing there.
        static std::optional<Identity> identify (const juce::String& path, int folder = AT_FDCWD, const char* name = nullptr)
        {
            struct stat info
            {
            };

            if (::fstatat (folder, name != nullptr ? name : path.toRawUTF8(), &info, 0) != 0)
                return {};

            return Identity{ info.st_dev, info.st_ino };
        }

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
                    rootBundles.push_back ({ path, identify (path, ::dirfd (directory.get()), entry->d_name) }); // one name to look up, not the path
                else if (kind == EntryKind::folder)
                    subfolders.add (path);
            }

            if (problem != 0)
                noteUnreadable (folder, std::strerror (problem));

            return subfolders;
        }

        BundleSearchResult& result;
        std::set<std::pair<dev_t, ino_t>> entered;
        struct Found
        {
            juce::String path;
            std::optional<Identity> identity;
        };

        std::vector<Found> rootBundles; // of the root searched now
        std::vector<Found> found;       // of the roots searched before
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

bool isAtOrUnder (const juce::String& path, const juce::String& root)
{
    if (! path.startsWith (root))
        return false;

    return path.length() == root.length() || root.endsWithChar ('/') || path[root.length()] == '/';
}
}
