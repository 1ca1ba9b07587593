#include "BundleSearch.h"

#include "CatalogEntry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace velmora::catalog
{
namespace
{
    bool isFolder (const juce::String& path, const dirent& entry)
    {
        if (entry.d_type == DT_DIR)
            return true;

        // A link, or a file system that does not say: ask, following links as the framework does.
        struct stat info
        {
        };
        return (entry.d_type == DT_LNK || entry.d_type == DT_UNKNOWN)
               && ::stat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode);
    }

    // The framework's own search follows links to folders without limit, so a folder holding two
    // links to itself would take exponential time; each real folder is entered once here. Its
    // iterator also makes three system calls for every entry, where the file type readdir gives
    // is enough: this runs over every bundle of every run, most of which scan nothing.
    void searchFolder (const juce::String& folder,
                       juce::VST3PluginFormat& format,
                       std::set<std::string>& entered,
                       std::set<juce::String, PathOrder>& bundles)
    {
        std::error_code error;
        const auto real = std::filesystem::canonical (folder.toStdString(), error);

        if (error || ! entered.insert (real.string()).second)
            return;

        auto* directory = opendir (folder.toRawUTF8());

        if (directory == nullptr)
            return;

        juce::StringArray subfolders;

        while (const auto* entry = readdir (directory))
        {
            if (std::strcmp (entry->d_name, ".") == 0 || std::strcmp (entry->d_name, "..") == 0)
                continue;

            const auto path = folder + "/" + juce::String::fromUTF8 (entry->d_name);

            if (format.fileMightContainThisPluginType (path))
                bundles.insert (path);
            else if (isFolder (path, *entry))
                subfolders.add (path);
        }

        closedir (directory);

        for (const auto& subfolder : subfolders)
            searchFolder (subfolder, format, entered, bundles);
    }
}

BundleSearchResult findBundles (const juce::Array<juce::File>& paths)
{
    juce::VST3PluginFormat format;
    BundleSearchResult result;
    std::set<std::string> entered;
    std::set<juce::String, PathOrder> bundles;

    auto folders = paths;

    if (paths.isEmpty())
    {
        const auto defaults = format.getDefaultLocationsToSearch();

        for (int i = 0; i < defaults.getNumPaths(); ++i)
            if (defaults[i].isDirectory())
                folders.add (defaults[i]);
    }

    for (const auto& path : folders)
    {
        // "~/.vst3", the user's own plug-in folder, has the extension but no name: it is searched.
        const auto isBundle = format.fileMightContainThisPluginType (path.getFullPathName())
                              && ! path.getFileName().equalsIgnoreCase (".vst3");

        if (isBundle)
            bundles.insert (path.getFullPathName());
        else if (path.isDirectory())
            searchFolder (path.getFullPathName(), format, entered, bundles);
        else
            result.notFound.add (path);
    }

    for (const auto& bundle : bundles)
        result.bundles.add (bundle);

    return result;
}
}
