#include "BundleSearch.h"

#include "CatalogEntry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <filesystem>
#include <set>

namespace velmora::catalog
{
namespace
{
    // The framework's own search follows links to folders without limit, so a folder holding two
    // links to itself would take exponential time; each real folder is entered once here.
    void searchFolder (const juce::File& folder,
                       juce::VST3PluginFormat& format,
                       std::set<std::string>& entered,
                       std::set<juce::String, PathOrder>& bundles)
    {
        std::error_code error;
        const auto real = std::filesystem::canonical (folder.getFullPathName().toStdString(), error);

        if (error || ! entered.insert (real.string()).second)
            return;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        {
            const auto file = entry.getFile();

            if (format.fileMightContainThisPluginType (file.getFullPathName()))
                bundles.insert (file.getFullPathName());
            else if (file.isDirectory())
                searchFolder (file, format, entered, bundles);
        }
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
            searchFolder (path, format, entered, bundles);
        else
            result.notFound.add (path);
    }

    for (const auto& bundle : bundles)
        result.bundles.add (bundle);

    return result;
}
}
