// SPDX-License-Identifier: ISC
#include "BundleCheck.h"

#include <velmora_BundleLayout.h>
#include <velmora_ModuleInformation.h>

#include <cerrno>
#include <string>
#include <string_view>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace velmora
{
namespace
{
    enum class Presence
    {
        absent,
        regular,
        other
    };

#if JUCE_WINDOWS
    // The framework opens what it finds inside the bundle with the system's loader; on Windows
    // the checks below would use GetFileAttributesW and CreateFileW with the same rules.
    Presence presenceOf (const std::string& path)
    {
        const auto file = juce::File (juce::String::fromUTF8 (path.c_str()));
        return ! file.exists() ? Presence::absent : file.existsAsFile() ? Presence::regular : Presence::other;
    }

    bool readSafely (const std::string& path, juce::MemoryBlock& contents)
    {
        const auto file = juce::File (juce::String::fromUTF8 (path.c_str()));
        return file.getSize() <= (juce::int64) maxModuleInformationSize && file.loadFileAsData (contents);
    }

    // There the framework searches the bundle for module files of its own accord.
    std::string moduleFile (const std::string&, const juce::File&) { return {}; }
#else
    // As the framework's own existence tests see it: through links, and a path that cannot be
    // reached counts as absent.
    Presence presenceOf (const std::string& path)
    {
        struct stat info;

        if (stat (path.c_str(), &info) != 0)
            return Presence::absent;

        return S_ISREG (info.st_mode) ? Presence::regular : Presence::other;
    }

    // The module the framework loads from a bundle on Linux.
    std::string moduleFile (const std::string& bundlePath, const juce::File& bundle)
    {
        return bundlePath + "/" + bundleLayout::getModuleFile (bundle.getFileNameWithoutExtension().toStdString());
    }
#endif
}

BundleCheck checkBundle (const juce::String& pluginPath)
{
    const juce::File bundle (pluginPath);
    const auto bundlePath = bundle.getFullPathName().toStdString();
    BundleCheck result;

#if JUCE_WINDOWS
    for (const auto* place : bundleLayout::moduleInformationFiles)
    {
        const auto path = bundlePath + "/" + place;
        const auto presence = presenceOf (path);

        if (presence == Presence::absent)
            continue;

        juce::MemoryBlock contents;

        if (presence != Presence::regular || ! readSafely (path, contents)
            || ! isSafeModuleInformation (static_cast<const char*> (contents.getData()), contents.getSize()))
            return result;

        result.hasModuleInformation = true;
    }
#else
    const auto information = checkModuleInformationFiles (bundlePath);

    if (information.place != nullptr)
        return result;

    result.hasModuleInformation = information.found;
#endif

    const auto module = moduleFile (bundlePath, bundle);
    result.safeToExamine = module.empty() || presenceOf (module) != Presence::other;
    return result;
}
}
